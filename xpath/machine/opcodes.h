// The machine's instruction set, listed once: code, name, operand layout and meaning. The
// enum, the name table, the instruction lengths and the disassembler are all made from it.
// Operand layouts: "" none, "b" one byte, "i" a constant index (two bytes, big-endian),
// "ii" and "iii" two and three indexes, "in" an index then a 16-bit count, "bid" a byte, an
// index and a double (eight bytes, little-endian IEEE).
#pragma once

#include <cstdint>

// Each entry gives the enum name, its byte code, the operand layout and a meaning. The codes run
// densely from 0 to 57, so a program byte indexes the table directly. An instruction's length is
// its opcode byte plus its operands: "in" is 1 + 2 + 2 = 5 bytes, and "bid" is 1 + 1 + 2 + 8 = 12
// bytes.
#define MORVANE_XPATH_OPCODES(X)                                                                   \
    X(OP_NOP, 0, "", "nothing")                                                                      \
    X(OP_PUSH_NUMBER, 1, "i", "push the number constant")                                           \
    X(OP_PUSH_STRING, 2, "i", "push a copy of the string constant")                                 \
    X(OP_PUSH_BOOLEAN, 3, "b", "push true when the byte is not 0")                                  \
    X(OP_PUSH_ROOT, 4, "", "push the root element of the context's document")                       \
    X(OP_PUSH_CONTEXT, 5, "", "push the context node")                                              \
    X(OP_STEP, 6, "i", "apply the step (a syntax-tree constant) with the tree evaluator")           \
    X(OP_CHILD_NAME, 7, "i", "child elements passing the name test")                                \
    X(OP_CHILD_ANY, 8, "", "child elements")                                                        \
    X(OP_CHILD_NAME_AT, 9, "in", "per input node, its N-th child element passing the name test")    \
    X(OP_PUSH_ALL_NODES, 10, "", "the document node and every node of the document")                \
    X(OP_PUSH_ALL_ELEMENTS, 11, "", "the document node and every element of the document")          \
    X(OP_ATTRIBUTE_NAME, 12, "i", "attributes with the name")                                       \
    X(OP_ATTRIBUTE_ANY, 13, "", "all attributes")                                                   \
    X(OP_SELF_NAME, 14, "i", "input elements passing the name test")                                \
    X(OP_SELF_ANY, 15, "", "input elements")                                                        \
    X(OP_PARENT_NAME, 16, "i", "parents passing the name test")                                     \
    X(OP_PARENT_ANY, 17, "", "parent elements")                                                     \
    X(OP_DESCENDANT_NAME, 18, "i", "descendant elements passing the name test")                     \
    X(OP_DESCENDANT_ANY, 19, "", "descendant elements")                                             \
    X(OP_DESCENDANT_OR_SELF_NAME, 20, "i", "as 18, input elements included")                       \
    X(OP_DESCENDANT_OR_SELF_ANY, 21, "", "as 19, input elements included")                         \
    X(OP_DESCENDANT_NAME_ATTR, 22, "iii", "descendants passing the name test with the attribute")   \
    X(OP_DOC_ELEMENTS_ATTR, 23, "iii", "elements of the document by name, attribute and value")     \
    X(OP_DOC_ELEMENTS_ATTR_VAR, 24, "iii", "elements of the document: attribute = variable")        \
    X(OP_DESCENDANT_HAS_ATTR, 25, "i", "descendant elements that have the attribute")               \
    X(OP_DESCENDANT_ATTR_EQ, 26, "ii", "descendant elements whose attribute has the value")         \
    X(OP_DESCENDANT_OR_SELF_HAS_ATTR, 27, "i", "as 25, input elements included")                    \
    X(OP_DESCENDANT_OR_SELF_ATTR_EQ, 28, "ii", "as 26, input elements included")                    \
    X(OP_ROOT_NAME, 29, "i", "the root element if it passes the name test")                         \
    X(OP_ROOT_ELEMENT, 30, "", "the root element")                                                  \
    X(OP_DOC_DESCENDANT_NAME, 31, "i", "every element of the document passing the name test")       \
    X(OP_DOC_DESCENDANT_ANY, 32, "", "every element of the document")                               \
    X(OP_DOC_DESCENDANT_OR_SELF_NAME, 33, "i", "same as 31")                                        \
    X(OP_DOC_DESCENDANT_OR_SELF_ANY, 34, "", "same as 32")                                          \
    X(OP_DOC_NODES_OF_KIND, 35, "ii", "every node of the document passing a kind test")             \
    X(OP_COUNT, 36, "", "count()")                                                                  \
    X(OP_STRING, 37, "", "string()")                                                                \
    X(OP_NUMBER, 38, "", "number()")                                                                \
    X(OP_BOOLEAN, 39, "", "boolean()")                                                              \
    X(OP_NAME, 40, "", "name of the first node (not produced)")                                     \
    X(OP_LOCAL_NAME, 41, "", "local name of the first node (not produced)")                         \
    X(OP_NAMESPACE_URI, 42, "", "namespace URI of the first node (not produced)")                   \
    X(OP_SUM, 43, "", "sum()")                                                                      \
    X(OP_POSITION, 44, "", "the context position")                                                  \
    X(OP_LAST, 45, "", "the context size")                                                          \
    X(OP_TRUE, 46, "", "true")                                                                      \
    X(OP_FALSE, 47, "", "false")                                                                    \
    X(OP_NOT, 48, "", "not()")                                                                      \
    X(OP_FILTER_HAS_ATTR, 49, "i", "keep elements that have the attribute")                         \
    X(OP_FILTER_ATTR_EQ, 50, "ii", "keep elements whose attribute has the value")                   \
    X(OP_FILTER_INDEX, 51, "b", "keep the N-th item (not produced)")                                \
    X(OP_FILTER_CHILD_COMPARE, 52, "bid", "keep elements with a child comparing true")              \
    X(OP_BINARY, 53, "b", "operator by its syntax-tree code")                                       \
    X(OP_CALL, 54, "i", "call the function (a syntax-tree constant) through the table")             \
    X(OP_EVAL_AST, 55, "i", "evaluate the subtree with the tree evaluator")                         \
    X(OP_END, 56, "", "stop; the top value is the result")                                      \
    X(OP_FILTER_PREDICATE, 57, "i", "keep items where a position-free predicate holds (tree)")

namespace morvane::xpath {

enum class Opcode : uint8_t {
// Each entry expands to "name = code," so an enumerator's value is the code written in the table,
// not its position. A byte cast to Opcode therefore names the same instruction the compiler wrote.
#define MORVANE_XPATH_OPCODE_ENUM(name, code, operands, meaning) name = code,
    MORVANE_XPATH_OPCODES(MORVANE_XPATH_OPCODE_ENUM)
#undef MORVANE_XPATH_OPCODE_ENUM
};

// This count is written by hand and must be one more than the highest code. The machine rejects
// any byte at or above it before looking up the instruction's length, so a new opcode is not
// runnable until this number is raised.
inline constexpr uint32_t kOpcodeCount = 58;

// "OP_STEP" and so on (the enum names); NULL for a byte outside the table.
const char* opcode_name(uint32_t code) noexcept;
// The operand layout ("", "b", "i", ...) of an opcode; NULL outside the table.
const char* opcode_operands(uint32_t code) noexcept;
// Bytes of a whole instruction, opcode included; 0 outside the table.
uint32_t opcode_length(uint32_t code) noexcept;

} // namespace morvane::xpath
