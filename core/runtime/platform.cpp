// Platform services that need system headers: memory advice.
#include "core/runtime/platform.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

} // namespace morvane
