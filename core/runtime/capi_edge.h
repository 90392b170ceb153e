// The one way an exported call fails: map the internal status to the exported code and leave
// a message naming the call and the reason in the thread's last error. Every capi_*.cpp shim
// checks its handles, calls one internal function and returns through these helpers; no
// exception crosses the C edge.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "core/runtime/status.h"
#include "core/runtime/thread_state.h"

namespace morvane {

// A failure records "<call>: <reason>" (reason NULL: the status's own short text); ok leaves
// the last error as it is. Returns the exported status code.
int edge_status(Status s, const char* call, const char* reason = nullptr) noexcept;

// A handle argument that is NULL, or not of the kind the call takes: records "<call>: NULL
// <kind>" (null_argument) or "<call>: the handle is not <a kind>" (invalid_argument), where
// `kind` is a noun such as "element", and returns the code.
int edge_bad_handle(const void* handle, const char* call, const char* kind) noexcept;

// A file that cannot be used: records "<call>: <what> '<path>': <the system's reason for
// errno_value>" and returns the code of `s`. `what` says what was tried ("cannot open").
int edge_file_error(Status s, const char* call, const char* what, const char* path,
                    int errno_value) noexcept;

// Runs fn, which returns a Status; std::bad_alloc becomes the memory status.
template <class F>
int edge_run(const char* call, F&& fn) noexcept {
    try {
        return edge_status(fn(), call);
    } catch (const std::bad_alloc&) {
        return edge_status(Status::no_memory, call);
    }
}

// For calls that return a handle: runs fn, which returns a pointer and may set *st; NULL means
// failure (memory when fn left *st ok). Writes the code through out_status when given.
template <class F>
auto edge_handle(const char* call, int* out_status, F&& fn) noexcept -> decltype(fn(
    std::declval<Status&>())) {
    Status st = Status::ok;
    decltype(fn(st)) result = nullptr;
    try {
        result = fn(st);
    } catch (const std::bad_alloc&) {
        result = nullptr;
        st = Status::no_memory;
    }
    if (!result && st == Status::ok) st = Status::no_memory;
    int code = result ? 0 : edge_status(st, call);
    if (out_status) *out_status = code;
    return result;
}

// For calls that answer a handle or a heap string from an internal function that records its
// own reason for some failures: a NULL answer that recorded none means memory ran out, and
// gets "<call>: memory allocation failed"; one that did keeps its own message.
template <class F> auto edge_result(const char* call, F&& fn) noexcept -> decltype(fn()) {
    const uint64_t errors = thread_state().error_count;
    decltype(fn()) result = nullptr;
    try {
        result = fn();
    } catch (const std::bad_alloc&) {
        result = nullptr;
    }
    if (!result && thread_state().error_count == errors) edge_status(Status::no_memory, call);
    return result;
}

} // namespace morvane
