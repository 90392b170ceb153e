// Text node bytes across the ways a text comes to be: read in place by the parser (a bare record
// whose bytes are found in the source text), rewritten by the parser (references, line ends),
// from an entity's replacement text, made by calls, and changed after the parse. Each must read
// back the same through the accessor, the C getters, XPath, the serializer and a copy into
// another document that outlives the first.
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "morvane.h"
#include "xpath/cache/expression_cache.h"

using namespace morvane;

namespace {

MorvaneDocument* parse(std::string_view xml) {
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(xml.data(), xml.size(), &status);
    EXPECT_EQ(status, 0) << xml;
    return doc;
}

std::string xpath_string(MorvaneDocument* doc, const std::string& expr) {
    MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, expr.c_str());
    if (!r) return "(failed)";
    char* s = morvane_xpath_result_string(r);
    std::string out = s ? s : "(null)";
    morvane_free_string(s);
    morvane_xpath_result_free(r);
    return out;
}

std::string serialized(MorvaneElement* e) {
    char* s = morvane_element_serialize(e, nullptr);
    std::string out = s ? s : "(null)";
    morvane_free_string(s);
    return out;
}

std::string line_column(MorvaneNode* n) {
    MorvaneSourcePosition p{};
    morvane_node_source_position(n, &p);
    return std::to_string(p.line) + ":" + std::to_string(p.column);
}

} // namespace

TEST(TextContent, EveryKindOfTextReadsBackTheSameEverywhere) {
    // Line ends matter: positions after a changed text must not move.
    const std::string xml = "<!DOCTYPE r [<!ENTITY e 'from &#x26;an entity'>]>\n"
                            "<r><a>plain</a>\n"
                            "<b>x &amp; y &#65;</b>\n"
                            "<c>&e;</c>\n"
                            "<d>two\r\nlines</d>\n"
                            "<f>grows\nacross lines</f>\n"
                            "<g>shrinks from a long text</g>\n"
                            "<h>replaced\nby set_text</h>\n"
                            "<i/>\n"
                            "<j>emptied</j>\n"
                            "<k>twice</k>\n"
                            "<z>last</z></r>";
    MorvaneDocument* doc = parse(xml);
    ASSERT_NE(doc, nullptr);
    MorvaneElement* root = morvane_document_root(doc);
    auto text_of = [&](const char* name) {
        MorvaneElement* e = morvane_element_first_child(root, name);
        return e ? e->first_child : nullptr;
    };
    MorvaneElement* last = morvane_element_first_child(root, "z");
    const std::string last_at = line_column(last);
    const std::string last_text_at = line_column(last->first_child);
    const std::string source(doc->source_text, doc->source_length);

    // Changes after the parse, and a text made by a call.
    ASSERT_EQ(morvane_text_node_set_content(text_of("f"), "grown to a text far longer than before"),
              0);
    ASSERT_EQ(morvane_text_node_set_content(text_of("g"), "s<&"), 0);
    ASSERT_EQ(morvane_element_set_text(morvane_element_first_child(root, "h"), "new"), 0);
    MorvaneNode* made = morvane_text_node_create(doc, "made ]]> by a call");
    ASSERT_EQ(morvane_element_append_child(morvane_element_first_child(root, "i"), made), 0);
    ASSERT_EQ(morvane_text_node_set_content(text_of("j"), ""), 0);
    ASSERT_EQ(morvane_text_node_set_content(text_of("k"), "first change, the longer one"), 0);
    ASSERT_EQ(morvane_text_node_set_content(text_of("k"), "second"), 0);

    static const struct {
        const char* element;
        const char* text;
        const char* written; // as the serializer writes the element
        bool in_source;      // a bare record whose bytes are in the source text
    } kCases[] = {
        {"a", "plain", "<a>plain</a>", true},
        {"b", "x & y A", "<b>x &amp; y A</b>", false},
        {"c", "from &an entity", "<c>from &amp;an entity</c>", false},
        {"d", "two\nlines", "<d>two\nlines</d>", false},
        {"f", "grown to a text far longer than before",
         "<f>grown to a text far longer than before</f>", true},
        {"g", "s<&", "<g>s&lt;&amp;</g>", true},
        {"h", "new", "<h>new</h>", true},
        {"i", "made ]]> by a call", "<i>made ]]&gt; by a call</i>", false},
        {"j", "", "<j></j>", true},
        {"k", "second", "<k>second</k>", true},
        {"z", "last", "<z>last</z>", true},
    };
    MorvaneDocument* other = morvane_document_create();
    MorvaneElement* holder = morvane_element_create(other, "copies");
    ASSERT_EQ(morvane_document_set_root(other, holder), 0);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.element);
        MorvaneNode* n = text_of(c.element);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ((n->state & kTextInSource) != 0, c.in_source);
        EXPECT_STREQ(text_content(n), c.text);
        EXPECT_EQ(n->length, std::strlen(c.text));
        EXPECT_STREQ(morvane_text_node_get_content(n), c.text);
        EXPECT_STREQ(morvane_element_text(n->parent), c.text);
        EXPECT_EQ(xpath_string(doc, std::string("string(/r/") + c.element + ")"), c.text);
        EXPECT_EQ(serialized(n->parent), c.written);
        ASSERT_NE(morvane_element_append_copy(holder, n->parent), nullptr);
    }
    // The whole document's string value walks every kind at once.
    std::string all;
    for (const auto& c : kCases) all += std::string(c.text) + (c.element[0] == 'z' ? "" : "\n");
    EXPECT_EQ(xpath_string(doc, "string(/r)"), all);

    // The changes went elsewhere: the source text and the positions after them are untouched.
    EXPECT_EQ(std::string(doc->source_text, doc->source_length), source);
    EXPECT_EQ(line_column(last), last_at);
    EXPECT_EQ(line_column(last->first_child), last_text_at);

    // The copies own their bytes: they read the same once the parsed document is gone.
    morvane_document_free(doc);
    MorvaneElement* copy = morvane_element_child(holder, 0);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.element);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy->first_child ? text_content(copy->first_child) : "", c.text);
        copy = morvane_element_next_sibling_any(copy);
    }
    morvane_document_free(other);
    // parsed expressions and the evaluator's pools outlive their handles
    morvane::xpath::expr_cache_drop_unused();
    morvane_thread_cleanup();
}

// When the caller's buffer becomes the document's source text, the parse copy holds the text
// (ended by the NUL bytes the parser writes), so the text is read from there, not from the
// caller's bytes.
TEST(TextContent, InPlaceParseReadsTextFromItsOwnCopy) {
    char buffer[] = "<r><a>one</a>two<b>x&amp;y</b></r>";
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string_inplace(buffer, sizeof buffer - 1, &status);
    ASSERT_NE(doc, nullptr);
    MorvaneElement* r = morvane_document_root(doc);
    EXPECT_STREQ(morvane_text_node_get_content(morvane_element_child(r, 0)->first_child), "one");
    EXPECT_STREQ(morvane_text_node_get_content(r->first_child->next), "two");
    EXPECT_STREQ(morvane_element_text(morvane_element_child(r, 1)), "x&y");
    ASSERT_EQ(morvane_text_node_set_content(r->first_child->next, "2"), 0);
    char* out = morvane_serialize_document(doc);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(std::strstr(out, "<r><a>one</a>2<b>x&amp;y</b></r>"), nullptr) << out;
    morvane_free_string(out);
    EXPECT_STREQ(buffer, "<r><a>one</a>two<b>x&amp;y</b></r>"); // never written
    morvane_document_free(doc);
}
