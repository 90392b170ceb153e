// Exported XSLT calls: compiling a stylesheet from text or a file, releasing it, and applying it
// for a result document or for its text. Every failure is a NULL result; a refused stylesheet
// leaves "<call>: <reason>" in the thread's last error.
#include <cstring>

#include "core/runtime/capi_edge.h"

#include "xslt/api/xslt_handle.h"
#include "xslt/output/result_output.h"

using namespace morvane;

extern "C" {

MORVANE_API MorvaneXslt* morvane_xslt_parse(const char* text, size_t length) {
    // No path is passed, so a refusal reports the stylesheet as given as text instead of naming a
    // file.
    return xslt::xslt_parse_text("morvane_xslt_parse", text, length);
}

MORVANE_API MorvaneXslt* morvane_xslt_parse_file(const char* path) {
    static constexpr char kCall[] = "morvane_xslt_parse_file";
    // A NULL or empty path is refused before any file access, and the reason tells the two cases
    // apart.
    if (!path || !*path) {
        edge_status(Status::null_argument, kCall, path ? "empty path" : "NULL path");
        return nullptr;
    }
    size_t length = 0;
    char* bytes = morvane_load_file(path, &length);
    if (!bytes) {
        // The loader's message, read back from the last error, becomes the tail of the new message
        // after the call name.
        set_last_errorf("%s: cannot read the stylesheet: %s", kCall, morvane_last_error());
        return nullptr;
    }
    MorvaneXslt* xslt = nullptr;
    // An empty file is refused here with its path (cut at 300 bytes), because xslt_parse_text's
    // own refusal of zero length would not name the file.
    if (length)
        xslt = xslt::xslt_parse_text(kCall, bytes, length, path);
    else
        set_last_errorf("%s: the file '%.300s' is empty", kCall, path);
    // The loaded bytes are released on both branches once parsing is over, before the handle or
    // NULL is returned.
    morvane_free_string(bytes);
    return xslt;
}

MORVANE_API void morvane_xslt_free(MorvaneXslt* xslt) {
    xslt::xslt_free(xslt);
}

MORVANE_API int morvane_xslt_set_output_folder(MorvaneXslt* xslt, const char* folder,
                                               int policy) {
    static constexpr char kCall[] = "morvane_xslt_set_output_folder";
    // A NULL handle is reported before edge_run, so xslt_set_output_folder can use the handle
    // without its own check.
    if (!xslt) return edge_bad_handle(xslt, kCall, "stylesheet");
    return edge_run(kCall, [&] { return xslt::xslt_set_output_folder(xslt, folder, policy); });
}

MORVANE_API MorvaneDocument* morvane_xslt_apply(MorvaneXslt* xslt, MorvaneDocument* source) {
    return xslt::xslt_apply_document(xslt, source, nullptr, 0);
}

MORVANE_API MorvaneDocument* morvane_xslt_apply_params(MorvaneXslt* xslt, MorvaneDocument* source,
                                                       const MorvaneXsltParam* params,
                                                       size_t count) {
    // The size_t count is converted to the uint64_t that xslt_apply_document takes.
    return xslt::xslt_apply_document(xslt, source, params, count);
}

MORVANE_API char* morvane_xslt_apply_string(MorvaneXslt* xslt, MorvaneDocument* source) {
    return xslt::xslt_apply_to_string(xslt, source, nullptr, 0);
}

MORVANE_API char* morvane_xslt_apply_string_params(MorvaneXslt* xslt, MorvaneDocument* source,
                                                   const MorvaneXsltParam* params, size_t count) {
    return xslt::xslt_apply_to_string(xslt, source, params, count);
}

} // extern "C"
