// The node constructors through the evaluation interface: the markup they build (data is
// escaped, only nodes become markup), comment and processing-instruction forms, the
// constructed-element cache, document nodes that outlive the call, errors and memory failures.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "xpath/eval/context.h"
#include "xpath/syntax/parser.h"
#include "xpath/xpath_test_support.h"

namespace {

std::string take(char* s) {
    std::string out = s ? s : "(null)";
    morvane_free_string(s);
    return out;
}

// Atomic results as their string; sequences item by item: elements as their markup, other
// items as their value; "NULL" for a failed evaluation.
std::string describe(MorvaneXpathResult* r) {
    if (!r) return "NULL";
    if (morvane_xpath_result_type(r) != 0) return take(morvane_xpath_result_string(r));
    std::string out = "(";
    for (size_t i = 0; i < morvane_xpath_result_count(r); ++i) {
        if (i) out += ' ';
        if (MorvaneElement* e = morvane_xpath_result_get(r, i)) {
            out += take(morvane_element_serialize(e, nullptr));
            continue;
        }
        const char* v = morvane_xpath_result_node_value(r, i);
        out += std::string("'") + (v ? v : "(null)") + "'";
    }
    return out + ")";
}

struct Case {
    const char* expr;
    const char* want;
};

class ConstructorsTest : public xpath_test::DocumentTest {
protected:
    std::string eval(const std::string& expr) {
        MorvaneXpathResult* r = morvane_xpath_eval_with_vars(doc, expr.c_str(), vars);
        std::string out = describe(r);
        morvane_xpath_result_free(r);
        return out;
    }
    template <size_t N> void check(const Case (&cases)[N]) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.expr);
            EXPECT_EQ(eval(c.expr), c.want) << error();
        }
    }
};

TEST_F(ConstructorsTest, DataIsTextAndOnlyNodesAreMarkup) {
    static const Case kCases[] = {
        {"element e {'a<b'}", "(<e>a&lt;b</e>)"},
        {"string(element e {'a<b'})", "a<b"},
        {"count((element e {'<x/>'})/node())", "1"},
        {"count((element e {'<x/>'})/*)", "0"},
        {"string(element e {'<x/>'})", "<x/>"},
        {"element e {'& ]]> <!--x-->'}", "(<e>&amp; ]]&gt; &lt;!--x--&gt;</e>)"},
        {"element e {text {'a<b'}}", "(<e>a&lt;b</e>)"},
        {"element e {}", "(<e/>)"},
        {"element e {()}", "(<e/>)"},
        {"element e {'x', element f {}, 'y'}", "(<e>x<f/>y</e>)"},
        // nesting: inner elements are nodes, so their markup is kept
        {"element e {element f {1}}", "(<e><f>1</f></e>)"},
        {"string((element e {element f {1}})/f)", "1"},
        {"element e {element f {element g {'<'}}}", "(<e><f><g>&lt;</g></f></e>)"},
        // nodes of the evaluated document are copied as nodes
        {"element e {/r/a, //comment()}", "(<e><a id=\"1\">x</a><!--c--></e>)"},
        {"element e {//a/text()}", "(<e>xy</e>)"},
        // comments and processing instructions made here are nodes, however they arrive
        {"element e {comment {'c'}}", "(<e><!--c--></e>)"},
        {"count((element e {comment {'c'}})/comment())", "1"},
        {"element e {processing-instruction pi {'x'}}", "(<e><?pi x?></e>)"},
        {"element e {let $c := comment {'c'} return $c}", "(<e><!--c--></e>)"},
        {"element e {(comment {'c'}, 'x', processing-instruction p {})}", "(<e><!--c-->x<?p?></e>)"},
        {"element e {map{'k': comment {'c'}}?k}", "(<e><!--c--></e>)"},
        {"element e {document {element r {}, comment {'c'}}}", "(<e><r/><!--c--></e>)"},
        {"element e {attribute a {1}, 'x'}", "(<e a=\"1\">x</e>)"},
        {"element e {(attribute a {1}, attribute b {2})}", "(<e a=\"1\" b=\"2\"/>)"},
    };
    check(kCases);
}

// Elements of text and plain attributes are built without parsing their markup; they must read
// as the parsed ones do: values byte for byte, one text node, no parent above them.
TEST_F(ConstructorsTest, ElementsOfTextReadAsParsedOnes) {
    static const Case kCases[] = {
        {"string-to-codepoints(string((element e {attribute a {codepoints-to-string((9, 10, 13, "
         "34, 60, 38, 62))}})/@a))",
         "('9' '10' '13' '34' '60' '38' '62')"},
        {"string-to-codepoints(string(element e {codepoints-to-string((9, 10, 13, 60, 38))}))",
         "('9' '10' '13' '60' '38')"},
        {"count((element e {'a', 1, text {'b'}, //a/text()})/text())", "1"},
        {"string(element e {'a', 1, text {'b'}, //a/text()})", "a 1bxy"},
        {"count((element e {'x'})/ancestor::node())", "0"},
        {"name((element e {attribute a {1}, 'x'})/@a/..)", "e"},
        {"element e {attribute a {1}, /r/a/@id, 't'}", "(<e a=\"1\" id=\"1\">t</e>)"},
        {"count((element e {''})/node())", "0"},
        {"string((element e {' '})/text())", " "},
        {"element e {element f {'x'}, 'y'}", "(<e><f>x</f>y</e>)"},
    };
    check(kCases);
}

// Elements outside namespaces are built from their parts, nodes in their content copied: they
// must read as the parse of their markup: copies keep the namespaces they use, adjacent text
// joins one text node, comments and processing instructions made here become nodes.
TEST_F(ConstructorsTest, ElementsWithNodesReadAsParsedOnes) {
    static const Case kCases[] = {
        {"element e {parse-xml('<r xmlns:p=\"urn:p\"><p:a p:k=\"1\"><b/></p:a></r>')/r/*}",
         "(<e><p:a xmlns:p=\"urn:p\" p:k=\"1\"><b/></p:a></e>)"},
        {"let $e := element e {parse-xml('<r xmlns=\"urn:d\"><a><c/></a></r>')/*/*} "
         "return ($e, namespace-uri($e/*), namespace-uri($e/*/*), namespace-uri($e))",
         "(<e><a xmlns=\"urn:d\"><c/></a></e> 'urn:d' 'urn:d' '')"},
        {"let $e := element e {'a', element f {}, text {'b'}, 'c', comment {'x'}, 'd'} "
         "return (count($e/node()), count($e/text()), string($e/text()[2]), $e/comment() ! string())",
         "('5' '3' 'bc' 'x')"},
        {"let $e := element e {/r/a, 'x', processing-instruction p {'d'}} "
         "return ($e/a/.. is $e, $e/a is /r/a, string($e/a/@id), name($e/processing-instruction()))",
         "('true' 'false' '1' 'p')"},
        {"let $e := element e {document {element r {'t'}, comment {'c'}}, 'u'} "
         "return (name($e/*), count($e/comment()), string($e))",
         "('r' '1' 'tu')"},
        // copies are trees of the new element: changes of the source do not reach them
        {"let $f := element f {'1'}, $e := element e {$f, $f} "
         "return (count($e/f), $e/f[1] is $e/f[2], $e/f[1] is $f)",
         "('2' 'false' 'false')"},
    };
    check(kCases);
}

// Elements built from their parts in one evaluation share memory but not their trees: each is
// a tree of its own, with no parent, holding only what was put in it.
TEST_F(ConstructorsTest, BuiltElementsAreTreesOfTheirOwn) {
    static const Case kCases[] = {
        {"let $a := element a {'x'}, $b := element b {attribute n {1}} "
         "return (count(($a, $b)/..), count($b/descendant::node()), "
         "count(($a, $b, $a) | ()), name($b/@n/..), $a << $b, count($a/ancestor::node()))",
         "('0' '0' '2' 'b' 'true' '0')"},
        {"count((for $i in 1 to 50 return element e {$i}) | ())", "50"},
        {"let $s := for $i in 1 to 40 return element e {$i} "
         "return (count($s/..), string($s[37]), count($s[40]/node()))",
         "('0' '37' '1')"},
    };
    check(kCases);
}

// Attribute nodes at the head of an element's content join its start tag, whatever made them
// (a path, a computed constructor inside an enclosed expression), with a declaration of their
// prefix; after other content, or twice, they fail the constructor.
TEST_F(ConstructorsTest, AttributeNodesInContentJoinTheStartTag) {
    static const Case kCases[] = {
        {"element e {/r/a/@id}", "(<e id=\"1\"/>)"},
        {"element e {(/r/a/@id, 'x')}", "(<e id=\"1\">x</e>)"},
        {"element e {attribute b {2}, (/r/a/@id, /r/a)}", "(<e b=\"2\" id=\"1\"><a id=\"1\">x</a></e>)"},
        {"element e {if (true()) then attribute c {3} else (), 4}", "(<e c=\"3\">4</e>)"},
        {"element e {text {''}, /r/a/@id}", "(<e id=\"1\"/>)"},
        {"element e {parse-xml('<d xmlns:p=\"urn:p\" p:k=\"v\"/>')/d/@*}",
         "(<e xmlns:p=\"urn:p\" p:k=\"v\"/>)"},
        {"string((element e {parse-xml('<d xmlns:p=\"urn:p\" p:k=\"v\"/>')/d/@*})/@*[local-name() = 'k'])", "v"},
        {"count((element e {/r/a/@id})/node())", "0"},
        {"document {/r/a/@id}", "1"}, // no start tag: the value, as before
    };
    check(kCases);
    static const struct {
        const char* expr;
        const char* message;
    } kErrors[] = {
        {"element e {'x', /r/a/@id}", "XQTY0024"},
        {"element e {/r/a, /r/a/@id}", "XQTY0024"},
        {"element e {attribute id {0}, /r/a/@id}", "XQDY0025"},
        {"element e {(/r/a/@id, /r/a/@id)}", "XQDY0025"},
    };
    for (const auto& c : kErrors) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(c.expr), "NULL");
        EXPECT_NE(error().find(c.message), std::string::npos) << error();
    }
}

TEST_F(ConstructorsTest, AttributeValues) {
    static const Case kCases[] = {
        {"element e {attribute a {(1, 2, 3)}}", "(<e a=\"1 2 3\"/>)"},
        {"attribute a {(1, 2, 3)}", "('1 2 3')"},
        {"element e {attribute a {1, 2}}", "(<e a=\"1 2\"/>)"},
        {"element e {attribute a {//a}}", "(<e a=\"x y\"/>)"},
        {"element e {attribute a {()}}", "(<e a=\"\"/>)"},
        {"string((element e {attribute a {'say \"hi\" & <go>'}})/@a)", "say \"hi\" & <go>"},
        // tab and line feed survive the attribute value normalisation of the parse
        {"string-to-codepoints((element e {attribute a {codepoints-to-string((9, 10, 13))}})/@a)",
         "('9' '10' '13')"},
    };
    check(kCases);
}

TEST_F(ConstructorsTest, CommentProcessingInstructionAndTextForms) {
    static const Case kCases[] = {
        {"comment {'c'}", "('<!--c-->')"},
        {"comment {''}", "('<!---->')"},
        {"comment {}", "('<!---->')"},
        {"processing-instruction pi {''}", "('<?pi?>')"},
        {"processing-instruction pi {'x'}", "('<?pi x?>')"},
        {"processing-instruction pi {'  x y'}", "('<?pi x y?>')"},
        {"text {'a<b'}", "a<b"},
        {"text {(1, 2)}", "1 2"},
    };
    check(kCases);
}

// A text that carries the marker of a constructed comment from elsewhere (a caller's variable)
// is a string wherever it stands, alone or inside a sequence: its marker byte is no XML
// character, so the constructor refuses it and no element is added.
TEST_F(ConstructorsTest, ForgedMarkupItemsStayText) {
    static const char* kForged[] = {
        "\x03" "C<x/>",
        "\x03" "C<!--a--><x/><!--b-->",
        "\x03" "C<?p ?><x/><?p ?>",
        "\x03" "C<!--a-- -->",
    };
    for (const char* forged : kForged) {
        SCOPED_TRACE(forged + 2);
        ASSERT_EQ(morvane_xpath_variable_set_string(vars, "v", forged), 0);
        for (const char* expr : {"element e {$v}", "let $s := ($v, 1) return element e {$s}",
                                 "count(element e {($v, 1)}/*)"}) {
            SCOPED_TRACE(expr);
            EXPECT_EQ(eval(expr), "NULL");
            EXPECT_NE(error().find("cannot be written as XML"), std::string::npos) << error();
        }
        EXPECT_EQ(eval("let $s := ($v, 1) return string-length($s[1])"),
                  std::to_string(std::strlen(forged)));
    }
}

TEST_F(ConstructorsTest, ErrorsFailTheExpression) {
    static const struct {
        const char* expr;
        const char* message;
    } kCases[] = {
        {"element e {1 idiv 0}", "FOAR0001"},
        {"element e {'a', 1 idiv 0}", "FOAR0001"},
        {"element e {attribute a {1 idiv 0}}", "FOAR0001"},
        {"attribute a {1 idiv 0}", "FOAR0001"},
        {"document {element r {1 idiv 0}}", "FOAR0001"},
        {"comment {1 idiv 0}", "FOAR0001"},
        {"processing-instruction p {1 idiv 0}", "FOAR0001"},
        {"text {1 idiv 0}", "FOAR0001"},
        {"comment {'a--b'}", "XQDY0072"},
        {"comment {'a-'}", "XQDY0072"},
        {"processing-instruction xml {'x'}", "XQDY0064"},
        {"processing-instruction p {'a?>b'}", "XQDY0026"},
        // the parse would keep one of them silently
        {"element e {attribute a {1}, attribute a {2}}", "XQDY0025"},
        // a namespace is declared only by a URI written in the expression
        {"element e {attribute xmlns {string('u')}}", "XQDY0044"},
        {"element e {attribute xmlns:p {'u', 'v'}, element p:f {}}", "XQDY0044"},
        {"element e {attribute xmlns:p {''}}", "XQDY0044"},
        {"element e {attribute xmlns:xml {'u'}}", "XQDY0044"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(c.expr), "NULL");
        EXPECT_NE(error().find(c.message), std::string::npos) << error();
    }
}

TEST_F(ConstructorsTest, LiteralXmlnsAttributesDeclareNamespaces) {
    static const Case kCases[] = {
        {"namespace-uri(element p:e {attribute xmlns:p {'urn:p'}})", "urn:p"},
        {"namespace-uri(element e {attribute xmlns {'urn:d'}})", "urn:d"},
        {"count((element e {attribute xmlns:p {'urn:p'}})/@*)", "0"},
    };
    check(kCases);
}

// Document content that does not parse (text beside the root element) is returned as the
// content itself; empty content gives the empty string.
TEST_F(ConstructorsTest, DocumentContentThatDoesNotParseIsAString) {
    static const Case kCases[] = {
        {"document {'x', element r {}}", "x<r/>"},
        {"document {}", ""},
    };
    check(kCases);
}

TEST_F(ConstructorsTest, TheSameConstructorAndMarkupGiveTheSameElement) {
    static const Case kCases[] = {
        {"let $s := for $i in (1, 2) return element e {} return ($s[1] is $s[2], count($s))",
         "('true' '2')"},
        {"let $s := for $i in (1, 2) return element e {$i} return ($s[1] is $s[2], $s ! string())",
         "('false' '1' '2')"},
        {"let $s := for $i in (1, 2, 1) return element e {$i} return $s[1] is $s[3]", "true"},
        // two constructors writing the same markup make two elements
        {"element e {} is element e {}", "false"},
    };
    check(kCases);
}

// Documents made by document and element constructors stay with the evaluated document: the
// nodes a result holds are readable after the evaluation (the sanitizers watch this).
TEST_F(ConstructorsTest, ConstructedNodesOutliveTheEvaluation) {
    MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, "document {element r {'t'}}");
    ASSERT_NE(r, nullptr) << error();
    ASSERT_EQ(morvane_xpath_result_count(r), 1u);
    MorvaneNode* node = morvane_xpath_result_get_node(r, 0);
    ASSERT_NE(node, nullptr);
    MorvaneElement* root = morvane_node_as_element(morvane_node_first_child(node));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(take(morvane_element_serialize(root, nullptr)), "<r>t</r>");
    morvane_xpath_result_free(r);

    EXPECT_EQ(eval("name(document {element r {}}/*)"), "r");
    EXPECT_EQ(eval("let $d := document {element r {}} return $d/r/.. is $d"), "true");

    // built from its parts: held through the construction memory it shares with the others
    r = morvane_xpath_eval(doc, nullptr,
                           "(for $i in 1 to 30 return element e {attribute n {$i}, 't'})[29]");
    ASSERT_NE(r, nullptr) << error();
    eval("for $i in 1 to 30 return element g {$i}"); // another evaluation, released
    ASSERT_EQ(morvane_xpath_result_count(r), 1u);
    EXPECT_EQ(take(morvane_element_serialize(morvane_xpath_result_get(r, 0), nullptr)),
              "<e n=\"29\">t</e>");
    morvane_xpath_result_free(r);

    r = morvane_xpath_eval(doc, nullptr, "(element e {element f {'x'}})/f");
    ASSERT_NE(r, nullptr) << error();
    ASSERT_EQ(morvane_xpath_result_count(r), 1u);
    EXPECT_EQ(take(morvane_element_serialize(morvane_xpath_result_get(r, 0), nullptr)),
              "<f>x</f>");
    morvane_xpath_result_free(r);
}

// The context's default element namespace (XQuery's prolog sets it; nothing exported does)
// applies to unprefixed constructed names only (the parser reads an unbound prefix as part of
// the name).
TEST(ConstructorNamespaces, DefaultElementNamespace) {
    const char xml[] = "<r/>";
    MorvaneDocument* doc = morvane_parse_string(xml, sizeof xml - 1, nullptr);
    ASSERT_NE(doc, nullptr);
    static const Case kCases[] = {
        {"namespace-uri(element e {})", "u\"&<"},
        {"namespace-uri((element e {element f {}})/*)", "u\"&<"},
        {"(namespace-uri(element p:e {}), name(element p:e {}))", "('' 'p:e')"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expr);
        morvane::xpath::XpathParser* p = morvane::xpath::xpath_parser_new(c.expr, std::strlen(c.expr));
        morvane::xpath::XpathAstNode* tree = p ? morvane::xpath::xpath_parse(p) : nullptr;
        morvane::xpath::xpath_parser_free(p);
        ASSERT_NE(tree, nullptr);
        morvane::xpath::XpathContext ctx{};
        morvane::xpath::xpath_context_init(&ctx, doc, morvane::xpath::xpath_document_node(doc));
        ctx.default_element_namespace = "u\"&<";
        morvane::xpath::Result* r = morvane::xpath::xpath_eval_node(&ctx, tree);
        EXPECT_EQ(describe(r), c.want) << ctx.message;
        morvane::xpath::xpath_result_free(r);
        morvane::xpath::xpath_context_release(&ctx);
        morvane::xpath::xpath_ast_free(tree);
    }
    morvane_document_free(doc);
    morvane_thread_cleanup();
}

TEST_F(ConstructorsTest, OutOfMemoryWalk) {
    // the least each walk must reach: the markup buffers, the parses of every constructed
    // element (document, arena, text), the kept list, the cache entries and the results
    static const struct {
        const char* expr;
        int64_t least;
    } kCases[] = {
        {"element e {attribute a {(1, 2)}, 'x<', element f {comment {'c'}, "
         "processing-instruction p {'d'}}, /r/a}",
         38},
        {"document {element r {text {'t'}}, comment {'c'}}", 20},
        {"for $i in (1, 2, 1) return element e {$i}", 40},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expr);
        const int64_t walked = morvane_test::walk_every_allocation([&] {
            MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, c.expr);
            morvane_xpath_result_free(r); // the elements' documents go with it
            return r != nullptr;
        });
        EXPECT_GE(walked, c.least);
    }
}

} // namespace
