// Attributes of an element: the cached read-only `attrib` dict, keys(), values(), items(), and
// the single lookups get(), get_int(), get_float(), get_bool().
#include "element/element.h"

#include <cstring>
#include <new>
#include <string>

namespace morvane::python {
namespace {

// All four functions that walk_attributes calls must be bound; otherwise callers treat the element
// as having no attributes.
bool walk_ready() {
    return ready({slot::morvane_element_first_attribute, slot::morvane_attribute_next,
                  slot::morvane_attribute_get_name, slot::morvane_attribute_get_value});
}

// Unlike str_or_none in element.cpp, a null string becomes '' here, so each attribute yields a str
// name and a str value.
PyObject* decode_or_empty(const char* text) {
    if (!text) text = "";
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), nullptr);
}

// Calls `visit(name, value)` with new str references for each attribute in document order;
// stops with false at the first failure (error set).
template <typename Visit> bool walk_attributes(Element* e, Visit visit) {
    MorvaneElement* element = element_ptr(e);
    for (MorvaneAttribute* a = fns::morvane_element_first_attribute(element); a;
         a = fns::morvane_attribute_next(a)) {
        PyRef name(decode_or_empty(fns::morvane_attribute_get_name(a)));
        if (!name) return false;
        // The value getter takes the owning element as well as the attribute.
        PyRef value(decode_or_empty(fns::morvane_attribute_get_value(element, a)));
        // name and value are moved into visit, which owns them from then on; a visit returning
        // false stops the walk.
        if (!value || !visit(std::move(name), std::move(value))) return false;
    }
    return true;
}

enum class Part { names, values, pairs };

// Builds a fresh list on each call; unbound functions or a zero address give an empty list rather
// than None.
PyObject* attribute_list(PyObject* self, Part part) {
    auto* e = reinterpret_cast<Element*>(self);
    if (!check_open(e)) return nullptr;
    PyRef list(PyList_New(0));
    if (!list || !walk_ready() || e->address == 0) return list.release();
    bool ok = walk_attributes(e, [&](PyRef name, PyRef value) {
        PyRef item;
        if (part == Part::names)
            item = std::move(name);
        else if (part == Part::values)
            item = std::move(value);
        else
            item = PyRef(PyTuple_Pack(2, name.get(), value.get()));
        // A failed PyTuple_Pack leaves item empty, so the append is skipped and false stops the
        // walk with the error set.
        return item && PyList_Append(list.get(), item.get()) == 0;
    });
    // On failure PyRef drops the partial list, and the error raised during the walk is what
    // propagates.
    return ok ? list.release() : nullptr;
}

// Shared start of the typed getters: false when the default is the answer or an error is set.
bool typed_lookup_allowed(Element* e, const char* name, int entry, bool* failed) {
    *failed = false;
    // The closed check runs before the binding check, so a closed element raises even when the
    // typed function is unbound.
    if (!check_open(e)) {
        *failed = true;
        return false;
    }
    if (!ready({entry}) || e->address == 0) return false;
    // Clark names such as '{urn:x}id' are refused here; only element_get resolves namespaces.
    if (name[0] == '{') {
        PyErr_SetString(PyExc_ValueError, "typed attribute getters take a plain name");
        *failed = true;
        return false;
    }
    return true;
}

} // namespace

PyObject* element_get_attrib(PyObject* self, void*) {
    auto* e = reinterpret_cast<Element*>(self);
    if (!check_open(e)) return nullptr;
    // Once built, the dict is cached, so later calls return the same object; the closed check
    // still guards the cached path.
    if (e->attrib) return Py_NewRef(e->attrib);
    // Nothing is cached when None is returned, so a later call tries again.
    if (!walk_ready() || e->address == 0) Py_RETURN_NONE;
    // The read-only dict type is called with no arguments to make an empty instance.
    PyRef dict(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(g_state.readonly_dict_type)));
    if (!dict) return nullptr;
    // PyDict_SetItem is the plain dict's: the read-only override only guards Python callers
    bool ok = walk_attributes(e, [&](PyRef name, PyRef value) {
        return PyDict_SetItem(dict.get(), name.get(), value.get()) == 0;
    });
    if (!ok) return nullptr;
    e->attrib = Py_NewRef(dict.get());
    return dict.release();
}

PyObject* element_keys(PyObject* self, PyObject*) {
    return attribute_list(self, Part::names);
}
PyObject* element_values(PyObject* self, PyObject*) {
    return attribute_list(self, Part::values);
}
PyObject* element_items(PyObject* self, PyObject*) {
    return attribute_list(self, Part::pairs);
}

// The default is the optional second argument, None when omitted; a missing attribute returns it
// unchanged, without converting it to str.
PyObject* element_get(PyObject* self, PyObject* args) {
    auto* e = reinterpret_cast<Element*>(self);
    const char* name = nullptr;
    PyObject* fallback = Py_None;
    if (!PyArg_ParseTuple(args, "s|O:get", &name, &fallback)) return nullptr;
    if (!check_open(e)) return nullptr;
    // Only the overall binding flag is checked here; each branch below tests the specific lookup
    // slot it needs.
    if (!g_state.bound || e->address == 0) Py_RETURN_NONE;
    const char* value = nullptr;
    // When the namespace function is unbound, a '{...}' name goes whole to the plain lookup.
    if (name[0] == '{' && g_state.fns[slot::morvane_element_attribute_ns] != 0) {
        // Clark notation: {uri}local; without the closing brace no attribute can match
        if (const char* close = std::strchr(name, '}')) {
            try {
                // '{urn:x}id' splits into uri 'urn:x' and local 'id', the text after '}'; a name
                // with no '}' leaves value null, so the default is returned.
                std::string uri(name + 1, close);
                value = fns::morvane_element_attribute_ns(element_ptr(e), uri.c_str(), close + 1);
            } catch (const std::bad_alloc&) {
                return PyErr_NoMemory();
            }
        }
    } else {
        if (!ready({slot::morvane_element_attribute})) Py_RETURN_NONE;
        value = fns::morvane_element_attribute(element_ptr(e), name);
    }
    if (!value) return Py_NewRef(fallback);
    return PyUnicode_DecodeUTF8(value, static_cast<Py_ssize_t>(std::strlen(value)), nullptr);
}

PyObject* element_get_int(PyObject* self, PyObject* args) {
    auto* e = reinterpret_cast<Element*>(self);
    const char* name = nullptr;
    int fallback = 0;
    // The default is parsed as a C int with the 'i' format; it is the answer when the element is
    // unbound or has no address, and it is also passed to the library.
    if (!PyArg_ParseTuple(args, "s|i:get_int", &name, &fallback)) return nullptr;
    bool failed = false;
    if (!typed_lookup_allowed(e, name, slot::morvane_element_attribute_int, &failed))
        return failed ? nullptr : PyLong_FromLong(fallback);
    return PyLong_FromLong(fns::morvane_element_attribute_int(element_ptr(e), name, fallback));
}

PyObject* element_get_float(PyObject* self, PyObject* args) {
    auto* e = reinterpret_cast<Element*>(self);
    const char* name = nullptr;
    double fallback = 0.0;
    if (!PyArg_ParseTuple(args, "s|d:get_float", &name, &fallback)) return nullptr;
    bool failed = false;
    if (!typed_lookup_allowed(e, name, slot::morvane_element_attribute_double, &failed))
        return failed ? nullptr : PyFloat_FromDouble(fallback);
    return PyFloat_FromDouble(
        fns::morvane_element_attribute_double(element_ptr(e), name, fallback));
}

PyObject* element_get_bool(PyObject* self, PyObject* args) {
    auto* e = reinterpret_cast<Element*>(self);
    const char* name = nullptr;
    int fallback = 0;
    // The 'p' format takes any object's truthiness, so get_bool(name, []) uses False as its
    // default.
    if (!PyArg_ParseTuple(args, "s|p:get_bool", &name, &fallback)) return nullptr;
    bool failed = false;
    if (!typed_lookup_allowed(e, name, slot::morvane_element_attribute_bool, &failed))
        return failed ? nullptr : PyBool_FromLong(fallback);
    return PyBool_FromLong(fns::morvane_element_attribute_bool(element_ptr(e), name, fallback));
}

} // namespace morvane::python
