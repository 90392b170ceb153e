// The result of a run as text. A direct-string run already wrote its text, declaration
// included; otherwise the result document is serialized with the stylesheet's output settings,
// the document type line and the nodes outside the root element, and converted to ISO-8859-1 or
// US-ASCII, by the serializer in one buffer. Character maps, when any apply, make the one copy
// of that text and convert it on the way.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/dom/document.h"
#include "core/dom/namespaces.h"
#include "core/dom/node_build.h"
#include "core/output/serializer.h"
#include "xslt/api/xslt_handle.h"
#include "xslt/instructions/output.h"
#include "xslt/output/result_output.h"

namespace morvane::xslt {

namespace {

bool ascii_iequal(const char* a, const char* b) noexcept {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

int32_t indent_width(const OutputSettings& s, bool html) noexcept {
    if (s.indent >= 0) return s.indent ? 2 : 0;
    return html ? 2 : 0;
}

// XML output with one of the XHTML 1.0 document types is written with the XHTML rules.
bool xhtml_switch(const OutputSettings& o) noexcept {
    const OutputSettings* s = &o;
    static constexpr const char* kPublic[] = {"-//W3C//DTD XHTML 1.0 Strict//EN",
                                              "-//W3C//DTD XHTML 1.0 Transitional//EN",
                                              "-//W3C//DTD XHTML 1.0 Frameset//EN"};
    static constexpr const char* kSystem[] = {
        "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd",
        "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd",
        "http://www.w3.org/TR/xhtml1/DTD/xhtml1-frameset.dtd"};
    for (const char* p : kPublic)
        if (s->doctype_public && std::strcmp(s->doctype_public, p) == 0) return true;
    for (const char* p : kSystem)
        if (s->doctype_system && std::strcmp(s->doctype_system, p) == 0) return true;
    return false;
}

// Text that needs no escaping to stand where it is put: text and CDATA nodes of the text method.
void append_text_nodes(OutputBuffer* b, const MorvaneNode* n) noexcept {
    if (n->kind == NodeKind::text || n->kind == NodeKind::cdata) {
        std::string_view t = leaf_text(n);
        output_put(b, t.data(), t.size());
        return;
    }
    if (n->kind != NodeKind::element) return;
    // Depth first without recursion: documents may nest deeper than the stack allows.
    const MorvaneNode* top = n;
    const MorvaneNode* c = static_cast<const MorvaneElement*>(n)->first_child;
    while (c) {
        if (c->kind == NodeKind::text || c->kind == NodeKind::cdata) {
            std::string_view t = leaf_text(c);
            output_put(b, t.data(), t.size());
        } else if (c->kind == NodeKind::element) {
            if (const MorvaneNode* first = static_cast<const MorvaneElement*>(c)->first_child) {
                c = first;
                continue;
            }
        }
        while (c && !c->next) {
            const MorvaneElement* up = c->parent;
            c = up == top ? nullptr : up;
        }
        if (c) c = c->next;
    }
}

bool pubid_ok(const char* id) noexcept {
    for (const char* p = id; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        if (c == ' ' || c == '\r' || c == '\n' || std::strchr("-'()+,./:=?;!*#@$_%", c)) continue;
        return false;
    }
    return true;
}

// The document type line, "" when none is asked for; false when an identifier cannot be written
// in a well-formed declaration.
bool write_doctype_line(OutputBuffer* b, const OutputSettings& o, const MorvaneElement* root,
                        bool html) noexcept {
    const OutputSettings* s = &o;
    if (html && s->version && s->version[0] == '5') {
        output_put(b, "<!DOCTYPE html>\n");
        return true;
    }
    if (!s->doctype_public && !s->doctype_system) return true;
    if (s->doctype_public && !pubid_ok(s->doctype_public)) return false;
    const char* system = s->doctype_system;
    char quote = '"';
    if (system && std::strchr(system, '"')) {
        if (std::strchr(system, '\'')) return false;
        quote = '\'';
    }
    output_put(b, "<!DOCTYPE ");
    if (const char* prefix = element_prefix(root)) {
        output_put(b, prefix);
        output_put_char(b, ':');
    }
    output_put(b, root->name);
    if (s->doctype_public) {
        output_put(b, " PUBLIC \"");
        output_put(b, s->doctype_public);
        output_put_char(b, '"');
        if (system) output_put_char(b, ' ');
    } else {
        output_put(b, " SYSTEM ");
    }
    if (system) {
        output_put_char(b, quote);
        output_put(b, system);
        output_put_char(b, quote);
    }
    output_put(b, ">\n");
    return true;
}

// The text of a run that wrote directly into its string writer, which begins with the
// declaration when there is one.
char* direct_text(XsltRun* run) noexcept {
    OutputBuffer* w = run->string_writer;
    if (w->out_of_memory) return nullptr;
    run->string_writer = nullptr;
    return output_buffer_take(w);
}

// The text and CDATA nodes in document order: those written before the document had a node,
// then the document's own.
char* text_method(const Stylesheet* s, const OutputSettings& o, const PendingTop* pending,
                  const MorvaneDocument* doc) noexcept {
    OutputBuffer* b = output_buffer_new(0);
    if (!b) return nullptr;
    for (const PendingTop* p = pending; p; p = p->next) append_text_nodes(b, p->node);
    for (const MorvaneNode* n = doc->first_top; n; n = n->next) append_text_nodes(b, n);
    char* text = output_buffer_take(b);
    if (!text || !uses_character_maps(s, o)) return text;
    std::size_t length = std::strlen(text);
    if (!apply_character_maps(s, o, &text, &length, 0, true)) {
        std::free(text);
        return nullptr;
    }
    return text;
}

// No root element: the declaration and the nodes written at the top level.
char* rootless_text(const OutputSettings& o, const PendingTop* pending, const MorvaneDocument* doc,
                    bool html) noexcept {
    OutputBuffer* b = output_buffer_new(0); // written in UTF-8, declared without an encoding
    if (!b) return nullptr;
    b->html = html ? 1 : 0;
    if (!html && !o.omit_xml_declaration) output_put(b, "<?xml version=\"1.0\"?>\n");
    for (const PendingTop* p = pending; p; p = p->next) write_node(p->node, b);
    for (const MorvaneNode* n = doc->first_top; n; n = n->next) write_node(n, b);
    if (b->fault.kind != OutputFaultKind::none) b->out_of_memory = 1;
    return output_buffer_take(b);
}

// The serialized document: the serializer writes the declaration, the document type line, the
// nodes outside the root element and the conversion to ISO-8859-1 or US-ASCII; with character
// maps it leaves the text in UTF-8 and the maps convert it as they go. NULL when the result
// cannot be written or memory runs out.
char* document_text(const Stylesheet* s, const OutputSettings& o, MorvaneDocument* doc,
                    MorvaneElement* root, bool html) noexcept {
    if (o.standalone >= 0) {
        doc->standalone = o.standalone;
        if (!doc->version) doc->version = heap_strdup("1.0");
        if (!doc->version) return nullptr;
    }
    if (html) html_insert_meta_charset(doc, output_encoding_label(o.encoding));
    OutputBuffer* doctype = output_buffer_new(0);
    if (!doctype) return nullptr;
    if (!write_doctype_line(doctype, o, root, html) || doctype->out_of_memory) {
        output_buffer_free(doctype);
        return nullptr;
    }

    SerializeOptions options{indent_width(o, html), !html && !o.omit_xml_declaration ? 1 : 0,
                             o.encoding};
    SerializeOptionsInternal internal{};
    if (o.cdata_elements) {
        internal.cdata_elements = o.cdata_elements->items;
        internal.cdata_element_count = o.cdata_elements->count;
    }
    internal.html_mode = html ? 1 : 0;
    // the serializer's XHTML modes: 1 for an XHTML 1.0 document type, 2 or 3 for method="xhtml"
    internal.xhtml = html                 ? 0
                     : o.method_xhtml     ? static_cast<int32_t>(o.method_xhtml) + 1
                     : xhtml_switch(o)    ? 1
                                          : 0;
    const bool maps = uses_character_maps(s, o);
    internal.keep_utf8 = maps ? 1 : 0;
    internal.result_tree = 1;
    internal.doctype_line = doctype->length ? doctype->text : nullptr;
    char* text = serializer_write_document(doc, &options, &internal, nullptr);
    output_buffer_free(doctype);
    if (!text || !maps) return text; // NULL: refused (a name the encoding cannot hold) or memory
    std::size_t length = std::strlen(text);
    const bool done =
        apply_character_maps(s, o, &text, &length, output_encoding_max_char(o.encoding), false);
    if (!done) {
        std::free(text);
        return nullptr;
    }
    return text;
}

} // namespace

OutputSettings stylesheet_output_settings(const Stylesheet* s) noexcept {
    OutputSettings o;
    o.method_text = s->method_text;
    o.method_html = s->method_html;
    o.method_xhtml = s->method_xhtml;
    o.method_given = s->method_given;
    o.indent = s->indent;
    o.omit_xml_declaration = s->omit_xml_declaration;
    o.encoding = s->output_encoding;
    o.version = s->output_version;
    o.doctype_system = s->doctype_system;
    o.doctype_public = s->doctype_public;
    o.standalone = s->standalone;
    o.cdata_elements = &s->cdata_elements;
    o.character_maps = &s->use_character_maps;
    return o;
}

int output_is_html(const OutputSettings& s, const MorvaneElement* root) noexcept {
    if (s.method_html) return 1;
    if (s.method_given || !root) return 0;
    if (element_namespace_uri(const_cast<MorvaneElement*>(root))) return 0;
    return root->name && ascii_iequal(root->name, "html") && !element_prefix(root) ? 1 : 0;
}

void html_insert_meta_charset(MorvaneDocument* doc, const char* encoding) noexcept {
    if (!doc || !encoding || !*encoding || !doc->root) return;
    MorvaneElement* head = nullptr;
    for (MorvaneNode* c = doc->root->first_child; c && !head; c = c->next) {
        if (c->kind != NodeKind::element) continue;
        auto* e = static_cast<MorvaneElement*>(c);
        if (e->name && std::strcmp(e->name, "head") == 0 && !element_prefix(e)) head = e;
    }
    if (!head) return;
    // one charset declaration only: an http-equiv meta (the XHTML one included) or a charset
    if (!head_lacks_content_type_meta(head)) return;
    for (MorvaneNode* c = head->first_child; c; c = c->next) {
        if (c->kind != NodeKind::element) continue;
        auto* e = static_cast<MorvaneElement*>(c);
        if (!e->name || std::strcmp(e->name, "meta") != 0) continue;
        if (morvane_element_has_attribute(e, "charset") ||
            morvane_element_has_attribute(e, "http-equiv"))
            return;
    }
    MorvaneElement* meta = element_new(doc, "meta", 4);
    if (!meta) return;
    if (const char* uri = element_namespace_uri(doc->root))
        morvane_element_set_namespace(meta, uri);
    if (morvane_element_set_attribute(meta, "charset", encoding) != 0) return;
    morvane_element_prepend_child(head, meta);
}

void result_link_pending(XsltRun* run) noexcept {
    MorvaneDocument* doc = run->result;
    for (PendingTop* p = run->pending_top; p;) {
        PendingTop* next = p->next;
        if (doc->root)
            top_insert_before(doc, p->node, doc->root);
        else
            top_append(doc, p->node);
        heap_free(p);
        p = next;
    }
    if (run->pending_top) document_mark_changed(doc);
    run->pending_top = run->pending_top_tail = nullptr;
}

char* serialize_result(const Stylesheet* s, const OutputSettings& o, PendingTop* pending,
                       MorvaneDocument* doc) noexcept {
    MorvaneElement* root = doc->root;
    const bool html = output_is_html(o, root) == 1;
    if (o.method_text) return text_method(s, o, pending, doc);
    if (root) return document_text(s, o, doc, root, html);
    return rootless_text(o, pending, doc, html);
}

char* xslt_apply_to_string(MorvaneXslt* xslt, MorvaneDocument* source,
                           const MorvaneXsltParam* params, uint64_t count) noexcept {
    if (!xslt || !source) return nullptr;
    XsltRun* run =
        xslt_run_start(xslt->stylesheet, xslt->stylesheet_document, source, params, count,
                       &xslt->place);
    if (!run) return nullptr;
    char* out = nullptr;
    if (run->failed) {
        run_report_failure(run);
    } else if (run->direct_string && run->string_writer) {
        out = direct_text(run);
    } else if (result_take_principal(run)) {
        const OutputSettings* given = principal_output_settings(run);
        const OutputSettings o = given ? *given : stylesheet_output_settings(run->stylesheet);
        if (!o.method_text && run->result->root) result_link_pending(run);
        out = serialize_result(run->stylesheet, o, run->pending_top, run->result);
        if (!out && run->failed) run_report_failure(run);
    } else {
        run_report_failure(run);
    }
    xslt_run_free(run);
    return out;
}

} // namespace morvane::xslt
