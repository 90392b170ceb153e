// Exported XPath evaluation calls.
#include <cstring>

#include "core/runtime/capi_edge.h"
#include "xpath/api/evaluate.h"

using namespace morvane;
using namespace morvane::xpath;

namespace {

Result* eval_compiling(MorvaneDocument* doc, MorvaneNode* node, const char* text,
                       const MorvaneXpathNsSet* ns, MorvaneXpathVariableSet* vars,
                       const char* call) noexcept {
    if (!doc || !text) return nullptr;
    Status st = Status::ok;
    MorvaneXpathCompiled* c = xpath_compile_text(text, std::strlen(text), &st);
    if (!c) {
        if (st != Status::xpath_error) edge_status(st, call);
        return nullptr;
    }
    Result* r = xpath_eval_compiled_full(c, doc, node, ns, vars, 1, 1);
    xpath_compiled_free(c);
    return r;
}

} // namespace

extern "C" {

MORVANE_API MorvaneXpathResult* morvane_xpath_eval(MorvaneDocument* doc, MorvaneNode* node,
                                                   const char* expression) {
    return xpath_eval_text(doc, node, expression);
}

MORVANE_API MorvaneXpathResult* morvane_xpath_eval_versioned(MorvaneDocument* doc,
                                                             MorvaneNode* node,
                                                             const char* expression, int version,
                                                             int* status) {
    if (status) *status = 0;
    if (!doc || !expression) {
        if (status) *status = to_code(Status::null_argument);
        return nullptr;
    }
    if (version == 1 && xpath_has_xpath3_syntax(expression)) {
        set_last_error("XPath 3.x syntax rejected in MORVANE_XPATH_10 mode");
        if (status) *status = to_code(Status::invalid_argument);
        return nullptr;
    }
    if (version != 1 && version != 3) {
        if (status) *status = to_code(Status::invalid_argument);
        return nullptr;
    }
    Result* r = xpath_eval_text(doc, node, expression);
    if (!r && status) *status = to_code(Status::xpath_error);
    return r;
}

MORVANE_API MorvaneXpathResult* morvane_xpath_eval_ns(MorvaneDocument* doc, MorvaneNode* node,
                                                      const char* expression,
                                                      const MorvaneXpathNsSet* namespaces) {
    return eval_compiling(doc, node, expression, namespaces, nullptr, __func__);
}

MORVANE_API MorvaneXpathResult* morvane_xpath_eval_with_vars(MorvaneDocument* doc,
                                                             const char* expression,
                                                             MorvaneXpathVariableSet* variables) {
    return eval_compiling(doc, nullptr, expression, nullptr, variables, __func__);
}

MORVANE_API MorvaneXpathResult* morvane_xpath_eval_with_vars_context(
    MorvaneDocument* doc, MorvaneNode* node, const char* expression,
    MorvaneXpathVariableSet* variables) {
    return eval_compiling(doc, node, expression, nullptr, variables, __func__);
}

MORVANE_API MorvaneXpathResult* morvane_xpath_eval_nodeset(MorvaneDocument* doc,
                                                           MorvaneNode** nodes, size_t count,
                                                           const char* expression) {
    if (!doc || !nodes || !count || !expression) return nullptr;
    Status st = Status::ok;
    MorvaneXpathCompiled* c = xpath_compile_text(expression, std::strlen(expression), &st);
    if (!c) {
        if (st != Status::xpath_error) edge_status(st, __func__);
        return nullptr;
    }
    Result* r = xpath_eval_compiled_nodeset(doc, nodes, count, c);
    xpath_compiled_free(c);
    return r;
}

MORVANE_API MorvaneXpathResult* morvane_xpath_compiled_eval(const MorvaneXpathCompiled* compiled,
                                                            MorvaneDocument* doc,
                                                            MorvaneNode* node) {
    return xpath_eval_compiled_full(compiled, doc, node, nullptr, nullptr, 1, 1);
}

MORVANE_API MorvaneXpathResult* morvane_xpath_compiled_eval_ns(
    const MorvaneXpathCompiled* compiled, MorvaneDocument* doc, MorvaneNode* node,
    const MorvaneXpathNsSet* namespaces) {
    return xpath_eval_compiled_full(compiled, doc, node, namespaces, nullptr, 1, 1);
}

MORVANE_API MorvaneXpathResult* morvane_xpath_compiled_eval_vars(
    const MorvaneXpathCompiled* compiled, MorvaneDocument* doc, MorvaneNode* node,
    MorvaneXpathVariableSet* variables) {
    return xpath_eval_compiled_full(compiled, doc, node, nullptr, variables, 1, 1);
}

MORVANE_API MorvaneXpathResult* morvane_xpath_compiled_eval_ns_vars(
    const MorvaneXpathCompiled* compiled, MorvaneDocument* doc, MorvaneNode* node,
    const MorvaneXpathNsSet* namespaces, MorvaneXpathVariableSet* variables) {
    return xpath_eval_compiled_full(compiled, doc, node, namespaces, variables, 1, 1);
}

MORVANE_API MorvaneXpathResult* morvane_xpath_compiled_eval_nodeset(
    MorvaneDocument* doc, MorvaneNode** nodes, size_t count, const MorvaneXpathCompiled* compiled) {
    return xpath_eval_compiled_nodeset(doc, nodes, count, compiled);
}

} // extern "C"
