// Schema compilation: a generated schema of three files (2,000 complex types, each with a
// sequence of three local element declarations and an attribute, half of them extending the
// type before; 6,000 element declarations in all) compiled from its main file by this library,
// libxml2 (xmlSchemaParse) and Xerces-C (loadGrammar), each from the same files in one run.
// Validation: generated purchase orders (one instance of 50 MB, and 1,000 instances of 50 KB)
// validated against one schema, on a parsed document (this library, libxml2's
// xmlSchemaValidateDoc) and as parse plus validation (this library, Xerces-C's validating
// parse). Identity constraints: 200,000 rows under one key, each row referring to another
// through a keyref, checked the same two ways.
#include <unistd.h>

#include <cstdio>
#include <random>
#include <vector>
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
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/validators/common/Grammar.hpp>
#endif

namespace {

// Types T0 to T1999 are generated; the root element takes the last one, T1999, so compiling from
// the root reaches the whole chain through the c elements and the extension bases.
constexpr int kTypes = 2000;

// Writes the three files once; returns the main file's path.
const std::string& schema_files() {
    // Built by the first call only, through a function-local static, so every compile benchmark
    // reads the same three files and the writing happens before any timing loop starts; the
    // directory is left in place after the run.
    static const std::string main = [] {
        // mkdtemp replaces the six X characters in this writable array, creates the directory and
        // returns this same array as the path.
        char name[] = "/tmp/morvane_bench_xsd_XXXXXX";
        const std::string dir = mkdtemp(name);
        const std::string head = "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' "
                                 "targetNamespace='urn:bench' xmlns='urn:bench' "
                                 "elementFormDefault='qualified'>\n";
        // The main file includes the two parts and declares the root element; parts 1 and 2 start
        // as the bare header. All three share one target namespace, as xs:include requires.
        std::string files[3] = {head + "<xs:include schemaLocation='part1.xsd'/>\n"
                                       "<xs:include schemaLocation='part2.xsd'/>\n"
                                       "<xs:element name='root' type='T1999'/>\n",
                                head, head};
        for (int i = 0; i < kTypes; ++i) {
            const std::string n = std::to_string(i);
            std::string t = "<xs:complexType name='T" + n + "'>";
            // Even types after T0 extend the type before them (T2 extends T1, T4 extends T3, up to
            // T1998), which makes 999 extensions; T0 and the odd types carry their sequence
            // directly.
            const bool extends = i > 0 && i % 2 == 0;
            // Names carry the index, so a derived type's own a, b and c elements and its attribute
            // never repeat the ones it inherits. Element c of type i has type T(i-1), and T0's has
            // xs:date, so each type refers to the one before it even when it does not extend it.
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
            // Type i goes to file i mod 3 (T0 to main, T1 to part1, T2 to part2, T3 to main), so
            // every reference to the previous type crosses into another file.
            files[i % 3] += t;
        }
        const char* names[3] = {"/main.xsd", "/part1.xsd", "/part2.xsd"};
        // The temporary stream writes the body and the closing tag, and it is flushed and closed
        // at the end of this statement, before the next file is written or the path is returned.
        for (int f = 0; f < 3; ++f) std::ofstream(dir + names[f]) << files[f] << "</xs:schema>\n";
        return dir + names[0];
    }();
    return main;
}

// Each iteration compiles from the path, so reading the files and resolving the includes are timed
// along with compilation; freeing the schema is timed too.
void BM_Compile_Morvane(benchmark::State& state) {
    const std::string& path = schema_files();
    for (auto _ : state) {
        int32_t status = 0;
        MorvaneXsd* schema = morvane_xsd_compile_file(path.c_str(), &status);
        // A nonzero status reports the library's message instead of timings and ends the loop
        // after this iteration.
        if (status != 0) state.SkipWithError(morvane_xsd_error(schema));
        // Keeps the compiler from treating the compiled schema as unused and dropping the call.
        benchmark::DoNotOptimize(schema);
        morvane_xsd_free(schema);
    }
}
BENCHMARK(BM_Compile_Morvane)->Iterations(50)->Unit(benchmark::kMillisecond);

#ifdef MORVANE_BENCH_LIBXML2
void BM_Compile_Libxml2(benchmark::State& state) {
    const std::string& path = schema_files();
    for (auto _ : state) {
        // The context reads the main file by path and follows its includes, the same input the
        // Morvane compile reads; the context is freed right after parsing, inside the timing.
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
    // Initialize and Terminate bracket this benchmark outside the timing loop; every Xerces object
    // below is destroyed inside the loop, before Terminate runs.
    XMLPlatformUtils::Initialize();
    const std::string& path = schema_files();
    for (auto _ : state) {
        // A fresh parser per iteration keeps a grammar from carrying over between iterations, so
        // each loadGrammar compiles the three files again.
        XercesDOMParser parser;
        HandlerBase errors;
        parser.setErrorHandler(&errors);
        parser.setDoNamespaces(true);
        parser.setDoSchema(true);
        // Turns on Xerces's full schema constraint checking on top of reading the grammar.
        parser.setValidationSchemaFullChecking(true);
        Grammar* grammar = nullptr;
        try {
            // With toCache false the grammar is not added to the parser's cache. Any exception is
            // swallowed below, so a refused schema shows up as a null grammar.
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


// ---- validation ------------------------------------------------------------------------------

const char kOrderSchema[] =
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
    "<xs:element name='orders'><xs:complexType><xs:sequence>"
    "<xs:element name='order' type='Order' minOccurs='0' maxOccurs='unbounded'/>"
    "</xs:sequence></xs:complexType></xs:element>"
    "<xs:complexType name='Order'><xs:sequence><xs:element name='customer' type='Customer'/>"
    "<xs:element name='date' type='xs:date'/><xs:element name='items'><xs:complexType>"
    "<xs:sequence><xs:element name='item' type='Item' maxOccurs='unbounded'/></xs:sequence>"
    "</xs:complexType></xs:element><xs:element name='note' type='xs:string' minOccurs='0'/>"
    "</xs:sequence><xs:attribute name='id' type='xs:ID' use='required'/>"
    "<xs:attribute name='status' type='Status'/></xs:complexType>"
    "<xs:simpleType name='Status'><xs:restriction base='xs:token'>"
    "<xs:enumeration value='open'/><xs:enumeration value='shipped'/>"
    "<xs:enumeration value='closed'/></xs:restriction></xs:simpleType>"
    "<xs:complexType name='Customer'><xs:sequence><xs:element name='name' type='xs:string'/>"
    "<xs:element name='email' type='Email'/><xs:element name='street' type='xs:string'/>"
    "<xs:element name='city' type='xs:string'/><xs:element name='zip' type='Zip'/>"
    "<xs:element name='country' type='xs:NMTOKEN'/></xs:sequence></xs:complexType>"
    "<xs:simpleType name='Email'><xs:restriction base='xs:string'>"
    "<xs:pattern value='[a-z0-9.]+@[a-z0-9.]+'/></xs:restriction></xs:simpleType>"
    "<xs:simpleType name='Zip'><xs:restriction base='xs:string'>"
    "<xs:pattern value='[0-9]{5}'/></xs:restriction></xs:simpleType>"
    "<xs:complexType name='Item'><xs:sequence><xs:element name='sku' type='Sku'/>"
    "<xs:element name='description' type='xs:string' minOccurs='0'/>"
    "<xs:element name='quantity' type='xs:positiveInteger'/>"
    "<xs:element name='price' type='Price'/></xs:sequence>"
    "<xs:attribute name='taxable' type='xs:boolean'/></xs:complexType>"
    "<xs:simpleType name='Sku'><xs:restriction base='xs:string'>"
    "<xs:pattern value='[A-Z]{3}-[0-9]{4}'/></xs:restriction></xs:simpleType>"
    "<xs:simpleType name='Price'><xs:restriction base='xs:decimal'>"
    "<xs:fractionDigits value='2'/><xs:minInclusive value='0'/></xs:restriction>"
    "</xs:simpleType></xs:schema>";

// Orders from a fixed seed until the text passes `bytes`.
std::string orders(std::size_t bytes, uint32_t seed) {
    // The fixed seed gives the same sequence of draws in each run, so for a given build the text
    // depends only on bytes and seed.
    std::mt19937 random(seed);
    std::string out = "<?xml version='1.0'?>\n<orders>\n";
    const char* names[] = {"Ada Byron", "Alan Turing", "Grace Hopper", "Edsger Dijkstra"};
    const char* cities[] = {"Oslo", "Lyon", "Porto", "Graz"};
    const char* status[] = {"open", "shipped", "closed"};
    // The size is tested before each order, so the text ends past bytes by less than one order
    // plus the closing tag; n counts orders and becomes each id.
    for (int n = 0; out.size() < bytes; ++n) {
        const std::string id = std::to_string(n);
        // Values are made to satisfy kOrderSchema. The id gets a letter prefix because an xs:ID
        // may not start with a digit, and status is drawn from the three enumerated values. The
        // email matches the Email pattern, and zip 10000 + r mod 89999 runs from 10000 to 99998,
        // always five digits. The date's month is 1 to 9 after the literal zero, and its day is 10
        // to 19.
        out += "<order id='o" + id + "' status='" + status[random() % 3] + "'><customer><name>" +
               names[random() % 4] + "</name><email>c" + id + "@example.org</email><street>" +
               std::to_string(random() % 200) + " Main Street</street><city>" +
               cities[random() % 4] + "</city><zip>" + std::to_string(10000 + random() % 89999) +
               "</zip><country>NO</country></customer><date>2024-0" +
               std::to_string(1 + random() % 9) + "-1" + std::to_string(random() % 10) +
               "</date><items>";
        // One to five items, since the items element needs at least one item.
        const uint32_t items = 1 + random() % 5;
        for (uint32_t i = 0; i < items; ++i) {
            char sku[16];
            // Three capital letters, a dash and four zero-padded digits fill 9 of the 16 bytes and
            // match the Sku pattern; for example, draws 0, 1, 2 and 42 give ABC-0042.
            std::snprintf(sku, sizeof sku, "%c%c%c-%04u", 'A' + random() % 26, 'A' + random() % 26,
                          'A' + random() % 26, static_cast<unsigned>(random() % 10000));
            // Quantity 1 to 20 satisfies positiveInteger. The price is an integer part below 500
            // plus a two-digit fraction from 10 to 99, for example 123.45, which keeps within
            // fractionDigits 2 and minInclusive 0. The description is present on about half the
            // items.
            out += std::string("<item taxable='") + (random() % 2 ? "true" : "false") + "'><sku>" +
                   sku + "</sku>" + (random() % 2 ? "<description>a useful thing</description>" : "") +
                   "<quantity>" + std::to_string(1 + random() % 20) + "</quantity><price>" +
                   std::to_string(random() % 500) + "." + std::to_string(10 + random() % 90) +
                   "</price></item>";
        }
        out += "</items></order>\n";
    }
    return out + "</orders>\n";
}

const std::string& big_instance() {
    // 50u << 20 is 52,428,800 bytes; the text is built on the first call, which every big
    // benchmark makes before its timing loop.
    static const std::string text = orders(50u << 20, 1);
    return text;
}

const std::vector<std::string>& small_instances() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> v;
        // Seeds 100 to 1099 give 1,000 different texts, each just over 51,200 bytes (50u << 10).
        for (uint32_t i = 0; i < 1000; ++i) v.push_back(orders(50u << 10, 100 + i));
        return v;
    }();
    return texts;
}

// Sums the 1,000 sizes on each call; callers use it only outside their timing loops.
std::size_t small_bytes() {
    std::size_t n = 0;
    for (const std::string& s : small_instances()) n += s.size();
    return n;
}

MorvaneXsd* order_schema() {
    int32_t status = 0;
    // sizeof minus one leaves the array's terminating NUL out of the length; a nonzero status
    // turns the result into nullptr.
    MorvaneXsd* schema = morvane_xsd_compile(kOrderSchema, sizeof kOrderSchema - 1, &status);
    return status == 0 ? schema : nullptr;
}

// Validation alone, on documents parsed before the timing starts.
void BM_ValidateBig_Morvane(benchmark::State& state) {
    // Compilation and parsing happen before the loop, so only morvane_xsd_validate is timed.
    MorvaneXsd* schema = order_schema();
    const std::string& text = big_instance();
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
    // validate returns 1 for a valid document; any other result reports the schema's first error
    // (index 0) and ends the run.
    for (auto _ : state)
        if (morvane_xsd_validate(schema, doc) != 1) state.SkipWithError(morvane_xsd_error_at(schema, 0));
    // Throughput counts the instance's bytes once per iteration, so bytes per second compare
    // directly with the parse-plus-validation runs.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    morvane_document_free(doc);
    morvane_xsd_free(schema);
}
BENCHMARK(BM_ValidateBig_Morvane)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ValidateSmall_Morvane(benchmark::State& state) {
    MorvaneXsd* schema = order_schema();
    std::vector<MorvaneDocument*> docs;
    // All 1,000 documents are parsed up front and stay alive for the whole run; each timed
    // iteration validates every one against the same schema.
    for (const std::string& s : small_instances()) {
        int status = 0;
        docs.push_back(morvane_parse_string(s.data(), s.size(), &status));
    }
    for (auto _ : state)
        for (MorvaneDocument* doc : docs)
            if (morvane_xsd_validate(schema, doc) != 1) state.SkipWithError("invalid");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * small_bytes()));
    for (MorvaneDocument* doc : docs) morvane_document_free(doc);
    morvane_xsd_free(schema);
}
BENCHMARK(BM_ValidateSmall_Morvane)->Iterations(3)->Unit(benchmark::kMillisecond);

// Parse plus validation.
void BM_ParseValidateBig_Morvane(benchmark::State& state) {
    MorvaneXsd* schema = order_schema();
    const std::string& text = big_instance();
    for (auto _ : state) {
        int status = 0;
        // Parsing, validation and freeing the document all fall inside the timing here.
        MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
        if (morvane_xsd_validate(schema, doc) != 1) state.SkipWithError("invalid");
        morvane_document_free(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    morvane_xsd_free(schema);
}
BENCHMARK(BM_ParseValidateBig_Morvane)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ParseValidateSmall_Morvane(benchmark::State& state) {
    MorvaneXsd* schema = order_schema();
    for (auto _ : state)
        for (const std::string& s : small_instances()) {
            int status = 0;
            MorvaneDocument* doc = morvane_parse_string(s.data(), s.size(), &status);
            if (morvane_xsd_validate(schema, doc) != 1) state.SkipWithError("invalid");
            morvane_document_free(doc);
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * small_bytes()));
    morvane_xsd_free(schema);
}
BENCHMARK(BM_ParseValidateSmall_Morvane)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- identity constraints ----------------------------------------------------------------

constexpr int kKeyedRows = 200000;

// The key and keyref are declared on table, so each row's id must be unique among the rows, and
// each parent that is present must equal some row's id. A row without a parent attribute gives the
// keyref no field value and is not checked.
const char kKeyedSchema[] =
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
    "<xs:element name='table'><xs:complexType><xs:sequence>"
    "<xs:element name='row' minOccurs='0' maxOccurs='unbounded'><xs:complexType>"
    "<xs:sequence><xs:element name='name' type='xs:string'/></xs:sequence>"
    "<xs:attribute name='id' type='xs:string' use='required'/>"
    "<xs:attribute name='parent' type='xs:string'/></xs:complexType></xs:element>"
    "</xs:sequence></xs:complexType>"
    "<xs:key name='rowKey'><xs:selector xpath='row'/><xs:field xpath='@id'/></xs:key>"
    "<xs:keyref name='parentRef' refer='rowKey'><xs:selector xpath='row'/>"
    "<xs:field xpath='@parent'/></xs:keyref>"
    "</xs:element></xs:schema>";

// Rows r0 to r199999; each row but the first names an earlier row as its parent.
const std::string& keyed_instance() {
    static const std::string text = [] {
        // Seed 7 fixes which earlier row each parent names, so every run validates the same
        // references.
        std::mt19937 random(7);
        std::string out = "<?xml version='1.0'?>\n<table>\n";
        for (int i = 0; i < kKeyedRows; ++i) {
            out += "<row id='r" + std::to_string(i) + "'";
            // Row 0 gets no parent, which also keeps random() % i from dividing by zero. Row i's
            // parent is one of r0 to r(i-1); for example, row 3 with a draw of 10 gets 10 % 3 = 1,
            // so parent r1. Every reference therefore resolves to an existing key.
            if (i) out += " parent='r" + std::to_string(random() % static_cast<uint32_t>(i)) + "'";
            out += "><name>row " + std::to_string(i) + "</name></row>\n";
        }
        return out + "</table>\n";
    }();
    return text;
}

MorvaneXsd* keyed_schema() {
    int32_t status = 0;
    MorvaneXsd* schema = morvane_xsd_compile(kKeyedSchema, sizeof kKeyedSchema - 1, &status);
    return status == 0 ? schema : nullptr;
}

void BM_ValidateKeys_Morvane(benchmark::State& state) {
    MorvaneXsd* schema = keyed_schema();
    const std::string& text = keyed_instance();
    int status = 0;
    // Parsed once before the loop, so this benchmark times the key and keyref checks on a ready
    // document.
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
    for (auto _ : state)
        if (morvane_xsd_validate(schema, doc) != 1)
            state.SkipWithError(morvane_xsd_error_at(schema, 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    morvane_document_free(doc);
    morvane_xsd_free(schema);
}
BENCHMARK(BM_ValidateKeys_Morvane)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ParseValidateKeys_Morvane(benchmark::State& state) {
    MorvaneXsd* schema = keyed_schema();
    const std::string& text = keyed_instance();
    for (auto _ : state) {
        int status = 0;
        MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
        if (morvane_xsd_validate(schema, doc) != 1) state.SkipWithError("invalid");
        morvane_document_free(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    morvane_xsd_free(schema);
}
BENCHMARK(BM_ParseValidateKeys_Morvane)->Iterations(5)->Unit(benchmark::kMillisecond);

#ifdef MORVANE_BENCH_LIBXML2
void BM_ValidateKeys_Libxml2(benchmark::State& state) {
    // The schema is compiled from memory, from the same text as keyed_schema.
    xmlSchemaParserCtxtPtr pc =
        xmlSchemaNewMemParserCtxt(kKeyedSchema, static_cast<int>(sizeof kKeyedSchema - 1));
    xmlSchemaPtr schema = xmlSchemaParse(pc);
    xmlSchemaFreeParserCtxt(pc);
    const std::string& text = keyed_instance();
    // XML_PARSE_HUGE lifts libxml2's built-in size limits for this multi-megabyte instance;
    // parsing happens once, before the loop.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "keys.xml", nullptr,
                                  XML_PARSE_HUGE);
    for (auto _ : state) {
        // A validation context is created and freed in each iteration inside the timing, so its
        // setup is part of the measured cost; xmlSchemaValidateDoc returns 0 only for a valid
        // document.
        xmlSchemaValidCtxtPtr vc = xmlSchemaNewValidCtxt(schema);
        if (xmlSchemaValidateDoc(vc, doc) != 0) state.SkipWithError("invalid");
        xmlSchemaFreeValidCtxt(vc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    xmlFreeDoc(doc);
    xmlSchemaFree(schema);
}
BENCHMARK(BM_ValidateKeys_Libxml2)->Iterations(5)->Unit(benchmark::kMillisecond);
#endif

#ifdef MORVANE_BENCH_LIBXML2
// Compiled from the same text as order_schema, once per benchmark and before any timing loop.
xmlSchemaPtr libxml2_order_schema() {
    xmlSchemaParserCtxtPtr pc =
        xmlSchemaNewMemParserCtxt(kOrderSchema, static_cast<int>(sizeof kOrderSchema - 1));
    xmlSchemaPtr schema = xmlSchemaParse(pc);
    xmlSchemaFreeParserCtxt(pc);
    return schema;
}

void BM_ValidateBig_Libxml2(benchmark::State& state) {
    xmlSchemaPtr schema = libxml2_order_schema();
    const std::string& text = big_instance();
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "big.xml", nullptr,
                                  XML_PARSE_HUGE);
    for (auto _ : state) {
        xmlSchemaValidCtxtPtr vc = xmlSchemaNewValidCtxt(schema);
        if (xmlSchemaValidateDoc(vc, doc) != 0) state.SkipWithError("invalid");
        xmlSchemaFreeValidCtxt(vc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    xmlFreeDoc(doc);
    xmlSchemaFree(schema);
}
BENCHMARK(BM_ValidateBig_Libxml2)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ValidateSmall_Libxml2(benchmark::State& state) {
    xmlSchemaPtr schema = libxml2_order_schema();
    std::vector<xmlDocPtr> docs;
    // The small instances are read without XML_PARSE_HUGE; only the big and keyed instances use
    // it.
    for (const std::string& s : small_instances())
        docs.push_back(
            xmlReadMemory(s.data(), static_cast<int>(s.size()), "small.xml", nullptr, 0));
    for (auto _ : state) {
        // One context serves all 1,000 documents of an iteration, so its setup is paid once per
        // iteration, not once per document.
        xmlSchemaValidCtxtPtr vc = xmlSchemaNewValidCtxt(schema);
        for (xmlDocPtr doc : docs)
            if (xmlSchemaValidateDoc(vc, doc) != 0) state.SkipWithError("invalid");
        xmlSchemaFreeValidCtxt(vc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * small_bytes()));
    for (xmlDocPtr doc : docs) xmlFreeDoc(doc);
    xmlSchemaFree(schema);
}
BENCHMARK(BM_ValidateSmall_Libxml2)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

#ifdef MORVANE_BENCH_XERCES
// Counts errors and fatal errors without throwing, so each parse runs to its end and the caller
// checks the count afterwards; warnings are ignored.
class CountErrors : public xercesc::ErrorHandler {
public:
    // Reset by the caller before each parse, so a nonzero value belongs to the text just parsed.
    int errors = 0;
    void warning(const xercesc::SAXParseException&) override {}
    void error(const xercesc::SAXParseException&) override { ++errors; }
    void fatalError(const xercesc::SAXParseException&) override { ++errors; }
    void resetErrors() override { errors = 0; }
};

// A validating parse of each text with the schema loaded once.
void xerces_parse_validate(benchmark::State& state, const std::vector<const std::string*>& texts,
                           std::size_t bytes, const char* schema_text = kOrderSchema,
                           std::size_t schema_length = sizeof kOrderSchema - 1) {
    using namespace xercesc;
    // Xerces is initialized per call and terminated at the end; the inner block destroys the
    // parser and handler before Terminate.
    XMLPlatformUtils::Initialize();
    {
        XercesDOMParser parser;
        CountErrors handler;
        parser.setErrorHandler(&handler);
        parser.setDoNamespaces(true);
        parser.setDoSchema(true);
        // Val_Always validates every document, whether or not it names a grammar.
        parser.setValidationScheme(XercesDOMParser::Val_Always);
        MemBufInputSource schema_source(reinterpret_cast<const XMLByte*>(schema_text),
                                        schema_length, "schema.xsd");
        // The schema is compiled and cached once, before the timing loop. useCachedGrammarInParse
        // makes each parse use that cached grammar instead of loading one again.
        parser.loadGrammar(schema_source, Grammar::SchemaGrammarType, true);
        parser.useCachedGrammarInParse(true);
        for (auto _ : state)
            for (const std::string* text : texts) {
                handler.errors = 0;
                MemBufInputSource source(reinterpret_cast<const XMLByte*>(text->data()),
                                         text->size(), "doc.xml");
                parser.parse(source);
                if (handler.errors) state.SkipWithError("invalid");
                // Releases the DOM documents built so far, inside the timing, so the parser's
                // memory does not grow with each parse.
                parser.resetDocumentPool();
            }
        // bytes is the caller's total for one pass over texts, so throughput matches the Morvane
        // benchmarks over the same inputs.
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    }
    XMLPlatformUtils::Terminate();
}

void BM_ParseValidateBig_Xerces(benchmark::State& state) {
    // The braced list builds a one-element vector of pointers. The instance is generated before
    // the helper starts, so generation stays outside the timing.
    xerces_parse_validate(state, {&big_instance()}, big_instance().size());
}
BENCHMARK(BM_ParseValidateBig_Xerces)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ParseValidateSmall_Xerces(benchmark::State& state) {
    std::vector<const std::string*> texts;
    for (const std::string& s : small_instances()) texts.push_back(&s);
    xerces_parse_validate(state, texts, small_bytes());
}
BENCHMARK(BM_ParseValidateSmall_Xerces)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ParseValidateKeys_Xerces(benchmark::State& state) {
    // The keyed instance is validated against the keyed schema passed in place of the default
    // order schema.
    xerces_parse_validate(state, {&keyed_instance()}, keyed_instance().size(), kKeyedSchema,
                          sizeof kKeyedSchema - 1);
}
BENCHMARK(BM_ParseValidateKeys_Xerces)->Iterations(5)->Unit(benchmark::kMillisecond);
#endif

} // namespace

// Defines main, which runs every benchmark registered above that this build compiled in.
BENCHMARK_MAIN();
