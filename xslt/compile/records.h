// Small helpers shared by the compiler's files: zeroed heap records, copies of attribute
// values, and growing heap arrays. All report failure by NULL or false, never by throwing.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "core/runtime/heap.h"

namespace morvane::xslt {

// A zeroed heap record; NULL when memory runs out.
template <class T> T* record_new() noexcept {
    static_assert(std::is_trivially_destructible_v<T>);
    void* p = heap_alloc(sizeof(T));
    if (p) std::memset(p, 0, sizeof(T));
    return static_cast<T*>(p);
}

// A heap copy of a NUL-terminated text; NULL for NULL or when memory runs out.
inline char* copy_text(const char* text) noexcept {
    return text ? heap_strdup(std::string_view(text)) : nullptr;
}

// Makes room for one more entry in a heap array of T (first capacity `first`, doubling).
template <class T>
bool array_reserve_one(T** items, uint64_t count, uint64_t* capacity, uint64_t first) noexcept {
    if (count < *capacity) return true;
    const uint64_t wanted = *capacity ? *capacity * 2 : first;
    auto* grown = static_cast<T*>(heap_alloc(wanted * sizeof(T)));
    if (!grown) return false;
    if (count) std::memcpy(static_cast<void*>(grown), *items, count * sizeof(T));
    heap_free(*items);
    *items = grown;
    *capacity = wanted;
    return true;
}

} // namespace morvane::xslt
