// The evaluation functions: nodeset, nodeset_ns, nodeset_vars (expression texts), compiled_eval
// (compiled expressions with namespaces and variables) and xquery_eval (compiled queries).
#include "xpath/xpath.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace morvane::python {
namespace {

// Turns an address received from Python into a library pointer.
template <typename T> T* as(std::uint64_t address) {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

// Every evaluation also needs the slots that convert its result.
bool ready_with(std::initializer_list<int> slots) {
    return ready(slots) && ready(kConvertSlots);
}

constexpr std::initializer_list<int> kVariableSlots = {
    slot::morvane_xpath_variable_set_new, slot::morvane_xpath_variable_set_free,
    slot::morvane_xpath_variable_set_boolean, slot::morvane_xpath_variable_set_number,
    slot::morvane_xpath_variable_set_string};
constexpr std::initializer_list<int> kNamespaceSlots = {slot::morvane_xpath_ns_set_new,
                                                        slot::morvane_xpath_ns_set_free,
                                                        slot::morvane_xpath_ns_set_add};

// The expression's UTF-8 text. A NUL inside would end the text the library reads early, and
// another expression would be evaluated: refused.
const char* expression_text(PyObject* expression) {
    // n counts UTF-8 bytes, so a shorter strlen reveals an embedded NUL. For "a\0b", n is 3 and
    // strlen is 1.
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize(expression, &n);
    if (text && std::strlen(text) != static_cast<std::size_t>(n)) {
        PyErr_SetString(PyExc_ValueError, "expression contains a NUL character");
        return nullptr;
    }
    return text;
}

// The context node: an int is its address, anything else means the document node.
bool context_of(PyObject* context, MorvaneNode** out) {
    *out = nullptr;
    // A non-int context leaves *out null, which selects the document node.
    if (!PyLong_Check(context)) return true;
    std::uint64_t address = 0;
    if (!address_converter(context, &address)) return false;
    *out = as<MorvaneNode>(address);
    return true;
}

PyObject* finish(MorvaneXpathResult* result, PyObject* document, MorvaneDocument* source) {
    if (!result) Py_RETURN_NONE; // the message is in the document's last error
    return convert_result(result, document, source);
}

// Frees the namespace set on every early return.
struct NsSet {
    MorvaneXpathNsSet* set = nullptr;
    ~NsSet() {
        if (set) fns::morvane_xpath_ns_set_free(set);
    }
};
// Frees the variable set on every early return.
struct VarSet {
    MorvaneXpathVariableSet* set = nullptr;
    ~VarSet() {
        if (set) fns::morvane_xpath_variable_set_free(set);
    }
};

// One evaluation on a document. When the document object has a registry, the registry is held
// busy from before the library call until the result is converted, and the call runs without
// the interpreter lock: other threads go on, and those that reach this document through the
// registry wait. Without a registry nothing would keep them off the document: the lock stays.
class Evaluation {
public:
    // The destructor ends the busy state, so every return after construction releases it,
    // including the return after finish has converted the result.
    explicit Evaluation(PyObject* document) : registry_(registry_of(document)) {
        begin_busy(registry_.registry);
    }
    // For a query run: `running` (a query's run) must be free too, and both are taken at once,
    // so that no thread holds one while it waits for the other.
    Evaluation(PyObject* document, bool (*running)(std::uint64_t), std::uint64_t query)
        : registry_(registry_of(document)) {
        // Checks the query only after the registry is idle, and retries after any change, so the
        // busy state is taken only when both are free.
        for (;;) {
            wait_until_idle(registry_.registry);
            if (!running(query)) break; // the lock was held since the registry was seen idle
            wait_for_idle_change();
        }
        begin_busy(registry_.registry);
    }
    Evaluation(const Evaluation&) = delete;
    Evaluation& operator=(const Evaluation&) = delete;
    ~Evaluation() { end_busy(registry_.registry); }

    // Without a registry the call keeps the interpreter lock.
    template <typename Call> MorvaneXpathResult* run(Call call) {
        if (!registry_.registry) return call();
        MorvaneXpathResult* result = nullptr;
        // The calls passed here use only captured C values and no Python API, since the lock is
        // released while they run.
        Py_BEGIN_ALLOW_THREADS
        result = call();
        Py_END_ALLOW_THREADS
        return result;
    }

private:
    RegistryRef registry_;
};

// Queries in a run: a compiled query serves one run at a time.
std::vector<std::uint64_t> g_running_queries;

// Linear search over the queries currently in a run.
bool query_running(std::uint64_t query) {
    return std::find(g_running_queries.begin(), g_running_queries.end(), query) !=
           g_running_queries.end();
}

// kRefused means the library rejected a pair and no Python error is set; kError means a Python
// error is set.
enum class Added { kAll, kRefused, kError };

// Adds each (prefix, uri) pair of `bindings`; an odd last item is ignored.
Added add_bindings(MorvaneXpathNsSet* set, PyObject* seq) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    for (Py_ssize_t i = 0; i + 2 <= n; i += 2) {
        // A non-str item raises TypeError here.
        const char* prefix = PyUnicode_AsUTF8(PySequence_Fast_GET_ITEM(seq, i));
        if (!prefix) return Added::kError;
        const char* uri = PyUnicode_AsUTF8(PySequence_Fast_GET_ITEM(seq, i + 1));
        if (!uri) return Added::kError;
        if (fns::morvane_xpath_ns_set_add(set, prefix, uri) != 0) return Added::kRefused;
    }
    return Added::kAll;
}

} // namespace

PyObject* py_nodeset(PyObject*, PyObject* args) {
    PyObject *doc_obj, *context, *expression, *document;
    if (!PyArg_ParseTuple(args, "OOOO:nodeset", &doc_obj, &context, &expression, &document))
        return nullptr;
    if (!ready_with({slot::morvane_xpath_eval})) Py_RETURN_NONE;
    const char* text = expression_text(expression);
    if (!text) return nullptr;
    MorvaneNode* node = nullptr;
    if (!context_of(context, &node)) return nullptr;
    // A non-int document address returns None, and this is checked after the expression and
    // context are validated.
    if (!PyLong_Check(doc_obj)) Py_RETURN_NONE;
    std::uint64_t doc = 0;
    if (!address_converter(doc_obj, &doc)) return nullptr;
    Evaluation evaluation(document);
    MorvaneXpathResult* result =
        evaluation.run([&] { return fns::morvane_xpath_eval(as<MorvaneDocument>(doc), node, text); });
    return finish(result, document, as<MorvaneDocument>(doc));
}

PyObject* py_nodeset_ns(PyObject*, PyObject* args) {
    PyObject *doc_obj, *context, *expression, *document, *bindings;
    if (!PyArg_ParseTuple(args, "OOOOO:nodeset_ns", &doc_obj, &context, &expression, &document,
                          &bindings))
        return nullptr;
    if (!ready_with({slot::morvane_xpath_eval_ns}) || !ready(kNamespaceSlots) ||
        !PyLong_Check(doc_obj))
        Py_RETURN_NONE;
    std::uint64_t doc = 0;
    if (!address_converter(doc_obj, &doc)) return nullptr;
    PyRef seq(PySequence_Fast(bindings, "bindings must be a sequence"));
    if (!seq) return nullptr;
    NsSet ns;
    ns.set = fns::morvane_xpath_ns_set_new();
    // If the set cannot be created, None is returned without an error.
    if (!ns.set) Py_RETURN_NONE;
    switch (add_bindings(ns.set, seq.get())) {
    case Added::kError:
        return nullptr;
    case Added::kRefused:
        // A refused binding gives None here, while compiled_eval raises instead.
        Py_RETURN_NONE;
    case Added::kAll:
        break;
    }
    const char* text = expression_text(expression);
    if (!text) return nullptr;
    MorvaneNode* node = nullptr;
    if (!context_of(context, &node)) return nullptr;
    Evaluation evaluation(document);
    MorvaneXpathResult* result = evaluation.run(
        [&] { return fns::morvane_xpath_eval_ns(as<MorvaneDocument>(doc), node, text, ns.set); });
    // The set is freed before conversion. The exchange nulls the pointer so NsSet's destructor
    // does not free it again.
    fns::morvane_xpath_ns_set_free(std::exchange(ns.set, nullptr));
    return finish(result, document, as<MorvaneDocument>(doc));
}

PyObject* py_nodeset_vars(PyObject*, PyObject* args) {
    PyObject *doc_obj, *context, *expression, *document, *vars_flat;
    if (!PyArg_ParseTuple(args, "OOOOO:nodeset_vars", &doc_obj, &context, &expression, &document,
                          &vars_flat))
        return nullptr;
    if (!ready_with({slot::morvane_xpath_eval_with_vars_context}) || !ready(kVariableSlots) ||
        !PyLong_Check(doc_obj))
        Py_RETURN_NONE;
    std::uint64_t doc = 0;
    if (!address_converter(doc_obj, &doc)) return nullptr;
    const char* text = expression_text(expression);
    if (!text) return nullptr;
    MorvaneNode* node = nullptr;
    if (!context_of(context, &node)) return nullptr;
    VarSet vars;
    // A None variable list leaves vars.set null.
    if (!build_variable_set(vars_flat, &vars.set)) return nullptr;
    Evaluation evaluation(document);
    MorvaneXpathResult* result = evaluation.run([&] {
        return fns::morvane_xpath_eval_with_vars_context(as<MorvaneDocument>(doc), node, text,
                                                         vars.set);
    });
    if (vars.set) fns::morvane_xpath_variable_set_free(std::exchange(vars.set, nullptr));
    return finish(result, document, as<MorvaneDocument>(doc));
}

PyObject* py_compiled_eval(PyObject*, PyObject* args) {
    std::uint64_t compiled_address = 0, doc = 0, context = 0;
    PyObject *document, *bindings, *vars_flat;
    if (!PyArg_ParseTuple(args, "O&O&O&OOO:compiled_eval", address_converter, &compiled_address,
                          address_converter, &doc, address_converter, &context, &document,
                          &bindings, &vars_flat))
        return nullptr;
    // None means the argument is absent. The two flags choose one of four library entry points.
    const bool with_ns = bindings != Py_None;
    const bool with_vars = vars_flat != Py_None;
    const int entry = with_ns ? (with_vars ? slot::morvane_xpath_compiled_eval_ns_vars
                                           : slot::morvane_xpath_compiled_eval_ns)
                              : (with_vars ? slot::morvane_xpath_compiled_eval_vars
                                           : slot::morvane_xpath_compiled_eval);
    if (!ready_with({entry}) || (with_ns && !ready(kNamespaceSlots)) ||
        (with_vars && !ready(kVariableSlots)))
        Py_RETURN_NONE;
    VarSet vars;
    // A None variable list leaves vars.set null, which picks the entry points without variables.
    if (!build_variable_set(vars_flat, &vars.set)) return nullptr;
    auto* compiled = as<const MorvaneXpathCompiled>(compiled_address);
    auto* d = as<MorvaneDocument>(doc);
    auto* node = as<MorvaneNode>(context);
    MorvaneXpathResult* result = nullptr;
    if (!with_ns) {
        Evaluation evaluation(document);
        result = evaluation.run([&] {
            return vars.set ? fns::morvane_xpath_compiled_eval_vars(compiled, d, node, vars.set)
                            : fns::morvane_xpath_compiled_eval(compiled, d, node);
        });
        return finish(result, document, d);
    } else {
        PyRef seq(PySequence_Fast(bindings, "bindings must be a sequence"));
        if (!seq) return nullptr;
        NsSet ns;
        ns.set = fns::morvane_xpath_ns_set_new();
        if (!ns.set) Py_RETURN_NONE;
        switch (add_bindings(ns.set, seq.get())) {
        case Added::kError:
            return nullptr;
        case Added::kRefused:
            // Unlike nodeset_ns, a refused binding raises here.
            return raise_error("invalid namespace binding");
        case Added::kAll:
            break;
        }
        Evaluation evaluation(document);
        result = evaluation.run([&] {
            return vars.set ? fns::morvane_xpath_compiled_eval_ns_vars(compiled, d, node, ns.set,
                                                                       vars.set)
                            : fns::morvane_xpath_compiled_eval_ns(compiled, d, node, ns.set);
        });
        return finish(result, document, d);
    }
}

PyObject* py_xquery_eval(PyObject*, PyObject* args) {
    std::uint64_t query = 0, doc = 0, context = 0;
    PyObject* document = nullptr;
    if (!PyArg_ParseTuple(args, "O&O&O&O:xquery_eval", address_converter, &query, address_converter,
                          &doc, address_converter, &context, &document))
        return nullptr;
    if (!ready_with({slot::morvane_xquery_eval})) Py_RETURN_NONE;
    // Blocks until the registry is idle and this query is not in another run, then marks the
    // registry busy.
    Evaluation evaluation(document, query_running, query);
    try {
        // Recorded while the registry is busy, so other threads reaching this query wait. If the
        // push fails, nothing was recorded and the destructor ends the busy state.
        g_running_queries.push_back(query);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    MorvaneXpathResult* result = evaluation.run([&] {
        return fns::morvane_xquery_eval(as<const MorvaneXquery>(query), as<MorvaneDocument>(doc),
                                        as<MorvaneNode>(context));
    });
    // The query was pushed above, so find locates it, and only that one entry is removed.
    g_running_queries.erase(std::find(g_running_queries.begin(), g_running_queries.end(), query));
    // Wakes threads waiting in wait_for_idle_change so they re-check whether this query is free.
    notify_idle();
    // what the run built belongs to its result, as for an XPath evaluation
    return finish(result, document, as<MorvaneDocument>(doc));
}

} // namespace morvane::python
