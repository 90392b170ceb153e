// Building a document of 1,000,000 elements with 3 attributes each through the interface:
// nodes per second and arena bytes per node, with libxml2's tree API as the peer.
#include <benchmark/benchmark.h>

#include "core/dom/document.h"
#include "morvane.h"

#if MORVANE_BENCH_LIBXML2
#include <libxml/tree.h>
#endif

namespace {

// One million item children sit under a single root, each with three attributes.
constexpr int kElements = 1000000;

void BM_Morvane_Build(benchmark::State& state) {
    // Overwritten on every iteration, so the counter reports the figure from the last build.
    double bytes_per_node = 0;
    for (auto _ : state) {
        MorvaneDocument* doc = morvane_document_create();
        MorvaneElement* root = morvane_element_create(doc, "root");
        // The root is set before any child is added, so every item is created under the document's
        // root.
        morvane_document_set_root(doc, root);
        for (int i = 0; i < kElements; ++i) {
            MorvaneElement* e = morvane_element_create_child(root, "item");
            morvane_element_set_attribute(e, "id", "12345");
            morvane_element_set_attribute(e, "kind", "plain");
            // The prefixed name x:ref is passed as it stands. The libxml2 peer declares a
            // namespace and uses xmlNewNsProp for the matching attribute.
            morvane_element_set_attribute(e, "x:ref", "r");
        }
        // Dividing by kElements + 1 counts the root as a node. For example, 96,000,096 reserved
        // bytes give 96 bytes per node. This is read before the document is freed.
        bytes_per_node = static_cast<double>(doc->arena->bytes_reserved()) / (kElements + 1);
        morvane_document_free(doc);
    }
    state.counters["nodes_per_s"] =
        benchmark::Counter(static_cast<double>(kElements) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["bytes_per_node"] = bytes_per_node;
}
BENCHMARK(BM_Morvane_Build)->Unit(benchmark::kMillisecond);

#if MORVANE_BENCH_LIBXML2
void BM_Libxml2_Build(benchmark::State& state) {
    for (auto _ : state) {
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "root");
        xmlDocSetRootElement(doc, root);
        // Declared once on the root and shared by every item's ref attribute.
        xmlNsPtr ns = xmlNewNs(root, BAD_CAST "urn:x", BAD_CAST "x");
        for (int i = 0; i < kElements; ++i) {
            xmlNodePtr e = xmlNewChild(root, nullptr, BAD_CAST "item", nullptr);
            xmlNewProp(e, BAD_CAST "id", BAD_CAST "12345");
            xmlNewProp(e, BAD_CAST "kind", BAD_CAST "plain");
            xmlNewNsProp(e, ns, BAD_CAST "ref", BAD_CAST "r");
        }
        // Freeing the whole tree is timed, just as morvane_document_free is timed above.
        xmlFreeDoc(doc);
    }
    state.counters["nodes_per_s"] =
        benchmark::Counter(static_cast<double>(kElements) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Libxml2_Build)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
