// A query that compares each node with a set bound to a variable reads the set once per run,
// not once per node, and answers for the value the variable holds at each comparison.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/cpu_clock.h"
#include "xquery_test_support.h"

namespace {

using morvane_test::CpuClock;

// The expression cache and the thread's pools are emptied after each test, so that the leak
// check counts only what a test itself still holds.
class XqueryScaling : public testing::Test {
protected:
    void TearDown() override {
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
    }
};

// n x elements, x k with i="k" and g="k mod 100" and a y child holding k.
std::string growing_set(int n) {
    std::string s = "<r>";
    for (int k = 0; k < n; ++k)
        s += "<x i='" + std::to_string(k) + "' g='" + std::to_string(k % 100) + "'><y>" +
             std::to_string(k) + "</y></x>";
    return s + "</r>";
}

struct DocFree {
    void operator()(MorvaneDocument* d) const { morvane_document_free(d); }
};
using DocPtr = std::unique_ptr<MorvaneDocument, DocFree>;

DocPtr parse_doc(const std::string& text) {
    return DocPtr(morvane_parse_string(text.data(), text.size(), nullptr));
}

// The query's result as text; "<fail: message>" when it fails.
std::string run_text(const MorvaneXquery* q, MorvaneDocument* doc) {
    MorvaneXpathResult* r = morvane_xquery_eval(q, doc, nullptr);
    if (!r) {
        const char* e = morvane_document_last_error(doc);
        return std::string("<fail: ") + (e ? e : "") + ">";
    }
    char* s = morvane_xpath_result_string(r);
    std::string out = s ? s : "<no text>";
    morvane_free_string(s);
    morvane_xpath_result_free(r);
    return out;
}

// The CPU time of the fastest of three runs after one that warms the caches.
CpuClock::duration time_of(const MorvaneXquery* q, MorvaneDocument* doc, const std::string& want) {
    CpuClock::duration best = CpuClock::duration::max();
    for (int run = 0; run < 4; ++run) {
        const auto start = CpuClock::now();
        const std::string got = run_text(q, doc);
        const auto spent = CpuClock::now() - start;
        EXPECT_EQ(got, want);
        if (run > 0) best = std::min(best, spent);
    }
    return best;
}

// Eight times the nodes: a lookup in the set takes about 8 times as long, a comparison with
// every item of a set that grows with the document 64 times. The sizes are timed in turns.
TEST_F(XqueryScaling, ComparisonWithAVariableSetGrowsLinearly) {
    const char* const text = "let $s := //x[@g = 3]/@i return count(//x[@i = $s])";
    xq_test::QueryPtr q = xq_test::parse(text);
    ASSERT_TRUE(q);
    const int sizes[] = {5000, 10000, 20000, 40000};
    DocPtr docs[4];
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(docs[i] = parse_doc(growing_set(sizes[i])));
    CpuClock::duration best[4];
    for (auto& b : best) b = CpuClock::duration::max();
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 4; ++i)
            best[i] = std::min(best[i],
                               time_of(q.get(), docs[i].get(), std::to_string(sizes[i] / 100)));
    // 2.5 per doubling leaves room for a loaded machine; below 2 ms the clock's grain decides
    const auto floor = std::max<CpuClock::duration>(best[0], std::chrono::milliseconds(2));
    EXPECT_LE(best[3], floor * 2.5 * 2.5 * 2.5)
        << "5,000: " << best[0].count() << " ns, 10,000: " << best[1].count()
        << " ns, 20,000: " << best[2].count() << " ns, 40,000: " << best[3].count() << " ns";
}

// The same name bound to another set, tuple after tuple or inside, answers for that set.
TEST_F(XqueryScaling, VariableSetsAnswerForTheValueTheyHold) {
    DocPtr doc = parse_doc(growing_set(3000));
    ASSERT_TRUE(doc);
    const struct {
        const char* query;
        const char* want;
    } cases[] = {
        {"string-join(for $k in (1, 0, 2, 1, 0) let $s := (1 to 20) ! (. + $k * 100) "
         "return string(//x[@i = 105]/@i = $s), ' ')",
         "true false false true false"},
        {"let $s := (1 to 20) return string-join((//x[@i = 5]/@i = $s, "
         "(let $s := (30 to 50) return //x[@i = 5]/@i = $s), $s != //x[@i = 5]/@i) ! string(.), "
         "' ')",
         "true false true"},
        {"let $s := //y return count(//x[$s = @i])", "3000"},
        {"let $s := //x[@g = 3]/@i ! string(.) return count(//x[@i = $s])", "30"},
    };
    for (const auto& c : cases) {
        xq_test::QueryPtr q = xq_test::parse(c.query);
        ASSERT_TRUE(q) << c.query;
        EXPECT_EQ(run_text(q.get(), doc.get()), c.want) << c.query;
    }
}

} // namespace
