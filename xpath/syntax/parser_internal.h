// Helpers shared by the parser's files: the token cursor, node making with the depth bound,
// and the parser's messages (the expected-token one and the plain one), each with a position.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "xpath/syntax/parser.h"

namespace morvane::xpath::detail {

inline const XpathToken& cur(const XpathParser* p) noexcept {
    return p->tokens[p->position];
}
// The token `k` places ahead; the EOF token when that runs past the end.
inline const XpathToken& ahead(const XpathParser* p, uint64_t k) noexcept {
    uint64_t i = p->position + k;
    return p->tokens[i < p->count ? i : p->count - 1];
}
inline Tok kind_at(const XpathParser* p, uint64_t k = 0) noexcept {
    return ahead(p, k).kind;
}
inline void advance(XpathParser* p) noexcept {
    if (p->position + 1 < p->count) ++p->position;
}
inline std::string_view text_of(const XpathToken& t) noexcept {
    return {t.text, static_cast<std::size_t>(t.length)};
}
inline bool is_name(Tok k) noexcept {
    return k == Tok::ncname || k == Tok::qname;
}
// A token that can be a name test: "*", a name, or and/or/div/mod read as an element name.
inline bool is_name_test_token(Tok k) noexcept {
    return k == Tok::star || is_name(k) || k == Tok::kw_and || k == Tok::kw_or ||
           k == Tok::kw_div || k == Tok::kw_mod;
}
// An NCNAME token spelling `word` (the grammar's keywords other than and/or/div/mod).
inline bool is_word(const XpathToken& t, std::string_view word) noexcept {
    return t.kind == Tok::ncname && text_of(t) == word;
}
inline bool word_at(const XpathParser* p, std::string_view word, uint64_t k = 0) noexcept {
    return is_word(ahead(p, k), word);
}

// "element(" or "attribute(": a node test of that kind, never a function call.
inline bool element_or_attribute_test_follows(const XpathParser* p, uint64_t k = 0) noexcept {
    return kind_at(p, k) == Tok::ncname && kind_at(p, k + 1) == Tok::lparen &&
           (word_at(p, "element", k) || word_at(p, "attribute", k));
}

// The parser's message and the current token's position, when no message is set yet (the first
// failure is the one reported).
void plain(XpathParser* p, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
// Requires the current token to be `kind` and consumes it; else the expected-token messages.
bool expect(XpathParser* p, Tok kind, const char* message) noexcept;
// Out of memory: the parse fails and the caller reports memory, not syntax.
std::nullptr_t no_memory(XpathParser* p) noexcept;

// A new node, or NULL with the parser marked out of memory.
XpathAstNode* make(XpathParser* p, AstKind kind) noexcept;
XpathAstNode* make_op(XpathParser* p, Op op) noexcept;
// A node with a copy of `s` as its string; NULL without memory.
XpathAstNode* make_with(XpathParser* p, AstKind kind, std::string_view s) noexcept;
// Appends `child` to `parent` and checks the tree's height. On failure the child is released
// (the parent stays with its caller) and false is returned.
[[nodiscard]] bool add(XpathParser* p, XpathAstNode* parent, XpathAstNode* child) noexcept;
// An item that must be present: false when it is absent (its parse failed) or cannot be added.
[[nodiscard]] inline bool add_required(XpathParser* p, XpathAstNode* parent,
                                       XpathAstNode* child) noexcept {
    return child && add(p, parent, child);
}
// Appends `child` to `parent` and returns the parent; on any failure (either of them NULL
// included) both are released and NULL is returned.
XpathAstNode* wrap(XpathParser* p, XpathAstNode* parent, XpathAstNode* child) noexcept;
// xpath_ast_binary with the height check; the operands are released on failure.
XpathAstNode* binary(XpathParser* p, Op op, XpathAstNode* left, XpathAstNode* right) noexcept;
// Fails with the depth message when `n` is higher than the bound; true when it is not.
bool height_ok(XpathParser* p, const XpathAstNode* n) noexcept;
// Sets a node's string (or prefix/local); false with the parser marked out of memory.
bool set_text(XpathParser* p, char*& field, std::string_view s) noexcept;

// A descendant-or-self::node() step.
XpathAstNode* make_dos_step(XpathParser* p) noexcept;
// The tokens that can start a location step (after "/").
bool starts_step(Tok k) noexcept;

// A growable byte buffer for the clause and parameter lists of the constructs.
struct TextBuffer {
    char* data = nullptr;
    uint64_t size = 0;
    uint64_t capacity = 0;
    ~TextBuffer();
    [[nodiscard]] bool append(std::string_view s) noexcept;
    [[nodiscard]] bool append(char c) noexcept { return append(std::string_view(&c, 1)); }
    std::string_view view() const noexcept { return {data ? data : "", size}; }
};

// Counts one level of expression nesting for as long as it lives; `ok` is false (with the
// depth message set) past the bound.
struct NestingGuard {
    XpathParser* p;
    bool ok;
    explicit NestingGuard(XpathParser* parser) noexcept;
    ~NestingGuard() { --p->nesting; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

} // namespace morvane::xpath::detail
