// str:replace, str:tokenize, str:split, str:concat and str:padding. Texts are UTF-8 and the
// functions count, split and repeat characters, never bytes. Token and split results are
// node-sets of plain text items that the set owns.
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/runtime/heap.h"
#include "xpath/values/convert.h"
#include "xpath_functions/exslt/exslt.h"

namespace morvane::xpath {

namespace {

// The byte length of the character starting at p: its lead byte and the continuation bytes
// after it (at most three), so malformed text still advances one byte at a time.
std::size_t char_length(const char* p, const char* end) noexcept {
    std::size_t len = 1;
    if (static_cast<unsigned char>(*p) < 0x80) return 1;
    while (len < 4 && p + len < end && (static_cast<unsigned char>(p[len]) & 0xC0) == 0x80)
        ++len;
    return len;
}

uint64_t char_count(std::string_view s) noexcept {
    uint64_t count = 0;
    for (const char* p = s.data(), *end = p + s.size(); p < end; p += char_length(p, end))
        ++count;
    return count;
}

// Frees heap texts at scope end.
struct ArgumentTexts {
    char* a = nullptr;
    char* b = nullptr;
    char* c = nullptr;
    ~ArgumentTexts() {
        heap_free(a);
        heap_free(b);
        heap_free(c);
    }
};

Result* out_of_memory(XpathContext* ctx, const char* function) noexcept {
    return xpath_fail(ctx, "Out of memory in %s", function);
}

// Appends one text item; false without memory.
bool append_text(NodeSet* set, const char* text, std::size_t length) noexcept {
    ItemNode* item = xpath_item_new(text, length);
    return item && nodeset_append_owned(set, item);
}

// Whether the character [p, p + len) is one of the delimiters. ASCII characters are looked up
// in a bit table; longer ones are searched among the delimiter characters.
struct Delimiters {
    uint64_t ascii[2] = {0, 0};
    std::string_view text;
    bool has_wide = false;

    explicit Delimiters(std::string_view d) noexcept : text(d) {
        for (unsigned char c : d) {
            if (c < 0x80)
                ascii[c >> 6] |= uint64_t{1} << (c & 63);
            else
                has_wide = true;
        }
    }
    bool contains(const char* p, std::size_t len) const noexcept {
        const auto c = static_cast<unsigned char>(*p);
        if (len == 1 && c < 0x80) return (ascii[c >> 6] >> (c & 63)) & 1;
        if (!has_wide) return false;
        const char* q = text.data();
        const char* end = q + text.size();
        while (q < end) {
            const std::size_t l = char_length(q, end);
            if (l == len && std::memcmp(q, p, len) == 0) return true;
            q += l;
        }
        return false;
    }
};

} // namespace

Result* exslt_str_replace(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    ArgumentTexts g;
    g.a = exslt_arg_string(ctx, args, n, 0);
    if (!g.a) return nullptr;
    g.b = exslt_arg_string(ctx, args, n, 1);
    if (!g.b) return nullptr;
    g.c = exslt_arg_string(ctx, args, n, 2);
    if (!g.c) return nullptr;
    const std::string_view text(g.a), pattern(g.b), by(g.c);
    if (pattern.empty() || text.empty() || text.find(pattern) == std::string_view::npos) {
        Result* r = xpath_result_string_owned(g.a);
        g.a = nullptr;
        return r ? r : out_of_memory(ctx, "str:replace");
    }
    // occurrences never overlap: the search resumes after each match
    uint64_t count = 0;
    for (std::size_t at = text.find(pattern); at != std::string_view::npos;
         at = text.find(pattern, at + pattern.size()))
        ++count;
    const uint64_t growth = by.size() > pattern.size() ? by.size() - pattern.size() : 0;
    if (growth && count > (UINT64_MAX / 2 - text.size()) / growth)
        return out_of_memory(ctx, "str:replace");
    const uint64_t size = text.size() - count * pattern.size() + count * by.size();
    auto* out = static_cast<char*>(heap_alloc(size + 1));
    if (!out) return out_of_memory(ctx, "str:replace");
    char* w = out;
    std::size_t from = 0;
    for (std::size_t at = text.find(pattern); at != std::string_view::npos;
         at = text.find(pattern, from)) {
        std::memcpy(w, text.data() + from, at - from);
        w += at - from;
        if (!by.empty()) std::memcpy(w, by.data(), by.size());
        w += by.size();
        from = at + pattern.size();
    }
    std::memcpy(w, text.data() + from, text.size() - from);
    w += text.size() - from;
    *w = '\0';
    Result* r = xpath_result_string_owned(out);
    return r ? r : out_of_memory(ctx, "str:replace");
}

namespace {

// Calls emit(start, length) for each token of the text: the runs between delimiter
// characters, empty runs left out; with no delimiters at all, each character. Stops at the
// first emit that returns false; returns whether all succeeded.
template <class Emit>
bool for_each_token(std::string_view text, const Delimiters& delims, Emit emit) noexcept {
    const char* p = text.data();
    const char* end = p + text.size();
    const char* start = p;
    while (p < end) {
        const std::size_t len = char_length(p, end);
        if (delims.text.empty()) {
            if (!emit(p, len)) return false;
            start = p + len;
        } else if (delims.contains(p, len)) {
            if (p > start && !emit(start, static_cast<std::size_t>(p - start))) return false;
            start = p + len;
        }
        p += len;
    }
    return end <= start || emit(start, static_cast<std::size_t>(end - start));
}

// Calls emit(start, length) for each piece between occurrences of the separator, empty pieces
// included; an empty separator gives each character, an empty text no piece.
template <class Emit>
bool for_each_piece(std::string_view text, std::string_view sep, Emit emit) noexcept {
    if (sep.empty()) {
        const char* end = text.data() + text.size();
        for (const char* p = text.data(); p < end;) {
            const std::size_t len = char_length(p, end);
            if (!emit(p, len)) return false;
            p += len;
        }
        return true;
    }
    std::size_t from = 0;
    for (std::size_t at = text.find(sep); at != std::string_view::npos;
         at = text.find(sep, from)) {
        if (!emit(text.data() + from, at - from)) return false;
        from = at + sep.size();
    }
    return emit(text.data() + from, text.size() - from);
}

// The items a walk emits, as a node-set that owns them. (Sizing the set up front by a
// counting walk measured slower: one large block taken before many small ones fragments the
// C heap.)
template <class Walk>
Result* text_items(XpathContext* ctx, Walk walk, const char* function) noexcept {
    NodeSet* set = nodeset_new();
    if (!set) return out_of_memory(ctx, function);
    set->owns_items = 1;
    if (!walk([&](const char* p, std::size_t len) { return append_text(set, p, len); })) {
        nodeset_free(set);
        return out_of_memory(ctx, function);
    }
    Result* r = xpath_result_nodeset(set);
    return r ? r : out_of_memory(ctx, function);
}

} // namespace

// Splits at every delimiter character and drops empty tokens; no delimiters at all gives one
// token per character. Without a second argument the delimiters are white space.
Result* exslt_str_tokenize(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    ArgumentTexts g;
    g.a = exslt_arg_string(ctx, args, n, 0);
    if (!g.a) return nullptr;
    g.b = n > 1 ? exslt_arg_string(ctx, args, n, 1) : heap_strdup("\t\n\r ");
    if (!g.b) return n > 1 ? nullptr : out_of_memory(ctx, "str:tokenize");
    const std::string_view text(g.a);
    const Delimiters delims{std::string_view(g.b)};
    return text_items(
        ctx, [&](auto emit) { return for_each_token(text, delims, emit); }, "str:tokenize");
}

// Splits at each occurrence of the separator (one space by default), keeping empty pieces; an
// empty separator gives one item per character.
Result* exslt_str_split(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    ArgumentTexts g;
    g.a = exslt_arg_string(ctx, args, n, 0);
    if (!g.a) return nullptr;
    g.b = n > 1 ? exslt_arg_string(ctx, args, n, 1) : heap_strdup(" ");
    if (!g.b) return n > 1 ? nullptr : out_of_memory(ctx, "str:split");
    const std::string_view text(g.a), sep(g.b);
    return text_items(
        ctx, [&](auto emit) { return for_each_piece(text, sep, emit); }, "str:split");
}

Result* exslt_str_concat(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    Result* arg = nullptr;
    if (!exslt_arg_nodeset(ctx, args, n, 0, &arg)) return nullptr;
    const NodeSet* set = arg ? arg->nodes : nullptr;
    String out;
    bool ok = true;
    try {
        for (uint64_t i = 0; set && i < set->count; ++i) {
            char* s = xpath_node_string_value(set->items[i]);
            if (!s) {
                ok = false;
                break;
            }
            out.append(s);
            heap_free(s);
        }
    } catch (...) {
        ok = false;
    }
    xpath_result_free(arg);
    Result* r = ok ? xpath_result_string_copy(out) : nullptr;
    return r ? r : out_of_memory(ctx, "str:concat");
}

// The fill text (a space by default) repeated and cut to the length, in characters.
Result* exslt_str_padding(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    double length = 0;
    if (!exslt_arg_number(ctx, args, n, 0, &length)) return nullptr;
    if (std::isnan(length)) return xpath_fail(ctx, "str:padding: the length is not a number");
    ArgumentTexts g;
    g.a = exslt_arg_string(ctx, args, n, 1);
    if (!g.a) return nullptr;
    std::string_view fill(g.a);
    if (fill.empty()) fill = " ";
    const uint64_t chars = length <= 0                                          ? 0
                           : length >= static_cast<double>(kExsltMaxPadding) ? kExsltMaxPadding
                                                                               : static_cast<uint64_t>(length);
    const uint64_t fill_chars = char_count(fill);
    // whole copies of the fill, then the leading characters of one more
    const uint64_t whole = chars / fill_chars;
    const uint64_t rest_chars = chars % fill_chars;
    std::size_t rest = 0;
    for (uint64_t i = 0; i < rest_chars; ++i)
        rest += char_length(fill.data() + rest, fill.data() + fill.size());
    const uint64_t size = whole * fill.size() + rest;
    auto* out = static_cast<char*>(heap_alloc(size + 1));
    if (!out) return out_of_memory(ctx, "str:padding");
    char* w = out;
    for (uint64_t i = 0; i < whole; ++i, w += fill.size()) std::memcpy(w, fill.data(), fill.size());
    std::memcpy(w, fill.data(), rest);
    w[rest] = '\0';
    Result* r = xpath_result_string_owned(out);
    return r ? r : out_of_memory(ctx, "str:padding");
}

} // namespace morvane::xpath
