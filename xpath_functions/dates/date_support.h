// What the date functions share: one argument read as a lexical text (or found empty), and
// the results they give.
#pragma once

#include <cstdint>

#include "xpath/functions/core_support.h"

namespace morvane::xpath {

struct DateArgument {
    TextGuard text; // the value's text; NULL when empty
    bool empty = false;
};

// Evaluates argument `index`: the empty sequence sets `empty`, anything else gives its value
// text. false with the message (and code) in the context when the argument is missing, fails to
// evaluate, or memory runs out.
[[nodiscard]] bool date_argument(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                                 uint64_t index, DateArgument* out) noexcept;

// "P..." or "-P...".
inline bool is_duration_text(const char* t) noexcept {
    return t && (t[0] == 'P' || (t[0] == '-' && t[1] == 'P'));
}

// New results; NULL with a message when memory runs out.
Result* date_empty_sequence(XpathContext* ctx) noexcept;
Result* date_number(XpathContext* ctx, double v) noexcept;
Result* date_string(XpathContext* ctx, const char* text) noexcept;
Result* date_out_of_memory(XpathContext* ctx) noexcept;

} // namespace morvane::xpath
