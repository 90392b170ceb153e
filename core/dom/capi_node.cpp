// The generic node calls (kind, navigation, identity, visits, the document node) and the calls
// that create, read and change leaf nodes: text, comment, CDATA, processing instruction and
// entity reference.
#include <cstring>
#include <string_view>

#include "core/dom/document.h"
#include "core/dom/navigation.h"
#include "core/dom/node.h"
#include "core/dom/node_build.h"
#include "core/runtime/status.h"
#include "core/runtime/capi_edge.h"
#include "morvane.h"

namespace morvane {
namespace {

// Kinds whose records carry the tree links. Attribute, namespace and item pseudo-nodes of XPath
// results have records of their own: navigation never reads links from them.
bool has_links(NodeKind k) noexcept {
    // Each navigation call below checks this before it reads next or parent from a node.
    return is_child_kind(k);
}

// Walks the subtree of `start` in document order without recursion: entering calls for every
// node, leaving calls for elements after their children (unless entering_only).
void tree_visit(MorvaneNode* start, unsigned depth, MorvaneVisitFn fn, void* user,
                bool entering_only) noexcept {
    // Tracing <a><b/>t</a> gives enter a (depth 0), enter b (1), leave b (1), enter t (1), leave a
    // (0). Leaf nodes get only the entering call.
    MorvaneNode* n = start;
    for (;;) {
        fn(user, n, 1, depth);
        if (MorvaneElement* e = as_element(n); e && e->first_child) {
            n = e->first_child;
            ++depth;
            continue;
        }
        if (!entering_only && n->kind == NodeKind::element) fn(user, n, 0, depth);
        // The climb stops at start, so siblings of start are never visited. A childless start
        // returns right after its own calls.
        while (n != start && !n->next) {
            n = n->parent;
            --depth;
            if (!entering_only) fn(user, n, 0, depth);
        }
        if (n == start) return;
        n = n->next;
    }
}

void visit(MorvaneNode* node, MorvaneVisitFn fn, void* user, bool entering_only) noexcept {
    // A null node or null callback does nothing and reports nothing.
    if (!node || !fn) return;
    if (node->kind == NodeKind::document) {
        MorvaneDocument* doc = node_doc(node);
        if (!doc) return;
        // The document node walks the top-level list, or the root alone when there is no list.
        // Each top-level node is its own walk at depth 0.
        MorvaneNode* top = doc->first_top ? doc->first_top : doc->root;
        for (; top; top = top->next) tree_visit(top, 0, fn, user, entering_only);
        return;
    }
    if (has_links(node->kind))
        tree_visit(node, 0, fn, user, entering_only);
    else
        fn(user, node, 1, 0); // doctype and pseudo-nodes: a single entering call
}

template <class T> T* leaf_of(MorvaneNode* n, NodeKind kind) noexcept {
    // The kind is checked before the cast, so a wrong kind gives nullptr instead of a misread
    // record.
    return n && n->kind == kind ? static_cast<T*>(n) : nullptr;
}

// A leaf that could not be made: no document, or no memory.
void created_failed(const MorvaneDocument* doc, const char* call) noexcept {
    // A missing document or arena is reported as null_argument. Any other failure to create a node
    // is reported as no_memory.
    if (!doc || !doc->arena)
        edge_status(Status::null_argument, call, "NULL document");
    else
        edge_status(Status::no_memory, call);
}

} // namespace
} // namespace morvane

using namespace morvane;

extern "C" {

// ---- Navigation and identity --------------------------------------------------------------

MORVANE_API int morvane_node_get_type(MorvaneNode* node) {
    // A null node gives 0. Otherwise the result is the NodeKind value as an int.
    return node ? static_cast<int>(node->kind) : 0;
}

MORVANE_API MorvaneNode* morvane_node_first_child(MorvaneNode* node) {
    if (!node) return nullptr;
    if (MorvaneElement* e = as_element(node)) return e->first_child;
    // The document node answers with its first top-level node, or the root when the list is empty,
    // matching visit.
    if (node->kind == NodeKind::document && node_doc(node))
        return node_doc(node)->first_top ? node_doc(node)->first_top : node_doc(node)->root;
    return nullptr;
}

MORVANE_API MorvaneNode* morvane_node_last_child(MorvaneNode* node) {
    // Only elements answer. The document node gives nullptr here, unlike morvane_node_first_child.
    MorvaneElement* e = as_element(node);
    return e ? element_last_child(e) : nullptr;
}

MORVANE_API MorvaneNode* morvane_node_next_sibling(MorvaneNode* node) {
    return node && has_links(node->kind) ? node->next : nullptr;
}

MORVANE_API MorvaneNode* morvane_node_previous_sibling(MorvaneNode* node) {
    // Top-level nodes keep a previous link for list upkeep, but have no parent element.
    if (!node || !has_links(node->kind) || !node->parent) return nullptr;
    return node_prev(node);
}

MORVANE_API size_t morvane_node_child_count(MorvaneNode* node) {
    MorvaneElement* e = as_element(node);
    // Non-elements, including the document node, give 0.
    return e ? static_cast<size_t>(element_child_elements(e)) : 0;
}

MORVANE_API MorvaneElement* morvane_node_as_element(MorvaneNode* node) {
    return as_element(node);
}

MORVANE_API MorvaneElement* morvane_node_parent(MorvaneNode* node) {
    return node && has_links(node->kind) ? static_cast<MorvaneElement*>(node->parent) : nullptr;
}

MORVANE_API size_t morvane_node_byte_offset(MorvaneNode* node) {
    // source_pos is stored one past the byte offset, with 0 meaning unknown: a stored 1 returns
    // offset 0. Because of this, a result of 0 can also mean unknown.
    return node && node->source_pos ? node->source_pos - 1 : 0;
}

MORVANE_API MorvaneNode* morvane_element_as_node(MorvaneElement* element) {
    return element;
}

MORVANE_API uintptr_t morvane_element_hash_value(MorvaneElement* element) {
    // The element's address is its identity, so the value is equal for the same element for as
    // long as that element exists.
    return reinterpret_cast<uintptr_t>(element);
}

MORVANE_API const char* morvane_namespace_uri(const void* ns) {
    // The namespace handle is itself the URI string.
    return static_cast<const char*>(ns);
}

MORVANE_API void morvane_node_visit(MorvaneNode* node, MorvaneVisitFn fn, void* user) {
    visit(node, fn, user, false);
}

MORVANE_API void morvane_node_visit_entering(MorvaneNode* node, MorvaneVisitFn fn, void* user) {
    visit(node, fn, user, true);
}

MORVANE_API MorvaneNode* morvane_document_node(MorvaneDocument* doc) {
    if (!doc || !doc->arena) {
        edge_status(Status::null_argument, __func__, "NULL document");
        return nullptr;
    }
    if (!doc->document_node) {
        // Made lazily, once per document, in its arena. Later calls return the same node.
        auto* n = doc->arena->make<DocumentNode>();
        if (!n) {
            edge_status(Status::no_memory, __func__);
            return nullptr;
        }
        n->kind = NodeKind::document;
        // The parent field holds the document link, which node_doc reads back for this node.
        n->parent.set_document(doc);
        doc->document_node = n;
    }
    return doc->document_node;
}

// ---- Leaf getters -------------------------------------------------------------------------

MORVANE_API const char* morvane_text_node_get_content(MorvaneNode* node) {
    // Text and CDATA nodes are both accepted. Any other kind gives nullptr, so a wrong kind can be
    // told apart from empty text.
    if (auto* t = leaf_of<TextNode>(node, NodeKind::text)) {
        const char* content = text_content(t);
        return content ? content : "";
    }
    if (auto* c = leaf_of<TextLeafNode>(node, NodeKind::cdata)) return c->text;
    return nullptr;
}

MORVANE_API const char* morvane_comment_node_get_content(MorvaneNode* node) {
    auto* c = leaf_of<TextLeafNode>(node, NodeKind::comment);
    return c ? c->text : nullptr;
}

MORVANE_API const char* morvane_cdata_node_get_content(MorvaneNode* node) {
    auto* c = leaf_of<TextLeafNode>(node, NodeKind::cdata);
    return c ? c->text : nullptr;
}

MORVANE_API const char* morvane_pi_node_get_target(MorvaneNode* node) {
    auto* p = leaf_of<PiNode>(node, NodeKind::pi);
    return p ? p->target : nullptr;
}

MORVANE_API const char* morvane_pi_node_get_data(MorvaneNode* node) {
    auto* p = leaf_of<PiNode>(node, NodeKind::pi);
    return p ? p->data : nullptr;
}

MORVANE_API const char* morvane_entity_ref_node_name(MorvaneNode* node) {
    auto* r = leaf_of<TextLeafNode>(node, NodeKind::entity_ref);
    return r ? r->text : nullptr;
}

// ---- Leaf creation ------------------------------------------------------------------------

MORVANE_API MorvaneNode* morvane_text_node_create(MorvaneDocument* doc, const char* text) {
    // A NULL text argument creates an empty node rather than failing.
    if (!text) text = "";
    MorvaneNode* n = text_node_new(doc, text, std::strlen(text));
    if (!n) created_failed(doc, __func__);
    return n;
}

MORVANE_API MorvaneNode* morvane_comment_node_create(MorvaneDocument* doc, const char* text) {
    if (!text) text = "";
    MorvaneNode* n = comment_node_new(doc, text, std::strlen(text));
    if (!n) created_failed(doc, __func__);
    return n;
}

MORVANE_API MorvaneNode* morvane_cdata_node_create(MorvaneDocument* doc, const char* text) {
    if (!text) text = "";
    MorvaneNode* n = cdata_node_new(doc, text, std::strlen(text));
    if (!n) created_failed(doc, __func__);
    return n;
}

MORVANE_API MorvaneNode* morvane_pi_node_create(MorvaneDocument* doc, const char* target,
                                                const char* data) {
    // The target is required, but data may be NULL and then becomes an empty view.
    if (!target) {
        edge_status(Status::null_argument, __func__, "NULL target");
        return nullptr;
    }
    MorvaneNode* n = pi_node_new(doc, target, data ? std::string_view(data) : std::string_view());
    if (!n) created_failed(doc, __func__);
    return n;
}

MORVANE_API MorvaneNode* morvane_entity_ref_node_create(MorvaneDocument* doc, const char* name) {
    if (!name) {
        edge_status(Status::null_argument, __func__, "NULL name");
        return nullptr;
    }
    MorvaneNode* n = entity_ref_node_new(doc, name, std::strlen(name));
    if (!n) created_failed(doc, __func__);
    return n;
}

// ---- Leaf setters -------------------------------------------------------------------------

MORVANE_API int morvane_text_node_set_content(MorvaneNode* node, const char* text) {
    const char* reason = nullptr;
    // leaf_set_text checks the kind and may set a reason. edge_status reports that reason and
    // turns the status into the returned code.
    const Status st = leaf_set_text(node, NodeKind::text, text, &reason);
    return edge_status(st, __func__, reason);
}

MORVANE_API int morvane_cdata_node_set_content(MorvaneNode* node, const char* text) {
    const char* reason = nullptr;
    const Status st = leaf_set_text(node, NodeKind::cdata, text, &reason);
    return edge_status(st, __func__, reason);
}

MORVANE_API int morvane_comment_node_set_content(MorvaneNode* node, const char* text) {
    const char* reason = nullptr;
    const Status st = leaf_set_text(node, NodeKind::comment, text, &reason);
    return edge_status(st, __func__, reason);
}

MORVANE_API int morvane_pi_node_set_target(MorvaneNode* node, const char* target) {
    // A NULL target is rejected here only for a PI node. Any other node is left to pi_set_part,
    // where part 0 is the target and part 1 is the data.
    if (node && node->kind == NodeKind::pi && !target)
        return edge_status(Status::null_argument, __func__, "NULL target");
    const char* reason = nullptr;
    const Status st = pi_set_part(node, 0, target, &reason);
    return edge_status(st, __func__, reason);
}

MORVANE_API int morvane_pi_node_set_data(MorvaneNode* node, const char* data) {
    const char* reason = nullptr;
    // A NULL data argument is passed straight to pi_set_part.
    const Status st = pi_set_part(node, 1, data, &reason);
    return edge_status(st, __func__, reason);
}

} // extern "C"
