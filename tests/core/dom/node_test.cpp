// Generic node calls (kinds, navigation, identity, visits, the document node) and the leaf
// nodes: creation, getters across kinds and setters. Trees are built with the internal tree
// primitives until the mutation calls exist.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "morvane.h"
#include "support/leak_check.h"

using namespace morvane;

namespace {

// Exercises the generic node calls and the leaf node kinds, mostly on trees linked with internal
// primitives such as tree_append_child and tree_unlink_child, with one parsed document at the end.
// Trace turns each callback of morvane_node_visit or morvane_node_visit_entering into a
// "+name@depth" or "-name@depth" token, so a whole walk can be compared as one string. The leaf
// tests are table driven: creation arguments, getters that answer only for certain kinds, and
// setters run through run_set_cases. run_set_cases then also checks a null node and a node of each
// other kind. Other tests cover shared source bytes, allocation failure and nodes moved out of a
// tree that must still belong to their document.
struct Doc {
    // Each test's document is freed by the destructor when its Doc leaves scope.
    MorvaneDocument* d = morvane_document_create();
    ~Doc() { morvane_document_free(d); }
    // The conversion lets a Doc be passed straight to any call that takes a MorvaneDocument*.
    operator MorvaneDocument*() const { return d; }
};

MorvaneElement* add_element(MorvaneElement* parent, const char* name) {
    // The element is created in the parent's own document, then linked as the last child with the
    // internal primitive rather than a public mutation call.
    MorvaneElement* e = morvane_element_create(parent->doc, name);
    tree_append_child(parent, e);
    return e;
}

MorvaneNode* add_leaf(MorvaneElement* parent, MorvaneNode* leaf) {
    // Returning the leaf lets a test create, append and keep the node in one expression.
    tree_append_child(parent, leaf);
    return leaf;
}

const char* str_or_null(const char* s) {
    // Mapping NULL to "(null)" lets an expected NULL sit in the same tables as strings and shows
    // it readably in failure output.
    return s ? s : "(null)";
}

// One visit call, written as "+name@depth" (entering) or "-name@depth" (leaving).
struct Trace {
    std::vector<std::string> calls;
    static int record(void* user, MorvaneNode* node, int entering, unsigned depth) {
        std::string label;
        // The getters are tried in turn and the first non-NULL one names the node; the text getter
        // also answers for CDATA nodes, so a CDATA node gets quotes like text, and the kind number
        // is the last resort.
        if (MorvaneElement* e = morvane_node_as_element(node))
            label = e->name;
        else if (const char* t = morvane_text_node_get_content(node))
            label = std::string("'") + t + "'";
        else if (const char* c = morvane_comment_node_get_content(node))
            label = std::string("#") + c;
        else if (const char* p = morvane_pi_node_get_target(node))
            label = std::string("?") + p;
        else
            label = "kind" + std::to_string(morvane_node_get_type(node));
        // Leaves keep the sign of the call too, so a leaf shows up as a lone "+" token when it has
        // no leaving call.
        static_cast<Trace*>(user)->calls.push_back((entering ? "+" : "-") + label + "@" +
                                                   std::to_string(depth));
        return 0;
    }
    std::string joined() const {
        std::string s;
        // Tokens are joined with single spaces and no leading space, giving for example "+e@0
        // +'x'@1".
        for (const std::string& c : calls) s += (s.empty() ? "" : " ") + c;
        return s;
    }
};

} // namespace

TEST(Node, NullHandlesGiveNullOrZero) {
    EXPECT_EQ(morvane_node_get_type(nullptr), 0);
    EXPECT_EQ(morvane_node_first_child(nullptr), nullptr);
    EXPECT_EQ(morvane_node_last_child(nullptr), nullptr);
    EXPECT_EQ(morvane_node_next_sibling(nullptr), nullptr);
    EXPECT_EQ(morvane_node_previous_sibling(nullptr), nullptr);
    EXPECT_EQ(morvane_node_child_count(nullptr), 0u);
    EXPECT_EQ(morvane_node_as_element(nullptr), nullptr);
    EXPECT_EQ(morvane_node_parent(nullptr), nullptr);
    EXPECT_EQ(morvane_node_byte_offset(nullptr), 0u);
    EXPECT_EQ(morvane_element_as_node(nullptr), nullptr);
    EXPECT_EQ(morvane_element_hash_value(nullptr), 0u);
    EXPECT_EQ(morvane_namespace_uri(nullptr), nullptr);
    EXPECT_EQ(morvane_document_node(nullptr), nullptr);
    Trace t;
    morvane_node_visit(nullptr, Trace::record, &t);
    morvane_node_visit_entering(nullptr, Trace::record, &t);
    // Visiting a null start node makes no callback at all.
    EXPECT_TRUE(t.calls.empty());
    Doc doc;
    // A valid start node with a NULL callback must simply do nothing.
    morvane_node_visit(morvane_document_node(doc), nullptr, nullptr); // NULL fn: nothing
}

TEST(Node, NavigationInsideAnElement) {
    Doc doc;
    MorvaneElement* r = morvane_element_create(doc, "r");
    ASSERT_EQ(morvane_document_set_root(doc, r), 0);
    // r gets four children in order: text, a, comment, b.
    MorvaneNode* text = add_leaf(r, morvane_text_node_create(doc, "t"));
    MorvaneElement* a = add_element(r, "a");
    MorvaneNode* comment = add_leaf(r, morvane_comment_node_create(doc, "c"));
    MorvaneElement* b = add_element(r, "b");

    EXPECT_EQ(morvane_node_child_count(r), 2u); // element children only
    EXPECT_EQ(morvane_node_child_count(text), 0u);
    // first_child and last_child see every node kind, unlike child_count: the first is the text
    // and the last is b.
    EXPECT_EQ(morvane_node_first_child(r), text);
    EXPECT_EQ(morvane_node_last_child(r), b);
    EXPECT_EQ(morvane_node_first_child(text), nullptr);
    EXPECT_EQ(morvane_node_last_child(comment), nullptr);

    MorvaneNode* order[] = {text, a, comment, b};
    // Sibling links cross all kinds in the order added, the two ends give NULL, and every node
    // reports r as its parent.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(morvane_node_next_sibling(order[i]), i < 3 ? order[i + 1] : nullptr);
        EXPECT_EQ(morvane_node_previous_sibling(order[i]), i > 0 ? order[i - 1] : nullptr);
        EXPECT_EQ(morvane_node_parent(order[i]), r);
    }
    EXPECT_EQ(morvane_node_get_type(text), MORVANE_NODE_TEXT);
    EXPECT_EQ(morvane_node_get_type(a), MORVANE_NODE_ELEMENT);
    EXPECT_EQ(morvane_node_get_type(comment), MORVANE_NODE_COMMENT);
    EXPECT_EQ(morvane_node_as_element(a), a);
    EXPECT_EQ(morvane_node_as_element(text), nullptr);
    EXPECT_EQ(morvane_element_as_node(a), static_cast<MorvaneNode*>(a));
    // The hash is the element's address, so two live elements hash apart.
    EXPECT_EQ(morvane_element_hash_value(a), reinterpret_cast<uintptr_t>(a));
    EXPECT_NE(morvane_element_hash_value(a), morvane_element_hash_value(b));
    const char* uri = "urn:x";
    // The URI pointer comes back as given, not as a copy.
    EXPECT_EQ(morvane_namespace_uri(uri), uri);
    // The root is a top-level node: no parent element, no previous sibling.
    EXPECT_EQ(morvane_node_parent(r), nullptr);
    EXPECT_EQ(morvane_node_previous_sibling(r), nullptr);
}

TEST(Node, TopLevelNodesAndTheDocumentNode) {
    Doc doc;
    // Both comments are added before the root exists, so the top-level order becomes c1, c2, r.
    MorvaneNode* c1 = morvane_document_add_comment(doc, "one");
    MorvaneNode* c2 = morvane_document_add_comment(doc, "two");
    MorvaneElement* r = morvane_element_create(doc, "r");
    ASSERT_EQ(morvane_document_set_root(doc, r), 0);

    EXPECT_EQ(morvane_node_next_sibling(c1), c2);
    EXPECT_EQ(morvane_node_next_sibling(c2), r);
    EXPECT_EQ(morvane_node_next_sibling(r), nullptr);
    EXPECT_EQ(morvane_node_previous_sibling(c2), nullptr); // no parent element
    EXPECT_EQ(morvane_node_parent(c2), nullptr);

    MorvaneNode* dn = morvane_document_node(doc);
    ASSERT_NE(dn, nullptr);
    EXPECT_EQ(morvane_document_node(doc), dn); // made once
    EXPECT_EQ(morvane_node_get_type(dn), MORVANE_NODE_DOCUMENT);
    // The document node's first child is the first top-level node, while last_child, next_sibling,
    // parent and child_count all give nothing for it.
    EXPECT_EQ(morvane_node_first_child(dn), c1);
    EXPECT_EQ(morvane_node_last_child(dn), nullptr);
    EXPECT_EQ(morvane_node_next_sibling(dn), nullptr);
    EXPECT_EQ(morvane_node_parent(dn), nullptr);
    EXPECT_EQ(morvane_node_child_count(dn), 0u);

    // A doctype is held by the document, outside every list.
    MorvaneDoctype* dt = morvane_document_set_doctype(doc, "r", nullptr, nullptr);
    // The doctype handle is read through the generic node calls after a cast and reports its own
    // kind.
    auto* dtn = reinterpret_cast<MorvaneNode*>(dt);
    EXPECT_EQ(morvane_node_get_type(dtn), MORVANE_NODE_DOCTYPE);
    EXPECT_EQ(morvane_node_next_sibling(dtn), nullptr);
    EXPECT_EQ(morvane_node_parent(dtn), nullptr);
}

TEST(Node, DocumentNodeOfAnEmptyDocumentHasNoChildren) {
    Doc doc;
    MorvaneNode* dn = morvane_document_node(doc);
    EXPECT_EQ(morvane_node_first_child(dn), nullptr);
    Trace t;
    // The document node of an empty document yields no visit calls, not even one for itself.
    morvane_node_visit(dn, Trace::record, &t);
    EXPECT_TRUE(t.calls.empty());
}

TEST(Node, ByteOffsetIsSourcePositionMinusOne) {
    Doc doc;
    MorvaneElement* e = morvane_element_create(doc, "e");
    EXPECT_EQ(morvane_node_byte_offset(e), 0u); // made by a create call
    e->source_pos = 1;                          // a parser's first byte
    // Positions 0 and 1 both map to offset 0, so a created node and a node at a parser's first
    // byte read the same.
    EXPECT_EQ(morvane_node_byte_offset(e), 0u);
    e->source_pos = 43;
    // Position 43 gives 43 - 1 = 42.
    EXPECT_EQ(morvane_node_byte_offset(e), 42u);
}

TEST(NodeVisit, EnteringAndLeavingCalls) {
    Doc doc;
    MorvaneElement* e = morvane_element_create(doc, "e");
    add_leaf(e, morvane_text_node_create(doc, "x"));
    add_leaf(e, morvane_text_node_create(doc, "y"));
    Trace all;
    morvane_node_visit(e, Trace::record, &all);
    // Text leaves get only an entering call; the element gets both, with its children one level
    // deeper than the start.
    EXPECT_EQ(all.joined(), "+e@0 +'x'@1 +'y'@1 -e@0");
    Trace entering;
    morvane_node_visit_entering(e, Trace::record, &entering);
    // The entering-only walk gives the same sequence with the leaving tokens removed.
    EXPECT_EQ(entering.joined(), "+e@0 +'x'@1 +'y'@1");

    // The visit stays inside the start node's subtree: siblings after it are not visited.
    MorvaneElement* r = morvane_element_create(doc, "r");
    MorvaneElement* a = add_element(r, "a");
    MorvaneElement* b = add_element(a, "b");
    add_element(b, "c");
    add_element(a, "d");
    add_element(r, "after");
    Trace sub;
    morvane_node_visit(a, Trace::record, &sub);
    // a is the start, so depths count from it and its sibling after is not reached; b's subtree
    // closes fully before d opens.
    EXPECT_EQ(sub.joined(), "+a@0 +b@1 +c@2 -c@2 -b@1 +d@1 -d@1 -a@0");

    Trace leaf;
    morvane_node_visit(morvane_node_first_child(e), Trace::record, &leaf);
    // Starting at a leaf gives one entering call at depth 0 and nothing else.
    EXPECT_EQ(leaf.joined(), "+'x'@0");
}

TEST(NodeVisit, DocumentNodeVisitsEveryTopLevelNodeAtDepthZero) {
    Doc doc;
    morvane_document_add_comment(doc, "c");
    MorvaneElement* r = morvane_element_create(doc, "r");
    ASSERT_EQ(morvane_document_set_root(doc, r), 0);
    add_element(r, "a");
    // The PI is appended after the root, so it is the last top-level node.
    morvane_document_append_pi(doc, "p", nullptr);
    Trace t;
    morvane_node_visit(morvane_document_node(doc), Trace::record, &t);
    // The document node itself makes no call; each top-level node is at depth 0 and the root's
    // children go on at depth 1.
    EXPECT_EQ(t.joined(), "+#c@0 +r@0 +a@1 -a@1 -r@0 +?p@0");
    Trace e;
    morvane_node_visit_entering(morvane_document_node(doc), Trace::record, &e);
    EXPECT_EQ(e.joined(), "+#c@0 +r@0 +a@1 +?p@0");
}

TEST(NodeVisit, DeepTreesDoNotRecurse) {
    Doc doc;
    constexpr unsigned kDepth = 100000;
    MorvaneElement* r = morvane_element_create(doc, "r");
    MorvaneElement* e = r;
    // Each step nests one more c inside the last, giving a chain 100000 elements below r with the
    // text leaf at the bottom.
    for (unsigned i = 0; i < kDepth; ++i) e = add_element(e, "c");
    add_leaf(e, morvane_text_node_create(doc, "leaf"));
    struct Counts {
        unsigned entering = 0, leaving = 0, max_depth = 0;
        bool depths_match = true; // leaving depth equals the depth the element was entered at
        // Depths entered and not yet matched by a leaving call, innermost last.
        std::vector<unsigned> open;
    } counts;
    morvane_node_visit(
        r,
        [](void* user, MorvaneNode*, int entering, unsigned depth) {
            auto* c = static_cast<Counts*>(user);
            if (entering) {
                ++c->entering;
                if (depth > c->max_depth) c->max_depth = depth;
                c->open.push_back(depth);
            } else {
                ++c->leaving;
                while (!c->open.empty() && c->open.back() > depth) c->open.pop_back();
                // The element being left must be on top of the stack at the same depth; anything
                // else means the calls came out of order.
                if (c->open.empty() || c->open.back() != depth)
                    c->depths_match = false;
                else
                    c->open.pop_back();
            }
            return 0;
        },
        &counts);
    // Entering calls are r, the 100000 c elements and the leaf; leaving calls are only the 100001
    // elements; the leaf is the deepest, at 100001.
    EXPECT_EQ(counts.entering, kDepth + 2);
    EXPECT_EQ(counts.leaving, kDepth + 1);
    EXPECT_EQ(counts.max_depth, kDepth + 1);
    EXPECT_TRUE(counts.depths_match);
}

// Every getter over one node of each leaf kind (and an element): which kinds each getter reads.
TEST(LeafNode, GettersAnswerOnlyForTheirKinds) {
    Doc doc;
    MorvaneNode* nodes[] = {
        morvane_text_node_create(doc, "text"),      morvane_comment_node_create(doc, "comment"),
        morvane_cdata_node_create(doc, "cdata"),    morvane_pi_node_create(doc, "target", "data"),
        morvane_entity_ref_node_create(doc, "ent"), morvane_element_create(doc, "el"),
    };
    // kinds lines up by index with nodes.
    const int kinds[] = {MORVANE_NODE_TEXT, MORVANE_NODE_COMMENT,    MORVANE_NODE_CDATA,
                         MORVANE_NODE_PI,   MORVANE_NODE_ENTITY_REF, MORVANE_NODE_ELEMENT};
    static const struct {
        const char* getter;
        const char* (*fn)(MorvaneNode*);
        const char* want[6]; // per node above; NULL = the getter answers NULL
    } kCases[] = {
        {"text",
         morvane_text_node_get_content,
         {"text", nullptr, "cdata", nullptr, nullptr, nullptr}},
        {"comment",
         morvane_comment_node_get_content,
         {nullptr, "comment", nullptr, nullptr, nullptr, nullptr}},
        {"cdata",
         morvane_cdata_node_get_content,
         {nullptr, nullptr, "cdata", nullptr, nullptr, nullptr}},
        {"pi target",
         morvane_pi_node_get_target,
         {nullptr, nullptr, nullptr, "target", nullptr, nullptr}},
        {"pi data",
         morvane_pi_node_get_data,
         {nullptr, nullptr, nullptr, "data", nullptr, nullptr}},
        {"entity",
         morvane_entity_ref_node_name,
         {nullptr, nullptr, nullptr, nullptr, "ent", nullptr}},
    };
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(nodes[i], nullptr);
        // Each new node reports the kind of its create call and the document it was made in.
        EXPECT_EQ(morvane_node_get_type(nodes[i]), kinds[i]);
        // Created nodes are detached.
        EXPECT_EQ(morvane_node_parent(nodes[i]), nullptr);
        EXPECT_EQ(morvane_node_next_sibling(nodes[i]), nullptr);
        EXPECT_EQ(node_doc(nodes[i]), doc.d);
    }
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.getter);
        // Every getter answers NULL for a null node before the per-kind rows are checked.
        EXPECT_EQ(c.fn(nullptr), nullptr);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            // The text getter is the one row that answers for two kinds: it reads the CDATA node's
            // content as well.
            EXPECT_STREQ(str_or_null(c.fn(nodes[i])), str_or_null(c.want[i]));
        }
    }
}

TEST(LeafNode, CreationArguments) {
    Doc doc;
    // The rows give the rules: NULL content makes an empty text, comment or CDATA node; a PI needs
    // a non-empty target, and its data reads as NULL when given empty or NULL; an entity reference
    // needs a non-empty name.
    static const struct {
        const char* what;
        MorvaneNode* (*make)(MorvaneDocument*);
        bool made;
        const char* (*get)(MorvaneNode*);
        const char* want;
    } kCases[] = {
        {"text NULL", [](MorvaneDocument* d) { return morvane_text_node_create(d, nullptr); }, true,
         morvane_text_node_get_content, ""},
        {"comment NULL", [](MorvaneDocument* d) { return morvane_comment_node_create(d, nullptr); },
         true, morvane_comment_node_get_content, ""},
        {"cdata NULL", [](MorvaneDocument* d) { return morvane_cdata_node_create(d, nullptr); },
         true, morvane_cdata_node_get_content, ""},
        {"pi NULL target",
         [](MorvaneDocument* d) { return morvane_pi_node_create(d, nullptr, "x"); }, false, nullptr,
         nullptr},
        {"pi empty target", [](MorvaneDocument* d) { return morvane_pi_node_create(d, "", "x"); },
         false, nullptr, nullptr},
        {"pi empty data", [](MorvaneDocument* d) { return morvane_pi_node_create(d, "t", ""); },
         true, morvane_pi_node_get_data, nullptr},
        {"pi NULL data", [](MorvaneDocument* d) { return morvane_pi_node_create(d, "t", nullptr); },
         true, morvane_pi_node_get_data, nullptr},
        {"entity NULL",
         [](MorvaneDocument* d) { return morvane_entity_ref_node_create(d, nullptr); }, false,
         nullptr, nullptr},
        {"entity empty", [](MorvaneDocument* d) { return morvane_entity_ref_node_create(d, ""); },
         false, nullptr, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        MorvaneNode* n = c.make(doc);
        // Only nodes that were made are read back, and only when the row names a getter.
        EXPECT_EQ(n != nullptr, c.made);
        if (n && c.get) {
            EXPECT_STREQ(str_or_null(c.get(n)), str_or_null(c.want));
        }
    }
    // Every creator refuses a null document.
    EXPECT_EQ(morvane_text_node_create(nullptr, "x"), nullptr);
    EXPECT_EQ(morvane_comment_node_create(nullptr, "x"), nullptr);
    EXPECT_EQ(morvane_cdata_node_create(nullptr, "x"), nullptr);
    EXPECT_EQ(morvane_pi_node_create(nullptr, "t", "d"), nullptr);
    EXPECT_EQ(morvane_entity_ref_node_create(nullptr, "e"), nullptr);
}

// One table per settable kind: the value given, the status, and what the getter reads after.
struct SetCase {
    const char* value; // may be NULL
    // Status the setter must return for this value.
    int status;
    const char* after; // NULL = the getter answers NULL
};

// Cases run in order on one node, so each row starts from the value the row before left; after the
// table the setter is tried on a null node and on one node of each other kind.
void run_set_cases(const char* kind_name, MorvaneNode* (*make)(MorvaneDocument*),
                   int (*set)(MorvaneNode*, const char*), const char* (*get)(MorvaneNode*),
                   const std::vector<SetCase>& cases) {
    SCOPED_TRACE(kind_name);
    Doc doc;
    MorvaneNode* n = make(doc);
    ASSERT_NE(n, nullptr);
    for (const SetCase& c : cases) {
        SCOPED_TRACE(str_or_null(c.value));
        EXPECT_EQ(set(n, c.value), c.status);
        EXPECT_STREQ(str_or_null(get(n)), str_or_null(c.after));
    }
    EXPECT_EQ(set(nullptr, "x"), MORVANE_ERR_NULL);
    // Nodes of every other kind are refused and left alone.
    MorvaneNode* others[] = {
        morvane_text_node_create(doc, "o"),       morvane_comment_node_create(doc, "o"),
        morvane_cdata_node_create(doc, "o"),      morvane_pi_node_create(doc, "o", "o"),
        morvane_entity_ref_node_create(doc, "o"), morvane_element_create(doc, "o")};
    for (MorvaneNode* o : others) {
        // Nodes of the tested kind are skipped by comparing kind fields, so both PI runs skip the
        // PI made here.
        if (o->kind == n->kind) continue;
        SCOPED_TRACE(morvane_node_get_type(o));
        EXPECT_EQ(set(o, "x"), MORVANE_ERR_INVALID);
        EXPECT_EQ(set(o, nullptr), MORVANE_ERR_INVALID); // the kind is checked first
    }
}

TEST(LeafNode, SettersPerKind) {
    run_set_cases("text", [](MorvaneDocument* d) { return morvane_text_node_create(d, "hi"); },
                  morvane_text_node_set_content, morvane_text_node_get_content,
                  {{"new", 0, "new"}, {"", 0, ""}, {nullptr, 0, ""}, {"a&b<c", 0, "a&b<c"}});
    run_set_cases("cdata", [](MorvaneDocument* d) { return morvane_cdata_node_create(d, "hi"); },
                  morvane_cdata_node_set_content, morvane_cdata_node_get_content,
                  {{"new", 0, "new"}, {"", 0, ""}, {nullptr, 0, ""}});
    run_set_cases("comment",
                  [](MorvaneDocument* d) { return morvane_comment_node_create(d, "hi"); },
                  morvane_comment_node_set_content, morvane_comment_node_get_content,
                  {{"new", 0, "new"}, {"", 0, ""}, {nullptr, 0, ""}});
    run_set_cases("pi target",
                  [](MorvaneDocument* d) { return morvane_pi_node_create(d, "t", "d"); },
                  morvane_pi_node_set_target, morvane_pi_node_get_target,
                  {{"longer-target", 0, "longer-target"},
                   {nullptr, MORVANE_ERR_NULL, "longer-target"},
                   {"", 0, ""}});
    run_set_cases("pi data", [](MorvaneDocument* d) { return morvane_pi_node_create(d, "t", ""); },
                  morvane_pi_node_set_data, morvane_pi_node_get_data,
                  {{"some data", 0, "some data"}, {nullptr, 0, ""}, {"x", 0, "x"}, {"", 0, ""}});
}

TEST(LeafNode, TextSetContentKeepsLengthExact) {
    Doc doc;
    MorvaneNode* n = morvane_text_node_create(doc, "hi");
    auto* t = static_cast<TextNode*>(n);
    ASSERT_EQ(morvane_text_node_set_content(n, ""), 0);
    EXPECT_STREQ(morvane_text_node_get_content(n), "");
    // Each set updates length, here from 2 to 0 and then 5, and also sets kStateLengthExact.
    EXPECT_EQ(t->length, 0u);
    ASSERT_EQ(morvane_text_node_set_content(n, "three"), 0);
    EXPECT_EQ(t->length, 5u);
    EXPECT_TRUE(t->state & kStateLengthExact);
}

// A new value never lands in memory that another node (or the kept source text) still reads.
TEST(LeafNode, SettersNeverWriteIntoSharedText) {
    Doc doc;
    // A text node that points into the document's source bytes, as the parsers make them.
    static char source[] = "<r>shared</r>";
    // Both nodes point at the six bytes "shared" inside source, which are not followed by a NUL.
    TextNode* wrapped = text_node_wrap(doc, source + 3, 6);
    TextNode* twin = text_node_wrap(doc, source + 3, 6);
    ASSERT_EQ(morvane_text_node_set_content(wrapped, "XY"), 0);
    // The setter left the source bytes untouched, so the new value went to separate memory.
    EXPECT_STREQ(source, "<r>shared</r>");
    // twin's bytes run on into "</r>", so they are read as a string of exactly twin->length bytes.
    EXPECT_EQ(std::string(morvane_text_node_get_content(twin), twin->length), "shared");
    EXPECT_STREQ(morvane_text_node_get_content(wrapped), "XY");

    // A PI keeps target and data in one buffer: a new target must not spill into the data.
    MorvaneNode* pi = morvane_pi_node_create(doc, "t", "data");
    ASSERT_EQ(morvane_pi_node_set_target(pi, "a-much-longer-target"), 0);
    // The data after a longer target is still intact, and a longer data set next leaves the target
    // intact.
    EXPECT_STREQ(morvane_pi_node_get_data(pi), "data");
    ASSERT_EQ(morvane_pi_node_set_data(pi, "more data than before"), 0);
    EXPECT_STREQ(morvane_pi_node_get_target(pi), "a-much-longer-target");

    // A copy made from a node does not follow later changes of the original.
    MorvaneNode* c = morvane_comment_node_create(doc, "orig");
    // leaf_copy makes the copy in doc; changing the original afterwards must not show in it.
    MorvaneNode* copy = leaf_copy(c, doc);
    ASSERT_EQ(morvane_comment_node_set_content(c, "changed"), 0);
    EXPECT_STREQ(morvane_comment_node_get_content(copy), "orig");
}

TEST(LeafNode, SettersWorkOnNodesDetachedFromATree) {
    Doc doc;
    MorvaneElement* r = morvane_element_create(doc, "r");
    MorvaneNode* t = add_leaf(r, morvane_text_node_create(doc, "in tree"));
    // tree_unlink_child detaches t from r without freeing it.
    tree_unlink_child(t);
    EXPECT_EQ(morvane_node_parent(t), nullptr);
    EXPECT_EQ(morvane_text_node_set_content(t, "still settable"), 0);
    EXPECT_STREQ(morvane_text_node_get_content(t), "still settable");
}

TEST(LeafNode, OutOfMemoryKeepsTheOldValue) {
    Doc doc;
    MorvaneNode* nodes[] = {
        morvane_text_node_create(doc, "old"), morvane_comment_node_create(doc, "old"),
        morvane_cdata_node_create(doc, "old"), morvane_pi_node_create(doc, "old", "old")};
    int (*setters[])(MorvaneNode*, const char*) = {
        morvane_text_node_set_content, morvane_comment_node_set_content,
        morvane_cdata_node_set_content, morvane_pi_node_set_data};
    const char* (*getters[])(MorvaneNode*) = {
        morvane_text_node_get_content, morvane_comment_node_get_content,
        morvane_cdata_node_get_content, morvane_pi_node_get_data};
    // Too big for the arena's current block: the copy needs fresh memory, which fails.
    std::string big(1 << 20, 'x');
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Allocation failure is switched on just around the setter call and off again before the
        // getter, so only the set can fail.
        morvane_test::set_fail_after(0);
        // Each setter reports MORVANE_ERR_MEMORY and the node still reads "old" afterwards.
        EXPECT_EQ(setters[i](nodes[i], big.c_str()), MORVANE_ERR_MEMORY);
        morvane_test::set_fail_after(-1);
        EXPECT_STREQ(getters[i](nodes[i]), "old");
    }
    // The text node's length also stays at 3, the length of "old".
    EXPECT_EQ(static_cast<TextNode*>(nodes[0])->length, 3u);
    morvane_test::set_fail_after(0);
    // Creating a node with the big content under the same failure gives NULL.
    EXPECT_EQ(morvane_text_node_create(doc, big.c_str()), nullptr);
    morvane_test::set_fail_after(-1);
}

// A node finds its document through its parent element while it has one, else through its
// own link: nodes taken out of a tree, top-level nodes and the root must all still count as
// nodes of their document, so moving them links the node itself instead of a copy.
TEST(Node, NodesOutsideATreeStillBelongToTheirDocument) {
    // The top level holds a comment, a PI and r; r holds five children of different kinds: a,
    // text, comment, CDATA and PI.
    const std::string xml = "<!--top--><?top-pi d?><r><a/>text<!--c--><![CDATA[x]]><?p d?></r>";
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(xml.data(), xml.size(), &status);
    ASSERT_NE(doc, nullptr);
    MorvaneElement* r = morvane_document_root(doc);
    MorvaneElement* holder = morvane_element_create(doc, "holder");
    ASSERT_NE(holder, nullptr);

    std::vector<MorvaneNode*> moved;
    // children unlinked one by one, then a top-level comment and PI, then the root itself
    while (MorvaneNode* c = morvane_node_first_child(morvane_element_as_node(r))) {
        ASSERT_EQ(morvane_node_unlink(c), 0);
        moved.push_back(c);
    }
    for (int i = 0; i < 2; ++i) {
        // After each removal the next remaining top-level node becomes the first child; the kind
        // check makes sure the root is not taken in place of the comment or PI.
        MorvaneNode* top = morvane_node_first_child(morvane_document_node(doc));
        ASSERT_NE(top, nullptr);
        ASSERT_NE(morvane_node_get_type(top), MORVANE_NODE_ELEMENT);
        // Top-level nodes are taken out through the document node with the same call used for
        // element children.
        ASSERT_EQ(morvane_element_remove_child(morvane_document_node(doc), top), 0);
        moved.push_back(top);
    }
    ASSERT_EQ(morvane_element_remove_child(morvane_document_node(doc), morvane_element_as_node(r)), 0);
    moved.push_back(morvane_element_as_node(r));
    // Five children of r, two top-level nodes and the root make eight.
    ASSERT_EQ(moved.size(), 8u);

    for (MorvaneNode* n : moved) {
        SCOPED_TRACE(morvane_node_get_type(n));
        EXPECT_EQ(morvane_node_parent(n), nullptr);
        MorvaneNode* linked = nullptr;
        // The out parameter reports which node was linked; it equals n, so the node was moved, not
        // copied.
        ASSERT_EQ(morvane_element_add_child_addr_installed(holder, n, &linked), 0);
        EXPECT_EQ(linked, n); // the node itself: it is known to be of this document
        EXPECT_EQ(morvane_node_parent(n), holder);
    }
    // clearing the holder detaches them all again, and they stay settable
    ASSERT_EQ(morvane_element_remove_children(morvane_element_as_node(holder)), 0);
    // moved[1] is the text node and moved[2] the comment, in the order they were unlinked from r.
    EXPECT_EQ(morvane_text_node_set_content(moved[1], "again"), 0);
    EXPECT_EQ(morvane_comment_node_set_content(moved[2], "again"), 0);
    MorvaneNode* linked = nullptr;
    // A node detached a second time can be linked again as itself.
    ASSERT_EQ(morvane_element_add_child_addr_installed(holder, moved[1], &linked), 0);
    EXPECT_EQ(linked, moved[1]);
    // The document came from the parser rather than a Doc, so it is freed by hand.
    morvane_document_free(doc);
}
