// The HTML parser through its exported calls: trees in the html5lib dump format for both modes,
// references, raw text, DOCTYPEs and comments, hostile input, out-of-memory walks, and the
// property that every document serializes as HTML and XHTML (and parses back as XML).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/output/serializer.h"
#include "html_dump.h"
#include "morvane.h"
#include "support/leak_check.h"

namespace {

struct Doc {
    MorvaneDocument* d = nullptr;
    int status = 99;
    Doc(const std::string& in, bool html5 = true) {
        d = html5 ? morvane_parse_html_string(in.data(), in.size(), &status)
                  : morvane_parse_html4_string(in.data(), in.size(), &status);
    }
    ~Doc() { morvane_document_free(d); }
    std::string dump(bool merge = true) const { return d ? html_test::html5lib_dump(d, merge) : "NULL"; }
};

// Dumps without the "| " prefixes, one node per line, for compact expectations.
std::string tree(const std::string& in, bool html5 = true) {
    Doc doc(in, html5);
    EXPECT_EQ(doc.status, 0);
    std::string out, d = doc.dump();
    for (std::size_t at = 0; at < d.size();) {
        std::size_t nl = d.find('\n', at);
        std::size_t skip = d.compare(at, 2, "| ") == 0 ? 2 : 0; // not inside multi-line text
        out += d.substr(at + skip, nl - at - skip);
        out += '\n';
        at = nl + 1;
    }
    return out;
}

TEST(HtmlParse, EntryPointContracts) {
    for (auto fn : {morvane_parse_html_string, morvane_parse_html4_string}) {
        int status = 0;
        EXPECT_EQ(fn(nullptr, 5, &status), nullptr);
        EXPECT_EQ(status, -4);
        EXPECT_NE(std::string(morvane_last_error()).find("morvane_parse_html"), std::string::npos);
        EXPECT_EQ(fn(nullptr, 0, nullptr), nullptr);
        MorvaneDocument* d = fn("", 0, &status);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(status, 0);
        char* s = morvane_document_serialize(d, nullptr); // HTML flag: HTML output
        // the HTML4 mode adds a head only for head content
        EXPECT_STREQ(s, fn == morvane_parse_html_string ? "<html><head></head><body></body></html>"
                                                        : "<html><body></body></html>");
        morvane_free_string(s);
        morvane_document_free(d);
    }
}

TEST(HtmlParse, TreesInHtmlMode) {
    static const struct {
        const char* in;
        const char* want;
    } kCases[] = {
        {"<title>T</title><p>x",
         "<html>\n  <head>\n    <title>\n      \"T\"\n  <body>\n    <p>\n      \"x\"\n"},
        // adoption agency
        {"<b>1<p>2</b>3",
         "<html>\n  <head>\n  <body>\n    <b>\n      \"1\"\n    <p>\n      <b>\n        \"2\"\n"
         "      \"3\"\n"},
        {"<a><p>x</a>y",
         "<html>\n  <head>\n  <body>\n    <a>\n    <p>\n      <a>\n        \"x\"\n      \"y\"\n"},
        // foster parenting and implied table sections
        {"<table>x<tr><td>y",
         "<html>\n  <head>\n  <body>\n    \"x\"\n    <table>\n      <tbody>\n        <tr>\n"
         "          <td>\n            \"y\"\n"},
        {"<table><col>",
         "<html>\n  <head>\n  <body>\n    <table>\n      <colgroup>\n        <col>\n"},
        // reconstruction and the rule of three
        {"<p><b><b><b><b>x</p>y",
         "<html>\n  <head>\n  <body>\n    <p>\n      <b>\n        <b>\n          <b>\n"
         "            <b>\n              \"x\"\n    <b>\n      <b>\n        <b>\n          \"y\"\n"},
        // references
        {"&notit; &notin; &amp &ampxyz &#0000000000000065; &#0; &#x110000; &#13;|",
         "<html>\n  <head>\n  <body>\n    \"\xC2\xACit; \xE2\x88\x89 & &xyz A \xEF\xBF\xBD "
         "\xEF\xBF\xBD \r|\"\n"},
        {"<a href='?a=1&not=2' title='&amp=x &amp;=y &lt z' x=&#128;&NotSubset;&fjlig;>",
         "<html>\n  <head>\n  <body>\n    <a>\n      href=\"?a=1&not=2\"\n"
         "      title=\"&amp=x &=y < z\"\n      x=\"\xE2\x82\xAC\xE2\x8A\x82\xE2\x83\x92&fjlig;\"\n"},
        // raw text and RCDATA
        {"<script><!--<script></script>--></script>x",
         "<html>\n  <head>\n    <script>\n      \"<!--<script></script>-->\"\n  <body>\n    \"x\"\n"},
        {"<title>&amp;</title><style>&amp;</style>",
         "<html>\n  <head>\n    <title>\n      \"&\"\n    <style>\n      \"&amp;\"\n  <body>\n"},
        {"<textarea>\nline</textarea><pre>&#10;x</pre><pre>&#x0a;y</pre>",
         "<html>\n  <head>\n  <body>\n    <textarea>\n      \"line\"\n    <pre>\n      \"x\"\n"
         "    <pre>\n      \"y\"\n"},
        {"<xmp></XMP\f></xmp>a", "<html>\n  <head>\n  <body>\n    <xmp>\n      \"</XMP\f>\"\n    \"a\"\n"},
        {"<plaintext></plaintext>", "<html>\n  <head>\n  <body>\n    <plaintext>\n      \"</plaintext>\"\n"},
        {"<script>a\0b</script>",
         "<html>\n  <head>\n    <script>\n      \"a\xEF\xBF\xBD"
         "b\"\n  <body>\n"},
        // comments, DOCTYPE and bogus markup
        {"<!----><!--a--!><!--b-><?x?><!DOCTYPE html><!doctype second>",
         "<!--  -->\n<!-- a -->\n<!-- b-><?x?><!DOCTYPE html><!doctype second> -->\n"
         "<html>\n  <head>\n  <body>\n"},
        {"<!--a--><?x?><!DOCTYPE html><!doctype second><p>",
         "<!DOCTYPE html>\n<!-- a -->\n<!-- ?x? -->\n<html>\n  <head>\n  <body>\n    <p>\n"},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" 'http://www.w3.org/TR/html4/strict.dtd'>",
         "<!DOCTYPE html \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n"
         "<html>\n  <head>\n  <body>\n"},
        {"<p>x</ p><!x>< y<1a>",
         "<html>\n  <head>\n  <body>\n    <p>\n      \"x\"\n      <!--  p -->\n      <!-- x -->\n"
         "      \"< y<1a>\"\n"}, // only a letter starts a tag name
        {"<p>x</", "<html>\n  <head>\n  <body>\n    <p>\n      \"x</\"\n"},
        {"<p>x<a href='>", "<html>\n  <head>\n  <body>\n    <p>\n      \"x\"\n"},
        // end tags: names compared in full, p and br end tags make elements
        {"<my-extremely-long-custom-element>a</my-extremely-long-custom-element>b",
         "<html>\n  <head>\n  <body>\n    <my-extremely-long-custom-element>\n      \"a\"\n    \"b\"\n"},
        {"<my-extremely-long-custom-element-one>a</my-extremely-long-custom-element-two>b",
         "<html>\n  <head>\n  <body>\n    <my-extremely-long-custom-element-one>\n      \"ab\"\n"},
        {"<i>x</i></p></br>",
         "<html>\n  <head>\n  <body>\n    <i>\n      \"x\"\n    <p>\n    <br>\n"},
        // attributes: first of duplicates wins, html/head/body attributes collected
        {"<p a=1 A=2 b c='3'>", "<html>\n  <head>\n  <body>\n    <p>\n      a=\"1\"\n      b=\"\"\n      c=\"3\"\n"},
        {"<html lang=en><head id=h><body class=x>t<body class=y id=b>",
         "<html>\n  lang=\"en\"\n  <head>\n    id=\"h\"\n  <body>\n    class=\"x\"\n    id=\"b\"\n    \"t\"\n"},
        // comments around head and body
        {"<!--a--><html><head></head><!--b--> <body>x</body><!--c-->",
         "<!-- a -->\n<html>\n  <head>\n  \" \"\n  <!-- b -->\n  <body>\n    \"x\"\n  <!-- c -->\n"},
        {"<p>x</html><!--d-->", "<html>\n  <head>\n  <body>\n    <p>\n      \"x\"\n<!-- d -->\n"},
        {"<title>t</title> words",
         "<html>\n  <head>\n    <title>\n      \"t\"\n    \" \"\n  <body>\n    \"words\"\n"},
        {"<div/>x", "<html>\n  <head>\n  <body>\n    <div>\n      \"x\"\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        // inputs hold NUL bytes: take their full length
        std::string in(c.in, std::strlen(c.in));
        if (std::string(c.in) == "<script>a") in = std::string("<script>a\0b</script>", 20);
        EXPECT_EQ(tree(in), c.want);
    }
}

// HTML: the input stream is preprocessed, CR LF and lone CR becoming LF, wherever its
// characters are read (text, attribute values, comments, RCDATA, raw text, DOCTYPE
// identifiers); a reference to U+000D still writes CR. HTML4 mode keeps the bytes as written.
TEST(HtmlParse, LineEndsOfTheInputFoldToLineFeeds) {
    using namespace std::literals;
    static const struct {
        std::string_view in; // may hold NUL bytes
        const char* want;
    } kCases[] = {
        {"a\r\nb\rc\r\r\nd\n\re"sv, "<html>\n  <head>\n  <body>\n    \"a\nb\nc\n\nd\n\ne\"\n"},
        {"a\r<br>\nb&amp;\r\nc&#13;\r"sv, "<html>\n  <head>\n  <body>\n    \"a\n\"\n    <br>\n"
                                        "    \"\nb&\nc\r\n\"\n"},
        {"<p title='x\r\ny\r' data-a=b\r>"sv, "<html>\n  <head>\n  <body>\n    <p>\n"
                                             "      data-a=\"b\"\n      title=\"x\ny\n\"\n"},
        {"<!--a\r\nb-->"sv, "<!-- a\nb -->\n<html>\n  <head>\n  <body>\n"},
        {"<textarea>\r\nx\r\n</textarea><pre>\r\ny</pre>"sv,
         "<html>\n  <head>\n  <body>\n    <textarea>\n      \"x\n\"\n    <pre>\n      \"y\"\n"},
        {"<title>a\r\nb</title><script>c\r\nd</script><style>\0\r</style>"sv,
         "<html>\n  <head>\n    <title>\n      \"a\nb\"\n    <script>\n      \"c\nd\"\n"
         "    <style>\n      \"\xEF\xBF\xBD\n\"\n  <body>\n"},
        {"<svg>a\r\n\0</svg>"sv, "<html>\n  <head>\n  <body>\n    <svg svg>\n      \"a\n\xEF\xBF\xBD\"\n"},
        {"<!DOCTYPE html PUBLIC 'a\r\nb' 'c\rd'>"sv,
         "<!DOCTYPE html \"a\nb\" \"c\nd\">\n<html>\n  <head>\n  <body>\n"},
    };
    for (const auto& c : kCases) {
        const std::string in(c.in);
        SCOPED_TRACE(in);
        EXPECT_EQ(tree(in), c.want);
    }
    Doc legacy("<p>a\r\nb</p>", false);
    EXPECT_NE(legacy.dump().find("a\r\nb"), std::string::npos) << legacy.dump();
}

TEST(HtmlParse, TagRulesInContext) {
    static const struct {
        const char* in;
        const char* want;
    } kCases[] = {
        // list items close each other
        {"<ul><li>a<li>b",
         "<html>\n  <head>\n  <body>\n    <ul>\n      <li>\n        \"a\"\n      <li>\n        \"b\"\n"},
        {"<p>a<div>b",
         "<html>\n  <head>\n  <body>\n    <p>\n      \"a\"\n    <div>\n      \"b\"\n"},
        // a p end tag with no open p makes an empty p, also after text alone
        {"x</p>y",
         "<html>\n  <head>\n  <body>\n    \"x\"\n    <p>\n    \"y\"\n"},
        {"a</br>b",
         "<html>\n  <head>\n  <body>\n    \"a\"\n    <br>\n    \"b\"\n"},
        // a second form is dropped
        {"<form><form id=2>x",
         "<html>\n  <head>\n  <body>\n    <form>\n      \"x\"\n"},
        // ... except inside a template
        {"<template><form><form>x",
         "<html>\n  <head>\n    <template>\n      content\n        <form>\n          <form>\n            \"x\"\n  <body>\n"},
        // a self-closed HTML element stays open
        {"<div/>x",
         "<html>\n  <head>\n  <body>\n    <div>\n      \"x\"\n"},
        // ... and takes its raw text
        {"<script/>a<b>c</script>d",
         "<html>\n  <head>\n    <script>\n      \"a<b>c\"\n  <body>\n    \"d\"\n"},
        // ... and joins the formatting list
        {"<p><b/>x</p>y",
         "<html>\n  <head>\n  <body>\n    <p>\n      <b>\n        \"x\"\n    <b>\n      \"y\"\n"},
        // select: div ignored, input closes the select
        {"<select><div>x<input>",
         "<html>\n  <head>\n  <body>\n    <select>\n      \"x\"\n    <input>\n"},
        // a nested select closes the open one and is dropped
        {"<select><option>a<select>b",
         "<html>\n  <head>\n  <body>\n    <select>\n      <option>\n        \"a\"\n    \"b\"\n"},
        {"<template><td>x</td><tr>",
         "<html>\n  <head>\n    <template>\n      content\n        <td>\n          \"x\"\n  <body>\n"},
        {"<a>1<a>2",
         "<html>\n  <head>\n  <body>\n    <a>\n      \"1\"\n    <a>\n      \"2\"\n"},
        // the head goes before the body made for an empty html element
        {"<html>",
         "<html>\n  <head>\n  <body>\n"},
        // closing a table through its cell ends the cell's formatting scope
        {"<table><td><i>x</table>y",
         "<html>\n  <head>\n  <body>\n    <table>\n      <tbody>\n        <tr>\n          <td>\n            <i>\n              \"x\"\n    \"y\"\n"},
        // frameset after body text is ignored
        {"<p>x<frameset>",
         "<html>\n  <head>\n  <body>\n    <p>\n      \"x\"\n"},
        // an accepted frameset replaces what the body held
        {"<input type=hidden><frameset><frame>",
         "<html>\n  <head>\n  <frameset>\n    <frame>\n"},
        // at most three equal formatting elements, others between them
        {"<p><b><i><b><b><b></p>x",
         "<html>\n  <head>\n  <body>\n    <p>\n      <b>\n        <i>\n          <b>\n            <b>\n              <b>\n    <i>\n      <b>\n        <b>\n          <b>\n            \"x\"\n"},
        // equal elements before a marker are not counted
        {"<p><b><b><b><object><b></object></p>x",
         "<html>\n  <head>\n  <body>\n    <p>\n      <b>\n        <b>\n          <b>\n            <object>\n              <b>\n    <b>\n      <b>\n        <b>\n          \"x\"\n"},
        // attribute order does not count
        {"<p><b a=1 c=2><b c=2 a=1><i><b a=1 c=2><b c=2 a=1></p>x",
         "<html>\n  <head>\n  <body>\n    <p>\n      <b>\n        a=\"1\"\n        c=\"2\"\n        <b>\n          a=\"1\"\n          c=\"2\"\n          <i>\n            <b>\n              a=\"1\"\n              c=\"2\"\n              <b>\n                a=\"1\"\n                c=\"2\"\n    <b>\n      a=\"1\"\n      c=\"2\"\n      <i>\n        <b>\n          a=\"1\"\n          c=\"2\"\n          <b>\n            a=\"1\"\n            c=\"2\"\n            \"x\"\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(tree(c.in), c.want);
    }
}

TEST(HtmlParse, ForeignContent) {
    static const struct {
        const char* in;
        const char* want;
    } kCases[] = {
        // tag and attribute case fixes, an HTML integration point
        {"<svg viewbox=\"0 0 1 1\"><foreignobject><div>x",
         "<html>\n  <head>\n  <body>\n    <svg svg>\n      viewBox=\"0 0 1 1\"\n      <svg foreignObject>\n        <div>\n          \"x\"\n"},
        // breakout
        {"<svg><p>",
         "<html>\n  <head>\n  <body>\n    <svg svg>\n    <p>\n"},
        {"<svg><font color=r>",
         "<html>\n  <head>\n  <body>\n    <svg svg>\n    <font>\n      color=\"r\"\n"},
        {"<svg><font>",
         "<html>\n  <head>\n  <body>\n    <svg svg>\n      <svg font>\n"},
        // a MathML text integration point keeps mglyph foreign, b is HTML
        {"<math><mi><mglyph/><b>x",
         "<html>\n  <head>\n  <body>\n    <math math>\n      <math mi>\n        <math mglyph>\n        <b>\n          \"x\"\n"},
        // end tags compare without case; self-closing foreign elements close
        {"<svg><feBlend></feblend><g/>x",
         "<html>\n  <head>\n  <body>\n    <svg svg>\n      <svg feBlend>\n      <svg g>\n      \"x\"\n"},
        // foreign attribute namespaces
        {"<svg xlink:href=a xml:lang=en xmlns=u xmlns:xlink=v><a xlink:title=t foo:bar=1>",
         "<html>\n  <head>\n  <body>\n    <svg svg>\n      xlink href=\"a\"\n      xml lang=\"en\"\n      xmlns xlink=\"v\"\n      xmlns xmlns=\"u\"\n      <svg a>\n        foo:bar=\"1\"\n        xlink title=\"t\"\n"},
        {"<math definitionurl=x><mi viewbox=1>y",
         "<html>\n  <head>\n  <body>\n    <math math>\n      definitionURL=\"x\"\n      <math mi>\n        viewbox=\"1\"\n        \"y\"\n"},
        // CDATA is text in foreign content, a comment outside
        {"<svg><![CDATA[a<b]]></svg><![CDATA[c]]>",
         "<html>\n  <head>\n  <body>\n    <svg svg>\n      \"a<b\"\n    <!-- [CDATA[c]] -->\n"},
        {"<math><annotation-xml encoding=\"Text/HTML\"><div>d</div></annotation-xml><annotation-xml><div>e",
         "<html>\n  <head>\n  <body>\n    <math math>\n      <math annotation-xml>\n        encoding=\"Text/HTML\"\n        <div>\n          \"d\"\n      <math annotation-xml>\n    <div>\n      \"e\"\n"},
        // svg reconstructs the formatting elements first
        {"<p><b></p><svg><path></svg>x",
         "<html>\n  <head>\n  <body>\n    <p>\n      <b>\n    <b>\n      <svg svg>\n        <svg path>\n      \"x\"\n"},
        // foreign elements in a table are foster-parented
        {"<table><svg><g>",
         "<html>\n  <head>\n  <body>\n    <svg svg>\n      <svg g>\n    <table>\n"},
        {"<svg><title><div>x</div></title><desc>y</desc></svg>z",
         "<html>\n  <head>\n  <body>\n    <svg svg>\n      <svg title>\n        <div>\n          \"x\"\n      <svg desc>\n        \"y\"\n    \"z\"\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(tree(c.in), c.want);
    }
    // a NUL byte in foreign text becomes U+FFFD; in HTML text it is dropped
    EXPECT_EQ(tree(std::string("<svg>a\0b</svg>c\0d", 17)),
              "<html>\n  <head>\n  <body>\n    <svg svg>\n      \"a\xEF\xBF\xBD" "b\"\n    \"cd\"\n");
    // the namespaces through the exported calls
    Doc d("<svg xlink:href=h xml:lang=en foo:bar=1></svg><p>");
    MorvaneElement* body = morvane_element_first_child(morvane_document_root(d.d), "body");
    ASSERT_NE(body, nullptr);
    MorvaneElement* svg = morvane_element_first_child(body, "svg");
    ASSERT_NE(svg, nullptr);
    EXPECT_STREQ(morvane_element_namespace(svg), "http://www.w3.org/2000/svg");
    EXPECT_EQ(morvane_element_namespace(morvane_element_first_child(body, "p")), nullptr);
    std::vector<std::pair<std::string, std::string>> uris;
    for (MorvaneAttribute* a = morvane_element_first_attribute(svg); a; a = morvane_attribute_next(a)) {
        const char* uri = morvane_attribute_namespace_uri(a);
        uris.emplace_back(morvane_attribute_get_name(a), uri ? uri : "-");
    }
    EXPECT_EQ(uris, (std::vector<std::pair<std::string, std::string>>{
                        {"xlink:href", "http://www.w3.org/1999/xlink"},
                        {"xml:lang", "http://www.w3.org/XML/1998/namespace"},
                        {"foo:bar", "-"}}));
}

// svg and math elements keep their namespace through later changes of the document, in
// copies, and lose it only when renamed.
TEST(HtmlParse, ForeignNamespacesSurviveChanges) {
    Doc d("<svg><circle/></svg><math><mi>x</mi></math><p>");
    MorvaneElement* body = morvane_element_first_child(morvane_document_root(d.d), "body");
    ASSERT_NE(body, nullptr);
    MorvaneElement* svg = morvane_element_first_child(body, "svg");
    MorvaneElement* circle = morvane_element_first_child(svg, "circle");
    MorvaneElement* math = morvane_element_first_child(body, "math");
    ASSERT_TRUE(svg && circle && math);
    const std::string kSvg = "http://www.w3.org/2000/svg", kMath = "http://www.w3.org/1998/Math/MathML";
    auto uri = [](MorvaneElement* e) {
        const char* u = morvane_element_namespace(e);
        return std::string(u ? u : "-");
    };
    ASSERT_EQ(morvane_element_set_attribute(svg, "width", "10"), 0);
    ASSERT_NE(morvane_element_create_child(body, "div"), nullptr);
    EXPECT_EQ(uri(svg), kSvg);
    EXPECT_EQ(uri(circle), kSvg);
    EXPECT_EQ(uri(math), kMath);
    EXPECT_EQ(uri(morvane_element_first_child(body, "p")), "-");
    MorvaneDocument* other = morvane_document_copy(d.d);
    ASSERT_NE(other, nullptr);
    MorvaneElement* body2 = morvane_element_first_child(morvane_document_root(other), "body");
    EXPECT_EQ(uri(morvane_element_first_child(morvane_element_first_child(body2, "svg"), "circle")), kSvg);
    morvane_document_free(other);
    ASSERT_EQ(morvane_element_set_name(circle, "rect"), 0);
    EXPECT_EQ(uri(circle), "-");
}

// XML output of an HTML tree declares the namespaces of svg and math, and leaves them again for
// HTML content inside them, so the text reads back with every element in its namespace.
TEST(HtmlParse, XmlOutputDeclaresForeignNamespaces) {
    Doc d("<p>a<svg><foreignObject><div>h</div></foreignObject><circle/></svg><math><mi>x</mi></math>");
    SerializeOptionsExt ext{};
    ext.html_mode = -1;
    char* text = morvane_document_serialize_ext_sized(d.d, nullptr, &ext, sizeof ext);
    ASSERT_NE(text, nullptr);
    const std::string out = text;
    morvane_free_string(text);
    EXPECT_EQ(out, "<html><head/><body><p>a<svg xmlns=\"http://www.w3.org/2000/svg\"><foreignObject>"
                   "<div xmlns=\"\">h</div></foreignObject><circle/></svg>"
                   "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mi>x</mi></math></p></body></html>");
    MorvaneDocument* back = morvane_parse_string(out.data(), out.size(), nullptr);
    ASSERT_NE(back, nullptr);
    MorvaneElement* body = morvane_element_first_child(morvane_document_root(back), "body");
    MorvaneElement* p = morvane_element_first_child(body, "p");
    MorvaneElement* svg = morvane_element_first_child(p, "svg");
    MorvaneElement* div = morvane_element_first_child(morvane_element_first_child(svg, "foreignObject"), "div");
    EXPECT_STREQ(morvane_element_namespace(svg), "http://www.w3.org/2000/svg");
    EXPECT_STREQ(morvane_element_namespace(morvane_element_first_child(svg, "circle")), "http://www.w3.org/2000/svg");
    EXPECT_EQ(morvane_element_namespace(div), nullptr);
    morvane_document_free(back);
}

TEST(HtmlParse, TreesInHtml4Mode) {
    static const struct {
        const char* in;
        const char* want;
    } kCases[] = {
        {"<title>T</title><p>x",
         "<html>\n  <head>\n    <title>\n      \"T\"\n  <body>\n    <p>\n      \"x\"\n"},
        {"<?php echo 1 ?><div/>x", "<html>\n  <body>\n    <?php echo 1 ?>\n    <div>\n    \"x\"\n"},
        {"<b>1<p>2</b>3", "<html>\n  <body>\n    <b>\n      \"1\"\n      <p>\n        \"2\"\n    \"3\"\n"},
        {"&amp &#65 &#65; &#128; &#13;", "<html>\n  <body>\n    \"&amp &#65 A \xC2\x80 \r\"\n"},
        {"<html><p>x</p></html>", "<html>\n  <p>\n    \"x\"\n"},
        {"<ul><li><div>a</ul>b", "<html>\n  <body>\n    <ul>\n      <li>\n        <div>\n          \"a\"\n    \"b\"\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(tree(c.in, false), c.want);
    }
}

TEST(HtmlParse, DeepAndWideInput) {
    // 100,000 nested divs, each still open at the end: parse, serialize and free, no recursion
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<div>";
    deep += "x";
    {
        Doc d(deep);
        ASSERT_NE(d.d, nullptr);
        char* s = morvane_document_serialize(d.d, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_GT(std::strlen(s), 100000u * 11);
        morvane_free_string(s);
    }
    // 20,000 distinct formatting elements, all still open and all in the formatting list
    std::string formatting;
    for (int i = 0; i < 20000; ++i) formatting += "<b id=" + std::to_string(i) + ">";
    formatting += "</p>x";
    {
        Doc d(formatting);
        ASSERT_NE(d.d, nullptr);
        char* s = morvane_document_serialize(d.d, nullptr);
        ASSERT_NE(s, nullptr);
        // the p end tag made an empty p inside the innermost b, the text follows it there
        EXPECT_NE(std::strstr(s, "<b id=\"19999\"><p></p>x</b>"), nullptr);
        morvane_free_string(s);
    }
    // the rule of three gives the same trees when the formatting list is long (the list is
    // then searched through signature counts): as many b elements with and without 60
    // distinct formatting elements before them
    std::string prefix;
    for (int i = 0; i < 60; ++i) prefix += "<s id=" + std::to_string(i) + ">";
    for (const char* in : {"<p><b><i><b><b><b></p>x", "<p><b><b><b><object><b></object></p>x",
                           "<p><b a=1 c=2><b c=2 a=1><i><b a=1 c=2><b c=2 a=1></p>x",
                           "<p><b><b><table><b><table><b><b></table></p>x"}) {
        SCOPED_TRACE(in);
        auto count_b = [](const std::string& html) {
            Doc d(html);
            char* s = morvane_document_serialize(d.d, nullptr);
            std::size_t n = 0;
            for (const char* at = s; (at = std::strstr(at, "<b")); ++at) ++n;
            morvane_free_string(s);
            return n;
        };
        EXPECT_EQ(count_b(prefix + in), count_b(in));
    }
    // many open elements, then a tag repeated whose walk down the stack is blocked or finds
    // nothing: each answers without walking (a walk per tag would take seconds here)
    auto times = [](const char* s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    for (const std::string& in :
         {"<span><template>" + times("<b>", 20000) + times("</span>", 20000),
          "<span><svg>" + times("<g>", 20000) + "<foreignObject>" + times("</span>", 20000),
          "<svg><foreignObject><svg>" + times("<g>", 20000) + times("</p>", 20000),
          "<svg>" + times("<g>", 20000) + times("</x>", 20000),
          "<p><button>" + times("<span>", 20000) + times("<div>", 20000),
          "<p><button>" + times("<span>", 20000) + times("</p>", 20000),
          "<table><template>" + times("<span>", 20000) + times("<tr>", 20000),
          "<table><td>" + times("<span>", 20000) + times("<table>", 20000),
          "<b>" + times("<span>", 20000) + "<div>" + times("</b>", 10)}) {
        Doc d(in);
        EXPECT_NE(d.d, nullptr) << in.substr(0, 40);
    }
    // misnested formatting over a deep stack: the adoption agency runs 1,000 times
    std::string adopt = "<b>";
    for (int i = 0; i < 2000; ++i) adopt += "<div>";
    for (int i = 0; i < 1000; ++i) adopt += "</b>x";
    EXPECT_NE(Doc(adopt).d, nullptr);
    // 100,000 attributes, half of them duplicates: the first of each name wins
    std::string wide = "<p";
    for (int i = 0; i < 50000; ++i) wide += " a" + std::to_string(i) + "=" + std::to_string(i);
    for (int i = 0; i < 50000; ++i) wide += " A" + std::to_string(i) + "=dup";
    wide += ">";
    Doc w(wide);
    ASSERT_NE(w.d, nullptr);
    MorvaneElement* body = morvane::as_element(morvane::element_last_child(w.d->root));
    ASSERT_NE(body, nullptr);
    MorvaneElement* p = morvane::as_element(body->first_child);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->attribute_count, 50000u);
    EXPECT_STREQ(morvane_element_attribute(p, "a49999"), "49999");
}

TEST(HtmlParse, BytesThatAreNotText) {
    // NUL bytes and invalid UTF-8 everywhere: a document, never a crash; text bytes kept
    std::string in("<p t='\xFF\0'>\x80\xC3<\0b>\0&amp;\0<!--\0-->\xF5<p\xFE>", 35);
    for (bool html5 : {true, false}) {
        Doc d(in, html5);
        ASSERT_NE(d.d, nullptr);
        std::string dump = d.dump();
        EXPECT_NE(dump.find("\x80\xC3<"), std::string::npos) << dump;
    }
}

// Every allocation of a parse fails in turn: the parse says so with no document, and the one
// given all its allocations builds the whole tree.
TEST(HtmlParse, OutOfMemoryWalk) {
    const std::string in =
        "<!DOCTYPE html><html lang=en><title>t &amp; u</title><body class=c><table>x<tr><td>"
        "<b>1<p>2</b>3<!--c--><script>if (a<b) x();</script><a href='&lt;'>link</a>";
    const std::string want = Doc(in).dump();
    ASSERT_NE(want.find("link"), std::string::npos) << want;
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        int status = 0;
        MorvaneDocument* d = morvane_parse_html_string(in.data(), in.size(), &status);
        morvane_test::FailurePause pause;
        if (d) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(html_test::html5lib_dump(d, true), want);
        } else {
            EXPECT_EQ(status, MORVANE_ERR_MEMORY);
        }
        morvane_document_free(d);
        return d != nullptr;
    });
    EXPECT_GE(walked, 20); // arena blocks, intern table, stack and list storage
}

// ---- serialization property over generated markup ----

std::string random_html(std::mt19937& rng) {
    static const std::string_view kPieces[] = {
        "<div>", "</div>", "<p>", "</p>", "<b>", "</b>", "<i class=x>", "</i>", "<a href='?a&amp;b'>",
        "</a>", "<table>", "<tr>", "<td>", "</td>", "</table>", "<ul><li>", "<li>", "text ",
        "&amp;", "&notit;", "&#0;", "<!--c-->", "<!-- -- -->", "<?pi data?>", "<br/>", "<img src=a>",
        "<script>if(a<b)</script>", "<style>p>a{}</style>", "<title>t</title>", "<head>",
        "<body id=b>", "</body>", "</html>", "<html x=1>", "<select><option>o", "<template><td>",
        "<svg:x>", "<a b='c\"d'>", "\x01\x7F", std::string_view("\0", 1), "<!DOCTYPE html>",
        "<frameset>", "<textarea>\nx</textarea>", "<pre>\n</pre>", "<h1><h2>", "</h3>", "<dd><dt>",
        "<plaintext>", "<col>", "<caption>", "</tr>", "< x", "</ x>", "<1>", "<_a>", "<:b>"};
    std::string s;
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
    int n = std::uniform_int_distribution<int>(0, 30)(rng);
    for (int i = 0; i < n; ++i) s += kPieces[pick(rng)];
    return s;
}

// Whether the bytes are UTF-8 of characters XML 1.0 can hold.
bool xml_chars(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++i;
            continue;
        }
        int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        if (c >= 0xF8 || len == 0 || i + len > n) return false;
        uint32_t cp = c & (0xFF >> (len + 1));
        for (int k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(p[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return false;
        i += len;
    }
    return true;
}

bool xml_safe(const MorvaneDocument* d) {
    // every element and attribute name an XML name without ':', no "--" in comments, and only
    // characters XML can hold (HTML text may carry control characters XML 1.0 has no form for)
    auto name_ok = [](const char* p, std::size_t n) {
        if (n == 0) return false;
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(p[i]);
            bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
            if (!(letter || c == '_' || (i > 0 && ((c >= '0' && c <= '9') || c == '-' || c == '.'))))
                return false;
        }
        return true;
    };
    for (const MorvaneNode* n = d->first_top; n; n = n->next) {
        for (const MorvaneNode* m = n; m; m = morvane::tree_next_in_subtree(m, n)) {
            if (m->kind == morvane::NodeKind::comment) {
                auto* c = static_cast<const morvane::TextLeafNode*>(m);
                std::string t(c->text, c->length);
                if (t.find("--") != std::string::npos || (!t.empty() && t.back() == '-')) return false;
            }
            if (m->kind == morvane::NodeKind::text || m->kind == morvane::NodeKind::comment) {
                std::string t = html_test::text_content(m);
                if (!xml_chars(t.data(), t.size())) return false;
            }
            if (m->kind == morvane::NodeKind::pi) return false; // "?>" and names are free in HTML4
            if (auto* e = morvane::as_element(m)) {
                if (!name_ok(e->name, e->name_length)) return false;
                for (auto* a = e->first_attribute; a; a = a->next)
                    if (!name_ok(a->name, a->name_length) || !xml_chars(a->value, a->value_length))
                        return false;
            }
        }
    }
    return true;
}

TEST(HtmlParse, EveryDocumentSerializesAsHtmlAndXhtml) {
    std::mt19937 rng(16);
    int reparsed = 0;
    for (int i = 0; i < 600; ++i) {
        const std::string in = random_html(rng);
        SCOPED_TRACE(in);
        for (bool html5 : {true, false}) {
            Doc d(in, html5);
            ASSERT_NE(d.d, nullptr);
            char* h = morvane_document_serialize_html(d.d, nullptr);
            // the legacy mode takes tags such as <:b> that HTML output refuses to write
            if (html5) {
                ASSERT_NE(h, nullptr) << morvane_last_error();
            }
            if (!h) continue;
            morvane_free_string(h);
            SerializeOptions o{0, 0, nullptr};
            morvane::SerializeOptionsInternal x{};
            x.xhtml = 1;
            x.html_mode = -1; // XML rules with the XHTML additions
            char* xh = morvane::serializer_write_document(d.d, &o, &x);
            if (!xh) {
                // refused: only content XML cannot carry may be
                EXPECT_FALSE(xml_safe(d.d));
                continue;
            }
            if (xml_safe(d.d) && !d.d->doctype) {
                morvane_set_strict_mode(1);
                int status = 0;
                MorvaneDocument* back = morvane_parse_string(xh, std::strlen(xh), &status);
                morvane_set_strict_mode(0);
                EXPECT_NE(back, nullptr) << xh << "\n" << morvane_last_error();
                reparsed += back != nullptr;
                morvane_document_free(back);
            }
            std::free(xh);
        }
    }
    EXPECT_GT(reparsed, 200);
}

} // namespace
