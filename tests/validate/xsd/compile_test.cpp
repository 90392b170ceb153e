// Schema compiles: the refusal messages, loading of included and imported documents from
// files, the components built (through the test dump), references and derivations whatever
// the order of declarations, unique particle attribution, and memory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "schema_cases.h"
#include "support/leak_check.h"
#include "support/xsd_dump.h"
#include "validate/xsd/schema.h"

using namespace validate_cases;

namespace {

// A compiled schema, released at the end of the scope.
struct Compiled {
    // Stays null until a compile call stores its result here.
    MorvaneXsd* xsd = nullptr;
    // 99 is none of the statuses 0, -1 and -2 that the tests expect, so a call that never writes
    // the status fails those checks.
    int32_t status = 99;
    Compiled() = default;
    // Copying is disabled because two copies would each free the same schema in their destructors.
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    // Runs even when no schema was built, since morvane_xsd_free is shown below to accept a null
    // pointer.
    ~Compiled() { morvane_xsd_free(xsd); }
    std::string error() const {
        // A schema without an error gives a null message, shown as "(none)" so the result can be
        // compared as a string.
        const char* e = morvane_xsd_error(xsd);
        return e ? e : "(none)";
    }
    // The dump is plain text of the built components; the tests look for lines in it rather than
    // comparing the whole of it.
    std::string dump() const { return morvane_test::xsd_dump(xsd); }
};

void compile_text(Compiled& c, const std::string& text) {
    // The length is passed explicitly, so the text is read as a byte range, not up to a
    // terminating NUL.
    c.xsd = morvane_xsd_compile(text.data(), text.size(), &c.status);
}

void compile_file(Compiled& c, const std::string& path) {
    // Compiling from a file is what lets include and import locations resolve relative to that
    // file; the text compile loads no other documents (see IncludesAndImports).
    c.xsd = morvane_xsd_compile_file(path.c_str(), &c.status);
}

// A fresh directory of schema files, removed with its content at the end.
struct SchemaDir {
    std::string path;
    SchemaDir() {
        // mkdtemp replaces the six X characters in place, which is why the template is a writable
        // array and not a string literal.
        char name[] = "/tmp/morvane_xsd_XXXXXX";
        path = mkdtemp(name);
    }
    // remove_all deletes the whole tree, including the subdirectories that write() creates.
    ~SchemaDir() { std::filesystem::remove_all(path); }
    std::string write(const std::string& relative, const std::string& content) const {
        const std::string full = path + "/" + relative;
        // Parent directories are created first so relative names such as "sub/imported.xsd" or
        // "w/shared/a.xsd" can be written in one call.
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before any compile reads it; binary mode writes the bytes unchanged.
        std::ofstream(full, std::ios::binary) << content;
        // The full path is returned so it can go straight to compile_file.
        return full;
    }
};

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// ---- refusals -------------------------------------------------------------------------------

TEST(XsdCompile, EachRefusalGivesItsMessage) {
    // Each refusal must give status -2 together with a non-null schema object, because the message
    // is read back from that object.
    for (const auto& c : kSchemaRefusalCases) {
        SCOPED_TRACE(c.message);
        Compiled s;
        // schema_text wraps the case body in a schema document together with the case's extra root
        // attributes.
        compile_text(s, schema_text(c.body, c.attributes));
        EXPECT_EQ(s.status, -2);
        ASSERT_NE(s.xsd, nullptr);
        EXPECT_EQ(s.error(), c.message);
    }
}

TEST(XsdCompile, DocumentLevelFailures) {
    static const struct {
        const char* text;
        const char* message;
    } kCases[] = {
        {"<xs:schema", "schema document is not well-formed XML"},
        {"plain text", "schema document is not well-formed XML"},
        {"<x/>", "root element is not xs:schema"},
        {"<s:schema xmlns:s='urn:other'/>", "root element is not xs:schema"},
    };
    // Unlike null input below, a text that is not XML or has another root element still yields an
    // object that carries the message.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        Compiled s;
        compile_text(s, c.text);
        EXPECT_EQ(s.status, -2);
        ASSERT_NE(s.xsd, nullptr);
        EXPECT_EQ(s.error(), c.message);
    }
    // a schema element in no namespace is a schema
    Compiled plain;
    // The element refers to xs:string without any xs prefix being declared in the document, and
    // the compile still succeeds.
    compile_text(plain, "<schema><element name='a' type='xs:string'/></schema>");
    EXPECT_EQ(plain.status, 0);
    // A successful compile leaves no error message, so error() gives "(none)".
    EXPECT_EQ(plain.error(), "(none)");

    int32_t status = 99;
    // With null data, or with a zero length, there is nothing to parse: the result is null rather
    // than an object with a message, and the status is -2.
    EXPECT_EQ(morvane_xsd_compile(nullptr, 5, &status), nullptr);
    EXPECT_EQ(status, -2);
    status = 99;
    EXPECT_EQ(morvane_xsd_compile("<x/>", 0, &status), nullptr);
    EXPECT_EQ(status, -2);
    SchemaDir dir;
    const std::string empty = dir.write("empty.xsd", "");
    // An empty file, an empty path, a null path, a missing file and a directory all give null and
    // -2.
    for (const char* path : {empty.c_str(), "", static_cast<const char*>(nullptr),
                             "/nonexistent/dir/a.xsd", dir.path.c_str()}) {
        status = 99;
        EXPECT_EQ(morvane_xsd_compile_file(path, &status), nullptr) << (path ? path : "NULL");
        EXPECT_EQ(status, -2);
    }
    // The accessors accept a null schema: no error, zero declarations, and freeing null does
    // nothing.
    EXPECT_EQ(morvane_xsd_error(nullptr), nullptr);
    EXPECT_EQ(morvane_xsd_declaration_count(nullptr), 0u);
    morvane_xsd_free(nullptr);
}

TEST(XsdCompile, AcceptedNeighboursOfTheRefusals) {
    // Bodies that differ only slightly from the refusal cases must compile, so each refusal is
    // tied to its exact condition.
    for (const char* body : kSchemaAcceptedBodies) {
        SCOPED_TRACE(body);
        Compiled s;
        compile_text(s, schema_text(body));
        EXPECT_EQ(s.status, 0) << s.error();
    }
    Compiled other_xml;
    // The xml prefix is bound without any declaration, but no attribute 'other' is declared in
    // that namespace, so the message shows the expanded name.
    compile_text(other_xml, schema_text("<xs:complexType name='t'><xs:attribute ref='xml:other'/>"
                                        "</xs:complexType>"));
    EXPECT_EQ(other_xml.error(), "src-element.2: The QName value "
                                 "'{http://www.w3.org/XML/1998/namespace}other' does not resolve "
                                 "to a(n) attribute declaration");
    Compiled unbound;
    // The prefix q is bound to nothing, and the message then shows the expanded name as '{}'.
    compile_text(unbound, schema_text("<xs:complexType name='t'><xs:sequence>"
                                      "<xs:element ref='q:a'/></xs:sequence></xs:complexType>"));
    EXPECT_EQ(unbound.error(),
              "src-element.2: The QName value '{}' does not resolve to a(n) element declaration");
}

TEST(XsdCompile, VersionOnlyWhenExactly11) {
    // version_11 is set only for the exact string "1.1": "1.10" and "1.1 " are not read as numbers
    // or trimmed.
    for (const char* version : {"1.1", "1.10", "1.1 ", "1.0"}) {
        Compiled s;
        compile_text(s, schema_text("", std::string("version='") + version + "'"));
        ASSERT_EQ(s.status, 0);
        EXPECT_EQ(s.xsd->version_11, std::string(version) == "1.1" ? 1u : 0u) << version;
    }
}

// ---- unique particle attribution -------------------------------------------------------------

TEST(XsdCompile, UniqueParticleAttribution) {
    // A refused model must fail with a message that starts with "upa: "; rfind at position 0 tests
    // just that prefix.
    for (const auto& c : kUpaCases) {
        SCOPED_TRACE(c.model);
        Compiled s;
        compile_text(s, upa_schema(c.model));
        EXPECT_EQ(s.status == 0, c.compiles) << s.error();
        if (!c.compiles) {
            EXPECT_EQ(s.error().rfind("upa: ", 0), 0u) << s.error();
        }
    }
}

// Referenced elements compete by namespace and local name: a:x and b:x are two elements.
TEST(XsdCompile, UniqueParticleAttributionComparesExpandedNames) {
    SchemaDir dir;
    // Two imported documents, each in its own namespace, declare an element with the local name x.
    dir.write("a.xsd", schema_text("<xs:element name='x'/><xs:element name='y'/>",
                                   "targetNamespace='urn:a'"));
    dir.write("b.xsd", schema_text("<xs:element name='x'/>", "targetNamespace='urn:b'"));
    struct Case {
        const char* model;
        bool compiles;
    };
    // a:x and b:x differ by namespace and never compete; a local x is unqualified and so is in no
    // namespace; urn:b wildcards miss a:x; a second optional a:x, the prefixes b and bb bound to
    // the same urn:b, and a ##other wildcard, which admits urn:a, before a:y each leave two
    // particles able to match one element.
    const Case cases[] = {
        {"<xs:sequence><xs:element ref='a:x' maxOccurs='unbounded'/><xs:element ref='b:x'/>"
         "</xs:sequence>",
         true},
        {"<xs:choice><xs:element ref='a:x'/><xs:element ref='b:x'/></xs:choice>", true},
        {"<xs:sequence><xs:element name='x' minOccurs='0'/><xs:element ref='a:x'/>"
         "</xs:sequence>",
         true},
        {"<xs:sequence><xs:any namespace='urn:b' minOccurs='0'/><xs:element ref='a:x'/>"
         "</xs:sequence>",
         true},
        {"<xs:sequence><xs:element ref='a:x' minOccurs='0'/><xs:element ref='a:x'/>"
         "</xs:sequence>",
         false},
        {"<xs:choice><xs:element ref='b:x'/><xs:element ref='bb:x'/></xs:choice>", false},
        {"<xs:sequence><xs:any namespace='##other' minOccurs='0'/><xs:element ref='a:y'/>"
         "</xs:sequence>",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // main.xsd is rewritten for each case in the same directory, so its imports always find
        // a.xsd and b.xsd next to it.
        const std::string main = dir.write(
            "main.xsd", schema_text("<xs:import namespace='urn:a' schemaLocation='a.xsd'/>"
                                    "<xs:import namespace='urn:b' schemaLocation='b.xsd'/>"
                                    "<xs:complexType name='t'>" +
                                        std::string(c.model) +
                                        "</xs:complexType><xs:element name='r' type='m:t'/>",
                                    "targetNamespace='urn:m' xmlns:m='urn:m' xmlns:a='urn:a' "
                                    "xmlns:b='urn:b' xmlns:bb='urn:b'"));
        Compiled s;
        compile_file(s, main);
        EXPECT_EQ(s.status == 0, c.compiles) << s.error();
        if (!c.compiles) {
            EXPECT_EQ(s.error().rfind("upa: ", 0), 0u) << s.error();
        }
    }
}

// ---- components -------------------------------------------------------------------------------

TEST(XsdComponents, ReferencesDeclaredAfterTheirUser) {
    Compiled s;
    // Every reference comes before its declaration, and 'ag' refers to 'inner', which is declared
    // after it.
    compile_text(
        s, schema_text("<xs:complexType name='t'><xs:attribute ref='late' use='required'/>"
                       "<xs:attribute ref='late2'/><xs:attributeGroup ref='ag'/></xs:complexType>"
                       "<xs:attribute name='late' type='xs:int'/>"
                       "<xs:attribute name='late2' type='xs:date' fixed='2000-01-01'/>"
                       "<xs:attributeGroup name='ag'><xs:attribute name='g1' use='required'/>"
                       "<xs:attributeGroup ref='inner'/></xs:attributeGroup>"
                       "<xs:attributeGroup name='inner'><xs:attribute name='g2' type='xs:ID'/>"
                       "</xs:attributeGroup>"));
    ASSERT_EQ(s.status, 0) << s.error();
    // The attribute uses come out in document order with group contents flattened in place; the
    // use, the fixed value and the resolved type are kept, and an untyped attribute shows "-".
    EXPECT_TRUE(contains(s.dump(), "attributes t\n"
                                   "  @late:xs:int required\n"
                                   "  @late2:xs:date fixed=2000-01-01\n"
                                   "  @g1:- required\n"
                                   "  @g2:xs:ID\n"))
        << s.dump();
}

TEST(XsdComponents, ExtensionsWhateverTheOrder) {
    const std::string base =
        "<xs:complexType name='base'><xs:sequence><xs:element name='b' "
        "type='xs:string'/></xs:sequence><xs:attribute name='id' "
        "type='xs:ID'/><xs:anyAttribute namespace='##other'/></xs:complexType>";
    const std::string derived =
        "<xs:complexType name='derived'><xs:complexContent><xs:extension base='base'>"
        "<xs:sequence><xs:element name='d' type='xs:int'/></xs:sequence>"
        "<xs:attribute name='x'/></xs:extension></xs:complexContent></xs:complexType>";
    // An extension's content is a sequence of the base's model followed by the extension's own
    // model.
    const std::string want = "complexType derived\n"
                             "  sequence 1..1\n"
                             "    sequence 1..1\n"
                             "      element b:xs:string 1..1\n"
                             "    sequence 1..1\n"
                             "      element d:xs:int 1..1\n";
    // The base's ##other wildcard is inherited, and the base's id comes before the extension's x.
    const std::string want_attributes = "attributes derived inherited=##other tns=-\n"
                                        "  @id:xs:ID\n"
                                        "  @x:-\n";
    // Both orders of declaration must give the same dump.
    for (const std::string& body : {base + derived, derived + base}) {
        Compiled s;
        compile_text(s, schema_text(body));
        ASSERT_EQ(s.status, 0) << s.error();
        EXPECT_TRUE(contains(s.dump(), want)) << s.dump();
        EXPECT_TRUE(contains(s.dump(), want_attributes)) << s.dump();
    }
    // three levels declared last to first
    Compiled chain;
    // c3 extends c2, which extends c1, and each is declared before its base, so resolving one base
    // may require resolving another one first.
    compile_text(chain,
                 schema_text("<xs:complexType name='c3'><xs:complexContent><xs:extension base='c2'>"
                             "<xs:sequence><xs:element name='e3'/></xs:sequence></xs:extension>"
                             "</xs:complexContent></xs:complexType>"
                             "<xs:complexType name='c2'><xs:complexContent><xs:extension base='c1'>"
                             "<xs:sequence><xs:element name='e2'/></xs:sequence>"
                             "<xs:attribute name='a2'/></xs:extension></xs:complexContent>"
                             "</xs:complexType><xs:complexType name='c1'><xs:sequence>"
                             "<xs:element name='e1'/></xs:sequence><xs:attribute name='a1'/>"
                             "</xs:complexType>"));
    ASSERT_EQ(chain.status, 0) << chain.error();
    // Each level wraps the sequence of the level below, so e1 sits deepest and e3 is last.
    EXPECT_TRUE(contains(chain.dump(), "complexType c3\n"
                                       "  sequence 1..1\n"
                                       "    sequence 1..1\n"
                                       "      sequence 1..1\n"
                                       "        element e1:- 1..1\n"
                                       "      sequence 1..1\n"
                                       "        element e2:- 1..1\n"
                                       "    sequence 1..1\n"
                                       "      element e3:- 1..1\n"))
        << chain.dump();
    // Attributes accumulate from the bottom of the chain: a1 from c1 first, then a2.
    EXPECT_TRUE(contains(chain.dump(), "attributes c3\n  @a1:-\n  @a2:-\n")) << chain.dump();
    EXPECT_FALSE(contains(chain.dump(), "pending")) << chain.dump();
}

// A base in another namespace is found by its expanded name, also when the deriving schema has
// a type of the same local name.
TEST(XsdComponents, ExtensionOfABaseInAnotherNamespace) {
    SchemaDir dir;
    // base.xsd's foo lives in urn:b, while main.xsd declares its own foo in urn:m.
    dir.write("base.xsd",
              schema_text("<xs:complexType name='foo'><xs:sequence><xs:element name='fb'/>"
                          "</xs:sequence><xs:attribute name='fa'/></xs:complexType>",
                          "targetNamespace='urn:b'"));
    const std::string main = dir.write(
        "main.xsd",
        schema_text("<xs:import namespace='urn:b' schemaLocation='base.xsd'/>"
                    "<xs:element name='e'><xs:complexType><xs:complexContent>"
                    "<xs:extension base='b:foo'><xs:attribute name='x' type='xs:int'/>"
                    "</xs:extension></xs:complexContent></xs:complexType></xs:element>"
                    "<xs:complexType name='d'><xs:complexContent><xs:extension base='b:foo'>"
                    "<xs:sequence><xs:element name='dd'/></xs:sequence></xs:extension>"
                    "</xs:complexContent></xs:complexType>"
                    "<xs:complexType name='own'><xs:complexContent><xs:extension base='foo'>"
                    "<xs:sequence><xs:element name='od'/></xs:sequence></xs:extension>"
                    "</xs:complexContent></xs:complexType>"
                    "<xs:complexType name='foo'><xs:sequence><xs:element name='mine'/>"
                    "</xs:sequence></xs:complexType>",
                    "targetNamespace='urn:m' xmlns='urn:m' xmlns:b='urn:b'"));
    Compiled s;
    compile_file(s, main);
    ASSERT_EQ(s.status, 0) << s.error();
    const std::string d = s.dump();
    // d extends b:foo and gets fb from urn:b, not mine from the local foo of the same local name.
    EXPECT_TRUE(contains(d, "complexType {urn:m}d\n"
                            "  sequence 1..1\n"
                            "    sequence 1..1\n"
                            "      element fb:- 1..1\n"
                            "    sequence 1..1\n"
                            "      element dd:- 1..1\n"))
        << d;
    // an unprefixed base names the default namespace's type
    EXPECT_TRUE(contains(d, "complexType {urn:m}own\n"
                            "  sequence 1..1\n"
                            "    sequence 1..1\n"
                            "      element mine:- 1..1\n"))
        << d;

    // an instance of the anonymous extension: the base's child and both attributes
    int status = 0;
    // fb is a local declaration of an unqualified form: in no namespace
    const std::string instance = "<e xmlns='urn:m' xmlns:b='urn:b' fa='1' x='2'><fb xmlns=''/></e>";
    // The document is parsed on its own and then validated against the compiled schema.
    MorvaneDocument* doc = morvane_parse_string(instance.data(), instance.size(), &status);
    ASSERT_NE(doc, nullptr);
    // A valid instance gives 1; on failure the first error message is printed.
    EXPECT_EQ(morvane_xsd_validate(s.xsd, doc), 1)
        << (morvane_xsd_error_at(s.xsd, 0) ? morvane_xsd_error_at(s.xsd, 0) : "");
    // Only the document is freed here; the schema is freed by its Compiled holder.
    morvane_document_free(doc);
}

TEST(XsdComponents, RestrictionInheritsAttributesItDoesNotProhibit) {
    Compiled s;
    // The restricted type is declared first and its base b comes after it.
    compile_text(s,
                 schema_text("<xs:complexType name='r'><xs:complexContent><xs:restriction base='b'>"
                             "<xs:sequence><xs:element name='e'/></xs:sequence>"
                             "<xs:attribute name='x' use='prohibited'/>"
                             "<xs:attribute name='y' type='xs:short'/></xs:restriction>"
                             "</xs:complexContent></xs:complexType>"
                             "<xs:complexType name='b'><xs:sequence><xs:element name='e' "
                             "maxOccurs='2'/></xs:sequence><xs:attribute name='id' type='xs:ID'/>"
                             "<xs:attribute name='x'/><xs:attribute name='y' type='xs:int'/>"
                             "</xs:complexType>"));
    ASSERT_EQ(s.status, 0) << s.error();
    // A restriction's content model replaces the base's, so e is 1..1 instead of the base's
    // maxOccurs of 2.
    EXPECT_TRUE(contains(s.dump(), "complexType r\n  sequence 1..1\n    element e:- 1..1\n"))
        << s.dump();
    // The prohibited x is dropped, y takes the restriction's xs:short in place of xs:int, and id
    // is inherited unchanged.
    EXPECT_TRUE(contains(s.dump(), "attributes r\n  @id:xs:ID\n  @y:xs:short\n")) << s.dump();
}

TEST(XsdComponents, SimpleContentKeepsBaseAndFacets) {
    Compiled s;
    compile_text(
        s, schema_text("<xs:simpleType name='code'><xs:restriction base='xs:string'>"
                       "<xs:pattern value='[0-9]+'/><xs:pattern value='[a-z]+'/>"
                       "</xs:restriction></xs:simpleType>"
                       "<xs:complexType name='T'><xs:simpleContent><xs:restriction base='code'>"
                       "<xs:maxLength value='3'/></xs:restriction></xs:simpleContent>"
                       "</xs:complexType>"
                       "<xs:complexType name='U'><xs:simpleContent><xs:extension base='code'>"
                       "<xs:attribute name='a'/><xs:anyAttribute namespace='##local'/>"
                       "</xs:extension></xs:simpleContent></xs:complexType>"
                       "<xs:complexType name='V'><xs:simpleContent><xs:extension base='U'/>"
                       "</xs:simpleContent></xs:complexType>"));
    ASSERT_EQ(s.status, 0) << s.error();
    const std::string d = s.dump();
    // Restricting simple content creates an anonymous simple type named "complex:T" that holds the
    // base and the added facet.
    EXPECT_TRUE(contains(d, "complexType T simple=complex:T\n")) << d;
    EXPECT_TRUE(contains(d, "simpleType complex:T base=code maxLength=3\n")) << d;
    // Two patterns in one restriction step are shown as alternatives joined by "|".
    EXPECT_TRUE(contains(d, "simpleType code base=xs:string pattern=[0-9]+ | [a-z]+\n")) << d;
    // An extension of simple content adds no facets, so U uses code directly and keeps its own
    // ##local wildcard.
    EXPECT_TRUE(contains(d, "complexType U simple=code\n")) << d;
    EXPECT_TRUE(contains(d, "attributes U own=##local tns=-\n  @a:-\n")) << d;
    // simple content of a complex base: the base's text type and its attributes
    EXPECT_TRUE(contains(d, "complexType V simple=code\n")) << d;
    EXPECT_TRUE(contains(d, "attributes V inherited=##local tns=-\n  @a:-\n")) << d;
}

TEST(XsdComponents, DeclarationsAndParticles) {
    Compiled s;
    // minOccurs='unbounded' and maxOccurs='2x' or 'abc' are not valid counts, yet the compile
    // succeeds; the dump below shows how they were read.
    compile_text(s, schema_text("<xs:element name='root'><xs:complexType><xs:sequence>"
                                "<xs:element name='a' minOccurs='unbounded' maxOccurs='2x'/>"
                                "<xs:element name='b' maxOccurs='abc'><xs:simpleType><xs:list "
                                "itemType='xsd:int'/></xs:simpleType></xs:element>"
                                "<xs:any namespace='##other' maxOccurs='unbounded'/>"
                                "<xs:group ref='p:g' xmlns:p='urn:t'/>"
                                "</xs:sequence></xs:complexType></xs:element>"
                                "<xs:element name='untyped'/>"
                                "<xs:element name='sub' type='p:T' substitutionGroup='p:root' "
                                "fixed='f' xmlns:p='urn:t'/>"
                                "<xs:element name='inline' substitutionGroup='root' fixed='g'>"
                                "<xs:simpleType><xs:restriction base='xs:string'/>"
                                "</xs:simpleType></xs:element>"
                                "<xs:group name='g'><xs:choice><xs:element ref='root'/></xs:choice>"
                                "</xs:group><xs:notation name='n' public='p'/>"
                                "<xs:simpleType name='T'><xs:restriction base='xs:string'/>"
                                "</xs:simpleType>",
                                "targetNamespace='urn:t' xmlns='urn:t'"));
    ASSERT_EQ(s.status, 0) << s.error();
    const std::string d = s.dump();
    // an inline type keeps fixed and substitution group; neither type nor inline type is
    // xs:anyType
    EXPECT_TRUE(contains(d, "element {urn:t}inline:element:inline fixed=g substitutionGroup=root\n"
                            "element {urn:t}sub:T fixed=f substitutionGroup=root\n"
                            "element {urn:t}untyped:xs:anyType\n"
                            "element {urn:t}root:element:root\n"))
        << d;
    // The unreadable bounds come out as 0..2 for a and 1..0 for b; b's inline type carries a "#2"
    // suffix; the wildcard records urn:t as its target namespace; p:g resolves because p is bound
    // to urn:t.
    EXPECT_TRUE(contains(d, "complexType {urn:t}element:root\n"
                            "  sequence 1..1\n"
                            "    element a:- 0..2\n"
                            "    element b:element:b#2 1..0\n"
                            "    any ##other tns=urn:t 1..unbounded\n"
                            "    group g 1..1\n"))
        << d;
    EXPECT_TRUE(contains(d, "group {urn:t}g\n  choice 1..1\n    element root:- 1..1\n")) << d;
    // b's list type records its item type as xs:int, although it was written 'xsd:int'.
    EXPECT_TRUE(contains(d, "simpleType {urn:t}element:b#2 list item=xs:int\n")) << d;
    // Counted: the elements root, untyped, sub and inline, the group g, the notation n and the
    // simple type T.
    EXPECT_EQ(morvane_xsd_declaration_count(s.xsd), 7u); // with the simple type T
}

TEST(XsdComponents, OccurrenceBoundsSaturate) {
    Compiled s;
    // 99999999999 does not fit in 32 bits.
    compile_text(s, schema_text("<xs:complexType name='t'><xs:sequence>"
                                "<xs:element name='a' minOccurs='99999999999' "
                                "maxOccurs='99999999999'/></xs:sequence></xs:complexType>"));
    ASSERT_EQ(s.status, 0) << s.error();
    // Both bounds saturate at 2147483647, the largest 32-bit signed value, rather than wrapping
    // around.
    EXPECT_TRUE(contains(s.dump(), "element a:- 2147483647..2147483647")) << s.dump();
}

TEST(XsdComponents, CircularGroupsAreRefusedAfterOneBuildEach) {
    // Each case gives the groups, the number of group builds expected, and the refusal message, or
    // null when the compile must succeed.
    static const struct {
        const char* groups;
        uint64_t built;
        const char* message;
    } kCases[] = {
        {"<xs:group name='g'><xs:sequence><xs:group ref='g'/><xs:group ref='g'/></xs:sequence>"
         "</xs:group>",
         1, "mg-props-correct.2: circular group reference 'g'"},
        {"<xs:group name='g'><xs:sequence><xs:group ref='h'/></xs:sequence></xs:group>"
         "<xs:group name='h'><xs:choice><xs:element name='x'/><xs:group ref='g'/></xs:choice>"
         "</xs:group>",
         2, "mg-props-correct.2: circular group reference 'h'"},
        // a group used twice on one path is no cycle
        {"<xs:group name='g'><xs:sequence><xs:group ref='h'/><xs:group ref='h'/></xs:sequence>"
         "</xs:group><xs:group name='h'><xs:sequence><xs:element name='x'/></xs:sequence>"
         "</xs:group>",
         2, nullptr},
    };
    // The build counter is global, so each case measures the difference between before and after
    // its own compile.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.groups);
        const uint64_t before = morvane::validate::xsd_model_group_builds();
        Compiled s;
        compile_text(s, schema_text(c.groups));
        // A self-reference is refused after one build, the cycle g to h to g is refused at h after
        // two builds, and h referenced twice in a row is built only once, giving two builds in
        // all.
        EXPECT_EQ(morvane::validate::xsd_model_group_builds() - before, c.built);
        if (c.message) {
            EXPECT_EQ(s.status, -2);
            EXPECT_EQ(s.error(), c.message);
        } else {
            EXPECT_EQ(s.status, 0) << s.error();
        }
    }
}

TEST(XsdComponents, ManyReferencedGlobals) {
    std::string body = "<xs:complexType name='t'><xs:sequence>";
    // 700 references all come before the elements they name.
    for (int i = 0; i < 700; ++i) body += "<xs:element ref='e" + std::to_string(i) + "'/>";
    body += "</xs:sequence></xs:complexType>";
    for (int i = 0; i < 700; ++i)
        body += "<xs:element name='e" + std::to_string(i) + "' type='xs:string'/>";
    Compiled s;
    compile_text(s, schema_text(body));
    EXPECT_EQ(s.status, 0) << s.error();
    // 700 elements plus the complex type t.
    EXPECT_EQ(morvane_xsd_declaration_count(s.xsd), 701u);
}

// ---- loading ---------------------------------------------------------------------------------

TEST(XsdLoading, IncludesAndImports) {
    SchemaDir dir;
    // same.xsd shares urn:m with main.xsd; chameleon.xsd has no target namespace and so takes
    // urn:m from its includer.
    dir.write("same.xsd",
              schema_text("<xs:element name='inc' type='xs:string'/>", "targetNamespace='urn:m'"));
    dir.write("chameleon.xsd",
              schema_text("<xs:complexType name='cham'><xs:sequence><xs:any "
                          "namespace='##targetNamespace'/></xs:sequence></xs:complexType>"));
    // The include inside sub/imported.xsd resolves relative to sub/, so '../deeper.xsd' is the
    // file at the top of the directory.
    dir.write("sub/imported.xsd", schema_text("<xs:element name='imp' type='xs:int'/><xs:include "
                                              "schemaLocation='../deeper.xsd'/>",
                                              "targetNamespace='urn:i'"));
    dir.write("deeper.xsd", schema_text("<xs:attribute name='deep'/>", "targetNamespace='urn:i'"));
    const std::string main_text =
        schema_text("<xs:include schemaLocation='same.xsd'/>"
                    "<xs:include schemaLocation='chameleon.xsd'/>"
                    "<xs:import namespace='urn:i' schemaLocation='sub/imported.xsd'/>"
                    "<xs:complexType name='t'><xs:sequence><xs:element ref='m:inc'/>"
                    "<xs:element ref='i:imp'/></xs:sequence><xs:attribute ref='i:deep'/>"
                    "</xs:complexType>",
                    "targetNamespace='urn:m' xmlns:m='urn:m' xmlns:i='urn:i'");
    const std::string main = dir.write("main.xsd", main_text);
    Compiled s;
    compile_file(s, main);
    ASSERT_EQ(s.status, 0) << s.error();
    const std::string d = s.dump();
    EXPECT_TRUE(contains(d, "element {urn:m}inc:xs:string\n")) << d;
    EXPECT_TRUE(contains(d, "element {urn:i}imp:xs:int\n")) << d;
    // The chameleon's ##targetNamespace wildcard records urn:m, the namespace it took from
    // main.xsd.
    EXPECT_TRUE(contains(d, "complexType {urn:m}cham\n  sequence 1..1\n"
                            "    any ##targetNamespace tns=urn:m 1..1\n"))
        << d;
    EXPECT_TRUE(contains(d, "attribute @deep:-\n")) << d;
    // 4 in main.xsd, 1 + 1 + 2 + 1 in the loaded ones
    EXPECT_EQ(morvane_xsd_declaration_count(s.xsd), 9u);

    // the same text without a file loads nothing
    Compiled text;
    // Without a file there is no directory to resolve locations against, so nothing is loaded and
    // the first unresolved reference, m:inc, is reported.
    compile_text(text, main_text);
    EXPECT_EQ(text.status, -2);
    EXPECT_EQ(text.error(),
              "src-element.2: The QName value '{urn:m}inc' does not resolve to a(n) element "
              "declaration");
}

TEST(XsdLoading, IncludedNamespaceMustAgree) {
    SchemaDir dir;
    dir.write("other.xsd", schema_text("", "targetNamespace='urn:other'"));
    Compiled differs;
    // An included schema must have the includer's target namespace; here urn:other meets urn:a.
    compile_file(differs, dir.write("a.xsd", schema_text("<xs:include schemaLocation='other.xsd'/>",
                                                         "targetNamespace='urn:a'")));
    EXPECT_EQ(differs.status, -2);
    EXPECT_EQ(differs.error(), "src-include.1: the target namespace 'urn:other' of the "
                               "included/redefined schema 'other.xsd' differs from 'urn:a' of "
                               "the including schema");
    Compiled absent;
    // A redefine is held to the same rule: a schema without a target namespace cannot bring in one
    // with urn:other.
    compile_file(absent,
                 dir.write("b.xsd", schema_text("<xs:redefine schemaLocation='other.xsd'/>")));
    EXPECT_EQ(absent.status, -2);
    EXPECT_EQ(absent.error(), "src-include.1: the target namespace 'urn:other' of the "
                              "included/redefined schema 'other.xsd' has to be absent, since the "
                              "including schema has no target namespace");
}

TEST(XsdLoading, ChameleonIncludeIncludingItsIncluder) {
    SchemaDir dir;
    // b.xsd has no target namespace and includes a.xsd, which includes b.xsd in turn.
    dir.write("b.xsd", schema_text("<xs:include schemaLocation='a.xsd'/>"
                                   "<xs:element name='b' type='xs:string'/>"));
    Compiled s;
    compile_file(s, dir.write("a.xsd", schema_text("<xs:include schemaLocation='b.xsd'/>",
                                                   "targetNamespace='urn:a'")));
    // The include cycle compiles, and b's element takes a.xsd's namespace urn:a.
    EXPECT_EQ(s.status, 0) << s.error();
    EXPECT_TRUE(contains(s.dump(), "element {urn:a}b:xs:string")) << s.dump();
}

TEST(XsdLoading, EachDocumentLoadsOnce) {
    SchemaDir dir;
    dir.write("b.xsd", schema_text("<xs:element name='b' type='xs:string'/>"
                                   "<xs:include schemaLocation='a.xsd'/>"));
    // './b.xsd', 'b.xsd' and './/b.xsd' name one file, so it is loaded only once.
    const std::string a = dir.write("a.xsd", schema_text("<xs:include schemaLocation='./b.xsd'/>"
                                                         "<xs:include schemaLocation='b.xsd'/>"
                                                         "<xs:include schemaLocation='.//b.xsd'/>"
                                                         "<xs:element name='a' type='xs:int'/>"));
    Compiled s;
    compile_file(s, a);
    ASSERT_EQ(s.status, 0) << s.error();
    // a.xsd's four children, then b.xsd's two once (its include of a.xsd builds nothing again)
    EXPECT_EQ(morvane_xsd_declaration_count(s.xsd), 6u);
}

TEST(XsdLoading, LocationsAndDirectories) {
    SchemaDir dir;
    // Two different files named a.xsd, one under the temporary directory and one under w/.
    dir.write("shared/a.xsd", schema_text("<xs:element name='outer' type='xs:string'/>"));
    dir.write("w/shared/a.xsd", schema_text("<xs:element name='inner' type='xs:string'/>"));
    dir.write("w/top.xsd", schema_text("<xs:include schemaLocation='../shared/a.xsd'/>"
                                       "<xs:include schemaLocation='shared/a.xsd'/>"));
    const std::string absolute =
        dir.write("abs.xsd", schema_text("<xs:element name='abs' type='xs:int'/>"));
    // a file that a fetch of the URI would find if it were read as a path
    dir.write("http:/h/s.xsd", schema_text("<xs:element name='fetched'/>"));
    // One include uses an absolute path; the other is an http URI.
    dir.write("w/uri.xsd", schema_text("<xs:include schemaLocation='" + absolute +
                                       "'/><xs:include schemaLocation='http://h/s.xsd'/>"));
    dir.write("uri.xsd", schema_text("<xs:include schemaLocation='http://h/s.xsd'/>"));

    // The working directory is saved so the relative compile below can run from inside w/.
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir((dir.path + "/w").c_str()), 0);
    Compiled top;
    // 'top.xsd' is relative to the working directory, and its two includes resolve against w/:
    // '../shared/a.xsd' gives outer and 'shared/a.xsd' gives inner.
    compile_file(top, "top.xsd");
    // The directory is restored before any assertion, so a failing ASSERT cannot leave the rest of
    // the run in w/.
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_EQ(top.status, 0) << top.error();
    EXPECT_TRUE(contains(top.dump(), "element outer:xs:string")) << top.dump();
    EXPECT_TRUE(contains(top.dump(), "element inner:xs:string")) << top.dump();

    Compiled uri;
    compile_file(uri, dir.path + "/w/uri.xsd");
    ASSERT_EQ(uri.status, 0) << uri.error();
    // The absolute location loads abs.xsd, while the http location is not read as a file path, so
    // 'fetched' never appears.
    EXPECT_TRUE(contains(uri.dump(), "element abs:")) << uri.dump();
    EXPECT_FALSE(contains(uri.dump(), "fetched")) << uri.dump();
    Compiled uri_top;
    // uri.xsd lies in the directory that holds 'http:/h/s.xsd', where a path reading of the URI
    // would find that file; it must still be absent.
    compile_file(uri_top, dir.path + "/uri.xsd");
    ASSERT_EQ(uri_top.status, 0) << uri_top.error();
    EXPECT_FALSE(contains(uri_top.dump(), "fetched")) << uri_top.dump();

    static const struct {
        const char* path;
        const char* directory;
    } kDirectories[] = {
        {"x.xsd", "."},          {"/x.xsd", "/"}, {"d\\x.xsd", "d"}, {"a/b\\c/x.xsd", "a/b\\c"},
        {"a\\b/c\\x", "a\\b/c"},
    };
    // The directory is everything before the last separator, either '/' or '\'; no separator gives
    // "." and a path directly under the root gives "/".
    for (const auto& c : kDirectories) {
        char* d = morvane::validate::xsd_base_directory(c.path);
        EXPECT_STREQ(d, c.directory) << c.path;
        // The directory string is allocated by the library and goes back through heap_free.
        morvane::heap_free(d);
    }
    static const struct {
        const char* path;
        const char* normal;
    } kPaths[] = {
        {"./a//b/./c.xsd", "a/b/c.xsd"},
        {"a/../b.xsd", "b.xsd"},
        {"../a.xsd", "../a.xsd"},
        {"./../../a.xsd", "../../a.xsd"},
        {"/../a.xsd", "/a.xsd"},
        {"", "."},
        {"x/../..", ".."},
    };
    // "." and empty segments are dropped and ".." removes the segment before it; leading ".." of a
    // relative path are kept, a ".." at the root is dropped, and an empty path becomes ".".
    for (const auto& c : kPaths) {
        char out[4096];
        morvane::validate::xsd_normalize_path(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.normal) << c.path;
    }
}

// ---- memory ----------------------------------------------------------------------------------

TEST(XsdMemory, EveryAllocationFailureGivesNoSchema) {
    SchemaDir dir;
    // The three files use include, import, a chameleon-free cross-namespace group, facets and an
    // attribute reference, so the compile walks many kinds of allocation.
    dir.write("types.xsd",
              schema_text("<xs:complexType name='base'><xs:sequence><xs:element name='b' "
                          "type='xs:string'/></xs:sequence><xs:attribute name='id' type='xs:ID'/>"
                          "</xs:complexType><xs:simpleType name='code'><xs:restriction "
                          "base='xs:string'><xs:pattern value='[A-Z]{2}'/><xs:enumeration "
                          "value='AB'/></xs:restriction></xs:simpleType>"
                          "<xs:attributeGroup name='ag'><xs:attribute ref='m:lang'/>"
                          "</xs:attributeGroup>",
                          "targetNamespace='urn:m' xmlns:m='urn:m'"));
    dir.write("other.xsd", schema_text("<xs:element name='o' type='xs:int'/><xs:group name='g'>"
                                       "<xs:choice><xs:element name='x'/><xs:any "
                                       "namespace='##other'/></xs:choice></xs:group>",
                                       "targetNamespace='urn:o'"));
    const std::string main = dir.write(
        "main.xsd",
        schema_text("<xs:include schemaLocation='types.xsd'/><xs:import namespace='urn:o' "
                    "schemaLocation='other.xsd'/><xs:attribute name='lang'/>"
                    "<xs:complexType name='derived'><xs:complexContent><xs:extension base='m:base'>"
                    "<xs:sequence><xs:element ref='o:o'/><xs:group ref='o:g'/></xs:sequence>"
                    "<xs:attributeGroup ref='m:ag'/></xs:extension></xs:complexContent>"
                    "</xs:complexType><xs:element name='root'><xs:complexType><xs:simpleContent>"
                    "<xs:restriction base='m:code'><xs:maxLength value='2'/></xs:restriction>"
                    "</xs:simpleContent></xs:complexType></xs:element>",
                    "targetNamespace='urn:m' xmlns:m='urn:m' xmlns:o='urn:o'"));
    std::string first_dump;
    // The lambda runs one compile from the file; its result tells the walker whether the compile
    // succeeded.
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        int32_t status = 99;
        MorvaneXsd* s = morvane_xsd_compile_file(main.c_str(), &status);
        morvane_test::FailurePause pause;
        // A failed allocation must give no schema and status -1, never a half-built schema.
        if (!s) {
            EXPECT_EQ(status, -1);
            return false;
        }
        EXPECT_EQ(status, 0);
        const std::string d = morvane_test::xsd_dump(s);
        // Every successful compile must produce the same dump as the first one.
        if (first_dump.empty()) first_dump = d;
        EXPECT_EQ(d, first_dump);
        morvane_xsd_free(s);
        return status == 0;
    });
    EXPECT_TRUE(contains(first_dump, "complexType {urn:m}derived\n")) << first_dump;
    EXPECT_TRUE(contains(first_dump, "@lang:-\n")) << first_dump;
    // The walk must have covered more than 100 allocations.
    EXPECT_GT(walked, 100);
}

} // namespace
