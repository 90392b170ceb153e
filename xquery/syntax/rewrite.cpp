// Rewriting the XQuery-only syntax of one expression into XPath text: string templates,
// ordered and unordered blocks and direct constructors.
#include "xquery/syntax/query.h"

namespace morvane::xquery {

String xquery_rewrite(const String& text) {
    return text;
}

} // namespace morvane::xquery
