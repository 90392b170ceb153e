// The date services the operators and aggregates call directly: adding seconds and months to
// lexical dates, times and dateTimes, and reading a timezone given as a duration.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "xpath_functions/dates/datetime_arith.h"

namespace {

using namespace morvane::xpath_functions;

// The service's text, or "(0)" when it returns false.
std::string added_seconds(const char* text, double seconds) {
    // The service writes its text into this buffer; the buffer is read only when the call returns
    // true, so a failed call never reaches a comparison.
    char out[kDateTimeTextSize];
    return datetime_add_seconds(text, seconds, out) ? std::string(out) : "(0)";
}
// Works like added_seconds but for months: a false return becomes "(0)", so a failure is checked
// like any other expected text.
std::string added_months(const char* text, double months) {
    char out[kDateTimeTextSize];
    return datetime_add_months(text, months, out) ? std::string(out) : "(0)";
}

// A date keeps its form. It is shifted as midnight of that day and printed as a date, so
// 2024-03-01 minus 3600 s lands on the 29th, while 3599 s forward stays on the 1st. The fraction
// .123456789 plus 1e-9 is .123456790 and is expected as .12345679.
TEST(DateTimeArith, AddSeconds) {
    static const struct {
        const char* text;
        double seconds;
        const char* want;
    } kCases[] = {
        {"23:30:00Z", 3600, "00:30:00Z"},
        {"00:10:00+05:30", -900, "23:55:00+05:30"},
        {"10:00:00.5", 1, "10:00:01.5"}, // a time keeps its fraction
        {"2024-02-28", 86400, "2024-02-29"},
        {"2024-03-01", -3600, "2024-02-29"}, // a date minus an hour is the day before
        {"2024-03-01Z", 3599, "2024-03-01Z"},
        {"2024-12-31T23:59:59.5", 1, "2025-01-01T00:00:00.5"},
        {"2024-01-01T10:00:00.5", 0.7, "2024-01-01T10:00:01.2"},
        {"1969-12-31T23:59:59.5", 0, "1969-12-31T23:59:59.5"},
        {"1970-01-01T00:00:00.25Z", -0.5, "1969-12-31T23:59:59.75Z"},
        {"2024-01-01T00:00:00.123456789-05:00", 0.000000001, "2024-01-01T00:00:00.12345679-05:00"},
        {"-0044-03-15T12:00:00", -86400 * 15.0, "-0044-02-29T12:00:00"},
        {"2038-01-19T03:14:07Z", 1, "2038-01-19T03:14:08Z"},
        {"not a date", 1, "(0)"},
        {"", 1, "(0)"},
        {"P1D", 1, "(0)"},
        {"2024-01-01T10:00", 1, "(0)"}, // a dateTime without seconds is unreadable
        {"2024-01-01", 1e300, "(0)"},
        {"999999999999-01-01", 1, "(0)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.text) + " + " + std::to_string(c.seconds));
        EXPECT_EQ(added_seconds(c.text, c.seconds), c.want);
    }
}

// The day is clamped to the new month's end: January 31 plus one month is February 29 in 2024 and
// February 28 in 2023. The 1.9 case moves one month. Year zero counts: 0001-01 is month 12, and
// minus 13 gives month -1, December of year -1.
TEST(DateTimeArith, AddMonths) {
    static const struct {
        const char* text;
        double months;
        const char* want;
    } kCases[] = {
        {"2024-01-31", 1, "2024-02-29"},
        {"2023-01-31", 1, "2023-02-28"},
        {"2024-03-15T10:00:00Z", -3, "2023-12-15T10:00:00Z"},
        {"2024-03-31T10:00:00.25+01:00", 1.9, "2024-04-30T10:00:00.25+01:00"},
        {"2000-02-29", 12, "2001-02-28"},
        {"0001-01-01", -13, "-0001-12-01"},
        {"10:00:00", 1, "(0)"},
        {"garbage", 1, "(0)"},
        {"2024-01-01", 1e300, "(0)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.text) + " + " + std::to_string(c.months) + " months");
        EXPECT_EQ(added_months(c.text, c.months), c.want);
    }
}

// An offset must be whole minutes within fourteen hours either way. PT1.5H is 90 and PT60S is 1,
// but PT1S, PT15H, PT14H1M and P1D (1440 minutes) are refused.
TEST(DateTimeArith, TimezoneDurationMinutes) {
    static const struct {
        const char* text;
        int32_t want;
    } kCases[] = {
        {"PT5H", 300},
        {"-PT5H30M", -330},
        {"PT", 0},
        {"PT14H", 840},
        {"-PT14H", -840},
        {"PT1.5H", 90},
        {"PT60S", 1},
        {"P0DT1H", 60},
        {"PT15H", kInvalidTimezone},
        {"PT1S", kInvalidTimezone},
        {"PT14H1M", kInvalidTimezone},
        {"P1D", kInvalidTimezone},
        {"5H", kInvalidTimezone},
        {"PT5X", kInvalidTimezone},
        {"", kInvalidTimezone},
        {nullptr, kInvalidTimezone},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text ? c.text : "NULL");
        EXPECT_EQ(timezone_duration_minutes(c.text), c.want);
    }
}

// The day count against known dates on both sides of 1970 and across 400-year eras.
TEST(DateTimeArith, DaysFromCivilRoundTrips) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    // 2000-03-01 is 30 years of 365 days (10950), plus seven leap days from 1972 to 1996, plus the
    // 60 days of January and February 2000: 11017.
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    // Out-of-range parts carry over: February 2024 has 29 days, so the 31st is March 2.
    EXPECT_EQ(days_from_civil(2024, 2, 31), days_from_civil(2024, 3, 2));
    EXPECT_EQ(days_from_civil(2024, 13, 1), days_from_civil(2025, 1, 1));
    // A prime step over about 2190 years on each side of 1970 reaches many places in the 400-year
    // cycles. Each day must survive the round trip.
    for (int64_t d = -800000; d <= 800000; d += 997) {
        int64_t y = 0, m = 0, day = 0;
        civil_from_days(d, &y, &m, &day);
        ASSERT_EQ(days_from_civil(y, m, day), d);
        ASSERT_TRUE(m >= 1 && m <= 12 && day >= 1 && day <= 31);
    }
}

} // namespace
