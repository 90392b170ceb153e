// Copying through morvane_xslt_apply: xsl:copy-of by item kind, the namespaces a deep copy
// declares where it lands, xsl:copy with its body, the identity transform and the deep-copy
// built-in rule.
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

// Checks xsl:copy-of and xsl:copy by running small stylesheets over fixed sources and comparing
// the result text they write. The table-driven tests give root_rule a template body, optional
// top-level declarations and stylesheet attributes, and name each case with SCOPED_TRACE so a
// failing expectation shows which one broke. Where attribute or namespace order could differ, both
// sides go through canonical() before comparing. The forty-prefix test parses the output again and
// queries it by namespace URI instead of comparing strings. The fixture class adds nothing to
// XsltTest.
class XsltCopyTest : public XsltTest {};

// One source holds every node kind: a comment before the root, an attribute, a prefixed namespace,
// a comment, a processing instruction, text, CDATA and nested elements. Each case selects one
// kind. The stylesheet binds x to "u" and excludes it, so any x declaration in the output must
// come from the copied source nodes and not from the literal <o>.
TEST_F(XsltCopyTest, CopyOfByKind) {
    const std::string source =
        "<!--top-->\n<r a=\"1\" xmlns:x=\"u\"><!--c--><?p d?>t<![CDATA[<k>]]>"
        "<x:e x:k=\"2\"><f/></x:e></r>";
    // Each case has a label for the trace, a template body, and the exact text the run must write.
    static const struct {
        const char* what;
        const char* body;
        const char* want;
    } kCases[] = {
        {"a document node: every top-level node", "<o><xsl:copy-of select=\"/\"/></o>",
         "<o><!--top--><r xmlns:x=\"u\" a=\"1\"><!--c--><?p d?>t<![CDATA[<k>]]><x:e x:k=\"2\">"
         "<f/></x:e></r></o>"},
        {"an element keeps the namespaces in scope at its source",
         "<o><xsl:copy-of select=\"//f\"/></o>", "<o><f xmlns:x=\"u\"/></o>"},
        {"attributes go onto the element being written",
         "<o><xsl:copy-of select=\"/r/@a | //@x:k\"/></o>", "<o xmlns:x=\"u\" a=\"1\" x:k=\"2\"/>"},
        {"comments, processing instructions, CDATA and text",
         "<o><xsl:copy-of select=\"/r/node()[not(self::*)]\"/></o>",
         "<o><!--c--><?p d?>t<![CDATA[<k>]]></o>"},
        {"atomic values with one space between adjacent ones",
         "<o><xsl:copy-of select=\"(1, 'b', /r/comment(), 2)\"/></o>", "<o>1 b<!--c-->2</o>"},
        {"a number", "<o><xsl:copy-of select=\"count(//*)\"/></o>", "<o>3</o>"},
        {"an attribute with nowhere to go", "<xsl:copy-of select=\"/r/@a\"/><o/>", "<o/>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apply_text(root_rule(c.body, "",
                                       "version=\"2.0\" xmlns:x=\"u\" "
                                       "exclude-result-prefixes=\"x\""),
                             source),
                  c.want);
    }
}

// The literal result element's own bindings decide what a copied element must declare. A binding
// already in scope is not repeated, and an element in no namespace under a default namespace gets
// xmlns="". The stylesheet excludes p, so p:o declares p only because its own name needs it.
TEST_F(XsltCopyTest, CopiedNamespacesWhereTheCopyLands) {
    static const struct {
        const char* what;
        const char* body;
        const char* source;
        const char* want;
    } kCases[] = {
        {"a binding the result has in scope is not repeated",
         "<p:o xmlns:p=\"urn:p\"><xsl:copy-of select=\"//e\"/></p:o>",
         "<r xmlns:p=\"urn:p\"><e p:a=\"1\"/></r>", "<p:o xmlns:p=\"urn:p\"><e p:a=\"1\"/></p:o>"},
        {"no namespace under a default one is undeclared",
         "<o xmlns=\"urn:d\"><xsl:copy-of select=\"//e\"/></o>", "<r><e/></r>",
         "<o xmlns=\"urn:d\"><e xmlns=\"\"/></o>"},
        {"a default namespace the result shares is not repeated",
         "<o xmlns=\"urn:d\"><xsl:copy-of select=\"/*/*\"/></o>", "<r xmlns=\"urn:d\"><e/></r>",
         "<o xmlns=\"urn:d\"><e/></o>"},
        {"a temporary tree's text",
         "<xsl:variable name=\"v\">abc</xsl:variable><o><xsl:copy-of select=\"$v\"/></o>", "<r/>",
         "<o>abc</o>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // The last case copies a variable built as a temporary tree with no element, and only its
        // text "abc" lands in <o>.
        EXPECT_EQ(apply_text(root_rule(c.body, "",
                                       "version=\"1.0\" exclude-result-prefixes=\"p\" "
                                       "xmlns:p=\"urn:p\""),
                             c.source),
                  c.want);
    }
}

// Forty nested ancestors each bind their own prefix, and e carries one attribute per prefix. A
// copy of e alone must therefore declare all forty bindings itself. For i = 3 this gives the
// ancestor <a3 xmlns:p3="urn:p3"> and the attribute p3:x="3".
TEST_F(XsltCopyTest, FortyPrefixesFromAncestorsAllStayBound) {
    std::string open, close, attrs;
    for (int i = 0; i < 40; ++i) {
        const std::string p = "p" + std::to_string(i);
        open += "<a" + std::to_string(i) + " xmlns:" + p + "=\"urn:" + p + "\">";
        // Prepending each closing tag makes them come out innermost first, "</a39>…</a0>", which
        // matches the nesting of the opens.
        close = "</a" + std::to_string(i) + ">" + close;
        attrs += " " + p + ":x=\"" + std::to_string(i) + "\"";
    }
    const std::string source = open + "<e" + attrs + "/>" + close;
    const std::string out = apply_text(root_rule("<o><xsl:copy-of select=\"//e\"/></o>"), source);
    ASSERT_NE(out, "(null)");
    MorvaneDocument* doc = morvane_parse_string(out.data(), out.size(), nullptr);
    ASSERT_NE(doc, nullptr) << out;
    // Each attribute is found by its namespace URI rather than by prefix, so the check holds
    // whatever prefixes the copy chose. The attribute in urn:p<i> must still have the value i.
    for (int i = 0; i < 40; ++i) {
        const std::string expr =
            "string(//*[local-name()='e']/@*[namespace-uri()='urn:p" + std::to_string(i) + "'])";
        MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, expr.c_str());
        ASSERT_NE(r, nullptr);
        char* value = morvane_xpath_result_string(r);
        EXPECT_STREQ(value, std::to_string(i).c_str()) << expr;
        morvane_free_string(value);
        morvane_xpath_result_free(r);
    }
    morvane_document_free(doc);
}

TEST_F(XsltCopyTest, CopyRunsItsBodyForElementsOnly) {
    const std::string source = "<r a=\"1\" xmlns:x=\"u\"><x:e>t</x:e></r>";
    static const struct {
        const char* what;
        const char* body;
        const char* want;
    } kCases[] = {
        {"an element: name and namespaces, not attributes or children",
         "<xsl:for-each select=\"//x:e\"><xsl:copy><b/></xsl:copy></xsl:for-each>",
         "<x:e xmlns:x=\"u\"><b/></x:e>"},
        {"with a select: a deep copy, the body not run",
         "<o><xsl:copy select=\"//x:e\"><b/></xsl:copy></o>", "<o><x:e xmlns:x=\"u\">t</x:e></o>"},
        {"text: written, the body not run",
         "<o><xsl:for-each select=\"//text()\"><xsl:copy><b/></xsl:copy></xsl:for-each></o>",
         "<o>t</o>"},
        {"an attribute onto the element being written",
         "<o><xsl:for-each select=\"/r/@a\"><xsl:copy/></xsl:for-each></o>", "<o a=\"1\"/>"},
        {"the document node runs its body", "<xsl:copy><d/></xsl:copy>", "<d/>"},
        {"attribute sets",
         "<xsl:for-each select=\"/r\"><xsl:copy use-attribute-sets=\"s\"/>"
         "</xsl:for-each>",
         "<r xmlns:x=\"u\" k=\"v\"/>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            apply_text(root_rule(c.body,
                                 "<xsl:attribute-set name=\"s\"><xsl:attribute name=\"k\">v"
                                 "</xsl:attribute></xsl:attribute-set>",
                                 "version=\"3.0\" xmlns:x=\"u\" exclude-result-prefixes=\"x\""),
                       source),
            c.want);
    }
}

// The document's inclusive canonical form with comments; "(null)" when it does not parse.
std::string canonical(const std::string& text) {
    // A document that fails to parse skips canonicalization, and a missing string becomes
    // "(null)". Two unparseable inputs therefore compare equal. Callers put both sides through
    // this function so that attribute order and quoting do not matter.
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), nullptr);
    char* c = doc ? morvane_c14n_canonicalize_ex(doc, nullptr, 0, nullptr, 1) : nullptr;
    std::string out = c ? c : "(null)";
    morvane_free_string(c);
    morvane_document_free(doc);
    return out;
}

// The source sets a default namespace on y and undeclares it again on z, inside a prefixed
// element. The identity rule must keep both bindings along with the comment, the processing
// instruction, the text and the attributes.
TEST_F(XsltCopyTest, IdentityTransformReproducesTheSource) {
    const std::string source =
        "<r a=\"1\" xmlns:x=\"u\"><!--c--><?p d?>t<x:e x:k=\"2\"><y xmlns=\"urn:y\"><z "
        "xmlns=\"\"/></y></x:e></r>";
    const std::string identity =
        sheet("<xsl:template match=\"/|@*|node()\"><xsl:copy><xsl:apply-templates "
              "select=\"@*|node()\"/></xsl:copy></xsl:template>");
    // Canonical forms are compared because the copy may order attributes and declarations
    // differently from the source.
    EXPECT_EQ(canonical(apply_text(identity, source)), canonical(source));
}

// The text calls write what comes before the root element: a computed comment, and the
// identity transform's copy of the source's leading comment.
TEST_F(XsltCopyTest, NodesBeforeTheRootReachTheText) {
    // Omitting the XML declaration makes the written text begin with the first node itself, so the
    // prefix checks below can look at the very first characters.
    const std::string no_declaration = "<xsl:output omit-xml-declaration=\"yes\"/>";
    EXPECT_EQ(apply_string(root_rule("<xsl:comment>c</xsl:comment><out/>", no_declaration), "<r/>"),
              "<!--c--><out/>");
    const std::string source =
        "<!--top--><r a=\"1\" xmlns:x=\"u\"><!--c--><?p d?>t<x:e x:k=\"2\"/></r>";
    const std::string identity =
        sheet(no_declaration + "<xsl:template match=\"/|@*|node()\"><xsl:copy><xsl:apply-templates "
                               "select=\"@*|node()\"/></xsl:copy></xsl:template>");
    const std::string out = apply_string(identity, source);
    // Ten is exactly the length of "<!--top-->", so the leading comment must come first, with no
    // declaration or white space ahead of it.
    EXPECT_EQ(out.substr(0, 10), "<!--top-->");
    EXPECT_EQ(canonical(out), canonical(source));
}

TEST_F(XsltCopyTest, AttributesAndChildrenSelectedForTemplates) {
    // what the identity transform's select gives: attributes, then children, in document order,
    // with their positions; emptied white space has none
    const std::string rules =
        "<xsl:strip-space elements=\"s\"/>"
        "<xsl:template match=\"*\"><xsl:apply-templates select=\"@* | node()\"/></xsl:template>"
        "<xsl:template match=\"@*|text()\">[<xsl:value-of select=\"name()\"/>"
        "<xsl:value-of select=\"position()\"/>/<xsl:value-of select=\"last()\"/>]"
        "</xsl:template>";
    // Worked trace: the root rule selects r, which gives five items in order: a, b, text "x", e
    // and s. The text node has an empty name(), which writes "[3/5]". Elements e and s match "*"
    // and apply templates to their own contents. The white-space text inside s is stripped, and t
    // has no content, so nothing more is written.
    EXPECT_EQ(apply_text(sheet(rules + "<xsl:template match=\"/\"><o><xsl:apply-templates "
                                       "select=\"node()\"/></o></xsl:template>"),
                         "<r a=\"1\" b=\"2\">x<e/><s> <t/> </s></r>"),
              "<o>[a1/5][b2/5][3/5]</o>");
}

// The only template matches the document node, so <a> finds no rule. The deep-copy mode copies it
// whole, keeping its text, its comment and the attribute on b.
TEST_F(XsltCopyTest, DeepCopyBuiltInRule) {
    EXPECT_EQ(apply_text(root_rule("<out><xsl:apply-templates/></out>",
                                   "<xsl:mode on-no-match=\"deep-copy\"/>", "version=\"3.0\""),
                         "<a>x<!--c--><b k=\"1\"/></a>"),
              "<out><a>x<!--c--><b k=\"1\"/></a></out>");
}

} // namespace
