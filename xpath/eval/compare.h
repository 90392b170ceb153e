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

} // namespace morvane::xpath
