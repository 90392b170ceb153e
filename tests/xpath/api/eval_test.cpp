// The evaluation interface: literals, variables, sets, application functions, filters, the
// version check and the error texts.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/xpath_test_support.h"

namespace {

const char kD[] = "<r><a id=\"1\">x</a><b><a id=\"2\">y</a></b><!--c--></r>";

class EvalTest : public xpath_test::XpathTest {
protected:
    void SetUp() override {
        XpathTest::SetUp();
        doc = morvane_parse_string(kD, sizeof kD - 1, nullptr);
        ASSERT_NE(doc, nullptr);
    }
    void TearDown() override {
        morvane_document_free(doc);
        XpathTest::TearDown();
        morvane_thread_cleanup();
    }
    std::string str(MorvaneXpathResult* r) {
        char* s = morvane_xpath_result_string(r);
        std::string out = s ? s : "(null)";
        morvane_free_string(s);
        morvane_xpath_result_free(r);
        return out;
    }
    std::string error() {
        const char* e = morvane_document_last_error(doc);
        return e ? e : "";
    }
    MorvaneDocument* doc = nullptr;
};

std::vector<std::string> g_args;
char* record_args(const char** argv, int argc, void* user) {
    g_args.assign(argv, argv + argc);
    const char* tag = static_cast<const char*>(user);
    return tag ? strdup(tag) : nullptr;
}

TEST_F(EvalTest, LiteralsAndNumberText) {
    MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, "1.5");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(morvane_xpath_result_type(r), 2);
    EXPECT_EQ(str(r), "1.5");
    // an integer literal is exact and prints all its digits; a double keeps the short form
    EXPECT_EQ(str(morvane_xpath_eval(doc, nullptr, "3000000000")), "3000000000");
    EXPECT_EQ(str(morvane_xpath_eval(doc, nullptr, "3000000000.5 - 0.5")), "3e+09");
    EXPECT_EQ(str(morvane_xpath_eval(doc, nullptr, "'a'")), "a");
}

TEST_F(EvalTest, VariablesAndLocale) {
    MorvaneXpathVariableSet* vs = morvane_xpath_variable_set_new();
    ASSERT_NE(vs, nullptr);
    ASSERT_EQ(morvane_xpath_variable_set_number(vs, "n", 2.5), 0);
    EXPECT_EQ(str(morvane_xpath_eval_with_vars(doc, "$n", vs)), "2.5");
    ASSERT_EQ(morvane_xpath_variable_set_boolean(vs, "x", 1), 0);
    EXPECT_EQ(morvane_xpath_variable_set_number(vs, "x", 1), -1);
    EXPECT_EQ(str(morvane_xpath_eval_with_vars(doc, "$x", vs)), "true");
    EXPECT_EQ(morvane_xpath_variable_set_number(nullptr, "x", 1), -4);
    EXPECT_EQ(morvane_xpath_variable_set_string(vs, "", "v"), -1);
    ASSERT_EQ(morvane_xpath_variable_set_string(vs, "s", "2.5"), 0);
    const char* saved = std::setlocale(LC_NUMERIC, nullptr);
    std::string old = saved ? saved : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        MorvaneXpathResult* r = morvane_xpath_eval_with_vars(doc, "$s", vs);
        EXPECT_EQ(morvane_xpath_result_number(r), 2.5);
        morvane_xpath_result_free(r);
        std::setlocale(LC_NUMERIC, old.c_str());
    }
    EXPECT_EQ(morvane_xpath_eval_with_vars(doc, "$nope", vs), nullptr);
    EXPECT_EQ(error(), "Undefined variable: nope");
    EXPECT_EQ(morvane_xpath_eval(doc, nullptr, "$n"), nullptr);
    EXPECT_EQ(error(), "Variable 'n' not found (no variable set provided)");
    morvane_xpath_variable_set_free(vs);
}

TEST_F(EvalTest, NamespaceSets) {
    MorvaneXpathNsSet* ns = morvane_xpath_ns_set_new();
    ASSERT_NE(ns, nullptr);
    EXPECT_EQ(morvane_xpath_ns_set_add(ns, "", "u"), -4);
    EXPECT_EQ(morvane_xpath_ns_set_add(ns, "p", "u1"), 0);
    EXPECT_EQ(morvane_xpath_ns_set_add(ns, "p", "u2"), 0);
    morvane_xpath_ns_set_free(ns);
    const char* bad[] = {"a", "u", "b", ""};
    EXPECT_EQ(morvane_xpath_ns_set_new_from_pairs(bad, 2), nullptr);
    const char* good[] = {"a", "u", "a", "v"};
    MorvaneXpathNsSet* s = morvane_xpath_ns_set_new_from_pairs(good, 2);
    EXPECT_NE(s, nullptr);
    morvane_xpath_ns_set_free(s);
}

TEST_F(EvalTest, ApplicationFunctions) {
    static char first[] = "first", second[] = "second";
    ASSERT_EQ(morvane_xpath_register_function(doc, "f", record_args, first), 0);
    ASSERT_EQ(morvane_xpath_register_function(doc, "f", record_args, second), 0);
    EXPECT_EQ(str(morvane_xpath_eval(doc, nullptr, "f('a', 'b')")), "first");
    EXPECT_EQ(g_args, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(str(morvane_xpath_eval(doc, nullptr, "fn:f('a', 'b')")), "first");
    EXPECT_EQ(morvane_xpath_eval(doc, nullptr, "err:f()"), nullptr);
    EXPECT_EQ(error(), "Unknown function: err:f");
    std::string many = "f(";
    for (int i = 0; i < 33; ++i) many += i ? ",1" : "1";
    many += ")";
    EXPECT_EQ(morvane_xpath_eval(doc, nullptr, many.c_str()), nullptr);
    EXPECT_EQ(error(), "Function f expects 0-32 arguments, got 33");
    ASSERT_EQ(morvane_xpath_register_function(doc, "g", record_args, nullptr), 0);
    EXPECT_EQ(morvane_xpath_eval(doc, nullptr, "('a')[g()]"), nullptr);
    EXPECT_EQ(error(), "Function g returned no value");

    MorvaneDocument* other = morvane_parse_string(kD, sizeof kD - 1, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(morvane_xpath_eval(other, nullptr, "f('a')"), nullptr);
    EXPECT_STREQ(morvane_document_last_error(other), "Unknown function: f");
    morvane_document_free(other);
    EXPECT_EQ(morvane_xpath_register_function(nullptr, "f", record_args, nullptr), -4);
    EXPECT_EQ(morvane_xpath_function_supported("substring-before"), 1);
    EXPECT_EQ(morvane_xpath_function_supported("ends-with"), 0);
    int n = 0;
    for (const char* const* p = morvane_xpath_supported_functions(); *p; ++p) ++n;
    EXPECT_EQ(n, 30);
}

TEST_F(EvalTest, FiltersOnSingleValues) {
    EXPECT_EQ(str(morvane_xpath_eval(doc, nullptr, "(1)[1]")), "1");
    MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, "(1)[1.5]");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(morvane_xpath_result_type(r), 0);
    EXPECT_EQ(morvane_xpath_result_count(r), 0u);
    morvane_xpath_result_free(r);
}

TEST_F(EvalTest, SyntaxErrorsStayInTheDocument) {
    EXPECT_EQ(morvane_xpath_eval(doc, nullptr, "1 +"), nullptr);
    const std::string message = error();
    EXPECT_NE(message.find("line 1"), std::string::npos) << message;
    morvane_xpath_result_free(morvane_xpath_eval(doc, nullptr, "1"));
    EXPECT_EQ(error(), message);
}

TEST_F(EvalTest, VersionCheck) {
    const char* rejected[] = {"a => f()", "$m?k", "let $x := 1 return $x", "map { }",
                              "function($x) { $x }", "`open"};
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        int st = 0;
        EXPECT_EQ(morvane_xpath_eval_versioned(doc, nullptr, text, 1, &st), nullptr);
        EXPECT_EQ(st, -5);
        EXPECT_STREQ(morvane_last_error(), "XPath 3.x syntax rejected in MORVANE_XPATH_10 mode");
    }
    for (const char* text : {"a != b", "'a?b'"}) {
        SCOPED_TRACE(text);
        int st = 0;
        morvane_xpath_result_free(morvane_xpath_eval_versioned(doc, nullptr, text, 1, &st));
        EXPECT_NE(st, -5);
    }
    int st = 0;
    EXPECT_EQ(morvane_xpath_eval_versioned(doc, nullptr, "1", 2, &st), nullptr);
    EXPECT_EQ(st, -5);
    EXPECT_EQ(morvane_xpath_eval_versioned(doc, nullptr, "$undefined", 3, &st), nullptr);
    EXPECT_EQ(st, -3);
    MorvaneXpathResult* r = morvane_xpath_eval_versioned(doc, nullptr, "1", 1, &st);
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(st, 0);
    morvane_xpath_result_free(r);
}

} // namespace
