// format_number with decimal formats other than the default, as XSLT passes them, and its
// out-of-memory path.
#include <string>

#include <gtest/gtest.h>

#include "core/runtime/heap.h"
#include "support/leak_check.h"
#include "xpath_functions/format_number/format_number.h"

namespace {

using morvane::xpath::DecimalFormat;
using morvane::xpath::format_number;

// Formats `v` and copies the heap text into a std::string before freeing it, so each case owns its
// result; a null return from format_number reads as "(null)" and then fails the comparison.
std::string formatted(double v, const char* picture, const DecimalFormat* f) {
    // NULL stands for a picture view without data
    char* s = format_number(v, picture ? std::string_view(picture) : std::string_view(), f);
    std::string out = s ? s : "(null)";
    morvane::heap_free(s);
    return out;
}

TEST(FormatNumber, DecimalFormats) {
    // The fields, as the cases use them, are: decimal separator, grouping separator, NaN text,
    // infinity text, zero digit and minus sign.
    const DecimalFormat european{",", ".", "NaN", "Infinity", '0', '-'};
    const DecimalFormat wide{" dec ", "'", "not a number", "inf", '0', '~'};
    const DecimalFormat padded{".", ",", "NaN", "Infinity", '*', '-'};
    static const struct {
        const DecimalFormat* format;
        double v;
        const char* picture;
        const char* want;
    } kCases[] = {
        {&european, 1234.5, "#.##0,00", "1.234,50"},
        {&european, -1234567, "#.##0", "-1.234.567"},
        {&european, 0.25, "0,0#%", "25,0%"},
        {&wide, 1234567.25, "#'##0 dec 00", "1'234'567 dec 25"},
        {&wide, -2, "0", "~2"},
        {&wide, 0.0 / 0.0, "0", "not a number"},
        {&wide, -1.0 / 0.0, "0", "~inf"},
        {&padded, 7, "0000", "***7"},
        {nullptr, 7.6, nullptr, "8"},
    };
    for (const auto& c : kCases) {
        // A null picture is written as "NULL", because building a std::string from a null pointer
        // is undefined.
        SCOPED_TRACE(std::string(c.picture ? c.picture : "NULL") + " " + std::to_string(c.v));
        EXPECT_EQ(formatted(c.v, c.picture, c.format), c.want);
    }
}

// Long outputs are written whole.
TEST(FormatNumber, NoFixedLimits) {
    const std::string picture = "#,##0." + std::string(400, '0');
    const std::string s = formatted(1e300, picture.c_str(), nullptr);
    // 1e300 has 301 integer digits, which take 100 commas in groups of three, then one point and
    // 400 zeros: 802 characters.
    EXPECT_EQ(s.size(), 301 + 100 + 1 + 400); // 301 digits in groups of three
    EXPECT_EQ(s.substr(0, 5), "1,000");
    EXPECT_EQ(s.substr(s.size() - 3), "000");
}

TEST(FormatNumber, OutOfMemoryGivesNull) {
    const int64_t walked = morvane_test::walk_every_allocation([] {
        char* s = format_number(-1234567.891, "#,##0.00;(#,##0.00) 'units'", nullptr);
        // The negative value takes the part after ';', so parentheses stand in for the minus sign,
        // and .891 rounds to .89.
        const bool ok = s && std::string(s) == "(1,234,567.89) 'units'";
        morvane::heap_free(s);
        return ok;
    });
    EXPECT_GE(walked, 3);
}

} // namespace
