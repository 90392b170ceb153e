// Expressions a schema supplies run on the instance document with the reach of any XPath
// expression: XML Schema identity selectors, assertion facets and xs:assert, Schematron tests.
// Each below asks for a file and an environment variable that exist; without help the verdict
// shows it reached them, and once refusing functions are registered on the instance document
// the same validation calls them instead and reaches neither.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/temp_file.h"
#include "xpath/cache/expression_cache.h"

namespace {

int g_refused = 0;

char* refuse(const char**, int, void*) {
    ++g_refused;
    return nullptr; // fails the call
}

const char* const kOutside[] = {"unparsed-text-available", "environment-variable"};

// 1 valid, 0 invalid, for the instance with or without the refusing functions.
using Validator = int (*)(const std::string& schema, MorvaneDocument* doc);

int xsd_run(const std::string& schema, MorvaneDocument* doc) {
    int32_t status = 0;
    MorvaneXsd* xsd = morvane_xsd_compile(schema.data(), schema.size(), &status);
    EXPECT_EQ(status, 0) << (xsd ? morvane_xsd_error(xsd) : "");
    const int v = morvane_xsd_validate(xsd, doc);
    morvane_xsd_free(xsd);
    return v;
}

int schematron_run(const std::string& schema, MorvaneDocument* doc) {
    int status = 0;
    MorvaneSchematron* s = morvane_schematron_parse(schema.data(), schema.size(), &status);
    EXPECT_NE(s, nullptr) << morvane_last_error();
    const int v = morvane_schematron_valid(s, doc);
    morvane_schematron_free(s);
    return v;
}

TEST(SchemaExpressionsReach, RefusingFunctionsOnTheInstanceSwitchItOff) {
    morvane_test::TempFile file("there");
    setenv("MORVANE_SCHEMA_PROBE", "there", 1);
    const std::string reads_file = "unparsed-text-available('" + file.path + "')";
    const std::string reads_env = "environment-variable('MORVANE_SCHEMA_PROBE') = 'there'";
    const std::string xs = "xmlns:xs='http://www.w3.org/2001/XMLSchema' version='1.1'";
    struct Case {
        const char* what;
        Validator run;
        std::string schema; // %T stands for the test
        const char* instance;
    };
    const Case kCases[] = {
        {"xs:assert", xsd_run,
         "<xs:schema " + xs +
             "><xs:element name='r'><xs:complexType><xs:assert test=\"%T\"/></xs:complexType>"
             "</xs:element></xs:schema>",
         "<r/>"},
        {"assertion facet", xsd_run,
         "<xs:schema " + xs +
             "><xs:element name='r'><xs:simpleType><xs:restriction base='xs:string'>"
             "<xs:assertion test=\"%T\"/></xs:restriction></xs:simpleType></xs:element>"
             "</xs:schema>",
         "<r>v</r>"},
        {"identity selector", xsd_run,
         "<xs:schema " + xs +
             "><xs:element name='r'><xs:complexType><xs:sequence><xs:element name='k' "
             "maxOccurs='9'/></xs:sequence></xs:complexType><xs:key name='key'>"
             "<xs:selector xpath=\"k[not(%T)]\"/><xs:field xpath='@id'/></xs:key></xs:element>"
             "</xs:schema>",
         "<r><k/></r>"},
        {"Schematron test", schematron_run,
         "<sch:schema xmlns:sch='http://purl.oclc.org/dsdl/schematron'><sch:pattern>"
         "<sch:rule context='r'><sch:assert test=\"%T\">reached</sch:assert></sch:rule>"
         "</sch:pattern></sch:schema>",
         "<r/>"},
    };
    for (const Case& c : kCases) {
        for (const std::string& test : {reads_file, reads_env}) {
            SCOPED_TRACE(std::string(c.what) + ": " + test);
            std::string schema = c.schema;
            schema.replace(schema.find("%T"), 2, test);
            MorvaneDocument* doc =
                morvane_parse_string(c.instance, std::strlen(c.instance), nullptr);
            ASSERT_NE(doc, nullptr);
            const int reached = c.run(schema, doc);
            for (const char* name : kOutside)
                ASSERT_EQ(morvane_xpath_register_function(doc, name, refuse, nullptr), 0);
            g_refused = 0;
            const int fenced = c.run(schema, doc);
            // each holds only when it reaches (the key's selector then selects no k, which
            // would lack its field); a refused call fails the expression
            EXPECT_EQ(reached, 1);
            EXPECT_EQ(fenced, 0);
            EXPECT_GT(g_refused, 0);
            morvane_document_free(doc);
            morvane::xpath::expr_cache_drop_unused();
            morvane_thread_cleanup();
        }
    }
    unsetenv("MORVANE_SCHEMA_PROBE");
}

} // namespace
