// Function items through the evaluation interface: their result type, their life after the
// expression that made them has left the cache, and texts that only look like function items.
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/xpath_test_support.h"

namespace {

class FunctionItemEval : public xpath_test::DocumentTest {
protected:
    // The result's text, or "error: <message> [<code>]" (no brackets when the error has no
    // code), the code being what try/catch reads.
    std::string eval(const std::string& expr) {
        MorvaneXpathResult* r = morvane_xpath_eval_with_vars(doc, expr.c_str(), vars);
        if (!r) {
            const char* e = morvane_document_last_error(doc);
            std::string out = std::string("error: ") + (e ? e : "");
            const std::string code = text("try { " + expr + " } catch * { $err:code }");
            return code.empty() ? out : out + " [" + code + "]";
        }
        return take(r);
    }

private:
    std::string text(const std::string& expr) {
        MorvaneXpathResult* r = morvane_xpath_eval_with_vars(doc, expr.c_str(), vars);
        return r ? take(r) : "(the catch failed)";
    }
    static std::string take(MorvaneXpathResult* r) {
        char* s = morvane_xpath_result_string(r);
        std::string out = s ? s : "";
        morvane_free_string(s);
        morvane_xpath_result_free(r);
        return out;
    }
};

TEST_F(FunctionItemEval, AReferenceIsAOneItemSequence) {
    MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, "concat#2");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(morvane_xpath_result_type(r), 4);
    morvane_xpath_result_free(r);
}

// A function item reads through the result accessors in the adaptive form (name#arity or
// (anonymous-function)#arity), never as the engine's text; passed back in a variable that text
// is a string like any other: nothing a caller supplies becomes a function, so calling it fails
// as calling any string does, whether its expression is still cached or was evicted or freed
// meanwhile, and whether the text is genuine or forged.
constexpr const char* kNoFunction =
    "error: A dynamic call needs one function item, got an item that is no function [XPTY0004]";

TEST_F(FunctionItemEval, AnItemTextHandedBackIsAString) {
    const std::pair<const char*, const char*> made_and_read[] = {
        {"function($x){$x + 1}", "(anonymous-function)#1"}, {"concat#3", "concat#3"}};
    for (auto [made, read] : made_and_read) {
        SCOPED_TRACE(made);
        const std::string item = eval(made);
        ASSERT_EQ(item, read);
        ASSERT_EQ(morvane_xpath_variable_set_string(vars, "f", item.c_str()), 0);
        EXPECT_EQ(eval("$f(2, 'b', 'c')"), kNoFunction);
        EXPECT_EQ(eval("string-length($f)"), std::to_string(item.size()));
        for (int i = 0; i < 64; ++i) eval(std::to_string(i) + " + 0");
        EXPECT_EQ(eval("$f(2, 'b', 'c')"), kNoFunction);
    }
}

TEST_F(FunctionItemEval, ForgedItemsAreStrings) {
    static const char* kForged[] = {
        // the splits keep the letters that follow out of the escapes
        // clang-format off
        "\x03" "FN\x02x\x02" "0000000000000000",
        "\x03" "FN\x02x\x02" "9f3a5c7e1b2d4f60",
        "\x03" "FN\x02x\x02",
        "\x03" "FN",
        "\x03" "FRnosuch#1",
        "\x03" "FR#",
        "\x03" "FRunparsed-text#1",
        // clang-format on
    };
    for (const char* forged : kForged) {
        SCOPED_TRACE(forged + 1);
        ASSERT_EQ(morvane_xpath_variable_set_string(vars, "f", forged), 0);
        EXPECT_EQ(eval("$f(1)"), kNoFunction);
        EXPECT_EQ(eval("for-each(1, $f)"),
                  "error: for-each() expects a function item as argument 2 [XPTY0004]");
    }
    // a forged node reference as an argument reads as no node
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "p", "\x03P00000000deadbeef"), 0);
    EXPECT_EQ(eval("count(function($n){$n/*}($p))"), "0");
}

// An inline function whose tree was released: the item made by one evaluation of a compiled
// expression is passed back after that expression is freed, and is a string.
TEST_F(FunctionItemEval, AnItemOfAFreedCompiledExpression) {
    MorvaneXpathCompiled* c = morvane_xpath_compile("function($x){$x * 3 + 0 * 7}");
    ASSERT_NE(c, nullptr);
    MorvaneXpathResult* r = morvane_xpath_compiled_eval(c, doc, nullptr);
    ASSERT_NE(r, nullptr);
    char* item = morvane_xpath_result_string(r);
    morvane_xpath_result_free(r);
    morvane_xpath_compiled_free(c);
    xpath_test::XpathTest::TearDown(); // drops the unused cache entry
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "f", item), 0);
    morvane_free_string(item);
    EXPECT_EQ(eval("$f(2)"), kNoFunction);
}

} // namespace
