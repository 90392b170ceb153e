// What an evaluation makes (constructed, parsed and copied documents) goes when nothing refers
// to it: at the end of the evaluation, or with the result that holds its nodes. Inline function
// items in a result keep their bodies until the result goes, whatever the cache does meanwhile.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/leak_check.h"
#include "xpath/api/evaluate.h"
#include "xpath/eval/function_items.h"
#include "xpath/values/typed_item.h"
#include "xpath/xpath_test_support.h"

namespace {

namespace mx = morvane::xpath;

std::string take(char* s) {
    std::string out = s ? s : "(null)";
    morvane_free_string(s);
    return out;
}

class EvaluationHoldings : public xpath_test::DocumentTest {
protected:
    // The string value of a fresh evaluation, or "error: ..." when it fails.
    std::string eval(const char* expr) {
        MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, expr);
        if (!r) return "error: " + error();
        std::string out = take(morvane_xpath_result_string(r));
        morvane_xpath_result_free(r);
        return out;
    }
};

// A document made for a value that is not kept goes with the evaluation: a long-lived document
// queried in a loop holds no more memory after a thousand evaluations than after one, through
// every road that evaluates.
TEST_F(EvaluationHoldings, MadeDocumentsGoWhenTheResultHoldsNone) {
    static const char* const kExprs[] = {
        "count(element e {'x'})",
        "string(element e {/r/a[1], 'y'})",
        "count(parse-xml('<a><b/></a>')//b)",
        "count(parse-xml-fragment('x<b/>y'))",
        "count(snapshot(/r/a))",
        "count(json-to-xml('[1, 2]')//*)",
        "count(document {element d {}})",
        "string-join(for $i in 1 to 3 return string(element e {$i}))",
        "let $m := map{'k': element e {}} return count($m?k)",
        "string((element a {'1'}, 2)[2])",
    };
    MorvaneNode* a = reinterpret_cast<MorvaneNode*>(morvane_document_root(doc));
    for (const char* expr : kExprs) {
        SCOPED_TRACE(expr);
        MorvaneXpathCompiled* c = morvane_xpath_compile(expr);
        ASSERT_NE(c, nullptr);
        auto once = [&] {
            morvane_xpath_result_free(morvane_xpath_eval(doc, nullptr, expr));
            morvane_xpath_result_free(morvane_xpath_compiled_eval(c, doc, nullptr));
            morvane_xpath_result_free(morvane_xpath_eval_with_vars(doc, expr, vars));
            morvane_xpath_result_free(morvane_xpath_compiled_eval_nodeset(doc, &a, 1, c));
        };
        once();
        const int64_t before = morvane_test::live_blocks();
        for (int i = 0; i < 250; ++i) once();
        EXPECT_EQ(morvane_test::live_blocks(), before);
        morvane_xpath_compiled_free(c);
    }
}

// Results that hold made nodes read them until they are released, in any order, also while
// later evaluations make and drop documents of their own.
TEST_F(EvaluationHoldings, ResultsKeepTheNodesTheyHold) {
    static const struct {
        const char* expr;
        const char* want; // string value of the result
    } kCases[] = {
        {"element e {'x', /r/a[1]}", "xx"},
        {"parse-xml('<a><b>t</b><b>u</b></a>')//b[2]", "u"},
        {"parse-xml-fragment('x<b>f</b>y')/b", "f"},
        {"snapshot(//a)[2]", "y"},
        {"(element a {'1'}, element b {'2'})[2]", "2"},
        {"(element e {attribute k {'v'}})/@k", "v"},
        {"json-to-xml('[7]')//*[local-name() = 'number']", "7"},
        {"document {element d {'in doc'}}", "in doc"},
        // node references inside an array and a map, read through the adaptive form (the
        // reads below run in the document's reference scope)
        {"[element e {'in array'}]", "[<e>in array</e>]"},
        {"map{'k': parse-xml('<m>in map</m>')/m}", "map{\"k\":<m>in map</m>}"},
    };
    struct Held {
        std::size_t at; // index in kCases
        MorvaneXpathResult* r;
    };
    std::vector<Held> held;
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        held.push_back({i, morvane_xpath_eval(doc, nullptr, kCases[i].expr)});
        ASSERT_NE(held.back().r, nullptr) << kCases[i].expr << ": " << error();
        EXPECT_EQ(eval("count(element e {'x'})"), "1"); // makes and drops one of its own
    }
    // the constructed element is an element of its own, with its name
    EXPECT_STREQ(morvane_element_name(morvane_xpath_result_get(held[0].r, 0)), "e");
    auto read_all = [&] {
        // references decode only to nodes of the document's ownership tree, while they live
        mx::NodeReferenceScope scope(doc);
        for (const Held& h : held) {
            SCOPED_TRACE(kCases[h.at].expr);
            EXPECT_EQ(take(morvane_xpath_result_string(h.r)), kCases[h.at].want);
        }
    };
    read_all();
    // every second result goes first: the others still read the same
    for (std::size_t i = 1; i < held.size(); ++i) {
        morvane_xpath_result_free(held[i].r);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    }
    EXPECT_EQ(eval("count(parse-xml('<a/>'))"), "1");
    read_all();
    // the leak check after the test sees every made document go with its result
    for (const Held& h : held) morvane_xpath_result_free(h.r);
}

// A result holds only the made documents whose nodes it holds: of two constructed elements, the
// one the result keeps costs what a result of that element alone costs.
TEST_F(EvaluationHoldings, AResultHoldsOnlyTheDocumentsItReaches) {
    const char* one = "element b {'2'}";
    const char* two = "(element a {'1'}, element b {'2'})[2]";
    auto held_blocks = [&](const char* expr) {
        morvane_xpath_result_free(morvane_xpath_eval(doc, nullptr, expr)); // cache entry, pools
        const int64_t before = morvane_test::live_blocks();
        MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, expr);
        EXPECT_EQ(take(morvane_xpath_result_string(r)), "2");
        const int64_t held = morvane_test::live_blocks() - before;
        morvane_xpath_result_free(r);
        return held;
    };
    EXPECT_EQ(held_blocks(two), held_blocks(one));
}

// An inline function item in a result keeps its body while the result lives, also once its
// expression has left the cache (nothing else refers to the tree then); after the result goes,
// its text names a function that is gone.
TEST_F(EvaluationHoldings, FunctionItemsKeepTheirBodiesWithTheResult) {
    // texts of this test alone: the cache drops them as soon as no evaluation runs them
    static const struct {
        const char* expr;
        const char* want; // the item called with 2
    } kCases[] = {
        {"function($x) { $x * 3 + 0 }", "6"},
        {"(1, function($x) { $x || '!' })[2]", "2!"},
        {"map{'f': function($x) { $x + 40 }}", "42"},
        {"[function($x) { $x - 1 }]", "1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expr);
        MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, c.expr);
        ASSERT_NE(r, nullptr) << error();
        mx::expr_cache_drop_unused(); // the expression's tree goes
        ASSERT_EQ(morvane_xpath_result_count(r), 1u);
        std::string item(mx::item_typed_text(static_cast<const mx::ItemNode*>(r->nodes->items[0])));
        if (mx::is_map_text(item)) { // a map's or array's only value
            mx::MapEntryReader entries(item);
            std::string_view key, value;
            ASSERT_EQ(entries.next(&key, &value), 1);
            item.assign(value);
        }
        auto call = [&](std::string* out) {
            mx::XpathContext ctx;
            mx::xpath_context_init(&ctx, doc, mx::xpath_document_node(doc));
            const mx::Result* arg = mx::xpath_result_number(2);
            mx::Result* got = mx::xpath_call_function_values(&ctx, item, &arg, 1);
            char* text = got ? mx::xpath_argument_string(got) : nullptr;
            *out = text ? text : std::string("error: ") + ctx.message;
            morvane::heap_free(text);
            mx::xpath_result_free(got);
            mx::xpath_result_free(const_cast<mx::Result*>(arg));
            mx::xpath_context_release(&ctx);
        };
        std::string got;
        call(&got);
        EXPECT_EQ(got, c.want);
        morvane_xpath_result_free(r);
        call(&got);
        EXPECT_EQ(got, "error: Function item called after its expression was released");
    }
}

} // namespace
