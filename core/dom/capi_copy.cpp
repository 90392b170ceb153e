// Exported copy calls: copies of element subtrees linked next to or under a node in one call,
// detached element copies, whole-document copies, and clearing a child list.
#include <cstdlib>
#include <cstring>

#include "core/dom/mutation.h"
#include "core/runtime/heap.h"
#include "core/dom/node_build.h"

using namespace morvane;

namespace {

const MorvaneElement* source_arg(const MorvaneElement* source) noexcept {
    return source && source->kind == NodeKind::element ? source : nullptr;
}

// Copies `source` into `ref`'s document and links it beside `ref`.
MorvaneElement* copy_beside(MorvaneNode* ref, const MorvaneElement* source, bool after) noexcept {
    if (!ref || !source_arg(source) || !is_child_kind(ref->kind) || !ref->parent) return nullptr;
    MorvaneElement* copy = element_deep_copy(source, ref->doc);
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

char* heap_copy(const char* s, bool* failed) noexcept {
    if (!s) return nullptr;
    char* c = heap_strdup(s);
    if (!c) *failed = true;
    return c;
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
    if (!source) return nullptr;
    MorvaneDocument* doc = document_new();
    if (!doc) return nullptr;
    bool failed = false;
    doc->version = heap_copy(source->version, &failed);
    doc->encoding = heap_copy(source->encoding, &failed);
    doc->standalone = source->standalone;
    doc->has_declaration = source->has_declaration;
    doc->strict = source->strict;
    // The top-level list in order: the root's copy in its place, comments and PIs as they are.
    // Text or references at the top level have no place in a well-formed copy.
    for (const MorvaneNode* n = source->first_top; n && !failed; n = n->next) {
        MorvaneNode* c = nullptr;
        if (n->kind == NodeKind::element) {
            if (n != source->root) continue;
            MorvaneElement* root = element_deep_copy(source->root, doc);
            doc->root = root;
            c = root;
        } else if (n->kind == NodeKind::comment || n->kind == NodeKind::pi) {
            c = leaf_copy(n, doc);
        }
        if (!c) {
            failed = true;
            break;
        }
        top_append(doc, c);
    }
    if (!failed && source->root && !doc->root) { // a root outside the list: copied all the same
        doc->root = element_deep_copy(source->root, doc);
        if (doc->root)
            top_append(doc, doc->root);
        else
            failed = true;
    }
    if (failed) {
        document_free(doc);
        return nullptr;
    }
    return doc;
}

MORVANE_API int morvane_element_remove_children(MorvaneNode* node) {
    return to_code(node_clear_children(node));
}

} // extern "C"
