// The comparison routine on values the XPath 1.0 syntax cannot write yet: typed items inside
// sequences, decimals that carry their canonical text, floats.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/eval/compare.h"
#include "xpath/eval/context.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/result.h"
#include "xpath/values/typed_item.h"
#include "xpath/xpath_test_support.h"

using namespace morvane;
using namespace morvane::xpath;

namespace {

class CompareTest : public xpath_test::XpathTest {
protected:
    void SetUp() override {
        XpathTest::SetUp();
        const char xml[] = "<r><t>13:00:00+01:00</t><t>12:00:00Z</t><d>PT1H</d></r>";
        doc = morvane_parse_string(xml, sizeof xml - 1, nullptr);
        ASSERT_NE(doc, nullptr);
        xpath_context_init(&ctx, doc, nullptr);
    }
    void TearDown() override {
        for (Result* r : results) xpath_result_free(r);
        xpath_context_release(&ctx);
        morvane_document_free(doc);
        XpathTest::TearDown();
        morvane_thread_cleanup();
    }
    Result* keep(Result* r) {
        EXPECT_NE(r, nullptr);
        results.push_back(r);
        return r;
    }
    Result* seq(std::initializer_list<std::string> texts) {
        NodeSet* set = nodeset_new();
        set->owns_items = 1;
        set->sequence = 1;
        for (const std::string& t : texts)
            EXPECT_TRUE(nodeset_append_owned(set, xpath_item_from_text(t)));
        return keep(xpath_result_nodeset(set));
    }
    // A number as a cast would make it: a type name and, for decimals, the canonical text.
    Result* number(double v, const char* type, const char* text = nullptr) {
        Result* r = keep(xpath_result_number(v));
        r->type_name = xs_type_name_intern(type);
        if (text) r->cached_text = heap_strdup(text);
        return r;
    }
    MorvaneDocument* doc = nullptr;
    XpathContext ctx{};
    std::vector<Result*> results;
};

constexpr uint32_t kEq = 2, kNe = 3, kLt = 4, kLe = 5, kGt = 6;

TEST_F(CompareTest, TypedItemsInSequences) {
    const std::string M = "\x03";
    const struct {
        const char* what;
        Result* left;
        uint32_t code;
        Result* right;
        int want;
    } cases[] = {
        // durations are (months, seconds) pairs: a month is not a second
        {"P1M = PT1S", seq({M + "dP1M"}), kEq, seq({M + "dPT1S"}), 0},
        {"P1M != PT1S", seq({M + "dP1M"}), kNe, seq({M + "dPT1S"}), 1},
        {"P1M < PT1S", seq({M + "dP1M"}), kLt, seq({M + "dPT1S"}), 0},
        {"P1M > PT1S", seq({M + "dP1M"}), kGt, seq({M + "dPT1S"}), 0},
        {"P1Y = P12M", seq({M + "dP1Y"}), kEq, seq({M + "dP12M"}), 1},
        {"PT1H < PT61M", seq({M + "dPT1H"}), kLt, seq({M + "dPT61M"}), 1},
        {"P1Y <= P11M", seq({M + "dP1Y"}), kLe, seq({M + "dP11M"}), 0},
        {"PT0S <= P1M", seq({M + "dPT0S"}), kLe, seq({M + "dP1M"}), 1},
        // numbers across their letters
        {"float 0.1 = double 0.1", seq({M + "F0.1"}), kEq, seq({M + "O0.1"}), 0},
        {"float 0.5 = decimal 0.5", seq({M + "F0.5"}), kEq, seq({M + "D0.5"}), 1},
        {"(1, 2) = 2.0", seq({M + "N1", M + "N2"}), kEq, seq({M + "O2.0"}), 1},
        {"(1, 2) != (1, 2)", seq({M + "N1", M + "N2"}), kNe, seq({M + "N1", M + "N2"}), 1},
        {"(1) != (1)", seq({M + "N1"}), kNe, seq({M + "N1"}), 0},
        {"NaN = NaN", seq({M + "ONaN"}), kEq, seq({M + "ONaN"}), 0},
        {"NaN != NaN", seq({M + "ONaN"}), kNe, seq({M + "ONaN"}), 1},
        {"(1, 5) > 4.5", seq({M + "N1", M + "N5"}), kGt, seq({M + "D4.5"}), 1},
        // booleans by truth value, typed values by their form
        {"true = true", seq({M + "Bt"}), kEq, seq({M + "Btrue"}), 1},
        {"date = dateTime", seq({M + "E2020-01-01"}), kEq, seq({M + "T2020-01-01"}), 0},
        {"item = string", seq({M + "N1"}), kEq, seq({"1"}), 0},
        {"() = ()", seq({}), kEq, seq({}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(xpath_compare_results(&ctx, c.code, c.left, c.right), c.want);
    }
}

TEST_F(CompareTest, DecimalsAndFloats) {
    const struct {
        const char* what;
        Result* left;
        uint32_t code;
        Result* right;
        int want;
    } cases[] = {
        // decimals compare by their digits where the doubles are one value
        {"0.1 < 0.1000000000000000055", number(0.1, "xs:decimal", "0.1"), kLt,
         number(0.1000000000000000055, "xs:decimal", "0.1000000000000000055"), 1},
        {"0.1 = 0.1000000000000000055", number(0.1, "xs:decimal", "0.1"), kEq,
         number(0.1000000000000000055, "xs:decimal", "0.1000000000000000055"), 0},
        {"-0 = 0.00", number(-0.0, "xs:decimal", "-0"), kEq, number(0, "xs:decimal", "0.00"), 1},
        {"10.5 > 9.75", number(10.5, "xs:decimal", "10.5"), kGt, number(9.75, "xs:decimal", "9.75"),
         1},
        // a decimal meets a float at single precision; a double stays a double
        {"decimal 0.1 = float 0.1", number(0.1, "xs:decimal", "0.1"), kEq,
         number(static_cast<double>(0.1f), "xs:float"), 1},
        {"double 0.1 = float 0.1", number(0.1, "xs:double"), kEq,
         number(static_cast<double>(0.1f), "xs:float"), 0},
        {"double 0.1 != float 0.1", number(0.1, "xs:double"), kNe,
         number(static_cast<double>(0.1f), "xs:float"), 1},
        // NaN is unequal to everything, itself included
        {"NaN = NaN", number(NAN, "xs:decimal", "NaN"), kEq, number(NAN, "xs:decimal", "NaN"), 0},
        {"NaN != 1", number(NAN, nullptr), kNe, number(1, "xs:decimal", "1"), 1},
        {"NaN <= NaN", number(NAN, nullptr), kLe, number(NAN, nullptr), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(xpath_compare_results(&ctx, c.code, c.left, c.right), c.want);
    }
}

// = and != against a set of eight or more items look each item up in the set's texts, numbers
// and times; the answer must be the one of comparing the item with every member (which a single
// item against the set still does through xpath_compare_results).
TEST_F(CompareTest, LookedUpSetsAnswerAsItemByItem) {
    const std::string M = "\x03";
    // n copies of `text`, then the others
    auto set = [&](int n, const std::string& text, std::initializer_list<std::string> others) {
        std::vector<std::string> texts(static_cast<std::size_t>(n), text);
        texts.insert(texts.end(), others);
        NodeSet* s = nodeset_new();
        s->owns_items = 1;
        s->sequence = 1;
        for (const std::string& t : texts)
            EXPECT_TRUE(nodeset_append_owned(s, xpath_item_from_text(t)));
        return keep(xpath_result_nodeset(s));
    };
    const struct {
        const char* what;
        Result* left;
        uint32_t code;
        Result* right;
        int want;
    } cases[] = {
        // an untyped value meets numbers as a double, strings and untyped values as text
        {"untyped 1.0 = numbers", seq({M + "U1.0"}), kEq, set(8, M + "N7", {M + "N1"}), 1},
        {"untyped 1.0 = strings", seq({M + "U1.0"}), kEq, set(8, "7", {"1"}), 0},
        {"untyped 1 = strings", seq({M + "U1"}), kEq, set(8, "7", {"1"}), 1},
        {"untyped 0 = -0", seq({M + "U0"}), kEq, set(8, M + "N7", {M + "O-0"}), 1},
        {"untyped 5 = decimal 5.0", seq({M + "U5"}), kEq, set(8, M + "N7", {M + "D5.0"}), 1},
        {"untyped 1 = untyped 1.0", seq({M + "U1"}), kEq, set(8, M + "U7", {M + "U1.0"}), 0},
        // times by their second of the day, whatever the zone
        {"times", seq({M + "U13:00:00+01:00"}), kEq, set(8, M + "U7", {M + "U12:00:00Z"}), 1},
        {"time text against another text", seq({M + "U13:00:00+01:00"}), kEq,
         set(8, M + "U7", {M + "U13:00:00"}), 0},
        // other typed values: the untyped text as a value of their type
        {"untyped date = date", seq({M + "U2020-01-01"}), kEq,
         set(8, M + "N7", {M + "E2020-01-01"}), 1},
        // a typed item on the left meets every member by its type
        {"integer = untyped 1.0", seq({M + "N1"}), kEq, set(8, M + "U7", {M + "U1.0"}), 1},
        {"string = untyped", seq({"a"}), kEq, set(8, M + "U7", {M + "Ua"}), 1},
        // != holds unless every member equals the item, counted across the kinds
        {"all equal", seq({M + "Ux"}), kNe, set(7, "x", {M + "Ux"}), 0},
        {"one differs", seq({M + "Ux"}), kNe, set(8, "x", {"y"}), 1},
        {"all equal as numbers", seq({M + "U1"}), kNe, set(7, M + "N1", {M + "O1.0"}), 0},
        {"NaN is unequal", seq({M + "Uabc"}), kNe, set(8, M + "N1", {}), 1},
        {"NaN is never equal", seq({M + "UNaN"}), kEq, set(8, M + "ONaN", {}), 0},
        // several items on the left: any one may hold
        {"second item holds", seq({M + "Uq", M + "U3"}), kEq, set(8, M + "N7", {M + "N3"}), 1},
        {"no item holds", seq({M + "Uq", M + "U4"}), kEq, set(8, M + "N7", {M + "N3"}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLookup* lookup = nullptr;
        EXPECT_EQ(xpath_compare_with_set(&ctx, c.code, c.left, c.right->nodes, &lookup), c.want);
        EXPECT_NE(lookup, nullptr);
        // a second comparison with the same lookup answers alike
        EXPECT_EQ(xpath_compare_with_set(&ctx, c.code, c.left, c.right->nodes, &lookup), c.want);
        set_lookup_free(lookup);
        EXPECT_EQ(xpath_compare_results(&ctx, c.code, c.left, c.right), c.want); // both sides
        // the same answer from the walk over every member
        int walked = 0;
        for (uint64_t i = 0; i < c.left->nodes->count; ++i) {
            Result* one = seq({std::string(static_cast<const ItemNode*>(c.left->nodes->items[i])->text)});
            walked |= xpath_compare_results(&ctx, c.code, one, c.right);
        }
        EXPECT_EQ(walked, c.want);
    }
}

TEST_F(CompareTest, NodeSetsThroughTheInterface) {
    const struct {
        const char* expr;
        const char* want;
    } cases[] = {
        // two node-sets meet item by item: times by their UTC second of the day
        {"//t[1] = //t[2]", "true"},
        {"//t[1] != //t[2]", "false"},
        {"//t[1] = '12:00:00Z'", "false"}, // against a string: bytewise
        {"//d = 'PT1H'", "true"},
        {"//d < 'PT2H'", "false"}, // a duration text is no number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, c.expr);
        ASSERT_NE(r, nullptr) << morvane_document_last_error(doc);
        char* s = morvane_xpath_result_string(r);
        EXPECT_STREQ(s, c.want);
        morvane_free_string(s);
        morvane_xpath_result_free(r);
    }
}

} // namespace
