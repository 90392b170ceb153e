// Node copying: the copy-and-link calls, detached and whole-document copies, namespace bindings
// carried from outside the copied subtree, exact values, independence from the source, deep
// trees, and out-of-memory paths.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "tree_fixture.h"
#include "support/cpu_clock.h"

using namespace morvane;
using tree_fixture::build;
using tree_fixture::build_root;
using tree_fixture::check_links;
using tree_fixture::document_node;
using tree_fixture::dump;

namespace {

// Owns one document for a test's scope and frees it on destruction. Tests that free `doc` early
// set it to nullptr, so the destructor then passes a null pointer, as the Document tests also do.
struct Doc {
    MorvaneDocument* doc = morvane_document_create();
    ~Doc() { morvane_document_free(doc); }
};

// Packs one of each node kind into a single tree: three attributes (one with the unbound prefix
// p), comments at two depths, CDATA, a processing instruction, an escaped `&amp;` next to the
// unknown entity `&ent;`, and trailing text.
constexpr const char* kRich =
    "<s a=\"1\" p:b=\"2\" c=\"3\"><!--top--><k><![CDATA[<raw>]]><?pi some data?><m>&amp;x&ent;</m>"
    "<!--deep--></k>tail</s>";

} // namespace

TEST(Copy, EveryCopyCallCopiesAllNodeKinds) {
    Doc src, dst;
    MorvaneElement* s = build_root(src.doc, kRich);
    const std::string want = dump(s);
    MorvaneElement* r = build_root(dst.doc, "<r><first/>mid<!--ref--></r>");
    // mid is the text node "mid", the second child of r. The reference is a text node, not an
    // element.
    MorvaneNode* mid = r->first_child->next;
    MorvaneNode* ref_comment = element_last_child(r);

    MorvaneElement* copies[] = {
        morvane_element_append_copy(r, s),
        morvane_element_prepend_copy(r, s),
        morvane_element_insert_copy_after(ref_comment, s), // a comment reference works too
        morvane_element_insert_copy_before(mid, s),
        morvane_element_copy(s, dst.doc),
    };
    for (MorvaneElement* c : copies) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(dump(c), want);
        // Three attributes, a, p:b and c: the prefixed one is kept even though p is never
        // declared.
        EXPECT_EQ(c->attribute_count, 3u);
        EXPECT_EQ(c->doc, dst.doc);
        check_links(c);
    }
    EXPECT_EQ(r->first_child, static_cast<MorvaneNode*>(copies[1]));
    EXPECT_EQ(node_prev(mid), static_cast<MorvaneNode*>(copies[3]));
    EXPECT_EQ(ref_comment->next, static_cast<MorvaneNode*>(copies[2]));
    EXPECT_EQ(element_last_child(r), static_cast<MorvaneNode*>(copies[0]));
    // The plain copy call only creates the copy in dst; it does not attach it anywhere.
    EXPECT_EQ(copies[4]->parent, nullptr);
    EXPECT_EQ(morvane_element_child_count(r), 5u);
    EXPECT_EQ(dump(s), want); // the source is untouched

    // Freeing the source at once leaves every copy whole.
    morvane_document_free(src.doc);
    src.doc = nullptr;
    for (MorvaneElement* c : copies) EXPECT_EQ(dump(c), want);
    // The text concatenates the CDATA "<raw>", the decoded "&x" from `&amp;x`, where the unknown
    // `&ent;` adds nothing, and "tail".
    EXPECT_STREQ(morvane_element_text(copies[0]), "<raw>&xtail");
}

TEST(Copy, RefusedArguments) {
    Doc d;
    MorvaneElement* r = build_root(d.doc, "<r><a/>t</r>");
    MorvaneNode* t = element_last_child(r);
    MorvaneElement* loose = morvane_element_create(d.doc, "loose");
    // Casts a text node to an element pointer so the copy calls must detect the node's real kind
    // rather than trust the pointer type.
    auto* text_as_element = reinterpret_cast<MorvaneElement*>(t);
    static const struct {
        const char* what;
        MorvaneElement* got;
    } kCases[] = {
        {"append NULL parent", morvane_element_append_copy(nullptr, r)},
        {"append NULL source", morvane_element_append_copy(r, nullptr)},
        {"append a text source", morvane_element_append_copy(r, text_as_element)},
        {"append under a text", morvane_element_prepend_copy(text_as_element, r)},
        {"insert after a detached ref", morvane_element_insert_copy_after(loose, r)},
        {"insert before the top-level root", morvane_element_insert_copy_before(r, loose)},
        {"insert NULL ref", morvane_element_insert_copy_before(nullptr, r)},
        {"copy NULL document", morvane_element_copy(r, nullptr)},
        {"copy NULL source", morvane_element_copy(nullptr, d.doc)},
    };
    for (const auto& c : kCases) EXPECT_EQ(c.got, nullptr) << c.what;
    EXPECT_EQ(dump(r), "<r><a/>t</r>");
    EXPECT_EQ(morvane_document_copy(nullptr), nullptr);

    // An element without a name cannot be written back: no copy.
    MorvaneElement* nameless = morvane_element_create(d.doc, "x");
    // The name is emptied after creation, because morvane_element_create itself refuses an empty
    // name.
    nameless->name = "";
    EXPECT_EQ(morvane_element_copy(nameless, d.doc), nullptr);
    EXPECT_EQ(morvane_element_append_copy(r, nameless), nullptr);
    // Only the element child `<a/>` is counted; the text "t" is not. So 1 means the refused append
    // attached nothing.
    EXPECT_EQ(morvane_element_child_count(r), 1u);
}

TEST(Copy, AnAncestorCopiedIntoItsOwnDescendant) {
    Doc d;
    MorvaneElement* r = build_root(d.doc, "<r><a><b/></a></r>");
    MorvaneElement* b = morvane_element_child(morvane_element_child(r, 0), 0);
    // The copy is taken from r as it was before insertion. b inside the copy stays empty and the
    // copying does not run on without end.
    ASSERT_NE(morvane_element_append_copy(b, r), nullptr);
    EXPECT_EQ(dump(r), "<r><a><b><r><a><b/></a></r></b></a></r>");
    check_links(r);
}

TEST(Copy, NamespaceBindingsTravelWithTheCopy) {
    Doc src, dst;
    MorvaneElement* s = build_root(
        src.doc,
        "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" xmlns:unused=\"urn:u\">"
        "<mid xmlns:q=\"urn:q2\"><p:a q:at=\"1\"><plain/><own:x xmlns:own=\"urn:own\"/></p:a>"
        "</mid></r>");
    // pa is `<p:a>`, two levels down. Its prefixes p and q and the default namespace are all bound
    // on ancestors outside the copied subtree.
    MorvaneElement* pa = morvane_element_child(morvane_element_child(s, 0), 0);
    MorvaneElement* c = morvane_element_copy(pa, dst.doc);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(namespace_lookup(c, "p"), "urn:p");
    EXPECT_STREQ(namespace_lookup(c, "q"), "urn:q2"); // the nearest binding of the source
    // The default binding travels because `<plain/>` inside the copy is unprefixed and uses it.
    EXPECT_STREQ(namespace_lookup(c, ""), "urn:d");
    EXPECT_EQ(namespace_lookup(c, "unused"), nullptr); // only bindings in use travel
    MorvaneElement* own = morvane_element_child(c, 1);
    EXPECT_STREQ(namespace_lookup(own, "own"), "urn:own");
    // The copy's document records that it now holds namespace declarations.
    EXPECT_EQ(dst.doc->has_namespace_decls, 1);

    // An element declaring its own prefix keeps the declaration whichever call copies it.
    Doc other;
    MorvaneElement* target = build_root(other.doc, "<t><ref/></t>");
    MorvaneNode* ref = target->first_child;
    MorvaneElement* ox = morvane_element_child(pa, 1);
    for (MorvaneElement* copy :
         {morvane_element_append_copy(target, ox), morvane_element_prepend_copy(target, ox),
          morvane_element_insert_copy_after(ref, ox),
          morvane_element_insert_copy_before(ref, ox)}) {
        ASSERT_NE(copy, nullptr);
        // ox is itself prefixed and unprefixed nowhere inside, so only its own declaration appears
        // and no default is added.
        EXPECT_EQ(dump(copy), "<own:x xmlns:own=\"urn:own\"/>");
    }
    // An undeclared default namespace stays undeclared.
    Doc nodefault;
    MorvaneElement* u = build_root(nodefault.doc, "<r xmlns=\"urn:d\"><m xmlns=\"\"><x/></m></r>");
    MorvaneElement* ux =
        morvane_element_copy(morvane_element_child(morvane_element_child(u, 0), 0), dst.doc);
    // The copy keeps the inner `xmlns=""` undeclaration rather than falling back to the outer
    // "urn:d".
    EXPECT_EQ(namespace_lookup(ux, ""), nullptr);
}

TEST(Copy, ValuesAndTextsAreExact) {
    Doc src, dst;
    MorvaneElement* s = morvane_element_create(src.doc, "s");
    auto add_raw = [&](const char* name, const char* value) {
        MorvaneAttribute* a = attribute_new(src.doc, name, value);
        a->attr_flags |= kAttrRawRefs; // as a parser leaves values it did not decode yet
        element_append_attribute(s, a);
    };
    add_raw("r", "a&amp;b&#x41;");
    element_append_attribute(s, attribute_new(src.doc, "lit", "&lt;")); // decoded already
    add_raw("bad", "x&bogus;");
    const char bytes[] = {'a', '\0', 'b'};
    // Three bytes with a NUL in the middle: the copy must keep the length, not stop at the NUL.
    tree_append_child(s, text_node_new(src.doc, bytes, 3));
    // Only the first four bytes, "keep", belong to this text node.
    tree_append_child(s, text_node_wrap(src.doc, "keep-this-part-only", 4));

    // Strict mode: a value that cannot be decoded keeps its bytes and its mark.
    morvane_set_strict_mode(1);
    MorvaneElement* c = morvane_element_copy(s, dst.doc);
    // Strict mode is global. It is turned off before the ASSERT so that a failure here does not
    // leave it on for later tests.
    morvane_set_strict_mode(0);
    ASSERT_NE(c, nullptr);
    static const struct {
        const char* value;
        bool raw;
    } kWant[] = {{"a&bA", false}, {"&lt;", false}, {"x&bogus;", true}};
    const MorvaneAttribute* ca = c->first_attribute;
    for (const auto& w : kWant) {
        SCOPED_TRACE(w.value);
        ASSERT_NE(ca, nullptr);
        EXPECT_EQ(std::string(ca->value, ca->value_length), w.value);
        EXPECT_EQ((ca->attr_flags & kAttrRawRefs) != 0, w.raw);
        ca = ca->next;
    }
    EXPECT_EQ(c->attribute_count, 3u);
    // The source keeps its stored values.
    EXPECT_EQ(std::string(s->first_attribute->value), "a&amp;b&#x41;");
    EXPECT_TRUE(s->first_attribute->attr_flags & kAttrRawRefs);

    auto* t1 = static_cast<TextNode*>(c->first_child);
    auto* t2 = static_cast<TextNode*>(element_last_child(c));
    EXPECT_EQ(std::string(text_content(t1), t1->length), std::string(bytes, 3));
    EXPECT_EQ(std::string(text_content(t2), t2->length), "keep");
    // The copy is terminated right after its four bytes, even though the source buffer continues.
    EXPECT_EQ(text_content(t2)[4], '\0');
}

TEST(Copy, DocumentCopy) {
    Doc src;
    build_root(src.doc, "<r a=\"1\"><x>t</x></r>");
    MorvaneElement* r = morvane_document_root(src.doc);
    top_insert_before(src.doc, comment_node_new(src.doc, "c1", 2), r);
    top_insert_before(src.doc, pi_node_new(src.doc, "pi", "d"), r);
    top_append(src.doc, comment_node_new(src.doc, "after", 5));
    src.doc->version = morvane::heap_strdup("1.0");
    src.doc->encoding = morvane::heap_strdup("UTF-8");
    src.doc->standalone = 1;
    src.doc->has_declaration = 1;
    src.doc->html = 1;

    MorvaneDocument* copy = morvane_document_copy(src.doc);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->version, "1.0");
    EXPECT_STREQ(copy->encoding, "UTF-8");
    EXPECT_EQ(copy->standalone, 1);
    EXPECT_EQ(copy->has_declaration, 1);
    EXPECT_EQ(copy->html, 0);
    std::string top;
    // Walks the copy's top-level list so that nodes before and after the root are checked in
    // order.
    for (MorvaneNode* n = copy->first_top; n; n = n->next) top += dump(n);
    EXPECT_EQ(top, "<!--c1--><?pi d?><r a=\"1\"><x>t</x></r><!--after-->");
    EXPECT_NE(copy->root, r);
    EXPECT_EQ(copy->root->doc, copy);
    morvane_document_free(src.doc);
    src.doc = nullptr;
    EXPECT_EQ(dump(copy->root), "<r a=\"1\"><x>t</x></r>");
    morvane_document_free(copy);

    // Text at the top level has no place in a copy.
    Doc bad;
    build_root(bad.doc, "<r/>");
    // A single space as a top-level text node makes the whole document copy fail and return NULL.
    top_insert_before(bad.doc, text_node_new(bad.doc, " ", 1), bad.doc->root);
    EXPECT_EQ(morvane_document_copy(bad.doc), nullptr);
    // An empty document copies to an empty one.
    Doc empty;
    MorvaneDocument* e = morvane_document_copy(empty.doc);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->first_top, nullptr);
    morvane_document_free(e);
}

TEST(Copy, DeepChainsAreCopiedAndClearedWithoutRecursion) {
    Doc src, dst;
    MorvaneElement* r = build_root(src.doc, "<r/>");
    MorvaneElement* e = r;
    // 100,000 levels of nesting under r, with the text at the bottom. Copying, copying the
    // document and removing children must all handle that depth.
    for (int i = 0; i < 100000; ++i) e = morvane_element_create_child(e, "d");
    morvane_element_set_text(e, "bottom");
    MorvaneElement* c = morvane_element_copy(r, dst.doc);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(morvane_document_set_root(dst.doc, c), 0);
    EXPECT_STREQ(morvane_element_text(c), "bottom");
    MorvaneDocument* whole = morvane_document_copy(src.doc);
    ASSERT_NE(whole, nullptr);
    EXPECT_STREQ(morvane_element_text(whole->root), "bottom");
    morvane_document_free(whole);
    EXPECT_EQ(morvane_element_remove_children(r), 0);
    // Removing the children of the document node detaches the root, so the document has no root
    // afterwards.
    EXPECT_EQ(morvane_element_remove_children(document_node(dst.doc)), 0);
    EXPECT_EQ(morvane_document_root(dst.doc), nullptr);
}

// Many distinct prefixes, all bound outside the copied element: one pass finds them all.
TEST(Copy, ManyOutsideBindingsAreCarriedInLinearTime) {
    Doc src, dst;
    MorvaneElement* r = build_root(src.doc, "<r/>");
    MorvaneElement* c = morvane_element_create_child(r, "c");
    constexpr int kPrefixes = 100000;
    for (int i = 0; i < kPrefixes; ++i) {
        std::string p("p");
        p += std::to_string(i);
        std::string uri("urn:");
        uri += std::to_string(i);
        // Each prefix p<i> is bound to urn:<i> on r, which is outside c, the element that gets
        // copied.
        ASSERT_NE(element_add_namespace_decl(r, p, false, uri), nullptr);
        std::string q = p;
        q += ":x";
        MorvaneElement* e = morvane_element_create_child(c, q.c_str());
        // Turns "p<i>:x" into "p<i>:a", so each child also has a prefixed attribute under the same
        // binding.
        q.replace(q.size() - 1, 1, "a");
        ASSERT_EQ(morvane_element_set_attribute(e, q.c_str(), "v"), 0);
    }
    const auto start = morvane_test::CpuClock::now();
    MorvaneElement* copy = morvane_element_copy(c, dst.doc);
    // Linear work takes well under a second; the quadratic lookups took over a minute.
    EXPECT_LT(morvane_test::CpuClock::now() - start,
              morvane_test::budget(std::chrono::seconds(10)));
    ASSERT_NE(copy, nullptr);
    // Checks the first, second, middle and last children. Child i must still resolve p<i> to
    // urn:<i> from the bindings carried into the copy.
    for (int i : {0, 1, kPrefixes / 2, kPrefixes - 1}) {
        std::string p("p");
        p += std::to_string(i);
        std::string uri("urn:");
        uri += std::to_string(i);
        EXPECT_STREQ(namespace_lookup(morvane_element_child(copy, static_cast<uint64_t>(i)), p),
                     uri.c_str());
    }
}

TEST(Copy, RemoveChildrenRefusesOtherKinds) {
    Doc d;
    MorvaneElement* r = build_root(d.doc, "<r>t<a/></r>");
    // A text node and a null pointer give different negative codes, -5 and -4. Neither is 0, the
    // success value from an element.
    EXPECT_EQ(morvane_element_remove_children(r->first_child), -5);
    EXPECT_EQ(morvane_element_remove_children(nullptr), -4);
    EXPECT_EQ(morvane_element_remove_children(r), 0);
    EXPECT_EQ(dump(r), "<r/>");
}

// Every allocation of a copy may fail: the call then returns NULL and nothing leaks.
TEST(Copy, OutOfMemoryAtEveryStep) {
    Doc src;
    MorvaneElement* s = build_root(src.doc, kRich);
    const std::string want = dump(s);
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        MorvaneDocument* dst = morvane_document_create();
        if (!dst) return false;
        // A big copy: the first arena block is not enough.
        MorvaneElement* c = nullptr;
        bool all = true;
        // Two hundred copies go into one document and stop at the first NULL. A single copy of
        // kRich would not reach the later arena allocations.
        for (int i = 0; i < 200 && all; ++i) all = (c = morvane_element_copy(s, dst)) != nullptr;
        // The whole-document copy is only tried once every element copy has succeeded.
        MorvaneDocument* whole = all ? morvane_document_copy(src.doc) : nullptr;
        morvane_test::FailurePause pause;
        if (all) {
            EXPECT_EQ(dump(c), want);
        }
        if (whole) {
            EXPECT_EQ(dump(whole->root), want);
        }
        morvane_document_free(whole);
        morvane_document_free(dst);
        // The walk counts a run as complete only when the whole-document copy also succeeded. dst
        // and whole are freed on every path; freeing null is accepted.
        return whole != nullptr;
    });
    EXPECT_GE(walked, 8); // document, arena blocks of 200 copies, the whole document's
}
