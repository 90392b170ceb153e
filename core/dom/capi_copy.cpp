// Exported copy calls: copies of element subtrees linked next to or under a node in one call,
// detached element copies, whole-document copies, and clearing a child list. A failure
// answers NULL (or the status) and leaves "<call>: <reason>" in the thread's last error.
#include <cstdlib>
#include <cstring>

#include "core/dom/mutation.h"
#include "core/dom/node_build.h"
#include "core/runtime/capi_edge.h"

using namespace morvane;

namespace {

// The source of a copy: an element, else NULL with the reason recorded.
const MorvaneElement* source_arg(const MorvaneElement* source, const char* call) noexcept {
    // Only an element is accepted. NULL or any other node kind records a bad handle.
    if (source && source->kind == NodeKind::element) return source;
    edge_bad_handle(source, call, "element");
    return nullptr;
}

// The copy, or NULL with the memory failure recorded.
MorvaneElement* deep_copy(const MorvaneElement* source, MorvaneDocument* doc,
                          const char* call) noexcept {
    // edge_result records the memory failure under `call` when element_deep_copy gives NULL.
    return edge_result(call, [&]() noexcept { return element_deep_copy(source, doc); });
}

// Copies `source` into `ref`'s document and links it beside `ref`.
MorvaneElement* copy_beside(MorvaneNode* ref, const MorvaneElement* source, bool after,
                            const char* call) noexcept {
    if (!ref) {
        edge_status(Status::null_argument, call, "NULL reference node");
        return nullptr;
    }
    // A reference node that is not of a child kind, or that has no parent, is rejected before
    // anything is copied, so a failed insert allocates nothing.
    if (!is_child_kind(ref->kind) || !ref->parent) {
        edge_status(Status::invalid_argument, call, "the reference node is not in a child list");
        return nullptr;
    }
    // The source is checked after the reference, so when both are bad the recorded reason is about
    // the reference.
    if (!source_arg(source, call)) return nullptr;
    // The copy is made in the reference node's document so that it can be linked beside that node.
    MorvaneElement* copy = deep_copy(source, node_doc(ref), call);
    if (!copy) return nullptr;
    const Status st = node_link_beside(ref, copy, after, nullptr);
    // The comma expression records the link failure and then yields NULL.
    return st == Status::ok ? copy : (edge_status(st, call), nullptr);
}

MorvaneElement* copy_under(MorvaneElement* parent, const MorvaneElement* source, bool prepend,
                           const char* call) noexcept {
    // Rejects NULL and non-element parents; `prepend` chooses between first and last child.
    if (!parent || parent->kind != NodeKind::element) {
        edge_bad_handle(parent, call, "element");
        return nullptr;
    }
    if (!source_arg(source, call)) return nullptr;
    // The copy is built in the parent's document before it is linked.
    MorvaneElement* copy = deep_copy(source, parent->doc, call);
    if (!copy) return nullptr;
    const Status st = element_link_child(parent, copy, prepend, nullptr);
    return st == Status::ok ? copy : (edge_status(st, call), nullptr);
}

} // namespace

extern "C" {

MORVANE_API MorvaneElement* morvane_element_append_copy(MorvaneElement* parent,
                                                        MorvaneElement* source) {
    return copy_under(parent, source, false, __func__);
}

MORVANE_API MorvaneElement* morvane_element_prepend_copy(MorvaneElement* parent,
                                                         MorvaneElement* source) {
    return copy_under(parent, source, true, __func__);
}

MORVANE_API MorvaneElement* morvane_element_insert_copy_after(MorvaneNode* ref,
                                                              MorvaneElement* source) {
    return copy_beside(ref, source, true, __func__);
}

MORVANE_API MorvaneElement* morvane_element_insert_copy_before(MorvaneNode* ref,
                                                               MorvaneElement* source) {
    return copy_beside(ref, source, false, __func__);
}

MORVANE_API MorvaneElement* morvane_element_copy(MorvaneElement* source, MorvaneDocument* doc) {
    // The copy is made in `doc`, which may differ from the source's document, and it is linked
    // nowhere.
    if (!source_arg(source, __func__)) return nullptr;
    if (!doc) {
        edge_status(Status::null_argument, __func__, "NULL document");
        return nullptr;
    }
    return deep_copy(source, doc, __func__);
}

MORVANE_API MorvaneDocument* morvane_document_copy(MorvaneDocument* source) {
    if (!source) {
        edge_status(Status::null_argument, __func__, "NULL document");
        return nullptr;
    }
    // Only elements, comments and processing instructions may stand at the top level. Text or an
    // entity reference there rejects the whole copy before anything is allocated.
    for (const MorvaneNode* n = source->first_top; n; n = n->next) {
        if (n->kind != NodeKind::element && n->kind != NodeKind::comment &&
            n->kind != NodeKind::pi) {
            edge_status(Status::invalid_argument, __func__,
                        "the top level holds text or an entity reference");
            return nullptr;
        }
    }
    // document_copy does the work; a NULL result is recorded as a failure under this call's name.
    return edge_result(__func__, [&]() noexcept { return document_copy(source); });
}

MORVANE_API int morvane_element_remove_children(MorvaneNode* node) {
    // The NULL and kind checks happen in node_clear_children; null_argument and invalid_argument
    // are given readable reasons here, and other statuses keep their own text.
    const Status st = node_clear_children(node);
    return edge_status(st, __func__,
                       st == Status::null_argument      ? "NULL node"
                       : st == Status::invalid_argument ? "the node is neither an element nor a "
                                                          "document"
                                                        : nullptr);
}

} // extern "C"
