// SubtreeIterator: the elements of a subtree in document order, optionally filtered by local
// name and namespace, made one at a time so that a walk over a large tree builds no list.
#include "module/accel.h"

#include <cstring>

namespace morvane::python {
namespace {

struct SubtreeIterator {
    PyObject_HEAD Element* owner; // owned; its closed state is checked at every step
    std::uint64_t root;
    MorvaneElement* cursor;     // next candidate, null at the end
    PyObject* document;         // owned, or null
    PyObject* registry_capsule; // owned, or null: keeps the registry record alive
    ElementRegistry* registry;
    PyObject* local; // owned bytes, or null for no filter
    PyObject* ns;    // owned bytes, or null
    bool ns_given;
};

MorvaneElement* as_ptr(std::uint64_t address) {
    return reinterpret_cast<MorvaneElement*>(static_cast<std::uintptr_t>(address));
}

// The element after `node` in document order, not leaving the subtree of `root`.
MorvaneElement* successor(MorvaneElement* node, MorvaneElement* root) {
    if (MorvaneElement* child = fns::morvane_element_first_child_any(node)) return child;
    for (MorvaneElement* n = node; n && n != root;) {
        if (MorvaneElement* next = fns::morvane_element_next_sibling_any(n)) return next;
        n = fns::morvane_element_parent(n);
    }
    return nullptr;
}

bool same_text(const char* text, PyObject* bytes) {
    if (!text) return false;
    const auto n = static_cast<std::size_t>(PyBytes_GET_SIZE(bytes));
    return std::strlen(text) == n && std::memcmp(text, PyBytes_AS_STRING(bytes), n) == 0;
}

bool passes(const SubtreeIterator* it, MorvaneElement* node) {
    if (!it->local) return true;
    if (!same_text(fns::morvane_element_name(node), it->local)) return false;
    const char* uri = fns::morvane_element_namespace(node);
    return it->ns_given ? same_text(uri, it->ns) : uri == nullptr;
}

PyObject* next(PyObject* self) {
    auto* it = reinterpret_cast<SubtreeIterator*>(self);
    for (;;) {
        if (g_state.busy_documents != 0) {
            wait_until_idle(it->registry);
            wait_until_element_idle(it->owner);
        }
        if (it->owner->address == kClosed) return raise_error(kClosedMessage);
        MorvaneElement* node = it->cursor;
        if (!node) return nullptr; // exhausted, without an exception set
        it->cursor = successor(node, as_ptr(it->root));
        if (passes(it, node))
            return make_element(reinterpret_cast<std::uintptr_t>(node), nullptr, it->document,
                                it->registry, it->registry_capsule,
                                keeper_beside(it->owner, it->registry, node));
    }
}

void dealloc(PyObject* self) {
    auto* it = reinterpret_cast<SubtreeIterator*>(self);
    PyTypeObject* type = Py_TYPE(self);
    Py_CLEAR(it->owner);
    Py_CLEAR(it->document);
    Py_CLEAR(it->registry_capsule);
    Py_CLEAR(it->local);
    Py_CLEAR(it->ns);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<morvane.SubtreeIterator object at %p>", self);
}

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>("Document-order element cursor over a subtree.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(next)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {0, nullptr},
};

PyType_Spec kSpec = {
    "morvane._morvaneaccel.SubtreeIterator",
    static_cast<int>(sizeof(SubtreeIterator)),
    0,
    Py_TPFLAGS_DEFAULT,
    kSlots,
};

// UTF-8 bytes of a str filter, or null for None.
bool filter_text(PyObject* value, PyObject** out) {
    if (value == Py_None) return true;
    *out = PyUnicode_AsUTF8String(value);
    return *out != nullptr;
}

} // namespace

PyTypeObject* create_subtree_iterator_type() {
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kSpec));
}

PyObject* py_subtree_iter(PyObject*, PyObject* args) {
    PyObject* element = nullptr;
    int include_self = 0;
    PyObject* ns = nullptr;
    PyObject* local = nullptr;
    if (!PyArg_ParseTuple(args, "O!pOO:subtree_iter", g_state.element_type, &element, &include_self,
                          &ns, &local))
        return nullptr;
    if (!ready({slot::morvane_element_first_child_any, slot::morvane_element_next_sibling_any,
                slot::morvane_element_parent, slot::morvane_element_name,
                slot::morvane_element_namespace}))
        return raise_error(kNotBound);
    auto* owner = reinterpret_cast<Element*>(element);
    if (g_state.busy_documents != 0) wait_until_element_idle(owner);
    if (owner->address == kClosed) return raise_error(kClosedMessage);
    PyTypeObject* type = g_state.subtree_iterator_type;
    PyRef self(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    auto* it = reinterpret_cast<SubtreeIterator*>(self.get());
    it->owner = reinterpret_cast<Element*>(Py_NewRef(element));
    it->root = owner->address;
    MorvaneElement* root = as_ptr(owner->address);
    it->cursor = !root ? nullptr : include_self ? root : fns::morvane_element_first_child_any(root);
    it->document = owner->document ? Py_NewRef(owner->document) : nullptr;
    RegistryRef registry = registry_of(owner->document);
    it->registry = registry.registry;
    it->registry_capsule = registry.capsule.release();
    if (!filter_text(local, &it->local)) return nullptr;
    if (ns != Py_None) {
        if (!filter_text(ns, &it->ns)) return nullptr;
        it->ns_given = true;
    }
    return self.release();
}

} // namespace morvane::python
