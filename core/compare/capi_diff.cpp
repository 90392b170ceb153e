// Exported diff calls: comparing two documents, reading the operations and their text form.
#include "core/compare/diff.h"
#include "core/runtime/capi_edge.h"
#include "morvane.h"

using namespace morvane;

namespace {

// Returns null for a null diff or an index at or past count, so every accessor below yields 0 or
// null instead of reading past ops.
const DiffOp* op_at(const MorvaneDiff* diff, uint64_t index) noexcept {
    return diff && index < diff->count ? &diff->ops[index] : nullptr;
}

} // namespace

extern "C" {

MORVANE_API MorvaneDiff* morvane_diff(MorvaneDocument* a, MorvaneDocument* b, int32_t flags,
                                      int* status) {
    return edge_handle("morvane_diff", status, [&](Status& st) -> MorvaneDiff* {
        // Either document missing sets null_argument and makes no diff; running out of memory
        // mid-comparison still returns the operations found so far.
        if (!a || !b) {
            st = Status::null_argument;
            return nullptr;
        }
        return diff_documents(a, b, flags);
    });
}

MORVANE_API void morvane_diff_free(MorvaneDiff* diff) { diff_free(diff); }

// A null diff counts as empty, so a loop over its indexes does nothing.
MORVANE_API uint64_t morvane_diff_op_count(const MorvaneDiff* diff) { return diff ? diff->count : 0; }

MORVANE_API int32_t morvane_diff_op_type(const MorvaneDiff* diff, uint64_t index) {
    const DiffOp* op = op_at(diff, index);
    return op ? op->type : 0;
}

// The strings returned here and below belong to the diff and are released by morvane_diff_free.
MORVANE_API const char* morvane_diff_op_path(const MorvaneDiff* diff, uint64_t index) {
    const DiffOp* op = op_at(diff, index);
    return op ? op->path : nullptr;
}

MORVANE_API const char* morvane_diff_op_name(const MorvaneDiff* diff, uint64_t index) {
    const DiffOp* op = op_at(diff, index);
    return op ? op->name : nullptr;
}

MORVANE_API const char* morvane_diff_op_before(const MorvaneDiff* diff, uint64_t index) {
    const DiffOp* op = op_at(diff, index);
    return op ? op->before : nullptr;
}

MORVANE_API const char* morvane_diff_op_after(const MorvaneDiff* diff, uint64_t index) {
    const DiffOp* op = op_at(diff, index);
    return op ? op->after : nullptr;
}

MORVANE_API char* morvane_diff_serialize(const MorvaneDiff* diff) {
    // A null diff gives an empty string; null comes back only when the text cannot be allocated.
    char* text = diff_serialize(diff);
    if (!text) edge_status(Status::no_memory, "morvane_diff_serialize", "no memory for the text");
    return text;
}

} // extern "C"
