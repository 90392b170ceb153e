// format-dateTime, format-date and format-time over a small picture language (year, month,
// day, hours, minutes, seconds, timezone and English month and weekday names), and
// parse-ietf-date, which reads the date forms of mail and HTTP headers into a UTC dateTime.
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "core/runtime/heap.h"
#include "xpath_functions/dates/date_functions.h"
#include "xpath_functions/dates/date_support.h"
#include "xpath_functions/dates/datetime_arith.h"

namespace morvane::xpath {

using xpath_functions::DateTimeFields;

namespace {

// Indexed by month minus one; a month outside 1 to 12 falls back to index 0, so it prints
// "January".
constexpr const char* kMonthNames[12] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
// Indexed by weekday with Sunday as 0, which is what the (days % 7 + 11) % 7 mapping below
// produces.
constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

// Writes |v| in decimal, padded on the left with zeros to `width` digits. The sign goes before the
// zeros and does not count toward the width, so v = -5 with width 2 gives "-05". A number wider
// than `width` is written in full, never cut.
void put_number(String& out, int64_t v, std::size_t width) {
    char digits[24];
    const int n =
        std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v < 0 ? -v : v));
    if (v < 0) out += '-';
    for (std::size_t i = static_cast<std::size_t>(n); i < width; ++i) out += '0';
    out.append(digits, static_cast<std::size_t>(n));
}

// One "[...]" component; `spec` is its content.
void put_component(String& out, std::string_view spec, const DateTimeFields& f) {
    // The first character picks the field, and an empty spec falls to the default case.
    const char letter = spec.empty() ? '\0' : spec[0];
    // Only the characters after the letter set the width: "Y0001" gives width 4, "M01" width 2 and
    // a bare "D" width 1.
    const std::size_t width = spec.size() > 1 ? spec.size() - 1 : 1;
    // "Nn" anywhere in the spec asks for the English name instead of digits, as in "MNn"; the
    // width is ignored for names.
    const bool named = spec.find("Nn") != std::string_view::npos;
    switch (letter) {
    case 'Y':
        put_number(out, f.year, width);
        return;
    case 'M':
        if (named)
            out += kMonthNames[f.month >= 1 && f.month <= 12 ? f.month - 1 : 0];
        else
            put_number(out, f.month, width);
        return;
    case 'D':
        if (named) {
            // 1970-01-01 was a Thursday
            const int64_t days = xpath_functions::days_from_civil(f.year, f.month, f.day);
            // `days` counts from the epoch and C++ % keeps the sign, so adding 11 makes it
            // positive before the last % 7. Day 0 gives 11 % 7 = 4 (Thursday), and day -1 gives 10
            // % 7 = 3 (Wednesday).
            out += kDayNames[(days % 7 + 11) % 7];
        } else {
            put_number(out, f.day, width);
        }
        return;
    case 'H':
        put_number(out, f.hour, width);
        return;
    case 'h':
        // Twelve-hour clock: hours 0 and 12 print as 12, and 13 prints as 1.
        put_number(out, f.hour % 12 == 0 ? 12 : f.hour % 12, width);
        return;
    case 'm':
        put_number(out, f.minute, width);
        return;
    case 's':
        put_number(out, f.whole_second, width);
        return;
    case 'Z':
        if (f.offset_minutes == 0) {
            out += 'Z';
        } else {
            // The minutes are taken from the absolute offset and the sign is written once: -330
            // gives "-05:30". A zero offset printed "Z" above.
            const int32_t m = f.offset_minutes < 0 ? -f.offset_minutes : f.offset_minutes;
            char tz[16];
            std::snprintf(tz, sizeof tz, "%c%02d:%02d", f.offset_minutes < 0 ? '-' : '+',
                          static_cast<int>(m / 60), static_cast<int>(m % 60));
            out += tz;
        }
        return;
    // An unknown or empty component letter copies the bracketed text back unchanged, brackets
    // included.
    default:
        out += '[';
        out += spec;
        out += ']';
        return;
    }
}

// ---- parse-ietf-date -------------------------------------------------------------------------

constexpr std::size_t kMaxIetfText = 160;

// Maps a zone abbreviation, in lowercase, to its offset in minutes east of UTC.
struct Zone {
    const char* name;
    int32_t minutes;
};
// The names are lowercase because parse_ietf_date lowers the whole text before the reader sees it.
constexpr Zone kZones[] = {{"gmt", 0},    {"ut", 0},     {"utc", 0},    {"z", 0},
                           {"est", -300}, {"edt", -240}, {"cst", -360}, {"cdt", -300},
                           {"mst", -420}, {"mdt", -360}, {"pst", -480}, {"pdt", -420}};
// These are three-letter prefixes matched at the start of a word, so "jun" and "june" both read as
// month 6.
constexpr const char* kMonthKeys[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};

// Only lowercase letters count, since the reader only ever sees lowered text.
bool is_alpha(char c) noexcept {
    return c >= 'a' && c <= 'z';
}
bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// A cursor over the lowered, NUL-terminated text. read() fills the public fields year_ through
// fraction_, and they have meaning only when it returns true.
class IetfReader {
public:
    explicit IetfReader(const char* text) noexcept : p_(text) {}

    // The whole text; false when it is no IETF date.
    bool read() noexcept {
        separators();
        // A leading word that is no month is taken as a weekday name and skipped without checking
        // it, so "sun, 06 nov 1994 ..." goes on at "06".
        if (is_alpha(*p_) && month_at(p_) < 0) { // a day name
            while (is_alpha(*p_)) ++p_;
            separators();
        }
        if (is_alpha(*p_)) { // "Jun 06 11:54:45 [zone] 2013 [zone]"
            if (!month() || !day() || (separators(), !time())) return false;
            spaces();
            // Before the year, either a digit follows or a zone must be read here. zone() sets
            // zoned_, so a zone after the year is needed only when none came before it.
            if (!digits_ahead() && !zone()) return false;
            separators();
            if (!year()) return false;
            if (!zoned_) {
                spaces();
                if (!zone()) return false;
            }
            return true;
        }
        // "06 Jun 1994 07:29:35 [zone]"
        if (!day() || (separators(), !month()) || (separators(), !year()) ||
            (separators(), !time()))
            return false;
        spaces();
        // zone() also accepts the end of the text, so a date with no zone at the end reads as UTC.
        return zone();
    }

    // read() fills these. month_ is 1 to 12 and day_ is 1 to 31, but hour_, minute_ and second_
    // are not range-checked. offset_ is in minutes east of UTC.
    int64_t year_ = 0, month_ = 0, day_ = 0, hour_ = 0, minute_ = 0, second_ = 0;
    int32_t offset_ = 0;
    // Holds up to 14 fraction digits plus the terminator, and stays empty when the seconds have no
    // fraction.
    char fraction_[15] = {};

private:
    // strncmp stops at a NUL, so when fewer than three characters remain there is simply no match.
    static int month_at(const char* p) noexcept {
        for (int i = 0; i < 12; ++i)
            if (std::strncmp(p, kMonthKeys[i], 3) == 0) return i;
        return -1;
    }
    // Commas, dashes, spaces and tabs all separate fields, so "06-jun-1994" and "06 jun, 1994"
    // both read.
    void separators() noexcept {
        while (*p_ == ' ' || *p_ == '\t' || *p_ == ',' || *p_ == '-') ++p_;
    }
    void spaces() noexcept {
        while (*p_ == ' ' || *p_ == '\t') ++p_;
    }
    bool digits_ahead() const noexcept { return is_digit(*p_); }
    // A run of at most `max` digits; false for none.
    bool number(int64_t* v, int max, int* count = nullptr) noexcept {
        int64_t x = 0;
        int k = 0;
        while (is_digit(*p_) && k < max) x = x * 10 + (*p_++ - '0'), ++k;
        if (count) *count = k;
        *v = x;
        return k > 0;
    }
    bool month() noexcept {
        const int m = month_at(p_);
        if (m < 0) return false;
        month_ = m + 1;
        while (is_alpha(*p_)) ++p_;
        separators();
        return true;
    }
    bool day() noexcept { return number(&day_, 2) && day_ >= 1 && day_ <= 31; }
    bool year() noexcept {
        int k = 0;
        if (!number(&year_, 4, &k)) return false;
        // A year of one or two digits is widened: 0 to 29 go to the 2000s and 30 to 99 to the
        // 1900s, so "94" gives 1994 and "13" gives 2013. Three or four digits stay as written.
        if (k <= 2) year_ += year_ < 30 ? 2000 : 1900;
        return true;
    }
    bool time() noexcept {
        // The character after the hour is consumed whether or not it is ':'. On a mismatch, read()
        // returns false, so the position no longer matters.
        if (!number(&hour_, 2) || *p_++ != ':' || !number(&minute_, 2)) return false;
        if (*p_ == ':') {
            ++p_;
            if (!number(&second_, 2)) return false;
            if (*p_ == '.' && is_digit(p_[1])) {
                ++p_;
                std::size_t k = 0;
                while (is_digit(*p_)) {
                    // Digits beyond the 14 that fit are still consumed, so parsing goes on after
                    // the whole fraction, but they are dropped.
                    if (k < sizeof fraction_ - 1) fraction_[k++] = *p_;
                    ++p_;
                }
            }
        }
        return true;
    }
    // "+hh:mm", "+hhmm", "+h", "+hh", a zone name, or the end of the text (UTC).
    bool zone() noexcept {
        // This is set before anything is checked, so even reaching the end of the text counts as
        // having read a zone.
        zoned_ = true;
        if (!*p_) return true;
        if ((*p_ == '+' || *p_ == '-') && is_digit(p_[1])) {
            const int sign = *p_++ == '-' ? -1 : 1;
            int64_t v = 0;
            int k = 0;
            number(&v, 4, &k);
            int64_t h = v, m = 0;
            // Three or four digits read as hhmm, so "+0530" and "+530" both give 5 h 30 min. One
            // or two digits are hours, optionally followed by ":mm" as in "+05:30".
            if (k == 3 || k == 4) {
                h = v / 100;
                m = v % 100;
            } else if (*p_ == ':' && is_digit(p_[1]) && is_digit(p_[2])) {
                m = (p_[1] - '0') * 10 + (p_[2] - '0');
                p_ += 3;
            }
            if (m > 59) return false;
            // For example, "-0800" gives -8 * 60 = -480.
            offset_ = static_cast<int32_t>(sign * (h * 60 + m));
            return true;
        }
        if (!is_alpha(*p_)) return false;
        char name[8] = {};
        std::size_t k = 0;
        while (is_alpha(*p_) && k < 7) name[k++] = *p_++;
        if (is_alpha(*p_)) return false;
        for (const Zone& z : kZones)
            if (std::strcmp(name, z.name) == 0) {
                offset_ = z.minutes;
                return true;
            }
        // Any other single letter is accepted, with offset_ left at its initial 0.
        return k == 1; // a military zone letter reads as UTC
    }

    const char* p_;
    bool zoned_ = false;
};

} // namespace

Result* format_datetime(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    DateArgument value, picture;
    // Both arguments are fetched before the empty check, so a picture argument that fails to
    // evaluate still fails when the value is ().
    if (!date_argument(ctx, args, n, 0, &value) || !date_argument(ctx, args, n, 1, &picture))
        return nullptr;
    if (value.empty) return date_empty_sequence(ctx);
    DateTimeFields f;
    // An empty picture, or a value datetime_read cannot read, gives "" rather than an error.
    if (picture.empty || !xpath_functions::datetime_read(value.text.get(), &f))
        return date_string(ctx, "");
    try {
        String out;
        const std::string_view p = picture.text.view();
        // the next ']' is looked for again only once passed, so a picture of many '[' and no
        // ']' is read in one pass
        std::size_t next_close = p.find(']');
        // Text outside brackets is copied as it stands. For "[Y0001]-[M01]", the loop formats
        // "Y0001", copies "-", then formats "M01". A '[' with no ']' after it is copied literally.
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (next_close != std::string_view::npos && next_close <= i)
                next_close = p.find(']', i + 1);
            const std::size_t close = p[i] == '[' ? next_close : std::string_view::npos;
            if (close == std::string_view::npos) {
                out += p[i];
                continue;
            }
            put_component(out, p.substr(i + 1, close - i - 1), f);
            // Jumping to the ']' lets the loop's ++i resume just after it.
            i = close;
        }
        return date_string(ctx, out.c_str());
    } catch (const std::bad_alloc&) {
        // Appending to String can throw std::bad_alloc, and catching it here keeps the function
        // noexcept.
        return date_out_of_memory(ctx);
    }
}

Result* parse_ietf_date(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    DateArgument a;
    if (!date_argument(ctx, args, n, 0, &a)) return nullptr;
    if (a.empty) return date_empty_sequence(ctx);
    const std::string_view in = a.text.view();
    // Texts of 160 bytes or more give "", so `lower` always has room for the terminator.
    if (in.size() >= kMaxIetfText) return date_string(ctx, "");
    char lower[kMaxIetfText];
    for (std::size_t i = 0; i < in.size(); ++i)
        lower[i] = in[i] >= 'A' && in[i] <= 'Z' ? static_cast<char>(in[i] - 'A' + 'a') : in[i];
    lower[in.size()] = '\0';
    // Zone names and month keys are matched only in lowercase, which is why the text is lowered
    // first.
    IetfReader r(lower);
    if (!r.read()) return date_string(ctx, "");
    // hours, minutes and a day past the month's end carry through the calendar
    const int64_t instant = xpath_functions::days_from_civil(r.year_, r.month_, r.day_) * 86400 +
                            r.hour_ * 3600 + r.minute_ * 60 + r.second_ - r.offset_ * int64_t{60};
    // The instant subtracts the offset, so 08:49:37 at "-0500" (offset -300) adds 18000 s and
    // becomes 13:49:37 UTC. The 16 spare bytes take what is appended after datetime_write's text.
    char out[xpath_functions::kDateTimeTextSize + 16];
    // Written with a zero fraction and the zone flag off, so the fraction digits and "Z" are added
    // by hand afterwards. That is at most '.', 14 digits, 'Z' and the terminator.
    if (!xpath_functions::datetime_write(out, xpath_functions::kDateTimeTextSize, instant, 0,
                                         xpath_functions::DateTimeShape::date_time, false, 0))
        return date_string(ctx, "");
    // the fraction's digits as written, then UTC
    std::snprintf(out + std::strlen(out), 18, "%s%sZ", r.fraction_[0] ? "." : "", r.fraction_);
    return date_string(ctx, out);
}

} // namespace morvane::xpath
