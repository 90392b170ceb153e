// The DTD model through the parser and the exported DTD calls: entity expansion in text and
// attribute values (markup in replacement texts included), parameter entities, conditional
// sections, attribute defaults, normalisation by declared type, the loader of external
// parameter entities, and the failures with their messages.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text/dtd_lookup.h"
#include "parse/dtd/dtd.h"
#include "parse_test_util.h"
#include "support/leak_check.h"

namespace {

using parse_test::DocPtr;

// The document in Canonical XML (no DOCTYPE, attributes sorted, text escaped), or
// "<error: message>" when the parse fails.
std::string canon_of(MorvaneDocument* doc) {
    char* out = morvane_c14n_canonicalize_ex(doc, nullptr, 0, nullptr, 0);
    std::string s = out ? out : "<null>";
    morvane_free_string(out);
    return s;
}

std::string canon(const std::string& xml, uint32_t flags = 0) {
    int status = 0;
    DocPtr doc(morvane_parse_string_flags(xml.data(), xml.size(), flags, &status));
    if (!doc) {
        const char* m = morvane_last_error();
        return "<error: " + std::string(m ? m : "") + ">";
    }
    return canon_of(doc.get());
}

TEST(DtdEntities, ExpandInContentAndAttributeValues) {
    static const struct {
        const char* xml;
        const char* want;
    } kCases[] = {
        // the first declaration binds
        {"<!DOCTYPE r [<!ENTITY e \"x\"><!ENTITY e \"y\">]><r>&e;</r>", "<r>x</r>"},
        // character references in entity values are replaced at declaration; one decoding pass
        {"<!DOCTYPE r [<!ENTITY e \"&#233;\">]><r a=\"&#65;&e;\">&#66;&e;</r>",
         "<r a=\"A\xC3\xA9\">B\xC3\xA9</r>"},
        {"<!DOCTYPE r [<!ENTITY e \"&#38;#65;\">]><r>&e;</r>", "<r>A</r>"},
        {"<!DOCTYPE r [<!ENTITY e \"&#38;#65;\">]><r a=\"&e;\"/>", "<r a=\"A\"></r>"},
        // nested entities, predefined entities inside replacement texts
        {"<!DOCTYPE r [<!ENTITY a \"[&b;]\"><!ENTITY b \"&lt;b&gt;\">]><r>&a;&amp;</r>",
         "<r>[&lt;b&gt;]&amp;</r>"},
        // markup in a replacement text is content; text around it stays one node each side
        {"<!DOCTYPE r [<!ENTITY e \"<b>x</b>\">]><r>&e;</r>", "<r><b>x</b></r>"},
        {"<!DOCTYPE r [<!ENTITY a \"1<i k='&b;'>&b;<!--c--></i>2\"><!ENTITY b \"z\">]>"
         "<r>x&a;y</r>",
         "<r>x1<i k=\"z\">z</i>2y</r>"},
        // white space in replacement texts becomes a space in attribute values; what a
        // character reference gives stays
        {"<!DOCTYPE r [<!ENTITY s \"x&#10;y\"><!ENTITY t \"&#38;#10;\">]><r a=\"&s;|&t;\"/>",
         "<r a=\"x y|&#xA;\"></r>"},
        // general and parameter entities of one name are separate
        {"<!DOCTYPE r [<!ENTITY % e \"<!ENTITY g 'pe'>\"><!ENTITY e \"ge\">%e;]><r>&e;&g;</r>",
         "<r>gepe</r>"},
        // undeclared and external entities stay as written (lenient mode)
        {"<!DOCTYPE r [<!ENTITY x SYSTEM \"x.ent\">]><r>&u;&x;</r>", "<r>&amp;u;&amp;x;</r>"},
        // line ends of the run and of entity values
        {"<!DOCTYPE r [<!ENTITY e \"1\r\n2\">]><r>a\r\n&e;</r>", "<r>a\n1\n2</r>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(canon(c.xml), c.want);
    }
}

// The string value of the root of `xml` parsed with entity references kept as nodes.
std::string kept_refs_text(const std::string& xml) {
    int status = 0;
    DocPtr doc(morvane_parse_string_flags(xml.data(), xml.size(), MORVANE_PARSE_KEEP_ENTITY_REFS,
                                          &status));
    if (!doc) return "<error: " + std::string(morvane_last_error()) + ">";
    return morvane_element_text(reinterpret_cast<MorvaneNode*>(morvane_document_root(doc.get())));
}

TEST(DtdEntities, KeptReferencesReadTheirEntitiesFromTheDtd) {
    const std::string laughs = parse_test::laughs(12, "", "<r/>");
    static const struct {
        const char* xml;
        const char* want;
    } kCases[] = {
        {"<!DOCTYPE r [<!ENTITY e \"v\">]><r>a&e;b</r>", "avb"},
        {"<!DOCTYPE r [<!ENTITY e \"v\">]><r><s>&e;&amp;</s>!</r>", "v&!"},
        // character references were replaced at declaration and are read again
        {"<!DOCTYPE r [<!ENTITY e \"x&#38;#65;y\">]><r>&e;</r>", "xAy"},
        // the replacement text is read as content: nested references, tags, CDATA, comments
        {"<!DOCTYPE r [<!ENTITY a \"[&b;<i k='>'>t</i><![CDATA[<c>]]><!--n--><?p?>]\">"
         "<!ENTITY b \"&lt;b&gt;\">]><r>&a;</r>",
         "[<b>t<c>]"},
        // declarations made by parameter entities and in INCLUDE sections
        {"<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e 'pe'>\"> %p;]><r>&e;</r>", "pe"},
        // external and undeclared entities add nothing; nested inside a value they stay as
        // written, as the parser keeps them
        {"<!DOCTYPE r [<!ENTITY x SYSTEM \"x.ent\"><!ENTITY a \"1&u;2\">]><r>(&x;&u;&a;)</r>",
         "(1&u;2)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(kept_refs_text(c.xml), c.want);
    }
    // the parser refuses references to a loop or to a blow-up; a reference node made by the
    // caller reads nothing from them, quickly
    for (const std::string& xml :
         {std::string("<!DOCTYPE r [<!ENTITY a \"x&b;\"><!ENTITY b \"&a;\">]><r/>"), laughs}) {
        SCOPED_TRACE(xml);
        DocPtr doc = parse_test::parse_xml(xml);
        ASSERT_TRUE(doc);
        MorvaneElement* r = morvane_document_root(doc.get());
        EXPECT_EQ(morvane_element_append_child(r, morvane_text_node_create(doc.get(), "[")), 0);
        for (const char* name : {"a", "l12"})
            EXPECT_EQ(
                morvane_element_append_child(r, morvane_entity_ref_node_create(doc.get(), name)),
                0);
        EXPECT_EQ(morvane_element_append_child(r, morvane_text_node_create(doc.get(), "]")), 0);
        EXPECT_STREQ(morvane_element_text(reinterpret_cast<MorvaneNode*>(r)), "[]");
    }

    // an external subset given to the document, and a reference node made by the caller
    const std::string xml = "<r>a&e;b<n>&n;</n></r>";
    int status = 0;
    DocPtr doc(morvane_parse_string_flags(xml.data(), xml.size(), MORVANE_PARSE_KEEP_ENTITY_REFS,
                                          &status));
    ASSERT_TRUE(doc);
    auto* root = reinterpret_cast<MorvaneNode*>(morvane_document_root(doc.get()));
    EXPECT_STREQ(morvane_element_text(root), "ab");
    const std::string subset = "<!ENTITY % on 'INCLUDE'><![%on;[<!ENTITY e 'ext'>]]>"
                               "<!ENTITY n '42'><!ENTITY made '&#x263A;'>";
    ASSERT_EQ(morvane_dtd_parse_external_subset(morvane_document_get_dtd(doc.get()), subset.data(),
                                                subset.size()),
              1);
    EXPECT_STREQ(morvane_element_text(root), "aextb42");
    EXPECT_EQ(morvane_element_text_int(reinterpret_cast<MorvaneNode*>(morvane_element_child(
                                           morvane_document_root(doc.get()), 0)),
                                       -1),
              42);
    MorvaneNode* made = morvane_entity_ref_node_create(doc.get(), "made");
    ASSERT_TRUE(made);
    ASSERT_EQ(morvane_element_append_child(morvane_document_root(doc.get()), made), 0);
    EXPECT_STREQ(morvane_element_text(root), "aextb42\xE2\x98\xBA");
}

TEST(DtdEntities, ParameterEntitiesAndConditionalSections) {
    std::string twenty = "<!DOCTYPE r [";
    std::string body;
    for (int i = 0; i < 20; ++i) {
        twenty += "<!ENTITY % p" + std::to_string(i) + " \"<!ENTITY e" + std::to_string(i) +
                  " '" + std::to_string(i) + "'>\">";
        body += "&e" + std::to_string(i) + ";";
    }
    for (int i = 0; i < 20; ++i) twenty += "%p" + std::to_string(i) + ";";
    twenty += "]><r>" + body + "</r>";
    std::string want = "<r>";
    for (int i = 0; i < 20; ++i) want += std::to_string(i);
    want += "</r>";

    static const struct {
        const char* xml;
        const char* want;
    } kCases[] = {
        {"<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e 'v'>\"> %p;]><r>&e;</r>", "<r>v</r>"},
        // references inside declarations, padded with spaces
        {"<!DOCTYPE r [<!ENTITY % t \"NMTOKENS\"><!ATTLIST r a %t; #IMPLIED>]><r a=\" x  y \"/>",
         "<r a=\"x y\"></r>"},
        // references inside entity values
        {"<!DOCTYPE r [<!ENTITY % v \"in\"><!ENTITY e \"[%v;]\">]><r>&e;</r>", "<r>[in]</r>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(canon(c.xml), c.want);
    }
    EXPECT_EQ(canon(twenty), want);

    // conditional sections belong to external subsets: INCLUDE is read, IGNORE skipped,
    // nested sections counted, and a keyword may come from a parameter entity
    static const struct {
        const char* dtd;
        const char* a; // value of entity a
        const char* b;
    } kSections[] = {
        {"<![INCLUDE[<!ENTITY a \"inc\">]]><![IGNORE[<!ENTITY b \"ign\">]]>", "inc",
         "<undeclared>"},
        {"<!ENTITY % on \"INCLUDE\"><![%on;[<![IGNORE[<![INCLUDE[x]]><!ENTITY a 'no'>]]>"
         "<!ENTITY a \"yes\">]]><!ENTITY b 'after'>",
         "yes", "after"},
        {"<![ INCLUDE [ <![INCLUDE[<!ENTITY a '2'>]]> <!ENTITY b '1'> ]]>", "2", "1"},
    };
    for (const auto& c : kSections) {
        SCOPED_TRACE(c.dtd);
        MorvaneDtd* dtd = morvane_dtd_parse(c.dtd, std::strlen(c.dtd));
        ASSERT_TRUE(dtd);
        const morvane::dtd::Entity* a = morvane::dtd::dtd_find_entity(dtd, "a");
        const morvane::dtd::Entity* b = morvane::dtd::dtd_find_entity(dtd, "b");
        EXPECT_EQ(a ? std::string(a->value) : "<undeclared>", c.a);
        EXPECT_EQ(b ? std::string(b->value) : "<undeclared>", c.b);
        morvane_dtd_free(dtd);
    }
}

TEST(DtdAttributes, DefaultsWithTheFlagAndNormalisationByType) {
    const uint32_t kDefaults = MORVANE_PARSE_DTD_DEFAULTS;
    static const struct {
        const char* xml;
        uint32_t flags;
        const char* want;
    } kCases[] = {
        {"<!DOCTYPE r [<!ATTLIST c x CDATA #FIXED \"1\">]><r><c/><c x=\"2\"/></r>", kDefaults,
         "<r><c x=\"1\"></c><c x=\"2\"></c></r>"},
        {"<!DOCTYPE r [<!ATTLIST c x CDATA #FIXED \"1\">]><r><c/></r>", 0, "<r><c></c></r>"},
        {"<!DOCTYPE r [<!ATTLIST c x CDATA #IMPLIED y CDATA #REQUIRED>]><r><c/></r>", kDefaults,
         "<r><c></c></r>"},
        // qualified names: a declaration for p:a serves <p:a>, not <a>
        {"<!DOCTYPE r [<!ATTLIST p:a d CDATA 'v'>]><r xmlns:p=\"u\"><p:a/><a/></r>", kDefaults,
         "<r xmlns:p=\"u\"><p:a d=\"v\"></p:a><a></a></r>"},
        // keys cannot run together: a.b + c and a + b.c are two declarations
        {"<!DOCTYPE r [<!ATTLIST a.b c CDATA '1'><!ATTLIST a b.c CDATA '2'>]><r><a.b/><a/></r>",
         kDefaults, "<r><a.b c=\"1\"></a.b><a b.c=\"2\"></a></r>"},
        // the first attribute declaration binds; defaults are normalised and expanded
        {"<!DOCTYPE r [<!ENTITY e 'E'><!ATTLIST r x NMTOKENS '  a&e;  b '>"
         "<!ATTLIST r x CDATA 'second'>]><r/>",
         kDefaults, "<r x=\"aE b\"></r>"},
        // a defaulted namespace declaration declares the namespace
        {"<!DOCTYPE r [<!ATTLIST r xmlns:q CDATA 'urn:q'>]><r/>", kDefaults,
         "<r xmlns:q=\"urn:q\"></r>"},
        // values of a tokenized type are trimmed and collapsed; CDATA ones only have their
        // white space characters turned into spaces
        {"<!DOCTYPE r [<!ATTLIST r t NMTOKENS #IMPLIED>]><r t=\"  a   b \"/>", 0,
         "<r t=\"a b\"></r>"},
        {"<!DOCTYPE r [<!ATTLIST r i ID #IMPLIED c CDATA #IMPLIED>]><r i=\" x\ty \" c=\" x\ty \"/>",
         0, "<r c=\" x y \" i=\"x y\"></r>"},
        {"<!DOCTYPE r [<!ENTITY s ' '><!ATTLIST r e (a|b) #IMPLIED>]><r e=\"&s;a&#32;\"/>", 0,
         "<r e=\"a\"></r>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(canon(c.xml, c.flags), c.want);
    }
}

TEST(DtdAttributes, DefaultsReachEveryElementOfWideAndDeepTrees) {
    const std::string dtd = "<!DOCTYPE r [<!ATTLIST c x CDATA #FIXED \"1\">]>";
    std::string wide = dtd + "<r>";
    for (int i = 0; i < 500; ++i) wide += "<c/>";
    wide += "</r>";
    std::string deep = dtd;
    for (int i = 0; i < 1000; ++i) deep += "<c>";
    for (int i = 0; i < 1000; ++i) deep += "</c>";

    const int saved = morvane_get_max_depth();
    morvane_set_max_depth(2000);
    for (const std::string* xml : {&wide, &deep}) {
        DocPtr doc = parse_test::parse_flags(*xml, MORVANE_PARSE_DTD_DEFAULTS);
        ASSERT_TRUE(doc);
        int elements = 0, defaulted = 0;
        MorvaneNode* root = doc->root;
        for (MorvaneNode* n = root; n; n = morvane::tree_next_in_subtree(n, root)) {
            auto* e = morvane::as_element(n);
            if (!e || std::string(e->name) != "c") continue;
            ++elements;
            defaulted += parse_test::attribute_value(parse_test::find_attribute(e, "x")) == "1";
        }
        EXPECT_EQ(elements, xml == &wide ? 500 : 1000);
        EXPECT_EQ(defaulted, elements);
    }
    morvane_set_max_depth(saved);
}

TEST(DtdAttributes, DefaultsOnManyElementsAreNotChargedAsExpansion) {
    // three defaults on each of 100,000 elements: an ordinary 1.8 MB document
    std::string xml = "<!DOCTYPE r [<!ATTLIST c a CDATA \"1\" b CDATA \"2\" e CDATA \"3\">]><r>";
    for (int i = 0; i < 100000; ++i) xml += "<c>item " + std::to_string(100000 + i) + "</c>";
    xml += "</r>";
    int status = 0;
    DocPtr doc(
        morvane_parse_string_flags(xml.data(), xml.size(), MORVANE_PARSE_DTD_DEFAULTS, &status));
    ASSERT_TRUE(doc) << morvane_last_error();
    MorvaneElement* first = morvane_element_child(morvane_document_root(doc.get()), 0);
    MorvaneElement* last = morvane_element_child(morvane_document_root(doc.get()), 99999);
    ASSERT_TRUE(first && last);
    EXPECT_STREQ(morvane_element_attribute(last, "e"), "3");
    // the defaulted attributes are each their own: changing one leaves the others
    EXPECT_EQ(morvane_element_set_attribute(first, "a", "changed"), 0);
    EXPECT_STREQ(morvane_element_attribute(first, "a"), "changed");
    EXPECT_STREQ(morvane_element_attribute(last, "a"), "1");

    // what references add to a default is charged each time the default is applied
    const std::string big(1000, 'x');
    auto referring = [&](int elements) {
        std::string text =
            "<!DOCTYPE r [<!ENTITY big '" + big + "'><!ATTLIST c a CDATA '&big;'>]><r>";
        for (int i = 0; i < elements; ++i) text += "<c/>";
        return text + "</r>";
    };
    const std::string few = referring(100), many = referring(20000);
    DocPtr ok(
        morvane_parse_string_flags(few.data(), few.size(), MORVANE_PARSE_DTD_DEFAULTS, &status));
    ASSERT_TRUE(ok) << morvane_last_error();
    EXPECT_EQ(
        morvane_element_attribute(morvane_element_child(morvane_document_root(ok.get()), 99), "a"),
        big);
    EXPECT_FALSE(
        morvane_parse_string_flags(many.data(), many.size(), MORVANE_PARSE_DTD_DEFAULTS, &status));
    EXPECT_EQ(status, -2);
    EXPECT_NE(std::string(morvane_last_error()).find("attribute defaults add more than"),
              std::string::npos)
        << morvane_last_error();
}

TEST(DtdErrors, MalformedUseOfEntitiesFailsWithItsPosition) {
    static const struct {
        const char* xml;
        const char* message; // part of the last error
        int line;
    } kCases[] = {
        {"<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"x&a;\">]>\n<r>&a;</r>", "refers back to itself", 2},
        {"<!DOCTYPE r [<!ENTITY e \"<b>\">]>\n<r>\n&e;</r>", "leaves element b open", 3},
        {"<!DOCTYPE r [<!ENTITY e \"</r>\">]>\n<r>&e;</r>", "did not open", 2},
        {"<!DOCTYPE r [\n<!ENTITY % a \"%a;\">\n%a;]><r/>", "refers to itself", 3},
        {"<!DOCTYPE r [<!ENTITY % a \"<!ENTITY &#37; b '%a;'> %b;\"> %a;]><r/>",
         "refers to itself", 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.xml);
        int status = 0;
        DocPtr doc = parse_test::parse_xml(c.xml, &status);
        EXPECT_FALSE(doc);
        EXPECT_EQ(status, -2);
        const char* m = morvane_last_error();
        ASSERT_TRUE(m);
        EXPECT_NE(std::string(m).find(c.message), std::string::npos) << m;
        int line = 0;
        morvane_last_error_position(&line, nullptr);
        EXPECT_EQ(line, c.line);
    }
    // parameter entities nest 16 deep at most, however they chain
    std::string chain = "<!DOCTYPE r [";
    for (int i = 0; i < 20; ++i)
        chain += "<!ENTITY % p" + std::to_string(i) + " '%p" + std::to_string(i + 1) + ";'>";
    chain += "%p0;]><r/>";
    int status = 0;
    EXPECT_FALSE(parse_test::parse_xml(chain, &status));
    EXPECT_NE(std::string(morvane_last_error()).find("nested more than 16"), std::string::npos);
}

struct DtdFree {
    void operator()(MorvaneDtd* d) const { morvane_dtd_free(d); }
};
using DtdPtr = std::unique_ptr<MorvaneDtd, DtdFree>;

DtdPtr parse_dtd(const std::string& text) {
    return DtdPtr(morvane_dtd_parse(text.data(), text.size()));
}

std::string entity_value(const MorvaneDtd* dtd, const char* name) {
    const morvane::dtd::Entity* e = morvane::dtd::dtd_find_entity(dtd, name);
    if (!e) return "<undeclared>";
    return e->value ? std::string(e->value, e->value_length) : "<external>";
}

TEST(DtdParse, StandaloneDtdsAndTheirModel) {
    DtdPtr comments = parse_dtd("  <!-- only --> <!-- comments -->\n");
    ASSERT_TRUE(comments);
    EXPECT_TRUE(comments->entities.empty());

    EXPECT_FALSE(morvane_dtd_parse(nullptr, 3));
    EXPECT_FALSE(morvane_dtd_parse("<!-- -->", 0));
    EXPECT_FALSE(parse_dtd("<!ENTITY a 'x'>\n  <!ELEMENT a (b"));
    const std::string message = morvane_last_error();
    EXPECT_NE(message.find("ELEMENT declaration not terminated"), std::string::npos) << message;
    int line = 0, column = 0;
    morvane_last_error_position(&line, &column);
    EXPECT_EQ(line, 2);
    EXPECT_EQ(column, 3);

    DtdPtr dtd = parse_dtd("<!ELEMENT a (#PCDATA|b)*><!ELEMENT b EMPTY><!ELEMENT c ((d,e)|f)+>"
                           "<!NOTATION n PUBLIC 'pub' 'sys'><!ENTITY u SYSTEM 'u.bin' NDATA n>"
                           "<!ATTLIST a id ID #REQUIRED k (x|y) 'x' f CDATA #FIXED 'z'>");
    ASSERT_TRUE(dtd);
    using namespace morvane::dtd;
    const ElementDecl* a = dtd_find_element(dtd.get(), "a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, ContentType::mixed);
    EXPECT_STREQ(a->model, "(#PCDATA|b)*");
    EXPECT_EQ(dtd_find_element(dtd.get(), "b")->type, ContentType::empty);
    EXPECT_STREQ(dtd_find_element(dtd.get(), "c")->model, "((d,e)|f)+");
    EXPECT_STREQ(dtd_find_notation(dtd.get(), "n")->system_id, "sys");
    morvane::DtdEntityInfo info{};
    ASSERT_TRUE(morvane::dtd_entity_info(dtd.get(), "u", &info));
    EXPECT_TRUE(info.external);
    EXPECT_STREQ(info.notation, "n");
    EXPECT_TRUE(morvane::dtd_attribute_is_id(dtd.get(), "a", "id"));
    EXPECT_FALSE(morvane::dtd_attribute_is_id(dtd.get(), "a", "k"));
    morvane::DtdAttributeInfo k{};
    ASSERT_TRUE(morvane::dtd_attribute_info(dtd.get(), "a", "k", &k));
    EXPECT_EQ(k.type, "x|y");
    EXPECT_EQ(k.default_kind, 3);
    EXPECT_STREQ(k.default_value, "x");

    // more declarations: earlier ones stay
    const std::string more = "<!ENTITY e 'one'><!ENTITY e 'two'><!ATTLIST a k CDATA 'other'>";
    EXPECT_EQ(morvane_dtd_parse_external_subset(dtd.get(), more.data(), more.size()), 1);
    EXPECT_EQ(entity_value(dtd.get(), "e"), "one");
    EXPECT_EQ(dtd_find_attribute_decl(dtd.get(), "a", "k")->normalized, std::string("x"));
    EXPECT_EQ(morvane_dtd_parse_external_subset(nullptr, more.data(), more.size()), -1);
    EXPECT_EQ(morvane_dtd_parse_external_subset(dtd.get(), more.data(), 0), -1);
    morvane_dtd_set_pe_loader(nullptr, nullptr, nullptr); // ignored
    morvane_dtd_free(nullptr);
}

TEST(DtdParse, DeclarationsEndWithTheirClosingBracket) {
    // a missing '>' or anything but white space after a declaration's last part
    static const struct {
        const char* dtd;
        const char* message; // part of the last error
        int line, column;
    } kCases[] = {
        {"<!ENTITY a 'x'\n<!ELEMENT r ANY>", "ENTITY declaration: '<' where '>'", 2, 1},
        {"<!ENTITY a 'x' junk>", "ENTITY declaration: 'junk' where '>'", 1, 16},
        {"<!ENTITY a SYSTEM 'u' NDATA n extra>", "'extra' where '>'", 1, 31},
        {"<!ENTITY a SYSTEM>", "system literal expected", 1, 1},
        {"<!ELEMENT r ANY\n<!ENTITY a 'x'>", "ELEMENT declaration: '<' where '>'", 2, 1},
        {"<!ELEMENT r (a|b)* x>", "'x' where '>'", 1, 20},
        {"<!ELEMENT r EMPTYish>", "'ish' where '>'", 1, 18},
        {"<!NOTATION n SYSTEM 's'\n\n  <!ELEMENT r ANY>", "NOTATION declaration: '<'", 3, 3},
        {"<!NOTATION n PUBLIC 'p' 's' 't'>", "''t'' where '>'", 1, 29},
        {"<!ATTLIST r a CDATA #IMPLIED\n<!ELEMENT r ANY>", "ATTLIST declaration: '<'", 2, 1},
        {"<!ATTLIST r a CDATA #IMPLIED 'v'>", "''v'' where '>'", 1, 30},
        // the first declaration of a name binds, but a later one is still checked
        {"<!ENTITY a 'x'><!ENTITY a 'y' z>", "'z' where '>'", 1, 31},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.dtd);
        EXPECT_FALSE(parse_dtd(c.dtd));
        const char* m = morvane_last_error();
        ASSERT_TRUE(m);
        EXPECT_NE(std::string(m).find(c.message), std::string::npos) << m;
        int line = 0, column = 0;
        morvane_last_error_position(&line, &column);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(column, c.column);
    }
    // read tolerantly, the declaration that follows a missing '>' is not lost
    MorvaneDocument* doc = morvane_document_create();
    MorvaneDtd* dtd = morvane_document_get_dtd(doc);
    const std::string text = "<!ENTITY a 'x'\n<!ELEMENT r ANY><!ATTLIST r k CDATA 'v'\n"
                             "<!ENTITY b 'y'>";
    EXPECT_EQ(morvane_dtd_parse_external_subset(dtd, text.data(), text.size()), 1);
    EXPECT_EQ(entity_value(dtd, "a"), "x");
    EXPECT_TRUE(morvane::dtd::dtd_find_element(dtd, "r"));
    EXPECT_TRUE(morvane::dtd::dtd_find_attribute_decl(dtd, "r", "k"));
    EXPECT_EQ(entity_value(dtd, "b"), "y");
    morvane_document_free(doc);
    // a reference to a parameter entity nobody supplied leaves the declaration unjudged
    EXPECT_TRUE(parse_dtd("<!ENTITY % t SYSTEM 't.ent'><!ATTLIST r a %t; #IMPLIED>"));
}

struct LoaderLog {
    std::vector<std::string> asked;
    std::string text;
};

char* test_loader(void* user, const char* system_id, size_t* length) {
    auto* log = static_cast<LoaderLog*>(user);
    log->asked.emplace_back(system_id);
    EXPECT_EQ(*length, 0u);
    if (std::string(system_id) == "missing.ent") return nullptr;
    // the library releases the buffer through the thread's hooks: the counting hooks see it
    auto* buffer = static_cast<char*>(morvane_alloc_buffer(log->text.size()));
    std::memcpy(buffer, log->text.data(), log->text.size());
    *length = log->text.size();
    return buffer;
}

TEST(DtdParse, ExternalParameterEntitiesComeOnlyFromTheLoader) {
    const std::string text = "<!ENTITY % ext SYSTEM 'ext.ent'><!ENTITY % gone SYSTEM 'missing.ent'>"
                             "%ext;%gone;<!ATTLIST a %ext.type; #IMPLIED>";
    // without a loader nothing is read
    DtdPtr plain = parse_dtd(text);
    ASSERT_TRUE(plain);
    EXPECT_EQ(entity_value(plain.get(), "fromext"), "<undeclared>");

    MorvaneDocument* doc = morvane_document_create();
    MorvaneDtd* dtd = morvane_document_get_dtd(doc);
    ASSERT_TRUE(dtd);
    EXPECT_EQ(morvane_document_get_dtd(doc), dtd);
    LoaderLog log;
    log.text = "<!ENTITY fromext 'loaded'>\r\n<!ENTITY % ext.type 'x NMTOKEN'>";
    morvane_dtd_set_pe_loader(dtd, test_loader, &log);
    EXPECT_EQ(morvane_dtd_parse_external_subset(dtd, text.data(), text.size()), 1);
    EXPECT_EQ(log.asked, (std::vector<std::string>{"ext.ent", "missing.ent"}));
    EXPECT_EQ(entity_value(dtd, "fromext"), "loaded");
    const morvane::dtd::AttributeDecl* x = morvane::dtd::dtd_find_attribute_decl(dtd, "a", "x");
    ASSERT_TRUE(x);
    EXPECT_STREQ(x->type, "NMTOKEN");
    morvane_dtd_free(dtd); // a document's DTD is not released here
    morvane_document_free(doc);
    EXPECT_EQ(morvane_document_get_dtd(nullptr), nullptr);
}

TEST(DtdParse, DocumentDtdComesFromTheInternalSubset) {
    DocPtr doc = parse_test::parse_xml("<!DOCTYPE r [<!ENTITY e 'v'>]><r/>");
    ASSERT_TRUE(doc);
    MorvaneDtd* dtd = morvane_document_get_dtd(doc.get());
    EXPECT_EQ(entity_value(dtd, "e"), "v");
    DocPtr none = parse_test::parse_xml("<r/>");
    MorvaneDtd* empty = morvane_document_get_dtd(none.get());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entities.empty());
}

TEST(DtdParse, OutOfMemoryWalk) {
    const std::string xml =
        "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e '<b a=&#34;&#65;&#34;>x</b>'>\"> %p;"
        "<!ATTLIST b c NMTOKENS 'c  d' a ID #IMPLIED><!ELEMENT b (#PCDATA)>]>"
        "<r>&e;&e;</r>";
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        int status = 0;
        MorvaneDocument* doc = morvane_parse_string_flags(xml.data(), xml.size(),
                                                          MORVANE_PARSE_DTD_DEFAULTS, &status);
        morvane_test::FailurePause pause;
        if (!doc) {
            EXPECT_EQ(status, MORVANE_ERR_PARSE); // this entry point's status for every failure
            return false;
        }
        EXPECT_EQ(canon_of(doc), "<r><b a=\"A\" c=\"c d\">x</b><b a=\"A\" c=\"c d\">x</b></r>");
        morvane_document_free(doc);
        return true;
    });
    EXPECT_GT(walked, 20);
}

} // namespace
