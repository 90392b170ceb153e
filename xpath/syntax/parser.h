// The XPath parser: a recursive-descent parser over the token array of an XpathParser, one
// function per precedence level, building the syntax tree of ast.h. The XQuery processor calls
// xpath_parser_new and xpath_parse directly and releases trees with xpath_ast_free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xpath/syntax/ast.h"
#include "xpath/syntax/lexer.h"

namespace morvane::xpath {

// Nested expressions (parentheses, predicates, arguments, bodies) and the height of the tree
// are bounded, so that parsing, evaluating and releasing never recurse without limit.
inline constexpr uint32_t kMaxExpressionDepth = 500;

// Parses the whole token array into one tree, owned by the caller; NULL on failure, with the
// reason in parser->message (and, for most failures, in the thread's last error).
XpathAstNode* xpath_parse(XpathParser* p) noexcept;

// The levels, loosest first (two-operand operators are left-associative; XPath 3.1 order,
// with XPath 1.0's equality looser than the other comparisons):
//   ExprSingle (no comma)        xpath_parse_range_cast
//   or, and                      xpath_parse_or
//   = !=                         xpath_parse_equality
//   < <= > >= << >> is eq ... ge xpath_parse_comparison
//   ||                           xpath_parse_concat
//   to (once)                    xpath_parse_range
//   + -, then * div idiv mod     xpath_parse_additive
//   | union                      xpath_parse_union
//   intersect except             xpath_parse_intersect
//   instance of, treat as, castable as, cast as (each once)  xpath_parse_type_tests
//   =>                           xpath_parse_arrow
//   unary - +                    xpath_parse_unary
//   !                            xpath_parse_simple_map
//   paths and constructs         xpath_parse_path_expr
//   primaries                    xpath_parse_primary
XpathAstNode* xpath_parse_range_cast(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_or(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_equality(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_comparison(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_concat(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_range(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_additive(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_union(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_intersect(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_type_tests(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_arrow(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_unary(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_simple_map(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_path_expr(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_primary(XpathParser* p) noexcept;

// The argument list of a call whose name token has been consumed (the current token is its
// "("). "?" arguments are placeholders: the call then becomes an inline function (op 31).
XpathAstNode* xpath_parse_call(XpathParser* p, const char* name, uint64_t length) noexcept;
// A sequence type as text (heap_free): its name, the parenthesised arguments of a kind test
// without spaces ("element(p:a,xs:untyped)", "document-node(element(a))",
// "processing-instruction(t)") and an occurrence indicator; shorter than kSequenceTypeMax
// bytes. NULL on failure.
inline constexpr std::size_t kSequenceTypeMax = 80;
char* xpath_parse_sequence_type(XpathParser* p) noexcept;
// Whether the token at `index` can start the operand of a keyword operator (eq ... ge, idiv).
bool xpath_operand_follows(const XpathParser* p, uint64_t index) noexcept;

// Paths (the XPath 1.0 location paths and the path after a primary).
XpathAstNode* xpath_parse_location_path(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_relative_path(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_step(XpathParser* p) noexcept;
// The node test of a step on `axis` (attribute() and element() depend on it).
XpathAstNode* xpath_parse_node_test(XpathParser* p, Axis axis = Axis::child) noexcept;
// The "/" or "//" continuation after a primary; `head` is owned from the call on.
XpathAstNode* xpath_parse_path_tail(XpathParser* p, XpathAstNode* head) noexcept;
// Predicates, dynamic calls and lookups after a primary; `base` is owned from the call on.
XpathAstNode* xpath_parse_postfix(XpathParser* p, XpathAstNode* base) noexcept;

// The binding, conditional and constructor expressions; each starts at its first keyword.
XpathAstNode* xpath_parse_if(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_for(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_let(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_quantified(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_switch(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_typeswitch(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_try(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_inline_function(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_function_ref(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_map(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_square_array(XpathParser* p) noexcept;
XpathAstNode* xpath_parse_curly_array(XpathParser* p) noexcept;
// element, attribute, document, text, comment and processing-instruction constructors; NULL
// with the position unchanged when the tokens do not form one (the name is then a plain name).
XpathAstNode* xpath_parse_constructor(XpathParser* p) noexcept;
// Whether the current token starts a constructor that xpath_parse_constructor accepts.
bool xpath_constructor_follows(const XpathParser* p) noexcept;

} // namespace morvane::xpath
