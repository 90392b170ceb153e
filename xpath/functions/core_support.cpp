// Argument reading and the character walk shared by the core function callbacks.
#include "xpath/functions/core_support.h"

#include "xpath/values/convert.h"

namespace morvane::xpath {

Result* core_out_of_memory(XpathContext* ctx, const char* function) noexcept {
    return xpath_fail(ctx, "Out of memory in %s()", function);
}

Result* core_eval_arg(XpathContext* ctx, const XpathAstNode* node) noexcept {
    if (!node) return xpath_fail(ctx, "NULL AST node");
    return xpath_eval_node(ctx, node);
}

char* core_arg_text(XpathContext* ctx, const XpathAstNode* node, const char* function) noexcept {
    Result* r = core_eval_arg(ctx, node);
    if (!r) return nullptr;
    char* text = xpath_argument_string(r);
    xpath_result_free(r);
    if (!text) core_out_of_memory(ctx, function);
    return text;
}

bool core_arg_number(XpathContext* ctx, const XpathAstNode* node, double* out) noexcept {
    Result* r = core_eval_arg(ctx, node);
    if (!r) return false;
    *out = xpath_argument_number(r);
    xpath_result_free(r);
    return true;
}

char* core_context_text(XpathContext* ctx, const char* function) noexcept {
    char* text = xpath_node_string_value(ctx->node);
    if (!text) core_out_of_memory(ctx, function);
    return text;
}

std::size_t utf8_char_count(std::string_view text) noexcept {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count)
        i += utf8_char_length(text.data() + i, text.size() - i);
    return count;
}

} // namespace morvane::xpath
