// Instance validation through the exported calls: the message list and its three forms, a
// purchase-order schema with its table of instances and messages, content models, simple
// values, and the size and reuse of the content automata.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiled_schema.h"
#include "morvane.h"
#include "schema_cases.h"
#include "support/leak_check.h"
#include "validate/xsd/validation.h"
#include "xsd/instance_gate.h"

using namespace validate_cases;

namespace {

// A compiled schema of these bodies, released at the end of the scope.
struct Schema : xsd_test::CompiledSchema {
    // The body text and the optional attributes both go to schema_text, and the result is compiled
    // by CompiledSchema. Only the content models test passes attributes ("version='1.1'"); the
    // other tests use the empty default.
    explicit Schema(const std::string& text, const std::string& attributes = "")
        : CompiledSchema(schema_text(text, attributes)) {}
};


// Each row compares the whole text that validate returns: either "valid" or every message, each
// ending in a newline. The position is the line and the column just past the element's start tag.
// For example, "<qty>x</qty>" gives @1:6 because "<qty>" takes five columns, and "<order/>" gives
// @1:9.
TEST(XsdValidate, PurchaseOrderTable) {
    Schema s(kPurchaseOrder);
    // The instance is a std::string rather than a pointer because some rows are built by
    // concatenating kXsiDecl at run time.
    static const struct {
        std::string instance;
        const char* want;
    } kCases[] = {
        // an empty child list is held against a model that needs a child
        {"<order/>",
         "element 'order' @1:9: element 'order': children do not match the content model\n"},
        {std::string("<order ") + kXsiDecl +
             " xsi:schemaLocation='urn:x o.xsd' id='o1'><item sku='A'><name>n</name><qty>1</qty>"
             "</item></order>",
         "valid"},
        // a type without attributes admits none
        {"<note x='1'/>", "element 'note' @1:14: attribute 'x': not declared (strict)\n"},
        // xs:int collapses white space; an empty value is checked like any other
        {"<qty> 5 </qty>", "valid"},
        {"<qty>x</qty>",
         "element 'qty' @1:6: element 'qty': lexical value does not match its type\n"},
        {"<qty/>", "element 'qty' @1:7: element 'qty': lexical value does not match its type\n"},
        // lengths count characters; simple content reaches its facets through its base
        {"<code>ABCD</code>",
         "element 'code' @1:7: element 'code': lexical value does not match its type\n"},
        {"<code>ABC</code>", "valid"},
        {"<amount u='kg'> 3 </amount>", "valid"},
        {"<amount>x</amount>",
         "element 'amount' @1:9: element 'amount': lexical value does not match its type\n"},
        {"<name>\xC3\xA9t\xC3\xA9</name>", "valid"},
        // xsi:nil on a declaration that is not nillable
        {std::string("<order ") + kXsiDecl + " xsi:nil='true'/>",
         "element 'order' @1:78: element 'order': not nillable, yet xsi:nil is true\n"
         "element 'order' @1:78: element 'order': children do not match the content model\n"},
        {"<empty><x/></empty>",
         "element 'empty' @1:8: element 'empty': children do not match the content model (at "
         "'x')\n"},
        {"<empty a='1' b='2'/>", "element 'empty' @1:21: attribute 'b': not declared (strict)\n"},
        {"<qty a='1'>1</qty>", "element 'qty' @1:12: attribute 'a': not declared (strict)\n"},
        // the offending child of a sequence
        {"<pair><a/><c/></pair>",
         "element 'pair' @1:7: element 'pair': children do not match the content model (at "
         "'c')\n"},
        {"<pair><b/></pair>",
         "element 'pair' @1:7: element 'pair': children do not match the content model (at "
         "'b')\n"},
        {"<pair><a/><b/><b/></pair>",
         "element 'pair' @1:7: element 'pair': children do not match the content model (at "
         "'b')\n"},
        {"<other/>", "element 'other' @1:9: element 'other': not declared (strict)\n"},
        {"<fixed>G</fixed>", "element 'fixed': content does not match the fixed value\n"},
        {"<fixed/>", "valid"},
        // attributes: required, fixed (bytes), typed, prefixed use, declarations are no attributes
        {"<order xmlns:p='urn:p'><item p:sku='A' unit='01'><name>n</name><qty>1</qty></item>"
         "</order>",
         "element 'item' @1:50: attribute 'unit': value does not match the fixed value\n"},
        {"<order><item><name>n</name><qty>1</qty></item></order>",
         "element 'item' @1:14: attribute 'sku': required but absent\n"},
        {"<order><item sku=' a b '><name>n</name><qty>1</qty></item></order>",
         "element 'item' @1:26: attribute 'sku': lexical value does not match its type\n"},
        // message order: attributes, content, then the children in document order
        {"<order bad='1'>\n<item sku='A'><name>long</name><qty>x</qty><zz/></item><junk/>\n"
         "</order>",
         "element 'order' @1:16: attribute 'bad': not declared (strict)\n"
         "element 'order' @1:16: element 'order': children do not match the content model (at "
         "'junk')\n"
         "element 'item' @2:15: element 'item': children do not match the content model (at "
         "'zz')\n"
         "element 'name' @2:21: element 'name': lexical value does not match its type\n"
         "element 'qty' @2:37: element 'qty': lexical value does not match its type\n"},
    };
    // The trace names the instance, so a failing EXPECT_EQ shows which row produced the unexpected
    // message text.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.instance);
        EXPECT_EQ(s.validate(c.instance), c.want);
    }
}

// The message list belongs to the compiled schema. It is refilled by each validation that runs,
// and is read by count and by index.
TEST(XsdValidate, MessageList) {
    Schema s(kPurchaseOrder);
    // A freshly compiled schema holds no messages, so index 0 is already past the end and yields
    // nullptr.
    EXPECT_EQ(morvane_xsd_error_count(s.xsd), 0u);
    EXPECT_EQ(morvane_xsd_error_at(s.xsd, 0), nullptr);
    const std::string three = "<note a='1' b='2' c='3'/>";
    // Each undeclared attribute gets its own message, in attribute order. All three carry the same
    // element position, @1:26, which is the column just past the 25-character start tag.
    EXPECT_EQ(s.validate(three), "element 'note' @1:26: attribute 'a': not declared (strict)\n"
                                 "element 'note' @1:26: attribute 'b': not declared (strict)\n"
                                 "element 'note' @1:26: attribute 'c': not declared (strict)\n");
    // Three messages are stored, so index 3 equals the count and is past the end.
    EXPECT_EQ(morvane_xsd_error_count(s.xsd), 3u);
    EXPECT_EQ(morvane_xsd_error_at(s.xsd, 3), nullptr);
    // NULL arguments keep the last messages
    int status = 0;
    // 7 is the byte length of "<note/>"; the length is passed explicitly, not found from a
    // terminator.
    MorvaneDocument* doc = morvane_parse_string("<note/>", 7, &status);
    // A null schema or a null document returns -1 without touching the stored list, as the count
    // of 3 below shows.
    EXPECT_EQ(morvane_xsd_validate(nullptr, doc), -1);
    EXPECT_EQ(morvane_xsd_validate(s.xsd, nullptr), -1);
    EXPECT_EQ(morvane_xsd_error_count(s.xsd), 3u);
    // With no schema there is no list, so the count is 0 and every index yields nullptr.
    EXPECT_EQ(morvane_xsd_error_count(nullptr), 0u);
    EXPECT_EQ(morvane_xsd_error_at(nullptr, 0), nullptr);
    // a valid run empties the list
    EXPECT_EQ(morvane_xsd_validate(s.xsd, doc), 1);
    EXPECT_EQ(morvane_xsd_error_count(s.xsd), 0u);
    morvane_document_free(doc);
    // a document without root element
    MorvaneDocument* empty = morvane_document_create();
    // A document that has no root element also gives -1 and leaves no messages.
    EXPECT_EQ(morvane_xsd_validate(s.xsd, empty), -1);
    EXPECT_EQ(morvane_xsd_error_count(s.xsd), 0u);
    // a built tree has no source positions: the form without them; long names are cut
    MorvaneElement* note = morvane_element_create(empty, "note");
    ASSERT_EQ(morvane_document_set_root(empty, note), 0);
    morvane_element_create_child(note, "x");
    // The element's name appears twice in the line, once as the prefix and once in the message
    // body, just as in the positioned form.
    EXPECT_EQ(s.messages(morvane_xsd_validate(s.xsd, empty)),
              "element 'note': element 'note': children do not match the content model (at "
              "'x')\n");
    // A 400-character name pushes the message past its limit. The stored text is "element '" (9
    // bytes) plus the first 310 bytes of the name, 319 bytes in all, with no closing quote.
    const std::string long_name(400, 'n');
    MorvaneDocument* built = morvane_document_create();
    ASSERT_EQ(morvane_document_set_root(built, morvane_element_create(built, long_name.c_str())),
              0);
    // The root's name is not declared, so the verdict is 0 and the first message holds the cut
    // text.
    EXPECT_EQ(morvane_xsd_validate(s.xsd, built), 0);
    const std::string cut = morvane_xsd_error_at(s.xsd, 0);
    EXPECT_EQ(cut.size(), 319u);
    EXPECT_EQ(cut, "element '" + long_name.substr(0, 310));
    morvane_document_free(built);
    morvane_document_free(empty);
}

// A chain of nested elements deeper than any native stack would allow.
TEST(XsdValidate, DeepBuiltChain) {
    // T is a sequence holding at most one e, so a chain of e elements of any depth matches.
    Schema s("<xs:element name='e' type='T'/><xs:complexType name='T'><xs:sequence>"
             "<xs:element ref='e' minOccurs='0'/></xs:sequence></xs:complexType>");
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* e = morvane_element_create(doc, "e");
    ASSERT_EQ(morvane_document_set_root(doc, e), 0);
    // The loop moves e to each new child, so it ends at the innermost element. The root plus
    // 100000 children makes the chain 100001 deep.
    for (int i = 0; i < 100000; ++i) e = morvane_element_create_child(e, "e");
    // The chain is deeper than any native stack would allow, yet validation still returns 1.
    EXPECT_EQ(morvane_xsd_validate(s.xsd, doc), 1);
    // One undeclared child under the innermost e invalidates only that element. It gives one
    // message, without a position, because the tree was built.
    morvane_element_create_child(e, "x");
    EXPECT_EQ(s.messages(morvane_xsd_validate(s.xsd, doc)),
              "element 'e': element 'e': children do not match the content model (at 'x')\n");
    morvane_document_free(doc);
}

TEST(XsdContent, Models) {
    // Each element below exercises one kind of model. The openContent ones need the version='1.1'
    // attribute, because open content belongs to XSD 1.1.
    Schema s("<xs:element name='seq'><xs:complexType><xs:sequence><xs:element name='a'/>"
             "<xs:element name='b'/></xs:sequence></xs:complexType></xs:element>"
             "<xs:element name='all'><xs:complexType><xs:all><xs:element name='a'/>"
             "<xs:element name='b'/></xs:all></xs:complexType></xs:element>"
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
             "<xs:element name='suffix'><xs:complexType><xs:openContent mode='suffix'>"
             "<xs:any namespace='##any' processContents='lax'/></xs:openContent><xs:sequence>"
             "<xs:element name='a'/><xs:element name='b'/></xs:sequence></xs:complexType>"
             "</xs:element>"
             "<xs:element name='inter'><xs:complexType><xs:openContent mode='interleave'>"
             "<xs:any namespace='##any' processContents='lax'/></xs:openContent><xs:sequence>"
             "<xs:element name='a'/><xs:element name='b'/></xs:sequence></xs:complexType>"
             "</xs:element>"
             "<xs:element name='many'><xs:complexType><xs:sequence>"
             "<xs:element name='a' minOccurs='2' maxOccurs='6'/><xs:element name='b' "
             "minOccurs='0' maxOccurs='unbounded'/></xs:sequence></xs:complexType></xs:element>"
             "<xs:element name='plain' type='xs:string'/>",
             "version='1.1'");
    // The cases cover several models. "zero" (maxOccurs 0) admits no a at all. sub2 reaches head
    // through sub1, so substitution groups chain. ##other rejects a child with no namespace. A
    // suffix wildcard admits extra elements only after the sequence, while an interleave wildcard
    // admits them anywhere. "many" needs two to six a, then any number of b.
    static const struct {
        const char* element;
        std::vector<const char*> names;
        std::vector<const char*> uris;
        int want;
    } kCases[] = {
        {"seq", {}, {}, 0},
        {"seq", {"a", "b"}, {}, 1},
        {"seq", {"b", "a"}, {}, 0},
        {"seq", {"a", "b", "b"}, {}, 0},
        {"all", {"b", "a"}, {}, 1},
        {"all", {"a", "a"}, {}, 0},
        {"all", {"a"}, {}, 0},
        {"zero", {"a"}, {}, 0},
        {"zero", {}, {}, 1},
        {"subst", {"sub2"}, {}, 1},
        {"subst", {"head"}, {}, 1},
        {"subst", {"plain"}, {}, 0},
        {"other", {"x"}, {"urn:u"}, 1},
        {"other", {"x"}, {nullptr}, 0},
        {"two", {"x"}, {"urn:b"}, 1},
        {"two", {"x"}, {"urn:c"}, 0},
        {"suffix", {"a", "b", "x"}, {}, 1},
        {"suffix", {"x", "a", "b"}, {}, 0},
        {"inter", {"a", "x", "b"}, {}, 1},
        {"inter", {"x", "a", "x", "b", "x"}, {}, 1},
        {"many", {"a"}, {}, 0},
        {"many", {"a", "a", "b", "b"}, {}, 1},
        {"many", {"a", "a", "a", "a", "a", "a"}, {}, 1},
        {"many", {"a", "a", "a", "a", "a", "a", "a"}, {}, 0},
        {"plain", {}, {}, 1},
        {"plain", {"a"}, {}, 0},
        {"nosuch", {}, {}, -1},
    };
    // The return value is 1 when the child list matches the element's model, 0 when it does not,
    // and -1 when the element is not declared ("nosuch").
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.element) + " with " + std::to_string(c.names.size()));
        // Copying out of the const table makes data() yield const char** rather than const char*
        // const*.
        std::vector<const char*> names = c.names;
        std::vector<const char*> uris = c.uris;
        // An empty uris vector is passed as nullptr, so those children are matched with no
        // namespace. Only the wildcard rows supply a namespace for each child.
        EXPECT_EQ(morvane_xsd_content_valid(s.xsd, c.element, names.data(),
                                            uris.empty() ? nullptr : uris.data(), names.size()),
                  c.want);
    }
    // A null schema or a null element name returns -1 before any names are read.
    EXPECT_EQ(morvane_xsd_content_valid(nullptr, "seq", nullptr, nullptr, 0), -1);
    EXPECT_EQ(morvane_xsd_content_valid(s.xsd, nullptr, nullptr, nullptr, 0), -1);
}

TEST(XsdContent, LargeBoundsAreCountedAndBuiltOnce) {
    // The build counter is process-wide, so only its change across this compile is checked, not
    // its absolute value.
    const uint64_t before = morvane::validate::xsd_content_model_builds();
    Schema s("<xs:element name='r'><xs:complexType><xs:sequence>"
             "<xs:element name='i' maxOccurs='99999'/></xs:sequence></xs:complexType>"
             "</xs:element>"
             "<xs:element name='m'><xs:complexType><xs:sequence>"
             "<xs:element name='i' minOccurs='5000' maxOccurs='unbounded'/></xs:sequence>"
             "</xs:complexType></xs:element>");
    // Compiling builds exactly two models, one for r and one for m.
    EXPECT_EQ(morvane::validate::xsd_content_model_builds() - before, 2u);
    // Neither bound is unrolled into positions. Each model is at most 4 states even with maxOccurs
    // 99999 or minOccurs 5000, so the bounds must be counted during matching.
    for (const morvane::validate::XsdComplexType* t = s.xsd->complex_types; t; t = t->next)
        EXPECT_LE(morvane::validate::xsd_content_model_states(t->model), 4u);
    // 99999 children of i sit exactly at r's maximum. A 100000th i is the first child that no
    // longer fits, so it is named in the message, which is positioned @1:4 just past "<r>".
    std::string ok = "<r>";
    for (int i = 0; i < 99999; ++i) ok += "<i/>";
    EXPECT_EQ(s.validate(ok + "</r>"), "valid");
    EXPECT_EQ(s.validate(ok + "<i/></r>"),
              "element 'r' @1:4: element 'r': children do not match the content model (at "
              "'i')\n");
    std::string five = "<m>";
    // 4999 children fall one short of m's minimum of 5000. Adding two more gives 5001, which is
    // accepted because the maximum is unbounded.
    for (int i = 0; i < 4999; ++i) five += "<i/>";
    EXPECT_NE(s.validate(five + "</m>"), "valid");
    EXPECT_EQ(s.validate(five + "<i/><i/></m>"), "valid");
    // Validation reuses the models built at compile time. A hundred further runs must leave the
    // build counter unchanged.
    const uint64_t after_compile = morvane::validate::xsd_content_model_builds();
    for (int i = 0; i < 100; ++i) s.validate("<r><i/></r>");
    EXPECT_EQ(morvane::validate::xsd_content_model_builds(), after_compile);
}

// A large bound on a group is a counter on the group's loop, with the verdicts the bounds say.
TEST(XsdContent, LargeBoundOnAGroup) {
    // In r the group "a, then an optional b" must repeat 2 to 2000000000 times. In n the group of
    // one optional a must repeat exactly 3000000 times, which an empty list or two a's can satisfy
    // because each repetition may be empty.
    Schema s("<xs:element name='r'><xs:complexType><xs:sequence minOccurs='2' "
             "maxOccurs='2000000000'><xs:element name='a'/><xs:element name='b' minOccurs='0'/>"
             "</xs:sequence></xs:complexType></xs:element>"
             "<xs:element name='n'><xs:complexType><xs:sequence minOccurs='3000000' "
             "maxOccurs='3000000'><xs:element name='a' minOccurs='0'/></xs:sequence>"
             "</xs:complexType></xs:element>");
    // How the r cases resolve: {"a"} is one pass, below the minimum of 2. "a b a a b" parses as
    // three passes: ab, a, ab. "b a" fails because every pass must start with a.
    static const struct {
        const char* element;
        std::vector<const char*> names;
        int want;
    } kCases[] = {
        {"r", {"a"}, 0},      {"r", {"a", "a"}, 1}, {"r", {"a", "b", "a", "a", "b"}, 1},
        {"r", {"b", "a"}, 0}, {"n", {}, 1},         {"n", {"a", "a"}, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.element) + " with " + std::to_string(c.names.size()));
        std::vector<const char*> names = c.names;
        EXPECT_EQ(morvane_xsd_content_valid(s.xsd, c.element, names.data(), nullptr, names.size()),
                  c.want);
    }
}

// A model whose deterministic form would take more states than are kept (a group repeated
// 300 times is 600 positions) is matched as it stands, with the same verdicts.
TEST(XsdContent, ModelTooLargeToMakeDeterministic) {
    // The model is the pair "a b", repeated 0 to 300 times. That is 600 positions, more than the
    // deterministic form keeps, so the model is matched as written.
    Schema s("<xs:element name='r'><xs:complexType><xs:sequence minOccurs='0' maxOccurs='300'>"
             "<xs:element name='a'/><xs:element name='b'/></xs:sequence></xs:complexType>"
             "</xs:element>");
    // run builds the given number of "a b" pairs, then adds tail as one more child unless tail is
    // empty.
    auto run = [&](int pairs, const char* tail) {
        std::vector<const char*> names;
        for (int i = 0; i < pairs; ++i) {
            names.push_back("a");
            names.push_back("b");
        }
        if (*tail) names.push_back(tail);
        return morvane_xsd_content_valid(s.xsd, "r", names.data(), nullptr, names.size());
    };
    // Each verdict follows the bounds. 0 and 300 pairs lie within them, while 301 pairs exceed
    // them. 299 pairs plus "a" leave the last pair unfinished. 5 pairs plus "b" start a pair with
    // b.
    EXPECT_EQ(run(0, ""), 1);
    EXPECT_EQ(run(300, ""), 1);
    EXPECT_EQ(run(301, ""), 0);
    EXPECT_EQ(run(299, "a"), 0);
    EXPECT_EQ(run(5, "b"), 0);
}

TEST(XsdSimpleTypes, ValuesAgainstTypes) {
    // list2 restricts ints before ints is declared, so a type may be referenced ahead of its
    // declaration. "element:x" names the inline type of the global element x.
    Schema s("<xs:simpleType name='int'><xs:restriction base='xs:int'/></xs:simpleType>"
             "<xs:simpleType name='dec3'><xs:restriction base='xs:decimal'>"
             "<xs:totalDigits value='3'/></xs:restriction></xs:simpleType>"
             "<xs:simpleType name='frac1'><xs:restriction base='xs:decimal'>"
             "<xs:fractionDigits value='1'/></xs:restriction></xs:simpleType>"
             "<xs:simpleType name='max10'><xs:restriction base='xs:double'>"
             "<xs:maxInclusive value='10'/></xs:restriction></xs:simpleType>"
             "<xs:simpleType name='hex2'><xs:restriction base='xs:hexBinary'>"
             "<xs:length value='2'/></xs:restriction></xs:simpleType>"
             "<xs:simpleType name='b64'><xs:restriction base='xs:base64Binary'>"
             "<xs:length value='2'/></xs:restriction></xs:simpleType>"
             "<xs:simpleType name='short3'><xs:restriction base='xs:string'>"
             "<xs:maxLength value='3'/></xs:restriction></xs:simpleType>"
             "<xs:simpleType name='list2'><xs:restriction base='ints'><xs:minLength value='2'/>"
             "</xs:restriction></xs:simpleType>"
             "<xs:simpleType name='ints'><xs:list itemType='xsd:int'/></xs:simpleType>"
             "<xs:simpleType name='intOrDate'><xs:union memberTypes='xs:int'><xs:simpleType>"
             "<xs:restriction base='xs:date'/></xs:simpleType></xs:union></xs:simpleType>"
             "<xs:simpleType name='code'><xs:restriction base='xs:string'>"
             "<xs:pattern value='[0-9]+'/><xs:pattern value='[a-z]+'/></xs:restriction>"
             "</xs:simpleType>"
             "<xs:simpleType name='code2'><xs:restriction base='code'><xs:pattern value='.{2}'/>"
             "</xs:restriction></xs:simpleType>"
             "<xs:simpleType name='colour'><xs:restriction base='xs:token'>"
             "<xs:enumeration value='dark red'/><xs:enumeration value='blue'/></xs:restriction>"
             "</xs:simpleType>"
             "<xs:simpleType name='squeezed'><xs:restriction base='xs:string'><xs:whiteSpace "
             "value='collapse'/><xs:length value='3'/></xs:restriction></xs:simpleType>"
             "<xs:simpleType name='kept'><xs:restriction base='xs:string'><xs:length value='3'/>"
             "</xs:restriction></xs:simpleType>"
             "<xs:simpleType name='line'><xs:restriction base='xs:normalizedString'>"
             "<xs:pattern value='a b'/></xs:restriction></xs:simpleType>"
             "<xs:element name='x'><xs:simpleType><xs:restriction base='xs:int'>"
             "<xs:minInclusive value='5'/></xs:restriction></xs:simpleType></xs:element>"
             "<xs:simpleType name='refs'><xs:restriction base='xs:IDREFS'/></xs:simpleType>"
             "<xs:simpleType name='ents2'><xs:restriction base='xs:ENTITIES'>"
             "<xs:length value='2'/></xs:restriction></xs:simpleType>");
    // Digit facets ignore leading and trailing zeros, so "0012.3" and "1.2300" have three total
    // digits and "1.50" has one fraction digit. Binary lengths count decoded octets: "0A1B" and
    // "QUI=" are 2, "QQ==" is 1. String lengths count characters: the two é's and the t are 3,
    // though they take 5 bytes.
    static const struct {
        const char* type;
        const char* value;
        int want;
    } kCases[] = {
        {"int", " 5 ", 1},
        {"int", "5x", 0},
        {"int", "", 0},
        {"dec3", "1234", 0},
        {"dec3", "0.123", 1},
        {"dec3", "12.3", 1},
        {"dec3", "0012.3", 1},
        {"dec3", "1.2300", 1},
        {"frac1", "1.25", 0},
        {"frac1", "1.50", 1},
        {"max10", "1e1", 1},
        {"max10", "10.5", 0},
        {"max10", "NaN", 0},
        {"max10", "INF", 0},
        {"max10", "-INF", 1},
        {"hex2", "0A1B", 1},
        {"hex2", "0A", 0},
        {"b64", "QUI=", 1},
        {"b64", "QQ==", 0},
        {"short3", "\xC3\xA9t\xC3\xA9", 1},
        {"short3", "abcd", 0},
        {"list2", "a", 0},
        {"list2", "1", 0},
        {"list2", " 1  2 ", 1},
        {"ints", "1 2 x", 0},
        {"ints", "1\t2", 1},
        {"intOrDate", "2024-01-01", 1},
        {"intOrDate", " 7 ", 1},
        {"intOrDate", "abc", 0},
        {"code", "123", 1},
        {"code", "abc", 1},
        {"code", "a1", 0},
        {"code2", "12", 1},
        {"code2", "123", 0},
        {"code2", "a1", 0},
        {"colour", " dark  red ", 1},
        {"colour", "red", 0},
        {"squeezed", " a b ", 1},
        {"squeezed", "abc ", 1}, // a space only at the end, only doubled inside, a line end
        {"squeezed", "a  b", 1},
        {"squeezed", "a\nb", 1},
        {"squeezed", "abcd ", 0},
        {"kept", " a ", 1},
        {"kept", " a b ", 0},
        {"line", "a\tb", 1},
        {"element:x", "7", 1},
        {"element:x", "4", 0},
        // the built-in lists: one or more items of their item type, lengths in items
        {"refs", " a\tb ", 1},
        {"refs", "a 1b", 0},
        {"refs", "", 0},
        {"ents2", "e1 e2", 1},
        {"ents2", "e1", 0},
        {"ents2", "e:1 e2", 0},
        {"nosuch", "1", -1},
        {"xs:int", "1", -1},
    };
    // This call returns 1 or 0 for a type the schema names, and -1 for a name it does not know.
    // That includes "xs:int", which this call does not look up as a built-in.
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.value + "'");
        EXPECT_EQ(morvane_xsd_simple_valid(s.xsd, c.type, c.value), c.want);
    }
    // A null schema, type name or value returns 0, not the -1 that an unknown type name gives.
    EXPECT_EQ(morvane_xsd_simple_valid(s.xsd, nullptr, "1"), 0);
    EXPECT_EQ(morvane_xsd_simple_valid(s.xsd, "int", nullptr), 0);
    EXPECT_EQ(morvane_xsd_simple_valid(nullptr, "int", "1"), 0);
    // the exported built-in check processes white space as validation does, and knows the
    // built-in lists
    const struct {
        const char* type;
        const char* text;
        int want;
    } kBuiltins[] = {
        {"xs:int", " 5 ", 1},        {"xs:token", " a \t b ", 1}, {"xs:date", "\n2024-01-01 ", 1},
        {"xs:string", " x ", 1},     {"xs:IDREFS", "a b", 1},       {"xs:IDREFS", "a 1", 0},
        {"xs:NMTOKENS", " ", 0},     {"xs:ENTITIES", " e ", 1},     {"xs:int", " 5 x", 0},
        {"xs:nosuch", "1", -1},
    };
    for (const auto& c : kBuiltins)
        EXPECT_EQ(morvane_xsd_builtin_valid(c.type, c.text), c.want) << c.type << " '" << c.text;
}

} // namespace

namespace {

// Every shared instance case, with files for the schema that imports another, gets the verdict
// its table gives (the peer comparisons run the same cases against other processors).
TEST(XsdValidate, SharedInstanceCases) {
    // Both sides of the comparison use our own judge, so no differences are expected, and
    // /dev/null supplies an empty known list. The failures that remain come from the gate's own
    // check of each verdict against its table.
    validate_cases::run_instance_gate("/dev/null", validate_cases::morvane_instance_judge);
}

} // namespace

namespace {

// Memory that runs out anywhere in a run never shows an invalid verdict as valid, and leaks
// nothing.
TEST(XsdValidate, EveryAllocationFailureGivesNoValidVerdict) {
    Schema s(validate_cases::kPurchaseOrder);
    // Both items give each child in the order the sequence expects. The qty value " 7 " depends on
    // white space being collapsed.
    const std::string text = "<order id='o1'><item sku='A' unit='1'><name>n</name><qty> 7 </qty>"
                             "</item><item sku='B'><name>m</name><qty>2</qty></item></order>";
    int status = 0;
    // The document is parsed once, outside the walk, so only the validation run itself goes
    // through the walked allocations.
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
    // Without a parsed document the walk would only exercise the -1 path, so the test stops here.
    ASSERT_NE(doc, nullptr);
    // The lambda reports true only for a valid verdict, which ties each walked run to the claim
    // that no valid verdict comes from a run that runs out of memory.
    const int64_t walked =
        morvane_test::walk_every_allocation([&] { return morvane_xsd_validate(s.xsd, doc) == 1; });
    // The count that the walk returns must exceed 10, so the validation run has to reach more than
    // ten walked points.
    EXPECT_GT(walked, 10);
    morvane_document_free(doc);
}

} // namespace
