// Stylesheet compilation: a generated stylesheet of 10,000 template rules over 2,000 element
// names, half of them with an attribute test, compiled from an already parsed document, against
// libxslt's xsltParseStylesheetDoc in the same run. Parsing is outside the timing for both, and
// so is releasing (libxslt's stylesheet owns and frees its document; ours does not). The rule
// count each side compiled is reported, so the peers are seen to take the same stylesheet.
#include <cstddef>
#include <string>

#include <benchmark/benchmark.h>

#include "core/dom/document.h"
#include "morvane.h"
#include "steady_heap.h"
#include "xpath/cache/expression_cache.h"
#include "xslt/compile/stylesheet.h"

#ifdef MORVANE_BENCH_LIBXSLT
#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#endif

namespace {

constexpr int kRules = 10000;
constexpr int kNames = 2000;

// Rule i matches element e<i mod 2000>; every even rule tests an attribute value, and every
// rule writes a small body with a literal element, a value-of and an apply-templates.
std::string stylesheet_text() {
    std::string s = "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                    "version=\"1.0\">\n";
    s.reserve(static_cast<std::size_t>(kRules) * 160);
    for (int i = 0; i < kRules; ++i) {
        const std::string name = "e" + std::to_string(i % kNames);
        s += "<xsl:template match=\"" + name;
        if (i % 2 == 0) s += "[@k='v" + std::to_string(i) + "']";
        s += "\"><out n=\"" + std::to_string(i) +
             "\"><xsl:value-of select=\"@k\"/>"
             "<xsl:apply-templates select=\"*\"/></out></xsl:template>\n";
    }
    s += "</xsl:stylesheet>";
    return s;
}

const std::string& text() {
    static const std::string t = stylesheet_text();
    return t;
}

void morvane_compile(benchmark::State& state) {
    MorvaneDocument* doc = morvane_parse_string(text().data(), text().size(), nullptr);
    if (!doc) {
        state.SkipWithError("the stylesheet does not parse");
        return;
    }
    uint64_t rules = 0;
    for (auto _ : state) {
        morvane::xslt::Stylesheet* s = morvane::xslt::stylesheet_compile(doc, doc->root);
        state.PauseTiming();
        if (!s) {
            state.SkipWithError("the stylesheet does not compile");
            break;
        }
        rules = s->template_count;
        morvane::xslt::stylesheet_free(s);
        state.ResumeTiming();
    }
    state.counters["rules"] = static_cast<double>(rules);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
    morvane_document_free(doc);
    morvane::xpath::expr_cache_drop_unused();
}
BENCHMARK(morvane_compile)->Unit(benchmark::kMillisecond);

#ifdef MORVANE_BENCH_LIBXSLT
void libxslt_compile(benchmark::State& state) {
    xmlDocPtr parsed =
        xmlReadMemory(text().data(), static_cast<int>(text().size()), "bench.xsl", nullptr, 0);
    if (!parsed) {
        state.SkipWithError("the stylesheet does not parse");
        return;
    }
    int rules = 0;
    for (auto _ : state) {
        state.PauseTiming();
        xmlDocPtr copy = xmlCopyDoc(parsed, 1); // the stylesheet takes the document it is given
        state.ResumeTiming();
        xsltStylesheetPtr s = xsltParseStylesheetDoc(copy);
        state.PauseTiming();
        if (!s) {
            xmlFreeDoc(copy);
            state.SkipWithError("the stylesheet does not compile");
            break;
        }
        rules = 0;
        for (xsltTemplatePtr t = s->templates; t; t = t->next) ++rules;
        xsltFreeStylesheet(s);
        state.ResumeTiming();
    }
    state.counters["rules"] = rules;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
    xmlFreeDoc(parsed);
}
BENCHMARK(libxslt_compile)->Unit(benchmark::kMillisecond);
#endif

} // namespace

MORVANE_STEADY_BENCHMARK_MAIN();
