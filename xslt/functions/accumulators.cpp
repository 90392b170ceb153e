// accumulator-before() and accumulator-after(): one table per accumulator and document, built on
// first use by one walk that applies the last matching rule of each phase at every node, and
// the five errors of asking for a value that cannot be given.
#include <cstring>
#include <new>

#include "core/dom/navigation.h"
#include "core/dom/node.h"
#include "xpath/eval/function_items.h"
#include "xpath/values/convert.h"
#include "xslt/functions/lookups.h"

namespace morvane::xslt {

namespace {

// Adapter with the evaluator signature that pattern_matches calls back. It ignores the document
// argument and evaluates the expression at the node through xslt_eval, with the run passed through
// as the callback's context.
MorvaneXpathResult* eval_with_run(XsltRun* run, const MorvaneXpathCompiled* expr, MorvaneDocument*,
                                  MorvaneNode* node) {
    return xslt_eval(run, expr, node);
}

// A value stored or handed out: strings duplicated, node-set records copied, tree nodes shared.
MorvaneXpathResult* accumulator_value_copy(const MorvaneXpathResult* value) noexcept {
    return xpath::xpath_result_clone(value);
}

// State shared by one table build. `current` is the accumulator value at the walk's present point,
// and every entry stores its own copy of it. `failed` makes each later step return at once after
// the first failure.
struct BuildState {
    XsltRun* run;
    AccumulatorTable* table;
    MorvaneDocument* doc;
    MorvaneXpathResult* current; // owned
    bool failed = false;
};

// The last rule of the phase, in declaration order, whose pattern matches the node.
const AccumulatorRule* accumulator_rule_find(BuildState* b, const void* node, bool end) noexcept {
    // `found` is overwritten on every match, so the last matching rule wins: if rules A and B both
    // match, B is used. Rules of the other phase, and rules without a pattern, are skipped.
    const AccumulatorRule* found = nullptr;
    for (const AccumulatorRule* r = b->table->declaration->rules; r; r = r->next) {
        if (static_cast<bool>(r->phase_end) != end || !r->pattern) continue;
        if (pattern_matches(r->pattern, node, b->doc, b->table->declaration->namespaces,
                            eval_with_run, b->run))
            found = r;
        // Pattern evaluation can fail the run. The first such failure ends the search and marks
        // the build failed rather than choosing a rule.
        if (b->run->failed) {
            b->failed = true;
            return nullptr;
        }
    }
    return found;
}

// $value is the current value while the rule's select runs; its result becomes the value.
void accumulator_rule_apply(BuildState* b, const AccumulatorRule* rule,
                            MorvaneNode* node) noexcept {
    XsltRun* run = b->run;
    MorvaneXpathResult* next = nullptr;
    if (rule->select) {
        MorvaneXpathResult* value = accumulator_value_copy(b->current);
        // The mark is the binding depth before $value is pushed, so run_pop_bindings removes it
        // whether the push succeeded or not.
        const uint64_t mark = run->bindings.size();
        if (!value || !run_push_binding(run, "value", value)) {
            run_pop_bindings(run, mark);
            b->failed = true;
            return;
        }
        next = xslt_eval(run, rule->select, node);
        run_pop_bindings(run, mark);
    } else {
        // A rule without select sets the value to an empty node-set.
        next = xpath::xpath_result_nodeset(xpath::nodeset_new());
    }
    if (!next) {
        b->failed = true;
        return;
    }
    // The old value is freed only once the new one exists. On any failure above, current stays as
    // it was until the build frees it.
    xpath::xpath_result_free(b->current);
    b->current = next;
}

// Walks the tree in pre-order, appending each node's entry before its children. For a document
// whose element r has one child c, the entries run document node, r, c. The index `at` is kept
// instead of a reference, because appending the children's entries can move the vector's storage.
void accumulator_walk(BuildState* b, MorvaneNode* node) noexcept {
    if (b->failed) return;
    // Checked once per nesting level, since the walk recurses for each child.
    if (!run_stack_ok(b->run)) {
        b->failed = true;
        return;
    }
    uint64_t at;
    try {
        at = b->table->entries.size();
        b->table->entries.push_back(AccumulatorEntry{node, nullptr, nullptr});
    } catch (const std::bad_alloc&) {
        b->failed = true;
        return;
    }
    // The start-phase rule fires on entering the node, before its `before` snapshot is taken.
    if (const AccumulatorRule* r = accumulator_rule_find(b, node, false))
        accumulator_rule_apply(b, r, node);
    if (b->failed) return;
    b->table->entries[at].before = accumulator_value_copy(b->current);
    if (!b->table->entries[at].before) {
        b->failed = true;
        return;
    }
    // attributes are not visited
    for (MorvaneNode* c = child_list_first(node); c && !b->failed; c = c->next)
        accumulator_walk(b, c);
    if (b->failed) return;
    // The end-phase rule fires after all descendants have been walked, so `after` reflects the
    // whole subtree.
    if (const AccumulatorRule* r = accumulator_rule_find(b, node, true))
        accumulator_rule_apply(b, r, node);
    if (b->failed) return;
    b->table->entries[at].after = accumulator_value_copy(b->current);
    if (!b->table->entries[at].after) b->failed = true;
}

// The table of the accumulator over the document; NULL when building it failed (the table is
// then removed again).
AccumulatorTable* accumulator_table_build(XsltRun* run, KeyLookups* lookups,
                                          const AccumulatorDeclaration* declaration,
                                          MorvaneDocument* doc) noexcept {
    // The table is listed before the walk and marked under construction. A rule that asks this
    // accumulator about the same document then finds it and reports XTDE3400 instead of starting a
    // second build.
    AccumulatorTable* table = heap_new<AccumulatorTable>();
    if (!table) return nullptr;
    table->declaration = declaration;
    table->document = doc;
    table->under_construction = true;
    try {
        lookups->accumulator_tables.push_back(table);
    } catch (const std::bad_alloc&) {
        heap_delete(table);
        return nullptr;
    }
    // Rules evaluate with the declaration's namespaces and a position and size of 1. The saved
    // values are restored before either return.
    const MorvaneXpathNsSet* saved_namespaces = run->current_namespaces;
    const uint64_t saved_position = run->context_position, saved_size = run->context_size;
    run->current_namespaces = declaration->namespaces;
    run->context_position = run->context_size = 1;
    BuildState b{run, table, doc, nullptr};
    MorvaneNode* doc_node = xpath::xpath_document_node(doc);
    if (!doc_node) {
        b.failed = true;
    } else if (declaration->initial_value) {
        b.current = xslt_eval(run, declaration->initial_value, doc_node);
        b.failed = !b.current;
    } else {
        b.current = xpath::xpath_result_nodeset(xpath::nodeset_new());
        b.failed = !b.current;
    }
    if (!b.failed) accumulator_walk(&b, doc_node);
    // Each entry holds its own copies, so the running value is freed here whether the walk
    // succeeded or not.
    xpath::xpath_result_free(b.current);
    run->current_namespaces = saved_namespaces;
    run->context_position = saved_position;
    run->context_size = saved_size;
    if (!b.failed) {
        try {
            // The node-to-index map is filled only after a complete walk; a failed build never
            // gets one.
            table->entry_of.reserve(table->entries.size());
            for (uint64_t i = 0; i < table->entries.size(); ++i)
                table->entry_of.emplace(table->entries[i].node, i);
        } catch (const std::bad_alloc&) {
            b.failed = true;
        }
    }
    if (b.failed) {
        // A failure raised during the walk has already been reported, so the memory message is
        // written only when the run has not failed yet.
        if (!run->failed)
            run_fail(run, "out of memory building accumulator '%s'", declaration->name);
        // The failed table is unlisted before it is deleted, so a later call finds no table and
        // builds it again.
        auto& tables = lookups->accumulator_tables;
        for (auto it = tables.begin(); it != tables.end(); ++it)
            if (*it == table) {
                tables.erase(it);
                break;
            }
        heap_delete(table);
        return nullptr;
    }
    table->under_construction = false;
    return table;
}

// The document that holds the node: a document node's own, else that of its topmost ancestor.
MorvaneDocument* owning_document(XsltRun* run, const void* node) noexcept {
    // A namespace pseudo-node takes its owner element's document. An atomic item has none, so it,
    // like any node without a document, falls back to the source document.
    MorvaneDocument* doc = nullptr;
    switch (xpath::item_kind(node)) {
    case NodeKind::namespace_: {
        const MorvaneElement* owner = static_cast<const xpath::NamespacePseudoNode*>(node)->owner;
        doc = owner ? owner->doc : nullptr;
        break;
    }
    case NodeKind::item:
        break;
    default:
        doc = node_doc(static_cast<const MorvaneNode*>(node));
    }
    return doc ? doc : run->source;
}

bool applicable_to_source(const Stylesheet* s, const char* name) noexcept {
    // With the all-accumulators flag set, every accumulator applies to the source. Otherwise its
    // name must be listed.
    if (s->default_mode_all_accumulators) return true;
    for (uint64_t i = 0; i < s->default_mode_accumulators.count; ++i)
        if (std::strcmp(s->default_mode_accumulators.items[i], name) == 0) return true;
    return false;
}

MorvaneXpathResult* accumulator_value(xpath::XpathContext* ctx, xpath::XpathAstNode* const* args,
                                      uint64_t n, int phase) noexcept {
    auto* run = static_cast<XsltRun*>(ctx->binding);
    // A missing run binding or argument gives NULL without setting a message.
    if (!run || n < 1) return nullptr;
    const char* which = phase ? "after" : "before";
    const void* node = ctx->node;
    // Checks run in this order: no context node (XTDE3350), an attribute (XTTE3360), an undeclared
    // name (XTDE3340), not applicable to the source (XTDE3362), and a table still being built
    // (XTDE3400).
    if (!node || !xpath::is_item_pointer(node) || xpath::item_kind(node) == NodeKind::item) {
        run_fail(run, "XTDE3350: accumulator-%s: no context item", which);
        return nullptr;
    }
    if (xpath::item_kind(node) == NodeKind::attribute) {
        run_fail(run, "XTTE3360: accumulator-%s: the context item is an attribute node", which);
        return nullptr;
    }
    MorvaneXpathResult* name_value = xpath::xpath_eval_node(ctx, args[0]);
    if (!name_value) return nullptr;
    char* name = xpath::xpath_result_to_string(name_value);
    xpath::xpath_result_free(name_value);
    if (!name) return nullptr;
    const AccumulatorDeclaration* declaration = run->stylesheet->accumulators;
    // The first declaration with the name is used; nameless declarations are passed over.
    while (declaration && (!declaration->name || std::strcmp(declaration->name, name) != 0))
        declaration = declaration->next;
    if (!declaration) {
        run_fail(run, "XTDE3340: accumulator '%s' is not declared", name);
        heap_free(name);
        return nullptr;
    }
    heap_free(name);
    MorvaneDocument* doc = owning_document(run, node);
    // Applicability is checked only for the source document. Other documents, such as those loaded
    // by document(), are never refused here.
    if (doc == run->source && !applicable_to_source(run->stylesheet, declaration->name)) {
        run_fail(run,
                 "XTDE3362: accumulator '%s' is not applicable to the current document "
                 "(use-accumulators)",
                 declaration->name);
        return nullptr;
    }
    KeyLookups* lookups = run_lookups(run);
    if (!lookups) return nullptr;
    AccumulatorTable* table = nullptr;
    // At most one table exists per declaration and document, because a build happens only when
    // this search finds none.
    for (AccumulatorTable* t : lookups->accumulator_tables)
        if (t->declaration == declaration && t->document == doc) table = t;
    if (table && table->under_construction) {
        run_fail(run, "XTDE3400: accumulator '%s' refers to itself", declaration->name);
        return nullptr;
    }
    if (!table) table = accumulator_table_build(run, lookups, declaration, doc);
    if (!table) return nullptr;
    const auto hit = table->entry_of.find(node);
    // A node the walk never visited, such as a namespace node, gives NULL with no message.
    if (hit == table->entry_of.end()) return nullptr;
    const AccumulatorEntry& e = table->entries[hit->second];
    // A copy is handed out, so the caller owns its result while the table keeps its stored value
    // for later calls.
    return accumulator_value_copy(phase ? e.after : e.before);
}

} // namespace

MorvaneXpathResult* accumulator_before_function(xpath::XpathContext* ctx,
                                                xpath::XpathAstNode* const* args,
                                                uint64_t n) noexcept {
    // Phase 0 reads each node's value before its descendants; phase 1 reads it after them.
    return accumulator_value(ctx, args, n, 0);
}

MorvaneXpathResult* accumulator_after_function(xpath::XpathContext* ctx,
                                               xpath::XpathAstNode* const* args,
                                               uint64_t n) noexcept {
    return accumulator_value(ctx, args, n, 1);
}

} // namespace morvane::xslt
