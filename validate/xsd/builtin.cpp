// The built-in datatypes' lexical checks: strings and names, numbers (integers compared as
// digit strings against their row's bounds), dates and times, durations, binary forms.
#include "validate/xsd/builtin.h"

#include <array>
#include <cmath>
#include <cstring>

#include "xpath/values/atomic_types.h"
#include "xpath/values/convert.h"

namespace morvane::validate {

namespace {

// Which lexical check a row of kTypes selects; several type names share one kind, such as xs:ID,
// xs:IDREF and xs:ENTITY, which are all checked as NCNames.
enum class Kind : uint8_t {
    any_text,
    token,
    name,
    nmtoken,
    ncname,
    language,
    any_uri,
    qname,
    boolean,
    decimal,
    floating,
    date,
    g_year_month,
    g_year,
    g_month_day,
    g_day,
    g_month,
    date_time,
    time,
    duration,
    hex_binary,
    base64_binary,
};

// One built-in type name, written with the "xs:" prefix, paired with the kind of check its values
// get.
struct TypeRow {
    std::string_view name;
    Kind kind;
};

// Row numbers from xsd_builtin_row are positions here, offset by the size of kIntegers. Reordering
// or inserting rows therefore changes the numbers handed out. For example, xs:string is row 13 and
// xs:hexBinary is row 40.
constexpr TypeRow kTypes[] = {
    {"xs:string", Kind::any_text},
    {"xs:normalizedString", Kind::any_text},
    {"xs:token", Kind::token},
    {"xs:Name", Kind::name},
    {"xs:NMTOKEN", Kind::nmtoken},
    {"xs:NCName", Kind::ncname},
    {"xs:ID", Kind::ncname},
    {"xs:IDREF", Kind::ncname},
    {"xs:ENTITY", Kind::ncname},
    {"xs:language", Kind::language},
    {"xs:anyURI", Kind::any_uri},
    {"xs:QName", Kind::qname},
    {"xs:boolean", Kind::boolean},
    {"xs:decimal", Kind::decimal},
    {"xs:float", Kind::floating},
    {"xs:double", Kind::floating},
    {"xs:date", Kind::date},
    {"xs:gYearMonth", Kind::g_year_month},
    {"xs:gYear", Kind::g_year},
    {"xs:gMonthDay", Kind::g_month_day},
    {"xs:gDay", Kind::g_day},
    {"xs:gMonth", Kind::g_month},
    {"xs:dateTime", Kind::date_time},
    {"xs:time", Kind::time},
    {"xs:duration", Kind::duration},
    {"xs:dayTimeDuration", Kind::duration},
    {"xs:yearMonthDuration", Kind::duration},
    {"xs:hexBinary", Kind::hex_binary},
    {"xs:base64Binary", Kind::base64_binary},
};

// xs:integer and its four sign-restricted kinds have no magnitude limit.
constexpr XsdIntegerType kIntegers[] = {
    {"xs:integer", nullptr, nullptr},
    {"xs:nonNegativeInteger", "0", nullptr},
    {"xs:positiveInteger", "1", nullptr},
    {"xs:nonPositiveInteger", nullptr, "0"},
    {"xs:negativeInteger", nullptr, "-1"},
    {"xs:long", "-9223372036854775808", "9223372036854775807"},
    {"xs:int", "-2147483648", "2147483647"},
    {"xs:short", "-32768", "32767"},
    {"xs:byte", "-128", "127"},
    {"xs:unsignedLong", "0", "18446744073709551615"},
    {"xs:unsignedInt", "0", "4294967295"},
    {"xs:unsignedShort", "0", "65535"},
    {"xs:unsignedByte", "0", "255"},
};

// ASCII digits only; no other script's digits count.
bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// The four XML whitespace characters; form feed and vertical tab are not among them.
bool is_xml_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// Names are checked by bytes: every byte from 128 up counts as a name character.
bool is_name_start(char c) noexcept {
    // Any byte from 128 up passes, so a multibyte character is accepted byte by byte without
    // checking which character it is.
    return is_letter(c) || c == '_' || static_cast<unsigned char>(c) >= 128;
}
bool is_name_char(char c) noexcept {
    return is_name_start(c) || is_digit(c) || c == '-' || c == '.';
}

// No colon is allowed anywhere. For example, "a-1" passes, while "1a", "-a" and "" fail.
bool ncname(std::string_view s) noexcept {
    if (s.empty() || !is_name_start(s[0])) return false;
    for (char c : s.substr(1))
        if (!is_name_char(c)) return false;
    return true;
}

// Unlike ncname, a colon may appear anywhere, even first or more than once, so ":a" and "a:b:c"
// both pass.
bool xml_name(std::string_view s) noexcept {
    if (s.empty() || !(is_name_start(s[0]) || s[0] == ':')) return false;
    for (char c : s.substr(1))
        if (!is_name_char(c) && c != ':') return false;
    return true;
}

// Any name character may come first, so "123" and "-x" pass; only the empty text fails.
bool nmtoken(std::string_view s) noexcept {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_name_char(c) && c != ':') return false;
    return true;
}

// The text is split at its first colon. A second colon lands in the local part and fails ncname.
// An empty prefix such as ":a" fails, and a prefix must be shorter than 256 bytes.
bool qname(std::string_view s) noexcept {
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) return ncname(s);
    return colon < 256 && ncname(s.substr(0, colon)) && ncname(s.substr(colon + 1));
}

// The empty text is a valid token. Otherwise there must be no space at either end, no tab, LF or
// CR, and no two whitespace characters in a row. For example, "a b" passes and "a  b" fails.
bool token(std::string_view s) noexcept {
    if (s.empty()) return true;
    if (is_xml_space(s.front()) || is_xml_space(s.back())) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\t' || s[i] == '\n' || s[i] == '\r') return false;
        if (s[i] == ' ' && i + 1 < s.size() && is_xml_space(s[i + 1])) return false;
    }
    return true;
}

// 1 to 8 characters of the kind, consumed from the front.
template <class Pred> bool take_run(std::string_view& s, Pred ok) noexcept {
    // The whole run is counted before the limit is checked, so nine letters fail outright rather
    // than being split into two runs.
    std::size_t n = 0;
    while (n < s.size() && ok(s[n])) ++n;
    if (n < 1 || n > 8) return false;
    s.remove_prefix(n);
    return true;
}

// The first subtag is letters only; later subtags may mix letters and digits. For example, "en-US"
// and "x-1a" pass, while "en-", "-en" and "1en" fail.
bool language(std::string_view s) noexcept {
    if (!take_run(s, is_letter)) return false;
    while (!s.empty()) {
        if (s[0] != '-') return false;
        s.remove_prefix(1);
        if (!take_run(s, [](char c) { return is_letter(c) || is_digit(c); })) return false;
    }
    return true;
}

// The empty text passes. The first and last bytes must be above 32, so neither end may be a space
// or a control character. Inside the text, spaces are allowed but control characters are not, so
// "a b" passes and " a" fails.
bool any_uri(std::string_view s) noexcept {
    if (s.empty()) return true;
    if (static_cast<unsigned char>(s.front()) <= 32 || static_cast<unsigned char>(s.back()) <= 32)
        return false;
    for (char c : s)
        if (static_cast<unsigned char>(c) < 32) return false;
    return true;
}

// Digits consumed from the front; their number.
std::size_t take_digits(std::string_view& s) noexcept {
    // Returns 0 and leaves s unchanged when s does not start with a digit.
    std::size_t n = 0;
    while (n < s.size() && is_digit(s[n])) ++n;
    s.remove_prefix(n);
    return n;
}

// A digit is needed on at least one side of the point, so "+.5" and "5." pass, while "." and ""
// fail. No exponent is read, so "1e3" leaves "e3" unconsumed and fails.
bool decimal(std::string_view s) noexcept {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    std::size_t digits = take_digits(s);
    if (!s.empty() && s[0] == '.') {
        s.remove_prefix(1);
        digits += take_digits(s);
    }
    return digits > 0 && s.empty();
}

// The order (-1, 0, 1) of two integers written as an optional sign and digits: by sign, then
// by the number of digits without leading zeros, then digit by digit. "-0" equals "0".
int integer_text_compare(std::string_view a, std::string_view b) noexcept {
    // Drops the sign and leading zeros. For example, "-007" becomes "7" marked negative, and
    // "-000" becomes empty, marked non-negative.
    auto magnitude = [](std::string_view s, bool* negative) {
        *negative = !s.empty() && s[0] == '-';
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
        while (!s.empty() && s[0] == '0') s.remove_prefix(1);
        if (s.empty()) *negative = false; // zero has no sign
        return s;
    };
    bool a_negative = false;
    bool b_negative = false;
    const std::string_view x = magnitude(a, &a_negative);
    const std::string_view y = magnitude(b, &b_negative);
    // Different signs decide the order at once. For example, "-5" against "3" gives -1.
    if (a_negative != b_negative) return a_negative ? -1 : 1;
    int order = 0;
    // With leading zeros gone, more digits means a larger magnitude. For example, "100" against
    // "99" gives 1, and the flip at the end turns "-100" against "-99" into -1.
    if (x.size() != y.size()) {
        order = x.size() < y.size() ? -1 : 1;
    } else {
        // Equal-length digit strings compare in the same order as the numbers they write.
        const int c = x.compare(y);
        order = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return a_negative ? -order : order;
}

// xpath::signed_digits first decides the lexical form; the row's bounds are then compared as text.
// For example, xs:byte "128" against "127" has the same length, '8' is above '7', and so it fails.
// A null bound means that side is unlimited.
bool integer(const XsdIntegerType& row, std::string_view s) noexcept {
    if (!xpath::signed_digits(s)) return false;
    // the digits compare exactly, however many there are
    if (row.least && integer_text_compare(s, row.least) < 0) return false;
    if (row.greatest && integer_text_compare(s, row.greatest) > 0) return false;
    return true;
}

// Only these three exact spellings name the special values; "inf" and "+INF" are not among them.
bool floating(std::string_view s) noexcept {
    if (s == "INF" || s == "-INF" || s == "NaN") return true;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    // the number reader also takes "+INF"; here only digits and a point may begin
    if (body.empty() || !(is_digit(body[0]) || body[0] == '.')) return false;
    // Any text that reads as NaN is refused here, which is why the literal "NaN" must already have
    // been accepted at the top.
    return !std::isnan(xpath::xpath_parse_number(s, false));
}

// Exactly two leading digits are read, giving a value from 0 to 99. Any further digits stay in s,
// and nothing is consumed on failure.
bool two_digits(std::string_view& s, int* value = nullptr) noexcept {
    if (s.size() < 2 || !is_digit(s[0]) || !is_digit(s[1])) return false;
    if (value) *value = (s[0] - '0') * 10 + (s[1] - '0');
    s.remove_prefix(2);
    return true;
}

bool take_byte(std::string_view& s, char c) noexcept {
    if (s.empty() || s[0] != c) return false;
    s.remove_prefix(1);
    return true;
}

// What may follow a date or a time: nothing, "Z", or "+hh:mm" / "-hh:mm" of at most 14:00,
// and then the end.
bool time_zone(std::string_view s) noexcept {
    // For example, "+14:00" and "-13:59" pass, while "+14:01", "+05:60" and "+5:00" fail. The zone
    // must end the text.
    if (s.empty()) return true;
    if (s == "Z") return true;
    if (s[0] != '+' && s[0] != '-') return false;
    s.remove_prefix(1);
    int hours = 0, minutes = 0;
    if (!two_digits(s, &hours) || !take_byte(s, ':') || !two_digits(s, &minutes) || !s.empty())
        return false;
    return minutes <= 59 && (hours < 14 || (hours == 14 && minutes == 0));
}

// Gregorian rule: 2000 is a leap year and 1900 is not. Year 0 counts as leap because 0 % 400 is 0.
bool leap_year(int64_t year) noexcept {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The days of a month; February of a leap year has 29.
int days_in_month(int64_t year, int month) noexcept {
    // Month must be 1 to 12, because it indexes the table; every caller checks the range before
    // calling.
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// Four digits, consumed from the front.
bool year(std::string_view& s, int64_t* value = nullptr) noexcept {
    // Exactly four digits are taken. A fifth digit stays in s and makes the caller's next expected
    // byte fail, so "12345-01" is refused.
    if (s.size() < 4) return false;
    std::string_view y = s.substr(0, 4);
    if (take_digits(y) != 4) return false;
    if (value) *value = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    s.remove_prefix(4);
    return true;
}

// "--MM", "--MM-DD" or "---DD" (a month 01 to 12, a day that the month has, 29 February
// included), then an optional time zone that ends the text.
bool g_type(std::string_view s, Kind kind) noexcept {
    // A gDay has three dashes, and the others have two. For example, "--05", "--02-29" and "---31"
    // pass. Year 2000 is used for the day limit so that February allows 29.
    if (!take_byte(s, '-') || !take_byte(s, '-')) return false;
    if (kind == Kind::g_day && !take_byte(s, '-')) return false;
    int first = 0, day = 0;
    if (!two_digits(s, &first)) return false;
    if (kind == Kind::g_day) {
        if (first < 1 || first > 31) return false;
    } else if (first < 1 || first > 12) {
        return false;
    }
    if (kind == Kind::g_month_day &&
        (!take_byte(s, '-') || !two_digits(s, &day) || day < 1 || day > days_in_month(2000, first)))
        return false;
    return time_zone(s);
}

// One optional component: digits and the unit letter (a fraction only when `fraction`).
// false only for a malformed one; *seen is set when it was there.
bool duration_part(std::string_view& s, char unit, bool fraction, bool* seen) noexcept {
    // Works on a copy and commits only when the unit letter follows the digits. For "P1D", the Y
    // and M passes each read "1", find no letter of their own, and leave s alone; the D pass then
    // consumes "1D".
    std::string_view t = s;
    if (take_digits(t) == 0) return true;
    if (fraction && take_byte(t, '.') && take_digits(t) == 0) return false;
    // Digits without this unit are left for a later component, so the same digits are retried
    // under the next unit letter.
    if (!take_byte(t, unit)) return true; // perhaps a later unit
    s = t;
    *seen = true;
    return true;
}

// [+-]P, then nY nM nD in this order, then T and nH nM n.nS in this order; at least one
// component, and at least one after a T.
bool duration(std::string_view s) noexcept {
    // For example, "P1Y2M3DT4H5M6.7S" passes. "P" fails because it has no component, "PT" fails
    // because nothing follows the T, and "P1D1Y" fails because "1Y" is left over.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (!take_byte(s, 'P')) return false;
    bool any = false;
    // The first 'M' is months; the 'M' in the T loop is minutes. The position relative to T is
    // what tells them apart.
    for (char unit : {'Y', 'M', 'D'})
        if (!duration_part(s, unit, false, &any)) return false;
    if (take_byte(s, 'T')) {
        bool time = false;
        for (char unit : {'H', 'M'})
            if (!duration_part(s, unit, false, &time)) return false;
        // Only seconds may take a fraction. "PT1.5S" passes and "PT1.S" fails, while "PT1.5M"
        // leaves ".5M" and fails at the end.
        if (!duration_part(s, 'S', true, &time)) return false;
        if (!time) return false;
        any = true;
    }
    return any && s.empty();
}

// Two hex digits per byte, in either case; the empty text passes.
bool hex_binary(std::string_view s) noexcept {
    if (s.size() % 2) return false;
    for (char c : s)
        if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

bool base64_char(char c) noexcept {
    return is_letter(c) || is_digit(c) || c == '+' || c == '/';
}

// Whole groups of four; "=" only at the end, as "xx==" or "xxx=", where the last character
// before the padding carries no bits that the padding drops.
bool base64_binary(std::string_view s) noexcept {
    // No whitespace is allowed, and the empty text passes. An "=" before the padding fails
    // base64_char, so "a===" is refused at its second character.
    if (s.size() % 4) return false;
    std::size_t pad = 0;
    if (!s.empty() && s.back() == '=') pad = s.size() >= 2 && s[s.size() - 2] == '=' ? 2 : 1;
    for (std::size_t i = 0; i < s.size() - pad; ++i)
        if (!base64_char(s[i])) return false;
    if (pad == 0) return true;
    const char last = s[s.size() - pad - 1];
    // The allowed sets are the characters whose bits dropped by the padding are zero. For "xx==",
    // only 2 of the last character's 6 bits are kept, leaving A, Q, g and w (values 0, 16, 32,
    // 48). For "xxx=", 4 bits are kept, leaving the multiples of 4.
    const std::string_view allowed = pad == 2 ? "AQgw" : "AEIMQUYcgkosw048";
    return allowed.find(last) != std::string_view::npos;
}

// Each check sees the text exactly as given; no whitespace is trimmed here. For example, boolean
// accepts only the four spellings shown.
bool check(Kind kind, std::string_view s) noexcept {
    switch (kind) {
    case Kind::any_text:
        return true;
    case Kind::token:
        return token(s);
    case Kind::name:
        return xml_name(s);
    case Kind::nmtoken:
        return nmtoken(s);
    case Kind::ncname:
        return ncname(s);
    case Kind::language:
        return language(s);
    case Kind::any_uri:
        return any_uri(s);
    case Kind::qname:
        return qname(s);
    case Kind::boolean:
        return s == "true" || s == "false" || s == "1" || s == "0";
    case Kind::decimal:
        return decimal(s);
    case Kind::floating:
        return floating(s);
    case Kind::date: {
        // A leading '-' marks a year before year 1, which changes the leap-year rule for 29
        // February.
        const bool negative = take_byte(s, '-');
        return xsd_parse_date_part(s, true, negative) && time_zone(s);
    }
    case Kind::g_year_month:
        // A leading '-' is skipped here without affecting the check, since there is no day to
        // validate.
        take_byte(s, '-');
        return xsd_parse_date_part(s, false) && time_zone(s);
    case Kind::g_year:
        take_byte(s, '-');
        return year(s) && time_zone(s);
    case Kind::g_month_day:
    case Kind::g_day:
    case Kind::g_month:
        return g_type(s, kind);
    case Kind::date_time: {
        const bool negative = take_byte(s, '-');
        if (!xsd_parse_date_part(s, true, negative)) return false;
        // The date and time may be joined by 'T' or by a space.
        if (!take_byte(s, 'T') && !take_byte(s, ' ')) return false;
        return xsd_check_time(s);
    }
    case Kind::time:
        return xsd_check_time(s);
    case Kind::duration:
        return duration(s);
    case Kind::hex_binary:
        return hex_binary(s);
    case Kind::base64_binary:
        return base64_binary(s);
    }
    // Reached only for a value outside the enumeration.
    return false;
}

} // namespace

// Consumes "YYYY-MM", or "YYYY-MM-DD" when with_day is set, and only on success, since the work is
// done on the copy t. With negative_year set, "-0001" gives y = 0 and "-0005" gives y = -4, both
// leap years, so "-0001-02-29" passes.
bool xsd_parse_date_part(std::string_view& s, bool with_day, bool negative_year) noexcept {
    std::string_view t = s;
    int month = 0, day = 0;
    int64_t y = 0;
    if (!year(t, &y) || !take_byte(t, '-') || !two_digits(t, &month) || month < 1 || month > 12)
        return false;
    // years before 1 count back from 1 BCE (-0001), which is a leap year
    if (negative_year) y = 1 - y;
    if (with_day && (!take_byte(t, '-') || !two_digits(t, &day) || day < 1 ||
                     day > days_in_month(y, month)))
        return false;
    s = t;
    return true;
}

// Seconds are optional and a fraction may follow only the seconds, so "12:30" and "12:30:05.25"
// pass. Seconds of 60 are refused. Any time zone must end the text.
bool xsd_check_time(std::string_view s) noexcept {
    int hours = 0, minutes = 0, seconds = 0;
    if (!two_digits(s, &hours) || !take_byte(s, ':') || !two_digits(s, &minutes)) return false;
    bool fraction_zero = true;
    if (take_byte(s, ':')) {
        if (!two_digits(s, &seconds)) return false;
        if (take_byte(s, '.')) {
            std::string_view f = s;
            const std::size_t n = take_digits(s);
            if (n == 0) return false;
            fraction_zero = f.substr(0, n).find_first_not_of('0') == std::string_view::npos;
        }
    }
    // 24:00:00 is the end of the day; no other time reaches 24
    if (hours == 24 ? minutes != 0 || seconds != 0 || !fraction_zero : hours > 23) return false;
    if (minutes > 59 || seconds > 59) return false;
    return time_zone(s);
}

namespace {

// Each built-in type with its base; the primitives derive from xs:anySimpleType.
struct BuiltinBase {
    // The name exactly as written in kBases; lookups return this pointer.
    const char* name;
    // Null only for xs:anyType. Every other base is itself a row name, which xsd_builtin_base
    // relies on when it dereferences the looked-up row.
    const char* base;
};

// These shared arrays are compared by address at the anySimpleType check in xsd_builtin_primitive.
// A row must name its base through kAnySimple, not a separate "xs:anySimpleType" literal, or that
// comparison misses it.
constexpr const char kAnyType[] = "xs:anyType";
constexpr const char kAnySimple[] = "xs:anySimpleType";

// A linear search uses the first row that matches; the order of rows does not matter. The list
// types derive directly from kAnySimple.
constexpr BuiltinBase kBases[] = {
    {kAnyType, nullptr},
    {kAnySimple, kAnyType},
    {"xs:string", kAnySimple},
    {"xs:normalizedString", "xs:string"},
    {"xs:token", "xs:normalizedString"},
    {"xs:language", "xs:token"},
    {"xs:Name", "xs:token"},
    {"xs:NCName", "xs:Name"},
    {"xs:ID", "xs:NCName"},
    {"xs:IDREF", "xs:NCName"},
    {"xs:ENTITY", "xs:NCName"},
    {"xs:NMTOKEN", "xs:token"},
    {"xs:NMTOKENS", kAnySimple},
    {"xs:IDREFS", kAnySimple},
    {"xs:ENTITIES", kAnySimple},
    {"xs:decimal", kAnySimple},
    {"xs:integer", "xs:decimal"},
    {"xs:nonPositiveInteger", "xs:integer"},
    {"xs:negativeInteger", "xs:nonPositiveInteger"},
    {"xs:long", "xs:integer"},
    {"xs:int", "xs:long"},
    {"xs:short", "xs:int"},
    {"xs:byte", "xs:short"},
    {"xs:nonNegativeInteger", "xs:integer"},
    {"xs:unsignedLong", "xs:nonNegativeInteger"},
    {"xs:unsignedInt", "xs:unsignedLong"},
    {"xs:unsignedShort", "xs:unsignedInt"},
    {"xs:unsignedByte", "xs:unsignedShort"},
    {"xs:positiveInteger", "xs:nonNegativeInteger"},
    {"xs:boolean", kAnySimple},
    {"xs:float", kAnySimple},
    {"xs:double", kAnySimple},
    {"xs:duration", kAnySimple},
    {"xs:dayTimeDuration", "xs:duration"},
    {"xs:yearMonthDuration", "xs:duration"},
    {"xs:dateTime", kAnySimple},
    {"xs:dateTimeStamp", "xs:dateTime"},
    {"xs:time", kAnySimple},
    {"xs:date", kAnySimple},
    {"xs:gYearMonth", kAnySimple},
    {"xs:gYear", kAnySimple},
    {"xs:gMonthDay", kAnySimple},
    {"xs:gDay", kAnySimple},
    {"xs:gMonth", kAnySimple},
    {"xs:hexBinary", kAnySimple},
    {"xs:base64Binary", kAnySimple},
    {"xs:anyURI", kAnySimple},
    {"xs:QName", kAnySimple},
    {"xs:NOTATION", kAnySimple},
};

// Compares text, so the name may come from any buffer.
const BuiltinBase* base_row(std::string_view name) noexcept {
    for (const BuiltinBase& row : kBases)
        if (name == row.name) return &row;
    return nullptr;
}

} // namespace

// Maps any spelling of a known name to the table's own pointer. For example, "xs:int" read from a
// temporary buffer comes back as the static "xs:int".
const char* xsd_builtin_name(std::string_view name) noexcept {
    const BuiltinBase* row = base_row(name);
    return row ? row->name : nullptr;
}

// Returns the base's own row name, so the result is also a table pointer. The result is null for
// xs:anyType or for an unknown name.
const char* xsd_builtin_base(const char* name) noexcept {
    const BuiltinBase* row = name ? base_row(name) : nullptr;
    return row && row->base ? base_row(row->base)->name : nullptr;
}

// Walks up until the parent is anySimpleType and returns that type. For example, "xs:byte" goes
// through short, int, long and integer to "xs:decimal". Lists give null, as do anyType and
// anySimpleType, whose chains never meet kAnySimple as a base. The bound of 8 must stay above the
// longest chain: xs:unsignedByte needs 7 passes.
const char* xsd_builtin_primitive(const char* name) noexcept {
    const BuiltinBase* row = name ? base_row(name) : nullptr;
    for (int32_t i = 0; row && row->base && i < 8; ++i) {
        if (row->base == kAnySimple)
            return row->name == std::string_view("xs:NMTOKENS") ||
                           row->name == std::string_view("xs:IDREFS") ||
                           row->name == std::string_view("xs:ENTITIES")
                       ? nullptr
                       : row->name;
        row = base_row(row->base);
    }
    return nullptr;
}

// Returns all 13 rows; count may be null.
const XsdIntegerType* xsd_integer_types(std::size_t* count) noexcept {
    if (count) *count = sizeof kIntegers / sizeof kIntegers[0];
    return kIntegers;
}

// A null name gives 0. A null text is checked as an empty string only to tell an unknown type (-1)
// from a known one, and is never valid for a known type: ("xs:string", null) gives 0.
int32_t xsd_check_builtin(const char* name, const char* text) noexcept {
    if (!name) return 0;
    if (!text) return xsd_check_builtin(name, std::string_view()) == -1 ? -1 : 0;
    return xsd_check_builtin(name, std::string_view(text));
}

// Returns -1 for an unknown name, 1 for valid text and 0 for invalid text.
int32_t xsd_check_builtin(std::string_view name, std::string_view text) noexcept {
    return xsd_check_builtin_row(xsd_builtin_row(name), text);
}

// Rows: the integer types first, then the other types in table order.
int32_t xsd_builtin_row(std::string_view name) noexcept {
    // the names measured once, so that finding a row compares lengths first
    static constexpr auto kIntegerNames = [] {
        // Built at compile time from kIntegers, so it always matches that table's size and order.
        std::array<std::string_view, std::size(kIntegers)> names{};
        for (std::size_t i = 0; i < names.size(); ++i) names[i] = kIntegers[i].name;
        return names;
    }();
    // The integer rows are numbered 0 to 12; for example, "xs:byte" is row 8. Names in neither
    // table, such as xs:NMTOKENS or xs:dateTimeStamp, give -1.
    for (std::size_t i = 0; i < kIntegerNames.size(); ++i)
        if (name == kIntegerNames[i]) return static_cast<int32_t>(i);
    for (std::size_t i = 0; i < std::size(kTypes); ++i)
        if (name == kTypes[i].name) return static_cast<int32_t>(std::size(kIntegers) + i);
    return -1;
}

bool xsd_builtin_row_takes_any_text(int32_t row) noexcept {
    // The unsigned copy is used only after row >= 0 has been checked, so a negative row never
    // reaches the subtraction.
    const auto r = static_cast<std::size_t>(row);
    return row >= 0 && r >= std::size(kIntegers) && r - std::size(kIntegers) < std::size(kTypes) &&
           kTypes[r - std::size(kIntegers)].kind == Kind::any_text;
}

int32_t xsd_check_builtin_row(int32_t row, std::string_view text) noexcept {
    // Returns -1 for a row that is negative or past both tables, 1 for valid text and 0 for
    // invalid text.
    if (row < 0) return -1;
    const auto r = static_cast<std::size_t>(row);
    if (r < std::size(kIntegers)) return integer(kIntegers[r], text) ? 1 : 0;
    // Rows below the size of kIntegers have already returned, so this subtraction cannot wrap.
    if (r - std::size(kIntegers) < std::size(kTypes))
        return check(kTypes[r - std::size(kIntegers)].kind, text) ? 1 : 0;
    return -1;
}

} // namespace morvane::validate
