// Parsing under memory failure and at size: every failed allocation of a constructor-heavy
// parse gives NULL and leaves nothing behind, and the scan and rewrite of many sibling direct
// elements grow linearly with their number.
#include <algorithm>
#include <chrono>

#include "support/cpu_clock.h"
#include "support/leak_check.h"
#include "xquery_test_support.h"

using namespace xq_test;

namespace {

TEST(XqueryLimits, EveryAllocationFailureGivesNullOrAWholeQuery) {
    static const char kQuery[] =
        "declare namespace p = 'urn:p';\n"
        "declare function local:f($a, $b) { <p:w n=\"{$a}\">{$b}</p:w> };\n"
        "for $x at $i in //a let $y := <e a=\"x{$x}y\" b='it''s'>&lt;{{t}}<![CDATA[c]]>"
        "<!--k--><?pi d?><f xmlns=\"urn:f\"><g/></f></e>\n"
        "where $i > 0 group by $k := string($x) order by $k descending\n"
        "return (`v{$k}w`, ordered { <r>{$y}</r> })";
    // the query parses, and its dump is the same whatever allocation failed before
    QueryPtr whole = parse(kQuery);
    ASSERT_TRUE(whole) << morvane_last_error();
    const std::string want(morvane::xquery::xquery_dump(*whole));
    whole.reset();
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        MorvaneXquery* q = morvane_xquery_parse(kQuery, sizeof kQuery - 1);
        if (!q) return false;
        morvane_test::FailurePause pause;
        const bool same = std::string(morvane::xquery::xquery_dump(*q)) == want;
        morvane_xquery_free(q);
        return same;
    });
    // hundreds of records, texts and tree nodes: a short walk would prove nothing
    EXPECT_GT(walked, 150);
}

// The least CPU time of three scans and rewrites of `text`: the query's own work. The XPath
// parse that follows is the engine's, and its large token arrays make the page faults of a
// loaded machine, not the query code, decide such a timing.
std::chrono::nanoseconds scan_time(const std::string& text) {
    std::chrono::nanoseconds best = std::chrono::nanoseconds::max();
    for (int round = 0; round < 3; ++round) {
        const auto start = morvane_test::CpuClock::now();
        morvane::xquery::Cursor c{text.data(), text.data() + text.size()};
        morvane::xquery::xquery_scan_expression_end(c, false, true);
        morvane::String out;
        const bool ok = morvane::xquery::xquery_rewrite(text, nullptr, nullptr, &out);
        const auto spent = morvane_test::CpuClock::now() - start;
        EXPECT_TRUE(ok && c.pos == c.end);
        best = std::min(best, std::chrono::duration_cast<std::chrono::nanoseconds>(spent));
    }
    return best;
}

TEST(XqueryLimits, SiblingConstructorsScanInLinearTime) {
    auto query = [](int n) {
        std::string text = "(";
        for (int i = 0; i < n; ++i) {
            text += i ? ", " : "";
            text += "<a k=\"v{$x}\"><b>{$x + ";
            text += std::to_string(i);
            text += "}</b>t&amp;</a>";
        }
        return text + ")";
    };
    // eight times the siblings: linear work takes about 8 times as long, quadratic about 64;
    // the bound sits between them, far from both, so a loaded machine's noise cannot cross it
    const std::string small_text = query(2500), large_text = query(20000);
    const auto small = scan_time(small_text);
    const auto large = scan_time(large_text);
    EXPECT_LE(static_cast<double>(large.count()), 24.0 * static_cast<double>(small.count()))
        << "2,500 siblings: " << small.count() / 1000 << " us, 20,000: " << large.count() / 1000
        << " us";
    // and the whole query parses through the export
    EXPECT_TRUE(parse("for $x in (1) return " + large_text));
}

} // namespace
