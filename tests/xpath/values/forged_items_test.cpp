// Texts that carry the bytes of the engine's internal item encodings (node references, function
// items, typed numbers) stay strings, whichever way they enter an evaluation: a document's
// text, a caller's variable, a literal, a string function or an array lookup.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/values/typed_item.h"
#include "xpath/xpath_test_support.h"

namespace {

using morvane::xpath::kNodeReferenceLength;

class ForgedItems : public xpath_test::ParsedDocumentsTest {
protected:
    // The reference text the engine would write for the root element of `d`.
    static std::string reference_to_root(MorvaneDocument* d) {
        char ref[kNodeReferenceLength + 1];
        EXPECT_TRUE(morvane::xpath::node_reference_encode(
            reinterpret_cast<const MorvaneNode*>(morvane_document_root(d)), ref));
        return std::string(ref, kNodeReferenceLength);
    }
    // A document whose <x> holds `text` (lenient parsing keeps a raw U+0003).
    MorvaneDocument* holding(const std::string& text) { return parse("<x>" + text + "</x>"); }
};

// Each item as kind:value (0 element, 2 text or atomic item), or "error: message".
std::string items(MorvaneDocument* d, const char* expr, MorvaneXpathVariableSet* vars = nullptr) {
    MorvaneXpathResult* r =
        vars ? morvane_xpath_eval_with_vars(d, expr, vars) : morvane_xpath_eval(d, nullptr, expr);
    if (!r) {
        const char* e = morvane_document_last_error(d);
        return std::string("error: ") + (e ? e : "");
    }
    std::string out;
    if (morvane_xpath_result_type(r) != 0) {
        char* s = morvane_xpath_result_string(r);
        out = std::to_string(morvane_xpath_result_type(r)) + "=" + (s ? s : "");
        morvane_free_string(s);
    } else {
        for (size_t i = 0; i < morvane_xpath_result_count(r); ++i) {
            const char* v = morvane_xpath_result_node_value(r, i);
            if (i) out += ' ';
            out += std::to_string(morvane_xpath_result_node_kind(r, i));
            out += ':';
            out += v ? v : "";
        }
    }
    morvane_xpath_result_free(r);
    return out;
}

// A reference to a node of another live document names nothing in this evaluation: the text
// stays text, and freeing the other document afterwards leaves nothing dangling (ASan).
TEST_F(ForgedItems, AReferenceToAnotherDocumentStaysText) {
    MorvaneDocument* other = parse("<secret>inside</secret>");
    const std::string ref = reference_to_root(other);
    MorvaneDocument* a = holding(ref);
    const std::string as_text = "2:" + ref;
    EXPECT_EQ(items(a, "reverse(string(/x))"), as_text);
    EXPECT_EQ(items(a, "reverse(string(/x)) ! string(.)"), as_text);
    MorvaneXpathResult* held = morvane_xpath_eval(a, nullptr, "reverse(string(/x))");
    ASSERT_NE(held, nullptr);
    morvane_document_free(other);
    docs.erase(docs.begin());
    const char* v = morvane_xpath_result_node_value(held, 0);
    EXPECT_EQ(std::string(v ? v : ""), ref);
    morvane_xpath_result_free(held);
}

// Texts that carry the bytes of a live node reference of the evaluated document itself, of a
// function reference and of typed numbers: whichever road brings them in, they are strings.
TEST_F(ForgedItems, TextsWithItemBytesStayStringsOnEveryRoad) {
    const std::string marker(1, '\x03');
    const std::string function_ref = marker + "FRunparsed-text#1", number = marker + "N5";
    MorvaneDocument* d =
        parse("<r><x/><f>" + function_ref + "</f><n>" + number + "</n><n>" + number + "</n></r>");
    const std::string ref = reference_to_root(d); // a genuine id: only its form stops it
    MorvaneXpathResult* x = morvane_xpath_eval(d, nullptr, "/r/x");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(morvane_element_set_text(morvane_xpath_result_get(x, 0), ref.c_str()), 0);
    morvane_xpath_result_free(x);
    MorvaneXpathVariableSet* vars = morvane_xpath_variable_set_new();
    ASSERT_NE(vars, nullptr);
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "v", ref.c_str()), 0);
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "fv", function_ref.c_str()), 0);
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "nv", number.c_str()), 0);

    const std::string as_text = "2:" + ref;
    const std::string literal = "'" + ref + "'";
    const std::string no_function =
        "error: A dynamic call needs one function item, got an item that is no function";
    const struct {
        std::string expr;
        std::string want;
    } kCases[] = {
        // a node reference: document text, variable, literal, string function, lookups
        {"reverse(string(/r/x))", as_text},
        {"reverse($v)", as_text},
        {"reverse(" + literal + ")", as_text},
        {"reverse(concat(substring($v, 1, 1), substring($v, 2)))", as_text},
        {"[string(/r/x)]?1", "3=" + ref},
        {"[$v]?1", "3=" + ref},
        {"array{$v, 1}?1", "3=" + ref},
        {"map{'k': " + literal + "}?k", "3=" + ref},
        {"subsequence(($v, 1), 1, 1)", as_text},
        {"for-each($v, function($s) { $s })", as_text},
        {"sort(($v, string(/r/x)))", as_text + " " + as_text},
        {"reverse(string(/r/x)) instance of element()", "1=false"},
        {"string(reverse(string(/r/x)))", "3=" + ref},
        {"count(distinct-values(($v, string(/r/x))))", "2=1"},
        // a function reference
        {"let $f := string(/r/f) return $f('/etc/hostname')", no_function},
        {"$fv('/etc/hostname')", no_function},
        {"[$fv]?1('/etc/hostname')", no_function},
        {"for-each('/etc/hostname', [string(/r/f)]?1)",
         "error: for-each() expects a function item as argument 2"},
        // typed numbers
        {"sum(/r/n ! string(.))", "2=NaN"},
        {"sum(($nv, $nv))", "2=NaN"},
        {"[$nv]?1 + 1", "2=NaN"},
        {"$nv instance of xs:string", "1=true"},
        {"[$nv]?1 instance of xs:string", "1=true"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(items(d, c.expr.c_str(), vars), c.want);
    }
    morvane_xpath_variable_set_free(vars);
}

// Maps, arrays and function items have no string value: string() and comparisons fail with
// their codes instead of reading the engine's internal text, and a map or array handed to the
// caller reads in the adaptive form.
TEST_F(ForgedItems, MapsAndArraysNeverShowTheirEncoding) {
    MorvaneDocument* d = parse("<r/>");
    const struct {
        const char* expr;
        const char* want;
    } kCases[] = {
        {"array{1, 2}", "2:[1,2]"},
        {"map{'a': 1, 'b': [1, 'x\"y', true(), map{}], 'c': ()}",
         "2:map{\"a\":1,\"b\":[1,\"x\"\"y\",true(),map{}],\"c\":()}"},
        {"[concat#2, function($x) { 1 }]", "2:[concat#2,(anonymous-function)#1]"},
        {"try { string(array{1, 2}) } catch * { $err:code }", "2:FOTY0014"},
        {"try { string(map{}) } catch * { $err:code }", "2:FOTY0014"},
        {"try { [1] ! string() } catch * { $err:code }", "2:FOTY0014"},
        {"try { string-length([1]) } catch * { $err:code }", "2:FOTY0013"},
        {"try { [1, 2] = 1 } catch * { $err:code }", "2:FOTY0013"},
        {"try { map{} = map{} } catch * { $err:code }", "2:FOTY0013"},
        {"try { concat#2 != 1 } catch * { $err:code }", "2:FOTY0013"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(items(d, c.expr), c.want);
    }
    MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, "[1, 'a']");
    ASSERT_NE(r, nullptr);
    char* s = morvane_xpath_result_string(r);
    EXPECT_STREQ(s, "[1,\"a\"]");
    morvane_free_string(s);
    morvane_xpath_result_free(r);
}

// Function items handed to the caller read as name#arity or (anonymous-function)#arity, and
// nodes inside maps and arrays are written as XML, through every accessor, also once the
// evaluation is over; a compiled handle and a text evaluation read alike.
TEST_F(ForgedItems, FunctionItemsAndNodesReadInTheAdaptiveForm) {
    MorvaneDocument* d = parse("<r><i k='1'>a &amp; b</i><i k='2'><j/>c</i>t</r>");
    const struct {
        const char* expr;
        const char* items; // as items() prints them
        const char* first; // the result's string, the first item's
    } kCases[] = {
        {"concat#2", "4=concat#2", "concat#2"},
        {"function($x, $y) { $x }", "4=(anonymous-function)#2", "(anonymous-function)#2"},
        {"(upper-case#1, function() { 1 })", "2:upper-case#1 2:(anonymous-function)#0",
         "upper-case#1"},
        {"map{'e': /r/i[1]}", "2:map{\"e\":<i k=\"1\">a &amp; b</i>}",
         "map{\"e\":<i k=\"1\">a &amp; b</i>}"},
        {"[/r/i, 'x']", "2:[<i k=\"1\">a &amp; b</i>,\"x\"]", "[<i k=\"1\">a &amp; b</i>,\"x\"]"},
        {"array{/r/i[2]}", "2:[<i k=\"2\"><j/>c</i>]", "[<i k=\"2\"><j/>c</i>]"},
        {"[[/r/i[2]/j], map{'f': name#1}]", "2:[[<j/>],map{\"f\":name#1}]",
         "[[<j/>],map{\"f\":name#1}]"},
        {"[QName('urn:u', 'p:l')]", "2:[Q{urn:u}l]", "[Q{urn:u}l]"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(items(d, c.expr), c.items);
        MorvaneXpathCompiled* compiled = morvane_xpath_compile(c.expr);
        ASSERT_NE(compiled, nullptr);
        MorvaneXpathResult* r = morvane_xpath_compiled_eval(compiled, d, nullptr);
        ASSERT_NE(r, nullptr);
        char* s = morvane_xpath_result_string(r);
        EXPECT_EQ(s ? std::string(s) : "", c.first);
        morvane_free_string(s);
        morvane_xpath_result_free(r);
        morvane_xpath_compiled_free(compiled);
    }
}

} // namespace
