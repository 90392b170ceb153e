// Reference decoding for the streaming parsers (a stand-in with the shared decoder's contract).
#include "parse/sax_tokenizer.h"

#include <cctype>

#include "core/thread_state.h"

namespace morvane::parse {

namespace {

size_t put_utf8(uint32_t cp, char* out) noexcept {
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

} // namespace

// Returns the number of bytes written, not counting the closing NUL. A null pointer or zero
// capacity returns 0 before anything is written, so every later out[o] store has at least one byte
// to land in.
size_t decode_references(const char* src, char* out, size_t capacity) noexcept {
    if (!src || !out || capacity == 0) return 0;
    const bool strict = thread_state().strict_mode != 0;
    // One byte is kept back for the NUL, so o never passes capacity - 1 and the closing out[o]
    // store always fits.
    const size_t limit = capacity - 1;
    size_t o = 0;
    const char* p = src;
    static const struct {
        const char* name;
        size_t length;
        char ch;
    } kPredefined[] = {
        {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"amp;", 4, '&'}, {"apos;", 5, '\''}, {"quot;", 5, '"'}};
    while (*p) {
        if (*p != '&') {
            // When the output is full, decoding stops and the truncated length is returned as a
            // success.
            if (o >= limit) break;
            out[o++] = *p++;
            continue;
        }
        bool done = false;
        for (const auto& e : kPredefined) {
            // Each name carries its ';', so "&lt" without one does not match here and goes on to
            // the numeric or unknown-reference paths.
            if (std::strncmp(p + 1, e.name, e.length) == 0) {
                // A predefined reference that no longer fits ends decoding with the partial text,
                // not with 0.
                if (o >= limit) {
                    out[o] = '\0';
                    return o;
                }
                out[o++] = e.ch;
                p += 1 + e.length;
                done = true;
                break;
            }
        }
        if (done) continue;
        // Numeric form: "&#233;" is decimal and "&#xE9;" is hex; both give code point 233.
        if (p[1] == '#') {
            const bool hex = p[2] == 'x' || p[2] == 'X';
            const char* d = p + (hex ? 3 : 2);
            uint32_t cp = 0;
            const char* q = d;
            for (; *q && *q != ';'; ++q) {
                int v;
                char c = *q;
                if (c >= '0' && c <= '9')
                    v = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    v = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    v = c - 'A' + 10;
                else {
                    out[o] = '\0';
                    return 0;
                }
                cp = cp * (hex ? 16u : 10u) + static_cast<uint32_t>(v);
            }
            // "&#;" has no digits and fails. A reference cut off by the end of the string fails
            // only in strict mode.
            if (q == d || (!*q && strict)) {
                out[o] = '\0';
                return 0;
            }
            if (cp <= 0x10FFFF) {
                char buf[4];
                size_t k = put_utf8(cp, buf);
                // The encoded character is never split: if all k bytes do not fit, the text
                // decoded so far is returned.
                if (o + k > limit) {
                    out[o] = '\0';
                    return o;
                }
                std::memcpy(out + o, buf, k);
                o += k;
            }
            // Steps past the ';'. At the end of the string p stays on the NUL, so the loop ends.
            p = *q ? q + 1 : q;
            continue;
        }
        // In strict mode, an '&' that begins no known reference fails the decode.
        if (strict) {
            out[o] = '\0';
            return 0;
        }
        // not a reference we know: copied through
        if (o >= limit) break;
        // Copies the '&' and the rest of the word up to ';', '<', white space or the end, then the
        // ';'. For example, "&nbsp; x" comes out unchanged.
        out[o++] = *p++;
        while (*p && *p != ';' && *p != '<' && !std::isspace(static_cast<unsigned char>(*p))) {
            if (o >= limit) break;
            out[o++] = *p++;
        }
        if (*p == ';' && o < limit) out[o++] = *p++;
    }
    out[o] = '\0';
    return o;
}

} // namespace morvane::parse
