// UTF-16 detection and conversion, Latin-1 detection and conversion.
#include "parse/xml/encoding.h"

#include "core/text/entity_refs.h"

#include <cstring>
#include <string_view>

namespace morvane::parse {

int utf16_sniff(const unsigned char* data, std::size_t length) noexcept {
    if (!data || length < 4) return 0;
    // One below the scanned length so that data[k + 1] stays inside the input; the length check
    // above keeps it from wrapping below zero.
    std::size_t lim = (length < 100 ? length : 100) - 1;
    int le = 0, be = 0;
    for (std::size_t k = 0; k < lim; ++k) {
        bool printable = data[k] >= 0x20 && data[k] <= 0x7E;
        if (!printable) continue;
        // A printable byte at an even index followed by a zero counts for little-endian, one at an
        // odd index preceded by a zero counts for big-endian; "<a" as 3C 00 61 00 gives two
        // little-endian votes.
        if ((k & 1) == 0 && data[k + 1] == 0) ++le;
        if ((k & 1) == 1 && data[k - 1] == 0) ++be;
    }
    if (be < le && le > 5) return 1;
    if (le < be && be > 5) return 2;
    return 0;
}

namespace {

// Only FF FE or FE FF counts as a mark, and FF FE followed by two zero bytes is rejected.
bool has_mark(const unsigned char* d, std::size_t n) noexcept {
    if (n < 2) return false;
    bool mark = (d[0] == 0xFF && d[1] == 0xFE) || (d[0] == 0xFE && d[1] == 0xFF);
    // FF FE 00 00 is a UTF-32 mark, not UTF-16
    return mark && !(n >= 4 && d[2] == 0 && d[3] == 0);
}

} // namespace

std::size_t utf16_transcode(const unsigned char* data, std::size_t length, char* out,
                            std::size_t capacity, int order, bool replace_bad,
                            std::size_t* bad_offset) noexcept {
    if (bad_offset) *bad_offset = SIZE_MAX;
    if (!data || !out || capacity == 0) return 0;
    // The mark is skipped here whether or not the caller passed a byte order that matches it.
    std::size_t i = has_mark(data, length) ? 2 : 0;
    auto unit = [&](std::size_t k) -> uint32_t {
        return order == 1 ? static_cast<uint32_t>(data[k] | (data[k + 1] << 8))
                          : static_cast<uint32_t>((data[k] << 8) | data[k + 1]);
    };
    std::size_t w = 0;
    // A trailing odd byte never forms a unit and is left out of the output.
    while (i + 2 <= length) {
        uint32_t u = unit(i);
        std::size_t at = i;
        i += 2;
        uint32_t cp = u;
        if (u >= 0xD800 && u <= 0xDFFF) {
            // A high surrogate in the last unit reads a zero partner, which fails the range check
            // below and counts as unpaired.
            uint32_t low = i + 2 <= length ? unit(i) : 0;
            if (u <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
                cp = ((u - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
                i += 2;
            } else if (replace_bad) {
                // Only the first bad offset is kept while the conversion goes on.
                if (bad_offset && *bad_offset == SIZE_MAX) *bad_offset = at;
                cp = 0xFFFD;
            } else {
                if (bad_offset) *bad_offset = at;
                return w;
            }
        }
        char buf[4];
        std::size_t n = encode_utf8(cp, buf);
        // A character that would not fit whole ends the output, so the return may be short of the
        // input.
        if (n > capacity - w) break;
        std::memcpy(out + w, buf, n);
        w += n;
    }
    return w;
}

int utf16_detect(const unsigned char* data, std::size_t length, bool* mark) noexcept {
    *mark = false;
    if (has_mark(data, length)) {
        *mark = true;
        return data[0] == 0xFF ? 1 : 2;
    }
    // Without a mark, the order is only guessed from zero bytes.
    return length >= 4 ? utf16_sniff(data, length) : 0;
}

bool latin1_declared(const char* data, std::size_t length) noexcept {
    if (!data || length < 20) return false;
    std::string_view s(data, length);
    if (!s.starts_with("<?xml")) return false;
    std::size_t decl_end = s.find("?>");
    std::size_t at = s.find("encoding");
    // The name must come before the first "?>"; without one, any "encoding" in the text counts.
    if (at == std::string_view::npos || (decl_end != std::string_view::npos && at > decl_end))
        return false;
    std::size_t i = at + 8;
    auto skip = [&] {
        while (i < length && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    skip();
    if (i >= length || s[i] != '=') return false;
    ++i;
    skip();
    if (i >= length || (s[i] != '"' && s[i] != '\'')) return false;
    char q = s[i++];
    std::size_t close = s.find(q, i);
    if (close == std::string_view::npos) return false;
    std::string_view v = s.substr(i, close - i);
    if (v.empty() || v.size() > 64) return false;
    for (std::string_view name :
         {"ISO-8859-1", "iso-8859-1", "ISO8859-1", "LATIN1", "latin1", "LATIN-1", "latin-1"})
        if (v == name) return true;
    return false;
}

std::size_t latin1_to_utf8(const unsigned char* data, std::size_t length, char* out) noexcept {
    std::size_t w = 0;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char b = data[i];
        if (b < 0x80) {
            out[w++] = static_cast<char>(b);
        } else {
            // 0xE9 becomes C3 A9; each byte from 0x80 up takes two bytes, hence 2 x length.
            out[w++] = static_cast<char>(0xC0 | (b >> 6));
            out[w++] = static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return w;
}

} // namespace morvane::parse
