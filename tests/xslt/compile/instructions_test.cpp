// The instruction tree: which instruction each element becomes, what it keeps, and how bodies
// treat text.
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using xslt_test::template_body;

// Each test compiles a template body and compares the dump of its instructions, in which children
// are indented two spaces per level.
class InstructionTest : public xslt_test::XsltTest {};

TEST_F(InstructionTest, BodiesAndTheirText) {
    // Text and CDATA next to each other join into one text instruction, and comments and
    // processing instructions vanish without splitting that text. Blank text between elements is
    // dropped unless the nearest recognized xml:space says preserve; an unknown value such as odd
    // defers to the ancestor.
    static const struct {
        // In xsl:try, children after xsl:catch are dropped. An unknown XSLT element under version
        // 4.0 keeps only its fallbacks, in order, and drops other children such as z.
        const char* what;
        // value-of marks a select that is a lone dot, blanks allowed, and a single unprefixed
        // attribute name such as a-b.c. @* and @x:y get no shortcut.
        const char* body;
        // number matches level case-sensitively, so Any keeps the default 0, and grouping-size "
        // +3x" reads as 3. for-each-group stores group-adjacent as its group with an adjacent
        // mark, and compiles group-starting-with as a pattern with its own step.
        const char* want;
    } kCases[] = {
        {"xsl:text keeps CDATA", "<xsl:text>a<![CDATA[<]]>b</xsl:text>", "text text=\"a<b\"\n"},
        {"CDATA in a body is literal text", "<p><![CDATA[x<y]]></p>",
         "literal name=\"p\"\n  text text=\"x<y\"\n"},
        {"text and CDATA side by side make one text", "<p>a<![CDATA[<]]>b</p>",
         "literal name=\"p\"\n  text text=\"a<b\"\n"},
        {"blank text between elements is dropped", "<a/> <b/>",
         "literal name=\"a\"\nliteral name=\"b\"\n"},
        {"blank text kept under xml:space=preserve", "<w xml:space=\"preserve\"><a/> <b/></w>",
         "literal name=\"w\" @xml:space=\"preserve\"\n  literal name=\"a\"\n  text text=\" \"\n"
         "  literal name=\"b\"\n"},
        {"an unknown xml:space value passes to the next ancestor",
         "<w xml:space=\"preserve\"><v xml:space=\"odd\"><a/> </v></w>",
         "literal name=\"w\" @xml:space=\"preserve\"\n  literal name=\"v\" @xml:space=\"odd\"\n"
         "    literal name=\"a\"\n    text text=\" \"\n"},
        {"comments and PIs give nothing", "x<!--c-->y<?pi d?>", "text text=\"xy\"\n"},
        {"try keeps its body up to the catch; what follows is dropped",
         "<xsl:try><p/><xsl:catch><c/></xsl:catch><q/></xsl:try>",
         "try\n  literal name=\"p\"\n  catch\n    literal name=\"c\"\n"},
        {"unknown XSLT element under a version above 3.0 runs its fallbacks",
         ("<xsl:frob version=\"4.0\"><xsl:fallback>1</xsl:fallback><z/>"
          "<xsl:fallback>2</xsl:fallback></xsl:frob>"),
         "other name=\"frob\"\n  text text=\"1\"\n  text text=\"2\"\n"},
        {"unknown XSLT element without fallback", "<xsl:frob version=\"4.0\"><z/></xsl:frob>",
         "other name=\"frob\"\n"},
        {"value-of: dot with blanks", "<xsl:value-of select=\" . \"/>",
         "value-of select=\" . \" dot\n"},
        {"value-of: attribute shortcut", "<xsl:value-of select=\"@a-b.c\"/>",
         "value-of select=\"@a-b.c\" attribute=\"a-b.c\"\n"},
        {"value-of: no shortcut for @* or a prefixed name",
         "<xsl:value-of select=\"@*\"/><xsl:value-of select=\"@x:y\"/>",
         "value-of select=\"@*\"\nvalue-of select=\"@x:y\"\n"},
        {"number defaults and level",
         "<xsl:number level=\"Any\"/><xsl:number level=\"any\" "
         "grouping-size=\" +3x\" start-at=\"2\" format=\"a\"/>",
         "number level=0 format=\"1\" grouping-size=0 start-at=0\n"
         "number level=2 format=\"a\" grouping-size=3 start-at=2\n"},
        {"params, tunnel and default",
         "<xsl:param name=\"p\" select=\"1\" tunnel=\"yes\"/>"
         "<xsl:variable name=\"v\">x</xsl:variable>",
         "variable name=\"p\" select=\"1\" param tunnel\nvariable name=\"v\"\n  text text=\"x\"\n"},
        {"for-each-group by adjacency",
         "<xsl:for-each-group select=\"*\" group-adjacent=\"@a\" "
         "group-starting-with=\"h\"/>",
         "for-each-group select=\"*\" group=\"@a\" adjacent\n"
         "  starting-with \"h\" priority=0 simple=\"h\" key=\"h\" steps=1 usable\n"
         "    step name name=\"h\"\n"},
        {"xsl:element namespace from its own default declaration",
         "<xsl:element name=\"e\" xmlns=\"urn:d\"/>",
         "element name=\"e\" namespace=\"urn:d\" xmlns=\"urn:d\"\n"},
        {"xsl:element ignores a default namespace declared outside it",
         "<w xmlns=\"urn:d\"><xsl:element name=\"e\"/></w>",
         "literal name=\"w\" namespace=\"urn:d\" xmlns=\"urn:d\"\n  element name=\"e\" "
         "xmlns=\"urn:d\"\n"},
        {"EXSLT result and param",
         "<f:result xmlns:f=\"http://exslt.org/functions\" select=\"1\"/>"
         "<f:param xmlns:f=\"http://exslt.org/functions\" name=\"a\"/>",
         "func:result select=\"1\"\n"
         "variable name=\"a\" param\n"},
        {"sort keys",
         "<xsl:apply-templates select=\"*\" mode=\"m\"><xsl:sort select=\"@a\" "
         "order=\"descending\" case-order=\"upper-first\"/><xsl:sort/></xsl:apply-templates>",
         "apply-templates name=\"m\" select=\"*\"\n  sort select=\"@a\" descending upper-first=1\n"
         "  sort\n  other name=\"sort\"\n  other name=\"sort\"\n"},
    };
    // xsl:element takes a default namespace only from its own declaration. f:param becomes a
    // parameter variable. Each xsl:sort is listed as a sort key and again as an other entry after
    // the keys, and the mode name shows as name.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(template_body(c.body), c.want);
    }
}

TEST_F(InstructionTest, TextValueTemplatesFromVersionThree) {
    const std::string body = "<p>{1}</p>";
    // The braces only become a text value template from version 3.0 with expand-text="yes"; under
    // 2.0, or in 3.0 without the attribute, the text stays plain.
    EXPECT_EQ(template_body(body, "version=\"2.0\" expand-text=\"yes\""),
              "literal name=\"p\"\n  text text=\"{1}\"\n");
    EXPECT_EQ(template_body(body, "version=\"3.0\" expand-text=\"yes\""),
              "literal name=\"p\"\n  text text=\"{1}\" expand-text\n");
    EXPECT_EQ(template_body(body, "version=\"3.0\""), "literal name=\"p\"\n  text text=\"{1}\"\n");
}

TEST_F(InstructionTest, LiteralResultElements) {
    // a prefix and a default namespace declared on the element, an attribute in that prefix and
    // a use-attribute-sets: only the prefixed attribute stays, both namespaces go to the result
    EXPECT_EQ(template_body("<x:e xmlns:x=\"urn:x\" xmlns=\"urn:d\" x:a=\"1\" "
                            "xsl:use-attribute-sets=\"s t:u\" xmlns:t=\"urn:t\"/>"),
              "literal name=\"x:e\" namespace=\"urn:x\" @x:a=\"1\" use-set=\"s\" use-set=\"t:u\" "
              "xmlns:x=\"urn:x\" xmlns:t=\"urn:t\" xmlns=\"urn:d\"\n");
    // the nearest declaration of a prefix wins, in the result namespaces and for XPath; the
    // XSLT namespace never goes to the result, nor a prefix the stylesheet excludes; an
    // exclusion on an element covers every namespace in scope there, wherever declared
    xslt_test::Compiled c(xslt_test::sheet(
        "<xsl:template match=\"/\"><o xmlns:p=\"urn:outer\" xmlns:q=\"urn:q\">"
        "<i xmlns:p=\"urn:inner\" xsl:exclude-result-prefixes=\"q\"/></o></xsl:template>",
        "version=\"1.0\" xmlns:z=\"urn:z\" exclude-result-prefixes=\"z\""));
    ASSERT_NE(c.get(), nullptr);
    // lines_with keeps the dump's indentation, four spaces here, since i sits two levels below the
    // template.
    const std::string inner = xslt_test::lines_with(c.dump(), "literal name=\"i\"");
    // The ns list used for XPath still holds q and z, which are excluded from the result. It lists
    // the element's own declarations first, then its parent's, then the root's.
    EXPECT_EQ(inner, "    literal name=\"i\" xmlns:p=\"urn:inner\" "
                     "ns=[p=urn:inner q=urn:q xsl=http://www.w3.org/1999/XSL/Transform "
                     "z=urn:z]\n");
}

} // namespace

namespace {

TEST_F(InstructionTest, RepeatedTextsShareOneHandleAndNamespacesOneSet) {
    xslt_test::Compiled c(
        xslt_test::sheet("<xsl:template match=\"a\"><xsl:value-of select=\"@k\"/></xsl:template>"
                         "<xsl:template match=\"b\"><p><xsl:value-of select=\"@k\"/></p>"
                         "<q xmlns:n=\"urn:n\"><xsl:value-of select=\"n:x\"/></q></xsl:template>",
                         "version=\"1.0\" xmlns:m=\"urn:m\""));
    ASSERT_NE(c.get(), nullptr);
    // The templates list follows document order here: a first, then b.
    const auto* a = c.get()->templates;
    const auto* b = a->next;
    const auto* first = a->body;
    // second is the value-of inside b's p literal, with the same select text as first.
    const auto* second = b->body->body;
    ASSERT_NE(first->select, nullptr);
    EXPECT_EQ(first->select, second->select);
    EXPECT_EQ(first->namespaces, second->namespaces);
    EXPECT_EQ(a->namespaces, first->namespaces);
    // under another declaration, another set
    const auto* inner = b->body->next->body;
    ASSERT_NE(inner->namespaces, nullptr);
    EXPECT_NE(inner->namespaces, first->namespaces);
    // The new set lists n first, then the root's xsl and m.
    EXPECT_EQ(xslt_test::lines_with(c.dump(), "n:x"),
              "    value-of select=\"n:x\" ns=[n=urn:n xsl=http://www.w3.org/1999/XSL/Transform "
              "m=urn:m]\n");
}

} // namespace
