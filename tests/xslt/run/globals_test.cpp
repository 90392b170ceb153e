// Global variables and parameters may refer to each other in any order: each is evaluated after
// the globals it refers to, a circular definition fails the run with XTDE0640, and a parameter
// the caller passes stands for the global of its name.
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

class XsltGlobalsTest : public XsltTest {};

TEST_F(XsltGlobalsTest, EvaluatedAfterWhatTheyReferTo) {
    static const struct {
        const char* name;
        const char* declarations;
        const char* want;
    } kCases[] = {
        {"a forward reference",
         "<xsl:variable name='a' select='$b + 1'/><xsl:variable name='b' select='1'/>", "2"},
        {"a chain of three, declared backwards",
         "<xsl:variable name='a' select='$b * 10'/><xsl:variable name='b' select='$c + 1'/>"
         "<xsl:variable name='c' select='4'/>",
         "50"},
        {"through the content of a variable and an attribute value template",
         "<xsl:variable name='a'><v n='{$b}'><xsl:value-of select='$c'/></v></xsl:variable>"
         "<xsl:variable name='b' select=\"'B'\"/><xsl:param name='c' select=\"'C'\"/>"
         "<xsl:variable name='out' select='concat($a/v/@n, $a)'/>",
         "BC"},
        {"a local of the same name is not a reference to the global",
         "<xsl:variable name='a'><xsl:for-each select='/r'><xsl:variable name='b' select='7'/>"
         "<xsl:value-of select='$b'/></xsl:for-each></xsl:variable>"
         "<xsl:variable name='b' select='$a + 1'/>",
         "7"},
        {"a quoted dollar is text",
         "<xsl:variable name='a' select=\"concat('$b', $c)\"/>"
         "<xsl:variable name='b' select='$a'/><xsl:variable name='c' select='1'/>",
         "$b1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string select = std::string(c.declarations).find("name='out'") !=
                                           std::string::npos
                                       ? "$out"
                                       : "$a";
        EXPECT_EQ(text_of("<xsl:value-of select='" + select + "'/>", "<r/>", c.declarations),
                  c.want);
    }
}

TEST_F(XsltGlobalsTest, CircularDefinitionFailsNamingTheVariables) {
    static const struct {
        const char* declarations;
        const char* names;
    } kCases[] = {
        {"<xsl:variable name='a' select='$b'/><xsl:variable name='b' select='$c'/>"
         "<xsl:variable name='c' select='$a'/>",
         "$a, $b, $c"},
        {"<xsl:variable name='self' select='$self + 1'/>", "$self"},
        {"<xsl:variable name='x' select='1'/><xsl:param name='p'><xsl:value-of select='$q'/>"
         "</xsl:param><xsl:variable name='q' select='$p'/>",
         "$p, $q"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.declarations);
        Compiled sheet_handle(root_rule("<out/>", c.declarations));
        ASSERT_NE(sheet_handle.handle, nullptr);
        MorvaneDocument* doc = morvane_parse_string("<r/>", 4, nullptr);
        ASSERT_NE(doc, nullptr);
        char* out = morvane_xslt_apply_string(sheet_handle.handle, doc);
        EXPECT_EQ(out, nullptr);
        const std::string error = morvane_last_error() ? morvane_last_error() : "";
        EXPECT_NE(error.find("XTDE0640"), std::string::npos) << error;
        EXPECT_NE(error.find(c.names), std::string::npos) << error;
        morvane_free_string(out);
        morvane_document_free(doc);
    }
}

// A parameter the caller passes replaces the global of its name, also one declared after the
// global that refers to it; the global's own definition is never evaluated.
TEST_F(XsltGlobalsTest, CallerParameterStandsForTheGlobal) {
    const std::string stylesheet =
        root_rule("<out><xsl:value-of select='$a'/></out>",
                  "<xsl:variable name='a' select=\"concat('a', $p)\"/>"
                  "<xsl:param name='p' select='$missing'/>");
    const MorvaneXsltParam params[] = {{"p", "'-given'"}};
    EXPECT_EQ(apply_text(stylesheet, "<r/>", params, 1), "<out>a-given</out>");
    EXPECT_EQ(apply_text(stylesheet, "<r/>"), "(null)"); // its own default reads an unknown name
}

} // namespace
