// Values compared in their type's value space: decimals digit by digit, floats and doubles as
// numbers, dates and times on one time line (time zones normalised, a value without zone
// compared by the partial order of XML Schema), durations through four reference dates, and
// booleans and binary values by what they stand for. Bounds, enumerations, fixed values and
// identity-constraint fields all compare this way.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "validate/xsd/validation.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/convert.h"

namespace morvane::validate {

namespace {

bool digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Digits consumed from the front as a number (saturating); -1 when there is none.
int64_t number(std::string_view& s, std::size_t* count = nullptr) noexcept {
    std::size_t n = 0;
    int64_t v = 0;
    while (n < s.size() && digit(s[n])) {
        // Growth stops once the value reaches 10^14, but every digit is still consumed and
        // counted, so over-long numbers saturate instead of overflowing.
        if (v < 100000000000000LL) v = v * 10 + (s[n] - '0');
        ++n;
    }
    if (count) *count = n;
    s.remove_prefix(n);
    // An empty digit run consumes nothing and returns -1, which callers test through the count
    // instead.
    return n ? v : -1;
}

bool take(std::string_view& s, char c) noexcept {
    if (s.empty() || s[0] != c) return false;
    s.remove_prefix(1);
    return true;
}

// Days from 0000-03-01 style civil date (proleptic Gregorian), for any year.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) noexcept {
    // Subtracting one year for January and February makes each computed year start on 1 March, so
    // the leap day falls at its end and the month-day formula below needs no leap-year test.
    // Worked example: 1970-01-01 gives 0 and 2000-01-01 gives 10957.
    y -= m <= 2;
    // Floor division, so negative years fall into the right 400-year era of 146097 days.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the year counted from 1 March: March maps to 0 and January to 10, where (153*10+2)/5
    // = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The constant moves day 0 from 0000-03-01 to 1970-01-01.
    return era * 146097 + doe - 719468;
}

// A point on the time line: whole seconds, the fraction's digits (no trailing zeros), and the
// time zone in minutes when the value has one.
struct Moment {
    int64_t seconds = 0;
    // A view into the text that was read, so the Moment must not outlive that text.
    std::string_view fraction;
    // Set by read_zone as soon as any zone text follows the value, and before that text is
    // checked.
    bool zoned = false;
};

// Reads "[-]YYYY" (four or more digits): the year, negative years as written.
bool read_year(std::string_view& s, int64_t* year) noexcept {
    // The sign is taken first, so "-0044" reads as -44; fewer than four digits (e.g. "-044")
    // fails.
    const bool negative = take(s, '-');
    std::size_t n = 0;
    const int64_t y = number(s, &n);
    if (n < 4) return false;
    *year = negative ? -y : y;
    return true;
}

bool read_two(std::string_view& s, int64_t* v) noexcept {
    // Exactly two digits are needed; "7" or "7a" fails and leaves the text unconsumed.
    if (s.size() < 2 || !digit(s[0]) || !digit(s[1])) return false;
    *v = (s[0] - '0') * 10 + (s[1] - '0');
    s.remove_prefix(2);
    return true;
}

// "hh:mm:ss[.fff]" into seconds of the day and the fraction.
bool read_time(std::string_view& s, int64_t* seconds, std::string_view* fraction) noexcept {
    int64_t h = 0, m = 0, sec = 0;
    if (!read_two(s, &h) || !take(s, ':') || !read_two(s, &m)) return false;
    // Seconds are optional here, so "13:20" reads as 48000, and "13:20:05" reads as
    // 13*3600+20*60+5 = 48005.
    if (take(s, ':')) {
        if (!read_two(s, &sec)) return false;
        if (take(s, '.')) {
            std::size_t n = 0;
            std::string_view f = s;
            // A '.' with no digits after it leaves the fraction empty.
            number(s, &n);
            *fraction = f.substr(0, n);
        }
    }
    *seconds = h * 3600 + m * 60 + sec;
    return true;
}

// The time zone that ends the text: none, "Z", or "+hh:mm" / "-hh:mm"; its offset in seconds.
bool read_zone(std::string_view s, Moment* out, int64_t* offset) noexcept {
    *offset = 0;
    // No zone text means an unzoned value at offset 0.
    if (s.empty()) return true;
    out->zoned = true;
    if (s == "Z") return true;
    const bool negative = s[0] == '-';
    if (s[0] != '+' && s[0] != '-') return false;
    s.remove_prefix(1);
    int64_t h = 0, m = 0;
    if (!read_two(s, &h) || !take(s, ':') || !read_two(s, &m) || !s.empty()) return false;
    *offset = (h * 60 + m) * 60 * (negative ? -1 : 1);
    return true;
}

// The moment of a date or time value of primitive `kind`; missing parts take those of a
// reference date in a leap year (2000-01-01).
bool read_moment(std::string_view kind, std::string_view s, Moment* out) noexcept {
    // Parts a kind lacks stay at these defaults, so every kind maps to one time line: a gMonth of
    // "--02" becomes 2000-02-01.
    int64_t year = 2000, month = 1, day = 1, time = 0;
    std::string_view fraction;
    if (kind == "xs:dateTime" || kind == "xs:date" || kind == "xs:gYearMonth" ||
        kind == "xs:gYear") {
        if (!read_year(s, &year)) return false;
        if (kind != "xs:gYear") {
            if (!take(s, '-') || !read_two(s, &month)) return false;
            if (kind != "xs:gYearMonth" && (!take(s, '-') || !read_two(s, &day))) return false;
        }
        // Either 'T' or a single space may separate the date from the time of a dateTime.
        if (kind == "xs:dateTime" && ((!take(s, 'T') && !take(s, ' ')) ||
                                      !read_time(s, &time, &fraction)))
            return false;
    } else if (kind == "xs:time") {
        if (!read_time(s, &time, &fraction)) return false;
    } else {
        // gMonth, gDay and gMonthDay all begin with "--"; gDay adds a third '-' before its two
        // digits.
        if (!take(s, '-') || !take(s, '-')) return false;
        if (kind == "xs:gDay") {
            if (!take(s, '-') || !read_two(s, &day)) return false;
        } else {
            if (!read_two(s, &month)) return false;
            if (kind == "xs:gMonthDay" && (!take(s, '-') || !read_two(s, &day))) return false;
        }
    }
    int64_t offset = 0;
    // Only the zone may remain once the parts are read; any other leftover text makes read_zone
    // fail.
    if (!read_zone(s, out, &offset)) return false;
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    // Worked example: "2000-01-01T00:00:00+01:00" gives 10957*86400 + 0 - 3600.
    out->seconds = days_from_civil(year, month, day) * 86400 + time - offset;
    out->fraction = fraction;
    return true;
}

XsdOrder order_of(int c) noexcept {
    return c < 0 ? XsdOrder::less : c > 0 ? XsdOrder::greater : XsdOrder::equal;
}

int compare_moments(const Moment& a, int64_t shift_a, const Moment& b) noexcept {
    const int64_t x = a.seconds + shift_a;
    if (x != b.seconds) return x < b.seconds ? -1 : 1;
    // The fractions have no trailing zeros, so comparing them as digit strings matches comparing
    // them as numbers: "05" < "5" as 0.05 < 0.5.
    return a.fraction.compare(b.fraction) < 0 ? -1 : a.fraction == b.fraction ? 0 : 1;
}

XsdOrder compare_dates(std::string_view kind, std::string_view a, std::string_view b) noexcept {
    Moment x, y;
    if (!read_moment(kind, a, &x) || !read_moment(kind, b, &y)) return XsdOrder::incomparable;
    // Two zoned or two unzoned values compare directly on the line.
    if (x.zoned == y.zoned) return order_of(compare_moments(x, 0, y));
    // one side without a time zone: it lies anywhere within 14 hours of its reading in UTC
    constexpr int64_t kSpan = 14 * 3600;
    if (x.zoned) {
        // The unzoned y may stand anywhere from 14 hours before to 14 hours after its UTC reading,
        // so x is less only if it lies before that whole span. Worked example: x=12:00Z and
        // y=23:00 span 09:00 to 37:00, which is neither, so the result is incomparable.
        if (compare_moments(x, 0, Moment{y.seconds - kSpan, y.fraction, false}) < 0)
            return XsdOrder::less;
        if (compare_moments(x, 0, Moment{y.seconds + kSpan, y.fraction, false}) > 0)
            return XsdOrder::greater;
        return XsdOrder::incomparable;
    }
    // When x is the unzoned one, the operands are swapped so the zoned side comes first, and the
    // answer is inverted.
    const XsdOrder swapped = compare_dates(kind, b, a);
    return swapped == XsdOrder::less      ? XsdOrder::greater
           : swapped == XsdOrder::greater ? XsdOrder::less
                                          : swapped;
}

// A duration as months and seconds (with the sign applied to both).
struct Span {
    int64_t months = 0;
    // Seconds are held as long double so fractional seconds and day components add without integer
    // truncation.
    long double seconds = 0;
};

bool read_duration(std::string_view s, Span* out) noexcept {
    bool negative = false;
    if (take(s, '-'))
        negative = true;
    else
        take(s, '+');
    if (!take(s, 'P')) return false;
    bool in_time = false;
    bool any = false;
    while (!s.empty()) {
        // A 'T' switches later components to hour, minute and second units; 'M' means months
        // before it and minutes after it.
        if (take(s, 'T')) {
            in_time = true;
            continue;
        }
        std::size_t n = 0;
        const std::string_view start = s;
        const int64_t v = number(s, &n);
        if (n == 0) return false;
        long double value = static_cast<long double>(v);
        if (take(s, '.')) {
            std::size_t f = 0;
            number(s, &f);
            // With a fraction, the whole consumed numeral including the digits after '.' is parsed
            // again as a long double; years and months still add only the integer part v.
            value = std::strtold(String(start.substr(0, start.size() - s.size())).c_str(),
                                 nullptr);
        }
        // A number must be followed by a unit letter; "P5" fails.
        if (s.empty()) return false;
        const char unit = s[0];
        s.remove_prefix(1);
        any = true;
        if (!in_time && unit == 'Y')
            out->months += v * 12;
        else if (!in_time && unit == 'M')
            out->months += v;
        else if (!in_time && unit == 'D')
            out->seconds += value * 86400;
        else if (in_time && unit == 'H')
            out->seconds += value * 3600;
        else if (in_time && unit == 'M')
            out->seconds += value * 60;
        else if (in_time && unit == 'S')
            out->seconds += value;
        else
            return false;
    }
    // "P" alone, or "PT", has no component and fails. Worked example: "P1Y2M3DT4H" gives months 14
    // and seconds 3*86400+4*3600 = 273600.
    if (!any) return false;
    if (negative) {
        out->months = -out->months;
        out->seconds = -out->seconds;
    }
    return true;
}

// The duration added to a reference date given as year and month (day 1, midnight).
long double after(const Span& d, int64_t year, int64_t month) noexcept {
    int64_t m = month - 1 + d.months;
    // Floor division of the zero-based month, so negative month counts step back whole years.
    // Worked example: 1696-09 less 10 months gives m=-2, y=1695, m=10, which is 1695-11.
    int64_t y = year + (m >= 0 ? m / 12 : -((11 - m) / 12));
    m -= (y - year) * 12;
    return static_cast<long double>(days_from_civil(y, m + 1, 1)) * 86400 + d.seconds;
}

XsdOrder compare_durations(std::string_view a, std::string_view b) noexcept {
    Span x, y;
    if (!read_duration(a, &x) || !read_duration(b, &y)) return XsdOrder::incomparable;
    // With equal months, the seconds alone decide, as a total order.
    if (x.months == y.months) return order_of(x.seconds < y.seconds ? -1 : x.seconds > y.seconds);
    // the four reference dates of XML Schema: the order must be the same from each
    constexpr int64_t kReferences[4][2] = {{1696, 9}, {1697, 2}, {1903, 3}, {1903, 7}};
    // The value 2 marks that no reference date has been compared yet. Worked example: P1M against
    // P30D is equal from 1696-09 but less from 1697-02 (28 days), so the result is incomparable.
    int order = 2;
    for (const auto& r : kReferences) {
        const long double p = after(x, r[0], r[1]);
        const long double q = after(y, r[0], r[1]);
        const int here = p < q ? -1 : p > q ? 1 : 0;
        if (order != 2 && here != order) return XsdOrder::incomparable;
        order = here;
    }
    return order_of(order);
}

bool hex_equal(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only the letters a to f are folded, so hex text compares without regard to case.
        if (x >= 'a' && x <= 'f') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'f') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

bool base64_equal(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0, j = 0;
    // Spaces are skipped on both sides, and the texts match when their remaining characters agree
    // and both end together.
    for (;;) {
        while (i < a.size() && a[i] == ' ') ++i;
        while (j < b.size() && b[j] == ' ') ++j;
        if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
        if (a[i++] != b[j++]) return false;
    }
}

int boolean_value(std::string_view s) noexcept {
    if (s == "true" || s == "1") return 1;
    if (s == "false" || s == "0") return 0;
    // Any text other than the four lexical forms yields -1, which the callers treat as no value.
    return -1;
}

bool is_date_kind(std::string_view p) noexcept {
    return p == "xs:dateTime" || p == "xs:date" || p == "xs:time" || p == "xs:gYearMonth" ||
           p == "xs:gYear" || p == "xs:gMonthDay" || p == "xs:gDay" || p == "xs:gMonth";
}

} // namespace

bool xsd_canonical_value(const char* primitive, std::string_view text, String* out) {
    // A NULL primitive means comparison as text, which has no canonical form here.
    if (!primitive) return false;
    const std::string_view p(primitive);
    char buffer[64];
    if (p == "xs:decimal") {
        if (!xpath::decimal_numeral(text)) return false;
        // The text passed decimal_numeral, so it is not empty.
        const bool negative = text[0] == '-';
        if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
        const std::size_t point = text.find('.');
        std::string_view whole = text.substr(0, point);
        std::string_view fraction =
            point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
        while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
        while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
        // Zero in any form, signed or not (e.g. "-0.00"), becomes "0", so the sign of zero is
        // dropped. Worked example: "-000.50" becomes "-0.5".
        if (whole.empty() && fraction.empty()) {
            out->push_back('0');
            return true;
        }
        if (negative) out->push_back('-');
        out->append(whole.empty() ? std::string_view("0") : whole);
        if (!fraction.empty()) {
            out->push_back('.');
            out->append(fraction);
        }
        return true;
    }
    if (p == "xs:float" || p == "xs:double") {
        const double v = xpath::xpath_parse_number(text, false);
        if (std::isnan(v)) {
            // Only the text "NaN" counts as NaN; any other text that parses to NaN is no value.
            if (text != "NaN") return false;
            out->append("NaN");
            return true;
        }
        // "%.17g" prints enough digits to tell any two doubles apart, and zero is written as 0.0
        // so -0 and 0 share a key.
        std::snprintf(buffer, sizeof buffer, "%.17g", v == 0 ? 0.0 : v);
        out->append(buffer);
        return true;
    }
    if (p == "xs:boolean") {
        const int b = boolean_value(text);
        if (b < 0) return false;
        out->push_back(b ? '1' : '0');
        return true;
    }
    if (p == "xs:hexBinary") {
        // Subtracting 32 uppercases a to f, so keys ignore case as hex_equal does.
        for (char c : text) out->push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c);
        return true;
    }
    if (p == "xs:base64Binary") {
        for (char c : text)
            if (c != ' ') out->push_back(c);
        return true;
    }
    if (p == "xs:duration") {
        Span d;
        if (!read_duration(text, &d)) return false;
        // The key is "months|seconds"; for "P1Y2M3DT4H" it is "14|273600", so P12M and P1Y share a
        // key.
        std::snprintf(buffer, sizeof buffer, "%lld|%.9Lg", static_cast<long long>(d.months),
                      d.seconds);
        out->append(buffer);
        return true;
    }
    if (is_date_kind(p)) {
        Moment m;
        if (!read_moment(p, text, &m)) return false;
        // The key is UTC seconds since 1970 plus the fraction; a trailing 'Z' marks zoned values,
        // so a zoned and an unzoned value never share a key.
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(m.seconds));
        out->append(buffer);
        if (!m.fraction.empty()) {
            out->push_back('.');
            out->append(m.fraction);
        }
        if (m.zoned) out->push_back('Z');
        return true;
    }
    return false;
}

bool xsd_ordered_primitive(const char* primitive) noexcept {
    if (!primitive) return false;
    const std::string_view p(primitive);
    return p == "xs:decimal" || p == "xs:float" || p == "xs:double" || p == "xs:duration" ||
           is_date_kind(p);
}

XsdOrder xsd_compare_values(const char* primitive, std::string_view a,
                            std::string_view b) noexcept {
    // A NULL primitive compares as a string, that is, by exact text.
    const std::string_view p(primitive ? primitive : "xs:string");
    if (p == "xs:decimal") {
        // A text that is not a decimal numeral makes the pair incomparable rather than unequal.
        if (!xpath::decimal_numeral(a) || !xpath::decimal_numeral(b)) return XsdOrder::incomparable;
        return order_of(xpath::decimal_text_compare(a, b));
    }
    if (p == "xs:float" || p == "xs:double") {
        const double x = xpath::xpath_parse_number(a, false);
        const double y = xpath::xpath_parse_number(b, false);
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) && std::isnan(y) ? XsdOrder::equal : XsdOrder::incomparable;
        return order_of(x < y ? -1 : x > y ? 1 : 0);
    }
    if (p == "xs:duration") return compare_durations(a, b);
    if (is_date_kind(p)) return compare_dates(p, a, b);
    bool same = false;
    if (p == "xs:boolean")
        same = boolean_value(a) >= 0 && boolean_value(a) == boolean_value(b);
    else if (p == "xs:hexBinary")
        same = hex_equal(a, b);
    else if (p == "xs:base64Binary")
        same = base64_equal(a, b);
    else
        same = a == b;
    // Unordered types yield only equal or incomparable, never less or greater.
    return same ? XsdOrder::equal : XsdOrder::incomparable;
}

} // namespace morvane::validate
