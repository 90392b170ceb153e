// The flat tokenizer: one pass over a whole document of the plain subset of XML (elements,
// attributes and text, nothing else) that checks it and records every element, text run and
// attribute as fixed-size records with parent, sibling and attribute indexes and source offsets.
// It refuses everything outside the subset; its callers then take another road.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/runtime/heap.h"
#include "morvane.h"

namespace morvane::parse {

// Inputs longer than this are refused: offsets and positions are 32-bit.
inline constexpr std::size_t kFlatMaxLength = 0x7FFFFFFE;

enum class FlatResult { accepted, refused, no_memory };

struct FlatScan {
    // The records use the record stream's interface layout; offsets are offsets into the input.
    Vector<SaxStreamRecord> records;
    Vector<SaxStreamAttribute> attributes;
    int32_t root = -1;
    std::size_t elements = 0;
    std::size_t texts = 0;
    // Why and where the input was refused (reason NULL when it was not).
    const char* reason = nullptr;
    std::size_t refused_at = 0;
};

// Scans `length` bytes (no terminator needed). With drop_whitespace, text runs of white space
// only make no record. Nesting deeper than max_depth open elements is refused, as are NUL bytes,
// "<!" and "<?" markup, references, "xmlns" attributes, repeated attribute names, end tags that
// do not repeat their start tag's name, and anything after the root element but white space.
FlatResult flat_scan(const char* data, std::size_t length, bool drop_whitespace, int max_depth,
                     FlatScan& out) noexcept;

} // namespace morvane::parse

namespace morvane::parse {

// A value the scan marked needs_normalising as readers see it (XML 1.0 section 3.3.3: TAB, LF,
// CR and CR LF each become one space), written to `out` (n bytes suffice); the new length.
std::size_t flat_normalize_value(const char* value, std::size_t n, char* out) noexcept;

} // namespace morvane::parse
