// Byte scans and reference decoding on generated markup (fixed seed): the word-at-a-time
// routines against the plain loops they replace, and decoding throughput of attribute values
// with and without references. All in bytes per second.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/runtime/arena.h"
#include "core/text/entities.h"
#include "core/text/scan.h"

#if MORVANE_BENCH_LIBXML2
#include <libxml/parserInternals.h>
#endif

namespace {

using namespace morvane;

// About 4 MiB of element-heavy markup with words, attributes and an occasional reference.
const std::string& markup() {
    static const std::string text = [] {
        static const char* const kWords[] = {"the",  "quick", "brown", "fox", "jumps",
                                             "over", "lazy",  "dog",   "a-b", "item"};
        std::mt19937 rng(42);
        std::string s;
        while (s.size() < (4u << 20)) {
            s += "<item id=\"";
            s += std::to_string(rng() % 100000);
            s += "\" kind=\"plain\">";
            const int words = static_cast<int>(rng() % 12);
            for (int i = 0; i < words; ++i) {
                s += kWords[rng() % 10];
                s += (rng() % 50 == 0) ? " &amp; " : " ";
            }
            s += "</item>\n  ";
        }
        return s;
    }();
    return text;
}

// About 4 MiB of text content: words, punctuation, and a byte to escape every ~300 bytes.
const std::string& prose() {
    static const std::string text = [] {
        static const char* const kWords[] = {"the",  "quick", "brown", "fox",  "jumps",
                                             "over", "lazy",  "dog,",  "said", "\"she\""};
        std::mt19937 rng(43);
        std::string s;
        while (s.size() < (4u << 20)) {
            s += kWords[rng() % 10];
            const unsigned r = rng() % 60;
            s += r == 0 ? " & " : r == 1 ? " < " : r == 2 ? "\n" : " ";
        }
        return s;
    }();
    return text;
}

void set_bytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Count_Swar(benchmark::State& state) {
    const std::string& s = markup();
    for (auto _ : state) benchmark::DoNotOptimize(count_byte_occurrences(s.data(), s.size(), '<'));
    set_bytes(state, s.size());
}
BENCHMARK(BM_Count_Swar);

// Repeated memchr from just after each hit.
void BM_Count_MemchrLoop(benchmark::State& state) {
    const std::string& s = markup();
    for (auto _ : state) {
        std::size_t n = 0;
        const char* p = s.data();
        const char* end = p + s.size();
        while (const void* hit = std::memchr(p, '<', static_cast<std::size_t>(end - p))) {
            ++n;
            p = static_cast<const char*>(hit) + 1;
        }
        benchmark::DoNotOptimize(n);
    }
    set_bytes(state, s.size());
}
BENCHMARK(BM_Count_MemchrLoop);

// Walks the markup from one special text byte to the next, as a text writer does.
template <class Finder> void walk(benchmark::State& state, const std::string& s, Finder find) {
    for (auto _ : state) {
        std::size_t stops = 0;
        const char* p = s.data();
        const char* end = p + s.size();
        while ((p = find(p, end)) < end) {
            ++stops;
            ++p;
        }
        benchmark::DoNotOptimize(stops);
    }
    set_bytes(state, s.size());
}

void BM_TextEscape_Swar(benchmark::State& state) {
    walk(state, prose(), scan_text_escape);
}
BENCHMARK(BM_TextEscape_Swar);

void BM_TextEscape_Table(benchmark::State& state) {
    static const auto table = [] {
        std::array<bool, 256> t{};
        t['&'] = t['<'] = t['>'] = true;
        return t;
    }();
    walk(state, prose(), [](const char* p, const char* end) {
        while (p < end && !table[static_cast<unsigned char>(*p)]) ++p;
        return p;
    });
}
BENCHMARK(BM_TextEscape_Table);

void BM_TextEscape_ThreeMemchr(benchmark::State& state) {
    walk(state, prose(), [](const char* p, const char* end) {
        const char* best = end;
        for (char c : {'&', '<', '>'}) best = std::min(best, scan_find_byte(p, best, c));
        return best;
    });
}
BENCHMARK(BM_TextEscape_ThreeMemchr);

void BM_AttributeEscape_Swar(benchmark::State& state) {
    walk(state, prose(), scan_attribute_escape);
}

// Markup is dense in '<' and '>': stops every few bytes.
void BM_TextEscape_Swar_Markup(benchmark::State& state) {
    walk(state, markup(), scan_text_escape);
}
BENCHMARK(BM_AttributeEscape_Swar);
BENCHMARK(BM_TextEscape_Swar_Markup);

void BM_FindMarkupEnd(benchmark::State& state) {
    // A long comment full of single dashes: the worst ordinary case for the c1 search.
    std::string comment;
    while (comment.size() < (1u << 20)) comment += "text - more text -- and a-b ";
    comment += "-->";
    for (auto _ : state)
        benchmark::DoNotOptimize(find_markup_end(comment.data(), comment.size(), '-', '-'));
    set_bytes(state, comment.size());
}
BENCHMARK(BM_FindMarkupEnd);

// 64k attribute values of 8 to 40 bytes; every eighth piece a reference when asked.
std::vector<std::string> attribute_values(bool with_references, std::size_t* bytes) {
    std::mt19937 rng(7);
    std::vector<std::string> values(65536);
    for (auto& v : values) {
        const std::size_t n = 8 + rng() % 33;
        while (v.size() < n) {
            if (with_references && rng() % 8 == 0)
                v += (rng() % 2) ? "&amp;" : "&#x41;";
            else
                v += static_cast<char>('a' + rng() % 26);
        }
        *bytes += v.size();
    }
    return values;
}

// Decoded into an arena, as the attribute readers do.
void decode_values(benchmark::State& state, bool with_references) {
    std::size_t bytes = 0;
    const std::vector<std::string> values = attribute_values(with_references, &bytes);
    for (auto _ : state) {
        Arena* arena = Arena::create(1 << 22);
        for (const auto& v : values) benchmark::DoNotOptimize(entity_decode_span(v, arena));
        Arena::destroy(arena);
    }
    set_bytes(state, bytes);
}

void BM_DecodeValues_Plain(benchmark::State& state) {
    decode_values(state, false);
}
BENCHMARK(BM_DecodeValues_Plain);
void BM_DecodeValues_WithRefs(benchmark::State& state) {
    decode_values(state, true);
}
BENCHMARK(BM_DecodeValues_WithRefs);

#if MORVANE_BENCH_LIBXML2
// The peer decodes into a fresh heap string per value.
void libxml2_decode_values(benchmark::State& state, bool with_references) {
    std::size_t bytes = 0;
    const std::vector<std::string> values = attribute_values(with_references, &bytes);
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    for (auto _ : state) {
        for (const auto& v : values) {
            xmlChar* out =
                xmlStringLenDecodeEntities(ctxt, reinterpret_cast<const xmlChar*>(v.data()),
                                           static_cast<int>(v.size()), XML_SUBSTITUTE_REF, 0, 0, 0);
            benchmark::DoNotOptimize(out);
            xmlFree(out);
        }
    }
    xmlFreeParserCtxt(ctxt);
    set_bytes(state, bytes);
}

void BM_Libxml2_DecodeValues_Plain(benchmark::State& state) {
    libxml2_decode_values(state, false);
}
BENCHMARK(BM_Libxml2_DecodeValues_Plain);
void BM_Libxml2_DecodeValues_WithRefs(benchmark::State& state) {
    libxml2_decode_values(state, true);
}
BENCHMARK(BM_Libxml2_DecodeValues_WithRefs);
#endif

} // namespace

BENCHMARK_MAIN();
