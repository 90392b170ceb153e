// Type letters and static type names, lexical checks of the date, time, g-type and binary types,
// decimal order, numeric comparison by operator code and item equality.
#include "xpath/values/atomic_types.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/runtime/heap.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

// Maps the static type names to one-character type letters, searched from the front; the three
// duration types share 'd', so a letter alone does not tell them apart. The numeric types have no
// entry here.
const TypeLetter kTypeLetters[kTypeLetterCount] = {
    {"xs:dateTime", 'T'},     {"xs:date", 'E'},        {"xs:time", 't'},
    {"xs:gYear", 'Y'},        {"xs:gYearMonth", 'J'},  {"xs:gMonthDay", 'K'},
    {"xs:gDay", 'Q'},         {"xs:gMonth", 'H'},      {"xs:hexBinary", 'X'},
    {"xs:base64Binary", 'W'}, {"xs:QName", 'Z'},       {"xs:duration", 'd'},
    {"xs:yearMonthDuration", 'd'}, {"xs:dayTimeDuration", 'd'}, {"xs:untypedAtomic", 'U'},
};

namespace {

// The numeric type names, which xs_type_name_intern recognises but xs_type_letter does not (it
// returns 0 for them).
const char* const kNumberTypeNames[] = {"xs:float", "xs:decimal", "xs:double", "xs:integer"};

constexpr bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

constexpr bool is_hex_digit(char c) noexcept {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The white space of the C "isspace" class, without the locale.
constexpr bool is_ascii_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Two digits at the front of s into *out, consumed.
bool take_2digits(std::string_view& s, int* out) noexcept {
    // On failure nothing is consumed; on success exactly two bytes are, with "07" giving 7.
    if (s.size() < 2 || !is_digit(s[0]) || !is_digit(s[1])) return false;
    *out = (s[0] - '0') * 10 + (s[1] - '0');
    s.remove_prefix(2);
    return true;
}

// Used both as a requirement (its result tested) and as an optional byte (its result ignored, as
// for a leading '-').
bool take_byte(std::string_view& s, char c) noexcept {
    if (s.empty() || s[0] != c) return false;
    s.remove_prefix(1);
    return true;
}

// The first digit must be '0' or '1' before the pair is read, so "20" fails early; "13" is read
// and consumed and then fails the range, which is why callers that must keep the text scan a copy.
bool take_month(std::string_view& s) noexcept {
    int m = 0;
    return !s.empty() && (s[0] == '0' || s[0] == '1') && take_2digits(s, &m) && m >= 1 && m <= 12;
}

// The day is checked only against 1..31 here; whether it fits its month is left to date_value_fits
// and xs_value_check.
bool take_day(std::string_view& s) noexcept {
    int d = 0;
    return !s.empty() && s[0] >= '0' && s[0] <= '3' && take_2digits(s, &d) && d >= 1 && d <= 31;
}

// Optional '-', exactly four digits (a fifth digit fails the form that follows).
bool take_year(std::string_view& s) noexcept {
    take_byte(s, '-');
    // A sign is taken even when the year then fails, so the caller's view has moved;
    // scan_date_part guards against this with its copy.
    if (s.size() < 4) return false;
    for (int i = 0; i < 4; ++i)
        if (!is_digit(s[static_cast<std::size_t>(i)])) return false;
    s.remove_prefix(4);
    return true;
}

// The timezone suffix and the end of the text: nothing, "Z", or +hh:mm / -hh:mm with hours up
// to 14 and minutes up to 59. *offset is in seconds east of UTC.
bool timezone_then_end(std::string_view s, int* offset) noexcept {
    *offset = 0;
    // No timezone at all counts as offset 0, the same as "Z".
    if (s.empty()) return true;
    if (s == "Z") return true;
    // Requiring exactly six bytes is what makes this "then end": any text after the offset fails.
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-')) return false;
    const bool negative = s[0] == '-';
    s.remove_prefix(1);
    int h = 0, m = 0;
    // Example: "-05:30" gives h 5 and m 30, so the offset is -(18000 + 1800) = -19800.
    if (!take_2digits(s, &h) || !take_byte(s, ':') || !take_2digits(s, &m) || h > 14 || m > 59)
        return false;
    *offset = (h * 3600 + m * 60) * (negative ? -1 : 1);
    return true;
}

// For checks that only need the form, not the offset.
bool timezone_then_end(std::string_view s) noexcept {
    int offset;
    return timezone_then_end(s, &offset);
}

// The parts are taken from a copy, so `s` moves past "YYYY-MM-DD" (with an optional leading '-')
// only when the whole date part matches.
bool scan_date_part(std::string_view& s) noexcept {
    std::string_view t = s;
    if (!take_year(t) || !take_byte(t, '-') || !take_month(t) || !take_byte(t, '-') ||
        !take_day(t))
        return false;
    s = t;
    return true;
}

// Trims the white space of the C "isspace" class, without the locale.
std::string_view trim_space(std::string_view s) noexcept {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

} // namespace

// ---- Type letters and names ------------------------------------------------------------------

char xs_type_letter(std::string_view type_name) noexcept {
    // Returns 0 for an unknown name; for a duplicated name the first entry wins.
    for (const TypeLetter& t : kTypeLetters)
        if (type_name == t.name) return t.letter;
    return 0;
}

char xs_type_letter(const char* type_name) noexcept {
    return type_name ? xs_type_letter(std::string_view(type_name)) : 0;
}

// Returns the table's own static string for a known name, so the result outlives `type_name`;
// nullptr otherwise.
const char* xs_type_name_intern(std::string_view type_name) noexcept {
    for (const TypeLetter& t : kTypeLetters)
        if (type_name == t.name) return t.name;
    for (const char* n : kNumberTypeNames)
        if (type_name == n) return n;
    return nullptr;
}

const char* xs_type_name_intern(const char* type_name) noexcept {
    return type_name ? xs_type_name_intern(std::string_view(type_name)) : nullptr;
}

// ---- Lexical checks --------------------------------------------------------------------------

bool xsd_time_parse(std::string_view s, double* seconds_of_day, double* utc_seconds) noexcept {
    // Unlike time_value_check, this accepts any number of hour digits and an hour of 24, so it
    // reads the values of xs:dateTime and xs:time but is not a full lexical check on its own.
    if (s.empty() || !is_digit(s[0])) return false;
    // the hour may carry leading zeros ("007"); long runs of digits saturate and fail below
    int hour = 0;
    while (!s.empty() && is_digit(s[0])) {
        // The hour stops growing once it passes 24, so it is at most 249 and cannot overflow;
        // "250" stops at 25 and fails below, while "007" reads as 7.
        if (hour <= 24) hour = hour * 10 + (s[0] - '0');
        s.remove_prefix(1);
    }
    int minute = 0, second = 0;
    // A second of 60 is allowed, leaving room for a leap second.
    if (hour > 24 || !take_byte(s, ':') || !take_2digits(s, &minute) || minute > 59 ||
        !take_byte(s, ':') || !take_2digits(s, &second) || second > 60)
        return false;
    double fraction = 0;
    if (!s.empty() && s[0] == '.') {
        // a point and digits only: no exponent inside a time
        std::size_t n = 1;
        while (n < s.size() && is_digit(s[n])) ++n;
        if (n == 1) return false;
        // The point is parsed with the digits, so `fraction` lies in [0, 1): ".25" gives 0.25.
        const auto r = std::from_chars(s.data(), s.data() + n, fraction);
        if (r.ec != std::errc() || r.ptr != s.data() + n) return false;
        s.remove_prefix(n);
    }
    int offset = 0;
    if (!timezone_then_end(s, &offset)) return false;
    // hour % 24 makes 24:00:00 the same instant as 00:00:00. Example: "10:00:00+02:00" is 36000
    // local and 36000 - 7200 = 28800 in UTC.
    const double local = (hour % 24) * 3600.0 + minute * 60.0 + second + fraction;
    const double utc = local - offset;
    if (utc_seconds) *utc_seconds = utc;
    if (seconds_of_day) {
        // The UTC value can leave the day: "01:00:00+02:00" gives -3600, and the wrap makes it
        // 82800.
        double w = std::fmod(utc, 86400.0);
        if (w < 0) w += 86400.0;
        *seconds_of_day = w;
    }
    return true;
}

bool xsd_time_parse(const char* text, double* seconds_of_day, double* utc_seconds) noexcept {
    return text && xsd_time_parse(std::string_view(text), seconds_of_day, utc_seconds);
}

// The cursor moves past the date part only on success and is left unchanged on failure; the text
// must be NUL-terminated.
bool date_part_scan(const char** cursor) noexcept {
    if (!cursor || !*cursor) return false;
    std::string_view s(*cursor);
    const std::size_t before = s.size();
    if (!scan_date_part(s)) return false;
    *cursor += before - s.size();
    return true;
}

bool date_lexical_check(std::string_view s) noexcept {
    return scan_date_part(s) && timezone_then_end(s);
}

bool datetime_lexical_check(std::string_view s) noexcept {
    // Only the form is checked; xs_value_check adds the month-length and 24:00 rules.
    return scan_date_part(s) && take_byte(s, 'T') && xsd_time_parse(s);
}

bool gyear_lexical_check(std::string_view s) noexcept {
    return take_year(s) && timezone_then_end(s);
}

bool gyearmonth_lexical_check(std::string_view s) noexcept {
    return take_year(s) && take_byte(s, '-') && take_month(s) && timezone_then_end(s);
}

bool gmonthday_lexical_check(std::string_view s) noexcept {
    return take_byte(s, '-') && take_byte(s, '-') && take_month(s) && take_byte(s, '-') &&
           take_day(s) && timezone_then_end(s);
}

bool gday_lexical_check(std::string_view s) noexcept {
    return take_byte(s, '-') && take_byte(s, '-') && take_byte(s, '-') && take_day(s) &&
           timezone_then_end(s);
}

bool gmonth_lexical_check(std::string_view s) noexcept {
    return take_byte(s, '-') && take_byte(s, '-') && take_month(s) && timezone_then_end(s);
}

// Each byte takes two hex digits, so odd lengths fail; the empty text also fails here.
bool hexbinary_lexical_check(std::string_view s) noexcept {
    if (s.empty() || s.size() % 2 != 0) return false;
    for (char c : s)
        if (!is_hex_digit(c)) return false;
    return true;
}

// The length must be a multiple of four, with no white space allowed inside.
bool base64_lexical_check(std::string_view s) noexcept {
    if (s.empty() || s.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '+' ||
            c == '/')
            continue;
        // '=' is accepted only in the last two positions of the text.
        if (c == '=' && i + 2 >= s.size()) continue;
        return false;
    }
    return true;
}

namespace {

// Example: 1900 is not a leap year, 2000 is. Negative years work too, since -4 % 4 is 0.
bool is_leap_year(int64_t year) noexcept {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int64_t year, int month) noexcept {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must be 1..12, as the index month - 1 requires; callers pass months already checked
    // by take_month.
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// The year, month and day of a text that passed scan_date_part (sign and four-digit year).
bool date_value_fits(std::string_view s) noexcept {
    // Reads fixed offsets after the optional sign: year at 0..3, '-' at 4, month at 5..6, '-' at
    // 7, day at 8..9. The year keeps its sign for the leap-year test, so "-0004-02-29" fits.
    const bool negative = s[0] == '-';
    if (negative) s.remove_prefix(1);
    const int64_t year =
        (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    const int month = (s[5] - '0') * 10 + (s[6] - '0');
    const int day = (s[8] - '0') * 10 + (s[9] - '0');
    return day <= days_in_month(negative ? -year : year, month);
}

// A time of day as written: two-digit hour, and 24 only in 24:00:00 with no fraction but zeros.
bool time_value_check(std::string_view s) noexcept {
    // Requires exactly two hour digits before ':', which xsd_time_parse alone does not.
    if (s.size() < 3 || !is_digit(s[0]) || !is_digit(s[1]) || s[2] != ':' || !xsd_time_parse(s))
        return false;
    if (s[0] != '2' || s[1] != '4') return true;
    // Hour 24 passes only as 24:00:00: "24:00:01" fails here.
    if (s.substr(2, 6) != ":00:00") return false;
    std::string_view rest = s.substr(8);
    if (take_byte(rest, '.'))
        while (!rest.empty() && rest[0] == '0') rest.remove_prefix(1);
    // After the zeros of a fraction, only the end or a timezone may follow: "24:00:00.000Z"
    // passes, "24:00:00.5" fails.
    return rest.empty() || !is_digit(rest[0]);
}

// One run of digits and its unit letter, which must come after `*next` in `units`.
bool take_duration_part(std::string_view& s, std::string_view units, std::size_t* next,
                        bool fraction_allowed_on_last) noexcept {
    // `*next` indexes the first unit still allowed, so units must come in the order of `units`,
    // each at most once. Example: in "P1M2Y" with "YMD", M sets next to 2 and Y is then not found,
    // so the text fails.
    std::size_t n = 0;
    while (n < s.size() && is_digit(s[n])) ++n;
    if (n == 0) return false;
    if (n < s.size() && s[n] == '.') {
        std::size_t f = n + 1;
        while (f < s.size() && is_digit(s[f])) ++f;
        // A fraction needs digits after the point and must be followed by the last unit, and only
        // where allowed: "PT1.5S" passes, "PT1.5M" fails.
        if (f == n + 1 || f >= s.size() || !fraction_allowed_on_last || s[f] != units.back())
            return false;
        n = f;
    }
    if (n >= s.size()) return false;
    // An unknown unit letter or a digit run at the end of the text fails.
    const std::size_t at = units.find(s[n], *next);
    if (at == std::string_view::npos) return false;
    *next = at + 1;
    s.remove_prefix(n + 1);
    return true;
}

bool duration_value_check(std::string_view s, bool year_month, bool day_time) noexcept {
    take_byte(s, '-');
    if (!take_byte(s, 'P')) return false;
    // A full duration takes Y, M and D before 'T'; a year-month duration only Y and M; a day-time
    // duration only D.
    const std::string_view date_units = year_month && day_time ? "YMD" : year_month ? "YM" : "D";
    bool any = false;
    std::size_t next = 0;
    while (!s.empty() && s[0] != 'T') {
        if (!take_duration_part(s, date_units, &next, false)) return false;
        any = true;
    }
    if (take_byte(s, 'T')) {
        // A 'T' needs at least one time part after it ("P1DT" fails), and a year-month duration
        // may have no 'T' at all.
        if (!day_time || s.empty()) return false;
        next = 0;
        while (!s.empty()) {
            if (!take_duration_part(s, "HMS", &next, true)) return false;
        }
        any = true;
    }
    // "P" and "-P" with no parts fail.
    return any;
}

} // namespace

// Returns 1 for a valid value, 0 for an invalid one and -1 for a type this does not check. Unlike
// the lexical checks, it also rejects days past the month's end and hours of 24 other than
// 24:00:00.
int xs_value_check(std::string_view type, std::string_view text) noexcept {
    std::string_view s = text;
    if (type == "xs:date")
        return scan_date_part(s) && timezone_then_end(s) && date_value_fits(text) ? 1 : 0;
    if (type == "xs:dateTime")
        return scan_date_part(s) && take_byte(s, 'T') && time_value_check(s) &&
                       date_value_fits(text)
                   ? 1
                   : 0;
    if (type == "xs:time") return time_value_check(text) ? 1 : 0;
    if (type == "xs:gMonthDay") {
        if (!gmonthday_lexical_check(text)) return 0;
        // The text passed gmonthday_lexical_check, so "--MM-DD" has its month at 2..3 and its day
        // at 5..6.
        const int month = (text[2] - '0') * 10 + (text[3] - '0');
        const int day = (text[5] - '0') * 10 + (text[6] - '0');
        return day <= days_in_month(2000, month) ? 1 : 0; // 29 February is a day of some years
    }
    if (type == "xs:duration") return duration_value_check(text, true, true) ? 1 : 0;
    if (type == "xs:yearMonthDuration") return duration_value_check(text, true, false) ? 1 : 0;
    if (type == "xs:dayTimeDuration") return duration_value_check(text, false, true) ? 1 : 0;
    // The remaining types, whose lexical checks are their full checks.
    static constexpr struct {
        std::string_view type;
        bool (*check)(std::string_view) noexcept;
    } kLexical[] = {
        {"xs:gYear", gyear_lexical_check},         {"xs:gYearMonth", gyearmonth_lexical_check},
        {"xs:gDay", gday_lexical_check},           {"xs:gMonth", gmonth_lexical_check},
        {"xs:hexBinary", hexbinary_lexical_check}, {"xs:base64Binary", base64_lexical_check},
    };
    for (const auto& c : kLexical)
        if (type == c.type) return c.check(text) ? 1 : 0;
    // A type not named above, such as the numeric and string types.
    return -1;
}

// An optional sign then one or more digits: "+" and "" fail, "-007" passes.
bool signed_digits(std::string_view s) noexcept {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// At most one point and at least one digit anywhere, with no exponent: ".5" and "5." pass, "."
// fails.
bool decimal_numeral(std::string_view s) noexcept {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    bool digit = false, point = false;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

// Both items must have the letter N or D and a plain decimal payload after their first two bytes,
// so items written with an exponent or as an infinity take the floating-point route instead.
bool exact_number_items(std::string_view a, std::string_view b) noexcept {
    const char la = typed_letter(a), lb = typed_letter(b);
    return (la == 'N' || la == 'D') && (lb == 'N' || lb == 'D') && decimal_numeral(a.substr(2)) &&
           decimal_numeral(b.substr(2));
}

bool numeric_lexical_check(std::string_view s) noexcept {
    s = trim_space(s);
    // A NaN result counts as unreadable text unless the text itself is "NaN".
    return s == "NaN" || !std::isnan(xpath_parse_number(s, false));
}

double atomic_number_read(std::string_view s) noexcept {
    // number items may carry the XPath 1.0 text of an infinity
    s = trim_space(s);
    // The infinities are matched before xpath_parse_number is called.
    if (s == "Infinity" || s == "+Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    return xpath_parse_number(s, false);
}

// ---- Comparisons -----------------------------------------------------------------------------

namespace {

struct DecimalParts {
    bool negative = false;
    std::string_view integer;  // leading zeros dropped, at least one digit kept when present
    std::string_view fraction; // after the point
    bool all_zero = true;
};

// Does not validate the text. Example: "-007.50" gives negative, integer "7", fraction "50",
// all_zero false; "000" keeps the integer "0".
DecimalParts decimal_parts(std::string_view s) noexcept {
    DecimalParts p;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        p.negative = s[0] == '-';
        s.remove_prefix(1);
    }
    const std::size_t point = s.find('.');
    p.integer = s.substr(0, point);
    if (point != std::string_view::npos) p.fraction = s.substr(point + 1);
    while (p.integer.size() > 1 && p.integer[0] == '0') p.integer.remove_prefix(1);
    for (char c : p.integer)
        if (c != '0') p.all_zero = false;
    for (char c : p.fraction)
        if (c != '0') p.all_zero = false;
    return p;
}

int sign_of(double a, double b) noexcept {
    return a < b ? -1 : a > b ? 1 : 0;
}

} // namespace

int decimal_text_compare(std::string_view a, std::string_view b) noexcept {
    if (a.find_first_of("eE") != std::string_view::npos ||
        b.find_first_of("eE") != std::string_view::npos)
        return sign_of(atomic_number_read(a), atomic_number_read(b));
    const DecimalParts x = decimal_parts(a), y = decimal_parts(b);
    // Tested first so that every zero is equal whatever its sign: "-0" equals "0.00".
    if (x.all_zero && y.all_zero) return 0;
    if (x.negative != y.negative) return x.negative ? -1 : 1;
    // magnitude order, then reversed for negative numbers
    int m = 0;
    // Leading zeros are gone, so a longer integer part is the larger magnitude: "123" against "99"
    // gives 1.
    if (x.integer.size() != y.integer.size()) {
        m = x.integer.size() < y.integer.size() ? -1 : 1;
    } else if (const int c = x.integer.compare(y.integer); c != 0) {
        m = c < 0 ? -1 : 1;
    } else {
        // The shorter fraction is read as padded with '0', so "1.5" equals "1.50".
        const std::size_t n = std::max(x.fraction.size(), y.fraction.size());
        for (std::size_t i = 0; i < n && m == 0; ++i) {
            const char cx = i < x.fraction.size() ? x.fraction[i] : '0';
            const char cy = i < y.fraction.size() ? y.fraction[i] : '0';
            if (cx != cy) m = cx < cy ? -1 : 1;
        }
    }
    // Example: "-2" against "-10" has the smaller magnitude, m = -1, so the result is 1.
    return x.negative ? -m : m;
}

// Either text NULL compares as equal.
int decimal_text_compare(const char* a, const char* b) noexcept {
    if (!a || !b) return 0;
    return decimal_text_compare(std::string_view(a), std::string_view(b));
}

// Codes 4..7 are <, <=, > and >=; any other code gives false, and so does any NaN operand.
bool numeric_compare_by_code(uint32_t code, double a, double b) noexcept {
    switch (code) {
    case 4: return a < b;
    case 5: return a <= b;
    case 6: return a > b;
    case 7: return a >= b;
    default: return false;
    }
}

// An item node gives its own text. Any other node gives its string value; a value that begins with
// the typed marker is passed through string_item_text so that it is read as a plain string, and
// the intermediate value is freed.
char* item_compare_text(const void* node) noexcept {
    if (node && is_item_pointer(node) && item_kind(node) == NodeKind::item)
        return item_text_of(static_cast<const ItemNode*>(node));
    // a node's string-value is a string, whatever its bytes
    char* value = xpath_node_string_value(node);
    if (!value || value[0] != kTypedMarker) return value;
    char* escaped = string_item_text(value);
    heap_free(value);
    return escaped;
}

bool duration_pair_parse(std::string_view text, double* months, double* seconds) noexcept {
    // the two duration readers take NUL-terminated text; durations are short
    char buf[128];
    // The text is copied so that it can be NUL-terminated; text of 128 bytes or more fails.
    if (text.size() >= sizeof buf) return false;
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    double m = 0, s = 0;
    if (year_month_duration_parse(buf, &m)) {
        *months = m;
        *seconds = 0;
        return true;
    }
    if (day_time_duration_parse(buf, &s)) {
        *months = 0;
        *seconds = s;
        return true;
    }
    // a general duration: the years and months read as one, the days and time as the other
    const std::size_t sign = text.substr(0, 1) == "-" ? 1 : 0;
    // A general duration is split at the end of its last Y or M before 'T'. Example: "-P1Y2DT3H"
    // has its sign at 0 and 'P' at 1, and the split comes after 'Y' at 4.
    if (text.size() <= sign + 1 || text[sign] != 'P') return false;
    std::size_t split = sign + 1;
    for (std::size_t i = sign + 1; i < text.size() && text[i] != 'T'; ++i)
        if (text[i] == 'Y' || text[i] == 'M') split = i + 1;
    // Fails when no Y or M comes before 'T', or when nothing follows the split.
    if (split == sign + 1 || split == text.size()) return false;
    // Two extra bytes give room for the sign and 'P' in front of a tail of up to 127 bytes.
    char rest[sizeof buf + 2];
    std::size_t n = 0;
    if (sign) rest[n++] = '-';
    rest[n++] = 'P';
    std::memcpy(rest + n, text.data() + split, text.size() - split);
    rest[n + text.size() - split] = '\0';
    // The example becomes "-P1Y" in `buf` and "-P2DT3H" in `rest`, each parsed by its own reader.
    buf[split] = '\0';
    if (!year_month_duration_parse(buf, &m) || !day_time_duration_parse(rest, &s)) return false;
    *months = m;
    *seconds = s;
    return true;
}

namespace {

// The equality class of an item text: 0 for plain texts, attribute items, maps and a bare
// marker; 'N' for the N and O numbers; the letter otherwise ('f' for function items and
// references, which are no floats).
char equality_class(std::string_view t) noexcept {
    const char letter = typed_letter(t);
    switch (letter) {
    case 0:
    case kStringLetter:
    case 'A':
    case 'M': return 0;
    case 'N':
    case 'O': return 'N';
    case 'F': return is_function_item(t) || is_function_reference(t) ? 'f' : 'F';
    default: return letter;
    }
}

// Two texts that both read as times compare as UTC seconds of the day, so "12:00:00Z" equals
// "13:00:00+01:00". Class-0 texts come here too, so two plain texts that read as times are
// compared the same way.
bool times_equal_or_bytes(std::string_view a, std::string_view b) noexcept {
    double x = 0, y = 0;
    if (xsd_time_parse(a, &x) && xsd_time_parse(b, &y)) return x == y;
    return a == b;
}

bool numbers_equal(char ca, std::string_view pa, char cb, std::string_view pb,
                   bool nan_equal) noexcept {
    // A NaN is equal to another NaN only when `nan_equal` is set, and never equal to a number.
    double a = atomic_number_read(pa), b = atomic_number_read(pb);
    if (std::isnan(a) || std::isnan(b)) return nan_equal && std::isnan(a) && std::isnan(b);
    // a float meets another number at single precision; an N side keeps its double
    if (ca == 'F' || cb == 'F') {
        // When either side is a float, F and D sides are rounded to single precision while an N
        // side keeps its double. Example: float 0.1 equals decimal 0.1, but not the double 0.1.
        if (ca == 'F' || ca == 'D') a = static_cast<double>(static_cast<float>(a));
        if (cb == 'F' || cb == 'D') b = static_cast<double>(static_cast<float>(b));
    }
    return a == b;
}

bool is_number_class(char c) noexcept {
    return c == 'N' || c == 'F' || c == 'D';
}

} // namespace

// Typed items are compared by their class; plain texts never equal typed items.
bool typed_item_equal(std::string_view a, std::string_view b, bool nan_equal) noexcept {
    const char ca = equality_class(a), cb = equality_class(b);
    // A plain text never equals a typed item.
    if ((ca == 0) != (cb == 0)) return false;
    if (ca == 0) return times_equal_or_bytes(a, b);
    const std::string_view pa = a.substr(2), pb = b.substr(2);
    // A boolean is true exactly when its payload starts with 't'.
    if (ca == 'B' && cb == 'B') return (pa.substr(0, 1) == "t") == (pb.substr(0, 1) == "t");
    // integers and decimals meet by their digits: 64-bit integers past 2^53 stay apart
    if (exact_number_items(a, b)) return decimal_text_compare(pa, pb) == 0;
    // Across classes, only the number classes can be equal.
    if (ca != cb) {
        if (is_number_class(ca) && is_number_class(cb))
            return numbers_equal(ca, pa, cb, pb, nan_equal);
        return false;
    }
    switch (ca) {
    case 't': return times_equal_or_bytes(pa, pb);
    case 'd': {
        // (months, seconds): a month is no fixed number of seconds, so P1M is not PT1S
        double ma = 0, sa = 0, mb = 0, sb = 0;
        const bool ra = duration_pair_parse(pa, &ma, &sa), rb = duration_pair_parse(pb, &mb, &sb);
        // Two durations that cannot be read are equal only when their bytes are.
        if (!ra || !rb) return !ra && !rb && pa == pb;
        return ma == mb && sa == sb;
    }
    // Only decimals whose payload is not a plain numeral come here, and they compare by their
    // bytes.
    case 'D': return pa == pb;
    case kQNameLetter: {
        // two QNames that know their namespaces are equal by URI and local part, whatever
        // their prefixes
        std::string_view ua, ub;
        if (!qname_item_uri(a, &ua) || !qname_item_uri(b, &ub)) return pa == pb;
        const std::string_view la = qname_item_lexical(a), lb = qname_item_lexical(b);
        // When a lexical form has no ':', find gives npos, and npos + 1 wraps to 0, so the whole
        // form is its local part.
        return ua == ub && la.substr(la.find(':') + 1) == lb.substr(lb.find(':') + 1);
    }
    case 'N':
    case 'F': return numbers_equal(ca, pa, cb, pb, nan_equal);
    default: return pa == pb; // the other typed values by their lexical form
    }
}

} // namespace morvane::xpath
