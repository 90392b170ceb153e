// SAX throughput over the XMark document (about 11 MB): the push parser whole and in 64 KiB
// chunks, and the pull parser one event at a time and in batches, against expat (XML_Parse)
// and libxml2's SAX2 handler doing the same counting. Bytes per second; ratios from one run.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "morvane.h"

#if MORVANE_BENCH_EXPAT
#include <expat.h>
#endif
#if MORVANE_BENCH_LIBXML2
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include "bench_inputs.h"
#endif

namespace {

// Every benchmark measures the same shared XMark text returned here, and report() uses its size as
// the bytes processed per iteration.
const std::string& xmark() { return bench_xmark(); }

// The work every parser does per event, so that the comparison is of the parsers.
struct Counts {
    // Every handler fills these: elements started, attribute pairs seen, and bytes of character
    // data, summed over however many pieces a parser delivers text in.
    size_t elements = 0;
    size_t attributes = 0;
    size_t text_bytes = 0;
};

// Reports the counts of the last iteration only, because each loop resets them before parsing.
// Bytes processed is the document size times the iterations: 11 MB over 40 iterations gives 440
// MB. The bytes are set even after SkipWithError.
void report(benchmark::State& state, const Counts& c, bool ok) {
    if (!ok) state.SkipWithError("parse failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xmark().size()));
    state.counters["elements"] = static_cast<double>(c.elements);
}

// Positional table: the third entry handles an element start, the fourth an element end and the
// fifth character data; every other entry is left null.
const SaxCallbacks kMorvaneCallbacks = {
    nullptr,
    nullptr,
    [](void* u, const char*, const char** attrs) {
        auto* c = static_cast<Counts*>(u);
        ++c->elements;
        // attrs alternates names and values and ends with a null where a name would be, so
        // stepping by two counts pairs: {"id","3","kind","x",null} stops at i = 4 with 2
        // attributes.
        for (size_t i = 0; attrs[i]; i += 2) ++c->attributes;
    },
    [](void*, const char*) {},
    [](void* u, const char*, size_t n) { static_cast<Counts*>(u)->text_bytes += n; },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

void BM_Morvane_Sax(benchmark::State& state) {
    const std::string& doc = xmark();
    Counts c;
    bool ok = true;
    // The counts are reset before each parse inside the timed loop, so every iteration counts the
    // whole document from zero.
    for (auto _ : state) {
        c = Counts{};
        ok = morvane_sax_parse(doc.data(), doc.size(), &kMorvaneCallbacks, &c) == 0;
    }
    report(state, c, ok);
}
BENCHMARK(BM_Morvane_Sax)->Unit(benchmark::kMillisecond);

void BM_Morvane_Sax_64KiB_Chunks(benchmark::State& state) {
    const std::string& doc = xmark();
    Counts c;
    bool ok = true;
    for (auto _ : state) {
        c = Counts{};
        // A new push parser is made for each iteration and freed at the end of it, so its setup
        // cost is timed along with the feeding.
        MorvaneSaxParser* p = morvane_sax_parser_create(&kMorvaneCallbacks, &c);
        // Feeding stops at the first chunk that fails, which leaves ok false for report().
        for (size_t at = 0; at < doc.size() && ok; at += 65536) {
            // The last chunk holds the remainder: for 11,000,000 bytes, 167 full chunks cover
            // 10,944,512 bytes and the 168th carries 55,488 with the final flag set.
            size_t n = std::min<size_t>(65536, doc.size() - at);
            ok = morvane_sax_parser_feed(p, doc.data() + at, n, at + n == doc.size()) == 0;
        }
        morvane_sax_parser_free(p);
    }
    report(state, c, ok);
}
BENCHMARK(BM_Morvane_Sax_64KiB_Chunks)->Unit(benchmark::kMillisecond);

void BM_Morvane_Pull(benchmark::State& state) {
    const std::string& doc = xmark();
    Counts c;
    for (auto _ : state) {
        c = Counts{};
        MorvanePull* pull = morvane_pull_new(doc.data(), doc.size());
        // The loop ends when next returns null. This path has no status to check, so report()
        // treats a run with at least one element as a success.
        while (const PullEvent* ev = morvane_pull_next(pull)) {
            if (ev->kind == MORVANE_PULL_START_ELEMENT) {
                ++c.elements;
                c.attributes += ev->attribute_count;
            } else if (ev->kind == MORVANE_PULL_CHARACTERS) {
                c.text_bytes += ev->text_length;
            }
        }
        morvane_pull_free(pull);
    }
    report(state, c, c.elements > 0);
}
BENCHMARK(BM_Morvane_Pull)->Unit(benchmark::kMillisecond);

void BM_Morvane_Pull_Batch(benchmark::State& state) {
    const std::string& doc = xmark();
    Counts c;
    PullBatchItem items[256];
    for (auto _ : state) {
        c = Counts{};
        MorvanePull* pull = morvane_pull_new(doc.data(), doc.size());
        // Each call fills up to 256 items and returns how many it filled; zero ends the document.
        // Only elements and text bytes are counted here, so attributes stay zero in this variant.
        while (size_t n = morvane_pull_next_batch(pull, items, 256)) {
            for (size_t i = 0; i < n; ++i) {
                if (items[i].kind == MORVANE_PULL_START_ELEMENT)
                    ++c.elements;
                else if (items[i].kind == MORVANE_PULL_CHARACTERS)
                    c.text_bytes += items[i].text_length;
            }
        }
        morvane_pull_free(pull);
    }
    report(state, c, c.elements > 0);
}
BENCHMARK(BM_Morvane_Pull_Batch)->Unit(benchmark::kMillisecond);

#if MORVANE_BENCH_EXPAT
void XMLCALL expat_start(void* u, const XML_Char*, const XML_Char** attrs) {
    auto* c = static_cast<Counts*>(u);
    ++c->elements;
    for (size_t i = 0; attrs[i]; i += 2) ++c->attributes;
}
void XMLCALL expat_end(void*, const XML_Char*) {}
void XMLCALL expat_text(void* u, const XML_Char*, int n) {
    static_cast<Counts*>(u)->text_bytes += static_cast<size_t>(n);
}

XML_Parser expat_parser(Counts& c) {
    // Called once per iteration with the freshly reset counts, which become the user data seen by
    // all three handlers.
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &c);
    XML_SetElementHandler(p, expat_start, expat_end);
    XML_SetCharacterDataHandler(p, expat_text);
    return p;
}

void BM_Expat(benchmark::State& state) {
    const std::string& doc = xmark();
    Counts c;
    bool ok = true;
    for (auto _ : state) {
        c = Counts{};
        XML_Parser p = expat_parser(c);
        // A single call with the final flag set hands expat the whole document at once.
        ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
        XML_ParserFree(p);
    }
    report(state, c, ok);
}
BENCHMARK(BM_Expat)->Unit(benchmark::kMillisecond);

void BM_Expat_64KiB_Chunks(benchmark::State& state) {
    const std::string& doc = xmark();
    Counts c;
    bool ok = true;
    for (auto _ : state) {
        c = Counts{};
        XML_Parser p = expat_parser(c);
        for (size_t at = 0; at < doc.size() && ok; at += 65536) {
            size_t n = std::min<size_t>(65536, doc.size() - at);
            // Same chunking as the push parser above: the final flag is set only when this chunk
            // reaches the end of the document.
            ok = XML_Parse(p, doc.data() + at, static_cast<int>(n), at + n == doc.size()) ==
                 XML_STATUS_OK;
        }
        XML_ParserFree(p);
    }
    report(state, c, ok);
}
BENCHMARK(BM_Expat_64KiB_Chunks)->Unit(benchmark::kMillisecond);
#endif

#if MORVANE_BENCH_LIBXML2
void libxml2_start(void* u, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**,
                   int nb_attributes, int, const xmlChar**) {
    auto* c = static_cast<Counts*>(u);
    ++c->elements;
    // libxml2 passes the attribute count directly, so no array walk is needed as in the expat and
    // morvane handlers.
    c->attributes += static_cast<size_t>(nb_attributes);
}
void libxml2_end(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void libxml2_text(void* u, const xmlChar*, int n) {
    static_cast<Counts*>(u)->text_bytes += static_cast<size_t>(n);
}

void BM_Libxml2_Sax2(benchmark::State& state) {
    const std::string& doc = xmark();
    xmlSAXHandler h{};
    // libxml2 uses the namespace-aware startElementNs and endElementNs slots only when initialized
    // is XML_SAX2_MAGIC. Every other slot stays zero from the value-initialization above.
    h.initialized = XML_SAX2_MAGIC;
    h.startElementNs = libxml2_start;
    h.endElementNs = libxml2_end;
    h.characters = libxml2_text;
    Counts c;
    bool ok = true;
    for (auto _ : state) {
        c = Counts{};
        // Returns 0 when the parse succeeds. The handler table is built once, outside the timed
        // loop.
        ok = xmlSAXUserParseMemory(&h, &c, doc.data(), static_cast<int>(doc.size())) == 0;
    }
    report(state, c, ok);
}
BENCHMARK(BM_Libxml2_Sax2)->Unit(benchmark::kMillisecond);
#endif

} // namespace

// Defines main, which runs every benchmark registered above.
BENCHMARK_MAIN();
