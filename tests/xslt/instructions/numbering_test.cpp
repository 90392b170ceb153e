// xsl:number through a whole transformation written as text: numbers from values and from the
// position of the context node at the three levels, with count and from patterns, and the pictures
// that format them (digit families, letters, roman numerals, separators and grouping).
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

class XsltNumberingTest : public XsltTest {};

// Each attributes string is placed between "<xsl:number " and "/>" and run against "<r/>", so the
// number comes only from value and the picture. Letter pictures count in base 26 with no zero: A
// is 1 and Z is 26, so 27 is AA and 28 is AB. The lower roman picture reaches 3999, and 4000 comes
// out as plain digits. "01" pads to two digits, so 5 gives 05 but 12 stays 12. Grouping by 3 gives
// 1,234,567, while 123 has no second group and so no separator.
TEST_F(XsltNumberingTest, ValuesAndPictures) {
    static const struct {
        // Attributes are spliced into the instruction as they stand, so their quotes are written
        // escaped.
        const char* attributes;
        const char* want;
    } kCases[] = {
        {"value=\"2.5\"", "3"},
        {"value=\"number('x')\"", "NaN"},
        {"value=\"-1\"", "0"},
        {"value=\"/nothing\"", "NaN"},
        {"value=\"5\" format=\"01\"", "05"},
        {"value=\"12\" format=\"01\"", "12"},
        {"value=\"7\" format=\"001\"", "007"},
        {"value=\"28\" format=\"A\"", "AB"},
        {"value=\"3999\" format=\"i\"", "mmmcmxcix"},
        {"value=\"4000\" format=\"I\"", "4000"},
        {"value=\"0\" format=\"a\"", "0"},
        {"value=\"1234567\" grouping-size=\"3\" grouping-separator=\",\"", "1,234,567"},
        {"value=\"123\" grouping-size=\"3\" grouping-separator=\",\"", "123"},
        {"value=\"7\" format=\"\xD9\xA0\xD9\xA1\"", "\xD9\xA0\xD9\xA7"},
        {"value=\"3\" format=\"i\" letter-value=\"alphabetic\"", "c"},
        {"value=\"4\" format=\"(1)\"", "(4)"},
        {"value=\"9\" format=\"{'I'}\"", "IX"},
        // no fixed buffer cuts a long prefix
        {"value=\"1\" format=\"------------------------------------------------------------1\"",
         "------------------------------------------------------------1"},
    };
    // SCOPED_TRACE labels a failure with the attributes, because every case shares the same
    // expectation line.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.attributes);
        EXPECT_EQ(text_of(std::string("<xsl:number ") + c.attributes + "/>", "<r/>"), c.want);
    }
}

// Each selected node numbered by one xsl:number, the numbers joined by spaces.
std::string numbers(const std::string& select, const std::string& number, const std::string& src,
                    const std::string& declarations = "") {
    // A literal space follows each number, so every result ends with a space. A node that gets no
    // number still adds its space, which is why the "nothing counts" cases expect just " ".
    return text_of("<xsl:for-each select=\"" + select + "\"><xsl:number " + number +
                       "/><xsl:text> </xsl:text></xsl:for-each>",
                   src, declarations);
}

// For "multiple: innermost sections", the leaves are the first child of the first s and the only
// grandchild under the second. They give 1.1 and 1.2.1, and the "1." picture adds a trailing dot
// to each. For "any: from restarts the count", each h resets the count: p h p p h p yields 1 1 2
// 1.
TEST_F(XsltNumberingTest, PositionsInTheTree) {
    static const struct {
        const char* what;
        // The XPath for the for-each: each node it selects is numbered once, in document order.
        const char* select;
        // Attributes for xsl:number; an empty string numbers with the defaults.
        const char* number;
        const char* source;
        const char* want;
    } kCases[] = {
        {"single: siblings of the same name", "//i", "", "<r><i/><j/><i/><i/></r>", "1 2 3 "},
        {"single: start-at", "//i", "start-at=\"5\"", "<r><i/><i/></r>", "5 6 "},
        {"single: a counting ancestor", "//b", "count=\"s\"", "<r><s><b/></s><s><b/></s></r>",
         "1 2 "},
        {"single: nothing counts inside the from node", "//b", "count=\"s\" from=\"f\"",
         "<r><s><f><b/></f></s></r>", " "},
        {"multiple: innermost sections", "//s[not(s)]", "level=\"multiple\" format=\"1.\"",
         "<r><s><s/><s><s/></s></s></r>", "1.1. 1.2.1. "},
        {"multiple: two tokens", "//s[not(s)]", "level=\"multiple\" format=\"A-1\"",
         "<r><s/><s><s/><s/></s></r>", "A B-1 B-2 "},
        {"multiple: from stops the climb", "//s[not(s)]",
         "level=\"multiple\" count=\"s\" from=\"f\"", "<r><s><s/><f><s><s/></s></f></s></r>",
         "1.1 1.1 "},
        {"comments counted among comments", "//comment()", "count=\"comment()\"",
         "<r><!--a--><e/><!--b--><!--c--></r>", "1 2 3 "},
        {"text nodes among text nodes", "//text()", "", "<r>a<e/>b<e/>c</r>", "1 2 3 "},
        {"any: ancestors and earlier nodes count", "//x", "level=\"any\"", "<r><x><x/></x><x/></r>",
         "1 2 3 "},
        {"any: from restarts the count", "//p", "level=\"any\" count=\"p\" from=\"h\"",
         "<r><p/><h/><p/><p/><h/><p/></r>", "1 1 2 1 "},
        {"any: a count pattern of several alternatives", "//p|//q", "level=\"any\" count=\"p|q\"",
         "<r><p/><s><q/></s><p/></r>", "1 2 3 "},
        {"any: a pattern reading a variable", "//p", "level=\"any\" count=\"*[name()=$n]\"",
         "<r><p/><q/><p/></r>", "1 2 "},
        {"any: a node that does not count itself", "//q", "level=\"any\" count=\"p\"",
         "<r><p/><q/><p/><q/></r>", "1 2 "},
        {"any: nothing counts", "//q", "level=\"any\" count=\"p\"", "<r><q/><p/></r>", " "},
    };
    // Every case gets the declaration binding $n to 'p', but only the "pattern reading a variable"
    // case reads it.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            numbers(c.select, c.number, c.source, "<xsl:variable name=\"n\" select=\"'p'\"/>"),
            c.want);
    }
}

// The source puts p in the default namespace urn:x. The x prefix, bound to that same URI in the
// stylesheet attributes, must be used by both select and count for p to match. The q element
// between the two p elements is not counted. The body writes no separator, so the two numbers join
// as "12".
TEST_F(XsltNumberingTest, CountPatternUsesTheStylesheetNamespaces) {
    EXPECT_EQ(text_of("<xsl:for-each select=\"//x:p\"><xsl:number level=\"any\" count=\"x:p\"/>"
                      "</xsl:for-each>",
                      "<r xmlns=\"urn:x\"><p/><q/><p/></r>", "",
                      "version=\"1.0\" xmlns:x=\"urn:x\""),
              "12");
}

} // namespace
