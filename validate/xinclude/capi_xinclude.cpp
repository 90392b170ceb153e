// Exported XInclude calls: recognising include and fallback elements, reading their
// attributes, and processing a document.
#include "core/runtime/capi_edge.h"
#include "validate/xinclude/xinclude.h"

using namespace morvane;
using namespace morvane::validate;

// XIncludeOptions is copied whole from the caller's pointer, so its 32-byte size is part of the
// exported interface, and any change to its fields changes what callers must pass.
static_assert(sizeof(XIncludeOptions) == 32, "XIncludeOptions crosses the interface: 32 bytes");

namespace {

// Gives NULL for any element that is not an include element, so the href, xpointer and encoding
// getters never read a fallback's or another element's attributes.
const char* include_attribute(const MorvaneElement* e, const char* name) noexcept {
    if (!xinclude_element_is(e, "include")) return nullptr;
    return xinclude_attribute(e, name);
}

} // namespace

extern "C" {

MORVANE_API int morvane_xinclude_is_include_element(const MorvaneElement* element) {
    return xinclude_element_is(element, "include") ? 1 : 0;
}

MORVANE_API int morvane_xinclude_is_fallback_element(const MorvaneElement* element) {
    return xinclude_element_is(element, "fallback") ? 1 : 0;
}

MORVANE_API const char* morvane_xinclude_get_href(const MorvaneElement* element) {
    return include_attribute(element, "href");
}

MORVANE_API const char* morvane_xinclude_get_parse(const MorvaneElement* element) {
    if (!xinclude_element_is(element, "include")) return nullptr;
    const char* parse = xinclude_attribute(element, "parse");
    // An absent or empty parse attribute reads as "xml".
    return parse && *parse ? parse : "xml";
}

MORVANE_API const char* morvane_xinclude_get_xpointer(const MorvaneElement* element) {
    return include_attribute(element, "xpointer");
}

MORVANE_API const char* morvane_xinclude_get_encoding(const MorvaneElement* element) {
    return include_attribute(element, "encoding");
}

// Returns 0 only when processing succeeded and this thread refused no allocation meanwhile. A NULL
// document, a failed run (reported with the run's failure text) or exhausted memory gives an error
// status instead.
MORVANE_API int morvane_xinclude_process_opts(MorvaneDocument* doc, const char* base,
                                              const XIncludeOptions* options) {
    static const char* const kCall = "morvane_xinclude_process";
    if (!doc) return edge_bad_handle(doc, kCall, "document");
    try {
        XIncludeRun run;
        if (options) {
            run.options = *options;
        } else {
            // Without caller options the defaults apply, with block_network set.
            run.options = XIncludeOptions{};
            run.options.block_network = 1;
        }
        // a resource that cannot be had falls back, so a load or a pointer that failed for want
        // of memory shows only in the thread's count of refused allocations
        const uint64_t refused = thread_state().allocation_failures;
        // An empty base is passed on as NULL, the same as no base.
        if (xinclude_process_document(run, doc, base && *base ? base : nullptr, 0, nullptr)) {
            if (thread_state().allocation_failures == refused) return 0;
            return edge_status(Status::io_error, kCall, "no memory");
        }
        return edge_status(Status::io_error, kCall, run.failure.c_str());
    } catch (const std::bad_alloc&) {
        return edge_status(Status::io_error, kCall, "no memory");
    }
}

// Equivalent to process_opts with NULL options, so network blocking is on.
MORVANE_API int morvane_xinclude_process(MorvaneDocument* doc, const char* base) {
    return morvane_xinclude_process_opts(doc, base, nullptr);
}

} // extern "C"
