// The result as text: declarations, output methods, document type lines, encodings, character
// maps and the nodes outside the root element, through morvane_xslt_apply_string.
#include <string>

#include <gtest/gtest.h>

#include "../xslt_test_support.h"

namespace {

using xslt_test::apply_string;
using xslt_test::root_rule;

// Fixture for these tests; it adds nothing to xslt_test::XsltTest, so every test here gets the
// same setup and teardown.
class ResultText : public xslt_test::XsltTest {};

// Most rules here write literal results and ignore the source. Where a length is needed, sizeof
// kSource - 1 drops the terminator, giving 6 for "<doc/>".
constexpr const char kSource[] = "<doc/>";

// One row of the output table. The what text is streamed into a failure so the message names the
// row, and expected is compared byte for byte with the whole serialized result.
struct Case {
    const char* what;
    std::string declarations; // top-level elements before the "/" rule
    std::string body;         // of the "/" rule
    std::string expected;
};

TEST_F(ResultText, OutputSettingsGiveTheseExactTexts) {
    // Encoding rows trace UTF-8 input through the output encoding. For "\xC3\xA9" (U+00E9):
    // US-ASCII writes &#233;, and ISO-8859-1 writes the single byte \xE9. For "\xE2\x82\xAC"
    // (U+20AC), ISO-8859-1 writes &#8364; because 8364 is above 255. windows-1252 and UTF-16 are
    // not converted, so the declaration says UTF-8. The expected "(null)" marks a run that fails,
    // as when a name cannot be written in US-ASCII.
    const Case cases[] = {
        {"plain element, direct output", "", "<out>hello</out>",
         "<?xml version=\"1.0\"?>\n<out>hello</out>"},
        {"declaration omitted", "<xsl:output omit-xml-declaration=\"yes\"/>", "<out>hello</out>",
         "<out>hello</out>"},
        {"text method: texts in document order, nothing escaped", "<xsl:output method=\"text\"/>",
         "<xsl:text>a&lt;</xsl:text><e>b</e><xsl:text>c</xsl:text>", "a<bc"},
        {"public identifier alone", "<xsl:output doctype-public=\"-//X//DTD Y//EN\"/>", "<out/>",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE out PUBLIC \"-//X//DTD Y//EN\">\n<out/>"},
        {"system identifier", "<xsl:output doctype-system=\"o.dtd\"/>", "<out/>",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE out SYSTEM \"o.dtd\">\n<out/>"},
        {"US-ASCII: a reference in text", "<xsl:output encoding=\"US-ASCII\"/>",
         "<out>\xC3\xA9</out>", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<out>&#233;</out>"},
        {"ISO-8859-1: one byte, or a reference above U+00FF",
         "<xsl:output encoding=\"ISO-8859-1\"/>",
         "<out a=\"\xC3\xA9\xE2\x82\xAC\">\xC3\xA9\xE2\x82\xAC</out>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<out "
         "a=\"\xE9&#8364;\">\xE9&#8364;</out>"},
        {"an encoding not converted is declared as the UTF-8 it is",
         "<xsl:output encoding=\"windows-1252\"/>", "<out>\xC3\xA9</out>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<out>\xC3\xA9</out>"},
        {"UTF-16 too", "<xsl:output encoding=\"UTF-16\"/>", "<out>\xC3\xA9</out>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<out>\xC3\xA9</out>"},
        {"US-ASCII cannot hold a name", "<xsl:output encoding=\"US-ASCII\"/>", "<\xC3\xA9/>",
         "(null)"},
        {"character map: text and attribute values, not names",
         "<xsl:output use-character-maps=\"m\"/><xsl:character-map name=\"m\">"
         "<xsl:output-character character=\"a\" string=\"A\"/></xsl:character-map>",
         "<ab x=\"a\">a</ab>", "<?xml version=\"1.0\"?>\n<ab x=\"A\">A</ab>"},
        {"standalone", "<xsl:output standalone=\"yes\"/>", "<out/>",
         "<?xml version=\"1.0\" standalone=\"yes\"?>\n<out/>"},
        {"indented XML ends with a line feed", "<xsl:output indent=\"yes\"/>", "<out><a/></out>",
         "<?xml version=\"1.0\"?>\n<out>\n  <a/>\n</out>\n"},
        {"text and an element after the root", "", "<out/><xsl:text>t&lt;</xsl:text><second/>",
         "<?xml version=\"1.0\"?>\n<out/>t&lt;<second/>"},
        {"no root element: the declaration and the text", "", "<xsl:text>only</xsl:text>",
         "<?xml version=\"1.0\"?>\nonly"},
        {"cdata-section-elements", "<xsl:output cdata-section-elements=\"out\"/>",
         "<out>a&lt;b</out>", "<?xml version=\"1.0\"?>\n<out><![CDATA[a<b]]></out>"},
        {"ISO-8859-1 without a declaration is converted all the same",
         "<xsl:output encoding=\"ISO-8859-1\" omit-xml-declaration=\"yes\"/>",
         "<xsl:text>\xC3\xA9</xsl:text><out>\xE2\x82\xAC</out>", "\xE9<out>&#8364;</out>"},
        {"a character map's replacements are converted with the text",
         "<xsl:output encoding=\"ISO-8859-1\" use-character-maps=\"m\"/>"
         "<xsl:character-map name=\"m\"><xsl:output-character character=\"a\" "
         "string=\"\xC3\xA9\xE2\x82\xAC\"/></xsl:character-map>",
         "<ab x=\"a\">a\xC3\xA9</ab>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ab "
         "x=\"\xE9&#8364;\">\xE9&#8364;\xE9</ab>"},
        {"document type, nodes around the root and indentation",
         "<xsl:output indent=\"yes\" doctype-system=\"o.dtd\"/>",
         "<xsl:comment>c</xsl:comment><out><a/></out><xsl:comment>d</xsl:comment>",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE out SYSTEM \"o.dtd\">\n<!--c--><out>\n  "
         "<a/>\n</out><!--d-->\n"},
    };
    // root_rule takes the body first and the declarations second. EXPECT_EQ rather than ASSERT_EQ
    // lets every row run even after one fails.
    for (const Case& c : cases) {
        EXPECT_EQ(apply_string(root_rule(c.body, c.declarations), kSource), c.expected) << c.what;
    }
}

// Both versions must produce identical text. 1.0 may be written directly, while 3.0 goes through
// the result tree, so this compares the two writing paths.
TEST_F(ResultText, TreeModeWritesWhatDirectModeWrites) {
    // Version 3.0 stylesheets are never written directly.
    for (const char* version : {"1.0", "3.0"}) {
        // Builds the stylesheet element's version attribute, e.g. version="3.0", passed as
        // root_rule's third argument.
        const std::string attrs = std::string("version=\"") + version + "\"";
        EXPECT_EQ(apply_string(root_rule("<out a=\"1\">hello<i/></out>", "", attrs), kSource),
                  "<?xml version=\"1.0\"?>\n<out a=\"1\">hello<i/></out>")
            << version;
        EXPECT_EQ(
            apply_string(root_rule("<out/>", "<xsl:output omit-xml-declaration=\"yes\"/>", attrs),
                         kSource),
            "<out/>")
            << version;
        // Source text copied by the built-in rule is escaped once.
        EXPECT_EQ(apply_string(root_rule("<o><xsl:apply-templates/></o>", "", attrs),
                               "<a>x &amp; y&lt;</a>"),
                  "<?xml version=\"1.0\"?>\n<o>x &amp; y&lt;</o>")
            << version;
    }
}

// The top level of the document morvane_xslt_apply gives, one node a line: "text <chars>",
// "comment <chars>", "element <name>".
std::string result_top_level(const std::string& stylesheet, const std::string& source) {
    // Compiled owns the stylesheet handle, which is null when compilation fails. The source is
    // parsed with its explicit length.
    xslt_test::Compiled c(stylesheet);
    MorvaneDocument* doc = morvane_parse_string(source.data(), source.size(), nullptr);
    // Starts as the same "(null)" marker apply_string gives, so a failed compile, parse or apply
    // reads alike in both helpers.
    std::string out = "(null)";
    // The && short-circuits, so morvane_xslt_apply is only called with a compiled handle and a
    // parsed document.
    MorvaneDocument* result = c.handle && doc ? morvane_xslt_apply(c.handle, doc) : nullptr;
    if (result) {
        // Cleared only on success, so a result document with no children gives an empty string
        // rather than "(null)".
        out.clear();
        // Walks only the document's direct children. An element line therefore stands for its
        // whole subtree, and its content is not listed.
        for (MorvaneNode* n = morvane_document_first_child(result); n;
             n = morvane_node_next_sibling(n)) {
            switch (morvane_node_get_type(n)) {
            case MORVANE_NODE_TEXT:
                out += std::string("text ") + morvane_text_node_get_content(n) + "\n";
                break;
            case MORVANE_NODE_COMMENT:
                out += std::string("comment ") + morvane_comment_node_get_content(n) + "\n";
                break;
            case MORVANE_NODE_ELEMENT:
                out += std::string("element ") + morvane_element_name(morvane_node_as_element(n)) +
                       "\n";
                break;
            // Any other node kind still gets a line, so an unexpected node fails the comparison
            // instead of being skipped.
            default:
                out += "other\n";
            }
        }
        // Only a result that was produced is freed here. The parsed source is freed after it on
        // every path.
        morvane_document_free(result);
    }
    morvane_document_free(doc);
    return out;
}

// Each writer runs under both versions, and each run is checked twice: against the document's
// top-level nodes and against the serialized text.
TEST_F(ResultText, TopLevelTextHoldsItsCharactersAndIsEscapedOnce) {
    // Each way of writing text, before and after the root element. The result document holds
    // the characters; the text escapes them once. Version 1.0 stylesheets are written
    // directly where they can be, 3.0 ones never.
    const std::string source = "<a>x&lt;y</a>";
    struct TextCase {
        const char* what;
        const char* writer;
    } cases[] = {
        {"xsl:text", "<xsl:text>x&lt;y</xsl:text>"},
        {"xsl:value-of", "<xsl:value-of select=\"a\"/>"},
        {"xsl:copy-of a text node", "<xsl:copy-of select=\"a/text()\"/>"},
        {"the built-in text rule", "<xsl:apply-templates select=\"a/text()\"/>"},
        {"an attribute's built-in rule", "<xsl:apply-templates select=\"a/@v\"/>"},
    };
    // Same text as source plus an attribute v, used only by the attribute row so its built-in rule
    // has something to copy.
    const std::string attributed = "<a v=\"x&lt;y\">x&lt;y</a>";
    for (const TextCase& c : cases) {
        for (const char* version : {"1.0", "3.0"}) {
            const std::string attrs = std::string("version=\"") + version + "\"";
            // The writer appears on both sides of <out/>, so text before and after the root
            // element is checked in one run.
            const std::string xsl =
                root_rule(std::string(c.writer) + "<out/>" + c.writer, "", attrs);
            // Chooses the attributed source only for a writer that selects @v. The reference binds
            // to a named string that outlives the loop body.
            const std::string& src =
                std::string(c.writer).find("@v") != std::string::npos ? attributed : source;
            // The result document holds the raw characters x<y, not an escaped form.
            EXPECT_EQ(result_top_level(xsl, src), "text x<y\nelement out\ntext x<y\n")
                << c.what << " " << version;
            // Serializing escapes them exactly once: x&lt;y, never x&amp;lt;y.
            EXPECT_EQ(apply_string(xsl, src), "<?xml version=\"1.0\"?>\nx&lt;y<out/>x&lt;y")
                << c.what << " " << version;
        }
    }

    // Text written without escaping keeps its characters in the document and is written as
    // it stands.
    const std::string raw =
        root_rule("<out/><xsl:text disable-output-escaping=\"yes\">&lt;b/&gt;</xsl:text>"
                  "<xsl:value-of disable-output-escaping=\"yes\" select=\"a\"/>");
    // With escaping disabled, the document still holds <b/> as a text node, not an element, so
    // only one element line appears.
    EXPECT_EQ(result_top_level(raw, source), "element out\ntext <b/>\ntext x<y\n");
    // The same text nodes are written raw. Both <b/> and the value-of's x<y come out unescaped.
    EXPECT_EQ(apply_string(raw, source), "<?xml version=\"1.0\"?>\n<out/><b/>x<y");
}

TEST_F(ResultText, NodesBeforeTheRootStayInTheResultDocument) {
    const std::string xsl =
        root_rule("<xsl:comment>c</xsl:comment><xsl:text>t</xsl:text><out/><xsl:comment>d"
                  "</xsl:comment>");
    // The comment and text before the root keep their order as top-level siblings around the
    // element.
    EXPECT_EQ(result_top_level(xsl, kSource), "comment c\ntext t\nelement out\ncomment d\n");
    EXPECT_EQ(apply_string(xsl, kSource), "<?xml version=\"1.0\"?>\n<!--c-->t<out/><!--d-->");
    // No element at all: the document holds what was written.
    EXPECT_EQ(result_top_level(root_rule("<xsl:comment>c</xsl:comment>x"), kSource),
              "comment c\ntext x\n");
}

// A result of several top-level elements is written whole by morvane_xslt_apply_string; the
// document serializers, which write one root element, refuse it and name the second element
// rather than leave it out. Nodes between the two change nothing.
TEST_F(ResultText, SeveralTopLevelElementsAreWrittenWholeOrRefused) {
    // Each row pairs a stylesheet body with the exact text apply_string is expected to write for
    // it.
    const struct {
        const char* body;
        const char* whole;
    } cases[] = {
        {"<a/><b/>", "<?xml version=\"1.0\"?>\n<a/><b/>"},
        {"<a/><xsl:comment>c</xsl:comment><b/>", "<?xml version=\"1.0\"?>\n<a/><!--c--><b/>"},
    };
    const std::string refusal =
        "/b: a second top-level element: a document holds one root element";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string xsl = root_rule(c.body);
        // The string path writes both elements, and any node between them, in order.
        EXPECT_EQ(apply_string(xsl, kSource), c.whole);
        xslt_test::Compiled sheet(xsl);
        // Parsed with its explicit length, 6 bytes for "<doc/>".
        MorvaneDocument* source = morvane_parse_string(kSource, sizeof kSource - 1, nullptr);
        MorvaneDocument* result = sheet.handle ? morvane_xslt_apply(sheet.handle, source) : nullptr;
        // Stops this test if applying fails, so the serializers below are never handed a null
        // document.
        ASSERT_NE(result, nullptr);
        char* text = morvane_document_serialize(result, nullptr);
        // The streamed text is only printed on failure, to show what was written instead of a
        // refusal.
        EXPECT_EQ(text, nullptr) << text;
        // Read right after this serializer, so the message is checked against this call and not
        // the next one.
        const char* m = morvane_last_error();
        EXPECT_EQ(std::string(m ? m : ""), "morvane_document_serialize: " + refusal);
        morvane_free_string(text);
        // The second serializer must refuse with the same message under its own name.
        text = morvane_serialize_document(result);
        EXPECT_EQ(text, nullptr) << text;
        m = morvane_last_error();
        EXPECT_EQ(std::string(m ? m : ""), "morvane_serialize_document: " + refusal);
        morvane_free_string(text);
        morvane_document_free(result);
        morvane_document_free(source);
    }
}

// No xsl:output here. An unnamespaced root named HTML is enough to select HTML output, which has
// no XML declaration.
TEST_F(ResultText, HtmlOutput) {
    const std::string page = "<HTML><head/><body>\xC3\xA9</body></HTML>";
    const std::string text = apply_string(root_rule(page), kSource);
    EXPECT_EQ(text.find("<?xml"), std::string::npos) << text;
    // A meta charset for the output encoding is inserted as the head's first child.
    EXPECT_NE(text.find("<head><meta charset=\"UTF-8\">"), std::string::npos) << text;
    EXPECT_NE(text.find("\xC3\xA9"), std::string::npos) << text;
    // Indented HTML output ends with a line feed, as the full comparison below spells out.
    EXPECT_EQ(text.back(), '\n') << text;
    // indented: block elements on lines of their own
    EXPECT_EQ(text,
              "<HTML>\n<head><meta charset=\"UTF-8\"></head>\n<body>\xC3\xA9</body>\n</HTML>\n");

    // A head that declares its encoding keeps its own declaration only.
    const std::string own =
        apply_string(root_rule("<html><head><meta charset=\"x\"/></head><body/></html>"), kSource);
    // The head's own meta charset="x" is kept, and no UTF-8 one is added beside it.
    EXPECT_EQ(own.find("charset=\"UTF-8\""), std::string::npos) << own;

    // HTML version 5 has the short document type.
    const std::string five = apply_string(
        root_rule("<html><body/></html>", "<xsl:output method=\"html\" version=\"5.0\"/>"),
        kSource);
    // rfind with position 0 is a prefix test: the text must start with the short document type.
    EXPECT_EQ(five.rfind("<!DOCTYPE html>\n", 0), 0u) << five;

    // The meta charset names what is written.
    const std::string latin = apply_string(
        root_rule(page, "<xsl:output method=\"html\" encoding=\"ISO-8859-1\"/>"), kSource);
    EXPECT_NE(latin.find("<meta charset=\"ISO-8859-1\">"), std::string::npos) << latin;
    // The body's é is written as the single byte \xE9, matching the declared ISO-8859-1.
    EXPECT_NE(latin.find("\xE9"), std::string::npos) << latin;
    const std::string other = apply_string(
        root_rule(page, "<xsl:output method=\"html\" encoding=\"windows-1252\"/>"), kSource);
    // windows-1252 is not converted, so the meta names UTF-8, the encoding actually written.
    EXPECT_NE(other.find("<meta charset=\"UTF-8\">"), std::string::npos) << other;

    // A namespaced root named html is XML.
    const std::string ns = apply_string(
        root_rule("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head/></html>"), kSource);
    // Prefix test again: a root in the XHTML namespace gets the XML declaration, not HTML output.
    EXPECT_EQ(ns.rfind("<?xml version=\"1.0\"?>\n", 0), 0u) << ns;
}

// The XML method with an XHTML document type inserts an http-equiv meta into head, unless head
// already has a meta charset.
TEST_F(ResultText, XhtmlDocumentTypeGivesOneCharsetDeclaration) {
    const std::string decl =
        "<xsl:output method=\"xml\" "
        "doctype-public=\"-//W3C//DTD XHTML 1.0 Strict//EN\" "
        "doctype-system=\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"/>";
    const std::string plain = apply_string(root_rule("<html><head/></html>", decl), kSource);
    EXPECT_NE(plain.find("<meta http-equiv=\"Content-Type\""), std::string::npos) << plain;
    const std::string own = apply_string(
        root_rule("<html><head><meta charset=\"UTF-8\"/></head></html>", decl), kSource);
    // With its own meta charset present, no http-equiv declaration is added.
    EXPECT_EQ(own.find("http-equiv"), std::string::npos) << own;
    EXPECT_NE(own.find("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\""),
              std::string::npos)
        << own;
}

// Map two maps x, quote and less-than. The rows show that only text and attribute values are
// mapped, never names or the markup's own quotes and angle brackets.
TEST_F(ResultText, CharacterMaps) {
    const std::string maps =
        "<xsl:character-map name=\"one\"><xsl:output-character character=\"x\" string=\"1\"/>"
        "</xsl:character-map>"
        "<xsl:character-map name=\"two\"><xsl:output-character character=\"x\" string=\"2\"/>"
        "<xsl:output-character character=\"&quot;\" string=\"Q\"/>"
        "<xsl:output-character character=\"&lt;\" string=\"L\"/></xsl:character-map>";
    struct MapCase {
        const char* use;
        const char* expected;
    } cases[] = {
        // the map named first wins; names, the quotes around values and the angle brackets of
        // tags are never mapped
        {"two one", "<x a=\"2\">2</x>"},
        {"one two", "<x a=\"1\">1</x>"},
        {"missing", "<x a=\"x\">x</x>"},
    };
    // The declaration is omitted so expected holds only the element. The "missing" row names no
    // defined map and leaves the output unchanged rather than failing.
    for (const MapCase& c : cases) {
        const std::string decl = maps +
                                 "<xsl:output omit-xml-declaration=\"yes\" "
                                 "use-character-maps=\"" +
                                 c.use + "\"/>";
        EXPECT_EQ(apply_string(root_rule("<x a=\"x\">x</x>", decl), kSource), c.expected) << c.use;
    }
}

// method="xhtml" is the XML method with the XHTML rules; the text method maps characters too,
// all of them, since its output has no markup.
TEST_F(ResultText, XhtmlMethodAndTextMethodCharacterMaps) {
    // The XHTML row expects an empty script written with an end tag, an empty p written as
    // <p></p>, br as <br />, and a Content-Type meta inserted. The text row maps every character,
    // including the < from the source text, giving b-b[lt]b.
    static const struct {
        const char* declarations;
        const char* body;
        const char* want;
    } kCases[] = {
        {"<xsl:output method='xhtml' omit-xml-declaration='yes'/>",
         "<html xmlns='http://www.w3.org/1999/xhtml'><head><script src='a.js'/></head><body>"
         "<p/><br/></body></html>",
         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta http-equiv=\"Content-Type\" "
         "content=\"text/html; charset=UTF-8\" /><script src=\"a.js\"></script></head><body>"
         "<p></p><br /></body></html>"},
        {"<xsl:character-map name='m'><xsl:output-character character='a' string='b'/>"
         "<xsl:output-character character='&lt;' string='[lt]'/></xsl:character-map>"
         "<xsl:output method='text' use-character-maps='m'/>",
         "<r>a-a<s>&lt;a</s></r>", "b-b[lt]b"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(apply_string(root_rule(c.body, c.declarations), kSource), c.want);
    }
}

// The xml-stylesheet instruction's href="#s" points at the stylesheet element with id s inside
// doc. The whole document is passed where a stylesheet is expected.
TEST_F(ResultText, EmbeddedStylesheetWithAParameter) {
    const std::string doc = "<?xml-stylesheet type=\"text/xsl\" href=\"#s\"?>"
                            "<doc><xsl:stylesheet id=\"s\" version=\"1.0\" "
                            "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                            "<xsl:param name=\"p\" select=\"'default'\"/>"
                            "<xsl:template match=\"/\"><out v=\"{$p}\"/></xsl:template>"
                            "</xsl:stylesheet></doc>";
    // A parameter value is an expression: "'given'" is a string literal, so $p becomes given.
    const MorvaneXsltParam params[] = {{"p", "'given'"}};
    EXPECT_EQ(apply_string(doc, kSource, params, 1), "<?xml version=\"1.0\"?>\n<out v=\"given\"/>");
    EXPECT_EQ(apply_string(doc, kSource), "<?xml version=\"1.0\"?>\n<out v=\"default\"/>");
    // "1 +" does not parse as an expression, so the whole run fails with "(null)".
    const MorvaneXsltParam bad[] = {{"p", "1 +"}};
    EXPECT_EQ(apply_string(doc, kSource, bad, 1), "(null)");
}

// Each null argument makes the string apply return null. A null parameter array with a count of 1
// is refused as well.
TEST_F(ResultText, NullArguments) {
    xslt_test::Compiled c(root_rule("<out/>"));
    ASSERT_NE(c.handle, nullptr);
    EXPECT_EQ(morvane_xslt_apply_string(c.handle, nullptr), nullptr);
    MorvaneDocument* doc = morvane_parse_string(kSource, sizeof kSource - 1, nullptr);
    EXPECT_EQ(morvane_xslt_apply_string(nullptr, doc), nullptr);
    EXPECT_EQ(morvane_xslt_apply_string_params(c.handle, doc, nullptr, 1), nullptr);
    morvane_document_free(doc);
}

} // namespace
