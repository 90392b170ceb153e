// Exported enumeration of an element's attributes: by position, through attribute handles,
// as arrays, as the flat snapshot bindings copy in one call, and the parser's raw list.
#include <algorithm>
#include <cstring>

#include "core/dom/attributes.h"
#include "core/dom/namespaces.h"
#include "core/dom/raw_attributes.h"

using namespace morvane;

namespace {

MorvaneAttribute* attribute_at(MorvaneElement* element, uint64_t position) noexcept {
    MorvaneElement* e = as_element(element);
    if (!e) return nullptr;
    MorvaneAttribute* a = e->first_attribute;
    for (; a && position; --position) a = a->next;
    return a;
}

// Value bytes as read (decoded when needed); length from the record, so embedded bytes count.
std::string_view read_value_span(MorvaneAttribute* a) noexcept {
    const char* v = attribute_read_value(a);
    return a->value && a->value_length ? std::string_view(v, a->value_length) : std::string_view();
}

std::string_view name_span(const MorvaneAttribute* a) noexcept {
    return a->name ? std::string_view(a->name, a->name_length) : std::string_view();
}

// One part of a snapshot: appends texts with their NULs and records offsets.
struct SnapshotPart {
    char* buffer;
    int64_t* offsets;
    uint64_t used = 0;

    void put(std::size_t i, const char* text, std::size_t n) noexcept {
        offsets[i] = static_cast<int64_t>(used);
        if (n) std::memcpy(buffer + used, text, n);
        buffer[used + n] = '\0';
        used += n + 1;
    }
    void put(std::size_t i, std::string_view s) noexcept { put(i, s.data(), s.size()); }
    void missing(std::size_t i) noexcept { offsets[i] = -1; }
};

} // namespace

extern "C" {

MORVANE_API const char* morvane_element_attribute_name_at(MorvaneElement* element,
                                                          uint64_t position) {
    MorvaneAttribute* a = attribute_at(element, position);
    return a && a->name && a->name[0] ? a->name : nullptr;
}

MORVANE_API const char* morvane_element_attribute_value_at(MorvaneElement* element,
                                                           uint64_t position) {
    MorvaneAttribute* a = attribute_at(element, position);
    return a ? attribute_read_value(a) : nullptr;
}

MORVANE_API size_t morvane_element_attribute_count(MorvaneElement* element) {
    MorvaneElement* e = as_element(element);
    return e ? e->attribute_count : 0;
}

MORVANE_API MorvaneAttribute* morvane_element_first_attribute(MorvaneElement* element) {
    MorvaneElement* e = as_element(element);
    return e ? e->first_attribute : nullptr;
}

MORVANE_API MorvaneAttribute* morvane_attribute_next(MorvaneAttribute* attribute) {
    return attribute ? attribute->next : nullptr;
}

MORVANE_API const char* morvane_attribute_get_name(MorvaneAttribute* attribute) {
    return attribute && attribute->name ? attribute->name : "";
}

MORVANE_API const char* morvane_attribute_get_value(MorvaneElement* element,
                                                    MorvaneAttribute* attribute) {
    (void)element; // the attribute knows its element, and through it the document's arena
    return attribute ? attribute_read_value(attribute) : "";
}

MORVANE_API uint64_t morvane_element_attribute_pairs(MorvaneElement* element, const char** names,
                                                     const char** values,
                                                     MorvaneAttribute** attributes, uint64_t max) {
    if (!element) return 0;
    MorvaneElement* e = as_element(element);
    if (!names && !values && !attributes) return e ? e->attribute_count : 0;
    if (!e) return 0;
    uint64_t i = 0;
    for (MorvaneAttribute* a = e->first_attribute; a && i < max; a = a->next, ++i) {
        if (names) names[i] = a->name ? a->name : "";
        if (values) values[i] = attribute_read_value(a);
        if (attributes) attributes[i] = a;
    }
    return i;
}

MORVANE_API int64_t morvane_element_attributes_snapshot(
    MorvaneElement* element, char* names, size_t names_capacity, int64_t* name_offsets,
    char* values, size_t values_capacity, int64_t* value_offsets, char* prefixes,
    size_t prefixes_capacity, int64_t* prefix_offsets, char* uris, size_t uris_capacity,
    int64_t* uri_offsets) {
    if (!element) return 0;
    MorvaneElement* e = as_element(element);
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
    if (!names || !names_capacity || !values || !values_capacity)
        return static_cast<int64_t>(
            std::max({names_total, values_total, prefixes_total, uris_total}));

    bool want_prefixes = prefixes && prefixes_capacity;
    bool want_uris = uris && uris_capacity;
    if (!name_offsets || !value_offsets) return -1;
    if ((want_prefixes && !prefix_offsets) || (want_uris && !uri_offsets)) return -1;
    if (names_capacity < names_total || values_capacity < values_total) return -1;
    if ((want_prefixes && prefixes_capacity < prefixes_total) ||
        (want_uris && uris_capacity < uris_total))
        return -1;

    SnapshotPart np{names, name_offsets}, vp{values, value_offsets};
    SnapshotPart pp{prefixes, prefix_offsets}, up{uris, uri_offsets};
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
    name_offsets[n] = static_cast<int64_t>(np.used);
    value_offsets[n] = static_cast<int64_t>(vp.used);
    if (want_prefixes) prefix_offsets[n] = static_cast<int64_t>(pp.used);
    if (want_uris) uri_offsets[n] = static_cast<int64_t>(up.used);
    return 0;
}

MORVANE_API uint64_t morvane_element_attributes_raw(MorvaneElement* element, const char** names,
                                                    const char** values, uint64_t max) {
    MorvaneElement* e = as_element(element);
    if (e && (e->element_flags & kElementRawFromSource)) {
        RawAttributeScan scan(e);
        const char *name, *value;
        uint64_t i = 0;
        if (!names && !values) {
            while (scan.next(&name, &value)) ++i;
            return i;
        }
        for (; i < max && scan.next(&name, &value); ++i) {
            if (names) names[i] = name;
            if (values) values[i] = value;
        }
        return i;
    }
    if (!e || !e->extension) return 0;
    const RawAttribute* first = e->extension->raw_attributes;
    uint64_t i = 0;
    if (!names && !values) {
        for (const RawAttribute* r = first; r; r = r->next) ++i;
        return i;
    }
    for (const RawAttribute* r = first; r && i < max; r = r->next, ++i) {
        if (names) names[i] = r->name;
        if (values) values[i] = r->value;
    }
    return i;
}

} // extern "C"
