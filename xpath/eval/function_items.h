// Calling function items. A function item is a typed item text:
//   named reference  "\x03FR" name "#" arity
//   inline function  "\x03FN\x02" parameter names joined by 0x01 "\x02" 16 hex digits of the
//                    body's id (xpath/syntax/function_bodies.h), never an address.
// Arguments travel as values: a named reference is called through an ordinary call node whose
// arguments are bound-value nodes, so the callee evaluates them to the values given (nodes stay
// nodes, typed items keep their type); an inline function binds its parameters through a
// VariableScope, which takes the caller's variables of the same names aside and puts them back.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/runtime/heap.h"
#include "xpath/eval/context.h"

namespace morvane::xpath {

// The item text of an inline function node (operator inline_function); false when memory runs
// out. May throw nothing; `out` is replaced.
[[nodiscard]] bool function_item_text(const XpathAstNode* inline_fn, String& out) noexcept;

// The number of parameters of a function item text: a reference's arity, an inline function's
// parameter count; -1 for a text that is no function item.
int64_t function_item_arity(std::string_view item) noexcept;

// The body id of an inline function item text; 0 for any other text.
uint64_t function_item_body_id(std::string_view item) noexcept;

// A deep copy of a result (node-set records copied, tree nodes shared); NULL without memory.
Result* xpath_result_clone(const Result* r) noexcept;

// The value an item text (typed_item.h) stands for: a live node reference that node, "\x03E"
// the empty sequence, a boolean item a boolean, a plain or escaped string a string, any other typed
// item (numbers, maps, arrays, function items, other typed atomics) a one-item sequence holding it.
// NULL only when memory runs out.
Result* item_text_to_value(std::string_view text) noexcept;

// Calls a function item with values (borrowed). The result is new, or NULL with the message in
// the context: a text that is no function item, an inline function whose tree was released, an
// unknown name or wrong arity of a reference, or a failure of the body. Depth is bounded by the
// evaluator's nesting counter.
Result* xpath_call_function_values(XpathContext* ctx, std::string_view item,
                                   const Result* const* args, uint64_t n) noexcept;

// As above, but the call takes the values: every args[i] is freed or handed on, and set to
// NULL, also on failure. An inline function binds them without copying them, and a body that
// appends to a parameter, `($seq, more, ...)`, evaluates the rest and then appends it to that
// parameter's own value, so a fold that appends to a sequence does work linear in its items
// instead of copying the sequence on every step. The answer is the one the copying call gives.
Result* xpath_call_function_taking(XpathContext* ctx, std::string_view item, Result** args,
                                   uint64_t n) noexcept;

// As above with item texts as arguments (item_text_to_value); NULL texts read as "".
Result* xpath_call_function_item(XpathContext* ctx, const char* item, const char* const* args,
                                 uint64_t n) noexcept;

// The evaluator's case for AstKind::bound_value: a copy of the bound value.
Result* bound_value_eval(XpathContext* ctx, const XpathAstNode* node) noexcept;

} // namespace morvane::xpath
