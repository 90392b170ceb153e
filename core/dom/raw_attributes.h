// The parser's raw attributes read back from the start tag in the document's source text: the
// parse copy keeps each start tag as written, with a NUL over the '<' and over each closing
// quote, so values are in place and names are found in the intern table.
#pragma once

#include <cstddef>

#include "core/runtime/arena.h"
#include "core/dom/node.h"

namespace morvane {

// Walks the attributes (namespace declarations included) of an element marked
// kElementRawFromSource, in the order written. Reads only: readers may share the document.
class RawAttributeScan {
public:
    explicit RawAttributeScan(const MorvaneElement* e) noexcept;
    // The next attribute's stored name and value in place; false at the end of the tag.
    bool next(const char** name, const char** value) noexcept;

private:
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    const InternTable* names_ = nullptr;
};

} // namespace morvane
