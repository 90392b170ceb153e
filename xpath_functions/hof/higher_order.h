// Function items and the higher-order functions, with the codec that carries values across
// function-item calls as item texts (xpath/values/typed_item.h).
#pragma once

#include <cstdint>

#include "xpath/eval/context.h"

namespace morvane::xpath {

// ---- Codec -----------------------------------------------------------------------------------

// The function item text of argument `index`'s first item (heap), or NULL: none, a missing
// argument ("NULL AST node" in the context) or a failed evaluation (its message stays).
char* function_item_arg(XpathContext* ctx, XpathAstNode* const* args, uint64_t index) noexcept;

// A value as one text: NULL and the empty sequence "\x03E"; booleans "\x03Btrue"/"\x03Bfalse";
// numbers and strings as their text (numbers untyped); one typed item its text, one element
// its node reference; two or more items an array of them (sequence_encode_array), else the
// first item's string value. The result is not freed. NULL only when memory runs out.
char* result_to_typed_string(const Result* r) noexcept;
// The value of such a text, which is taken (freed): plain text a string; "\x03B" a boolean;
// "\x03E" the empty sequence; a live node reference that node (else the empty sequence); a
// non-empty array the sequence of its members (references as their nodes, other members as
// items holding their whole text); other maps, function items and attribute items a one-item
// sequence; any other typed text a string of its lexical part. NULL only without memory.
Result* typed_string_to_result(char* text) noexcept;
// The map text of an array holding the items of a sequence of two or more items (elements as
// node references, items as their texts); NULL for fewer items, for an item of any other kind
// (text, attribute or namespace nodes), or without memory.
char* sequence_encode_array(const Result* r) noexcept;
// The members (heap texts, in position order) of the one array in argument `index`; NULL with
// *count 0 when it is empty, or when the argument fails or is no array (then with the message
// in the context, XPTY0004 for a value that is no array).
char** array_members(XpathContext* ctx, XpathAstNode* const* args, uint64_t index,
                     uint64_t* count) noexcept;
// Appends a call result to a sequence: a node-set's items themselves (tree nodes shared, item
// records copied), any other value as its text. false when memory runs out.
[[nodiscard]] bool sequence_append_result(Result* sequence, const Result* call) noexcept;

// ---- Functions -------------------------------------------------------------------------------

Result* fn_function_lookup(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_function_name(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_function_arity(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_for_each(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_filter(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_fold_left(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_fold_right(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_sort(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_for_each_pair(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_apply(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_map_for_each(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_array_for_each(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_array_filter(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_array_fold_left(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_array_fold_right(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

} // namespace morvane::xpath
