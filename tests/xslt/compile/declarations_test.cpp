// Top-level declarations: the root's attributes, output settings, decimal formats, space rules,
// attribute sets, aliases, keys and accumulators, and direct-string eligibility.
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace morvane::xslt;
using xslt_test::Compiled;
using xslt_test::lines_with;
using xslt_test::sheet;

// Each test compiles a stylesheet and checks fields of the compiled result or lines of its text
// dump.
class DeclarationTest : public xslt_test::XsltTest {};

TEST_F(DeclarationTest, RootAttributes) {
    // Each case gives the root's attributes and the version_major and expand_text expected from
    // them. expand-text only counts from version 3 and only as "yes", so "true" under 3.0 and
    // "yes" under 2.0 both leave it 0. Versions ".5" and "0.9" come out as 1, and "10x" reads only
    // its leading digits, giving 10.
    static const struct {
        const char* attrs;
        int version;
        unsigned expand_text;
    } kCases[] = {
        {"version=\"1.0\"", 1, 0},
        {"version=\"2.0\" expand-text=\"yes\"", 2, 0},
        {"version=\"3.0\" expand-text=\"yes\"", 3, 1},
        {"version=\"3.0\" expand-text=\"true\"", 3, 0},
        {"version=\".5\"", 1, 0},
        {"version=\"0.9\"", 1, 0},
        {"version=\"10x\"", 10, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.attrs);
        Compiled x(sheet("", c.attrs));
        ASSERT_NE(x.get(), nullptr);
        EXPECT_EQ(x.get()->version_major, c.version);
        EXPECT_EQ(x.get()->expand_text, c.expand_text);
    }
    // the flag follows the root's first declaration
    const char* kDefaultFirst = "<xsl:stylesheet xmlns=\"urn:d\" xmlns:xsl=\"http://www.w3.org/"
                                "1999/XSL/Transform\" version=\"1.0\"/>";
    // Here the default namespace is declared before the XSLT namespace, and attach_namespaces is
    // expected to stay 0; the sheet() form below, with the same declarations as attributes,
    // expects 1.
    Compiled d(kDefaultFirst);
    ASSERT_NE(d.get(), nullptr);
    EXPECT_EQ(d.get()->attach_namespaces, 0u);
    Compiled x(sheet("", "xmlns=\"urn:d\" version=\"1.0\""));
    EXPECT_EQ(x.get()->attach_namespaces, 1u);
    // excluded and extension prefixes; an EXSLT function's prefix is excluded too
    Compiled p(sheet("<f:function name=\"my:f\" xmlns:f=\"http://exslt.org/functions\" "
                     "xmlns:my=\"urn:my\"><f:result select=\"1\"/></f:function>",
                     "version=\"1.0\" exclude-result-prefixes=\"a,#all b\" "
                     "extension-element-prefixes=\"e\""));
    ASSERT_NE(p.get(), nullptr);
    // The exclude list splits on commas as well as blanks and keeps no "#all" entry. The extension
    // prefix e is excluded as well, and my comes from the EXSLT function's name.
    EXPECT_NE(p.dump().find("exclude=[\"a\" \"b\" \"e\" \"my\"] extension=[\"e\"]"),
              std::string::npos)
        << p.dump();
    // The dump shows the EXSLT result as func:result, indented under its function.
    EXPECT_NE(p.dump().find("function name=\"my:f\"\n  func:result select=\"1\""),
              std::string::npos);
}

TEST_F(DeclarationTest, OutputSettings) {
    // Two unnamed xsl:output elements merge into the single output line checked below.
    Compiled c(sheet("<xsl:output method=\"xml\" indent=\"yes\" encoding=\"latin1\" "
                     "cdata-section-elements=\"a b\" standalone=\"no\" doctype-public=\"\"/>"
                     "<xsl:output indent=\"no\" media-type=\"text/x\" "
                     "use-character-maps=\"m\"/>"));
    ASSERT_NE(c.get(), nullptr);
    // the second xsl:output resets the method and replaces the encoding with nothing
    EXPECT_EQ(lines_with(c.dump(), "output "),
              "output indent=0 standalone=0 doctype-public=\"\" media-type=\"text/x\" "
              "cdata=[\"a\" \"b\"] character-maps=[\"m\"] on-no-match=0\n");
    Compiled t(sheet("<xsl:output method=\"text\" omit-xml-declaration=\"yes\"/>"));
    // With only method and omit-xml-declaration given, method-given is set, and indent and
    // standalone show -1 for "not given".
    EXPECT_EQ(lines_with(t.dump(), "output "),
              "output text method-given indent=-1 standalone=-1 omit-xml-declaration "
              "on-no-match=0\n");
}

TEST_F(DeclarationTest, DecimalFormats) {
    // The two unnamed formats merge into the default one. The two named p:f in urn:p merge as
    // well, while the same local name in urn:other makes a third format.
    Compiled c(sheet("<xsl:decimal-format decimal-separator=\",\"/>"
                     "<xsl:decimal-format grouping-separator=\".\" NaN=\"\"/>"
                     "<xsl:decimal-format name=\"p:f\" xmlns:p=\"urn:p\" decimal-separator=\"d\"/>"
                     "<xsl:decimal-format name=\"p:f\" xmlns:p=\"urn:p\" minus-sign=\"~x\"/>"
                     "<xsl:decimal-format name=\"p:f\" xmlns:p=\"urn:other\" zero-digit=\"a\"/>"));
    ASSERT_NE(c.get(), nullptr);
    // NaN="" leaves nan at its default, "~x" keeps only its first character as the minus sign, and
    // any field a format never sets shows its default.
    EXPECT_EQ(lines_with(c.dump(), "decimal-format"),
              "decimal-format decimal=\",\" grouping=\".\" minus=\"-\" percent=\"%\" "
              "per-mille=\"%\" zero=\"0\" infinity=\"Infinity\" nan=\"NaN\"\n"
              "decimal-format name=\"p:f\" uri=\"urn:p\" decimal=\"d\" grouping=\",\" minus=\"~\" "
              "percent=\"%\" per-mille=\"%\" zero=\"0\" infinity=\"Infinity\" nan=\"NaN\"\n"
              "decimal-format name=\"p:f\" uri=\"urn:other\" decimal=\".\" grouping=\",\" "
              "minus=\"-\" percent=\"%\" per-mille=\"%\" zero=\"a\" infinity=\"Infinity\" "
              "nan=\"NaN\"\n");
}

TEST_F(DeclarationTest, SpaceRulesAliasesAndCharacterMaps) {
    Compiled c(sheet("<xsl:strip-space elements=\"a,b c\"/><xsl:preserve-space elements=\"\"/>"
                     "<xsl:preserve-space elements=\"p\"/><xsl:strip-space elements=\"s\"/>"
                     "<xsl:namespace-alias stylesheet-prefix=\"o\" result-prefix=\"#default\" "
                     "xmlns:o=\"urn:o\" xmlns=\"urn:d\"/>"
                     "<xsl:character-map name=\"m\"><xsl:output-character character=\"x\" "
                     "string=\"&amp;x;\"/><xsl:output-character character=\"\" string=\"n\"/>"
                     "<xsl:output-character character=\"y\"/></xsl:character-map>"));
    ASSERT_NE(c.get(), nullptr);
    const std::string d = c.dump();
    // strip-space splits names on blanks only, so "a,b c" gives the names "a,b" and "c". The
    // preserve-space with an empty list gives no line, and the rules keep document order.
    EXPECT_EQ(lines_with(d, "-space "), "strip-space \"a,b\"\nstrip-space \"c\"\n"
                                        "preserve-space \"p\"\nstrip-space \"s\"\n");
    // strip_space_list is null-terminated; it holds one name here, so slot 1 is the terminator.
    ASSERT_NE(c.get()->strip_space_list, nullptr);
    EXPECT_STREQ(c.get()->strip_space_list[0], "s"); // the last one with names
    EXPECT_EQ(c.get()->strip_space_list[1], nullptr);
    // result-prefix="#default" resolves to the default namespace in scope on the alias element,
    // urn:d.
    EXPECT_EQ(lines_with(d, "namespace-alias"),
              "namespace-alias from=\"o\" from-uri=\"urn:o\" to-uri=\"urn:d\"\n");
    // The entity in string is unescaped to &x;. An output-character with an empty character is
    // left out, and one with no string maps to the empty string.
    EXPECT_EQ(lines_with(d, "character-map"),
              "character-map name=\"m\" \"x\"->\"&x;\" \"y\"->\"\"\n");
}

TEST_F(DeclarationTest, AttributeSetsCompileTheirAttributes) {
    // The use list keeps both names as written, and the two xsl:attribute children compile as
    // instructions in document order.
    Compiled c(sheet("<xsl:attribute-set name=\"p:s\" use-attribute-sets=\"t q:u\" "
                     "xmlns:p=\"urn:p\" xmlns:q=\"urn:q\">"
                     "<xsl:attribute name=\"a\">x<xsl:text>y</xsl:text></xsl:attribute>"
                     "<xsl:attribute name=\"b\"><xsl:value-of select=\"1\"/></xsl:attribute>"
                     "</xsl:attribute-set>"));
    ASSERT_NE(c.get(), nullptr);
    EXPECT_EQ(xslt_test::without_namespace_sets(lines_with(c.dump(), "attribute")),
              "attribute-set name=\"p:s\" uri=\"urn:p\" precedence=0 use=[\"t\" \"q:u\"]\n"
              "  attribute name=\"a\"\n"
              "  attribute name=\"b\"\n");
    const AttributeSet* set = c.get()->attribute_sets;
    ASSERT_NE(set->instructions, nullptr);
    // The first attribute's body holds the text x and the xsl:text y as two separate instructions
    // rather than one merged text.
    const XsltInstruction* a = set->instructions->body;
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->text, "x");
    ASSERT_NE(a->next, nullptr);
    EXPECT_STREQ(a->next->text, "y");
    // used_uris runs parallel to the use list: the unprefixed t has no URI and q:u resolves to
    // urn:q.
    EXPECT_EQ(set->used_uris[0], nullptr);
    EXPECT_STREQ(set->used_uris[1], "urn:q");
    // the literal values, newest first
    EXPECT_STREQ(set->attributes->name, "b");
    // a's literal value is expected as x alone, the text before its xsl:text.
    EXPECT_STREQ(set->attributes->next->value, "x");
}

TEST_F(DeclarationTest, KeysAccumulatorsAndModes) {
    // The key and the accumulator each carry the namespaces in scope on them. Under version 3.0,
    // the unnamed xsl:mode sets the stylesheet's own on-no-match.
    Compiled c(sheet("<xsl:key name=\"k\" match=\"p:item\" use=\"@id\" xmlns:p=\"urn:p\"/>"
                     "<xsl:accumulator name=\"n\" initial-value=\"0\" xmlns:p=\"urn:p\">"
                     "<xsl:accumulator-rule match=\"p:a\" select=\"$value + 1\"/>"
                     "<xsl:accumulator-rule match=\"p:a\" phase=\"end\" select=\"$value\"/>"
                     "</xsl:accumulator>"
                     "<xsl:mode use-accumulators=\"n m\" on-no-match=\"deep-skip\"/>"
                     "<xsl:mode name=\"x\" on-no-match=\"fail\"/>",
                     "version=\"3.0\""));
    ASSERT_NE(c.get(), nullptr);
    const std::string d = c.dump();
    // The key's namespace list puts its own p before the root's xsl, and its prefixed match gets
    // no fast steps.
    EXPECT_NE(d.find("key name=\"k\" use=\"@id\" ns=[p=urn:p xsl=http://www.w3.org/1999/XSL/"
                     "Transform]\n  match \"p:item\" priority=0 steps=0\n"),
              std::string::npos)
        << d;
    // The rule with phase="end" is marked end, and the rule without a phase carries no mark; both
    // keep document order.
    EXPECT_NE(d.find("accumulator name=\"n\" initial=\"0\"\n"
                     "  rule match=\"p:a\" select=\"$value + 1\"\n"
                     "  rule match=\"p:a\" select=\"$value\" end\n"),
              std::string::npos);
    ASSERT_NE(c.get()->accumulators, nullptr);
    EXPECT_NE(c.get()->accumulators->namespaces, nullptr);
    // Only the unnamed mode's deep-skip reaches the stylesheet field; mode x with fail leaves it
    // alone.
    EXPECT_EQ(c.get()->on_no_match, OnNoMatch::deep_skip);
    // use-accumulators splits on blanks and keeps m, though no accumulator named m is declared.
    EXPECT_NE(d.find("accumulators=[\"n\" \"m\"]"), std::string::npos);
}

TEST_F(DeclarationTest, DirectStringEligibility) {
    // Each case adds one declaration to this root rule under the given root attributes, and states
    // whether direct_string_ok is expected.
    const std::string root = "<xsl:template match=\"/\"><out>hello</out></xsl:template>";
    // A message or a text-only-copy mode keeps the flag set. An output encoding, a shallow-copy
    // mode, building an element in a named-only template or an EXSLT function, a global with
    // content, version 3.0, disabled escaping, a copy inside a catch or a literal in a namespace
    // each clear it.
    static const struct {
        const char* what;
        const char* extra;
        const char* attrs;
        bool eligible;
    } kCases[] = {
        {"plain", "", "version=\"1.0\"", true},
        {"a message", "<xsl:template match=\"a\"><xsl:message>m</xsl:message></xsl:template>",
         "version=\"1.0\"", true},
        {"an output encoding", "<xsl:output encoding=\"UTF-8\"/>", "version=\"1.0\"", false},
        {"shallow-copy when nothing matches", "<xsl:mode on-no-match=\"shallow-copy\"/>",
         "version=\"1.0\"", false},
        {"text-only-copy when nothing matches", "<xsl:mode on-no-match=\"text-only-copy\"/>",
         "version=\"1.0\"", true},
        {"a named-only template building an element",
         "<xsl:template name=\"n\"><xsl:element name=\"e\"/></xsl:template>", "version=\"1.0\"",
         false},
        {"a global with content", "<xsl:variable name=\"v\"><x/></xsl:variable>", "version=\"1.0\"",
         false},
        {"an EXSLT function building an element",
         "<f:function name=\"my:f\" xmlns:f=\"http://exslt.org/functions\" xmlns:my=\"urn:m\">"
         "<xsl:element name=\"e\"/></f:function>",
         "version=\"1.0\"", false},
        {"version 3", "", "version=\"3.0\"", false},
        {"disabled escaping",
         "<xsl:template match=\"a\"><xsl:text disable-output-escaping=\"yes\">&lt;</xsl:text>"
         "</xsl:template>",
         "version=\"1.0\"", false},
        {"a copy inside a try's catch",
         "<xsl:template match=\"a\"><xsl:try><x/><xsl:catch><xsl:copy/></xsl:catch></xsl:try>"
         "</xsl:template>",
         "version=\"1.0\"", false},
        {"a literal in a namespace",
         "<xsl:template match=\"a\"><p:x xmlns:p=\"urn:p\"/></xsl:template>", "version=\"1.0\"",
         false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Compiled x(sheet(root + c.extra, c.attrs));
        ASSERT_NE(x.get(), nullptr);
        // The flag is compared as an integer, so the bool becomes 1 or 0.
        EXPECT_EQ(x.get()->direct_string_ok, c.eligible ? 1 : 0);
    }
}

} // namespace
