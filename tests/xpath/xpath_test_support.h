// Shared by the XPath tests: a fixture that leaves the expression cache as it found it, one that
// adds a small document and a variable set, one that holds parsed documents, and the
// compile-and-dump helper the golden cases use.
#pragma once

#include <string>
#include <vector>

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

// XpathTest with a small document D (two a elements, one nested, and a comment) and a variable
// set for morvane_xpath_eval_with_vars; the thread's pools are drained after each test.
class DocumentTest : public XpathTest {
protected:
    static constexpr char kD[] = "<r><a id=\"1\">x</a><b><a id=\"2\">y</a></b><!--c--></r>";
    void SetUp() override {
        XpathTest::SetUp();
        doc = morvane_parse_string(kD, sizeof kD - 1, nullptr);
        ASSERT_NE(doc, nullptr);
        vars = morvane_xpath_variable_set_new();
        ASSERT_NE(vars, nullptr);
    }
    void TearDown() override {
        morvane_xpath_variable_set_free(vars);
        morvane_document_free(doc);
        XpathTest::TearDown();
        morvane_thread_cleanup();
    }
    // The document's last error, "" when none.
    std::string error() const {
        const char* e = morvane_document_last_error(doc);
        return e ? e : "";
    }
    MorvaneDocument* doc = nullptr;
    MorvaneXpathVariableSet* vars = nullptr;
};

// XpathTest with documents parsed on request (parse()) and freed after the test.
class ParsedDocumentsTest : public XpathTest {
protected:
    void TearDown() override {
        for (MorvaneDocument* d : docs) morvane_document_free(d);
        XpathTest::TearDown();
        morvane_thread_cleanup();
    }
    MorvaneDocument* parse(const std::string& text) {
        MorvaneDocument* d = morvane_parse_string(text.data(), text.size(), nullptr);
        EXPECT_NE(d, nullptr) << text;
        docs.push_back(d);
        return d;
    }
    std::vector<MorvaneDocument*> docs;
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
