// Streaming readers over the XMark document (about 11 MB): iterparse in both modes against
// libxml2's xmlTextReader walking every node (and expanding each child of the root, the same
// unit of work as mode 0), and the SAX recorder's records per second in 64 KiB feeds. Bytes per
// second; ratios from one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "morvane.h"

#if MORVANE_BENCH_LIBXML2
#include <libxml/xmlreader.h>
#include "bench_inputs.h"
#endif

namespace {

const std::string& xmark() { return bench_xmark(); }

void finish(benchmark::State& state, size_t elements, bool ok) {
    if (!ok) state.SkipWithError("read failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xmark().size()));
    state.counters["elements"] = static_cast<double>(elements);
}

void BM_Morvane_Iterparse(benchmark::State& state) {
    const std::string& doc = xmark();
    const int mode = static_cast<int>(state.range(0));
    size_t elements = 0;
    bool ok = true;
    for (auto _ : state) {
        MorvaneIterparse* it = morvane_iterparse_new_ex(doc.data(), doc.size(), mode);
        elements = 0;
        while (MorvaneElement* e = morvane_iterparse_next(it)) {
            benchmark::DoNotOptimize(e);
            ++elements;
        }
        ok = ok && morvane_iterparse_error(it) == nullptr;
        morvane_iterparse_free(it);
    }
    finish(state, elements, ok);
}
BENCHMARK(BM_Morvane_Iterparse)->Arg(0)->Arg(1)->ArgName("mode")->Unit(benchmark::kMillisecond);

#if MORVANE_BENCH_LIBXML2
// Every node of the document, as iterparse mode 1 sees every element.
void BM_Libxml2_TextReader(benchmark::State& state) {
    const std::string& doc = xmark();
    size_t elements = 0;
    bool ok = true;
    for (auto _ : state) {
        xmlTextReaderPtr r = xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), nullptr,
                                                nullptr, 0);
        elements = 0;
        int ret;
        while ((ret = xmlTextReaderRead(r)) == 1)
            if (xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT) ++elements;
        ok = ok && ret == 0;
        xmlFreeTextReader(r);
    }
    finish(state, elements, ok);
}
BENCHMARK(BM_Libxml2_TextReader)->Unit(benchmark::kMillisecond);

// Each child of the root expanded into a subtree and then skipped, as iterparse mode 0 builds
// each child of the root.
void BM_Libxml2_TextReader_ExpandChildren(benchmark::State& state) {
    const std::string& doc = xmark();
    size_t elements = 0;
    bool ok = true;
    for (auto _ : state) {
        xmlTextReaderPtr r = xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), nullptr,
                                                nullptr, 0);
        elements = 0;
        int ret = xmlTextReaderRead(r); // the root
        ret = xmlTextReaderRead(r);
        while (ret == 1) {
            if (xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT && xmlTextReaderDepth(r) == 1) {
                benchmark::DoNotOptimize(xmlTextReaderExpand(r));
                ++elements;
                ret = xmlTextReaderNext(r);
            } else {
                ret = xmlTextReaderRead(r);
            }
        }
        ok = ok && ret == 0;
        xmlFreeTextReader(r);
    }
    finish(state, elements, ok);
}
BENCHMARK(BM_Libxml2_TextReader_ExpandChildren)->Unit(benchmark::kMillisecond);
#endif

void BM_Morvane_Recorder(benchmark::State& state) {
    const std::string& doc = xmark();
    size_t records = 0;
    bool ok = true;
    for (auto _ : state) {
        MorvaneSaxRecorder* rec = morvane_sax_recorder_new();
        records = 0;
        for (size_t at = 0; at < doc.size(); at += 65536) {
            const size_t n = doc.size() - at < 65536 ? doc.size() - at : 65536;
            ok = ok && morvane_sax_recorder_feed(rec, doc.data() + at, n, 0) == 0;
            size_t count = 0;
            benchmark::DoNotOptimize(morvane_sax_recorder_records(rec, &count));
            records += count;
        }
        ok = ok && morvane_sax_recorder_feed(rec, "", 0, 1) == 0;
        morvane_sax_recorder_free(rec);
    }
    finish(state, 0, ok);
    state.counters["records"] = static_cast<double>(records);
    state.counters["records_per_second"] = benchmark::Counter(
        static_cast<double>(records) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Morvane_Recorder)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
