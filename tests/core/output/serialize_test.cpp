// XML serialization: the exported document and element calls, the subtree writer's layout,
// escaping and namespace output, the output buffer, and the file saves.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "core/output/output_buffer.h"
#include "core/output/serializer.h"
#include "morvane.h"
#include "tree_builder.h"

using namespace morvane;
using morvane_test::build_doc;
using morvane_test::DocGuard;
using morvane_test::take;

namespace {

// Wraps the element call with only an indent width, which it takes as a pointer to an int32_t;
// take turns the returned heap string into a std::string and yields "<NULL>" when the call
// returned NULL.
std::string element_xml(MorvaneElement* e, int32_t indent = 0) {
    return take(morvane_element_serialize(e, &indent));
}

// Builds the three-field options as indent width, whether to write an XML declaration, and no
// encoding, so the document is written in UTF-8 unless the document itself records otherwise.
std::string doc_xml(MorvaneDocument* doc, int32_t indent = 0, int32_t declaration = 0) {
    SerializeOptions o{indent, declaration, nullptr};
    return take(morvane_document_serialize(doc, &o));
}


// Each case is an input, an indent width and the exact expected text; width 0 leaves the layout
// exactly as parsed, while a positive width breaks lines only around element-only content.
TEST(SerializeLayout, IndentationCases) {
    static const struct {
        const char* in;
        int indent;
        const char* want;
    } kCases[] = {
        {"<a><b>x</b><c/></a>", 2, "<a>\n  <b>x</b>\n  <c/>\n</a>"},
        {"<a><b>x</b><c/></a>", 0, "<a><b>x</b><c/></a>"},
        // Mixed content: no breaks or indentation inside.
        {"<a>y<b/>z</a>", 2, "<a>y<b/>z</a>"},
        {"<r><a>y<b><c/></b>z</a></r>", 2, "<r>\n  <a>y<b><c/></b>z</a>\n</r>"},
        // Blank text between elements is dropped only when indenting.
        {"<a><b/> \n <c/></a>", 2, "<a>\n  <b/>\n  <c/>\n</a>"},
        {"<a><b/> \n <c/></a>", 0, "<a><b/> \n <c/></a>"},
        // Otherwise white-space text is written as it is: in mixed content, and alone.
        {"<a>y <b/> \n <c/></a>", 2, "<a>y <b/> \n <c/></a>"},
        {"<a><b>\n\n</b></a>", 2, "<a>\n  <b>\n\n</b>\n</a>"},
        {"<a><!--c--><?p d?><b/></a>", 2, "<a>\n  <!--c-->\n  <?p d?>\n  <b/>\n</a>"},
        {"<a><b><c><d/></c></b></a>", 1, "<a>\n <b>\n  <c>\n   <d/>\n  </c>\n </b>\n</a>"},
        {"<a x='1'>t</a>", 2, "<a x=\"1\">t</a>"},
        // an element with children, followed by blank text, still ends its line
        {"<a><b><c/></b> \n <d><e/></d>\n</a>", 2,
         "<a>\n  <b>\n    <c/>\n  </b>\n  <d>\n    <e/>\n  </d>\n</a>"},
        {"<a><b><c/></b><!--k--> <d><e/></d></a>", 1,
         "<a>\n <b>\n  <c/>\n </b>\n <!--k-->\n <d>\n  <e/>\n </d>\n</a>"},
    };
    // Every case gets its own document, and SCOPED_TRACE tags any failure with the input so a
    // broken row in the table can be found.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        DocGuard g(build_doc(c.in));
        EXPECT_EQ(element_xml(g.doc->root, c.indent), c.want);
    }
}

// Parsed documents keep their white-space text nodes. With indent 2, blank text between elements
// is replaced by fresh indentation, while an element holding non-blank text keeps its content byte
// for byte. In the last case, the closing "</p>" stays after "\n " while its siblings are
// re-indented.
TEST(SerializeLayout, ParsedDocumentsGetOneChildPerLine) {
    static const struct {
        const char* in;
        const char* want;
    } kCases[] = {
        {"<catalog>\n  <book id=\"b1\"><title>A</title></book>\n  <book id=\"b2\"><title>B</title>"
         "</book>\n</catalog>",
         "<catalog>\n  <book id=\"b1\">\n    <title>A</title>\n  </book>\n  <book id=\"b2\">\n"
         "    <title>B</title>\n  </book>\n</catalog>"},
        // white space kept from the input is replaced, however deep
        {"<a>\n\t<b>\n\t\t<c><d/></c>\n\t</b>\n</a>",
         "<a>\n  <b>\n    <c>\n      <d/>\n    </c>\n  </b>\n</a>"},
        // mixed content is written as it stands, white space included
        {"<p>\n  Some <b>bold <i>x</i></b> text\n  <i>y</i>\n</p>",
         "<p>\n  Some <b>bold <i>x</i></b> text\n  <i>y</i>\n</p>"},
        {"<r>\n <p>t <b><c/></b>\n </p>\n <q/>\n</r>",
         "<r>\n  <p>t <b><c/></b>\n </p>\n  <q/>\n</r>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        int status = 0;
        // The document comes from the real parser rather than build_doc, so it is freed by hand at
        // the end of each case.
        MorvaneDocument* doc = morvane_parse_string(c.in, std::strlen(c.in), &status);
        ASSERT_TRUE(doc);
        SerializeOptions o{2, 1, nullptr};
        EXPECT_EQ(take(morvane_document_serialize(doc, &o)),
                  std::string("<?xml version=\"1.0\"?>\n") + c.want);
        morvane_document_free(doc);
    }
}

// The ext options add to the base ones. With width 1 and indent_string "\t", each level is one
// tab, and expand_empty writes "<c></c>" instead of "<c/>".
TEST(SerializeLayout, ExtendedOptions) {
    DocGuard g(build_doc("<a><b>x</b><c/></a>"));
    SerializeOptions o{1, 0, nullptr};
    SerializeOptionsExt x{};
    x.indent_string = "\t";
    x.expand_empty = 1;
    EXPECT_EQ(take(morvane_element_serialize_ext(g.doc->root, &o, &x)),
              "<a>\n\t<b>x</b>\n\t<c></c>\n</a>");
    // text_indent puts non-blank text on its own line.
    SerializeOptionsExt t{};
    // With text_indent at width 2, the text "x" inside b at depth 1 moves to its own line at depth
    // 2, giving "    x", and "</b>" goes back to two spaces.
    t.text_indent = 1;
    SerializeOptions o2{2, 0, nullptr};
    EXPECT_EQ(take(morvane_element_serialize_ext(g.doc->root, &o2, &t)),
              "<a>\n  <b>\n    x\n  </b>\n  <c/>\n</a>");
    // Size 16 covers indent_string but not expand_empty.
    EXPECT_EQ(take(morvane_element_serialize_ext_sized(g.doc->root, &o, &x, 16)),
              "<a>\n\t<b>x</b>\n\t<c/>\n</a>");
}

// In a double-quoted value, tab, line feed and carriage return become character references so a
// re-parse does not normalize them to spaces. The double quote becomes &quot;, the apostrophe
// stays as it is, and <, > and & are escaped.
TEST(SerializeEscaping, TextAndAttributes) {
    DocGuard g(build_doc("<a/>"));
    MorvaneElement* a = g.doc->root;
    element_append_attribute(a, attribute_new(g.doc, "v", "\t\n\r\"'<>&"));
    EXPECT_EQ(element_xml(a), "<a v=\"&#9;&#10;&#13;&quot;'&lt;&gt;&amp;\"/>");

    static const struct {
        const char* text;
        const char* want;
    } kTexts[] = {
        {"a<b>&c", "a&lt;b&gt;&amp;c"},
        // A DOM text that looks like a reference is still text: it round-trips.
        {"AT&T;", "AT&amp;T;"},
        {"&lt;", "&amp;lt;"},
        {"x\ry", "x&#13;y"},
        {"\xC3\xA9", "\xC3\xA9"},
    };
    for (const auto& c : kTexts) {
        SCOPED_TRACE(c.text);
        // A fresh element for each text ensures that the attribute added further down does not
        // pile up across rows.
        MorvaneElement* e = element_new(g.doc, "t", 1);
        tree_append_child(e, text_node_new(g.doc, c.text, std::strlen(c.text)));
        // With no attributes this is the first of two paths, and both must give the same escaped
        // text.
        EXPECT_EQ(element_xml(e), std::string("<t>") + c.want + "</t>");
        // The same through the general path (the element has an attribute).
        element_append_attribute(e, attribute_new(g.doc, "k", "1"));
        EXPECT_EQ(element_xml(e), std::string("<t k=\"1\">") + c.want + "</t>");
    }
}

// Node kinds other than plain text, each in its own output form, all appended to one element in
// order.
TEST(SerializeEscaping, CdataCommentPiEntityAndNoEscape) {
    DocGuard g(build_doc("<a/>"));
    MorvaneElement* a = g.doc->root;
    // "x]]>y" cannot stay in one section, so the section is closed after "]]" and a new one starts
    // with ">y", giving "<![CDATA[x]]]]><![CDATA[>y]]>".
    tree_append_child(a, cdata_node_new(g.doc, "x]]>y", 5));
    tree_append_child(a, entity_ref_node_new(g.doc, "ent", 3));
    // A PI with empty data is written as "<?p?>" with no space after the target.
    tree_append_child(a, pi_node_new(g.doc, "p", ""));
    TextNode* raw = text_node_new(g.doc, "<b>&</b>", 8);
    // Setting kStateNoEscape makes the serializer copy this text raw, so "<b>&</b>" comes out as
    // markup rather than as &lt; and &amp;.
    raw->state |= kStateNoEscape;
    tree_append_child(a, raw);
    EXPECT_EQ(element_xml(a), "<a><![CDATA[x]]]]><![CDATA[>y]]>&ent;<?p?><b>&</b></a>");
}

// Namespace output for a whole document and for a subtree cut out of it.
TEST(SerializeNamespaces, DeclarationsAndWellFormedSubtrees) {
    DocGuard g(build_doc("<r xmlns='urn:d' xmlns:p='urn:p'><p:a q='1' p:b='2'><c/></p:a></r>"));
    EXPECT_EQ(doc_xml(g.doc),
              "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:a q=\"1\" p:b=\"2\"><c/></p:a></r>");
    // A subtree carries the bindings it uses from outside.
    auto* pa = static_cast<MorvaneElement*>(g.doc->root->first_child);
    // Serialized alone, p:a must declare p itself, taken from r. Its child c is unprefixed but in
    // urn:d, which r had as its default namespace, so c carries xmlns="urn:d".
    EXPECT_EQ(element_xml(pa),
              "<p:a xmlns:p=\"urn:p\" q=\"1\" p:b=\"2\"><c xmlns=\"urn:d\"/></p:a>");
    // Only the first declaration of a prefix on an element is written.
    element_add_namespace_decl(pa, "p", false, "urn:other");
    // pa already holds a p declaration to urn:other, added just before, so this second one to
    // urn:p is not written. p:b keeps its prefix, which now resolves to urn:other.
    element_add_namespace_decl(pa, "p", false, "urn:p");
    EXPECT_EQ(element_xml(pa),
              "<p:a xmlns:p=\"urn:other\" q=\"1\" p:b=\"2\"><c xmlns=\"urn:d\"/></p:a>");
    // An xmlns attribute repeating a written declaration is left out: the tag stays well-formed.
    DocGuard x(build_doc("<a xmlns:p='urn:p'/>"));
    // The first attribute repeats the parsed xmlns:p declaration and is dropped. The xmlns:z one
    // repeats nothing, so it is written as given.
    element_append_attribute(x.doc->root, attribute_new(x.doc, "xmlns:p", "urn:p"));
    element_append_attribute(x.doc->root, attribute_new(x.doc, "xmlns:z", "urn:z"));
    EXPECT_EQ(element_xml(x.doc->root), "<a xmlns:p=\"urn:p\" xmlns:z=\"urn:z\"/>");
    // A declaration's URI is escaped.
    DocGuard h(build_doc("<a xmlns:q='a&quot;&lt;b'/>"));
    // The parser decoded the URI to a"<b, and writing it re-escapes both characters.
    EXPECT_EQ(element_xml(h.doc->root), "<a xmlns:q=\"a&quot;&lt;b\"/>");
}

// The declaration comes from the option or from fields the document records.
TEST(SerializeDocument, Declarations) {
    DocGuard g(build_doc("<a/>"));
    EXPECT_EQ(doc_xml(g.doc), "<a/>");
    EXPECT_EQ(doc_xml(g.doc, 0, 1), "<?xml version=\"1.0\"?><a/>");
    // With indentation the declaration is followed by a line break before the root.
    EXPECT_EQ(doc_xml(g.doc, 2, 1), "<?xml version=\"1.0\"?>\n<a/>");
    // What a parser records is written back.
    g.doc->version = morvane::heap_strdup("1.0");
    g.doc->encoding = morvane::heap_strdup("UTF-8");
    g.doc->standalone = 1;
    g.doc->has_declaration = 1;
    const char* want = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a/>";
    EXPECT_EQ(doc_xml(g.doc), want);
    EXPECT_EQ(take(morvane_serialize_document(g.doc)), want);
    // The encoding in the options replaces the recorded UTF-8 in the declaration, while the
    // recorded version and standalone are kept.
    SerializeOptions o{0, 1, "US-ASCII"};
    EXPECT_EQ(take(morvane_document_serialize(g.doc, &o)),
              "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?><a/>");
}

// With indent 2, the expected text ends each top-level node with a line break except the root
// element, which is followed directly by the comment after it.
TEST(SerializeDocument, TopLevelNodesAndDoctype) {
    DocGuard g(build_doc("<!--before--><a><b/></a><!--after--><?pi x?>"));
    EXPECT_EQ(doc_xml(g.doc, 2), "<!--before-->\n<a>\n  <b/>\n</a><!--after-->\n<?pi x?>\n");
    // A doctype attached after parsing is written first, before any top-level comment.
    g.doc->doctype = doctype_node_new(g.doc, "a");
    g.doc->doctype->system_id = "a.dtd";
    EXPECT_EQ(doc_xml(g.doc),
              "<!DOCTYPE a SYSTEM \"a.dtd\"><!--before--><a><b/></a><!--after--><?pi x?>");
}

// A document with neither root nor top-level nodes gives NULL, but a lone comment is enough to
// give text.
TEST(SerializeDocument, RootlessAndEmpty) {
    MorvaneDocument* empty = morvane_document_create();
    EXPECT_EQ(take(morvane_document_serialize(empty, nullptr)), "<NULL>");
    top_append(empty, comment_node_new(empty, "only", 4));
    EXPECT_EQ(take(morvane_document_serialize(empty, nullptr)), "<!--only-->");
    // With nothing recorded but has_declaration, the declaration falls back to version 1.0 and
    // encoding UTF-8.
    empty->has_declaration = 1;
    EXPECT_EQ(take(morvane_document_serialize(empty, nullptr)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!--only-->");
    morvane_document_free(empty);
    // Null handles give NULL without touching any state.
    EXPECT_EQ(morvane_document_serialize(nullptr, nullptr), nullptr);
    EXPECT_EQ(morvane_element_serialize(nullptr, nullptr), nullptr);
}

// Recorded as ISO-8859-1, U+00E9 is written as the single byte 0xE9, and U+20AC, which does not
// fit in one byte, becomes &#8364;.
TEST(SerializeDocument, Latin1DocumentsAreWrittenAsLatin1) {
    DocGuard g(build_doc("<a t='&#xE9;'>caf&#xE9; &#x20AC;</a>"));
    g.doc->version = morvane::heap_strdup("1.0");
    g.doc->encoding = morvane::heap_strdup("ISO-8859-1");
    g.doc->has_declaration = 1;
    EXPECT_EQ(doc_xml(g.doc),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a t=\"\xE9\">caf\xE9 &#8364;</a>");
    // Another declared encoding keeps the UTF-8 bytes.
    SerializeOptions o{0, 1, "UTF-8"};
    EXPECT_EQ(
        take(morvane_document_serialize(g.doc, &o)),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a t=\"\xC3\xA9\">caf\xC3\xA9 \xE2\x82\xAC</a>");
}

// The declaration names what the bytes are: US-ASCII writes references above U+007F in text and
// values, and an encoding the serializer does not convert (UTF-16, windows-1252) is declared as
// the UTF-8 it is written in, also when the document was read from UTF-16.
TEST(SerializeDocument, DeclaredEncodingMatchesTheBytes) {
    DocGuard g(build_doc("<a t='&#xE9;'>&#xE9; &#x20AC;</a>"));
    // Each declared encoding in the options and the exact bytes expected for it.
    const struct {
        const char* encoding;
        std::string expected;
    } cases[] = {
        {"US-ASCII",
         "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a t=\"&#233;\">&#233; &#8364;</a>"},
        {"ascii", "<?xml version=\"1.0\" encoding=\"ascii\"?><a t=\"&#233;\">&#233; &#8364;</a>"},
        {"UTF-16",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a t=\"\xC3\xA9\">\xC3\xA9 \xE2\x82\xAC</a>"},
        {"windows-1252",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a t=\"\xC3\xA9\">\xC3\xA9 \xE2\x82\xAC</a>"},
    };
    // The same document is written under each encoding; the streamed encoding name labels a
    // failing row.
    for (const auto& c : cases) {
        SerializeOptions o{0, 1, c.encoding};
        EXPECT_EQ(take(morvane_document_serialize(g.doc, &o)), c.expected) << c.encoding;
    }

    // Read from UTF-16 (little-endian, with its mark), written back without options.
    const std::string ascii = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>x</r>";
    // UTF-16 little-endian is built by hand: the FF FE byte-order mark, then each ASCII byte
    // followed by a zero byte, so "<" becomes 3C 00.
    std::string utf16 = "\xFF\xFE";
    for (char ch : ascii) {
        utf16.push_back(ch);
        utf16.push_back('\0');
    }
    // The parser decodes to UTF-8 and records UTF-16. Written back with no options, the
    // declaration says UTF-8 to match the bytes.
    MorvaneDocument* doc = morvane_parse_string(utf16.data(), utf16.size(), nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(take(morvane_document_serialize(doc, nullptr)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>x</r>");
    morvane_document_free(doc);

    // US-ASCII refuses what a reference cannot stand for, as ISO-8859-1 does.
    DocGuard named(build_doc("<caf\xC3\xA9/>"));
    // An element name cannot hold a character reference, so a name with é has no US-ASCII form and
    // the whole call fails rather than writing part of the text.
    SerializeOptions ascii_options{0, 1, "US-ASCII"};
    EXPECT_EQ(morvane_document_serialize(named.doc, &ascii_options), nullptr);
    // The last error names the code point and the target encoding, and the stream shows it when
    // the find fails.
    const char* message = morvane_last_error();
    EXPECT_NE(std::string(message ? message : "").find("U+00E9 cannot be written in US-ASCII"),
              std::string::npos)
        << message;
}

// The call returns the size the buffer needs, including the terminating NUL: 13 for the 12
// characters of "<a>hello</a>". Through len it reports the length without the NUL. A null buffer
// of size 0 only asks for the size.
TEST(SerializeInto, SizingAndShortBuffer) {
    DocGuard g(build_doc("<a>hello</a>"));
    uint64_t len = 0;
    uint64_t need = morvane_document_serialize_into(g.doc, nullptr, 0, &len, nullptr);
    ASSERT_EQ(need, 13u);
    EXPECT_EQ(len, 12u);
    char buf[32];
    std::memset(buf, 'Z', sizeof buf);
    // One byte short, it still returns the needed size but writes nothing, so the 'Z' fill stays
    // at both ends of the would-be text.
    EXPECT_EQ(morvane_document_serialize_into(g.doc, buf, need - 1, &len, nullptr), need);
    EXPECT_EQ(buf[0], 'Z');
    EXPECT_EQ(buf[need - 2], 'Z');
    // The length pointer may be null; with exactly need bytes the text and its NUL fit.
    EXPECT_EQ(morvane_document_serialize_into(g.doc, buf, need, nullptr, nullptr), need);
    EXPECT_STREQ(buf, "<a>hello</a>");
    // Element form, and a change between two calls shows.
    tree_append_child(g.doc->root, element_new(g.doc, "b", 1));
    int32_t indent = 0;
    // "<a>hello<b/></a>" is 16 characters, so 17 bytes are needed; the second call sees the b
    // appended after the first.
    EXPECT_EQ(morvane_element_serialize_into(g.doc->root, buf, sizeof buf, &len, &indent), 17u);
    EXPECT_STREQ(buf, "<a>hello<b/></a>");
    // A null document gives 0, the same value as a failure.
    EXPECT_EQ(morvane_document_serialize_into(nullptr, buf, sizeof buf, &len, nullptr), 0u);
}

// The save writes the text as element_xml would, with no declaration. Opening and writing failures
// give -7, and null arguments give -4.
TEST(SerializeSave, FilesAndErrors) {
    DocGuard g(build_doc("<a>x</a>"));
    std::string path = ::testing::TempDir() + "/morvane_save_test.xml";
    ASSERT_EQ(morvane_document_save_file(g.doc, path.c_str(), nullptr), 0);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "<a>x</a>");
    std::remove(path.c_str());
    EXPECT_EQ(morvane_document_save_file(g.doc, "/nonexistent-dir/x/y.xml", nullptr), -7);
    // /dev/full opens without trouble but every write fails, so -7 also covers a failure that
    // shows only when bytes are written or flushed.
    EXPECT_EQ(morvane_document_save_file(g.doc, "/dev/full", nullptr), -7);
    EXPECT_EQ(morvane_document_save_html(g.doc, "/dev/full", nullptr), -7);
    EXPECT_EQ(morvane_document_save_file(nullptr, path.c_str(), nullptr), -4);
    EXPECT_EQ(morvane_document_save_file(g.doc, nullptr, nullptr), -4);
}

// The chain is built with element_new and tree_append_child rather than by parsing, so 100,000
// levels are reached with no parser depth limit in the way.
TEST(SerializeDepth, HundredThousandLevels) {
    MorvaneDocument* doc = morvane_document_create();
    constexpr int kDepth = 100000;
    MorvaneElement* root = element_new(doc, "d", 1);
    morvane_document_set_root(doc, root);
    MorvaneElement* cur = root;
    for (int i = 1; i < kDepth; ++i) {
        MorvaneElement* e = element_new(doc, "d", 1);
        tree_append_child(cur, e);
        cur = e;
    }
    std::string s = doc_xml(doc);
    // Each of the 99,999 outer levels adds "<d>" and "</d>", 7 characters, and the innermost adds
    // "<d/>", 4: 99,999 × 7 + 4 = 699,997.
    EXPECT_EQ(s.size(), (kDepth - 1) * 7u + 4u);
    EXPECT_EQ(s.substr(s.size() - 8), "</d></d>");
    morvane_document_free(doc);
}

// Low-level buffer behaviour: growth past its starting size, indentation per depth, and the sticky
// failure flag.
TEST(OutputBufferCore, GrowthIndentAndFailure) {
    OutputBuffer* b = output_buffer_new(3);
    ASSERT_NE(b, nullptr);
    // a buffer made small takes a longer text whole, and more after it
    std::string chunk(3000, 'x');
    output_put(b, chunk.data(), chunk.size());
    output_put(b, "yz", 2);
    ASSERT_EQ(b->out_of_memory, 0);
    EXPECT_EQ(std::string(b->text, b->length), chunk + "yz");
    // Resetting length to 0 reuses the same storage for the next check.
    b->length = 0;
    b->depth = 2;
    // At depth 2 with no indent_string, six spaces are written.
    output_write_indent(b);
    EXPECT_EQ(std::string(b->text, b->length), "      ");
    b->length = 0;
    b->indent_string = "\t";
    output_write_indent(b);
    // With indent_string set, one copy of it per level replaces the spaces: two tabs at depth 2.
    EXPECT_EQ(std::string(b->text, b->length), "\t\t");
    // A reserve that cannot be satisfied fails the buffer for good: no partial text comes out.
    EXPECT_FALSE(output_buffer_reserve(b, UINT64_MAX - 1));
    EXPECT_EQ(b->out_of_memory, 1);
    output_put(b, "more", 4);
    // The length stays at the two tabs: after the failure, puts add nothing.
    EXPECT_EQ(b->length, 2u);
    EXPECT_EQ(output_buffer_take(b), nullptr);
}

// An internal subset is trimmed of surrounding white space and split so that each markup
// declaration, comment or PI gets its own line between "[\n" and "\n]". A subset that is only
// white space drops the brackets.
TEST(OutputBufferCore, DoctypeForms) {
    DocGuard g(build_doc("<a/>"));
    static const struct {
        const char* pub;
        const char* sys;
        const char* subset;
        const char* want;
    } kCases[] = {
        {nullptr, nullptr, nullptr, "<!DOCTYPE a>"},
        {nullptr, "s.dtd", nullptr, "<!DOCTYPE a SYSTEM \"s.dtd\">"},
        {"-//P", "s.dtd", nullptr, "<!DOCTYPE a PUBLIC \"-//P\" \"s.dtd\">"},
        {nullptr, nullptr, "  <!ENTITY x 'y'><!ELEMENT a ANY>  ",
         "<!DOCTYPE a [\n<!ENTITY x 'y'>\n<!ELEMENT a ANY>\n]>"},
        {nullptr, nullptr, " \n ", "<!DOCTYPE a>"},
        // line breaks go between declarations, never into a literal, a comment or a PI
        {nullptr, nullptr,
         "<!ENTITY f \"<a></a><b/>\"><!--x><y--><?p a><b?><!ENTITY g 'it\"s><x>'>"
         "<!ATTLIST a k CDATA \"></>\"><!ENTITY h \"it's><y>\">",
         "<!DOCTYPE a [\n<!ENTITY f \"<a></a><b/>\">\n<!--x><y-->\n<?p a><b?>\n"
         "<!ENTITY g 'it\"s><x>'>\n<!ATTLIST a k CDATA \"></>\">\n<!ENTITY h \"it's><y>\">\n]>"},
        // unterminated pieces are written as they stand
        {nullptr, nullptr, "<!ENTITY a 'x'><!-- open><b",
         "<!DOCTYPE a [\n<!ENTITY a 'x'>\n<!-- open><b\n]>"},
        {nullptr, nullptr, "<!ENTITY a 'x><y", "<!DOCTYPE a [\n<!ENTITY a 'x><y\n]>"},
    };
    for (const auto& c : kCases) {
        // Each row gets a new doctype node with name a; its fields point at the row's string
        // literals.
        MorvaneDoctype* d = doctype_node_new(g.doc, "a");
        d->public_id = c.pub;
        d->system_id = c.sys;
        d->internal_subset = c.subset;
        // A new buffer for each row; take frees the string that output_buffer_take hands over.
        OutputBuffer* b = output_buffer_new(0);
        write_doctype_node(d, b);
        EXPECT_EQ(take(output_buffer_take(b)), c.want);
    }
}

// The parser expands entity references in content, so &frag; becomes <a/><b/> and &t; becomes
// &gt;x, while the declarations stay in the subset. Parsing and writing the result again must give
// the same bytes.
TEST(SerializeDocument, DoctypeReadsBackTheSameDeclarations) {
    const std::string xml = "<!DOCTYPE r [<!ENTITY frag \"<a></a><b/>\"><!ENTITY t '>x'>]>"
                            "<r>&frag;&t;</r>";
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(xml.data(), xml.size(), &status);
    ASSERT_TRUE(doc);
    const std::string written = doc_xml(doc);
    morvane_document_free(doc);
    EXPECT_EQ(written, "<!DOCTYPE r [\n<!ENTITY frag \"<a></a><b/>\">\n<!ENTITY t '>x'>\n]>"
                       "<r><a/><b/>&gt;x</r>");
    MorvaneDocument* again = morvane_parse_string(written.data(), written.size(), &status);
    ASSERT_TRUE(again);
    EXPECT_EQ(doc_xml(again), written);
    morvane_document_free(again);
}

// Elements named in cdata_elements have their text written as CDATA sections, matched by qualified
// name such as "x:s". The null entry among the three names is tolerated. Blank text stays plain.
// Text and CDATA next to each other join in one section, and a comment ends the section. t, which
// is not listed, keeps plain text.
TEST(SerializeCdataElements, AccumulatedSections) {
    DocGuard g(build_doc("<r xmlns:x='u'><s>a]]>b</s><s>  </s><s>x<!--c-->y<![CDATA[z]]></s>"
                         "<t>q</t><x:s>p</x:s></r>"));
    const char* names[] = {"s", nullptr, "x:s"};
    SerializeOptionsInternal in{};
    in.cdata_elements = names;
    in.cdata_element_count = 3;
    EXPECT_EQ(take(serializer_write_document(g.doc, nullptr, &in)),
              "<r xmlns:x=\"u\"><s><![CDATA[a]]]]><![CDATA[>b]]></s><s>  </s>"
              "<s><![CDATA[x]]><!--c--><![CDATA[yz]]></s><t>q</t><x:s><![CDATA[p]]></x:s></r>");
}

} // namespace

namespace {

// Values that still hold references are decoded before they are escaped, once, in place.
TEST(SerializeRawRefs, AttributeValuesAreDecodedBeforeEscaping) {
    // kAttrRawRefs marks a value that still holds references. Writing decodes "&lt;x&#65;&amp;" to
    // "<xA&", stores that back and clears the flag, then escapes it as usual. Because the flag is
    // cleared, a later write does not decode a second time.
    DocGuard g(build_doc("<a/>"));
    MorvaneAttribute* v = attribute_new(g.doc, "v", "&lt;x&#65;&amp;");
    v->attr_flags |= kAttrRawRefs;
    element_append_attribute(g.doc->root, v);
    EXPECT_EQ(element_xml(g.doc->root), "<a v=\"&lt;xA&amp;\"/>");
    EXPECT_EQ(v->attr_flags & kAttrRawRefs, 0);
    EXPECT_STREQ(v->value, "<xA&");
    // Canonical XML reads the decoded value too.
    EXPECT_EQ(take(morvane_c14n_canonicalize(g.doc)), "<a v=\"&lt;xA&amp;\"></a>");
}

} // namespace

namespace {

// The word-at-a-time escaper against a byte-by-byte reference, with special bytes at every
// position relative to word boundaries. Checking, it refuses exactly the texts holding a
// byte sequence that is not an XML character, naming the first one.
TEST(OutputBufferCore, TextEscaperMatchesReference) {
    // The reference escapes only &, <, > and carriage return, and copies every other byte, valid
    // or not.
    auto reference = [](const std::string& s) {
        std::string r;
        for (char c : s) {
            if (c == '&')
                r += "&amp;";
            else if (c == '<')
                r += "&lt;";
            else if (c == '>')
                r += "&gt;";
            else if (c == '\r')
                r += "&#13;";
            else
                r += c;
        }
        return r;
    };
    // The alphabet mixes the bytes the escaper treats specially with others, some of which form
    // sequences check_chars refuses; '&' appears twice to raise its share.
    static const char kAlphabet[] = {'a',    'b',    '&',    '<',    '>',    '\r', '\n',
                                     '\xC3', '\xA9', '%',    '&',    '\x01', '\t', '\x7F',
                                     '\xEF', '\xBF', '\xBE', '\xE2', '\x82', '\xAC'};
    // A fixed seed for the linear congruential step makes all 6,000 inputs the same on every run.
    uint32_t seed = 12345;
    int refused = 0;
    for (int round = 0; round < 6000; ++round) {
        // Lengths cycle through 0 to 40, so special bytes fall at every offset relative to the
        // word boundaries.
        std::size_t len = round % 41;
        std::string in;
        for (std::size_t i = 0; i < len; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Mostly plain bytes, so runs of several words occur.
            in += (seed >> 16) % 4 ? 'x' : kAlphabet[(seed >> 8) % sizeof kAlphabet];
        }
        // Five bytes per input byte covers the longest escape, "&amp;" or "&#13;", and 16 more
        // leave slack for word-wide stores at the end.
        std::string out(len * 5 + 16, '\0');
        CharCheck bad{};
        // With checking off, escaping never refuses, and bad goes unread.
        char* end = escape_text_into(out.data(), in.data(), in.size(), false, &bad);
        out.resize(static_cast<std::size_t>(end - out.data()));
        ASSERT_EQ(out, reference(in)) << "round " << round;

        std::string checked(len * 5 + 16, '\0');
        // check_chars gives the verdict independently. With checking on, the escaper must return
        // null exactly when that verdict is a fault, and it must report the same kind and value.
        CharCheck want = check_chars(in.data(), in.size(), false);
        end = escape_text_into(checked.data(), in.data(), in.size(), true, &bad);
        if (want.kind == OutputFaultKind::none) {
            ASSERT_NE(end, nullptr) << "round " << round;
            checked.resize(static_cast<std::size_t>(end - checked.data()));
            ASSERT_EQ(checked, out) << "round " << round;
        } else {
            ++refused;
            ASSERT_EQ(end, nullptr) << "round " << round;
            ASSERT_EQ(static_cast<int>(bad.kind), static_cast<int>(want.kind)) << round;
            ASSERT_EQ(bad.value, want.value) << "round " << round;
        }
    }
    // Both bounds keep the random mix from drifting to all accepted or all refused.
    EXPECT_GT(refused, 1000); // both outcomes were exercised
    EXPECT_LT(refused, 5000);
}

} // namespace
