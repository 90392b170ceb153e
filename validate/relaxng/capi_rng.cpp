// Exported RELAX NG calls: compiling a schema from text or a file, validating documents, and
// reading the errors of the last validation (summary, records one by one, or one array).
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "core/runtime/capi_edge.h"
#include "morvane.h"
#include "validate/relaxng/rng.h"
#include "validate/schema_loader.h"

using namespace morvane;
using namespace morvane::validate;

// The report entry is read by bindings field by field at these offsets.
static_assert(sizeof(RngErrorReport) == 32);
// With 8-byte pointers the three text fields sit at 0, 8 and 16 and the two int32 fields at 24 and
// 28. That adds up to the asserted 32 bytes with no padding.
static_assert(offsetof(RngErrorReport, kind) == 0);
static_assert(offsetof(RngErrorReport, message) == 8);
static_assert(offsetof(RngErrorReport, element) == 16);
static_assert(offsetof(RngErrorReport, line) == 24);
static_assert(offsetof(RngErrorReport, column) == 28);

namespace {

// Kind names by record kind; anything else reads as "invalid".
constexpr const char* kKindNames[] = {
    "invalid",          "not-allowed-anywhere", "not-allowed-here",
    "not-allowed-yet",  "incomplete",           "missing-required-attr",
    "attr-not-allowed", "attr-value-invalid",   "char-content-invalid",
};

// Indexes kKindNames by record kind, so kind 4 reads "incomplete" and kind 8 reads
// "char-content-invalid", the two kinds that rng_record_column reads at the end column. A negative
// kind, or one of 9 or more, falls back to entry 0.
const char* kind_name(int32_t kind) noexcept {
    if (kind < 0 || kind >= static_cast<int32_t>(std::size(kKindNames))) return kKindNames[0];
    return kKindNames[kind];
}

// The shared bounds check of the per-index getters. A NULL handle and an index at or past the
// record count both give NULL, which the getters turn into NULL text or 0.
const Diagnostic* record_at(MorvaneRng* rng, uint64_t index) noexcept {
    if (!rng || index >= rng->records.size()) return nullptr;
    return &rng->records[index];
}

// Clamps instead of wrapping: a line of 3000000000 reads as 2147483647 rather than as a negative
// number.
int32_t as_int32(uint32_t v) noexcept {
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Every status out-parameter is optional; NULL skips the write.
void put_status(int* status, int code) noexcept {
    if (status) *status = code;
}

// A compiled handle is returned; one carrying a compile message becomes a -2 failure with the
// message in the thread's last error; none at all means memory ran out.
MorvaneRng* finish_compile(MorvaneRng* rng, int* status, int no_handle_status) noexcept {
    // With no handle the caller chooses the status. It passes -1 when only memory can be the cause
    // (rng_compile given a parsed document) and -2 when rng_load_file has already set the thread's
    // last error. That is why only -1 records no_memory here.
    if (!rng) {
        put_status(status, no_handle_status);
        if (no_handle_status == -1) edge_status(Status::no_memory, "morvane_rng_parse");
        return nullptr;
    }
    // A handle that ran out of memory is discarded, and its status comes from edge_status rather
    // than from any message it may carry.
    if (rng->out_of_memory) {
        rng_free(rng);
        put_status(status, edge_status(Status::no_memory, "morvane_rng_parse"));
        return nullptr;
    }
    // The message is handed to the thread's last error before rng_free, because the text lives in
    // the handle.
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

// Status starts at 0 so that success leaves it there. The schema text goes through the ordinary
// document parser. A parse failure passes the parser's status on, or -2 when the parser gave none.
// With a NULL base, include and externalRef in this schema fail with a message. The document is
// freed right after compiling because the grammar keeps heap copies of the strings it needs.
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
    // No handle reports -2, which is how rng_load_file signals an unreadable or malformed file;
    // the thread's last error is already set.
    return finish_compile(rng_load_file(path), status, -2);
}

// Either text or location must be given. The loader scope lives until the call returns, so the top
// document and every include and externalRef reached while compiling are asked of the caller's
// loader first. Without text, location is loaded as a file. With text, location only sets the
// directory that hrefs resolve against.
MORVANE_API MorvaneRng* morvane_rng_parse_with_loader(const char* text, size_t len,
                                                     const char* location,
                                                     XIncludeLoader loader, void* user,
                                                     int* status) {
    put_status(status, 0);
    if (!text && !location) {
        put_status(status, edge_status(Status::null_argument, "morvane_rng_parse_with_loader",
                                       "NULL text and location"));
        return nullptr;
    }
    const SchemaLoader l{loader, user};
    SchemaLoaderScope scope(&l);
    if (!text) return finish_compile(rng_load_file(location), status, -2);
    int parse_status = 0;
    MorvaneDocument* doc = morvane_parse_string(text, len, &parse_status);
    if (!doc) {
        put_status(status, parse_status ? parse_status : -2);
        return nullptr;
    }
    MorvaneRng* rng = rng_compile_at(doc, location);
    morvane_document_free(doc);
    return finish_compile(rng, status, -1);
}

MORVANE_API void morvane_rng_free(MorvaneRng* rng) {
    rng_free(rng);
}

// A NULL handle or document answers 0, the same value as an invalid document.
MORVANE_API int morvane_rng_validate(MorvaneRng* rng, MorvaneDocument* doc) {
    if (!rng || !doc) return 0;
    return rng_validate_document(rng, doc);
}

// The handle's message: a compile failure, or what rng_validate_document left after the last
// validation.
MORVANE_API const char* morvane_rng_error(MorvaneRng* rng) {
    return rng ? rng->message : nullptr;
}

MORVANE_API int64_t morvane_rng_error_count(MorvaneRng* rng) {
    return rng ? static_cast<int64_t>(rng->records.size()) : 0;
}

MORVANE_API const char* morvane_rng_error_message(MorvaneRng* rng, uint64_t index) {
    const Diagnostic* d = record_at(rng, index);
    return d ? d->message : nullptr;
}

MORVANE_API int32_t morvane_rng_error_line(MorvaneRng* rng, uint64_t index) {
    const Diagnostic* d = record_at(rng, index);
    return d ? as_int32(d->line) : 0;
}

// Uses rng_record_column, so kinds 4 and 8 give the end column, matching the column in the report
// array.
MORVANE_API int32_t morvane_rng_error_column(MorvaneRng* rng, uint64_t index) {
    const Diagnostic* d = record_at(rng, index);
    return d ? as_int32(rng_record_column(*d)) : 0;
}

// Each call frees the previous report array first, so a pointer from an earlier call must not be
// used after the next one. The entries' texts point into the records, so the array also goes stale
// when a validation replaces them. No records, or a failed allocation, give 0 with *out NULL.
MORVANE_API int64_t morvane_rng_error_report(MorvaneRng* rng, RngErrorReport** out) {
    if (!rng || !out) return 0;
    heap_free(rng->report);
    rng->report = nullptr;
    rng->report_count = 0;
    *out = nullptr;
    const std::size_t n = rng->records.size();
    if (n == 0) return 0;
    auto* report = static_cast<RngErrorReport*>(heap_alloc(n * sizeof(RngErrorReport)));
    if (!report) return 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Diagnostic& d = rng->records[i];
        report[i] = RngErrorReport{kind_name(d.kind), d.message, d.element_name, as_int32(d.line),
                                   as_int32(rng_record_column(d))};
    }
    rng->report = report;
    rng->report_count = static_cast<int64_t>(n);
    *out = report;
    return rng->report_count;
}

} // extern "C"
