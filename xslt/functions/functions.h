// The XPath functions of a running transformation: the rows the run adds to its source
// document's function table (current(), generate-id(), document(), format-number() and their
// kin, a few EXSLT functions) and the stylesheet's own func:function definitions. Every callback
// reads its run from the binding of its table entry.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/runtime/heap.h"
#include "morvane.h"
#include "xpath/eval/context.h"
#include "xslt/compile/stylesheet.h"

namespace morvane::xslt {

struct XsltRun;

// A document that document() loaded, kept for the rest of the run under the path text it was
// asked for.
struct LoadedDocument {
    char* path; // heap copy
    MorvaneDocument* document;
    LoadedDocument* next;
};

// The binding of one func:function entry.
struct StylesheetFunctionBinding {
    XsltRun* run;
    const StylesheetFunction* function;
};

struct HeapStringHash {
    std::size_t operator()(const String& s) const noexcept {
        return std::hash<std::string_view>()(std::string_view(s));
    }
};

// What the functions of one run keep: node identifiers, the func:function bindings and the
// loaded documents. Made on first need, released with the run.
struct RunFunctions {
    // generate-id(): tree nodes by address; attributes by owner element and name, namespace nodes
    // by owner and prefix (their records are made afresh by each step that reaches them), keyed
    // by the owner's address bytes, a kind byte and the name.
    HashMap<const void*, uint64_t> node_ids;
    HashMap<String, uint64_t, HeapStringHash> pseudo_ids;
    uint64_t id_count = 0;
    Vector<StylesheetFunctionBinding> function_bindings; // one per declaration, in order
    bool bindings_made = false;
    LoadedDocument* loaded_documents = nullptr; // newest first
};

// Installs the two table fillers into the engine's hooks; once per process, safe from any
// thread (a run calls it before it marks its source).
void xslt_functions_install() noexcept;
// The run's function state, made on first use; NULL when memory runs out.
RunFunctions* run_functions(XsltRun* run) noexcept;
// Releases the state and the documents it loaded; NULL is ignored.
void run_functions_free(RunFunctions* f) noexcept;

// The fillers: the fixed rows of a run, then the stylesheet's functions.
void function_table_fill_xslt(xpath::FunctionTable* t, void* run) noexcept;
void function_table_fill_stylesheet_functions(xpath::FunctionTable* t, void* run) noexcept;

// The run of a call: the entry's binding (NULL outside a run).
inline XsltRun* call_run(const xpath::XpathContext* ctx) noexcept {
    return static_cast<XsltRun*>(ctx->binding);
}
// Argument `index` as a heap text; "" when the call has fewer arguments or its evaluation fails
// (the failure is not an error here). NULL only when memory runs out.
char* function_arg_string(xpath::XpathContext* ctx, xpath::XpathAstNode* const* args, uint64_t n,
                          uint64_t index) noexcept;
// An empty node-set result, or NULL with an out-of-memory message naming the function.
xpath::Result* empty_nodeset(xpath::XpathContext* ctx, const char* function) noexcept;
// A string result holding a copy of the text, or NULL with an out-of-memory message.
xpath::Result* string_result(xpath::XpathContext* ctx, std::string_view text,
                             const char* function) noexcept;

using xpath::Result;
using xpath::XpathAstNode;
using xpath::XpathContext;

// The run's state: current(), the grouping and merging functions, regex-group(), error().
Result* fn_current(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_current_group(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_current_grouping_key(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_current_merge_key(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_current_merge_group(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_regex_group(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_error(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// Identity and availability.
Result* fn_generate_id(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_system_property(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_element_available(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_function_available(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// Documents and the source's DTD.
Result* fn_document(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_unparsed_entity_uri(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// Numbers under the stylesheet's decimal formats.
Result* fn_format_number(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
// The declared format a format-number() name asks for (NULL or "": the unnamed default), its
// prefix resolved through `namespaces`; NULL when none is declared.
const DecimalFormat* decimal_format_find(const Stylesheet* s, std::string_view name,
                                         const MorvaneXpathNsSet* namespaces) noexcept;

// EXSLT: node-set, the regular-expression stand-ins, date-time and add.
Result* fn_node_set(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_regexp_test(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_regexp_match(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_regexp_replace(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_date_date_time(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_date_add(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
// date:add on texts: "" when the duration is not a positive one starting with 'P'.
String date_add_text(std::string_view date, std::string_view duration);

// A func:function called from XPath; the entry's binding is its StylesheetFunctionBinding.
Result* stylesheet_function_call(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

} // namespace morvane::xslt
