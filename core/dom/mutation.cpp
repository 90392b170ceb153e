// Tree mutation: linking, moving, removing and clearing nodes, renaming elements and setting
// their text. Checks come first, so a refused call leaves the tree exactly as it was.
#include "core/dom/mutation.h"

#include <cstring>

#include "core/dom/attributes.h"
#include "core/dom/node_build.h"

namespace morvane {

namespace {

// Top-level members other than the root: XML 1.0 section 2.8 allows only comments and PIs
// (and white space, which the document model does not keep) around the root element.
bool is_top_level_kind(NodeKind k) noexcept {
    return k == NodeKind::comment || k == NodeKind::pi;
}

// Takes a node out of wherever it is linked: a child list or the document's top-level list.
void detach(MorvaneNode* n) noexcept {
    if (n->parent) {
        tree_unlink_child(n);
        document_mark_changed(node_doc(n));
    } else if (n->state & kNodeTopLevel) {
        MorvaneDocument* doc = node_doc(n);
        top_unlink(doc, n);
        if (doc->root == n) doc->root = nullptr;
        document_mark_changed(doc);
    }
}

// True when `node` is `e` or one of its ancestors: linking it under `e` would make a cycle.
// An element without children is nobody's ancestor, which spares the walk up a deep tree in the
// common case of linking a new element.
bool is_self_or_ancestor(const MorvaneNode* node, const MorvaneElement* e) noexcept {
    if (node->kind != NodeKind::element) return false;
    if (!static_cast<const MorvaneElement*>(node)->first_child) return node == e;
    for (const MorvaneElement* a = e; a; a = a->parent)
        if (a == node) return true;
    return false;
}

// The node to link into `target`: the node itself (detached from its old place) or a copy.
Status take_for(MorvaneNode* node, MorvaneDocument* target, MorvaneNode** out) noexcept {
    if (!node_doc(node)) return Status::invalid_argument; // owner unknown: nothing safe to link
    if (node_doc(node) == target) {
        detach(node);
        *out = node;
        return Status::ok;
    }
    *out = document_import_node(node, target);
    return *out ? Status::ok : Status::no_memory;
}

} // namespace

MorvaneNode* document_import_node(MorvaneNode* node, MorvaneDocument* target) noexcept {
    if (!node || !target) return node;
    if (node_doc(node) == target) return node;
    if (MorvaneElement* e = as_element(node)) return element_deep_copy(e, target);
    return leaf_copy(node, target);
}

Status element_link_child(MorvaneElement* parent, MorvaneNode* node, bool prepend,
                          MorvaneNode** linked) noexcept {
    if (linked) *linked = nullptr;
    if (!parent || !node) return Status::null_argument;
    if (parent->kind != NodeKind::element || !is_child_kind(node->kind))
        return Status::invalid_argument;
    if (node_doc(node) == node_doc(parent) && is_self_or_ancestor(node, parent))
        return Status::invalid_argument;
    MorvaneNode* n = nullptr;
    MORVANE_TRY(take_for(node, parent->doc, &n));
    if (prepend)
        tree_prepend_child(parent, n);
    else
        tree_append_child(parent, n);
    document_mark_changed(parent->doc);
    if (linked) *linked = n;
    return Status::ok;
}

Status node_link_beside(MorvaneNode* ref, MorvaneNode* node, bool after,
                        MorvaneNode** linked) noexcept {
    if (linked) *linked = nullptr;
    if (!ref || !node) return Status::null_argument;
    if (node == ref || !is_child_kind(node->kind) || !is_child_kind(ref->kind))
        return Status::invalid_argument;
    MorvaneElement* parent = ref->parent;
    MorvaneDocument* doc = node_doc(ref);
    if (!parent) {
        // A detached reference has no list to join; a top-level one admits comments and PIs.
        if (!(ref->state & kNodeTopLevel) || !is_top_level_kind(node->kind))
            return Status::invalid_argument;
        MorvaneNode* n = nullptr;
        MORVANE_TRY(take_for(node, doc, &n));
        if (!after)
            top_insert_before(doc, n, ref);
        else if (ref->next)
            top_insert_before(doc, n, ref->next);
        else
            top_append(doc, n);
        document_mark_changed(doc);
        if (linked) *linked = n;
        return Status::ok;
    }
    if (node_doc(node) == doc && is_self_or_ancestor(node, parent)) return Status::invalid_argument;
    MorvaneNode* n = nullptr;
    MORVANE_TRY(take_for(node, doc, &n));
    // Taking the node out may have changed ref's neighbours; the insertion point is read now.
    if (!after)
        tree_insert_before(parent, n, ref);
    else if (ref->next)
        tree_insert_before(parent, n, ref->next);
    else
        tree_append_child(parent, n);
    document_mark_changed(doc);
    if (linked) *linked = n;
    return Status::ok;
}

Status node_unlink(MorvaneNode* node) noexcept {
    if (!node) return Status::null_argument;
    if (!is_child_kind(node->kind) || !node->parent) return Status::not_found;
    MorvaneDocument* doc = node->parent->doc;
    tree_unlink_child(node);
    document_mark_changed(doc);
    return Status::ok;
}

Status node_remove_child(MorvaneNode* parent, MorvaneNode* child) noexcept {
    if (!parent || !child) return Status::null_argument;
    if (parent->kind == NodeKind::element) {
        if (child->parent != parent) return Status::invalid_argument;
        tree_unlink_child(child);
        document_mark_changed(node_doc(parent));
        return Status::ok;
    }
    if (parent->kind == NodeKind::document) {
        if (!(child->state & kNodeTopLevel) || node_doc(child) != node_doc(parent))
            return Status::invalid_argument;
        detach(child);
        return Status::ok;
    }
    return Status::invalid_argument;
}

Status node_clear_children(MorvaneNode* node) noexcept {
    if (!node) return Status::null_argument;
    if (MorvaneElement* e = as_element(node)) {
        while (e->first_child) tree_unlink_child(e->first_child);
        bump_change_stamp(e); // a clear of an empty element is still a change of its content
        document_mark_changed(e->doc);
        return Status::ok;
    }
    if (node->kind == NodeKind::document && node_doc(node)) {
        MorvaneDocument* doc = node_doc(node);
        while (doc->first_top) top_unlink(doc, doc->first_top);
        doc->root = nullptr;
        document_mark_changed(doc);
        return Status::ok;
    }
    return Status::invalid_argument;
}

Status element_rename(MorvaneElement* e, std::string_view name) noexcept {
    if (!e) return Status::null_argument;
    if (e->kind != NodeKind::element || name.empty() || name.back() == ':')
        return Status::invalid_argument;
    if (!e->doc || !e->doc->arena) return Status::no_memory;
    Arena& arena = *e->doc->arena;
    // Same split as element creation: the prefix ends at the first ':'.
    std::string_view local = name;
    const char* prefix = nullptr;
    if (std::size_t colon = name.find(':'); colon != std::string_view::npos) {
        // A bare ':' start has an empty prefix; a shared "" keeps repeated renames free.
        prefix = colon ? arena.intern(name.data(), colon) : "";
        if (!prefix) return Status::no_memory;
        local = name.substr(colon + 1);
    }
    if (!element_set_name(e, prefix, local.data(), local.size())) return Status::no_memory;
    // resolved again from the prefix, whatever namespace the element was made with
    if (e->extension) e->extension->namespace_uri_cache = nullptr;
    e->element_flags = static_cast<uint8_t>(e->element_flags & ~kElementOwnNamespace);
    bump_change_stamp(e);
    e->doc->element_index.reset();
    return Status::ok;
}

Status element_replace_text(MorvaneElement* e, const char* text) noexcept {
    if (!e) return Status::null_argument;
    if (e->kind != NodeKind::element) return Status::invalid_argument;
    TextNode* t = nullptr;
    if (text) {
        if (!e->doc || !e->doc->arena) return Status::no_memory;
        // An element that holds one text node keeps it and writes the new text over its value:
        // replacing the text in a loop then costs no memory. Nothing changes on failure.
        if (MorvaneNode* only = e->first_child;
            only && !only->next && only->kind == NodeKind::text) {
            if (!leaf_store_string(only, text, false)) return Status::no_memory;
            // plain text, as a new node would be; the value block stays the node's
            // (a text read in place keeps the marks that say where its bytes now are)
            only->state =
                kStateLengthExact | (only->state & (kNodeOwnsValue | kTextInSource | kTextMoved));
            only->source_pos = 0;            // no longer the text the parser read
            bump_change_stamp(e);
            document_mark_changed(e->doc);
            return Status::ok;
        }
        // Made before the old children go, so a failure changes nothing. The text is a value
        // block from the start, so the next replacement can write over it.
        t = text_node_wrap(e->doc, nullptr, 0);
        if (!t || !leaf_store_string(t, text, false)) return Status::no_memory;
    }
    MORVANE_TRY(node_clear_children(e));
    if (t) tree_append_child(e, t);
    return Status::ok;
}

MorvaneElement* element_create_child(MorvaneElement* parent, const char* name) noexcept {
    MorvaneElement* e = element_new(parent->doc, name, std::strlen(name));
    if (!e) return nullptr;
    tree_append_child(parent, e);
    document_mark_changed(parent->doc);
    return e;
}

Status element_new_with_attributes(MorvaneDocument* doc, const char* name, const char* const* names,
                                   const char* const* values, uint64_t count,
                                   MorvaneElement** out) noexcept {
    *out = nullptr;
    MorvaneElement* e = element_new(doc, name, std::strlen(name));
    if (!e) return Status::no_memory;
    for (uint64_t i = 0; i < count; ++i) {
        if (!names[i]) return Status::invalid_argument;
        const char* value = values && values[i] ? values[i] : "";
        MORVANE_TRY(element_set_attribute(e, names[i], value, std::strlen(value)));
    }
    *out = e;
    return Status::ok;
}

} // namespace morvane
