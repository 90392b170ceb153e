// Exported XPath calls: compiling an expression into a handle, its text, releasing it.
#include <cstring>

#include "core/runtime/capi_edge.h"
#include "xpath/api/compiled.h"

using namespace morvane;

extern "C" {

MORVANE_API MorvaneXpathCompiled* morvane_xpath_compile(const char* expression) {
    if (!expression || !*expression) {
        edge_status(Status::null_argument, "morvane_xpath_compile", "NULL or empty expression");
        return nullptr;
    }
    Status st = Status::ok;
    MorvaneXpathCompiled* compiled =
        xpath::xpath_compile_text(expression, std::strlen(expression), &st);
    // a syntax error has left the parser's own message; other failures name the call
    if (!compiled && st != Status::xpath_error) edge_status(st, "morvane_xpath_compile");
    return compiled;
}

MORVANE_API const char* morvane_xpath_compiled_text(const MorvaneXpathCompiled* compiled) {
    return compiled ? compiled->text : nullptr;
}

MORVANE_API void morvane_xpath_compiled_free(MorvaneXpathCompiled* compiled) {
    xpath::xpath_compiled_free(compiled);
}

} // extern "C"
