// math:max, math:min, math:abs, math:sqrt and math:power. max and min read each node's
// string-value as a number; one value that is not a number makes the answer NaN, as does an
// empty node-set or an argument that is not a node-set.
#include <cmath>
#include <limits>

#include "core/runtime/heap.h"
#include "xpath/values/convert.h"
#include "xpath_functions/exslt/exslt.h"

namespace morvane::xpath {

namespace {

// Quiet NaN is the answer for a missing or non-node-set argument, for an empty set, for any member
// that does not parse as a number, and for a negative square root.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Wraps a double in a number result. When that allocation fails, the context gets an out-of-memory
// message naming the function, and the caller gets whatever xpath_fail returns.
Result* number_or_fail(XpathContext* ctx, double value, const char* function) noexcept {
    Result* r = xpath_result_new_number(value);
    return r ? r : xpath_fail(ctx, "Out of memory in %s", function);
}

// Shared by max and min; `largest` picks which comparison replaces the running best. Example for
// max over "3", "7", "5": i = 0 sets 3, then 7 > 3 sets 7, then 5 is not > 7, so the answer is 7.
Result* extreme(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, bool largest,
                const char* function) noexcept {
    Result* a = nullptr;
    // A false return means evaluating the argument failed and the message is already in the
    // context. A missing or non-node-set argument leaves `a` null, so the loop below never runs
    // and NaN comes back.
    if (!exslt_arg_nodeset(ctx, args, n, 0, &a)) return nullptr;
    double best = kNaN;
    const NodeSet* set = a ? a->nodes : nullptr;
    for (uint64_t i = 0; set && i < set->count; ++i) {
        char* text = xpath_node_string_value(set->items[i]);
        // A null text is treated as running out of memory; the argument result is released before
        // failing so it is not kept.
        if (!text) {
            xpath_result_free(a);
            return xpath_fail(ctx, "Out of memory in %s", function);
        }
        const double v = xpath_parse_number(text);
        heap_free(text);
        // One non-numeric member decides the answer. Comparisons against NaN are always false, so
        // without this early stop a later number would replace the NaN.
        if (std::isnan(v)) {
            best = kNaN;
            break;
        }
        // `i == 0` seeds `best` from the first member, since the starting NaN compares false with
        // every value.
        if (i == 0 || (largest ? v > best : v < best)) best = v;
    }
    // The argument is released on both the normal and the NaN exit before the result is built.
    xpath_result_free(a);
    return number_or_fail(ctx, best, function);
}

} // namespace

Result* exslt_math_max(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return extreme(ctx, args, n, true, "math:max");
}

Result* exslt_math_min(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return extreme(ctx, args, n, false, "math:min");
}

Result* exslt_math_abs(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    double x;
    // A missing argument reads as NaN with a true return; false only when evaluation failed and
    // was reported.
    if (!exslt_arg_number(ctx, args, n, 0, &x)) return nullptr;
    return number_or_fail(ctx, std::fabs(x), "math:abs");
}

Result* exslt_math_sqrt(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    double x;
    if (!exslt_arg_number(ctx, args, n, 0, &x)) return nullptr;
    // Any negative input, -Infinity included, gives NaN. -0 is not less than 0, so it reaches
    // std::sqrt and comes back as -0.
    return number_or_fail(ctx, x < 0 ? kNaN : std::sqrt(x), "math:sqrt");
}

Result* exslt_math_power(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    double base, exponent;
    if (!exslt_arg_number(ctx, args, n, 0, &base)) return nullptr;
    // The second argument is evaluated only if the first succeeded. std::pow keeps the C library's
    // special cases: pow(NaN, 0) is 1.
    if (!exslt_arg_number(ctx, args, n, 1, &exponent)) return nullptr;
    return number_or_fail(ctx, std::pow(base, exponent), "math:power");
}

} // namespace morvane::xpath
