// Compiled expressions: the handle behind MorvaneXpathCompiled, made by parsing a text and
// storing its tree in the expression cache.
#pragma once

#include <cstdint>

#include "core/runtime/status.h"
#include "morvane.h"
#include "xpath/cache/expression_cache.h"
#include "xpath/syntax/ast.h"

struct MorvaneXpathCompiled {
    char* text;      // heap copy, NUL-terminated
    uint64_t length; // of text
    // The tree of `entry`, shared with the expression cache and every handle of the same text.
    morvane::xpath::XpathAstNode* tree;
    // The cache entry, on which the handle holds one reference: its tree and program stay with
    // the handle also after a newer text has taken the entry's slot.
    morvane::xpath::ExprCacheEntry* entry;
};

namespace morvane::xpath {

// Parses `length` bytes (always: the cache is not asked first) and stores the tree in the
// cache. NULL on failure: a syntax error leaves the parser's message (or "XPath syntax error")
// in the thread's last error with *status = xpath_error; out of memory sets *status to
// no_memory and leaves the message to the caller.
MorvaneXpathCompiled* xpath_compile_text(const char* text, uint64_t length,
                                         Status* status) noexcept;
// Drops the entry reference and frees the text and the handle; NULL is ignored.
void xpath_compiled_free(MorvaneXpathCompiled* compiled) noexcept;

} // namespace morvane::xpath
