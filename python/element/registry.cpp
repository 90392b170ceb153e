// The live-element registry of a document: element objects are linked into it when made, taken
// off when they die, and all closed at once by invalidate() before the document is freed.
#include "element/element.h"

#include <new>
#include <utility>
#include <vector>

namespace morvane::python {
namespace {

// Releases the kept results; the list stays usable (empty).
void release_kept(ElementRegistry* registry) {
    MorvaneXpathResult** kept = std::exchange(registry->kept, nullptr);
    const std::size_t count = std::exchange(registry->kept_count, 0);
    registry->kept_capacity = 0;
    for (std::size_t i = 0; i < count; ++i) fns::morvane_xpath_result_free(kept[i]);
    PyMem_Free(kept);
}

void free_registry(PyObject* capsule) {
    auto* registry = static_cast<ElementRegistry*>(PyCapsule_GetPointer(capsule, kRegistryName));
    if (!registry) return;
    release_kept(registry);
    PyMem_Free(registry);
}

void link_element(Element* e, ElementRegistry* registry, PyObject* capsule) {
    e->registry = registry;
    e->registry_capsule = Py_NewRef(capsule);
    e->prev = registry->tail;
    e->next = nullptr;
    if (registry->tail)
        registry->tail->next = e;
    else
        registry->head = e;
    registry->tail = e;
}

} // namespace

void unlink_element(Element* e) {
    ElementRegistry* registry = e->registry;
    if (!registry) return;
    if (e->prev)
        e->prev->next = e->next;
    else
        registry->head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        registry->tail = e->prev;
    e->registry = nullptr;
    e->prev = e->next = nullptr;
    Py_CLEAR(e->registry_capsule); // last: it may free the record
}

RegistryRef registry_of(PyObject* document) {
    RegistryRef ref;
    if (!document || document == Py_None) return ref;
    PyRef capsule(PyObject_GetAttrString(document, "_accel_registry"));
    if (!capsule || !PyCapsule_CheckExact(capsule.get())) {
        PyErr_Clear(); // such a document's elements are simply not registered
        return ref;
    }
    auto* registry =
        static_cast<ElementRegistry*>(PyCapsule_GetPointer(capsule.get(), kRegistryName));
    if (!registry) {
        PyErr_Clear();
        return ref;
    }
    ref.registry = registry;
    ref.capsule = std::move(capsule);
    return ref;
}

PyObject* make_element(std::uint64_t address, PyObject* handle, PyObject* document,
                       ElementRegistry* registry, PyObject* registry_capsule) {
    PyTypeObject* type = g_state.element_type;
    auto* e = reinterpret_cast<Element*>(type->tp_alloc(type, 0));
    if (!e) return nullptr;
    e->address = address;
    e->handle = handle && handle != Py_None ? Py_NewRef(handle) : nullptr;
    e->document = document && document != Py_None ? Py_NewRef(document) : nullptr;
    if (registry && registry_capsule) link_element(e, registry, registry_capsule);
    return reinterpret_cast<PyObject*>(e);
}

PyObject* make_related_element(const Element* from, MorvaneElement* address) {
    return make_element(reinterpret_cast<std::uintptr_t>(address), nullptr, from->document,
                        from->registry, from->registry_capsule);
}

bool registry_keep_result(ElementRegistry* registry, MorvaneXpathResult* result) {
    if (registry->kept_count == registry->kept_capacity) {
        const std::size_t capacity = registry->kept_capacity ? 2 * registry->kept_capacity : 4;
        auto* grown = static_cast<MorvaneXpathResult**>(
            PyMem_Realloc(registry->kept, capacity * sizeof(MorvaneXpathResult*)));
        if (!grown) {
            PyErr_NoMemory();
            return false;
        }
        registry->kept = grown;
        registry->kept_capacity = capacity;
    }
    registry->kept[registry->kept_count++] = result;
    return true;
}

PyObject* new_registry_capsule() {
    auto* registry = static_cast<ElementRegistry*>(PyMem_Calloc(1, sizeof(ElementRegistry)));
    if (!registry) return PyErr_NoMemory();
    PyObject* capsule = PyCapsule_New(registry, kRegistryName, free_registry);
    if (!capsule) PyMem_Free(registry);
    return capsule;
}

PyObject* py_new_registry(PyObject*, PyObject*) {
    return new_registry_capsule();
}

// Closes every element on the list. No Python code may run while the list is walked (a handle's
// finalizer could free or make elements of this very list), so the walk only detaches the
// elements and collects their references; those are dropped after the list is empty.
PyObject* py_invalidate(PyObject*, PyObject* capsule) {
    if (!PyCapsule_CheckExact(capsule)) {
        PyErr_SetString(PyExc_TypeError, "expected a registry capsule");
        return nullptr;
    }
    auto* registry = static_cast<ElementRegistry*>(PyCapsule_GetPointer(capsule, kRegistryName));
    if (!registry) return nullptr;
    std::vector<PyObject*> dropped;
    try {
        std::size_t count = 0;
        for (Element* e = registry->head; e; e = e->next) ++count;
        dropped.reserve(2 * count);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory(); // nothing changed yet
    }
    for (Element* e = registry->head; e;) {
        Element* next = e->next;
        e->address = kClosed;
        if (e->handle) dropped.push_back(std::exchange(e->handle, nullptr));
        dropped.push_back(std::exchange(e->registry_capsule, nullptr));
        e->registry = nullptr;
        e->prev = e->next = nullptr;
        e = next;
    }
    registry->head = registry->tail = nullptr;
    release_kept(registry); // no element can name the nodes they hold any more
    for (PyObject* object : dropped) Py_DECREF(object);
    Py_RETURN_NONE;
}

} // namespace morvane::python
