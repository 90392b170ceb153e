// Pattern text to RegexNode tree: alternations, branches, quantifiers, atoms and classes, read
// character by character from UTF-8. Branches and alternations are read in loops, so only
// groups and subtracted classes nest (at most kRegexMaxDepth deep).
#include <cstring>
#include <memory>
#include <new>

#include "core/output/output_check.h"
#include "validate/regex/regex.h"

namespace morvane::validate {

namespace {

struct NodeFree {
    void operator()(RegexNode* n) const noexcept { regex_free(n); }
};
using NodePtr = std::unique_ptr<RegexNode, NodeFree>;

NodePtr make_node(RegexNodeKind kind) {
    RegexNode* n = heap_new<RegexNode>();
    if (!n) throw std::bad_alloc();
    n->kind = kind;
    return NodePtr(n);
}

NodePtr make_class(const CharSet& set) {
    NodePtr n = make_node(RegexNodeKind::cls);
    n->set = heap_new<CharSet>(set);
    if (!n->set) throw std::bad_alloc();
    return n;
}

// Right-nested chain of `kind` over the parts, which it takes over.
NodePtr fold_right(Vector<NodePtr>& parts, RegexNodeKind kind) {
    NodePtr result = std::move(parts.back());
    for (std::size_t i = parts.size() - 1; i-- > 0;) {
        NodePtr n = make_node(kind);
        n->left = parts[i].release();
        n->right = result.release();
        result = std::move(n);
    }
    return result;
}

bool is_space(uint32_t c) noexcept {
    return c == ' ' || (c >= 9 && c <= 13);
}
bool is_digit(uint32_t c) noexcept {
    return c >= '0' && c <= '9';
}
bool is_ascii_alnum(uint32_t c) noexcept {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The set of a multi-character escape letter (d s w i c and their capitals); false for
// another letter.
bool escape_set(uint32_t letter, CharSet& out) {
    if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) return false;
    CharSet s;
    switch (letter | 0x20) {
    case 'd':
        s.add('0', '9');
        break;
    case 's':
        s.add(9, 13);
        s.add(' ', ' ');
        break;
    case 'w':
        s.add('A', 'Z');
        s.add('a', 'z');
        s.add('0', '9');
        s.add('_', '_');
        break;
    case 'i':
    case 'c':
        // every character from U+0080 up counts as a name character
        s.add('A', 'Z');
        s.add('a', 'z');
        s.add('_', '_');
        s.add(':', ':');
        s.add(0x80, 0x10FFFF);
        if ((letter | 0x20) == 'c') {
            s.add('0', '9');
            s.add('-', '.');
        }
        break;
    default:
        return false;
    }
    if (letter >= 'A' && letter <= 'Z') s.complement();
    out.add(s);
    return true;
}

uint32_t control_escape(uint32_t letter) noexcept {
    switch (letter) {
    case 't':
        return 9;
    case 'n':
        return 10;
    case 'r':
        return 13;
    default:
        return 0;
    }
}

class Reader {
public:
    explicit Reader(RegexParser& p) : p_(p) {}

    NodePtr alternation() {
        Vector<NodePtr> alts;
        for (;;) {
            NodePtr b = branch();
            if (!b) return nullptr;
            alts.push_back(std::move(b));
            if (peek() != '|') break;
            ++p_.cursor;
        }
        return fold_right(alts, RegexNodeKind::alt);
    }

private:
    RegexParser& p_;

    bool at_end() const noexcept { return p_.cursor >= p_.length; }
    // The character at byte offset `at` (the pattern is known to be well-formed UTF-8), and
    // its byte length through `len`; 0 with length 0 at the end.
    uint32_t char_at(std::size_t at, std::size_t* len = nullptr) const noexcept {
        if (at >= p_.length) {
            if (len) *len = 0;
            return 0;
        }
        const auto* s = reinterpret_cast<const unsigned char*>(p_.pattern);
        uint32_t cp = s[at];
        std::size_t n = 1;
        if (cp >= 0x80) n = utf8_decode(s + at, s + p_.length, &cp);
        if (len) *len = n;
        return cp;
    }
    // -1 at the end, so that a NUL in the pattern is an ordinary character
    int64_t peek() const noexcept { return at_end() ? int64_t{-1} : int64_t{char_at(p_.cursor)}; }
    uint32_t take() noexcept {
        std::size_t n = 0;
        const uint32_t c = char_at(p_.cursor, &n);
        p_.cursor += n;
        return c;
    }

    std::nullptr_t fail(const char* reason, std::size_t at) noexcept {
        if (!p_.error) {
            p_.error = 1;
            p_.reason = reason;
            p_.offset = at;
        }
        return nullptr;
    }

    NodePtr branch() {
        // an empty branch ("a|", "(|a)", the empty pattern) matches the empty string: a
        // repeat of nothing, zero times
        const int64_t first = peek();
        if (first < 0 || first == ')' || first == '|') {
            NodePtr empty = make_node(RegexNodeKind::repeat);
            empty->left = make_node(RegexNodeKind::any).release();
            return empty;
        }
        Vector<NodePtr> pieces;
        for (;;) {
            NodePtr piece = this->piece();
            if (!piece) return nullptr;
            pieces.push_back(std::move(piece));
            const int64_t c = peek();
            if (c < 0 || c == ')' || c == '|') break;
        }
        return fold_right(pieces, RegexNodeKind::concat);
    }

    NodePtr piece() {
        NodePtr a = atom();
        if (!a) return nullptr;
        int32_t min = 1, max = 1;
        switch (peek()) {
        case '*':
            min = 0, max = -1;
            ++p_.cursor;
            break;
        case '+':
            min = 1, max = -1;
            ++p_.cursor;
            break;
        case '?':
            min = 0, max = 1;
            ++p_.cursor;
            break;
        case '{':
            brace(&min, &max);
            break;
        default:
            break;
        }
        if (min == 1 && max == 1) return a;
        NodePtr r = make_node(RegexNodeKind::repeat);
        r->left = a.release();
        r->min = min;
        r->max = max;
        return r;
    }

    // A signed decimal number after optional white space, saturated to the int32 range;
    // false when no digit follows.
    bool number(std::size_t* at, int32_t* out) const noexcept {
        std::size_t i = *at;
        while (i < p_.length && is_space(static_cast<unsigned char>(p_.pattern[i]))) ++i;
        bool negative = false;
        if (i < p_.length && (p_.pattern[i] == '+' || p_.pattern[i] == '-'))
            negative = p_.pattern[i++] == '-';
        const std::size_t digits = i;
        int64_t v = 0;
        while (i < p_.length && is_digit(static_cast<unsigned char>(p_.pattern[i]))) {
            v = v * 10 + (p_.pattern[i++] - '0');
            if (v > INT32_MAX) v = INT32_MAX; // saturates: the size check refuses it later
        }
        if (i == digits) return false;
        *out = static_cast<int32_t>(negative ? -v : v);
        *at = i;
        return true;
    }

    // "{n}", "{n,}" or "{n,m}" at the cursor. Anything else leaves the cursor on "{", which the
    // next atom then takes as a literal.
    void brace(int32_t* min, int32_t* max) noexcept {
        std::size_t i = p_.cursor + 1;
        int32_t n = 0, m = 0;
        if (!number(&i, &n)) return;
        if (i < p_.length && p_.pattern[i] == '}') {
            m = n;
        } else if (i < p_.length && p_.pattern[i] == ',') {
            ++i;
            if (i < p_.length && p_.pattern[i] == '}') {
                m = -1;
            } else if (!number(&i, &m) || i >= p_.length || p_.pattern[i] != '}') {
                return;
            }
        } else {
            return;
        }
        if (n < 0 || (m != -1 && m < n)) return;
        *min = n;
        *max = m;
        p_.cursor = i + 1;
    }

    NodePtr atom() {
        const std::size_t start = p_.cursor;
        const int64_t c = peek();
        switch (c) {
        case -1:
        case '|':
        case ')':
            return fail("empty branch", start);
        case '*':
        case '+':
        case '?':
            return fail("nothing to repeat", start);
        case ']':
            return fail("unbalanced ']'", start);
        case '.':
            ++p_.cursor;
            return make_node(RegexNodeKind::any);
        case '[': {
            ++p_.cursor;
            CharSet set;
            if (!char_class(set, start)) return nullptr;
            return make_class(set);
        }
        case '(': {
            ++p_.cursor;
            if (++p_.depth > kRegexMaxDepth) return fail("groups nested too deep", start);
            NodePtr inner = alternation();
            if (!inner) return nullptr;
            --p_.depth;
            if (peek() != ')') return fail("missing ')'", start);
            ++p_.cursor;
            return inner;
        }
        case '\\': {
            ++p_.cursor;
            if (at_end()) { // a trailing backslash stands for itself
                NodePtr n = make_node(RegexNodeKind::chr);
                n->literal = '\\';
                return n;
            }
            const uint32_t e = take();
            CharSet set;
            if (escape_set(e, set)) return make_class(set);
            if ((e == 'p' || e == 'P') && peek() == '{') {
                if (!property(e, set, start)) return nullptr;
                return make_class(set);
            }
            uint32_t lit = control_escape(e);
            if (!lit) {
                if (is_ascii_alnum(e)) return fail("unknown escape", start);
                lit = e;
            }
            NodePtr n = make_node(RegexNodeKind::chr);
            n->literal = lit;
            return n;
        }
        default: {
            NodePtr n = make_node(RegexNodeKind::chr);
            n->literal = take();
            return n;
        }
        }
    }

    // The items of a class up to and including its "]", the cursor just after "[" (at
    // `start`). A leading "^" complements the group's own items, before any subtraction.
    bool char_class(CharSet& set, std::size_t start) {
        bool negated = false;
        if (peek() == '^') {
            negated = true;
            ++p_.cursor;
        }
        for (bool first = true;; first = false) {
            if (at_end()) return fail("unterminated class", start), false;
            std::size_t n1 = 0;
            const uint32_t c = char_at(p_.cursor, &n1);
            if (c == ']' && !first) {
                ++p_.cursor;
                break;
            }
            if (c == '\\') {
                if (!class_escape(set, start)) return false;
                continue;
            }
            std::size_t n2 = 0;
            const uint32_t next = char_at(p_.cursor + n1, &n2);
            if (c == '-' && n2 && next == '[') {
                const std::size_t sub_start = p_.cursor + 1;
                p_.cursor += 2;
                if (++p_.depth > kRegexMaxDepth)
                    return fail("classes nested too deep", start), false;
                CharSet sub;
                if (!char_class(sub, sub_start)) return false;
                --p_.depth;
                // [^a-z-[aeiou]]: the "^" belongs to the group before the subtraction
                if (negated) set.complement();
                negated = false;
                set.subtract(sub);
                if (peek() != ']')
                    return fail("a subtraction must end its class", p_.cursor), false;
                ++p_.cursor;
                break;
            }
            // x-y, where y is neither the end nor "]"; "x-[" is x followed by a subtraction
            std::size_t n3 = 0;
            const uint32_t last = char_at(p_.cursor + n1 + n2, &n3);
            if (n2 && next == '-' && n3 && last == '\\') {
                // x-\e: a single-character escape ends the range; a class escape cannot
                std::size_t n4 = 0;
                const uint32_t e = char_at(p_.cursor + n1 + n2 + n3, &n4);
                if (!n4) return fail("unterminated class", start), false;
                CharSet probe;
                if (e == 'p' || e == 'P' || escape_set(e, probe))
                    return fail("a range cannot end in a class escape", p_.cursor), false;
                const uint32_t end = control_escape(e) ? control_escape(e) : e;
                if (c <= end) set.add(c, end);
                p_.cursor += n1 + n2 + n3 + n4;
                continue;
            }
            if (n2 && next == '-' && n3 && last != ']' && last != '[') {
                if (c <= last) set.add(c, last);
                p_.cursor += n1 + n2 + n3;
                continue;
            }
            set.add(c, c);
            p_.cursor += n1;
        }
        if (negated) set.complement();
        return true;
    }

    // A property escape \p{name} or \P{name}, the cursor on the "{": its set (or the set's
    // complement for \P) is added to `set`.
    bool property(uint32_t letter, CharSet& set, std::size_t start) {
        const char* name = p_.pattern + p_.cursor + 1;
        const void* close = std::memchr(name, '}', p_.length - p_.cursor - 1);
        if (!close) return fail("unterminated property name", start), false;
        const std::string_view prop(name, static_cast<const char*>(close) - name);
        CharSet named;
        if (!regex_property_set(prop, named)) return fail("unknown property name", start), false;
        if (letter == 'P') named.complement();
        set.add(named);
        p_.cursor += prop.size() + 2;
        return true;
    }

    // One escape inside a class, the cursor on the backslash.
    bool class_escape(CharSet& set, std::size_t class_start) {
        const std::size_t start = p_.cursor;
        ++p_.cursor;
        if (at_end()) return fail("unterminated class", class_start), false;
        const uint32_t e = take();
        if ((e == 'p' || e == 'P') && peek() == '{') return property(e, set, start);
        if (escape_set(e, set)) return true;
        const uint32_t lit = control_escape(e);
        set.add(lit ? lit : e, lit ? lit : e);
        return true;
    }
};

// Instructions the tree compiles to, saturated just above the limit. *counted is set when the
// tree holds a counted repeat (one written out more than once).
uint64_t program_size(const RegexNode* n, bool* counted) noexcept {
    constexpr uint64_t kCap = kRegexMaxProgram + 1;
    uint64_t total = 0;
    while (n) {
        switch (n->kind) {
        case RegexNodeKind::concat:
            total += program_size(n->left, counted);
            break;
        case RegexNodeKind::alt:
            total += program_size(n->left, counted) + 2; // split and jump
            break;
        case RegexNodeKind::repeat: {
            const uint64_t x = program_size(n->left, counted);
            const uint64_t min = static_cast<uint64_t>(n->min);
            uint64_t r = min * x;
            if (n->max < 0) {
                r += x + 2;
            } else {
                r += (static_cast<uint64_t>(n->max) - min) * (x + 1);
            }
            if (n->min > 1 || n->max > 1) *counted = true;
            return std::min(total + r, kCap);
        }
        default:
            return std::min(total + 1, kCap);
        }
        if (total >= kCap) return kCap;
        n = n->right;
    }
    return std::min(total, kCap);
}

} // namespace

void regex_parser_init(RegexParser* p, const char* pattern) noexcept {
    *p = RegexParser{};
    p->pattern = pattern;
    p->length = pattern ? std::strlen(pattern) : 0;
}

RegexNode* regex_parse(RegexParser* p) noexcept {
    if (!p || !p->pattern) return nullptr;
    auto fail = [p](const char* reason, std::size_t at) -> RegexNode* {
        p->error = 1;
        p->reason = reason;
        p->offset = at;
        return nullptr;
    };
    const auto* s = reinterpret_cast<const unsigned char*>(p->pattern);
    for (std::size_t i = 0; i < p->length;) {
        uint32_t cp = 0;
        const std::size_t n = s[i] < 0x80 ? 1 : utf8_decode(s + i, s + p->length, &cp);
        if (n == 0) return fail("pattern is not UTF-8", i);
        i += n;
    }
    try {
        Reader reader(*p);
        NodePtr root = reader.alternation();
        if (!root) return nullptr;
        if (p->cursor != p->length) return fail("unbalanced ')'", p->cursor);
        bool counted = false;
        if (program_size(root.get(), &counted) + 1 > kRegexMaxProgram)
            return fail(counted ? "repeat bound too large" : "pattern too large", 0);
        return root.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void regex_free(RegexNode* node) noexcept {
    // the right spine (long concatenations and alternations) in a loop, left subtrees by
    // recursion, which groups bound
    while (node) {
        RegexNode* right = node->right;
        regex_free(node->left);
        heap_delete(node->set);
        heap_free(node);
        node = right;
    }
}

} // namespace morvane::validate
