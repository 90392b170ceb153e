// Byte scans shared by the parsers, the reference decoder and the serializer: find one byte
// (memchr), find the first of a small set of bytes (word-at-a-time), skip XML white space, find
// the next byte that needs escaping, and the tree parser's runs (text up to its '<', an attribute
// value up to its quote, the input copied while zero bytes are looked for). Every routine takes
// a half-open range [p, end) and returns a pointer inside it, or `end` when nothing is found;
// none reads outside the range.
//
// The parser's runs go 16 bytes at a time with SSE2, which every x86-64 processor has (no
// run-time dispatch); elsewhere they go 8 bytes at a time in a general-purpose register. Both
// forms are always compiled (namespace scan_portable holds the second) so that tests hold them
// to the same answers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define MORVANE_SCAN_SSE2 1
#else
#define MORVANE_SCAN_SSE2 0
#endif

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

// ---- The tree parser's runs -------------------------------------------------------------

// What a scan noted before the byte it stopped at.
struct RunFlags {
    bool amp = false; // a '&'
    bool cr = false;  // a carriage return
    bool ws = false;  // tab, line feed or carriage return (attribute values)
    bool lt = false;  // a '<' (attribute values)
};

namespace scan_portable {

// 0x80 in the bytes of w equal to c.
inline uint64_t eq(uint64_t w, char c) noexcept {
    return swar::eq_bytes(w, swar::broadcast(static_cast<unsigned char>(c)));
}

// Copies n bytes from src to dst; true when one of them is a zero byte.
inline bool copy_find_zero(char* dst, const char* src, std::size_t n) noexcept {
    uint64_t zero = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t w = swar::load(src + i);
        std::memcpy(dst + i, &w, 8);
        zero |= swar::zero_bytes(w);
    }
    bool found = zero != 0;
    for (; i < n; ++i) found |= (dst[i] = src[i]) == '\0';
    return found;
}

// Character data that ends in its first 8 bytes with no '&' or carriage return before the '<':
// that '<'; NULL otherwise.
inline const char* text_short(const char* p, const char* end) noexcept {
    if (end - p < 8) return nullptr;
    const uint64_t w = swar::load(p);
    const uint64_t lt = eq(w, '<');
    if (!lt || ((eq(w, '&') | eq(w, '\r')) & swar::before_first(lt))) return nullptr;
    return p + swar::first_index(lt);
}

// Character data: the first '<' in [p, end), or end; notes '&' and CR before it.
inline const char* text_run(const char* p, const char* end, RunFlags* f) noexcept {
    bool amp = false, cr = false;
    for (; end - p >= 8; p += 8) {
        const uint64_t w = swar::load(p);
        const uint64_t lt = eq(w, '<');
        uint64_t a = eq(w, '&'), c = eq(w, '\r');
        if (lt) {
            const uint64_t before = swar::before_first(lt);
            f->amp |= amp || (a & before) != 0;
            f->cr |= cr || (c & before) != 0;
            return p + swar::first_index(lt);
        }
        amp |= a != 0;
        cr |= c != 0;
    }
    for (; p < end && *p != '<'; ++p) {
        amp |= *p == '&';
        cr |= *p == '\r';
    }
    f->amp |= amp;
    f->cr |= cr;
    return p;
}

// An attribute value: the first `quote` in [p, end), or end; notes '&', tab/LF/CR and '<'
// before it.
inline const char* attribute_run(const char* p, const char* end, char quote, RunFlags* f) noexcept {
    uint64_t amp = 0, ws = 0, lt = 0;
    for (; end - p >= 8; p += 8) {
        const uint64_t w = swar::load(p);
        const uint64_t q = eq(w, quote);
        uint64_t a = eq(w, '&'), s = eq(w, '\t') | eq(w, '\n') | eq(w, '\r'), l = eq(w, '<');
        if (q) {
            const uint64_t before = swar::before_first(q);
            amp |= a & before;
            ws |= s & before;
            lt |= l & before;
            f->amp |= amp != 0;
            f->ws |= ws != 0;
            f->lt |= lt != 0;
            return p + swar::first_index(q);
        }
        amp |= a;
        ws |= s;
        lt |= l;
    }
    f->amp |= amp != 0;
    f->ws |= ws != 0;
    f->lt |= lt != 0;
    for (; p < end && *p != quote; ++p) {
        const char c = *p;
        f->amp |= c == '&';
        f->ws |= c == '\t' || c == '\n' || c == '\r';
        f->lt |= c == '<';
    }
    return p;
}

} // namespace scan_portable

#if MORVANE_SCAN_SSE2
namespace scan_sse2 {

inline __m128i load16(const char* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline unsigned eq16(__m128i v, char c) noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}

inline bool copy_find_zero(char* dst, const char* src, std::size_t n) noexcept {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = load16(src + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
        acc = _mm_or_si128(acc, _mm_cmpeq_epi8(v, zero));
    }
    const bool in_tail = scan_portable::copy_find_zero(dst + i, src + i, n - i);
    return in_tail || _mm_movemask_epi8(acc) != 0;
}

// Character data that ends in its first 16 bytes with no '&' or carriage return before the
// '<': that '<'; NULL otherwise.
inline const char* text_short(const char* p, const char* end) noexcept {
    if (end - p < 16) return nullptr;
    const __m128i v = load16(p);
    const unsigned lt = eq16(v, '<');
    const unsigned other = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))));
    if (lt && !(other & ((lt & (0u - lt)) - 1))) return p + std::countr_zero(lt);
    return nullptr;
}

inline const char* text_run(const char* p, const char* end, RunFlags* f) noexcept {
    // most runs end in their first 16 bytes with nothing to note: one test finds that
    if (const char* lt = text_short(p, end)) return lt;
    unsigned amp = 0, cr = 0;
    for (; end - p >= 16; p += 16) {
        const __m128i v = load16(p);
        const unsigned lt = eq16(v, '<');
        const unsigned a = eq16(v, '&'), c = eq16(v, '\r');
        if (lt) {
            const unsigned before = (lt & (0u - lt)) - 1; // the bytes before the first '<'
            f->amp |= (amp | (a & before)) != 0;
            f->cr |= (cr | (c & before)) != 0;
            return p + std::countr_zero(lt);
        }
        amp |= a;
        cr |= c;
    }
    f->amp |= amp != 0;
    f->cr |= cr != 0;
    return scan_portable::text_run(p, end, f);
}

inline const char* attribute_run(const char* p, const char* end, char quote, RunFlags* f) noexcept {
    if (end - p >= 16) {
        // Most values end in their first 16 bytes with nothing to note: one test finds that.
        // Bytes up to 0x0D stand for tab, line feed and carriage return here; the others among
        // them send the value to the exact loop below, as the rest do.
        const __m128i v = load16(p);
        const unsigned q = eq16(v, quote);
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x0D)), v);
        const unsigned other = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                                           low)));
        if (q && !(other & ((q & (0u - q)) - 1))) return p + std::countr_zero(q);
    }
    unsigned amp = 0, ws = 0, lt = 0;
    for (; end - p >= 16; p += 16) {
        const __m128i v = load16(p);
        const unsigned q = eq16(v, quote);
        const unsigned a = eq16(v, '&'), l = eq16(v, '<');
        const unsigned s = eq16(v, '\t') | eq16(v, '\n') | eq16(v, '\r');
        if (q) {
            const unsigned before = (q & (0u - q)) - 1;
            f->amp |= (amp | (a & before)) != 0;
            f->ws |= (ws | (s & before)) != 0;
            f->lt |= (lt | (l & before)) != 0;
            return p + std::countr_zero(q);
        }
        amp |= a;
        ws |= s;
        lt |= l;
    }
    f->amp |= amp != 0;
    f->ws |= ws != 0;
    f->lt |= lt != 0;
    return scan_portable::attribute_run(p, end, quote, f);
}

} // namespace scan_sse2
namespace scan_fast = scan_sse2;
#else
namespace scan_fast = scan_portable;
#endif

// Copies n bytes from src to dst (which must not overlap); true when one of them is zero.
inline bool scan_copy_find_zero(char* dst, const char* src, std::size_t n) noexcept {
    return scan_fast::copy_find_zero(dst, src, n);
}

// The '<' that ends a run of character data when it comes early (within 16 bytes with SSE2,
// else 8) with no '&' or carriage return before it; NULL otherwise, when the run needs
// scan_text_run. A quick test for the short runs between tags.
inline const char* scan_text_short(const char* p, const char* end) noexcept {
    return scan_fast::text_short(p, end);
}

// Character data: the first '<' in [p, end), or end. Sets f->amp and f->cr when a '&' or a
// carriage return comes before it (flags already set stay set).
inline const char* scan_text_run(const char* p, const char* end, RunFlags* f) noexcept {
    return scan_fast::text_run(p, end, f);
}

// An attribute value: the first `quote` byte in [p, end), or end. Sets f->amp, f->ws (tab,
// line feed, carriage return) and f->lt when such bytes come before it.
inline const char* scan_attribute_run(const char* p, const char* end, char quote,
                                      RunFlags* f) noexcept {
    return scan_fast::attribute_run(p, end, quote, f);
}

} // namespace morvane
