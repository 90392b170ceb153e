// XQuery: XMark queries Q1 to Q5 in their published text (the document as the context item in
// place of doc("auction.xml")) over XMark f0.1. Each query is compiled once and the document
// parsed once, outside the timing; an iteration is one run and the release of its result.
//
// Peers in the same run, each through its own command line: Saxon-HE (Debian libsaxonhe-java,
// net.sf.saxon.Query -repeat:20 -t; its warm time is the median of the last ten runs it reports)
// and BaseX (Debian basex, -V -r20; its average evaluation and printing time, as it produces
// results while printing them). Their times are entered as
// the benchmark's manual time, so one table holds every figure. Before timing, each query's
// result is written by Saxon-HE and compared with ours, white space normalised: the counter
// `same_as_saxon` is 1 when they agree. A peer that is not installed is skipped with a message.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_inputs.h"
#include "morvane.h"
#include "steady_heap.h"
#include "xpath/values/convert.h"
#include "xpath/values/result.h"
#include "xpath/values/typed_item.h"

namespace {

const char* const kQueries[] = {
    // Q1: the name of the person with a given id
    "let $auction := (/) return\n"
    "for $b in $auction/site/people/person[@id = \"person0\"] return $b/name/text()\n",
    // Q2: the initial increases of all open auctions
    "let $auction := (/) return\n"
    "for $b in $auction/site/open_auctions/open_auction\n"
    "return <increase>{$b/bidder[1]/increase/text()}</increase>\n",
    // Q3: open auctions whose current increase is at least twice the initial one
    "let $auction := (/) return\n"
    "for $b in $auction/site/open_auctions/open_auction\n"
    "where zero-or-one($b/bidder[1]/increase/text()) * 2 <= $b/bidder[last()]/increase/text()\n"
    "return\n"
    "  <increase\n"
    "  first=\"{$b/bidder[1]/increase/text()}\"\n"
    "  last=\"{$b/bidder[last()]/increase/text()}\"/>\n",
    // Q4: the reserves of open auctions where one person bid before another
    "let $auction := (/) return\n"
    "for $b in $auction/site/open_auctions/open_auction\n"
    "where\n"
    "  some $pr1 in $b/bidder/personref[@person = \"person20\"],\n"
    "       $pr2 in $b/bidder/personref[@person = \"person51\"]\n"
    "  satisfies $pr1 << $pr2\n"
    "return <history>{$b/reserve/text()}</history>\n",
    // Q5: how many sold items cost more than 40
    "let $auction := (/) return\n"
    "count(\n"
    "  for $i in $auction/site/closed_auctions/closed_auction\n"
    "  where $i/price/text() >= 40\n"
    "  return $i/price\n"
    ")\n",
};
constexpr int kQueryCount = 5;

// A scratch folder holding the unpacked document and the query files, for the peers.
const std::string& scratch() {
    static const std::string dir = [] {
        char name[] = "/tmp/bench_xquery_XXXXXX";
        std::string d = mkdtemp(name) ? name : "";
        if (d.empty()) return d;
        std::ofstream(d + "/auction.xml", std::ios::binary) << bench_xmark();
        for (int i = 0; i < kQueryCount; ++i)
            std::ofstream(d + "/q" + std::to_string(i + 1) + ".xq") << kQueries[i];
        return d;
    }();
    return dir;
}

std::string query_file(int q) {
    return scratch() + "/q" + std::to_string(q + 1) + ".xq";
}

std::string command_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// White space normalised: none between tags, runs of it as one space, none at the ends.
std::string normalised(const std::string& s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            space = true;
            continue;
        }
        if (space && !out.empty() && !(out.back() == '>' && c == '<')) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

struct Engine {
    MorvaneDocument* doc = nullptr;
    MorvaneXquery* queries[kQueryCount] = {};
    Engine() {
        const std::string& xml = bench_xmark();
        if (xml.empty()) return;
        doc = morvane_parse_string(xml.data(), xml.size(), nullptr);
        for (int i = 0; i < kQueryCount; ++i)
            queries[i] =
                morvane_xquery_parse(kQueries[i], std::char_traits<char>::length(kQueries[i]));
    }
};

Engine& engine() {
    static Engine e;
    return e;
}

// Our result written as the peers serialize a sequence: nodes as markup, adjacent atomic values
// with a space between them.
std::string serialized(const MorvaneXpathResult* r) {
    using namespace morvane::xpath;
    auto take = [](char* s) {
        std::string out = s ? s : "";
        morvane::heap_free(s);
        return out;
    };
    if (r->type != ResultType::nodeset) return take(xpath_result_to_string(r));
    std::string out;
    bool after_atomic = false;
    for (uint64_t i = 0; r->nodes && i < r->nodes->count; ++i) {
        const void* item = r->nodes->items[i];
        const bool atomic = item_kind(item) == morvane::NodeKind::item;
        if (item_kind(item) == morvane::NodeKind::element) {
            char* t = morvane_element_serialize(
                static_cast<MorvaneElement*>(const_cast<void*>(item)), nullptr);
            out += t ? t : "";
            morvane_free_string(t);
        } else {
            if (atomic && after_atomic) out += ' ';
            out += take(xpath_node_string_value(item));
        }
        after_atomic = atomic;
    }
    return out;
}

const char* const kSaxon = "/usr/share/java/Saxon-HE.jar";

bool have(const std::string& path) {
    return std::ifstream(path).good();
}

void morvane_xmark(benchmark::State& state) {
    const int q = static_cast<int>(state.range(0));
    Engine& e = engine();
    if (!e.doc || !e.queries[q]) {
        state.SkipWithError("the document or the query did not compile");
        return;
    }
    MorvaneXpathResult* first = morvane_xquery_eval(e.queries[q], e.doc, nullptr);
    if (!first) {
        state.SkipWithError(morvane_document_last_error(e.doc));
        return;
    }
    const std::string ours = serialized(first);
    morvane_xpath_result_free(first);
    if (have(kSaxon) && !scratch().empty()) {
        const std::string theirs = command_output(
            "java -cp " + std::string(kSaxon) + " net.sf.saxon.Query -s:" + scratch() +
            "/auction.xml -q:" + query_file(q) + " '!omit-xml-declaration=yes' 2>/dev/null");
        state.counters["same_as_saxon"] = normalised(ours) == normalised(theirs) ? 1 : 0;
        if (normalised(ours) != normalised(theirs))
            std::fprintf(stderr, "Q%d differs from Saxon-HE:\n ours:   %.300s\n theirs: %.300s\n",
                         q + 1, normalised(ours).c_str(), normalised(theirs).c_str());
    }
    for (auto _ : state) {
        MorvaneXpathResult* r = morvane_xquery_eval(e.queries[q], e.doc, nullptr);
        benchmark::DoNotOptimize(r);
        morvane_xpath_result_free(r);
    }
    state.counters["result_bytes"] = static_cast<double>(ours.size());
}
BENCHMARK(morvane_xmark)->DenseRange(0, kQueryCount - 1)->Unit(benchmark::kMillisecond);

// The milliseconds after every occurrence of `label` in `text`.
std::vector<double> times_after(const std::string& text, const std::string& label) {
    std::vector<double> out;
    for (std::size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1))
        out.push_back(std::strtod(text.c_str() + at + label.size(), nullptr));
    return out;
}

void saxon_xmark(benchmark::State& state) {
    const int q = static_cast<int>(state.range(0));
    if (!have(kSaxon) || scratch().empty()) {
        state.SkipWithError("Saxon-HE is not installed (Debian libsaxonhe-java)");
        return;
    }
    for (auto _ : state) {
        const std::string log =
            command_output("java -cp " + std::string(kSaxon) +
                           " net.sf.saxon.Query -repeat:20 -t -s:" + scratch() +
                           "/auction.xml -q:" + query_file(q) + " 2>&1 >/dev/null");
        std::vector<double> runs = times_after(log, "Execution time: ");
        if (runs.size() < 20) {
            state.SkipWithError("Saxon-HE reported no times");
            return;
        }
        std::vector<double> warm(runs.end() - 10, runs.end());
        std::sort(warm.begin(), warm.end());
        state.SetIterationTime((warm[4] + warm[5]) / 2 / 1000.0);
    }
}
BENCHMARK(saxon_xmark)
    ->DenseRange(0, kQueryCount - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void basex_xmark(benchmark::State& state) {
    const int q = static_cast<int>(state.range(0));
    if (!have("/usr/bin/basex") || scratch().empty()) {
        state.SkipWithError("BaseX is not installed (Debian basex)");
        return;
    }
    for (auto _ : state) {
        const std::string log =
            command_output("cd " + scratch() + " && basex -V -r20 -i " + scratch() +
                           "/auction.xml " + query_file(q) + " 2>&1");
        // its results are produced while they are printed, so both parts count
        const std::vector<double> eval = times_after(log, "Evaluating: ");
        const std::vector<double> print = times_after(log, "Printing: ");
        if (eval.empty() || print.empty()) {
            state.SkipWithError("BaseX reported no time");
            return;
        }
        state.SetIterationTime((eval.back() + print.back()) / 1000.0);
    }
}
BENCHMARK(basex_xmark)
    ->DenseRange(0, kQueryCount - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

MORVANE_STEADY_BENCHMARK_MAIN();
