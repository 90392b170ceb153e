// Function item calls: named references become call nodes with bound-value arguments, inline
// functions bind their parameters in a variable scope and evaluate their body.
#include "xpath/eval/function_items.h"

#include <cstring>
#include <new>

#include "xpath/eval/bindings.h"
#include "xpath/eval/sequences.h"
#include "xpath/syntax/function_bodies.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

namespace {

// An argument node of a call made here: the tree kind bound_value followed by the value.
struct BoundValueNode {
    // The tree node comes first, so the address call_reference puts in a call's children is also
    // the address of the whole record, and bound_value_eval casts it back to read the value.
    XpathAstNode node;
    // Borrowed from the caller's argument array; the call node is freed before the caller's values
    // are.
    const Result* value;
};

// Matches the 16 digits function_item_text writes for a 64-bit body id, four bits per digit.
constexpr std::size_t kIdDigits = 16;

// Parameters and id of an inline function text; false when the text is malformed.
bool split_inline(std::string_view item, std::string_view* params, uint64_t* id) noexcept {
    // The 4 bytes skipped are the "\x03" "FN\x02" head that function_item_text writes. For
    // example, "\x03FN\x02a\x01b\x02" followed by 16 hex digits gives params "a\x01b".
    if (!is_function_item(item)) return false;
    std::string_view rest = item.substr(4);
    const std::size_t sep = rest.find('\x02');
    if (sep == std::string_view::npos) return false;
    *params = rest.substr(0, sep);
    const std::string_view digits = rest.substr(sep + 1);
    // Any other length, shorter or longer, reads as malformed rather than as a partial id.
    if (digits.size() != kIdDigits) return false;
    return read_hex(digits, id);
}

// An empty sequence that owns its items; used for missing arguments and for empty bound values.
Result* new_sequence() noexcept {
    NodeSet* set = nodeset_new();
    if (!set) return nullptr;
    set->owns_items = 1;
    set->sequence = 1;
    return xpath_result_nodeset(set); // takes the set, also when it fails
}

Result* call_reference(XpathContext* ctx, std::string_view item, const Result* const* args,
                       uint64_t n) noexcept {
    // Skips the 3-byte "\x03FR" head, then keeps the name up to '#'. For example, "\x03FRconcat#3"
    // gives "concat"; with no '#', find gives npos and the whole rest is kept.
    std::string_view name = item.substr(3);
    name = name.substr(0, name.find('#'));
    if (name.empty()) return xpath_fail(ctx, "Function reference without a name");
    char* name_copy = xpath_strdup(name);
    // At least one slot, so a call with no arguments still gets buffers that the null check below
    // does not mistake for running out of memory.
    auto* nodes = static_cast<BoundValueNode*>(heap_alloc((n ? n : 1) * sizeof(BoundValueNode)));
    auto** children =
        static_cast<XpathAstNode**>(heap_alloc((n ? n : 1) * sizeof(XpathAstNode*)));
    Result* r = nullptr;
    if (!name_copy || !nodes || !children) {
        r = xpath_fail(ctx, "Out of memory calling %.*s", static_cast<int>(name.size()),
                       name.data());
    } else {
        for (uint64_t i = 0; i < n; ++i) {
            // Zeroing leaves the bound-value node with no string and no children; only kind,
            // height and the value carry meaning.
            std::memset(&nodes[i].node, 0, sizeof(XpathAstNode));
            nodes[i].node.kind = AstKind::bound_value;
            nodes[i].node.height = 1;
            nodes[i].value = args[i];
            children[i] = &nodes[i].node;
        }
        // The call node lives on this frame only for the call; the callee resolves the name and
        // sees n argument nodes, each of which evaluates to a copy of its value.
        XpathAstNode call{};
        call.kind = AstKind::function_call;
        call.string = name_copy;
        call.children = children;
        call.count = n;
        call.capacity = n;
        call.height = 2;
        r = xpath_call_function(ctx, &call);
    }
    // Freed on both paths, after xpath_call_function has returned, since the call node points into
    // all three.
    heap_free(children);
    heap_free(nodes);
    heap_free(name_copy);
    return r;
}

// A body `($p, E2, ..., En)` whose first operand is parameter `$p`, bound to a node-set: E2 to
// En are evaluated first (a function item they call still reads $p whole), then the set is
// taken out of $p, whose scope is about to end, and their items appended to it. The comma gives
// the same sequence, after copying $p's items. NULL with *applies false when the body has
// another shape; NULL with *applies true when an operand fails or memory runs out.
Result* append_to_parameter(XpathContext* ctx, const XpathAstNode* body, std::string_view params,
                            bool* applies) noexcept {
    *applies = false;
    // Only a comma sequence whose first operand is a named variable qualifies, and a variable set
    // is needed to find its binding.
    if (!is_op(body, Op::sequence) || body->count < 2 || !body->children[0] ||
        body->children[0]->kind != AstKind::variable || !body->children[0]->string ||
        !ctx->variables)
        return nullptr;
    const char* name = body->children[0]->string;
    bool is_param = false;
    // Walks the 0x01-separated parameter names until one equals the variable. For example, with
    // "acc\x01x" and $x, "acc" fails and then "x" matches.
    while (!params.empty() && !is_param) {
        const std::size_t cut = params.find('\x01');
        is_param = params.substr(0, cut) == name;
        params = cut == std::string_view::npos ? std::string_view() : params.substr(cut + 1);
    }
    const XpathVariable* bound = xpath_variable_set_find(ctx->variables, name);
    // *applies stays false here, so run_inline evaluates the body the ordinary way.
    if (!is_param || !bound || bound->value.type != ValueType::nodeset) return nullptr;
    *applies = true;
    Vector<Result*> rest;
    auto free_rest = [&rest] {
        for (Result* r : rest) xpath_result_free(r);
    };
    // Vector growth may throw bad_alloc, which this noexcept function turns into a message.
    try {
        rest.reserve(body->count - 1);
        for (uint64_t i = 1; i < body->count; ++i) {
            Result* r = xpath_eval_node(ctx, body->children[i]);
            // The failing operand has already written its message; the results kept so far are
            // freed.
            if (!r) {
                free_rest();
                return nullptr;
            }
            rest.push_back(r);
        }
    } catch (const std::bad_alloc&) {
        free_rest();
        return xpath_fail(ctx, "Out of memory building a sequence");
    }
    // the operands may have rebound and restored $p: read its record again
    XpathVariable* v = xpath_variable_set_find(ctx->variables, name);
    // The set is detached from the variable and a fresh stamp marks the value as changed, so
    // anything keyed by the old stamp and set, such as InvariantPaths' variable lookups, no longer
    // matches.
    NodeSet* taken = v && v->value.type == ValueType::nodeset ? v->value.nodes : nullptr;
    if (v && v->value.type == ValueType::nodeset) {
        v->value.nodes = nullptr;
        v->stamp = xpath_value_stamp_new();
    }
    NodeSet* out = nullptr;
    // A set that owns every kind of record and is a sequence is reused as is. Otherwise its items
    // are copied into a new sequence, and freeing `first` then frees the taken set.
    if (taken && taken->owns_attributes && taken->owns_namespaces && taken->owns_items &&
        taken->sequence) {
        out = taken; // already what the comma makes
    } else {
        out = sequence_new(taken ? taken->count : 0);
        Result* first = taken ? xpath_result_nodeset(taken) : nullptr;
        const bool ok = out && (!taken || (first && sequence_append_result(ctx, out, first)));
        xpath_result_free(first);
        if (!ok) {
            nodeset_free(out);
            free_rest();
            return xpath_fail(ctx, "Out of memory building a sequence");
        }
    }
    bool ok = true;
    // After the first failed append the rest are skipped, but every result in `rest` is still
    // freed.
    for (Result* r : rest)
        if (ok) ok = sequence_append_result(ctx, out, r);
    free_rest();
    if (!ok) {
        nodeset_free(out);
        return xpath_fail(ctx, "Out of memory building a sequence");
    }
    // xpath_result_nodeset takes `out` even when it fails, so nothing is left to free here.
    Result* r = xpath_result_nodeset(out);
    return r ? r : xpath_fail(ctx, "Out of memory building a sequence");
}

// Binds the parameters and evaluates the body of an inline function node the caller holds.
// With `owned`, the values are the call's: bound without a copy (and the slots set to NULL).
Result* run_inline(XpathContext* ctx, const XpathAstNode* fn, const Result* const* args,
                   Result** owned, uint64_t n) noexcept {
    // children[0] is the body; the parameter names come from the node's own string.
    if (fn->count == 0 || !fn->children[0]) return xpath_fail(ctx, "Function item without a body");
    // the body's own parameter list is authoritative; the text's copy only mirrors it
    std::string_view params = fn->string ? std::string_view(fn->string) : std::string_view();
    // The scope sets aside the caller's variables with these names until close.
    VariableScope scope(ctx);
    uint64_t index = 0;
    while (!params.empty()) {
        const std::size_t cut = params.find('\x01');
        const std::string_view name = params.substr(0, cut);
        params = cut == std::string_view::npos ? std::string_view() : params.substr(cut + 1);
        char* name_copy = xpath_strdup(name);
        if (!name_copy) return xpath_fail(ctx, "Out of memory binding a parameter");
        Result* value = nullptr;
        // A value the call owns moves into the binding, and its slot is cleared so
        // xpath_call_function_taking does not free it again.
        if (index < n && owned && owned[index]) {
            value = owned[index];
            owned[index] = nullptr;
        } else {
            // A parameter with no argument, or a NULL one, is bound to the empty sequence.
            value = index < n && args[index] ? xpath_result_clone(args[index]) : new_sequence();
        }
        ++index;
        bool ok = value != nullptr;
        if (ok) ok = scope.bind_result(name_copy, value);
        else xpath_fail(ctx, "Out of memory binding $%s", name_copy);
        // The value and the name copy are freed here on both outcomes of the binding.
        xpath_result_free(value);
        heap_free(name_copy);
        if (!ok) return nullptr;
    }
    Result* r = nullptr;
    bool applies = false;
    // The append shortcut is tried only for owned values, that is, calls through
    // xpath_call_function_taking.
    if (owned)
        r = append_to_parameter(ctx, fn->children[0], fn->string ? fn->string : "", &applies);
    if (!applies) r = xpath_eval_node(ctx, fn->children[0]);
    // Closing puts the caller's variables back once the result exists, so the result is
    // unaffected.
    scope.close();
    return r;
}

Result* call_inline(XpathContext* ctx, std::string_view item, const Result* const* args,
                    Result** owned, uint64_t n) noexcept {
    std::string_view params;
    uint64_t id = 0;
    if (!split_inline(item, &params, &id)) return xpath_fail(ctx, "Not a function item");
    FunctionBodyState state = FunctionBodyState::unknown;
    // held until the call returns: another thread may release the tree meanwhile
    const XpathAstNode* fn = function_body_acquire(id, &state);
    // `gone` means the body's expression was released, which gets its own message; any other NULL
    // is an id that was never a body.
    if (state == FunctionBodyState::gone)
        return xpath_fail(ctx, "Function item called after its expression was released");
    if (!fn) return xpath_fail(ctx, "Not a function item");
    Result* r = run_inline(ctx, fn, args, owned, n);
    // Pairs with function_body_acquire, after the body is no longer read.
    function_body_release(fn);
    return r;
}

} // namespace

bool function_item_text(const XpathAstNode* inline_fn, String& out) noexcept {
    if (!is_op(inline_fn, Op::inline_function)) return false;
    const uint64_t id = function_body_id(inline_fn);
    // Id 0 is refused because function_item_body_id uses 0 to mean "no inline function".
    if (id == 0) return false;
    try {
        out.assign("\x03" "FN\x02");
        if (inline_fn->string) out.append(inline_fn->string);
        out.push_back('\x02');
        static const char kHex[] = "0123456789abcdef";
        // Most significant digit first: i = 0 takes bits 60–63. For example, id 0x1f gives
        // fourteen '0's then "1f", which split_inline's read_hex reads back.
        for (int i = 0; i < 16; ++i) out.push_back(kHex[(id >> (60 - 4 * i)) & 0xF]);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

uint64_t function_item_body_id(std::string_view item) noexcept {
    std::string_view params;
    uint64_t id = 0;
    return split_inline(item, &params, &id) ? id : 0;
}

int64_t function_item_arity(std::string_view item) noexcept {
    if (is_function_reference(item)) {
        const std::size_t hash = item.find('#');
        if (hash == std::string_view::npos) return 0;
        int64_t v = 0;
        for (char c : item.substr(hash + 1)) {
            // Reads the digits after '#' and stops at the first non-digit or once the value passes
            // 10^9, which keeps v far from overflow. For example, "#12x" gives 12.
            if (c < '0' || c > '9' || v > 1'000'000'000) break;
            v = v * 10 + (c - '0');
        }
        return v;
    }
    std::string_view params;
    uint64_t id = 0;
    if (!split_inline(item, &params, &id)) return -1;
    if (params.empty()) return 0;
    // Names are joined by 0x01, so the count is separators plus one. For example, "a\x01b\x01c"
    // gives 3, and an empty list gives 0.
    int64_t count = 1;
    for (char c : params)
        if (c == '\x01') ++count;
    return count;
}

Result* xpath_result_clone(const Result* r) noexcept {
    if (!r) return nullptr;
    Result* c = nullptr;
    switch (r->type) {
    case ResultType::boolean: c = xpath_result_boolean(r->boolean != 0); break;
    case ResultType::number:
        c = xpath_result_number(r->number);
        if (c) {
            // Besides the double, a number keeps its exact-integer data, type name, format and
            // cached text, so the copy prints and types as the original.
            c->exact_integer_flag = r->exact_integer_flag;
            c->exact_integer = r->exact_integer;
            c->type_name = r->type_name;
            c->typed_format = r->typed_format;
            if (r->cached_text) {
                c->cached_text = heap_strdup(r->cached_text);
                if (!c->cached_text) {
                    xpath_result_free(c);
                    return nullptr;
                }
            }
        }
        break;
    case ResultType::string: c = xpath_result_string_copy(r->string ? r->string : ""); break;
    case ResultType::nodeset: {
        // A node-set result with no set clones as an empty one.
        NodeSet* set = r->nodes ? nodeset_clone(r->nodes) : nodeset_new();
        if (!set) return nullptr;
        c = xpath_result_nodeset(set); // takes the set, also when it fails
        break;
    }
    // Result types not listed give NULL, which callers cannot tell apart from running out of
    // memory.
    default: return nullptr;
    }
    return c;
}

Result* item_text_to_value(std::string_view text) noexcept {
    const char letter = typed_letter(text);
    // Letter 0 means a plain string. The escaped string form drops its 2-byte head.
    if (letter == 0) return xpath_result_string_copy(text);
    if (letter == kStringLetter) return xpath_result_string_copy(text.substr(2));
    if (letter == 'E' && text.size() == 2) return new_sequence();
    if (letter == 'B' && !is_map_text(text))
        return xpath_result_boolean(text.size() > 2 && text[2] == 't');
    Result* seq = new_sequence();
    if (!seq) return nullptr;
    if (letter == 'P') {
        // A reference that no longer decodes gives the empty sequence instead of a node.
        if (MorvaneNode* node = node_reference_decode(text)) {
            if (!nodeset_append(seq->nodes, node)) {
                xpath_result_free(seq);
                return nullptr;
            }
            return seq;
        }
        return seq; // a reference to nothing: the empty sequence, never a dereference
    }
    // Every other typed item becomes one owned item in the sequence; on failure the item is freed
    // separately, since the set did not take it.
    ItemNode* item = xpath_item_new_typed(text.data(), text.size());
    if (!item || !nodeset_append_owned(seq->nodes, item)) {
        if (item) xpath_record_free(item);
        xpath_result_free(seq);
        return nullptr;
    }
    return seq;
}

Result* xpath_call_function_values(XpathContext* ctx, std::string_view item,
                                   const Result* const* args, uint64_t n) noexcept {
    if (!ctx) return nullptr;
    if (is_function_reference(item)) return call_reference(ctx, item, args, n);
    if (is_function_item(item)) return call_inline(ctx, item, args, nullptr, n);
    return xpath_fail(ctx, "Not a function item");
}

Result* xpath_call_function_taking(XpathContext* ctx, std::string_view item, Result** args,
                                   uint64_t n) noexcept {
    Result* r = nullptr;
    if (!ctx) {
        r = nullptr;
    } else if (is_function_item(item)) {
        // The same array serves as borrowed values and as owned slots; run_inline clears the slots
        // it takes.
        r = call_inline(ctx, item, args, args, n);
    } else if (is_function_reference(item)) {
        r = call_reference(ctx, item, args, n);
    } else {
        r = xpath_fail(ctx, "Not a function item");
    }
    // call_reference only borrows, so on that path every value is freed here, as are any that
    // run_inline left in place.
    for (uint64_t i = 0; i < n; ++i) {
        xpath_result_free(args[i]); // what the call did not take
        args[i] = nullptr;
    }
    return r;
}

Result* xpath_call_function_item(XpathContext* ctx, const char* item, const char* const* args,
                                 uint64_t n) noexcept {
    if (!ctx) return nullptr;
    if (!item) return xpath_fail(ctx, "Not a function item");
    Vector<Result*> values;
    Result* r = nullptr;
    try {
        values.reserve(n);
        for (uint64_t i = 0; i < n; ++i) {
            // A NULL text becomes an empty view, which item_text_to_value reads as a plain string.
            Result* v = item_text_to_value(args && args[i] ? std::string_view(args[i])
                                                           : std::string_view());
            // Throwing sends a failed conversion through the same message and cleanup path as a
            // failed reserve or push_back.
            if (!v) throw std::bad_alloc();
            values.push_back(v);
        }
        r = xpath_call_function_values(ctx, item, values.data(), n);
    } catch (const std::bad_alloc&) {
        r = xpath_fail(ctx, "Out of memory calling a function item");
    }
    // xpath_call_function_values borrows the values, so they are freed here after the call,
    // whether or not it failed.
    for (Result* v : values) xpath_result_free(v);
    return r;
}

Result* bound_value_eval(XpathContext* ctx, const XpathAstNode* node) noexcept {
    // Valid because bound-value nodes are made as the first member of a BoundValueNode
    // (call_reference).
    const Result* value = reinterpret_cast<const BoundValueNode*>(node)->value;
    // A NULL argument evaluates to the empty sequence; otherwise the callee gets its own copy each
    // time the node is evaluated.
    if (!value) return new_sequence();
    Result* r = xpath_result_clone(value);
    return r ? r : xpath_fail(ctx, "Out of memory");
}

} // namespace morvane::xpath
