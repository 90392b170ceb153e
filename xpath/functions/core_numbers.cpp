// The core functions on truth values, numbers and the evaluation context (XPath 1.0 sections
// 4.3 and 4.4, with the XPath 3.1 precision of round and zero of sum), and the one summing
// routine. Numbers are read with the strict reader and written with std::to_chars, so no
// locale takes part.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "xpath/eval/ranges.h"
#include "xpath/functions/core_functions.h"
#include "xpath/functions/core_support.h"
#include "xpath/functions/sum.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/convert.h"
#include "xpath/values/decimal.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Wraps a double in a number result; when that allocation fails, the failure is reported through
// core_out_of_memory under the given function name.
Result* number_result(XpathContext* ctx, double v, const char* function) noexcept {
    Result* r = xpath_result_number(v);
    return r ? r : core_out_of_memory(ctx, function);
}

// Keeps the value twice: as a double for ordinary arithmetic, and as exact_integer with its flag
// set. The second copy matters above 2^53, where the double cannot hold every integer:
// 9007199254740993 would read back from the double as 9007199254740992.
Result* exact_result(XpathContext* ctx, int64_t v, const char* function) noexcept {
    Result* r = xpath_result_number(static_cast<double>(v));
    if (!r) return core_out_of_memory(ctx, function);
    r->exact_integer_flag = 1;
    r->exact_integer = v;
    return r;
}

Result* boolean_result(XpathContext* ctx, bool v, const char* function) noexcept {
    Result* r = xpath_result_boolean(v);
    return r ? r : core_out_of_memory(ctx, function);
}

// A node-set with no nodes is how the empty sequence is returned.
Result* empty_sequence(XpathContext* ctx, const char* function) noexcept {
    Result* r = xpath_result_nodeset(nullptr);
    return r ? r : core_out_of_memory(ctx, function);
}

// The typed text of an item; empty for nodes and string items.
std::string_view item_text(const void* item) noexcept {
    if (!is_item_pointer(item) || item_kind(item) != NodeKind::item) return {};
    return item_typed_text(static_cast<const ItemNode*>(item));
}

// The letter 'F' marks float typed text, but function items and function references are ruled out
// even when their text carries that letter.
bool is_float_text(std::string_view t) noexcept {
    return typed_letter(t) == 'F' && !is_function_item(t) && !is_function_reference(t);
}

// A float value: an atomic result typed xs:float, or one float item.
bool is_float_value(const Result* r) noexcept {
    // The declared type name decides first; otherwise only a sequence of exactly one float item
    // counts as a float.
    if (r->type_name && std::strcmp(r->type_name, "xs:float") == 0) return true;
    return core_item_count(r) == 1 && is_float_text(item_text(r->nodes->items[0]));
}

// An optional sign and decimal digits up to the end: the value when it fits 64 bits.
bool read_integer(std::string_view t, int64_t* out) noexcept {
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    // A lone sign, or no text at all, is not an integer.
    if (t.empty()) return false;
    uint64_t v = 0;
    // The limit is 2^63 for a negative value and 2^63 - 1 otherwise, so "-9223372036854775808" is
    // accepted but "9223372036854775808" is not.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        const auto d = static_cast<uint64_t>(c - '0');
        // Checks before multiplying, so v never wraps: v * 10 + d stays within limit exactly when
        // v <= (limit - d) / 10. With d = 8 and the positive limit, that bound is
        // 922337203685477579, so v = 922337203685477580 is rejected.
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

// The running state of one sum.
struct Summer {
    // Counts every added text, including ones that made the sum invalid; zero items means the zero
    // argument decides the result.
    uint64_t items = 0;
    bool invalid = false; // a text that is no number: the sum is NaN
    double total = 0;
    bool exact = true;     // every text so far was an integer
    bool overflow = false; // the exact total left the 64-bit range
    int64_t exact_total = 0;
    // Both duration flags start true and only ever turn false; months and seconds hold the running
    // totals while they stay true.
    bool all_year_month = true;
    bool all_day_time = true;
    double months = 0;
    double seconds = 0;
    // Becomes false as soon as one item is not a float, so an xs:float result needs every item to
    // be one.
    bool all_float = true;

    // Must be called once per item. Duration tracking runs before the invalid check because a
    // duration text such as "P1M" reads as NaN as a number; the duration total must survive that.
    void add(std::string_view t, bool is_float) noexcept {
        ++items;
        all_float = all_float && is_float;
        // durations: tried while every text so far was one
        if ((all_year_month || all_day_time) && !t.empty() && (t[0] == 'P' || t[0] == '-')) {
            // The duration parsers take NUL-terminated text, so the view is copied into a local
            // buffer first. A text of 128 bytes or more ends both duration readings.
            char buf[128];
            if (t.size() < sizeof buf) {
                std::memcpy(buf, t.data(), t.size());
                buf[t.size()] = '\0';
                double v = 0;
                // The two parsers are tried independently, so a text accepted by both keeps both
                // readings alive.
                if (all_year_month) {
                    if (year_month_duration_parse(buf, &v))
                        months += v;
                    else
                        all_year_month = false;
                }
                if (all_day_time) {
                    if (day_time_duration_parse(buf, &v))
                        seconds += v;
                    else
                        all_day_time = false;
                }
            } else {
                all_year_month = all_day_time = false;
            }
        } else {
            all_year_month = all_day_time = false;
        }
        // Once one item is no number, the numeric total is settled as NaN, and later items only
        // feed the duration readings.
        if (invalid) return;
        while (!t.empty() && ascii_space(t.front())) t.remove_prefix(1);
        if (t.empty()) { // number('') is NaN: a blank item is no number either
            invalid = true;
            return;
        }
        const double v = xpath_parse_number(t);
        if (std::isnan(v)) {
            invalid = true;
            return;
        }
        total += v;
        int64_t i = 0;
        // The exact reading stops for good at the first text that is not a plain integer. For
        // example, "3" then "4.5" leaves exact false, and only the double total of 7.5 remains.
        if (!exact || !read_integer(t, &i)) {
            exact = false; // also text with blanks after the digits
            return;
        }
        // Overflow is sticky. After the first overflow, exact_total holds a wrapped value that
        // sum_total never uses, and the check is not repeated.
        if (!overflow && __builtin_add_overflow(exact_total, i, &exact_total)) overflow = true;
    }
};

const char* static_name(const char* name) noexcept {
    return xs_type_name_intern(name);
}

// Copies n bytes into a string result tagged with the given xs type. Only the sum code uses it,
// hence the fixed function name in the memory error.
Result* typed_string(XpathContext* ctx, const char* text, std::size_t n,
                     const char* type) noexcept {
    Result* r = xpath_result_string_copy(std::string_view(text, n));
    if (!r) return core_out_of_memory(ctx, "sum");
    r->type_name = static_name(type);
    return r;
}

// The sum without items: the zero, or the number 0 without one.
Result* sum_of_nothing(XpathContext* ctx, const SumZero* zero) noexcept {
    if (!zero) return number_result(ctx, 0, "sum");
    // An empty sequence given as the zero makes sum of nothing the empty sequence.
    if (zero->empty) return empty_sequence(ctx, "sum");
    // An integer zero keeps its exact value, so sum((), 0) returns exact 0.
    if (zero->integer) return exact_result(ctx, zero->exact, "sum");
    if (zero->numeric) return number_result(ctx, zero->value, "sum");
    const char* text = zero->text ? zero->text : "";
    // Starts at -1 so that v == 0 holds only after a parse that actually produced zero.
    double v = -1;
    const bool zero_duration = (year_month_duration_parse(text, &v) && v == 0) ||
                               (day_time_duration_parse(text, &v) && v == 0);
    // Any zero duration becomes the canonical text. It is P0M only when the zero's type local name
    // is yearMonthDuration; an untyped zero duration, whose type_local stays empty, yields PT0S.
    if (zero_duration) {
        if (std::strcmp(zero->type_local, "yearMonthDuration") == 0)
            return typed_string(ctx, "P0M", 3, "xs:yearMonthDuration");
        return typed_string(ctx, "PT0S", 4, "xs:dayTimeDuration");
    }
    // Any other zero text is returned unchanged as a plain string.
    Result* r = xpath_result_string_copy(text);
    return r ? r : core_out_of_memory(ctx, "sum");
}

// The checks run in a fixed order. Durations come before the invalid test because duration texts
// read as NaN numbers. For example, "P1M" and "P2M" sum to three months, which
// duration_format_months writes as the year-month text.
Result* sum_total(XpathContext* ctx, const Summer& s, const SumZero* zero) noexcept {
    if (s.items == 0) return sum_of_nothing(ctx, zero);
    if (s.all_year_month) {
        char buf[64];
        const std::size_t n = duration_format_months(s.months, buf, sizeof buf);
        return typed_string(ctx, buf, n, "xs:yearMonthDuration");
    }
    if (s.all_day_time) {
        char buf[64];
        const std::size_t n = day_time_duration_format(s.seconds, buf);
        return typed_string(ctx, buf, n, "xs:dayTimeDuration");
    }
    if (s.invalid) return number_result(ctx, kNaN, "sum");
    // An exact integer result needs every item to be an integer with no overflow, and either no
    // zero or an integer zero. So sum(("1","2")) is exact 3, while a zero of 0.5 makes it the
    // plain double 3.
    if (s.exact && !s.overflow && (!zero || zero->integer))
        return exact_result(ctx, s.exact_total, "sum");
    Result* r = number_result(ctx, s.total, "sum");
    if (r && s.all_float) r->type_name = static_name("xs:float");
    return r;
}

} // namespace

// Reads the second argument of sum into *zero. The returned text is owned by the caller through
// *text_owner. It returns false only when the argument's string cannot be made, which fn_sum
// reports as out of memory.
bool sum_zero_read(const Result* value, SumZero* zero, char** text_owner) noexcept {
    *zero = SumZero{};
    *text_owner = nullptr;
    if (value->type == ResultType::nodeset && core_item_count(value) == 0) {
        zero->empty = true;
        return true;
    }
    char* text = xpath_argument_string(value);
    if (!text) return false;
    *text_owner = text;
    zero->text = text;
    // type_local is filled only for names starting with "xs:" whose rest fits the array; otherwise
    // it stays empty from the reset above.
    if (value->type_name && std::strncmp(value->type_name, "xs:", 3) == 0 &&
        std::strlen(value->type_name + 3) < sizeof zero->type_local)
        std::strcpy(zero->type_local, value->type_name + 3);
    // The text is trimmed at both ends before reading, so " 0 " counts as the integer zero.
    std::string_view t(text);
    while (!t.empty() && ascii_space(t.front())) t.remove_prefix(1);
    while (!t.empty() && ascii_space(t.back())) t.remove_suffix(1);
    const double v = xpath_parse_number(t);
    // The text "NaN" counts as numeric even though it parses to NaN, so a NaN zero gives the
    // number NaN rather than a string.
    zero->numeric = !std::isnan(v) || t == "NaN";
    zero->value = v;
    zero->integer = zero->numeric && read_integer(t, &zero->exact);
    return true;
}

namespace {

// The exact total of a sequence of decimal and integer items with at least one decimal; NULL
// with *applies false for any other sequence.
Result* decimal_total(XpathContext* ctx, const Result* value, bool* applies) noexcept {
    *applies = false;
    const uint64_t count = core_item_count(value);
    bool any_decimal = false;
    for (uint64_t i = 0; i < count; ++i) {
        const void* item = value->nodes->items[i];
        // Any node, or anything other than a typed item, means the decimal path does not apply.
        if (!is_item_pointer(item) || item_kind(item) != NodeKind::item) return nullptr;
        const auto* it = static_cast<const ItemNode*>(item);
        const char letter = item_letter(it);
        const std::string_view t = item_typed_text(it);
        // A 'D' item is a decimal. An 'N' item is accepted only if its text, after the first two
        // characters, holds nothing but digits and minus signs, so a number such as 1.5 sends the
        // sum to the double path.
        if (letter == 'D') {
            any_decimal = true;
        } else if (letter != 'N' ||
                   t.find_first_not_of("-0123456789", 2) != std::string_view::npos) {
            return nullptr;
        }
    }
    // A sequence of only integers is left to Summer, which keeps integer sums exact.
    if (!any_decimal) return nullptr;
    // Decimal arithmetic can throw bad_alloc; after that point *applies is set so the caller does
    // not retry with doubles.
    try {
        Decimal total;
        for (uint64_t i = 0; i < count; ++i) {
            Decimal d;
            const auto* it = static_cast<const ItemNode*>(value->nodes->items[i]);
            // A text that Decimal cannot parse returns NULL with *applies still false, so the
            // caller falls back to the double sum.
            if (!decimal_parse(item_typed_text(it).substr(2), &d)) return nullptr;
            total = decimal_add(total, d);
        }
        *applies = true;
        Result* r = decimal_result(total);
        return r ? r : core_out_of_memory(ctx, "sum");
    } catch (const std::bad_alloc&) {
        *applies = true;
        return core_out_of_memory(ctx, "sum");
    }
}

} // namespace

// The paths are tried in order: an exact decimal total for a node-set holding decimals, then a
// single decimal value, and only then Summer over the items' texts.
Result* xpath_sum_result(XpathContext* ctx, const Result* value, const SumZero* zero) noexcept {
    if (!value) return xpath_fail(ctx, "sum() of no value");
    if (value->type == ResultType::nodeset && core_item_count(value) > 0) {
        bool applies = false;
        Result* exact = decimal_total(ctx, value, &applies);
        if (applies) return exact;
    }
    // A single decimal value is passed through Decimal so that its exact digits survive.
    if (is_decimal_result(value)) {
        try {
            Decimal d;
            if (number_result_decimal(value, &d)) {
                Result* r = decimal_result(d);
                return r ? r : core_out_of_memory(ctx, "sum");
            }
        } catch (const std::bad_alloc&) {
            return core_out_of_memory(ctx, "sum");
        }
    }
    Summer s;
    switch (value->type) {
    case ResultType::nodeset: {
        const uint64_t count = core_item_count(value);
        for (uint64_t i = 0; i < count; ++i) {
            const void* item = value->nodes->items[i];
            const std::string_view t = item_text(item);
            // An array item is flattened and each member is summed as its text. Members never
            // count as floats, so all_float is forced false.
            if (is_map_text(t)) {
                char** members = nullptr;
                uint64_t m = 0;
                if (array_flatten_members(t, &members, &m)) {
                    for (uint64_t k = 0; k < m; ++k) {
                        s.add(item_text_value(members[k]), false);
                        heap_free(members[k]);
                    }
                    heap_free(members);
                    s.all_float = false;
                    continue;
                }
                // a map is no number: it is summed as its text, which makes the sum NaN
            }
            // The item's string value is summed; t, the typed text, only decides whether the item
            // is a float.
            char* text = xpath_node_string_value(item);
            if (!text) return core_out_of_memory(ctx, "sum");
            s.add(text, is_float_text(t));
            heap_free(text);
        }
        break;
    }
    case ResultType::number: {
        // A single number is returned as it is, keeping its exact integer and float type, and the
        // zero argument plays no part. Any NaN is returned as kNaN.
        if (std::isnan(value->number)) return number_result(ctx, kNaN, "sum");
        Result* r = number_result(ctx, value->number, "sum");
        if (!r) return nullptr;
        if (value->exact_integer_flag) {
            r->exact_integer_flag = 1;
            r->exact_integer = value->exact_integer;
        }
        if (is_float_value(value)) r->type_name = static_name("xs:float");
        return r;
    }
    // Any other single value is summed as its string, so sum("5") goes through read_integer and
    // gives exact 5.
    default: {
        char* text = xpath_result_to_string(value);
        if (!text) return core_out_of_memory(ctx, "sum");
        s.add(text, false);
        heap_free(text);
        break;
    }
    }
    return sum_total(ctx, s, zero);
}

// ---- The callbacks --------------------------------------------------------------------------

Result* fn_last(XpathContext* ctx, XpathAstNode* const*, uint64_t n) noexcept {
    if (n) return xpath_fail(ctx, "last() takes no arguments");
    // Both last and position are returned as exact integers from the context's size and position.
    return exact_result(ctx, static_cast<int64_t>(ctx->size), "last");
}

Result* fn_position(XpathContext* ctx, XpathAstNode* const*, uint64_t n) noexcept {
    if (n) return xpath_fail(ctx, "position() takes no arguments");
    return exact_result(ctx, static_cast<int64_t>(ctx->position), "position");
}

Result* fn_boolean(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n != 1) return xpath_fail(ctx, "boolean() requires exactly 1 argument");
    // ResultGuard frees the evaluated argument on every return path. A null result means
    // evaluation already failed.
    ResultGuard r(core_eval_arg(ctx, args[0]));
    if (!r) return nullptr;
    return boolean_result(ctx, xpath_result_to_boolean(r.get()) != 0, "boolean");
}

Result* fn_not(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n != 1) return xpath_fail(ctx, "not() requires exactly 1 argument");
    ResultGuard r(core_eval_arg(ctx, args[0]));
    if (!r) return nullptr;
    return boolean_result(ctx, xpath_result_to_boolean(r.get()) == 0, "not");
}

Result* fn_true(XpathContext* ctx, XpathAstNode* const*, uint64_t n) noexcept {
    if (n) return xpath_fail(ctx, "true() takes no arguments");
    return boolean_result(ctx, true, "true");
}

Result* fn_false(XpathContext* ctx, XpathAstNode* const*, uint64_t n) noexcept {
    if (n) return xpath_fail(ctx, "false() takes no arguments");
    return boolean_result(ctx, false, "false");
}

Result* fn_number(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n > 1) return xpath_fail(ctx, "number() takes 0 or 1 argument");
    if (n == 0) {
        ArgText text;
        if (!core_context_view(ctx, "number", &text)) return nullptr;
        return number_result(ctx, xpath_parse_number(text.view()), "number");
    }
    double v = 0;
    if (!core_arg_number(ctx, args[0], &v)) return nullptr;
    return number_result(ctx, v, "number");
}

Result* fn_count(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n != 1) return xpath_fail(ctx, "count() requires exactly 1 argument");
    // A range is counted from its view, without building the sequence of its numbers.
    if (is_range_expression(ctx, args[0])) {
        RangeView view;
        if (!range_view_eval(ctx, args[0], &view)) return nullptr;
        return exact_result(ctx, static_cast<int64_t>(view.count), "count");
    }
    ResultGuard r(core_eval_arg(ctx, args[0]));
    if (!r) return nullptr;
    // Any value that is not a node-set counts as one item.
    const uint64_t c = r->type == ResultType::nodeset ? core_item_count(r.get()) : 1;
    return exact_result(ctx, static_cast<int64_t>(c), "count");
}

namespace {

// floor and ceiling: exact integers stay exact; a float stays a float.
Result* floor_or_ceiling(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                         bool up) noexcept {
    const char* name = up ? "ceiling" : "floor";
    if (n != 1) return xpath_fail(ctx, "%s() requires exactly 1 argument", name);
    ResultGuard arg(core_eval_arg(ctx, args[0]));
    if (!arg) return nullptr;
    // Under XPath 2 semantics an empty sequence gives the empty sequence rather than NaN.
    if (ctx->xpath2_semantics && arg->type == ResultType::nodeset && !core_item_count(arg.get()))
        return empty_sequence(ctx, name);
    const double x = xpath_argument_number(arg.get());
    Result* r = number_result(ctx, up ? std::ceil(x) : std::floor(x), name);
    if (!r) return nullptr;
    // The floor and ceiling of an integer are the integer itself, so the exact value is copied
    // unchanged.
    if (arg->type == ResultType::number && arg->exact_integer_flag) {
        r->exact_integer_flag = 1;
        r->exact_integer = arg->exact_integer;
        return r;
    }
    r->typed_format = arg->typed_format;
    if (is_float_value(arg.get())) {
        // The result is rounded through float so that it holds a value of float precision.
        r->number = static_cast<double>(static_cast<float>(r->number));
        r->type_name = static_name("xs:float");
    }
    return r;
}

} // namespace

Result* fn_floor(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return floor_or_ceiling(ctx, args, n, false);
}

Result* fn_ceiling(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return floor_or_ceiling(ctx, args, n, true);
}

Result* fn_round(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n != 1 && n != 2) return xpath_fail(ctx, "round() requires 1 or 2 arguments");
    ResultGuard arg(core_eval_arg(ctx, args[0]));
    if (!arg) return nullptr;
    double p = 0;
    if (n == 2) {
        if (!core_arg_number(ctx, args[1], &p)) return nullptr;
        // The test is written as a negation so that a NaN precision also fails.
        if (!(p >= -100 && p <= 100)) return xpath_fail(ctx, "round(): precision out of range");
    }
    if (ctx->xpath2_semantics && arg->type == ResultType::nodeset && !core_item_count(arg.get()))
        return empty_sequence(ctx, "round");
    const double x = xpath_argument_number(arg.get());
    // half up at the given decimal place: 10^p as a divisor for negative p, so that
    // round(1234, -2) scales by exactly 100
    double v = x;
    if (p == 0) {
        v = xpath_round_half_up(x);
    } else if (std::isfinite(x)) {
        const double scale = std::pow(10.0, std::fabs(p));
        const double scaled = p > 0 ? x * scale : x / scale;
        // If scaling overflows to infinity, v stays x unrounded. An infinite or NaN x also stays
        // as it is.
        if (std::isfinite(scaled)) {
            const double g = xpath_round_half_up(scaled);
            v = p > 0 ? g / scale : g * scale;
        }
    }
    // signbit also catches an input of -0.0, which compares equal to 0 and not below it.
    if (v == 0 && (x < 0 || std::signbit(x))) v = -0.0; // XPath: round(-0.3) is negative zero
    Result* r = number_result(ctx, v, "round");
    if (!r) return nullptr;
    // The exact integer is kept only at precision 0.
    if (arg->type == ResultType::number && arg->exact_integer_flag && p == 0) {
        r->exact_integer_flag = 1;
        r->exact_integer = arg->exact_integer;
    }
    if (is_float_value(arg.get())) r->type_name = static_name("xs:float");
    return r;
}

namespace {

__extension__ using Wide = __int128;

// The sum of a non-empty range from its bounds, exact: count times the mean of the two ends.
Result* range_sum(XpathContext* ctx, const RangeView& view) noexcept {
    const Wide ends = static_cast<Wide>(view.first) + view.last();
    const Wide count = static_cast<Wide>(view.count);
    // one factor is even, so the halving is exact and the product stays within 127 bits
    const Wide total = count % 2 == 0 ? count / 2 * ends : ends / 2 * count;
    // The error code is stored in the context before failing, so the failure carries it.
    if (total < INT64_MIN || total > INT64_MAX) {
        std::snprintf(ctx->error_code, sizeof ctx->error_code, "FOAR0002");
        return xpath_fail(ctx,
                          "FOAR0002: the sum of the range %lld to %lld is beyond 64-bit "
                          "integers",
                          static_cast<long long>(view.first), static_cast<long long>(view.last()));
    }
    return exact_result(ctx, static_cast<int64_t>(total), "sum");
}

} // namespace

Result* fn_sum(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n != 1 && n != 2) return xpath_fail(ctx, "sum() requires 1 or 2 arguments");
    SumZero zero;
    TextGuard zero_text;
    if (n == 2) {
        // the zero is evaluated first
        ResultGuard z(core_eval_arg(ctx, args[1]));
        if (!z) return nullptr;
        char* owner = nullptr;
        const bool ok = sum_zero_read(z.get(), &zero, &owner);
        zero_text.reset(owner);
        if (!ok) return core_out_of_memory(ctx, "sum");
    }
    if (is_range_expression(ctx, args[0])) {
        RangeView view;
        if (!range_view_eval(ctx, args[0], &view)) return nullptr;
        // A non-empty range is summed from its bounds alone. An empty range becomes an empty
        // node-set, so that the zero rules of sum_of_nothing apply.
        if (view.count) return range_sum(ctx, view);
        ResultGuard none(xpath_result_nodeset(nullptr));
        if (!none) return core_out_of_memory(ctx, "sum");
        return xpath_sum_result(ctx, none.get(), n == 2 ? &zero : nullptr);
    }
    ResultGuard seq(core_eval_arg(ctx, args[0]));
    if (!seq) return nullptr;
    return xpath_sum_result(ctx, seq.get(), n == 2 ? &zero : nullptr);
}

} // namespace morvane::xpath
