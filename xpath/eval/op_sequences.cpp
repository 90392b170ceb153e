// Sequences: the comma, ranges, the simple map, string concatenation, intersect and except,
// and the item-making rules the other families share.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "xpath/eval/order.h"
#include "xpath/eval/ranges.h"
#include "xpath/eval/sequences.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

namespace {

Result* oom(XpathContext* ctx) noexcept {
    return xpath_fail(ctx, "Out of memory building a sequence");
}

Result* sequence_result(XpathContext* ctx, NodeSet* set) noexcept {
    if (!set) return oom(ctx);
    Result* r = xpath_result_nodeset(set);
    return r ? r : oom(ctx);
}

bool is_record(const void* it) noexcept {
    const NodeKind k = item_kind(it);
    return k == NodeKind::attribute || k == NodeKind::namespace_ || k == NodeKind::item;
}

bool set_owns(const NodeSet* s, const void* it) noexcept {
    switch (item_kind(it)) {
    case NodeKind::attribute:
        return s->owns_attributes != 0;
    case NodeKind::namespace_:
        return s->owns_namespaces != 0;
    case NodeKind::item:
        return s->owns_items != 0;
    default:
        return false;
    }
}

// An item for the typed text: marker, letter, payload.
ItemNode* typed_item(char letter, std::string_view payload) noexcept {
    // Builds marker, letter and payload in one buffer reserved up front; an allocation failure in
    // reserve or append is caught and turned into nullptr, which a noexcept function needs.
    String t;
    try {
        t.reserve(payload.size() + 2);
        t.push_back(kTypedMarker);
        t.push_back(letter);
        t.append(payload);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return xpath_item_new_typed(t.data(), t.size());
}

// Range items: "\x03N" and the integer.
ItemNode* integer_item(int64_t v) noexcept {
    // Two prefix bytes plus the at most 20 characters of any int64_t fit in 32; for -42 the item
    // text is the marker, 'N', '-', '4', '2', length 5.
    char buf[32] = {kTypedMarker, 'N'};
    const auto end = std::to_chars(buf + 2, buf + sizeof buf, v).ptr;
    return xpath_item_new_typed(buf, static_cast<uint64_t>(end - buf));
}

// Evaluates the operands left to right into one sequence; the child count is only the capacity
// hint.
Result* comma(XpathContext* ctx, const XpathAstNode* node) noexcept {
    NodeSet* out = sequence_new(node->count);
    if (!out) return oom(ctx);
    for (uint64_t i = 0; i < node->count; ++i) {
        Result* r = xpath_eval_node(ctx, node->children[i]);
        // A null result means the child already failed and set the error, so this returns null
        // without a message of its own.
        if (!r) {
            nodeset_free(out);
            return nullptr;
        }
        // Appending takes r's items out of r's set, so freeing r afterwards cannot free anything
        // out now holds.
        const bool ok = sequence_append_result(ctx, out, r);
        xpath_result_free(r);
        if (!ok) {
            nodeset_free(out);
            return oom(ctx);
        }
    }
    return sequence_result(ctx, out);
}

// A range on the left of `!`: each member in turn is the context item, made when its turn
// comes, so the range never becomes a list.
Result* simple_map_over_range(XpathContext* ctx, const XpathAstNode* node) noexcept {
    RangeView view;
    // range_view_eval reports its own failure, so there is nothing to add here.
    if (!range_view_eval(ctx, node->children[0], &view)) return nullptr;
    // The range length capped at kNodeSetInline is only a starting capacity, so a long range
    // reserves no room for all its members up front.
    NodeSet* out = sequence_new(view.count < kNodeSetInline ? view.count : kNodeSetInline);
    if (!out) return oom(ctx);
    // The caller's focus is saved here and restored after the loop on success and failure alike.
    void* saved_node = ctx->node;
    const uint64_t saved_pos = ctx->position, saved_size = ctx->size;
    bool ok = true;
    for (uint64_t i = 0; ok && i < view.count; ++i) {
        // The i-th member becomes an item only now; a null item is reported as out of memory and
        // ends the loop.
        ItemNode* item = integer_item_of(view.at(i));
        if (!item) {
            ok = false;
            oom(ctx);
            break;
        }
        // Focus for this turn: the member's item at position i + 1 of view.count, so the right
        // operand sees position() and last() as over a list.
        ctx->node = item;
        ctx->position = i + 1;
        ctx->size = view.count;
        Result* r = xpath_eval_node(ctx, node->children[1]);
        // what the result holds of the item is copied into out before the item goes
        ok = r && sequence_append_result(ctx, out, r);
        // A null r already carries the right operand's error; only a failed append is reported
        // here as out of memory.
        if (r && !ok) oom(ctx);
        xpath_result_free(r);
        // The item is freed at the end of its own turn, so at most one member of the range exists
        // as an item at a time.
        xpath_record_free(item);
    }
    ctx->node = saved_node;
    ctx->position = saved_pos;
    ctx->size = saved_size;
    if (!ok) {
        nodeset_free(out);
        return nullptr;
    }
    return sequence_result(ctx, out);
}

Result* simple_map(XpathContext* ctx, const XpathAstNode* node) noexcept {
    // A range on the left takes the path that never lists it; anything else is evaluated in full
    // first.
    if (is_range_expression(ctx, node->children[0])) return simple_map_over_range(ctx, node);
    Result* l = xpath_eval_node(ctx, node->children[0]);
    if (!l) return nullptr;
    NodeSet* input = nullptr;
    // A node-set result's own set is the input and stays owned by l.
    if (l->type == ResultType::nodeset) {
        input = l->nodes;
    } else {
        // an atomic value is the one context item
        input = sequence_new(1);
        if (!input || !sequence_append_result(ctx, input, l)) {
            nodeset_free(input);
            xpath_result_free(l);
            return oom(ctx);
        }
    }
    // A node-set result with no set maps over nothing and gives an empty sequence.
    NodeSet* out = input ? simple_map_eval(ctx, input, node->children[1]) : sequence_new();
    // Only the set made here for an atomic value is freed; l's own set goes with l.
    if (input != l->nodes) nodeset_free(input);
    xpath_result_free(l);
    // When there was input, simple_map_eval already set the error; only a failed empty sequence is
    // reported here.
    if (!out) return input ? nullptr : oom(ctx);
    return sequence_result(ctx, out);
}

Result* concat(XpathContext* ctx, const Result* l, const Result* r) noexcept {
    // Both operands become strings; if either conversion fails the result is out of memory. For
    // "ab" and "c", la is 2 and lb is 1, and the 4 bytes include the terminator copied from b.
    char* a = xpath_result_to_string(l);
    char* b = xpath_result_to_string(r);
    char* s = nullptr;
    if (a && b) {
        const std::size_t la = std::strlen(a), lb = std::strlen(b);
        s = static_cast<char*>(heap_alloc(la + lb + 1));
        if (s) {
            std::memcpy(s, a, la);
            std::memcpy(s + la, b, lb + 1);
        }
    }
    // The two temporary strings are released on every path, before the result is built.
    heap_free(a);
    heap_free(b);
    if (!s) return oom(ctx);
    // The joined string is handed to the result, which owns it from here on.
    Result* res = xpath_result_string_owned(s);
    return res ? res : oom(ctx);
}

// The identity of a node for intersect and except: attribute pseudo-nodes made for one
// attribute are one node.
const void* identity(const void* it) noexcept {
    // Two pseudo-nodes made for one attribute share a source, so they compare equal here although
    // they are different objects; every other item is its own identity.
    if (item_kind(it) == NodeKind::attribute) {
        const auto* a = static_cast<const AttributePseudoNode*>(it);
        if (a->source) return a->source;
    }
    return it;
}

Result* set_difference(XpathContext* ctx, Op op, Result* l, Result* r) noexcept {
    // Both operands must be node sets; an atomic operand fails with the operator's name in the
    // message.
    if (l->type != ResultType::nodeset || r->type != ResultType::nodeset)
        return xpath_fail(ctx, "The operands of %s must be sequences of nodes",
                          op == Op::intersect ? "intersect" : "except");
    NodeSet* out = sequence_new(l->nodes ? l->nodes->count : 0);
    if (!out) return oom(ctx);
    // Clears the sequence flag that sequence_new sets to 1.
    out->sequence = 0;
    try {
        // right holds the identities of the right operand's items, so each left item costs one
        // hash lookup.
        HashSet<const void*> right;
        if (r->nodes) {
            right.reserve(r->nodes->count);
            for (uint64_t i = 0; i < r->nodes->count; ++i)
                right.insert(identity(r->nodes->items[i]));
        }
        NodeSet* from = l->nodes;
        uint64_t kept = 0;
        for (uint64_t i = 0; from && i < from->count; ++i) {
            void* it = from->items[i];
            const bool found = right.count(identity(it)) != 0;
            // found equals (op is intersect) exactly when the item belongs in the result: found
            // items for intersect, unfound ones for except. The others are packed to the front of
            // the left set.
            if (found != (op == Op::intersect)) {
                from->items[kept++] = it; // stays with the left operand, freed with it
                continue;
            }
            // Records the left set owns move into out and leave the left set by not being packed;
            // records it doesn't own are copied, and document nodes are shared.
            const bool moved = is_record(it) && set_owns(from, it);
            void* value = is_record(it) && !moved ? xpath_record_copy(it) : it;
            if (!value || !nodeset_append(out, value)) {
                if (value != it) xpath_record_free(value);
                // `it` and the rest stay with the left operand
                std::memmove(from->items + kept, from->items + i,
                             (from->count - i) * sizeof(void*));
                from->count = kept + from->count - i;
                throw std::bad_alloc();
            }
        }
        // The left set now holds only what was not taken, so freeing l later frees nothing that
        // out holds.
        if (from) from->count = kept;
    } catch (const std::bad_alloc&) {
        // bad_alloc from the hash set or from the throw above ends here; out is freed with
        // whatever moved into it.
        nodeset_free(out);
        return oom(ctx);
    }
    // The result comes back in document order whatever order the left operand had; a failed sort
    // counts as out of memory.
    if (nodeset_sort_document_order(ctx, out, 0) != 0) {
        nodeset_free(out);
        return oom(ctx);
    }
    return sequence_result(ctx, out);
}

} // namespace

// Public entry to integer_item, used for range members.
ItemNode* integer_item_of(int64_t v) noexcept {
    return integer_item(v);
}

// A sequence owns every record put into it: all three ownership flags are on and the sequence flag
// is set.
NodeSet* sequence_new(uint64_t hint) noexcept {
    NodeSet* s = nodeset_new(hint);
    if (!s) return nullptr;
    s->owns_attributes = s->owns_namespaces = s->owns_items = 1;
    s->sequence = 1;
    return s;
}

ItemNode* number_item_of(const Result* r, bool xsd_numbers) noexcept {
    // number_letter picks the letter from the result's type name; cached_text, when present, is
    // the payload instead of formatting the number again.
    const char letter = number_letter(r->type_name);
    if (r->cached_text) return typed_item(letter, r->cached_text);
    // xsd_numbers picks the text form xpath_result_text makes; that temporary text is freed once
    // the item is made.
    char* text = xpath_result_text(r, xsd_numbers);
    if (!text) return nullptr;
    ItemNode* item = typed_item(letter, text);
    heap_free(text);
    return item;
}

ItemNode* sequence_item_of(const XpathContext* ctx, const Result* r) noexcept {
    // Booleans become 'B' items, numbers go through number_item_of, strings with a type letter
    // become typed items and others plain items; node sets and any other type give null.
    switch (r->type) {
    case ResultType::boolean:
        return typed_item('B', r->boolean ? "true" : "false");
    case ResultType::number: return number_item_of(r, xsd_number_text(ctx));
    case ResultType::string: {
        // A null string value is taken as the empty string.
        const char* s = r->string ? r->string : "";
        const char letter = r->type_name ? xs_type_letter(r->type_name) : 0;
        return letter ? typed_item(letter, s) : xpath_item_new(s, std::strlen(s));
    }
    default:
        return nullptr;
    }
}

bool sequence_append_result(const XpathContext* ctx, NodeSet* out, Result* r) noexcept {
    // An atomic result becomes one new item that out owns; a node-set result hands its items over
    // below.
    if (r->type != ResultType::nodeset) {
        ItemNode* item = sequence_item_of(ctx, r);
        return item && nodeset_append_owned(out, item);
    }
    NodeSet* from = r->nodes;
    // A node-set result with no set adds nothing and succeeds.
    if (!from) return true;
    for (uint64_t i = 0; i < from->count; ++i) {
        void* it = from->items[i];
        const bool record = is_record(it);
        const bool moved = record && set_owns(from, it);
        void* value = record && !moved ? xpath_record_copy(it) : it;
        // On failure a copy is freed; items before i already belong to out or are shared, so they
        // are cut from r's set by shifting the rest to the front. Failing at i = 2 of 5 leaves r
        // with 3 items.
        if (!value || !nodeset_append(out, value)) {
            if (value && value != it) xpath_record_free(value);
            // what moved already belongs to out; the rest stays with r
            std::memmove(from->items, from->items + i, (from->count - i) * sizeof(void*));
            from->count -= i;
            return false;
        }
    }
    from->count = 0; // every item is now out's or shared with the document
    return true;
}

NodeSet* simple_map_eval(XpathContext* ctx, const NodeSet* input,
                         const XpathAstNode* expr) noexcept {
    // One result per input item is the capacity guess; focus is saved and restored as in the range
    // path.
    NodeSet* out = sequence_new(input->count);
    if (!out) {
        xpath_fail(ctx, "Out of memory evaluating a simple map");
        return nullptr;
    }
    void* saved_node = ctx->node;
    const uint64_t saved_pos = ctx->position, saved_size = ctx->size;
    // n is read once; item i is the context item at position i + 1 of n.
    const uint64_t n = input->count;
    for (uint64_t i = 0; i < n; ++i) {
        ctx->node = input->items[i];
        ctx->position = i + 1;
        ctx->size = n;
        Result* r = xpath_eval_node(ctx, expr);
        const bool ok = r && sequence_append_result(ctx, out, r);
        xpath_result_free(r);
        if (!ok) {
            // A null r means the expression already failed; only a failed append is reported as
            // out of memory.
            if (r) xpath_fail(ctx, "Out of memory evaluating a simple map");
            nodeset_free(out);
            out = nullptr;
            break;
        }
    }
    ctx->node = saved_node;
    ctx->position = saved_pos;
    ctx->size = saved_size;
    return out;
}

Result* eval_sequence_op(XpathContext* ctx, const XpathAstNode* node) noexcept {
    // The comma is checked first because it takes any number of operands, while every other
    // operator here needs two.
    const Op op = ast_op(node);
    if (op == Op::sequence) return comma(ctx, node);
    if (node->count < 2)
        return xpath_fail(ctx, "Operator '%s' is missing an operand",
                          op_name(static_cast<uint32_t>(op)));
    if (op == Op::map) return simple_map(ctx, node);
    // A range on its own is made into a list of integer items by range_list.
    if (op == Op::range) {
        RangeView view;
        if (!range_view_eval(ctx, node, &view)) return nullptr;
        NodeSet* list = range_list(ctx, view);
        return list ? sequence_result(ctx, list) : nullptr;
    }
    // The left operand is evaluated first; if the right one fails, the left result is freed before
    // returning.
    Result* l = xpath_eval_node(ctx, node->children[0]);
    if (!l) return nullptr;
    Result* r = xpath_eval_node(ctx, node->children[1]);
    if (!r) {
        xpath_result_free(l);
        return nullptr;
    }
    Result* out = nullptr;
    switch (op) {
    case Op::concat:
        out = concat(ctx, l, r);
        break;
    default:
        // Any other operator is handled as intersect or except; set_difference repacks l's set,
        // and both results are freed just after.
        out = set_difference(ctx, op, l, r);
        break;
    }
    xpath_result_free(l);
    xpath_result_free(r);
    return out;
}

} // namespace morvane::xpath
