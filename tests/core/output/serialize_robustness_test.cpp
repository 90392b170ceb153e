// Serialization and Canonical XML under hostile use: handles of the wrong kind, allocation
// failure at every step, and wide trees (many siblings with declarations, many attributes).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "core/output/serializer.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "tree_builder.h"
#include "support/cpu_clock.h"

using namespace morvane;
using morvane_test::build_doc;
using morvane_test::DocGuard;
using morvane_test::take;

namespace {


// Element calls take the element type, but C callers pass any node; a leaf is refused before
// its (smaller) record is read as an element.
TEST(SerializeRobustness, ElementCallsRefuseOtherNodeKinds) {
    DocGuard g(build_doc("<r>t<!--c--><?p d?><![CDATA[x]]></r>"));
    for (MorvaneNode* n = g.doc->root->first_child; n; n = n->next) {
        SCOPED_TRACE(static_cast<int>(n->kind));
        auto* e = reinterpret_cast<MorvaneElement*>(n);
        EXPECT_EQ(morvane_element_serialize(e, nullptr), nullptr);
        EXPECT_EQ(morvane_element_serialize_ext(e, nullptr, nullptr), nullptr);
        EXPECT_EQ(morvane_element_serialize_ext_sized(e, nullptr, nullptr, 0), nullptr);
        char buf[64] = "untouched";
        uint64_t len = 77;
        EXPECT_EQ(morvane_element_serialize_into(e, buf, sizeof buf, &len, nullptr), 0u);
        EXPECT_STREQ(buf, "untouched");
    }
}

} // namespace

namespace {

// Every allocation of each call fails in turn, over a document of more than 1,000 nodes: a
// call gives its whole text or NULL (never a cut text, nothing in the caller's buffer or file),
// and nothing leaks. The walk covers every allocation the call makes.
TEST(SerializeRobustness, AllocationFailureAtEveryStep) {
    std::string xml = "<r xmlns='urn:d' xmlns:p='urn:p' xml:lang='en'>";
    for (int i = 0; i < 120; ++i)
        xml += "<p:a p:q='1' z='&amp;'>t<!--c--><?p d?><![CDATA[x]]]]><![CDATA[>]]><b><c p:x='2'/>"
               "</b></p:a><e xmlns=''/>";
    xml += "</r>";
    DocGuard g(build_doc(xml));
    ASSERT_GT(g.doc->arena->bytes_used(), 0u);
    MorvaneElement* inner = static_cast<MorvaneElement*>(g.doc->root->first_child);
    const char* incl[] = {"p", "#default", nullptr};
    SerializeOptions pretty{2, 1, "ISO-8859-1"};
    const std::string path = testing::TempDir() + "serialize_oom.xml";
    auto calls = [&](int i) -> char* {
        switch (i) {
        case 0:
            return morvane_document_serialize(g.doc, nullptr);
        case 1:
            return morvane_document_serialize(g.doc, &pretty);
        case 2:
            return morvane_document_serialize_html(g.doc, nullptr);
        case 3:
            return morvane_element_serialize(inner, nullptr);
        case 4:
            return morvane_c14n_canonicalize(g.doc);
        case 5:
            return morvane_c14n_canonicalize_subtree(reinterpret_cast<MorvaneNode*>(inner));
        case 6:
            return morvane_c14n_canonicalize_subtree_ex(reinterpret_cast<MorvaneNode*>(inner),
                                                        nullptr, 1, incl, 1);
        case 7: { // into a caller's buffer: untouched on failure
            static std::string buffer;
            buffer.assign(200000, '\x7F');
            uint64_t length = 0;
            const uint64_t n = morvane_document_serialize_into(g.doc, buffer.data(), buffer.size(),
                                                               &length, nullptr);
            if (n == 0) {
                EXPECT_EQ(buffer, std::string(200000, '\x7F'));
                return nullptr;
            }
            return strdup(buffer.c_str());
        }
        case 8: { // to a file: none written on failure
            std::remove(path.c_str());
            if (morvane_document_save_file(g.doc, path.c_str(), nullptr) != 0) {
                EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
                return nullptr;
            }
            char* text = morvane_load_file(path.c_str(), nullptr);
            std::remove(path.c_str());
            return text;
        }
        default:
            return nullptr;
        }
    };
    std::size_t nodes = 0;
    morvane_node_traverse(
        reinterpret_cast<MorvaneNode*>(g.doc->root), 0,
        [](MorvaneNode*, void* user) {
            ++*static_cast<std::size_t*>(user);
            return 0;
        },
        &nodes);
    EXPECT_GT(nodes, 1000u);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const std::string want = take(calls(i));
        ASSERT_NE(want, "<NULL>");
        const int64_t walked = morvane_test::walk_every_allocation([&] {
            char* got = calls(i);
            if (!got) return false;
            EXPECT_EQ(take(got), want);
            return true;
        });
        EXPECT_GE(walked, 5);
    }
}

// Prefixes bound outside the written subtree: 50,000 siblings each using their own one, and an
// apex under a chain of 50,000 declarations. Each binding is looked up once, not per use up
// the ancestors (that took 11 to 19 seconds here).
TEST(SerializeRobustness, ManyPrefixesBoundOutsideTheSubtree) {
    DocGuard g(build_doc("<top><r/></top>"));
    MorvaneElement* r = static_cast<MorvaneElement*>(g.doc->root->first_child);
    MorvaneElement* deep = r;
    constexpr int kCount = 50000;
    for (int i = 0; i < kCount; ++i) {
        std::string p = "p";
        p += std::to_string(i);
        std::string q = p, uri = "urn:";
        q += ":c";
        uri += p;
        ASSERT_EQ(morvane_element_add_namespace_definition(g.doc->root, p.c_str(), uri.c_str()), 0);
        ASSERT_NE(morvane_element_create_child(r, q.c_str()), nullptr);
        deep = morvane_element_create_child(deep, "d");
        ASSERT_EQ(morvane_element_add_namespace_definition(deep, p.c_str(), "urn:inner"), 0);
    }
    morvane_element_set_attribute(deep, "p7:a", "1");
    const auto start = morvane_test::CpuClock::now();
    const std::string sub = take(morvane_element_serialize(r, nullptr));
    const std::string c14n =
        take(morvane_c14n_canonicalize_subtree(reinterpret_cast<MorvaneNode*>(deep)));
    const std::string exc = take(morvane_c14n_canonicalize_subtree_ex(
        reinterpret_cast<MorvaneNode*>(deep), nullptr, 1, nullptr, 0));
    EXPECT_LT(morvane_test::CpuClock::now() - start, morvane_test::budget(std::chrono::seconds(5)));
    // Each sibling declares the prefix it takes from outside; the nearest binding wins.
    EXPECT_NE(sub.find("<p1:c xmlns:p1=\"urn:p1\"/><p2:c xmlns:p2=\"urn:p2\"/>"),
              std::string::npos);
    EXPECT_NE(sub.find("<p49999:c xmlns:p49999=\"urn:p49999\"/>"), std::string::npos);
    // The inclusive apex renders every prefix in scope once (all bound to urn:inner nearest).
    std::size_t decls = 0;
    for (std::size_t at = c14n.find(" xmlns:"); at != std::string::npos;
         at = c14n.find(" xmlns:", at + 1))
        ++decls;
    EXPECT_EQ(decls, static_cast<std::size_t>(kCount));
    EXPECT_EQ(c14n.find("urn:p"), std::string::npos);
    EXPECT_EQ(exc, "<d xmlns:p7=\"urn:inner\" p7:a=\"1\"></d>");
}

} // namespace

namespace {

// Values a re-parse would change unless written as references or quoted differently.
TEST(SerializeRobustness, DeclarationUrisAndDoctypeIdsRoundTrip) {
    DocGuard g(build_doc("<r/>"));
    // Attribute-value normalization (XML 1.0 section 3.3.3) turns raw white space into spaces.
    ASSERT_EQ(morvane_element_add_namespace_definition(g.doc->root, "p", "urn:a\tb\nc\rd"), 0);
    EXPECT_EQ(take(morvane_element_serialize(g.doc->root, nullptr)),
              "<r xmlns:p=\"urn:a&#9;b&#10;c&#13;d\"/>");
    // A system literal holding '"' is quoted with apostrophes (XML 1.0 section 2.3).
    ASSERT_NE(morvane_document_set_doctype(g.doc, "r", nullptr, "a\"b.dtd"), nullptr);
    EXPECT_EQ(take(morvane_document_serialize(g.doc, nullptr)),
              "<!DOCTYPE r SYSTEM 'a\"b.dtd'><r xmlns:p=\"urn:a&#9;b&#10;c&#13;d\"/>");
    ASSERT_NE(morvane_document_set_doctype(g.doc, "r", "-//P//x", "a\"b.dtd"), nullptr);
    EXPECT_EQ(take(morvane_document_serialize(g.doc, nullptr)),
              "<!DOCTYPE r PUBLIC \"-//P//x\" 'a\"b.dtd'><r xmlns:p=\"urn:a&#9;b&#10;c&#13;d\"/>");
}

} // namespace

namespace {

// A carriage return inside a CDATA section is read back as a line feed (XML 1.0 section 2.11):
// it goes between sections as a reference.
TEST(SerializeRobustness, CarriageReturnsInCdataSurvive) {
    static const struct {
        const char* in;
        const char* want;
    } kCases[] = {
        {"a\rb", "<r><![CDATA[a]]>&#13;<![CDATA[b]]></r>"},
        {"\r\n", "<r>&#13;<![CDATA[\n]]></r>"},
        {"x]]\r>", "<r><![CDATA[x]]]]>&#13;<![CDATA[>]]></r>"},
        {"]]>\r", "<r><![CDATA[]]]]><![CDATA[>]]>&#13;</r>"},
        {"", "<r><![CDATA[]]></r>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        DocGuard g(build_doc("<r/>"));
        ASSERT_EQ(morvane_element_append_child(g.doc->root, morvane_cdata_node_create(g.doc, c.in)),
                  0);
        EXPECT_EQ(take(morvane_element_serialize(g.doc->root, nullptr)), c.want);
    }
}

} // namespace

namespace {

// Blank text of a CDATA-section element is written as text: its carriage return is escaped.
TEST(SerializeRobustness, BlankTextOfCdataSectionElementKeepsCarriageReturn) {
    DocGuard g(build_doc("<r><s>&#13;\n</s><s>a&#13;</s></r>"));
    const char* names[] = {"s"};
    SerializeOptionsInternal in{};
    in.cdata_elements = names;
    in.cdata_element_count = 1;
    EXPECT_EQ(take(serializer_write_document(g.doc, nullptr, &in)),
              "<r><s>&#13;\n</s><s><![CDATA[a]]>&#13;</s></r>");
}

} // namespace

namespace {

// In a document written as Latin-1, characters above U+00FF become references; inside a CDATA
// section a reference would be read as text, so they are written between sections.
TEST(SerializeRobustness, Latin1CdataKeepsCharactersAboveFF) {
    DocGuard g(build_doc("<r/>"));
    ASSERT_EQ(morvane_element_append_child(
                  g.doc->root, morvane_cdata_node_create(g.doc, "a\xE2\x82\xAC\xC3\xA9\r\xCE\xB1")),
              0);
    SerializeOptions o{0, 1, "ISO-8859-1"};
    EXPECT_EQ(take(morvane_document_serialize(g.doc, &o)),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
              "<r><![CDATA[a]]>&#8364;<![CDATA[\xE9]]>&#13;&#945;</r>");
    // UTF-8 output keeps one section.
    EXPECT_EQ(take(morvane_element_serialize(g.doc->root, nullptr)),
              "<r><![CDATA[a\xE2\x82\xAC\xC3\xA9]]>&#13;<![CDATA[\xCE\xB1]]></r>");
}

} // namespace
