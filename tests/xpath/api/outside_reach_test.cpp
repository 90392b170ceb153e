// What an expression reaches outside its document (files, the environment, the clock) is turned
// off by registering a function of the same name on the document: every way of calling the name
// then reaches the caller's function, and none reaches the built-in.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/temp_file.h"
#include "xpath/xpath_test_support.h"

namespace {

// Answers "name(arg,arg)", the name being the user data: what the replacement was asked.
char* replacement(const char** argv, int argc, void* user_data) {
    std::string out = static_cast<const char*>(user_data);
    out += '(';
    for (int i = 0; i < argc; ++i) out += std::string(i ? "," : "") + argv[i];
    out += ')';
    return strdup(out.c_str());
}

class OutsideReach : public xpath_test::DocumentTest {
protected:
    // The expression with every "P" replaced by `path`, evaluated through the text road or a
    // compiled handle; its string value, or "error: ..." when it fails.
    std::string eval(std::string expr, bool compiled = false) {
        for (std::size_t at; (at = expr.find("%P")) != std::string::npos;)
            expr.replace(at, 2, path_);
        MorvaneXpathResult* r = nullptr;
        if (compiled) {
            MorvaneXpathCompiled* c = morvane_xpath_compile(expr.c_str());
            r = c ? morvane_xpath_compiled_eval(c, doc, nullptr) : nullptr;
            morvane_xpath_compiled_free(c);
        } else {
            r = morvane_xpath_eval(doc, nullptr, expr.c_str());
        }
        if (!r) return "error: " + error();
        char* s = morvane_xpath_result_string(r);
        std::string out = s ? s : "(null)";
        morvane_free_string(s);
        morvane_xpath_result_free(r);
        return out;
    }
    std::string path_;
};

TEST_F(OutsideReach, ReplacedFunctionsAnswerForTheBuiltIns) {
    // one real file serves every reader but json-doc
    morvane_test::TempFile file("<real>content</real>");
    path_ = file.path;
    ASSERT_EQ(setenv("MORVANE_OUTSIDE_PROBE", "real value", 1), 0);

    // Each reader reaches the machine while it is the built-in...
    static const struct {
        const char* expr;
        const char* want;
    } kBuiltIn[] = {
        {"string(doc('%P'))", "content"},
        {"doc-available('%P')", "true"},
        {"unparsed-text('%P')", "<real>content</real>"},
        {"unparsed-text-lines('%P')", "<real>content</real>"},
        {"unparsed-text-available('%P')", "true"},
        {"environment-variable('MORVANE_OUTSIDE_PROBE')", "real value"},
        {"available-environment-variables()[. = 'MORVANE_OUTSIDE_PROBE']", "MORVANE_OUTSIDE_PROBE"},
    };
    for (const auto& c : kBuiltIn) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(c.expr), c.want);
    }
    morvane_test::TempFile json("{\"real\": \"json\"}");
    EXPECT_EQ(eval("json-doc('" + json.path + "')?real"), "json");
    EXPECT_NE(eval("string(current-dateTime())").substr(0, 8), "current-");

    // ...and none does once the document has its own function of the same name.
    static const char* const kNames[] = {
        "doc",
        "doc-available",
        "unparsed-text",
        "unparsed-text-lines",
        "unparsed-text-available",
        "json-doc",
        "environment-variable",
        "available-environment-variables",
        "current-dateTime",
        "current-date",
        "current-time",
    };
    for (const char* name : kNames)
        ASSERT_EQ(morvane_xpath_register_function(doc, name, replacement, const_cast<char*>(name)),
                  0);
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        const std::string n = name;
        const bool nullary = n.rfind("current-", 0) == 0 || n == "available-environment-variables";
        const std::string args = nullary ? "" : "'%P'";
        const std::string want = n + "(" + (nullary ? "" : path_) + ")";
        // every road to a function by its name: a call, a prefixed call, a named reference, a
        // reference looked up, a reference passed to a higher-order function, compiled
        const std::string forms[] = {
            "string(" + n + "(" + args + "))",
            "string(fn:" + n + "(" + args + "))",
            "string(" + n + "#" + (nullary ? "0" : "1") + "(" + args + "))",
            "string(function-lookup(xs:QName('fn:" + n + "'), " + (nullary ? "0" : "1") + ")(" +
                args + "))",
            nullary ? "string(" + n + "())" : "string(for-each('%P', " + n + "#1))",
            "let $f := " + n + "#" + (nullary ? "0" : "1") + " return string($f(" + args + "))",
        };
        for (const std::string& form : forms) {
            SCOPED_TRACE(form);
            EXPECT_EQ(eval(form), want);
            EXPECT_EQ(eval(form, true), want);
        }
    }
    unsetenv("MORVANE_OUTSIDE_PROBE");
}

} // namespace
