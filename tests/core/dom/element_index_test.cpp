// The element index: when it is built and dropped, its order and subtree extents, its groups,
// and queries that answer the same from the tree and from the index, before and after every
// kind of change.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/element_index.h"
#include "core/dom/mutation.h"
#include "core/dom/node_build.h"
#include "morvane.h"
#include "tree_fixture.h"

using namespace morvane;
using tree_fixture::build;
using tree_fixture::build_root;

namespace {

// Owns one document for the length of a test: it is created when the holder is made and freed when
// the holder goes out of scope, including when an ASSERT ends the test early.
struct Doc {
    MorvaneDocument* doc = morvane_document_create();
    ~Doc() { morvane_document_free(doc); }
};

// The shared fixture tree. In preorder its elements are r(0), item#1(1), x:item#2(2), leaf(3),
// group(4), item#3(5), item k=b(6) and y:leaf(7). Their prefixed names, one empty value and nested
// items are the cases the group expectations below count on.
constexpr const char* kTree =
    "<r id=\"0\"><item id=\"1\" k=\"a\"><x:item id=\"2\" k=\"\"/><leaf/></item>"
    "<group k=\"a\"><item id=\"3\"><item k=\"b\"/></item></group><y:leaf k=\"a\" id=\"9\"/></r>";

// Names of the elements, for readable failures.
std::string names(const Vector<MorvaneElement*>& v) {
    // Each entry is the element's name, then "#" and its first attribute's value if it has one, so
    // a failing comparison shows which elements differ.
    std::string s;
    for (MorvaneElement* e : v) {
        s += e->name;
        if (e->first_attribute) s.append("#").append(e->first_attribute->value);
        s += ' ';
    }
    return s;
}

// The answer a plain walk gives: the reference every query result is held against.
Vector<MorvaneElement*> walk(const MorvaneElement* context, bool include_self,
                             const ElementQuery& q) {
    Vector<MorvaneElement*> out;
    // A preorder walk held inside the context's subtree by tree_next_in_subtree. Nodes that are
    // not elements are skipped, and the context itself counts only when include_self is set.
    for (const MorvaneNode* n = context; n; n = tree_next_in_subtree(n, context)) {
        auto* e = const_cast<MorvaneElement*>(as_element(n));
        if (e && (e != context || include_self) && element_query_matches(e, q)) out.push_back(e);
    }
    return out;
}

// A query with a label for SCOPED_TRACE.
struct Query {
    const char* what;
    ElementQuery q;
};

// A null field leaves that part of the match open. The set covers a name with no match, an empty
// value as opposed to a value nobody has, and name plus value.
const Query kQueries[] = {
    {"by name", {"item", nullptr, nullptr}},     {"by name, none", {"nothing", nullptr, nullptr}},
    {"by attribute", {nullptr, "k", nullptr}},   {"by attribute value", {nullptr, "k", "a"}},
    {"by empty value", {nullptr, "k", ""}},      {"by missing value", {nullptr, "k", "zz"}},
    {"name and value", {"item", "k", "b"}},      {"name and attribute", {"leaf", "id", nullptr}},
    {"everything", {nullptr, nullptr, nullptr}},
};

// Runs every query from every context element (and from the document) and compares with the
// walk.
void expect_queries_agree(MorvaneDocument* doc) {
    // The null entry stands for the document as the context. After it come all elements of the
    // tree in preorder.
    std::vector<const MorvaneElement*> contexts{nullptr};
    if (doc->root)
        for (const MorvaneNode* n = doc->root; n; n = tree_next_in_subtree(n, doc->root))
            if (auto* e = as_element(n)) contexts.push_back(e);
    for (const Query& query : kQueries) {
        for (const MorvaneElement* context : contexts) {
            // Each context is queried both with and without itself.
            for (bool self : {false, true}) {
                SCOPED_TRACE(std::string(query.what) + " from " +
                             (context ? context->name : "document") + (self ? " or self" : ""));
                Vector<MorvaneElement*> got;
                ASSERT_EQ(element_query_descendants(doc, context, self, query.q, got), Status::ok);
                Vector<MorvaneElement*> want;
                // A document-level query is held against a walk from the root that includes the
                // root. With no root the expected answer stays empty.
                if (context)
                    want = walk(context, self, query.q);
                else if (doc->root)
                    want = walk(doc->root, true, query.q);
                // Names are compared first so a mismatch prints readably. The pointer comparison
                // then proves the very same elements came back, not just equal-looking ones.
                ASSERT_EQ(names(got), names(want));
                ASSERT_EQ(got, want);
            }
        }
    }
}

} // namespace

// The first obtain only counts a request and returns null. The second builds the index, and later
// calls return the same index until a change releases it.
TEST(ElementIndex, BuiltOnTheSecondRequestAndDroppedByChanges) {
    Doc d;
    MorvaneElement* r = build_root(d.doc, kTree);
    EXPECT_EQ(element_index_obtain(d.doc), nullptr); // the first request walks the tree
    EXPECT_EQ(d.doc->element_index.data, nullptr);
    const ElementIndex* index = element_index_obtain(d.doc);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(element_index_obtain(d.doc), index);
    // create_child is a change, so it must drop the built index.
    ASSERT_EQ(morvane_element_create_child(r, "n") != nullptr, true);
    EXPECT_EQ(d.doc->element_index.data, nullptr);
    // Once an index has been released, the next request rebuilds it at once instead of counting
    // again.
    EXPECT_NE(element_index_obtain(d.doc), nullptr); // built again at once after a release

    Doc empty; // no root: never an index, and queries answer nothing
    EXPECT_EQ(element_index_obtain(empty.doc), nullptr);
    EXPECT_EQ(element_index_obtain(empty.doc), nullptr);
    Vector<MorvaneElement*> out;
    EXPECT_EQ(element_query_descendants(empty.doc, nullptr, false, ElementQuery{}, out),
              Status::ok);
    EXPECT_TRUE(out.empty());
}

TEST(ElementIndex, OrderExtentsAndGroups) {
    Doc d;
    MorvaneElement* r = build_root(d.doc, kTree);
    // element_index_build makes an index directly, without the request counting. The test frees it
    // itself at the end.
    ElementIndex* index = element_index_build(d.doc);
    ASSERT_NE(index, nullptr);
    auto order = element_index_order(index);
    Vector<MorvaneElement*> pre;
    for (MorvaneNode* n = r; n; n = tree_next_in_subtree(n, r))
        if (auto* e = as_element(n)) pre.push_back(e);
    ASSERT_EQ(Vector<MorvaneElement*>(order.begin(), order.end()), pre);
    // The root's subtree spans every position, so its end is the last index. The last element is a
    // leaf, so its end is itself.
    EXPECT_EQ(element_index_subtree_end(index, 0), order.size() - 1);
    EXPECT_EQ(element_index_subtree_end(index, order.size() - 1), order.size() - 1); // last leaf
    // Positions k..end(k) are exactly the subtree of the element at k.
    for (uint64_t k = 0; k < order.size(); ++k) {
        uint64_t size = 0;
        for (MorvaneNode* n = order[k]; n; n = tree_next_in_subtree(n, order[k]))
            size += n->kind == NodeKind::element;
        // Ends are inclusive. For example, position 1 (item#1) holds item#1, x:item and leaf, so
        // its end is 3 and 3 - 1 + 1 = 3.
        EXPECT_EQ(element_index_subtree_end(index, k) - k + 1, size) << k;
        // Preset to a value that is not a valid position, so the check shows that
        // element_index_position wrote it.
        uint64_t pos = 99;
        ASSERT_TRUE(element_index_position(index, order[k], &pos));
        EXPECT_EQ(pos, k);
    }
    // Created in the same document but never linked, so it has no position in the index.
    MorvaneElement* stranger = morvane_element_create(d.doc, "item");
    uint64_t pos = 0;
    EXPECT_FALSE(element_index_position(index, stranger, &pos));

    using Positions = std::vector<uint64_t>;
    auto positions = [](std::span<const uint64_t> s) { return Positions(s.begin(), s.end()); };
    // by_value is expected to return true even when nothing matches, including for an attribute
    // that no element has.
    auto by_value = [&](const char* name, const char* value) {
        std::span<const uint64_t> out;
        EXPECT_TRUE(element_index_by_value(index, name, value, &out));
        return out;
    };
    const struct {
        const char* what;
        std::span<const uint64_t> got;
        Positions want;
    } kGroups[] = {
        {"name: x:item shares the local name", element_index_by_name(index, "item"), {1, 2, 5, 6}},
        {"name: qualified names are not keys", element_index_by_name(index, "x:item"), {}},
        {"attribute", element_index_by_attribute(index, "k"), {1, 2, 4, 6, 7}},
        {"value", by_value("k", "a"), {1, 4, 7}},
        {"empty value", by_value("k", ""), {2}},
        {"value of another attribute", by_value("id", "a"), {}},
        {"missing attribute", by_value("zz", "a"), {}},
    };
    // Groups are lists of positions in ascending document order. Names are keyed by local name, so
    // x:item at position 2 joins "item" and "x:item" finds nothing.
    for (const auto& g : kGroups) EXPECT_EQ(positions(g.got), g.want) << g.what;
    element_index_free(index);
}

// The changes build on each other: each one acts on the tree the previous ones left. The last one,
// clear, leaves r alone.
TEST(ElementIndex, QueriesAgreeBeforeAndAfterTheBuildAndAfterEveryChange) {
    Doc d, other;
    MorvaneElement* r = build_root(d.doc, kTree);
    // An element of another document, linked by the "insert" change.
    MorvaneElement* foreign = build(other.doc, "<item k=\"a\"><leaf id=\"f\"/></item>");
    // Returns the last element in document order with that name, using the document query itself,
    // or null if there is none.
    auto find = [&](const char* name) {
        Vector<MorvaneElement*> out;
        ElementQuery q;
        q.name = name;
        EXPECT_EQ(element_query_descendants(d.doc, nullptr, true, q, out), Status::ok);
        return out.empty() ? nullptr : out.back();
    };
    const struct {
        const char* what;
        std::function<void()> change;
    } kChanges[] = {
        {"nothing", [] {}},
        {"append",
         [&] {
             ASSERT_EQ(
                 morvane_element_append_child(find("group"), morvane_element_create(d.doc, "item")),
                 0);
         }},
        {"prepend before everything",
         [&] {
             ASSERT_EQ(morvane_element_prepend_child(r, morvane_element_new_with_attributes(
                                                            d.doc, "leaf", nullptr, nullptr, 0)),
                       0);
         }},
        {"insert", [&] { ASSERT_EQ(morvane_element_insert_before(find("group"), foreign), 0); }},
        {"move", [&] { ASSERT_EQ(morvane_element_append_child(r, find("group")), 0); }},
        {"remove", [&] { ASSERT_EQ(morvane_node_unlink(find("leaf")), 0); }},
        {"rename", [&] { ASSERT_EQ(morvane_element_set_name(find("group"), "item"), 0); }},
        {"set attribute",
         [&] { ASSERT_EQ(morvane_element_set_attribute(find("item"), "k", "b"), 0); }},
        {"set text", [&] { ASSERT_EQ(morvane_element_set_text(find("item"), "x"), 0); }},
        {"copy in", [&] { ASSERT_NE(morvane_element_append_copy(r, r), nullptr); }},
        {"clear", [&] { ASSERT_EQ(morvane_element_remove_children(r), 0); }},
    };
    // After each change the index must be gone. The first round of queries then walks the tree and
    // leads to a build, and the second round answers from that index.
    for (const auto& c : kChanges) {
        SCOPED_TRACE(c.what);
        c.change();
        // For "nothing" this holds because nothing has requested the index yet.
        ASSERT_EQ(d.doc->element_index.data, nullptr);
        expect_queries_agree(d.doc); // the first request answers from the tree
        ASSERT_NE(d.doc->element_index.data, nullptr);
        expect_queries_agree(d.doc); // later requests from the index
    }
}

// A context that is not in the tree has no position in the index, so the query must still walk its
// subtree. Here that finds the loose item and its child, both k=a.
TEST(ElementIndex, DetachedContextsAnswerFromTheTree) {
    Doc d;
    build_root(d.doc, kTree);
    MorvaneElement* loose = build(d.doc, "<item k=\"a\"><item k=\"a\"/></item>");
    element_index_obtain(d.doc);
    ASSERT_NE(element_index_obtain(d.doc), nullptr);
    ElementQuery q;
    q.attribute = "k";
    q.value = "a";
    Vector<MorvaneElement*> out;
    ASSERT_EQ(element_query_descendants(d.doc, loose, true, q, out), Status::ok);
    EXPECT_EQ(out, walk(loose, true, q));
    EXPECT_EQ(out.size(), 2u);
}

// Values still holding references are grouped, and matched, by their decoded text.
TEST(ElementIndex, UndecodedValuesAreGroupedDecoded) {
    // The attribute holds an unresolved character reference, flagged as raw. Both orders must
    // group and match it as its decoded text, alongside the plain k="a".
    for (bool index_first : {true, false}) {
        SCOPED_TRACE(index_first ? "index built first" : "tree walked first");
        Doc d;
        MorvaneElement* r = build_root(d.doc, "<r><e k=\"a\"/></r>");
        MorvaneElement* raw = morvane_element_create_child(r, "e");
        MorvaneAttribute* a = attribute_new(d.doc, "k", "&#97;");
        a->attr_flags |= kAttrRawRefs;
        element_append_attribute(raw, a);
        ElementQuery q;
        q.attribute = "k";
        q.value = "a";
        Vector<MorvaneElement*> first, second;
        // With the request already counted, the first query below builds the index. Without it,
        // the first query walks the tree and the second builds.
        if (index_first) element_index_obtain(d.doc); // counts the first request: next one builds
        ASSERT_EQ(element_query_descendants(d.doc, nullptr, true, q, first), Status::ok);
        ASSERT_EQ(element_query_descendants(d.doc, nullptr, true, q, second), Status::ok);
        EXPECT_EQ(first.size(), 2u);
        EXPECT_EQ(first, second);
        // The plain e comes first among r's children, so it is the one found. The raw text itself
        // is no value to match against.
        EXPECT_EQ(morvane_element_find_child_by_attr(r, "e", "k", "a"),
                  morvane_element_child(r, 0));
        EXPECT_EQ(morvane_element_find_child_by_attr(r, nullptr, "k", "&#97;"), nullptr);
    }
}
