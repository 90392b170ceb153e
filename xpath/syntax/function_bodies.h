// Ids of inline function bodies. A function item names its body by an id, never an address:
// the id maps back to the body only while the tree that holds it lives. Releasing a tree
// (xpath_ast_free) forgets every inline function it held, so an item that outlives its tree
// reads as gone, and an id that was never handed out names nothing. A body is counted: the tree
// holds it, and so does every call running it, so a tree released by another thread in the
// middle of a call leaves the body to the last call. Ids are never reused.
#pragma once

#include <cstdint>

#include "xpath/syntax/ast.h"

namespace morvane::xpath {

// The id of an inline function node (operator inline_function); the same node always gets the
// same id while it lives. 0 when the node is none or memory runs out.
uint64_t function_body_id(const XpathAstNode* fn) noexcept;

enum class FunctionBodyState : uint8_t { live, gone, unknown };
// The inline function node an id names, held for the caller until function_body_release: a
// tree released meanwhile leaves that node (and what is under it) to the table, which frees it
// with the last release. `state` (optional) tells a released tree (gone) from an id no tree was
// given (unknown); the node is NULL unless the state is live.
const XpathAstNode* function_body_acquire(uint64_t id, FunctionBodyState* state) noexcept;
// Ends a hold taken by function_body_acquire; NULL is ignored.
void function_body_release(const XpathAstNode* fn) noexcept;

// Called by xpath_ast_free for each inline function node before it releases it. Allocates
// nothing. true: the node is held by a call in progress and now belongs to the table, so the
// caller must leave the node and everything under it alone.
bool function_body_forget(XpathAstNode* fn) noexcept;

} // namespace morvane::xpath
