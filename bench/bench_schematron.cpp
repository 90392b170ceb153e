// Schematron validation of XMark f0.1 with 40 rules (counts, predicates, string tests and
// references between auctions, people and items), against libxml2's xmlSchematronValidateDoc
// in the same binary. Each engine validates a document it parsed before timing, with a schema
// compiled before timing. References are checked with key() here; libxml2's Schematron has no
// key(), so its schema compares the reference with the set of ids, as its users write it.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_inputs.h"
#include "morvane.h"

#ifdef MORVANE_BENCH_LIBXML2
#include <libxml/parser.h>
#include <libxml/schematron.h>
#endif

namespace {

struct Check {
    const char* context;
    const char* test;
};

// 30 rules without references, each in a pattern of its own.
const Check kChecks[] = {
    {"item", "name"},
    {"item", "count(incategory) >= 1"},
    {"item", "string-length(@id) > 4"},
    {"item", "quantity > 0"},
    {"item", "payment and shipping"},
    {"item", "count(mailbox/mail) < 50"},
    {"item", "not(@featured) or @featured = 'yes'"},
    {"person", "name"},
    {"person", "contains(emailaddress, '@')"},
    {"person", "not(creditcard) or string-length(creditcard) = 19"},
    {"person", "count(watches/watch) < 100"},
    {"person/profile", "not(@income) or @income >= 0"},
    {"person/address", "city and country"},
    {"open_auction", "initial >= 0"},
    {"open_auction", "count(bidder) < 200"},
    {"open_auction", "current >= initial"},
    {"open_auction/bidder", "increase > 0"},
    {"open_auction/bidder", "date and time"},
    {"open_auction", "itemref and seller"},
    {"open_auction", "type"},
    {"closed_auction", "price > 0"},
    {"closed_auction", "quantity >= 1"},
    {"closed_auction", "seller/@person != buyer/@person"},
    {"closed_auction", "date"},
    {"category", "name"},
    {"category", "string-length(description) > 0"},
    {"edge", "@from != @to"},
    {"mail", "from and to"},
    {"mail", "string-length(text) > 0"},
    {"regions/*", "count(item) > 0"},
};

// 10 rules that follow references.
struct Reference {
    const char* context;
    const char* key;   // our test, with key()
    const char* plain; // the same test without key()
};
const Reference kReferences[] = {
    {"closed_auction", "key('person', buyer/@person)", "buyer/@person = /site/people/person/@id"},
    {"closed_auction", "key('person', seller/@person)", "seller/@person = /site/people/person/@id"},
    {"closed_auction", "key('item', itemref/@item)", "itemref/@item = /site/regions/*/item/@id"},
    {"open_auction", "key('person', seller/@person)", "seller/@person = /site/people/person/@id"},
    {"open_auction", "key('item', itemref/@item)", "itemref/@item = /site/regions/*/item/@id"},
    {"open_auction/bidder", "key('person', personref/@person)",
     "personref/@person = /site/people/person/@id"},
    {"incategory", "key('category', @category)", "@category = /site/categories/category/@id"},
    {"watch", "key('auction', @open_auction)",
     "@open_auction = /site/open_auctions/open_auction/@id"},
    {"edge", "key('category', @from)", "@from = /site/categories/category/@id"},
    {"interest", "key('category', @category)", "@category = /site/categories/category/@id"},
};

// An attribute value: "<", "&" and '"' written as references.
std::string escaped(const char* text) {
    std::string out;
    for (; *text; ++text) {
        if (*text == '<')
            out += "&lt;";
        else if (*text == '&')
            out += "&amp;";
        else if (*text == '"')
            out += "&quot;";
        else
            out += *text;
    }
    return out;
}

// Each pattern carries an id: libxml2 leaves out patterns without a name or id.
std::string pattern(const char* context, const char* test) {
    static int serial = 0;
    return "<pattern id=\"p" + std::to_string(++serial) + "\"><rule context=\"" + escaped(context) +
           "\"><assert test=\"" + escaped(test) + "\">failed</assert></rule></pattern>";
}

// What the schema holds besides the 30 checks: no references, the 10 references through
// key(), or the same references as comparisons with the set of ids.
enum Mode : int64_t { kChecksOnly = 0, kKeys = 1, kPlain = 2 };

std::string schema(int64_t mode) {
    std::string s = "<schema xmlns=\"http://purl.oclc.org/dsdl/schematron\">";
    if (mode == kKeys) {
        s += "<key name=\"person\" match=\"person\" use=\"@id\"/>"
             "<key name=\"item\" match=\"item\" use=\"@id\"/>"
             "<key name=\"category\" match=\"category\" use=\"@id\"/>"
             "<key name=\"auction\" match=\"open_auction\" use=\"@id\"/>";
    }
    for (const Check& c : kChecks) s += pattern(c.context, c.test);
    if (mode != kChecksOnly)
        for (const Reference& r : kReferences)
            s += pattern(r.context, mode == kKeys ? r.key : r.plain);
    return s + "</schema>";
}

void BM_Morvane(benchmark::State& state) {
    const std::string& text = bench_xmark();
    const std::string sch = schema(state.range(0));
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
    MorvaneSchematron* s = morvane_schematron_parse(sch.data(), sch.size(), &status);
    if (!doc || !s) {
        state.SkipWithError(morvane_last_error());
        return;
    }
    int64_t fired = 0;
    for (auto _ : state) {
        MorvaneDocument* report = morvane_schematron_validate(s, doc);
        MorvaneElement* root = morvane_document_root(report);
        fired = static_cast<int64_t>(morvane_element_child_count(root));
        morvane_document_free(report);
    }
    state.counters["fired"] = static_cast<double>(fired);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    morvane_schematron_free(s);
    morvane_document_free(doc);
}
BENCHMARK(BM_Morvane)->Arg(kChecksOnly)->Arg(kKeys)->Arg(kPlain)->Unit(benchmark::kMillisecond);

#ifdef MORVANE_BENCH_LIBXML2
void BM_Libxml2(benchmark::State& state) {
    const std::string& text = bench_xmark();
    const std::string sch = schema(state.range(0));
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_HUGE);
    xmlSchematronParserCtxtPtr pc =
        xmlSchematronNewMemParserCtxt(sch.data(), static_cast<int>(sch.size()));
    xmlSchematronPtr schema_ptr = pc ? xmlSchematronParse(pc) : nullptr;
    if (!doc || !schema_ptr) {
        state.SkipWithError("libxml2 could not read the input");
        return;
    }
    // errors are collected through the structured callback, as our report collects entries
    xmlSchematronValidCtxtPtr vc = xmlSchematronNewValidCtxt(schema_ptr, XML_SCHEMATRON_OUT_ERROR);
    int64_t fired = 0;
    xmlSchematronSetValidStructuredErrors(
        vc, [](void* data, xmlErrorPtr) { ++*static_cast<int64_t*>(data); }, &fired);
    for (auto _ : state) {
        fired = 0;
        benchmark::DoNotOptimize(xmlSchematronValidateDoc(vc, doc));
    }
    state.counters["fired"] = static_cast<double>(fired);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    xmlSchematronFreeValidCtxt(vc);
    xmlSchematronFree(schema_ptr);
    xmlSchematronFreeParserCtxt(pc);
    xmlFreeDoc(doc);
}
// libxml2's Schematron has no key(): its references are always the id-set comparisons
BENCHMARK(BM_Libxml2)->Arg(kChecksOnly)->Arg(kPlain)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
