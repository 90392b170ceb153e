// RELAX NG validation: this library's derivative verdict against libxml2's
// xmlRelaxNGValidateDoc in the same binary, each on a document it parsed before timing. Inputs:
// XMark f0.1 with a schema written for it, the generated ~50 MB records document, and an
// interleave of 20 repeated elements over 10,000 children, and the records document with 1,000
// scattered errors, whose messages both engines collect; a repeated chain of 30 optional
// elements of one name (each child can be taken by many of them), over 200 repetitions. "warm" validates again with the same
// handle (its memo tables filled); "cold" compiles a fresh handle before each timed run.
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_inputs.h"
#include "morvane.h"

#ifdef MORVANE_BENCH_LIBXML2
#include <libxml/parser.h>
#include <libxml/relaxng.h>
#endif

namespace {

// Spliced into each root tag, so the integer and decimal data types resolve to XML Schema
// datatypes.
const char kXsdLib[] = "datatypeLibrary='http://www.w3.org/2001/XMLSchema-datatypes'";

// Wraps body in an element pattern; text_el uses it for text-only content.
std::string el(const char* name, const std::string& body) {
    return std::string("<element name='") + name + "'>" + body + "</element>";
}
std::string text_el(const char* name) {
    return el(name, "<text/>");
}

// XMark's content models (its DTD) as a RELAX NG grammar.
std::string xmark_schema() {
    // The grammar starts at the site define; each define is appended to g, and the closing tag is
    // added only on return.
    std::string g = std::string("<grammar xmlns='http://relaxng.org/ns/structure/1.0' ") + kXsdLib +
                    "><start><ref name='site'/></start>";
    // Captures g by reference, so every call below extends the same grammar string.
    auto def = [&g](const char* name, const std::string& body) {
        g += std::string("<define name='") + name + "'>" + body + "</define>";
    };
    auto ref = [](const char* name) { return std::string("<ref name='") + name + "'/>"; };
    auto attr = [](const char* name) { return std::string("<attribute name='") + name + "'/>"; };
    // Children listed inside an element form an ordered sequence, so the regions and the five
    // sections after them must appear in this order.
    def("site",
        el("site",
           el("regions", el("africa", "<zeroOrMore>" + ref("item") + "</zeroOrMore>") +
                             el("asia", "<zeroOrMore>" + ref("item") + "</zeroOrMore>") +
                             el("australia", "<zeroOrMore>" + ref("item") + "</zeroOrMore>") +
                             el("europe", "<zeroOrMore>" + ref("item") + "</zeroOrMore>") +
                             el("namerica", "<zeroOrMore>" + ref("item") + "</zeroOrMore>") +
                             el("samerica", "<zeroOrMore>" + ref("item") + "</zeroOrMore>")) +
               el("categories", "<oneOrMore>" + ref("category") + "</oneOrMore>") +
               el("catgraph",
                  "<zeroOrMore>" + el("edge", attr("from") + attr("to")) + "</zeroOrMore>") +
               el("people", "<zeroOrMore>" + ref("person") + "</zeroOrMore>") +
               el("open_auctions", "<zeroOrMore>" + ref("open_auction") + "</zeroOrMore>") +
               el("closed_auctions", "<zeroOrMore>" + ref("closed_auction") + "</zeroOrMore>")));
    def("category", el("category", attr("id") + text_el("name") + ref("description")));
    // A description holds either a text element or a parlist.
    def("description", el("description", "<choice>" + ref("text") + ref("parlist") + "</choice>"));
    // A define that is not an element: a repeated choice of text and nested bold, keyword or emph,
    // which makes the content mixed and recursive.
    def("inline", "<zeroOrMore><choice><text/>" + el("bold", ref("inline")) +
                      el("keyword", ref("inline")) + el("emph", ref("inline")) +
                      "</choice></zeroOrMore>");
    def("text", el("text", ref("inline")));
    // Recursive: a listitem may contain another parlist.
    def("parlist", el("parlist", "<zeroOrMore>" +
                                     el("listitem", "<zeroOrMore><choice>" + ref("text") +
                                                        ref("parlist") + "</choice></zeroOrMore>") +
                                     "</zeroOrMore>"));
    // An item needs id; featured is optional; then comes a fixed sequence ending with at least one
    // incategory and a mailbox of zero or more mails.
    def("item", el("item", attr("id") + "<optional>" + attr("featured") + "</optional>" +
                               text_el("location") + text_el("quantity") + text_el("name") +
                               text_el("payment") + ref("description") + text_el("shipping") +
                               "<oneOrMore>" + el("incategory", attr("category")) + "</oneOrMore>" +
                               el("mailbox", "<zeroOrMore>" +
                                                 el("mail", text_el("from") + text_el("to") +
                                                                text_el("date") + ref("text")) +
                                                 "</zeroOrMore>")));
    // Most person children are optional; inside profile, business is the one required child.
    def("person",
        el("person",
           attr("id") + text_el("name") + text_el("emailaddress") + "<optional>" +
               text_el("phone") + "</optional><optional>" +
               el("address", text_el("street") + text_el("city") + text_el("country") +
                                 "<optional>" + text_el("province") + "</optional>" +
                                 text_el("zipcode")) +
               "</optional><optional>" + text_el("homepage") + "</optional><optional>" +
               text_el("creditcard") + "</optional><optional>" +
               el("profile", "<optional>" + attr("income") + "</optional><zeroOrMore>" +
                                 el("interest", attr("category")) + "</zeroOrMore><optional>" +
                                 text_el("education") + "</optional><optional>" +
                                 text_el("gender") + "</optional>" + text_el("business") +
                                 "<optional>" + text_el("age") + "</optional>") +
               "</optional><optional>" +
               el("watches", "<zeroOrMore>" + el("watch", attr("open_auction")) + "</zeroOrMore>") +
               "</optional>"));
    def("annotation",
        el("annotation", el("author", attr("person")) + "<optional>" + ref("description") +
                             "</optional>" + text_el("happiness")));
    def("open_auction",
        el("open_auction",
           attr("id") + text_el("initial") + "<optional>" + text_el("reserve") +
               "</optional><zeroOrMore>" +
               el("bidder", text_el("date") + text_el("time") + el("personref", attr("person")) +
                                text_el("increase")) +
               "</zeroOrMore>" + text_el("current") + "<optional>" + text_el("privacy") +
               "</optional>" + el("itemref", attr("item")) + el("seller", attr("person")) +
               ref("annotation") + text_el("quantity") + text_el("type") +
               el("interval", text_el("start") + text_el("end"))));
    def("closed_auction",
        el("closed_auction", el("seller", attr("person")) + el("buyer", attr("person")) +
                                 el("itemref", attr("item")) + text_el("price") + text_el("date") +
                                 text_el("quantity") + text_el("type") + "<optional>" +
                                 ref("annotation") + "</optional>"));
    // Closes the grammar after every define has been appended.
    return g + "</grammar>";
}

// Mirrors bench_records: the same six cities, integer id and score, active as true or false, a
// name with two attributes and no content, and an amount of currency EUR holding a decimal such as
// "123.45".
std::string records_schema() {
    return std::string("<element name='records' xmlns='http://relaxng.org/ns/structure/1.0' ") +
           kXsdLib +
           "><zeroOrMore><element name='record'>"
           "<attribute name='id'><data type='integer'/></attribute>"
           "<attribute name='city'><choice><value>Lisbon</value><value>Oslo</value>"
           "<value>Kyoto</value><value>Quito</value><value>Accra</value><value>Perth</value>"
           "</choice></attribute>"
           "<attribute name='score'><data type='integer'/></attribute>"
           "<attribute name='active'><choice><value>true</value><value>false</value></choice>"
           "</attribute>"
           "<element name='name'><attribute name='first'/><attribute name='last'/><empty/>"
           "</element>"
           "<element name='amount'><attribute name='currency'><value>EUR</value></attribute>"
           "<data type='decimal'/></element>"
           "<element name='note'><text/></element>"
           "</element></zeroOrMore></element>";
}

// 20 element names, each repeatable, in any order.
std::string interleave_schema() {
    // Twenty repeatable empty elements, e0 to e19, in any order.
    std::string s = "<element name='r' xmlns='http://relaxng.org/ns/structure/1.0'><interleave>";
    for (int i = 0; i < 20; ++i)
        s += "<zeroOrMore><element name='e" + std::to_string(i) + "'><empty/></element>" +
             "</zeroOrMore>";
    return s + "</interleave></element>";
}
std::string interleave_doc() {
    // Fixed seed: 10,000 children, each named e0 to e19 at random.
    std::mt19937 rng(7);
    std::string s = "<r>";
    for (int i = 0; i < 10000; ++i) s += "<e" + std::to_string(rng() % 20) + "/>";
    return s + "</r>";
}

// A repeated group of 30 optional elements named a, then b; 15 a and a b, 200 times.
std::string chain_schema() {
    // Each group allows up to 30 a's and then one b, and the group repeats.
    std::string s = "<element name='r' xmlns='http://relaxng.org/ns/structure/1.0'>"
                    "<zeroOrMore><group>";
    for (int i = 0; i < 30; ++i) s += "<optional><element name='a'><empty/></element></optional>";
    return s + "<element name='b'><empty/></element></group></zeroOrMore></element>";
}
std::string chain_doc() {
    std::string s = "<r>";
    // 200 repetitions of 15 a's and a b: 3,200 children. Any of the 30 optionals can take each a,
    // which gives the validator many choices.
    for (int r = 0; r < 200; ++r) {
        for (int i = 0; i < 15; ++i) s += "<a/>";
        s += "<b/>";
    }
    return s + "</r>";
}

// The records document with `errors` records spread evenly over it made wrong, four ways in
// turn: a city outside the choice, a score that is no integer, a note renamed, a name left out.
std::string broken_records(int errors) {
    // Collects the start of every record first; the trailing space keeps "<records>" from
    // matching.
    std::string s = bench_records();
    std::vector<std::size_t> starts;
    for (std::size_t at = s.find("<record "); at != std::string::npos;
         at = s.find("<record ", at + 1))
        starts.push_back(at);
    // Records per error: for example, 100,000 records with 1,000 errors give step 100, so records
    // 50, 150, 250, … are altered.
    const std::size_t step = starts.size() / static_cast<std::size_t>(errors);
    // Works from last to first, so replacements, which change lengths, never shift the starts
    // still to be used.
    for (int i = errors - 1; i >= 0; --i) {
        // step / 2 puts each altered record in the middle of its stretch.
        const std::size_t at = starts[static_cast<std::size_t>(i) * step + step / 2];
        // end is where "</record>" begins, so rec excludes the closing tag.
        const std::size_t end = s.find("</record>", at);
        std::string rec = s.substr(at, end - at);
        // i % 4 cycles through the four kinds of error.
        switch (i % 4) {
        case 0: {
            // 6 is the length of city=", so c is where the value starts; the value is replaced up
            // to its closing quote.
            const std::size_t c = rec.find("city=\"") + 6;
            rec.replace(c, rec.find('"', c) - c, "Berlin");
            break;
        }
        case 1: {
            // 7 is the length of score=".
            const std::size_t c = rec.find("score=\"") + 7;
            rec.replace(c, rec.find('"', c) - c, "n/a");
            break;
        }
        case 2:
            // 6 and 7 are the lengths of the opening and closing note tags.
            rec.replace(rec.find("<note>"), 6, "<memo>");
            rec.replace(rec.find("</note>"), 7, "</memo>");
            break;
        default: {
            const std::size_t n = rec.find("<name ");
            // Erases from "<name " through "/>"; the + 2 covers those two characters.
            rec.erase(n, rec.find("/>", n) + 2 - n);
            break;
        }
        }
        s.replace(at, end - at, rec);
    }
    return s;
}

// A schema, a document and the verdict it must get, which is checked before timing.
struct Input {
    std::string schema;
    std::string doc;
    bool valid;
};

// All five statics are declared before the switch, so the first call builds every input, including
// two ~50 MB records documents; later calls return the cached ones.
const Input& input(int which) {
    static const Input xmark{xmark_schema(), bench_xmark(), true};
    static const Input records{records_schema(), bench_records(), true};
    static const Input inter{interleave_schema(), interleave_doc(), true};
    static const Input broken{records_schema(), broken_records(1000), false};
    static const Input chain{chain_schema(), chain_doc(), true};
    // Indexes 0 to 4 match DenseRange(0, 4); anything else falls to chain.
    switch (which) {
    case 0:
        return xmark;
    case 1:
        return records;
    case 2:
        return inter;
    case 3:
        return broken;
    default:
        return chain;
    }
}

// Shared by the warm and cold runs. The document and schema are parsed outside the timing, and the
// verdict is checked once before the loop.
void ours(benchmark::State& state, bool warm) {
    const Input& in = input(static_cast<int>(state.range(0)));
    // An empty document happens here only when the XMark file could not be read.
    if (in.doc.empty()) {
        state.SkipWithError("input missing");
        return;
    }
    int status = 0;
    // Both parse calls report failure by returning null, which is what the check below tests.
    MorvaneDocument* doc = morvane_parse_string(in.doc.data(), in.doc.size(), &status);
    MorvaneRng* rng = morvane_rng_parse(in.schema.data(), in.schema.size(), &status);
    if (!doc || !rng) {
        state.SkipWithError(morvane_last_error());
        return;
    }
    // Compares against 1 for valid and 0 for invalid. This untimed call also runs the handle once,
    // so a warm run starts with its tables filled.
    if (morvane_rng_validate(rng, doc) != (in.valid ? 1 : 0)) {
        state.SkipWithError(in.valid ? "not valid" : "not invalid");
        return;
    }
    int64_t errors = 0;
    for (auto _ : state) {
        // In cold runs the handle is freed and recompiled with the timer paused, so only
        // validation with a fresh handle is timed.
        if (!warm) {
            state.PauseTiming();
            morvane_rng_free(rng);
            rng = morvane_rng_parse(in.schema.data(), in.schema.size(), &status);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(morvane_rng_validate(rng, doc));
        // the errors as a caller reads them: every record's message
        errors = 0;
        RngErrorReport* report = nullptr;
        // Reading the report is inside the timed loop. Only entries with a non-empty message are
        // counted, and the reset above leaves the last iteration's count.
        const int64_t n = morvane_rng_error_report(rng, &report);
        for (int64_t i = 0; i < n; ++i) errors += report[i].message[0] != 0;
    }
    state.counters["errors"] = static_cast<double>(errors);
    // Throughput counts document bytes only; the schema size is not included.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.doc.size()));
    morvane_rng_free(rng);
    morvane_document_free(doc);
}

void BM_Morvane_Warm(benchmark::State& state) {
    ours(state, true);
}
void BM_Morvane_Cold(benchmark::State& state) {
    ours(state, false);
}
// Five runs each, one per input.
BENCHMARK(BM_Morvane_Warm)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Morvane_Cold)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

#ifdef MORVANE_BENCH_LIBXML2
// Parses the document and schema once and reuses one validation context across iterations, so it
// compares with the warm runs.
void BM_Libxml2(benchmark::State& state) {
    const Input& in = input(static_cast<int>(state.range(0)));
    if (in.doc.empty()) {
        state.SkipWithError("input missing");
        return;
    }
    // "doc.xml" is passed as the document's URL.
    xmlDocPtr doc = xmlReadMemory(in.doc.data(), static_cast<int>(in.doc.size()), "doc.xml",
                                  nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
    xmlRelaxNGParserCtxtPtr pc =
        xmlRelaxNGNewMemParserCtxt(in.schema.data(), static_cast<int>(in.schema.size()));
    // The schema is parsed only when the parser context was created.
    xmlRelaxNGPtr schema = pc ? xmlRelaxNGParse(pc) : nullptr;
    if (!doc || !schema) {
        state.SkipWithError("libxml2 could not read the input");
        return;
    }
    xmlRelaxNGValidCtxtPtr vc = xmlRelaxNGNewValidCtxt(schema);
    // errors are collected through the callback (counted, their messages touched)
    int64_t errors = 0;
    // The callback counts each error that carries a message into the errors variable passed as its
    // data.
    xmlRelaxNGSetValidStructuredErrors(
        vc,
        [](void* data, xmlErrorPtr e) {
            if (e && e->message) ++*static_cast<int64_t*>(data);
        },
        &errors);
    // xmlRelaxNGValidateDoc returns 0 for a valid document.
    if ((xmlRelaxNGValidateDoc(vc, doc) == 0) != in.valid) {
        state.SkipWithError(in.valid ? "libxml2: not valid" : "libxml2: not invalid");
    }
    for (auto _ : state) {
        // Reset before each run, so the reported count is that of the last validation.
        errors = 0;
        benchmark::DoNotOptimize(xmlRelaxNGValidateDoc(vc, doc));
    }
    state.counters["errors"] = static_cast<double>(errors);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.doc.size()));
    // Frees in reverse order of creation: validation context, schema, parser context, then the
    // document.
    xmlRelaxNGFreeValidCtxt(vc);
    xmlRelaxNGFree(schema);
    xmlRelaxNGFreeParserCtxt(pc);
    xmlFreeDoc(doc);
}
BENCHMARK(BM_Libxml2)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
#endif

} // namespace

// With MORVANE_BENCH_RNG_DUMP set to a directory, the schemas and documents are written there
// (xmark, records, interleave, chain: .rng and .xml) for timing other validators on the same
// inputs.
int main(int argc, char** argv) {
    // Writes four inputs, skipping the broken records (index 3); kInputs maps each file name to
    // its input index.
    if (const char* dir = std::getenv("MORVANE_BENCH_RNG_DUMP")) {
        static const char* const kNames[] = {"xmark", "records", "interleave", "chain"};
        static const int kInputs[] = {0, 1, 2, 4};
        for (int i = 0; i < 4; ++i) {
            const std::string base = std::string(dir) + "/" + kNames[i];
            // Each temporary stream writes and closes at the end of its statement; documents are
            // written in binary mode.
            std::ofstream(base + ".rng") << input(kInputs[i]).schema;
            std::ofstream(base + ".xml", std::ios::binary) << input(kInputs[i]).doc;
        }
    }
    // Runs after the dump, so the files are written even when no benchmark is selected.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
