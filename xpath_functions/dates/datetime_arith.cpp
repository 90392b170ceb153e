// Calendar arithmetic on lexical date and time texts (proleptic Gregorian, days counted from
// 1970-01-01 in 400-year eras of 146097 days). Numbers are read and written without the C
// locale.
#include "xpath_functions/dates/datetime_arith.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace morvane::xpath_functions {

namespace {

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// An integer with an optional sign after optional white space, like a scanf "%d".
bool read_int(const char*& p, int64_t* v) noexcept {
    const char* s = p;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    const char* d = s;
    while (is_digit(*d)) ++d;
    if (d == s || d - s > 12) return false;
    int64_t x = 0;
    std::from_chars(s, d, x);
    *v = negative ? -x : x;
    p = d;
    return true;
}

// Seconds with an optional fraction ("%lf" for the forms that occur here).
bool read_seconds(const char*& p, double* v) noexcept {
    const char* s = p;
    const char* d = s;
    while (is_digit(*d)) ++d;
    if (*d == '.') {
        ++d;
        while (is_digit(*d)) ++d;
    }
    if (d == s) return false;
    double x = 0;
    const auto r = std::from_chars(s, d, x);
    if (r.ec != std::errc()) return false;
    *v = x;
    p = r.ptr;
    return true;
}

bool read_clock(const char*& p, DateTimeFields* f) noexcept {
    return read_int(p, &f->hour) && *p++ == ':' && read_int(p, &f->minute) && *p++ == ':' &&
           read_seconds(p, &f->second);
}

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

// "Z", "+hh:mm" or nothing, as the input had it.
void timezone_text(const DateTimeFields& f, char out[16]) noexcept {
    out[0] = '\0';
    if (!f.has_timezone) return;
    if (f.offset_minutes == 0) {
        std::memcpy(out, "Z", 2);
        return;
    }
    const int m = f.offset_minutes < 0 ? -f.offset_minutes : f.offset_minutes;
    std::snprintf(out, 16, "%c%02d:%02d", f.offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
}

// The digits of a fraction of a second ("%.9f" without its trailing zeros); empty for none.
void fraction_digits(double second, char out[16]) noexcept {
    out[0] = '\0';
    const double frac = second - std::floor(second);
    if (frac <= 0) return;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9f", frac); // "0.xxxxxxxxx"; digits only, no locale mark
    std::size_t n = std::strlen(buf);
    while (n > 2 && buf[n - 1] == '0') --n;
    if (n <= 2) return;
    std::memcpy(out, buf + 2, n - 2);
    out[n - 2] = '\0';
}

int64_t floor_div(int64_t a, int64_t b) noexcept {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool written(int n) noexcept {
    return n > 0 && static_cast<std::size_t>(n) < kDateTimeTextSize;
}

// "[-]YYYY-MM-DD".
int write_date(char* out, int64_t y, int64_t m, int64_t d) noexcept {
    return std::snprintf(out, kDateTimeTextSize, "%s%04lld-%02lld-%02lld", y < 0 ? "-" : "",
                         static_cast<long long>(y < 0 ? -y : y), static_cast<long long>(m),
                         static_cast<long long>(d));
}

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Fields far outside any calendar would overflow the day count.
bool in_range(const DateTimeFields& f) noexcept {
    constexpr int64_t kLimit = 100000000;
    return f.year > -kLimit && f.year < kLimit && f.month > -kLimit && f.month < kLimit &&
           f.day > -kLimit && f.day < kLimit;
}

bool leap(int64_t y) noexcept {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

} // namespace

bool datetime_read(const char* text, DateTimeFields* f) noexcept {
    if (!text || !f) return false;
    *f = DateTimeFields{};
    const char* p = text;
    int64_t y = 0, m = 0, d = 0;
    if (read_int(p, &y) && *p == '-' && (++p, read_int(p, &m)) && *p == '-' &&
        (++p, read_int(p, &d))) {
        f->year = y;
        f->month = m;
        f->day = d;
        f->has_date = true;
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
    read_timezone(text, f);
    return true;
}

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) noexcept {
    // months beyond 1..12 carry into the year
    y += floor_div(m - 1, 12);
    m = (m - 1) - floor_div(m - 1, 12) * 12 + 1;
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t mp = (m + 9) % 12; // March is 0
    const int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t* year, int64_t* month, int64_t* day) noexcept {
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = yoe + era * 400 + (*month <= 2);
}

bool datetime_add_seconds(const char* text, double seconds, char* out) noexcept {
    DateTimeFields f;
    if (!out || !datetime_read(text, &f) || !std::isfinite(seconds)) return false;
    char tz[16];
    timezone_text(f, tz);
    // a time: the text has ':' and no '-' before its first ':'
    const char* colon = std::strchr(text, ':');
    const char* dash = std::strchr(text, '-');
    if (colon && (!dash || dash > colon) && !f.has_date) {
        const double total = static_cast<double>(f.hour) * 3600 +
                             static_cast<double>(f.minute) * 60 + f.second + seconds;
        if (!(std::fabs(total) < 9e15)) return false;
        int64_t s = static_cast<int64_t>(total) % 86400;
        if (s < 0) s += 86400;
        return written(std::snprintf(out, kDateTimeTextSize, "%02d:%02d:%02d%s",
                                     static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                                     static_cast<int>(s % 60), tz));
    }
    if (!f.has_date || !in_range(f)) return false;
    const int64_t days = days_from_civil(f.year, f.month, f.day);
    int64_t y = 0, m = 0, d = 0;
    if (!f.has_time) {
        const double t = static_cast<double>(days) * 86400.0 + seconds;
        if (!(std::fabs(t) < 9e15)) return false;
        civil_from_days(static_cast<int64_t>(std::floor(t / 86400.0)), &y, &m, &d);
        const int n = write_date(out, y, m, d);
        if (!written(n)) return false;
        return written(
            n + std::snprintf(out + n, kDateTimeTextSize - static_cast<std::size_t>(n), "%s", tz));
    }
    // whole seconds in integers; the fraction of the input and of the added seconds apart, so
    // that digits far below the second survive
    const double whole_in = std::floor(f.second);
    const double moved = (f.second - whole_in) + seconds;
    if (!(std::fabs(moved) < 9e15) || f.hour > 1000000000 || f.minute > 1000000000 ||
        f.hour < -1000000000 || f.minute < -1000000000 || whole_in > 1e12)
        return false;
    const double moved_whole = std::floor(moved);
    const int64_t instant = days * 86400 + f.hour * 3600 + f.minute * 60 +
                            static_cast<int64_t>(whole_in) + static_cast<int64_t>(moved_whole);
    const int64_t day = floor_div(instant, 86400);
    const int64_t sod = instant - day * 86400;
    civil_from_days(day, &y, &m, &d);
    char frac[16];
    fraction_digits(moved - moved_whole, frac);
    const int n = write_date(out, y, m, d);
    if (!written(n)) return false;
    return written(n + std::snprintf(out + n, kDateTimeTextSize - static_cast<std::size_t>(n),
                                     "T%02d:%02d:%02d%s%s%s", static_cast<int>(sod / 3600),
                                     static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60),
                                     frac[0] ? "." : "", frac, tz));
}

bool datetime_add_months(const char* text, double months, char* out) noexcept {
    DateTimeFields f;
    if (!out || !datetime_read(text, &f) || !f.has_date || !in_range(f) || !std::isfinite(months) ||
        std::fabs(months) > 1e12)
        return false;
    const int64_t total = f.year * 12 + (f.month - 1) + static_cast<int64_t>(months);
    const int64_t y = floor_div(total, 12);
    const int64_t m = total - y * 12 + 1;
    int64_t length = kMonthDays[m - 1];
    if (m == 2 && leap(y)) length = 29;
    const int64_t d = f.day > length ? length : f.day;
    char tz[16];
    timezone_text(f, tz);
    const int n = write_date(out, y, m, d);
    if (!written(n)) return false;
    const std::size_t room = kDateTimeTextSize - static_cast<std::size_t>(n);
    if (!f.has_time) return written(n + std::snprintf(out + n, room, "%s", tz));
    char frac[16];
    fraction_digits(f.second, frac);
    const double whole = std::floor(f.second);
    return written(n + std::snprintf(out + n, room, "T%02lld:%02lld:%02d%s%s%s",
                                     static_cast<long long>(f.hour),
                                     static_cast<long long>(f.minute), static_cast<int>(whole),
                                     frac[0] ? "." : "", frac, tz));
}

} // namespace morvane::xpath_functions
