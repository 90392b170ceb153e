// The XPath syntax tree: node kinds, axis codes and operator codes, with the order of each
// node's children. Every consumer (evaluator, bytecode compiler, XSLT, XQuery) reads the tree
// exactly as laid out here. A tree is read-only once parsed: the expression cache shares it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvane::xpath {

enum class AstKind : uint32_t {
    filter_path = 0,   // head, [descendant-or-self::node() step], relative path (or operator 20)
    absolute_path = 1, // steps or one relative path; none for "/" alone
    relative_path = 2, // the steps in order
    step = 3,          // string = axis name, axis = its code; node test, then predicates
    filter = 6,        // base, predicate
    function_call = 7, // string = name as written; the arguments
    number = 9,        // number = value; string absent, "xs:decimal" or "xs:double"; local
                       // the exact digits when the double cannot hold them (see below)
    string = 10,       // string = decoded text
    variable = 11,     // string = name as written
    op = 12,           // number = operator code (Op); string and children by code
    name_test = 13,    // string = name as written; prefix, local
    kind_test = 14,    // string = comment, text, node or processing-instruction; local = PI target
    wildcard = 16,     // "*": no strings; "p:*": string "*", prefix p
    bound_value = 17,  // made at run time only: an argument that is an evaluated value
                       // (see xpath/eval/function_items.h); never parsed, never freed as a tree
};

enum class Axis : uint32_t {
    ancestor = 0,
    ancestor_or_self = 1,
    attribute = 2,
    child = 3,
    descendant = 4,
    descendant_or_self = 5,
    following = 6,
    following_sibling = 7,
    namespace_ = 8,
    parent = 9,
    preceding = 10,
    preceding_sibling = 11,
    self = 12,
};

// Operator codes (kind op; stored in `number`). One line each: code, name, meaning.
#define MORVANE_XPATH_OPS(X)                                                                       \
    X(or_, 0, "or", "left, right")                                                                 \
    X(and_, 1, "and", "left, right")                                                               \
    X(eq, 2, "=", "= and eq: left, right")                                                         \
    X(ne, 3, "!=", "!= and ne: left, right")                                                       \
    X(lt, 4, "<", "< and lt: left, right")                                                         \
    X(le, 5, "<=", "<= and le: left, right")                                                       \
    X(gt, 6, ">", "> and gt: left, right")                                                         \
    X(ge, 7, ">=", ">= and ge: left, right")                                                       \
    X(add, 8, "+", "left, right")                                                                  \
    X(sub, 9, "-", "left, right")                                                                  \
    X(mul, 10, "*", "left, right")                                                                 \
    X(div, 11, "div", "left, right")                                                               \
    X(mod, 12, "mod", "left, right")                                                               \
    X(idiv, 13, "idiv", "left, right")                                                             \
    X(union_, 14, "union", "| and union: left, right")                                             \
    X(negate, 15, "negate", "unary minus: operand")                                                \
    X(if_, 16, "if", "condition, then, else; also a for expression's where clause")                \
    X(for_, 17, "for", "string var or var 0x01 pos; in, body, then (key, order flags) pairs")      \
    X(range, 18, "to", "from, to")                                                                 \
    X(let, 19, "let", "string names joined by spaces; one value each, then the return")            \
    X(map, 20, "!", "simple map and function-call path step: left, right")                         \
    X(concat, 21, "||", "left, right")                                                             \
    X(switch_, 22, "switch", "operand, (case value or op 23 group, return) pairs, default")        \
    X(sequence, 23, "sequence", "the items; none for ()")                                          \
    X(instance_of, 24, "instance-of", "string = sequence type; operand")                           \
    X(castable, 25, "castable", "string = sequence type; operand")                                 \
    X(cast, 26, "cast", "string = sequence type; operand")                                         \
    X(treat, 27, "treat", "string = sequence type; operand")                                       \
    X(map_constructor, 28, "map", "key 1, value 1, key 2, value 2, ...")                           \
    X(square_array, 29, "array", "the members")                                                    \
    X(lookup, 30, "lookup", "string = key; base")                                                  \
    X(inline_function, 31, "function", "string = parameters joined by 0x01; body")                 \
    X(function_ref, 32, "function-ref", "string = name#arity")                                     \
    X(dynamic_call, 33, "dynamic-call", "function expression, then the arguments")                 \
    X(element, 34, "element", "string = name; content")                                            \
    X(attribute, 35, "attribute", "string = name; content")                                        \
    X(text, 36, "text", "content (empty op 23 for empty braces)")                                  \
    X(document, 37, "document", "content")                                                         \
    X(pi, 38, "processing-instruction", "string = target; content (empty op 23 for {})")           \
    X(comment, 39, "comment", "content (empty op 23 for empty braces)")                            \
    X(try_, 40, "try", "string = catch tests joined by 0x01; body, one body per catch")            \
    X(typeswitch, 41, "typeswitch", "string = clause list; operand, case returns, default")        \
    X(is, 42, "is", "left, right")                                                                 \
    X(precedes, 43, "<<", "left, right")                                                           \
    X(follows, 44, ">>", "left, right")                                                            \
    X(intersect, 45, "intersect", "left, right")                                                   \
    X(except, 46, "except", "left, right")                                                         \
    X(some, 47, "some", "bindings (op 49), then the satisfies expression")                         \
    X(every, 48, "every", "bindings (op 49), then the satisfies expression")                       \
    X(quantified_binding, 49, "binding", "string = variable; in-expression")                       \
    X(curly_array, 50, "array{}", "the members")

enum class Op : uint32_t {
#define MORVANE_XPATH_OP_ENUM(id, code, name, meaning) id = code,
    MORVANE_XPATH_OPS(MORVANE_XPATH_OP_ENUM)
#undef MORVANE_XPATH_OP_ENUM
};

inline constexpr uint32_t kOpCount = 51;

// The string of a comparison operator written as a word (eq, ne, lt, le, gt, ge): a value
// comparison, whose value is the empty sequence when an operand is empty. The symbols (=, !=,
// <, ...) are general comparisons and have no string.
inline constexpr const char* kValueComparison = "value";

// The short name of an operator code ("?" outside the table).
const char* op_name(uint32_t code) noexcept;

// One node. The node, its strings and its child array are separate heap blocks owned by the
// tree. `height` is the number of levels from this node down to its deepest leaf (1 for a
// leaf); the parser bounds it, so nothing that walks a parsed tree recurses without limit.
struct XpathAstNode {
    AstKind kind;
    Axis axis; // steps; every new node starts with child
    char* string;
    double number;
    XpathAstNode** children;
    uint64_t count;
    uint64_t capacity;
    char* prefix;
    char* local;
    uint32_t height;
};

inline Op ast_op(const XpathAstNode* n) noexcept {
    return static_cast<Op>(n->number);
}
inline bool is_op(const XpathAstNode* n, Op op) noexcept {
    return n && n->kind == AstKind::op && ast_op(n) == op;
}
inline bool is_value_comparison(const XpathAstNode* n) noexcept {
    return n && n->kind == AstKind::op && n->number >= 2 && n->number <= 7 && n->string &&
           n->string[0] == 'v';
}

// A new node with no strings, number 0, no children and the child axis; NULL without memory.
XpathAstNode* xpath_ast_new(AstKind kind) noexcept;
// A new operator node; NULL without memory.
XpathAstNode* xpath_ast_op(Op op) noexcept;
// Appends `child` (owned from now on, also on failure, when it is released). false when the
// child array cannot grow. The first child reserves 4 slots; a full array doubles.
[[nodiscard]] bool xpath_ast_append(XpathAstNode* parent, XpathAstNode* child) noexcept;
// An operator node with `left` and `right` appended (an absent one skipped). When memory runs
// out both operands are released and NULL is returned.
XpathAstNode* xpath_ast_binary(Op op, XpathAstNode* left, XpathAstNode* right) noexcept;
// Releases a node, its strings, its children and their array; NULL is ignored. The walk
// recurses once per level of the tree, which the parser bounds.
void xpath_ast_free(XpathAstNode* node) noexcept;
// Recomputes a node's height from its children (after they were moved or replaced).
void xpath_ast_refresh_height(XpathAstNode* node) noexcept;

// A NUL-terminated heap copy (heap_free); NULL without memory.
char* xpath_strdup(std::string_view s) noexcept;
// Replaces one of a node's strings with a copy of `s`; false without memory.
[[nodiscard]] bool xpath_set_text(char*& field, std::string_view s) noexcept;

// The axis code of an axis name (exact, case-sensitive); NULL and unknown names give child.
Axis axis_code_from_name(const char* name) noexcept;
const char* axis_name(Axis axis) noexcept;

// Decodes a string literal's body: doubled `quote` characters, "&#N;", "&#xH;" and the five
// predefined entity references; any other "&" stays. NULL without memory.
char* xpath_unescape_string(std::string_view body, char quote) noexcept;

} // namespace morvane::xpath
