// A finished run written out: the text of the result as the stylesheet's output settings ask,
// character maps over serialized text, and secondary result documents written to files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morvane.h"
#include "xslt/compile/stylesheet.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

// Runs the stylesheet over the source and returns the result as text (a malloc'd string the
// caller releases with morvane_free_string): the direct-string output behind its declaration,
// the text nodes for the text method, else the serialized result document with its declaration,
// document type line, the nodes outside the root element, the character maps and the
// conversion to ISO-8859-1 or US-ASCII. NULL for NULL arguments, a failing parameter, a failed
// run, content the output encoding cannot hold outside text and attribute values, or no memory.
char* xslt_apply_to_string(MorvaneXslt* xslt, MorvaneDocument* source,
                           const MorvaneXsltParam* params, uint64_t count) noexcept;

// 1 when the result is written with the HTML method: method="html", or no method given and a
// root element without a namespace named "html" in any case.
int output_is_html(const Stylesheet* stylesheet, const MorvaneElement* root) noexcept;

// Adds <meta charset="encoding"> as the first child of the root's first "head" child, unless
// that head already has a meta element with a charset or http-equiv attribute.
void html_insert_meta_charset(MorvaneDocument* doc, const char* encoding) noexcept;

// Whether use-character-maps names a map with at least one mapping.
bool uses_character_maps(const Stylesheet* stylesheet) noexcept;

// The stylesheet's character maps (those use-character-maps names) applied to serialized UTF-8
// text (*text, a malloc'd string of *length bytes): text content and attribute values are
// mapped, names and markup are not. With max_char 0xFF or 0x7F the text, replacements included,
// is converted to ISO-8859-1 or US-ASCII in the same pass (see output_transcode). The text is
// replaced by the new one when anything changed, and kept when nothing did; false when memory
// runs out (the text is kept then, unmapped).
bool apply_character_maps(const Stylesheet* stylesheet, char** text, std::size_t* length,
                          uint32_t max_char) noexcept;

// The nodes the run wrote at the top level before the result had an element, put into the
// result document ahead of its root element (after everything else when it has none).
void result_link_pending(XsltRun* run) noexcept;

// xsl:result-document: the body written into a document of its own, serialized as UTF-8 XML
// with a declaration and the character maps, into the file its href (an attribute value
// template) names, where the run's ResultPlace allows (by default inside the folder only,
// directories on the way made there). A file that cannot or may not be written fails the run
// with a message naming the path.
int exec_result_document(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;

} // namespace morvane::xslt
