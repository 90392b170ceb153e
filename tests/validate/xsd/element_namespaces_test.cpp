// Elements are matched by expanded name: a local declaration is in the target namespace when
// its form, else its schema document's elementFormDefault, says qualified, and in no namespace
// otherwise; a reference takes its global declaration's namespace, and the root needs a global
// declaration of its own namespace. Each model shape has its matcher (the table of a model
// without counters, the automaton, the counting of xs:all), so each gets rows. libxml2 gives
// the same verdict on every row.
#include <string>

#include <gtest/gtest.h>

#include "compiled_schema.h"
#include "morvane.h"
#include "schema_cases.h"

using namespace validate_cases;

namespace {

// r holds a local c; `form` is written on c when given.
std::string one_local(const char* form) {
    return std::string("<xs:element name='r'><xs:complexType><xs:sequence><xs:element name='c'") +
           (*form ? std::string(" form='") + form + "'" : "") +
           "/></xs:sequence></xs:complexType></xs:element>";
}

// A local c in no namespace and a reference to the global c of urn:t in one sequence: one
// local name in two namespaces, which the automaton tells apart.
const char* const kTwoNamespaces =
    "<xs:element name='c'/>"
    "<xs:element name='r'><xs:complexType><xs:sequence><xs:element name='c' form='unqualified'/>"
    "<xs:element ref='t:c'/><xs:element name='d' minOccurs='0' maxOccurs='9'/></xs:sequence>"
    "</xs:complexType></xs:element>";

const char* const kAll =
    "<xs:element name='r'><xs:complexType><xs:all><xs:element name='c'/></xs:all>"
    "</xs:complexType></xs:element>";

TEST(XsdElementNamespaces, LocalElementsByFormAndElementFormDefault) {
    static const struct {
        const char* element_form_default; // "" leaves it unwritten
        std::string body;
        const char* instance;
        const char* want; // "valid", or a substring of the first message
    } kCases[] = {
        // unwritten: unqualified
        {"", one_local(""), "<t:r xmlns:t='urn:t'><c/></t:r>", "valid"},
        {"", one_local(""), "<t:r xmlns:t='urn:t'><t:c/></t:r>",
         "children do not match the content model"},
        {"qualified", one_local(""), "<t:r xmlns:t='urn:t'><t:c/></t:r>", "valid"},
        {"qualified", one_local(""), "<r xmlns='urn:t'><c/></r>", "valid"},
        {"qualified", one_local(""), "<t:r xmlns:t='urn:t'><c/></t:r>",
         "children do not match the content model"},
        // form wins over the default, both ways
        {"qualified", one_local("unqualified"), "<t:r xmlns:t='urn:t'><c/></t:r>", "valid"},
        {"qualified", one_local("unqualified"), "<r xmlns='urn:t'><c/></r>",
         "children do not match the content model"},
        {"unqualified", one_local("qualified"), "<t:r xmlns:t='urn:t'><t:c/></t:r>", "valid"},
        {"unqualified", one_local("qualified"), "<t:r xmlns:t='urn:t'><c/></t:r>",
         "children do not match the content model"},
        // the root: a global declaration of its expanded name
        {"", one_local(""), "<r><c/></r>", "element 'r': not declared (strict)"},
        // a local name in two namespaces within one model
        {"", kTwoNamespaces, "<t:r xmlns:t='urn:t'><c/><t:c/></t:r>", "valid"},
        {"", kTwoNamespaces, "<t:r xmlns:t='urn:t'><c/><t:c/><d/><d/></t:r>", "valid"},
        {"", kTwoNamespaces, "<t:r xmlns:t='urn:t'><t:c/><c/></t:r>",
         "children do not match the content model"},
        {"", kTwoNamespaces, "<t:r xmlns:t='urn:t'><c/><c/></t:r>",
         "children do not match the content model"},
        // xs:all counts its members by expanded name
        {"qualified", kAll, "<t:r xmlns:t='urn:t'><t:c/></t:r>", "valid"},
        {"qualified", kAll, "<t:r xmlns:t='urn:t'><c/></t:r>",
         "children do not match the content model"},
    };
    for (const auto& c : kCases) {
        std::string attributes = "targetNamespace='urn:t' xmlns:t='urn:t'";
        if (*c.element_form_default)
            attributes += std::string(" elementFormDefault='") + c.element_form_default + "'";
        SCOPED_TRACE(attributes + " " + c.body + " | " + c.instance);
        xsd_test::CompiledSchema s(schema_text(c.body, attributes));
        const std::string got = s.validate(c.instance);
        if (std::string(c.want) == "valid")
            EXPECT_EQ(got, "valid");
        else
            EXPECT_NE(got.find(c.want), std::string::npos) << got;
    }
}

// The child that a local declaration takes is validated against it, in its namespace only: a
// c in no namespace that the wildcard admits is another element, which nothing declares.
TEST(XsdElementNamespaces, ChildTakesTheDeclarationOfItsExpandedName) {
    xsd_test::CompiledSchema s(schema_text(
        "<xs:element name='r'><xs:complexType><xs:choice maxOccurs='9'>"
        "<xs:element name='c' type='xs:int'/><xs:any namespace='##local'/></xs:choice>"
        "</xs:complexType></xs:element>",
        "targetNamespace='urn:t' elementFormDefault='qualified'"));
    EXPECT_EQ(s.validate("<r xmlns='urn:t'><c>1</c></r>"), "valid");
    EXPECT_NE(s.validate("<r xmlns='urn:t'><c>x</c></r>").find("lexical value"),
              std::string::npos);
    EXPECT_EQ(s.validate("<r xmlns='urn:t'><c xmlns=''>x</c></r>"), "valid");
}

} // namespace
