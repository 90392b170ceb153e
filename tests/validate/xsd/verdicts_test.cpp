// Verdicts on ordinary documents: the type an instance names with xsi:type, nilled elements,
// abstract declarations and types, what block forbids, and empty simple content. Each row is a
// schema body, an instance, the verdict and a piece of the first message (or "valid").
#include <string>

#include <gtest/gtest.h>

#include "support/leak_check.h"
#include "validate/xsd/compiled_schema.h"
#include "xpath/cache/expression_cache.h"

namespace {

// Opening tag of every schema that run_cases builds: the row's body is appended after it and
// "</xs:schema>" after that, so a body may use the xs prefix without declaring it.
const std::string kXs = "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>";
// Attribute text, not a full tag. run_cases splices it into each instance's root start tag. Tests
// that call validate directly must concatenate it themselves, as BlockDefault does.
const std::string kXsi = "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'";

// One row of a table. The pointers are not owned, so rows built from c_str() of local strings rely
// on those strings outliving the array.
struct VerdictCase {
    const char* schema; // the children of xs:schema
    const char* instance;
    const char* expected; // "valid", or a piece of the messages
};

// Each row compiles its own CompiledSchema, so no state carries from one row to the next. A failed
// expectation reports the schema body and instance of that row and moves on to the next.
void run_cases(const VerdictCase* cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const VerdictCase& c = cases[i];
        xsd_test::CompiledSchema schema(kXs + c.schema + "</xs:schema>");
        std::string instance = c.instance;
        // every instance may use the xsi and xs prefixes: bind them on the root
        const std::size_t end = instance.find_first_of(" />", 1);
        // The search starts at index 1 to skip the '<' and finds where the root's name ends. For
        // "<to xsi:type='USAddr'>" that is 3, and for "<d/>" it is 2, so the declarations land
        // before the "/". The instance must therefore begin with the root's '<'. The xs binding is
        // what lets xsi:type values such as 'xs:integer' resolve to built-ins.
        instance.insert(end, " " + kXsi + " xmlns:xs='http://www.w3.org/2001/XMLSchema'");
        // Gives either exactly "valid" or the text of the messages.
        const std::string got = schema.validate(instance);
        // A "valid" row needs exact equality; any other row passes when its piece appears anywhere
        // in the result.
        if (std::string(c.expected) == "valid")
            EXPECT_EQ(got, "valid") << c.schema << "\n" << c.instance;
        else
            EXPECT_NE(got.find(c.expected), std::string::npos)
                << c.schema << "\n" << c.instance << "\ngot: " << got;
    }
}

// Addr holds name. USAddr extends it by appending zip, so its content is name then zip. Other has
// the same zip child but is not derived from Addr. 'to' is declared both globally and locally
// inside r (up to three times), so xsi:type is tried on both kinds of declaration. The allocation
// test reuses this text.
const char kAddresses[] =
    "<xs:complexType name='Addr'><xs:sequence><xs:element name='name' type='xs:string'/>"
    "</xs:sequence></xs:complexType>"
    "<xs:complexType name='USAddr'><xs:complexContent><xs:extension base='Addr'>"
    "<xs:sequence><xs:element name='zip' type='xs:string'/></xs:sequence></xs:extension>"
    "</xs:complexContent></xs:complexType>"
    "<xs:complexType name='Other'><xs:sequence><xs:element name='zip' type='xs:string'/>"
    "</xs:sequence></xs:complexType>"
    "<xs:element name='to' type='Addr'/>"
    "<xs:element name='r'><xs:complexType><xs:sequence>"
    "<xs:element name='to' type='Addr' maxOccurs='3'/></xs:sequence></xs:complexType>"
    "</xs:element>";

TEST(XsdVerdicts, XsiType) {
    // The schema has no targetNamespace, so 'p:USAddr' names no type, both with p unbound and with
    // p bound elsewhere. 'q:byte' resolves because q is bound to the XML Schema namespace: the
    // namespace decides, not the prefix text. '300' fails as xs:byte because it is outside
    // -128..127. 'small' caps xs:int at 5, so 9 fails with the same "lexical value" wording as a
    // facet failure.
    const VerdictCase cases[] = {
        // a derived type stands in for its base, on a global and on a local declaration
        {kAddresses, "<to xsi:type='USAddr'><name/><zip/></to>", "valid"},
        {kAddresses, "<r><to xsi:type='USAddr'><name/><zip/></to><to><name/></to></r>", "valid"},
        // the named type's own content model applies
        {kAddresses, "<to xsi:type='USAddr'><name/></to>", "children do not match"},
        {kAddresses, "<to xsi:type='Addr'><name/></to>", "valid"},
        // a type outside the declared type's derivations, and one that does not exist
        {kAddresses, "<to xsi:type='Other'><zip/></to>", "is not validly derived"},
        {kAddresses, "<to xsi:type='Nothing'><name/></to>",
         "xsi:type 'Nothing' names no type in the schema"},
        {kAddresses, "<to xsi:type='p:USAddr'><name/><zip/></to>", "names no type"},
        {kAddresses, "<to xmlns:p='urn:elsewhere' xsi:type='p:USAddr'><name/><zip/></to>",
         "names no type"},
        // built-in types: by the prefix bound to the XML Schema namespace
        {"<xs:element name='v' type='xs:anySimpleType'/>", "<v xsi:type='xs:integer'>abc</v>",
         "lexical value does not match"},
        {"<xs:element name='v' type='xs:anySimpleType'/>", "<v xsi:type='xs:integer'>12</v>",
         "valid"},
        {"<xs:element name='v' type='xs:decimal'/>",
         "<v xmlns:q='http://www.w3.org/2001/XMLSchema' xsi:type='q:byte'>12</v>", "valid"},
        {"<xs:element name='v' type='xs:decimal'/>", "<v xsi:type='xs:byte'>300</v>",
         "lexical value"},
        {"<xs:element name='v' type='xs:int'/>", "<v xsi:type='xs:string'>x</v>",
         "is not validly derived"},
        // a user simple type restricting the declared built-in, and a union's member
        {"<xs:simpleType name='small'><xs:restriction base='xs:int'><xs:maxInclusive "
         "value='5'/></xs:restriction></xs:simpleType><xs:element name='v' type='xs:int'/>",
         "<v xsi:type='small'>9</v>", "lexical value"},
        {"<xs:simpleType name='u'><xs:union memberTypes='xs:int xs:date'/></xs:simpleType>"
         "<xs:element name='v' type='u'/>",
         "<v xsi:type='xs:date'>2024-01-01</v>", "valid"},
    };
    // std::size on the local array passes its row count, so adding a row needs no other change.
    run_cases(cases, std::size(cases));
}

TEST(XsdVerdicts, XsiNil) {
    // xsi:nil is read as an xs:boolean. ' 1 ' is therefore true after whitespace is collapsed,
    // while 'yes' is not a boolean and is reported against the attribute. With 'false' the element
    // is not nilled, so its empty content is checked as xs:date and fails. A nilled element skips
    // its content model but not its attributes, and a fixed value still clashes with nil.
    const VerdictCase cases[] = {
        {"<xs:element name='d' type='xs:string' nillable='true'/>", "<d xsi:nil='true'/>", "valid"},
        {"<xs:element name='d' type='xs:string' nillable='true'/>", "<d xsi:nil='true'>x</d>",
         "nilled, yet not empty"},
        {"<xs:element name='d' type='xs:date' nillable='true'/>", "<d xsi:nil=' 1 '/>", "valid"},
        {"<xs:element name='d' type='xs:date' nillable='true'/>", "<d xsi:nil='false'/>",
         "lexical value"},
        {"<xs:element name='d' type='xs:string' nillable='true'/>", "<d xsi:nil='yes'/>",
         "attribute 'xsi:nil'"},
        // a nilled element of a type that requires children, and its attributes still checked
        {"<xs:element name='d' nillable='true'><xs:complexType><xs:sequence>"
         "<xs:element name='a'/></xs:sequence><xs:attribute name='k' use='required'/>"
         "</xs:complexType></xs:element>",
         "<d k='1' xsi:nil='true'/>", "valid"},
        {"<xs:element name='d' nillable='true'><xs:complexType><xs:sequence>"
         "<xs:element name='a'/></xs:sequence><xs:attribute name='k' use='required'/>"
         "</xs:complexType></xs:element>",
         "<d xsi:nil='true'/>", "required but absent"},
        {"<xs:element name='d' nillable='true'><xs:complexType><xs:sequence>"
         "<xs:element name='a'/></xs:sequence></xs:complexType></xs:element>",
         "<d xsi:nil='true'><a/></d>", "nilled, yet not empty"},
        // not nillable: global and local declarations
        {"<xs:element name='d' type='xs:string'/>", "<d xsi:nil='true'/>", "not nillable"},
        {"<xs:element name='r'><xs:complexType><xs:sequence><xs:element name='d' "
         "type='xs:string'/></xs:sequence></xs:complexType></xs:element>",
         "<r><d xsi:nil='true'/></r>", "not nillable"},
        {"<xs:element name='r'><xs:complexType><xs:sequence><xs:element name='d' "
         "type='xs:int' nillable='true'/></xs:sequence></xs:complexType></xs:element>",
         "<r><d xsi:nil='true'/></r>", "valid"},
        {"<xs:element name='d' type='xs:string' nillable='true' fixed='F'/>",
         "<d xsi:nil='true'/>", "fixed value"},
    };
    // Runs the nil rows through the same splice and substring check.
    run_cases(cases, std::size(cases));
}

TEST(XsdVerdicts, EmptySimpleContent) {
    // Empty content is checked as the type's lexical value. It fails for xs:date and xs:int. It
    // passes for xs:string, xs:anyURI, xs:hexBinary (zero octets) and a list of xs:int (zero
    // items). The last row extends xs:decimal, so the empty content of d fails even though its
    // attribute u is accepted.
    const VerdictCase cases[] = {
        {"<xs:element name='d' type='xs:date'/>", "<d/>", "lexical value does not match"},
        {"<xs:element name='d' type='xs:int'/>", "<d></d>", "lexical value"},
        {"<xs:element name='d' type='xs:string'/>", "<d/>", "valid"},
        {"<xs:element name='d' type='xs:anyURI'/>", "<d/>", "valid"},
        {"<xs:element name='d' type='xs:hexBinary'/>", "<d/>", "valid"},
        {"<xs:element name='d'><xs:simpleType><xs:list itemType='xs:int'/></xs:simpleType>"
         "</xs:element>",
         "<d/>", "valid"},
        // a default or fixed value stands for the empty content
        {"<xs:element name='d' type='xs:date' default='2024-01-01'/>", "<d/>", "valid"},
        {"<xs:element name='d' type='xs:int' fixed='3'/>", "<d/>", "valid"},
        // simple content of a complex type
        {"<xs:element name='d'><xs:complexType><xs:simpleContent><xs:extension "
         "base='xs:decimal'><xs:attribute name='u'/></xs:extension></xs:simpleContent>"
         "</xs:complexType></xs:element>",
         "<d u='kg'/>", "lexical value"},
    };
    // Runs the empty-content rows.
    run_cases(cases, std::size(cases));
}

TEST(XsdVerdicts, AbstractAndBlock) {
    // head is abstract, so it can appear only through member, which names head as its substitution
    // group.
    const char* substitution =
        "<xs:element name='head' type='xs:string' abstract='true'/>"
        "<xs:element name='member' type='xs:string' substitutionGroup='head'/>"
        "<xs:element name='r'><xs:complexType><xs:sequence><xs:element ref='head'/>"
        "</xs:sequence></xs:complexType></xs:element>";
    // The same group, but head blocks substitution, so member cannot take head's place inside r.
    const char* blocked_head =
        "<xs:element name='head' type='xs:string' block='substitution'/>"
        "<xs:element name='member' type='xs:string' substitutionGroup='head'/>"
        "<xs:element name='r'><xs:complexType><xs:sequence><xs:element ref='head'/>"
        "</xs:sequence></xs:complexType></xs:element>";
    // A has only an optional x, so an empty instance fits A, B (an extension adding nothing) and C
    // (a restriction keeping nothing beyond A).
    const char* types =
        "<xs:complexType name='A'><xs:sequence><xs:element name='x' minOccurs='0'/>"
        "</xs:sequence></xs:complexType>"
        "<xs:complexType name='B'><xs:complexContent><xs:extension base='A'/>"
        "</xs:complexContent></xs:complexType>"
        "<xs:complexType name='C'><xs:complexContent><xs:restriction base='A'/>"
        "</xs:complexContent></xs:complexType>";
    // Here block sits on the element declaration e.
    const std::string block_ext = std::string(types) +
                                  "<xs:element name='e' type='A' block='extension'/>";
    // Here block sits on type A itself. find on one copy of types gives the position of the first
    // "name='A'", which is the type definition, since "base='A'" does not match. The 8 replaced
    // characters are exactly "name='A'" in a second copy of the same text, so the position holds
    // there.
    const std::string block_type = std::string(types).replace(
                                       std::string(types).find("name='A'"), 8,
                                       "name='A' block='extension'") +
                                   "<xs:element name='e' type='A'/>";
    // Rows take c_str() of block_ext and block_type, declared above in the same scope, so the
    // pointers stay valid through run_cases.
    const VerdictCase cases[] = {
        {"<xs:element name='a' abstract='true' type='xs:string'/>", "<a>x</a>", "abstract"},
        {substitution, "<r><member>x</member></r>", "valid"},
        {substitution, "<r><head>x</head></r>", "abstract"},
        {"<xs:complexType name='T' abstract='true'/><xs:element name='a' type='T'/>", "<a/>",
         "type 'T' is abstract"},
        {"<xs:complexType name='T' abstract='true'/><xs:complexType name='U'>"
         "<xs:complexContent><xs:extension base='T'/></xs:complexContent></xs:complexType>"
         "<xs:element name='a' type='T'/>",
         "<a xsi:type='U'/>", "valid"},
        {block_ext.c_str(), "<e xsi:type='B'/>", "is not validly derived"},
        {block_ext.c_str(), "<e xsi:type='C'/>", "valid"},
        {block_type.c_str(), "<e xsi:type='B'/>", "is not validly derived"},
        {block_type.c_str(), "<e xsi:type='C'/>", "valid"},
        {blocked_head, "<r><head>x</head></r>", "valid"},
        {blocked_head, "<r><member>x</member></r>", "children do not match"},
    };
    // Runs the abstract and block rows.
    run_cases(cases, std::size(cases));
}

TEST(XsdVerdicts, SkipWildcardTakesChildrenUnvalidated) {
    // The skip wildcard takes the first child whatever its name, without checking it. The optional
    // ref to e can only take a second child.
    const char* skip = "<xs:element name='e' type='xs:int'/>"
                       "<xs:element name='r'><xs:complexType><xs:sequence>"
                       "<xs:any processContents='skip'/><xs:element ref='e' minOccurs='0'/>"
                       "</xs:sequence></xs:complexType></xs:element>";
    // A lax wildcard validates a child whenever a global declaration matches its name. e has one,
    // so its xs:int type applies.
    const char* lax = "<xs:element name='e' type='xs:int'/>"
                      "<xs:element name='r'><xs:complexType><xs:sequence>"
                      "<xs:any processContents='lax'/></xs:sequence></xs:complexType>"
                      "</xs:element>";
    // In "<r><e>x</e></r>" the one e is taken by the wildcard, so 'x' is never checked. In the
    // two-e instance, the second e ("y") goes to the declaration and fails.
    const VerdictCase cases[] = {
        {skip, "<r><e>x</e></r>", "valid"},
        // the same name after it is taken by the declaration
        {skip, "<r><e>x</e><e>y</e></r>", "element 'e': lexical value"},
        {lax, "<r><e>x</e></r>", "element 'e': lexical value"},
    };
    run_cases(cases, std::size(cases));
}

// The whole schema text is written out because blockDefault must sit on xs:schema itself, which
// kXs fixes. '#all' blocks C as a restriction of A. Naming A, the declared type itself, is still
// allowed.
TEST(XsdVerdicts, BlockDefault) {
    // blockDefault on the schema element stands for block on every declaration and type
    const std::string schema =
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' blockDefault='#all'>"
        "<xs:complexType name='A'/><xs:complexType name='C'><xs:complexContent>"
        "<xs:restriction base='A'/></xs:complexContent></xs:complexType>"
        "<xs:element name='e' type='A'/></xs:schema>";
    xsd_test::CompiledSchema compiled(schema);
    // Validated without run_cases, so kXsi is added here. The xs prefix is not needed because the
    // xsi:type values are unprefixed.
    EXPECT_NE(compiled.validate("<e " + kXsi + " xsi:type='C'/>").find("is not validly derived"),
              std::string::npos);
    EXPECT_EQ(compiled.validate("<e " + kXsi + " xsi:type='A'/>"), "valid");
}

// A restriction of `base` with one facet, as the type of element d.
std::string restricted(const char* base, const char* facets) {
    // The facets text is pasted verbatim inside xs:restriction, so it may hold more than one
    // facet.
    return std::string("<xs:element name='d'><xs:simpleType><xs:restriction base='") + base +
           "'>" + facets + "</xs:restriction></xs:simpleType></xs:element>";
}

// 2000-01-01T13:00:00+02:00 is 11:00Z, under the exclusive 12:00Z bound. A zone-less value is
// taken as any instant within 14 hours either side. Thus 11:00 spans 21:00Z the day before to
// 01:00Z the day after, which straddles the bound and fails. 1999-12-31T20:00:00 reaches at most
// 2000-01-01T10:00Z, so it passes. P1M is 28 to 31 days, so it is unordered with P30D. P11M is
// under the 12 months of P1Y. PT24H equals P1D.
TEST(XsdVerdicts, FacetsAndFixedValuesByValue) {
    struct Row {
        const char* base;
        const char* facets;
        const char* text;
        bool valid;
    };
    const Row rows[] = {
        // dates: bounds with and without time zone
        {"xs:date", "<xs:maxInclusive value='2000-01-01'/>", "2024-06-01", false},
        {"xs:date", "<xs:maxInclusive value='2000-01-01'/>", "1999-12-31", true},
        {"xs:date", "<xs:maxInclusive value='2000-01-01'/>", "2000-01-01", true},
        {"xs:dateTime", "<xs:maxExclusive value='2000-01-01T12:00:00Z'/>",
         "2000-01-01T13:00:00+02:00", true},
        {"xs:dateTime", "<xs:maxExclusive value='2000-01-01T12:00:00Z'/>",
         "2000-01-01T12:00:00Z", false},
        // no time zone: within 14 hours of the bound the order is not known, so it fails
        {"xs:dateTime", "<xs:maxInclusive value='2000-01-01T12:00:00Z'/>",
         "2000-01-01T11:00:00", false},
        {"xs:dateTime", "<xs:maxInclusive value='2000-01-01T12:00:00Z'/>",
         "1999-12-31T20:00:00", true},
        {"xs:time", "<xs:minInclusive value='08:00:00'/>", "07:59:59.5", false},
        {"xs:gYear", "<xs:minExclusive value='1999'/>", "2000", true},
        // durations: P30D is past P1D; P1M and P30D have no order
        {"xs:duration", "<xs:maxInclusive value='P1D'/>", "P30D", false},
        {"xs:duration", "<xs:maxInclusive value='P1D'/>", "PT24H", true},
        {"xs:duration", "<xs:maxInclusive value='P30D'/>", "P1M", false},
        {"xs:duration", "<xs:maxInclusive value='P1Y'/>", "P11M", true},
        // decimals compare exactly, past the 17 digits of a double
        {"xs:decimal", "<xs:maxInclusive value='0.1'/>", "0.10000000000000000001", false},
        {"xs:decimal", "<xs:maxInclusive value='0.1'/>", "0.1000000000000000000", true},
        {"xs:integer", "<xs:maxExclusive value='12345678901234567890'/>",
         "12345678901234567889", true},
        {"xs:integer", "<xs:maxExclusive value='12345678901234567890'/>",
         "12345678901234567890", false},
        {"xs:double", "<xs:maxInclusive value='10'/>", "1e1", true},
        // enumerations by value
        {"xs:decimal", "<xs:enumeration value='1.0'/>", "1", true},
        {"xs:decimal", "<xs:enumeration value='1.0'/>", "+1", true},
        {"xs:decimal", "<xs:enumeration value='1.0'/>", "1.01", false},
        {"xs:hexBinary", "<xs:enumeration value='0A'/>", "0a", true},
        {"xs:boolean", "<xs:enumeration value='true'/>", "1", true},
        {"xs:date", "<xs:enumeration value='2024-01-01Z'/>", "2024-01-01+00:00", true},
        {"xs:string", "<xs:enumeration value='1.0'/>", "1", false},
        // the built-in checks come first
        {"xs:date", "<xs:minInclusive value='2000-01-01'/>", "2024-02-29", true},
        {"xs:date", "<xs:minInclusive value='2000-01-01'/>", "2023-02-29", false},
    };
    // Each row compiles its own schema and is judged only as valid or not; its message text is not
    // checked.
    for (const Row& r : rows) {
        xsd_test::CompiledSchema schema(kXs + restricted(r.base, r.facets) + "</xs:schema>");
        // The instance needs no namespace declarations, so it is built directly rather than
        // through run_cases.
        const std::string got = schema.validate(std::string("<d>") + r.text + "</d>");
        // The reported text is shown only when the verdict disagrees with the row.
        EXPECT_EQ(got == "valid", r.valid) << r.base << " " << r.facets << " " << r.text << ": "
                                           << got;
    }
    // Fixed values compare in the value space: 01 equals 1 as xs:int, 1 equals true as xs:boolean,
    // and 01.50 equals 1.5 as xs:decimal. Strings compare by their characters, so 01 is not 1.
    // xs:token collapses " a  b " to "a b" before comparing.
    const VerdictCase fixed[] = {
        {"<xs:element name='d' type='xs:int' fixed='1'/>", "<d>01</d>", "valid"},
        {"<xs:element name='d' type='xs:int' fixed='1'/>", "<d>2</d>", "fixed value"},
        {"<xs:element name='d' type='xs:boolean' fixed='true'/>", "<d>1</d>", "valid"},
        {"<xs:element name='d' type='xs:string' fixed='1'/>", "<d>01</d>", "fixed value"},
        {"<xs:element name='d' type='xs:token' fixed='a b'/>", "<d> a  b </d>", "valid"},
        {"<xs:element name='d'><xs:complexType><xs:attribute name='a' type='xs:decimal' "
         "fixed='1.5'/></xs:complexType></xs:element>",
         "<d a='01.50'/>", "valid"},
        {"<xs:element name='d'><xs:complexType><xs:attribute name='a' type='xs:decimal' "
         "fixed='1.5'/></xs:complexType></xs:element>",
         "<d a='1.51'/>", "value does not match the fixed value"},
    };
    // Runs the fixed-value rows with the xsi and xs splice.
    run_cases(fixed, std::size(fixed));
}

// These schemas never compile, so the C API is called directly to read the status and error text
// that CompiledSchema does not expose. These bad bounds are expected to give status -2.
TEST(XsdVerdicts, BoundFacetValuesAreCheckedAtCompile) {
    const struct {
        const char* base;
        const char* facets;
        const char* message;
    } refused[] = {
        {"xs:string", "<xs:maxInclusive value='10'/>", "facet 'maxInclusive' does not apply"},
        {"xs:date", "<xs:maxInclusive value='2000-13-01'/>",
         "facet 'maxInclusive': '2000-13-01' is not a valid value of the base type"},
        {"xs:int", "<xs:minExclusive value='x'/>", "is not a valid value of the base type"},
    };
    for (const auto& r : refused) {
        const std::string text = kXs + restricted(r.base, r.facets) + "</xs:schema>";
        int32_t status = 0;
        // The error text is read from the returned handle. An absent message is turned into an
        // empty string before searching, and the handle is freed whatever the status.
        MorvaneXsd* xsd = morvane_xsd_compile(text.data(), text.size(), &status);
        EXPECT_EQ(status, -2) << r.facets;
        const char* message = morvane_xsd_error(xsd);
        EXPECT_NE(std::string(message ? message : "").find(r.message), std::string::npos)
            << (message ? message : "(none)");
        morvane_xsd_free(xsd);
    }
}

// A root r of items i (attribute id of type `id_type`) and j (attribute id, xs:string), refs f
// (attribute to of type `id_type`), with `constraints` on r.
std::string keyed(const char* id_type, const std::string& constraints) {
    // The choice is unbounded, so i, j, d and f may appear in any number and order. i's id and f's
    // to share id_type, while j's id stays xs:string and d's content is xs:date. This lets rows
    // compare equal text held in different types.
    return std::string("<xs:element name='r'><xs:complexType><xs:choice maxOccurs='unbounded'>"
                       "<xs:element name='i'><xs:complexType><xs:attribute name='id' type='") +
           id_type +
           "'/></xs:complexType></xs:element>"
           "<xs:element name='j'><xs:complexType><xs:attribute name='id' type='xs:string'/>"
           "</xs:complexType></xs:element>"
           "<xs:element name='d' type='xs:date'/>"
           "<xs:element name='f'><xs:complexType><xs:attribute name='to' type='" +
           id_type + "'/></xs:complexType></xs:element></xs:choice></xs:complexType>" +
           constraints + "</xs:element>";
}

std::string constraint(const char* kind, const char* name, const char* selector,
                       const char* field, const char* refer = nullptr) {
    // The refer attribute is written only when refer is given. For example, ("keyref", "ref", "f",
    // "@to", "k") gives "<xs:keyref name='ref' refer='k'><xs:selector xpath='f'/><xs:field
    // xpath='@to'/></xs:keyref>".
    return std::string("<xs:") + kind + " name='" + name + "'" +
           (refer ? std::string(" refer='") + refer + "'" : "") + "><xs:selector xpath='" +
           selector + "'/><xs:field xpath='" + field + "'/></xs:" + kind + ">";
}

// Selectors and fields share the process-wide cache of parsed expressions, which outlives the
// schemas: unused entries and the thread's caches are dropped around the test for the leak check.
class XsdIdentityVerdicts : public testing::Test {
protected:
    // Dropping before the test keeps entries from earlier tests out of the leak check of this one.
    void SetUp() override { morvane::xpath::expr_cache_drop_unused(); }
    // Cleanup runs in this order: unused cache entries are dropped first, then the thread's caches
    // are released.
    void TearDown() override {
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
    }
};

TEST_F(XsdIdentityVerdicts, ConstraintsOnLocalDeclarationsWithTypedValues) {
    // The selector 'i|j' gathers ids from both i and j, so one constraint compares values of two
    // different types.
    const std::string unique_id = constraint("unique", "u", "i|j", "@id");
    const std::string key_and_ref =
        constraint("key", "k", "i", "@id") + constraint("keyref", "ref", "f", "@to", "k");
    // id on this local i has no type attribute, so 'a' and 'b' are compared as given. The key sits
    // on l, a declaration local to r.
    const std::string local =
        "<xs:element name='r'><xs:complexType><xs:sequence><xs:element name='l'>"
        "<xs:complexType><xs:sequence><xs:element name='i' maxOccurs='unbounded'>"
        "<xs:complexType><xs:attribute name='id'/></xs:complexType></xs:element>"
        "</xs:sequence></xs:complexType>" +
        constraint("key", "k", "i", "@id") +
        "</xs:element></xs:sequence></xs:complexType></xs:element>";
    // The field '.' takes d's own xs:date content as the value.
    const std::string dates = keyed("xs:int", constraint("unique", "u", "d", "."));
    const std::string int_unique = keyed("xs:int", unique_id);
    const std::string string_unique = keyed("xs:string", unique_id);
    const std::string decimal_unique = keyed("xs:decimal", unique_id);
    const std::string int_keyref = keyed("xs:int", key_and_ref);
    const VerdictCase cases[] = {
        // a key on a local declaration holds
        {local.c_str(), "<r><l><i id='a'/><i id='a'/></l></r>", "key 'k': duplicate key tuple"},
        {local.c_str(), "<r><l><i id='a'/><i id='b'/></l></r>", "valid"},
        // field values compare in their type's value space
        {int_unique.c_str(), "<r><i id='1'/><i id='01'/></r>", "duplicate"},
        {string_unique.c_str(), "<r><i id='1'/><i id='01'/></r>", "valid"},
        {decimal_unique.c_str(), "<r><i id='1.0'/><i id='+1'/></r>",
         "duplicate"},
        // values of different primitive types are never equal
        {int_unique.c_str(), "<r><i id='1'/><j id='1'/></r>", "valid"},
        {dates.c_str(), "<r><d>2024-01-01Z</d><d>2024-01-01+00:00</d></r>", "duplicate"},
        {dates.c_str(), "<r><d>2024-01-01Z</d><d>2024-01-01</d></r>", "valid"},
        // a keyref finds its key by value; a miss names the keyref, the value and the key
        {int_keyref.c_str(), "<r><i id='1'/><f to='01'/></r>", "valid"},
        {int_keyref.c_str(), "<r><i id='1'/>\n<f to='9'/></r>",
         "element 'f' @2:12: keyref 'ref': value '9' does not match any key of 'k'"},
    };
    // Runs the identity-constraint rows.
    run_cases(cases, std::size(cases));
}

// Nothing here uses a prefix: the default namespace makes 'date', 'int' and 'decimal' the built-in
// types.
TEST(XsdVerdicts, TypeNamesResolveInTheirScope) {
    // unprefixed names where the default namespace is the XML Schema namespace are built-ins
    xsd_test::CompiledSchema schema(
        "<schema xmlns='http://www.w3.org/2001/XMLSchema'><element name='d' type='date'/>"
        "<element name='l'><simpleType><list itemType='int'/></simpleType></element>"
        "<element name='r'><simpleType><restriction base='decimal'><maxExclusive value='1'/>"
        "</restriction></simpleType></element></schema>");
    EXPECT_EQ(schema.validate("<d>2024-01-01</d>"), "valid");
    // 'x' is not a date. The check that follows shows that list items are typed too.
    EXPECT_NE(schema.validate("<d>x</d>").find("lexical value"), std::string::npos);
    EXPECT_EQ(schema.validate("<l>1 2</l>"), "valid");
    EXPECT_NE(schema.validate("<l>1 x</l>").find("lexical value"), std::string::npos);
    // 1.0 is not below the exclusive bound 1, and the facet failure uses the "lexical value"
    // wording.
    EXPECT_NE(schema.validate("<r>1.0</r>").find("lexical value"), std::string::npos);
}

// Compile and validation with every allocation failing in turn: a schema that uses xsi:type,
// xsi:nil, a key on a local declaration with typed fields and a category pattern either gives
// no schema (status -1) or a verdict that is never "valid" by accident.
TEST_F(XsdIdentityVerdicts, EveryAllocationFailureGivesNoSchemaOrNoValidVerdict) {
    // A single schema exercising xsi:type via kAddresses, a nillable date, a pattern using Unicode
    // categories and a key with xs:int fields on a local declaration.
    const std::string schema =
        kXs + kAddresses +
        "<xs:element name='list'><xs:complexType><xs:sequence>"
        "<xs:element name='l'><xs:complexType><xs:sequence>"
        "<xs:element name='i' maxOccurs='unbounded'><xs:complexType>"
        "<xs:attribute name='id' type='xs:int'/></xs:complexType></xs:element>"
        "<xs:element name='n' type='xs:date' nillable='true'/>"
        "<xs:element name='w'><xs:simpleType><xs:restriction base='xs:string'>"
        "<xs:pattern value='\\p{Lu}\\p{L}*'/></xs:restriction></xs:simpleType></xs:element>"
        "<xs:element name='to' type='Addr'/></xs:sequence></xs:complexType>"
        "<xs:key name='k'><xs:selector xpath='i'/><xs:field xpath='@id'/></xs:key></xs:element>"
        "</xs:sequence></xs:complexType></xs:element></xs:schema>";
    // The ids 1 and 02 differ as xs:int, so the key holds. w's content is given as UTF-8 escape
    // bytes and is checked against the \p{Lu}\p{L}* pattern.
    const std::string text = "<list " + kXsi + "><l><i id='1'/><i id='02'/><n xsi:nil='true'/>"
                             "<w>\xC3\x89t\xC3\xA9</w><to xsi:type='USAddr'><name/><zip/></to>"
                             "</l></list>";
    int status = 0;
    // The document is parsed once outside the walk. Every pass compiles and validates against this
    // same document, which is freed only after the walk.
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
    ASSERT_NE(doc, nullptr);
    // The lambda reports whether validation returned 1. The count that comes back must exceed 50.
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        // 99 is neither 0 nor -1, so a compile that leaves the status untouched fails one of the
        // two expectations.
        int32_t compiled = 99;
        MorvaneXsd* xsd = morvane_xsd_compile(schema.data(), schema.size(), &compiled);
        bool ok = false;
        if (xsd) {
            EXPECT_EQ(compiled, 0) << morvane_xsd_error(xsd);
            // A handle that compiled must report status 0, and only a result of exactly 1 counts
            // as valid.
            ok = morvane_xsd_validate(xsd, doc) == 1;
        } else {
            // No handle means compilation failed, and the status must then be -1.
            EXPECT_EQ(compiled, -1);
        }
        morvane_xsd_free(xsd);
        // The pause is alive while the expression cache and the thread's caches are dropped below.
        morvane_test::FailurePause pause;
        // Done inside every pass rather than only in TearDown, so entries the failed pass left in
        // the shared cache do not outlive it.
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
        return ok;
    });
    EXPECT_GT(walked, 50);
    // The document is freed only after the walk, since every pass validates against it.
    morvane_document_free(doc);
}

} // namespace
