// The instruction tree of a compiled stylesheet: one XsltInstruction per element of a body (and
// per top-level variable or parameter), with its expressions, names, flags and its own body.
// Records are heap records owned by the list that holds them; runs only read them.
#pragma once

#include <cstdint>
#include <cstring>

#include "morvane.h"

namespace morvane::xslt {

struct MatchPattern;
struct StylesheetCompileContext;

// The instruction types, listed once: enum value, number (runs dispatch on it) and the name the
// dump prints.
#define MORVANE_XSLT_INSTRUCTIONS(X)                                                               \
    X(literal_element, 0, "literal")                                                               \
    X(text, 1, "text")                                                                             \
    X(value_of, 2, "value-of")                                                                     \
    X(sequence, 3, "sequence")                                                                     \
    X(for_each, 4, "for-each")                                                                     \
    X(if_, 5, "if")                                                                                \
    X(choose, 6, "choose")                                                                         \
    X(when, 7, "when")                                                                             \
    X(otherwise, 8, "otherwise")                                                                   \
    X(variable, 9, "variable")                                                                     \
    X(with_param, 10, "with-param")                                                                \
    X(call_template, 11, "call-template")                                                          \
    X(apply_templates, 12, "apply-templates")                                                      \
    X(copy_of, 13, "copy-of")                                                                      \
    X(copy, 14, "copy")                                                                            \
    X(element, 15, "element")                                                                      \
    X(attribute, 16, "attribute")                                                                  \
    X(comment, 17, "comment")                                                                      \
    X(processing_instruction, 18, "processing-instruction")                                        \
    X(message, 19, "message")                                                                      \
    X(number, 20, "number")                                                                        \
    X(unused, 21, "unused")                                                                        \
    X(apply_imports, 22, "apply-imports")                                                          \
    X(func_result, 23, "func:result")                                                              \
    X(iterate, 24, "iterate")                                                                      \
    X(next_iteration, 25, "next-iteration")                                                        \
    X(break_, 26, "break")                                                                         \
    X(for_each_group, 27, "for-each-group")                                                        \
    X(evaluate, 28, "evaluate")                                                                    \
    X(analyze_string, 29, "analyze-string")                                                        \
    X(matching_substring, 30, "matching-substring")                                                \
    X(non_matching_substring, 31, "non-matching-substring")                                        \
    X(try_, 32, "try")                                                                             \
    X(catch_, 33, "catch")                                                                         \
    X(on_non_empty, 34, "on-non-empty")                                                            \
    X(where_populated, 35, "where-populated")                                                      \
    X(next_match, 36, "next-match")                                                                \
    X(fork, 37, "fork")                                                                            \
    X(namespace_, 38, "namespace")                                                                 \
    X(document, 39, "document")                                                                    \
    X(on_completion, 40, "on-completion")                                                          \
    X(merge, 41, "merge")                                                                          \
    X(merge_source, 42, "merge-source")                                                            \
    X(merge_key, 43, "merge-key")                                                                  \
    X(merge_action, 44, "merge-action")                                                            \
    X(map, 45, "map")                                                                              \
    X(map_entry, 46, "map-entry")                                                                  \
    X(result_document, 47, "result-document")                                                      \
    X(on_empty, 48, "on-empty")                                                                    \
    X(other, 49, "other")

enum class InstructionType : int32_t {
#define MORVANE_X(name, number, text) name = number,
    MORVANE_XSLT_INSTRUCTIONS(MORVANE_X)
#undef MORVANE_X
};
inline constexpr int32_t kInstructionTypeCount = 50;
// The dump name of a type ("?" outside the table).
const char* instruction_type_name(InstructionType type) noexcept;

// One attribute of a literal result element, value as written (an attribute value template).
struct LiteralAttribute {
    char* name;
    char* value;
    LiteralAttribute* next;
};

// One xsl:sort.
struct SortKey {
    MorvaneXpathCompiled* select; // NULL when absent or empty
    uint32_t numeric;             // data-type="number"
    uint32_t descending;          // order="descending"
    int32_t case_order;           // 1 upper-first, 0 other value, -1 absent
    // The text of order, data-type and case-order when it holds an expression (a "{"): the
    // sort expands it at its instruction's context node and sets the field above from it.
    // NULL for a plain value, which the fields above already hold.
    char* order_avt;
    char* data_type_avt;
    char* case_order_avt;
    SortKey* next;
};

struct XsltInstruction {
    InstructionType type;
    XsltInstruction* next; // next instruction of the same body
    XsltInstruction* body; // first instruction of the contained body
    // xsl:try only: its xsl:catch elements (type 33) in order, chained along `next`; the try's
    // body ends before the first.
    XsltInstruction* catch_handler;
    MorvaneXpathCompiled* test;   // if, when; map-entry: its key
    MorvaneXpathCompiled* select; // select; evaluate: its xpath attribute
    LiteralAttribute* attributes; // literal result element, document order
    char* name; // name; literal: qualified name; apply-templates: mode; result-document: href;
                // catch: its errors attribute; other (49): the local name
    char* namespace_uri;   // literal, element, attribute; element: NULL for namespace=""
    char* text;            // xsl:text content or a literal text
    uint32_t number_level; // 0 single, 1 multiple, 2 any
    MorvaneXpathCompiled* number_value;
    MorvaneXpathCompiled* number_count; // parameters: their "default" (param_default)
    MorvaneXpathCompiled* number_from;
    char* number_format; // "1" when absent
    uint32_t grouping_size;
    uint32_t start_at; // merge-key: 1 for order="descending" (merge_descending)
    char grouping_separator;
    SortKey* sort_keys;
    MorvaneXpathCompiled* group_key; // group-by, else group-adjacent
    uint32_t group_adjacent;
    MatchPattern* group_starting_with; // alternatives chained along `next`
    MatchPattern* group_ending_with;
    MatchPattern*
        count_pattern; // xsl:number count and from, alternatives chained; NULL when absent
    MatchPattern* from_pattern;
    MorvaneXpathCompiled* context_item;
    char* regex;
    char* regex_flags;
    char** attribute_set_names;
    char** attribute_set_uris; // NULL entry for an unprefixed name
    uint64_t attribute_set_count;
    uint64_t attribute_set_capacity;
    MorvaneXpathNsSet* namespaces; // prefixes in scope, for XPath; borrowed from the stylesheet
    char** result_ns_prefixes;
    char** result_ns_uris;
    uint64_t result_ns_count;
    uint64_t result_ns_capacity;
    char* result_default_ns;
    int64_t result_default_ns_index; // -1 when none
    int32_t terminate;
    int32_t tunnel;
    uint32_t is_param;
    int32_t select_is_dot;
    char* select_attribute;
    uint32_t expand_text;
    int32_t disable_output_escaping;
    char* letter_value;

    MorvaneXpathCompiled* param_default() const noexcept { return number_count; }
    uint32_t merge_descending() const noexcept { return start_at; }
};

// True when the node is an element of the XSLT namespace (or an "xsl:" element whose prefix is
// bound to nothing) with that local name.
bool xsl_element_is(const MorvaneNode* node, const char* local_name) noexcept;

// One stylesheet element; NULL when no record could be made, or for an xsl:catch outside an
// xsl:try (which also sets the context's error flag).
XsltInstruction* compile_instruction(StylesheetCompileContext* ctx, MorvaneElement* e) noexcept;
// The instructions of an element's children (or of a document node's top-level nodes).
XsltInstruction* compile_body(StylesheetCompileContext* ctx, MorvaneNode* node) noexcept;
SortKey* compile_sort_keys(StylesheetCompileContext* ctx, MorvaneElement* e) noexcept;
// The attribute sets named by use-attribute-sets (on a literal result element: the attribute
// of that name in the XSLT namespace).
uint64_t compile_use_attribute_sets(XsltInstruction* ins, MorvaneElement* e,
                                    bool literal = false) noexcept;
void collect_result_namespaces(StylesheetCompileContext* ctx, MorvaneElement* e,
                               XsltInstruction* ins) noexcept;
// Whether the declaration (prefix, uri) in scope at the literal result element e is left out of
// the result: its prefix is in the stylesheet's list, or an exclude-result-prefixes on e or an
// ancestor names it (by prefix, "#default" or "#all", resolved where the attribute stands).
bool namespace_is_excluded(StylesheetCompileContext* ctx, MorvaneElement* e, const char* prefix,
                           const char* uri) noexcept;
// The prefixed bindings in scope at the element (the nearest wins); NULL when there are none.
MorvaneXpathNsSet* element_namespace_set(MorvaneElement* e) noexcept;
// A heap copy of the URI bound to the qualified name's prefix at the element; NULL without a
// prefix or binding.
char* qname_prefix_uri(MorvaneElement* e, const char* qname) noexcept;

// Compiles an attribute's value when it is present and not empty; a compile failure sets the
// context's error flag. NULL when absent, empty or failed.
MorvaneXpathCompiled* compile_expression_attribute(StylesheetCompileContext* ctx, MorvaneElement* e,
                                                   const char* name) noexcept;
// The value of the unprefixed attribute, NULL when absent.
const char* attribute_value(MorvaneElement* e, const char* name) noexcept;
// Calls fn(token, length) for each token of text split at the given separators.
template <class Fn> void for_each_token(const char* text, const char* separators, Fn fn) {
    if (!text) return;
    const char* p = text;
    while (*p) {
        while (*p && std::strchr(separators, *p)) ++p;
        const char* start = p;
        while (*p && !std::strchr(separators, *p)) ++p;
        if (p > start) fn(start, static_cast<uint64_t>(p - start));
    }
}
inline constexpr const char kListSeparators[] = " \t\n,";

void instruction_free(XsltInstruction* ins) noexcept;
void instruction_list_free(XsltInstruction* first) noexcept;

} // namespace morvane::xslt
