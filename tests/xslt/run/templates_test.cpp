// Template rules through morvane_xslt_apply: built-in rules and on-no-match, precedence with
// imports, apply-imports and next-match, tunnel and ordinary parameters, temporary trees and
// maps in variables, sorting, for-each and iterate, and runaway recursion.
#include <pthread.h>

#include <string>

#include "core/runtime/platform.h"
#include "support/temp_file.h"
#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

// Inherits XsltTest, so each test starts and ends with unused cached expression trees dropped, and
// the thread's state is cleaned up on teardown.
class XsltTemplateTest : public XsltTest {};

// The default rules copy text and skip comments and processing instructions, so for this source
// only "x" and "y" reach the output.
TEST_F(XsltTemplateTest, BuiltInRules) {
    const std::string source = "<a>x<b>y</b><!--c--><?p d?></a>";
    // The same built-in behaviour is expected whether the stylesheet declares version 1.0 or 3.0.
    for (const char* version : {"version=\"1.0\"", "version=\"3.0\""}) {
        SCOPED_TRACE(version);
        // No rule matches a, b or the text nodes, so the built-in element rule recurses and the
        // built-in text rule writes each text node.
        EXPECT_EQ(apply_text(root_rule("<out><xsl:apply-templates/></out>", "", version), source),
                  "<out>xy</out>");
    }
    // Under shallow-copy every unmatched node is copied and its children are then processed. The
    // prefixed element, its namespace, its attribute, the comment, the PI and the nested b all
    // come through unchanged.
    EXPECT_EQ(apply_text(root_rule("<out><xsl:apply-templates/></out>",
                                   "<xsl:mode on-no-match=\"shallow-copy\"/>", "version=\"3.0\""),
                         "<x:a xmlns:x=\"u\" id=\"1\">t<!--c--><?p d?><b k=\"2\"/></x:a>"),
              "<out><x:a xmlns:x=\"u\" id=\"1\">t<!--c--><?p d?><b k=\"2\"/></x:a></out>");
    // With on-no-match="fail" the unmatched a makes the whole apply fail, and apply_text reports a
    // failed apply as "(null)".
    EXPECT_EQ(apply_text(root_rule("<out><xsl:apply-templates/></out>",
                                   "<xsl:mode on-no-match=\"fail\"/>", "version=\"3.0\""),
                         "<a/>"),
              "(null)");
    // without a rule for "/" the built-in rule processes the document: the text before b is
    // written ahead of the root element
    EXPECT_EQ(apply_string(sheet("<xsl:template match=\"b\"><B/></xsl:template>"), source),
              "<?xml version=\"1.0\"?>\nx<B/>");
}

// Covers both ways a rule can win. Import precedence and then priority pick the first rule; the
// same order decides where apply-imports and next-match go on.
TEST_F(XsltTemplateTest, PrecedenceApplyImportsAndNextMatch) {
    // The imported stylesheet is written to a temporary file so that xsl:import can name its path.
    // Its b rule has priority 5, yet it loses to the main b rule, because import precedence is
    // weighed before priority.
    morvane_test::TempFile imported(
        sheet("<xsl:template match=\"b\" priority=\"5\"><b-imp/></xsl:template>"));
    // The "*" rule has the default priority -0.5 and is the last fallback for c and e. The two a
    // rules have equal priority, so the later one in the stylesheet is chosen.
    const std::string text = sheet(
        "<xsl:import href=\"" + imported.path +
        "\"/>"
        "<xsl:template match=\"/\"><out><xsl:apply-templates select=\"r/*\"/></out></xsl:template>"
        "<xsl:template match=\"*\"><star/></xsl:template>"
        "<xsl:template match=\"a\"><a1/></xsl:template>"
        "<xsl:template match=\"a\"><a2/></xsl:template>"
        "<xsl:template match=\"b\"><b-main><xsl:apply-imports/></b-main></xsl:template>"
        "<xsl:template match=\"c\" priority=\"1\"><c1><xsl:next-match/></c1></xsl:template>"
        "<xsl:template match=\"c\" priority=\"0.5\"><c2><xsl:next-match/></c2></xsl:template>"
        "<xsl:template match=\"e\" priority=\"1\"><e1><xsl:next-match/></e1></xsl:template>"
        "<xsl:template match=\"e\" priority=\"-0.25\"><e2><xsl:next-match/></e2></xsl:template>");
    // For c the chain runs c1 (1), then c2 (0.5), then star (-0.5). For e it runs e1 (1), then e2
    // (-0.25, still above -0.5), then star. star has no next-match, so the texts "t" and "u" never
    // appear.
    EXPECT_EQ(apply_text(text, "<r><a/><b/><c>t</c><e>u</e></r>"),
              "<out><a2/><b-main><b-imp/></b-main><c1><c2><star/></c2></c1>"
              "<e1><e2><star/></e2></e1></out>");
    // two rules of one priority: each next-match moves strictly down
    EXPECT_EQ(
        apply_text(sheet("<xsl:template match=\"*\"><s1><xsl:next-match/></s1></xsl:template>"
                         "<xsl:template match=\"*\"><s2><xsl:next-match/></s2></xsl:template>"),
                   "<r>t</r>"),
        "<s2><s1>t</s1></s2>");
}

// A "*" step with a predicate or an attribute test matches any element that passes it, at the
// default priority 0.5, ahead of a rule naming the element.
TEST_F(XsltTemplateTest, StarWithAPredicateMatchesEveryElementThatPassesIt) {
    // The three spellings check that spaces around "=" inside a predicate do not change how the
    // pattern is read.
    for (const char* star : {"*[foo]", "*[@k = 'v']", "*[@k='v']"}) {
        SCOPED_TRACE(star);
        // The three rules have default priorities -0.5 (node()), 0 (doc) and 0.5 (the star with a
        // predicate), so doc passes through c, b and a in that order. a's next-match reaches the
        // built-in rule, which applies templates to foo. foo passes neither predicate, so it gets
        // only the node() rule and becomes the inner <a/>.
        EXPECT_EQ(apply_text(sheet(std::string("<xsl:template match=\"node()\"><a>"
                                               "<xsl:next-match/></a></xsl:template>"
                                               "<xsl:template match=\"doc\"><b><xsl:next-match/>"
                                               "</b></xsl:template><xsl:template match=\"") +
                                   star + "\"><c><xsl:next-match/></c></xsl:template>",
                                   "version=\"2.0\""),
                             "<doc k=\"v\"><foo/></doc>"),
                  "<c><b><a><a/></a></b></c>");
    }
}

// Where no rule is left, next-match and apply-imports run the mode's built-in rule: a shallow
// copy under on-no-match="shallow-copy", the classic text-only rules without it.
TEST_F(XsltTemplateTest, NextMatchAndApplyImportsEndInTheBuiltInRule) {
    // tag ends its chain with next-match and bag with apply-imports. No other rule matches either,
    // so both land in the mode's built-in rule.
    const std::string rules =
        "<xsl:template match=\"doc\"><out><xsl:apply-templates select=\"*\"/></out>"
        "</xsl:template><xsl:template match=\"tag\"><T><xsl:next-match/></T></xsl:template>"
        "<xsl:template match=\"bag\"><B><xsl:apply-imports/></B></xsl:template>";
    // tag carries an attribute and an element child, so a shallow copy can be told apart from the
    // text-only rules.
    const std::string source = "<doc><tag k=\"1\">t<i/></tag><bag>u</bag></doc>";
    // Under shallow-copy, tag is copied with k="1", and its children are processed in the same
    // mode, so the text and <i/> are copied too. bag is copied with its text.
    EXPECT_EQ(apply_text(sheet("<xsl:mode on-no-match=\"shallow-copy\"/>" + rules,
                               "version=\"3.0\""),
                         source),
              "<out><T><tag k=\"1\">t<i/></tag></T><B><bag>u</bag></B></out>");
    // Without the mode declaration the built-in rules write only text, so tag yields "t" (the
    // empty i adds nothing) and bag yields "u".
    EXPECT_EQ(apply_text(sheet(rules, "version=\"3.0\""), source), "<out><T>t</T><B>u</B></out>");
}

// tunnel takes any spelling of yes on both sides; a tunnel param takes no ordinary with-param.
TEST_F(XsltTemplateTest, TunnelSpelledAnyWayOfYes) {
    // The last spelling has surrounding spaces, so the attribute value must be trimmed before it
    // is compared.
    for (const char* yes : {"yes", "true", "1", " true "}) {
        SCOPED_TRACE(yes);
        // The value is copied into a std::string so it can be spliced with "+" into both the
        // with-param and the param declarations.
        const std::string y = yes;
        // t is sent as a tunnel parameter and passes untouched through the r rule, which forwards
        // nothing, to reach c. p is sent as an ordinary parameter, but c declares p as a tunnel
        // parameter, so c keeps its own default 'own'.
        EXPECT_EQ(apply_text(sheet("<xsl:template match=\"/\"><o><xsl:apply-templates select=\"r\">"
                                   "<xsl:with-param name=\"t\" select=\"'T'\" tunnel=\"" +
                                       y +
                                       "\"/><xsl:with-param name=\"p\" select=\"'plain'\"/>"
                                       "</xsl:apply-templates></o></xsl:template>"
                                       "<xsl:template match=\"r\"><xsl:apply-templates/>"
                                       "</xsl:template><xsl:template match=\"c\">"
                                       "<xsl:param name=\"t\" select=\"'default'\" tunnel=\"" +
                                       y +
                                       "\"/><xsl:param name=\"p\" select=\"'own'\" tunnel=\"" +
                                       y + "\"/><e t=\"{$t}\" p=\"{$p}\"/></xsl:template>",
                                   "version=\"3.0\""),
                             "<r><c/></r>"),
                  "<o><e t=\"T\" p=\"own\"/></o>");
    }
}

// Covers tunnel scope, a long parameter list, and which names a called template can and cannot
// see.
TEST_F(XsltTemplateTest, Parameters) {
    // The tunnel value is attached only to the apply-templates over r/a. So c, below a, receives
    // "T", while d, below b, falls back to 'default'.
    const std::string tunnel = sheet(
        "<xsl:template match=\"/\"><w><xsl:apply-templates select=\"r/a\"><xsl:with-param "
        "name=\"t\" select=\"'T'\" tunnel=\"yes\"/></xsl:apply-templates>"
        "<xsl:apply-templates select=\"r/b\"/></w></xsl:template>"
        "<xsl:template match=\"a|b\"><xsl:apply-templates/></xsl:template>"
        "<xsl:template match=\"c|d\"><xsl:param name=\"t\" select=\"'default'\" tunnel=\"yes\"/>"
        "<e t=\"{$t}\"/></xsl:template>");
    // The order of the output follows the two apply-templates instructions: a's subtree first,
    // then b's.
    EXPECT_EQ(apply_text(tunnel, "<r><a><c/></a><b><d/></b></r>"),
              "<w><e t=\"T\"/><e t=\"default\"/></w>");
    // Builds seventeen with-param and param pairs whose names and values share a number. For
    // example, i = 3 gives name p3 with select "3".
    std::string with, params;
    for (int i = 1; i <= 17; ++i) {
        const std::string n = std::to_string(i);
        with += "<xsl:with-param name=\"p" + n + "\" select=\"" + n + "\"/>";
        params += "<xsl:param name=\"p" + n + "\"/>";
    }
    // Only $p17 is read back, so the last of the seventeen parameters must reach the named
    // template with its own value.
    EXPECT_EQ(apply_text(sheet("<xsl:template match=\"/\"><xsl:call-template name=\"t\">" + with +
                               "</xsl:call-template></xsl:template><xsl:template name=\"t\">" +
                               params + "<o v=\"{$p17}\"/></xsl:template>"),
                         "<r/>"),
              "<o v=\"17\"/>");
    // a param named like a global gets its own default; locals of the caller are not seen
    EXPECT_EQ(apply_text(sheet("<xsl:variable name=\"g\" select=\"'global'\"/>"
                               "<xsl:template match=\"/\"><xsl:variable name=\"local\" "
                               "select=\"1\"/><xsl:call-template name=\"t\"/></xsl:template>"
                               "<xsl:template name=\"t\"><xsl:param name=\"g\" select=\"'own'\"/>"
                               "<o g=\"{$g}\"/></xsl:template>"),
                         "<r/>"),
              "<o g=\"own\"/>");
    // The caller's local variable is out of scope in the named template, so the reference to
    // $local fails and apply_text gives "(null)".
    EXPECT_EQ(apply_text(sheet("<xsl:template match=\"/\"><xsl:variable name=\"local\" "
                               "select=\"1\"/><xsl:call-template name=\"t\"/></xsl:template>"
                               "<xsl:template name=\"t\"><o v=\"{$local}\"/></xsl:template>"),
                         "<r/>"),
              "(null)");
    // an unknown name does nothing
    EXPECT_EQ(apply_text(root_rule("<o><xsl:call-template name=\"none\"/></o>"), "<r/>"), "<o/>");
}

// Match patterns see the global variables and parameters, also where the XPath fallback decides
// them, and never a local of the same name in the template that applies templates.
TEST_F(XsltTemplateTest, PatternsSeeGlobalVariables) {
    // Three items, so the global default ('b'), the caller's override ('c') and the shadowing
    // local ('a') each pick a different one.
    const std::string source = "<r><item id=\"a\"/><item id=\"b\"/><item id=\"c\"/></r>";
    // The patterns cover a plain predicate, a descendant path and a union. A pattern such as
    // r//item may be decided by the XPath fallback rather than by a simple step match.
    for (const char* pattern : {"item[@id = $wanted]", "r//item[@id = $wanted]",
                                "item[@id = $wanted] | nothing"}) {
        // The trace names the failing pattern, since all three share one expected output.
        SCOPED_TRACE(pattern);
        // The item rule at priority -1 writes <no/> for items the predicate rejects. The local
        // variable named wanted (value 'a') must not be seen by the match pattern, which is
        // evaluated against global bindings only.
        const std::string text = sheet(
            "<xsl:param name=\"wanted\" select=\"'b'\"/>"
            "<xsl:template match=\"/\"><xsl:variable name=\"wanted\" select=\"'a'\"/>"
            "<out><xsl:apply-templates select=\"r/item\"/></out></xsl:template>"
            "<xsl:template match=\"item\" priority=\"-1\"><no/></xsl:template>"
            "<xsl:template match=\"" +
                std::string(pattern) + "\"><hit id=\"{@id}\"/></xsl:template>",
            "version=\"3.0\"");
        // With the global default 'b', only the second item is a hit.
        EXPECT_EQ(apply_text(text, source), "<out><no/><hit id=\"b\"/><no/></out>");
        // The caller's value is an XPath expression, so the string needs its own quotes: 'c'.
        const MorvaneXsltParam caller[] = {{"wanted", "'c'"}};
        // A non-null params array with count 1 sends apply_text through morvane_xslt_apply_params,
        // which replaces the global default.
        EXPECT_EQ(apply_text(text, source, caller, 1), "<out><no/><no/><hit id=\"c\"/></out>");
    }
}

// Covers variables whose value is built from content rather than a select expression.
TEST_F(XsltTemplateTest, VariableContent) {
    // The content of v becomes a temporary tree. Its string value is "abc", and it has three child
    // nodes: the text "a", the element b and the text "c".
    EXPECT_EQ(apply_text(root_rule("<xsl:variable name=\"v\">a<b>b</b>c</xsl:variable>"
                                   "<o s=\"{$v}\" n=\"{count($v/node())}\"/>",
                                   "", "version=\"2.0\""),
                         "<r/>"),
              "<o s=\"abc\" n=\"3\"/>");
    // The variable holds a map rather than a tree. The entry for "b" is built from content, where
    // value-of gives "3", and the lookup $m?b reads it back.
    EXPECT_EQ(
        apply_text(
            root_rule("<xsl:variable name=\"m\"><xsl:map><xsl:map-entry key=\"'a'\" "
                      "select=\"1\"/><xsl:map-entry key=\"'b'\"><xsl:value-of select=\"2+1\"/>"
                      "</xsl:map-entry></xsl:map></xsl:variable><o v=\"{$m?b}\"/>",
                      "", "version=\"3.0\""),
            "<r/>"),
        "<o v=\"3\"/>");
}

// Covers xsl:sort inside apply-templates and inside for-each, with text, number, multi-key and
// computed keys.
TEST_F(XsltTemplateTest, Sorting) {
    // position() inside the i rule follows the sorted order, not the document order.
    EXPECT_EQ(apply_text(sheet("<xsl:template match=\"/\"><o><xsl:apply-templates select=\"r\"/>"
                               "</o></xsl:template><xsl:template match=\"r\"><xsl:apply-templates>"
                               "<xsl:sort select=\".\"/></xsl:apply-templates></xsl:template>"
                               "<xsl:template match=\"i\"><i p=\"{position()}\" v=\"{.}\"/>"
                               "</xsl:template>"),
                         "<r><i>b</i><i>a</i><i>c</i></r>"),
              "<o><i p=\"1\" v=\"a\"/><i p=\"2\" v=\"b\"/><i p=\"3\" v=\"c\"/></o>");
    // Each case gives the items, the sort instructions and the expected x values in order. The
    // default text sort puts uppercase before lowercase, hence "A B a b".
    static const struct {
        const char* items;
        const char* sort;
        const char* want; // the x values in output order
    } kCases[] = {
        {"<i>b</i><i>A</i><i>a</i><i>B</i>", "<xsl:sort/>", "A B a b"},
        {"<i>A</i><i>a</i>", "<xsl:sort/>", "A a"},
        {"<i>A</i><i>a</i>", "<xsl:sort case-order=\"lower-first\"/>", "a A"},
        {"<i>10</i><i>9</i><i>x</i><i/>", "<xsl:sort data-type=\"number\"/>", "x  9 10"},
        {"<i>10</i><i>9</i><i>x</i><i/>", "<xsl:sort data-type=\"number\" order=\"descending\"/>",
         "10 9 x "},
        {"<i k=\"1\">b</i><i k=\"2\">a</i><i k=\"1\">a</i><i k=\"1\">a2</i>",
         "<xsl:sort select=\"@k\"/><xsl:sort select=\"substring(., 1, 1)\"/>", "a a2 b a"},
        // computed numbers: infinity reads as its text does, which is no number
        {"<i>1</i><i>2</i><i>3</i><i>4</i>",
         "<xsl:sort select=\"1 div (. - 2)\" data-type=\"number\"/>", "2 1 4 3"},
        {"<i>bb</i><i>a</i><i>ccc</i>",
         "<xsl:sort select=\"string-length(.)\" data-type=\"number\" order=\"descending\"/>",
         "ccc bb a"},
    };
    // Each case becomes a for-each over r/i with its sort, writing one <v x="..."/> per item.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.sort);
        // Splits want on single spaces. A double space or a trailing space produces an empty
        // token, which stands for the empty <i/>. This is why "x  9 10" has two spaces and "10 9 x
        // " ends with one.
        std::string want = "<o>";
        const std::string list = c.want;
        std::size_t start = 0;
        // The "<=" lets the loop run once more after a trailing space, so a final empty value is
        // not dropped.
        while (start <= list.size()) {
            std::size_t end = list.find(' ', start);
            if (end == std::string::npos) end = list.size();
            want += "<v x=\"" + list.substr(start, end - start) + "\"/>";
            start = end + 1;
        }
        want += "</o>";
        EXPECT_EQ(apply_text(root_rule(std::string("<o><xsl:for-each select=\"r/i\">") + c.sort +
                                       "<v x=\"{.}\"/></xsl:for-each></o>"),
                             std::string("<r>") + c.items + "</r>"),
                  want);
    }
}

// A sorting for-each may hand the keys it computed to its body: whatever the body reads at the
// item gives what evaluating it there gives, also where a key has the same text but reads the
// position or a variable the body binds anew, and numbers and booleans keep their form.
TEST_F(XsltTemplateTest, ForEachBodyReadsWhatItsSortKeysRead) {
    // Two items carry a="x", and their text lengths (2, 1 and 3) differ from their document order.
    const std::string source = "<r><i a=\"x\">22</i><i>1</i><i a=\"x\">333</i></r>";
    // what the body writes for each item, by its text
    const auto row = [](int position, const std::string& item) {
        const std::string p = "<v p=\"" + std::to_string(position) + "\" ";
        if (item == "22") return p + "l=\"2\" h=\"33\" b=\"true\" n=\"i\" s=\"102\"/>";
        if (item == "1") return p + "l=\"1\" h=\"1.5\" b=\"false\" n=\"i\" s=\"101\"/>";
        return p + "l=\"3\" h=\"499.5\" b=\"true\" n=\"i\" s=\"103\"/>";
    };
    // Expected orders for each sort. position() descending reverses document order: 333, then 1,
    // then 22. ". * 1.5" sorts as text, so "1.5" < "33" < "499.5". In the boolean sort, "false"
    // comes before "true".
    static const struct {
        const char* sort;
        const char* order; // the items in output order
    } kCases[] = {
        {"<xsl:sort select=\"string-length(.)\" data-type=\"number\" order=\"descending\"/>",
         "333 22 1"},
        {"<xsl:sort select=\"position()\" data-type=\"number\" order=\"descending\"/>",
         "333 1 22"},
        {"<xsl:sort select=\"$v + string-length(.)\" data-type=\"number\" order=\"descending\"/>",
         "333 22 1"},
        {"<xsl:sort select=\". * 1.5\"/>", "1 22 333"},
        {"<xsl:sort select=\"@a = 'x'\"/>", "1 22 333"},
        {"<xsl:sort select=\"name()\"/><xsl:sort select=\"string-length(.)\" "
         "data-type=\"number\" order=\"descending\"/>",
         "333 22 1"},
    };
    // The body writes the same attributes in every case; only the sort changes.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.sort);
        std::string want = "<o>";
        // position counts up in output order, matching position() inside a sorted for-each.
        int position = 0;
        const std::string order = c.order;
        // Unlike the loop in Sorting, no empty tokens occur here, so a plain "<" bound is enough.
        for (std::size_t start = 0; start < order.size();) {
            std::size_t end = order.find(' ', start);
            if (end == std::string::npos) end = order.size();
            want += row(++position, order.substr(start, end - start));
            start = end + 1;
        }
        want += "</o>";
        // The outer v is -100 and the body rebinds v to 100. The sort key $v + string-length(.)
        // sees -100 and gives -98, -99 and -97. The body's s attribute must still see 100.
        EXPECT_EQ(apply_text(root_rule(std::string("<xsl:variable name=\"v\" select=\"-100\"/>"
                                                   "<o><xsl:for-each select=\"r/i\">") +
                                           c.sort +
                                           "<xsl:variable name=\"v\" select=\"100\"/>"
                                           "<v p=\"{position()}\" l=\"{string-length(.)}\" "
                                           "h=\"{. * 1.5}\" b=\"{@a = 'x'}\" n=\"{name()}\" "
                                           "s=\"{$v + string-length(.)}\"/></xsl:for-each></o>"),
                             source),
                  want);
    }
    // short and long texts alike
    EXPECT_EQ(apply_text(root_rule("<o><xsl:for-each select=\"r/i\"><xsl:sort select=\"concat(., "
                                   "substring('-and-a-text-longer-than-twenty-bytes', 1, "
                                   "string-length(.) * 12))\" order=\"descending\"/>"
                                   "<v x=\"{concat(., substring('-and-a-text-longer-than-twenty-"
                                   "bytes', 1, string-length(.) * 12))}\"/></xsl:for-each></o>"),
                         source),
              "<o><v x=\"333-and-a-text-longer-than-twenty-bytes\"/>"
              "<v x=\"22-and-a-text-longer-than-\"/><v x=\"1-and-a-text-\"/></o>");
}

// Covers xsl:iterate with a running parameter, on-completion, and break.
TEST_F(XsltTemplateTest, Iterate) {
    // sum starts at 0 and grows by each item: 0+1+2+3 = 6. on-completion sees the final value, and
    // position() counts 1 to 3.
    EXPECT_EQ(apply_text(root_rule("<o><xsl:iterate select=\"r/i\"><xsl:param name=\"sum\" "
                                   "select=\"0\"/><p n=\"{position()}\"/><xsl:next-iteration>"
                                   "<xsl:with-param name=\"sum\" select=\"$sum + .\"/>"
                                   "</xsl:next-iteration><xsl:on-completion><s v=\"{$sum}\"/>"
                                   "</xsl:on-completion></xsl:iterate></o>",
                                   "", "version=\"3.0\""),
                         "<r><i>1</i><i>2</i><i>3</i></r>"),
              "<o><p n=\"1\"/><p n=\"2\"/><p n=\"3\"/><s v=\"6\"/></o>");
    // break ends the loop at the first item, after its content <b/>. Neither <after/> nor
    // on-completion is written, and the second item is never processed.
    EXPECT_EQ(apply_text(root_rule("<o><xsl:iterate select=\"r/i\"><j v=\"{.}\"/><xsl:break><b/>"
                                   "</xsl:break><after/><xsl:on-completion><c/></xsl:on-completion>"
                                   "</xsl:iterate></o>",
                                   "", "version=\"3.0\""),
                         "<r><i>1</i><i>2</i></r>"),
              "<o><j v=\"1\"/><b/></o>");
}

// Has the pthread start signature so it can run on the main thread and on a thread with a small
// stack. It writes the result into the std::string pointed to by arg. Template t calls itself with
// no end.
void* run_recursion(void* arg) {
    auto* out = static_cast<std::string*>(arg);
    *out = apply_text(sheet("<xsl:template match=\"/\"><xsl:call-template name=\"t\"/>"
                            "</xsl:template><xsl:template name=\"t\"><x><xsl:call-template "
                            "name=\"t\"/></x></xsl:template>"),
                      "<r/>");
    // Frees this thread's runtime state before the thread exits, since the fixture's teardown runs
    // only on the test thread.
    morvane_thread_cleanup();
    return nullptr;
}

// The endless recursion must end the run with a failure, and never a crash, both on the default
// stack and on a small one.
TEST_F(XsltTemplateTest, RunawayRecursionFailsTheRun) {
    std::string out;
    run_recursion(&out);
    EXPECT_EQ(out, "(null)");
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A 256 KiB stack is far smaller than usual, so the stack runs out sooner than on the main
    // thread.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // Clears the first result so the second check cannot pass on a stale "(null)".
    out.clear();
    // ASSERT stops the test before pthread_join if no thread was started.
    ASSERT_EQ(pthread_create(&thread, &attr, run_recursion, &out), 0);
    // The thread writes out, so out is read only after the join.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(out, "(null)");
}

// A rule that recurses down a deep source: each level is one template invocation. 2,000 levels
// fit an 8 MiB stack in a release build; under the sanitizers frames are several times larger,
// so there the run may instead refuse, with the message that says why, but never crash.
struct DeepSourceRun {
    // The serialized result, or "(null)" when the run failed.
    std::string out;
    std::string error; // the thread's last error when the run gave nothing
};

// Builds a source 2,000 e elements deep and maps each e to an f by recursing once per level.
void* run_deep_source(void* arg) {
    auto* run = static_cast<DeepSourceRun*>(arg);
    // The value passed to morvane_set_max_depth is 3000, above the 2,000 levels the source nests.
    morvane_set_max_depth(3000);
    std::string source;
    for (int i = 0; i < 2000; ++i) source += "<e>";
    for (int i = 0; i < 2000; ++i) source += "</e>";
    run->out = apply_text(sheet("<xsl:template match=\"/\"><xsl:apply-templates/></xsl:template>"
                                "<xsl:template match=\"e\"><f><xsl:apply-templates/></f>"
                                "</xsl:template>"),
                          source);
    // The error is read before morvane_thread_cleanup, which releases this thread's state.
    if (run->out == "(null)") run->error = morvane_last_error();
    morvane_thread_cleanup();
    return nullptr;
}

// Runs the deep source on a thread with an explicit 8 MiB stack, so the result does not depend on
// the platform's default stack size.
TEST_F(XsltTemplateTest, DeepSourceRecursionOnAnEightMegabyteStack) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 8u << 20 is 8 * 1,048,576 bytes, or 8 MiB.
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    DeepSourceRun run;
    ASSERT_EQ(pthread_create(&thread, &attr, run_deep_source, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // The innermost e has no children, so its f serializes as <f/>: 1,999 opening tags, one empty
    // element and 1,999 closing tags make 2,000 f elements.
    std::string want;
    for (int i = 0; i < 1999; ++i) want += "<f>";
    want += "<f/>";
    for (int i = 0; i < 1999; ++i) want += "</f>";
#if defined(MORVANE_SANITIZED)
    // sanitizer frames may stop the walk first, in an expression or in the templates' nesting
    if (run.out == "(null)") {
        // Either message is accepted, because the depth check may trip in an XPath expression or
        // in the template nesting.
        EXPECT_TRUE(run.error.find("nested too deeply for the thread's stack") != std::string::npos ||
                    run.error.find("nests too deeply: the stack it used") != std::string::npos)
            << run.error;
        return;
    }
#endif
    // Comparing sizes first keeps the failure message short instead of printing two strings
    // thousands of characters long.
    EXPECT_EQ(run.out.size(), want.size()) << run.error;
    // On a mismatch only the first 200 characters of the output are shown.
    EXPECT_TRUE(run.out == want) << run.out.substr(0, 200);
}

} // namespace
