// Template rules, their match patterns and the per-mode indexes that let a run find the rules
// worth trying for a node without evaluating every pattern.
#pragma once

#include <cstdint>

#include "morvane.h"
#include "xslt/compile/instruction.h"

namespace morvane::xslt {

struct Stylesheet;

enum class StepKind : int32_t { name = 0, node = 1, text = 2, comment = 3, pi = 4 };

// One step of a pattern that can be matched without XPath: a name or kind test with at most one
// predicate.
struct PatternStep {
    char* name; // NULL for "*" and kind tests
    int32_t is_attribute;
    StepKind kind;
    MorvaneXpathCompiled* predicate; // borrowed from the stylesheet's expression table
};

inline constexpr int kMaxPatternSteps = 32;

// One alternative of a match attribute.
struct MatchPattern {
    MorvaneXpathCompiled* compiled; // the alternative as an XPath expression (borrowed)
    double priority;
    char simple_name[64];
    uint32_t has_simple_name;
    char element_name[64]; // leading element name: the name index key
    uint32_t has_element_name;
    char attr_name[48]; // a single [@name='value'] predicate: the attribute index key
    char attr_value[96];
    uint32_t has_attr_test;
    PatternStep* steps; // fast steps, NULL when none
    int32_t step_count;
    int32_t steps_usable; // the fast steps decide a match
    uint32_t absolute;    // the text begins with "/"
    MatchPattern* next;
};

struct TemplateRule {
    MatchPattern* patterns;  // alternatives in text order; NULL for a rule without match
    const char* simple_name; // borrowed from the lone alternative's simple name, else NULL
    double simple_priority;
    char* name;
    char* mode; // as written, NULL when absent
    XsltInstruction* body;
    uint64_t position; // rules compiled before this one
    // Import precedence: the number of the rule's module in the order module compilations
    // finish (higher wins); the rules of the modules it imports, directly or not, have the
    // numbers from import_floor to precedence - 1.
    int32_t precedence;
    int32_t import_floor;
    MorvaneXpathNsSet* namespaces;
    TemplateRule* next;
};

// A growable array of rules (index entries and mode lists grow as rules arrive).
struct RuleList {
    TemplateRule** rules;
    uint32_t count;
    uint32_t capacity;
};

struct NameIndexEntry {
    const char* name; // borrowed from a MatchPattern; NULL for an empty slot
    RuleList list;
};

struct AttrIndexEntry {
    char* key; // element, attribute name and value joined by 0x1F; NULL for an empty slot
    RuleList list;
};

inline constexpr uint32_t kNameIndexSlots = 64;
inline constexpr uint32_t kNameIndexMaxUsed = 48;
inline constexpr char kAttrKeySeparator = '\x1F';

struct ModeTable {
    const char* mode_name;      // borrowed from the first rule; NULL for the unnamed mode
    RuleList rules;             // every rule of the mode, declaration order
    NameIndexEntry* name_index; // kNameIndexSlots slots, NULL until the first entry
    uint32_t name_index_used;
    uint32_t name_index_capacity;
    RuleList generic_rules; // rules with an alternative in neither index
    AttrIndexEntry* attr_index;
    uint32_t attr_index_used;
    uint32_t attr_index_capacity;
};

// Compiles one xsl:template and appends its rule to the stylesheet.
void compile_template(StylesheetCompileContext* ctx, MorvaneElement* e) noexcept;
// The default priority of one alternative's text (XSLT 1.0 section 5.5).
double default_priority(const char* text, uint64_t length) noexcept;
// Fills steps, step_count, steps_usable and absolute from the alternative's text.
void pattern_compile_steps(Stylesheet* s, MatchPattern* pattern, const char* text,
                           uint64_t length) noexcept;
// One fast step from *cursor; true with the cursor advanced, false when the step is not fast.
bool pattern_step_parse(Stylesheet* s, const char** cursor, const char* end,
                        PatternStep* step) noexcept;
void pattern_steps_free(MatchPattern* pattern) noexcept;
// Makes a pattern of one alternative: compiled text, fast steps, keys and priority. NULL when
// the text does not compile (the caller decides whether that is an error) or memory runs out.
MatchPattern* match_pattern_new(Stylesheet* s, const char* text, uint64_t length,
                                bool* compile_failed) noexcept;
void match_pattern_free(MatchPattern* pattern) noexcept;
// Splits a match attribute into alternatives at "|" outside brackets, parentheses and quotes,
// calling fn(text, length) for each non-empty trimmed alternative.
template <class Fn> void split_alternatives(const char* text, Fn fn);

// The named-rule hash and the mode tables, built once after every declaration is compiled.
// False when memory runs out (a rule could then not be found).
bool build_template_indexes(Stylesheet* s) noexcept;
// Adds a rule to a mode table: its rule list, the index entries of its alternatives (an attribute
// index is made with attr_capacity slots, a power of two) and, when an alternative went into
// neither index, the generic list. False when memory runs out for the rule or generic lists.
bool mode_table_add_rule(ModeTable* mode, TemplateRule* rule, uint32_t attr_capacity) noexcept;
// Releases what a mode table holds (not the rules) and zeroes it.
void mode_table_clear(ModeTable* mode) noexcept;
// The rule of that name (the last one declared), NULL when none.
TemplateRule* named_template_find(const Stylesheet* s, const char* name) noexcept;
// The attribute index entry for element, attribute name and value, NULL when none.
const AttrIndexEntry* mode_attr_index_find(const ModeTable* mode, const char* element,
                                           const char* attribute, const char* value) noexcept;
// The name index entry for an element name, NULL when none.
const NameIndexEntry* mode_name_index_find(const ModeTable* mode, const char* element) noexcept;
void template_indexes_free(Stylesheet* s) noexcept;
void template_rule_free(TemplateRule* rule) noexcept;

// FNV-1a, 64-bit, with this engine's offset basis; the slot is the hash folded to 32 bits and
// masked by capacity - 1.
uint64_t rule_hash(const char* key, uint64_t length) noexcept;

template <class Fn> void split_alternatives(const char* text, Fn fn) {
    if (!text) return;
    auto emit = [&](const char* start, const char* stop) {
        while (start < stop &&
               (*start == ' ' || *start == '\t' || *start == '\n' || *start == '\r'))
            ++start;
        while (stop > start &&
               (stop[-1] == ' ' || stop[-1] == '\t' || stop[-1] == '\n' || stop[-1] == '\r'))
            --stop;
        if (stop > start) fn(start, static_cast<uint64_t>(stop - start));
    };
    int depth = 0;
    char quote = 0;
    const char* start = text;
    const char* p = text;
    for (; *p; ++p) {
        const char c = *p;
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '[') {
            ++depth;
        } else if ((c == ')' || c == ']') && depth > 0) {
            --depth;
        } else if (c == '|' && depth == 0) {
            emit(start, p);
            start = p + 1;
        }
    }
    emit(start, p);
}

} // namespace morvane::xslt
