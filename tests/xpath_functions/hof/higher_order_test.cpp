// Function item calls and the higher-order functions, with inline functions made from parsed
// trees and held in variables.
#include <string>

#include "../maps/function_items_support.h"
#include "support/leak_check.h"
#include "xpath_functions/hof/higher_order.h"

namespace {

namespace mx = morvane::xpath;
using fn_test::array_text;
using fn_test::map_text;
using fn_test::typed_number;

struct Case {
    const char* expr;
    const char* want;
};

class HigherOrder : public fn_test::FunctionItemTest {
protected:
    std::string run(const char* expr) {
        const std::string one = typed_number("1"), two = typed_number("2");
        return eval(expr,
                    {{"sum", inline_function("function($a, $b) { $a + $b }")},
                     {"double", inline_function("function($x) { $x * 2 }")},
                     {"neg", inline_function("function($x) { -$x }")},
                     {"k1", inline_function("function($n) { $n/@k = '1' }")},
                     {"addint", inline_function("function($a, $b) { $a + xs:integer($b) }")},
                     {"kv", inline_function("function($k, $v) { $k || $v }")},
                     {"two", inline_function("function($a, $b) { 1 }")},
                     {"none", inline_function("function() { 'x' }")},
                     {"first", inline_function("function($s) { substring($s, 1, 1) }")},
                     {"concat2", "\x03" "FRconcat#2"},
                     {"integer1", "\x03" "FRxs:integer#1"},
                     {"len1", "\x03" "FRstring-length#1"},
                     {"name1", "\x03" "FRname#1"},
                     {"ab", map_text({{"a", one}, {"b", two}})},
                     {"n123", array_text({one, two, typed_number("3")})},
                     {"markup", array_text({"<b>x</b>", "y"})}});
    }
};

TEST_F(HigherOrder, FunctionItemsAndHigherOrderFunctions) {
    const Case cases[] = {
        {"fold-left(1 to 3, 0, $sum)", "6"},
        {"fold-right(('a', 'b', 'c'), '', function-lookup('concat', 2))", "abc"},
        {"array:fold-left($n123, 0, $sum)", "6"},
        {"array:fold-right($n123, 0, $sum)", "6"},
        {"fold-left((), 'zero', $sum)", "zero"},
        {"for-each((1, 2, 3), $double)", "2, 4, 6"},
        {"for-each(/r/i, $name1)", "i, i"},
        {"array:for-each($n123, $double)", "2, 4, 6"},
        {"array:filter($n123, function-lookup('boolean', 1))", "1, 2, 3"},
        {"for-each-pair(('a', 'b', 'c'), ('x', 'y'), $concat2)", "ax, by"},
        {"map:for-each($ab, $kv)", "a1, b2"},
        // filter passes elements as elements and keeps the items themselves
        {"count(filter(/r/i, $k1)/@k)", "1"},
        {"filter(/r/i, $k1)", "<a>"},
        // sort: numbers by value, text by bytes, keys likewise; stable
        {"sort(('b', 'a', 'c'))", "a, b, c"},
        {"sort((10, 9, 2))", "2, 9, 10"},
        {"sort((3, 1, 2), (), $neg)", "3, 2, 1"},
        {"sort(('bb', 'a', 'ccc'), (), $len1)", "a, bb, ccc"},
        {"sort(('b1', 'a1', 'b2', 'a2'), (), $first)", "a1, a2, b1, b2"},
        {"sort(/r/i)", "<a>, <b>"},
        // function-lookup, -name, -arity
        {"function-name(function-lookup('fn:concat', 3))", "concat"},
        {"count(function-lookup('concat', 1))", "0"},
        {"count(function-lookup('no-such-function', 1))", "0"},
        {"function-arity($two)", "2"},
        {"function-arity($none)", "0"},
        {"function-arity($concat2)", "2"},
        {"function-name($two)", "()"},
        // apply passes its arguments unchanged
        {"apply($concat2, $markup)", "<b>x</b>y"},
        {"apply($sum, $n123)", "3"},
        // failures of an item or a call fail the whole call
        {"for-each(('1', 'x'), $integer1)", "error: Invalid lexical form for xs:integer [FORG0001]"},
        {"fold-left(('1', 'x'), 0, $addint)", "error: Invalid lexical form for xs:integer [FORG0001]"},
        {"sort((1, 2), (), $integer1)", "1, 2"},
        {"filter((1, 2), 'not a function')",
         "error: filter() expects a function item as argument 2 [XPTY0004]"},
        {"function-arity(1)", "error: function-arity() expects a function item as argument 1 "
                              "[XPTY0004]"},
        {"for-each(1, $concat2)", "error: Function concat expects at least 2 arguments, got 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(run(c.expr), c.want);
    }
}

// Parameters take the caller's variables of the same name aside, whatever their type, and put
// them back; missing arguments are empty; more parameters than sixteen are all bound.
// A fold whose function appends to its accumulator, `($acc, ...)`, appends in place; what it
// gives is what the copying comma gives, whatever else the body reads or rebinds.
TEST_F(HigherOrder, FoldsThatAppendGiveWhatTheCommaGives) {
    const Case cases[] = {
        {"fold-left(1 to 4, (), function($acc, $x){($acc, $x)})", "1, 2, 3, 4"},
        // the other operands read the accumulator whole, before it grows
        {"fold-left(1 to 3, (), function($acc, $x){($acc, $x * 2, count($acc))})",
         "2, 0, 4, 2, 6, 4"},
        {"fold-left(('a', 'b'), (), function($acc, $x){($acc, $x, $acc)})", "a, b, a"},
        {"let $g := function(){count($acc)} "
         "return fold-left(1 to 3, (), function($acc, $x){($acc, $g())})",
         "0, 1, 2"},
        {"fold-left(1 to 3, (), function($acc, $x){($acc, let $acc := 'z' return $acc)})",
         "z, z, z"},
        // a start value that is no sequence, items of every kind, the empty sequence
        {"fold-left(1 to 3, 'a', function($acc, $x){($acc, $x)})", "a, 1, 2, 3"},
        {"string-join(for $n in fold-left(/r/i, (), function($acc, $x){($acc, $x/@k, $x)}) "
         "return name($n) || '=' || string($n), ' ')",
         "k=1 i=a k=2 i=b"},
        {"fold-left(1 to 3, (), function($acc, $x){($acc, map{'k': $x})}) ! map:get(., 'k')",
         "1, 2, 3"},
        {"fold-left(1 to 3, (), function($acc, $x){($acc, (), $x)})", "1, 2, 3"},
        {"fold-right(1 to 4, (), function($x, $acc){($acc, $x)})", "4, 3, 2, 1"},
        {"array:fold-left($n123, (), function($acc, $x){($acc, $x)})", "1, 2, 3"},
        {"fold-left(1 to 3, (), function($acc, $x){($x, $acc)})", "3, 2, 1"},
        // the fold's answer and the caller's values stay whole
        {"let $r := fold-left(1 to 3, (), function($acc, $x){($acc, $x)}) return ($r, $r)",
         "1, 2, 3, 1, 2, 3"},
        {"let $f := function($acc, $x){($acc, $x)}, $s := (1, 2) return ($f($s, 3), $s)",
         "1, 2, 3, 1, 2"},
        {"fold-left(('a', 'b'), '', $concat2)", "ab"},
        // a failing operand fails the fold
        {"fold-left(1 to 3, (), function($acc, $x){($acc, xs:integer('q'))})",
         "error: Invalid lexical form for xs:integer [FORG0001]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(run(c.expr), c.want);
    }
}

TEST_F(HigherOrder, ParametersShadowAndRestore) {
    const std::string shadow = inline_function("function($x) { $x * 10 }");
    const std::string missing = inline_function("function($a, $b) { count($b) }");
    std::string many = "function(";
    std::string sum;
    for (int i = 1; i <= 20; ++i) {
        many += (i > 1 ? ", $p" : "$p") + std::to_string(i);
        sum += (i > 1 ? " + $p" : "$p") + std::to_string(i);
    }
    const std::string twenty = inline_function(many + ") { " + sum + " }");
    EXPECT_EQ(eval("(for-each(2, $x), $x)", {{"x", shadow}}), "20, function");
    EXPECT_EQ(eval("(for-each(2, $f), $x)", {{"f", shadow}, {"x", "outer"}}), "20, outer");
    EXPECT_EQ(eval("for-each(1, $g)", {{"g", missing}}), "0");
    EXPECT_EQ(eval("apply($t, $args)",
                   {{"t", twenty},
                    {"args", array_text({typed_number("1"), typed_number("2"), typed_number("3"),
                                         typed_number("4"), typed_number("5"), typed_number("6"),
                                         typed_number("7"), typed_number("8"), typed_number("9"),
                                         typed_number("10"), typed_number("11"),
                                         typed_number("12"), typed_number("13"),
                                         typed_number("14"), typed_number("15"),
                                         typed_number("16"), typed_number("17"),
                                         typed_number("18"), typed_number("19"),
                                         typed_number("20")})}}),
              "210");
    EXPECT_EQ(ctx_.variables, nullptr) << "a set made for the call outlived it";
}

// A function item that calls itself without end stops at the evaluator's depth bound.
TEST_F(HigherOrder, RecursionStopsAtTheDepthBound) {
    const std::string self = inline_function("function($n) { for-each($n, $self) }");
    const std::string got = eval("for-each(1, $self)", {{"self", self}});
    EXPECT_NE(got.find("nested more than"), std::string::npos) << got;
}

// Items name their bodies by ids: a released tree makes its items fail, a forged id is no
// function item, and a forged node reference is never followed.
TEST_F(HigherOrder, ItemsOutlivingTheirTreeAndForgedTexts) {
    mx::XpathAstNode* t = nullptr;
    {
        mx::XpathParser* p = mx::xpath_parser_new("function($x) { $x }", 19);
        t = mx::xpath_parse(p);
        mx::xpath_parser_free(p);
    }
    ASSERT_NE(t, nullptr);
    morvane::String item;
    ASSERT_TRUE(mx::function_item_text(t, item));
    const std::string text(item.data(), item.size());
    EXPECT_EQ(eval("for-each(5, $f)", {{"f", text}}), "5");
    mx::xpath_ast_free(t);
    EXPECT_EQ(eval("for-each(5, $f)", {{"f", text}}),
              "error: Function item called after its expression was released");
    std::string forged = text;
    forged.replace(forged.size() - 16, 16, "7fffffffffffffff");
    EXPECT_EQ(eval("for-each(5, $f)", {{"f", forged}}), "error: Not a function item");

    // a reference whose id no document gave out reads as nothing
    const std::string fake_ref("\x03P00010000deadbeef", 18);
    EXPECT_EQ(eval("apply(function-lookup('count', 1), $a)",
                   {{"a", array_text({fake_ref})}}),
              "0");
    char* text_copy = morvane::heap_strdup(fake_ref);
    mx::Result* r = mx::typed_string_to_result(text_copy);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(print(r), "()");
    mx::xpath_result_free(r);
}

TEST_F(HigherOrder, Codec) {
    // two text nodes cannot be array members
    {
        mx::Result* texts = mx::xpath_eval_node(&ctx_, parse("/r/i/text()"));
        ASSERT_NE(texts, nullptr);
        ASSERT_EQ(texts->nodes->count, 2u);
        EXPECT_EQ(mx::sequence_encode_array(texts), nullptr);
        mx::xpath_result_free(texts);
    }
    // elements travel as references and come back as themselves
    mx::Result* items = mx::xpath_eval_node(&ctx_, parse("/r/i"));
    ASSERT_NE(items, nullptr);
    char* text = mx::result_to_typed_string(items);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(mx::is_map_text(text));
    mx::Result* back = mx::typed_string_to_result(text);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(print(back), "<a>, <b>");
    mx::xpath_result_free(back);
    mx::xpath_result_free(items);
    const struct {
        const char* expr;
        const char* want;
    } values[] = {
        {"true()", "true"}, {"()", "()"}, {"3", "3"}, {"'<b/>'", "<b/>"}, {"(1, 'x')", "1, x"},
        {"/r/i[1]", "<a>"},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.expr);
        mx::Result* r = mx::xpath_eval_node(&ctx_, parse(v.expr));
        ASSERT_NE(r, nullptr);
        mx::Result* round = mx::typed_string_to_result(mx::result_to_typed_string(r));
        ASSERT_NE(round, nullptr);
        EXPECT_EQ(print(round), v.want);
        mx::xpath_result_free(round);
        mx::xpath_result_free(r);
    }
}

// A map nested a thousand levels deep by map:put inside a fold reads back its innermost value,
// and its text grows linearly with the depth.
TEST_F(HigherOrder, ThousandLevelsOfNesting) {
    const std::string wrap = inline_function("function($m, $i) { map:put($e, 'k', $m) }");
    const std::string unwrap = inline_function("function($m, $i) { map:get($m, 'k') }");
    const std::string e = map_text({});
    const std::string v = map_text({{"v", "deep"}});
    mx::XpathAstNode* build = parse("fold-left(1 to 1000, $v, $wrap)");
    mx::VariableScope scope(&ctx_);
    ASSERT_TRUE(scope.bind("e", fn_test::item_set(e)));
    ASSERT_TRUE(scope.bind("v", fn_test::item_set(v)));
    ASSERT_TRUE(scope.bind("wrap", fn_test::item_set(wrap)));
    ASSERT_TRUE(scope.bind("unwrap", fn_test::item_set(unwrap)));
    mx::Result* deep = mx::xpath_eval_node(&ctx_, build);
    ASSERT_NE(deep, nullptr) << ctx_.message;
    ASSERT_EQ(deep->nodes->count, 1u);
    const auto* item = static_cast<const mx::ItemNode*>(deep->nodes->items[0]);
    EXPECT_LT(item->length, 1000u * 16) << "the text grows faster than the depth";
    ASSERT_TRUE(scope.bind("deep", fn_test::item_set(std::string_view(item->text, item->length))));
    mx::xpath_result_free(deep);
    mx::Result* r =
        mx::xpath_eval_node(&ctx_, parse("map:get(fold-left(1 to 1000, $deep, $unwrap), 'v')"));
    ASSERT_NE(r, nullptr) << ctx_.message;
    EXPECT_EQ(print(r), "deep");
    mx::xpath_result_free(r);
}

// Out of memory anywhere in a fold over an inline function fails the call and leaves nothing.
TEST_F(HigherOrder, OutOfMemoryWalk) {
    const std::string sum = inline_function("function($a, $b) { $a + $b }");
    mx::XpathAstNode* tree = parse("fold-left(for-each((1, 2), $f), 0, $f)");
    mx::VariableScope scope(&ctx_);
    ASSERT_TRUE(scope.bind("f", fn_test::item_set(sum)));
    const int64_t steps = morvane_test::walk_every_allocation([&] {
        mx::Result* r = mx::xpath_eval_node(&ctx_, tree);
        const bool ok = r != nullptr;
        mx::xpath_result_free(r);
        return ok;
    });
    EXPECT_GT(steps, 10);
}

} // namespace
