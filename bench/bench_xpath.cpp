// XPath location paths over XMark (about 11 MB), over a generated document of 1,000,000
// elements and over 5,000 siblings, each peer on its own DOM, in two modes:
// - "query": the document is parsed once outside the timing and the expression evaluated again
//   and again. Our document's element index is built on its second evaluation, before the timing.
// - "first": every iteration parses a fresh document outside the timing and times one
//   evaluation on it, the first that document sees (no index, nothing cached on it).
// The node count of every answer is read back and reported, so the peers are seen to agree. Then
// two XPath 2.0-3.1 sequence expressions on our own.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_inputs.h"
#include "morvane.h"
#include "xpath_peers.h"


namespace {

const std::string& xmark() { return bench_xmark(); }

// 1,000,000 elements: a root with 999,999 item children, every one with an id.
const std::string& flat() {
    static const std::string text = [] {
        std::string s = "<root>";
        for (int i = 1; i < 1000000; ++i) s += "<item id='i" + std::to_string(i) + "'/>";
        s += "<item id='x'/></root>";
        return s;
    }();
    return text;
}

// 5,000 x siblings with y elements among them: x k carries i="k mod 97" and g="k".
// Positional sibling steps and a path inside a predicate that reads nothing of the filtered
// node, both quadratic in a naive evaluator.
const std::string& siblings() {
    static const std::string text = [] {
        std::string s = "<r>";
        for (int k = 0; k < 5000; ++k) {
            s += "<x i='" + std::to_string(k % 97) + "' g='" + std::to_string(k) + "'/>";
            if (k % 3 == 0) s += "<y/>";
        }
        return s + "</r>";
    }();
    return text;
}

const std::string& input(int which) {
    return which == 0 ? xmark() : which == 1 ? flat() : siblings();
}

struct Query {
    const char* expr;
    int doc; // 0 XMark, 1 the generated document, 2 the siblings
};

const Query kQueries[] = {
    {"//item", 0},
    {"//person[profile/@income > 50000]", 0},
    {"//keyword/ancestor::listitem", 0},
    {"//item[@id='x']", 1},
    {"count(//item)", 0},
    {"count(//keyword/ancestor::listitem)", 0},
    {"//x/following-sibling::x[1]", 2},
    {"//x[@i = //x[@g=3]/@i]", 2},
    {"count(/site/regions/*/item[description//keyword])", 0},
    {"count(//text())", 0},
    {"string-length(string(/site))", 0},
};
constexpr int kLastQuery = static_cast<int>(sizeof kQueries / sizeof kQueries[0]) - 1;

// The answer read back: the number of nodes, or the number a count() gives.
double answer(const MorvaneXpathResult* r) {
    return morvane_xpath_result_type(r) == 0 ? static_cast<double>(morvane_xpath_result_count(r))
                                             : morvane_xpath_result_number(r);
}

// The first evaluation on a freshly parsed document: the machine walks the tree (the parse and
// the release are outside the timing).
void morvane_first(benchmark::State& state) {
    const Query& q = kQueries[state.range(0)];
    const std::string& text = input(q.doc);
    double count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MorvaneDocument* d = morvane_parse_string(text.data(), text.size(), nullptr);
        if (!d) {
            state.SkipWithError("parse failed");
            return;
        }
        state.ResumeTiming();
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, q.expr);
        count = answer(r);
        morvane_xpath_result_free(r);
        state.PauseTiming();
        morvane_document_free(d);
        state.ResumeTiming();
    }
    state.counters["nodes"] = count;
    state.SetLabel(q.expr);
}
BENCHMARK(morvane_first)->DenseRange(0, kLastQuery)->Unit(benchmark::kMillisecond);

// Repeated evaluations: from the second request on, the document's element index answers.
void morvane_query(benchmark::State& state) {
    const Query& q = kQueries[state.range(0)];
    const std::string& text = input(q.doc);
    MorvaneDocument* d = morvane_parse_string(text.data(), text.size(), nullptr);
    if (!d) {
        state.SkipWithError("parse failed");
        return;
    }
    for (int warm = 0; warm < 2; ++warm) morvane_xpath_result_free(morvane_xpath_eval(d, nullptr, q.expr));
    double count = 0;
    for (auto _ : state) {
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, q.expr);
        count = answer(r);
        morvane_xpath_result_free(r);
    }
    state.counters["nodes"] = count;
    state.SetLabel(q.expr);
    morvane_document_free(d);
}
BENCHMARK(morvane_query)->DenseRange(0, kLastQuery)->Unit(benchmark::kMillisecond);

// XPath 2.0-3.1 sequences without a document to speak of: a million-item range counted, and a
// million tuples sorted by order by (no peer here evaluates these).
const char* const kSequenceQueries[] = {
    "count(1 to 1000000)",
    "for $x in 1 to 1000000 order by -$x return $x",
};

void morvane_sequence(benchmark::State& state) {
    const char* expr = kSequenceQueries[state.range(0)];
    const char text[] = "<r/>";
    MorvaneDocument* d = morvane_parse_string(text, sizeof text - 1, nullptr);
    if (!d) {
        state.SkipWithError("parse failed");
        return;
    }
    double answer = 0;
    for (auto _ : state) {
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, expr);
        if (!r) {
            state.SkipWithError(morvane_document_last_error(d));
            break;
        }
        answer = morvane_xpath_result_type(r) == 0
                     ? static_cast<double>(morvane_xpath_result_count(r))
                     : morvane_xpath_result_number(r);
        morvane_xpath_result_free(r);
    }
    state.counters["items"] = answer;
    state.SetLabel(expr);
    morvane_document_free(d);
}
BENCHMARK(morvane_sequence)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

#ifdef MORVANE_BENCH_PUGIXML
void pugixml_first(benchmark::State& state) {
    const Query& q = kQueries[state.range(0)];
    pugixml_count_nodes_first(state, input(q.doc), q.expr);
}
BENCHMARK(pugixml_first)->DenseRange(0, kLastQuery)->Unit(benchmark::kMillisecond);

void pugixml_query(benchmark::State& state) {
    const Query& q = kQueries[state.range(0)];
    pugixml_count_nodes(state, input(q.doc), q.expr);
}
BENCHMARK(pugixml_query)->DenseRange(0, kLastQuery)->Unit(benchmark::kMillisecond);
#endif

#ifdef MORVANE_BENCH_LIBXML2
void libxml2_first(benchmark::State& state) {
    const Query& q = kQueries[state.range(0)];
    libxml2_count_nodes_first(state, input(q.doc), q.expr);
}
BENCHMARK(libxml2_first)->DenseRange(0, kLastQuery)->Unit(benchmark::kMillisecond);

void libxml2_query(benchmark::State& state) {
    const Query& q = kQueries[state.range(0)];
    libxml2_count_nodes(state, input(q.doc), q.expr);
}
BENCHMARK(libxml2_query)->DenseRange(0, kLastQuery)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
