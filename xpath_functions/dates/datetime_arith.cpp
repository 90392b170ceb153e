// Calendar arithmetic on lexical date and time texts (proleptic Gregorian, days counted from
// 1970-01-01 in 400-year eras of 146097 days). Instants are whole seconds plus nanoseconds, so
// a fraction of a second survives any sum. Numbers are read and written without the C locale.
#include "xpath_functions/dates/datetime_arith.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "xpath/values/convert.h"

namespace morvane::xpath_functions {

namespace {

// Nanoseconds in a second: the bound every nanosecond field stays below, and the carry step when
// two fractions are summed.
constexpr int64_t kNanos = 1000000000;
// Fields beyond these bounds are no date: the day count would overflow.
constexpr int64_t kMaxDateField = 100000000;
// Digits of one integer field; 12 keep every sum of fields well inside 64 bits.
constexpr std::ptrdiff_t kMaxFieldDigits = 12;
// The largest number of seconds added at once.
constexpr double kMaxAddedSeconds = 9e15;

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// An integer with an optional sign after optional white space.
bool read_int(const char*& p, int64_t* v) noexcept {
    const char* s = p;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    const char* d = s;
    while (is_digit(*d)) ++d;
    // At least one digit and at most kMaxFieldDigits; on failure p is left where it was, since
    // only the local cursors moved. Leading blanks and a sign are accepted, so " -7" reads as -7.
    if (d == s || d - s > kMaxFieldDigits) return false;
    int64_t x = 0;
    // Cannot overflow: twelve digits stay below 10^12, far inside int64_t.
    std::from_chars(s, d, x);
    *v = negative ? -x : x;
    p = d;
    return true;
}

// Nine digits of a fraction (fewer are padded, more are cut).
int32_t nanos_of(const char* digits, const char* end) noexcept {
    int32_t ns = 0;
    // Example: "25" gives 250000000 and "1234567891" gives 123456789; digits past the ninth are
    // dropped, not rounded.
    for (int i = 0; i < 9; ++i) ns = ns * 10 + (digits + i < end ? digits[i] - '0' : 0);
    return ns;
}

// The seconds field: digits with an optional fraction.
bool read_seconds(const char*& p, DateTimeFields* f) noexcept {
    const char* s = p;
    const char* d = s;
    while (is_digit(*d)) ++d;
    const char* whole_end = d;
    const char* frac = d;
    if (*d == '.') {
        frac = ++d;
        while (is_digit(*d)) ++d;
    }
    // Rejects an empty field, a lone "." and too many whole digits; ".5" (no whole digits) and
    // "5." (no fraction digits) both pass.
    if (d == s || (whole_end == s && d == frac) || whole_end - s > kMaxFieldDigits) return false;
    int64_t whole = 0;
    std::from_chars(s, whole_end, whole);
    f->whole_second = whole;
    f->nanosecond = frac < d ? nanos_of(frac, d) : 0;
    // Example: "07.25" gives whole_second 7, nanosecond 250000000 and second 7.25.
    f->second = static_cast<double>(whole) + f->nanosecond / 1e9;
    p = d;
    return true;
}

bool read_clock(const char*& p, DateTimeFields* f) noexcept {
    // Fields are not range-checked, so "25:99:61" reads and later arithmetic carries it; p may
    // step past a non-colon character, which does not matter because the read then fails.
    return read_int(p, &f->hour) && *p++ == ':' && read_int(p, &f->minute) && *p++ == ':' &&
           read_seconds(p, f);
}

// Looks only at the end of the whole text. A plain date never matches: in "2024-01-15" the
// character three from the end is '-', not ':'. Example: a trailing "+05:30" gives 330 minutes and
// "-05:30" gives -330.
void read_timezone(std::string_view t, DateTimeFields* f) noexcept {
    f->has_timezone = false;
    f->offset_minutes = 0;
    if (!t.empty() && t.back() == 'Z') {
        f->has_timezone = true;
        return;
    }
    const std::size_t n = t.size();
    if (n < 6) return;
    const char sign = t[n - 6];
    if ((sign != '+' && sign != '-') || t[n - 3] != ':' || !is_digit(t[n - 5]) ||
        !is_digit(t[n - 4]) || !is_digit(t[n - 2]) || !is_digit(t[n - 1]))
        return;
    const int hh = (t[n - 5] - '0') * 10 + (t[n - 4] - '0');
    const int mm = (t[n - 2] - '0') * 10 + (t[n - 1] - '0');
    f->has_timezone = true;
    f->offset_minutes = (hh * 60 + mm) * (sign == '-' ? -1 : 1);
}

bool date_in_range(int64_t v) noexcept {
    // Open bounds: plus or minus 99999999 is the widest field accepted.
    return v > -kMaxDateField && v < kMaxDateField;
}

// Appends with snprintf; false once the text no longer fits.
class TextOut {
public:
    TextOut(char* out, std::size_t size) noexcept : out_(out), size_(size) {
        if (size_) out_[0] = '\0';
    }
    template <class... A> void put(const char* format, A... args) noexcept {
        if (!ok_) return;
        const int n = std::snprintf(out_ + used_, size_ - used_, format, args...);
        // snprintf returns the length it wanted to write, so a value not below the room left means
        // the text was cut; every later put is then skipped and ok() stays false.
        if (n < 0 || static_cast<std::size_t>(n) >= size_ - used_) {
            ok_ = false;
            return;
        }
        used_ += static_cast<std::size_t>(n);
    }
    [[nodiscard]] bool ok() const noexcept { return ok_ && size_ > 0; }

private:
    char* out_;
    std::size_t size_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

void put_date(TextOut& t, int64_t y, int64_t m, int64_t d) noexcept {
    // A negative year writes its sign before the zero-padded magnitude: -44 becomes "-0044".
    t.put("%s%04lld-%02lld-%02lld", y < 0 ? "-" : "", static_cast<long long>(y < 0 ? -y : y),
          static_cast<long long>(m), static_cast<long long>(d));
}

// ".ddd" of a fraction without trailing zeros; nothing for zero.
void put_fraction(TextOut& t, int32_t nanosecond) noexcept {
    if (nanosecond <= 0) return;
    char digits[10];
    int32_t v = nanosecond;
    // Nine digits are built right to left with leading zeros, then trailing zeros are trimmed:
    // 250000000 gives ".25", 5 gives ".000000005".
    for (int i = 8; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    int n = 9;
    while (n > 1 && digits[n - 1] == '0') --n;
    digits[n] = '\0';
    t.put(".%s", digits);
}

void put_timezone(TextOut& t, bool has_timezone, int32_t offset) noexcept {
    if (!has_timezone) return;
    // A zero offset is written "Z", so a "+00:00" read earlier comes back as "Z"; -330 is written
    // "-05:30".
    if (offset == 0) {
        t.put("%c", 'Z');
        return;
    }
    const int32_t m = offset < 0 ? -offset : offset;
    t.put("%c%02d:%02d", offset < 0 ? '-' : '+', static_cast<int>(m / 60),
          static_cast<int>(m % 60));
}

// February is 28 here; datetime_add_months raises it to 29 in leap years.
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool leap(int64_t y) noexcept {
    // C++ remainders of negative years are zero exactly when the year divides evenly, so the
    // proleptic years 0 and -4 count as leap years too.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Seconds to add as whole seconds (floored) and nanoseconds in [0, 1e9).
bool split_seconds(double seconds, int64_t* whole, int64_t* nanos) noexcept {
    if (!std::isfinite(seconds) || std::fabs(seconds) >= kMaxAddedSeconds) return false;
    // Flooring keeps the nanoseconds non-negative: -1.25 gives whole -2 and nanos 750000000.
    // Rounding 0.9999999999 yields a full 1e9 nanoseconds, which the step below moves into the
    // whole seconds.
    const double w = std::floor(seconds);
    int64_t ns = std::llround((seconds - w) * 1e9);
    int64_t s = static_cast<int64_t>(w);
    if (ns >= kNanos) {
        ++s;
        ns -= kNanos;
    }
    *whole = s;
    *nanos = ns;
    return true;
}

} // namespace

int64_t floor_div(int64_t a, int64_t b) noexcept {
    int64_t q = a / b;
    // Truncating division is moved down one when there is a remainder and the signs differ: -7 / 2
    // gives -3, then -4.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool datetime_read(const char* text, DateTimeFields* f) noexcept {
    if (!text || !f) return false;
    *f = DateTimeFields{};
    const char* p = text;
    int64_t y = 0, m = 0, d = 0;
    // Each comma expression steps over a '-' only after it was seen. A time such as "10:00:00"
    // fails here at the ':' and is read again from the start as a clock.
    if (read_int(p, &y) && *p == '-' && (++p, read_int(p, &m)) && *p == '-' &&
        (++p, read_int(p, &d))) {
        // Only the date fields are bounded here; the clock fields rely on the digit limit of
        // read_int.
        if (!date_in_range(y) || !date_in_range(m) || !date_in_range(d)) return false;
        f->year = y;
        f->month = m;
        f->day = d;
        f->has_date = true;
        // The 'T' is searched in the whole text, and the clock after it must read fully or the
        // whole text is rejected.
        if (const char* t = std::strchr(text, 'T')) {
            const char* q = t + 1;
            if (!read_clock(q, f)) return false;
            f->has_time = true;
        }
    } else {
        p = text;
        if (!read_clock(p, f)) return false;
        f->has_time = true;
    }
    // The timezone is read last, from the end of the original text, whatever the shape.
    read_timezone(text, f);
    return true;
}

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) noexcept {
    // months beyond 1..12 carry into the year
    y += floor_div(m - 1, 12);
    m = (m - 1) - floor_div(m - 1, 12) * 12 + 1;
    // January and February count as the last months of the year before, so a leap day falls at the
    // end of the shifted year. Example 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080,
    // and 4*146097+135080-719468 is 0.
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t mp = (m + 9) % 12; // March is 0
    // The day is added without a bound, so 1970-02-31 counts the same as 1970-03-03.
    const int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t* year, int64_t* month, int64_t* day) noexcept {
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    // Inverse of days_from_civil: the year of the era discounts the leap days at the 4-, 100- and
    // 400-year boundaries, and a January or February belongs to the next civil year. Example: 0
    // gives 1970-01-01.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = yoe + era * 400 + (*month <= 2);
}

bool datetime_write(char* out, std::size_t size, int64_t seconds, int32_t nanosecond,
                    DateTimeShape shape, bool has_timezone, int32_t offset_minutes) noexcept {
    if (!out) return false;
    TextOut t(out, size);
    // Floor division keeps the second of the day in [0, 86400): -1 gives day -1 and second 86399,
    // written 1969-12-31T23:59:59.
    const int64_t day = floor_div(seconds, 86400);
    const int64_t sod = seconds - day * 86400;
    if (shape != DateTimeShape::time) {
        int64_t y = 0, m = 0, d = 0;
        civil_from_days(day, &y, &m, &d);
        put_date(t, y, m, d);
    }
    if (shape != DateTimeShape::date) {
        // A time writes only the second of the day, which is how additions to a time wrap round
        // midnight.
        t.put("%s%02d:%02d:%02d", shape == DateTimeShape::date_time ? "T" : "",
              static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60),
              static_cast<int>(sod % 60));
        put_fraction(t, nanosecond);
    }
    put_timezone(t, has_timezone, offset_minutes);
    return t.ok();
}

bool datetime_add_seconds(const char* text, double seconds, char* out) noexcept {
    DateTimeFields f;
    int64_t add = 0, add_ns = 0;
    if (!out || !datetime_read(text, &f) || !split_seconds(seconds, &add, &add_ns)) return false;
    int64_t ns = f.nanosecond + add_ns;
    // Both add_ns and the read fraction are below 1e9, so at most one second carries: 10:00:00.6
    // plus 0.5 gives 1100000000 ns, carry 1, and 10:00:01.1.
    const int64_t carry = ns >= kNanos ? 1 : 0;
    ns -= carry * kNanos;
    // Out-of-range clock fields are summed as they stand and normalised by the writer.
    const int64_t clock = f.hour * 3600 + f.minute * 60 + f.whole_second;
    if (!f.has_date) // a time wraps round the day
        return datetime_write(out, kDateTimeTextSize, clock + add + carry, static_cast<int32_t>(ns),
                              DateTimeShape::time, f.has_timezone, f.offset_minutes);
    const int64_t days = days_from_civil(f.year, f.month, f.day);
    // For a date the fraction and its carry are dropped and the floor in datetime_write picks the
    // day: minus one hour gives the day count times 86400 minus 3600, which lies in the day
    // before.
    if (!f.has_time) // whole days: the date of the moved midnight
        return datetime_write(out, kDateTimeTextSize, days * 86400 + add, 0, DateTimeShape::date,
                              f.has_timezone, f.offset_minutes);
    return datetime_write(out, kDateTimeTextSize, days * 86400 + clock + add + carry,
                          static_cast<int32_t>(ns), DateTimeShape::date_time, f.has_timezone,
                          f.offset_minutes);
}

bool datetime_add_months(const char* text, double months, char* out) noexcept {
    DateTimeFields f;
    if (!out || !datetime_read(text, &f) || !f.has_date || !std::isfinite(months) ||
        std::fabs(months) > 1e12)
        return false;
    // Months are counted from year 0: 2024-01-31 plus 1 gives 2024*12+1, so year 2024 and month 2;
    // a fractional month count is cut toward zero by the cast.
    const int64_t total = f.year * 12 + (f.month - 1) + static_cast<int64_t>(months);
    const int64_t y = floor_div(total, 12);
    // floor_div keeps m in 1..12 even for a negative total or an unchecked month field, so the
    // table index stays valid: 2024-01 minus one month gives 2023-12.
    const int64_t m = total - y * 12 + 1;
    int64_t length = kMonthDays[m - 1];
    if (m == 2 && leap(y)) length = 29;
    // Only a day past the month's end is clamped; day 31 in February 2024 becomes 29.
    const int64_t d = f.day > length ? length : f.day;
    TextOut t(out, kDateTimeTextSize);
    put_date(t, y, m, d);
    if (f.has_time) { // the clock unchanged
        // The clock fields are written as read, without normalisation.
        t.put("T%02lld:%02lld:%02lld", static_cast<long long>(f.hour),
              static_cast<long long>(f.minute), static_cast<long long>(f.whole_second));
        put_fraction(t, f.nanosecond);
    }
    put_timezone(t, f.has_timezone, f.offset_minutes);
    return t.ok();
}

int32_t timezone_duration_minutes(const char* text) noexcept {
    if (!text) return kInvalidTimezone;
    // The bare "PT" forms are answered as 0 before the duration parser is asked.
    if (std::strcmp(text, "PT") == 0 || std::strcmp(text, "-PT") == 0) return 0;
    double seconds = 0;
    // The limit is 14*3600 = 50400 seconds, and any value that is not whole minutes is refused.
    // Example "-PT5H30M": -19800 seconds, -330 minutes.
    if (!xpath::day_time_duration_parse(text, &seconds) || !std::isfinite(seconds) ||
        std::fabs(seconds) > 14 * 3600 || std::fmod(seconds, 60.0) != 0)
        return kInvalidTimezone;
    return static_cast<int32_t>(seconds / 60);
}

bool duration_parts_read(const char* text, DurationParts* out) noexcept {
    if (!text || !out) return false;
    const char* p = text;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (*p++ != 'P') return false;
    int64_t total = 0, nanos = 0;
    bool time = false;
    // Walks number-designator pairs; the first 'T' switches to the time section, and a second 'T'
    // then fails as a field without digits.
    while (*p) {
        if (*p == 'T' && !time) {
            time = true;
            ++p;
            continue;
        }
        const char* s = p;
        while (is_digit(*p)) ++p;
        const char* whole_end = p;
        const char* frac = p;
        if (*p == '.') {
            frac = ++p;
            while (is_digit(*p)) ++p;
        }
        // Eighteen digits stay below 10^18, so from_chars cannot overflow int64_t.
        if (p == s || whole_end - s > 18) return false;
        int64_t whole = 0;
        std::from_chars(s, whole_end, whole);
        const int64_t frac_ns = frac < p ? nanos_of(frac, p) : 0;
        int64_t unit = 0;
        // Each designator becomes seconds per unit: 0 reads and drops a year or month count, and
        // -1 rejects a designator in the wrong section or an unknown one.
        switch (*p) {
        case 'Y':
            unit = time ? -1 : 0;
            break;
        case 'D':
            unit = time ? -1 : 86400;
            break;
        case 'H':
            unit = time ? 3600 : -1;
            break;
        case 'M':
            unit = time ? 60 : 0;
            break; // months are skipped
        case 'S':
            unit = time ? 1 : -1;
            break;
        default:
            unit = -1;
            break;
        }
        if (unit < 0) return false;
        ++p;
        int64_t part = 0;
        // The overflow builtins reject durations whose total seconds exceed int64_t.
        if (__builtin_mul_overflow(whole, unit, &part) ||
            __builtin_add_overflow(total, part, &total))
            return false;
        const int64_t scaled = frac_ns * unit; // below 1e9 x 86400
        total += scaled / kNanos;
        nanos += scaled % kNanos;
        if (nanos >= kNanos) {
            ++total;
            nanos -= kNanos;
        }
    }
    const int64_t sign = negative ? -1 : 1;
    // Parts come from the total in seconds, with the sign applied to each: PT90M gives hours 1 and
    // minutes 30, and -P1DT2H gives days -1 and hours -2.
    out->days = sign * (total / 86400);
    out->hours = sign * (total % 86400 / 3600);
    out->minutes = sign * (total % 3600 / 60);
    const double s = static_cast<double>(total % 60) + static_cast<double>(nanos) / 1e9;
    // A zero second stays +0.0 rather than -0.0 for a negative duration.
    out->seconds = negative && s != 0 ? -s : s;
    return true;
}

} // namespace morvane::xpath_functions
