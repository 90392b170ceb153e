// The flat attribute snapshot: every attribute's name, value, prefix and namespace URI packed
// NUL-separated into caller buffers with offset arrays, sized by a first call.
#include <algorithm>
#include <cstring>

#include "core/dom/attributes.h"
#include "core/dom/namespaces.h"

namespace morvane {

namespace {

// Value bytes as read (decoded when needed); length from the record, so embedded bytes count.
std::string_view read_value_span(MorvaneAttribute* a) noexcept {
    // The read comes before the tests below because attribute_read_value first decodes any pending
    // references, which can replace `value` and `value_length`.
    const char* v = attribute_read_value(a);
    return a->value && a->value_length ? std::string_view(v, a->value_length) : std::string_view();
}

std::string_view name_span(const MorvaneAttribute* a) noexcept {
    return a->name ? std::string_view(a->name, a->name_length) : std::string_view();
}

// One part of a snapshot: appends texts with their NULs and records offsets.
struct SnapshotPart {
    // Caller storage: `buffer` takes the texts and `offsets` their start positions; `used` is the
    // next free byte, starting at 0.
    char* buffer;
    int64_t* offsets;
    uint64_t used = 0;

    // Records the start, copies the bytes, then adds one NUL. For example, "id" put at used 0
    // stores offset 0, writes 'i','d','\0' and leaves used at 3.
    void put(std::size_t i, const char* text, std::size_t n) noexcept {
        offsets[i] = static_cast<int64_t>(used);
        if (n) std::memcpy(buffer + used, text, n);
        buffer[used + n] = '\0';
        used += n + 1;
    }
    void put(std::size_t i, std::string_view s) noexcept { put(i, s.data(), s.size()); }
    // An absent prefix or URI gets offset -1 and no bytes, so it stays distinct from an empty
    // text.
    void missing(std::size_t i) noexcept { offsets[i] = -1; }
};

} // namespace

// A call without names or values storage only sizes the snapshot: the sizing pass runs first, and
// `*result` gets the largest of the four totals. A full call fills the buffers and leaves
// `*result` at 0. Each offsets array needs one entry more than there are attributes, for the end
// mark. A null element gives an empty snapshot.
Status element_attributes_snapshot(MorvaneElement* e, const SnapshotBuffers& out,
                                   int64_t* result) noexcept {
    *result = 0;
    MorvaneAttribute* first = e ? e->first_attribute : nullptr;
    // Sizing pass: every text counts its bytes and its NUL.
    uint64_t names_total = 0, values_total = 0, prefixes_total = 0, uris_total = 0;
    std::size_t n = 0;
    for (MorvaneAttribute* a = first; a; a = a->next, ++n) {
        names_total += name_span(a).size() + 1;
        values_total += read_value_span(a).size() + 1;
        if (const char* p = attribute_prefix(a)) prefixes_total += std::strlen(p) + 1;
        if (const char* u = attribute_namespace_uri(a)) uris_total += std::strlen(u) + 1;
    }
    // For example, names "id" and "class" total 3 + 6 = 9 bytes.
    if (!out.names || !out.names_capacity || !out.values || !out.values_capacity) {
        *result =
            static_cast<int64_t>(std::max({names_total, values_total, prefixes_total, uris_total}));
        return Status::ok;
    }
    bool want_prefixes = out.prefixes && out.prefixes_capacity;
    bool want_uris = out.uris && out.uris_capacity;
    // The checks against the totals come before any write, so no put below can run past a caller
    // buffer.
    if (!out.name_offsets || !out.value_offsets) return Status::invalid_argument;
    if ((want_prefixes && !out.prefix_offsets) || (want_uris && !out.uri_offsets))
        return Status::invalid_argument;
    if (out.names_capacity < names_total || out.values_capacity < values_total)
        return Status::invalid_argument;
    if ((want_prefixes && out.prefixes_capacity < prefixes_total) ||
        (want_uris && out.uris_capacity < uris_total))
        return Status::invalid_argument;
    SnapshotPart np{out.names, out.name_offsets}, vp{out.values, out.value_offsets};
    SnapshotPart pp{out.prefixes, out.prefix_offsets}, up{out.uris, out.uri_offsets};
    std::size_t i = 0;
    for (MorvaneAttribute* a = first; a; a = a->next, ++i) {
        np.put(i, name_span(a));
        vp.put(i, read_value_span(a));
        if (want_prefixes) {
            const char* p = attribute_prefix(a);
            p ? pp.put(i, p, std::strlen(p)) : pp.missing(i);
        }
        if (want_uris) {
            const char* u = attribute_namespace_uri(a);
            u ? up.put(i, u, std::strlen(u)) : up.missing(i);
        }
    }
    // The end mark is the total bytes used. For names and values, whose entries are never -1, the
    // length of text i is offsets[i+1] - offsets[i] - 1.
    out.name_offsets[n] = static_cast<int64_t>(np.used);
    out.value_offsets[n] = static_cast<int64_t>(vp.used);
    if (want_prefixes) out.prefix_offsets[n] = static_cast<int64_t>(pp.used);
    if (want_uris) out.uri_offsets[n] = static_cast<int64_t>(up.used);
    return Status::ok;
}

} // namespace morvane
