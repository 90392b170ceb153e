// The expression grammar: the whole expression, the operator levels from ExprSingle down to
// the primaries, keyword operators, function calls with placeholders and sequence types; and
// the message and node helpers that every parser file uses.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/runtime/heap.h"
#include "core/runtime/platform.h"
#include "xpath/syntax/parser_internal.h"

namespace morvane::xpath {

using namespace detail;

namespace detail {

// A message is stored only when none is set yet, so the first error of a parse is the one
// reported. Its position is that of the current token, and vsnprintf cuts it to the buffer size.
void plain(XpathParser* p, const char* format, ...) noexcept {
    if (p->message[0]) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(p->message, sizeof p->message, format, args);
    va_end(args);
    const XpathToken& t = cur(p);
    p->error_line = t.line;
    p->error_column = t.column;
}

// Message formatting stays out of line: the recursive levels keep small stack frames.
MORVANE_NOINLINE bool expect_failed(XpathParser* p, const char* message) noexcept {
    const XpathToken& t = cur(p);
    // The message includes the token position and the kind of token actually found.
    plain(p, "%s at line %u, column %d (got %s)", message, t.line, t.column, token_name(t.kind));
    return false;
}

// Consumes the token only when it is of the expected kind; otherwise the parser position is
// unchanged.
bool expect(XpathParser* p, Tok kind, const char* message) noexcept {
    if (cur(p).kind != kind) return expect_failed(p, message);
    advance(p);
    return true;
}

// Sets the flag but writes no message. The nullptr_t return lets pointer-returning functions use
// "return no_memory(p);".
std::nullptr_t no_memory(XpathParser* p) noexcept {
    p->out_of_memory = true;
    return nullptr;
}

XpathAstNode* make(XpathParser* p, AstKind kind) noexcept {
    XpathAstNode* n = xpath_ast_new(kind);
    return n ? n : no_memory(p);
}

XpathAstNode* make_op(XpathParser* p, Op op) noexcept {
    XpathAstNode* n = xpath_ast_op(op);
    return n ? n : no_memory(p);
}

// On a failure to copy the text, the new node is freed, so callers see a single null.
XpathAstNode* make_with(XpathParser* p, AstKind kind, std::string_view s) noexcept {
    XpathAstNode* n = make(p, kind);
    if (n && !set_text(p, n->string, s)) {
        xpath_ast_free(n);
        return nullptr;
    }
    return n;
}

MORVANE_NOINLINE void too_deep(XpathParser* p) noexcept {
    const XpathToken& t = cur(p);
    plain(p, "XPath expression nested too deeply (limit %u levels) at line %u, column %d",
          kMaxExpressionDepth, t.line, t.column);
}

// The same refusal when the thread's stack runs short before the level count does.
MORVANE_NOINLINE void too_deep_for_stack(XpathParser* p) noexcept {
    const XpathToken& t = cur(p);
    plain(p,
          "XPath expression nested too deeply for the thread's stack (%d levels) at line %u, "
          "column %d",
          p->nesting, t.line, t.column);
}

// The height of the node is checked after every join, because a long chain such as 1+1+1+… grows
// inside one loop without raising the nesting counter. The height check stops such trees at
// kMaxExpressionDepth.
bool height_ok(XpathParser* p, const XpathAstNode* n) noexcept {
    if (n->height <= kMaxExpressionDepth) return true;
    too_deep(p);
    return false;
}

// add frees neither node on failure; callers decide what to release. wrap frees both nodes.
bool add(XpathParser* p, XpathAstNode* parent, XpathAstNode* child) noexcept {
    if (!xpath_ast_append(parent, child)) {
        no_memory(p);
        return false;
    }
    return height_ok(p, parent);
}

// Takes ownership of both nodes. When either is null both are freed, so calls like wrap(p,
// make_op(…), parse(…)) need no separate null checks.
XpathAstNode* wrap(XpathParser* p, XpathAstNode* parent, XpathAstNode* child) noexcept {
    if (!parent || !child) {
        xpath_ast_free(parent);
        xpath_ast_free(child);
        return nullptr;
    }
    if (!add(p, parent, child)) {
        xpath_ast_free(parent);
        return nullptr;
    }
    return parent;
}

// right may be null, as the single-operand negate node in xpath_parse_unary shows.
XpathAstNode* binary(XpathParser* p, Op op, XpathAstNode* left, XpathAstNode* right) noexcept {
    XpathAstNode* n = xpath_ast_binary(op, left, right);
    if (!n) return no_memory(p);
    if (!height_ok(p, n)) {
        xpath_ast_free(n);
        return nullptr;
    }
    return n;
}

bool set_text(XpathParser* p, char*& field, std::string_view s) noexcept {
    if (xpath_set_text(field, s)) return true;
    no_memory(p);
    return false;
}

// Builds descendant-or-self::node(), the step that stands for the "//" abbreviation.
XpathAstNode* make_dos_step(XpathParser* p) noexcept {
    XpathAstNode* step = make_with(p, AstKind::step, "descendant-or-self");
    if (!step) return nullptr;
    step->axis = Axis::descendant_or_self;
    XpathAstNode* test = make_with(p, AstKind::kind_test, "node");
    if (!test || !add(p, step, test)) {
        xpath_ast_free(step);
        return nullptr;
    }
    return step;
}

bool starts_step(Tok k) noexcept {
    return k == Tok::dot || k == Tok::double_dot || k == Tok::at || is_name_test_token(k) ||
           is_axis_token(k) || is_kind_test_token(k);
}

TextBuffer::~TextBuffer() {
    heap_free(data);
}

// Capacity starts at 32 and doubles until the text and a terminating NUL fit. For example,
// appending 5 bytes to 30 bytes in 32 needs 36, so the capacity grows to 64. After a successful
// append, data is always NUL-terminated.
bool TextBuffer::append(std::string_view s) noexcept {
    if (size + s.size() + 1 > capacity) {
        uint64_t grown = capacity ? capacity : 32;
        while (grown < size + s.size() + 1) grown *= 2;
        auto* d = static_cast<char*>(heap_alloc(grown));
        // On failure the old text and size are left untouched.
        if (!d) return false;
        if (size) std::memcpy(d, data, size);
        heap_free(data);
        data = d;
        capacity = grown;
    }
    if (!s.empty()) std::memcpy(data + size, s.data(), s.size());
    size += s.size();
    data[size] = '\0';
    return true;
}

// Each call of xpath_parse_range_cast takes one level. It refuses past kMaxExpressionDepth, or
// earlier if the thread's stack is nearly used up, and records the matching message.
NestingGuard::NestingGuard(XpathParser* parser) noexcept : p(parser), ok(true) {
    if (++p->nesting > static_cast<int32_t>(kMaxExpressionDepth)) {
        too_deep(p);
        ok = false;
    } else if (stack_nearly_exhausted()) {
        too_deep_for_stack(p);
        ok = false;
    }
}

} // namespace detail

namespace {

// The tokens after "is", "intersect", "except" and "union" that make them operators.
bool operand_start(Tok k) noexcept {
    // Lets "is", "union", "intersect" and "except" act as operators only before something that can
    // start an operand. For example, "a union (b)" joins the two, while a "union" followed by "]"
    // is left to be read as a name.
    switch (k) {
    case Tok::slash:
    case Tok::double_slash:
    case Tok::at:
    case Tok::dot:
    case Tok::double_dot:
    case Tok::lparen:
    case Tok::ncname:
    case Tok::qname:
    case Tok::string:
    case Tok::number:
    case Tok::star:
    case Tok::dollar:
        return true;
    default:
        return false;
    }
}

// A numeral is digits with at most one dot (at least one digit) and an optional exponent.
bool valid_numeral(std::string_view s) noexcept {
    // Examples: "1.", ".5" and "1e+5" are valid, while ".", "1e" and "1.2.3" are not. The last
    // stops at the second dot, so i never reaches the end.
    std::size_t i = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

MORVANE_NOINLINE std::nullptr_t invalid_number(XpathParser* p) noexcept {
    const XpathToken& t = cur(p);
    std::string_view s = text_of(t);
    // Only the first 64 bytes of the numeral are quoted in the message.
    plain(p, "Invalid number '%.*s' at line %u, column %d",
          static_cast<int>(s.size() > 64 ? 64 : s.size()), s.data(), t.line, t.column);
    return nullptr;
}

// The longest literal whose digits are kept.
constexpr std::size_t kMaxExactLiteral = 120;

XpathAstNode* number_literal(XpathParser* p) noexcept {
    std::string_view s = text_of(cur(p));
    if (!valid_numeral(s)) return invalid_number(p);
    double value = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // from_chars reports out_of_range without setting a value. The sign of the exponent chooses
    // the result: "1e400" becomes infinity and "1e-400" becomes 0.
    if (r.ec == std::errc::result_out_of_range) {
        // too large is infinite, too small is zero (the exponent's sign tells which)
        std::size_t e = s.find_first_of("eE");
        value = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-'
                    ? 0.0
                    : __builtin_inf();
    }
    XpathAstNode* n = make(p, AstKind::number);
    if (!n) return nullptr;
    n->number = value;
    // The string records the literal's type: with an exponent it is xs:double, with a point
    // xs:decimal, and an integer gets no string.
    const char* type = s.find_first_of("eE") != std::string_view::npos ? "xs:double"
                       : s.find('.') != std::string_view::npos         ? "xs:decimal"
                                                                       : nullptr;
    if (type && !set_text(p, n->string, type)) {
        xpath_ast_free(n);
        return nullptr;
    }
    // digits the double cannot hold exactly are kept beside it: integers past 2^53 and
    // decimals of more than 15 significant digits
    const bool exponent = s.find_first_of("eE") != std::string_view::npos;
    // Only literals longer than 15 bytes with no exponent are checked; shorter ones fit a double.
    if (!exponent && s.size() > 15) {
        const std::size_t point = s.find('.');
        std::string_view whole = s.substr(0, point);
        std::string_view fraction =
            point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
        while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
        while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
        std::string_view lead = whole == "0" ? std::string_view() : whole;
        std::string_view digits_after = fraction;
        // For a number below 1, the zeros after the point are not significant.
        // "0.0000000000000001" leaves one digit and is not kept, while "1234567890.1234567" counts
        // 17 and is.
        if (lead.empty())
            while (!digits_after.empty() && digits_after.front() == '0')
                digits_after.remove_prefix(1);
        const bool beyond_double =
            !type ? whole.size() > 15 : lead.size() + digits_after.size() > 15;
        // an integer that long never fits 64 bits and fails when evaluated, whatever digits
        // stand past the cut; a decimal that long keeps its nearest double
        const bool fits = whole.size() + 1 + fraction.size() <= kMaxExactLiteral;
        // An integer is always kept, cut to 120 bytes. A decimal is kept only when its whole text
        // fits kMaxExactLiteral. For example, "12345678901234567890" is stored in local as it
        // stands.
        if (beyond_double && (fits || !type)) {
            char buf[kMaxExactLiteral + 1];
            std::size_t len = std::min(whole.size(), kMaxExactLiteral);
            std::memcpy(buf, whole.data(), len);
            if (!fraction.empty()) {
                buf[len++] = '.';
                std::memcpy(buf + len, fraction.data(), fraction.size());
                len += fraction.size();
            }
            if (!set_text(p, n->local, std::string_view(buf, len))) {
                xpath_ast_free(n);
                return nullptr;
            }
        }
    }
    advance(p);
    return n;
}

XpathAstNode* string_literal(XpathParser* p) noexcept {
    std::string_view s = text_of(cur(p));
    // The token includes its quotes: the first byte is the quote and the body drops one byte at
    // each end.
    const char quote = s[0];
    std::string_view body = s.substr(1, s.size() - 2);
    XpathAstNode* n = make(p, AstKind::string);
    if (!n) return nullptr;
    // xpath_unescape_string is used only when the body contains "&" or the quote character, as
    // doubled quotes in 'it''s' do. Otherwise the body is copied as it is.
    n->string = body.find_first_of(quote == '"' ? "&\"" : "&'") != std::string_view::npos
                    ? xpath_unescape_string(body, quote)
                    : xpath_strdup(body);
    if (!n->string) {
        xpath_ast_free(n);
        return no_memory(p);
    }
    advance(p);
    return n;
}

// "(" ... ")": the empty sequence, one expression itself, or a sequence of several.
XpathAstNode* parenthesized(XpathParser* p) noexcept {
    advance(p);
    if (kind_at(p) == Tok::rparen) {
        advance(p);
        return make_op(p, Op::sequence);
    }
    XpathAstNode* first = xpath_parse_range_cast(p);
    if (!first) return nullptr;
    if (kind_at(p) != Tok::comma) {
        if (!expect(p, Tok::rparen, "Expected ')' after expression")) {
            xpath_ast_free(first);
            return nullptr;
        }
        return first;
    }
    XpathAstNode* seq = make_op(p, Op::sequence);
    if (!seq) {
        xpath_ast_free(first);
        return nullptr;
    }
    if (!add(p, seq, first)) goto fail;
    while (kind_at(p) == Tok::comma) {
        advance(p);
        if (!add_required(p, seq, xpath_parse_range_cast(p))) goto fail;
    }
    if (!expect(p, Tok::rparen, "Expected ')' after sequence")) goto fail;
    return seq;
fail:
    xpath_ast_free(seq);
    return nullptr;
}

MORVANE_NOINLINE XpathAstNode* unexpected_in_primary(XpathParser* p) noexcept {
    const XpathToken& t = cur(p);
    plain(p, "Unexpected token %s at line %u, column %d in primary expression", token_name(t.kind),
          t.line, t.column);
    return nullptr;
}

// A sequence type's occurrence indicator "*" or "+" is one only when no operand follows it.
bool occurrence_follows(const XpathParser* p) noexcept {
    const Tok k = kind_at(p, 1);
    // a typeswitch case's type ends before its "return"
    if (word_at(p, "return", 1)) return true;
    return k == Tok::star || !(operand_start(k) || k == Tok::minus || is_kind_test_token(k));
}

// A "?" argument: a variable "%N" for the N-th placeholder, its name added to `list`.
MORVANE_NOINLINE XpathAstNode* placeholder(XpathParser* p, TextBuffer& list,
                                           uint64_t number) noexcept {
    char name[24];
    std::snprintf(name, sizeof name, "%%%llu", static_cast<unsigned long long>(number));
    if ((number > 1 && !list.append('\x01')) || !list.append(name)) return no_memory(p);
    XpathAstNode* v = make_with(p, AstKind::variable, name);
    if (v) advance(p);
    return v;
}

} // namespace

// Parses the whole text: one ExprSingle, or several separated by commas into a sequence node,
// followed by EOF. If the lexer failed, its message and the position of the EOF token are reported
// without parsing.
XpathAstNode* xpath_parse(XpathParser* p) noexcept {
    if (p->lexer.error[0]) {
        // the lexer stopped at a bad byte: the text is not an expression, whatever came before;
        // its closing EOF token stands at that byte
        const XpathToken& stop = p->tokens[p->count - 1];
        std::snprintf(p->message, sizeof p->message, "%s", p->lexer.error);
        p->error_line = stop.line;
        p->error_column = stop.column;
        return nullptr;
    }
    XpathAstNode* e = xpath_parse_range_cast(p);
    if (!e) return nullptr;
    if (kind_at(p) == Tok::comma) {
        XpathAstNode* seq = make_op(p, Op::sequence);
        if (!seq || !add(p, seq, e)) {
            xpath_ast_free(seq);
            // When make_op fails, e is not yet owned by anything and is freed here.
            if (!seq) xpath_ast_free(e);
            return nullptr;
        }
        e = seq;
        while (kind_at(p) == Tok::comma) {
            advance(p);
            if (!add_required(p, seq, xpath_parse_range_cast(p))) {
                xpath_ast_free(seq);
                return nullptr;
            }
        }
    }
    const XpathToken& t = cur(p);
    if (t.kind != Tok::eof) {
        plain(p, "Unexpected token after expression: %s at line %u, column %d", token_name(t.kind),
              t.line, t.column);
        xpath_ast_free(e);
        return nullptr;
    }
    return e;
}

// Every nested ExprSingle enters here, so the NestingGuard counts the depth of recursion.
XpathAstNode* xpath_parse_range_cast(XpathParser* p) noexcept {
    NestingGuard guard(p);
    if (!guard.ok) return nullptr;
    return xpath_parse_or(p);
}

namespace {

using Level = XpathAstNode* (*)(XpathParser*) noexcept;

// Consumes the operator token, parses the right operand at `next` and joins the two; the left
// operand is released when the right one fails.
XpathAstNode* join(XpathParser* p, XpathAstNode* left, Op op, Level next) noexcept {
    // Ownership of left passes to the result. join frees it itself when the right operand fails,
    // so callers can assign the result back to left in a loop.
    advance(p);
    XpathAstNode* right = next(p);
    if (!right) {
        xpath_ast_free(left);
        return nullptr;
    }
    return binary(p, op, left, right);
}

// Left-associative: a and b and c gives and[and[a, b], c].
XpathAstNode* parse_and(XpathParser* p) noexcept {
    XpathAstNode* left = xpath_parse_equality(p);
    while (left && kind_at(p) == Tok::kw_and) left = join(p, left, Op::and_, xpath_parse_equality);
    return left;
}

struct TokenOp {
    Tok tok;
    Op op;
};

// Linear search of a small table; op is written only on a match.
bool symbol_op(const XpathParser* p, const TokenOp* table, std::size_t n, Op* op) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        if (kind_at(p) == table[i].tok) {
            *op = table[i].op;
            return true;
        }
    }
    return false;
}

// After a whole operand, a comparison word is the operator whenever an operand follows it,
// a path included: "@min le @max", "1 eq c[1]".
bool comparison_operand_follows(const XpathParser* p) noexcept {
    if (xpath_operand_follows(p, p->position + 1)) return true;
    const Tok next = kind_at(p, 1);
    return next == Tok::ncname || next == Tok::qname || next == Tok::at || next == Tok::dot ||
           next == Tok::double_dot || next == Tok::slash || next == Tok::double_slash ||
           next == Tok::star || is_axis_token(next) || is_kind_test_token(next);
}

// The operator of the comparison level at the current token, if there is one; `*value` says
// whether it is a value comparison (eq, ne, lt, le, gt, ge).
bool comparison_op(const XpathParser* p, Op* op, bool* value) noexcept {
    *value = false;
    static const TokenOp kSymbols[] = {{Tok::lt, Op::lt},
                                       {Tok::le, Op::le},
                                       {Tok::gt, Op::gt},
                                       {Tok::ge, Op::ge},
                                       {Tok::precedes, Op::precedes},
                                       {Tok::follows, Op::follows}};
    static const struct {
        std::string_view word;
        Op op;
    } kWords[] = {{"eq", Op::eq}, {"ne", Op::ne}, {"lt", Op::lt},
                  {"le", Op::le}, {"gt", Op::gt}, {"ge", Op::ge}};
    if (symbol_op(p, kSymbols, std::size(kSymbols), op)) return true;
    const XpathToken& t = cur(p);
    if (is_word(t, "is")) {
        *op = Op::is;
        return operand_start(kind_at(p, 1));
    }
    if (t.kind != Tok::ncname || !comparison_operand_follows(p)) return false;
    for (const auto& w : kWords) {
        if (text_of(t) == w.word) {
            *op = w.op;
            *value = true;
            return true;
        }
    }
    return false;
}

// The operator of the multiplicative level at the current token, if there is one.
bool multiplicative_op(const XpathParser* p, Op* op) noexcept {
    static const TokenOp kSymbols[] = {
        {Tok::star, Op::mul}, {Tok::kw_div, Op::div}, {Tok::kw_mod, Op::mod}};
    if (symbol_op(p, kSymbols, std::size(kSymbols), op)) return true;
    *op = Op::idiv;
    return word_at(p, "idiv") && xpath_operand_follows(p, p->position + 1);
}

XpathAstNode* parse_multiplicative(XpathParser* p) noexcept {
    XpathAstNode* left = xpath_parse_union(p);
    Op op;
    while (left && multiplicative_op(p, &op)) left = join(p, left, op, xpath_parse_union);
    return left;
}

} // namespace

XpathAstNode* xpath_parse_or(XpathParser* p) noexcept {
    // "and" binds tighter: a and b or c and d is (a and b) or (c and d)
    XpathAstNode* left = parse_and(p);
    while (left && kind_at(p) == Tok::kw_or) left = join(p, left, Op::or_, parse_and);
    return left;
}

// "=" and "!=" map to Op::eq and Op::ne. The word forms eq and ne reach the same ops at the
// comparison level, where kValueComparison tells them apart.
XpathAstNode* xpath_parse_equality(XpathParser* p) noexcept {
    XpathAstNode* left = xpath_parse_comparison(p);
    while (left && (kind_at(p) == Tok::equals || kind_at(p) == Tok::not_equals))
        left = join(p, left, kind_at(p) == Tok::equals ? Op::eq : Op::ne, xpath_parse_comparison);
    return left;
}

XpathAstNode* xpath_parse_comparison(XpathParser* p) noexcept {
    // comparisons chain as in XPath 1.0: a < b < c is (a < b) < c
    XpathAstNode* left = xpath_parse_concat(p);
    Op op;
    bool value = false;
    while (left && comparison_op(p, &op, &value)) {
        left = join(p, left, op, xpath_parse_concat);
        // a value comparison carries kValueComparison as its string: with an empty operand
        // its value is the empty sequence
        if (left && value && !set_text(p, left->string, kValueComparison)) {
            xpath_ast_free(left);
            return nullptr;
        }
    }
    return left;
}

XpathAstNode* xpath_parse_concat(XpathParser* p) noexcept {
    XpathAstNode* left = xpath_parse_range(p);
    while (left && kind_at(p) == Tok::concat) left = join(p, left, Op::concat, xpath_parse_range);
    return left;
}

XpathAstNode* xpath_parse_range(XpathParser* p) noexcept {
    // one "to" at most: a second one is left over (1 to 3 to 5 fails)
    XpathAstNode* left = xpath_parse_additive(p);
    if (!left || !word_at(p, "to")) return left;
    // Only one range is joined, so "1 to 3 to 5" leaves "to 5", which xpath_parse rejects as a
    // token after the expression.
    return join(p, left, Op::range, xpath_parse_additive);
}

XpathAstNode* xpath_parse_additive(XpathParser* p) noexcept {
    XpathAstNode* left = parse_multiplicative(p);
    while (left && (kind_at(p) == Tok::plus || kind_at(p) == Tok::minus))
        left = join(p, left, kind_at(p) == Tok::plus ? Op::add : Op::sub, parse_multiplicative);
    return left;
}

XpathAstNode* xpath_parse_union(XpathParser* p) noexcept {
    XpathAstNode* left = xpath_parse_intersect(p);
    while (left &&
           (kind_at(p) == Tok::pipe || (word_at(p, "union") && operand_start(kind_at(p, 1)))))
        left = join(p, left, Op::union_, xpath_parse_intersect);
    return left;
}

XpathAstNode* xpath_parse_intersect(XpathParser* p) noexcept {
    XpathAstNode* left = xpath_parse_type_tests(p);
    // The token after the current one is checked first, so "intersect" or "except" becomes an
    // operator only when an operand follows it.
    while (left && operand_start(kind_at(p, 1))) {
        if (word_at(p, "intersect"))
            left = join(p, left, Op::intersect, xpath_parse_type_tests);
        else if (word_at(p, "except"))
            left = join(p, left, Op::except, xpath_parse_type_tests);
        else
            break;
    }
    return left;
}

// The table is walked once in order, so each test applies at most once and cast binds tightest.
// For example, "e cast as T instance of U" gives instance_of[cast[e]], while a second "cast as" is
// left over.
XpathAstNode* xpath_parse_type_tests(XpathParser* p) noexcept {
    // tightest first, each at most once: cast as, castable as, treat as, instance of
    static const struct {
        std::string_view first, second;
        Op op;
    } kTests[] = {{"cast", "as", Op::cast},
                  {"castable", "as", Op::castable},
                  {"treat", "as", Op::treat},
                  {"instance", "of", Op::instance_of}};
    XpathAstNode* e = xpath_parse_arrow(p);
    for (const auto& test : kTests) {
        if (!e) return nullptr;
        if (!word_at(p, test.first) || !word_at(p, test.second, 1)) continue;
        advance(p);
        advance(p);
        char* type = xpath_parse_sequence_type(p);
        XpathAstNode* n = type ? make_op(p, test.op) : nullptr;
        if (!n) {
            heap_free(type);
            xpath_ast_free(e);
            return nullptr;
        }
        // The new node takes the heap type string as its own.
        n->string = type;
        if (!add(p, n, e)) {
            xpath_ast_free(n);
            return nullptr;
        }
        e = n;
    }
    return e;
}

// The left operand becomes the first argument of the named call. For example, a => f(b) gives f[a,
// b], and a => f() => g() gives g[f[a]].
XpathAstNode* xpath_parse_arrow(XpathParser* p) noexcept {
    XpathAstNode* left = xpath_parse_unary(p);
    while (left && kind_at(p) == Tok::arrow) {
        advance(p);
        if (!is_name(kind_at(p))) {
            plain(p, "Expected function name after '=>'");
            xpath_ast_free(left);
            return nullptr;
        }
        XpathAstNode* call = make_with(p, AstKind::function_call, text_of(cur(p)));
        if (!call || !add(p, call, left)) {
            // If the call exists but add failed, left is already a child of call, so it is freed
            // only when the call could not be made.
            if (!call) xpath_ast_free(left);
            xpath_ast_free(call);
            return nullptr;
        }
        left = call;
        advance(p);
        if (!expect(p, Tok::lparen, "Expected '(' after arrow function name")) goto fail;
        if (kind_at(p) != Tok::rparen) {
            for (;;) {
                if (!add_required(p, call, xpath_parse_range_cast(p))) goto fail;
                if (kind_at(p) != Tok::comma) break;
                advance(p);
            }
        }
        if (!expect(p, Tok::rparen, "Expected ')' after arrow arguments")) goto fail;
    }
    return left;
fail:
    xpath_ast_free(left);
    return nullptr;
}

// Signs are counted without recursion, so a long run of them uses no stack. For example, "--5"
// gives negate[negate[5]] and "+-+5" gives negate[5].
XpathAstNode* xpath_parse_unary(XpathParser* p) noexcept {
    // signs are read without recursion; each minus wraps the operand once (+ is dropped)
    uint64_t minus = 0;
    for (;;) {
        if (kind_at(p) == Tok::plus)
            advance(p);
        else if (kind_at(p) == Tok::minus)
            advance(p), ++minus;
        else
            break;
    }
    XpathAstNode* e = xpath_parse_simple_map(p);
    if (!e || minus == 0) return e;
    // XPath 1.0: a minus covers a union to its right (- a | b is -(a | b))
    while (e && kind_at(p) == Tok::pipe) e = join(p, e, Op::union_, xpath_parse_intersect);
    // Each negate node has a single operand, so binary is given a null right child.
    for (uint64_t i = 0; i < minus && e; ++i) e = binary(p, Op::negate, e, nullptr);
    return e;
}

// Left-associative: a ! b ! c gives map[map[a, b], c].
XpathAstNode* xpath_parse_simple_map(XpathParser* p) noexcept {
    XpathAstNode* left = xpath_parse_path_expr(p);
    while (left && kind_at(p) == Tok::bang) left = join(p, left, Op::map, xpath_parse_path_expr);
    return left;
}

XpathAstNode* xpath_parse_path_expr(XpathParser* p) noexcept {
    const Tok k = kind_at(p);
    switch (k) {
    case Tok::slash:
    case Tok::double_slash:
    case Tok::at:
    case Tok::dot:
    case Tok::double_dot:
    case Tok::star:
    // The keyword tokens div, mod, and and or at the start of an operand can only be names, so
    // they begin a location path.
    case Tok::kw_div:
    case Tok::kw_mod:
    case Tok::kw_and:
    case Tok::kw_or:
        return xpath_parse_location_path(p);
    case Tok::lbracket:
        return xpath_parse_square_array(p);
    default:
        break;
    }
    if (is_axis_token(k)) return xpath_parse_location_path(p);
    if (is_name(k)) {
        const Tok next = kind_at(p, 1);
        // A name followed by "#" is a named function reference, such as "concat#3".
        if (next == Tok::hash) return xpath_parse_function_ref(p);
        if (k == Tok::ncname) {
            if (word_at(p, "function") && next == Tok::lparen)
                return xpath_parse_inline_function(p);
            if (word_at(p, "map") && next == Tok::lbrace) return xpath_parse_map(p);
            if (word_at(p, "typeswitch") && next == Tok::lparen) return xpath_parse_typeswitch(p);
            if (word_at(p, "try") && next == Tok::lbrace) return xpath_parse_try(p);
            if (xpath_constructor_follows(p)) return xpath_parse_constructor(p);
            if (element_or_attribute_test_follows(p)) return xpath_parse_location_path(p);
        }
        // Any other name not followed by "(" is a step, except for/let/some/every before "$" and
        // "array {", which go to xpath_parse_primary.
        if (next != Tok::lparen &&
            !(k == Tok::ncname && next == Tok::dollar &&
              (word_at(p, "for") || word_at(p, "let") || word_at(p, "some") ||
               word_at(p, "every"))) &&
            !(word_at(p, "array") && next == Tok::lbrace))
            return xpath_parse_location_path(p);
    }
    XpathAstNode* e = xpath_parse_primary(p);
    if (!e) return nullptr;
    e = xpath_parse_postfix(p, e);
    if (!e) return nullptr;
    // Every primary goes through the postfix and then the path tail, in that order.
    return xpath_parse_path_tail(p, e);
}

XpathAstNode* xpath_parse_primary(XpathParser* p) noexcept {
    const XpathToken& t = cur(p);
    const Tok next = kind_at(p, 1);
    switch (t.kind) {
    case Tok::lparen:
        return parenthesized(p);
    case Tok::string:
        return string_literal(p);
    case Tok::number:
        return number_literal(p);
    case Tok::dollar: {
        if (!is_name(next)) {
            plain(p, "Expected variable name after $ at line %u, column %d", t.line, t.column);
            return nullptr;
        }
        advance(p);
        XpathAstNode* v = make_with(p, AstKind::variable, text_of(cur(p)));
        if (v) advance(p);
        return v;
    }
    case Tok::comment:
    case Tok::text:
    case Tok::processing_instruction:
    case Tok::node: {
        // A kind-test word such as "text()" becomes the step child::text(). Without "(", the token
        // falls through to the error.
        if (next != Tok::lparen) break;
        XpathAstNode* step = make_with(p, AstKind::step, "child");
        if (!step) return nullptr;
        if (!add_required(p, step, xpath_parse_node_test(p))) {
            xpath_ast_free(step);
            return nullptr;
        }
        return step;
    }
    case Tok::ncname:
        // Keyword forms are recognised by the token that follows, so a function named "if" is
        // never called, while "if" without "(" ends up in the error.
        if (next == Tok::dollar) {
            if (is_word(t, "for") || is_word(t, "some") || is_word(t, "every"))
                return is_word(t, "for") ? xpath_parse_for(p) : xpath_parse_quantified(p);
            if (is_word(t, "let")) return xpath_parse_let(p);
        }
        if (next == Tok::lparen && is_word(t, "switch")) return xpath_parse_switch(p);
        if (next == Tok::lparen && is_word(t, "if")) return xpath_parse_if(p);
        if (next == Tok::lbrace && is_word(t, "array")) return xpath_parse_curly_array(p);
        // An NCNAME that is not one of the keyword forms is handled like a QNAME: a function call
        // when "(" follows.
        [[fallthrough]];
    case Tok::qname:
        if (next == Tok::lparen) {
            std::string_view name = text_of(t);
            // Only the name is consumed here; xpath_parse_call then expects the "(" itself.
            advance(p);
            return xpath_parse_call(p, name.data(), name.size());
        }
        break;
    default:
        break;
    }
    return unexpected_in_primary(p);
}

// A call whose arguments contain "?" placeholders becomes an inline function. For example, f(?, 2,
// ?) gives inline_function with string "%1\x01%2", wrapping the call f(%1, 2, %2).
XpathAstNode* xpath_parse_call(XpathParser* p, const char* name, uint64_t length) noexcept {
    XpathAstNode* call = make_with(p, AstKind::function_call,
                                   std::string_view(name, static_cast<std::size_t>(length)));
    if (!call) return nullptr;
    TextBuffer placeholders;
    uint64_t holes = 0;
    if (!expect(p, Tok::lparen, "Expected '(' after function name")) goto fail;
    if (kind_at(p) != Tok::rparen) {
        for (;;) {
            XpathAstNode* arg;
            if (kind_at(p) == Tok::question) {
                // The pre-increment numbers the placeholders from 1, the value placeholder uses to
                // decide on a separator.
                arg = placeholder(p, placeholders, ++holes);
            } else {
                arg = xpath_parse_range_cast(p);
            }
            if (!add_required(p, call, arg)) goto fail;
            if (kind_at(p) != Tok::comma) break;
            advance(p);
        }
    }
    if (!expect(p, Tok::rparen, "Expected ')' after function arguments")) goto fail;
    if (holes == 0) return call;
    {
        XpathAstNode* fn = make_op(p, Op::inline_function);
        if (!fn || !set_text(p, fn->string, placeholders.view())) {
            xpath_ast_free(fn);
            goto fail;
        }
        if (!add(p, fn, call)) {
            xpath_ast_free(fn);
            return nullptr;
        }
        return xpath_parse_postfix(p, fn);
    }
fail:
    xpath_ast_free(call);
    return nullptr;
}

namespace {

// A token that may stand as a name inside a sequence type: names, and the words the lexer reads
// as keywords (axis names, kind tests, and, or, div, mod).
bool type_name_token(Tok k) noexcept {
    return is_name_test_token(k) || is_axis_token(k) || is_kind_test_token(k);
}

// The arguments of element( ) and attribute( ): nothing, or a name or "*", optionally followed
// by a comma and a type name (with "?" after an element's); written without spaces.
bool node_test_arguments(XpathParser* p, TextBuffer& type, bool element) noexcept {
    if (kind_at(p) == Tok::rparen) return true;
    const Tok name = kind_at(p);
    if (!type_name_token(name)) return false;
    if (!type.append(text_of(cur(p)))) return false;
    advance(p);
    if (kind_at(p) != Tok::comma) return true;
    advance(p);
    if (!is_name(kind_at(p)) || !type.append(',') || !type.append(text_of(cur(p)))) return false;
    advance(p);
    if (element && kind_at(p) == Tok::question) {
        if (!type.append('?')) return false;
        advance(p);
    }
    return true;
}

} // namespace

// Returns a heap string in normalized form, which the caller must free, or null on failure. For
// example, "processing-instruction('x')" becomes "processing-instruction(x)" and "xs:integer *"
// becomes "xs:integer*". Texts of kSequenceTypeMax bytes or more are refused.
char* xpath_parse_sequence_type(XpathParser* p) noexcept {
    const XpathToken& t = cur(p);
    // The attribute token is allowed as well, so "attribute(…)" starts a type even though the
    // lexer gives it a token kind of its own.
    if (!(is_name(t.kind) || is_kind_test_token(t.kind) || t.kind == Tok::attribute)) return nullptr;
    TextBuffer type;
    if (!type.append(text_of(t))) return no_memory(p);
    const std::string_view head = text_of(t);
    advance(p);
    if (kind_at(p) == Tok::lparen) {
        advance(p);
        if (!type.append('(')) return no_memory(p);
        if (head == "element" || head == "attribute") {
            // The element argument allows a "?" after the type name; the attribute argument does
            // not.
            if (!node_test_arguments(p, type, head == "element")) return nullptr;
        } else if (head == "document-node" && word_at(p, "element") &&
                   kind_at(p, 1) == Tok::lparen) {
            // document-node(element()), document-node(element(*)), document-node(element(N, T))
            advance(p);
            advance(p);
            if (!type.append("element(") || !node_test_arguments(p, type, true)) return nullptr;
            if (kind_at(p) != Tok::rparen) return nullptr;
            advance(p);
            if (!type.append(')')) return no_memory(p);
        } else if (head == "processing-instruction" &&
                   (kind_at(p) == Tok::string || type_name_token(kind_at(p)))) {
            // the target as a name or a string literal, kept without its quotes
            std::string_view target = text_of(cur(p));
            if (kind_at(p) == Tok::string) target = target.substr(1, target.size() - 2);
            if (!type.append(target)) return no_memory(p);
            advance(p);
        }
        // Any other content, such as arguments to item(), fails here.
        if (kind_at(p) != Tok::rparen) return nullptr; // other content in the parentheses
        advance(p);
        if (!type.append(')')) return no_memory(p);
    }
    const Tok k = kind_at(p);
    // "?" is always an occurrence indicator; "*" and "+" are one only as occurrence_follows
    // decides.
    if (k == Tok::question || ((k == Tok::star || k == Tok::plus) && occurrence_follows(p))) {
        if (!type.append(k == Tok::question ? '?' : k == Tok::star ? '*' : '+'))
            return no_memory(p);
        advance(p);
    }
    // longer type texts are not kept whole by the operators that read them
    if (type.size >= kSequenceTypeMax) return nullptr;
    char* s = xpath_strdup(type.view());
    return s ? s : no_memory(p);
}

// Index may point past the tokens, in which case at() gives EOF. A name counts as an operand only
// when it starts a call: "f(" directly, or "p" ":" "f" "(" when the lexer split a prefixed name
// into three tokens.
bool xpath_operand_follows(const XpathParser* p, uint64_t index) noexcept {
    auto at = [p](uint64_t i) { return i < p->count ? p->tokens[i].kind : Tok::eof; };
    switch (at(index)) {
    case Tok::eof:
    case Tok::lparen:
    case Tok::rparen:
    case Tok::comma:
    case Tok::string:
    case Tok::number:
    case Tok::plus:
    case Tok::minus:
    case Tok::dollar:
    case Tok::lbrace:
    case Tok::rbrace:
        return true;
    case Tok::ncname:
    case Tok::qname:
        if (at(index + 1) == Tok::lparen) return true;
        return at(index + 1) == Tok::colon && at(index + 2) == Tok::ncname &&
               at(index + 3) == Tok::lparen;
    default:
        return false;
    }
}

} // namespace morvane::xpath
