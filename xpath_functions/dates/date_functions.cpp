// Components of dates, times and durations, the timezone functions, timezone adjustment and the
// clock. Each call reads its argument's lexical text afresh; unreadable text gives 0, "" or
// the empty sequence rather than an error, as these functions have always answered.
#include "xpath_functions/dates/date_functions.h"

#include <cstdio>
#include <ctime>

#include "xpath/functions/core_support.h"
#include "xpath_functions/dates/date_support.h"
#include "xpath_functions/dates/datetime_arith.h"
#include "xpath_functions/sequence/arguments.h"

namespace morvane::xpath {

using xpath_functions::DateTimeFields;
using xpath_functions::DateTimeShape;
using xpath_functions::DurationParts;

namespace {

// Selects the field component() returns. The duration_ values apply only to duration text, and the
// others only to dates and times.
enum class Component { year, month, day, hours, minutes, duration_days, duration_hours };

// Reads the argument as a duration if it looks like one, and otherwise as a date or time. A field
// that does not match the kind, or text that does not read, gives 0. For example, the year of
// "P1D" is 0, and so are the days of a date.
Result* component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                  Component which) noexcept {
    DateArgument a;
    if (!date_argument(ctx, args, n, 0, &a)) return nullptr;
    if (a.empty) return date_empty_sequence(ctx);
    const char* t = a.text.get();
    double v = 0;
    if (is_duration_text(t)) {
        DurationParts p;
        if (duration_parts_read(t, &p)) {
            if (which == Component::duration_days) v = static_cast<double>(p.days);
            if (which == Component::duration_hours) v = static_cast<double>(p.hours);
        }
    } else if (DateTimeFields f; xpath_functions::datetime_read(t, &f)) {
        // a time has no date fields and a date no clock: both read as 0
        switch (which) {
        case Component::year:
            v = static_cast<double>(f.year);
            break;
        case Component::month:
            v = static_cast<double>(f.month);
            break;
        case Component::day:
            v = static_cast<double>(f.day);
            break;
        case Component::hours:
            v = static_cast<double>(f.hour);
            break;
        case Component::minutes:
            v = static_cast<double>(f.minute);
            break;
        default:
            break;
        }
    }
    return date_number(ctx, v);
}

// timezone-from-*: "PT0S" for Z, "-PT5H", "PT5H30M", "PT0H30M" below an hour.
void timezone_duration_text(int32_t offset, char out[32]) noexcept {
    if (offset == 0) {
        std::snprintf(out, 32, "PT0S");
        return;
    }
    // Hours and minutes come from the absolute offset, with the sign written once in front.
    const int32_t m = offset < 0 ? -offset : offset;
    const char* sign = offset < 0 ? "-" : "";
    if (m % 60 == 0)
        std::snprintf(out, 32, "%sPT%dH", sign, static_cast<int>(m / 60));
    else
        std::snprintf(out, 32, "%sPT%dH%dM", sign, static_cast<int>(m / 60),
                      static_cast<int>(m % 60));
}

// The three adjust functions; `shape` is the result's kind, `keep_date` lets a dateTime given
// to adjust-date-to-timezone stay a dateTime.
Result* adjust(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, DateTimeShape shape,
               bool keep_date_time) noexcept {
    DateArgument value;
    if (!date_argument(ctx, args, n, 0, &value)) return nullptr;
    bool remove = false;
    int32_t target = 0; // without a second argument: the implicit timezone, UTC
    // The timezone argument is read and checked before the value's empty check, so an invalid
    // timezone fails with FODT0003 even when the value is ().
    if (n >= 2) {
        DateArgument tz;
        if (!date_argument(ctx, args, n, 1, &tz)) return nullptr;
        if (tz.empty) {
            remove = true;
        } else {
            target = xpath_functions::timezone_duration_minutes(tz.text.get());
            if (target == xpath_functions::kInvalidTimezone) {
                // The code is stored on the context as well as being the prefix of the message
                // passed to xpath_fail.
                std::snprintf(ctx->error_code, sizeof ctx->error_code, "FODT0003");
                return xpath_fail(ctx,
                                  "FODT0003: '%.64s' is no timezone: it must be a whole number "
                                  "of minutes from -PT14H to PT14H",
                                  tz.text.get());
            }
        }
    }
    if (value.empty) return date_empty_sequence(ctx);
    DateTimeFields f;
    if (!xpath_functions::datetime_read(value.text.get(), &f)) return date_string(ctx, "");
    // The clock is in seconds: just the time of day for a time, plus days since the epoch times
    // 86400 when there is a date.
    int64_t clock = f.hour * 3600 + f.minute * 60 + f.whole_second;
    if (f.has_date) clock += xpath_functions::days_from_civil(f.year, f.month, f.day) * 86400;
    // a value without timezone keeps its clock and takes the new timezone; a value with one
    // moves to the same instant in the new timezone; removing keeps the clock
    if (!remove && f.has_timezone) clock += (target - f.offset_minutes) * int64_t{60};
    // When adjust-date-to-timezone gets a value with a clock, it writes a dateTime instead of a
    // date.
    if (keep_date_time && f.has_time) shape = DateTimeShape::date_time;
    char out[xpath_functions::kDateTimeTextSize];
    // When removing, the value is written with no timezone; otherwise it is written with `target`
    // as its offset.
    if (!xpath_functions::datetime_write(out, sizeof out, clock, f.nanosecond, shape, !remove,
                                         target))
        return date_string(ctx, "");
    return date_string(ctx, out);
}

// The clock, read once per evaluation so that every call agrees.
int64_t now(XpathContext* ctx) noexcept {
    // Without a context, each call reads the system clock afresh.
    if (!ctx) return static_cast<int64_t>(std::time(nullptr));
    // The capture flag lives on the context, so current-dateTime, current-date and current-time
    // within one evaluation all share one second.
    if (!ctx->current_time_captured) {
        ctx->current_time = static_cast<int64_t>(std::time(nullptr));
        ctx->current_time_captured = 1;
    }
    return ctx->current_time;
}

Result* clock_text(XpathContext* ctx, DateTimeShape shape) noexcept {
    char out[xpath_functions::kDateTimeTextSize];
    if (!xpath_functions::datetime_write(out, sizeof out, now(ctx), 0, shape, true, 0))
        out[0] = '\0';
    return date_string(ctx, out);
}

} // namespace

// These wrappers only choose the field, so they share component()'s 0 for a mismatched kind or
// unreadable text.
Result* date_year_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return component(ctx, args, n, Component::year);
}
Result* date_month_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return component(ctx, args, n, Component::month);
}
Result* date_day_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return component(ctx, args, n, Component::day);
}
Result* date_hours_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return component(ctx, args, n, Component::hours);
}
Result* date_minutes_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return component(ctx, args, n, Component::minutes);
}
Result* duration_days_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return component(ctx, args, n, Component::duration_days);
}
Result* duration_hours_component(XpathContext* ctx, XpathAstNode* const* args,
                                 uint64_t n) noexcept {
    return component(ctx, args, n, Component::duration_hours);
}

Result* date_seconds_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    DateArgument a;
    if (!date_argument(ctx, args, n, 0, &a)) return nullptr;
    if (a.empty) return date_empty_sequence(ctx);
    DateTimeFields f;
    // A date has no clock, and duration text is left to seconds-from-duration, so both give 0
    // here. f.second is used only when all three checks hold.
    const bool read = !is_duration_text(a.text.get()) &&
                      xpath_functions::datetime_read(a.text.get(), &f) && f.has_time;
    return date_number(ctx, read ? f.second : 0);
}

Result* duration_minutes_component(XpathContext* ctx, XpathAstNode* const* args,
                                   uint64_t n) noexcept {
    DateArgument a;
    if (!date_argument(ctx, args, n, 0, &a)) return nullptr;
    if (a.empty) return date_empty_sequence(ctx);
    DurationParts p;
    // Only duration text is read, so a date or time gives 0 rather than an error.
    const bool read =
        is_duration_text(a.text.get()) && xpath_functions::duration_parts_read(a.text.get(), &p);
    return date_number(ctx, read ? static_cast<double>(p.minutes) : 0);
}

Result* duration_seconds_component(XpathContext* ctx, XpathAstNode* const* args,
                                   uint64_t n) noexcept {
    DateArgument a;
    if (!date_argument(ctx, args, n, 0, &a)) return nullptr;
    if (a.empty) return date_empty_sequence(ctx);
    DurationParts p;
    const bool read =
        is_duration_text(a.text.get()) && xpath_functions::duration_parts_read(a.text.get(), &p);
    return date_number(ctx, read ? p.seconds : 0);
}

Result* date_timezone_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    DateArgument a;
    if (!date_argument(ctx, args, n, 0, &a)) return nullptr;
    if (a.empty) return date_empty_sequence(ctx);
    DateTimeFields f;
    // Text that does not read gives "", while a readable value with no timezone gives ().
    if (!xpath_functions::datetime_read(a.text.get(), &f)) return date_string(ctx, "");
    if (!f.has_timezone) return date_empty_sequence(ctx);
    char out[32];
    timezone_duration_text(f.offset_minutes, out);
    return date_string(ctx, out);
}

Result* adjust_datetime_to_timezone(XpathContext* ctx, XpathAstNode* const* args,
                                    uint64_t n) noexcept {
    // The three adjust functions differ only in the result shape; only the date form lets a
    // dateTime keep its clock.
    return adjust(ctx, args, n, DateTimeShape::date_time, false);
}
Result* adjust_date_to_timezone(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return adjust(ctx, args, n, DateTimeShape::date, true);
}
Result* adjust_time_to_timezone(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return adjust(ctx, args, n, DateTimeShape::time, false);
}

// The clock functions ignore their arguments and all read the same captured now().
Result* current_datetime(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    return clock_text(ctx, DateTimeShape::date_time);
}
Result* current_date(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    return clock_text(ctx, DateTimeShape::date);
}
Result* current_time(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    return clock_text(ctx, DateTimeShape::time);
}
Result* implicit_timezone(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    // Always a zero offset, the same UTC that adjust uses when no timezone argument is given.
    return date_string(ctx, "PT0S");
}

} // namespace morvane::xpath
