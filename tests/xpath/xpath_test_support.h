// Shared by the XPath tests: a fixture that leaves the expression cache as it found it, and the
// compile-and-dump helper the golden cases use.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/api/compiled.h"
#include "xpath/cache/expression_cache.h"
#include "xpath/syntax/ast_dump.h"

namespace xpath_test {

// The cache outlives every test; entries nobody holds any more are dropped after each test, so
// the leak check counts only what a test itself still holds.
class XpathTest : public testing::Test {
protected:
    void SetUp() override { morvane::xpath::expr_cache_drop_unused(); }
    void TearDown() override { morvane::xpath::expr_cache_drop_unused(); }
};

// A tree's listing as a std::string.
inline std::string tree_dump(const morvane::xpath::XpathAstNode* tree) {
    morvane::String d = morvane::xpath::xpath_ast_dump(tree);
    return std::string(d.data(), d.size());
}

// The tree listing of a compiled text, or "error: <last error>" when it does not compile.
inline std::string compile_dump(const std::string& text) {
    MorvaneXpathCompiled* c = morvane_xpath_compile(text.c_str());
    if (!c) {
        const char* e = morvane_last_error();
        return std::string("error: ") + (e ? e : "(none)") + "\n";
    }
    std::string d = tree_dump(c->tree);
    morvane_xpath_compiled_free(c);
    return d;
}

} // namespace xpath_test
