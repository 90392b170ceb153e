// Schemas with instances that the validation tests and the peer comparisons share: a purchase
// order, content models, simple types, lists and unions, and a namespaced invoice that imports
// a second schema document. Each instance is valid or not as the comment beside it says.
#pragma once

#include <string>

namespace validate_cases {

// Attribute text ready to be spliced into an instance's start tag, binding the xsi prefix to the
// XML Schema instance namespace so that xsi-prefixed attributes resolve.
inline constexpr const char* kXsiDecl = "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'";

// Declarations in no target namespace, without the xs:schema element around them, so they are a
// schema body. Several global elements (qty, name, note, empty, code, amount, pair, fixed) exist
// so that each can be an instance root. Item's unit attribute has no type and so compares as a
// string: '1' matches and '01' does not. short3 counts characters: the UTF-8 "été" is three
// characters in five bytes and passes. Code narrows the simple content of codeBase, so 'ABCD'
// exceeds maxLength 3.
inline constexpr const char* kPurchaseOrder =
    "<xs:element name='order' type='Order'/>"
    "<xs:complexType name='Order'><xs:sequence>"
    "<xs:element name='item' type='Item' maxOccurs='unbounded'/></xs:sequence>"
    "<xs:attribute name='id' type='xs:ID'/></xs:complexType>"
    "<xs:complexType name='Item'><xs:sequence><xs:element name='name' type='short3'/>"
    "<xs:element name='qty' type='xs:int'/></xs:sequence>"
    "<xs:attribute name='sku' type='xs:NMTOKEN' use='required'/>"
    "<xs:attribute name='unit' fixed='1'/></xs:complexType>"
    "<xs:simpleType name='short3'><xs:restriction base='xs:string'>"
    "<xs:maxLength value='3'/></xs:restriction></xs:simpleType>"
    "<xs:element name='qty' type='xs:int'/>"
    "<xs:element name='name' type='short3'/>"
    "<xs:element name='note' type='Note'/><xs:complexType name='Note'/>"
    "<xs:element name='empty' type='Empty'/>"
    "<xs:complexType name='Empty'><xs:attribute name='a'/></xs:complexType>"
    "<xs:complexType name='codeBase'><xs:simpleContent><xs:extension base='xs:string'/>"
    "</xs:simpleContent></xs:complexType>"
    "<xs:complexType name='Code'><xs:simpleContent><xs:restriction base='codeBase'>"
    "<xs:maxLength value='3'/></xs:restriction></xs:simpleContent></xs:complexType>"
    "<xs:element name='code' type='Code'/>"
    "<xs:complexType name='QtyBase'><xs:simpleContent><xs:extension base='xs:int'/>"
    "</xs:simpleContent></xs:complexType>"
    "<xs:complexType name='Amount'><xs:simpleContent><xs:extension base='QtyBase'>"
    "<xs:attribute name='u' type='xs:NCName'/></xs:extension></xs:simpleContent>"
    "</xs:complexType><xs:element name='amount' type='Amount'/>"
    "<xs:element name='pair'><xs:complexType><xs:sequence>"
    "<xs:element name='a' type='xs:string'/><xs:element name='b' type='xs:string'/>"
    "</xs:sequence></xs:complexType></xs:element>"
    "<xs:element name='fixed' type='xs:string' fixed='F'/>";

// Content models, each the type of one global element.
inline constexpr const char* kContentModels =
    "<xs:element name='seq'><xs:complexType><xs:sequence><xs:element name='a'/>"
    "<xs:element name='b'/></xs:sequence></xs:complexType></xs:element>"
    "<xs:element name='all'><xs:complexType><xs:all><xs:element name='a'/>"
    "<xs:element name='b'/></xs:all></xs:complexType></xs:element>"
    "<xs:element name='choice'><xs:complexType><xs:choice maxOccurs='3'>"
    "<xs:element name='a'/><xs:element name='b'/></xs:choice></xs:complexType></xs:element>"
    "<xs:element name='zero'><xs:complexType><xs:sequence>"
    "<xs:element name='a' minOccurs='0' maxOccurs='0'/></xs:sequence></xs:complexType>"
    "</xs:element>"
    "<xs:element name='head' type='xs:string'/>"
    "<xs:element name='sub1' type='xs:string' substitutionGroup='head'/>"
    "<xs:element name='sub2' type='xs:string' substitutionGroup='sub1'/>"
    "<xs:element name='subst'><xs:complexType><xs:sequence><xs:element ref='head'/>"
    "</xs:sequence></xs:complexType></xs:element>"
    "<xs:element name='other'><xs:complexType><xs:sequence>"
    "<xs:any namespace='##other' processContents='lax'/></xs:sequence></xs:complexType>"
    "</xs:element>"
    "<xs:element name='two'><xs:complexType><xs:sequence>"
    "<xs:any namespace='urn:a urn:b' processContents='lax'/></xs:sequence>"
    "</xs:complexType></xs:element>"
    "<xs:element name='many'><xs:complexType><xs:sequence>"
    "<xs:element name='a' minOccurs='2' maxOccurs='6'/><xs:element name='b' "
    "minOccurs='0' maxOccurs='unbounded'/></xs:sequence></xs:complexType></xs:element>"
    "<xs:group name='g'><xs:sequence><xs:element name='x'/><xs:element name='y' "
    "minOccurs='0'/></xs:sequence></xs:group>"
    "<xs:element name='grouped'><xs:complexType><xs:sequence><xs:group ref='g' "
    "maxOccurs='2'/><xs:element name='z'/></xs:sequence></xs:complexType></xs:element>"
    "<xs:element name='plain' type='xs:string'/>"
    "<xs:element name='anything'/>"
    "<xs:element name='sub3' substitutionGroup='head'><xs:simpleType>"
    "<xs:restriction base='xs:string'><xs:maxLength value='2'/></xs:restriction>"
    "</xs:simpleType></xs:element>"
    "<xs:element name='sub4' substitutionGroup='sub1'/>";

// Simple types, each the type of the element of the same name.
inline constexpr const char* kSimpleTypes =
    "<xs:simpleType name='dec3'><xs:restriction base='xs:decimal'>"
    "<xs:totalDigits value='3'/></xs:restriction></xs:simpleType>"
    "<xs:element name='dec3' type='dec3'/>"
    "<xs:simpleType name='frac1'><xs:restriction base='xs:decimal'>"
    "<xs:fractionDigits value='1'/></xs:restriction></xs:simpleType>"
    "<xs:element name='frac1' type='frac1'/>"
    "<xs:simpleType name='max10'><xs:restriction base='xs:double'>"
    "<xs:maxInclusive value='10'/></xs:restriction></xs:simpleType>"
    "<xs:element name='max10' type='max10'/>"
    "<xs:simpleType name='hex2'><xs:restriction base='xs:hexBinary'>"
    "<xs:length value='2'/></xs:restriction></xs:simpleType>"
    "<xs:element name='hex2' type='hex2'/>"
    "<xs:simpleType name='ints'><xs:list itemType='xs:int'/></xs:simpleType>"
    "<xs:element name='ints' type='ints'/>"
    "<xs:simpleType name='ints2'><xs:restriction base='ints'><xs:minLength value='2'/>"
    "<xs:maxLength value='3'/></xs:restriction></xs:simpleType>"
    "<xs:element name='ints2' type='ints2'/>"
    "<xs:simpleType name='intOrDate'><xs:union memberTypes='xs:int xs:date'/>"
    "</xs:simpleType><xs:element name='intOrDate' type='intOrDate'/>"
    "<xs:simpleType name='sizes'><xs:union><xs:simpleType><xs:restriction base='xs:int'>"
    "<xs:minInclusive value='1'/><xs:maxInclusive value='9'/></xs:restriction>"
    "</xs:simpleType><xs:simpleType><xs:restriction base='xs:token'>"
    "<xs:enumeration value='small'/><xs:enumeration value='large'/></xs:restriction>"
    "</xs:simpleType></xs:union></xs:simpleType><xs:element name='sizes' type='sizes'/>"
    "<xs:simpleType name='sizeList'><xs:list itemType='sizes'/></xs:simpleType>"
    "<xs:element name='sizeList' type='sizeList'/>"
    "<xs:simpleType name='code'><xs:restriction base='xs:token'>"
    "<xs:pattern value='[A-Z]{2}[0-9]+'/></xs:restriction></xs:simpleType>"
    "<xs:element name='code' type='code'/>"
    "<xs:simpleType name='colour'><xs:restriction base='xs:token'>"
    "<xs:enumeration value='dark red'/><xs:enumeration value='blue'/></xs:restriction>"
    "</xs:simpleType><xs:element name='colour' type='colour'/>"
    "<xs:element name='when' type='xs:dateTime'/>"
    "<xs:element name='flag' type='xs:boolean'/>"
    "<xs:element name='small'><xs:simpleType><xs:restriction base='xs:int'>"
    "<xs:minExclusive value='0'/><xs:maxExclusive value='100'/></xs:restriction>"
    "</xs:simpleType></xs:element>"
    "<xs:element name='tokens' type='xs:NMTOKENS'/>"
    "<xs:simpleType name='tokens2'><xs:restriction base='xs:NMTOKENS'>"
    "<xs:maxLength value='2'/></xs:restriction></xs:simpleType>"
    "<xs:element name='tokens2' type='tokens2'/>";

// An instance of one of the schemas above and whether it is valid.
struct InstanceCase {
    // The whole instance document; its root must match a global declaration of the paired schema,
    // or the row fails.
    const char* instance;
    // The expected verdict: true for no messages, false for at least one.
    bool valid;
};

// Rows for kPurchaseOrder. '<order/>' fails because item's minOccurs defaults to 1.
// xsi:schemaLocation is not checked against Order's attribute list, so the second row passes.
// '<other/>' fails because kPurchaseOrder declares no global 'other'. The sku values are collapsed
// first as NMTOKEN: ' a ' becomes 'a', while ' a b ' becomes 'a b', and the inner space is not
// allowed. ' 5 ' and ' 3 ' pass because xs:int collapses whitespace. The last row breaks several
// rules at once.
inline const InstanceCase kPurchaseOrderInstances[] = {
    {"<order/>", false},
    {"<order xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
     "xsi:schemaLocation='urn:x o.xsd' id='o1'><item sku='A'><name>n</name><qty>1</qty>"
     "</item></order>",
     true},
    {"<note x='1'/>", false},
    {"<qty> 5 </qty>", true},
    {"<qty>x</qty>", false},
    {"<code>ABCD</code>", false},
    {"<code>ABC</code>", true},
    {"<amount u='kg'> 3 </amount>", true},
    {"<amount>x</amount>", false},
    {"<name>\xC3\xA9t\xC3\xA9</name>", true},
    {"<name>abcd</name>", false},
    {"<empty><x/></empty>", false},
    {"<empty a='1' b='2'/>", false},
    {"<pair><a/><c/></pair>", false},
    {"<pair><b/></pair>", false},
    {"<pair><a/><b/><b/></pair>", false},
    {"<pair><a>1</a><b>2</b></pair>", true},
    {"<other/>", false},
    {"<fixed>G</fixed>", false},
    {"<fixed>F</fixed>", true},
    {"<order><item sku='A' unit='01'><name>n</name><qty>1</qty></item></order>", false},
    {"<order><item sku='A' unit='1'><name>n</name><qty>1</qty></item></order>", true},
    {"<order><item><name>n</name><qty>1</qty></item></order>", false},
    {"<order><item sku=' a b '><name>n</name><qty>1</qty></item></order>", false},
    {"<order><item sku=' a '><name>n</name><qty> 7 </qty></item><item sku='b'><name>m</name>"
     "<qty>-2</qty></item></order>",
     true},
    {"<order bad='1'><item sku='A'><name>long</name><qty>x</qty><zz/></item><junk/></order>",
     false},
};

// Rows for kContentModels. In 'choice' (maxOccurs 3), b a b makes three picks, and a fourth pick
// fails. In 'many', a must occur 2 to 6 times: one a or seven a fail, and six pass. In 'grouped',
// group g (x, then an optional y) repeats at most twice before z. So x y x z passes, x x x z would
// need three groups, and a lone z lacks the required group. 'other' uses ##other, so an element in
// no namespace is refused and urn:u is accepted. sub2 substitutes for head through sub1. sub4 has
// no type and so takes sub1's xs:string, which rejects a child element.
inline const InstanceCase kContentModelInstances[] = {
    {"<seq/>", false},
    {"<seq><a/><b/></seq>", true},
    {"<seq><b/><a/></seq>", false},
    {"<all><b/><a/></all>", true},
    {"<all><a/><a/></all>", false},
    {"<all><a/></all>", false},
    {"<choice><b/><a/><b/></choice>", true},
    {"<choice><b/><a/><b/><a/></choice>", false},
    {"<zero/>", true},
    {"<zero><a/></zero>", false},
    {"<subst><sub2/></subst>", true},
    {"<subst><head/></subst>", true},
    {"<subst><plain/></subst>", false},
    {"<other><x xmlns='urn:u'/></other>", true},
    {"<other><x/></other>", false},
    {"<two><x xmlns='urn:b'/></two>", true},
    {"<two><x xmlns='urn:c'/></two>", false},
    {"<many><a/></many>", false},
    {"<many><a/><a/><b/><b/></many>", true},
    {"<many><a/><a/><a/><a/><a/><a/></many>", true},
    {"<many><a/><a/><a/><a/><a/><a/><a/></many>", false},
    {"<grouped><x/><y/><x/><z/></grouped>", true},
    {"<grouped><x/><x/><x/><z/></grouped>", false},
    {"<grouped><z/></grouped>", false},
    {"<plain>text</plain>", true},
    {"<plain><a/></plain>", false},
    {"<anything a='1'>text<x b='2'><y/></x><plain>t</plain></anything>", true},
    {"<anything><x><plain><a/></plain></x></anything>", false},
    {"<subst><sub3>ab</sub3></subst>", true},
    {"<subst><sub3>abc</sub3></subst>", false},
    {"<subst><sub4>text</sub4></subst>", true},
    {"<subst><sub4><a/></sub4></subst>", false},
};

// Rows for kSimpleTypes. totalDigits ignores leading zeros: '0012.3' has three digits and '1234'
// has four. fractionDigits ignores trailing zeros, so '1.50' counts as one fraction digit. max10
// accepts '1e1' (equal to 10) and refuses 'INF'. hex2's length counts octets: '0A1B' is two, '0A'
// is one. The list lengths of ints2 and tokens2 count items. Token types collapse whitespace
// first, so ' large ' and 'dark   red' match their enumerations. 'TRUE' is not a boolean literal.
// small's bounds are exclusive, so 0 and 100 fail.
inline const InstanceCase kSimpleTypeInstances[] = {
    {"<dec3>1234</dec3>", false},
    {"<dec3>0.123</dec3>", true},
    {"<dec3>12.3</dec3>", true},
    {"<dec3>0012.3</dec3>", true},
    {"<frac1>1.25</frac1>", false},
    {"<frac1>1.50</frac1>", true},
    {"<max10>1e1</max10>", true},
    {"<max10>10.5</max10>", false},
    {"<max10>INF</max10>", false},
    {"<hex2>0A1B</hex2>", true},
    {"<hex2>0A</hex2>", false},
    {"<ints> 1 2\n3 </ints>", true},
    {"<ints>1 x</ints>", false},
    {"<ints2>1</ints2>", false},
    {"<ints2>1 2</ints2>", true},
    {"<ints2>1 2 3 4</ints2>", false},
    {"<intOrDate>2024-01-31</intOrDate>", true},
    {"<intOrDate> 42 </intOrDate>", true},
    {"<intOrDate>soon</intOrDate>", false},
    {"<sizes>5</sizes>", true},
    {"<sizes>10</sizes>", false},
    {"<sizes> large </sizes>", true},
    {"<sizes>huge</sizes>", false},
    {"<sizeList>1 small 9 large</sizeList>", true},
    {"<sizeList>1 medium</sizeList>", false},
    {"<code>AB12</code>", true},
    {"<code> AB12 </code>", true},
    {"<code>A12</code>", false},
    {"<colour> dark   red </colour>", true},
    {"<colour>red</colour>", false},
    {"<when>2024-01-31T10:00:00Z</when>", true},
    {"<when>2024-13-31T10:00:00</when>", false},
    {"<flag> true </flag>", true},
    {"<flag>TRUE</flag>", false},
    {"<small>50</small>", true},
    {"<small>100</small>", false},
    {"<small>0</small>", false},
    {"<tokens> a  b.c\n9 </tokens>", true},
    {"<tokens>a,b</tokens>", false},
    {"<tokens2>a b</tokens2>", true},
    {"<tokens2>a b c</tokens2>", false},
};

// A schema of two documents: an invoice in urn:inv importing addresses in urn:addr.
// Local declarations of one name in several places: inline types of their own, a local
// declaration beside a global one of the same name, and a local fixed value.
inline constexpr const char* kLocalDeclarations =
    "<xs:element name='name' type='xs:int'/>"
    "<xs:element name='r'><xs:complexType><xs:sequence>"
    "<xs:element name='p' minOccurs='0'><xs:complexType><xs:sequence><xs:element name='code'>"
    "<xs:simpleType><xs:restriction base='xs:string'><xs:enumeration value='M'/>"
    "</xs:restriction></xs:simpleType></xs:element></xs:sequence></xs:complexType></xs:element>"
    "<xs:element name='q' minOccurs='0'><xs:complexType><xs:sequence><xs:element name='code'>"
    "<xs:simpleType><xs:restriction base='xs:string'><xs:pattern value='[0-9]{4}'/>"
    "</xs:restriction></xs:simpleType></xs:element></xs:sequence></xs:complexType></xs:element>"
    "<xs:element name='name' type='xs:string' minOccurs='0'/>"
    "<xs:element name='v' type='xs:decimal' fixed='1.0' minOccurs='0'/>"
    "</xs:sequence></xs:complexType></xs:element>";

// Rows for kLocalDeclarations. Each code element is checked against the declaration inside its own
// parent: under p it must be 'M', and under q it must be four digits. 'name' inside r takes the
// local xs:string, while 'name' as a root takes the global xs:int and 'Ann' fails. v must equal
// its fixed value 1.0, so '2' fails.
inline const InstanceCase kLocalDeclarationInstances[] = {
    {"<r><p><code>M</code></p><q><code>1234</code></q></r>", true},
    {"<r><p><code>1234</code></p></r>", false},
    {"<r><q><code>M</code></q></r>", false},
    {"<r><name>Ann</name></r>", true},
    {"<name>Ann</name>", false},
    {"<r><v>2</v></r>", false},
    {"<r><v>1.0</v></r>", true},
};

// A complete schema document, with xs:schema written out, unlike the bodies above. The default
// namespace urn:inv lets type='Line' resolve to the Line declared here. The prefix a reaches the
// imported address declaration, whose import names 'addr.xsd' as its location.
// elementFormDefault='qualified' puts the local line and amount elements in urn:inv.
inline constexpr const char* kInvoiceMain =
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:inv' "
    "xmlns='urn:inv' xmlns:a='urn:addr' elementFormDefault='qualified'>"
    "<xs:import namespace='urn:addr' schemaLocation='addr.xsd'/>"
    "<xs:element name='invoice'><xs:complexType><xs:sequence>"
    "<xs:element ref='a:address'/><xs:element name='line' type='Line' maxOccurs='unbounded'/>"
    "</xs:sequence><xs:attribute name='number' type='xs:positiveInteger' use='required'/>"
    "</xs:complexType></xs:element>"
    "<xs:complexType name='Line'><xs:sequence><xs:element name='amount' type='xs:decimal'/>"
    "</xs:sequence><xs:attribute name='currency' type='xs:NCName'/></xs:complexType>"
    "</xs:schema>";
// The imported document. Its local city and zip elements are qualified into urn:addr, and zip may
// be left out.
inline constexpr const char* kInvoiceAddress =
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:addr' "
    "elementFormDefault='qualified'>"
    "<xs:element name='address'><xs:complexType><xs:sequence>"
    "<xs:element name='city' type='xs:string'/><xs:element name='zip' type='xs:token' "
    "minOccurs='0'/></xs:sequence></xs:complexType></xs:element></xs:schema>";

// Rows for the two invoice documents. The second row writes the same expanded names through
// default namespaces, so it passes like the first. number is a positiveInteger, so '0' fails, and
// leaving it out fails because it is required. An invoice with no line fails because line's
// minOccurs is 1. In the last row, '1x' is not an NCName and 'one' is not a decimal.
inline const InstanceCase kInvoiceInstances[] = {
    {"<i:invoice xmlns:i='urn:inv' xmlns:a='urn:addr' number='7'><a:address><a:city>Oslo"
     "</a:city></a:address><i:line currency='EUR'><i:amount>1.50</i:amount></i:line>"
     "</i:invoice>",
     true},
    {"<invoice xmlns='urn:inv' number='7'><address xmlns='urn:addr'><city>Oslo</city>"
     "<zip>0150</zip></address><line><amount> 2 </amount></line><line><amount>3</amount>"
     "</line></invoice>",
     true},
    {"<i:invoice xmlns:i='urn:inv' xmlns:a='urn:addr' number='0'><a:address><a:city>Oslo"
     "</a:city></a:address><i:line><i:amount>1</i:amount></i:line></i:invoice>",
     false},
    {"<i:invoice xmlns:i='urn:inv' xmlns:a='urn:addr'><a:address><a:city>Oslo"
     "</a:city></a:address><i:line><i:amount>1</i:amount></i:line></i:invoice>",
     false},
    {"<i:invoice xmlns:i='urn:inv' xmlns:a='urn:addr' number='1'><a:address><a:city>Oslo"
     "</a:city></a:address></i:invoice>",
     false},
    {"<i:invoice xmlns:i='urn:inv' xmlns:a='urn:addr' number='1'><a:address><a:city>Oslo"
     "</a:city></a:address><i:line currency='1x'><i:amount>one</i:amount></i:line>"
     "</i:invoice>",
     false},
};

} // namespace validate_cases
