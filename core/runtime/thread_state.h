// Per-thread state: settings, the last error, the memory hooks and the caches that a thread
// keeps for reuse. It lives in static thread-local storage, zero-initialised, with no
// constructor. Its caches are released when the thread ends, by a separate guard that is armed
// the first time a cache keeps something.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morvane.h"

namespace morvane {

// A record released into a per-thread pool was taken with heap_alloc, is linked through its
// first word and holds no other heap memory, so the pool can be emptied with heap_free().
struct PooledRecord {
    PooledRecord* next;
};

struct RecordPool {
    PooledRecord* head;
    uint64_t count;
};

struct FreeBlock;

struct ThreadState {
    int32_t max_depth;          // <= 0 means the default
    int32_t c14n_with_comments; // saved and restored around each canonicalisation
    int32_t strict_mode;        // 0 or 1; copied into each new document
    int32_t debug_parse;        // 0 = environment not read yet, 1 = off, 2 = on
    MorvaneAllocFn alloc_hook;  // NULL = malloc
    MorvaneFreeFn free_hook;    // NULL = free
    int32_t error_line;
    int32_t error_column;
    char error_message[512]; // empty = none
    void* plan_chunks;       // plan result being built on this thread
    int32_t xslt_sort_descending;
    int32_t xpath_cache_nolock;
    uint64_t xslt_match_counter;
    RecordPool nodeset_pool; // released XPath node-sets (at most kNodesetPoolMax)
    RecordPool result_pool;  // released XPath results (at most kResultPoolMax)
    // Arena blocks of the standard size, released by arenas of this thread (no hooks).
    FreeBlock* block_cache;
    uint64_t block_cache_bytes;
    int32_t exit_state; // kThreadExit*: whether the thread-exit release is armed or has run
    uint64_t error_count; // raised by every recorded failure (see edge_result)
    // Raised by every allocation the hooks (or malloc) refuse: work that carries on past a
    // failed evaluation tells from it whether memory ran out meanwhile.
    uint64_t allocation_failures;
};

// exit_state values.
inline constexpr int32_t kThreadExitUnarmed = 0;
inline constexpr int32_t kThreadExitArmed = 1;
inline constexpr int32_t kThreadExitEnding = 2; // the caches were released; keep nothing more

inline constexpr int kDefaultMaxDepth = 256;
inline constexpr uint64_t kNodesetPoolMax = 64;
inline constexpr uint64_t kResultPoolMax = 32;

ThreadState& thread_state() noexcept;

// Records a failure in the thread's last error (at most 511 bytes are kept). NULL empties it.
// The _at form records where the failure is (1-based line and column); the plain form records
// none (0 and 0), so a position never outlives the failure it belongs to.
void set_last_error(const char* message) noexcept;
void set_last_error_at(const char* message, int line, int column) noexcept;
// printf-style convenience for messages built from parts.
void set_last_errorf(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Allocation through the thread's hooks (arena blocks and morvane_alloc_buffer only).
void* hook_alloc(std::size_t n) noexcept;
void hook_free(void* p) noexcept;

// Pushes a released record onto a pool, or frees it when the pool is full. Sanitizer builds
// free every record at once, so that a use after release is reported.
void pool_release(RecordPool& pool, void* record, uint64_t max_count) noexcept;
void* pool_take(RecordPool& pool) noexcept;

int effective_max_depth() noexcept;

// Whether the thread's caches may keep a released record or block. The first true answer arms
// the release at thread exit; once that release has run (the thread is ending) the answer is
// false, so late releases, e.g. from other thread-local destructors, free their memory at once.
bool thread_caches_may_keep() noexcept;

// Frees the thread's record pools and block cache (not the process-wide cache). Repeatable.
void thread_caches_release() noexcept;

} // namespace morvane
