// Random change sequences over one document, checked after every step against plain walks of
// the tree: links both ways (child lists and the top-level list), the indexed child cursor, the
// element index, and string values. Nodes move between parents, to and from the top level, and
// in from another document.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/element_index.h"
#include "core/dom/navigation.h"
#include "core/dom/node_build.h"
#include "morvane.h"
#include "tree_fixture.h"

using namespace morvane;
using tree_fixture::build;
using tree_fixture::build_root;
using tree_fixture::check_links;
using tree_fixture::document_node;

namespace {

// Owns a fresh document and frees it when the scope ends, so a fatal assertion that returns early
// still releases both documents.
struct Doc {
    MorvaneDocument* doc = morvane_document_create();
    ~Doc() { morvane_document_free(doc); }
};

// The top-level list agrees with itself and holds the root exactly when the root is set.
void check_top_level(const MorvaneDocument* doc) {
    // prev trails the forward walk, so each node's back link is checked against the node actually
    // seen before it.
    const MorvaneNode* prev = nullptr;
    bool root_seen = false;
    for (const MorvaneNode* n = doc->first_top; n; n = n->next) {
        ASSERT_EQ(n->prev, prev);
        ASSERT_EQ(n->parent, nullptr);
        ASSERT_NE(n->state & kNodeTopLevel, 0u);
        ASSERT_EQ(node_doc(n), doc);
        // The only element allowed at the top level is the root; any other top-level node must be
        // a comment or a processing instruction.
        if (n->kind == NodeKind::element) {
            ASSERT_EQ(n, doc->root);
            root_seen = true;
        } else {
            ASSERT_TRUE(n->kind == NodeKind::comment || n->kind == NodeKind::pi);
        }
        prev = n;
    }
    // After the walk prev is the last node reached, so last_top must equal it; for an empty list
    // both are null.
    ASSERT_EQ(doc->last_top, prev);
    ASSERT_EQ(root_seen, doc->root != nullptr);
}

// The i-th child element found by walking the child list.
MorvaneElement* walk_child(const MorvaneElement* e, uint64_t i) {
    // Only element children are counted: i-- == 0 compares before decrementing, so i = 0 returns
    // the first element. Any i at or past the element count returns nullptr, which the cursor
    // checks rely on at index count.
    for (MorvaneNode* n = e->first_child; n; n = n->next)
        if (n->kind == NodeKind::element && i-- == 0) return static_cast<MorvaneElement*>(n);
    return nullptr;
}

std::vector<MorvaneElement*> walk_query(const MorvaneElement* context, bool self,
                                        const ElementQuery& q) {
    std::vector<MorvaneElement*> out;
    // Preorder walk of context's subtree; tree_next_in_subtree stops on leaving context. Context
    // itself is kept only when self is set.
    for (const MorvaneNode* n = context; n; n = tree_next_in_subtree(n, context)) {
        auto* e = const_cast<MorvaneElement*>(as_element(n));
        if (e && (e != context || self) && element_query_matches(e, q)) out.push_back(e);
    }
    return out;
}

std::string walk_text(const MorvaneElement* e) {
    std::string s;
    // Concatenates text nodes in document order; comments and other kinds add nothing.
    for (const MorvaneNode* n = e; n; n = tree_next_in_subtree(n, e))
        if (n->kind == NodeKind::text) s += text_content(n);
    return s;
}

} // namespace

TEST(TreeDifferential, RandomChangesKeepLinksCursorsAndIndexExact) {
    Doc a, b;
    // A fixed seed makes a failure reproduce at the same SCOPED_TRACE step.
    std::mt19937 rng(77);
    MorvaneElement* root = build_root(
        a.doc, "<r k=\"1\"><a k=\"1\">x<b/><c k=\"2\"/></a><!--m--><b k=\"2\"><a/>y<c/></b></r>");
    MorvaneElement* foreign_top = build_root(b.doc, "<f><a k=\"1\">fz<b k=\"2\"/></a>fy</f>");
    // This puts a comment before the root at the top level, so first_top is that comment; it lies
    // outside root's subtree and is added to nodes by hand below.
    ASSERT_EQ(morvane_element_insert_before(root, morvane_comment_node_create(a.doc, "top")), 0);

    std::vector<MorvaneNode*> nodes;   // every node ever made in a
    std::vector<MorvaneNode*> foreign; // nodes of b
    auto collect = [](MorvaneNode* top, std::vector<MorvaneNode*>& into) {
        for (MorvaneNode* n = top; n; n = tree_next_in_subtree(n, top)) into.push_back(n);
    };
    collect(root, nodes);
    nodes.push_back(a.doc->first_top);
    collect(foreign_top, foreign);
    const std::string foreign_text = walk_text(foreign_top);
    static const char* const kNames[] = {"a", "b", "c", "p:a"};
    static const ElementQuery kQueries[] = {
        {"a", nullptr, nullptr}, {"c", nullptr, nullptr}, {nullptr, "k", nullptr},
        {nullptr, "k", "1"},     {"b", "k", "2"},         {nullptr, nullptr, nullptr},
    };

    // Neither vector is ever emptied, so the modulo never divides by zero.
    auto pick = [&](std::vector<MorvaneNode*>& v) { return v[rng() % v.size()]; };
    auto pick_element = [&]() {
        for (;;)
            if (MorvaneElement* e = as_element(pick(nodes))) return e;
    };
    auto track_new = [&](MorvaneNode* n) {
        if (n) collect(n, nodes);
    };
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        MorvaneElement* p = pick_element();
        // One pick in six takes a node of b, so nodes also move in from another document.
        MorvaneNode* n = rng() % 6 == 0 ? pick(foreign) : pick(nodes);
        MorvaneNode* ref = pick(nodes);
        MorvaneNode* linked = nullptr;
        switch (rng() % 12) {
        case 0:
            morvane_element_add_child_addr_installed(p, n, &linked);
            break;
        case 1:
            morvane_element_prepend_child(p, n);
            linked = p->first_child;
            break;
        case 2:
            morvane_element_insert_before(ref, n);
            // Whatever now sits just before ref is tracked, whether or not the insert succeeded.
            linked = node_prev(ref);
            break;
        case 3:
            morvane_element_insert_after(ref, n);
            linked = ref->next;
            break;
        case 4:
            morvane_node_unlink(ref);
            break;
        case 5:
            // n need not be a child of either parent, so failing removals are exercised as well.
            morvane_element_remove_child(rng() % 2 ? document_node(a.doc) : p, n);
            break;
        case 6:
            morvane_element_set_text(p, rng() % 4 ? "t" : nullptr);
            linked = p->first_child;
            break;
        case 7:
            morvane_element_set_name(p, kNames[rng() % 4]);
            break;
        case 8:
            // A non-element n falls back to copying p into itself.
            linked = morvane_element_append_copy(p, as_element(n) ? as_element(n) : p);
            break;
        case 9:
            linked = morvane_element_create_child(p, kNames[rng() % 3]);
            break;
        case 10:
            morvane_element_set_attribute(p, "k", rng() % 2 ? "1" : "2");
            break;
        case 11:
            // One time in three p is emptied; otherwise p becomes the root when the document has
            // none and p has no parent, and in the remaining cases a new comment is placed after
            // the first top-level node, or after ref when the top level is empty.
            if (rng() % 3 == 0) {
                morvane_element_remove_children(p);
            } else if (!a.doc->root && !p->parent) {
                ASSERT_EQ(morvane_document_set_root(a.doc, p), 0);
            } else {
                linked = morvane_comment_node_create(a.doc, "c");
                morvane_element_insert_after(a.doc->first_top ? a.doc->first_top : ref, linked);
            }
            break;
        }
        // Only nodes that ended up in a are tracked. The linear search keeps nodes free of
        // duplicates, and collect adds linked's whole subtree, for example every node of a fresh
        // copy.
        if (linked && node_doc(linked) == a.doc) {
            bool known = false;
            for (MorvaneNode* k : nodes) known = known || k == linked;
            if (!known) track_new(linked);
        }

        // Links: every subtree top made so far, and the top level.
        ASSERT_NO_FATAL_FAILURE(check_top_level(a.doc));
        for (MorvaneNode* x : nodes) {
            // Only parentless nodes head a subtree; check_links covers their descendants.
            if (x->parent) continue;
            if (auto* e = as_element(x)) {
                ASSERT_NO_FATAL_FAILURE(check_links(e));
            }
        }
        // The cursor: a few runs of indexes, in both directions, against a walk.
        for (int probe = 0; probe < 3; ++probe) {
            MorvaneElement* e = pick_element();
            const uint64_t count = morvane_element_child_count(e);
            // i runs up to count inclusive, so out-of-range index count must give nullptr from
            // both. On probe 1, k runs from count down to 0, moving the cursor backward.
            for (uint64_t i = 0; i <= count; ++i) {
                const uint64_t k = probe == 1 ? count - i : i;
                ASSERT_EQ(morvane_element_child(e, k), walk_child(e, k)) << k;
            }
        }
        // The index answers as a walk does, from the root and from a random element.
        if (step % 4 == 0) {
            for (const ElementQuery& q : kQueries) {
                for (int rep = 0; rep < 2; ++rep) { // the second request uses the index
                    // A null context queries from the document's root.
                    const MorvaneElement* context = rep ? pick_element() : nullptr;
                    Vector<MorvaneElement*> found;
                    ASSERT_EQ(element_query_descendants(a.doc, context, true, q, found),
                              Status::ok);
                    const std::vector<MorvaneElement*> got(found.begin(), found.end());
                    std::vector<MorvaneElement*> want;
                    if (context)
                        want = walk_query(context, true, q);
                    else if (a.doc->root)
                        want = walk_query(a.doc->root, true, q);
                    ASSERT_EQ(got, want);
                }
            }
        }
        // String values.
        MorvaneElement* t = pick_element();
        ASSERT_EQ(std::string(morvane_element_text(t)), walk_text(t));
    }
    // The other document never changed.
    ASSERT_EQ(walk_text(foreign_top), foreign_text);
    ASSERT_NO_FATAL_FAILURE(check_links(foreign_top));
}
