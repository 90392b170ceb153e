// Arithmetic on durations and dates given as text: year-month and day-time durations added,
// subtracted, scaled and divided, durations added to or subtracted from dates, times and
// dateTimes, and the day-time duration between two dates, times or dateTimes. Anything else goes on
// to plain numbers.
#include <cmath>
#include <cstring>

#include "xpath/eval/sequences.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/convert.h"
#include "xpath_functions/dates/datetime_arith.h"

namespace morvane::xpath {

namespace {

using xpath_functions::datetime_add_months;
using xpath_functions::datetime_add_seconds;
using xpath_functions::DateTimeFields;
using xpath_functions::kDateTimeTextSize;

constexpr uint32_t kAdd = 8, kSub = 9, kMul = 10, kDiv = 11;

// The largest duration written, in seconds.
constexpr double kMaxSeconds = 8e22;

struct Side {
    const char* text; // NULL unless the operand is a string
    bool day_time, year_month;
    double seconds, months;
};

Side read_side(const Result* r) noexcept {
    Side s{nullptr, false, false, 0, 0};
    if (r->type != ResultType::string) return s;
    s.text = r->string ? r->string : "";
    s.day_time = day_time_duration_parse(s.text, &s.seconds);
    if (!s.day_time) s.year_month = year_month_duration_parse(s.text, &s.months);
    return s;
}

bool starts_with_digit(const Side& s) noexcept {
    return s.text && s.text[0] >= '0' && s.text[0] <= '9';
}

Result* text_result(XpathContext* ctx, const char* text) noexcept {
    Result* r = xpath_result_string_copy(text);
    return r ? r : xpath_fail(ctx, "Out of memory in date arithmetic");
}

Result* number_result(XpathContext* ctx, double v) noexcept {
    Result* r = xpath_result_number(v);
    return r ? r : xpath_fail(ctx, "Out of memory in date arithmetic");
}

Result* overflow(XpathContext* ctx, const char* what) noexcept {
    std::strncpy(ctx->error_code, "FODT0002", sizeof ctx->error_code);
    return xpath_fail(ctx, "The %s is too large or not a number", what);
}

// A whole number of months, halves rounded up as fn:round does.
Result* months_result(XpathContext* ctx, double months) noexcept {
    const double rounded = xpath_round_half_up(months);
    if (!std::isfinite(rounded) || std::fabs(rounded) > 9.2e18)
        return overflow(ctx, "year-month duration");
    char buf[40];
    duration_format_months(rounded == 0 ? 0.0 : rounded, buf, sizeof buf);
    return text_result(ctx, buf);
}

Result* seconds_result(XpathContext* ctx, double seconds) noexcept {
    if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxSeconds)
        return overflow(ctx, "day-time duration");
    char buf[64];
    day_time_duration_format(seconds == 0 ? 0.0 : seconds, buf);
    return text_result(ctx, buf);
}

// A date or time past the calendar the engine writes: FODT0001.
Result* date_overflow(XpathContext* ctx, const char* text) noexcept {
    std::strncpy(ctx->error_code, "FODT0001", sizeof ctx->error_code);
    return xpath_fail(ctx, "Adding the duration to '%.80s' leaves the range of dates", text);
}

// The kind of value a text is: "xs:date", "xs:dateTime", "xs:time", or NULL for text of no
// such value.
const char* temporal_kind(const Side& s) noexcept {
    if (!s.text || s.day_time || s.year_month) return nullptr;
    for (const char* t : {"xs:date", "xs:dateTime", "xs:time"})
        if (xs_value_check(t, s.text) == 1) return t;
    return nullptr;
}

// Seconds and nanoseconds of a date, time or dateTime on one UTC timeline (a value without a
// timezone is read as UTC); false when the text cannot be read.
bool timeline_point(const char* text, int64_t* seconds, int32_t* nanosecond) noexcept {
    DateTimeFields f{};
    if (!xpath_functions::datetime_read(text, &f)) return false;
    const int64_t day = f.has_date ? xpath_functions::days_from_civil(f.year, f.month, f.day) : 0;
    *seconds = day * 86400 + f.hour * 3600 + f.minute * 60 + f.whole_second -
               (f.has_timezone ? int64_t{f.offset_minutes} * 60 : 0);
    *nanosecond = f.nanosecond;
    return true;
}

// Two dates, two times or two dateTimes subtracted: the day-time duration between them.
Result* temporal_difference(XpathContext* ctx, const Side& l, const Side& r) noexcept {
    int64_t ls = 0, rs = 0;
    int32_t ln = 0, rn = 0;
    if (!timeline_point(l.text, &ls, &ln) || !timeline_point(r.text, &rs, &rn))
        return overflow(ctx, "difference of two dates");
    const double seconds = static_cast<double>(ls - rs) + (ln - rn) / 1e9;
    return seconds_result(ctx, seconds);
}

} // namespace

Result* eval_temporal_arithmetic(XpathContext* ctx, uint32_t code, const Result* lr,
                                 const Result* rr, bool* handled) noexcept {
    *handled = true;
    const Side l = read_side(lr), r = read_side(rr);
    const bool add_sub = code == kAdd || code == kSub;
    const double sign = code == kSub ? -1.0 : 1.0;
    // year-month durations
    if (l.year_month || r.year_month) {
        if (add_sub && l.year_month && r.year_month)
            return months_result(ctx, l.months + sign * r.months);
        if (code == kMul)
            return months_result(ctx, l.year_month ? l.months * xpath_result_to_number(rr)
                                                   : r.months * xpath_result_to_number(lr));
        if (code == kDiv && l.year_month) {
            if (r.year_month) return number_result(ctx, l.months / r.months);
            return months_result(ctx, l.months / xpath_result_to_number(rr));
        }
        // a date plus or minus months; for '-' the months are taken away wherever the date is
        if (add_sub && (l.year_month != r.year_month)) {
            const Side& date = l.year_month ? r : l;
            const double months = l.year_month ? l.months : r.months;
            char out[kDateTimeTextSize];
            if (starts_with_digit(date) && datetime_add_months(date.text, sign * months, out))
                return text_result(ctx, out);
            const char* kind = temporal_kind(date);
            if (kind && std::strcmp(kind, "xs:time") != 0) return date_overflow(ctx, date.text);
        }
    }
    // day-time durations
    if (l.day_time || r.day_time) {
        const double d = l.day_time ? l.seconds : r.seconds;
        if (add_sub && l.day_time != r.day_time) {
            const Side& date = l.day_time ? r : l;
            char out[kDateTimeTextSize];
            if (starts_with_digit(date) && datetime_add_seconds(date.text, sign * d, out))
                return text_result(ctx, out);
            if (temporal_kind(date)) return date_overflow(ctx, date.text);
        } else if (add_sub) {
            return seconds_result(ctx, l.seconds + sign * r.seconds);
        }
        if (code == kMul)
            return seconds_result(ctx, d * xpath_result_to_number(l.day_time ? rr : lr));
        if (code == kDiv && l.day_time) {
            if (r.day_time) return number_result(ctx, l.seconds / r.seconds);
            return seconds_result(ctx, l.seconds / xpath_result_to_number(rr));
        }
    }
    if (code == kSub) {
        const char* kind = temporal_kind(l);
        if (kind && kind == temporal_kind(r)) return temporal_difference(ctx, l, r);
    }
    *handled = false;
    return nullptr;
}

} // namespace morvane::xpath
