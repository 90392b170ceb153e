// Values against simple types: the white space each type asks for, the base chain, lists and
// unions, and the facets of each derivation step (patterns, enumerations, lengths, numeric
// bounds, digits). A value passes a type when it passes every step from the type down to its
// built-in root.
#include <cmath>
#include <cstring>
#include <new>

#include "core/text/scan.h"
#include "validate/regex/regex.h"
#include "validate/xsd/builtin.h"
#include "validate/xsd/validation.h"
#include "xpath/values/convert.h"

namespace morvane::validate {

namespace {

constexpr int32_t kMaxDepth = 32;

enum : int32_t { kPreserve = 1, kReplace = 2, kCollapse = 3 };

bool builtin(const char* name) noexcept {
    return name && std::strncmp(name, "xs:", 3) == 0;
}

// How a built-in type treats white space: xs:string (and the types above it) keep it,
// xs:normalizedString makes tabs and line ends spaces, every other built-in collapses.
int32_t builtin_mode(const char* name) noexcept {
    const std::string_view n(name); // compared by length first
    if (n == "xs:string" || n == "xs:anySimpleType" || n == "xs:anyType") return kPreserve;
    if (n == "xs:normalizedString") return kReplace;
    return kCollapse;
}

// The item type of a built-in list type, or NULL for any other name.
const char* builtin_list_item(const char* name) noexcept {
    if (!name) return nullptr;
    const std::string_view n(name);
    if (n == "xs:NMTOKENS") return "xs:NMTOKEN";
    if (n == "xs:IDREFS") return "xs:IDREF";
    if (n == "xs:ENTITIES") return "xs:ENTITY";
    return nullptr;
}

std::size_t count_items(std::string_view collapsed) noexcept {
    std::size_t items = 0;
    for (std::size_t i = 0; i < collapsed.size(); ++i) items += i == 0 || collapsed[i - 1] == ' ';
    return items;
}

// A collapsed value against a built-in type: 1, 0, or -1 for a name outside the table. A
// built-in list takes one or more items, each a value of its item type.
int32_t builtin_value(const XsdBuiltinRef& type, std::string_view value) noexcept {
    if (type.item_row < 0) return xsd_check_builtin_row(type.row, value);
    if (value.empty()) return 0;
    for (std::size_t i = 0; i < value.size();) {
        std::size_t stop = value.find(' ', i);
        if (stop == std::string_view::npos) stop = value.size();
        if (xsd_check_builtin_row(type.item_row, value.substr(i, stop - i)) != 1) return 0;
        i = stop + 1;
    }
    return 1;
}

// A base named by a restriction: a simple type, a built-in, or neither (not found). A complex
// type with simple content stands for its content type.
struct Base {
    const XsdSimpleType* type = nullptr;
    const char* builtin = nullptr;
};

Base resolve_base(MorvaneXsd* schema, const char* name) noexcept {
    for (int32_t i = 0; name && i < kMaxDepth; ++i) {
        if (builtin(name)) return {nullptr, name};
        if (const XsdSimpleType* t = xsd_find_simple_type(schema, name)) return {t, nullptr};
        const XsdComplexType* k = xsd_find_type(schema, name, nullptr);
        if (!k || !k->simple_content_type || std::strcmp(k->simple_content_type, name) == 0)
            return {};
        name = k->simple_content_type;
    }
    return {};
}

// The built-in type at the end of the base chain, or NULL (a list, a union, a broken chain).
const char* root_builtin(MorvaneXsd* schema, const XsdSimpleType* t) noexcept {
    for (int32_t i = 0; t && i < kMaxDepth; ++i) {
        if (!t->base) return t->variety == 0 ? "xs:string" : nullptr;
        const Base b = resolve_base(schema, t->base);
        if (b.builtin) return b.builtin;
        t = b.type;
    }
    return nullptr;
}

// The white space handling of a type: its built-in root's, made stronger by any whiteSpace
// facet on the way (a facet cannot weaken what the root asks for); lists and unions collapse.
int32_t white_space(MorvaneXsd* schema, const XsdSimpleType* t) noexcept {
    int32_t mode = 0;
    for (int32_t i = 0; t && i < kMaxDepth; ++i) {
        if (t->white_space > mode) mode = t->white_space;
        if (t->variety != 0) return kCollapse;
        if (!t->base) break;
        const Base b = resolve_base(schema, t->base);
        if (b.builtin) {
            const int32_t root = builtin_mode(b.builtin);
            return root > mode ? root : mode;
        }
        t = b.type;
    }
    return mode > kPreserve ? mode : kPreserve;
}

// `text` with tabs and line ends made spaces (replace), and then runs of spaces made one with
// none at either end (collapse).
bool process(const char* text, int32_t mode, String* out) noexcept {
    try {
        out->clear();
        if (mode == kPreserve) {
            out->assign(text);
            return true;
        }
        for (const char* p = text; *p; ++p) {
            const char c = is_xml_space(*p) ? ' ' : *p;
            if (mode == kCollapse && c == ' ' && (out->empty() || out->back() == ' ')) continue;
            out->push_back(c);
        }
        if (mode == kCollapse && !out->empty() && out->back() == ' ') out->pop_back();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The text as white-space handling `mode` leaves it: the text itself when that changes nothing
// (the common case, no copy), else the processed copy in `buffer`. False when memory runs out.
bool processed(const char* text, int32_t mode, String* buffer, std::string_view* out) noexcept {
    bool unchanged = true;
    std::size_t n = 0;
    if (mode != kReplace && mode != kCollapse) {
        n = std::strlen(text);
    } else {
        // one pass that also finds the end: most bytes are above the space and need one test
        for (;; ++n) {
            const auto c = static_cast<unsigned char>(text[n]);
            if (c > ' ') continue;
            if (c == 0) break;
            if (c == '\t' || c == '\n' || c == '\r') {
                unchanged = false;
                break;
            }
            if (c == ' ' && mode == kCollapse && (n == 0 || text[n + 1] == ' ' || !text[n + 1])) {
                unchanged = false;
                break;
            }
        }
    }
    if (unchanged) {
        *out = std::string_view(text, n);
        return true;
    }
    if (!process(text, mode, buffer)) return false;
    *out = *buffer;
    return true;
}

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t characters(std::string_view s) noexcept {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// A bound read as far as it is a number ("10abc" is 10); 0 when it does not begin with one.
double bound_value(const char* bound) noexcept {
    std::string_view s(bound);
    if (s == "INF" || s == "-INF" || s == "NaN") return xpath::xpath_parse_number(s, false);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t digits_from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    if (i == digits_from || (i == digits_from + 1 && s[digits_from] == '.')) return 0;
    std::size_t end = i;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        const std::size_t exp_from = j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j > exp_from) end = j;
    }
    return xpath::xpath_parse_number(s.substr(0, end), false);
}

// The numeric bounds of a type: read when validation was prepared, else here.
void bounds_of(const XsdSimpleType* t, double* out) noexcept {
    if (t->chain_ready) {
        std::memcpy(out, t->chain_bounds, sizeof t->chain_bounds);
        return;
    }
    const char* const bounds[4] = {t->min_inclusive, t->min_exclusive, t->max_inclusive,
                                   t->max_exclusive};
    for (int i = 0; i < 4; ++i) out[i] = bounds[i] ? bound_value(bounds[i]) : 0;
}

// totalDigits and fractionDigits count the digits of the value: leading zeros of the whole
// part and trailing zeros of the fraction are not among them.
bool digits_fit(std::string_view s, int32_t total, int32_t fraction) noexcept {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    const std::size_t point = s.find('.');
    std::string_view whole = s.substr(0, point);
    std::string_view part =
        point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    while (!part.empty() && part.back() == '0') part.remove_suffix(1);
    auto count = [](std::string_view d) {
        std::size_t n = 0;
        for (char c : d) n += c >= '0' && c <= '9';
        return n;
    };
    if (total >= 0 && count(whole) + count(part) > static_cast<std::size_t>(total)) return false;
    if (fraction >= 0 && count(part) > static_cast<std::size_t>(fraction)) return false;
    return true;
}

// The patterns of one step are alternatives: one of them must match.
bool pattern_matches(const XsdSimpleType* t, std::string_view value) noexcept {
    if (!t->pattern_program_count) return true;
    for (uint32_t i = 0; i < t->pattern_program_count; ++i)
        if (regex_match_compiled(t->pattern_programs[i], value.data(), value.size()) == 1)
            return true;
    return false;
}

// A facet value as written, without the blanks a collapsing type drops.
std::string_view facet_text(const char* text) noexcept {
    std::string_view s(text ? text : "");
    while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
    return s;
}

// One of the enumerated values: the same text, or for a type that is not a string the same
// value (1.0 and 1 for a decimal, true and 1 for a boolean, 0A and 0a for hexBinary).
bool enumerated(const XsdSimpleType* t, std::string_view value,
                const char* primitive = nullptr) noexcept {
    if (!t->enumerations.count) return true;
    for (uint32_t i = 0; i < t->enumerations.count; ++i)
        if (value == t->enumerations.items[i]) return true;
    if (!primitive || std::strcmp(primitive, "xs:string") == 0) return false;
    for (uint32_t i = 0; i < t->enumerations.count; ++i)
        if (xsd_compare_values(primitive, value, facet_text(t->enumerations.items[i])) ==
            XsdOrder::equal)
            return true;
    return false;
}

// The bounds of a type whose values are ordered but not floating point, compared in the
// value space: an incomparable pair fails the bound.
bool typed_bounds_hold(const XsdSimpleType* t, std::string_view value,
                       const char* primitive) noexcept {
    auto order = [&](const char* bound) {
        return xsd_compare_values(primitive, value, facet_text(bound));
    };
    if (t->min_inclusive) {
        const XsdOrder o = order(t->min_inclusive);
        if (o != XsdOrder::greater && o != XsdOrder::equal) return false;
    }
    if (t->min_exclusive && order(t->min_exclusive) != XsdOrder::greater) return false;
    if (t->max_inclusive) {
        const XsdOrder o = order(t->max_inclusive);
        if (o != XsdOrder::less && o != XsdOrder::equal) return false;
    }
    if (t->max_exclusive && order(t->max_exclusive) != XsdOrder::less) return false;
    return true;
}

bool lengths_fit(const XsdSimpleType* t, std::size_t n) noexcept {
    if (t->length >= 0 && n != static_cast<std::size_t>(t->length)) return false;
    if (t->min_length >= 0 && n < static_cast<std::size_t>(t->min_length)) return false;
    if (t->max_length >= 0 && n > static_cast<std::size_t>(t->max_length)) return false;
    return true;
}

// Lengths in items, then patterns and enumerations on the whole collapsed value.
int32_t list_facets(const XsdSimpleType* t, const String& value, std::size_t items) noexcept {
    if (!lengths_fit(t, items)) return 0;
    if (!pattern_matches(t, value)) return 0;
    return enumerated(t, value) ? 1 : 0;
}

int32_t check_member(MorvaneXsd* schema, const char* name, const char* text,
                     int32_t depth) noexcept {
    if (builtin(name)) return xsd_check_builtin_value(name, text);
    const XsdSimpleType* member = xsd_find_simple_type(schema, name);
    return member ? xsd_check_simple_type(schema, member, text, depth + 1) : 1;
}

bool derives_from_list(MorvaneXsd* schema, const XsdSimpleType* t) noexcept {
    for (int32_t i = 0; t && i < kMaxDepth; ++i) {
        if (t->variety == 1) return true;
        if (t->variety == 2 || !t->base) return false;
        t = resolve_base(schema, t->base).type;
    }
    return false;
}

// What the base chain of `t` gives: kept on the type once validation is prepared, else worked
// out here.
struct Chain {
    Base base;
    const char* root = nullptr;
    int32_t white_space = kPreserve;
    bool from_list = false;
    XsdBuiltinRef base_ref; // base.builtin, xs:string without a base
};

// The walks for a type not prepared (none is expected once the schema compiled).
[[gnu::noinline]] Chain walk_chain(MorvaneXsd* schema, const XsdSimpleType* t) noexcept {
    Chain c;
    if (t->base) c.base = resolve_base(schema, t->base);
    c.root = root_builtin(schema, t);
    c.white_space = white_space(schema, t);
    c.from_list = derives_from_list(schema, t);
    c.base_ref = xsd_builtin_ref(c.base.builtin ? c.base.builtin : "xs:string");
    return c;
}

inline Chain chain_of(MorvaneXsd* schema, const XsdSimpleType* t) noexcept {
    if (!t->chain_ready) return walk_chain(schema, t);
    Chain c;
    c.base = {t->chain_base_type, t->chain_base_builtin};
    c.root = t->chain_root;
    c.white_space = t->chain_white_space;
    c.from_list = t->chain_from_list != 0;
    c.base_ref = t->chain_base_ref;
    return c;
}

} // namespace

void xsd_prepare_simple_type(MorvaneXsd* schema, XsdSimpleType* t) noexcept {
    for (int32_t depth = 0; t && !t->chain_ready && depth < kMaxDepth; ++depth) {
        const Chain c = chain_of(schema, t);
        t->chain_base_type = c.base.type;
        t->chain_base_builtin = c.base.builtin;
        t->chain_root = c.root;
        t->chain_white_space = c.white_space;
        t->chain_from_list = c.from_list ? 1 : 0;
        t->chain_base_ref = c.base_ref;
        if (builtin(t->item_type)) t->item_ref = xsd_builtin_ref(t->item_type);
        bounds_of(t, t->chain_bounds);
        t->chain_ready = 1;
        for (uint32_t i = 0; i < t->inline_member_count; ++i)
            xsd_prepare_simple_type(schema, t->inline_members[i]);
        t = t->inline_item_type;
    }
}

XsdBuiltinRef xsd_builtin_ref(const char* name) noexcept {
    XsdBuiltinRef type;
    if (!name) return type;
    type.white_space = builtin_mode(name);
    if (const char* item = builtin_list_item(name))
        type.item_row = xsd_builtin_row(item);
    else
        type.row = xsd_builtin_row(name);
    return type;
}

int32_t xsd_check_builtin_ref(const XsdBuiltinRef& type, const char* text) noexcept {
    if (!text) return 0;
    // a type that takes every text (or a name outside the table) needs no white-space pass
    if (type.item_row < 0 && (type.row < 0 || xsd_builtin_row_takes_any_text(type.row))) return 1;
    String buffer;
    std::string_view value;
    if (!processed(text, type.white_space, &buffer, &value)) return 0;
    return builtin_value(type, value) != 0 ? 1 : 0;
}

namespace {

// The built-in root and white-space handling of the type named `type_name`, through simple
// content; false when the name leads nowhere.
bool root_and_mode(MorvaneXsd* schema, const char* type_name, const char** root_out,
                   int32_t* mode_out) noexcept {
    const char* root = nullptr;
    int32_t mode = kPreserve;
    for (int32_t i = 0; type_name && i < kMaxDepth; ++i) {
        if (builtin(type_name)) {
            root = type_name;
            mode = builtin_mode(type_name);
            break;
        }
        if (const XsdSimpleType* t = xsd_find_simple_type(schema, type_name)) {
            const Chain c = chain_of(schema, t);
            root = c.root;
            mode = c.white_space;
            break;
        }
        const XsdComplexType* k = xsd_find_type(schema, type_name, nullptr);
        if (!k || !k->simple_content_type || std::strcmp(k->simple_content_type, type_name) == 0)
            return false;
        type_name = k->simple_content_type;
    }
    *root_out = root;
    *mode_out = mode;
    return true;
}

} // namespace

bool xsd_value_key(MorvaneXsd* schema, const char* type_name, const char* text,
                   String* out) noexcept {
    const char* root = "xs:string";
    int32_t mode = kPreserve;
    if (type_name && !root_and_mode(schema, type_name, &root, &mode)) {
        root = "xs:string";
        mode = kPreserve;
    }
    const char* primitive = xsd_builtin_primitive(root);
    String buffer;
    std::string_view value;
    if (!processed(text, mode, &buffer, &value)) return false;
    try {
        out->append(primitive ? primitive : "xs:string");
        out->push_back('\x01');
        if (!xsd_canonical_value(primitive, value, out)) out->append(value);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool xsd_same_value(MorvaneXsd* schema, const char* type_name, const char* a,
                    const char* b) noexcept {
    if (std::strcmp(a, b) == 0) return true;
    const char* root = nullptr;
    int32_t mode = kPreserve;
    if (!root_and_mode(schema, type_name, &root, &mode)) return false;
    String x, y;
    std::string_view u, v;
    if (!processed(a, mode, &x, &u) || !processed(b, mode, &y, &v)) return false;
    if (u == v) return true;
    const char* primitive = xsd_builtin_primitive(root);
    if (!primitive || std::strcmp(primitive, "xs:string") == 0 ||
        std::strcmp(primitive, "xs:anyURI") == 0)
        return false;
    return xsd_compare_values(primitive, u, v) == XsdOrder::equal;
}

void xsd_check_facet_values(MorvaneXsd* schema) noexcept {
    for (const XsdSimpleType* t = schema->simple_types; t && !schema->compile_message;
         t = t->next) {
        const char* const bounds[4] = {t->min_inclusive, t->min_exclusive, t->max_inclusive,
                                       t->max_exclusive};
        static constexpr const char* kNames[4] = {"minInclusive", "minExclusive", "maxInclusive",
                                                  "maxExclusive"};
        const char* root = t->variety == 0 ? chain_of(schema, t).root : nullptr;
        if (!root) continue; // lists, unions and broken chains are not examined
        const char* primitive = xsd_builtin_primitive(root);
        const XsdBuiltinRef ref = xsd_builtin_ref(root);
        for (int i = 0; i < 4; ++i) {
            if (!bounds[i]) continue;
            if (!xsd_ordered_primitive(primitive)) {
                xsd_set_message(schema, 511, "facet '%s' does not apply to a type derived from %s",
                                kNames[i], root);
                return;
            }
            if (ref.row >= 0 && xsd_check_builtin_ref(ref, bounds[i]) != 1) {
                xsd_set_message(schema, 511,
                                "facet '%s': '%s' is not a valid value of the base type",
                                kNames[i], bounds[i]);
                return;
            }
        }
    }
}

int32_t xsd_builtin_valid(const char* name, const char* text) noexcept {
    if (!name) return 0;
    const XsdBuiltinRef type = xsd_builtin_ref(name);
    if (type.row < 0 && type.item_row < 0) return -1;
    return text ? xsd_check_builtin_ref(type, text) : 0;
}

int32_t xsd_check_builtin_value(const char* name, const char* text) noexcept {
    if (!name || !text) return 0;
    return xsd_check_builtin_ref(xsd_builtin_ref(name), text);
}

std::size_t xsd_value_length(std::string_view value, const char* root) noexcept {
    if (builtin_list_item(root)) return count_items(value); // the built-in lists count items
    if (root && std::strcmp(root, "xs:hexBinary") == 0) return value.size() / 2;
    if (root && std::strcmp(root, "xs:base64Binary") == 0) {
        std::size_t k = 0;
        for (char c : value) k += !is_xml_space(c) && c != '=';
        return 3 * (k / 4) + (k % 4 == 2 ? 1 : 0) + (k % 4 == 3 ? 2 : 0);
    }
    return characters(value);
}

int32_t xsd_check_facets(const XsdSimpleType* t, std::string_view value,
                         const char* root) noexcept {
    if (!pattern_matches(t, value)) return 0;
    const char* primitive = t->enumerations.count || t->min_inclusive || t->min_exclusive ||
                                    t->max_inclusive || t->max_exclusive
                                ? xsd_builtin_primitive(root)
                                : nullptr;
    if (!enumerated(t, value, primitive)) return 0;
    if (t->length >= 0 || t->min_length >= 0 || t->max_length >= 0) {
        if (!lengths_fit(t, xsd_value_length(value, root))) return 0;
    }
    if (primitive && xsd_ordered_primitive(primitive) && std::strcmp(primitive, "xs:float") != 0 &&
        std::strcmp(primitive, "xs:double") != 0) {
        if (!typed_bounds_hold(t, value, primitive)) return 0;
    } else if (t->min_inclusive || t->min_exclusive || t->max_inclusive || t->max_exclusive) {
        // only values that read completely as numbers are compared; NaN fails every bound
        const double v = xpath::xpath_parse_number(value, false);
        if (!std::isnan(v) || value == "NaN") {
            double b[4];
            bounds_of(t, b);
            if (t->min_inclusive && !(v >= b[0])) return 0;
            if (t->min_exclusive && !(v > b[1])) return 0;
            if (t->max_inclusive && !(v <= b[2])) return 0;
            if (t->max_exclusive && !(v < b[3])) return 0;
        }
    }
    if ((t->total_digits >= 0 || t->fraction_digits >= 0) &&
        !digits_fit(value, t->total_digits, t->fraction_digits))
        return 0;
    return 1;
}

int32_t xsd_check_list_union(MorvaneXsd* schema, const XsdSimpleType* t, const char* text,
                             int32_t depth) noexcept {
    if (!text) return 0;
    if (t->variety == 2) {
        // every member reads the text with its own white-space handling
        for (uint32_t i = 0; i < t->member_types.count; ++i)
            if (check_member(schema, t->member_types.items[i], text, depth)) return 1;
        for (uint32_t i = 0; i < t->inline_member_count; ++i)
            if (xsd_check_simple_type(schema, t->inline_members[i], text, depth + 1)) return 1;
        return 0;
    }
    String value;
    String item;
    if (!process(text, kCollapse, &value)) return 0;
    std::size_t items = 0;
    for (std::size_t i = 0; i < value.size();) {
        std::size_t stop = value.find(' ', i);
        if (stop == String::npos) stop = value.size();
        ++items;
        try {
            item.assign(value, i, stop - i);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        int32_t ok = 1;
        if (t->item_type && t->chain_ready && builtin(t->item_type))
            ok = xsd_check_builtin_ref(t->item_ref, item.c_str());
        else if (t->item_type)
            ok = check_member(schema, t->item_type, item.c_str(), depth);
        else if (t->inline_item_type)
            ok = xsd_check_simple_type(schema, t->inline_item_type, item.c_str(), depth + 1);
        if (!ok) return 0;
        i = stop + 1;
    }
    return list_facets(t, value, items);
}

int32_t xsd_check_simple_type(MorvaneXsd* schema, const XsdSimpleType* t, const char* text,
                              int32_t depth) noexcept {
    if (depth > kMaxDepth || !t || !text) return 0;
    const Chain chain = chain_of(schema, t);
    const Base base = chain.base;
    if (base.type && !xsd_check_simple_type(schema, base.type, text, depth + 1)) return 0;
    if (t->variety != 0) return xsd_check_list_union(schema, t, text, depth);
    String value;
    if (chain.from_list) {
        // a restriction of a list: its lengths count items
        if (!process(text, kCollapse, &value)) return 0;
        return list_facets(t, value, count_items(value));
    }
    std::string_view view;
    if (!processed(text, chain.white_space, &value, &view)) return 0;
    const char* root = chain.root;
    if (t->base && !base.builtin) return xsd_check_facets(t, view, root);
    // a base outside the recognised built-ins (-1) passes
    if (builtin_value(chain.base_ref, view) == 0) return 0;
    return xsd_check_facets(t, view, root);
}

} // namespace morvane::validate
