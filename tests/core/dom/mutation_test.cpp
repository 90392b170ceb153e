// Tree mutation: linking, moving, refusing cycles, nodes of other documents, removal, renaming,
// text replacement, the caches every change resets, and a randomized sequence of changes
// checked against a plain model of the tree.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/element_index.h"
#include "core/dom/mutation.h"
#include "core/dom/node_build.h"
#include "morvane.h"
#include "tree_fixture.h"
#include "support/cpu_clock.h"

using namespace morvane;
using tree_fixture::build;
using tree_fixture::build_root;
using tree_fixture::check_links;
using tree_fixture::document_node;
using tree_fixture::dump;

namespace {

// Owns one document for the length of a test and frees it on every exit. A member is set to null
// where the test frees the document itself.
struct Doc {
    MorvaneDocument* doc = morvane_document_create();
    ~Doc() { morvane_document_free(doc); }
};

// Passes an element where a node pointer is wanted, through the implicit conversion, for
// comparisons and for calls that take a node.
MorvaneNode* node(MorvaneElement* e) {
    return e;
}

} // namespace

// Starts from an element child a and a text child t, so text nodes also serve as reference points.
TEST(Mutation, AppendPrependAndInsertOrderChildren) {
    Doc d;
    MorvaneElement* r = build_root(d.doc, "<r><a/>t</r>");
    MorvaneNode* a = r->first_child;
    MorvaneNode* t = element_last_child(r);
    MorvaneElement* n = morvane_element_create(d.doc, "n");
    MorvaneElement* m = morvane_element_create(d.doc, "m");
    MorvaneElement* p = morvane_element_create(d.doc, "p");
    MorvaneElement* q = morvane_element_create(d.doc, "q");
    // Trace: a t n, then m appended, then p prepended, then q before a gives p q a t n m.
    ASSERT_EQ(morvane_element_insert_after(t, n), 0); // after the last child: becomes last
    ASSERT_EQ(morvane_element_append_child(r, m), 0);
    ASSERT_EQ(morvane_element_prepend_child(r, p), 0);
    ASSERT_EQ(morvane_element_insert_before(a, q), 0);
    EXPECT_EQ(dump(r), "<r><p/><q/><a/>t<n/><m/></r>");
    // Moving within the tree takes the node out of its old place.
    ASSERT_EQ(morvane_element_append_child(morvane_element_child(r, 2), p), 0);
    ASSERT_EQ(morvane_element_insert_after(p, t), 0);
    EXPECT_EQ(dump(r), "<r><q/><a><p/>t</a><n/><m/></r>");
    ASSERT_EQ(morvane_element_insert_before(m, n), 0); // already there: stays
    EXPECT_EQ(dump(r), "<r><q/><a><p/>t</a><n/><m/></r>");
    // q is already r's child. Appending it again moves it to the end and adds no duplicate.
    ASSERT_EQ(morvane_element_add_child_addr(r, q), 0);
    EXPECT_EQ(dump(r), "<r><a><p/>t</a><n/><m/><q/></r>");
    // Only element children are counted: a, n, m and q.
    EXPECT_EQ(morvane_element_child_count(r), 4u);
    check_links(r);
    // A prefixed name is split, and the new child goes last. An empty name or a null parent yields
    // null.
    MorvaneElement* c = morvane_element_create_child(r, "x:c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(element_last_child(r), node(c));
    EXPECT_STREQ(element_prefix(c), "x");
    EXPECT_EQ(morvane_element_create_child(r, ""), nullptr);
    EXPECT_EQ(morvane_element_create_child(nullptr, "a"), nullptr);
}

// Each call below must be refused without effect, so all of them run against the same tree. -5
// marks a refused change and -4 a null argument.
TEST(Mutation, RefusedChangesLeaveTheTreeAlone) {
    Doc d;
    MorvaneElement* r = build_root(d.doc, "<r><a><b><c/></b></a>t<!--k--></r>");
    MorvaneElement* a = morvane_element_child(r, 0);
    const std::string before = dump(r);
    const uint32_t count = d.doc->mutation_count;
    // The text node that follows a.
    MorvaneNode* t = a->next;
    MorvaneNode* dn = document_node(d.doc);
    static const char* kWhat[] = {
        "append to itself",
        "append an ancestor",
        "prepend the root below",
        "insert_before(t, t)",
        "insert_after(a, a)",
        "insert ancestor before",
        "append document node",
        "insert document node",
        "append under a text",
        "insert beside detached",
        "element at top level",
        "NULL parent",
        "NULL node",
    };
    MorvaneElement* b = morvane_element_child(a, 0);
    MorvaneElement* cc = morvane_element_child(b, 0);
    MorvaneElement* loose = morvane_element_create(d.doc, "loose");
    // The array runs the calls in order. Cycles, self-links, the document node as a child, a text
    // node used as a parent, a reference with no parent and a second element at the top level are
    // all refused.
    const int got[] = {
        morvane_element_append_child(a, a),
        morvane_element_append_child(cc, a),
        morvane_element_prepend_child(b, r),
        morvane_element_insert_before(t, t),
        morvane_element_insert_after(a, a),
        morvane_element_insert_before(cc, a),
        morvane_element_append_child(a, dn),
        morvane_element_insert_after(t, dn),
        morvane_element_append_child(reinterpret_cast<MorvaneElement*>(t), loose),
        morvane_element_insert_before(loose, t),
        morvane_element_insert_before(r, loose),
        morvane_element_append_child(nullptr, t),
        morvane_element_insert_after(t, nullptr),
    };
    const int want[] = {-5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -4, -4};
    for (std::size_t i = 0; i < std::size(got); ++i) EXPECT_EQ(got[i], want[i]) << kWhat[i];
    // A refused call must not change the tree, the mutation count or the loose element's parent.
    EXPECT_EQ(dump(r), before);
    EXPECT_EQ(d.doc->mutation_count, count);
    EXPECT_EQ(loose->parent, nullptr);
    check_links(r);
}

// A 100,000-deep chain built by linking new elements at its bottom: the cycle check must not
// walk every ancestor for an element that has no children (it cannot be one of them).
TEST(Mutation, BuildingADeepChainByLinkingIsLinear) {
    // Each step links a childless element at the bottom, by prepend or append in turn, and a
    // sibling beside it, then moves down. The depth ends at 100,000.
    Doc d;
    MorvaneElement* r = build_root(d.doc, "<r/>");
    MorvaneElement* bottom = r;
    const auto start = morvane_test::CpuClock::now();
    for (int i = 0; i < 100000; ++i) {
        MorvaneElement* e = morvane_element_create(d.doc, "d");
        MorvaneElement* sibling = morvane_element_create(d.doc, "s");
        ASSERT_EQ(i % 2 ? morvane_element_append_child(bottom, e)
                        : morvane_element_prepend_child(bottom, e),
                  0);
        ASSERT_EQ(i % 2 ? morvane_element_insert_after(e, sibling)
                        : morvane_element_insert_before(e, sibling),
                  0);
        bottom = e;
    }
    // Linear work takes well under a second; walking every ancestor took half a minute.
    EXPECT_LT(morvane_test::CpuClock::now() - start,
              morvane_test::budget(std::chrono::seconds(10)));
    // Elements with children are still checked against every ancestor.
    MorvaneElement* top = morvane_element_first_child(r, "d");
    // top has children, so the ancestor walk is still needed to refuse putting it below its own
    // descendant.
    EXPECT_EQ(morvane_element_append_child(bottom, top), -5);
    EXPECT_EQ(morvane_element_insert_before(bottom, top), -5);
    // A childless element is still refused as its own child.
    EXPECT_EQ(morvane_element_append_child(bottom, bottom), -5);
    EXPECT_EQ(bottom->first_child, nullptr);
}

// Linking nodes of b into a links copies. b's tree stays as it was, and every linked node belongs
// to a.
TEST(Mutation, NodesOfAnotherDocumentAreCopied) {
    Doc a, b;
    MorvaneElement* ra = build_root(a.doc, "<ra/>");
    MorvaneElement* rb = build_root(b.doc, "<rb><x k=\"v\"><y>deep</y></x>one<z/></rb>");
    const std::string b_before = dump(rb);
    MorvaneElement* x = morvane_element_child(rb, 0);
    MorvaneNode* one = x->next;

    ASSERT_EQ(morvane_element_append_child(ra, x), 0);
    // Only the text node is copied, not the siblings that follow it.
    ASSERT_EQ(morvane_element_prepend_child(ra, one), 0); // one text node, not its siblings
    MorvaneNode* linked = nullptr;
    // The out value reports the node actually linked. Here that is a new copy, distinct from x,
    // placed as the last child.
    ASSERT_EQ(morvane_element_add_child_addr_installed(ra, x, &linked), 0);
    ASSERT_NE(linked, nullptr);
    EXPECT_NE(linked, node(x));
    EXPECT_EQ(linked, element_last_child(ra));
    // Child 1 of rb counts elements only, so it is z, inserted before the last x copy.
    ASSERT_EQ(morvane_element_insert_before(element_last_child(ra), morvane_element_child(rb, 1)), 0);
    EXPECT_EQ(dump(rb), b_before);

    const std::string want = "<ra>one<x k=\"v\"><y>deep</y></x><z/><x k=\"v\"><y>deep</y></x></ra>";
    EXPECT_EQ(dump(ra), want);
    for (const MorvaneNode* n = ra; n; n = tree_next_in_subtree(n, ra)) ASSERT_EQ(node_doc(n), a.doc);
    // Nothing of the copies points into b: freeing it leaves a whole.
    morvane_document_free(b.doc);
    // Cleared so that b's holder does not free the same document again.
    b.doc = nullptr;
    EXPECT_EQ(dump(ra), want);
    check_links(ra);
    // The same document: the node itself is linked.
    MorvaneElement* own = morvane_element_create(a.doc, "own");
    ASSERT_EQ(morvane_element_add_child_addr_installed(ra, own, &linked), 0);
    EXPECT_EQ(linked, node(own));
    // A null parent gives -4. The out value still reads own after the refused call.
    EXPECT_EQ(morvane_element_add_child_addr_installed(nullptr, own, &linked), -4);
    EXPECT_EQ(linked, node(own));
}

TEST(Mutation, RemovedNodesStayUsableAndCanMoveToAnotherDocument) {
    Doc a, b;
    MorvaneElement* ra = build_root(a.doc, "<ra><k i=\"1\"><g>txt</g></k>&amp;<!--c--><l/></ra>");
    MorvaneElement* rb = build_root(b.doc, "<rb/>");
    MorvaneElement* k = morvane_element_child(ra, 0);
    MorvaneNode* amp = k->next;

    // The entity becomes a text node. Once unlinked it has no parent, so a second unlink gives -6.
    EXPECT_EQ(morvane_node_unlink(amp), 0);
    EXPECT_EQ(morvane_node_unlink(amp), -6); // its parent link is gone
    EXPECT_EQ(morvane_element_remove_child(node(ra), k), 0);
    // k is no longer r's child, so a second removal gives -5.
    EXPECT_EQ(morvane_element_remove_child(node(ra), k), -5);
    EXPECT_EQ(dump(ra), "<ra><!--c--><l/></ra>");
    EXPECT_EQ(morvane_element_set_attribute(k, "j", "2"), 0); // a removed element still works
    EXPECT_EQ(dump(k), "<k i=\"1\" j=\"2\"><g>txt</g></k>");

    ASSERT_EQ(morvane_element_remove_children(node(ra)), 0);
    EXPECT_EQ(ra->first_child, nullptr);
    EXPECT_EQ(morvane_element_child_count(ra), 0u);
    // k belongs to a and rb to b, so what is linked here must outlive freeing a. The dump and text
    // checks after the free test this.
    ASSERT_EQ(morvane_element_append_child(rb, k), 0);
    morvane_document_free(a.doc);
    a.doc = nullptr;
    EXPECT_EQ(dump(rb), "<rb><k i=\"1\" j=\"2\"><g>txt</g></k></rb>");
    EXPECT_STREQ(morvane_element_text(node(rb)), "txt");
    check_links(rb);

    // Static, so the calls in these initializers run only the first time this line is reached.
    static const struct {
        const char* what;
        int got;
        int want;
    } kCases[] = {
        {"unlink NULL", morvane_node_unlink(nullptr), -4},
        {"unlink the root", morvane_node_unlink(node(rb)), -6},
        {"unlink the document node", morvane_node_unlink(document_node(b.doc)), -6},
        {"remove_child NULL", morvane_element_remove_child(node(rb), nullptr), -4},
        {"remove_child from a text",
         morvane_element_remove_child(
             morvane_element_child(morvane_element_child(rb, 0), 0)->first_child, node(rb)),
         -5},
        {"remove_children NULL", morvane_element_remove_children(nullptr), -4},
    };
    for (const auto& c : kCases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Top-level nodes are linked beside the root, using it as the reference. They are then read and
// removed through the document node.
TEST(Mutation, TopLevelNodesThroughTheDocumentNode) {
    Doc d;
    MorvaneElement* r = build_root(d.doc, "<r/>");
    MorvaneNode* dn = document_node(d.doc);
    TextLeafNode* c1 = comment_node_new(d.doc, "one", 3);
    PiNode* pi = pi_node_new(d.doc, "t", "d");
    ASSERT_EQ(morvane_element_insert_before(r, c1), 0);
    ASSERT_EQ(morvane_element_insert_after(r, pi), 0);
    MorvaneNode* kids[4];
    // With a buffer the call fills it and returns the count. With null and zero it only counts.
    ASSERT_EQ(morvane_node_children(dn, kids, 4), 3u);
    EXPECT_EQ(kids[0], c1);
    EXPECT_EQ(kids[2], pi);
    EXPECT_EQ(morvane_element_remove_child(dn, c1), 0);
    EXPECT_EQ(morvane_node_children(dn, nullptr, 0), 2u);
    // Moving a top-level comment into the tree takes it off the top level.
    ASSERT_EQ(morvane_element_append_child(r, pi), 0);
    EXPECT_EQ(morvane_node_children(dn, nullptr, 0), 1u);
    EXPECT_EQ(dump(r), "<r><?t d?></r>");
    // Removing the root through the document node clears the document's root. Removing it again
    // gives -5.
    EXPECT_EQ(morvane_element_remove_child(dn, r), 0);
    EXPECT_EQ(morvane_document_root(d.doc), nullptr);
    EXPECT_EQ(morvane_element_remove_child(dn, r), -5);
}

// The cases build on each other: a refused name keeps the last name that was accepted. The
// namespace cache is made stale before each call, so only accepted renames are seen to clear it.
TEST(Mutation, SetName) {
    Doc d;
    MorvaneElement* r = build_root(d.doc, "<r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><e/></r>");
    MorvaneElement* e = morvane_element_child(r, 0);
    ElementExtension* ext = element_extension_obtain(e);
    static const struct {
        const char* name;
        int status;
        const char* local; // expected after the call
        const char* prefix;
    } kCases[] = {
        {"p:x", 0, "x", "p"},     {"y", 0, "y", nullptr},      {"", -5, "y", nullptr},
        {"p:", -5, "y", nullptr}, {nullptr, -5, "y", nullptr}, {":z", 0, "z", ""},
        {"q:w", 0, "w", "q"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name ? c.name : "(NULL)");
        ext->namespace_uri_cache = "urn:stale";
        EXPECT_EQ(morvane_element_set_name(e, c.name), c.status);
        EXPECT_STREQ(morvane_element_name(e), c.local);
        if (c.prefix)
            EXPECT_STREQ(element_prefix(e), c.prefix);
        else
            EXPECT_EQ(element_prefix(e), nullptr);
        // The name hash must follow the local name both after a rename and after a refusal.
        EXPECT_EQ(e->name_hash, element_name_hash(c.local, std::strlen(c.local)));
        if (c.status == 0) {
            EXPECT_EQ(ext->namespace_uri_cache, nullptr);
        }
    }
    // After the last rename to q:w, prefix q resolves through r's declaration.
    EXPECT_STREQ(namespace_lookup(e, element_prefix(e)), "urn:q");
    // A lookup by the new local name finds e.
    EXPECT_EQ(morvane_element_first_child(r, "w"), e);
    EXPECT_EQ(morvane_element_set_name(nullptr, "a"), -4);
    EXPECT_EQ(morvane_element_set_name(
                  reinterpret_cast<MorvaneElement*>(comment_node_new(d.doc, "c", 1)), "a"),
              -5);
}

// set_text removes every child, elements included, and the removed elements are left detached.
TEST(Mutation, SetTextAndNewWithAttributes) {
    Doc d;
    MorvaneElement* r = build_root(d.doc, "<r><a/>old<b/></r>");
    MorvaneElement* a = morvane_element_child(r, 0);
    ASSERT_EQ(morvane_element_set_text(r, "new"), 0);
    EXPECT_EQ(dump(r), "<r>new</r>");
    EXPECT_EQ(a->parent, nullptr);
    // Zero because only element children are counted. The text node remains.
    EXPECT_EQ(morvane_element_child_count(r), 0u);
    ASSERT_EQ(morvane_element_set_text(r, nullptr), 0);
    EXPECT_EQ(dump(r), "<r/>");
    EXPECT_EQ(morvane_element_set_text(nullptr, "x"), -4);

    const char* names[] = {"a", "p:b", "a"};
    const char* values[] = {"1", nullptr, "3"};
    // The repeated "a" does not add a second attribute: its later value replaces the first in its
    // place, so a="3" comes before p:b. A null value is written as empty.
    MorvaneElement* e = morvane_element_new_with_attributes(d.doc, "e", names, values, 3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(dump(e), "<e a=\"3\" p:b=\"\"/>");
    EXPECT_EQ(e->parent, nullptr);
    // With no values array every attribute is empty.
    MorvaneElement* f = morvane_element_new_with_attributes(d.doc, "f", names, nullptr, 2);
    EXPECT_EQ(dump(f), "<f a=\"\" p:b=\"\"/>");
    const char* bad[] = {"a", nullptr};
    // A null name in the list, or a null list with a non-zero count, yields null. A null list with
    // a zero count gives a bare element.
    EXPECT_EQ(morvane_element_new_with_attributes(d.doc, "g", bad, nullptr, 2), nullptr);
    EXPECT_EQ(morvane_element_new_with_attributes(d.doc, "g", nullptr, nullptr, 1), nullptr);
    EXPECT_NE(morvane_element_new_with_attributes(d.doc, "g", nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(morvane_element_new_with_attributes(nullptr, "g", nullptr, nullptr, 0), nullptr);
}

// Every kind of change raises the mutation count and drops the element index; renames drop
// the index only (document order is unchanged).
TEST(Mutation, ChangesResetTheCaches) {
    // Changes build on each other, so removals here take what earlier appends added.
    Doc d;
    MorvaneElement* r = build_root(d.doc, "<r><a/><b/>t<c/></r>");
    MorvaneElement* a = morvane_element_child(r, 0);
    MorvaneElement* b = morvane_element_child(r, 1);
    const struct {
        const char* what;
        std::function<int()> change;
        bool counts;             // raises the mutation count
        MorvaneElement* stamped; // element whose change stamp moves
    } kChanges[] = {
        {"append",
         [&] { return morvane_element_append_child(r, morvane_element_create(d.doc, "n")); }, true,
         r},
        {"prepend",
         [&] { return morvane_element_prepend_child(r, morvane_element_create(d.doc, "n")); }, true,
         r},
        {"insert_before",
         [&] { return morvane_element_insert_before(b, morvane_element_create(d.doc, "n")); }, true,
         r},
        {"insert_after",
         [&] { return morvane_element_insert_after(b, morvane_element_create(d.doc, "n")); }, true,
         r},
        {"unlink", [&] { return morvane_node_unlink(element_last_child(r)); }, true, r},
        {"remove_child", [&] { return morvane_element_remove_child(r, r->first_child); }, true, r},
        {"create_child", [&] { return morvane_element_create_child(a, "k") ? 0 : -1; }, true, a},
        {"set_text", [&] { return morvane_element_set_text(a, "x"); }, true, a},
        {"set_text over text", [&] { return morvane_element_set_text(a, "y"); }, true, a},
        {"remove_children", [&] { return morvane_element_remove_children(a); }, true, a},
        {"append_copy", [&] { return morvane_element_append_copy(r, b) ? 0 : -1; }, true, r},
        {"set_name", [&] { return morvane_element_set_name(b, "bb"); }, false, b},
    };
    // The index is requested twice so that it exists before every change.
    for (const auto& c : kChanges) {
        SCOPED_TRACE(c.what);
        element_index_obtain(d.doc);
        ASSERT_NE(element_index_obtain(d.doc), nullptr);
        const uint32_t count = d.doc->mutation_count;
        const uint32_t stamp = c.stamped->state;
        ASSERT_EQ(c.change(), 0);
        EXPECT_EQ(d.doc->element_index.data, nullptr);
        // Renames must leave the count unchanged, while every other change must raise it.
        EXPECT_EQ(d.doc->mutation_count != count, c.counts);
        // Even a rename moves the stamp of the element it touched.
        EXPECT_NE(c.stamped->state, stamp);
        check_links(r);
    }
}

// ---- Randomized changes against a model -----------------------------------------------------

namespace {

// The model: plain nodes with a parent and a vector of children.
struct MNode {
    // The children are kept in order, so dumps of the model and of the real tree can be compared
    // as strings.
    NodeKind kind;
    std::string label; // qualified name or text
    MNode* parent = nullptr;
    std::vector<MNode*> kids;
};

// Holds the model nodes and maps each real node to its model node.
class Model {
public:
    MNode* make(NodeKind kind, std::string label) {
        store_.push_back(MNode{kind, std::move(label), nullptr, {}});
        return &store_.back();
    }
    // Returns a reference that can be assigned. Through operator[], an unknown node gets a null
    // entry first.
    MNode*& of(const MorvaneNode* n) { return map_[n]; }
    // Maps a real copy onto a new model copy of `m`, walking both in step.
    MNode* mirror_copy(const MNode* m, const MorvaneNode* real) {
        MNode* c = make(m->kind, m->label);
        map_[real] = c;
        if (auto* e = as_element(real)) {
            const MorvaneNode* r = e->first_child;
            for (const MNode* k : m->kids) {
                MNode* kc = mirror_copy(k, r); // the model is small: recursion is fine here
                kc->parent = c;
                c->kids.push_back(kc);
                r = r->next;
            }
        }
        return c;
    }
    // A parentless node is left alone. Otherwise it must be found among its parent's children.
    static void detach(MNode* m) {
        if (!m->parent) return;
        auto& v = m->parent->kids;
        v.erase(std::find(v.begin(), v.end(), m));
        m->parent = nullptr;
    }
    // True when a is e itself or one of e's ancestors: the case in which linking a under e would
    // make a cycle.
    static bool is_self_or_ancestor(const MNode* a, const MNode* e) {
        for (; e; e = e->parent)
            if (e == a) return true;
        return false;
    }
    // Prints the model in the form the real dump is compared against. Text and other kinds print
    // their label alone.
    static std::string dump(const MNode* m) {
        std::string s;
        switch (m->kind) {
        case NodeKind::element:
            s.append("<").append(m->label);
            if (m->kids.empty()) return s.append("/>");
            s.append(">");
            for (const MNode* k : m->kids) s.append(dump(k));
            return s.append("</").append(m->label).append(">");
        case NodeKind::comment:
            return s.append("<!--").append(m->label).append("-->");
        default:
            return m->label;
        }
    }

private:
    // A deque, so pointers to model nodes stay valid as more are added at the back.
    std::deque<MNode> store_;
    std::unordered_map<const MorvaneNode*, MNode*> map_;
};

// The prefix and a colon come first only if the element has a prefix.
std::string qualified(const MorvaneElement* e) {
    std::string q;
    if (element_prefix(e)) q.append(element_prefix(e)).append(":");
    return q.append(e->name);
}

} // namespace

// a is changed at random. b only supplies nodes to link and copies to take, so its tree must stay
// as it was. The node lists also keep every detached node, so changes hit loose subtrees too.
TEST(Mutation, RandomizedChangesMatchAModel) {
    Doc a, b;
    Model model;
    std::vector<MorvaneNode*> nodes_a; // every node ever made in a
    std::vector<MorvaneNode*> nodes_b;
    // Preorder visits a parent before its children, so a parent's model node always exists before
    // a child links to it.
    auto adopt = [&](MorvaneNode* top, std::vector<MorvaneNode*>& list) {
        for (MorvaneNode* n = top; n; n = tree_next_in_subtree(n, top)) {
            list.push_back(n);
            // Elements are labelled by qualified name, comments by their raw text, and other nodes
            // by their text content.
            MNode* m = model.make(n->kind, n->kind == NodeKind::element ? qualified(as_element(n))
                                           : n->kind == NodeKind::comment
                                               ? static_cast<TextLeafNode*>(n)->text
                                               : text_content(n));
            model.of(n) = m;
            if (n->parent) {
                m->parent = model.of(n->parent);
                m->parent->kids.push_back(m);
            }
        }
    };
    // A copy made in a is mirrored from the source's model subtree, and all its nodes join a's
    // list so later steps can pick them.
    auto add_copy = [&](MorvaneNode* real_copy, MorvaneNode* source) {
        MNode* m = model.mirror_copy(model.of(source), real_copy);
        (void)m;
        for (MorvaneNode* n = real_copy; n; n = tree_next_in_subtree(n, real_copy))
            nodes_a.push_back(n);
        return model.of(real_copy);
    };
    MorvaneElement* ra = build_root(a.doc, "<ra><x>1</x><y><z/>2</y><!--c--></ra>");
    MorvaneElement* rb = build_root(b.doc, "<rb><p>bp<q/></p>bt<!--bc--></rb>");
    adopt(ra, nodes_a);
    adopt(rb, nodes_b);
    // Four parentless elements, so moves of detached elements are also covered.
    for (int i = 0; i < 4; ++i)
        adopt(morvane_element_create(a.doc, std::string("loose").append(std::to_string(i)).c_str()),
              nodes_a);
    const std::string b_before = dump(rb);

    // A fixed seed makes every run take the same sequence, so a failing step can be reproduced.
    std::mt19937 rng(20261212);
    auto pick = [&](std::vector<MorvaneNode*>& v) { return v[rng() % v.size()]; };
    // Each list always holds its root element, so the loop ends.
    auto pick_element = [&](std::vector<MorvaneNode*>& v) {
        for (;;)
            if (MorvaneNode* n = pick(v); n->kind == NodeKind::element)
                return static_cast<MorvaneElement*>(n);
    };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        const int op = static_cast<int>(rng() % 9);
        // One step in five takes its node from b. Such a node is copied, never moved.
        const bool foreign = rng() % 5 == 0;
        MorvaneNode* n = foreign ? pick(nodes_b) : pick(nodes_a);
        MorvaneElement* p = pick_element(nodes_a);
        MNode* mn = model.of(n);
        MNode* mp = model.of(p);
        int status = 0, want = 0;
        switch (op) {
        case 0:
        case 1: { // append or prepend
            const bool prepend = op == 1;
            // Only a node of the same document can make a cycle. A copy is always new.
            if (!foreign && n->kind == NodeKind::element && Model::is_self_or_ancestor(mn, mp))
                want = -5;
            MorvaneNode* linked = nullptr;
            // Appending goes through the entry that reports the linked node, so that path is
            // covered too.
            status = prepend ? morvane_element_prepend_child(p, n)
                             : morvane_element_add_child_addr_installed(p, n, &linked);
            if (want == 0 && status == 0) {
                // The node actually linked. For a foreign node this is the copy, not n.
                MorvaneNode* real = prepend ? p->first_child : element_last_child(p);
                MNode* m = foreign ? add_copy(real, n) : mn;
                // Only a node of this document leaves its old place in the model.
                if (!foreign) Model::detach(m);
                m->parent = mp;
                if (prepend)
                    mp->kids.insert(mp->kids.begin(), m);
                else
                    mp->kids.push_back(m);
            }
            break;
        }
        case 2:
        case 3: { // insert before or after a reference with a parent
            MorvaneNode* ref = pick(nodes_a);
            // Skips the whole step, checks included, because the references beside the root are
            // not modelled.
            if (ref->state & kNodeTopLevel) continue; // the top-level list is not modelled
            MNode* mref = model.of(ref);
            const bool after = op == 3;
            // Refused when the reference has no parent, when it is the node itself, or when the
            // node is an ancestor of the reference's parent.
            if (!mref->parent || n == ref ||
                (!foreign && n->kind == NodeKind::element &&
                 Model::is_self_or_ancestor(mn, mref->parent)))
                want = -5;
            status = after ? morvane_element_insert_after(ref, n)
                           : morvane_element_insert_before(ref, n);
            if (want == 0 && status == 0) {
                // The node actually linked: the copy for a foreign node, otherwise n itself.
                MorvaneNode* real = after ? ref->next : node_prev(ref);
                MNode* m = foreign ? add_copy(real, n) : mn;
                if (!foreign) Model::detach(m);
                MNode* parent = mref->parent;
                auto pos = std::find(parent->kids.begin(), parent->kids.end(), mref);
                if (after) ++pos;
                parent->kids.insert(pos, m);
                m->parent = parent;
            }
            break;
        }
        case 4: { // unlink or remove_child
            // Removals in b would change the tree that must stay unchanged.
            if (foreign) continue;
            if (rng() % 2) {
                // unlink needs a parent and otherwise gives -6. remove_child needs p to be that
                // parent and otherwise gives -5.
                want = mn->parent ? 0 : -6;
                status = morvane_node_unlink(n);
            } else {
                want = mn->parent == mp ? 0 : -5;
                status = morvane_element_remove_child(p, n);
            }
            if (want == 0) Model::detach(mn);
            break;
        }
        case 5: { // set_text
            std::string text("t");
            text.append(std::to_string(step));
            status = morvane_element_set_text(p, text.c_str());
            // Iterates over a copy, because detach erases from mp's children during the loop.
            for (MNode* k : std::vector<MNode*>(mp->kids)) Model::detach(k);
            MNode* m = model.make(NodeKind::text, text);
            // When p held exactly one text node, set_text keeps that node. It is then added to the
            // list again and mapped to the new model node.
            model.of(p->first_child) = m;
            nodes_a.push_back(p->first_child);
            m->parent = mp;
            mp->kids.push_back(m);
            break;
        }
        case 6: { // set_name
            // Gives n0 to n9 or p:n0 to p:n9. The prefix p is declared nowhere and is still
            // expected to be accepted.
            std::string name(rng() % 2 ? "n" : "p:n");
            name.append(std::to_string(step % 10));
            status = morvane_element_set_name(p, name.c_str());
            mp->label = name;
            break;
        }
        case 7: { // copy in, from either document
            MorvaneElement* src = foreign ? pick_element(nodes_b) : pick_element(nodes_a);
            // The source may be p or an ancestor of p, and the call is still required to succeed.
            MorvaneElement* c = morvane_element_append_copy(p, src);
            ASSERT_NE(c, nullptr);
            MNode* m = add_copy(c, src);
            m->parent = mp;
            mp->kids.push_back(m);
            break;
        }
        case 8: { // copy out and back
            // Copies into b are never linked, so b's tree is untouched. Each copy must print the
            // same as p's model.
            MorvaneElement* c = morvane_element_copy(p, b.doc);
            ASSERT_NE(c, nullptr);
            ASSERT_EQ(dump(c), Model::dump(mp));
            break;
        }
        }
        // want stays 0 for operations that are never refused.
        ASSERT_EQ(status, want) << "op " << op;
        ASSERT_EQ(dump(ra), Model::dump(model.of(ra)));
        ASSERT_NO_FATAL_FAILURE(check_links(ra));
        // Detached elements of a are checked as well, because steps also edit subtrees outside the
        // tree.
        for (MorvaneNode* x : nodes_a)
            if (auto* e = as_element(x); e && !e->parent) {
                ASSERT_NO_FATAL_FAILURE(check_links(e));
            }
    }
    // b's tree must be unchanged after all the copying from it and into it.
    EXPECT_EQ(dump(rb), b_before);
}
