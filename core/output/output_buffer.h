// The output buffer every producer of markup appends to, with the serializer's formatting
// options and indentation state, the text escapers and the per-kind writers of leaf nodes.
// Elements are written by serializer_write_subtree (serializer.h), which builds on this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/dom/node.h"
#include "core/output/output_check.h"
#include "core/runtime/platform.h"

namespace morvane {

// Options are set by the creator after output_buffer_new and never changed by the writers;
// only text, length, capacity, depth, last_newline and out_of_memory change while writing.
struct OutputBuffer {
    char* text;                        // heap; text[length] is always 0
    uint64_t length;                   // bytes written
    uint64_t capacity;                 // size of the text block
    int32_t depth;                     // nesting depth used for indentation
    int32_t indent_width;              // > 0 turns pretty-printing on
    const char* indent_string;         // non-empty: one indentation level (not owned)
    int32_t text_indent;               // non-blank text goes on its own indented line
    int32_t expand_empty;              // XML: empty elements as start and end tag
    int32_t text_makes_mixed;          // any text child, blank or not, makes content mixed
    int32_t last_newline;              // the output ends a line, as far as the writers track it
    const char* const* cdata_elements; // qualified names of CDATA-section elements (not owned)
    uint64_t cdata_element_count;
    int32_t html;
    int32_t html_indent;
    int32_t xhtml;
    const char* encoding;  // for the XHTML meta element; NULL reads as "UTF-8"
    int32_t out_of_memory; // a reserve failed, or `fault` is set: nothing more is appended
    uint32_t max_char;     // 0xFF (ISO-8859-1) or 0x7F (US-ASCII): the text is transcoded
                           // afterwards (see serializer.cpp); 0 for UTF-8
    int32_t hooked;        // text comes from the thread's memory hooks (see output_buffer_new)
    OutputFault fault;     // why the writers refused the content (kind none: they did not)
};

// Records why the output cannot be written well-formed (the first reason only) and stops the
// writers as a failed reserve does: the serialization gives no text.
void output_refuse(OutputBuffer* b, const MorvaneNode* node, OutputFaultKind kind,
                   uint32_t value = 0, std::string_view text = {},
                   const MorvaneAttribute* attribute = nullptr) noexcept;
inline void output_refuse(OutputBuffer* b, const MorvaneNode* node, CharCheck c,
                          std::string_view text = {},
                          const MorvaneAttribute* attribute = nullptr) noexcept {
    output_refuse(b, node, c.kind, c.value, text, attribute);
}

// Output that must follow the XML rules: everything but HTML (XHTML is XML).
inline bool output_is_xml(const OutputBuffer* b) noexcept {
    return !b->html;
}

// Copies n bytes; short copies (names, runs between escapes) avoid a library call.
inline char* copy_bytes(char* d, const char* s, std::size_t n) noexcept {
    if (n > 16) {
        std::memcpy(d, s, n);
    } else if (n >= 8) {
        std::memcpy(d, s, 8);
        std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(d, s, 4);
        std::memcpy(d + n - 4, s + n - 4, 4);
    } else if (n) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
    return d + n;
}

// A buffer holding "" in a 1024-byte block; NULL when memory runs out.
OutputBuffer* output_buffer_new(int32_t indent_width) noexcept;
void output_buffer_free(OutputBuffer* b) noexcept;

bool output_buffer_grow(OutputBuffer* b, uint64_t n) noexcept;

// Makes room for n more bytes after `length`. Writers reserve what they append plus one byte
// for the terminating 0. A failed reserve sets out_of_memory, which is sticky: every later
// reserve fails too, so the output is never silently cut in the middle and then continued.
inline bool output_buffer_reserve(OutputBuffer* b, uint64_t n) noexcept {
    if (MORVANE_LIKELY(b->capacity - b->length >= n && !b->out_of_memory)) return true;
    return output_buffer_grow(b, n);
}

// Grows the block to n bytes when it is smaller, ignoring failure: a size hint that saves the
// copies of repeated doubling (untouched pages of a large block cost nothing).
void output_buffer_hint(OutputBuffer* b, uint64_t n) noexcept;

// Appends n bytes; last_newline follows the last byte.
inline void output_put(OutputBuffer* b, const char* s, std::size_t n) noexcept {
    if (n == 0 || !output_buffer_reserve(b, n + 1)) return;
    copy_bytes(b->text + b->length, s, n);
    b->length += n;
    b->text[b->length] = 0;
    b->last_newline = s[n - 1] == '\n';
}
inline void output_put(OutputBuffer* b, const char* s) noexcept {
    output_put(b, s, std::strlen(s));
}
inline void output_put_char(OutputBuffer* b, char c) noexcept {
    if (!output_buffer_reserve(b, 2)) return;
    b->text[b->length++] = c;
    b->text[b->length] = 0;
    b->last_newline = c == '\n';
}

// Hands the text over as a malloc'd string (the buffer is released). NULL when the buffer ran
// out of memory during the serialization or the copy fails: a partial text is never returned.
// Without memory hooks the text block itself is handed over; with hooks it is copied out.
char* output_buffer_take(OutputBuffer* b) noexcept;

// Appends the indentation for `depth` (nothing without indentation, or in HTML output without
// html_indent). last_newline is left as it was.
void output_write_indent(OutputBuffer* b) noexcept;
// The same for an explicit depth.
void output_write_indent_at(OutputBuffer* b, int32_t depth) noexcept;
// Bytes output_write_indent_at would append.
uint64_t output_indent_bytes(const OutputBuffer* b, int32_t depth) noexcept;

// A line feed when indentation is on, unless text_indent is set and the output ends a line.
inline void output_conditional_break(OutputBuffer* b) noexcept {
    if (b->indent_width > 0 && (!b->text_indent || !b->last_newline)) {
        output_put_char(b, '\n');
        b->last_newline = 1;
    }
}

// Element content escaping into reserved memory (at most 5 bytes per input byte): "&", "<",
// ">" and carriage return are replaced, so that a re-parse gives back the same characters.
// Returns the end of the written bytes (no terminating 0). With `check` (XML output) the
// characters are checked against the XML 1.0 Char production on the way: the first one that
// fails gives NULL and its reason in *bad.
char* escape_text_into(char* dst, const char* src, std::size_t length, bool check,
                       CharCheck* bad) noexcept;
// Attribute value escaping into reserved memory (at most 6 bytes per input byte). In HTML mode
// tab and line feed stay raw and nothing is checked; `url` percent-encodes bytes outside
// 0x21..0x7E (HTML href, src, name). In XML mode NULL and *bad as for escape_text_into.
char* escape_attribute_into(char* dst, const char* src, std::size_t length, bool html, bool url,
                            CharCheck* bad) noexcept;
// Namespace URI escaping for declarations: an XML attribute value (", &, <, >, tab, line feed
// and carriage return escaped); NULL and *bad for a character that is not an XML 1.0 Char.
inline char* escape_ns_uri_into(char* dst, const char* src, std::size_t length,
                                CharCheck* bad) noexcept {
    return escape_attribute_into(dst, src, length, false, false, bad);
}

// Appends escaped element content of the node n (text or CDATA), refusing characters XML does
// not allow in XML output.
void output_put_escaped_text(OutputBuffer* b, const MorvaneNode* n, const char* s,
                             std::size_t length) noexcept;

void write_qualified_name(OutputBuffer* b, const char* prefix, const char* name,
                          std::size_t name_length) noexcept;
// Writes the NUL-terminated text of the node as CDATA sections split at "]]>"; blank text is
// written as escaped text.
void write_cdata_wrapped_text(OutputBuffer* b, const MorvaneNode* node, const char* text) noexcept;
// n bytes as CDATA sections split at "]]>", blank or not. In XML output the characters are
// checked and the node is refused for a bad one; a NULL node means they were checked before.
void write_cdata_sections(OutputBuffer* b, const MorvaneNode* node, const char* text,
                          std::size_t n) noexcept;

// Whether a comment or PI of the node can be written in this output (XML: no "--" or final
// "-", a target that is a Name other than "xml", no "?>" in the data, XML characters, and
// none above U+00FF in Latin-1 output; HTML: nothing that would end it early). On false the
// buffer has been refused.
bool output_check_comment(OutputBuffer* b, const MorvaneNode* node, std::string_view text) noexcept;
bool output_check_pi(OutputBuffer* b, const MorvaneNode* node, std::string_view target,
                     std::string_view data) noexcept;

// Per-kind writers of leaf nodes; a NULL node writes nothing.
void write_text_node(const MorvaneNode* n, OutputBuffer* b) noexcept;
void write_comment_node(const MorvaneNode* n, OutputBuffer* b) noexcept;
void write_cdata_node(const MorvaneNode* n, OutputBuffer* b) noexcept;
void write_pi_node(const MorvaneNode* n, OutputBuffer* b) noexcept;
void write_doctype_node(const MorvaneNode* n, OutputBuffer* b) noexcept;
void write_entity_ref_node(const MorvaneNode* n, OutputBuffer* b) noexcept;

using NodeWriterFn = void (*)(const MorvaneNode*, OutputBuffer*) noexcept;
struct NodeKindWriter {
    NodeWriterFn writer; // NULL: the kind is skipped
    const char* kind_name;
    NodeKind kind;
};
// Indexed by NodeKind, 0 to 10.
extern const NodeKindWriter kNodeKindWriters[11];

// Dispatches on the node's kind; unknown kinds and the XPath-only kinds write nothing.
void write_node(const MorvaneNode* n, OutputBuffer* b) noexcept;

} // namespace morvane
