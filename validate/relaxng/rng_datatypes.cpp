// The text tests of RELAX NG: whether a data pattern's type and params accept a text, whether
// a value pattern equals it, and the searches that the error reports use (which values an
// attribute pattern takes, whether a content model allows text at all).
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "validate/regex/regex.h"
#include "validate/relaxng/rng.h"
#include "validate/xsd/builtin.h"
#include "validate/xsd/validation.h"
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

// The kinds of XML Schema types by the parameters they take.
enum class Family { unknown, stringish, ordered, decimal, boolean };

struct TypeRow {
    const char* name;
    Family family;
    char order; // ordered types: 'n' number, 'd' date or time, 'u' duration
};

constexpr TypeRow kTypes[] = {
    {"string", Family::stringish, 0},    {"normalizedString", Family::stringish, 0},
    {"token", Family::stringish, 0},     {"language", Family::stringish, 0},
    {"Name", Family::stringish, 0},      {"NCName", Family::stringish, 0},
    {"ID", Family::stringish, 0},        {"IDREF", Family::stringish, 0},
    {"IDREFS", Family::stringish, 0},    {"ENTITY", Family::stringish, 0},
    {"ENTITIES", Family::stringish, 0},  {"NMTOKEN", Family::stringish, 0},
    {"NMTOKENS", Family::stringish, 0},  {"anyURI", Family::stringish, 0},
    {"QName", Family::stringish, 0},     {"NOTATION", Family::stringish, 0},
    {"hexBinary", Family::stringish, 0}, {"base64Binary", Family::stringish, 0},
    {"boolean", Family::boolean, 0},     {"float", Family::ordered, 'n'},
    {"double", Family::ordered, 'n'},    {"duration", Family::ordered, 'u'},
    {"dayTimeDuration", Family::ordered, 'u'}, {"yearMonthDuration", Family::ordered, 'u'},
    {"dateTime", Family::ordered, 'd'},  {"dateTimeStamp", Family::ordered, 'd'},
    {"time", Family::ordered, 'd'},      {"date", Family::ordered, 'd'},
    {"gYearMonth", Family::ordered, 'd'}, {"gYear", Family::ordered, 'd'},
    {"gMonthDay", Family::ordered, 'd'}, {"gDay", Family::ordered, 'd'},
    {"gMonth", Family::ordered, 'd'},    {"decimal", Family::decimal, 'n'},
    {"integer", Family::decimal, 'n'},   {"nonPositiveInteger", Family::decimal, 'n'},
    {"negativeInteger", Family::decimal, 'n'}, {"long", Family::decimal, 'n'},
    {"int", Family::decimal, 'n'},       {"short", Family::decimal, 'n'},
    {"byte", Family::decimal, 'n'},      {"nonNegativeInteger", Family::decimal, 'n'},
    {"unsignedLong", Family::decimal, 'n'}, {"unsignedInt", Family::decimal, 'n'},
    {"unsignedShort", Family::decimal, 'n'}, {"unsignedByte", Family::decimal, 'n'},
    {"positiveInteger", Family::decimal, 'n'},
};

const TypeRow* type_row(const char* type) noexcept {
    if (!type) return nullptr;
    for (const TypeRow& r : kTypes)
        if (std::strcmp(r.name, type) == 0) return &r;
    return nullptr;
}

bool one_of(const char* n, std::initializer_list<const char*> names) noexcept {
    for (const char* k : names)
        if (std::strcmp(n, k) == 0) return true;
    return false;
}

bool is_bound(const char* n) noexcept {
    return one_of(n, {"minInclusive", "maxInclusive", "minExclusive", "maxExclusive"});
}

// Digits of a decimal text as its value has them: leading zeros of the integer part and
// trailing zeros of the fraction do not count. False when the text is no decimal.
bool decimal_digits(std::string_view s, uint64_t* total, uint64_t* fraction) noexcept {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t int_begin = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    std::size_t int_end = i;
    std::size_t frac_begin = i, frac_end = i;
    if (i < s.size() && s[i] == '.') {
        frac_begin = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        frac_end = i;
    }
    if (i != s.size() || (int_end == int_begin && frac_end == frac_begin)) return false;
    std::size_t lead = int_begin;
    while (lead < int_end && s[lead] == '0') ++lead;
    while (frac_end > frac_begin && s[frac_end - 1] == '0') --frac_end;
    *fraction = frac_end - frac_begin;
    *total = (int_end - lead) + *fraction;
    if (*total == 0) *total = 1; // zero has one digit
    return true;
}

// Whether the value t of the data pattern's type meets the param; by the type's value order
// for bounds, by the value's digits for totalDigits and fractionDigits.
bool param_met(const RngPattern* data, const RngPattern* param, std::string_view t) {
    const char* n = param->name;
    const char* ptext = param->text ? param->text : "";
    const TypeRow* row = is_xsd(data) ? type_row(data->type) : nullptr;
    if (one_of(n, {"totalDigits", "fractionDigits"})) {
        uint64_t total = 0, fraction = 0;
        if (!decimal_digits(t, &total, &fraction)) return false;
        const uint64_t limit = read_length(ptext);
        return (n[0] == 't' ? total : fraction) <= limit;
    }
    if (row && one_of(n, {"length", "minLength", "maxLength"})) {
        // octets of a binary value, items of a list type, characters of the others
        char root[40];
        std::snprintf(root, sizeof root, "xs:%s", row->name);
        const uint64_t have = xsd_value_length(t, root), limit = read_length(ptext);
        return n[0] == 'l' ? have == limit : n[1] == 'i' ? have >= limit : have <= limit;
    }
    if (!is_bound(n) || !row || row->order == 'n')
        return rng_facet_ok(param, t.data(), t.size()) != 0;
    // the bound's text is read as the type reads values: collapsed
    std::string_view bound(ptext);
    String collapsed;
    if (needs_collapse(bound)) {
        collapse(bound, collapsed);
        bound = collapsed;
    }
    // dates, times and durations compare as XML Schema orders their values
    char name[40];
    std::snprintf(name, sizeof name, "xs:%s", row->name);
    const XsdOrder order = xsd_compare_values(xsd_builtin_primitive(name), t, bound);
    if (order == XsdOrder::incomparable) return false;
    const int c = static_cast<int>(order);
    if (std::strcmp(n, "minInclusive") == 0) return c >= 0;
    if (std::strcmp(n, "maxInclusive") == 0) return c <= 0;
    if (std::strcmp(n, "minExclusive") == 0) return c > 0;
    return c < 0;
}

// The type check of a data pattern without its params.
int32_t type_ok(const RngPattern* data, std::string_view& t, String& collapsed) {
    const char* type = data->type ? data->type : "string";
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
    return 1;
}

} // namespace

const char* rng_param_refused(const RngPattern* data, const char* name) noexcept {
    if (!is_xsd(data)) {
        static const char* const kNames[] = {"pattern",      "minInclusive", "maxInclusive",
                                             "minExclusive", "maxExclusive", "minLength",
                                             "maxLength",    "length"};
        for (const char* k : kNames)
            if (std::strcmp(name, k) == 0) return nullptr;
        return "invalid parameter: %s";
    }
    static const char kNotForType[] = "parameter '%s' does not apply to type '%s'";
    if (std::strcmp(name, "pattern") == 0) return nullptr;
    const bool length = one_of(name, {"length", "minLength", "maxLength"});
    const bool digits = one_of(name, {"totalDigits", "fractionDigits"});
    if (!length && !digits && !is_bound(name)) return kNotForType; // enumeration, whiteSpace...
    const TypeRow* row = type_row(data->type);
    if (!row) return nullptr; // a type the library's checks do not know takes them all
    switch (row->family) {
    case Family::stringish:
        return length ? nullptr : kNotForType;
    case Family::ordered:
        return is_bound(name) ? nullptr : kNotForType;
    case Family::decimal:
        return length ? kNotForType : nullptr;
    default:
        return kNotForType;
    }
}

const RngPattern* rng_failing_param(const RngPattern* data, const char* text,
                                    std::size_t length) noexcept {
    if (!data) return nullptr;
    try {
        std::string_view t(text, length);
        String collapsed;
        if (!type_ok(data, t, collapsed)) return nullptr;
        for (const RngPattern* k = data->children; k; k = k->next)
            if (k->kind == RngPatternKind::param && !param_met(data, k, t)) return k;
    } catch (...) {
    }
    return nullptr;
}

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
    try {
        if (!type_ok(data, t, collapsed)) return 0;
        for (const RngPattern* k = data->children; k; k = k->next) {
            if (k->kind == RngPatternKind::param && !param_met(data, k, t)) return 0;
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
