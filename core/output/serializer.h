// The serializer: the element subtree writer every producer of markup uses, the whole-document
// writer with its options, and the HTML and XHTML output tables.
#pragma once

#include <cstdint>

#include "core/output/output_buffer.h"
#include "morvane.h"

namespace morvane {

// The options through which the exported calls and the XSLT processor drive
// serializer_write_document (fields in this order).
struct SerializeOptionsInternal {
    const char* const* cdata_elements; // qualified names of CDATA-section elements (not owned)
    uint64_t cdata_element_count;
    int32_t html_mode; // -1 XML, 1 HTML, other values the document's own mode
    int32_t text_indent;
    int32_t expand_empty;
    int32_t text_makes_mixed;
    // The XHTML rules: 1 as an XHTML 1.0 document type asks (an html element without namespace
    // is put into the XHTML one); 2 the xhtml output method (elements of the XHTML namespace
    // only, HTML5 void elements empty too), 3 the same without the Content-Type meta element.
    int32_t xhtml;
    const char* indent_string;
    int32_t html_indent;
    int32_t keep_utf8; // ISO-8859-1 and US-ASCII output: check as for that encoding and declare
                       // it, but leave the text in UTF-8 for the caller's output_transcode
    // The result of a transformation: the declaration always ends its line, doctype_line follows
    // it, the top level may hold text (escaped) and elements after the root, written without
    // line breaks between them, and indented output ends with a line feed. ISO-8859-1 and
    // US-ASCII output is converted whether or not a declaration names it.
    int32_t result_tree;
    const char* doctype_line; // result_tree: a whole document type line, written as it stands
};

// Appends the element with all its descendants. top_level 1 writes it as a whole serialization
// (no indentation before it, no line break after it); 0 as a nested element. Nothing for NULL
// or an element without a name. Iterative: depth is limited only by memory.
void serializer_write_subtree(MorvaneElement* element, OutputBuffer* b, int32_t top_level) noexcept;

// The whole document as a malloc'd string; NULL for NULL, a document without any top-level
// node, when memory runs out, or when the content cannot be written well-formed: then
// `fault` (when given) says which node and why (kind none: memory or nothing to write).
char* serializer_write_document(MorvaneDocument* doc, const SerializeOptions* options,
                                const SerializeOptionsInternal* internal,
                                OutputFault* fault = nullptr) noexcept;

// ---- Output encodings -----------------------------------------------------------------------

// The highest character an encoding name writes as itself: 0xFF for ISO-8859-1 (ISO_8859-1,
// ISO8859-1, LATIN1, LATIN-1, ISO-LATIN-1), 0x7F for US-ASCII (ASCII), 0 for any other name:
// its text stays UTF-8. ASCII case is ignored.
uint32_t output_encoding_max_char(const char* encoding) noexcept;
// The name a declaration or meta charset gives for output asked in this encoding: the name
// itself for UTF-8 and the two encodings above, "UTF-8" for every other (the bytes stay UTF-8).
const char* output_encoding_label(const char* encoding) noexcept;
// n bytes of UTF-8 with every character above max_char (0xFF or 0x7F) as a decimal character
// reference and the others as one byte each; bytes that are not UTF-8 are copied. A malloc'd
// text (its length through out_length when given), NULL when memory runs out.
char* output_transcode(const char* text, std::size_t n, uint32_t max_char,
                       std::size_t* out_length) noexcept;
// The same conversion appended to a buffer (with max_char 0 the bytes are appended as they are).
void output_put_transcoded(OutputBuffer* b, const char* text, std::size_t n,
                           uint32_t max_char) noexcept;

// ---- HTML and XHTML -------------------------------------------------------------------------

inline constexpr uint8_t kHtmlVoid = 1;
inline constexpr uint8_t kHtmlInline = 2;
inline constexpr uint8_t kHtmlBlock = 4;
inline constexpr uint8_t kHtmlRawText = 8;

inline constexpr const char* kXhtmlNamespace = "http://www.w3.org/1999/xhtml";

// Flags of an element in the HTML element table (case-insensitive); 0 when the element has a
// prefix or is not in the table.
uint8_t html_element_flags(const MorvaneElement* e) noexcept;
// Whether the name is one of the XHTML elements written as "<name />" when empty.
bool xhtml_empty_element(const char* name) noexcept;
// 0 when a child of the node (for a document: a top-level node) is a meta element that declares
// the encoding: an http-equiv of Content-Type (ASCII case ignored) or a charset attribute; 1
// otherwise.
int head_lacks_content_type_meta(const MorvaneNode* node) noexcept;
void write_content_type_meta(OutputBuffer* b) noexcept;
// HTML line-break rules: a block element followed by a non-text sibling, not inside a p-name.
bool html_block_rule(const MorvaneElement* e, uint8_t flags) noexcept;
bool html_nested_block(const MorvaneElement* e, uint8_t flags) noexcept;
inline bool html_p_name(const char* name) noexcept {
    return name && name[0] == 'p';
}

} // namespace morvane
