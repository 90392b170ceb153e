// Function items and the higher-order functions. Every call of a function item goes through
// xpath_call_function_values or xpath_call_function_item (xpath/eval/function_items.h); a call
// that fails fails the whole function with the call's message and code.
#include "xpath_functions/hof/higher_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/runtime/heap.h"
#include "xpath/eval/function_items.h"
#include "xpath/functions/function_table.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"
#include "xpath_functions/maps/map_builder.h"
#include "xpath_functions/sequence/arguments.h"

namespace morvane::xpath {

namespace {

// Records the message in the context. Callers either return its result as their own failure value
// or call it only for the message and then return false themselves.
Result* no_memory(XpathContext* ctx) noexcept {
    return xpath_fail(ctx, "Out of memory in a higher-order function");
}

// The typed text of an item record; empty for nodes and string items.
std::string_view item_view(const void* it) noexcept {
    // Only item records carry typed text. A pointer that is not an item record, or a record of any
    // other kind, gives the empty view without its text being read.
    if (!is_item_pointer(it) || item_kind(it) != NodeKind::item) return {};
    return item_typed_text(static_cast<const ItemNode*>(it));
}

// The pointer check comes first, so item_kind is called only on item pointers.
bool is_item(const void* it) noexcept {
    return is_item_pointer(it) && item_kind(it) == NodeKind::item;
}

// The function item of argument `index`: false with the message in the context when the
// argument fails or holds no function item.
bool function_arg(XpathContext* ctx, XpathAstNode* const* args, uint64_t index, const char* fn,
                  char** out) noexcept {
    *out = nullptr;
    if (!args || !args[index]) {
        xpath_fail(ctx, "NULL AST node");
        return false;
    }
    // Only the first item of the argument's value is looked at; any further items are ignored.
    ResultGuard r(xpath_eval_node(ctx, args[index]));
    if (!r.r) return false;
    if (r.r->type == ResultType::nodeset && r.r->nodes && r.r->nodes->count) {
        const std::string_view t = item_view(r.r->nodes->items[0]);
        // The text is copied to the heap because the guard frees the evaluated result, and with it
        // this view, when the function returns.
        if (is_function_item(t) || is_function_reference(t)) {
            *out = heap_strdup(t);
            // no_memory only sets the message; the next line then returns false because *out is
            // NULL.
            if (!*out) no_memory(ctx);
            return *out != nullptr;
        }
    }
    // The code is set before the message. A value that is not a function item and an empty
    // sequence both report XPTY0004. The argument is numbered from one, so index 1 reports
    // "argument 2". A failed evaluation returns earlier and keeps its own message and code.
    std::snprintf(ctx->error_code, sizeof ctx->error_code, "XPTY0004");
    xpath_fail(ctx, "%s() expects a function item as argument %u", fn,
               static_cast<unsigned>(index + 1));
    return false;
}

// Truth of a predicate's result: a boolean item counts by its value.
bool truth(const Result* r) noexcept {
    // Zero and NaN numbers are false, and an empty or NULL string is false.
    switch (r->type) {
    case ResultType::boolean: return r->boolean != 0;
    case ResultType::number: return r->number != 0 && !std::isnan(r->number);
    case ResultType::string: return r->string && *r->string;
    // An empty node-set is false. A single boolean item counts by the third byte of its text, so
    // "\x03Btrue" is true and "\x03Bfalse" is false. Any other single item, and any two or more
    // items, are true.
    case ResultType::nodeset: {
        if (!r->nodes || r->nodes->count == 0) return false;
        if (r->nodes->count == 1) {
            const std::string_view t = item_view(r->nodes->items[0]);
            if (typed_letter(t) == 'B' && !is_map_text(t)) return t.size() > 2 && t[2] == 't';
        }
        return true;
    }
    // Any other result type counts as false.
    default: return false;
    }
}

// The call results of for-each, for-each-pair: appended item by item.
Result* append_or_fail(XpathContext* ctx, Result* out, const Result* call) noexcept {
    // On failure `out` is freed here, so the caller must only return and never touch `out` again.
    if (!sequence_append_result(out, call)) {
        xpath_result_free(out);
        return no_memory(ctx);
    }
    return out;
}

// Folds over texts (items or members) with a start value; `right` walks from the end and
// passes (item, accumulator).
Result* fold(XpathContext* ctx, XpathAstNode* const* args, char** items, uint64_t count,
             bool right) noexcept {
    // The start value (args[1]) is evaluated before the function (args[2]), so a failing start
    // value reports its error first.
    TextGuard fn;
    if (!args[1]) return xpath_fail(ctx, "NULL AST node");
    ResultGuard acc(xpath_eval_node(ctx, args[1]));
    if (!acc.r) return nullptr;
    if (!function_arg(ctx, args, 2, right ? "fold-right" : "fold-left", &fn.p)) return nullptr;
    for (uint64_t k = 0; k < count; ++k) {
        // With count 3, left visits 0, 1, 2 and right visits 2, 1, 0.
        const uint64_t i = right ? count - 1 - k : k;
        // A NULL text is passed as the empty string.
        Result* item = item_text_to_value(items[i] ? items[i] : "");
        if (!item) return no_memory(ctx);
        // the call takes the accumulator, so a function that appends to it appends in place
        Result* call_args[2] = {right ? item : acc.take(), right ? acc.take() : item};
        // Both argument results are handed over to the call. After a failure, neither `item` nor
        // the accumulator is left for this function to free.
        Result* next = xpath_call_function_taking(ctx, fn.p, call_args, 2);
        if (!next) return nullptr;
        acc.reset(next); // a number stays a number: an integer keeps its 64 bits
    }
    // With no items the start value itself is returned, and the function is never called.
    return acc.release();
}

// A sort key: numbers by value (NaN first), everything else by its text's bytes after all
// numbers. A total order, so the sort is well defined for any mix.
struct SortKey {
    // Selects which of `number` and `text` holds the key; the other field is not read.
    bool numeric;
    double number;
    String text;
};

// Numeric keys come before text keys, NaN comes first among numbers, and equal keys compare false.
// For example, the keys 3, "a", NaN, 1 sort as NaN, 1, 3, "a".
bool key_less(const SortKey& a, const SortKey& b) noexcept {
    if (a.numeric != b.numeric) return a.numeric;
    if (a.numeric) {
        if (std::isnan(a.number)) return !std::isnan(b.number);
        if (std::isnan(b.number)) return false;
        return a.number < b.number;
    }
    return a.text < b.text;
}

// Function items and references are excluded even when their letter matches, for example the 'F'
// of a reference built by fn_function_lookup. They therefore sort by text.
bool is_number_text(std::string_view t) noexcept {
    const char l = typed_letter(t);
    return (l == 'N' || l == 'D' || l == 'F' || l == 'O') && !is_function_item(t) &&
           !is_function_reference(t);
}

// The key of an item text.
void key_of_text(std::string_view t, SortKey& key) {
    // The number is parsed from the text after its two leading bytes.
    if (is_number_text(t)) {
        key.numeric = true;
        key.number = xpath_parse_number(t.substr(2));
        return;
    }
    key.numeric = false;
    // A node reference whose node still exists sorts by that node's string value. A reference
    // whose node is gone falls through and sorts by its text.
    if (typed_letter(t) == 'P') {
        if (MorvaneNode* node = node_reference_decode(t)) {
            char* s = xpath_node_string_value(node);
            // The bad_alloc is caught in fn_sort and becomes its out-of-memory failure.
            if (!s) throw std::bad_alloc();
            key.text.assign(s);
            heap_free(s);
            return;
        }
    }
    // Other typed texts compare by their lexical part. Maps and untyped texts compare by their
    // whole text.
    key.text.assign(typed_letter(t) && !is_map_text(t) ? typed_lexical(t) : t);
}

// The key of a key function's result.
void key_of_result(const Result* r, SortKey& key) {
    // A number result is used directly as a numeric key.
    if (r->type == ResultType::number) {
        key.numeric = true;
        key.number = r->number;
        return;
    }
    // Only the first item of a node-set result decides the key. A typed item is keyed exactly as
    // an input item would be. A string item stays text even when its bytes read as a number, so
    // the string "10" sorts after every number.
    if (r->type == ResultType::nodeset && r->nodes && r->nodes->count &&
        is_item(r->nodes->items[0])) {
        const auto* item = static_cast<const ItemNode*>(r->nodes->items[0]);
        if (item->form == ItemForm::typed) {
            key_of_text(item_typed_text(item), key);
        } else { // a string, whatever its bytes
            key.numeric = false;
            key.text.assign(item->text ? std::string_view(item->text, item->length)
                                       : std::string_view());
        }
        return;
    }
    // Every other result, such as a boolean, a string or a node, is keyed by its value's text.
    char* s = result_value_text(r);
    if (!s) throw std::bad_alloc();
    key.numeric = false;
    key.text.assign(s);
    heap_free(s);
}

// The string form of a call result for map:for-each and array:for-each.
bool append_string_form(Result* out, const Result* call) noexcept {
    // sequence_append_string reports nothing, so success is judged by whether the count grew.
    char* s = result_value_text(call);
    if (!s) return false;
    const uint64_t before = out->nodes->count;
    sequence_append_string(out, s);
    heap_free(s);
    return out->nodes->count > before;
}

// Works in three modes. keep_true_only appends each input text whose call result is true.
// string_forms appends the text of each call result. Otherwise the call result's items are
// appended themselves.
Result* for_each_text(XpathContext* ctx, char** items, uint64_t count, const char* fn,
                      bool keep_true_only, bool string_forms) noexcept {
    Result* out = sequence_result_new();
    if (!out) return no_memory(ctx);
    for (uint64_t i = 0; i < count; ++i) {
        const char* arg = items[i];
        // Each input text is passed as the single argument of one call, in input order.
        ResultGuard call(xpath_call_function_item(ctx, fn, &arg, 1));
        if (!call.r) {
            xpath_result_free(out);
            return nullptr;
        }
        bool ok = true;
        if (keep_true_only) {
            if (truth(call.r)) {
                const uint64_t before = out->nodes->count;
                sequence_append_text(out, arg);
                ok = out->nodes->count > before;
            }
        } else if (string_forms) {
            ok = append_string_form(out, call.r);
        } else {
            ok = sequence_append_result(out, call.r);
        }
        if (!ok) {
            xpath_result_free(out);
            return no_memory(ctx);
        }
    }
    return out;
}

} // namespace

// ---- Codec -----------------------------------------------------------------------------------

char* function_item_arg(XpathContext* ctx, XpathAstNode* const* args, uint64_t index) noexcept {
    // The first item's string value is returned without checking that it is a function item. A
    // non-node-set value or an empty sequence gives NULL with no message set.
    if (!ctx) return nullptr;
    if (!args || !args[index]) {
        xpath_fail(ctx, "NULL AST node");
        return nullptr;
    }
    ResultGuard r(xpath_eval_node(ctx, args[index]));
    if (!r.r || r.r->type != ResultType::nodeset || !r.r->nodes || !r.r->nodes->count)
        return nullptr;
    return xpath_node_string_value(r.r->nodes->items[0]);
}

char* result_to_typed_string(const Result* r) noexcept {
    // The length is given explicitly so that exactly the two bytes marker and 'E' are copied.
    if (!r) return heap_strdup(std::string_view("\x03" "E", 2));
    switch (r->type) {
    case ResultType::boolean:
        return heap_strdup(r->boolean ? std::string_view("\x03" "Btrue")
                                      : std::string_view("\x03" "Bfalse"));
    case ResultType::number:
        // A number becomes its plain text with no typed marker, so it crosses a call as untyped
        // text.
        return xpath_result_to_string(r);
    case ResultType::string:
        return string_item_text(r->string ? r->string : "");
    case ResultType::nodeset: break;
    default: return heap_strdup(std::string_view("\x03" "E", 2));
    }
    if (!r->nodes || r->nodes->count == 0) return heap_strdup(std::string_view("\x03" "E", 2));
    // A single typed item keeps its text, and a single element becomes a node reference. Any other
    // single node reaches the string value on the last line, because sequence_encode_array refuses
    // fewer than two items.
    if (r->nodes->count == 1) {
        const void* it = r->nodes->items[0];
        const std::string_view t = item_view(it);
        if (is_item(it) && typed_letter(t)) return heap_strdup(t);
        if (is_item_pointer(it) && item_kind(it) == NodeKind::element) {
            char ref[kNodeReferenceLength + 1];
            if (node_reference_encode(static_cast<const MorvaneNode*>(it), ref))
                return heap_strdup(std::string_view(ref, kNodeReferenceLength));
        }
    }
    // With two or more items an array is tried first. If any item cannot be encoded, only the
    // first item's string value survives.
    if (char* array = sequence_encode_array(r)) return array;
    TextGuard value(xpath_node_string_value(r->nodes->items[0]));
    // The string value is wrapped as a string item text, so it decodes back to a string rather
    // than to a typed value.
    return value ? string_item_text(value.view()) : nullptr; // a string stays one
}

// The text is always taken. Plain text becomes the string result itself and is not freed; every
// other path frees it at the end.
Result* typed_string_to_result(char* text) noexcept {
    if (!text) return nullptr;
    const std::string_view t(text);
    Result* r = nullptr;
    const char letter = typed_letter(t);
    if (letter == 0) {
        return xpath_result_string_owned(text);
    } else if (letter == 'B') {
        // The boolean is read from the third byte, as in truth().
        r = xpath_result_boolean(t.size() > 2 && t[2] == 't');
    } else if (letter == 'E' || letter == 'P') {
        r = item_text_to_value(t); // a dead reference reads as the empty sequence
    } else if (is_map_text(t)) {
        char** members = nullptr;
        uint64_t count = 0;
        if (array_flatten_members(t, &members, &count) && count > 0) {
            r = sequence_result_new();
            for (uint64_t i = 0; r && i < count; ++i) sequence_append_text(r, members[i]);
            if (r && r->nodes->count != count) {
                xpath_result_free(r);
                r = nullptr;
            }
        } else {
            r = item_text_to_value(t);
        }
        for (uint64_t i = 0; i < count; ++i) heap_free(members[i]);
        heap_free(members);
    } else if (letter == 'A' || is_function_item(t) || is_function_reference(t)) {
        r = item_text_to_value(t);
    } else {
        // Typed values such as numbers come back as a string of their lexical part, not as a
        // number.
        r = xpath_result_string_copy(typed_lexical(t));
    }
    heap_free(text);
    return r;
}

char* sequence_encode_array(const Result* r) noexcept {
    // A sequence of fewer than two items yields NULL, so the caller uses a single-item encoding
    // instead.
    if (!r || r->type != ResultType::nodeset || !r->nodes || r->nodes->count < 2) return nullptr;
    try {
        String text(kMapPrefix);
        for (uint64_t i = 0; i < r->nodes->count; ++i) {
            const void* it = r->nodes->items[i];
            char key[24];
            // The keys are the positions "1", "2" and so on. Twenty-four bytes hold any 64-bit
            // decimal value.
            std::snprintf(key, sizeof key, "%llu", static_cast<unsigned long long>(i + 1));
            if (is_item(it)) {
                const auto* item = static_cast<const ItemNode*>(it);
                if (item->form == ItemForm::typed) {
                    map_text_append(text, key, item_typed_text(item));
                } else {
                    // String items are wrapped as string item texts, so they come back as strings
                    // and are not mistaken for typed text.
                    String value;
                    string_item_text_append(value, std::string_view(item->text, item->length));
                    map_text_append(text, key, value);
                }
            } else if (is_item_pointer(it) && item_kind(it) == NodeKind::element) {
                char ref[kNodeReferenceLength + 1];
                if (!node_reference_encode(static_cast<const MorvaneNode*>(it), ref))
                    return nullptr;
                map_text_append(text, key, std::string_view(ref, kNodeReferenceLength));
            } else {
                // A text, attribute or namespace node cannot be encoded, so the whole encoding
                // gives NULL.
                return nullptr;
            }
        }
        return heap_strdup(text);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

// The members of the one array in argument `index` of `fn`, in position order. false when the
// argument fails, holds anything but one array (XPTY0004) or memory runs out (message in the
// context); true with NULL and 0 for the empty array.
bool read_members(XpathContext* ctx, XpathAstNode* const* args, uint64_t index, const char* fn,
                  char*** out, uint64_t* count) noexcept {
    *out = nullptr;
    *count = 0;
    Result* holder = nullptr;
    std::string_view array;
    if (!array_arg(ctx, args, index + 1, index, fn, &holder, &array)) return false;
    ResultGuard holder_guard{holder};
    // A first pass counts the entries so the member list is allocated once. A second reader then
    // copies the values.
    uint64_t size = 0;
    MapEntryReader counter(array);
    std::string_view k, v;
    while (counter.next(&k, &v) == 1) ++size;
    if (size == 0) return true;
    auto** members = static_cast<char**>(heap_alloc(size * sizeof(char*)));
    if (!members) {
        no_memory(ctx);
        return false;
    }
    MapEntryReader reader(array);
    uint64_t made = 0;
    // The made < size guard stops the copy at the counted size even if the second pass yields more
    // entries.
    while (made < size && reader.next(&k, &v) == 1) {
        members[made] = heap_strdup(v);
        if (!members[made]) {
            // On a failed copy, the texts already made and the list are freed, so the caller owns
            // nothing.
            for (uint64_t i = 0; i < made; ++i) heap_free(members[i]);
            heap_free(members);
            no_memory(ctx);
            return false;
        }
        ++made;
    }
    *out = members;
    *count = made;
    return true;
}

} // namespace

char** array_members(XpathContext* ctx, XpathAstNode* const* args, uint64_t index,
                     uint64_t* count) noexcept {
    char** members = nullptr;
    // "array" is the name used in messages. On failure *count is reset to 0 and NULL is returned.
    if (!read_members(ctx, args, index, "array", &members, count)) *count = 0;
    return members;
}

bool sequence_append_result(Result* sequence, const Result* call) noexcept {
    if (!sequence || sequence->type != ResultType::nodeset || !sequence->nodes || !call)
        return false;
    // A result that is not a node-set is appended as the string of its text. For example, the
    // number 3 becomes one string item. Success is judged by growth of the count.
    if (call->type != ResultType::nodeset) {
        char* text = xpath_result_to_string(call);
        if (!text) return false;
        const uint64_t before = sequence->nodes->count;
        sequence_append_string(sequence, text);
        heap_free(text);
        return sequence->nodes->count > before;
    }
    // A node-set with no list appends nothing and still succeeds.
    if (!call->nodes) return true;
    for (uint64_t i = 0; i < call->nodes->count; ++i) {
        void* it = call->nodes->items[i];
        // Pointers that are not item records are skipped without error.
        if (!is_item_pointer(it)) continue;
        const NodeKind k = item_kind(it);
        if (k == NodeKind::item || k == NodeKind::attribute || k == NodeKind::namespace_) {
            // Item, attribute and namespace records are copied into the sequence. Tree nodes are
            // appended by pointer and stay shared.
            void* copy = xpath_record_copy(it);
            if (!copy) return false;
            // the copies are the sequence's: attribute and namespace records too
            if (k == NodeKind::attribute) sequence->nodes->owns_attributes = 1;
            if (k == NodeKind::namespace_) sequence->nodes->owns_namespaces = 1;
            if (!nodeset_append_owned(sequence->nodes, copy)) {
                // The copy is freed when the append fails, because the sequence never received it.
                xpath_record_free(copy);
                return false;
            }
        } else if (!nodeset_append(sequence->nodes, it)) {
            return false;
        }
    }
    return true;
}

// ---- Function items --------------------------------------------------------------------------

Result* fn_function_lookup(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    // Both arguments are required, so calls with fewer than two arguments fail with the NULL-node
    // message.
    if (n < 2 || !args[0] || !args[1]) return xpath_fail(ctx, "NULL AST node");
    ResultGuard name_r(xpath_eval_node(ctx, args[0]));
    if (!name_r.r) return nullptr;
    ResultGuard arity_r(xpath_eval_node(ctx, args[1]));
    if (!arity_r.r) return nullptr;
    TextGuard name;
    name.p = result_value_text(name_r.r);
    if (!name.p) return no_memory(ctx);
    arity_r.r = xpath_result_unwrap_number(arity_r.release());
    // The arity is truncated, so 2.9 looks up arity 2.
    const double arity = std::trunc(xpath_argument_number(arity_r.r));
    std::string_view wanted(name.p);
    // A leading "fn:" is dropped, so "fn:concat" and "concat" find the same entry.
    if (wanted.substr(0, 3) == "fn:") wanted.remove_prefix(3);
    Result* out = sequence_result_new();
    if (!out) return no_memory(ctx);
    // An empty name or a context with no function table finds no entry.
    const FunctionEntry* e = ctx->functions && !wanted.empty()
                                 ? function_table_find(ctx->functions, wanted)
                                 : nullptr;
    // A NaN arity, one below the minimum, one above the maximum, or one above 2147483647 gives the
    // empty sequence, not an error. A negative max_arity places no upper bound.
    if (e && !std::isnan(arity) && arity >= e->min_arity && arity <= 2147483647.0 &&
        (e->max_arity < 0 || arity <= e->max_arity)) {
        try {
            // Builds the reference text. For "concat" with arity 3 this gives "\x03FRconcat#3".
            String text("\x03" "FR");
            text.append(wanted);
            text.push_back('#');
            text.append(std::to_string(static_cast<int64_t>(arity)));
            const uint64_t before = out->nodes->count;
            sequence_append_text(out, text.c_str());
            // A failed append is detected by the unchanged count and rethrown, so it shares the
            // catch's cleanup.
            if (out->nodes->count == before) throw std::bad_alloc();
        } catch (const std::bad_alloc&) {
            xpath_result_free(out);
            return no_memory(ctx);
        }
    }
    return out;
}

Result* fn_function_name(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    TextGuard fn;
    if (!function_arg(ctx, args, 0, "function-name", &fn.p)) return nullptr;
    const std::string_view t(fn.p);
    // Only function references carry a name; any other function item gives the empty sequence.
    if (!is_function_reference(t)) {
        Result* empty = sequence_result_new();
        return empty ? empty : no_memory(ctx);
    }
    // Skips the marker, 'F' and 'R', then cuts at '#'. "\x03FRconcat#3" gives "concat", without
    // the "fn:" prefix.
    std::string_view name = t.substr(3);
    name = name.substr(0, name.find('#'));
    Result* out = xpath_result_string_copy(name);
    return out ? out : no_memory(ctx);
}

Result* fn_function_arity(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    TextGuard fn;
    if (!function_arg(ctx, args, 0, "function-arity", &fn.p)) return nullptr;
    // The arity is read from the function item text by function_item_arity.
    Result* out = xpath_result_number(static_cast<double>(function_item_arity(fn.p)));
    return out ? out : no_memory(ctx);
}

// ---- Higher-order functions ------------------------------------------------------------------

Result* fn_for_each(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    ItemTextsGuard items;
    // The sequence is evaluated before the function argument, so an error in the sequence reports
    // first.
    items.texts = argument_item_texts(ctx, args, n, 0, &items.count);
    if (!items.texts) return nullptr;
    TextGuard fn;
    if (!function_arg(ctx, args, 1, "for-each", &fn.p)) return nullptr;
    return for_each_text(ctx, items.texts, items.count, fn.p, false, false);
}

Result* fn_filter(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    ItemTextsGuard items;
    items.texts = argument_item_texts(ctx, args, n, 0, &items.count);
    if (!items.texts) return nullptr;
    TextGuard fn;
    if (!function_arg(ctx, args, 1, "filter", &fn.p)) return nullptr;
    // Keeps the input items themselves, in order, wherever truth() holds for the call result.
    return for_each_text(ctx, items.texts, items.count, fn.p, true, false);
}

Result* fn_fold_left(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    ItemTextsGuard items;
    items.texts = argument_item_texts(ctx, args, n, 0, &items.count);
    if (!items.texts) return nullptr;
    return fold(ctx, args, items.texts, items.count, false);
}

Result* fn_fold_right(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    ItemTextsGuard items;
    items.texts = argument_item_texts(ctx, args, n, 0, &items.count);
    if (!items.texts) return nullptr;
    return fold(ctx, args, items.texts, items.count, true);
}

// Each key is computed once per item, in input order, and a key function is called once per item.
// Indices are sorted so the texts never move. The stable sort keeps items with equal keys in input
// order.
Result* fn_sort(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    ItemTextsGuard items;
    items.texts = argument_item_texts(ctx, args, n, 0, &items.count);
    if (!items.texts) return nullptr;
    TextGuard fn;
    // the collation (second argument) is not read: every comparison is by code point
    if (n >= 3 && !function_arg(ctx, args, 2, "sort", &fn.p)) return nullptr;
    try {
        // Allocation and the key builders may throw bad_alloc, which the catch below turns into
        // out of memory.
        Vector<SortKey> keys(items.count);
        for (uint64_t i = 0; i < items.count; ++i) {
            if (!fn.p) {
                key_of_text(items.texts[i], keys[i]);
                continue;
            }
            const char* arg = items.texts[i];
            ResultGuard k(xpath_call_function_item(ctx, fn.p, &arg, 1));
            // A failed key call keeps its own message in the context.
            if (!k.r) return nullptr;
            key_of_result(k.r, keys[i]);
        }
        Vector<uint64_t> order(items.count);
        for (uint64_t i = 0; i < items.count; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&keys](uint64_t a, uint64_t b) {
            return key_less(keys[a], keys[b]);
        });
        Result* out = sequence_result_new();
        if (!out) return no_memory(ctx);
        for (uint64_t i : order) {
            const uint64_t before = out->nodes->count;
            sequence_append_text(out, items.texts[i]);
            if (out->nodes->count == before) {
                xpath_result_free(out);
                return no_memory(ctx);
            }
        }
        return out;
    } catch (const std::bad_alloc&) {
        return no_memory(ctx);
    }
}

Result* fn_for_each_pair(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    ItemTextsGuard a, b;
    a.texts = argument_item_texts(ctx, args, n, 0, &a.count);
    if (!a.texts) return nullptr;
    b.texts = argument_item_texts(ctx, args, n, 1, &b.count);
    if (!b.texts) return nullptr;
    TextGuard fn;
    if (!function_arg(ctx, args, 2, "for-each-pair", &fn.p)) return nullptr;
    Result* out = sequence_result_new();
    if (!out) return no_memory(ctx);
    // Only the shorter length is walked. With 3 and 5 items there are 3 calls, and the last 2
    // items of the longer sequence are never used.
    const uint64_t count = std::min(a.count, b.count);
    for (uint64_t i = 0; i < count; ++i) {
        const char* pair[2] = {a.texts[i], b.texts[i]};
        ResultGuard call(xpath_call_function_item(ctx, fn.p, pair, 2));
        if (!call.r) {
            xpath_result_free(out);
            return nullptr;
        }
        // append_or_fail has already freed `out` on failure.
        if (!append_or_fail(ctx, out, call.r)) return nullptr;
    }
    return out;
}

Result* fn_apply(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    TextGuard fn;
    if (!function_arg(ctx, args, 0, "apply", &fn.p)) return nullptr;
    uint64_t count = 0;
    char** members = nullptr;
    // The array's members become the argument list, so the call's arity equals the member count.
    if (!read_members(ctx, args, 1, "apply", &members, &count)) return nullptr;
    // the members pass unchanged: markup-looking strings stay strings, references stay nodes
    Result* r = xpath_call_function_item(ctx, fn.p, members, count);
    for (uint64_t i = 0; i < count; ++i) heap_free(members[i]);
    heap_free(members);
    return r;
}

Result* fn_map_for_each(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    // The builder is cleared on every exit path below.
    MapBuilder b{};
    if (!map_builder_read_arg(ctx, args, 0, &b)) {
        map_builder_clear(&b);
        return nullptr;
    }
    TextGuard fn;
    if (!function_arg(ctx, args, 1, "map:for-each", &fn.p)) {
        map_builder_clear(&b);
        return nullptr;
    }
    Result* out = sequence_result_new();
    // If the new sequence could not be allocated, the loop does not run and the last line reports
    // out of memory.
    for (uint64_t i = 0; out && i < b.count; ++i) {
        const char* pair[2] = {b.keys[i], b.values[i]};
        // Each entry is passed as (key, value), in the builder's order.
        ResultGuard call(xpath_call_function_item(ctx, fn.p, pair, 2));
        if (!call.r) {
            xpath_result_free(out);
            map_builder_clear(&b);
            return nullptr;
        }
        // Each call adds one string of its result's text, not the result's items.
        if (!append_string_form(out, call.r)) {
            xpath_result_free(out);
            // Setting `out` to NULL ends the loop, and the last line reports out of memory.
            out = nullptr;
        }
    }
    map_builder_clear(&b);
    return out ? out : no_memory(ctx);
}

namespace {

// The members of the array of argument 0; false when the argument failed or is no array
// (message in the context).
bool members_arg(XpathContext* ctx, XpathAstNode* const* args, const char* fn,
                 ItemTextsGuard& m) noexcept {
    // The array is always read from argument 0.
    return read_members(ctx, args, 0, fn, &m.texts, &m.count);
}

} // namespace

Result* fn_array_for_each(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    ItemTextsGuard m;
    if (!members_arg(ctx, args, "array:for-each", m)) return nullptr;
    TextGuard fn;
    if (!function_arg(ctx, args, 1, "array:for-each", &fn.p)) return nullptr;
    // Unlike fn_for_each, each call result is appended as one string of its text.
    return for_each_text(ctx, m.texts, m.count, fn.p, false, true);
}

Result* fn_array_filter(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    ItemTextsGuard m;
    if (!members_arg(ctx, args, "array:filter", m)) return nullptr;
    TextGuard fn;
    if (!function_arg(ctx, args, 1, "array:filter", &fn.p)) return nullptr;
    // The kept members are returned as a sequence of their texts, not rebuilt into an array.
    return for_each_text(ctx, m.texts, m.count, fn.p, true, false);
}

Result* fn_array_fold_left(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    ItemTextsGuard m;
    if (!members_arg(ctx, args, "array:fold-left", m)) return nullptr;
    // The start value and function are arguments 1 and 2, as for fn:fold-left.
    return fold(ctx, args, m.texts, m.count, false);
}

Result* fn_array_fold_right(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    ItemTextsGuard m;
    if (!members_arg(ctx, args, "array:fold-right", m)) return nullptr;
    // Visits the members from last to first, passing (member, accumulator).
    return fold(ctx, args, m.texts, m.count, true);
}

} // namespace morvane::xpath
