// Byte classes and the scans the streaming parsers run on their hot paths: name bytes,
// white space, three-byte terminators, line feeds. Everything here is inline and table driven;
// the only calls out are memchr-class routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/text/scan.h"

namespace morvane::parse {

enum ByteClass : uint8_t {
    kSpace = 1,     // TAB, LF, CR, space
    kNameStart = 2, // A-Z a-z _ : and every byte >= 0x80 (XML 1.0 section 2.3; UTF-8 bytes
                    // of a multi-byte character count as name bytes without further checks)
    kNameChar = 4,  // name start plus - . 0-9
};

struct ByteClassTable {
    uint8_t c[256];
    constexpr ByteClassTable() : c{} {
        c[static_cast<unsigned char>('\t')] = kSpace;
        c[static_cast<unsigned char>('\n')] = kSpace;
        c[static_cast<unsigned char>('\r')] = kSpace;
        c[static_cast<unsigned char>(' ')] = kSpace;
        for (int b = 'A'; b <= 'Z'; ++b) c[b] = kNameStart | kNameChar;
        for (int b = 'a'; b <= 'z'; ++b) c[b] = kNameStart | kNameChar;
        for (int b = 0x80; b <= 0xFF; ++b) c[b] = kNameStart | kNameChar;
        c[static_cast<unsigned char>('_')] = kNameStart | kNameChar;
        for (int b = '0'; b <= '9'; ++b) c[b] = kNameChar;
        c[static_cast<unsigned char>('-')] = kNameChar;
        c[static_cast<unsigned char>('.')] = kNameChar;
        c[static_cast<unsigned char>(':')] = kNameStart | kNameChar;
    }
};

inline constexpr ByteClassTable kByteClass{};

inline bool is_space(char b) noexcept {
    return kByteClass.c[static_cast<unsigned char>(b)] & kSpace;
}
inline bool is_name_start(char b) noexcept {
    return kByteClass.c[static_cast<unsigned char>(b)] & kNameStart;
}
inline bool is_name_char(char b) noexcept {
    return kByteClass.c[static_cast<unsigned char>(b)] & kNameChar;
}

inline const char* skip_name(const char* p, const char* end) noexcept {
    while (p < end && is_name_char(*p)) ++p;
    return p;
}

inline const char* skip_space(const char* p, const char* end) noexcept {
    while (p < end && is_space(*p)) ++p;
    return p;
}

inline const char* find_byte(const char* p, const char* end, char b) noexcept {
    return p < end ? static_cast<const char*>(std::memchr(p, b, static_cast<size_t>(end - p)))
                   : nullptr;
}

// Equality of two short byte strings without a library call: names are compared on every
// start and end tag. Word loads never reach past n bytes.
inline bool same_bytes(const char* a, const char* b, size_t n) noexcept {
    if (n >= 8) {
        uint64_t x, y;
        for (size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        std::memcpy(&x, a + n - 8, 8);
        std::memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// First '<', '&' or CR in [p, end), or end: the bytes that end plain text. Short runs (the white
// space between tags) are scanned eight bytes at a time in registers; long ones go to memchr.
inline const char* find_text_stop(const char* p, const char* end) noexcept {
    const char* stop = end - p > 64 ? p + 64 : end;
    while (stop - p >= 8) {
        const uint64_t w = swar::load(p);
        const uint64_t hit = swar::first_eq_bytes(w, swar::broadcast('<')) |
                             swar::first_eq_bytes(w, swar::broadcast('&')) |
                             swar::first_eq_bytes(w, swar::broadcast('\r'));
        if (hit) return p + swar::first_index(hit);
        p += 8;
    }
    if (stop == end) {
        while (p < end && *p != '<' && *p != '&' && *p != '\r') ++p;
        return p;
    }
    const char* lt = find_byte(p, end, '<');
    const char* limit = lt ? lt : end;
    const char* amp = find_byte(p, limit, '&');
    const char* cr = find_byte(p, amp ? amp : limit, '\r');
    return cr ? cr : amp ? amp : limit;
}

// True when [p, p + n) holds a byte below 0x0E (TAB, LF and CR among them), word at a time.
inline bool has_low_control(const char* p, size_t n) noexcept {
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (swar::has_byte_below(swar::load(p + i), 0x0E)) return true;
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) < 0x0E) return true;
    return false;
}

// XML 1.0 section 2.11: CR LF and a lone CR become LF. In place; the new length.
inline size_t normalize_line_ends(char* s, size_t n) noexcept {
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '\r') {
            s[o++] = '\n';
            if (i + 1 < n && s[i + 1] == '\n') ++i;
        } else {
            s[o++] = s[i];
        }
    }
    return o;
}

// XML 1.0 section 3.3.3: in an attribute value TAB, LF, CR and CR LF each become one space.
// Copies n bytes of `s` into `out`; the new length.
inline size_t normalize_value_space(const char* s, size_t n, char* out) noexcept {
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        const char b = s[i];
        if (b == '\t' || b == '\n' || b == '\r') {
            out[o++] = ' ';
            if (b == '\r' && i + 1 < n && s[i + 1] == '\n') ++i;
        } else {
            out[o++] = b;
        }
    }
    return o;
}

// Number of line feeds in [p, end); `last` receives the position of the last one (unchanged when
// there is none). A plain counting loop: compilers vectorise it.
inline size_t count_line_feeds(const char* p, const char* end, const char*& last) noexcept {
    size_t n = 0;
    for (const char* q = p; q < end; ++q) n += (*q == '\n');
    if (n) {
        const char* q = end;
        while (*--q != '\n') {
        }
        last = q;
    }
    return n;
}

// The first '>' in [from, end) whose `run` preceding bytes all equal `c`, looking back no
// further than `floor` (so the "--" of "<!--" cannot close "<!-->"). NULL when none.
inline const char* find_close(const char* floor, const char* from, const char* end, char c,
                              int run) noexcept {
    for (const char* q = find_byte(from, end, '>'); q; q = find_byte(q + 1, end, '>')) {
        if (q - floor < run) continue;
        bool ok = true;
        for (int k = 1; k <= run; ++k) ok = ok && q[-k] == c;
        if (ok) return q;
    }
    return nullptr;
}

} // namespace morvane::parse
