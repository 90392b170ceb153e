// A QName carries its own namespace: no state of the thread decides what another QName, or a
// later evaluation, reads as its namespace.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/cache/expression_cache.h"

namespace {

std::string eval_string(MorvaneDocument* doc, const char* expr) {
    MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, expr);
    if (!r) return std::string("error: ") + morvane_last_error();
    char* s = morvane_xpath_result_string(r);
    std::string out = s ? s : "";
    morvane_free_string(s);
    morvane_xpath_result_free(r);
    return out;
}

TEST(QNameNamespace, StaysWithItsQName) {
    MorvaneDocument* doc = morvane_parse_string("<r/>", 4, nullptr);
    ASSERT_NE(doc, nullptr);
    // a name made in an earlier evaluation lends nothing to a later one
    EXPECT_EQ(eval_string(doc, "QName('urn:main', 'a')"), "a");
    EXPECT_EQ(eval_string(doc, "namespace-uri-from-QName('q')"), "");
    // a long URI is kept whole
    const std::string uri(600, 'u');
    EXPECT_EQ(eval_string(doc, ("namespace-uri-from-QName(QName('" + uri + "', 'a'))").c_str()),
              uri);
    // threads making and reading their own names at once each read their own
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const std::string mine = "urn:t" + std::to_string(t);
            const std::string expr = "let $q := QName('" + mine +
                                     "', 'p:x') return string-join(for $i in 1 to 200 return "
                                     "namespace-uri-from-QName((QName('urn:other', 'p:x'), $q)[2]),"
                                     " '') = string-join(for $i in 1 to 200 return '" +
                                     mine + "', '')";
            got[static_cast<size_t>(t)] = eval_string(doc, expr.c_str());
            morvane::xpath::expr_cache_drop_unused();
            morvane_thread_cleanup();
        });
    for (std::thread& t : threads) t.join();
    for (const std::string& g : got) EXPECT_EQ(g, "true");
    morvane_document_free(doc);
    morvane::xpath::expr_cache_drop_unused();
    morvane_thread_cleanup();
}

} // namespace
