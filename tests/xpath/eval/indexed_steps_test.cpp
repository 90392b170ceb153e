// Steps the evaluator may answer from the document's element index ("//name", "//name[...]",
// "X/ancestor::name") give the same nodes as the tree walk. The index is built from a
// document's second request on, so every expression runs several times; the reference form
// adds a position() predicate, which keeps the shortcuts for whole steps (one descendant step
// for "//", merged ancestors) out of play.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/xpath_test_support.h"

namespace {

// Element names, "@name=value" for attributes, "/" for the document node, "#" for others.
std::string names(MorvaneXpathResult* r) {
    // A failed evaluation prints as NULL, so it shows up as a mismatch in the expected string
    // instead of stopping the loop.
    if (!r) return "NULL";
    std::string out;
    // Items are joined by single spaces, so a result with no nodes gives the empty string that the
    // cases expect for "nothing selected".
    const size_t n = morvane_xpath_result_count(r);
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        // Kind 0 prints as the element name and kind 1 as @name=value; every other kind prints as
        // "#".
        const int kind = morvane_xpath_result_node_kind(r, i);
        const char* name = morvane_xpath_result_node_name(r, i);
        const char* value = morvane_xpath_result_node_value(r, i);
        // A missing element name prints as "?" so the item still takes up a place in the output.
        if (kind == 0) out += name ? name : "?";
        else if (kind == 1) out += std::string("@") + (name ? name : "") + "=" + (value ? value : "");
        else out += "#";
    }
    return out;
}

// The fixture adds an evaluator that takes a context path, a namespace set and an expression, and
// turns the selected nodes into names() output so that cases can compare plain strings.
class IndexedStepsTest : public xpath_test::ParsedDocumentsTest {
public:
    // A null or empty context path leaves the context node null, which the cases use for the
    // document node; otherwise the node comes from evaluating the path first.
    std::string eval(MorvaneDocument* d, const char* at, const std::string& expr,
                     const MorvaneXpathNsSet* ns = nullptr) {
        MorvaneNode* node = nullptr;
        if (at && *at) {
            // The context path is evaluated without namespaces, and only the first node of its
            // result becomes the context.
            MorvaneXpathResult* c = morvane_xpath_eval(d, nullptr, at);
            node = morvane_xpath_result_get_node(c, 0);
            morvane_xpath_result_free(c);
            // When the context path selects nothing, the returned text names the path, so the case
            // fails with that path in its message.
            if (!node) return std::string("no context ") + at;
        }
        // The namespace set applies only to the expression, not to the context path evaluated
        // above.
        MorvaneXpathResult* r = morvane_xpath_eval_ns(d, node, expr.c_str(), ns);
        std::string s = names(r);
        morvane_xpath_result_free(r);
        return s;
    }
};

// One row per selection: both expressions must print the same expected string in names() format
// from the same context.
struct Case {
    const char* at;        // context path, "" for the document node
    const char* expr;      // may be answered from the index
    const char* reference; // the same selection on the tree walk
    const char* expected;
};

// The reference form runs first on each document, so every evaluation of the indexed form comes
// after at least one earlier request; the three rounds then check that repeated use gives the same
// answer.
void run_cases(IndexedStepsTest* t, MorvaneDocument* d, const Case* cases, size_t n,
               const MorvaneXpathNsSet* ns = nullptr) {
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        // The trace names the indexed expression, so a failure in the reference run or any round
        // points to the case.
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(t->eval(d, c.at, c.reference, ns), c.expected);
        for (int round = 0; round < 3; ++round) {
            // A failure also reports which round it came from, telling a first-use answer apart
            // from a repeated one.
            SCOPED_TRACE(round);
            EXPECT_EQ(t->eval(d, c.at, c.expr, ns), c.expected);
        }
    }
}

TEST_F(IndexedStepsTest, SameNodesAsTheTreeWalk) {
    // The document has a comment before the root and a processing instruction after it, so the
    // document node has more than one child; m gets its id through a character reference.
    MorvaneDocument* d = parse(
        "<!--top--><r><l n='1'><k/><p><k/></p></l><l n='2'><x><l n='3'><k id='1'/></l></x></l>"
        "<m id='&#x31;'/><k id='2' xml:lang='en'/><k id=''/></r><?pi?>");
    // Worked example: //k selects the k elements under l[1], under l[1]/p, under l[3], and the two
    // k children of r, which is five. //l//k gives three because the k under l[3] is reached from
    // both l[2] and l[3] and counts once. //k[1] gives four, one first-k child per parent: l[1],
    // p, l[3] and r.
    const Case cases[] = {
        {"", "//k", "//k[position() >= 1]", "k k k k k"},
        {"", "//l//k", "//l//k[position() >= 1]", "k k k"},
        {"", "//k/ancestor::l", "(//k)[position() >= 1]/ancestor::l[position() >= 1]", "l l l"},
        {"", "//k/ancestor::r", "(//k)[position() >= 1]/ancestor::r[position() >= 1]", "r"},
        {"", "//k/ancestor::k", "(//k)[position() >= 1]/ancestor::k[position() >= 1]", ""},
        {"", "//k/ancestor-or-self::k",
         "(//k)[position() >= 1]/ancestor-or-self::k[position() >= 1]", "k k k k k"},
        {"", "//k/ancestor-or-self::l",
         "(//k)[position() >= 1]/ancestor-or-self::l[position() >= 1]", "l l l"},
        {"", "//k/ancestor::*", "(//k)[position() >= 1]/ancestor::*[position() >= 1]",
         "r l p l x l"},
        {"", "(//k | //p)/ancestor::l",
         "(//k | //p)[position() >= 1]/ancestor::l[position() >= 1]", "l l l"},
        {"", "//@id/ancestor::l", "(//@id)[position() >= 1]/ancestor::l[position() >= 1]", "l l"},
        {"", "//k[@id='1']", "//k[@id='1'][position() >= 1]", "k"},
        {"", "//k['2' = @id]", "//k['2' = @id][position() >= 1]", "k"},
        {"", "//k[@id='']", "//k[@id=''][position() >= 1]", "k"},
        {"", "//m[@id='1']", "//m[@id='1'][position() >= 1]", "m"}, // a character reference
        {"", "//*[@id='1']", "//*[@id='1'][position() >= 1]", "k m"},
        {"", "//k[@id='3']", "//k[@id='3'][position() >= 1]", ""},
        {"", "//l[@n='3']/ancestor::l", "//l[@n='3'][position() >= 1]/ancestor::l[position() >= 1]",
         "l"},
        {"", "//k[@id]", "//k[@id][position() >= 1]", "k k k"},
        {"", "//k[@id and @xml:lang]", "//k[@id and @xml:lang][position() >= 1]", "k"},
        // predicates that read the context filter during the walk, nested ones included
        {"", "//l[k]", "//l[k][position() >= 1]", "l l"},
        {"", "//l[.//k[@id='1']]", "//l[.//k[@id='1']][position() >= 1]", "l l"},
        {"", "//l[@n = //k/@id]", "//l[@n = //k/@id][position() >= 1]", "l l"},
        {"", "//k[@id='1']/..", "//k[@id='1'][position() >= 1]/..", "l"},
        // positions still count per parent where a predicate reads them
        {"", "//k[1]", "//k[position() = 1]", "k k k k"},
        {"", "//l[last()]", "//l[position() = last()]", "l l"},
        // from an element inside the tree, and the element itself never in its descendants
        {"/r/l[2]", ".//k", ".//k[position() >= 1]", "k"},
        {"/r/l[2]", "descendant::l", "descendant::l[position() >= 1]", "l"},
        {"/r/l[2]", "descendant-or-self::l", "descendant-or-self::l[position() >= 1]", "l l"},
        {"/r/l[2]", ".//k[@id='1']", ".//k[@id='1'][position() >= 1]", "k"},
        {"/r/l[2]", ".//k[@id='2']", ".//k[@id='2'][position() >= 1]", ""},
        {"/r/l[1]/k", ".//k", ".//k[position() >= 1]", ""},
    };
    run_cases(this, d, cases, std::size(cases));
}

// The predicate refers to a variable with no variable set supplied, so each round must fail the
// whole //k step instead of dropping the failing candidates.
TEST_F(IndexedStepsTest, FailingPredicateFailsTheWalk) {
    MorvaneDocument* d = parse("<r><k/><k/></r>");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A failed evaluation returns no result, and the reason is left on the document.
        EXPECT_EQ(morvane_xpath_eval(d, nullptr, "//k[$nope = 1]"), nullptr);
        const char* e = morvane_document_last_error(d);
        EXPECT_STREQ(e, "Variable 'nope' not found (no variable set provided)");
        // The same document must still answer a fresh predicate over both k elements after each
        // failure, which shows the failed walk left nothing behind for the next query.
        EXPECT_EQ(eval(d, "", "//k[. = '']"), "k k"); // the context is whole again
    }
}

TEST_F(IndexedStepsTest, NamespacesStillDecide) {
    // The default namespace u covers r, s and the unprefixed k elements; q:k is in v, and one k
    // resets to no namespace with xmlns=''.
    MorvaneDocument* d = parse(
        "<r xmlns='u' xmlns:q='v'><k/><q:k id='1'/><s><k id='1'/><k xmlns='' id='1'/></s></r>");
    // The prefixes p and z are bound only in this set, so they have to reach the indexed steps
    // through the namespace argument.
    MorvaneXpathNsSet* ns = morvane_xpath_ns_set_new();
    ASSERT_NE(ns, nullptr);
    ASSERT_EQ(morvane_xpath_ns_set_add(ns, "p", "u"), 0);
    ASSERT_EQ(morvane_xpath_ns_set_add(ns, "z", "v"), 0);
    // Unprefixed //k matches only the k in no namespace; p:k matches the two k elements in u; z:k
    // matches q:k. //k/ancestor::s is empty because s is in u, while ancestor::p:s finds it.
    const Case cases[] = {
        {"", "//k", "//k[position() >= 1]", "k"},
        {"", "//p:k", "//p:k[position() >= 1]", "k k"},
        {"", "//z:k", "//z:k[position() >= 1]", "q:k"},
        {"", "//p:k[@id='1']", "//p:k[@id='1'][position() >= 1]", "k"},
        {"", "//k[@id='1']", "//k[@id='1'][position() >= 1]", "k"},
        {"", "//z:k/ancestor::p:r", "(//z:k)[position() >= 1]/ancestor::p:r[position() >= 1]", "r"},
        {"", "//k/ancestor::s", "(//k)[position() >= 1]/ancestor::s[position() >= 1]", ""},
        {"", "//k/ancestor::p:s", "(//k)[position() >= 1]/ancestor::p:s[position() >= 1]", "s"},
    };
    run_cases(this, d, cases, std::size(cases), ns);
    // The set is freed only after every case has run, because each evaluation in run_cases uses
    // it.
    morvane_xpath_ns_set_free(ns);
}

TEST_F(IndexedStepsTest, ChangesReachIndexedAnswers) {
    MorvaneDocument* d = parse("<r><a id='1'><k/></a><b/></r>");
    // These rounds run before any change, so later answers could come from state built from the
    // unchanged tree if changes did not reach it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(eval(d, "", "//k/ancestor::a"), "a");
        EXPECT_EQ(eval(d, "", "//a[@id='1']"), "a");
    }
    // The returned element pointer is used after its result is freed, to change the tree through
    // the element interface.
    MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, "//b");
    MorvaneElement* b = morvane_xpath_result_get(r, 0);
    morvane_xpath_result_free(r);
    ASSERT_NE(b, nullptr);
    // A new k under b, an id on b, and a new a with an id under b all change answers that were
    // already given above.
    ASSERT_NE(morvane_element_create_child(b, "k"), nullptr);
    ASSERT_EQ(morvane_element_set_attribute(b, "id", "1"), 0);
    MorvaneElement* a2 = morvane_element_create_child(b, "a");
    ASSERT_NE(a2, nullptr);
    ASSERT_EQ(morvane_element_set_attribute(a2, "id", "1"), 0);
    for (int i = 0; i < 3; ++i) {
        // Worked example: the two k elements now have the ancestors r, the first a and b; the
        // union lists them once each in document order.
        EXPECT_EQ(eval(d, "", "//k/ancestor::*"), "r a b");
        // In document order the id='1' holders are the first a, then b, then the new a inside b.
        EXPECT_EQ(eval(d, "", "//*[@id='1']"), "a b a");
        EXPECT_EQ(eval(d, "", "//a[@id='1']/ancestor-or-self::a"), "a a");
    }
}

} // namespace
