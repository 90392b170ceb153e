// Compiling one embedded expression: comments removed, the XQuery-only syntax rewritten into
// XPath text, and that text parsed by the XPath engine's parser.
#include "xpath/syntax/lexer.h"
#include "xpath/syntax/parser.h"
#include "xquery/syntax/query.h"

namespace morvane::xquery {

Expr& Expr::operator=(Expr&& other) noexcept {
    std::swap(tree, other.tree);
    std::swap(text, other.text);
    return *this;
}

Expr::~Expr() {
    xpath::xpath_ast_free(tree);
    heap_free(text);
}

String xquery_strip_comments(std::string_view text) {
    String out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char b = *p;
        const char* from = p;
        if (b == '"' || b == '\'') {
            p = xquery_skip_string(p, end);
        } else if (b == '`') {
            ++p;
            while (p < end && *p != '`') ++p;
            if (p < end) ++p;
        } else if (b == '<' && p + 1 < end && xq_name_start(p[1])) {
            // direct constructor content is text: its comments stay
            const char* after = xquery_skip_direct_element(p, end);
            p = after ? after : p + 1;
        } else if (b == '(' && p + 1 < end && p[1] == ':') {
            p = xquery_skip_comment(p, end);
            out.push_back(' ');
            continue;
        } else {
            ++p;
        }
        out.append(from, static_cast<size_t>(p - from));
    }
    return out;
}

// Parses XPath text; the tree or NULL. Throws std::bad_alloc when the parser ran out of memory.
static XpathAstNode* parse_xpath(const String& text) {
    xpath::XpathParser* parser = xpath::xpath_parser_new(text.data(), text.size());
    if (!parser) throw std::bad_alloc();
    XpathAstNode* tree = xpath::xpath_parse(parser);
    const bool oom = parser->out_of_memory;
    xpath::xpath_parser_free(parser);
    if (!tree && oom) throw std::bad_alloc();
    return tree;
}

Expr xquery_compile_expression(const char* start, const char* end) {
    if (!start || start >= end) return {};
    String text = xquery_strip_comments({start, static_cast<size_t>(end - start)});
    return xquery_compile_xpath_text(xquery_rewrite(text));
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
