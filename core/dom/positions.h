// Source positions of parsed nodes: the newline table the readers build on first use, kept on
// the document as its `line_index` attachment, and the readers of node positions.
#pragma once

#include <cstdint>
#include <vector>

#include "core/dom/document.h"
#include "core/runtime/status.h"

namespace morvane {

// The newline table of a document's source, built on first use. (Elements carry their own
// tag ends: MorvaneElement::start_end and end_end.)
struct SourcePositions {
    Vector<uint32_t> newlines; // offsets of every LF of the source, ascending
    bool newlines_built = false;
};

// The document's position table, made on first use; NULL when memory runs out.
SourcePositions* source_positions_obtain(MorvaneDocument* doc) noexcept;
inline SourcePositions* source_positions_of(const MorvaneDocument* doc) noexcept {
    return doc ? static_cast<SourcePositions*>(doc->line_index.data) : nullptr;
}

// 1-based line of a byte offset of the document's source (builds the newline table); 0 when
// the document keeps no source text or memory runs out.
uint32_t source_line_of_offset(MorvaneDocument* doc, std::size_t offset) noexcept;

// The node's location path, such as "/doc/item[2]/text()", as a malloc'd string for the
// caller (released with free). Throws std::bad_alloc when memory runs out.
char* node_xpath_copy(const MorvaneNode* node);
// Calls fn on the nodes of node's subtree (pre-order or post-order) until it returns non-zero;
// the number of calls that returned 0. Throws std::bad_alloc when memory runs out.
int node_traverse(MorvaneNode* node, bool pre, MorvaneTraverseFn fn, void* user);
// The pointer a binding keeps for a node (NULL when none), and setting it; setting throws
// std::bad_alloc or gives no_memory when the table cannot grow, invalid_argument without a
// document.
void* node_binding_wrapper(const MorvaneNode* node) noexcept;
[[nodiscard]] Status node_set_binding_wrapper(const MorvaneNode* node, void* wrapper);

} // namespace morvane
