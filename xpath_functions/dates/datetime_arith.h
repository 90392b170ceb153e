// Calendar arithmetic on lexical date, time and dateTime texts: the reader every date function
// shares, the writer of their results, and the services that the operators (date plus or minus
// a duration) and the duration aggregates call directly. Values are never held parsed: each
// call reads the text, computes and writes a new text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::xpath_functions {

// The fields of a lexical date, time or dateTime as the functions read them. The fields are not
// range-checked: arithmetic normalises through the calendar.
struct DateTimeFields {
    int64_t year, month, day; // date texts only
    int64_t hour, minute;
    int64_t whole_second;    // the seconds field without its fraction
    int32_t nanosecond;      // its fraction, the first nine digits
    double second;           // the seconds field as a number, fraction included
    bool has_date, has_time; // has_time: a 'T' part, or a time text
    bool has_timezone;
    int32_t offset_minutes; // when has_timezone
};

// Reads "[-]Y-M-D", "[-]Y-M-DTh:m:s[.f]" or "h:m:s[.f]", each with an optional timezone
// ("Z" or "+hh:mm"/"-hh:mm" at the end). false when no date or time can be read, or when a
// field is too large for the calendar.
[[nodiscard]] bool datetime_read(const char* text, DateTimeFields* out) noexcept;

// Days since 1970-01-01 of a proleptic Gregorian date (any month and day: 31 February is
// early March) and back.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) noexcept;
void civil_from_days(int64_t days, int64_t* year, int64_t* month, int64_t* day) noexcept;

// Floor division and the matching non-negative remainder.
int64_t floor_div(int64_t a, int64_t b) noexcept;

inline constexpr std::size_t kDateTimeTextSize = 64;

// What datetime_write writes of a local clock reading.
enum class DateTimeShape { date, time, date_time };

// Writes the local clock reading `seconds` (since 1970-01-01T00:00:00) plus `nanosecond` as a
// date "[-]YYYY-MM-DD", a time "hh:mm:ss[.f]" (the reading reduced to one day) or a dateTime,
// then "Z" for offset 0 or "+hh:mm"/"-hh:mm" when `has_timezone`. The fraction is written
// without trailing zeros, and not at all when it is zero. false when the text does not fit
// `size` bytes.
[[nodiscard]] bool datetime_write(char* out, std::size_t size, int64_t seconds, int32_t nanosecond,
                                  DateTimeShape shape, bool has_timezone,
                                  int32_t offset_minutes) noexcept;

// Adds seconds (may be negative, with a fraction) to a date, time or dateTime text; the new text
// in out (at least 64 bytes), keeping the input's timezone and computing with whole seconds and
// nanoseconds, so fractions survive. A time wraps round the day; a date moves by whole days
// (a date minus one hour is the day before). false when the text is unreadable or the result
// does not fit.
[[nodiscard]] bool datetime_add_seconds(const char* text, double seconds, char* out) noexcept;
// Adds months (truncated toward zero) to a date or dateTime text, the day clamped to the new
// month's length (2024-01-31 plus one month is 2024-02-29). false for a time or an unreadable
// text, or a result that does not fit.
[[nodiscard]] bool datetime_add_months(const char* text, double months, char* out) noexcept;

// The offset in minutes of a timezone given as a day-time duration ("PT5H", "-PT5H30M";
// "PT" alone is 0), or kInvalidTimezone for a text that is no day-time duration, is not a
// whole number of minutes, or lies outside -PT14H..PT14H.
inline constexpr int32_t kInvalidTimezone = INT32_MIN;
[[nodiscard]] int32_t timezone_duration_minutes(const char* text) noexcept;

// A duration text ("P..." or "-P...") normalised from its day and time parts (years and months
// are skipped): days, hours 0-23, minutes 0-59 and seconds below 60, each with the duration's
// sign. false for any other text and for durations too long to count in seconds.
struct DurationParts {
    int64_t days, hours, minutes;
    double seconds; // with its fraction
};
[[nodiscard]] bool duration_parts_read(const char* text, DurationParts* out) noexcept;

} // namespace morvane::xpath_functions
