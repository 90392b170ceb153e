// The structural digest of a node and its subtree: 64-bit FNV-1a steps over names, namespaces,
// declarations, attributes (as a set unless order is asked for) and children, with a starting
// value per node kind. Not cryptographic: it tells equal subtrees apart from changed ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/dom/node.h"
#include "core/runtime/heap.h"

namespace morvane {

// Flag bits of the digest (other bits are carried along and mean nothing).
inline constexpr int32_t kDigestSkipBlankText = 1; // text children of white space only are left out
inline constexpr int32_t kDigestAttrOrder = 2;     // attributes count in chain order

inline constexpr uint64_t kFnvPrime = 0x100000001B3ull;

inline uint64_t digest_mix_bytes(uint64_t h, const char* p, std::size_t n) noexcept {
    // The length goes in first, so that "ab" + "c" and "a" + "bc" differ.
    h = (h ^ (static_cast<uint64_t>(n) + 1)) * kFnvPrime;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * kFnvPrime;
    return h;
}
inline uint64_t digest_mix_string(uint64_t h, std::string_view s) noexcept {
    return digest_mix_bytes(h, s.data(), s.size());
}
inline uint64_t digest_mix_u64(uint64_t h, uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * kFnvPrime;
    return h;
}

// The flags of one exported call: MORVANE_DIGEST_ATTR_ORDER set to a text that starts with
// anything but '0' adds kDigestAttrOrder. Read once per call (every node of the call sees the
// same setting).
int32_t digest_flags_with_environment(int32_t flags) noexcept;

// A text node that is empty or holds only TAB, LF, CR and space.
bool is_blank_text_node(const MorvaneNode* n) noexcept;

// Digests of the elements already computed during one comparison, so that nested subtrees are
// digested once however often they are asked for. Only elements with element children are
// kept (the others cost no more to digest again than to look up): an open-addressing table of
// (node, digest) pairs, grown at half load.
class DigestMemo {
public:
    bool find(const MorvaneNode* n, uint64_t* digest) const noexcept {
        if (slots_.empty()) return false;
        for (std::size_t i = slot_of(n);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].node == n) {
                *digest = slots_[i].digest;
                return true;
            }
            if (!slots_[i].node) return false;
        }
    }
    // May throw std::bad_alloc.
    void insert(const MorvaneNode* n, uint64_t digest) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        std::size_t i = slot_of(n);
        while (slots_[i].node && slots_[i].node != n) i = (i + 1) & (slots_.size() - 1);
        if (!slots_[i].node) ++count_;
        slots_[i] = Slot{n, digest};
    }
    static bool worth_keeping(const MorvaneNode* n) noexcept {
        return n->kind == NodeKind::element &&
               tree_first_element_child(static_cast<const MorvaneElement*>(n)) != nullptr;
    }

private:
    struct Slot {
        const MorvaneNode* node;
        uint64_t digest;
    };
    std::size_t slot_of(const MorvaneNode* n) const noexcept {
        uint64_t h = (reinterpret_cast<uintptr_t>(n) >> 4) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h >> 20) & (slots_.size() - 1);
    }
    void grow() {
        Vector<Slot> old(slots_.empty() ? 1024 : slots_.size() * 2, Slot{nullptr, 0});
        old.swap(slots_);
        count_ = 0;
        for (const Slot& s : old)
            if (s.node) insert(s.node, s.digest);
    }
    Vector<Slot> slots_;
    std::size_t count_ = 0;
};

// The digest of `node` (0 for NULL and for kinds without a digest: doctype, entity reference,
// document node). Iterative: depth is bounded by memory only. When working memory runs out,
// *failed is set and the value means nothing. With `memo`, every element digest computed is
// recorded there and recorded ones are reused.
uint64_t node_digest(MorvaneNode* node, int32_t flags, DigestMemo* memo, bool* failed) noexcept;

} // namespace morvane
