// ReadOnlyDict: the dict subclass behind Element.attrib. Assigning or deleting an item through
// Python raises; every other dict operation is the built-in one.
#include "element/element.h"

namespace morvane::python {
namespace {

int refuse_key(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, "'attrib' is read-only");
    return -1;
}

int refuse_index(PyObject*, Py_ssize_t, PyObject*) {
    PyErr_SetString(PyExc_TypeError, "'attrib' is read-only");
    return -1;
}

// The dict's own deallocation, then the type reference every instance of a heap type holds
// (the inherited one would leave it behind).
void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyDict_Type.tp_dealloc(self);
    Py_DECREF(type);
}

PyType_Slot kSlots[] = {
    {Py_mp_ass_subscript, reinterpret_cast<void*>(refuse_key)},
    {Py_sq_ass_item, reinterpret_cast<void*>(refuse_index)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {0, nullptr},
};

PyType_Spec kSpec = {
    "morvane._morvaneaccel.ReadOnlyDict", 0, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, kSlots,
};

} // namespace

PyTypeObject* create_readonly_dict_type(PyObject* bases) {
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpecWithBases(&kSpec, bases));
}

} // namespace morvane::python
