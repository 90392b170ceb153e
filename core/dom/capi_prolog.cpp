// The document prolog and epilogue: XML declaration values, top-level processing instructions
// and comments, the doctype, and the check for references to entities other than the
// predefined ones.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/dom/document.h"
#include "core/runtime/heap.h"
#include "core/dom/node.h"
#include "core/dom/node_build.h"
#include "core/runtime/thread_state.h"
#include "morvane.h"

namespace morvane {
namespace {

bool is_ascii_alpha(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// XML 1.0 (2nd edition) production [26] VersionNum: ([a-zA-Z0-9_.:] | '-')+. The value is
// written back inside a quoted pseudo-attribute, so a quote or '?>' must never get in.
bool valid_version(std::string_view v) noexcept {
    if (v.empty()) return false;
    for (char c : v)
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '_' && c != '.' && c != ':' &&
            c != '-')
            return false;
    return true;
}

// XML 1.0 section 4.3.3, production [81] EncName: [A-Za-z] ([A-Za-z0-9._] | '-')*.
bool valid_encoding(std::string_view v) noexcept {
    if (v.empty() || !is_ascii_alpha(v[0])) return false;
    for (char c : v.substr(1))
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

int set_declaration_value(MorvaneDocument* doc, char* MorvaneDocument::*field, const char* value,
                          bool (*valid)(std::string_view), const char* who) noexcept {
    if (!doc) {
        set_last_errorf("%s: NULL document", who);
        return MORVANE_ERR_NULL;
    }
    if (!value || !valid(value)) {
        set_last_errorf("%s: empty or malformed value", who);
        return MORVANE_ERR_INVALID;
    }
    char* copy = heap_strdup(value);
    if (!copy) {
        set_last_errorf("%s: out of memory", who);
        return MORVANE_ERR_MEMORY;
    }
    heap_free(doc->*field);
    doc->*field = copy;
    doc->has_declaration = 1;
    return MORVANE_OK;
}

// The index-th top-level node of `kind`; NULL when out of range.
MorvaneNode* nth_top(const MorvaneDocument* doc, NodeKind kind, std::size_t index) noexcept {
    if (!doc) return nullptr;
    for (MorvaneNode* n = doc->first_top; n; n = n->next)
        if (n->kind == kind && index-- == 0) return n;
    return nullptr;
}

std::size_t count_top(const MorvaneDocument* doc, NodeKind kind) noexcept {
    std::size_t count = 0;
    if (doc)
        for (const MorvaneNode* n = doc->first_top; n; n = n->next) count += n->kind == kind;
    return count;
}

PiNode* make_pi(MorvaneDocument* doc, const char* target, const char* data) noexcept {
    if (!doc || !target || !target[0]) return nullptr;
    return pi_node_new(doc, target, data ? std::string_view(data) : std::string_view());
}

bool predefined_entity(std::string_view name) noexcept {
    return name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos";
}

} // namespace
} // namespace morvane

using namespace morvane;

extern "C" {

// ---- XML declaration ----------------------------------------------------------------------

MORVANE_API const char* morvane_document_version(MorvaneDocument* doc) {
    return doc ? doc->version : nullptr;
}

MORVANE_API const char* morvane_document_encoding(MorvaneDocument* doc) {
    return doc ? doc->encoding : nullptr;
}

MORVANE_API int morvane_document_standalone(MorvaneDocument* doc) {
    return doc ? doc->standalone : -1;
}

MORVANE_API int morvane_document_set_version(MorvaneDocument* doc, const char* version) {
    return set_declaration_value(doc, &MorvaneDocument::version, version, valid_version,
                                 "document_set_version");
}

MORVANE_API int morvane_document_set_encoding(MorvaneDocument* doc, const char* encoding) {
    return set_declaration_value(doc, &MorvaneDocument::encoding, encoding, valid_encoding,
                                 "document_set_encoding");
}

MORVANE_API int morvane_document_set_standalone(MorvaneDocument* doc, int flag) {
    if (!doc) return MORVANE_ERR_NULL;
    doc->standalone = flag ? 1 : 0;
    doc->has_declaration = 1;
    return MORVANE_OK;
}

MORVANE_API int morvane_document_clear_declaration(MorvaneDocument* doc) {
    if (!doc) return MORVANE_ERR_NULL;
    heap_free(doc->version);
    heap_free(doc->encoding);
    doc->version = nullptr;
    doc->encoding = nullptr;
    doc->standalone = -1;
    doc->has_declaration = 0;
    return MORVANE_OK;
}

// ---- Top-level processing instructions and comments ---------------------------------------

MORVANE_API size_t morvane_document_pi_count(MorvaneDocument* doc) {
    return count_top(doc, NodeKind::pi);
}

MORVANE_API const char* morvane_document_pi_target(MorvaneDocument* doc, size_t index) {
    MorvaneNode* n = nth_top(doc, NodeKind::pi, index);
    return n ? static_cast<PiNode*>(n)->target : nullptr;
}

MORVANE_API const char* morvane_document_pi_data(MorvaneDocument* doc, size_t index) {
    MorvaneNode* n = nth_top(doc, NodeKind::pi, index);
    return n ? static_cast<PiNode*>(n)->data : nullptr;
}

MORVANE_API size_t morvane_document_comment_count(MorvaneDocument* doc) {
    return count_top(doc, NodeKind::comment);
}

MORVANE_API const char* morvane_document_comment_content(MorvaneDocument* doc, size_t index) {
    MorvaneNode* n = nth_top(doc, NodeKind::comment, index);
    return n ? static_cast<TextLeafNode*>(n)->text : nullptr;
}

MORVANE_API MorvaneNode* morvane_document_add_pi(MorvaneDocument* doc, const char* target,
                                                 const char* data) {
    PiNode* pi = make_pi(doc, target, data);
    if (!pi) return nullptr;
    MorvaneElement* root = doc->root;
    if (root && (root->flags & kNodeTopLevel)) {
        top_insert_before(doc, pi, root);
    } else if (root && !root->parent) {
        // A root that fell out of the list comes back right after the new PI.
        top_append(doc, pi);
        top_append(doc, root);
    } else {
        // No root, or a root that now sits inside some element: the list has no root to precede.
        top_append(doc, pi);
    }
    document_mark_changed(doc);
    return pi;
}

MORVANE_API MorvaneNode* morvane_document_append_pi(MorvaneDocument* doc, const char* target,
                                                    const char* data) {
    PiNode* pi = make_pi(doc, target, data);
    if (!pi) return nullptr;
    top_append(doc, pi);
    document_mark_changed(doc);
    return pi;
}

MORVANE_API MorvaneNode* morvane_document_add_comment(MorvaneDocument* doc, const char* text) {
    if (!doc) return nullptr;
    if (!text) text = "";
    TextLeafNode* c = comment_node_new(doc, text, std::strlen(text));
    if (!c) return nullptr;
    top_append(doc, c);
    document_mark_changed(doc);
    return c;
}

MORVANE_API int morvane_document_remove_child(MorvaneDocument* doc, MorvaneNode* node) {
    if (!doc || !node) return MORVANE_ERR_NULL;
    if (node->kind != NodeKind::comment && node->kind != NodeKind::pi) {
        set_last_error("document_remove_child: node is neither comment nor PI");
        return MORVANE_ERR_INVALID;
    }
    if (node->doc != doc || !(node->flags & kNodeTopLevel)) {
        set_last_error("document_remove_child: node is not a top-level node of the document");
        return MORVANE_ERR_NOT_FOUND;
    }
    top_unlink(doc, node);
    document_mark_changed(doc);
    return MORVANE_OK;
}

MORVANE_API MorvaneNode* morvane_document_remove_pi(MorvaneDocument* doc, const char* target,
                                                    size_t index) {
    if (!doc) return nullptr;
    MorvaneNode* found = nullptr;
    if (target) {
        for (MorvaneNode* n = doc->first_top; n && !found; n = n->next)
            if (n->kind == NodeKind::pi &&
                std::strcmp(static_cast<PiNode*>(n)->target, target) == 0)
                found = n;
    } else {
        found = nth_top(doc, NodeKind::pi, index);
    }
    if (!found) return nullptr;
    // Fully detached, links included: the caller may link the PI anywhere else afterwards.
    top_unlink(doc, found);
    document_mark_changed(doc);
    return found;
}

// ---- Doctype ------------------------------------------------------------------------------

MORVANE_API MorvaneDoctype* morvane_document_set_doctype(MorvaneDocument* doc, const char* name,
                                                         const char* public_id,
                                                         const char* system_id) {
    if (!doc || !name || !name[0]) return nullptr;
    MorvaneDoctype* dt = doctype_node_new(doc, name);
    if (!dt) return nullptr;
    if (public_id && public_id[0] && !(dt->public_id = doc->arena->copy(public_id))) return nullptr;
    if (system_id && system_id[0] && !(dt->system_id = doc->arena->copy(system_id))) return nullptr;
    if (doc->doctype) top_unlink(doc, doc->doctype);
    doc->doctype = dt;
    return dt;
}

MORVANE_API int morvane_document_remove_doctype(MorvaneDocument* doc) {
    if (!doc) return MORVANE_ERR_NULL;
    if (!doc->doctype) return MORVANE_ERR_NOT_FOUND;
    top_unlink(doc, doc->doctype);
    doc->doctype = nullptr;
    return MORVANE_OK;
}

MORVANE_API MorvaneDoctype* morvane_document_internal_subset(MorvaneDocument* doc) {
    return doc ? doc->doctype : nullptr;
}

MORVANE_API const char* morvane_doctype_get_name(MorvaneDoctype* doctype) {
    return doctype ? doctype->name : nullptr;
}

MORVANE_API const char* morvane_doctype_get_root_name(MorvaneDoctype* doctype) {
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
    if (!text || len < 3) return 0;
    constexpr std::size_t kMaxName = 64;
    for (std::size_t i = 0; i < len; ++i) {
        if (text[i] != '&') continue;
        // The name runs to the first ';'; an '&' or '<' first, an overlong name or the end of
        // the text means there is no reference here.
        std::size_t j = i + 1;
        while (j < len && j - (i + 1) <= kMaxName && text[j] != ';' && text[j] != '&' &&
               text[j] != '<')
            ++j;
        if (j >= len || text[j] != ';' || j - (i + 1) > kMaxName) continue;
        std::string_view name(text + i + 1, j - (i + 1));
        if (name.empty() || name[0] == '#' || predefined_entity(name)) continue;
        return 1;
    }
    return 0;
}

} // extern "C"
