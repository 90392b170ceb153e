// Counting allocation hooks for tests: installed on the main test thread, they make a test that
// leaks library memory fail, and a fail-after-N mode walks the out-of-memory paths.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace morvane_test {

// Blocks currently handed out through the counting hooks.
int64_t live_blocks();
// Total allocations served so far.
int64_t total_allocations();
// After n more successful allocations every allocation fails; n < 0 turns failing off.
void set_fail_after(int64_t n);
// The allocations left before failing starts (-1: off).
int64_t fail_after();
// Allocations served outside any FailurePause: the ones an out-of-memory walk steps through.
int64_t walked_allocations();
// Nesting of the FailurePause objects alive (for FailurePause itself).
void pause_begin();
void pause_end();

// Suspends the failing mode for its lifetime, for work a test does between the steps it walks
// (reading a result back, making a fresh input, say), and puts the remaining budget back at the
// end. What is allocated meanwhile is not part of the walk.
class FailurePause {
public:
    FailurePause() : saved_(fail_after()) {
        set_fail_after(-1);
        pause_begin();
    }
    ~FailurePause() {
        pause_end();
        set_fail_after(saved_);
    }
    FailurePause(const FailurePause&) = delete;
    FailurePause& operator=(const FailurePause&) = delete;

private:
    int64_t saved_;
};

// Installs the counting hooks on the calling thread (the main thread has them from start).
void install_counting_hooks();

// What an out-of-memory walk went through: the allocations of one successful request (the
// walk's length), the steps whose request failed, and the steps whose request still succeeded
// because the code did without the memory it was refused (a fallback).
struct WalkFigures {
    int64_t allocations = 0;
    int64_t failures = 0;
    int64_t fallbacks = 0;
};

// Out-of-memory walk over every allocation of `attempt`, a callable that makes one complete
// request, releases what it got and returns true when the request succeeded (work it does
// under a FailurePause, such as checking the result or the failure's message, is outside the
// walk). A first run counts the allocations of a success; then, for every n below that count,
// the run with only n allocations allowed must leave no block behind, and must fail unless it
// is one of at most `max_fallbacks` runs that succeed anyway (the attempt checks what such a
// run gave); at least one run must fail; the run allowed exactly the count must succeed again,
// with the same count. Returns what the walk saw, for the caller to judge and report.
template <class Attempt> WalkFigures walk_allocations(Attempt attempt, int64_t max_fallbacks) {
    WalkFigures seen;
    set_fail_after(-1);
    EXPECT_TRUE(attempt()) << "the request fails without any memory failure";
    const int64_t before = walked_allocations();
    EXPECT_TRUE(attempt());
    const int64_t count = walked_allocations() - before;
    seen.allocations = count;
    for (int64_t n = 0; n < count; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << count << " fails");
        const int64_t live = live_blocks();
        set_fail_after(n);
        const bool ok = attempt();
        set_fail_after(-1);
        ++(ok ? seen.fallbacks : seen.failures);
        EXPECT_EQ(live_blocks(), live) << "blocks left behind by a failed request";
        if (seen.fallbacks > max_fallbacks) {
            ADD_FAILURE() << (max_fallbacks == 0 ? std::string("a failed allocation went unreported")
                                                 : "more than " + std::to_string(max_fallbacks) +
                                                       " requests succeeded without memory");
        }
        if (seen.fallbacks > max_fallbacks || live_blocks() != live) break; // one report is enough
    }
    EXPECT_GT(seen.failures, 0) << "no step of the walk failed";
    set_fail_after(count);
    const int64_t at_end = walked_allocations();
    EXPECT_TRUE(attempt()) << "the counted allocations no longer suffice";
    set_fail_after(-1);
    EXPECT_EQ(walked_allocations() - at_end, count) << "the request's allocations vary";
    return seen;
}

// The walk for a request that has no fallback: every refused allocation must fail it. Returns
// the walk's length.
template <class Attempt> int64_t walk_every_allocation(Attempt attempt) {
    return walk_allocations(attempt, 0).allocations;
}

} // namespace morvane_test
