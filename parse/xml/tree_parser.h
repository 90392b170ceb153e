// The tree parser: one buffer of UTF-8 XML text to a document, in a single forward pass over a
// private copy of the input that names, values and most text nodes point into.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morvane.h"

namespace morvane::parse {

// ParseFlags bits.
inline constexpr uint32_t kDropBlankText = 0x01;
inline constexpr uint32_t kDtdDefaults = 0x02;
inline constexpr uint32_t kKeepEntityRefs = 0x04;
inline constexpr uint32_t kNoDuplicateCheck = 0x08;
inline constexpr uint32_t kNoPositions = 0x10;
inline constexpr uint32_t kRecover = 0x20;

// Diagnostic kinds of the tree parser.
inline constexpr int kDiagDuplicateAttribute = 9;
inline constexpr int kDiagEndTag = 10;
inline constexpr int kDiagOpenAtEnd = 11;
inline constexpr int kDiagStrayLt = 12;
inline constexpr int kDiagBadInput = 13; // NUL bytes, CDATA outside the root (recover mode)

struct TreeParseOptions {
    uint32_t flags = 0;           // ParseFlags
    bool keep_source_copy = true; // false: the caller's buffer becomes the document's source
                                  // text (else the parse copy, which keeps offsets and LFs)
    bool from_utf16 = false;      // converted from UTF-16: a declaration may name UTF-16
};

// Parses `length` bytes; NULL on failure, with the thread's last error set for parse errors
// (not for memory failures). Reads the thread's max_depth and strict_mode.
MorvaneDocument* tree_parse_document(const char* input, std::size_t length,
                                     const TreeParseOptions& options) noexcept;

} // namespace morvane::parse
