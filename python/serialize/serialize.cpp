// Serialized text of an element or a document as bytes: the element through the library's
// size-then-fill call, so that the bytes object is allocated once at its final size.
#include "module/accel.h"

#include <cstring>

namespace morvane::python {
namespace {

// Returns None, with no error, when the entry point is unbound or the two library calls disagree.
// Only an allocation failure raises.
PyObject* serialize_element(std::uint64_t address, const SerializeOptions* options) {
    if (!ready({slot::morvane_element_serialize_into})) Py_RETURN_NONE;
    auto* element = reinterpret_cast<MorvaneElement*>(static_cast<std::uintptr_t>(address));
    // A null buffer with capacity 0 asks for the size, which includes the closing NUL. For
    // example, "<a/>" reports 5, and the bytes object gets length 4.
    const std::uint64_t size =
        fns::morvane_element_serialize_into(element, nullptr, 0, nullptr, options);
    // 0 is the library's failure answer.
    if (size == 0 || size - 1 > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) Py_RETURN_NONE;
    // A bytes object built from null has length size - 1 plus its own trailing NUL, so it holds
    // the size bytes passed as capacity to the fill call.
    PyRef bytes(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size - 1)));
    if (!bytes) return nullptr;
    std::uint64_t length = 0;
    const std::uint64_t filled = fns::morvane_element_serialize_into(
        element, PyBytes_AS_STRING(bytes.get()), size, &length, options);
    // The text is written afresh: unless this call wrote exactly the size first reported, the
    // buffer holds nothing (or not all) of it.
    if (filled != size || length != size - 1) Py_RETURN_NONE;
    return bytes.release();
}

// The library allocates the text. It is copied into bytes and then freed with morvane_free_string.
// raise chooses between an exception and None on failure.
PyObject* document_text(std::uint64_t address, const SerializeOptions* options, bool raise) {
    if (!ready({slot::morvane_document_serialize, slot::morvane_free_string})) Py_RETURN_NONE;
    char* text = fns::morvane_document_serialize(
        reinterpret_cast<MorvaneDocument*>(static_cast<std::uintptr_t>(address)), options);
    if (!text) {
        if (raise) return raise_error("serialization failed");
        Py_RETURN_NONE;
    }
    // The copy stops at the first NUL. If bytes creation fails, the text is still freed and null
    // is returned with the error set.
    PyObject* bytes = PyBytes_FromStringAndSize(text, static_cast<Py_ssize_t>(std::strlen(text)));
    fns::morvane_free_string(text);
    return bytes;
}

} // namespace

PyObject* py_serialize_elem(PyObject*, PyObject* args) {
    std::uint64_t address = 0;
    int indent = 0;
    int declaration = 0;
    if (!PyArg_ParseTuple(args, "O&ii:serialize_elem", address_converter, &address, &indent,
                          &declaration))
        return nullptr;
    // With neither indent nor a declaration, no options are passed and the library's defaults
    // apply.
    if (indent == 0 && declaration == 0) return serialize_element(address, nullptr);
    // Requesting a declaration also names UTF-8 as its encoding.
    SerializeOptions options{indent, declaration, declaration ? "UTF-8" : nullptr};
    return serialize_element(address, &options);
}

PyObject* py_serialize_elem_opts(PyObject*, PyObject* args) {
    std::uint64_t address = 0;
    int indent = 0;
    int declaration = 0;
    const char* encoding = nullptr;
    if (!PyArg_ParseTuple(args, "O&iiz:serialize_elem_opts", address_converter, &address, &indent,
                          &declaration, &encoding))
        return nullptr;
    // The "z" format turns a None encoding into a null pointer.
    SerializeOptions options{indent, declaration, encoding};
    return serialize_element(address, &options);
}

PyObject* py_serialize_doc(PyObject*, PyObject* args) {
    std::uint64_t address = 0;
    if (!PyArg_ParseTuple(args, "O&:serialize_doc", address_converter, &address)) return nullptr;
    // A plain document serialization raises on failure, while the options variant returns None.
    return document_text(address, nullptr, true);
}

PyObject* py_serialize_doc_opts(PyObject*, PyObject* args) {
    std::uint64_t address = 0;
    int indent = 0;
    int declaration = 0;
    const char* encoding = nullptr;
    if (!PyArg_ParseTuple(args, "O&iiz:serialize_doc_opts", address_converter, &address, &indent,
                          &declaration, &encoding))
        return nullptr;
    SerializeOptions options{indent, declaration, encoding};
    return document_text(address, &options, false);
}

} // namespace morvane::python
