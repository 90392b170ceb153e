// Number pictures: the picture splits at its first ';' outside brackets into the positive and
// negative sub-pictures; each is read once into a SubPicture, and the number is printed with as
// many fraction digits as the picture allows, then trimmed, padded and grouped.
#include "xpath_functions/format_number/format_number.h"

#include <charconv>
#include <cmath>
#include <new>

#include "core/runtime/heap.h"
#include "xpath/functions/core_support.h"
#include "xpath_functions/sequence/arguments.h"

namespace morvane::xpath {

namespace {

// The per-mille sign is matched as its whole UTF-8 byte sequence, not byte by byte.
constexpr std::string_view kPerMille{"\xE2\x80\xB0"}; // U+2030

// One sub-picture read into its parts.
struct SubPicture {
    // The prefix and suffix are views into the picture text and are only valid while that text
    // lives.
    std::string_view prefix;
    std::string_view suffix;
    // Counts the '0's before the decimal separator; "#,#00.0#" gives 2.
    int64_t min_integer_digits = 0;
    int64_t min_fraction_digits = 0;
    // Counts both '0' and '#' after the separator; "0.0#" gives a minimum of 1 and a maximum of 2.
    int64_t max_fraction_digits = 0;
    bool has_decimal_separator = false;
    bool has_grouping = false;
    // Example: "#,##,###" gives 3, because the count restarts at each separator.
    int64_t grouping_size = 0; // digits after the last grouping separator
    // Becomes 100 for '%' and 1000 for per-mille, whether the sign sits in the prefix or in the
    // suffix.
    int multiplier = 1;
};

// An empty `what` never matches. Otherwise an empty separator in the format would match everywhere
// and advance `i` by 0, so analyse would never finish.
bool at(std::string_view p, std::size_t i, std::string_view what) noexcept {
    return !what.empty() && p.substr(i, what.size()) == what;
}

// Reads the sub-picture in one pass: prefix, integer part, fraction part, suffix. Example:
// "$#,##0.00" gives prefix "$", 1 minimum integer digit, grouping size 3, 2 minimum and 2 maximum
// fraction digits, and an empty suffix.
SubPicture analyse(std::string_view p, const DecimalFormat& f) noexcept {
    SubPicture s;
    std::size_t i = 0;
    // prefix: everything before the first digit character or the decimal separator (which
    // starts the fraction at once: ".00" writes 0.5 as "0.50", not as ".00")
    while (i < p.size() && p[i] != '0' && p[i] != '#' && !at(p, i, f.decimal_separator)) {
        if (p[i] == '%') {
            s.multiplier = 100;
        } else if (at(p, i, kPerMille)) {
            s.multiplier = 1000;
            // Skips all bytes of the sign at once, so its continuation bytes are not examined on
            // their own.
            i += kPerMille.size();
            continue;
        }
        ++i;
    }
    s.prefix = p.substr(0, i);
    bool grouped = false;
    bool fraction = false;
    // The integer part takes digits and grouping separators until the decimal separator; the
    // fraction part takes only '0' and '#'. The first other character starts the suffix.
    while (i < p.size()) {
        const char c = p[i];
        if (!fraction) {
            if (c == '0' || c == '#') {
                if (c == '0') ++s.min_integer_digits;
                if (grouped) ++s.grouping_size;
                ++i;
            } else if (at(p, i, f.decimal_separator)) {
                s.has_decimal_separator = true;
                fraction = true;
                i += f.decimal_separator.size();
            } else if (at(p, i, f.grouping_separator)) {
                s.has_grouping = true;
                grouped = true;
                // Restarting the count means only the last group's width is kept.
                s.grouping_size = 0;
                i += f.grouping_separator.size();
            } else {
                break;
            }
        } else if (c == '0') {
            ++s.min_fraction_digits;
            ++s.max_fraction_digits;
            ++i;
        } else if (c == '#') {
            ++s.max_fraction_digits;
            ++i;
        } else {
            break;
        }
    }
    s.suffix = p.substr(i);
    // Only the suffix's first character is checked; "0%" gives 100.
    if (!s.suffix.empty() && s.suffix[0] == '%') s.multiplier = 100;
    if (at(s.suffix, 0, kPerMille)) s.multiplier = 1000;
    return s;
}

// The picture's sub-pictures: the first ';' outside brackets divides them.
void split(std::string_view picture, std::string_view* positive, std::string_view* negative,
           bool* has_negative) noexcept {
    // Bracket depth keeps a ';' inside brackets from splitting: "a[;]b" stays one picture.
    // `negative` is left unset without a ';', and the caller reads it only when `has_negative` is
    // true.
    int64_t depth = 0;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        if (picture[i] == '[')
            ++depth;
        else if (picture[i] == ']')
            --depth;
        else if (picture[i] == ';' && depth == 0) {
            *positive = picture.substr(0, i);
            *negative = picture.substr(i + 1);
            *has_negative = true;
            return;
        }
    }
    *positive = picture;
    *has_negative = false;
}

char* copy_out(const String& s) noexcept {
    return heap_strdup(s);
}

// May throw std::bad_alloc from String growth; format_number catches it.
String format_text(double number, std::string_view picture, const DecimalFormat& f) {
    // An empty picture acts like "0": 1234.6 prints "1235".
    if (picture.empty()) picture = "0";
    // NaN prints the format's NaN text alone, with no prefix or suffix.
    if (std::isnan(number)) return String(f.nan_text);
    std::string_view positive, negative;
    bool has_negative = false;
    split(picture, &positive, &negative, &has_negative);
    // -0 is not below zero, so it takes the positive sub-picture with no minus sign.
    const bool is_negative = number < 0;
    const SubPicture s = analyse(is_negative && has_negative ? negative : positive, f);
    String out;
    // one sub-picture: the minus sign goes before the prefix ("-$5")
    if (is_negative && !has_negative) out += f.minus_sign;
    out += s.prefix;
    double magnitude = std::fabs(number);
    // Example: 0.256 under "0%" becomes 25.6 before printing.
    if (s.multiplier != 1) magnitude *= s.multiplier;
    // Checked after multiplying, since a large finite value times 1000 can overflow. A positive
    // infinity drops the prefix; a negative one keeps the minus sign and prefix already written.
    // Neither gets the suffix.
    if (std::isinf(magnitude)) {
        if (!is_negative || out.empty()) out.clear();
        out += f.infinity_text;
        return out;
    }
    // the digits, printed exactly with as many fraction digits as the picture allows
    const int precision = static_cast<int>(s.max_fraction_digits > 0 ? s.max_fraction_digits : 0);
    // 330 bytes cover the longest fixed form of a finite double (309 integer digits) plus the
    // point, so to_chars has room for any magnitude.
    String digits(static_cast<std::size_t>(precision) + 330, '\0');
    const auto printed = std::to_chars(digits.data(), digits.data() + digits.size(), magnitude,
                                       std::chars_format::fixed, precision);
    // to_chars writes no terminator; the string is cut to the characters it printed.
    digits.resize(static_cast<std::size_t>(printed.ptr - digits.data()));
    const std::size_t point = digits.find('.');
    std::string_view integer(digits);
    std::string_view fraction;
    if (point != String::npos) {
        integer = integer.substr(0, point);
        fraction = std::string_view(digits).substr(point + 1);
    }
    String frac(fraction);
    const auto min_frac = static_cast<std::size_t>(s.min_fraction_digits);
    while (frac.size() < min_frac) frac += f.zero_digit;
    if (frac.size() > static_cast<std::size_t>(precision))
        frac.resize(static_cast<std::size_t>(precision));
    while (frac.size() > min_frac && frac.back() == '0') frac.pop_back();
    // integer digits: padded, then grouped from the right
    String whole;
    const auto min_int = static_cast<std::size_t>(s.min_integer_digits);
    // Pads to the minimum integer digits: 0.5 under "00.0" gives "00.5".
    if (integer.size() < min_int) whole.append(min_int - integer.size(), f.zero_digit);
    whole += integer;
    if (s.has_grouping) {
        // A grouping separator with no digits after it (grouping size 0) falls back to groups of
        // 3.
        const std::size_t g = s.grouping_size > 0 ? static_cast<std::size_t>(s.grouping_size) : 3;
        // A separator follows a digit when the number of digits still to its right is a positive
        // multiple of g. Example: "1234567" with g = 3 gives "1,234,567".
        for (std::size_t i = 0; i < whole.size(); ++i) {
            out += whole[i];
            const std::size_t left = whole.size() - i - 1;
            if (left > 0 && left % g == 0) out += f.grouping_separator;
        }
    } else {
        out += whole;
    }
    // The fraction appears only if digits remain after trimming: 2.0 under "0.##" prints "2.00",
    // trims to "", and gives "2".
    if (s.has_decimal_separator && !frac.empty()) {
        out += f.decimal_separator;
        out += frac;
    }
    out += s.suffix;
    return out;
}

} // namespace

// A null format means the default decimal format. A null return means an allocation failed, either
// a caught std::bad_alloc or the final copy.
char* format_number(double number, std::string_view picture, const DecimalFormat* format) noexcept {
    try {
        return copy_out(format_text(number, picture, format ? *format : kDefaultDecimalFormat));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

Result* fn_format_number(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    double number = 0;
    {
        // The value result is freed at the end of this block, before the picture is evaluated.
        ResultGuard value(core_eval_arg(ctx, args && n > 0 ? args[0] : nullptr));
        if (!value) return nullptr;
        number = morvane_xpath_result_number(value.get());
    }
    ResultGuard picture(core_eval_arg(ctx, args && n > 1 ? args[1] : nullptr));
    if (!picture) return nullptr;
    // A null text from the picture is reported as out of memory.
    TextGuard text(result_value_text(picture.get()));
    if (!text) return core_out_of_memory(ctx, "format-number");
    // Passing null selects the default decimal format.
    char* written = format_number(number, text.view(), nullptr);
    if (!written) return core_out_of_memory(ctx, "format-number");
    // On success the written text is handed to the string result.
    Result* r = xpath_result_string_owned(written);
    return r ? r : core_out_of_memory(ctx, "format-number");
}

} // namespace morvane::xpath
