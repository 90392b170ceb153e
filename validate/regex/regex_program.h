// The compiled form of a pattern: a Thompson NFA as a flat instruction list, with the class
// tables its instructions test. Shared by the compiler and the VM only.
#pragma once

#include <cstdint>

#include "core/runtime/heap.h"
#include "validate/regex/regex.h"

namespace morvane::validate {

enum class RegexOp : uint8_t {
    chr,   // consumes the character a
    cls,   // consumes a character of class a
    any,   // consumes any character
    split, // goes on at a and at b
    jmp,   // goes on at a
    match, // the whole pattern has matched
};

struct RegexInst {
    RegexOp op;
    uint32_t a;
    uint32_t b;
};

// One class: a bitmap below U+0100 and its ranges above, program.high[first, first + count).
struct RegexClass {
    uint64_t low[4];
    uint32_t first;
    uint32_t count;
};

struct RegexProgram {
    Vector<RegexInst> code;
    Vector<RegexClass> classes;
    Vector<CodeRange> high;
};

} // namespace morvane::validate
