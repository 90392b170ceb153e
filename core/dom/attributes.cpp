// Attribute lookup, late decoding of values, typed conversions, and setting and removing
// attributes. Lookups walk the chain comparing a cached 15-bit hash before any bytes; setting
// an attribute on an element with many attributes asks the document's attribute index instead.
#include "core/dom/attributes.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/dom/attribute_index.h"
#include "core/dom/document.h"
#include "core/text/entities.h"
#include "core/dom/namespaces.h"
#include "core/dom/node_build.h"

namespace morvane {

namespace {

// Elements with more attributes than this use the attribute index when attributes are set.
constexpr uint32_t kIndexThreshold = 8;

// An attribute with no name reads as the empty name.
std::string_view name_of(const MorvaneAttribute* a) noexcept {
    return a->name ? std::string_view(a->name, a->name_length) : std::string_view();
}

// ---- Miss trace ---------------------------------------------------------------------------
// MORVANE_DEBUG_ATTR_MISS (any value) prints the first few lookups that found nothing, with
// the chain they searched: a quick way to see why a name written one way is asked another.

std::atomic<int> g_trace_state{0}; // 0 = environment not read, 1 = off, 2 = on
// Counts every traced miss, including ones not printed; only the first kTraceMaxMisses are
// printed.
std::atomic<int> g_trace_printed{0};
constexpr int kTraceMaxMisses = 5;
constexpr std::size_t kTraceMaxAttributes = 8;

// The environment is read once, on the first miss, and the result is cached. Each attribute shows
// at most 16 name bytes, with anything outside printable ASCII shown as '.', next to its 15-bit
// hash and whether its value still holds raw references.
void miss_trace(const MorvaneElement* e, std::string_view needle) noexcept {
    int state = g_trace_state.load(std::memory_order_relaxed);
    if (state == 0) {
        state = std::getenv("MORVANE_DEBUG_ATTR_MISS") ? 2 : 1;
        g_trace_state.store(state, std::memory_order_relaxed);
    }
    if (state != 2) return;
    // fetch_add returns the count before this miss, so misses 0 to 4 print and every later one
    // returns here.
    if (g_trace_printed.fetch_add(1, std::memory_order_relaxed) >= kTraceMaxMisses) return;
    std::size_t chain = 0;
    for (const MorvaneAttribute* a = e->first_attribute; a; a = a->next) ++chain;
    std::fprintf(stderr, "[morvane-attr-miss] elem=%p needle='%.*s' chain_len=%zu\n",
                 static_cast<const void*>(e), static_cast<int>(needle.size()), needle.data(),
                 chain);
    std::size_t i = 0;
    for (const MorvaneAttribute* a = e->first_attribute; a && i < kTraceMaxAttributes;
         a = a->next, ++i) {
        char shown[17];
        // The cap of 16 leaves room in `shown` for the terminator at index n.
        std::size_t n = a->name ? std::min<std::size_t>(a->name_length, 16) : 0;
        for (std::size_t k = 0; k < n; ++k) {
            auto c = static_cast<unsigned char>(a->name[k]);
            shown[k] = c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.';
        }
        shown[n] = '\0';
        std::fprintf(stderr,
                     "  attr[%zu] addr=%p name_ptr=%p len=%zu bytes='%s' hash15=%u entities=%d\n",
                     i, static_cast<const void*>(a), static_cast<const void*>(a->name),
                     static_cast<std::size_t>(a->name_length), shown,
                     static_cast<unsigned>(a->name ? attr_hash15(a->name, a->name_length) : 0),
                     (a->attr_flags & kAttrRawRefs) ? 1 : 0);
    }
}

} // namespace

// Never returns null. An absent or empty value reads as "", and raw references are decoded before
// the value is returned.
const char* attribute_read_value(MorvaneAttribute* a) noexcept {
    if (a->attr_flags & kAttrRawRefs) attribute_decode_raw_value(a);
    if (!a->value || a->value_length == 0) return "";
    return a->value;
}

// Matches the full name byte for byte, prefix included, by walking the chain. The length test
// rejects most names before their bytes are compared.
MorvaneAttribute* element_find_attribute(const MorvaneElement* e, std::string_view name) noexcept {
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        if (a->name_length == name.size() && name_of(a) == name) return a;
    }
    return nullptr;
}

// Prefixed attributes are skipped, so looking up "href" does not match "xlink:href".
MorvaneAttribute* element_find_attribute_local(const MorvaneElement* e,
                                               std::string_view local) noexcept {
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        if (!(a->attr_flags & kAttrPrefixed) && a->name_length == local.size() &&
            name_of(a) == local)
            return a;
    }
    return nullptr;
}

// With no URI this is the unprefixed lookup. Otherwise only names with a colon whose text after
// the first colon equals `local` count, and their prefix must resolve to `uri`. For example,
// "xlink:href" then "xlink:title" resolve "xlink" only once.
MorvaneAttribute* element_find_attribute_ns(const MorvaneElement* e, std::string_view uri,
                                            std::string_view local) noexcept {
    if (uri.empty()) return element_find_attribute_local(e, local);
    // Attributes of one element mostly share a prefix: remember the last resolution.
    std::string_view last_prefix;
    const char* last_uri = nullptr;
    bool resolved = false;
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        std::string_view name = name_of(a);
        std::size_t colon = name.find(':');
        if (colon == std::string_view::npos || name.substr(colon + 1) != local) continue;
        // The prefix kept in the attribute's namespace record wins over the text before the colon.
        std::string_view prefix = attribute_ns(a) && attribute_ns(a)->prefix
                                      ? std::string_view(attribute_ns(a)->prefix)
                                      : name.substr(0, colon);
        // Namespace declarations are never returned as attributes.
        if (prefix == "xmlns") continue;
        if (!resolved || prefix != last_prefix) {
            last_prefix = prefix;
            last_uri = attribute_prefix_uri(e, prefix);
            resolved = true;
        }
        // The URIs are compared by content, not by pointer.
        if (last_uri && uri == last_uri) return a;
    }
    return nullptr;
}

// The prefix of a qualified name is resolved from the element's scope. For example, "svg:width"
// becomes a namespaced lookup of "width". An empty prefix, an "xmlns" prefix and the bare name
// "xmlns" return null without a search or a trace.
MorvaneAttribute* element_lookup_attribute(const MorvaneElement* e,
                                           std::string_view qname) noexcept {
    MorvaneAttribute* a;
    if (std::size_t colon = qname.find(':'); colon != std::string_view::npos) {
        std::string_view prefix = qname.substr(0, colon);
        if (prefix.empty() || prefix == "xmlns") return nullptr;
        const char* uri = namespace_lookup(e, prefix);
        if (!uri) return nullptr; // unbound: nothing to look for, nothing to trace
        a = element_find_attribute_ns(e, uri, qname.substr(colon + 1));
    } else {
        if (qname == "xmlns") return nullptr;
        a = element_find_attribute_local(e, qname);
    }
    if (!a) miss_trace(e, qname);
    return a;
}

// Replaces the value of an existing attribute of the same full name, or appends a new attribute.
// Either way the change stamp is bumped and the document's element index is reset.
Status element_set_attribute(MorvaneElement* e, std::string_view name, const char* value,
                             std::size_t value_length) noexcept {
    MorvaneDocument* doc = e->doc;
    if (!doc || !doc->arena) return Status::no_memory;
    if (name.empty()) return Status::invalid_argument;
    // longer than a record holds (names of 16 MiB, values of 4 GiB)
    if (name.size() > kMaxAttributeNameLength || value_length > kMaxAttributeValueLength)
        return Status::invalid_argument;
    // A null `value` stores the empty value and ignores `value_length`.
    std::string_view v = value ? std::string_view(value, value_length) : std::string_view();

    MorvaneAttribute* found = nullptr;
    AttributeIndexProbe probe;
    uint32_t h = 0;
    // The flag is set before the probe, so an element stays indexed even after its count falls
    // back to kIndexThreshold or below. The probe builds the index when needed.
    if ((e->element_flags & kElementAttrIndexed) || e->attribute_count > kIndexThreshold) {
        e->element_flags |= kElementAttrIndexed;
        h = attribute_index_hash(name);
        probe = attribute_index_find(doc, e, name, h);
        found = probe.usable ? probe.found : element_find_attribute(e, name);
    } else {
        found = element_find_attribute(e, name);
    }

    if (found) {
        // The old value's block is reused when the new one fits (`value` may point into it).
        if (!store_value(*doc->arena, found->value, found->attr_flags, kAttrOwnsValue, v.data(),
                         v.size()))
            return Status::no_memory;
        found->value_length = static_cast<uint32_t>(v.size()); // checked above
        // The new text is stored as given, so the flag for pending references is cleared.
        found->attr_flags = static_cast<uint8_t>(found->attr_flags & ~kAttrRawRefs);
    } else {
        MorvaneAttribute* a = attribute_new(doc, name, v);
        if (!a) return Status::no_memory;
        element_append_attribute(e, a);
        // `probe` defaults to unusable, so an element that was not indexed is never entered. An
        // unusable probe likewise skips the put.
        if (probe.usable) attribute_index_put(doc, e, h, a, probe);
    }
    bump_change_stamp(e);
    doc->element_index.reset();
    return Status::ok;
}

// Returns not_found and changes nothing when no attribute has that full name. The index is asked
// only when the element is already indexed and the document has an arena.
Status element_remove_attribute(MorvaneElement* e, std::string_view name) noexcept {
    MorvaneAttribute* a = nullptr;
    if ((e->element_flags & kElementAttrIndexed) && e->doc && e->doc->arena) {
        // The index finds the record without walking a chain that may be very long.
        AttributeIndexProbe probe =
            attribute_index_find(e->doc, e, name, attribute_index_hash(name));
        a = probe.usable ? probe.found : element_find_attribute(e, name);
    } else {
        a = element_find_attribute(e, name);
    }
    if (!a) return Status::not_found;
    // The count and last attribute are taken before the unlink, because attribute_index_remove
    // decides from the chain as it was.
    uint32_t count_before = e->attribute_count;
    const MorvaneAttribute* last_before = element_last_attribute(e);
    element_unlink_attribute(e, a);
    if (e->element_flags & kElementAttrIndexed)
        attribute_index_remove(e->doc, e, a, count_before, last_before);
    bump_change_stamp(e);
    if (e->doc) e->doc->element_index.reset();
    return Status::ok;
}

// The index entries are dropped while the attributes are still linked; after that the chain is
// emptied and the count zeroed.
void element_remove_all_attributes(MorvaneElement* e) noexcept {
    if (e->element_flags & kElementAttrIndexed) attribute_index_forget(e->doc, e);
    while (e->first_attribute) element_unlink_attribute(e, e->first_attribute);
    e->attribute_count = 0;
    bump_change_stamp(e);
    if (e->doc) e->doc->element_index.reset();
}

// ---- Conversions --------------------------------------------------------------------------

namespace {

// The C library's isspace set in the "C" locale, fixed here so no locale can change it.
bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) noexcept {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Returns the index of the first non-blank at or after `i`, or the size when only blanks remain.
std::size_t skip_blanks(std::string_view t, std::size_t i) noexcept {
    while (i < t.size() && is_blank(t[i])) ++i;
    return i;
}

// Optional sign and decimal digits; the magnitude saturates above 2^32 (enough to clamp both
// 32-bit conversions). False when no digit follows the sign or junk follows the number.
bool parse_integer(std::string_view t, bool* negative, uint64_t* magnitude) noexcept {
    // For example, "  -42 " gives negative and 42. "+" and "12a" fail. In "99999999999" the
    // magnitude stops growing once it passes 0xFFFFFFFF, after ten digits.
    std::size_t i = skip_blanks(t, 0);
    *negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) *negative = t[i++] == '-';
    std::size_t first = i;
    uint64_t m = 0;
    for (; i < t.size() && is_digit(t[i]); ++i) {
        if (m <= 0xFFFFFFFFull) m = m * 10 + static_cast<uint64_t>(t[i] - '0');
    }
    if (i == first || skip_blanks(t, i) != t.size()) return false;
    *magnitude = m;
    return true;
}

// Saturating decimal value of an exponent's digits.
int64_t exponent_value(const char* p, const char* end) noexcept {
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    int64_t v = 0;
    for (; p < end && is_digit(*p); ++p)
        if (v < 1000000000) v = v * 10 + (*p - '0');
    return neg ? -v : v;
}

// For a number the floating type cannot hold: true when it is too large (infinity), false
// when too small (zero), judged from the position of its first significant digit.
bool overflows(const char* p, const char* end, bool hex) noexcept {
    int64_t lead = 0;
    bool seen_point = false;
    bool seen_significant = false;
    int64_t zeros_after_point = 0;
    int64_t integer_digits = 0;
    auto is_mantissa_digit = [hex](char c) { return hex ? is_hex_digit(c) : is_digit(c); };
    for (; p < end && (is_mantissa_digit(*p) || *p == '.'); ++p) {
        if (*p == '.') {
            seen_point = true;
            continue;
        }
        if (!seen_significant && *p == '0') {
            if (seen_point) ++zeros_after_point;
            continue;
        }
        seen_significant = true;
        if (!seen_point) ++integer_digits;
    }
    if (!seen_significant) return false;
    lead = integer_digits > 0 ? integer_digits - 1 : -(zeros_after_point + 1);
    int64_t exponent = 0;
    if (p < end && (hex ? (*p == 'p' || *p == 'P') : (*p == 'e' || *p == 'E')))
        exponent = exponent_value(p + 1, end);
    // A hex digit is four bits and the 'p' exponent is a power of two, so the hex lead is scaled
    // by 4.
    return (hex ? lead * 4 : lead) + exponent >= 0;
}

// strtod-compatible parse of the whole text (blanks around allowed), independent of locale.
template <class T> bool parse_floating(std::string_view t, T* out) noexcept {
    std::size_t i = skip_blanks(t, 0);
    if (i == t.size()) return false;
    bool negative = false;
    if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
    // Rejects a lone sign and a second sign such as "+-1".
    if (i == t.size() || t[i] == '+' || t[i] == '-') return false;
    const char* begin = t.data() + i;
    const char* end = t.data() + t.size();
    // "0x" needs a hex digit, or a point and a hex digit, after it. Otherwise the text parses as
    // decimal 0 with "x..." left over, which fails the trailing check.
    bool hex =
        end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X') &&
        (is_hex_digit(begin[2]) || (begin[2] == '.' && end - begin > 3 && is_hex_digit(begin[3])));
    const char* body = hex ? begin + 2 : begin;
    T value{};
    auto [ptr, ec] = std::from_chars(body, end, value,
                                     hex ? std::chars_format::hex : std::chars_format::general);
    if (ec == std::errc::invalid_argument) return false;
    if (ec == std::errc::result_out_of_range)
        value = overflows(body, ptr, hex) ? std::numeric_limits<T>::infinity() : T(0);
    // Only blanks may follow the number.
    if (skip_blanks(t, static_cast<std::size_t>(ptr - t.data())) != t.size()) return false;
    *out = negative ? -value : value;
    return true;
}

// `lower` must already be lowercase. Only the ASCII letters of `a` are folded.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) noexcept {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

} // namespace

// Saturates at the int32_t range: "-2147483648" gives INT32_MIN and "3000000000" gives INT32_MAX.
// Empty or malformed text gives `fallback`.
int32_t attribute_text_to_int(std::string_view text, int32_t fallback) noexcept {
    bool negative;
    uint64_t m;
    if (!parse_integer(text, &negative, &m)) return fallback;
    if (negative) return m >= 2147483648ull ? INT32_MIN : -static_cast<int32_t>(m);
    return m > 2147483647ull ? INT32_MAX : static_cast<int32_t>(m);
}

// A negative number within range wraps modulo 2^32, so "-1" gives 4294967295. Any magnitude above
// 0xFFFFFFFF, whatever its sign, gives UINT32_MAX.
uint32_t attribute_text_to_uint(std::string_view text, uint32_t fallback) noexcept {
    bool negative;
    uint64_t m;
    if (!parse_integer(text, &negative, &m)) return fallback;
    if (m > 0xFFFFFFFFull) return UINT32_MAX;
    auto v = static_cast<uint32_t>(m);
    return negative ? 0u - v : v;
}

double attribute_text_to_double(std::string_view text, double fallback) noexcept {
    double v;
    return parse_floating(text, &v) ? v : fallback;
}

float attribute_text_to_float(std::string_view text, float fallback) noexcept {
    float v;
    return parse_floating(text, &v) ? v : fallback;
}

// "1" and "0" must match exactly, blanks included. The words match without regard to ASCII case,
// so "TRUE" and "Off" are accepted.
int attribute_text_to_bool(std::string_view t, int fallback) noexcept {
    if (t == "1") return 1;
    if (t == "0") return 0;
    for (std::string_view w : {"true", "yes", "on"})
        if (equals_ignoring_ascii_case(t, w)) return 1;
    for (std::string_view w : {"false", "no", "off"})
        if (equals_ignoring_ascii_case(t, w)) return 0;
    return fallback;
}

// Seventeen significant digits are enough for the text to read back as the same double. `buf` must
// hold 32 bytes.
std::size_t format_double_17g(double v, char* buf) noexcept {
    auto r = std::to_chars(buf, buf + 31, v, std::chars_format::general, 17);
    *r.ptr = '\0';
    return static_cast<std::size_t>(r.ptr - buf);
}

// Integers by hand: the integer std::to_chars is a header template whose out-of-line copies
// would carry default visibility out of the shared library in unoptimised builds.
std::size_t format_uint32(uint32_t v, char* buf) noexcept {
    // Digits are made lowest first and then copied in reverse: 305 becomes "503", then "305". The
    // do-while writes "0" for zero. `buf` needs 11 bytes.
    char digits[10];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (std::size_t i = 0; i < n; ++i) buf[i] = digits[n - 1 - i];
    buf[n] = '\0';
    return n;
}

std::size_t format_int32(int32_t v, char* buf) noexcept {
    if (v >= 0) return format_uint32(static_cast<uint32_t>(v), buf);
    buf[0] = '-';
    // Negating in unsigned arithmetic also covers INT32_MIN: 0u - 0x80000000 is 2147483648, so the
    // result is "-2147483648" in 12 bytes.
    return 1 + format_uint32(0u - static_cast<uint32_t>(v), buf + 1);
}

std::size_t format_float_g(float v, char* buf) noexcept {
    // Six significant digits in general format, as with %g. Widening the float to double loses
    // nothing.
    auto r = std::to_chars(buf, buf + 31, static_cast<double>(v), std::chars_format::general, 6);
    *r.ptr = '\0';
    return static_cast<std::size_t>(r.ptr - buf);
}

} // namespace morvane
