// The compiled form of a pattern: a Thompson NFA as a flat instruction list, with the class
// tables its instructions test, and its deterministic form when that stays small. Shared by the
// compiler, the DFA builder and the two matchers only.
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

// The program as a deterministic automaton. Code points fall into a few classes on which every
// instruction agrees; a state stands for the set of instructions live after some text, so a
// character costs one table step. State 0 is the dead state (no instruction live).
struct RegexDfa {
    uint32_t states = 0; // 0: the program has no DFA (too large); else the dead state included
    uint32_t classes = 0;
    uint32_t start = 0;
    uint16_t low[256] = {}; // class of each code point below U+0100
    // From U+0100 on: ranges [bounds[i], bounds[i + 1]) have class range_class[i] (the last
    // range runs to U+10FFFF); bounds[0] is 0x100.
    Vector<uint32_t> bounds;
    Vector<uint16_t> range_class;
    Vector<uint16_t> next;     // next[state * classes + class]
    Vector<uint8_t> accepting; // whether the match instruction is in the state's set
};

struct RegexProgram {
    Vector<RegexInst> code;
    Vector<RegexClass> classes;
    Vector<CodeRange> high;
    RegexDfa dfa;
};

inline bool regex_class_has(const RegexProgram& prog, uint32_t index, uint32_t c) noexcept {
    const RegexClass& k = prog.classes[index];
    if (c < 256) return (k.low[c >> 6] >> (c & 63)) & 1;
    const CodeRange* lo = prog.high.data() + k.first;
    const CodeRange* hi = lo + k.count;
    while (lo < hi) { // binary search over the sorted ranges
        const CodeRange* mid = lo + (hi - lo) / 2;
        if (c < mid->lo) {
            hi = mid;
        } else if (c > mid->hi) {
            lo = mid + 1;
        } else {
            return true;
        }
    }
    return false;
}

// Builds prog.dfa from the instructions; leaves it empty (states 0) when the automaton would
// pass its size limits. Throws std::bad_alloc when memory runs out.
void regex_build_dfa(RegexProgram& prog);

} // namespace morvane::validate
