// Byte classes and the scans the streaming parsers run on their hot paths: name bytes,
// white space, three-byte terminators, line feeds. Everything here is inline and table driven;
// the only calls out are memchr-class routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvane::parse {

enum ByteClass : uint8_t {
    kSpace = 1,     // TAB, LF, CR, space
    kNameStart = 2, // A-Z a-z _ and every byte >= 0x80 (a UTF-8 lead or continuation byte)
    kNameChar = 4,  // name start plus - . 0-9 :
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
        c[static_cast<unsigned char>(':')] = kNameChar;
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

namespace morvane::parse {

// Decodes the five predefined entity references and character references of the NUL-terminated
// `source` into `out` (capacity bytes, always NUL-terminated); the number of bytes written, 0 on
// failure (strict mode: an undecodable reference). Same contract as the shared reference
// decoder, which replaces it once that is in place.
size_t decode_references(const char* source, char* out, size_t capacity) noexcept;

} // namespace morvane::parse
