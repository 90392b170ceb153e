// The sequence and aggregate functions: exists, empty, head, tail, reverse, unordered,
// collection, subsequence, remove, insert-before, index-of, distinct-values, avg, min, max and
// the three cardinality checks. Each callback is an XpathFunction reached through the function
// table.
#pragma once

#include <cstdint>

#include "xpath/eval/context.h"

namespace morvane::xpath {

Result* fn_exists(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_empty(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_head(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_tail(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_reverse(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_unordered(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_collection(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_subsequence(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_remove(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_insert_before(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_index_of(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_distinct_values(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_avg(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_min(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_max(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_zero_or_one(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_one_or_more(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_exactly_one(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// A duration's lexical text (optional "-", "P", number-designator components, "T" before the
// time part) as months and seconds. false with the outputs untouched for any other text.
[[nodiscard]] bool duration_components_parse(const char* text, double* months,
                                             double* seconds) noexcept;
// The canonical text of a duration ("PT60S" gives "PT1M", zero "PT0S"): a new heap text, or
// NULL when the text does not parse or memory runs out.
char* duration_canonical_text(const char* text) noexcept;

} // namespace morvane::xpath
