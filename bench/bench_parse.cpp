// Parse throughput of morvane_parse_string against libxml2 (xmlReadMemory), pugixml
// (load_buffer) and expat (counting callbacks), on the same inputs in one run: the XMark
// document, a generated data-oriented document, a text-heavy one and a deeply namespaced one.
// Reports bytes per second and, for this library, arena bytes per input byte.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/dom/document.h"
#include "morvane.h"

#if MORVANE_BENCH_LIBXML2
#include <libxml/parser.h>
#endif
#if MORVANE_BENCH_PUGIXML
#include <pugixml.hpp>
#endif
#if MORVANE_BENCH_EXPAT
#include <expat.h>
#include "bench_inputs.h"
#endif

namespace {

std::string load_xmark() { return bench_xmark(); }

// Records with attributes, as exported from a database (~50 MB).
std::string make_records() {
    std::mt19937 rng(42);
    std::string s = "<?xml version=\"1.0\"?>\n<records>\n";
    static const char* const kCities[] = {"Lisbon", "Oslo", "Kyoto", "Quito", "Accra", "Perth"};
    for (int i = 0; s.size() < 50u * 1024 * 1024; ++i) {
        s += "  <record id=\"" + std::to_string(i) + "\" city=\"" + kCities[rng() % 6] +
             "\" score=\"" + std::to_string(rng() % 100000) + "\" active=\"" +
             (rng() % 2 ? "true" : "false") + "\">\n";
        s += "    <name first=\"N" + std::to_string(rng() % 1000) + "\" last=\"L" +
             std::to_string(rng() % 5000) + "\"/>\n";
        s += "    <amount currency=\"EUR\">" + std::to_string(rng() % 100000) + "." +
             std::to_string(rng() % 100) + "</amount>\n";
        s += "    <note>item &amp; notes " + std::to_string(i) + "</note>\n  </record>\n";
    }
    return s + "</records>\n";
}

// Long paragraphs of text (~20 MB).
std::string make_text() {
    std::mt19937 rng(7);
    static const char* const kWords[] = {"lorem", "ipsum",       "dolor",      "sit",
                                         "amet",  "consectetur", "adipiscing", "elit",
                                         "sed",   "do",          "eiusmod",    "tempor"};
    std::string s = "<book>\n";
    for (int c = 0; s.size() < 20u * 1024 * 1024; ++c) {
        s += "<chapter n=\"" + std::to_string(c) + "\"><title>Chapter " + std::to_string(c) +
             "</title>\n";
        for (int p = 0; p < 20; ++p) {
            s += "<p>";
            for (int w = 0; w < 120; ++w) {
                s += kWords[rng() % 12];
                s += (w % 17 == 16) ? ". " : " ";
            }
            s += "<em>emphasis</em> and more text.</p>\n";
        }
        s += "</chapter>\n";
    }
    return s + "</book>\n";
}

// Namespaced, nested documents (~20 MB): several prefixes declared at many levels.
std::string make_namespaced() {
    std::string s = "<a:root xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns=\"urn:default\">\n";
    for (int i = 0; s.size() < 20u * 1024 * 1024; ++i) {
        s += "<b:group xmlns:c=\"urn:c:" + std::to_string(i % 50) + "\" b:id=\"g" +
             std::to_string(i) + "\">";
        for (int d = 0; d < 12; ++d)
            s += "<c:level a:depth=\"" + std::to_string(d) + "\" xmlns:d=\"urn:d\">";
        s += "<d:leaf c:k=\"v\">value</d:leaf>";
        for (int d = 0; d < 12; ++d) s += "</c:level>";
        s += "<item>plain</item></b:group>\n";
    }
    return s + "</a:root>\n";
}

const std::string& input(int which) {
    static const std::string kInputs[] = {load_xmark(), make_records(), make_text(),
                                          make_namespaced()};
    return kInputs[which];
}

const char* const kNames[] = {"xmark", "records", "text", "namespaced"};

void set_bytes(benchmark::State& state, const std::string& s) {
    state.SetBytesProcessed(static_cast<int64_t>(s.size()) * state.iterations());
    state.SetLabel(kNames[state.range(0)]);
}

void BM_Morvane(benchmark::State& state) {
    const std::string& s = input(static_cast<int>(state.range(0)));
    double per_byte = 0;
    for (auto _ : state) {
        MorvaneDocument* doc = morvane_parse_string(s.data(), s.size(), nullptr);
        if (!doc) {
            state.SkipWithError(morvane_last_error());
            return;
        }
        per_byte =
            static_cast<double>(doc->arena->bytes_reserved()) / static_cast<double>(s.size());
        morvane_document_free(doc);
    }
    set_bytes(state, s);
    state.counters["arena_bytes_per_input_byte"] = per_byte;
}

#if MORVANE_BENCH_LIBXML2
void BM_Libxml2(benchmark::State& state) {
    const std::string& s = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(s.data(), static_cast<int>(s.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_HUGE);
        if (!doc) {
            state.SkipWithError("libxml2 failed");
            return;
        }
        xmlFreeDoc(doc);
    }
    set_bytes(state, s);
}
#endif

#if MORVANE_BENCH_PUGIXML
void BM_Pugixml(benchmark::State& state) {
    const std::string& s = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_buffer(s.data(), s.size())) {
            state.SkipWithError("pugixml failed");
            return;
        }
    }
    set_bytes(state, s);
}
#endif

#if MORVANE_BENCH_EXPAT
void BM_Expat(benchmark::State& state) {
    const std::string& s = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        long count = 0;
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetUserData(p, &count);
        XML_SetElementHandler(
            p, [](void* u, const XML_Char*, const XML_Char**) { ++*static_cast<long*>(u); },
            [](void* u, const XML_Char*) { ++*static_cast<long*>(u); });
        XML_SetCharacterDataHandler(
            p, [](void* u, const XML_Char*, int) { ++*static_cast<long*>(u); });
        if (XML_Parse(p, s.data(), static_cast<int>(s.size()), 1) == XML_STATUS_ERROR) {
            XML_ParserFree(p);
            state.SkipWithError("expat failed");
            return;
        }
        XML_ParserFree(p);
        benchmark::DoNotOptimize(count);
    }
    set_bytes(state, s);
}
#endif

} // namespace

BENCHMARK(BM_Morvane)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#if MORVANE_BENCH_PUGIXML
BENCHMARK(BM_Pugixml)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#endif
#if MORVANE_BENCH_LIBXML2
BENCHMARK(BM_Libxml2)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#endif
#if MORVANE_BENCH_EXPAT
BENCHMARK(BM_Expat)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_MAIN();
