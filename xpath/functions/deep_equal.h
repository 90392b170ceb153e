// Structural equality of nodes, maps and pieces of markup, as deep-equal() compares them.
// Each answers 1 (equal), 0 (not equal) or -1 (memory ran out); none recurses over the depth
// of a tree or the nesting of maps.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/dom/node.h"

namespace morvane::xpath {

// Any two node-set items: elements and document nodes by their children (comments and
// processing instructions left out, adjacent text and CDATA joined), elements also by expanded
// name and attributes; attributes by expanded name and value; other leaves by their texts.
int node_deep_equal(const void* a, const void* b) noexcept;
// The attributes of two elements by expanded name and value, in any order (namespace
// declarations are not attributes).
int element_attributes_equal(const MorvaneElement* a, const MorvaneElement* b) noexcept;
// Two map or array texts with the same entries, in any order.
int map_items_equal(std::string_view a, std::string_view b) noexcept;
// Two texts that both parse as XML, with deep-equal root elements.
int deep_equal_xml_texts(const char* a, std::size_t alen, const char* b, std::size_t blen) noexcept;

} // namespace morvane::xpath
