// Counting allocation hooks for tests: installed on the main test thread, they make a test that
// leaks library memory fail, and a fail-after-N mode walks the out-of-memory paths.
#pragma once

#include <cstdint>

namespace morvane_test {

// Blocks currently handed out through the counting hooks.
int64_t live_blocks();
// Total allocations served so far.
int64_t total_allocations();
// After n more successful allocations every allocation fails; n < 0 turns failing off.
void set_fail_after(int64_t n);

// Installs the counting hooks on the calling thread (the main thread has them from start).
void install_counting_hooks();

} // namespace morvane_test
