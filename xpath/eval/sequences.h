// Sequence building shared by the operator families: how an atomic value becomes a sequence
// item, how a value's items join a sequence, and the simple map.
#pragma once

#include <cstdint>
#include <string_view>

#include "xpath/eval/context.h"

namespace morvane::xpath {

// A new empty sequence that owns every record kind it will hold; NULL without memory.
NodeSet* sequence_new(uint64_t hint = kNodeSetInline) noexcept;

// The item a sequence holds for an atomic result: a number with the letter of its type name
// (F, D, O, else N) and its text, a boolean as B "true"/"false", a string whose type name has a
// letter with that letter, any other string as plain text. NULL without memory or for a
// node-set.
ItemNode* sequence_item_of(const XpathContext* ctx, const Result* r) noexcept;
// The item of a number result, its text as xpath_result_text writes it. NULL without memory.
ItemNode* number_item_of(const Result* r, bool xsd_numbers) noexcept;

// The integer item "\x03N" and the value, as ranges and positions make them.
ItemNode* integer_item_of(int64_t v) noexcept;

// Appends the value of `r` to `out` (a sequence from sequence_new): a node-set's items keep
// their identity (records `r` owns move over; records it only borrows are copied), an atomic
// value becomes one item. false when memory runs out; `out` then holds what was appended and
// `r` still owns the rest, so freeing both frees everything once.
[[nodiscard]] bool sequence_append_result(const XpathContext* ctx, NodeSet* out,
                                          Result* r) noexcept;

// `expr` evaluated once per item of `input` (not changed) with that item as the context item,
// its 1-based index as position and the count as size; the results' items collected in order
// into a new sequence. NULL with the message when an evaluation fails or memory runs out.
NodeSet* simple_map_eval(XpathContext* ctx, const NodeSet* input,
                         const XpathAstNode* expr) noexcept;

// Families of xpath_eval_operator (each checks its own children).
Result* eval_sequence_op(XpathContext* ctx,
                         const XpathAstNode* node) noexcept; // , to ! || intersect except
Result* eval_binding_op(XpathContext* ctx,
                        const XpathAstNode* node) noexcept; // if for let some every
Result* eval_branch_op(XpathContext* ctx,
                       const XpathAstNode* node) noexcept; // switch typeswitch try
Result* eval_type_op(XpathContext* ctx,
                     const XpathAstNode* node) noexcept; // instance castable cast treat
Result* eval_map_op(XpathContext* ctx,
                    const XpathAstNode* node) noexcept; // map [] array{} ?key function #n f()
Result* eval_constructor_op(XpathContext* ctx,
                            const XpathAstNode* node) noexcept; // element attribute text ...
// Whether a value matches a sequence type written as the parser writes it (a type and an
// optional occurrence indicator): what `instance of` and the cases of typeswitch test.
bool xpath_value_matches_type(XpathContext* ctx, const Result* value,
                              std::string_view type) noexcept;
// Durations and dates on string operands; NULL with *handled false when neither operand is one.
Result* eval_temporal_arithmetic(XpathContext* ctx, uint32_t code, const Result* l, const Result* r,
                                 bool* handled) noexcept;

} // namespace morvane::xpath
