// The tree diff: the edit operations (nodes added or removed, texts changed, attributes and
// namespace declarations changed) that turn one document into another, and their text form.
#pragma once

#include <cstdint>

#include "core/dom/document.h"
#include "core/runtime/status.h"

namespace morvane {

enum class DiffOpType : int32_t {
    added = 1,
    removed = 2,
    text_changed = 3,
    attribute_changed = 4, // attributes and namespace declarations
};

// Every string is a heap copy owned by the diff, "" when there is none.
struct DiffOp {
    int32_t type;
    char* path;
    char* name;
    char* before;
    char* after;
};

} // namespace morvane

struct MorvaneDiff {
    morvane::DiffOp* ops;
    uint64_t count;
    uint64_t capacity;
};

namespace morvane {

// Compares `a` (old) with `b` (new). NULL only when the diff record itself cannot be made;
// later shortages drop operations (or leave children uncompared) but never fail the call.
MorvaneDiff* diff_documents(MorvaneDocument* a, MorvaneDocument* b, int32_t flags) noexcept;
void diff_free(MorvaneDiff* diff) noexcept;
// One line per operation, as a malloc'd string; NULL when memory runs out.
char* diff_serialize(const MorvaneDiff* diff) noexcept;

} // namespace morvane
