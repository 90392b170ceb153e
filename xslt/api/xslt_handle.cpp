// Compiling a stylesheet text into a handle, with the search for a stylesheet embedded in a
// document by an xml-stylesheet instruction.
#include "xslt/api/xslt_handle.h"

#include <cstring>
#include <string_view>

#include "core/dom/document.h"
#include "core/dom/node.h"
#include "core/runtime/heap.h"

namespace morvane::xslt {

namespace {

// The identifier after "#" of a qualifying xml-stylesheet instruction.
bool embedded_id(const PiNode* pi, std::string_view* id) noexcept {
    if (!pi->target || std::strcmp(pi->target, "xml-stylesheet") != 0 || !pi->data) return false;
    const std::string_view data(pi->data);
    if (data.find("text/xsl") == std::string_view::npos) return false;
    const std::size_t href = data.find("href=");
    if (href == std::string_view::npos) return false;
    std::string_view rest = data.substr(href + 5);
    if (rest.size() < 2 || (rest[0] != '"' && rest[0] != '\'') || rest[1] != '#') return false;
    const char quote = rest[0];
    rest.remove_prefix(2);
    rest = rest.substr(0, std::min(rest.find(quote), rest.size()));
    *id = rest; // compared whole: a cut identifier could name another element
    return true;
}

bool has_id(MorvaneElement* e, std::string_view id) noexcept {
    const char* v = attribute_value(e, "id");
    return v && std::string_view(v) == id;
}

MorvaneElement* search_top(MorvaneNode* top, std::string_view id) noexcept {
    for (MorvaneNode* n = top; n; n = n->next) {
        MorvaneElement* e = as_element(n);
        if (!e) continue;
        if (has_id(e, id)) return e;
        for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c))
            if (has_id(c, id)) return c;
    }
    return nullptr;
}

} // namespace

MorvaneElement* find_embedded_stylesheet(MorvaneDocument* doc) noexcept {
    if (!doc) return nullptr;
    MorvaneNode* root = doc->root;
    if (!root) return nullptr;
    for (MorvaneNode* n = doc->first_top; n && n->kind != NodeKind::element; n = n->next) {
        if (n->kind != NodeKind::pi) continue;
        std::string_view id;
        if (!embedded_id(static_cast<PiNode*>(n), &id)) continue;
        if (MorvaneElement* found = search_top(root, id)) return found;
    }
    return nullptr;
}

MorvaneXslt* xslt_parse_text(const char* text, std::size_t length) noexcept {
    if (!text || length == 0) return nullptr;
    MorvaneDocument* doc = morvane_parse_string(text, length, nullptr);
    if (!doc) return nullptr;
    Stylesheet* s = stylesheet_compile(doc, doc->root);
    if (!s) {
        if (MorvaneElement* embedded = find_embedded_stylesheet(doc))
            s = stylesheet_compile(doc, embedded);
    }
    auto* handle = s ? static_cast<MorvaneXslt*>(heap_alloc(sizeof(MorvaneXslt))) : nullptr;
    if (!handle) {
        stylesheet_free(s);
        document_free(doc);
        return nullptr;
    }
    *handle = MorvaneXslt{doc, s};
    return handle;
}

void xslt_free(MorvaneXslt* xslt) noexcept {
    if (!xslt) return;
    stylesheet_free(xslt->stylesheet);
    document_free(xslt->stylesheet_document);
    heap_free(xslt);
}

} // namespace morvane::xslt
