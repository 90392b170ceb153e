// HTML and XHTML output: void elements, raw text, URL attributes, block line breaks, the
// XHTML namespace, empty elements and the Content-Type meta element.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "core/output/serializer.h"
#include "morvane.h"
#include "tree_builder.h"

using namespace morvane;
using morvane_test::build_doc;
using morvane_test::DocGuard;
using morvane_test::take;

namespace {


std::string html(const char* xml, int32_t indent = 0, int32_t html_indent = 0) {
    DocGuard g(build_doc(xml));
    SerializeOptions o{indent, 0, nullptr};
    SerializeOptionsExt x{};
    x.html_mode = 1;
    x.html_indent = html_indent;
    return take(morvane_document_serialize_ext(g.doc, &o, &x));
}

std::string xhtml(const char* xml, int32_t indent = 0) {
    DocGuard g(build_doc(xml));
    SerializeOptions o{indent, 0, nullptr};
    SerializeOptionsInternal in{};
    in.xhtml = 1;
    return take(serializer_write_document(g.doc, &o, &in));
}

TEST(HtmlOutput, Cases) {
    static const struct {
        const char* in;
        const char* want;
    } kCases[] = {
        {"<p><br/><img src='a'/><div/></p>", "<p><br><img src=\"a\"><div></div></p>"},
        {"<div><br>x</br></div>", "<div><br>x</br></div>"},
        {"<div><script>if (a &lt; b &amp;&amp; c) x();</script><p>a &lt; b</p></div>",
         "<div><script>if (a < b && c) x();</script><p>a &lt; b</p></div>"},
        {"<head><style><![CDATA[p > a { }]]></style></head>",
         "<head><style>p > a { }</style></head>"},
        {"<head><script type='t'>a&lt;b</script></head>",
         "<head><script type=\"t\">a<b</script></head>"},
        {"<a href='x y&#xC3;\"&amp;' HREF='x y' title='a&#9;b&#10;c&#13;'>t</a>",
         "<a href=\"x%20y%C3%83&quot;&amp;\" HREF=\"x y\" title=\"a\tb\nc&#13;\">t</a>"},
        {"<p><?php echo 1?></p>", "<p><?php echo 1></p>"},
        {"<DIV><BR/></DIV>", "<DIV><BR></DIV>"},
        {"<x:br xmlns:x='u'/>", "<x:br xmlns:x=\"u\"></x:br>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(html(c.in), c.want);
    }
}

TEST(HtmlOutput, ElementTable) {
    DocGuard g(build_doc("<r/>"));
    static const struct {
        const char* name;
        uint8_t flags;
    } kCases[] = {{"div", 4}, {"DIV", 4},  {"Br", 3},  {"script", 10},          {"style", 12},
                  {"a", 2},   {"xmp", 10}, {"wbr", 5}, {"abcdefghijklmnop", 0}, {"x:div", 0},
                  {"divx", 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        MorvaneElement* e = element_new(g.doc, c.name, std::strlen(c.name));
        EXPECT_EQ(html_element_flags(e), c.flags);
    }
}

TEST(HtmlOutput, BlockLineBreaks) {
    // Without html_indent: breaks after the start tag, after each p and before the end tag.
    EXPECT_EQ(html("<body><div><p>a</p><p>b</p></div><hr/></body>", 2),
              "<body>\n<div>\n<p>a</p>\n<p>b</p>\n</div>\n<hr>\n</body>");
    // Inside a p-name parent no break follows a block element.
    EXPECT_EQ(html("<p><div>a</div><div>b</div></p>", 2), "<p><div>a</div><div>b</div></p>");
    // With html_indent the layout is indented.
    EXPECT_EQ(html("<div><p>a</p><p>b</p></div>", 2, 1), "<div>\n  <p>a</p>\n  <p>b</p>\n</div>");
    // An HTML document serializes as HTML by default; html_mode -1 forces XML.
    DocGuard g(build_doc("<p><br/></p>"));
    g.doc->html = 1;
    EXPECT_EQ(take(morvane_document_serialize(g.doc, nullptr)), "<p><br></p>");
    SerializeOptionsExt x{};
    x.html_mode = -1;
    EXPECT_EQ(take(morvane_document_serialize_ext(g.doc, nullptr, &x)), "<p><br/></p>");
    // A size of 20 does not cover html_mode.
    EXPECT_EQ(take(morvane_document_serialize_ext_sized(g.doc, nullptr, &x, 20)), "<p><br></p>");
    EXPECT_EQ(take(morvane_element_serialize_ext_sized(g.doc->root, nullptr, &x, 32)),
              "<p><br/></p>");
    x.html_mode = 1;
    g.doc->html = 0;
    EXPECT_EQ(take(morvane_element_serialize_ext_sized(g.doc->root, nullptr, &x, 32)),
              "<p><br></p>");
    EXPECT_EQ(take(morvane_document_serialize_html(g.doc, nullptr)), "<p><br></p>");
}

TEST(XhtmlOutput, NamespaceEmptyElementsAndMeta) {
    EXPECT_EQ(xhtml("<html><head><title>t</title></head><body><br/><span/></body></html>"),
              "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
              "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />"
              "<title>t</title></head><body><br /><span></span></body></html>");
    // A head that already has the meta element gets none.
    EXPECT_EQ(xhtml("<html><head><meta http-equiv='content-type' content='x'/></head></html>"),
              "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
              "<meta http-equiv=\"content-type\" content=\"x\" /></head></html>");
    // An empty head receives it as its only content; indentation applies.
    EXPECT_EQ(xhtml("<html><head/><body/></html>", 2),
              "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n  <head>\n    "
              "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />\n"
              "</head>\n  <body></body>\n</html>");
    // A document written as Latin-1 says so in its meta element too.
    DocGuard g(build_doc("<html><head/></html>"));
    g.doc->version = morvane::heap_strdup("1.0");
    g.doc->encoding = morvane::heap_strdup("ISO-8859-1");
    g.doc->has_declaration = 1;
    SerializeOptionsInternal in{};
    in.xhtml = 1;
    EXPECT_EQ(take(serializer_write_document(g.doc, nullptr, &in)),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><html "
              "xmlns=\"http://www.w3.org/1999/xhtml\">"
              "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\" />"
              "</head></html>");
    // Elements in another namespace are not XHTML empty elements.
    EXPECT_EQ(xhtml("<r xmlns='urn:x'><br/></r>"), "<r xmlns=\"urn:x\"><br></br></r>");
}

} // namespace
