// Computed nodes through morvane_xslt_apply: names and namespaces of xsl:element and
// xsl:attribute, comment and processing-instruction texts made writable, xsl:message on
// standard error and terminate="yes".
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

class XsltComputedTest : public XsltTest {};

TEST_F(XsltComputedTest, ElementAndAttributeNames) {
    static const struct {
        const char* what;
        const char* body;
        // Further stylesheet attributes, each starting with a space so it can follow version="1.0"
        // directly; empty when the case needs no namespaces.
        const char* attrs;
        const char* want;
    } kCases[] = {
        {"a name computed from the source",
         "<xsl:element name=\"{name(/*)}-x\"><xsl:attribute name=\"a{1+1}\">v</xsl:attribute>"
         "</xsl:element>",
         "", "<r-x a2=\"v\"/>"},
        {"unprefixed attributes in namespaces get generated prefixes",
         "<e><xsl:attribute name=\"a\" namespace=\"urn:n\">1</xsl:attribute>"
         "<xsl:attribute name=\"b\" namespace=\"urn:m\">2</xsl:attribute>"
         "<xsl:attribute name=\"c\" namespace=\"urn:n\">3</xsl:attribute></e>",
         "",
         "<e xmlns:ns_1=\"urn:n\" xmlns:ns_2=\"urn:m\" ns_1:a=\"1\" ns_2:b=\"2\" ns_1:c=\"3\"/>"},
        {"an excluded prefix is declared where an attribute needs it",
         "<f><xsl:attribute name=\"p:x\">1</xsl:attribute></f>",
         " xmlns:p=\"urn:p\" exclude-result-prefixes=\"p\"", "<f xmlns:p=\"urn:p\" p:x=\"1\"/>"},
        {"a prefix bound elsewhere on the element gets a generated one",
         "<p:f><xsl:attribute name=\"p:x\" namespace=\"urn:other\">1</xsl:attribute></p:f>",
         " xmlns:p=\"urn:p\"", "<p:f xmlns:p=\"urn:p\" xmlns:ns_1=\"urn:other\" ns_1:x=\"1\"/>"},
        {"the XML namespace keeps its prefix undeclared",
         "<g><xsl:attribute name=\"lang\" namespace=\"http://www.w3.org/XML/1998/namespace\">en"
         "</xsl:attribute></g>",
         "", "<g xml:lang=\"en\"/>"},
        {"namespace=\"\" on a prefixed attribute",
         "<o><xsl:attribute name=\"q:a\" namespace=\"\">1</xsl:attribute><xsl:attribute "
         "name=\"q:b\" namespace=\"{''}\">2</xsl:attribute></o>",
         " xmlns:q=\"urn:q\" exclude-result-prefixes=\"q\"", "<o a=\"1\" b=\"2\"/>"},
        {"a prefixed element through the instruction's namespaces",
         "<xsl:element name=\"q:x\"><xsl:element name=\"q:y\"/></xsl:element>",
         " xmlns:q=\"urn:q\" exclude-result-prefixes=\"q\"", "<q:x xmlns:q=\"urn:q\"><q:y/></q:x>"},
        {"namespace=\"\", or else the default namespace in scope",
         "<d xmlns=\"urn:d\"><xsl:element name=\"x\" namespace=\"\"/><xsl:element name=\"y\"/>"
         "</d>",
         "", "<d xmlns=\"urn:d\"><x xmlns=\"\"/><y/></d>"},
        {"namespace=\"\" on a prefixed name", "<xsl:element name=\"q:x\" namespace=\"\"/>",
         " xmlns:q=\"urn:q\"", "<x/>"},
        {"a computed namespace on an unprefixed element",
         "<xsl:element name=\"x\" namespace=\"urn:{1+1}\"/>", "", "<x xmlns=\"urn:2\"/>"},
        {"attributes only where an element is open",
         "<xsl:attribute name=\"top\">t</xsl:attribute><o><xsl:comment><xsl:attribute "
         "name=\"in\">x</xsl:attribute>c</xsl:comment></o>",
         "", "<o><!--c--></o>"},
        {"an attribute set on xsl:element", "<xsl:element name=\"s\" use-attribute-sets=\"set\"/>",
         "", "<s k=\"1\"/>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // The attribute set named set is declared in every stylesheet, though only the last case
        // asks for it, so one sheet shape serves all cases.
        EXPECT_EQ(apply_text(root_rule(c.body,
                                       "<xsl:attribute-set name=\"set\"><xsl:attribute "
                                       "name=\"k\">1</xsl:attribute></xsl:attribute-set>",
                                       std::string("version=\"1.0\"") + c.attrs),
                             "<r/>"),
                  c.want);
    }
}

TEST_F(XsltComputedTest, BadNamesFailTheRun) {
    // Names that must be rejected: an unbound prefix on an element and on an attribute, a name
    // with a space, and an attribute called xmlns. The last two are processing-instruction names
    // that are reserved or hold a colon, and the colon only appears at run time.
    static const char* const kBodies[] = {
        "<xsl:element name=\"q:x\"/>", // prefix bound to nothing
        "<o><xsl:attribute name=\"q:x\">1</xsl:attribute></o>",
        "<xsl:element name=\"a b\"/>", // not a name
        "<o><xsl:attribute name=\"xmlns\">u</xsl:attribute></o>",
        "<xsl:processing-instruction name=\"xml\"/>",
        "<xsl:processing-instruction name=\"{'a:b'}\"/>",
    };
    for (const char* body : kBodies) {
        SCOPED_TRACE(body);
        // No extra attributes or declarations, so the bad name alone decides; every body is
        // expected to leave the text (null) instead of a result.
        EXPECT_EQ(apply_text(root_rule(body), "<r/>"), "(null)");
    }
}

// Comment text never keeps two hyphens together or ends in one: a--b- becomes a- -b- with a space
// before the closing marker, and --- becomes - - - . A ?> inside processing-instruction data is
// split to ? >, leading spaces of the data are dropped, and an empty instruction writes <?e?>.
TEST_F(XsltComputedTest, CommentAndProcessingInstructionTextsAreMadeWritable) {
    static const struct {
        const char* body;
        const char* want;
    } kCases[] = {
        {"<o><xsl:comment>a--b-</xsl:comment></o>", "<o><!--a- -b- --></o>"},
        {"<o><xsl:comment>---</xsl:comment></o>", "<o><!--- - - --></o>"},
        {"<o><xsl:comment>n=<xsl:value-of select=\"1+1\"/></xsl:comment></o>", "<o><!--n=2--></o>"},
        {"<o><xsl:processing-instruction name=\"p\">x?&gt;y</xsl:processing-instruction></o>",
         "<o><?p x? >y?></o>"},
        {"<o><xsl:processing-instruction name=\"{'p'}\">  d</xsl:processing-instruction></o>",
         "<o><?p d?></o>"},
        {"<o><xsl:processing-instruction name=\"e\"/></o>", "<o><?e?></o>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(apply_text(root_rule(c.body), "<r/>"), c.want);
    }
}

// The variable's tree has four children (text a, element b, text c and the comment), so count
// gives 4. Its string value joins only the text descendants, giving abc.
TEST_F(XsltComputedTest, CommentInATemporaryTree) {
    // a node of the tree, without a part in its string value
    EXPECT_EQ(apply_text(root_rule("<xsl:variable name=\"v\">a<b>b</b>c<xsl:comment>x"
                                   "</xsl:comment></xsl:variable>"
                                   "<o s=\"{$v}\" n=\"{count($v/node())}\"/>",
                                   "", "version=\"2.0\""),
                         "<r/>"),
              "<o s=\"abc\" n=\"4\"/>");
}

TEST_F(XsltComputedTest, MessagesGoToStandardError) {
    // Standard error is captured before the run so the message can be compared. The message text
    // is built like other content, 1+1 giving 2, and is written with the prefix xslt:message: and
    // a newline, while the result keeps only the a.
    testing::internal::CaptureStderr();
    const std::string out = apply_text(
        root_rule("<o><xsl:message>n=<xsl:value-of select=\"1+1\"/></xsl:message>a</o>"), "<r/>");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "<o>a</o>");
    EXPECT_EQ(err, "xslt:message: n=2\n");
}

TEST_F(XsltComputedTest, TerminateEndsTheRunWithoutAResult) {
    // The message is still written, but the run stops there: neither <after/> nor the enclosing
    // <o> reaches a result.
    testing::internal::CaptureStderr();
    const std::string out = apply_text(
        root_rule("<o><xsl:message terminate=\"yes\">stop</xsl:message><after/></o>"), "<r/>");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "(null)");
    EXPECT_EQ(err, "xslt:message: stop\n");
    // a try does not catch it
    testing::internal::CaptureStderr();
    // The catch would write c, yet the run is still expected to fail, so termination passes
    // through xsl:try.
    const std::string caught = apply_text(
        root_rule("<o><xsl:try><xsl:message terminate=\"yes\">t</xsl:message><xsl:catch>c"
                  "</xsl:catch></xsl:try></o>",
                  "", "version=\"3.0\""),
        "<r/>");
    // Only ends the second capture; its text is not checked.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(caught, "(null)");
}

} // namespace
