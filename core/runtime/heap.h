// Scratch and container memory that goes through the calling thread's memory hooks, so the
// hooks see every allocation the library makes on that thread. Each block remembers the release
// function in force when it was taken, so it may be released on any thread, hooks or not.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace morvane {

// NULL when the hook (or malloc) fails. heap_free(NULL) does nothing.
void* heap_alloc(std::size_t n) noexcept;
void heap_free(void* p) noexcept;
// A NUL-terminated heap copy of s (released with heap_free); NULL when memory runs out.
char* heap_strdup(std::string_view s) noexcept;

// std-conforming allocator over heap_alloc: throws std::bad_alloc, which the C edge turns into
// the memory status. Stateless, so all instances compare equal and containers move freely.
template <class T>
struct HeapAllocator {
    using value_type = T;
    HeapAllocator() noexcept = default;
    template <class U>
    HeapAllocator(const HeapAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        void* p = heap_alloc(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { heap_free(p); }
    template <class U>
    bool operator==(const HeapAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using Vector = std::vector<T, HeapAllocator<T>>;
using String = std::basic_string<char, std::char_traits<char>, HeapAllocator<char>>;
template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
using HashMap = std::unordered_map<K, V, Hash, Eq, HeapAllocator<std::pair<const K, V>>>;
template <class K, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
using HashSet = std::unordered_set<K, Hash, Eq, HeapAllocator<K>>;

// new/delete for one object through the hooks; heap_new gives NULL when memory runs out (or
// when the constructor throws std::bad_alloc).
template <class T, class... Args>
T* heap_new(Args&&... args) noexcept {
    void* p = heap_alloc(sizeof(T));
    if (!p) return nullptr;
    try {
        return ::new (p) T(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        heap_free(p);
        return nullptr;
    }
}

template <class T>
void heap_delete(T* p) noexcept {
    if (!p) return;
    p->~T();
    heap_free(p);
}

// Owns a heap_new'd object, like std::unique_ptr.
template <class T>
struct HeapDeleter {
    void operator()(T* p) const noexcept { heap_delete(p); }
};

} // namespace morvane
