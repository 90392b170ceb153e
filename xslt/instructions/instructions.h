// The instruction handlers the run dispatches to, one family per file, and the attribute-set
// machinery that literal result elements, xsl:element and xsl:copy share.
#pragma once

#include "xslt/run/run.h"

namespace morvane::xslt {

// Type 0: a literal result element.
int exec_literal_element(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
// Type 1: literal text and xsl:text.
int exec_text(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;

// Template invocation and selection (in xslt/run/templates.cpp).
int exec_call_template(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_apply_templates(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_apply_imports(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_next_match(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;

// Sorting and iteration (iteration.cpp).
void sort_items(XsltRun* run, const SortKey* keys, void** items, uint64_t count) noexcept;
int exec_for_each(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_iterate(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_next_iteration(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_break(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;

// Adds the attributes of the instruction's attribute sets to the element; attributes the element
// already has are kept.
void apply_attribute_sets(XsltRun* run, const XsltInstruction* ins, MorvaneElement* element,
                          MorvaneNode* node) noexcept;
// 1 when the declaration has the requested name: equal local parts and equal namespace URIs
// (both absent or both the same).
int attribute_set_name_matches(const AttributeSet* set, const char* name, const char* uri) noexcept;
// Sets an attribute with a computed name on the element; in a namespace, a prefixed name gets its
// prefix declared and an unprefixed one a generated prefix ("xml" attributes keep theirs).
void set_computed_attribute(MorvaneElement* element, const char* name, const char* uri,
                            const char* value) noexcept;

} // namespace morvane::xslt
