// Choosing and value instructions through morvane_xslt_apply: xsl:if and xsl:choose by the
// effective boolean value of their tests, xsl:value-of by version, xsl:evaluate, and the bodies
// that only run their content.
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

// Adds nothing to XsltTest beyond a suite name for these tests.
class XsltControlTest : public XsltTest {};

// The cases walk the effective boolean value. The number 0 and NaN from number('x') are false,
// while 0.5 is true. The empty string is false, but the string 'false' is true. A path is true
// when it finds a node, and /r/a = 'x' holds because some a has that string value.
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
        // Both if instructions run, one on the test and one on not(test), so exactly one of yes
        // and no must appear; getting both or neither would show the two evaluations disagree.
        const std::string want = c.holds ? "<o>yes</o>" : "<o>no</o>";
        const std::string test(c.test);
        EXPECT_EQ(apply_text(root_rule("<o><xsl:if test=\"" + test +
                                       "\">yes</xsl:if>"
                                       "<xsl:if test=\"not(" +
                                       test + ")\">no</xsl:if></o>"),
                             source),
                  want);
        // The same test through xsl:when with an xsl:otherwise must pick the same branch as the if
        // pair.
        EXPECT_EQ(apply_text(root_rule("<o><xsl:choose><xsl:when test=\"" + test +
                                       "\">yes</xsl:when><xsl:otherwise>no</xsl:otherwise>"
                                       "</xsl:choose></o>"),
                             source),
                  want);
    }
}

TEST_F(XsltControlTest, ChooseTakesTheFirstTrueBranchOnly) {
    // The whens are checked in order and only the first true one runs: 5 passes both . < 10 and .
    // < 100 yet writes only small, and 500 fails all three and falls to otherwise. The trailing
    // choose has no true when and no otherwise, so it writes nothing.
    const std::string sheet = root_rule(
        "<o><xsl:for-each select=\"/r/n\"><xsl:choose><xsl:when test=\". = 0\">zero</xsl:when>"
        "<xsl:when test=\". &lt; 10\">small</xsl:when><xsl:when test=\". &lt; 100\">mid"
        "</xsl:when><xsl:otherwise>big</xsl:otherwise></xsl:choose>,</xsl:for-each>"
        "<xsl:choose><xsl:when test=\"false()\">never</xsl:when></xsl:choose></o>");
    EXPECT_EQ(apply_text(sheet, "<r><n>0</n><n>5</n><n>50</n><n>500</n></r>"),
              "<o>zero,small,mid,big,</o>");
}

TEST_F(XsltControlTest, FailingTestFailsTheRun) {
    // An undeclared variable fails at evaluation and 1 div fails to parse. Either way the whole
    // run is expected to give (null) instead of skipping the branch.
    EXPECT_EQ(apply_text(root_rule("<o><xsl:if test=\"$nope\">x</xsl:if></o>"), "<r/>"), "(null)");
    EXPECT_EQ(apply_text(root_rule("<o><xsl:choose><xsl:when test=\"1 div\">x</xsl:when>"
                                   "</xsl:choose></o>"),
                         "<r/>"),
              "(null)");
}

TEST_F(XsltControlTest, ValueOf) {
    // The attribute k holds v&w once parsed, and a[2] holds the text 2 followed by b with 3, so
    // its string value is 23.
    const std::string source = "<r k=\"v&amp;w\"><a>1</a><a>2<b>3</b></a><a>4</a></r>";
    // From version 2 value-of joins every item with one space, giving 1 23 4 for the three a
    // elements, where version 1.0 keeps only the first node's 1. The number case computes count 3
    // times 1.5 as 4.5.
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
        // Each body is wrapped in <o> so that an empty result still shows as <o/>.
        EXPECT_EQ(apply_text(root_rule(std::string("<o>") + c.body + "</o>", "", c.attrs), source),
                  c.want);
    }
}

TEST_F(XsltControlTest, Evaluate) {
    // The xpath attribute is itself evaluated and its string is then compiled: '$a * 2' with a
    // bound to 21 gives 42. The concat builds count(b), counted at /r over two b elements. Without
    // context-item the expression runs at the source's document node, whose single child is r.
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
        // All cases share a source in which r has two b children, which the count case relies on.
        EXPECT_EQ(apply_text(root_rule(std::string("<o>") + c.body + "</o>", "", "version=\"3.0\""),
                             "<r><b/><b/></r>"),
                  c.want);
    }
}

TEST_F(XsltControlTest, BodiesThatOnlyRunTheirContent) {
    // xsl:fork and xsl:document are expected to act as plain containers here, writing <f/> and
    // <d/> in order inside <o>. In the second sheet the unknown element carries version 4.0 above
    // the sheet's 3.0, so its xsl:fallback runs instead of the run failing.
    EXPECT_EQ(apply_text(root_rule("<o><xsl:fork><f/></xsl:fork><xsl:document><d/></xsl:document>"
                                   "</o>",
                                   "", "version=\"3.0\""),
                         "<r/>"),
              "<o><f/><d/></o>");
    // an unknown instruction under a version above 3.0 runs its fallback
    EXPECT_EQ(apply_text(root_rule("<o><xsl:future-thing version=\"4.0\">"
                                   "<xsl:fallback>fb</xsl:fallback>"
                                   "</xsl:future-thing></o>",
                                   "", "version=\"3.0\""),
                         "<r/>"),
              "<o>fb</o>");
}

TEST_F(XsltControlTest, AnalyzeStringFailsTheRun) {
    // Under version 2.0 with no surrounding try the run is expected to fail; the TryCatch test
    // shows the same instruction being caught.
    EXPECT_EQ(apply_text(root_rule("<o><xsl:analyze-string select=\"'abc'\" regex=\"b\">"
                                   "<xsl:matching-substring>m</xsl:matching-substring>"
                                   "</xsl:analyze-string></o>",
                                   "", "version=\"2.0\""),
                         "<r/>"),
              "(null)");
}

// Adjacent atomic values are separated by one space, even when they come from two instructions,
// but any element or text written in between removes the space. Inside xsl:attribute the values
// are joined with nothing between them, so 1 then (2, 3) gives 123.
TEST_F(XsltControlTest, SequenceWritesItemsAsCopyOfDoes) {
    // The source gives an attribute a, a comment and an element e with a child f for the node
    // cases.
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
    // Output from a failed try body is discarded in full: elements, text, attributes added to the
    // open element, and values of attributes it replaced. In the third case a goes back to 1 and
    // the new n disappears. The description is cut to 42 characters, exactly the length of XPath
    // evaluation returned no result: $nope, so any detail after it is not compared.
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
        // The err prefix is bound so the catch can read $err:description, and excluded so no err
        // namespace declaration appears on <o>.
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

// The failure's code picks the catch: the first whose errors take it runs and sees the code,
// description and value; a failure no catch takes goes on to the enclosing try, and one whose
// cause has no known code is taken by "*" only.
TEST_F(XsltControlTest, CatchChoosesByErrorCode) {
    static const struct {
        const char* thrown;
        const char* catches; // the errors attributes of two catches, "|" between; "-": absent
        const char* want;    // what the catch that runs writes, or "outer"
    } kCases[] = {
        {"error(xs:QName('my:E1'), 'custom message')", "-",
         "1 code=my:E1 ns=urn:my d=custom message v="},
        {"error(xs:QName('my:E1'), 'm', (1, 'two'))", "err:*|my:E2 my:*",
         "2 code=my:E1 ns=urn:my d=m v=1 two"},
        {"error()", "-", "1 code=err:FOER0000 ns=http://www.w3.org/2005/xqt-errors "
                         "d=error() called v="},
        {"error((), 'no code')", "*:FOER0000", "1 code=err:FOER0000 "
                                               "ns=http://www.w3.org/2005/xqt-errors d=no code v="},
        {"error('why')", "err:XPTY0004", "1 code=err:XPTY0004 "
                                         "ns=http://www.w3.org/2005/xqt-errors d=why v="},
        {"xs:integer('x')", "err:XPTY0004", "outer"},
        {"xs:integer('x')", "err:XPTY0004|err:FORG0001",
         "2 code=err:FORG0001 ns=http://www.w3.org/2005/xqt-errors "
         "d=XPath evaluation returned no result: xs:integer('x'): Invalid lexical form for "
         "xs:integer v="},
        {"1 idiv 0", "Q{http://www.w3.org/2005/xqt-errors}FOAR0001", "1 code=err:FOAR0001 "
         "ns=http://www.w3.org/2005/xqt-errors d=XPath evaluation returned no result: 1 idiv 0: "
         "FOAR0001: integer division by zero v="},
        {"1 idiv 0", "FOAR0001", "outer"}, // an unprefixed name is in no namespace
        {"error(xs:QName('FOAR0001'))", "FOAR0001",
         "1 code=FOAR0001 ns= d=error() called v="},
        // no known code: only "*" takes it
        {"$undefined", "err:*|*:*", "outer"},
        {"$undefined", "err:*|*", "2 code= ns= d=XPath evaluation returned no result: "
                                  "$undefined: Variable 'undefined' not found (no variable set provided) v="},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.thrown) + " / " + c.catches);
        // The report is a sequence of two items, the joined string and the count of $err:module,
        // $err:line-number and $err:column-number. value-of joins them with a space, which is why
        // a trailing 0 is added to every expected catch output.
        const std::string report =
            "<xsl:value-of select=\"'code=' || string($err:code) || ' ns=' || "
            "namespace-uri-from-QName($err:code) || ' d=' || $err:description || ' v=' || "
            "string-join($err:value, ' '), count(($err:module, $err:line-number, "
            "$err:column-number))\"/>";
        std::string catches;
        const std::string all(c.catches);
        // The catches text is split at its first bar into at most two catch specifications; with
        // no bar the second part is empty and the loop below stops after one catch.
        const std::size_t bar = all.find('|');
        const std::string parts[2] = {all.substr(0, bar),
                                      bar == std::string::npos ? "" : all.substr(bar + 1)};
        for (int i = 0; i < 2; ++i) {
            if (i == 1 && bar == std::string::npos) break;
            // A - becomes a catch with no errors attribute, which takes any failure; otherwise the
            // part is copied into errors. Each catch writes its 1-based number before the report.
            // For err:*|my:E2 my:* the my:E1 failure skips catch 1 and is taken by catch 2,
            // writing 2 code=my:E1 ns=urn:my.
            catches += "<xsl:catch" +
                       (parts[i] == "-" ? std::string() : " errors=\"" + parts[i] + "\"") + ">" +
                       std::to_string(i + 1) + " " + report + "</xsl:catch>";
        }
        // The inner try holds the generated catches and the outer try writes outer, so a failure
        // none of them take is still caught and shows up as outer instead of failing the run. For
        // xs:integer('x') with only err:XPTY0004 the code is err:FORG0001, which that catch does
        // not name.
        const std::string body = "<o><xsl:try><xsl:try><xsl:sequence select=\"" +
                                 std::string(c.thrown) + "\"/>" + catches +
                                 "</xsl:try><xsl:catch>outer</xsl:catch></xsl:try></o>";
        std::string want = c.want;
        if (want != "outer") want += " 0"; // module and positions stay empty
        EXPECT_EQ(apply_text(root_rule(body, "",
                                       "version=\"3.0\" xmlns:my=\"urn:my\" "
                                       "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                                       "xmlns:err=\"http://www.w3.org/2005/xqt-errors\" "
                                       "exclude-result-prefixes=\"my xs err\""),
                             "<r/>"),
                  "<o>" + want + "</o>");
    }
    // uncaught, the code leads the run's message
    Compiled x(root_rule("<o><xsl:sequence select=\"error(xs:QName('my:E1'), 'custom')\"/></o>",
                         "",
                         "version=\"3.0\" xmlns:my=\"urn:my\" "
                         "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""));
    // The length 4 passed is the byte count of <r/>.
    MorvaneDocument* doc = morvane_parse_string("<r/>", 4, nullptr);
    ASSERT_NE(doc, nullptr);
    // Without a try the error leaves morvane_xslt_apply returning null, and morvane_last_error is
    // expected to carry the code my:E1 ahead of the description.
    EXPECT_EQ(morvane_xslt_apply(x.handle, doc), nullptr);
    EXPECT_STREQ(morvane_last_error(), "transformation failed: my:E1: custom");
    morvane_document_free(doc);
}

// What the conditional content instructions leave: xsl:where-populated drops the childless
// elements its body writes, xsl:on-non-empty writes in its place only when the rest of its list
// wrote something, and xsl:on-empty writes when its element's content wrote nothing.
TEST_F(XsltControlTest, ConditionalContent) {
    // xsl:where-populated drops <empty/>, <a b='1'/> and <e/> as childless even when they have
    // attributes, yet keeps <c><d/></c> and the loose text t. xsl:on-empty runs for a literal
    // element whose only content is an empty string value. It does not run for an element given an
    // attribute by xsl:attribute, which counts as content there.
    static const struct {
        const char* body;
        const char* want;
    } kCases[] = {
        {"<xsl:where-populated><empty/></xsl:where-populated>"
         "<xsl:where-populated><full>x</full></xsl:where-populated>",
         "<out><full>x</full></out>"},
        {"<xsl:where-populated><a b='1'/><c><d/></c>t<e/></xsl:where-populated>",
         "<out><c><d/></c>t</out>"},
        {"<list><xsl:on-non-empty><hdr/></xsl:on-non-empty><xsl:sequence select='//nothing'/>"
         "</list>",
         "<out><list/></out>"},
        {"<list><xsl:on-non-empty><hdr/></xsl:on-non-empty><xsl:copy-of select='//a'/>"
         "<xsl:on-non-empty><end/></xsl:on-non-empty></list>",
         "<out><list><hdr/><a n=\"1\"/><end/></list></out>"},
        {"<list a='{1}'><xsl:on-non-empty>[</xsl:on-non-empty>x<xsl:on-non-empty>]"
         "</xsl:on-non-empty></list>",
         "<out><list a=\"1\">[x]</list></out>"},
        {"<list v='{string-join((\"(\", \"\"), \"\")}'><xsl:attribute name='t'>"
         "<xsl:on-non-empty>[</xsl:on-non-empty><xsl:value-of select='//a/@n'/>"
         "<xsl:on-non-empty>]</xsl:on-non-empty></xsl:attribute></list>",
         "<out><list v=\"(\" t=\"[1]\"/></out>"},
        {"<list><xsl:attribute name='t'><xsl:on-non-empty>[</xsl:on-non-empty>"
         "<xsl:value-of select='//nothing'/></xsl:attribute></list>",
         "<out><list t=\"\"/></out>"},
        {"<list>a<xsl:on-non-empty>[</xsl:on-non-empty>b<xsl:on-non-empty>]</xsl:on-non-empty>"
         "</list>",
         "<out><list>a[b]</list></out>"},
        {"<xsl:element name='e'><xsl:sequence select='()'/><xsl:on-empty><was-empty/>"
         "</xsl:on-empty></xsl:element>",
         "<out><e><was-empty/></e></out>"},
        {"<xsl:element name='e'>x<xsl:on-empty><was-empty/></xsl:on-empty></xsl:element>",
         "<out><e>x</e></out>"},
        {"<xsl:for-each select='//a'><xsl:copy><xsl:on-empty>none</xsl:on-empty></xsl:copy>"
         "</xsl:for-each>",
         "<out><a>none</a></out>"},
        {"<lit><xsl:on-empty>none</xsl:on-empty></lit>", "<out><lit>none</lit></out>"},
        {"<lit a='1'><xsl:value-of select='\"\"'/><xsl:on-empty>none</xsl:on-empty></lit>",
         "<out><lit a=\"1\">none</lit></out>"},
        {"<xsl:element name='e'><xsl:attribute name='a'/><xsl:on-empty>none</xsl:on-empty>"
         "</xsl:element>",
         "<out><e a=\"\"/></out>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        const std::string sheet_text = root_rule(std::string("<out>") + c.body + "</out>", "",
                                                 "version=\"3.0\"");
        // Every case is checked through both apply_text and apply_string, and the second differs
        // only by the XML declaration line, so both ways of getting the result must agree on what
        // the conditional instructions left.
        EXPECT_EQ(apply_text(sheet_text, "<src><a n=\"1\"/></src>"), c.want);
        EXPECT_EQ(apply_string(sheet_text, "<src><a n=\"1\"/></src>"),
                  "<?xml version=\"1.0\"?>\n" + std::string(c.want));
    }
}

TEST_F(XsltControlTest, NamespaceInstruction) {
    // The namespace value is built like other content, urn: followed by 1, giving xmlns:p="urn:1"
    // on <o>.
    EXPECT_EQ(apply_text(root_rule("<o><xsl:namespace name=\"p\">urn:<xsl:value-of "
                                   "select=\"1\"/></xsl:namespace></o>",
                                   "", "version=\"2.0\""),
                         "<r/>"),
              "<o xmlns:p=\"urn:1\"/>");
    // Binding q to urn:other on an element already named in urn:q under that prefix is expected to
    // fail the run.
    EXPECT_EQ(apply_text(root_rule("<q:o xmlns:q=\"urn:q\"><xsl:namespace name=\"q\">urn:other"
                                   "</xsl:namespace></q:o>",
                                   "", "version=\"2.0\""),
                         "<r/>"),
              "(null)");
}

} // namespace
