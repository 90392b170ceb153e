// The Element type: its record's plain attributes (_ptr, _raw, _document), names, neighbours,
// length and item access, deallocation, and the type specification that assembles the accessors
// of element_text.cpp and element_attributes.cpp.
#include "element/element.h"

#include <cstring>

namespace morvane::python {
namespace {

// The slots below are installed on the Element type, so self is always an Element or an instance
// of a subclass; the cast itself checks nothing.
Element* as_element(PyObject* self) {
    return reinterpret_cast<Element*>(self);
}

// A library string as a str: strict UTF-8, None for a NULL string.
PyObject* str_or_none(const char* text) {
    if (!text) Py_RETURN_NONE;
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), nullptr);
}

// Reports None both when no handle was ever stored and after it was cleared; Py_NewRef gives the
// caller its own reference.
PyObject* get_ptr(PyObject* self, void*) {
    PyObject* handle = as_element(self)->handle;
    return Py_NewRef(handle ? handle : Py_None);
}

int set_ptr(PyObject* self, PyObject* value, void*) {
    // Deletion (value is nullptr) and None both clear the field; Py_XSETREF stores the new
    // reference before dropping the old one, so a finalizer run by that drop already sees the new
    // value.
    Py_XSETREF(as_element(self)->handle, value && value != Py_None ? Py_NewRef(value) : nullptr);
    return 0;
}

// Address 0 means no element and reads back as None, so assigning None and reading again gives
// None.
PyObject* get_raw(PyObject* self, void*) {
    std::uint64_t address = as_element(self)->address;
    if (address == 0) Py_RETURN_NONE;
    return PyLong_FromUnsignedLongLong(address);
}

int set_raw(PyObject* self, PyObject* value, void*) {
    if (!value || value == Py_None) {
        as_element(self)->address = 0;
        return 0;
    }
    // Only ints are accepted here, and bools pass this check as ints.
    if (!PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "_raw must be an address int");
        return -1;
    }
    std::uint64_t address = 0;
    // address_converter does the range check; a false return fails the assignment and leaves the
    // previous address in place.
    if (!address_converter(value, &address)) return -1;
    as_element(self)->address = address;
    return 0;
}

PyObject* get_document(PyObject* self, void*) {
    PyObject* document = as_element(self)->document;
    return Py_NewRef(document ? document : Py_None);
}

// Same clearing rules as set_ptr: deletion and None both store nullptr.
int set_document(PyObject* self, PyObject* value, void*) {
    Py_XSETREF(as_element(self)->document, value && value != Py_None ? Py_NewRef(value) : nullptr);
    return 0;
}

// The tag is computed once and cached in e->tag, so later reads return the same str even if the
// library is unbound; the closed check still runs first on every read.
PyObject* get_tag(PyObject* self, void*) {
    Element* e = as_element(self);
    if (!check_open(e)) return nullptr;
    if (e->tag) return Py_NewRef(e->tag);
    // Without both name functions or without an address the answer is None and nothing is cached,
    // so a later read tries again.
    if (!ready({slot::morvane_element_name, slot::morvane_element_namespace}) || e->address == 0)
        Py_RETURN_NONE;
    const char* uri = fns::morvane_element_namespace(element_ptr(e));
    const char* local = fns::morvane_element_name(element_ptr(e));
    // A missing local name becomes empty, so the tag is '{uri}' or '' rather than None.
    if (!local) local = "";
    PyObject* tag = nullptr;
    if (uri) {
        // both parts are decoded strictly before they are joined
        PyRef uri_str(
            PyUnicode_DecodeUTF8(uri, static_cast<Py_ssize_t>(std::strlen(uri)), nullptr));
        // If the URI fails to decode, local_str stays empty and the URI's decode error is what
        // propagates.
        PyRef local_str(uri_str ? PyUnicode_DecodeUTF8(
                                      local, static_cast<Py_ssize_t>(std::strlen(local)), nullptr)
                                : nullptr);
        if (!local_str) return nullptr;
        // Clark notation: uri 'urn:x' and local 'item' give '{urn:x}item'.
        tag = PyUnicode_FromFormat("{%U}%U", uri_str.get(), local_str.get());
    } else {
        tag = PyUnicode_DecodeUTF8(local, static_cast<Py_ssize_t>(std::strlen(local)), nullptr);
    }
    if (!tag) return nullptr;
    // One reference goes to the cache and the other to the caller.
    e->tag = Py_NewRef(tag);
    return tag;
}

PyObject* get_namespace(PyObject* self, void*) {
    Element* e = as_element(self);
    if (!check_open(e)) return nullptr;
    if (!ready({slot::morvane_element_namespace}) || e->address == 0) Py_RETURN_NONE;
    return str_or_none(fns::morvane_element_namespace(element_ptr(e)));
}

PyObject* get_prefix(PyObject* self, void*) {
    Element* e = as_element(self);
    if (!check_open(e)) return nullptr;
    if (!ready({slot::morvane_element_prefix}) || e->address == 0) Py_RETURN_NONE;
    return str_or_none(fns::morvane_element_prefix(element_ptr(e)));
}

PyObject* get_sourceline(PyObject* self, void*) {
    Element* e = as_element(self);
    if (!check_open(e)) return nullptr;
    if (!ready({slot::morvane_element_as_node, slot::morvane_node_line}) || e->address == 0)
        Py_RETURN_NONE;
    MorvaneNode* node = fns::morvane_element_as_node(element_ptr(e));
    return PyLong_FromUnsignedLong(node ? fns::morvane_node_line(node) : 0u);
}

// which is both the slot that must be bound and the selector of the library call; any slot other
// than parent and next-sibling falls to the previous-sibling call.
PyObject* neighbour(PyObject* self, int which) {
    Element* e = as_element(self);
    if (!check_open(e)) return nullptr;
    if (!ready({which}) || e->address == 0) Py_RETURN_NONE;
    MorvaneElement* found = nullptr;
    if (which == slot::morvane_element_parent)
        found = fns::morvane_element_parent(element_ptr(e));
    else if (which == slot::morvane_element_next_sibling_any)
        found = fns::morvane_element_next_sibling_any(element_ptr(e));
    else
        found = fns::morvane_element_previous_sibling_any(element_ptr(e));
    if (!found) Py_RETURN_NONE;
    // The new wrapper shares this element's document, registry and keeper, so it is closed
    // together with the same document.
    return make_related_element(e, found);
}

PyObject* getparent(PyObject* self, PyObject*) {
    return neighbour(self, slot::morvane_element_parent);
}
PyObject* getnext(PyObject* self, PyObject*) {
    return neighbour(self, slot::morvane_element_next_sibling_any);
}
PyObject* getprevious(PyObject* self, PyObject*) {
    return neighbour(self, slot::morvane_element_previous_sibling_any);
}

// An unbound child-count function reports 0 before the closed check runs; -1 passes on the error
// set by check_open.
Py_ssize_t length(PyObject* self) {
    Element* e = as_element(self);
    if (!ready({slot::morvane_element_child_count})) return 0;
    if (!check_open(e)) return -1;
    if (e->address == 0) return 0;
    std::uint64_t count = fns::morvane_element_child_count(element_ptr(e));
    // Counts beyond Py_ssize_t are clamped to PY_SSIZE_T_MAX, the largest length a mapping can
    // report.
    return count > static_cast<std::uint64_t>(PY_SSIZE_T_MAX) ? PY_SSIZE_T_MAX
                                                              : static_cast<Py_ssize_t>(count);
}

// Callers pass an index already normalised into 0..count-1; a null child from the library still
// becomes IndexError.
PyObject* child_at(Element* e, Py_ssize_t index) {
    MorvaneElement* child =
        fns::morvane_element_child(element_ptr(e), static_cast<std::uint64_t>(index));
    if (!child) {
        PyErr_SetString(PyExc_IndexError, "child index out of range");
        return nullptr;
    }
    return make_related_element(e, child);
}

// Ints and slices select child elements; any other key goes to the type's _py_getitem.
PyObject* subscript(PyObject* self, PyObject* key) {
    Element* e = as_element(self);
    const bool usable =
        ready({slot::morvane_element_child, slot::morvane_element_child_count}) && e->address != 0;
    // Ints and slices are served here only when both child functions are bound and an address is
    // set; otherwise they also reach _py_getitem.
    if (usable && PyLong_Check(key)) {
        Py_ssize_t index = PyLong_AsSsize_t(key);
        if (index == -1 && PyErr_Occurred()) {
            PyErr_Clear(); // too large for any child list: the fallback decides
        } else {
            if (!check_open(e)) return nullptr;
            auto count = static_cast<Py_ssize_t>(fns::morvane_element_child_count(element_ptr(e)));
            // Negative indexes count from the end: with 3 children, -1 becomes 2, while -4 becomes
            // -1 and is rejected.
            if (index < 0) index += count;
            if (index < 0 || index >= count) {
                PyErr_SetString(PyExc_IndexError, "child index out of range");
                return nullptr;
            }
            return child_at(e, index);
        }
    } else if (usable && PySlice_Check(key)) {
        if (!check_open(e)) return nullptr;
        Py_ssize_t start = 0, stop = 0, step = 0;
        if (PySlice_Unpack(key, &start, &stop, &step) < 0) return nullptr;
        auto count = static_cast<Py_ssize_t>(fns::morvane_element_child_count(element_ptr(e)));
        // AdjustIndices clamps to the child count and returns the item count: 5 children with
        // [::2] give start 0, step 2, n 3, picking 0, 2 and 4; [::-1] over 3 children gives start
        // 2, step -1, picking 2, 1, 0.
        Py_ssize_t n = PySlice_AdjustIndices(count, &start, &stop, step);
        PyRef list(PyList_New(n));
        if (!list) return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            // On failure PyRef drops the partly filled list; its unfilled slots are still NULL,
            // which list deallocation accepts.
            PyObject* child = child_at(e, start + i * step);
            if (!child) return nullptr;
            PyList_SET_ITEM(list.get(), i, child);
        }
        return list.release();
    }
    // The fallback is looked up on the type, so a subclass can supply it; it is called with self
    // and key as plain arguments, and a type without it raises AttributeError.
    PyRef fallback(
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "_py_getitem"));
    if (!fallback) return nullptr;
    return PyObject_CallFunctionObjArgs(fallback.get(), self, key, nullptr);
}

void dealloc(PyObject* self) {
    Element* e = as_element(self);
    PyTypeObject* type = Py_TYPE(self);
    // Unlinking comes first: it releases the keeper, which still needs the registry, and it may
    // drop the capsule's last reference.
    unlink_element(e);
    Py_CLEAR(e->handle);
    Py_CLEAR(e->document);
    Py_CLEAR(e->tag);
    Py_CLEAR(e->attrib);
    type->tp_free(self);
    Py_DECREF(type); // instances of a heap type hold a reference to it
}

// Entries with a null setter are read-only, so assigning tag, attrib, tail, namespace, prefix or
// sourceline raises AttributeError.
PyGetSetDef kGetSet[] = {
    {"_ptr", get_ptr, set_ptr, "cffi handle for the wrapped MorvaneElement.", nullptr},
    {"_raw", get_raw, set_raw, "Raw element pointer as an int (internal).", nullptr},
    {"_document", get_document, set_document, "Owning Document.", nullptr},
    {"tag", get_tag, nullptr, "Element name (Clark notation).", nullptr},
    {"text", element_get_text, element_set_text,
     "First-run text content (settable; libmorvane 1.9.216+).", nullptr},
    {"attrib", element_get_attrib, nullptr, "Attributes as a dict.", nullptr},
    {"tail", element_get_tail, nullptr, "Trailing text run.", nullptr},
    {"namespace", get_namespace, nullptr, "Namespace URI.", nullptr},
    {"prefix", get_prefix, nullptr, "Namespace prefix.", nullptr},
    {"sourceline", get_sourceline, nullptr, "Source line.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kMethods[] = {
    {"getparent", getparent, METH_NOARGS, "Parent element or None."},
    {"getnext", getnext, METH_NOARGS, "Next element sibling or None."},
    {"get", element_get, METH_VARARGS, "get(name, default=None) -> attribute value."},
    {"get_int", element_get_int, METH_VARARGS,
     "get_int(name, default=0) -> strict int; default when missing/empty/unparseable."},
    {"get_float", element_get_float, METH_VARARGS,
     "get_float(name, default=0.0) -> strict float; default when missing/empty/unparseable."},
    {"get_bool", element_get_bool, METH_VARARGS,
     "get_bool(name, default=False) -> true/1/yes truthy, false/0 falsy, default otherwise."},
    {"getprevious", getprevious, METH_NOARGS, "Previous element sibling or None."},
    {"keys", element_keys, METH_NOARGS, "Attribute names in document order."},
    {"items", element_items, METH_NOARGS, "(name, value) pairs in document order."},
    {"values", element_values, METH_NOARGS, "Attribute values in document order."},
    {"itertext", element_itertext, METH_NOARGS, "Merged text runs of the subtree, document order."},
    {nullptr, nullptr, 0, nullptr},
};

// PyType_GenericNew zero-fills the object, so an Element made directly from Python starts with
// address 0 and no handle, document or registry, and most accessors answer None or empty.
PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>("Accelerated Element base type.")},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_getset, kGetSet},
    {Py_tp_methods, kMethods},
    {Py_mp_length, reinterpret_cast<void*>(length)},
    {Py_mp_subscript, reinterpret_cast<void*>(subscript)},
    {0, nullptr},
};

// Py_TPFLAGS_BASETYPE lets Python code subclass the type, which is how a _py_getitem fallback can
// be present.
PyType_Spec kSpec = {
    "morvane._morvaneaccel.Element",
    static_cast<int>(sizeof(Element)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    kSlots,
};

} // namespace

// Returns a new type object, or nullptr with the error from PyType_FromSpec set.
PyTypeObject* create_element_type() {
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kSpec));
}

} // namespace morvane::python
