// Schema compilation: a generated schema of three files (2,000 complex types, each with a
// sequence of three local element declarations and an attribute, half of them extending the
// type before; 6,000 element declarations in all) compiled from its main file by this library,
// libxml2 (xmlSchemaParse) and Xerces-C (loadGrammar), each from the same files in one run.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "morvane.h"

#ifdef MORVANE_BENCH_LIBXML2
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#endif
#ifdef MORVANE_BENCH_XERCES
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/validators/common/Grammar.hpp>
#endif

namespace {

constexpr int kTypes = 2000;

// Writes the three files once; returns the main file's path.
const std::string& schema_files() {
    static const std::string main = [] {
        char name[] = "/tmp/morvane_bench_xsd_XXXXXX";
        const std::string dir = mkdtemp(name);
        const std::string head = "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' "
                                 "targetNamespace='urn:bench' xmlns='urn:bench' "
                                 "elementFormDefault='qualified'>\n";
        std::string files[3] = {head + "<xs:include schemaLocation='part1.xsd'/>\n"
                                       "<xs:include schemaLocation='part2.xsd'/>\n"
                                       "<xs:element name='root' type='T1999'/>\n",
                                head, head};
        for (int i = 0; i < kTypes; ++i) {
            const std::string n = std::to_string(i);
            std::string t = "<xs:complexType name='T" + n + "'>";
            const bool extends = i > 0 && i % 2 == 0;
            std::string seq = "<xs:sequence><xs:element name='a" + n +
                              "' type='xs:string'/><xs:element name='b" + n +
                              "' type='xs:int' minOccurs='0'/><xs:element name='c" + n +
                              "' type='" + (i > 0 ? "T" + std::to_string(i - 1) : "xs:date") +
                              "' minOccurs='0' maxOccurs='unbounded'/></xs:sequence>"
                              "<xs:attribute name='at" +
                              n + "' type='xs:token'/>";
            if (extends)
                t += "<xs:complexContent><xs:extension base='T" + std::to_string(i - 1) + "'>" +
                     seq + "</xs:extension></xs:complexContent>";
            else
                t += seq;
            t += "</xs:complexType>\n";
            files[i % 3] += t;
        }
        const char* names[3] = {"/main.xsd", "/part1.xsd", "/part2.xsd"};
        for (int f = 0; f < 3; ++f) std::ofstream(dir + names[f]) << files[f] << "</xs:schema>\n";
        return dir + names[0];
    }();
    return main;
}

void BM_Compile_Morvane(benchmark::State& state) {
    const std::string& path = schema_files();
    for (auto _ : state) {
        int32_t status = 0;
        MorvaneXsd* schema = morvane_xsd_compile_file(path.c_str(), &status);
        if (status != 0) state.SkipWithError(morvane_xsd_error(schema));
        benchmark::DoNotOptimize(schema);
        morvane_xsd_free(schema);
    }
}
BENCHMARK(BM_Compile_Morvane)->Iterations(50)->Unit(benchmark::kMillisecond);

#ifdef MORVANE_BENCH_LIBXML2
void BM_Compile_Libxml2(benchmark::State& state) {
    const std::string& path = schema_files();
    for (auto _ : state) {
        xmlSchemaParserCtxtPtr pc = xmlSchemaNewParserCtxt(path.c_str());
        xmlSchemaPtr schema = xmlSchemaParse(pc);
        xmlSchemaFreeParserCtxt(pc);
        if (!schema) state.SkipWithError("libxml2 refused the schema");
        xmlSchemaFree(schema);
    }
}
BENCHMARK(BM_Compile_Libxml2)->Iterations(50)->Unit(benchmark::kMillisecond);
#endif

#ifdef MORVANE_BENCH_XERCES
void BM_Compile_Xerces(benchmark::State& state) {
    using namespace xercesc;
    XMLPlatformUtils::Initialize();
    const std::string& path = schema_files();
    for (auto _ : state) {
        XercesDOMParser parser;
        HandlerBase errors;
        parser.setErrorHandler(&errors);
        parser.setDoNamespaces(true);
        parser.setDoSchema(true);
        parser.setValidationSchemaFullChecking(true);
        Grammar* grammar = nullptr;
        try {
            grammar = parser.loadGrammar(path.c_str(), Grammar::SchemaGrammarType, false);
        } catch (...) {
        }
        if (!grammar) state.SkipWithError("Xerces-C refused the schema");
        benchmark::DoNotOptimize(grammar);
    }
    XMLPlatformUtils::Terminate();
}
BENCHMARK(BM_Compile_Xerces)->Iterations(50)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
