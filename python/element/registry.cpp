// The live-element registry of a document: element objects are linked into it when made, taken
// off when they die, and all closed at once by invalidate() before the document is freed.
#include "element/element.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace morvane::python {
namespace {

// Frees the keeper's result and takes it off its registry's list; the record itself stays
// while elements count it.
void detach(Keeper* k) {
    if (k->result) fns::morvane_xpath_result_free(std::exchange(k->result, nullptr));
    if (ElementRegistry* registry = std::exchange(k->registry, nullptr)) {
        if (k->prev)
            k->prev->next = k->next;
        else
            registry->kept = k->next;
        if (k->next) k->next->prev = k->prev;
        k->prev = k->next = nullptr;
    }
    PyMem_Free(std::exchange(k->tops, nullptr));
    k->top_count = 0;
}

// Releases every kept result of the registry; the list stays usable (empty).
void release_kept(ElementRegistry* registry) {
    while (Keeper* k = registry->kept) {
        detach(k);
        if (k->refs == 0) PyMem_Free(k);
    }
}

void free_registry(PyObject* capsule) {
    auto* registry = static_cast<ElementRegistry*>(PyCapsule_GetPointer(capsule, kRegistryName));
    if (!registry) return;
    release_kept(registry);
    PyMem_Free(registry);
}

// Threads waiting for a busy document or query sleep on one condition; each notify_idle()
// advances the generation, so a wake-up between reading it and sleeping is never lost.
std::mutex g_idle_mutex;
std::condition_variable g_idle_changed;
std::uint64_t g_idle_generation = 0;

bool busy_elsewhere(const ElementRegistry* registry) {
    return registry && registry->busy_thread != 0 &&
           registry->busy_thread != PyThread_get_thread_ident();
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
    if (Keeper* k = std::exchange(e->keeper, nullptr)) keeper_release(k); // needs the registry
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
                       ElementRegistry* registry, PyObject* registry_capsule, Keeper* keeper) {
    PyTypeObject* type = g_state.element_type;
    auto* e = reinterpret_cast<Element*>(type->tp_alloc(type, 0));
    if (!e) return nullptr;
    e->address = address;
    e->handle = handle && handle != Py_None ? Py_NewRef(handle) : nullptr;
    e->document = document && document != Py_None ? Py_NewRef(document) : nullptr;
    if (registry && registry_capsule) {
        link_element(e, registry, registry_capsule);
        if (keeper) {
            keeper_acquire(keeper);
            e->keeper = keeper;
        }
    }
    return reinterpret_cast<PyObject*>(e);
}

PyObject* make_related_element(const Element* from, MorvaneElement* address) {
    return make_element(reinterpret_cast<std::uintptr_t>(address), nullptr, from->document,
                        from->registry, from->registry_capsule, from->keeper);
}

MorvaneElement* top_of(MorvaneElement* node) {
    if (!ready({slot::morvane_element_parent})) return node;
    for (MorvaneElement* p = node; p; p = fns::morvane_element_parent(p)) node = p;
    return node;
}

Keeper* keeper_of_top(const ElementRegistry* registry, MorvaneElement* top) {
    for (Keeper* k = registry->kept; k; k = k->next)
        if (std::binary_search(k->tops, k->tops + k->top_count, top, std::less<>())) return k;
    return nullptr;
}

PyObject* make_element_at(std::uint64_t address, PyObject* handle, PyObject* document,
                          const RegistryRef& registry) {
    ElementRegistry* r = registry.registry;
    Keeper* keeper = nullptr;
    if (r && r->kept && address != 0 && address != kClosed)
        keeper = keeper_of_top(
            r, top_of(reinterpret_cast<MorvaneElement*>(static_cast<std::uintptr_t>(address))));
    return make_element(address, handle, document, r, registry.capsule.get(), keeper);
}

Keeper* keep_result(ElementRegistry* registry, MorvaneXpathResult* result,
                    MorvaneElement** tops, std::size_t top_count) {
    auto* k = static_cast<Keeper*>(PyMem_Calloc(1, sizeof(Keeper)));
    if (!k) {
        PyErr_NoMemory();
        return nullptr;
    }
    k->result = result;
    k->tops = tops;
    k->top_count = top_count;
    k->registry = registry;
    k->next = registry->kept;
    if (registry->kept) registry->kept->prev = k;
    registry->kept = k;
    return k;
}

void keeper_acquire(Keeper* keeper) {
    ++keeper->refs;
}

void keeper_release(Keeper* keeper) {
    if (--keeper->refs != 0) return;
    detach(keeper);
    PyMem_Free(keeper);
}

void wait_for_idle_change() {
    std::uint64_t seen = 0;
    {
        std::lock_guard<std::mutex> lock(g_idle_mutex);
        seen = g_idle_generation;
    }
    Py_BEGIN_ALLOW_THREADS
    {
        // released before the interpreter lock is taken again: notify_idle() runs with that lock
        std::unique_lock<std::mutex> lock(g_idle_mutex);
        g_idle_changed.wait(lock, [&] { return g_idle_generation != seen; });
    }
    Py_END_ALLOW_THREADS
}

void notify_idle() {
    {
        std::lock_guard<std::mutex> lock(g_idle_mutex);
        ++g_idle_generation;
    }
    g_idle_changed.notify_all();
}

void wait_until_idle(const ElementRegistry* registry) {
    while (busy_elsewhere(registry)) wait_for_idle_change();
}

void wait_until_element_idle(const Element* e) {
    while (busy_elsewhere(e->registry)) wait_for_idle_change();
}

void begin_busy(ElementRegistry* registry) {
    if (!registry) return;
    wait_until_idle(registry);
    if (registry->busy_depth++ == 0) {
        registry->busy_thread = PyThread_get_thread_ident();
        ++g_state.busy_documents;
    }
}

void end_busy(ElementRegistry* registry) {
    if (!registry || --registry->busy_depth != 0) return;
    registry->busy_thread = 0;
    --g_state.busy_documents;
    notify_idle();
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
    wait_until_idle(registry); // an evaluation on another thread may be reading the document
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
        // frees the result with its last element (runs no Python code)
        if (Keeper* k = std::exchange(e->keeper, nullptr)) keeper_release(k);
        if (e->handle) dropped.push_back(std::exchange(e->handle, nullptr));
        dropped.push_back(std::exchange(e->registry_capsule, nullptr));
        e->registry = nullptr;
        e->prev = e->next = nullptr;
        e = next;
    }
    registry->head = registry->tail = nullptr;
    release_kept(registry); // none is left: a result is kept only while an element names it
    for (PyObject* object : dropped) Py_DECREF(object);
    Py_RETURN_NONE;
}

} // namespace morvane::python
