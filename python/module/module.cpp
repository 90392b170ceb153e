// Module initialization: the module object, its method table and the types it offers.
#include "module/accel.h"

namespace morvane::python {
namespace {

// Method table handed to the interpreter through kModule; each docstring gives the argument order
// the package passes. children and invalidate are METH_O and receive their one argument directly,
// new_registry is METH_NOARGS, and the rest unpack a tuple. The all-null entry ends the table, as
// the interpreter reads entries until it finds one.
PyMethodDef kMethods[] = {
    {"attribute_pairs", py_attribute_pairs, METH_VARARGS,
     "attribute_pairs(element, ns) -> [(name, value[, prefix, uri]), ...]"},
    {"create", py_create, METH_VARARGS, "create(address, ptr, document) -> Element"},
    {"materialize", py_materialize, METH_VARARGS,
     "materialize(ptrs, document, addresses) -> list[Element]"},
    {"bind", py_bind, METH_VARARGS, "bind(addresses_in_Fns_order, error_class) -> None"},
    {"nodeset", py_nodeset, METH_VARARGS,
     "nodeset(document_address, context_address, expression, document) -> list | scalar | None"},
    {"nodeset_ns", py_nodeset_ns, METH_VARARGS,
     "nodeset_ns(document_address, context_address, expression, document, bindings) -> list | "
     "scalar | None"},
    {"find_first", py_find_first, METH_VARARGS,
     "find_first(address, name, document) -> Element | None"},
    {"serialize_elem", py_serialize_elem, METH_VARARGS,
     "serialize_elem(address, indent, declaration) -> bytes | None"},
    {"parse", py_parse, METH_VARARGS,
     "parse(data, recover) -> (address|None, registry|None, status)"},
    {"parse_with_encoding", py_parse_with_encoding, METH_VARARGS,
     "parse_with_encoding(data, recover) -> (address|None, registry|None, status)"},
    {"parse_inplace", py_parse_inplace, METH_VARARGS,
     "parse_inplace(address, length, recover, flags) -> (address|None, registry|None, status)"},
    {"parse_file", py_parse_file, METH_VARARGS,
     "parse_file(path_bytes) -> (address|None, registry|None, status)"},
    {"close_document", py_close_document, METH_VARARGS, "close_document(address) -> None"},
    {"document_root", py_document_root, METH_VARARGS,
     "document_root(address, document) -> Element | None"},
    {"compiled_eval", py_compiled_eval, METH_VARARGS,
     "compiled_eval(compiled_address, document_address, context_address, document, bindings, "
     "vars_flat) -> list | scalar | None"},
    {"iterparse_next", py_iterparse_next, METH_VARARGS,
     "iterparse_next(iterator_address, sentinel) -> Element | None"},
    {"find_path", py_find_path, METH_VARARGS,
     "find_path(address, steps, document) -> Element | None"},
    {"subtree_iter", py_subtree_iter, METH_VARARGS,
     "subtree_iter(element, include_self, ns, local) -> SubtreeIterator"},
    {"children", py_children, METH_O, "children(element) -> list[Element]"},
    {"serialize_doc", py_serialize_doc, METH_VARARGS,
     "serialize_doc(document_address) -> bytes | None"},
    {"new_registry", py_new_registry, METH_NOARGS,
     "new_registry() -> capsule tracking live elements of a document"},
    {"invalidate", py_invalidate, METH_O,
     "invalidate(capsule) -> poison all tracked elements (document closed)"},
    {"plan_shape_build", py_plan_shape_build, METH_VARARGS,
     "plan_shape_build(plans, callback_type) -> capsule"},
    {"plan_convert", py_plan_convert, METH_VARARGS,
     "plan_convert(result_address, shape_capsule) -> dict"},
    {"serialize_doc_opts", py_serialize_doc_opts, METH_VARARGS,
     "serialize_doc_opts(address, indent, declaration, encoding|None) -> bytes | None"},
    {"serialize_elem_opts", py_serialize_elem_opts, METH_VARARGS,
     "serialize_elem_opts(address, indent, declaration, encoding|None) -> bytes | None"},
    {"nodeset_vars", py_nodeset_vars, METH_VARARGS,
     "nodeset_vars(document_address, context_address, expression, document, vars_flat) -> list | "
     "scalar | None"},
    {"sax_drain", py_sax_drain, METH_VARARGS, "sax_drain(recorder_address, handler) -> None"},
    {"xquery_eval", py_xquery_eval, METH_VARARGS,
     "xquery_eval(query_address, document_address, context_address, document) -> list | scalar | "
     "None"},
    {nullptr, nullptr, 0, nullptr},
};

// An m_size of -1 means the module object holds no per-module state: everything lives in the
// process-wide g_state. No slots, traverse, clear or free hooks are given.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "morvane._morvaneaccel",
    "Accelerated element objects and accessors for the morvane package's binding of libmorvane.",
    -1,
    kMethods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The types live for the whole process; a second initialization (another interpreter) reuses
// them.
bool create_types() {
    // The bases tuple (dict alone) is made first because the read-only dict type is created from
    // it and keeps using the same tuple.
    if (!g_state.dict_bases) {
        g_state.dict_bases = PyTuple_Pack(1, reinterpret_cast<PyObject*>(&PyDict_Type));
        if (!g_state.dict_bases) return false;
    }
    // Each step is skipped when its type already exists. A second initialization, or a retry after
    // a failure part-way through, therefore only creates what is still missing and never replaces
    // a type that live objects may use.
    if (!g_state.readonly_dict_type) {
        g_state.readonly_dict_type = create_readonly_dict_type(g_state.dict_bases);
        if (!g_state.readonly_dict_type) return false;
    }
    // Element is created after the read-only dict type; its cached attrib field holds instances of
    // that type.
    if (!g_state.element_type) {
        g_state.element_type = create_element_type();
        if (!g_state.element_type) return false;
    }
    if (!g_state.subtree_iterator_type) {
        g_state.subtree_iterator_type = create_subtree_iterator_type();
        if (!g_state.subtree_iterator_type) return false;
    }
    // All four fields are non-null at this point, and they stay set for the rest of the process.
    return true;
}

} // namespace
} // namespace morvane::python

// The import system finds this entry point by its name, which must match the last part of the
// module name in kModule.
PyMODINIT_FUNC PyInit__morvaneaccel() {
    using namespace morvane::python;
    // A null result means creation failed with an exception already set, which is passed on to the
    // import.
    PyObject* module = PyModule_Create2(&kModule, 1013);
    if (!module) return nullptr;
    // Only Element and SubtreeIterator are published; the read-only dict type is reached only
    // through element attributes. AddObjectRef takes a new reference, so g_state keeps its own
    // reference.
    if (!create_types() ||
        PyModule_AddObjectRef(module, "Element",
                              reinterpret_cast<PyObject*>(g_state.element_type)) < 0 ||
        PyModule_AddObjectRef(module, "SubtreeIterator",
                              reinterpret_cast<PyObject*>(g_state.subtree_iterator_type)) < 0) {
        // Types already created stay in g_state for a later attempt; only the half-built module is
        // dropped.
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
