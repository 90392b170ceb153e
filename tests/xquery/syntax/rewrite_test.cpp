// Rewriting XQuery-only syntax into XPath text: the text a plain query compiles to and what it
// evaluates to through the engine, and the constructors that are refused with a message.
#include "xquery_test_support.h"

using namespace xq_test;

namespace {

TEST(XqueryRewrite, RewrittenTextAndValue) {
    static const struct {
        const char* query;
        const char* text; // rewritten XPath text; NULL when only the value is checked
        const char* value;
    } kCases[] = {
        // content is text: references decoded once, braces doubled, quotes kept
        {"<a>&lt;b&gt; &amp; {{x}}</a>", "(element a { text { '<b> &amp; {x}' } })", "<b> & {x}"},
        {"<a>&amp;lt;</a>", nullptr, "&lt;"},
        {"<p>Don't</p>", "(element p { text { \"Don't\" } })", "Don't"},
        {"<a>it's {1 + 1} o'clock</a>", nullptr, "it's 2 o'clock"},
        {"<a>say \"it's\"</a>", nullptr, "say \"it's\""},
        {"<a>&#x41;&#66;<![CDATA[<&amp;>]]></a>", nullptr, "AB<&amp;>"},
        {"<a>&#32;</a>", nullptr, " "},
        {"<a>{ 1 (: c :) }</a>", nullptr, "1"},
        // attribute values: enclosed expressions, doubled braces and delimiters, references
        {"string(<e a=\"x{1+1}\" b=\"{{1}}&#65;\"/>/@a)", nullptr, "x2"},
        {"string(<e a=\"x{1+1}\" b=\"{{1}}&#65;\"/>/@b)", nullptr, "{1}A"},
        {"string(<e a='it''s{(1, 2)}'/>/@a)", nullptr, "it's1 2"},
        {"string(<e a=\"{'v'}\"/>/@a)", nullptr, "v"},
        {"string(<e a=\"\"/>/@a)", nullptr, ""},
        // nesting, blank content dropped, enclosed elements
        {"count(<a> <b/> <b/> </a>/node())", nullptr, "2"},
        {"count(<a>{<b>{<c/>}</b>}</a>//c)", nullptr, "1"},
        {"string(<a><!--c--><?pi d?>t</a>)", nullptr, "t"},
        {"<!--top-->", "(comment { 'top' })", "<!--top-->"},
        // namespaces declared on direct elements reach the elements nested inside
        {"namespace-uri(<p:a xmlns:p=\"urn:p\"><p:b/></p:a>)", nullptr, "urn:p"},
        {"namespace-uri(<p:a xmlns:p=\"urn:p\"><p:b/></p:a>/*)", nullptr, "urn:p"},
        {"namespace-uri(<a xmlns=\"urn:d\"><b/></a>/*)", nullptr, "urn:d"},
        {"namespace-uri(<a xmlns=\"urn:d\">{<b/>}</a>/*)", nullptr, "urn:d"},
        {"namespace-uri(<a xmlns=\"urn:d\"><b xmlns=\"\"/></a>/*)", nullptr, ""},
        {"declare namespace p = 'urn:p'; namespace-uri(<p:a/>)", nullptr, "urn:p"},
        // templates, ordered blocks, adjacent constructors
        {"`a{1+1}b`", "concat(\"a\", string(1+1), \"b\")", "a2b"},
        {"`{{\"&amp;\"}}`", nullptr, "{\"&amp;\"}"},
        {"``", "\"\"", ""},
        {"ordered { 1 }", "( 1 )", "1"},
        {"unordered{ (1, 2)[2] }", nullptr, "2"},
        {"<a/> <b/>", "(element a { }), (element b { })", ""},
        // "<" after an operand compares
        {"1 < 2", nullptr, "true"},
        {"count(//a[start]) <2", nullptr, "true"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.query);
        QueryPtr q = parse(c.query);
        ASSERT_TRUE(q) << morvane_last_error();
        if (c.text) {
            EXPECT_STREQ(q->return_expression.text, c.text);
        }
        EXPECT_EQ(eval_text(q->return_expression.text), c.value);
    }
}

TEST(XqueryRewrite, ComputedNamespaceAttributeStillRefused) {
    QueryPtr q = parse("element a { attribute xmlns { string('u') } }");
    ASSERT_TRUE(q);
    EXPECT_EQ(eval_text(q->return_expression.text), "<fail>");
    // a literal URI on a reserved prefix is no declaration either
    q = parse("<a xmlns:xml=\"urn:x\"/>");
    ASSERT_TRUE(q);
    EXPECT_EQ(eval_text(q->return_expression.text), "<fail>");
}

TEST(XqueryRewrite, MalformedConstructorsRefusedWithMessage) {
    static const struct {
        const char* query;
        const char* message; // part of the last error
    } kCases[] = {
        {"<a>&bogus;</a>", "reference"},
        {"<a>&#0;</a>", "reference"},
        {"<a b='&#xD800;'/>", "reference"},
        {"<a>x}</a>", "'}'"},
        {"<a></b>", "end tag"},
        {"<a>{1</a>", "not closed"},
        {"<a b=\"1\"c=\"2\"/>", "separated"},
        {"<a b=1/>", "quoted"},
        {"<a xmlns:p=\"{'u'}\"/>", "literal"},
        {"<a xmlns:p=\"\"/>", "undeclared"},
        {"<a><</a>", "'<'"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_FALSE(parse(c.query));
        EXPECT_NE(std::strstr(morvane_last_error(), c.message), nullptr) << morvane_last_error();
    }
}

TEST(XqueryRewrite, DeepNestingRefusedNotOverflowed) {
    for (const char* unit : {"<a>", "<a>{"}) {
        std::string open, close;
        for (int i = 0; i < 100000; ++i) {
            open += unit;
            close += unit[3] == '{' ? "}</a>" : "</a>";
        }
        SCOPED_TRACE(unit);
        EXPECT_FALSE(parse(open + close));
        EXPECT_NE(std::strstr(morvane_last_error(), "nested"), nullptr) << morvane_last_error();
    }
    // a nesting well inside the bound parses
    std::string open, close;
    for (int i = 0; i < 50; ++i) {
        open += "<a>";
        close += "</a>";
    }
    EXPECT_TRUE(parse(open + close));
}

} // namespace
