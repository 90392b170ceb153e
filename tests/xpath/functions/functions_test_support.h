// Shared by the core function tests: a fixture that parses documents and reads an evaluation
// back as one line, and a switch into a German locale for the locale-independence checks.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/locales.h"
#include "xpath/xpath_test_support.h"

namespace functions_test {

// One line for a result: "true"/"false", a number's or a string's text, node-sets as
// "(item item ...)" with elements by name, attributes as @name=value, other nodes by value.
inline std::string describe(MorvaneXpathResult* r) {
    if (morvane_xpath_result_type(r) != 0) {
        char* s = morvane_xpath_result_string(r);
        std::string out = s ? s : "(null)";
        morvane_free_string(s);
        return out;
    }
    std::string out = "(";
    const size_t n = morvane_xpath_result_count(r);
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        const int kind = morvane_xpath_result_node_kind(r, i);
        const char* name = morvane_xpath_result_node_name(r, i);
        const char* value = morvane_xpath_result_node_value(r, i);
        if (kind == 0)
            out += name ? name : "?";
        else if (kind == 1)
            out += std::string("@") + (name ? name : "") + "=" + (value ? value : "");
        else
            out += std::string("'") + (value ? value : "") + "'";
    }
    return out + ")";
}

class FunctionsTest : public xpath_test::XpathTest {
protected:
    void TearDown() override {
        for (MorvaneDocument* d : docs_) morvane_document_free(d);
        docs_.clear();
        XpathTest::TearDown();
        morvane_thread_cleanup();
    }
    MorvaneDocument* parse(const std::string& text) {
        MorvaneDocument* d = morvane_parse_string(text.data(), text.size(), nullptr);
        EXPECT_NE(d, nullptr) << text;
        if (d) docs_.push_back(d);
        return d;
    }
    // The value of `expr` at the first node `at` selects (the document node when `at` is
    // empty), or "error: <message>" when the evaluation fails.
    std::string eval(MorvaneDocument* d, const std::string& expr, const std::string& at = "",
                     MorvaneXpathVariableSet* vars = nullptr) {
        if (!d) return "no document";
        MorvaneNode* node = nullptr;
        // the context result stays alive: attribute and namespace nodes belong to it
        MorvaneXpathResult* c = nullptr;
        if (!at.empty()) {
            c = morvane_xpath_eval(d, nullptr, at.c_str());
            node = morvane_xpath_result_get_node(c, 0);
            if (!node) {
                morvane_xpath_result_free(c);
                return "no context " + at;
            }
        }
        MorvaneXpathResult* r =
            vars ? morvane_xpath_eval_with_vars_context(d, node, expr.c_str(), vars)
                 : morvane_xpath_eval_ns(d, node, expr.c_str(), nullptr);
        morvane_xpath_result_free(c);
        if (!r) {
            const char* e = morvane_document_last_error(d);
            return std::string("error: ") + (e ? e : "");
        }
        std::string s = describe(r);
        morvane_xpath_result_free(r);
        return s;
    }
    // A document the expression does not look at.
    MorvaneDocument* any_doc() {
        if (!plain_) plain_ = parse("<r/>");
        return plain_;
    }

private:
    std::vector<MorvaneDocument*> docs_;
    MorvaneDocument* plain_ = nullptr;
};

struct Case {
    const char* expr;
    const char* want;
};

} // namespace functions_test
