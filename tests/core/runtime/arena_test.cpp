// Arena edge cases the interface cannot reach: zero and enormous sizes, alignment, big pieces
// beside the bump block, interning.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "core/runtime/arena.h"

using morvane::Arena;

TEST(Arena, SizesAreRoundedAndHugeRequestsRefused) {
    Arena* a = Arena::create(100);
    ASSERT_NE(a, nullptr);
    auto* p1 = static_cast<char*>(a->alloc(1));
    auto* p2 = static_cast<char*>(a->alloc(8));
    auto* p3 = static_cast<char*>(a->alloc(0));
    EXPECT_EQ(p2 - p1, 8);
    EXPECT_EQ(p3 - p2, 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p3) % 8, 0u);
    for (std::size_t n : {SIZE_MAX, SIZE_MAX - 3, SIZE_MAX - 7, SIZE_MAX / 2 + 1}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(a->alloc(n), nullptr);
    }
    // A piece bigger than a block is served on its own and the block keeps bumping.
    void* big = a->alloc(3 * 1024 * 1024);
    ASSERT_NE(big, nullptr);
    std::memset(big, 0xAB, 3 * 1024 * 1024);
    auto* p4 = static_cast<char*>(a->alloc(8));
    EXPECT_EQ(p4 - p3, 8);
    Arena::destroy(a);
}

TEST(Arena, InterningGivesOneCopyPerName) {
    Arena* a = Arena::create();
    ASSERT_TRUE(a->enable_interning(4));
    const char* x = a->intern("name", 4);
    EXPECT_EQ(a->intern("name", 4), x);
    EXPECT_NE(a->intern("name", 3), x);
    EXPECT_EQ(a->intern("", 0), nullptr);
    // Growth keeps every earlier answer.
    const char* first[2000];
    char buf[16];
    for (int i = 0; i < 2000; ++i) {
        int n = std::snprintf(buf, sizeof buf, "n%d", i);
        first[i] = a->intern(buf, static_cast<std::size_t>(n));
    }
    for (int i = 0; i < 2000; ++i) {
        int n = std::snprintf(buf, sizeof buf, "n%d", i);
        EXPECT_EQ(a->intern(buf, static_cast<std::size_t>(n)), first[i]);
    }
    EXPECT_EQ(a->intern_table()->size(), 2002u);
    Arena::destroy(a);
}
