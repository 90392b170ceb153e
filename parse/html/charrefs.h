// Character references and raw text of the HTML parser: the named reference table, the decoder
// for text and attribute values (HTML rules, or the stricter HTML4 rules), the end of a script
// element's raw text, and the copy of raw text with NUL bytes replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/runtime/arena.h"

namespace morvane::html {

// The code point of the named reference `name` (without ';', case-sensitive) that stands for
// one code point; 0 when there is none.
uint32_t charref_lookup(std::string_view name) noexcept;

// Writes a code point as UTF-8; returns the bytes written (1 to 4).
inline std::size_t write_utf8(char* out, uint32_t cp) noexcept {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// HTML: "preprocessing the input stream": every CR LF pair and every CR alone becomes one LF.
// Rewrites the n bytes at s in place and returns their new length.
std::size_t fold_newlines(char* s, std::size_t n) noexcept;

// Decodes the references of [start, end) into `out`, which has room for end - start bytes (the
// output is never longer than the input). in_attribute: the attribute-value rule for legacy
// names; html5: the HTML standard's rules, else the HTML4 rules; fold: line ends of the input
// fold to LF as they are read (fold_newlines), so a reference to U+000D still gives CR.
// Returns the length written.
std::size_t decode_charrefs_into(const char* start, const char* end, char* out, bool in_attribute,
                                 bool html5, bool fold) noexcept;

// The same into a new NUL-terminated arena string; NULL when memory runs out.
char* decode_charrefs(Arena& arena, const char* start, const char* end, bool in_attribute,
                      bool html5, bool fold, std::size_t* out_length) noexcept;

// The position of the '<' of the end tag that ends a script element's raw text starting at
// `start` (the script data states of the HTML standard, escapes included), or `end`.
const char* script_end_scan(const char* start, const char* end) noexcept;

// NUL-terminated arena copy of the bytes with every NUL byte replaced by U+FFFD, and with
// `fold` line ends folded as fold_newlines does (bytes of the input, not decoded text); NULL
// when memory runs out. `out_length` (may be NULL) receives the copy's length.
char* copy_replace_nul(Arena& arena, const char* bytes, std::size_t length, bool fold,
                       std::size_t* out_length) noexcept;

} // namespace morvane::html
