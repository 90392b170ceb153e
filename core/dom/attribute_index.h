// The per-document attribute index: an open-addressing table keyed by (element, hash of the
// full attribute name) that makes the existence test of setting an attribute constant time on
// elements with many attributes. One probe rule serves insertion, lookup and removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/runtime/arena.h"
#include "core/dom/document.h"
#include "core/dom/node.h"

namespace morvane {

// Result of attribute_index_find.
struct AttributeIndexProbe {
    MorvaneAttribute* found = nullptr; // the attribute of that name, when present
    bool usable = false;               // false: the index cannot answer; search the chain
    std::size_t insert_slot = 0;       // where a new attribute of that name goes (on a miss)
    std::size_t marker_slot = 0;       // the element's marker entry
};

// The hash the index keys a full attribute name by (name_hash32, keyed per process).
inline uint32_t attribute_index_hash(std::string_view name) noexcept {
    return name_hash32(name.data(), name.size());
}

// Looks `name` (hash `h` = attribute_index_hash of the name) up among the attributes of `e`,
// creating the index and entering the element's attributes first when needed. The table is made
// roomy enough beforehand that the insertion named on a miss needs no growth.
AttributeIndexProbe attribute_index_find(MorvaneDocument* doc, MorvaneElement* e,
                                         std::string_view name, uint32_t h) noexcept;

// Enters `a`, just appended to `e`, at the slot a miss of attribute_index_find named.
void attribute_index_put(MorvaneDocument* doc, MorvaneElement* e, uint32_t h, MorvaneAttribute* a,
                         const AttributeIndexProbe& probe) noexcept;

// Drops the entry of `a`, just unlinked from `e`. `count_before` and `last_before` describe
// the chain before the unlink: the element's marker follows only when it was in step.
void attribute_index_remove(MorvaneDocument* doc, MorvaneElement* e, MorvaneAttribute* a,
                            uint32_t count_before, const MorvaneAttribute* last_before) noexcept;

// Drops every entry of `e` (call before its attributes are unlinked all at once, or after
// renaming an attribute in place) and clears the element's indexed flag.
void attribute_index_forget(MorvaneDocument* doc, MorvaneElement* e) noexcept;

// Internal view for tests: the number of occupied entries and the capacity.
struct AttributeIndexStats {
    std::size_t capacity;
    std::size_t occupied;
    std::size_t live;
};
AttributeIndexStats attribute_index_stats(const MorvaneDocument* doc) noexcept;

} // namespace morvane
