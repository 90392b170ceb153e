// Transformation runs through morvane_xslt_apply and _apply_params: attribute value templates,
// caller parameters against globals, top-level output, DTD defaults of the source, the binding
// stack's cost, direct-string output against the tree, and one handle shared by threads.
#include <string>
#include <thread>
#include <vector>

#include "core/dom/document.h"
#include "support/leak_check.h"
#include "xpath/api/compiled.h"
#include "xpath/eval/context.h"
#include "xpath/values/result.h"
#include "xslt/run/run.h"
#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;
using morvane::xslt::XsltRun;

// Adds nothing to XsltTest; it only gathers the run tests under one fixture name.
class XsltRunTest : public XsltTest {};

TEST_F(XsltRunTest, AttributeValueTemplates) {
    // The cases cover brace handling. "{{" and "}}" are literal braces. A "}" inside a string
    // literal does not close the expression, and a lone "}" or an unclosed "{" is kept as text.
    // The expression "1 +", which does not compile, adds nothing, so "a{1 +}b" becomes "ab".
    const std::string sheet_text =
        root_rule("<out a=\"{1+1}\" b=\"{{x}}\" c=\"{'}'}\" d=\"x}y\" e=\"a{1 +}b\" f=\"{$p}\" "
                  "g=\"{'a'}{{{2}}}\" h=\"x{\" i=\"{concat('{', 'z')}\"/>",
                  "<xsl:param name=\"p\" select=\"'unset'\"/>");
    // A parameter value is an XPath expression, so the string needs its own quotes; unquoted, v
    // would be a path selecting nothing.
    const MorvaneXsltParam p[] = {{"p", "'v'"}};
    EXPECT_EQ(apply_text(sheet_text, "<r/>", p, 1),
              "<out a=\"2\" b=\"{x}\" c=\"}\" d=\"x}y\" e=\"ab\" f=\"v\" g=\"a{2}\" h=\"x{\" "
              "i=\"{z\"/>");
}

TEST_F(XsltRunTest, CallerParameters) {
    const std::string sheet_text = root_rule("<out a=\"{$p2}\" g=\"{$g}\"/>",
                                             "<xsl:variable name=\"g\" select=\"'global'\"/>");
    // p2's expression reads p1 from earlier in the same array: 1 + 1 gives 2. Neither name is
    // declared in the sheet, yet $p2 still resolves.
    const MorvaneXsltParam chained[] = {{"p1", "1"}, {"p2", "$p1 + 1"}};
    EXPECT_EQ(apply_text(sheet_text, "<r/>", chained, 2), "<out a=\"2\" g=\"global\"/>");
    // A caller value also replaces a global declared with xsl:variable, not only an xsl:param.
    const MorvaneXsltParam replaces[] = {{"p2", "'x'"}, {"g", "'caller'"}};
    EXPECT_EQ(apply_text(sheet_text, "<r/>", replaces, 2), "<out a=\"x\" g=\"caller\"/>");

    static const struct {
        const char* what;
        MorvaneXsltParam param;
    } kRefused[] = {
        {"empty name", {"", "1"}},
        {"NULL name", {nullptr, "1"}},
        {"NULL expression", {"p2", nullptr}},
        {"expression that does not compile", {"p2", "1 +"}},
        {"expression that fails", {"p2", "$undeclared"}},
    };
    // Each refused parameter fails the whole run, which apply_text reports as "(null)" instead of
    // an output missing one attribute.
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apply_text(sheet_text, "<r/>", &c.param, 1), "(null)");
    }
    // A null array with a count of 1 is refused the same way.
    EXPECT_EQ(apply_text(sheet_text, "<r/>", nullptr, 1), "(null)");
    // an undeclared variable in the body fails the run
    EXPECT_EQ(apply_text(root_rule("<out f=\"{$nope}\"/>"), "<r/>"), "(null)");
}

TEST_F(XsltRunTest, TopLevelElementsFollowTheRoot) {
    MorvaneXslt* x = nullptr;
    const std::string text = root_rule("<first/><second>t</second>");
    // The run has two top-level elements, so the result document holds a root followed by a
    // sibling element.
    x = morvane_xslt_parse(text.data(), text.size());
    ASSERT_NE(x, nullptr);
    MorvaneDocument* src = morvane_parse_string("<r/>", 4, nullptr);
    MorvaneDocument* out = morvane_xslt_apply(x, src);
    ASSERT_NE(out, nullptr);
    MorvaneElement* root = morvane_document_root(out);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(morvane_element_name(root), "first");
    // The root element is read as a node so its next sibling can be taken; the sibling is cast
    // back to read its name.
    MorvaneNode* next = morvane_node_next_sibling(reinterpret_cast<MorvaneNode*>(root));
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(morvane_element_name(reinterpret_cast<MorvaneElement*>(next)), "second");
    morvane_document_free(out);
    morvane_document_free(src);
    morvane_xslt_free(x);
}

TEST_F(XsltRunTest, DtdDefaultsSeenAfterEarlierEvaluations) {
    // The ATTLIST gives every item a default k of 'd' that no item writes. The expected count of 3
    // is reached only if all three items, nested one included, carry the default.
    const std::string source = "<!DOCTYPE r [<!ATTLIST item k CDATA 'd'>]>"
                               "<r><item/><item/><x><item/></x></r>";
    const std::string sheet_text = root_rule("<out n=\"{count(//item[@k='d'])}\"/>");
    Compiled c(sheet_text);
    ASSERT_NE(c.handle, nullptr);
    MorvaneDocument* doc = morvane_parse_string(source.data(), source.size(), nullptr);
    ASSERT_NE(doc, nullptr);
    for (int i = 0; i < 2; ++i) { // the element index is built before the run
        MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, "count(//item[@k='d'])");
        ASSERT_NE(r, nullptr);
        morvane_xpath_result_free(r);
    }
    MorvaneDocument* out = morvane_xslt_apply(c.handle, doc);
    ASSERT_NE(out, nullptr);
    char* text = morvane_document_serialize(out, nullptr);
    // 3 shows that the defaults are seen by the run even after earlier evaluations on the same
    // document.
    EXPECT_STREQ(text, "<out n=\"3\"/>");
    morvane_free_string(text);
    morvane_document_free(out);
    morvane_document_free(doc);
}

// With 1 or 1,000 variables in scope, evaluating after a new binding costs the same allocations:
// bindings are not copied per evaluation.
TEST_F(XsltRunTest, EvaluationCostDoesNotGrowWithBindings) {
    auto allocations_with = [](int globals) -> int64_t {
        std::string decls;
        for (int i = 0; i < globals; ++i)
            decls += "<xsl:variable name=\"g" + std::to_string(i) + "\" select=\"//r\"/>";
        Compiled c(root_rule("<out/>", decls));
        EXPECT_NE(c.handle, nullptr);
        MorvaneDocument* src = morvane_parse_string("<r/>", 4, nullptr);
        // The run is built directly, with direct string output off, so that its binding stack can
        // be driven by hand.
        XsltRun* run = morvane::xslt::xslt_run_create(c.get(), nullptr, src, false, nullptr, 0);
        EXPECT_NE(run, nullptr);
        MorvaneXpathCompiled* expr = morvane_xpath_compile("$x + 1");
        MorvaneNode* doc_node = morvane::xpath::xpath_document_node(src);
        int64_t cost = -1;
        for (int round = 0; round < 3; ++round) { // warm pools first, measure the last round
            // The stack size before the push is recorded so that popping back to it leaves every
            // round with the same stack.
            const uint64_t mark = run->bindings.size();
            EXPECT_TRUE(
                morvane::xslt::run_push_binding(run, "x", morvane::xpath::xpath_result_number(1)));
            // Only the allocations made by xslt_eval are counted; the push and the result's
            // release fall outside the window.
            const int64_t before = morvane_test::total_allocations();
            MorvaneXpathResult* r = morvane::xslt::xslt_eval(run, expr, doc_node);
            cost = morvane_test::total_allocations() - before;
            EXPECT_NE(r, nullptr);
            morvane_xpath_result_free(r);
            morvane::xslt::run_pop_bindings(run, mark);
        }
        morvane_xpath_compiled_free(expr);
        morvane::xslt::xslt_run_free(run);
        morvane_document_free(src);
        return cost;
    };
    // Equal counts for 1 and 1,000 globals mean an evaluation does not pay per binding in scope.
    EXPECT_EQ(allocations_with(1), allocations_with(1000));
}

// The serialized result of one mode: the tree, or the direct text parsed back.
std::string run_in_mode(const Compiled& c, const std::string& source, bool direct,
                        bool* was_direct) {
    MorvaneDocument* src = morvane_parse_string(source.data(), source.size(), nullptr);
    XsltRun* run = morvane::xslt::xslt_run_create(c.get(), nullptr, src, direct, nullptr, 0);
    // "(null)" remains for a run that could not be created or that failed.
    std::string out = "(null)";
    *was_direct = run && run->direct_string && !run->direct_string_abandoned;
    if (run && run->direct_string_abandoned) {
        out = "(abandoned)";
    } else if (run && !run->failed) {
        if (*was_direct) {
            // the text after the declaration the writer begins with
            out.assign(run->string_writer->text + run->direct_start,
                       run->string_writer->length - run->direct_start);
        } else {
            // In tree mode the result tree is serialized, so both modes yield comparable text.
            out = serialize_top_level(run->result);
        }
    }
    morvane::xslt::xslt_run_free(run);
    morvane_document_free(src);
    return out;
}

TEST_F(XsltRunTest, DirectStringModeWritesWhatTheTreeHolds) {
    // The bodies cover escaping of <, & and quotes in text and attributes, nesting, tab, newline
    // and carriage-return characters, a variable holding markup characters, and two top-level
    // elements.
    static const char* const kBodies[] = {
        "<out a=\"{1+1}\" b=\"&lt;&amp;&quot;\">x &lt; y &amp; z</out>",
        "<a><b/><c>text</c><d x=\"1\"><e/></d></a>",
        "<a>tab&#9;line&#10;cr&#13;end</a>",
        "<a><xsl:variable name=\"v\" select=\"'&lt;v&gt;'\"/><b v=\"{$v}\">{$v}</b></a>",
        "<a/><b/>",
    };
    for (const char* body : kBodies) {
        SCOPED_TRACE(body);
        Compiled c(root_rule(body));
        ASSERT_NE(c.handle, nullptr);
        // If the compiled sheet did not allow direct output, run_in_mode could not take the direct
        // path and the comparison would test nothing.
        ASSERT_EQ(c.get()->direct_string_ok, 1);
        bool direct = false, tree_direct = true;
        const std::string text = run_in_mode(c, "<r/>", true, &direct);
        const std::string tree = run_in_mode(c, "<r/>", false, &tree_direct);
        EXPECT_TRUE(direct);
        EXPECT_FALSE(tree_direct);
        // The direct text must equal the serialized tree byte for byte.
        EXPECT_EQ(text, tree);
        // the exported call parses the direct text back into the same tree
        EXPECT_EQ(apply_text(root_rule(body), "<r/>", nullptr, 0, true), tree);
    }
}

TEST_F(XsltRunTest, TopLevelHtmlLeavesDirectMode) {
    Compiled c(root_rule("<HTML><body>x</body></HTML>"));
    ASSERT_NE(c.handle, nullptr);
    bool direct = true;
    const std::string out = run_in_mode(c, "<r/>", true, &direct);
    // A top-level HTML element makes the run abandon direct mode.
    EXPECT_FALSE(direct);
    EXPECT_EQ(out, "(abandoned)"); // the caller runs the tree mode instead
    // The exported call still yields the HTML, through the tree mode.
    EXPECT_EQ(apply_text(root_rule("<HTML><body>x</body></HTML>"), "<r/>"),
              "<HTML><body>x</body></HTML>");
    // inside another element it stays direct
    Compiled inner(root_rule("<div><html/></div>"));
    // Here html is a child of div, not the top-level element, so the run keeps writing directly.
    EXPECT_EQ(run_in_mode(inner, "<r/>", true, &direct), "<div><html/></div>");
    EXPECT_TRUE(direct);
}

TEST_F(XsltRunTest, OneHandleServesThreads) {
    // The expected output is n=3 items and s="b", the k of the second item; the global v is
    // declared but not written out.
    const std::string text = root_rule(
        "<out n=\"{count(//item)}\" s=\"{string(/r/item[2]/@k)}\"><xsl:text>done</xsl:text></out>",
        "<xsl:variable name=\"v\" select=\"/r/item[1]\"/>");
    MorvaneXslt* x = morvane_xslt_parse(text.data(), text.size());
    ASSERT_NE(x, nullptr);
    // every round of every thread is compared: per thread, the first round that differs
    const std::string want = "<out n=\"3\" s=\"b\">done</out>";
    // Each thread writes only its own slot, so the slots need no lock; they are read after every
    // join.
    std::vector<std::string> first_difference(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value so each thread keeps its own index; everything else, including
        // the shared handle x, is captured by reference.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Each round parses its own source; only the compiled handle is shared between
                // threads.
                const std::string source = "<r><item k='a'/><item k='b'/><item/></r>";
                MorvaneDocument* src = morvane_parse_string(source.data(), source.size(), nullptr);
                MorvaneDocument* out = morvane_xslt_apply(x, src);
                char* s = out ? morvane_document_serialize(out, nullptr) : nullptr;
                const std::string got = s ? s : "(null)";
                morvane_free_string(s);
                morvane_document_free(out);
                morvane_document_free(src);
                std::string& first = first_difference[static_cast<std::size_t>(t)];
                // Only the first differing round of a thread is kept, so one failure does not hide
                // behind later ones.
                if (got != want && first.empty())
                    first = "round " + std::to_string(round) + ": " + got;
            }
            // Called once per thread after its last round, before the thread ends.
            morvane_thread_cleanup();
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(first_difference[static_cast<std::size_t>(t)], "") << "thread " << t;
    morvane_xslt_free(x);
}

TEST_F(XsltRunTest, VariablesOfABodyEndWithIt) {
    // the inner variables shadow the global node-set (also with another type), and the global
    // is back once the element that declared them ends
    EXPECT_EQ(
        apply_text(root_rule("<w><a><xsl:variable name=\"g\" select=\"2\"/><b v=\"{$g}\"/></a>"
                             "<a><xsl:variable name=\"g\" select=\"'s'\"/><b v=\"{$g}\"/></a>"
                             "<c v=\"{$g}\"/></w>",
                             "<xsl:variable name=\"g\" select=\"/r\"/>"),
                   "<r>one</r>"),
        "<w><a><b v=\"2\"/></a><a><b v=\"s\"/></a><c v=\"one\"/></w>");
}

} // namespace
