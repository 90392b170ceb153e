// Conditional, for, let and quantified expressions. Range variables live in a VariableScope,
// so the caller's variables read the same afterwards; every error ends the expression.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "xpath/eval/bindings.h"
#include "xpath/eval/ranges.h"
#include "xpath/eval/sequences.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/convert.h"

namespace morvane::xpath {

namespace {

// Every out-of-memory path in this file goes through here: the message is set on the context and
// the returned value is passed up as the failed result.
Result* oom(XpathContext* ctx) noexcept {
    return xpath_fail(ctx, "Out of memory evaluating a binding expression");
}

// Any result that is not a node-set counts as one item, so an atomic binding sequence runs its
// body once; a node-set result without a set counts as empty. Example: the number 5 gives 1, a set
// of three nodes gives 3.
uint64_t item_count(const Result* r) noexcept {
    if (r->type != ResultType::nodeset) return 1;
    return r->nodes ? r->nodes->count : 0;
}

// The value of a range variable for item i of a binding sequence: the item itself (its own
// copy when it is a record), or for an atomic binding value an item that keeps its type.
NodeSet* range_value(const XpathContext* ctx, const Result* seq, uint64_t i) noexcept {
    // Callers keep i below item_count, so the index is in range; for an atomic sequence i is
    // always 0.
    if (seq->type == ResultType::nodeset) return binding_set_of_item(seq->nodes->items[i]);
    ItemNode* item = sequence_item_of(ctx, seq);
    if (!item) return nullptr;
    NodeSet* s = binding_set_of_item(item);
    // The temporary item is released once the binding set has been made from it.
    xpath_record_free(item);
    return s;
}

// A one-item value holding an integer item.
NodeSet* integer_value(int64_t v) noexcept {
    ItemNode* item = integer_item_of(v);
    if (!item) return nullptr;
    NodeSet* s = sequence_new(1);
    if (!s || !nodeset_append_owned(s, item)) {
        if (!s) xpath_record_free(item);
        nodeset_free(s);
        return nullptr;
    }
    return s;
}

// Child 0 is the condition, 1 the then branch and 2 the else branch; the condition's result is
// freed first, and only the chosen branch is evaluated.
Result* conditional(XpathContext* ctx, const XpathAstNode* node) noexcept {
    if (node->count < 3) return xpath_fail(ctx, "An if expression needs then and else branches");
    Result* c = xpath_eval_node(ctx, node->children[0]);
    if (!c) return nullptr;
    const bool holds = xpath_result_to_boolean(c) != 0;
    xpath_result_free(c);
    return xpath_eval_node(ctx, node->children[holds ? 1 : 2]);
}

// ---- for ----------------------------------------------------------------------------------

// One order key of one tuple.
struct SortKey {
    // Keys with kind 0 (an empty sequence or an empty string) keep no text, so both of those sort
    // alike.
    char* text;    // heap; NULL for number keys and empty keys
    double number; // number results, and texts that are wholly a number
    uint8_t kind;  // 0 empty, 1 number result, 2 text
    bool numeric;  // the text reads wholly as a number
};

// One iteration's return values fill staged items [first, first + count); count is 0 when the
// return gave an empty sequence.
struct Tuple {
    uint64_t first; // its items in the staging set
    uint64_t count;
};

// A text that does not parse comes back as NaN, so NaN means "not a number" except for the literal
// text "NaN". Example: "12" gives true and 12, "abc" gives false, "NaN" gives true and NaN.
bool text_is_number(const char* s, double* v) noexcept {
    const double x = xpath_parse_number(s, false);
    if (std::isnan(x) && std::strcmp(s, "NaN") != 0) return false;
    *v = x;
    return true;
}

// Keys are stored row by row: key k of tuple t is at keys[t * K + k]. The destructor frees their
// texts on every exit path.
struct ForState {
    Vector<Tuple> tuples;
    Vector<SortKey> keys; // K per tuple
    Vector<uint8_t> modifiers;
    // Only keys 0 to 63 are tracked; a later key always counts as not a string.
    uint64_t string_keys = 0; // bit k: key k gave a string in the first tuple
    ~ForState() {
        for (SortKey& k : keys) heap_free(k.text);
    }
};

// Example: sign_of(NaN, 1) is -1, sign_of(2, NaN) is 1 and sign_of(NaN, NaN) is 0.
int sign_of(double a, double b) noexcept {
    // NaN lowest, two NaN equal
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) ? (std::isnan(b) ? 0 : -1) : 1;
    return a < b ? -1 : a > b ? 1 : 0;
}

int byte_order(const char* a, const char* b) noexcept {
    const int c = std::strcmp(a, b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The text of a key for the comparisons that need it (number keys make it on the spot).
const char* key_text(const SortKey& k, char* buf) noexcept {
    if (k.text) return k.text;
    number_to_text(k.number, buf);
    return buf;
}

// Bit 0 of the modifier reverses the order, bit 1 puts empty keys first. The reversal also applies
// to empty keys: with modifier 3, an empty key against "x" gives -1 before the flip and 1 after
// it.
int compare_key(const SortKey& a, const SortKey& b, bool string_key, uint8_t modifier) noexcept {
    int c;
    if (a.kind == 0 || b.kind == 0) {
        if (a.kind == b.kind) return 0;
        const bool least = (modifier & 2) != 0;
        c = (a.kind == 0) == least ? -1 : 1;
    } else {
        char ba[64], bb[64];
        const char* ta = nullptr;
        const char* tb = nullptr;
        double wa = 0, wb = 0, ua = 0, ub = 0;
        // Numbers compare as numbers only when key k was not a string in the first tuple. Under a
        // string key, "10" against "9" is decided by bytes and gives -1; as numbers it would give
        // 1.
        if (!string_key && a.numeric && b.numeric) {
            c = sign_of(a.number, b.number);
        } else {
            ta = key_text(a, ba);
            tb = key_text(b, bb);
            // When both texts are accepted by xsd_time_parse, the second value it yields decides;
            // otherwise the comparison is by bytes.
            if (xsd_time_parse(ta, &wa, &ua) && xsd_time_parse(tb, &wb, &ub))
                c = sign_of(ua, ub);
            else
                c = byte_order(ta, tb);
        }
    }
    return (modifier & 1) ? -c : c;
}

// Evaluates the order keys of the current iteration into the state.
bool collect_keys(XpathContext* ctx, const XpathAstNode* node, uint64_t k_count,
                  ForState& st) noexcept {
    // first is true only during the first iteration, because a tuple is pushed only after its keys
    // are collected. Key expressions are children 2 + 2k.
    const bool first = st.tuples.empty();
    for (uint64_t k = 0; k < k_count; ++k) {
        Result* r = xpath_eval_node(ctx, node->children[2 + 2 * k]);
        if (!r) return false;
        SortKey key{nullptr, 0, 0, false};
        if (r->type == ResultType::number) {
            key.kind = 1;
            key.number = r->number;
            key.numeric = true;
        } else if (r->type != ResultType::nodeset || (r->nodes && r->nodes->count)) {
            if (first && r->type == ResultType::string && k < 64)
                st.string_keys |= uint64_t{1} << k;
            key.text = xpath_result_to_string(r);
            if (!key.text) {
                xpath_result_free(r);
                oom(ctx);
                return false;
            }
            if (*key.text) {
                key.kind = 2;
                key.numeric = text_is_number(key.text, &key.number);
            } else {
                heap_free(key.text);
                key.text = nullptr;
            }
        }
        xpath_result_free(r);
        // If the push fails the key is not yet owned by the state, so its text is freed here.
        try {
            st.keys.push_back(key);
        } catch (const std::bad_alloc&) {
            heap_free(key.text);
            oom(ctx);
            return false;
        }
    }
    return true;
}

Result* for_expression(XpathContext* ctx, const XpathAstNode* node) noexcept {
    if (node->count < 2 || !node->string)
        return xpath_fail(ctx, "A for expression needs a variable, a sequence and a return");
    // The string holds the range variable's name, optionally followed by \x01 and the positional
    // variable's name. Example: "x\x01p" gives $x and $p.
    const char* sep = std::strchr(node->string, '\x01');
    const std::size_t name_len =
        sep ? static_cast<std::size_t>(sep - node->string) : std::strlen(node->string);
    // The name plus its terminator must fit the 128-byte buffer.
    if (name_len >= 128) return xpath_fail(ctx, "Variable name too long in a for expression");
    char name[128];
    std::memcpy(name, node->string, name_len);
    name[name_len] = '\0';
    const char* pos_name = sep ? sep + 1 : nullptr;
    // Child 0 is the sequence and child 1 the return, followed by (key, modifier) pairs. Example:
    // a count of 6 gives two keys.
    const uint64_t k_count = (node->count - 2) / 2;

    // a range is walked without making its members first: `for $i in 1 to 1000000` holds one
    ResultGuard seq;
    RangeView range;
    uint64_t n = 0;
    const bool over_range = is_range_expression(ctx, node->children[0]);
    if (over_range) {
        if (!range_view_eval(ctx, node->children[0], &range)) return nullptr;
        n = range.count;
    } else {
        seq.r = xpath_eval_node(ctx, node->children[0]);
        if (!seq.r) return nullptr;
        n = item_count(seq.r);
    }
    // with order keys the return values wait in `staged` until they are sorted
    // arrays grow as values come; the first guess stays modest for long ranges
    const uint64_t guess = n < (uint64_t{1} << 16) ? n : (uint64_t{1} << 16);
    NodeSet* out = sequence_new(guess);
    NodeSet* staged = k_count ? sequence_new(guess) : nullptr;
    ForState st;
    if (!out || (k_count && !staged)) {
        nodeset_free(out);
        nodeset_free(staged);
        return oom(ctx);
    }
    bool ok = true;
    try {
        if (k_count) {
            st.tuples.reserve(guess);
            st.keys.reserve(guess * k_count);
            for (uint64_t k = 0; k < k_count; ++k) {
                const XpathAstNode* m = node->children[3 + 2 * k];
                // The modifier node's number is truncated to an int, and only its two low bits
                // (see compare_key) are kept.
                st.modifiers.push_back(static_cast<uint8_t>(static_cast<int>(m->number) & 3));
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
        oom(ctx);
    }
    {
        // The scope restores the caller's variables when this block ends, which is before the
        // sort.
        VariableScope scope(ctx);
        for (uint64_t i = 0; ok && i < n; ++i) {
            NodeSet* value = over_range ? integer_value(range.at(i)) : range_value(ctx, seq.r, i);
            // The positional variable is 1-based (the third item binds 3), and it is bound only
            // when its name is not empty.
            if (!scope.bind(name, value) ||
                (pos_name && *pos_name &&
                 !scope.bind(pos_name, integer_value(static_cast<int64_t>(i) + 1)))) {
                ok = false;
                break;
            }
            Result* r = xpath_eval_node(ctx, node->children[1]);
            if (!r) {
                ok = false;
                break;
            }
            NodeSet* into = k_count ? staged : out;
            // The count before appending marks where this iteration's slice of staged starts.
            const uint64_t before = into->count;
            const bool appended = sequence_append_result(ctx, into, r);
            xpath_result_free(r);
            if (!appended) {
                ok = false;
                oom(ctx);
                break;
            }
            if (k_count) {
                // Keys are evaluated after the return value, under the same bindings.
                if (!collect_keys(ctx, node, k_count, st)) {
                    ok = false;
                    break;
                }
                try {
                    st.tuples.push_back(Tuple{before, into->count - before});
                } catch (const std::bad_alloc&) {
                    ok = false;
                    oom(ctx);
                    break;
                }
            }
        }
    }
    if (ok && k_count) {
        Vector<uint64_t> order;
        try {
            order.resize(st.tuples.size());
            for (uint64_t t = 0; t < order.size(); ++t) order[t] = t;
            // The sort orders tuple indices and is stable, so tuples whose keys all compare equal
            // keep their iteration order. The first key that differs decides.
            std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
                for (uint64_t k = 0; k < k_count; ++k) {
                    const int c = compare_key(st.keys[a * k_count + k], st.keys[b * k_count + k],
                                              k < 64 && (st.string_keys >> k) & 1, st.modifiers[k]);
                    if (c) return c < 0;
                }
                return false;
            });
            for (uint64_t t : order) {
                const Tuple& tu = st.tuples[t];
                for (uint64_t j = 0; j < tu.count; ++j)
                    if (!nodeset_append(out, staged->items[tu.first + j])) throw std::bad_alloc();
            }
            staged->count = 0; // every item is out's now
        } catch (const std::bad_alloc&) {
            // out shares some items with staged: let staged alone free them
            out->count = 0;
            ok = false;
            oom(ctx);
        }
    }
    nodeset_free(staged);
    if (!ok) {
        nodeset_free(out);
        return nullptr;
    }
    Result* res = xpath_result_nodeset(out);
    return res ? res : oom(ctx);
}

// ---- let ----------------------------------------------------------------------------------

Result* let_expression(XpathContext* ctx, const XpathAstNode* node) noexcept {
    if (node->count < 2 || !node->string)
        return xpath_fail(ctx, "A let expression needs a binding and a return");
    // Each binding is evaluated under the earlier ones, because each is bound in the scope before
    // the next one is evaluated.
    VariableScope scope(ctx);
    // Names are separated by spaces, one per binding child, and the last child is the return.
    // Example: "a b" with three children.
    const char* names = node->string;
    for (uint64_t i = 0; i + 1 < node->count; ++i) {
        const char* end = std::strchr(names, ' ');
        const std::size_t len = end ? static_cast<std::size_t>(end - names) : std::strlen(names);
        if (len >= 128) return xpath_fail(ctx, "Variable name too long in a let expression");
        char name[128];
        std::memcpy(name, names, len);
        name[len] = '\0';
        names = end ? end + 1 : names + len;
        ResultGuard v;
        v.r = xpath_eval_node(ctx, node->children[i]);
        if (!v.r) return nullptr;
        if (!scope.bind_result(name, v.r)) return nullptr;
    }
    return xpath_eval_node(ctx, node->children[node->count - 1]);
}

// ---- some and every -------------------------------------------------------------------------

Result* quantified(XpathContext* ctx, const XpathAstNode* node, bool some) noexcept {
    // Children 0 to m-1 are bindings, each with its name in string and its sequence as child 0;
    // the last child is the test.
    if (node->count < 2) return xpath_fail(ctx, "A quantified expression needs a binding");
    const uint64_t m = node->count - 1;
    for (uint64_t c = 0; c < m; ++c) {
        const XpathAstNode* b = node->children[c];
        if (!is_op(b, Op::quantified_binding) || !b->string || !*b->string || b->count < 1)
            return xpath_fail(ctx, "Malformed binding in a quantified expression");
    }
    // The levels are an explicit stack of nested loops. For `some $a in (1,2), $b in (3,4)`: $a=1,
    // then the $b sequence is evaluated and run 3 and 4; then back to $a=2, where the $b sequence
    // is evaluated anew.
    struct Level {
        Result* seq;
        uint64_t next;
    };
    Vector<Level> levels;
    try {
        levels.resize(m, Level{nullptr, 0});
    } catch (const std::bad_alloc&) {
        return oom(ctx);
    }
    // This guard frees the sequences still held when an error returns early; exhausted levels are
    // set to NULL so they are not freed again.
    struct FreeAll {
        Vector<Level>& l;
        ~FreeAll() {
            for (Level& x : l) xpath_result_free(x.seq);
        }
    } free_all{levels};
    VariableScope scope(ctx);
    // later clauses are evaluated under the bindings of the earlier ones, one level at a time
    uint64_t level = 0;
    levels[0].seq = xpath_eval_node(ctx, node->children[0]->children[0]);
    if (!levels[0].seq) return nullptr;
    for (;;) {
        Level& lv = levels[level];
        if (lv.next >= item_count(lv.seq)) {
            xpath_result_free(lv.seq);
            lv.seq = nullptr;
            if (level == 0) break;
            --level;
            continue;
        }
        const uint64_t i = lv.next++;
        if (!scope.bind(node->children[level]->string, range_value(ctx, lv.seq, i))) return nullptr;
        if (level + 1 < m) {
            ++level;
            levels[level].next = 0;
            levels[level].seq = xpath_eval_node(ctx, node->children[level]->children[0]);
            if (!levels[level].seq) return nullptr;
            continue;
        }
        Result* t = xpath_eval_node(ctx, node->children[m]);
        if (!t) return nullptr;
        const bool holds = xpath_result_to_boolean(t) != 0;
        xpath_result_free(t);
        // some stops at the first test that holds and every at the first that fails. Running out
        // of items gives false for some and true for every, which is also the answer for an empty
        // sequence.
        if (holds == some) {
            Result* r = xpath_result_boolean(some);
            return r ? r : oom(ctx);
        }
    }
    Result* r = xpath_result_boolean(!some);
    return r ? r : oom(ctx);
}

} // namespace

// Any other operator reaching here, such as a lone quantified_binding, is an error.
Result* eval_binding_op(XpathContext* ctx, const XpathAstNode* node) noexcept {
    switch (ast_op(node)) {
    case Op::if_:
        return conditional(ctx, node);
    case Op::for_:
        return for_expression(ctx, node);
    case Op::let:
        return let_expression(ctx, node);
    case Op::some:
        return quantified(ctx, node, true);
    case Op::every:
        return quantified(ctx, node, false);
    default:
        return xpath_fail(ctx, "A binding clause cannot stand on its own");
    }
}

} // namespace morvane::xpath
