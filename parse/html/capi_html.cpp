// Exported HTML parse calls: the rules of the HTML standard and the legacy HTML4 mode.
#include "core/runtime/capi_edge.h"
#include "morvane.h"
#include "parse/html/tokenizer.h"

using namespace morvane;

namespace {

// Shared body of both exported calls; the html5 flag selects HTML standard rules when true and
// legacy HTML4 rules when false.
MorvaneDocument* parse_html(const char* call, const char* data, size_t length, bool html5,
                            int* status) noexcept {
    // status is cleared before edge_handle runs, so a caller never reads a leftover value from an
    // earlier call.
    if (status) *status = 0;
    return edge_handle(call, status, [&](Status& st) -> MorvaneDocument* {
        // Only data is checked: a null pointer is rejected as null_argument even when length is
        // zero, and no document is returned.
        if (!data) {
            st = Status::null_argument;
            return nullptr;
        }
        MorvaneDocument* doc = nullptr;
        // doc stays nullptr unless html::parse writes a document; the parse result becomes st.
        st = html::parse(data, length, html5, &doc);
        return doc;
    });
}

} // namespace

MORVANE_API MorvaneDocument* morvane_parse_html_string(const char* data, size_t length, int* status) {
    return parse_html("morvane_parse_html_string", data, length, true, status);
}

MORVANE_API MorvaneDocument* morvane_parse_html4_string(const char* data, size_t length,
                                                        int* status) {
    return parse_html("morvane_parse_html4_string", data, length, false, status);
}
