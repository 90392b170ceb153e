// Rows of RELAX NG verdicts (schema, instance, whether the instance is valid) shared by the
// exported-call tests and the comparison with libxml2: the language's own semantics
// (repetitions, choices and interleaves that backtrack), datatypes, values and lists, and
// schemas shaped like DocBook and XHTML (div, interleave, lists, mixed content).
#pragma once

#include <string>
#include <vector>

namespace rng_cases {

// Only the RELAX NG structure namespace URI. Both wrappers below bind it as the default namespace,
// so schema bodies write pattern elements without a prefix.
inline const char kNs[] = "http://relaxng.org/ns/structure/1.0";
// Holds the whole attribute text, not just the URI. It is passed as the attrs of grammar_schema or
// spliced into a start tag. Because datatypeLibrary is inherited by descendant patterns, each data
// pattern inside that grammar or element looks up types such as int, integer and boolean in the
// XML Schema library.
inline const char kXsdLib[] = "datatypeLibrary='http://www.w3.org/2001/XMLSchema-datatypes'";

// Wraps a body in a single element pattern named r, so every instance checked against it must have
// r as its root. For example, element_schema("<empty/>") yields an element pattern r, with xmlns
// bound to kNs, whose only content is empty.
inline std::string element_schema(const std::string& body) {
    return std::string("<element name='r' xmlns='") + kNs + "'>" + body + "</element>";
}
// Wraps definitions in a grammar; attrs goes after a space inside the start tag, so the default
// empty attrs leaves only a trailing space before '>'. Each body must supply its own start,
// because nothing here adds one.
inline std::string grammar_schema(const std::string& body, const std::string& attrs = "") {
    return std::string("<grammar xmlns='") + kNs + "' " + attrs + ">" + body + "</grammar>";
}

// One expected verdict: what labels the row, schema is the complete schema text and instance the
// document checked against it. valid is 1 when the instance must be accepted and 0 when it must be
// refused; every row below uses only these two values.
struct VerdictCase {
    const char* what;
    std::string schema;
    std::string instance;
    int valid;
};

// Builds an r element of n item children closed by an end element, for the repetition rows. Child
// i counts from 1 and becomes <bad/> when i equals bad_at, so a bad_at of 0, or any value above n,
// leaves every child an item. Example: items(3, 2) gives <r><item/><bad/><item/><end/></r>;
// items(100, 70) puts the only bad child after 69 good ones.
inline std::string items(int n, int bad_at) {
    std::string s = "<r>";
    for (int i = 1; i <= n; ++i) s += i == bad_at ? "<bad/>" : "<item/>";
    return s + "<end/></r>";
}

// A book: metadata in any order (interleave), chapters of sections, inline markup in mixed
// content, a role attribute holding a list of tokens, definitions spread over div elements.
inline std::string book_schema() {
    // The rows built on this schema depend on its exact shapes. The interleave in info accepts
    // keyword before title and author after it, but it allows only one title, so two titles fail.
    // The role list is oneOrMore, so role='' fails; 'intro draft' passes, and 'intro wip' fails on
    // its unknown token. A chapter takes para and section in any order through its oneOrMore
    // choice. A section fixes the order title, para*, section*, so a para after a nested section
    // is refused.
    return grammar_schema(
        "<start><ref name='book'/></start>"
        "<div><define name='book'><element name='book'><optional><ref name='info'/></optional>"
        "<oneOrMore><ref name='chapter'/></oneOrMore></element></define>"
        "<define name='info'><element name='info'><interleave><element name='title'>"
        "<ref name='inline'/></element><optional><element name='author'><text/></element>"
        "</optional><zeroOrMore><element name='keyword'><text/></element></zeroOrMore>"
        "</interleave></element></define></div>"
        "<div><define name='chapter'><element name='chapter'><optional><attribute name='role'>"
        "<list><oneOrMore><choice><value>intro</value><value>draft</value><value>final</value>"
        "</choice></oneOrMore></list></attribute></optional><element name='title'>"
        "<ref name='inline'/></element><oneOrMore><choice><ref name='para'/>"
        "<ref name='section'/></choice></oneOrMore></element></define>"
        "<define name='section'><element name='section'><element name='title'>"
        "<ref name='inline'/></element><zeroOrMore><ref name='para'/></zeroOrMore>"
        "<zeroOrMore><ref name='section'/></zeroOrMore></element></define>"
        "<define name='para'><element name='para'><ref name='inline'/></element></define>"
        "<define name='inline'><mixed><zeroOrMore><choice><element name='emphasis'>"
        "<ref name='inline'/></element><element name='link'><attribute name='href'/>"
        "<text/></element></choice></zeroOrMore></mixed></define></div>");
}

// A page: head holds title and metadata in any order, body holds blocks; a class attribute is
// a list of tokens, a tabindex an integer of the XML Schema library.
inline std::string page_schema() {
    // kXsdLib goes in as the grammar's attributes, so both data patterns use the XML Schema
    // library, and tabindex='x' is refused as not an integer. The interleave in head needs exactly
    // one title, so a head holding only meta fails. class is a zeroOrMore list, so class='' is
    // accepted. ul admits only li elements and no text, so text before li is refused, while p and
    // li take mixed flow.
    return grammar_schema(
        "<start><element name='html'><element name='head'><interleave>"
        "<element name='title'><text/></element><zeroOrMore><element name='meta'>"
        "<attribute name='name'/><attribute name='content'/><empty/></element></zeroOrMore>"
        "</interleave></element><element name='body'><ref name='attrs'/><zeroOrMore>"
        "<ref name='block'/></zeroOrMore></element></element></start>"
        "<define name='attrs'><optional><attribute name='class'><list><zeroOrMore>"
        "<data type='NMTOKEN'/></zeroOrMore></list></attribute></optional><optional>"
        "<attribute name='tabindex'><data type='integer'/></attribute></optional></define>"
        "<define name='block'><choice><element name='p'><ref name='attrs'/><ref name='flow'/>"
        "</element><element name='ul'><ref name='attrs'/><oneOrMore><element name='li'>"
        "<ref name='flow'/></element></oneOrMore></element><element name='div'>"
        "<ref name='attrs'/><zeroOrMore><ref name='block'/></zeroOrMore></element></choice>"
        "</define>"
        "<define name='flow'><mixed><zeroOrMore><choice><element name='em'><ref name='flow'/>"
        "</element><element name='br'><empty/></element></choice></zeroOrMore></mixed></define>",
        kXsdLib);
}

// Builds a fresh vector on each call, so the book and page schemas are regenerated every time. The
// rows run from repetition and grouping through attributes, backtracking, datatypes, values and
// lists, whitespace, namespaces, content kinds and facet parameters, and end with the book and
// page schemas.
inline std::vector<VerdictCase> verdict_cases() {
    // A std::string copy of kXsdLib. It is passed as the grammar_schema attributes in the two xsd
    // int rows and appended to the element start tag in the datatypeLibrary inherited row.
    const std::string xsd = kXsdLib;
    // Several rows hinge on backtracking. In "x*, x" the zeroOrMore must give back its last match
    // so that the following x has one. In the nested choice, the first branch (a alone) leaves b
    // unmatched before c, so only the grouped branch a, b accepts <a/><b/><c/>. Whitespace rows
    // differ on purpose: blank text between elements is allowed where only elements may appear,
    // but CDATA holding x counts as text and breaks <empty/>.
    return {
        {"zeroOrMore of a group",
         element_schema("<zeroOrMore><element name='a'><empty/>"
                        "</element><element name='b'><empty/></element>"
                        "</zeroOrMore>"),
         "<r><a/><b/><a/><b/></r>", 1},
        {"zeroOrMore of a group, cut",
         element_schema("<zeroOrMore><element name='a'><empty/>"
                        "</element><element name='b'><empty/>"
                        "</element></zeroOrMore>"),
         "<r><a/><b/><a/></r>", 0},
        {"optional group",
         element_schema("<optional><element name='a'><empty/></element>"
                        "<element name='b'><empty/></element></optional>"),
         "<r><a/><b/></r>", 1},
        {"optional group, half",
         element_schema("<optional><element name='a'><empty/></element>"
                        "<element name='b'><empty/></element></optional>"),
         "<r><a/></r>", 0},
        {"100 items and end",
         element_schema("<zeroOrMore><element name='item'><empty/></element>"
                        "</zeroOrMore><element name='end'><empty/></element>"),
         items(100, 0), 1},
        {"bad 70th item",
         element_schema("<zeroOrMore><element name='item'><empty/></element>"
                        "</zeroOrMore><element name='end'><empty/></element>"),
         items(100, 70), 0},
        {"define inside div",
         grammar_schema("<start><ref name='x'/></start><div><define name='x'><element name='x'>"
                        "<empty/></element></define></div>"),
         "<x/>", 1},
        {"attribute choice, a",
         element_schema("<choice><attribute name='a'/><attribute name='b'/>"
                        "</choice>"),
         "<r a='1'/>", 1},
        {"attribute choice, both",
         element_schema("<choice><attribute name='a'/>"
                        "<attribute name='b'/></choice>"),
         "<r a='1' b='2'/>", 0},
        {"attribute choice, neither",
         element_schema("<choice><attribute name='a'/>"
                        "<attribute name='b'/></choice>"),
         "<r/>", 0},
        {"x*, x",
         element_schema("<zeroOrMore><element name='x'><empty/></element></zeroOrMore>"
                        "<element name='x'><empty/></element>"),
         "<r><x/><x/></r>", 1},
        {"interleave(x*, y)",
         element_schema("<interleave><zeroOrMore><element name='x'><empty/>"
                        "</element></zeroOrMore><element name='y'><empty/>"
                        "</element></interleave>"),
         "<r><x/><y/><x/></r>", 1},
        {"nested choice backtracks",
         element_schema("<group><choice><element name='a'><empty/></element><group>"
                        "<element name='a'><empty/></element><element name='b'><empty/>"
                        "</element></group></choice><element name='c'><empty/></element>"
                        "</group>"),
         "<r><a/><b/><c/></r>", 1},
        {"start choice of three",
         grammar_schema("<start><choice><element name='a'><empty/></element><element name='b'>"
                        "<empty/></element><element name='c'><empty/></element></choice></start>"),
         "<c/>", 1},
        {"builtin integer", element_schema("<data type='integer'/>"), "<r>42</r>", 1},
        {"builtin integer, blank", element_schema("<data type='integer'/>"), "<r> 42</r>", 0},
        {"builtin decimal accepts", element_schema("<data type='decimal'/>"), "<r>abc</r>", 1},
        {"xsd int",
         grammar_schema("<start><element name='r'><data type='int'/></element></start>", xsd),
         "<r>007</r>", 1},
        {"xsd int, letters",
         grammar_schema("<start><element name='r'><data type='int'/></element></start>", xsd),
         "<r>abc</r>", 0},
        {"value normalises", element_schema("<value>x</value>"), "<r> x </r>", 1},
        {"value of string", element_schema("<value type='string'>x</value>"), "<r> x </r>", 0},
        {"list of integers",
         element_schema("<list><oneOrMore><data type='integer'/></oneOrMore>"
                        "</list>"),
         "<r>1 2 3</r>", 1},
        {"list of integers, word",
         element_schema("<list><oneOrMore><data type='integer'/>"
                        "</oneOrMore></list>"),
         "<r>1 x</r>", 0},
        {"empty list", element_schema("<list><zeroOrMore><value>a</value></zeroOrMore></list>"),
         "<r></r>", 1},
        {"list of pairs",
         element_schema("<list><oneOrMore><value>a</value><value>b</value>"
                        "</oneOrMore></list>"),
         "<r>a b a b</r>", 1},
        {"CDATA is text", element_schema("<empty/>"), "<r><![CDATA[x]]></r>", 0},
        {"blank text in element content", element_schema("<element name='a'><empty/></element>"),
         "<r>\n  <a/>\n</r>", 1},
        {"namespace declaration", element_schema("<empty/>"), "<r xmlns:p='urn:p'/>", 1},
        {"xmlns default", element_schema("<empty/>"), "<r xmlns=''/>", 1},
        {"element in a namespace",
         std::string("<element name='r' ns='urn:x' xmlns='") + kNs + "'><empty/></element>",
         "<r xmlns='urn:x'/>", 1},
        {"element in another namespace",
         std::string("<element name='r' ns='urn:x' xmlns='") + kNs + "'><empty/></element>",
         "<r xmlns='urn:y'/>", 0},
        {"text where elements only", element_schema("<element name='a'><empty/></element>"),
         "<r>t<a/></r>", 0},
        {"mixed", element_schema("<mixed><element name='a'><empty/></element></mixed>"),
         "<r>t<a/>u</r>", 1},
        {"required attribute missing", element_schema("<attribute name='id'/>"), "<r/>", 0},
        {"attribute not allowed", element_schema("<empty/>"), "<r q='1'/>", 0},
        {"data except",
         element_schema("<data type='token'><except><value>no</value></except>"
                        "</data>"),
         "<r>no</r>", 0},
        {"minLength in code points",
         element_schema("<data type='string'><param name='minLength'>"
                        "3</param></data>"),
         "<r>\xC3\xA9t\xC3\xA9</r>", 1},
        {"maxInclusive",
         element_schema("<data type='string'><param name='maxInclusive'>10"
                        "</param></data>"),
         "<r>10.5</r>", 0},
        {"pattern param",
         element_schema("<data type='string'><param name='pattern'>[0-9]{3}"
                        "</param></data>"),
         "<r>1234</r>", 0},
        {"anyName", element_schema("<element><anyName/><empty/></element>"), "<r><zz/></r>", 1},
        {"start of text", grammar_schema("<start><text/></start>"), "<r/>", 0},
        {"datatypeLibrary inherited",
         std::string("<element name='r' xmlns='") + kNs + "' " + xsd +
             "><group><data type='boolean'/></group></element>",
         "<r>maybe</r>", 0},
        {"book", book_schema(),
         "<book><info><keyword>k</keyword><title>T <emphasis>x</emphasis></title>"
         "<author>A</author></info><chapter role='intro draft'><title>C</title><para>p "
         "<link href='u'>l</link></para><section><title>S</title><section><title>S2</title>"
         "</section></section></chapter></book>",
         1},
        {"book, two titles", book_schema(),
         "<book><info><title>T</title><title>U</title></info><chapter><title>C</title>"
         "<para/></chapter></book>",
         0},
        {"book, role not in the list", book_schema(),
         "<book><chapter role='intro wip'><title>C</title><para/></chapter></book>", 0},
        {"book, empty role list", book_schema(),
         "<book><chapter role=''><title>C</title><para/></chapter></book>", 0},
        {"book, para after section", book_schema(),
         "<book><chapter><title>C</title><section><title>S</title></section><para/>"
         "</chapter></book>",
         1},
        {"book, para after nested section", book_schema(),
         "<book><chapter><title>C</title><section><title>S</title><section><title>S2</title>"
         "</section><para/></section></chapter></book>",
         0},
        {"page", page_schema(),
         "<html><head><meta name='a' content='b'/><title>t</title></head>"
         "<body class='main wide' tabindex='3'><p>x<em>y<br/></em></p><ul><li>i</li></ul>"
         "<div class=''><p/></div></body></html>",
         1},
        {"page, no title", page_schema(),
         "<html><head><meta name='a' content='b'/></head><body/></html>", 0},
        {"page, tabindex word", page_schema(),
         "<html><head><title>t</title></head><body tabindex='x'/></html>", 0},
        {"page, text in ul", page_schema(),
         "<html><head><title>t</title></head><body><ul>text<li/></ul></body></html>", 0},
    };
}

} // namespace rng_cases
