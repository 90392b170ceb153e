// Literal result elements through morvane_xslt_apply: the namespace declarations a result
// element gets, namespace aliases, attribute sets merged by import depth and order, literal
// text, and the text capture that computes attribute values.
#include <string>

#include "support/temp_file.h"
#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

// Checks how literal result elements in a stylesheet are written out: which namespace declarations
// they carry, how namespace-alias renames a stylesheet namespace, how attribute sets from several
// declarations and an imported module combine, and how literal text and value templates come
// through. Most tests compare the output against exact text. One walks the result tree through the
// element API to count declarations. The attribute-set test writes the imported module to a
// TempFile so that xsl:import can reach it by path. The fixture class adds nothing to XsltTest.
class XsltLiteralTest : public XsltTest {};

// The stylesheet is held as a std::string because each case builds it with root_rule when the
// table is set up. The q:c case shows that a second prefix for the same URI is still declared,
// because the prefix itself is new.
TEST_F(XsltLiteralTest, NamespaceDeclarations) {
    static const struct {
        const char* what;
        std::string sheet;
        const char* want;
    } kCases[] = {
        {"a prefixed element declares its prefix",
         root_rule("<p:a/>", "", "version=\"1.0\" xmlns:p=\"urn:p\""), "<p:a xmlns:p=\"urn:p\"/>"},
        {"an excluded prefix is not copied",
         root_rule("<b/>", "", "version=\"1.0\" xmlns:p=\"urn:p\" exclude-result-prefixes=\"p\""),
         "<b/>"},
        {"an unexcluded one is", root_rule("<b/>", "", "version=\"1.0\" xmlns:p=\"urn:p\""),
         "<b xmlns:p=\"urn:p\"/>"},
        {"the default namespace undeclared once",
         root_rule("<r xmlns=\"urn:d\"><s xmlns=\"\"/></r>"),
         "<r xmlns=\"urn:d\"><s xmlns=\"\"/></r>"},
        {"an unprefixed element in no namespace under a default one",
         root_rule("<r xmlns=\"urn:d\"><xsl:text/></r>"), "<r xmlns=\"urn:d\"/>"},
        {"a binding in scope is not repeated",
         root_rule("<p:a xmlns:p=\"urn:p\"><p:b/><q:c xmlns:q=\"urn:p\"/></p:a>"),
         "<p:a xmlns:p=\"urn:p\"><p:b/><q:c xmlns:q=\"urn:p\"/></p:a>"},
        {"a prefix rebound nearer is declared again",
         root_rule("<p:a xmlns:p=\"urn:p\"><p:b xmlns:p=\"urn:other\"/></p:a>"),
         "<p:a xmlns:p=\"urn:p\"><p:b xmlns:p=\"urn:other\"/></p:a>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apply_text(c.sheet, "<r/>"), c.want);
    }
}

// This checks the result tree rather than text. s, the first child of the root element r, must
// hold exactly one namespace entry: the xmlns="" that undeclares urn:d.
TEST_F(XsltLiteralTest, UndeclaredDefaultNamespaceHasOneDeclaration) {
    Compiled c(root_rule("<r xmlns=\"urn:d\"><s xmlns=\"\"/></r>"));
    ASSERT_NE(c.handle, nullptr);
    // The length 4 is the byte count of "<r/>".
    MorvaneDocument* src = morvane_parse_string("<r/>", 4, nullptr);
    MorvaneDocument* out = morvane_xslt_apply(c.handle, src);
    ASSERT_NE(out, nullptr);
    // The root element is cast to a node so that the node API can fetch its first child.
    MorvaneElement* s = morvane_node_as_element(
        morvane_node_first_child(reinterpret_cast<MorvaneNode*>(morvane_document_root(out))));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(morvane_element_namespace_count(s), 1u);
    morvane_document_free(out);
    morvane_document_free(src);
}

// Under the axsl prefix the elements are literal results rather than instructions. The alias maps
// urn:alias to the XSLT namespace on output, so the result uses the xsl prefix and never mentions
// urn:alias.
TEST_F(XsltLiteralTest, NamespaceAlias) {
    const std::string text =
        "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
        "xmlns:axsl=\"urn:alias\" version=\"1.0\">"
        "<xsl:namespace-alias stylesheet-prefix=\"axsl\" result-prefix=\"xsl\"/>"
        "<xsl:template match=\"/\"><axsl:stylesheet version=\"1.0\">"
        "<axsl:template match=\"a\"/></axsl:stylesheet></xsl:template></xsl:stylesheet>";
    const std::string out = apply_text(text, "<r/>");
    EXPECT_EQ(out, "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                   "version=\"1.0\"><xsl:template match=\"a\"/></xsl:stylesheet>");
    EXPECT_EQ(out.find("urn:alias"), std::string::npos);
    // the result is itself a stylesheet that compiles
    EXPECT_NE(Compiled(out).handle, nullptr);
    // "#default" drops the prefix and takes the default namespace bound at the declaration
    const std::string dflt =
        "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
        "xmlns:o=\"urn:o\" xmlns=\"urn:result\" exclude-result-prefixes=\"o\" version=\"1.0\">"
        "<xsl:namespace-alias stylesheet-prefix=\"o\" result-prefix=\"#default\"/>"
        "<xsl:template match=\"/\"><o:doc/></xsl:template></xsl:stylesheet>";
    EXPECT_EQ(apply_text(dflt, "<r/>"), "<doc xmlns=\"urn:result\"/>");
}

TEST_F(XsltLiteralTest, AttributeSets) {
    // The imported module defines t with c and d. Its c loses to the importing sheet's own t,
    // while d, which nothing overrides, still comes through.
    morvane_test::TempFile imported(
        sheet("<xsl:attribute-set name=\"t\"><xsl:attribute name=\"c\">imp</xsl:attribute>"
              "<xsl:attribute name=\"d\">imp</xsl:attribute></xsl:attribute-set>"));
    // Worked values: in s, the attribute a joins "x" and "y" into "xy". b stays "{1+1}", because
    // xsl:attribute content is not an attribute value template. t is declared twice in this sheet,
    // and the later declaration's c="second" wins.
    const std::string decls =
        "<xsl:import href=\"" + imported.path +
        "\"/>"
        "<xsl:attribute-set name=\"s\"><xsl:attribute name=\"a\">x<xsl:text>y</xsl:text>"
        "</xsl:attribute><xsl:attribute name=\"b\">{1+1}</xsl:attribute></xsl:attribute-set>"
        "<xsl:attribute-set name=\"t\"><xsl:attribute name=\"c\">first</xsl:attribute>"
        "</xsl:attribute-set>"
        "<xsl:attribute-set name=\"t\"><xsl:attribute name=\"c\">second</xsl:attribute>"
        "</xsl:attribute-set>"
        "<xsl:attribute-set name=\"u\" use-attribute-sets=\"t\">"
        "<xsl:attribute name=\"c\">u</xsl:attribute><xsl:attribute name=\"n\">{name(/*)}"
        "</xsl:attribute>"
        "</xsl:attribute-set>"
        "<xsl:attribute-set name=\"loop\" use-attribute-sets=\"loop\">"
        "<xsl:attribute name=\"l\">1</xsl:attribute></xsl:attribute-set>"
        "<xsl:attribute-set name=\"ns\"><xsl:attribute name=\"q\" namespace=\"urn:q\">"
        "v</xsl:attribute></xsl:attribute-set>";
    static const struct {
        const char* body;
        const char* want;
    } kCases[] = {
        {"<o1 xsl:use-attribute-sets=\"s\"/>", "<o1 a=\"xy\" b=\"{1+1}\"/>"},
        {"<o1 a=\"own\" xsl:use-attribute-sets=\"s\"/>", "<o1 a=\"own\" b=\"{1+1}\"/>"},
        {"<o2 xsl:use-attribute-sets=\"t\"/>", "<o2 c=\"second\" d=\"imp\"/>"},
        {"<o3 xsl:use-attribute-sets=\"u\"/>", "<o3 c=\"u\" n=\"{name(/*)}\" d=\"imp\"/>"},
        {"<o4 xsl:use-attribute-sets=\"missing s\"/>", "<o4 a=\"xy\" b=\"{1+1}\"/>"},
        {"<o5 xsl:use-attribute-sets=\"loop\"/>", "<o5 l=\"1\"/>"},
        {"<o6 xsl:use-attribute-sets=\"ns\"/>", "<o6 xmlns:ns_1=\"urn:q\" ns_1:q=\"v\"/>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        // Expected results per case: an element's own a="own" beats the set's a. u applies t first
        // and then its own c="u". The unknown name in o4 leaves s in effect. The self-referencing
        // loop set still writes l="1". The attribute in urn:q gets the generated prefix ns_1.
        EXPECT_EQ(apply_text(root_rule(c.body, decls), "<r/>"), c.want);
    }
}

// exclude-result-prefixes with "#all" and "#default", and the XSLT attributes of literal result
// elements, known by their namespace whatever the prefix.
TEST_F(XsltLiteralTest, ExcludedNamespacesAndXsltAttributes) {
    // In the first case, #all still leaves out's default namespace declared because its name needs
    // it, and inner inherits that binding without repeating it. The t-prefixed cases show that
    // XSLT attributes are recognized by namespace, whatever prefix is used.
    static const struct {
        const char* stylesheet;
        const char* want;
    } kCases[] = {
        {"<xsl:stylesheet version='2.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
         "xmlns:xs='http://www.w3.org/2001/XMLSchema' xmlns:f='urn:f' xmlns='urn:default-ns' "
         "exclude-result-prefixes='#all'><xsl:output omit-xml-declaration='yes'/>"
         "<xsl:template match='/'><out><inner xsl:exclude-result-prefixes='#default'/></out>"
         "</xsl:template></xsl:stylesheet>",
         "<out xmlns=\"urn:default-ns\"><inner/></out>"},
        {"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
         "xmlns='urn:d' exclude-result-prefixes='#default'><xsl:output "
         "omit-xml-declaration='yes'/><xsl:template match='/'><p:out xmlns:p='urn:p'/>"
         "</xsl:template></xsl:stylesheet>",
         "<p:out xmlns:p=\"urn:p\"/>"},
        // a namespace the element's own name needs stays declared
        {"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
         "xmlns:p='urn:p' xmlns:q='urn:q' exclude-result-prefixes='p q'><xsl:output "
         "omit-xml-declaration='yes'/><xsl:template match='/'><p:out/></xsl:template>"
         "</xsl:stylesheet>",
         "<p:out xmlns:p=\"urn:p\"/>"},
        // "#all" on a literal result element reaches its descendants, not its parent
        {"<xsl:stylesheet version='2.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
         "xmlns:a='urn:a'><xsl:output omit-xml-declaration='yes'/><xsl:template match='/'>"
         "<r><s xsl:exclude-result-prefixes='#all'><t/></s></r></xsl:template>"
         "</xsl:stylesheet>",
         "<r xmlns:a=\"urn:a\"><s><t/></s></r>"},
        {"<t:stylesheet version='1.0' xmlns:t='http://www.w3.org/1999/XSL/Transform'><t:output "
         "omit-xml-declaration='yes'/><t:attribute-set name='s'><t:attribute name='x'>1"
         "</t:attribute></t:attribute-set><t:template match='/'><out t:use-attribute-sets='s'/>"
         "</t:template></t:stylesheet>",
         "<out x=\"1\"/>"},
        {"<t:stylesheet version='1.0' xmlns:t='http://www.w3.org/1999/XSL/Transform' "
         "xmlns:a='urn:a'><t:output omit-xml-declaration='yes'/><t:template match='/'>"
         "<out t:exclude-result-prefixes='a'/></t:template></t:stylesheet>",
         "<out/>"},
        // in no namespace, use-attribute-sets is a literal attribute
        {"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
         "<xsl:output omit-xml-declaration='yes'/><xsl:attribute-set name='s'><xsl:attribute "
         "name='x'>1</xsl:attribute></xsl:attribute-set><xsl:template match='/'>"
         "<out use-attribute-sets='s'/></xsl:template></xsl:stylesheet>",
         "<out use-attribute-sets=\"s\"/>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.stylesheet);
        // Each stylesheet here is complete and sets omit-xml-declaration itself, so the text
        // starts at the result element.
        EXPECT_EQ(xslt_test::apply_string(c.stylesheet, "<doc/>"), c.want);
    }
}

// White-space-only text between literal elements is dropped, while xsl:text keeps its spaces.
// disable-output-escaping writes the markup raw.
TEST_F(XsltLiteralTest, LiteralText) {
    static const struct {
        const char* body;
        const char* want;
    } kCases[] = {
        {"<a>x &amp; &lt;y&gt;</a>", "<a>x &amp; &lt;y&gt;</a>"},
        {"<a><xsl:text>  kept  </xsl:text>  <b/>  </a>", "<a>  kept  <b/></a>"},
        {"<a><xsl:text disable-output-escaping=\"yes\">&lt;raw/&gt;</xsl:text></a>",
         "<a><raw/></a>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(apply_text(root_rule(c.body), "<r/>"), c.want);
    }
    // text value templates from version 3.0 on
    EXPECT_EQ(
        apply_text(root_rule("<a>{1+1}</a>", "", "version=\"3.0\" expand-text=\"yes\""), "<r/>"),
        "<a>2</a>");
}

TEST_F(XsltLiteralTest, TemplateExpressionsMayHoldBraces) {
    // an expression ends at its own closing brace: map, array and inline function braces nest,
    // and quotes and comments hide braces
    const char* body =
        "<out a=\"{map{'k': 'v'}?k}\" b=\"{for $m in (map{'k': 'v'}, map{'k': 'w'}) return $m?k}\" "
        "c=\"{(: } :) 1}\" d=\"{'}' || 2}{{x}}\" e=\"{function($x) { $x * 2 }(4)}\">"
        "{array { 1, 2 }?2}</out>";
    // Worked values: d evaluates "}" || 2 to "}2", and the doubled braces then write a literal
    // "{x}". e applies the doubling function to 4, giving 8. b collects "v" and "w" from the two
    // maps, and c evaluates to 1 once the comment is skipped.
    EXPECT_EQ(apply_text(root_rule(body, "", "version=\"3.0\" expand-text=\"yes\""), "<r/>"),
              "<out a=\"v\" b=\"v w\" c=\"1\" d=\"}2{x}\" e=\"8\">2</out>");
}

} // namespace
