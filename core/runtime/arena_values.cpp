// Value blocks of an arena: strings that setters replace, reused in place when the new value
// fits and otherwise recycled through per-size free lists, so that editing a long-lived
// document in a loop does not grow its arena.
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/runtime/arena.h"

namespace morvane {

namespace {

constexpr std::size_t kSmallValue = 128; // capacities up to here step by 8 bytes
constexpr std::size_t kValueClasses = 240;

// The size class of a block for `need` bytes: its index and capacity. Capacities step by 8 up
// to 128 bytes and then by quarters of each power of two, so a block carries at most a quarter
// of slack and values of ever-changing sizes meet few classes. False for sizes no arena serves.
bool value_class(std::size_t need, std::size_t* index, std::size_t* capacity) noexcept {
    if (need <= kSmallValue) {
        std::size_t cap = round_up8(need ? need : 1);
        *capacity = cap;
        *index = cap / 8 - 1;
        return true;
    }
    if (need > SIZE_MAX / 4) return false;
    // 2^k < need <= 2^(k+1), k >= 7
    const auto k = static_cast<std::size_t>(63 - std::countl_zero(static_cast<uint64_t>(need - 1)));
    const std::size_t base = std::size_t{1} << k;
    const std::size_t step = base >> 2;
    const std::size_t quarters = (need - base + step - 1) / step; // 1..4
    *capacity = base + quarters * step;
    *index = kSmallValue / 8 + (k - 7) * 4 + (quarters - 1);
    return *index < kValueClasses;
}

} // namespace

// Heads of the free lists, one per size class; a listed block holds the next one in its first
// word.
struct ValueFreeLists {
    char* heads[kValueClasses];
};

char* Arena::value_replace(char* old, const char* bytes, std::size_t n) noexcept {
    if (!bytes) n = 0;
    if (n >= SIZE_MAX / 4) return nullptr;
    const std::size_t need = n + 1;
    if (old) {
        // A block far bigger than the new value goes back for others instead of idling here.
        std::size_t cap = value_capacity(old);
        if (need <= cap && (cap <= kSmallValue || cap / 4 <= need)) {
            if (n) std::memmove(old, bytes, n);
            old[n] = '\0';
            return old;
        }
    }
    std::size_t index = 0;
    std::size_t cap = 0;
    if (!value_class(need, &index, &cap)) return nullptr;
    char* s = nullptr;
    if (values_ && values_->heads[index]) {
        s = values_->heads[index];
        std::memcpy(&values_->heads[index], s, sizeof(char*));
    } else {
        auto* block = static_cast<char*>(alloc(sizeof(std::size_t) + cap));
        if (!block) return nullptr;
        std::memcpy(block, &cap, sizeof cap);
        s = block + sizeof(std::size_t);
    }
    // Copied before `old` goes back: the bytes may lie inside it.
    if (n) std::memcpy(s, bytes, n);
    s[n] = '\0';
    value_release(old);
    return s;
}

void Arena::value_release(char* s) noexcept {
    if (!s) return;
    std::size_t index = 0;
    std::size_t cap = 0;
    if (!value_class(value_capacity(s), &index, &cap)) return;
    // Without the list table the block stays unused until the arena goes; nothing breaks.
    if (!values_ && !(values_ = make<ValueFreeLists>())) return;
    std::memcpy(s, &values_->heads[index], sizeof(char*));
    values_->heads[index] = s;
}

} // namespace morvane
