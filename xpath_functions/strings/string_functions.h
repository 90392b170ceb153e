// String functions of XPath 2.0-3.1 beyond the core library: format-integer, contains-token,
// default-collation, default-language, string-to-codepoints, codepoints-to-string and the URI
// escapes. Each callback is an XpathFunction reached through the function table.
#pragma once

#include <cstdint>

#include "core/runtime/heap.h"
#include "xpath/eval/context.h"

namespace morvane::xpath {

Result* fn_format_integer(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_contains_token(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_default_collation(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_default_language(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_string_to_codepoints(XpathContext* ctx, XpathAstNode* const* args,
                                uint64_t n) noexcept;
Result* fn_codepoints_to_string(XpathContext* ctx, XpathAstNode* const* args,
                                uint64_t n) noexcept;
Result* fn_encode_for_uri(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_iri_to_uri(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_escape_html_uri(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// Appends the English words of 0 <= n < 1000 ("three hundred forty-two"); may throw bad_alloc.
void number_words_below_1000(String& out, uint32_t n);

} // namespace morvane::xpath
