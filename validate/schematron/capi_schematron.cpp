// Exported Schematron calls: compiling a schema from text or a file (for a phase), validating
// a document into an SVRL report, and the plain verdict.
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "core/runtime/capi_edge.h"
#include "morvane.h"
#include "validate/schematron/schematron.h"

using namespace morvane;
using namespace morvane::validate;

namespace {

// Writes the code only when the caller gave a place for it, so every exported call here accepts a
// NULL status pointer.
void put_status(int* status, int code) noexcept {
    if (status) *status = code;
}

// Parses and compiles; a refused schema leaves the compiler's message in the last error.
MorvaneSchematron* parse(const char* call, const char* text, size_t len, const char* phase,
                         int* status) noexcept {
    // Cleared first so a successful compile reports 0; each failure below overwrites it with its
    // own code.
    put_status(status, 0);
    if (!text) {
        put_status(status, edge_status(Status::null_argument, call, "NULL text"));
        return nullptr;
    }
    int parse_status = 0;
    // The schema text is parsed as an ordinary document; a parse failure reports -2, the same code
    // as a refused schema.
    MorvaneDocument* doc = morvane_parse_string(text, len, &parse_status);
    if (!doc) {
        put_status(status, -2);
        return nullptr;
    }
    char message[kSchematronMessageSize];
    MorvaneSchematron* s = schematron_compile(doc, phase, message, sizeof message);
    // The tree is freed on both paths, before the compiled schema is returned, so the result is
    // used without it.
    morvane_document_free(doc);
    if (!s) {
        // An empty compiler message still leaves a non-empty last error.
        set_last_error(message[0] ? message : "bad");
        put_status(status, -2);
    }
    return s;
}

} // namespace

extern "C" {

MORVANE_API MorvaneSchematron* morvane_schematron_parse(const char* text, size_t length,
                                                        int* status) {
    return parse(__func__, text, length, nullptr, status);
}

MORVANE_API MorvaneSchematron* morvane_schematron_parse_phase(const char* text, size_t length,
                                                              const char* phase, int* status) {
    return parse(__func__, text, length, phase, status);
}

MORVANE_API MorvaneSchematron* morvane_schematron_parse_file(const char* path, int* status) {
    put_status(status, 0);
    if (!path) {
        put_status(status, edge_status(Status::null_argument, __func__, "NULL path"));
        return nullptr;
    }
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        put_status(status, edge_file_error(Status::io_error, __func__, "cannot open", path, errno));
        return nullptr;
    }
    // The size comes from seeking to the end; ftell gives -1 on failure, and files over INT32_MAX
    // bytes are refused along with it.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || size > INT32_MAX || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        put_status(status, edge_file_error(Status::io_error, __func__, "cannot read", path, errno));
        return nullptr;
    }
    // One byte beyond the file size holds the terminator written after the read.
    auto* bytes = static_cast<char*>(heap_alloc(static_cast<size_t>(size) + 1));
    if (!bytes) {
        std::fclose(f);
        put_status(status, edge_status(Status::no_memory, __func__));
        return nullptr;
    }
    const size_t got = std::fread(bytes, 1, static_cast<size_t>(size), f);
    std::fclose(f);
    // got never exceeds size, so the terminator stays inside the buffer even after a short read.
    bytes[got] = '\0';
    if (got != static_cast<size_t>(size)) {
        heap_free(bytes);
        put_status(status, edge_file_error(Status::io_error, __func__, "cannot read", path, errno));
        return nullptr;
    }
    // The status is written by parse, and its errors carry this function's name.
    MorvaneSchematron* s = parse(__func__, bytes, got, nullptr, status);
    heap_free(bytes);
    return s;
}

MORVANE_API void morvane_schematron_free(MorvaneSchematron* schema) {
    heap_delete(schema);
}

MORVANE_API const char* morvane_schematron_error(const MorvaneSchematron* schema) {
    return schema && !schema->message.empty() ? schema->message.c_str() : nullptr;
}

MORVANE_API MorvaneDocument* morvane_schematron_validate(const MorvaneSchematron* schema,
                                                         MorvaneDocument* document) {
    // Only the last error records a NULL argument here; there is no status pointer to fill.
    if (!schema || !document) {
        edge_status(Status::null_argument, __func__, "NULL schema or document");
        return nullptr;
    }
    // The count is dropped; morvane_schematron_valid is the call that reads it.
    int64_t failed = 0;
    return schematron_run(schema, document, &failed);
}

MORVANE_API int morvane_schematron_valid(const MorvaneSchematron* schema,
                                         MorvaneDocument* document) {
    if (!schema || !document) {
        edge_status(Status::null_argument, __func__, "NULL schema or document");
        return 0;
    }
    int64_t failed = 0;
    MorvaneDocument* report = schematron_run(schema, document, &failed);
    // A report that cannot be made gives 0, the same answer as failed asserts.
    if (!report) return 0;
    morvane_document_free(report);
    // Only failed asserts decide the verdict; the report document is freed unread.
    return failed == 0 ? 1 : 0;
}

} // extern "C"
