// The XPath lexer: bytes to tokens, all at once, into the parser's token array. Character
// classes are ASCII; every byte of 128 and above is a name byte, so UTF-8 names pass through
// unchanged, and lines and columns count bytes.
#include "xpath/syntax/lexer.h"

#include <cstdio>
#include <cstring>

#include "core/runtime/heap.h"

namespace morvane::xpath {

namespace {

// Only the six ASCII space bytes separate tokens; every other byte either starts a token or is
// reported as an invalid character.
constexpr bool is_space(unsigned char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
constexpr bool is_digit(unsigned char c) noexcept {
    return c >= '0' && c <= '9';
}
constexpr bool is_letter(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Any byte from 0x80 up may start or continue a name, so each byte of a multi-byte UTF-8 character
// is accepted without being decoded; a stray non-UTF-8 byte is accepted the same way.
constexpr bool is_name_start(unsigned char c) noexcept {
    return is_letter(c) || c == '_' || c >= 0x80;
}
// Digits, '-' and '.' may continue a name but not start one: "a-b" is one name, while "-b" lexes
// as a minus followed by a name.
constexpr bool is_name_byte(unsigned char c) noexcept {
    return is_name_start(c) || is_digit(c) || c == '-' || c == '.';
}

// Indexed by token number and built from the same X-macro as Tok, so names and numbers stay in
// step. Entries are null for the kinds given no name, such as colon, hash and those from 51 up.
const char* const kTokenNames[kTokenKindCount] = {
#define MORVANE_XPATH_TOKEN_NAME(id, num, name) name,
    MORVANE_XPATH_TOKENS(MORVANE_XPATH_TOKEN_NAME)
#undef MORVANE_XPATH_TOKEN_NAME
};

// The lexer stops: the EOF token it returns stands where the text went wrong, and the message
// fails the parse (which reports it with that token's position).
XpathToken lex_fail(XpathLexer& lx, const char* at, uint32_t line, int32_t column,
                    const char* message) noexcept {
    std::snprintf(lx.error, sizeof lx.error, "%s at line %u, column %d", message, line, column);
    return XpathToken{Tok::eof, at, 0, line, column};
}

// Positions stop growing at the largest int32 rather than wrap on gigabyte lines.
int32_t plus(int32_t v, uint64_t n) noexcept {
    // Adds n to a 1-based position and saturates: with v = 10 and n = 2 the result is 12, but any
    // n that reaches kMax - v gives exactly kMax.
    constexpr int32_t kMax = 0x7FFFFFFF;
    return n >= static_cast<uint64_t>(kMax - v) ? kMax : v + static_cast<int32_t>(n);
}

// Matches only the whole word: "chi" and "children" both fail against "child".
bool equals(const char* text, uint64_t length, const char* word) noexcept {
    return std::strlen(word) == length && std::memcmp(text, word, length) == 0;
}

} // namespace

// A number past the last kind, or a kind with a null table entry, yields "UNKNOWN", never a null
// pointer.
const char* token_name(Tok kind) noexcept {
    auto k = static_cast<uint32_t>(kind);
    const char* name = k < kTokenKindCount ? kTokenNames[k] : nullptr;
    return name ? name : "UNKNOWN";
}

Tok xpath_keyword_kind(const char* text, uint64_t length, const XpathLexer& lx) noexcept {
    static const char* const kAxes[] = {
        "ancestor",  "ancestor-or-self",  "attribute", "child",  "descendant", "descendant-or-self",
        "following", "following-sibling", "namespace", "parent", "preceding",  "preceding-sibling",
        "self"};
    static const char* const kNodeTypes[] = {"comment", "text", "processing-instruction", "node"};
    // What follows the name decides its kind, white space between them allowed: `child :: x`
    // is a step on the child axis and `text ( )` a node test.
    const char* c = lx.cursor;
    while (c < lx.end && (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r')) ++c;
    // An axis name counts as an axis only before "::". "child" there becomes Tok::ancestor plus
    // its index 3, which relies on kAxes listing the names in the enum's order; 13 and 4 are the
    // lengths of the two arrays.
    if (lx.end - c >= 2 && c[0] == ':' && c[1] == ':') {
        for (uint32_t i = 0; i < 13; ++i)
            if (equals(text, length, kAxes[i]))
                return static_cast<Tok>(static_cast<uint32_t>(Tok::ancestor) + i);
    } else if (c < lx.end && *c == '(') {
        // The four node-type names map onto comment..node by index, but only before "(". A bare
        // "text" stays an NCNAME, so it can still be used as a name.
        for (uint32_t i = 0; i < 4; ++i)
            if (equals(text, length, kNodeTypes[i]))
                return static_cast<Tok>(static_cast<uint32_t>(Tok::comment) + i);
    }
    // These four words are classified whatever follows them, so a name spelled "and" always lexes
    // as kw_and.
    if (equals(text, length, "and")) return Tok::kw_and;
    if (equals(text, length, "or")) return Tok::kw_or;
    if (equals(text, length, "div")) return Tok::kw_div;
    if (equals(text, length, "mod")) return Tok::kw_mod;
    return Tok::ncname;
}

// Skips white space and comments while keeping line and column up to date, then chooses the token
// by its first byte: punctuation directly, a digit or '.' as a number, a quote as a literal, a
// name-start byte as a name, and anything else as an error.
XpathToken xpath_lex_token(XpathLexer& lx) noexcept {
    const char* end = lx.end;
    // white space and comments, "(:" to ":)", which nest; both separate tokens and nothing more
    int comments = 0;
    const char* comment_start = nullptr;
    uint32_t comment_line = 0;
    int32_t comment_column = 0;
    while (lx.cursor < end) {
        const char ch = *lx.cursor;
        const bool pair = lx.cursor + 1 < end;
        if (pair && ch == '(' && lx.cursor[1] == ':') {
            if (comments++ == 0) {
                comment_start = lx.cursor;
                comment_line = static_cast<uint32_t>(lx.line);
                comment_column = lx.column;
            }
            lx.cursor += 2;
            lx.column = plus(lx.column, 2);
            continue;
        }
        // ":)" closes a comment only inside one; outside a comment the ':' reaches the break below
        // and lexes as a token.
        if (comments && pair && ch == ':' && lx.cursor[1] == ')') {
            --comments;
            lx.cursor += 2;
            lx.column = plus(lx.column, 2);
            continue;
        }
        // Inside a comment every byte is skipped, but newlines are still counted, so positions
        // after a multi-line comment stay correct.
        if (!comments && !is_space(static_cast<unsigned char>(ch))) break;
        if (ch == '\n') {
            lx.line = plus(lx.line, 1);
            lx.column = 1;
        } else {
            lx.column = plus(lx.column, 1);
        }
        ++lx.cursor;
    }
    if (comments)
        return lex_fail(lx, comment_start, comment_line, comment_column, "Unterminated comment");
    const char* s = lx.cursor;
    const auto line = static_cast<uint32_t>(lx.line);
    const int32_t column = lx.column;
    // At the end of the text the EOF has length 0 and points at the end pointer; calling again
    // returns the same EOF.
    if (s >= end) return XpathToken{Tok::eof, s, 0, line, column};

    auto c = static_cast<unsigned char>(*s);
    // -1 stands for "no byte after this one"; it differs from every byte value, so no lookahead
    // test can match past the end.
    const int next = s + 1 < end ? static_cast<unsigned char>(s[1]) : -1;
    // Moves n bytes along the current line. It is used only for tokens with no newline in them, so
    // only the column changes.
    auto token = [&](Tok kind, uint64_t n) noexcept {
        lx.cursor += n;
        lx.column = plus(lx.column, n);
        return XpathToken{kind, s, n, line, column};
    };

    switch (c) {
    case '!':
        return next == '=' ? token(Tok::not_equals, 2) : token(Tok::bang, 1);
    case '#':
        return token(Tok::hash, 1);
    case '$':
        return token(Tok::dollar, 1);
    case '(':
        return token(Tok::lparen, 1);
    case ')':
        return token(Tok::rparen, 1);
    case '*':
        return token(Tok::star, 1);
    case '+':
        return token(Tok::plus, 1);
    case ',':
        return token(Tok::comma, 1);
    case '-':
        return token(Tok::minus, 1);
    case '?':
        return token(Tok::question, 1);
    case '@':
        return token(Tok::at, 1);
    case '[':
        return token(Tok::lbracket, 1);
    case ']':
        return token(Tok::rbracket, 1);
    case '{':
        return token(Tok::lbrace, 1);
    case '}':
        return token(Tok::rbrace, 1);
    case '/':
        return next == '/' ? token(Tok::double_slash, 2) : token(Tok::slash, 1);
    case ':':
        if (next == ':') return token(Tok::double_colon, 2);
        if (next == '=') return token(Tok::assign, 2);
        return token(Tok::colon, 1);
    case '<':
        if (next == '<') return token(Tok::precedes, 2);
        if (next == '=') return token(Tok::le, 2);
        return token(Tok::lt, 1);
    case '=':
        return next == '>' ? token(Tok::arrow, 2) : token(Tok::equals, 1);
    case '>':
        if (next == '>') return token(Tok::follows, 2);
        if (next == '=') return token(Tok::ge, 2);
        return token(Tok::gt, 1);
    case '|':
        return next == '|' ? token(Tok::concat, 2) : token(Tok::pipe, 1);
    case '.':
        if (next == '.') return token(Tok::double_dot, 2);
        // A dot followed by a digit starts a number; otherwise, including at the end of the text,
        // it is the single dot token.
        if (next < 0 || !is_digit(static_cast<unsigned char>(next))) return token(Tok::dot, 1);
        break; // a number such as .5
    case '"':
    case '\'': {
        // the literal runs to the lone closing quote; a doubled quote is part of the text
        const char* p = s + 1;
        // l and col follow p through the literal and are stored into lx only once the closing
        // quote is found.
        int32_t l = lx.line, col = plus(lx.column, 1);
        for (;;) {
            // An unterminated literal is reported at its opening quote.
            if (p >= end) return lex_fail(lx, s, line, column, "Unterminated string literal");
            if (*p == '\0') {
                // no C string can carry it, so no value may hold it
                return lex_fail(lx, p, static_cast<uint32_t>(l), col,
                                "Invalid character '\\x00' in XPath expression");
            }
            // With c = '"', the text "a""b" is one token covering all six bytes; the doubled quote
            // is kept in the token text as it is.
            if (static_cast<unsigned char>(*p) == c) {
                if (p + 1 < end && static_cast<unsigned char>(p[1]) == c) {
                    p += 2;
                    col = plus(col, 2);
                    continue;
                }
                ++p;
                col = plus(col, 1);
                break;
            }
            if (*p == '\n') {
                l = plus(l, 1);
                col = 1;
            } else {
                col = plus(col, 1);
            }
            ++p;
        }
        lx.cursor = p;
        lx.line = l;
        lx.column = col;
        // The length covers both quotes; the line and column are those of the opening quote.
        return XpathToken{Tok::string, s, static_cast<uint64_t>(p - s), line, column};
    }
    default:
        break;
    }

    if (is_digit(c) || c == '.') {
        // digits and dots in one run (1.2.3 is one token, refused by the parser), then an
        // exponent when a digit follows the letter and its optional sign
        const char* p = s;
        while (p < end && (is_digit(static_cast<unsigned char>(*p)) || *p == '.')) ++p;
        // The exponent is taken only when a digit follows the 'e' and its optional sign. "1e5" and
        // "1e+5" are each one number, while in "1e" the number stops before the 'e', which then
        // starts a name.
        if (p < end && (*p == 'e' || *p == 'E')) {
            const char* q = p + 1;
            if (q < end && (*q == '+' || *q == '-')) ++q;
            if (q < end && is_digit(static_cast<unsigned char>(*q))) {
                while (q < end && is_digit(static_cast<unsigned char>(*q))) ++q;
                p = q;
            }
        }
        return token(Tok::number, static_cast<uint64_t>(p - s));
    }

    if (is_name_start(c)) {
        const char* p = s;
        while (p < end && is_name_byte(static_cast<unsigned char>(*p))) ++p;
        const char* name_end = p;
        uint64_t extra = 0; // a colon consumed after the name
        // A single colon joins a prefix to a local name, so "p:x" is one qname token. "::" is left
        // for the axis check, and a colon that is the last byte of the text is not consumed here.
        if (p + 1 < end && *p == ':' && p[1] != ':') {
            extra = 1;
            if (is_name_start(static_cast<unsigned char>(p[1]))) {
                const char* q = p + 1;
                while (q < end && is_name_byte(static_cast<unsigned char>(*q))) ++q;
                return token(Tok::qname, static_cast<uint64_t>(q - s));
            }
        }
        // the kind of the bare name; a colon after it (p:* or p: x) stays consumed
        auto n = static_cast<uint64_t>(name_end - s);
        // When no name start follows the colon, as in "p:*", the token covers only "p" but the
        // cursor moves past the colon, so the next token starts at "*".
        lx.cursor = name_end + extra;
        lx.column = plus(lx.column, n + extra);
        return XpathToken{xpath_keyword_kind(s, n, lx), s, n, line, column};
    }

    // Reached for any byte that no rule above claims. Control bytes and 0x7F are shown as \xNN,
    // other bytes as themselves: ';' gives "Invalid character ';' in XPath expression".
    char message[64];
    if (c < 0x20 || c == 0x7F)
        std::snprintf(message, sizeof message, "Invalid character '\\x%02X' in XPath expression",
                      c);
    else
        std::snprintf(message, sizeof message, "Invalid character '%c' in XPath expression", c);
    return lex_fail(lx, s, line, column, message);
}

// Lexes the whole text up front and stores every token up to the single EOF. Lexing errors are
// left in lexer.error and never make this return NULL.
XpathParser* xpath_parser_new(const char* text, uint64_t length) noexcept {
    if (!text) return nullptr;
    auto* p = static_cast<XpathParser*>(heap_alloc(sizeof(XpathParser)));
    if (!p) return nullptr;
    // Zeroing sets position to the first token, clears the error flags and nesting, and leaves
    // both message buffers as empty strings.
    std::memset(p, 0, sizeof *p);
    p->lexer.start = text;
    p->lexer.cursor = text;
    p->lexer.end = text + length;
    p->lexer.line = 1;
    p->lexer.column = 1;
    p->capacity = 16;
    p->tokens = static_cast<XpathToken*>(heap_alloc(p->capacity * sizeof(XpathToken)));
    if (!p->tokens) {
        heap_free(p);
        return nullptr;
    }
    for (;;) {
        // The array grows before each token is lexed, doubling from 16 to 32 to 64 and so on, so
        // the final EOF always has room. If growing fails, the tokens so far are freed along with
        // the parser.
        if (p->count == p->capacity) {
            uint64_t grown = p->capacity * 2;
            auto* t = static_cast<XpathToken*>(heap_alloc(grown * sizeof(XpathToken)));
            if (!t) {
                xpath_parser_free(p);
                return nullptr;
            }
            std::memcpy(t, p->tokens, p->count * sizeof(XpathToken));
            heap_free(p->tokens);
            p->tokens = t;
            p->capacity = grown;
        }
        XpathToken t = xpath_lex_token(p->lexer);
        p->tokens[p->count++] = t;
        // Every lexer error returns EOF, so this loop stops at the end of the text or at the first
        // lexing error.
        if (t.kind == Tok::eof) break;
    }
    return p;
}

// Only the token array and the parser itself are freed; the text the tokens point into belongs to
// the caller.
void xpath_parser_free(XpathParser* parser) noexcept {
    if (!parser) return;
    heap_free(parser->tokens);
    heap_free(parser);
}

} // namespace morvane::xpath
