// From Python to the library and back for evaluations: the variable set built from a flat
// [name, kind, value, ...] list, and the Python value of an XPath result.
#include "xpath/xpath.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace morvane::python {

bool build_variable_set(PyObject* vars_flat, MorvaneXpathVariableSet** out) {
    *out = nullptr;
    if (vars_flat == Py_None) return true;
    PyRef seq(PySequence_Fast(vars_flat, "variables must be a sequence"));
    if (!seq) return false;
    MorvaneXpathVariableSet* set = fns::morvane_xpath_variable_set_new();
    if (!set) {
        PyErr_NoMemory();
        return false;
    }
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    for (Py_ssize_t i = 0; i + 3 <= n; i += 3) {
        PyObject* name_obj = PySequence_Fast_GET_ITEM(seq.get(), i);
        PyObject* kind_obj = PySequence_Fast_GET_ITEM(seq.get(), i + 1);
        PyObject* value = PySequence_Fast_GET_ITEM(seq.get(), i + 2);
        const char* name = PyUnicode_Check(name_obj) ? PyUnicode_AsUTF8(name_obj) : nullptr;
        long kind = name ? PyLong_AsLong(kind_obj) : -1;
        int rc = -1;
        if (name && !PyErr_Occurred()) {
            if (kind == 0) {
                // only True itself: 1, "yes" and other truthy objects bind false
                rc = fns::morvane_xpath_variable_set_boolean(set, name, value == Py_True);
            } else if (kind == 1) {
                double number = PyFloat_AsDouble(value);
                if (!(number == -1.0 && PyErr_Occurred()))
                    rc = fns::morvane_xpath_variable_set_number(set, name, number);
            } else if (kind == 2) {
                const char* text = PyUnicode_Check(value) ? PyUnicode_AsUTF8(value) : nullptr;
                if (text) rc = fns::morvane_xpath_variable_set_string(set, name, text);
            }
        }
        if (rc != 0) {
            fns::morvane_xpath_variable_set_free(set);
            PyErr_Clear(); // the binding's own message replaces the conversion's
            raise_error("could not bind variable");
            return false;
        }
    }
    *out = set;
    return true;
}

namespace {

// Whether some of `nodes` lie outside the tree of `source`: elements the evaluation built or
// parsed, which live only as long as the result. Without `source` the caller's run keeps them
// with the document; without the slots to tell, every node is taken to be such.
bool built_outside(MorvaneElement* const* nodes, std::size_t count, MorvaneDocument* source) {
    if (!source) return false;
    if (!ready({slot::morvane_element_parent, slot::morvane_document_root})) return true;
    MorvaneElement* root = fns::morvane_document_root(source);
    // results often hold siblings: a parent already found inside the tree ends the next climb
    MorvaneElement* inside = root;
    for (std::size_t i = 0; i < count; ++i) {
        MorvaneElement* parent = fns::morvane_element_parent(nodes[i]);
        MorvaneElement* top = nodes[i];
        for (MorvaneElement* p = parent; p && top != inside; p = fns::morvane_element_parent(p))
            top = p;
        if (top != inside && top != root) return true;
        if (parent) inside = parent;
    }
    return false;
}

// The element objects of `nodes`, each with the keeper of its tree: `tops[i]` is the topmost
// element above nodes[i] when `tops` is given, and a tree that is not the document's (`root`)
// belongs to one of the registry's kept results.
PyObject* element_list(MorvaneElement* const* nodes, std::size_t count, PyObject* document,
                       const RegistryRef& registry, MorvaneElement* const* tops,
                       MorvaneElement* root) {
    PyRef list(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        Keeper* keeper = tops && tops[i] != root ? keeper_of_top(registry.registry, tops[i])
                                                 : nullptr;
        PyObject* e = make_element(reinterpret_cast<std::uintptr_t>(nodes[i]), nullptr, document,
                                   registry.registry, registry.capsule.get(), keeper);
        if (!e) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), e);
    }
    return list.release();
}

// Elements of a result that holds nodes outside the document's tree. Each tree the evaluation
// built is kept with a new keeper for `result`, which lives as long as an element names one of
// its nodes; nodes of trees that earlier results built (reached from a context node in one)
// keep those results instead, and a result that built nothing of its own is released at once.
PyObject* kept_element_list(MorvaneXpathResult* result, MorvaneElement* const* nodes,
                            std::size_t count, PyObject* document, const RegistryRef& registry,
                            MorvaneDocument* source) {
    MorvaneElement* root =
        ready({slot::morvane_document_root}) ? fns::morvane_document_root(source) : nullptr;
    std::vector<MorvaneElement*> tops;
    std::vector<MorvaneElement*> own;
    try {
        tops.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            tops[i] = top_of(nodes[i]);
            if (tops[i] != root && !keeper_of_top(registry.registry, tops[i]))
                own.push_back(tops[i]);
        }
    } catch (const std::bad_alloc&) {
        fns::morvane_xpath_result_free(result);
        return PyErr_NoMemory();
    }
    std::sort(own.begin(), own.end(), std::less<>());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    Keeper* keeper = nullptr;
    if (own.empty()) {
        fns::morvane_xpath_result_free(result);
    } else {
        auto* kept_tops =
            static_cast<MorvaneElement**>(PyMem_Malloc(own.size() * sizeof(MorvaneElement*)));
        if (!kept_tops) {
            fns::morvane_xpath_result_free(result);
            return PyErr_NoMemory();
        }
        std::copy(own.begin(), own.end(), kept_tops);
        keeper = keep_result(registry.registry, result, kept_tops, own.size());
        if (!keeper) {
            PyMem_Free(kept_tops);
            fns::morvane_xpath_result_free(result);
            return nullptr;
        }
        keeper_acquire(keeper); // held while the list is made: a failure then frees it
    }
    PyObject* list = element_list(nodes, count, document, registry, tops.data(), root);
    if (keeper) keeper_release(keeper);
    return list;
}

PyObject* node_list(MorvaneXpathResult* result, PyObject* document, MorvaneDocument* source) {
    const std::size_t count = fns::morvane_xpath_result_count(result);
    if (count == 0) {
        fns::morvane_xpath_result_free(result);
        return PyList_New(0);
    }
    if (count > static_cast<std::size_t>(PY_SSIZE_T_MAX) / sizeof(MorvaneElement*)) {
        fns::morvane_xpath_result_free(result);
        return PyErr_NoMemory();
    }
    auto* nodes = static_cast<MorvaneElement**>(PyMem_Malloc(count * sizeof(MorvaneElement*)));
    if (!nodes) {
        fns::morvane_xpath_result_free(result);
        return PyErr_NoMemory();
    }
    const std::size_t copied = fns::morvane_xpath_result_get_nodes(result, nodes, count);
    if (copied != count) {
        // other members (text, attributes, atomic items): the module cannot hand them out, and
        // None would read as a failed evaluation
        fns::morvane_xpath_result_free(result);
        PyMem_Free(nodes);
        const std::size_t others = count - std::min(copied, count);
        char message[96];
        std::snprintf(message, sizeof message,
                      others == 1 ? "result holds %zu item that is not an element (of %zu)"
                                  : "result holds %zu items that are not elements (of %zu)",
                      others, count);
        return raise_error(message);
    }
    RegistryRef registry = registry_of(document);
    if (!built_outside(nodes, count, source)) {
        // the document's own elements: their addresses stay good without the result
        fns::morvane_xpath_result_free(result);
        PyObject* list = element_list(nodes, count, document, registry, nullptr, nullptr);
        PyMem_Free(nodes);
        return list;
    }
    if (!registry.registry) {
        // nothing would close these elements before their nodes are freed with the result
        fns::morvane_xpath_result_free(result);
        PyMem_Free(nodes);
        return raise_error("elements built by the expression need a registered document");
    }
    PyObject* list = kept_element_list(result, nodes, count, document, registry, source);
    PyMem_Free(nodes);
    return list;
}

} // namespace

PyObject* convert_result(MorvaneXpathResult* result, PyObject* document,
                         MorvaneDocument* source) {
    switch (fns::morvane_xpath_result_type(result)) {
    case 0:
        return node_list(result, document, source);
    case 1: {
        const int value = fns::morvane_xpath_result_boolean(result);
        fns::morvane_xpath_result_free(result);
        return PyBool_FromLong(value);
    }
    case 2: {
        const double value = fns::morvane_xpath_result_number(result);
        fns::morvane_xpath_result_free(result);
        return PyFloat_FromDouble(value);
    }
    case 3: {
        char* text = fns::morvane_xpath_result_string(result);
        fns::morvane_xpath_result_free(result);
        if (!text) return PyUnicode_FromStringAndSize("", 0);
        PyObject* value =
            PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), nullptr);
        fns::morvane_free_string(text);
        return value;
    }
    default: // a function item has no Python form here
        fns::morvane_xpath_result_free(result);
        return raise_error("result is a function item");
    }
}

} // namespace morvane::python
