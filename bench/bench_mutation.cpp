// Tree mutation and indexed access: appending 1,000,000 children to one element through the
// interface, and reading the children of an element with 100,000 of them by index, in order,
// backwards and at random. libxml2's tree API is the peer (it has no indexed access: its
// sequential peer walks the sibling links, which is the best a caller can do there).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "morvane.h"

#if MORVANE_BENCH_LIBXML2
#include <libxml/tree.h>
#endif

namespace {

// One million appends in each timed iteration; the same constant scales the appends_per_s counter,
// so the rate counts appends rather than iterations.
constexpr int kAppends = 1000000;
// Item children in the wide tree; a "t" child is added after every fourth item (i = 0, 4, 8, …),
// giving 100,000 + 25,000 = 125,000 children of root.
constexpr uint64_t kChildren = 100000;

// A fresh document is built and freed inside the loop, so document creation, the appends and the
// final free are all timed together.
void BM_Morvane_AppendChildren(benchmark::State& state) {
    for (auto _ : state) {
        MorvaneDocument* doc = morvane_document_create();
        MorvaneElement* root = morvane_element_create(doc, "root");
        morvane_document_set_root(doc, root);
        // Each child is created unattached and then linked by a separate append call; the element
        // pointer is cast to the node type the append takes.
        for (int i = 0; i < kAppends; ++i)
            morvane_element_append_child(
                root, reinterpret_cast<MorvaneNode*>(morvane_element_create(doc, "item")));
        // Reading the count keeps the built tree observable, so the appends cannot be optimized
        // away.
        benchmark::DoNotOptimize(morvane_element_child_count(root));
        morvane_document_free(doc);
    }
    // kIsRate divides the total (appends × iterations) by elapsed time, giving appends per second.
    state.counters["appends_per_s"] = benchmark::Counter(
        static_cast<double>(kAppends) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Morvane_AppendChildren)->Unit(benchmark::kMillisecond);

// Built once, outside the timing loop. Members initialize in declaration order, so doc exists
// before root's initializer uses it; moving root above doc would pass it an uninitialized
// document.
struct WideDoc {
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* root = morvane_element_create(doc, "root");
    WideDoc() {
        morvane_document_set_root(doc, root);
        for (uint64_t i = 0; i < kChildren; ++i) {
            // This call creates and attaches the child in one step, unlike the append benchmark's
            // create-then-append.
            morvane_element_create_child(root, "item");
            if (i % 4 == 0) morvane_element_set_text(morvane_element_create_child(root, "t"), "x");
        }
    }
    ~WideDoc() { morvane_document_free(doc); }
};

void BM_Morvane_ChildByIndex(benchmark::State& state) {
    WideDoc w;
    // The count comes from the library, so it includes the "t" children: 125,000, not kChildren.
    const uint64_t n = morvane_element_child_count(w.root);
    std::vector<uint64_t> order(n);
    for (uint64_t i = 0; i < n; ++i) order[i] = i;
    // Arg 1 reverses the order, so the last child is asked for first.
    if (state.range(0) == 1) std::reverse(order.begin(), order.end());
    // A fixed seed makes every run visit the same permutation.
    if (state.range(0) == 2) std::shuffle(order.begin(), order.end(), std::mt19937_64(42));
    if (state.range(0) == 2) order.resize(2000); // random access walks; keep the run short
    for (auto _ : state)
        for (uint64_t i : order) benchmark::DoNotOptimize(morvane_element_child(w.root, i));
    // The counter uses order.size(), so a random run counts 2,000 lookups per iteration and a
    // sequential or reverse run 125,000.
    state.counters["lookups_per_s"] = benchmark::Counter(
        static_cast<double>(order.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
// Each Arg becomes a separate run, labelled with the single argument name and its value.
BENCHMARK(BM_Morvane_ChildByIndex)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgNames({"0seq1rev2rand"})
    ->Unit(benchmark::kMicrosecond);

#if MORVANE_BENCH_LIBXML2
// Same shape as the append benchmark above: a fresh document per iteration, freed inside the
// timing.
void BM_Libxml2_AppendChildren(benchmark::State& state) {
    for (auto _ : state) {
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "root");
        xmlDocSetRootElement(doc, root);
        for (int i = 0; i < kAppends; ++i)
            xmlAddChild(root, xmlNewDocNode(doc, nullptr, BAD_CAST "item", nullptr));
        // Counts element children only, keeping the built tree observable.
        benchmark::DoNotOptimize(xmlChildElementCount(root));
        xmlFreeDoc(doc);
    }
    state.counters["appends_per_s"] = benchmark::Counter(
        static_cast<double>(kAppends) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Libxml2_AppendChildren)->Unit(benchmark::kMillisecond);

// Builds the same 125,000-child tree as WideDoc, once, outside the timing.
void BM_Libxml2_SiblingWalk(benchmark::State& state) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "root");
    xmlDocSetRootElement(doc, root);
    for (uint64_t i = 0; i < kChildren; ++i) {
        xmlNewChild(root, nullptr, BAD_CAST "item", nullptr);
        // Passing "x" as content gives each "t" its own text child, matching
        // morvane_element_set_text on the morvane side.
        if (i % 4 == 0) xmlNewChild(root, nullptr, BAD_CAST "t", BAD_CAST "x");
    }
    uint64_t n = 0;
    for (auto _ : state) {
        n = 0;
        // The element-only walk skips non-element nodes; the "x" text sits under "t", not under
        // root, so all 125,000 children are visited.
        for (xmlNodePtr c = xmlFirstElementChild(root); c; c = xmlNextElementSibling(c)) {
            benchmark::DoNotOptimize(c);
            ++n;
        }
    }
    // n holds the last iteration's count; every iteration walks the same tree, so n × iterations
    // is the total visited.
    state.counters["lookups_per_s"] = benchmark::Counter(
        static_cast<double>(n) * state.iterations(), benchmark::Counter::kIsRate);
    xmlFreeDoc(doc);
}
BENCHMARK(BM_Libxml2_SiblingWalk)->Unit(benchmark::kMicrosecond);
#endif

} // namespace
// Supplies main for the benchmarks registered above.
BENCHMARK_MAIN();
