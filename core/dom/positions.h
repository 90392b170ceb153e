// Source positions of parsed nodes: the element position rows a parser records while it reads,
// and the newline table the readers build on first use. Both hang on the document as its
// `line_index` attachment.
#pragma once

#include <cstdint>
#include <vector>

#include "core/dom/document.h"
#include "core/runtime/status.h"

namespace morvane {

struct ElementPositionRow {
    const MorvaneElement* element;
    uint32_t start_end; // offset just after the start tag
    uint32_t end_end;   // offset just after the end tag (start_end for <e/>); 0 = never closed
};

struct SourcePositions {
    // In the order the parser met the elements; the array lives in the document's arena.
    ElementPositionRow* rows = nullptr;
    std::size_t row_count = 0;
    std::size_t row_capacity = 0;
    Vector<uint32_t> newlines; // offsets of every LF of the source, ascending
    bool newlines_built = false;
};

// Appends a row (growing the arena array by doubling); its index, or -1 when memory runs out.
int64_t source_positions_grow_and_add(MorvaneDocument* doc, SourcePositions* sp,
                                      const ElementPositionRow& row) noexcept;
inline int64_t source_positions_add_row(MorvaneDocument* doc, SourcePositions* sp,
                                        const MorvaneElement* element, uint32_t start_end,
                                        uint32_t end_end) noexcept {
    if (sp->row_count < sp->row_capacity) {
        // Field by field: a row assembled on the stack and copied whole would be read back
        // with one 16-byte load right after three narrower stores, which the processor cannot
        // forward, and the parser adds a row per start tag.
        ElementPositionRow& r = sp->rows[sp->row_count];
        r.element = element;
        r.start_end = start_end;
        r.end_end = end_end;
        return static_cast<int64_t>(sp->row_count++);
    }
    return source_positions_grow_and_add(doc, sp, {element, start_end, end_end});
}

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
