// Exported calls of element creation and tree mutation: creating children, linking nodes
// (append, prepend, insert before or after), removing and unlinking them, renaming elements
// and setting their text.
#include <cstring>

#include "core/dom/attributes.h"
#include "core/dom/mutation.h"
#include "core/dom/node_build.h"
#include "core/runtime/capi_edge.h"

using namespace morvane;

namespace {

// The reason a failed link or removal gives; NULL: the status's own text.
const char* link_reason(Status s) noexcept {
    // Link and removal calls report not_found when a node is not in a child list.
    return s == Status::not_found ? "node is not in a child list" : nullptr;
}

} // namespace

extern "C" {

MORVANE_API MorvaneElement* morvane_element_create_child(MorvaneElement* parent, const char* name) {
    if (!parent || parent->kind != NodeKind::element || !parent->doc) {
        // A non-element handle is passed on for reporting. NULL, or an element without a document,
        // is reported as a NULL handle.
        edge_bad_handle(parent && parent->kind != NodeKind::element ? parent : nullptr, __func__,
                        "element");
        return nullptr;
    }
    if (!name) {
        edge_status(Status::null_argument, __func__, "NULL name");
        return nullptr;
    }
    MorvaneElement* e = element_create_child(parent, name);
    // A NULL result from element_create_child is taken as a memory failure.
    if (!e) edge_status(Status::no_memory, __func__);
    return e;
}

MORVANE_API MorvaneElement* morvane_element_new_with_attributes(MorvaneDocument* doc,
                                                                const char* name,
                                                                const char* const* names,
                                                                const char* const* values,
                                                                uint64_t count) {
    // `names` is needed only when count > 0. `values` is passed as it is, even when NULL.
    if (!doc || !name || (count > 0 && !names)) {
        edge_status(Status::null_argument, __func__, "NULL document, name or attribute names");
        return nullptr;
    }
    MorvaneElement* e = nullptr;
    const Status st = element_new_with_attributes(doc, name, names, values, count, &e);
    if (st != Status::ok) edge_status(st, __func__);
    // Returns whatever element_new_with_attributes left in `e`, which starts at NULL, so a failure
    // that sets nothing answers NULL.
    return e;
}

MORVANE_API int morvane_element_append_child(MorvaneElement* parent, MorvaneNode* node) {
    const Status st = element_link_child(parent, node, false, nullptr);
    return edge_status(st, __func__, link_reason(st));
}

MORVANE_API int morvane_element_add_child_addr(MorvaneElement* parent, MorvaneNode* node) {
    // An alias of append_child: its errors are recorded under morvane_element_append_child's name,
    // because that call's __func__ is the one used.
    return morvane_element_append_child(parent, node);
}

MORVANE_API int morvane_element_add_child_addr_installed(MorvaneElement* parent, MorvaneNode* node,
                                                         MorvaneNode** out) {
    // `out` is preset to `node`, so a failed call leaves the caller's own node there. Success
    // replaces it with the node element_link_child reports as linked.
    if (out) *out = node;
    MorvaneNode* linked = nullptr;
    const Status st = element_link_child(parent, node, false, &linked);
    int status = edge_status(st, __func__, link_reason(st));
    if (out && status == MORVANE_OK) *out = linked;
    return status;
}

MORVANE_API int morvane_element_prepend_child(MorvaneElement* parent, MorvaneNode* node) {
    const Status st = element_link_child(parent, node, true, nullptr);
    return edge_status(st, __func__, link_reason(st));
}

MORVANE_API int morvane_element_insert_before(MorvaneNode* ref, MorvaneNode* node) {
    // Links `node` just before `ref`, inside ref's parent; a `ref` that is not in a child list
    // fails with not_found.
    const Status st = node_link_beside(ref, node, false, nullptr);
    return edge_status(st, __func__, link_reason(st));
}

MORVANE_API int morvane_element_insert_after(MorvaneNode* ref, MorvaneNode* node) {
    const Status st = node_link_beside(ref, node, true, nullptr);
    return edge_status(st, __func__, link_reason(st));
}

MORVANE_API int morvane_element_remove_child(MorvaneNode* parent, MorvaneNode* child) {
    const Status st = node_remove_child(parent, child);
    return edge_status(st, __func__, link_reason(st));
}

MORVANE_API int morvane_node_unlink(MorvaneNode* node) {
    // A node that is not in a child list fails with not_found.
    const Status st = node_unlink(node);
    return edge_status(st, __func__, link_reason(st));
}

MORVANE_API int morvane_element_set_name(MorvaneElement* element, const char* name) {
    if (!element) return edge_status(Status::null_argument, __func__, "NULL element");
    // A NULL name is reported as invalid_argument, not null_argument as most other calls here
    // report a NULL pointer.
    if (!name) return edge_status(Status::invalid_argument, __func__, "NULL name");
    return edge_status(element_rename(element, name), __func__);
}

MORVANE_API int morvane_element_set_text(MorvaneElement* element, const char* text) {
    // Both arguments go straight to element_replace_text, which does all checking; statuses are
    // reported without a reason of their own.
    return edge_status(element_replace_text(element, text), __func__);
}

} // extern "C"
