// The math: functions, abs and round-half-to-even, and the stand-in of the regular-expression
// functions. Each callback is an XpathFunction reached through the function table.
#pragma once

#include <cstdint>

#include "xpath/eval/context.h"

namespace morvane::xpath {

Result* math_sqrt(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* math_exp(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* math_exp10(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* math_log(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* math_log10(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* math_sin(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* math_cos(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* math_tan(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* math_asin(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* math_acos(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* math_atan(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* math_pow(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* math_atan2(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* math_pi(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_abs(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_round_half_to_even(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
// matches, replace and tokenize: this build has no regular-expression engine, so they fail.
Result* regex_unavailable(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// Rounds half to even: integral values stay as they are, halves go to the even neighbour.
double round_half_even(double v) noexcept;

} // namespace morvane::xpath
