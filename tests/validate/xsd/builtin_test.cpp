// Built-in datatypes: lexical checks through the exported call and the internal one, the
// integer rows at and past their bounds, and the shared date and time readers.
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "validate/xsd/builtin.h"

using namespace morvane::validate;

namespace {

struct Case {
    const char* type;
    const char* text;
    int want;
};

void expect_builtin(const char* type, const char* text, int want) {
    SCOPED_TRACE(testing::Message() << type << " '" << (text ? text : "(null)") << "'");
    EXPECT_EQ(morvane_xsd_builtin_valid(type, text), want);
    EXPECT_EQ(xsd_check_builtin(type, text), want);
}

TEST(XsdBuiltin, NumbersAndBooleans) {
    const Case cases[] = {
        {"xs:int", "+007", 1},
        {"xs:int", "-2147483648", 1},
        {"xs:int", "2147483647", 1},
        {"xs:int", "2147483648", 0},
        {"xs:int", " 5", 0}, // the text as given: no white space is stripped
        {"xs:int", "5 ", 0},
        {"xs:int", "", 0},
        {"xs:int", "+", 0},
        {"xs:int", "1.0", 0},
        {"xs:int", "1e3", 0},
        {"xs:long", "9223372036854775807", 1},
        {"xs:long", "9223372036854775808", 0},
        {"xs:long", "-0009223372036854775808", 1},
        {"xs:unsignedLong", "18446744073709551615", 1},
        {"xs:unsignedLong", "18446744073709551616", 0},
        {"xs:unsignedLong", "-0", 1},
        {"xs:unsignedLong", "-1", 0},
        {"xs:integer", "123456789012345678901234567890", 1},
        {"xs:integer", "-123456789012345678901234567890", 1},
        {"xs:negativeInteger", "-123456789012345678901234567890", 1},
        {"xs:positiveInteger", "0", 0},
        {"xs:positiveInteger", "000000000000000000000000000001", 1},
        {"xs:nonPositiveInteger", "-0", 1},
        {"xs:decimal", "-1.5", 1},
        {"xs:decimal", "1.", 1},
        {"xs:decimal", ".5", 1},
        {"xs:decimal", ".", 0},
        {"xs:decimal", "1e5", 0},
        {"xs:decimal", "+-1", 0},
        {"xs:double", "1e1", 1},
        {"xs:double", "-1.5E-3", 1},
        {"xs:double", ".5e+2", 1},
        {"xs:double", "INF", 1},
        {"xs:double", "-INF", 1},
        {"xs:double", "NaN", 1},
        {"xs:float", "+INF", 0},
        {"xs:float", "inf", 0},
        {"xs:float", "nan", 0},
        {"xs:float", "1e", 0},
        {"xs:float", "0x1p3", 0},
        {"xs:float", " 1", 0},
        {"xs:boolean", "true", 1},
        {"xs:boolean", "0", 1},
        {"xs:boolean", "TRUE", 0},
        {"xs:boolean", "yes", 0},
    };
    for (const auto& c : cases) expect_builtin(c.type, c.text, c.want);
}

// A decimal integer text plus `delta` (+1 or -1), for the bounds of the rows.
std::string step(std::string v, int delta) {
    bool negative = !v.empty() && v[0] == '-';
    std::string digits = negative ? v.substr(1) : v;
    if (digits == "0" && delta < 0) return "-1";
    const bool up = (delta > 0) != negative; // magnitude grows
    int i = static_cast<int>(digits.size()) - 1;
    if (up) {
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        if (i < 0) {
            digits.insert(digits.begin(), '1');
        } else {
            ++digits[i];
        }
    } else {
        while (digits[i] == '0') digits[i--] = '9';
        --digits[i];
        if (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    }
    if (digits == "0") negative = false;
    if (negative) digits.insert(digits.begin(), '-');
    return digits;
}

TEST(XsdBuiltin, IntegerRowsAtAndPastTheirBounds) {
    std::size_t count = 0;
    const XsdIntegerType* rows = xsd_integer_types(&count);
    ASSERT_EQ(count, 13u);
    const std::string huge = "1" + std::string(40, '0');
    for (std::size_t i = 0; i < count; ++i) {
        const XsdIntegerType& r = rows[i];
        if (r.least) {
            expect_builtin(r.name, r.least, 1);
            expect_builtin(r.name, step(r.least, -1).c_str(), 0);
        } else {
            expect_builtin(r.name, std::string(huge).insert(0, 1, '-').c_str(), 1);
        }
        if (r.greatest) {
            expect_builtin(r.name, r.greatest, 1);
            expect_builtin(r.name, step(r.greatest, +1).c_str(), 0);
            expect_builtin(r.name, std::string(r.greatest).insert(0, 1, '+').c_str(),
                           r.greatest[0] == '-' ? 0 : 1);
        } else {
            expect_builtin(r.name, huge.c_str(), 1);
        }
        expect_builtin(r.name, "1x", 0);
        expect_builtin(r.name, "--1", 0);
    }
}

TEST(XsdBuiltin, DatesTimesAndDurations) {
    const Case cases[] = {
        {"xs:date", "2024-02-31", 1}, // the day is not checked against the month
        {"xs:date", "-0001-01-01", 1},
        {"xs:date", "2024-01-01Z", 1},
        {"xs:date", "2024-01-01+05:30", 1},
        {"xs:date", "2024-13-01", 0},
        {"xs:date", "2024-00-01", 0},
        {"xs:date", "2024-01-32", 0},
        {"xs:date", "24-01-01", 0},
        {"xs:date", "2024-01-01Zx", 0},
        {"xs:date", "2024-01-01junk", 0}, // whatever follows must be a time zone
        {"xs:date", "2024-01-01+05:30x", 0},
        {"xs:date", "2024-01-01+0530", 0},
        {"xs:gYear", "2024", 1},
        {"xs:gYear", "-2024Z", 1},
        {"xs:gYear", "2024x", 0},
        {"xs:gYear", "202", 0},
        {"xs:gYearMonth", "2024-12", 1},
        {"xs:gYearMonth", "2024-13", 0},
        {"xs:gMonthDay", "--12-25", 1},
        {"xs:gMonthDay", "--12-25Z", 1},
        {"xs:gMonthDay", "--12", 0},
        {"xs:gMonthDay", "--12-2", 0},
        {"xs:gDay", "---31", 1},
        {"xs:gDay", "---31+01:00", 1},
        {"xs:gDay", "--31", 0},
        {"xs:gMonth", "--12", 1},
        {"xs:gMonth", "--12Z", 1},
        {"xs:gMonth", "--12-", 0},
        {"xs:gMonth", "--12Zx", 0},
        {"xs:time", "12:30", 1},
        {"xs:time", "12:00:00.5", 1},
        {"xs:time", "12:00:00.5Z", 1},
        {"xs:time", "12:00:00-01:00", 1},
        {"xs:time", "12:00:00.", 0},
        {"xs:time", "1:00", 0},
        {"xs:time", "12:00:0", 0},
        {"xs:time", "12:00junk", 0},
        {"xs:dateTime", "2024-01-01T12:00:00", 1},
        {"xs:dateTime", "2024-01-01 12:00:00", 1},
        {"xs:dateTime", "-2024-01-01T12:00Z", 1},
        {"xs:dateTime", "2024-01-01", 0},
        {"xs:dateTime", "2024-01-01X12:00:00", 0},
        {"xs:duration", "P1Y2M3DT4H5M6.5S", 1},
        {"xs:duration", "-P3D", 1},
        {"xs:duration", "PT0.5S", 1},
        {"xs:duration", "P", 0},
        {"xs:duration", "PT", 0},
        {"xs:duration", "P1H", 0},
        {"xs:duration", "PT1Y", 0},
        {"xs:duration", "P1DT2HT3M", 0},
        {"xs:duration", "P1.D", 0},
        {"xs:duration", "P1", 0},
        {"xs:duration", "P24h", 0}, // units are the six capitals, in order
        {"xs:duration", "P1D1Y", 0},
        {"xs:duration", "P1Q", 0},
        {"xs:duration", "P1YT", 0},  // a T needs a time component after it
        {"xs:duration", "P1.5Y", 0}, // a fraction only on seconds
        {"xs:duration", "PT1M", 1},
        {"xs:duration", "P1M", 1},
        {"xs:duration", "+P1D", 1},
        {"xs:dayTimeDuration", "P1DT1H", 1},
        {"xs:yearMonthDuration", "P1Y1M", 1},
    };
    for (const auto& c : cases) expect_builtin(c.type, c.text, c.want);
}

TEST(XsdBuiltin, NamesStringsAndBinary) {
    const Case cases[] = {
        {"xs:string", "", 1},
        {"xs:normalizedString", " a\tb ", 1},
        {"xs:token", "a b", 1},
        {"xs:token", "", 1},
        {"xs:token", "a  b", 0},
        {"xs:token", "a\tb", 0},
        {"xs:token", " a", 0},
        {"xs:token", "a ", 0},
        {"xs:Name", ":a-1.b", 1},
        {"xs:Name", "1a", 0},
        {"xs:Name", "", 0},
        {"xs:NCName", "\xC3\xA9t\xC3\xA9", 1}, // bytes from 128 up are name bytes
        {"xs:NCName", "a:b", 0},
        {"xs:ID", "_x", 1},
        {"xs:IDREF", "-x", 0},
        {"xs:ENTITY", "x y", 0},
        {"xs:NMTOKEN", "-1:a", 1},
        {"xs:NMTOKEN", "a b", 0},
        {"xs:QName", "p:local", 1},
        {"xs:QName", "local", 1},
        {"xs:QName", "p:", 0},
        {"xs:QName", ":a", 0},
        {"xs:QName", "a:b:c", 0},
        {"xs:language", "en-US", 1},
        {"xs:language", "en", 1},
        {"xs:language", "x-123456789", 0},
        {"xs:language", "abcdefghi", 0},
        {"xs:language", "en-", 0},
        {"xs:language", "1en", 0},
        {"xs:anyURI", "http://example.org/a b", 1},
        {"xs:anyURI", "", 1},
        {"xs:anyURI", " http://a", 0},
        {"xs:anyURI",
         "a\x01"
         "b",
         0},
        {"xs:hexBinary", "0A1f", 1},
        {"xs:hexBinary", "", 1},
        {"xs:hexBinary", "0A1", 0},
        {"xs:hexBinary", "0G", 0},
        {"xs:base64Binary", "QQ==", 1},
        {"xs:base64Binary", "QUI=", 1},
        {"xs:base64Binary", "", 1},
        {"xs:base64Binary", "QUJD", 1},
        {"xs:base64Binary", "Q===", 0},
        {"xs:base64Binary", "=QQQ", 0},
        {"xs:base64Binary", "QQ=Q", 0},
        {"xs:base64Binary", "QUJDRA==", 1},
        {"xs:base64Binary", "QQ==QQ==", 0}, // padding only at the end
        {"xs:base64Binary", "B", 0},        // whole groups only
        {"xs:base64Binary", "QUJ", 0},
        {"xs:base64Binary", "BB==", 0}, // bits the padding would drop
        {"xs:base64Binary", "BBB=", 0},
        {"xs:base64Binary", "QUJD!", 0},
    };
    for (const auto& c : cases) expect_builtin(c.type, c.text, c.want);
    const std::string long_prefix = std::string(256, 'p') + ":a";
    expect_builtin("xs:QName", long_prefix.c_str(), 0);
    expect_builtin("xs:QName", long_prefix.substr(1).c_str(), 1);
}

TEST(XsdBuiltin, UnknownNamesAndNullArguments) {
    for (const char* name : {"xs:anySimpleType", "xsd:int", "int", "", "xs:Int", "xs:int ",
                             "xs:anyType", "xs:NMTOKENS"})
        expect_builtin(name, "1", -1);
    expect_builtin("xs:int", nullptr, 0);
    expect_builtin("xs:string", nullptr, 0);
    EXPECT_EQ(morvane_xsd_builtin_valid(nullptr, "1"), 0);
}

TEST(XsdBuiltin, DateAndTimeReaders) {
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
    for (const auto& d : dates) {
        SCOPED_TRACE(d.text);
        std::string_view s = d.text;
        EXPECT_EQ(xsd_parse_date_part(s, d.with_day), d.ok);
        EXPECT_EQ(s, d.rest); // a failed read consumes nothing
    }
    EXPECT_TRUE(xsd_check_time("23:59:59.999+14:00"));
    EXPECT_TRUE(xsd_check_time("99:99")); // fields are not range-checked
    EXPECT_FALSE(xsd_check_time("12:00:00.5Z "));
    EXPECT_FALSE(xsd_check_time(""));
}

} // namespace
