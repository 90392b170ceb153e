// The XPath lexer and the parser state: the whole expression text is cut into one array of
// tokens before parsing starts; the parser then walks that array by index. Tokens are views
// into the text, which must outlive the parser.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::xpath {

// Token kinds. The numbers are part of the parser's contract (messages print the names).
#define MORVANE_XPATH_TOKENS(X)                                                                    \
    X(eof, 0, "EOF")                                                                               \
    X(slash, 1, "SLASH")                                                                           \
    X(double_slash, 2, "DOUBLE_SLASH")                                                             \
    X(at, 3, "AT")                                                                                 \
    X(dot, 4, "DOT")                                                                               \
    X(double_dot, 5, "DOUBLE_DOT")                                                                 \
    X(lparen, 6, "LPAREN")                                                                         \
    X(rparen, 7, "RPAREN")                                                                         \
    X(lbracket, 8, "LBRACKET")                                                                     \
    X(rbracket, 9, "RBRACKET")                                                                     \
    X(comma, 10, "COMMA")                                                                          \
    X(colon, 11, nullptr)                                                                          \
    X(question, 12, nullptr)                                                                       \
    X(hash, 13, nullptr)                                                                           \
    X(double_colon, 14, "DOUBLE_COLON")                                                            \
    X(ncname, 15, "NCNAME")                                                                        \
    X(qname, 16, "QNAME")                                                                          \
    X(string, 17, "STRING")                                                                        \
    X(number, 18, "NUMBER")                                                                        \
    X(equals, 19, "EQUALS")                                                                        \
    X(not_equals, 20, "NOT_EQUALS")                                                                \
    X(lt, 21, "LT")                                                                                \
    X(le, 22, "LE")                                                                                \
    X(gt, 23, "GT")                                                                                \
    X(ge, 24, "GE")                                                                                \
    X(plus, 25, "PLUS")                                                                            \
    X(minus, 26, "MINUS")                                                                          \
    X(star, 27, "STAR")                                                                            \
    X(pipe, 28, "PIPE")                                                                            \
    X(kw_and, 29, "AND")                                                                           \
    X(kw_or, 30, "OR")                                                                             \
    X(kw_div, 31, "DIV")                                                                           \
    X(kw_mod, 32, "MOD")                                                                           \
    X(ancestor, 33, "ANCESTOR")                                                                    \
    X(ancestor_or_self, 34, "ANCESTOR_OR_SELF")                                                    \
    X(attribute, 35, "ATTRIBUTE")                                                                  \
    X(child, 36, "CHILD")                                                                          \
    X(descendant, 37, "DESCENDANT")                                                                \
    X(descendant_or_self, 38, "DESCENDANT_OR_SELF")                                                \
    X(following, 39, "FOLLOWING")                                                                  \
    X(following_sibling, 40, "FOLLOWING_SIBLING")                                                  \
    X(namespace_, 41, "NAMESPACE")                                                                 \
    X(parent, 42, "PARENT")                                                                        \
    X(preceding, 43, "PRECEDING")                                                                  \
    X(preceding_sibling, 44, "PRECEDING_SIBLING")                                                  \
    X(self, 45, "SELF")                                                                            \
    X(comment, 46, "COMMENT")                                                                      \
    X(text, 47, "TEXT")                                                                            \
    X(processing_instruction, 48, "PROCESSING_INSTRUCTION")                                        \
    X(node, 49, "NODE")                                                                            \
    X(dollar, 50, "DOLLAR")                                                                        \
    X(assign, 51, nullptr)                                                                         \
    X(bang, 52, nullptr)                                                                           \
    X(arrow, 53, nullptr)                                                                          \
    X(concat, 54, nullptr)                                                                         \
    X(lbrace, 55, nullptr)                                                                         \
    X(rbrace, 56, nullptr)                                                                         \
    X(precedes, 57, nullptr)                                                                       \
    X(follows, 58, nullptr)

enum class Tok : uint32_t {
#define MORVANE_XPATH_TOKEN_ENUM(id, num, name) id = num,
    MORVANE_XPATH_TOKENS(MORVANE_XPATH_TOKEN_ENUM)
#undef MORVANE_XPATH_TOKEN_ENUM
};

inline constexpr uint32_t kTokenKindCount = 59;

// The printable name of a kind for messages; "UNKNOWN" for the kinds without one.
const char* token_name(Tok kind) noexcept;

// Axis keywords are the kinds ancestor .. self, in the order of the axis codes.
constexpr bool is_axis_token(Tok k) noexcept {
    return k >= Tok::ancestor && k <= Tok::self;
}
constexpr bool is_kind_test_token(Tok k) noexcept {
    return k >= Tok::comment && k <= Tok::node;
}

struct XpathToken {
    Tok kind;
    const char* text; // where the token starts in the expression text; owns nothing
    uint64_t length;  // a string literal includes both quotes; EOF has length 0
    uint32_t line;    // from 1
    int32_t column;   // from 1, in bytes
};

struct XpathLexer {
    const char* start;
    const char* cursor;
    const char* end;
    int32_t line;
    int32_t column;
    // Set when the text holds an invalid character or an unterminated literal: the lexer then
    // returns EOF at that place and the parse fails with this message (its position included).
    char error[128];
};

struct XpathParser {
    XpathLexer lexer;
    XpathToken* tokens; // ends with exactly one EOF token
    uint64_t count;
    uint64_t capacity;
    uint64_t position; // current token; moves forward only, never past the EOF token
    // Non-empty after a failed parse: the reason, with the position where one is known.
    char message[256];
    // Where the parse failed (1-based), set with the message.
    uint32_t error_line;
    int32_t error_column;
    bool out_of_memory; // an allocation failed: the parse failed for want of memory, not syntax
    int32_t nesting;    // open nested expressions (bounded, see parser.h)
};

// A parser over `length` bytes at `text`, with the whole text lexed. NULL when text is NULL or
// memory runs out. Lexing problems do not make it fail: they fail the parse (lexer.error).
// Release it with xpath_parser_free().
XpathParser* xpath_parser_new(const char* text, uint64_t length) noexcept;
// Releases the token array and the parser. NULL is ignored. The trees the parse returned do not
// point into the parser and stay valid.
void xpath_parser_free(XpathParser* parser) noexcept;

// The next token; advances the cursor. At the end of the text, and at an invalid byte, EOF.
XpathToken xpath_lex_token(XpathLexer& lexer) noexcept;
// Classifies a name just read (the cursor stands right after it): an axis name before "::", a
// node-type name before "(", and/or/div/mod anywhere; every other name is NCNAME.
Tok xpath_keyword_kind(const char* text, uint64_t length, const XpathLexer& lexer) noexcept;

} // namespace morvane::xpath
