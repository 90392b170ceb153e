// The output primitives every handler writes through: result nodes in tree mode, the text
// capture of attribute values and similar texts, the direct-to-string writer, escaping,
// attribute value templates and the string rule of xsl:value-of.
#pragma once

#include <cstdint>
#include <string_view>

#include "xslt/run/run.h"

namespace morvane::xslt {

// Appends the node as last child of the element (nothing for NULL) and marks the result changed.
void result_append_node(XsltRun* run, MorvaneElement* element, MorvaneNode* node) noexcept;
// Places a node at the top level of the result document after its last top-level node, or on
// the pending list while the document has no element yet.
void result_append_top(XsltRun* run, MorvaneNode* node) noexcept;
// A new element of the current result document (name "p:local" gets prefix p), appended under
// the parent, or at the top level: the first becomes the root, later ones follow it. NULL when
// memory runs out or the name is empty.
MorvaneElement* result_element_new(XsltRun* run, MorvaneElement* parent,
                                   std::string_view name) noexcept;
// Writes text to the current output: the string writer in direct mode, a text node under the
// element, the capture buffer, or a top-level text node. Empty text does nothing.
void result_write_text(XsltRun* run, MorvaneElement* element, std::string_view text) noexcept;
// Declares prefix (empty: the default namespace) as uri on the element unless the element
// already declares that prefix or the binding in scope from its parent is the same ("" for an
// undeclared default namespace). False when memory runs out.
bool result_declare_namespace(MorvaneElement* element, std::string_view prefix,
                              std::string_view uri) noexcept;

// Escaped text into the direct-string writer: element content (& < > and CR) and attribute
// values (also " tab and line feed), through the serializer's escaping tables.
void write_escaped_text(OutputBuffer* b, std::string_view text) noexcept;
void write_escaped_attribute(OutputBuffer* b, std::string_view text) noexcept;

// An attribute value template expanded at the node: a new heap string ("" for NULL), NULL only
// when memory runs out. A failing expression records the run's failure and adds nothing; one
// that does not compile adds nothing.
char* avt_evaluate(XsltRun* run, const char* text, MorvaneNode* node) noexcept;
// The string xsl:value-of writes for a result: the first node before version 2, every item
// joined by spaces from version 2 (and for sequences); a number in the XPath 1.0 form before
// version 2, in the XSD canonical form from version 2. NULL when memory runs out.
char* value_of_string(XsltRun* run, const MorvaneXpathResult* r) noexcept;
// The text of a text or CDATA node (empty for other kinds), without copying.
std::string_view leaf_text(const MorvaneNode* node) noexcept;
// The text content of a text, CDATA or element node ("" for others); NULL without memory.
char* string_value_fallback(const MorvaneNode* node) noexcept;
// Runs a body with its text captured instead of written: a new heap string ("" when it wrote
// nothing), NULL only when memory runs out.
char* eval_body_to_string(XsltRun* run, const XsltInstruction* body, MorvaneNode* node) noexcept;

} // namespace morvane::xslt
