// The evaluation interface: literals, variables, sets, application functions, filters, the
// version check and the error texts.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/runtime/thread_state.h"
#include "morvane.h"
#include "xpath/xpath_test_support.h"

namespace {

// Two `a` elements with ids 1 and 2, the second nested in `b`, followed by a comment; the parse
// below passes `sizeof kD - 1` so the terminating NUL is left out.
const char kD[] = "<r><a id=\"1\">x</a><b><a id=\"2\">y</a></b><!--c--></r>";

// Each test gets a freshly parsed kD; TearDown frees it before the base teardown and the thread
// cleanup.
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
    // Takes ownership of `r` and frees both the string and the result, so a call to an evaluation
    // can be passed straight in; a null string reads as "(null)".
    std::string str(MorvaneXpathResult* r) {
        char* s = morvane_xpath_result_string(r);
        std::string out = s ? s : "(null)";
        morvane_free_string(s);
        morvane_xpath_result_free(r);
        return out;
    }
    // The document's last error, or "" when there is none.
    std::string error() {
        const char* e = morvane_document_last_error(doc);
        return e ? e : "";
    }
    MorvaneDocument* doc = nullptr;
};

std::vector<std::string> g_args;
// Copies the arguments into g_args for the test to inspect, and returns a strdup of the user tag;
// a null tag returns nullptr, which is how a function that yields no value is simulated.
char* record_args(const char** argv, int argc, void* user) {
    g_args.assign(argv, argv + argc);
    const char* tag = static_cast<const char*>(user);
    return tag ? strdup(tag) : nullptr;
}

TEST_F(EvalTest, LiteralsAndNumberText) {
    MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, "1.5");
    ASSERT_NE(r, nullptr);
    // Type 2 is what a number literal reports.
    EXPECT_EQ(morvane_xpath_result_type(r), 2);
    EXPECT_EQ(str(r), "1.5");
    // an integer literal is exact and prints all its digits, decimal arithmetic is exact; a
    // double keeps the short form
    EXPECT_EQ(str(morvane_xpath_eval(doc, nullptr, "3000000000")), "3000000000");
    // 3000000000.5 and 0.5 are decimals, so the difference is exactly 3000000000; with e0 the
    // first operand is a double, and the double result prints in short form as 3e+09.
    EXPECT_EQ(str(morvane_xpath_eval(doc, nullptr, "3000000000.5 - 0.5")), "3000000000");
    EXPECT_EQ(str(morvane_xpath_eval(doc, nullptr, "3000000000.5e0 - 0.5")), "3e+09");
    EXPECT_EQ(str(morvane_xpath_eval(doc, nullptr, "'a'")), "a");
}

TEST_F(EvalTest, VariablesAndLocale) {
    MorvaneXpathVariableSet* vs = morvane_xpath_variable_set_new();
    ASSERT_NE(vs, nullptr);
    // 0 means stored; below, -1 answers a name that already holds a boolean being set as a number,
    // and also an empty name, while -4 answers a null set.
    ASSERT_EQ(morvane_xpath_variable_set_number(vs, "n", 2.5), 0);
    EXPECT_EQ(str(morvane_xpath_eval_with_vars(doc, "$n", vs)), "2.5");
    ASSERT_EQ(morvane_xpath_variable_set_boolean(vs, "x", 1), 0);
    EXPECT_EQ(morvane_xpath_variable_set_number(vs, "x", 1), -1);
    EXPECT_EQ(str(morvane_xpath_eval_with_vars(doc, "$x", vs)), "true");
    EXPECT_EQ(morvane_xpath_variable_set_number(nullptr, "x", 1), -4);
    EXPECT_EQ(morvane_xpath_variable_set_string(vs, "", "v"), -1);
    ASSERT_EQ(morvane_xpath_variable_set_string(vs, "s", "2.5"), 0);
    // The locale name is copied at once because a later setlocale call may overwrite the string it
    // returned.
    const char* saved = std::setlocale(LC_NUMERIC, nullptr);
    std::string old = saved ? saved : "C";
    // This runs only where a locale with a comma decimal separator is installed; the string "2.5"
    // must still convert to 2.5, so the conversion does not follow LC_NUMERIC.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        MorvaneXpathResult* r = morvane_xpath_eval_with_vars(doc, "$s", vs);
        EXPECT_EQ(morvane_xpath_result_number(r), 2.5);
        morvane_xpath_result_free(r);
        std::setlocale(LC_NUMERIC, old.c_str());
    }
    EXPECT_EQ(morvane_xpath_eval_with_vars(doc, "$nope", vs), nullptr);
    EXPECT_EQ(error(), "Undefined variable: nope");
    // $n is defined in vs, but this call passes no set, so it fails with a different message from
    // an undefined name.
    EXPECT_EQ(morvane_xpath_eval(doc, nullptr, "$n"), nullptr);
    EXPECT_EQ(error(), "Variable 'n' not found (no variable set provided)");
    morvane_xpath_variable_set_free(vs);
}

TEST_F(EvalTest, NamespaceSets) {
    MorvaneXpathNsSet* ns = morvane_xpath_ns_set_new();
    ASSERT_NE(ns, nullptr);
    // An empty prefix is refused with -4, while binding prefix p a second time is accepted.
    EXPECT_EQ(morvane_xpath_ns_set_add(ns, "", "u"), -4);
    EXPECT_EQ(morvane_xpath_ns_set_add(ns, "p", "u1"), 0);
    EXPECT_EQ(morvane_xpath_ns_set_add(ns, "p", "u2"), 0);
    morvane_xpath_ns_set_free(ns);
    const char* bad[] = {"a", "u", "b", ""};
    // Two pairs in which the second has an empty URI fail the whole construction; a repeated
    // prefix with different URIs does not.
    EXPECT_EQ(morvane_xpath_ns_set_new_from_pairs(bad, 2), nullptr);
    const char* good[] = {"a", "u", "a", "v"};
    MorvaneXpathNsSet* s = morvane_xpath_ns_set_new_from_pairs(good, 2);
    EXPECT_NE(s, nullptr);
    morvane_xpath_ns_set_free(s);
}

TEST_F(EvalTest, ApplicationFunctions) {
    static char first[] = "first", second[] = "second";
    // Both registrations succeed, but "first" answers below, so the earlier registration of a name
    // stays in effect.
    ASSERT_EQ(morvane_xpath_register_function(doc, "f", record_args, first), 0);
    ASSERT_EQ(morvane_xpath_register_function(doc, "f", record_args, second), 0);
    EXPECT_EQ(str(morvane_xpath_eval(doc, nullptr, "f('a', 'b')")), "first");
    EXPECT_EQ(g_args, (std::vector<std::string>{"a", "b"}));
    // The fn: prefix reaches the registered function, while any other prefix such as err: does
    // not.
    EXPECT_EQ(str(morvane_xpath_eval(doc, nullptr, "fn:f('a', 'b')")), "first");
    EXPECT_EQ(morvane_xpath_eval(doc, nullptr, "err:f()"), nullptr);
    EXPECT_EQ(error(), "Unknown function: err:f");
    std::string many = "f(";
    // Builds "f(1,1,...)" with 33 arguments, the first without a leading comma, one past the
    // accepted maximum of 32.
    for (int i = 0; i < 33; ++i) many += i ? ",1" : "1";
    many += ")";
    EXPECT_EQ(morvane_xpath_eval(doc, nullptr, many.c_str()), nullptr);
    EXPECT_EQ(error(), "Function f expects 0-32 arguments, got 33");
    ASSERT_EQ(morvane_xpath_register_function(doc, "g", record_args, nullptr), 0);
    // g returns nullptr, and the evaluation fails with an error instead of treating that as an
    // empty or false value.
    EXPECT_EQ(morvane_xpath_eval(doc, nullptr, "('a')[g()]"), nullptr);
    EXPECT_EQ(error(), "Function g returned no value");

    MorvaneDocument* other = morvane_parse_string(kD, sizeof kD - 1, nullptr);
    ASSERT_NE(other, nullptr);
    // Registrations belong to one document: a second parse of the same text does not know f.
    EXPECT_EQ(morvane_xpath_eval(other, nullptr, "f('a')"), nullptr);
    EXPECT_STREQ(morvane_document_last_error(other), "Unknown function: f");
    morvane_document_free(other);
    EXPECT_EQ(morvane_xpath_register_function(nullptr, "f", record_args, nullptr), -4);
    EXPECT_EQ(morvane_xpath_function_supported("substring-before"), 1);
    EXPECT_EQ(morvane_xpath_function_supported("ends-with"), 0);
    int n = 0;
    // The supported-function list ends with a null pointer; it holds 30 names, and ends-with is
    // not among them.
    for (const char* const* p = morvane_xpath_supported_functions(); *p; ++p) ++n;
    EXPECT_EQ(n, 30);
}

TEST_F(EvalTest, FiltersOnSingleValues) {
    // A numeric predicate on a single value compares with its position 1: [1] keeps the value, and
    // [1.5] matches no position, giving an empty result of type 0.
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
    // A successful evaluation leaves the document's last error from the earlier syntax error
    // unchanged.
    EXPECT_EQ(error(), message);
}

// A syntax error reads the same through the thread's last error and the document's, whichever
// call met it, and the thread's position is the expression's line and column.
TEST_F(EvalTest, SyntaxErrorsReadTheSameEverywhereWithTheirPosition) {
    // Columns are 1-based and count from the start of the line: in "1 +" the end of input is
    // column 4, one past the three characters, and in the last case "retur" begins at column 13
    // even though the message itself names no position.
    static const struct {
        const char* text;
        const char* message;
        int line, column;
    } kCases[] = {
        {"1 +", "Unexpected token EOF at line 1, column 4 in primary expression", 1, 4},
        {"(1,\n  2))", "Unexpected token after expression: RPAREN at line 2, column 5", 2, 5},
        {"a ; b", "Invalid character ';' in XPath expression at line 1, column 3", 1, 3},
        {"\n 'open", "Unterminated string literal at line 2, column 2", 2, 2},
        {"for $x in 1 retur $x", "Expected 'return' in for expression", 1, 13},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        int line = -1, column = -1;
        // A stale message with position 9,9 is planted so that the checks prove each call replaces
        // both the message and the position.
        morvane::set_last_error_at("earlier failure", 9, 9);
        EXPECT_EQ(morvane_xpath_eval(doc, nullptr, c.text), nullptr);
        EXPECT_STREQ(morvane_last_error(), c.message);
        EXPECT_EQ(error(), c.message);
        morvane_last_error_position(&line, &column);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(column, c.column);

        morvane::set_last_error_at("earlier failure", 9, 9);
        EXPECT_EQ(morvane_xpath_compile(c.text), nullptr);
        EXPECT_STREQ(morvane_last_error(), c.message);
        morvane_last_error_position(&line, &column);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(column, c.column);

        // Only the message is checked for eval_ns, so the stale error is planted without a
        // position.
        morvane::set_last_error("earlier failure");
        EXPECT_EQ(morvane_xpath_eval_ns(doc, nullptr, c.text, nullptr), nullptr);
        EXPECT_STREQ(morvane_last_error(), c.message);
    }
}

// Every failing evaluation call leaves its own message in the thread's last error (an
// evaluation's also in the document's), and no position.
TEST_F(EvalTest, FailuresReplaceAnEarlierMessage) {
    // One null node is passed with a count of 0, so the nodeset call fails for having no context
    // nodes.
    MorvaneNode* none[1] = {nullptr};
    const struct {
        const char* what;
        const char* message; // a part of the message
        bool in_document;    // the evaluation failed, so the document keeps the message too
        std::function<bool()> fails;
    } kCases[] = {
        {"matches", "this build has no regular-expression engine", true,
         [&] { return !morvane_xpath_eval(doc, nullptr, "matches('a', 'a')"); }},
        {"replace, compiled", "this build has no regular-expression engine", true,
         [&] {
             MorvaneXpathCompiled* c = morvane_xpath_compile("replace('a', 'a', 'b')");
             MorvaneXpathResult* r = c ? morvane_xpath_compiled_eval(c, doc, nullptr) : nullptr;
             morvane_xpath_compiled_free(c);
             // A compile failure does not count as the expected failure; only an evaluation that
             // fails after a successful compile does.
             return c && !r;
         }},
        {"tokenize, with variables", "this build has no regular-expression engine", true,
         [&] { return !morvane_xpath_eval_with_vars(doc, "tokenize('a b')", nullptr); }},
        {"integer division", "FOAR0001", true,
         [&] { return !morvane_xpath_eval(doc, nullptr, "1 idiv 0"); }},
        {"NULL document", "morvane_xpath_eval: NULL document or expression", false,
         [&] { return !morvane_xpath_eval(nullptr, nullptr, "1"); }},
        {"NULL compiled", "morvane_xpath_compiled_eval: NULL document or compiled expression",
         false, [&] { return !morvane_xpath_compiled_eval(nullptr, doc, nullptr); }},
        {"no context nodes", "morvane_xpath_eval_nodeset: no context nodes", false,
         [&] { return !morvane_xpath_eval_nodeset(doc, none, 0, "."); }},
        {"unknown version", "morvane_xpath_eval_versioned: the version is neither 1 nor 3", false,
         [&] {
             int st = 0;
             // Version 2 is neither 1 nor 3, so the call fails and sets the status to
             // MORVANE_ERR_INVALID.
             return !morvane_xpath_eval_versioned(doc, nullptr, "1", 2, &st) &&
                    st == MORVANE_ERR_INVALID;
         }},
        {"empty expression", "morvane_xpath_compile: NULL or empty expression", false,
         [&] { return !morvane_xpath_compile(""); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        morvane::set_last_error_at("earlier failure", 9, 9);
        // The document's buffer is overwritten directly so that the in_document cases prove the
        // failing evaluation wrote its own message there.
        std::strcpy(doc->last_error, "earlier evaluation failure");
        ASSERT_TRUE(c.fails()) << "the call did not fail as expected";
        const std::string m = morvane_last_error() ? morvane_last_error() : "";
        EXPECT_NE(m.find(c.message), std::string::npos) << m;
        if (c.in_document) {
            EXPECT_EQ(error(), m);
        }
        int line = -1, column = -1;
        morvane_last_error_position(&line, &column);
        // Failures that are not syntax errors reset the thread's error position to 0,0.
        EXPECT_EQ(line, 0);
        EXPECT_EQ(column, 0);
    }
}

TEST_F(EvalTest, VersionCheck) {
    const char* rejected[] = {"a => f()", "$m?k", "let $x := 1 return $x", "map { }",
                              "function($x) { $x }", "`open"};
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        int st = 0;
        // In version 1 mode each of these 3.x constructs is refused at parse time with status -5
        // and a single fixed message.
        EXPECT_EQ(morvane_xpath_eval_versioned(doc, nullptr, text, 1, &st), nullptr);
        EXPECT_EQ(st, -5);
        EXPECT_STREQ(morvane_last_error(), "XPath 3.x syntax rejected in MORVANE_XPATH_10 mode");
    }
    // These use "!" and "?", which also occur in 3.x syntax, but here they form a 1.0 comparison
    // and sit inside a string literal, so they must not be refused.
    for (const char* text : {"a != b", "'a?b'"}) {
        SCOPED_TRACE(text);
        int st = 0;
        morvane_xpath_result_free(morvane_xpath_eval_versioned(doc, nullptr, text, 1, &st));
        EXPECT_NE(st, -5);
    }
    int st = 0;
    EXPECT_EQ(morvane_xpath_eval_versioned(doc, nullptr, "1", 2, &st), nullptr);
    EXPECT_EQ(st, -5);
    // Version 3 accepts the syntax, and an undefined variable then fails with status -3.
    EXPECT_EQ(morvane_xpath_eval_versioned(doc, nullptr, "$undefined", 3, &st), nullptr);
    EXPECT_EQ(st, -3);
    MorvaneXpathResult* r = morvane_xpath_eval_versioned(doc, nullptr, "1", 1, &st);
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(st, 0);
    morvane_xpath_result_free(r);
}

} // namespace
