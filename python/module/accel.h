// Declarations shared by the accelerator's source files: the function table that bind() fills,
// the module-wide state, the error helper, and the element and registry records.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "morvane.h"

namespace morvane::python {

inline constexpr Py_ssize_t kFnCount = 80;
// An element's address once its document was closed: every accessor then refuses it.
inline constexpr std::uint64_t kClosed = UINT64_MAX;
inline constexpr char kRegistryName[] = "morvane.registry";

// Table slots named after the exports they hold.
namespace slot {
enum : int {
#define MORVANE_FN(index, name, ret, params) name = index,
#define MORVANE_RESERVED(index)
#include "fns.def"
#undef MORVANE_FN
#undef MORVANE_RESERVED
};
} // namespace slot

// One copy per process, written by module initialization and bind().
struct ModuleState {
    bool bound = false; // set by the first bind() that succeeds, never reset
    PyObject* error_class = nullptr;
    std::uint64_t fns[kFnCount] = {};
    PyTypeObject* element_type = nullptr;
    PyTypeObject* readonly_dict_type = nullptr;
    PyTypeObject* subtree_iterator_type = nullptr;
    PyObject* dict_bases = nullptr;
    // Documents (registries) an evaluation runs on without the interpreter lock: while 0, no
    // accessor needs to look further.
    int busy_documents = 0;
};
extern ModuleState g_state;

// Calls through the table: fns::morvane_element_name(e) calls the address bound in slot 0.
// Callers check ready() first: a slot that holds 0 is never called.
namespace fns {
#define MORVANE_FN(index, name, ret, params)                                                       \
    template <typename... Args> inline ret name(Args... args) {                                    \
        return reinterpret_cast<ret(*) params>(static_cast<std::uintptr_t>(g_state.fns[index]))(   \
            args...);                                                                              \
    }
#define MORVANE_RESERVED(index)
#include "fns.def"
#undef MORVANE_FN
#undef MORVANE_RESERVED
} // namespace fns

// True when the module is bound and every listed slot holds an address. What needs a slot that
// holds 0 acts as on an unbound module.
inline bool ready(std::initializer_list<int> slots) noexcept {
    if (!g_state.bound) return false;
    for (int s : slots)
        if (g_state.fns[s] == 0) return false;
    return true;
}

// Sets `message` as an exception of the package's error class (RuntimeError before bind() got
// one). Returns nullptr so that callers can `return raise_error(...)`.
PyObject* raise_error(const char* message);
inline constexpr char kNotBound[] = "accelerator is not bound";
inline constexpr char kClosedMessage[] = "operation on a closed document";

// Converter for "O&": an address given as a Python int that fits in 64 bits unsigned (a negative
// int raises OverflowError).
int address_converter(PyObject* object, void* out);

// An owned reference released at scope end.
class PyRef {
public:
    PyRef() = default;
    explicit PyRef(PyObject* owned) noexcept : p_(owned) {}
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        PyObject* old = std::exchange(p_, std::exchange(other.p_, nullptr));
        Py_XDECREF(old);
        return *this;
    }
    ~PyRef() { Py_XDECREF(p_); }
    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

struct ElementRegistry;
struct Keeper;

// The Element object: one MorvaneElement of a library document.
struct Element {
    PyObject_HEAD std::uint64_t address; // 0 for none, kClosed after invalidate()
    PyObject* handle;                    // the package's handle (_ptr), or null
    PyObject* document;                  // the package's document object (_document), or null
    ElementRegistry* registry;
    Element* prev;
    Element* next;
    PyObject* tag;    // cached tag str
    PyObject* attrib; // cached ReadOnlyDict
    // Held while the element is linked, so that the registry record outlives every element on
    // its list, whatever happens to the document object.
    PyObject* registry_capsule;
    // The kept result whose nodes hold this element (one the evaluation built), or null for an
    // element of the document's own tree. Counted: the result goes with its last element.
    Keeper* keeper;
};

// Live elements of one document, oldest first, and the evaluation results whose nodes some of
// those elements name: a result holding nodes the evaluation built (outside the document's
// tree) is kept while an element object names one of them, as the built nodes die with it.
//
// While an evaluation runs on the document without the interpreter lock, the registry is busy:
// `busy_thread` names the thread that runs it (0 when idle), `busy_depth` counts its nested
// evaluations. Both are written with the lock held; other threads that reach the document
// through the registry wait until it is idle (wait_until_idle), so that the document is used by
// one thread at a time, as the library asks.
struct ElementRegistry {
    Element* head;
    Element* tail;
    Keeper* kept; // the registry's kept results, newest first
    unsigned long busy_thread;
    int busy_depth;
};

// A kept result and the topmost elements of the trees it built (sorted by address), by which an
// address is traced back to it. Counted by the elements that name its nodes; released with the
// last of them, by invalidate() (which closes them all) or with the registry.
struct Keeper {
    std::size_t refs;
    MorvaneXpathResult* result;
    ElementRegistry* registry; // lists the keeper; null once detached
    Keeper* prev;
    Keeper* next;
    MorvaneElement** tops;
    std::size_t top_count;
};

inline MorvaneElement* element_ptr(const Element* e) noexcept {
    return reinterpret_cast<MorvaneElement*>(static_cast<std::uintptr_t>(e->address));
}

// The registry a document object names through its "_accel_registry" capsule; both null when it
// names none. The capsule reference is owned.
struct RegistryRef {
    ElementRegistry* registry = nullptr;
    PyRef capsule;
};
RegistryRef registry_of(PyObject* document);

// A new object of exactly the Element type; linked at the tail of `registry` when given, and
// holding `keeper` (which must be on that registry) when given.
PyObject* make_element(std::uint64_t address, PyObject* handle, PyObject* document,
                       ElementRegistry* registry, PyObject* registry_capsule,
                       Keeper* keeper = nullptr);
// A new element for `address` made from `from`: same document object, registry and keeper.
PyObject* make_related_element(const Element* from, MorvaneElement* address);
// A new element for `address` of a registered document (or none), found from an address alone:
// when the address lies in a tree a kept result built, the element keeps that result.
PyObject* make_element_at(std::uint64_t address, PyObject* handle, PyObject* document,
                          const RegistryRef& registry);
// The topmost element above `node` (itself when it has no parent element).
MorvaneElement* top_of(MorvaneElement* node);
// The registry's kept result that built the tree topped by `top`, or null.
Keeper* keeper_of_top(const ElementRegistry* registry, MorvaneElement* top);
// The keeper for a new element of `registry` at `node`, a node of the same tree as `from`'s.
inline Keeper* keeper_beside(const Element* from, const ElementRegistry* registry,
                             MorvaneElement* node) {
    if (from->registry == registry) return from->keeper;
    return registry && registry->kept ? keeper_of_top(registry, top_of(node)) : nullptr;
}
// A new keeper on `registry` for `result` and the (sorted, distinct) tops it built, which it
// takes over (PyMem); it starts with no reference. Null with MemoryError raised.
Keeper* keep_result(ElementRegistry* registry, MorvaneXpathResult* result,
                    MorvaneElement** tops, std::size_t top_count);
void keeper_acquire(Keeper* keeper);
// Drops one reference; the last frees the result and the keeper.
void keeper_release(Keeper* keeper);
// Returns once no other thread evaluates on the registry's document; waits with the interpreter
// lock released. `registry` must stay alive (the caller holds its capsule).
void wait_until_idle(const ElementRegistry* registry);
// The same for the registry an element is linked into, read again after every wait (invalidate()
// may take the element off it meanwhile).
void wait_until_element_idle(const Element* e);
// Sleeps, the interpreter lock released, until the next notify_idle() (the caller then looks
// again at what it waits for).
void wait_for_idle_change();
// Wakes the threads waiting for a document or a query to become idle.
void notify_idle();
// Waits until no other thread is between begin_busy() and end_busy() on the registry, then marks
// it busy for this thread; end_busy() marks it idle again. A null registry does nothing.
void begin_busy(ElementRegistry* registry);
void end_busy(ElementRegistry* registry);
// Waits while another thread evaluates on the document of a document object.
inline void wait_until_document_idle(PyObject* document) {
    if (g_state.busy_documents == 0) return;
    RegistryRef registry = registry_of(document);
    wait_until_idle(registry.registry);
}

// A new empty registry in a capsule named kRegistryName.
PyObject* new_registry_capsule();

PyTypeObject* create_element_type();
PyTypeObject* create_readonly_dict_type(PyObject* bases);
PyTypeObject* create_subtree_iterator_type();

// Module functions, by source file.
PyObject* py_bind(PyObject* module, PyObject* args);
PyObject* py_new_registry(PyObject* module, PyObject* unused);
PyObject* py_invalidate(PyObject* module, PyObject* capsule);
PyObject* py_parse(PyObject* module, PyObject* args);
PyObject* py_parse_with_encoding(PyObject* module, PyObject* args);
PyObject* py_parse_inplace(PyObject* module, PyObject* args);
PyObject* py_parse_file(PyObject* module, PyObject* args);
PyObject* py_close_document(PyObject* module, PyObject* args);
PyObject* py_document_root(PyObject* module, PyObject* args);
PyObject* py_create(PyObject* module, PyObject* args);
PyObject* py_materialize(PyObject* module, PyObject* args);
PyObject* py_children(PyObject* module, PyObject* element);
PyObject* py_find_first(PyObject* module, PyObject* args);
PyObject* py_find_path(PyObject* module, PyObject* args);
PyObject* py_iterparse_next(PyObject* module, PyObject* args);
PyObject* py_subtree_iter(PyObject* module, PyObject* args);
PyObject* py_nodeset(PyObject* module, PyObject* args);
PyObject* py_nodeset_ns(PyObject* module, PyObject* args);
PyObject* py_nodeset_vars(PyObject* module, PyObject* args);
PyObject* py_compiled_eval(PyObject* module, PyObject* args);
PyObject* py_xquery_eval(PyObject* module, PyObject* args);
PyObject* py_serialize_elem(PyObject* module, PyObject* args);
PyObject* py_serialize_elem_opts(PyObject* module, PyObject* args);
PyObject* py_serialize_doc(PyObject* module, PyObject* args);
PyObject* py_serialize_doc_opts(PyObject* module, PyObject* args);
PyObject* py_attribute_pairs(PyObject* module, PyObject* args);
PyObject* py_plan_shape_build(PyObject* module, PyObject* args);
PyObject* py_plan_convert(PyObject* module, PyObject* args);
PyObject* py_sax_drain(PyObject* module, PyObject* args);

} // namespace morvane::python
