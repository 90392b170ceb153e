// Texts that carry the bytes of the engine's internal item encodings (node references, function
// items, typed numbers) stay strings, whichever way they enter an evaluation: a document's
// text, a caller's variable, a literal, a string function or an array lookup.
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/values/typed_item.h"
#include "xpath/xpath_test_support.h"

namespace {

using morvane::xpath::kNodeReferenceLength;

class ForgedItems : public xpath_test::ParsedDocumentsTest {
protected:
    // The reference text the engine would write for the root element of `d`.
    static std::string reference_to_root(MorvaneDocument* d) {
        char ref[kNodeReferenceLength + 1];
        EXPECT_TRUE(morvane::xpath::node_reference_encode(
            reinterpret_cast<const MorvaneNode*>(morvane_document_root(d)), ref));
        return std::string(ref, kNodeReferenceLength);
    }
    // A document whose <x> holds `text` (lenient parsing keeps a raw U+0003).
    MorvaneDocument* holding(const std::string& text) { return parse("<x>" + text + "</x>"); }
};

// Each item as kind:value (0 element, 2 text or atomic item), or "error: message".
std::string items(MorvaneDocument* d, const char* expr, MorvaneXpathVariableSet* vars = nullptr) {
    MorvaneXpathResult* r =
        vars ? morvane_xpath_eval_with_vars(d, expr, vars) : morvane_xpath_eval(d, nullptr, expr);
    if (!r) {
        const char* e = morvane_document_last_error(d);
        return std::string("error: ") + (e ? e : "");
    }
    std::string out;
    if (morvane_xpath_result_type(r) != 0) {
        char* s = morvane_xpath_result_string(r);
        out = std::to_string(morvane_xpath_result_type(r)) + "=" + (s ? s : "");
        morvane_free_string(s);
    } else {
        for (size_t i = 0; i < morvane_xpath_result_count(r); ++i) {
            const char* v = morvane_xpath_result_node_value(r, i);
            if (i) out += ' ';
            out += std::to_string(morvane_xpath_result_node_kind(r, i));
            out += ':';
            out += v ? v : "";
        }
    }
    morvane_xpath_result_free(r);
    return out;
}

// A reference to a node of another live document names nothing in this evaluation: the text
// stays text, and freeing the other document afterwards leaves nothing dangling (ASan).
TEST_F(ForgedItems, AReferenceToAnotherDocumentStaysText) {
    MorvaneDocument* other = parse("<secret>inside</secret>");
    const std::string ref = reference_to_root(other);
    MorvaneDocument* a = holding(ref);
    const std::string as_text = "2:" + ref;
    EXPECT_EQ(items(a, "reverse(string(/x))"), as_text);
    EXPECT_EQ(items(a, "reverse(string(/x)) ! string(.)"), as_text);
    MorvaneXpathResult* held = morvane_xpath_eval(a, nullptr, "reverse(string(/x))");
    ASSERT_NE(held, nullptr);
    morvane_document_free(other);
    docs.erase(docs.begin());
    const char* v = morvane_xpath_result_node_value(held, 0);
    EXPECT_EQ(std::string(v ? v : ""), ref);
    morvane_xpath_result_free(held);
}

} // namespace
