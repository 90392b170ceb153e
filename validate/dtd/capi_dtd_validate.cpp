// Exported DTD validation: morvane_dtd_validate and morvane_dtd_error_free.
#include <cstdlib>
#include <cstring>

#include "core/runtime/capi_edge.h"
#include "validate/dtd/dtd_validate.h"

using namespace morvane;

// The error record is shared with C callers, so its size is pinned here and any change of its
// fields stops the build.
static_assert(sizeof(MorvaneDtdError) == 24, "MorvaneDtdError crosses the interface: 24 bytes");

namespace {

// The error record's texts come from the C heap: callers may release them with free().
char* c_copy(std::string_view s) noexcept {
    // One byte more for the terminator, so an empty view still gives a valid empty string; a
    // failed allocation leaves the field null.
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (!p) return nullptr;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// A null record means the caller wants no details; an empty element name is stored as null rather
// than as an empty string.
void fill(MorvaneDtdError* error, std::string_view message, std::string_view element) noexcept {
    if (!error) return;
    error->message = c_copy(message);
    error->element = element.empty() ? nullptr : c_copy(element);
    error->reserved = 0;
}

} // namespace

extern "C" {

MORVANE_API int morvane_dtd_validate(MorvaneDocument* doc, const MorvaneDtd* dtd,
                                     MorvaneDtdError* error) {
    static const char* const kCall = "morvane_dtd_validate";
    if (!doc || !dtd) {
        static const char kNull[] = "NULL document or DTD passed to morvane_dtd_validate";
        fill(error, kNull, {});
        edge_status(Status::null_argument, kCall, "NULL document or DTD");
        return -1;
    }
    validate::DtdViolation violation;
    const int result = validate::dtd_validate_document(doc, dtd, &violation);
    // A valid document returns 1 and leaves the error record untouched.
    if (result == 1) return 1;
    fill(error, violation.message, violation.element);
    // Any negative result from the validator is reported as a memory failure.
    if (result < 0) edge_status(Status::no_memory, kCall);
    return result;
}

MORVANE_API void morvane_dtd_error_free(MorvaneDtdError* error) {
    if (!error) return;
    std::free(error->message);
    std::free(error->element);
    // Nulling the pointers makes a second call free null, which free ignores.
    error->message = nullptr;
    error->element = nullptr;
    error->reserved = 0;
}

} // extern "C"
