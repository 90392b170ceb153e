// switch, typeswitch and try/catch: the operators that pick one branch. Errors of a chosen
// branch end the expression; only try/catch turns an error into a value.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "xpath/eval/bindings.h"
#include "xpath/eval/sequences.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/convert.h"

namespace morvane::xpath {

namespace {

// Every allocation failure in these branch operators reports this message.
Result* oom(XpathContext* ctx) noexcept {
    return xpath_fail(ctx, "Out of memory evaluating a branch");
}

// Holds a malloc'd string and releases it with std::free when it leaves scope, so every return
// path frees it.
struct MallocText {
    char* s = nullptr;
    ~MallocText() { std::free(s); }
};

// ---- switch -------------------------------------------------------------------------------

// 1 when the case value matches the operand's text or number, 0 when not, -1 when memory ran
// out.
int case_matches(const Result* value, const char* text, double number) noexcept {
    // A case value with two or more node items is compared by text only, each item's value against
    // the operand's text; the first equal one matches.
    if (value->type == ResultType::nodeset && value->nodes && value->nodes->count >= 2) {
        // the values of one case clause, as one group: text against each
        for (uint64_t i = 0; i < value->nodes->count; ++i) {
            const char* v = morvane_xpath_result_node_value(value, i);
            if (v && std::strcmp(v, text) == 0) return 1;
        }
        return 0;
    }
    // Otherwise text is compared first, then numbers; a NaN never matches. A case value 1 and an
    // operand text "1.0" differ as text but match when both convert to the number 1.
    MallocText t;
    t.s = morvane_xpath_result_string(value);
    // -1 reports a failed conversion to text.
    if (!t.s) return -1;
    if (std::strcmp(t.s, text) == 0) return 1;
    const double n = morvane_xpath_result_number(value);
    return !std::isnan(n) && n == number ? 1 : 0;
}

Result* switch_expression(XpathContext* ctx, const XpathAstNode* node) noexcept {
    // Children are the operand, then pairs of case value and branch, then the default when
    // node->string marks one.
    if (node->count < 1) return xpath_fail(ctx, "A switch needs an operand");
    ResultGuard operand;
    operand.r = xpath_eval_node(ctx, node->children[0]);
    if (!operand.r) return nullptr;
    MallocText text;
    // The operand's text and number are made once and reused against every case.
    text.s = morvane_xpath_result_string(operand.r);
    if (!text.s) return oom(ctx);
    const double number = morvane_xpath_result_number(operand.r);
    const bool has_default = node->string && std::strcmp(node->string, "__switch_default") == 0;
    const uint64_t n = node->count - (has_default ? 1 : 0);
    // With a default and count 6, n is 5: pairs (1,2) and (3,4), default child 5. With no default
    // and count 5 the pairs are the same.
    for (uint64_t i = 1; i + 1 < n; i += 2) {
        ResultGuard value;
        value.r = xpath_eval_node(ctx, node->children[i]);
        // Case values are evaluated lazily in order, so those after a match are never evaluated;
        // one that fails ends the switch with its error.
        if (!value.r) return nullptr;
        const int match = case_matches(value.r, text.s, number);
        if (match < 0) return oom(ctx);
        // Only the chosen branch is evaluated; its result or failure is returned as it is.
        if (match) return xpath_eval_node(ctx, node->children[i + 1]);
    }
    if (has_default) return xpath_eval_node(ctx, node->children[node->count - 1]);
    // No matching case and no default give the empty sequence.
    Result* empty = xpath_result_nodeset(sequence_new(0));
    return empty ? empty : oom(ctx);
}

// ---- typeswitch ---------------------------------------------------------------------------

// The value a case variable takes: the operand's items (copies of its records), or the one
// item an atomic operand makes in a sequence.
NodeSet* case_value(const XpathContext* ctx, const Result* operand) noexcept {
    NodeSet* s = sequence_new();
    if (!s) return nullptr;
    if (operand->type == ResultType::nodeset && operand->nodes) {
        for (uint64_t i = 0; i < operand->nodes->count; ++i) {
            // Each item passes through a one-item binding set and sequence_append_result, which
            // moves or copies records by that set's ownership flags.
            NodeSet* one = binding_set_of_item(operand->nodes->items[i]);
            Result* r = one ? xpath_result_nodeset(one) : nullptr;
            const bool ok = r && sequence_append_result(ctx, s, r);
            xpath_result_free(r);
            if (!ok) {
                nodeset_free(s);
                return nullptr;
            }
        }
        return s;
    }
    // A node-set operand with no set binds the empty sequence.
    if (operand->type == ResultType::nodeset) return s;
    ItemNode* item = sequence_item_of(ctx, operand);
    if (!item || !nodeset_append_owned(s, item)) {
        nodeset_free(s);
        return nullptr;
    }
    return s;
}

// Binds `variable` (when there is one) to the operand and evaluates the branch.
Result* typeswitch_branch(XpathContext* ctx, const XpathAstNode* branch, std::string_view variable,
                          const Result* operand) noexcept {
    // With no variable the branch runs without any binding.
    if (variable.empty()) return xpath_eval_node(ctx, branch);
    // A name of up to 95 bytes fits the 96-byte buffer with its terminator; a longer one fails.
    if (variable.size() > 95) return xpath_fail(ctx, "Case variable name too long");
    char name[96];
    std::memcpy(name, variable.data(), variable.size());
    name[variable.size()] = '\0';
    VariableScope scope(ctx);
    // A failed bind returns null.
    if (!scope.bind(name, case_value(ctx, operand))) return nullptr;
    return xpath_eval_node(ctx, branch);
}

// Whether the operand matches one of the case's types, written with "|" between them.
bool case_matches(XpathContext* ctx, const Result* operand, std::string_view types) noexcept {
    // For "xs:integer|xs:string", xs:integer is tested first and then xs:string; the last
    // alternative is the one with no bar after it.
    for (;;) {
        const std::size_t bar = types.find('|');
        if (xpath_value_matches_type(ctx, operand, types.substr(0, bar))) return true;
        if (bar == std::string_view::npos) return false;
        types.remove_prefix(bar + 1);
    }
}

Result* typeswitch_expression(XpathContext* ctx, const XpathAstNode* node) noexcept {
    // Children are the operand, one branch per case, and the default last; node->string holds one
    // entry per case, each ended by a \x01 byte.
    if (node->count < 2) return xpath_fail(ctx, "A typeswitch needs an operand and a default");
    ResultGuard operand;
    operand.r = xpath_eval_node(ctx, node->children[0]);
    if (!operand.r) return nullptr;
    // An entry is its types, optionally preceded by a variable name and a \x02 byte.
    std::string_view entries = node->string ? node->string : "";
    for (uint64_t i = 1; i + 1 < node->count; ++i) {
        const std::size_t cut = entries.find('\x01');
        std::string_view entry = entries.substr(0, cut);
        entries = cut == std::string_view::npos ? std::string_view() : entries.substr(cut + 1);
        // An empty entry ends the cases.
        if (entry.empty()) break;
        std::string_view variable;
        const std::size_t sep = entry.find('\x02');
        if (sep != std::string_view::npos) {
            variable = entry.substr(0, sep);
            entry = entry.substr(sep + 1);
        }
        // The first case whose types match wins; its branch runs with its own variable.
        if (case_matches(ctx, operand.r, entry))
            return typeswitch_branch(ctx, node->children[i], variable, operand.r);
    }
    // after the entries: an empty one, then the default's variable
    const std::string_view variable = entries.empty() ? entries : entries.substr(1);
    return typeswitch_branch(ctx, node->children[node->count - 1], variable, operand.r);
}

// ---- try/catch ----------------------------------------------------------------------------

// "*", "p:*" and a name whose local part equals the error code.
bool catch_matches(std::string_view test, const char* code) noexcept {
    // "*" catches every code; "p:*" any code whatever the prefix; otherwise a test matches when
    // its local part, or the whole test when it has no colon, equals the code.
    if (test == "*") return true;
    const std::size_t colon = test.find(':');
    const std::string_view local = colon == std::string_view::npos ? test : test.substr(colon + 1);
    return local == "*" || local == code;
}

// Binds the name to a one-item value made from the text.
bool bind_text(VariableScope& scope, const char* name, const char* text) noexcept {
    return scope.bind(name, binding_set_of_text(text, std::strlen(text)));
}

Result* try_expression(XpathContext* ctx, const XpathAstNode* node) noexcept {
    if (node->count < 1) return xpath_fail(ctx, "A try expression needs a body");
    // The code set before the try is saved and restored whenever the body or a handler succeeds,
    // so a caught error's code does not stay behind in the context.
    char outer_code[sizeof ctx->error_code];
    std::memcpy(outer_code, ctx->error_code, sizeof outer_code);
    ctx->error_code[0] = '\0'; // a code seen after the body comes from the body
    Result* r = xpath_eval_node(ctx, node->children[0]);
    if (r) {
        std::memcpy(ctx->error_code, outer_code, sizeof outer_code);
        return r;
    }
    // Message and code are copied and forcibly terminated before any handler runs, since the
    // handler clears the context's copies and may write its own.
    char message[sizeof ctx->message];
    char code[sizeof ctx->error_code];
    std::memcpy(message, ctx->message, sizeof message);
    message[sizeof message - 1] = '\0';
    std::memcpy(code, ctx->error_code, sizeof code);
    code[sizeof code - 1] = '\0';
    // The tests are \x01-separated, one per handler child, in child order.
    std::string_view tests = node->string ? node->string : "";
    for (uint64_t h = 1; h < node->count; ++h) {
        const std::size_t cut = tests.find('\x01');
        const std::string_view test = tests.substr(0, cut);
        tests = cut == std::string_view::npos ? std::string_view() : tests.substr(cut + 1);
        // Handlers are tried in order; the first matching test wins and the rest are skipped.
        if (!catch_matches(test, code)) continue;
        // The handler starts with no pending error in the context.
        ctx->message[0] = '\0';
        ctx->error_code[0] = '\0';
        VariableScope scope(ctx);
        // err:description falls back to "error" when the body left no message, and err:value is
        // empty text; any failed bind returns null.
        if (!bind_text(scope, "err:code", code) ||
            !bind_text(scope, "err:description", message[0] ? message : "error") ||
            !bind_text(scope, "err:value", ""))
            return nullptr;
        Result* handled = xpath_eval_node(ctx, node->children[h]);
        // If the handler itself fails, its own message and code stand.
        if (handled) std::memcpy(ctx->error_code, outer_code, sizeof outer_code);
        return handled;
    }
    return nullptr; // no handler: the body's message and code stand
}

} // namespace

Result* eval_branch_op(XpathContext* ctx, const XpathAstNode* node) noexcept {
    // Any operator other than switch and typeswitch is handled as try/catch.
    switch (ast_op(node)) {
    case Op::switch_:
        return switch_expression(ctx, node);
    case Op::typeswitch:
        return typeswitch_expression(ctx, node);
    default:
        return try_expression(ctx, node);
    }
}

} // namespace morvane::xpath
