// Local declarations serve their own particle: an inline type, a type attribute and a fixed
// value of a local element or attribute apply where it is declared, a global declaration of the
// same name does not override them, and identity constraints hold only for the elements of the
// declaration that carries them. The libxml2 column is its verdict on the same schema and
// instance (xmllint --schema), which every row agrees with.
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
class XsdLocalDeclarations : public testing::Test {
protected:
    void SetUp() override { morvane::xpath::expr_cache_drop_unused(); }
    void TearDown() override {
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
    }
};

// r holds p and q, each with a local `code` of its own inline type.
const char* const kTwoCodes =
    "<xs:element name='r'><xs:complexType><xs:sequence>"
    "<xs:element name='p' minOccurs='0'><xs:complexType><xs:sequence><xs:element name='code'>"
    "<xs:simpleType><xs:restriction base='xs:string'><xs:enumeration value='M'/>"
    "</xs:restriction></xs:simpleType></xs:element></xs:sequence></xs:complexType></xs:element>"
    "<xs:element name='q' minOccurs='0'><xs:complexType><xs:sequence><xs:element name='code'>"
    "<xs:simpleType><xs:restriction base='xs:string'><xs:pattern value='[0-9]{4}'/>"
    "</xs:restriction></xs:simpleType></xs:element></xs:sequence></xs:complexType></xs:element>"
    "</xs:sequence></xs:complexType></xs:element>";

// Two complex types, each with a local attribute `kind` of its own inline enumeration.
const char* const kTwoKinds =
    "<xs:element name='r'><xs:complexType><xs:sequence>"
    "<xs:element name='a' type='A'/><xs:element name='b' type='B'/></xs:sequence>"
    "</xs:complexType></xs:element>"
    "<xs:complexType name='A'><xs:attribute name='kind'><xs:simpleType>"
    "<xs:restriction base='xs:string'><xs:enumeration value='x'/></xs:restriction>"
    "</xs:simpleType></xs:attribute></xs:complexType>"
    "<xs:complexType name='B'><xs:attribute name='kind'><xs:simpleType>"
    "<xs:restriction base='xs:string'><xs:enumeration value='y'/></xs:restriction>"
    "</xs:simpleType></xs:attribute></xs:complexType>";

// A global `name` of type xs:int; r's local `name` is a string.
const char* const kGlobalAndLocal =
    "<xs:element name='name' type='xs:int'/>"
    "<xs:element name='r'><xs:complexType><xs:sequence>"
    "<xs:element name='name' type='xs:string'/></xs:sequence></xs:complexType></xs:element>";

const char* const kLocalFixed =
    "<xs:element name='r'><xs:complexType><xs:sequence>"
    "<xs:element name='v' type='xs:decimal' fixed='1.0'/></xs:sequence></xs:complexType>"
    "</xs:element>";

// A global `list` with a unique constraint; r's local `list` has the same shape and none.
const char* const kLocalWithoutConstraint =
    "<xs:complexType name='L'><xs:sequence><xs:element name='x' maxOccurs='unbounded'>"
    "<xs:complexType><xs:attribute name='id'/></xs:complexType></xs:element></xs:sequence>"
    "</xs:complexType>"
    "<xs:element name='list' type='L'><xs:unique name='u'><xs:selector xpath='x'/>"
    "<xs:field xpath='@id'/></xs:unique></xs:element>"
    "<xs:element name='r'><xs:complexType><xs:sequence>"
    "<xs:element name='list' type='L'/></xs:sequence></xs:complexType></xs:element>";

TEST_F(XsdLocalDeclarations, EachServesItsOwnParticle) {
    static const struct {
        const char* id;
        const char* schema;
        const char* instance;
        const char* libxml2;
        const char* want; // "valid", or a substring of every message line that must be there
        int messages;     // for an invalid verdict, how many messages
    } kCases[] = {
        {"2a", kTwoCodes, "<r><p><code>M</code></p><q><code>1234</code></q></r>", "valid",
         "valid", 0},
        {"2b", kTwoCodes, "<r><p><code>1234</code></p><q><code>M</code></q></r>", "invalid",
         "element 'code': lexical value does not match its type", 2},
        {"2b", kTwoCodes, "<r><q><code>M</code></q></r>", "invalid",
         "element 'code' @1:13: element 'code': lexical value", 1},
        {"2c", kTwoKinds, "<r><a kind='x'/><b kind='y'/></r>", "valid", "valid", 0},
        {"2c", kTwoKinds, "<r><a kind='y'/><b kind='x'/></r>", "invalid",
         "attribute 'kind': lexical value does not match its type", 2},
        {"2d", kGlobalAndLocal, "<r><name>Ann</name></r>", "valid", "valid", 0},
        {"2d", kGlobalAndLocal, "<name>Ann</name>", "invalid", "lexical value", 1},
        {"2e", kLocalFixed, "<r><v>2</v></r>", "invalid",
         "element 'v': content does not match the fixed value", 1},
        {"2e", kLocalFixed, "<r><v>1.0</v></r>", "valid", "valid", 0},
        {"2f", kLocalWithoutConstraint, "<r><list><x id='1'/><x id='1'/></list></r>", "valid",
         "valid", 0},
        {"2f", kLocalWithoutConstraint, "<list><x id='1'/><x id='1'/></list>", "invalid",
         "unique 'u': duplicate key tuple", 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.id) + ": " + c.instance);
        xsd_test::CompiledSchema s(schema_text(c.schema, ""));
        const std::string got = s.validate(c.instance);
        if (std::string(c.want) == "valid") {
            EXPECT_EQ(got, "valid");
            continue;
        }
        int lines = 0;
        for (std::size_t at = 0; (at = got.find('\n', at)) != std::string::npos; ++at) ++lines;
        EXPECT_EQ(lines, c.messages) << got;
        for (std::size_t start = 0; start < got.size();) {
            const std::size_t end = got.find('\n', start);
            EXPECT_NE(got.substr(start, end - start).find(c.want), std::string::npos) << got;
            start = end + 1;
        }
    }
}

// The inline types stay reachable by their generated names: the global declaration's when there
// is one, else the first built.
TEST_F(XsdLocalDeclarations, GeneratedNamesStillFindAType) {
    xsd_test::CompiledSchema codes(schema_text(kTwoCodes, ""));
    EXPECT_EQ(morvane_xsd_simple_valid(codes.xsd, "element:code", "M"), 1);
    EXPECT_EQ(morvane_xsd_simple_valid(codes.xsd, "element:code", "1234"), 0);
    EXPECT_EQ(morvane_xsd_simple_valid(codes.xsd, "attribute:code", "M"), -1);
    xsd_test::CompiledSchema kinds(schema_text(kTwoKinds, ""));
    EXPECT_EQ(morvane_xsd_simple_valid(kinds.xsd, "attribute:kind", "x"), 1);
    const std::string with_global =
        std::string(kTwoCodes) + "<xs:element name='code'><xs:simpleType>"
                                 "<xs:restriction base='xs:string'><xs:length value='2'/>"
                                 "</xs:restriction></xs:simpleType></xs:element>";
    xsd_test::CompiledSchema global(schema_text(with_global, ""));
    EXPECT_EQ(morvane_xsd_simple_valid(global.xsd, "element:code", "AB"), 1);
    EXPECT_EQ(morvane_xsd_simple_valid(global.xsd, "element:code", "M"), 0);
}

} // namespace
