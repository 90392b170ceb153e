// Loops over maps, arrays and folds that once did work proportional to the whole value on
// every step: a map or array read through a variable was copied and scanned per read, and a
// fold appending to a sequence copied it per step. The tests bound the ratio between 5,000 and
// 20,000 entries (quadratic work gives about 16), never a time.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/cpu_clock.h"
#include "xpath/cache/expression_cache.h"

namespace {

using morvane_test::CpuClock;

struct Row {
    const char* expr; // N stands for the size
    double (*answer)(double n);
};

std::string with_size(std::string expr, int n) {
    for (std::size_t at; (at = expr.find('N')) != std::string::npos;)
        expr.replace(at, 1, std::to_string(n));
    return expr;
}

class LoopScaling : public testing::Test {
protected:
    void SetUp() override { doc_ = morvane_parse_string("<r/>", 4, nullptr); }
    void TearDown() override {
        morvane_document_free(doc_);
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
    }
    // The CPU time of one evaluation, which must give `want`.
    CpuClock::duration time_of(const std::string& expr, double want) {
        const auto start = CpuClock::now();
        MorvaneXpathResult* r = morvane_xpath_eval(doc_, nullptr, expr.c_str());
        const auto spent = CpuClock::now() - start;
        EXPECT_NE(r, nullptr) << expr << ": " << morvane_document_last_error(doc_);
        EXPECT_EQ(morvane_xpath_result_number(r), want) << expr;
        morvane_xpath_result_free(r);
        return spent;
    }
    // The quickest of five rounds at each size, the two sizes timed in turns, so that a pause
    // or a busy spell of a loaded machine falls on both rather than reading as growth.
    std::pair<CpuClock::duration, CpuClock::duration> quickest(const Row& row, int small,
                                                               int large) {
        const std::string a = with_size(row.expr, small), b = with_size(row.expr, large);
        auto best_a = CpuClock::duration::max(), best_b = CpuClock::duration::max();
        for (int round = 0; round < 5; ++round) {
            best_a = std::min(best_a, time_of(a, row.answer(small)));
            best_b = std::min(best_b, time_of(b, row.answer(large)));
        }
        return {best_a, best_b};
    }
    MorvaneDocument* doc_ = nullptr;
};

TEST_F(LoopScaling, MapArrayAndFoldLoopsGrowLinearly) {
    // each map and array is read four times per entry, so the reads, not the one build,
    // decide the time
    const Row rows[] = {
        {"let $m := map:merge(for $i in 1 to N return map{$i : $i}) "
         "return sum(for $i in 1 to N, $k in 1 to 4 return map:get($m, $i))",
         [](double n) { return 2 * n * (n + 1); }},
        {"let $m := map:merge(for $i in 1 to N return map{$i : $i}) "
         "return count(for $i in 1 to N, $k in 1 to 4 return map:contains($m, $i)[.])",
         [](double n) { return 4 * n; }},
        {"let $m := map:merge(for $i in 1 to N return map{$i : $i}) "
         "return sum(for $i in 1 to N, $k in 1 to 4 return map:size($m))",
         [](double n) { return 4 * n * n; }},
        {"let $a := array{1 to N} return sum(for $i in 1 to N, $k in 1 to 4 return "
         "array:get($a, $i))",
         [](double n) { return 2 * n * (n + 1); }},
        {"let $a := array{1 to N} return sum(for $i in 1 to N, $k in 1 to 4 return "
         "array:size($a))",
         [](double n) { return 4 * n * n; }},
        {"count(fold-left(1 to N, (), function($acc, $x) { ($acc, $x) }))",
         [](double n) { return n; }},
        {"count(fold-right(1 to N, (), function($x, $acc) { ($acc, $x) }))",
         [](double n) { return n; }},
        {"count(array:fold-left(array{1 to N}, (), function($acc, $x) { ($acc, $x) }))",
         [](double n) { return n; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expr);
        const auto [t5, t20] = quickest(row, 5000, 20000);
        // below a millisecond the clock's grain decides the ratio
        const auto floor = std::max<CpuClock::duration>(t5, std::chrono::milliseconds(1));
        EXPECT_LE(t20, floor * 8) << "5,000 entries: " << t5.count()
                                  << " ns, 20,000 entries: " << t20.count() << " ns";
    }
}

} // namespace
