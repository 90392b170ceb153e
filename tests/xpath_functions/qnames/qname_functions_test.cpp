// The last QName namespace belongs to the thread that set it.
#include <string>
#include <thread>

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

TEST(QNameNamespace, IsPerThread) {
    MorvaneDocument* doc = morvane_parse_string("<r/>", 4, nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(eval_string(doc, "QName('urn:main', 'a')"), "a");
    std::string other_before, other_after;
    std::thread t([&] {
        other_before = eval_string(doc, "namespace-uri-from-QName('q')");
        (void)eval_string(doc, "QName('urn:other', 'b')");
        other_after = eval_string(doc, "namespace-uri-from-QName('zz:q')");
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
    });
    t.join();
    EXPECT_EQ(other_before, "");
    EXPECT_EQ(other_after, "urn:other");
    EXPECT_EQ(eval_string(doc, "namespace-uri-from-QName('q')"), "urn:main");
    // a long URI is kept to 511 bytes
    const std::string uri(600, 'u');
    (void)eval_string(doc, ("QName('" + uri + "', 'a')").c_str());
    EXPECT_EQ(eval_string(doc, "namespace-uri-from-QName('q')"), uri.substr(0, 511));
    morvane_document_free(doc);
    morvane::xpath::expr_cache_drop_unused();
    morvane_thread_cleanup();
}

} // namespace
