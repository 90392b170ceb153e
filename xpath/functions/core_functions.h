// The core function library: the callbacks of the string, boolean, number, context, node name,
// identity, language and deep-equal functions, and the two fillers that put them into the
// default table (the XPath 2.0-3.1 library goes between the two, so the table keeps the order
// in which the names are listed).
#pragma once

#include <cstdint>

#include "xpath/eval/context.h"

namespace morvane::xpath {

struct FunctionTable;

// last .. id, in table order (27 callbacks).
void function_table_add_core(FunctionTable* t) noexcept;
// local-name, namespace-uri, name.
void function_table_add_core_names(FunctionTable* t) noexcept;

// The collation argument of starts-with, ends-with and contains: 1 for the HTML ASCII
// case-insensitive collation, 0 for the codepoint collation (also for a NULL text), -1 with
// the message "unknown collation <text>" (or an evaluation's message) in the context.
int collation_check(XpathContext* ctx, const XpathAstNode* node) noexcept;

inline constexpr const char kCodepointCollation[] =
    "http://www.w3.org/2005/xpath-functions/collation/codepoint";
inline constexpr const char kAsciiCaseInsensitiveCollation[] =
    "http://www.w3.org/2005/xpath-functions/collation/html-ascii-case-insensitive";

using CoreCallback = Result*(XpathContext*, XpathAstNode* const*, uint64_t) noexcept;

// Strings.
CoreCallback fn_string, fn_concat, fn_starts_with, fn_ends_with, fn_contains, fn_substring,
    fn_substring_before, fn_substring_after, fn_string_length, fn_normalize_space, fn_translate,
    fn_upper_case, fn_lower_case, fn_string_join;
// Booleans, numbers and the context.
CoreCallback fn_last, fn_position, fn_boolean, fn_not, fn_true, fn_false, fn_number, fn_count,
    fn_floor, fn_ceiling, fn_round, fn_sum;
// Nodes.
CoreCallback fn_local_name, fn_namespace_uri, fn_name, fn_id, fn_lang;
// Deep equality.
CoreCallback fn_deep_equal;

} // namespace morvane::xpath
