// Steady state for every engine of a benchmark: glibc otherwise gives the top of its heap back
// after each large free, so an engine whose blocks happen to end at the top faults every page in
// again on each iteration, while another, by the luck of its layout, does not; a real
// long-running loop pays neither. Requests above the largest threshold glibc accepts (32 MiB)
// are still mapped per request.
#pragma once

#include <malloc.h>

namespace morvane_bench {

inline void keep_freed_memory() {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

} // namespace morvane_bench

// BENCHMARK_MAIN with every engine keeping what it frees.
#define MORVANE_STEADY_BENCHMARK_MAIN()                                                            \
    int main(int argc, char** argv) {                                                              \
        morvane_bench::keep_freed_memory();                                                        \
        benchmark::Initialize(&argc, argv);                                                        \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                          \
        benchmark::RunSpecifiedBenchmarks();                                                       \
        benchmark::Shutdown();                                                                     \
        return 0;                                                                                  \
    }
