// Decimal arithmetic is exact: +, -, * and negation keep every digit, div rounds half to even
// at 18 places (more when an operand has more), and the aggregates of decimals keep their exact
// values. Doubles and floats still compute as doubles.
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/cache/expression_cache.h"
#include "xpath/values/decimal.h"

namespace {

using namespace morvane::xpath;

// One expression, or one input text, paired with the exact text the test expects back; both fields
// point at string literals that live for the whole test.
struct Case {
    const char* expr;
    const char* want;
};

// Each test gets a fresh one-element document to evaluate against. TearDown frees it, drops the
// compiled expressions that nothing uses any more and releases the thread's engine state, so no
// case sees what an earlier test left behind.
class DecimalTest : public testing::Test {
protected:
    // The length 4 is the byte count of "<r/>", and no error out-parameter is passed.
    void SetUp() override { doc_ = morvane_parse_string("<r/>", 4, nullptr); }
    void TearDown() override {
        morvane_document_free(doc_);
        expr_cache_drop_unused();
        morvane_thread_cleanup();
    }
    // The items' values joined by ", ", or "error: " and the message.
    std::string eval(const char* expr) {
        // No context node is passed.
        MorvaneXpathResult* r = morvane_xpath_eval(doc_, nullptr, expr);
        // A null result means the evaluation failed, and the document's last error holds the
        // message. The failing case then compares as "error: ..." instead of stopping the test.
        if (!r) return std::string("error: ") + morvane_document_last_error(doc_);
        std::string out;
        // Any nonzero result type is read through the result's single string, so "1.1 * 1.1" gives
        // "1.21" and "0.1 + 0.2 = 0.3" gives "true". Type 0 is walked item by item.
        if (morvane_xpath_result_type(r) != 0) {
            char* s = morvane_xpath_result_string(r);
            // The caller owns the returned string and releases it with morvane_free_string; a null
            // string reads as empty.
            out = s ? s : "";
            morvane_free_string(s);
        } else {
            for (size_t i = 0; i < morvane_xpath_result_count(r); ++i) {
                const char* v = morvane_xpath_result_node_value(r, i);
                // Items are joined with ", ", so "for $d in (0.1, 0.7) return $d + 0.2" gives
                // "0.3, 0.9". A null value prints "(null)", which makes it visible in a mismatch.
                out += (i ? ", " : "") + std::string(v ? v : "(null)");
            }
        }
        morvane_xpath_result_free(r);
        return out;
    }
    MorvaneDocument* doc_ = nullptr;
};

TEST_F(DecimalTest, ArithmeticKeepsEveryDigit) {
    // The product 99999999999999999999.99 squared has 40 integer digits and every fractional
    // digit, which no double could hold. Division rounds at 18 places, half to even: 2 div 3 ends
    // in 7. 0.000000000000000001 div 2 is exactly 0.0000000000000000005, which rounds down to 0,
    // and 0.000000000000000003 div 2 rounds up to ...002. An operand with 19 places keeps 19, and
    // a double operand turns the sum into 1.23456789012346e+19.
    const Case cases[] = {
        {"xs:decimal('12345678901234567890.5') + 1", "12345678901234567891.5"},
        {"xs:decimal('12345678901234567890.5') - xs:decimal('0.25')", "12345678901234567890.25"},
        {"xs:decimal('12345678901234567890.5') * 2", "24691357802469135781"},
        {"xs:decimal('99999999999999999999.99') * xs:decimal('99999999999999999999.99')",
         "9999999999999999999998000000000000000000.0001"},
        {"-xs:decimal('12345678901234567890.5')", "-12345678901234567890.5"},
        {"-(-xs:decimal('12345678901234567890.5'))", "12345678901234567890.5"},
        {"-(0.1 - 0.1)", "0"},
        {"0.1 + 0.2", "0.3"},
        {"0.1 + 0.2 = 0.3", "true"},
        {"1.1 * 1.1", "1.21"},
        {"0.3 - 0.1 = 0.2", "true"},
        {"3000000000.5 - 0.5", "3000000000"},
        {"1.50 + 1.50", "3"},
        {"-1.5 + 1", "-0.5"},
        {"0.001 - 1", "-0.999"},
        {"let $d := 0.1 return $d + 0.2", "0.3"},
        {"for $d in (0.1, 0.7) return $d + 0.2", "0.3, 0.9"},
        {"((0.1 + 0.2) * 10) instance of xs:decimal", "true"},
        // division: exact where it ends, else 18 places rounded half to even
        {"10.0 div 4", "2.5"},
        {"xs:decimal('1') div 3", "0.333333333333333333"},
        {"xs:decimal('2') div 3", "0.666666666666666667"},
        {"xs:decimal('-2') div 3", "-0.666666666666666667"},
        {"xs:decimal('0.0000000000000000005') div 1", "0.0000000000000000005"},
        {"xs:decimal('0.000000000000000001') div 4", "0"},
        {"xs:decimal('0.000000000000000003') div 2", "0.000000000000000002"},
        {"xs:decimal('0.000000000000000001') div 2", "0"},
        {"xs:decimal('12345678901234567890') div xs:decimal('0.5')", "24691357802469135780"},
        // doubles and floats stay doubles; a decimal beside one becomes one
        {"0.1e0 + 0.2e0 = 0.3e0", "false"},
        {"1.5 + 1e0", "2.5"},
        {"xs:decimal('12345678901234567890.5') + 1e0", "1.23456789012346e+19"},
        {"1 div 0.0", "Infinity"},
    };
    for (const Case& c : cases) {
        // All cases share one EXPECT_EQ, so the trace names the expression that failed.
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(c.expr), c.want);
    }
}

TEST_F(DecimalTest, AggregatesOfDecimalsAreExact) {
    // avg divides as div does: (1 + 0 + 0) div 3 gives 18 places. distinct-values sees 0.1 + 0.2
    // and 0.3 as one value only because the decimal sum is exact.
    const Case cases[] = {
        {"sum((xs:decimal('12345678901234567890.5'), 1))", "12345678901234567891.5"},
        {"sum(xs:decimal('12345678901234567890.5'))", "12345678901234567890.5"},
        {"sum((0.1, 0.2)) = 0.3", "true"},
        {"sum((0.1, 0.2, 0.3, 0.4)) = 1", "true"},
        {"avg((xs:decimal('12345678901234567890.5'), xs:decimal('12345678901234567890.7')))",
         "12345678901234567890.6"},
        {"avg((0.1, 0.2)) = 0.15", "true"},
        {"avg((xs:decimal('1'), 0, 0))", "0.333333333333333333"},
        {"min((xs:decimal('12345678901234567890.5'), xs:decimal('12345678901234567890.4')))",
         "12345678901234567890.4"},
        {"max((xs:decimal('12345678901234567890.5'), xs:decimal('12345678901234567890.4'), 7))",
         "12345678901234567890.5"},
        {"count(distinct-values((xs:decimal('12345678901234567890.5'), "
         "xs:decimal('12345678901234567890.4'))))",
         "2"},
        {"count(distinct-values((0.1 + 0.2, 0.3)))", "1"},
        // a double among them makes the aggregate a double
        {"sum((0.5, xs:double('0.25')))", "0.75"},
        {"max((1.5, 2e0))", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(c.expr), c.want);
    }
}

// Runs without the fixture, because parsing and writing a Decimal need no document.
TEST(DecimalText, ReadsAndWritesTheCanonicalForm) {
    // In the canonical form the + sign, leading zeros, trailing fractional zeros and a bare point
    // are dropped, zero loses its sign ("-0.000" becomes "0"), and ".5" gains a leading 0.
    const Case cases[] = {
        {"0", "0"},
        {"-0.000", "0"},
        {"+1.50", "1.5"},
        {"007", "7"},
        {".5", "0.5"},
        {"5.", "5"},
        {"-0.05", "-0.05"},
        {"123456789012345678901234567890.000000000000000000001",
         "123456789012345678901234567890.000000000000000000001"},
    };
    for (const Case& c : cases) {
        Decimal d;
        // Parsing must succeed before the written text is compared, so a case stops here instead
        // of writing a Decimal that was never filled.
        ASSERT_TRUE(decimal_parse(c.expr, &d)) << c.expr;
        EXPECT_EQ(std::string(decimal_text(d)), c.want) << c.expr;
    }
    // Rejected inputs: empty text, a sign or point alone, an exponent, a second point, a comma, a
    // leading space, NaN and a doubled sign.
    for (const char* bad : {"", "-", ".", "1e5", "1.2.3", "1,5", " 1", "NaN", "--1"}) {
        Decimal d;
        EXPECT_FALSE(decimal_parse(bad, &d)) << bad;
    }
}

} // namespace
