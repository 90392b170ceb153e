// The calling thread's state record, its last error and the memory hooks.
#include "core/runtime/thread_state.h"

#include "core/runtime/arena.h"
#include "core/runtime/heap.h"
#include "core/runtime/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morvane {

namespace {
// Constant-initialised: reaching it costs no guard or constructor call.
constinit thread_local ThreadState t_state{};
} // namespace

ThreadState& thread_state() noexcept { return t_state; }

namespace {

// Releases the thread's caches when the thread ends. It lives apart from ThreadState: a
// thread-local with a destructor is registered on first use, and only the few calls that put
// something into a cache touch this one.
struct ThreadExitRelease {
    bool armed = false;
    ~ThreadExitRelease() {
        t_state.exit_state = kThreadExitEnding;
        thread_caches_release();
    }
};
thread_local ThreadExitRelease t_exit_release;

MORVANE_NOINLINE void arm_thread_exit_release() noexcept {
    t_exit_release.armed = true; // the first use registers the destructor
    t_state.exit_state = kThreadExitArmed;
}

} // namespace

bool thread_caches_may_keep() noexcept {
    const int32_t state = t_state.exit_state;
    if (MORVANE_LIKELY(state == kThreadExitArmed)) return true;
    if (state == kThreadExitEnding) return false;
    arm_thread_exit_release();
    return true;
}

void thread_caches_release() noexcept {
    ThreadState& ts = t_state;
    while (void* r = pool_take(ts.nodeset_pool)) heap_free(r);
    while (void* r = pool_take(ts.result_pool)) heap_free(r);
    block_caches_release_thread();
}

void set_last_error_at(const char* message, int line, int column) noexcept {
    ThreadState& ts = t_state;
    ++ts.error_count;
    ts.error_line = line;
    ts.error_column = column;
    if (!message) {
        ts.error_message[0] = '\0';
        return;
    }
    std::size_t n = std::strlen(message);
    if (n > sizeof ts.error_message - 1) n = sizeof ts.error_message - 1;
    std::memmove(ts.error_message, message, n);
    ts.error_message[n] = '\0';
}

// a failure without a position clears the previous one: a stale line would point elsewhere
void set_last_error(const char* message) noexcept {
    set_last_error_at(message, 0, 0);
}

void set_last_errorf(const char* format, ...) noexcept {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    set_last_error(buffer);
}

void* hook_alloc(std::size_t n) noexcept {
    MorvaneAllocFn fn = t_state.alloc_hook;
    void* p = fn ? fn(n) : std::malloc(n);
    if (!p) ++t_state.allocation_failures;
    return p;
}

void hook_free(void* p) noexcept {
    if (!p) return;
    MorvaneFreeFn fn = t_state.free_hook;
    if (fn)
        fn(p);
    else
        std::free(p);
}

namespace {
// The header in front of every heap block: the release function that matches its allocation.
struct alignas(16) HeapHeader {
    MorvaneFreeFn release; // NULL = free
};
static_assert(sizeof(HeapHeader) == 16);
} // namespace

void* heap_alloc(std::size_t n) noexcept {
    if (n > static_cast<std::size_t>(-1) - sizeof(HeapHeader)) return nullptr;
    const ThreadState& ts = t_state;
    void* raw = ts.alloc_hook ? ts.alloc_hook(n + sizeof(HeapHeader))
                              : std::malloc(n + sizeof(HeapHeader));
    if (!raw) {
        ++t_state.allocation_failures;
        return nullptr;
    }
    auto* h = static_cast<HeapHeader*>(raw);
    h->release = ts.alloc_hook ? ts.free_hook : nullptr;
    return h + 1;
}

void heap_free(void* p) noexcept {
    if (!p) return;
    HeapHeader* h = static_cast<HeapHeader*>(p) - 1;
    if (h->release)
        h->release(h);
    else
        std::free(h);
}

char* heap_strdup(std::string_view s) noexcept {
    auto* out = static_cast<char*>(heap_alloc(s.size() + 1));
    if (!out) return nullptr;
    if (!s.empty()) std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return out;
}

void pool_release(RecordPool& pool, void* record, uint64_t max_count) noexcept {
    if (!record) return;
#if defined(MORVANE_SANITIZED)
    // sanitizer builds keep no released record, so a use after release is reported
    max_count = 0;
#endif
    if (pool.count >= max_count || !thread_caches_may_keep()) {
        heap_free(record);
        return;
    }
    auto* r = static_cast<PooledRecord*>(record);
    r->next = pool.head;
    pool.head = r;
    ++pool.count;
}

void* pool_take(RecordPool& pool) noexcept {
    PooledRecord* r = pool.head;
    if (!r) return nullptr;
    pool.head = r->next;
    --pool.count;
    return r;
}

int effective_max_depth() noexcept {
    return t_state.max_depth > 0 ? t_state.max_depth : kDefaultMaxDepth;
}

} // namespace morvane
