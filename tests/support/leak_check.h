// Counting allocation hooks for tests: installed on the main test thread, they make a test that
// leaks library memory fail, and a fail-after-N mode walks the out-of-memory paths.
#pragma once

#include <cstdint>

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

// Out-of-memory walk over every allocation of `attempt`, a callable that makes one complete
// request, releases what it got and returns true when the request succeeded (work it does
// under a FailurePause, such as checking the result, is outside the walk). A first run
// counts the allocations of a success; then, for every n below that count, the run with only
// n allocations allowed must fail and leave no block behind; the run allowed exactly the
// count must succeed again. Returns the count (the walk's length), for the caller to judge.
template <class Attempt> int64_t walk_every_allocation(Attempt attempt) {
    set_fail_after(-1);
    EXPECT_TRUE(attempt()) << "the request fails without any memory failure";
    const int64_t before = walked_allocations();
    EXPECT_TRUE(attempt());
    const int64_t count = walked_allocations() - before;
    for (int64_t n = 0; n < count; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << count << " fails");
        const int64_t live = live_blocks();
        set_fail_after(n);
        const bool ok = attempt();
        set_fail_after(-1);
        EXPECT_FALSE(ok) << "a failed allocation went unreported";
        EXPECT_EQ(live_blocks(), live) << "blocks left behind by a failed request";
        if (ok || live_blocks() != live) break; // one report is enough
    }
    set_fail_after(count);
    const int64_t at_end = walked_allocations();
    EXPECT_TRUE(attempt()) << "the counted allocations no longer suffice";
    set_fail_after(-1);
    EXPECT_EQ(walked_allocations() - at_end, count) << "the request's allocations vary";
    return count;
}

} // namespace morvane_test
