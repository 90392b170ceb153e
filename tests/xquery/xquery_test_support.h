// Helpers shared by the XQuery tests: parsing through the export, and evaluating a plain
// query's rewritten return expression through the XPath engine on a small document.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/cache/expression_cache.h"
#include "xquery/syntax/query.h"

namespace xq_test {

struct QueryFree {
    void operator()(MorvaneXquery* q) const { morvane_xquery_free(q); }
};
using QueryPtr = std::unique_ptr<MorvaneXquery, QueryFree>;

inline QueryPtr parse(const std::string& text) {
    return QueryPtr(morvane_xquery_parse(text.data(), text.size()));
}

// The string value of an XPath text evaluated on `xml`; "<fail>" when it fails.
inline std::string eval_text(const char* expression,
                             const char* xml = "<r><a><start>x</start></a><a/></r>") {
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(xml, std::strlen(xml), &status);
    if (!doc) return "<no document>";
    MorvaneXpathResult* result = morvane_xpath_eval(doc, nullptr, expression);
    std::string out = "<fail>";
    if (result) {
        char* s = morvane_xpath_result_string(result);
        if (s) out = s;
        morvane_free_string(s);
        morvane_xpath_result_free(result);
    }
    morvane_document_free(doc);
    // the engine's caches keep what it compiled; the leak check counts only the query's memory
    morvane::xpath::expr_cache_drop_unused();
    morvane_thread_cleanup();
    return out;
}

} // namespace xq_test
