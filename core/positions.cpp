// Source positions of parsed nodes: line and column from a node's byte offset in the kept
// source text.
#include "core/document.h"

namespace morvane {

bool node_source_position(const MorvaneNode* node, uint32_t* line, uint32_t* column,
                          uint32_t* end_column) noexcept {
    if (!node || node->source_pos == 0 || !node->doc || !node->doc->source_text) return false;
    const MorvaneDocument* doc = node->doc;
    std::size_t offset = node->source_pos - 1;
    if (offset > doc->source_length) return false;
    uint32_t l = 1, c = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (doc->source_text[i] == '\n') {
            ++l;
            c = 1;
        } else {
            ++c;
        }
    }
    uint32_t end = c;
    if (node->kind == NodeKind::element) {
        for (std::size_t i = offset; i < doc->source_length; ++i) {
            ++end;
            if (doc->source_text[i] == '>') break;
        }
    }
    if (line) *line = l;
    if (column) *column = c;
    if (end_column) *end_column = end;
    return true;
}

} // namespace morvane
