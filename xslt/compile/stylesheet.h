// The compiled stylesheet and its top-level declarations. A Stylesheet is complete when
// stylesheet_compile returns and is never written afterwards, so one may serve runs on several
// threads at once. Every string is a heap copy owned by its record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/runtime/heap.h"
#include "core/runtime/status.h"
#include "morvane.h"
#include "xslt/compile/instruction.h"
#include "xslt/compile/patterns.h"

namespace morvane::xslt {

inline constexpr const char kXsltNamespace[] = "http://www.w3.org/1999/XSL/Transform";
inline constexpr const char kExsltFunctionsNamespace[] = "http://exslt.org/functions";

// A growable list of heap strings.
struct StringList {
    char** items;
    uint64_t count;
    uint64_t capacity;
};
// Appends a heap copy of length bytes of text; false when memory runs out.
bool string_list_append(StringList* list, const char* text, uint64_t length) noexcept;
void string_list_free(StringList* list) noexcept;

struct KeyDeclaration {
    char* name;          // NULL when absent
    MatchPattern* match; // alternatives chained along `next`; NULL when absent
    MorvaneXpathCompiled* use;
    MorvaneXpathNsSet* namespaces; // of the xsl:key element
    KeyDeclaration* next;
};

struct AccumulatorRule {
    MorvaneXpathCompiled* match;
    MatchPattern* pattern; // the match as alternatives chained along `next`; NULL when absent
    MorvaneXpathCompiled* select;
    uint32_t phase_end; // phase="end"
    AccumulatorRule* next;
};

struct AccumulatorDeclaration {
    char* name;
    MorvaneXpathCompiled* initial_value;
    AccumulatorRule* rules;        // document order
    MorvaneXpathNsSet* namespaces; // of the xsl:accumulator element
    AccumulatorDeclaration* next;
};

// xsl:decimal-format as declared; runs turn it into the engine's number-formatting record.
struct DecimalFormat {
    char* qname; // as written; NULL for the default format
    char* namespace_uri;
    char* local_name;
    char* decimal_separator;
    char* grouping_separator;
    char minus_sign;
    char percent;
    char per_mille;
    char zero_digit;
    char* infinity;
    char* nan;
    DecimalFormat* next;
};

struct AttributeSetEntry {
    char* name;  // NULL when absent
    char* value; // literal text of the xsl:attribute child, "" when none
    AttributeSetEntry* next;
};

struct AttributeSet {
    char* name;
    char* namespace_uri; // of the name's prefix, NULL when unprefixed or unbound
    int32_t precedence;  // import precedence, as TemplateRule::precedence
    AttributeSetEntry* attributes; // newest first
    // Each xsl:attribute child compiled as an attribute instruction (name, namespace,
    // content), in document order.
    XsltInstruction* instructions;
    StringList used_names;
    char** used_uris; // one per used name, NULL for an unprefixed one
    AttributeSet* next;
};

struct CharacterMap {
    char* name;
    StringList characters;
    StringList strings;
};

struct NamespaceAlias {
    char* stylesheet_prefix; // NULL for "#default" or absent
    char* result_prefix;
    char* stylesheet_uri; // the URI each prefix is bound to at the declaration, NULL when none
    char* result_uri;
    NamespaceAlias* next;
};

// An EXSLT func:function.
struct StylesheetFunction {
    char* name;
    XsltInstruction* body;
    StylesheetFunction* next;
};

enum class OnNoMatch : uint32_t {
    not_given = 0,
    deep_copy = 2,
    shallow_copy = 3,
    shallow_skip = 4,
    deep_skip = 5,
    text_only_copy = 6,
    fail = 7,
};

// Every compiled expression of a stylesheet, one handle per distinct text, and every in-scope
// namespace set; instructions, patterns and declarations borrow them.
struct ExpressionTable;

struct Stylesheet {
    ExpressionTable* expressions;
    TemplateRule* templates; // declaration order
    TemplateRule* templates_last;
    uint64_t template_count;
    TemplateRule** named_templates; // open-addressing hash
    uint64_t named_template_capacity;
    ModeTable* modes;
    uint64_t mode_count;
    KeyDeclaration* keys;
    AccumulatorDeclaration* accumulators;
    StringList default_mode_accumulators;
    uint32_t default_mode_all_accumulators;
    OnNoMatch on_no_match;
    XsltInstruction* globals;
    uint32_t method_text;
    uint32_t method_html;
    // method="xhtml": the XML method written with the XHTML rules; 2 when include-content-type
    // is "no" (no Content-Type meta element is added)
    uint32_t method_xhtml;
    uint32_t method_given;
    int32_t indent; // -1 not given
    StringList cdata_elements;
    uint32_t omit_xml_declaration;
    int32_t direct_string_ok;
    char* output_encoding;
    char* output_version;
    char* doctype_system;
    char* doctype_public;
    CharacterMap* character_maps;
    uint64_t character_map_count;
    StringList use_character_maps;
    DecimalFormat* decimal_formats; // the default one first
    AttributeSet* attribute_sets;   // newest first
    StylesheetFunction* functions;
    StringList space_rule_names;
    // one per name: the namespace its prefix has where the rule is declared ("" for none)
    StringList space_rule_uris;
    uint8_t* space_rule_preserve; // one byte per name: 0 strip, 1 preserve
    uint64_t space_rule_preserve_capacity;
    char* path; // the file the main module was read from; NULL for a stylesheet given as text
    char** strip_space_list; // NULL-terminated; NULL when there is none
    char** preserve_space_list;
    NamespaceAlias* namespace_aliases; // newest first
    int32_t version_major;
    uint32_t expand_text;
    uint32_t attach_namespaces;
    StringList excluded_prefixes;
    StringList extension_prefixes;
    int32_t standalone; // -1 not given
    char* media_type;
};

struct NamespaceSetCache;

// Why a compile failed: the first reason met, written as compose_failure writes it, such as
// "XTSE0340: main.xsl:4:3: the match pattern of xsl:template is empty", and the source position
// of the element it is about (0 and 0 when unknown). An empty message: memory ran out.
struct CompileFailure {
    char message[400];
    uint32_t line;
    uint32_t column;
};

// Import precedence while compiling: every imported module (and the main one) gets its number
// when its compilation finishes, so a module ranks above all it imports and below the modules
// imported after it; an included module is part of its includer. Records made while a module
// compiles hold its index in `modules` until the compile ends and gives them the numbers.
struct ModuleOrder {
    struct Module {
        int32_t floor;      // the first number given while the module compiled
        int32_t precedence; // its own number, given when it finished
    };
    Vector<Module> modules;
    int32_t next = 0;
};

// Lives on the stack of stylesheet_compile.
struct StylesheetCompileContext {
    MorvaneDocument* stylesheet_document;
    Stylesheet* stylesheet;
    int32_t module; // index in order->modules of the module being compiled
    // the path the module being compiled was read from; NULL for a stylesheet given as text,
    // whose relative hrefs are read from the current directory
    const char* module_path;
    uint32_t failed;
    StringList href_stack;
    uint32_t body_depth; // bodies being compiled, one inside another
    NamespaceSetCache* namespace_sets;
    CompileFailure* failure;
    ModuleOrder* order;
};

// Writes a stylesheet failure as "CODE: module:line:column: reason" into out (size bytes):
// `reason` may begin with its error code and ": ", which then leads; the module is a file path,
// or "stylesheet text" when module is NULL; a line of 0 (unknown) leaves out line and column.
void compose_failure(char* out, std::size_t size, const char* reason, const char* module,
                     uint32_t line, uint32_t column) noexcept;
// The error code an engine message carries ("XPST0017": four capital letters and four digits at
// its start or after a lead-in ending in ": "), copied into code (9 bytes); false, with code "",
// when it carries none.
bool code_in_message(const char* message, char code[9]) noexcept;

// Marks the compile failed for the reason `format` gives (its code first, as "XTSE0010: ..."),
// about element `at` (may be NULL), in the module being compiled. The first reason of a compile
// is kept. A failure of memory only sets ctx->failed.
void compile_fail(StylesheetCompileContext* ctx, const MorvaneElement* at, const char* format,
                  ...) noexcept __attribute__((format(printf, 3, 4)));
// How much of an expression or pattern text a reason quotes: at most 60 bytes, then "...".
inline int quoted_length(uint64_t length) noexcept {
    return length > 60 ? 60 : static_cast<int>(length);
}
inline const char* quoted_tail(uint64_t length) noexcept {
    return length > 60 ? "..." : "";
}
// The thread's last error, which a call just made by the compiler recorded (the XPath parser,
// the file reader), for quoting in a compile_fail reason; "" when there is none.
const char* last_message() noexcept;

inline constexpr uint64_t kMaxNestedModules = 64;
// Bodies nested deeper than this are refused: compiling recurses once per level, and the parser
// may be allowed deeper documents than the stack can walk.
inline constexpr uint32_t kMaxBodyDepth = 512;

// NULL when the element is not xsl:stylesheet or xsl:transform, on any compile error, or when
// memory runs out; *failure (when given) then says why (an empty message for the first case and
// for memory).
Stylesheet* stylesheet_compile(MorvaneDocument* doc, MorvaneElement* element,
                               CompileFailure* failure = nullptr,
                               const char* path = nullptr) noexcept;
// A module href or document() path as read from the module at `module_path`: a relative one
// is taken from the module's folder; an absolute one, or any with no module path (a stylesheet
// given as text), stays as written. Throws std::bad_alloc.
String path_from_module(const char* module_path, const char* href);
// The stylesheet's handle for an expression text, compiling it on first use. NULL when the text
// does not compile (*status xpath_error) or memory runs out (*status no_memory).
MorvaneXpathCompiled* stylesheet_expression(Stylesheet* s, const char* text, uint64_t length,
                                            Status* status) noexcept;
void compile_declarations(StylesheetCompileContext* ctx, MorvaneNode* node) noexcept;
// The in-scope namespace set of an element, shared by every element under the same nearest
// declarations and owned by the stylesheet; NULL when no prefix is bound there (or, with the
// error flag set, when memory runs out).
MorvaneXpathNsSet* shared_namespace_set(StylesheetCompileContext* ctx, MorvaneElement* e) noexcept;
bool body_allows_direct_string(const XsltInstruction* first) noexcept;
void stylesheet_free(Stylesheet* s) noexcept;

// An internal text form of the compiled stylesheet for tests: declarations, instructions,
// rules with their alternatives, mode indexes. A heap copy released with heap_free; NULL when
// memory runs out.
char* stylesheet_dump(const Stylesheet* s) noexcept;

} // namespace morvane::xslt
