// Platform services that need system headers: memory advice, the thread's stack bounds, the
// machine's memory size and the system's error texts.
#include "core/runtime/platform.h"

#include <cstdio>
#include <cstring>

#if defined(__linux__)
#include <pthread.h>
#include <sys/mman.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <cerrno>

namespace morvane {

void advise_huge_pages(void* p, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (size < 4 * kHuge) return;
    uintptr_t a = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    uintptr_t b = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
    if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE); // advisory only
#else
    (void)p;
    (void)size;
#endif
}

bool advise_lazy_free(void* p, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_FREE)
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    if (page == 0 || (page & (page - 1)) != 0) return false;
    uintptr_t a = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    uintptr_t b = (reinterpret_cast<uintptr_t>(p) + size) & ~(page - 1);
    if (b <= a) return true; // no whole page: nothing to give
    return madvise(reinterpret_cast<void*>(a), b - a, MADV_FREE) == 0;
#else
    (void)p;
    (void)size;
    return false;
#endif
}

namespace {

// The calling thread's stack as [low, high); both 0 until read, low 1 when unknown.
struct StackBounds {
    uintptr_t low;
    uintptr_t high;
};
constinit thread_local StackBounds t_stack{0, 0};

MORVANE_NOINLINE void read_stack_bounds() noexcept {
    t_stack = StackBounds{1, 0};
#if defined(__linux__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size) {
        std::size_t guard = 0;
        pthread_attr_getguardsize(&attr, &guard);
        const auto low = reinterpret_cast<uintptr_t>(addr);
        // the guard page may be counted inside the reported stack: never use it
        t_stack = StackBounds{low + (guard < size ? guard : 0), low + size};
    }
    pthread_attr_destroy(&attr);
#endif
}

} // namespace

std::size_t stack_left() noexcept {
    if (MORVANE_UNLIKELY(t_stack.low == 0)) read_stack_bounds();
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // a stack of the caller's own making (a coroutine, a signal stack) is not the one read
    if (t_stack.low == 1 || here < t_stack.low || here >= t_stack.high) return SIZE_MAX;
    return here - t_stack.low;
}

uint64_t physical_memory_bytes() noexcept {
    constexpr uint64_t kUnknown = uint64_t{4} << 30;
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
#endif
    return kUnknown;
}

namespace {
// strerror_r comes in two shapes: the POSIX one returns a status and fills the buffer, the GNU
// one returns the text (which may be a static string). Overloads take whichever is declared.
[[maybe_unused]] const char* error_text_of(int status, const char* buffer) noexcept {
    return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* error_text_of(const char* text, const char*) noexcept {
    return text;
}
} // namespace

RegularFileOpen open_regular_file(const char* path, int* fd, uint64_t* size) noexcept {
    *fd = -1;
    *size = 0;
#if defined(__unix__) || defined(__APPLE__)
    // without O_NONBLOCK, opening a FIFO would wait for a writer; it is refused just below
    const int f = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f < 0) return RegularFileOpen::cannot_open;
    struct stat info {};
    RegularFileOpen why = RegularFileOpen::ok;
    if (::fstat(f, &info) != 0)
        why = RegularFileOpen::cannot_examine;
    else if (!S_ISREG(info.st_mode) || info.st_size < 0)
        why = RegularFileOpen::not_regular;
    if (why != RegularFileOpen::ok) {
        const int saved = errno;
        ::close(f);
        errno = saved;
        return why;
    }
    *fd = f;
    *size = static_cast<uint64_t>(info.st_size);
    return RegularFileOpen::ok;
#else
    (void)path;
    errno = ENOSYS;
    return RegularFileOpen::cannot_open;
#endif
}

const char* system_error_text(int error, char* buffer, std::size_t size) noexcept {
    if (!buffer || size == 0) return "unknown system error";
    buffer[0] = '\0';
    const char* text = error_text_of(strerror_r(error, buffer, size), buffer);
    if (text && *text) return text;
    std::snprintf(buffer, size, "system error %d", error);
    return buffer;
}

} // namespace morvane
