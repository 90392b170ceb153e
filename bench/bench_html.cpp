// HTML parse throughput of morvane_parse_html_string against libxml2's HTML parser
// (htmlReadMemory) and gumbo (gumbo_parse_with_options), in one run, on generated pages shaped
// like real ones: nested divs, tables, inline formatting, scripts, styles, comments and
// character references. Reports bytes per second.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "morvane.h"

#if MORVANE_BENCH_LIBXML2
#include <libxml/HTMLparser.h>
#endif
#if MORVANE_BENCH_GUMBO
#include <gumbo.h>
#endif

namespace {

// A page of about `target` bytes from a fixed seed.
std::string make_page(std::size_t target) {
    // A fixed seed makes the 1 MB and 50 MB pages identical on every run and for every parser.
    std::mt19937 rng(2024);
    // Returns a value from 0 to n-1, so pick(3) == 0 selects about one card in three.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Plain words are mixed with named and numeric character references, so every parser has to
    // decode entities in text.
    static const char* kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "caf&eacute;",
                                   "&amp;", "data", "&lt;tag&gt;", "r&eacute;sum&eacute;",
                                   "price", "&nbsp;", "&#8364;12", "section", "news"};
    auto words = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            // 15 must equal the number of entries in kWords.
            s += kWords[pick(15)];
            s += ' ';
        }
        return s;
    };
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>Generated page</title>\n<link rel=stylesheet href=\"/s.css\">\n"
                       "<style>body{margin:0} .x > p{color:red}</style>\n"
                       "<script>var a = 1; if (a < 2 && a > 0) { document.title = '<b>'; }</script>\n"
                       "</head>\n<body class=\"home\">\n";
    int id = 0;
    // Whole cards are appended until the size reaches target, so the page ends slightly past it,
    // before the closing tags.
    while (page.size() < target) {
        // ids count up from c1, so each card's id differs.
        page += "<div class=\"card\" id=\"c" + std::to_string(++id) + "\">\n  <div class=inner>\n";
        // The &amp; in the href puts a character reference inside an attribute value.
        page += "    <h2><a href=\"/item?id=" + std::to_string(id) + "&amp;ref=home\">" + words(4) + "</a></h2>\n";
        // This p is left unclosed; the next <p> closes it implicitly under HTML's rules.
        page += "    <p>" + words(12) + "<b>" + words(2) + "</b> <i>" + words(3) + "</i> " + words(8) + "\n";
        page += "    <p>" + words(10) + "<br>" + words(6) + "</p>\n";
        if (pick(3) == 0) {
            // The th cells omit their end tags, as HTML allows.
            page += "    <table class=grid><tr><th>Name<th>Value</tr>\n";
            for (int r = 0; r < 4; ++r)
                page += "      <tr><td>" + words(2) + "</td><td class=num>" + std::to_string(pick(1000)) + "</td></tr>\n";
            page += "    </table>\n";
        }
        if (pick(4) == 0) page += "    <ul><li>" + words(3) + "<li>" + words(3) + "<li>" + words(2) + "</ul>\n";
        // The script body holds "</div>" inside a string, which must stay script text and not
        // close the card.
        if (pick(6) == 0) page += "    <script>track(" + std::to_string(id) + ", \"</div>\");</script>\n";
        if (pick(5) == 0) page += "    <!-- card " + std::to_string(id) + " -->\n";
        page += "    <img src=\"/i/" + std::to_string(id) + ".png\" alt=\"" + words(2) + "\">\n  </div>\n</div>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

const std::string& page_1mb() {
    // Built on first use, before the timed loop, and reused by every benchmark that asks for it.
    static const std::string s = make_page(1 << 20);
    return s;
}
const std::string& page_50mb() {
    // 50u << 20 is 52,428,800 bytes.
    static const std::string s = make_page(50u << 20);
    return s;
}

void run_morvane(benchmark::State& state, const std::string& in) {
    for (auto _ : state) {
        // Each iteration parses from scratch and frees the whole document; both steps are timed.
        MorvaneDocument* d = morvane_parse_html_string(in.data(), in.size(), nullptr);
        benchmark::DoNotOptimize(d);
        morvane_document_free(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

#if MORVANE_BENCH_LIBXML2
void run_libxml2(benchmark::State& state, const std::string& in) {
    for (auto _ : state) {
        // Error and warning output is turned off so that printing stays out of the timing. NONET
        // blocks network loads, and the input is declared UTF-8.
        htmlDocPtr d = htmlReadMemory(in.data(), static_cast<int>(in.size()), nullptr, "UTF-8",
                                      HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        benchmark::DoNotOptimize(d);
        xmlFreeDoc(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
#endif

#if MORVANE_BENCH_GUMBO
void run_gumbo(benchmark::State& state, const std::string& in) {
    for (auto _ : state) {
        // gumbo takes a pointer and a length with its default options, and its output is destroyed
        // inside the timed loop, as for the other parsers.
        GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, in.data(), in.size());
        benchmark::DoNotOptimize(out);
        gumbo_destroy_output(&kGumboDefaultOptions, out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
#endif

void BM_Morvane_1MB(benchmark::State& s) { run_morvane(s, page_1mb()); }
void BM_Morvane_50MB(benchmark::State& s) { run_morvane(s, page_50mb()); }
BENCHMARK(BM_Morvane_1MB)->Unit(benchmark::kMillisecond);
// The 50 MB runs are fixed at three iterations for every parser, so each does the same number of
// long passes.
BENCHMARK(BM_Morvane_50MB)->Unit(benchmark::kMillisecond)->Iterations(3);
#if MORVANE_BENCH_LIBXML2
void BM_Libxml2Html_1MB(benchmark::State& s) { run_libxml2(s, page_1mb()); }
void BM_Libxml2Html_50MB(benchmark::State& s) { run_libxml2(s, page_50mb()); }
BENCHMARK(BM_Libxml2Html_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2Html_50MB)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif
#if MORVANE_BENCH_GUMBO
void BM_Gumbo_1MB(benchmark::State& s) { run_gumbo(s, page_1mb()); }
void BM_Gumbo_50MB(benchmark::State& s) { run_gumbo(s, page_50mb()); }
BENCHMARK(BM_Gumbo_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gumbo_50MB)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

} // namespace

BENCHMARK_MAIN();
