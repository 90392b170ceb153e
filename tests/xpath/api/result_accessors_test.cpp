// The result accessors over results built by hand: every node kind and every typed-item letter
// in node-sets, the scalar types, stale node references, pool release on thread cleanup, and
// node-list evaluation.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/node.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "xpath/values/result.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/typed_item.h"
#include "xpath/xpath_test_support.h"

using namespace morvane;
using namespace morvane::xpath;

namespace {

// The markup gives a prefixed element with an attribute and mixed content "t" then <i>x</i>, so
// that element's string value is "tx", and an empty sibling; the rows below depend on this shape.
const char kDoc[] = "<r xmlns:p=\"urn:p\"><p:e a=\"v\">t<i>x</i></p:e><plain/></r>";

// Turns a library-allocated string into a std::string and frees it, so no call site leaks; a null
// pointer becomes "(null)", which shows up in assertion output instead of building a std::string
// from null.
std::string take_string(char* s) {
    std::string out = s ? s : "(null)";
    morvane_free_string(s);
    return out;
}

// Does the same "(null)" substitution without freeing, for strings the result keeps; this lets
// EXPECT_EQ compare a null answer with an expected null.
std::string or_null(const char* s) { return s ? s : "(null)"; }

// A one-item node-set result; the set owns the item when it is a record.
Result* single(void* item) {
    NodeSet* s = nodeset_new();
    if (!s) return nullptr;
    // The item's kind decides the ownership flag. The set then frees attribute and namespace
    // pseudo-nodes and text items on release, while document nodes stay with the document and are
    // appended unowned.
    const NodeKind k = item_kind(item);
    s->owns_attributes = k == NodeKind::attribute;
    s->owns_namespaces = k == NodeKind::namespace_;
    s->owns_items = k == NodeKind::item;
    s->sequence = 1;
    const bool ok = s->owns_attributes || s->owns_namespaces || s->owns_items
                        ? nodeset_append_owned(s, item)
                        : nodeset_append(s, item);
    // If the append fails, the half-built set is freed and null comes back, which the caller's
    // ASSERT_NE reports as a failed row.
    if (!ok) {
        nodeset_free(s);
        return nullptr;
    }
    // The wrapping result is released with xpath_result_free by each caller, which frees the set
    // and any owned item with it.
    return xpath_result_nodeset(s);
}

// A short wrapper so that the row tables stay one line per item.
ItemNode* item(std::string_view text) {
    return xpath_item_from_text(text);
}

// Each test gets one parsed document with handles to its root, the prefixed element, that
// element's next sibling and the element's first child, the text "t".
class AccessorTest : public xpath_test::XpathTest {
protected:
    void SetUp() override {
        XpathTest::SetUp();
        // Subtracting one from sizeof drops the terminating NUL, so the parser sees only the
        // markup.
        doc = morvane_parse_string(kDoc, sizeof kDoc - 1, nullptr);
        ASSERT_NE(doc, nullptr);
        root = morvane_document_root(doc);
        ASSERT_NE(root, nullptr);
        prefixed = morvane_element_first_child_any(root);
        ASSERT_NE(prefixed, nullptr);
        plain = morvane_element_next_sibling_any(prefixed);
        ASSERT_NE(plain, nullptr);
        // The first child of p:e is the text "t", which comes before <i>; the kind check below
        // guards that assumption.
        text = prefixed->first_child;
        ASSERT_EQ(text->kind, NodeKind::text);
    }
    // The document is freed before the base teardown, and thread cleanup runs last. This is the
    // same order the pool test follows before it compares block counts.
    void TearDown() override {
        morvane_document_free(doc);
        XpathTest::TearDown();
        morvane_thread_cleanup();
    }
    MorvaneDocument* doc = nullptr;
    MorvaneElement* root = nullptr;
    MorvaneElement* prefixed = nullptr;
    MorvaneElement* plain = nullptr;
    MorvaneNode* text = nullptr;
};

// Each row is one item alone in a node-set; every accessor is read on it.
TEST_F(AccessorTest, EveryItemKindAndLetter) {
    // Standalone nodes of the remaining kinds, made in the fixture's document so they are freed
    // with it.
    MorvaneNode* cdata = morvane_cdata_node_create(doc, "c]]");
    MorvaneNode* comment = morvane_comment_node_create(doc, "m--");
    MorvaneNode* pi = morvane_pi_node_create(doc, "pi", "d?>");
    MorvaneNode* entity = morvane_entity_ref_node_create(doc, "amp");
    // set_doctype returns a different type, so it is cast to read it through the generic node
    // accessors.
    MorvaneNode* doctype = reinterpret_cast<MorvaneNode*>(
        morvane_document_set_doctype(doc, "r", nullptr, nullptr));
    MorvaneNode* docnode = morvane_document_node(doc);
    ASSERT_TRUE(cdata && comment && pi && entity && doctype && docnode);
    // One extra byte holds a terminator, so ref can serve both as a view of exactly
    // kNodeReferenceLength characters and as the expected C string.
    char ref[kNodeReferenceLength + 1];
    ASSERT_TRUE(node_reference_encode(prefixed, ref));
    // The node reference row reads as "tx" only while this scope names the document; the
    // stale-reference test shows the other case.
    NodeReferenceScope scope(doc); // as inside an evaluation of this document

    struct Row {
        const char* label;
        void* item;
        // The code morvane_xpath_result_type must return for the one-item set.
        int type;
        // The code morvane_xpath_result_node_kind must return for index 0; only rows with 0 also
        // come back through morvane_xpath_result_get.
        int kind;
        const char* name; // NULL: none
        const char* value;
        const char* string; // morvane_xpath_result_string
        double number;      // NaN: must be NaN
        int boolean;
    };
    // NaN never compares equal to itself, so it marks rows whose number is checked with isnan
    // instead.
    const double nan = NAN;
    // Example: the attribute row's value "12" reads as the number 12. The prefixed element's
    // string is "t" plus "x". The empty string, "B false" and "O zero" are the only rows that read
    // as false.
    const Row rows[] = {
        {"prefixed element", prefixed, 0, 0, "p:e", nullptr, "tx", nan, 1},
        {"element", plain, 0, 0, "plain", nullptr, "", nan, 1},
        {"text", text, 0, 2, nullptr, "t", "t", nan, 1},
        {"cdata", cdata, 0, 2, nullptr, "c]]", "c]]", nan, 1},
        {"comment", comment, 0, 3, nullptr, "m--", "m--", nan, 1},
        {"pi", pi, 0, 3, nullptr, "d?>", "d?>", nan, 1},
        {"entity reference", entity, 0, 3, nullptr, nullptr, "", nan, 1},
        {"doctype", doctype, 0, 3, nullptr, nullptr, "", nan, 1},
        {"document node", docnode, 0, 3, nullptr, nullptr, "tx", nan, 1},
        {"attribute", attribute_pseudo_new("p:a", "12", "urn:p", prefixed, nullptr), 0, 1, "p:a",
         "12", "12", 12, 1},
        {"attribute without name", attribute_pseudo_new(nullptr, nullptr, nullptr, plain, nullptr),
         0, 1, nullptr, nullptr, "", nan, 1},
        {"namespace", namespace_pseudo_new("p", "urn:p", prefixed), 0, 3, "p", "urn:p", "urn:p",
         nan, 1},
        {"default namespace", namespace_pseudo_new(nullptr, "urn:d", root), 0, 3, nullptr, "urn:d",
         "urn:d", nan, 1},
        {"plain string", item("s p"), 0, 2, nullptr, "s p", "s p", nan, 1},
        {"empty string", item(""), 0, 2, nullptr, "", "", nan, 0},
        {"number text with space", item(" 3"), 0, 2, nullptr, " 3", " 3", nan, 1},
        {"B true", item("\x03" "Bt"), 0, 2, nullptr, "true", "true", nan, 1},
        {"B false", item("\x03" "Bf"), 0, 2, nullptr, "false", "false", nan, 0},
        {"D", item("\x03" "D1.5"), 0, 2, nullptr, "1.5", "1.5", 1.5, 1},
        {"N", item("\x03" "N-4"), 0, 2, nullptr, "-4", "-4", -4, 1},
        {"O zero", item("\x03" "O0"), 0, 2, nullptr, "0", "0", 0, 0},
        {"F float", item("\x03" "FINF"), 0, 2, nullptr, "INF", "INF", INFINITY, 1},
        // function items read in the adaptive form, never as the engine's text
        {"F function item", item("\x03" "FN\x02" "f#1"), 4, 2, nullptr,
         "(anonymous-function)#1", "(anonymous-function)#1", nan, 1},
        {"F function reference", item("\x03" "FRconcat#2"), 4, 2, nullptr, "concat#2",
         "concat#2", nan, 1},
        {"A attribute item", item("\x03" "Aid\x01" "7"), 0, 2, nullptr, "7", "7", 7, 1},
        {"A without value", item("\x03" "Aid"), 0, 2, nullptr, "", "", nan, 1},
        {"E", item("\x03" "E2024-02-29"), 0, 2, nullptr, "2024-02-29", "2024-02-29", nan, 1},
        {"T", item("\x03" "T2024-02-29T10:00:00"), 0, 2, nullptr, "2024-02-29T10:00:00",
         "2024-02-29T10:00:00", nan, 1},
        {"t", item("\x03" "t10:00:00"), 0, 2, nullptr, "10:00:00", "10:00:00", nan, 1},
        {"Y", item("\x03" "Y2024"), 0, 2, nullptr, "2024", "2024", 2024, 1},
        {"J", item("\x03" "J2024-02"), 0, 2, nullptr, "2024-02", "2024-02", nan, 1},
        {"K", item("\x03" "K--02-29"), 0, 2, nullptr, "--02-29", "--02-29", nan, 1},
        {"Q", item("\x03" "Q---29"), 0, 2, nullptr, "---29", "---29", nan, 1},
        {"H", item("\x03" "H--02"), 0, 2, nullptr, "--02", "--02", nan, 1},
        {"X", item("\x03" "X0AFF"), 0, 2, nullptr, "0AFF", "0AFF", nan, 1},
        {"W", item("\x03" "WAQI="), 0, 2, nullptr, "AQI=", "AQI=", nan, 1},
        {"Z", item("\x03" "Zp:n"), 0, 2, nullptr, "p:n", "p:n", nan, 1},
        {"d", item("\x03" "dP1D"), 0, 2, nullptr, "P1D", "P1D", nan, 1},
        {"U", item("\x03" "U5"), 0, 2, nullptr, "5", "5", 5, 1},
        // a map reads in the adaptive form, never as its encoding
        {"map", item("\x03MAP\x02" "1\x01" "k1\x01" "v"), 0, 2, nullptr,
         "map{\"k\":\"v\"}", "map{\"k\":\"v\"}", nan, 1},
        // a live node reference reads as the text of the node it names
        {"node reference", item(std::string_view(ref, kNodeReferenceLength)), 0, 2, nullptr, ref,
         "tx", nan, 1},
        {"unknown letter", item("\x03~x"), 0, 2, nullptr, "\x03~x", "\x03~x", nan, 1},
        {"bare marker", item("\x03"), 0, 2, nullptr, "\x03", "\x03", nan, 1},
    };
    for (const Row& row : rows) {
        // Labels every failure with its row, because one loop checks every kind.
        SCOPED_TRACE(row.label);
        ASSERT_NE(row.item, nullptr);
        // single takes ownership of the row's pseudo-node or item, so freeing r at the end of the
        // iteration frees it too; tree nodes stay with doc.
        Result* r = single(row.item);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(morvane_xpath_result_type(r), row.type);
        EXPECT_EQ(morvane_xpath_result_count(r), 1u);
        EXPECT_EQ(morvane_xpath_result_node_kind(r, 0), row.kind);
        // Every item comes back through get_node, whatever its kind.
        EXPECT_EQ(morvane_xpath_result_get_node(r, 0), static_cast<MorvaneNode*>(row.item));
        // get hands back an element only for kind 0 rows and null for every other kind.
        EXPECT_EQ(morvane_xpath_result_get(r, 0),
                  row.kind == 0 ? static_cast<MorvaneElement*>(row.item) : nullptr);
        EXPECT_EQ(or_null(morvane_xpath_result_node_name(r, 0)), or_null(row.name));
        EXPECT_EQ(or_null(morvane_xpath_result_node_value(r, 0)), or_null(row.value));
        // The string accessor returns a fresh copy, which take_string frees.
        EXPECT_EQ(take_string(morvane_xpath_result_string(r)), row.string);
        const double n = morvane_xpath_result_number(r);
        if (std::isnan(row.number))
            EXPECT_TRUE(std::isnan(n)) << n;
        else
            EXPECT_EQ(n, row.number);
        // Boolean is read last on the same result, so earlier accessor calls must not change it.
        EXPECT_EQ(morvane_xpath_result_boolean(r), row.boolean);
        // one past the end reads as nothing
        EXPECT_EQ(morvane_xpath_result_node_kind(r, 1), 3);
        EXPECT_EQ(morvane_xpath_result_get_node(r, 1), nullptr);
        EXPECT_EQ(morvane_xpath_result_node_name(r, 1), nullptr);
        EXPECT_EQ(morvane_xpath_result_node_value(r, 1), nullptr);
        xpath_result_free(r);
    }
    // the qualified name is handed out again, not copied per call
    Result* r = single(prefixed);
    ASSERT_NE(r, nullptr);
    // The pointers are compared, not the texts; the test never frees the name, so it belongs to
    // the result.
    EXPECT_EQ(morvane_xpath_result_node_name(r, 0), morvane_xpath_result_node_name(r, 0));
    xpath_result_free(r);
}

// One set holding every kind: the copying accessors pick the right items in order.
TEST_F(AccessorTest, CopyingAccessorsOverMixedSet) {
    NodeSet* s = nodeset_new();
    ASSERT_NE(s, nullptr);
    // All three ownership flags are set because the set mixes an attribute, a namespace and an
    // item with unowned document nodes.
    s->owns_attributes = s->owns_namespaces = s->owns_items = 1;
    s->sequence = 1;
    // Eight entries, with the elements root, prefixed and plain at positions 0, 4 and 7.
    ASSERT_TRUE(nodeset_append(s, root));
    ASSERT_TRUE(nodeset_append_owned(s, attribute_pseudo_new("a", "v", nullptr, prefixed, nullptr)));
    ASSERT_TRUE(nodeset_append(s, text));
    ASSERT_TRUE(nodeset_append_owned(s, namespace_pseudo_new("p", "urn:p", prefixed)));
    ASSERT_TRUE(nodeset_append(s, prefixed));
    ASSERT_TRUE(nodeset_append_owned(s, item("\x03" "FRf#0")));
    ASSERT_TRUE(nodeset_append(s, morvane_document_node(doc)));
    ASSERT_TRUE(nodeset_append(s, plain));
    Result* r = xpath_result_nodeset(s);
    ASSERT_NE(r, nullptr);

    EXPECT_EQ(morvane_xpath_result_type(r), 0); // a function reference among others
    EXPECT_EQ(morvane_xpath_result_count(r), 8u);

    // get_nodes copies only the kind 0 entries. From these eight it yields three: root, prefixed
    // and plain, in set order.
    MorvaneElement* els[8] = {};
    EXPECT_EQ(morvane_xpath_result_get_nodes(r, els, 8), 3u);
    EXPECT_EQ(els[0], root);
    EXPECT_EQ(els[1], prefixed);
    EXPECT_EQ(els[2], plain);
    // A capacity of 2 gives root and prefixed, then stops.
    EXPECT_EQ(morvane_xpath_result_get_nodes(r, els, 2), 2u); // stops at capacity
    EXPECT_EQ(morvane_xpath_result_get_nodes(r, els, 0), 0u);
    // A null buffer or a null result gives 0 rather than failing.
    EXPECT_EQ(morvane_xpath_result_get_nodes(r, nullptr, 8), 0u);
    EXPECT_EQ(morvane_xpath_result_get_nodes(nullptr, els, 8), 0u);

    MorvaneNode* nodes[8] = {};
    int kinds[8] = {};
    // The _ex form copies every entry together with its kind.
    EXPECT_EQ(morvane_xpath_result_get_nodes_ex(r, nodes, kinds, 8), 8u);
    // In order: root, attribute, text, namespace, prefixed, function reference item, document
    // node, plain.
    const int want_kinds[8] = {0, 1, 2, 3, 0, 2, 3, 0};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // The copies must match what the single-index accessor returns at the same position.
        EXPECT_EQ(nodes[i], morvane_xpath_result_get_node(r, static_cast<size_t>(i)));
        EXPECT_EQ(kinds[i], want_kinds[i]);
    }
    // With both buffers null it still returns the full count, 8, so a caller can size its arrays
    // first.
    EXPECT_EQ(morvane_xpath_result_get_nodes_ex(r, nullptr, nullptr, 8), 8u);
    int few[3] = {-1, -1, -1};
    // With capacity 2 only few[0] and few[1] are written; few[1] is the attribute's kind, 1.
    EXPECT_EQ(morvane_xpath_result_get_nodes_ex(r, nullptr, few, 2), 2u);
    EXPECT_EQ(few[1], 1);
    EXPECT_EQ(few[2], -1); // nothing written past capacity
    EXPECT_EQ(morvane_xpath_result_get_nodes_ex(nullptr, nodes, kinds, 8), 0u);

    // the first item decides the scalar readings
    EXPECT_EQ(take_string(morvane_xpath_result_string(r)), "tx");
    EXPECT_EQ(morvane_xpath_result_boolean(r), 1);
    xpath_result_free(r);

    // an empty node-set, and a result without a set
    Result* empty = xpath_result_nodeset(nodeset_new());
    Result* bare = xpath_result_nodeset(nullptr);
    for (Result* e : {empty, bare}) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(morvane_xpath_result_type(e), 0);
        EXPECT_EQ(morvane_xpath_result_count(e), 0u);
        EXPECT_EQ(morvane_xpath_result_get(e, 0), nullptr);
        EXPECT_EQ(morvane_xpath_result_get_nodes_ex(e, nodes, kinds, 8), 0u);
        EXPECT_EQ(morvane_xpath_result_boolean(e), 0);
        EXPECT_TRUE(std::isnan(morvane_xpath_result_number(e)));
        EXPECT_EQ(take_string(morvane_xpath_result_string(e)), "");
        xpath_result_free(e);
    }
}

// Booleans, numbers (with exact integers and the typed form) and strings.
TEST_F(AccessorTest, ScalarResults) {
    struct Row {
        const char* label;
        Result* r;
        int type;
        int boolean;
        double number; // NaN: must be NaN
        const char* string;
    };
    // Sets the exact-integer fields on a number result, so its string comes from the int64 while
    // number still returns the double. For 2^53+1 the double is -9007199254740992.0 but the text
    // is "-9007199254740993".
    auto exact = [](double approx, int64_t value) {
        Result* r = xpath_result_number(approx);
        if (r) {
            r->exact_integer_flag = 1;
            r->exact_integer = value;
        }
        return r;
    };
    // Typed format with an interned type name changes only the printed form. 3e9 prints as
    // "3000000000" as xs:decimal but as "3e+09" untyped, and 1.0/3 prints as "0.33333334" as
    // xs:float.
    auto typed = [](double v, const char* type) {
        Result* r = xpath_result_number(v);
        if (r) {
            r->typed_format = 1;
            r->type_name = xs_type_name_intern(type);
        }
        return r;
    };
    const double nan = NAN;
    // "2.5" converts to 2.5, but " 2.5" with a leading space reads as NaN, like the " 3" item row;
    // the empty string is false.
    const Row rows[] = {
        {"true", xpath_result_boolean(true), 1, 1, 1, "true"},
        {"false", xpath_result_boolean(false), 1, 0, 0, "false"},
        {"zero", xpath_result_number(0), 2, 0, 0, "0"},
        {"NaN", xpath_result_number(nan), 2, 0, nan, "NaN"},
        {"large", xpath_result_number(3e9), 2, 1, 3e9, "3e+09"},
        // exact integers past 32 bits print every digit, also those a double cannot hold
        {"exact 2^40", exact(1099511627776.0, int64_t{1} << 40), 2, 1, 1099511627776.0,
         "1099511627776"},
        {"exact 2^53+1", exact(-9007199254740992.0, -9007199254740993), 2, 1,
         -9007199254740992.0, "-9007199254740993"},
        {"exact max", exact(9.2e18, INT64_MAX), 2, 1, 9.2e18, "9223372036854775807"},
        {"xs:double", typed(1e20, "xs:double"), 2, 1, 1e20, "1E20"},
        {"xs:decimal", typed(3e9, "xs:decimal"), 2, 1, 3e9, "3000000000"},
        {"xs:float", typed(1.0 / 3, "xs:float"), 2, 1, 1.0 / 3, "0.33333334"},
        {"string", xpath_result_string_copy("2.5"), 3, 1, 2.5, "2.5"},
        {"string with space", xpath_result_string_copy(" 2.5"), 3, 1, nan, " 2.5"},
        {"empty string", xpath_result_string_copy(""), 3, 0, nan, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The constructors can return null, so a null row fails here instead of crashing in the
        // accessors.
        ASSERT_NE(row.r, nullptr);
        EXPECT_EQ(morvane_xpath_result_type(row.r), row.type);
        EXPECT_EQ(morvane_xpath_result_boolean(row.r), row.boolean);
        const double n = morvane_xpath_result_number(row.r);
        if (std::isnan(row.number))
            EXPECT_TRUE(std::isnan(n)) << n;
        else
            EXPECT_EQ(n, row.number);
        EXPECT_EQ(take_string(morvane_xpath_result_string(row.r)), row.string);
        // the node accessors give their defaults on anything but a node-set
        EXPECT_EQ(morvane_xpath_result_count(row.r), 0u);
        EXPECT_EQ(morvane_xpath_result_node_kind(row.r, 0), 3);
        EXPECT_EQ(morvane_xpath_result_get_node(row.r, 0), nullptr);
        EXPECT_EQ(morvane_xpath_result_node_value(row.r, 0), nullptr);
        // Each result is freed in its own iteration, once all its checks have run.
        xpath_result_free(row.r);
    }
    // NULL
    EXPECT_EQ(morvane_xpath_result_type(nullptr), 3);
    EXPECT_EQ(morvane_xpath_result_boolean(nullptr), 0);
    EXPECT_TRUE(std::isnan(morvane_xpath_result_number(nullptr)));
    EXPECT_EQ(take_string(morvane_xpath_result_string(nullptr)), "");
    EXPECT_EQ(morvane_xpath_result_count(nullptr), 0u);
    EXPECT_EQ(morvane_xpath_result_node_name(nullptr, 0), nullptr);
    EXPECT_EQ(morvane_xpath_result_get_nodes_ex(nullptr, nullptr, nullptr, 4), 0u);
}

// A node reference whose document is gone reads as its own text; ASan sees no freed memory
// touched on the way.
TEST_F(AccessorTest, StaleNodeReferenceReadsAsText) {
    const char other_xml[] = "<o>gone</o>";
    MorvaneDocument* other = morvane_parse_string(other_xml, sizeof other_xml - 1, nullptr);
    ASSERT_NE(other, nullptr);
    char ref[kNodeReferenceLength + 1];
    // Encodes the root of a second document, whose only text is "gone".
    ASSERT_TRUE(node_reference_encode(morvane_document_root(other), ref));
    // The result owns the reference item, so it outlives the document it names.
    Result* r = single(item(std::string_view(ref, kNodeReferenceLength)));
    ASSERT_NE(r, nullptr);
    {
        NodeReferenceScope scope(other); // as inside an evaluation of that document
        // While a scope for that document is active, the reference resolves to the text of its
        // root.
        EXPECT_EQ(take_string(morvane_xpath_result_string(r)), "gone");
    }
    morvane_document_free(other);
    // a new document may take the freed slot; the old id still names nothing
    const char next_xml[] = "<n>new</n>";
    MorvaneDocument* next = morvane_parse_string(next_xml, sizeof next_xml - 1, nullptr);
    ASSERT_NE(next, nullptr);
    // Even with a scope on the new document, the old reference resolves to nothing. Both the
    // string and the node value read as the raw kNodeReferenceLength characters.
    NodeReferenceScope scope(next);
    EXPECT_EQ(take_string(morvane_xpath_result_string(r)),
              std::string(ref, kNodeReferenceLength));
    EXPECT_EQ(or_null(morvane_xpath_result_node_value(r, 0)),
              std::string(ref, kNodeReferenceLength));
    // The result stays a node-set; only its reading changes.
    EXPECT_EQ(morvane_xpath_result_type(r), 0);
    morvane_document_free(next);
    xpath_result_free(r);
}

// Released results and node-sets wait in the thread's pools; cleaning up the thread returns
// every block, and the pools work again afterwards.
TEST_F(AccessorTest, ThreadCleanupEmptiesPools) {
    // Cleaning up first keeps blocks pooled by earlier work out of the baseline.
    morvane_thread_cleanup();
    const int64_t before = morvane_test::live_blocks();
    // The second round checks that the pools hand out and take back blocks after a cleanup.
    for (int round = 0; round < 2; ++round) {
        std::vector<Result*> held;
        for (int i = 0; i < 100; ++i) {
            // Alternates the argument between 40 and 4, so that two kinds of set records go to the
            // pool.
            NodeSet* s = nodeset_new(i % 2 ? 40 : 4);
            ASSERT_NE(s, nullptr);
            s->owns_items = 1;
            ASSERT_TRUE(nodeset_append_owned(s, item("x")));
            // Each round holds 200 hand-built results and one evaluated result.
            held.push_back(xpath_result_nodeset(s));
            ASSERT_NE(held.back(), nullptr);
            held.push_back(xpath_result_string_copy("s"));
        }
        // An evaluated result goes through the same free path as the hand-built ones.
        MorvaneXpathResult* e = morvane_xpath_eval(doc, nullptr, "'a'");
        ASSERT_NE(e, nullptr);
        held.push_back(e);
        // Releasing only returns records to the thread's pools, so the block count stays above the
        // baseline until cleanup.
        for (Result* r : held) morvane_xpath_result_free(r);
        EXPECT_GT(morvane_test::live_blocks(), before); // pooled records stay allocated
        xpath_test::XpathTest::TearDown();               // the evaluated text's cache entry
        morvane_thread_cleanup();
        // After cleanup every block is returned, so the count is back exactly at the baseline.
        EXPECT_EQ(morvane_test::live_blocks(), before);
    }
}

// Node-list evaluation: NULL arguments, scalar results dropped, a failure at any node fails the
// call.
TEST_F(AccessorTest, CompiledEvalNodesetArguments) {
    // A string expression, so every context node produces a scalar.
    MorvaneXpathCompiled* c = morvane_xpath_compile("'a'");
    ASSERT_NE(c, nullptr);
    // The null entry in the middle does not fail the call below.
    MorvaneNode* at[] = {reinterpret_cast<MorvaneNode*>(root), nullptr,
                         reinterpret_cast<MorvaneNode*>(plain)};
    // A null document, node list or expression, or a zero count, each gives null.
    EXPECT_EQ(morvane_xpath_compiled_eval_nodeset(nullptr, at, 3, c), nullptr);
    EXPECT_EQ(morvane_xpath_compiled_eval_nodeset(doc, nullptr, 3, c), nullptr);
    EXPECT_EQ(morvane_xpath_compiled_eval_nodeset(doc, at, 0, c), nullptr);
    EXPECT_EQ(morvane_xpath_compiled_eval_nodeset(doc, at, 3, nullptr), nullptr);
    // scalar results contribute nothing: an empty node-set
    MorvaneXpathResult* r = morvane_xpath_compiled_eval_nodeset(doc, at, 3, c);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(morvane_xpath_result_type(r), 0);
    EXPECT_EQ(morvane_xpath_result_count(r), 0u);
    morvane_xpath_result_free(r);
    morvane_xpath_compiled_free(c);
    // an evaluation failing at a node gives NULL and the failure's message, never a set that
    // silently lacks that node's share
    MorvaneXpathCompiled* bad = morvane_xpath_compile("$missing");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(morvane_xpath_compiled_eval_nodeset(doc, at, 3, bad), nullptr);
    // The document's last error must name the variable.
    EXPECT_NE(std::string(or_null(morvane_document_last_error(doc))).find("missing"),
              std::string::npos);
    morvane_xpath_compiled_free(bad);
}

// Node-list evaluation merges node-sets, each tree node once, in document order.
TEST_F(AccessorTest, CompiledEvalNodesetMerges) {
    const char xml[] = "<r><a id=\"1\">x</a><b><a id=\"2\">y</a></b><!--c--></r>";
    MorvaneDocument* d = morvane_parse_string(xml, sizeof xml - 1, nullptr);
    ASSERT_NE(d, nullptr);
    MorvaneElement* r0 = morvane_document_root(d);
    MorvaneElement* a1 = morvane_element_first_child_any(r0);
    MorvaneElement* b = morvane_element_next_sibling_any(a1);
    MorvaneElement* a2 = morvane_element_first_child_any(b);
    // At each context node this selects that node and its descendants named a.
    MorvaneXpathCompiled* c = morvane_xpath_compile("descendant-or-self::a");
    ASSERT_NE(c, nullptr);
    struct Case {
        const char* label;
        std::vector<MorvaneElement*> at;
        std::vector<MorvaneElement*> want;
    } cases[] = {
        {"root then b then root", {r0, b, r0}, {a1, a2}},
        {"later node first", {a2, a1}, {a1, a2}},
        {"b and its child", {b, a2}, {a2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<MorvaneNode*> at;
        for (MorvaneElement* e : k.at) at.push_back(reinterpret_cast<MorvaneNode*>(e));
        MorvaneXpathResult* res = morvane_xpath_compiled_eval_nodeset(d, at.data(), at.size(), c);
        ASSERT_NE(res, nullptr);
        // The buffer is sized by the count, then shrunk to the number of elements actually copied.
        std::vector<MorvaneElement*> got(morvane_xpath_result_count(res));
        got.resize(morvane_xpath_result_get_nodes(res, got.data(), got.size()));
        EXPECT_EQ(got, k.want);
        morvane_xpath_result_free(res);
    }
    morvane_xpath_compiled_free(c);
    // attribute nodes made at each context node outlive the per-node results, in order
    MorvaneXpathCompiled* ids = morvane_xpath_compile("@id");
    ASSERT_NE(ids, nullptr);
    // a2 is visited twice, yet only two attributes come back, ordered "1" then "2" by document
    // order rather than by visit order.
    MorvaneNode* at[] = {reinterpret_cast<MorvaneNode*>(a2), reinterpret_cast<MorvaneNode*>(a1),
                         reinterpret_cast<MorvaneNode*>(a2)};
    MorvaneXpathResult* res = morvane_xpath_compiled_eval_nodeset(d, at, 3, ids);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(morvane_xpath_result_count(res), 2u);
    EXPECT_STREQ(morvane_xpath_result_node_value(res, 0), "1");
    EXPECT_STREQ(morvane_xpath_result_node_value(res, 1), "2");
    morvane_xpath_result_free(res);
    morvane_xpath_compiled_free(ids);
    // The document is freed last, after the result whose attribute nodes were made from it.
    morvane_document_free(d);
}

} // namespace
