// Stylesheet mistakes that used to pass in silence: unknown XSLT elements, attributes XSLT does
// not define, missing required attributes, declarations and instructions out of place. Each is
// refused with its XSLT code and the line of the element at fault; the same stylesheet written
// correctly, or in forwards-compatible mode, compiles.
#include <string>

#include <gtest/gtest.h>

#include "../xslt_test_support.h"

namespace {

class StaticErrors : public xslt_test::XsltTest {};

TEST_F(StaticErrors, MisspelledAndMisplacedElementsAndAttributes) {
    static const struct {
        const char* version;
        const char* declarations; // the stylesheet's children, one per line from line 2
        const char* code;         // NULL: compiles
        int line;
        const char* words;
    } kCases[] = {
        // the reproducer: the first fault met is the one told
        {"1.0",
         "<xsl:template match='/'><out><xsl:vaule-of select='count(//a)'/>"
         "<xsl:if tset='true()'>x</xsl:if></out></xsl:template>\n"
         "<xsl:tempalte match='a'>never</xsl:tempalte>",
         "XTSE0010", 2, "xsl:vaule-of: unknown XSLT element"},
        {"1.0", "<xsl:template match='/'><xsl:if tset='true()'>x</xsl:if></xsl:template>",
         "XTSE0090", 2, "'tset'"},
        {"1.0", "<xsl:template match='/'><xsl:if>x</xsl:if></xsl:template>", "XTSE0010", 2,
         "needs the attribute 'test'"},
        {"1.0", "<xsl:template match='/'><xsl:call-template/></xsl:template>", "XTSE0010", 2,
         "needs the attribute 'name'"},
        {"1.0", "<xsl:template match='/'/>\n<xsl:tempalte match='a'>never</xsl:tempalte>",
         "XTSE0010", 3, "xsl:tempalte"},
        {"1.0", "<xsl:template match='/'/>\n<xsl:value-of select='1'/>", "XTSE0010", 3,
         "top level"},
        {"2.0", "<xsl:template match='/'>\n<xsl:key name='k' match='a' use='.'/></xsl:template>",
         "XTSE0010", 3, "declaration"},
        {"2.0", "<xsl:output method='xml' indnet='yes'/>", "XTSE0090", 2, "'indnet'"},
        {"2.0", "<xsl:template name='t'><xsl:variable name='v' tunnel='yes'/></xsl:template>",
         "XTSE0090", 2, "'tunnel'"},
        {"3.0", "<xsl:accumulator initial-value='0'/>", "XTSE0010", 2, "'name'"},
        {"1.0",
         "<xsl:template match='/'/>\n<xsl:template><xsl:value-of select='.'/>"
         "</xsl:template>",
         "XTSE0500", 3, "neither a match nor a name"},
        {"2.0", "<xsl:template match='/'>\n<xsl:include href='m.xsl'/></xsl:template>", "XTSE0170",
         3, "xsl:include"},
        {"2.0", "<xsl:template match='/'>\n<xsl:import href='m.xsl'/></xsl:template>", "XTSE0190",
         3, "xsl:import"},
        {"2.0", "<xsl:template match='/'/>\n<xsl:import href='m.xsl'/>", "XTSE0200", 3,
         "xsl:import"},
        // from 3.0 on a late import is read (and fails here for the missing file)
        {"3.0", "<xsl:template match='/'/>\n<xsl:import href='m.xsl'/>", "XTSE0165", 3, "'m.xsl'"},
        // an unknown element is refused up to 3.0 even where it has a fallback
        {"3.0",
         "<xsl:template match='/'>\n<xsl:future-thing><xsl:fallback>f</xsl:fallback>"
         "</xsl:future-thing></xsl:template>",
         "XTSE0010", 3, "xsl:future-thing"},
        // written correctly
        {"1.0",
         "<xsl:template match='/'><out><xsl:value-of select='count(//a)'/>"
         "<xsl:if test='true()'>x</xsl:if></out></xsl:template>",
         nullptr, 0, nullptr},
        {"3.0",
         "<xsl:template match='/'><xsl:if _test='true()' use-when='true()'>x</xsl:if>"
         "</xsl:template>",
         nullptr, 0, nullptr},
        {"2.0",
         "<xsl:template match='/'><xsl:if test='1' x:note='n' xmlns:x='urn:x'>x</xsl:if>"
         "</xsl:template>",
         nullptr, 0, nullptr},
        // forwards-compatible: a version above 3.0 in scope
        {"4.0",
         "<xsl:template match='/'><xsl:vaule-of select='1'/>"
         "<xsl:if test='1' tset='x'>x</xsl:if></xsl:template>\n<xsl:tempalte/>",
         nullptr, 0, nullptr},
        {"1.0",
         "<xsl:template match='/'><xsl:future version='5.0'><xsl:fallback>f"
         "</xsl:fallback></xsl:future></xsl:template>",
         nullptr, 0, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.declarations);
        const std::string text = std::string("<xsl:stylesheet version='") + c.version +
                                 "' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>\n" +
                                 c.declarations + "</xsl:stylesheet>";
        MorvaneXslt* x = morvane_xslt_parse(text.data(), text.size());
        if (!c.code) {
            EXPECT_NE(x, nullptr) << morvane_last_error();
            morvane_xslt_free(x);
            continue;
        }
        ASSERT_EQ(x, nullptr);
        const std::string message = morvane_last_error();
        EXPECT_NE(message.find(std::string(c.code) + ": "), std::string::npos) << message;
        EXPECT_NE(message.find(c.words), std::string::npos) << message;
        int line = 0, column = 0;
        morvane_last_error_position(&line, &column);
        EXPECT_EQ(line, c.line) << message;
    }
}

} // namespace
