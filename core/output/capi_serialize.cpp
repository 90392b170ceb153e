// Exported serialization calls: documents and elements to heap strings, caller buffers and
// files, with the plain, extended and size-versioned option records.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dom/document.h"
#include "core/output/serializer.h"
#include "core/runtime/capi_edge.h"
#include "core/runtime/thread_state.h"
#include "morvane.h"

using namespace morvane;

// The field offsets are fixed, and read_ext's size thresholds are written against them.
static_assert(sizeof(SerializeOptions) == 16 && offsetof(SerializeOptions, encoding) == 8);
static_assert(sizeof(SerializeOptionsExt) == 32);
static_assert(offsetof(SerializeOptionsExt, indent_string) == 8);
static_assert(offsetof(SerializeOptionsExt, expand_empty) == 16);
static_assert(offsetof(SerializeOptionsExt, html_mode) == 20);
static_assert(offsetof(SerializeOptionsExt, html_indent) == 24);

namespace {

// The extended record as far as `size` covers it; fields beyond read as zero.
SerializeOptionsExt read_ext(const SerializeOptionsExt* ext, uint64_t size) noexcept {
    // Each field is read only when size covers its end. For example, size 20 reads text_indent,
    // indent_string and expand_empty, while html_mode and html_indent stay 0. A null ext gives all
    // zeros whatever the size.
    SerializeOptionsExt r{};
    if (!ext) return r;
    if (size >= 4) r.text_indent = ext->text_indent;
    if (size >= 16) r.indent_string = ext->indent_string;
    if (size >= 20) r.expand_empty = ext->expand_empty;
    if (size >= 24) r.html_mode = ext->html_mode;
    if (size >= 28) r.html_indent = ext->html_indent;
    return r;
}

SerializeOptionsInternal internal_from(const SerializeOptionsExt& x) noexcept {
    SerializeOptionsInternal in{};
    in.html_mode = x.html_mode;
    in.text_indent = x.text_indent;
    in.indent_string = x.indent_string;
    in.expand_empty = x.expand_empty;
    in.html_indent = x.html_indent;
    return in;
}

// The document as a heap string, or NULL with the reason recorded for `call`.
char* document_text(const char* call, MorvaneDocument* doc, const SerializeOptions* o,
                    const SerializeOptionsInternal* in) noexcept {
    if (!doc) {
        edge_status(Status::null_argument, call, "NULL document");
        return nullptr;
    }
    // Only a document with neither a root nor any top-level node is refused; top-level nodes alone
    // are still written.
    if (!doc->root && !doc->first_top) {
        edge_status(Status::invalid_argument, call, "the document has nothing to write");
        return nullptr;
    }
    return edge_result(call, [&] {
        OutputFault f{};
        return output_checked(call, serializer_write_document(doc, o, in, &f), f);
    });
}

char* document_ext(const char* call, MorvaneDocument* doc, const SerializeOptions* o,
                   const SerializeOptionsExt* ext, uint64_t size) noexcept {
    SerializeOptionsInternal in = internal_from(read_ext(ext, size));
    return document_text(call, doc, o, &in);
}

char* element_text(const char* call, MorvaneElement* e, int32_t indent,
                   const SerializeOptionsExt* ext, uint64_t size) noexcept {
    SerializeOptionsExt x = read_ext(ext, size);
    OutputBuffer* b = output_buffer_new(indent);
    if (!b) return nullptr;
    b->text_indent = x.text_indent != 0;
    b->indent_string = x.indent_string;
    b->expand_empty = x.expand_empty != 0;
    b->html_indent = x.html_indent != 0;
    // HTML output is on for any html_mode other than 0 and -1.
    b->html = x.html_mode != 0 && x.html_mode != -1;
    serializer_write_subtree(e, b, 1);
    // The fault is copied out before the buffer is handed to output_buffer_take.
    OutputFault f = b->fault;
    return output_checked(call, output_buffer_take(b), f);
}

char* element_ext(const char* call, MorvaneElement* e, int32_t indent,
                  const SerializeOptionsExt* ext, uint64_t size) noexcept {
    // C callers may hand any node in: a leaf's record is smaller than an element's.
    if (!e || e->kind != NodeKind::element) {
        edge_bad_handle(e, call, "element");
        return nullptr;
    }
    return edge_result(call, [&] { return element_text(call, e, indent, ext, size); });
}

// options is untyped here. Only its first four bytes are read, as the indent, and null gives 0.
int32_t indent_of(const void* options) noexcept {
    int32_t v = 0;
    if (options) std::memcpy(&v, options, sizeof v);
    return v;
}

// Returns the size needed including the NUL, and copies only when it fits. For example, "<a/>"
// with capacity 4 copies nothing, sets *length to 4 and returns 5. A null text returns 0. The text
// is always freed.
uint64_t copy_into(char* text, char* dest, uint64_t capacity, uint64_t* length) noexcept {
    if (!text) return 0;
    uint64_t n = std::strlen(text);
    if (dest && capacity >= n + 1) std::memcpy(dest, text, static_cast<std::size_t>(n) + 1);
    if (length) *length = n;
    std::free(text);
    return n + 1;
}

int save(const char* call, MorvaneDocument* doc, const char* path, const SerializeOptions* o,
         const SerializeOptionsInternal* in) noexcept {
    if (!doc || !path) return edge_status(Status::null_argument, call, "NULL document or path");
    if (!doc->root && !doc->first_top)
        return edge_status(Status::invalid_argument, call, "the document has nothing to write");
    OutputFault fault{};
    char* text = serializer_write_document(doc, o, in, &fault);
    // A refusal reports its fault; a NULL without a fault is taken as running out of memory.
    if (!text) {
        // Nothing is written: the file is not even created.
        if (fault.kind != OutputFaultKind::none) return output_refused(call, fault);
        return edge_status(Status::no_memory, call);
    }
    std::size_t n = std::strlen(text);
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        // errno is saved before free can change it.
        const int error = errno;
        std::free(text);
        return edge_file_error(Status::io_error, call, "cannot open for writing", path, error);
    }
    // Every step is checked: a full device may accept fwrite into the stdio buffer and fail
    // only at fflush or fclose.
    bool ok = std::fwrite(text, 1, n, f) == n;
    // fflush and fclose run even after a failed fwrite, so the file is always closed and any of
    // the three failures counts.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    const int error = errno;
    std::free(text);
    if (!ok) return edge_file_error(Status::io_error, call, "cannot write", path, error);
    return MORVANE_OK;
}

} // namespace

extern "C" {

MORVANE_API char* morvane_document_serialize(MorvaneDocument* doc,
                                             const SerializeOptions* options) {
    return document_text(__func__, doc, options, nullptr);
}

MORVANE_API char* morvane_document_serialize_ext(MorvaneDocument* doc,
                                                 const SerializeOptions* options,
                                                 const SerializeOptionsExt* ext) {
    // The full record size is passed, so every extended field is read.
    return document_ext(__func__, doc, options, ext, sizeof(SerializeOptionsExt));
}

MORVANE_API char* morvane_document_serialize_ext_sized(MorvaneDocument* doc,
                                                       const SerializeOptions* options,
                                                       const SerializeOptionsExt* ext,
                                                       uint64_t ext_size) {
    return document_ext(__func__, doc, options, ext, ext_size);
}

MORVANE_API char* morvane_document_serialize_html(MorvaneDocument* doc,
                                                  const SerializeOptions* options) {
    SerializeOptionsInternal in{};
    // HTML is selected through the internal record, and the caller's options still apply.
    in.html_mode = 1;
    return document_text(__func__, doc, options, &in);
}

MORVANE_API uint64_t morvane_document_serialize_into(MorvaneDocument* doc, char* dest,
                                                     uint64_t capacity, uint64_t* length,
                                                     const SerializeOptions* options) {
    // A failed serialization gives null text, and copy_into then returns 0.
    return copy_into(document_text(__func__, doc, options, nullptr), dest, capacity, length);
}

MORVANE_API int morvane_document_save_file(MorvaneDocument* doc, const char* path,
                                           const SerializeOptions* options) {
    return save(__func__, doc, path, options, nullptr);
}

MORVANE_API int morvane_document_save_html(MorvaneDocument* doc, const char* path,
                                           const SerializeOptions* options) {
    SerializeOptionsInternal in{};
    in.html_mode = 1;
    return save(__func__, doc, path, options, &in);
}

MORVANE_API char* morvane_serialize_document(MorvaneDocument* doc) {
    // A document that had a declaration with a version is written with a record whose second field
    // is 1 and whose encoding is the document's. Otherwise no options record is given.
    if (doc && doc->has_declaration && doc->version) {
        SerializeOptions o{0, 1, doc->encoding};
        return document_text(__func__, doc, &o, nullptr);
    }
    return document_text(__func__, doc, nullptr, nullptr);
}

MORVANE_API char* morvane_element_serialize(MorvaneElement* element, const void* options) {
    // No extended record is given, so every extended field reads as zero.
    return element_ext(__func__, element, indent_of(options), nullptr, 0);
}

MORVANE_API char* morvane_element_serialize_ext(MorvaneElement* element,
                                                const SerializeOptions* options,
                                                const SerializeOptionsExt* ext) {
    // A non-null ext is read as a full 32-byte record, and null options give indent 0.
    return element_ext(__func__, element, options ? options->indent : 0, ext, ext ? 32 : 0);
}

MORVANE_API char* morvane_element_serialize_ext_sized(MorvaneElement* element,
                                                      const SerializeOptions* options,
                                                      const SerializeOptionsExt* ext,
                                                      uint64_t ext_size) {
    return element_ext(__func__, element, options ? options->indent : 0, ext, ext_size);
}

MORVANE_API uint64_t morvane_element_serialize_into(MorvaneElement* element, char* dest,
                                                    uint64_t capacity, uint64_t* length,
                                                    const void* options) {
    return copy_into(element_ext(__func__, element, indent_of(options), nullptr, 0), dest, capacity,
                     length);
}

} // extern "C"
