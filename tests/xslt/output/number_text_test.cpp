// The text of numbers in a result: stylesheets of version 2.0 and later write a number that is
// no exact integer in the XSD canonical form (its shortest round-trip digits) wherever a value
// becomes text; version 1.0 keeps the XPath 1.0 form of 15 significant digits. Ordering
// comparisons follow the version in the same way.
#include <string>

#include <gtest/gtest.h>

#include "../xslt_test_support.h"

namespace {

class NumberText : public xslt_test::XsltTest {};

struct Case {
    const char* body; // of the "/" rule, text output
    const char* v1;   // written by a version 1.0 stylesheet
    const char* v3;   // written by a version 3.0 (and 2.0) stylesheet
};

TEST_F(NumberText, VersionTwoAndLaterWriteRoundTripDigits) {
    const Case cases[] = {
        {"<xsl:value-of select=\"xs:double('0.30000000000000004')\"/>", "0.3",
         "0.30000000000000004"},
        {"<xsl:sequence select=\"xs:double('0.30000000000000004')\"/>", "0.3",
         "0.30000000000000004"},
        {"<xsl:copy-of select=\"xs:double('0.1') * 3\"/>", "0.3", "0.30000000000000004"},
        {"<xsl:value-of select=\"string(xs:double('0.1') * 3)\"/>", "0.3",
         "0.30000000000000004"},
        {"<xsl:value-of select='1 div 3'/>", "0.333333333333333", "0.3333333333333333"},
        {"<xsl:value-of select='(1 div 3, 2)'/>", "0.333333333333333 2", "0.3333333333333333 2"},
        {"<xsl:variable name='d' select=\"xs:double('0.30000000000000004')\"/>"
         "<xsl:value-of select='$d'/>",
         "0.3", "0.30000000000000004"},
        // what is exact stays as it is: integers, and decimals with their own digits
        {"<xsl:value-of select='9007199254740993'/>", "9007199254740993", "9007199254740993"},
        {"<xsl:variable name='d' select=\"xs:decimal('4.95') + xs:decimal('6.58')\"/>"
         "<xsl:value-of select='$d + 0'/>",
         "11.53", "11.53"},
        // other texts of a number keep the XPath 1.0 form in both
        {"<xsl:value-of select=\"concat(xs:double('0.30000000000000004'), '')\"/>", "0.3", "0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string decl = "xmlns:xs='http://www.w3.org/2001/XMLSchema' version=";
        EXPECT_EQ(xslt_test::text_of(c.body, "<r/>", "", decl + "'1.0'"), c.v1);
        EXPECT_EQ(xslt_test::text_of(c.body, "<r/>", "", decl + "'3.0'"), c.v3);
        EXPECT_EQ(xslt_test::text_of(c.body, "<r/>", "", decl + "'2.0'"), c.v3);
    }
}

TEST_F(NumberText, AttributeValueTemplatesToo) {
    const std::string body = "<a b=\"{xs:double('0.30000000000000004')}\"/>";
    const std::string decl = "xmlns:xs='http://www.w3.org/2001/XMLSchema' "
                             "exclude-result-prefixes='xs' version=";
    EXPECT_EQ(xslt_test::apply_text(xslt_test::root_rule(body, "", decl + "'1.0'"), "<r/>"),
              "<a b=\"0.3\"/>");
    EXPECT_EQ(xslt_test::apply_text(xslt_test::root_rule(body, "", decl + "'3.0'"), "<r/>"),
              "<a b=\"0.30000000000000004\"/>");
}

// <, <=, > and >= in a version 2.0 or later stylesheet order strings by code point and dates by
// value, as XPath 2.0 does; a version 1.0 stylesheet reads both sides as numbers.
TEST_F(NumberText, OrderingComparisonsFollowTheVersion) {
    const Case cases[] = {
        {"<xsl:value-of select=\"'b' &gt; 'a'\"/>", "false", "true"},
        {"<xsl:variable name='s' select=\"'b'\"/><xsl:value-of select=\"$s &gt; 'a'\"/>",
         "false", "true"},
        {"<xsl:value-of select=\"'10' &gt; '9'\"/>", "true", "false"},
        {"<xsl:value-of select=\"/r/@d &lt; 'b'\"/>", "false", "true"},
        {"<xsl:value-of select='/r/@n &gt; 9'/>", "true", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string decl = "xmlns:xs='http://www.w3.org/2001/XMLSchema' version=";
        const char* doc = "<r d='a' n='10'/>";
        EXPECT_EQ(xslt_test::text_of(c.body, doc, "", decl + "'1.0'"), c.v1);
        EXPECT_EQ(xslt_test::text_of(c.body, doc, "", decl + "'3.0'"), c.v3);
    }
    const std::string dates = "<xsl:value-of select=\"(xs:date('2024-05-01') lt "
                              "xs:date('2024-06-01'), for $d in xs:date('2024-05-01') return "
                              "$d gt xs:date('2023-12-31'))\"/>";
    EXPECT_EQ(xslt_test::text_of(dates, "<r/>", "",
                                 "xmlns:xs='http://www.w3.org/2001/XMLSchema' version='3.0'"),
              "true true");
}

} // namespace
