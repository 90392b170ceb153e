// Exported XSLT calls: compiling a stylesheet from text or a file, releasing it, and applying it
// for a result document or for its text. Every failure is a NULL result, with no status and no
// message.
#include <cstring>

#include "xslt/api/xslt_handle.h"
#include "xslt/output/result_output.h"

using namespace morvane;

extern "C" {

MORVANE_API MorvaneXslt* morvane_xslt_parse(const char* text, size_t length) {
    return xslt::xslt_parse_text(text, length);
}

MORVANE_API MorvaneXslt* morvane_xslt_parse_file(const char* path) {
    if (!path || !*path) return nullptr;
    size_t length = 0;
    char* bytes = morvane_load_file(path, &length);
    MorvaneXslt* xslt = bytes && length ? xslt::xslt_parse_text(bytes, length) : nullptr;
    morvane_free_string(bytes);
    return xslt;
}

MORVANE_API void morvane_xslt_free(MorvaneXslt* xslt) {
    xslt::xslt_free(xslt);
}

MORVANE_API MorvaneDocument* morvane_xslt_apply(MorvaneXslt* xslt, MorvaneDocument* source) {
    return xslt::xslt_apply_document(xslt, source, nullptr, 0);
}

MORVANE_API MorvaneDocument* morvane_xslt_apply_params(MorvaneXslt* xslt, MorvaneDocument* source,
                                                       const MorvaneXsltParam* params,
                                                       size_t count) {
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
