// xsl:sort's order, data-type and case-order are attribute value templates, expanded once per
// sort at the sorting instruction's context node; plain values are read as they are written.
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

class XsltSortAvtTest : public XsltTest {};

// Each body runs in the mode m rule matched on r, so r is the context node when the sort
// attributes are expanded. The items i carry no dir or dt attributes, so the third case yields the
// numeric descending order 100,10,9 only if {@dir} and {@dt} are read at r. The {{x}} case has
// only escaped braces and expects the unsorted-looking ascending order abc.
TEST_F(XsltSortAvtTest, KeysAreTemplatesReadAtTheInstructionsNode) {
    // The v values differ by ordering: as strings 10 sorts before 100 and 9, but as numbers the
    // order is 9, 10, 100. The data-type cases depend on this.
    const std::string source = "<r dir='descending' dt='number'><i s='b' v='10'/><i s='a' v='9'/>"
                               "<i s='c' v='100'/><c k='a'/><c k='A'/></r>";
    // The parameter dir defaults to 'descending'. The rule for i writes @s, which is what the
    // apply-templates case prints.
    const std::string declarations = "<xsl:param name='dir' select=\"'descending'\"/>"
                                     "<xsl:template match='i'><xsl:value-of select='@s'/>"
                                     "</xsl:template>";
    static const struct {
        const char* name;
        const char* body; // at the element r
        const char* want;
    } kCases[] = {
        {"order from a parameter",
         "<xsl:for-each select='i'><xsl:sort select='@s' order='{$dir}'/>"
         "<xsl:value-of select='@s'/></xsl:for-each>",
         "cba"},
        {"data-type from an expression",
         "<xsl:for-each select='i'><xsl:sort select='@v' data-type=\"{'number'}\"/>"
         "<xsl:value-of select='@v'/>,</xsl:for-each>",
         "9,10,100,"},
        {"order and data-type read at the instruction's node, not at each item",
         "<xsl:for-each select='i'><xsl:sort select='@v' order='{@dir}' data-type='{@dt}'/>"
         "<xsl:value-of select='@v'/>,</xsl:for-each>",
         "100,10,9,"},
        {"case-order from an expression",
         "<xsl:for-each select='c'><xsl:sort select='@k' case-order=\"{'upper-first'}\"/>"
         "<xsl:value-of select='@k'/></xsl:for-each>",
         "Aa"},
        {"case-order written plainly",
         "<xsl:for-each select='c'><xsl:sort select='@k' case-order='lower-first'/>"
         "<xsl:value-of select='@k'/></xsl:for-each>",
         "aA"},
        {"apply-templates",
         "<xsl:apply-templates select='i'><xsl:sort select='@s' order='{$dir}'/>"
         "</xsl:apply-templates>",
         "cba"},
        {"order written plainly",
         "<xsl:for-each select='i'><xsl:sort select='@s' order='descending'/>"
         "<xsl:value-of select='@s'/></xsl:for-each>",
         "cba"},
        {"a template text with no expression in it",
         "<xsl:for-each select='i'><xsl:sort select='@s' order='{{x}}'/>"
         "<xsl:value-of select='@s'/></xsl:for-each>",
         "abc"},
    };
    // Each body is wrapped in a text-output stylesheet whose root rule applies templates to r in
    // mode m. This keeps the body away from the default rules and makes r its context.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apply_string(sheet("<xsl:output method='text'/>" + declarations +
                                     "<xsl:template match='/'><xsl:apply-templates select='r' "
                                     "mode='m'/></xsl:template><xsl:template match='r' mode='m'>" +
                                     c.body + "</xsl:template>"),
                               source),
                  c.want);
    }
    // the groups of for-each-group are sorted by the same keys (3.0)
    EXPECT_EQ(text_of("<xsl:for-each-group select='r/i' group-by='@s'>"
                      "<xsl:sort select='current-grouping-key()' order='{$dir}'/>"
                      "<xsl:value-of select='current-grouping-key()'/></xsl:for-each-group>",
                      source, "<xsl:param name='dir' select=\"'descending'\"/>",
                      "version=\"3.0\""),
              "cba");
}

} // namespace
