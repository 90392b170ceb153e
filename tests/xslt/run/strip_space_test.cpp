// White space stripping of the source before a transformation: which rule wins for an element,
// xml:space, and the change left in the caller's document.
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

class XsltStripSpaceTest : public XsltTest {};

constexpr const char kCopyAll[] = "<out><xsl:copy-of select=\"/\"/></out>";

TEST_F(XsltStripSpaceTest, RulesDecideByPriorityThenOrder) {
    const std::string source =
        "<r> <a> </a><pre> <i> </i></pre><b xml:space=\"preserve\"> <c> </c></b>"
        "<d xml:space=\"preserve\"><e xml:space=\"default\"> </e></d><n>&#160;</n></r>";
    static const struct {
        const char* what;
        const char* rules;
        const char* want;
    } kCases[] = {
        {"a name beats *, declared after it",
         "<xsl:strip-space elements=\"*\"/><xsl:preserve-space elements=\"pre\"/>",
         "<out><r><a/><pre> <i/></pre><b xml:space=\"preserve\"> <c> </c></b>"
         "<d xml:space=\"preserve\"><e xml:space=\"default\"/></d><n>\xC2\xA0</n></r></out>"},
        {"a name beats *, declared before it",
         "<xsl:preserve-space elements=\"pre\"/><xsl:strip-space elements=\"*\"/>",
         "<out><r><a/><pre> <i/></pre><b xml:space=\"preserve\"> <c> </c></b>"
         "<d xml:space=\"preserve\"><e xml:space=\"default\"/></d><n>\xC2\xA0</n></r></out>"},
        {"only the named elements", "<xsl:strip-space elements=\"a i\"/>",
         "<out><r> <a/><pre> <i/></pre><b xml:space=\"preserve\"> <c> </c></b>"
         "<d xml:space=\"preserve\"><e xml:space=\"default\"> </e></d><n>\xC2\xA0</n></r></out>"},
        {"the later of two equal rules",
         "<xsl:strip-space elements=\"a\"/>"
         "<xsl:preserve-space elements=\"a\"/>",
         "<out><r> <a> </a><pre> <i> </i></pre><b xml:space=\"preserve\"> <c> </c></b>"
         "<d xml:space=\"preserve\"><e xml:space=\"default\"> </e></d><n>\xC2\xA0</n></r></out>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apply_text(root_rule(kCopyAll, c.rules), source), c.want);
    }
}

TEST_F(XsltStripSpaceTest, PrefixedRulesMatchByNamespace) {
    const std::string sheet = root_rule(
        kCopyAll, "<xsl:strip-space elements=\"p:* q:k\"/>",
        "version=\"1.0\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" exclude-result-prefixes=\"p q\"");
    EXPECT_EQ(apply_text(sheet, "<r xmlns:x=\"urn:p\" xmlns:y=\"urn:q\"><x:a> </x:a><y:k> </y:k>"
                                "<y:j> </y:j><a> </a></r>"),
              "<out><r xmlns:x=\"urn:p\" xmlns:y=\"urn:q\"><x:a/><y:k/><y:j> </y:j><a> </a></r>"
              "</out>");
}

TEST_F(XsltStripSpaceTest, StrippedTextStaysOutOfPositionsAndTheCallersDocument) {
    Compiled c(root_rule("<out><xsl:for-each select=\"/r/*\"><xsl:value-of select=\"position()\"/>"
                         "</xsl:for-each><xsl:apply-templates select=\"/r/node()\"/></out>",
                         "<xsl:strip-space elements=\"*\"/>"
                         "<xsl:template match=\"*\">[<xsl:value-of select=\"position()\"/>]"
                         "</xsl:template>"));
    ASSERT_NE(c.handle, nullptr);
    const std::string text = "<r>\n  <a/>\n  <b/>\n</r>";
    MorvaneDocument* src = morvane_parse_string(text.data(), text.size(), nullptr);
    ASSERT_NE(src, nullptr);
    MorvaneDocument* out = morvane_xslt_apply(c.handle, src);
    ASSERT_NE(out, nullptr);
    char* result = morvane_document_serialize(out, nullptr);
    char* source_after = morvane_document_serialize(src, nullptr);
    // the emptied nodes keep their places in the tree but are passed over by apply-templates
    EXPECT_STREQ(result, "<out>12[1][2]</out>");
    EXPECT_STREQ(source_after, "<r><a/><b/></r>");
    morvane_free_string(result);
    morvane_free_string(source_after);
    morvane_document_free(out);
    morvane_document_free(src);
}

} // namespace
