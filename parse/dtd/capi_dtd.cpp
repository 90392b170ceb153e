// Exported calls of the DTD parser, and the document's DTD.
#include "core/dom/document.h"
#include "core/runtime/capi_edge.h"
#include "parse/dtd/dtd.h"

using namespace morvane;

extern "C" {

MORVANE_API MorvaneDtd* morvane_dtd_parse(const char* text, size_t length) {
    if (!text || length == 0) {
        edge_status(Status::null_argument, "morvane_dtd_parse", "no text");
        return nullptr;
    }
    Status st = Status::ok;
    MorvaneDtd* dtd = dtd::dtd_parse_owned("morvane_dtd_parse", std::string_view(text, length), st);
    // a parse error has its message with line and column already
    if (!dtd && st != Status::parse_error) edge_status(st, "morvane_dtd_parse");
    return dtd;
}

MORVANE_API int morvane_dtd_parse_external_subset(MorvaneDtd* dtd, const char* text,
                                                  size_t length) {
    static const char* const kCall = "morvane_dtd_parse_external_subset";
    // an empty subset (length 0) is still the caller's answer: it declares nothing
    if (dtd && text) dtd->external_subset_added = true;
    if (!dtd || !text || length == 0) {
        edge_status(Status::null_argument, kCall, "NULL DTD or no text");
        return -1;
    }
    Status s = dtd::dtd_parse_more(kCall, dtd, std::string_view(text, length));
    if (s == Status::no_memory) edge_status(s, kCall);
    return s == Status::ok ? 1 : -1;
}

MORVANE_API void morvane_dtd_set_pe_loader(MorvaneDtd* dtd, MorvaneDtdPeLoader loader,
                                           void* user) {
    if (!dtd) return;
    dtd->loader = loader;
    dtd->loader_user = user;
}

MORVANE_API void morvane_dtd_free(MorvaneDtd* dtd) {
    if (dtd && !dtd->owns_arena) return; // a document's DTD goes with its document
    dtd::dtd_destroy(dtd);
}

MORVANE_API MorvaneDtd* morvane_document_get_dtd(MorvaneDocument* doc) {
    if (!doc) return nullptr;
    return edge_handle("morvane_document_get_dtd", nullptr,
                       [&](Status&) { return dtd::document_dtd(doc); });
}

} // extern "C"
