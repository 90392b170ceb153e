// The date, time and duration functions of the library: component extraction, timezone
// functions, timezone adjustment, picture formatting, the current date and time and the reading
// of IETF dates. Each callback is an XpathFunction reached through the function table.
#pragma once

#include <cstdint>

#include "xpath/eval/context.h"

namespace morvane::xpath {

// year-, month-, day-, hours- and minutes-from-* of dates, times and dateTimes, and days- and
// hours-from-duration: one callback per component.
Result* date_year_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* date_month_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* date_day_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* date_hours_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* date_minutes_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* duration_days_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* duration_hours_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
// seconds-from-dateTime and -time, with the fraction.
Result* date_seconds_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* duration_minutes_component(XpathContext* ctx, XpathAstNode* const* args,
                                   uint64_t n) noexcept;
Result* duration_seconds_component(XpathContext* ctx, XpathAstNode* const* args,
                                   uint64_t n) noexcept;
// timezone-from-dateTime, -date and -time.
Result* date_timezone_component(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

Result* adjust_datetime_to_timezone(XpathContext* ctx, XpathAstNode* const* args,
                                    uint64_t n) noexcept;
Result* adjust_date_to_timezone(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* adjust_time_to_timezone(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// format-dateTime, -date and -time (the value and the picture; further arguments are not read).
Result* format_datetime(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// The clock: UTC, whole seconds, read once per evaluation.
Result* current_datetime(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* current_date(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* current_time(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* implicit_timezone(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

Result* parse_ietf_date(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

} // namespace morvane::xpath
