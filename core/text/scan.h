// Byte scans shared by the parsers, the reference decoder and the serializer: find one byte
// (memchr), find the first of a small set of bytes (word-at-a-time), skip XML white space and
// find the next byte that needs escaping. Every routine takes a half-open range [p, end) and
// returns a pointer inside it, or `end` when nothing is found; none reads outside the range.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvane {

namespace swar {

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
inline constexpr uint64_t kHigh = 0x8080808080808080ull;

inline uint64_t load(const char* p) noexcept {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

constexpr uint64_t broadcast(unsigned char b) noexcept {
    return kOnes * b;
}

// High bit set in exactly the bytes of `w` that are zero (no borrow between bytes, so the
// mask is exact and the lowest/highest set bit is right on either byte order).
constexpr uint64_t zero_bytes(uint64_t w) noexcept {
    return ~(((w & kLow7) + kLow7) | w | kLow7);
}

// High bit set in exactly the bytes of `w` equal to the broadcast byte `pattern`.
constexpr uint64_t eq_bytes(uint64_t w, uint64_t pattern) noexcept {
    return zero_bytes(w ^ pattern);
}

// High bit set in exactly the bytes of `w` below `n` (n <= 128).
constexpr uint64_t lt_bytes(uint64_t w, unsigned char n) noexcept {
    // (b & 0x7F) + (128 - n) sets bit 7 iff (b & 0x7F) >= n; bytes >= 0x80 are masked out
    // through `w` itself.
    return ~(((w & kLow7) + broadcast(static_cast<unsigned char>(128 - n))) | w) & kHigh;
}

// The byte-order dependent helpers below take the order as a template argument (the machine's
// by default), so that tests can check the big-endian forms on words loaded in that order.

// For finding the first byte equal to `pattern` only: marks that byte, and perhaps bytes after
// it in memory order but never one before it. On little-endian machines this is the cheaper
// has-zero formula (its borrows run toward later bytes); elsewhere the exact eq_bytes.
template <std::endian Order = std::endian::native>
constexpr uint64_t first_eq_bytes(uint64_t w, uint64_t pattern) noexcept {
    if constexpr (Order == std::endian::little) {
        const uint64_t t = w ^ pattern;
        return (t - kOnes) & ~t & kHigh;
    } else {
        return eq_bytes(w, pattern);
    }
}

// True when some byte of `w` is below `n` (n <= 128); byte order does not matter.
constexpr bool has_byte_below(uint64_t w, unsigned char n) noexcept {
    return ((w - broadcast(n)) & ~w & kHigh) != 0;
}

// Every bit of the bytes that come before the first marked byte of a non-zero mask, in memory
// order: AND it with another mask to keep only the marks that precede that byte.
template <std::endian Order = std::endian::native>
inline uint64_t before_first(uint64_t mask) noexcept {
    if constexpr (Order == std::endian::little) {
        return (mask & (0 - mask)) - 1;
    } else {
        const int lead = std::countl_zero(mask); // the marked bit is bit 63 - lead
        return lead == 0 ? 0 : ~uint64_t{0} << (64 - lead);
    }
}

// Byte index (in memory order) of the first marked byte of a non-zero mask.
template <std::endian Order = std::endian::native>
inline std::size_t first_index(uint64_t mask) noexcept {
    if constexpr (Order == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(mask)) >> 3;
    else
        return static_cast<std::size_t>(std::countl_zero(mask)) >> 3;
}

} // namespace swar

// XML 1.0 section 2.3 production S: space, tab, line feed, carriage return.
constexpr bool is_xml_space(unsigned char c) noexcept {
    return c <= 0x20 &&
           ((1ull << c) & ((1ull << 0x20) | (1ull << 0x09) | (1ull << 0x0A) | (1ull << 0x0D))) != 0;
}

// First `b` in [p, end), or end.
inline const char* scan_find_byte(const char* p, const char* end, char b) noexcept {
    if (p >= end) return end;
    const void* hit =
        std::memchr(p, static_cast<unsigned char>(b), static_cast<std::size_t>(end - p));
    return hit ? static_cast<const char*>(hit) : end;
}

// First byte of [p, end) equal to one of the N given bytes (1 to 4), or end. Eight bytes are
// tested per step; the tail runs byte by byte.
template <std::size_t N>
inline const char* scan_find_any(const char* p, const char* end, const char (&bytes)[N]) noexcept {
    static_assert(N >= 1 && N <= 4, "1 to 4 bytes");
    uint64_t pattern[N];
    for (std::size_t i = 0; i < N; ++i)
        pattern[i] = swar::broadcast(static_cast<unsigned char>(bytes[i]));
    while (end - p >= 8) {
        const uint64_t w = swar::load(p);
        uint64_t mask = 0;
        for (std::size_t i = 0; i < N; ++i) mask |= swar::eq_bytes(w, pattern[i]);
        if (mask) return p + swar::first_index(mask);
        p += 8;
    }
    for (; p < end; ++p)
        for (std::size_t i = 0; i < N; ++i)
            if (*p == bytes[i]) return p;
    return end;
}

inline const char* scan_find_any(const char* p, const char* end, char a, char b) noexcept {
    const char set[2] = {a, b};
    return scan_find_any(p, end, set);
}
inline const char* scan_find_any(const char* p, const char* end, char a, char b, char c) noexcept {
    const char set[3] = {a, b, c};
    return scan_find_any(p, end, set);
}
inline const char* scan_find_any(const char* p, const char* end, char a, char b, char c,
                                 char d) noexcept {
    const char set[4] = {a, b, c, d};
    return scan_find_any(p, end, set);
}

// First byte of [p, end) that is not XML white space, or end. Runs are usually short
// (indentation), so one test per byte; long runs of spaces go eight at a time.
inline const char* scan_skip_space(const char* p, const char* end) noexcept {
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!is_xml_space(c)) return p;
        if (c == ' ' && end - p >= 9) {
            const uint64_t w = swar::load(p + 1);
            const uint64_t other = ~swar::eq_bytes(w, swar::broadcast(' ')) & swar::kHigh;
            if (!other) {
                p += 9;
                continue;
            }
            p += 1 + swar::first_index(other); // the next byte that is not a space
            continue;
        }
        ++p;
    }
    return end;
}

// Text content: the first '&', '<' or '>' (the bytes a text node's writer replaces), or end.
inline const char* scan_text_escape(const char* p, const char* end) noexcept {
    return scan_find_any(p, end, '&', '<', '>');
}

// Attribute values in double quotes: the first byte among '&', '<', '>', '"', tab, line feed
// and carriage return, or end.
inline const char* scan_attribute_escape(const char* p, const char* end) noexcept {
    while (end - p >= 8) {
        const uint64_t w = swar::load(p);
        // Control bytes below 0x0E cover tab, LF and CR; other control bytes are rejected
        // below, after the word test (they are rare in attribute values).
        const uint64_t mask = swar::eq_bytes(w, swar::broadcast('&')) |
                              swar::eq_bytes(w, swar::broadcast('<')) |
                              swar::eq_bytes(w, swar::broadcast('>')) |
                              swar::eq_bytes(w, swar::broadcast('"')) | swar::lt_bytes(w, 0x0E);
        if (!mask) {
            p += 8;
            continue;
        }
        const char* hit = p + swar::first_index(mask);
        const unsigned char c = static_cast<unsigned char>(*hit);
        if (c >= 0x0E || c == '\t' || c == '\n' || c == '\r') return hit;
        p = hit + 1; // another control byte: written unchanged
    }
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\t' || c == '\n' || c == '\r')
            return p;
    }
    return end;
}

} // namespace morvane
