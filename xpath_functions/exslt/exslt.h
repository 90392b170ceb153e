// The EXSLT string, set and math functions (str:, set:, math:) and the small result and
// argument helpers they share with the XSLT processor. Arguments convert as XPath 1.0 does;
// results are strings, numbers or node-sets. A failing argument fails the call with the
// argument's message; running out of memory fails it with a message naming the function.
#pragma once

#include <cstdint>

#include "xpath/eval/context.h"
#include "xpath/functions/function_table.h"
#include "xpath/values/result.h"

namespace morvane::xpath {

// A string result holding a copy of the text (NULL reads as ""); NULL without memory.
Result* xpath_result_new_string(const char* text) noexcept;
// A number result with the exact-integer flag, type name and typed format cleared.
Result* xpath_result_new_number(double value) noexcept;
// A node-set result with an empty set (16 inline slots, owning nothing); NULL without memory.
Result* xpath_result_new_empty() noexcept;

// Argument `index` of a call as a new heap text (released with heap_free): the empty text when
// the call has fewer arguments. NULL when the evaluation fails (its message stays in the
// context) or memory runs out (a message is written).
char* exslt_arg_string(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                       uint64_t index) noexcept;
// Argument `index` as a number: NaN when the call has fewer arguments. false when the
// evaluation fails (its message stays in the context).
[[nodiscard]] bool exslt_arg_number(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                                    uint64_t index, double* out) noexcept;
// Argument `index` when it is a node-set or sequence: *out receives its result, which the
// caller releases (its `nodes` may be NULL, an empty set); any other value is released and
// *out is NULL. false when the evaluation fails (message in the context, *out NULL).
[[nodiscard]] bool exslt_arg_nodeset(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                                     uint64_t index, Result** out) noexcept;

// The callbacks, one per row of function_table_add_exslt.
Result* exslt_str_replace(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* exslt_str_tokenize(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* exslt_str_split(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* exslt_str_concat(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* exslt_str_padding(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* exslt_set_distinct(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* exslt_set_intersection(XpathContext* ctx, XpathAstNode* const* args,
                               uint64_t n) noexcept;
Result* exslt_set_difference(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* exslt_set_leading(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* exslt_set_trailing(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* exslt_math_max(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* exslt_math_min(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* exslt_math_abs(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* exslt_math_sqrt(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* exslt_math_power(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// The longest str:padding result, in characters.
inline constexpr uint64_t kExsltMaxPadding = 1000000;

} // namespace morvane::xpath
