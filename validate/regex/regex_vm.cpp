// The Pike VM: the set of live instructions advances one character at a time, each instruction
// entering a set at most once per position, so a match costs at most (program size) x (text
// length + 1) instruction visits and no recursion. Without captures, the order of threads plays
// no part: the answer is whether the match instruction is live at the end.
#include <algorithm>
#include <cstring>

#include "core/output/output_check.h"
#include "validate/regex/regex_program.h"

namespace morvane::validate {

namespace {

// Programs up to this size run on stack arrays; larger ones take one heap block.
constexpr uint32_t kStackProgram = 256;

struct Lists {
    uint32_t* current;
    uint32_t* next;
    uint32_t* stack;
    uint32_t* seen; // generation in which each instruction last entered a list
};

template <bool kCount>
int run(const RegexProgram& prog, const unsigned char* s, std::size_t n, Lists l,
        uint64_t* steps) noexcept {
    const RegexInst* code = prog.code.data();
    const auto size = static_cast<uint32_t>(prog.code.size());
    uint32_t gen = 1;
    uint64_t visits = 0;

    // Follows jumps and splits from pc; the consuming and match instructions reached enter
    // `list`.
    auto add = [&](uint32_t* list, uint32_t& count, uint32_t pc) noexcept {
        if (l.seen[pc] == gen) return;
        l.seen[pc] = gen;
        uint32_t sp = 0;
        l.stack[sp++] = pc;
        while (sp) {
            pc = l.stack[--sp];
            if constexpr (kCount) ++visits;
            const RegexInst& in = code[pc];
            switch (in.op) {
            case RegexOp::split:
                if (l.seen[in.b] != gen) l.seen[in.b] = gen, l.stack[sp++] = in.b;
                [[fallthrough]];
            case RegexOp::jmp:
                if (l.seen[in.a] != gen) l.seen[in.a] = gen, l.stack[sp++] = in.a;
                break;
            default:
                list[count++] = pc;
                break;
            }
        }
    };

    std::memset(l.seen, 0, size * sizeof(uint32_t));
    uint32_t count = 0;
    add(l.current, count, 0);
    std::size_t i = 0;
    while (i < n && count) {
        uint32_t c = s[i];
        std::size_t len = 1;
        if (c >= 0x80) {
            len = utf8_decode(s + i, s + n, &c);
            if (len == 0) return 0;
        }
        i += len;
        if (++gen == 0) { // wrapped: start the marks afresh
            std::memset(l.seen, 0, size * sizeof(uint32_t));
            gen = 1;
        }
        uint32_t next_count = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t pc = l.current[k];
            const RegexInst& in = code[pc];
            bool ok = false;
            switch (in.op) {
            case RegexOp::chr:
                ok = c == in.a;
                break;
            case RegexOp::cls:
                ok = regex_class_has(prog, in.a, c);
                break;
            case RegexOp::any:
                ok = true;
                break;
            default:
                break;
            }
            if (ok) add(l.next, next_count, pc + 1);
        }
        std::swap(l.current, l.next);
        count = next_count;
    }
    if constexpr (kCount) *steps += visits;
    if (i < n) {
        // no live thread: the rest must still be well-formed for a clean answer, but the
        // answer is no either way
        return 0;
    }
    for (uint32_t k = 0; k < count; ++k)
        if (code[l.current[k]].op == RegexOp::match) return 1;
    return 0;
}

// The program's DFA over the text: one table step per character. Gives what the VM gives: a
// dead state is "no live thread", and text that is not well-formed UTF-8 does not match.
int run_dfa(const RegexDfa& d, const unsigned char* s, std::size_t n) noexcept {
    const uint16_t* next = d.next.data();
    const uint32_t classes = d.classes;
    uint32_t state = d.start;
    for (std::size_t i = 0; i < n;) {
        uint32_t c = s[i];
        uint32_t k;
        if (c < 0x80) {
            ++i;
            k = d.low[c];
        } else {
            const std::size_t len = utf8_decode(s + i, s + n, &c);
            if (len == 0) return 0;
            i += len;
            if (c < 0x100) {
                k = d.low[c];
            } else {
                // the last range that starts at or before c
                const auto* at =
                    std::upper_bound(d.bounds.data(), d.bounds.data() + d.bounds.size(), c);
                k = d.range_class[static_cast<std::size_t>(at - d.bounds.data()) - 1];
            }
        }
        state = next[state * classes + k];
        if (state == 0) return 0;
    }
    return d.accepting[state];
}

template <bool kCount>
int match(const RegexProgram* prog, const char* text, std::size_t length,
          uint64_t* steps) noexcept {
    if (!prog || !text) return 0;
    if constexpr (!kCount) {
        if (prog->dfa.states)
            return run_dfa(prog->dfa, reinterpret_cast<const unsigned char*>(text), length);
    }
    const auto size = static_cast<uint32_t>(prog->code.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    if (size <= kStackProgram) {
        uint32_t buf[4 * kStackProgram];
        return run<kCount>(*prog, s, length, {buf, buf + size, buf + 2 * size, buf + 3 * size},
                           steps);
    }
    auto* buf = static_cast<uint32_t*>(heap_alloc(4 * sizeof(uint32_t) * size));
    if (!buf) return 0;
    const int r =
        run<kCount>(*prog, s, length, {buf, buf + size, buf + 2 * size, buf + 3 * size}, steps);
    heap_free(buf);
    return r;
}

} // namespace

int regex_match_compiled(const RegexProgram* program, const char* text,
                         std::size_t length) noexcept {
    return match<false>(program, text, length, nullptr);
}

bool regex_program_has_dfa(const RegexProgram* program) noexcept {
    return program && program->dfa.states != 0;
}

int regex_match_counted(const RegexProgram* program, const char* text, std::size_t length,
                        uint64_t* steps) noexcept {
    uint64_t ignored = 0;
    return match<true>(program, text, length, steps ? steps : &ignored);
}

} // namespace morvane::validate
