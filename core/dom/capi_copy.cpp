// Exported copy calls: copies of element subtrees linked next to or under a node in one call,
// detached element copies, whole-document copies, and clearing a child list.
// By contract these calls report failures only through their result (NULL, or -4 for a NULL
// node): they leave the thread's last error as it was.
#include <cstdlib>
#include <cstring>

#include "core/dom/mutation.h"
#include "core/dom/node_build.h"

using namespace morvane;

namespace {

const MorvaneElement* source_arg(const MorvaneElement* source) noexcept {
    return source && source->kind == NodeKind::element ? source : nullptr;
}

// Copies `source` into `ref`'s document and links it beside `ref`.
MorvaneElement* copy_beside(MorvaneNode* ref, const MorvaneElement* source, bool after) noexcept {
    if (!ref || !source_arg(source) || !is_child_kind(ref->kind) || !ref->parent) return nullptr;
    MorvaneElement* copy = element_deep_copy(source, node_doc(ref));
    if (!copy) return nullptr;
    return node_link_beside(ref, copy, after, nullptr) == Status::ok ? copy : nullptr;
}

MorvaneElement* copy_under(MorvaneElement* parent, const MorvaneElement* source,
                           bool prepend) noexcept {
    if (!parent || parent->kind != NodeKind::element || !source_arg(source)) return nullptr;
    MorvaneElement* copy = element_deep_copy(source, parent->doc);
    if (!copy) return nullptr;
    return element_link_child(parent, copy, prepend, nullptr) == Status::ok ? copy : nullptr;
}

} // namespace

extern "C" {

MORVANE_API MorvaneElement* morvane_element_append_copy(MorvaneElement* parent,
                                                        MorvaneElement* source) {
    return copy_under(parent, source, false);
}

MORVANE_API MorvaneElement* morvane_element_prepend_copy(MorvaneElement* parent,
                                                         MorvaneElement* source) {
    return copy_under(parent, source, true);
}

MORVANE_API MorvaneElement* morvane_element_insert_copy_after(MorvaneNode* ref,
                                                              MorvaneElement* source) {
    return copy_beside(ref, source, true);
}

MORVANE_API MorvaneElement* morvane_element_insert_copy_before(MorvaneNode* ref,
                                                               MorvaneElement* source) {
    return copy_beside(ref, source, false);
}

MORVANE_API MorvaneElement* morvane_element_copy(MorvaneElement* source, MorvaneDocument* doc) {
    if (!source_arg(source) || !doc) return nullptr;
    return element_deep_copy(source, doc);
}

MORVANE_API MorvaneDocument* morvane_document_copy(MorvaneDocument* source) {
    return source ? document_copy(source) : nullptr;
}

MORVANE_API int morvane_element_remove_children(MorvaneNode* node) {
    return to_code(node_clear_children(node));
}

} // extern "C"
