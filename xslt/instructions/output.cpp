// Output primitives: result nodes and their placement, text in its three destinations, the
// escaping of direct-string output, attribute value templates with their per-run cache, the
// string of xsl:value-of, and the text capture that computes attribute values.
#include "xslt/instructions/output.h"

#include <cstring>

#include "core/dom/document.h"
#include "core/dom/namespaces.h"
#include "core/dom/navigation.h"
#include "core/dom/node_build.h"
#include "xpath/api/compiled.h"
#include "xpath/values/convert.h"
#include "xslt/instructions/instructions.h"

namespace morvane::xslt {

namespace {

// A null pointer compares as the empty string, so an absent prefix or an absent in-scope binding
// matches an empty view.
bool same_text(const char* a, std::string_view b) noexcept {
    return std::string_view(a ? a : "") == b;
}

// Appends to the capture buffer, doubling from 64 bytes; text that cannot fit is dropped.
void capture_append(XsltRun* run, std::string_view text) noexcept {
    // The need counts the terminating NUL. From an empty buffer, 100 bytes give need 101, so the
    // capacity grows 64 → 128. If the allocation fails, the old buffer and its length stay as they
    // were and only this text is lost.
    const uint64_t need = run->text_length + text.size() + 1;
    if (need > run->text_capacity) {
        uint64_t capacity = run->text_capacity ? run->text_capacity : 64;
        while (capacity < need) capacity *= 2;
        auto* grown = static_cast<char*>(heap_alloc(capacity));
        if (!grown) return;
        if (run->text_length) std::memcpy(grown, run->text_buffer, run->text_length);
        heap_free(run->text_buffer);
        run->text_buffer = grown;
        run->text_capacity = capacity;
    }
    std::memcpy(run->text_buffer + run->text_length, text.data(), text.size());
    run->text_length += text.size();
    // The buffer stays NUL-terminated after every append, so eval_body_to_string can hand it out
    // directly as a C string.
    run->text_buffer[run->text_length] = '\0';
}

// A linear search of the run's list by exact bytes; new entries go on the front. Expressions that
// fail to compile are not cached, so they are compiled again each time they appear.
AvtCacheEntry* avt_compiled(XsltRun* run, std::string_view text) noexcept {
    for (AvtCacheEntry* e = run->avt_cache; e; e = e->next)
        if (e->length == text.size() && std::memcmp(e->text(), text.data(), text.size()) == 0)
            return e;
    // The compiler takes a NUL-terminated string, so the view is copied for the call and the copy
    // is freed right after.
    char* copy = heap_strdup(text);
    MorvaneXpathCompiled* compiled = copy ? morvane_xpath_compile(copy) : nullptr;
    heap_free(copy);
    if (!compiled) return nullptr; // empty or not an expression: contributes nothing
    // One block holds the entry and, after it, the expression text with its terminator.
    auto* e = static_cast<AvtCacheEntry*>(heap_alloc(sizeof(AvtCacheEntry) + text.size() + 1));
    if (!e) {
        morvane_xpath_compiled_free(compiled);
        return nullptr;
    }
    e->compiled = compiled;
    e->length = text.size();
    std::memcpy(e->text(), text.data(), text.size());
    e->text()[text.size()] = '\0';
    e->next = run->avt_cache;
    run->avt_cache = e;
    return e;
}

} // namespace

void result_append_node(XsltRun* run, MorvaneElement* element, MorvaneNode* node) noexcept {
    if (!element || !node) return;
    tree_append_child(element, node);
    document_mark_changed(element->doc);
    (void)run;
}

// While the result has no root element, and no temporary tree is being built, top-level nodes wait
// in first-in-first-out order; the tail pointer keeps each append constant-time.
void result_append_top(XsltRun* run, MorvaneNode* node) noexcept {
    if (!node) return;
    MorvaneDocument* doc = run->result;
    if (!doc->root && !run->temporary_depth) {
        auto* entry = static_cast<PendingTop*>(heap_alloc(sizeof(PendingTop)));
        if (!entry) return;
        *entry = PendingTop{node, nullptr};
        if (run->pending_top_tail)
            run->pending_top_tail->next = entry;
        else
            run->pending_top = entry;
        run->pending_top_tail = entry;
        return;
    }
    top_append(doc, node);
    document_mark_changed(doc);
}

MorvaneElement* result_element_new(XsltRun* run, MorvaneElement* parent,
                                   std::string_view name) noexcept {
    // Empty names are rejected before anything is allocated.
    if (name.empty()) return nullptr;
    MorvaneDocument* doc = run->result;
    MorvaneElement* e = element_new(doc, name.data(), name.size());
    if (!e) return nullptr;
    if (parent) {
        result_append_node(run, parent, e);
    } else if (!doc->root) {
        top_append(doc, e);
        doc->root = e;
        document_mark_changed(doc);
    } else {
        top_append(doc, e); // a second top-level element follows the root
        document_mark_changed(doc);
    }
    return e;
}

void result_write_text(XsltRun* run, MorvaneElement* element, std::string_view text) noexcept {
    if (text.empty()) return;
    // The order of the checks matters. Direct-string mode wins unless a capture is active. A
    // capture with no element goes to the buffer. A capture that has an element, such as content
    // of an element built inside the captured body, still makes a real text node.
    if (run->direct_string && !run->capturing_text) {
        write_escaped_text(run->string_writer, text);
        return;
    }
    if (!element && run->capturing_text) {
        capture_append(run, text);
        return;
    }
    TextNode* t = text_node_new(run->result, text.data(), text.size());
    if (!t) return;
    if (element)
        result_append_node(run, element, t);
    else
        result_append_top(run, t);
}

bool result_declare_namespace(MorvaneElement* element, std::string_view prefix,
                              std::string_view uri) noexcept {
    // The reserved prefixes are reported as declared without touching the element.
    if (!element || prefix == "xml" || prefix == "xmlns") return true;
    const std::size_t own = element_namespace_decl_count(element);
    for (std::size_t i = 0; i < own; ++i) {
        NamespaceDeclView d{};
        if (element_namespace_decl_at(element, i, &d) && same_text(d.prefix, prefix))
            return true; // never two declarations of one prefix on an element
    }
    const auto* parent = static_cast<const MorvaneElement*>(element->parent);
    // Only the parent's scope is consulted, because the element's own declarations were checked
    // above. Example: prefix "" with uri "" under a parent that has no default namespace gives
    // null, which compares as "", so nothing is declared.
    const char* in_scope = parent ? namespace_lookup(parent, prefix) : nullptr;
    if (same_text(in_scope, uri)) return true;
    const String p(prefix), u(uri);
    const Status s =
        element_add_namespace_definition(element, p.empty() ? nullptr : p.c_str(), u.c_str());
    return s != Status::no_memory;
}

void write_escaped_text(OutputBuffer* b, std::string_view text) noexcept {
    // Six bytes per input byte plus a terminator are reserved up front, so the escaper writes
    // straight into the buffer's tail.
    if (!b || text.empty() || !output_buffer_reserve(b, text.size() * 6 + 1)) return;
    CharCheck bad{};
    char* end = escape_text_into(b->text + b->length, text.data(), text.size(), false, &bad);
    // When the escaper reports failure, the length is left unchanged, so nothing of this text
    // appears.
    if (!end) return;
    b->length = static_cast<uint64_t>(end - b->text);
    *end = '\0';
    // Records whether the output now ends in a newline, taken from the unescaped text's last byte.
    b->last_newline = text.back() == '\n';
}

void write_escaped_attribute(OutputBuffer* b, std::string_view text) noexcept {
    if (!b || text.empty() || !output_buffer_reserve(b, text.size() * 6 + 1)) return;
    CharCheck bad{};
    char* end =
        escape_attribute_into(b->text + b->length, text.data(), text.size(), false, false, &bad);
    if (!end) {
        output_refuse(b, nullptr, bad, text); // a character XML cannot carry
        return;
    }
    b->length = static_cast<uint64_t>(end - b->text);
    *end = '\0';
    // Cleared after any attribute text, whatever that text ends with.
    b->last_newline = false;
}

char* avt_evaluate(XsltRun* run, const char* text, MorvaneNode* node) noexcept {
    if (!text) return heap_strdup("");
    // Text without any brace is copied as it stands.
    if (!std::strchr(text, '{') && !std::strchr(text, '}')) return heap_strdup(text);
    String out;
    try {
        out.reserve(std::strlen(text) + 32);
        const char* p = text;
        while (*p) {
            const char c = *p;
            // Doubled braces unescape to one: "a{{b}}" gives "a{b}".
            if (c == '{' && p[1] == '{') {
                out.push_back('{');
                p += 2;
                continue;
            }
            if (c == '}') {
                out.push_back('}'); // a doubled one gives one, a lone one is copied
                p += p[1] == '}' ? 2 : 1;
                continue;
            }
            if (c != '{') {
                out.push_back(c);
                ++p;
                continue;
            }
            // an expression up to its own closing brace: braces of map constructors, inline
            // function bodies and try/catch inside it nest; quotes and comments hide braces
            const char* start = p + 1;
            const char* q = start;
            char quote = 0;
            int depth = 0, comment = 0;
            for (; *q; ++q) {
                if (quote) {
                    if (*q == quote) quote = 0;
                } else if (comment) {
                    if (q[0] == '(' && q[1] == ':') ++comment, ++q;
                    else if (q[0] == ':' && q[1] == ')') --comment, ++q;
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                } else if (q[0] == '(' && q[1] == ':') {
                    comment = 1;
                    ++q;
                } else if (*q == '{') {
                    ++depth;
                } else if (*q == '}') {
                    if (depth == 0) break;
                    --depth;
                }
            }
            // Only the '{' is emitted and scanning resumes one byte later, so "x{y" comes out as
            // "x{y".
            if (!*q) { // never closed: copied as it stands
                out.push_back('{');
                ++p;
                continue;
            }
            const std::string_view expr(start, static_cast<std::size_t>(q - start));
            p = q + 1;
            AvtCacheEntry* entry = avt_compiled(run, expr);
            // An empty expression such as "{}", or one that does not compile, contributes nothing;
            // so does an evaluation that returns no result.
            if (!entry) continue;
            MorvaneXpathResult* r = xslt_eval(run, entry->compiled, node);
            if (!r) continue;
            // from version 2.0 on every item counts, joined by one space
            char* s = value_of_string(run, r);
            xpath::xpath_result_free(r);
            // A null string means memory ran out, and the whole template then yields null.
            if (!s) return nullptr;
            out.append(s);
            heap_free(s);
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return heap_strdup(out);
}

char* value_of_string(XsltRun* run, const MorvaneXpathResult* r) noexcept {
    if (!r) return nullptr;
    // from version 2.0 a number is written in the XSD canonical form, whose digits read back
    // as the same value (15 significant digits would not)
    if (r->type != xpath::ResultType::nodeset)
        return xpath::xpath_result_text(r, run->stylesheet->version_major >= 2);
    if (run->stylesheet->version_major < 2 && !(r->nodes && r->nodes->sequence))
        return xpath::xpath_result_to_string(r);
    String out;
    try {
        // Node string values are joined by single spaces: "a", "b", "c" give "a b c", and an empty
        // node set gives "".
        for (uint64_t i = 0; r->nodes && i < r->nodes->count; ++i) {
            char* s = xpath::xpath_node_string_value(r->nodes->items[i]);
            if (!s) return nullptr;
            if (i) out.push_back(' ');
            out.append(s);
            heap_free(s);
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return heap_strdup(out);
}

std::string_view leaf_text(const MorvaneNode* node) noexcept {
    if (!node) return {};
    // Text nodes read their bytes through text_node_bytes; CDATA nodes read their NUL-terminated
    // text field, where null reads as empty.
    if (node->kind == NodeKind::text) return text_node_bytes(node);
    if (node->kind == NodeKind::cdata) {
        const char* t = static_cast<const TextLeafNode*>(node)->text;
        return t ? std::string_view(t) : std::string_view();
    }
    return {};
}

char* string_value_fallback(const MorvaneNode* node) noexcept {
    if (!node) return heap_strdup("");
    switch (node->kind) {
    case NodeKind::text:
    case NodeKind::cdata:
        return heap_strdup(leaf_text(node));
    case NodeKind::element:
        break;
    default:
        return heap_strdup("");
    }
    // the text and CDATA descendants in document order, walked without recursion
    String out;
    try {
        // The walk is bounded by node, so it stops at the end of this subtree. For
        // <a>x<b>y</b>z</a> it gives "xyz".
        for (const MorvaneNode* n = static_cast<const MorvaneElement*>(node)->first_child; n;
             n = tree_next_in_subtree(n, node)) {
            if (n->kind == NodeKind::text || n->kind == NodeKind::cdata) out.append(leaf_text(n));
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return heap_strdup(out);
}

// The outer capture state is saved and replaced with an empty buffer and no output parent. Text
// written at the body's top level then reaches capture_append through result_write_text. This lets
// captures nest, for example an attribute value computed inside a captured body.
char* eval_body_to_string(XsltRun* run, const XsltInstruction* body, MorvaneNode* node) noexcept {
    const uint32_t saved_capturing = run->capturing_text;
    char* saved_buffer = run->text_buffer;
    const uint64_t saved_length = run->text_length;
    const uint64_t saved_capacity = run->text_capacity;
    MorvaneElement* saved_parent = run->output_parent;
    run->capturing_text = 1;
    run->text_buffer = nullptr;
    run->text_length = 0;
    run->text_capacity = 0;
    run->output_parent = nullptr;
    run->atomic_marker = nullptr; // a computed text ends a run of adjacent atomic values
    run_instructions(run, body, node);
    run->atomic_marker = nullptr;
    // The filled buffer passes to the caller, and the restore below keeps the outer capture's own
    // buffer. When the body wrote nothing, heap_strdup can still return null without memory.
    char* text = run->text_buffer ? run->text_buffer : heap_strdup("");
    run->capturing_text = saved_capturing;
    run->text_buffer = saved_buffer;
    run->text_length = saved_length;
    run->text_capacity = saved_capacity;
    run->output_parent = saved_parent;
    return text;
}

int exec_text(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    const char* raw = ins->text ? ins->text : "";
    // If expansion returns null because memory ran out, the raw, unexpanded text is written
    // instead.
    char* expanded = ins->expand_text ? avt_evaluate(run, raw, node) : nullptr;
    const char* text = expanded ? expanded : raw;
    // In direct-string mode the text is always escaped; disable_output_escaping has no effect on
    // this path.
    if (run->direct_string && !run->capturing_text) {
        write_escaped_text(run->string_writer, text);
    } else if (ins->disable_output_escaping && *text &&
               (run->output_parent || !run->capturing_text)) {
        // the text keeps its characters; the mark tells the writers to leave them unescaped
        TextNode* t = text_node_new(run->result, text, std::strlen(text));
        if (t) {
            t->state |= kStateNoEscape;
            if (run->output_parent)
                result_append_node(run, run->output_parent, t);
            else
                result_append_top(run, t);
        }
    } else {
        result_write_text(run, run->output_parent, text);
    }
    heap_free(expanded);
    return 0;
}

} // namespace morvane::xslt
