// Integer ranges: bounds are 64-bit integers, never cut and never rounded; count, sum, avg,
// min, max, empty, exists, subsequence, reverse, [N], [last()], for and ! read a range from its
// bounds, so ranges far larger than memory answer at once; a range that has to become a list
// and cannot fit fails with a message naming it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/cpu_clock.h"
#include "support/leak_check.h"
#include "xpath/xpath_test_support.h"

namespace {

using morvane_test::CpuClock;

struct Case {
    const char* expr;
    const char* want;
};

class RangesTest : public xpath_test::DocumentTest {
protected:
    // An atomic result as its string; a sequence as its items' values in parentheses.
    std::string eval(const char* expr) {
        MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, expr);
        if (!r) return "error: " + error();
        const std::string out = describe(r);
        morvane_xpath_result_free(r);
        return out;
    }
    static std::string describe(MorvaneXpathResult* r) {
        if (morvane_xpath_result_type(r) != 0) {
            char* s = morvane_xpath_result_string(r);
            std::string text(s ? s : "(null)");
            morvane_free_string(s);
            return text;
        }
        std::string items("(");
        for (size_t i = 0; i < morvane_xpath_result_count(r); ++i) {
            const char* v = morvane_xpath_result_node_value(r, i);
            if (i) items.push_back(' ');
            items.append(v ? v : "?");
        }
        items.push_back(')');
        return items;
    }
};

TEST_F(RangesTest, BoundsAreSixtyFourBitIntegers) {
    static const Case kCases[] = {
        {"count(2147483640 to 3000000000)", "852516361"},
        {"(2147483647 to 2147483649)", "(2147483647 2147483648 2147483649)"},
        {"(-2147483650 to -2147483648)", "(-2147483650 -2147483649 -2147483648)"},
        {"(4294967296 to 4294967297) ! string(.)", "(4294967296 4294967297)"},
        {"1 to ()", "()"},
        {"() to 1", "()"},
        {"3 to 1", "()"},
        {"2.0 to 3", "(2 3)"},
        {"for $i in 3000000000 to 3000000001 return $i", "(3000000000 3000000001)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(c.expr), c.want);
    }
}

TEST_F(RangesTest, ABoundThatIsNoIntegerIsAnError) {
    static const Case kCases[] = {
        {"1.5 to 3", "XPTY0004"},
        {"1 to 2.5", "XPTY0004"},
        {"1 to 0 div 0", "XPTY0004"},
        {"true() to 3", "XPTY0004"},
        {"(1, 2) to 3", "XPTY0004"},
        {"1 to 1e30", "FOAR0002"},
        {"-1e19 to 0", "FOAR0002"},
        {"count(1 to 2.5)", "XPTY0004"},
        {"for $i in 0.5 to 2 return $i", "XPTY0004"},
        {"(0.5 to 2) ! .", "XPTY0004"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(c.expr).substr(0, 15), std::string("error: ") + c.want);
    }
}

TEST_F(RangesTest, ConsumersReadARangeFromItsBounds) {
    static const Case kCases[] = {
        {"count(1 to 100000000000)", "100000000000"},
        {"count((1 to 100000000000))", "100000000000"},
        {"sum(1 to 4000000000)", "8000000002000000000"},
        {"sum(-5 to 3)", "-9"},
        {"sum(3 to 1, 'none')", "none"},
        {"avg(1 to 100000000000)", "50000000000.5"},
        {"avg(-3 to 4)", "0.5"},
        {"avg(-4 to -3)", "-3.5"},
        {"avg(-1 to 0)", "-0.5"},
        {"min(reverse(1 to 100000000000))", "1"},
        {"max(1 to 100000000000)", "100000000000"},
        {"empty(5 to 100000000000)", "false"},
        {"exists(3 to 1)", "false"},
        {"(1 to 100000000000)[last()]", "(100000000000)"},
        {"(1 to 100000000000)[99999999999]", "(99999999999)"},
        {"(1 to 100000000000)[0]", "()"},
        {"(1 to 100000000000)[1.5]", "()"},
        {"(reverse(1 to 100000000000))[1]", "(100000000000)"},
        {"count(subsequence(1 to 3000000000, -2147483648, 2147483647))", "0"},
        {"subsequence(1 to 100000000000, 99999999999)", "(99999999999 100000000000)"},
        {"subsequence(1 to 10, 2.5, 2)", "(3 4)"},
        {"subsequence(1 to 10, 0 div 0)", "()"},
        {"subsequence(reverse(1 to 10), 2, 3)", "(9 8 7)"},
        {"reverse(1 to 3)", "(3 2 1)"},
        {"for $i in reverse(1 to 3) return $i * 2", "(6 4 2)"},
        {"count(for $i in subsequence(1 to 100000000000, 5, 3) return $i)", "3"},
        {"(3000000000 to 3000000002) ! (. - 3000000000)", "(0 1 2)"},
        {"(1 to 3) ! position()", "(1 2 3)"},
        {"(1 to 3) ! last()", "(3 3 3)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(c.expr), c.want);
    }
}

// The counting hooks stand in for the machine's memory: far fewer allocations than the range
// has members are allowed, and an answer must come within that budget and within a second.
TEST_F(RangesTest, HugeRangesAnswerInConstantMemoryAndTime) {
    static const Case kCases[] = {
        {"count(1 to 100000000000)", "100000000000"},
        {"sum(1 to 4000000000)", "8000000002000000000"},
        {"avg(1 to 100000000000)", "50000000000.5"},
        {"max(reverse(1 to 100000000000))", "100000000000"},
        {"exists(1 to 100000000000)", "true"},
        {"count(subsequence(1 to 3000000000, -2147483648, 2147483647))", "0"},
        {"(1 to 100000000000)[last()]", "(100000000000)"},
        {"count(for $x in subsequence(1 to 100000000000, 3, 2) return $x)", "2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expr);
        eval(c.expr); // the expression's entry in the cache stays: it is made here
        const int64_t live = morvane_test::live_blocks();
        const auto start = CpuClock::now();
        morvane_test::set_fail_after(10000);
        const std::string got = eval(c.expr);
        morvane_test::set_fail_after(-1);
        EXPECT_EQ(got, c.want);
        EXPECT_LT(CpuClock::now() - start, morvane_test::budget(std::chrono::seconds(1)));
        EXPECT_EQ(morvane_test::live_blocks(), live);
    }
}

TEST_F(RangesTest, ARangeTooLargeForAListFailsNamingIt) {
    static const Case kCases[] = {
        {"1 to 100000000000", "the range 1 to 100000000000 has 100000000000 members"},
        {"codepoints-to-string(65 to 65536 * 65536)", "the range 65 to 4294967296"},
        {"let $r := 1 to 100000000000 return count($r)", "the range 1 to 100000000000"},
        {"reverse(1 to 100000000000)", "the range 100000000000 to 1 has"},
        {"sum(1 to 100000000000)", "FOAR0002: the sum of the range 1 to 100000000000"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expr);
        const auto start = CpuClock::now();
        morvane_test::set_fail_after(10000); // a list would run out of this long before
        const std::string got = eval(c.expr);
        morvane_test::set_fail_after(-1);
        EXPECT_NE(got.find(c.want), std::string::npos) << got;
        EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
        EXPECT_LT(CpuClock::now() - start, morvane_test::budget(std::chrono::seconds(1)));
    }
}

// A document's own function of a consumer's name is what gets called: the bounds are not read
// behind its back.
TEST_F(RangesTest, ADocumentsOwnFunctionIsCalledAsWritten) {
    auto mine = [](const char** argv, int argc, void*) -> char* {
        char* out = static_cast<char*>(malloc(64));
        if (out) snprintf(out, 64, "mine:%d:%s", argc, argc ? argv[0] : "");
        return out;
    };
    ASSERT_EQ(morvane_xpath_register_function(doc, "reverse", mine, nullptr), 0);
    ASSERT_EQ(morvane_xpath_register_function(doc, "count", mine, nullptr), 0);
    EXPECT_EQ(eval("reverse(1 to 3)"), "mine:1:1");
    EXPECT_EQ(eval("count(1 to 3)"), "mine:1:1");
    EXPECT_EQ(eval("empty(reverse(1 to 3))"), "false");
    EXPECT_EQ(eval("max(subsequence(reverse(1 to 3), 1))"), "mine:1:1");
}

} // namespace
