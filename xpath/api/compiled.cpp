// Compiling an expression text into a handle: lex, parse, store the tree in the cache.
#include "xpath/api/compiled.h"

#include <cstring>

#include "core/runtime/heap.h"
#include "core/runtime/thread_state.h"
#include "xpath/cache/expression_cache.h"
#include "xpath/syntax/parser.h"

namespace morvane::xpath {

// Copies the text so the handle owns its own NUL-terminated string. The parser is created only
// when both allocations succeeded, and on any failure every partial allocation is released and
// status says no_memory or xpath_error.
MorvaneXpathCompiled* xpath_compile_text(const char* text, uint64_t length,
                                         Status* status) noexcept {
    *status = Status::ok;
    auto* handle = static_cast<MorvaneXpathCompiled*>(heap_alloc(sizeof(MorvaneXpathCompiled)));
    char* copy = static_cast<char*>(heap_alloc(length + 1));
    XpathParser* parser = handle && copy ? xpath_parser_new(text, length) : nullptr;
    if (!parser) {
        heap_free(copy);
        heap_free(handle);
        *status = Status::no_memory;
        return nullptr;
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    XpathAstNode* tree = xpath_parse(parser);
    // A tree with a parser message still counts as a failure. An out-of-memory flag takes
    // precedence over a syntax message.
    if (!tree || parser->message[0] || parser->out_of_memory) {
        if (parser->out_of_memory) {
            *status = Status::no_memory;
        } else {
            set_last_error_at(parser->message[0] ? parser->message : "XPath syntax error",
                              static_cast<int>(parser->error_line), parser->error_column);
            *status = Status::xpath_error;
        }
        xpath_ast_free(tree);
        xpath_parser_free(parser);
        heap_free(copy);
        heap_free(handle);
        return nullptr;
    }
    xpath_parser_free(parser);
    // the cache may hand back an entry of the same text that another caller stored first
    ExprCacheEntry* entry = expr_cache_insert(copy, length, tree);
    if (!entry) {
        heap_free(copy);
        heap_free(handle);
        *status = Status::no_memory;
        return nullptr;
    }
    *handle = MorvaneXpathCompiled{copy, length, expr_cache_tree(entry), entry};
    return handle;
}

// A NULL handle is ignored. Otherwise the cache entry is released before the copied text and the
// handle are freed.
void xpath_compiled_free(MorvaneXpathCompiled* compiled) noexcept {
    if (!compiled) return;
    expr_cache_release(compiled->entry);
    heap_free(compiled->text);
    heap_free(compiled);
}

} // namespace morvane::xpath
