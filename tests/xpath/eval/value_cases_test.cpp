// Values through the three evaluation calls (morvane_xpath_eval, morvane_xpath_eval_ns with p
// bound to urn:p, morvane_xquery_eval), one table per behaviour: sums over blank items, the
// processing-instruction('') test, constructed elements without a parent, xs:QName resolving
// its prefix, and document nodes against document-node() types.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/xpath_test_support.h"

namespace {

enum class Call { xpath, xpath_ns, xquery };

struct Case {
    Call call;
    const char* document;
    const char* expression;
    const char* want; // the result's string, or "error CODE" for a failure with that code
};

class ValueCases : public xpath_test::XpathTest {
protected:
    void TearDown() override {
        XpathTest::TearDown();
        morvane_thread_cleanup();
    }

    // The outcome of one case in the table's notation.
    static std::string outcome(const Case& c) {
        MorvaneDocument* doc = morvane_parse_string(c.document, std::strlen(c.document), nullptr);
        if (!doc) return "(the document does not parse)";
        MorvaneXpathResult* r = nullptr;
        switch (c.call) {
        case Call::xpath: r = morvane_xpath_eval(doc, nullptr, c.expression); break;
        case Call::xpath_ns: {
            MorvaneXpathNsSet* ns = morvane_xpath_ns_set_new();
            if (ns && morvane_xpath_ns_set_add(ns, "p", "urn:p") == 0)
                r = morvane_xpath_eval_ns(doc, nullptr, c.expression, ns);
            morvane_xpath_ns_set_free(ns);
            break;
        }
        case Call::xquery: {
            MorvaneXquery* q = morvane_xquery_parse(c.expression, std::strlen(c.expression));
            if (q) r = morvane_xquery_eval(q, doc, nullptr);
            morvane_xquery_free(q);
            break;
        }
        }
        std::string out;
        if (r) {
            char* s = morvane_xpath_result_string(r);
            out = s ? s : "(no string)";
            morvane_free_string(s);
            morvane_xpath_result_free(r);
        } else {
            const char* e = morvane_document_last_error(doc);
            out = std::string("error ") + (e ? e : morvane_last_error());
        }
        morvane_document_free(doc);
        return out;
    }

    // Every case, twice: a later evaluation may take another road (the cached, compiled form).
    template <size_t N> static void check(const Case (&cases)[N]) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.expression);
            for (int round = 0; round < 2; ++round) {
                const std::string got = outcome(c);
                const std::string want = c.want;
                if (want.rfind("error ", 0) == 0)
                    EXPECT_NE(got.find(want.substr(6)), std::string::npos)
                        << "wanted a failure with " << want.substr(6) << ", got " << got;
                else
                    EXPECT_EQ(got, want);
            }
        }
    }
};

constexpr Call X = Call::xpath;
constexpr Call N = Call::xpath_ns;
constexpr Call Q = Call::xquery;

// sum() takes number() of every item, and number('') is NaN: an empty or blank item makes the
// total NaN, as a text that is no number does.
TEST_F(ValueCases, SumOverBlankItemsIsNaN) {
    static constexpr char kDoc[] = "<r><a/><a>1</a><d> </d><b>x</b><n>2</n><n>3</n></r>";
    static const Case kCases[] = {
        {X, kDoc, "sum(//a)", "NaN"},
        {X, kDoc, "sum(//d)", "NaN"},
        {X, kDoc, "sum(//b)", "NaN"},
        {X, kDoc, "sum(//a[1])", "NaN"},
        {X, kDoc, "sum(//n)", "5"},
        {X, kDoc, "sum(//a[string()])", "1"},
        {X, kDoc, "sum(//none)", "0"},
        {X, kDoc, "let $s := //a return sum($s)", "NaN"},
    };
    check(kCases);
}

// processing-instruction('') names the empty target, which no instruction has; without a
// literal the test takes every instruction.
TEST_F(ValueCases, EmptyTargetLiteralMatchesNoInstruction) {
    static constexpr char kDoc[] = "<r><?a x?><?b?><c><?a?></c></r>";
    static const Case kCases[] = {
        {X, kDoc, "count(//processing-instruction(''))", "0"},
        {X, kDoc, "count(/r/processing-instruction(\"\"))", "0"},
        {X, kDoc, "count(//node()[self::processing-instruction('')])", "0"},
        {X, kDoc, "count(//processing-instruction())", "3"},
        {X, kDoc, "count(/r/processing-instruction())", "2"},
        {X, kDoc, "count(//processing-instruction('a'))", "2"},
        {X, kDoc, "count(/r/processing-instruction('b'))", "1"},
        {Q, kDoc, "count(//processing-instruction(''))", "0"},
    };
    check(kCases);
}

// An element made by a constructor has no parent: the parent, ancestor and ancestor-or-self
// axes end at it, whichever way it was made (built from its parts, parsed from its markup, an
// XQuery direct constructor). A document constructor keeps its document node.
TEST_F(ValueCases, ConstructedElementsHaveNoParent) {
    static constexpr char kDoc[] = "<r/>";
    static const Case kCases[] = {
        {X, kDoc, "count((element e {'x'})/..)", "0"},
        {X, kDoc, "string((element e {'x'})/..)", ""},
        {X, kDoc, "count((element e {element f {}})/f/ancestor::node())", "1"},
        {X, kDoc, "count((element e {element f {}})/f/ancestor-or-self::node())", "2"},
        {X, kDoc, "name((element e {element f {}})/f/..)", "e"},
        {X, kDoc, "count((element e {attribute a {1}})/@a/ancestor::node())", "1"},
        // parsed from its markup: a prefixed name, and a carriage return in its text
        {N, kDoc, "count((element p:e {element f {}})/f/ancestor::node())", "1"},
        {X, kDoc, "count((element e {codepoints-to-string(13)})/ancestor-or-self::node())", "1"},
        {X, kDoc, "count((document { element e {} })/e/..)", "1"},
        {X, kDoc, "count((document { element e {element f {}} })/e/f/ancestor::node())", "2"},
        {X, kDoc, "count(/r/..)", "1"},
        {Q, kDoc, "count(<e><f/></e>/f/ancestor::node())", "1"},
        {Q, kDoc, "count(<e/>/..)", "0"},
        {Q, kDoc, "count(<e>{<f/>}</e>/f/ancestor::node())", "1"},
        {Q, kDoc, "count(document { <e/> }/e/..)", "1"},
    };
    check(kCases);
}

// xs:QName resolves its prefix where it is called and makes the QName item QName() makes, so
// QNames compare by namespace URI and local name; an unbound prefix fails.
TEST_F(ValueCases, QNameConstructorResolvesItsPrefix) {
    static constexpr char kDoc[] = "<r/>";
    static const Case kCases[] = {
        {N, kDoc, "xs:QName('p:x') eq QName('urn:other', 'p:x')", "false"},
        {N, kDoc, "QName('urn:q', 'p:x') eq xs:QName('p:x')", "false"},
        {N, kDoc, "xs:QName('p:x') eq QName('urn:p', 'q:x')", "true"},
        {N, kDoc, "xs:QName('p:x') instance of xs:QName", "true"},
        {N, kDoc, "QName('urn:a', 'x') instance of xs:QName", "true"},
        {N, kDoc, "namespace-uri-from-QName(xs:QName(' p:x '))", "urn:p"},
        {N, kDoc, "local-name-from-QName(xs:QName('p:x'))", "x"},
        {N, kDoc, "namespace-uri-from-QName(xs:QName('x'))", ""},
        {X, kDoc, "namespace-uri-from-QName(xs:QName('xs:x'))", "http://www.w3.org/2001/XMLSchema"},
        {N, kDoc, "xs:QName('urn:z', 'q:y') eq QName('urn:z', 'y')", "true"},
        {N, kDoc, "count(xs:QName(()))", "0"},
        {N, kDoc, "xs:QName('q:x')", "error FONS0004"},
        {X, kDoc, "xs:QName('p:x')", "error FONS0004"},
        {N, kDoc, "xs:QName('1x')", "error FORG0001"},
        {N, kDoc, "xs:QName('p:x:y')", "error FORG0001"},
        {Q, kDoc, "declare namespace p = 'urn:p'; xs:QName('p:x') eq QName('urn:p', 'x')", "true"},
        {Q, kDoc, "declare namespace p = 'urn:p'; xs:QName('p:x') eq QName('urn:q', 'x')",
         "false"},
        {Q, kDoc, "xs:QName('p:x')", "error FONS0004"},
    };
    check(kCases);
}

// A document node, parsed or made by document { }, is a document-node(); document-node(element(N))
// asks for one element child that N names besides comments and processing instructions.
TEST_F(ValueCases, DocumentNodesAreDocumentNodes) {
    static constexpr char kDoc[] = "<r/>";
    static constexpr char kNamespaced[] = "<!--c--><r xmlns='urn:p'/>";
    static const Case kCases[] = {
        {X, kDoc, "/ instance of document-node()", "true"},
        {X, kDoc, "/ instance of document-node(element(r))", "true"},
        {X, kDoc, "/ instance of document-node(element(s))", "false"},
        {X, kDoc, "/ instance of document-node(element(*))", "true"},
        {X, kDoc, "/ instance of document-node(element())", "true"},
        {X, kDoc, "/ instance of node()", "true"},
        {X, kDoc, "/r instance of document-node()", "false"},
        {X, kDoc, "(/, /) instance of document-node()+", "true"},
        {X, kDoc, "document { element a {} } instance of document-node()", "true"},
        {X, kDoc, "document { element a {} } instance of document-node(element(r))", "false"},
        {X, kDoc, "document { element a {}, 't' } instance of document-node(element(a))", "false"},
        {X, kDoc, "document { element a {}, element a {} } instance of document-node(element(a))",
         "false"},
        {N, kNamespaced, "/ instance of document-node(element(p:r))", "true"},
        {X, kNamespaced, "/ instance of document-node(element(r))", "false"},
        {Q, kDoc,
         "string-join((/, document{<a/>}) ! string(. instance of document-node()), ' ')",
         "true true"},
        {Q, kDoc,
         "string-join((/, document{<a/>}) ! string(. instance of document-node(element(r))), ' ')",
         "true false"},
        {Q, kDoc, "string-join((/, document{<a/>}) ! string(. instance of node()), ' ')",
         "true true"},
    };
    check(kCases);
}

} // namespace
