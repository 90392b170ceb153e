// A finished run written out: the text of the result as the stylesheet's output settings ask,
// character maps over serialized text, and secondary result documents written to files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "morvane.h"
#include "xslt/compile/stylesheet.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

// The serialization settings of one result: the stylesheet's unnamed xsl:output, or those
// overridden by the attributes of an xsl:result-document. The texts and lists are borrowed.
struct OutputSettings {
    uint32_t method_text = 0;
    uint32_t method_html = 0;
    uint32_t method_given = 0;
    uint32_t method_xhtml = 0; // XML written with the XHTML rules; 2: no Content-Type meta
    int32_t indent = -1; // -1 not given, 1 yes, 0 no
    uint32_t omit_xml_declaration = 0;
    const char* encoding = nullptr;
    const char* version = nullptr;
    const char* doctype_system = nullptr;
    const char* doctype_public = nullptr;
    int32_t standalone = -1; // -1 not given, 1 yes, 0 no
    const StringList* cdata_elements = nullptr;
    const StringList* character_maps = nullptr; // the names use-character-maps gives
};

// Settings that own their texts: those an xsl:result-document's attributes give.
struct OwnedOutput {
    OutputSettings settings;
    std::vector<char*> texts; // the expanded attribute values the settings point into
    StringList cdata{};
    StringList maps{};
    OwnedOutput() = default;
    OwnedOutput(const OwnedOutput&) = delete;
    OwnedOutput& operator=(const OwnedOutput&) = delete;
    ~OwnedOutput();
};

// The stylesheet's settings overridden by the serialization attributes of an xsl:result-document
// (attribute value templates expanded at the node). False with the run failed: a value outside
// its fixed form (XTDE0030) or no memory.
bool result_output_settings(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node,
                            OwnedOutput* out) noexcept;

// The settings of the stylesheet's unnamed xsl:output.
OutputSettings stylesheet_output_settings(const Stylesheet* stylesheet) noexcept;

// A result written as text with these settings: the text method's text (with the character
// maps), the serialized document with its declaration, document type line, the nodes outside
// the root element (`pending` first), character maps and encoding, or the declaration and the
// top-level nodes of a document without root element. A malloc'd string; NULL when the result
// cannot be written or memory runs out.
char* serialize_result(const Stylesheet* stylesheet, const OutputSettings& settings,
                       PendingTop* pending, MorvaneDocument* doc) noexcept;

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
int output_is_html(const OutputSettings& settings, const MorvaneElement* root) noexcept;

// Adds <meta charset="encoding"> as the first child of the root's first "head" child, unless
// that head already has a meta element with a charset or http-equiv attribute.
void html_insert_meta_charset(MorvaneDocument* doc, const char* encoding) noexcept;

// Whether the settings' use-character-maps names a map with at least one mapping.
bool uses_character_maps(const Stylesheet* stylesheet, const OutputSettings& settings) noexcept;

// The stylesheet's character maps (those the settings' use-character-maps names) applied to
// serialized UTF-8 text (*text, a malloc'd string of *length bytes): text content and attribute
// values are mapped, names and markup are not; with plain_text (the text method) every
// character is. With max_char 0xFF or 0x7F the text, replacements included,
// is converted to ISO-8859-1 or US-ASCII in the same pass (see output_transcode). The text is
// replaced by the new one when anything changed, and kept when nothing did; false when memory
// runs out (the text is kept then, unmapped).
bool apply_character_maps(const Stylesheet* stylesheet, const OutputSettings& settings,
                          char** text, std::size_t* length, uint32_t max_char,
                          bool plain_text) noexcept;

// The nodes the run wrote at the top level before the result had an element, put into the
// result document ahead of its root element (after everything else when it has none).
void result_link_pending(XsltRun* run) noexcept;

// xsl:result-document: the body written into a document of its own, serialized with the
// stylesheet's output settings overridden by the instruction's attributes, into the file its
// href (an attribute value template) names, where the run's ResultPlace allows (by default
// inside the folder only, directories on the way made there). A file that cannot or may not be
// written fails the run with a message naming the path; two writes of one path fail it with
// XTDE1490. Without href the document becomes the principal result (see
// result_take_principal).
int exec_result_document(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;

// After the run: the document an href-less xsl:result-document wrote becomes the run's result,
// and its settings those of the principal output. False, with the run failed (XTDE1490), when
// the run also wrote the principal result itself.
bool result_take_principal(XsltRun* run) noexcept;
// The settings of the principal output: those of an href-less xsl:result-document, else NULL.
const OutputSettings* principal_output_settings(const XsltRun* run) noexcept;
// Releases what the run's result documents kept (the run's `result_documents`).
void result_documents_free(ResultDocuments* state) noexcept;

} // namespace morvane::xslt
