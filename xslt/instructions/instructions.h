// The instruction handlers the run dispatches to, one family per file, and the attribute-set
// machinery that literal result elements, xsl:element and xsl:copy share.
#pragma once

#include <string_view>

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

// Sorting and iteration (iteration.cpp). expand_sort_keys: the keys of one sort with their
// attribute value templates expanded at the sorting instruction's context node, held by `own`
// (the keys themselves when none has one); NULL when memory runs out (the run is failed).
// sort_items expands them itself.
const SortKey* expand_sort_keys(XsltRun* run, const SortKey* keys, MorvaneNode* context,
                                Vector<SortKey>* own) noexcept;
void sort_items(XsltRun* run, const SortKey* keys, MorvaneNode* context, void** items,
                uint64_t count) noexcept;
// The order of two key strings under one xsl:sort (its data type, case order and direction).
int sort_key_compare(const String& a, const String& b, const SortKey* key) noexcept;
int exec_for_each(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_iterate(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_next_iteration(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_break(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;

// Computed nodes and messages (computed.cpp).
int exec_element(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_attribute(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_comment(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_processing_instruction(XsltRun* run, const XsltInstruction* ins,
                                MorvaneNode* node) noexcept;
int exec_message(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_func_result(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;

// Control, values and sequences (control.cpp).
int exec_if(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_choose(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_value_of(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_sequence(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_evaluate(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_analyze_string(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_body(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_namespace(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
// xsl:on-empty: runs the first xsl:on-empty among the element instruction's children (for
// xsl:element, xsl:copy and literal result elements whose content wrote no child and no
// attribute).
int run_on_empty(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
// The xsl:on-non-empty instructions of a list that run_instructions is running: begin marks the
// output where the list starts (NULL, with the run failed, when memory runs out), slot keeps
// where one of them stands, and end, given the list's result, runs them at the list's end when
// the rest of the list wrote something, moves what they write to their places, and releases the
// record; it returns the list's result.
struct OnNonEmpty;
OnNonEmpty* on_non_empty_begin(XsltRun* run) noexcept;
bool on_non_empty_slot(XsltRun* run, OnNonEmpty* deferred, const XsltInstruction* ins) noexcept;
int on_non_empty_end(XsltRun* run, OnNonEmpty* deferred, int result, MorvaneNode* node) noexcept;
int exec_where_populated(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_try(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;

// Copying (copy.cpp). copy_element_deep: the element with its subtree under the parent (NULL:
// the top level), declaring on the copy only the in-scope namespaces the result does not bind
// there already; 0, or -1 when it cannot be made (the run failed).
int exec_copy_of(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_copy(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int copy_element_deep(XsltRun* run, MorvaneElement* source, MorvaneElement* parent) noexcept;
// Writes one item of a selection as xsl:copy-of does (nodes copied, atomic values as text with
// one space between adjacent ones); 0, or non-zero to stop (failure, direct mode left).
int copy_item(XsltRun* run, const void* item) noexcept;
// Writes an atomic value's text, after one space when the output ends with another atomic value.
void write_atomic_text(XsltRun* run, std::string_view text) noexcept;
// The same for a heap text made for it (NULL: memory ran out, which fails the run), freed here;
// 0, or -1 when the run has failed.
int write_atomic_owned(XsltRun* run, char* text) noexcept;
// True, with the direct-string mode abandoned, when the run writes text directly: tree output
// needs the second attempt in tree mode.
bool leave_direct_mode(XsltRun* run) noexcept;

// xsl:number (numbering.cpp).
int exec_number(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
// Parts of it, for tests: the text of numbers formatted by a picture, and the number a letter or
// roman token gives ("0" and other tokens: decimal).
void format_number_list(const uint64_t* numbers, uint64_t count, std::string_view picture,
                        const XsltInstruction* ins, String& out);
void format_number_token(uint64_t n, char token, String& out);
int is_format_token_start(uint32_t cp) noexcept;
int number_count_matches(const XsltInstruction* ins, const void* candidate, const void* numbered,
                         MorvaneDocument* doc, XsltRun* run) noexcept;
int number_from_matches(const XsltInstruction* ins, const void* node, MorvaneDocument* doc,
                        XsltRun* run) noexcept;
uint64_t number_sibling_position(const XsltInstruction* ins, const void* node, const void* numbered,
                                 MorvaneDocument* doc, XsltRun* run) noexcept;
uint64_t number_any_position(const XsltInstruction* ins, const void* node, MorvaneDocument* doc,
                             XsltRun* run) noexcept;
MorvaneXpathResult* number_pattern_eval(XsltRun* run, const MorvaneXpathCompiled* expr,
                                        MorvaneDocument* doc, MorvaneNode* node);
void numbering_cache_free(NumberingCache* cache) noexcept;

// Grouping and merging (grouping.cpp).
int exec_for_each_group(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
int exec_merge(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;

// Adds the attributes of the instruction's attribute sets to the element; attributes the element
// already has are kept.
void apply_attribute_sets(XsltRun* run, const XsltInstruction* ins, MorvaneElement* element,
                          MorvaneNode* node) noexcept;
// 1 when the declaration has the requested name: equal local parts and equal namespace URIs
// (both absent or both the same).
int attribute_set_name_matches(const AttributeSet* set, const char* name, const char* uri) noexcept;
// Sets an attribute with a computed name on the element; in a namespace, a prefixed name gets its
// prefix declared and an unprefixed one a generated prefix ("xml" attributes keep theirs).
// false when memory ran out (the attribute or its declaration is then missing).
[[nodiscard]] bool set_computed_attribute(MorvaneElement* element, const char* name,
                                          const char* uri, const char* value) noexcept;

} // namespace morvane::xslt
