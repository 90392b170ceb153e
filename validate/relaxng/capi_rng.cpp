// Exported RELAX NG calls: compiling a schema from text or a file, validating documents, and
// the message of the last validation.
#include "core/runtime/capi_edge.h"
#include "morvane.h"
#include "validate/relaxng/rng.h"

using namespace morvane;
using namespace morvane::validate;

namespace {

void put_status(int* status, int code) noexcept {
    if (status) *status = code;
}

// A compiled handle is returned; one carrying a compile message becomes a -2 failure with the
// message in the thread's last error; none at all means memory ran out.
MorvaneRng* finish_compile(MorvaneRng* rng, int* status, int no_handle_status) noexcept {
    if (!rng) {
        put_status(status, no_handle_status);
        if (no_handle_status == -1) edge_status(Status::no_memory, "morvane_rng_parse");
        return nullptr;
    }
    if (rng->message) {
        set_last_error(rng->message);
        rng_free(rng);
        put_status(status, -2);
        return nullptr;
    }
    return rng;
}

} // namespace

extern "C" {

MORVANE_API MorvaneRng* morvane_rng_parse(const char* text, size_t len, int* status) {
    put_status(status, 0);
    if (!text) {
        put_status(status, edge_status(Status::null_argument, "morvane_rng_parse", "NULL text"));
        return nullptr;
    }
    int parse_status = 0;
    MorvaneDocument* doc = morvane_parse_string(text, len, &parse_status);
    if (!doc) {
        put_status(status, parse_status ? parse_status : -2);
        return nullptr;
    }
    MorvaneRng* rng = rng_compile(doc, nullptr, 0);
    morvane_document_free(doc);
    return finish_compile(rng, status, -1);
}

MORVANE_API MorvaneRng* morvane_rng_parse_file(const char* path, int* status) {
    put_status(status, 0);
    if (!path) {
        put_status(status,
                   edge_status(Status::null_argument, "morvane_rng_parse_file", "NULL path"));
        return nullptr;
    }
    return finish_compile(rng_load_file(path), status, -2);
}

MORVANE_API void morvane_rng_free(MorvaneRng* rng) {
    rng_free(rng);
}

MORVANE_API int morvane_rng_validate(MorvaneRng* rng, MorvaneDocument* doc) {
    if (!rng || !doc) return 0;
    return rng_validate_document(rng, doc);
}

MORVANE_API const char* morvane_rng_error(MorvaneRng* rng) {
    return rng ? rng->message : nullptr;
}

} // extern "C"
