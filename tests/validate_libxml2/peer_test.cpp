// Patterns and built-in datatypes compared with libxml2's schema validator: each row is a
// one-element schema and an instance (see validate/peer_gate.h); differences are listed with
// their reasons in known_differences.txt.
#include <string>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include "validate/peer_gate.h"
#include "validate/schema_gate.h"
#include "validate/xsd/instance_gate.h"

namespace {

// Discards every message handed to it, so libxml2's parser and validator reports stay out of the
// test output.
void quiet(void*, const char*, ...) {}
void quiet_structured(void*, const xmlError*) {}

// Judges an in-memory schema and instance: "refused" when the schema does not parse, "error" when
// the instance is not well-formed XML, otherwise "1" for valid and "0" for invalid.
std::string libxml2_judge(const std::string& schema, const std::string& doc) {
    xmlSchemaParserCtxtPtr pc =
        xmlSchemaNewMemParserCtxt(schema.data(), static_cast<int>(schema.size()));
    xmlSchemaSetParserErrors(pc, quiet, quiet, nullptr);
    xmlSchemaPtr s = xmlSchemaParse(pc);
    // The parser context is done once parsing ends; the parsed schema lives on until the end of
    // the function.
    xmlSchemaFreeParserCtxt(pc);
    if (!s) return "refused";
    // NONET keeps libxml2 from fetching anything over the network; NOERROR and NOWARNING keep
    // parse reports quiet.
    xmlDocPtr d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "doc.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    std::string result = "error";
    if (d) {
        xmlSchemaValidCtxtPtr vc = xmlSchemaNewValidCtxt(s);
        xmlSchemaSetValidErrors(vc, quiet, quiet, nullptr);
        // xmlSchemaValidateDoc returns 0 only for a valid document; a positive error count and a
        // negative internal failure both become "0".
        result = xmlSchemaValidateDoc(vc, d) == 0 ? "1" : "0";
        xmlSchemaFreeValidCtxt(vc);
        xmlFreeDoc(d);
    }
    xmlSchemaFree(s);
    return result;
}

// The peer gate compares libxml2's answer for each row with ours; a difference must be listed in
// known_differences.txt.
TEST(ValidateLibxml2, PatternsAndBuiltinsAgreeOrAreListed) {
    // Silences libxml2's generic error channel for the whole test, beside the per-context handlers
    // set in each judge.
    xmlSetGenericErrorFunc(nullptr, quiet);
    (void)quiet_structured;
    validate_cases::run_peer_gate(
        MORVANE_SOURCE_DIR "/tests/validate_libxml2/known_differences.txt", libxml2_judge);
}

// Gives "compiles" or "refused" for a schema file; only whether parsing succeeds matters, so the
// schema is freed at once.
std::string libxml2_compile(const std::string& path) {
    xmlSchemaParserCtxtPtr pc = xmlSchemaNewParserCtxt(path.c_str());
    xmlSchemaSetParserErrors(pc, quiet, quiet, nullptr);
    xmlSchemaPtr s = xmlSchemaParse(pc);
    xmlSchemaFreeParserCtxt(pc);
    if (!s) return "refused";
    xmlSchemaFree(s);
    return "compiles";
}

TEST(ValidateLibxml2, SchemaCompilesAgreeOrAreListed) {
    xmlSetGenericErrorFunc(nullptr, quiet);
    validate_cases::run_schema_gate(
        MORVANE_SOURCE_DIR "/tests/validate_libxml2/schema_differences.txt", libxml2_compile);
}

// Works like libxml2_judge, except that the schema is read from a file path while the instance
// stays in memory.
std::string libxml2_validate(const std::string& schema_path, const std::string& instance) {
    xmlSchemaParserCtxtPtr pc = xmlSchemaNewParserCtxt(schema_path.c_str());
    xmlSchemaSetParserErrors(pc, quiet, quiet, nullptr);
    xmlSchemaPtr s = xmlSchemaParse(pc);
    xmlSchemaFreeParserCtxt(pc);
    if (!s) return "refused";
    xmlDocPtr d = xmlReadMemory(instance.data(), static_cast<int>(instance.size()), "doc.xml",
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    std::string result = "error";
    if (d) {
        xmlSchemaValidCtxtPtr vc = xmlSchemaNewValidCtxt(s);
        xmlSchemaSetValidErrors(vc, quiet, quiet, nullptr);
        result = xmlSchemaValidateDoc(vc, d) == 0 ? "1" : "0";
        xmlSchemaFreeValidCtxt(vc);
        xmlFreeDoc(d);
    }
    xmlSchemaFree(s);
    return result;
}

TEST(ValidateLibxml2, InstancesAgreeOrAreListed) {
    xmlSetGenericErrorFunc(nullptr, quiet);
    validate_cases::run_instance_gate(MORVANE_SOURCE_DIR "/tests/validate_libxml2/xsd_known.txt",
                                      libxml2_validate);
}

} // namespace
