// The element index: a lazily built catalogue of the elements of a document's root subtree in
// document order, with the extent of each subtree, grouped by local name, by attribute name and
// by attribute name and decoded value. XPath descendant steps that select by name, attribute
// presence or attribute value read it instead of walking the tree. It lives in the document's
// `element_index` attachment and is dropped by every change of the tree, of a name or of an
// attribute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/dom/document.h"
#include "core/runtime/status.h"

namespace morvane {

class ElementIndex;

// Builds the index of the root's subtree; NULL without root or when memory runs out.
ElementIndex* element_index_build(MorvaneDocument* doc) noexcept;
void element_index_free(ElementIndex* index) noexcept;

// The index when users should read it: an existing one; else, from the second request on, a
// fresh build (stored on the document). NULL means: answer from the tree. The first request on
// a document only counts, so a document queried once never pays for a build.
const ElementIndex* element_index_obtain(MorvaneDocument* doc) noexcept;

// Every element of the root's subtree in document order.
std::span<MorvaneElement* const> element_index_order(const ElementIndex* index) noexcept;
// Position of the last element of the subtree of the element at position k.
uint64_t element_index_subtree_end(const ElementIndex* index, uint64_t k) noexcept;
// Position of an element; false when it is not in the root's subtree.
bool element_index_position(const ElementIndex* index, const MorvaneElement* e,
                            uint64_t* k) noexcept;
// Positions (ascending) of the elements with a local name, or with an attribute of a qualified
// name; empty when no element has the key. The elements are element_index_order()[position].
std::span<const uint64_t> element_index_by_name(const ElementIndex* index,
                                                std::string_view local) noexcept;
std::span<const uint64_t> element_index_by_attribute(const ElementIndex* index,
                                                     std::string_view name) noexcept;
// Positions of the elements whose attribute `name` has the decoded value `value` (empty values
// included). The value groups of an attribute name are made on its first such lookup; false
// when memory runs out for them (answer from the tree then).
bool element_index_by_value(const ElementIndex* index, std::string_view name,
                            std::string_view value, std::span<const uint64_t>* out) noexcept;

// A selection of elements: each criterion given (non-NULL) must hold.
struct ElementQuery {
    const char* name = nullptr;      // local name
    const char* attribute = nullptr; // qualified attribute name that must be present
    const char* value = nullptr;     // with `attribute`: its decoded value must equal this
};

// True when `e` satisfies the query (attribute values are decoded on the way).
bool element_query_matches(const MorvaneElement* e, const ElementQuery& q) noexcept;

// Appends to `out`, in document order, the elements of the subtree of `context` (the whole root
// subtree when NULL) that match, the context itself only when `include_self`. Answers from the
// index when element_index_obtain gives one, else from the tree; both give the same elements.
[[nodiscard]] Status element_query_descendants(MorvaneDocument* doc, const MorvaneElement* context,
                                               bool include_self, const ElementQuery& q,
                                               Vector<MorvaneElement*>& out) noexcept;

} // namespace morvane
