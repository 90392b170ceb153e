// Attribute lookup by name on elements with 4 and with 40 attributes (every name asked once
// per iteration), and replacing values on such elements (the attribute index answers the
// existence test past 8 attributes), with libxml2's tree API as the peer.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "morvane.h"

#if MORVANE_BENCH_LIBXML2
#include <libxml/tree.h>
#endif

namespace {

// Builds n distinct names, attribute_0 to attribute_{n-1}. Lookups then ask for exactly the names
// that were set, so every lookup finds its attribute.
std::vector<std::string> attribute_names(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("attribute_" + std::to_string(i));
    return names;
}

void BM_Morvane_Lookup(benchmark::State& state) {
    // state.range(0) is 4 or 40, from the Arg calls. The element is filled here once, outside the
    // timed loop.
    auto names = attribute_names(static_cast<int>(state.range(0)));
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* e = morvane_element_create(doc, "e");
    for (const std::string& n : names) morvane_element_set_attribute(e, n.c_str(), "value");
    // Each iteration asks for every name once. DoNotOptimize keeps the returned value from being
    // thrown away.
    for (auto _ : state)
        for (const std::string& n : names)
            benchmark::DoNotOptimize(morvane_element_attribute(e, n.c_str()));
    // Items are lookups, not iterations: 1,000 iterations at Arg(40) report 40,000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    morvane_document_free(doc);
}
BENCHMARK(BM_Morvane_Lookup)->Arg(4)->Arg(40);

// Replaced values stay in the document's arena until it is freed: a fresh document every
// 4,096 rounds keeps the benchmark's memory flat.
void BM_Morvane_Replace(benchmark::State& state) {
    auto names = attribute_names(static_cast<int>(state.range(0)));
    MorvaneDocument* doc = nullptr;
    MorvaneElement* e = nullptr;
    int64_t round = 0;
    for (auto _ : state) {
        // Round 0 builds the document, so the element exists before the first timed replace. Later
        // rebuilds happen at rounds 4,096, 8,192 and so on.
        if (round++ % 4096 == 0) {
            // Freeing and refilling the document stay out of the measured time; only the
            // replacement loop below is timed.
            state.PauseTiming();
            morvane_document_free(doc);
            doc = morvane_document_create();
            e = morvane_element_create(doc, "e");
            for (const std::string& n : names) morvane_element_set_attribute(e, n.c_str(), "value");
            state.ResumeTiming();
        }
        // Every name already exists on the element, so each call replaces a value rather than
        // adding an attribute.
        for (const std::string& n : names) morvane_element_set_attribute(e, n.c_str(), "other");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    morvane_document_free(doc);
}
BENCHMARK(BM_Morvane_Replace)->Arg(4)->Arg(40);

#if MORVANE_BENCH_LIBXML2
void BM_Libxml2_Lookup(benchmark::State& state) {
    auto names = attribute_names(static_cast<int>(state.range(0)));
    // The node belongs to no document and carries no namespace. xmlFreeNode at the end frees it
    // together with the attributes made by xmlNewProp.
    xmlNodePtr e = xmlNewNode(nullptr, BAD_CAST "e");
    for (const std::string& n : names) xmlNewProp(e, BAD_CAST n.c_str(), BAD_CAST "value");
    for (auto _ : state)
        for (const std::string& n : names)
            benchmark::DoNotOptimize(xmlHasProp(e, BAD_CAST n.c_str()));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    xmlFreeNode(e);
}
BENCHMARK(BM_Libxml2_Lookup)->Arg(4)->Arg(40);

void BM_Libxml2_Replace(benchmark::State& state) {
    auto names = attribute_names(static_cast<int>(state.range(0)));
    xmlNodePtr e = xmlNewNode(nullptr, BAD_CAST "e");
    for (const std::string& n : names) xmlNewProp(e, BAD_CAST n.c_str(), BAD_CAST "value");
    for (auto _ : state)
        for (const std::string& n : names) xmlSetProp(e, BAD_CAST n.c_str(), BAD_CAST "other");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    xmlFreeNode(e);
}
BENCHMARK(BM_Libxml2_Replace)->Arg(4)->Arg(40);
#endif

} // namespace

BENCHMARK_MAIN();
