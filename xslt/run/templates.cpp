// Template rules at run time: choosing the rule for a node in a mode, invoking it with its
// parameters and tunnel parameters, call-template, apply-templates with the built-in rules,
// apply-imports and next-match.
#include <cstring>
#include <string_view>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/namespaces.h"
#include "core/dom/navigation.h"
#include "core/dom/node_build.h"
#include "xpath/api/compiled.h"
#include "xpath/api/evaluate.h"
#include "xpath/eval/axes.h"
#include "xpath/eval/context.h"
#include "xpath/eval/function_items.h"
#include "xpath/values/convert.h"
#include "xslt/instructions/instructions.h"
#include "xslt/instructions/output.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

namespace {

using xpath::item_kind;

// Two null names both stand for the unnamed mode and compare equal; a null name and a named mode
// never match, so the unnamed mode is never confused with a mode whose name is empty.
bool same_mode(const char* a, const char* b) noexcept {
    if (!a || !b) return a == b;
    return std::strcmp(a, b) == 0;
}

// A linear search over the stylesheet's modes; a mode with no table gives null, and
// template_lookup then returns no rule, so every node in that mode falls to the built-in rules.
const ModeTable* mode_table(const Stylesheet* s, const char* mode) noexcept {
    for (uint64_t i = 0; i < s->mode_count; ++i)
        if (same_mode(s->modes[i].mode_name, mode)) return &s->modes[i];
    return nullptr;
}

// A pattern that names a variable sees the global variables and parameters: the running
// template's own bindings are out of sight while it is evaluated, so a local of the same name
// does not stand in for the global. A failed evaluation is no match, not an error of the run.
MorvaneXpathResult* eval_with_globals(XsltRun* run, const MorvaneXpathCompiled* expr,
                                      MorvaneDocument* doc, MorvaneNode* node) noexcept {
    FrameSave saved;
    // The frame is hidden only when it holds bindings above frame_base; when hiding it does not
    // succeed, null comes back, which the caller counts as no match.
    const bool hide = run->bindings.size() > run->frame_base;
    if (hide && !run_hide_frame(run, &saved)) return nullptr;
    // current() inside the pattern must return the node under test, not the node the template is
    // running on, so current_node is swapped for the evaluation and put back afterwards.
    MorvaneNode* saved_current = run->current_node;
    run->current_node = node;
    // An empty variable set is passed as null, so the evaluation sees no variables at all.
    MorvaneXpathVariableSet* vars =
        run->variable_set && run->variable_set->count ? run->variable_set : nullptr;
    MorvaneXpathResult* r =
        xpath::xpath_eval_compiled_full(expr, doc, node, run->current_namespaces, vars, 1, 1);
    run->current_node = saved_current;
    // Undone in the reverse order of the setup above, after current_node has been put back.
    if (hide) run_restore_frame(run, &saved);
    return r;
}

// A pattern without variables: the run's functions and current(), whatever tree the node is in
// (they are bound in the source's function table only), with no bindings to look through.
MorvaneXpathResult* eval_without_variables(XsltRun* run, const MorvaneXpathCompiled* expr,
                                           MorvaneDocument* doc, MorvaneNode* node) noexcept {
    // The same current() swap as in eval_with_globals, without hiding any bindings, because the
    // pattern reads no variables.
    MorvaneNode* saved_current = run->current_node;
    run->current_node = node;
    MorvaneXpathResult* r =
        xpath::xpath_eval_compiled_full(expr, doc, node, run->current_namespaces, nullptr, 1, 1);
    run->current_node = saved_current;
    return r;
}

// Any '$' in the pattern text, even one inside a string literal, sends the pattern to
// eval_with_globals; that path gives the same result and only adds the cost of hiding the frame.
bool names_variable(const MatchPattern* p) noexcept {
    return p->compiled && p->compiled->text &&
           std::memchr(p->compiled->text, '$', p->compiled->length) != nullptr;
}

// Whether the rule matches the node, and with which priority.
bool rule_matches(XsltRun* run, const TemplateRule* rule, const void* node,
                  double* priority) noexcept {
    // Fast path for rules with a plain name: no pattern is evaluated, and the priority comes from
    // simple_priority. It applies only to elements; other kinds of nodes take the pattern path
    // below.
    if (rule->simple_name && item_kind(node) == NodeKind::element) {
        auto* e = static_cast<MorvaneElement*>(const_cast<void*>(node));
        // "*" takes any element whatever its namespace. A plain name must equal the element's name
        // byte for byte and takes only elements whose namespace URI is null or empty.
        if (std::strcmp(rule->simple_name, "*") != 0) {
            if (std::strcmp(e->name, rule->simple_name) != 0) return false;
            const char* uri = element_namespace_uri(e);
            if (uri && *uri) return false;
        }
        *priority = rule->simple_priority;
        return true;
    }
    // The rule's own namespace bindings are made current while its patterns run, and the caller's
    // are put back at 245.
    bool found = false;
    const MorvaneXpathNsSet* saved = run->current_namespaces;
    run->current_namespaces = rule->namespaces;
    // Every alternative of the union is tried, even after one matches, so the rule gets the
    // highest priority among its matching alternatives: for example, alternatives at 0.5 and -0.5
    // that both match give 0.5.
    for (const MatchPattern* p = rule->patterns; p; p = p->next) {
        const int matched = pattern_alternative_matches(
            p, node, run->source, rule->namespaces,
            names_variable(p) ? eval_with_globals : eval_without_variables, run);
        if (!matched) continue;
        if (!found || p->priority > *priority) *priority = p->priority;
        found = true;
    }
    run->current_namespaces = saved;
    return found;
}

// Calls fn(rule) for each candidate rule of the mode for the node, each rule once.
template <class Fn>
void each_candidate(XsltRun* run, const ModeTable* mode, const void* node, Fn fn) {
    // Each lookup takes a fresh stamp, and rule_marks (indexed by the rule's position) keeps the
    // stamp of the last lookup that visited each rule. A rule listed in the name index, the
    // generic list and several attribute entries is therefore seen once per lookup, and no marks
    // ever need clearing.
    const uint64_t stamp = ++run->lookup_stamp;
    auto visit = [&](const RuleList& list) {
        for (uint32_t i = 0; i < list.count; ++i) {
            const TemplateRule* r = list.rules[i];
            uint64_t& mark = run->rule_marks[r->position];
            if (mark == stamp) continue;
            mark = stamp;
            fn(r);
        }
    };
    // Only elements use the name and attribute indexes; every other node sees only the generic
    // rules of the mode.
    MorvaneElement* e = item_kind(node) == NodeKind::element
                            ? static_cast<MorvaneElement*>(const_cast<void*>(node))
                            : nullptr;
    if (e && mode->name_index)
        if (const NameIndexEntry* entry = mode_name_index_find(mode, e->name)) visit(entry->list);
    visit(mode->generic_rules);
    if (e && mode->attr_index) {
        // Each attribute of the element is looked up by element name, attribute name and value,
        // and a missing value is looked up as "".
        for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
            const char* value = attribute_read_value(a);
            if (const AttrIndexEntry* entry =
                    mode_attr_index_find(mode, e->name, a->name, value ? value : ""))
                visit(entry->list);
        }
    }
}

struct Param {
    const char* name;
    MorvaneXpathResult* value;
};

// The value of a with-param or param: its select, else its content as a temporary tree, else
// none (an empty string).
MorvaneXpathResult* param_value(XsltRun* run, const XsltInstruction* p, MorvaneNode* node,
                                const MorvaneXpathCompiled* first_choice) noexcept {
    // The order of sources is first_choice (the param default that bind_template_params passes),
    // then select, then content built as a temporary tree, then "". A null result means the
    // evaluation did not succeed.
    if (first_choice) return xslt_eval(run, first_choice, node);
    if (p->select) return xslt_eval(run, p->select, node);
    if (p->body) return eval_body_to_tree(run, p->body, node);
    return xpath::xpath_result_string_copy("");
}

// Scans only the leading variable instructions of the body and stops at the first one that is not
// a param. Only non-tunnel params count, so a with-param whose name belongs only to a tunnel param
// is not taken.
bool declares_param(const XsltInstruction* body, const char* name) noexcept {
    for (const XsltInstruction* i = body; i && i->type == InstructionType::variable; i = i->next) {
        if (!i->is_param) return false;
        if (i->name && !i->tunnel && std::strcmp(i->name, name) == 0) return true;
    }
    return false;
}

// True when the list holds a named with-param anywhere, tunnel or not; callers use it to skip
// building PassedParams and marking the tunnel stack.
bool has_with_params(const XsltInstruction* list) noexcept {
    for (const XsltInstruction* w = list; w; w = w->next)
        if (w->type == InstructionType::with_param && w->name) return true;
    return false;
}

} // namespace

// The ordinary with-params of an invoking instruction, evaluated once at its context node; each
// invocation binds copies of them (a temporary tree stays one tree, seen by every invocation).
struct PassedParams {
    // Holds one value per ordinary with-param. Copying is deleted so that no value is freed twice;
    // invocations take clones instead.
    Vector<Param> values; // owned
    PassedParams() = default;
    PassedParams(const PassedParams&) = delete;
    PassedParams& operator=(const PassedParams&) = delete;
    ~PassedParams() {
        for (Param& p : values) xpath::xpath_result_free(p.value);
    }
};

namespace {

// Evaluates the with-params of an instruction at its context node, with the run's context
// position and size, which are the instruction's: the ordinary ones into `out`, the tunnel ones
// onto the run's tunnel stack once every one is evaluated, so that none sees another while it
// is made. The caller pops the tunnel stack back to its size before the call. False with the
// run failed.
bool pass_params(XsltRun* run, const XsltInstruction* list, MorvaneNode* node,
                 PassedParams* out) noexcept {
    // Tunnel values are gathered here first and are pushed onto the run's stack only after all of
    // them are made, so none of them can see another while it is evaluated.
    Vector<TunnelParam> tunnels;
    bool ok = true;
    try {
        for (const XsltInstruction* w = list; w && ok; w = w->next) {
            if (w->type != InstructionType::with_param || !w->name) continue;
            MorvaneXpathResult* v = param_value(run, w, node, nullptr);
            if (!v) {
                ok = false;
                break;
            }
            // The guard frees v if push_back throws and is released once a vector owns the value.
            xpath::ResultGuard guard(v);
            if (w->tunnel)
                tunnels.push_back(TunnelParam{w->name, v});
            else
                out->values.push_back(Param{w->name, v});
            guard.release();
        }
        // Reserving here, inside the try, means the push_backs at 356 cannot throw once success
        // has been decided.
        run->tunnel_params.reserve(run->tunnel_params.size() + tunnels.size());
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory passing parameters");
        ok = false;
    }
    // Tunnel values made so far are freed here; ordinary values already in `out` stay there and
    // are freed by its destructor.
    if (!ok) {
        for (TunnelParam& t : tunnels) xpath::xpath_result_free(t.value);
        return false;
    }
    for (TunnelParam& t : tunnels) run->tunnel_params.push_back(t); // reserved above
    return true;
}

// Frees and pops every tunnel value above `mark`, the stack size the caller recorded before
// pass_params, last pushed first.
void pop_tunnels(XsltRun* run, uint64_t mark) noexcept {
    while (run->tunnel_params.size() > mark) {
        xpath::xpath_result_free(run->tunnel_params.back().value);
        run->tunnel_params.pop_back();
    }
}

// The built-in text rule.
int write_builtin_text(XsltRun* run, const MorvaneNode* node) noexcept {
    // The text is copied into a string of its own before writing. Empty text writes nothing and
    // returns 0; -1 means the copy could not be allocated and the run has been failed.
    String owned;
    try {
        owned.assign(leaf_text(node));
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory copying text");
        return -1;
    }
    if (owned.empty()) return 0;
    result_write_text(run, run->output_parent, owned);
    return 0;
}

int process_node(XsltRun* run, const char* mode, void* node, const PassedParams* params);

// The classic built-in processing of a node's children (or of the document node's top level).
int process_children(XsltRun* run, const char* mode, MorvaneNode* node,
                     const PassedParams* params, const SortKey* sort) {
    // The children are gathered into a list first so that a sort can reorder them. Doctype nodes
    // are left out, and any node other than an element or a document gives 0 with no output.
    Vector<void*> items;
    MorvaneNode* first = nullptr;
    if (node->kind == NodeKind::element)
        first = static_cast<MorvaneElement*>(node)->first_child;
    else if (node->kind == NodeKind::document && node_doc(node))
        first = node_doc(node)->first_top ? node_doc(node)->first_top
                                          : reinterpret_cast<MorvaneNode*>(node_doc(node)->root);
    else
        return 0;
    for (MorvaneNode* c = first; c; c = c->next) {
        if (c->kind == NodeKind::doctype) continue;
        items.push_back(c);
    }
    if (sort) sort_items(run, sort, node, items.data(), items.size());
    // Each child gets position i+1 out of items.size(); the loop stops at the first nonzero
    // result, and the caller's position and size are put back even then.
    const uint64_t saved_position = run->context_position, saved_size = run->context_size;
    run->context_size = items.size();
    int value = 0;
    for (uint64_t i = 0; i < items.size() && value == 0; ++i) {
        run->context_position = i + 1;
        value = process_node(run, mode, items[i], params);
    }
    run->context_position = saved_position;
    run->context_size = saved_size;
    return value;
}

// Copies an unmatched element's in-scope namespaces and its unmatched attributes to the copy.
int shallow_copy_element(XsltRun* run, const char* mode, MorvaneElement* source,
                         const PassedParams* params) {
    // The copy's name is "prefix:name" when the source has a prefix, so prefix "h" and name "p"
    // give "h:p", and just "p" otherwise.
    String qname;
    if (const char* prefix = element_prefix(source); prefix && *prefix) {
        qname.append(prefix);
        qname.push_back(':');
    }
    qname.append(source->name);
    MorvaneElement* copy = result_element_new(run, run->output_parent, qname);
    // When no element is made, 0 is returned and no namespace, attribute or child is copied.
    if (!copy) return 0;
    // the in-scope namespaces, nearest first
    Vector<String> seen;
    // Walks from the element up through its ancestors. `seen` keeps each prefix already met, so
    // the nearest declaration shadows outer ones: xmlns:a="u1" on the parent and xmlns:a="u2" on
    // the element declare only u2. A declaration with an empty URI is recorded but not declared,
    // so it hides an outer binding of that prefix.
    for (MorvaneElement* at = source; at; at = at->parent) {
        const std::size_t n = element_namespace_decl_count(at);
        for (std::size_t i = 0; i < n; ++i) {
            NamespaceDeclView d{};
            if (!element_namespace_decl_at(at, i, &d)) continue;
            const String p(d.prefix ? d.prefix : "");
            bool shadowed = false;
            for (const String& s : seen) shadowed = shadowed || s == p;
            if (shadowed) continue;
            seen.push_back(p);
            if (d.uri && *d.uri) result_declare_namespace(copy, p, d.uri);
        }
    }
    // The element's own prefix is declared as well, with "" when it has no namespace, so that the
    // copied name resolves even when no ancestor declares it.
    const char* own_uri = element_namespace_uri(source);
    result_declare_namespace(copy, element_prefix_view(source), own_uri ? own_uri : "");
    // The copy becomes the output parent, so matched attribute rules and the children write into
    // it; the previous parent is put back at 463.
    MorvaneElement* saved = run->output_parent;
    run->output_parent = copy;
    int value = 0;
    // Namespace declaration attributes are skipped. Every other attribute is wrapped as a
    // pseudo-node and matched in the same mode: a matching rule runs with no parameters, otherwise
    // the value is set directly on the copy. The wrapper is freed after each attribute.
    for (MorvaneAttribute* a = source->first_attribute; a && value == 0; a = a->next) {
        if (is_xmlns_attribute_name(a->name)) continue;
        xpath::AttributePseudoNode* attr = xpath::attribute_pseudo_node_new(a, source);
        if (!attr) {
            run_fail(run, "out of memory copying attributes");
            value = -1;
            break;
        }
        double priority = 0;
        const TemplateRule* rule = template_lookup(run, attr, mode, &priority);
        if (rule) {
            value =
                invoke_template(run, rule, reinterpret_cast<MorvaneNode*>(attr), nullptr, priority);
        } else {
            const char* v = attribute_read_value(a);
            morvane_element_set_attribute(copy, a->name, v ? v : "");
        }
        xpath::xpath_record_free(attr);
    }
    // The children are processed only when every attribute gave 0, and they receive the same
    // parameters.
    if (value == 0) value = process_children(run, mode, source, params, nullptr);
    run->output_parent = saved;
    return value;
}

int builtin_rule(XsltRun* run, const char* mode, void* node, const PassedParams* params);

// A node in the built-in processing: its rule, else the built-in behaviour for its kind.
int process_node(XsltRun* run, const char* mode, void* node, const PassedParams* params) {
    double priority = 0;
    // A matching rule takes the node together with its priority (later read by next-match); with
    // no rule, the built-in rule decides.
    const TemplateRule* rule = template_lookup(run, node, mode, &priority);
    auto* n = static_cast<MorvaneNode*>(node);
    if (rule) return invoke_template(run, rule, n, params, priority);
    return builtin_rule(run, mode, node, params);
}

// The built-in rule of the mode for a node no rule takes: by its kind and the mode's
// on-no-match. The parameters it was given go on to the children unchanged (the tunnel ones
// stay on the run's tunnel stack meanwhile).
int builtin_rule(XsltRun* run, const char* mode, void* node, const PassedParams* params) {
    auto* n = static_cast<MorvaneNode*>(node);
    int value = 0;
    // Text and CDATA are written as text. Elements and documents follow apply_no_match: -1 gives
    // the classic processing of the children, -2 a shallow copy, and any other code (0 done, 1 run
    // failed) is returned as it stands.
    switch (item_kind(node)) {
    case NodeKind::text:
    case NodeKind::cdata:
        value = write_builtin_text(run, n);
        break;
    case NodeKind::element:
    case NodeKind::document: {
        value = apply_no_match(run, mode, n);
        if (value == -1) {
            value = process_children(run, mode, n, params, nullptr);
        } else if (value == -2) { // shallow-copy
            value = shallow_copy_element(run, mode, static_cast<MorvaneElement*>(n), params);
        }
        break;
    }
    // Comments and processing instructions are copied only in the unnamed mode when on-no-match is
    // shallow-copy. They go under the output parent, or at the result's top level when there is
    // none; otherwise nothing is output.
    case NodeKind::comment:
    case NodeKind::pi:
        if (!mode && run->stylesheet->on_no_match == OnNoMatch::shallow_copy) {
            MorvaneNode* copy = leaf_copy(n, run->result);
            if (copy) {
                if (run->output_parent)
                    result_append_node(run, run->output_parent, copy);
                else
                    result_append_top(run, copy);
            }
        }
        break;
    // An attribute pseudo-node with a null value writes nothing.
    case NodeKind::attribute: {
        // the built-in rule for attributes copies their value as text
        const auto* a = static_cast<const xpath::AttributePseudoNode*>(node);
        if (a->value) result_write_text(run, run->output_parent, a->value);
        break;
    }
    // Every other kind of node gives 0 and no output.
    default:
        break;
    }
    return value;
}

// The selects that only read the context node's attributes and children, above all the identity
// transform's "@*|node()": what they select is read straight from the tree, in document order,
// without an XPath evaluation. 0 for any other select.
enum DirectSelect { kNotDirect = 0, kChildren = 1, kAttributesAndChildren = 2 };

// Texts over 24 bytes are rejected, so the 32-byte buffer cannot overflow. Only plain spaces are
// dropped, so "@* | node()" becomes "@*|node()" and is direct, while a select with a tab in it is
// evaluated as usual.
DirectSelect direct_select(const MorvaneXpathCompiled* select) noexcept {
    if (!select || !select->text || select->length > 24) return kNotDirect;
    char compact[32];
    std::size_t n = 0;
    for (uint64_t i = 0; i < select->length; ++i)
        if (select->text[i] != ' ') compact[n++] = select->text[i];
    const std::string_view t(compact, n);
    if (t == "node()" || t == "child::node()") return kChildren;
    if (t == "@*|node()" || t == "node()|@*") return kAttributesAndChildren;
    return kNotDirect;
}

// A list of items that lives on the stack while it is short (most elements have few children).
struct ItemList {
    // The first 32 items stay in `local`. On the 33rd push all 32 are copied into `more` and the
    // new item is appended, so from then on `more` holds every item and data() returns it.
    void* local[32];
    uint64_t count = 0;
    Vector<void*> more; // every item once the list outgrows `local`
    void push_back(void* item) {
        if (more.empty() && count < 32) {
            local[count++] = item;
            return;
        }
        if (more.empty()) more.assign(local, local + count);
        more.push_back(item);
        ++count;
    }
    void** data() noexcept { return more.empty() ? local : more.data(); }
    uint64_t size() const noexcept { return count; }
};

// The items of a direct select at the node: attribute records (owned by the caller, freed with
// free_attribute_items) then children.
bool direct_items(MorvaneNode* node, DirectSelect which, ItemList* items) {
    // Attribute records come first and the children after them, which is the document order that
    // "@*|node()" selects. False means a record could not be made; the records pushed so far stay
    // in `items` for the caller to free.
    MorvaneNode* first = nullptr;
    if (node->kind == NodeKind::element) {
        auto* e = static_cast<MorvaneElement*>(node);
        if (which == kAttributesAndChildren) {
            for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
                if (is_xmlns_attribute_name(a->name)) continue;
                xpath::AttributePseudoNode* attr = xpath::attribute_pseudo_node_new(a, e);
                if (!attr) return false;
                items->push_back(attr);
            }
        }
        first = e->first_child;
    } else if (node->kind == NodeKind::document && node_doc(node)) {
        first = node_doc(node)->first_top ? node_doc(node)->first_top
                                          : reinterpret_cast<MorvaneNode*>(node_doc(node)->root);
    }
    for (MorvaneNode* c = first; c; c = c->next) {
        if (c->kind == NodeKind::doctype) continue;
        items->push_back(c);
    }
    return true;
}

// Only attribute records are freed, because those were made for the list; children are nodes of
// the tree.
void free_attribute_items(ItemList& items) noexcept {
    void** all = items.data();
    for (uint64_t i = 0; i < items.size(); ++i)
        if (item_kind(all[i]) == NodeKind::attribute) xpath::xpath_record_free(all[i]);
}

// Applies templates to each item in order with the context position and size of the list.
// The with-params were evaluated before (see pass_params).
int apply_to_items(XsltRun* run, const char* mode, MorvaneNode* node, void** items,
                   uint64_t count, const XsltInstruction* ins, const PassedParams* params) {
    // The items are sorted before positions are given, so each position is the item's place in the
    // sorted list.
    if (ins->sort_keys) sort_items(run, ins->sort_keys, node, items, count);
    const uint64_t saved_position = run->context_position, saved_size = run->context_size;
    run->context_size = count;
    int value = 0;
    for (uint64_t i = 0; i < count && value == 0; ++i) {
        // Entries that is_item_pointer rejects are skipped but still count toward the size and
        // toward the positions of the items after them.
        if (!xpath::is_item_pointer(items[i])) continue;
        run->context_position = i + 1;
        value = process_node(run, mode, items[i], params);
    }
    run->context_position = saved_position;
    run->context_size = saved_size;
    return value;
}

} // namespace

const TemplateRule* template_lookup(XsltRun* run, const void* node, const char* mode,
                                    double* priority_out,
                                    const TemplateRule* imported_by) noexcept {
    const ModeTable* table = mode_table(run->stylesheet, mode);
    if (!table || !node) return nullptr;
    const TemplateRule* best = nullptr;
    double best_priority = 0;
    each_candidate(run, table, node, [&](const TemplateRule* r) {
        if (imported_by && (r->precedence < imported_by->import_floor ||
                            r->precedence >= imported_by->precedence))
            return;
        double p = 0;
        if (!rule_matches(run, r, node, &p)) return;
        bool take = !best;
        if (!take) {
            if (r->precedence != best->precedence)
                take = r->precedence > best->precedence;
            else if (p != best_priority)
                take = p > best_priority;
            else
                take = r->position >= best->position;
        }
        if (take) {
            best = r;
            best_priority = p;
        }
    });
    if (priority_out) *priority_out = best_priority;
    return best;
}

// Binds each leading param of the body; the loop stops at the first instruction that is not one. A
// param already bound since frame_start was supplied by the caller and is left alone. Returns how
// many defaults or tunnel values were bound, or -1 once a value or binding could not be made.
int bind_template_params(XsltRun* run, const XsltInstruction* body, MorvaneNode* node,
                         uint64_t frame_start) noexcept {
    int bound = 0;
    for (const XsltInstruction* p = body; p && p->type == InstructionType::variable && p->is_param;
         p = p->next) {
        if (!p->name) continue;
        bool supplied = false;
        for (uint64_t i = frame_start; i < run->bindings.size() && !supplied; ++i)
            supplied = run->bindings[i].name && std::strcmp(run->bindings[i].name, p->name) == 0;
        if (supplied) continue;
        MorvaneXpathResult* value = nullptr;
        if (p->tunnel) {
            // The stack is searched from the top, so the most recently passed tunnel value of that
            // name wins. A clone is bound, so the stack keeps its own value for other invocations.
            for (uint64_t i = run->tunnel_params.size(); i-- > 0;) {
                if (std::strcmp(run->tunnel_params[i].name, p->name) != 0) continue;
                value = xpath::xpath_result_clone(run->tunnel_params[i].value);
                if (!value) run_fail(run, "out of memory copying tunnel parameter %s", p->name);
                break;
            }
        }
        if (!value) value = param_value(run, p, node, p->param_default());
        if (!value || !run_push_binding(run, p->name, value)) return -1;
        ++bound;
    }
    return bound;
}

int invoke_template(XsltRun* run, const TemplateRule* rule, MorvaneNode* node,
                    const PassedParams* params, double priority) noexcept {
    // The depth limit turns runaway recursion into a failed run instead of exhausting the native
    // stack.
    if (run->invocation_depth >= kMaxInvocationDepth) {
        run_fail(run, "template invocations nested more than %u deep", kMaxInvocationDepth);
        return -1;
    }
    // current_template and current_priority drive apply-imports and next-match inside the body;
    // they are put back at the end whatever happens.
    const TemplateRule* saved_template = run->current_template;
    const double saved_priority = run->current_priority;
    run->current_template = rule;
    run->current_priority = priority;
    // copies of the values the caller evaluated, for the params the rule declares
    Vector<Param> taken;
    bool ok = true;
    try {
        // Only values for non-tunnel params that the rule declares are cloned; other with-params
        // are dropped. Each invocation clones because one PassedParams serves every item of an
        // apply-templates.
        for (uint64_t i = 0; params && i < params->values.size() && ok; ++i) {
            const Param& w = params->values[i];
            if (!declares_param(rule->body, w.name)) continue;
            MorvaneXpathResult* v = xpath::xpath_result_clone(w.value);
            if (!v) {
                run_fail(run, "out of memory passing parameter %s", w.name);
                ok = false;
                break;
            }
            xpath::ResultGuard guard(v);
            taken.push_back(Param{w.name, v});
            guard.release();
        }
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory passing parameters");
        ok = false;
    }
    int value = -1;
    if (ok) {
        FrameSave saved;
        // Hiding the frame leaves the body only the globals and its own parameters. `start` marks
        // where the parameters begin, which is also how bind_template_params tells supplied params
        // from missing ones.
        if (run_hide_frame(run, &saved)) {
            const uint64_t start = run->bindings.size();
            bool pushed = true;
            for (Param& p : taken) {
                pushed = pushed && run_push_binding(run, p.name, p.value);
                if (!pushed) xpath::xpath_result_free(p.value);
                p.value = nullptr;
            }
            ++run->invocation_depth;
            if (pushed && bind_template_params(run, rule->body, node, start) >= 0)
                value = run_instructions(run, rule->body, node);
            --run->invocation_depth;
            // Bindings go back to `start` before the frame is restored, which drops the parameters
            // together with any locals the body left.
            run_pop_bindings(run, start);
            run_restore_frame(run, &saved);
        }
    }
    // This frees the values of a failed clone pass, which never reached the binding stack.
    for (Param& p : taken) xpath::xpath_result_free(p.value);
    run->current_template = saved_template;
    run->current_priority = saved_priority;
    return value;
}

// A missing name or an unknown named template gives 0 and no output. Priority 0 is passed because
// a named call has no match priority.
int exec_call_template(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    if (!ins->name) return 0;
    const TemplateRule* rule = named_template_find(run->stylesheet, ins->name);
    if (!rule) return 0;
    if (!has_with_params(ins->body)) return invoke_template(run, rule, node, nullptr, 0);
    const uint64_t tunnel_mark = run->tunnel_params.size();
    int value = -1;
    {
        PassedParams params;
        if (pass_params(run, ins->body, node, &params))
            value = invoke_template(run, rule, node, &params, 0);
    }
    pop_tunnels(run, tunnel_mark);
    return value;
}

// Result codes: -1 classic built-in processing, -2 shallow copy of an element, 0 done, 1 the run
// has failed. Named modes always give -1; only the unnamed mode consults the stylesheet's
// on-no-match.
int apply_no_match(XsltRun* run, const char* mode, MorvaneNode* node) noexcept {
    if (mode) return -1;
    const OnNoMatch code = run->stylesheet->on_no_match;
    switch (code) {
    case OnNoMatch::deep_skip:
        return 0;
    case OnNoMatch::fail: {
        const char* name = "node";
        if (node->kind == NodeKind::element) name = static_cast<MorvaneElement*>(node)->name;
        run_fail(run,
                 "XTDE0500: no template rule matches %s in the unnamed mode "
                 "(on-no-match=fail)",
                 name);
        return 1;
    }
    // Only elements are deep-copied; a document node gets -1, so its children are processed
    // instead.
    case OnNoMatch::deep_copy: {
        if (node->kind != NodeKind::element) return -1;
        const int value =
            copy_element_deep(run, static_cast<MorvaneElement*>(node), run->output_parent);
        return value < 0 ? 1 : value; // a failed copy has failed the run
    }
    // A document node gets -1, so it is not copied and its children are processed.
    case OnNoMatch::shallow_copy:
        return node->kind == NodeKind::element ? -2 : -1;
    // Attributes produce output only through a matching rule; unmatched ones are dropped. Only
    // element children are then processed, so text, comments and processing instructions directly
    // under the element are skipped.
    case OnNoMatch::shallow_skip: {
        if (node->kind != NodeKind::element) return -1;
        auto* e = static_cast<MorvaneElement*>(node);
        int value = 0;
        for (MorvaneAttribute* a = e->first_attribute; a && value == 0; a = a->next) {
            if (is_xmlns_attribute_name(a->name)) continue;
            xpath::AttributePseudoNode* attr = xpath::attribute_pseudo_node_new(a, e);
            if (!attr) return -1;
            double priority = 0;
            if (const TemplateRule* rule = template_lookup(run, attr, mode, &priority))
                value = invoke_template(run, rule, reinterpret_cast<MorvaneNode*>(attr), nullptr,
                                        priority);
            xpath::xpath_record_free(attr);
        }
        for (MorvaneNode* c = e->first_child; c && value == 0; c = c->next) {
            if (c->kind != NodeKind::element) continue;
            // process_node can throw bad_alloc while it gathers children, and this function is
            // noexcept, so the exception is caught here.
            try {
                value = process_node(run, mode, c, nullptr);
            } catch (const std::bad_alloc&) {
                value = -1;
            }
        }
        return value;
    }
    default:
        return -1; // text-only-copy, or not given
    }
}

namespace {

// The items of an apply-templates at the node (attribute records of a direct select are owned
// by `owned`), before any with-param is evaluated.
int select_items(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node, ItemList* items,
                 MorvaneXpathResult** owned) {
    // The direct path is used only for an element or document context; the items are then read
    // from the tree and *owned stays null. Any other select is evaluated, and its result is kept
    // in *owned because the items point into its node list; a result that is not a node-set gives
    // no items.
    if (const DirectSelect which = direct_select(ins->select);
        which != kNotDirect && xpath::is_item_pointer(node) &&
        (item_kind(node) == NodeKind::element || item_kind(node) == NodeKind::document)) {
        if (!direct_items(node, which, items)) {
            run_fail(run, "out of memory applying templates");
            return -1;
        }
        return 0;
    }
    MorvaneXpathResult* r = xslt_eval(run, ins->select, node);
    if (!r) return -1;
    *owned = r;
    if (r->type != xpath::ResultType::nodeset || !r->nodes) return 0;
    for (uint64_t i = 0; i < r->nodes->count; ++i) items->push_back(r->nodes->items[i]);
    return 0;
}

} // namespace

int exec_apply_templates(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    // The mode name is stored in the instruction's name field.
    const char* mode = ins->name;
    const uint64_t tunnel_mark = run->tunnel_params.size();
    try {
        // With no select, a text or CDATA context writes its own text through the built-in text
        // rule, and any context other than an element or a document does nothing.
        if (!ins->select) {
            const NodeKind kind = item_kind(node);
            if (kind == NodeKind::text || kind == NodeKind::cdata)
                return write_builtin_text(run, node);
            if (kind != NodeKind::element && kind != NodeKind::document) return 0;
            if (!has_with_params(ins->body))
                return process_children(run, mode, node, nullptr, ins->sort_keys);
            PassedParams params;
            int value = -1;
            if (pass_params(run, ins->body, node, &params))
                value = process_children(run, mode, node, &params, ins->sort_keys);
            pop_tunnels(run, tunnel_mark);
            return value;
        }
        ItemList items;
        MorvaneXpathResult* selected = nullptr;
        // The destructor runs on every return below and during the bad_alloc unwind, so the items
        // and the select's result are freed only after the last item has been processed.
        struct Release {
            ItemList& items;
            MorvaneXpathResult*& selected;
            ~Release() {
                // attribute records are the items' own only when no result holds them
                if (!selected) free_attribute_items(items);
                xpath::xpath_result_free(selected);
            }
        } release{items, selected};
        // The select is evaluated before any with-param, so parameter values cannot affect which
        // items are chosen.
        if (select_items(run, ins, node, &items, &selected) != 0) return -1;
        if (!items.size()) return 0;
        if (!has_with_params(ins->body))
            return apply_to_items(run, mode, node, items.data(), items.size(), ins, nullptr);
        // evaluated once, at this node with its position and size, before the first item
        PassedParams params;
        int value = -1;
        if (pass_params(run, ins->body, node, &params))
            value = apply_to_items(run, mode, node, items.data(), items.size(), ins, &params);
        pop_tunnels(run, tunnel_mark);
        return value;
    } catch (const std::bad_alloc&) {
        // The unwind has already destroyed PassedParams, so only the tunnel values pushed before
        // the throw remain to be popped here.
        pop_tunnels(run, tunnel_mark);
        run_fail(run, "out of memory applying templates");
        return -1;
    }
}

// Runs in the current template's mode and considers only the rules imported by that template.
// Without a current template or an imported match, the built-in rule for the mode applies. No
// parameters are passed on.
int exec_apply_imports(XsltRun* run, const XsltInstruction*, MorvaneNode* node) noexcept {
    const TemplateRule* current = run->current_template;
    const char* mode = current ? current->mode : nullptr;
    double priority = 0;
    const TemplateRule* rule =
        current ? template_lookup(run, node, mode, &priority, current) : nullptr;
    if (rule)
        return invoke_template(run, rule, node, nullptr, priority);
    try {
        return builtin_rule(run, mode, node, nullptr);
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory applying imports");
        return -1;
    }
}

// A candidate comes after the current rule when its precedence is lower, or equal with a lower
// priority, or equal priority at an earlier position. For example, with the current rule at
// precedence 2, priority 0.5 and position 9, a rule at 2, 0.5 and position 4 qualifies, but one at
// position 12 does not. Among the qualifying rules the best is chosen as in template_lookup.
const TemplateRule* next_match_find(XsltRun* run, const void* node, const char* mode,
                                    double* priority_out) noexcept {
    const TemplateRule* current = run->current_template;
    if (!current) return nullptr;
    const double e = run->current_priority;
    const ModeTable* table = mode_table(run->stylesheet, mode);
    if (!table) return nullptr;
    const TemplateRule* best = nullptr;
    double best_priority = 0;
    each_candidate(run, table, node, [&](const TemplateRule* r) {
        if (r == current) return;
        double d = 0;
        if (!rule_matches(run, r, node, &d)) return;
        const bool after = r->precedence < current->precedence ||
                           (r->precedence == current->precedence &&
                            (d < e || (d == e && r->position < current->position)));
        if (!after) return;
        bool take = !best;
        if (!take) {
            if (r->precedence != best->precedence)
                take = r->precedence > best->precedence;
            else if (d != best_priority)
                take = d > best_priority;
            else
                take = r->position >= best->position;
        }
        if (take) {
            best = r;
            best_priority = d;
        }
    });
    if (priority_out) *priority_out = best_priority;
    return best;
}

// The mode is that of the current template, no parameters are passed, and the built-in rule
// applies when no later rule matches.
int exec_next_match(XsltRun* run, const XsltInstruction*, MorvaneNode* node) noexcept {
    const char* mode = run->current_template ? run->current_template->mode : nullptr;
    double priority = 0;
    if (const TemplateRule* rule = next_match_find(run, node, mode, &priority))
        return invoke_template(run, rule, node, nullptr, priority);
    try {
        return builtin_rule(run, mode, node, nullptr);
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory in next-match");
        return -1;
    }
}

} // namespace morvane::xslt
