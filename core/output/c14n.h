// Canonical XML: W3C Canonical XML 1.0 (inclusive) and Exclusive XML Canonicalization 1.0 of
// whole documents and element subtrees, written without recursion.
#pragma once

#include <cstdint>

#include "core/dom/node.h"
#include "core/output/output_check.h"

namespace morvane {

enum class C14nMode { inclusive, exclusive };

// The canonical form as a malloc'd string; NULL for a document without root, a NULL or
// non-element node, or when memory runs out. `inclusive_prefixes` (NULL-terminated, may be
// NULL; "#default" names the default namespace) is the InclusiveNamespaces list of the
// exclusive form. Comments are written when `with_comments` is set. NULL too when the tree
// cannot be written well-formed: `fault` (when given) then says which node and why.
char* c14n_document(MorvaneDocument* doc, C14nMode mode, const char* const* inclusive_prefixes,
                    bool with_comments, OutputFault* fault = nullptr) noexcept;
char* c14n_subtree(MorvaneElement* element, C14nMode mode, const char* const* inclusive_prefixes,
                   bool with_comments, OutputFault* fault = nullptr) noexcept;

} // namespace morvane
