// A readable listing of a syntax tree, one line per node, for tests and debugging.
#pragma once

#include "core/runtime/heap.h"
#include "xpath/syntax/ast.h"

namespace morvane::xpath {

// One line per node, indented two spaces per level: the kind, then by kind the operator code
// and name, the number, the string (quoted, with control bytes such as 0x01 and 0x02, quotes
// and backslashes written as \xNN), prefix and local; a step shows its axis name and, when it
// disagrees with the name, its code. Throws std::bad_alloc when memory runs out.
String xpath_ast_dump(const XpathAstNode* root);

} // namespace morvane::xpath
