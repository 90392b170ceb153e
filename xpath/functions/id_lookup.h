// The ID rule of id(), for callers outside the function library: "id" and "xml:id" attributes
// are IDs, and so is any attribute the document's DTD declares with the type ID. XPointer
// shorthand pointers and element() find elements through the same rule.
#pragma once

#include <string_view>

#include "morvane.h"

namespace morvane::xpath {

// The first element of the document, in document order, with an ID attribute whose value is
// exactly `value`; NULL when none (or for an empty value). Walks the tree without recursion.
MorvaneElement* element_with_id(MorvaneDocument* doc, std::string_view value) noexcept;

} // namespace morvane::xpath
