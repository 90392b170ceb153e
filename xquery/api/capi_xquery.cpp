// Exported XQuery calls: compiling query text and releasing the compiled query. A failure is a
// NULL query, with no status and no message of the query parser's own.
#include "morvane.h"
#include "xquery/syntax/query.h"

using namespace morvane;

extern "C" {

MORVANE_API MorvaneXquery* morvane_xquery_parse(const char* text, size_t length) {
    return xquery::xquery_parse_query(text, length);
}

MORVANE_API void morvane_xquery_free(MorvaneXquery* query) {
    xquery::xquery_destroy(query);
}

} // extern "C"
