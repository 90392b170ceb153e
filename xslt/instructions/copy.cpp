// Copying source nodes into the result: xsl:copy-of and xsl:copy, the deep copy of an element
// (the document model's copier, then the namespaces the copy needs where it lands), and the items
// of a selection written one by one, with one space between adjacent atomic values.
#include <cstring>
#include <string_view>

#include "core/dom/document.h"
#include "core/dom/namespaces.h"
#include "core/dom/navigation.h"
#include "core/dom/node_build.h"
#include "xpath/values/convert.h"
#include "xslt/instructions/instructions.h"
#include "xslt/instructions/output.h"

namespace morvane::xslt {

namespace {

bool blank(std::string_view text) noexcept {
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

bool same_uri(const char* a, const char* b) noexcept {
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

// Writes text to the current output; the new text node that now ends it, NULL in a captured
// text or in direct mode.
const void* write_text_raw(XsltRun* run, std::string_view text) noexcept {
    if (text.empty()) return nullptr;
    if (run->direct_string && !run->capturing_text) {
        write_escaped_text(run->string_writer, text);
        return nullptr;
    }
    if (run->capturing_text && !run->output_parent) {
        result_write_text(run, nullptr, text);
        return nullptr;
    }
    TextNode* t = text_node_new(run->result, text.data(), text.size());
    if (!t) {
        run_fail(run, "out of memory writing text");
        return nullptr;
    }
    if (run->output_parent)
        result_append_node(run, run->output_parent, t);
    else
        result_append_top(run, t);
    return t;
}

// True when the output ends with an atomic value written by write_atomic_text. A captured text
// (an attribute value, a comment) joins its values without separator, as XSLT builds simple
// content; element and document content separates adjacent atomic values by one space.
bool output_ends_atomic(const XsltRun* run) noexcept {
    const void* m = run->atomic_marker;
    if (!m || run->direct_string || run->capturing_text) return false;
    if (run->output_parent) return element_last_child(run->output_parent) == m;
    const MorvaneDocument* doc = run->result;
    if (!doc->root && !run->temporary_depth)
        return run->pending_top_tail && run->pending_top_tail->node == m;
    return doc->last_top == m;
}

// Links a new element under the parent, or at the top level (the first one becomes the root).
void place_element(XsltRun* run, MorvaneElement* parent, MorvaneElement* e) noexcept {
    if (parent) {
        result_append_node(run, parent, e);
        return;
    }
    MorvaneDocument* doc = run->result;
    top_append(doc, e);
    if (!doc->root) doc->root = e;
    document_mark_changed(doc);
}

// A comment, CDATA section or processing instruction copied to the output. Inside a captured
// text only the text of a CDATA section counts.
int copy_leaf(XsltRun* run, const MorvaneNode* node) noexcept {
    if (run->capturing_text && !run->output_parent) {
        if (node->kind == NodeKind::cdata) write_text_raw(run, leaf_text(node));
        run->atomic_marker = nullptr;
        return 0;
    }
    if (node->kind == NodeKind::pi && !static_cast<const PiNode*>(node)->target) return 0;
    MorvaneNode* copy = leaf_copy(node, run->result);
    if (!copy) {
        run_fail(run, "out of memory copying a node");
        return -1;
    }
    run->atomic_marker = nullptr;
    if (run->output_parent)
        result_append_node(run, run->output_parent, copy);
    else
        result_append_top(run, copy);
    return 0;
}

// The namespaces the copy of `source` needs where it now stands: the bindings in scope at the
// source that neither the copy nor its new parent carry, without the declarations the new parent
// makes superfluous, and xmlns="" when an element in no namespace lands under a default one.
bool settle_namespaces(MorvaneElement* source, MorvaneElement* copy,
                       MorvaneElement* parent) noexcept {
    try {
        Vector<std::string_view> seen;
        MorvaneElement* start = source->doc->has_namespace_decls
                                    ? static_cast<MorvaneElement*>(source->parent)
                                    : nullptr;
        for (MorvaneElement* at = start; at; at = at->parent) {
            const std::size_t n = element_namespace_decl_count(at);
            for (std::size_t i = 0; i < n; ++i) {
                NamespaceDeclView d{};
                if (!element_namespace_decl_at(at, i, &d)) continue;
                const std::string_view prefix(d.prefix ? d.prefix : "");
                bool shadowed = false;
                for (const std::string_view s : seen) shadowed = shadowed || s == prefix;
                if (shadowed) continue;
                seen.push_back(prefix);
                if (!d.uri || !*d.uri) continue;
                if (!result_declare_namespace(copy, prefix, d.uri)) return false;
            }
        }
        if (!parent) return true;
        struct Own {
            const char* prefix;
            bool is_default;
        };
        Vector<Own> superfluous;
        bool declares_default = false;
        for (const NamespaceDecl& d : element_namespace_decls(copy)) {
            const std::string_view prefix(d.prefix ? d.prefix : "");
            if (prefix.empty()) declares_default = true;
            if (same_uri(namespace_lookup(parent, prefix), d.uri))
                superfluous.push_back(Own{d.prefix, d.prefix == nullptr});
        }
        for (const Own& o : superfluous) {
            (void)element_remove_namespace_definition(copy, o.is_default ? nullptr : o.prefix);
            if (o.is_default) declares_default = false;
        }
        const char* own_uri = element_namespace_uri(source);
        if (!declares_default && (!own_uri || !*own_uri) && element_prefix_view(copy).empty() &&
            namespace_lookup(parent, "")) {
            if (element_add_namespace_definition(copy, nullptr, "") == Status::no_memory)
                return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int copy_document_children(XsltRun* run, MorvaneDocument* doc) noexcept {
    if (!doc) return 0;
    if (!doc->first_top && doc->root) return copy_element_deep(run, doc->root, run->output_parent);
    for (MorvaneNode* n = doc->first_top; n; n = n->next) {
        int value = 0;
        switch (n->kind) {
        case NodeKind::element:
            value = copy_element_deep(run, static_cast<MorvaneElement*>(n), run->output_parent);
            break;
        case NodeKind::text:
            // white space around a parsed document's root is no content of it
            if (doc->root && blank(leaf_text(n))) break;
            write_text_raw(run, leaf_text(n));
            run->atomic_marker = nullptr;
            break;
        case NodeKind::comment:
        case NodeKind::cdata:
        case NodeKind::pi:
            value = copy_leaf(run, n);
            break;
        default:
            break;
        }
        if (value) return value;
    }
    return run->failed ? -1 : 0;
}

} // namespace

bool leave_direct_mode(XsltRun* run) noexcept {
    if (!run->direct_string || run->capturing_text) return false;
    run->direct_string_abandoned = 1;
    return true;
}

int write_atomic_owned(XsltRun* run, char* text) noexcept {
    if (!text) {
        run_fail(run, "out of memory writing a value");
        return -1;
    }
    write_atomic_text(run, text);
    heap_free(text);
    return run->failed ? -1 : 0;
}

void write_atomic_text(XsltRun* run, std::string_view text) noexcept {
    if (text.empty()) return;
    const void* marker = nullptr;
    if (output_ends_atomic(run)) {
        String spaced;
        try {
            spaced.reserve(text.size() + 1);
            spaced.push_back(' ');
            spaced.append(text);
        } catch (const std::bad_alloc&) {
            run_fail(run, "out of memory writing a value");
            return;
        }
        marker = write_text_raw(run, spaced);
    } else {
        marker = write_text_raw(run, text);
    }
    run->atomic_marker = marker;
}

int copy_element_deep(XsltRun* run, MorvaneElement* source, MorvaneElement* parent) noexcept {
    if (!source || source->kind != NodeKind::element || !source->name || !*source->name) return -1;
    if (leave_direct_mode(run)) return 1;
    if (run->capturing_text && !parent) {
        // inside a captured text an element gives its text
        char* text = xpath::xpath_node_string_value(source);
        if (!text) {
            run_fail(run, "out of memory copying an element");
            return -1;
        }
        write_text_raw(run, text);
        heap_free(text);
        run->atomic_marker = nullptr;
        return 0;
    }
    MorvaneElement* copy = morvane_element_copy(source, run->result);
    if (!copy) {
        run_fail(run, "out of memory copying element %s", source->name);
        return -1;
    }
    place_element(run, parent, copy);
    run->atomic_marker = nullptr;
    if (!settle_namespaces(source, copy, parent)) {
        run_fail(run, "out of memory copying element %s", source->name);
        return -1;
    }
    return 0;
}

int copy_item(XsltRun* run, const void* item) noexcept {
    if (!xpath::is_item_pointer(item)) return 0;
    if (leave_direct_mode(run)) return 1;
    auto* node = static_cast<MorvaneNode*>(const_cast<void*>(item));
    switch (xpath::item_kind(item)) {
    case NodeKind::document:
        return copy_document_children(run, node_doc(node));
    case NodeKind::element:
        return copy_element_deep(run, static_cast<MorvaneElement*>(node), run->output_parent);
    case NodeKind::text:
        write_text_raw(run, leaf_text(node));
        run->atomic_marker = nullptr;
        return run->failed ? -1 : 0;
    case NodeKind::comment:
    case NodeKind::cdata:
    case NodeKind::pi:
        return copy_leaf(run, node);
    case NodeKind::attribute: {
        const auto* a = static_cast<const xpath::AttributePseudoNode*>(item);
        if (!run->output_parent || !a->name) return 0;
        run->atomic_marker = nullptr;
        if (!set_computed_attribute(run->output_parent, a->name, a->namespace_uri,
                                    a->value ? a->value : "")) {
            run_fail(run, "out of memory copying attribute %s", a->name);
            return -1;
        }
        return 0;
    }
    case NodeKind::namespace_: {
        const auto* ns = static_cast<const xpath::NamespacePseudoNode*>(item);
        if (!run->output_parent || !ns->prefix || !*ns->prefix || !ns->uri) return 0;
        if (!result_declare_namespace(run->output_parent, ns->prefix, ns->uri)) {
            run_fail(run, "out of memory copying a namespace");
            return -1;
        }
        return 0;
    }
    case NodeKind::item:
        return write_atomic_owned(run, xpath::xpath_node_string_value(item));
    default:
        return 0; // doctypes and entity references are not copied
    }
}

int exec_copy_of(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    if (!ins->select) return 0;
    if (leave_direct_mode(run)) return 1;
    MorvaneXpathResult* r = xslt_eval(run, ins->select, node);
    if (!r) return -1;
    xpath::ResultGuard guard(r);
    if (r->type != xpath::ResultType::nodeset)
        return write_atomic_owned(run, value_of_string(run, r));
    for (uint64_t i = 0; r->nodes && i < r->nodes->count; ++i) {
        const int value = copy_item(run, r->nodes->items[i]);
        if (value) return value;
    }
    return 0;
}

int exec_copy(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    if (ins->select) return exec_copy_of(run, ins, node);
    if (!node) return 0;
    if (leave_direct_mode(run)) return 1;
    switch (xpath::item_kind(node)) {
    case NodeKind::document:
        return run_instructions(run, ins->body, node);
    case NodeKind::element:
        break;
    case NodeKind::namespace_: {
        const auto* ns = reinterpret_cast<const xpath::NamespacePseudoNode*>(node);
        MorvaneElement* parent = run->output_parent;
        if (!parent || !ns->uri || (ns->prefix && std::strcmp(ns->prefix, "xml") == 0)) return 0;
        // a default namespace never moves the element that receives it into another namespace
        if ((!ns->prefix || !*ns->prefix) && (!element_prefix_view(parent).empty() ||
                                              !same_uri(element_namespace_uri(parent), ns->uri)))
            return 0;
        if (!result_declare_namespace(parent, ns->prefix ? ns->prefix : "", ns->uri)) {
            run_fail(run, "out of memory copying a namespace");
            return -1;
        }
        return 0;
    }
    default:
        return copy_item(run, node);
    }

    auto* source = static_cast<MorvaneElement*>(node);
    if (!source->name || !*source->name) return 0;
    // inside a captured text an element adds only the text of its content
    if (run->capturing_text && !run->output_parent) return run_instructions(run, ins->body, node);
    String qname;
    try {
        const std::string_view prefix = element_prefix_view(source);
        if (!prefix.empty()) {
            qname.append(prefix);
            qname.push_back(':');
        }
        qname.append(source->name, source->name_length);
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory copying element %s", source->name);
        return -1;
    }
    MorvaneElement* copy = result_element_new(run, run->output_parent, qname);
    const char* own_uri = element_namespace_uri(source);
    bool ok =
        copy && result_declare_namespace(copy, element_prefix_view(source), own_uri ? own_uri : "");
    // the source's in-scope namespaces, nearest first, each prefix once (a document that never
    // declared one has none)
    try {
        Vector<std::string_view> seen;
        MorvaneElement* start = source->doc->has_namespace_decls ? source : nullptr;
        for (MorvaneElement* at = start; ok && at; at = at->parent) {
            const std::size_t n = element_namespace_decl_count(at);
            for (std::size_t i = 0; ok && i < n; ++i) {
                NamespaceDeclView d{};
                if (!element_namespace_decl_at(at, i, &d)) continue;
                const std::string_view prefix(d.prefix ? d.prefix : "");
                bool shadowed = false;
                for (const std::string_view s : seen) shadowed = shadowed || s == prefix;
                if (shadowed) continue;
                seen.push_back(prefix);
                if (d.uri && *d.uri) ok = result_declare_namespace(copy, prefix, d.uri);
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        run_fail(run, "out of memory copying element %s", source->name);
        return -1;
    }
    run->atomic_marker = nullptr;
    apply_attribute_sets(run, ins, copy, node);
    MorvaneElement* saved = run->output_parent;
    run->output_parent = copy;
    const MorvaneAttribute* const attributes = element_last_attribute(copy);
    int value = run_instructions(run, ins->body, node);
    if (value == 0 && !copy->first_child && element_last_attribute(copy) == attributes)
        value = run_on_empty(run, ins, node);
    run->output_parent = saved;
    return value;
}

} // namespace morvane::xslt
