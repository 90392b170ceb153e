// Exported XSLT calls: compiling a stylesheet from text or a file, and releasing it. Every
// failure is a NULL handle, with no status and no message.
#include <cstring>

#include "xslt/api/xslt_handle.h"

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

} // extern "C"
