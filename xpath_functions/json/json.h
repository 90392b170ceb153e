// JSON text to XPath values and back: the reader behind parse-json (and json-doc), the kind
// classifier that decides how a stored text is written, and the JSON functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/runtime/heap.h"
#include "xpath/eval/context.h"

namespace morvane::xpath {

// A cursor into a NUL-terminated text and an ok flag, cleared by any syntax problem.
struct JsonReader {
    const char* cursor;
    int ok;
};

// Reads the string whose opening quote is at the cursor: 1 with a new heap text (decoded,
// NUL-terminated), or 0 with the ok flag cleared. \uXXXX escapes decode to UTF-8; surrogate
// pairs are joined; a lone surrogate and U+0000 become U+FFFD.
int json_read_string(JsonReader* r, char** out) noexcept;

// Reads one value: a string result for a JSON string or a bare word, a number result for a
// number, a boolean for true/false, the empty sequence for null, a one-item map sequence for
// an object or array (arrays keyed "1" to "n"). NULL with the ok flag cleared on a syntax
// problem or without memory. Nesting is walked with a heap stack, never by recursion.
Result* json_read_value(JsonReader* r) noexcept;

// The JSON kind of a stored text: "string" (NULL, empty, anything else), "boolean" ("true",
// "false"), "null" ("null") or "number" (a text of the JSON number grammar).
const char* json_value_type(const char* text) noexcept;
const char* json_value_type(std::string_view text) noexcept;

// The whole text (NUL-terminated at its end) as one item text: a map text for an object or
// array, a plain text for a string or bare word, a typed item for the other scalars. false for
// invalid JSON (anything but whitespace after the value included). May throw bad_alloc.
[[nodiscard]] bool json_read_map_text(std::string_view text, String& out);

Result* fn_parse_json(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_json_doc(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_random_number_generator(XpathContext* ctx, XpathAstNode* const* args,
                                   uint64_t n) noexcept;
Result* fn_json_to_xml(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_xml_to_json(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_serialize(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

} // namespace morvane::xpath
