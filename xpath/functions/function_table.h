// Function tables: name to callback, arity and binding. The process default table holds the
// built-ins and lives in static storage; a document with application functions, EXSLT, a
// running transformation or a Schematron key binding gets a table of its own, cached in the
// document until its function set changes. Lookups go through a hash index.
#pragma once

#include <cstdint>
#include <string_view>

#include "morvane.h"
#include "xpath/eval/context.h"

namespace morvane::xpath {

struct FunctionEntry {
    const char* name; // not owned
    XpathFunction callback;
    int32_t min_arity;
    int32_t max_arity; // -1: no limit
    void* binding;
};

struct FunctionTable {
    FunctionEntry* entries;
    uint64_t count;
    uint64_t capacity;
    uint32_t* index; // open addressing: entry number + 1, 0 empty
    uint64_t index_size; // a power of two, at least twice the count
    bool fixed; // static storage: never grows, never freed
};

// Adds or replaces (same name: callback and arities replaced, binding cleared). Nothing for
// NULL arguments or when the table cannot grow.
void function_table_put(FunctionTable* t, const char* name, XpathFunction callback, int32_t min,
                        int32_t max) noexcept;
FunctionEntry* function_table_find(const FunctionTable* t, std::string_view name) noexcept;
// Releases a heap table (entries, index, record); static and NULL tables are ignored.
void function_table_free(FunctionTable* t) noexcept;

// Fillers: the built-ins (the core functions join with their own code), the XPath 2.0-3.1
// library and EXSLT.
void function_table_add_builtins(FunctionTable* t) noexcept;
void function_table_add_xpath3(FunctionTable* t) noexcept;
void function_table_add_exslt(FunctionTable* t) noexcept;

// Hooks for the layers above, which the engine may not call by name: the XSLT processor installs
// the fillers of a running transformation's table, the Schematron validator the body of its
// key(). Each install replaces the hook (atomically; calls already under way finish with the
// old one) and returns the previous one, NULL at first. Without a hook the fillers add nothing
// and key() fails with a message.
using FunctionTableFiller = void (*)(FunctionTable* t, void* run) noexcept;
FunctionTableFiller function_table_install_xslt(FunctionTableFiller filler) noexcept;
FunctionTableFiller
function_table_install_stylesheet_functions(FunctionTableFiller filler) noexcept;
XpathFunction function_table_install_schematron_key(XpathFunction key) noexcept;
// The calls through the hooks: the XSLT functions bound to a run, the stylesheet's own
// functions, and key() while a Schematron validation runs.
void function_table_add_xslt(FunctionTable* t, void* binding) noexcept;
void function_table_add_stylesheet_functions(FunctionTable* t, void* run) noexcept;
Result* schematron_key_lookup(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// The process default table, built once; NULL never (it lives in static storage).
FunctionTable* function_table_default() noexcept;
// The document's own table, or NULL when the default serves it (or memory ran out).
FunctionTable* function_table_for_document(MorvaneDocument* doc) noexcept;
// Drops the document's cached table (its function set changed).
void function_table_drop_document(MorvaneDocument* doc) noexcept;

// Application functions.
Result* xpath_user_function_trampoline(XpathContext* ctx, XpathAstNode* const* args,
                                       uint64_t n) noexcept;
// 0, or the status: null_argument, no_memory.
int xpath_register_user_function(MorvaneDocument* doc, const char* name,
                                 MorvaneXpathUserFunction callback, void* user_data) noexcept;

// The 30 XPath 1.0 names the interface reports, NULL-terminated.
extern const char* const kSupportedFunctionNames[31];

} // namespace morvane::xpath
