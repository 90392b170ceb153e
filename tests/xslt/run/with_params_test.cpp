// The with-params of xsl:apply-templates: evaluated once, at the instruction's own context node
// with its position and size, before any selected node is processed; every invocation (and every
// node the built-in rules pass them on to) receives those same values.
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

class XsltWithParamTest : public XsltTest {};

TEST_F(XsltWithParamTest, EvaluatedOnceAtTheInstructionsContext) {
    const std::string source = "<a><initial>10</initial><b><inc>1</inc></b><b><inc>2</inc></b></a>";
    static const struct {
        const char* name;
        const char* stylesheet;
        const char* want;
    } kCases[] = {
        {"name, a path and position() read at the instruction's node",
         "<xsl:template match='/a'><r><xsl:apply-templates select='b'>"
         "<xsl:with-param name='p' select='name()'/>"
         "<xsl:with-param name='s' select='number(initial)'/>"
         "<xsl:with-param name='q' select='position()'/></xsl:apply-templates></r></xsl:template>"
         "<xsl:template match='b'><xsl:param name='p'/><xsl:param name='s'/><xsl:param name='q'/>"
         "<t p='{$p}' s='{$s}' q='{$q}'/></xsl:template>",
         "<r><t p=\"a\" s=\"10\" q=\"1\"/><t p=\"a\" s=\"10\" q=\"1\"/></r>"},
        {"a tunnel with-param reading name(), through a rule that passes nothing",
         "<xsl:template match='/a'><r><xsl:apply-templates select='b'>"
         "<xsl:with-param name='t' select='name()' tunnel='yes'/></xsl:apply-templates></r>"
         "</xsl:template><xsl:template match='b'><xsl:apply-templates select='inc'/></xsl:template>"
         "<xsl:template match='inc'><xsl:param name='t' tunnel='yes'/><t v='{$t}'/></xsl:template>",
         "<r><t v=\"a\"/><t v=\"a\"/></r>"},
        {"the built-in rules pass on the values taken at the instruction",
         "<xsl:template match='/'><r><xsl:apply-templates select='a/b'>"
         "<xsl:with-param name='p' select='name(*)'/></xsl:apply-templates></r></xsl:template>"
         "<xsl:template match='inc'><xsl:param name='p'/><t p='{$p}'/></xsl:template>",
         "<r><t p=\"a\"/><t p=\"a\"/></r>"},
        {"position and size of the instruction's own context in a for-each",
         "<xsl:template match='/a'><r><xsl:for-each select='b'><xsl:apply-templates select='inc'>"
         "<xsl:with-param name='p' select=\"concat(position(), '/', last())\"/>"
         "</xsl:apply-templates></xsl:for-each></r></xsl:template>"
         "<xsl:template match='inc'><xsl:param name='p'/><t p='{$p}'/></xsl:template>",
         "<r><t p=\"1/2\"/><t p=\"2/2\"/></r>"},
        {"call-template still reads the caller's node",
         "<xsl:template match='/a'><r><xsl:for-each select='b'><xsl:call-template name='n'>"
         "<xsl:with-param name='p' select='string(inc)'/></xsl:call-template></xsl:for-each></r>"
         "</xsl:template><xsl:template name='n'><xsl:param name='p'/><t p='{$p}'/></xsl:template>",
         "<r><t p=\"1\"/><t p=\"2\"/></r>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apply_text(sheet(c.stylesheet), source), c.want);
    }
}

// A with-param with content is one temporary tree, made once: every selected node sees the same
// nodes (generate-id agrees), and the content ran once (the counter in it reads the
// instruction's node, not each selected one).
TEST_F(XsltWithParamTest, ContentMadeOnceAndShared) {
    const std::string stylesheet = sheet(
        "<xsl:template match='/r'><o><xsl:apply-templates select='x'>"
        "<xsl:with-param name='t'><v><xsl:value-of select='name()'/></v></xsl:with-param>"
        "</xsl:apply-templates></o></xsl:template>"
        "<xsl:template match='x'><xsl:param name='t'/>"
        "<i v='{$t}' id='{generate-id($t/v)}'/></xsl:template>",
        "version=\"3.0\"");
    const std::string out = apply_text(stylesheet, "<r><x/><x/><x/></r>");
    const std::size_t first = out.find("id=\"");
    ASSERT_NE(first, std::string::npos) << out;
    const std::string id = out.substr(first + 4, out.find('"', first + 4) - first - 4);
    ASSERT_FALSE(id.empty()) << out;
    const std::string one = "<i v=\"r\" id=\"" + id + "\"/>";
    EXPECT_EQ(out, "<o>" + one + one + one + "</o>");
}

} // namespace
