// Calendar arithmetic on lexical date, time and dateTime texts: the two services that the
// operators (date plus or minus a duration) and the duration aggregates call directly. Values
// are never held parsed: each call reads the text, computes and writes a new text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::xpath_functions {

// The fields of a lexical date, time or dateTime as the services read them. The fields are not
// range-checked: arithmetic normalises through the calendar.
struct DateTimeFields {
    int64_t year, month, day; // date texts only
    int64_t hour, minute;
    double second;           // with its fraction
    bool has_date, has_time; // has_time: a 'T' part, or a time text
    bool has_timezone;
    int32_t offset_minutes; // when has_timezone
};

// Reads "[-]Y-M-D", "[-]Y-M-DTh:m:s[.f]" or "h:m:s[.f]", each with an optional timezone
// ("Z" or "+hh:mm"/"-hh:mm" at the end). false when no date or time can be read.
[[nodiscard]] bool datetime_read(const char* text, DateTimeFields* out) noexcept;

// Days since 1970-01-01 of a proleptic Gregorian date (any month and day: 31 February is
// early March) and back.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) noexcept;
void civil_from_days(int64_t days, int64_t* year, int64_t* month, int64_t* day) noexcept;

inline constexpr std::size_t kDateTimeTextSize = 64;

// Adds seconds (may be negative) to a date, time or dateTime text; the new text in out (at
// least 64 bytes), keeping the input's timezone. A time wraps round the day; a date moves by
// whole days. false when the text is unreadable or the result does not fit.
[[nodiscard]] bool datetime_add_seconds(const char* text, double seconds, char* out) noexcept;
// Adds months (truncated toward zero) to a date or dateTime text, the day clamped to the new
// month's length (2024-01-31 plus one month is 2024-02-29). false for a time or an unreadable
// text, or a result that does not fit.
[[nodiscard]] bool datetime_add_months(const char* text, double months, char* out) noexcept;

} // namespace morvane::xpath_functions
