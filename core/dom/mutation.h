// Changes of a document's shape shared by the exported mutation and copy calls: linking nodes
// into child lists (copying nodes of other documents first), taking them out, clearing child
// lists, renaming elements and replacing their content by text. Every change marks the
// document changed, which drops the element index and tells XPath to renumber.
#pragma once

#include <string_view>

#include "core/dom/document.h"
#include "core/dom/node.h"
#include "core/runtime/status.h"

namespace morvane {

// The node itself when it belongs to `target`, else a detached copy of it (a whole subtree for
// an element) in `target`. NULL when the copy cannot be made.
MorvaneNode* document_import_node(MorvaneNode* node, MorvaneDocument* target) noexcept;

// Links `node` as the last (append) or first (prepend) child of `parent`, moving it from where
// it was. A node of another document is copied and the copy is linked; `linked` (may be NULL)
// receives the node actually linked. invalid_argument when parent is not an element, the node
// cannot be a child, or the node is the parent or one of its ancestors.
[[nodiscard]] Status element_link_child(MorvaneElement* parent, MorvaneNode* node, bool prepend,
                                        MorvaneNode** linked) noexcept;

// Links `node` just before or after `ref`, which must be a child of an element or a top-level
// node (only comments and PIs can join the top level).
[[nodiscard]] Status node_link_beside(MorvaneNode* ref, MorvaneNode* node, bool after,
                                      MorvaneNode** linked) noexcept;

// Takes a node out of its parent's child list (not_found when it has none).
[[nodiscard]] Status node_unlink(MorvaneNode* node) noexcept;
// Takes `child` out of the child list of `parent` (an element or the document node).
[[nodiscard]] Status node_remove_child(MorvaneNode* parent, MorvaneNode* child) noexcept;
// Detaches every child of an element, or every top-level node of the document node.
[[nodiscard]] Status node_clear_children(MorvaneNode* node) noexcept;

// A new element named `name` appended as the last child of `parent`; NULL when memory runs out.
MorvaneElement* element_create_child(MorvaneElement* parent, const char* name) noexcept;
// A new detached element with `count` attributes (NULL values read as ""); *out receives it.
// invalid_argument for a NULL attribute name, no_memory when memory runs out.
[[nodiscard]] Status element_new_with_attributes(MorvaneDocument* doc, const char* name,
                                                 const char* const* names,
                                                 const char* const* values, uint64_t count,
                                                 MorvaneElement** out) noexcept;

// Renames an element ("p:local" sets the prefix); the namespace is resolved again on demand.
[[nodiscard]] Status element_rename(MorvaneElement* e, std::string_view name) noexcept;
// Replaces the children of an element by one text node (no node for a NULL text).
[[nodiscard]] Status element_replace_text(MorvaneElement* e, const char* text) noexcept;

} // namespace morvane
