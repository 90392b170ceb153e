// Documents: creation and release, roots, ownership between documents, freezing, diagnostics
// and element naming. Trees are built with the internal tree primitives where the interface
// has no call for it yet.
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "morvane.h"
#include "support/leak_check.h"

using namespace morvane;

namespace {

// Creates the element in the parent's own document and links it as the last child through the
// internal primitive, bypassing the interface's checks.
MorvaneElement* add_child(MorvaneElement* parent, const char* name) {
    MorvaneElement* e = morvane_element_create(parent->doc, name);
    tree_append_child(parent, e);
    return e;
}

void add_attr(MorvaneElement* e, const char* name, const char* value) {
    element_append_attribute(e, attribute_new(e->doc, name, value));
}

// A chain of `depth` nested elements under a new root of `doc`.
MorvaneElement* build_chain(MorvaneDocument* doc, int depth) {
    MorvaneElement* root = morvane_element_create(doc, "r");
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(morvane_document_set_root(doc, root), 0);
    MorvaneElement* e = root;
    for (int i = 0; i < depth; ++i) e = add_child(e, "c");
    return e;
}

} // namespace

TEST(Document, FreshDocumentIsEmpty) {
    MorvaneDocument* doc = morvane_document_create();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(morvane_document_root(doc), nullptr);
    EXPECT_EQ(morvane_document_first_child(doc), nullptr);
    EXPECT_EQ(morvane_document_is_frozen(doc), 0);
    EXPECT_EQ(morvane_document_last_error(doc), nullptr);
    EXPECT_EQ(morvane_document_parse_diag_count(doc), 0u);
    // The call succeeds with a document and a null last argument. A null first argument gives
    // MORVANE_ERR_NULL.
    EXPECT_EQ(morvane_document_set_allocators(doc, doc, nullptr), 0);
    EXPECT_EQ(morvane_document_set_allocators(nullptr, doc, nullptr), MORVANE_ERR_NULL);
    morvane_document_free(doc);
    morvane_document_free(nullptr);
    MorvaneDocument* html = morvane_document_create_html();
    EXPECT_EQ(html->html, 1);
    morvane_document_free(html);
}

TEST(Document, NullArguments) {
    EXPECT_EQ(morvane_document_root(nullptr), nullptr);
    EXPECT_EQ(morvane_document_first_child(nullptr), nullptr);
    EXPECT_EQ(morvane_document_freeze(nullptr), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_document_is_frozen(nullptr), 0);
    EXPECT_EQ(morvane_document_finalize_strings(nullptr), 0);
    EXPECT_EQ(morvane_document_last_error(nullptr), nullptr);
    EXPECT_EQ(morvane_document_absorb(nullptr, nullptr), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_document_adopt_child(nullptr, nullptr), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_element_create(nullptr, "a"), nullptr);
    MorvaneDocument* doc = morvane_document_create();
    EXPECT_EQ(morvane_element_create(doc, nullptr), nullptr);
    // An empty name is refused, as a null one is.
    EXPECT_EQ(morvane_element_create(doc, ""), nullptr);
    EXPECT_EQ(morvane_document_finalize_strings(doc), 0);
    morvane_document_free(doc);
}

TEST(Document, ElementNamesSplitAtTheFirstColon) {
    MorvaneDocument* doc = morvane_document_create();
    static const struct {
        const char* name;
        const char* prefix; // NULL = none
        const char* local;
    } kCases[] = {
        {"svg:rect", "svg", "rect"},
        {"other:rect", "other", "rect"}, // one local name under two prefixes
        {"rect", nullptr, "rect"},
        {"a:", nullptr, "a:"},
        {"ab", nullptr, "ab"},
        {":ab", "", "ab"},
        {"p:q:r", "p", "q:r"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        MorvaneElement* e = morvane_element_create(doc, c.name);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, c.local);
        EXPECT_EQ(e->name_length, std::strlen(c.local));
        // The hash covers only the local name. "svg:rect" and "other:rect" therefore hash the
        // same.
        EXPECT_EQ(e->name_hash, element_name_hash(c.local, std::strlen(c.local)));
        if (c.prefix)
            EXPECT_STREQ(element_prefix(e), c.prefix);
        else
            EXPECT_EQ(element_prefix(e), nullptr);
        EXPECT_EQ(document_of_node(e), doc);
    }
    // A long qualified name splits the same way and still knows its document.
    std::string long_name = std::string(150, 'p') + ":" + std::string(149, 'l');
    MorvaneElement* e = morvane_element_create(doc, long_name.c_str());
    EXPECT_EQ(std::string(element_prefix(e)), std::string(150, 'p'));
    EXPECT_EQ(e->name_length, 149u);
    EXPECT_EQ(document_of_node(e), doc);
    // A local name too long to be interned with its prefix is stored apart, the same way.
    long_name = "p:" + std::string(300, 'l');
    e = morvane_element_create(doc, long_name.c_str());
    EXPECT_STREQ(element_prefix(e), "p");
    EXPECT_EQ(std::string(e->name), std::string(300, 'l'));
    morvane_document_free(doc);
}

TEST(Document, SetRootAndTopLevelList) {
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* root = morvane_element_create(doc, "root");
    MorvaneElement* out = nullptr;
    // The _ex form also reports the element actually installed. Here that is root itself, since
    // root already belongs to doc.
    EXPECT_EQ(morvane_document_set_root_ex(doc, root, &out), 0);
    EXPECT_EQ(out, root);
    EXPECT_EQ(morvane_document_root(doc), root);
    EXPECT_EQ(morvane_document_first_child(doc), root);

    // Replacing the root keeps a following top-level comment last.
    TextLeafNode* comment = comment_node_new(doc, "c", 1);
    top_append(doc, comment);
    MorvaneElement* other = morvane_element_create(doc, "other");
    EXPECT_EQ(morvane_document_set_root(doc, other), 0);
    // The new root takes the old one's place at the front of the top-level list, and the comment
    // after it stays last.
    EXPECT_EQ(doc->first_top, other);
    EXPECT_EQ(other->next, comment);
    EXPECT_EQ(doc->last_top, comment);
    // The replaced root is unlinked: its next pointer no longer reaches the comment.
    EXPECT_EQ(root->next, nullptr);
    morvane_document_free(doc);
}

TEST(Document, SetRootFailuresAreRecorded) {
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* root = morvane_element_create(doc, "r");
    MorvaneElement* child = add_child(root, "c");
    MorvaneElement* out = root;
    // child already has a parent, so it is refused, and out is reset from root to nullptr.
    EXPECT_EQ(morvane_document_set_root_ex(doc, child, &out), MORVANE_ERR_INVALID);
    EXPECT_EQ(out, nullptr);
    EXPECT_STREQ(morvane_last_error(), "set_root: element is attached to a parent");
    EXPECT_EQ(morvane_document_root(doc), nullptr);
    // The message survives later successful calls.
    EXPECT_EQ(morvane_document_set_root(doc, root), 0);
    EXPECT_STREQ(morvane_last_error(), "set_root: element is attached to a parent");
    EXPECT_EQ(morvane_document_set_root_ex(nullptr, root, nullptr), MORVANE_ERR_NULL);
    EXPECT_STREQ(morvane_last_error(), "set_root: NULL document or element");
    morvane_document_free(doc);
}

// Bindings pass node handles untyped: a node of another kind is refused, never read (or
// copied) as if it were an element record.
TEST(Document, SetRootRefusesNodesThatAreNotElements) {
    MorvaneDocument* a = morvane_document_create();
    MorvaneDocument* b = morvane_document_create();
    MorvaneElement* root = morvane_element_create(b, "r");
    ASSERT_EQ(morvane_document_set_root(b, root), 0);
    // Four non-element handles: a text node from the other document a, a comment, a processing
    // instruction, and b's own document node.
    MorvaneNode* nodes[] = {morvane_text_node_create(a, "x"), morvane_comment_node_create(b, "c"),
                            morvane_pi_node_create(b, "t", "d"), morvane_document_node(b)};
    for (MorvaneNode* n : nodes) {
        ASSERT_NE(n, nullptr);
        MorvaneElement* out = root;
        // Each is cast to an element pointer, as a binding would pass it. The call must check the
        // node's kind and leave b's root and top-level list as they were.
        EXPECT_EQ(morvane_document_set_root_ex(b, reinterpret_cast<MorvaneElement*>(n), &out),
                  MORVANE_ERR_INVALID);
        EXPECT_EQ(out, nullptr);
        EXPECT_STREQ(morvane_last_error(), "set_root: node is not an element");
        EXPECT_EQ(morvane_document_root(b), root);
        EXPECT_EQ(morvane_document_first_child(b), root);
    }
    morvane_document_free(a);
    morvane_document_free(b);
}

TEST(Document, SetRootWithForeignElementCopiesIt) {
    MorvaneDocument* a = morvane_document_create();
    MorvaneDocument* b = morvane_document_create();
    MorvaneElement* a_root = morvane_element_create(a, "a");
    ASSERT_EQ(morvane_document_set_root(a, a_root), 0);
    // A detached element of A: B gets a copy, A is unchanged.
    MorvaneElement* loose = morvane_element_create(a, "p:loose");
    add_attr(loose, "k", "v");
    add_child(loose, "inner");
    MorvaneElement* out = nullptr;
    ASSERT_EQ(morvane_document_set_root_ex(b, loose, &out), 0);
    // A different pointer from loose shows that B received a copy and did not take loose over.
    ASSERT_NE(out, loose);
    EXPECT_EQ(document_of_node(out), b);
    EXPECT_STREQ(out->name, "loose");
    EXPECT_STREQ(element_prefix(out), "p");
    EXPECT_STREQ(out->first_attribute->value, "v");
    EXPECT_STREQ(static_cast<MorvaneElement*>(out->first_child)->name, "inner");
    EXPECT_EQ(morvane_document_root(a), a_root);
    EXPECT_STREQ(loose->name, "loose");

    // A's root moves: B gets a copy and A loses its root.
    ASSERT_EQ(morvane_document_set_root_ex(b, a_root, &out), 0);
    EXPECT_EQ(morvane_document_root(a), nullptr);
    EXPECT_EQ(morvane_document_first_child(a), nullptr);
    EXPECT_STREQ(morvane_document_root(b)->name, "a");

    // Freeing the source first never affects the copy.
    morvane_document_free(a);
    EXPECT_STREQ(morvane_document_root(b)->name, "a");
    morvane_document_free(b);
}

TEST(Document, AbsorbKeepsDocumentsAliveUntilTheOwnerGoes) {
    MorvaneDocument* a = morvane_document_create();
    MorvaneDocument* b = morvane_document_create();
    build_chain(b, 3);
    ASSERT_EQ(morvane_document_absorb(a, b), 0);
    morvane_document_free(b); // drops the caller's reference only
    EXPECT_STREQ(morvane_document_root(b)->name, "r");
    morvane_document_free(a); // frees both
}

TEST(Document, OrphanedDocumentIsFreedByTheCaller) {
    MorvaneDocument* a = morvane_document_create();
    MorvaneDocument* b = morvane_document_create();
    build_chain(b, 2);
    ASSERT_EQ(morvane_document_absorb(a, b), 0);
    // The order is reversed here: freeing the owner first must leave b usable, because the caller
    // has not released it yet.
    morvane_document_free(a); // b is still held by the caller: it stays, with its root
    ASSERT_NE(morvane_document_root(b), nullptr);
    EXPECT_STREQ(morvane_document_root(b)->name, "r");
    morvane_document_free(b);
}

TEST(Document, OwnershipRefusesSelfDuplicatesAndCycles) {
    MorvaneDocument* a = morvane_document_create();
    MorvaneDocument* b = morvane_document_create();
    MorvaneDocument* c = morvane_document_create();
    EXPECT_EQ(morvane_document_absorb(a, a), MORVANE_ERR_INVALID);
    EXPECT_EQ(morvane_document_adopt_child(a, a), MORVANE_ERR_INVALID);
    ASSERT_EQ(morvane_document_adopt_child(a, b), 0);
    // b already belongs to a, so neither adopt nor absorb may give it a second owner.
    EXPECT_EQ(morvane_document_adopt_child(c, b), MORVANE_ERR_INVALID); // owned already
    EXPECT_EQ(morvane_document_absorb(c, b), MORVANE_ERR_INVALID);
    // a owns b, so b adopting a would close a loop.
    EXPECT_EQ(morvane_document_adopt_child(b, a), MORVANE_ERR_INVALID); // cycle
    ASSERT_EQ(morvane_document_adopt_child(b, c), 0);
    // a owns b and b owns c, so c absorbing a would close the loop a→b→c→a.
    EXPECT_EQ(morvane_document_absorb(c, a), MORVANE_ERR_INVALID); // longer cycle
    MorvaneDocument* d = morvane_document_create();
    MorvaneDocument* e = morvane_document_create();
    ASSERT_EQ(morvane_document_absorb(d, e), 0);
    EXPECT_EQ(morvane_document_absorb(e, c), MORVANE_ERR_INVALID); // absorbed owner
    // c is never freed directly. It was adopted by b, which a adopted.
    morvane_document_free(b); // adopted: its owner frees it
    morvane_document_free(a);
    morvane_document_free(e);
    morvane_document_free(d);
}

TEST(Document, ManyDocumentsBalanceTheirAllocations) {
    // Counts live heap blocks before and after. 50 documents, each with 2000 children carrying an
    // attribute and a text node, must give back every block.
    int64_t live = morvane_test::live_blocks();
    for (int d = 0; d < 50; ++d) {
        MorvaneDocument* doc = morvane_document_create();
        MorvaneElement* root = morvane_element_create(doc, "root");
        ASSERT_EQ(morvane_document_set_root(doc, root), 0);
        for (int i = 0; i < 2000; ++i) {
            MorvaneElement* e = add_child(root, i % 2 ? "item" : "p:entry");
            add_attr(e, "id", "12345");
            tree_append_child(e, text_node_new(doc, "some text", 9));
        }
        morvane_document_free(doc);
    }
    EXPECT_EQ(morvane_test::live_blocks(), live);
}

// Every allocation of building a document fails in turn: the call that met it says so, and
// freeing what was built leaves nothing behind.
TEST(Document, FailedAllocationsAreReportedAndLeaveNothingBehind) {
    const int64_t walked = morvane_test::walk_every_allocation([] {
        MorvaneDocument* doc = morvane_document_create();
        if (!doc) return false;
        MorvaneElement* root = morvane_element_create(doc, "root");
        bool ok = root && morvane_document_set_root(doc, root) == 0;
        // The loop stops at the first failed element creation. The run counts as complete only if
        // all 5000 elements were made.
        for (int i = 0; i < 5000 && ok; ++i) {
            MorvaneElement* e = morvane_element_create(doc, "item");
            if (e) tree_append_child(root, e);
            ok = e != nullptr;
        }
        if (ok) {
            // The child count is checked within a FailurePause scope, after building has finished.
            morvane_test::FailurePause pause;
            EXPECT_EQ(morvane_element_child_count(root), 5000u);
        }
        morvane_document_free(doc);
        return ok;
    });
    EXPECT_GE(walked, 6); // the document, its arena's blocks as 5,000 elements fill them
}

TEST(Document, DeepChainsFreezeAndFreeWithoutRecursion) {
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* deepest = build_chain(doc, 100000);
    EXPECT_EQ(morvane_document_freeze(doc), 0);
    EXPECT_EQ(morvane_document_is_frozen(doc), 1);
    // The freeze reached the element 100,000 levels below the root.
    EXPECT_TRUE(deepest->state & kStateFrozen);
    EXPECT_EQ(morvane_document_finalize_strings(doc), 1);
    MorvaneDocument* other = morvane_document_create();
    // doc's root belongs to another document, so `other` gets its own copy of the whole
    // 100,000-level chain, and both documents are then freed separately.
    EXPECT_EQ(morvane_document_set_root(other, doc->root), 0); // deep copy of the chain
    morvane_document_free(doc);
    morvane_document_free(other);
}

TEST(Document, FreezeMarksEveryElementButNotLeaves) {
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* root = morvane_element_create(doc, "r");
    morvane_document_set_root(doc, root);
    MorvaneElement* a = add_child(root, "a");
    MorvaneElement* b = add_child(a, "b");
    TextNode* t = text_node_new(doc, "x", 1);
    tree_append_child(root, t);
    MorvaneElement* c = add_child(root, "c");
    EXPECT_EQ(morvane_document_is_frozen(doc), 0);
    morvane_document_freeze(doc);
    for (MorvaneElement* e : {root, a, b, c}) EXPECT_TRUE(e->state & kStateFrozen);
    // A text node gets no frozen bit. kStateLengthExact is masked out because the node may already
    // carry it.
    EXPECT_EQ(t->state & ~kStateLengthExact, 0u);
    morvane_document_free(doc);
}

TEST(Document, DocumentsMoveBetweenThreads) {
    MorvaneDocument* doc = nullptr;
    std::thread builder([&] {
        doc = morvane_document_create();
        MorvaneElement* root = morvane_element_create(doc, "root");
        morvane_document_set_root(doc, root);
        for (int i = 0; i < 20000; ++i) add_child(root, "e");
    });
    // The join makes the builder's whole tree visible before the reader thread starts. The reader
    // frees the document and calls morvane_thread_cleanup on its own thread.
    builder.join();
    std::thread reader([&] {
        MorvaneElement* root = morvane_document_root(doc);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(morvane_element_child_count(root), 20000u);
        int n = 0;
        for (MorvaneElement* e = tree_first_element_child(root); e; e = tree_next_element_sibling(e)) {
            EXPECT_EQ(document_of_node(e), doc);
            ++n;
        }
        EXPECT_EQ(n, 20000);
        morvane_document_free(doc);
        morvane_thread_cleanup();
    });
    reader.join();
}

TEST(Document, DiagnosticsAreReadBack) {
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* e = morvane_element_create(doc, "item");
    // The message is printf-style: kind 7, element e, and "bad %s %d" with "thing" and 3. It reads
    // back as "bad thing 3".
    ASSERT_NE(diag_append(doc, 7, e, "bad %s %d", "thing", 3), nullptr);
    ASSERT_NE(diag_append(doc, 2, nullptr, "second"), nullptr);
    EXPECT_EQ(morvane_document_parse_diag_count(doc), 2u);
    EXPECT_STREQ(doc->diagnostics[0].element_name, "item");
    EXPECT_EQ(doc->diagnostics[0].line, 0u); // made by a call, not a parser
    int kind = 0;
    char msg[64];
    EXPECT_EQ(morvane_document_parse_diag(doc, 0, &kind, msg, sizeof msg), 1);
    EXPECT_EQ(kind, 7);
    EXPECT_STREQ(msg, "bad thing 3");
    std::memset(msg, 'z', sizeof msg);
    // The kind pointer may be null. A one-byte buffer receives only the terminator, and msg[1]
    // keeps its 'z', so nothing is written past the given size.
    EXPECT_EQ(morvane_document_parse_diag(doc, 1, nullptr, msg, 1), 1);
    EXPECT_EQ(msg[0], '\0');
    EXPECT_EQ(msg[1], 'z');
    msg[0] = 'q';
    // Index 2 is past the two diagnostics. The call returns 0 and leaves the buffer alone, as
    // msg[0] = 'q' shows.
    EXPECT_EQ(morvane_document_parse_diag(doc, 2, &kind, msg, sizeof msg), 0);
    EXPECT_EQ(msg[0], 'q');
    EXPECT_EQ(morvane_document_parse_diag(nullptr, 0, &kind, msg, sizeof msg), 0);
    morvane_document_free(doc);
}

TEST(Document, NamespaceLookupTakesTheNearestFirstDeclaration) {
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* root = morvane_element_create(doc, "r");
    element_add_namespace_decl(root, "p", false, "urn:outer");
    element_add_namespace_decl(root, "", true, "urn:default");
    MorvaneElement* mid = add_child(root, "m");
    element_add_namespace_decl(mid, "p", false, "urn:first");
    // Only the first declaration of p on an element counts, so leaf resolves p to "urn:first".
    element_add_namespace_decl(mid, "p", false, "urn:second"); // a repeat does not count
    // An empty URI for the default undeclares it below mid, even though root declares one.
    element_add_namespace_decl(mid, "", true, "");              // undeclares the default
    MorvaneElement* leaf = add_child(mid, "l");
    EXPECT_STREQ(namespace_lookup(leaf, "p"), "urn:first");
    EXPECT_STREQ(namespace_lookup(root, "p"), "urn:outer");
    EXPECT_STREQ(namespace_lookup(root, ""), "urn:default");
    EXPECT_EQ(namespace_lookup(leaf, ""), nullptr);
    EXPECT_EQ(namespace_lookup(leaf, "q"), nullptr);
    // "xml" resolves to kXmlNamespace although no element here declares it.
    EXPECT_STREQ(namespace_lookup(leaf, "xml"), kXmlNamespace);
    morvane_document_free(doc);
}
