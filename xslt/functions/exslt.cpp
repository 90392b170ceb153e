// The EXSLT functions of a run: exsl:node-set, the regexp: functions (stand-ins: the processor
// has no regular-expression engine of its own for them), date:date-time and date:add.
#include <charconv>
#include <cstdio>
#include <ctime>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "xpath/values/convert.h"
#include "xpath/values/result.h"
#include "xpath_functions/exslt/exslt.h"
#include "xslt/functions/functions.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

namespace {

// A text node holding the text, alone in a new temporary document of the run (it lives until the
// run ends); NULL when memory runs out.
MorvaneNode* text_in_new_tree(XsltRun* run, std::string_view text) noexcept {
    MorvaneDocument* doc = document_new(4096);
    if (!doc) return nullptr;
    try {
        run->temporary_documents.push_back(doc);
    } catch (const std::bad_alloc&) {
        document_free(doc);
        return nullptr;
    }
    TextNode* t = text_node_new(doc, text.data(), text.size());
    if (!t) return nullptr;
    top_append(doc, t);
    document_mark_changed(doc);
    return doc->first_top && doc->first_top->kind == NodeKind::text ? doc->first_top : nullptr;
}

} // namespace

// A node-set passes through with its items in order (the records it owns go with it); a string,
// number or boolean becomes a text node of its string value in a tree of its own (EXSLT: the
// node-set holds a single text node); an empty string gives an empty node-set.
Result* fn_node_set(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n == 0) return empty_nodeset(ctx, "node-set");
    Result* r = xpath::xpath_eval_node(ctx, args[0]);
    if (r && r->type == xpath::ResultType::nodeset) return r;
    if (!r) ctx->message[0] = '\0';
    XsltRun* run = call_run(ctx);
    xpath::TextGuard text(r ? xpath::xpath_result_to_string(r) : nullptr);
    xpath::xpath_result_free(r);
    if (!run || !text.p || !*text.p) return empty_nodeset(ctx, "node-set");
    MorvaneNode* node = text_in_new_tree(run, text.p);
    xpath::NodeSet* set = node ? xpath::nodeset_new() : nullptr;
    if (!set || !xpath::nodeset_append(set, node)) {
        xpath::nodeset_free(set);
        return xpath::xpath_fail(ctx, "Out of memory in node-set()");
    }
    Result* out = xpath::xpath_result_nodeset(set);
    return out ? out : xpath::xpath_fail(ctx, "Out of memory in node-set()");
}

namespace {

// Evaluates every argument for its effects (a failure is not reported) and drops the values.
void evaluate_all(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    for (uint64_t i = 0; i < n; ++i) xpath::xpath_result_free(xpath::xpath_eval_node(ctx, args[i]));
    ctx->message[0] = '\0';
}

} // namespace

Result* fn_regexp_test(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    evaluate_all(ctx, args, n);
    Result* r = xpath::xpath_result_boolean(false);
    return r ? r : xpath::xpath_fail(ctx, "Out of memory in regexp:test()");
}

Result* fn_regexp_match(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    evaluate_all(ctx, args, n);
    return empty_nodeset(ctx, "regexp:match");
}

Result* fn_regexp_replace(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    xpath::TextGuard text(function_arg_string(ctx, args, n, 0));
    if (n > 1) evaluate_all(ctx, args + 1, n - 1);
    if (!text.p) return xpath::xpath_fail(ctx, "Out of memory in regexp:replace()");
    return string_result(ctx, text.p, "regexp:replace");
}

Result* fn_date_date_time(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[64] = "1970-01-01T00:00:00Z";
    if (gmtime_r(&now, &utc))
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return string_result(ctx, text, "date:date-time");
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (eras of 400 years, years
// counted from March so that the leap day ends them).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) noexcept {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t* y, int64_t* m, int64_t* d) noexcept {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

// Numbers past this are not read, and a duration whose components add up to more than this many
// years (or as many days in weeks and days) is unusable: the arithmetic below stays far inside
// 64 bits whatever the number of components.
constexpr int64_t kLargest = 1000000000000;
constexpr int64_t kLargestMonths = 12 * kLargest;
constexpr int64_t kLargestDays = 366 * kLargest;

// A decimal number at `at` (an optional sign when `sign`); false when there is none.
bool read_number(std::string_view text, std::size_t* at, bool sign, int64_t* out) noexcept {
    std::size_t i = *at;
    bool negative = false;
    if (sign && i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t v = 0;
    const char* begin = text.data() + i;
    const auto r = std::from_chars(begin, text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr == begin || v > kLargest) return false;
    *at = static_cast<std::size_t>(r.ptr - text.data());
    *out = negative ? -v : v;
    return true;
}

int64_t floor_div(int64_t a, int64_t b) noexcept {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

} // namespace

String date_add_text(std::string_view date, std::string_view duration) {
    if (duration.empty() || duration[0] != 'P') return String();
    // the date: [-]year[-month[-day]], anything after it (a time, a zone) ignored
    std::size_t at = 0;
    bool negative_year = false;
    if (at < date.size() && date[at] == '-') {
        negative_year = true;
        ++at;
    }
    int64_t year = 0, month = 1, day = 1;
    bool has_day = false;
    if (!read_number(date, &at, false, &year)) year = 0;
    if (negative_year) year = -year;
    if (at < date.size() && date[at] == '-') {
        ++at;
        if (!read_number(date, &at, false, &month)) month = 1;
        if (at < date.size() && date[at] == '-') {
            ++at;
            if (!read_number(date, &at, false, &day)) day = 1;
            has_day = true;
        }
    }
    // the duration's date part; its time part is not used
    int64_t months = 0, days = 0;
    for (std::size_t p = 1; p < duration.size() && duration[p] != 'T';) {
        int64_t v = 0;
        if (!read_number(duration, &p, true, &v) || p >= duration.size()) break;
        const char unit = duration[p++];
        if (unit == 'Y')
            months += 12 * v;
        else if (unit == 'M')
            months += v;
        else if (unit == 'W')
            days += 7 * v;
        else if (unit == 'D')
            days += v;
        else
            break;
        if (months > kLargestMonths || months < -kLargestMonths || days > kLargestDays ||
            days < -kLargestDays)
            return String();
    }
    // months counted from year 0, floor division: a month of the date outside 1-12 carries too
    const int64_t total = 12 * year + (month - 1) + months;
    year = floor_div(total, 12);
    month = total - 12 * year + 1;
    // the day of month counts from the start of the month, so it may run into the next one
    int64_t y = 0, m = 0, d = 0;
    civil_from_days(days_from_civil(year, month, 1) + (day - 1) + days, &y, &m, &d);
    char text[96];
    if (d != 1 || has_day)
        std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                      static_cast<long long>(m), static_cast<long long>(d));
    else
        std::snprintf(text, sizeof text, "%04lld-%02lld", static_cast<long long>(y),
                      static_cast<long long>(m));
    return String(text);
}

Result* fn_date_add(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    xpath::TextGuard date(function_arg_string(ctx, args, n, 0));
    xpath::TextGuard duration(function_arg_string(ctx, args, n, 1));
    if (!date.p || !duration.p) return xpath::xpath_fail(ctx, "Out of memory in date:add()");
    try {
        const String text = date_add_text(date.p, duration.p);
        return string_result(ctx, text, "date:add");
    } catch (const std::bad_alloc&) {
        return xpath::xpath_fail(ctx, "Out of memory in date:add()");
    }
}

} // namespace morvane::xslt
