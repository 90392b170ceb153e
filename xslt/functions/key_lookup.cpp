// key(): one index per key name and document (the source, a document() document, a temporary
// tree), built on first use by one walk in document order (or over the elements of the patterns'
// names, read from the document's element index), each value a whole string. A lookup
// of one value returns its stored list as it is; several values are merged into document order.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/dom/element_index.h"
#include "core/dom/navigation.h"
#include "core/dom/node.h"
#include "xpath/eval/axes.h"
#include "xpath/eval/order.h"
#include "xpath/eval/sets.h"
#include "xpath/values/convert.h"
#include "xslt/functions/lookups.h"

namespace morvane::xslt {

AccumulatorTable::~AccumulatorTable() {
    for (AccumulatorEntry& e : entries) {
        xpath::xpath_result_free(e.before);
        xpath::xpath_result_free(e.after);
    }
}

KeyLookups::~KeyLookups() {
    for (KeyIndex* k : key_indexes) heap_delete(k);
    for (AccumulatorTable* t : accumulator_tables) heap_delete(t);
}

namespace {

void release_lookups(KeyLookups* lookups) noexcept {
    heap_delete(lookups);
}

// The node after this one in document order (children first); NULL after the last.
MorvaneNode* next_in_order(MorvaneNode* n) noexcept {
    if (MorvaneElement* e = as_element(n); e && e->first_child) return e->first_child;
    while (n) {
        if (n->next) return n->next;
        n = n->parent;
    }
    return nullptr;
}

// Patterns and use expressions see the run's variables.
MorvaneXpathResult* eval_with_run(XsltRun* run, const MorvaneXpathCompiled* expr, MorvaneDocument*,
                                  MorvaneNode* node) {
    return xslt_eval(run, expr, node);
}

// The string value of one item, or of a whole non-sequence value.
char* item_string(const void* item) noexcept {
    char* s = xpath::xpath_node_string_value(item);
    if (s) return s;
    return heap_strdup("");
}

// Adds the node under the value; a node the walk has just added under it again stays once.
void key_index_insert(KeyIndex* index, const char* value, void* node) {
    Vector<void*>& nodes = index->values[String(value)];
    if (nodes.empty() || nodes.back() != node) nodes.push_back(node);
}

// The document whose nodes key() searches for this context node.
MorvaneDocument* context_document(XsltRun* run, const void* node) noexcept {
    if (!node || !xpath::is_item_pointer(node)) return run->source;
    switch (xpath::item_kind(node)) {
    case NodeKind::attribute: {
        const MorvaneElement* owner = static_cast<const xpath::AttributePseudoNode*>(node)->owner;
        return owner ? owner->doc : run->source;
    }
    case NodeKind::namespace_: {
        const MorvaneElement* owner = static_cast<const xpath::NamespacePseudoNode*>(node)->owner;
        return owner ? owner->doc : run->source;
    }
    case NodeKind::item:
        return run->source;
    default: {
        MorvaneDocument* doc = node_doc(static_cast<const MorvaneNode*>(node));
        return doc ? doc : run->source;
    }
    }
}

// A key name as it is compared: "{uri}local" for a prefixed name whose prefix is bound (by the
// declaration's namespaces, or by those of the expression that calls key()), else the name as
// written. Two prefixes bound to one namespace name the same key.
String expanded_key_name(std::string_view name, const char* uri) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos || !uri) return String(name);
    String out = "{";
    out += uri;
    out += '}';
    out += name.substr(colon + 1);
    return out;
}

std::string_view key_prefix(std::string_view name) noexcept {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

String declared_key_name(const KeyDeclaration* d) {
    const std::string_view name = d->name;
    const std::string_view prefix = key_prefix(name);
    return expanded_key_name(name, prefix.empty() ? nullptr
                                                  : xpath::ns_set_lookup(d->namespaces, prefix));
}

// True when every match pattern of the key's declarations ends in an element name test; the
// local names of those tests are added to `locals` when given.
bool ends_in_element_names(const Vector<const KeyDeclaration*>& declarations,
                           Vector<std::string_view>* locals) {
    for (const KeyDeclaration* d : declarations) {
        for (const MatchPattern* p = d->match; p; p = p->next) {
            const PatternStep* tail =
                p->steps_usable && p->step_count > 0 ? &p->steps[p->step_count - 1] : nullptr;
            if (!tail || tail->kind != StepKind::name || tail->is_attribute) return false;
            if (!locals) continue;
            if (!tail->name) return false; // "*": every element
            locals->push_back(tail->name);
        }
    }
    return true;
}

// The elements that may match the key's patterns, in document order, read from the document's
// element index instead of a walk over the whole tree: each pattern must end in an element name
// test (each element found is still tested against the patterns), and the document must hold
// one top-level element, whose subtree the index covers. false: walk the tree instead.
bool indexed_candidates(const Vector<const KeyDeclaration*>& declarations, MorvaneDocument* doc,
                        Vector<MorvaneElement*>& out) {
    Vector<std::string_view> locals;
    if (!doc->root || !ends_in_element_names(declarations, &locals) || locals.empty()) return false;
    for (MorvaneNode* top = doc->first_top ? doc->first_top : doc->root; top; top = top->next)
        if (top->kind == NodeKind::element && top != doc->root) return false;
    const ElementIndex* index = element_index_obtain(doc);
    if (!index) return false;
    std::sort(locals.begin(), locals.end());
    locals.erase(std::unique(locals.begin(), locals.end()), locals.end());
    Vector<uint64_t> positions;
    for (std::string_view local : locals) {
        const std::span<const uint64_t> found = element_index_by_name(index, local);
        positions.insert(positions.end(), found.begin(), found.end());
    }
    if (locals.size() > 1) std::sort(positions.begin(), positions.end());
    const std::span<MorvaneElement* const> order = element_index_order(index);
    out.reserve(positions.size());
    for (uint64_t k : positions) out.push_back(order[k]);
    return true;
}
} // namespace

KeyLookups* run_lookups(XsltRun* run) noexcept {
    if (!run->lookups) {
        run->lookups = heap_new<KeyLookups>();
        if (run->lookups) run->release_lookups = release_lookups;
    }
    return run->lookups;
}

KeyIndex* key_index_build(XsltRun* run, std::string_view name, MorvaneDocument* doc) noexcept {
    KeyLookups* lookups = run_lookups(run);
    if (!lookups || !doc) return nullptr;
    for (KeyIndex* k : lookups->key_indexes)
        if (k->document == doc && std::string_view(k->name.data(), k->name.size()) == name)
            return k;
    // the declarations of the name, in declaration order
    Vector<const KeyDeclaration*> declarations;
    try {
        for (const KeyDeclaration* d = run->stylesheet->keys; d; d = d->next)
            if (d->name && d->match && d->use && declared_key_name(d) == name)
                declarations.push_back(d);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (declarations.empty()) return nullptr;
    KeyIndex* index = heap_new<KeyIndex>();
    if (!index) return nullptr;
    try {
        index->name = String(name);
        index->document = doc;
        // listed before it is filled: a key() call made by a use expression sees the part built
        lookups->key_indexes.push_back(index);
    } catch (const std::bad_alloc&) {
        heap_delete(index);
        return nullptr;
    }
    const MorvaneXpathNsSet* saved_namespaces = run->current_namespaces;
    const uint64_t saved_position = run->context_position, saved_size = run->context_size;
    run->context_position = run->context_size = 1;
    // every declaration of the name, in declaration order, at one node
    auto index_node = [&](MorvaneNode* n) {
        for (const KeyDeclaration* d : declarations) {
            run->current_namespaces = d->namespaces;
            if (!pattern_matches(d->match, n, doc, d->namespaces, eval_with_run, run)) continue;
            MorvaneXpathResult* r = xslt_eval(run, d->use, n);
            if (!r) continue;
            xpath::ResultGuard guard(r);
            auto insert = [&](char* s) {
                if (!s) throw std::bad_alloc();
                try {
                    key_index_insert(index, s, n);
                } catch (...) {
                    heap_free(s);
                    throw;
                }
                heap_free(s);
            };
            if (r->type == xpath::ResultType::nodeset) {
                for (uint64_t i = 0; r->nodes && i < r->nodes->count; ++i)
                    if (xpath::is_item_pointer(r->nodes->items[i]))
                        insert(item_string(r->nodes->items[i]));
            } else {
                insert(xpath::xpath_result_to_string(r));
            }
        }
    };
    try {
        Vector<MorvaneElement*> candidates;
        if (indexed_candidates(declarations, doc, candidates)) {
            for (MorvaneElement* e : candidates) {
                if (run->failed) break;
                index_node(e);
            }
        } else {
            // patterns that all end in an element name test leave the other nodes out at once
            const bool elements_only = ends_in_element_names(declarations, nullptr);
            MorvaneNode* doc_node = xpath::xpath_document_node(doc);
            // attributes and namespace nodes are never indexed, nor the document node
            for (MorvaneNode* n = doc_node ? child_list_first(doc_node) : nullptr;
                 n && !run->failed; n = next_in_order(n))
                if (!elements_only || n->kind == NodeKind::element) index_node(n);
        }
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory building key '%.*s'", static_cast<int>(name.size()),
                 name.data());
    }
    run->current_namespaces = saved_namespaces;
    run->context_position = saved_position;
    run->context_size = saved_size;
    return index;
}

MorvaneXpathResult* key_function(xpath::XpathContext* ctx, xpath::XpathAstNode* const* args,
                                 uint64_t n) noexcept {
    auto* run = static_cast<XsltRun*>(ctx->binding);
    auto empty = [] { return xpath::xpath_result_nodeset(xpath::nodeset_new()); };
    if (!run || n < 2) return empty();
    // a name written as a literal is read as it stands
    char* name = nullptr;
    std::string_view name_text;
    if (args[0]->kind == xpath::AstKind::string && args[0]->string) {
        name_text = args[0]->string;
    } else {
        MorvaneXpathResult* name_value = xpath::xpath_eval_node(ctx, args[0]);
        if (!name_value) return empty();
        name = xpath::xpath_result_to_string(name_value);
        xpath::xpath_result_free(name_value);
        if (name) name_text = name;
    }
    KeyIndex* index = nullptr;
    if (!name_text.empty()) {
        const std::string_view prefix = key_prefix(name_text);
        try {
            const String expanded = expanded_key_name(
                name_text, prefix.empty() ? nullptr : xpath::xpath_resolve_prefix(ctx, prefix));
            index = key_index_build(run, expanded, context_document(run, ctx->node));
        } catch (const std::bad_alloc&) {
        }
    }
    heap_free(name);
    if (!index) return empty();
    MorvaneXpathResult* wanted = xpath::xpath_eval_node(ctx, args[1]);
    if (!wanted) return empty();
    xpath::ResultGuard guard(wanted);
    xpath::NodeSet* found = nullptr;
    try {
        // the stored lists of the values looked up (each in document order, each node once)
        Vector<const Vector<void*>*> lists;
        uint64_t total = 0;
        auto lookup = [&](char* value) {
            if (!value) throw std::bad_alloc();
            const auto hit = index->values.find(std::string_view(value));
            heap_free(value);
            if (hit == index->values.end() || hit->second.empty()) return;
            lists.push_back(&hit->second);
            total += hit->second.size();
        };
        if (wanted->type == xpath::ResultType::nodeset) {
            for (uint64_t i = 0; wanted->nodes && i < wanted->nodes->count; ++i)
                if (xpath::is_item_pointer(wanted->nodes->items[i]))
                    lookup(item_string(wanted->nodes->items[i]));
        } else {
            lookup(xpath::xpath_result_to_string(wanted));
        }
        found = xpath::nodeset_new(total);
        if (!found) throw std::bad_alloc();
        for (const Vector<void*>* list : lists) {
            std::memcpy(found->items + found->count, list->data(), list->size() * sizeof(void*));
            found->count += list->size();
        }
        // one list is already in document order; several are merged
        if (lists.size() > 1 && xpath::nodeset_sort_document_order(ctx, found, 0) != 0)
            throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        xpath::nodeset_free(found);
        std::snprintf(ctx->message, sizeof ctx->message, "out of memory in key()");
        return nullptr;
    }
    MorvaneXpathResult* out = xpath::xpath_result_nodeset(found);
    if (!out) std::snprintf(ctx->message, sizeof ctx->message, "out of memory in key()");
    return out;
}

} // namespace morvane::xslt
