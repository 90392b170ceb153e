// Machine steps over children, attributes, self and parent, and the predicate filters. Name
// tests are the tree evaluator's node test (through its NodeMatcher), so both evaluators select
// the same nodes.
#include <cstring>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/navigation.h"
#include "xpath/eval/axes.h"
#include "xpath/eval/compare.h"
#include "xpath/eval/order.h"
#include "xpath/machine/machine.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/convert.h"

namespace morvane::xpath {

bool VmNameTest::init(const char* name) noexcept {
    std::memset(&node, 0, sizeof node);
    node.axis = Axis::child;
    any = name == nullptr;
    if (any) {
        node.kind = AstKind::wildcard;
        return true;
    }
    node.kind = AstKind::name_test;
    node.string = const_cast<char*>(name);
    const char* colon = std::strchr(name, ':');
    if (!colon) return true;
    const std::size_t n = std::strlen(name);
    if (n + 1 > sizeof split) return false;
    std::memcpy(split, name, n + 1);
    const auto p = static_cast<std::size_t>(colon - name);
    split[p] = '\0';
    node.prefix = split;
    node.local = split + p + 1;
    return true;
}

std::string_view VmNameTest::local() const noexcept {
    return any || node.prefix ? std::string_view() : std::string_view(node.string);
}

bool xpath_name_test_matches(XpathContext* ctx, const void* node, const VmNameTest& t) noexcept {
    return node && xpath_node_test(ctx, node, t.test());
}

namespace {

// Two doubles under a comparison code as the comparison routine holds them: NaN is unequal to
// everything, so only != holds.
bool numbers_hold(uint32_t code, double a, double b) noexcept {
    if (code == 2) return a == b;
    if (code == 3) return a != b;
    return numeric_compare_by_code(code, a, b);
}

NodeSet* oom(XpathContext* ctx, NodeSet* a, NodeSet* b = nullptr) noexcept {
    nodeset_free(a);
    nodeset_free(b);
    xpath_fail(ctx, "Out of memory evaluating a location step");
    return nullptr;
}

MorvaneNode* top_first(const MorvaneDocument* doc) noexcept {
    return doc->first_top ? doc->first_top : doc->root;
}

// The first child of a node on the child axis (the document node's are its top-level nodes).
MorvaneNode* first_child_of(void* item) noexcept {
    switch (item_kind(item)) {
    case NodeKind::element: return static_cast<MorvaneElement*>(item)->first_child;
    case NodeKind::document: {
        const MorvaneDocument* d = node_doc(static_cast<MorvaneNode*>(item));
        return d ? top_first(d) : nullptr;
    }
    default: return nullptr;
    }
}

bool owned_record(const NodeSet* set, const void* item) noexcept {
    switch (item_kind(item)) {
    case NodeKind::attribute: return set->owns_attributes != 0;
    case NodeKind::namespace_: return set->owns_namespaces != 0;
    case NodeKind::item: return set->owns_items != 0;
    default: return false;
    }
}

// Keeps the items for which keep(element) holds; non-elements go (records owned are freed).
// keep returns 1, 0, or -1 to stop with a failure.
template <typename Keep>
bool compact_elements(NodeSet* set, Keep keep) noexcept {
    uint64_t kept = 0;
    bool ok = true;
    for (uint64_t i = 0; i < set->count; ++i) {
        void* item = set->items[i];
        int k = 0;
        if (ok && item_kind(item) == NodeKind::element) {
            k = keep(static_cast<MorvaneElement*>(item));
            if (k < 0) {
                ok = false;
                k = 1; // keep what is left so that the release frees it once
            }
        } else if (!ok) {
            k = 1;
        }
        if (k) set->items[kept++] = item;
        else if (owned_record(set, item)) xpath_record_free(item);
    }
    set->count = kept;
    return ok;
}

// Ends a step: the input set goes, and the output is sorted when several inputs fed it (one
// input's nodes come in document order already). The nodes `below` inputs (children,
// attributes) of inputs in document order none of which contains another are in order too. NULL, with the message, without memory.
NodeSet* step_result(XpathContext* ctx, NodeSet* in, NodeSet* out, bool below = true) noexcept {
    const bool merge = in->count > 1 && !(below && nodeset_nested_free_in_order(in));
    nodeset_free(in);
    if (merge && !vm_sort(ctx, out)) {
        nodeset_free(out);
        return nullptr;
    }
    return out;
}

} // namespace

bool vm_sort(XpathContext* ctx, NodeSet* set) noexcept {
    if (set->count < 2) return true;
    if (nodeset_sort_document_order(ctx, set, 0) == 0) return true;
    xpath_fail(ctx, "Out of memory sorting a node-set");
    return false;
}

void vm_keep_elements(NodeSet* set) noexcept {
    (void)compact_elements(set, [](MorvaneElement*) { return 1; });
}

NodeSet* vm_child_step(XpathContext* ctx, NodeSet* in, const VmNameTest& t) noexcept {
    NodeSet* out = nodeset_new();
    if (!out) return oom(ctx, in);
    const NodeMatcher match(t.test());
    const bool ok = match.with_test([&](auto passes) {
        for (uint64_t i = 0; i < in->count; ++i)
            for (MorvaneNode* c = first_child_of(in->items[i]); c; c = c->next)
                if (passes(ctx, c) && !nodeset_append(out, c)) return false;
        return true;
    });
    if (!ok) return oom(ctx, in, out);
    return step_result(ctx, in, out);
}

NodeSet* vm_child_name_at(XpathContext* ctx, NodeSet* in, const VmNameTest& t,
                          uint32_t n) noexcept {
    NodeSet* out = nodeset_new();
    if (!out) return oom(ctx, in);
    const NodeMatcher match(t.test());
    for (uint64_t i = 0; i < in->count; ++i) {
        uint32_t seen = 0;
        for (MorvaneNode* c = first_child_of(in->items[i]); c; c = c->next) {
            if (!match.passes(ctx, c) || ++seen < n) continue;
            if (!nodeset_append(out, c)) return oom(ctx, in, out);
            break;
        }
    }
    return step_result(ctx, in, out);
}

NodeSet* vm_attribute_step(XpathContext* ctx, NodeSet* in, const VmNameTest& t) noexcept {
    NodeSet* out = nodeset_new();
    if (!out) return oom(ctx, in);
    out->owns_attributes = 1;
    for (uint64_t i = 0; i < in->count; ++i) {
        void* item = in->items[i];
        if (item_kind(item) != NodeKind::element) continue;
        if (!axis_attributes(ctx, static_cast<MorvaneElement*>(item), out, t.test()))
            return oom(ctx, in, out);
    }
    return step_result(ctx, in, out);
}

NodeSet* vm_self_step(XpathContext* ctx, NodeSet* in, const VmNameTest& t) noexcept {
    const NodeMatcher match(t.test());
    // only elements pass a name test or "*", so the set keeps no record it owned
    if (!compact_elements(in, [&](MorvaneElement* e) { return match.passes(ctx, e) ? 1 : 0; }))
        return oom(ctx, in);
    if (in->count > 1 && !vm_sort(ctx, in)) {
        nodeset_free(in);
        return nullptr;
    }
    return in;
}

NodeSet* vm_parent_step(XpathContext* ctx, NodeSet* in, const VmNameTest& t) noexcept {
    NodeSet* out = nodeset_new();
    if (!out) return oom(ctx, in);
    const NodeMatcher match(t.test());
    for (uint64_t i = 0; i < in->count; ++i) {
        auto* p = static_cast<MorvaneNode*>(xpath_parent_of(in->items[i]));
        if (p && match.passes(ctx, p) && !nodeset_append(out, p)) return oom(ctx, in, out);
    }
    return step_result(ctx, in, out, false); // siblings share a parent
}

// Stands in for a record whose ownership passed on, so that releasing the input leaves it.
const MorvaneNode kHandedOver{};

NodeSet* vm_ancestor_step(XpathContext* ctx, NodeSet* in, const XpathAstNode* test,
                          bool or_self) noexcept {
    // A node's ancestors not met before all begin after every node met before (an ancestor
    // that began earlier would contain the earlier input node too), so each walk up, turned
    // round, extends the result in document order.
    NodeSet* out = nodeset_new();
    if (!out) return oom(ctx, in);
    // Elements with the document's element index at hand: the named ancestors come from its
    // subtree ranges, without walking up from every input. A run that found no index walks
    // throughout, so a document evaluated once never pays for building one.
    const int answered = axis_ancestors_of_elements(ctx, in, or_self, test, out);
    if (answered > 0) {
        nodeset_free(in);
        return out;
    }
    if (answered < 0) return oom(ctx, in, out);
    try {
        HashSet<const void*> seen;
        Vector<void*> chain;
        for (uint64_t i = 0; i < in->count; ++i) {
            void* node = in->items[i];
            chain.clear();
            // with or-self the node is met here: walks from its descendants stop at it
            if (or_self && !seen.insert(node).second) continue;
            for (void* p = xpath_parent_of(node); p; p = xpath_parent_of(p)) {
                if (!seen.insert(p).second) break;
                chain.push_back(p);
            }
            for (std::size_t k = chain.size(); k-- > 0;)
                if (xpath_node_test(ctx, chain[k], test) && !nodeset_append(out, chain[k]))
                    return oom(ctx, in, out);
            if (or_self && xpath_node_test(ctx, node, test)) {
                if (!nodeset_append(out, node)) return oom(ctx, in, out);
                // a record the input owned passes to the result
                if (owned_record(in, node)) {
                    const NodeKind kind = item_kind(node);
                    if (kind == NodeKind::attribute) out->owns_attributes = 1;
                    else if (kind == NodeKind::namespace_) out->owns_namespaces = 1;
                    else out->owns_items = 1;
                    in->items[i] = const_cast<MorvaneNode*>(&kHandedOver);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return oom(ctx, in, out);
    }
    nodeset_free(in);
    return out;
}

bool vm_filter_has_attr(NodeSet* set, std::string_view name) noexcept {
    return compact_elements(set, [&](MorvaneElement* e) {
        uint32_t left = e->attribute_count;
        for (MorvaneAttribute* a = e->first_attribute; a && left; a = a->next, --left)
            if (is_item_pointer(a) && a->name && a->name_length == name.size() &&
                std::memcmp(a->name, name.data(), name.size()) == 0)
                return 1;
        return 0;
    });
}

bool vm_filter_attr_eq(NodeSet* set, std::string_view name, const char* value) noexcept {
    return compact_elements(set, [&](MorvaneElement* e) {
        uint32_t left = e->attribute_count;
        for (MorvaneAttribute* a = e->first_attribute; a && left; a = a->next, --left) {
            if (!a->name || a->name_length != name.size() ||
                std::memcmp(a->name, name.data(), name.size()) != 0)
                continue;
            // values compare decoded: a&amp;b equals 'a&b'
            if (std::strcmp(attribute_read_value(a), value) == 0) return 1;
        }
        return 0;
    });
}

bool vm_filter_child_compare(XpathContext* ctx, NodeSet* set, uint32_t code,
                             const VmNameTest& child, double number) noexcept {
    const NodeMatcher match(child.test());
    const bool ok = compact_elements(set, [&](MorvaneElement* e) {
        for (MorvaneNode* c = e->first_child; c; c = c->next) {
            if (!match.passes(ctx, c)) continue;
            char* copy = nullptr;
            const char* text = node_text_in_place(c);
            if (!text) text = copy = xpath_node_string_value(c);
            if (!text) return -1;
            const double v = xpath_parse_number(text);
            heap_free(copy);
            // any matching child may decide, as the general comparison reads it
            if (numbers_hold(code, v, number)) return 1;
        }
        return 0;
    });
    if (!ok) xpath_fail(ctx, "Out of memory comparing values");
    return ok;
}

MorvaneDocument* vm_context_document(XpathContext* ctx) noexcept {
    return xpath_item_document(ctx, ctx->node);
}

} // namespace morvane::xpath
