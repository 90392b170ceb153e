// The engine's one comparison of values (=, !=, <, <=, >, >= and their eq..ge forms), after
// XPath 1.0 section 3.4: node-sets compare item by item through string-values, a boolean
// against a node-set uses the set's boolean, numbers are read with the strict reader. Both the
// tree evaluator and the bytecode machine call it.
#pragma once

#include <cstdint>

#include "xpath/eval/context.h"

namespace morvane::xpath {

// `code` is the operator code (2 to 7). 1 true, 0 false, -1 when memory ran out (message in
// the context).
int xpath_compare_results(XpathContext* ctx, uint32_t code, const Result* left,
                          const Result* right) noexcept;

// Two doubles under a comparison code; false whenever a side is NaN, except for !=.
bool numeric_compare_by_code(uint32_t code, double a, double b) noexcept;

// An xs:time text: seconds of the day in UTC wrapped into [0, 86400) and unwrapped. false
// for text of another form.
bool xsd_time_parse(const char* text, double* wrapped, double* unwrapped) noexcept;

} // namespace morvane::xpath
