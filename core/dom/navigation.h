// Read side of the element interface shared by other subsystems: child lists of elements and
// the document node, indexed child access through the per-element cursor, and string values
// (XPath 1.0 section 5: the string-value of an element is its descendant text, in order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/dom/node.h"
#include "core/runtime/heap.h"

namespace morvane {

// First member of a node's child list: an element's first child, or for the document node the
// first top-level node (the root when the list is empty). NULL for other kinds or no children.
MorvaneNode* child_list_first(const MorvaneNode* node) noexcept;

// Last child element (NULL when none), walking back from the last child.
MorvaneElement* element_last_element_child(const MorvaneElement* e) noexcept;

// Number of child elements. Counted on request rather than kept in every element (most are
// never asked); elements with more than a few children keep the count in their extension
// until their child list changes, so a loop over indexes pays for one count.
uint64_t element_child_elements(MorvaneElement* e) noexcept;

// The index-th child element (0-based) or NULL. Keeps a cursor in the element's extension so
// that runs of neighbouring indexes cost one step each.
MorvaneElement* element_child_at(MorvaneElement* e, uint64_t index) noexcept;

// The bytes of a text node: its content up to its recorded length.
std::string_view text_node_bytes(const MorvaneNode* text) noexcept;

// Byte length of the string value of an element, the document node or an entity reference
// (the character data of its entity); 0 for other kinds.
std::size_t node_text_length(const MorvaneNode* node) noexcept;
// Calls fn(user, bytes) for each piece of the same string value, in document order: what
// reads the value once need not assemble it.
void node_text_pieces(const MorvaneNode* node, void (*fn)(void* user, std::string_view piece),
                      void* user) noexcept;
// Copies the string value to out + *length (room for node_text_length bytes) and advances
// *length. The caller adds the terminating NUL.
void node_text_copy(const MorvaneNode* node, char* out, std::size_t* length) noexcept;
// The same string value as a new NUL-terminated heap block (heap_free), gathered in one walk;
// *length (may be NULL) receives its byte length. NULL when memory runs out.
char* node_text_heap_copy(const MorvaneNode* node, std::size_t* length = nullptr) noexcept;

// The content of an element's lone text or CDATA child, which is its whole string value and
// can be handed out without copying; NULL otherwise.
const char* node_text_in_place(const MorvaneNode* node) noexcept;
// The string value: in place when node_text_in_place allows, else NULL and `scratch` receives
// it (may throw std::bad_alloc).
const char* node_text_view(const MorvaneNode* node, String& scratch);

// Conversions of a text to numbers and booleans; false (or 0) when the text is no such value.
bool text_to_int32(const char* text, int32_t* out) noexcept;
bool text_to_uint32(const char* text, uint32_t* out) noexcept;
bool text_to_double(const char* text, double* out) noexcept;
bool text_to_float(const char* text, float* out) noexcept;
int text_to_bool(const char* text) noexcept;

} // namespace morvane
