// Maps and arrays: the builder, lookup and the twelve functions, on map texts held in variables.
#include <string>

#include "function_items_support.h"
#include "support/leak_check.h"
#include "xpath_functions/maps/map_builder.h"

namespace {

namespace mx = morvane::xpath;
using fn_test::array_text;
using fn_test::map_text;
using fn_test::typed_number;

struct Case {
    const char* expr;
    const char* want;
};

class Maps : public fn_test::FunctionItemTest {
protected:
    // $ab = {a:1, b:2}, $a3 = {a:3}, $blank = {a:""}, $e = {}, $abc = [a,b,c], $a1 = [a],
    // $n12 = [1,2], $n34 = [3,4], $nested = {m:{x:1}}
    std::string run(const char* expr) {
        const std::string one = typed_number("1"), two = typed_number("2");
        return eval(expr, {{"ab", map_text({{"a", one}, {"b", two}})},
                           {"a3", map_text({{"a", typed_number("3")}})},
                           {"blank", map_text({{"a", ""}})},
                           {"e", map_text({})},
                           {"abc", array_text({"a", "b", "c"})},
                           {"a1", array_text({"a"})},
                           {"n12", array_text({one, two})},
                           {"n34", array_text({typed_number("3"), typed_number("4")})},
                           {"x1", map_text({{"x", one}})}});
    }
};

TEST_F(Maps, MapFunctions) {
    const Case cases[] = {
        {"map:keys(map:put($ab, 'c', 3))", "a, b, c"},
        // an existing key keeps its place
        {"map:keys(map:put($ab, 'a', 9))", "a, b"},
        {"map:get(map:put($ab, 'a', 9), 'a')", "9"},
        {"map:size(map:remove($ab, 'a'))", "1"},
        {"map:keys(map:remove(($ab, $a3), 'a'))", "b"},
        // a sequence of maps is read as their entries one after another
        {"map:keys(map:put(($ab, $a3), 'c', 1))", "a, b, a, c"},
        {"map:get(map:put(($a3, $ab), 'a', 7), 'a')", "7"},
        {"map:keys(map:put('no map', 'k', 1))", "k"},
        {"map:contains($blank, 'a')", "true"},
        {"map:contains($blank, 'z')", "false"},
        {"map:get($ab, 'z')", "()"},
        // values keep their type: a stored false() is false, a stored number a number
        {"boolean(map:get(map:put($e, 'k', false()), 'k'))", "false"},
        {"map:get($ab, 'b') + 1", "3"},
        {"map:get(map:put($e, 'k', /r/i[2]), 'k')/@k = '2'", "true"},
        {"map:contains(map:put($e, 'k', ()), 'k')", "true"},
        // the first entry of a duplicate key wins and keeps its place
        {"map:keys(map:merge(($ab, $a3)))", "a, b"},
        {"map:get(map:merge(($ab, $a3)), 'a')", "1"},
        {"map:keys(map:merge(($a3, $ab)))", "a, b"},
        // what is no map reads as an empty map
        {"map:size('text')", "0"},
        {"map:size(/r)", "0"},
        {"map:get(/r/i, 'a')", "()"},
        {"map:size($e)", "0"},
        {"map:keys($e)", "()"},
        // an argument that fails fails the call
        {"map:get($ab, $missing)", "error: Undefined variable: missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(run(c.expr), c.want);
    }
}

TEST_F(Maps, NestedValuesReadBackAsOneValue) {
    const Case cases[] = {
        {"map:size(map:put($e, 'k', $x1))", "1"},
        {"map:get(map:get(map:put($e, 'k', $x1), 'k'), 'x')", "1"},
        {"array:size(array:append($n12, $n34))", "3"},
        {"array:get(array:get(array:append($n12, $n34), 3), 2)", "4"},
        {"map:size(map:merge((map:put($e, 'k', $ab), $x1)))", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(run(c.expr), c.want);
    }
}

TEST_F(Maps, ArrayFunctionsAndBounds) {
    const Case cases[] = {
        {"array:get(array:remove($abc, 2), 2)", "c"},
        {"array:size(array:remove($abc, 2))", "2"},
        {"array:get(array:put($abc, 2, 'z'), 2)", "z"},
        {"array:get(array:append($abc, 'd'), 4)", "d"},
        {"array:size(array:append(($a1, $abc), 'd'))",
         "error: array:append expects one array as argument 1 [XPTY0004]"},
        {"array:get(array:append('no array', 'd'), 1)",
         "error: array:append expects one array as argument 1 [XPTY0004]"},
        {"array:get($abc, 2.9)", "b"},
        {"array:put($abc, 5, 'z')", "error: Array index 5 out of bounds (1..3) [FOAY0001]"},
        {"array:get($a1, 0)", "error: Array index 0 out of bounds (1..1) [FOAY0001]"},
        {"array:get($a1, -1)", "error: Array index -1 out of bounds (1..1) [FOAY0001]"},
        {"array:remove($abc, 4)", "error: Array index 4 out of bounds (1..3) [FOAY0001]"},
        {"array:get($e, 1)", "error: Array index 1 out of bounds (1..0) [FOAY0001]"},
        {"array:get($abc, number('NaN'))",
         "error: Array index -2147483648 out of bounds (1..3) [FOAY0001]"},
        {"array:get($abc, 1e10)", "error: Array index -2147483648 out of bounds (1..3) [FOAY0001]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(run(c.expr), c.want);
    }
}

// Every array function refuses what is not one array (a string, a number, a map, a node, two
// arrays, the empty sequence, a function item) with XPTY0004, instead of reading an empty array.
TEST_F(Maps, ArrayFunctionsRefuseWhatIsNoArray) {
    const char* const calls[] = {
        "array:size(V)",
        "array:get(V, 1)",
        "array:put(V, 1, 'z')",
        "array:remove(V, 1)",
        "array:append(V, 'z')",
        "array:for-each(V, function($m){$m})",
        "array:filter(V, function($m){true()})",
        "array:fold-left(V, 0, function($a, $m){$a})",
        "array:fold-right(V, 0, function($m, $a){$a})",
    };
    const char* const values[] = {
        "'abc'", "1", "$ab", "/r", "($abc, $a1)", "()", "function($x){$x}", "'\x03MAP'",
    };
    for (const char* call : calls) {
        const std::string c(call);
        const std::string name = c.substr(0, c.find('('));
        for (const char* value : values) {
            std::string expr = c;
            expr.replace(expr.find('V'), 1, value);
            SCOPED_TRACE(expr);
            EXPECT_EQ(run(expr.c_str()),
                      "error: " + name + " expects one array as argument 1 [XPTY0004]");
        }
        // one array is taken, the empty map being the empty array
        std::string ok = c;
        ok.replace(ok.find('V'), 1, "$abc");
        EXPECT_EQ(run(ok.c_str()).rfind("error", 0), std::string::npos) << ok;
    }
    EXPECT_EQ(run("apply(concat#2, 'ab')"),
              "error: apply expects one array as argument 2 [XPTY0004]");
    EXPECT_EQ(run("apply(concat#2, ['a', 'b'])"), "ab");
    EXPECT_EQ(run("array:size($e)"), "0");
}

TEST_F(Maps, BuilderAndLookup) {
    mx::MapBuilder* b = mx::map_builder_new();
    ASSERT_NE(b, nullptr);
    // values may hold any byte, the codec's separators included
    const std::string odd("v\x01\x02w", 4);
    ASSERT_TRUE(mx::map_builder_append(b, "k", 1, odd.data(), odd.size()));
    ASSERT_TRUE(mx::map_builder_add(b, "k", "second"));
    ASSERT_TRUE(mx::map_builder_add(b, "n", nullptr));
    EXPECT_FALSE(mx::map_builder_add(b, nullptr, "x"));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(mx::map_builder_add(b, "g", "grow"));
    EXPECT_EQ(b->count, 23u);
    mx::Result* r = mx::map_builder_finish(b);
    ASSERT_NE(r, nullptr);
    uint64_t length = 0;
    char* v = mx::map_lookup(r, "k", &length); // the first entry of a repeated key
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v, length), odd);
    morvane::heap_free(v);
    v = mx::map_lookup(r, "n");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "");
    morvane::heap_free(v);
    EXPECT_EQ(mx::map_lookup(r, "absent"), nullptr);
    EXPECT_EQ(mx::map_lookup(r, nullptr), nullptr);
    mx::xpath_result_free(r);
    EXPECT_EQ(mx::map_builder_finish(nullptr), nullptr);
}

// Out of memory anywhere in a map:put over a nested map fails the call and leaves nothing.
TEST_F(Maps, OutOfMemoryWalk) {
    mx::XpathAstNode* tree = parse("map:get(map:put(map:put($e, 'k', $x1), 'j', 2), 'k')");
    const std::string e = map_text({}), x1 = map_text({{"x", typed_number("1")}});
    mx::VariableScope scope(&ctx_);
    ASSERT_TRUE(scope.bind("e", fn_test::item_set(e)));
    ASSERT_TRUE(scope.bind("x1", fn_test::item_set(x1)));
    const int64_t steps = morvane_test::walk_every_allocation([&] {
        mx::Result* r = mx::xpath_eval_node(&ctx_, tree);
        const bool ok = r && r->type == mx::ResultType::nodeset && r->nodes &&
                        r->nodes->count == 1;
        mx::xpath_result_free(r);
        return ok;
    });
    EXPECT_GT(steps, 10);
}

} // namespace
