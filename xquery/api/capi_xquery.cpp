// Exported XQuery calls: compiling query text, running it and releasing the compiled query. A
// failed parse is a NULL query with a message and its position as the thread's last error; a
// failed run is a NULL result with the reason in the document's last error.
#include "morvane.h"
#include "xquery/eval/run.h"
#include "xquery/syntax/query.h"

using namespace morvane;

extern "C" {

MORVANE_API MorvaneXquery* morvane_xquery_parse(const char* text, size_t length) {
    return xquery::xquery_parse_query(text, length);
}

MORVANE_API void morvane_xquery_free(MorvaneXquery* query) {
    xquery::xquery_destroy(query);
}

MORVANE_API MorvaneXpathResult* morvane_xquery_eval(const MorvaneXquery* query, MorvaneDocument* doc,
                                                    MorvaneNode* node) {
    return xquery::xquery_run(query, doc, node, nullptr, nullptr, 0);
}

MORVANE_API MorvaneXpathResult*
morvane_xquery_eval_params(const MorvaneXquery* query, MorvaneDocument* doc, MorvaneNode* node,
                           const char* const* names, const char* const* values, size_t count) {
    if (count != 0 && (!names || !values)) return nullptr;
    return xquery::xquery_run(query, doc, node, names, values, count);
}

} // extern "C"
