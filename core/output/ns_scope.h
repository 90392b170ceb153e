// A scoped map from namespace prefix to URI for writers that walk a tree: bindings are pushed
// per element and popped back to a mark when the element is closed. Lookups cost O(1)
// whatever the depth and the number of declarations. Methods may throw std::bad_alloc.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/runtime/heap.h"

namespace morvane {

class NsScope {
public:
    struct Entry {
        std::string_view prefix; // "" = the default namespace
        const char* uri;         // "" = no namespace
        int32_t prev;            // the entry this one shadows, -1 when none
        bool write;              // the writer emits a declaration for it
        bool made;               // made by the writer for an element's own namespace
    };

    std::size_t mark() const noexcept { return entries_.size(); }
    const Entry& at(std::size_t i) const noexcept { return entries_[i]; }
    std::size_t size() const noexcept { return entries_.size(); }

    // Index of the innermost binding of the prefix, -1 when none.
    int32_t find(std::string_view prefix) const noexcept {
        if (slots_.empty()) return -1;
        const Slot& s = slots_[probe(prefix)];
        return s.used ? s.top : -1;
    }
    const char* lookup(std::string_view prefix) const noexcept {
        int32_t i = find(prefix);
        return i < 0 ? nullptr : entries_[static_cast<std::size_t>(i)].uri;
    }

    void push(std::string_view prefix, const char* uri, bool write, bool made = false) {
        if ((used_ + 1) * 2 > slots_.size()) rehash();
        Slot& s = slots_[probe(prefix)];
        if (!s.used) {
            s.used = true;
            s.key = prefix;
            s.top = -1;
            ++used_;
        }
        entries_.push_back({prefix, uri, s.top, write, made});
        s.top = static_cast<int32_t>(entries_.size() - 1);
    }

    void pop_to(std::size_t mark) noexcept {
        while (entries_.size() > mark) {
            const Entry& e = entries_.back();
            slots_[probe(e.prefix)].top = e.prev; // keys stay; an unbound key holds -1
            entries_.pop_back();
        }
    }

private:
    // Open addressing with linear probing; prefixes are never removed, only unbound, so the
    // table holds each distinct prefix seen during one walk once.
    struct Slot {
        std::string_view key;
        int32_t top = -1;
        bool used = false;
    };

    static std::size_t hash(std::string_view s) noexcept {
        std::size_t h = 14695981039346656037ull;
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
        return h;
    }
    std::size_t probe(std::string_view key) const noexcept {
        std::size_t mask = slots_.size() - 1;
        std::size_t i = hash(key) & mask;
        while (slots_[i].used && slots_[i].key != key) i = (i + 1) & mask;
        return i;
    }
    void rehash() {
        Vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
        for (const Slot& s : old)
            if (s.used) slots_[probe(s.key)] = s;
    }

    Vector<Entry> entries_;
    Vector<Slot> slots_;
    std::size_t used_ = 0;
};

} // namespace morvane
