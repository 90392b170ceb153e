// Platform layer: the export macro, branch hints, the small synchronisation primitives and the
// stack bound the library needs. Everything else in the library is portable C++20.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define MORVANE_EXPORT __declspec(dllexport)
#else
#define MORVANE_EXPORT __attribute__((visibility("default")))
#endif

#define MORVANE_LIKELY(x) __builtin_expect(!!(x), 1)
#define MORVANE_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define MORVANE_NOINLINE __attribute__((noinline))

namespace morvane {

// Offers transparent huge pages for the whole 2 MiB pages inside [p, p + size) when the range
// is large (at least 8 MiB). A hint: large blocks written front to back then take a few page
// faults instead of thousands. Does nothing where the system has no such advice.
void advise_huge_pages(void* p, std::size_t size) noexcept;

// Tells the system that the whole pages inside [p, p + size) hold nothing worth keeping: it may
// take them back whenever it needs memory, and until it does they stay mapped, so writing to
// them again costs no page fault. Their contents are unspecified afterwards (old bytes or
// zeros). False where the system offers no such lazy release (the caller then frees the range).
bool advise_lazy_free(void* p, std::size_t size) noexcept;

// The stack a recursive walk keeps in reserve: it refuses to go deeper once less than this is
// left below its frame, enough for the deepest stretch between two checks and the leaf work
// (a function call, a message) at its end. Sanitizer builds make frames several times larger.
// MORVANE_ASAN marks AddressSanitizer builds alone: g++ names them by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define MORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVANE_ASAN 1
#endif
#endif
#if defined(MORVANE_ASAN) || defined(__SANITIZE_THREAD__)
#define MORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MORVANE_SANITIZED 1
#endif
#endif
#if defined(MORVANE_SANITIZED)
inline constexpr std::size_t kStackReserve = 160 * 1024;
#else
inline constexpr std::size_t kStackReserve = 64 * 1024;
#endif

// Bytes of stack left below the caller's frame on the calling thread; SIZE_MAX when the
// thread's stack is unknown (the system does not say, or the caller runs on a stack of its
// own making). The thread's stack bounds are read once per thread.
std::size_t stack_left() noexcept;

// True when a recursion should stop here: less than kStackReserve is left.
inline bool stack_nearly_exhausted() noexcept {
    return stack_left() < kStackReserve;
}

// The machine's physical memory in bytes (4 GiB when the system does not say): the measure of
// what one request may hope to hold, for work whose size an expression or a file decides.
uint64_t physical_memory_bytes() noexcept;

// What became of opening a file for reading.
enum class RegularFileOpen : uint8_t { ok, cannot_open, cannot_examine, not_regular };

// Opens `path` for reading only when it names a regular file: opened without waiting (a FIFO
// with no writer would otherwise block the open), then examined before a byte is read, so a
// FIFO, a device or a folder is refused at once. On `ok`, `*fd` is the open descriptor (the
// caller closes it) and `*size` the file's size when opened; on failure no descriptor stays
// open and errno tells why the open or the examination failed.
RegularFileOpen open_regular_file(const char* path, int* fd, uint64_t* size) noexcept;

// The system's text for an errno value ("No such file or directory"), written into `buffer`
// or pointing at a static text; safe on any thread. Never NULL.
const char* system_error_text(int error, char* buffer, std::size_t size) noexcept;

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// A test-and-test-and-set lock for the few process-wide caches whose critical
// sections are a handful of loads and stores.
class SpinLock {
public:
    void lock() noexcept {
        for (;;) {
            if (!word_.exchange(true, std::memory_order_acquire)) return;
            while (word_.load(std::memory_order_relaxed)) cpu_relax();
        }
    }
    void unlock() noexcept { word_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> word_{false};
};

} // namespace morvane
