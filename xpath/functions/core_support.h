// What the core function callbacks share: reading one argument (a missing argument node fails
// with "NULL AST node"), owning heap texts for the length of a call, the ASCII character
// classes and the UTF-8 character walk. Character classes never consult the C locale: in a
// Latin-1 locale `isspace` and `tolower` would change bytes of UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/runtime/heap.h"
#include "xpath/eval/context.h"
#include "xpath/values/result.h"

namespace morvane::xpath {

// The text of an argument or of the context node: borrowed from the expression, the
// document or the context when it can be (a literal, `@name` at an element, a node whose
// string-value is stored whole), else owned. Valid until the callback returns.
class ArgText {
public:
    [[nodiscard]] std::string_view view() const noexcept { return view_; }
    void borrow(std::string_view v) noexcept {
        owned_.reset(nullptr);
        view_ = v;
    }
    void own(char* p) noexcept {
        owned_.reset(p);
        view_ = p ? std::string_view(p) : std::string_view();
    }

private:
    TextGuard owned_;
    std::string_view view_;
};

// Fails the call for lack of memory, naming the function ("substring" gives "Out of memory in
// substring()"); returns NULL.
Result* core_out_of_memory(XpathContext* ctx, const char* function) noexcept;

// Evaluates one argument node; NULL with the message in the context (a missing node writes
// "NULL AST node").
Result* core_eval_arg(XpathContext* ctx, const XpathAstNode* node) noexcept;
// The argument's text (its string()), the argument result released at once; NULL with the
// message in the context.
char* core_arg_text(XpathContext* ctx, const XpathAstNode* node, const char* function) noexcept;
// The argument's number; false with the message in the context.
[[nodiscard]] bool core_arg_number(XpathContext* ctx, const XpathAstNode* node,
                                   double* out) noexcept;
// The string-value of the context node ("" without one); NULL with the message.
char* core_context_text(XpathContext* ctx, const char* function) noexcept;
// The argument's text, or the context node's string-value; false with the message.
[[nodiscard]] bool core_arg_view(XpathContext* ctx, const XpathAstNode* node, const char* function,
                                 ArgText* out) noexcept;
[[nodiscard]] bool core_context_view(XpathContext* ctx, const char* function,
                                     ArgText* out) noexcept;
// A result's items (none for other values and for an empty set).
inline uint64_t core_item_count(const Result* r) noexcept {
    return r && r->type == ResultType::nodeset && r->nodes ? r->nodes->count : 0;
}

// ---- Characters ---------------------------------------------------------------------------

// XML white space plus vertical tab and form feed, as normalize-space takes it.
inline bool ascii_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char ascii_upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The byte length of the character starting at p, with `left` bytes left in the text: 2, 3 or
// 4 for the lead bytes of multi-byte sequences, 1 for anything else and for a sequence that
// would run past the end. Nothing else is validated.
inline std::size_t utf8_char_length(const char* p, std::size_t left) noexcept {
    const auto b = static_cast<unsigned char>(*p);
    std::size_t n = 1;
    if (b >= 0xC0 && b <= 0xDF)
        n = 2;
    else if (b >= 0xE0 && b <= 0xEF)
        n = 3;
    else if (b >= 0xF0 && b <= 0xF7)
        n = 4;
    return n <= left ? n : 1;
}
std::size_t utf8_char_count(std::string_view text) noexcept;

// utf8_char_count over a text that comes in pieces: the count of the pieces joined.
class Utf8Counter {
public:
    void add(std::string_view piece) noexcept;
    std::size_t finish() noexcept;

private:
    std::size_t count_ = 0;
    std::size_t pending_ = 0; // bytes the last character still takes from later pieces
    char tail_[4] = {};       // that character's bytes so far
    std::size_t tail_length_ = 0;
};

// string-length of the context node (no argument, or "."), counted over its text where it lies;
// false when the context node is not one whose value has to be assembled.
[[nodiscard]] bool core_context_length(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                                       std::size_t* out) noexcept;

} // namespace morvane::xpath
