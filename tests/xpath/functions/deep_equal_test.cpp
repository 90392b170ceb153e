// deep-equal through morvane_xpath_eval (nodes, atomic values, collations, deep trees), and
// the map comparison directly, since no expression can build a map yet.
#include <string>

#include <gtest/gtest.h>

#include "functions/functions_test_support.h"
#include "support/leak_check.h"
#include "xpath/eval/sets.h"
#include "xpath/functions/deep_equal.h"
#include "xpath/values/typed_item.h"

namespace {

using functions_test::Case;

class DeepEqual : public functions_test::FunctionsTest {};

const char kD[] = "<r><a id=\"1\">x</a><b><a id=\"2\">y</a></b><!--c--></r>";

TEST_F(DeepEqual, NodesAndValues) {
    const Case cases[] = {
        {"deep-equal(//a, //a)", "true"},
        {"deep-equal(//a, (//a)[1])", "false"},
        {"deep-equal(/r/a, //b/a)", "false"}, // differ in attribute value and text
        {"deep-equal(//none, //none)", "true"},
        {"deep-equal(/, /)", "true"},
        // a node never equals an atomic value
        {"deep-equal(/r/a[1], '<a id=\"1\">x</a>')", "false"},
        {"deep-equal(/r/a[1]/text(), 'x')", "false"},
        {"deep-equal(//a[1]/@id, //a[1]/@id)", "true"},
        {"deep-equal(/r/a/@id, /r/b/a/@id)", "false"},
        {"deep-equal(/r/a/text(), /r/a/text())", "true"},
        {"deep-equal(//comment(), //comment())", "true"},
        {"deep-equal(1, 1.0)", "true"},
        {"deep-equal(1, '1')", "false"},
        {"deep-equal(true(), 1)", "false"},
        {"deep-equal(0 div 0, 0 div 0)", "true"},
        {"deep-equal('a', 'a', 'x')", "true"}, // every collation is accepted
        {"deep-equal('a', 'A')", "false"},
        {"deep-equal(/r/a/@id, '1')", "false"},
    };
    MorvaneDocument* d = parse(kD);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(d, c.expr), c.want);
    }
    EXPECT_EQ(eval(d, "deep-equal(1)"), "error: Function deep-equal expects 2-3 arguments, got 1");
    EXPECT_EQ(eval(d, "deep-equal(1, 1, nosuch())"), "error: Unknown function: nosuch");
}

// The two children of /r are compared.
TEST_F(DeepEqual, ElementStructure) {
    const struct {
        const char* xml;
        const char* want;
    } cases[] = {
        {"<r><a x='1' y='2'/><a y='2' x='1'/></r>", "true"},
        {"<r><a x='1'/><a x='2'/></r>", "false"},
        {"<r><a x='1'/><a x='1' y='2'/></r>", "false"},
        {"<r><a x='1' y='2'/><a x='1' z='2'/></r>", "false"},
        {"<r><a>t<!--c--></a><a>t</a></r>", "true"},
        {"<r><a><?pi d?><b/></a><a><b/></a></r>", "true"},
        {"<r><a>t</a><a>u</a></r>", "false"},
        {"<r><a><b/></a><a><b/><b/></a></r>", "false"},
        {"<r><a><b/><c/></a><a><c/><b/></a></r>", "false"},
        {"<r><a>x<![CDATA[y]]></a><a>xy</a></r>", "true"},
        {"<r><a>x<!--c-->y</a><a>xy</a></r>", "false"},
        {"<r><a><b>1</b>2</a><a><b>1</b>2</a></r>", "true"},
        {"<r><a><b>1</b>2</a><a><b>12</b></a></r>", "false"},
        // names are expanded names: the prefix does not count, the namespace does
        {"<r><p:a xmlns:p='u'/><q:a xmlns:q='u'/></r>", "true"},
        {"<r><a xmlns='u1'/><a xmlns='u2'/></r>", "false"},
        {"<r><a xmlns='u'/><p:a xmlns:p='u'/></r>", "true"},
        {"<r><a p:x='1' xmlns:p='u'/><a q:x='1' xmlns:q='u'/></r>", "true"},
        {"<r><a p:x='1' xmlns:p='u'/><a x='1'/></r>", "false"},
        {"<r><a xmlns:p='u'/><a/></r>", "true"}, // declarations are no attributes
        {"<r><a x='1' b='1' c='1' d='1' e='1' f='1' g='1' h='1' i='1'/>"
         "<a i='1' h='1' g='1' f='1' e='1' d='1' c='1' b='1' x='1'/></r>",
         "true"},
        {"<r><a x='1' b='1' c='1' d='1' e='1' f='1' g='1' h='1' i='1'/>"
         "<a i='1' h='1' g='1' f='1' e='1' d='1' c='1' b='1' x='2'/></r>",
         "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(eval(parse(c.xml), "deep-equal(/r/*[1], /r/*[2])"), c.want);
    }
}

TEST_F(DeepEqual, DocumentsCompareByTheirChildren) {
    MorvaneDocument* a = parse("<!--one--><r><x>1</x></r>");
    MorvaneDocument* b = parse("<r><x>1</x></r>");
    MorvaneDocument* c = parse("<r><x>2</x></r>");
    MorvaneXpathVariableSet* vars = morvane_xpath_variable_set_new();
    ASSERT_NE(vars, nullptr);
    for (auto [other, want] : {std::pair{b, "true"}, std::pair{c, "false"}}) {
        MorvaneXpathResult* r = morvane_xpath_eval(other, nullptr, "/");
        ASSERT_NE(r, nullptr);
        MorvaneNode* node = morvane_xpath_result_get_node(r, 0);
        morvane_xpath_result_free(r);
        // the interface binds no node-set variables: the set goes in directly
        morvane::xpath::NodeSet* set = morvane::xpath::nodeset_new();
        ASSERT_NE(set, nullptr);
        ASSERT_TRUE(morvane::xpath::nodeset_append(set, node));
        morvane::xpath::XpathVariable* v = morvane::xpath::xpath_variable_set_put(
            vars, "other", morvane::xpath::ValueType::nodeset);
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(morvane::xpath::xpath_variable_assign_nodeset(v, set));
        EXPECT_EQ(eval(a, "deep-equal(/, $other)", "", vars), want);
    }
    morvane_xpath_variable_set_free(vars);
}

// Two chains 100,000 elements deep compare without recursion.
TEST_F(DeepEqual, DeepChainsCompareIteratively) {
    constexpr int kDepth = 100000;
    const int saved = morvane_get_max_depth();
    morvane_set_max_depth(3 * kDepth);
    std::string chain;
    for (int i = 0; i < kDepth; ++i) chain += "<c>";
    std::string tail;
    for (int i = 0; i < kDepth; ++i) tail += "</c>";
    MorvaneDocument* d = parse("<r>" + chain + "leaf" + tail + chain + "leaf" + tail + chain +
                               "leaf!" + tail + "</r>");
    morvane_set_max_depth(saved);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(eval(d, "deep-equal(/r/c[1], /r/c[2])"), "true");
    EXPECT_EQ(eval(d, "deep-equal(/r/c[1], /r/c[3])"), "false");
}

// Markup held as text compares by its parsed trees once the bytes differ.
TEST_F(DeepEqual, MarkupTextsCompareAsTrees) {
    const Case cases[] = {
        {"deep-equal('<a x=\"1\" y=\"2\"/>', '<a y=\"2\" x=\"1\"/>')", "true"},
        {"deep-equal('<a x=\"1\"/>', '<a x=\"2\"/>')", "false"},
        {"deep-equal('<a>', '<a>')", "true"},   // the same bytes
        {"deep-equal('<a>', '<a/>')", "false"}, // not markup that parses
    };
    MorvaneDocument* d = any_doc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(d, c.expr), c.want);
    }
}

// Every allocation of a comparison fails once in turn (the attribute lists of elements with
// many attributes, the documents parsed from markup texts): the evaluation fails, never
// answers "not equal".
TEST_F(DeepEqual, OutOfMemoryFailsTheCall) {
    MorvaneDocument* d =
        parse("<r><a b='1' c='1' d='1' e='1' f='1' g='1' h='1' i='1' j='1'>t</a>"
              "<a j='1' i='1' h='1' g='1' f='1' e='1' d='1' c='1' b='1'>t</a></r>");
    ASSERT_NE(d, nullptr);
    const char* expr = "deep-equal(/r/a[1], /r/a[2]) and "
                       "deep-equal('<a y=\"1\" x=\"2\"/>', '<a x=\"2\" y=\"1\"/>')";
    ASSERT_EQ(eval(d, expr), "true");
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, expr);
        const bool ok = r && morvane_xpath_result_boolean(r) == 1;
        if (r) {
            EXPECT_TRUE(ok) << "a failed allocation answered false";
        }
        morvane_xpath_result_free(r);
        return ok;
    });
    EXPECT_GE(walked, 6); // two attribute lists, two parsed documents and their arenas
}

std::string map_of(std::initializer_list<std::pair<std::string, std::string>> entries) {
    morvane::String m(morvane::xpath::kMapPrefix);
    for (const auto& [k, v] : entries) morvane::xpath::map_text_append(m, k, v);
    return std::string(m.data(), m.size());
}

TEST(DeepEqualMaps, EntriesInAnyOrderAndNestedMaps) {
    using morvane::xpath::map_items_equal;
    const std::string ab = map_of({{"a", "1"}, {"b", "2"}});
    const std::string ba = map_of({{"b", "2"}, {"a", "1"}});
    EXPECT_EQ(map_items_equal(ab, ba), 1);
    EXPECT_EQ(map_items_equal(ab, map_of({{"a", "1"}})), 0);
    EXPECT_EQ(map_items_equal(ab, map_of({{"a", "1"}, {"b", "3"}})), 0);
    EXPECT_EQ(map_items_equal(ab, map_of({{"a", "1"}, {"c", "2"}})), 0);
    // typed values compare as values: the number 1 and the decimal 1.0
    EXPECT_EQ(map_items_equal(map_of({{"k", "\x03N1"}}), map_of({{"k", "\x03"
                                                                       "D1.0"}})),
              1);
    EXPECT_EQ(map_items_equal(map_of({{"k", "\x03N1"}}), map_of({{"k", "1"}})), 0);
    // maps nested 1,000 deep, built inside out, differ only at the innermost value
    std::string x = map_of({{"v", "1"}}), y = map_of({{"v", "2"}});
    std::string z = x;
    for (int i = 0; i < 1000; ++i) {
        x = map_of({{"k", x}, {"s", "same"}});
        y = map_of({{"s", "same"}, {"k", y}});
        z = map_of({{"s", "same"}, {"k", z}});
    }
    EXPECT_EQ(map_items_equal(x, y), 0);
    EXPECT_EQ(map_items_equal(x, z), 1);
}

} // namespace
