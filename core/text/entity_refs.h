// Recognition of one entity or character reference and the UTF-8 writer, shared by the
// reference decoder and the general entity expander so that both read references alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvane {

enum class RefKind : uint8_t {
    character, // &#N; or &#xH; (code_point holds the value, saturated)
    named,     // &Name; (name holds the name)
    bad,       // an '&' that begins no well-formed reference
};

struct ParsedRef {
    RefKind kind;
    bool unterminated;   // character reference that runs to the end of the input without ';'
    uint32_t code_point; // character: the value, saturated at kCodePointSaturated
    std::size_t length;  // bytes from the '&' through the ';' (bad: 1)
    std::string_view name;
};

// A value above the Unicode range stays above it however many digits follow, so that
// "&#4294967361;" never wraps round to 'A'.
inline constexpr uint32_t kCodePointSaturated = 0x110000;

// XML 1.0 section 2.2 production Char.
constexpr bool is_xml_char(uint32_t c) noexcept {
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
    if (c < 0xD800) return true;
    if (c < 0xE000) return false;
    if (c < 0x10000) return c <= 0xFFFD;
    return c <= 0x10FFFF;
}

// XML 1.0 (fifth edition) section 2.3: NameStartChar and NameChar above ASCII.
constexpr bool is_name_start_code_point(uint32_t c) noexcept {
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C ||
           c == 0x200D || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
           (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
constexpr bool is_name_code_point(uint32_t c) noexcept {
    return is_name_start_code_point(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || c == 0x203F ||
           c == 0x2040;
}

// Bytes of one well-formed UTF-8 character at p (shortest form, no surrogate, at most
// U+10FFFF) and its code point; 0 when the bytes there are not one.
inline std::size_t utf8_decode(const unsigned char* p, const unsigned char* end,
                               uint32_t* cp) noexcept {
    unsigned char c = p[0];
    std::size_t n;
    uint32_t v;
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, v = c & 0x1Fu;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, v = c & 0x0Fu;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, v = c & 0x07u;
    else
        return 0;
    if (static_cast<std::size_t>(end - p) < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (p[i] & 0x3Fu);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return n;
}

// The byte the predefined entity `name` stands for (lt gt amp apos quot), or 0.
constexpr char predefined_entity(std::string_view name) noexcept {
    switch (name.size()) {
    case 2:
        if (name[1] != 't') return 0;
        return name[0] == 'l' ? '<' : name[0] == 'g' ? '>' : 0;
    case 3:
        return name == "amp" ? '&' : 0;
    case 4:
        return name == "apos" ? '\'' : name == "quot" ? '"' : 0;
    default:
        return 0;
    }
}

constexpr bool is_name_start_byte(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
constexpr bool is_name_byte(unsigned char c) noexcept {
    return is_name_start_byte(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Reads the reference that starts at the '&' at `p` (p < end).
inline ParsedRef parse_reference(const char* p, const char* end) noexcept {
    ParsedRef r{RefKind::bad, false, 0, 1, {}};
    const char* q = p + 1;
    if (q == end) return r;
    if (*q == '#') {
        ++q;
        bool hex = false;
        if (q < end && (*q == 'x' || *q == 'X')) {
            hex = true;
            ++q;
        }
        const char* digits = q;
        uint32_t value = 0;
        for (; q < end; ++q) {
            const unsigned char c = static_cast<unsigned char>(*q);
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                d = (c | 0x20) - 'a' + 10;
            else
                break;
            value = value * (hex ? 16 : 10) + d;
            if (value > kCodePointSaturated) value = kCodePointSaturated;
        }
        if (q == digits) return r; // "&#", "&#x" or "&#;": no digits
        if (q == end) {
            r.unterminated = true;
        } else if (*q != ';') {
            return r; // a byte that is not a digit of the base
        } else {
            ++q;
        }
        r.kind = RefKind::character;
        r.code_point = value;
        r.length = static_cast<std::size_t>(q - p);
        return r;
    }
    if (!is_name_start_byte(static_cast<unsigned char>(*q))) return r;
    const char* name = q;
    while (q < end && is_name_byte(static_cast<unsigned char>(*q))) ++q;
    if (q == end || *q != ';') return r;
    r.kind = RefKind::named;
    r.name = std::string_view(name, static_cast<std::size_t>(q - name));
    r.length = static_cast<std::size_t>(q + 1 - p);
    return r;
}

// UTF-8 form of a code point up to 0x10FFFF; returns the byte count (1 to 4).
inline std::size_t encode_utf8(uint32_t c, char* out) noexcept {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

inline constexpr uint32_t kReplacementCharacter = 0xFFFD;

// The bytes a reference decodes to, under the strict or lenient rules: a character reference
// to a non-Char gives U+FFFD when lenient; a character reference without ';' at the very end
// of the input is accepted when lenient. Returns the byte count, 0 when the reference is not
// decodable (strict: the read fails; lenient: the '&' is copied and the rest read as text).
// Named references other than the predefined five are left to the caller.
inline std::size_t decode_character_ref(const ParsedRef& r, bool strict, char* out) noexcept {
    uint32_t c = r.code_point;
    if (r.unterminated && strict) return 0;
    if (!is_xml_char(c)) {
        if (strict) return 0;
        c = kReplacementCharacter;
    }
    return encode_utf8(c, out);
}

} // namespace morvane
