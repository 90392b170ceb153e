// String functions: number formatting in words, letters, Roman and decimal forms; tokens; code
// points; URI escapes.
#include "xpath_functions/strings/string_functions.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"
#include "xpath_functions/sequence/arguments.h"

namespace morvane::xpath {

namespace {

// Sets the failure message through xpath_fail and hands back its result, so each caller can finish
// with `return out_of_memory(ctx)`.
Result* out_of_memory(XpathContext* ctx) noexcept {
    return xpath_fail(ctx, "Out of memory in a string function");
}

// The text of an argument; false when it fails to evaluate or memory runs out (message set).
// An empty sequence gives the empty text, or *absent when asked.
bool argument_text(XpathContext* ctx, XpathAstNode* const* args, uint64_t index, char** out,
                   bool* absent = nullptr) noexcept {
    // The guard releases the evaluated argument on every return, after result_value_text has
    // copied its text out.
    ResultGuard r{evaluate_argument(ctx, args, index)};
    if (!r.r) return false;
    // Only a nodeset with no node list or a count of zero is absent; a string value that is empty
    // is not.
    if (absent)
        *absent = r.r->type == ResultType::nodeset && (!r.r->nodes || r.r->nodes->count == 0);
    *out = result_value_text(r.r);
    // A null text is taken as an allocation failure, so the caller gets false with the message
    // already set.
    if (!*out) {
        out_of_memory(ctx);
        return false;
    }
    return true;
}

Result* string_result(XpathContext* ctx, std::string_view text) noexcept {
    Result* r = xpath_result_string_copy(text);
    return r ? r : out_of_memory(ctx);
}

// ---- format-integer --------------------------------------------------------------------------

constexpr const char* kUnits[] = {"zero",    "one",     "two",       "three",    "four",
                                  "five",    "six",     "seven",     "eight",    "nine",
                                  "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                  "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit; slots 0 and 1 stay empty because 0 to 19 come whole from kUnits.
constexpr const char* kTens[] = {"",      "",      "twenty",  "thirty", "forty",
                                 "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Roman {
    uint64_t value;
    const char* text;
};
// Largest first, with the subtractive pairs, so greedy subtraction gives the usual form: 1994
// takes m, cm, xc, iv for "mcmxciv".
constexpr Roman kRoman[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                            {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                            {5, "v"},    {4, "iv"},   {1, "i"}};
// The longest Roman form written; larger numbers are written in decimal.
constexpr std::size_t kMaxRoman = 255;

// ASCII letters only; every other byte, UTF-8 included, passes unchanged.
char upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

void append_decimal(String& out, uint64_t e) {
    char digits[24];
    // 24 bytes hold the 20 digits of the largest uint64_t and the terminator.
    const int len = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(e));
    out.append(digits, static_cast<std::size_t>(len));
}

// Counts the Roman length without building it and stops at kMaxRoman + 1; 3000000 needs 3000 "m",
// so format_magnitude writes it in decimal.
std::size_t roman_length(uint64_t e) noexcept {
    std::size_t len = 0;
    for (const Roman& r : kRoman) {
        const uint64_t times = e / r.value;
        if (times > kMaxRoman) return kMaxRoman + 1;
        len += times * std::strlen(r.text);
        e -= times * r.value;
    }
    return len;
}

// Writes |value| (e) with the picture's form; `negative` for a value below zero.
void format_magnitude(String& out, uint64_t e, bool negative, std::string_view picture) {
    // A w or W anywhere in the picture chooses words, before the first character is looked at.
    const bool words = picture.find_first_of("wW") != std::string_view::npos;
    // An empty picture behaves like "0", plain decimal.
    const char first = picture.empty() ? '0' : picture[0];
    if (words) {
        String w;
        if (e == 0) {
            w = "zero";
        } else if (e < 1000) {
            number_words_below_1000(w, static_cast<uint32_t>(e));
        } else if (e < 1000000) {
            // Example: 42017 gives "forty-two", " thousand", then " seventeen" from the remainder
            // 17.
            number_words_below_1000(w, static_cast<uint32_t>(e / 1000));
            w += " thousand";
            if (e % 1000) {
                w += ' ';
                number_words_below_1000(w, static_cast<uint32_t>(e % 1000));
            }
        } else {
            // One million and above is written as the single word "over", not as a number.
            w = "over";
        }
        if (first == 'W') {
            // "Ww" writes each word with a capital, "W" the whole text in capitals
            const bool title = picture.size() >= 2 && picture[1] == 'w';
            bool word_start = true;
            for (char& c : w) {
                // With "Ww", "forty-two thousand" becomes "Forty-two Thousand": only a space
                // starts a word, so the letter after the hyphen stays small.
                if (!title || word_start) c = upper(c);
                word_start = c == ' ';
            }
        }
        // Added after the capital letters are applied, so "minus " stays lower case even for a "W"
        // picture.
        if (negative) out += "minus ";
        out += w;
        return;
    }
    if (first == 'a' || first == 'A') {
        // At most 14 base-26 letters fit any uint64_t, well inside 24.
        char letters[24];
        int k = 0;
        if (e == 0) letters[k++] = 'a';
        // Bijective base 26, last letter first: 28 gives 'b' (27 % 26), then e = 1 gives 'a',
        // reversed to "ab". Zero gives "a".
        while (e != 0) {
            letters[k++] = static_cast<char>('a' + (e - 1) % 26);
            e = (e - 1) / 26;
        }
        if (negative) out += '-';
        while (k > 0) {
            const char c = letters[--k];
            out += first == 'A' ? upper(c) : c;
        }
        return;
    }
    // Zero passes the length check and its loop writes nothing, so it gives an empty string.
    if ((first == 'i' || first == 'I') && roman_length(e) <= kMaxRoman) {
        if (negative) out += '-';
        for (const Roman& r : kRoman) {
            while (e >= r.value) {
                for (const char* p = r.text; *p; ++p) out += first == 'I' ? upper(*p) : *p;
                e -= r.value;
            }
        }
        return;
    }
    // Here the sign also covers Roman numbers that are too long and fell through to decimal.
    if (negative) out += '-';
    if (first == '0' || first == '1' || first == '#' || (first >= '2' && first <= '9')) {
        // every digit of the picture is a mandatory digit
        std::size_t width = 0;
        // Every ASCII digit in the picture counts toward the width wherever it sits, '#' does not:
        // "0000" with 42 gives width 4 and "0042".
        for (char c : picture) width += c >= '0' && c <= '9' ? 1 : 0;
        char digits[24];
        const int len =
            std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(e));
        if (width > static_cast<std::size_t>(len))
            out.append(width - static_cast<std::size_t>(len), '0');
        out.append(digits, static_cast<std::size_t>(len));
        return;
    }
    // Any other first character gives plain decimal with no padding.
    append_decimal(out, e);
}

// ---- URI escapes -----------------------------------------------------------------------------

enum class UriKind { encode, iri, html };

bool uri_kept(unsigned char c, UriKind kind) noexcept {
    // The HTML form keeps all printable ASCII, space included, and escapes control bytes and every
    // byte of 0x80 and above.
    if (kind == UriKind::html) return c >= 0x20 && c <= 0x7E;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~')
        return true;
    // The zero test is needed because strchr would match the terminating NUL of the set.
    return kind == UriKind::iri && c != 0 && std::strchr("#;/?:@&=+$,[]!'()*%", c) != nullptr;
}

Result* uri_escape(XpathContext* ctx, XpathAstNode* const* args, UriKind kind) noexcept {
    char* text = nullptr;
    if (!argument_text(ctx, args, 0, &text)) return nullptr;
    TextGuard guard{text};
    const std::size_t len = std::strlen(text);
    // In the worst case each byte becomes three characters, plus one for the terminator.
    auto* out = static_cast<char*>(heap_alloc(3 * len + 1));
    if (!out) return out_of_memory(ctx);
    static const char kHex[] = "0123456789ABCDEF";
    std::size_t k = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (uri_kept(c, kind)) {
            out[k++] = static_cast<char>(c);
        } else {
            out[k++] = '%';
            // Escapes each byte on its own, so a space gives "%20" and "é" (UTF-8 C3 A9) gives
            // "%C3%A9".
            out[k++] = kHex[c >> 4];
            out[k++] = kHex[c & 15];
        }
    }
    out[k] = '\0';
    Result* r = xpath_result_string_owned(out);
    return r ? r : out_of_memory(ctx);
}

// The four XML whitespace characters separate tokens; other Unicode spaces do not.
bool is_token_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_xml_char(uint64_t c) noexcept {
    // The XML 1.0 Char ranges: surrogates, FFFE, FFFF and most control characters fail.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

void number_words_below_1000(String& out, uint32_t n) {
    // An out-of-range value appends nothing, which keeps kUnits[n / 100] in bounds.
    if (n >= 1000) return;
    // Example: 342 gives rest 42, writing "three hundred", a space, "forty", "-two".
    const uint32_t rest = n % 100;
    if (n >= 100) {
        out += kUnits[n / 100];
        out += " hundred";
        if (rest) out += ' ';
    }
    if (rest > 19) {
        out += kTens[rest / 10];
        if (rest % 10) {
            out += '-';
            out += kUnits[rest % 10];
        }
    } else if (rest > 0 || n == 0) {
        out += kUnits[rest];
    }
}

// The number, picture and language are evaluated in that order; a failure at any step returns null
// with that call's message.
Result* fn_format_integer(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    ResultGuard number{evaluate_argument(ctx, args, 0)};
    if (!number.r) return nullptr;
    char* picture = nullptr;
    bool absent = false;
    if (!argument_text(ctx, args, 1, &picture, &absent)) return nullptr;
    TextGuard picture_guard{picture};
    if (n >= 3) {
        ResultGuard language{evaluate_argument(ctx, args, 2)}; // read and not used: English only
        if (!language.r) return nullptr;
    }
    // Truncates toward zero first: 3.7 gives 3, -3.7 gives -3.
    const double v = std::trunc(morvane_xpath_result_number(number.r));
    // An empty picture sequence, NaN or an infinity gives the empty string.
    if (absent || !std::isfinite(v)) return string_result(ctx, "");
    try {
        String out;
        // An exact integer keeps full int64 precision, which a double loses above 2^53.
        if (number.r->type == ResultType::number && number.r->exact_integer_flag) {
            const int64_t d = number.r->exact_integer;
            // Negates in unsigned arithmetic, so INT64_MIN gives 9223372036854775808 with no
            // signed overflow.
            const uint64_t e = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
            format_magnitude(out, e, d < 0, picture);
        } else if (std::fabs(v) < 18446744073709551616.0) {
            format_magnitude(out, static_cast<uint64_t>(std::fabs(v)), v < 0, picture);
        } else {
            // beyond 64 bits: the plain decimal digits of the value
            char digits[400];
            // 400 bytes exceed the 309 digits of the largest finite double plus its sign.
            std::snprintf(digits, sizeof digits, "%.0f", v);
            out = digits;
        }
        return string_result(ctx, out);
    } catch (const std::bad_alloc&) {
        return out_of_memory(ctx);
    }
}

Result* fn_contains_token(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    char* input = nullptr;
    if (!argument_text(ctx, args, 0, &input)) return nullptr;
    TextGuard input_guard{input};
    char* token_text = nullptr;
    if (!argument_text(ctx, args, 1, &token_text)) return nullptr;
    TextGuard token_guard{token_text};
    std::string_view token(token_text);
    while (!token.empty() && is_token_space(token.front())) token.remove_prefix(1);
    while (!token.empty() && is_token_space(token.back())) token.remove_suffix(1);
    bool found = false;
    const std::string_view s(input);
    // Walks whitespace-separated words, stopping at the first byte-equal match: " red  green "
    // with "green" fails on "red" and matches the second word.
    for (std::size_t i = 0; !token.empty() && !found && i < s.size();) {
        while (i < s.size() && is_token_space(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !is_token_space(s[i])) ++i;
        // The start check rejects the empty word that trailing whitespace leaves at the end.
        found = i > start && s.substr(start, i - start) == token;
    }
    Result* r = xpath_result_boolean(found);
    return r ? r : out_of_memory(ctx);
}

Result* fn_default_collation(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    return string_result(ctx, "http://www.w3.org/2005/xpath-functions/collation/codepoint");
}

Result* fn_default_language(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    return string_result(ctx, "en");
}

Result* fn_string_to_codepoints(XpathContext* ctx, XpathAstNode* const* args,
                                uint64_t) noexcept {
    char* text = nullptr;
    if (!argument_text(ctx, args, 0, &text)) return nullptr;
    TextGuard guard{text};
    ResultGuard seq{sequence_result_new()};
    if (!seq.r) return out_of_memory(ctx);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const std::size_t len = std::strlen(text);
    std::size_t i = 0;
    while (i < len) {
        const unsigned char lead = p[i];
        // The lead byte gives the count of continuation bytes and the starting bits: C3 A9 gives
        // extra 1 and cp 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        std::size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : 3;
        uint32_t cp = lead < 0x80          ? lead
                      : (lead & 0xE0) == 0xC0 ? lead & 0x1Fu
                      : (lead & 0xF0) == 0xE0 ? lead & 0x0Fu
                                              : lead & 0x07u;
        std::size_t j = 1;
        // Stops at the end of the text or at the first byte that is not a continuation byte.
        for (; j <= extra && i + j < len && (p[i + j] & 0xC0) == 0x80; ++j)
            cp = (cp << 6) | (p[i + j] & 0x3Fu);
        if (j <= extra) cp = 0xFFFD; // cut short: the replacement character, then go on
        // Advances only over the bytes consumed, so a byte that cut a sequence short starts the
        // next one.
        i += j;
        char item[16];
        std::snprintf(item, sizeof item, "\x03N%u", static_cast<unsigned>(cp));
        // sequence_append_text gives no status, so an unchanged count is taken as an allocation
        // failure.
        const uint64_t before = seq.r->nodes->count;
        sequence_append_text(seq.r, item);
        if (seq.r->nodes->count == before) return out_of_memory(ctx);
    }
    Result* out = seq.r;
    // Clearing the guard hands the sequence to the caller instead of freeing it.
    seq.r = nullptr;
    return out;
}

Result* fn_codepoints_to_string(XpathContext* ctx, XpathAstNode* const* args,
                                uint64_t n) noexcept {
    uint64_t count = 0;
    char** texts = argument_item_texts(ctx, args, n, 0, &count);
    if (!texts) return nullptr;
    // Frees the item texts on every exit, including the error returns inside the loop.
    struct Guard {
        char** t;
        uint64_t c;
        ~Guard() { item_texts_free(t, c); }
    } guard{texts, count};
    // Each code point needs at most four UTF-8 bytes, plus one for the terminator.
    auto* out = static_cast<char*>(heap_alloc(4 * count + 1));
    if (!out) return out_of_memory(ctx);
    TextGuard out_guard{out};
    std::size_t k = 0;
    for (uint64_t i = 0; i < count; ++i) {
        std::string_view t(texts[i]);
        // A typed item's text has a two-character marker ahead of its lexical value, dropped
        // before parsing.
        if (typed_letter(t)) t.remove_prefix(2);
        const double v = xpath_parse_number(t);
        // NaN fails the range test, 65.5 fails the truncation test, and 0xD800 fails is_xml_char.
        if (!(v >= 0 && v <= 0x10FFFF) || std::trunc(v) != v ||
            !is_xml_char(static_cast<uint64_t>(v))) {
            // The error code is stored in the context before the failure is raised.
            std::snprintf(ctx->error_code, sizeof ctx->error_code, "FOCH0001");
            return xpath_fail(ctx, "codepoints-to-string(): invalid XML character");
        }
        const auto c = static_cast<uint32_t>(v);
        // Standard UTF-8 encoding: 0x20AC gives E2, then 0x82 from bits 6 to 11, then AC from the
        // low six bits.
        if (c < 0x80) {
            out[k++] = static_cast<char>(c);
        } else if (c < 0x800) {
            out[k++] = static_cast<char>(0xC0 | (c >> 6));
            out[k++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[k++] = static_cast<char>(0xE0 | (c >> 12));
            out[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[k++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out[k++] = static_cast<char>(0xF0 | (c >> 18));
            out[k++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[k++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out[k] = '\0';
    // An empty input sequence leaves k at 0 and gives the empty string.
    return string_result(ctx, std::string_view(out, k));
}

Result* fn_encode_for_uri(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    // Keeps only ASCII letters, digits and "-._~"; every other byte is percent-escaped.
    return uri_escape(ctx, args, UriKind::encode);
}

Result* fn_iri_to_uri(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    // Also keeps the reserved characters and '%', so existing escapes pass unchanged.
    return uri_escape(ctx, args, UriKind::iri);
}

Result* fn_escape_html_uri(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    // Escapes only control bytes and bytes of 0x80 and above.
    return uri_escape(ctx, args, UriKind::html);
}

} // namespace morvane::xpath
