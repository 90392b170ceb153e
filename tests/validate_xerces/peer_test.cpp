// Patterns and built-in datatypes compared with Xerces-C's schema validator: each row is a
// one-element schema and an instance (see validate/peer_gate.h); differences are listed with
// their reasons in known_differences.txt.
#include <string>

#include <gtest/gtest.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include "validate/peer_gate.h"
#include "validate/schema_gate.h"
#include "validate/xsd/instance_gate.h"

namespace {

using namespace xercesc;

// Counts errors and fatal errors in one shared total and ignores warnings; each judge reads
// `errors` after loading the schema and again after parsing the instance, so a nonzero count at
// either stage decides the verdict.
class CountErrors : public ErrorHandler {
public:
    int errors = 0;
    void warning(const SAXParseException&) override {}
    void error(const SAXParseException&) override { ++errors; }
    void fatalError(const SAXParseException&) override { ++errors; }
    void resetErrors() override { errors = 0; }
};

// Compiles `schema` from memory and answers "refused" if Xerces returns no grammar or reports any
// error while loading it; otherwise it validates `doc` against that grammar and answers "1" when
// no error was counted and "0" otherwise.
std::string xerces_judge(const std::string& schema, const std::string& doc) {
    XercesDOMParser parser;
    CountErrors handler;
    parser.setErrorHandler(&handler);
    parser.setDoNamespaces(true);
    parser.setDoSchema(true);
    parser.setValidationScheme(XercesDOMParser::Val_Always);
    parser.setValidationSchemaFullChecking(true);
    MemBufInputSource schema_source(reinterpret_cast<const XMLByte*>(schema.data()), schema.size(),
                                    "schema.xsd");
    // The grammar is loaded with caching on so that the later parse, with useCachedGrammarInParse,
    // validates against this in-memory schema.
    Grammar* grammar = parser.loadGrammar(schema_source, Grammar::SchemaGrammarType, true);
    if (!grammar || handler.errors) return "refused";
    parser.useCachedGrammarInParse(true);
    // The count is zeroed here so that only errors from the instance parse decide between "0" and
    // "1".
    handler.errors = 0;
    MemBufInputSource doc_source(reinterpret_cast<const XMLByte*>(doc.data()), doc.size(),
                                 "doc.xml");
    parser.parse(doc_source);
    return handler.errors ? "0" : "1";
}

TEST(ValidateXerces, PatternsAndBuiltinsAgreeOrAreListed) {
    // The platform is initialized before the gate builds any parser, and terminated after every
    // judge's local parser has been destroyed.
    XMLPlatformUtils::Initialize();
    validate_cases::run_peer_gate(MORVANE_SOURCE_DIR "/tests/validate_xerces/known_differences.txt",
                                  xerces_judge);
    XMLPlatformUtils::Terminate();
}

// Loads a schema from a file path without caching it and without parsing any instance, answering
// "compiles" only when a grammar comes back and no error was counted.
std::string xerces_compile(const std::string& path) {
    XercesDOMParser parser;
    CountErrors handler;
    parser.setErrorHandler(&handler);
    parser.setDoNamespaces(true);
    parser.setDoSchema(true);
    parser.setValidationSchemaFullChecking(true);
    Grammar* grammar = parser.loadGrammar(path.c_str(), Grammar::SchemaGrammarType, false);
    return grammar && !handler.errors ? "compiles" : "refused";
}

TEST(ValidateXerces, SchemaCompilesAgreeOrAreListed) {
    XMLPlatformUtils::Initialize();
    validate_cases::run_schema_gate(
        MORVANE_SOURCE_DIR "/tests/validate_xerces/schema_differences.txt", xerces_compile);
    XMLPlatformUtils::Terminate();
}

// Works like xerces_judge, except that the schema is read from a file path; the instance is still
// parsed from memory as "doc.xml".
std::string xerces_validate(const std::string& schema_path, const std::string& instance) {
    XercesDOMParser parser;
    CountErrors handler;
    parser.setErrorHandler(&handler);
    parser.setDoNamespaces(true);
    parser.setDoSchema(true);
    parser.setValidationScheme(XercesDOMParser::Val_Always);
    parser.setValidationSchemaFullChecking(true);
    Grammar* grammar = parser.loadGrammar(schema_path.c_str(), Grammar::SchemaGrammarType, true);
    if (!grammar || handler.errors) return "refused";
    parser.useCachedGrammarInParse(true);
    handler.errors = 0;
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(instance.data()), instance.size(),
                             "doc.xml");
    parser.parse(source);
    return handler.errors ? "0" : "1";
}

TEST(ValidateXerces, InstancesAgreeOrAreListed) {
    XMLPlatformUtils::Initialize();
    validate_cases::run_instance_gate(MORVANE_SOURCE_DIR "/tests/validate_xerces/xsd_known.txt",
                                      xerces_validate);
    XMLPlatformUtils::Terminate();
}

} // namespace
