// Schemas that the compile tests and the peer comparisons share: the refusal of each checked
// constraint with its message, accepted neighbours of those refusals, unique particle
// attribution, and schemas of several files in the shapes real schemas take.
#pragma once

#include <string>

namespace validate_cases {

// Wraps a body of top-level declarations in an xs:schema element that binds the xs prefix, so
// bodies must write every schema element with xs:. attributes is appended after one space only
// when it is non-empty. For example, schema_text("", "targetNamespace='urn:t'") yields a start tag
// ending in targetNamespace='urn:t'>, followed directly by the end tag.
inline std::string schema_text(const std::string& body, const std::string& attributes = "") {
    // Both branches of the conditional become std::string, which lets the sum begin with a string
    // literal. An empty attributes adds nothing, not even a space.
    return "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'" +
           (attributes.empty() ? "" : " " + attributes) + ">" + body + "</xs:schema>";
}

// A schema body with attributes of its schema element, refused with this message.
struct SchemaRefusalCase {
    // Top-level schema children, written with the xs prefix. It is empty in the one row that is
    // refused for its schema attributes alone.
    const char* body;
    // Attribute text for the schema element itself, empty when none is needed. The xsi row puts
    // its targetNamespace here.
    const char* attributes;
    // The full expected message: the constraint name, a colon, then the explanation, with names
    // quoted as each row shows.
    const char* message;
};

// The rows run from unresolved names, through attributes out of place or in forbidden pairs,
// occurrence bounds, derivation checks, unresolvable references and non-deterministic models, to
// the xsi target namespace, an unsupported pattern property and a self-referencing group. Name
// formats differ by constraint. src-resolve messages give only the local name, even for p:T.
// src-element.2 messages give an expanded name in braces: '{}nope' for no namespace and '{urn:p}a'
// for a prefixed ref. The group g refers to itself twice in its own sequence, and the
// circular-reference message names it.
inline constexpr SchemaRefusalCase kSchemaRefusalCases[] = {
    // a name that no component bears, wherever it is written
    {"<xs:element name='d' type='NoSuchType'/>", "",
     "src-resolve: type 'NoSuchType' is not defined"},
    {"<xs:element name='r'><xs:complexType><xs:sequence><xs:element name='d' type='p:T' "
     "xmlns:p='urn:p'/></xs:sequence></xs:complexType></xs:element>",
     "", "src-resolve: type 'T' is not defined"},
    {"<xs:attribute name='a' type='Nope'/>", "", "src-resolve: type 'Nope' is not defined"},
    {"<xs:complexType name='d'><xs:complexContent><xs:extension base='B'/>"
     "</xs:complexContent></xs:complexType>",
     "", "src-resolve: type 'B' is not defined"},
    {"<xs:simpleType name='d'><xs:restriction base='B'/></xs:simpleType>", "",
     "src-resolve: type 'B' is not defined"},
    {"<xs:simpleType name='d'><xs:list itemType='I'/></xs:simpleType>", "",
     "src-resolve: type 'I' is not defined"},
    {"<xs:simpleType name='d'><xs:union memberTypes='xs:int xsd:date M' "
     "xmlns:xsd='http://www.w3.org/2001/XMLSchema'/></xs:simpleType>",
     "", "src-resolve: type 'M' is not defined"},
    {"<xs:element name='m' substitutionGroup='head'/>", "",
     "src-resolve: element 'head' is not defined"},
    {"<xs:element name='a' type='xs:string' minOccurs='0'/>", "",
     "src-element: The attribute 'minOccurs' is not allowed on xs:element"},
    {"<xs:annotation source='x'/>", "",
     "src-annotation: The attribute 'source' is not allowed on xs:annotation"},
    {"<xs:attribute name='a' use='required'/>", "",
     "src-attribute: The attribute 'use' is not allowed on xs:attribute"},
    {"<xs:element name='a'/><xs:complexType name='t'><xs:sequence>"
     "<xs:element name='b' ref='a'/></xs:sequence></xs:complexType>",
     "", "src-attribute.1: xs:element cannot carry both 'name' and 'ref'"},
    {"<xs:complexType name='t'><xs:attribute type='xs:string'/></xs:complexType>", "",
     "src-attribute.1: xs:attribute requires 'name' or 'ref'"},
    {"<xs:attribute name='xmlns'/>", "",
     "scc-no-xmlns: an attribute declaration must not be named 'xmlns'"},
    {"<xs:element name='a' default='1' fixed='1'/>", "",
     "src-element.1: xs:element cannot carry both 'default' and 'fixed'"},
    {"<xs:element name='a' type='xs:string'><xs:simpleType><xs:restriction "
     "base='xs:string'/></xs:simpleType></xs:element>",
     "", "src-element.3: xs:element cannot carry both a 'type' attribute and an inline type child"},
    {"<xs:complexType name='t'><xs:sequence><xs:element name='a' minOccurs='2'/>"
     "</xs:sequence></xs:complexType>",
     "", "occurrence: xs:element minOccurs (2) exceeds maxOccurs (1)"},
    {"<xs:complexType name='b' mixed='true'/><xs:complexType name='d'><xs:complexContent>"
     "<xs:extension base='b'><xs:sequence><xs:element name='e'/></xs:sequence></xs:extension>"
     "</xs:complexContent></xs:complexType>",
     "",
     "derivation-ok: the content type of both, the type and its base type, must either "
     "'mixed' or 'element-only'"},
    {"<xs:complexType name='b'/><xs:complexType name='d'><xs:complexContent>"
     "<xs:restriction base='b'><xs:anyAttribute/></xs:restriction></xs:complexContent>"
     "</xs:complexType>",
     "",
     "derivation-ok-restriction-4.1: the complex type definition has an attribute wildcard, "
     "but the base complex type definition 'b' does not have one"},
    {"<xs:complexType name='b'><xs:anyAttribute namespace='urn:x urn:y'/></xs:complexType>"
     "<xs:complexType name='d'><xs:complexContent><xs:restriction base='b'>"
     "<xs:anyAttribute namespace='urn:z'/></xs:restriction></xs:complexContent>"
     "</xs:complexType>",
     "",
     "derivation-ok-restriction-4.1: the attribute wildcard is not a valid subset of the "
     "wildcard in the base complex type definition 'b'"},
    // ##any is wider than any list of namespaces
    {"<xs:complexType name='b'><xs:anyAttribute namespace='urn:x'/></xs:complexType>"
     "<xs:complexType name='d'><xs:complexContent><xs:restriction base='b'><xs:anyAttribute/>"
     "</xs:restriction></xs:complexContent></xs:complexType>",
     "",
     "derivation-ok-restriction-4.1: the attribute wildcard is not a valid subset of the "
     "wildcard in the base complex type definition 'b'"},
    {"<xs:complexType name='t'><xs:sequence><xs:element ref='nope'/></xs:sequence>"
     "</xs:complexType>",
     "", "src-element.2: The QName value '{}nope' does not resolve to a(n) element declaration"},
    {"<xs:complexType name='t'><xs:attribute ref='p:a' xmlns:p='urn:p'/></xs:complexType>", "",
     "src-element.2: The QName value '{urn:p}a' does not resolve to a(n) attribute "
     "declaration"},
    {"<xs:complexType name='t'><xs:choice><xs:element name='a'/><xs:element name='a'/>"
     "</xs:choice></xs:complexType><xs:element name='r' type='t'/>",
     "", "upa: the content model is not deterministic: ambiguous choice branches"},
    {"<xs:complexType name='t'><xs:sequence><xs:element name='a' minOccurs='0'/>"
     "<xs:element name='a'/></xs:sequence></xs:complexType><xs:element name='r' type='t'/>",
     "",
     "upa: the content model is not deterministic: an optional or repeating particle "
     "overlaps a following particle"},
    {"", "targetNamespace='http://www.w3.org/2001/XMLSchema-instance'",
     "scc-no-xsi: the target namespace must not be "
     "'http://www.w3.org/2001/XMLSchema-instance'"},
    {"<xs:simpleType name='s'><xs:restriction base='xs:string'>"
     "<xs:pattern value='\\p{IsKlingon}+'/></xs:restriction></xs:simpleType>",
     "",
     "pattern: '\\p{IsKlingon}+' is not a supported regular expression (unknown property "
     "name at offset 0)"},
    {"<xs:group name='g'><xs:sequence><xs:group ref='g'/><xs:group ref='g'/></xs:sequence>"
     "</xs:group>",
     "", "mg-props-correct.2: circular group reference 'g'"},
};

// Schema bodies that compile.
inline constexpr const char* kSchemaAcceptedBodies[] = {
    // references resolve once every global exists: a member type declared after its union, a
    // member written with another prefix of the XML Schema namespace
    "<xs:simpleType name='u'><xs:union memberTypes='xsd:int later' "
    "xmlns:xsd='http://www.w3.org/2001/XMLSchema'/></xs:simpleType>"
    "<xs:simpleType name='later'><xs:restriction base='xs:string'/></xs:simpleType>",
    // occurrence attributes and use on local declarations
    "<xs:complexType name='t'><xs:sequence><xs:element name='a' minOccurs='0' "
    "maxOccurs='unbounded'/></xs:sequence><xs:attribute name='x' use='required'/>"
    "</xs:complexType>",
    // an empty default next to a fixed value
    "<xs:element name='a' default='' fixed='1'/>",
    // minOccurs 2 with an unbounded maximum, and a negative minOccurs (not examined)
    "<xs:complexType name='t'><xs:sequence><xs:element name='a' minOccurs='2' "
    "maxOccurs='unbounded'/><xs:element name='b' minOccurs='-1'/></xs:sequence>"
    "</xs:complexType>",
    // both mixed
    "<xs:complexType name='b' mixed='true'/><xs:complexType name='d' mixed='1'>"
    "<xs:complexContent><xs:extension base='b'/></xs:complexContent></xs:complexType>",
    // a wildcard subset, and anything against ##any
    "<xs:complexType name='b'><xs:anyAttribute namespace='urn:x urn:y urn:z'/>"
    "</xs:complexType><xs:complexType name='d'><xs:complexContent><xs:restriction base='b'>"
    "<xs:anyAttribute namespace='urn:y urn:x'/></xs:restriction></xs:complexContent>"
    "</xs:complexType><xs:complexType name='a'><xs:anyAttribute/></xs:complexType>"
    "<xs:complexType name='e'><xs:complexContent><xs:restriction base='a'>"
    "<xs:anyAttribute namespace='##other'/></xs:restriction></xs:complexContent>"
    "</xs:complexType>",
    // a group reference; xml:lang needs no import
    "<xs:group name='g'><xs:sequence/></xs:group><xs:complexType name='t'><xs:sequence>"
    "<xs:group ref='g'/></xs:sequence><xs:attribute ref='xml:lang'/></xs:complexType>",
    // attributes of other namespaces are allowed anywhere
    "<xs:annotation xmlns:doc='urn:doc' doc:note='n'/>",
    // an extension with no content of its own keeps its base's content, mixed or not
    "<xs:complexType name='b' mixed='true'><xs:sequence><xs:element name='e'/></xs:sequence>"
    "</xs:complexType><xs:complexType name='d'><xs:complexContent><xs:extension base='b'>"
    "<xs:attribute name='a'/></xs:extension></xs:complexContent></xs:complexType>",
};

// A content model of a complex type in a schema with target namespace urn:t, and whether the
// schema compiles (it does not when one element could match two particles).
struct UpaCase {
    // A fragment placed as is inside the complex type t by upa_schema; each row uses one xs:choice
    // or xs:sequence.
    const char* model;
    // True when the schema built by upa_schema must compile, and false when a single element could
    // match two particles.
    bool compiles;
};

// A skippable a, then b, then a compiles, because b separates them. A skippable a directly before
// a, or before a skippable b and then a, is refused. Counts matter: a with maxOccurs 3 before
// another a is ambiguous, but b exactly twice before a third b is not. The wildcard rows hinge on
// urn:t, the target namespace set by upa_schema. ##other and 'urn:tt urn:other' leave it out and
// compile; ##targetNamespace and 'urn:other urn:t' include it and are refused.
inline constexpr UpaCase kUpaCases[] = {
    {"<xs:choice><xs:element name='a'/><xs:element name='a'/></xs:choice>", false},
    {"<xs:choice><xs:element name='a'/><xs:any namespace='##other'/></xs:choice>", true},
    {"<xs:choice><xs:element name='a'/><xs:any namespace='##targetNamespace'/></xs:choice>", false},
    {"<xs:sequence><xs:element name='a' minOccurs='0'/><xs:element name='b'/>"
     "<xs:element name='a'/></xs:sequence>",
     true},
    {"<xs:sequence><xs:element name='a' minOccurs='0'/><xs:element name='a'/></xs:sequence>",
     false},
    {"<xs:sequence><xs:element name='a' minOccurs='0'/><xs:element name='b' minOccurs='0'/>"
     "<xs:element name='a'/></xs:sequence>",
     false},
    {"<xs:sequence><xs:any minOccurs='0'/><xs:any/></xs:sequence>", false},
    {"<xs:sequence><xs:element name='a' maxOccurs='unbounded'/><xs:element name='b'/>"
     "</xs:sequence>",
     true},
    {"<xs:sequence><xs:element name='a' maxOccurs='3'/><xs:element name='a'/>"
     "</xs:sequence>",
     false},
    // a namespace listed in a wildcard is matched as a whole token, not as a substring
    {"<xs:choice><xs:element name='a'/><xs:any namespace='urn:tt urn:other'/></xs:choice>", true},
    {"<xs:choice><xs:element name='a'/><xs:any namespace='urn:other urn:t'/></xs:choice>", false},
    {"<xs:choice><xs:sequence><xs:element name='a'/></xs:sequence>"
     "<xs:sequence><xs:element name='b' minOccurs='0'/><xs:element name='a'/></xs:sequence>"
     "</xs:choice>",
     false},
    // exactly two occurrences, then one more: the count decides, nothing is ambiguous
    {"<xs:sequence><xs:element name='a' minOccurs='0'/><xs:element name='b' minOccurs='2' "
     "maxOccurs='2'/><xs:element name='b'/></xs:sequence>",
     true},
    {"<xs:sequence><xs:element name='b' minOccurs='2' maxOccurs='3'/><xs:element name='b'/>"
     "</xs:sequence>",
     false},
    // a particle that never occurs competes with nothing
    {"<xs:sequence><xs:any maxOccurs='0' minOccurs='0'/><xs:element name='e'/></xs:sequence>",
     true},
};

// Sets urn:t as the target namespace and binds the prefix t to it, so type='t:t' on element r
// names the complex type t declared here. model is inserted unchanged between the complexType
// tags. For example, upa_schema("<xs:sequence/>") yields a type t with an empty sequence and one
// global element r of that type.
inline std::string upa_schema(const char* model) {
    // the element makes the type used: other processors check only the types they use
    return schema_text(std::string("<xs:complexType name='t'>") + model +
                           "</xs:complexType><xs:element name='r' type='t:t'/>",
                       "targetNamespace='urn:t' xmlns:t='urn:t'");
}

// A schema of up to four files, the first the one compiled; whether it compiles here.
struct SchemaFile {
    // The file's location, written relative in the same way as the schemaLocation values that
    // refer to it; for example, types/money.xsd is imported by invoice.xsd.
    const char* path;
    // The complete file text, including its own xs:schema element, rather than a body meant for
    // schema_text.
    const char* text;
};
struct SchemaSetCase {
    // Label of the row.
    const char* name;
    // Rows may list fewer than four files. Aggregate initialisation value-initialises the entries
    // left out, so their path and text are null pointers; the last two rows list only two files
    // each.
    SchemaFile files[4];
    // Whether compiling the first file, with the other listed files available under their paths,
    // must succeed.
    bool compiles;
};

// The first two rows are full schemas that compile. One is a single-file purchase order with a
// pattern-restricted SKU and a quantity bounded below 100. The other is an invoice in urn:inv that
// imports urn:party and urn:money and includes common.xsd. common.xsd declares no target
// namespace, so as a chameleon include its Code type and Stamp group join urn:inv and resolve
// unprefixed through xmlns='urn:inv'. The last two rows each test one rule: an include whose
// target namespace urn:b differs from the includer's urn:a is refused, while a schema without a
// target namespace may refer to o:x from the imported urn:o.
inline const SchemaSetCase kSchemaSetCases[] = {
    {"purchase order",
     {{"po.xsd",
       "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
       "<xs:annotation><xs:documentation xml:lang='en'>Purchase orders</xs:documentation>"
       "</xs:annotation>"
       "<xs:element name='purchaseOrder' type='PurchaseOrderType'/>"
       "<xs:element name='comment' type='xs:string'/>"
       "<xs:complexType name='PurchaseOrderType'><xs:sequence>"
       "<xs:element name='shipTo' type='USAddress'/><xs:element name='billTo' type='USAddress'/>"
       "<xs:element ref='comment' minOccurs='0'/><xs:element name='items' type='Items'/>"
       "</xs:sequence><xs:attribute name='orderDate' type='xs:date'/></xs:complexType>"
       "<xs:complexType name='USAddress'><xs:sequence>"
       "<xs:element name='name' type='xs:string'/><xs:element name='street' type='xs:string'/>"
       "<xs:element name='city' type='xs:string'/><xs:element name='state' type='xs:string'/>"
       "<xs:element name='zip' type='xs:decimal'/></xs:sequence>"
       "<xs:attribute name='country' type='xs:NMTOKEN' fixed='US'/></xs:complexType>"
       "<xs:complexType name='Items'><xs:sequence>"
       "<xs:element name='item' minOccurs='0' maxOccurs='unbounded'><xs:complexType>"
       "<xs:sequence><xs:element name='productName' type='xs:string'/>"
       "<xs:element name='quantity'><xs:simpleType><xs:restriction base='xs:positiveInteger'>"
       "<xs:maxExclusive value='100'/></xs:restriction></xs:simpleType></xs:element>"
       "<xs:element name='USPrice' type='xs:decimal'/><xs:element ref='comment' minOccurs='0'/>"
       "<xs:element name='shipDate' type='xs:date' minOccurs='0'/></xs:sequence>"
       "<xs:attribute name='partNum' type='SKU' use='required'/></xs:complexType></xs:element>"
       "</xs:sequence></xs:complexType>"
       "<xs:simpleType name='SKU'><xs:restriction base='xs:string'>"
       "<xs:pattern value='\\d{3}-[A-Z]{2}'/></xs:restriction></xs:simpleType></xs:schema>"}},
     true},
    {"namespaced invoice with imports and a chameleon include",
     {{"invoice.xsd",
       "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:inv' "
       "xmlns='urn:inv' xmlns:p='urn:party' xmlns:m='urn:money' elementFormDefault='qualified'>"
       "<xs:import namespace='urn:party' schemaLocation='party.xsd'/>"
       "<xs:import namespace='urn:money' schemaLocation='types/money.xsd'/>"
       "<xs:include schemaLocation='common.xsd'/>"
       "<xs:element name='invoice'><xs:complexType><xs:sequence>"
       "<xs:element name='number' type='Code'/><xs:element ref='p:seller'/>"
       "<xs:element ref='p:buyer'/><xs:element name='line' maxOccurs='unbounded'>"
       "<xs:complexType><xs:sequence><xs:element name='text' type='xs:string'/>"
       "<xs:element name='amount' type='m:Amount'/></xs:sequence>"
       "<xs:attribute name='n' type='xs:positiveInteger' use='required'/></xs:complexType>"
       "</xs:element><xs:element name='total' type='m:Amount'/></xs:sequence>"
       "<xs:attributeGroup ref='Stamp'/></xs:complexType></xs:element></xs:schema>"},
      {"common.xsd", "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                     "<xs:simpleType name='Code'><xs:restriction base='xs:token'>"
                     "<xs:pattern value='[A-Z]{3}-[0-9]{4}'/></xs:restriction></xs:simpleType>"
                     "<xs:attributeGroup name='Stamp'><xs:attribute name='issued' type='xs:date' "
                     "use='required'/><xs:attribute name='version' type='xs:string' fixed='1'/>"
                     "</xs:attributeGroup></xs:schema>"},
      {"party.xsd",
       "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:party' "
       "xmlns='urn:party' elementFormDefault='qualified'>"
       "<xs:complexType name='Party'><xs:sequence><xs:element name='name' type='xs:string'/>"
       "<xs:element name='vat' type='xs:string' minOccurs='0'/></xs:sequence>"
       "<xs:attribute name='id' type='xs:ID'/></xs:complexType>"
       "<xs:element name='seller' type='Party'/><xs:element name='buyer'><xs:complexType>"
       "<xs:complexContent><xs:extension base='Party'><xs:sequence>"
       "<xs:element name='account' type='xs:string'/></xs:sequence></xs:extension>"
       "</xs:complexContent></xs:complexType></xs:element></xs:schema>"},
      {"types/money.xsd",
       "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:money'>"
       "<xs:complexType name='Amount'><xs:simpleContent><xs:extension base='xs:decimal'>"
       "<xs:attribute name='currency' use='required'><xs:simpleType>"
       "<xs:restriction base='xs:string'><xs:length value='3'/></xs:restriction>"
       "</xs:simpleType></xs:attribute></xs:extension></xs:simpleContent></xs:complexType>"
       "</xs:schema>"}},
     true},
    {"include of another namespace",
     {{"main.xsd", "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' "
                   "targetNamespace='urn:a'><xs:include schemaLocation='b.xsd'/></xs:schema>"},
      {"b.xsd", "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' "
                "targetNamespace='urn:b'/>"}},
     false},
    {"reference into an import",
     {{"main.xsd", "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' xmlns:o='urn:o'>"
                   "<xs:import namespace='urn:o' schemaLocation='o.xsd'/>"
                   "<xs:element name='r'><xs:complexType><xs:sequence><xs:element ref='o:x'/>"
                   "</xs:sequence></xs:complexType></xs:element></xs:schema>"},
      {"o.xsd", "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:o'>"
                "<xs:element name='x' type='xs:int'/></xs:schema>"}},
     true},
};

} // namespace validate_cases
