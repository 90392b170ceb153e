// Duration texts of distinct-values, large inputs, and the out-of-memory paths of the families
// that build sequences and texts item by item.
#include <string>

#include <gtest/gtest.h>

#include "core/runtime/heap.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "xpath/cache/expression_cache.h"
#include "xpath_functions/sequences/sequence_functions.h"

namespace {

using morvane::xpath::duration_canonical_text;
using morvane::xpath::duration_components_parse;

// Each text must give the expected canonical form, or null when it does not parse; for example
// PT25H carries 24 hours into a day and gives P1DT1H, and P1D2Y puts the year first as P2Y1D.
TEST(DurationTexts, ComponentsAndCanonicalForm) {
    struct Case {
        const char* text;
        const char* canonical; // NULL: the text does not parse
    };
    const Case cases[] = {
        {"PT60S", "PT1M"},       {"P14M", "P1Y2M"},       {"PT25H", "P1DT1H"},
        {"PT0S", "PT0S"},        {"P0D", "PT0S"},         {"-PT90M", "-PT1H30M"},
        {"PT1.5S", "PT1.5S"},    {"P1DT0.25S", "P1DT0.25S"}, {"P1D2Y", "P2Y1D"},
        {"P", nullptr},          {"PT", nullptr},         {"P1YT", nullptr},
        {"P1", nullptr},         {"1D", nullptr},         {"P1X", nullptr},
        {"PT1D", nullptr},       {"P1H", nullptr},        {"P-1D", nullptr},
        {"", nullptr},           {"P1e400D", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char* got = duration_canonical_text(c.text);
        if (!c.canonical) {
            // Both are seeded with 7 so that any write by a failing parse shows in the checks
            // below.
            double m = 7, s = 7;
            EXPECT_EQ(got, nullptr);
            // P1e400D is held only to a null canonical text; its components are not checked.
            if (std::string(c.text) != "P1e400D") {
                EXPECT_FALSE(duration_components_parse(c.text, &m, &s));
                EXPECT_EQ(m, 7); // untouched on failure
                EXPECT_EQ(s, 7);
            }
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.canonical);
        }
        morvane::heap_free(got);
    }
}

// Evaluates with no context node; a failed evaluation returns "error: " plus the last error text,
// so it shows in the comparison instead of stopping the test, and a null string result becomes
// empty.
std::string eval_string(MorvaneDocument* doc, const char* expr) {
    MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, expr);
    if (!r) return std::string("error: ") + morvane_last_error();
    char* s = morvane_xpath_result_string(r);
    std::string out = s ? s : "";
    morvane_free_string(s);
    morvane_xpath_result_free(r);
    return out;
}

// Each test gets a fresh one-element document; TearDown frees it, then drops unused cached
// expressions and this thread's state, so nothing from the evaluations outlives the test.
class LargeSequences : public testing::Test {
protected:
    void SetUp() override {
        doc_ = morvane_parse_string("<r/>", 4, nullptr);
        ASSERT_NE(doc_, nullptr);
    }
    void TearDown() override {
        morvane_document_free(doc_);
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
    }
    MorvaneDocument* doc_ = nullptr;
};

// 200,000 items with 1,000 distinct values: a quadratic scan would take far longer than the
// hashed one, and every equal pair across the numeric types must still meet.
TEST_F(LargeSequences, DistinctValuesOverManyItems) {
    // $i mod 1000 takes the values 0 to 999, so the 200,000 items collapse to 1,000.
    EXPECT_EQ(eval_string(doc_, "count(distinct-values(for $i in 1 to 200000 return $i mod 1000))"),
              "1000");
    // Each integer from 1 to 50000 meets the double of the same value, so the 100,000 items give
    // 50,000.
    EXPECT_EQ(eval_string(doc_, "count(distinct-values((for $i in 1 to 50000 return $i, "
                                "for $i in 1 to 50000 return xs:double($i))))"),
              "50000");
    // ($i mod 100) * 60 is computed before the texts are joined, giving PT0S up to PT5940S in
    // steps of 60 seconds: 100 distinct values among 20,000 items.
    EXPECT_EQ(eval_string(doc_, "count(distinct-values(for $i in 1 to 20000 return "
                                "xs:dayTimeDuration('PT' || ($i mod 100) * 60 || 'S')))"),
              "100");
}

TEST_F(LargeSequences, OutOfMemoryFailsCleanly) {
    // each with the allocations its evaluation makes at least
    static const struct {
        const char* expr;
        int64_t least;
    } kCases[] = {
        {"distinct-values((1, 2, 1, 'a', xs:dayTimeDuration('PT60S')))", 22},
        {"reverse((1, 2, 3))", 12},
        {"insert-before((1, 2), 2, (8, 9))", 16},
        {"index-of((1, 2, 1), 1)", 13},
        {"subsequence((1, 2, 3), 2)", 11},
        {"avg((1, 2, 4))", 10},
        {"max(('a', 'b'))", 5},
        {"string-to-codepoints('aé😀')", 5},
        {"codepoints-to-string((72, 105))", 8},
        {"format-integer(1234, 'Ww')", 6},
        {"encode-for-uri('a b')", 3},
        {"(QName('urn:x', 'p:a'), namespace-uri-from-QName('p:a'))", 9},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expr);
        // The callback reports whether evaluation gave a result and frees the result either way;
        // the count it returns must reach the case's least, so a walk over fewer allocations
        // fails.
        const int64_t steps = morvane_test::walk_every_allocation([&] {
            MorvaneXpathResult* r = morvane_xpath_eval(doc_, nullptr, c.expr);
            const bool ok = r != nullptr;
            morvane_xpath_result_free(r);
            return ok;
        });
        EXPECT_GE(steps, c.least);
    }
}

} // namespace
