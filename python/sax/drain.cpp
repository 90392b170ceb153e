// sax_drain: replays the records of a SAX recorder's last feed as method calls on a Python
// handler, each method looked up once per drain. Every record is checked against the arena
// before its texts are read.
#include "module/accel.h"

#include <cstddef>
#include <cstring>

namespace morvane::python {

// The record layout this file reads.
static_assert(sizeof(SaxRecord) == 40);
// These offsets are the positions that deliver and attribute_dict read through SaxRecord, so a
// change to the record's layout stops the build here.
static_assert(offsetof(SaxRecord, name_offset) == 8 && offsetof(SaxRecord, name_length) == 12 &&
              offsetof(SaxRecord, value_offset) == 16 && offsetof(SaxRecord, value_length) == 20 &&
              offsetof(SaxRecord, attr_offset) == 24 && offsetof(SaxRecord, attr_count) == 28 &&
              offsetof(SaxRecord, line) == 32 && offsetof(SaxRecord, column) == 36);

namespace {

// A record's kind indexes kMethodNames and the slots of Methods, and deliver's switch uses the
// same numbers, so these three must stay in step.
constexpr int kKinds = 11;
// Position is the kind: 0 start_document through 10 error, matching the case labels in deliver.
constexpr const char* kMethodNames[kKinds] = {
    "start_document",
    "end_document",
    "start_element",
    "end_element",
    "characters",
    "comment",
    "cdata",
    "processing_instruction",
    "start_prefix_mapping",
    "end_prefix_mapping",
    "error",
};
constexpr char kCorrupt[] = "corrupt SAX record";

// Methods looked up so far; a slot stays null until its first event.
struct Methods {
    // Owned references, released by the destructor. A slot can hold Py_None when the handler sets
    // that attribute to None.
    PyObject* method[kKinds] = {};
    bool looked_up[kKinds] = {};
    ~Methods() {
        for (PyObject* m : method) Py_XDECREF(m);
    }
    PyObject* get(PyObject* handler, int kind) {
        // Once a lookup fails, the error stays set and the drain stops. A handler must therefore
        // define every method whose kind appears, even if only as None.
        if (!looked_up[kind]) {
            method[kind] = PyObject_GetAttrString(handler, kMethodNames[kind]);
            if (!method[kind]) return nullptr;
            looked_up[kind] = true;
        }
        return method[kind];
    }
};

class Arena {
public:
    Arena(const char* data, std::size_t size) : data_(data), size_(size) {}

    // The sum is taken in 64 bits so it cannot wrap. For example, offset 0xFFFFFFF0 plus length
    // 0x20 gives 0x100000010, which exceeds any 32-bit-range size instead of wrapping to 0x10.
    bool holds(std::uint32_t offset, std::uint32_t length) const {
        return static_cast<std::uint64_t>(offset) + length <= size_;
    }
    PyObject* text(std::uint32_t offset, std::uint32_t length) const {
        // The caller must have checked holds first. "replace" substitutes invalid UTF-8 bytes
        // instead of raising, so only a memory failure returns null here.
        return PyUnicode_DecodeUTF8(data_ + offset, static_cast<Py_ssize_t>(length), "replace");
    }
    // The NUL-terminated text at *at, which then moves past its NUL; null without error when
    // no NUL comes before the arena's end.
    PyObject* next_string(std::uint64_t* at, bool* corrupt) const {
        const std::size_t start = static_cast<std::size_t>(*at);
        // A start at or past the end has no bytes to search and counts as a missing NUL.
        const void* end = start < size_ ? std::memchr(data_ + start, '\0', size_ - start) : nullptr;
        if (!end) {
            *corrupt = true;
            return nullptr;
        }
        // For example, with arena bytes "id\0x\0" and *at 0, the NUL is at 2, so length is 2 and
        // *at becomes 3, the start of "x".
        const auto length = static_cast<const char*>(end) - (data_ + start);
        *at = start + static_cast<std::size_t>(length) + 1;
        return PyUnicode_DecodeUTF8(data_ + start, length, "replace");
    }

    std::size_t size() const { return size_; }

private:
    const char* data_;
    std::size_t size_;
};

// The record's attr_count attributes lie from attr_offset onward as alternating NUL-terminated
// name and value texts, read in order by next_string.
PyObject* attribute_dict(const Arena& arena, const SaxRecord& r) {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    std::uint64_t at = r.attr_offset;
    bool corrupt = false;
    for (std::uint32_t i = 0; i < r.attr_count; ++i) {
        PyRef name(arena.next_string(&at, &corrupt));
        PyRef value(name ? arena.next_string(&at, &corrupt) : nullptr);
        // A null result with corrupt set means a text ran off the arena. Otherwise the decode
        // already set a Python error, which is passed on as is.
        if (!value) return corrupt ? raise_error(kCorrupt) : nullptr;
        // a later duplicate overwrites the earlier value
        if (PyDict_SetItem(dict.get(), name.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

// Delivers one record; false with an error set.
bool deliver(PyObject* handler, Methods& methods, const Arena& arena, const SaxRecord& r) {
    const int kind = r.kind;
    // Checked before the method lookup, so a bad record fails the drain even for kinds the handler
    // ignores. The attribute texts themselves are bounded later, one by one, in attribute_dict.
    if (!arena.holds(r.name_offset, r.name_length) ||
        !arena.holds(r.value_offset, r.value_length) ||
        (r.attr_count != 0 && r.attr_offset >= arena.size())) {
        raise_error(kCorrupt);
        return false;
    }
    PyObject* method = methods.get(handler, kind);
    if (!method) return false;
    // For start_element, processing_instruction, start_prefix_mapping and error, a None attribute
    // does not skip the event: the call is still made on it.
    const bool always_called = kind == 2 || kind == 7 || kind == 8 || kind == 10;
    if (method == Py_None && !always_called) return true;
    // result stays null whenever a step fails, so the final cast reports false with the Python
    // error already set.
    PyRef name, value, extra, result;
    switch (kind) {
    case 0:
    case 1:
        result = PyRef(PyObject_CallNoArgs(method));
        break;
    case 2:
        name = PyRef(arena.text(r.name_offset, r.name_length));
        // The attribute dict is built only after the name decoded.
        extra = PyRef(name ? attribute_dict(arena, r) : nullptr);
        if (extra)
            result = PyRef(PyObject_CallFunctionObjArgs(method, name.get(), extra.get(), nullptr));
        break;
    // end_element and end_prefix_mapping receive only the name.
    case 3:
    case 9:
        name = PyRef(arena.text(r.name_offset, r.name_length));
        if (name) result = PyRef(PyObject_CallFunctionObjArgs(method, name.get(), nullptr));
        break;
    // characters, comment and cdata receive only the value text.
    case 4:
    case 5:
    case 6:
        value = PyRef(arena.text(r.value_offset, r.value_length));
        if (value) result = PyRef(PyObject_CallFunctionObjArgs(method, value.get(), nullptr));
        break;
    // processing_instruction and start_prefix_mapping receive (name, value).
    case 7:
    case 8:
        name = PyRef(arena.text(r.name_offset, r.name_length));
        value = PyRef(name ? arena.text(r.value_offset, r.value_length) : nullptr);
        if (value)
            result = PyRef(PyObject_CallFunctionObjArgs(method, name.get(), value.get(), nullptr));
        break;
    // error receives (message, line, column), with line and column taken from the record.
    default: { // 10
        value = PyRef(arena.text(r.value_offset, r.value_length));
        PyRef line(value ? PyLong_FromUnsignedLong(r.line) : nullptr);
        PyRef column(line ? PyLong_FromUnsignedLong(r.column) : nullptr);
        if (column)
            result = PyRef(PyObject_CallFunctionObjArgs(method, value.get(), line.get(),
                                                        column.get(), nullptr));
    }
    }
    // The handler's return value is dropped; only whether the call succeeded matters.
    return static_cast<bool>(result);
}

} // namespace

PyObject* py_sax_drain(PyObject*, PyObject* args) {
    std::uint64_t address = 0;
    PyObject* handler = nullptr;
    if (!PyArg_ParseTuple(args, "O&O:sax_drain", address_converter, &address, &handler))
        return nullptr;
    // If either library entry point is unbound, the drain does nothing and returns None.
    if (!ready({slot::morvane_sax_recorder_records, slot::morvane_sax_recorder_arena}))
        Py_RETURN_NONE;
    auto* recorder = reinterpret_cast<MorvaneSaxRecorder*>(static_cast<std::uintptr_t>(address));
    std::size_t count = 0;
    const SaxRecord* records = fns::morvane_sax_recorder_records(recorder, &count);
    if (!records || count == 0) Py_RETURN_NONE;
    std::size_t size = 0;
    const char* data = fns::morvane_sax_recorder_arena(recorder, &size);
    if (!data) Py_RETURN_NONE;
    // The records and arena belong to the recorder: a handler that feeds it again would pull
    // them away mid-drain, which the package must not do.
    const Arena arena(data, size);
    Methods methods;
    for (std::size_t i = 0; i < count; ++i) {
        // Unknown kinds are skipped, not treated as corrupt.
        if (records[i].kind >= kKinds) continue;
        // The first failing record ends the drain with its exception, and the records after it are
        // not delivered.
        if (!deliver(handler, methods, arena, records[i])) return nullptr;
    }
    Py_RETURN_NONE;
}

} // namespace morvane::python
