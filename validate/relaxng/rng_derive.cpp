// The RELAX NG verdict, computed with derivatives (RELAX NG specification section 6, by the
// derivative algorithm): the compiled patterns are simplified into hash-consed nodes (choice,
// group, interleave, oneOrMore, after, ...) kept per handle, and the document is fed to them as
// start-tag, attribute, text and end-tag events; the document is valid when what remains is
// nullable. Derivatives of start tags, start-tag ends and end tags are memoised per handle.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/dom/attributes.h"
#include "core/dom/namespaces.h"
#include "core/dom/navigation.h"
#include "validate/relaxng/rng.h"

namespace morvane::validate {

namespace {

enum class DK : uint8_t {
    not_allowed,
    empty,
    text,
    choice,
    interleave,
    group,
    one_or_more,
    list,
    data,
    data_except,
    value,
    attribute,
    element,
    after,
};

struct DNode {
    DK kind;
    bool nullable;
    uint32_t a; // first operand; attribute: its value pattern; data_except: the except pattern
    uint32_t b; // second operand
    const RngPattern* src; // element, attribute, data, data_except, value
};

struct DKey {
    uint64_t ab;
    const void* src;
    uint8_t kind;
    bool operator==(const DKey& o) const noexcept {
        return ab == o.ab && src == o.src && kind == o.kind;
    }
};
struct DKeyHash {
    // every bit of the key reaches every bit of the hash (the table takes it modulo a prime)
    static uint64_t mix(uint64_t x) noexcept {
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    std::size_t operator()(const DKey& k) const noexcept {
        return static_cast<std::size_t>(
            mix(k.ab ^ mix(reinterpret_cast<uintptr_t>(k.src) + k.kind)));
    }
};

constexpr uint32_t kNotAllowed = 0;
constexpr uint32_t kEmpty = 1;
constexpr uint32_t kText = 2;
constexpr uint32_t kNone = UINT32_MAX;

// Patterns past this many nodes end the validation as invalid ("too complex"); the memo
// tables are cleared when they pass kMaxMemo entries; a handle whose node table passed
// kResetNodes starts afresh at its next validation.
constexpr std::size_t kMaxNodes = 4'000'000;
constexpr std::size_t kMaxMemo = 1'000'000;
constexpr std::size_t kResetNodes = 1'000'000;
// Nesting of derivative calls, bounded so that a deeply nested pattern cannot exhaust the stack.
constexpr int32_t kMaxRecursion = 4000;
// Derivative steps one validation may take: a base, and an allowance for each element and text
// of the document. Past it the validation ends invalid ("too complex"), so that no schema and
// document can keep the walk busy for long.
constexpr uint64_t kStepBudget = 4'000'000;
constexpr uint64_t kStepsPerEvent = 4'096;

bool is_ws(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool all_ws(std::string_view s) noexcept {
    for (char c : s)
        if (!is_ws(c)) return false;
    return true;
}

struct StringHash {
    std::size_t operator()(const String& s) const noexcept {
        return std::hash<std::string_view>()(std::string_view(s));
    }
};

} // namespace

struct RngEngine {
    const RngGrammar* grammar = nullptr;
    Vector<DNode> nodes;
    HashMap<DKey, uint32_t, DKeyHash> intern;
    HashMap<const RngDefine*, uint32_t> defines; // compiled definitions; kNone while compiling
    HashMap<uint32_t, uint32_t> element_content; // element node -> its content
    HashMap<uint64_t, uint32_t> stod_memo;       // (pattern, name) -> derivative
    HashMap<uint32_t, uint32_t> stcd_memo;
    HashMap<uint32_t, uint32_t> etd_memo;
    HashMap<String, uint32_t, StringHash> names; // namespace URI, NUL, local name -> name id
    // Attribute names as written -> ids; the keys point into attr_name_store (owned).
    HashMap<std::string_view, uint32_t> attr_ids;
    Vector<char*> attr_name_store;
    // (pattern, attribute name) -> the attribute patterns of that name it holds
    HashMap<uint64_t, Vector<uint32_t>> att_leaves;
    // (pattern, attribute name, which of those patterns take the value) -> derivative
    HashMap<uint64_t, uint32_t> att_memo;
    // (operation, q, pattern) -> applyAfter's result
    HashMap<DKey, uint32_t, DKeyHash> after_memo;
    // Derivatives within one text or attribute event, keyed by (pattern, event number): each
    // pattern reached along several paths is derived once per event.
    HashMap<uint64_t, uint32_t> text_memo;
    HashMap<uint64_t, uint32_t> att_event_memo;
    uint32_t event = 0;  // the event being derived
    uint32_t events = 0; // numbers given out
    Vector<uint32_t> leaves_a; // scratch of the choice constructor
    Vector<std::pair<String, String>> name_parts;
    uint32_t start = kNone;
    uint64_t steps = 0;
    uint64_t step_limit = UINT64_MAX; // steps past which the running validation gives up
    int32_t ref_depth = 0;
    int32_t recursion = 0;
    bool overflow = false; // too many nodes or too deep: the validation fails
    char first_error[256] = {};
    uint32_t first_error_line = 0;
    MorvaneElement* current = nullptr; // element being matched, for the position of notes

    void note(const char* format, ...) __attribute__((format(printf, 2, 3)));
    RngEngine() = default;
    RngEngine(const RngEngine&) = delete;
    RngEngine& operator=(const RngEngine&) = delete;
    ~RngEngine() {
        for (char* n : attr_name_store) heap_free(n);
    }
};

void RngEngine::note(const char* format, ...) {
    if (first_error[0]) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(first_error, sizeof first_error, format, args);
    va_end(args);
    uint32_t line = 0, column = 0, end = 0;
    if (current && node_source_position(current, &line, &column, &end)) first_error_line = line;
}

namespace {

using Engine = RngEngine;

uint32_t make(Engine& en, DK kind, uint32_t a, uint32_t b, const RngPattern* src, bool nullable) {
    ++en.steps; // each pattern made or found again is a step of the walk
    DKey key{(static_cast<uint64_t>(a) << 32) | b, src, static_cast<uint8_t>(kind)};
    auto it = en.intern.find(key);
    if (it != en.intern.end()) return it->second;
    if (en.nodes.size() >= kMaxNodes) {
        en.overflow = true;
        return kNotAllowed;
    }
    const auto id = static_cast<uint32_t>(en.nodes.size());
    en.nodes.push_back(DNode{kind, nullable, a, b, src});
    en.intern.emplace(key, id);
    return id;
}

bool nullable(const Engine& en, uint32_t p) noexcept {
    return en.nodes[p].nullable;
}

// A choice is kept as a chain choice(x1, choice(x2, ... choice(xk-1, xk))) of distinct
// operands that are no choices, in ascending order, so that one set of operands is one node
// whatever order and nesting it was built in; without it, choices of choices over shared
// operands double the paths through the pattern at each level.
// The choice of a set of patterns: choices among them are opened into their operands, which
// are sorted, repeats and notAllowed dropped, and empty dropped beside a nullable operand.
uint32_t choice_of(Engine& en, Vector<uint32_t>& parts) {
    Vector<uint32_t> ops;
    ops.swap(en.leaves_a); // scratch borrowed: make() below does not come back here
    ops.clear();
    for (uint32_t x : parts) {
        while (en.nodes[x].kind == DK::choice) {
            ops.push_back(en.nodes[x].a);
            x = en.nodes[x].b;
        }
        if (x != kNotAllowed) ops.push_back(x);
    }
    en.steps += ops.size(); // opening and sorting is work of the walk, paid from its budget
    std::sort(ops.begin(), ops.end());
    ops.erase(std::unique(ops.begin(), ops.end()), ops.end());
    if (ops.size() > 1 && ops.front() == kEmpty) {
        bool other = false; // empty adds nothing beside a nullable operand
        for (std::size_t i = 1; i < ops.size() && !other; ++i) other = nullable(en, ops[i]);
        if (other) ops.erase(ops.begin());
    }
    uint32_t r = ops.empty() ? kNotAllowed : ops.back();
    for (std::size_t i = ops.size() - 1; ops.size() > 1 && i-- > 0;) {
        const uint32_t x = ops[i];
        r = make(en, DK::choice, x, r, nullptr, nullable(en, x) || nullable(en, r));
    }
    ops.swap(en.leaves_a);
    return r;
}

uint32_t choice(Engine& en, uint32_t a, uint32_t b) {
    if (a == kNotAllowed || a == b) return b;
    if (b == kNotAllowed) return a;
    if (a == kEmpty && nullable(en, b)) return b;
    if (b == kEmpty && nullable(en, a)) return a;
    if (a > b) std::swap(a, b); // choice is commutative: one node for both orders
    const bool a_plain = en.nodes[a].kind != DK::choice;
    if (a_plain && (en.nodes[b].kind != DK::choice || a < en.nodes[b].a))
        return make(en, DK::choice, a, b, nullptr, nullable(en, a) || nullable(en, b));
    Vector<uint32_t> parts{a, b};
    return choice_of(en, parts);
}

// The choice of f applied to each operand of the choice p, built once (not operand by operand,
// which would rebuild the chain at each step).
template <class F> uint32_t map_choice(Engine& en, uint32_t p, F&& f) {
    Vector<uint32_t> parts;
    for (uint32_t x = p;;) {
        const DNode n = en.nodes[x];
        if (n.kind != DK::choice) {
            parts.push_back(f(x));
            break;
        }
        parts.push_back(f(n.a));
        x = n.b;
    }
    return choice_of(en, parts);
}

uint32_t group(Engine& en, uint32_t a, uint32_t b) {
    if (a == kNotAllowed || b == kNotAllowed) return kNotAllowed;
    if (a == kEmpty) return b;
    if (b == kEmpty) return a;
    return make(en, DK::group, a, b, nullptr, nullable(en, a) && nullable(en, b));
}
uint32_t interleave(Engine& en, uint32_t a, uint32_t b) {
    if (a == kNotAllowed || b == kNotAllowed) return kNotAllowed;
    if (a == kEmpty) return b;
    if (b == kEmpty) return a;
    return make(en, DK::interleave, a, b, nullptr, nullable(en, a) && nullable(en, b));
}
uint32_t after(Engine& en, uint32_t a, uint32_t b) {
    if (a == kNotAllowed || b == kNotAllowed) return kNotAllowed;
    return make(en, DK::after, a, b, nullptr, false);
}
uint32_t one_or_more(Engine& en, uint32_t a) {
    if (a == kNotAllowed || a == kEmpty) return a;
    return make(en, DK::one_or_more, a, 0, nullptr, nullable(en, a));
}

// ---- compiling patterns to nodes ---------------------------------------------------------

uint32_t compile(Engine& en, const RngPattern* p);

// The patterns of a chain folded with `kind` (group or choice or interleave); params and
// except children are not part of it. An empty chain is empty, or notAllowed for a choice.
uint32_t compile_list(Engine& en, const RngPattern* list, DK kind) {
    uint32_t result = kNone;
    for (const RngPattern* p = list; p; p = p->next) {
        if (p->kind == RngPatternKind::param || p->kind == RngPatternKind::except) continue;
        const uint32_t x = compile(en, p);
        if (result == kNone) {
            result = x;
        } else if (kind == DK::choice) {
            result = choice(en, result, x);
        } else if (kind == DK::interleave) {
            result = interleave(en, result, x);
        } else {
            result = group(en, result, x);
        }
    }
    if (result == kNone) return kind == DK::choice ? kNotAllowed : kEmpty;
    return result;
}

uint32_t compile_ref(Engine& en, const char* name) {
    const RngDefine* d = rng_find_define(en.grammar, name);
    if (!d || !d->content) {
        en.note("reference to undefined pattern '%s'", name ? name : "");
        return kNotAllowed;
    }
    auto it = en.defines.find(d);
    if (it != en.defines.end()) {
        if (it->second != kNone) return it->second;
        // a definition that reaches itself without passing through an element
        en.note("reference \"%s\" recursion too deep", name);
        return kNotAllowed;
    }
    if (en.ref_depth >= kRngMaxRefDepth) {
        en.note("reference \"%s\" recursion too deep", name);
        return kNotAllowed;
    }
    en.defines.emplace(d, kNone);
    ++en.ref_depth;
    const uint32_t id = compile_list(en, d->content, DK::group);
    --en.ref_depth;
    en.defines[d] = id;
    return id;
}

uint32_t compile(Engine& en, const RngPattern* p) {
    switch (p->kind) {
    case RngPatternKind::empty:
        return kEmpty;
    case RngPatternKind::text:
        return kText;
    case RngPatternKind::element:
        return make(en, DK::element, 0, 0, p, false);
    case RngPatternKind::attribute: {
        // an attribute without content takes any text (RELAX NG 4.12)
        const uint32_t c = p->children ? compile_list(en, p->children, DK::group) : kText;
        return make(en, DK::attribute, c, 0, p, false);
    }
    case RngPatternKind::choice:
        return compile_list(en, p->children, DK::choice);
    case RngPatternKind::interleave:
        return compile_list(en, p->children, DK::interleave);
    case RngPatternKind::group:
        return compile_list(en, p->children, DK::group);
    case RngPatternKind::optional:
        return choice(en, compile_list(en, p->children, DK::group), kEmpty);
    case RngPatternKind::zero_or_more:
        return choice(en, one_or_more(en, compile_list(en, p->children, DK::group)), kEmpty);
    case RngPatternKind::one_or_more:
        return one_or_more(en, compile_list(en, p->children, DK::group));
    case RngPatternKind::list: {
        const uint32_t c = compile_list(en, p->children, DK::group);
        return make(en, DK::list, c, 0, nullptr, false);
    }
    case RngPatternKind::mixed:
        return interleave(en, compile_list(en, p->children, DK::group), kText);
    case RngPatternKind::data: {
        for (const RngPattern* k = p->children; k; k = k->next) {
            if (k->kind != RngPatternKind::except) continue;
            const uint32_t ex = compile_list(en, k->children, DK::choice);
            return make(en, DK::data_except, ex, 0, p, false);
        }
        return make(en, DK::data, 0, 0, p, false);
    }
    case RngPatternKind::value:
        return make(en, DK::value, 0, 0, p, false);
    case RngPatternKind::ref:
        return compile_ref(en, p->name);
    default:
        return kNotAllowed; // notAllowed; externalRef, param and except out of place
    }
}

uint32_t content_of(Engine& en, uint32_t element) {
    auto it = en.element_content.find(element);
    if (it != en.element_content.end()) return it->second;
    const int32_t saved = en.ref_depth;
    en.ref_depth = 0;
    const uint32_t c = compile_list(en, en.nodes[element].src->children, DK::group);
    en.ref_depth = saved;
    en.element_content.emplace(element, c);
    return c;
}

// ---- derivatives ------------------------------------------------------------------------

struct Guard {
    Engine& en;
    explicit Guard(Engine& e) : en(e) { ++en.recursion; }
    ~Guard() { --en.recursion; }
    // Too deep, or the validation's steps are spent: the walk gives up.
    bool too_deep() {
        if (en.recursion <= kMaxRecursion && en.steps <= en.step_limit) return false;
        en.overflow = true;
        return true;
    }
};

// The function applied to the second operand of every after pattern (applyAfter).
enum class AfterOp { group_with, interleave_right, interleave_left, after_with };

uint32_t apply_after(Engine& en, AfterOp op, uint32_t q, uint32_t p) {
    const DNode n = en.nodes[p];
    if (n.kind != DK::after && n.kind != DK::choice) return kNotAllowed;
    const DKey key{(static_cast<uint64_t>(q) << 32) | p, nullptr, static_cast<uint8_t>(op)};
    auto it = en.after_memo.find(key);
    if (it != en.after_memo.end()) return it->second;
    Guard guard(en);
    if (guard.too_deep()) return kNotAllowed;
    ++en.steps;
    uint32_t r = kNotAllowed;
    if (n.kind == DK::after) {
        uint32_t rest = kNotAllowed;
        switch (op) {
        case AfterOp::group_with:
            rest = group(en, n.b, q);
            break;
        case AfterOp::interleave_right:
            rest = interleave(en, n.b, q);
            break;
        case AfterOp::interleave_left:
            rest = interleave(en, q, n.b);
            break;
        case AfterOp::after_with:
            rest = after(en, n.b, q);
            break;
        }
        r = after(en, n.a, rest);
    } else {
        r = map_choice(en, p, [&](uint32_t x) { return apply_after(en, op, q, x); });
    }
    if (en.after_memo.size() >= kMaxMemo) en.after_memo.clear();
    en.after_memo.emplace(key, r);
    return r;
}

struct QName {
    uint32_t id;
    const char* uri; // "" for none
    const char* local;
};

bool element_name_matches(const RngPattern* src, const QName& qn) noexcept {
    if (src->any_name) return rng_any_name_takes(src, qn.uri, qn.local);
    if (!src->name || std::strcmp(src->name, qn.local) != 0) return false;
    return !src->ns || std::strcmp(src->ns, qn.uri) == 0;
}

uint32_t start_tag_open(Engine& en, uint32_t p, const QName& qn) {
    const uint64_t key = (static_cast<uint64_t>(p) << 32) | qn.id;
    auto it = en.stod_memo.find(key);
    if (it != en.stod_memo.end()) return it->second;
    Guard guard(en);
    if (guard.too_deep()) return kNotAllowed;
    ++en.steps;
    const DNode n = en.nodes[p];
    uint32_t r = kNotAllowed;
    switch (n.kind) {
    case DK::choice:
        r = map_choice(en, p, [&](uint32_t x) { return start_tag_open(en, x, qn); });
        break;
    case DK::element:
        if (element_name_matches(n.src, qn)) r = after(en, content_of(en, p), kEmpty);
        break;
    case DK::interleave:
        r = choice(en, apply_after(en, AfterOp::interleave_right, n.b, start_tag_open(en, n.a, qn)),
                   apply_after(en, AfterOp::interleave_left, n.a, start_tag_open(en, n.b, qn)));
        break;
    case DK::one_or_more:
        r = apply_after(en, AfterOp::group_with, choice(en, p, kEmpty),
                        start_tag_open(en, n.a, qn));
        break;
    case DK::group: {
        r = apply_after(en, AfterOp::group_with, n.b, start_tag_open(en, n.a, qn));
        if (n.a < en.nodes.size() && nullable(en, n.a))
            r = choice(en, r, start_tag_open(en, n.b, qn));
        break;
    }
    case DK::after:
        r = apply_after(en, AfterOp::after_with, n.b, start_tag_open(en, n.a, qn));
        break;
    default:
        break;
    }
    if (en.stod_memo.size() >= kMaxMemo) en.stod_memo.clear();
    en.stod_memo.emplace(key, r);
    return r;
}

uint32_t text_deriv(Engine& en, uint32_t p, std::string_view s);

// Gives the event about to be derived a number of its own; returns the number of the event
// that was running (events nest: a list token inside a text, a value inside an attribute).
uint32_t begin_event(Engine& en) {
    const uint32_t saved = en.event;
    if (++en.events == 0) { // the numbers wrapped: entries of old events could match again
        en.text_memo.clear();
        en.att_event_memo.clear();
        en.events = 1;
    }
    en.event = en.events;
    return saved;
}

void forget(HashMap<uint64_t, uint32_t>& memo) {
    if (memo.empty()) return;
    if (memo.bucket_count() > 1024)
        HashMap<uint64_t, uint32_t>().swap(memo); // a large table is not swept at every event
    else
        memo.clear();
}

// Ends an event begun with begin_event; the memos go once no event is running.
void end_event(Engine& en, uint32_t saved) {
    en.event = saved;
    if (saved != 0) return;
    forget(en.text_memo);
    forget(en.att_event_memo);
}

// The derivative of p by the text s as an event of its own (a text, an attribute value, a
// list token), with its own memo of the patterns derived on the way.
uint32_t text_event(Engine& en, uint32_t p, std::string_view s) {
    const uint32_t saved = begin_event(en);
    const uint32_t r = text_deriv(en, p, s);
    end_event(en, saved);
    return r;
}

// RELAX NG 6.2.7: a value matches when the pattern takes it as one text, or when it is blank
// and the pattern is nullable.
bool value_matches(Engine& en, uint32_t p, std::string_view s) {
    if (nullable(en, p) && all_ws(s)) return true;
    return nullable(en, text_event(en, p, s));
}

uint32_t list_deriv(Engine& en, uint32_t p, std::string_view s) {
    std::size_t i = 0;
    while (p != kNotAllowed) {
        while (i < s.size() && is_ws(s[i])) ++i;
        if (i == s.size()) break;
        std::size_t j = i;
        while (j < s.size() && !is_ws(s[j])) ++j;
        p = text_event(en, p, s.substr(i, j - i));
        i = j;
    }
    return p;
}

uint32_t text_deriv_of(Engine& en, uint32_t p, const DNode& n, std::string_view s);

uint32_t text_deriv(Engine& en, uint32_t p, std::string_view s) {
    const DNode n = en.nodes[p];
    switch (n.kind) {
    case DK::not_allowed:
    case DK::empty:
    case DK::attribute:
    case DK::element:
        return kNotAllowed;
    case DK::text:
        return kText;
    default:
        break;
    }
    const uint64_t key = (static_cast<uint64_t>(p) << 32) | en.event;
    auto it = en.text_memo.find(key);
    if (it != en.text_memo.end()) return it->second;
    Guard guard(en);
    if (guard.too_deep()) return kNotAllowed;
    ++en.steps;
    const uint32_t r = text_deriv_of(en, p, n, s);
    if (en.text_memo.size() >= kMaxMemo) en.text_memo.clear();
    en.text_memo.emplace(key, r);
    return r;
}

uint32_t text_deriv_of(Engine& en, uint32_t p, const DNode& n, std::string_view s) {
    switch (n.kind) {
    case DK::choice:
        return map_choice(en, p, [&](uint32_t x) { return text_deriv(en, x, s); });
    case DK::interleave:
        return choice(en, interleave(en, text_deriv(en, n.a, s), n.b),
                      interleave(en, n.a, text_deriv(en, n.b, s)));
    case DK::group: {
        const uint32_t r = group(en, text_deriv(en, n.a, s), n.b);
        return nullable(en, n.a) ? choice(en, r, text_deriv(en, n.b, s)) : r;
    }
    case DK::after:
        return after(en, text_deriv(en, n.a, s), n.b);
    case DK::one_or_more:
        return group(en, text_deriv(en, n.a, s), choice(en, p, kEmpty));
    case DK::text:
        return kText;
    case DK::value:
        return rng_value_ok(n.src, s.data(), s.size()) ? kEmpty : kNotAllowed;
    case DK::data:
        return rng_data_ok(n.src, s.data(), s.size()) ? kEmpty : kNotAllowed;
    case DK::data_except:
        if (!rng_data_ok(n.src, s.data(), s.size())) return kNotAllowed;
        return nullable(en, text_deriv(en, n.a, s)) ? kNotAllowed : kEmpty;
    case DK::list:
        return nullable(en, list_deriv(en, n.a, s)) ? kEmpty : kNotAllowed;
    default:
        return kNotAllowed;
    }
}

// Named attribute patterns compare the name as written; an any-name pattern reads the namespace
// (uri, "" for an unprefixed name) and the local part for its except.
bool attribute_name_matches(const RngPattern* src, const char* name, const char* uri) noexcept {
    if (src->any_name) {
        const char* colon = std::strchr(name, ':');
        return rng_any_name_takes(src, uri, colon ? colon + 1 : name);
    }
    return src->name && std::strcmp(src->name, name) == 0;
}

// One attribute event: its name, its value, and, when known, which attribute patterns of that
// name take the value (leaves[i] takes it when bit i of mask is set).
struct AttEvent {
    const char* name;
    const char* uri;
    std::string_view value;
    const Vector<uint32_t>* leaves;
    uint32_t mask;
};

uint32_t att_deriv_of(Engine& en, uint32_t p, const DNode& n, const AttEvent& ev);

uint32_t att_deriv(Engine& en, uint32_t p, const AttEvent& ev) {
    const DNode n = en.nodes[p];
    switch (n.kind) {
    case DK::after:
    case DK::choice:
    case DK::group:
    case DK::interleave:
    case DK::one_or_more:
    case DK::attribute:
        break;
    default:
        return kNotAllowed;
    }
    const uint64_t key = (static_cast<uint64_t>(p) << 32) | en.event;
    auto it = en.att_event_memo.find(key);
    if (it != en.att_event_memo.end()) return it->second;
    Guard guard(en);
    if (guard.too_deep()) return kNotAllowed;
    ++en.steps;
    const uint32_t r = att_deriv_of(en, p, n, ev);
    if (en.att_event_memo.size() >= kMaxMemo) en.att_event_memo.clear();
    en.att_event_memo.emplace(key, r);
    return r;
}

// One attribute event with its own memo (see text_event).
uint32_t att_event(Engine& en, uint32_t p, const AttEvent& ev) {
    const uint32_t saved = begin_event(en);
    const uint32_t r = att_deriv(en, p, ev);
    end_event(en, saved);
    return r;
}

uint32_t att_deriv_of(Engine& en, uint32_t p, const DNode& n, const AttEvent& ev) {
    switch (n.kind) {
    case DK::after:
        return after(en, att_deriv(en, n.a, ev), n.b);
    case DK::choice:
        return map_choice(en, p, [&](uint32_t x) { return att_deriv(en, x, ev); });
    case DK::group:
        return choice(en, group(en, att_deriv(en, n.a, ev), n.b),
                      group(en, n.a, att_deriv(en, n.b, ev)));
    case DK::interleave:
        return choice(en, interleave(en, att_deriv(en, n.a, ev), n.b),
                      interleave(en, n.a, att_deriv(en, n.b, ev)));
    case DK::one_or_more:
        return group(en, att_deriv(en, n.a, ev), choice(en, p, kEmpty));
    case DK::attribute: {
        if (!attribute_name_matches(n.src, ev.name, ev.uri)) return kNotAllowed;
        if (ev.leaves) {
            for (std::size_t i = 0; i < ev.leaves->size(); ++i)
                if ((*ev.leaves)[i] == p) return (ev.mask >> i) & 1 ? kEmpty : kNotAllowed;
        }
        return value_matches(en, n.a, ev.value) ? kEmpty : kNotAllowed;
    }
    default:
        return kNotAllowed;
    }
}

// The attribute patterns named `name` that an attribute event can reach in p, in the order of
// a depth-first walk; each node is visited once, however many paths lead to it.
void collect_att_leaves(Engine& en, uint32_t p, const char* name, const char* uri,
                        Vector<uint32_t>& out) {
    HashSet<uint32_t> seen;
    Vector<uint32_t> todo{p};
    while (!todo.empty()) {
        const uint32_t x = todo.back();
        todo.pop_back();
        if (!seen.insert(x).second) continue;
        ++en.steps;
        const DNode n = en.nodes[x];
        switch (n.kind) {
        case DK::after:
        case DK::one_or_more:
            todo.push_back(n.a);
            break;
        case DK::choice:
        case DK::group:
        case DK::interleave:
            todo.push_back(n.b);
            todo.push_back(n.a);
            break;
        case DK::attribute:
            if (attribute_name_matches(n.src, name, uri)) out.push_back(x);
            break;
        default:
            break;
        }
    }
}

constexpr std::size_t kMaxMaskedLeaves = 16;

// The derivative by one attribute, memoised by pattern, name and which of the attribute
// patterns of that name take the value, so that each such pattern's value test runs once.
uint32_t attribute_deriv(Engine& en, uint32_t p, const char* name, const char* uri,
                         std::string_view value) {
    // a prefixed name is known by its namespace as well: one prefix may stand for several
    String prefixed;
    std::string_view key_name(name);
    if (std::strchr(name, ':')) {
        prefixed.assign(key_name);
        prefixed.push_back('\x01');
        prefixed += uri;
        key_name = prefixed;
    }
    uint32_t id;
    auto found = en.attr_ids.find(key_name);
    if (found != en.attr_ids.end()) {
        id = found->second;
    } else {
        char* copy = heap_strdup(key_name);
        if (!copy) throw std::bad_alloc();
        en.attr_name_store.push_back(copy);
        id = static_cast<uint32_t>(en.attr_ids.size());
        en.attr_ids.emplace(std::string_view(copy, key_name.size()), id);
    }
    if (id >= 0x10000) return att_event(en, p, AttEvent{name, uri, value, nullptr, 0});
    const uint64_t leaves_key = (static_cast<uint64_t>(p) << 32) | id;
    auto it = en.att_leaves.find(leaves_key);
    if (it == en.att_leaves.end()) {
        if (en.att_leaves.size() >= kMaxMemo) {
            en.att_leaves.clear();
            en.att_memo.clear();
        }
        Vector<uint32_t> leaves;
        collect_att_leaves(en, p, name, uri, leaves);
        it = en.att_leaves.emplace(leaves_key, std::move(leaves)).first;
    }
    const Vector<uint32_t>& leaves = it->second; // unchanged until the memo below is written
    if (leaves.size() > kMaxMaskedLeaves)
        return att_event(en, p, AttEvent{name, uri, value, nullptr, 0});
    uint32_t mask = 0;
    for (std::size_t i = 0; i < leaves.size(); ++i)
        if (value_matches(en, en.nodes[leaves[i]].a, value)) mask |= 1u << i;
    const uint64_t key =
        (static_cast<uint64_t>(p) << 32) | (static_cast<uint64_t>(id) << 16) | mask;
    auto memo = en.att_memo.find(key);
    if (memo != en.att_memo.end()) return memo->second;
    const uint32_t r = att_event(en, p, AttEvent{name, uri, value, &leaves, mask});
    if (en.att_memo.size() >= kMaxMemo) en.att_memo.clear();
    en.att_memo.emplace(key, r);
    return r;
}

uint32_t start_tag_close(Engine& en, uint32_t p) {
    auto it = en.stcd_memo.find(p);
    if (it != en.stcd_memo.end()) return it->second;
    Guard guard(en);
    if (guard.too_deep()) return kNotAllowed;
    ++en.steps;
    const DNode n = en.nodes[p];
    uint32_t r = p;
    switch (n.kind) {
    case DK::after:
        r = after(en, start_tag_close(en, n.a), n.b);
        break;
    case DK::choice:
        r = map_choice(en, p, [&](uint32_t x) { return start_tag_close(en, x); });
        break;
    case DK::group:
        r = group(en, start_tag_close(en, n.a), start_tag_close(en, n.b));
        break;
    case DK::interleave:
        r = interleave(en, start_tag_close(en, n.a), start_tag_close(en, n.b));
        break;
    case DK::one_or_more:
        r = one_or_more(en, start_tag_close(en, n.a));
        break;
    case DK::attribute:
        r = kNotAllowed;
        break;
    default:
        break;
    }
    if (en.stcd_memo.size() >= kMaxMemo) en.stcd_memo.clear();
    en.stcd_memo.emplace(p, r);
    return r;
}

uint32_t end_tag(Engine& en, uint32_t p) {
    auto it = en.etd_memo.find(p);
    if (it != en.etd_memo.end()) return it->second;
    Guard guard(en);
    if (guard.too_deep()) return kNotAllowed;
    ++en.steps;
    const DNode n = en.nodes[p];
    uint32_t r = kNotAllowed;
    if (n.kind == DK::choice)
        r = map_choice(en, p, [&](uint32_t x) { return end_tag(en, x); });
    else if (n.kind == DK::after)
        r = nullable(en, n.a) ? n.b : kNotAllowed;
    if (en.etd_memo.size() >= kMaxMemo) en.etd_memo.clear();
    en.etd_memo.emplace(p, r);
    return r;
}

// ---- the document walk ----------------------------------------------------------------

struct NameCacheKey {
    const char* local;
    const char* uri;
    bool operator==(const NameCacheKey& o) const noexcept {
        return local == o.local && uri == o.uri;
    }
};
struct NameCacheHash {
    std::size_t operator()(const NameCacheKey& k) const noexcept {
        return std::hash<const void*>()(k.local) * 31 + std::hash<const void*>()(k.uri);
    }
};

struct Walk {
    Engine& en;
    // Name ids by the document's own name pointers: valid for this walk only.
    HashMap<NameCacheKey, uint32_t, NameCacheHash> name_cache;
    String text;

    QName name_of(MorvaneElement* e) {
        const char* uri = element_namespace_uri(e);
        if (!uri) uri = "";
        const NameCacheKey key{e->name, uri};
        auto it = name_cache.find(key);
        if (it != name_cache.end()) {
            const auto& parts = en.name_parts[it->second];
            return {it->second, parts.first.c_str(), parts.second.c_str()};
        }
        String joined(uri);
        joined.push_back('\0');
        joined += e->name;
        auto found = en.names.find(joined);
        uint32_t id;
        if (found != en.names.end()) {
            id = found->second;
        } else {
            id = static_cast<uint32_t>(en.name_parts.size());
            en.name_parts.emplace_back(String(uri), String(e->name));
            en.names.emplace(joined, id);
        }
        name_cache.emplace(key, id);
        const auto& parts = en.name_parts[id];
        return {id, parts.first.c_str(), parts.second.c_str()};
    }

    // Start tag and attributes of e, then its close.
    uint32_t open(uint32_t p, MorvaneElement* e) {
        en.current = e;
        p = start_tag_open(en, p, name_of(e));
        for (MorvaneAttribute* a = e->first_attribute; a && p != kNotAllowed; a = a->next) {
            const std::string_view name(a->name, a->name_length);
            if (is_xmlns_attribute_name(name)) continue; // declarations are not attributes
            const char* v = attribute_read_value(a);
            const char* uri = attribute_prefix(a) ? attribute_namespace_uri(a) : "";
            p = attribute_deriv(en, p, a->name, uri ? uri : "?",
                                v ? std::string_view(v) : std::string_view());
        }
        if (p == kNotAllowed) return p;
        return start_tag_close(en, p);
    }

    void append_text(const MorvaneNode* n) {
        if (n->kind == NodeKind::text) {
            text += text_node_bytes(n);
        } else if (n->kind == NodeKind::cdata) {
            const char* t = static_cast<const TextLeafNode*>(n)->text;
            if (t) text += t;
        } else if (n->kind == NodeKind::entity_ref) {
            const std::size_t len = node_text_length(n);
            const std::size_t at = text.size();
            text.resize(at + len);
            std::size_t used = at;
            node_text_copy(n, text.data(), &used);
            text.resize(used);
        }
    }

    // Text between element children: blank runs are left out (RELAX NG 6.2.7).
    uint32_t flush(uint32_t p) {
        if (!text.empty() && !all_ws(text)) p = text_event(en, p, text);
        text.clear();
        return p;
    }

    // The derivative of p by the whole subtree of root.
    uint32_t run(uint32_t p, MorvaneElement* root) {
        struct Frame {
            MorvaneElement* e;
            MorvaneNode* next;
        };
        Vector<Frame> stack;
        auto enter = [&](MorvaneElement* e) {
            en.step_limit += kStepsPerEvent;
            p = open(p, e);
            if (p == kNotAllowed) return;
            if (!tree_first_element_child(e)) {
                // text-only content: one text, which may be blank (RELAX NG 6.2.7); a lone
                // text child is read in place
                text.clear();
                std::string_view s;
                MorvaneNode* c = e->first_child;
                if (c && !c->next && c->kind == NodeKind::text) {
                    s = text_node_bytes(c);
                } else {
                    for (; c; c = c->next) append_text(c);
                    s = text;
                }
                const uint32_t d = text_event(en, p, s);
                p = all_ws(s) ? choice(en, p, d) : d;
                text.clear();
                en.current = e;
                p = end_tag(en, p);
                return;
            }
            text.clear();
            stack.push_back(Frame{e, e->first_child});
        };
        enter(root);
        while (!stack.empty() && p != kNotAllowed && !en.overflow) {
            Frame& f = stack.back();
            MorvaneNode* c = f.next;
            if (!c) {
                p = flush(p);
                en.current = f.e;
                p = end_tag(en, p);
                stack.pop_back();
                continue;
            }
            f.next = c->next;
            if (c->kind == NodeKind::element) {
                p = flush(p);
                if (p != kNotAllowed) enter(static_cast<MorvaneElement*>(c));
            } else {
                en.step_limit += kStepsPerEvent;
                append_text(c);
            }
        }
        return en.overflow ? kNotAllowed : p;
    }
};

void reset_engine(MorvaneRng* rng) noexcept {
    heap_delete(rng->engine);
    rng->engine = nullptr;
}

Engine* obtain_engine(MorvaneRng* rng) {
    if (rng->engine && rng->engine->nodes.size() > kResetNodes) reset_engine(rng);
    if (rng->engine) return rng->engine;
    auto* en = heap_new<Engine>();
    if (!en) throw std::bad_alloc();
    en->grammar = rng->grammar;
    en->step_limit = rng->step_budget ? rng->step_budget : kStepBudget;
    try {
        en->nodes.reserve(256);
        en->nodes.push_back(DNode{DK::not_allowed, false, 0, 0, nullptr});
        en->nodes.push_back(DNode{DK::empty, true, 0, 0, nullptr});
        en->nodes.push_back(DNode{DK::text, true, 0, 0, nullptr});
    } catch (...) {
        heap_delete(en);
        throw;
    }
    rng->engine = en;
    return en;
}

void clear_results(MorvaneRng* rng) noexcept {
    heap_free(rng->report);
    rng->report = nullptr;
    rng->report_count = 0;
    heap_free(rng->message);
    rng->message = nullptr;
    for (Diagnostic& d : rng->records) heap_free(d.element_name);
    Vector<Diagnostic>().swap(rng->records);
}

void set_messagef(MorvaneRng* rng, const char* format, ...) __attribute__((format(printf, 2, 3)));
void set_messagef(MorvaneRng* rng, const char* format, ...) {
    char buf[600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    heap_free(rng->message);
    rng->message = heap_strdup(buf);
}

// The start as the driver sees it: single-child groups and references followed (at most
// kRngMaxRefDepth references); the name of an undefined reference met on the way, else NULL.
const char* undefined_start(const RngGrammar* g) noexcept {
    const RngPattern* p = g->start;
    for (int32_t refs = 0; p && refs <= kRngMaxRefDepth;) {
        if (p->kind == RngPatternKind::group && p->children && !p->children->next) {
            p = p->children;
        } else if (p->kind == RngPatternKind::ref) {
            const RngDefine* d = rng_find_define(g, p->name);
            if (!d || !d->content) return p->name ? p->name : "";
            p = d->content;
            ++refs;
        } else {
            break;
        }
    }
    return nullptr;
}

int32_t validate(MorvaneRng* rng, MorvaneDocument* doc) {
    MorvaneElement* root = doc->root;
    if (!root) {
        set_messagef(rng, "0:0: error: document has no root element");
        return 0;
    }
    if (const char* name = undefined_start(rng->grammar)) {
        rng_record(rng, 0, root, "reference to undefined pattern '%s'", name);
        if (!rng->records.empty()) {
            const Diagnostic& d = rng->records.front();
            set_messagef(rng, "%u:%u: error: %s", d.line, rng_record_column(d), d.message);
        }
        return 0;
    }
    Engine& en = *obtain_engine(rng);
    en.overflow = false;
    en.recursion = 0;
    en.current = root;
    // the budget covers this walk and the recording pass's walks of child elements
    en.step_limit = en.steps + (rng->step_budget ? rng->step_budget : kStepBudget);
    if (en.start == kNone) en.start = compile_list(en, rng->grammar->start, DK::group);
    Walk walk{en, {}, {}};
    const uint32_t p = walk.run(en.start, root);
    en.current = nullptr;
    if (p != kNotAllowed && nullable(en, p) && !en.overflow) return 1;
    // the recording pass may replace the engine (a reset, running out of memory): what the
    // verdict found is read before it runs
    const bool overflow = en.overflow;
    char first_error[sizeof en.first_error];
    std::memcpy(first_error, en.first_error, sizeof first_error);
    const uint32_t first_error_line = en.first_error_line;
    if (!overflow) rng_report_document(rng, doc);
    if (!rng->records.empty()) {
        const Diagnostic& d = rng->records.front();
        set_messagef(rng, "%u:%u: error: %s", d.line, rng_record_column(d), d.message);
    } else if (overflow) {
        set_messagef(rng, "0:0: error: schema and document too complex to validate");
    } else if (first_error[0]) {
        set_messagef(rng, "%u:0: error: %s", first_error_line, first_error);
    }
    return 0;
}

} // namespace

int32_t rng_validate_document(MorvaneRng* rng, MorvaneDocument* doc) noexcept {
    if (!rng) return 0;
    clear_results(rng);
    if (!rng->grammar || !rng->grammar->start || !doc) return 0;
    try {
        return validate(rng, doc);
    } catch (...) {
        // memory ran out: the tables may be half-filled, so the next validation starts afresh
        reset_engine(rng);
        return 0;
    }
}

int32_t rng_match_element(MorvaneRng* rng, const RngPattern* p, MorvaneElement* element) noexcept {
    if (!rng || !p || !element || p->kind != RngPatternKind::element) return 0;
    try {
        Engine& en = *obtain_engine(rng);
        en.overflow = false;
        en.recursion = 0;
        const uint32_t id = compile(en, p);
        Walk walk{en, {}, {}};
        const uint32_t r = walk.run(id, element);
        en.current = nullptr;
        return r != kNotAllowed && nullable(en, r) && !en.overflow ? 1 : 0;
    } catch (...) {
        reset_engine(rng);
        return 0;
    }
}

uint64_t rng_engine_steps(const MorvaneRng* rng) noexcept {
    return rng && rng->engine ? rng->engine->steps : 0;
}

void rng_free(MorvaneRng* rng) noexcept {
    if (!rng) return;
    rng_free_grammar(rng->grammar);
    clear_results(rng);
    heap_delete(rng->engine);
    heap_delete(rng);
}

} // namespace morvane::validate
