// Attribute lookup by qualified name and by namespace, value reading with late reference
// decoding, typed conversions, and setting and removing attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/dom/node.h"
#include "core/runtime/status.h"

namespace morvane {

// The attribute's value, decoding still-undecoded references first (into the document's
// arena); "" when empty. When decoding fails the stored text is returned as it is.
const char* attribute_read_value(MorvaneAttribute* a) noexcept;

// The attribute whose full name is exactly `name`, or NULL.
MorvaneAttribute* element_find_attribute(const MorvaneElement* e, std::string_view name) noexcept;
// The unprefixed attribute named `local`, or NULL.
MorvaneAttribute* element_find_attribute_local(const MorvaneElement* e,
                                               std::string_view local) noexcept;
// The first attribute whose prefix resolves at `e` to `uri` and whose local part is `local`;
// an empty `uri` asks for an unprefixed attribute.
MorvaneAttribute* element_find_attribute_ns(const MorvaneElement* e, std::string_view uri,
                                            std::string_view local) noexcept;
// Lookup by qualified name as the interface answers it: a prefix is resolved in scope (so
// "p:a" finds an attribute written with any prefix bound to the same URI); xmlns names are
// never found; an unbound prefix finds nothing.
MorvaneAttribute* element_lookup_attribute(const MorvaneElement* e,
                                           std::string_view qname) noexcept;

// Sets (replacing in place) or adds the attribute `name`; `value` NULL stores an empty value.
[[nodiscard]] Status element_set_attribute(MorvaneElement* e, std::string_view name,
                                           const char* value, std::size_t value_length) noexcept;
// Removes the first attribute whose full name is `name`; not_found when there is none.
[[nodiscard]] Status element_remove_attribute(MorvaneElement* e, std::string_view name) noexcept;
void element_remove_all_attributes(MorvaneElement* e) noexcept;

// Caller buffers of the attribute snapshot (morvane_element_attributes_snapshot).
struct SnapshotBuffers {
    char* names;
    std::size_t names_capacity;
    int64_t* name_offsets;
    char* values;
    std::size_t values_capacity;
    int64_t* value_offsets;
    char* prefixes;
    std::size_t prefixes_capacity;
    int64_t* prefix_offsets;
    char* uris;
    std::size_t uris_capacity;
    int64_t* uri_offsets;
};
// Without name or value buffers, *result is the size the largest buffer needs; otherwise the
// texts are packed with their offsets (one past the last attribute holds the end) and *result
// is 0. invalid_argument, with nothing written, when offset arrays are missing or a buffer is
// too small.
[[nodiscard]] Status element_attributes_snapshot(MorvaneElement* e, const SnapshotBuffers& out,
                                                 int64_t* result) noexcept;

// Conversions of attribute text, locale-independent. Blanks (space, TAB, LF, VT, FF, CR) may
// surround numbers; anything else unparsed gives `fallback`. Integers saturate at 32 bits; the
// unsigned conversion takes a leading '-' as negation modulo 2^32.
int32_t attribute_text_to_int(std::string_view text, int32_t fallback) noexcept;
uint32_t attribute_text_to_uint(std::string_view text, uint32_t fallback) noexcept;
double attribute_text_to_double(std::string_view text, double fallback) noexcept;
float attribute_text_to_float(std::string_view text, float fallback) noexcept;
// "true", "yes", "on" (any ASCII case) and "1" give 1; "false", "no", "off" and "0" give 0.
int attribute_text_to_bool(std::string_view text, int fallback) noexcept;

// Text forms written by the typed setters: "%.17g" for doubles, "%g" for floats (widened),
// decimal integers, "true"/"false". Returns the length written into `buf` (at least 32 bytes).
std::size_t format_double_17g(double v, char* buf) noexcept;
std::size_t format_int32(int32_t v, char* buf) noexcept;
std::size_t format_uint32(uint32_t v, char* buf) noexcept;
std::size_t format_float_g(float v, char* buf) noexcept;

} // namespace morvane
