// How the conformance runners judge a failure against the errors a case allows. The error code
// is read from the message with one rule: four capital letters and four digits, at the start of
// the message, after a lead-in that ends in ": " (the call that failed, "transformation failed",
// a position such as "at line 1, column 27") or after "err:". A message without one is named by the category of its wording, from one fixed
// table, so an outcome line never holds raw message text (scratch paths, process ids).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "morvane.h"

namespace morvane_test {

// The code a message carries ("XTDE3400", "FOAR0001"), or "" when it carries none.
std::string error_code_in(std::string_view message);

// The category of a message by its wording: "unknown function <name>", "undefined variable",
// "undefined prefix", "cannot open", "no regular-expression engine", "limit", "invalid value",
// "syntax", "no message" or "other".
std::string reason_category(std::string_view message);

// What was seen of a failure: its code, or its category when it has none.
std::string seen_in(std::string_view message);

// Whether a code names a static error (XPST, XQST, XTSE).
bool is_static_code(std::string_view code);

// The error codes a result element allows, outside a "not": "*" for any error. Empty when
// it allows no error.
std::vector<std::string> allowed_errors(MorvaneElement* result);

// The outcome of a failure with `message` where the case allows `allowed` (not empty):
// "error as expected (<code>)" when the code seen is allowed (or any error is);
// "error, code not checked (expected <codes>; <category>)" when the message has no code and its
// category could be one of the allowed errors; "wrong error (expected <codes>; <seen>)"
// otherwise.
std::string judge_error(const std::vector<std::string>& allowed, std::string_view message);

// Whether an outcome written by judge_error is the expected error.
inline bool is_expected_error(std::string_view outcome) {
    return outcome.find("error as expected") != std::string_view::npos;
}

} // namespace morvane_test
