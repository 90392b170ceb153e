// The two-pass parser: for large documents of the plain subset of XML, the flat tokenizer checks
// the input and records every node, then one pass builds the document from the records with
// its memory sized in advance. The document is exactly the one the tree parser builds from the
// same input; everything else is declined and left to the tree parser.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morvane.h"
#include "parse/twopass/flat_scan.h"

namespace morvane::parse {

struct TwoPassSettings {
    bool enabled = false;
    std::size_t min_length = 65536;
};

// MORVANE_INTERLEAVED (set and not empty: enabled) and MORVANE_IL_MIN (a base-10 length;
// 65536 when unset or empty, 0 when 0 or negative), read once per process.
const TwoPassSettings& twopass_settings() noexcept;

// The document, or NULL when the road is declined (disabled, too short, strict mode, flags it
// does not take, input outside the subset) or memory runs out; the caller then runs the tree
// parser. Sets no thread error. `flags` are ParseFlags: drop-blank-text and no-positions are
// honoured, keep-entity-refs, DTD-defaults and recover decline. `settings` NULL: the process's.
// MORVANE_IL_STATS (read at every call) traces each build attempt to standard error.
MorvaneDocument* twopass_parse_document(const char* data, std::size_t length, uint32_t flags,
                                        const TwoPassSettings* settings = nullptr) noexcept;

// The second pass alone: builds the document from an accepted scan of `data`. NULL when memory
// runs out.
MorvaneDocument* twopass_build(const char* data, std::size_t length, const FlatScan& scan,
                               uint32_t flags) noexcept;

} // namespace morvane::parse
