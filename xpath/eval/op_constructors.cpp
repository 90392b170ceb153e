// Node constructors: element, attribute, text, document, processing instruction and comment.
// Element and document constructors write markup through the serializer's output buffer; an
// element outside namespaces is built directly from its parts (text, copies of the nodes in its
// content), any other element and every document is parsed from that markup. Data never becomes
// markup: atomic values are escaped as text, and only nodes (and the comments and processing
// instructions made here, carried as checked markup items) are written as markup.
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/mutation.h"
#include "core/dom/node_build.h"
#include "core/output/output_check.h"
#include "core/output/serializer.h"
#include "core/runtime/thread_state.h"
#include "xpath/eval/sequences.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"
#include "xpath_functions/documents/documents.h"

namespace morvane::xpath {

namespace {

Result* oom(XpathContext* ctx) noexcept {
    return xpath_fail(ctx, "Out of memory constructing a node");
}

Result* fail_with_code(XpathContext* ctx, const char* code, const char* format,
                       std::string_view detail) noexcept {
    std::snprintf(ctx->error_code, sizeof ctx->error_code, "%s", code);
    return xpath_fail(ctx, format, static_cast<int>(detail.size() > 60 ? 60 : detail.size()),
                      detail.data());
}

struct Buffer {
    OutputBuffer* b = output_buffer_new(0);
    ~Buffer() { output_buffer_free(b); }
    std::string_view view() const noexcept { return {b->text, static_cast<std::size_t>(b->length)}; }
};

// ---- Checked markup items ------------------------------------------------------------------

bool comment_text_ok(std::string_view text) noexcept {
    return check_comment(text, false) == OutputFaultKind::none &&
           check_chars(text.data(), text.size(), false).kind == OutputFaultKind::none;
}

bool pi_ok(std::string_view target, std::string_view data) noexcept {
    return check_name(target, NameRule::ncname, false).kind == OutputFaultKind::none &&
           check_pi_target(target, false) == OutputFaultKind::none &&
           check_pi_data(data, false) == OutputFaultKind::none &&
           check_chars(data.data(), data.size(), false).kind == OutputFaultKind::none;
}

// Whether `m` is exactly one well-formed comment or processing instruction, as the constructors
// below write them. Checked again where the markup is copied, so that a text carrying the
// marker from elsewhere can add nothing but such a node.
bool is_markup_node(std::string_view m) noexcept {
    if (m.size() >= 7 && m.substr(0, 4) == "<!--" && m.substr(m.size() - 3) == "-->")
        return comment_text_ok(m.substr(4, m.size() - 7));
    if (m.size() >= 5 && m.substr(0, 2) == "<?" && m.substr(m.size() - 2) == "?>") {
        const std::string_view body = m.substr(2, m.size() - 4);
        const std::size_t space = body.find(' ');
        if (space == std::string_view::npos) return pi_ok(body, {});
        const std::string_view data = body.substr(space + 1);
        return !data.empty() && data[0] != ' ' && pi_ok(body.substr(0, space), data);
    }
    return false;
}

// A one-item sequence holding a marker item with `markup`; NULL without memory.
Result* markup_item(std::string_view markup) noexcept {
    String text;
    try {
        text.reserve(markup.size() + 2);
        text += kTypedMarker;
        text += kMarkupLetter;
        text.append(markup);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    NodeSet* set = sequence_new(1);
    if (!set) return nullptr;
    ItemNode* item = xpath_item_new_typed(text.data(), text.size());
    if (!item || !nodeset_append_owned(set, item)) {
        nodeset_free(set);
        return nullptr;
    }
    return xpath_result_nodeset(set);
}

// ---- Operand texts -----------------------------------------------------------------------------

// The text of a constructor's operands (attribute values, text, comment and PI content): the
// string values of every item of every operand, joined by single spaces. An operand that fails
// fails the constructor.
bool value_text(XpathContext* ctx, const XpathAstNode* node, String* out) noexcept {
    bool first = true;
    try {
        for (uint64_t i = 0; i < node->count; ++i) {
            ResultGuard r{xpath_eval_node(ctx, node->children[i])};
            if (!r.r) return false;
            if (r.r->type != ResultType::nodeset) {
                TextGuard t{xpath_result_text(r.r, xsd_number_text(ctx))};
                if (!t.p) return oom(ctx), false;
                if (!first) *out += ' ';
                out->append(t.p);
                first = false;
                continue;
            }
            const uint64_t n = r.r->nodes ? r.r->nodes->count : 0;
            for (uint64_t k = 0; k < n; ++k) {
                TextGuard t{xpath_node_string_value(r.r->nodes->items[k])};
                if (!t.p) return oom(ctx), false;
                if (!first) *out += ' ';
                out->append(t.p);
                first = false;
            }
        }
    } catch (const std::bad_alloc&) {
        oom(ctx);
        return false;
    }
    return true;
}

// ---- Element and document content --------------------------------------------------------------

void put_text(OutputBuffer* b, std::string_view s) noexcept {
    output_put_escaped_text(b, nullptr, s.data(), s.size());
}

void put_attribute_value(OutputBuffer* b, std::string_view s) noexcept {
    if (!output_buffer_reserve(b, s.size() * 6 + 1)) return;
    CharCheck bad{};
    char* d = escape_attribute_into(b->text + b->length, s.data(), s.size(), false, false, &bad);
    if (!d) {
        output_refuse(b, nullptr, bad);
        return;
    }
    b->length = static_cast<uint64_t>(d - b->text);
    *d = 0;
}

void put_node(OutputBuffer* b, const MorvaneNode* n) noexcept {
    if (n->kind == NodeKind::element)
        serializer_write_subtree(const_cast<MorvaneElement*>(static_cast<const MorvaneElement*>(n)),
                                 b, 1);
    else
        write_node(n, b);
}

// The start tag of an element under construction. Attribute nodes at the head of its content
// join the tag; the first other content closes it, after which an attribute is an error.
struct StartTag {
    bool open = true;
    // the attributes on the tag, and the namespace declarations among them (name, value)
    Vector<std::pair<String, String>> attributes;
    // Whether no attribute is namespaced, and the content as written, for a direct build
    // instead of a parse: runs of text (unescaped), nodes to copy, and the markup of comments
    // and processing instructions made here.
    bool plain = true;
    struct Part {
        const MorvaneNode* node; // NULL: `text` is a text run, or the markup when `markup`
        bool markup;
        String text;
    };
    Vector<Part> content;
};

// Text written into an element's content, kept with its start tag for a direct build (adjacent
// text joins one run, as the parse joins it); without memory for it the element is parsed from
// its markup instead.
void keep_text(StartTag* tag, std::string_view s) noexcept {
    if (!tag || !tag->plain || s.empty()) return;
    try {
        if (tag->content.empty() || tag->content.back().node || tag->content.back().markup)
            tag->content.push_back(StartTag::Part{nullptr, false, String()});
        tag->content.back().text.append(s);
    } catch (const std::bad_alloc&) {
        tag->plain = false;
    }
}

// A tree node (element, comment, processing instruction) written into an element's content,
// or the checked markup of a comment or processing instruction made here.
void keep_part(StartTag* tag, const MorvaneNode* node, std::string_view markup = {}) noexcept {
    if (!tag || !tag->plain) return;
    try {
        tag->content.push_back(StartTag::Part{node, node == nullptr, String(markup)});
    } catch (const std::bad_alloc&) {
        tag->plain = false;
    }
}

// Closes the start tag before content is written into the element (nothing for documents).
void open_content(OutputBuffer* b, StartTag* tag) noexcept {
    if (tag && tag->open) {
        output_put_char(b, '>');
        tag->open = false;
    }
}

const std::pair<String, String>* tag_attribute(const StartTag& tag,
                                               std::string_view name) noexcept {
    for (const auto& a : tag.attributes)
        if (std::string_view(a.first) == name) return &a;
    return nullptr;
}

// An attribute node or a constructed attribute item: its name, value and namespace URI.
bool attribute_parts(const void* item, std::string_view* name, std::string_view* value,
                     std::string_view* uri) noexcept {
    if (item_kind(item) == NodeKind::attribute) {
        const auto* a = static_cast<const AttributePseudoNode*>(item);
        *name = a->name ? a->name : "";
        *value = a->value ? a->value : "";
        *uri = a->namespace_uri ? a->namespace_uri : "";
        return true;
    }
    if (item_kind(item) != NodeKind::item) return false;
    const std::string_view t = item_typed_text(static_cast<const ItemNode*>(item));
    if (typed_letter(t) != 'A') return false;
    const std::string_view rest = t.substr(2);
    const std::size_t cut = rest.find('\x01');
    *name = rest.substr(0, cut);
    *value = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    *uri = {}; // a constructed name's prefix is resolved where the markup is read
    return true;
}

// Puts an attribute from the element's content on its start tag, with a declaration of its
// prefix when the tag lacks one. NULL-free failure: false with the message set.
bool put_content_attribute(XpathContext* ctx, OutputBuffer* b, StartTag* tag,
                           std::string_view name, std::string_view value,
                           std::string_view uri) noexcept {
    if (!tag->open) {
        fail_with_code(ctx, "XQTY0024",
                       "XQTY0024: attribute '%.*s' follows other content of its element", name);
        return false;
    }
    if (name.empty() || name == "xmlns" || name.substr(0, 6) == "xmlns:") {
        fail_with_code(ctx, "XQDY0044", "XQDY0044: '%.*s' cannot be a constructed attribute",
                       name);
        return false;
    }
    if (tag_attribute(*tag, name)) {
        fail_with_code(ctx, "XQDY0025", "XQDY0025: attribute '%.*s' is constructed twice", name);
        return false;
    }
    try {
        const std::size_t colon = name.find(':');
        if (colon != std::string_view::npos || !uri.empty()) tag->plain = false;
        if (colon != std::string_view::npos && !uri.empty() && name.substr(0, colon) != "xml") {
            String declaration("xmlns:");
            declaration.append(name.substr(0, colon));
            if (const auto* bound = tag_attribute(*tag, declaration)) {
                if (std::string_view(bound->second) != uri) {
                    fail_with_code(ctx, "XQDY0102",
                                   "XQDY0102: the prefix of attribute '%.*s' is bound to another "
                                   "namespace on its element",
                                   name);
                    return false;
                }
            } else {
                output_put_char(b, ' ');
                output_put(b, declaration.data(), declaration.size());
                output_put(b, "=\"");
                put_attribute_value(b, uri);
                output_put_char(b, '"');
                tag->attributes.emplace_back(std::move(declaration), String(uri));
            }
        }
        tag->attributes.emplace_back(String(name), String(value));
    } catch (const std::bad_alloc&) {
        oom(ctx);
        return false;
    }
    output_put_char(b, ' ');
    output_put(b, name.data(), name.size());
    output_put(b, "=\"");
    put_attribute_value(b, value);
    output_put_char(b, '"');
    return true;
}

// One item of element or document content: elements, comments and processing instructions as
// markup, a document node as its top-level nodes, checked markup items as they are, and
// everything else as its escaped string value. An atomic value written right after another one
// gets a space before it; `*atomic` says whether the item written last was one. false without
// memory.
bool put_item(XpathContext* ctx, OutputBuffer* b, const void* item, bool* atomic,
              StartTag* tag) noexcept {
    const bool after_atomic = *atomic;
    *atomic = false;
    switch (item_kind(item)) {
    case NodeKind::element:
    case NodeKind::comment:
    case NodeKind::pi:
        open_content(b, tag);
        keep_part(tag, static_cast<const MorvaneNode*>(item));
        put_node(b, static_cast<const MorvaneNode*>(item));
        return true;
    case NodeKind::document: {
        open_content(b, tag);
        MorvaneDocument* doc = xpath_item_document(ctx, item);
        for (const MorvaneNode* n = doc ? doc->first_top : nullptr; n; n = n->next) {
            if (n->kind == NodeKind::element || n->kind == NodeKind::comment ||
                n->kind == NodeKind::pi) {
                keep_part(tag, n);
                put_node(b, n);
            } else if (n->kind == NodeKind::text || n->kind == NodeKind::cdata) {
                TextGuard t{xpath_node_string_value(n)};
                if (!t.p) return false;
                put_text(b, t.p);
                keep_text(tag, t.p);
            }
        }
        return true;
    }
    case NodeKind::item: {
        const std::string_view t = item_typed_text(static_cast<const ItemNode*>(item));
        if (typed_letter(t) == kMarkupLetter && is_markup_node(t.substr(2))) {
            open_content(b, tag);
            keep_part(tag, nullptr, t.substr(2));
            output_put(b, t.data() + 2, t.size() - 2);
            return true;
        }
        // an atomic value (XQuery 3.1 section 3.9.1.3: adjacent ones are joined by a space)
        if (after_atomic) {
            open_content(b, tag);
            output_put_char(b, ' ');
            keep_text(tag, " ");
        }
        *atomic = true;
        break;
    }
    default: break;
    }
    TextGuard t{xpath_node_string_value(item)};
    if (!t.p) return false;
    if (*t.p) open_content(b, tag); // empty text leaves the start tag open
    put_text(b, t.p);
    keep_text(tag, t.p);
    return true;
}

// Evaluates one content expression and writes its value; false with the message. `*atomic`
// carries whether the last item written was an atomic value; a text constructor writes text,
// which no space separates from what is around it.
// In element content (`tag` given) attributes join the start tag while it is open.
bool put_content(XpathContext* ctx, OutputBuffer* b, const XpathAstNode* expr, bool* atomic,
                 StartTag* tag) noexcept {
    ResultGuard r{xpath_eval_node(ctx, expr)};
    if (!r.r) return false;
    if (r.r->type != ResultType::nodeset) {
        TextGuard t{xpath_result_text(r.r, xsd_number_text(ctx))};
        if (!t.p) return oom(ctx), false;
        const bool text = is_op(expr, Op::text);
        const bool space = *atomic && !text;
        if (space || *t.p) open_content(b, tag);
        if (space) output_put_char(b, ' ');
        put_text(b, t.p);
        *atomic = !text;
        if (space) keep_text(tag, " ");
        keep_text(tag, t.p);
        return true;
    }
    const uint64_t n = r.r->nodes ? r.r->nodes->count : 0;
    for (uint64_t i = 0; i < n; ++i) {
        const void* item = r.r->nodes->items[i];
        std::string_view name, value, uri;
        if (tag && attribute_parts(item, &name, &value, &uri)) {
            if (!put_content_attribute(ctx, b, tag, name, value, uri)) return false;
            continue;
        }
        if (!put_item(ctx, b, item, atomic, tag)) return oom(ctx), false;
    }
    return true;
}

// The children of a constructor with sequence nodes replaced by their own children, in order,
// at any depth (without recursion). May throw bad_alloc.
void flatten_children(const XpathAstNode* node, Vector<const XpathAstNode*>* out) {
    Vector<std::pair<const XpathAstNode*, uint64_t>> stack;
    stack.emplace_back(node, 0);
    while (!stack.empty()) {
        auto& [parent, next] = stack.back();
        if (next == parent->count) {
            stack.pop_back();
            continue;
        }
        const XpathAstNode* c = parent->children[next++];
        if (c && c->kind == AstKind::op && ast_op(c) == Op::sequence)
            stack.emplace_back(c, 0);
        else if (c)
            out->push_back(c);
    }
}

// A failed buffer: the refusal's reason, or memory.
Result* buffer_failure(XpathContext* ctx, const OutputBuffer* b, const char* what) noexcept {
    if (b->fault.kind == OutputFaultKind::none) return oom(ctx);
    char reason[200];
    output_fault_message(b->fault, reason, sizeof reason);
    return xpath_fail(ctx, "Constructed %s content cannot be written as XML: %s", what, reason);
}

// Parses constructed markup. NULL with *no_memory false when the markup is not well-formed
// (an undeclared prefix, say), with *no_memory true when memory ran out.
MorvaneDocument* parse_markup(std::string_view markup, bool* no_memory) noexcept {
    // the parser records a message for every failure but a memory failure
    set_last_error(nullptr);
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(markup.data(), markup.size(), &status);
    *no_memory = !doc && thread_state().error_message[0] == '\0';
    if (doc && !doc->root) {
        morvane_document_free(doc);
        return nullptr;
    }
    return doc;
}

Result* markup_string(XpathContext* ctx, std::string_view markup) noexcept {
    Result* r = xpath_result_string_copy(markup);
    return r ? r : oom(ctx);
}

Result* one_node(XpathContext* ctx, void* node) noexcept {
    NodeSet* set = nodeset_new(1);
    if (!set || !nodeset_append(set, node)) {
        nodeset_free(set);
        return oom(ctx);
    }
    Result* r = xpath_result_nodeset(set);
    return r ? r : oom(ctx);
}

// An attribute constructor named xmlns or xmlns:p whose content is one string literal: a
// namespace declaration written in the query (a direct constructor's xmlns attributes).
bool is_namespace_declaration(const XpathAstNode* attribute) noexcept {
    if (attribute->count != 1 || !attribute->children[0] ||
        attribute->children[0]->kind != AstKind::string)
        return false;
    const std::string_view name = attribute->string;
    const std::string_view uri = attribute->children[0]->string;
    // the xml and xmlns prefixes and their namespaces are fixed (Namespaces in XML 1.0 section 3)
    static constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";
    static constexpr std::string_view kXmlns = "http://www.w3.org/2000/xmlns/";
    if (name == "xmlns:xmlns" || uri == kXmlns) return false;
    if ((name == "xmlns:xml") != (uri == kXml)) return false;
    return name == "xmlns" || !uri.empty();
}

// Whether an element whose markup was written can be built directly, without parsing that
// markup: the element and attribute names are NCNames outside every namespace, no namespace
// is declared, and its text runs carry no carriage return (it is written as a reference, which
// the direct build would keep as it is anyway, but the parser is left to decide it). Nodes in
// the content are copied with the namespace declarations they use, as their markup carries
// them. The parse of such markup gives the same element.
bool builds_directly(const XpathContext* ctx, std::string_view name, const StartTag& tag) noexcept {
    auto ncname = [](std::string_view n) {
        return !n.empty() && n != "xmlns" &&
               check_name(n, NameRule::ncname, false).kind == OutputFaultKind::none;
    };
    if (!tag.plain || !ncname(name)) return false;
    if (ctx->default_element_namespace && ctx->default_element_namespace[0]) return false;
    for (const auto& a : tag.attributes)
        if (!ncname(a.first)) return false;
    for (const StartTag::Part& p : tag.content)
        if (!p.node && !p.markup && std::string_view(p.text).find('\r') != std::string_view::npos)
            return false;
    return true;
}

// ---- Element documents ---------------------------------------------------------------------

// Elements built from their parts (see builds_directly) are many, and every one of them stays
// as long as the evaluation's results. So they do not get an arena each: one construction
// document per evaluation, kept like any document the evaluation makes, lends its arena to a
// document record per element, carved from that arena. Each element is still the root of a
// document of its own (its root() and place in document order are those of a parsed element;
// like every constructed element it has no parent), and its record owns nothing the arena does
// not hold: the construction document releases the records (its `element_records`), then its
// arena.
struct ElementDocuments {
    Vector<MorvaneDocument*> records;
};

// Releases what a record may have gained besides its arena memory (documents loaded or
// absorbed while evaluating on its element, caches of other subsystems), then ends it.
void release_element_document(MorvaneDocument* d) noexcept {
    document_release_record(d);
    d->~MorvaneDocument();
}

void release_element_documents(void* p) noexcept {
    auto* list = static_cast<ElementDocuments*>(p);
    for (MorvaneDocument* d : list->records) release_element_document(d);
    heap_delete(list);
}

ElementDocuments* element_documents_of(const MorvaneDocument* doc) noexcept {
    return static_cast<ElementDocuments*>(doc->element_records.data);
}

// The evaluation's construction document: one of the last documents it made, else a new one
// kept with them. NULL without memory (or without an evaluated document to keep it with).
MorvaneDocument* construction_document(XpathContext* ctx) noexcept {
    // other made documents may come between (parsed elements, parse-xml): a few are looked at,
    // and past them a new construction document starts
    const std::size_t n = ctx->made_documents.size();
    for (std::size_t i = n; i > 0 && i + 4 > n; --i)
        if (element_documents_of(ctx->made_documents[i - 1])) return ctx->made_documents[i - 1];
    if (!ctx->document) return nullptr;
    MorvaneDocument* doc = document_new(16 * 1024);
    if (!doc) return nullptr;
    auto* list = heap_new<ElementDocuments>();
    if (!list) {
        document_free(doc);
        return nullptr;
    }
    doc->element_records.set(list, release_element_documents);
    if (xpath_keep_document(ctx, doc) != 0) return nullptr; // the document is freed
    return doc;
}

// A document record of its own for one element, in the construction document's arena. NULL
// without memory.
MorvaneDocument* element_document(XpathContext* ctx) noexcept {
    MorvaneDocument* home = construction_document(ctx);
    ElementDocuments* list = home ? element_documents_of(home) : nullptr;
    if (!list) return nullptr;
    void* at = home->arena->alloc(sizeof(MorvaneDocument));
    if (!at) return nullptr;
    try {
        list->records.push_back(nullptr);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    auto* doc = ::new (at) MorvaneDocument();
    list->records.back() = doc;
    doc->arena = home->arena;
    doc->strict = home->strict;
    // owned through the construction document: morvane_document_free leaves it alone, and node
    // references and result holdings reach the construction document through it
    doc->owner = home;
    return doc;
}

// A node for the markup of a comment or processing instruction made here (see is_markup_node).
MorvaneNode* markup_part_node(MorvaneDocument* doc, std::string_view m) noexcept {
    if (m.substr(0, 4) == "<!--")
        return comment_node_new(doc, m.data() + 4, m.size() - 7);
    const std::string_view body = m.substr(2, m.size() - 4);
    const std::size_t space = body.find(' ');
    if (space == std::string_view::npos) return pi_node_new(doc, body, {});
    return pi_node_new(doc, body.substr(0, space), body.substr(space + 1));
}

// One part of an element's content as a child of `e`: a text node for a text run, a copy of a
// node (a whole subtree for an element), or the node a markup part stands for.
bool add_part(MorvaneElement* e, const StartTag::Part& part) noexcept {
    MorvaneNode* child = nullptr;
    if (part.node)
        child = const_cast<MorvaneNode*>(part.node); // linking copies a node of another document
    else if (part.markup)
        child = markup_part_node(e->doc, part.text);
    else
        child = text_node_new(e->doc, part.text.data(), part.text.size());
    return child && element_link_child(e, child, false, nullptr) == Status::ok;
}

// The element a plain element's parse would give (see builds_directly): the root of a document
// of its own, its attributes in order, its text runs as text nodes and copies of the nodes in
// its content. NULL without memory.
MorvaneElement* build_plain_element(XpathContext* ctx, std::string_view name,
                                    const StartTag& tag) noexcept {
    MorvaneDocument* doc = element_document(ctx);
    if (!doc) return nullptr;
    MorvaneElement* e = element_new(doc, name.data(), name.size());
    bool ok = e != nullptr;
    for (std::size_t i = 0; ok && i < tag.attributes.size(); ++i) {
        const auto& a = tag.attributes[i];
        ok = element_set_attribute(e, a.first, a.second.data(), a.second.size()) == Status::ok;
    }
    for (std::size_t i = 0; ok && i < tag.content.size(); ++i) ok = add_part(e, tag.content[i]);
    if (ok) ok = morvane_document_set_root(doc, e) == MORVANE_OK;
    doc->root_stands_alone = true;
    // a record that failed halfway stays with the construction document, which releases it
    return ok ? e : nullptr;
}

// ---- The constructors ----------------------------------------------------------------------------

Result* element_constructor(XpathContext* ctx, const XpathAstNode* node) noexcept {
    const std::string_view name = node->string && node->string[0] ? node->string : "e";
    Vector<const XpathAstNode*> children;
    try {
        flatten_children(node, &children);
    } catch (const std::bad_alloc&) {
        return oom(ctx);
    }
    Buffer out;
    if (!out.b) return oom(ctx);
    OutputBuffer* b = out.b;
    StartTag tag;
    output_put_char(b, '<');
    output_put(b, name.data(), name.size());
    bool declares_default = false;
    for (const XpathAstNode* c : children)
        declares_default = declares_default || (is_op(c, Op::attribute) && c->string &&
                                                std::string_view(c->string) == "xmlns");
    const char* ns = ctx->default_element_namespace;
    if (ns && ns[0] && name.find(':') == std::string_view::npos && !declares_default) {
        output_put(b, " xmlns=\"");
        put_attribute_value(b, ns);
        output_put_char(b, '"');
    }
    for (uint64_t i = 0; i < children.size(); ++i) {
        const XpathAstNode* c = children[i];
        if (c->kind != AstKind::op || ast_op(c) != Op::attribute) continue;
        const std::string_view attr = c->string ? c->string : "";
        // a namespace is declared only by a URI fixed in the expression text: a computed value
        // must not choose the namespace of the element or of anything inside it
        if ((attr == "xmlns" || attr.substr(0, 6) == "xmlns:") && !is_namespace_declaration(c))
            return fail_with_code(ctx, "XQDY0044",
                                  "XQDY0044: '%.*s' cannot be a constructed attribute", attr);
        for (uint64_t k = 0; k < i; ++k) // the parse would keep only one of them
            if (children[k]->kind == AstKind::op && ast_op(children[k]) == Op::attribute &&
                attr == std::string_view(children[k]->string ? children[k]->string : ""))
                return fail_with_code(ctx, "XQDY0025",
                                      "XQDY0025: attribute '%.*s' is constructed twice", attr);
        String value;
        if (!value_text(ctx, c, &value)) return nullptr;
        output_put_char(b, ' ');
        output_put(b, attr.data(), attr.size());
        output_put(b, "=\"");
        put_attribute_value(b, value);
        output_put_char(b, '"');
        try {
            tag.attributes.emplace_back(String(attr), std::move(value));
        } catch (const std::bad_alloc&) {
            return oom(ctx);
        }
    }
    bool atomic = false;
    for (const XpathAstNode* c : children) {
        if (c->kind == AstKind::op && ast_op(c) == Op::attribute) continue;
        if (!put_content(ctx, b, c, &atomic, &tag)) return nullptr;
    }
    if (tag.open) {
        output_put(b, "/>");
    } else {
        output_put(b, "</");
        output_put(b, name.data(), name.size());
        output_put_char(b, '>');
    }
    if (b->out_of_memory) return buffer_failure(ctx, b, "element");
    const std::string_view markup = out.view();

    // the same constructor writing the same markup gives the element it made before
    try {
        const auto made = ctx->constructed.find(ConstructedKey{node, markup});
        if (made != ctx->constructed.end()) return one_node(ctx, made->second);
    } catch (const std::bad_alloc&) {
        return oom(ctx);
    }

    // nothing to keep a document with: the markup stands for the element
    if (!ctx->document) return markup_string(ctx, markup);
    MorvaneElement* root = nullptr;
    if (builds_directly(ctx, name, tag)) {
        root = build_plain_element(ctx, name, tag);
        if (!root) return oom(ctx);
    } else {
        bool no_memory = false;
        MorvaneDocument* doc = parse_markup(markup, &no_memory);
        if (!doc) return no_memory ? oom(ctx) : markup_string(ctx, markup);
        root = doc->root;
        doc->root_stands_alone = true;
        if (xpath_keep_document(ctx, doc) != 0) return oom(ctx); // the document is freed
    }
    char* copy = static_cast<char*>(heap_alloc(markup.size() + 1));
    if (!copy) return oom(ctx);
    std::memcpy(copy, markup.data(), markup.size());
    copy[markup.size()] = '\0';
    try {
        ctx->constructed.emplace(ConstructedKey{node, std::string_view(copy, markup.size())}, root);
    } catch (const std::bad_alloc&) {
        heap_free(copy);
        return oom(ctx);
    }
    return one_node(ctx, root);
}

Result* document_constructor(XpathContext* ctx, const XpathAstNode* node) noexcept {
    Buffer out;
    if (!out.b) return oom(ctx);
    bool atomic = false;
    for (uint64_t i = 0; i < node->count; ++i)
        if (!put_content(ctx, out.b, node->children[i], &atomic, nullptr)) return nullptr;
    if (out.b->out_of_memory) return buffer_failure(ctx, out.b, "document");
    const std::string_view content = out.view();
    if (content.empty()) return markup_string(ctx, "");
    bool no_memory = false;
    MorvaneDocument* doc = parse_markup(content, &no_memory);
    if (!doc) return no_memory ? oom(ctx) : markup_string(ctx, content);
    // kept with the evaluated document, so the result can be read after the evaluation
    return context_keep_document(ctx, doc, false);
}

Result* attribute_constructor(XpathContext* ctx, const XpathAstNode* node) noexcept {
    String value;
    if (!value_text(ctx, node, &value)) return nullptr;
    const std::string_view name = node->string ? node->string : "";
    String text;
    try {
        text.reserve(3 + name.size() + value.size());
        text += kTypedMarker;
        text += 'A';
        text.append(name);
        text += '\x01';
        text.append(value);
    } catch (const std::bad_alloc&) {
        return oom(ctx);
    }
    NodeSet* set = sequence_new(1);
    ItemNode* item = set ? xpath_item_new_typed(text.data(), text.size()) : nullptr;
    if (!item || !nodeset_append_owned(set, item)) {
        nodeset_free(set);
        return oom(ctx);
    }
    Result* r = xpath_result_nodeset(set);
    return r ? r : oom(ctx);
}

Result* text_constructor(XpathContext* ctx, const XpathAstNode* node) noexcept {
    String value;
    if (!value_text(ctx, node, &value)) return nullptr;
    return markup_string(ctx, value);
}

Result* comment_constructor(XpathContext* ctx, const XpathAstNode* node) noexcept {
    String value;
    if (!value_text(ctx, node, &value)) return nullptr;
    if (!comment_text_ok(value))
        return fail_with_code(ctx, "XQDY0072",
                              "XQDY0072: comment content '%.*s' holds '--', ends with '-' or "
                              "holds a character XML does not allow",
                              value);
    String markup;
    try {
        markup.reserve(value.size() + 7);
        markup.append("<!--");
        markup.append(value);
        markup.append("-->");
    } catch (const std::bad_alloc&) {
        return oom(ctx);
    }
    Result* r = markup_item(markup);
    return r ? r : oom(ctx);
}

Result* pi_constructor(XpathContext* ctx, const XpathAstNode* node) noexcept {
    const std::string_view target = node->string ? node->string : "";
    String value;
    if (!value_text(ctx, node, &value)) return nullptr;
    // leading white space separates target and data: it is not part of the data
    std::size_t skip = 0;
    while (skip < value.size() && (value[skip] == ' ' || value[skip] == '\t' ||
                                   value[skip] == '\n' || value[skip] == '\r'))
        ++skip;
    const std::string_view data = std::string_view(value).substr(skip);
    if (check_name(target, NameRule::ncname, false).kind != OutputFaultKind::none)
        return fail_with_code(ctx, "XQDY0041",
                              "XQDY0041: '%.*s' is no processing-instruction target", target);
    if (check_pi_target(target, false) != OutputFaultKind::none)
        return fail_with_code(ctx, "XQDY0064",
                              "XQDY0064: processing-instruction target '%.*s' is reserved",
                              target);
    if (!pi_ok(target, data))
        return fail_with_code(ctx, "XQDY0026",
                              "XQDY0026: processing-instruction content '%.*s' holds '?>' or a "
                              "character XML does not allow",
                              data);
    String markup;
    try {
        markup.reserve(target.size() + data.size() + 5);
        markup.append("<?");
        markup.append(target);
        if (!data.empty()) markup += ' ';
        markup.append(data);
        markup.append("?>");
    } catch (const std::bad_alloc&) {
        return oom(ctx);
    }
    Result* r = markup_item(markup);
    return r ? r : oom(ctx);
}

} // namespace

Result* eval_constructor_op(XpathContext* ctx, const XpathAstNode* node) noexcept {
    switch (ast_op(node)) {
    case Op::element: return element_constructor(ctx, node);
    case Op::attribute: return attribute_constructor(ctx, node);
    case Op::text: return text_constructor(ctx, node);
    case Op::document: return document_constructor(ctx, node);
    case Op::pi: return pi_constructor(ctx, node);
    case Op::comment: return comment_constructor(ctx, node);
    default:
        return xpath_fail(ctx, "Operator %u is no node constructor",
                          static_cast<unsigned>(node->number));
    }
}

} // namespace morvane::xpath
