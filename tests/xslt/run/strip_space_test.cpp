// White space stripping of the source before a transformation: which rule wins for an element,
// xml:space, the nodes taken out for every path and position, documents loaded by document(),
// prefixes read in the declaring module, and the change left in the caller's document.
#include <string>

#include "support/temp_file.h"
#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

// Adds nothing to XsltTest; it only gathers the strip-space tests under one fixture name.
class XsltStripSpaceTest : public XsltTest {};

// Copying the whole source under out makes every removed white-space node visible as missing text.
constexpr const char kCopyAll[] = "<out><xsl:copy-of select=\"/\"/></out>";

TEST_F(XsltStripSpaceTest, RulesDecideByPriorityThenOrder) {
    // The source covers white space directly in r, in a, in pre and its child i, under
    // xml:space="preserve" on b, and under xml:space="default" on e inside a preserving d. The
    // &#160; in n is not XML white space, so it stays in every case as its UTF-8 bytes.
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
    // In the first two cases pre's own space stays while i's is stripped, since i matches only
    // "*". The name test's higher priority wins whether it is declared before or after "*".
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apply_text(root_rule(kCopyAll, c.rules), source), c.want);
    }
}

TEST_F(XsltStripSpaceTest, PrefixedRulesMatchByNamespace) {
    // The sheet's prefixes p and q are bound to the URIs the source writes as x and y. Matching
    // goes by namespace URI: x:a and y:k are stripped, while y:j and the no-namespace a keep their
    // space.
    const std::string sheet = root_rule(
        kCopyAll, "<xsl:strip-space elements=\"p:* q:k\"/>",
        "version=\"1.0\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" exclude-result-prefixes=\"p q\"");
    EXPECT_EQ(apply_text(sheet, "<r xmlns:x=\"urn:p\" xmlns:y=\"urn:q\"><x:a> </x:a><y:k> </y:k>"
                                "<y:j> </y:j><a> </a></r>"),
              "<out><r xmlns:x=\"urn:p\" xmlns:y=\"urn:q\"><x:a/><y:k/><y:j> </y:j><a> </a></r>"
              "</out>");
}

TEST_F(XsltStripSpaceTest, StrippedTextStaysOutOfPositionsAndTheCallersDocument) {
    // The for-each over elements prints "12" either way. The templates see /r/node(), which gives
    // a and b positions 1 and 2 only because the three newline text nodes are stripped; otherwise
    // they would be 2 and 4.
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
    EXPECT_STREQ(result, "<out>12[1][2]</out>");
    // The stripping stays in the caller's document: serialized after the run, the source has no
    // white-space text.
    EXPECT_STREQ(source_after, "<r><a/><b/></r>");
    // a second transformation of the stripped source sees the same tree
    MorvaneDocument* again = morvane_xslt_apply(c.handle, src);
    ASSERT_NE(again, nullptr);
    char* result_again = morvane_document_serialize(again, nullptr);
    EXPECT_STREQ(result_again, "<out>12[1][2]</out>");
    morvane_free_string(result_again);
    morvane_document_free(again);
    morvane_free_string(result);
    morvane_free_string(source_after);
    morvane_document_free(out);
    morvane_document_free(src);
}

// A stripped white-space node is gone for every path, position and count, in the source and in
// a document loaded by document().
TEST_F(XsltStripSpaceTest, StrippedNodesAreGoneForXPath) {
    // Only the newline-and-space nodes are whitespace-only. " x " inside a contains a letter and
    // is kept, which is why each text count below is 1.
    const std::string source = "<l>\n <a> x </a>\n <b/>\n</l>";
    // The same text in a file lets document() load an identical tree, so its counts must match the
    // source's.
    morvane_test::TempFile loaded(source);
    static const struct {
        const char* body;
        const char* want;
    } kCases[] = {
        {"<xsl:value-of select='count(//text())'/>", "1"},
        {"<xsl:value-of select='count(/l/node())'/>", "2"},
        {"<xsl:value-of select='name(/l/node()[1])'/>", "a"},
        {"<xsl:value-of select='name(/l/a/following-sibling::node()[1])'/>", "b"},
        {"<xsl:value-of select='count(/l/a/preceding-sibling::node())'/>", "0"},
        {"<xsl:value-of select='count(document($doc)//text())'/>", "1"},
        {"<xsl:value-of select='name(document($doc)/l/node()[2])'/>", "b"},
        {"<xsl:for-each select='/l/node()'><xsl:value-of select='position()'/>/"
         "<xsl:value-of select='last()'/>,</xsl:for-each>",
         "1/2,2/2,"},
        {"<xsl:copy-of select='/l'/>", "<l><a> x </a><b/></l>"},
    };
    // The file's path goes into the global doc as an XPath string literal, between single quotes.
    const std::string declarations = "<xsl:strip-space elements='*'/><xsl:variable name='doc' "
                                     "select=\"'" + loaded.path + "'\"/>";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        // With the declaration omitted, the output compares as bare text or markup.
        EXPECT_EQ(apply_string(root_rule(c.body, "<xsl:output method='xml' "
                                                 "omit-xml-declaration='yes'/>" + declarations),
                               source),
                  c.want);
    }
}

// Which white space stays: the rules against xml:space, and a prefix bound only in the module
// that declares the rule.
TEST_F(XsltStripSpaceTest, WhatStaysAndPrefixesOfImportedRules) {
    // The module binds p to urn:p itself; the importing sheet binds no p, so the rule's prefix can
    // only be resolved in the module.
    morvane_test::TempFile module(
        "<xsl:stylesheet xmlns:xsl='http://www.w3.org/1999/XSL/Transform' version='1.0' "
        "xmlns:p='urn:p'><xsl:strip-space elements='p:*'/></xsl:stylesheet>");
    static const struct {
        const char* what;
        std::string declarations;
        const char* source;
        const char* want; // the white-space text nodes left, as their parents' names
    } kCases[] = {
        {"xml:space on an ancestor", "<xsl:strip-space elements='*'/>",
         "<l xml:space='preserve'><m> <a/> </m><n xml:space='default'> <a/></n></l>", "m m "},
        {"preserve-space declared after *",
         "<xsl:strip-space elements='*'/><xsl:preserve-space elements='m'/>",
         "<l> <m> <a/> </m> </l>", "m m "},
        {"a prefix of an imported module", "<xsl:import href='" + module.path + "'/>",
         "<l xmlns:x='urn:p'><x:a> </x:a><a> </a><x:b> <a> </a></x:b></l>", "a a "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each remaining text node is printed as its parent's local name followed by a space. In
        // the import case, "a a " shows that the spaces under x:a and x:b were stripped and the
        // two in no-namespace a kept.
        EXPECT_EQ(text_of("<xsl:for-each select='//text()'><xsl:value-of select='local-name(..)'/>"
                          "<xsl:text> </xsl:text></xsl:for-each>",
                          c.source, c.declarations),
                  c.want);
    }
}

} // namespace
