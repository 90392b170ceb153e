// The core string functions (XPath 1.0 section 4.2, with the XPath 3.1 additions ends-with,
// upper-case, lower-case, string-join and the collation arguments). Text is UTF-8 held as
// bytes: comparisons are byte comparisons, which give code-point order, and case mapping
// touches ASCII letters only.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "xpath/functions/core_functions.h"
#include "xpath/functions/core_support.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

namespace {

// Takes text produced by a builder or copy; a null text means that producing it ran out of memory.
Result* string_result(XpathContext* ctx, char* text, const char* function) noexcept {
    if (!text) return core_out_of_memory(ctx, function);
    Result* r = xpath_result_string_owned(text);
    return r ? r : core_out_of_memory(ctx, function);
}

Result* string_copy(XpathContext* ctx, std::string_view text, const char* function) noexcept {
    Result* r = xpath_result_string_copy(text);
    return r ? r : core_out_of_memory(ctx, function);
}

Result* boolean_result(XpathContext* ctx, bool value, const char* function) noexcept {
    Result* r = xpath_result_boolean(value);
    return r ? r : core_out_of_memory(ctx, function);
}

// Byte comparison of equal-length texts, with 'A'-'Z' folded when `fold`.
bool bytes_equal(const char* a, const char* b, std::size_t n, bool fold) noexcept {
    // Without folding this is a plain memcmp.
    if (!fold) return std::memcmp(a, b, n) == 0;
    for (std::size_t i = 0; i < n; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

constexpr std::size_t kNotFound = std::string_view::npos;
// One below npos, this value is never returned as a real position. It tells callers that the
// border table could not be allocated.
constexpr std::size_t kSearchNoMemory = std::string_view::npos - 1;

// Position of `part` in `text`: kNotFound when absent, kSearchNoMemory when the search table
// could not be made. Short parts are tried at every position; longer ones go through
// Knuth-Morris-Pratt, so that no pair of texts costs more than linear time.
std::size_t find_part(std::string_view text, std::string_view part, bool fold) noexcept {
    const std::size_t m = part.size();
    // An empty part is found at position 0, so contains(x, "") is true for any x.
    if (m == 0) return 0;
    if (m > text.size()) return kNotFound;
    auto same = [fold](char a, char b) { return fold ? ascii_lower(a) == ascii_lower(b) : a == b; };
    // For parts of up to 16 bytes, the first byte is checked before the full compare, which keeps
    // the cost at most 16 comparisons per text position.
    if (m <= 16) {
        for (std::size_t i = 0; i + m <= text.size(); ++i) {
            if (!same(text[i], part[0])) continue;
            if (bytes_equal(text.data() + i, part.data(), m, fold)) return i;
        }
        return kNotFound;
    }
    // border[i]: length of the longest proper border of part[0..i]
    auto* border = static_cast<std::size_t*>(heap_alloc(m * sizeof(std::size_t)));
    if (!border) return kSearchNoMemory;
    border[0] = 0;
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        while (k && !same(part[i], part[k])) k = border[k - 1];
        if (same(part[i], part[k])) ++k;
        border[i] = k;
    }
    std::size_t found = kNotFound;
    // k counts how many bytes of part match the text ending at i. On a mismatch it falls back
    // along the borders instead of rescanning text, so each text byte is read once.
    for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
        while (k && !same(text[i], part[k])) k = border[k - 1];
        if (same(text[i], part[k])) ++k;
        if (k == m) {
            // The match ends at i, so it starts m - 1 bytes earlier. For part "ab" in "xab", i = 2
            // gives position 1.
            found = i + 1 - m;
            break;
        }
    }
    heap_free(border);
    return found;
}

// The text, the second text and the collation of starts-with, ends-with and contains, in that
// order; false with the message in the context.
bool read_comparison(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, const char* function,
                     ArgText* text, ArgText* part, int* fold) noexcept {
    if (!core_arg_view(ctx, args[0], function, text)) return false;
    if (!core_arg_view(ctx, args[1], function, part)) return false;
    *fold = n == 3 ? collation_check(ctx, args[2]) : 0;
    return *fold >= 0;
}

// A growing output text; every failure to grow is remembered, never a shortened text.
class TextBuilder {
public:
    explicit TextBuilder(std::size_t initial) noexcept { grow(initial); }
    ~TextBuilder() { heap_free(p_); }
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;

    void append(std::string_view s) noexcept {
        if (failed_) return;
        // The + 1 keeps room for the NUL that take writes.
        if (len_ + s.size() + 1 > cap_) {
            // Doubling starts from the current capacity, or from 64 when empty. With capacity 64,
            // length 60 and 10 more bytes, the new capacity is 128.
            std::size_t want = cap_ ? cap_ : 64;
            while (want < len_ + s.size() + 1) want *= 2;
            if (!grow(want)) return;
        }
        if (!s.empty()) std::memcpy(p_ + len_, s.data(), s.size());
        len_ += s.size();
    }
    void push(char c) noexcept { append(std::string_view(&c, 1)); }
    [[nodiscard]] bool failed() const noexcept { return failed_; }
    // The text (NUL-terminated) handed over, or NULL when growing failed.
    char* take() noexcept {
        if (failed_ || !p_) return nullptr;
        p_[len_] = '\0';
        char* out = p_;
        p_ = nullptr;
        return out;
    }

private:
    // The new block replaces the old one only after the bytes so far are copied, so a failed grow
    // leaves p_ and cap_ as they were.
    bool grow(std::size_t cap) noexcept {
        auto* q = static_cast<char*>(heap_alloc(cap));
        if (!q) {
            failed_ = true;
            return false;
        }
        if (len_) std::memcpy(q, p_, len_);
        heap_free(p_);
        p_ = q;
        cap_ = cap;
        return true;
    }
    char* p_ = nullptr;
    std::size_t len_ = 0;
    std::size_t cap_ = 0;
    bool failed_ = false;
};

// The key of the character at p (length n from utf8_char_length): its bytes packed into one
// number, so two characters share a key exactly when they have the same bytes. For well-formed
// UTF-8 that is code-point equality; a stray byte or an overlong form never stands for
// another character.
uint32_t char_key(const char* p, std::size_t n) noexcept {
    const auto b0 = static_cast<uint32_t>(static_cast<unsigned char>(p[0]));
    // A lone byte of 0x80 or above gets the top bit set. So a stray 0xC3 (key 0x800000C3) never
    // equals the two-byte character C3 A9 (key 0xC3A9), nor an ASCII key.
    if (n == 1) return b0 < 0x80 ? b0 : 0x80000000u | b0;
    uint32_t key = b0;
    for (std::size_t i = 1; i < n; ++i)
        key = (key << 8) | static_cast<uint32_t>(static_cast<unsigned char>(p[i]));
    return key; // 0xC000.., 0xE00000.. or 0xF0000000..: apart from the one-byte keys
}

} // namespace

// Returns 1 for the ASCII case-insensitive collation and 0 for the code-point collation. For any
// other name, or when the argument cannot be read, it returns -1 with the failure already set in
// the context.
int collation_check(XpathContext* ctx, const XpathAstNode* node) noexcept {
    ArgText text;
    if (!core_arg_view(ctx, node, "collation", &text)) return -1;
    if (text.view() == kAsciiCaseInsensitiveCollation) return 1;
    if (text.view() == kCodepointCollation) return 0;
    xpath_fail(ctx, "unknown collation %.*s", static_cast<int>(text.view().size()),
               text.view().data());
    return -1;
}

namespace {

// string() of a map, an array or a function item: they have no string value.
Result* no_string_value(XpathContext* ctx) noexcept {
    // The error code is set before failing, so the failure carries it.
    std::snprintf(ctx->error_code, sizeof ctx->error_code, "FOTY0014");
    return xpath_fail(ctx, "string() of a map, array or function item");
}

} // namespace

Result* fn_string(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    // A map, array or function item as the context item has no string value, even with no
    // argument.
    if (n == 0 && is_function_like_item(ctx->node)) return no_string_value(ctx);
    // With no argument, or when xsd_number_text is false, the plain string view of the argument or
    // context is copied. Otherwise the argument is evaluated and written with xpath_result_text.
    if (n == 0 || !xsd_number_text(ctx)) {
        ArgText text;
        const bool ok = n == 0 ? core_context_view(ctx, "string", &text)
                               : core_arg_view(ctx, args[0], "string", &text);
        return ok ? string_copy(ctx, text.view(), "string") : nullptr;
    }
    Result* r = core_eval_arg(ctx, args[0]);
    if (!r) return nullptr;
    // Only the first item is checked for being a map, array or function item.
    if (r->type == ResultType::nodeset && r->nodes && r->nodes->count &&
        is_function_like_item(r->nodes->items[0])) {
        xpath_result_free(r);
        return no_string_value(ctx);
    }
    char* text = xpath_result_text(r, true);
    xpath_result_free(r);
    return string_result(ctx, text, "string");
}

Result* fn_concat(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n < 2) return xpath_fail(ctx, "concat() requires at least 2 arguments");
    TextBuilder out(64);
    for (uint64_t i = 0; i < n; ++i) {
        ArgText part;
        if (!core_arg_view(ctx, args[i], "concat", &part)) return nullptr;
        out.append(part.view());
    }
    // take returns NULL if any append failed to grow, and string_result reports that as out of
    // memory.
    return string_result(ctx, out.take(), "concat");
}

Result* fn_starts_with(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n != 2 && n != 3)
        return xpath_fail(ctx, "starts-with() requires 2 or 3 arguments, got %zu",
                          static_cast<std::size_t>(n));
    ArgText text, prefix;
    int fold = 0;
    if (!read_comparison(ctx, args, n, "starts-with", &text, &prefix, &fold)) return nullptr;
    const std::string_view t = text.view(), p = prefix.view();
    // The length test comes first, so bytes_equal never reads past the end of a shorter text.
    const bool yes = p.size() <= t.size() && bytes_equal(t.data(), p.data(), p.size(), fold);
    return boolean_result(ctx, yes, "starts-with");
}

Result* fn_ends_with(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n != 2 && n != 3)
        return xpath_fail(ctx, "ends-with() requires 2 or 3 arguments, got %zu",
                          static_cast<std::size_t>(n));
    ArgText text, suffix;
    int fold = 0;
    if (!read_comparison(ctx, args, n, "ends-with", &text, &suffix, &fold)) return nullptr;
    const std::string_view t = text.view(), s = suffix.view();
    // The suffix is compared against the last s.size() bytes of the text.
    const bool yes = s.size() <= t.size() &&
                     bytes_equal(t.data() + t.size() - s.size(), s.data(), s.size(), fold);
    return boolean_result(ctx, yes, "ends-with");
}

Result* fn_contains(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n != 2 && n != 3)
        return xpath_fail(ctx, "contains() requires 2 or 3 arguments, got %zu",
                          static_cast<std::size_t>(n));
    ArgText text, part;
    int fold = 0;
    if (!read_comparison(ctx, args, n, "contains", &text, &part, &fold)) return nullptr;
    const std::size_t at = find_part(text.view(), part.view(), fold);
    // A failed table allocation is reported as out of memory, not as "not found".
    if (at == kSearchNoMemory) return core_out_of_memory(ctx, "contains");
    return boolean_result(ctx, at != kNotFound, "contains");
}

Result* fn_substring(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n != 2 && n != 3) return xpath_fail(ctx, "substring() requires 2 or 3 arguments");
    ArgText text;
    if (!core_arg_view(ctx, args[0], "substring", &text)) return nullptr;
    double start = 0, length = std::numeric_limits<double>::infinity();
    if (!core_arg_number(ctx, args[1], &start)) return nullptr;
    if (n == 3 && !core_arg_number(ctx, args[2], &length)) return nullptr;
    // A NaN start or length selects nothing.
    if (std::isnan(start) || std::isnan(length)) return string_copy(ctx, "", "substring");
    // XPath 1.0 section 4.2: characters at positions p with round(start) <= p <
    // round(start) + round(length); -infinity + infinity is NaN and selects nothing
    const double first = xpath_round_half_up(start);
    const double end =
        n == 3 ? first + xpath_round_half_up(length) : std::numeric_limits<double>::infinity();
    const std::string_view t = text.view();
    bool ascii = true;
    for (char c : t)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    // from == to means the empty result, unless one of the branches below finds a range.
    std::size_t from = t.size(), to = t.size();
    // For pure ASCII, positions are byte offsets, clamped to [1, size + 1). For substring("12345",
    // 0, 3): lo is 1 and hi is 3, giving bytes 0 to 2, "12". With a start of -infinity, end is
    // NaN, hi stays NaN, lo < hi fails, and the result is empty.
    if (ascii) {
        const double size = static_cast<double>(t.size());
        const double lo = first < 1 ? 1 : first;
        const double hi = end > size + 1 ? size + 1 : end;
        if (lo < hi) {
            from = static_cast<std::size_t>(lo) - 1;
            to = static_cast<std::size_t>(hi) - 1;
        }
    } else {
        // Otherwise p counts characters while i walks bytes. The selection ends at the first
        // character past the range; if the range runs to the end of the text, to stays t.size().
        bool seen = false;
        double p = 1;
        for (std::size_t i = 0; i < t.size(); p += 1) {
            const std::size_t len = utf8_char_length(t.data() + i, t.size() - i);
            const bool in = first <= p && p < end;
            if (in && !seen) {
                from = i;
                seen = true;
            }
            if (!in && seen) {
                to = i;
                break;
            }
            i += len;
        }
        // No character was in range, so from is set equal to to and the result is empty.
        if (!seen) from = to;
    }
    return string_copy(ctx, t.substr(from, to - from), "substring");
}

namespace {

// substring-before and substring-after: the collation first, then the text and the part.
Result* substring_split(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                        bool after) noexcept {
    const char* name = after ? "substring-after" : "substring-before";
    if (n != 2 && n != 3) return xpath_fail(ctx, "%s() requires exactly 2 or 3 arguments", name);
    if (n == 3) {
        Result* c = core_eval_arg(ctx, args[2]);
        if (!c) return nullptr;
        // Only a string collation is accepted, and only when it is empty or the code-point
        // collation; any other value fails the call.
        const bool codepoint =
            c->type == ResultType::string &&
            (!c->string || !c->string[0] || std::strcmp(c->string, kCodepointCollation) == 0);
        xpath_result_free(c);
        if (!codepoint) return xpath_fail(ctx, "%s(): unsupported collation", name);
    }
    ArgText text, part;
    if (!core_arg_view(ctx, args[0], name, &text)) return nullptr;
    if (!core_arg_view(ctx, args[1], name, &part)) return nullptr;
    const std::string_view t = text.view(), p = part.view();
    // An empty part splits at the start: substring-after returns the whole text and
    // substring-before returns an empty text.
    if (p.empty()) return string_copy(ctx, after ? t : std::string_view(), name);
    const std::size_t at = find_part(t, p, false);
    if (at == kSearchNoMemory) return core_out_of_memory(ctx, name);
    if (at == kNotFound) return string_copy(ctx, "", name);
    return string_copy(ctx, after ? t.substr(at + p.size()) : t.substr(0, at), name);
}

// The text of string-length and normalize-space: the argument, or the context node's.
bool optional_text(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, const char* function,
                   ArgText* out) noexcept {
    return n == 0 ? core_context_view(ctx, function, out)
                  : core_arg_view(ctx, args[0], function, out);
}

Result* case_map(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, bool upper) noexcept {
    const char* name = upper ? "upper-case" : "lower-case";
    if (n != 1) return xpath_fail(ctx, "%s() requires exactly 1 argument", name);
    char* text = core_arg_text(ctx, args[0], name);
    if (!text) return nullptr;
    // core_arg_text returns an owned copy, so the case is mapped in place and the same buffer
    // becomes the result. Only ASCII bytes change.
    for (char* p = text; *p; ++p) *p = upper ? ascii_upper(*p) : ascii_lower(*p);
    return string_result(ctx, text, name);
}

} // namespace

Result* fn_substring_before(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return substring_split(ctx, args, n, false);
}

Result* fn_substring_after(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return substring_split(ctx, args, n, true);
}

Result* fn_string_length(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n > 1) return xpath_fail(ctx, "string-length() requires 0 or 1 argument");
    // When core_context_length can supply the length directly, it is used without building the
    // text.
    if (std::size_t length = 0; core_context_length(ctx, args, n, &length)) {
        Result* r = xpath_result_number(static_cast<double>(length));
        return r ? r : core_out_of_memory(ctx, "string-length");
    }
    ArgText text;
    if (!optional_text(ctx, args, n, "string-length", &text)) return nullptr;
    // The length is counted in UTF-8 characters, not bytes.
    Result* r = xpath_result_number(static_cast<double>(utf8_char_count(text.view())));
    return r ? r : core_out_of_memory(ctx, "string-length");
}

Result* fn_normalize_space(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n > 1) return xpath_fail(ctx, "normalize-space() requires 0 or 1 argument");
    ArgText in;
    if (!optional_text(ctx, args, n, "normalize-space", &in)) return nullptr;
    // the output never outgrows the input
    char* text = static_cast<char*>(heap_alloc(in.view().size() + 1));
    if (!text) return core_out_of_memory(ctx, "normalize-space");
    char* out = text;
    bool pending = false;
    for (char c : in.view()) {
        if (ascii_space(c)) {
            // pending is set only once something has been written, so leading blanks are dropped.
            // A blank still pending at the end is never written, so "  a  b " becomes "a b".
            pending = out != text;
            continue;
        }
        if (pending) *out++ = ' ';
        pending = false;
        *out++ = c;
    }
    *out = '\0';
    return string_result(ctx, text, "normalize-space");
}

Result* fn_translate(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n != 3) return xpath_fail(ctx, "translate() requires exactly 3 arguments");
    ArgText text, from, to;
    if (!core_arg_view(ctx, args[0], "translate", &text) ||
        !core_arg_view(ctx, args[1], "translate", &from) ||
        !core_arg_view(ctx, args[2], "translate", &to))
        return nullptr;
    // a replacement: bytes of the "to" text, or none (deletion); the first mention wins
    struct Replacement {
        uint32_t at;
        uint32_t length; // 0: delete
    };
    // The at value 0xFFFFFFFF marks an unset entry. A length of 0 with any other at means the
    // character is deleted.
    constexpr Replacement kUnmapped{0xFFFFFFFFu, 0};
    Replacement ascii[128];
    for (Replacement& r : ascii) r = kUnmapped;
    const std::string_view f = from.view(), t = to.view(), s = text.view();
    try {
        HashMap<uint32_t, Replacement> other;
        std::size_t ti = 0;
        for (std::size_t fi = 0; fi < f.size();) {
            const std::size_t fl = utf8_char_length(f.data() + fi, f.size() - fi);
            const uint32_t key = char_key(f.data() + fi, fl);
            // When the "to" text is used up, the remaining "from" characters map to deletion. For
            // example, translate("--aaa--", "abc-", "ABC") gives "AAA".
            Replacement rep{0, 0};
            if (ti < t.size()) {
                const std::size_t tl = utf8_char_length(t.data() + ti, t.size() - ti);
                rep = Replacement{static_cast<uint32_t>(ti), static_cast<uint32_t>(tl)};
                ti += tl;
            }
            if (key < 128) {
                // The first mention wins. The ASCII entry is set only while unmapped, and
                // try_emplace never overwrites, so translate("a", "aa", "XY") gives "X".
                if (ascii[key].at == kUnmapped.at) ascii[key] = rep;
            } else {
                other.try_emplace(key, rep);
            }
            fi += fl;
        }
        // each character becomes at most four bytes
        TextBuilder out(4 * s.size() + 4);
        for (std::size_t i = 0; i < s.size();) {
            const std::size_t len = utf8_char_length(s.data() + i, s.size() - i);
            const uint32_t key = char_key(s.data() + i, len);
            const Replacement* rep = nullptr;
            if (key < 128) {
                if (ascii[key].at != kUnmapped.at) rep = &ascii[key];
            } else if (!other.empty()) {
                auto it = other.find(key);
                if (it != other.end()) rep = &it->second;
            }
            if (!rep)
                out.append(s.substr(i, len));
            else if (rep->length)
                out.append(t.substr(rep->at, rep->length));
            i += len;
        }
        return string_result(ctx, out.take(), "translate");
    } catch (const std::bad_alloc&) {
        return core_out_of_memory(ctx, "translate");
    }
}

Result* fn_upper_case(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return case_map(ctx, args, n, true);
}

Result* fn_lower_case(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return case_map(ctx, args, n, false);
}

Result* fn_string_join(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n != 1 && n != 2) return xpath_fail(ctx, "string-join() requires 1 or 2 arguments");
    ResultGuard seq(core_eval_arg(ctx, args[0]));
    if (!seq) return nullptr;
    // Without a second argument the separator is an empty copy, so both cases own their text.
    TextGuard separator(n == 2 ? core_arg_text(ctx, args[1], "string-join") : heap_strdup(""));
    // With two arguments, a null separator means core_arg_text already reported the failure.
    if (!separator) return n == 2 ? nullptr : core_out_of_memory(ctx, "string-join");
    TextBuilder out(64);
    if (seq->type == ResultType::nodeset) {
        const uint64_t count = core_item_count(seq.get());
        // The loop stops once the builder has failed, since further appends would be ignored
        // anyway.
        for (uint64_t i = 0; i < count && !out.failed(); ++i) {
            TextGuard value(xpath_node_string_value(seq->nodes->items[i]));
            if (!value) return core_out_of_memory(ctx, "string-join");
            // The separator goes before every item except the first, so three items get two
            // separators.
            if (i) out.append(separator.view());
            out.append(value.view());
        }
    } else {
        // A value that is not a node-set is joined as its single string.
        TextGuard value(xpath_result_to_string(seq.get()));
        if (!value) return core_out_of_memory(ctx, "string-join");
        out.append(value.view());
    }
    // running out of memory fails the call: never a text cut short
    return string_result(ctx, out.take(), "string-join");
}

} // namespace morvane::xpath
