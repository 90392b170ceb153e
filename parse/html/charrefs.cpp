// Character references of the HTML parser (HTML: "character reference state" and its named and
// numeric sub-states, folded into one pass over a finished run of bytes) and the script data
// states that find where a script element's raw text ends.
#include "parse/html/charrefs.h"

#include <algorithm>
#include <cstring>

#include "parse/html/element_table.h"

namespace morvane::html {

namespace {

// Entries of kNamedCharRefs; charref_lookup binary-searches them, so the table must stay sorted by
// name in byte order, and no entry may map to 0, because 0 means "not found".
struct NamedCharRef {
    const char* name;
    uint32_t code_point;
};
// Names that expand to two code points; two_code_point_lookup scans them linearly, so their order
// does not matter.
struct TwoCodePointRef {
    const char* name;
    uint32_t first;
    uint32_t second;
};

#include "parse/html/charref_table.inc"

// HTML: numeric character reference end state, bytes 0x80 to 0x9F (0 = no replacement).
constexpr uint16_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Caps the letter scan after '&', so a long run of letters costs at most 40 bytes of lookahead for
// each '&'.
constexpr std::size_t kMaxNameScan = 40;

// Names shorter than 2 or longer than 6 bytes return false without a search; otherwise
// kLegacyCharRefNames is binary-searched, so it must be sorted in byte order.
bool is_legacy_name(std::string_view name) noexcept {
    if (name.size() < 2 || name.size() > 6) return false;
    auto it = std::lower_bound(std::begin(kLegacyCharRefNames), std::end(kLegacyCharRefNames),
                               name, [](const char* a, std::string_view b) { return a < b; });
    return it != std::end(kLegacyCharRefNames) && name == *it;
}

const TwoCodePointRef* two_code_point_lookup(std::string_view name) noexcept {
    for (const TwoCodePointRef& r : kTwoCodePointRefs)
        if (name == r.name) return &r;
    return nullptr;
}

// OR-ing 0x20 lowers ASCII letters, so 'C' (0x43) becomes 'c' (0x63) and upper- and lower-case hex
// digits both pass.
bool is_hex(unsigned char c) noexcept {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
// Precondition: is_hex(c). For example, '7' gives 7 and 'B' gives 0x62 - 0x61 + 10 = 11.
uint32_t hex_value(unsigned char c) noexcept {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10u;
}

// A numeric reference at p ("&#..."): the bytes it consumes (0 = not decoded) and the code
// point it writes. Every digit is read; the value saturates above U+10FFFF.
std::size_t numeric_reference(const char* p, const char* end, bool html5, uint32_t* cp) noexcept {
    // Skips the "&#" that the caller has already matched.
    const char* q = p + 2;
    const bool hex = q < end && (*q == 'x' || *q == 'X');
    if (hex) ++q;
    const char* digits = q;
    uint32_t value = 0;
    constexpr uint32_t kCap = 0x110000;
    while (q < end && (hex ? is_hex(static_cast<unsigned char>(*q))
                           : (*q >= '0' && *q <= '9'))) {
        uint32_t d = hex ? hex_value(static_cast<unsigned char>(*q)) : static_cast<uint32_t>(*q - '0');
        // value stays below kCap before the multiply, so value * 16 + 15 fits in 32 bits; once
        // kCap is reached it sticks, so "&#99999999999;" ends as 0x110000 and is never wrapped
        // into range.
        value = value >= kCap ? kCap : std::min<uint32_t>(value * (hex ? 16 : 10) + d, kCap);
        ++q;
    }
    // "&#;" or "&#x" has no digits and returns 0, so the caller copies the '&' and goes on.
    if (q == digits) return 0;
    const bool semicolon = q < end && *q == ';';
    // In HTML mode the ';' is optional and every value yields a code point.
    if (html5) {
        // Zero, out-of-range and surrogate values become U+FFFD; a value from 0x80 to 0x9F whose
        // table entry is nonzero is swapped for that entry, and zero entries leave the value as it
        // is.
        if (value == 0 || value >= kCap || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        else if (value >= 0x80 && value <= 0x9F && kC1Replacements[value - 0x80])
            value = kC1Replacements[value - 0x80];
        // a reference to U+000D writes CR: only CRs of the input itself fold to LF
        *cp = value;
        // For "&#65;", q - p is 4 and the ';' adds 1, so 5 bytes are consumed.
        return static_cast<std::size_t>(q - p) + (semicolon ? 1 : 0);
    }
    // HTML4 mode decodes only with a ';' and rejects 0 and values above U+10FFFF; surrogates and
    // 0x80 to 0x9F pass through unchanged.
    if (!semicolon || value == 0 || value >= kCap) return 0;
    *cp = value;
    return static_cast<std::size_t>(q - p) + 1;
}

} // namespace

// Exact, case-sensitive match by binary search; 0 means the name is unknown, and callers test it
// as false.
uint32_t charref_lookup(std::string_view name) noexcept {
    auto it = std::lower_bound(std::begin(kNamedCharRefs), std::end(kNamedCharRefs), name,
                               [](const NamedCharRef& r, std::string_view key) {
                                   return std::string_view(r.name) < key;
                               });
    if (it != std::end(kNamedCharRefs) && name == it->name) return it->code_point;
    return 0;
}

// Works in place: each CR LF pair and each lone CR becomes one LF, and bytes before the first CR
// are not touched. "a\r\nb\rc" (6 bytes) becomes "a\nb\nc" and returns 5.
std::size_t fold_newlines(char* s, std::size_t n) noexcept {
    char* cr = static_cast<char*>(std::memchr(s, '\r', n));
    if (!cr) return n;
    char* w = cr;
    for (const char* r = cr; r < s + n; ++r) {
        if (*r == '\r') {
            *w++ = '\n';
            if (r + 1 < s + n && r[1] == '\n') ++r;
        } else {
            *w++ = *r;
        }
    }
    return static_cast<std::size_t>(w - s);
}

// Copies the text between references, decodes each '&' reference, and returns the bytes written;
// out is not NUL-terminated here.
std::size_t decode_charrefs_into(const char* start, const char* end, char* out, bool in_attribute,
                                 bool html5, bool fold) noexcept {
    char* o = out;
    const char* p = start;
    while (p < end) {
        const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<std::size_t>(end - p)));
        if (!amp) amp = end;
        // Each stretch is copied first and then folded in place inside out, which only shrinks it.
        std::memmove(o, p, static_cast<std::size_t>(amp - p));
        // a CR LF pair never spans an '&', so each stretch folds on its own
        o += fold ? fold_newlines(o, static_cast<std::size_t>(amp - p))
                  : static_cast<std::size_t>(amp - p);
        p = amp;
        if (p >= end) break;
        if (p + 1 < end && p[1] == '#') {
            uint32_t cp = 0;
            // With used 0, only the '&' is copied; the "#..." after it is copied as plain text on
            // the next pass.
            if (std::size_t used = numeric_reference(p, end, html5, &cp)) {
                o += write_utf8(o, cp);
                p += used;
            } else {
                *o++ = *p++;
            }
            continue;
        }
        // Named: up to 40 letters and digits, terminated when a ';' stops the scan.
        const char* name = p + 1;
        const char* q = name;
        while (q < end && static_cast<std::size_t>(q - name) < kMaxNameScan &&
               is_alnum(static_cast<unsigned char>(*q)))
            ++q;
        const std::size_t length = static_cast<std::size_t>(q - name);
        // An '&' followed by no letter or digit, as in "& " or "&&", is copied as written.
        if (length == 0) {
            *o++ = *p++;
            continue;
        }
        const bool terminated = q < end && *q == ';';
        // The full name is looked up only when ';' ends it: first among single code points, then
        // among pairs.
        if (terminated) {
            const std::string_view whole(name, length);
            if (uint32_t cp = charref_lookup(whole)) {
                o += write_utf8(o, cp);
                p = q + 1;
                continue;
            }
            if (const TwoCodePointRef* two = two_code_point_lookup(whole)) {
                o += write_utf8(o, two->first);
                o += write_utf8(o, two->second);
                p = q + 1;
                continue;
            }
        }
        bool decoded = false;
        if (html5) {
            // HTML: the longest legacy name that starts the scanned name, without its ';'.
            for (std::size_t n = terminated ? length - 1 : length; n >= 1 && !decoded; --n) {
                const std::string_view prefix(name, n);
                if (!is_legacy_name(prefix)) continue;
                const char* after = name + n;
                // The break also stops shorter prefixes, so the whole reference is left as text.
                if (in_attribute && after < end &&
                    (*after == '=' || is_alnum(static_cast<unsigned char>(*after))))
                    break; // kept as written, e.g. "?a=1&not=2"
                o += write_utf8(o, charref_lookup(prefix));
                p = after;
                decoded = true;
            }
        }
        // Only the '&' is copied; the name bytes after it hold no '&' and are copied as plain text
        // on the next pass.
        if (!decoded) *o++ = *p++;
    }
    return static_cast<std::size_t>(o - out);
}

// Returns a NUL-terminated copy from arena, or nullptr if allocation fails; out_length is
// optional.
char* decode_charrefs(Arena& arena, const char* start, const char* end, bool in_attribute,
                      bool html5, bool fold, std::size_t* out_length) noexcept {
    const std::size_t n = static_cast<std::size_t>(end - start);
    auto* out = static_cast<char*>(arena.alloc(n + 8));
    if (!out) return nullptr;
    std::size_t length = decode_charrefs_into(start, end, out, in_attribute, html5, fold);
    out[length] = '\0';
    if (out_length) *out_length = length;
    return out;
}

namespace {

// "script" (any case) at p followed by a terminator byte, all before end.
bool script_name_at(const char* p, const char* end) noexcept {
    // Needs 7 bytes (the name and one terminator), so a "</script" at the very end of the input
    // does not match.
    if (end - p < 7 || !ascii_ieq(std::string_view(p, 6), "script")) return false;
    const unsigned char t = static_cast<unsigned char>(p[6]);
    return is_space(t) || t == '/' || t == '>';
}

} // namespace

// Returns the '<' of the "</script" that ends the raw text, or end if none is found; an unclosed
// "<!--" runs to end.
const char* script_end_scan(const char* start, const char* end) noexcept {
    enum State { data, escaped, escaped_dash, escaped_dash_dash, double_escaped,
                 double_escaped_dash, double_escaped_dash_dash };
    State state = data;
    const char* p = start;
    while (p < end) {
        const char c = *p;
        switch (state) {
        case data: {
            // In the data state only '<' matters, so memchr skips straight to it.
            const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
            if (!lt) return end;
            p = lt + 1;
            if (p >= end) return end;
            if (*p == '/') {
                if (script_name_at(p + 1, end)) return lt;
                ++p; // scanning resumes at the byte after "</"
            } else if (*p == '!') {
                // "<!--" enters the escaped state; anything else is reconsumed as data
                if (end - p >= 3 && p[1] == '-' && p[2] == '-') {
                    p += 3;
                    // Entering at escaped_dash_dash lets "<!-->" return to data at once, because a
                    // '>' in that state ends the escape.
                    state = escaped_dash_dash;
                } else {
                    ++p;
                }
            }
            continue;
        }
        case escaped:
        case escaped_dash:
        case escaped_dash_dash:
            if (c == '-') {
                state = state == escaped ? escaped_dash : escaped_dash_dash;
                ++p;
            } else if (c == '<') {
                const char* lt = p++;
                if (p < end && *p == '/') {
                    // Even inside "<!--", a "</script" plus a terminator ends the element.
                    if (script_name_at(p + 1, end)) return lt;
                    ++p;
                    state = escaped;
                } else if (p < end && is_alnum(static_cast<unsigned char>(*p))) {
                    if (script_name_at(p, end)) {
                        // p lands on the terminator byte, which is then read in the double-escaped
                        // state.
                        p += 6;
                        state = double_escaped;
                    } else {
                        state = escaped;
                    }
                } else {
                    state = escaped;
                }
            } else if (c == '>' && state == escaped_dash_dash) {
                state = data;
                ++p;
            } else {
                state = escaped;
                ++p;
            }
            continue;
        case double_escaped:
        case double_escaped_dash:
        case double_escaped_dash_dash:
            if (c == '-') {
                state = state == double_escaped ? double_escaped_dash : double_escaped_dash_dash;
                ++p;
            } else if (c == '<') {
                ++p;
                // Only "</script" plus a terminator leaves the double escape; skipping 7 bytes
                // ('/' and the name) leaves p on the terminator, which is read in the escaped
                // state.
                if (p < end && *p == '/' && script_name_at(p + 1, end)) {
                    p += 7;
                    state = escaped;
                } else {
                    state = double_escaped;
                }
            } else if (c == '>' && state == double_escaped_dash_dash) {
                state = data;
                ++p;
            } else {
                state = double_escaped;
                ++p;
            }
            continue;
        }
    }
    return end;
}

// Each NUL becomes U+FFFD (3 bytes), hence 2 extra bytes per NUL plus 1 for the terminator: "a\0b"
// allocates 6 and writes 5 bytes before the NUL.
char* copy_replace_nul(Arena& arena, const char* bytes, std::size_t length, bool fold,
                       std::size_t* out_length) noexcept {
    std::size_t nuls = 0;
    // Each memchr searches only what is left after p; the ++p steps past the NUL just counted.
    for (const char* p = bytes; (p = static_cast<const char*>(
                                     std::memchr(p, 0, length - static_cast<std::size_t>(p - bytes))));
         ++p)
        ++nuls;
    auto* out = static_cast<char*>(arena.alloc(length + 2 * nuls + 1));
    if (!out) return nullptr;
    char* o = out;
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] == '\0') {
            std::memcpy(o, "\xEF\xBF\xBD", 3);
            o += 3;
        } else {
            *o++ = bytes[i];
        }
    }
    std::size_t n = static_cast<std::size_t>(o - out);
    // Folding runs after replacement, and it only shrinks the text, so the allocation stays large
    // enough.
    if (fold) n = fold_newlines(out, n);
    out[n] = '\0';
    if (out_length) *out_length = n;
    return out;
}

} // namespace morvane::html
