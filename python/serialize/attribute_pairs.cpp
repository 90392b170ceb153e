// attribute_pairs: every attribute of an element in one call, as (name, value) pairs or, with
// namespaces, (name, value, prefix, uri) from the library's flat snapshot.
#include "module/accel.h"

#include <cstring>
#include <vector>

namespace morvane::python {
namespace {

// Each failed attempt re-queries the size; after four short buffers the call raises.
constexpr int kSnapshotAttempts = 4;

// Buffers of one snapshot: four texts of one capacity and four offset arrays.
struct Snapshot {
    std::size_t capacity = 0;
    // Index 0 is name, 1 value, 2 prefix, 3 uri; each buffer has capacity bytes.
    char* text[4] = {};
    std::int64_t* offsets[4] = {};
    ~Snapshot() {
        for (int i = 0; i < 4; ++i) {
            PyMem_Free(text[i]);
            PyMem_Free(offsets[i]);
        }
    }
    // Size 0 becomes 1 so each realloc yields a real buffer. On failure, buffers already grown
    // stay owned and the destructor frees them.
    bool grow(std::size_t size) {
        if (size == 0) size = 1;
        for (char*& t : text) {
            void* grown = PyMem_Realloc(t, size);
            if (!grown) return false;
            t = static_cast<char*>(grown);
        }
        capacity = size;
        return true;
    }
};

// Null buffers with zero capacities ask only for the needed size. A negative answer is taken as 0,
// which grow turns into a 1-byte buffer.
std::int64_t snapshot_size(MorvaneElement* e) {
    std::int64_t size = fns::morvane_element_attributes_snapshot(
        e, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr);
    return size < 0 ? 0 : size;
}

// Text `part` of attribute `i`: None for -1 where allowed; null with an error when the offset
// does not point at a NUL-terminated text inside the buffer.
PyObject* part_text(const Snapshot& s, int part, std::size_t i, bool optional) {
    const std::int64_t at = s.offsets[part][i];
    if (at == -1 && optional) Py_RETURN_NONE;
    // The offset must fall inside the buffer, and the NUL search is bounded by the bytes that
    // remain, so a text without a NUL raises instead of reading on.
    if (at < 0 || static_cast<std::uint64_t>(at) >= s.capacity)
        return raise_error("attribute snapshot failed");
    const char* start = s.text[part] + at;
    const void* end = std::memchr(start, '\0', s.capacity - static_cast<std::size_t>(at));
    if (!end) return raise_error("attribute snapshot failed");
    // Strict decoding: invalid UTF-8 raises UnicodeDecodeError.
    return PyUnicode_DecodeUTF8(start, static_cast<const char*>(end) - start, nullptr);
}

PyObject* pairs(MorvaneElement* e, std::size_t n) {
    std::vector<const char*> names, values;
    try {
        names.resize(n);
        values.resize(n);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    std::uint64_t m =
        fns::morvane_element_attribute_pairs(e, names.data(), values.data(), nullptr, n);
    // The count written is clamped to n, so the loop never reads past the vectors.
    if (m > n) m = n;
    PyRef list(PyList_New(static_cast<Py_ssize_t>(m)));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < m; ++i) {
        // Null pointers become empty strings.
        const char* name = names[i] ? names[i] : "";
        const char* value = values[i] ? values[i] : "";
        PyRef key(PyUnicode_DecodeUTF8(name, static_cast<Py_ssize_t>(std::strlen(name)), nullptr));
        PyRef val(
            key ? PyUnicode_DecodeUTF8(value, static_cast<Py_ssize_t>(std::strlen(value)), nullptr)
                : nullptr);
        PyObject* pair = val ? PyTuple_Pack(2, key.get(), val.get()) : nullptr;
        if (!pair) return nullptr;
        // The list steals pair. Slots not yet filled are null if a later item fails, and dropping
        // the list tolerates that.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return list.release();
}

PyObject* pairs_with_namespaces(MorvaneElement* e, std::size_t n) {
    Snapshot s;
    for (auto*& offsets : s.offsets) {
        // n + 1 zeroed entries per part.
        offsets = static_cast<std::int64_t*>(PyMem_Calloc(n + 1, sizeof(std::int64_t)));
        if (!offsets) return PyErr_NoMemory();
    }
    if (!s.grow(static_cast<std::size_t>(snapshot_size(e)))) return PyErr_NoMemory();
    for (int attempt = 1;; ++attempt) {
        const std::size_t c = s.capacity;
        std::int64_t rc = fns::morvane_element_attributes_snapshot(
            e, s.text[0], c, s.offsets[0], s.text[1], c, s.offsets[1], s.text[2], c, s.offsets[2],
            s.text[3], c, s.offsets[3]);
        // 0 means all four parts were filled. Any other code except -1 is a failure.
        if (rc == 0) break;
        // -1: a buffer was short (the attributes changed between the calls): ask again
        if (rc != -1 || attempt == kSnapshotAttempts)
            return raise_error("attribute snapshot failed");
        if (!s.grow(static_cast<std::size_t>(snapshot_size(e)))) return PyErr_NoMemory();
    }
    PyRef list(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        PyRef name(part_text(s, 0, i, false));
        PyRef value(name ? part_text(s, 1, i, false) : nullptr);
        // A -1 offset for prefix or uri gives None, for an attribute without a namespace; name and
        // value must always be present.
        PyRef prefix(value ? part_text(s, 2, i, true) : nullptr);
        PyRef uri(prefix ? part_text(s, 3, i, true) : nullptr);
        PyObject* item =
            uri ? PyTuple_Pack(4, name.get(), value.get(), prefix.get(), uri.get()) : nullptr;
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

} // namespace

PyObject* py_attribute_pairs(PyObject*, PyObject* args) {
    PyObject* element = nullptr;
    int ns = 0;
    if (!PyArg_ParseTuple(args, "Op:attribute_pairs", &element, &ns)) return nullptr;
    if (!PyObject_TypeCheck(element, g_state.element_type)) {
        PyErr_SetString(PyExc_TypeError, "expected an Element");
        return nullptr;
    }
    auto* e = reinterpret_cast<Element*>(element);
    // While any document is busy in another thread, this waits until the element's document is
    // free before reading its address.
    if (g_state.busy_documents != 0) wait_until_element_idle(e);
    if (e->address == kClosed) return raise_error(kClosedMessage);
    const int fill =
        ns ? slot::morvane_element_attributes_snapshot : slot::morvane_element_attribute_pairs;
    if (!ready({slot::morvane_element_attribute_count, fill})) return raise_error(kNotBound);
    // An element with address 0 has no attributes to report.
    if (e->address == 0) return PyList_New(0);
    const std::size_t n = fns::morvane_element_attribute_count(element_ptr(e));
    if (n == 0) return PyList_New(0);
    // Keeps n times 16 bytes within Py_ssize_t before the per-attribute arrays are sized.
    if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX) / 16) return PyErr_NoMemory();
    return ns ? pairs_with_namespaces(element_ptr(e), n) : pairs(element_ptr(e), n);
}

} // namespace morvane::python
