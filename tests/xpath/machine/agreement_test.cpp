// The gate of the bytecode machine: every expression runs through the machine and through the
// tree evaluator, on the first evaluation of a document (walks) and with its element index
// built, and the two must give the same value, the same items in the same order, or both fail.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/element_index.h"
#include "morvane.h"
#include "xpath/machine/agreement_cases.h"
#include "xpath/machine/gate_support.h"
#include "xpath/eval/context.h"
#include "xpath/eval/sets.h"
#include "xpath/machine/machine.h"
#include "xpath/values/convert.h"
#include "xpath/xpath_test_support.h"

namespace {

using namespace morvane::xpath;

using machine_gate::describe;
using machine_gate::Index;
using machine_gate::machine_answer;
using machine_gate::Settings;
using machine_gate::tree_answer;

// A document built through the DOM interface: children made in reverse and prepended, so that
// element addresses fall as document order rises; hostile names and values.
MorvaneDocument* dom_document() {
    // The root "r" is made with no attributes, and the five children are added below it in the
    // loop that follows.
    MorvaneDocument* d = morvane_document_create();
    const char* names[] = {"id", "k", "t", "e"};
    MorvaneElement* r = morvane_element_new_with_attributes(d, "r", nullptr, nullptr, 0);
    morvane_document_set_root(d, r);
    const char* values[][4] = {
        {"x", "07", "a -- b", ""},     {"i2", "7", "?>", "\x01\x02"}, {"i3", " 7 ", "'\"", "q"},
        {"x", "7.0", "\xc3\xa9", ""}, {"i5", "abc", "a&b", "x"},
    };
    // Counting down while prepending leaves the children in order i = 0..4, but item 4 is
    // allocated first. Odd i gives an "a" element with a "b" child, and even i gives an "item"
    // element with an "a" child. For example, i = 3 gives <a id="x" k="7.0" …> with a child b
    // whose text is "1".
    for (int i = 4; i >= 0; --i) {
        MorvaneElement* e = morvane_element_new_with_attributes(d, i % 2 ? "a" : "item", names,
                                                                values[i], 4);
        MorvaneElement* inner = morvane_element_create_child(e, i % 2 ? "b" : "a");
        // Only i = 2 gets "3", so a predicate such as "a > 2" selects exactly one element of this
        // document.
        morvane_element_set_text(inner, i == 2 ? "3" : "1");
        MorvaneElement* deep = morvane_element_create_child(inner, "\xc3\xa9l\xc3\xa9ment");
        // The innermost element repeats its ancestor's id, and ids i = 0 and i = 3 are both "x".
        // Id values therefore occur more than once, both across and within subtrees.
        morvane_element_set_attribute(deep, "id", values[i][0]);
        morvane_element_prepend_child(r, reinterpret_cast<MorvaneNode*>(e));
    }
    return d;
}

using machine_cases::kDocuments;
using machine_cases::kExpressions;

// A random path over the vocabulary of the documents, hostile names included.
std::string random_expression(std::mt19937& rng) {
    // The names mix plain, prefixed (bound to namespaces in SetUp, except where a prefix is not
    // bound), wildcard and absent names. A generated expression may therefore select nothing or
    // fail to compile.
    static const char* const names[] = {"a", "b", "s", "t", "item", "p:a", "p:b", "*", "r",
                                        "price", "i", "x", "\xc3\xa9l\xc3\xa9ment", "q:a",
                                        "no-such", "a.b", "_z"};
    static const char* const attrs[] = {"id", "t", "k", "e", "p:k", "u", "xmlns", "no"};
    static const char* const values[] = {"x", "1", "", "a&b", "07", "?>", "a -- b", "\xc3\xa9",
                                         "i2", "<>"};
    static const char* const axes[] = {"", "", "", "descendant::", "descendant-or-self::",
                                       "self::", "parent::", "ancestor::", "ancestor-or-self::", "@",
                                       "following-sibling::"};
    // Each table is indexed by rng() modulo its length.
    auto pick = [&](auto& table) {
        return std::string(table[rng() % std::size(table)]);
    };
    // built by appending: operator+ chains trip a false -Wrestrict of GCC 12
    auto predicate = [&](std::string& out) {
        out += '[';
        // There are eight predicate shapes. Case 3 is positional (1..3). Case 4 compares an
        // attribute with the string variable $s or the number variable $n, both bound in SetUp.
        switch (rng() % 8) {
        case 0: out.append("@").append(pick(attrs)); break;
        case 1: out.append("@").append(pick(attrs)).append("='").append(pick(values)).append("'"); break;
        case 2: out.append(pick(names)).append(" > ").append(std::to_string(rng() % 6)); break;
        case 3: out.append(std::to_string(1 + rng() % 3)); break;
        case 4: out.append("@").append(pick(attrs)).append(rng() % 2 ? "=$s" : "=$n"); break;
        case 5: out.append(pick(names)).append(" = ").append(std::to_string(rng() % 5)); break;
        case 6: out.append(pick(names)).append(" or @").append(pick(attrs)); break;
        default: out.append(pick(names)); break;
        }
        out += ']';
    };
    // About two thirds of the expressions are absolute paths.
    std::string out = rng() % 3 ? "/" : "";
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < steps; ++i) {
        // Later steps are joined by "/" or "//". On the first step of an absolute path, half the
        // time a second "/" makes the path start with "//".
        if (i) out.append(rng() % 3 ? "/" : "//");
        else if (!out.empty() && rng() % 2) out.append("/");
        const std::string axis = pick(axes);
        std::string name = pick(names);
        // On the attribute axis, half the time an attribute name replaces the element name, but a
        // prefixed name is kept.
        if (axis == "@" && name.find(':') == std::string::npos && rng() % 2) name = pick(attrs);
        out.append(axis).append(name);
        // Each step gets zero to two predicates.
        for (auto p = rng() % 3; p > 0; --p) predicate(out);
    }
    // One expression in eight is wrapped in count(), and one in eight of the rest becomes a union
    // with a "//" path.
    if (rng() % 8 == 0) {
        out.insert(0, "count(");
        out.append(")");
    } else if (rng() % 8 == 0) {
        out.append(" | //").append(pick(names));
    }
    return out;
}

// The fixture keeps every kDocuments document, plus the DOM-built one, and the shared variables
// and namespaces. The answered and declined counters accumulate over every agree() call in one
// test.
class MachineAgreement : public xpath_test::XpathTest {
protected:
    void SetUp() override {
        XpathTest::SetUp();
        for (const char* text : kDocuments) {
            // An ASSERT failure here stops SetUp, so a document that does not parse skips the test
            // body.
            docs.push_back(morvane_parse_string(text, std::strlen(text), nullptr));
            ASSERT_NE(docs.back(), nullptr) << text;
        }
        docs.push_back(dom_document());
        // "nodes" is absent here; bind_nodes adds it per document, because a node-set belongs to
        // one document.
        variables = morvane_xpath_variable_set_new();
        morvane_xpath_variable_set_string(variables, "s", "x");
        morvane_xpath_variable_set_number(variables, "n", 7);
        morvane_xpath_variable_set_boolean(variables, "yes", 1);
        morvane_xpath_variable_set_boolean(variables, "no", 0);
        // Prefixes p and q resolve the prefixed names that random_expression produces.
        namespaces = morvane_xpath_ns_set_new();
        morvane_xpath_ns_set_add(namespaces, "p", "urn:p");
        morvane_xpath_ns_set_add(namespaces, "q", "urn:d");
    }
    void TearDown() override {
        morvane_xpath_variable_set_free(variables);
        morvane_xpath_ns_set_free(namespaces);
        // Documents are freed before the base TearDown, and thread cleanup runs last.
        for (MorvaneDocument* d : docs) morvane_document_free(d);
        XpathTest::TearDown();
        morvane_thread_cleanup();
    }
    // The node-set variable "nodes": the document's elements with an id.
    void bind_nodes(MorvaneDocument* d) {
        // Putting "nodes" again for each document replaces the previous document's set under the
        // same name.
        XpathVariable* v = xpath_variable_set_put(variables, "nodes", ValueType::nodeset);
        ASSERT_NE(v, nullptr);
        // The set is the union of every id attribute of an element that has an id and every "t"
        // element, in document order.
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, "//*[@id]/@id | //t");
        ASSERT_NE(r, nullptr);
        // The set is cloned because r, which owns the original, is freed on the next line.
        ASSERT_TRUE(xpath_variable_assign_nodeset(v, nodeset_clone(r->nodes)));
        morvane_xpath_result_free(r);
    }
    // Runs one expression both ways on every document and both index states; counts the
    // machine's answers.
    void agree(const std::string& expr) {
        MorvaneXpathCompiled* c = morvane_xpath_compile(expr.c_str());
        // Strings that fail to compile count as neither answered nor declined.
        if (!c) return; // not an expression: neither evaluator sees it
        // Every compiled tree must also yield a program here. A tree the compiler cannot translate
        // shows up as OP_EVAL_AST in the listing, not as a null program.
        XpathProgram* p = xpath_compile_program(c->tree);
        ASSERT_NE(p, nullptr) << expr;
        for (std::size_t i = 0; i < docs.size(); ++i) {
            bind_nodes(docs[i]);
            Settings s{variables, namespaces};
            // Each document runs twice: walk mode drops the element index, and built mode makes
            // sure it exists before the machine runs.
            for (Index mode : {Index::walk, Index::built}) {
                SCOPED_TRACE(expr + " on document " + std::to_string(i) +
                             (mode == Index::walk ? " (walk)" : " (index)"));
                const std::string vm = machine_answer(docs[i], p, s, mode);
                const std::string tree = tree_answer(docs[i], c->tree, s);
                // An empty string means the machine declined, so there is nothing to compare, only
                // a count.
                if (vm.empty()) {
                    ++declined;
                    continue;
                }
                ++answered;
                // When the machine fails, the tree evaluator only has to fail as well. The
                // messages appended after "FAIL" are not compared.
                if (vm.rfind("FAIL", 0) == 0) {
                    EXPECT_EQ(tree.rfind("FAIL", 0), 0u) << "machine: " << vm << "\ntree: " << tree;
                } else {
                    // A successful answer must match text for text, including node addresses,
                    // sequence number, number type name and the sign of zero. This pins identity
                    // and order, not just values.
                    EXPECT_EQ(vm, tree);
                }
            }
        }
        // The program and compiled tree outlive the loop because every document and mode reuses
        // them.
        xpath_program_free(p);
        morvane_xpath_compiled_free(c);
    }
    std::vector<MorvaneDocument*> docs;
    MorvaneXpathVariableSet* variables = nullptr;
    MorvaneXpathNsSet* namespaces = nullptr;
    // One expression adds up to 2 × docs.size() to the two counters combined.
    int answered = 0;
    int declined = 0;
};

TEST_F(MachineAgreement, TableOfExpressions) {
    // The table's paths are meant for the machine, so fallbacks must stay in the minority over the
    // whole table.
    for (const char* e : kExpressions) agree(e);
    // the paths are the machine's: most runs must not fall back
    EXPECT_GT(answered, declined);
}

TEST_F(MachineAgreement, RandomPathsOverHostileNames) {
    // The fixed seed makes the same 400 expressions run on every execution, so a failure can be
    // reproduced.
    std::mt19937 rng(20261212);
    for (int i = 0; i < 400; ++i) agree(random_expression(rng));
    EXPECT_GT(answered, declined);
}

} // namespace
