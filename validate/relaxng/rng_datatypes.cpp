// The text tests of RELAX NG: whether a data pattern's type and params accept a text, whether
// a value pattern equals it, and the searches that the error reports use (which values an
// attribute pattern takes, whether a content model allows text at all).
#include <cstdio>
#include <cstring>
#include <string_view>

#include "validate/regex/regex.h"
#include "validate/relaxng/rng.h"
#include "validate/xsd/builtin.h"
#include "xpath/values/convert.h"

namespace morvane::validate {
namespace {

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_xsd(const RngPattern* p) noexcept {
    return p->library && std::strcmp(p->library, kXsdDatatypes) == 0;
}

// Types whose values keep their white space: the built-in library's string and XSD's string
// and normalizedString. Every other type collapses it.
bool keeps_space(const RngPattern* p) noexcept {
    const char* t = p->type ? p->type : "token";
    if (std::strcmp(t, "string") == 0) return true;
    return is_xsd(p) && std::strcmp(t, "normalizedString") == 0;
}

// Whether collapsing would change s: white space other than single spaces between words.
bool needs_collapse(std::string_view s) noexcept {
    if (s.empty()) return false;
    if (s.front() == ' ' || s.back() == ' ') return true;
    char prev = 'x';
    for (char c : s) {
        if (c == '\t' || c == '\n' || c == '\r' || (c == ' ' && prev == ' ')) return true;
        prev = c;
    }
    return false;
}

// White space collapsed: runs become one space, none at either end.
void collapse(std::string_view s, String& out) {
    out.clear();
    bool pending = false;
    for (char c : s) {
        if (is_space(c)) {
            pending = !out.empty();
            continue;
        }
        if (pending) out.push_back(' ');
        pending = false;
        out.push_back(c);
    }
}

// Code points: bytes that are not UTF-8 continuation bytes.
uint64_t code_points(std::string_view s) noexcept {
    uint64_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// A length bound: leading blanks, an optional sign, then digits (none: 0); a negative bound
// wraps to a huge one, so it never limits.
uint64_t read_length(const char* s) noexcept {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = *s++ == '-';
    uint64_t v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10 + static_cast<uint64_t>(*s++ - '0');
    return neg ? 0 - v : v;
}

bool builtin_integer(std::string_view s) noexcept {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

} // namespace

int32_t rng_facet_ok(const RngPattern* param, const char* text, std::size_t length) noexcept {
    if (!param || !param->name) return 1;
    const std::string_view t(text, length);
    const char* n = param->name;
    const char* ptext = param->text ? param->text : "";
    if (std::strcmp(n, "pattern") == 0)
        return param->program && regex_match_compiled(param->program, text, length) ? 1 : 0;
    if (std::strcmp(n, "minLength") == 0) return code_points(t) >= read_length(ptext);
    if (std::strcmp(n, "maxLength") == 0) return code_points(t) <= read_length(ptext);
    if (std::strcmp(n, "length") == 0) return code_points(t) == read_length(ptext);
    const bool min_in = std::strcmp(n, "minInclusive") == 0;
    const bool max_in = std::strcmp(n, "maxInclusive") == 0;
    const bool min_ex = std::strcmp(n, "minExclusive") == 0;
    const bool max_ex = std::strcmp(n, "maxExclusive") == 0;
    if (!(min_in || max_in || min_ex || max_ex)) return 1;
    const double v = xpath::xpath_parse_number(t);
    const double b = xpath::xpath_parse_number(ptext);
    // a NaN on either side fails every comparison
    if (min_in) return v >= b;
    if (max_in) return v <= b;
    if (min_ex) return v > b;
    return v < b;
}

int32_t rng_data_ok(const RngPattern* data, const char* text, std::size_t length) noexcept {
    if (!data) return 0;
    std::string_view t(text, length);
    String collapsed;
    const char* type = data->type ? data->type : "string";
    try {
        if (is_xsd(data)) {
            if (!keeps_space(data) && needs_collapse(t)) {
                collapse(t, collapsed);
                t = collapsed;
            }
            char name[80];
            std::snprintf(name, sizeof name, "xs:%s", type);
            // the check reads a NUL-terminated text: short ones are copied to the stack
            char small[128];
            String large;
            const char* value = small;
            if (t.size() < sizeof small) {
                std::memcpy(small, t.data(), t.size());
                small[t.size()] = '\0';
            } else {
                large.assign(t);
                value = large.c_str();
            }
            // a type the checks do not know accepts every text
            if (xsd_check_builtin(name, value) == 0) return 0;
        } else if (std::strcmp(type, "integer") == 0 && !builtin_integer(t)) {
            return 0;
        }
        for (const RngPattern* k = data->children; k; k = k->next) {
            if (k->kind == RngPatternKind::param && !rng_facet_ok(k, t.data(), t.size())) return 0;
        }
    } catch (...) {
        return 0;
    }
    return 1;
}

int32_t rng_value_ok(const RngPattern* value, const char* text, std::size_t length) noexcept {
    if (!value) return 0;
    const std::string_view want(value->text ? value->text : "");
    const std::string_view got(text, length);
    if (keeps_space(value)) return want == got;
    if (!needs_collapse(want) && !needs_collapse(got)) return want == got;
    try {
        String a, b;
        collapse(want, a);
        collapse(got, b);
        return a == b;
    } catch (...) {
        return 0;
    }
}

int32_t rng_attr_value_ok(const RngGrammar* g, const RngPattern* list, const char* value,
                          int32_t* has_values, int32_t depth) noexcept {
    if (depth > 32) return 0;
    const std::size_t len = value ? std::strlen(value) : 0;
    if (!value) value = "";
    for (const RngPattern* p = list; p; p = p->next) {
        switch (p->kind) {
        case RngPatternKind::text:
            if (has_values) *has_values = 1;
            return 1;
        case RngPatternKind::data:
            if (has_values) *has_values = 1;
            if (rng_data_ok(p, value, len)) return 1;
            break;
        case RngPatternKind::value:
            if (has_values) *has_values = 1;
            if (rng_value_ok(p, value, len)) return 1;
            break;
        case RngPatternKind::choice:
        case RngPatternKind::group:
        case RngPatternKind::optional:
        case RngPatternKind::zero_or_more:
        case RngPatternKind::one_or_more:
            if (rng_attr_value_ok(g, p->children, value, has_values, depth + 1)) return 1;
            break;
        case RngPatternKind::ref:
            if (const RngDefine* d = rng_find_define(g, p->name))
                if (rng_attr_value_ok(g, d->content, value, has_values, depth + 1)) return 1;
            break;
        default:
            break;
        }
    }
    return 0;
}

int32_t rng_allows_text(const RngGrammar* g, const RngPattern* list, int32_t depth) noexcept {
    if (depth > 32) return 1;
    for (const RngPattern* p = list; p; p = p->next) {
        switch (p->kind) {
        case RngPatternKind::text:
        case RngPatternKind::list:
        case RngPatternKind::mixed:
        case RngPatternKind::data:
        case RngPatternKind::value:
            return 1;
        case RngPatternKind::choice:
        case RngPatternKind::interleave:
        case RngPatternKind::group:
        case RngPatternKind::optional:
        case RngPatternKind::zero_or_more:
        case RngPatternKind::one_or_more:
            if (rng_allows_text(g, p->children, depth + 1)) return 1;
            break;
        case RngPatternKind::ref:
            if (const RngDefine* d = rng_find_define(g, p->name))
                if (rng_allows_text(g, d->content, depth + 1)) return 1;
            break;
        default:
            break;
        }
    }
    return 0;
}

} // namespace morvane::validate
