// The evaluation road: the cached expression's bytecode runs first; when the machine declines,
// the tree evaluator answers. Only one of them evaluates anything, so a failure reported is
// the failure of the one evaluation that ran.
#include "xpath/api/evaluate.h"

#include <cstring>

#include "core/dom/document.h"
#include "core/runtime/thread_state.h"
#include "xpath/cache/expression_cache.h"
#include "xpath/eval/axes.h"
#include "xpath/eval/invariants.h"
#include "xpath/eval/order.h"
#include "xpath/machine/machine.h"
#include "xpath/syntax/parser.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

namespace {

// A failed evaluation: the same message in the document's last error and the thread's, with
// the position in the expression where there is one (syntax errors).
void document_error(MorvaneDocument* doc, const char* message, int line = 0,
                    int column = 0) noexcept {
    std::size_t n = std::strlen(message);
    if (n > sizeof doc->last_error - 1) n = sizeof doc->last_error - 1;
    std::memcpy(doc->last_error, message, n);
    doc->last_error[n] = '\0';
    set_last_error_at(message, line, column);
}

// Runs the tree in a prepared context; a failure leaves a message in the document.
Result* run_tree(XpathContext* ctx, const XpathAstNode* tree) noexcept {
    Result* r = nullptr;
    if (!tree) {
        xpath_fail(ctx, "NULL AST node");
    } else {
        ctx->message[0] = '\0';
        r = xpath_eval_node(ctx, tree);
    }
    if (!r) document_error(ctx->document, ctx->message[0] ? ctx->message
                                                           : "XPath evaluation failed");
    return r;
}

void release_program(XpathProgram* p) noexcept {
    xpath_program_free(p);
}

// The program of a cache entry: the entry's, else one compiled now and attached (the first
// attached wins). NULL when none can be had (no memory, a tree too large to compile): the tree
// evaluator then answers alone.
const XpathProgram* program_for(ExprCacheEntry* entry) noexcept {
    if (XpathProgram* p = expr_cache_program(entry)) return p;
    XpathProgram* fresh = xpath_compile_program(expr_cache_tree(entry));
    if (!fresh) return nullptr;
    return expr_cache_attach_program(entry, fresh, release_program);
}

// The machine, then the tree when the machine declined. Both count as one request for the
// element index of each document they search.
Result* run_machine_or_tree(XpathContext* ctx, const XpathAstNode* tree,
                            const XpathProgram* program) noexcept {
    IndexRequestScope index_requests;
    if (program && tree) {
        ctx->message[0] = '\0';
        VmOutcome outcome;
        Result* r = xpath_program_run(program, ctx, &outcome);
        if (r) return r;
        if (outcome == VmOutcome::failed) {
            document_error(ctx->document,
                           ctx->message[0] ? ctx->message : "XPath evaluation failed");
            return nullptr;
        }
    }
    return run_tree(ctx, tree);
}

// One evaluation of an expression: the paths that read nothing of their surroundings are kept
// for its length (a caller's context may already keep them for an enclosing evaluation).
Result* run_expression(XpathContext* ctx, const XpathAstNode* tree,
                       const XpathProgram* program) noexcept {
    if (ctx->invariants) return run_machine_or_tree(ctx, tree, program);
    InvariantPaths kept;
    ctx->invariants = &kept;
    Result* r = run_machine_or_tree(ctx, tree, program);
    ctx->invariants = nullptr;
    return r;
}

// The end of a top-level evaluation: the result takes what it refers to of the evaluation
// (made documents, function bodies), then the context goes with the rest.
Result* finish(XpathContext* ctx, Result* r) noexcept {
    if (r) {
        r = xpath_context_hand_over(ctx, r);
        if (!r) document_error(ctx->document, ctx->message);
    }
    result_prepare_displays(r); // while the document's node references still decode
    xpath_context_release(ctx);
    return r;
}

} // namespace

Result* xpath_eval_text(MorvaneDocument* doc, MorvaneNode* node, const char* text) noexcept {
    if (!doc || !text) return nullptr;
    if (!node) node = xpath_document_node(doc);
    if (!node) return nullptr;
    const uint64_t length = std::strlen(text);
    // the thread's own entries first: no lock, no write other threads see
    ExprCacheHit hit{};
    bool pinned = expr_cache_thread_lookup(text, length, &hit) != 0;
    ExprCacheEntry* entry = hit.entry;
    if (!pinned) {
        if (expr_cache_lookup(text, length, &hit)) {
            entry = hit.entry;
        } else {
            XpathParser* parser = xpath_parser_new(text, length);
            if (!parser) {
                document_error(doc, "Out of memory parsing the expression");
                return nullptr;
            }
            XpathAstNode* parsed = xpath_parse(parser);
            if (!parsed || parser->message[0] || parser->out_of_memory) {
                if (parser->out_of_memory)
                    document_error(doc, "Out of memory parsing the expression");
                else
                    document_error(doc,
                                   parser->message[0] ? parser->message : "XPath syntax error",
                                   static_cast<int>(parser->error_line), parser->error_column);
                xpath_ast_free(parsed);
                xpath_parser_free(parser);
                return nullptr;
            }
            xpath_parser_free(parser);
            entry = expr_cache_insert(text, length, parsed);
            if (!entry) {
                document_error(doc, "Out of memory storing the expression");
                return nullptr;
            }
        }
        pinned = expr_cache_thread_keep(entry);
    }
    const XpathProgram* program = program_for(entry);
    XpathContext ctx;
    xpath_context_init(&ctx, doc, node);
    Result* r = finish(&ctx, run_expression(&ctx, expr_cache_tree(entry), program));
    if (pinned)
        expr_cache_thread_done(entry);
    else
        expr_cache_release(entry);
    return r;
}

Result* xpath_run_compiled(const MorvaneXpathCompiled* handle, XpathContext* ctx) noexcept {
    if (!handle || !ctx || !ctx->document) return nullptr;
    return run_expression(ctx, handle->tree, program_for(handle->entry));
}

namespace {

Result* eval_compiled(const MorvaneXpathCompiled* handle, MorvaneDocument* doc, MorvaneNode* node,
                      const MorvaneXpathNsSet* namespaces, MorvaneXpathVariableSet* variables,
                      uint64_t position, uint64_t size, bool xsd_numbers,
                      char* error_code) noexcept {
    if (error_code) error_code[0] = '\0';
    if (!handle || !doc) return nullptr;
    if (!node) node = xpath_document_node(doc);
    if (!node) return nullptr;
    XpathContext ctx;
    xpath_context_init(&ctx, doc, node);
    ctx.variables = variables;
    ctx.namespaces = namespaces;
    ctx.position = position;
    ctx.size = size ? size : 1;
    ctx.xsd_number_text = xsd_numbers ? 1 : 0;
    Result* r = run_expression(&ctx, handle->tree, program_for(handle->entry));
    static_assert(sizeof ctx.error_code == kErrorCodeSize);
    if (!r && error_code) std::memcpy(error_code, ctx.error_code, kErrorCodeSize);
    return finish(&ctx, r);
}

} // namespace

Result* xpath_eval_compiled_full(const MorvaneXpathCompiled* handle, MorvaneDocument* doc,
                                 MorvaneNode* node, const MorvaneXpathNsSet* namespaces,
                                 MorvaneXpathVariableSet* variables, uint64_t position,
                                 uint64_t size) noexcept {
    return eval_compiled(handle, doc, node, namespaces, variables, position, size, false,
                         nullptr);
}

Result* xpath_eval_compiled_at(const MorvaneXpathCompiled* handle, MorvaneDocument* doc,
                               MorvaneNode* node, const MorvaneXpathNsSet* namespaces,
                               MorvaneXpathVariableSet* variables, uint64_t position,
                               uint64_t size, bool xsd_numbers, char* error_code) noexcept {
    return eval_compiled(handle, doc, node, namespaces, variables, position, size, xsd_numbers,
                         error_code);
}

Result* xpath_eval_compiled_nodeset(MorvaneDocument* doc, MorvaneNode** nodes, uint64_t count,
                                    const MorvaneXpathCompiled* handle) noexcept {
    if (!doc || !nodes || !count || !handle) return nullptr;
    // the answer, made first: it takes what each evaluation's result holds as it comes
    Result* out = xpath_result_nodeset(nodeset_new());
    if (!out || !out->nodes) {
        xpath_result_free(out);
        return nullptr;
    }
    NodeSet* merged = out->nodes;
    // The merged set owns every record it holds: records an evaluated set owns move over, and
    // records it only borrows are copied, since their owner may go with that set.
    merged->owns_attributes = merged->owns_namespaces = merged->owns_items = true;
    XpathContext order;
    xpath_context_init(&order, doc, xpath_document_node(doc));
    bool failed = false;
    uint64_t sorted = 0; // size of the merged set after its last sort
    for (uint64_t i = 0; i < count && !failed; ++i) {
        if (!nodes[i]) continue;
        Result* r = xpath_eval_compiled_full(handle, doc, nodes[i], nullptr, nullptr, 1, 1);
        if (!r) { // the evaluation failed at this node: so does the whole call
            failed = true;
            break;
        }
        if (r->type == ResultType::nodeset &&
            (!xpath_result_take_holdings(out, r) || !nodeset_take_all(merged, r->nodes)))
            failed = true;
        xpath_result_free(r);
        // Nodes reached from several context nodes are dropped by sorting; sorting whenever the
        // set has doubled keeps it near its final size, so overlapping answers cannot pile up.
        if (!failed && merged->count > 2 * sorted + 1024) {
            failed = nodeset_sort_document_order(&order, merged, 0) != 0;
            sorted = merged->count;
        }
    }
    // the nodes of several evaluations, in document order
    if (!failed) failed = nodeset_sort_document_order(&order, merged, 0) != 0;
    xpath_context_release(&order);
    if (failed) {
        xpath_result_free(out);
        return nullptr;
    }
    return out;
}

namespace {

bool word_byte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool at_word(const char* text, const char* p, const char* word) noexcept {
    const std::size_t n = std::strlen(word);
    if (std::strncmp(p, word, n) != 0) return false;
    return p == text || !word_byte(p[-1]);
}

} // namespace

int xpath_has_xpath3_syntax(const char* text) noexcept {
    if (!text) return 0;
    char quote = 0;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'' || c == '`') {
            quote = c;
            continue;
        }
        if (c == '=' && p[1] == '>') return 1;
        if (c == '!' && p[1] != '=') return 1;
        if (c == '?') return 1;
        if (at_word(text, p, "let ")) return 1;
        if (at_word(text, p, "function") && (p[8] == ' ' || p[8] == '(')) return 1;
        for (const char* w : {"map", "array"}) {
            if (!at_word(text, p, w)) continue;
            const char* q = p + std::strlen(w);
            while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n') ++q;
            if (*q == '{') return 1;
        }
    }
    return quote == '`' ? 1 : 0;
}

} // namespace morvane::xpath
