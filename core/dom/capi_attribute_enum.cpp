// Exported enumeration of an element's attributes: by position, through attribute handles,
// as arrays, as the flat snapshot bindings copy in one call, and the parser's raw list.
#include <cstring>

#include "core/dom/attributes.h"
#include "core/dom/namespaces.h"
#include "core/dom/raw_attributes.h"
#include "core/runtime/capi_edge.h"

using namespace morvane;

namespace {

// Walks the list from first_attribute, stepping `position` times. Position 2 on three attributes
// gives the third, and a position past the end gives NULL with no error recorded. Each call costs
// time linear in `position`, so reading every position in a loop is quadratic.
MorvaneAttribute* attribute_at(MorvaneElement* element, uint64_t position,
                               const char* call) noexcept {
    MorvaneElement* e = as_element(element);
    if (!e) {
        edge_bad_handle(element, call, "element");
        return nullptr;
    }
    MorvaneAttribute* a = e->first_attribute;
    for (; a && position; --position) a = a->next;
    return a;
}

} // namespace

extern "C" {

MORVANE_API const char* morvane_element_attribute_name_at(MorvaneElement* element,
                                                          uint64_t position) {
    MorvaneAttribute* a = attribute_at(element, position, __func__);
    // An attribute with a missing or empty name answers NULL, the same answer as a position past
    // the end.
    return a && a->name && a->name[0] ? a->name : nullptr;
}

MORVANE_API const char* morvane_element_attribute_value_at(MorvaneElement* element,
                                                           uint64_t position) {
    MorvaneAttribute* a = attribute_at(element, position, __func__);
    return a ? attribute_read_value(a) : nullptr;
}

MORVANE_API size_t morvane_element_attribute_count(MorvaneElement* element) {
    MorvaneElement* e = as_element(element);
    // Reads the stored attribute_count rather than walking the list; a bad handle gives 0 and
    // records nothing.
    return e ? e->attribute_count : 0;
}

MORVANE_API MorvaneAttribute* morvane_element_first_attribute(MorvaneElement* element) {
    MorvaneElement* e = as_element(element);
    if (!e) edge_bad_handle(element, __func__, "element");
    return e ? e->first_attribute : nullptr;
}

MORVANE_API MorvaneAttribute* morvane_attribute_next(MorvaneAttribute* attribute) {
    // A NULL attribute gives NULL, so an iteration loop can stop on either kind of end.
    return attribute ? attribute->next : nullptr;
}

MORVANE_API const char* morvane_attribute_get_name(MorvaneAttribute* attribute) {
    // Answers "" rather than NULL, unlike morvane_element_attribute_name_at, so the result can
    // always be used as a string.
    return attribute && attribute->name ? attribute->name : "";
}

MORVANE_API const char* morvane_attribute_get_value(MorvaneElement* element,
                                                    MorvaneAttribute* attribute) {
    (void)element; // the attribute knows its element, and through it the document's arena
    // A NULL attribute gives "" rather than NULL.
    return attribute ? attribute_read_value(attribute) : "";
}

MORVANE_API uint64_t morvane_element_attribute_pairs(MorvaneElement* element, const char** names,
                                                     const char** values,
                                                     MorvaneAttribute** attributes, uint64_t max) {
    MorvaneElement* e = as_element(element);
    if (!e) {
        edge_bad_handle(element, __func__, "element");
        return 0;
    }
    // Sizing call: with all three arrays NULL the call answers the attribute count and ignores
    // `max`.
    if (!names && !values && !attributes) return e->attribute_count;
    uint64_t i = 0;
    // Fills at most `max` entries and returns how many it wrote. A nameless attribute is listed as
    // "", and each value is decoded on its first read.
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
    // A NULL element answers 0 and records nothing, which is also the answer a successful fill
    // gives.
    if (!element) return 0;
    const SnapshotBuffers buffers{names,           names_capacity, name_offsets,  values,
                                  values_capacity, value_offsets,  prefixes,      prefixes_capacity,
                                  prefix_offsets,  uris,           uris_capacity, uri_offsets};
    int64_t result = 0;
    const Status st = element_attributes_snapshot(as_element(element), buffers, &result);
    if (st != Status::ok) {
        edge_status(st, __func__,
                    "missing offset arrays or buffers too small (a sizing call gives the size)");
        // -1 cannot be a size or the 0 of a fill, so it marks failure. The usual order is a sizing
        // call without name or value buffers, allocation of the largest size it reports, then the
        // fill.
        return -1;
    }
    return result;
}

MORVANE_API uint64_t morvane_element_attributes_raw(MorvaneElement* element, const char** names,
                                                    const char** values, uint64_t max) {
    MorvaneElement* e = as_element(element);
    // Elements flagged kElementRawFromSource are read by rescanning with RawAttributeScan; all
    // other elements use the list stored in their extension.
    if (e && (e->element_flags & kElementRawFromSource)) {
        RawAttributeScan scan(e);
        const char *name, *value;
        uint64_t i = 0;
        if (!names && !values) {
            while (scan.next(&name, &value)) ++i;
            return i;
        }
        // `i < max` is tested before scan.next, so no pair is read once the arrays are full.
        for (; i < max && scan.next(&name, &value); ++i) {
            if (names) names[i] = name;
            if (values) values[i] = value;
        }
        return i;
    }
    // A bad handle, or an element without an extension, has no raw list and answers 0 with no
    // error recorded.
    if (!e || !e->extension) return 0;
    const RawAttribute* first = e->extension->raw_attributes;
    uint64_t i = 0;
    if (!names && !values) {
        for (const RawAttribute* r = first; r; r = r->next) ++i;
        return i;
    }
    // Stops at `max` or at the end of the list. A NULL `names` or `values` skips that array but
    // still counts the entry.
    for (const RawAttribute* r = first; r && i < max; r = r->next, ++i) {
        if (names) names[i] = r->name;
        if (values) values[i] = r->value;
    }
    return i;
}

} // extern "C"
