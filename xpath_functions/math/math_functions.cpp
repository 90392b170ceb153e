// Math functions over the platform's math library; domain errors give NaN or infinities as the
// library returns them.
#include "xpath_functions/math/math_functions.h"
#include "xpath_functions/sequence/arguments.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

namespace {

Result* out_of_memory(XpathContext* ctx) noexcept {
    return xpath_fail(ctx, "Out of memory in a math function");
}

// An empty sequence is a nodeset result with either no node list or a count of zero; a number,
// string or boolean result is never empty here.
bool is_empty(const Result* r) noexcept {
    return r->type == ResultType::nodeset && (!r->nodes || r->nodes->count == 0);
}

// The letter of a one-item sequence's typed item, 0 otherwise.
char single_item_letter(const Result* r) noexcept {
    // Only a nodeset holding exactly one item can carry a type letter; zero items or two or more
    // give 0.
    if (r->type != ResultType::nodeset || !r->nodes || r->nodes->count != 1) return 0;
    const void* it = r->nodes->items[0];
    // Plain document nodes have no typed text, so only items of kind item go on to have their
    // letter read.
    if (!is_item_pointer(it) || item_kind(it) != NodeKind::item) return 0;
    const std::string_view t = item_typed_text(static_cast<const ItemNode*>(it));
    // Function items and function references are typed items too, but their text is not an atomic
    // value, so they are kept from yielding a letter.
    if (is_function_item(t) || is_function_reference(t)) return 0;
    return typed_letter(t);
}

// Applies only to atomic (non-nodeset) results that carry a type_name; for a one-item sequence the
// caller checks single_item_letter instead.
bool type_is(const Result* r, const char* name) noexcept {
    return r->type != ResultType::nodeset && r->type_name && std::strcmp(r->type_name, name) == 0;
}

// A float arrives either as an atomic result tagged xs:float or as a one-item sequence whose typed
// item has the letter 'F'; both count.
bool is_float(const Result* r) noexcept {
    return type_is(r, "xs:float") || single_item_letter(r) == 'F';
}

// The result stands for the empty sequence () because it is a nodeset result to which no node is
// added.
Result* empty_sequence(XpathContext* ctx) noexcept {
    Result* r = xpath_result_new(ResultType::nodeset);
    return r ? r : out_of_memory(ctx);
}

using Computation = double (*)(double);

// Shared path of the one-argument math functions. Argument 0 is evaluated; NULL means the failure
// is already recorded and is passed up. Under XPath 2 semantics an empty argument gives an empty
// sequence rather than NaN. The function runs in double, and for a float argument the result is
// rounded through float, so it keeps only float precision.
Result* unary(XpathContext* ctx, XpathAstNode* const* args, Computation f) noexcept {
    ResultGuard arg{evaluate_argument(ctx, args, 0)};
    if (!arg.r) return nullptr;
    if (ctx->xpath2_semantics && is_empty(arg.r)) return empty_sequence(ctx);
    const bool single = is_float(arg.r);
    double v = f(morvane_xpath_result_number(arg.r));
    // The round trip through float is what makes an xs:float result hold a value a float can
    // represent; without it the xs:float tag would sit on a full double.
    if (single) v = static_cast<double>(static_cast<float>(v));
    Result* r = xpath_result_number(v);
    if (!r) return out_of_memory(ctx);
    // Non-float results get no type name at all, so the number stays untyped rather than being
    // tagged xs:double.
    r->type_name = single ? "xs:float" : nullptr;
    r->typed_format = arg.r->typed_format;
    return r;
}

// Both arguments as numbers; NULL with the message when one fails to evaluate.
Result* binary(XpathContext* ctx, XpathAstNode* const* args, double (*f)(double, double)) noexcept {
    // Argument 0 is evaluated before argument 1, so when both would fail only the first failure is
    // reported. Unlike unary, nothing here checks for empty sequences or floats, and the result
    // gets no type_name or typed_format.
    ResultGuard a{evaluate_argument(ctx, args, 0)};
    if (!a.r) return nullptr;
    ResultGuard b{evaluate_argument(ctx, args, 1)};
    if (!b.r) return nullptr;
    Result* r = xpath_result_number(f(morvane_xpath_result_number(a.r),
                                      morvane_xpath_result_number(b.r)));
    return r ? r : out_of_memory(ctx);
}

// Each wrapper is a single non-overloaded function, so its address fits Computation or the
// two-argument pointer of binary, which the overloaded library functions would not do directly.
double square_root(double x) noexcept { return std::sqrt(x); }
double exponential(double x) noexcept { return std::exp(x); }
// 10 to the power x, computed with pow.
double exponential10(double x) noexcept { return std::pow(10.0, x); }
double natural_log(double x) noexcept { return std::log(x); }
double log_10(double x) noexcept { return std::log10(x); }
double sine(double x) noexcept { return std::sin(x); }
double cosine(double x) noexcept { return std::cos(x); }
double tangent(double x) noexcept { return std::tan(x); }
double arc_sine(double x) noexcept { return std::asin(x); }
double arc_cosine(double x) noexcept { return std::acos(x); }
double arc_tangent(double x) noexcept { return std::atan(x); }
double power(double x, double y) noexcept { return std::pow(x, y); }
// The parameters are in atan2's own order, y then x, so binary passes argument 0 as y and argument
// 1 as x.
double arc_tangent2(double y, double x) noexcept { return std::atan2(y, x); }

// An integral value below 2^63 as the exact 64-bit integer it is; false otherwise.
bool integral_value(double v, int64_t* out) noexcept {
    // Written as a negated conjunction so that NaN, which fails both comparisons, is rejected
    // along with values at or beyond ±2^63; -2^63 itself is excluded too. trunc rejects fractions:
    // 3.0 gives 3, while 2.5 gives false.
    if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0) || std::trunc(v) != v)
        return false;
    *out = static_cast<int64_t>(v);
    return true;
}

} // namespace

double round_half_even(double v) noexcept {
    const double f = std::floor(v);
    // Infinities, NaN and values that are already integral come back unchanged.
    if (!std::isfinite(v) || f == v) return v;
    const double diff = v - f; // exact: f and v share the exponent range
    // Below or above the halfway point the nearer integer wins: 2.3 gives 2 and 2.7 gives 3.
    if (diff < 0.5) return f;
    if (diff > 0.5) return f + 1;
    // An exact half goes to the even neighbour: 2.5 has f = 2 and fmod 0, so it gives 2; 3.5 has f
    // = 3, so it gives 4; -2.5 has f = -3 and fmod -1, so it gives -2.
    return std::fmod(f, 2.0) != 0 ? f + 1 : f;
}

// The argument count n is ignored here and in the other math wrappers; the registry fixes each of
// them at their arity.
Result* math_sqrt(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return unary(ctx, args, square_root);
}
Result* math_exp(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return unary(ctx, args, exponential);
}
Result* math_exp10(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return unary(ctx, args, exponential10);
}
Result* math_log(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return unary(ctx, args, natural_log);
}
Result* math_log10(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return unary(ctx, args, log_10);
}
Result* math_sin(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return unary(ctx, args, sine);
}
Result* math_cos(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return unary(ctx, args, cosine);
}
Result* math_tan(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return unary(ctx, args, tangent);
}
Result* math_asin(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return unary(ctx, args, arc_sine);
}
Result* math_acos(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return unary(ctx, args, arc_cosine);
}
Result* math_atan(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return unary(ctx, args, arc_tangent);
}

// pow and atan2 go through binary, so they get neither empty-sequence handling nor float rounding.
Result* math_pow(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return binary(ctx, args, power);
}

Result* math_atan2(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return binary(ctx, args, arc_tangent2);
}

// No argument is evaluated. The constant is written as an IEEE-754 bit pattern and reinterpreted
// with std::bit_cast, so it needs no library call.
Result* math_pi(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    Result* r = xpath_result_number(std::bit_cast<double>(0x400921FB54442D18ULL));
    return r ? r : out_of_memory(ctx);
}

Result* fn_abs(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    ResultGuard arg{evaluate_argument(ctx, args, 0)};
    if (!arg.r) return nullptr;
    if (ctx->xpath2_semantics && is_empty(arg.r)) return empty_sequence(ctx);
    // The argument's kind decides the result type. Float comes from an xs:float tag or the letter
    // 'F', decimal from an xs:decimal tag or the letter 'D', and a double item from the letter
    // 'O'.
    const char letter = single_item_letter(arg.r);
    const bool single = is_float(arg.r);
    const bool decimal = type_is(arg.r, "xs:decimal") || letter == 'D';
    const bool double_item = letter == 'O';
    const double v = morvane_xpath_result_number(arg.r);
    // An integer the argument already carries exactly is used as it is, without going through its
    // double value.
    bool exact = arg.r->type == ResultType::number && arg.r->exact_integer_flag;
    int64_t value = exact ? arg.r->exact_integer : 0;
    // Only a plain untyped number that is integral and below 1e18 in magnitude is promoted to an
    // exact integer; the bound keeps it well inside int64. For example, -5 gives value -5.
    if (!exact && !single && !decimal && !double_item && arg.r->type == ResultType::number &&
        !arg.r->type_name && std::fabs(v) < 1e18)
        exact = integral_value(v, &value);
    Result* r = nullptr;
    // INT64_MIN is sent to the double branch because its negation does not fit in int64. For -5
    // the result is 5, with the exact flag set and no type name.
    if (exact && value != INT64_MIN) {
        const int64_t a = value < 0 ? -value : value;
        r = xpath_result_number(static_cast<double>(a));
        if (!r) return out_of_memory(ctx);
        r->exact_integer_flag = 1;
        r->exact_integer = a;
    } else {
        // Cleared so that the result type below falls through to xs:double for non-integral or
        // out-of-range input.
        exact = false;
        double a = std::fabs(v);
        if (single) a = static_cast<double>(static_cast<float>(a));
        r = xpath_result_number(a);
        if (!r) return out_of_memory(ctx);
    }
    // Float wins, then decimal, and exact integers stay untyped; everything else, such as
    // abs(-2.5) from an untyped 2.5, is tagged xs:double.
    r->type_name = single ? "xs:float" : decimal ? "xs:decimal" : exact ? nullptr : "xs:double";
    r->typed_format = arg.r->typed_format;
    return r;
}

Result* fn_round_half_to_even(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    ResultGuard arg{evaluate_argument(ctx, args, 0)};
    if (!arg.r) return nullptr;
    if (ctx->xpath2_semantics && is_empty(arg.r)) return empty_sequence(ctx);
    const double c = morvane_xpath_result_number(arg.r);
    const bool single = is_float(arg.r);
    double p = 0;
    // The precision argument is evaluated only when a second argument was passed; otherwise
    // precision 0 rounds to an integer.
    if (n >= 2) {
        ResultGuard precision{evaluate_argument(ctx, args, 1)};
        if (!precision.r) return nullptr;
        p = morvane_xpath_result_number(precision.r);
    }
    double v = c;
    // Non-finite input, or a NaN precision, returns the value unchanged.
    if (!std::isfinite(c) || std::isnan(p)) {
        v = c;
    } else if (p > 0) {
        // beyond the precision of a double nothing is left to round
        const double e = std::pow(10.0, p);
        // Positive precision scales up, rounds and scales back. For example, 0.125 with precision
        // 2 becomes 12.5, then 12, then 0.12. If 10^p or the scaled value overflows, the input is
        // returned unchanged.
        const double scaled = c * e;
        v = std::isfinite(e) && std::isfinite(scaled) ? round_half_even(scaled) / e : c;
    } else if (p < 0) {
        // Negative precision scales down instead. For example, 1250 with precision -2 becomes
        // 12.5, then 12, then 1200.
        const double e = std::pow(10.0, -p);
        // rounding to a unit larger than every double leaves zero
        v = std::isfinite(e) ? round_half_even(c / e) * e : 0.0;
        if (std::isnan(v)) v = 0.0;
    } else {
        // Precision 0 is a plain round-half-even, so 2.5 gives 2 and 3.5 gives 4.
        v = round_half_even(c);
    }
    Result* r = xpath_result_number(v);
    if (!r) return out_of_memory(ctx);
    r->type_name = single ? "xs:float" : nullptr;
    r->typed_format = arg.r->typed_format;
    return r;
}

// Fails on every call whatever the arguments. The registry binds matches, replace and tokenize to
// it, so each of them reports this message.
Result* regex_unavailable(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    return xpath_fail(ctx, "this build has no regular-expression engine: matches, replace and "
                           "tokenize are not available");
}

} // namespace morvane::xpath
