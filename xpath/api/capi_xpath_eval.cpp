// Exported XPath evaluation calls. A failure answers NULL and leaves its reason in the thread's
// last error: the evaluation's own message (also kept as the document's last error), or
// "<call>: <reason>" for arguments and memory.
#include <cstring>

#include "core/runtime/capi_edge.h"
#include "xpath/api/evaluate.h"

using namespace morvane;
using namespace morvane::xpath;

namespace {

// The arguments every evaluation needs; false with the reason recorded when one is missing.
bool have(const void* doc, const void* expression, const char* call,
          const char* what = "NULL document or expression") noexcept {
    if (doc && expression) return true;
    edge_status(Status::null_argument, call, what);
    return false;
}

// Runs an evaluation: a NULL answer that recorded no reason ran out of memory.
template <class F> Result* evaluate(const char* call, F&& fn) noexcept {
    return edge_result(call, fn);
}

// Compiles text afresh for one evaluation with the given namespace and variable sets, then frees
// the handle, so no compiled form outlives the call. The callers pass NULL for whichever of node,
// ns and vars they do not take.
Result* eval_compiling(MorvaneDocument* doc, MorvaneNode* node, const char* text,
                       const MorvaneXpathNsSet* ns, MorvaneXpathVariableSet* vars,
                       const char* call) noexcept {
    if (!have(doc, text, call)) return nullptr;
    return evaluate(call, [&]() noexcept -> Result* {
        Status st = Status::ok;
        // The length comes from strlen, so the expression ends at its first NUL byte.
        MorvaneXpathCompiled* c = xpath_compile_text(text, std::strlen(text), &st);
        if (!c) {
            // A syntax error has already left the parser's message with its line and column as the
            // last error, so only other statuses, such as running out of memory, are recorded here
            // under the call's name.
            if (st != Status::xpath_error) edge_status(st, call);
            return nullptr;
        }
        Result* r = xpath_eval_compiled_full(c, doc, node, ns, vars, 1, 1);
        // The handle was made only for this call, so it is freed whether the evaluation returned a
        // result or NULL.
        xpath_compiled_free(c);
        return r;
    });
}

// Shared body of the four morvane_xpath_compiled_eval* calls. The caller keeps ownership of
// compiled, which is only read here and never freed, so one handle can be evaluated many times.
Result* eval_compiled(const char* call, const MorvaneXpathCompiled* compiled, MorvaneDocument* doc,
                      MorvaneNode* node, const MorvaneXpathNsSet* ns,
                      MorvaneXpathVariableSet* vars) noexcept {
    if (!have(doc, compiled, call, "NULL document or compiled expression")) return nullptr;
    return evaluate(call, [&]() noexcept {
        return xpath_eval_compiled_full(compiled, doc, node, ns, vars, 1, 1);
    });
}

} // namespace

extern "C" {

// The plain form: no namespace or variable sets. The node is not checked here and goes straight to
// xpath_eval_text.
MORVANE_API MorvaneXpathResult* morvane_xpath_eval(MorvaneDocument* doc, MorvaneNode* node,
                                                   const char* expression) {
    if (!have(doc, expression, __func__)) return nullptr;
    return evaluate(__func__, [&]() noexcept { return xpath_eval_text(doc, node, expression); });
}

MORVANE_API MorvaneXpathResult* morvane_xpath_eval_versioned(MorvaneDocument* doc,
                                                             MorvaneNode* node,
                                                             const char* expression, int version,
                                                             int* status) {
    // The status pointer is optional. Zeroing it first means a successful call leaves 0 there.
    if (status) *status = 0;
    if (!have(doc, expression, __func__)) {
        if (status) *status = to_code(Status::null_argument);
        return nullptr;
    }
    // The 3.x syntax check runs before the range check. It records its message through
    // set_last_error directly, so that message carries no "<call>:" prefix.
    if (version == 1 && xpath_has_xpath3_syntax(expression)) {
        set_last_error("XPath 3.x syntax rejected in MORVANE_XPATH_10 mode");
        if (status) *status = to_code(Status::invalid_argument);
        return nullptr;
    }
    // Any version other than 1 or 3, for example 0 or 2, is refused. edge_status hands back the
    // numeric code it recorded, and that code is copied into status.
    if (version != 1 && version != 3) {
        const int code =
            edge_status(Status::invalid_argument, __func__, "the version is neither 1 nor 3");
        if (status) *status = code;
        return nullptr;
    }
    // Versions 1 and 3 evaluate through the same xpath_eval_text. The version only decides whether
    // the syntax check above runs.
    Result* r =
        evaluate(__func__, [&]() noexcept { return xpath_eval_text(doc, node, expression); });
    // Every NULL from the evaluation maps to xpath_error in status; the thread's last error holds
    // the specific reason.
    if (!r && status) *status = to_code(Status::xpath_error);
    return r;
}

MORVANE_API MorvaneXpathResult* morvane_xpath_eval_ns(MorvaneDocument* doc, MorvaneNode* node,
                                                      const char* expression,
                                                      const MorvaneXpathNsSet* namespaces) {
    return eval_compiling(doc, node, expression, namespaces, nullptr, __func__);
}

// No context node: the evaluation receives NULL for node and no namespace set.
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

// Evaluates against a list of count context nodes. A NULL list or a count of zero is refused
// before anything is compiled, and both report null_argument.
MORVANE_API MorvaneXpathResult* morvane_xpath_eval_nodeset(MorvaneDocument* doc,
                                                           MorvaneNode** nodes, size_t count,
                                                           const char* expression) {
    if (!have(doc, expression, __func__)) return nullptr;
    if (!nodes || !count) {
        edge_status(Status::null_argument, __func__, "no context nodes");
        return nullptr;
    }
    return evaluate(__func__, [&]() noexcept -> Result* {
        Status st = Status::ok;
        MorvaneXpathCompiled* c = xpath_compile_text(expression, std::strlen(expression), &st);
        if (!c) {
            if (st != Status::xpath_error) edge_status(st, __func__);
            return nullptr;
        }
        // The same compile, evaluate and free sequence as eval_compiling, but the node-set
        // evaluator takes no namespace or variable sets.
        Result* r = xpath_eval_compiled_nodeset(doc, nodes, count, c);
        xpath_compiled_free(c);
        return r;
    });
}

MORVANE_API MorvaneXpathResult* morvane_xpath_compiled_eval(const MorvaneXpathCompiled* compiled,
                                                            MorvaneDocument* doc,
                                                            MorvaneNode* node) {
    return eval_compiled(__func__, compiled, doc, node, nullptr, nullptr);
}

MORVANE_API MorvaneXpathResult* morvane_xpath_compiled_eval_ns(
    const MorvaneXpathCompiled* compiled, MorvaneDocument* doc, MorvaneNode* node,
    const MorvaneXpathNsSet* namespaces) {
    return eval_compiled(__func__, compiled, doc, node, namespaces, nullptr);
}

MORVANE_API MorvaneXpathResult* morvane_xpath_compiled_eval_vars(
    const MorvaneXpathCompiled* compiled, MorvaneDocument* doc, MorvaneNode* node,
    MorvaneXpathVariableSet* variables) {
    return eval_compiled(__func__, compiled, doc, node, nullptr, variables);
}

MORVANE_API MorvaneXpathResult* morvane_xpath_compiled_eval_ns_vars(
    const MorvaneXpathCompiled* compiled, MorvaneDocument* doc, MorvaneNode* node,
    const MorvaneXpathNsSet* namespaces, MorvaneXpathVariableSet* variables) {
    return eval_compiled(__func__, compiled, doc, node, namespaces, variables);
}

// The argument order differs from the other compiled calls: the document and the nodes come before
// the handle.
MORVANE_API MorvaneXpathResult* morvane_xpath_compiled_eval_nodeset(
    MorvaneDocument* doc, MorvaneNode** nodes, size_t count, const MorvaneXpathCompiled* compiled) {
    if (!have(doc, compiled, __func__, "NULL document or compiled expression")) return nullptr;
    if (!nodes || !count) {
        edge_status(Status::null_argument, __func__, "no context nodes");
        return nullptr;
    }
    return evaluate(__func__, [&]() noexcept {
        return xpath_eval_compiled_nodeset(doc, nodes, count, compiled);
    });
}

} // extern "C"
