// The document prolog and epilogue: XML declaration values, top-level processing instructions
// and comments, the doctype, and the check for references to entities other than the
// predefined ones.
#include "core/dom/prolog.h"

#include <cstring>

#include "core/dom/node_build.h"
#include "core/runtime/heap.h"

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

Status set_declaration_value(MorvaneDocument* doc, char* MorvaneDocument::*field, const char* value,
                             bool (*valid)(std::string_view)) noexcept {
    if (!value || !valid(value)) return Status::invalid_argument;
    char* copy = heap_strdup(value);
    if (!copy) return Status::no_memory;
    heap_free(doc->*field);
    doc->*field = copy;
    doc->has_declaration = 1;
    return Status::ok;
}

bool predefined_entity(std::string_view name) noexcept {
    return name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos";
}

} // namespace

Status document_set_version(MorvaneDocument* doc, const char* version) noexcept {
    return set_declaration_value(doc, &MorvaneDocument::version, version, valid_version);
}

Status document_set_encoding(MorvaneDocument* doc, const char* encoding) noexcept {
    return set_declaration_value(doc, &MorvaneDocument::encoding, encoding, valid_encoding);
}

void document_clear_declaration(MorvaneDocument* doc) noexcept {
    heap_free(doc->version);
    heap_free(doc->encoding);
    doc->version = nullptr;
    doc->encoding = nullptr;
    doc->standalone = -1;
    doc->has_declaration = 0;
}

// The index-th top-level node of `kind`; NULL when out of range.
MorvaneNode* document_top_at(const MorvaneDocument* doc, NodeKind kind,
                             std::size_t index) noexcept {
    if (!doc) return nullptr;
    for (MorvaneNode* n = doc->first_top; n; n = n->next)
        if (n->kind == kind && index-- == 0) return n;
    return nullptr;
}

std::size_t document_top_count(const MorvaneDocument* doc, NodeKind kind) noexcept {
    std::size_t count = 0;
    if (doc)
        for (const MorvaneNode* n = doc->first_top; n; n = n->next) count += n->kind == kind;
    return count;
}

PiNode* document_add_pi(MorvaneDocument* doc, const char* target, const char* data,
                        bool before_root) noexcept {
    PiNode* pi = pi_node_new(doc, target, data ? std::string_view(data) : std::string_view());
    if (!pi) return nullptr;
    MorvaneElement* root = doc->root;
    if (!before_root) {
        top_append(doc, pi);
    } else if (root && (root->state & kNodeTopLevel)) {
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

TextLeafNode* document_add_comment(MorvaneDocument* doc, const char* text) noexcept {
    if (!text) text = "";
    TextLeafNode* c = comment_node_new(doc, text, std::strlen(text));
    if (!c) return nullptr;
    top_append(doc, c);
    document_mark_changed(doc);
    return c;
}

Status document_remove_top(MorvaneDocument* doc, MorvaneNode* node, const char** reason) noexcept {
    *reason = nullptr;
    if (node->kind != NodeKind::comment && node->kind != NodeKind::pi) {
        *reason = "node is neither comment nor PI";
        return Status::invalid_argument;
    }
    if (node_doc(node) != doc || !(node->state & kNodeTopLevel)) {
        *reason = "node is not a top-level node of the document";
        return Status::not_found;
    }
    top_unlink(doc, node);
    document_mark_changed(doc);
    return Status::ok;
}

MorvaneNode* document_remove_pi(MorvaneDocument* doc, const char* target,
                                std::size_t index) noexcept {
    MorvaneNode* found = nullptr;
    if (target) {
        for (MorvaneNode* n = doc->first_top; n && !found; n = n->next)
            if (n->kind == NodeKind::pi &&
                std::strcmp(static_cast<PiNode*>(n)->target, target) == 0)
                found = n;
    } else {
        found = document_top_at(doc, NodeKind::pi, index);
    }
    if (!found) return nullptr;
    // Fully detached, links included: the caller may link the PI anywhere else afterwards.
    top_unlink(doc, found);
    document_mark_changed(doc);
    return found;
}

MorvaneDoctype* document_set_doctype(MorvaneDocument* doc, const char* name, const char* public_id,
                                     const char* system_id) noexcept {
    MorvaneDoctype* dt = doctype_node_new(doc, name);
    if (!dt) return nullptr;
    if (public_id && public_id[0] && !(dt->public_id = doc->arena->copy(public_id))) return nullptr;
    if (system_id && system_id[0] && !(dt->system_id = doc->arena->copy(system_id))) return nullptr;
    if (doc->doctype) top_unlink(doc, doc->doctype);
    doc->doctype = dt;
    return dt;
}

bool document_add_top_layout(MorvaneDocument* doc, MorvaneNode* after, const char* text,
                             std::size_t length) noexcept {
    auto* r = doc->arena->make<TopLayout>();
    if (!r) return false;
    *r = {after, text, static_cast<uint32_t>(length), nullptr};
    if (doc->top_layout_tail)
        doc->top_layout_tail->next = r;
    else
        doc->top_layout = r;
    doc->top_layout_tail = r;
    after->state |= kNodeLayoutAfter;
    return true;
}

void document_drop_top_layout(MorvaneDocument* doc, const MorvaneNode* node) noexcept {
    TopLayout* prev = nullptr;
    for (TopLayout* r = doc->top_layout; r; prev = r, r = r->next) {
        if (r->after != node) continue;
        (prev ? prev->next : doc->top_layout) = r->next;
        if (doc->top_layout_tail == r) doc->top_layout_tail = prev;
        return;
    }
}

std::string_view document_top_layout_after(const MorvaneDocument* doc, const MorvaneNode* n,
                                           const TopLayout** cursor) noexcept {
    if (!(n->state & kNodeLayoutAfter) || n->kind != NodeKind::comment) return {};
    // the cursor's record first, then the whole list (nodes moved since the parse)
    const TopLayout* r = cursor && *cursor ? *cursor : doc->top_layout;
    if (!r || r->after != n)
        for (r = doc->top_layout; r && r->after != n;) r = r->next;
    if (!r) return {};
    if (cursor) *cursor = r->next;
    return {r->text, r->length};
}

bool text_has_nonstandard_entity(const char* text, std::size_t len) noexcept {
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
        return true;
    }
    return false;
}

} // namespace morvane
