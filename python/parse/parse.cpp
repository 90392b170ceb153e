// Parse and document functions: four parse calls that return (address, registry, status),
// close_document() and document_root().
#include "module/accel.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace morvane::python {
namespace {

// Buffer argument released at scope end.
struct Buffer {
    Py_buffer view{};
    ~Buffer() {
        if (view.obj) PyBuffer_Release(&view);
    }
    const char* data() const { return static_cast<const char*>(view.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view.len); }
};

// (address, new registry, status) for a document, (None, None, status) without one. Should the
// registry or the tuple fail, the document is freed: its address would be lost with them.
PyObject* parse_result(MorvaneDocument* doc, int status) {
    if (!doc) return Py_BuildValue("(OOi)", Py_None, Py_None, status);
    PyRef address(PyLong_FromUnsignedLongLong(reinterpret_cast<std::uintptr_t>(doc)));
    PyRef registry(address ? new_registry_capsule() : nullptr);
    PyRef status_int(registry ? PyLong_FromLong(status) : nullptr);
    PyObject* triple =
        status_int ? PyTuple_Pack(3, address.get(), registry.get(), status_int.get()) : nullptr;
    if (!triple && ready({slot::morvane_document_free})) fns::morvane_document_free(doc);
    return triple;
}

// Runs a parse without the interpreter lock: the new document is reachable by no other thread
// until it returns, and the text is the caller's buffer (held) or the module's own copy.
template <typename Call> MorvaneDocument* unlocked(Call call) {
    MorvaneDocument* doc = nullptr;
    Py_BEGIN_ALLOW_THREADS
    doc = call();
    Py_END_ALLOW_THREADS
    return doc;
}

MorvaneDocument* parse_with_options(const char* data, std::size_t length, std::int32_t flags,
                                    bool recover, int* status) {
    // strict -1 and max_depth 0 keep the thread's own settings (the calling thread's: the lock
    // is released, the thread stays)
    MorvaneParseOptions options{flags, -1, 0, recover ? 1 : 0};
    return unlocked([&] { return fns::morvane_parse_string_ex(data, length, &options, status); });
}

// The rule of the library's parse_string_with_encoding: text that opens with an XML declaration
// naming Latin-1 in one of the spellings callers use.
bool latin1_declared(std::string_view s) {
    if (s.size() < 20 || !s.starts_with("<?xml")) return false;
    std::size_t decl_end = s.find("?>");
    std::size_t at = s.find("encoding");
    if (at == std::string_view::npos || (decl_end != std::string_view::npos && at > decl_end))
        return false;
    std::size_t i = at + 8;
    auto skip_blanks = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    skip_blanks();
    if (i >= s.size() || s[i] != '=') return false;
    ++i;
    skip_blanks();
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return false;
    char quote = s[i++];
    std::size_t close = s.find(quote, i);
    if (close == std::string_view::npos) return false;
    std::string_view name = s.substr(i, close - i);
    for (std::string_view spelling :
         {"ISO-8859-1", "iso-8859-1", "ISO8859-1", "LATIN1", "latin1", "LATIN-1", "latin-1"})
        if (name == spelling) return true;
    return false;
}

std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

} // namespace

PyObject* py_parse(PyObject*, PyObject* args) {
    Buffer data;
    int recover = 0;
    if (!PyArg_ParseTuple(args, "y*p:parse", &data.view, &recover)) return nullptr;
    int status = 0;
    MorvaneDocument* doc = nullptr;
    if (recover) {
        if (!ready({slot::morvane_parse_string_ex})) return raise_error(kNotBound);
        doc = parse_with_options(data.data(), data.size(), 0, true, &status);
    } else {
        if (!ready({slot::morvane_parse_string})) return raise_error(kNotBound);
        doc = unlocked(
            [&] { return fns::morvane_parse_string(data.data(), data.size(), &status); });
    }
    return parse_result(doc, status);
}

PyObject* py_parse_with_encoding(PyObject*, PyObject* args) {
    Buffer data;
    int recover = 0;
    if (!PyArg_ParseTuple(args, "y*p:parse_with_encoding", &data.view, &recover)) return nullptr;
    int status = 0;
    MorvaneDocument* doc = nullptr;
    if (!recover) {
        if (!ready({slot::morvane_parse_string_with_encoding})) return raise_error(kNotBound);
        doc = unlocked([&] {
            return fns::morvane_parse_string_with_encoding(data.data(), data.size(), &status);
        });
        return parse_result(doc, status);
    }
    if (!ready({slot::morvane_parse_string_ex})) return raise_error(kNotBound);
    // The recovering parse has no encoding step of its own: declared Latin-1 is converted here,
    // as the encoding-aware parse does, or its bytes would reach the tree as they are.
    std::string_view text(data.data(), data.size());
    if (latin1_declared(text)) {
        std::string converted;
        try {
            converted = latin1_to_utf8(text);
        } catch (const std::bad_alloc&) {
            return PyErr_NoMemory();
        }
        doc = parse_with_options(converted.data(), converted.size(), 0, true, &status);
    } else {
        doc = parse_with_options(data.data(), data.size(), 0, true, &status);
    }
    return parse_result(doc, status);
}

PyObject* py_parse_inplace(PyObject*, PyObject* args) {
    std::uint64_t address = 0;
    Py_ssize_t length = 0;
    int recover = 0;
    int flags = 0;
    if (!PyArg_ParseTuple(args, "O&npi:parse_inplace", address_converter, &address, &length,
                          &recover, &flags))
        return nullptr;
    if (length < 0) {
        PyErr_SetString(PyExc_ValueError, "length must not be negative");
        return nullptr;
    }
    auto* buffer = reinterpret_cast<char*>(static_cast<std::uintptr_t>(address));
    auto size = static_cast<std::size_t>(length);
    int status = 0;
    MorvaneDocument* doc = nullptr;
    if (!recover && flags == 0) {
        if (!ready({slot::morvane_parse_string_inplace})) return raise_error(kNotBound);
        doc = unlocked([&] { return fns::morvane_parse_string_inplace(buffer, size, &status); });
    } else {
        if (!ready({slot::morvane_parse_string_ex})) return raise_error(kNotBound);
        doc = parse_with_options(buffer, size, flags, recover != 0, &status);
    }
    return parse_result(doc, status);
}

PyObject* py_parse_file(PyObject*, PyObject* args) {
    Buffer path_bytes;
    if (!PyArg_ParseTuple(args, "y*:parse_file", &path_bytes.view)) return nullptr;
    // The path is the whole buffer (one closing NUL allowed): a NUL inside would open another file.
    std::size_t n = path_bytes.size();
    if (n > 0 && path_bytes.data()[n - 1] == '\0') --n;
    if (std::memchr(path_bytes.data(), '\0', n)) {
        PyErr_SetString(PyExc_ValueError, "embedded null byte");
        return nullptr;
    }
    if (!ready({slot::morvane_parse_file})) return raise_error(kNotBound);
    std::string path;
    try {
        path.assign(path_bytes.data(), n);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    int status = 0;
    MorvaneDocument* doc =
        unlocked([&] { return fns::morvane_parse_file(path.c_str(), &status); });
    return parse_result(doc, status);
}

PyObject* py_close_document(PyObject*, PyObject* args) {
    std::uint64_t address = 0;
    if (!PyArg_ParseTuple(args, "O&:close_document", address_converter, &address)) return nullptr;
    if (address != 0 && ready({slot::morvane_document_free}))
        fns::morvane_document_free(
            reinterpret_cast<MorvaneDocument*>(static_cast<std::uintptr_t>(address)));
    Py_RETURN_NONE;
}

PyObject* py_document_root(PyObject*, PyObject* args) {
    std::uint64_t address = 0;
    PyObject* document = nullptr;
    if (!PyArg_ParseTuple(args, "O&O:document_root", address_converter, &address, &document))
        return nullptr;
    if (address == 0 || !ready({slot::morvane_document_root})) Py_RETURN_NONE;
    wait_until_document_idle(document);
    MorvaneElement* root = fns::morvane_document_root(
        reinterpret_cast<MorvaneDocument*>(static_cast<std::uintptr_t>(address)));
    if (!root) Py_RETURN_NONE;
    RegistryRef registry = registry_of(document);
    return make_element(reinterpret_cast<std::uintptr_t>(root), nullptr, document,
                        registry.registry, registry.capsule.get());
}

} // namespace morvane::python
