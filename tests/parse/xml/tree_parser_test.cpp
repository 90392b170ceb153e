// The tree parser through the parse calls: structure, attributes, text, comments, CDATA, PIs,
// DOCTYPE, the top-level list, recover mode, strict mode, limits and errors.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/thread_state.h"
#include "parse_test_util.h"
#include "support/leak_check.h"

using namespace morvane;
using namespace parse_test;

TEST(TreeParser, BuildsElementsAttributesAndText) {
    int status = -99;
    DocPtr doc = parse_xml("<r a=\"1\" b='x&amp;y'><c/>t</r>", &status);
    ASSERT_TRUE(doc);
    EXPECT_EQ(status, 0);
    MorvaneElement* r = doc->root;
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->name, "r");
    EXPECT_EQ(r->attribute_count, 2u);
    EXPECT_EQ(attribute_value(find_attribute(r, "a")), "1");
    EXPECT_EQ(attribute_value(find_attribute(r, "b")), "x&y");
    EXPECT_EQ(morvane_element_child_count(r), 1u);
    ASSERT_EQ(child_count(r), 2);
    EXPECT_STREQ(as_element(r->first_child)->name, "c");
    EXPECT_EQ(text_of(element_last_child(r)), "t");
    EXPECT_EQ(doc->first_top, r);
    EXPECT_EQ(r->parent, nullptr);
}

TEST(TreeParser, MismatchFailsWithPositionedMessageThatSurvivesLaterSuccess) {
    int status = 0;
    EXPECT_FALSE(parse_xml("<a>\n  <b></a>", &status));
    EXPECT_EQ(status, -2);
    EXPECT_STREQ(
        morvane_last_error(),
        "XML parse error at byte 9: Opening and ending tag mismatch: expected </b>, got </a>");
    int line = 0, column = 0;
    morvane_last_error_position(&line, &column);
    EXPECT_EQ(line, 2);
    EXPECT_EQ(column, 6);
    EXPECT_TRUE(parse_xml("<ok/>", &status));
    EXPECT_EQ(status, 0);
    EXPECT_NE(std::strstr(morvane_last_error(), "mismatch"), nullptr);
}

TEST(TreeParser, RecoverModeTurnsStructuralFaultsIntoDiagnostics) {
    static const struct {
        const char* xml;
        int kind;
        const char* message;
    } kCases[] = {
        {"<r><a><b></a></r>", 10, "Element b closed implicitly by </a>"},
        {"<r>a < b</r>", 12, "Unescaped < not allowed in a text node"},
        {"<r><x:y></q></x:y></r>", 10, "Stray close tag </q> dropped"},
        // a name with nothing after its colon is found on the stack and shown whole
        {"<r><a:><b></a:></r>", 10, "Element b closed implicitly by </a:>"},
        {"<r><a>", 11, "Element a still open at end of document"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.xml);
        int status = 0;
        EXPECT_FALSE(parse_xml(c.xml, &status));
        EXPECT_EQ(status, -2);
        DocPtr doc = parse_flags(c.xml, MORVANE_PARSE_RECOVER, &status);
        ASSERT_TRUE(doc);
        EXPECT_EQ(status, 0);
        auto diags = diagnostics(doc.get());
        ASSERT_FALSE(diags.empty());
        EXPECT_EQ(diags[0].first, c.kind);
        EXPECT_EQ(diags[0].second, c.message);
    }
    DocPtr doc = parse_flags("<r>a < b</r>", MORVANE_PARSE_RECOVER);
    EXPECT_EQ(text_of(doc->root->first_child), "a < b");
    doc = parse_flags("<r><a><b></a></r>", MORVANE_PARSE_RECOVER);
    MorvaneElement* a = as_element(doc->root->first_child);
    ASSERT_TRUE(a);
    EXPECT_STREQ(as_element(a->first_child)->name, "b");
    doc = parse_flags("<r><a><b>", MORVANE_PARSE_RECOVER);
    EXPECT_EQ(doc->diagnostics.size(), 3u);
}

TEST(TreeParser, DuplicateAttributes) {
    DocPtr doc = parse_xml("<r a='1' b='2' a='3'/>");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root->attribute_count, 2u);
    EXPECT_EQ(attribute_value(find_attribute(doc->root, "a")), "1");
    auto diags = diagnostics(doc.get());
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].first, 9);
    EXPECT_EQ(diags[0].second, "Attribute a redefined");

    doc = parse_flags("<r a='1' b='2' a='3'/>", MORVANE_PARSE_NO_DUPLICATE_CHECK);
    EXPECT_EQ(doc->root->attribute_count, 3u);
    EXPECT_TRUE(doc->diagnostics.empty());

    // many attributes take the hashed check
    std::string many = "<r";
    for (int i = 0; i < 40; ++i) many += " a" + std::to_string(i) + "='v'";
    many += " a7='dup'/>";
    doc = parse_xml(many);
    EXPECT_EQ(doc->root->attribute_count, 40u);
    EXPECT_EQ(doc->diagnostics.size(), 1u);
    // prefixed names are compared as written
    doc = parse_xml("<r xmlns:a='u' xmlns:b='u' a:x='1' b:x='2'/>");
    EXPECT_EQ(doc->root->attribute_count, 2u);
}

// Names met on earlier tags are remembered, and a name seen before only on other tags is not
// checked against the tag again: repeats on one tag must still be found at every list length,
// for names the cache holds (up to 16 bytes) and those it does not, and after other names have
// pushed a name out of the cache.
TEST(TreeParser, DuplicateAttributesFoundWhateverTagsCameBefore) {
    auto names = [](const char* stem, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += std::string(" ") + stem + std::to_string(i) + "='v'";
        return out;
    };
    const std::string n16a = "abcdefghijklmnoA", n16b = "abcdefghijklmnoB";
    const std::string n17a = "abcdefghijklmnopA", n17b = "abcdefghijklmnopB";
    static const struct {
        std::string attributes; // of each <e> tag
        unsigned count;         // attributes each <e> keeps
    } kCases[] = {
        {" a='1'", 1},
        {" a='1' a='2'", 1},
        {" a='1' b='2' a='3'", 2},
        {names("k", 8) + " k0='d'", 8},
        {names("k", 9) + " k8='d'", 9},
        {names("k", 16) + " k15='d'", 16},
        {names("k", 17) + " k0='d' k16='d'", 17},
        {" " + n16a + "='1' " + n16b + "='2' " + n16a + "='3'", 2},
        {" " + n17a + "='1' " + n17b + "='2' " + n17b + "='3'", 2},
        {" " + n16a + "='1' " + n16b + "='2'", 2},
        {" " + n17a + "='1' " + n17b + "='2'", 2},
        {" p:a='1' p:b='2' p:a='3'", 2},
        // more names than the cache has slots: the first has been pushed out when it returns
        {names("n", 300) + " n0='d'", 300},
        {names("n", 300), 300},
    };
    for (const auto& c : kCases) {
        // the same tag three times: the first meets new names, the others names met before
        const std::string tag = "<e" + c.attributes + "/>";
        const std::string xml = "<r xmlns:p='u'>" + tag + tag + tag + "</r>";
        DocPtr doc = parse_xml(xml);
        ASSERT_TRUE(doc) << c.attributes;
        const unsigned written =
            static_cast<unsigned>(std::count(c.attributes.begin(), c.attributes.end(), '='));
        int e_count = 0;
        for (MorvaneNode* n = doc->root->first_child; n; n = n->next, ++e_count)
            EXPECT_EQ(as_element(n)->attribute_count, c.count) << c.attributes;
        EXPECT_EQ(e_count, 3);
        EXPECT_EQ(diagnostics(doc.get()).size(), 3 * (written - c.count)) << c.attributes;
        // strict mode refuses the first repeat
        morvane_set_strict_mode(1);
        DocPtr strict_doc = parse_xml(xml);
        morvane_set_strict_mode(0);
        EXPECT_EQ(!strict_doc, written != c.count) << c.attributes;
    }
}

TEST(TreeParser, DepthLimit) {
    int saved = morvane_get_max_depth();
    morvane_set_max_depth(3);
    int status = 0;
    EXPECT_TRUE(parse_xml("<a><b><c><d/></c></b></a>", &status));
    EXPECT_FALSE(parse_xml("<a><b><c><d></d></c></b></a>", &status));
    EXPECT_EQ(status, -2);
    EXPECT_NE(std::strstr(morvane_last_error(), "depth"), nullptr);

    // the element stack grows on demand: a 100,000-deep document parses
    morvane_set_max_depth(INT_MAX);
    const int depth = 100000;
    std::string deep;
    for (int i = 0; i < depth; ++i) deep += "<e>";
    deep += "x";
    for (int i = 0; i < depth; ++i) deep += "</e>";
    DocPtr doc = parse_xml(deep, &status);
    ASSERT_TRUE(doc);
    int levels = 0;
    for (MorvaneNode* n = doc->root; n && n->kind == NodeKind::element;
         n = static_cast<MorvaneElement*>(n)->first_child)
        ++levels;
    EXPECT_EQ(levels, depth);
    morvane_set_max_depth(saved);
}

TEST(TreeParser, AttributeNormalizationAndCharacterReferences) {
    DocPtr doc = parse_xml("<r a='x\r\ny\tz\nw' b='&#x1F600;&lt;&#65;' c='&#10;' d='a<b'>"
                           "&#x1F600;&lt;&#65;</r>");
    ASSERT_TRUE(doc);
    EXPECT_EQ(attribute_value(find_attribute(doc->root, "a")), "x y z w");
    EXPECT_EQ(attribute_value(find_attribute(doc->root, "b")), "\xF0\x9F\x98\x80<A");
    EXPECT_EQ(attribute_value(find_attribute(doc->root, "c")), "\n");
    EXPECT_EQ(attribute_value(find_attribute(doc->root, "d")), "a<b");
    EXPECT_EQ(text_of(doc->root->first_child), "\xF0\x9F\x98\x80<A");
    // references are decoded with or without a DOCTYPE
    doc = parse_xml("<!DOCTYPE r [<!ENTITY e 'v'>]><r a='&amp;'>&lt;&#x41;</r>");
    ASSERT_TRUE(doc);
    EXPECT_EQ(text_of(doc->root->first_child), "<A");
    EXPECT_EQ(attribute_value(find_attribute(doc->root, "a")), "&");
    // raw attributes keep values as written
    doc = parse_xml("<r a='x&amp;\ny'/>");
    const char* raw_value = nullptr;
    ASSERT_EQ(morvane_element_attributes_raw(doc->root, nullptr, &raw_value, 1), 1u);
    EXPECT_STREQ(raw_value, "x&amp;\ny");
}

// Text whose references are the predefined ones is decoded as it is copied; whatever follows
// another kind of reference (character, undeclared, broken) is read the general way, so each
// mix must come out as a whole, and strict mode must still refuse the bad ones after good ones.
TEST(TreeParser, TextReferencesPredefinedThenOthers) {
    static const struct {
        const char* text;     // content of <r>
        const char* expected; // lenient mode
        bool strict_ok;
    } kCases[] = {
        {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'", true},
        {"item &amp; notes 0", "item & notes 0", true},
        {"a&amp;b&#65;c&lt;d", "a&bAc<d", true},
        {"&#x41;&amp;", "A&", true},
        {"&amp;&undeclared;&lt;", "&&undeclared;<", false},
        {"&amp;&amp", "&&amp", false},
        {"&amp;&ampx;&gt;", "&&ampx;>", false},
        {"x &amp; y & z", "x & y & z", false},
        {"&amp;&#0;", "&\xEF\xBF\xBD", false},
        {"&am", "&am", false},
        {"&amp;&quot", "&&quot", false},
        {"long text before the reference, longer than sixteen bytes &gt; and after it",
         "long text before the reference, longer than sixteen bytes > and after it", true},
    };
    for (const auto& c : kCases) {
        const std::string xml = std::string("<r>") + c.text + "</r>";
        DocPtr doc = parse_xml(xml);
        ASSERT_TRUE(doc) << c.text;
        ASSERT_EQ(child_count(doc->root), 1) << c.text;
        EXPECT_EQ(text_of(doc->root->first_child), c.expected) << c.text;
        morvane_set_strict_mode(1);
        DocPtr strict_doc = parse_xml(xml);
        morvane_set_strict_mode(0);
        EXPECT_EQ(!!strict_doc, c.strict_ok) << c.text;
        if (strict_doc) {
            EXPECT_EQ(text_of(strict_doc->root->first_child), c.expected) << c.text;
        }
    }
}

// Raw attributes are the attributes as written, namespace declarations included, and stay so
// when the attributes change; a duplicate the lenient parse drops is not among them.
TEST(TreeParser, RawAttributesAsWritten) {
    static const struct {
        const char* xml;
        const char* want; // name=value pairs joined by '|'
    } kCases[] = {
        {"<r/>", ""},
        {"<r a='1'/>", "a=1"},
        {"<r\n  a = \"x y\"\tb='&lt;'\r\n>t</r>", "a=x y|b=&lt;"},
        {"<p:r xmlns:p='u' p:a='v' xmlns='d' c=''></p:r>", "xmlns:p=u|p:a=v|xmlns=d|c="},
        {"<r a='1' b='2' a='3' c='4' b='5' xmlns='u' d='6'/>", "a=1|b=2|c=4|xmlns=u|d=6"},
        {"<r a='1'a='2'/>", "a=1"},
        {"<r><s x='&quot;'/></r>", ""},
    };
    auto raw_of = [](MorvaneElement* e) {
        uint64_t n = morvane_element_attributes_raw(e, nullptr, nullptr, 0);
        std::vector<const char*> names(n + 1), values(n + 1);
        EXPECT_EQ(morvane_element_attributes_raw(e, names.data(), values.data(), n + 1), n);
        std::string out;
        for (uint64_t i = 0; i < n; ++i) {
            if (i) out += '|';
            out.append(names[i]).append(1, '=').append(values[i]);
        }
        return out;
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.xml);
        DocPtr doc = parse_xml(c.xml);
        ASSERT_TRUE(doc);
        EXPECT_EQ(raw_of(doc->root), c.want);
        // in place, the caller's buffer is the source text: the parser keeps records instead
        std::string buffer = c.xml;
        DocPtr in_place(morvane_parse_string_inplace(buffer.data(), buffer.size(), nullptr));
        ASSERT_TRUE(in_place);
        EXPECT_EQ(raw_of(in_place->root), c.want);
    }
    DocPtr doc = parse_xml("<r a='1' b='&amp;'><s x='&quot;'/></r>");
    ASSERT_TRUE(doc);
    MorvaneElement* s = as_element(doc->root->first_child);
    EXPECT_EQ(raw_of(s), "x=&quot;");
    EXPECT_STREQ(morvane_element_attribute(doc->root, "b"), "&");
    ASSERT_EQ(morvane_element_set_attribute(doc->root, "a", "changed"), 0);
    ASSERT_EQ(morvane_element_set_attribute(doc->root, "z", "new"), 0);
    ASSERT_EQ(morvane_element_remove_attribute(doc->root, "b"), 0);
    EXPECT_EQ(raw_of(doc->root), "a=1|b=&amp;");
    const char* one = nullptr;
    EXPECT_EQ(morvane_element_attributes_raw(doc->root, &one, nullptr, 1), 1u);
    EXPECT_STREQ(one, "a");
}

TEST(TreeParser, TextLineEndsCdataAndComments) {
    DocPtr doc = parse_xml("<r>a\r\nb\rc<![CDATA[x\r\ny<&]]><!--k\r\nm-->&amp;</r>");
    ASSERT_TRUE(doc);
    MorvaneNode* n = doc->root->first_child;
    EXPECT_EQ(text_of(n), "a\nb\nc");
    EXPECT_EQ(n->next->kind, NodeKind::cdata);
    EXPECT_EQ(text_of(n->next), "x\ny<&");
    EXPECT_EQ(n->next->next->kind, NodeKind::comment);
    EXPECT_EQ(text_of(n->next->next), "k\r\nm");
    EXPECT_EQ(text_of(n->next->next->next), "&");
    // one-byte runs between tags
    doc = parse_xml("<r>\r<a/>x<b/>\n</r>");
    ASSERT_TRUE(doc);
    n = doc->root->first_child;
    EXPECT_EQ(text_of(n), "\n");
    EXPECT_EQ(text_of(n->next->next), "x");
    EXPECT_EQ(text_of(n->next->next->next->next), "\n");
    EXPECT_EQ(n->next->next->source_pos, 9u);
}

TEST(TreeParser, CdataOutsideRootIsAnError) {
    int status = 0;
    EXPECT_FALSE(parse_xml("<![CDATA[x]]><r/>", &status));
    EXPECT_NE(std::strstr(morvane_last_error(), "CDATA"), nullptr);
    DocPtr doc = parse_flags("<r/><![CDATA[x]]>", MORVANE_PARSE_RECOVER, &status);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->diagnostics.size(), 1u);
}

TEST(TreeParser, NulByteIsAnErrorOrReplacedInRecoverMode) {
    std::string xml("<r>a\0b</r>", 10);
    int status = 0;
    EXPECT_FALSE(parse_flags(xml, 0, &status));
    EXPECT_EQ(status, -2);
    EXPECT_NE(std::strstr(morvane_last_error(), "NUL"), nullptr);
    DocPtr doc = parse_flags(xml, MORVANE_PARSE_RECOVER, &status);
    ASSERT_TRUE(doc);
    EXPECT_EQ(text_of(doc->root->first_child), "a\xEF\xBF\xBD"
                                               "b");
    EXPECT_EQ(doc->diagnostics.size(), 1u);
}

TEST(TreeParser, ProcessingInstructionsAndDeclaration) {
    DocPtr doc = parse_xml("<?xml version=\"1.0\" encoding='UTF-8' standalone='yes'?>"
                           "<?pi  a?b?><r><?inner data?><?t%x?></r>");
    ASSERT_TRUE(doc);
    EXPECT_STREQ(doc->version, "1.0");
    EXPECT_STREQ(doc->encoding, "UTF-8");
    EXPECT_EQ(doc->standalone, 1);
    EXPECT_EQ(doc->has_declaration, 1);
    auto* pi = static_cast<PiNode*>(doc->first_top);
    ASSERT_EQ(pi->kind, NodeKind::pi);
    EXPECT_STREQ(pi->target, "pi");
    EXPECT_STREQ(pi->data, "a?b"); // the separating white space is not data
    auto* inner = static_cast<PiNode*>(doc->root->first_child);
    EXPECT_STREQ(inner->target, "inner");
    EXPECT_STREQ(inner->data, "data");
    // Lenient: a target ended by a byte that is not a name byte keeps that byte as data.
    auto* dashed = static_cast<PiNode*>(inner->next);
    ASSERT_NE(dashed, nullptr);
    EXPECT_STREQ(dashed->target, "t");
    EXPECT_STREQ(dashed->data, "%x");
}

TEST(TreeParser, Doctype) {
    DocPtr doc =
        parse_xml("<!DOCTYPE doc PUBLIC \"-//P\" 'sys.dtd' [<!ENTITY a \"]\"><!-- ] -->]><doc/>");
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->doctype);
    EXPECT_STREQ(doc->doctype->name, "doc");
    EXPECT_STREQ(doc->doctype->public_id, "-//P");
    EXPECT_STREQ(doc->doctype->system_id, "sys.dtd");
    EXPECT_STREQ(doc->doctype->internal_subset, "<!ENTITY a \"]\"><!-- ] -->");
    EXPECT_EQ(doc->first_top, doc->root); // the doctype is not in the top-level list
}

TEST(TreeParser, TopLevelList) {
    auto kinds = [](MorvaneDocument* d) {
        std::string s;
        for (MorvaneNode* n = d->first_top; n; n = n->next)
            s += static_cast<char>('0' + static_cast<int>(n->kind));
        return s;
    };
    static const struct {
        const char* xml;
        const char* want; // node kinds: 0 element, 1 text, 2 comment, 4 PI
    } kCases[] = {
        // white space between top-level markup is layout, no node
        {"<!--c-->\n<r/>", "20"},
        {"<r/>\n<!--c-->\n", "02"},
        {"<!--c--><r/>\n<?p?>", "204"},
        {"  <r/>  ", "0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.xml);
        DocPtr doc = parse_xml(c.xml);
        ASSERT_TRUE(doc);
        EXPECT_EQ(kinds(doc.get()), c.want);
    }
}

TEST(TreeParser, NamespaceDeclarations) {
    DocPtr doc = parse_xml("<r xmlns='urn:d' xmlns:p='a&amp;b' xmlnsq='plain'><p:c/></r>");
    ASSERT_TRUE(doc);
    MorvaneElement* r = doc->root;
    EXPECT_EQ(r->attribute_count, 1u); // xmlnsq is an ordinary attribute
    EXPECT_TRUE(find_attribute(r, "xmlnsq"));
    MorvaneElement* c = as_element(r->first_child);
    EXPECT_STREQ(element_prefix(c), "p");
    EXPECT_STREQ(c->name, "c");
    EXPECT_STREQ(namespace_lookup(c, "p"), "a&b");
    EXPECT_STREQ(namespace_lookup(c, ""), "urn:d");
    EXPECT_EQ(morvane_element_attributes_raw(r, nullptr, nullptr, 0), 3u);
}

// Declarations repeated on many elements reuse what the parse interned for an earlier one: the
// same prefix with another URI, the default namespace set and undeclared, values written with a
// reference or white space, and names whose hashes meet must still bind exactly as written.
TEST(TreeParser, RepeatedNamespaceDeclarationsBindAsWritten) {
    const char* uris[] = {"urn:a", "urn:b", "", "urn:a&amp;b", "urn:\tc"};
    const char* bound[] = {"urn:a", "urn:b", nullptr, "urn:a&b", "urn: c"};
    std::string xml = "<r>";
    for (int i = 0; i < 60; ++i) {
        const int u = i % 5, v = (i / 5) % 5;
        xml += "<e xmlns='";
        xml += uris[u];
        xml += "' xmlns:p";
        xml += std::to_string(i % 7);
        xml += "='";
        xml += v == 2 ? "urn:z" : uris[v];
        xml += "'/>";
    }
    xml += "</r>";
    DocPtr doc = parse_xml(xml);
    ASSERT_TRUE(doc) << morvane_last_error();
    int i = 0;
    for (MorvaneNode* n = doc->root->first_child; n; n = n->next, ++i) {
        SCOPED_TRACE(i);
        MorvaneElement* e = as_element(n);
        ASSERT_NE(e, nullptr);
        const int u = i % 5, v = (i / 5) % 5;
        const char* want = bound[u];
        if (want)
            EXPECT_STREQ(namespace_lookup(e, ""), want);
        else
            EXPECT_EQ(namespace_lookup(e, ""), nullptr);
        std::string prefix = "p";
        prefix += std::to_string(i % 7);
        EXPECT_STREQ(namespace_lookup(e, prefix), v == 2 ? "urn:z" : bound[v]);
        EXPECT_EQ(morvane_element_attributes_raw(e, nullptr, nullptr, 0), 2u);
    }
    EXPECT_EQ(i, 60);

    // one prefix bound to more URIs in turn than the parse remembers, each met twice
    xml = "<r>";
    for (int k = 0; k < 600; ++k) xml += "<c:e xmlns:c='urn:c:" + std::to_string(k % 300) + "'/>";
    xml += "</r>";
    doc = parse_xml(xml);
    ASSERT_TRUE(doc);
    i = 0;
    for (MorvaneNode* n = doc->root->first_child; n; n = n->next, ++i)
        EXPECT_EQ(namespace_lookup(as_element(n), "c"), "urn:c:" + std::to_string(i % 300));
    EXPECT_EQ(i, 600);
}

TEST(TreeParser, EndTagsMatchLocalNamesWhenLenient) {
    EXPECT_TRUE(parse_xml("<a></b:a>"));
    EXPECT_FALSE(parse_xml("<a:b></a:b:b>"));
    // names that are prefixes of each other, long names, a name ending in ':'
    EXPECT_FALSE(parse_xml("<abc></ab>"));
    EXPECT_FALSE(parse_xml("<ab></abc>"));
    EXPECT_TRUE(parse_xml("<name-of-seventeen><x></x \n></name-of-seventeen>"));
    EXPECT_FALSE(parse_xml("<name-of-seventeen></name-of-seventeeN>"));
    // an end tag that repeats the start tag's name closes it, even where the name has no
    // part after its colon
    EXPECT_TRUE(parse_xml("<a:></a:>"));
    EXPECT_TRUE(parse_xml("<r><ab:><a:/></ab:></r>"));
    EXPECT_FALSE(parse_xml("<a:></b:>"));
    EXPECT_FALSE(parse_xml("<r></a:>"));
    EXPECT_NE(std::strstr(morvane_last_error(), "expected </r>, got </a:>"), nullptr);
    morvane_set_strict_mode(1);
    EXPECT_TRUE(parse_xml("<a:></a:>"));
    EXPECT_FALSE(parse_xml("<a></b:a>"));
    EXPECT_TRUE(parse_xml("<p:a xmlns:p='u'></p:a>"));
    morvane_set_strict_mode(0);
}

TEST(TreeParser, KeepEntityRefs) {
    DocPtr doc = parse_flags("<r>a&lt;b&#65;c</r>", MORVANE_PARSE_KEEP_ENTITY_REFS);
    ASSERT_TRUE(doc);
    MorvaneNode* n = doc->root->first_child;
    EXPECT_EQ(text_of(n), "a");
    ASSERT_EQ(n->next->kind, NodeKind::entity_ref);
    EXPECT_EQ(text_of(n->next), "lt");
    EXPECT_EQ(text_of(n->next->next), "bAc");
    EXPECT_EQ(n->next->next->next, nullptr);
}

TEST(TreeParser, DropBlankText) {
    DocPtr doc = parse_flags("<r>\n  <a/>\n  <b> x </b>\n</r>", MORVANE_PARSE_DROP_BLANK_TEXT);
    ASSERT_TRUE(doc);
    EXPECT_EQ(child_count(doc->root), 2);
    EXPECT_EQ(text_of(as_element(element_last_child(doc->root))->first_child), " x ");
}

TEST(TreeParser, MalformedInputsFail) {
    static const char* const kBad[] = {
        "",
        "<",
        "text",
        "<r>",
        "<r/><s/>",
        "</r>",
        "<r a='1/>",
        "<r a=1/>",
        "<r a/>",
        "<r><!-- x</r>",
        "<r><?pi x</r>",
        "<r><![CDATA[x</r>",
        "<r>x</r>junk",
        "<r></r >x",
        "<r><1/></r>",
        "<r/ >",
        "<?xml version='1.0'?>",
        "<r></ r>",
    };
    for (const char* xml : kBad) {
        SCOPED_TRACE(xml);
        int status = 0;
        DocPtr doc(morvane_parse_string(xml, std::strlen(xml), &status));
        EXPECT_FALSE(doc);
        EXPECT_EQ(status, -2);
    }
}

TEST(TreeParser, StrictModeEnforcesWellFormedness) {
    static const char* const kNotWellFormed[] = {
        "<r a='1'b='2'/>",
        "<r a='<'/>",
        "<r>&undefined;</r>",
        "<r>&#0;</r>",
        "<r>]]></r>",
        "<r><!-- a -- b --></r>",
        "<r a='1' a='2'/>",
        "<r>\x01</r>",
        "<r>\xC3</r>",
        "<r/><?xml version='1.0'?>",
        "<!DOCTYPE r><r/><!DOCTYPE r>",
        "<r>a & b</r>",
        "<?xml encoding='UTF-8'?><r/>",
        "<r><!ELEMENT r ANY></r>",
        // internal subset syntax
        "<!DOCTYPE r [<!ELEMENT r (a,b|c)>]><r/>",
        "<!DOCTYPE r [<!ENTITY e PUBLIC 'p'>]><r/>",
        "<!DOCTYPE r [<!ATTLIST r a CDATA '&e;'><!ENTITY e 'v'>]><r/>",
        "<!DOCTYPE r [<!ENTITY e 'a%b'>]><r/>",
        "<!DOCTYPE r [<![INCLUDE[]]>]><r/>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM 'x' NDATA n>]><r/>",
        "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><r/>",
        // namespaces where declarations are in play
        "<r xmlns:a='u' xmlns:b='u' a:x='1' b:x='2'/>",
        "<r xmlns:xml='urn:other'/>",
        "<r xmlns:p='http://www.w3.org/XML/1998/namespace'/>",
        "<r xmlns:p=''/>",
    };
    morvane_set_strict_mode(1);
    for (const char* xml : kNotWellFormed) {
        SCOPED_TRACE(xml);
        EXPECT_FALSE(parse_xml(xml));
    }
    EXPECT_TRUE(parse_xml("<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>"));
    EXPECT_TRUE(parse_xml("<a:b:c/>")); // an XML 1.0 name, not a QName
    EXPECT_TRUE(parse_xml("<p:r xmlns:p='u' xmlns:xml='http://www.w3.org/XML/1998/namespace'/>"));
    EXPECT_TRUE(
        parse_xml("<!DOCTYPE r [\n<!ELEMENT r (#PCDATA|a)*><!ELEMENT a ((b,c)|d+)?>"
                  "<!ATTLIST r x (p|q) 'p' y NOTATION (n) #IMPLIED z CDATA #FIXED '&#60;'>"
                  "<!ENTITY % pe 'x'>%pe;<!NOTATION n PUBLIC 'n'><?pi d?><!-- c -->]><r/>"));
    morvane_set_strict_mode(0);
    for (const char* xml : kNotWellFormed) {
        SCOPED_TRACE(xml);
        if (std::strstr(xml, "\x01") || std::strstr(xml, "\xC3") ||
            std::strstr(xml, "<!DOCTYPE r><r/>"))
            continue;
        // lenient mode keeps these documents (with a diagnostic for duplicates)
        if (std::strstr(xml, "<?xml") || std::strstr(xml, "INCLUDE") || std::strstr(xml, "xmlns"))
            continue;
        EXPECT_TRUE(parse_xml(xml));
    }
}

// What the header promises of lenient mode, read back through the serializer.
TEST(TreeParser, LenientModeKeepsWhatStrictRefuses) {
    static const struct {
        const char* in;
        const char* want;
    } kCases[] = {
        {"<r>&undefined;</r>", "<r>&amp;undefined;</r>"},
        {"<r>x & y</r>", "<r>x &amp; y</r>"},
        {"<r>\xFF\x01</r>", nullptr}, // kept in the tree; XML output refuses it
        {"<r a='1' a='2'/>", "<r a=\"1\"/>"},
        {"<p:r>t</q:r>", "<p:r>t</p:r>"},
        {"<r>&#0;</r>", "<r>\xEF\xBF\xBD</r>"},
        {"<r a='1'b='<'/>", "<r a=\"1\" b=\"&lt;\"/>"},
        {"<r>]]></r>", "<r>]]&gt;</r>"},
        {"<r><!-- a -- b --></r>", nullptr},
    };
    morvane_set_strict_mode(0);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        int status = 1;
        DocPtr doc = parse_xml(c.in, &status);
        ASSERT_TRUE(doc);
        EXPECT_EQ(status, 0);
        char* out = morvane_document_serialize(doc.get(), nullptr);
        if (!c.want) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), c.want);
        morvane_free_string(out);
    }
}

// Strict mode reads names by code point (XML 1.0 fifth edition NameStartChar and NameChar)
// wherever a name stands; lenient mode takes any byte from 0x80 up as a name byte.
TEST(TreeParser, StrictModeChecksNameCharactersByCodePoint) {
    static const struct {
        const char* xml;
        const char* shown; // part of the message, NULL: accepted in strict mode too
    } kCases[] = {
        {"<\xC3\xA9l\xC2\xB7\xCC\x80\xE2\x80\xBF/>", nullptr}, // é then middle dot, U+0300, U+203F
        {"<\xE4\xB8\xAD a\xF0\x90\x80\x80='1'/>", nullptr},    // CJK; U+10000 in an attribute
        {"<\xC2\xB7r/>", "'\xC2\xB7r' is not an XML name"},    // U+00B7 only after the start
        {"<\xCC\x80r/>", "is not an XML name"},                // U+0300 likewise
        {"<r\xC2\xA0x/>", "'r\xC2\xA0x' is not an XML name"},  // no-break space
        {"<r\xC3\x97/>", "is not an XML name"},                // multiplication sign
        {"<r><r\xC3\x97/></r>", "is not an XML name"},         // a second element name
        {"<r a\xC2\xA1='1'/>", "'a\xC2\xA1' is not an XML name"},     // attribute
        {"<r xmlns:p\xC2\xA1='u'/>", "is not an XML name"},           // namespace declaration
        {"<r><?p\xC2\xB6 d?></r>", "'p\xC2\xB6' is not an XML name"}, // PI target
        {"<!DOCTYPE \xC2\xB7r><r/>", "is not an XML name"},           // DOCTYPE name
        {"<!DOCTYPE r [<!ENTITY e\xC3\x97 'x'>]><r/>", "is not an XML name"},
        {"<!DOCTYPE r [<!ELEMENT r (a\xC3\x97)>]><r/>", "is not an XML name"},
        {"<!DOCTYPE r [<!ATTLIST r a (x\xC3\x97) 'x'>]><r/>", "is not an XML name token"},
        {"<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e\xC3\x97;</r>", "is not an XML name"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.xml);
        morvane_set_strict_mode(1);
        int status = 0;
        DocPtr doc = parse_xml(c.xml, &status);
        if (!c.shown) {
            EXPECT_TRUE(doc) << morvane_last_error();
        } else {
            EXPECT_FALSE(doc);
            EXPECT_EQ(status, -2);
            EXPECT_NE(std::strstr(morvane_last_error(), c.shown), nullptr) << morvane_last_error();
        }
        morvane_set_strict_mode(0);
        if (std::strstr(c.xml, "&e")) continue; // lenient mode reads no such reference
        EXPECT_TRUE(parse_xml(c.xml)) << morvane_last_error();
    }
}

// Strict mode: where a reference to a declared entity may stand, decided from the internal
// subset (XML 1.0 section 4.4): no unparsed entity anywhere, no external entity and no '<'
// in attribute values, no undeclared name unless an external subset or a parameter entity may
// declare it, directly or through the references of replacement texts.
TEST(TreeParser, StrictModeChecksWhereEntitiesAreReferenced) {
    static const struct {
        const char* xml;
        const char* shown; // part of the message, NULL: accepted in strict mode too
    } kCases[] = {
        {"<!DOCTYPE r [<!NOTATION n SYSTEM 'n'><!ENTITY u SYSTEM 'u' NDATA n>"
         "<!ENTITY i 'a&u;'>]><r>&i;</r>",
         "entity 'i' in content leads to an unparsed entity (by its reference to 'u')"},
        {"<!DOCTYPE r [<!ENTITY x SYSTEM 'x'><!ENTITY i 'a&x;'>]><r a='&i;'/>",
         "entity 'i' in an attribute value leads to an external entity"},
        {"<!DOCTYPE r [<!ENTITY x SYSTEM 'x'><!ENTITY i '&x;'><!ATTLIST r a CDATA '-&i;-'>]><r/>",
         "entity 'i' in an attribute value leads to an external entity"},
        {"<!DOCTYPE r [<!ENTITY l '&#60;'>]><r a='&l;'/>", "brings a '<' into it"},
        {"<!DOCTYPE r [<!ENTITY i '&j;'>]><r>&i;</r>", "leads to an undeclared entity"},
        // standalone: an external subset declares nothing a reference may use
        {"<?xml version='1.0' standalone='yes'?><!DOCTYPE r SYSTEM 'r.dtd'><r>&e;</r>",
         "reference to undeclared entity 'e'"},
        // accepted: the same names where they may stand
        {"<!DOCTYPE r SYSTEM 'r.dtd'><r>&e;</r>", nullptr},
        {"<!DOCTYPE r [<!ENTITY % p 'x'>%p;<!ENTITY i '&j;'>]><r a='&i;'>&i;</r>", nullptr},
        {"<!DOCTYPE r [<!ENTITY x SYSTEM 'x'><!ENTITY i '&x;'>]><r>&i;&x;</r>", nullptr},
        {"<!DOCTYPE r [<!ENTITY m '<b>&lt;</b>'><!ENTITY t '&lt;'>]><r a='&t;'>&m;</r>", nullptr},
        // a reference inside a CDATA section, comment or PI of a replacement text is none
        {"<!DOCTYPE r [<!ENTITY c '<![CDATA[&u;]]><!--&v;--><?p &w;?>'>]><r>&c;</r>", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.xml);
        morvane_set_strict_mode(1);
        int status = 0;
        DocPtr doc = parse_xml(c.xml, &status);
        if (!c.shown) {
            EXPECT_TRUE(doc) << morvane_last_error();
        } else {
            EXPECT_FALSE(doc);
            EXPECT_EQ(status, -2);
            EXPECT_NE(std::strstr(morvane_last_error(), c.shown), nullptr) << morvane_last_error();
        }
        morvane_set_strict_mode(0);
        EXPECT_TRUE(parse_xml(c.xml)) << morvane_last_error();
    }
}

TEST(TreeParser, StrictModeChecksPublicIdentifierCharacters) {
    morvane_set_strict_mode(1);
    EXPECT_TRUE(parse_xml("<!DOCTYPE r PUBLIC '-//A//B 1.0//EN' 'r.dtd'><r/>"));
    EXPECT_FALSE(parse_xml("<!DOCTYPE r PUBLIC 'a[b' 'r.dtd'><r/>"));
    EXPECT_NE(std::strstr(morvane_last_error(), "'[' is not allowed in a public identifier"),
              nullptr)
        << morvane_last_error();
    EXPECT_FALSE(parse_xml("<!DOCTYPE r PUBLIC 'a\xC3\xA9' 'r.dtd'><r/>"));
    morvane_set_strict_mode(0);
    EXPECT_TRUE(parse_xml("<!DOCTYPE r PUBLIC 'a[b' 'r.dtd'><r/>"));
}

TEST(TreeParser, ExpansionBlowUpsFailFast) {
    std::string laughs = "<!DOCTYPE l [<!ENTITY l0 'lol'>";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "'>";
    }
    laughs += "]><l>&l9;</l>";
    std::string quadratic = "<!DOCTYPE q [<!ENTITY a '" + std::string(50000, 'a') + "'>]><q>";
    for (int i = 0; i < 50000; ++i) quadratic += "&a;";
    quadratic += "</q>";
    std::string loop = "<!DOCTYPE q [<!ENTITY a '&b;'><!ENTITY b '&a;'>]><q>&a;</q>";
    for (const std::string* xml : {&laughs, &quadratic, &loop}) {
        int status = 0;
        EXPECT_FALSE(parse_xml(*xml, &status));
        EXPECT_EQ(status, -2);
        EXPECT_NE(std::strstr(morvane_last_error(), "entity"), nullptr) << morvane_last_error();
    }
}

TEST(TreeParser, ByteOrderMarkIsSkippedButCounted) {
    DocPtr doc = parse_xml("\xEF\xBB\xBF<r/>");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root->source_pos, 4u);
}

// Every allocation of a parse of 1,000 elements (declarations, entities, namespaces, every
// kind of content) fails in turn: the call gives NULL and a failure status, leaves the last
// error as it was (memory failures of the parse calls are not reported there) and leaves
// nothing behind.
TEST(TreeParser, OutOfMemoryAtEveryAllocationFailsCleanly) {
    std::string xml = "<?xml version='1.0' encoding='UTF-8'?><!DOCTYPE r [<!ENTITY e 'v'>]>"
                      "<!--c--><r xmlns:p='urn:p'>";
    for (int i = 0; i < 1000; ++i)
        xml += "<p:e a='" + std::to_string(i) +
               "' p:b='&amp;&e;'>t&lt;&e;<![CDATA[d]]><?p i?>"
               "<f xmlns='urn:f' g='h'/></p:e>";
    xml += "</r>";
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("<r a='1'><e>t</e><e/></r>")) utf16 += std::string{c, '\0'};
    const std::string latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xE9t\xE9</r>";
    struct Request {
        const char* call;
        const std::string* text;
        int strict;
        uint32_t flags;
        int64_t min_allocations; // a floor, so that a walk over nothing shows up
    };
    const Request kRequests[] = {
        {"morvane_parse_string", &xml, 0, 0, 8},
        {"morvane_parse_string", &xml, 1, 0, 8},
        {"morvane_parse_string_flags", &xml, 0, MORVANE_PARSE_RECOVER, 8},
        {"morvane_parse_string", &utf16, 0, 0, 3},
        {"morvane_parse_string_with_encoding", &latin1, 0, 0, 3},
    };
    for (const Request& r : kRequests) {
        SCOPED_TRACE(testing::Message() << r.call << " strict " << r.strict << " flags " << r.flags
                                        << " bytes " << r.text->size());
        morvane_set_strict_mode(r.strict);
        const int64_t walked = morvane_test::walk_every_allocation([&] {
            int status = 0;
            morvane::set_last_error("earlier failure");
            const std::string_view call = r.call;
            MorvaneDocument* doc =
                call == "morvane_parse_string_flags"
                    ? morvane_parse_string_flags(r.text->data(), r.text->size(),
                                                 static_cast<MorvaneParseFlags>(r.flags), &status)
                : call == "morvane_parse_string_with_encoding"
                    ? morvane_parse_string_with_encoding(r.text->data(), r.text->size(), &status)
                    : morvane_parse_string(r.text->data(), r.text->size(), &status);
            if (!doc) {
                EXPECT_TRUE(status == MORVANE_ERR_MEMORY || status == MORVANE_ERR_PARSE) << status;
                // the failure is the call's own, not the earlier one
                const std::string m = morvane_last_error() ? morvane_last_error() : "";
                EXPECT_EQ(m.rfind(std::string(r.call) + ": ", 0), 0u) << m;
                EXPECT_NE(m.find("memory"), std::string::npos) << m;
                return false;
            }
            EXPECT_EQ(status, 0);
            morvane_document_free(doc);
            return true;
        });
        morvane_set_strict_mode(0);
        EXPECT_GE(walked, r.min_allocations);
    }
}

// References to declared entities are expanded in buffers the parse keeps: the allocations of a
// parse do not grow with the number of texts and attribute values that hold references, and the
// values come out right when replacement texts hold markup with attributes of their own.
TEST(TreeParser, DeclaredEntityExpansionAllocatesPerParseNotPerReference) {
    const auto document = [](int count) {
        std::string xml =
            "<!DOCTYPE r [<!ENTITY e 'v'><!ENTITY m 'x<i a=\"&#38;e;\">&e;</i>y'>]><r>";
        for (int i = 0; i < count; ++i) xml += "<e a='&e;&amp;'>t&e;&m;z</e>";
        return xml + "</r>";
    };
    int64_t allocations[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const std::string xml = document(k == 0 ? 10 : 1000);
        const int64_t before = morvane_test::total_allocations();
        DocPtr doc = parse_xml(xml);
        allocations[k] = morvane_test::total_allocations() - before;
        ASSERT_TRUE(doc) << morvane_last_error();
        MorvaneElement* e = morvane_element_first_child(doc->root, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(morvane_element_attribute(e, "a"), "v&");
        char* text = morvane_element_serialize(e, nullptr);
        EXPECT_STREQ(text, "<e a=\"v&amp;\">tvx<i a=\"v\">v</i>yz</e>");
        morvane_free_string(text);
    }
    EXPECT_LT(allocations[1], allocations[0] + 20) << "allocations grow with the references";
}

TEST(TreeParser, TextScanFindsReferencesAndLineEndsAtEveryOffset) {
    // runs of every length around the scanner's word and window sizes, with a reference or a
    // CR LF at every position: the text must always come back decoded and normalised
    for (int length = 1; length < 140; length += 3) {
        for (int at = 0; at < length; at += 5) {
            for (int variant = 0; variant < 2; ++variant) {
                const std::string head(static_cast<std::size_t>(at), 'x');
                const std::string tail(static_cast<std::size_t>(length - at), 'x');
                const std::string body = head + (variant ? "&amp;" : "\r\n") + tail;
                const std::string want = head + (variant ? "&" : "\n") + tail;
                SCOPED_TRACE(testing::Message() << length << " " << at << " " << variant);
                DocPtr doc = parse_xml("<r>" + body + "</r>");
                ASSERT_TRUE(doc);
                EXPECT_EQ(text_of(doc->root->first_child), want);
                doc = parse_xml("<r>" + body + "<b/>" + body + "</r>");
                ASSERT_TRUE(doc);
                EXPECT_EQ(text_of(element_last_child(doc->root)), want);
            }
        }
    }
}

TEST(TreeParser, AttributeScanFindsQuotesAndSpecialBytesAtEveryOffset) {
    for (int length = 0; length < 140; length += 3) {
        for (int at = 0; at <= length; at += 7) {
            for (int variant = 0; variant < 3; ++variant) {
                static const char* const kIn[] = {"&amp;", "\r\n", "'"};
                static const char* const kWant[] = {"&", " ", "'"};
                const std::string head(static_cast<std::size_t>(at), 'v');
                const std::string tail(static_cast<std::size_t>(length - at), 'v');
                SCOPED_TRACE(testing::Message() << length << " " << at << " " << variant);
                DocPtr doc = parse_xml("<r a=\"" + head + kIn[variant] + tail + "\" b='x'/>");
                ASSERT_TRUE(doc);
                EXPECT_EQ(attribute_value(find_attribute(doc->root, "a")),
                          head + kWant[variant] + tail);
                EXPECT_EQ(attribute_value(find_attribute(doc->root, "b")), "x");
            }
        }
    }
}

TEST(TreeParser, RecoverDiagnosticsAreBounded) {
    std::string xml = "<r>";
    for (int i = 0; i < 30000; ++i) xml += "</x>";
    xml += "</r>";
    DocPtr doc = parse_flags(xml, MORVANE_PARSE_RECOVER);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->diagnostics.size(), 10001u);
    EXPECT_NE(doc->diagnostics.back().message[0], 'S');
}

// Attribute records hold names of up to kMaxAttributeNameLength bytes: a name that long parses
// and reads back whole, one byte more is a parse error naming the limit, and the set call
// refuses it too.
TEST(TreeParser, AttributeNamesUpToTheRecordLimit) {
    const std::string longest(kMaxAttributeNameLength, 'n');
    int status = -99;
    DocPtr doc = parse_xml("<r a='1' " + longest + "='v' b='2'/>", &status);
    ASSERT_TRUE(doc) << morvane_last_error();
    MorvaneAttribute* a = doc->root->first_attribute->next;
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name_length, kMaxAttributeNameLength);
    EXPECT_EQ(std::strlen(morvane_attribute_get_name(a)), kMaxAttributeNameLength);
    EXPECT_EQ(attribute_value(a), "v");
    EXPECT_EQ(attribute_value(a->next), "2");

    EXPECT_FALSE(parse_xml("<r a='1' " + longest + "n='v'/>", &status));
    EXPECT_EQ(status, -2);
    EXPECT_NE(std::strstr(morvane_last_error(), "at byte 9"), nullptr) << morvane_last_error();
    EXPECT_NE(std::strstr(morvane_last_error(), "a name of 16777216 bytes"), nullptr);

    EXPECT_EQ(morvane_element_set_attribute(doc->root, (longest + "n").c_str(), "v"),
              MORVANE_ERR_INVALID);
    EXPECT_EQ(morvane_element_set_attribute(doc->root, longest.c_str(), "w"), MORVANE_OK);
    EXPECT_EQ(attribute_value(a), "w");
}

// A prefixed attribute carries its namespace reference beside its record: prefixes and URIs
// read back for every mix of prefixed and plain names, in the parsed document and in a copy.
TEST(TreeParser, PrefixedAndPlainAttributesSideBySide) {
    DocPtr doc = parse_xml("<r xmlns:p='urn:p' xmlns:q='urn:q' a='1' p:b='2' c='3' q:b='4'"
                           " p:d='5'><e p:b='6' f='7'/></r>");
    ASSERT_TRUE(doc) << morvane_last_error();
    DocPtr copy(morvane_document_copy(doc.get()));
    ASSERT_TRUE(copy);
    const struct {
        const char* name;
        const char* prefix;
        const char* uri;
        const char* value;
    } kExpected[] = {{"a", nullptr, nullptr, "1"},
                     {"p:b", "p", "urn:p", "2"},
                     {"c", nullptr, nullptr, "3"},
                     {"q:b", "q", "urn:q", "4"},
                     {"p:d", "p", "urn:p", "5"}};
    for (MorvaneDocument* d : {doc.get(), copy.get()}) {
        SCOPED_TRACE(d == doc.get() ? "parsed" : "copied");
        MorvaneAttribute* a = d->root->first_attribute;
        for (const auto& x : kExpected) {
            ASSERT_TRUE(a);
            EXPECT_STREQ(morvane_attribute_get_name(a), x.name);
            const char* prefix = morvane_attribute_prefix(a);
            const char* uri = morvane_attribute_namespace_uri(a);
            EXPECT_EQ(prefix ? std::string(prefix) : "-", x.prefix ? x.prefix : "-");
            EXPECT_EQ(uri ? std::string(uri) : "-", x.uri ? x.uri : "-");
            EXPECT_EQ(attribute_value(a), x.value);
            a = a->next;
        }
        EXPECT_FALSE(a);
        MorvaneElement* e = as_element(d->root->first_child);
        ASSERT_TRUE(e);
        EXPECT_STREQ(morvane_attribute_namespace_uri(e->first_attribute), "urn:p");
        EXPECT_FALSE(morvane_attribute_prefix(e->first_attribute->next));
    }
}

// Past 4 GiB: an attribute value of the longest length a record holds, followed by text and
// an element whose offsets lie beyond 2^32, reads back fully; a value or a text one byte longer
// than a record holds is refused with a message. About 10 GB of memory: run with
// MORVANE_TEST_HUGE=1.
TEST(TreeParser, DocumentPastFourGiBReadsBackFully) {
    if (!std::getenv("MORVANE_TEST_HUGE")) GTEST_SKIP() << "set MORVANE_TEST_HUGE=1 to run";
    const std::size_t n = kMaxAttributeValueLength;
    auto document = [](std::size_t value_length) { // built in place: one copy of 4 GiB
        std::string xml;
        xml.reserve(value_length + 64);
        xml += "<r v='";
        xml.append(value_length, 'x');
        xml += "'>tail<e k='after'/></r>";
        return xml;
    };
    int status = -99;
    {
        DocPtr doc = parse_xml(document(n), &status);
        ASSERT_TRUE(doc) << morvane_last_error();
        MorvaneAttribute* v = doc->root->first_attribute;
        EXPECT_EQ(v->value_length, n);
        const char* value = morvane_attribute_get_value(doc->root, v);
        EXPECT_EQ(std::strlen(value), n);
        EXPECT_EQ(text_of(doc->root->first_child), "tail");
        MorvaneElement* e = as_element(doc->root->first_child->next);
        ASSERT_TRUE(e);
        EXPECT_EQ(attribute_value(find_attribute(e, "k")), "after");
    }
    EXPECT_FALSE(parse_xml(document(n + 1), &status));
    EXPECT_EQ(status, -2);
    EXPECT_NE(std::strstr(morvane_last_error(), "a value of 4294967296 bytes"), nullptr)
        << morvane_last_error();
    std::string text;
    text.reserve(n + 16);
    text += "<r>";
    text.append(n + 1, 't');
    text += "</r>";
    EXPECT_FALSE(parse_xml(text, &status));
    EXPECT_EQ(status, -2);
    EXPECT_NE(std::strstr(morvane_last_error(), "text of 4294967296 bytes"), nullptr)
        << morvane_last_error();
}
