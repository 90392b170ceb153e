// The common ground of the function library: sequence results built item by item, the text
// form of a single value, the numeric class of an item text, and the readers that evaluate one
// argument of a call into an array of item texts.
#pragma once

#include <cstdint>

#include "core/runtime/heap.h"
#include "xpath/eval/context.h"

namespace morvane::xpath {

// Numeric classes of item texts.
enum class NumericClass : uint8_t { integer = 0, double_ = 1, float_ = 2, decimal = 3, none = 4 };

// A new empty sequence result (type 0, a node-set that owns its items and is marked as a
// sequence); NULL when memory runs out.
Result* sequence_result_new() noexcept;

// Appends the item of an item text (xpath/values/typed_item.h: a text the engine wrote, such as
// argument_item_texts gives). A reference to a live element appends that element itself
// (borrowed, as tree nodes always are); a reference to any other live node appends the node's
// string-value; an escaped string appends that string; other typed texts a typed item, plain
// texts a string. NULL reads as the empty text. The caller keeps its text. Nothing is appended
// when memory runs out.
void sequence_append_text(Result* sequence, const char* text) noexcept;
// Appends a string item holding these bytes, whatever they are (never decoded).
void sequence_append_string(Result* sequence, std::string_view text) noexcept;

// A single value as text in the XPath 2.0 form: "true"/"false", an exact integer in decimal,
// other numbers in the canonical XSD form, a copy of a string, "" for NULL. NULL for node-sets
// and sequences, and when memory runs out.
char* xpath_result_string_form(const Result* r) noexcept;

// The numeric class of an item text (NULL: none).
NumericClass item_numeric_class(const char* text) noexcept;

// The text of a result as one value: the string form of a single value, or the string-value of
// the first item of a node-set or sequence ("" when it is empty; a reference to a live node
// reads as that node). NULL only when memory runs out.
char* result_value_text(const Result* r) noexcept;

// Item text arrays: heap arrays of heap texts; the caller frees every text, then the array
// (item_texts_free does both). An empty argument gives a non-NULL array and a count of 0.

// Evaluates argument `index` and gives the string value of each item. `all_float` (optional)
// is set to 1 when every item is a float; `flatten` replaces each array item by its members;
// `classes` (optional) receives a heap array of one NumericClass byte per text. NULL when the
// argument node is missing ("NULL AST node"), fails to evaluate (its message stays), or memory
// runs out (everything made is freed).
char** argument_item_strings(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                             uint64_t index, uint64_t* count, int32_t* all_float, bool flatten,
                             uint8_t** classes) noexcept;
// The same over a value already evaluated (NULL when memory runs out).
char** result_item_strings(XpathContext* ctx, const Result* r, uint64_t* count,
                           int32_t* all_float, bool flatten, uint8_t** classes) noexcept;

// Evaluates argument `index` and gives each item as an item text (xpath/values/typed_item.h)
// that keeps its type, for passing items on: elements as node references, numbers and booleans
// as typed items, typed items unchanged, strings and other nodes' string-values as strings
// (escaped when they begin with the marker). NULL as for argument_item_strings.
char** argument_item_texts(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, uint64_t index,
                           uint64_t* count) noexcept;

// Frees an item text array of `count` texts; NULL is ignored.
void item_texts_free(char** texts, uint64_t count) noexcept;

// The value text of argument `index` (as result_value_text), or NULL when the argument is
// missing, fails to evaluate, is an empty sequence, or memory runs out.
char* arg_text_or_absent(XpathContext* ctx, XpathAstNode* const* args, uint64_t index) noexcept;

// Evaluates argument `index`: NULL with "NULL AST node" when it is missing, or with the
// evaluation's own message when it fails.
Result* evaluate_argument(XpathContext* ctx, XpathAstNode* const* args, uint64_t index) noexcept;

// Releases an item text array (item_texts_free) when the scope ends.
struct ItemTextsGuard {
    char** texts = nullptr;
    uint64_t count = 0;
    ItemTextsGuard() noexcept = default;
    ItemTextsGuard(ItemTextsGuard&& o) noexcept : texts(o.texts), count(o.count) {
        o.texts = nullptr;
        o.count = 0;
    }
    ItemTextsGuard(const ItemTextsGuard&) = delete;
    ItemTextsGuard& operator=(const ItemTextsGuard&) = delete;
    ~ItemTextsGuard() { item_texts_free(texts, count); }
};

} // namespace morvane::xpath
