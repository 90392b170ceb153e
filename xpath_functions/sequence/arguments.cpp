// Sequence results and the argument readers of the function library.
#include "xpath_functions/sequence/arguments.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/runtime/heap.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

// Builds the result and its node set as two allocations. When the set cannot be made, the
// half-built result is freed, so a NULL return leaves nothing behind.
Result* sequence_result_new() noexcept {
    Result* r = xpath_result_new(ResultType::nodeset);
    if (!r) return nullptr;
    NodeSet* set = nodeset_new(kNodeSetInline);
    if (!set) {
        xpath_result_free(r);
        return nullptr;
    }
    // owns_items marks items appended with nodeset_append_owned as belonging to the set. Tree
    // nodes appended with nodeset_append stay borrowed.
    set->owns_items = 1;
    set->sequence = 1;
    r->nodes = set;
    return r;
}

// Returns silently on a NULL sequence, a result that is not a node-set, or one without a set, so a
// caller cannot learn of a bad target here. append_item in the sequence functions compares counts
// before and after for that reason.
void sequence_append_text(Result* sequence, const char* text) noexcept {
    if (!sequence || sequence->type != ResultType::nodeset || !sequence->nodes) return;
    const std::string_view t = text ? std::string_view(text) : std::string_view();
    // only the registry's decoder turns a text into a node: a look-alike stays text
    if (typed_letter(t) == 'P') {
        // A 'P' text that does not decode to a live node falls through to xpath_item_from_text
        // below and is kept as a text.
        if (MorvaneNode* target = node_reference_decode(t)) {
            if (target->kind == NodeKind::element) {
                (void)nodeset_append(sequence->nodes, target); // borrowed, like every tree node
                return;
            }
            // A non-element node is appended as its string-value, so attributes and text nodes
            // travel as strings. A NULL string-value appends nothing.
            char* value = xpath_node_string_value(target);
            if (!value) return;
            ItemNode* item = xpath_item_new(value, std::strlen(value));
            heap_free(value);
            if (item) (void)nodeset_append_owned(sequence->nodes, item);
            return;
        }
    }
    // NULL text has already become the empty view, so it reaches here as an empty text.
    ItemNode* item = xpath_item_from_text(t);
    if (item) (void)nodeset_append_owned(sequence->nodes, item);
}

void sequence_append_string(Result* sequence, std::string_view text) noexcept {
    if (!sequence || sequence->type != ResultType::nodeset || !sequence->nodes) return;
    // An empty view may carry a NULL data pointer. It is replaced by "" so the item constructor
    // never sees NULL, while the length still comes from the view.
    ItemNode* item = xpath_item_new(text.data() ? text.data() : "", text.size());
    if (item) (void)nodeset_append_owned(sequence->nodes, item);
}

// A NULL result reads as the empty string. Node-sets and any type the switch does not name fall to
// the default and give NULL, which result_item_strings turns into "".
char* xpath_result_string_form(const Result* r) noexcept {
    if (!r) return heap_strdup("");
    switch (r->type) {
    case ResultType::boolean:
        return heap_strdup(r->boolean ? "true" : "false");
    case ResultType::number: {
        // Exact integers are printed from the int64 field rather than the double, so values past
        // 2^53 keep every digit. For example, 9007199254740993 as a double would print as ...992.
        // An int64 needs at most 20 characters with its sign, so 24 bytes always fit. to_chars
        // writes no terminator, hence the explicit length.
        if (r->exact_integer_flag) {
            char buf[24];
            const auto e = std::to_chars(buf, buf + sizeof buf, r->exact_integer);
            return heap_strdup(std::string_view(buf, static_cast<std::size_t>(e.ptr - buf)));
        }
        // false asks for the double form. argument_item_texts passes true only for xs:float.
        return xpath_number_to_xsd_string(r->number, false);
    }
    case ResultType::string:
        return heap_strdup(r->string ? r->string : "");
    default:
        return nullptr;
    }
}

namespace {

// Function items and function references can carry the letter 'F' too, so they are excluded before
// a text counts as a float.
bool is_float_item(std::string_view t) noexcept {
    return typed_letter(t) == 'F' && !is_function_item(t) && !is_function_reference(t);
}

// The bytes are bounded by the stored length, not by a terminator. An item without text reads as
// empty.
std::string_view item_view(const ItemNode* item) noexcept {
    return item->text ? std::string_view(item->text, item->length) : std::string_view();
}

// Only item pointers whose kind is NodeKind::item are cast. Tree nodes give NULL, which lets
// callers branch between item and node.
const ItemNode* as_item_node(const void* it) noexcept {
    return is_item_pointer(it) && item_kind(it) == NodeKind::item ? static_cast<const ItemNode*>(it)
                                                                  : nullptr;
}

// The string-value of one node-set member as the result accessors print it.
char* member_value_text(const void* it) noexcept {
    // A node reference item is read through to the node it names. A reference that no longer
    // decodes, and any other member, takes the generic string-value path below.
    if (const ItemNode* item = as_item_node(it)) {
        if (item_letter(item) == 'P') {
            if (MorvaneNode* target = node_reference_decode(item_typed_text(item)))
                return xpath_node_string_value(target);
        }
    }
    return xpath_node_string_value(it);
}

// Evaluates one argument; NULL with the message in the context.
// A growable pair of arrays (texts and, when asked, classes) that frees what it holds unless
// it is released to the caller.
class TextArray {
public:
    // with_classes fixes once whether a class byte is kept beside each text. reserve and push both
    // test it, so it must not change while arrays are held.
    TextArray(bool with_classes) noexcept : with_classes_(with_classes) {}
    // After release, texts_ is NULL and count_ is 0, so item_texts_free returns at once and only
    // what was never handed over is freed.
    ~TextArray() {
        item_texts_free(texts_, count_);
        heap_free(classes_);
    }
    TextArray(const TextArray&) = delete;
    TextArray& operator=(const TextArray&) = delete;

    // Grows to exactly `want` slots by allocating fresh arrays and copying the live prefix. A
    // request of 0 is raised to 1, so the arrays are never NULL after success. A failed allocation
    // frees only the new arrays and leaves the old ones and the counts as they were. Pushes into
    // capacity 1 grow it to 2, 4, 8.
    [[nodiscard]] bool reserve(uint64_t want) noexcept {
        if (want < 1) want = 1;
        if (want <= capacity_) return true;
        auto* t = static_cast<char**>(heap_alloc(want * sizeof(char*)));
        uint8_t* c = with_classes_ ? static_cast<uint8_t*>(heap_alloc(want)) : nullptr;
        if (!t || (with_classes_ && !c)) {
            heap_free(t);
            heap_free(c);
            return false;
        }
        if (count_) {
            std::memcpy(t, texts_, count_ * sizeof(char*));
            if (with_classes_) std::memcpy(c, classes_, count_);
        }
        heap_free(texts_);
        heap_free(classes_);
        texts_ = t;
        classes_ = c;
        capacity_ = want;
        return true;
    }
    // Takes the text (heap); false (the text freed) when memory runs out.
    [[nodiscard]] bool push(char* text, NumericClass cls) noexcept {
        // A NULL text means an earlier copy ran out of memory. It is reported as a failed push, so
        // callers map it to out_of_memory like any other allocation failure.
        if (!text) return false;
        // Doubling is enough because capacity is at least 1 after any reserve. Even a push before
        // any reserve calls reserve(0), which becomes 1.
        if (count_ == capacity_ && !reserve(capacity_ * 2)) {
            heap_free(text);
            return false;
        }
        texts_[count_] = text;
        if (with_classes_) classes_[count_] = static_cast<uint8_t>(cls);
        ++count_;
        return true;
    }
    // Hands both arrays to the caller and empties the object, so the destructor frees nothing
    // afterwards. Pass NULL for classes only on an array built without classes.
    char** release(uint64_t* count, uint8_t** classes) noexcept {
        *count = count_;
        if (classes) *classes = classes_;
        char** out = texts_;
        texts_ = nullptr;
        classes_ = nullptr;
        count_ = capacity_ = 0;
        return out;
    }

private:
    bool with_classes_;
    char** texts_ = nullptr;
    uint8_t* classes_ = nullptr;
    uint64_t count_ = 0;
    uint64_t capacity_ = 0;
};

// Out of memory: everything made so far is freed by its owner; the message says why.
std::nullptr_t out_of_memory(XpathContext* ctx) noexcept {
    xpath_fail(ctx, "Out of memory reading a function argument");
    return nullptr;
}

// Whether an item text is an array: a map text whose n entries are keyed by numbers 1..n.
// Checked without allocating, so a failed flattening afterwards can only mean memory.
bool looks_like_array(std::string_view t) noexcept {
    if (!is_map_text(t)) return false;
    MapEntryReader count_reader(t);
    std::string_view k, v;
    uint64_t n = 0;
    int rc;
    while ((rc = count_reader.next(&k, &v)) == 1) ++n;
    if (rc < 0) return false;
    MapEntryReader reader(t);
    // The second pass needs n to bound the keys. Each key must be a whole decimal number in 1..n
    // with nothing after the digits. With n = 3, keys 1, 2, 3 pass, while a key of 0, 4, "2a" or
    // "" fails.
    while (reader.next(&k, &v) == 1) {
        uint64_t pos = 0;
        const auto r = std::from_chars(k.data(), k.data() + k.size(), pos);
        if (k.empty() || r.ec != std::errc() || r.ptr != k.data() + k.size() || pos < 1 || pos > n)
            return false;
    }
    return true;
}

// The class of a single value that is not a node-set.
NumericClass single_value_class(const Result* r, std::string_view text) noexcept {
    // The declared type name decides first: xs:float and xs:decimal give their class whatever the
    // text says.
    const std::string_view type = r->type_name ? r->type_name : "";
    if (type == "xs:float") return NumericClass::float_;
    if (type == "xs:decimal") return NumericClass::decimal;
    // An integer must be a number that is either exact or typed xs:integer, and its text must be
    // plain signed digits. Every other value, strings and booleans included, is classed as double.
    if (r->type == ResultType::number && (r->exact_integer_flag || type == "xs:integer") &&
        signed_digits(text))
        return NumericClass::integer;
    return NumericClass::double_;
}

} // namespace

void item_texts_free(char** texts, uint64_t count) noexcept {
    // A NULL array is ignored even with a nonzero count. Otherwise count must not exceed the
    // array's length, because every text up to it is freed before the array.
    if (!texts) return;
    for (uint64_t i = 0; i < count; ++i) heap_free(texts[i]);
    heap_free(texts);
}

NumericClass item_numeric_class(const char* text) noexcept {
    if (!text) return NumericClass::none;
    const std::string_view t(text);
    // A text without the marker at its front is plain and is classed by parsing it. An empty text
    // is none.
    if (t.empty() || t[0] != kTypedMarker) {
        if (t.empty()) return NumericClass::none;
        const double v = xpath_parse_number(t, false);
        // the reader gives NaN for anything that is no number; "NaN" itself is one
        return !std::isnan(v) || t == "NaN" ? NumericClass::double_ : NumericClass::none;
    }
    // A typed text is classed by its letter alone, except for 'F' and 'N', which need a further
    // check.
    switch (typed_letter(t)) {
    case 'D':
        return NumericClass::decimal;
    case 'O':
        return NumericClass::double_;
    case 'F':
        return is_function_item(t) || is_function_reference(t) ? NumericClass::none
                                                               : NumericClass::float_;
    case 'N': {
        // 'N' skips the two header bytes and counts as integer only when the rest is plain signed
        // digits. Anything else there is double.
        std::string_view digits = t.substr(2);
        return signed_digits(digits) ? NumericClass::integer : NumericClass::double_;
    }
    default:
        return NumericClass::none;
    }
}

char* result_value_text(const Result* r) noexcept {
    // Only the first member of a node-set counts, so a sequence of several items reads as its
    // first. An empty or missing set gives a fresh "" rather than NULL.
    if (r && r->type == ResultType::nodeset) {
        if (!r->nodes || r->nodes->count == 0) return heap_strdup("");
        return member_value_text(r->nodes->items[0]);
    }
    return xpath_result_string_form(r);
}

char** argument_item_strings(XpathContext* ctx, XpathAstNode* const* args, uint64_t, uint64_t index,
                             uint64_t* count, int32_t* all_float, bool flatten,
                             uint8_t** classes) noexcept {
    // The outputs are cleared before any early return, so callers see 0 and NULL on every failure.
    // The guard frees the evaluated result once result_item_strings has built its own heap texts.
    if (count) *count = 0;
    if (all_float) *all_float = 0;
    if (classes) *classes = nullptr;
    if (!ctx || !count) return nullptr;
    ResultGuard guard{evaluate_argument(ctx, args, index)};
    if (!guard.r) return nullptr;
    return result_item_strings(ctx, guard.r, count, all_float, flatten, classes);
}

char** result_item_strings(XpathContext* ctx, const Result* r, uint64_t* count,
                           int32_t* all_float, bool flatten, uint8_t** classes) noexcept {
    if (count) *count = 0;
    if (all_float) *all_float = 0;
    if (classes) *classes = nullptr;
    if (!ctx || !count || !r) return nullptr;
    // floats starts at 1 and is cleared by any item that is not a float. It is reported only for a
    // non-empty result, so an empty argument always gives all_float 0.
    int32_t floats = 1;
    TextArray out(classes != nullptr);
    // sized for the items, and never NULL: an empty argument is an array without entries
    if (!out.reserve(r->type == ResultType::nodeset && r->nodes ? r->nodes->count : 1))
        return out_of_memory(ctx);
    if (r->type != ResultType::nodeset) {
        char* text = xpath_result_string_form(r);
        // A single value with no string form becomes "". If even that copy fails, push sees NULL
        // and the call reports out of memory.
        if (!text) text = heap_strdup("");
        const NumericClass cls = text ? single_value_class(r, text) : NumericClass::none;
        if (!out.push(text, cls)) return out_of_memory(ctx);
        if (!r->type_name || std::strcmp(r->type_name, "xs:float") != 0) floats = 0;
    } else if (r->nodes) {
        const NodeSet* set = r->nodes;
        for (uint64_t i = 0; i < set->count; ++i) {
            const void* it = set->items[i];
            const ItemNode* item = as_item_node(it);
            const std::string_view t = item ? item_typed_text(item) : std::string_view();
            // With flatten, an array item is replaced by its members in order. looks_like_array
            // has already checked the shape, so a false from array_flatten_members can only mean
            // memory.
            if (flatten && item && looks_like_array(t)) {
                char** members = nullptr;
                uint64_t m = 0;
                if (!array_flatten_members(t, &members, &m)) return out_of_memory(ctx);
                bool ok = true;
                uint64_t j = 0;
                // The loop stops at the first failed push. Each member is cleared from the array
                // before it is handed over, so the loop below frees only members never taken.
                for (; j < m && ok; ++j) {
                    char* member = members[j] ? members[j] : heap_strdup("");
                    members[j] = nullptr;
                    // A member whose letter is kStringLetter loses its two header bytes in place.
                    // The memmove also moves the terminator, so the member then reads as plain
                    // text.
                    if (member && typed_letter(member) == kStringLetter)
                        std::memmove(member, member + 2, std::strlen(member + 2) + 1);
                    ok = out.push(member, item_numeric_class(member));
                }
                for (; j < m; ++j) heap_free(members[j]);
                heap_free(members);
                if (!ok) return out_of_memory(ctx);
                continue;
            }
            // value is NULL when memory runs out, and push then fails. A tree node is always class
            // none.
            char* value = xpath_node_string_value(it);
            // a string item with the marker's bytes is no typed number
            const NumericClass cls =
                !item || (item->form != ItemForm::typed && typed_letter(item_view(item)))
                    ? NumericClass::none
                    : item_numeric_class(item->text);
            if (!out.push(value, cls)) return out_of_memory(ctx);
            // Any tree node or non-float item clears floats for the whole argument.
            if (!item || !is_float_item(t)) floats = 0;
        }
    }
    char** texts = out.release(count, classes);
    if (all_float && *count) *all_float = floats;
    return texts;
}

char** argument_item_texts(XpathContext* ctx, XpathAstNode* const* args, uint64_t, uint64_t index,
                           uint64_t* count) noexcept {
    if (count) *count = 0;
    if (!ctx || !count) return nullptr;
    ResultGuard guard{evaluate_argument(ctx, args, index)};
    const Result* r = guard.r;
    if (!r) return nullptr;
    TextArray out(false);
    // A single value needs one slot, and a node-set one slot per member.
    if (!out.reserve(r->type == ResultType::nodeset && r->nodes ? r->nodes->count : 1))
        return out_of_memory(ctx);
    if (r->type == ResultType::number) {
        char* number = nullptr;
        // A number keeps its cached text when it has one. Otherwise XPath 1.0 mode and exact
        // integers use the plain string form, while XPath 2.0 prints the XSD form in float
        // precision for xs:float.
        if (r->cached_text) {
            number = heap_strdup(r->cached_text);
        } else if (!ctx->xpath2_semantics || r->exact_integer_flag) {
            number = xpath_result_string_form(r);
        } else {
            const bool is_float = r->type_name && std::strcmp(r->type_name, "xs:float") == 0;
            number = xpath_number_to_xsd_string(r->number, is_float);
        }
        if (!number) return out_of_memory(ctx);
        const std::size_t len = std::strlen(number);
        // Two header bytes plus the terminator: "42" needs a 5-byte buffer holding the marker, the
        // letter, '4', '2' and NUL. If this allocation fails, text stays NULL and push reports out
        // of memory after the number is freed.
        auto* text = static_cast<char*>(heap_alloc(len + 3));
        if (text) {
            text[0] = kTypedMarker;
            text[1] = number_letter(r->type_name);
            std::memcpy(text + 2, number, len + 1);
        }
        heap_free(number);
        if (!out.push(text, NumericClass::none)) return out_of_memory(ctx);
    } else if (r->type == ResultType::boolean) {
        // Per the header, booleans travel as typed boolean item texts.
        char* text = heap_strdup(r->boolean ? std::string_view("\x03"
                                                               "Btrue")
                                            : std::string_view("\x03"
                                                               "Bfalse"));
        if (!out.push(text, NumericClass::none)) return out_of_memory(ctx);
    } else if (r->type != ResultType::nodeset) {
        // A string, or any other single value, goes through string_item_text, which per the header
        // escapes a leading marker so it is never read as typed.
        TextGuard value(xpath_result_string_form(r));
        char* text = string_item_text(value.view());
        if (!out.push(text, NumericClass::none)) return out_of_memory(ctx);
    } else if (r->nodes) {
        for (uint64_t i = 0; i < r->nodes->count; ++i) {
            const void* it = r->nodes->items[i];
            char* text = nullptr;
            if (const ItemNode* item = as_item_node(it)) {
                // Only item nodes with letter 'P' are decoded. For any other item, target stays
                // NULL and the item's own text is used.
                MorvaneNode* target = item_letter(item) == 'P'
                                          ? node_reference_decode(item_typed_text(item))
                                          : nullptr;
                // a reference to an element passes on as it is; one to another node as text
                if (target && target->kind != NodeKind::element) {
                    TextGuard value(xpath_node_string_value(target));
                    text = value ? string_item_text(value.view()) : nullptr;
                } else {
                    text = item_text_of(item);
                }
            } else if (is_item_pointer(it) && item_kind(it) == NodeKind::element) {
                // ref has room for one byte past the reference. Only kNodeReferenceLength bytes
                // are copied, so no terminator is needed. A failed encode leaves text NULL, and
                // the call fails as out of memory.
                char ref[kNodeReferenceLength + 1];
                if (node_reference_encode(static_cast<const MorvaneNode*>(it), ref))
                    text = heap_strdup(std::string_view(ref, kNodeReferenceLength));
            } else {
                // a node's string-value is a string, whatever its bytes
                TextGuard value(xpath_node_string_value(it));
                text = value ? string_item_text(value.view()) : nullptr;
            }
            if (!out.push(text, NumericClass::none)) return out_of_memory(ctx);
        }
    }
    return out.release(count, nullptr);
}

char* arg_text_or_absent(XpathContext* ctx, XpathAstNode* const* args, uint64_t index) noexcept {
    if (!ctx) return nullptr;
    ResultGuard guard{evaluate_argument(ctx, args, index)};
    const Result* r = guard.r;
    if (!r) return nullptr;
    // An empty sequence gives NULL without setting a message. That is how a caller tells an absent
    // value from a failed one.
    if (r->type == ResultType::nodeset && (!r->nodes || r->nodes->count == 0)) return nullptr;
    char* text = result_value_text(r);
    // Only a failed copy lands here. The message is set, and the NULL then leaves like any other
    // failure.
    if (!text) out_of_memory(ctx);
    return text;
}

Result* evaluate_argument(XpathContext* ctx, XpathAstNode* const* args, uint64_t index) noexcept {
    // index is not checked against the argument count, so the caller must pass one below n. A NULL
    // args array or a NULL slot fails with the message.
    const XpathAstNode* node = args ? args[index] : nullptr;
    if (!node) return xpath_fail(ctx, "NULL AST node");
    return xpath_eval_node(ctx, node);
}

} // namespace morvane::xpath
