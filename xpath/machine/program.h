// Bytecode programs: the instruction bytes of one expression with their constant pool, the
// compiler that makes them from a syntax tree, and the disassembler. A program is built by one
// thread and then only read; the expression cache shares it among threads.
#pragma once

#include <cstdint>

#include "core/runtime/heap.h"
#include "xpath/cache/expression_cache.h"
#include "xpath/machine/opcodes.h"
#include "xpath/syntax/ast.h"

namespace morvane::xpath {

enum class ConstantKind : uint32_t { number = 0, string = 1, node = 2 };

struct XpathConstant {
    ConstantKind kind;
    union {
        double number;
        char* string;              // heap, owned by the program
        const XpathAstNode* node;  // into the expression's tree, not owned
    };
    const char* type_name; // numbers: the literal's static xs type name, or NULL
};

// Constant indexes run to 0xFFFD; 0xFFFF in an optional string operand means none.
inline constexpr uint32_t kMaxConstants = 0xFFFE;
inline constexpr uint16_t kNoConstant = 0xFFFF;

// Built-in functions a program stands in for (folded or intrinsic calls). The machine runs
// such a program only while the context's function table still maps each of these names to
// the process default table's entry; otherwise the tree evaluator answers.
enum IntrinsicBit : uint32_t {
    kUsesTrue = 1u << 0,
    kUsesFalse = 1u << 1,
    kUsesCount = 1u << 2,
    kUsesSum = 1u << 3,
    kUsesNot = 1u << 4,
    kUsesBoolean = 1u << 5,
    kUsesString = 1u << 6,
    kUsesNumber = 1u << 7,
    kUsesConcat = 1u << 8,
    kUsesContains = 1u << 9,
    kUsesSubstring = 1u << 10,
};
inline constexpr uint32_t kIntrinsicNames = 11;
// The function name of intrinsic bit i.
const char* intrinsic_name(uint32_t bit_index) noexcept;

struct XpathProgram {
    uint8_t* code;
    uint64_t length;
    uint64_t capacity;
    XpathConstant* constants;
    uint64_t constant_count;
    uint64_t constant_capacity;
    uint32_t intrinsics; // IntrinsicBit mask
};

struct XpathCompiler {
    XpathProgram* program;
    int32_t failed;
};

// A new program for the tree; NULL for a NULL tree, without memory, or when the constant pool
// would pass 65,534 entries (the tree evaluator then answers alone).
XpathProgram* xpath_compile_program(const XpathAstNode* root) noexcept;
void xpath_program_free(XpathProgram* program) noexcept;

// The listing of a program, one instruction a line: offset, name, operands (strings quoted,
// syntax-tree constants by kind and name).
String xpath_program_disassemble(const XpathProgram* program);

// Emitters: a reservation that fails sets the failure flag and returns -1; the emitters then
// write nothing.
int program_reserve_code(XpathCompiler* c, uint64_t n) noexcept;
int program_reserve_constant(XpathCompiler* c) noexcept;
void program_emit_byte(XpathCompiler* c, uint8_t byte) noexcept;
void program_emit_op_u16(XpathCompiler* c, Opcode op, uint16_t value) noexcept;

// Reads a big-endian 16-bit operand.
inline uint16_t program_u16(const uint8_t* p) noexcept {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

} // namespace morvane::xpath
