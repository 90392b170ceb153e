// Compiling one embedded expression: comments removed, the XQuery-only syntax rewritten into
// XPath text, and that text parsed by the XPath engine's parser.
#include "core/runtime/thread_state.h"
#include "xpath/syntax/lexer.h"
#include "xpath/syntax/parser.h"
#include "xquery/syntax/query.h"

namespace morvane::xquery {

namespace {
thread_local const char* t_failed_expression = nullptr;
}

const char* xquery_failed_expression(bool reset) noexcept {
    const char* at = t_failed_expression;
    if (reset) t_failed_expression = nullptr;
    return at;
}

Expr& Expr::operator=(Expr&& other) noexcept {
    std::swap(tree, other.tree);
    std::swap(text, other.text);
    return *this;
}

Expr::~Expr() {
    xpath::xpath_ast_free(tree);
    heap_free(text);
}

// Parses XPath text; the tree or NULL. Throws std::bad_alloc when the parser ran out of memory.
static XpathAstNode* parse_xpath(const String& text) {
    xpath::XpathParser* parser = xpath::xpath_parser_new(text.data(), text.size());
    if (!parser) throw std::bad_alloc();
    XpathAstNode* tree = xpath::xpath_parse(parser);
    const bool oom = parser->out_of_memory;
    if (!tree && !oom) set_last_error(parser->message[0] ? parser->message : "syntax error");
    xpath::xpath_parser_free(parser);
    if (!tree && oom) throw std::bad_alloc();
    return tree;
}

Expr xquery_compile_expression(const char* start, const char* end, const MorvaneXquery* query,
                               MorvaneXquery* flwors) {
    if (!start || start >= end) return {};
    String text;
    Expr e;
    if (xquery_rewrite({start, static_cast<size_t>(end - start)}, query, flwors, &text))
        e = xquery_compile_xpath_text(text);
    if (e && flwors && !xquery_resolve_name_tests(e.tree, *flwors)) e = Expr();
    if (!e) t_failed_expression = start;
    return e;
}

Expr xquery_compile_xpath_text(const String& text) {
    Expr result;
    XpathAstNode* tree = parse_xpath(text);
    if (!tree) return result;
    result.tree = tree;
    result.text = heap_strdup(text);
    if (!result.text) throw std::bad_alloc();
    return result;
}

} // namespace morvane::xquery
