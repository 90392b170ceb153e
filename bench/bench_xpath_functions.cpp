// XPath predicates that call the core string and number functions once per node, over XMark
// (about 11 MB) and a generated document of 1,000,000 elements, each peer on its own DOM,
// parsed once outside the timing. The node count of every answer is read back and reported,
// so the peers are seen to agree.
#include <string>

#include <benchmark/benchmark.h>

#include "bench_inputs.h"
#include "morvane.h"
#include "xpath_peers.h"


namespace {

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

struct Query {
    const char* expr;
    int doc; // 0 XMark, 1 the generated document
};

const Query kQueries[] = {
    {"//item[starts-with(@id, 'i99')]", 1},
    {"//item[contains(@id, '999')]", 1},
    {"//item[substring(@id, 2, 2) = '42']", 1},
    {"//item[string-length(@id) = 4]", 1},
    {"//item[translate(@id, 'i9', 'I0') = 'I00']", 1},
    {"//item[number(substring-after(@id, 'i')) mod 1000 = 7]", 1},
    {"//keyword[contains(., 'the')]", 0},
    {"//person[normalize-space(address/country) = 'United States']", 0},
    {"//closed_auction[round(price) > 100]", 0},
};
constexpr int kQueryCount = sizeof kQueries / sizeof kQueries[0];

const std::string& input(int which) {
    return which == 0 ? bench_xmark() : flat();
}

void morvane_query(benchmark::State& state) {
    const Query& q = kQueries[state.range(0)];
    const std::string& text = input(q.doc);
    MorvaneDocument* d = morvane_parse_string(text.data(), text.size(), nullptr);
    if (!d) {
        state.SkipWithError("parse failed");
        return;
    }
    size_t count = 0;
    for (auto _ : state) {
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, q.expr);
        count = morvane_xpath_result_count(r);
        morvane_xpath_result_free(r);
    }
    state.counters["nodes"] = static_cast<double>(count);
    state.SetLabel(q.expr);
    morvane_document_free(d);
}
BENCHMARK(morvane_query)->DenseRange(0, kQueryCount - 1)->Unit(benchmark::kMillisecond);

// innermost and outermost over n nodes in chains of ten (n / 10 chains under one root): the
// time per node stays flat as n grows when the ancestor walks are linear overall.
void morvane_innermost(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    std::string text = "<root>";
    for (int c = 0; c < n / 10; ++c) {
        for (int i = 0; i < 10; ++i) text += "<e>";
        for (int i = 0; i < 10; ++i) text += "</e>";
    }
    text += "</root>";
    MorvaneDocument* d = morvane_parse_string(text.data(), text.size(), nullptr);
    if (!d) {
        state.SkipWithError("parse failed");
        return;
    }
    const char* expr = state.range(1) ? "outermost(//e)" : "innermost(//e)";
    size_t count = 0;
    for (auto _ : state) {
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, expr);
        count = morvane_xpath_result_count(r);
        morvane_xpath_result_free(r);
    }
    state.counters["nodes"] = static_cast<double>(count);
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(expr);
    morvane_document_free(d);
}
BENCHMARK(morvane_innermost)
    ->ArgsProduct({{100000, 200000, 400000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// parse-json over about 10 MB of JSON (an array of small objects) held by one text node.
void morvane_parse_json(benchmark::State& state) {
    std::string json = "[";
    int members = 0;
    while (json.size() < 10u * 1024 * 1024) {
        if (members++) json += ',';
        json += "{\"id\": " + std::to_string(members) +
                ", \"name\": \"item \\u00e9 " + std::to_string(members) +
                "\", \"ok\": true, \"tags\": [1.5, null, \"x\"]}";
    }
    json += "]";
    const std::string text = "<j>" + json + "</j>";
    MorvaneDocument* d = morvane_parse_string(text.data(), text.size(), nullptr);
    if (!d) {
        state.SkipWithError("parse failed");
        return;
    }
    size_t count = 0;
    for (auto _ : state) {
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, "array:size(parse-json(/j))");
        count = r ? 1 : 0;
        morvane_xpath_result_free(r);
    }
    if (!count) state.SkipWithError("parse-json failed");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(json.size()));
    morvane_document_free(d);
}
BENCHMARK(morvane_parse_json)->Unit(benchmark::kMillisecond);

#ifdef MORVANE_BENCH_PUGIXML
void pugixml_query(benchmark::State& state) {
    const Query& q = kQueries[state.range(0)];
    pugixml_count_nodes(state, input(q.doc), q.expr);
}
BENCHMARK(pugixml_query)->DenseRange(0, kQueryCount - 1)->Unit(benchmark::kMillisecond);
#endif

#ifdef MORVANE_BENCH_LIBXML2
void libxml2_query(benchmark::State& state) {
    const Query& q = kQueries[state.range(0)];
    libxml2_count_nodes(state, input(q.doc), q.expr);
}
BENCHMARK(libxml2_query)->DenseRange(0, kQueryCount - 1)->Unit(benchmark::kMillisecond);
#endif

// distinct-values over n distinct integers (the worst case for a scan against every kept
// value), and the same sequence built without distinct-values, to read the function's own cost
// as the difference. The time per item should stay flat from 10^4 to 10^6.
void morvane_distinct_values(benchmark::State& state) {
    MorvaneDocument* d = morvane_parse_string("<r/>", 4, nullptr);
    const std::string n = std::to_string(state.range(0));
    const std::string expr = state.range(1) ? "count(distinct-values(for $i in 1 to " + n + " return $i))"
                                            : "count(for $i in 1 to " + n + " return $i)";
    double answer = 0;
    for (auto _ : state) {
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, expr.c_str());
        answer = morvane_xpath_result_number(r);
        morvane_xpath_result_free(r);
    }
    state.counters["items"] = answer;
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetLabel(state.range(1) ? "distinct-values" : "sequence only");
    morvane_document_free(d);
}
BENCHMARK(morvane_distinct_values)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace

// Higher-order functions and maps on generated sequences: sort over 10^4 to 10^6 numbers in
// reverse order (per item, to show n log n growth), a fold of 10,000 appends to an array (a map
// rebuilt at every step), and 10,000 array:get calls on that 10,000-entry array (per call, the
// fold's own time taken off through the fold-only run).
void morvane_sort(benchmark::State& state) {
    const std::string n = std::to_string(state.range(0));
    const std::string expr = "count(sort((1 to " + n + ") ! (" + n + " - .)))";
    MorvaneDocument* d = morvane_parse_string("<r/>", 4, nullptr);
    double count = 0;
    for (auto _ : state) {
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, expr.c_str());
        count = morvane_xpath_result_number(r);
        morvane_xpath_result_free(r);
    }
    state.counters["items"] = count;
    state.counters["per_item"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    morvane_document_free(d);
}
BENCHMARK(morvane_sort)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);

const char* const kMapQueries[] = {
    "array:size(fold-left(1 to 10000, map:merge(()), function-lookup('array:append', 2)))",
    "let $a := fold-left(1 to 10000, map:merge(()), function-lookup('array:append', 2)) "
    "return sum(for $i in 1 to 10000 return array:get($a, $i))",
};

void morvane_map_operations(benchmark::State& state) {
    const char* expr = kMapQueries[state.range(0)];
    MorvaneDocument* d = morvane_parse_string("<r/>", 4, nullptr);
    double value = 0;
    for (auto _ : state) {
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, expr);
        value = morvane_xpath_result_number(r);
        morvane_xpath_result_free(r);
    }
    state.counters["value"] = value;
    state.counters["per_op"] = benchmark::Counter(
        10000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(state.range(0) == 0 ? "10,000 appends in a fold" : "the fold, then 10,000 gets");
    morvane_document_free(d);
}
BENCHMARK(morvane_map_operations)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
