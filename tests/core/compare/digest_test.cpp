// Node digest: kinds without a digest, attribute order and its environment switch, white-space
// text, namespaces, decoded attribute values, parsed against DOM-built trees, deep trees.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/leak_check.h"

namespace {

// Owns one document and frees it on scope exit. The default constructor makes an empty document
// for trees built through the DOM.
struct Doc {
    MorvaneDocument* doc;
    explicit Doc(const char* xml) {
        int status = 0;
        doc = morvane_parse_string(xml, std::char_traits<char>::length(xml), &status);
        EXPECT_NE(doc, nullptr) << xml;
    }
    Doc() : doc(morvane_document_create()) {}
    ~Doc() { morvane_document_free(doc); }
    // Gives the root element as a node, the type the digest call takes.
    MorvaneNode* root() const { return reinterpret_cast<MorvaneNode*>(morvane_document_root(doc)); }
};

MorvaneNode* node(MorvaneElement* e) { return reinterpret_cast<MorvaneNode*>(e); }

// The document is freed on return, so only the number outlives it.
uint64_t digest_of(const char* xml, int32_t flags = 0) {
    Doc d(xml);
    return morvane_node_digest(d.root(), flags);
}

// Sets an environment variable for one scope.
struct EnvScope {
    // Overwrites any existing value. The destructor unsets the variable rather than restoring an
    // earlier one, so each scope starts from the variable being absent.
    explicit EnvScope(const char* value) {
        if (value)
            setenv("MORVANE_DIGEST_ATTR_ORDER", value, 1);
        else
            unsetenv("MORVANE_DIGEST_ATTR_ORDER");
    }
    ~EnvScope() { unsetenv("MORVANE_DIGEST_ATTR_ORDER"); }
};

} // namespace

TEST(Digest, KindsWithoutDigestGiveZero) {
    // The undeclared &custom; reference still leaves a child under r, which the last check depends
    // on.
    Doc d("<!DOCTYPE r><r>&custom;</r>");
    EXPECT_EQ(morvane_node_digest(nullptr, 0), 0u);
    // A null node, the document node, a doctype and an entity reference all digest to 0.
    EXPECT_EQ(morvane_node_digest(morvane_document_node(d.doc), 0), 0u);
    MorvaneDoctype* dt = morvane_document_set_doctype(d.doc, "r", nullptr, nullptr);
    ASSERT_NE(dt, nullptr);
    EXPECT_EQ(morvane_node_digest(reinterpret_cast<MorvaneNode*>(dt), 0), 0u);
    MorvaneNode* ref = morvane_entity_ref_node_create(d.doc, "custom");
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(morvane_node_digest(ref, 0), 0u);
    // A child without a digest still counts as a child.
    EXPECT_NE(morvane_node_digest(d.root(), 0), digest_of("<r/>"));
}

// A null text or comment digests the same as an empty one.
TEST(Digest, LeavesDigestTheirText) {
    Doc d;
    auto text = [&](const char* t) { return morvane_node_digest(morvane_text_node_create(d.doc, t), 0); };
    auto comment = [&](const char* t) { return morvane_node_digest(morvane_comment_node_create(d.doc, t), 0); };
    EXPECT_EQ(text(nullptr), text(""));
    EXPECT_EQ(comment(nullptr), comment(""));
    EXPECT_EQ(text("ab"), text("ab"));
    EXPECT_NE(text("ab"), text("ba"));
    // The kind is part of the digest.
    EXPECT_NE(text("x"), comment("x"));
    EXPECT_NE(text("x"), morvane_node_digest(morvane_cdata_node_create(d.doc, "x"), 0));
    // Target and data are separate: "ab" + "c" differs from "a" + "bc".
    EXPECT_NE(morvane_node_digest(morvane_pi_node_create(d.doc, "ab", "c"), 0),
              morvane_node_digest(morvane_pi_node_create(d.doc, "a", "bc"), 0));
}

// By default attribute order is ignored. MORVANE_DIGEST_ATTR_ORDER as a flag makes it count.
TEST(Digest, AttributeOrderCountsOnlyWhenAsked) {
    const char* a = "<e x=\"1\" y=\"2\"/>";
    const char* b = "<e y=\"2\" x=\"1\"/>";
    {
        EnvScope env(nullptr);
        EXPECT_EQ(digest_of(a), digest_of(b));
        EXPECT_NE(digest_of(a, MORVANE_DIGEST_ATTR_ORDER), digest_of(b, MORVANE_DIGEST_ATTR_ORDER));
        EXPECT_NE(digest_of("<e x=\"1\"/>"), digest_of("<e x=\"2\"/>"));
    }
    static const struct {
        const char* value;
        bool ordered;
    } kEnv[] = {{"1", true}, {"yes", true}, {"0", false}, {"", false}, {"0x", false}};
    for (const auto& c : kEnv) {
        SCOPED_TRACE(c.value);
        EnvScope env(c.value);
        EXPECT_EQ(digest_of(a) != digest_of(b), c.ordered);
    }
}

// Space, newline, tab and carriage return count as blank.
TEST(Digest, BlankTextLeftOutWithFlagOne) {
    const uint64_t empty = digest_of("<e/>");
    EXPECT_EQ(digest_of("<e> \n\t\r </e>", MORVANE_DIGEST_SKIP_BLANK_TEXT),
              digest_of("<e/>", MORVANE_DIGEST_SKIP_BLANK_TEXT));
    // Without the flag, blank text is still a child and changes the digest.
    EXPECT_NE(digest_of("<e> \n </e>"), empty);
    // A non-breaking space is text.
    EXPECT_NE(digest_of("<e>\xC2\xA0</e>", MORVANE_DIGEST_SKIP_BLANK_TEXT),
              digest_of("<e/>", MORVANE_DIGEST_SKIP_BLANK_TEXT));
}

TEST(Digest, NamespacesAndPrefixes) {
    // An unused declaration counts; so do the prefix and the resolved URI of the element.
    EXPECT_NE(digest_of("<e/>"), digest_of("<e xmlns:p=\"u\"/>"));
    EXPECT_NE(digest_of("<p:e xmlns:p=\"u\"/>"), digest_of("<q:e xmlns:q=\"u\"/>"));
    // Declarations count as a set sorted by prefix.
    EXPECT_EQ(digest_of("<e xmlns:a=\"1\" xmlns:b=\"2\"/>"), digest_of("<e xmlns:b=\"2\" xmlns:a=\"1\"/>"));
    // Attributes compare by namespace URI and local name, not by prefix.
    Doc p("<e xmlns:p=\"u\"><f p:x=\"1\"/></e>");
    Doc q("<e xmlns:q=\"u\"><f q:x=\"1\"/></e>");
    EXPECT_EQ(morvane_node_digest(morvane_node_first_child(p.root()), 0),
              morvane_node_digest(morvane_node_first_child(q.root()), 0));

    // The same subtree under different default namespaces digests differently.
    Doc in_ns("<r xmlns=\"urn:a\"><k><m/></k></r>");
    Doc no_ns("<r><k><m/></k></r>");
    MorvaneNode* k1 = morvane_node_first_child(in_ns.root());
    MorvaneNode* k2 = morvane_node_first_child(no_ns.root());
    EXPECT_NE(morvane_node_digest(k1, 0), morvane_node_digest(k2, 0));
}

// p and q both resolve to urn:u. An attribute whose prefix z is bound nowhere is left out.
TEST(Digest, AttributesLeftOutOrCountedOnce) {
    Doc d;
    MorvaneElement* r = morvane_element_create(d.doc, "r");
    ASSERT_EQ(morvane_document_set_root(d.doc, r), 0);
    ASSERT_EQ(morvane_element_add_namespace_definition(r, "p", "urn:u"), 0);
    ASSERT_EQ(morvane_element_add_namespace_definition(r, "q", "urn:u"), 0);
    MorvaneElement* plain = morvane_element_create_child(r, "e");
    MorvaneElement* unbound = morvane_element_create_child(r, "e");
    ASSERT_EQ(morvane_element_set_attribute(unbound, "z:x", "1"), 0);
    // With attributes that are all left out, a count of 0 is mixed: not the same as none.
    EXPECT_NE(morvane_node_digest(node(plain), 0), morvane_node_digest(node(unbound), 0));

    MorvaneElement* one = morvane_element_create_child(r, "e");
    ASSERT_EQ(morvane_element_set_attribute(one, "p:x", "1"), 0);
    MorvaneElement* two = morvane_element_create_child(r, "e");
    ASSERT_EQ(morvane_element_set_attribute(two, "p:x", "1"), 0);
    // p:x and q:x both expand to {urn:u}x, so only the first counts, with or without ordering.
    ASSERT_EQ(morvane_element_set_attribute(two, "q:x", "2"), 0); // same expanded name: left out
    EXPECT_EQ(morvane_node_digest(node(one), 0), morvane_node_digest(node(two), 0));
    EXPECT_EQ(morvane_node_digest(node(one), MORVANE_DIGEST_ATTR_ORDER),
              morvane_node_digest(node(two), MORVANE_DIGEST_ATTR_ORDER));
}

// The parsed attribute holds "&amp;&lt;" before decoding. Its digest must match the DOM value "&<"
// both before and after the value is read through the accessor.
TEST(Digest, DecodedValuesWhateverWasReadBefore) {
    Doc parsed("<a x=\"&amp;&lt;\">t</a>");
    Doc built;
    MorvaneElement* a = morvane_element_create(built.doc, "a");
    ASSERT_EQ(morvane_document_set_root(built.doc, a), 0);
    ASSERT_EQ(morvane_element_set_attribute(a, "x", "&<"), 0);
    ASSERT_EQ(morvane_element_append_child(a, morvane_text_node_create(built.doc, "t")), 0);
    const uint64_t want = morvane_node_digest(built.root(), 0);
    EXPECT_EQ(morvane_node_digest(parsed.root(), 0), want);
    EXPECT_STREQ(morvane_element_attribute(morvane_document_root(parsed.doc), "x"), "&<");
    EXPECT_EQ(morvane_node_digest(parsed.root(), 0), want);
}

// A parse and the matching DOM calls must give one digest. This covers prefixed and default
// namespaces, a prefixed attribute, and text, comment, processing-instruction and CDATA children.
TEST(Digest, ParsedAndBuiltTreesAgree) {
    Doc parsed("<p:r xmlns:p=\"urn:p\" xmlns=\"urn:d\" a=\"1\" p:b=\"2\"><k>text<!--c--><?pi data?>"
               "<![CDATA[<x>]]></k><p:k/></p:r>");
    Doc built;
    MorvaneElement* r = morvane_element_create(built.doc, "p:r");
    ASSERT_EQ(morvane_element_add_namespace_definition(r, "p", "urn:p"), 0);
    ASSERT_EQ(morvane_element_set_default_namespace(r, "urn:d"), 0);
    ASSERT_EQ(morvane_document_set_root(built.doc, r), 0);
    ASSERT_EQ(morvane_element_set_attribute(r, "a", "1"), 0);
    ASSERT_EQ(morvane_element_set_attribute(r, "p:b", "2"), 0);
    MorvaneElement* k = morvane_element_create_child(r, "k");
    ASSERT_EQ(morvane_element_append_child(k, morvane_text_node_create(built.doc, "text")), 0);
    ASSERT_EQ(morvane_element_append_child(k, morvane_comment_node_create(built.doc, "c")), 0);
    ASSERT_EQ(morvane_element_append_child(k, morvane_pi_node_create(built.doc, "pi", "data")), 0);
    ASSERT_EQ(morvane_element_append_child(k, morvane_cdata_node_create(built.doc, "<x>")), 0);
    ASSERT_NE(morvane_element_create_child(r, "p:k"), nullptr);
    EXPECT_EQ(morvane_node_digest(parsed.root(), 0), morvane_node_digest(built.root(), 0));
}

// The 100000-level trees are built through the DOM, so no parse depth limit applies. The digest
// must still come out nonzero, equal for equal trees and different for a different leaf.
TEST(Digest, DeepTreesWithoutRecursion) {
    constexpr int kDepth = 100000;
    auto deep = [](MorvaneDocument* doc, const char* leaf) {
        MorvaneElement* e = morvane_element_create(doc, "d");
        morvane_document_set_root(doc, e);
        for (int i = 1; i < kDepth; ++i) e = morvane_element_create_child(e, "d");
        morvane_element_append_child(e, morvane_text_node_create(doc, leaf));
    };
    Doc a, b, c;
    deep(a.doc, "x");
    deep(b.doc, "x");
    deep(c.doc, "y");
    const uint64_t da = morvane_node_digest(a.root(), 0);
    EXPECT_NE(da, 0u);
    EXPECT_EQ(da, morvane_node_digest(b.root(), 0));
    EXPECT_NE(da, morvane_node_digest(c.root(), 0));
}

TEST(Digest, OutOfMemoryGivesZeroAndLeavesNothing) {
    // More than 32 attributes and declarations take heap scratch memory.
    std::string xml = "<r>";
    for (int i = 0; i < 40; ++i) xml += "<e a" + std::to_string(i) + "=\"v\" xmlns:p" + std::to_string(i) + "=\"u\">";
    for (int i = 0; i < 40; ++i) xml += "</e>";
    xml += "</r>";
    Doc d(xml.c_str());
    const uint64_t want = morvane_node_digest(d.root(), 0);
    // 0 only marks a failed run. Any nonzero result must equal the full digest, so a failed
    // allocation never yields a wrong value.
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        const uint64_t got = morvane_node_digest(d.root(), 0);
        if (got != 0) {
            EXPECT_EQ(got, want);
        }
        return got != 0;
    });
    EXPECT_GE(walked, 3); // the walk stack and the scratch arrays each failed once
}
