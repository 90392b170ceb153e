// The deterministic form of a program, built once when a pattern compiles: the subset
// construction over the Thompson NFA, on an alphabet of code-point classes. Schema patterns are
// mostly small fixed shapes ([A-Z]{3}-\d{4}), whose automata have a few dozen states; past the
// limits below the program keeps no DFA and the VM runs it.
#include <algorithm>
#include <functional>
#include <string_view>

#include "validate/regex/regex_program.h"

namespace morvane::validate {

namespace {

constexpr uint32_t kEndOfCodePoints = 0x110000;
// Limits of a kept automaton: states (the dead one included), classes, code-point ranges, and
// the instruction visits spent building it.
constexpr uint32_t kMaxStates = 256;
constexpr uint32_t kMaxClasses = 256;
constexpr std::size_t kMaxRanges = 4096;
constexpr uint64_t kMaxWork = 1u << 22;

// Sets of instructions as byte strings, so they can key a hash map.
using Key = String;
struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
        return std::hash<std::string_view>{}(std::string_view(k));
    }
};

class Builder {
public:
    explicit Builder(RegexProgram& prog) : prog_(prog), code_(prog.code) {}

    bool build() {
        if (!split_alphabet()) return false;
        RegexDfa& d = prog_.dfa;
        seen_.assign(code_.size(), 0);
        // state 0: the empty set, dead
        sets_.emplace_back();
        ids_.emplace(Key(), 0);
        Vector<uint32_t> start;
        Vector<uint32_t> from{0};
        closure(from, &start);
        d.start = intern(start);
        Vector<uint32_t> targets;
        Vector<uint32_t> next_set;
        for (uint32_t s = 1; s < sets_.size(); ++s) {
            if (sets_.size() > kMaxStates) return false;
            d.next.resize((s + 1) * d.classes);
            for (uint32_t k = 0; k < d.classes; ++k) {
                const uint32_t c = representative_[k];
                targets.clear();
                for (uint32_t pc : sets_[s]) {
                    if (++work_ > kMaxWork) return false;
                    const RegexInst& in = code_[pc];
                    bool ok = false;
                    if (in.op == RegexOp::chr) {
                        ok = c == in.a;
                    } else if (in.op == RegexOp::cls) {
                        ok = regex_class_has(prog_, in.a, c);
                    } else if (in.op == RegexOp::any) {
                        ok = true;
                    }
                    if (ok) targets.push_back(pc + 1);
                }
                next_set.clear();
                closure(targets, &next_set);
                const uint32_t to = intern(next_set);
                d.next[s * d.classes + k] = static_cast<uint16_t>(to);
            }
        }
        if (sets_.size() > kMaxStates) return false;
        d.states = static_cast<uint32_t>(sets_.size());
        d.next.resize(d.states * d.classes); // the dead state's row stays 0
        d.accepting.assign(d.states, 0);
        for (uint32_t s = 0; s < d.states; ++s)
            for (uint32_t pc : sets_[s])
                if (code_[pc].op == RegexOp::match) d.accepting[s] = 1;
        return true;
    }

private:
    RegexProgram& prog_;
    const Vector<RegexInst>& code_;
    Vector<uint32_t> representative_; // a code point of each class
    Vector<Vector<uint32_t>> sets_;   // the instruction set of each state
    HashMap<Key, uint32_t, KeyHash> ids_;
    Vector<uint32_t> seen_;
    Vector<uint32_t> stack_;
    uint32_t gen_ = 0;
    uint64_t work_ = 0;

    // Cuts the code points into ranges on which every instruction agrees, then gives ranges
    // that every instruction treats alike one class.
    bool split_alphabet() {
        Vector<uint32_t> cuts{0, 0x100, kEndOfCodePoints};
        for (const RegexInst& in : code_)
            if (in.op == RegexOp::chr) {
                cuts.push_back(in.a);
                cuts.push_back(in.a + 1);
            }
        for (const RegexClass& k : prog_.classes) {
            for (uint32_t c = 1; c < 256; ++c)
                if (((k.low[c >> 6] >> (c & 63)) & 1) !=
                    ((k.low[(c - 1) >> 6] >> ((c - 1) & 63)) & 1))
                    cuts.push_back(c);
            for (uint32_t i = 0; i < k.count; ++i) {
                cuts.push_back(prog_.high[k.first + i].lo);
                cuts.push_back(prog_.high[k.first + i].hi + 1);
            }
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        while (!cuts.empty() && cuts.back() > kEndOfCodePoints) cuts.pop_back();
        if (cuts.size() > kMaxRanges) return false;

        // what each instruction that consumes says about a range's first code point
        HashMap<Key, uint32_t, KeyHash> class_of;
        RegexDfa& d = prog_.dfa;
        Key signature;
        for (std::size_t r = 0; r + 1 < cuts.size(); ++r) {
            const uint32_t c = cuts[r];
            signature.clear();
            for (const RegexInst& in : code_) {
                if (++work_ > kMaxWork) return false;
                if (in.op == RegexOp::chr) {
                    signature.push_back(c == in.a ? '1' : '0');
                } else if (in.op == RegexOp::cls) {
                    signature.push_back(regex_class_has(prog_, in.a, c) ? '1' : '0');
                }
            }
            auto [it, added] = class_of.emplace(signature, d.classes);
            if (added) {
                if (d.classes == kMaxClasses) return false;
                representative_.push_back(c);
                ++d.classes;
            }
            const auto k = static_cast<uint16_t>(it->second);
            if (c < 0x100) {
                for (uint32_t x = c; x < cuts[r + 1] && x < 0x100; ++x) d.low[x] = k;
            } else {
                d.bounds.push_back(c);
                d.range_class.push_back(k);
            }
        }
        return true;
    }

    // The consuming and match instructions reached from `from` through splits and jumps,
    // sorted, into `out`.
    void closure(const Vector<uint32_t>& from, Vector<uint32_t>* out) {
        if (++gen_ == 0) {
            std::fill(seen_.begin(), seen_.end(), 0);
            gen_ = 1;
        }
        for (uint32_t pc : from) {
            if (seen_[pc] == gen_) continue;
            seen_[pc] = gen_;
            stack_.push_back(pc);
        }
        while (!stack_.empty()) {
            const uint32_t pc = stack_.back();
            stack_.pop_back();
            ++work_;
            const RegexInst& in = code_[pc];
            if (in.op == RegexOp::split || in.op == RegexOp::jmp) {
                if (seen_[in.a] != gen_) seen_[in.a] = gen_, stack_.push_back(in.a);
                if (in.op == RegexOp::split && seen_[in.b] != gen_)
                    seen_[in.b] = gen_, stack_.push_back(in.b);
            } else {
                out->push_back(pc);
            }
        }
        std::sort(out->begin(), out->end());
    }

    // The state of an instruction set, made when new.
    uint32_t intern(const Vector<uint32_t>& set) {
        Key key(reinterpret_cast<const char*>(set.data()), set.size() * sizeof(uint32_t));
        auto [it, added] = ids_.emplace(std::move(key), static_cast<uint32_t>(sets_.size()));
        if (added) sets_.push_back(set);
        return it->second;
    }
};

} // namespace

void regex_build_dfa(RegexProgram& prog) {
    prog.dfa = RegexDfa();
    if (prog.code.empty()) return;
    if (!Builder(prog).build()) prog.dfa = RegexDfa();
}

} // namespace morvane::validate
