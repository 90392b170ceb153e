// FLWOR evaluation: the for, let and window clauses walked depth first, the where filter, and
// either the return expression evaluated at once (no group by, no order by) or the bindings
// captured as tuples, then grouped, filtered again, ordered level by level and returned. Values
// are sequences shared between the tuples that captured them; a let value is made once per
// binding. Every failing expression fails the query with its message.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "xpath/eval/bindings.h"
#include "xpath/eval/sequences.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"
#include "xpath_functions/dates/datetime_arith.h"
#include "xquery/eval/run.h"

namespace morvane::xquery {

using namespace morvane::xpath;

namespace {

struct Binding {
    const char* name;
    Value value;
};

// One order key: its text, or none for an empty sequence; a date, time or dateTime also as
// its instant.
struct Key {
    String text;
    bool missing = true;
    bool temporal = false;
    bool string = false; // an xs:string value: sorts as text, also when it reads as a number
    double instant = 0; // seconds since 1970-01-01T00:00:00Z (a time: of that day)
};

// The instant of a key that is one xs:date, xs:time or xs:dateTime value; false for any other
// value. A value without a timezone counts as UTC.
bool temporal_key(const Result* r, double* instant) noexcept {
    if (r->type != ResultType::nodeset || !r->nodes || r->nodes->count != 1) return false;
    const void* item = r->nodes->items[0];
    if (item_kind(item) != NodeKind::item) return false;
    const std::string_view t = item_typed_text(static_cast<const ItemNode*>(item));
    const char letter = typed_letter(t);
    if (letter != 'T' && letter != 'E' && letter != 't') return false;
    const String lexical(t.substr(2));
    xpath_functions::DateTimeFields f{};
    if (!xpath_functions::datetime_read(lexical.c_str(), &f)) return false;
    const double days =
        f.has_date ? static_cast<double>(xpath_functions::days_from_civil(f.year, f.month, f.day))
                   : 0;
    *instant = days * 86400 + static_cast<double>(f.hour * 3600 + f.minute * 60) + f.second -
               (f.has_timezone ? f.offset_minutes * 60.0 : 0);
    return true;
}

struct Tuple {
    Vector<Binding> bindings;
    Vector<Key> keys;
};

// A new sequence holding one item of `r` (an atomic result becomes a typed item).
NodeSet* one_item(const XpathContext* ctx, const Result* r, uint64_t i) noexcept {
    if (r->type == ResultType::nodeset) return binding_set_of_item(r->nodes->items[i]);
    NodeSet* s = sequence_new(1);
    ItemNode* item = s ? sequence_item_of(ctx, r) : nullptr;
    if (!item || !nodeset_append_owned(s, item)) {
        if (item) xpath_record_free(item);
        nodeset_free(s);
        return nullptr;
    }
    return s;
}

uint64_t item_count(const Result* r) noexcept {
    if (r->type != ResultType::nodeset) return 1;
    return r->nodes ? r->nodes->count : 0;
}

NodeSet* integer_value(uint64_t v) {
    NodeSet* s = sequence_new(1);
    ItemNode* item = s ? integer_item_of(static_cast<int64_t>(v)) : nullptr;
    if (!item || !nodeset_append_owned(s, item)) {
        if (item) xpath_record_free(item);
        nodeset_free(s);
        throw std::bad_alloc();
    }
    return s;
}

// Items first to last of `items` as a new sequence.
NodeSet* slice(const NodeSet* items, uint64_t first, uint64_t last) {
    NodeSet* s = sequence_new(last - first + 1);
    if (!s) throw std::bad_alloc();
    for (uint64_t i = first; i <= last; ++i) {
        NodeSet* one = binding_set_of_item(items->items[i]);
        if (!one || !nodeset_take_all(s, one)) {
            nodeset_free(one);
            nodeset_free(s);
            throw std::bad_alloc();
        }
        nodeset_free(one);
    }
    return s;
}

// Appends copies of the items of `from` to `to`.
void append_copies(NodeSet* to, const NodeSet* from) {
    NodeSet* copy = nodeset_clone(from);
    if (!copy || !nodeset_take_all(to, copy)) {
        nodeset_free(copy);
        throw std::bad_alloc();
    }
    nodeset_free(copy);
}

class Flwor {
public:
    Flwor(XpathContext* ctx, const MorvaneXquery& q) : ctx_(ctx), q_(q), bindings_(ctx->variables) {
        streaming_ = q.group_names.empty() && q.order_specs.empty();
    }
    ~Flwor() {
        nodeset_free(out_);
        xpath_result_free(first_);
    }
    Flwor(const Flwor&) = delete;
    Flwor& operator=(const Flwor&) = delete;

    Result* run() {
        out_ = sequence_new();
        if (!out_) throw std::bad_alloc();
        bool ok = walk(0);
        if (ok && !streaming_) ok = group() && filter_groups() && order() && assemble();
        if (!ok) return nullptr;
        // a lone boolean, number or string is the result itself
        if (returned_ == 1 && first_ && first_->type != ResultType::nodeset) {
            Result* r = first_;
            first_ = nullptr;
            return r;
        }
        if (first_) {
            Result* held = first_;
            first_ = nullptr;
            append(held);
        }
        // the result takes the set, and frees it itself when it cannot be made
        NodeSet* set = out_;
        out_ = nullptr;
        Result* r = xpath_result_nodeset(set);
        if (!r) throw std::bad_alloc();
        return r;
    }

private:
    XpathContext* ctx_;
    const MorvaneXquery& q_;
    Bindings bindings_;
    bool streaming_;
    Vector<Binding> current_; // the bindings of the clauses walked so far
    Vector<Tuple> tuples_;
    NodeSet* out_ = nullptr;
    Result* first_ = nullptr; // the first return value, held back for the single-tuple case
    uint64_t returned_ = 0;

    bool bind(const char* name, Value value) {
        if (!bindings_.bind(name, value.get())) throw std::bad_alloc();
        current_.push_back({name, std::move(value)});
        return true;
    }
    void unbind(size_t mark, size_t count) {
        bindings_.undo(mark);
        current_.resize(count);
    }

    // The effective boolean value of `expr`: 1, 0, or -1 when it failed.
    int condition(const XpathAstNode* expr) {
        Result* r = xpath_eval_node(ctx_, expr);
        if (!r) return -1;
        const int holds = xpath_result_to_boolean(r) ? 1 : 0;
        xpath_result_free(r);
        return holds;
    }

    bool walk(size_t d) {
        if (d == q_.clauses.size()) return leaf();
        const FlworClause& c = q_.clauses[d];
        const size_t mark = bindings_.mark(), count = current_.size();
        if (c.kind == ClauseKind::let) {
            Result* r = xpath_eval_node(ctx_, c.expression.tree);
            if (!r) return false;
            NodeSet* s = sequence_new();
            const bool ok = s && sequence_append_result(ctx_, s, r);
            xpath_result_free(r);
            if (!ok) {
                nodeset_free(s);
                throw std::bad_alloc();
            }
            bind(c.variable.text, make_value(s));
            const bool walked = walk(d + 1);
            unbind(mark, count);
            return walked;
        }
        ResultGuard input{xpath_eval_node(ctx_, c.kind == ClauseKind::for_clause ? c.expression.tree
                                                                                 : c.input.tree)};
        if (!input) return false;
        if (c.kind == ClauseKind::for_clause) {
            const uint64_t n = item_count(input.r);
            for (uint64_t i = 0; i < n; ++i) {
                bind(c.variable.text, make_value(one_item(ctx_, input.r, i)));
                if (c.position_variable)
                    bind(c.position_variable.text, make_value(integer_value(i + 1)));
                const bool walked = walk(d + 1);
                unbind(mark, count);
                if (!walked) return false;
            }
            return true;
        }
        return window(c, input.r, d);
    }

    // Binds the start (or end) variable and its position variable for item i.
    void bind_bound(const NodeSet* items, uint64_t i, const Name& var, const Name& pos) {
        if (var) bind(var.text, make_value(binding_set_of_item(items->items[i])));
        if (pos) bind(pos.text, make_value(integer_value(i + 1)));
    }

    bool window(const FlworClause& c, Result* input, size_t d) {
        NodeSet* items = sequence_new();
        if (!items || !sequence_append_result(ctx_, items, input)) {
            nodeset_free(items);
            throw std::bad_alloc();
        }
        const Value all = make_value(items);
        const uint64_t n = items->count;
        const size_t mark = bindings_.mark(), count = current_.size();
        uint64_t s = 0;
        while (s < n) {
            if (c.start_condition) {
                bind_bound(items, s, c.start_variable, c.start_position_variable);
                const int holds = condition(c.start_condition.tree);
                unbind(mark, count);
                if (holds < 0) return false;
                if (!holds) {
                    ++s;
                    continue;
                }
            }
            // XQuery 3.1: the end condition is tested from the start item on
            uint64_t e = n - 1;
            if (!c.end_condition && !c.sliding) {
                // XQuery 3.1 section 3.12.4.1: without an end condition a tumbling window ends
                // just before the next item whose start condition holds
                for (uint64_t k = s + 1; k < n; ++k) {
                    int holds = 1;
                    if (c.start_condition) {
                        bind_bound(items, k, c.start_variable, c.start_position_variable);
                        holds = condition(c.start_condition.tree);
                        unbind(mark, count);
                    }
                    if (holds < 0) return false;
                    if (holds) {
                        e = k - 1;
                        break;
                    }
                }
            } else if (c.end_condition) {
                for (uint64_t k = s; k < n; ++k) {
                    bind_bound(items, s, c.start_variable, c.start_position_variable);
                    bind_bound(items, k, c.end_variable, c.end_position_variable);
                    const int holds = condition(c.end_condition.tree);
                    unbind(mark, count);
                    if (holds < 0) return false;
                    if (holds) {
                        e = k;
                        break;
                    }
                }
            }
            bind(c.window_variable.text, make_value(slice(items, s, e)));
            bind_bound(items, s, c.start_variable, c.start_position_variable);
            bind_bound(items, e, c.end_variable, c.end_position_variable);
            const bool walked = walk(d + 1);
            unbind(mark, count);
            if (!walked) return false;
            s = c.sliding ? s + 1 : e + 1;
        }
        return true;
    }

    bool leaf() {
        if (q_.where_before_grouping) {
            const int holds = condition(q_.where_before_grouping.tree);
            if (holds <= 0) return holds == 0;
        }
        if (streaming_) return deliver(xpath_eval_node(ctx_, q_.return_expression.tree));
        Tuple t;
        t.bindings = current_;
        tuples_.push_back(std::move(t));
        return true;
    }

    // Binds a captured tuple; the caller undoes it.
    void bind_tuple(const Tuple& t) {
        for (const Binding& b : t.bindings)
            if (!bindings_.bind(b.name, b.value.get())) throw std::bad_alloc();
    }

    bool group() {
        if (q_.group_names.empty()) return true;
        struct Group {
            Vector<size_t> members;
            Vector<Value> components; // the first member's atomized keys, with their types
        };
        Vector<Group> groups;
        struct KeyHash {
            size_t operator()(const String& s) const noexcept {
                return std::hash<std::string_view>()(std::string_view(s));
            }
        };
        HashMap<String, size_t, KeyHash> index;
        for (size_t i = 0; i < tuples_.size(); ++i) {
            const size_t mark = bindings_.mark();
            bind_tuple(tuples_[i]);
            String key;
            Vector<Value> components;
            bool ok = true;
            for (const Expr& k : q_.group_keys) {
                ResultGuard r{xpath_eval_node(ctx_, k.tree)};
                if (!r) {
                    ok = false;
                    break;
                }
                TextGuard text{xpath_result_to_string(r.r)};
                if (!text.p) throw std::bad_alloc();
                key.append(text.p);
                key.push_back('\x01');
                components.push_back(key_value(r.r, text.p));
            }
            bindings_.undo(mark);
            if (!ok) return false;
            auto [at, added] = index.emplace(key, groups.size());
            if (added) groups.push_back({{}, std::move(components)});
            groups[at->second].members.push_back(i);
        }
        Vector<Tuple> merged;
        merged.reserve(groups.size());
        for (const Group& g : groups) {
            Tuple t;
            const Tuple& first = tuples_[g.members[0]];
            for (size_t v = 0; v < first.bindings.size(); ++v) {
                NodeSet* all = sequence_new();
                if (!all) throw std::bad_alloc();
                Value value = make_value(all);
                for (size_t m : g.members) append_copies(all, tuples_[m].bindings[v].value.get());
                t.bindings.push_back({first.bindings[v].name, std::move(value)});
            }
            for (size_t k = 0; k < q_.group_names.size(); ++k)
                t.bindings.push_back({q_.group_names[k].text, g.components[k]});
            merged.push_back(std::move(t));
        }
        tuples_ = std::move(merged);
        return true;
    }

    // A grouping variable's value: an atomic key as it is (its type kept), a key of nodes as
    // their text.
    Value key_value(Result* r, const char* text) {
        bool atomic = r->type != ResultType::nodeset;
        if (!atomic && r->nodes) {
            atomic = true;
            for (uint64_t i = 0; i < r->nodes->count && atomic; ++i)
                atomic = item_kind(r->nodes->items[i]) == NodeKind::item;
        }
        if (!atomic) return make_value(binding_set_of_text(text, std::strlen(text)));
        NodeSet* s = sequence_new();
        if (!s || !sequence_append_result(ctx_, s, r)) {
            nodeset_free(s);
            throw std::bad_alloc();
        }
        return make_value(s);
    }

    bool filter_groups() {
        if (!q_.where_after_grouping) return true;
        Vector<Tuple> kept;
        for (Tuple& t : tuples_) {
            const size_t mark = bindings_.mark();
            bind_tuple(t);
            const int holds = condition(q_.where_after_grouping.tree);
            bindings_.undo(mark);
            if (holds < 0) return false;
            if (holds) kept.push_back(std::move(t));
        }
        tuples_ = std::move(kept);
        return true;
    }

    // Key comparison of two key texts of one spec: instants when both are dates or times,
    // numbers when both read as numbers (and the spec's keys are not strings), else bytes; a
    // missing key sorts last, or first with empty least; descending turns it round.
    static int compare(const OrderSpec& spec, const Key& a, const Key& b) noexcept {
        int c = 0;
        if (a.missing || b.missing) {
            c = a.missing == b.missing ? 0 : (a.missing ? 1 : -1);
            if (spec.empty_least) c = -c;
        } else {
            double x = 0, y = 0;
            if (a.temporal && b.temporal) {
                c = a.instant < b.instant ? -1 : a.instant > b.instant ? 1 : 0;
            } else if (!a.string && !b.string && number(a.text, &x) && number(b.text, &y)) {
                // NaN sorts below every number, above them with a written "empty greatest"
                const bool nx = std::isnan(x), ny = std::isnan(y);
                const int nan_side = spec.empty_greatest ? 1 : -1;
                c = nx || ny ? (nx == ny ? 0 : (nx ? nan_side : -nan_side))
                             : (x < y   ? -1
                                : x > y ? 1
                                        : 0);
            } else {
                const int s = std::strcmp(a.text.c_str(), b.text.c_str());
                c = s < 0 ? -1 : s > 0 ? 1 : 0;
            }
        }
        return spec.descending ? -c : c;
    }
    // A key that is one xs:string: a string result or a sequence of one string item (a node's
    // value is untyped and reads as a number when it can).
    static bool string_key(const Result* r) noexcept {
        if (r->type == ResultType::string) return true;
        if (r->type != ResultType::nodeset || !r->nodes || r->nodes->count != 1) return false;
        const void* item = r->nodes->items[0];
        return item_kind(item) == NodeKind::item &&
               item_letter(static_cast<const ItemNode*>(item)) == 0;
    }
    static bool number(const String& text, double* out) noexcept {
        if (text.empty()) return false;
        char* end = nullptr;
        *out = std::strtod(text.c_str(), &end);
        return end && *end == '\0';
    }

    bool order() {
        const auto& specs = q_.order_specs;
        if (specs.empty() || tuples_.empty()) return true;
        for (size_t i = 0; i < tuples_.size(); ++i) {
            Tuple& t = tuples_[i];
            const size_t mark = bindings_.mark();
            bind_tuple(t);
            t.keys.resize(specs.size());
            bool ok = true;
            for (size_t k = 0; k < specs.size() && ok; ++k) {
                ResultGuard r{xpath_eval_node(ctx_, specs[k].key.tree)};
                if (!r) {
                    ok = false;
                    break;
                }
                if (r->type == ResultType::nodeset && item_count(r.r) == 0) continue;
                t.keys[k].string = string_key(r.r);
                TextGuard text{xpath_result_to_string(r.r)};
                if (!text.p) throw std::bad_alloc();
                t.keys[k].text = text.p;
                t.keys[k].missing = false;
                t.keys[k].temporal = temporal_key(r.r, &t.keys[k].instant);
            }
            bindings_.undo(mark);
            if (!ok) return false;
        }
        uint64_t levels = 0;
        for (const OrderSpec& s : specs) levels = std::max(levels, s.level + 1);
        for (uint64_t level = 0; level < levels; ++level) {
            std::stable_sort(tuples_.begin(), tuples_.end(), [&](const Tuple& a, const Tuple& b) {
                for (size_t k = 0; k < specs.size(); ++k) {
                    if (specs[k].level != level) continue;
                    const int c = compare(specs[k], a.keys[k], b.keys[k]);
                    if (c) return c < 0;
                }
                return false;
            });
        }
        return true;
    }

    bool assemble() {
        for (const Tuple& t : tuples_) {
            const size_t mark = bindings_.mark();
            bind_tuple(t);
            const bool ok = deliver(xpath_eval_node(ctx_, q_.return_expression.tree));
            bindings_.undo(mark);
            if (!ok) return false;
        }
        return true;
    }

    // One return value (taken): appended as it is; the first is held back.
    bool deliver(Result* value) {
        if (!value) return false;
        if (++returned_ == 1) {
            first_ = value;
            return true;
        }
        if (first_) {
            Result* held = first_;
            first_ = nullptr;
            if (!append(held)) {
                xpath_result_free(value);
                return false;
            }
        }
        return append(value);
    }

    bool append(Result* value) {
        const bool ok = sequence_append_result(ctx_, out_, value);
        xpath_result_free(value);
        if (!ok) throw std::bad_alloc();
        return true;
    }
};

} // namespace

Result* flwor_evaluate(XpathContext* ctx, const MorvaneXquery& query) {
    Flwor flwor(ctx, query);
    return flwor.run();
}

} // namespace morvane::xquery
