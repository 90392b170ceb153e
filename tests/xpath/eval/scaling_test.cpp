// Steps that once did work proportional to the whole document for every node they were asked
// about: a positional step built its entire axis before picking the nth node, and a path inside
// a predicate that reads nothing of the node being filtered was evaluated again for every
// node. The time tests bound the ratio between 5,000 and 20,000 nodes (quadratic work gives
// about 16), never a time; the answer tables compare with the roads that keep no shortcut.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/cpu_clock.h"
#include "support/leak_check.h"
#include "xpath/xpath_test_support.h"

namespace {

using morvane_test::CpuClock;

// n x elements among y elements: x k carries i="k mod 97" and g="k".
std::string siblings(int n) {
    std::string s = "<r>";
    for (int i = 0; i < n; ++i) {
        s += "<x i=\"" + std::to_string(i % 97) + "\" g=\"" + std::to_string(i) + "\"/>";
        if (i % 3 == 0) s += "<y/>";
    }
    return s + "</r>";
}

class ScalingTest : public xpath_test::ParsedDocumentsTest {
protected:
    // The CPU time of the fastest of three evaluations, after one that warms the caches; the
    // result must be a node-set of `count` items.
    CpuClock::duration time_of(MorvaneDocument* doc, const char* expr, size_t count) {
        CpuClock::duration best = CpuClock::duration::max();
        for (int run = 0; run < 4; ++run) {
            const auto start = CpuClock::now();
            MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, expr);
            const auto spent = CpuClock::now() - start;
            EXPECT_NE(r, nullptr) << expr << ": " << morvane_document_last_error(doc);
            EXPECT_EQ(morvane_xpath_result_count(r), count) << expr;
            morvane_xpath_result_free(r);
            if (run > 0) best = std::min(best, spent);
        }
        return best;
    }
    // The items of a result, for comparing two roads: elements and other tree nodes by
    // address, attributes and namespace nodes (made anew by each evaluation) by name and value.
    std::vector<std::string> nodes_of(MorvaneDocument* doc, const std::string& expr) {
        MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, expr.c_str());
        EXPECT_NE(r, nullptr) << expr << ": " << morvane_document_last_error(doc);
        std::vector<std::string> out;
        for (size_t i = 0; i < morvane_xpath_result_count(r); ++i) {
            const char* name = morvane_xpath_result_node_name(r, i);
            const char* value = morvane_xpath_result_node_value(r, i);
            std::string item = std::to_string(morvane_xpath_result_node_kind(r, i)) + " " +
                               (name ? name : "") + "=" + (value ? value : "");
            const int kind = morvane_xpath_result_node_kind(r, i);
            if (kind == 0 || kind == 2)
                item += " @" + std::to_string(reinterpret_cast<uintptr_t>(
                                   morvane_xpath_result_get_node(r, i)));
            out.push_back(item);
        }
        morvane_xpath_result_free(r);
        return out;
    }
};

struct ScalingRow {
    const char* expr;
    size_t (*count)(int n); // the expected answer's size at n x elements
};

TEST_F(ScalingTest, WorkGrowsLinearlyFrom5000To20000Nodes) {
    const ScalingRow rows[] = {
        {"//x/following-sibling::x[1]", [](int n) { return size_t(n - 1); }},
        {"//x/preceding-sibling::x[1]", [](int n) { return size_t(n - 1); }},
        {"//x/following-sibling::*[2]", [](int n) { return size_t(n - 1); }},
        {"//x/following::x[1]", [](int n) { return size_t(n - 1); }},
        // the x whose i is that of x 3
        {"//x[@i = //x[@g = 3]/@i]", [](int n) { return size_t((n - 3 + 96) / 97); }},
    };
    MorvaneDocument* small = parse(siblings(5000));
    MorvaneDocument* large = parse(siblings(20000));
    ASSERT_TRUE(small && large);
    for (const ScalingRow& row : rows) {
        SCOPED_TRACE(row.expr);
        // the sizes are timed in turns, so that a burst of load slows both alike
        CpuClock::duration t5 = CpuClock::duration::max(), t20 = CpuClock::duration::max();
        for (int round = 0; round < 3; ++round) {
            t5 = std::min(t5, time_of(small, row.expr, row.count(5000)));
            t20 = std::min(t20, time_of(large, row.expr, row.count(20000)));
        }
        // below a millisecond the clock's grain decides the ratio; linear work gives about 4,
        // quadratic about 16, and a loaded machine's page faults can push linear work past 8
        const auto floor = std::max<CpuClock::duration>(t5, std::chrono::milliseconds(1));
        EXPECT_LE(t20, floor * 10) << "5,000 nodes: " << t5.count()
                                  << " ns, 20,000 nodes: " << t20.count() << " ns";
    }
}

// n x elements, x k with i="k" and g="k mod 100" and a y child: //x[@g = 3] selects n/100 of
// them, so the set an x's @i is compared with grows with the document.
std::string growing_set(int n) {
    std::string s = "<r>";
    for (int k = 0; k < n; ++k)
        s += "<x i='" + std::to_string(k) + "' g='" + std::to_string(k % 100) + "'><y>" +
             std::to_string(k) + "</y></x>";
    return s + "</r>";
}

// = between each node and a set that grows with the document looks the node up in the set:
// comparing it with every item makes the work quadratic (eight times the nodes, 64 times the
// time; linear work gives 8). The sizes are timed in turns, so that a burst of load on the
// machine slows all of them alike.
// The set comes from a path in the predicate, from a variable bound by the expression, or from
// one whose name is used on the left.
TEST_F(ScalingTest, ComparisonWithAGrowingSetGrowsLinearly) {
    const char* const exprs[] = {
        "//x[@i = //x[@g = 3]/@i]",
        "let $s := //x[@g = 3]/@i return //x[@i = $s]",
        "let $s := //x[@g = 3]/@i return //x[$s = @i]",
    };
    const int sizes[] = {5000, 10000, 20000, 40000};
    MorvaneDocument* sets[4];
    for (int i = 0; i < 4; ++i) ASSERT_NE(sets[i] = parse(growing_set(sizes[i])), nullptr);
    for (const char* expr : exprs) {
        CpuClock::duration best[4];
        for (auto& b : best) b = CpuClock::duration::max();
        for (int round = 0; round < 3; ++round)
            for (int i = 0; i < 4; ++i)
                best[i] = std::min(best[i], time_of(sets[i], expr, size_t(sizes[i] / 100)));
        // about 2 per doubling over three doublings (a pairwise comparison gives 4 per
        // doubling, 64 in all); 2.5 per doubling leaves room for a loaded machine and for the
        // bigger documents' cache misses. Below 2 ms the clock's grain decides.
        const auto floor = std::max<CpuClock::duration>(best[0], std::chrono::milliseconds(2));
        EXPECT_LE(best[3], floor * 2.5 * 2.5 * 2.5)
            << expr << "\n5,000: " << best[0].count() << " ns, 10,000: " << best[1].count()
            << " ns, 20,000: " << best[2].count() << " ns, 40,000: " << best[3].count() << " ns";
    }
}

// A variable's set is looked up only while the variable holds it: the name bound to another set,
// in turn or inside, answers for that set, and either side of = and != may be the variable.
TEST_F(ScalingTest, VariableSetsAnswerForTheValueTheyHold) {
    MorvaneDocument* doc = parse(growing_set(3000));
    ASSERT_NE(doc, nullptr);
    const struct {
        const char* expr;
        const char* want;
    } cases[] = {
        {"string-join(for $k in (1, 0, 2, 1, 0) return string(let $s := (1 to 20) ! (. + $k * 100) "
         "return //x[@i = 105]/@i = $s), ' ')",
         "true false false true false"},
        {"string-join((let $s := (1 to 20) return (//x[@i = 5]/@i = $s, let $s := (30 to 50) "
         "return //x[@i = 5]/@i = $s, $s = //x[@i = 5]/@i, $s != //x[@i = 5]/@i)) ! string(.), "
         "' ')",
         "true false true true"},
        {"string(let $s := //x[@g = 3]/@i return count(//x[@i = $s]))", "30"},
        {"string(let $s := //x[@g = 3]/@i return count(//x[@i != $s]))", "3000"},
        {"string(let $s := //y return count(//x[$s = @i]))", "3000"},
        {"string(let $s := //x[@g = 3]/@i ! string(.) return count(//x[@i = $s]))", "30"},
        {"string(let $s := //x[@g = 3]/@i ! number(.) return count(//x[@i = $s]))", "30"},
        {"string(let $s := //x[@g = 3]/@i ! (. || ' ') return count(//x[@i = $s]))", "0"},
    };
    for (const auto& c : cases) {
        MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, c.expr);
        ASSERT_NE(r, nullptr) << c.expr << ": " << morvane_document_last_error(doc);
        char* text = morvane_xpath_result_string(r);
        EXPECT_STREQ(text, c.want) << c.expr;
        morvane_free_string(text);
        morvane_xpath_result_free(r);
    }
}

// A positional predicate that stops the walk early selects what the full axis would.
TEST_F(ScalingTest, PositionalStepsSelectWhatTheWholeAxisSelects) {
    MorvaneDocument* doc =
        parse("<r xmlns:p='urn:p'><a k='1' l='2' m='3'><b/>t<b n='1'/><!--c--><b/><c/></a>"
              "<a><c/><b n='2'/></a><d><e><f/></e></d></r>");
    ASSERT_NE(doc, nullptr);
    const char* const steps[] = {
        "//b/following-sibling::*",
        "//b/preceding-sibling::*",
        "//b/following-sibling::node()",
        "//c/preceding::*",
        "//a/following::*",
        "//f/ancestor::*",
        "//f/ancestor-or-self::*",
        "/r/a/child::b",
        "//a/attribute::*",
        "//a/namespace::*",
        "/r/child::node()",
        "//b/following-sibling::b",
    };
    // each predicate beside one that is no literal number, so walks the whole axis
    const std::pair<const char*, const char*> predicates[] = {
        {"[1]", "[position() = 1]"},
        {"[2]", "[position() = 2]"},
        {"[3]", "[position() = 3]"},
        {"[7]", "[position() = 7]"},
        {"[1.0]", "[position() = 1]"},
        {"[1][@n]", "[position() = 1][@n]"},
        {"[2][self::b]", "[position() = 2][self::b]"},
        {"[1][1]", "[position() = 1][position() = 1]"},
    };
    for (const char* step : steps) {
        for (auto [pred, equivalent] : predicates) {
            const std::string fast = std::string(step) + pred;
            const std::string whole = std::string(step) + equivalent;
            EXPECT_EQ(nodes_of(doc, fast), nodes_of(doc, whole)) << fast << " vs " << whole;
        }
    }
}

// A path kept for one evaluation gives what evaluating it every time gives, also where it
// must not be kept: a variable, a loop or another document changes its answer.
TEST_F(ScalingTest, KeptPathsAnswerAsUnkeptOnes) {
    MorvaneDocument* doc = parse("<r><x i='1' g='3'/><x i='2'/><x i='1'/><y i='2' g='3'/></r>");
    MorvaneDocument* other = parse("<r><x i='2' g='3'/><x i='2'/></r>");
    ASSERT_TRUE(doc && other);
    struct Row {
        const char* expr;
        const char* answer;
    } rows[] = {
        {"count(//x[@i = //x[@g = 3]/@i])", "2"},
        {"count(//x[@i = //*[@g = 3]/@i])", "3"},
        {"string-join(for $g in ('3', '4') return string(count(//x[@i = //x[@g = $g]/@i])), ',')",
         "2,0"},
        {"string-join(//x ! string(count(//x[@i = current-dateTime()])), ',')", "0,0,0"},
        {"count(//x[. is (//x)[2]])", "1"},
        {"string-join(//x/string(count(/r/x[@i = 1])), '')", "222"},
        {"count(//x[@i = //x[last()]/@i])", "2"},
    };
    for (const Row& row : rows) {
        MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, row.expr);
        ASSERT_NE(r, nullptr) << row.expr << ": " << morvane_document_last_error(doc);
        char* s = morvane_xpath_result_string(r);
        EXPECT_STREQ(s, row.answer) << row.expr;
        morvane_free_string(s);
        morvane_xpath_result_free(r);
    }
    // the same compiled path evaluated at nodes of two documents reads each document's root
    MorvaneXpathCompiled* c = morvane_xpath_compile("count(//x[@i = //x[@g = 3]/@i])");
    ASSERT_NE(c, nullptr);
    for (auto [d, want] : {std::pair{doc, 2.0}, std::pair{other, 2.0}, std::pair{doc, 2.0}}) {
        MorvaneXpathResult* r = morvane_xpath_compiled_eval(c, d, nullptr);
        EXPECT_EQ(morvane_xpath_result_number(r), want);
        morvane_xpath_result_free(r);
    }
    morvane_xpath_compiled_free(c);
}

// Every allocation of the two shortcuts may fail: the evaluation then fails and keeps nothing.
TEST_F(ScalingTest, EveryAllocationFailureIsReported) {
    MorvaneDocument* doc = parse(siblings(40));
    ASSERT_NE(doc, nullptr);
    for (const char* expr :
         {"//x[@i = //x[@g = 3]/@i]", "//x/following-sibling::x[2]", "//x/attribute::*[2]"}) {
        SCOPED_TRACE(expr);
        // the document's element index comes with its second evaluation (a build that runs out
        // of memory leaves the tree to answer): have it before the walk counts allocations
        for (int warm = 0; warm < 2; ++warm) morvane_xpath_result_free(morvane_xpath_eval(doc, nullptr, expr));
        const int64_t reached = morvane_test::walk_every_allocation([&] {
            MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, expr);
            const bool ok = r != nullptr && morvane_xpath_result_count(r) > 0;
            morvane_xpath_result_free(r);
            return ok;
        });
        EXPECT_GT(reached, 3);
    }
}

} // namespace
