// Heap memory outside arenas goes through the thread's hooks and is released with the release
// function of the thread that took it, whichever thread frees it.
#include <thread>

#include <gtest/gtest.h>

#include "core/runtime/heap.h"
#include "support/leak_check.h"

using namespace morvane;

TEST(Heap, ContainersGoThroughTheHooks) {
    int64_t before = morvane_test::total_allocations();
    {
        Vector<int> v;
        for (int i = 0; i < 1000; ++i) v.push_back(i);
        String s(200, 'x');
        HashMap<int, int> m;
        m[1] = 2;
        EXPECT_GT(morvane_test::live_blocks(), 0);
    }
    EXPECT_GT(morvane_test::total_allocations(), before + 3);
}

TEST(Heap, FailedAllocationThrowsForContainersAndGivesNullForHeapNew) {
    morvane_test::set_fail_after(0);
    EXPECT_EQ(heap_alloc(16), nullptr);
    EXPECT_EQ(heap_new<int>(3), nullptr);
    Vector<int> v;
    EXPECT_THROW(v.resize(10), std::bad_alloc);
    morvane_test::set_fail_after(-1);
    EXPECT_EQ(heap_alloc(static_cast<std::size_t>(-1)), nullptr);
}

TEST(Heap, BlockFreedOnAnotherThreadUsesItsOwnReleaseFunction) {
    // Taken through the counting hooks, released on a thread without hooks: the counter must
    // see the release.
    int64_t live = morvane_test::live_blocks();
    void* p = heap_alloc(64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(morvane_test::live_blocks(), live + 1);
    std::thread([p] { heap_free(p); }).join();
    EXPECT_EQ(morvane_test::live_blocks(), live);
    // And the other way round: taken with malloc, freed on a thread with hooks.
    void* q = nullptr;
    std::thread([&q] { q = heap_alloc(64); }).join();
    heap_free(q);
    EXPECT_EQ(morvane_test::live_blocks(), live);
}
