// Text resources of parse="text" includes: bytes decoded to UTF-8 by the include's encoding,
// with the parser's converters, and checked to hold only characters XML allows.
#include <cstring>
#include <strings.h>

#include "parse/xml/encoding.h"
#include "validate/xinclude/xinclude.h"

namespace morvane::validate {

namespace {

// Compares the encoding label with each alias, ignoring case.
bool named(const char* encoding, std::initializer_list<const char*> names) noexcept {
    for (const char* n : names)
        if (strcasecmp(encoding, n) == 0) return true;
    return false;
}

// XML 1.0 production [2] Char over well-formed UTF-8 (no overlong forms, no surrogates).
bool xml_characters(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = p[i];
        uint32_t cp = 0;
        std::size_t len = 0;
        // Lead bytes C0 and C1 reach no branch, since two-byte forms from them would only encode
        // values below 0x80; F5 and above would start values past 0x10FFFF, and 80 to BF cannot
        // lead.
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            len = 4;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is rejected.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong three- and four-byte forms fail here: E0 80 80 decodes to 0, below 0x800.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        // Surrogates lie in the gap between 0xD7FF and 0xE000, so ED A0 80 (0xD800) fails; 0xFFFE,
        // 0xFFFF and controls other than tab, LF and CR fail as well.
        const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                             (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
        if (!allowed) return false;
        i += len;
    }
    return true;
}

bool from_utf16(std::string_view bytes, int order, String* out) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // An odd byte count cannot be made of whole two-byte units.
    if (bytes.size() % 2 != 0) return false;
    // A two-byte unit becomes at most three UTF-8 bytes and a four-byte surrogate pair at most
    // four, so bytes / 2 * 3 covers any output, plus one byte.
    out->resize(bytes.size() / 2 * 3 + 1);
    // SIZE_MAX is the starting value; the conversion counts as failed when the transcoder changes
    // it.
    std::size_t bad = SIZE_MAX;
    const std::size_t n =
        parse::utf16_transcode(data, bytes.size(), out->data(), out->size(), order, false, &bad);
    if (bad != SIZE_MAX) return false;
    out->resize(n);
    return true;
}

} // namespace

bool xinclude_decode_text(std::string_view bytes, const char* encoding, String* out) {
    out->clear();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const bool unnamed = !encoding || !*encoding;
    // without an encoding attribute the bytes name their own when they can: a UTF-16
    // byte-order mark, or an XML declaration written in UTF-16 without one
    const bool le_mark = n >= 2 && data[0] == 0xFF && data[1] == 0xFE;
    const bool be_mark = n >= 2 && data[0] == 0xFE && data[1] == 0xFF;
    const bool le_decl = n >= 4 && data[0] == '<' && data[1] == 0 && data[2] == '?' && data[3] == 0;
    const bool be_decl = n >= 4 && data[0] == 0 && data[1] == '<' && data[2] == 0 && data[3] == '?';
    // Order 1 goes with the little-endian signs (FF FE, or '<' 0 '?' 0) and order 2 with the
    // big-endian ones.
    if (unnamed && (le_mark || le_decl)) {
        if (!from_utf16(bytes, 1, out)) return false;
    } else if (unnamed && (be_mark || be_decl)) {
        if (!from_utf16(bytes, 2, out)) return false;
    } else if (unnamed || named(encoding, {"UTF-8", "UTF8"})) {
        if (n >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) bytes.remove_prefix(3);
        out->assign(bytes);
    } else if (named(encoding, {"UTF-16", "UTF16"})) {
        // the byte-order mark decides; without one the order is unknown
        if (n < 2) {
            // Zero bytes decode to empty text; a single byte fails.
            if (n != 0) return false;
        } else if (data[0] == 0xFF && data[1] == 0xFE) {
            if (!from_utf16(bytes, 1, out)) return false;
        } else if (data[0] == 0xFE && data[1] == 0xFF) {
            if (!from_utf16(bytes, 2, out)) return false;
        } else {
            return false;
        }
    } else if (named(encoding, {"UTF-16LE"})) {
        if (!from_utf16(bytes, 1, out)) return false;
    } else if (named(encoding, {"UTF-16BE"})) {
        if (!from_utf16(bytes, 2, out)) return false;
    } else if (named(encoding,
                     {"ISO-8859-1", "ISO8859-1", "ISO_8859-1", "LATIN1", "LATIN-1", "L1"})) {
        // Each Latin-1 byte becomes at most two UTF-8 bytes, so n * 2 is enough before trimming to
        // the converter's count.
        out->resize(n * 2);
        out->resize(parse::latin1_to_utf8(data, n, out->data()));
    } else if (named(encoding, {"US-ASCII", "ASCII"})) {
        // Any byte at or above 0x80 is outside US-ASCII and fails the whole text.
        for (std::size_t i = 0; i < n; ++i)
            if (data[i] >= 0x80) return false;
        out->assign(bytes);
    } else {
        return false;
    }
    // a byte-order mark that the converters kept
    if (out->size() >= 3 && static_cast<unsigned char>((*out)[0]) == 0xEF &&
        static_cast<unsigned char>((*out)[1]) == 0xBB &&
        static_cast<unsigned char>((*out)[2]) == 0xBF)
        out->erase(0, 3);
    // Every decoding ends here, so text holding U+0000 or U+FFFE, for example, is refused whatever
    // encoding produced it.
    return xml_characters(*out);
}

} // namespace morvane::validate
