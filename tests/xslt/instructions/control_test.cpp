// Choosing and value instructions through morvane_xslt_apply: xsl:if and xsl:choose by the
// effective boolean value of their tests, xsl:value-of by version, xsl:evaluate, and the bodies
// that only run their content.
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

class XsltControlTest : public XsltTest {};

TEST_F(XsltControlTest, TestsTakeTheEffectiveBooleanValue) {
    static const struct {
        const char* test;
        bool holds;
    } kCases[] = {
        {"0", false},         {"0.5", true},         {"number('x')", false}, {"''", false},
        {"'false'", true},    {"false()", false},    {"/r/a", true},         {"/r/none", false},
        {"/r/a = 'x'", true}, {"/r/a = 'y'", false},
    };
    const std::string source = "<r><a>x</a></r>";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.test);
        const std::string want = c.holds ? "<o>yes</o>" : "<o>no</o>";
        const std::string test(c.test);
        EXPECT_EQ(apply_text(root_rule("<o><xsl:if test=\"" + test +
                                       "\">yes</xsl:if>"
                                       "<xsl:if test=\"not(" +
                                       test + ")\">no</xsl:if></o>"),
                             source),
                  want);
        EXPECT_EQ(apply_text(root_rule("<o><xsl:choose><xsl:when test=\"" + test +
                                       "\">yes</xsl:when><xsl:otherwise>no</xsl:otherwise>"
                                       "</xsl:choose></o>"),
                             source),
                  want);
    }
}

TEST_F(XsltControlTest, ChooseTakesTheFirstTrueBranchOnly) {
    const std::string sheet = root_rule(
        "<o><xsl:for-each select=\"/r/n\"><xsl:choose><xsl:when test=\". = 0\">zero</xsl:when>"
        "<xsl:when test=\". &lt; 10\">small</xsl:when><xsl:when test=\". &lt; 100\">mid"
        "</xsl:when><xsl:otherwise>big</xsl:otherwise></xsl:choose>,</xsl:for-each>"
        "<xsl:choose><xsl:when test=\"false()\">never</xsl:when></xsl:choose></o>");
    EXPECT_EQ(apply_text(sheet, "<r><n>0</n><n>5</n><n>50</n><n>500</n></r>"),
              "<o>zero,small,mid,big,</o>");
}

TEST_F(XsltControlTest, FailingTestFailsTheRun) {
    EXPECT_EQ(apply_text(root_rule("<o><xsl:if test=\"$nope\">x</xsl:if></o>"), "<r/>"), "(null)");
    EXPECT_EQ(apply_text(root_rule("<o><xsl:choose><xsl:when test=\"1 div\">x</xsl:when>"
                                   "</xsl:choose></o>"),
                         "<r/>"),
              "(null)");
}

TEST_F(XsltControlTest, ValueOf) {
    const std::string source = "<r k=\"v&amp;w\"><a>1</a><a>2<b>3</b></a><a>4</a></r>";
    static const struct {
        const char* what;
        const char* body;
        const char* attrs;
        const char* want;
    } kCases[] = {
        {"the first node before version 2", "<xsl:value-of select=\"/r/a\"/>", "version=\"1.0\"",
         "<o>1</o>"},
        {"every item joined from version 2", "<xsl:value-of select=\"/r/a\"/>", "version=\"2.0\"",
         "<o>1 23 4</o>"},
        {"an element's whole string value",
         "<xsl:for-each select=\"/r/a[2]\"><xsl:value-of select=\".\"/></xsl:for-each>",
         "version=\"1.0\"", "<o>23</o>"},
        {"an attribute by name, escaped when written",
         "<xsl:for-each select=\"/r\"><xsl:value-of select=\"@k\"/></xsl:for-each>",
         "version=\"1.0\"", "<o>v&amp;w</o>"},
        {"a missing attribute, or the context not an element",
         "<xsl:for-each select=\"/r/a[1]/text()\"><xsl:value-of select=\"@k\"/>"
         "</xsl:for-each><xsl:for-each select=\"/r\"><xsl:value-of select=\"@z\"/>"
         "</xsl:for-each>",
         "version=\"1.0\"", "<o/>"},
        {"a number", "<xsl:value-of select=\"count(/r/a) * 1.5\"/>", "version=\"1.0\"",
         "<o>4.5</o>"},
        {"without escaping",
         "<xsl:value-of select=\"'&lt;b/&gt;'\" disable-output-escaping=\"yes\"/>",
         "version=\"1.0\"", "<o><b/></o>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apply_text(root_rule(std::string("<o>") + c.body + "</o>", "", c.attrs), source),
                  c.want);
    }
}

TEST_F(XsltControlTest, Evaluate) {
    static const struct {
        const char* what;
        const char* body;
        const char* want;
    } kCases[] = {
        {"a with-param doubled",
         "<xsl:evaluate xpath=\"'$a * 2'\"><xsl:with-param name=\"a\" select=\"21\"/>"
         "</xsl:evaluate>",
         "<o>42</o>"},
        {"the text built at run time, at a context item",
         "<xsl:evaluate xpath=\"concat('count(', 'b)')\" context-item=\"/r\"/>", "<o>2</o>"},
        {"the source's document node by default", "<xsl:evaluate xpath=\"'name(*)'\"/>",
         "<o>r</o>"},
        {"a text that is no expression writes nothing", "<xsl:evaluate xpath=\"'1 +'\"/>", "<o/>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apply_text(root_rule(std::string("<o>") + c.body + "</o>", "", "version=\"3.0\""),
                             "<r><b/><b/></r>"),
                  c.want);
    }
}

TEST_F(XsltControlTest, BodiesThatOnlyRunTheirContent) {
    EXPECT_EQ(apply_text(root_rule("<o><xsl:where-populated><e/></xsl:where-populated>"
                                   "<xsl:fork><f/></xsl:fork><xsl:document><d/></xsl:document>"
                                   "</o>",
                                   "", "version=\"3.0\""),
                         "<r/>"),
              "<o><e/><f/><d/></o>");
    // an unknown instruction runs its fallback
    EXPECT_EQ(apply_text(root_rule("<o><xsl:future-thing><xsl:fallback>fb</xsl:fallback>"
                                   "</xsl:future-thing></o>",
                                   "", "version=\"3.0\""),
                         "<r/>"),
              "<o>fb</o>");
}

TEST_F(XsltControlTest, AnalyzeStringFailsTheRun) {
    EXPECT_EQ(apply_text(root_rule("<o><xsl:analyze-string select=\"'abc'\" regex=\"b\">"
                                   "<xsl:matching-substring>m</xsl:matching-substring>"
                                   "</xsl:analyze-string></o>",
                                   "", "version=\"2.0\""),
                         "<r/>"),
              "(null)");
}

TEST_F(XsltControlTest, SequenceWritesItemsAsCopyOfDoes) {
    const std::string source = "<r a=\"1\"><!--c--><e><f/></e></r>";
    static const struct {
        const char* what;
        const char* body;
        const char* want;
    } kCases[] = {
        {"numbers with one space between", "<o><xsl:sequence select=\"(1, 2, 3)\"/></o>",
         "<o>1 2 3</o>"},
        {"no space after other content", "<o>x<xsl:sequence select=\"1\"/></o>", "<o>x1</o>"},
        {"one space across two instructions",
         "<o><xsl:sequence select=\"1\"/><xsl:sequence select=\"2\"/></o>", "<o>1 2</o>"},
        {"none across other output",
         "<o><xsl:sequence select=\"1\"/><b/><xsl:sequence select=\"2\"/>t"
         "<xsl:sequence select=\"3\"/></o>",
         "<o>1<b/>2t3</o>"},
        {"an attribute onto the element", "<o><xsl:sequence select=\"/r/@a\"/></o>",
         "<o a=\"1\"/>"},
        {"a comment", "<o><xsl:sequence select=\"//comment()\"/></o>", "<o><!--c--></o>"},
        {"an element with its subtree", "<o><xsl:sequence select=\"//e\"/></o>",
         "<o><e><f/></e></o>"},
        {"an attribute value joins values without separator",
         "<o><xsl:attribute name=\"v\"><xsl:sequence select=\"1\"/><xsl:sequence "
         "select=\"(2, 3)\"/></xsl:attribute></o>",
         "<o v=\"123\"/>"},
        {"sorted by perform-sort",
         "<o><xsl:perform-sort select=\"(3, 1, 2)\"><xsl:sort select=\".\" "
         "data-type=\"number\"/></xsl:perform-sort></o>",
         "<o>1 2 3</o>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apply_text(root_rule(c.body, "", "version=\"2.0\""), source), c.want);
    }
}

TEST_F(XsltControlTest, TryCatch) {
    static const struct {
        const char* what;
        const char* body;
        const char* want;
    } kCases[] = {
        {"a failed body leaves nothing; the catch sees why",
         "<o><xsl:try><p/><xsl:value-of select=\"$nope\"/><xsl:catch><c "
         "d=\"{substring($err:description, 1, 42)}\"/></xsl:catch></xsl:try></o>",
         "<o><c d=\"XPath evaluation returned no result: $nope\"/></o>"},
        {"nor attributes or text written before the failure",
         "<o><xsl:try><xsl:attribute name=\"a\">1</xsl:attribute>t<xsl:sequence "
         "select=\"1\"/><xsl:value-of select=\"$nope\"/><xsl:catch>c</xsl:catch></xsl:try></o>",
         "<o>c</o>"},
        {"an attribute value the failed body replaced is put back",
         "<o a=\"1\" b=\"2\"><xsl:try><xsl:attribute name=\"a\">changed</xsl:attribute>"
         "<xsl:attribute name=\"n\">new</xsl:attribute><xsl:value-of select=\"$nope\"/>"
         "<xsl:catch>c</xsl:catch></xsl:try></o>",
         "<o a=\"1\" b=\"2\">c</o>"},
        {"a body that succeeds keeps its output",
         "<o><xsl:try><p/><xsl:catch>c</xsl:catch></xsl:try></o>", "<o><p/></o>"},
        {"at the top level",
         "<xsl:try><p/><xsl:value-of select=\"$nope\"/><xsl:catch><c/></xsl:catch></xsl:try>",
         "<c/>"},
        {"inside a captured text",
         "<o><xsl:attribute name=\"v\">a<xsl:try>b<xsl:value-of select=\"$nope\"/>"
         "<xsl:catch>c</xsl:catch></xsl:try></xsl:attribute></o>",
         "<o v=\"ac\"/>"},
        {"analyze-string is caught",
         "<o><xsl:try><xsl:analyze-string select=\"'a'\" regex=\"a\"/><xsl:catch>c"
         "</xsl:catch></xsl:try></o>",
         "<o>c</o>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apply_text(root_rule(c.body, "",
                                       "version=\"3.0\" "
                                       "xmlns:err=\"http://www.w3.org/2005/xqt-errors\" "
                                       "exclude-result-prefixes=\"err\""),
                             "<r/>"),
                  c.want);
    }
    // without a catch the failure goes on
    EXPECT_EQ(apply_text(root_rule("<o><xsl:try><xsl:value-of select=\"$nope\"/></xsl:try></o>", "",
                                   "version=\"3.0\""),
                         "<r/>"),
              "(null)");
}

TEST_F(XsltControlTest, NamespaceInstruction) {
    EXPECT_EQ(apply_text(root_rule("<o><xsl:namespace name=\"p\">urn:<xsl:value-of "
                                   "select=\"1\"/></xsl:namespace></o>",
                                   "", "version=\"2.0\""),
                         "<r/>"),
              "<o xmlns:p=\"urn:1\"/>");
    EXPECT_EQ(apply_text(root_rule("<q:o xmlns:q=\"urn:q\"><xsl:namespace name=\"q\">urn:other"
                                   "</xsl:namespace></q:o>",
                                   "", "version=\"2.0\""),
                         "<r/>"),
              "(null)");
}

} // namespace
