// The peers' side of the XPath benchmarks: each peer parses the same text into its own DOM once,
// then evaluates the expression in the timed loop; the number of selected nodes (or the number a
// count() gives) is read back so nothing is optimised away, and shown as the "nodes" counter.
// The *_first forms parse a fresh DOM outside the timing for every iteration and time one
// evaluation on it. pugixml keeps white-space-only text as the others do, so that text()
// steps and string values see the same nodes everywhere.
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
inline constexpr unsigned kPugixmlParse = pugi::parse_default | pugi::parse_ws_pcdata;

inline void pugixml_count_nodes(benchmark::State& state, const std::string& text, const char* expr) {
    pugi::xml_document d;
    if (!d.load_buffer(text.data(), text.size(), kPugixmlParse)) {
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

inline void pugixml_count_nodes_first(benchmark::State& state, const std::string& text,
                                      const char* expr) {
    pugi::xpath_query query(expr);
    const bool nodes = query.return_type() == pugi::xpath_type_node_set;
    double count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* d = new pugi::xml_document;
        if (!d->load_buffer(text.data(), text.size(), kPugixmlParse)) {
            delete d;
            state.SkipWithError("parse failed");
            return;
        }
        state.ResumeTiming();
        count = nodes ? static_cast<double>(query.evaluate_node_set(*d).size())
                      : query.evaluate_number(*d);
        state.PauseTiming();
        delete d;
        state.ResumeTiming();
    }
    state.counters["nodes"] = count;
    state.SetLabel(expr);
}
#endif

#ifdef MORVANE_BENCH_LIBXML2
inline double libxml2_answer(xmlXPathObjectPtr r) {
    if (r && r->type == XPATH_NUMBER) return r->floatval;
    return r && r->nodesetval ? static_cast<double>(r->nodesetval->nodeNr) : 0;
}

// The document as libxml2 reads it for these benchmarks (no network, no size limits).
inline xmlDocPtr libxml2_read(const std::string& text) {
    return xmlReadMemory(text.data(), static_cast<int>(text.size()), "x.xml", nullptr,
                         XML_PARSE_NONET | XML_PARSE_HUGE);
}

inline void libxml2_count_nodes_first(benchmark::State& state, const std::string& text,
                                      const char* expr) {
    const auto* compiled = reinterpret_cast<const xmlChar*>(expr);
    double count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        xmlDocPtr d = libxml2_read(text);
        if (!d) {
            state.SkipWithError("parse failed");
            return;
        }
        xmlXPathContextPtr ctx = xmlXPathNewContext(d);
        state.ResumeTiming();
        xmlXPathObjectPtr r = xmlXPathEvalExpression(compiled, ctx);
        count = libxml2_answer(r);
        xmlXPathFreeObject(r);
        state.PauseTiming();
        xmlXPathFreeContext(ctx);
        xmlFreeDoc(d);
        state.ResumeTiming();
    }
    state.counters["nodes"] = count;
    state.SetLabel(expr);
}
inline void libxml2_count_nodes(benchmark::State& state, const std::string& text, const char* expr) {
    xmlDocPtr d = libxml2_read(text);
    if (!d) {
        state.SkipWithError("parse failed");
        return;
    }
    xmlXPathContextPtr ctx = xmlXPathNewContext(d);
    const auto* compiled = reinterpret_cast<const xmlChar*>(expr);
    double count = 0;
    for (auto _ : state) {
        xmlXPathObjectPtr r = xmlXPathEvalExpression(compiled, ctx);
        count = libxml2_answer(r);
        xmlXPathFreeObject(r);
    }
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(d);
    state.counters["nodes"] = count;
    state.SetLabel(expr);
}
#endif
