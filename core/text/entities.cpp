// Reference decoding shared by the DOM readers, the parsers, the serializer and canonical XML:
// the five predefined entities and character references into UTF-8, over NUL-terminated text
// and over spans, and the byte scans the parsers size and split their input with.
#include "core/text/entities.h"

#include <cstdlib>
#include <cstring>

#include "core/dom/document.h"
#include "core/text/entity_expand.h"
#include "core/text/entity_refs.h"
#include "core/text/scan.h"
#include "core/runtime/thread_state.h"
#include "core/runtime/heap.h"

namespace morvane {

namespace {

struct Decoded {
    std::size_t written;
    bool ok;
};

// The bytes of the reference at the '&' at `p` into `bytes` (at most 4); *consumed receives
// the input bytes it takes. A reference that cannot be decoded gives 0 in strict mode and the
// '&' alone in lenient mode, so that what follows it is read again as text and the reference
// appears as written.
inline std::size_t decode_reference(const char* p, const char* end, bool strict, char* bytes,
                                    std::size_t* consumed) noexcept {
    const ParsedRef r = parse_reference(p, end);
    std::size_t n = 0;
    if (r.kind == RefKind::character) {
        n = decode_character_ref(r, strict, bytes);
    } else if (r.kind == RefKind::named) {
        if (char c = predefined_entity(r.name)) {
            bytes[0] = c;
            n = 1;
        }
    }
    if (n) {
        *consumed = r.length;
        return n;
    }
    if (strict) return 0;
    bytes[0] = '&';
    *consumed = 1;
    return 1;
}

// Decoding when the output has room for the whole input: nothing can be cut, and because the
// output never runs ahead of the input, whole words can be copied while looking for '&'.
Decoded decode_roomy(const char* p, const char* end, char* out, bool strict) noexcept {
    char* o = out;
    // Up to the first reference with one search and one copy: most texts have none.
    const char* first = scan_find_byte(p, end, '&');
    std::memcpy(o, p, static_cast<std::size_t>(first - p));
    o += first - p;
    p = first;
    const uint64_t amp = swar::broadcast('&');
    while (p < end) { // *p == '&'
        char bytes[4];
        std::size_t consumed = 0;
        const std::size_t n = decode_reference(p, end, strict, bytes, &consumed);
        if (n == 0) {
            *o = '\0';
            return {0, false};
        }
        std::memcpy(o, bytes, n);
        o += n;
        p += consumed;
        // The run to the next reference, usually short: a word at a time.
        while (end - p >= 8) {
            const uint64_t w = swar::load(p);
            std::memcpy(o, &w, 8); // o + 8 <= out + (p - start) + 8 <= out + length
            if (const uint64_t hit = swar::eq_bytes(w, amp)) {
                const std::size_t i = swar::first_index(hit);
                p += i;
                o += i;
                break;
            }
            p += 8;
            o += 8;
        }
        if (end - p < 8) // the last few bytes
            while (p < end && *p != '&') *o++ = *p++;
    }
    *o = '\0';
    return {static_cast<std::size_t>(o - out), true};
}

// Decodes [p, end) into out, which has room for `capacity` bytes (at least 1) including the
// closing NUL. Runs between references are copied whole; a character is written only when it
// fits entirely, and a full output cuts the result without failing it.
Decoded decode_into(const char* p, const char* end, char* out, std::size_t capacity,
                    bool strict) noexcept {
    if (capacity > static_cast<std::size_t>(end - p)) return decode_roomy(p, end, out, strict);
    char* o = out;
    char* const limit = out + capacity - 1;
    while (p < end) {
        const char* amp = scan_find_byte(p, end, '&');
        const std::size_t run = static_cast<std::size_t>(amp - p);
        const std::size_t room = static_cast<std::size_t>(limit - o);
        if (run > room) {
            std::memcpy(o, p, room);
            o += room;
            break;
        }
        std::memcpy(o, p, run);
        o += run;
        p = amp;
        if (p == end) break;
        char bytes[4];
        std::size_t consumed = 0;
        const std::size_t n = decode_reference(p, end, strict, bytes, &consumed);
        if (n == 0) {
            *o = '\0';
            return {0, false};
        }
        if (n > static_cast<std::size_t>(limit - o)) break;
        std::memcpy(o, bytes, n);
        o += n;
        p += consumed;
    }
    *o = '\0';
    return {static_cast<std::size_t>(o - out), true};
}

char* empty_string(Arena* arena) noexcept {
    if (arena) return arena->copy(nullptr, 0);
    char* s = static_cast<char*>(heap_alloc(1));
    if (s) *s = '\0';
    return s;
}

} // namespace

bool entity_decode_buffer(const char* src, std::size_t n, char* out, bool strict,
                          std::size_t* out_length) noexcept {
    // In place the output trails the input, so runs move with memmove and nothing is written
    // ahead of what has been read (the word-at-a-time copier of decode_roomy would be).
    const char* p = src;
    const char* const end = src + n;
    char* o = out;
    while (p < end) {
        const char* amp = scan_find_byte(p, end, '&');
        const std::size_t run = static_cast<std::size_t>(amp - p);
        std::memmove(o, p, run);
        o += run;
        p = amp;
        if (p == end) break;
        char bytes[4];
        std::size_t consumed = 0;
        const std::size_t k = decode_reference(p, end, strict, bytes, &consumed);
        if (k == 0) {
            *out_length = static_cast<std::size_t>(o - out);
            return false;
        }
        std::memcpy(o, bytes, k);
        o += k;
        p += consumed;
    }
    *o = '\0';
    *out_length = static_cast<std::size_t>(o - out);
    return true;
}

std::size_t entity_decode(const char* source, char* out, std::size_t capacity) noexcept {
    if (!source || !out || capacity == 0) return 0;
    const std::size_t n = std::strlen(source);
    return decode_into(source, source + n, out, capacity, thread_state().strict_mode != 0).written;
}

char* entity_decode_span(std::string_view span, Arena* arena, std::size_t* out_length) noexcept {
    if (out_length) *out_length = 0;
    if (!span.data() || span.empty()) return empty_string(arena);
    if (span.size() == static_cast<std::size_t>(-1)) return nullptr;
    // Every reference is at least as long as what it decodes to, so length + 1 suffices.
    const std::size_t capacity = span.size() + 1;
    char* out = static_cast<char*>(arena ? arena->alloc(capacity) : heap_alloc(capacity));
    if (!out) return nullptr;
    const char* end = span.data() + span.size();
    const Decoded d = decode_into(span.data(), end, out, capacity, thread_state().strict_mode != 0);
    if (!d.ok) {
        if (!arena) heap_free(out);
        return nullptr;
    }
    if (out_length) *out_length = d.written;
    return out;
}

char* entity_expand_span(std::string_view span, MorvaneDtd* dtd, Arena* arena,
                         std::size_t* out_length, ExpansionBudget* budget) noexcept {
    if (!dtd || !span.data() || span.empty()) return entity_decode_span(span, arena, out_length);
    if (out_length) *out_length = 0;
    std::size_t length = 0;
    char* expanded = expand_entities(span, dtd_entity_lookup(dtd), budget, &length);
    if (!expanded || !arena) {
        if (expanded && out_length) *out_length = length;
        return expanded;
    }
    char* copy = arena->copy(expanded, length);
    heap_free(expanded);
    if (copy && out_length) *out_length = length;
    return copy;
}

std::size_t count_byte_occurrences(const char* buffer, std::size_t length, char byte) noexcept {
    if (!buffer) return 0;
    // Word at a time: each matching byte adds 1 to its lane of `lanes`; the lanes are summed
    // before any of them can overflow (255 words).
    const uint64_t pattern = swar::broadcast(static_cast<unsigned char>(byte));
    const char* p = buffer;
    const char* const end = buffer + length;
    std::size_t count = 0;
    while (end - p >= 8) {
        std::size_t words = static_cast<std::size_t>(end - p) / 8;
        if (words > 255) words = 255;
        uint64_t lanes = 0;
        for (std::size_t i = 0; i < words; ++i, p += 8)
            lanes += swar::eq_bytes(swar::load(p), pattern) >> 7;
        // Pairs of byte lanes into 16-bit lanes (each <= 510), then one multiply sums them.
        const uint64_t pairs =
            (lanes & 0x00FF00FF00FF00FFull) + ((lanes >> 8) & 0x00FF00FF00FF00FFull);
        count += static_cast<std::size_t>((pairs * 0x0001000100010001ull) >> 48);
    }
    for (; p < end; ++p) count += *p == byte;
    return count;
}

std::ptrdiff_t find_markup_end(const char* buffer, std::size_t length, char c1, char c2) noexcept {
    if (!buffer || length < 3) return -1;
    const char* p = buffer;
    const char* const last = buffer + length - 2; // c1 may start at most here (exclusive)
    while (p < last) {
        p = scan_find_byte(p, last, c1);
        if (p == last) return -1;
        if (p[1] == c2 && p[2] == '>') return p - buffer;
        ++p;
    }
    return -1;
}

bool text_has_ampersand(const char* buffer, std::size_t length) noexcept {
    if (!buffer) return false;
    if (length <= 16) {
        for (std::size_t i = 0; i < length; ++i)
            if (buffer[i] == '&') return true;
        return false;
    }
    return std::memchr(buffer, '&', length) != nullptr;
}

bool attribute_decode_raw_value(MorvaneAttribute* attribute) noexcept {
    if (!attribute) return false;
    if (!(attribute->attr_flags & kAttrRawRefs)) return true;
    if (!attribute->value || attribute->value_length == 0) {
        attribute->attr_flags = static_cast<uint8_t>(attribute->attr_flags & ~kAttrRawRefs);
        return true;
    }
    MorvaneElement* owner = attribute->owner;
    if (!owner || !owner->doc || !owner->doc->arena) return false;
    std::size_t length = 0;
    char* decoded = entity_decode_span(std::string_view(attribute->value, attribute->value_length),
                                       owner->doc->arena, &length);
    if (!decoded) return false;
    attribute->value = decoded;
    attribute->value_length = static_cast<uint32_t>(length); // decoding never lengthens
    attribute->attr_flags = static_cast<uint8_t>(attribute->attr_flags & ~kAttrRawRefs);
    return true;
}

} // namespace morvane
