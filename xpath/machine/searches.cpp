// Machine searches over subtrees and whole documents: descendant steps, //name and
// //name[@a='v'] and //name[@a=$v], and the document-wide node walks. From the second request
// on a document they read its element index (name, attribute and value groups in document
// order, and the end of every subtree), so a descendant search is a range lookup; the first
// request walks the tree as the tree evaluator does.
#include <algorithm>
#include <cstring>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/element_index.h"
#include "xpath/eval/axes.h"
#include "xpath/eval/compare.h"
#include "xpath/machine/machine.h"
#include "xpath/values/convert.h"

namespace morvane::xpath {

namespace {

NodeSet* oom(XpathContext* ctx, NodeSet* a, NodeSet* b = nullptr) noexcept {
    nodeset_free(a);
    nodeset_free(b);
    xpath_fail(ctx, "Out of memory evaluating a location step");
    return nullptr;
}

// The index of a document whose elements all lie under its root element (a DOM-built document
// could hold more than one top-level element; the walk answers for those). NULL: walk. One run
// makes one request per document: once a request found no index, the run's later searches walk
// too, so a document evaluated once never pays for building one.
const ElementIndex* usable_index(MorvaneDocument* doc) noexcept {
    if (!doc || !doc->root) return nullptr;
    for (MorvaneNode* n = doc->first_top; n; n = n->next)
        if (n->kind == NodeKind::element && n != doc->root) return nullptr;
    return xpath_usable_element_index(doc);
}

struct Range {
    uint64_t lo;
    uint64_t hi; // inclusive
};

// The element positions an input set searches: [position (+1 unless or-self), subtree end]
// per element, everything for the document node. false when an item cannot be placed (the
// walk then answers).
bool input_ranges(const ElementIndex* index, const MorvaneDocument* doc, const NodeSet* in,
                  bool or_self, Vector<Range>& ranges) noexcept {
    const uint64_t total = element_index_order(index).size();
    try {
        ranges.reserve(in->count);
        for (uint64_t i = 0; i < in->count; ++i) {
            const void* item = in->items[i];
            const NodeKind kind = item_kind(item);
            if (kind == NodeKind::document) {
                if (node_doc(static_cast<const MorvaneNode*>(item)) != doc) return false;
                if (total) ranges.push_back({0, total - 1});
                continue;
            }
            if (kind != NodeKind::element) continue; // no element descendants
            const auto* e = static_cast<const MorvaneElement*>(item);
            uint64_t k;
            if (e->doc != doc || !element_index_position(index, e, &k)) return false;
            const uint64_t end = element_index_subtree_end(index, k);
            const uint64_t lo = or_self ? k : k + 1;
            if (lo <= end) ranges.push_back({lo, end});
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.lo < b.lo; });
    uint64_t kept = 0;
    for (const Range& r : ranges) {
        if (kept && r.lo <= ranges[kept - 1].hi + 1) {
            ranges[kept - 1].hi = std::max(ranges[kept - 1].hi, r.hi);
        } else {
            ranges[kept++] = r;
        }
    }
    ranges.resize(kept);
    return true;
}

// Whether elements of a name group still need the full name test.
bool needs_test(const MorvaneDocument* doc, const VmNameTest& t) noexcept {
    return !t.any && (t.node.prefix || doc->has_namespace_decls);
}

// Appends the group's elements inside the ranges that pass the test, in document order.
bool take_group(XpathContext* ctx, const ElementIndex* index, std::span<const uint64_t> group,
                const Vector<Range>& ranges, const VmNameTest& t, bool test,
                NodeSet* out) noexcept {
    const auto order = element_index_order(index);
    for (const Range& r : ranges) {
        auto it = std::lower_bound(group.begin(), group.end(), r.lo);
        for (; it != group.end() && *it <= r.hi; ++it) {
            MorvaneElement* e = order[*it];
            if (test && !xpath_name_test_matches(ctx, e, t)) continue;
            if (!nodeset_append(out, e)) return false;
        }
    }
    return true;
}

bool take_all(const ElementIndex* index, const Vector<Range>& ranges, NodeSet* out) noexcept {
    const auto order = element_index_order(index);
    for (const Range& r : ranges)
        for (uint64_t k = r.lo; k <= r.hi; ++k)
            if (!nodeset_append(out, order[k])) return false;
    return true;
}

std::string_view local_part(const VmNameTest& t) noexcept {
    return t.node.local ? std::string_view(t.node.local) : std::string_view(t.node.string);
}

// The descendants of `root` (an element or the document node; itself too when `self`) that
// pass the test, in document order, appended to `out`. This is the walk of a request that found
// no index: it asks for none (the tree evaluator's axis would, and so build the index on the
// first evaluation of a document).
bool walk_descendants(XpathContext* ctx, const MorvaneNode* root, NodeSet* out,
                      const XpathAstNode* test, bool self) noexcept {
    const NodeMatcher match(test);
    if (self && match.passes(ctx, root) && !nodeset_append(out, const_cast<MorvaneNode*>(root)))
        return false;
    return match.with_test([&](auto passes) {
        auto visit = [&](const MorvaneNode* n) {
            return !passes(ctx, n) || nodeset_append(out, const_cast<MorvaneNode*>(n));
        };
        if (root->kind == NodeKind::document) {
            const MorvaneDocument* doc = node_doc(root);
            for (const MorvaneNode* t = doc->first_top ? doc->first_top : doc->root; t;
                 t = t->next)
                for (const MorvaneNode* n = t; n; n = tree_next_in_subtree(n, t))
                    if (!visit(n)) return false;
            return true;
        }
        if (root->kind != NodeKind::element) return true;
        for (const MorvaneNode* n = tree_next_in_subtree(root, root); n;
             n = tree_next_in_subtree(n, root))
            if (!visit(n)) return false;
        return true;
    });
}

// The tree evaluator's descendant step without predicates: the walk per input node, merged.
NodeSet* walk_axis(XpathContext* ctx, NodeSet* in, Axis axis, const XpathAstNode* test) noexcept {
    const bool or_self = axis == Axis::descendant_or_self;
    NodeSet* out = nodeset_new();
    if (!out) return oom(ctx, in);
    for (uint64_t i = 0; i < in->count; ++i) {
        void* item = in->items[i];
        const NodeKind kind = item_kind(item);
        bool ok = true;
        if (kind == NodeKind::element || kind == NodeKind::document)
            ok = walk_descendants(ctx, static_cast<MorvaneNode*>(item), out, test, or_self);
        else if (or_self && xpath_node_test(ctx, item, test))
            ok = nodeset_append(out, item); // only elements pass a name test or "*"
        if (!ok) return oom(ctx, in, out);
    }
    const bool merge = in->count > 1;
    nodeset_free(in);
    if (!merge) return out;
    if (!vm_sort(ctx, out)) {
        nodeset_free(out);
        return nullptr;
    }
    return out;
}

// The document the input searches: that of its first tree node; NULL when none.
MorvaneDocument* input_document(const NodeSet* in) noexcept {
    for (uint64_t i = 0; i < in->count; ++i) {
        const NodeKind k = item_kind(in->items[i]);
        if (k == NodeKind::element || k == NodeKind::document)
            return node_doc(static_cast<const MorvaneNode*>(in->items[i]));
    }
    return nullptr;
}

bool apply_attribute_filter(NodeSet* set, const VmAttributeTest& a) noexcept {
    return a.value ? vm_filter_attr_eq(set, a.name, a.value) : vm_filter_has_attr(set, a.name);
}

// The group of elements carrying the attribute (with the value when one is given). false when
// the value groups cannot be made (the walk answers).
bool attribute_group(const ElementIndex* index, const VmAttributeTest& a,
                     std::span<const uint64_t>* group) noexcept {
    if (!a.value) {
        *group = element_index_by_attribute(index, a.name);
        return true;
    }
    return element_index_by_value(index, a.name, a.value, group);
}

} // namespace

NodeSet* vm_descendant_step(XpathContext* ctx, NodeSet* in, const VmNameTest& t,
                            bool or_self) noexcept {
    MorvaneDocument* doc = input_document(in);
    if (const ElementIndex* index = usable_index(doc)) {
        Vector<Range> ranges;
        if (input_ranges(index, doc, in, or_self, ranges)) {
            NodeSet* out = nodeset_new();
            if (!out) return oom(ctx, in);
            const bool ok = t.any ? take_all(index, ranges, out)
                                  : take_group(ctx, index,
                                               element_index_by_name(index, local_part(t)), ranges,
                                               t, needs_test(doc, t), out);
            if (!ok) return oom(ctx, in, out);
            nodeset_free(in);
            return out;
        }
    }
    return walk_axis(ctx, in, or_self ? Axis::descendant_or_self : Axis::descendant, t.test());
}

NodeSet* vm_descendant_attribute_step(XpathContext* ctx, NodeSet* in, const VmNameTest& t,
                                      const VmAttributeTest& a, bool or_self) noexcept {
    MorvaneDocument* doc = input_document(in);
    if (const ElementIndex* index = usable_index(doc)) {
        Vector<Range> ranges;
        std::span<const uint64_t> group;
        if (attribute_group(index, a, &group) && input_ranges(index, doc, in, or_self, ranges)) {
            NodeSet* out = nodeset_new();
            if (!out) return oom(ctx, in);
            if (!take_group(ctx, index, group, ranges, t, !t.any, out)) return oom(ctx, in, out);
            nodeset_free(in);
            return out;
        }
    }
    NodeSet* out =
        walk_axis(ctx, in, or_self ? Axis::descendant_or_self : Axis::descendant, t.test());
    if (out && !apply_attribute_filter(out, a)) return oom(ctx, out);
    return out;
}

namespace {

MorvaneNode* document_node_for(XpathContext* ctx, MorvaneDocument* doc) noexcept {
    MorvaneNode* dn = xpath_document_node(doc);
    if (!dn) xpath_fail(ctx, "Out of memory evaluating a location path");
    return dn;
}

// Every element of the document passing the test, in document order.
NodeSet* search_elements(XpathContext* ctx, MorvaneDocument* doc, const VmNameTest& t) noexcept {
    NodeSet* out = nodeset_new();
    if (!out) return oom(ctx, nullptr);
    if (const ElementIndex* index = usable_index(doc)) {
        const auto order = element_index_order(index);
        bool ok = true;
        if (t.any) {
            for (MorvaneElement* e : order)
                if (!(ok = nodeset_append(out, e))) break;
        } else {
            const bool test = needs_test(doc, t);
            for (uint64_t k : element_index_by_name(index, local_part(t))) {
                if (test && !xpath_name_test_matches(ctx, order[k], t)) continue;
                if (!(ok = nodeset_append(out, order[k]))) break;
            }
        }
        if (!ok) return oom(ctx, out);
        return out;
    }
    MorvaneNode* dn = document_node_for(ctx, doc);
    if (!dn) {
        nodeset_free(out);
        return nullptr;
    }
    if (!walk_descendants(ctx, dn, out, t.test(), false)) return oom(ctx, out);
    return out;
}

} // namespace

NodeSet* vm_document_elements(XpathContext* ctx, const VmNameTest& t, VmDocMode mode) noexcept {
    MorvaneDocument* doc = vm_context_document(ctx);
    if (mode == VmDocMode::search) return search_elements(ctx, doc, t);
    NodeSet* out = nodeset_new();
    if (!out) return oom(ctx, nullptr);
    for (MorvaneNode* n = doc->first_top ? doc->first_top : doc->root; n; n = n->next)
        if (xpath_name_test_matches(ctx, n, t) && !nodeset_append(out, n)) return oom(ctx, out);
    return out;
}

NodeSet* vm_document_elements_attr(XpathContext* ctx, const VmNameTest& t,
                                   const VmAttributeTest& a) noexcept {
    MorvaneDocument* doc = vm_context_document(ctx);
    if (const ElementIndex* index = usable_index(doc)) {
        std::span<const uint64_t> group;
        if (attribute_group(index, a, &group)) {
            NodeSet* out = nodeset_new();
            if (!out) return oom(ctx, nullptr);
            const auto order = element_index_order(index);
            for (uint64_t k : group) {
                if (!xpath_name_test_matches(ctx, order[k], t)) continue;
                if (!nodeset_append(out, order[k])) return oom(ctx, out);
            }
            return out;
        }
    }
    MorvaneNode* dn = document_node_for(ctx, doc);
    if (!dn) return nullptr;
    NodeSet* out = nodeset_new();
    if (!out) return oom(ctx, nullptr);
    if (!walk_descendants(ctx, dn, out, t.test(), false) || !apply_attribute_filter(out, a))
        return oom(ctx, out);
    return out;
}

namespace {

// Keeps the elements for which some attribute `name` satisfies `hit(value)`.
template <typename Hit>
bool keep_by_attribute(NodeSet* set, std::string_view name, Hit hit) noexcept {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < set->count; ++i) {
        auto* e = static_cast<MorvaneElement*>(set->items[i]);
        bool keep = false;
        uint32_t left = e->attribute_count;
        for (MorvaneAttribute* a = e->first_attribute; a && left && !keep; a = a->next, --left) {
            if (!is_item_pointer(a) || !a->name || a->name_length != name.size() ||
                std::memcmp(a->name, name.data(), name.size()) != 0)
                continue;
            keep = hit(attribute_read_value(a));
        }
        if (keep) set->items[kept++] = e;
    }
    set->count = kept;
    return true;
}

} // namespace

NodeSet* vm_document_elements_attr_var(XpathContext* ctx, const VmNameTest& t, const char* attr,
                                       const char* variable) noexcept {
    const XpathVariable* v =
        ctx->variables ? xpath_variable_set_find(ctx->variables, variable) : nullptr;
    if (!v || (v->value.type != ValueType::string && v->value.type != ValueType::number &&
               v->value.type != ValueType::boolean && v->value.type != ValueType::nodeset)) {
        // the tree evaluator reads the variable once per candidate element: none, no error
        NodeSet* candidates = search_elements(ctx, vm_context_document(ctx), t);
        if (!candidates || candidates->count == 0) return candidates;
        nodeset_free(candidates);
        if (!ctx->variables)
            xpath_fail(ctx, "Variable '%s' not found (no variable set provided)", variable);
        else if (!v)
            xpath_fail(ctx, "Undefined variable: %s", variable);
        else
            xpath_fail(ctx, "Unsupported variable type for: %s", variable);
        return nullptr;
    }
    const std::string_view name(attr);
    switch (v->value.type) {
    case ValueType::string: {
        VmAttributeTest a{attr, v->value.string ? v->value.string : ""};
        return vm_document_elements_attr(ctx, t, a);
    }
    case ValueType::boolean:
        if (v->value.boolean) return vm_document_elements_attr(ctx, t, VmAttributeTest{attr, nullptr});
        break;
    default: break;
    }
    NodeSet* out = search_elements(ctx, vm_context_document(ctx), t);
    if (!out) return nullptr;
    if (v->value.type == ValueType::boolean) {
        // [@a = false()] holds where the attribute is missing
        NodeSet* having = nodeset_clone(out);
        if (!having) return oom(ctx, out);
        (void)keep_by_attribute(having, name, [](const char*) { return true; });
        uint64_t kept = 0, h = 0;
        for (uint64_t i = 0; i < out->count; ++i) {
            if (h < having->count && having->items[h] == out->items[i]) {
                ++h;
                continue;
            }
            out->items[kept++] = out->items[i];
        }
        out->count = kept;
        nodeset_free(having);
        return out;
    }
    if (v->value.type == ValueType::number) {
        const double want = v->value.number;
        (void)keep_by_attribute(out, name,
                                [&](const char* s) { return xpath_parse_number(s) == want; });
        return out;
    }
    // a node-set: equal to the string-value of any of its members
    Vector<char*> texts;
    bool ok = true;
    const NodeSet* nodes = v->value.nodes;
    try {
        for (uint64_t i = 0; nodes && i < nodes->count && ok; ++i) {
            char* s = xpath_node_string_value(nodes->items[i]);
            if (!s) ok = false;
            else texts.push_back(s);
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (ok) {
        (void)keep_by_attribute(out, name, [&](const char* s) {
            for (const char* x : texts)
                if (std::strcmp(s, x) == 0) return true;
            return false;
        });
    }
    for (char* s : texts) heap_free(s);
    if (!ok) return oom(ctx, out);
    return out;
}

NodeSet* vm_push_all_elements(XpathContext* ctx) noexcept {
    MorvaneDocument* doc = vm_context_document(ctx);
    MorvaneNode* dn = document_node_for(ctx, doc);
    if (!dn) return nullptr;
    VmNameTest any;
    (void)any.init(nullptr);
    NodeSet* elements = search_elements(ctx, doc, any);
    if (!elements) return nullptr;
    NodeSet* out = nodeset_new(elements->count + 1);
    if (!out || !nodeset_append(out, dn)) return oom(ctx, elements, out);
    for (uint64_t i = 0; i < elements->count; ++i)
        if (!nodeset_append(out, elements->items[i])) return oom(ctx, elements, out);
    nodeset_free(elements);
    return out;
}

NodeSet* vm_push_all_nodes(XpathContext* ctx) noexcept {
    MorvaneNode* dn = document_node_for(ctx, vm_context_document(ctx));
    if (!dn) return nullptr;
    NodeSet* out = nodeset_new();
    if (!out || !nodeset_append(out, dn) || !walk_descendants(ctx, dn, out, nullptr, false))
        return oom(ctx, out);
    return out;
}

namespace {

// The kind test `kind` (with a PI target or NULL) as the node test of a walk.
XpathAstNode kind_test_node(const char* kind, const char* target) noexcept {
    XpathAstNode test{};
    test.kind = AstKind::kind_test;
    test.string = const_cast<char*>(kind);
    test.local = const_cast<char*>(target);
    return test;
}

} // namespace

bool vm_count_document_nodes_of_kind(XpathContext* ctx, const char* kind, const char* target,
                                     uint64_t* count) noexcept {
    MorvaneNode* dn = document_node_for(ctx, vm_context_document(ctx));
    if (!dn) return false;
    XpathAstNode test = kind_test_node(kind, target);
    const MorvaneDocument* doc = node_doc(dn);
    uint64_t n = 0;
    NodeMatcher(&test).with_test([&](auto passes) {
        for (const MorvaneNode* t = doc->first_top ? doc->first_top : doc->root; t; t = t->next)
            for (const MorvaneNode* x = t; x; x = tree_next_in_subtree(x, t))
                if (passes(ctx, x)) ++n;
        return true;
    });
    *count = n;
    return true;
}

NodeSet* vm_document_nodes_of_kind(XpathContext* ctx, const char* kind,
                                   const char* target) noexcept {
    MorvaneNode* dn = document_node_for(ctx, vm_context_document(ctx));
    if (!dn) return nullptr;
    XpathAstNode test = kind_test_node(kind, target);
    NodeSet* out = nodeset_new();
    if (!out || !walk_descendants(ctx, dn, out, &test, false)) return oom(ctx, out);
    return out;
}

} // namespace morvane::xpath
