// Exported calls of iterparse: argument checks around IterParser.
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "core/runtime/capi_edge.h"
#include "core/runtime/thread_state.h"
#include "parse/stream/iterparse.h"

using namespace morvane;
using morvane::parse::IterParser;

namespace {

// The exported handle is the IterParser pointer itself, cast back and forth with reinterpret_cast.
IterParser* impl(MorvaneIterparse* it) noexcept {
    return reinterpret_cast<IterParser*>(it);
}

// Null data is reported as null_argument with no detail, and non-null data with len 0 as "empty
// input". Both return null without creating a parser.
MorvaneIterparse* open_memory(const char* data, size_t len, int mode, int flags) noexcept {
    static constexpr char kCall[] = "morvane_iterparse_new";
    if (!data || len == 0) {
        edge_status(Status::null_argument, kCall, data ? "empty input" : nullptr);
        return nullptr;
    }
    // Any null from create_memory is reported as no_memory.
    IterParser* it = IterParser::create_memory(data, len, mode, flags);
    if (!it) edge_status(Status::no_memory, kCall);
    return reinterpret_cast<MorvaneIterparse*>(it);
}

// A null or empty path is rejected before any attempt to open a file.
MorvaneIterparse* open_file(const char* path, int mode, int flags) noexcept {
    static constexpr char kCall[] = "morvane_iterparse_new_file";
    if (!path || !*path) {
        edge_status(Status::null_argument, kCall, path ? "empty path" : nullptr);
        return nullptr;
    }
    // The file is opened in binary mode, so its bytes reach the parser unchanged.
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        // errno is passed on straight after the failed fopen, before another call can change it.
        edge_file_error(Status::io_error, kCall, "cannot open", path, errno);
        return nullptr;
    }
    // After this call f is not used here again, whether creation succeeded or failed.
    IterParser* it = IterParser::create_file(f, mode, flags); // closes f on failure
    if (!it) edge_status(Status::no_memory, kCall);
    return reinterpret_cast<MorvaneIterparse*>(it);
}

} // namespace

extern "C" {

// The plain entry points pass mode 0 and flags 0. The _ex variants add the mode, and the _flags
// variants add both.
MORVANE_API MorvaneIterparse* morvane_iterparse_new(const char* data, size_t len) {
    return open_memory(data, len, 0, 0);
}

MORVANE_API MorvaneIterparse* morvane_iterparse_new_ex(const char* data, size_t len, int mode) {
    return open_memory(data, len, mode, 0);
}

MORVANE_API MorvaneIterparse* morvane_iterparse_new_ex_flags(const char* data, size_t len,
                                                             int mode, int flags) {
    return open_memory(data, len, mode, flags);
}

MORVANE_API MorvaneIterparse* morvane_iterparse_new_file(const char* path) {
    return open_file(path, 0, 0);
}

MORVANE_API MorvaneIterparse* morvane_iterparse_new_file_ex(const char* path, int mode) {
    return open_file(path, mode, 0);
}

MORVANE_API MorvaneIterparse* morvane_iterparse_new_file_ex_flags(const char* path, int mode,
                                                                  int flags) {
    return open_file(path, mode, flags);
}

// Every query maps a null handle to null or 0 instead of calling into the parser.
MORVANE_API MorvaneElement* morvane_iterparse_next(MorvaneIterparse* it) {
    return it ? impl(it)->next() : nullptr;
}

MORVANE_API const char* morvane_iterparse_ns_uri(MorvaneIterparse* it, const char* prefix) {
    return it ? impl(it)->ns_uri(prefix) : nullptr;
}

MORVANE_API size_t morvane_iterparse_ns_count(MorvaneIterparse* it) {
    return it ? impl(it)->ns_count() : 0;
}

MORVANE_API const char* morvane_iterparse_error(MorvaneIterparse* it) {
    return it ? impl(it)->error() : nullptr;
}

// This call has no null check of its own: the handle is cast and passed straight to destroy.
MORVANE_API void morvane_iterparse_free(MorvaneIterparse* it) {
    IterParser::destroy(impl(it));
}

} // extern "C"
