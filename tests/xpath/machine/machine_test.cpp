// The bytecode compiler's listings and the machine behind the evaluation interface: answers
// on the first evaluation of a document (walks) and the second (element index), calls that
// run once, built-ins that a document replaced, and programs too large to compile.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "xpath/eval/context.h"
#include "xpath/machine/machine.h"
#include "xpath/values/convert.h"
#include "xpath/xpath_test_support.h"

namespace {

using namespace morvane::xpath;

// This returns "no tree" when the expression does not parse, "none" when the compiler returns no
// program, and otherwise the disassembly.
std::string listing(const char* expr) {
    MorvaneXpathCompiled* c = morvane_xpath_compile(expr);
    if (!c) return "no tree";
    XpathProgram* p = xpath_compile_program(c->tree);
    std::string out = "none";
    if (p) {
        // The text is copied into out before the program that produced the listing is freed.
        morvane::String d = xpath_program_disassemble(p);
        out.assign(d.data(), d.size());
    }
    xpath_program_free(p);
    morvane_xpath_compiled_free(c);
    return out;
}

// Documents parsed through parse() are collected in docs and freed in TearDown, after each test
// body.
class Machine : public xpath_test::XpathTest {
protected:
    void TearDown() override {
        for (MorvaneDocument* d : docs) morvane_document_free(d);
        XpathTest::TearDown();
        morvane_thread_cleanup();
    }
    MorvaneDocument* parse(const char* text) {
        MorvaneDocument* d = morvane_parse_string(text, std::strlen(text), nullptr);
        EXPECT_NE(d, nullptr) << text;
        docs.push_back(d);
        return d;
    }
    // Whether the machine, not the tree evaluator, answers the expression on the document.
    bool machine_answers(MorvaneDocument* d, const char* expr,
                         MorvaneXpathVariableSet* vars = nullptr) {
        // The compiled program is run directly on the document node with no namespace set.
        // Starting outcome at declined makes a program that does not compile report false.
        MorvaneXpathCompiled* c = morvane_xpath_compile(expr);
        if (!c) return false;
        XpathProgram* p = xpath_compile_program(c->tree);
        XpathContext ctx;
        xpath_context_init(&ctx, d, xpath_document_node(d));
        ctx.variables = vars;
        VmOutcome outcome = VmOutcome::declined;
        Result* r = p ? xpath_program_run(p, &ctx, &outcome) : nullptr;
        xpath_result_free(r);
        xpath_context_release(&ctx);
        xpath_program_free(p);
        morvane_xpath_compiled_free(c);
        // Only VmOutcome::result counts: a declined run is false, and any other outcome is false
        // as well.
        return outcome == VmOutcome::result;
    }
    std::vector<MorvaneDocument*> docs;
};

TEST_F(Machine, GoldenListings) {
    // Offsets show operand widths: "//a" places OP_END at 0003, so its name operand spans three
    // bytes. Constant calls are folded: substring('12345', 1.5, 2.6) rounds to start 2 and length
    // 3, giving positions 2..4, "234". For substring('12345', -1.5, 5), the start rounds to -1,
    // the end to 4, and positions 1..3 give "123". A NaN argument stays a call.
    static const struct {
        const char* expr;
        const char* want;
    } kCases[] = {
        {"//a", "0000 OP_DOC_DESCENDANT_OR_SELF_NAME \"a\"\n0003 OP_END\n"},
        {"//a[@id='x']", "0000 OP_DOC_ELEMENTS_ATTR \"a\" \"id\" \"x\"\n0007 OP_END\n"},
        {"//a[@id=$k]", "0000 OP_DOC_ELEMENTS_ATTR_VAR \"a\" \"id\" \"k\"\n0007 OP_END\n"},
        {"/r/a", "0000 OP_ROOT_NAME \"r\"\n0003 OP_CHILD_NAME \"a\"\n0006 OP_END\n"},
        {"a//b[@c]", "0000 OP_PUSH_CONTEXT\n0001 OP_CHILD_NAME \"a\"\n"
                     "0004 OP_DESCENDANT_NAME_ATTR \"b\" \"c\" none\n0011 OP_END\n"},
        {"count(//a)", "0000 OP_DOC_DESCENDANT_OR_SELF_NAME \"a\"\n0003 OP_COUNT\n0004 OP_END\n"},
        {"sum(//p)", "0000 OP_DOC_DESCENDANT_OR_SELF_NAME \"p\"\n0003 OP_SUM\n0004 OP_END\n"},
        {"sum(1)", "0000 OP_CALL [call sum]\n0003 OP_END\n"},
        {"//a[b > 2][@c]", "0000 OP_DOC_DESCENDANT_OR_SELF_NAME \"a\"\n"
                           "0003 OP_FILTER_CHILD_COMPARE 6 \"b\" 2\n"
                           "0015 OP_FILTER_HAS_ATTR \"c\"\n0018 OP_END\n"},
        {"concat('a', 'b', 'c')", "0000 OP_PUSH_STRING \"abc\"\n0003 OP_END\n"},
        {"concat('a', 1)", "0000 OP_CALL [call concat]\n0003 OP_END\n"},
        {"contains('abc', '')", "0000 OP_TRUE\n0001 OP_END\n"},
        {"substring('12345', 1.5, 2.6)", "0000 OP_PUSH_STRING \"234\"\n0003 OP_END\n"},
        {"substring('12345', -1.5, 5)", "0000 OP_PUSH_STRING \"123\"\n0003 OP_END\n"},
        {"substring('abc', 0 div 0)", "0000 OP_CALL [call substring]\n0003 OP_END\n"},
        {"/", "0000 OP_EVAL_AST [kind 1]\n0003 OP_END\n"},
        {"/*", "0000 OP_ROOT_ELEMENT\n0001 OP_END\n"},
        {"//a[1]", "0000 OP_PUSH_ALL_ELEMENTS\n0001 OP_CHILD_NAME_AT \"a\" 1\n0006 OP_END\n"},
        {"//text()", "0000 OP_DOC_NODES_OF_KIND \"text\" none\n0005 OP_END\n"},
        {"child::a[3]", "0000 OP_PUSH_CONTEXT\n0001 OP_CHILD_NAME_AT \"a\" 3\n0006 OP_END\n"},
        {"child::p:a[3]", "0000 OP_PUSH_CONTEXT\n0001 OP_STEP [step child]\n0004 OP_END\n"},
        {"a[70000]", "0000 OP_PUSH_CONTEXT\n0001 OP_STEP [step child]\n0004 OP_END\n"},
        {"a[1][@x]", "0000 OP_PUSH_CONTEXT\n0001 OP_STEP [step child]\n0004 OP_END\n"},
        {"/a[1]/b", "0000 OP_EVAL_AST [kind 1]\n0003 OP_END\n"},
        // predicates that neither read the position nor give a number filter the whole set
        {"a['v'=@x]", "0000 OP_PUSH_CONTEXT\n0001 OP_CHILD_NAME \"a\"\n"
                      "0004 OP_FILTER_PREDICATE [op =]\n0007 OP_END\n"},
        {"//person[profile/@income > 50000]",
         "0000 OP_DOC_DESCENDANT_OR_SELF_NAME \"person\"\n0003 OP_FILTER_PREDICATE [op >]\n"
         "0006 OP_END\n"},
        {"//a[b or position() = 1]", "0000 OP_PUSH_ALL_ELEMENTS\n0001 OP_STEP [step child]\n"
                                     "0004 OP_END\n"},
        {"//a[count(b)]", "0000 OP_PUSH_ALL_ELEMENTS\n0001 OP_STEP [step child]\n0004 OP_END\n"},
        // or and and must not evaluate a decided right operand: the tree evaluator's
        {"//a or //b", "0000 OP_EVAL_AST [op or]\n0003 OP_END\n"},
        {"//a | //b", "0000 OP_DOC_DESCENDANT_OR_SELF_NAME \"a\"\n"
                      "0003 OP_DOC_DESCENDANT_OR_SELF_NAME \"b\"\n0006 OP_BINARY 14\n"
                      "0008 OP_END\n"},
        {"'a' = 1", "0000 OP_PUSH_STRING \"a\"\n0003 OP_PUSH_NUMBER 1\n0006 OP_BINARY 2\n"
                    "0008 OP_END\n"},
        {"p:count(//a)", "0000 OP_CALL [call p:count]\n0003 OP_END\n"},
        {"//@id", "0000 OP_PUSH_ALL_ELEMENTS\n0001 OP_ATTRIBUTE_NAME \"id\"\n0004 OP_END\n"},
        {"//parent::a", "0000 OP_PUSH_ALL_NODES\n0001 OP_PARENT_NAME \"a\"\n0004 OP_END\n"},
        {"descendant::*[@id='x']", "0000 OP_PUSH_CONTEXT\n"
                                   "0001 OP_DESCENDANT_ATTR_EQ \"id\" \"x\"\n0006 OP_END\n"},
    };
    // SCOPED_TRACE names the expression whose listing differs.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(listing(c.expr), c.want);
    }
}

// The same answers on the first evaluation of a document (the machine walks) and the second
// (the element index answers).
TEST_F(Machine, AnswersOnFirstAndSecondEvaluation) {
    // Each case gives a document, an expression and the expected answer, checked on the first
    // evaluation (the machine walks) and later ones (the element index answers).
    static const struct {
        const char* doc;
        const char* expr;
        const char* want; // node values joined by '|', or a count
    } kCases[] = {
        {"<r><a t='a&amp;b'/></r>", "//a[@t='a&b']", "1"},
        {"<r><a t='a&#38;b'/><a t='a&amp;b'><c/></a></r>", "//a[@t='a&b']/c", "1"},
        {"<r><a><b>1</b><b>3</b></a></r>", "//a[b > 2]", "1"},
        {"<r><a><b xmlns='u'>3</b></a></r>", "//a[b > 2]", "0"},
        {"<r><i><price/></i></r>", "//i[price = 0]", "0"},
        {"<r><i><price> 12abc</price></i></r>", "//i[price > 10]", "0"},
        {"<r><i><price>4</price><price>5</price></i></r>", "//i[price = 5]", "1"},
        {"<r><a e=''/><a/><a e='x'/></r>", "//a[@e='']", "1"},
        {"<s><s><t>A</t></s><t>B</t></s>", "//s/t", "A|B"},
        {"<r><a id='1'><a id='2'><b>x</b></a></a><b>y</b></r>", "//a//b", "x"},
        {"<b><b><c>1</c></b><c>2</c></b>", "/b/descendant::b", "1"},
        {"<b><b><c>1</c></b><c>2</c></b>", "/b/descendant-or-self::b", "2"},
        {"<r xmlns='u'><item/><x xmlns=''><item/></x></r>", "//item", "1"},
        {"<r xmlns='u'><item/><x xmlns=''><item/></x></r>", "/r", "0"},
        {"<!--a--><?p x?><r><!--b--></r><!--c-->", "//comment()", "a|b|c"},
        {"<!--a--><r>t<!--b--></r>", "//node()", "4"},
        {"<r><a><x/></a><a><x/><x/></a></r>", "//a/x[2]", "1"},
        {"<r><a id='1'/><b id='2'/></r>", "//@id/parent::*", "2"},
    };
    // A fresh document per case keeps the index state of one case from reaching the next.
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.expr) + " on " + c.doc);
        MorvaneDocument* d = parse(c.doc);
        // The machine, not the tree evaluator, must answer each case.
        EXPECT_TRUE(machine_answers(d, c.expr));
        std::string first;
        // Three rounds cover the walk on the first evaluation, the index build on the second, and
        // reuse of the built index on the third.
        for (int round = 0; round < 3; ++round) {
            MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, c.expr);
            ASSERT_NE(r, nullptr) << morvane_document_last_error(d);
            std::string got;
            // Answers with '|' or starting in the range 'A'..'z' are compared as joined string
            // values; digits fall outside that range and are compared as a count. For example,
            // "A|B" and "x" compare values, while "1" compares the count.
            if (std::strchr(c.want, '|') || (c.want[0] >= 'A' && c.want[0] <= 'z')) {
                for (size_t i = 0; i < morvane_xpath_result_count(r); ++i) {
                    if (i) got += '|';
                    char* v = xpath_node_string_value(morvane_xpath_result_get_node(r, i));
                    got += v ? v : "";
                    // Each node string value is released with the library's allocator, not free().
                    morvane::heap_free(v);
                }
            } else {
                got = std::to_string(morvane_xpath_result_count(r));
            }
            morvane_xpath_result_free(r);
            EXPECT_EQ(got, c.want) << "evaluation " << round + 1;
        }
    }
}

// The document has text, CDATA, comments and processing instructions both inside and outside the
// root. //node() counts 4 top-level nodes, 6 children of r and 1 text child of a, 11 in all. The
// text nodes are "t", the CDATA "d" and "u", 3 in all.
constexpr const char* kKinds =
    "<?p a?><!--c--><r>t<![CDATA[d]]><!--e--><?p b?><?q?><a>u</a></r><!--f-->";

// sum() is NaN as soon as one string is not a number ("x"), surrounding spaces are allowed (" 2 "
// counts as 2), and an empty set sums to 0.
TEST_F(Machine, SumAndCountGiveTheFunctionsAnswers) {
    static const struct {
        const char* doc;
        const char* expr;
        double want; // NaN for NaN
    } kCases[] = {
        {"<r><p>1</p><p>x</p><p>2</p></r>", "sum(//p)", NAN},
        {"<r><p>1</p><p> 2 </p></r>", "sum(//p)", 3},
        {"<r/>", "sum(//p)", 0},
        {"<r><a/><b><a/></b></r>", "count(//a)", 2},
        // kind tests over the whole document are counted without making the set
        {kKinds, "count(//text())", 3},
        {kKinds, "count(//comment())", 3},
        {kKinds, "count(//processing-instruction())", 3},
        {kKinds, "count(//processing-instruction('p'))", 2},
        {kKinds, "count(//node())", 11},
        {kKinds, "count(//text()) + count(//comment())", 6},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.expr) + " on " + c.doc);
        MorvaneDocument* d = parse(c.doc);
        EXPECT_TRUE(machine_answers(d, c.expr));
        // Round 0 walks and round 1 builds the index; both must give the same number.
        for (int round = 0; round < 2; ++round) {
            MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, c.expr);
            ASSERT_NE(r, nullptr) << morvane_document_last_error(d);
            const double got = morvane_xpath_result_number(r);
            if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got));
            else EXPECT_EQ(got, c.want);
            morvane_xpath_result_free(r);
        }
    }
}

// A document queried once never pays for the index: the first evaluation walks, the second
// builds it. Predicates that search below every selected node, and ancestors of a selection,
// make many requests in one evaluation: they count as one.
TEST_F(Machine, TheFirstEvaluationWalks) {
    // Every expression runs on a new copy of the same document.
    for (const char* expr : {"//a[@id='x']", "//a", "/r/b//a", "//b//a[@id]", "//*[@id='x']",
                             "count(/r/*[.//a[@id]])", "/r/*[descendant::a[@id]]",
                             "//a[not(ancestor::b)]", "//a/ancestor::b"}) {
        SCOPED_TRACE(expr);
        MorvaneDocument* d = parse("<r><a id='x'/><b><a id='x'><a/></a></b></r>");
        EXPECT_TRUE(machine_answers(d, expr)); // counts as the first request
        // Dropping the index and zeroing the query counter makes the next evaluation count as the
        // document's first.
        d->element_index.reset();
        d->element_index_queries = 0;
        morvane_xpath_result_free(morvane_xpath_eval(d, nullptr, expr));
        // After the first evaluation no index may exist, even for expressions that search below or
        // above many nodes.
        EXPECT_EQ(d->element_index.data, nullptr);
        morvane_xpath_result_free(morvane_xpath_eval(d, nullptr, expr));
        // The second evaluation builds the index.
        EXPECT_NE(d->element_index.data, nullptr);
    }
}

// A's parent is the inner s and B's is the outer s; document order puts the outer s, the root
// element, first.
TEST_F(Machine, ParentOfSeveralNodesInDocumentOrder) {
    MorvaneDocument* d = parse("<s><s><t>A</t></s><t>B</t></s>");
    for (int round = 0; round < 2; ++round) {
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, "//t/parent::*");
        ASSERT_EQ(morvane_xpath_result_count(r), 2u);
        EXPECT_EQ(morvane_xpath_result_get_node(r, 0),
                  reinterpret_cast<MorvaneNode*>(morvane_document_root(d)));
        morvane_xpath_result_free(r);
    }
}

// Each comparison follows the variable's type. Number 7 equals '07' numerically, so one a matches.
// String 'x' matches one a. With boolean false, boolean(@k) = false selects the one a without k.
// On //b nothing is selected, so the missing $none is never read and the count is 0.
TEST_F(Machine, VariablesCompareByTheirType) {
    MorvaneDocument* d = parse("<r><a k='07'/><a k='x'/><a/></r>");
    MorvaneXpathVariableSet* vs = morvane_xpath_variable_set_new();
    morvane_xpath_variable_set_number(vs, "v", 7);
    morvane_xpath_variable_set_string(vs, "s", "x");
    morvane_xpath_variable_set_boolean(vs, "no", 0);
    static const struct {
        const char* expr;
        size_t want;
    } kCases[] = {{"//a[@k=$v]", 1}, {"//a[@k=$s]", 1}, {"//a[@k=$no]", 1}, {"//b[@k=$none]", 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expr);
        EXPECT_TRUE(machine_answers(d, c.expr, vs));
        for (int round = 0; round < 2; ++round) {
            MorvaneXpathResult* r = morvane_xpath_eval_with_vars(d, c.expr, vs);
            ASSERT_NE(r, nullptr) << morvane_document_last_error(d);
            EXPECT_EQ(morvane_xpath_result_count(r), c.want);
            morvane_xpath_result_free(r);
        }
    }
    // a missing variable fails as the tree evaluator fails
    EXPECT_EQ(morvane_xpath_eval_with_vars(d, "//a[@k=$none]", vs), nullptr);
    // The same predicate over existing a elements reads $none and fails with the tree evaluator's
    // message.
    EXPECT_STREQ(morvane_document_last_error(d), "Undefined variable: none");
    // With no variable set at all, the message differs from the one for an unbound name in a set.
    EXPECT_EQ(morvane_xpath_eval(d, nullptr, "//a[@k=$v]"), nullptr);
    EXPECT_STREQ(morvane_document_last_error(d),
                 "Variable 'v' not found (no variable set provided)");
    morvane_xpath_variable_set_free(vs);
}

// This counts how many times the registered function runs within one evaluation.
int g_calls = 0;
char* counting(const char**, int, void*) {
    ++g_calls;
    char* s = static_cast<char*>(std::malloc(2));
    std::memcpy(s, "1", 2);
    return s;
}
char* replaced_concat(const char**, int, void*) {
    char* s = static_cast<char*>(std::malloc(6));
    std::memcpy(s, "mine!", 6);
    return s;
}

TEST_F(Machine, CallsRunOnce) {
    MorvaneDocument* d = parse("<r><a id=\"1\">x</a><b><a id=\"2\">y</a></b><!--c--></r>");
    ASSERT_EQ(morvane_xpath_register_function(d, "f", counting, nullptr), 0);
    static const struct {
        const char* expr;
        int calls;
    } kCases[] = {{"f() or f()", 1}, {"//a[f()]", 2}, {"//a[f()]/@id", 2}, {"//a[f()] | //b", 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expr);
        // The call count must be the same when walking and with the index.
        for (int round = 0; round < 2; ++round) {
            g_calls = 0;
            MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, c.expr);
            EXPECT_NE(r, nullptr) << morvane_document_last_error(d);
            morvane_xpath_result_free(r);
            EXPECT_EQ(g_calls, c.calls);
        }
    }
    g_calls = 0;
    MorvaneXpathResult* counted = morvane_xpath_eval(d, nullptr, "count(//a[f()])");
    EXPECT_EQ(morvane_xpath_result_number(counted), 2.0);
    morvane_xpath_result_free(counted);
    EXPECT_EQ(g_calls, 2);
    // a failure after a call is the evaluation's: nothing runs a second time
    g_calls = 0;
    // The union fails on $v after f has run on both a elements. The count stays 2, so the failure
    // is not retried in a way that calls f again.
    EXPECT_EQ(morvane_xpath_eval(d, nullptr, "//a[f()] | //b[@k=$v]"), nullptr);
    EXPECT_EQ(g_calls, 2);
    EXPECT_STREQ(morvane_document_last_error(d),
                 "Variable 'v' not found (no variable set provided)");
}

// Built-ins replaced on one document must reach its registered functions, and another document
// keeps the built-in.
TEST_F(Machine, ReplacedBuiltinsGoThroughTheTable) {
    MorvaneDocument* d = parse("<r/>");
    MorvaneDocument* other = parse("<r/>");
    ASSERT_EQ(morvane_xpath_register_function(d, "concat", replaced_concat, nullptr), 0);
    // count is replaced by the same callback, so count(//r) yields the string "mine!", not a
    // number.
    ASSERT_EQ(morvane_xpath_register_function(d, "count", replaced_concat, nullptr), 0);
    for (const char* expr : {"concat('a', 'b')", "count(//r)"}) {
        SCOPED_TRACE(expr);
        // On d the machine must decline, so the function table decides the answer.
        EXPECT_FALSE(machine_answers(d, expr));
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, expr);
        char* s = morvane_xpath_result_string(r);
        EXPECT_STREQ(s, "mine!");
        morvane_free_string(s);
        morvane_xpath_result_free(r);
    }
    // Registration on d does not affect other, whose concat the machine still answers.
    EXPECT_TRUE(machine_answers(other, "concat('a', 'b')"));
    MorvaneXpathResult* r = morvane_xpath_eval(other, nullptr, "concat('a', 'b')");
    char* s = morvane_xpath_result_string(r);
    EXPECT_STREQ(s, "ab");
    morvane_free_string(s);
    morvane_xpath_result_free(r);
}

// A path of 70000 steps is too large for the compiler, which returns no program. Evaluation still
// succeeds through the tree evaluator.
TEST_F(Machine, TooManyConstantsLeaveTheTreeToAnswer) {
    std::string expr = "/r";
    for (int i = 0; i < 70000; ++i) expr += "/x";
    MorvaneXpathCompiled* c = morvane_xpath_compile(expr.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(xpath_compile_program(c->tree), nullptr);
    morvane_xpath_compiled_free(c);
    MorvaneDocument* d = parse("<r><x><x/></x></r>");
    MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, expr.c_str());
    ASSERT_NE(r, nullptr) << morvane_document_last_error(d);
    // The document nests x only two deep, so the long path selects nothing.
    EXPECT_EQ(morvane_xpath_result_count(r), 0u);
    morvane_xpath_result_free(r);
}

// Each expression is checked with one evaluation and with a prior evaluation done first. On every
// attempt the evaluation either succeeds or fails with a non-empty last error.
TEST_F(Machine, OutOfMemoryFailsCleanly) {
    static const char kDoc[] = "<r><a id='x' t='a&amp;b'><b>3</b></a><c><a id='y'/></c></r>";
    const char* exprs[] = {"//a[@id='x']/@*", "//a[b > 2][@t]/@id | //c//a/@id",
                           "//a[@t='a&b']/b"};
    for (const char* expr : exprs) {
        for (int evaluations = 1; evaluations <= 2; ++evaluations) {
            SCOPED_TRACE(std::string(expr) + (evaluations == 1 ? " (walk)" : " (index)"));
            const int64_t walked = morvane_test::walk_every_allocation([&] {
                MorvaneDocument* d = nullptr;
                {
                    morvane_test::FailurePause pause; // a fresh document for each attempt
                    d = morvane_parse_string(kDoc, sizeof kDoc - 1, nullptr);
                    EXPECT_NE(d, nullptr);
                    // The prior evaluation runs inside the pause, so only the measured evaluation
                    // is subject to allocation failures.
                    if (evaluations == 2)
                        morvane_xpath_result_free(morvane_xpath_eval(d, nullptr, expr));
                }
                MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, expr);
                morvane_test::FailurePause pause;
                const bool ok = r != nullptr;
                if (!ok) {
                    EXPECT_STRNE(morvane_document_last_error(d), "");
                }
                morvane_xpath_result_free(r);
                morvane_document_free(d);
                // The expression cache and thread state are cleared within each attempt, so one
                // attempt's leftovers do not carry into the next.
                expr_cache_drop_unused();
                morvane_thread_cleanup();
                return ok;
            });
            // walk_every_allocation must return more than 2.
            EXPECT_GT(walked, 2);
        }
    }
}

} // namespace
