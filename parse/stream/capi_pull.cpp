// Exported calls of the pull parser: argument checks around PullParser.
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "core/runtime/capi_edge.h"
#include "core/runtime/thread_state.h"
#include "parse/stream/pull_parser.h"

using morvane::edge_status;
using morvane::Status;
using morvane::parse::PullParser;

namespace {
// The exported MorvanePull handle and the PullParser pointer are the same address, converted by
// these two casts.
PullParser* impl(MorvanePull* p) noexcept {
    return reinterpret_cast<PullParser*>(p);
}
MorvanePull* handle(PullParser* p) noexcept {
    return reinterpret_cast<MorvanePull*>(p);
}

// call names the exported function, so an error report names the entry point the caller used. Null
// text and empty text give the same message.
MorvanePull* open_memory(const char* call, const char* data, size_t len, int flags) noexcept {
    if (!data || len == 0) {
        edge_status(Status::null_argument, call, "NULL or empty text");
        return nullptr;
    }
    PullParser* pull = PullParser::create_memory(data, len, flags);
    if (!pull) edge_status(Status::no_memory, call);
    return handle(pull);
}

MorvanePull* open_file(const char* call, const char* path, int flags) noexcept {
    if (!path || !*path) {
        edge_status(Status::null_argument, call, "NULL or empty path");
        return nullptr;
    }
    // The file is read in binary mode. On failure the path and errno go into the report.
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        morvane::edge_file_error(Status::io_error, call, "cannot open", path, errno);
        return nullptr;
    }
    // From here on f belongs to create_file, and this function does not touch it again.
    PullParser* pull = PullParser::create_file(f, flags); // closes f on failure
    if (!pull) edge_status(Status::no_memory, call);
    return handle(pull);
}
} // namespace

extern "C" {

// Each entry point passes its own name as call, and the variants without flags pass 0.
MORVANE_API MorvanePull* morvane_pull_new(const char* data, size_t len) {
    return open_memory("morvane_pull_new", data, len, 0);
}

MORVANE_API MorvanePull* morvane_pull_new_flags(const char* data, size_t len, int flags) {
    return open_memory("morvane_pull_new_flags", data, len, flags);
}

MORVANE_API MorvanePull* morvane_pull_new_file(const char* path) {
    return open_file("morvane_pull_new_file", path, 0);
}

MORVANE_API MorvanePull* morvane_pull_new_file_flags(const char* path, int flags) {
    return open_file("morvane_pull_new_file_flags", path, flags);
}

// A null handle gives null here; otherwise the event pointer comes straight from next.
MORVANE_API const PullEvent* morvane_pull_next(MorvanePull* pull) {
    return pull ? impl(pull)->next() : nullptr;
}

MORVANE_API size_t morvane_pull_attr_count(MorvanePull* pull) {
    return pull ? impl(pull)->attr_count() : 0;
}

MORVANE_API const char* morvane_pull_attr_name(MorvanePull* pull, size_t index) {
    return pull ? impl(pull)->attr_name(index) : nullptr;
}

MORVANE_API const char* morvane_pull_attr_value(MorvanePull* pull, size_t index) {
    return pull ? impl(pull)->attr_value(index) : nullptr;
}

MORVANE_API size_t morvane_pull_attrs(MorvanePull* pull, const char** pairs, size_t n) {
    return pull ? impl(pull)->attrs(pairs, n) : 0;
}

// Unlike the other calls, this one also rejects a null items array or a zero count, returning 0 in
// each case, so next_batch never sees them.
MORVANE_API size_t morvane_pull_next_batch(MorvanePull* pull, PullBatchItem* items, size_t n) {
    if (!pull || !items || n == 0) return 0;
    return impl(pull)->next_batch(items, n);
}

MORVANE_API void morvane_pull_free(MorvanePull* pull) {
    PullParser::destroy(impl(pull));
}

} // extern "C"

// The records cross the interface with fixed offsets.
static_assert(sizeof(PullEvent) == 56 && offsetof(PullEvent, name) == 8 &&
              offsetof(PullEvent, text) == 16 && offsetof(PullEvent, text_length) == 24 &&
              offsetof(PullEvent, attributes) == 32 && offsetof(PullEvent, attribute_count) == 40 &&
              offsetof(PullEvent, borrowed) == 48);
// PullBatchItem repeats PullEvent's first offsets (name 8, text 16, text_length 24) in a 32-byte
// record. A field change that moves any offset stops the build instead of breaking C callers.
static_assert(sizeof(PullBatchItem) == 32 && offsetof(PullBatchItem, name) == 8 &&
              offsetof(PullBatchItem, text) == 16 && offsetof(PullBatchItem, text_length) == 24);
