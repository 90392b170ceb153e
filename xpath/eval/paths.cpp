// Location paths and steps: a path's steps are applied in turn to a working node-set; each
// step runs its axis once per input node, filters that node's set by the predicates (so
// positions count in axis order) and merges. A path's result is in document order without
// duplicates, whatever its last axis.
#include <cmath>
#include <cstring>

#include "core/dom/document.h"
#include "xpath/eval/axes.h"
#include "xpath/eval/context.h"
#include "xpath/eval/order.h"
#include "xpath/eval/sequences.h"
#include "xpath/values/convert.h"

namespace morvane::xpath {

namespace {

bool is_reverse_axis(Axis a) noexcept {
    return a == Axis::ancestor || a == Axis::ancestor_or_self || a == Axis::preceding ||
           a == Axis::preceding_sibling;
}

void reverse_items(NodeSet* set) noexcept {
    for (uint64_t i = 0, j = set->count; set->count > 1 && i + 1 < j; ++i, --j) {
        void* t = set->items[i];
        set->items[i] = set->items[j - 1];
        set->items[j - 1] = t;
    }
}

NodeSet* fail_set(XpathContext* ctx, const char* message) noexcept {
    xpath_fail(ctx, "%s", message);
    return nullptr;
}

// A descendant step whose predicates cannot see positions: they filter the nodes as the walk
// collects them.
NodeSet* filtered_descendants(XpathContext* ctx, void* node, const XpathAstNode* test,
                              XpathAstNode* const* preds, uint64_t npreds) noexcept {
    NodeSet* set = nodeset_new();
    if (!set) return fail_set(ctx, "Out of memory evaluating a location step");
    const NodeKind kind = item_kind(node);
    if (kind != NodeKind::element && kind != NodeKind::document) return set;
    void* saved_node = ctx->node;
    const uint64_t saved_pos = ctx->position, saved_size = ctx->size;
    StepFilter filter{preds, npreds, false};
    const bool ok = axis_descendants(ctx, static_cast<const MorvaneNode*>(node), set, test, false,
                                     &filter);
    ctx->node = saved_node;
    ctx->position = saved_pos;
    ctx->size = saved_size;
    if (ok) return set;
    nodeset_free(set);
    return filter.failed ? nullptr : fail_set(ctx, "Out of memory evaluating a location step");
}

// The position a predicate that is a number literal selects ("x[3]"); 0 for any other
// predicate, and for numbers that are no position (those select nothing the usual way).
uint64_t literal_position(const XpathAstNode* p) noexcept {
    if (p->kind != AstKind::number) return 0;
    const double v = p->number;
    if (!(v >= 1 && v <= 9007199254740992.0) || v != std::floor(v)) return 0;
    return static_cast<uint64_t>(v);
}

// Keeps only the nth item of `set` (none when it is shorter), releasing the records it owned.
void keep_only_nth(NodeSet* set, uint64_t nth) noexcept {
    void* kept = nth <= set->count ? set->items[nth - 1] : nullptr;
    for (uint64_t i = 0; i < set->count; ++i) {
        void* item = set->items[i];
        if (item == kept) continue;
        const NodeKind kind = item_kind(item);
        if ((kind == NodeKind::attribute && set->owns_attributes) ||
            (kind == NodeKind::namespace_ && set->owns_namespaces) ||
            (kind == NodeKind::item && set->owns_items))
            xpath_record_free(item);
    }
    set->count = 0;
    if (kept) set->items[set->count++] = kept;
}

// Whether a predicate is last() ("x[last()]"), which the evaluator answers without the
// function table.
bool is_last_call(const XpathAstNode* p) noexcept {
    return p->kind == AstKind::function_call && p->count == 0 && p->string &&
           std::strcmp(p->string, "last") == 0;
}

// The last child of an element or document node that passes the test, as a one-node set (an
// empty one when none does): a backward walk that stops at the first match.
NodeSet* last_child_passing(XpathContext* ctx, void* node, const XpathAstNode* test) noexcept {
    NodeSet* set = nodeset_new();
    if (!set) return nullptr;
    MorvaneNode* c = nullptr;
    const NodeKind kind = item_kind(node);
    if (kind == NodeKind::element)
        c = element_last_child(static_cast<MorvaneElement*>(node));
    else if (kind == NodeKind::document) {
        const MorvaneDocument* doc = node_doc(static_cast<MorvaneNode*>(node));
        c = doc->last_top ? doc->last_top : doc->root;
    }
    const NodeMatcher match(test);
    for (; c; c = kind == NodeKind::element ? node_prev(c) : c->prev) {
        if (!match.passes(ctx, c)) continue;
        if (!nodeset_append(set, c)) {
            nodeset_free(set);
            return nullptr;
        }
        break;
    }
    return set;
}

// One node's share of a step: its axis set filtered by the predicates, in axis order.
// `position_free`: the predicates cannot see positions. A first predicate that names a
// position stops the axis walk at that node; a child step whose first predicate is last()
// walks the children backwards to the first that passes.
NodeSet* step_from(XpathContext* ctx, void* node, Axis axis, const XpathAstNode* test,
                   XpathAstNode* const* preds, uint64_t npreds, bool position_free) noexcept {
    if (position_free && npreds && axis == Axis::descendant)
        return filtered_descendants(ctx, node, test, preds, npreds);
    const uint64_t nth = npreds ? literal_position(preds[0]) : 0;
    const bool last = !nth && npreds && axis == Axis::child && is_last_call(preds[0]);
    NodeSet* set =
        last ? last_child_passing(ctx, node, test) : xpath_axis_eval(ctx, node, axis, test, nth);
    if (!set) return fail_set(ctx, "Out of memory evaluating a location step");
    if (nth) {
        keep_only_nth(set, nth);
        ++preds;
        --npreds;
    } else if (last) {
        ++preds;
        --npreds;
    }
    if (npreds == 0 || set->count == 0) return set;
    Result* r = nodeset_filter_predicates(ctx, set, preds, npreds);
    if (!r) return nullptr;
    set = r->nodes;
    r->nodes = nullptr;
    xpath_result_free(r);
    return set ? set : nodeset_new();
}

// The axes that can select their own context node.
bool selects_self(Axis a) noexcept {
    return a == Axis::self || a == Axis::ancestor_or_self || a == Axis::descendant_or_self;
}

// Stands in for a record whose ownership passed on, so that releasing the input leaves it.
const MorvaneNode kHandedOver{};

// When a step selected its context node and the input owned that record (an attribute,
// namespace node or item), the step's set takes the record over.
void hand_over_self(NodeSet* input, uint64_t i, NodeSet* set) noexcept {
    void* item = input->items[i];
    uint32_t* owner_flag = nullptr;
    uint32_t* taker_flag = nullptr;
    switch (item_kind(item)) {
    case NodeKind::attribute:
        owner_flag = &input->owns_attributes;
        taker_flag = &set->owns_attributes;
        break;
    case NodeKind::namespace_:
        owner_flag = &input->owns_namespaces;
        taker_flag = &set->owns_namespaces;
        break;
    case NodeKind::item:
        owner_flag = &input->owns_items;
        taker_flag = &set->owns_items;
        break;
    default: return;
    }
    if (!*owner_flag) return;
    for (uint64_t k = 0; k < set->count; ++k) {
        if (set->items[k] == item) {
            *taker_flag = 1;
            input->items[i] = const_cast<MorvaneNode*>(&kHandedOver);
            return;
        }
    }
}

// The record at input index i, just appended to `out`, passes to `out` when the input owned it.
void take_record(NodeSet* input, uint64_t i, NodeSet* out) noexcept {
    void* item = input->items[i];
    uint32_t* owned = nullptr;
    uint32_t* taker = nullptr;
    switch (item_kind(item)) {
    case NodeKind::attribute: owned = &input->owns_attributes; taker = &out->owns_attributes; break;
    case NodeKind::namespace_: owned = &input->owns_namespaces; taker = &out->owns_namespaces; break;
    case NodeKind::item: owned = &input->owns_items; taker = &out->owns_items; break;
    default: return;
    }
    if (!*owned) return;
    *taker = 1;
    input->items[i] = const_cast<MorvaneNode*>(&kHandedOver);
}

// Moves every item of `from` to the end of `to`, with the ownership of its records; `from` is
// released either way.
bool move_items(NodeSet* to, NodeSet* from) noexcept {
    if (from->owns_attributes) to->owns_attributes = 1;
    if (from->owns_namespaces) to->owns_namespaces = 1;
    if (from->owns_items) to->owns_items = 1;
    for (uint64_t i = 0; i < from->count; ++i) {
        if (!nodeset_append(to, from->items[i])) {
            // the records not moved stay with `from` and are released with it
            std::memmove(from->items, from->items + i, (from->count - i) * sizeof(void*));
            from->count -= i;
            nodeset_free(from);
            return false;
        }
    }
    from->count = 0;
    nodeset_free(from);
    return true;
}

// A set of node addresses with open addressing: no allocation per insert.
class AddressSet {
public:
    ~AddressSet() { heap_free(slots_); }
    // 1 when added, 0 when already present, -1 without memory.
    int insert(const void* p) noexcept {
        if ((count_ + 1) * 2 > capacity_ && !grow()) return -1;
        const int r = place(slots_, capacity_ - 1, p);
        count_ += static_cast<uint64_t>(r);
        return r;
    }

private:
    static uint64_t home(const void* p, uint64_t mask) noexcept {
        const auto x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
        return ((x >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask;
    }
    static int place(const void** slots, uint64_t mask, const void* p) noexcept {
        for (uint64_t i = home(p, mask);; i = (i + 1) & mask) {
            if (slots[i] == p) return 0;
            if (!slots[i]) {
                slots[i] = p;
                return 1;
            }
        }
    }
    bool grow() noexcept {
        const uint64_t cap = capacity_ ? capacity_ * 2 : 256;
        auto* fresh = static_cast<const void**>(heap_alloc(cap * sizeof(void*)));
        if (!fresh) return false;
        std::memset(static_cast<void*>(fresh), 0, cap * sizeof(void*));
        for (uint64_t i = 0; i < capacity_; ++i)
            if (slots_[i]) place(fresh, cap - 1, slots_[i]);
        heap_free(slots_);
        slots_ = fresh;
        capacity_ = cap;
        return true;
    }
    const void** slots_ = nullptr;
    uint64_t capacity_ = 0;
    uint64_t count_ = 0;
};

// False when an element surely fails a name test: its local name has another length. Saves
// reading the names of most ancestors.
bool name_length_differs(const void* node, std::size_t len) noexcept {
    return len && item_kind(node) == NodeKind::element &&
           static_cast<const MorvaneElement*>(node)->name_length != len;
}

// The ancestors of many nodes without predicates: a walk upwards stops at the first node an
// earlier walk passed, since everything above it was seen then, so each ancestor is visited
// once however many nodes share it.
NodeSet* merged_ancestors(XpathContext* ctx, NodeSet* input, Axis axis,
                          const XpathAstNode* test) noexcept {
    NodeSet* out = nodeset_new();
    if (out) {
        const int answered =
            axis_ancestors_of_elements(ctx, input, axis == Axis::ancestor_or_self, test, out);
        if (answered != 0) {
            nodeset_free(input);
            if (answered > 0) return out;
            nodeset_free(out);
            return fail_set(ctx, "Out of memory evaluating a location step");
        }
    }
    bool ok = out != nullptr;
    const std::size_t len = test && test->kind == AstKind::name_test && test->string
                                ? std::strlen(test->local ? test->local : test->string)
                                : 0;
    AddressSet seen;
    for (uint64_t i = 0; i < input->count && ok; ++i) {
        void* node = input->items[i];
        if (axis == Axis::ancestor_or_self && xpath_node_test(ctx, node, test)) {
            ok = nodeset_append(out, node);
            if (ok) take_record(input, i, out);
        }
        for (void* p = xpath_parent_of(node); p && ok; p = xpath_parent_of(p)) {
            const int added = seen.insert(p);
            if (added <= 0) {
                ok = added == 0;
                break;
            }
            if (!name_length_differs(p, len) && xpath_node_test(ctx, p, test))
                ok = nodeset_append(out, p);
        }
    }
    nodeset_free(input);
    if (!ok || nodeset_sort_document_order(ctx, out, 0) != 0) {
        nodeset_free(out);
        return fail_set(ctx, "Out of memory evaluating a location step");
    }
    return out;
}

// False when a child step from `node` surely selects nothing (a leaf, or an element without
// a child of the tested name), so that "//name[...]" does not make a set per tree node.
bool may_have_child(const void* node, const XpathAstNode* test, std::size_t len) noexcept {
    const NodeKind kind = item_kind(node);
    if (kind == NodeKind::document) return true;
    if (kind != NodeKind::element) return false;
    const MorvaneNode* c = static_cast<const MorvaneElement*>(node)->first_child;
    if (!test || test->kind != AstKind::name_test || !test->string) return c != nullptr;
    const char* local = test->local ? test->local : test->string;
    for (; c; c = c->next) {
        if (c->kind != NodeKind::element) continue;
        const auto* e = static_cast<const MorvaneElement*>(c);
        if (e->name_length == len && e->name && std::memcmp(e->name, local, len) == 0) return true;
    }
    return false;
}

MorvaneNode* top_first_node(const MorvaneDocument* doc) noexcept {
    return doc->first_top ? doc->first_top : doc->root;
}

// A child or following-sibling step over many inputs whose only predicate is a position
// (`nth`, or none when 0): each input's nodes go straight to the output, which is then sorted.
NodeSet* forward_step(XpathContext* ctx, NodeSet* input, Axis axis, const XpathAstNode* test,
                      uint64_t nth) noexcept {
    NodeSet* out = nodeset_new();
    bool ok = out != nullptr;
    const NodeMatcher match(test);
    // children of inputs in document order none of which contains another come in order
    const bool sorted = axis == Axis::child && nodeset_nested_free_in_order(input);
    for (uint64_t i = 0; i < input->count && ok; ++i) {
        void* node = input->items[i];
        const NodeKind kind = item_kind(node);
        MorvaneNode* c = nullptr;
        if (axis == Axis::child) {
            if (kind == NodeKind::element) c = static_cast<MorvaneElement*>(node)->first_child;
            else if (kind == NodeKind::document)
                c = top_first_node(node_doc(static_cast<MorvaneNode*>(node)));
        } else if (kind != NodeKind::attribute && kind != NodeKind::namespace_ &&
                   kind != NodeKind::item && kind != NodeKind::document &&
                   kind != NodeKind::doctype) {
            auto* n = static_cast<MorvaneNode*>(node);
            // a detached node has no siblings
            if (n->parent || xpath_parent_of(n)) c = n->next;
        }
        uint64_t seen = 0;
        for (; c && ok; c = c->next) {
            if (!match.passes(ctx, c)) continue;
            if (nth && ++seen < nth) continue;
            ok = nodeset_append(out, c);
            if (nth) break;
        }
    }
    nodeset_free(input);
    if (!ok || (!sorted && nodeset_sort_document_order(ctx, out, 0) != 0)) {
        nodeset_free(out);
        return fail_set(ctx, "Out of memory evaluating a location step");
    }
    return out;
}

// Applies one step to every node of `input` (which is released); the output is in document
// order when several nodes fed it, in axis order otherwise (reversed for reverse axes).
NodeSet* apply_step(XpathContext* ctx, NodeSet* input, Axis axis, const XpathAstNode* test,
                    XpathAstNode* const* preds, uint64_t npreds,
                    bool position_free = false) noexcept {
    if (input->count == 1) {
        NodeSet* set = step_from(ctx, input->items[0], axis, test, preds, npreds, position_free);
        if (set && selects_self(axis)) hand_over_self(input, 0, set);
        nodeset_free(input);
        if (set && is_reverse_axis(axis)) reverse_items(set);
        return set;
    }
    if (npreds == 0 && (axis == Axis::ancestor || axis == Axis::ancestor_or_self))
        return merged_ancestors(ctx, input, axis, test);
    if ((axis == Axis::child || axis == Axis::following_sibling) &&
        (npreds == 0 || (npreds == 1 && literal_position(preds[0]))))
        return forward_step(ctx, input, axis, test, npreds ? literal_position(preds[0]) : 0);
    NodeSet* out = nodeset_new();
    if (!out) {
        nodeset_free(input);
        return fail_set(ctx, "Out of memory evaluating a location step");
    }
    const std::size_t name_len = test && test->kind == AstKind::name_test && test->string
                                     ? std::strlen(test->local ? test->local : test->string)
                                     : 0;
    for (uint64_t i = 0; i < input->count; ++i) {
        if (axis == Axis::child && !may_have_child(input->items[i], test, name_len)) continue;
        NodeSet* set = step_from(ctx, input->items[i], axis, test, preds, npreds, position_free);
        if (set && selects_self(axis)) hand_over_self(input, i, set);
        if (!set || !move_items(out, set)) {
            if (set) xpath_fail(ctx, "Out of memory evaluating a location step");
            nodeset_free(out);
            nodeset_free(input);
            return nullptr;
        }
    }
    nodeset_free(input);
    if (nodeset_sort_document_order(ctx, out, 0) != 0) {
        nodeset_free(out);
        return fail_set(ctx, "Out of memory sorting a node-set");
    }
    return out;
}

bool is_descendant_shorthand(const XpathAstNode* s) noexcept {
    return s->kind == AstKind::step && s->axis == Axis::descendant_or_self && s->count == 1 &&
           s->children[0]->kind == AstKind::kind_test && s->children[0]->string &&
           std::strcmp(s->children[0]->string, "node") == 0;
}

// Core functions that read neither the context position nor the size.
bool is_position_free_function(std::string_view name) noexcept {
    static constexpr std::string_view kNames[] = {
        "not",           "boolean",          "true",        "false",     "contains",
        "starts-with",   "ends-with",        "string",      "string-length", "normalize-space",
        "number",        "count",            "sum",         "name",      "local-name",
        "namespace-uri", "concat",           "substring",   "substring-before",
        "substring-after", "translate",      "lang",        "floor",     "ceiling",
        "round",
    };
    for (std::string_view n : kNames)
        if (name == n) return true;
    return false;
}

// True when filtering by these predicates gives the same nodes whatever positions the nodes
// hold: each predicate surely yields a boolean or a node-set (never a number), and nothing in it
// reads the position or size. A descendant step can then stand for "//name[...]".
bool predicates_ignore_position(XpathAstNode* const* preds, uint64_t n) {
    Vector<const XpathAstNode*> pending;
    for (uint64_t i = 0; i < n; ++i) {
        const XpathAstNode* p = preds[i];
        bool boolean_or_nodes = false;
        switch (p->kind) {
        case AstKind::step:
        case AstKind::relative_path:
        case AstKind::absolute_path: boolean_or_nodes = true; break;
        case AstKind::op: {
            const auto code = static_cast<uint32_t>(p->number);
            boolean_or_nodes = code <= 7 || ast_op(p) == Op::is || ast_op(p) == Op::precedes ||
                               ast_op(p) == Op::follows;
            break;
        }
        case AstKind::function_call: {
            const std::string_view f(p->string ? p->string : "");
            boolean_or_nodes = f == "not" || f == "boolean" || f == "true" || f == "false" ||
                               f == "contains" || f == "starts-with" || f == "ends-with" ||
                               f == "lang";
            break;
        }
        default: break;
        }
        if (!boolean_or_nodes) return false;
        pending.push_back(p);
    }
    while (!pending.empty()) {
        const XpathAstNode* node = pending.back();
        pending.pop_back();
        if (node->kind == AstKind::function_call &&
            !is_position_free_function(node->string ? node->string : ""))
            return false;
        // function items may carry a focus of their own into the call
        if (is_op(node, Op::inline_function) || is_op(node, Op::function_ref) ||
            is_op(node, Op::dynamic_call))
            return false;
        for (uint64_t i = 0; i < node->count; ++i) pending.push_back(node->children[i]);
    }
    return true;
}

// A path's steps, held in place for the usual short path (no allocation per evaluation).
class StepList {
public:
    // May throw std::bad_alloc past the steps held in place.
    void push_back(const XpathAstNode* step) {
        if (count_ < kInPlace) {
            in_place_[count_++] = step;
            return;
        }
        if (spilled_.empty()) spilled_.assign(in_place_, in_place_ + kInPlace);
        spilled_.push_back(step);
        ++count_;
    }
    const XpathAstNode* const* data() const noexcept {
        return count_ <= kInPlace ? in_place_ : spilled_.data();
    }
    uint64_t size() const noexcept { return count_; }

private:
    static constexpr uint64_t kInPlace = 8;
    const XpathAstNode* in_place_[kInPlace];
    Vector<const XpathAstNode*> spilled_;
    uint64_t count_ = 0;
};

// The steps of a path in order, relative paths opened (their height is bounded by the parser).
bool collect_steps(const XpathAstNode* node, uint64_t from, StepList& out) {
    for (uint64_t i = from; i < node->count; ++i) {
        const XpathAstNode* c = node->children[i];
        if (c->kind == AstKind::relative_path) {
            if (!collect_steps(c, 0, out)) return false;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

NodeSet* apply_steps(XpathContext* ctx, NodeSet* set, const XpathAstNode* const* steps,
                     uint64_t n, bool first_only = false) noexcept;

NodeSet* apply_map(XpathContext* ctx, NodeSet* set, const XpathAstNode* op) noexcept {
    const XpathAstNode* left = op->children[0];
    if (left->kind == AstKind::relative_path || left->kind == AstKind::step) {
        StepList steps;
        try {
            if (left->kind == AstKind::step) steps.push_back(left);
            else collect_steps(left, 0, steps);
        } catch (const std::bad_alloc&) {
            nodeset_free(set);
            return fail_set(ctx, "Out of memory evaluating a location path");
        }
        set = apply_steps(ctx, set, steps.data(), steps.size());
        if (!set) return nullptr;
    }
    NodeSet* mapped = path_map_to_strings(ctx, set, op->children[1]);
    nodeset_free(set);
    return mapped;
}

// The first node one step without predicates selects from any node of `input` (released), as a
// set of at most one node: what the effective boolean value of a path needs of its last step.
NodeSet* first_of_step(XpathContext* ctx, NodeSet* input, Axis axis,
                       const XpathAstNode* test) noexcept {
    for (uint64_t i = 0; i < input->count; ++i) {
        NodeSet* set = xpath_axis_eval(ctx, input->items[i], axis, test, 1);
        if (!set) {
            nodeset_free(input);
            return fail_set(ctx, "Out of memory evaluating a location step");
        }
        if (set->count) {
            if (selects_self(axis)) hand_over_self(input, i, set);
            nodeset_free(input);
            return set;
        }
        nodeset_free(set);
    }
    NodeSet* none = nodeset_new();
    nodeset_free(input);
    return none ? none : fail_set(ctx, "Out of memory evaluating a location step");
}

// With `first_only`, a last step without predicates gives at most one node (none when the
// path selects nothing).
NodeSet* apply_steps(XpathContext* ctx, NodeSet* set, const XpathAstNode* const* steps,
                     uint64_t n, bool first_only) noexcept {
    for (uint64_t i = 0; i < n && set; ++i) {
        const XpathAstNode* s = steps[i];
        if (s->kind == AstKind::op && ast_op(s) == Op::map && s->count >= 2) {
            set = apply_map(ctx, set, s);
            continue;
        }
        if (s->kind != AstKind::step) continue;
        // "//name" is one descendant step (no merge, no sort) when its predicates do not
        // depend on positions
        if (is_descendant_shorthand(s) && i + 1 < n && steps[i + 1]->kind == AstKind::step &&
            steps[i + 1]->axis == Axis::child && steps[i + 1]->count >= 1) {
            const XpathAstNode* next = steps[i + 1];
            bool merge = next->count == 1;
            if (!merge) {
                try {
                    merge = predicates_ignore_position(next->children + 1, next->count - 1);
                } catch (const std::bad_alloc&) {
                    merge = false; // the plain road needs no scratch memory here
                }
            }
            if (merge) {
                ++i;
                if (first_only && i + 1 == n && next->count == 1)
                    set = first_of_step(ctx, set, Axis::descendant, next->children[0]);
                else
                    set = apply_step(ctx, set, Axis::descendant, next->children[0],
                                     next->children + 1, next->count - 1, true);
                continue;
            }
        }
        const XpathAstNode* test = s->count ? s->children[0] : nullptr;
        const uint64_t npreds = s->count ? s->count - 1 : 0;
        if (first_only && i + 1 == n && npreds == 0)
            set = first_of_step(ctx, set, s->axis, test);
        else
            set = apply_step(ctx, set, s->axis, test, s->children + 1, npreds);
    }
    return set;
}

} // namespace

NodeSet* path_map_to_strings(XpathContext* ctx, NodeSet* set, const XpathAstNode* expr) noexcept {
    // a function step keeps what it returns: nodes stay nodes, atomic values typed items
    return simple_map_eval(ctx, set, expr);
}

NodeSet* xpath_eval_step(XpathContext* ctx, const XpathAstNode* step, NodeSet* input) noexcept {
    if (!ctx || !step || !input || step->kind != AstKind::step) {
        nodeset_free(input);
        return fail_set(ctx, "Not a location step");
    }
    const XpathAstNode* test = step->count ? step->children[0] : nullptr;
    const uint64_t npreds = step->count ? step->count - 1 : 0;
    return apply_step(ctx, input, step->axis, test, step->children + 1, npreds);
}

int xpath_path_exists(XpathContext* ctx, const XpathAstNode* node) noexcept {
    if (!ctx || !node || (node->kind != AstKind::step && node->kind != AstKind::relative_path)) {
        xpath_fail(ctx, "Not a relative location path");
        return -1;
    }
    NodeSet* set = nodeset_new();
    if (!set) {
        xpath_fail(ctx, "Out of memory evaluating a location path");
        return -1;
    }
    StepList steps;
    try {
        if (node->kind == AstKind::step) steps.push_back(node);
        else collect_steps(node, 0, steps);
        if (!nodeset_append(set, ctx->node)) throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        nodeset_free(set);
        xpath_fail(ctx, "Out of memory evaluating a location path");
        return -1;
    }
    set = apply_steps(ctx, set, steps.data(), steps.size(), true);
    if (!set) return -1;
    if (set->count == 0 || set->count > 1 || item_kind(set->items[0]) != NodeKind::item) {
        const int holds = set->count ? 1 : 0;
        nodeset_free(set);
        return holds;
    }
    // a path ending in a function step may give an atomic item, read by its own value
    Result* r = xpath_result_nodeset(set);
    if (!r) {
        xpath_fail(ctx, "Out of memory evaluating a location path");
        return -1;
    }
    const int holds = xpath_result_to_boolean(r);
    xpath_result_free(r);
    return holds;
}

Result* xpath_eval_path(XpathContext* ctx, const XpathAstNode* node) noexcept {
    if (!ctx || !node) return nullptr;
    NodeSet* set = nodeset_new();
    if (!set) return xpath_fail(ctx, "Out of memory evaluating a location path");
    StepList steps;
    try {
        switch (node->kind) {
        case AstKind::step:
            steps.push_back(node);
            if (!nodeset_append(set, ctx->node)) throw std::bad_alloc();
            break;
        case AstKind::relative_path:
            collect_steps(node, 0, steps);
            if (!nodeset_append(set, ctx->node)) throw std::bad_alloc();
            break;
        case AstKind::absolute_path: {
            MorvaneDocument* doc = xpath_item_document(ctx, ctx->node);
            MorvaneNode* dn = xpath_document_node(doc);
            if (!dn || !nodeset_append(set, dn)) throw std::bad_alloc();
            collect_steps(node, 0, steps);
            break;
        }
        case AstKind::filter_path: {
            if (node->count == 0) break;
            const XpathAstNode* head = node->children[0];
            if (head->kind == AstKind::relative_path || head->kind == AstKind::step) {
                if (!nodeset_append(set, ctx->node)) throw std::bad_alloc();
                collect_steps(node, 0, steps);
                break;
            }
            Result* r = xpath_eval_node(ctx, head);
            if (!r) {
                nodeset_free(set);
                return nullptr;
            }
            if (r->type != ResultType::nodeset) {
                // steps after an atomic value select nothing
                xpath_result_free(r);
                return xpath_result_nodeset(set);
            }
            if (r->nodes) {
                nodeset_free(set);
                set = r->nodes;
                r->nodes = nullptr;
            }
            xpath_result_free(r);
            collect_steps(node, 1, steps);
            break;
        }
        default:
            nodeset_free(set);
            return xpath_fail(ctx, "Not a location path");
        }
    } catch (const std::bad_alloc&) {
        nodeset_free(set);
        return xpath_fail(ctx, "Out of memory evaluating a location path");
    }
    set = apply_steps(ctx, set, steps.data(), steps.size());
    if (!set) return nullptr;
    // every step leaves document order: merged sets are sorted, a single node's reverse axis
    // is turned round
    Result* r = xpath_result_nodeset(set);
    return r ? r : xpath_fail(ctx, "Out of memory evaluating a location path");
}

} // namespace morvane::xpath
