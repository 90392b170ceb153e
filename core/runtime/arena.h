// Arenas: the bump allocator every document carves its nodes, names and text from, plus the
// optional intern table that keeps one copy of each repeated name. Nothing carved from an
// arena is freed on its own; the whole arena goes at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include "core/runtime/platform.h"
#include "morvane.h"

namespace morvane {

struct ArenaBlock {
    ArenaBlock* next;
    std::size_t size; // whole allocation, header included
};

constexpr std::size_t round_up8(std::size_t n) noexcept { return (n + 7) & ~std::size_t{7}; }

class InternTable;
struct ValueFreeLists;

class Arena {
public:
    // A new arena whose first block is `first_capacity` bytes (at least 4 KiB) rounded up to
    // its size class, so that cached blocks fit the next request; the arena's own header takes
    // the first hundred or so bytes of it.
    // Blocks come from the calling thread's hooks (or malloc) and go back through the same pair.
    static Arena* create(std::size_t first_capacity = 16 * 1024) noexcept;
    static void destroy(Arena* arena) noexcept;

    // 8-aligned memory of n bytes (n rounded up to 8); NULL when memory runs out.
    void* alloc(std::size_t n) noexcept {
        // r - 1 < room holds for 1 <= r <= room; r == 0 (n == 0, or a size so large that
        // rounding wrapped) goes to the slow path, which refuses the wrapped one.
        std::size_t r = round_up8(n);
        if (MORVANE_LIKELY(r - 1 < static_cast<std::size_t>(end_ - cur_))) {
            void* p = cur_;
            cur_ += r;
            return p;
        }
        return alloc_slow(n);
    }

    // A value-initialised T carved from the arena. Arena objects are never destroyed one by one.
    template <class T> T* make() noexcept {
        static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
        static_assert(alignof(T) <= 8);
        void* p = alloc(sizeof(T));
        return p ? new (p) T() : nullptr;
    }

    // NUL-terminated copy of n bytes (a NULL or empty input gives a fresh "").
    char* copy(const char* bytes, std::size_t n) noexcept;
    char* copy(std::string_view s) noexcept { return copy(s.data(), s.size()); }

    // The unique NUL-terminated copy of the bytes when interning is on, else a plain copy.
    // NULL for an empty span or when memory runs out.
    const char* intern(const char* bytes, std::size_t n) noexcept;
    // Turns interning on (idempotent). False when memory runs out.
    bool enable_interning(std::size_t expected_names = 256) noexcept;
    bool interning() const noexcept { return intern_ != nullptr; }
    InternTable* intern_table() const noexcept { return intern_; }

    // Bytes obtained from the allocator for this arena (blocks and large pieces).
    std::size_t bytes_reserved() const noexcept { return reserved_; }
    std::size_t bytes_used() const noexcept;

    MorvaneAllocFn alloc_fn() const noexcept { return alloc_fn_; }
    MorvaneFreeFn free_fn() const noexcept { return free_fn_; }

    // Raw blocks through this arena's own allocation pair.
    void* raw_alloc(std::size_t n) noexcept;
    void raw_free(void* p) noexcept;

    // Value blocks: storage for strings that later writes replace (attribute values, text
    // contents). A block keeps its capacity in the word before the string, so a new value that
    // fits is written over the old one; a block given back waits on a free list of its size
    // class for the next value of that class. Edits of one string therefore stay bounded.
    //
    // A NUL-terminated copy of n bytes (NULL bytes: "") in `old` when it fits, else in another
    // value block, after which `old` is given back. `old` is NULL or a string this call made;
    // the bytes may overlap it. NULL when memory runs out, with `old` untouched.
    char* value_replace(char* old, const char* bytes, std::size_t n) noexcept;
    // Gives a value block back (NULL: nothing). Its string must not be read afterwards.
    void value_release(char* s) noexcept;
    // Bytes a value block can hold, its terminating NUL included.
    static std::size_t value_capacity(const char* s) noexcept {
        std::size_t cap;
        std::memcpy(&cap, s - sizeof cap, sizeof cap);
        return cap;
    }

private:
    Arena() = default;
    MORVANE_NOINLINE void* alloc_slow(std::size_t n) noexcept;
    ArenaBlock* new_block(std::size_t size) noexcept;
    void release_block(ArenaBlock* b) noexcept;

    char* cur_ = nullptr;
    char* end_ = nullptr;
    ArenaBlock* blocks_ = nullptr; // bump blocks, newest first (the first holds this header)
    ArenaBlock* large_ = nullptr;  // dedicated blocks of big requests
    std::size_t next_block_size_ = 0;
    std::size_t reserved_ = 0;
    InternTable* intern_ = nullptr;
    ValueFreeLists* values_ = nullptr; // made when the first value block is given back
    MorvaneAllocFn alloc_fn_ = nullptr; // the pair in force at creation
    MorvaneFreeFn free_fn_ = nullptr;
    bool cacheable_ = false; // blocks may enter the block caches (no hooks at creation)
};

// Open-addressed table of unique strings. The strings live in the arena; the slot array is
// allocated through the arena's own allocation pair and released with the arena.
class InternTable {
public:
    const char* find_or_add(Arena& arena, const char* bytes, std::size_t n) noexcept;
    // The stored copy of the bytes, or NULL; changes nothing, so readers may share the table.
    const char* find(const char* bytes, std::size_t n) const noexcept;
    std::size_t size() const noexcept { return count_; }
    uint64_t hits = 0;
    uint64_t misses = 0;

private:
    friend class Arena;
    struct Slot {
        const char* text;
        uint32_t hash;
        uint32_t length;
    };
    bool grow(Arena& arena) noexcept;
    Slot* slots_ = nullptr;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

// FNV-1a, 32 bits.
inline uint32_t fnv1a32(const char* p, std::size_t n) noexcept {
    uint32_t h = 0x811C9DC5u;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
    return h;
}

// The modulus of name_hash32, the prime 2^61 - 1, and the secret point it is evaluated at: a
// value in [1, 2^61 - 2] chosen once per process, unpredictable from outside it.
inline constexpr uint64_t kNameHashPrime = (uint64_t{1} << 61) - 1;
uint64_t name_hash_key() noexcept;

__extension__ using NameHashWide = unsigned __int128;

// A value congruent to a * b modulo 2^61 - 1, at most 2^61 - 1, for a and b at most 2^61 - 1.
inline uint64_t name_hash_mulmod(uint64_t a, uint64_t b) noexcept {
    const NameHashWide product = static_cast<NameHashWide>(a) * b;
    uint64_t r = (static_cast<uint64_t>(product) & kNameHashPrime) + static_cast<uint64_t>(product >> 61);
    if (r >= kNameHashPrime) r -= kNameHashPrime;
    return r;
}

// The hash of tables keyed by names that come from documents (interning, the attribute index,
// the DTD's and the flat scanner's name tables): the name's length and its 7-byte chunks as the
// coefficients of a polynomial evaluated at the secret point, modulo 2^61 - 1. Two different
// names of at most L chunks agree for at most L + 1 of the 2^61 points, whatever the names, so a
// document cannot pick names that share one probe path (a seed mixed into the state of a
// byte-wise hash does not give that: collisions found for one state hold for many seeds).
inline uint32_t name_hash32(const char* p, std::size_t n) noexcept {
    const uint64_t key = name_hash_key();
    uint64_t h = n % kNameHashPrime;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 7) {
        uint64_t chunk;
        std::memcpy(&chunk, p + i, 8);
        h = name_hash_mulmod(h, key) + (chunk & 0x00FFFFFFFFFFFFFFull);
        if (h >= kNameHashPrime) h -= kNameHashPrime;
    }
    if (i < n) {
        uint64_t chunk = 0;
        std::memcpy(&chunk, p + i, n - i); // at most 7 bytes
        h = name_hash_mulmod(h, key) + chunk;
        if (h >= kNameHashPrime) h -= kNameHashPrime;
    }
    h = name_hash_mulmod(h, key);
    return static_cast<uint32_t>(h ^ (h >> 29));
}

// Releases every block held in the calling thread's cache (with the lazily released big blocks
// the thread offered), or in the process-wide cache of large blocks.
void block_caches_release_thread() noexcept;
void block_caches_release_shared() noexcept;
// Bytes held in the block caches of all threads together, and in the process-wide cache.
uint64_t block_caches_thread_bytes_all() noexcept;
uint64_t block_caches_shared_bytes() noexcept;
// Bytes of the lazily released blocks kept past the shared cache's bound (0 when none).
uint64_t block_caches_lazy_bytes() noexcept;

} // namespace morvane
