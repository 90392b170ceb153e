// Exported prolog calls: XML declaration values, top-level processing instructions and
// comments, the doctype, and the check for references to entities other than the predefined
// ones.
#include <cstring>

#include "core/dom/prolog.h"
#include "core/runtime/capi_edge.h"
#include "morvane.h"

using namespace morvane;

extern "C" {

// ---- XML declaration ----------------------------------------------------------------------

MORVANE_API const char* morvane_document_version(MorvaneDocument* doc) {
    // Returns the stored pointer as it is, or nullptr when there is no document.
    return doc ? doc->version : nullptr;
}

MORVANE_API const char* morvane_document_encoding(MorvaneDocument* doc) {
    return doc ? doc->encoding : nullptr;
}

MORVANE_API int morvane_document_standalone(MorvaneDocument* doc) {
    // -1 means there is no document. Otherwise the stored value is returned unchanged.
    return doc ? doc->standalone : -1;
}

MORVANE_API int morvane_document_set_version(MorvaneDocument* doc, const char* version) {
    if (!doc) return edge_status(Status::null_argument, __func__, "NULL document");
    const Status st = document_set_version(doc, version);
    // Only invalid_argument gets a reason text. Every other status is reported without one.
    return edge_status(st, __func__,
                       st == Status::invalid_argument ? "empty or malformed value" : nullptr);
}

MORVANE_API int morvane_document_set_encoding(MorvaneDocument* doc, const char* encoding) {
    if (!doc) return edge_status(Status::null_argument, __func__, "NULL document");
    const Status st = document_set_encoding(doc, encoding);
    return edge_status(st, __func__,
                       st == Status::invalid_argument ? "empty or malformed value" : nullptr);
}

MORVANE_API int morvane_document_set_standalone(MorvaneDocument* doc, int flag) {
    if (!doc) return edge_status(Status::null_argument, __func__, "NULL document");
    // Any nonzero flag is stored as 1, and the document is marked as having a declaration.
    doc->standalone = flag ? 1 : 0;
    doc->has_declaration = 1;
    return MORVANE_OK;
}

MORVANE_API int morvane_document_clear_declaration(MorvaneDocument* doc) {
    if (!doc) return edge_status(Status::null_argument, __func__, "NULL document");
    document_clear_declaration(doc);
    return MORVANE_OK;
}

// ---- Top-level processing instructions and comments ---------------------------------------

MORVANE_API size_t morvane_document_pi_count(MorvaneDocument* doc) {
    return document_top_count(doc, NodeKind::pi);
}

MORVANE_API const char* morvane_document_pi_target(MorvaneDocument* doc, size_t index) {
    MorvaneNode* n = document_top_at(doc, NodeKind::pi, index);
    // Returns nullptr whenever document_top_at finds no PI for this index.
    return n ? static_cast<PiNode*>(n)->target : nullptr;
}

MORVANE_API const char* morvane_document_pi_data(MorvaneDocument* doc, size_t index) {
    MorvaneNode* n = document_top_at(doc, NodeKind::pi, index);
    return n ? static_cast<PiNode*>(n)->data : nullptr;
}

MORVANE_API size_t morvane_document_comment_count(MorvaneDocument* doc) {
    return document_top_count(doc, NodeKind::comment);
}

MORVANE_API const char* morvane_document_comment_content(MorvaneDocument* doc, size_t index) {
    MorvaneNode* n = document_top_at(doc, NodeKind::comment, index);
    return n ? static_cast<TextLeafNode*>(n)->text : nullptr;
}

MORVANE_API MorvaneNode* morvane_document_add_pi(MorvaneDocument* doc, const char* target,
                                                 const char* data) {
    // An empty target is rejected as well, and is reported as null_argument.
    if (!doc || !target || !target[0]) {
        edge_status(Status::null_argument, __func__, "NULL document or empty target");
        return nullptr;
    }
    // Differs from morvane_document_append_pi only in passing true as the last argument.
    PiNode* pi = document_add_pi(doc, target, data, true);
    // Every null result is reported as no_memory.
    if (!pi) edge_status(Status::no_memory, __func__);
    return pi;
}

MORVANE_API MorvaneNode* morvane_document_append_pi(MorvaneDocument* doc, const char* target,
                                                    const char* data) {
    if (!doc || !target || !target[0]) {
        edge_status(Status::null_argument, __func__, "NULL document or empty target");
        return nullptr;
    }
    PiNode* pi = document_add_pi(doc, target, data, false);
    if (!pi) edge_status(Status::no_memory, __func__);
    return pi;
}

MORVANE_API MorvaneNode* morvane_document_add_comment(MorvaneDocument* doc, const char* text) {
    if (!doc) {
        edge_status(Status::null_argument, __func__, "NULL document");
        return nullptr;
    }
    // A NULL text argument is passed on to document_add_comment.
    TextLeafNode* c = document_add_comment(doc, text);
    if (!c) edge_status(Status::no_memory, __func__);
    return c;
}

MORVANE_API int morvane_document_remove_child(MorvaneDocument* doc, MorvaneNode* node) {
    if (!doc || !node) return edge_status(Status::null_argument, __func__, "NULL document or node");
    const char* reason = nullptr;
    const Status st = document_remove_top(doc, node, &reason);
    return edge_status(st, __func__, reason);
}

MORVANE_API MorvaneNode* morvane_document_remove_pi(MorvaneDocument* doc, const char* target,
                                                    size_t index) {
    if (!doc) {
        edge_status(Status::null_argument, __func__, "NULL document");
        return nullptr;
    }
    // The target may be NULL and is passed on unchanged. A null result is not reported here.
    return document_remove_pi(doc, target, index);
}

// ---- Doctype ------------------------------------------------------------------------------

MORVANE_API MorvaneDoctype* morvane_document_set_doctype(MorvaneDocument* doc, const char* name,
                                                         const char* public_id,
                                                         const char* system_id) {
    if (!doc || !name || !name[0]) {
        edge_status(Status::null_argument, __func__, "NULL document or empty name");
        return nullptr;
    }
    MorvaneDoctype* dt = document_set_doctype(doc, name, public_id, system_id);
    if (!dt) edge_status(Status::no_memory, __func__);
    return dt;
}

MORVANE_API int morvane_document_remove_doctype(MorvaneDocument* doc) {
    if (!doc) return edge_status(Status::null_argument, __func__, "NULL document");
    // A document without a doctype is reported as not_found.
    if (!doc->doctype)
        return edge_status(Status::not_found, __func__, "the document has no doctype");
    // The doctype is unlinked from the top-level list first, then the document's pointer is
    // cleared, so neither path still reaches it.
    top_unlink(doc, doc->doctype);
    doc->doctype = nullptr;
    return MORVANE_OK;
}

MORVANE_API MorvaneDoctype* morvane_document_internal_subset(MorvaneDocument* doc) {
    // Returns the doctype handle itself, whose internal subset is read with
    // morvane_doctype_get_internal_subset.
    return doc ? doc->doctype : nullptr;
}

MORVANE_API const char* morvane_doctype_get_name(MorvaneDoctype* doctype) {
    return doctype ? doctype->name : nullptr;
}

MORVANE_API const char* morvane_doctype_get_root_name(MorvaneDoctype* doctype) {
    // Reads the same field as morvane_doctype_get_name.
    return doctype ? doctype->name : nullptr;
}

MORVANE_API const char* morvane_doctype_get_public_id(MorvaneDoctype* doctype) {
    return doctype ? doctype->public_id : nullptr;
}

MORVANE_API const char* morvane_doctype_get_system_id(MorvaneDoctype* doctype) {
    return doctype ? doctype->system_id : nullptr;
}

MORVANE_API const char* morvane_doctype_get_internal_subset(MorvaneDoctype* doctype) {
    return doctype ? doctype->internal_subset : nullptr;
}

// ---- Entity references --------------------------------------------------------------------

MORVANE_API int morvane_str_has_nonstandard_entity(const char* text, size_t len) {
    // Fewer than 3 bytes cannot hold a reference such as "&x;", so 0 is returned without scanning.
    if (!text || len < 3) return 0;
    return text_has_nonstandard_entity(text, len) ? 1 : 0;
}

} // extern "C"
