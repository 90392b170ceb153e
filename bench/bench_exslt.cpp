// EXSLT set:distinct, set:intersection and str:tokenize over 10^4 to 10^6 nodes (or tokens),
// against libxml2's XPath with libexslt's functions registered, in the same run. Each peer
// parses the generated document once outside the timing; the size of every answer is read back
// and reported, so the peers are seen to agree. Items per second show whether growth is linear.
#include <cstddef>
#include <string>

#include <benchmark/benchmark.h>

#include "morvane.h"
#include "steady_heap.h"

#ifdef MORVANE_BENCH_LIBEXSLT
#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxslt/functions.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#endif

namespace {

// n items whose texts repeat every 1,000, and one text of n words.
std::string document(long n) {
    std::string s = "<r>";
    s.reserve(static_cast<std::size_t>(n) * 24);
    for (long i = 0; i < n; ++i) s += "<i>v" + std::to_string(i % 1000) + "</i>";
    s += "<t>";
    for (long i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += 'w';
        s += std::to_string(i % 97);
    }
    s += "</t></r>";
    return s;
}

struct Query {
    const char* name;
    const char* expr;
};

const Query kQueries[] = {
    {"distinct", "set:distinct(/r/i)"},
    {"intersection", "set:intersection(/r/i, /r/*)"},
    {"tokenize", "str:tokenize(/r/t, ' ')"},
    {"path /r/i alone", "/r/i"}, // what the set functions' arguments cost
};

void args(benchmark::internal::Benchmark* b) {
    for (int q = 0; q < 4; ++q)
        for (long n : {10000L, 100000L, 1000000L}) b->Args({q, n});
    b->Unit(benchmark::kMillisecond);
}

void morvane_exslt(benchmark::State& state) {
    const Query& q = kQueries[state.range(0)];
    const std::string text = document(state.range(1));
    MorvaneDocument* d = morvane_parse_string(text.data(), text.size(), nullptr);
    if (!d || morvane_exslt_enable(d) != 0) {
        state.SkipWithError("parse failed");
        return;
    }
    // steady state: the first evaluation parses the expression and touches fresh memory
    morvane_xpath_result_free(morvane_xpath_eval(d, nullptr, q.expr));
    size_t count = 0;
    for (auto _ : state) {
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, q.expr);
        count = morvane_xpath_result_count(r);
        morvane_xpath_result_free(r);
    }
    state.counters["items"] = static_cast<double>(count);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
    state.SetLabel(q.name);
    morvane_document_free(d);
}
BENCHMARK(morvane_exslt)->Apply(args);

#ifdef MORVANE_BENCH_LIBEXSLT
void libexslt(benchmark::State& state) {
    const Query& q = kQueries[state.range(0)];
    if (state.range(0) == 1 && state.range(1) > 100000) {
        // its intersection compares every pair: 10^6 nodes take minutes
        state.SkipWithError("quadratic in this peer");
        return;
    }
    const std::string text = document(state.range(1));
    xmlDocPtr d = xmlReadMemory(text.data(), static_cast<int>(text.size()), "x.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_HUGE);
    if (!d) {
        state.SkipWithError("parse failed");
        return;
    }
    exsltRegisterAll();
    xmlXPathContextPtr ctx = xmlXPathNewContext(d);
    xmlXPathRegisterNs(ctx, reinterpret_cast<const xmlChar*>("set"),
                       reinterpret_cast<const xmlChar*>("http://exslt.org/sets"));
    xmlXPathRegisterNs(ctx, reinterpret_cast<const xmlChar*>("str"),
                       reinterpret_cast<const xmlChar*>("http://exslt.org/strings"));
    // the EXSLT functions as a transformation finds them; str:tokenize builds its token
    // elements through the transformation context
    xmlXPathRegisterFuncLookup(ctx, xsltXPathFunctionLookup, ctx);
    xsltStylesheetPtr style = xsltNewStylesheet();
    xsltTransformContextPtr run = style ? xsltNewTransformContext(style, d) : nullptr;
    ctx->extra = run;
    xmlXPathCompExprPtr expr = xmlXPathCompile(reinterpret_cast<const xmlChar*>(q.expr));
    xmlXPathFreeObject(xmlXPathCompiledEval(expr, ctx)); // steady state, as above
    size_t count = 0;
    for (auto _ : state) {
        xmlXPathObjectPtr r = xmlXPathCompiledEval(expr, ctx);
        count = r && r->nodesetval ? static_cast<size_t>(r->nodesetval->nodeNr) : 0;
        xmlXPathFreeObject(r);
    }
    xmlXPathFreeCompExpr(expr);
    xmlXPathFreeContext(ctx);
    if (run) xsltFreeTransformContext(run);
    if (style) xsltFreeStylesheet(style);
    xmlFreeDoc(d);
    state.counters["items"] = static_cast<double>(count);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
    state.SetLabel(q.name);
}
BENCHMARK(libexslt)->Apply(args);
#endif

} // namespace

MORVANE_STEADY_BENCHMARK_MAIN()
