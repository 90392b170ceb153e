// RELAX NG in its XML syntax: the compiled grammar (patterns, definitions), the handle that owns
// it, and the entry points of the compiler, the validator and the datatype tests. The validator
// decides validity with derivatives of patterns (RELAX NG specification, section 6, computed
// as in James Clark's derivative algorithm), on patterns hash-consed per handle.
#pragma once

#include <cstdint>

#include "core/dom/document.h"
#include "core/runtime/heap.h"
#include "morvane.h"

namespace morvane::validate {

struct RegexProgram;

// The RELAX NG structure namespace.
inline constexpr char kRngNamespace[] = "http://relaxng.org/ns/structure/1.0";
// The XML Schema datatype library.
inline constexpr char kXsdDatatypes[] = "http://www.w3.org/2001/XMLSchema-datatypes";

enum class RngPatternKind : int32_t {
    empty = 0,
    external_ref = 1,
    not_allowed = 2,
    text = 3,
    element = 4,
    attribute = 5,
    choice = 6,
    interleave = 7,
    group = 8,
    optional = 9,
    zero_or_more = 10,
    one_or_more = 11,
    list = 12,
    mixed = 13,
    data = 14,
    value = 15,
    param = 16,
    except = 17,
    ref = 20,
};

// One name taken out of an anyName (its except): a name (local set) or a whole namespace
// (local NULL), the latter with its own names taken out in turn. A chain through next.
struct RngNameExcept {
    char* ns = nullptr;    // the namespace URI ("" for none)
    char* local = nullptr; // NULL: every name of ns
    RngNameExcept* except = nullptr;
    RngNameExcept* next = nullptr;
};

// One pattern of the compiled schema. Each pattern owns its children and the rest of its chain
// (next) and its strings (heap copies).
struct RngPattern {
    RngPatternKind kind = RngPatternKind::empty;
    RngPattern* children = nullptr;
    RngPattern* next = nullptr;
    char* name = nullptr;            // element, attribute, ref, param: @name; externalRef: @href
    char* ns = nullptr;              // element, attribute, value: @ns (none when absent)
    char* type = nullptr;            // data, value: @type (data: "string" when absent)
    char* library = nullptr;         // data, value: the datatype library in force (inherited)
    char* text = nullptr;            // value: its text; param: its text
    uint32_t any_name = 0;           // element, attribute: the name class is anyName
    RngNameExcept* name_except = nullptr; // the names the anyName takes out; owned
    RegexProgram* program = nullptr; // param "pattern": the compiled expression; owned
};

struct RngDefine {
    char* name = nullptr;
    char* combine = nullptr;
    RngPattern* content = nullptr; // the children of the define elements, as one list
    RngDefine* next = nullptr;
};

struct RngGrammar {
    RngDefine* defines = nullptr;
    RngPattern* start = nullptr;
    char* ns = nullptr;
    char* library = nullptr;
};

struct RngEngine; // the derivative engine's per-handle state (rng_derive.cpp)

// The first definition of that name, or NULL.
RngDefine* rng_find_define(const RngGrammar* g, const char* name) noexcept;

void rng_free_patterns(RngPattern* p) noexcept;
void rng_free_name_except(RngNameExcept* n) noexcept;
// Whether an any-name pattern takes the name (namespace URI, "" for none; local name): every
// name but those its except lists. A pattern with a name of its own answers false.
bool rng_any_name_takes(const RngPattern* p, const char* uri, const char* local) noexcept;
void rng_free_grammar(RngGrammar* g) noexcept;
// A deep copy of a chain; NULL when memory runs out (or for NULL).
RngPattern* rng_copy_patterns(const RngPattern* p) noexcept;

// Files reached through include and externalRef nest at most this deep.
inline constexpr int32_t kRngMaxFileDepth = 8;
// Reference expansions outside elements follow at most this many definitions.
inline constexpr int32_t kRngMaxRefDepth = 200;

} // namespace morvane::validate

// The handle behind the exported RELAX NG calls.
struct MorvaneRng {
    morvane::validate::RngGrammar* grammar = nullptr;
    char* message = nullptr;                        // heap copy, or NULL
    bool out_of_memory = false;                     // the compile failed because memory ran out
    morvane::Vector<morvane::Diagnostic> records;   // each owns its element name
    morvane::validate::RngEngine* engine = nullptr; // made on the first validation
    uint64_t step_budget = 0; // derivative steps a validation may take beyond its allowance per
                              // element and text; 0: the default
    // Built by morvane_rng_error_report from the records; its texts point into the records.
    RngErrorReport* report = nullptr;
    int64_t report_count = 0;
};

namespace morvane::validate {

// Compiles a parsed schema. `base_dir` is where include and externalRef resolve (NULL: they
// fail); `depth` counts files (0 at the top). NULL when memory ran out before the handle
// existed; otherwise a handle whose message is set when the compilation failed.
MorvaneRng* rng_compile(MorvaneDocument* schema, const char* base_dir, int32_t depth) noexcept;
// Loads a schema file (UTF-8 or UTF-16) and compiles it with the file's directory as base.
// NULL with the thread's last error set when the file cannot be read or parsed.
MorvaneRng* rng_load_file(const char* path) noexcept;
// Compiles a parsed schema whose include and externalRef resolve against the directory of
// `location` (NULL or "": hrefs are used as written).
MorvaneRng* rng_compile_at(MorvaneDocument* schema, const char* location) noexcept;

void rng_free(MorvaneRng* rng) noexcept;

// 1 valid, 0 invalid. Replaces the handle's records and message.
int32_t rng_validate_document(MorvaneRng* rng, MorvaneDocument* doc) noexcept;
// Whether `element` matches the element pattern `p` (name, attributes, content) on its own,
// without touching the handle's records.
int32_t rng_match_element(MorvaneRng* rng, const RngPattern* p, MorvaneElement* element) noexcept;
// Appends an error record about `node` (NULL allowed) to the handle; false when memory runs out.
bool rng_record(MorvaneRng* rng, int32_t kind, const MorvaneNode* node, const char* format,
                ...) noexcept __attribute__((format(printf, 4, 5)));
// The recording pass over a document the verdict found invalid: appends the records that say
// which elements are wrong and what was expected there. Running out of memory ends it early.
void rng_report_document(MorvaneRng* rng, MorvaneDocument* doc) noexcept;
// The column a record is read at: the end column for incomplete elements and for character
// content (kinds 4 and 8), else the element's column.
inline uint32_t rng_record_column(const morvane::Diagnostic& d) noexcept {
    return d.kind == 4 || d.kind == 8 ? d.end_column : d.column;
}

// Derivatives computed by the handle's engine since it was made (for tests and tuning).
uint64_t rng_engine_steps(const MorvaneRng* rng) noexcept;

// Datatype tests (rng_datatypes.cpp).
// 1 when the data pattern's type and params accept `text` (except children not included).
int32_t rng_data_ok(const RngPattern* data, const char* text, std::size_t length) noexcept;
int32_t rng_facet_ok(const RngPattern* param, const char* text, std::size_t length) noexcept;
// The message form ("%s" for the param's name, then the type's) when the data pattern may not
// carry a param of that name, NULL when it may: the XML Schema library takes the facets of the
// type (totalDigits and fractionDigits on decimal types, bounds on ordered ones, lengths on
// string-like ones, pattern on all); other libraries take pattern, lengths and bounds.
const char* rng_param_refused(const RngPattern* data, const char* name) noexcept;
// The first param the text does not meet when the type itself takes the text, else NULL.
const RngPattern* rng_failing_param(const RngPattern* data, const char* text,
                                    std::size_t length) noexcept;
// 1 when the value pattern equals `text` under its type's white-space rule.
int32_t rng_value_ok(const RngPattern* value, const char* text, std::size_t length) noexcept;
// 1 when the list of patterns (attribute children) has a text, data or value pattern that
// takes `value`; *has_values is set when any such pattern is met. Searches through choice,
// group, optional and repetitions and referenced definitions, `depth` at most 32.
int32_t rng_attr_value_ok(const RngGrammar* g, const RngPattern* list, const char* value,
                          int32_t* has_values, int32_t depth) noexcept;
// 1 when the content list allows character data somewhere.
int32_t rng_allows_text(const RngGrammar* g, const RngPattern* list, int32_t depth) noexcept;

} // namespace morvane::validate
