// bind(): takes the 80 library addresses in table order and the package's error class; the error
// helper and the address converter that every other file of the module uses.
#include "module/accel.h"

#include <array>
#include <type_traits>

namespace morvane::python {

namespace {

// Every slot's type is the export's own type (unevaluated: nothing is linked).
#define MORVANE_FN(index, name, ret, params)                                                       \
    static_assert(std::is_same_v<decltype(&::name), ret(*) params>,                                \
                  #name " differs from the header");
#define MORVANE_RESERVED(index)
#include "fns.def"
#undef MORVANE_FN
#undef MORVANE_RESERVED

constexpr int kSlotIndexes[] = {
#define MORVANE_FN(index, name, ret, params) index,
#define MORVANE_RESERVED(index) index,
#include "fns.def"
#undef MORVANE_FN
#undef MORVANE_RESERVED
};
static_assert(std::size(kSlotIndexes) == kFnCount, "the table has 80 slots");
constexpr bool slots_in_order() {
    for (std::size_t i = 0; i < std::size(kSlotIndexes); ++i)
        if (kSlotIndexes[i] != static_cast<int>(i)) return false;
    return true;
}
static_assert(slots_in_order(), "slots are listed once each, in index order");

} // namespace

ModuleState g_state;

PyObject* raise_error(const char* message) {
    PyErr_SetString(g_state.error_class ? g_state.error_class : PyExc_RuntimeError, message);
    return nullptr;
}

int address_converter(PyObject* object, void* out) {
    unsigned long long value = PyLong_AsUnsignedLongLong(object);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return 0;
    *static_cast<std::uint64_t*>(out) = value;
    return 1;
}

PyObject* py_bind(PyObject*, PyObject* args) {
    PyObject* addresses = nullptr;
    PyObject* error_class = nullptr;
    if (!PyArg_ParseTuple(args, "OO:bind", &addresses, &error_class)) return nullptr;
    if (error_class != Py_None && !PyExceptionClass_Check(error_class)) {
        PyErr_SetString(PyExc_TypeError, "error_class must be an exception class or None");
        return nullptr;
    }
    PyRef seq(PySequence_Fast(addresses, "addresses must be a sequence"));
    if (!seq) return nullptr;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    if (n != kFnCount)
        return PyErr_Format(
            PyExc_ValueError,
            "bind: expected %d function addresses in Fns declaration order, got %zd",
            static_cast<int>(kFnCount), n);
    // Everything is checked before the table changes: a failed bind leaves the old one.
    std::array<std::uint64_t, kFnCount> table{};
    PyObject** items = PySequence_Fast_ITEMS(seq.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!PyLong_Check(items[i])) {
            PyErr_SetString(PyExc_TypeError, "addresses must be ints");
            return nullptr;
        }
        if (!address_converter(items[i], &table[static_cast<std::size_t>(i)])) return nullptr;
    }
    for (Py_ssize_t i = 0; i < n; ++i) g_state.fns[i] = table[static_cast<std::size_t>(i)];
    if (error_class != Py_None) Py_XSETREF(g_state.error_class, Py_NewRef(error_class));
    g_state.bound = true;
    Py_RETURN_NONE;
}

} // namespace morvane::python
