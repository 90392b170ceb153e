// Element objects for addresses the package holds (create, materialize) and walks over child
// elements: children, find_first, find_path, iterparse_next.
#include "module/accel.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace morvane::python {
namespace {

// A bare cast with no check; callers reject 0 and kClosed first.
MorvaneElement* as_element_ptr(std::uint64_t address) {
    return reinterpret_cast<MorvaneElement*>(static_cast<std::uintptr_t>(address));
}

// No handle is given, and the registry is looked up from the document object at each call. When
// the address lies in a tree that a kept result built, make_element_at makes the new element hold
// that result.
PyObject* element_for(MorvaneElement* found, PyObject* document) {
    return make_element_at(reinterpret_cast<std::uintptr_t>(found), nullptr, document,
                           registry_of(document));
}

// An unqualified child element whose local name is `name` exactly.
bool name_matches(MorvaneElement* e, const char* name, std::size_t length) {
    // Lengths are compared before the bytes, and a null name never matches. The namespace is read
    // last, so that "item" matches an unqualified item but not a namespaced element with the same
    // local name.
    const char* local = fns::morvane_element_name(e);
    if (!local || std::strlen(local) != length || std::memcmp(local, name, length) != 0)
        return false;
    return fns::morvane_element_namespace(e) == nullptr;
}

// These are the four slots find_first and find_path call; if any of them holds 0, both functions
// return None.
constexpr std::initializer_list<int> kWalkSlots = {
    slot::morvane_element_first_child_any, slot::morvane_element_next_sibling_any,
    slot::morvane_element_name, slot::morvane_element_namespace};

} // namespace

PyObject* py_create(PyObject*, PyObject* args) {
    std::uint64_t address = 0;
    PyObject* handle = nullptr;
    PyObject* document = nullptr;
    if (!PyArg_ParseTuple(args, "O&OO:create", address_converter, &address, &handle, &document))
        return nullptr;
    // A negative address is rejected by address_converter with OverflowError before any element is
    // made.
    return make_element_at(address, handle, document, registry_of(document));
}

PyObject* py_materialize(PyObject*, PyObject* args) {
    PyObject* ptrs = nullptr;
    PyObject* document = nullptr;
    PyObject* addresses = nullptr;
    if (!PyArg_ParseTuple(args, "OOO:materialize", &ptrs, &document, &addresses)) return nullptr;
    PyRef ptr_seq(PySequence_Fast(ptrs, "ptrs must be a sequence"));
    if (!ptr_seq) return nullptr;
    PyRef address_seq(PySequence_Fast(addresses, "addresses must be a sequence"));
    if (!address_seq) return nullptr;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(ptr_seq.get());
    // Handles and addresses are paired by index. A longer addresses sequence is allowed, and its
    // extra items are ignored.
    if (PySequence_Fast_GET_SIZE(address_seq.get()) < n) {
        PyErr_SetString(PyExc_ValueError, "addresses shorter than ptrs");
        return nullptr;
    }
    // The list is sized up front and filled slot by slot. An early return drops it together with
    // the elements stored so far.
    PyRef list(PyList_New(n));
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(address_seq.get(), i);
        std::uint64_t address = 0;
        // A non-int item leaves the address at 0, which produces an element with no address
        // instead of an error.
        if (PyLong_Check(item) && !address_converter(item, &address)) return nullptr;
        // looked up per element: a handle's creation may run code that replaces the registry
        PyObject* e = make_element_at(address, PySequence_Fast_GET_ITEM(ptr_seq.get(), i),
                                      document, registry_of(document));
        if (!e) return nullptr;
        PyList_SET_ITEM(list.get(), i, e);
    }
    return list.release();
}

PyObject* py_children(PyObject*, PyObject* arg) {
    if (!PyObject_TypeCheck(arg, g_state.element_type)) {
        PyErr_SetString(PyExc_TypeError, "expected an Element");
        return nullptr;
    }
    auto* e = reinterpret_cast<Element*>(arg);
    // The idle wait runs only while some document is being evaluated without the lock.
    if (g_state.busy_documents != 0) wait_until_element_idle(e);
    if (e->address == kClosed) return raise_error(kClosedMessage);
    // An element with no address, or an unbound module, gives an empty list, while a closed
    // element raises an error.
    if (e->address == 0 ||
        !ready({slot::morvane_element_first_child_any, slot::morvane_element_next_sibling_any}))
        return PyList_New(0);
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    // The registry is looked up once for the whole walk, because no Python code runs between
    // children.
    RegistryRef registry = registry_of(e->document);
    for (MorvaneElement* c = fns::morvane_element_first_child_any(element_ptr(e)); c;
         c = fns::morvane_element_next_sibling_any(c)) {
        // When the element is on the same registry, keeper_beside reuses its keeper, so children
        // of a built tree keep the result alive.
        PyRef child(make_element(reinterpret_cast<std::uintptr_t>(c), nullptr, e->document,
                                 registry.registry, registry.capsule.get(),
                                 keeper_beside(e, registry.registry, c)));
        if (!child || PyList_Append(list.get(), child.get()) < 0) return nullptr;
    }
    return list.release();
}

// Scans direct children only and returns the first match in document order, or None.
PyObject* py_find_first(PyObject*, PyObject* args) {
    std::uint64_t address = 0;
    const char* name = nullptr;
    Py_ssize_t length = 0;
    PyObject* document = nullptr;
    if (!PyArg_ParseTuple(args, "O&s#O:find_first", address_converter, &address, &name, &length,
                          &document))
        return nullptr;
    // Bad states return None quietly here, whereas children raises for a closed element.
    if (!ready(kWalkSlots) || address == 0 || address == kClosed) Py_RETURN_NONE;
    wait_until_document_idle(document);
    for (MorvaneElement* c = fns::morvane_element_first_child_any(as_element_ptr(address)); c;
         c = fns::morvane_element_next_sibling_any(c))
        if (name_matches(c, name, static_cast<std::size_t>(length)))
            return element_for(c, document);
    Py_RETURN_NONE;
}

// Each step names one depth. The result is the first element, in depth-first order, whose chain of
// unqualified names matches every step. Example: for steps a,b, the search tries the b children of
// the first a, then goes on to the next a sibling if none matches.
PyObject* py_find_path(PyObject*, PyObject* args) {
    std::uint64_t address = 0;
    PyObject* steps = nullptr;
    PyObject* document = nullptr;
    if (!PyArg_ParseTuple(args, "O&OO:find_path", address_converter, &address, &steps, &document))
        return nullptr;
    if (!ready(kWalkSlots)) Py_RETURN_NONE;
    PyRef seq(PySequence_Fast(steps, "steps must be a sequence"));
    if (!seq) return nullptr;
    const Py_ssize_t depth = PySequence_Fast_GET_SIZE(seq.get());
    // An empty step list returns None, not the starting element.
    if (depth == 0 || address == 0 || address == kClosed) Py_RETURN_NONE;
    wait_until_document_idle(document);
    std::vector<std::string> names;
    // Building the vectors and strings can throw bad_alloc, which is turned into MemoryError here;
    // no C++ exception passes back to Python.
    try {
        names.reserve(static_cast<std::size_t>(depth));
        for (Py_ssize_t i = 0; i < depth; ++i) {
            Py_ssize_t n = 0;
            // A non-str step raises TypeError here, before any tree is walked.
            const char* text = PyUnicode_AsUTF8AndSize(PySequence_Fast_GET_ITEM(seq.get(), i), &n);
            if (!text) return nullptr;
            names.emplace_back(text, static_cast<std::size_t>(n));
        }
        // Depth-first with an explicit stack of the child being tried at each depth, so that a
        // failed branch goes on with its next sibling.
        std::vector<MorvaneElement*> at;
        at.reserve(names.size());
        at.push_back(fns::morvane_element_first_child_any(as_element_ptr(address)));
        while (!at.empty()) {
            // c refers into the vector, so assigning to it advances the current depth in place. It
            // is not read after push_back, which may move the vector's storage.
            MorvaneElement*& c = at.back();
            // This depth has run out of siblings: drop it and move the parent depth on to its next
            // sibling.
            if (!c) {
                at.pop_back();
                if (!at.empty()) at.back() = fns::morvane_element_next_sibling_any(at.back());
                continue;
            }
            // The stack size minus one is the current depth, and so it is also the index of the
            // step to match.
            const std::string& step = names[at.size() - 1];
            if (name_matches(c, step.data(), step.size())) {
                // A match at the last step is the answer; at an earlier step the search goes down
                // into that element's children.
                if (at.size() == names.size()) return element_for(c, document);
                at.push_back(fns::morvane_element_first_child_any(c));
                continue;
            }
            c = fns::morvane_element_next_sibling_any(c);
        }
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    Py_RETURN_NONE;
}

PyObject* py_iterparse_next(PyObject*, PyObject* args) {
    std::uint64_t address = 0;
    PyObject* sentinel = nullptr;
    if (!PyArg_ParseTuple(args, "O&O:iterparse_next", address_converter, &address, &sentinel))
        return nullptr;
    // Unlike the other walks, kClosed is not checked here: the address is a reader, not an
    // element.
    if (!ready({slot::morvane_iterparse_next}) || address == 0) Py_RETURN_NONE;
    MorvaneElement* e = fns::morvane_iterparse_next(
        reinterpret_cast<MorvaneIterparse*>(static_cast<std::uintptr_t>(address)));
    // A null from the reader means it has no more elements, and None is returned.
    if (!e) Py_RETURN_NONE;
    // The reader frees the element's document (at the next call in mode 0, with the reader in
    // mode 1): registered with the sentinel's registry, the element is closed by the package's
    // invalidate() before that. A sentinel without a registry leaves it unguarded.
    return element_for(e, sentinel);
}

} // namespace morvane::python
