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

// The same for a value comparison (eq, ne, lt, le, gt, ge): as xpath_compare_results under the
// XPath 2.0 ordering rules, whatever the evaluation's own.
int xpath_compare_values(XpathContext* ctx, uint32_t code, const Result* left,
                         const Result* right) noexcept;

// A node-set or sequence read for = and != by value: its items' texts hashed once, so that each
// item compared with it is looked up instead of compared with every item in turn. Kept beside
// a set that stays the same for a whole evaluation (xpath/eval/invariants.h), so that the set is
// read once however many times the comparison runs.
struct SetLookup;
void set_lookup_free(SetLookup* lookup) noexcept;

// xpath_compare_results with a node-set or sequence on the right that the caller keeps
// unchanged while `*lookup` lives: = and != make `*lookup` on first need (when the set holds
// more than a few items) and use it from then on. The caller frees it with set_lookup_free.
int xpath_compare_with_set(XpathContext* ctx, uint32_t code, const Result* left,
                           const NodeSet* right, SetLookup** lookup) noexcept;

} // namespace morvane::xpath
