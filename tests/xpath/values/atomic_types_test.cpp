// Type letters, lexical checks, decimal order, item equality and sequence-type matching.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/heap.h"
#include "morvane.h"
#include "xpath/eval/context.h"
#include "xpath/eval/sequences.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/result.h"
#include "xpath/values/typed_item.h"
#include "xpath/xpath_test_support.h"

using namespace morvane;
using namespace morvane::xpath;

namespace {

// Releases the thread's runtime state after each test through morvane_thread_cleanup, since this
// fixture derives from testing::Test and not from the XPath fixture.
class AtomicTypesTest : public testing::Test {
protected:
    void TearDown() override { morvane_thread_cleanup(); }
};

// xs_type_letter gives the one-byte letter a typed item carries for a type name, or 0; xs:duration
// and xs:dayTimeDuration share 'd', while xs:string, xs:integer, the truncated xs:dat and the
// empty name have none. Interning a name from a separate buffer must return a static copy at
// another address with the same text.
TEST_F(AtomicTypesTest, TypeLettersAndStaticNames) {
    const struct {
        const char* name;
        char letter;
    } cases[] = {
        {"xs:dateTime", 'T'}, {"xs:date", 'E'},          {"xs:time", 't'},
        {"xs:gMonth", 'H'},   {"xs:base64Binary", 'W'},  {"xs:QName", 'Z'},
        {"xs:duration", 'd'}, {"xs:dayTimeDuration", 'd'}, {"xs:untypedAtomic", 'U'},
        {"xs:string", 0},     {"xs:integer", 0},         {"xs:dat", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xs_type_letter(c.name), c.letter);
        const std::string copy = c.name; // a name that is not the static text itself
        const char* interned = xs_type_name_intern(copy.c_str());
        if (c.letter) {
            ASSERT_NE(interned, nullptr);
            EXPECT_STREQ(interned, c.name);
            EXPECT_NE(interned, copy.c_str());
        }
    }
    // every table row maps to itself, and number names have static copies without a letter
    for (const TypeLetter& t : kTypeLetters) EXPECT_EQ(xs_type_name_intern(t.name), t.name);
    for (const char* n : {"xs:float", "xs:decimal", "xs:double", "xs:integer"}) {
        EXPECT_STREQ(xs_type_name_intern(std::string(n).c_str()), n);
        EXPECT_EQ(xs_type_letter(n), 0);
    }
    EXPECT_EQ(xs_type_name_intern("xs:string"), nullptr);
    EXPECT_EQ(xs_type_name_intern(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(xs_type_letter(static_cast<const char*>(nullptr)), 0);
}

// utc is the local second minus the offset, not wrapped, and of_day wraps it into [0, 86400):
// "23:30:00-01:00" is 84600 + 3600 = 88200 UTC, wrapping to 1800, and "10:00:00.5+14:00" is
// 36000.5 - 50400 = -14399.5, wrapping to 72000.5. "24:00:00" reads as 0 in both, and the leap
// second 23:59:60 gives 86400 UTC, wrapping to 0.
TEST_F(AtomicTypesTest, TimeParseReadsUtcSeconds) {
    const struct {
        const char* text;
        bool ok;
        double of_day;
        double utc;
    } cases[] = {
        {"10:00:00", true, 36000, 36000},
        {"24:00:00", true, 0, 0},
        {"23:59:60", true, 0, 86400},
        {"007:00:00", true, 25200, 25200},
        {"10:00:00.5+14:00", true, 36000.5 - 50400 + 86400, 36000.5 - 50400},
        {"13:00:00+01:00", true, 43200, 43200},
        {"23:30:00-01:00", true, 1800, 88200},
        {"00:00:00.125Z", true, 0.125, 0.125},
        {"25:00:00", false, 0, 0},
        {"10:60:00", false, 0, 0},
        {"10:00:61", false, 0, 0},
        {"10:00:00+15:00", false, 0, 0},
        {"10:00:00+14:60", false, 0, 0},
        {"10:00", false, 0, 0},
        {"10:00:00.", false, 0, 0},
        {"10:00:00.5e3", false, 0, 0},
        {"10:00:00Z ", false, 0, 0},
        {"10:00:00+1:00", false, 0, 0},
        {"1:0:00", false, 0, 0},
        {" 10:00:00", false, 0, 0},
        {"", false, 0, 0},
        {"99999999999999999999:00:00", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double of_day = -1, utc = -1;
        // Hours may have more than two digits ("007") but above 24 are refused however long;
        // seconds go up to 60, offset hours need two digits and stop at 14:00, a fraction needs
        // digits, and no whitespace is allowed on either side.
        ASSERT_EQ(xsd_time_parse(c.text, &of_day, &utc), c.ok);
        if (!c.ok) continue;
        EXPECT_DOUBLE_EQ(of_day, c.of_day);
        EXPECT_DOUBLE_EQ(utc, c.utc);
    }
    EXPECT_FALSE(xsd_time_parse(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(xsd_time_parse("12:00:00")); // both outputs optional
}

// Each check reports whether the whole text has that type's lexical form. Years are four digits
// with an optional minus, months and days two digits in range, offsets stop at 14:00, and dateTime
// needs the 'T' and seconds. hexBinary needs a non-empty even count of hex digits in either case;
// base64Binary needs groups of four with '=' padding only at the end and no spaces.
TEST_F(AtomicTypesTest, LexicalChecks) {
    using Check = bool (*)(std::string_view) noexcept;
    const struct {
        Check check;
        const char* name;
        const char* text;
        bool want;
    } cases[] = {
        {date_lexical_check, "date", "2024-02-29", true},
        {date_lexical_check, "date", "-0044-03-15Z", true},
        {date_lexical_check, "date", "2024-02-31+05:30", true}, // the day is not checked against the month
        {date_lexical_check, "date", "2024-13-01", false},
        {date_lexical_check, "date", "2024-00-10", false},
        {date_lexical_check, "date", "2024-01-00", false},
        {date_lexical_check, "date", "2024-01-32", false},
        {date_lexical_check, "date", "12024-01-01", false},
        {date_lexical_check, "date", "2024-1-01", false},
        {date_lexical_check, "date", "2024-01-01T", false},
        {date_lexical_check, "date", "2024-01-01+15:00", false},
        {datetime_lexical_check, "dateTime", "2024-01-01T10:00:00", true},
        {datetime_lexical_check, "dateTime", "2024-01-01T24:00:00Z", true},
        {datetime_lexical_check, "dateTime", "2024-01-01T10:00:00.25-05:00", true},
        {datetime_lexical_check, "dateTime", "2024-01-01", false},
        {datetime_lexical_check, "dateTime", "2024-01-01 10:00:00", false},
        {datetime_lexical_check, "dateTime", "2024-01-01T10:00", false},
        {gyear_lexical_check, "gYear", "2024", true},
        {gyear_lexical_check, "gYear", "-0044", true},
        {gyear_lexical_check, "gYear", "2024+05:30", true},
        {gyear_lexical_check, "gYear", "12345", false},
        {gyear_lexical_check, "gYear", "24", false},
        {gyear_lexical_check, "gYear", "20a4", false},
        {gyearmonth_lexical_check, "gYearMonth", "2024-12Z", true},
        {gyearmonth_lexical_check, "gYearMonth", "2024-13", false},
        {gyearmonth_lexical_check, "gYearMonth", "2024-1", false},
        {gmonthday_lexical_check, "gMonthDay", "--12-31", true},
        {gmonthday_lexical_check, "gMonthDay", "--02-30-01:00", true},
        {gmonthday_lexical_check, "gMonthDay", "-12-31", false},
        {gmonthday_lexical_check, "gMonthDay", "--12-40", false},
        {gday_lexical_check, "gDay", "---01", true},
        {gday_lexical_check, "gDay", "---31Z", true},
        {gday_lexical_check, "gDay", "---32", false},
        {gday_lexical_check, "gDay", "--01", false},
        {gmonth_lexical_check, "gMonth", "--01", true},
        {gmonth_lexical_check, "gMonth", "--12+14:00", true},
        {gmonth_lexical_check, "gMonth", "--13", false},
        {gmonth_lexical_check, "gMonth", "--1", false},
        {hexbinary_lexical_check, "hexBinary", "0aFf", true},
        {hexbinary_lexical_check, "hexBinary", "", false},
        {hexbinary_lexical_check, "hexBinary", "abc", false},
        {hexbinary_lexical_check, "hexBinary", "0g", false},
        {base64_lexical_check, "base64Binary", "QUJD", true},
        {base64_lexical_check, "base64Binary", "QQ==", true},
        {base64_lexical_check, "base64Binary", "QUI=", true},
        {base64_lexical_check, "base64Binary", "a+/9", true},
        {base64_lexical_check, "base64Binary", "QQ=", false},
        {base64_lexical_check, "base64Binary", "Q=QQ", false},
        {base64_lexical_check, "base64Binary", "", false},
        {base64_lexical_check, "base64Binary", "QU D", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " '" + c.text + "'");
        EXPECT_EQ(c.check(c.text), c.want);
    }
}

// date_part_scan reads only the leading date, so "2024-02-30T10:00:00" moves the cursor 10 bytes
// to the 'T' and "-0044-01-01" moves 11, the sign included. A refused text leaves the cursor where
// it was, which the distance check sees as 0; a null cursor pointer is refused.
TEST_F(AtomicTypesTest, DatePartScanMovesOnlyOnSuccess) {
    const struct {
        const char* text;
        std::size_t moved; // 0: refused
    } cases[] = {
        {"2024-02-30T10:00:00", 10}, {"-0044-01-01", 11}, {"2024-13-01", 0},
        {"2024-01", 0},              {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const char* cursor = c.text;
        EXPECT_EQ(date_part_scan(&cursor), c.moved != 0);
        EXPECT_EQ(static_cast<std::size_t>(cursor - c.text), c.moved);
    }
    EXPECT_FALSE(date_part_scan(nullptr));
}

// numeric_lexical_check accepts a sign, digits with an optional point and exponent, and INF, -INF
// and NaN in exactly that case, with surrounding whitespace including \v and \f. Overflow and
// underflow still pass: 1e999 reads as infinity and 1e-999 as 0. atomic_number_read gives NaN for
// every refused text here except Infinity, which the check refuses but the reader turns into
// infinity.
TEST_F(AtomicTypesTest, NumericLexicalCheck) {
    const struct {
        const char* text;
        bool want;
        double value; // when want
    } cases[] = {
        {"12", true, 12},           {" 12\t\n", true, 12},   {"+1.5", true, 1.5},
        {"-.5", true, -0.5},        {"1e5", true, 1e5},      {"1E-2", true, 0.01},
        {"INF", true, INFINITY},    {"-INF", true, -INFINITY}, {"inf", false, 0},
        {"Infinity", false, 0},     {"nan", false, 0},       {"\v1\f", true, 1},
        {"NaN", true, NAN},         {"1e999", true, INFINITY}, {"1e-999", true, 0},
        {"", false, 0},             {"   ", false, 0},       {"1e", false, 0},
        {"12abc", false, 0},        {"0x10", false, 0},      {"--1", false, 0},
        {"+-1", false, 0},          {"-", false, 0},         {".", false, 0},
        {"1 2", false, 0},          {"1,5", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numeric_lexical_check(c.text), c.want);
        const double v = atomic_number_read(c.text);
        // EXPECT_EQ cannot compare NaN, so refused texts and the NaN row check isnan instead, with
        // Infinity as the one refused text allowed a non-NaN value.
        if (!c.want || std::isnan(c.value))
            EXPECT_TRUE(std::isnan(v) || std::string(c.text) == "Infinity") << v;
        else
            EXPECT_EQ(v, c.value);
    }
    // number items written in the XPath 1.0 form read back
    EXPECT_EQ(atomic_number_read("Infinity"), INFINITY);
    EXPECT_EQ(atomic_number_read("-Infinity"), -INFINITY);
}

// decimal_text_compare gives -1, 0 or 1 from the digits themselves, not through doubles: "0.1"
// sorts below "0.1000000000000000055" though both round to one double, and two 21-digit integers
// differ in their last digit. Signs, leading and trailing zeros and exponents are handled, so -0
// equals 0.000, 007.50 equals 7.5 and 1e2 beats 99.5; each pair is also checked reversed for the
// opposite sign.
TEST_F(AtomicTypesTest, DecimalTextCompareIsExact) {
    const struct {
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        {"-0", "0.000", 0},
        {"10.5", "9.75", 1},
        {"-10.5", "-9.75", -1},
        {"0.1", "0.1000000000000000055", -1}, // equal as doubles
        {"123456789012345678901", "123456789012345678900", 1},
        {"007.50", "7.5", 0},
        {"1.0", "1", 0},
        {"-1", "1", -1},
        {"-0.001", "-0", -1},
        {"0", "-0.5", 1},
        {"-2.5", "-2.50001", 1},
        {"1e2", "99.5", 1},
        {"1E-1", "0.1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(decimal_text_compare(c.a, c.b), c.want);
        EXPECT_EQ(decimal_text_compare(c.b, c.a), -c.want);
    }
    EXPECT_EQ(decimal_text_compare(nullptr, "1"), 0);
    // A null on either side gives 0 rather than an order.
    EXPECT_EQ(decimal_text_compare("1", nullptr), 0);
}

// Any NaN operand makes every code false, even <= with NaN on both sides.
TEST_F(AtomicTypesTest, NumericCompareByCode) {
    // codes 4 to 7 are <, <=, >, >=; anything else (equality included) is false
    const struct {
        uint32_t code;
        double a, b;
        bool want;
    } cases[] = {
        {4, 1, 2, true},  {4, 2, 2, false}, {5, 2, 2, true},  {6, 3, 2, true},
        {6, 2, 2, false}, {7, 2, 2, true},  {7, 1, 2, false}, {4, NAN, 1, false},
        {5, NAN, NAN, false}, {7, 1, NAN, false}, {2, 1, 1, false}, {3, 1, 2, false},
        {8, 1, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " " << c.a << " " << c.b);
        EXPECT_EQ(numeric_compare_by_code(c.code, c.a, c.b), c.want);
    }
}

// duration_pair_parse folds a duration into months and seconds: "P1Y2M3DT4H" gives 12 + 2 = 14
// months and 3 x 86400 + 4 x 3600 = 273600 seconds. A leading minus negates both parts, as -P1YT1S
// gives -12 and -1. A bare P, a missing P and an unknown designator are refused; outputs start at
// -7 and are read only when the parse succeeds.
TEST_F(AtomicTypesTest, DurationPairs) {
    const struct {
        const char* text;
        bool ok;
        double months, seconds;
    } cases[] = {
        {"P1M", true, 1, 0},          {"PT1S", true, 0, 1},      {"P1Y", true, 12, 0},
        {"-P2Y1M", true, -25, 0},     {"P1DT1H", true, 0, 90000}, {"P1Y2M3DT4H", true, 14, 273600},
        {"-P1YT1S", true, -12, -1},   {"P", false, 0, 0},        {"1Y", false, 0, 0},
        {"P1X", false, 0, 0},         {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double m = -7, s = -7;
        ASSERT_EQ(duration_pair_parse(c.text, &m, &s), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(m, c.months);
        EXPECT_EQ(s, c.seconds);
    }
}

// Typed items are a \x03 marker and a type letter before the lexical text; a text without the
// marker is a plain string, and marked items here never equal plain texts, N1 and "1" included.
// Each pair is checked both ways, so the result must not depend on argument order. Durations
// compare as pairs, P1Y1D and P12MT24H both being 12 months and 86400 seconds; times by UTC
// second, 13:00+01:00 and 12:00Z both being 43200.
TEST_F(AtomicTypesTest, TypedItemEquality) {
    const std::string M = "\x03";
    const struct {
        std::string a, b;
        bool want;
    } cases[] = {
        // numbers across letters: the float side meets the other at single precision
        {M + "F0.1", M + "O0.1", false},
        {M + "F0.5", M + "D0.5", true},
        {M + "F0.1", M + "D0.1", true},
        {M + "N1", M + "O1.0", true},
        {M + "N1", M + "D1", true},
        {M + "NInfinity", M + "OINF", true},
        {M + "N1", "1", false},
        {M + "NNaN", M + "ONaN", false},
        // decimals keep their lexical form
        {M + "D1.0", M + "D1.0", true},
        {M + "D1.0", M + "D1", true}, // decimals by value
        // booleans by truth value, in either form
        {M + "Bt", M + "Btrue", true},
        {M + "Bf", M + "Bx", true},
        {M + "Bt", M + "Bf", false},
        {M + "Bt", "true", false},
        // durations as (months, seconds)
        {M + "dP1M", M + "dPT1S", false},
        {M + "dP1Y", M + "dP12M", true},
        {M + "dPT1H", M + "dPT60M", true},
        {M + "dPT0S", M + "dP0M", true},
        {M + "dP1Y1D", M + "dP12MT24H", true},
        {M + "dP1Y1D", M + "dP12M", false},
        // times by UTC second of the day, other typed values by lexical form
        {M + "t13:00:00+01:00", M + "t12:00:00Z", true},
        {M + "t24:00:00", M + "t00:00:00", true},
        {M + "E2020-01-01Z", M + "E2020-01-01+00:00", false},
        {M + "E2020-01-01", M + "T2020-01-01", false},
        {M + "Xab", M + "Xab", true},
        {M + "Uab", "ab", false},
        // plain texts: times by second of the day, the rest bytewise
        {"13:00:00+01:00", "12:00:00Z", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"1", "01", false},
        {M + "Aid\x01" "7", "7", false}, // an attribute item is compared by its whole text
        {M + "FRconcat#2", M + "FRconcat#2", true},
        {M + "FRconcat#2", M + "F1", false},
    };
    for (const auto& c : cases) {
        // The trace drops the marker byte so the letter and text print readably.
        SCOPED_TRACE(c.a.substr(1) + " vs " + c.b.substr(c.b[0] == '\x03' ? 1 : 0));
        EXPECT_EQ(typed_item_equal(c.a, c.b, false), c.want);
        EXPECT_EQ(typed_item_equal(c.b, c.a, false), c.want);
    }
    // NaN meets NaN only under the flag, never another number
    EXPECT_TRUE(typed_item_equal(M + "ONaN", M + "FNaN", true));
    EXPECT_FALSE(typed_item_equal(M + "ONaN", M + "FNaN", false));
    EXPECT_FALSE(typed_item_equal(M + "ONaN", M + "O1", true));
    EXPECT_FALSE(typed_item_equal(M + "O1", M + "ONaN", true));
}

// Keeps every result it creates and frees them in TearDown before the document they were evaluated
// on, then runs the base tear-down and the thread cleanup. The document is parsed on first use, so
// cases built only from numbers or items have none until matches needs it.
class SequenceTypeTest : public xpath_test::XpathTest {
protected:
    void TearDown() override {
        for (MorvaneXpathResult* r : results) morvane_xpath_result_free(r);
        morvane_document_free(doc);
        XpathTest::TearDown();
        morvane_thread_cleanup();
    }
    Result* eval(const char* expr) {
        if (!doc) {
            // A root r binding prefix p, one p:e element with attribute a, text t and a CDATA
            // section c, an empty e, a comment and a processing instruction pi: three elements in
            // all, which the sequence cases count on.
            const char xml[] = "<r xmlns:p='u'><p:e a='1'>t<![CDATA[c]]></p:e><e/><!--k--><?pi x?></r>";
            // sizeof xml - 1 passes the length without the terminating zero byte.
            doc = morvane_parse_string(xml, sizeof xml - 1, nullptr);
        }
        Result* r = morvane_xpath_eval(doc, nullptr, expr);
        EXPECT_NE(r, nullptr) << expr;
        results.push_back(r);
        return r;
    }
    Result* keep(Result* r) {
        results.push_back(r);
        return r;
    }
    // The value against a sequence type, in a context on the document (whose prefixes name
    // test names read).
    bool matches(const Result* r, const char* type) {
        // A value built by number() or items() has no document yet, so eval("/") parses it; the
        // match context sits on the document node, where the test names' prefixes are resolved,
        // and is released before returning.
        if (!doc) eval("/");
        XpathContext ctx;
        xpath_context_init(&ctx, doc, xpath_document_node(doc));
        const bool m = xpath_value_matches_type(&ctx, r, type);
        xpath_context_release(&ctx);
        return m;
    }
    // Tags a number result with an interned type name; a null type leaves type_name null, so the
    // result is an untyped bare number, and a name without a static copy, such as xs:string, would
    // also leave it null.
    Result* number(double v, const char* type) {
        Result* r = keep(xpath_result_number(v));
        r->type_name = xs_type_name_intern(type);
        return r;
    }
    // Builds a sequence node set that owns its items, one per text through xpath_item_from_text;
    // texts starting with \x03 carry a type letter as in TypedItemEquality, the others are plain
    // strings.
    Result* items(std::initializer_list<std::string> texts) {
        NodeSet* set = nodeset_new();
        set->owns_items = 1;
        set->sequence = 1;
        for (const std::string& t : texts)
            EXPECT_TRUE(nodeset_append_owned(set, xpath_item_from_text(t)));
        return keep(xpath_result_nodeset(set));
    }
    MorvaneDocument* doc = nullptr;
    std::vector<MorvaneXpathResult*> results;
};

// An untyped number matches xs:integer only when whole, 3 but not 2.5. A number named xs:integer
// also matches xs:decimal, while one named xs:decimal does not match xs:integer. item() and the ?
// indicator take the single number; node() and empty-sequence() refuse it.
TEST_F(SequenceTypeTest, AtomicResults) {
    const struct {
        Result* r;
        const char* type;
        bool want;
    } cases[] = {
        {number(2.5, nullptr), "xs:integer", false},
        {number(3, nullptr), "xs:integer", true},
        {number(2.5, "xs:double"), "xs:integer", false},
        {number(2, "xs:integer"), "xs:decimal", true},
        {number(2, "xs:decimal"), "xs:integer", false},
        {number(2, "xs:float"), "xs:float", true},
        {number(2, "xs:double"), "xs:positiveInteger", true}, // only the four names are told apart
        {number(2, nullptr), "xs:string", false},
        {number(2, nullptr), "item()", true},
        {number(2, nullptr), "xs:integer?", true},
        {number(2, nullptr), "node()", false},
        {number(2, nullptr), "empty-sequence()", false},
        {keep(xpath_result_string_copy("x")), "xs:string", true},
        {keep(xpath_result_string_copy("x")), "xs:dateTime", true},
        {keep(xpath_result_string_copy("x")), "xs:integer", false},
        {keep(xpath_result_string_copy("x")), "element()", false},
        {keep(xpath_result_boolean(true)), "xs:boolean", true},
        {keep(xpath_result_boolean(true)), "xs:string", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(matches(c.r, c.type), c.want);
    }
}

// Sequences against a type and its occurrence indicator (none: exactly one item), member by
// member; node kinds, names (a prefix by its namespace), the annotations an untyped tree has,
// and the document node's element.
TEST_F(SequenceTypeTest, SequencesMatchMemberByMember) {
    // Without an indicator the type needs exactly one item; //nothing is empty and so matches only
    // ?, * and empty-sequence(). element(p:e) finds the prefixed element because p resolves
    // through the document's declaration, and element(e) refuses it since names match by
    // namespace. A null node set behaves as the empty sequence.
    const std::string M = "\x03";
    const struct {
        Result* r;
        const char* type;
        bool want;
    } cases[] = {
        {eval("//*"), "element()+", true},
        {eval("//*"), "element()", false}, // three elements are not exactly one
        {eval("//*"), "node()*", true},
        {eval("//*"), "item()+", true},
        {eval("//*"), "element(*)+", true},
        {eval("//*"), "element(e)+", false},
        {eval("//e"), "element(e)", true},
        {eval("//e"), "element(e,xs:untyped)", true},
        {eval("//e"), "element(e,xs:anyType?)", true},
        {eval("//e"), "element(e,xs:string)", false},
        {eval("//*[@a]"), "element(p:e)", true},
        {eval("//*[@a]"), "element(e)", false},
        {eval("//@a"), "attribute()", true},
        {eval("//@a"), "attribute(a)", true},
        {eval("//@a"), "attribute(a,xs:untypedAtomic)", true},
        {eval("//@a"), "attribute(b)", false},
        {eval("//@a"), "element()", false},
        {eval("//text()"), "text()+", true}, // the CDATA section counts as text
        {eval("//comment()"), "comment()", true},
        {eval("//processing-instruction()"), "processing-instruction()", true},
        {eval("//processing-instruction()"), "processing-instruction(pi)", true},
        {eval("//processing-instruction()"), "processing-instruction(other)", false},
        {eval("//node()"), "text()*", false},
        {eval("/"), "node()", true},
        {eval("/"), "document-node()", true},
        {eval("/"), "document-node(element(r))", true},
        {eval("/"), "document-node(element(e))", false},
        {eval("/"), "element()", false},
        {eval("/"), "item()", true},
        {eval("//*"), "xs:string*", false},
        {eval("//nothing"), "xs:integer", false},
        {eval("//nothing"), "xs:integer?", true},
        {eval("//nothing"), "element(x)*", true},
        {eval("//nothing"), "empty-sequence()", true},
        {eval("//e"), "empty-sequence()", false},
        {items({M + "D1", M + "O2.5"}), "xs:double+", false},
        {items({M + "N1", M + "O2.5"}), "xs:double+", true}, // N is untyped, as a bare number
        {items({M + "N1", M + "O2.5"}), "xs:numeric+", true},
        {items({M + "O1", M + "O2.5"}), "xs:double*", true},
        {items({M + "D1", M + "N2"}), "xs:decimal+", true},
        {items({M + "D1"}), "xs:integer", false},
        {items({M + "N1", "a"}), "xs:integer+", false},
        {items({"a", M + "FRf#1"}), "xs:string+", true}, // a function reference is no float
        {items({M + "F1"}), "xs:string", false},
        {items({M + "Btrue", M + "Bf"}), "xs:boolean+", true},
        {items({M + "Btrue"}), "xs:string", false},
        {items({"a"}), "node()", false},
        {items({"a"}), "item()", true},
        {keep(xpath_result_nodeset(nullptr)), "xs:boolean*", true},
        {keep(xpath_result_nodeset(nullptr)), "xs:boolean", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_NE(c.r, nullptr);
        EXPECT_EQ(matches(c.r, c.type), c.want);
    }
    // A null result matches nothing, not even item().
    EXPECT_FALSE(matches(nullptr, "item()"));
}

// The union holds the p:e element and its a attribute in document order; the element's compare
// text joins its text and CDATA content into "tc", the attribute gives its value "1". Each
// returned string is heap-allocated and released with heap_free.
TEST_F(SequenceTypeTest, ItemCompareText) {
    Result* set = eval("//*[@a] | //@a");
    ASSERT_EQ(set->nodes->count, 2u);
    const struct {
        const void* node;
        std::string want;
    } cases[] = {
        {set->nodes->items[0], "tc"},
        {set->nodes->items[1], "1"},
        {items({"\x03" "N4"})->nodes->items[0], "\x03" "N4"},
    };
    for (const auto& c : cases) {
        char* t = item_compare_text(c.node);
        ASSERT_NE(t, nullptr);
        // an ItemNode gives its whole text, marker and letter included
        EXPECT_EQ(std::string(t), c.want);
        heap_free(t);
    }
    // An item node with no text still yields an allocated empty string, not null.
    ItemNode empty{NodeKind::item, ItemForm::string, nullptr, 0, nullptr, nullptr, nullptr};
    char* t = item_compare_text(&empty);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "");
    heap_free(t);
}

} // namespace
