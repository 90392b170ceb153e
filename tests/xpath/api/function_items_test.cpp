// Function items through the evaluation interface: their result type, their life after the
// expression that made them has left the cache, and texts that only look like function items.
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/xpath_test_support.h"

namespace {

class FunctionItemEval : public xpath_test::DocumentTest {
protected:
    // The result's text, or "error: <message>".
    std::string eval(const std::string& expr) {
        MorvaneXpathResult* r = morvane_xpath_eval_with_vars(doc, expr.c_str(), vars);
        if (!r) {
            const char* e = morvane_document_last_error(doc);
            return std::string("error: ") + (e ? e : "");
        }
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

// A function item kept by the application outlives the cache entry of its expression: calling
// it later works or fails with a message, never reads a released tree.
TEST_F(FunctionItemEval, AKeptItemIsCalledAfterItsExpressionWasEvicted) {
    for (const char* made : {"function($x){$x + 1}", "concat#3"}) {
        SCOPED_TRACE(made);
        const std::string item = eval(made);
        ASSERT_EQ(item.rfind("\x03" "F", 0), 0u) << item;
        ASSERT_EQ(morvane_xpath_variable_set_string(vars, "f", item.c_str()), 0);
        for (int i = 0; i < 64; ++i) eval(std::to_string(i) + " + 0");
        const std::string got = eval("$f(2, 'b', 'c')");
        if (got.rfind("error: ", 0) == 0)
            EXPECT_GT(got.size(), 7u);
        else
            EXPECT_TRUE(got == "3" || got == "2bc") << got;
    }
}

TEST_F(FunctionItemEval, ForgedItemsFailWithAMessage) {
    const char* const kForged[] = {
        "\x03" "FN\x02x\x02" "0000000000000000",
        "\x03" "FN\x02x\x02" "9f3a5c7e1b2d4f60",
        "\x03" "FN\x02x\x02",
        "\x03" "FN",
        "\x03" "FRnosuch#1",
        "\x03" "FR#",
    };
    for (const char* forged : kForged) {
        SCOPED_TRACE(forged + 1);
        ASSERT_EQ(morvane_xpath_variable_set_string(vars, "f", forged), 0);
        const std::string got = eval("$f(1)");
        EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
        EXPECT_GT(got.size(), 7u);
    }
    // a forged node reference as an argument reads as no node
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "p", "\x03P00000000deadbeef"), 0);
    const std::string got = eval("count(function($n){$n/*}($p))");
    EXPECT_TRUE(got == "0" || got.rfind("error: ", 0) == 0) << got;
}

// An inline function whose tree was released: the item made by one evaluation of a compiled
// expression is called after that expression is freed.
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
    const std::string got = eval("$f(2)");
    EXPECT_TRUE(got == "6" || (got.rfind("error: ", 0) == 0 && got.size() > 7)) << got;
}

} // namespace
