// The XPath functions of a run through morvane_xslt_apply_string: current(), generate-id(), the
// availability and property functions, format-number with declared formats, exsl:node-set,
// func:function, document(), error(), the regexp: stand-ins, date:add and unparsed-entity-uri.
// Values are written through attribute value templates.
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

const char kNamespaces[] =
    "version=\"1.0\" xmlns:func=\"http://exslt.org/functions\" xmlns:f=\"urn:f\" "
    "xmlns:exsl=\"http://exslt.org/common\" "
    "xmlns:regexp=\"http://exslt.org/regular-expressions\" "
    "xmlns:date=\"http://exslt.org/dates-and-times\" extension-element-prefixes=\"func\"";

const char kDeclarations[] =
    "<xsl:variable name=\"g\" select=\"'G'\"/>"
    "<xsl:decimal-format name=\"eu\" decimal-separator=\",\" grouping-separator=\".\"/>"
    "<func:function name=\"f:two\"><xsl:param name=\"a\"/><xsl:param name=\"b\" "
    "select=\"'dflt'\"/><func:result select=\"concat($a, '-', $b)\"/></func:function>"
    "<func:function name=\"f:fact\"><xsl:param name=\"n\"/><xsl:choose>"
    "<xsl:when test=\"$n &lt;= 1\"><func:result select=\"1\"/></xsl:when>"
    "<xsl:otherwise><func:result select=\"$n * f:fact($n - 1)\"/></xsl:otherwise>"
    "</xsl:choose></func:function>"
    "<func:function name=\"f:g\"><func:result select=\"$g\"/></func:function>"
    "<func:function name=\"f:noisy\"><junk/><func:result select=\"1\"/></func:function>"
    "<func:function name=\"f:none\"><junk/></func:function>"
    "<func:function name=\"f:loop\"><func:result select=\"f:loop()\"/></func:function>";

// Escapes the three characters that would break the double-quoted attribute the expression is
// placed in, so `$n < 2 and "a"` becomes `$n &lt; 2 and &quot;a&quot;`; '>' and single quotes are
// legal there and pass through unchanged.
std::string escape_attribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// The text of the first v="..." of a serialized result; "(null)" when the apply failed.
std::string first_value(const std::string& out) {
    // When no v=" is found, the output is returned as "(null)" only if the apply failed, and is
    // otherwise wrapped in "(no value: ...)" so that a failed expectation shows the whole
    // serialized result.
    const std::size_t at = out.find("v=\"");
    if (at == std::string::npos) return out == "(null)" ? out : "(no value: " + out + ")";
    const std::size_t end = out.find('"', at + 3);
    const std::string v = out.substr(at + 3, end - at - 3);
    std::string plain;
    // Only &amp; is turned back into '&', and other entities stay as written. For "a&amp;b", i=1
    // copies '&' and jumps to 5, the loop's ++ moves to 6 and copies 'b', giving "a&b".
    for (std::size_t i = 0; i < v.size(); ++i) {
        plain += v[i];
        if (v.compare(i, 5, "&amp;") == 0) i += 4;
    }
    return plain;
}

// The result text of the stylesheet applied to the source, written as its xsl:output asks;
// "(null)" when the stylesheet does not compile, the source does not parse or the apply fails.
std::string apply_string(const std::string& stylesheet, const std::string& source) {
    // A null c.handle is how a failed compile shows, and it leaves out as "(null)" below.
    Compiled c(stylesheet);
    MorvaneDocument* doc = morvane_parse_string(source.data(), source.size(), nullptr);
    std::string out = "(null)";
    // The output stays "(null)" unless the stylesheet compiled, the source parsed and the apply
    // returned text.
    if (c.handle && doc) {
        // The returned text is copied into out and then released with morvane_free_string.
        if (char* text = morvane_xslt_apply_string(c.handle, doc)) {
            out = text;
            morvane_free_string(text);
        }
    }
    // The parsed source is freed on every path, whether or not the apply ran.
    morvane_document_free(doc);
    return out;
}

class XsltFunctionsTest : public XsltTest {
protected:
    // The value of the expression written by the rule for "/" as the attribute v of an element.
    static std::string value(const std::string& expr,
                             const std::string& source = "<r a='1'><x/></r>",
                             const std::string& before = "") {
        // Every case builds a fresh stylesheet: the before markup and then an o element whose v is
        // an attribute value template of the escaped expression. The stylesheet gets the shared
        // declarations and namespaces, so f:, exsl:, regexp: and date: calls resolve, and the
        // default source gives generate-id its /r, /r/@a and /r/x.
        return first_value(
            apply_string(root_rule(before + "<o v=\"{" + escape_attribute(expr) + "}\"/>",
                                   kDeclarations, kNamespaces),
                         source));
    }
};

TEST_F(XsltFunctionsTest, ValuesOfTheRunFunctions) {
    // Worked values: with 'eu', '.' groups and ',' separates decimals, so 1234567.891 gives
    // 1.234.567,89, and an undeclared format name falls back to the default one. 2024-01-31 plus
    // P1M is February 31, two days past the 29 days of 2024's February, so 2024-03-02. f:fact(10)
    // recurses down to $n <= 1 and multiplies back up to 3628800.
    static const struct {
        const char* expr;
        const char* want;
    } kCases[] = {
        {"name(current())", ""},
        {"count(current()) = 1 and current() = /", "true"},
        {"generate-id(/r/@a) = generate-id(/r/@a)", "true"},
        {"generate-id(/r/@a) = generate-id(/r)", "false"},
        {"generate-id(/r) = generate-id(/r/x)", "false"},
        {"generate-id(/r) = generate-id(/r)", "true"},
        {"generate-id(/none)", ""},
        // without an argument: the context node, inside a predicate the node filtered
        {"count(//*[generate-id() = generate-id(/r/x)])", "1"},
        {"system-property('xsl:version')", "1.0"},
        {"system-property('xsl:vendor')", "morvane"},
        {"system-property('xsl:product-name')", ""},
        {"element-available('xsl:for-each')", "true"},
        {"element-available('for-each')", "true"},
        {"element-available('xsl:iterate')", "false"},
        {"element-available('func:result')", "true"},
        {"element-available('func:function')", "false"},
        {"element-available('regexp:test')", "false"},
        {"function-available('exsl:node-set')", "true"},
        {"function-available('regexp:test')", "true"},
        {"function-available('date:add')", "true"},
        {"function-available('f:two')", "true"},
        {"function-available('concat')", "true"},
        {"function-available('f:nosuch')", "false"},
        {"function-available('nosuch')", "false"},
        {"format-number(1234567.891, '#.##0,00', 'eu')", "1.234.567,89"},
        {"format-number(1234567.891, '#,##0.00')", "1,234,567.89"},
        {"format-number(1234567.891, '#,##0.00', 'undeclared')", "1,234,567.89"},
        {"format-number(0 div 0, '#')", "NaN"},
        {"f:two('x')", "x-dflt"},
        {"f:two('x', 'y')", "x-y"},
        {"f:fact(10)", "3628800"},
        {"f:g()", "G"},
        {"f:noisy()", "1"},
        {"f:none()", ""},
        {"count(document(''))", "1"},
        {"name(document('')/*)", "xsl:stylesheet"},
        {"count(document('/no/such/dir/missing.xml'))", "0"},
        {"regexp:test('a', 'a')", "false"},
        {"regexp:replace('ab', 'b', '')", "ab"},
        {"count(regexp:match('ab', 'b'))", "0"},
        {"string-length(date:date-time())", "20"},
        {"substring(date:date-time(), 20)", "Z"},
        {"date:add('2024-01-31', 'P1M')", "2024-03-02"},
        {"date:add('2024-05', 'P1M')", "2024-06"},
        {"date:add('2024-05', 'P3D')", "2024-05-04"},
        {"date:add('2023-12-31', 'P1D')", "2024-01-01"},
        {"date:add('2024-01-15', 'P1Y2M3DT4H')", "2025-03-18"},
        {"date:add('2024-03-01', '-P1D')", ""},
        {"date:add('2024-03-01', 'P-1M')", "2024-02-01"},
        {"date:add('2000-01-01', 'P999999999999Y')", "1000000001999-01-01"},
        {"date:add('2000-01-01', 'P-999999999999Y')", "-999999997999-01-01"},
        // components that add up past the largest duration make it unusable
        {"date:add('999999999999-12-31', 'P999999999999Y999999999999Y')", ""},
        {"date:add('2000-01-01', 'P999999999999W999999999999W999999999999D')",
         "41068607104-10-15"},
        {"date:add('2000-01-01', 'P-999999999999M-999999999999Y')", ""},
        {"current-grouping-key()", ""},
        {"count(current-group())", "0"},
        {"count(current-merge-group('a'))", "0"},
        {"regex-group(1)", ""},
        {"count(key('k', 'v'))", "0"},
    };
    // SCOPED_TRACE labels any failure with the expression, so one failing case names itself while
    // the others still run.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(value(c.expr), c.want);
    }
}

// Forty thousand components of the largest year count: the total is refused before any
// arithmetic could pass 64 bits (the sanitizer build checks the arithmetic itself).
TEST_F(XsltFunctionsTest, DateAddOfAHugeDurationGivesNothing) {
    // Each component is repeated into one duration applied to the largest year, and each duration
    // must yield an empty value rather than a date.
    for (const char* component : {"999999999999Y", "999999999999W", "-999999999999D"}) {
        SCOPED_TRACE(component);
        std::string duration = "P";
        // 40000 copies of a 13-character component make a duration of 520000 characters after the
        // P.
        for (int i = 0; i < 40000; ++i) duration += component;
        EXPECT_EQ(value("date:add('999999999999-12-31', '" + duration + "')"), "");
    }
}

TEST_F(XsltFunctionsTest, FailingCallsFailTheRun) {
    static const char* const kCases[] = {
        "f:two(1, 2, 3, 4, 5, 6, 7, 8, 9)", // 0 to 8 arguments
        "f:loop()",                         // a function calling itself without end
        "error('x')",
        "error()",
    };
    for (const char* expr : kCases) {
        SCOPED_TRACE(expr);
        // Each of these makes the apply fail, so apply_string returns "(null)" and first_value
        // passes it through unchanged.
        EXPECT_EQ(value(expr), "(null)");
    }
}

TEST_F(XsltFunctionsTest, ErrorMessageReachesTheCatch) {
    // The p written before the failing o has no v attribute, so the first v= read is the catch's
    // c, which carries the message given to error().
    EXPECT_EQ(
        first_value(apply_string(root_rule("<xsl:try><p/><o v=\"{error('x')}\"/><xsl:catch><c "
                                           "v=\"{$err:description}\"/></xsl:catch></xsl:try>",
                                           "", "version=\"3.0\""),
                                 "<r/>")),
        "x");
    // With no argument, error() gives the description "error() called".
    EXPECT_EQ(first_value(apply_string(root_rule("<xsl:try><o v=\"{error()}\"/><xsl:catch><c "
                                                 "v=\"{$err:description}\"/></xsl:catch></xsl:try>",
                                                 "", "version=\"3.0\""),
                                       "<r/>")),
              "error() called");
    // caught inside the expression, error() leaves the run going; uncaught by it, the run
    // fails with its message
    EXPECT_EQ(first_value(apply_string(
                  root_rule("<o v=\"{try { error('x') } catch * { 'caught ' || $err:description "
                            "}}\"/>",
                            "", "version=\"3.0\""),
                  "<r/>")),
              "caught x");
    // The XPath catch clause raises a second error, which escapes to xsl:catch, so the description
    // seen there is the second message and not the first.
    EXPECT_EQ(first_value(apply_string(
                  root_rule("<xsl:try><o v=\"{try { error('inner') } catch * { error('again') "
                            "}}\"/><xsl:catch><c v=\"{$err:description}\"/></xsl:catch></xsl:try>",
                            "", "version=\"3.0\""),
                  "<r/>")),
              "again");
}

// A function body sees the globals and its parameters, never the caller's locals, even when a
// local shadows a global of the same name.
TEST_F(XsltFunctionsTest, FunctionBodyDoesNotSeeTheCallersLocals) {
    // The local g shadows the global in the rule, so $g gives "local", while f:g's body reads the
    // global "G", giving "localG".
    EXPECT_EQ(value("concat($g, f:g())", "<r/>", "<xsl:variable name=\"g\" select=\"'local'\"/>"),
              "localG");
    // f:loc refers to $loc, which exists only as a local of the calling rule, so the run cannot
    // produce a result and apply_string returns "(null)".
    const std::string sees_local =
        root_rule("<xsl:variable name=\"loc\" select=\"'L'\"/><o v=\"{f:loc()}\"/>",
                  "<func:function name=\"f:loc\"><func:result select=\"$loc\"/></func:function>",
                  kNamespaces);
    EXPECT_EQ(apply_string(sees_local, "<r/>"), "(null)");
}

TEST_F(XsltFunctionsTest, NodeSetOfATemporaryTree) {
    // The variable's content is a temporary tree with two x children, and node-set turns it into
    // nodes whose x children can be counted.
    EXPECT_EQ(value("count(exsl:node-set($v)/x)", "<r/>",
                    "<xsl:variable name=\"v\"><x/><x/></xsl:variable>"),
              "2");
    // a string becomes a text node in a tree of its own
    EXPECT_EQ(value("concat(count(exsl:node-set('text')), exsl:node-set('text'))"), "1text");
    // The text node's parent is the document node of its own tree, so the parent step finds
    // exactly one node.
    EXPECT_EQ(value("count(exsl:node-set('text')/..)"), "1");
}

// Temporary trees keep their document node, unlike elements made by an XPath element
// constructor, and xs:QName resolves its prefix against the stylesheet's namespaces.
TEST_F(XsltFunctionsTest, TreeParentsAndQNamesInAStylesheet) {
    // The element constructor case counts 1 because f's only ancestor is e, with no document node
    // above it. The QName case is true because eq compares namespace and local name, and p:x and
    // q:x both resolve to urn:p and x.
    static const struct {
        const char* expr;
        const char* want;
    } kCases[] = {
        {"count($v/x/..)", "1"},
        {"count($v/x/ancestor::node())", "1"},
        {"count(exsl:node-set($v)/x/..)", "1"},
        {"count((element e {element f {}})/f/ancestor::node())", "1"},
        {"namespace-uri-from-QName(xs:QName('p:x'))", "urn:p"},
        {"xs:QName('p:x') eq QName('urn:p', 'q:x')", "true"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expr);
        // Each case is a version 3.0 stylesheet that binds p and exsl, holds the variable v with
        // one x child, and writes the expression with xsl:value-of.
        EXPECT_EQ(text_of(std::string("<xsl:value-of select=\"") + c.expr + "\"/>", "<r/>",
                          "<xsl:variable name='v'><x/></xsl:variable>",
                          "version=\"3.0\" xmlns:p=\"urn:p\" "
                          "xmlns:exsl=\"http://exslt.org/common\""),
                  c.want);
    }
}

TEST_F(XsltFunctionsTest, GroupingAndMergingState) {
    // The a elements hold keys 1, 2, 2 and the b elements hold 2, 3. Grouping all five i elements
    // by @k gives key 1 once, key 2 three times and key 3 once, in order of first appearance.
    const std::string source = "<r><a><i k='1'/><i k='2'/><i k='2'/></a><b><i k='2'/><i k='3'/>"
                               "</b></r>";
    EXPECT_EQ(apply_text(root_rule("<o><xsl:for-each-group select=\"//i\" group-by=\"@k\">"
                                   "<g k=\"{current-grouping-key()}\" n=\"{count(current-group())}"
                                   "\"/></xsl:for-each-group></o>",
                                   "", "version=\"3.0\""),
                         source),
              "<o><g k=\"1\" n=\"1\"/><g k=\"2\" n=\"3\"/><g k=\"3\" n=\"1\"/></o>");
    // a name picks the items of the sources of that name; an unknown name picks none
    EXPECT_EQ(
        apply_text(root_rule("<o><xsl:merge>"
                             "<xsl:merge-source name=\"a\" select=\"/r/a/i\">"
                             "<xsl:merge-key select=\"@k\"/></xsl:merge-source>"
                             "<xsl:merge-source name=\"b\" select=\"/r/b/i\">"
                             "<xsl:merge-key select=\"@k\"/></xsl:merge-source>"
                             "<xsl:merge-action><g k=\"{current-merge-key()}\" "
                             "a=\"{count(current-merge-group('a'))}\" "
                             "all=\"{count(current-merge-group())}\" "
                             "none=\"{count(current-merge-group('c'))}\"/>"
                             "</xsl:merge-action></xsl:merge></o>",
                             "", "version=\"3.0\""),
                   source),
        "<o><g k=\"1\" a=\"1\" all=\"1\" none=\"0\"/><g k=\"2\" a=\"2\" all=\"3\" none=\"0\"/>"
        "<g k=\"3\" a=\"0\" all=\"1\" none=\"0\"/></o>");
}

// Every temporary tree lives until the run ends, so each document node keeps its own
// identifier, and asking again gives the same one.
TEST_F(XsltFunctionsTest, GenerateIdOfManyTemporaryTrees) {
    // Each of the 1000 iterations builds a fresh temporary tree t, writing its id once in v and
    // comparing two calls in w.
    const std::string body =
        "<o><xsl:for-each select=\"(1 to 1000)\"><xsl:variable name=\"t\"><y/></xsl:variable>"
        "<i v=\"{generate-id($t)}\" w=\"{generate-id($t) = generate-id($t)}\"/></xsl:for-each>"
        "</o>";
    const std::string out = apply_text(root_rule(body, "", "version=\"3.0\""), "<r/>");
    std::set<std::string> ids;
    std::size_t same = 0;
    // The set keeps one entry per distinct id, so a size of 1000 shows that no identifier was
    // reused across the trees.
    for (std::size_t at = 0; (at = out.find("v=\"", at)) != std::string::npos; at += 3) {
        const std::size_t end = out.find('"', at + 3);
        ids.insert(out.substr(at + 3, end - at - 3));
    }
    // Counts the w attributes that came out true, meaning both generate-id calls on the same tree
    // agreed.
    for (std::size_t at = 0; (at = out.find("w=\"true\"", at)) != std::string::npos; at += 3)
        ++same;
    EXPECT_EQ(ids.size(), 1000u);
    EXPECT_EQ(same, 1000u);
    EXPECT_EQ(ids.count(""), 0u);
}

TEST_F(XsltFunctionsTest, DocumentLoadsEachNamedFileOnce) {
    const std::string dir = testing::TempDir();
    const std::string a = dir + "morvane_fn_a.xml";
    const std::string b = dir + "morvane_fn_b.xml";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before any run reads it.
    std::ofstream(a) << "<a><i/><i/></a>";
    std::ofstream(b) << "<b/>";
    // The hrefs name a twice, b once and a missing file, so distinct loads, duplicates and
    // failures all occur in one call.
    const std::string source = "<r><f href='" + a + "'/><f href='" + b + "'/><f href='" + a +
                               "'/><f href='/no/such/file.xml'/></r>";
    // The two hrefs naming a give the same document, and the missing file adds nothing, so the
    // count is 2, for a and b.
    EXPECT_EQ(value("count(document(//f/@href))", source), "2");
    // Loading the same name twice yields the same document node, so the union holds one node.
    EXPECT_EQ(value("count(document('" + a + "') | document('" + a + "'))", source), "1");
    EXPECT_EQ(value("count(document('" + a + "')/a/i)", source), "2");
    // With a node as second argument, only the href of the second f is loaded, which names b, so
    // the count is 1.
    EXPECT_EQ(value("count(document(//f[2]/@href, /))", source), "1");
    // a file that does not parse gives nothing
    std::ofstream(b) << "<b>";
    EXPECT_EQ(value("count(document('" + b + "'))", source), "0");
    // The temporary files are removed so that later runs start without them.
    std::remove(a.c_str());
    std::remove(b.c_str());
}

// Nodes of a temporary tree or of a loaded document stay nodes through the sequence
// functions (reverse, subsequence, remove...), as the source's nodes do.
TEST_F(XsltFunctionsTest, SequenceFunctionsKeepNodesOfOtherTrees) {
    const std::string file = testing::TempDir() + "morvane_fn_seq.xml";
    std::ofstream(file) << "<d><x/><y/></d>";
    // The tree variable is passed as the before markup, so $t is a local of the rule in each case.
    const std::string tree = "<xsl:variable name=\"t\"><a/><b/><c/></xsl:variable>";
    static const struct {
        const char* expr;
        const char* want;
    } kCases[] = {
        {"string-join(reverse($t/*)/name(), ',')", "c,b,a"},
        {"name(subsequence($t/*, 2)[1])", "b"},
        {"string-join(remove($t/*, 1) ! name(), ',')", "b,c"},
        {"count(reverse($t/*) | $t/a)", "3"},
        {"string-join(reverse(document('FILE')/d/*)/name(), ',')", "y,x"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expr);
        std::string expr = c.expr;
        // Only the first FILE in an expression is replaced by the temporary file's path.
        if (const auto at = expr.find("FILE"); at != std::string::npos) expr.replace(at, 4, file);
        EXPECT_EQ(value(expr, "<r/>", tree), c.want);
    }
    std::remove(file.c_str());
}

TEST_F(XsltFunctionsTest, UnparsedEntityUri) {
    // The DTD declares e as unparsed with NDATA, i as an internal entity and p as an external
    // parsed entity, and only e has an unparsed-entity URI.
    const std::string source = "<!DOCTYPE r [<!NOTATION gif SYSTEM 'image/gif'>"
                               "<!ENTITY e SYSTEM 'a.gif' NDATA gif><!ENTITY i 'inside'>"
                               "<!ENTITY p SYSTEM 'parsed.xml'>]><r/>";
    EXPECT_EQ(value("unparsed-entity-uri('e')", source), "a.gif");
    EXPECT_EQ(value("unparsed-entity-uri('i')", source), "");
    EXPECT_EQ(value("unparsed-entity-uri('p')", source), "");
    EXPECT_EQ(value("unparsed-entity-uri('nosuch')", source), "");
    // Without a DTD no entity is declared, so the result is empty.
    EXPECT_EQ(value("unparsed-entity-uri('e')", "<r/>"), "");
}

// The run's functions come and go with the run.
TEST_F(XsltFunctionsTest, FunctionsEndWithTheRun) {
    // The rule calls current() and generate-id() during the run, so both are used before the check
    // below.
    Compiled c(root_rule("<o v=\"{generate-id(current())}\"/>"));
    MorvaneDocument* doc = morvane_parse_string("<r/>", 4, nullptr);
    ASSERT_NE(c.handle, nullptr);
    ASSERT_NE(doc, nullptr);
    // morvane_xslt_apply returns the result as a document, which is freed at once because only the
    // run's side effects matter here.
    MorvaneDocument* result = morvane_xslt_apply(c.handle, doc);
    EXPECT_NE(result, nullptr);
    morvane_document_free(result);
    // After the run, the plain XPath evaluator on the same source no longer knows current(), so
    // evaluation returns null.
    MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, "current()");
    EXPECT_EQ(r, nullptr);
    // The failure is recorded on the source document and read through morvane_document_last_error.
    EXPECT_STREQ(morvane_document_last_error(doc), "Unknown function: current");
    morvane_xpath_result_free(r);
    morvane_document_free(doc);
}

} // namespace
