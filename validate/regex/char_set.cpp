// Code-point sets of pattern classes: ranges kept sorted and merged, with the set algebra that
// classes need (union, complement, subtraction).
#include <algorithm>

#include "validate/regex/regex.h"

namespace morvane::validate {

namespace {
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

thread_local uint64_t t_sorted_items = 0;

} // namespace

uint64_t regex_class_sort_items() noexcept {
    return t_sorted_items;
}

void CharSet::add(uint32_t lo, uint32_t hi) {
    if (lo > hi || lo > kMaxCodePoint) return;
    ranges_.push_back({lo, std::min(hi, kMaxCodePoint)});
    pending_ = true;
}

void CharSet::add(const CharSet& other) {
    other.normalise();
    if (other.ranges_.empty()) return;
    ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end());
    pending_ = true;
}

void CharSet::normalise() const {
    if (!pending_) return;
    pending_ = false;
    t_sorted_items += ranges_.size();
    std::sort(ranges_.begin(), ranges_.end(),
              [](const CodeRange& a, const CodeRange& b) { return a.lo < b.lo; });
    std::size_t out = 0;
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        // adjacent ranges merge too: [a-m] and [n-z] become one
        if (out > 0 && ranges_[i].lo <= ranges_[out - 1].hi + 1) {
            ranges_[out - 1].hi = std::max(ranges_[out - 1].hi, ranges_[i].hi);
        } else {
            ranges_[out++] = ranges_[i];
        }
    }
    ranges_.resize(out);
}

void CharSet::complement() {
    normalise();
    Vector<CodeRange> gaps;
    uint32_t next = 0; // first code point not yet covered
    bool done = false;
    for (const CodeRange& r : ranges_) {
        if (r.lo > next) gaps.push_back({next, r.lo - 1});
        if (r.hi >= kMaxCodePoint) {
            done = true;
            break;
        }
        next = r.hi + 1;
    }
    if (!done) gaps.push_back({next, kMaxCodePoint});
    ranges_.swap(gaps);
}

void CharSet::subtract(const CharSet& other) {
    normalise();
    CharSet rest = other;
    rest.complement();
    // intersection of two normalised lists
    Vector<CodeRange> out;
    std::size_t i = 0, j = 0;
    while (i < ranges_.size() && j < rest.ranges_.size()) {
        const uint32_t lo = std::max(ranges_[i].lo, rest.ranges_[j].lo);
        const uint32_t hi = std::min(ranges_[i].hi, rest.ranges_[j].hi);
        if (lo <= hi) out.push_back({lo, hi});
        if (ranges_[i].hi < rest.ranges_[j].hi) {
            ++i;
        } else {
            ++j;
        }
    }
    ranges_.swap(out);
}

bool CharSet::contains(uint32_t cp) const noexcept {
    // a class is settled before it is matched against; a set still collecting is searched
    if (pending_) {
        for (const CodeRange& r : ranges_)
            if (cp >= r.lo && cp <= r.hi) return true;
        return false;
    }
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), cp,
                               [](uint32_t c, const CodeRange& r) { return c < r.lo; });
    return it != ranges_.begin() && cp <= (it - 1)->hi;
}

} // namespace morvane::validate
