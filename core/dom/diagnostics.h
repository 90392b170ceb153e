// Filling diagnostic records: the one writer behind the document's list of diagnostics and
// the other lists of them (the RELAX NG handle's error records).
#pragma once

#include <cstdarg>

#include "core/dom/document.h"

namespace morvane {

// Fills a diagnostic about `node` (which may be NULL): kind, the node's source position, a heap
// copy of an element's local name (left NULL when memory runs out) and the message, cut to fit.
// The caller owns the name copy.
void diag_fill(Diagnostic* d, int kind, const MorvaneNode* node, const char* format,
               std::va_list args) noexcept __attribute__((format(printf, 4, 0)));

// Fills a diagnostic as diag_fill does and appends it to `list`: the record, or NULL (nothing
// added, nothing held) when memory runs out.
Diagnostic* diag_push(Vector<Diagnostic>* list, int kind, const MorvaneNode* node,
                      const char* format, std::va_list args) noexcept
    __attribute__((format(printf, 4, 0)));

} // namespace morvane
