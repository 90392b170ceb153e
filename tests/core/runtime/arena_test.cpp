// Arena edge cases the interface cannot reach: zero and enormous sizes, alignment, big pieces
// beside the bump block, interning.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/arena.h"
#include "core/runtime/platform.h"

using morvane::Arena;
using morvane::kNameHashPrime;
using morvane::name_hash32;
using morvane::name_hash_key;
using morvane::name_hash_mulmod;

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

// Released blocks serve the next arena of their size, up to the shared cache's 96 MiB: a
// bigger arena leaves at most that much behind. A thread of its own: the test main's hooks keep
// arenas out of the caches.
TEST(Arena, SharedCacheReusesBlocksWithinItsBound) {
    std::thread([] {
        morvane::block_caches_release_shared();
        constexpr std::size_t kBound = std::size_t{96} << 20;
        constexpr std::size_t kMid = std::size_t{64} << 20; // address space, hardly touched
        Arena* a = Arena::create(kMid);
        ASSERT_NE(a, nullptr);
        const std::size_t reserved = a->bytes_reserved();
        Arena::destroy(a);
        EXPECT_EQ(morvane::block_caches_shared_bytes(), reserved);

        Arena* small = Arena::create(std::size_t{1} << 20);
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(morvane::block_caches_shared_bytes(), reserved); // not taken by a small one
        Arena* b = Arena::create(kMid);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(morvane::block_caches_shared_bytes(), 0u); // taken by one of its size
        Arena::destroy(b);
        Arena::destroy(small);

        // An arena of many big blocks, well past the bound: the cache keeps what fits.
        Arena* big = Arena::create(std::size_t{1} << 20);
        ASSERT_NE(big, nullptr);
        while (big->bytes_reserved() < 3 * kBound) ASSERT_NE(big->alloc(64 * 1024), nullptr);
        Arena::destroy(big);
        EXPECT_GT(morvane::block_caches_shared_bytes(), 0u);
        EXPECT_LE(morvane::block_caches_shared_bytes(), kBound);
        morvane::block_caches_release_shared();
    }).join();
}

// Blocks past that bound are kept lazily, two at most and within a quarter of the machine's
// memory: the next arena of their size takes them (their old bytes do not matter), a third one
// makes the oldest go, and the release call frees them.
TEST(Arena, BigBlocksPastTheBoundAreKeptLazily) {
    constexpr std::size_t kBig = std::size_t{128} << 20; // address space, hardly touched
    if (morvane::physical_memory_bytes() / 4 < 2 * (kBig + (std::size_t{64} << 20)))
        GTEST_SKIP() << "too little memory for two lazily kept blocks";
    std::thread([] {
        morvane::block_caches_release_shared();
        Arena* a = Arena::create(kBig);
        ASSERT_NE(a, nullptr);
        const std::size_t reserved = a->bytes_reserved();
        std::memset(a->alloc(1 << 20), 0x5A, 1 << 20);
        Arena::destroy(a);
        EXPECT_EQ(morvane::block_caches_lazy_bytes(), reserved);
        EXPECT_EQ(morvane::block_caches_shared_bytes(), 0u);

        Arena* b = Arena::create(kBig);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(morvane::block_caches_lazy_bytes(), 0u); // taken by one of its size
        char* p = static_cast<char*>(b->alloc(1 << 20));
        std::memset(p, 0x33, 1 << 20);
        EXPECT_EQ(p[(1 << 20) - 1], 0x33);

        Arena* c = Arena::create(kBig + (std::size_t{32} << 20));
        Arena* d = Arena::create(kBig + (std::size_t{64} << 20));
        ASSERT_NE(c, nullptr);
        ASSERT_NE(d, nullptr);
        const std::size_t rc = c->bytes_reserved(), rd = d->bytes_reserved();
        Arena::destroy(b);
        Arena::destroy(c);
        Arena::destroy(d); // the third: b's block makes way
        EXPECT_EQ(morvane::block_caches_lazy_bytes(), rc + rd);
        morvane::block_caches_release_shared();
        EXPECT_EQ(morvane::block_caches_lazy_bytes(), 0u);
    }).join();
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

// The name hash is a polynomial modulo 2^61 - 1: its multiplication agrees with exact
// arithmetic at the edges of its range, and names that differ only in a byte, in their length
// or in trailing zero bytes hash apart.
TEST(Arena, NameHashArithmeticAndSeparation) {
    const uint64_t p = kNameHashPrime;
    const uint64_t edges[] = {0,     1,     2, 3, (uint64_t{1} << 56) - 1, uint64_t{1} << 60,
                              p - 2, p - 1, p};
    uint64_t x = 0x9E3779B97F4A7C15ull;
    std::vector<uint64_t> values(std::begin(edges), std::end(edges));
    for (int i = 0; i < 200; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        values.push_back(x % (p + 1));
    }
    for (uint64_t a : values)
        for (uint64_t b : values) {
            const uint64_t got = name_hash_mulmod(a, b);
            const auto want = static_cast<uint64_t>(static_cast<morvane::NameHashWide>(a) * b % p);
            ASSERT_LE(got, p);
            ASSERT_EQ(got % p, want) << a << " * " << b;
        }
    const uint64_t key = name_hash_key();
    EXPECT_GE(key, 1u);
    EXPECT_LE(key, p - 2);
    EXPECT_EQ(name_hash_key(), key);

    // different names: one byte apart at every position of a 20-byte name, prefixes, and
    // names that end in NUL bytes where a shorter one ends
    std::vector<std::string> names;
    const std::string base = "abcdefghijklmnopqrst";
    for (std::size_t i = 0; i <= base.size(); ++i) names.push_back(base.substr(0, i));
    for (std::size_t i = 0; i < base.size(); ++i) {
        std::string n = base;
        n[i] = static_cast<char>(n[i] ^ 0x01);
        names.push_back(n);
    }
    names.push_back(std::string("abcdefg\0", 8));
    names.push_back(std::string("abcdefg\0\0", 9));
    std::vector<uint32_t> hashes;
    for (const std::string& n : names) hashes.push_back(name_hash32(n.data(), n.size()));
    std::sort(hashes.begin(), hashes.end());
    // a 32-bit collision among 63 names is a one-in-a-million event for a sound hash
    EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end());
}

// Value blocks: a value that fits is written over the old one, a block given back serves the
// next value of its size class, and a block far too big for a new value goes back for others.
TEST(Arena, ValueBlocksAreReusedBySizeClass) {
    Arena* a = Arena::create();
    ASSERT_NE(a, nullptr);
    // Capacities hold the value and its NUL with at most a quarter of slack past 128 bytes.
    for (std::size_t n : {0u, 1u, 7u, 8u, 127u, 128u, 129u, 1000u, 70000u, 3u << 20}) {
        SCOPED_TRACE(n);
        std::string v(n, 'x');
        char* s = a->value_replace(nullptr, v.c_str(), n);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::string(s), v);
        const std::size_t cap = Arena::value_capacity(s);
        EXPECT_GE(cap, n + 1);
        EXPECT_LE(cap, n < 128 ? n + 8 : (n + 1) + (n + 1) / 4 + 8);
        a->value_release(s);
    }
    char* s = a->value_replace(nullptr, "0123456789", 10);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(a->value_replace(s, "abc", 3), s); // fits: same storage
    EXPECT_STREQ(s, "abc");
    const std::size_t used = a->bytes_used();
    char* big = a->value_replace(nullptr, std::string(1000, 'b').c_str(), 1000);
    a->value_release(big);
    char* again = a->value_replace(nullptr, std::string(990, 'c').c_str(), 990);
    EXPECT_EQ(again, big); // the same class: the released block
    char* small = a->value_replace(again, "tiny", 4);
    EXPECT_NE(small, again); // far too big for four bytes: given back...
    EXPECT_STREQ(small, "tiny");
    EXPECT_EQ(a->value_replace(nullptr, std::string(1001, 'd').c_str(), 1001), big); // ...reused
    EXPECT_LT(a->bytes_used() - used, 1200u + 2048u); // one big block, the lists, one small block
    EXPECT_EQ(a->value_replace(nullptr, "x", SIZE_MAX / 2), nullptr);
    Arena::destroy(a);
}
