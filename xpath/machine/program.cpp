// The program record, its emitters and release, the opcode tables and the disassembler.
#include "xpath/machine/program.h"

#include <cstdio>
#include <cstring>

#include "xpath/values/convert.h"

namespace morvane::xpath {

namespace {

// One row per opcode: its printed name and its operand layout string, one letter per operand.
struct OpcodeInfo {
    const char* name;
    const char* operands;
};

// The opcode lookups index this table directly by opcode value, so its rows come from the opcode
// list macro in that list's order. `"" #name` turns each name into a string literal.
constexpr OpcodeInfo kOpcodes[] = {
#define MORVANE_XPATH_OPCODE_INFO(name, code, operands, meaning) {"" #name, operands},
    MORVANE_XPATH_OPCODES(MORVANE_XPATH_OPCODE_INFO)
#undef MORVANE_XPATH_OPCODE_INFO
};
// One row per opcode keeps every lookup that is guarded by `code < kOpcodeCount` inside the table.
static_assert(std::size(kOpcodes) == kOpcodeCount);

// Indexed by IntrinsicBit position: bit 0 (kUsesTrue) is "true" and bit 10 (kUsesSubstring) is
// "substring".
constexpr const char* kIntrinsicNameTable[kIntrinsicNames] = {
    "true", "false", "count", "sum", "not", "boolean", "string", "number",
    "concat", "contains", "substring"};

// Adds up the bytes of each layout letter: b is 1, i and n are a 2-byte big-endian value, d is 8
// bytes, and any other letter adds 0. For example, "ib" gives 3.
uint32_t operand_bytes(const char* layout) noexcept {
    uint32_t n = 0;
    for (const char* p = layout; *p; ++p) {
        switch (*p) {
        case 'b': n += 1; break;
        case 'i':
        case 'n': n += 2; break;
        case 'd': n += 8; break;
        default: break;
        }
    }
    return n;
}

} // namespace

const char* opcode_name(uint32_t code) noexcept {
    return code < kOpcodeCount ? kOpcodes[code].name : nullptr;
}

const char* opcode_operands(uint32_t code) noexcept {
    return code < kOpcodeCount ? kOpcodes[code].operands : nullptr;
}

// Counts the opcode byte too, so an opcode with layout "ib" takes 4 bytes. An unknown code gives
// 0, which the disassembler reports as a bad opcode.
uint32_t opcode_length(uint32_t code) noexcept {
    return code < kOpcodeCount ? 1 + operand_bytes(kOpcodes[code].operands) : 0;
}

const char* intrinsic_name(uint32_t bit_index) noexcept {
    return bit_index < kIntrinsicNames ? kIntrinsicNameTable[bit_index] : nullptr;
}

// Failure is sticky: after one failed allocation, every later reservation returns -1 without
// allocating. Capacity starts at 64 and doubles until it fits; for example, length 60 plus 10
// grows 64 to 128. On failure the old buffer stays in place.
int program_reserve_code(XpathCompiler* c, uint64_t n) noexcept {
    if (c->failed) return -1;
    XpathProgram* p = c->program;
    if (p->length + n <= p->capacity) return 0;
    uint64_t cap = p->capacity ? p->capacity : 64;
    while (cap < p->length + n) cap *= 2;
    auto* code = static_cast<uint8_t*>(heap_alloc(cap));
    if (!code) {
        c->failed = 1;
        return -1;
    }
    if (p->length) std::memcpy(code, p->code, p->length);
    heap_free(p->code);
    p->code = code;
    p->capacity = cap;
    return 0;
}

int program_reserve_constant(XpathCompiler* c) noexcept {
    if (c->failed) return -1;
    XpathProgram* p = c->program;
    // The pool stops at 0xFFFE entries, so the highest index is 0xFFFD and no real index can equal
    // kNoConstant.
    if (p->constant_count >= kMaxConstants) {
        c->failed = 1;
        return -1;
    }
    if (p->constant_count < p->constant_capacity) return 0;
    // Capacity runs 16, 32, 64, and so on; the contents are copied before the old array is freed.
    const uint64_t cap = p->constant_capacity ? p->constant_capacity * 2 : 16;
    auto* k = static_cast<XpathConstant*>(heap_alloc(cap * sizeof(XpathConstant)));
    if (!k) {
        c->failed = 1;
        return -1;
    }
    if (p->constant_count) std::memcpy(k, p->constants, p->constant_count * sizeof(XpathConstant));
    heap_free(p->constants);
    p->constants = k;
    p->constant_capacity = cap;
    return 0;
}

void program_emit_byte(XpathCompiler* c, uint8_t byte) noexcept {
    if (program_reserve_code(c, 1) != 0) return;
    // After a failed reservation nothing is written and length is unchanged.
    c->program->code[c->program->length++] = byte;
}

void program_emit_op_u16(XpathCompiler* c, Opcode op, uint16_t value) noexcept {
    if (program_reserve_code(c, 3) != 0) return;
    uint8_t* at = c->program->code + c->program->length;
    at[0] = static_cast<uint8_t>(op);
    // High byte first, matching program_u16: the value 0x0102 becomes the bytes op, 0x01, 0x02.
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value & 0xFF);
    c->program->length += 3;
}

void xpath_program_free(XpathProgram* program) noexcept {
    if (!program) return;
    // Only string constants are owned here; node constants point into the syntax tree and are left
    // alone.
    for (uint64_t i = 0; i < program->constant_count; ++i)
        if (program->constants[i].kind == ConstantKind::string)
            heap_free(program->constants[i].string);
    heap_free(program->constants);
    heap_free(program->code);
    heap_free(program);
}

namespace {

void append_constant(String& out, const XpathProgram* p, uint16_t index) {
    char buf[96];
    // kNoConstant prints as " none" and an index past the pool prints as " ?", so a listing never
    // reads outside the pool.
    if (index == kNoConstant) {
        out += " none";
        return;
    }
    if (index >= p->constant_count) {
        out += " ?";
        return;
    }
    const XpathConstant& k = p->constants[index];
    switch (k.kind) {
    case ConstantKind::number:
        number_to_text(k.number, buf);
        out += ' ';
        out += buf;
        break;
    case ConstantKind::string:
        out += " \"";
        out += k.string;
        out += '"';
        break;
    case ConstantKind::node: {
        const XpathAstNode* n = k.node;
        out += " [";
        switch (n->kind) {
        case AstKind::step: out += "step "; out += axis_name(n->axis); break;
        case AstKind::function_call: out += "call "; out += n->string ? n->string : ""; break;
        // An op node keeps its operator code in its number field.
        case AstKind::op: out += "op "; out += op_name(static_cast<uint32_t>(n->number)); break;
        default:
            std::snprintf(buf, sizeof buf, "kind %u", static_cast<unsigned>(n->kind));
            out += buf;
            break;
        }
        out += ']';
        break;
    }
    }
}

} // namespace

// Decodes from offset 0 by each opcode's table length. It stops after printing "bad opcode" at the
// first unknown byte or at an instruction that would run past the end.
String xpath_program_disassemble(const XpathProgram* p) {
    String out;
    if (!p) return out;
    char buf[64];
    uint64_t pc = 0;
    while (pc < p->length) {
        const uint8_t op = p->code[pc];
        const uint32_t len = opcode_length(op);
        std::snprintf(buf, sizeof buf, "%04llu ", static_cast<unsigned long long>(pc));
        out += buf;
        // The check `pc + len > length` keeps operand reads inside the code buffer when the last
        // instruction is cut short.
        if (!len || pc + len > p->length) {
            std::snprintf(buf, sizeof buf, "bad opcode %u\n", op);
            out += buf;
            break;
        }
        out += opcode_name(op);
        const uint8_t* a = p->code + pc + 1;
        for (const char* f = opcode_operands(op); *f; ++f) {
            switch (*f) {
            case 'b':
                std::snprintf(buf, sizeof buf, " %u", *a);
                out += buf;
                a += 1;
                break;
            case 'i':
                // An 'i' operand is a constant index and is printed as the constant itself; an 'n'
                // operand is printed as a plain number.
                append_constant(out, p, program_u16(a));
                a += 2;
                break;
            case 'n':
                std::snprintf(buf, sizeof buf, " %u", program_u16(a));
                out += buf;
                a += 2;
                break;
            case 'd': {
                double d;
                // Copying the 8 bytes into a double avoids an unaligned read, since operands
                // follow the opcode byte at any offset.
                std::memcpy(&d, a, sizeof d);
                number_to_text(d, buf);
                out += ' ';
                out += buf;
                a += 8;
                break;
            }
            default: break;
            }
        }
        out += '\n';
        pc += len;
    }
    return out;
}

} // namespace morvane::xpath
