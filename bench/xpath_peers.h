// The peers' side of the XPath benchmarks: each peer parses the same text into its own DOM once,
// then evaluates the expression in the timed loop; the number of selected nodes (or the number a
// count() gives) is read back so nothing is optimised away, and shown as the "nodes" counter.
#pragma once

#include <cstddef>
#include <string>

#include <benchmark/benchmark.h>

#ifdef MORVANE_BENCH_LIBXML2
#include <libxml/parser.h>
#include <libxml/xpath.h>
#endif
#ifdef MORVANE_BENCH_PUGIXML
#include <pugixml.hpp>
#endif

#ifdef MORVANE_BENCH_PUGIXML
inline void pugixml_count_nodes(benchmark::State& state, const std::string& text, const char* expr) {
    pugi::xml_document d;
    if (!d.load_buffer(text.data(), text.size())) {
        state.SkipWithError("parse failed");
        return;
    }
    pugi::xpath_query query(expr);
    const bool nodes = query.return_type() == pugi::xpath_type_node_set;
    double count = 0;
    for (auto _ : state)
        count = nodes ? static_cast<double>(query.evaluate_node_set(d).size())
                      : query.evaluate_number(d);
    state.counters["nodes"] = count;
    state.SetLabel(expr);
}
#endif

#ifdef MORVANE_BENCH_LIBXML2
inline void libxml2_count_nodes(benchmark::State& state, const std::string& text, const char* expr) {
    xmlDocPtr d = xmlReadMemory(text.data(), static_cast<int>(text.size()), "x.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_HUGE);
    if (!d) {
        state.SkipWithError("parse failed");
        return;
    }
    xmlXPathContextPtr ctx = xmlXPathNewContext(d);
    const auto* compiled = reinterpret_cast<const xmlChar*>(expr);
    double count = 0;
    for (auto _ : state) {
        xmlXPathObjectPtr r = xmlXPathEvalExpression(compiled, ctx);
        if (r && r->type == XPATH_NUMBER) count = r->floatval;
        else count = r && r->nodesetval ? static_cast<double>(r->nodesetval->nodeNr) : 0;
        xmlXPathFreeObject(r);
    }
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(d);
    state.counters["nodes"] = count;
    state.SetLabel(expr);
}
#endif
