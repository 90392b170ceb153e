// Arena blocks, the per-thread and process-wide block caches, and string interning.
#include "core/runtime/arena.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#endif

#include "core/runtime/thread_state.h"

namespace morvane {

namespace {

// The smallest block: an element made by an expression lives in a document of its own, and
// thousands of them may be kept at once.
constexpr std::size_t kMinFirstBlock = 1024;
// Blocks double up to 8 MiB; past that an arena's next block is half of what it holds, so a big
// tree lives in a handful of blocks.
constexpr std::size_t kMaxBlock = 8 * 1024 * 1024;
constexpr std::size_t kLargeBlock = 256 * 1024; // from here blocks go to the shared cache
constexpr std::size_t kLargeGrain = 1024 * 1024; // large blocks come in whole MiB
constexpr std::size_t kThreadCacheBlocks = 8;
constexpr std::size_t kThreadCacheBytes = 2 * 1024 * 1024;
constexpr std::size_t kSharedCacheBlocks = 16;
// The shared cache holds at most this much; the blocks of a bigger arena beyond it go back to
// the system when the arena is released. A loop over documents of up to about this size reuses
// their memory instead of faulting in fresh pages for every parse, and a thread that parsed one
// huge document leaves no more than this behind, whether it lives on or ends.
constexpr std::size_t kSharedCacheBytes = 96 * 1024 * 1024;
// Two blocks past that bound are kept too (a big document's first block and the one after it),
// with their pages lent back to the system (lazy release: the system takes them when it needs
// memory, and until then they serve the next big arena without page faults). A loop over
// documents of 20 MB and more otherwise spent about a third of each parse in the system,
// clearing fresh pages. Together they hold at most this share of the machine's memory. Such
// pages still count as the process's resident memory, so they are kept only for the thread
// that released them: when it ends they go back to the system, and a thread that parsed one
// big document leaves at most the shared cache behind.
constexpr std::size_t kLazyBlocks = 2;
constexpr uint64_t kLazyBlockShare = 4; // a quarter of physical memory

// Block sizes come in classes so that a cached block fits the next request of its class: powers
// of two below kLargeBlock, whole MiB from there.
std::size_t block_size_class(std::size_t size) noexcept {
    if (size >= kLargeBlock) {
        if (size > SIZE_MAX - kLargeGrain) return size;
        return (size + kLargeGrain - 1) & ~(kLargeGrain - 1);
    }
    std::size_t c = kMinFirstBlock;
    while (c < size) c <<= 1;
    return c;
}

// Process-wide cache of large blocks, best fit, guarded by a spin lock.
struct SharedBlockCache {
    SpinLock lock;
    void* blocks[kSharedCacheBlocks] = {};
    std::size_t sizes[kSharedCacheBlocks] = {};
    std::size_t count = 0;
    std::size_t bytes = 0;
    // The lazily released blocks past the bound (NULL when a slot is empty), each with its size,
    // when it was offered and the thread that offered it; the oldest makes way for a new one.
    void* lazy[kLazyBlocks] = {};
    std::size_t lazy_size[kLazyBlocks] = {};
    uint64_t lazy_when[kLazyBlocks] = {};
    const ThreadState* lazy_owner[kLazyBlocks] = {};
    uint64_t lazy_clock = 0;
};
SharedBlockCache g_shared_cache;

// Whether a cached block of `have` bytes serves a request of `want`: it fits, and is at most
// twice as big, so that a small document does not hold on to a big one's memory.
bool block_serves(std::size_t have, std::size_t want) noexcept {
    return have >= want && have / 2 <= want;
}

// Bytes held in the block caches of all threads, for tests that check a thread's exit released
// its cache. Touched only when a block enters or leaves a cache.
std::atomic<uint64_t> g_thread_cache_bytes{0};

} // namespace

struct FreeBlock {
    FreeBlock* next;
    std::size_t size;
};

namespace {

// A cached block of exactly `size` bytes (thread cache), or of at least `size` bytes (shared
// cache, large sizes); NULL when none. `got` receives the real size.
void* cache_take(std::size_t size, std::size_t& got) noexcept {
    if (size >= kLargeBlock) {
        // The smallest block that serves the request, the lazily released one last.
        SharedBlockCache& c = g_shared_cache;
        c.lock.lock();
        std::size_t best = c.count;
        for (std::size_t i = 0; i < c.count; ++i) {
            if (block_serves(c.sizes[i], size) && (best == c.count || c.sizes[i] < c.sizes[best]))
                best = i;
        }
        if (best == c.count) {
            std::size_t pick = kLazyBlocks;
            for (std::size_t i = 0; i < kLazyBlocks; ++i) {
                if (c.lazy[i] && block_serves(c.lazy_size[i], size) &&
                    (pick == kLazyBlocks || c.lazy_size[i] < c.lazy_size[pick]))
                    pick = i;
            }
            void* b = nullptr;
            if (pick < kLazyBlocks) {
                b = c.lazy[pick];
                got = c.lazy_size[pick];
                c.lazy[pick] = nullptr;
                c.lazy_size[pick] = 0;
                c.lazy_owner[pick] = nullptr;
            }
            c.lock.unlock();
            return b;
        }
        void* b = c.blocks[best];
        got = c.sizes[best];
        c.bytes -= got;
        --c.count;
        c.blocks[best] = c.blocks[c.count];
        c.sizes[best] = c.sizes[c.count];
        c.lock.unlock();
        return b;
    }
    ThreadState& ts = thread_state();
    for (FreeBlock** link = &ts.block_cache; *link; link = &(*link)->next) {
        FreeBlock* b = *link;
        if (b->size == size) {
            *link = b->next;
            ts.block_cache_bytes -= size;
            g_thread_cache_bytes.fetch_sub(size, std::memory_order_relaxed);
            got = size;
            return b;
        }
    }
    return nullptr;
}

uint64_t lazy_limit() noexcept {
    static const uint64_t limit = physical_memory_bytes() / kLazyBlockShare;
    return limit;
}

// Keeps a heap block for reuse; false when the caches are full (the caller frees it).
bool cache_offer(void* block, std::size_t size) noexcept {
    if (size >= kLargeBlock) {
        SharedBlockCache& c = g_shared_cache;
        c.lock.lock();
        bool kept = false;
        if (c.count < kSharedCacheBlocks && c.bytes + size <= kSharedCacheBytes) {
            c.blocks[c.count] = block;
            c.sizes[c.count] = size;
            ++c.count;
            c.bytes += size;
            kept = true;
        }
        c.lock.unlock();
        // a thread past its exit release keeps nothing: nobody would give the block back
        if (kept || size > lazy_limit() || !thread_caches_may_keep() ||
            !advise_lazy_free(block, size))
            return kept;
        const ThreadState* owner = &thread_state();
        // Past the bound: this block joins the lazily released ones, and the oldest of them goes
        // back to the system while there is no room (a slot, and the share of memory).
        void* dropped[kLazyBlocks] = {};
        std::size_t ndropped = 0;
        c.lock.lock();
        for (;;) {
            std::size_t held = 0, empty = kLazyBlocks, oldest = kLazyBlocks;
            for (std::size_t i = 0; i < kLazyBlocks; ++i) {
                held += c.lazy_size[i];
                if (!c.lazy[i])
                    empty = i;
                else if (oldest == kLazyBlocks || c.lazy_when[i] < c.lazy_when[oldest])
                    oldest = i;
            }
            if (empty < kLazyBlocks && held + size <= lazy_limit()) {
                c.lazy[empty] = block;
                c.lazy_size[empty] = size;
                c.lazy_when[empty] = ++c.lazy_clock;
                c.lazy_owner[empty] = owner;
                break;
            }
            dropped[ndropped++] = c.lazy[oldest];
            c.lazy[oldest] = nullptr;
            c.lazy_size[oldest] = 0;
            c.lazy_owner[oldest] = nullptr;
        }
        c.lock.unlock();
        for (std::size_t i = 0; i < ndropped; ++i) std::free(dropped[i]);
        return true;
    }
    ThreadState& ts = thread_state();
    std::size_t n = 0;
    for (FreeBlock* b = ts.block_cache; b; b = b->next) ++n;
    if (n >= kThreadCacheBlocks || ts.block_cache_bytes + size > kThreadCacheBytes) return false;
    if (!thread_caches_may_keep()) return false;
    auto* fb = static_cast<FreeBlock*>(block);
    fb->size = size;
    fb->next = ts.block_cache;
    ts.block_cache = fb;
    ts.block_cache_bytes += size;
    g_thread_cache_bytes.fetch_add(size, std::memory_order_relaxed);
    return true;
}

} // namespace

void block_caches_release_thread() noexcept {
    ThreadState& ts = thread_state();
    while (FreeBlock* b = ts.block_cache) {
        ts.block_cache = b->next;
        std::free(b);
    }
    g_thread_cache_bytes.fetch_sub(ts.block_cache_bytes, std::memory_order_relaxed);
    ts.block_cache_bytes = 0;
    // the lazily released blocks this thread offered: their pages count as resident memory
    void* mine[kLazyBlocks] = {};
    SharedBlockCache& c = g_shared_cache;
    c.lock.lock();
    for (std::size_t i = 0; i < kLazyBlocks; ++i) {
        if (!c.lazy[i] || c.lazy_owner[i] != &ts) continue;
        mine[i] = c.lazy[i];
        c.lazy[i] = nullptr;
        c.lazy_size[i] = 0;
        c.lazy_owner[i] = nullptr;
    }
    c.lock.unlock();
    for (void* b : mine) std::free(b);
}

uint64_t block_caches_thread_bytes_all() noexcept {
    return g_thread_cache_bytes.load(std::memory_order_relaxed);
}

uint64_t block_caches_shared_bytes() noexcept {
    SharedBlockCache& c = g_shared_cache;
    c.lock.lock();
    const uint64_t bytes = c.bytes;
    c.lock.unlock();
    return bytes;
}

void block_caches_release_shared() noexcept {
    SharedBlockCache& c = g_shared_cache;
    c.lock.lock();
    for (std::size_t i = 0; i < c.count; ++i) std::free(c.blocks[i]);
    c.count = 0;
    c.bytes = 0;
    void* lazy[kLazyBlocks];
    for (std::size_t i = 0; i < kLazyBlocks; ++i) {
        lazy[i] = c.lazy[i];
        c.lazy[i] = nullptr;
        c.lazy_size[i] = 0;
        c.lazy_owner[i] = nullptr;
    }
    c.lock.unlock();
    for (void* b : lazy) std::free(b);
}

uint64_t block_caches_lazy_bytes() noexcept {
    SharedBlockCache& c = g_shared_cache;
    c.lock.lock();
    uint64_t bytes = 0;
    for (std::size_t size : c.lazy_size) bytes += size;
    c.lock.unlock();
    return bytes;
}

void* Arena::raw_alloc(std::size_t n) noexcept {
    void* p = alloc_fn_ ? alloc_fn_(n) : std::malloc(n);
    if (!p) ++thread_state().allocation_failures;
    return p;
}

void Arena::raw_free(void* p) noexcept {
    if (!p) return;
    if (free_fn_)
        free_fn_(p);
    else
        std::free(p);
}

ArenaBlock* Arena::new_block(std::size_t size) noexcept {
    size = block_size_class(size);
    void* mem = nullptr;
    std::size_t got = size;
    if (cacheable_) mem = cache_take(size, got);
    if (!mem) {
        mem = raw_alloc(size);
        got = size;
    }
    if (!mem) return nullptr;
    auto* b = static_cast<ArenaBlock*>(mem);
    b->next = nullptr;
    b->size = got;
    reserved_ += got;
    // Measured on x86-64 Linux (transparent huge pages on request, a virtual machine): a cold
    // parse of an 11.7 MB document ran 2.3x (blank text kept) to 8x (dropped) faster in a fresh
    // process with the advice than without, one of 117 MB 1.8-2x (medians of six processes,
    // alternating): a few huge-page faults replace tens of thousands of small ones, which cost
    // 10-20 us each there. Without it a cold parse is as slow as a peer's that faults in small
    // pages. Only blocks of 8 MiB and more get it, and a block keeps its pages while the caches
    // reuse it, so a steady loop pays no faults either way.
    advise_huge_pages(b, got);
    return b;
}

void Arena::release_block(ArenaBlock* b) noexcept {
    // Memory from a caller's hooks never enters the caches.
    if (cacheable_ && cache_offer(b, b->size)) return;
    raw_free(b);
}

Arena* Arena::create(std::size_t first_capacity) noexcept {
    ThreadState& ts = thread_state();
    std::size_t cap = round_up8(first_capacity < kMinFirstBlock ? kMinFirstBlock : first_capacity);
    std::size_t header = round_up8(sizeof(ArenaBlock)) + round_up8(sizeof(Arena));
    if (cap > SIZE_MAX / 2) return nullptr;
    // The header comes out of the block's class rather than pushing it into the next one
    // (16 KiB asked: a 16 KiB block, not 32 KiB).
    std::size_t size = block_size_class(cap);
    cap = size - header;

    // The arena header lives at the start of its own first block.
    Arena probe;
    probe.alloc_fn_ = ts.alloc_hook;
    probe.free_fn_ = ts.free_hook;
    probe.cacheable_ = !ts.alloc_hook && !ts.free_hook;
    ArenaBlock* first = probe.new_block(size);
    if (!first) return nullptr;
    auto* arena = new (reinterpret_cast<char*>(first) + round_up8(sizeof(ArenaBlock))) Arena();
    arena->alloc_fn_ = probe.alloc_fn_;
    arena->free_fn_ = probe.free_fn_;
    arena->cacheable_ = probe.cacheable_;
    arena->reserved_ = first->size;
    arena->blocks_ = first;
    arena->cur_ = reinterpret_cast<char*>(first) + header;
    arena->end_ = reinterpret_cast<char*>(first) + first->size;
    std::size_t next = cap * 2;
    arena->next_block_size_ = next > kMaxBlock ? kMaxBlock : next;
    return arena;
}

void Arena::destroy(Arena* arena) noexcept {
    if (!arena) return;
    if (arena->intern_ && arena->intern_->slots_) arena->raw_free(arena->intern_->slots_);
    for (ArenaBlock* b = arena->large_; b;) {
        ArenaBlock* next = b->next;
        arena->raw_free(b); // large pieces are exact-size and never cached
        b = next;
    }
    // The first block holds the arena itself: release it last, with a copy of what we need.
    ArenaBlock* first = nullptr;
    for (ArenaBlock* b = arena->blocks_; b;) {
        ArenaBlock* next = b->next;
        if (next == nullptr)
            first = b;
        else
            arena->release_block(b);
        b = next;
    }
    Arena copy = *arena;
    if (first) copy.release_block(first);
}

void* Arena::alloc_slow(std::size_t n) noexcept {
    if (n == 0) return alloc(8);
    if (n > SIZE_MAX / 2) return nullptr; // no allocator serves it; rounding would wrap
    n = round_up8(n);
    if (n <= static_cast<std::size_t>(end_ - cur_)) {
        void* p = cur_;
        cur_ += n;
        return p;
    }
    // Big requests get a dedicated block so that the current block keeps bumping.
    if (n > next_block_size_ / 4) {
        std::size_t size = round_up8(sizeof(ArenaBlock)) + n;
        void* mem = raw_alloc(size);
        if (!mem) return nullptr;
        auto* b = static_cast<ArenaBlock*>(mem);
        advise_huge_pages(b, size);
        b->size = size;
        b->next = large_;
        large_ = b;
        reserved_ += size;
        return reinterpret_cast<char*>(b) + round_up8(sizeof(ArenaBlock));
    }
    std::size_t size = next_block_size_;
    if (size >= kMaxBlock && reserved_ / 2 > size) size = block_size_class(reserved_ / 2);
    ArenaBlock* b = new_block(size);
    if (!b) return nullptr;
    b->next = blocks_;
    blocks_ = b;
    cur_ = reinterpret_cast<char*>(b) + round_up8(sizeof(ArenaBlock));
    end_ = reinterpret_cast<char*>(b) + b->size;
    if (next_block_size_ < kMaxBlock) next_block_size_ *= 2;
    void* p = cur_;
    cur_ += n;
    return p;
}

std::size_t Arena::bytes_used() const noexcept {
    return reserved_ - static_cast<std::size_t>(end_ - cur_);
}

char* Arena::copy(const char* bytes, std::size_t n) noexcept {
    if (!bytes) n = 0;
    auto* p = static_cast<char*>(alloc(n + 1));
    if (!p) return nullptr;
    if (n) std::memcpy(p, bytes, n);
    p[n] = '\0';
    return p;
}

bool Arena::enable_interning(std::size_t expected_names) noexcept {
    if (intern_) return true;
    auto* t = make<InternTable>();
    if (!t) return false;
    std::size_t cap = 64;
    while (cap < expected_names * 2) cap <<= 1;
    auto* slots = static_cast<InternTable::Slot*>(raw_alloc(cap * sizeof(InternTable::Slot)));
    if (!slots) return false;
    std::memset(slots, 0, cap * sizeof(InternTable::Slot));
    t->slots_ = slots;
    t->mask_ = cap - 1;
    intern_ = t;
    return true;
}

const char* Arena::intern(const char* bytes, std::size_t n) noexcept {
    if (!bytes || n == 0) return nullptr;
    if (!intern_) return copy(bytes, n);
    return intern_->find_or_add(*this, bytes, n);
}

uint64_t name_hash_key() noexcept {
    static const uint64_t key = [] {
        // The system's random source where there is one; address-space layout and the clock
        // besides: unpredictable from outside the process.
        uint64_t random = 0;
#if __has_include(<sys/random.h>)
        if (getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random))
            random = 0;
#endif
        int local = 0;
        uint64_t x = random ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&local)) ^
                     (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&g_shared_cache)) << 17) ^
                     static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        x ^= x >> 30; // splitmix64 finalizer
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        x ^= x >> 31;
        return 1 + x % (kNameHashPrime - 2); // a point in [1, 2^61 - 2]
    }();
    return key;
}

namespace {

// Slots come from the low bits of the hash: mix every bit of the name hash into them.
uint32_t intern_hash(const char* bytes, std::size_t n) noexcept {
    uint32_t x = name_hash32(bytes, n);
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

} // namespace

bool InternTable::grow(Arena& arena) noexcept {
    std::size_t cap = (mask_ + 1) * 2;
    auto* slots = static_cast<Slot*>(arena.raw_alloc(cap * sizeof(Slot)));
    if (!slots) return false;
    std::memset(slots, 0, cap * sizeof(Slot));
    for (std::size_t i = 0; i <= mask_; ++i) {
        if (!slots_[i].text) continue;
        std::size_t j = slots_[i].hash & (cap - 1);
        while (slots[j].text) j = (j + 1) & (cap - 1);
        slots[j] = slots_[i];
    }
    arena.raw_free(slots_);
    slots_ = slots;
    mask_ = cap - 1;
    return true;
}

const char* InternTable::find(const char* bytes, std::size_t n) const noexcept {
    if (!bytes || n == 0 || !slots_) return nullptr;
    uint32_t h = intern_hash(bytes, n);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
        const Slot& s = slots_[i];
        if (!s.text) return nullptr;
        if (s.hash == h && s.length == n && std::memcmp(s.text, bytes, n) == 0) return s.text;
    }
}

const char* InternTable::find_or_add(Arena& arena, const char* bytes, std::size_t n) noexcept {
    uint32_t h = intern_hash(bytes, n);
    std::size_t i = h & mask_;
    for (;; i = (i + 1) & mask_) {
        const Slot& s = slots_[i];
        if (!s.text) break;
        if (s.hash == h && s.length == n && std::memcmp(s.text, bytes, n) == 0) {
            ++hits;
            return s.text;
        }
    }
    ++misses;
    char* text = arena.copy(bytes, n);
    if (!text) return nullptr;
    if (n > UINT32_MAX) return text; // never shared, still correct
    // Keep the load at most 3/4; a failed grow leaves the table usable while it has room.
    if ((count_ + 1) * 4 > (mask_ + 1) * 3) {
        if (!grow(arena)) {
            if (count_ + 1 > mask_) return text;
        }
        i = h & mask_;
        while (slots_[i].text) i = (i + 1) & mask_;
    }
    slots_[i] = Slot{text, h, static_cast<uint32_t>(n)};
    ++count_;
    return text;
}

} // namespace morvane
