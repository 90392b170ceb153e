// Schema pattern matching: compiled patterns against generated values, this library's VM and
// libxml2's xmlRegexpExec in the same binary. Typical facet patterns over values of the shapes
// they check (most valid, some not), and the patterns that make backtracking matchers slow.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "validate/regex/regex.h"

#ifdef MORVANE_BENCH_LIBXML2
#include <libxml/xmlregexp.h>
#endif

namespace {

// Binds the name used in the benchmark names, the pattern text and the function that generates its
// values.
struct PatternSet {
    const char* name;
    const char* pattern;
    std::vector<std::string> (*values)();
};

// Count of generated values for each set that uses make.
constexpr std::size_t kValues = 4096;

// Each value gets a length drawn uniformly from [length_min, length_max]. Its characters follow
// shape: 'A' becomes a random uppercase letter, 'a' a lowercase one, '9' a digit, and any other
// character is kept. For example, shape "9999-99-99" gives something like "2031-84-07".
std::vector<std::string> make(const char* alphabet_first, int length_min, int length_max,
                              uint32_t seed, const char* shape) {
    (void)alphabet_first;
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kValues; ++i) {
        std::string v;
        const int n = length_min + static_cast<int>(rng() % (length_max - length_min + 1));
        for (int k = 0; k < n; ++k) {
            // The index wraps, so a value longer than its shape repeats it; with the 11-character
            // shape of names, position 11 takes shape[0].
            const char c = shape[k % std::string(shape).size()];
            switch (c) {
            case 'A':
                v += static_cast<char>('A' + rng() % 26);
                break;
            case 'a':
                v += static_cast<char>('a' + rng() % 26);
                break;
            case '9':
                v += static_cast<char>('0' + rng() % 10);
                break;
            default:
                v += c;
                break;
            }
        }
        // About one value in eight has one character overwritten by '#'. The emptiness check
        // prevents a modulo by zero.
        if (rng() % 8 == 0 && !v.empty()) v[rng() % v.size()] = '#'; // an invalid one now and then
        out.push_back(v);
    }
    return out;
}

std::vector<std::string> codes() {
    return make("", 8, 8, 1, "AA999999");
}
std::vector<std::string> names() {
    std::vector<std::string> v = make("", 4, 24, 2, "aaaAa9a-a.a");
    // Every fifth value (indexes 0, 5, 10, …) gets a non-ASCII prefix, so the \i and \c classes
    // also see multibyte input.
    for (std::size_t i = 0; i < v.size(); i += 5) v[i] = "\xC3\xA9l\xC3\xA9ment-" + v[i];
    return v;
}
std::vector<std::string> latin() {
    return make("", 1, 40, 3, "aAa 9a,a");
}
std::vector<std::string> dates() {
    return make("", 10, 10, 4, "9999-99-99");
}
// A run of a's with no b: patterns that need b can fail only after the matcher has tried the ways
// of dividing the run.
std::vector<std::string> a_run_c() {
    return {std::string(25, 'a') + "c"};
}
// Thirty x's with no y, for the nested-plus pattern.
std::vector<std::string> x_run() {
    return {std::string(30, 'x')};
}

// The first four entries are typical facets matched against their own value shapes; the last three
// nest or duplicate repetition over a single failing input.
const PatternSet kSets[] = {
    {"code", "[A-Z]{2}\\d{6}", codes},
    {"name", "\\i\\c*", names},
    {"latin", "[\\p{IsBasicLatin}]{1,40}", latin},
    {"date", "\\d{4}-\\d{2}-\\d{2}", dates},
    {"alt_loop", "(a|a)*b", a_run_c},
    {"star_star", "(a*)*b", a_run_c},
    {"plus_plus", "(x+x+)+y", x_run},
};

// The pattern is compiled once, outside the timing. Each iteration matches one value, cycling
// through them with i modulo their count, so iterations equal matches and bytes sums the lengths
// matched.
void BM_Morvane(benchmark::State& state, const PatternSet& set) {
    morvane::validate::RegexProgram* prog =
        morvane::validate::regex_compile(set.pattern, nullptr, 0);
    const std::vector<std::string> values = set.values();
    std::size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const std::string& v = values[i++ % values.size()];
        benchmark::DoNotOptimize(morvane::validate::regex_match_compiled(prog, v.data(), v.size()));
        bytes += v.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Items per second therefore reads as matches per second.
    state.SetItemsProcessed(state.iterations());
    morvane::validate::regex_program_free(prog);
}

#ifdef MORVANE_BENCH_LIBXML2
void BM_Libxml2(benchmark::State& state, const PatternSet& set) {
    // libxml2 compiles the pattern itself; when it refuses one, that run is skipped.
    xmlRegexpPtr re = xmlRegexpCompile(reinterpret_cast<const xmlChar*>(set.pattern));
    if (!re) {
        state.SkipWithError("libxml2 refuses the pattern");
        return;
    }
    const std::vector<std::string> values = set.values();
    std::size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const std::string& v = values[i++ % values.size()];
        // xmlRegexpExec takes a NUL-terminated string, hence c_str rather than data and length.
        benchmark::DoNotOptimize(xmlRegexpExec(re, reinterpret_cast<const xmlChar*>(v.c_str())));
        bytes += v.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
    xmlRegFreeRegexp(re);
}
#endif

// Registers two runs per set, named like "regex/code/morvane" and "regex/code/libxml2". Both are
// fixed at 1,000,000 iterations, so the two engines perform the same number of matches.
int register_all() {
    for (const PatternSet& s : kSets) {
        benchmark::RegisterBenchmark((std::string("regex/") + s.name + "/morvane").c_str(),
                                     BM_Morvane, s)
            ->Iterations(1000000);
#ifdef MORVANE_BENCH_LIBXML2
        benchmark::RegisterBenchmark((std::string("regex/") + s.name + "/libxml2").c_str(),
                                     BM_Libxml2, s)
            ->Iterations(1000000);
#endif
    }
    return 0;
}
// Initialized during static initialization, so every set is registered before BENCHMARK_MAIN's
// main runs.
const int kRegistered = register_all();

} // namespace

BENCHMARK_MAIN();
