// Parse throughput of morvane_parse_string against libxml2 (xmlReadMemory), pugixml
// (load_buffer) and expat (counting callbacks), on the same inputs in one run: the XMark
// document, a generated data-oriented document, a text-heavy one and a deeply namespaced one.
// Reports bytes per second and, for this library, arena bytes per input byte. All engines share
// one process here; bench/parse_compare.sh gives each its own, cold and steady, with peak memory.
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
#endif
#include "bench_inputs.h"
#include "steady_heap.h"

namespace {

// Returns a copy of the cached XMark text, which is empty when the file or gzip is missing.
std::string load_xmark() { return bench_xmark(); }

// The static array is built on the first call, before any timing loop starts, and it generates all
// four inputs even when the filter selects only one; later calls return references to it.
const std::string& input(int which) {
    static const std::string kInputs[] = {load_xmark(), bench_records(), bench_text(),
                                          bench_namespaced()};
    return kInputs[which];
}

// Order matches kInputs, so state.range(0) indexes both.
const char* const kNames[] = {"xmark", "records", "text", "namespaced"};

// Total bytes = input size × iterations, which the report turns into bytes per second; the label
// names the input.
void set_bytes(benchmark::State& state, const std::string& s) {
    state.SetBytesProcessed(static_cast<int64_t>(s.size()) * state.iterations());
    state.SetLabel(kNames[state.range(0)]);
}

// Each iteration parses and frees a whole document, so the free is timed as well.
void BM_Morvane(benchmark::State& state) {
    const std::string& s = input(static_cast<int>(state.range(0)));
    double per_byte = 0;
    for (auto _ : state) {
        MorvaneDocument* doc = morvane_parse_string(s.data(), s.size(), nullptr);
        if (!doc) {
            // On failure the run is skipped with the library's own error text, and the loop is
            // left early.
            state.SkipWithError(morvane_last_error());
            return;
        }
        // Arena bytes reserved per input byte: for example, 100 MB reserved for a 50 MB input
        // gives 2.0. Only the last iteration's value is reported.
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
        // XML_PARSE_HUGE lifts libxml2's default size limits, which the 50 MB input would
        // otherwise hit; XML_PARSE_NONET forbids network fetches.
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
        // Declared inside the loop, so the document's destructor, which releases its memory, is
        // timed in each iteration.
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
        // The counter lives per iteration and reaches the callbacks through the parser's user
        // data.
        long count = 0;
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetUserData(p, &count);
        // Captureless lambdas convert to the plain function pointers that expat's handler setters
        // take.
        XML_SetElementHandler(
            p, [](void* u, const XML_Char*, const XML_Char**) { ++*static_cast<long*>(u); },
            [](void* u, const XML_Char*) { ++*static_cast<long*>(u); });
        XML_SetCharacterDataHandler(
            p, [](void* u, const XML_Char*, int) { ++*static_cast<long*>(u); });
        // The last argument marks this buffer as the whole input, so expat finishes the document
        // in this one call.
        if (XML_Parse(p, s.data(), static_cast<int>(s.size()), 1) == XML_STATUS_ERROR) {
            XML_ParserFree(p);
            state.SkipWithError("expat failed");
            return;
        }
        XML_ParserFree(p);
        // Keeps the callback count live, so the work of the handlers is not discarded.
        benchmark::DoNotOptimize(count);
    }
    set_bytes(state, s);
}
#endif

} // namespace

// DenseRange(0, 3) runs the benchmark once for each input index.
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
// Supplies main through the macro in steady_heap.h.
MORVANE_STEADY_BENCHMARK_MAIN()
