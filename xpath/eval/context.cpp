// The evaluation context and the tree evaluator's dispatch.
#include "xpath/eval/context.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/dom/document.h"
#include "core/runtime/platform.h"
#include "xpath/eval/function_items.h"
#include "xpath/eval/invariants.h"
#include "xpath/eval/ranges.h"
#include "xpath/eval/sequences.h"
#include "xpath/functions/function_table.h"
#include "xpath/syntax/function_bodies.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

namespace {
// Counts how deeply xpath_eval_node calls are nested on this thread: DepthGuard raises it and
// lowers it again, and each call checks it against kMaxEvaluationDepth before doing any work.
// Because it is thread_local, evaluations running on different threads each keep their own count.
thread_local int t_depth = 0;
} // namespace

// Makes the document node on first request, in the document's own arena, and stores it in
// doc->document_node, so every later call returns the same pointer. It returns null when doc or
// its arena is missing. When the arena allocation fails, nothing is stored, so the next call tries
// again.
MorvaneNode* xpath_document_node(MorvaneDocument* doc) noexcept {
    if (!doc || !doc->arena) return nullptr;
    if (!doc->document_node) {
        auto* n = doc->arena->make<DocumentNode>();
        if (!n) return nullptr;
        n->kind = NodeKind::document;
        n->parent.set_document(doc);
        doc->document_node = n;
    }
    return doc->document_node;
}

// Formats the message into ctx->message; vsnprintf truncates it to the buffer and always ends it
// with a terminator. It returns null in every case, so callers can fail with `return
// xpath_fail(...)`. It leaves ctx->error_code unchanged, so callers that need a code write it
// themselves first.
Result* xpath_fail(XpathContext* ctx, const char* format, ...) noexcept {
    if (!ctx) return nullptr;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(ctx->message, sizeof ctx->message, format, ap);
    va_end(ap);
    return nullptr;
}

namespace {

// A made document leaves its owner, which never listed it, and goes.
void release_made(MorvaneDocument* doc) noexcept {
    doc->owner = nullptr;
    document_free(doc);
}

// What a result holds of the evaluation that made it.
struct Holdings {
    // These are the made documents that the result reaches. attach_holdings sorts them again after
    // each merge.
    Vector<MorvaneDocument*> documents;
    Vector<const XpathAstNode*> bodies; // each held once through function_body_acquire
};

// This is the release callback stored in Result::holdings_release. It lets go of each held body,
// frees each made document, and then frees the Holdings record itself.
void holdings_release(void* p) noexcept {
    auto* h = static_cast<Holdings*>(p);
    for (const XpathAstNode* body : h->bodies) function_body_release(body);
    for (MorvaneDocument* d : h->documents) release_made(d);
    heap_delete(h);
}

// The walk over a result for xpath_context_hand_over: marks the made documents it reaches (by
// their index in the sorted list) and holds the bodies of its inline function items.
class HoldingsScan {
public:
    // Holds references to vectors the caller owns. `sorted` must be in ascending pointer order for
    // the lower_bound in reach(), and `reached` must have the same length as `sorted`.
    HoldingsScan(Vector<MorvaneDocument*>& sorted, Vector<bool>& reached, Holdings& out)
        : sorted_(sorted), reached_(reached), out_(out) {}

    // May throw bad_alloc.
    void item(const XpathContext* ctx, const void* it) {
        // Values that are not item pointers are skipped. Nodes and pseudo-nodes reach their
        // document directly. Typed items reach the document of their related node, if they have
        // one, and then have their text scanned.
        if (!is_item_pointer(it)) return;
        if (item_kind(it) != NodeKind::item) {
            reach(xpath_item_document(ctx, it));
            return;
        }
        const auto* item = static_cast<const ItemNode*>(it);
        if (item->related) reach(xpath_item_document(ctx, item->related));
        text(item_typed_text(item));
    }

private:
    // The made document that holds `d`: d itself, or the document owning it (an element's
    // record inside a construction document's arena).
    void reach(const MorvaneDocument* d) {
        // Checks d and then d->owner, never any further. A document in neither place is not one of
        // the context's made documents, so nothing is marked.
        for (int depth = 0; d && depth < 2; ++depth, d = d->owner) {
            // This binary search only works because xpath_context_hand_over sorts its copy of
            // made_documents before the scan starts.
            const auto at = std::lower_bound(sorted_.begin(), sorted_.end(), d);
            if (at != sorted_.end() && *at == d) {
                reached_[static_cast<std::size_t>(at - sorted_.begin())] = true;
                return;
            }
        }
    }

    // A typed item text: node references, function items, and maps and arrays holding them
    // (walked without recursion).
    void text(std::string_view first) {
        // Uses an explicit work stack, so deeply nested maps cannot exhaust the call stack. The
        // order of the pops does not matter, because each visit only sets marks or holds bodies.
        Vector<std::string_view> work;
        work.push_back(first);
        while (!work.empty()) {
            const std::string_view t = work.back();
            work.pop_back();
            // Only map values are pushed, not keys, so node references and function items found in
            // keys are not followed.
            if (is_map_text(t)) {
                MapEntryReader entries(t);
                std::string_view key, value;
                while (entries.next(&key, &value) == 1) work.push_back(value);
            } else if (typed_letter(t) == 'P') {
                // When the reference fails to decode, the node is null and nothing is reached.
                if (const MorvaneNode* n = node_reference_decode(t)) reach(node_doc(n));
            } else if (const uint64_t id = function_item_body_id(t)) {
                hold(id);
            }
        }
    }

    void hold(uint64_t id) {
        // The linear search over held_ makes sure each body id is acquired at most once per scan,
        // however many items share it.
        if (std::find(held_.begin(), held_.end(), id) != held_.end()) return;
        held_.push_back(id);
        // The capacity is reserved before the acquire, so the push_back that follows cannot
        // reallocate or throw. If the reserve itself throws bad_alloc, no hold has been taken yet.
        out_.bodies.reserve(out_.bodies.size() + 1); // no hold is taken that cannot be kept
        // a body already gone stays gone: the item reads as it did
        if (const XpathAstNode* body = function_body_acquire(id, nullptr))
            out_.bodies.push_back(body);
    }

    Vector<uint64_t> held_; // ids seen, each held once

    Vector<MorvaneDocument*>& sorted_;
    Vector<bool>& reached_;
    Holdings& out_;
};

// Gives `h` to `r`, merged into what r holds already; false when memory runs out (both
// unchanged).
bool attach_holdings(Result* r, Holdings* h) noexcept {
    // For the first holdings of a result, r takes ownership of h as it is and gets the callback
    // that will release it.
    if (!r->holdings) {
        r->holdings = h;
        r->holdings_release = holdings_release;
        return true;
    }
    auto* into = static_cast<Holdings*>(r->holdings);
    // Both reserves happen before any insert, so the inserts below cannot throw. On failure
    // nothing has moved, and h still belongs to the caller.
    try {
        into->documents.reserve(into->documents.size() + h->documents.size());
        into->bodies.reserve(into->bodies.size() + h->bodies.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    into->documents.insert(into->documents.end(), h->documents.begin(), h->documents.end());
    into->bodies.insert(into->bodies.end(), h->bodies.begin(), h->bodies.end());
    std::sort(into->documents.begin(), into->documents.end());
    // Only the record is deleted, not released: its documents and bodies now belong to `into`.
    heap_delete(h);
    return true;
}

} // namespace

// Takes ownership of doc on every path. On success doc is appended to made_documents and tied to
// the context's document. On any failure it is freed at once and -1 is returned; this includes a
// context that was never initialised or has already been released (ctx->document null).
int xpath_context_keep_made(XpathContext* ctx, MorvaneDocument* doc) noexcept {
    if (!doc) return -1;
    if (!ctx || !ctx->document) {
        morvane_document_free(doc);
        return -1;
    }
    try {
        ctx->made_documents.push_back(doc);
    } catch (const std::bad_alloc&) {
        morvane_document_free(doc);
        return -1;
    }
    // The owner is set only after the append has succeeded. release_made clears it again before
    // the document is freed.
    doc->owner = ctx->document;
    return 0;
}

// Moves the made documents that a node-set result reaches out of the context and into the result,
// and holds the bodies of its inline function items, so the result stays usable after
// xpath_context_release. Results of other types, and empty ones, are returned unchanged. When
// memory runs out, r is freed, null is returned with the message set, and the context's list is
// left as it was.
Result* xpath_context_hand_over(XpathContext* ctx, Result* r) noexcept {
    if (!r || !ctx || !ctx->document || r->type != ResultType::nodeset || !r->nodes) return r;
    Holdings* h = heap_new<Holdings>();
    if (!h) {
        xpath_result_free(r);
        return xpath_fail(ctx, "Out of memory keeping what the result refers to");
    }
    Vector<MorvaneDocument*> staying; // the made documents the result does not reach
    try {
        // Works on a copy, so ctx->made_documents stays intact until the handover has surely
        // succeeded.
        Vector<MorvaneDocument*> sorted(ctx->made_documents);
        std::sort(sorted.begin(), sorted.end());
        Vector<bool> reached(sorted.size(), false);
        HoldingsScan scan(sorted, reached, *h);
        for (uint64_t i = 0; i < r->nodes->count; ++i) scan.item(ctx, r->nodes->items[i]);
        for (std::size_t i = 0; i < sorted.size(); ++i)
            (reached[i] ? h->documents : staying).push_back(sorted[i]);
    } catch (const std::bad_alloc&) {
        // The documents in h are still listed in the context as well, so they are dropped from h
        // before holdings_release. Otherwise they would be freed twice. Any bodies already
        // acquired are still released.
        h->documents.clear(); // still the context's
        holdings_release(h);
        xpath_result_free(r);
        return xpath_fail(ctx, "Out of memory keeping what the result refers to");
    }
    // The result reaches nothing that the context made, so it needs no holdings, and the empty
    // record is simply deleted.
    if (h->documents.empty() && h->bodies.empty()) {
        heap_delete(h);
        return r;
    }
    if (!attach_holdings(r, h)) {
        h->documents.clear();
        holdings_release(h);
        xpath_result_free(r);
        return xpath_fail(ctx, "Out of memory keeping what the result refers to");
    }
    // Only now does the context give up the moved documents. From here on, xpath_context_release
    // frees only the ones that stayed.
    ctx->made_documents.swap(staying);
    return r;
}

// Moves from's holdings into to, and returns true when there is nothing to move. If the merge
// fails, both results are unchanged and from keeps what it held. After success from's release
// callback is cleared, so freeing from cannot release what to now holds.
bool xpath_result_take_holdings(Result* to, Result* from) noexcept {
    if (!to || !from || !from->holdings) return true;
    if (!attach_holdings(to, static_cast<Holdings*>(from->holdings))) return false;
    from->holdings = nullptr;
    from->holdings_release = nullptr;
    return true;
}

// When doc or node is null it returns at once and writes nothing into ctx. Otherwise the three
// containers are built with placement new, because ctx is treated as raw storage until this point.
void xpath_context_init(XpathContext* ctx, MorvaneDocument* doc, void* node) noexcept {
    if (!ctx || !doc || !node) return;
    ::new (static_cast<void*>(&ctx->prolog_namespaces)) Vector<PrologNamespacePair>();
    ::new (static_cast<void*>(&ctx->made_documents)) Vector<MorvaneDocument*>();
    ::new (static_cast<void*>(&ctx->constructed)) ConstructedNodes();
    ctx->document = doc;
    ctx->node = node;
    ctx->position = 1;
    ctx->size = 1;
    ctx->message[0] = '\0';
    ctx->error_code[0] = '\0';
    ctx->variables = nullptr;
    ctx->namespaces = nullptr;
    ctx->binding = nullptr;
    ctx->default_element_namespace = nullptr;
    ctx->xpath2_semantics = 0;
    ctx->xsd_number_text = 0;
    ctx->comparing_values = 0;
    ctx->current_time_captured = 0;
    ctx->current_time = 0;
    ctx->invariants = nullptr;
    // Keeps what node_reference_scope_set returns, and xpath_context_release passes it back.
    ctx->outer_reference_scope = node_reference_scope_set(doc);
    FunctionTable* t = function_table_for_document(doc);
    // Records whether the table came from the document, so that release never frees a document's
    // table.
    ctx->table_is_documents = t ? 1 : 0;
    ctx->functions = t ? t : function_table_default();
}

void xpath_context_release(XpathContext* ctx) noexcept {
    // release sets ctx->document to null at its end, so a second call returns here and frees
    // nothing twice.
    if (!ctx || !ctx->document) return;
    node_reference_scope_set(ctx->outer_reference_scope);
    for (PrologNamespacePair& p : ctx->prolog_namespaces) {
        heap_free(p.prefix);
        heap_free(p.uri);
    }
    // The markup of each constructed key is heap memory owned by the context, so it is freed
    // before the map is emptied.
    for (auto& [key, element] : ctx->constructed) heap_free(const_cast<char*>(key.markup.data()));
    for (MorvaneDocument* d : ctx->made_documents) release_made(d);
    // emptied rather than destroyed: a context in automatic storage destroys them again
    Vector<PrologNamespacePair>().swap(ctx->prolog_namespaces);
    Vector<MorvaneDocument*>().swap(ctx->made_documents);
    ConstructedNodes().swap(ctx->constructed);
    // Frees the table only when it is neither the document's table nor the shared default.
    if (!ctx->table_is_documents && ctx->functions != function_table_default())
        function_table_free(ctx->functions);
    ctx->functions = nullptr;
    ctx->document = nullptr;
}

namespace {

// A number predicate holds only when its value equals the position.
bool number_holds(double v, uint64_t position) noexcept {
    // The comparison is exact, so a fractional value never holds. For example, 2.0 holds at
    // position 2, while 2.5 holds at no position.
    return v == static_cast<double>(position);
}

// Evaluates one predicate at the context's current node, position and size: 1 holds, 0 does
// not, -1 failed (message in the context).
int predicate_holds(XpathContext* ctx, const XpathAstNode* pred) noexcept {
    // A number literal is compared with the position without being evaluated at all. A path or
    // step is passed to xpath_path_exists, and its answer is returned as it is.
    if (pred->kind == AstKind::number) return number_holds(pred->number, ctx->position) ? 1 : 0;
    if (pred->kind == AstKind::relative_path || pred->kind == AstKind::step)
        return xpath_path_exists(ctx, pred);
    // Unwrapping makes a single numeric typed item act as a position. For example, `[$i]` with $i
    // bound to a one-item sequence holding the integer 3 holds only at position 3, not at every
    // position as its boolean would.
    Result* r = xpath_result_unwrap_number(xpath_eval_node(ctx, pred));
    if (!r) return -1;
    const int holds = r->type == ResultType::number ? (number_holds(r->number, ctx->position) ? 1 : 0)
                                                    : xpath_result_to_boolean(r);
    xpath_result_free(r);
    return holds;
}

// `range[N]` and `range[last()]`: the one member read from the bounds. false when the filter
// has another shape (then *out is untouched); true with *out the result or NULL (message set).
bool range_member_filter(XpathContext* ctx, const XpathAstNode* node, Result** out) noexcept {
    // Only a filter with exactly one predicate over a range expression can take this path.
    if (node->count != 2 || !is_range_expression(ctx, node->children[0])) return false;
    const XpathAstNode* p = node->children[1];
    const bool literal = p->kind == AstKind::number;
    // `last` means a call to last() with no arguments; last(1) or any other function does not
    // qualify.
    const bool last = p->kind == AstKind::function_call && p->count == 0 && p->string &&
                      std::strcmp(p->string, "last") == 0;
    if (!literal && !last) return false;
    *out = nullptr;
    RangeView view;
    // When range_view_eval fails, *out is still null, so the caller returns the failure without a
    // message being written here.
    if (!range_view_eval(ctx, node->children[0], &view)) return true;
    // For example, on a range of 5 members, [last()] gives at = 5, and the member is read at index
    // 4.
    const double at = last ? static_cast<double>(view.count) : p->number;
    NodeSet* set = sequence_new(1);
    // a position holds only when it is a whole number from 1 to the count
    if (set && at >= 1 && at <= static_cast<double>(view.count) && std::trunc(at) == at) {
        ItemNode* item = integer_item_of(view.at(static_cast<uint64_t>(at) - 1));
        if (!item || !nodeset_append_owned(set, item)) {
            nodeset_free(set);
            set = nullptr;
        }
    }
    *out = set ? xpath_result_nodeset(set) : nullptr;
    // If wrapping the set in a result fails, the set is freed here so it does not leak.
    if (set && !*out) nodeset_free(set);
    if (!*out) xpath_fail(ctx, "Out of memory reading a range member");
    return true;
}

Result* eval_filter(XpathContext* ctx, const XpathAstNode* node) noexcept {
    if (node->count == 0) return xpath_fail(ctx, "Filter expression without an operand");
    Result* member = nullptr;
    if (range_member_filter(ctx, node, &member)) return member;
    Result* primary = xpath_eval_node(ctx, node->children[0]);
    if (!primary) return nullptr;
    // The node set is detached from primary before primary is freed, so it survives.
    // nodeset_filter_predicates then owns it.
    if (primary->type == ResultType::nodeset && primary->nodes) {
        NodeSet* set = primary->nodes;
        primary->nodes = nullptr;
        xpath_result_free(primary);
        return nodeset_filter_predicates(ctx, set, node->children + 1, node->count - 1);
    }
    // one atomic value: the predicates see it as the context item ("."); positions given as
    // number literals (`$n[1]`) read no context item, and need none made
    bool positions_only = true;
    for (uint64_t i = 1; i < node->count; ++i)
        positions_only = positions_only && node->children[i]->kind == AstKind::number;
    NodeSet* item = nullptr;
    if (!positions_only) {
        item = sequence_new(1);
        // Appending must produce exactly one item. Anything else is treated as a failure, and both
        // the item and primary are freed.
        if (!item || !sequence_append_result(ctx, item, primary) || item->count != 1) {
            nodeset_free(item);
            xpath_result_free(primary);
            return xpath_fail(ctx, "Out of memory");
        }
    }
    // The context's node, position and size are saved here and restored below, whatever the
    // predicates do.
    void* saved_node = ctx->node;
    const uint64_t saved_pos = ctx->position, saved_size = ctx->size;
    if (item) ctx->node = item->items[0];
    // A single value is always at position 1 of 1. So `$n[1]` keeps it and `$n[2]` drops it.
    ctx->position = ctx->size = 1;
    int holds = 1;
    // Stops at the first predicate that does not hold or that fails.
    for (uint64_t i = 1; i < node->count && holds == 1; ++i)
        holds = predicate_holds(ctx, node->children[i]);
    ctx->node = saved_node;
    ctx->position = saved_pos;
    ctx->size = saved_size;
    nodeset_free(item);
    if (holds < 0) {
        xpath_result_free(primary);
        return nullptr; // errors propagate
    }
    // A value that passes is returned as it is. One that fails becomes an empty sequence.
    if (holds) return primary;
    xpath_result_free(primary);
    return xpath_result_nodeset(nullptr);
}

Result* eval_variable(XpathContext* ctx, const XpathAstNode* node) noexcept {
    const char* name = node->string;
    if (!ctx->variables)
        return xpath_fail(ctx, "Variable '%s' not found (no variable set provided)",
                          name ? name : "");
    const XpathVariable* v = xpath_variable_set_find(ctx->variables, name);
    if (!v) return xpath_fail(ctx, "Undefined variable: %s", name ? name : "");
    switch (v->value.type) {
    case ValueType::boolean: return xpath_result_boolean(v->value.boolean != 0);
    case ValueType::number: return xpath_variable_number(v);
    case ValueType::string:
        return xpath_result_string_copy(v->value.string ? v->value.string : "");
    case ValueType::nodeset: {
        // The variable's own set is not handed out; a clone is. A variable with no set yields a
        // new empty one.
        NodeSet* copy = v->value.nodes ? nodeset_clone(v->value.nodes) : nodeset_new();
        if (!copy) return xpath_fail(ctx, "Out of memory reading variable %s", name);
        return xpath_result_nodeset(copy);
    }
    default: return xpath_fail(ctx, "Unsupported variable type for: %s", name);
    }
}

// A number literal: an integer is exact within 64 bits (FOAR0002 past them); a decimal whose
// digits a double cannot hold keeps them as its text.
Result* eval_number_literal(XpathContext* ctx, const XpathAstNode* node) noexcept {
    // node->string, when set, names the literal's type. node->local, when set, holds its digits as
    // written.
    Result* r = xpath_result_number(node->number);
    if (!r) return xpath_fail(ctx, "Out of memory");
    if (node->string) r->type_name = xs_type_name_intern(node->string);
    if (!node->local) {
        xpath_mark_exact_integer(r);
        return r;
    }
    const std::string_view digits(node->local);
    // A literal with no type name must parse as a whole int64. For example, "9223372036854775808"
    // does not fit, so it fails with FOAR0002. Its digits are quoted in the message up to 40
    // characters, followed by "..." when longer.
    if (!node->string) {
        int64_t v = 0;
        const auto e = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (e.ec != std::errc() || e.ptr != digits.data() + digits.size()) {
            xpath_result_free(r);
            std::snprintf(ctx->error_code, sizeof ctx->error_code, "FOAR0002");
            return xpath_fail(ctx, "The integer %.40s%s does not fit 64 bits", node->local,
                              digits.size() > 40 ? "..." : "");
        }
        r->exact_integer_flag = 1;
        r->exact_integer = v;
        return r;
    }
    // A literal with a type name keeps its exact digits as cached_text next to the double.
    r->cached_text = heap_strdup(digits);
    if (!r->cached_text) {
        xpath_result_free(r);
        return xpath_fail(ctx, "Out of memory");
    }
    return r;
}

// Lowers t_depth on every return path of xpath_eval_node, including the failures inside the
// dispatch.
struct DepthGuard {
    DepthGuard() noexcept { ++t_depth; }
    ~DepthGuard() { --t_depth; }
};

} // namespace

int xpath_predicate_holds(XpathContext* ctx, const XpathAstNode* predicate) noexcept {
    return predicate_holds(ctx, predicate);
}

// Takes ownership of `set` and filters it in place, one predicate at a time, stopping early once
// it is empty. The set is returned wrapped in a result, or freed on failure. The context's node,
// position and size are restored either way.
Result* nodeset_filter_predicates(XpathContext* ctx, NodeSet* set,
                                  XpathAstNode* const* predicates, uint64_t n) noexcept {
    void* saved_node = ctx->node;
    const uint64_t saved_pos = ctx->position, saved_size = ctx->size;
    bool failed = false;
    for (uint64_t p = 0; p < n && !failed && set->count; ++p) {
        uint64_t kept = 0;
        const uint64_t size = set->count;
        // a number literal keeps the one item at its position, if any: the others need no
        // visit unless the set owns records that must be freed
        if (predicates[p]->kind == AstKind::number &&
            !(set->owns_attributes || set->owns_namespaces || set->owns_items)) {
            const double at = predicates[p]->number;
            const bool inside = at >= 1 && at <= static_cast<double>(size) && std::trunc(at) == at;
            if (inside) set->items[0] = set->items[static_cast<uint64_t>(at) - 1];
            set->count = inside ? 1 : 0;
            continue;
        }
        uint64_t i = 0;
        // Positions and the size refer to the set as it stood before this predicate. They do not
        // change as items are dropped.
        for (; i < size; ++i) {
            void* item = set->items[i];
            ctx->node = item;
            ctx->position = i + 1;
            ctx->size = size;
            const int holds = predicate_holds(ctx, predicates[p]);
            if (holds < 0) {
                failed = true;
                break;
            }
            if (holds) {
                // Kept items are moved to the front in their original order. Since kept never
                // exceeds i, a write never overtakes a read.
                set->items[kept++] = item;
            } else if (item_kind(item) == NodeKind::attribute ? set->owns_attributes
                       : item_kind(item) == NodeKind::namespace_ ? set->owns_namespaces
                       : item_kind(item) == NodeKind::item ? set->owns_items : false) {
                // A dropped record is freed at once when the set owns records of its kind.
                xpath_record_free(item);
            }
        }
        if (failed) {
            // keep every record still held exactly once, so the release frees each once
            std::memmove(set->items + kept, set->items + i, (size - i) * sizeof(void*));
            set->count = kept + (size - i);
            break;
        }
        set->count = kept;
    }
    ctx->node = saved_node;
    ctx->position = saved_pos;
    ctx->size = saved_size;
    if (failed) {
        nodeset_free(set);
        return nullptr;
    }
    return xpath_result_nodeset(set);
}

Result* xpath_eval_node(XpathContext* ctx, const XpathAstNode* node) noexcept {
    if (!ctx || !node) return nullptr;
    // Both limits are checked before DepthGuard is built, so a refused call never changes the
    // count.
    if (t_depth >= kMaxEvaluationDepth)
        return xpath_fail(ctx, "Evaluation nested more than %d levels deep", kMaxEvaluationDepth);
    if (stack_nearly_exhausted())
        return xpath_fail(ctx, "Evaluation nested too deeply for the thread's stack (%d levels)",
                          t_depth);
    DepthGuard guard;
    switch (node->kind) {
    case AstKind::absolute_path:
        // When an invariants record is present, absolute paths go through
        // xpath_eval_absolute_path. Otherwise they take the same path evaluator as relative paths.
        return ctx->invariants ? xpath_eval_absolute_path(ctx, node) : xpath_eval_path(ctx, node);
    case AstKind::filter_path:
    case AstKind::relative_path:
    case AstKind::step: return xpath_eval_path(ctx, node);
    case AstKind::filter: return eval_filter(ctx, node);
    case AstKind::function_call: return xpath_call_function(ctx, node);
    case AstKind::number:
        return eval_number_literal(ctx, node);
    case AstKind::string: {
        Result* r = xpath_result_string_copy(node->string ? node->string : "");
        return r ? r : xpath_fail(ctx, "Out of memory");
    }
    case AstKind::variable: return eval_variable(ctx, node);
    case AstKind::op: return xpath_eval_operator(ctx, node);
    case AstKind::bound_value: return bound_value_eval(ctx, node);
    default:
        return xpath_fail(ctx, "Unsupported AST node type: %d", static_cast<int>(node->kind));
    }
}


namespace {

// builtin_prefix uses indexes 0 to 4 of this table, so reordering the first five entries changes
// which namespace each prefix means. xpath_resolve_function accepts a prefix that maps to any
// entry.
const char* const kFunctionNamespaces[] = {
    "http://www.w3.org/2005/xpath-functions",
    "http://www.w3.org/2005/xpath-functions/math",
    "http://www.w3.org/2001/XMLSchema",
    "http://www.w3.org/2005/xpath-functions/map",
    "http://www.w3.org/2005/xpath-functions/array",
    "http://exslt.org/common",
    "http://exslt.org/sets",
    "http://exslt.org/strings",
    "http://exslt.org/math",
    "http://exslt.org/dates-and-times",
    "http://exslt.org/regular-expressions",
    "http://exslt.org/dynamic",
    "http://www.w3.org/1999/XSL/Transform",
};

// This is only the fallback for prefixes that the context's namespaces do not bind. The URI for
// "err" is not in kFunctionNamespaces, so an err: name never resolves to a function.
const char* builtin_prefix(std::string_view p) noexcept {
    if (p == "fn") return kFunctionNamespaces[0];
    if (p == "xs") return kFunctionNamespaces[2];
    if (p == "math") return kFunctionNamespaces[1];
    if (p == "map") return kFunctionNamespaces[3];
    if (p == "array") return kFunctionNamespaces[4];
    if (p == "err") return "http://www.w3.org/2005/xqt-errors";
    return nullptr;
}

} // namespace

// First looks up the name exactly as written, prefix included. Failing that, when there is a
// non-empty local part after the colon, the prefix is mapped to a URI and, if that URI is a listed
// one, the local part is looked up. For example, "fn:count" falls back to "count". The local part
// is cut to 127 characters before the lookup.
FunctionEntry* xpath_resolve_function(const XpathContext* ctx, const FunctionTable* table,
                                      std::string_view name) noexcept {
    FunctionEntry* e = function_table_find(table, name);
    const std::size_t colon = name.find(':');
    if (!e && colon != std::string_view::npos && colon + 1 < name.size()) {
        const std::string_view prefix = name.substr(0, colon);
        const char* uri = ctx ? ns_set_lookup(ctx->namespaces, prefix) : nullptr;
        if (!uri || !*uri) uri = builtin_prefix(prefix);
        bool known = false;
        for (const char* ns : kFunctionNamespaces)
            if (uri && std::strcmp(uri, ns) == 0) known = true;
        if (known) e = function_table_find(table, name.substr(colon + 1).substr(0, 127));
    }
    return e;
}

Result* xpath_call_function(XpathContext* ctx, const XpathAstNode* call) noexcept {
    if (!ctx) return nullptr;
    if (!call || call->kind != AstKind::function_call)
        return xpath_fail(ctx, "Invalid function call node");
    if (!call->string) return xpath_fail(ctx, "Function call missing name");
    const std::string_view name(call->string);
    // position() and last() are answered straight from the context, as exact integers, before the
    // registry is consulted.
    if (call->count == 0 && (name == "position" || name == "last")) {
        Result* r = xpath_result_number(
            static_cast<double>(name == "position" ? ctx->position : ctx->size));
        if (!r) return xpath_fail(ctx, "Out of memory");
        xpath_mark_exact_integer(r);
        return r;
    }
    if (!ctx->functions) return xpath_fail(ctx, "Function registry not initialized");
    FunctionEntry* e = xpath_resolve_function(ctx, ctx->functions, name);
    if (!e) return xpath_fail(ctx, "Unknown function: %s", call->string);
    const uint64_t n = call->count;
    // A count above INT32_MAX is rejected before it is cast. A negative max_arity means there is
    // no upper bound.
    if (n > static_cast<uint64_t>(INT32_MAX) || static_cast<int32_t>(n) < e->min_arity ||
        (e->max_arity >= 0 && static_cast<int32_t>(n) > e->max_arity)) {
        if (e->max_arity < 0)
            return xpath_fail(ctx, "Function %s expects at least %d arguments, got %zu",
                              call->string, e->min_arity, static_cast<std::size_t>(n));
        return xpath_fail(ctx, "Function %s expects %d-%d arguments, got %zu", call->string,
                          e->min_arity, e->max_arity, static_cast<std::size_t>(n));
    }
    // The entry's binding is visible only during its callback; the previous binding is then
    // restored, so nested calls each see their own.
    void* saved = ctx->binding;
    ctx->binding = e->binding;
    Result* r = e->callback(ctx, call->children, n);
    ctx->binding = saved;
    return r;
}

// Replaces a one-item sequence holding a numeric typed item (letter D, F, N or O) that is not a
// function item or function reference with a number result, and frees the original. Any other
// result comes back unchanged. If building the number fails, the original is returned as well.
Result* xpath_result_unwrap_number(Result* r) noexcept {
    if (!r || r->type != ResultType::nodeset || !r->nodes || r->nodes->count != 1) return r;
    void* it = r->nodes->items[0];
    if (!is_item_pointer(it) || item_kind(it) != NodeKind::item) return r;
    const std::string_view t = item_typed_text(static_cast<const ItemNode*>(it));
    const char letter = typed_letter(t);
    if (letter != 'D' && letter != 'F' && letter != 'N' && letter != 'O') return r;
    if (is_function_item(t) || is_function_reference(t)) return r;
    const double v = xpath_parse_number(t.substr(2));
    Result* n = xpath_result_number(v);
    if (!n) return r;
    if (letter == 'D') {
        // a decimal keeps its type and its digits
        n->type_name = xs_type_name_intern("xs:decimal");
        // The digits are kept only when decimal_numeral accepts them. Otherwise the decimal is
        // carried by its double alone.
        if (decimal_numeral(t.substr(2))) {
            n->cached_text = xpath_strdup(t.substr(2));
            // If the copy fails, the unwrap is abandoned and r is returned as it was.
            if (!n->cached_text) {
                xpath_result_free(n);
                return r;
            }
        }
    } else if (letter == 'F' || letter == 'O') {
        n->type_name = xs_type_name_intern(letter == 'F' ? "xs:float" : "xs:double");
    }
    if (letter == 'N') {
        // an integer item keeps all its digits
        const std::string_view digits = t.substr(2);
        int64_t exact = 0;
        const auto e = std::from_chars(digits.data(), digits.data() + digits.size(), exact);
        // Digits that do not fit int64 still give a number, but without the exact-integer flag.
        if (e.ec == std::errc() && e.ptr == digits.data() + digits.size() && !digits.empty()) {
            n->exact_integer_flag = 1;
            n->exact_integer = exact;
        }
    }
    xpath_result_free(r);
    return n;
}

char* xpath_argument_string(const Result* r) noexcept {
    return xpath_result_to_string(r);
}

double xpath_argument_number(const Result* r) noexcept {
    return xpath_result_to_number(r);
}

// Rounds halves toward positive infinity: 2.5 gives 3, and -2.5 gives -2, since floor(-2.5) is -3,
// the difference is 0.5, and ceil is taken. Other values go through floor(x + 0.5), so 2.4 gives
// 2. NaN, infinities and both zeros are returned as they are, so -0 keeps its sign.
double xpath_round_half_up(double x) noexcept {
    if (std::isnan(x) || std::isinf(x) || x == 0) return x;
    if (x - std::floor(x) == 0.5) return std::ceil(x);
    return std::floor(x + 0.5);
}

// An attribute or namespace pseudo-node gives its owner's document. Other nodes give their own
// document. Typed items, orphans and non-item values fall back to ctx->document, so ctx must not
// be null.
MorvaneDocument* xpath_item_document(const XpathContext* ctx, const void* node) noexcept {
    if (node && is_item_pointer(node)) {
        switch (item_kind(node)) {
        case NodeKind::attribute:
            if (auto* o = static_cast<const AttributePseudoNode*>(node)->owner) return o->doc;
            break;
        case NodeKind::namespace_:
            if (auto* o = static_cast<const NamespacePseudoNode*>(node)->owner) return o->doc;
            break;
        case NodeKind::item: break;
        default:
            if (auto* d = node_doc(static_cast<const MorvaneNode*>(node))) return d;
            break;
        }
    }
    return ctx->document;
}

} // namespace morvane::xpath
