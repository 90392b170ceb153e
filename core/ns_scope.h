// A scoped map from namespace prefix to URI for writers that walk a tree: bindings are pushed
// per element and popped back to a mark when the element is closed. Lookups cost O(1)
// whatever the depth and the number of declarations. Methods may throw std::bad_alloc.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane {

class NsScope {
public:
    struct Entry {
        std::string_view prefix; // "" = the default namespace
        const char* uri;         // "" = no namespace
        int32_t prev;            // the entry this one shadows, -1 when none
        bool write;              // the writer emits a declaration for it
    };

    std::size_t mark() const noexcept { return entries_.size(); }
    const Entry& at(std::size_t i) const noexcept { return entries_[i]; }
    std::size_t size() const noexcept { return entries_.size(); }

    // Index of the innermost binding of the prefix, -1 when none.
    int32_t find(std::string_view prefix) const {
        if (top_.empty()) return -1;
        auto it = top_.find(prefix);
        return it == top_.end() ? -1 : it->second;
    }
    const char* lookup(std::string_view prefix) const {
        int32_t i = find(prefix);
        return i < 0 ? nullptr : entries_[static_cast<std::size_t>(i)].uri;
    }

    void push(std::string_view prefix, const char* uri, bool write) {
        int32_t prev = find(prefix);
        entries_.push_back({prefix, uri, prev, write});
        top_[prefix] = static_cast<int32_t>(entries_.size() - 1);
    }

    void pop_to(std::size_t mark) noexcept {
        while (entries_.size() > mark) {
            const Entry& e = entries_.back();
            auto it = top_.find(e.prefix);
            if (e.prev < 0)
                top_.erase(it);
            else
                it->second = e.prev;
            entries_.pop_back();
        }
    }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string_view, int32_t> top_;
};

} // namespace morvane
