// Text of an element: `text` (the run of text and CDATA nodes that opens its content) and its
// setter, `tail` (the run after it) and itertext() (every run of the subtree, in order).
#include "element/element.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace morvane::python {
namespace {

bool is_text(int kind) {
    return kind == MORVANE_NODE_TEXT || kind == MORVANE_NODE_CDATA;
}

const char* content_of(MorvaneNode* node, int kind) {
    const char* s = kind == MORVANE_NODE_TEXT ? fns::morvane_text_node_get_content(node)
                                              : fns::morvane_cdata_node_get_content(node);
    return s ? s : "";
}

bool text_ready() {
    return ready({slot::morvane_element_as_node, slot::morvane_node_first_child,
                  slot::morvane_node_next_sibling, slot::morvane_node_get_type,
                  slot::morvane_text_node_get_content, slot::morvane_cdata_node_get_content});
}

PyObject* decode(const char* text, std::size_t length) {
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), nullptr);
}

// The joined contents of the run of text and CDATA siblings that starts at `node` (one of them)
// as a str; `*after` receives the first node after the run.
PyObject* take_run(MorvaneNode* node, MorvaneNode** after) {
    int kind = fns::morvane_node_get_type(node);
    const char* first = content_of(node, kind);
    MorvaneNode* next = fns::morvane_node_next_sibling(node);
    int next_kind = next ? fns::morvane_node_get_type(next) : -1;
    if (!next || !is_text(next_kind)) { // the common case: one node, no copy
        *after = next;
        return decode(first, std::strlen(first));
    }
    try {
        std::string run(first);
        while (next && is_text(next_kind)) {
            run += content_of(next, next_kind);
            next = fns::morvane_node_next_sibling(next);
            next_kind = next ? fns::morvane_node_get_type(next) : -1;
        }
        *after = next;
        return decode(run.data(), run.size());
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

} // namespace

PyObject* element_get_text(PyObject* self, void*) {
    auto* e = reinterpret_cast<Element*>(self);
    if (!check_open(e)) return nullptr;
    if (!text_ready() || e->address == 0) Py_RETURN_NONE;
    MorvaneNode* node = fns::morvane_element_as_node(element_ptr(e));
    MorvaneNode* first = node ? fns::morvane_node_first_child(node) : nullptr;
    if (!first || !is_text(fns::morvane_node_get_type(first))) Py_RETURN_NONE;
    MorvaneNode* after = nullptr;
    return take_run(first, &after);
}

int element_set_text(PyObject* self, PyObject* value, void*) {
    auto* e = reinterpret_cast<Element*>(self);
    if (!check_open(e)) return -1;
    if (!value) {
        PyErr_SetString(PyExc_NotImplementedError, "deleting text");
        return -1;
    }
    if (!ready({slot::morvane_element_set_text})) {
        raise_error(kNotBound);
        return -1;
    }
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &length);
    if (!utf8) return -1;
    // the library takes a C string: a NUL inside would silently cut the text
    if (std::strlen(utf8) != static_cast<std::size_t>(length)) {
        PyErr_SetString(PyExc_ValueError, "text contains a NUL character");
        return -1;
    }
    if (e->address == 0 || fns::morvane_element_set_text(element_ptr(e), utf8) != 0) {
        raise_error("set_text failed");
        return -1;
    }
    return 0;
}

PyObject* element_get_tail(PyObject* self, void*) {
    auto* e = reinterpret_cast<Element*>(self);
    if (!check_open(e)) return nullptr;
    if (!text_ready() || e->address == 0) Py_RETURN_NONE;
    MorvaneNode* node = fns::morvane_element_as_node(element_ptr(e));
    MorvaneNode* next = node ? fns::morvane_node_next_sibling(node) : nullptr;
    if (!next || !is_text(fns::morvane_node_get_type(next))) Py_RETURN_NONE;
    MorvaneNode* after = nullptr;
    return take_run(next, &after);
}

// Walks the subtree with a stack of the nodes to resume at, not by recursion: a document may
// nest as deep as the parser's limit allows, far deeper than the C stack.
PyObject* element_itertext(PyObject* self, PyObject*) {
    auto* e = reinterpret_cast<Element*>(self);
    if (!check_open(e)) return nullptr;
    PyRef list(PyList_New(0));
    if (!list || !text_ready() || e->address == 0) return list.release();
    MorvaneNode* top = fns::morvane_element_as_node(element_ptr(e));
    MorvaneNode* node = top ? fns::morvane_node_first_child(top) : nullptr;
    try {
        std::vector<MorvaneNode*> resume;
        for (;;) {
            while (node) {
                int kind = fns::morvane_node_get_type(node);
                if (is_text(kind)) {
                    PyRef run(take_run(node, &node));
                    if (!run || PyList_Append(list.get(), run.get()) < 0) return nullptr;
                } else if (kind == MORVANE_NODE_ELEMENT) {
                    resume.push_back(fns::morvane_node_next_sibling(node));
                    node = fns::morvane_node_first_child(node);
                } else {
                    node = fns::morvane_node_next_sibling(node);
                }
            }
            if (resume.empty()) break;
            node = resume.back();
            resume.pop_back();
        }
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    return list.release();
}

} // namespace morvane::python
