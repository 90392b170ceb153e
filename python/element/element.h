// Accessors of the Element type, by source file; element.cpp assembles them into the type.
#pragma once

#include "module/accel.h"

namespace morvane::python {

// Raises "operation on a closed document" for a closed element; false then. Waits first while
// another thread evaluates on the element's document: one load and one branch when none does.
inline bool check_open(const Element* e) {
    if (g_state.busy_documents != 0) wait_until_element_idle(e);
    if (e->address != kClosed) return true;
    raise_error(kClosedMessage);
    return false;
}

// element_text.cpp
PyObject* element_get_text(PyObject* self, void*);
int element_set_text(PyObject* self, PyObject* value, void*);
PyObject* element_get_tail(PyObject* self, void*);
PyObject* element_itertext(PyObject* self, PyObject*);

// element_attributes.cpp
PyObject* element_get_attrib(PyObject* self, void*);
PyObject* element_keys(PyObject* self, PyObject*);
PyObject* element_values(PyObject* self, PyObject*);
PyObject* element_items(PyObject* self, PyObject*);
PyObject* element_get(PyObject* self, PyObject* args);
PyObject* element_get_int(PyObject* self, PyObject* args);
PyObject* element_get_float(PyObject* self, PyObject* args);
PyObject* element_get_bool(PyObject* self, PyObject* args);

// registry.cpp: takes the element off its registry's list and drops the capsule reference.
void unlink_element(Element* e);

} // namespace morvane::python
