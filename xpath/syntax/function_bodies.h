// Ids of inline function bodies. A function item names its body by an id, never an address:
// the id maps back to the body only while the tree that holds it lives. Releasing a tree
// (xpath_ast_free) forgets every inline function it held, so an item that outlives its tree
// reads as gone, and an id that was never handed out names nothing.
#pragma once

#include <cstdint>

#include "xpath/syntax/ast.h"

namespace morvane::xpath {

// The id of an inline function node (operator inline_function); the same node always gets the
// same id while it lives. 0 when the node is none or memory runs out.
uint64_t function_body_id(const XpathAstNode* fn) noexcept;

enum class FunctionBodyState : uint8_t { live, gone, unknown };
// The inline function node an id names. `state` (optional) tells a released tree (gone) from
// an id no tree was given (unknown); the node is NULL unless the state is live.
const XpathAstNode* function_body_find(uint64_t id, FunctionBodyState* state) noexcept;

// Called by xpath_ast_free for each inline function node it releases. Allocates nothing.
void function_body_forget(const XpathAstNode* fn) noexcept;

} // namespace morvane::xpath
