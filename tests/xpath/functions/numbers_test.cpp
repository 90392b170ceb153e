// The core boolean, number and context functions through morvane_xpath_eval: rounding, the
// strict number reader, sums (exact integers, durations, the zero) and locale independence.
#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "functions/functions_test_support.h"
#include "xpath/api/compiled.h"
#include "xpath/eval/context.h"

namespace {

using functions_test::Case;

class NumberFunctions : public functions_test::FunctionsTest {};

TEST_F(NumberFunctions, RoundingAndReading) {
    const Case cases[] = {
        {"round(2.5)", "3"},
        {"round(-2.5)", "-2"},
        {"round(2.4999)", "2"},
        {"round(-2.6)", "-3"},
        {"1 div round(-0.3)", "-Infinity"}, // negative zero
        {"1 div round(-0.5)", "-Infinity"},
        {"round(1 div 0)", "Infinity"},
        {"round(0 div 0)", "NaN"},
        {"round(1.2345, 2)", "1.23"},
        {"round(2.25, 1)", "2.3"},
        {"round(-2.25, 1)", "-2.2"},
        {"round(1234, -2)", "1200"},
        {"round(1250, -2)", "1300"},
        {"round(1234.5678, 0)", "1235"},
        {"round(1e300, 100)", "1e+300"}, // scaling overflows: the value is already exact
        {"round(1, 101)", "error: round(): precision out of range"},
        {"round(1, -101)", "error: round(): precision out of range"},
        {"round(1, 0 div 0)", "error: round(): precision out of range"},
        {"floor(2.7)", "2"},
        {"floor(-2.2)", "-3"},
        {"ceiling(2.2)", "3"},
        {"ceiling(-2.7)", "-2"},
        {"floor('x')", "NaN"},
        {"floor(/r/none)", "NaN"},
        {"number(' 12 ')", "12"},
        {"number('12a')", "NaN"},
        {"number('1e2')", "100"},
        {"number('-.5')", "-0.5"},
        {"number('0x10')", "NaN"},
        {"number('infinity')", "NaN"},
        {"number('inf')", "NaN"},
        {"number('nan')", "NaN"},
        {"number('')", "NaN"},
        {"number(true())", "1"},
        {"number(/r/v[2])", "2"},
        {"number()", "123"}, // the string-value of the document node
        {"boolean(0)", "false"},
        {"boolean(0 div 0)", "false"},
        {"boolean('0')", "true"},
        {"boolean('')", "false"},
        {"boolean(/r/none)", "false"},
        {"boolean(/r/v)", "true"},
        {"not(/r/none)", "true"},
        {"true() and not(false())", "true"},
        {"count(/r/v)", "3"},
        {"count(/r/none)", "0"},
        {"count(1)", "1"},
        {"count(/r/v[position() = last()])", "1"},
        {"string(/r/v[last()])", "3"},
        {"sum(/r/v[position() < 3])", "3"},
    };
    MorvaneDocument* d = parse("<r><v>1</v><v>2</v><v>3</v></r>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(d, c.expr), c.want);
    }
}

// sum() over the <v> items of each document.
TEST_F(NumberFunctions, Sums) {
    const struct {
        const char* items;
        const char* expr;
        const char* want;
    } cases[] = {
        {"1 2 3", "sum(//v)", "6"},
        // integer totals stay exact past 2^53 (a double would give ...992)
        {"9007199254740993 0", "sum(//v)", "9007199254740993"},
        {"9007199254740992 1", "sum(//v)", "9007199254740993"},
        // blanks after the digits: the value counts, the total is no longer exact
        {"9007199254740993_ 0", "sum(//v)", "9.00719925474099e+15"},
        // leaving the 64-bit range falls back to the double total
        {"9223372036854775807 1", "sum(//v)", "9.22337203685478e+18"},
        {"-9223372036854775808 -1", "sum(//v)", "-9.22337203685478e+18"},
        {"1 2.5", "sum(//v)", "3.5"},
        {"1 x", "sum(//v)", "NaN"},
        {"1 NaN", "sum(//v)", "NaN"},
        {"1 _ 2", "sum(//v)", "NaN"}, // a blank item is no number, as number('') is NaN
        {"1 0x10", "sum(//v)", "NaN"},
        {"1e2 1", "sum(//v)", "101"},
        {"PT1H PT30M", "sum(//v)", "PT1H30M"},
        {"P1Y P2M", "sum(//v)", "P1Y2M"},
        {"P1D PT12H", "sum(//v)", "P1DT12H"},
        {"PT1H P1Y", "sum(//v)", "NaN"},
        {"PT1H 5", "sum(//v)", "NaN"},
        {"", "sum(//v)", "0"},
        {"", "sum(//v, ())", "()"},
        {"", "sum(//v, 0.5)", "0.5"},
        {"", "sum(//v, 0)", "0"},
        {"", "sum(//v, 'PT0S')", "PT0S"},
        {"", "sum(//v, 'none')", "none"},
        {"4", "sum(//v, 'none')", "4"},
        {"", "sum('5')", "5"},
        {"", "sum(3.5)", "3.5"},
        {"", "sum(true())", "NaN"},
        {"", "sum('PT2M')", "PT2M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.items) + " | " + c.expr);
        std::string xml = "<r>";
        std::string item;
        for (const char* p = c.items;; ++p) {
            if (*p == ' ' || !*p) {
                if (!item.empty()) xml += "<v>" + item + "</v>";
                item.clear();
                if (!*p) break;
            } else {
                item += *p == '_' ? ' ' : *p; // '_' stands for a blank
            }
        }
        xml += "</r>";
        EXPECT_EQ(eval(parse(xml), c.expr), c.want);
    }
}

// Numbers are read and written without the C locale: in a German locale (decimal comma) they
// still use the point.
TEST_F(NumberFunctions, GermanLocaleKeepsThePoint) {
    std::string why;
    const auto locale = morvane_test::use_german_locale(LC_NUMERIC, "UTF-8", &why);
    if (locale == morvane_test::LocaleResult::no_localedef) GTEST_SKIP() << why;
    ASSERT_EQ(locale, morvane_test::LocaleResult::selected) << why;
    MorvaneDocument* d = parse("<r><v>1.5</v><v>PT0.5S</v><v>PT1S</v></r>");
    const std::string reads = eval(d, "number('1.5')");
    const std::string writes = eval(d, "string(0.5)");
    const std::string sum = eval(d, "sum(//v[1]) + 0.25");
    const std::string round = eval(d, "round(1.2345, 2)");
    const std::string comma = eval(d, "number('1,5')");
    const std::string duration = eval(d, "sum(//v[position() > 1])");
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(reads, "1.5");
    EXPECT_EQ(writes, "0.5");
    EXPECT_EQ(sum, "1.75");
    EXPECT_EQ(round, "1.23");
    EXPECT_EQ(comma, "NaN");
    EXPECT_EQ(duration, "PT1.5S");
}

// The context's XPath 2.0 flag, which only the XQuery processor sets (so the context is made
// here by hand): string() writes the XSD canonical form, and floor and round of the empty
// sequence give the empty sequence. concat keeps the XPath 1.0 form. (Integers divided by zero
// fail under the flag, so the infinities come from doubles.)
TEST_F(NumberFunctions, XPath2FormsUnderTheContextFlag) {
    const Case cases[] = {
        {"string(1e0 div 0)", "INF"},
        {"string(-1e0 div 0)", "-INF"},
        {"string(0.5)", "0.5"},
        {"string(3)", "3"},
        {"concat(1e0 div 0, '')", "Infinity"},
        {"floor(/r/none)", "()"},
        {"ceiling(/r/none)", "()"},
        {"round(/r/none)", "()"},
        {"round(2.5)", "3"},
    };
    MorvaneDocument* d = any_doc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        MorvaneXpathCompiled* compiled = morvane_xpath_compile(c.expr);
        ASSERT_NE(compiled, nullptr);
        morvane::xpath::XpathContext ctx;
        morvane::xpath::xpath_context_init(&ctx, d, morvane::xpath::xpath_document_node(d));
        ctx.xpath2_semantics = 1;
        MorvaneXpathResult* r = morvane::xpath::xpath_eval_node(&ctx, compiled->tree);
        EXPECT_EQ(r ? functions_test::describe(r) : std::string("error: ") + ctx.message, c.want);
        morvane_xpath_result_free(r);
        morvane::xpath::xpath_context_release(&ctx);
        morvane_xpath_compiled_free(compiled);
    }
}

} // namespace
