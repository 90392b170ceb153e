// Built-in datatypes: lexical checks through the exported call and the internal one, the
// integer rows at and past their bounds, and the shared date and time readers.
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "validate/xsd/builtin.h"
#include "validate_cases.h"

using namespace morvane::validate;
using namespace validate_cases;

namespace {

// The four characters XML counts as white space; any other byte, a form feed included, stays in
// the collapsed text built below.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The strict check takes the text as given; the exported one first collapses white space
// (xs:string and xs:normalizedString excepted), so for any text it gives the strict verdict of
// the collapsed text.
void expect_builtin(const char* type, const char* text, int want) {
    // Every failure inside this call is labelled with the type and the text, so a row of a shared
    // case table can be told apart from its neighbours.
    SCOPED_TRACE(testing::Message() << type << " '" << (text ? text : "(null)") << "'");
    EXPECT_EQ(xsd_check_builtin(type, text), want);
    const bool keeps = type && (std::string(type) == "xs:string" ||
                                std::string(type) == "xs:normalizedString");
    // A null text, a type that keeps its white space, or an unknown type (-1) must give the
    // exported call the very same answer as the strict one; only the other cases need the
    // collapsed comparison below.
    if (!text || keeps || want == -1) {
        EXPECT_EQ(morvane_xsd_builtin_valid(type, text), want);
        return;
    }
    std::string collapsed;
    // Runs of blanks become one space and leading blanks are dropped because nothing has been
    // added yet, e.g. "  1 \t 2 " becomes "1 2 " here and "1 2" after the next line.
    for (const char* p = text; *p; ++p) {
        if (!blank(*p)) {
            collapsed += *p;
        } else if (!collapsed.empty() && collapsed.back() != ' ') {
            collapsed += ' ';
        }
    }
    if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    // The exported verdict is compared with the strict verdict of the collapsed text, not with
    // `want`, because `want` judges the raw text: for xs:int the strict check refuses " 5", while
    // the exported one sees "5".
    EXPECT_EQ(morvane_xsd_builtin_valid(type, text), xsd_check_builtin(type, collapsed.c_str()));
}

TEST(XsdBuiltin, NumbersAndBooleans) {
    const auto& cases = kBuiltinNumberCases;
    // Each row is checked through both calls by expect_builtin.
    for (const auto& c : cases) expect_builtin(c.type, c.text, c.want);
}

// A decimal integer text plus `delta` (+1 or -1), for the bounds of the rows.
std::string step(std::string v, int delta) {
    // The sign is split off so the step works on the magnitude alone and the sign is put back at
    // the end.
    bool negative = !v.empty() && v[0] == '-';
    std::string digits = negative ? v.substr(1) : v;
    // Zero minus one crosses into the negatives, which the digit borrow below cannot produce, so
    // it is answered directly.
    if (digits == "0" && delta < 0) return "-1";
    // Adding to a positive or subtracting from a negative grows the magnitude, e.g. "-128" with
    // -1: negative is true, (false) != true, so the magnitude goes to 129 and the result is
    // "-129".
    const bool up = (delta > 0) != negative; // magnitude grows
    int i = static_cast<int>(digits.size()) - 1;
    if (up) {
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        // Every digit was a 9 and became 0, so the carry leaves the number, e.g. "999" + 1 gives
        // "000" and then "1000".
        if (i < 0) {
            digits.insert(digits.begin(), '1');
        } else {
            ++digits[i];
        }
    } else {
        while (digits[i] == '0') digits[i--] = '9';
        --digits[i];
        // Only a leading "1" can borrow down to "0", so at most one leading zero appears, e.g.
        // "1000" - 1 gives "0999" and then "999".
        if (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    }
    // "-1" + 1 lowers the magnitude to "0"; dropping the sign keeps the result "0" rather than
    // "-0".
    if (digits == "0") negative = false;
    if (negative) digits.insert(digits.begin(), '-');
    return digits;
}

TEST(XsdBuiltin, IntegerRowsAtAndPastTheirBounds) {
    std::size_t count = 0;
    // The internal table lists the integer types with their lowest and highest values as decimal
    // text, a null pointer standing for no bound.
    const XsdIntegerType* rows = xsd_integer_types(&count);
    // The table must hold exactly 13 rows; a row added or lost fails here before any bound is
    // checked.
    ASSERT_EQ(count, 13u);
    // 10^40 lies past any 64-bit integer, so only a side without a bound can accept it.
    const std::string huge = "1" + std::string(40, '0');
    for (std::size_t i = 0; i < count; ++i) {
        const XsdIntegerType& r = rows[i];
        if (r.least) {
            expect_builtin(r.name, r.least, 1);
            // One past the lowest value is refused, e.g. xs:byte accepts "-128" and refuses
            // "-129".
            expect_builtin(r.name, step(r.least, -1).c_str(), 0);
        } else {
            // With no lowest value, minus 10^40 must still be valid.
            expect_builtin(r.name, std::string(huge).insert(0, 1, '-').c_str(), 1);
        }
        if (r.greatest) {
            expect_builtin(r.name, r.greatest, 1);
            expect_builtin(r.name, step(r.greatest, +1).c_str(), 0);
            // An explicit plus sign on the highest value is valid for a non-negative bound, while
            // a negative bound such as "-1" turns into "+-1", which carries two signs and is
            // refused.
            expect_builtin(r.name, std::string(r.greatest).insert(0, 1, '+').c_str(),
                           r.greatest[0] == '-' ? 0 : 1);
        } else {
            expect_builtin(r.name, huge.c_str(), 1);
        }
        // A trailing letter and a doubled sign are refused by every row, bounded or not.
        expect_builtin(r.name, "1x", 0);
        expect_builtin(r.name, "--1", 0);
    }
    // zero has no sign of its own, however it is written; leading zeros do not count
    for (const char* zero : {"0", "-0", "+000", "-000"}) {
        expect_builtin("xs:positiveInteger", zero, 0);
        expect_builtin("xs:negativeInteger", zero, 0);
        expect_builtin("xs:nonNegativeInteger", zero, 1);
        expect_builtin("xs:nonPositiveInteger", zero, 1);
    }
    // Leading zeros do not count against the range: "-000128" is -128 and still a byte, "-000129"
    // is not.
    expect_builtin("xs:byte", "-000128", 1);
    expect_builtin("xs:byte", "-000129", 0);
    expect_builtin("xs:unsignedByte", "+0000255", 1);
    expect_builtin("xs:unsignedByte", "0000256", 0);
}

TEST(XsdBuiltin, DatesTimesAndDurations) {
    const auto& cases = kBuiltinDateCases;
    for (const auto& c : cases) expect_builtin(c.type, c.text, c.want);
}

TEST(XsdBuiltin, NamesStringsAndBinary) {
    const auto& cases = kBuiltinNameCases;
    for (const auto& c : cases) expect_builtin(c.type, c.text, c.want);
    const std::string long_prefix = std::string(256, 'p') + ":a";
    // A QName whose prefix is 256 characters long is refused, while the same name with one 'p'
    // fewer, a 255-character prefix, is accepted.
    expect_builtin("xs:QName", long_prefix.c_str(), 0);
    expect_builtin("xs:QName", long_prefix.substr(1).c_str(), 1);
}

TEST(XsdBuiltin, UnknownNamesAndNullArguments) {
    // Type names match exactly: another prefix, other case, a trailing space, or xs:anySimpleType
    // and xs:anyType all count as unknown and give -1 through both calls.
    for (const char* name : {"xs:anySimpleType", "xsd:int", "int", "", "xs:Int", "xs:int ",
                             "xs:anyType"})
        expect_builtin(name, "1", -1);
    // the built-in lists are checked item by item by the exported check only
    EXPECT_EQ(xsd_check_builtin("xs:NMTOKENS", "1"), -1);
    EXPECT_EQ(morvane_xsd_builtin_valid("xs:NMTOKENS", "1 2"), 1);
    // A null text gives 0, not -1, for a type that collapses and for one that keeps white space
    // alike; a null type also gives 0 from the exported call.
    expect_builtin("xs:int", nullptr, 0);
    expect_builtin("xs:string", nullptr, 0);
    EXPECT_EQ(morvane_xsd_builtin_valid(nullptr, "1"), 0);
}

TEST(XsdBuiltin, DateAndTimeReaders) {
    // Each row gives the text, whether a day is read after the month, the expected result, and
    // what must remain in the view afterwards.
    const struct {
        const char* text;
        bool with_day;
        bool ok;
        const char* rest;
    } dates[] = {
        {"2024-02-29T", true, true, "T"},          {"2024-02Z", false, true, "Z"},
        {"2024-02-29", false, true, "-29"},        {"2024-2-29", true, false, "2024-2-29"},
        {"2024-02-00", true, false, "2024-02-00"}, {"2024", false, false, "2024"},
    };
    // Without a day the reader stops after the month, so "2024-02-29" leaves "-29"; a one-digit
    // month, a day of 00 or a bare year fails.
    for (const auto& d : dates) {
        SCOPED_TRACE(d.text);
        std::string_view s = d.text;
        // The reader takes the view by reference and moves its start past what it read.
        EXPECT_EQ(xsd_parse_date_part(s, d.with_day), d.ok);
        EXPECT_EQ(s, d.rest); // a failed read consumes nothing
    }
    // Fractions of a second and a time zone up to +14:00 are accepted, as is 24:00:00 for the end
    // of the day.
    EXPECT_TRUE(xsd_check_time("23:59:59.999+14:00"));
    EXPECT_TRUE(xsd_check_time("24:00:00"));
    // Each of these lies outside an allowed range: hour, minute, second past 24:00:00, or a zone
    // past +14:00.
    for (const char* out_of_range : {"99:99", "24:00:01", "23:60", "23:59:60", "12:00+14:01"})
        EXPECT_FALSE(xsd_check_time(out_of_range)) << out_of_range;
    // The time reader does no white space collapsing, so one trailing space makes the text
    // invalid; the empty text is invalid as well.
    EXPECT_FALSE(xsd_check_time("12:00:00.5Z "));
    EXPECT_FALSE(xsd_check_time(""));
}

} // namespace
