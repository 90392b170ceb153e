// Schematron through the exported calls: which schemas are refused and why, how variables and
// parameters land in the expressions, which node each assertion sees, key() during a run and
// not after it, and the SVRL report written out byte for byte.
// GCC 12 warns falsely on "literal" + std::string at -O3 (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/leak_check.h"
#include "support/temp_file.h"
#include "xpath/cache/expression_cache.h"

namespace {

// Parsed expression trees stay in the process-wide cache after their handles are gone; unused
// ones are dropped around each test so that the leak check sees what a test itself holds.
class SchematronTest : public testing::Test {
protected:
    // Unused expression trees left in the cache by earlier tests are dropped first, so this test's
    // leak check starts from what it creates itself.
    void SetUp() override { morvane::xpath::expr_cache_drop_unused(); }
    void TearDown() override {
        morvane::xpath::expr_cache_drop_unused();
        // The cache is emptied before the thread's own state is released, so nothing a test
        // compiled is still held when the leak check looks.
        morvane_thread_cleanup();
    }
};
using SchematronCompile = SchematronTest;
using SchematronVariables = SchematronTest;
using SchematronRun = SchematronTest;

// Spliced into every schema root so the sch: prefix used by the helpers below is bound.
const char kSch[] = "xmlns:sch='http://purl.oclc.org/dsdl/schematron'";

// With no attrs the result is "<sch:schema xmlns:sch='…' >body</sch:schema>"; extra attributes
// such as queryBinding or defaultPhase go after the namespace declaration.
std::string schema(const std::string& body, const std::string& attrs = "") {
    return std::string("<sch:schema ") + kSch + " " + attrs + ">" + body + "</sch:schema>";
}
std::string pattern(const std::string& body, const std::string& attrs = "") {
    return "<sch:pattern " + attrs + ">" + body + "</sch:pattern>";
}
// Context and test are wrapped in double quotes, so expressions passed in use single quotes or
// &quot;, and a literal '<' must be written &lt; since the text lands in an XML attribute.
std::string rule(const std::string& context, const std::string& body) {
    return "<sch:rule context=\"" + context + "\">" + body + "</sch:rule>";
}
// The text is inserted unescaped, so callers can put sch:name, sch:value-of and other markup
// inside the message.
std::string assert_(const std::string& test, const std::string& text = "failed") {
    return "<sch:assert test=\"" + test + "\">" + text + "</sch:assert>";
}
std::string report(const std::string& test, const std::string& text = "reported") {
    return "<sch:report test=\"" + test + "\">" + text + "</sch:report>";
}

// A null phase leaves the choice to the schema: its defaultPhase when it has one, otherwise every
// pattern runs (as PhasesSelectPatterns and TheNodeEachTestSees show).
MorvaneSchematron* compile(const std::string& text, int* status, const char* phase = nullptr) {
    return morvane_schematron_parse_phase(text.data(), text.size(), phase, status);
}

// The library's string is owned by the caller and released with morvane_free_string; a null result
// turns into "" so callers can still search it.
std::string serialize(MorvaneDocument* doc) {
    char* s = morvane_document_serialize(doc, nullptr);
    std::string out = s ? s : "";
    morvane_free_string(s);
    return out;
}

// The SVRL report of the instance, serialized; "" when the schema is refused.
std::string run(const std::string& sch, const std::string& instance, const char* phase = nullptr) {
    // The parse status is shared by the compile and the instance parse; only the compile's outcome
    // is acted on.
    int status = 0;
    MorvaneSchematron* s = compile(sch, &status, phase);
    // A refused schema is recorded as a test failure and yields "", so the caller's counts come
    // out 0 rather than crashing on a null handle.
    if (!s) {
        ADD_FAILURE() << "refused: " << morvane_last_error();
        return "";
    }
    MorvaneDocument* doc = morvane_parse_string(instance.data(), instance.size(), &status);
    EXPECT_NE(doc, nullptr);
    // The report is serialized before the three handles are freed in the reverse order of
    // creation.
    MorvaneDocument* svrl = morvane_schematron_validate(s, doc);
    EXPECT_NE(svrl, nullptr);
    const std::string out = serialize(svrl);
    morvane_document_free(svrl);
    morvane_document_free(doc);
    morvane_schematron_free(s);
    return out;
}

// Each search restarts one character past the last hit, so overlapping matches are counted: "aa"
// occurs twice in "aaa". The tags searched for start with "<svrl:", which never matches a closing
// "</svrl:" tag, so each element counts once.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Each case must give a null schema, status -2 and exactly the listed message from
// morvane_last_error.
TEST_F(SchematronCompile, RefusedSchemas) {
    const std::string p1 = pattern(rule("a", assert_("true()")));
    static const struct {
        const char* what;
        std::string text;
        const char* message;
        const char* phase;
    } kCases[] = {
        {"root", "<pattern/>", "root element must be schema", nullptr},
        {"query binding", schema(p1, "queryBinding='xpath2'"),
         "unsupported queryBinding 'xpath2' (xslt supported)", nullptr},
        {"empty query binding", schema(p1, "queryBinding=''"),
         "unsupported queryBinding '' (xslt supported)", nullptr},
        {"schema variable twice",
         schema("<sch:let name='x' value='1'/><sch:let name='x' value='2'/>" + p1),
         "variable 'x' multiply defined in schema scope", nullptr},
        {"phase variable twice",
         schema("<sch:phase id='f'><sch:active pattern='p'/><sch:let name='x' value='1'/>"
                "<sch:let name='x' value='2'/></sch:phase>" +
                pattern(rule("a", assert_("true()")), "id='p'")),
         "variable 'x' multiply defined in phase", "f"},
        {"pattern variable equal to a global one",
         schema(pattern("<sch:let name='n' value='1'/>" + rule("a", assert_("$n"))) +
                pattern("<sch:let name='n' value='1'/>" + rule("b", assert_("$n")))),
         "variable 'n' multiply defined globally", nullptr},
        {"pattern variable twice",
         schema(pattern("<sch:let name='x' value='1'/><sch:let name='x' value='2'/>" +
                        rule("a", assert_("true()")))),
         "variable 'x' multiply defined in pattern", nullptr},
        {"rule variable twice",
         schema(pattern(rule("a", "<sch:let name='x' value='1'/><sch:let name='x' value='2'/>" +
                                      assert_("true()")))),
         "variable 'x' multiply defined in rule", nullptr},
        {"documents", schema(pattern(rule("a", assert_("true()")), "documents='$d'")),
         "undefined variable in @documents", nullptr},
        {"context", schema(pattern(rule("$c", assert_("true()")))),
         "undefined variable in rule context", nullptr},
        {"value-of",
         schema(pattern(rule("a", "<sch:assert test='true()'><sch:value-of select='$v'/>"
                                  "</sch:assert>"))),
         "undefined variable in value-of/@select", nullptr},
        {"extends", schema(pattern(rule("a", "<sch:extends rule='base'/>"))),
         "extends of unknown or foreign rule 'base'", nullptr},
        {"extends of another pattern",
         schema(
             pattern("<sch:rule abstract='true' id='base'>" + assert_("true()") + "</sch:rule>") +
             pattern(rule("a", "<sch:extends rule='base'/>"))),
         "extends of unknown or foreign rule 'base'", nullptr},
        {"assert", schema(pattern(rule("a", assert_("$t > 1")))), "undefined variable in assert",
         nullptr},
        {"report", schema(pattern(rule("a", report("$t")))), "undefined variable in assert",
         nullptr},
        {"variable declared later",
         schema("<sch:let name='a' value='$b'/><sch:let name='b' value='1'/>" +
                pattern(rule("r", assert_("$a")))),
         "undefined variable in assert", nullptr},
        {"context syntax", schema(pattern(rule("a[", assert_("true()")))),
         "invalid XPath in rule context 'a['", nullptr},
        {"test syntax", schema(pattern(rule("a", assert_("1 +")))), "invalid XPath in assert '1 +'",
         nullptr},
        {"key syntax", schema("<sch:key name='k' match='a' use='@id)'/>" + p1),
         "invalid XPath in key '@id)'", nullptr},
    };
    // The "variable declared later" case shows a let sees only lets before it: $b is unknown when
    // $a is compiled, and the error surfaces at the assert that reads $a. The "report" case shares
    // the assert message, and the two sibling pattern lets collide in one global scope.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        int status = 0;
        MorvaneSchematron* s = compile(c.text, &status, c.phase);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(status, -2);
        EXPECT_STREQ(morvane_last_error(), c.message);
        // The null result is handed to free as well, so every case also exercises it on null.
        morvane_schematron_free(s);
    }
}

// Names bound by the expression itself ($i, $j, $k) are not undefined variables, and a dollar
// inside a string literal is not a reference. A rule with no context is not checked even though "1
// +" would not parse, and queryBinding 'xslt2' is accepted while 'xpath2' and '' are refused.
TEST_F(SchematronCompile, WhatCompiles) {
    static const struct {
        const char* what;
        std::string text;
    } kCases[] = {
        {"any prefix on schema", "<schema xmlns='urn:other'/>"},
        {"bound by the expression",
         schema(pattern(rule("a", assert_("every $i in * satisfies $i") +
                                      assert_("for $j in 1 to 2 return $j") +
                                      assert_("let $k := 1 return $k"))))},
        {"dollar inside a literal", schema(pattern(rule("a", assert_("@p = '$none'"))))},
        {"dollar before a blank", schema(pattern(rule("a", assert_("'$' = '$ x'"))))},
        {"rule without context", schema(pattern("<sch:rule>" + assert_("1 +") + "</sch:rule>"))},
        {"unknown abstract pattern", schema(pattern("", "is-a='nothing'"))},
        {"query bindings", schema(pattern(rule("a", assert_("true()"))), "queryBinding='xslt2'")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        int status = 0;
        MorvaneSchematron* s = compile(c.text, &status);
        EXPECT_NE(s, nullptr) << morvane_last_error();
        EXPECT_EQ(status, 0);
        // A compiled schema carries no error of its own.
        EXPECT_EQ(morvane_schematron_error(s), nullptr);
        morvane_schematron_free(s);
    }
    // A null text gives status -4, while text that is not well-formed XML ("<a" with no close)
    // gives -2, the same code as a refused schema.
    int status = 0;
    EXPECT_EQ(morvane_schematron_parse(nullptr, 0, &status), nullptr);
    EXPECT_EQ(status, -4);
    EXPECT_EQ(morvane_schematron_parse("<a", 2, &status), nullptr);
    EXPECT_EQ(status, -2);
}

// The file entry point shares the status codes: -4 for a null path, -7 for a file that cannot be
// opened, -2 for unparsable content.
TEST_F(SchematronCompile, Files) {
    int status = 0;
    EXPECT_EQ(morvane_schematron_parse_file(nullptr, &status), nullptr);
    EXPECT_EQ(status, -4);
    EXPECT_EQ(morvane_schematron_parse_file("/nonexistent/dir/s.sch", &status), nullptr);
    EXPECT_EQ(status, -7);
    morvane_test::TempFile bad("<sch:schema");
    EXPECT_EQ(morvane_schematron_parse_file(bad.path.c_str(), &status), nullptr);
    EXPECT_EQ(status, -2);
    // The schema's only assert is false(), so any <a> element must make the verdict 0.
    morvane_test::TempFile good(schema(pattern(rule("a", assert_("false()")))));
    MorvaneSchematron* s = morvane_schematron_parse_file(good.path.c_str(), &status);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(status, 0);
    MorvaneDocument* doc = morvane_parse_string("<a/>", 4, &status);
    EXPECT_EQ(morvane_schematron_valid(s, doc), 0);
    morvane_document_free(doc);
    morvane_schematron_free(s);
}

// Each case gives the expected result of morvane_schematron_valid: 1 when every assert holds and
// no report fires, 0 otherwise.
TEST_F(SchematronVariables, LandInTheExpressionsAsOperands) {
    static const struct {
        const char* what;
        std::string body; // schema children
        const char* instance;
        int valid;
    } kCases[] = {
        {"a variable is one operand",
         "<sch:let name='b' value='2'/><sch:let name='c' value='$b + 1'/>" +
             pattern(rule("r", assert_("$c * 2 = 6"))),
         "<r/>", 1},
        {"a literal keeps its dollar",
         "<sch:let name='x' value='3'/>" + pattern(rule("r", assert_("@note = 'cost $x'"))),
         "<r note='cost $x'/>", 1},
        {"a let without value is a literal",
         "<sch:let name='t'>it's</sch:let>" + pattern(rule("r", assert_(". = $t"))), "<r>it's</r>",
         1},
        {"with both quotes",
         "<sch:let name='t'>it's \"so\"</sch:let>" + pattern(rule("r", assert_(". = $t"))),
         "<r>it's \"so\"</r>", 1},
        {"rule variables see the context node",
         pattern(rule("r", "<sch:let name='n' value='count(i)'/>" + assert_("$n = 2"))),
         "<r><i/><i/><i/></r>", 0},
        {"a pattern variable reaches later patterns",
         pattern("<sch:let name='n' value='1'/>" + rule("r", assert_("$n = 1"))) +
             pattern(rule("r", assert_("$n = 2"))),
         "<r/>", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        int status = 0;
        MorvaneSchematron* s = compile(schema(c.body), &status);
        ASSERT_NE(s, nullptr) << morvane_last_error();
        MorvaneDocument* doc =
            morvane_parse_string(c.instance, std::char_traits<char>::length(c.instance), &status);
        // morvane_schematron_valid reports only the verdict, without building a report for the
        // caller.
        EXPECT_EQ(morvane_schematron_valid(s, doc), c.valid);
        morvane_document_free(doc);
        morvane_schematron_free(s);
    }
}

// A let is bound to the value of its expression, evaluated where it is declared: a rule's at
// the node the rule fires on, the others at the document node. Names an expression binds
// itself hide it; abstract-pattern parameters still go in as text.
TEST_F(SchematronVariables, BoundAsValuesWhereDeclared) {
    // $this is the order element itself, so $this/@id reaches its attribute; "o2" has no line
    // pointing at it and fails.
    const std::string orders =
        pattern(rule("order", "<sch:let name='this' value='.'/>" +
                                  assert_("count(//line[@order = $this/@id]) gt 0", "no lines")));
    // Parameters replace $ctx and $test as text before compiling, so the rule becomes context
    // "item" with test "@qty > 0" once the &gt; entity is read.
    const std::string abstract =
        "<sch:pattern abstract='true' id='ap'><sch:rule context='$ctx'>" + assert_("$test") +
        "</sch:rule></sch:pattern><sch:pattern is-a='ap'><sch:param name='ctx' value='item'/>"
        "<sch:param name='test' value='@qty &gt; 0'/></sch:pattern>";
    static const char kItems[] = "<r><item qty='1'/><item qty='2'/><item qty='5'/></r>";
    const struct {
        const char* what;
        std::string body; // schema children
        const char* instance;
        int valid;
    } kCases[] = {
        {"a node of the rule's context", orders, "<db><order id='o1'/><line order='o1'/></db>", 1},
        {"... that has no line", orders, "<db><order id='o2'/><line order='o1'/></db>", 0},
        {"an attribute of the rule's context",
         pattern(rule("order", "<sch:let name='oid' value='@id'/>" +
                                   assert_("count(//line[@order = $oid]) gt 0"))),
         "<db><order id='o1'/><line order='o1'/></db>", 1},
        {"a quantifier's own variable",
         "<sch:let name='x' value='5'/>" +
             pattern(rule("r", assert_("every $x in item satisfies $x/@qty"))),
         kItems, 1},
        {"... still tested",
         "<sch:let name='x' value='5'/>" +
             pattern(rule("r", assert_("every $x in item satisfies $x/@n"))),
         kItems, 0},
        {"a let reads an earlier one",
         pattern(rule("item", "<sch:let name='a' value='@qty'/><sch:let name='b' value='$a * 2'/>" +
                                  assert_("$b = 2 * @qty"))),
         kItems, 1},
        {"a schema let at the document node",
         "<sch:let name='n' value='count(*/item)'/>" + pattern(rule("item", assert_("$n = 3"))),
         kItems, 1},
        {"over the whole document",
         "<sch:let name='n' value='count(//item)'/>" + pattern(rule("item", assert_("$n = 2"))),
         kItems, 0},
        {"a pattern let at the document node",
         pattern("<sch:let name='n' value='count(*/item)'/>" + rule("item", assert_("$n = 3"))),
         kItems, 1},
        {"a rule let hides a schema let of its name",
         "<sch:let name='x' value='1'/>" +
             pattern(rule("r", "<sch:let name='x' value='2'/>" + assert_("$x = 2"))) +
             pattern(rule("item", assert_("$x = 1"))),
         kItems, 1},
        {"a string and a boolean",
         "<sch:let name='s' value='\"qty\"'/><sch:let name='t' value='true()'/>" +
             pattern(rule("item", assert_("$t and @*[name() = $s]"))),
         kItems, 1},
        {"a let that cannot be evaluated fails the test that reads it",
         "<sch:let name='bad' value='xs:integer(\"x\")'/>" +
             pattern(rule("r", assert_("true()") + assert_("$bad = 1 or true()"))),
         kItems, 0},
        {"parameters are text", abstract, kItems, 1},
        {"... and so tested per node", abstract, "<r><item qty='1'/><item qty='0'/></r>", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        int status = 0;
        MorvaneSchematron* s = compile(schema(c.body), &status);
        ASSERT_NE(s, nullptr) << morvane_last_error();
        MorvaneDocument* doc =
            morvane_parse_string(c.instance, std::char_traits<char>::length(c.instance), &status);
        // The instances here are fixed literals; a null document would point at the parser, not at
        // Schematron.
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(morvane_schematron_valid(s, doc), c.valid);
        morvane_document_free(doc);
        morvane_schematron_free(s);
    }
}

// The text of a fired assertion carries the values its value-of and name elements ask for,
// evaluated at the rule's context node with the variables in scope.
TEST_F(SchematronRun, MessagesCarryValuesAndNames) {
    // The single item has n = 7, which drives the numbers in the expected texts.
    static const char kDoc[] = "<r><item n='7'/></r>";
    const struct {
        const char* what;
        std::string body; // schema children
        const char* text; // of the first svrl:text
    } kCases[] = {
        {"name and value-of",
         pattern(rule("item", "<sch:assert test='@n &lt; 5'>item <sch:name/> has "
                              "n=<sch:value-of select='@n'/></sch:assert>")),
         "item item has n=7"},
        {"the name of another node",
         pattern(rule("item", "<sch:report test='true()'>in <sch:name path='..'/></sch:report>")),
         "in r"},
        {"a variable",
         "<sch:let name='lim' value='5'/>" +
             pattern(rule("item", "<sch:let name='d' value='@n - $lim'/>"
                                  "<sch:assert test='@n &lt;= $lim'>over <sch:value-of "
                                  "select='$lim'/> by <sch:value-of select='$d'/></sch:assert>")),
         "over 5 by 2"},
        {"other elements give their text",
         pattern(rule("item", "<sch:assert test='false()'><sch:emph>bad</sch:emph> "
                              "<sch:span><sch:value-of select='@n'/>!</sch:span></sch:assert>")),
         "bad 7!"},
        {"a value that cannot be evaluated is empty",
         pattern(rule("item", "<sch:assert test='false()'>x<sch:value-of "
                              "select='xs:integer(\"q\")'/>y</sch:assert>")),
         "xy"},
        {"at the document node", pattern(rule("/", assert_("false()", "[<sch:name/>]"))), "[]"},
        {"plain text stays as written", pattern(rule("item", assert_("false()", " as  is "))),
         " as  is "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        int status = 0;
        MorvaneSchematron* s = compile(schema(c.body), &status);
        ASSERT_NE(s, nullptr) << morvane_last_error();
        // sizeof counts the terminating NUL, hence the minus one.
        MorvaneDocument* doc = morvane_parse_string(kDoc, sizeof kDoc - 1, &status);
        MorvaneDocument* report = morvane_schematron_validate(s, doc);
        ASSERT_NE(report, nullptr);
        // local-name() picks the first svrl:text without binding a prefix for the report's
        // namespace; string() of an empty node set would give "" and fail the comparison.
        MorvaneXpathResult* r =
            morvane_xpath_eval(report, nullptr, "string((//*[local-name() = 'text'])[1])");
        // The result string is owned by the caller and freed before the result object.
        char* text = morvane_xpath_result_string(r);
        EXPECT_STREQ(text, c.text);
        morvane_free_string(text);
        morvane_xpath_result_free(r);
        morvane_document_free(report);
        morvane_document_free(doc);
        morvane_schematron_free(s);
    }
}

// Each case counts the failed-assert and successful-report elements in the report.
TEST_F(SchematronRun, TheNodeEachTestSees) {
    static const struct {
        const char* what;
        std::string body;
        const char* instance;
        int failed;
        int reported;
    } kCases[] = {
        {"an attribute is its own context", pattern(rule("@id", assert_(". = 'a'"))), "<r id='a'/>",
         0, 0},
        {"a text node is its own context", pattern(rule("p/text()[1]", assert_(". = 'c'"))),
         "<p>c<b>x</b></p>", 0, 0},
        {"the first rule of a pattern claims a node",
         pattern(rule("b", assert_("false()")) + rule("b", assert_("false()"))), "<a><b/></a>", 1,
         0},
        {"attributes are claimed too",
         pattern(rule("@id", assert_("false()")) + rule("@*", assert_("false()"))),
         "<a id='1' k='2'/>", 2, 0},
        {"each pattern runs its rules",
         pattern(rule("b", assert_("false()"))) + pattern(rule("b", assert_("false()"))),
         "<a><b/></a>", 2, 0},
        {"relative contexts match at any depth", pattern(rule("b", report("true()"))),
         "<a><b/><c><b/></c></a>", 0, 2},
        {"a context of another type selects nothing",
         pattern(rule("(count(//b))", report("true()"))), "<a><b/></a>", 0, 0},
        {"a broken test fails an assert and not a report",
         pattern(rule("a", assert_("nosuch()") + report("nosuch()"))), "<a/>", 1, 0},
        {"the document node", pattern(rule("/", assert_("count(*) = 2"))), "<a/>", 1, 0},
        {"namespaces of the schema",
         "<sch:ns prefix='h' uri='urn:h'/>" + pattern(rule("h:p", assert_("false()"))),
         "<p xmlns='urn:h'/>", 1, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string out = run(schema(c.body), c.instance);
        EXPECT_EQ(count(out, "<svrl:failed-assert"), c.failed) << out;
        EXPECT_EQ(count(out, "<svrl:successful-report"), c.reported) << out;
    }
}

// A hundred asserts on one rule each produce their own failed-assert element.
TEST_F(SchematronRun, ManyAssertionsAndAbstractPatterns) {
    std::string asserts;
    for (int i = 0; i < 100; ++i) asserts += assert_("false()", "n" + std::to_string(i));
    EXPECT_EQ(count(run(schema(pattern(rule("r", asserts))), "<r/>"), "<svrl:failed-assert"), 100);
    // 40 abstract patterns, each instantiated with the name of the element it checks
    std::string body;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        // Each abstract pattern's rule context is "$e", filled in by the instance's parameter as
        // e0 … e39.
        body += "<sch:pattern abstract='true' id='a" + n + "'>" + rule("$e", report("true()")) +
                "</sch:pattern>";
        body +=
            "<sch:pattern is-a='a" + n + "'><sch:param name='e' value='e" + n + "'/></sch:pattern>";
    }
    std::string instance = "<r>";
    for (int i = 0; i < 40; ++i) instance += "<e" + std::to_string(i) + "/>";
    instance += "</r>";
    // Each of the 40 instances matches exactly one element of the instance, giving one report
    // apiece.
    EXPECT_EQ(count(run(schema(body), instance), "<svrl:successful-report"), 40);
}

TEST_F(SchematronRun, PhasesSelectPatterns) {
    const std::string body = "<sch:phase id='one'><sch:active pattern='p1'/></sch:phase>" +
                             pattern(rule("r", report("true()", "one")), "id='p1'") +
                             pattern(rule("r", report("true()", "two")), "id='p2'");
    // Phase "one" activates only p1, so only the "one" report fires.
    EXPECT_EQ(count(run(schema(body), "<r/>", "one"), "<svrl:successful-report"), 1);
    // An unknown phase id still compiles (run would otherwise record a failure) and runs no
    // patterns.
    EXPECT_EQ(count(run(schema(body), "<r/>", "none"), "<svrl:successful-report"), 0);
    // "#ALL" runs both patterns whatever phases are declared.
    EXPECT_EQ(count(run(schema(body), "<r/>", "#ALL"), "<svrl:successful-report"), 2);
    EXPECT_EQ(count(run(schema(body, "defaultPhase='#ALL'"), "<r/>"), "<svrl:successful-report"),
              2);
    EXPECT_EQ(count(run(schema(body, "defaultPhase='one'"), "<r/>"), "<svrl:successful-report"), 1);
}

TEST_F(SchematronRun, KeysDuringTheRunOnly) {
    // The refs point to 'a', 'b' and 'z'. Only ref[3] must fail, so the item whose id is 'a b' is
    // found under 'a' and under 'b' separately, while a lookup for the whole string 'a b' finds
    // nothing and the report never fires. key('k', 'x') finds both x items, and an unknown or
    // empty key name gives an empty set, not an error.
    const std::string sch = schema("<sch:key name='k' match='item' use='@id'/>" +
                                   pattern(rule("ref", assert_("key('k', @to)", "dangling") +
                                                           report("count(key('k', 'a b')) > 0"))) +
                                   pattern(rule("/", assert_("count(key('k', 'x')) = 2") +
                                                         assert_("count(key('nokey', 'x')) = 0") +
                                                         assert_("count(key('', 'x')) = 0"))));
    const std::string instance =
        "<r><item id='a b'/><item id='x'/><item id='x'/><ref to='a'/><ref to='b'/><ref to='z'/>"
        "</r>";
    int status = 0;
    MorvaneSchematron* s = compile(sch, &status);
    ASSERT_NE(s, nullptr) << morvane_last_error();
    MorvaneDocument* doc = morvane_parse_string(instance.data(), instance.size(), &status);
    // The same schema is run twice on the same document; identical reports show no key or variable
    // state carries from one run to the next.
    MorvaneDocument* r1 = morvane_schematron_validate(s, doc);
    MorvaneDocument* r2 = morvane_schematron_validate(s, doc);
    ASSERT_NE(r1, nullptr);
    ASSERT_NE(r2, nullptr);
    const std::string first = serialize(r1);
    EXPECT_EQ(first, serialize(r2));
    EXPECT_EQ(count(first, "<svrl:failed-assert"), 1) << first;
    // The only failure is the third ref, whose 'z' matches no item.
    EXPECT_NE(first.find("location=\"/r/ref[3]\""), std::string::npos) << first;
    EXPECT_EQ(count(first, "<svrl:successful-report"), 0) << first;
    // after the run the document's expressions know no key()
    MorvaneXpathResult* after = morvane_xpath_eval(doc, nullptr, "key('k', 'a')");
    EXPECT_EQ(after, nullptr);
    EXPECT_STREQ(morvane_document_last_error(doc), "Unknown function: key");
    // The null result is freed as well, as with a refused schema above.
    morvane_xpath_result_free(after);
    morvane_document_free(r1);
    morvane_document_free(r2);
    morvane_document_free(doc);
    morvane_schematron_free(s);
}

// Two patterns, a phase that selects them, asserts and reports that fire and that do not,
// attribute and text locations: the report as written.
TEST_F(SchematronRun, GoldenReport) {
    // Phase 'checks' selects totals and ids, so pattern 'other' never reports. For order abc the
    // lines sum to 80 - 1 + 30 = 109 > 100, so "a large order" fires and the -1 line fails; order
    // wxyz has no lines and its four-letter id fails, giving three failures and one report.
    const std::string sch = schema(
        "<sch:title>Orders</sch:title><sch:ns prefix='o' uri='urn:orders'/>"
        "<sch:phase id='checks'><sch:active pattern='totals'/>"
        "<sch:active pattern='ids'/></sch:phase>"
        "<sch:let name='max' value='100'/>" +
            pattern(rule("o:order", assert_("o:line", "an order has lines") +
                                        report("sum(o:line/@price) &gt; $max", "a large order")) +
                        rule("o:line", assert_("@price &gt;= 0", "no negative price")),
                    "id='totals'") +
            pattern(rule("@id", assert_("string-length(.) = 3", "ids have 3 letters")),
                    "id='ids'") +
            pattern(rule("o:order", report("true()", "not in the phase")), "id='other'"),
        "defaultPhase='checks'");
    const std::string instance =
        "<orders xmlns='urn:orders'><order id='abc'><line price='80'/><line price='-1'/>"
        "<line price='30'/></order><order id='wxyz'/></orders>";
    const std::string got = run(sch, instance);
    // Read in binary so the comparison is byte for byte; a missing file reads as "" and the
    // comparison fails.
    std::ifstream in(MORVANE_SOURCE_DIR "/tests/validate/schematron/golden_report.svrl",
                     std::ios::binary);
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With the variable set, the golden file is rewritten from this run and nothing is compared.
    if (std::getenv("MORVANE_SCHEMATRON_GOLDEN_UPDATE")) {
        std::ofstream(MORVANE_SOURCE_DIR "/tests/validate/schematron/golden_report.svrl",
                      std::ios::binary)
            << got;
        return;
    }
    EXPECT_EQ(got, want);
}

// Every allocation of a compile fails in turn: each failure gives no schema, status -2 and
// "out of memory" (or the parser's message while the text is parsed), with nothing left behind.
TEST_F(SchematronCompile, RunningOutOfMemory) {
    // The schema touches each compile path: a namespace, a schema let, a key, an abstract pattern
    // with a parameter, a rule let and a report using key().
    const std::string sch =
        schema("<sch:ns prefix='h' uri='urn:h'/><sch:let name='x' value='2'/>"
               "<sch:key name='k' match='h:a' use='@id'/>"
               "<sch:pattern abstract='true' id='abs'>" +
               rule("$e", assert_("count(*) &lt; $x")) + "</sch:pattern>" +
               "<sch:pattern is-a='abs'><sch:param name='e' value='h:a'/></sch:pattern>" +
               pattern(rule("h:b", "<sch:let name='y' value='$x + 1'/>" + assert_("$y = 3") +
                                       report("key('k', 'q')"))));
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        int status = 0;
        MorvaneSchematron* s = compile(sch, &status);
        // Set up right after the compile under test, ahead of the checks' own string building.
        morvane_test::FailurePause pause;
        if (!s) {
            // Trees a partial compile left in the cache are dropped before the leak check counts
            // what remains.
            morvane::xpath::expr_cache_drop_unused();
            const std::string why = morvane_last_error();
            EXPECT_EQ(status, -2);
            // Messages that start with "morvane_parse_string" come from parsing the schema text
            // and are exempt from the "out of memory" wording.
            if (why.rfind("morvane_parse_string", 0) != 0) {
                EXPECT_EQ(why, "out of memory");
            }
            // The result tells the walker whether the compile succeeded.
            return false;
        }
        morvane_schematron_free(s);
        morvane::xpath::expr_cache_drop_unused();
        return true;
    });
    // More than 30 allocations show the walk covered a real compile, not just an early exit.
    EXPECT_GT(walked, 30);
}

// Every allocation of a validation fails in turn, with a variable, a key, an assert that fails
// and a report that fires: each failure gives no report (and 0 from the verdict call), with
// nothing left behind; every success writes the same report.
TEST_F(SchematronRun, RunningOutOfMemory) {
    // For the first order $n is 3 > 2, so its assert fails, and the item without id fails too: two
    // failures. key('k', 'x2') looks across the whole document, so the report fires for both
    // orders: two reports.
    const std::string sch = schema(
        "<sch:let name='max' value='2'/><sch:key name='k' match='item' use='@id'/>" +
        pattern(rule("order", "<sch:let name='n' value='count(item)'/>" +
                                  assert_("$n &lt;= $max", "<sch:value-of select='$n'/> items") +
                                  report("key('k', 'x2')", "x2 at <sch:name/>")) +
                rule("item", assert_("@id", "no id"))));
    const std::string instance =
        "<orders><order><item id='x1'/><item id='x2'/><item/></order><order/></orders>";
    int status = 0;
    MorvaneSchematron* s = compile(sch, &status);
    ASSERT_NE(s, nullptr) << morvane_last_error();
    MorvaneDocument* doc = morvane_parse_string(instance.data(), instance.size(), &status);
    ASSERT_NE(doc, nullptr);
    // A run with every allocation allowed gives the report each successful walked run must
    // reproduce.
    MorvaneDocument* first = morvane_schematron_validate(s, doc);
    ASSERT_NE(first, nullptr);
    const std::string want = serialize(first);
    morvane_document_free(first);
    EXPECT_EQ(count(want, "<svrl:failed-assert"), 2) << want;
    EXPECT_EQ(count(want, "<svrl:successful-report"), 2) << want;
    const morvane_test::WalkFigures seen = morvane_test::walk_allocations(
        [&] {
            MorvaneDocument* svrl = morvane_schematron_validate(s, doc);
            morvane_test::FailurePause pause;
            // A run that fails an allocation must return no report, and freeing that null report
            // is exercised as well.
            const std::string got = svrl ? serialize(svrl) : "";
            morvane_document_free(svrl);
            morvane::xpath::expr_cache_drop_unused();
            // Caches and per-thread state are released after each run so each walk step starts
            // from the same footing and leaks are counted per step.
            morvane_thread_cleanup();
            if (!svrl) return false;
            EXPECT_EQ(got, want);
            return got == want;
        },
        0);
    EXPECT_GT(seen.allocations, 30);
    // The allocation and failure counts are recorded with the test results.
    RecordProperty("allocations", std::to_string(seen.allocations));
    RecordProperty("failures", std::to_string(seen.failures));
    morvane_document_free(doc);
    morvane_schematron_free(s);
}

} // namespace
