// Values that must keep their exact type and value through evaluation: dates and times checked
// against their value space, date differences, durations bound by any clause, and failures
// reported with their error code.
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/xpath_test_support.h"

namespace {

// One table row: the expression to evaluate and the exact string eval must return for it,
// including the "error: " form for failures that no try/catch in the expression handles.
struct Case {
    const char* expr;
    const char* want;
};

// Each test fills a static table of Case rows and passes it to check, which evaluates every row
// against the fixture's document; only the QName test brings its own document and goes through
// eval_on directly.
class TypedValuesTest : public xpath_test::DocumentTest {
protected:
    // An atomic result as its string, a sequence as its items' values joined by '|', and a
    // failure as "error" and the message.
    std::string eval(const std::string& expr) { return eval_on(doc, expr); }
    // Takes the document as an argument so a test can run against a document of its own instead of
    // the fixture's doc.
    std::string eval_on(MorvaneDocument* d, const std::string& expr) {
        MorvaneXpathResult* r = morvane_xpath_eval_with_vars(d, expr.c_str(), vars);
        // A null result means failure: the document's message is preferred, and the library-wide
        // morvane_last_error is used when the document has none or only an empty one.
        if (!r) {
            const char* e = morvane_document_last_error(d);
            if (!e || !*e) e = morvane_last_error();
            return std::string("error: ") + (e ? e : "");
        }
        std::string out;
        // A non-zero result type yields one string from morvane_xpath_result_string, freed here
        // with morvane_free_string; type 0 is read item by item through
        // morvane_xpath_result_node_value.
        if (morvane_xpath_result_type(r) != 0) {
            char* s = morvane_xpath_result_string(r);
            // "(null)" stands in for a missing string so it cannot be mistaken for an empty value.
            out = s ? s : "(null)";
            morvane_free_string(s);
        } else {
            // The count is read once before the loop; '|' goes before every item but the first, so
            // a two-item sequence reads "P61D|P1D".
            for (size_t i = 0, n = morvane_xpath_result_count(r); i < n; ++i) {
                const char* v = morvane_xpath_result_node_value(r, i);
                if (i) out += '|';
                out += v ? v : "(null)";
            }
        }
        // Every value has already been appended to out, which holds its own copy, so releasing the
        // result cannot change the returned string.
        morvane_xpath_result_free(r);
        return out;
    }
    // The array-reference parameter lets N be deduced from a static table; EXPECT_EQ rather than
    // ASSERT_EQ keeps later rows running after a mismatch, and SCOPED_TRACE tags each failure with
    // its expression.
    template <size_t N> void check(const Case (&cases)[N]) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.expr);
            EXPECT_EQ(eval(c.expr), c.want);
        }
    }
};

// Impossible dates fail with FORG0001: 2023 is no leap year, so 2023-02-29 is refused while
// 2024-02-29 passes; 24:00:00 is accepted and printed as 00:00:00.
TEST_F(TypedValuesTest, DateAndTimeConstructorsAndCastsRefuseValuesOutsideTheirType) {
    static const Case kCases[] = {
        {"try { xs:date('2020-13-45') } catch * { $err:code }", "FORG0001"},
        {"try { xs:date('2023-02-29') } catch * { $err:code }", "FORG0001"},
        {"try { xs:date('2024-04-31') } catch * { $err:code }", "FORG0001"},
        {"try { xs:dateTime('2020-01-01T25:00:00') } catch * { $err:code }", "FORG0001"},
        {"try { xs:dateTime('2020-01-01T24:00:01') } catch * { $err:code }", "FORG0001"},
        {"try { xs:time('7:00:00') } catch * { $err:code }", "FORG0001"},
        {"try { xs:gMonthDay('--02-30') } catch * { $err:code }", "FORG0001"},
        {"try { xs:dayTimeDuration('P1Y') } catch * { $err:code }", "FORG0001"},
        {"try { xs:yearMonthDuration('P1D') } catch * { $err:code }", "FORG0001"},
        {"try { xs:duration('PT') } catch * { $err:code }", "FORG0001"},
        {"try { xs:duration('P1S') } catch * { $err:code }", "FORG0001"},
        {"try { '2024-02-30' cast as xs:date } catch * { $err:code }", "FORG0001"},
        {"'2024-02-30' castable as xs:date", "false"},
        {"'2020-01-01T25:00:00' castable as xs:dateTime", "false"},
        {"'24:00:00.5' castable as xs:time", "false"},
        // values of the type pass, white space around them trimmed
        {"xs:date('2024-02-29')", "2024-02-29"},
        {"xs:date(' 2000-02-29Z ')", "2000-02-29Z"},
        {"xs:dateTime('2020-12-31T23:59:60.5-14:00')", "2020-12-31T23:59:60.5-14:00"},
        {"xs:time('24:00:00')", "00:00:00"},
        {"xs:gMonthDay('--02-29')", "--02-29"},
        {"xs:duration('-P1Y2M3DT4H5M6.5S')", "-P1Y2M3DT4H5M6.5S"},
        {"'1900-02-28' castable as xs:date", "true"},
        {"count(xs:date(()))", "0"},
        // a dateTime cast to its date or time part, a date to its midnight
        {"xs:dateTime('2024-01-31T10:20:30+02:00') cast as xs:date", "2024-01-31+02:00"},
        {"xs:dateTime('2024-01-31T10:20:30Z') cast as xs:time", "10:20:30Z"},
        {"xs:date('2024-01-31-05:00') cast as xs:dateTime", "2024-01-31T00:00:00-05:00"},
    };
    check(kCases);
}

// The expected differences follow from the calendar: February 2024 has 29 days, giving P29D. The
// year from 2023-03-01 to 2024-03-01 spans 29 February, giving -P366D. 10:00Z minus 12:30+05:00
// (07:30Z) is PT2H30M. Adding P1M to 31 January lands on 2024-02-29 because February has no 31st.
TEST_F(TypedValuesTest, DatesSubtractToDayTimeDurationsAndOverflowFails) {
    static const Case kCases[] = {
        {"xs:date('2024-03-01') - xs:date('2024-02-01')", "P29D"},
        {"xs:date('2023-03-01') - xs:date('2024-03-01')", "-P366D"},
        {"xs:dateTime('2024-03-01T10:00:00Z') - xs:dateTime('2024-03-01T12:30:00+05:00')",
         "PT2H30M"},
        {"xs:time('10:00:00') - xs:time('08:30:00.5')", "PT1H29M59.5S"},
        {"xs:date('2024-01-01') - xs:date('2024-01-01')", "PT0S"},
        {"try { xs:date('2024-03-01') + xs:yearMonthDuration('P999999999999Y') } "
         "catch * { $err:code }",
         "FODT0001"},
        {"try { xs:dateTime('2024-03-01T00:00:00') - xs:dayTimeDuration('P999999999999999D') } "
         "catch * { $err:code }",
         "FODT0001"},
        {"xs:date('2024-01-31') + xs:yearMonthDuration('P1M')", "2024-02-29"},
    };
    check(kCases);
}

// Each row binds a typed value through a different clause (for, let, some, or the ! map) and
// checks that arithmetic on the variable still uses duration or date rules. For example,
// 2024-03-01 minus 2023-12-31 is 31 + 29 + 1 = 61 days.
TEST_F(TypedValuesTest, ValuesKeepTheirTypeWhicheverClauseBindsThem) {
    static const Case kCases[] = {
        {"for $d in xs:dayTimeDuration('PT1H') return $d + xs:dayTimeDuration('PT30M')", "PT1H30M"},
        {"let $d := xs:dayTimeDuration('PT1H') return $d + xs:dayTimeDuration('PT30M')", "PT1H30M"},
        {"for $d in (xs:date('2024-03-01'), xs:date('2024-01-01')) "
         "return $d - xs:date('2023-12-31')",
         "P61D|P1D"},
        {"for $d in xs:yearMonthDuration('P1Y') return $d * 2", "P2Y"},
        {"some $d in xs:dayTimeDuration('PT1H') satisfies $d + $d = xs:dayTimeDuration('PT2H')",
         "true"},
        {"(xs:dayTimeDuration('PT1H'), xs:dayTimeDuration('PT2H')) ! (. div 2)", "PT30M|PT1H"},
    };
    check(kCases);
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so comparing it with 2^53 tells exact
// integers from doubles. 3037000499² = 9223372030926249001 fits under 2^63 − 1, but 3037000500²
// exceeds it and must raise FOAR0002. Likewise 3 × 3074457345618258602 = 9223372036854775806.
TEST_F(TypedValuesTest, IntegersAreExactWithin64BitsAndOverflowFails) {
    static const Case kCases[] = {
        {"9007199254740993 = 9007199254740992", "false"},
        {"9007199254740993 > 9007199254740992", "true"},
        {"9007199254740993", "9007199254740993"},
        {"9007199254740993 + 2", "9007199254740995"},
        {"9223372036854775807 - 1", "9223372036854775806"},
        {"-9223372036854775807 - 1", "-9223372036854775808"},
        {"3037000499 * 3037000499", "9223372030926249001"},
        {"9007199254740993 idiv 2", "4503599627370496"},
        {"9007199254740993 mod 10", "3"},
        {"-7 mod 3", "-1"},
        {"xs:integer('9223372036854775807') - 9223372036854775806", "1"},
        {"for $i in 9007199254740993 return $i + 1", "9007199254740994"},
        {"count((1, 2, 3)) * 3074457345618258602", "9223372036854775806"},
        {"try { xs:integer('9223372036854775807') + 1 } catch * { $err:code }", "FOAR0002"},
        {"try { -9223372036854775807 - 2 } catch * { $err:code }", "FOAR0002"},
        {"try { 3037000500 * 3037000500 } catch * { $err:code }", "FOAR0002"},
        {"try { -(-9223372036854775807 - 1) } catch * { $err:code }", "FOAR0002"},
        {"try { (-9223372036854775807 - 1) idiv -1 } catch * { $err:code }", "FOAR0002"},
        {"try { 9223372036854775808 } catch * { $err:code }", "FOAR0002"},
        // doubles stay doubles
        {"5 div 2", "2.5"},
        {"1 div -(0)", "-Infinity"},
        {"1.5 + 1", "2.5"},
    };
    check(kCases);
}

// Decimal digits survive where a double would lose them. 0.1 and 0.1000000000000000055 round to
// the same double but must still compare unequal. The string form drops leading and trailing
// zeros, so -000.10000000000000000055000 prints as -0.10000000000000000055.
TEST_F(TypedValuesTest, DecimalsKeepTheirDigits) {
    static const Case kCases[] = {
        {"string(xs:decimal('12345678901234567890.5'))", "12345678901234567890.5"},
        {"xs:decimal('12345678901234567890.5')", "12345678901234567890.5"},
        {"string(xs:decimal('-000.10000000000000000055000'))", "-0.10000000000000000055"},
        {"string(12345678901234567890.5)", "12345678901234567890.5"},
        {"xs:decimal('0.1') = xs:decimal('0.1000000000000000055')", "false"},
        {"0.1000000000000000055 > 0.1", "true"},
        {"xs:decimal('9007199254740993.5') > 9007199254740993", "true"},
        {"string(xs:decimal('1.50'))", "1.5"},
    };
    check(kCases);
}

TEST_F(TypedValuesTest, QNamesResolveAgainstTheElementsNamespaces) {
    static constexpr char kNs[] = "<r xmlns='urn:default' xmlns:q='urn:q'><e xmlns:p='urn:p'/></r>";
    // sizeof minus one leaves out the array's terminating NUL from the length passed.
    MorvaneDocument* d = morvane_parse_string(kNs, sizeof kNs - 1, nullptr);
    ASSERT_NE(d, nullptr);
    static const Case kCases[] = {
        {"namespace-uri-from-QName(resolve-QName('q:x', /*/*))", "urn:q"},
        {"namespace-uri-from-QName(resolve-QName('p:x', /*/*))", "urn:p"},
        {"namespace-uri-from-QName(resolve-QName('x', /*/*))", "urn:default"},
        {"local-name-from-QName(resolve-QName(' q:x ', /*/*))", "x"},
        {"prefix-from-QName(resolve-QName('q:x', /*/*))", "q"},
        {"count(resolve-QName((), /*/*))", "0"},
        {"try { resolve-QName('p:x', /*) } catch * { $err:code }", "FONS0004"},
        {"try { resolve-QName('q:1x', /*/*) } catch * { $err:code }", "FOCA0002"},
        {"try { resolve-QName('x', 'e') } catch * { $err:code }", "XPTY0004"},
    };
    // These rows run against d rather than the fixture's document, which has none of these
    // namespace declarations.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval_on(d, c.expr), c.want);
    }
    // d is owned by this test and freed here after every row has run.
    morvane_document_free(d);
}

// JSON strings that look like numbers, booleans or null must come back quoted after parse-json or
// a json-to-xml and xml-to-json round trip, while the unquoted values stay unquoted.
TEST_F(TypedValuesTest, JsonStringsStayStringsWhateverTheyLookLike) {
    static const Case kCases[] = {
        {"serialize(parse-json('{\"a\":\"123\"}'), map{'method':'json'})", "{\"a\":\"123\"}"},
        {"serialize(parse-json('[\"1\",1,\"true\",true,\"null\",null,\"-2e3\"]'), "
         "map{'method':'json'})",
         "[\"1\",1,\"true\",true,\"null\",null,\"-2e3\"]"},
        {"serialize(parse-json('{\"o\":{\"n\":\"7\"}}'), map{'method':'json'})",
         "{\"o\":{\"n\":\"7\"}}"},
        {"serialize(xml-to-json(json-to-xml('{\"a\":\"123\",\"b\":123,\"c\":[\"false\",false]}')), "
         "map{'method':'json'})",
         "{\"a\":\"123\",\"b\":123,\"c\":[\"false\",false]}"},
        {"local-name(json-to-xml('{\"a\":\"123\"}')//*[@key = 'a'])", "string"},
        {"serialize(map{'s': '1', 'n': 1}, map{'method':'json'})", "{\"n\":1,\"s\":\"1\"}"},
        {"serialize('12', map{'method':'json'})", "\"12\""},
        {"serialize(12, map{'method':'json'})", "12"},
    };
    check(kCases);
}

// array:append refuses anything other than a single array: a string, a map, and a sequence of two
// arrays each give XPTY0004.
TEST_F(TypedValuesTest, SequenceAndArrayEditsCheckTheirArguments) {
    // 4294967297 is 2^32 + 1; if the position were cut to 32 bits it would read as 1 and put 'x'
    // first, whereas the expected 1|2|x shows it is treated as past the end.
    static const Case kCases[] = {
        {"try { array:append('x', 1) } catch * { $err:code }", "XPTY0004"},
        {"try { array:append(map{'a': 1}, 1) } catch * { $err:code }", "XPTY0004"},
        {"try { array:append(([1], [2]), 3) } catch * { $err:code }", "XPTY0004"},
        {"array:size(array:append([], 'x'))", "1"},
        {"array:append([1, 2], 3)?3", "3"},
        // positions beyond 32 bits still count: past the end appends, before the start prepends
        {"insert-before((1, 2), 9223372036854775807, 'x')", "1|2|x"},
        {"insert-before((1, 2), 4294967297, 'x')", "1|2|x"},
        {"insert-before((1, 2), -9223372036854775807, 'x')", "x|1|2"},
        {"insert-before((1, 2), 2, 'x')", "1|x|2"},
        {"insert-before((), 5, 'x')", "x"},
    };
    check(kCases);
}

} // namespace
