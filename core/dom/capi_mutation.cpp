// Exported calls of element creation and tree mutation: creating children, linking nodes
// (append, prepend, insert before or after), removing and unlinking them, renaming elements
// and setting their text.
#include <cstring>

#include "core/dom/attributes.h"
#include "core/dom/mutation.h"
#include "core/dom/node_build.h"
#include "core/runtime/thread_state.h"

using namespace morvane;

namespace {

// Maps an internal status to the exported code; failures leave a message in the last error.
int report(Status s, const char* call) noexcept {
    switch (s) {
    case Status::ok:
        return MORVANE_OK;
    case Status::null_argument:
        set_last_errorf("%s: NULL argument", call);
        break;
    case Status::invalid_argument:
        set_last_errorf("%s: invalid argument", call);
        break;
    case Status::no_memory:
        set_last_errorf("%s: memory allocation failed", call);
        break;
    case Status::not_found:
        set_last_errorf("%s: node is not in a child list", call);
        break;
    default:
        break;
    }
    return to_code(s);
}

} // namespace

extern "C" {

MORVANE_API MorvaneElement* morvane_element_create_child(MorvaneElement* parent, const char* name) {
    if (!parent || !name || parent->kind != NodeKind::element || !parent->doc) return nullptr;
    MorvaneElement* e = element_new(parent->doc, name, std::strlen(name));
    if (!e) return nullptr;
    tree_append_child(parent, e);
    document_mark_changed(parent->doc);
    return e;
}

MORVANE_API MorvaneElement* morvane_element_new_with_attributes(MorvaneDocument* doc,
                                                                const char* name,
                                                                const char* const* names,
                                                                const char* const* values,
                                                                uint64_t count) {
    if (!doc || !name || (count > 0 && !names)) return nullptr;
    MorvaneElement* e = element_new(doc, name, std::strlen(name));
    if (!e) return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        if (!names[i]) return nullptr;
        const char* value = values && values[i] ? values[i] : "";
        if (element_set_attribute(e, names[i], value, std::strlen(value)) != Status::ok) return nullptr;
    }
    return e;
}

MORVANE_API int morvane_element_append_child(MorvaneElement* parent, MorvaneNode* node) {
    return report(element_link_child(parent, node, false, nullptr), "append_child");
}

MORVANE_API int morvane_element_add_child_addr(MorvaneElement* parent, MorvaneNode* node) {
    return morvane_element_append_child(parent, node);
}

MORVANE_API int morvane_element_add_child_addr_installed(MorvaneElement* parent, MorvaneNode* node,
                                                         MorvaneNode** out) {
    if (out) *out = node;
    MorvaneNode* linked = nullptr;
    int status = report(element_link_child(parent, node, false, &linked), "add_child");
    if (out && status == MORVANE_OK) *out = linked;
    return status;
}

MORVANE_API int morvane_element_prepend_child(MorvaneElement* parent, MorvaneNode* node) {
    return report(element_link_child(parent, node, true, nullptr), "prepend_child");
}

MORVANE_API int morvane_element_insert_before(MorvaneNode* ref, MorvaneNode* node) {
    return report(node_link_beside(ref, node, false, nullptr), "insert_before");
}

MORVANE_API int morvane_element_insert_after(MorvaneNode* ref, MorvaneNode* node) {
    return report(node_link_beside(ref, node, true, nullptr), "insert_after");
}

MORVANE_API int morvane_element_remove_child(MorvaneNode* parent, MorvaneNode* child) {
    return report(node_remove_child(parent, child), "remove_child");
}

MORVANE_API int morvane_node_unlink(MorvaneNode* node) {
    return report(node_unlink(node), "unlink");
}

MORVANE_API int morvane_element_set_name(MorvaneElement* element, const char* name) {
    if (!element) return report(Status::null_argument, "set_name");
    if (!name) return report(Status::invalid_argument, "set_name");
    return report(element_rename(element, name), "set_name");
}

MORVANE_API int morvane_element_set_text(MorvaneElement* element, const char* text) {
    return report(element_replace_text(element, text), "set_text");
}

} // extern "C"
