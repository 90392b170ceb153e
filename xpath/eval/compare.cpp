// Comparisons of values: durations and times given as text first, then atomic values (decimals
// by their digits, a decimal against a float at single precision), then node-sets item by item
// (typed items by their type: numbers across letters, durations as (months, seconds) pairs).
// Texts of node-set items are read once per side.
#include "xpath/eval/compare.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/dom/navigation.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

namespace {

constexpr uint32_t kEq = 2, kNe = 3;

// Whether <, <=, > and >= follow the XPath 2.0 rules (strings by code point, typed values by
// their type): in queries, in XSLT 2.0 and later stylesheets (whose evaluations write numbers
// in the XSD form) and for the value comparisons lt, le, gt and ge everywhere; XPath 1.0 reads
// both sides as numbers.
bool ordering_by_type(const XpathContext* ctx) noexcept {
    return ctx->xpath2_semantics || ctx->xsd_number_text || ctx->comparing_values;
}

bool sign_holds(uint32_t code, int sign) noexcept {
    switch (code) {
    case 2: return sign == 0;
    case 3: return sign != 0;
    case 4: return sign < 0;
    case 5: return sign <= 0;
    case 6: return sign > 0;
    case 7: return sign >= 0;
    default: return false;
    }
}

// Two doubles under any comparison code: NaN is unequal to everything, so only != holds.
bool numbers_hold(uint32_t code, double a, double b) noexcept {
    if (code == kEq) return a == b;
    if (code == kNe) return a != b;
    return numeric_compare_by_code(code, a, b);
}

int byte_sign(const char* a, const char* b) noexcept {
    const int c = std::strcmp(a ? a : "", b ? b : "");
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool starts_digit(const char* s) noexcept {
    return s && *s >= '0' && *s <= '9';
}

bool looks_temporal(const char* s) noexcept {
    if (!starts_digit(s)) return false;
    if (std::strchr(s, ':')) return true;
    return std::strlen(s) >= 8 && s[4] == '-' && s[7] == '-';
}

// Strings that read as durations or times compare as such; 1/0 decided, -1 not applicable.
int compare_temporal_texts(uint32_t code, const char* a, const char* b) noexcept {
    double da = 0, db = 0, ma = 0, mb = 0;
    const bool a_dt = day_time_duration_parse(a, &da), b_dt = day_time_duration_parse(b, &db);
    const bool a_ym = year_month_duration_parse(a, &ma), b_ym = year_month_duration_parse(b, &mb);
    if (a_dt && b_dt) return numbers_hold(code, da, db) ? 1 : 0;
    if (a_ym && b_ym) return numbers_hold(code, ma, mb) ? 1 : 0;
    const bool a_zero = (a_dt && da == 0) || (!a_dt && a_ym && ma == 0);
    const bool b_zero = (b_dt && db == 0) || (!b_dt && b_ym && mb == 0);
    if (a_zero && b_zero) return sign_holds(code, 0) ? 1 : 0;
    if ((a_dt || a_ym) && (b_dt || b_ym) && (code == kEq || code == kNe)) return code == kNe;
    if (!looks_temporal(a) || !looks_temporal(b)) return -1;
    double wa = 0, wb = 0, ua = 0, ub = 0;
    if (std::strchr(a, ':') && std::strchr(b, ':') && xsd_time_parse(a, &wa, &ua) &&
        xsd_time_parse(b, &wb, &ub)) {
        if (code == kEq || code == kNe) return numbers_hold(code, wa, wb) ? 1 : 0;
        return numbers_hold(code, ua, ub) ? 1 : 0;
    }
    // 24:00:00 is the midnight that begins the next day
    char ba[8] = "00", bb[8] = "00";
    String sa, sb;
    const char* ta = a;
    const char* tb = b;
    try {
        if (std::strncmp(a, "24:", 3) == 0) {
            sa.assign(ba).append(a + 2);
            ta = sa.c_str();
        }
        if (std::strncmp(b, "24:", 3) == 0) {
            sb.assign(bb).append(b + 2);
            tb = sb.c_str();
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return sign_holds(code, byte_sign(ta, tb)) ? 1 : 0;
}

bool is_float_typed(const Result* r) noexcept {
    return r->type_name && std::strcmp(r->type_name, "xs:float") == 0;
}

double as_float(double x) noexcept {
    return static_cast<double>(static_cast<float>(x));
}

int double_sign(double a, double b) noexcept {
    return a < b ? -1 : a > b ? 1 : 0;
}

// Two numbers, neither NaN: decimals that carry their canonical text compare digit by digit; a
// decimal against a float meets it at single precision.
int typed_number_sign(const Result* l, const Result* r) noexcept {
    if (l->exact_integer_flag && r->exact_integer_flag)
        return l->exact_integer < r->exact_integer   ? -1
               : l->exact_integer > r->exact_integer ? 1
                                                     : 0;
    if ((l->cached_text && r->exact_integer_flag) || (r->cached_text && l->exact_integer_flag)) {
        // a decimal's digits against an integer's
        char digits[24];
        const Result* whole = l->exact_integer_flag ? l : r;
        const auto e = std::to_chars(digits, digits + sizeof digits - 1, whole->exact_integer);
        *e.ptr = '\0';
        return whole == l ? decimal_text_compare(digits, r->cached_text)
                          : decimal_text_compare(l->cached_text, digits);
    }
    if (l->cached_text && r->cached_text) return decimal_text_compare(l->cached_text, r->cached_text);
    const bool l_decimal = l->type_name && std::strcmp(l->type_name, "xs:decimal") == 0;
    const bool r_decimal = r->type_name && std::strcmp(r->type_name, "xs:decimal") == 0;
    if ((l->cached_text && r_decimal) || (r->cached_text && l_decimal)) {
        // a short decimal's digits are those of the shortest text of its double
        char digits[40];
        const Result* short_side = l->cached_text ? r : l;
        const auto e = std::to_chars(digits, digits + sizeof digits - 1, short_side->number);
        *e.ptr = '\0';
        return short_side == l ? decimal_text_compare(digits, r->cached_text)
                               : decimal_text_compare(l->cached_text, digits);
    }
    if ((l->cached_text && !r->cached_text && is_float_typed(r)) ||
        (r->cached_text && !l->cached_text && is_float_typed(l)))
        return double_sign(as_float(l->number), as_float(r->number));
    return double_sign(l->number, r->number);
}

int compare_atomic(XpathContext* ctx, uint32_t code, const Result* l, const Result* r) noexcept {
    if (l->type == ResultType::string && r->type == ResultType::string) {
        const int t = compare_temporal_texts(code, l->string ? l->string : "",
                                             r->string ? r->string : "");
        if (t >= 0) return t;
        if (code == kEq || code == kNe || ordering_by_type(ctx))
            return sign_holds(code, byte_sign(l->string, r->string)) ? 1 : 0;
        return numbers_hold(code, xpath_result_to_number(l), xpath_result_to_number(r));
    }
    if ((code == kEq || code == kNe) &&
        (l->type == ResultType::boolean || r->type == ResultType::boolean)) {
        const bool a = xpath_result_to_boolean(l) != 0, b = xpath_result_to_boolean(r) != 0;
        return (code == kEq) == (a == b) ? 1 : 0;
    }
    if (l->type == ResultType::number && r->type == ResultType::number &&
        !std::isnan(l->number) && !std::isnan(r->number))
        return sign_holds(code, typed_number_sign(l, r)) ? 1 : 0;
    return numbers_hold(code, xpath_result_to_number(l), xpath_result_to_number(r));
}

// The comparison texts of a set's items (an item's typed text, a node's string-value), read
// once, and which of them are untyped: nodes and xs:untypedAtomic items.
struct Texts {
    Vector<char*> items;
    Vector<char> untyped;
    ~Texts() {
        for (char* t : items) heap_free(t);
    }
    bool load(const NodeSet* set) noexcept {
        try {
            items.reserve(set->count);
            untyped.reserve(set->count);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (uint64_t i = 0; i < set->count; ++i) {
            const void* item = set->items[i];
            char* t = item_compare_text(item);
            if (!t) return false;
            items.push_back(t); // reserved above
            untyped.push_back(item_kind(item) != NodeKind::item || typed_letter(t) == 'U');
        }
        return true;
    }
};

bool is_number_text(std::string_view t) noexcept {
    const char letter = typed_letter(t);
    return (letter == 'N' || letter == 'O' || letter == 'D' || letter == 'F') &&
           !is_function_item(t) && !is_function_reference(t);
}

// = or != between two items of a general comparison. An untyped value (a node's string-value,
// an xs:untypedAtomic item) meets a number as a double, another untyped value or a string as
// text, and any other typed value as a value of that type; typed values meet by their types.
// 1/0 decided, -1 without memory.
int general_equal(uint32_t code, const char* a, bool a_untyped, const char* b,
                  bool b_untyped) noexcept {
    if (a_untyped == b_untyped) {
        if (!a_untyped) return typed_item_equal(a, b, false) == (code == kEq);
        return typed_item_equal(item_text_value(a), item_text_value(b), false) == (code == kEq);
    }
    const char* untyped = a_untyped ? a : b;
    const char* other = a_untyped ? b : a;
    const std::string_view text = item_text_value(untyped);
    if (is_number_text(other))
        return numbers_hold(code, xpath_parse_number(text), atomic_number_read(other + 2));
    const char letter = typed_letter(other);
    if (letter == 0 || letter == kStringLetter)
        return typed_item_equal(text, item_text_value(other), false) == (code == kEq);
    String cast; // the untyped text as a value of the other side's type
    try {
        cast.append(other, 2);
        cast.append(text);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return typed_item_equal(cast, other, false) == (code == kEq);
}

// Whether a typed letter names a type whose values are ordered by value rather than by text:
// dates, times, date-times and durations.
bool ordered_temporal_letter(char letter) noexcept {
    return letter == 'T' || letter == 'E' || letter == 't' || letter == 'd';
}

// <, <=, > or >= between two item texts under the rules a query follows: a number on either
// side compares as numbers (an untyped value read as one); two dates, times or durations of one
// type, or an untyped value against one, compare by value; any other pair compares by the code
// points of the string values, so an untyped value meets a string or another untyped value as
// a string. 1/0 decided, -1 without memory.
int ordered_items_hold(uint32_t code, const char* a, bool a_untyped, const char* b,
                       bool b_untyped) noexcept {
    const bool a_number = !a_untyped && is_number_text(a);
    const bool b_number = !b_untyped && is_number_text(b);
    const std::string_view ta = item_text_value(a), tb = item_text_value(b);
    if (a_number || b_number) {
        const double x = a_number ? atomic_number_read(ta) : xpath_parse_number(ta);
        const double y = b_number ? atomic_number_read(tb) : xpath_parse_number(tb);
        return numbers_hold(code, x, y) ? 1 : 0;
    }
    const char la = a_untyped ? 0 : typed_letter(a), lb = b_untyped ? 0 : typed_letter(b);
    const bool temporal = (ordered_temporal_letter(la) && (la == lb || b_untyped)) ||
                          (ordered_temporal_letter(lb) && a_untyped);
    if (temporal) {
        String sa, sb; // the readers below take terminated texts
        try {
            sa.assign(ta);
            sb.assign(tb);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        const int t = compare_temporal_texts(code, sa.c_str(), sb.c_str());
        if (t >= 0) return t;
    }
    const int c = ta.compare(tb);
    return sign_holds(code, c < 0 ? -1 : c > 0 ? 1 : 0) ? 1 : 0;
}

// The string-value of an item when it can be read in place (attributes, namespace nodes,
// elements whose only child is text); NULL when it has to be built.
const char* borrowed_text(const void* item) noexcept {
    switch (item_kind(item)) {
    case NodeKind::attribute: {
        const char* v = static_cast<const AttributePseudoNode*>(item)->value;
        return v ? v : "";
    }
    case NodeKind::namespace_: {
        const char* v = static_cast<const NamespacePseudoNode*>(item)->uri;
        return v ? v : "";
    }
    case NodeKind::element: return node_text_in_place(static_cast<const MorvaneNode*>(item));
    default: return nullptr;
    }
}

// An ordering comparison of a set's items with a string or typed atomic value under the rules a
// query follows (ordered_items_hold).
int ordered_set_atomic(XpathContext* ctx, uint32_t code, const NodeSet* set, const Result* atom,
                       bool set_left) noexcept {
    const char letter = xs_type_letter(atom->type_name);
    const bool atom_untyped = letter == 'U';
    const std::string_view value = atom->string ? atom->string : "";
    String typed;
    char* plain = nullptr;
    try {
        if (letter && !atom_untyped) {
            typed.push_back(kTypedMarker);
            typed.push_back(letter);
            typed.append(value);
        } else if (!(plain = string_item_text(value))) {
            throw std::bad_alloc();
        }
    } catch (const std::bad_alloc&) {
        xpath_fail(ctx, "Out of memory comparing values");
        return -1;
    }
    const char* atom_text = plain ? plain : typed.c_str();
    int found = 0;
    for (uint64_t i = 0; i < set->count && found == 0; ++i) {
        char* t = item_compare_text(set->items[i]);
        if (!t) {
            found = -1;
            break;
        }
        const bool untyped = item_kind(set->items[i]) != NodeKind::item || typed_letter(t) == 'U';
        found = set_left ? ordered_items_hold(code, t, untyped, atom_text, atom_untyped)
                         : ordered_items_hold(code, atom_text, atom_untyped, t, untyped);
        heap_free(t);
    }
    heap_free(plain);
    if (found < 0) xpath_fail(ctx, "Out of memory comparing values");
    return found;
}

int compare_set_atomic(XpathContext* ctx, uint32_t code, const NodeSet* set,
                       const Result* atom, bool set_left) noexcept {
    if (atom->type == ResultType::boolean) {
        const double a = (set && set->count) ? 1 : 0, b = atom->boolean ? 1 : 0;
        return numbers_hold(code, set_left ? a : b, set_left ? b : a) ? 1 : 0;
    }
    if (!set || set->count == 0) return 0;
    const bool by_string = atom->type == ResultType::string && (code == kEq || code == kNe);
    if (ordering_by_type(ctx) && !by_string && atom->type == ResultType::string)
        return ordered_set_atomic(ctx, code, set, atom, set_left);
    const double number = by_string ? 0 : xpath_result_to_number(atom);
    // an untyped value meets a typed number as a number
    const bool atom_untyped =
        by_string && atom->type_name && std::strcmp(atom->type_name, "xs:untypedAtomic") == 0;
    const double u = atom_untyped ? xpath_parse_number(atom->string ? atom->string : "") : 0;
    // an integer or decimal atom meets integer and decimal items by their digits
    char digits[24];
    const char* exact = nullptr;
    if (atom->type == ResultType::number && atom->cached_text) {
        exact = atom->cached_text;
    } else if (atom->type == ResultType::number && atom->exact_integer_flag) {
        const auto e = std::to_chars(digits, digits + sizeof digits - 1, atom->exact_integer);
        *e.ptr = '\0';
        exact = digits;
    }
    for (uint64_t i = 0; i < set->count; ++i) {
        if (exact && item_kind(set->items[i]) == NodeKind::item) {
            const std::string_view typed =
                item_typed_text(static_cast<const ItemNode*>(set->items[i]));
            const char letter = typed_letter(typed);
            if ((letter == 'N' || letter == 'D') && decimal_numeral(typed.substr(2))) {
                const int sign = decimal_text_compare(typed.substr(2), std::string_view(exact));
                if (sign_holds(code, set_left ? sign : -sign)) return 1;
                continue;
            }
        }
        if (atom_untyped && item_kind(set->items[i]) == NodeKind::item) {
            const std::string_view typed =
                item_typed_text(static_cast<const ItemNode*>(set->items[i]));
            if (is_number_text(typed)) {
                const double v = atomic_number_read(typed.data() + 2);
                if (numbers_hold(code, set_left ? v : u, set_left ? u : v)) return 1;
                continue;
            }
        }
        char* copy = nullptr;
        const char* t = borrowed_text(set->items[i]);
        if (!t) t = copy = xpath_node_string_value(set->items[i]);
        if (!t) {
            xpath_fail(ctx, "Out of memory comparing values");
            return -1;
        }
        bool hit;
        if (by_string) {
            hit = sign_holds(code, byte_sign(t, atom->string));
        } else {
            const double v = xpath_parse_number(t);
            hit = numbers_hold(code, set_left ? v : number, set_left ? number : v);
        }
        heap_free(copy);
        if (hit) return 1;
    }
    return 0;
}

// Two duration payloads under a relational code: ordered when both are month counts or both
// second counts; a month against seconds has no order, so no relation holds.
bool durations_hold(uint32_t code, const char* a, const char* b) noexcept {
    double ma = 0, sa = 0, mb = 0, sb = 0;
    if (!duration_pair_parse(a, &ma, &sa) || !duration_pair_parse(b, &mb, &sb)) return false;
    if (ma == 0 && mb == 0) return numeric_compare_by_code(code, sa, sb);
    if (sa == 0 && sb == 0) return numeric_compare_by_code(code, ma, mb);
    return false;
}

} // namespace

// The right-hand set's items by what an untyped value meets them as (general_equal): untyped
// items and strings by their text, a text that reads as an xs:time by its time; typed numbers
// by their double. Other typed items (and texts that hold a type marker) are compared one by
// one. Each table counts the items under a key, so that != can tell whether every item of the
// set equals the one looked up.
struct SetLookup {
    Texts texts;
    HashMap<std::string_view, uint64_t> by_text;
    HashMap<double, uint64_t> by_time;
    HashMap<double, uint64_t> by_number;
    Vector<uint64_t> one_by_one; // indexes into texts
    uint64_t count = 0;
};

namespace {

// A double as a hash key: -0 and 0 are one key (NaN is never stored: it equals nothing).
double number_key(double x) noexcept {
    return x == 0 ? 0.0 : x;
}

// An untyped text's key: its time when it reads as one (two such texts are equal by time),
// else its bytes.
bool time_key(std::string_view text, double* seconds) noexcept {
    return xsd_time_parse(text, seconds);
}

SetLookup* set_lookup_new(const NodeSet* set) noexcept {
    auto* lookup = static_cast<SetLookup*>(heap_alloc(sizeof(SetLookup)));
    if (!lookup) return nullptr;
    new (lookup) SetLookup();
    try {
        if (!lookup->texts.load(set)) {
            set_lookup_free(lookup);
            return nullptr;
        }
        lookup->count = lookup->texts.items.size();
        for (uint64_t i = 0; i < lookup->count; ++i) {
            const char* t = lookup->texts.items[i];
            const bool untyped = lookup->texts.untyped[i] != 0;
            if (!untyped && is_number_text(t)) {
                const double x = atomic_number_read(t + 2);
                if (!std::isnan(x)) ++lookup->by_number[number_key(x)];
                continue;
            }
            const char letter = typed_letter(t);
            const std::string_view text = item_text_value(t);
            if ((untyped || letter == 0 || letter == kStringLetter) && typed_letter(text) == 0) {
                double seconds = 0;
                if (time_key(text, &seconds))
                    ++lookup->by_time[number_key(seconds)];
                else
                    ++lookup->by_text[text];
                continue;
            }
            lookup->one_by_one.push_back(i);
        }
    } catch (const std::bad_alloc&) {
        set_lookup_free(lookup);
        return nullptr;
    }
    return lookup;
}

uint64_t count_of(const HashMap<double, uint64_t>& table, double key) noexcept {
    const auto it = table.find(number_key(key));
    return it == table.end() ? 0 : it->second;
}

// = or != between the items of `l` and the looked-up set: an untyped item is looked up, any
// other is compared with every item in turn.
int compare_with_lookup(XpathContext* ctx, uint32_t code, const NodeSet* l,
                        const SetLookup& lookup) noexcept {
    if (!l || l->count == 0 || lookup.count == 0) return 0;
    Texts lt;
    if (!lt.load(l)) {
        xpath_fail(ctx, "Out of memory comparing values");
        return -1;
    }
    const Texts& rt = lookup.texts;
    for (std::size_t i = 0; i < lt.items.size(); ++i) {
        const char* a = lt.items[i];
        const bool a_untyped = lt.untyped[i] != 0;
        const std::string_view text = item_text_value(a);
        if (!a_untyped || typed_letter(text) != 0) {
            for (std::size_t j = 0; j < rt.items.size(); ++j) {
                const int hit = general_equal(code, a, a_untyped, rt.items[j], rt.untyped[j] != 0);
                if (hit < 0) {
                    xpath_fail(ctx, "Out of memory comparing values");
                    return -1;
                }
                if (hit) return 1;
            }
            continue;
        }
        // how many items of the set equal this one
        uint64_t equal = 0;
        double seconds = 0;
        if (time_key(text, &seconds)) {
            equal += count_of(lookup.by_time, seconds);
        } else {
            const auto it = lookup.by_text.find(text);
            if (it != lookup.by_text.end()) equal += it->second;
        }
        const double x = xpath_parse_number(text);
        if (!std::isnan(x)) equal += count_of(lookup.by_number, x);
        for (uint64_t j : lookup.one_by_one) {
            const int hit = general_equal(kEq, a, true, rt.items[j], rt.untyped[j] != 0);
            if (hit < 0) {
                xpath_fail(ctx, "Out of memory comparing values");
                return -1;
            }
            equal += static_cast<uint64_t>(hit);
        }
        if (code == kEq ? equal > 0 : equal < lookup.count) return 1;
    }
    return 0;
}

// From this many items on, a set compared by = or != with more than one item is looked up in
// a hash rather than walked once per item.
constexpr uint64_t kLookupFrom = 8;

int compare_sets(XpathContext* ctx, uint32_t code, const NodeSet* l, const NodeSet* r) noexcept {
    if (!l || !r || l->count == 0 || r->count == 0) return 0;
    if ((code == kEq || code == kNe) && l->count > 1 && r->count >= kLookupFrom) {
        SetLookup* lookup = set_lookup_new(r);
        if (!lookup) {
            xpath_fail(ctx, "Out of memory comparing values");
            return -1;
        }
        const int c = compare_with_lookup(ctx, code, l, *lookup);
        set_lookup_free(lookup);
        return c;
    }
    Texts lt, rt;
    if (!lt.load(l) || !rt.load(r)) {
        xpath_fail(ctx, "Out of memory comparing values");
        return -1;
    }
    if (code == kEq || code == kNe) {
        for (std::size_t i = 0; i < lt.items.size(); ++i)
            for (std::size_t j = 0; j < rt.items.size(); ++j) {
                const int hit = general_equal(code, lt.items[i], lt.untyped[i] != 0, rt.items[j],
                                              rt.untyped[j] != 0);
                if (hit < 0) {
                    xpath_fail(ctx, "Out of memory comparing values");
                    return -1;
                }
                if (hit) return 1;
            }
        return 0;
    }
    if (ordering_by_type(ctx)) {
        for (std::size_t i = 0; i < lt.items.size(); ++i)
            for (std::size_t j = 0; j < rt.items.size(); ++j) {
                const int hit = ordered_items_hold(code, lt.items[i], lt.untyped[i] != 0,
                                                   rt.items[j], rt.untyped[j] != 0);
                if (hit < 0) {
                    xpath_fail(ctx, "Out of memory comparing values");
                    return -1;
                }
                if (hit) return 1;
            }
        return 0;
    }
    // relational: numbers from the string-values; typed durations as (months, seconds)
    Vector<double> rn;
    try {
        rn.reserve(rt.items.size());
    } catch (const std::bad_alloc&) {
        xpath_fail(ctx, "Out of memory comparing values");
        return -1;
    }
    bool any_duration = false;
    for (char* b : rt.items) {
        rn.push_back(xpath_parse_number(item_text_value(b)));
        any_duration = any_duration || typed_letter(b) == 'd';
    }
    for (char* a : lt.items) {
        const double x = xpath_parse_number(item_text_value(a));
        const bool a_duration = any_duration && typed_letter(a) == 'd';
        for (std::size_t j = 0; j < rn.size(); ++j) {
            if (a_duration && typed_letter(rt.items[j]) == 'd') {
                if (durations_hold(code, a + 2, rt.items[j] + 2)) return 1;
            } else if (numbers_hold(code, x, rn[j])) {
                return 1;
            }
        }
    }
    return 0;
}

} // namespace

void set_lookup_free(SetLookup* lookup) noexcept {
    if (!lookup) return;
    lookup->~SetLookup();
    heap_free(lookup);
}

int xpath_compare_results(XpathContext* ctx, uint32_t code, const Result* left,
                          const Result* right) noexcept {
    if (!left || !right || code < 2 || code > 7) return 0;
    const bool ls = left->type == ResultType::nodeset, rs = right->type == ResultType::nodeset;
    // maps, arrays and function items have no atomic value to compare
    if ((ls && first_function_like_item(left->nodes)) ||
        (rs && first_function_like_item(right->nodes))) {
        std::snprintf(ctx->error_code, sizeof ctx->error_code, "FOTY0013");
        xpath_fail(ctx, "A map, array or function item cannot be compared");
        return -1;
    }
    if (ls && rs) return compare_sets(ctx, code, left->nodes, right->nodes);
    if (ls) return compare_set_atomic(ctx, code, left->nodes, right, true);
    if (rs) return compare_set_atomic(ctx, code, right->nodes, left, false);
    return compare_atomic(ctx, code, left, right);
}

int xpath_compare_values(XpathContext* ctx, uint32_t code, const Result* left,
                         const Result* right) noexcept {
    const int32_t outer = ctx->comparing_values;
    ctx->comparing_values = 1;
    const int c = xpath_compare_results(ctx, code, left, right);
    ctx->comparing_values = outer;
    return c;
}

int xpath_compare_with_set(XpathContext* ctx, uint32_t code, const Result* left,
                           const NodeSet* right, SetLookup** lookup) noexcept {
    const bool ls = left && left->type == ResultType::nodeset;
    const bool equality = code == kEq || code == kNe;
    if (!ls || !equality || !right || right->count < kLookupFrom) {
        Result view{};
        view.type = ResultType::nodeset;
        view.nodes = const_cast<NodeSet*>(right);
        return xpath_compare_results(ctx, code, left, &view);
    }
    // the kept set is checked once, when its lookup is made
    if (first_function_like_item(left->nodes) || (!*lookup && first_function_like_item(right))) {
        std::snprintf(ctx->error_code, sizeof ctx->error_code, "FOTY0013");
        xpath_fail(ctx, "A map, array or function item cannot be compared");
        return -1;
    }
    if (!*lookup && !(*lookup = set_lookup_new(right))) {
        xpath_fail(ctx, "Out of memory comparing values");
        return -1;
    }
    return compare_with_lookup(ctx, code, left->nodes, **lookup);
}

} // namespace morvane::xpath
