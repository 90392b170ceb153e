// Operator nodes of the tree evaluator: the entry rules and the dispatch to the families, logic,
// comparisons, node comparisons, arithmetic on numbers and the union. Families not built yet
// answer with a message.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/dom/attributes.h"
#include "core/dom/namespaces.h"
#include "xpath/eval/compare.h"
#include "xpath/eval/context.h"
#include "xpath/eval/invariants.h"
#include "xpath/eval/order.h"
#include "xpath/eval/sequences.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/convert.h"
#include "xpath/values/decimal.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

namespace {

// Frees both results on every path out.
struct Operands {
    Result* left = nullptr;
    Result* right = nullptr;
    ~Operands() {
        xpath_result_free(left);
        xpath_result_free(right);
    }
};

Result* oom(XpathContext* ctx) noexcept {
    return xpath_fail(ctx, "Out of memory evaluating an operator");
}

Result* boolean(XpathContext* ctx, bool v) noexcept {
    Result* r = xpath_result_boolean(v);
    return r ? r : oom(ctx);
}

Result* number(XpathContext* ctx, double v) noexcept {
    Result* r = xpath_result_number(v);
    return r ? r : oom(ctx);
}

bool empty_sequence(const Result* r) noexcept {
    return r->type == ResultType::nodeset && (!r->nodes || r->nodes->count == 0);
}

const void* first_item(const Result* r) noexcept {
    if (r->type != ResultType::nodeset || !r->nodes || r->nodes->count == 0) return nullptr;
    return r->nodes->items[0];
}

Result* node_comparison(XpathContext* ctx, Op op, const Result* l, const Result* r) noexcept {
    const void* a = first_item(l);
    const void* b = first_item(r);
    if (!a || !b) return boolean(ctx, false);
    if (op == Op::is) {
        if (item_kind(a) != NodeKind::item && item_kind(b) != NodeKind::item)
            return boolean(ctx, xpath_same_node(a, b));
        if (item_kind(a) != item_kind(b)) return boolean(ctx, false);
        char* ta = xpath_node_string_value(a);
        char* tb = xpath_node_string_value(b);
        const bool ok = ta && tb;
        const bool same = ok && std::strcmp(ta, tb) == 0;
        heap_free(ta);
        heap_free(tb);
        return ok ? boolean(ctx, same) : oom(ctx);
    }
    const int c = xpath_document_order_compare(ctx, a, b);
    if (c == -2) return oom(ctx);
    if (c == 0) return boolean(ctx, false);
    return boolean(ctx, op == Op::precedes ? c < 0 : c > 0);
}

Result* integer_overflow(XpathContext* ctx, const char* what) noexcept {
    std::snprintf(ctx->error_code, sizeof ctx->error_code, "FOAR0002");
    return xpath_fail(ctx, "FOAR0002: integer %s overflows 64 bits", what);
}

Result* exact_integer_result(XpathContext* ctx, int64_t v) noexcept {
    Result* r = xpath_result_number(static_cast<double>(v));
    if (!r) return oom(ctx);
    r->exact_integer_flag = 1;
    r->exact_integer = v;
    return r;
}

// +, -, *, idiv and mod of two exact integers, exact; overflow fails with FOAR0002. `handled`
// stays false for what the double arithmetic answers (div, and mod by zero, which is NaN).
Result* integer_arithmetic(XpathContext* ctx, Op op, int64_t a, int64_t b, bool* handled) noexcept {
    *handled = true;
    int64_t v = 0;
    switch (op) {
    case Op::add:
        if (__builtin_add_overflow(a, b, &v)) return integer_overflow(ctx, "addition");
        return exact_integer_result(ctx, v);
    case Op::sub:
        if (__builtin_sub_overflow(a, b, &v)) return integer_overflow(ctx, "subtraction");
        return exact_integer_result(ctx, v);
    case Op::mul:
        if (__builtin_mul_overflow(a, b, &v)) return integer_overflow(ctx, "multiplication");
        return exact_integer_result(ctx, v);
    case Op::idiv:
        if (b == 0) break; // the double road reports the division by zero
        if (a == INT64_MIN && b == -1) return integer_overflow(ctx, "division");
        return exact_integer_result(ctx, a / b);
    case Op::mod:
        if (b == 0) break;
        if (b == -1) return exact_integer_result(ctx, 0);
        return exact_integer_result(ctx, a % b); // the sign follows the dividend
    default:
        break;
    }
    *handled = false;
    return nullptr;
}

// An integer quotient as an exact integer: FOAR0002 past 64 bits.
Result* decimal_integer_result(XpathContext* ctx, const Decimal& q) noexcept {
    int64_t v = 0;
    const char* end = q.digits.data() + q.digits.size();
    const auto e = std::from_chars(q.digits.data(), end, v);
    if (q.digits.empty()) return exact_integer_result(ctx, 0);
    if (e.ec != std::errc() || e.ptr != end) return integer_overflow(ctx, "division");
    return exact_integer_result(ctx, q.negative ? -v : v);
}

// The arithmetic operators where one operand is an xs:decimal and the other a decimal or an
// exact integer: exact, a quotient to kDecimalQuotientPlaces places, idiv and mod on the
// digits. `handled` stays false for what the double arithmetic answers (a double or float
// operand, a zero divisor).
Result* decimal_arithmetic(XpathContext* ctx, Op op, const Result* l, const Result* r,
                           bool* handled) noexcept {
    *handled = false;
    if (op != Op::add && op != Op::sub && op != Op::mul && op != Op::div && op != Op::idiv &&
        op != Op::mod)
        return nullptr;
    if (!is_decimal_result(l) && !is_decimal_result(r)) return nullptr;
    try {
        Decimal a, b;
        if (!number_result_decimal(l, &a) || !number_result_decimal(r, &b)) return nullptr;
        const bool divides = op == Op::div || op == Op::idiv || op == Op::mod;
        if (divides && decimal_is_zero(b)) return nullptr;
        *handled = true;
        if (op == Op::idiv) return decimal_integer_result(ctx, decimal_idiv(a, b));
        const Decimal v = op == Op::add   ? decimal_add(a, b)
                          : op == Op::sub ? decimal_sub(a, b)
                          : op == Op::mul ? decimal_mul(a, b)
                          : op == Op::div ? decimal_div(a, b)
                                          : decimal_mod(a, b);
        Result* out = decimal_result(v);
        return out ? out : oom(ctx);
    } catch (const std::bad_alloc&) {
        *handled = true;
        return oom(ctx);
    }
}

bool integer_or_decimal(const Result* r) noexcept {
    return r->type == ResultType::number && (r->exact_integer_flag || is_decimal_result(r));
}

// A decimal made as one (xs:decimal(), a cast, a decimal item, decimal arithmetic) carries
// its digits; a short decimal literal outside a query is an XPath 1.0 number.
bool made_decimal(const Result* r) noexcept {
    return is_decimal_result(r) && r->cached_text;
}

// div, idiv and mod by zero between integers and decimals: FOAR0001 in a query and whenever a
// made decimal takes part, as a decimal has no infinity or NaN. Elsewhere XPath 1.0 numbers
// keep their IEEE answers (5 mod 0 is NaN).
bool decimal_division_by_zero(const XpathContext* ctx, Op op, const Result* l,
                              const Result* r) noexcept {
    if (op != Op::div && op != Op::idiv && op != Op::mod) return false;
    if (!integer_or_decimal(l) || !integer_or_decimal(r) || r->number != 0) return false;
    if (r->exact_integer_flag ? r->exact_integer != 0
                              : r->cached_text && decimal_text_compare(r->cached_text, "0") != 0)
        return false; // a decimal below the smallest double is no zero
    return ctx->xpath2_semantics || made_decimal(l) || made_decimal(r);
}

Result* arithmetic(XpathContext* ctx, Op op, const Result* l, const Result* r) noexcept {
    if (decimal_division_by_zero(ctx, op, l, r)) {
        std::snprintf(ctx->error_code, sizeof ctx->error_code, "FOAR0001");
        return xpath_fail(ctx, "FOAR0001: %s by zero",
                          op == Op::div ? "division" : op == Op::idiv ? "integer division" : "modulus");
    }
    if (l->type == ResultType::number && r->type == ResultType::number && l->exact_integer_flag &&
        r->exact_integer_flag) {
        bool handled = false;
        Result* exact = integer_arithmetic(ctx, op, l->exact_integer, r->exact_integer, &handled);
        if (handled) return exact;
    }
    if (l->type == ResultType::number && r->type == ResultType::number) {
        bool handled = false;
        Result* exact = decimal_arithmetic(ctx, op, l, r, &handled);
        if (handled) return exact;
    }
    const double a = xpath_result_to_number(l), b = xpath_result_to_number(r);
    switch (op) {
    case Op::add: return number(ctx, a + b);
    case Op::sub: return number(ctx, a - b);
    case Op::mul: return number(ctx, a * b);
    case Op::div: return number(ctx, a / b);
    case Op::mod: return number(ctx, std::fmod(a, b)); // the sign follows the dividend
    case Op::idiv: {
        if (b == 0) {
            std::snprintf(ctx->error_code, sizeof ctx->error_code, "FOAR0001");
            return xpath_fail(ctx, "FOAR0001: integer division by zero");
        }
        if (std::isnan(a) || std::isnan(b) || std::isinf(a)) {
            std::snprintf(ctx->error_code, sizeof ctx->error_code, "FOAR0002");
            return xpath_fail(ctx, "FOAR0002: integer division of NaN or infinity");
        }
        return number(ctx, std::trunc(a / b));
    }
    default: return oom(ctx);
    }
}

// A one-item sequence holding a date, time, dateTime or duration item (as a range variable
// bound by `for` holds it) becomes that value as a typed string, so arithmetic reads it
// whichever clause bound it; anything else comes back unchanged.
Result* unwrap_temporal(Result* r) noexcept {
    const void* it = first_item(r);
    if (!it || r->nodes->count != 1 || item_kind(it) != NodeKind::item) return r;
    const std::string_view t = item_typed_text(static_cast<const ItemNode*>(it));
    const char letter = typed_letter(t);
    if (letter != 'd' && letter != 'T' && letter != 'E' && letter != 't') return r;
    Result* value = xpath_result_string_copy(t.substr(2));
    if (!value) return r; // the caller's arithmetic reads the sequence as before
    for (const TypeLetter& row : kTypeLetters)
        if (row.letter == letter) {
            value->type_name = row.name;
            break;
        }
    xpath_result_free(r);
    return value;
}

Result* union_of(XpathContext* ctx, Result* l, Result* r) noexcept {
    if (l->type != ResultType::nodeset || r->type != ResultType::nodeset)
        return xpath_fail(ctx, "The operands of a union must be node-sets");
    NodeSet* out = nodeset_new((l->nodes ? l->nodes->count : 0) + (r->nodes ? r->nodes->count : 0));
    if (!out) return oom(ctx);
    out->owns_attributes = out->owns_namespaces = out->owns_items = 1;
    if (!nodeset_take_all(out, l->nodes) || !nodeset_take_all(out, r->nodes) ||
        nodeset_sort_document_order(ctx, out, 0) != 0) {
        nodeset_free(out);
        return oom(ctx);
    }
    Result* res = xpath_result_nodeset(out);
    return res ? res : oom(ctx);
}

// `@name = 'text'` and `@name != 'text'` at an element answer from the element's attributes
// directly, without making attribute nodes: -1 when the shape does not apply.
int attribute_literal_compare(XpathContext* ctx, uint32_t code, const XpathAstNode* node) noexcept {
    const XpathAstNode* l = node->children[0];
    const XpathAstNode* r = node->children[1];
    if (r->kind != AstKind::string || l->kind != AstKind::step || l->axis != Axis::attribute ||
        l->count != 1 || !ctx->node || item_kind(ctx->node) != NodeKind::element)
        return -1;
    const XpathAstNode* test = l->children[0];
    if (test->kind != AstKind::name_test || test->prefix || !test->string ||
        std::strchr(test->string, ':') || is_xmlns_attribute_name(test->string))
        return -1;
    auto* e = static_cast<MorvaneElement*>(ctx->node);
    const char* want = r->string ? r->string : "";
    uint32_t left = e->attribute_count;
    for (MorvaneAttribute* a = e->first_attribute; a && left; a = a->next, --left) {
        if (!a->name || std::strcmp(a->name, test->string) != 0) continue;
        const bool equal = std::strcmp(attribute_read_value(a), want) == 0;
        if (equal == (code == 2)) return 1;
    }
    return 0;
}

// = and != with a variable on one side that holds a node-set or sequence: the other side is
// compared with the set where the variable holds it, through a lookup kept for the evaluation
// (both operators are symmetric), so that `let $s := ... return //x[@i = $s]` reads the set
// once rather than copying and reading it for every node. False when the shape does not apply
// and the operands are evaluated as usual.
bool compare_with_variable_set(XpathContext* ctx, uint32_t code, const XpathAstNode* node,
                               Result** out) noexcept {
    if (!ctx->invariants || !ctx->variables) return false;
    const int side = node->children[1]->kind == AstKind::variable   ? 1
                     : node->children[0]->kind == AstKind::variable ? 0
                                                                    : -1;
    if (side < 0) return false;
    const char* name = node->children[side]->string;
    const XpathVariable* v = xpath_variable_set_find(ctx->variables, name);
    if (!v || v->value.type != ValueType::nodeset || !v->value.nodes) return false;
    ResultGuard other;
    other.r = xpath_eval_node(ctx, node->children[1 - side]);
    if (!other.r) {
        *out = nullptr;
        return true;
    }
    // the operand may have bound and restored the name: read its record again
    v = xpath_variable_set_find(ctx->variables, name);
    if (!v || v->value.type != ValueType::nodeset || !v->value.nodes) {
        *out = xpath_fail(ctx, "Undefined variable: %s", name ? name : "");
        return true;
    }
    SetLookup** lookup = ctx->invariants->variable_lookup(v->stamp, v->value.nodes);
    const int c = xpath_compare_with_set(ctx, code, other.r, v->value.nodes, lookup);
    *out = c < 0 ? nullptr : boolean(ctx, c == 1);
    return true;
}

} // namespace

Result* xpath_eval_operator(XpathContext* ctx, const XpathAstNode* node) noexcept {
    if (!ctx || !node) return nullptr;
    const auto code = static_cast<uint32_t>(node->number);
    const Op op = static_cast<Op>(code);
    const bool binary = code <= 14 || op == Op::is || op == Op::precedes || op == Op::follows;
    if (op == Op::sequence && node->count == 0) {
        Result* empty = xpath_result_nodeset(nullptr); // ()
        return empty ? empty : oom(ctx);
    }
    switch (op) {
    case Op::if_:
    case Op::for_:
    case Op::let:
    case Op::some:
    case Op::every:
    case Op::quantified_binding: return eval_binding_op(ctx, node);
    case Op::range:
    case Op::map:
    case Op::concat:
    case Op::sequence:
    case Op::intersect:
    case Op::except: return eval_sequence_op(ctx, node);
    case Op::switch_:
    case Op::typeswitch:
    case Op::try_: return eval_branch_op(ctx, node);
    case Op::instance_of:
    case Op::castable:
    case Op::cast:
    case Op::treat: return eval_type_op(ctx, node);
    case Op::map_constructor:
    case Op::square_array:
    case Op::curly_array:
    case Op::lookup:
    case Op::inline_function:
    case Op::function_ref:
    case Op::dynamic_call: return eval_map_op(ctx, node);
    case Op::element:
    case Op::attribute:
    case Op::text:
    case Op::document:
    case Op::pi:
    case Op::comment: return eval_constructor_op(ctx, node);
    default: break;
    }
    if (!binary && op != Op::negate)
        return xpath_fail(ctx, "Operator '%s' is not supported yet", op_name(code));
    if (node->count < (binary ? 2u : 1u))
        return xpath_fail(ctx, "Operator '%s' is missing an operand", op_name(code));
    const bool value_comparison = is_value_comparison(node);
    if ((code == 2 || code == 3) && !value_comparison) {
        const int quick = attribute_literal_compare(ctx, code, node);
        if (quick >= 0) return boolean(ctx, quick == 1);
        Result* compared = nullptr;
        if (compare_with_variable_set(ctx, code, node, &compared)) return compared;
    }
    Operands v;
    v.left = xpath_eval_node(ctx, node->children[0]);
    if (!v.left) return nullptr;
    if (op == Op::negate) {
        v.left = xpath_result_unwrap_number(v.left);
        // zero stays a double: -(0) is the negative zero that 1 div -(0) reads
        if (v.left->type == ResultType::number && v.left->exact_integer_flag &&
            v.left->exact_integer != 0) {
            if (v.left->exact_integer == INT64_MIN) return integer_overflow(ctx, "negation");
            return exact_integer_result(ctx, -v.left->exact_integer);
        }
        if (is_decimal_result(v.left)) {
            // a decimal keeps its digits and its type
            try {
                Decimal d;
                if (number_result_decimal(v.left, &d)) {
                    d.negative = !d.negative && !decimal_is_zero(d);
                    Result* out = decimal_result(d);
                    return out ? out : oom(ctx);
                }
            } catch (const std::bad_alloc&) {
                return oom(ctx);
            }
        }
        return number(ctx, -xpath_result_to_number(v.left));
    }
    if (op == Op::or_ || op == Op::and_) {
        const bool l = xpath_result_to_boolean(v.left) != 0;
        if (op == Op::or_ ? l : !l) return boolean(ctx, l);
        v.right = xpath_eval_node(ctx, node->children[1]);
        if (!v.right) return nullptr;
        return boolean(ctx, xpath_result_to_boolean(v.right) != 0);
    }
    if ((code == 2 || code == 3) && !value_comparison &&
        node->children[1]->kind == AstKind::absolute_path) {
        // a path kept for the evaluation is compared as it is kept, and read once for all
        SetLookup** lookup = nullptr;
        if (const NodeSet* kept = xpath_kept_path_nodes(ctx, node->children[1], &lookup)) {
            const int c = xpath_compare_with_set(ctx, code, v.left, kept, lookup);
            return c < 0 ? nullptr : boolean(ctx, c == 1);
        }
    }
    v.right = xpath_eval_node(ctx, node->children[1]);
    if (!v.right) return nullptr;
    if (code >= 2 && code <= 7) {
        if (value_comparison && (empty_sequence(v.left) || empty_sequence(v.right))) {
            Result* empty = xpath_result_nodeset(nullptr);
            return empty ? empty : oom(ctx);
        }
        const int c = value_comparison ? xpath_compare_values(ctx, code, v.left, v.right)
                                       : xpath_compare_results(ctx, code, v.left, v.right);
        return c < 0 ? nullptr : boolean(ctx, c == 1);
    }
    if (code >= 8 && code <= 13) {
        v.left = xpath_result_unwrap_number(unwrap_temporal(v.left));
        v.right = xpath_result_unwrap_number(unwrap_temporal(v.right));
        if (v.left->type == ResultType::string || v.right->type == ResultType::string) {
            bool handled = false;
            Result* t = eval_temporal_arithmetic(ctx, code, v.left, v.right, &handled);
            if (handled) return t;
        }
        return arithmetic(ctx, op, v.left, v.right);
    }
    if (op == Op::union_) return union_of(ctx, v.left, v.right);
    return node_comparison(ctx, op, v.left, v.right);
}

} // namespace morvane::xpath
