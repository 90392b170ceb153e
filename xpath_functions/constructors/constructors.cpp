// The xs: constructor functions. Date, time, g-type, binary and duration constructors refuse
// text outside their type's values; the string-derived ones label the argument's text; the numeric,
// integer-subtype, decimal and boolean constructors read their argument strictly and fail with a
// message naming the target type.
#include "xpath_functions/constructors/constructors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/runtime/heap.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/convert.h"
#include "xpath/values/decimal.h"
#include "xpath/values/typed_item.h"
#include "xpath_functions/qnames/qname_functions.h"
#include "xpath_functions/sequence/arguments.h"

namespace morvane::xpath {

namespace {

constexpr double kTwo63 = 9223372036854775808.0;

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Reads an optionally signed run of digits; false on overflow.
bool read_int64(std::string_view s, int64_t* out) noexcept {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A text that is no value of the type: FORG0001.
Result* invalid_lexical(XpathContext* ctx, const char* type) noexcept {
    std::snprintf(ctx->error_code, sizeof ctx->error_code, "FORG0001");
    return xpath_fail(ctx, "Invalid lexical form for %s", type);
}

Result* out_of_memory(XpathContext* ctx) noexcept {
    return xpath_fail(ctx, "Out of memory in a constructor function");
}

// The argument as one atomic value: a single value stays as it is; a node-set or sequence
// gives its first item, numbers and booleans among typed items as such, anything else (nodes,
// plain texts, other typed items) as its string-value in a string result; an empty one stays
// an empty node-set. NULL with the message when evaluation fails or memory runs out.
Result* atomized_argument(XpathContext* ctx, XpathAstNode* const* args) noexcept {
    ResultGuard arg{evaluate_argument(ctx, args, 0)};
    if (!arg.r) return nullptr;
    if (arg.r->type != ResultType::nodeset || !arg.r->nodes || arg.r->nodes->count == 0)
        return arg.take();
    const void* first = arg.r->nodes->items[0];
    if (is_item_pointer(first) && item_kind(first) == NodeKind::item) {
        const std::string_view t = item_typed_text(static_cast<const ItemNode*>(first));
        const char letter = typed_letter(t);
        Result* value = nullptr;
        if (letter == 'B') {
            value = xpath_result_boolean(t.size() > 2 && t[2] == 't');
            if (!value) return out_of_memory(ctx);
            return value;
        }
        if ((letter == 'N' || letter == 'D' || letter == 'O' || letter == 'F') &&
            !is_function_item(t) && !is_function_reference(t)) {
            value = xpath_result_number(xpath_parse_number(t.substr(2)));
            if (!value) return out_of_memory(ctx);
            value->type_name = letter == 'F'   ? "xs:float"
                               : letter == 'D' ? "xs:decimal"
                               : letter == 'O' ? "xs:double"
                                               : nullptr;
            return value;
        }
    }
    char* text = result_value_text(arg.r);
    if (!text) return out_of_memory(ctx);
    Result* value = xpath_result_string_owned(text);
    return value ? value : out_of_memory(ctx);
}

bool is_empty_sequence(const Result* r) noexcept {
    return r->type == ResultType::nodeset && (!r->nodes || r->nodes->count == 0);
}

Result* exact_integer(XpathContext* ctx, int64_t v) noexcept {
    Result* r = xpath_result_number(static_cast<double>(v));
    if (!r) return out_of_memory(ctx);
    r->exact_integer_flag = 1;
    r->exact_integer = v;
    return r;
}

// A truncated number as an exact integer when it fits 64 bits; false otherwise.
bool truncated_int64(double v, int64_t* out) noexcept {
    const double t = std::trunc(v);
    if (!(t >= -kTwo63 && t < kTwo63)) return false; // NaN fails too
    *out = static_cast<int64_t>(t);
    return true;
}

// ---- Lexical constructors --------------------------------------------------------------------

// The argument's text as a string result with the given type name (none for NULL).
Result* lexical_constructor(XpathContext* ctx, XpathAstNode* const* args, uint64_t index,
                            const char* type_name) noexcept {
    ResultGuard arg{evaluate_argument(ctx, args, index)};
    if (!arg.r) return nullptr;
    char* text = result_value_text(arg.r);
    if (!text) return out_of_memory(ctx);
    Result* r = xpath_result_string_owned(text);
    if (!r) return out_of_memory(ctx);
    r->type_name = type_name;
    return r;
}

// The argument's text, white space trimmed, as a string result with the given type name when it
// is a value of that type (xs_value_check); FORG0001 otherwise.
Result* checked_constructor(XpathContext* ctx, XpathAstNode* const* args,
                            const char* type_name) noexcept {
    ResultGuard arg{evaluate_argument(ctx, args, 0)};
    if (!arg.r) return nullptr;
    if (arg.r->type == ResultType::nodeset && (!arg.r->nodes || arg.r->nodes->count == 0))
        return arg.take(); // the empty sequence stays empty
    TextGuard text{result_value_text(arg.r)};
    if (!text) return out_of_memory(ctx);
    const std::string_view value = trim(text.view());
    if (xs_value_check(type_name, value) != 1) {
        std::snprintf(ctx->error_code, sizeof ctx->error_code, "FORG0001");
        return xpath_fail(ctx, "'%.*s' is not a valid %s",
                          static_cast<int>(std::min<std::size_t>(value.size(), 120)), value.data(),
                          type_name);
    }
    Result* r = xpath_result_string_copy(value);
    if (!r) return out_of_memory(ctx);
    r->type_name = type_name;
    return r;
}

// ---- Numbers ---------------------------------------------------------------------------------

enum class NumericMode { integer, double_ };

// The longest text the numeric constructors read.
constexpr std::size_t kMaxNumericText = 119;

Result* numeric_constructor(XpathContext* ctx, XpathAstNode* const* args,
                            NumericMode mode) noexcept {
    const char* const invalid = mode == NumericMode::integer ? "xs:integer" : "xs:double";
    ResultGuard arg{atomized_argument(ctx, args)};
    if (!arg.r) return nullptr;
    if (is_empty_sequence(arg.r)) return arg.take(); // () gives ()
    if (arg.r->type == ResultType::string) {
        const std::string_view s = trim(arg.r->string ? arg.r->string : "");
        if (s.empty() || s.size() > kMaxNumericText) return invalid_lexical(ctx, invalid);
        if (mode == NumericMode::double_) {
            // the XSD forms only: no hexadecimal, no "inf" or "nan" words, no dangling exponent
            const double v = xpath_parse_number(s, false);
            if (std::isnan(v) && s != "NaN") return invalid_lexical(ctx, invalid);
            Result* r = xpath_result_number(v);
            return r ? r : out_of_memory(ctx);
        }
        if (!signed_digits(s)) return invalid_lexical(ctx, invalid);
        int64_t v = 0;
        if (read_int64(s, &v)) return exact_integer(ctx, v);
        Result* r = xpath_result_number(xpath_parse_number(s, false)); // beyond 64 bits
        return r ? r : out_of_memory(ctx);
    }
    const double v = morvane_xpath_result_number(arg.r);
    if (mode == NumericMode::double_) {
        Result* r = xpath_result_number(v);
        return r ? r : out_of_memory(ctx);
    }
    int64_t exact = 0;
    if (truncated_int64(v, &exact)) return exact_integer(ctx, exact);
    Result* r = xpath_result_number(std::trunc(v));
    return r ? r : out_of_memory(ctx);
}

Result* bounded_integer_constructor(XpathContext* ctx, XpathAstNode* const* args, int64_t lower,
                                    int64_t upper, const char* name) noexcept {
    ResultGuard arg{atomized_argument(ctx, args)};
    if (!arg.r) return nullptr;
    if (is_empty_sequence(arg.r)) return arg.take();
    int64_t v = 0;
    if (arg.r->type == ResultType::string) {
        const std::string_view s = trim(arg.r->string ? arg.r->string : "");
        if (!signed_digits(s) || s.size() >= 40 || !read_int64(s, &v))
            return invalid_lexical(ctx, name);
    } else if (!truncated_int64(morvane_xpath_result_number(arg.r), &v)) {
        return xpath_fail(ctx, "Value out of range for %s", name);
    }
    if (v < lower || v > upper) return xpath_fail(ctx, "Value out of range for %s", name);
    return exact_integer(ctx, v);
}

// ---- Decimals --------------------------------------------------------------------------------

constexpr std::size_t kMaxDecimalText = 120;

// The parts of a decimal lexical form; false for any other text.
struct DecimalParts {
    bool negative;
    std::string_view integer;  // leading zeros stripped
    std::string_view fraction; // trailing zeros stripped
};

bool decimal_parts(std::string_view s, DecimalParts* out) noexcept {
    if (s.empty() || s.size() > kMaxDecimalText) return false;
    out->negative = s[0] == '-';
    if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
    const std::size_t point = s.find('.');
    std::string_view integer = s.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    if (integer.empty() && fraction.empty()) return false;
    for (char c : integer)
        if (!is_digit(c)) return false;
    for (char c : fraction)
        if (!is_digit(c)) return false;
    while (!integer.empty() && integer.front() == '0') integer.remove_prefix(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    out->integer = integer;
    out->fraction = fraction;
    return true;
}

} // namespace

char* canonical_decimal_text(const char* text, std::size_t length) noexcept {
    DecimalParts p{};
    if (!text || !decimal_parts(std::string_view(text, length), &p)) return nullptr;
    const bool zero = p.integer.empty() && p.fraction.empty();
    // sign, integer digits (or "0"), point and fraction digits
    const std::size_t size = 1 + (p.integer.empty() ? 1 : p.integer.size()) + 1 + p.fraction.size();
    auto* out = static_cast<char*>(heap_alloc(size + 1));
    if (!out) return nullptr;
    std::size_t at = 0;
    if (p.negative && !zero) out[at++] = '-';
    if (p.integer.empty()) {
        out[at++] = '0';
    } else {
        std::memcpy(out + at, p.integer.data(), p.integer.size());
        at += p.integer.size();
    }
    if (!p.fraction.empty()) {
        out[at++] = '.';
        std::memcpy(out + at, p.fraction.data(), p.fraction.size());
        at += p.fraction.size();
    }
    out[at] = '\0';
    return out;
}

namespace {

// A made decimal keeps its digits as its text, so arithmetic and comparisons read them, not
// those of the nearest double.
Result* with_digits(XpathContext* ctx, Result* r) noexcept {
    if (!r || r->cached_text) return r;
    if (r->exact_integer_flag) {
        char digits[24];
        const auto e = std::to_chars(digits, digits + sizeof digits - 1, r->exact_integer);
        *e.ptr = '\0';
        r->cached_text = heap_strdup(digits);
    } else {
        // the shortest digits of the double, without an exponent
        char digits[400];
        const auto e = std::to_chars(digits, digits + sizeof digits - 1, r->number,
                                     std::chars_format::fixed);
        if (e.ec == std::errc()) {
            *e.ptr = '\0';
            r->cached_text = heap_strdup(digits);
        }
    }
    if (r->cached_text) return r;
    xpath_result_free(r);
    return out_of_memory(ctx);
}

Result* decimal_constructor(XpathContext* ctx, XpathAstNode* const* args) noexcept {
    ResultGuard arg{atomized_argument(ctx, args)};
    if (!arg.r) return nullptr;
    if (is_empty_sequence(arg.r)) return arg.take();
    if (arg.r->type == ResultType::string) {
        const std::string_view s = trim(arg.r->string ? arg.r->string : "");
        int64_t v = 0;
        if (signed_digits(s) && s.size() < 40 && read_int64(s, &v))
            return with_digits(ctx, exact_integer(ctx, v));
        DecimalParts p{};
        if (!decimal_parts(s, &p)) return invalid_lexical(ctx, "xs:decimal");
        char* canonical = canonical_decimal_text(s.data(), s.size());
        if (!canonical) return out_of_memory(ctx);
        Result* r = xpath_result_number(xpath_parse_number(s, false));
        if (!r) {
            heap_free(canonical);
            return out_of_memory(ctx);
        }
        r->cached_text = canonical; // the value prints as written, not as the nearest double
        return r;
    }
    if (arg.r->type == ResultType::number && arg.r->exact_integer_flag)
        return with_digits(ctx, exact_integer(ctx, arg.r->exact_integer));
    if (is_decimal_result(arg.r) && arg.r->cached_text) {
        Result* r = xpath_result_number(arg.r->number);
        if (r) r->cached_text = heap_strdup(arg.r->cached_text);
        if (r && r->cached_text) return r;
        xpath_result_free(r);
        return out_of_memory(ctx);
    }
    const double v = morvane_xpath_result_number(arg.r);
    if (std::isnan(v) || std::isinf(v)) return xpath_fail(ctx, "Value out of range for xs:decimal");
    Result* r = xpath_result_number(v);
    return r ? with_digits(ctx, r) : out_of_memory(ctx);
}

// The nearest single-precision value (round to nearest, ties to even), as a double. Values
// past the float range become infinities instead of reaching an undefined conversion.
double to_single_precision(double x) noexcept {
    constexpr double kRoundsToInfinity = 0x1.ffffffp127; // the largest float plus half a step
    if (std::fabs(x) >= kRoundsToInfinity)
        return std::copysign(std::numeric_limits<double>::infinity(), x);
    if (std::fabs(x) > static_cast<double>(std::numeric_limits<float>::max()))
        return std::copysign(static_cast<double>(std::numeric_limits<float>::max()), x);
    return static_cast<double>(static_cast<float>(x));
}

Result* typed(Result* r, const char* type_name) noexcept {
    if (r && r->type != ResultType::nodeset) r->type_name = type_name; // () stays untyped
    return r;
}

} // namespace

// ---- Callbacks -------------------------------------------------------------------------------

Result* constructor_string(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return lexical_constructor(ctx, args, 0, nullptr);
}

#define MORVANE_CHECKED_CONSTRUCTOR(function, type_name)                                           \
    Result* function(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {            \
        return checked_constructor(ctx, args, type_name);                                          \
    }
MORVANE_CHECKED_CONSTRUCTOR(constructor_date, "xs:date")
MORVANE_CHECKED_CONSTRUCTOR(constructor_date_time, "xs:dateTime")
MORVANE_CHECKED_CONSTRUCTOR(constructor_g_year, "xs:gYear")
MORVANE_CHECKED_CONSTRUCTOR(constructor_g_year_month, "xs:gYearMonth")
MORVANE_CHECKED_CONSTRUCTOR(constructor_g_month_day, "xs:gMonthDay")
MORVANE_CHECKED_CONSTRUCTOR(constructor_g_month, "xs:gMonth")
MORVANE_CHECKED_CONSTRUCTOR(constructor_g_day, "xs:gDay")
MORVANE_CHECKED_CONSTRUCTOR(constructor_hex_binary, "xs:hexBinary")
MORVANE_CHECKED_CONSTRUCTOR(constructor_base64_binary, "xs:base64Binary")
MORVANE_CHECKED_CONSTRUCTOR(constructor_duration, "xs:duration")
MORVANE_CHECKED_CONSTRUCTOR(constructor_day_time_duration, "xs:dayTimeDuration")
MORVANE_CHECKED_CONSTRUCTOR(constructor_year_month_duration, "xs:yearMonthDuration")
#undef MORVANE_CHECKED_CONSTRUCTOR
#define MORVANE_LABELLED_CONSTRUCTOR(function, type_name)                                          \
    Result* function(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {            \
        return lexical_constructor(ctx, args, 0, type_name);                                       \
    }
MORVANE_LABELLED_CONSTRUCTOR(constructor_ncname, "xs:NCName")
MORVANE_LABELLED_CONSTRUCTOR(constructor_name, "xs:Name")
MORVANE_LABELLED_CONSTRUCTOR(constructor_token, "xs:token")
MORVANE_LABELLED_CONSTRUCTOR(constructor_normalized_string, "xs:normalizedString")
MORVANE_LABELLED_CONSTRUCTOR(constructor_language, "xs:language")
MORVANE_LABELLED_CONSTRUCTOR(constructor_nmtoken, "xs:NMTOKEN")
MORVANE_LABELLED_CONSTRUCTOR(constructor_id, "xs:ID")
MORVANE_LABELLED_CONSTRUCTOR(constructor_idref, "xs:IDREF")
MORVANE_LABELLED_CONSTRUCTOR(constructor_entity, "xs:ENTITY")
#undef MORVANE_LABELLED_CONSTRUCTOR

// xs:untypedAtomic keeps its type name, so the value meets numbers, nodes and typed values as an
// untyped value does (as a number against a number, as text against text) and answers
// `instance of xs:untypedAtomic`; the empty sequence stays empty.
Result* constructor_untyped_atomic(XpathContext* ctx, XpathAstNode* const* args,
                                   uint64_t) noexcept {
    ResultGuard arg{evaluate_argument(ctx, args, 0)};
    if (!arg.r) return nullptr;
    if (arg.r->type == ResultType::nodeset && (!arg.r->nodes || arg.r->nodes->count == 0))
        return arg.take();
    char* text = result_value_text(arg.r);
    if (!text) return out_of_memory(ctx);
    Result* r = xpath_result_string_owned(text);
    if (!r) return out_of_memory(ctx);
    r->type_name = xs_type_name_intern("xs:untypedAtomic");
    return r;
}

Result* constructor_time(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    Result* r = checked_constructor(ctx, args, "xs:time");
    // 24:00:00 is midnight at the start of the next day: the same time of day as 00:00:00
    if (r && r->string && std::strncmp(r->string, "24:", 3) == 0) {
        r->string[0] = '0';
        r->string[1] = '0';
    }
    return r;
}

Result* constructor_qname(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    TextGuard uri;
    if (n > 1) {
        ResultGuard u{evaluate_argument(ctx, args, 0)};
        if (!u.r) return nullptr;
        uri.p = result_value_text(u.r);
        if (!uri) return out_of_memory(ctx);
    }
    ResultGuard arg{evaluate_argument(ctx, args, n > 1 ? 1 : 0)};
    if (!arg.r) return nullptr;
    if (arg.r->type == ResultType::nodeset && (!arg.r->nodes || arg.r->nodes->count == 0))
        return arg.take(); // the empty sequence stays empty
    TextGuard text{result_value_text(arg.r)};
    if (!text) return out_of_memory(ctx);
    return qname_from_lexical(ctx, trim(text.view()), uri.p);
}

Result* constructor_integer(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return numeric_constructor(ctx, args, NumericMode::integer);
}

Result* constructor_double(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return typed(numeric_constructor(ctx, args, NumericMode::double_), "xs:double");
}

Result* constructor_float(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    Result* r = numeric_constructor(ctx, args, NumericMode::double_);
    if (r && r->type == ResultType::number) r->number = to_single_precision(r->number);
    return typed(r, "xs:float");
}

#define MORVANE_BOUNDED_CONSTRUCTOR(function, lower, upper, type_name)                             \
    Result* function(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {            \
        return bounded_integer_constructor(ctx, args, lower, upper, type_name);                    \
    }
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
MORVANE_BOUNDED_CONSTRUCTOR(constructor_byte, -128, 127, "xs:byte")
MORVANE_BOUNDED_CONSTRUCTOR(constructor_short, -32768, 32767, "xs:short")
MORVANE_BOUNDED_CONSTRUCTOR(constructor_int, -2147483648LL, 2147483647LL, "xs:int")
MORVANE_BOUNDED_CONSTRUCTOR(constructor_long, kMin64, kMax64, "xs:long")
MORVANE_BOUNDED_CONSTRUCTOR(constructor_unsigned_byte, 0, 255, "xs:unsignedByte")
MORVANE_BOUNDED_CONSTRUCTOR(constructor_unsigned_short, 0, 65535, "xs:unsignedShort")
MORVANE_BOUNDED_CONSTRUCTOR(constructor_unsigned_int, 0, 4294967295LL, "xs:unsignedInt")
// 64-bit values are signed here, so the unsigned long stops at the signed maximum
MORVANE_BOUNDED_CONSTRUCTOR(constructor_unsigned_long, 0, kMax64, "xs:unsignedLong")
MORVANE_BOUNDED_CONSTRUCTOR(constructor_positive_integer, 1, kMax64, "xs:positiveInteger")
MORVANE_BOUNDED_CONSTRUCTOR(constructor_non_negative_integer, 0, kMax64, "xs:nonNegativeInteger")
MORVANE_BOUNDED_CONSTRUCTOR(constructor_negative_integer, kMin64, -1, "xs:negativeInteger")
MORVANE_BOUNDED_CONSTRUCTOR(constructor_non_positive_integer, kMin64, 0, "xs:nonPositiveInteger")
#undef MORVANE_BOUNDED_CONSTRUCTOR

Result* constructor_decimal(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return typed(decimal_constructor(ctx, args), "xs:decimal");
}

Result* constructor_boolean(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    ResultGuard arg{atomized_argument(ctx, args)};
    if (!arg.r) return nullptr;
    if (is_empty_sequence(arg.r)) return arg.take();
    bool value = false;
    switch (arg.r->type) {
    case ResultType::boolean:
        value = arg.r->boolean != 0;
        break;
    case ResultType::number: {
        const double v = morvane_xpath_result_number(arg.r);
        value = !std::isnan(v) && v != 0;
        break;
    }
    case ResultType::string: {
        const char* raw = arg.r->string ? arg.r->string : "";
        const std::string_view s = trim(raw);
        if (s == "true" || s == "1") {
            value = true;
        } else if (s != "false" && s != "0") {
            return xpath_fail(ctx, "Cannot cast '%s' to xs:boolean", raw);
        }
        break;
    }
    default:
        value = false;
        break;
    }
    Result* r = xpath_result_boolean(value);
    return r ? r : out_of_memory(ctx);
}

} // namespace morvane::xpath
