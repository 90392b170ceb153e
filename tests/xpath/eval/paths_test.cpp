// Location paths, axes, document order, comparisons, arithmetic and union through the
// evaluation interface.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/leak_check.h"
#include "xpath/xpath_test_support.h"

namespace {

// Shared sample for most cases: two a elements with ids 1 and 2, the second nested inside b, and a
// trailing comment. Expected strings like "a b !c" describe this tree in document order.
const char kD[] = "<r><a id=\"1\">x</a><b><a id=\"2\">y</a></b><!--c--></r>";

// One line per item: element names, @name=value, 'text', !comment, / for the document node.
std::string describe(MorvaneXpathResult* r) {
    // A null result means the evaluation failed, so the case compares against "NULL" instead of
    // crashing.
    if (!r) return "NULL";
    std::string out;
    // A non-zero result type is taken as an atomic result. Its string form is printed whole and
    // freed with morvane_free_string, because the caller owns it.
    if (morvane_xpath_result_type(r) != 0) {
        char* s = morvane_xpath_result_string(r);
        out = s ? s : "(null)";
        morvane_free_string(s);
        return out;
    }
    // Node results print as one token per item, joined by single spaces, so an empty node set
    // yields "".
    const size_t n = morvane_xpath_result_count(r);
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        // Kind 0 prints the bare name, kind 1 prints @name=value, and kind 2 prints the value in
        // quotes. Any other kind prints "/" when the node's leading int is 9, and otherwise "!"
        // plus the value, which covers comments and namespace nodes.
        const int kind = morvane_xpath_result_node_kind(r, i);
        const char* name = morvane_xpath_result_node_name(r, i);
        const char* value = morvane_xpath_result_node_value(r, i);
        MorvaneNode* node = morvane_xpath_result_get_node(r, i);
        if (kind == 0) out += name ? name : "?";
        else if (kind == 1) out += std::string("@") + (name ? name : "") + "=" + (value ? value : "");
        else if (kind == 2) out += std::string("'") + (value ? value : "") + "'";
        else if (node && *reinterpret_cast<const int*>(node) == 9) out += "/";
        else out += std::string("!") + (value ? value : "");
    }
    return out;
}

// Each test builds documents through parse() from the fixture base. These documents are collected
// in docs, which later tests read with docs.back().
class PathsTest : public xpath_test::ParsedDocumentsTest {
protected:
    // Evaluates `expr` at the first node `at` selects (the document node when `at` is empty).
    std::string eval(MorvaneDocument* d, const std::string& at, const std::string& expr,
                     const MorvaneXpathNsSet* ns = nullptr) {
        // A null node tells morvane_xpath_eval_ns to evaluate at the document itself.
        MorvaneNode* node = nullptr;
        if (!at.empty()) {
            MorvaneXpathResult* c = morvane_xpath_eval(d, nullptr, at.c_str());
            node = morvane_xpath_result_get_node(c, 0);
            morvane_xpath_result_free(c);
            // A missing context returns a marker string, so a bad `at` path fails the comparison
            // visibly instead of silently evaluating at the document node.
            if (!node) return "no context " + at;
        }
        // Only the second evaluation receives the namespace set, so prefixed names in `at` cannot
        // rely on it.
        MorvaneXpathResult* r = morvane_xpath_eval_ns(d, node, expr.c_str(), ns);
        std::string s = describe(r);
        morvane_xpath_result_free(r);
        return s;
    }
    // Empty when the document has no recorded error. This lets callers test emptiness or search
    // for an error code.
    std::string error(MorvaneDocument* d) {
        const char* e = morvane_document_last_error(d);
        return e ? e : "";
    }
};

// doc is parsed fresh for each case, while at is the context path handed to eval, where an empty
// at means the document node.
struct Case {
    const char* doc;
    const char* at;
    const char* expr;
    const char* expected;
};

TEST_F(PathsTest, AxesAndStepsFollowDocumentOrder) {
    const char* t1 = "<r><a><c/></a><b/></r>";
    const char* t2 = "<p>a<br/>b</p>";
    const char* t3 = "<!--pre--><r><x><y/>t1<z/></x><w>t2</w></r><!--post-->";
    const Case cases[] = {
        {kD, "", "//a", "a a"},
        {kD, "", "//a/@id", "@id=1 @id=2"},
        {kD, "", "/r/node()", "a b !c"},
        {kD, "", "//a/text()", "'x' 'y'"},
        {kD, "", "//comment()", "!c"},
        {t1, "", "//*[1]", "r a c"},
        {t1, "", "//*", "r a c b"},
        {t1, "//c", "ancestor-or-self::*[1]", "c"},
        {t1, "//c", "ancestor::*", "r a"},
        {t1, "//c", "ancestor::*[1]", "a"},
        {t1, "//c", "ancestor::node()", "/ r a"},
        {t1, "", "(//c/ancestor::*)[1]", "r"},
        {t1, "", "/*/..", "/"},
        {t1, "", "/..", ""},
        {t1, "//b", "preceding::*[1]", "c"},
        {t1, "//b", "preceding::*", "a c"},
        {t1, "//b", "preceding-sibling::*", "a"},
        {t1, "//c", "following::*", "b"},
        {t1, "//a", "following-sibling::*", "b"},
        {t1, "//a", "self::a", "a"},
        {t1, "//a", "self::b", ""},
        {t1, "", "//a/descendant-or-self::*", "a c"},
        {t1, "", "/*[2]", ""},
        {t1, "", "/*[1]", "r"},
        {t1, "", "//*/*[1]", "a c"},
        {t1, "", "(1)/a", ""},
        {t2, "//br", "following::text()[1]", "'b'"},
        {t2, "//br", "preceding::text()", "'a'"},
        {t2, "/p/text()", "following::*", "br"},
        {t2, "/p/text()", "following::node()", "br 'b'"},
        {t2, "/p/text()[2]", "preceding::node()[1]", "br"},
        {t2, "/p/text()", "parent::p", "p"},
        {t2, "/p/text()", "ancestor::*", "p"},
        {t3, "", "/node()", "!pre r !post"},
        {t3, "//w", "following::comment()", "!post"},
        {t3, "//w", "preceding::node()", "!pre x y 't1' z"},
        {t3, "//z", "preceding::node()[1]", "'t1'"},
        {t3, "//z", "preceding::node()[last()]", "!pre"},
        {t3, "/r", "preceding-sibling::comment()", "!pre"},
        {t3, "/r", "following-sibling::node()", "!post"},
        {t3, "", "//y/following::text()", "'t1' 't2'"},
        {kD, "//a", "@id/..", "a"},
        {kD, "//a", "@id/parent::*[@id]", "a"},
        {kD, "//b/a", "@id/ancestor::*", "r b a"},
        {kD, "//b/a", "@id/ancestor-or-self::node()[1]", "@id=2"},
        {kD, "", "//a/@id/following::node()", "'x' b a 'y' !c"},
        {kD, "", "//@id[. = 2]/preceding::a", "a"},
        {kD, "", "//@*", "@id=1 @id=2"},
        {kD, "", "//@node()", "@id=1 @id=2"},
        {kD, "", "//a/attribute::id/..", "a a"},
                {kD, "", "//a[2]", ""},
        {kD, "", "(//a)[2]/@id", "@id=2"},
        {kD, "", "//a[last()]", "a a"},
        {kD, "", "//a[@id = '2']", "a"},
        {kD, "", "//a/ancestor::*", "r b"},
        {kD, "", "//text()/ancestor-or-self::node()", "/ r a 'x' b a 'y'"},
        {kD, "", "//@id/ancestor-or-self::node()", "/ r a @id=1 b a @id=2"},
        {kD, "", "//a/@id/ancestor-or-self::*[1]", "a a"},
        {kD, "", "//a[@id != '2']", "a"},
        {kD, "", "//*[@id = '2' or @id = '1']/..", "r b"},
        {kD, "", "//b[@id = '2']", ""},
        {kD, "", "//a['2' = @id]", "a"},
    };
    // Every case parses its own document, so no case sees changes or cached order from another.
    for (const Case& c : cases) {
        // The trace carries the document, context and expression, so a failing line can be found
        // among dozens of cases.
        SCOPED_TRACE(std::string(c.doc) + " at " + c.at + ": " + c.expr);
        EXPECT_EQ(eval(parse(c.doc), c.at, c.expr), c.expected);
    }
}

// White space the parser keeps after a top-level comment is layout for writing the document
// back: no child of the document node and no part of its string value.
TEST_F(PathsTest, LayoutAfterATopLevelCommentIsNoNode) {
    // The counts of 2 and 3 show that newline layout between top-level items adds no text node.
    // For example, "/node()[2]/self::text()" is empty because the second child is r, not
    // whitespace.
    static const Case kCases[] = {
        {"<!--c-->\n<r>x</r>", "", "count(/node())", "2"},
        {"<!--c-->\n<r>x</r>", "", "string(/)", "x"},
        {"<!--c-->\n<r>x</r>", "", "/node()[2]/self::text()", ""},
        {"<!--c-->\n<r>x</r>", "", "count(//text())", "1"},
        {"<!--c-->\n<r>x</r>", "/comment()", "name(following-sibling::node()[1])", "r"},
        {"<?p?>\n<r>x</r>", "", "concat(count(/node()), string(/))", "2x"},
        {"<!--c-->\n<!DOCTYPE r>\n<r>x</r>", "", "concat(count(/node()), string(/))", "2x"},
        {"<r>x</r>\n<!--c-->\n<!--d-->\n", "", "concat(count(/node()), string(/))", "3x"},
        {"<r>x</r>\n<!--c-->\n<!--d-->\n", "/r", "following-sibling::node()[2]", "!d"},
    };
    // As above, a fresh parse for each case keeps the cases independent.
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.doc) + " | " + c.expr);
        EXPECT_EQ(eval(parse(c.doc), c.at, c.expr), c.expected);
    }
    // the document is written back with its layout
    for (const char* text : {"<!--c-->\n<r>x</r>", "<!--a-->\n\n<!--b--> <r/><!--c-->\n<!--d-->"}) {
        SCOPED_TRACE(text);
        // The text written back must match the input byte for byte, including blank lines and the
        // space before r. This shows the layout the evaluator ignores is still kept for writing.
        char* written = morvane_document_serialize(parse(text), nullptr);
        EXPECT_STREQ(written, text);
        morvane_free_string(written);
    }
}

// Attribute items can be reached as generic nodes but not as elements. Code that walks a result
// must therefore check the kind before calling morvane_xpath_result_get.
TEST_F(PathsTest, AttributeItemsGiveNodesNotElements) {
    MorvaneDocument* d = parse(kD);
    MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, "//a/@id");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(morvane_xpath_result_count(r), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(morvane_xpath_result_node_kind(r, i), 1);
        // morvane_xpath_result_get yields elements only, so it is null for each attribute item.
        EXPECT_EQ(morvane_xpath_result_get(r, i), nullptr);
        EXPECT_NE(morvane_xpath_result_get_node(r, i), nullptr);
    }
    EXPECT_STREQ(morvane_xpath_result_node_value(r, 0), "1");
    EXPECT_STREQ(morvane_xpath_result_node_value(r, 1), "2");
    morvane_xpath_result_free(r);
}

// last() counts only the nodes that pass the step's test under each parent. For example,
// "/r/a[last()]" picks the a with n=2 even though b with n=3 comes later.
TEST_F(PathsTest, LastChildStepsWalkBackToTheLastMatch) {
    const char* t = "<r><a n='1'/>t<b/><a n='2'><c/>u</a>v<b n='3'/><!--x--></r>";
    // Predicates apply left to right: "a[last()][@n = '1']" first narrows to the last a (n=2) and
    // then filters it out, giving "". The "<r/>" case checks that last() on an empty child list
    // gives no node.
    const Case cases[] = {
        {t, "", "/r/a[last()]/@n", "@n=2"},
        {t, "", "/r/b[last()]/@n", "@n=3"},
        {t, "", "/r/*[last()]/@n", "@n=3"},
        {t, "", "/r/node()[last()]", "!x"},
        {t, "", "/r/text()[last()]", "'v'"},
        {t, "", "/r/z[last()]", ""},
        {t, "", "/r/a[last()][@n = '1']", ""},
        {t, "", "/r/a[last()][@n = '2']/c", "c"},
        {t, "", "/r/a[last()]/node()[last()]", "'u'"},
        {t, "", "count(/r/a[last()])", "1"},
        {t, "", "/node()[last()]", "r"},
        {t, "", "//a[last()]/@n", "@n=2"},
        {t, "/r/a", "../b[last()]/@n", "@n=3"},
        {"<r/>", "", "/r/node()[last()]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(parse(c.doc), c.at, c.expr), c.expected);
    }
    // the same through a query, where the steps run per item of a variable
    MorvaneDocument* d = parse(t);
    // The same step now runs on a variable bound in a for clause instead of on a literal path,
    // which reaches the per-item evaluation path.
    const char q[] = "for $r in /r return string($r/a[last()]/@n)";
    // sizeof q - 1 passes the query length without its terminating NUL.
    MorvaneXquery* query = morvane_xquery_parse(q, sizeof q - 1);
    ASSERT_NE(query, nullptr);
    MorvaneXpathResult* r = morvane_xquery_eval(query, d, nullptr);
    EXPECT_EQ(describe(r), "2");
    morvane_xpath_result_free(r);
    morvane_xquery_free(query);
}

// Expected values follow general-comparison rules. Node sets compare true if any pair matches, and
// a boolean operand turns the other side into a boolean, so "(1 = 1) = 2" is true because 2 is
// true. A string against a number is compared as numbers, while two strings compare as text, so
// "'1' = '01'" is false. Comparisons with an empty node set are false except against false(), and
// NaN never equals itself.
TEST_F(PathsTest, ComparisonsFollowTheValueRules) {
    const char* p = "<r><p>10.00</p><p/><q>1.0</q><q>2</q><s>abc</s></r>";
    // "//p[. = '']" selects the empty p. "//q = '1'" is false because q holds the text "1.0", yet
    // "//q = 1" is true because 1.0 equals 1 as a number.
    const Case cases[] = {
        {p, "", "//p[. = 10]", "p"},
        {p, "", "//p[. > -1]", "p"},
        {p, "", "//p[. = '']", "p"},
        {p, "", "//p = 10", "true"},
        {p, "", "(1 = 1) = 2", "true"},
        {p, "", "'1' = '01'", "false"},
        {p, "", "1 = '1'", "true"},
        {p, "", "(1 = 1) = 2 * 1", "true"},
        {p, "", "(1 = 0) = 0", "true"},
        {p, "", "//q = 1", "true"},
        {p, "", "//q = '2'", "true"},
        {p, "", "//q = '1'", "false"},
        {p, "", "//q > 1.5", "true"},
        {p, "", "//q < 1", "false"},
        {p, "", "1 < //q", "true"},
        {p, "", "//q != 1", "true"},
        {p, "", "//none = //none", "false"},
        {p, "", "//none != 1", "false"},
        {p, "", "//none = (1 = 0)", "true"},
        {p, "", "//q = (1 = 1)", "true"},
        {p, "", "//q < (1 = 1)", "false"},
        {p, "", "//q = //p", "false"},
        {p, "", "//q < //p", "true"},
        {p, "", "//q > //p", "false"},
        {p, "", "//s > 0", "false"},
        {p, "", "//s < 0", "false"},
        {p, "", "'12abc' < 13", "false"},
        {p, "", "'' < 1", "false"},
        {p, "", "'abc' < 'abd'", "false"},
        {p, "", "'abc' != 'abd'", "true"},
        {p, "", "'PT1H' = 'PT60M'", "true"},
        {p, "", "'P1Y' = 'P12M'", "true"},
        {p, "", "'PT1H' = 'P1M'", "false"},
        {p, "", "'13:00:00+01:00' = '12:00:00Z'", "true"},
        {p, "", "'2020-01-01' < '2020-02-01'", "true"},
        {p, "", "0 div 0 = 0 div 0", "false"},
        {p, "", "0 div 0 != 0 div 0", "true"},
        {p, "", "1 < 2 and 2 < 1", "false"},
        {p, "", "1 < 2 or $undefined", "true"},
        {p, "", "1 = 0 and $undefined", "false"},
        {p, "", "() or 1", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(parse(c.doc), c.at, c.expr), c.expected);
    }
}

// mod takes the sign of the dividend, so "7 mod -2" is 1 and "-7 mod 2" is -1. idiv truncates
// toward zero, so "-7 idiv 2" is -3. div by zero gives signed infinities, or NaN for "0 div 0".
TEST_F(PathsTest, NumericOperators) {
    // "//a/@id + 1" gives 2, so only the first id (1) takes part. Likewise "//a/@id * //b/a/@id"
    // is 1 * 2.
    const Case cases[] = {
        {kD, "", "7 mod -2", "1"},
        {kD, "", "-7 mod 2", "-1"},
        {kD, "", "5 mod -3", "2"},
        {kD, "", "-7 idiv 2", "-3"},
        {kD, "", "5 idiv 2", "2"},
        {kD, "", "1 div 0", "Infinity"},
        {kD, "", "-1 div 0", "-Infinity"},
        {kD, "", "0 div 0", "NaN"},
        {kD, "", "2 + 3 * 4", "14"},
        {kD, "", "10 - 4 - 3", "3"},
        {kD, "", "-(2)", "-2"},
        {kD, "", "1 div -(0)", "-Infinity"},
        {kD, "", "//a/@id + 1", "2"},
        {kD, "", "'x' + 1", "NaN"},
        {kD, "", "//a/@id * //b/a/@id", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(parse(c.doc), c.at, c.expr), c.expected);
    }
    // The last parsed document belongs to the final case. The failing evaluation below records its
    // error there.
    MorvaneDocument* d = docs.back();
    // idiv by zero fails outright instead of returning Infinity. The error text must contain the
    // standard division-by-zero code FOAR0001.
    EXPECT_EQ(morvane_xpath_eval(d, nullptr, "5 idiv 0"), nullptr);
    EXPECT_NE(error(d).find("FOAR0001"), std::string::npos) << error(d);
}

// Union removes duplicate nodes and sorts the rest into document order. This holds whatever order
// the operands come in, for attributes and for nodes of trees built inside the expression.
TEST_F(PathsTest, UnionAndNodeIdentity) {
    // "//b | //a | /r" prints r a b a because the result is re-sorted, and "/ | //a" puts the
    // document node first. "is" compares identity, so "@id is @id" is true for the same attribute,
    // and << and >> compare document position.
    const Case cases[] = {
        {kD, "", "//@id | //@id", "@id=1 @id=2"},
        {kD, "", "//@id | //a/@id | //b/a/@id", "@id=1 @id=2"},
        {kD, "", "/ | //a", "/ a a"},
        {kD, "", "//b | //a | /r", "r a b a"},
        {kD, "", "//comment() | //text()", "'x' 'y' !c"},
        {kD, "//a", "@id is @id", "true"},
        {kD, "//a", ". is ..", "false"},
        {kD, "", "//b << (//a)[2]", "true"},
        {kD, "", "//b >> (//a)[1]", "true"},
        {kD, "", "//b << //b", "false"},
        {kD, "", "//a/@id << //b", "true"},
        {kD, "", "/ << /r", "true"},
        {kD, "", "//none is //a", "false"},
        // nodes of a tree other than the evaluated document keep that tree's order
        {kD, "",
         "let $t := parse-xml('<a x=\"1\" y=\"2\"><b/>t<c/><d z=\"3\"/></a>') "
         "return $t/a/node() | $t/a/@* | $t//@z",
         "@x=1 @y=2 b 't' c d @z=3"},
        {kD, "", "let $e := element e {element f {}, element g {}} return $e/g | $e/f | $e",
         "e f g"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(parse(c.doc), c.at, c.expr), c.expected);
    }
    // As before, docs.back() is the document the failing union below reports to.
    MorvaneDocument* d = docs.back();
    // A union operand that is a number rather than nodes makes the whole evaluation fail with an
    // error recorded on the document.
    EXPECT_EQ(morvane_xpath_eval(d, nullptr, "//a | 1"), nullptr);
    EXPECT_FALSE(error(d).empty());
}

// An error inside a predicate fails the whole path with a null result instead of treating the
// predicate as false.
TEST_F(PathsTest, ErrorsInPredicatesPropagate) {
    MorvaneDocument* d = parse(kD);
    EXPECT_EQ(morvane_xpath_eval(d, nullptr, "//a[$undefined]"), nullptr);
    EXPECT_EQ(error(d), "Variable 'undefined' not found (no variable set provided)");
    EXPECT_EQ(morvane_xpath_eval(d, nullptr, "//a[nosuch()]"), nullptr);
    EXPECT_NE(error(d).find("nosuch"), std::string::npos);
    MorvaneDocument* five = parse("<r><i/><i/><i/><i/><i/></r>");
    // With five i children, last() div 2 is 2.5, and no position equals 2.5, so the result is
    // empty. last() idiv 2 is 2, which selects one i, and position() > 3 keeps the fourth and
    // fifth.
    EXPECT_EQ(eval(five, "", "/r/i[last() div 2]"), "");
    EXPECT_EQ(eval(five, "", "/r/i[last() idiv 2]"), "i");
    EXPECT_EQ(eval(five, "", "/r/i[position() > 3]"), "i i");
}

// The set binds p to u and z to v. An unprefixed name test matches no namespace, so "//item" finds
// nothing under the default namespace u, while "//p:item" finds both.
TEST_F(PathsTest, NamespacesInNameTests) {
    MorvaneDocument* d = parse(
        "<root xmlns='u' xmlns:q='v'><item/><item q:k='1' k='2' x:z='3'/><x:item "
        "xmlns:x='w'/></root>");
    MorvaneXpathNsSet* ns = morvane_xpath_ns_set_new();
    ASSERT_NE(ns, nullptr);
    ASSERT_EQ(morvane_xpath_ns_set_add(ns, "p", "u"), 0);
    ASSERT_EQ(morvane_xpath_ns_set_add(ns, "z", "v"), 0);
    // Attribute k has no prefix and is in no namespace, so "//@k" matches only k=2. q:k is reached
    // through either q or z because both map to v.
    const Case cases[] = {
        {nullptr, "", "//item", ""},
        {nullptr, "", "//p:item", "item item"},
        {nullptr, "", "//x:item", "x:item"},
        {nullptr, "", "//p:*", "root item item"},
        {nullptr, "", "//xmlns:item", "item item"},
        {nullptr, "", "//@z:*", "@q:k=1"},
        {nullptr, "", "//@z:k", "@q:k=1"},
        {nullptr, "", "//@q:k", "@q:k=1"},
        {nullptr, "", "//@k", "@k=2"},
        {nullptr, "", "//@*", "@q:k=1 @k=2 @x:z=3"},
        {nullptr, "", "//p:root/namespace::q", "!v"},
        {nullptr, "", "//p:root/namespace::node()", "!http://www.w3.org/XML/1998/namespace !v !u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(d, c.at, c.expr, ns), c.expected);
    }
    morvane_xpath_ns_set_free(ns);
}

// Nodes outside the tree's parent links (the document node, the attribute and namespace nodes
// of a result) give the leaf step alone, whatever their second word holds.
TEST_F(PathsTest, NodePathsOfResultNodes) {
    // The document node, an attribute and a namespace node are each checked as the single item of
    // a result.
    MorvaneDocument* d = parse("<doc xmlns:p='urn:p' id='7'/>");
    for (const char* expr : {"/", "/doc/@id", "/doc/namespace::p"}) {
        SCOPED_TRACE(expr);
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, expr);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(morvane_xpath_result_count(r), 1u);
        // The path is computed before the result is freed, while the node from the result is still
        // in use.
        char* path = morvane_node_get_xpath(morvane_xpath_result_get_node(r, 0));
        ASSERT_NE(path, nullptr);
        EXPECT_STREQ(path, "/text()");
        morvane_free_string(path);
        morvane_xpath_result_free(r);
    }
}

// Document order is read from the live tree. Nodes added or moved after an earlier evaluation must
// sort by their new position.
TEST_F(PathsTest, OrderFollowsTreeChanges) {
    MorvaneDocument* d = parse("<r><a/><b/></r>");
    EXPECT_EQ(eval(d, "", "//*"), "r a b");
    MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, "//*");
    MorvaneElement* root = morvane_xpath_result_get(r, 0);
    MorvaneElement* a = morvane_xpath_result_get(r, 1);
    MorvaneElement* b = morvane_xpath_result_get(r, 2);
    morvane_xpath_result_free(r);
    ASSERT_EQ(morvane_element_set_attribute(b, "y", "2"), 0);
    ASSERT_EQ(morvane_element_set_attribute(a, "x", "1"), 0);
    ASSERT_EQ(morvane_element_set_attribute(a, "w", "0"), 0);
    EXPECT_EQ(eval(d, "", "//*/@*"), "@x=1 @w=0 @y=2");
    EXPECT_EQ(eval(d, "", "//@w | //@y | //@x"), "@x=1 @w=0 @y=2");
    ASSERT_NE(morvane_element_create_child(a, "c"), nullptr);
    ASSERT_NE(morvane_element_create_child(root, "e"), nullptr);
    // New children sort under their parents: c inside a comes before b, and e, appended to r,
    // comes last.
    EXPECT_EQ(eval(d, "", "//*"), "r a c b e");
    EXPECT_EQ(eval(d, "", "//e | //c | //b"), "c b e");
    // b moves to the end
    ASSERT_EQ(morvane_element_append_child(root, reinterpret_cast<MorvaneNode*>(b)), 0);
    // After the move the union sorts b after e, which shows order was recomputed rather than kept
    // from before.
    EXPECT_EQ(eval(d, "", "//b | //e | //a"), "a e b");
}

// A path used as a predicate only needs to know whether it selects anything: its last step stops
// at the first node, which may lie below a later input, on a reverse axis, on an attribute
// the step selects again, or be an item a function step gives.
TEST_F(PathsTest, PathPredicatesStopAtTheFirstNode) {
    // There are four p elements: the first has a with b, the second has a, the third has c with x,
    // and the fourth has a with text t and an empty a.
    MorvaneDocument* d = parse(
        "<r><p><a/><a><b/></a></p><p><a/></p><p><c x='1'/></p><p><a>t</a><a/></p></r>");
    static const struct {
        const char* expr;
        const char* expected;
    } kCases[] = {
        {"count(/r/p[a//b])", "1"},
        {"count(/r/p[a])", "3"},
        {"count(/r/p[.//@x])", "1"},
        {"count(/r/p[c/@x/self::node()])", "1"},
        {"count(/r/p[c/@*/ancestor-or-self::node()])", "1"},
        {"count(/r/p[a/ancestor::r])", "3"},
        {"count(//a[following-sibling::a])", "2"},
        {"count(/r/p[a[1]/string()])", "1"},
        {"count(/r/p[a/b or c])", "2"},
        {"count(/r/p[not(a//b)])", "3"},
    };
    for (const auto& c : kCases) EXPECT_EQ(eval(d, "", c.expr), c.expected) << c.expr;
    // a subtree too large for a short walk: the answer past it comes from the full search, on
    // the first evaluation (a walk) and on later ones (the element index)
    std::string large = "<r><e>";
    // One hundred x precede y in the first e, so ".//y" and "descendant::x[70]" can only succeed
    // past a long stretch of nodes.
    for (int i = 0; i < 100; ++i) large += "<x/>";
    large += "<y/></e><e><x/></e></r>";
    MorvaneDocument* l = parse(large.c_str());
    // Three rounds run each query again on the same document, so later rounds use whatever the
    // first round left for reuse.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(eval(l, "", "count(/r/e[.//y])"), "1");
        EXPECT_EQ(eval(l, "", "count(/r/e[descendant::x[70]])"), "1");
        EXPECT_EQ(eval(l, "", "count(/r/e[descendant-or-self::e])"), "2");
        EXPECT_EQ(eval(l, "", "count(/r/e/descendant::x[2])"), "1");
    }
}

// Child and following-sibling steps from many nodes, with a position or none: the position
// counts per input node among the nodes passing the test; attributes have no siblings.
TEST_F(PathsTest, PositionalStepsFromManyNodes) {
    // The first a holds b, 't', b, c, the second holds c, b, and the third is empty, while r
    // carries two attributes.
    MorvaneDocument* d = parse("<r k='1' m='2'><a><b/>t<b/><c/></a><a><c/><b/></a><a/></r>");
    static const struct {
        const char* expr;
        const char* expected;
    } kCases[] = {
        {"/r/a/b[2]", "b"},
        {"count(/r/a/b[1])", "2"},
        {"/r/a/*[1]", "b c"},
        {"/r/a/node()[2]", "'t' b"},
        {"//b/following-sibling::*[1]", "b c"},
        {"//b/following-sibling::node()[1]", "'t' c"},
        {"count(//b/following-sibling::b)", "1"},
        {"count((//a | /r/@*)/following-sibling::node())", "2"},
        {"count(/r/@*/following-sibling::node()[1])", "0"},
        {"/r/a/b[3]", ""},
    };
    // "/r/a/node()[2]" gives 't' from the first a and b from the second. "(//a |
    // /r/@*)/following-sibling::node()" counts only the second and third a, because attributes add
    // no siblings.
    for (const auto& c : kCases) EXPECT_EQ(eval(d, "", c.expr), c.expected) << c.expr;
    // inputs inside one another: their children interleave and are put back in order
    MorvaneDocument* nested =
        parse("<r><a><b n='1'/><a><b n='2'/></a><b n='3'/></a><a><b n='4'/></a></r>");
    // Worked results: "(/r/a/b)[2]" is n=3 because only top-level a's children count (1, 3, 4).
    // "(//a/b[2])[1]" is n=3 because only the outer a has two b children.
    static const struct {
        const char* expr;
        const char* expected;
    } kNested[] = {
        {"string-join(//a/b/@n, '')", "1234"},
        {"string((//a/b)[2]/@n)", "2"},
        {"string((/r/a/b)[2]/@n)", "3"},
        {"string((//a/*[1])[2]/@n)", "2"},
        {"string((//a/b[2])[1]/@n)", "3"},
        {"string((//a/b[@n])[3]/@n)", "3"},
        {"string(((//b/..)/b)[2]/@n)", "2"},
    };
    // Two rounds check that a second evaluation of the same expression still re-sorts interleaved
    // results.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : kNested) EXPECT_EQ(eval(nested, "", c.expr), c.expected) << c.expr;
}

// A single chain 200000 elements deep checks that axis steps handle this depth without failing.
TEST_F(PathsTest, DeepChainWithoutRecursion) {
    MorvaneDocument* d = morvane_document_create();
    ASSERT_NE(d, nullptr);
    docs.push_back(d);
    // The root is built through the API and pushed onto docs, so the fixture holds it like the
    // parsed documents.
    MorvaneElement* e = morvane_element_new_with_attributes(d, "e", nullptr, nullptr, 0);
    ASSERT_EQ(morvane_document_set_root(d, e), 0);
    const size_t depth = 200000;
    for (size_t i = 1; i < depth; ++i) {
        e = morvane_element_create_child(e, "e");
        ASSERT_NE(e, nullptr);
    }
    struct Deep {
        const char* expr;
        size_t count;
    };
    const Deep cases[] = {
        {"//*", depth},
        {"(//*)[last()]/ancestor::*", depth - 1},
        {"//*/..", depth},
        {"//*/ancestor::*", depth - 1},
        {"//*/ancestor-or-self::node()", depth + 1},
        {"(//*)[last()]/ancestor-or-self::e", depth},
        {"/e/descendant::*", depth - 1},
        {"(//*)[last()]/preceding::*", 0},
        {"/e/following::*", 0},
    };
    for (const Deep& c : cases) {
        SCOPED_TRACE(c.expr);
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, c.expr);
        ASSERT_NE(r, nullptr) << error(d);
        EXPECT_EQ(morvane_xpath_result_count(r), c.count);
        morvane_xpath_result_free(r);
    }
}

} // namespace

namespace {

// Every allocation of an evaluation on a fresh document (its order index and document node
// included) fails in turn: the evaluation reports it and nothing is left behind.
TEST_F(PathsTest, OutOfMemoryFailsCleanly) {
    // Each expression mixes unions, reverse axes, attributes or namespaces with predicates, so
    // many different allocation sites inside evaluation get failed.
    const char* exprs[] = {
        "(//a[@id > 1]/@id | //b | /)/ancestor-or-self::node()",
        "//a/@id/following::node()[2] = 'y' or 1 idiv 1",
        "//b/preceding::node()[1] | /r/namespace::* | //*[1]",
        "//a/@id/self::node() | //@*/ancestor-or-self::node()",
    };
    for (const char* expr : exprs) {
        SCOPED_TRACE(expr);
        // The lambda runs once for each failed allocation in turn. It returns whether the
        // evaluation succeeded, and the helper's return value must exceed five below.
        const int64_t walked = morvane_test::walk_every_allocation([&] {
            MorvaneDocument* d = nullptr;
            {
                // Parsing runs with failures paused, so only allocations made during evaluation
                // are failed.
                morvane_test::FailurePause pause; // a fresh document for each attempt
                d = morvane_parse_string(kD, sizeof kD - 1, nullptr);
                EXPECT_NE(d, nullptr);
            }
            MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, expr);
            // Checks and cleanup also run with failures paused, so error lookup and freeing cannot
            // themselves be failed.
            morvane_test::FailurePause pause;
            const bool ok = r != nullptr;
            if (!ok) {
                EXPECT_FALSE(error(d).empty());
            }
            morvane_xpath_result_free(r);
            morvane_document_free(d);
            // Cached expressions and per-thread state are released each attempt, so allocations
            // they hold do not outlive the attempt.
            morvane::xpath::expr_cache_drop_unused();
            morvane_thread_cleanup();
            return ok;
        });
        // More than five allocations must be walked, which shows the evaluation really allocated
        // and was exercised.
        EXPECT_GT(walked, 5);
    }
}

} // namespace
