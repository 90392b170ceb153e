// Exported runtime calls: version, memory hooks, per-thread settings, clean-up, status texts
// and the last error.
#include <cstdlib>

#include "core/runtime/capi_edge.h"
#include "core/runtime/arena.h"
#include "core/dom/document.h"
#include "core/runtime/thread_state.h"

using namespace morvane;

extern "C" {

// Kept in step with the three numbers that morvane_version_components writes.
MORVANE_API const char* morvane_version(void) { return "1.9.364"; }

// Each out pointer is optional, and a NULL one is skipped.
MORVANE_API void morvane_version_components(int* major, int* minor, int* patch) {
    if (major) *major = 1;
    if (minor) *minor = 9;
    if (patch) *patch = 364;
}

// The hooks belong to the calling thread only; NULL restores malloc and free. Heap blocks taken
// earlier keep the release function recorded in their header.
MORVANE_API void morvane_set_memory_management_functions(MorvaneAllocFn alloc_fn,
                                                         MorvaneFreeFn free_fn) {
    ThreadState& ts = thread_state();
    ts.alloc_hook = alloc_fn;
    ts.free_hook = free_fn;
}

MORVANE_API MorvaneAllocFn morvane_get_memory_allocation_function(void) {
    return thread_state().alloc_hook;
}

MORVANE_API MorvaneFreeFn morvane_get_memory_deallocation_function(void) {
    return thread_state().free_hook;
}

// A zero size gives NULL without recording an error. A refusal records "morvane_alloc_buffer:
// memory allocation failed", since __func__ names the call.
MORVANE_API void* morvane_alloc_buffer(size_t size) {
    if (size == 0) return nullptr;
    void* p = hook_alloc(size);
    if (!p) edge_status(Status::no_memory, __func__);
    return p;
}

// The stored value is returned as set only when positive. After set_max_depth(0), get_max_depth
// returns the default of 256.
MORVANE_API void morvane_set_max_depth(int depth) { thread_state().max_depth = depth; }

MORVANE_API int morvane_get_max_depth(void) { return effective_max_depth(); }

// Any nonzero flag is stored as 1, so the getter answers only 0 or 1.
MORVANE_API void morvane_set_strict_mode(int flag) { thread_state().strict_mode = flag ? 1 : 0; }

MORVANE_API int morvane_get_strict_mode(void) { return thread_state().strict_mode; }

// Empties this thread's record pools and block cache first, then the process-wide caches.
MORVANE_API void morvane_thread_cleanup(void) {
    thread_caches_release();
    block_caches_release_shared();
}

MORVANE_API void morvane_explicit_cleanup(void) {
    // The block cache is the only per-thread reusable memory besides the record pools; links are
    // native pointers, so there is no link table to drop. The thread's exit releases the same.
    block_caches_release_thread();
}

// The cases mirror the Status values one for one, and any other code gives "Unknown error".
MORVANE_API const char* morvane_status_string(int status) {
    switch (status) {
    case 0: return "OK";
    case -1: return "Memory allocation failed";
    case -2: return "XML parse error";
    case -3: return "XPath evaluation error";
    case -4: return "NULL argument";
    case -5: return "Invalid argument";
    case -6: return "Not found";
    case -7: return "I/O error";
    default: return "Unknown error";
    }
}

MORVANE_API const char* morvane_error_message(int status) { return morvane_status_string(status); }

// Returns NULL rather than "" when nothing is recorded. The text lives in thread state, and the
// thread's next failure overwrites it.
MORVANE_API const char* morvane_last_error(void) {
    const char* m = thread_state().error_message;
    return m[0] ? m : nullptr;
}

// Both are 0 when the last failure recorded no position.
MORVANE_API void morvane_last_error_position(int* line, int* column) {
    const ThreadState& ts = thread_state();
    if (line) *line = ts.error_line;
    if (column) *column = ts.error_column;
}

MORVANE_API void morvane_free_string(void* text) { std::free(text); }

} // extern "C"
