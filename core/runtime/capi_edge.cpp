// The status-to-code mapping of the C edge and its messages.
#include "core/runtime/capi_edge.h"

#include "core/runtime/platform.h"
#include "core/runtime/thread_state.h"

namespace morvane {

namespace {
// The fallback reason when a caller passes none. Only failures reach it through edge_status, so ok
// and any value outside the enum both fall through to the generic "failed".
const char* short_text(Status s) noexcept {
    switch (s) {
    case Status::no_memory:
        return "memory allocation failed";
    case Status::parse_error:
        return "parse error";
    case Status::xpath_error:
        return "XPath evaluation error";
    case Status::null_argument:
        return "NULL argument";
    case Status::invalid_argument:
        return "invalid argument";
    case Status::not_found:
        return "not found";
    case Status::io_error:
        return "I/O error";
    case Status::ok:
        break;
    }
    return "failed";
}
} // namespace

// Only a failure touches the last error. For example, edge_status(Status::not_found, "f") records
// "f: not found" and returns -6, while ok returns 0 and leaves any earlier message in place.
int edge_status(Status s, const char* call, const char* reason) noexcept {
    if (s != Status::ok) set_last_errorf("%s: %s", call, reason ? reason : short_text(s));
    return to_code(s);
}

int edge_bad_handle(const void* handle, const char* call, const char* kind) noexcept {
    if (!handle) {
        set_last_errorf("%s: NULL %s", call, kind);
        return to_code(Status::null_argument);
    }
    // The article is chosen from the first letter alone, so `kind` must be non-empty: "element"
    // gives "an element" and "node" gives "a node".
    const bool vowel = kind[0] == 'a' || kind[0] == 'e' || kind[0] == 'i' || kind[0] == 'o';
    set_last_errorf("%s: the handle is not %s %s", call, vowel ? "an" : "a", kind);
    return to_code(Status::invalid_argument);
}

int edge_file_error(Status s, const char* call, const char* what, const char* path,
                    int errno_value) noexcept {
    // The path is cut at 300 bytes so the system's reason still fits after it. set_last_errorf
    // trims the whole message to 511 bytes, and system_error_text never yields NULL.
    char reason[160];
    set_last_errorf("%s: %s '%.300s': %s", call, what, path ? path : "",
                    system_error_text(errno_value, reason, sizeof reason));
    return to_code(s);
}

} // namespace morvane
