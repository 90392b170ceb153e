// Time limits of the tests that guard against quadratic work. They count the process's CPU
// time, not wall time, so a loaded machine does not fail them, and widen under the sanitizers
// and in unoptimised builds, which slow everything by a constant factor. The regressions they
// guard against cost 10-100 times the limit, far past any widening.
#pragma once

#include <chrono>
#include <ctime>

#include "core/runtime/platform.h"

namespace morvane_test {

struct CpuClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<CpuClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return time_point(duration(static_cast<rep>(ts.tv_sec) * 1000000000 + ts.tv_nsec));
    }
};

constexpr int budget_scale() noexcept {
    int scale = 1;
#if defined(MORVANE_ASAN)
    scale *= 4;
#endif
#ifndef NDEBUG
    scale *= 2;
#endif
    return scale;
}

// A limit written for an optimised build, widened for this build.
template <class Rep, class Period>
constexpr CpuClock::duration budget(std::chrono::duration<Rep, Period> limit) noexcept {
    return std::chrono::duration_cast<CpuClock::duration>(limit) * budget_scale();
}

} // namespace morvane_test
