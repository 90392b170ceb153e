// RegexNode tree to program: each node becomes its Thompson fragment, counted repeats written
// out (the parser has bounded the total), classes turned into bitmap-and-range tables.
// Also the one-shot entry points regex_match and regex_check.
#include <charconv>
#include <cstring>
#include <new>

#include "validate/regex/regex_program.h"

namespace morvane::validate {

namespace {

class Emitter {
public:
    explicit Emitter(RegexProgram& prog) : prog_(prog) {}

    void emit(const RegexNode* n) {
        Vector<uint32_t> exits; // jumps out of the alternatives of this chain
        while (n) {
            switch (n->kind) {
            case RegexNodeKind::concat:
                emit(n->left);
                n = n->right;
                continue;
            case RegexNodeKind::alt: {
                // Branch a enters the left alternative; b is patched once the left's code and its
                // exit jump are in place.
                const uint32_t split = put(RegexOp::split, here() + 1);
                emit(n->left);
                exits.push_back(put(RegexOp::jmp));
                prog_.code[split].b = here();
                n = n->right;
                continue;
            }
            case RegexNodeKind::repeat:
                repeat(n);
                break;
            case RegexNodeKind::chr:
                put(RegexOp::chr, n->literal);
                break;
            case RegexNodeKind::any:
                put(RegexOp::any);
                break;
            case RegexNodeKind::cls:
                put(RegexOp::cls, class_index(n));
                break;
            // An end node emits nothing.
            case RegexNodeKind::end:
                break;
            }
            break;
        }
        for (uint32_t j : exits) prog_.code[j].a = here();
    }

private:
    RegexProgram& prog_;
    HashMap<const CharSet*, uint32_t> class_of_;

    uint32_t here() const noexcept { return static_cast<uint32_t>(prog_.code.size()); }
    uint32_t put(RegexOp op, uint32_t a = 0, uint32_t b = 0) {
        prog_.code.push_back({op, a, b});
        return here() - 1;
    }

    // min copies come first, then either a loop or optional copies. x{1,}: x@0, split@1 (a=2),
    // x@2, jmp 1@3, split.b=4. x{2,4}: x@0, x@1, split@2, x@3, split@4, x@5, and both splits leave
    // to 6.
    void repeat(const RegexNode* n) {
        for (int32_t i = 0; i < n->min; ++i) emit(n->left);
        if (n->max < 0) {
            const uint32_t loop = put(RegexOp::split, here() + 1);
            emit(n->left);
            put(RegexOp::jmp, loop);
            prog_.code[loop].b = here();
            return;
        }
        // x{0,k} as k optional copies that all leave to the same place
        Vector<uint32_t> splits;
        for (int32_t i = n->min; i < n->max; ++i) {
            splits.push_back(put(RegexOp::split, here() + 1));
            emit(n->left);
        }
        for (uint32_t s : splits) prog_.code[s].b = here();
    }

    // A repeated class is one table entry however often it is written out.
    uint32_t class_index(const RegexNode* n) {
        if (auto it = class_of_.find(n->set); it != class_of_.end()) return it->second;
        RegexClass c{};
        c.first = static_cast<uint32_t>(prog_.high.size());
        for (const CodeRange& r : n->set->ranges()) {
            for (uint32_t cp = r.lo; cp <= r.hi && cp < 256; ++cp)
                c.low[cp >> 6] |= 1ull << (cp & 63);
            if (r.hi >= 256) prog_.high.push_back({r.lo < 256 ? 256 : r.lo, r.hi});
        }
        c.count = static_cast<uint32_t>(prog_.high.size()) - c.first;
        prog_.classes.push_back(c);
        const auto index = static_cast<uint32_t>(prog_.classes.size() - 1);
        class_of_.emplace(n->set, index);
        return index;
    }
};

// "<reason> at offset <n>" into the caller's buffer, cut to fit.
void write_reason(char* out, std::size_t size, const char* reason, std::size_t offset,
                  bool with_offset) noexcept {
    // Nothing is written for a null buffer or a size of zero.
    if (!out || size == 0) return;
    char buf[160];
    std::size_t n = std::strlen(reason);
    // At most 100 bytes of reason, so with " at offset " and the digits the text stays within buf.
    if (n > 100) n = 100;
    std::memcpy(buf, reason, n);
    if (with_offset) {
        static const char kAt[] = " at offset ";
        std::memcpy(buf + n, kAt, sizeof kAt - 1);
        n += sizeof kAt - 1;
        n = static_cast<std::size_t>(std::to_chars(buf + n, buf + sizeof buf, offset).ptr - buf);
    }
    // Cut to size-1 bytes so the NUL always fits.
    if (n >= size) n = size - 1;
    std::memcpy(out, buf, n);
    out[n] = '\0';
}

// Parses into a tree, writing the reason of a failure.
RegexNode* parse_for(const char* pattern, char* reason, std::size_t reason_size) noexcept {
    if (!pattern) {
        write_reason(reason, reason_size, "no pattern", 0, false);
        return nullptr;
    }
    RegexParser p;
    regex_parser_init(&p, pattern);
    RegexNode* root = regex_parse(&p);
    if (!root) {
        // error set means a syntax fault; a null root without it means memory ran out.
        if (p.error) {
            write_reason(reason, reason_size, p.reason, p.offset, true);
        } else {
            write_reason(reason, reason_size, "out of memory", 0, false);
        }
    }
    return root;
}

} // namespace

RegexProgram* regex_compile(const char* pattern, char* reason, std::size_t reason_size) noexcept {
    RegexNode* root = parse_for(pattern, reason, reason_size);
    if (!root) return nullptr;
    RegexProgram* prog = heap_new<RegexProgram>();
    if (prog) {
        try {
            // The match instruction goes last, after the whole tree; the DFA is built only from
            // finished code.
            Emitter(*prog).emit(root);
            prog->code.push_back({RegexOp::match, 0, 0});
            regex_build_dfa(*prog);
        } catch (const std::bad_alloc&) {
            heap_delete(prog);
            prog = nullptr;
        }
    }
    // The tree is freed on every path once emitting is over; the program keeps no pointer into it.
    regex_free(root);
    if (!prog) write_reason(reason, reason_size, "out of memory", 0, false);
    return prog;
}

void regex_program_free(RegexProgram* program) noexcept {
    heap_delete(program);
}

uint32_t regex_program_size(const RegexProgram* program) noexcept {
    return program ? static_cast<uint32_t>(program->code.size()) : 0;
}

int regex_match(const char* pattern, const char* text) noexcept {
    if (!pattern || !text) return 0;
    // No reason buffer, so why a compile failed is not kept.
    RegexProgram* prog = regex_compile(pattern, nullptr, 0);
    if (!prog) return 0;
    const int r = regex_match_compiled(prog, text, std::strlen(text));
    regex_program_free(prog);
    return r;
}

int regex_check(const char* pattern, char* reason, std::size_t reason_size) noexcept {
    // Parses without compiling; a null root is passed to regex_free, which ignores it.
    RegexNode* root = parse_for(pattern, reason, reason_size);
    regex_free(root);
    return root ? 1 : 0;
}

} // namespace morvane::validate
