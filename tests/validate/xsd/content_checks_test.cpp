// Checks that used to let invalid documents through: character data in element-only and empty
// content, repeated xs:ID values, and XSD 1.1 assertion facets on typed values ($value of a
// date is a date, not a string). The libxml2 column is its verdict on the same schema and
// instance ("-" where it reads no XSD 1.1); the two rows where it differs say why.
#include <string>

#include <gtest/gtest.h>

#include "compiled_schema.h"
#include "morvane.h"
#include "schema_cases.h"
#include "xpath/cache/expression_cache.h"

using namespace validate_cases;

namespace {

// Assertion tests, identity fields and selectors are parsed through the process-wide expression
// cache, whose entries outlive their handles; unused ones are dropped around each test so that
// the leak check sees what a test itself holds.
class XsdContentChecks : public testing::Test {
protected:
    void SetUp() override { morvane::xpath::expr_cache_drop_unused(); }
    void TearDown() override {
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
    }
};

const char* const kElementOnly =
    "<xs:element name='r'><xs:complexType><xs:sequence>"
    "<xs:element name='v' type='xs:string' maxOccurs='unbounded'/></xs:sequence>"
    "</xs:complexType></xs:element>"
    "<xs:element name='e'><xs:complexType><xs:attribute name='a'/></xs:complexType></xs:element>"
    "<xs:complexType name='M' mixed='true'><xs:sequence>"
    "<xs:element name='v' type='xs:string' minOccurs='0'/></xs:sequence></xs:complexType>"
    "<xs:element name='m' type='M'/>"
    "<xs:complexType name='N'><xs:complexContent><xs:extension base='M'>"
    "<xs:attribute name='a'/></xs:extension></xs:complexContent></xs:complexType>"
    "<xs:element name='n' type='N'/>"
    "<xs:element name='s'><xs:complexType><xs:simpleContent><xs:extension base='xs:string'>"
    "<xs:attribute name='a'/></xs:extension></xs:simpleContent></xs:complexType></xs:element>";

const char* const kIds =
    "<xs:simpleType name='Key'><xs:restriction base='xs:ID'/></xs:simpleType>"
    "<xs:element name='r'><xs:complexType><xs:sequence>"
    "<xs:element name='v' minOccurs='0' maxOccurs='unbounded'><xs:complexType>"
    "<xs:attribute name='id' type='xs:ID'/></xs:complexType></xs:element>"
    "<xs:element name='k' type='Key' minOccurs='0' maxOccurs='unbounded'/>"
    "</xs:sequence></xs:complexType></xs:element>";

struct Row {
    const char* schema;
    const char* instance;
    const char* libxml2;
    const char* want; // "valid", or the messages, each cut after its position
};

void check_rows(const Row* rows, std::size_t count, const char* schema_attributes) {
    for (std::size_t i = 0; i < count; ++i) {
        const Row& c = rows[i];
        SCOPED_TRACE(c.instance);
        xsd_test::CompiledSchema s(schema_text(c.schema, schema_attributes));
        EXPECT_EQ(s.validate(c.instance), c.want);
    }
}

TEST_F(XsdContentChecks, CharacterDataAndIds) {
    static const Row kRows[] = {
        {kElementOnly, "<r>junk<v/></r>", "invalid",
         "element 'r' @1:4: element 'r': character data is not allowed in element-only "
         "content\n"},
        {kElementOnly, "<r>\n  <v/>\t<v/>\n</r>", "valid", "valid"},
        {kElementOnly, "<r><v/><![CDATA[x]]></r>", "invalid",
         "element 'r' @1:4: element 'r': character data is not allowed in element-only "
         "content\n"},
        // after the content message
        {kElementOnly, "<r>junk<w/></r>", "invalid",
         "element 'r' @1:4: element 'r': children do not match the content model (at 'w')\n"
         "element 'r' @1:4: element 'r': character data is not allowed in element-only "
         "content\n"},
        // empty content, no element children at all
        {kElementOnly, "<e>junk</e>", "invalid",
         "element 'e' @1:4: element 'e': character data is not allowed in element-only "
         "content\n"},
        // white space alone is let through here, also in empty content; libxml2 refuses it
        // there (no character children at all in empty content)
        {kElementOnly, "<e a='1'> </e>", "invalid", "valid"},
        {kElementOnly, "<m>text<v/>more</m>", "valid", "valid"},
        // an extension that adds only an attribute keeps its base's mixed content
        {kElementOnly, "<n a='1'>text<v/></n>", "valid", "valid"},
        {kElementOnly, "<s a='1'>text</s>", "valid", "valid"},
        {kIds, "<r><v id='a'/><v id='a'/></r>", "invalid",
         "element 'v' @1:26: attribute 'id': duplicate ID value 'a'\n"},
        {kIds, "<r><v id='a'/><v id=' b '/><v id='b'/></r>", "invalid",
         "element 'v' @1:39: attribute 'id': duplicate ID value 'b'\n"},
        {kIds, "<r><v id='a'/><v id='b'/><k>c</k></r>", "valid", "valid"},
        // element and attribute values share one space of IDs; libxml2 keeps the IDs of
        // attributes only
        {kIds, "<r><v id='x'/><k>x</k></r>", "valid",
         "element 'k' @1:18: element 'k': duplicate ID value 'x'\n"},
    };
    check_rows(kRows, std::size(kRows), "");
}

// $value is the typed value of the built-in the type derives from: the date and duration
// functions take it (a string would be a type error), a boolean "false" is false (a string
// "false" would be true); strings stay strings and numbers numbers.
TEST_F(XsdContentChecks, AssertionFacetsSeeTypedValues) {
    static const char* const kTypes =
        "<xs:simpleType name='D'><xs:restriction base='xs:date'>"
        "<xs:assertion test='year-from-date($value) ge 2000'/></xs:restriction>"
        "</xs:simpleType>"
        "<xs:simpleType name='T'><xs:restriction base='xs:duration'>"
        "<xs:assertion test='days-from-duration($value) lt 1'/></xs:restriction>"
        "</xs:simpleType>"
        "<xs:simpleType name='B'><xs:restriction base='xs:boolean'>"
        "<xs:assertion test='$value'/></xs:restriction></xs:simpleType>"
        "<xs:simpleType name='S'><xs:restriction base='xs:string'>"
        "<xs:assertion test='string-length($value) gt 2'/></xs:restriction></xs:simpleType>"
        "<xs:simpleType name='I'><xs:restriction base='xs:int'>"
        "<xs:assertion test='$value gt 10'/></xs:restriction></xs:simpleType>"
        "<xs:element name='d' type='D'/><xs:element name='t' type='T'/>"
        "<xs:element name='b' type='B'/><xs:element name='s' type='S'/>"
        "<xs:element name='i' type='I'/>";
    static const Row kRows[] = {
        {kTypes, "<d>2024-01-01</d>", "-", "valid"},
        {kTypes, "<d>1999-12-31</d>", "-", "element 'd': assertion failed\n"},
        {kTypes, "<t>PT1H</t>", "-", "valid"},
        {kTypes, "<t>P2D</t>", "-", "element 't': assertion failed\n"},
        {kTypes, "<b>1</b>", "-", "valid"},
        {kTypes, "<b>false</b>", "-", "element 'b': assertion failed\n"},
        {kTypes, "<s>abc</s>", "-", "valid"},
        {kTypes, "<s>ab</s>", "-", "element 's': assertion failed\n"},
        {kTypes, "<i>11</i>", "-", "valid"},
        {kTypes, "<i>9</i>", "-", "element 'i': assertion failed\n"},
        // a value its type refuses gets only the lexical message
        {kTypes, "<d>2024-13-45x</d>", "-",
         "element 'd' @1:4: element 'd': lexical value does not match its type\n"},
    };
    check_rows(kRows, std::size(kRows), "version='1.1'");
}

} // namespace
