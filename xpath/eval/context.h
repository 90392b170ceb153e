// The evaluation context and the tree evaluator. A context lives in the caller's storage;
// xpath_context_init fills it, xpath_context_release frees what it owns (never the record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/runtime/heap.h"
#include "morvane.h"
#include "xpath/eval/sets.h"
#include "xpath/syntax/ast.h"
#include "xpath/values/result.h"

namespace morvane::xpath {

struct FunctionTable;
struct FunctionEntry;
class InvariantPaths;

struct PrologNamespacePair {
    char* prefix; // heap
    char* uri;    // heap
};

// The elements element constructors made, by constructor and markup: the same constructor
// writing the same markup again gets the same element back. The markup a key holds is a heap
// copy the context frees at release; the elements' documents belong to the context's document.
struct ConstructedKey {
    const XpathAstNode* constructor;
    std::string_view markup;
    bool operator==(const ConstructedKey&) const = default;
};
struct ConstructedKeyHash {
    std::size_t operator()(const ConstructedKey& k) const noexcept {
        return std::hash<std::string_view>()(k.markup) ^
               (std::hash<const void*>()(k.constructor) * 31u);
    }
};
using ConstructedNodes = HashMap<ConstructedKey, MorvaneElement*, ConstructedKeyHash>;

struct XpathContext {
    MorvaneDocument* document;
    void* node; // tree node, document node, pseudo-node or item
    uint64_t position;
    uint64_t size;
    FunctionTable* functions;
    char message[256];
    Vector<PrologNamespacePair> prolog_namespaces; // owned
    MorvaneXpathVariableSet* variables;            // borrowed
    const MorvaneXpathNsSet* namespaces;           // borrowed
    void* binding; // the running entry's binding; NULL outside calls
    char error_code[32];
    int32_t table_is_documents;
    // Documents this evaluation made (constructors, parse-xml, snapshot, json-to-xml), each
    // owned by `document` for node references: released at context release, except those
    // xpath_context_hand_over gives to a result.
    Vector<MorvaneDocument*> made_documents;
    const char* default_element_namespace;   // borrowed
    int32_t xpath2_semantics;
    // Numbers become text in the XSD canonical form (XSLT 2.0 and later stylesheets), as under
    // xpath2_semantics, without the other XPath 2.0 rules.
    int32_t xsd_number_text;
    // Set while a value comparison (eq, ne, lt, le, gt, ge) compares: those exist only in XPath
    // 2.0 and later, so they order strings and typed values by type in every evaluation.
    int32_t comparing_values;
    int32_t current_time_captured;
    int64_t current_time; // seconds since 1970, UTC
    ConstructedNodes constructed; // markup copies released at context release
    InvariantPaths* invariants;   // the running evaluation's kept paths; NULL: none kept
    const MorvaneDocument* outer_reference_scope; // put back at release (node references)
};

// Whether a number without the exact-integer flag becomes text in the XSD canonical form
// (xpath_result_text) rather than the XPath 1.0 form.
inline bool xsd_number_text(const XpathContext* ctx) noexcept {
    return ctx && (ctx->xpath2_semantics || ctx->xsd_number_text);
}

// The callback type of every function-table entry: unevaluated argument nodes in, a new result
// out, or NULL with the message in the context.
using XpathFunction = Result* (*)(XpathContext* ctx, XpathAstNode* const* args, uint64_t n);

// Nothing happens when any argument is NULL. Contexts are released in the reverse order of
// their init on the thread that made them: init makes `doc` the thread's node-reference scope
// (typed_item.h), release puts the previous scope back.
void xpath_context_init(XpathContext* ctx, MorvaneDocument* doc, void* node) noexcept;
void xpath_context_release(XpathContext* ctx) noexcept;

// Keeps a document made during the evaluation with the context (made_documents): 0, or -1
// when memory runs out, the document then freed. Its owner becomes the evaluated document, so
// references to its nodes decode inside this evaluation.
int xpath_context_keep_made(XpathContext* ctx, MorvaneDocument* doc) noexcept;

// Hands `r` what it refers to of this evaluation: the made documents whose nodes it holds
// (items, attribute and namespace nodes, node references inside maps and arrays) and a hold on
// the body of every inline function item it holds, so both live until the result is released
// and the body no longer reads as gone once its expression leaves the cache. The context
// releases the other made documents. The top-level evaluation roads call it before releasing
// their context; a nested evaluation leaves it to the road that made the context. Returns r,
// or NULL with the message when memory runs out (r is then released). NULL r gives NULL.
Result* xpath_context_hand_over(XpathContext* ctx, Result* r) noexcept;
// Moves the holdings of `from` (a result) to `to`: false when memory runs out, both unchanged.
[[nodiscard]] bool xpath_result_take_holdings(Result* to, Result* from) noexcept;

// Writes the context's message (at most 255 bytes); returns NULL for `return fail(...)`.
Result* xpath_fail(XpathContext* ctx, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));

// Deepest nesting of evaluations on one thread (function items, re-entrant callbacks).
inline constexpr int kMaxEvaluationDepth = 2048;

Result* xpath_eval_node(XpathContext* ctx, const XpathAstNode* node) noexcept;
Result* xpath_call_function(XpathContext* ctx, const XpathAstNode* call) noexcept;
// The entry a call of `name` reaches in `table`: the name as written, else, for a prefixed name
// whose prefix (bound in the context, or one of the customary fn, xs, math, map, array and err)
// names a recognised function namespace, its local part. NULL when none.
FunctionEntry* xpath_resolve_function(const XpathContext* ctx, const FunctionTable* table,
                                      std::string_view name) noexcept;
// Operators: each family joins as it is built; the others fail with a message.
Result* xpath_eval_operator(XpathContext* ctx, const XpathAstNode* node) noexcept;
// Location paths and steps, likewise.
Result* xpath_eval_path(XpathContext* ctx, const XpathAstNode* node) noexcept;
// The effective boolean value of a relative path or step (a predicate such as `[a//b]`): 1 or 0,
// -1 with the message. A last step without predicates stops at the first node it finds.
int xpath_path_exists(XpathContext* ctx, const XpathAstNode* node) noexcept;
// A function step inside a path: `expr` evaluated once per node of `set` (which is not
// changed), its items collected as the simple map collects them; NULL with the message when an
// evaluation fails.
NodeSet* path_map_to_strings(XpathContext* ctx, NodeSet* set, const XpathAstNode* expr) noexcept;
// Keeps the items of `set` for which every predicate holds (positions counted in the set's
// order); takes the set, returns a node-set result or NULL with the message.
Result* nodeset_filter_predicates(XpathContext* ctx, NodeSet* set,
                                  XpathAstNode* const* predicates, uint64_t n) noexcept;
// One predicate at the context's node, position and size: 1 holds, 0 does not, -1 failed
// (message in the context). A number holds only when it equals the position.
int xpath_predicate_holds(XpathContext* ctx, const XpathAstNode* predicate) noexcept;

// A one-item sequence holding a typed number (D, F or N) becomes a number result; anything
// else comes back unchanged.
Result* xpath_result_unwrap_number(Result* r) noexcept;
// Argument readers for callbacks (the result may be NULL).
char* xpath_argument_string(const Result* r) noexcept;
double xpath_argument_number(const Result* r) noexcept;
double xpath_round_half_up(double x) noexcept;

// The document's DocumentNode, made in its arena on first use; NULL without memory.
MorvaneNode* xpath_document_node(MorvaneDocument* doc) noexcept;
// The document a node-set item belongs to (an attribute or namespace node's through its
// element); the context's document for items without one.
MorvaneDocument* xpath_item_document(const XpathContext* ctx, const void* node) noexcept;

// One step with its predicates applied to `input` (released), as a path applies it: the result
// is in document order; NULL with the message when it fails. The bytecode machine's way into
// the tree evaluator for steps it does not run itself.
NodeSet* xpath_eval_step(XpathContext* ctx, const XpathAstNode* step, NodeSet* input) noexcept;

} // namespace morvane::xpath
