// The two-pass parser against the tree parser on the inputs it takes: XMark without its XML
// declaration (the only markup of it outside the plain subset), a generated data-oriented
// document with attributes and a generated text-heavy one. Both roads are called directly, so
// each is measured whatever MORVANE_INTERLEAVED says; the record stream (the first pass alone)
// shows what the scan costs. Bytes per second; ratios from one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "morvane.h"
#include "parse/twopass/twopass.h"
#include "parse/xml/tree_parser.h"
#include "bench_inputs.h"

namespace {

std::string xmark_plain() {
    std::string out = bench_xmark();
    if (out.rfind("<?xml", 0) == 0) out.erase(0, out.find("?>") + 2);
    return out;
}

// Records with attributes and short texts (~40 MB), no references.
std::string make_records() {
    std::mt19937 rng(42);
    static const char* const kCities[] = {"Lisbon", "Oslo", "Kyoto", "Quito", "Accra", "Perth"};
    std::string s = "<records>\n";
    for (int i = 0; s.size() < 40u * 1024 * 1024; ++i) {
        s += "  <record id=\"" + std::to_string(i) + "\" city=\"" + kCities[rng() % 6] +
             "\" score=\"" + std::to_string(rng() % 100000) + "\">\n";
        s += "    <name first=\"N" + std::to_string(rng() % 1000) + "\" last=\"L" +
             std::to_string(rng() % 5000) + "\"/>\n";
        s += "    <amount currency=\"EUR\">" + std::to_string(rng() % 100000) + "</amount>\n";
        s += "  </record>\n";
    }
    return s + "</records>\n";
}

// Long paragraphs (~20 MB).
std::string make_text() {
    std::mt19937 rng(7);
    static const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "elit"};
    std::string s = "<book>\n";
    for (int c = 0; s.size() < 20u * 1024 * 1024; ++c) {
        s += "<chapter n=\"" + std::to_string(c) + "\">\n";
        for (int p = 0; p < 20; ++p) {
            s += "<p>";
            for (int w = 0; w < 120; ++w) s += std::string(kWords[rng() % 6]) + " ";
            s += "</p>\n";
        }
        s += "</chapter>\n";
    }
    return s + "</book>\n";
}

const std::string& input(int which) {
    static const std::string kInputs[] = {xmark_plain(), make_records(), make_text()};
    return kInputs[which];
}
const char* const kNames[] = {"xmark", "records", "text"};

void BM_Tree(benchmark::State& state) {
    const std::string& doc = input(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        MorvaneDocument* d =
            morvane::parse::tree_parse_document(doc.data(), doc.size(), morvane::parse::TreeParseOptions{});
        if (!d) state.SkipWithError("parse failed");
        morvane_document_free(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Tree)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_TwoPass(benchmark::State& state) {
    const std::string& doc = input(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    static const morvane::parse::TwoPassSettings kOn{true, 1};
    for (auto _ : state) {
        MorvaneDocument* d = morvane::parse::twopass_parse_document(doc.data(), doc.size(), 0, &kOn);
        if (!d) state.SkipWithError("declined");
        morvane_document_free(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_TwoPass)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The first pass alone, as the record stream returns it.
void BM_RecordStream(benchmark::State& state) {
    const std::string& doc = input(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        MorvaneSaxRecords* r = nullptr;
        if (morvane_sax_records_parse(doc.data(), doc.size(), 0, &r) != 0)
            state.SkipWithError("refused");
        morvane_sax_records_free(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_RecordStream)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
