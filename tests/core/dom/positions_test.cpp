// Source positions, node paths, traversal, node comparison and binding wrappers.
#include <cstdlib>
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

// Deleter that lets DocPtr free each parsed or created document when the test scope ends,
// including when an ASSERT returns early.
struct DocFree {
    void operator()(MorvaneDocument* d) const { morvane_document_free(d); }
};
using DocPtr = std::unique_ptr<MorvaneDocument, DocFree>;

// Passes an explicit length and nullptr as the last argument; a failed parse gives an empty
// DocPtr, which ASSERT_TRUE then catches.
DocPtr parse(const std::string& xml) {
    return DocPtr(morvane_parse_string(xml.data(), xml.size(), nullptr));
}

// Copies the returned path into a std::string and releases the library buffer with
// morvane_free_string; a null result becomes "<null>" so that comparisons still work.
std::string path_of(MorvaneNode* n) {
    char* p = morvane_node_get_xpath(n);
    if (!p) return "<null>";
    std::string s(p);
    morvane_free_string(p);
    return s;
}

// Returns the k-th element child, counting from 0 and skipping text and other node kinds; returns
// nullptr when there are fewer than k+1 element children.
MorvaneElement* nth_element(MorvaneElement* parent, int k) {
    for (MorvaneNode* n = parent->first_child; n; n = n->next)
        if (n->kind == NodeKind::element && k-- == 0) return static_cast<MorvaneElement*>(n);
    return nullptr;
}

} // namespace

TEST(Positions, LinesAndColumnsOfParsedNodes) {
    DocPtr doc = parse("<doc>\n  <item a='1'\n        b='2'>x</item>\n<e/>text\n</doc>");
    ASSERT_TRUE(doc);
    // Each field starts at 9 so the test shows that every field is overwritten, not left as it
    // was.
    MorvaneSourcePosition pos{9, 9, 9};
    morvane_node_source_position(doc->root, &pos);
    EXPECT_EQ(pos.line, 1u);
    EXPECT_EQ(pos.column, 6u); // the byte just after "<doc>"
    EXPECT_EQ(pos.end_column, 7u);
    MorvaneElement* item = nth_element(doc->root, 0);
    morvane_node_source_position(item, &pos);
    EXPECT_EQ(pos.line, 2u);
    EXPECT_EQ(pos.column, 15u); // counted on the line where the start tag ends
    EXPECT_EQ(pos.end_column, 23u);
    EXPECT_EQ(morvane_node_line(item->first_child), 3u);
    MorvaneElement* e = nth_element(doc->root, 1);
    morvane_node_source_position(e, &pos);
    EXPECT_EQ(pos.line, 4u);
    EXPECT_EQ(pos.column, 5u);
    EXPECT_EQ(pos.end_column, 5u);
    // e->next is the "text" run right after "<e/>", on the same line.
    EXPECT_EQ(morvane_node_line(e->next), 4u);

    // nodes built through the interface have no position
    DocPtr built(morvane_document_create());
    MorvaneElement* b = morvane_element_create(built.get(), "b");
    morvane_node_source_position(b, &pos);
    EXPECT_EQ(pos.line, 0u);
    EXPECT_EQ(pos.column, 0u);
    EXPECT_EQ(pos.end_column, 0u);
    EXPECT_EQ(morvane_node_line(nullptr), 0u);
    morvane_node_source_position(b, nullptr); // no crash

    // no tag ends recorded: line only
    DocPtr flat(morvane_parse_string_flags("\n<r/>", 5, MORVANE_PARSE_NO_POSITIONS, nullptr));
    morvane_node_source_position(flat->root, &pos);
    EXPECT_EQ(pos.line, 2u);
    EXPECT_EQ(pos.column, 0u);
}

TEST(Positions, NodePaths) {
    DocPtr doc = parse("<!--top--><doc>t<item/><item><x/></item><item/><only/><?p d?></doc>");
    ASSERT_TRUE(doc);
    MorvaneElement* root = doc->root;
    // A position index like [2] appears only when siblings share a name, so the single "only" and
    // "x" steps carry none.
    EXPECT_EQ(path_of(root), "/doc");
    EXPECT_EQ(path_of(root->first_child), "/doc/text()");
    // Index 1 of nth_element is the second "item", because the leading text node is skipped; its
    // path is therefore item[2].
    EXPECT_EQ(path_of(nth_element(root, 1)), "/doc/item[2]");
    EXPECT_EQ(path_of(nth_element(nth_element(root, 1), 0)), "/doc/item[2]/x");
    EXPECT_EQ(path_of(nth_element(root, 3)), "/doc/only");
    // element_last_child is the "<?p d?>" instruction. For nodes that are not elements, kind tests
    // like text() and processing-instruction() take the place of a name.
    EXPECT_EQ(path_of(element_last_child(root)), "/doc/processing-instruction()");
    // The comment before the root is a top-level node, so its path starts directly under "/".
    EXPECT_EQ(path_of(doc->first_top), "/comment()");
    EXPECT_EQ(path_of(nullptr), "<null>");
}

TEST(Positions, TraverseStaysInTheSubtree) {
    DocPtr doc = parse("<r><a><b/>t</a><c/></r>");
    ASSERT_TRUE(doc);
    struct Seen {
        std::vector<std::string> names;
        int stop_at = -1;
    } seen;
    // Records each visited node as its element name or "#text". It returns 1 to stop once stop_at
    // nodes have been seen; with stop_at at -1 it never stops.
    auto fn = [](MorvaneNode* n, void* user) -> int {
        auto* s = static_cast<Seen*>(user);
        s->names.push_back(n->kind == NodeKind::element ? static_cast<MorvaneElement*>(n)->name
                                                        : "#text");
        return static_cast<int>(s->names.size()) == s->stop_at ? 1 : 0;
    };
    MorvaneNode* a = doc->root->first_child;
    // Mode 1 visits children before their parent. Started at a, the traversal does not go on to
    // a's sibling c, and the return value is the number of visits.
    EXPECT_EQ(morvane_node_traverse(a, 1, fn, &seen), 3);
    EXPECT_EQ(seen.names, (std::vector<std::string>{"b", "#text", "a"}));
    seen.names.clear();
    // Mode 0 visits a parent before its children: 5 nodes in all.
    EXPECT_EQ(morvane_node_traverse(doc->root, 0, fn, &seen), 5);
    EXPECT_EQ(seen.names, (std::vector<std::string>{"r", "a", "b", "#text", "c"}));
    seen.names.clear();
    seen.stop_at = 1;
    // The callback stops at the first node, and a stopped traversal returns 0 rather than a count.
    EXPECT_EQ(morvane_node_traverse(doc->root, 0, fn, &seen), 0);
    EXPECT_EQ(morvane_node_traverse(nullptr, 0, fn, &seen), -1);
    // Only modes 0 and 1 are accepted. A null node or a null callback also gives -1.
    EXPECT_EQ(morvane_node_traverse(a, 2, fn, &seen), -1);
    EXPECT_EQ(morvane_node_traverse(a, 0, nullptr, &seen), -1);

    // no depth cap
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<e>";
    for (int i = 0; i < 5000; ++i) deep += "</e>";
    // Raises the parser's depth limit so that 5000 nested elements parse, and sets it back to 0
    // before ASSERT_TRUE can leave the test.
    morvane_set_max_depth(10000);
    DocPtr d2 = parse(deep);
    morvane_set_max_depth(0);
    ASSERT_TRUE(d2);
    auto count = [](MorvaneNode*, void*) -> int { return 0; };
    // The chain is 5000 levels deep, and all 5000 visits must be counted in post-order.
    EXPECT_EQ(morvane_node_traverse(d2->root, 1, count, nullptr), 5000);
}

TEST(Positions, CompareAndBindingWrappers) {
    DocPtr doc = parse("<r><a/><b/></r>");
    MorvaneNode* a = doc->root->first_child;
    MorvaneNode* b = a->next;
    EXPECT_EQ(morvane_node_compare(a, a), 0);
    // Comparing with null gives 0, the same as comparing a node with itself.
    EXPECT_EQ(morvane_node_compare(a, nullptr), 0);
    int ab = morvane_node_compare(a, b);
    // The expected sign is taken from a < b on the pointers, so the order checked here is address
    // order.
    EXPECT_EQ(ab, a < b ? -1 : 1);
    EXPECT_EQ(morvane_node_compare(b, a), -ab);

    // A node that never had a wrapper set reads back nullptr.
    EXPECT_EQ(morvane_node_get_binding_wrapper(a), nullptr);
    int tokens[100];
    std::vector<MorvaneNode*> nodes;
    DocPtr many = parse("<r>" + std::string(100 * 4, ' ') + "</r>");
    MorvaneElement* r = many->root;
    // Appends 100 new c children and gives each one its own token address, so any mix-up between
    // nodes shows as a wrong pointer.
    for (int i = 0; i < 100; ++i) {
        MorvaneElement* c = morvane_element_create(many.get(), "c");
        tree_append_child(r, c);
        morvane_node_set_binding_wrapper(c, &tokens[i]);
        nodes.push_back(c);
    }
    for (int i = 0; i < 100; ++i) EXPECT_EQ(morvane_node_get_binding_wrapper(nodes[i]), &tokens[i]);
    // Clearing one node's wrapper must leave the next node's wrapper unchanged.
    morvane_node_set_binding_wrapper(nodes[5], nullptr);
    EXPECT_EQ(morvane_node_get_binding_wrapper(nodes[5]), nullptr);
    EXPECT_EQ(morvane_node_get_binding_wrapper(nodes[6]), &tokens[6]);
    // Setting a wrapper on a null node is ignored, and reading from null gives nullptr.
    morvane_node_set_binding_wrapper(nullptr, &tokens[0]);
    EXPECT_EQ(morvane_node_get_binding_wrapper(nullptr), nullptr);
}

TEST(Positions, LinesStayExactAfterRewrittenText) {
    // runs rewritten for CR LF or references must not move the line feeds positions count
    DocPtr doc = parse("<r a='x\ny'>t&#10;&amp;\r\nu\r\n<c\n/>\n<d/><![CDATA[\r\n]]>\n<e/></r>");
    ASSERT_TRUE(doc);
    std::vector<uint32_t> lines;
    for (MorvaneNode* n = doc->root->first_child; n; n = n->next)
        if (n->kind == NodeKind::element) lines.push_back(morvane_node_line(n));
    EXPECT_EQ(lines, (std::vector<uint32_t>{4, 6, 8}));
    EXPECT_FALSE(parse("<r>&#10;\r\n&amp;\n<a></b></r>"));
    int line = 0, column = 0;
    morvane_last_error_position(&line, &column);
    EXPECT_EQ(line, 3);
    EXPECT_EQ(column, 4);
}
