// Integer ranges read from their bounds: the bounds themselves (64-bit integers, never cut),
// subsequences and reversals of a range, and the one place a range becomes a list of items.
#include "xpath/eval/ranges.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/runtime/platform.h"
#include "xpath/eval/sequences.h"
#include "xpath/functions/function_table.h"
#include "xpath/values/convert.h"

namespace morvane::xpath {

namespace {

// What one member of a range list costs: the slot, the item record, its text and the
// allocator's overhead.
constexpr uint64_t kBytesPerListedMember = 100;

Result* fail_code(XpathContext* ctx, const char* code, const char* what,
                  const char* text) noexcept {
    std::snprintf(ctx->error_code, sizeof ctx->error_code, "%s", code);
    return xpath_fail(ctx, "%s: a range bound %s: '%.64s'", code, what, text);
}

// Whether `call` names the built-in function `name` with `arity` arguments: a document's own
// function of that name (or one of a transformation) is another function.
bool calls_builtin(const XpathContext* ctx, const XpathAstNode* call, std::string_view name,
                   uint64_t min_arity, uint64_t max_arity) noexcept {
    if (!call || call->kind != AstKind::function_call || !call->string) return false;
    std::string_view written(call->string);
    if (written.substr(0, 3) == "fn:") written.remove_prefix(3);
    if (written != name || call->count < min_arity || call->count > max_arity) return false;
    if (!ctx->functions) return false;
    const FunctionEntry* used = function_table_find(ctx->functions, name);
    const FunctionEntry* builtin = function_table_find(function_table_default(), name);
    return used && builtin && used->callback == builtin->callback;
}

// Reads a decimal integer text (sign and digits, blanks around); 1 done, 0 no such text,
// -1 beyond 64 bits.
int read_integer_text(std::string_view t, int64_t* out) noexcept {
    while (!t.empty() &&
           (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r'))
        t.remove_prefix(1);
    while (!t.empty() &&
           (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
        t.remove_suffix(1);
    std::string_view digits = t;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty()) return 0;
    for (const char c : digits)
        if (c < '0' || c > '9') return 0;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), *out);
    if (ec == std::errc::result_out_of_range) return -1;
    return ec == std::errc() && end == t.data() + t.size() ? 1 : 0;
}

// A double that is a whole number within 64 bits; false with the message otherwise.
bool integer_of_double(XpathContext* ctx, double v, const char* text, int64_t* out) noexcept {
    if (std::isnan(v) || std::trunc(v) != v) {
        fail_code(ctx, "XPTY0004", "must be an integer", text);
        return false;
    }
    // 2^63 is the first double past the largest 64-bit integer
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) {
        fail_code(ctx, "FOAR0002", "is beyond 64-bit integers", text);
        return false;
    }
    *out = static_cast<int64_t>(v);
    return true;
}

// One bound: 1 with the integer, 0 for the empty sequence, -1 failed (message set).
int read_bound(XpathContext* ctx, const Result* r, int64_t* out) noexcept {
    switch (r->type) {
    case ResultType::number: {
        if (r->exact_integer_flag) {
            *out = r->exact_integer;
            return 1;
        }
        char buf[40];
        const auto e = std::to_chars(buf, buf + sizeof buf - 1, r->number);
        *e.ptr = '\0';
        return integer_of_double(ctx, r->number, buf, out) ? 1 : -1;
    }
    case ResultType::boolean:
        fail_code(ctx, "XPTY0004", "must be an integer", r->boolean ? "true" : "false");
        return -1;
    case ResultType::nodeset:
        if (!r->nodes || r->nodes->count == 0) return 0;
        if (r->nodes->count > 1) {
            std::snprintf(ctx->error_code, sizeof ctx->error_code, "XPTY0004");
            xpath_fail(ctx, "XPTY0004: a range bound must be one integer, not %llu items",
                       static_cast<unsigned long long>(r->nodes->count));
            return -1;
        }
        break;
    default:
        break;
    }
    TextGuard text(xpath_result_to_string(r));
    if (!text) {
        xpath_fail(ctx, "Out of memory reading a range bound");
        return -1;
    }
    const int exact = read_integer_text(text.view(), out);
    if (exact > 0) return 1;
    if (exact < 0) {
        fail_code(ctx, "FOAR0002", "is beyond 64-bit integers", text.get());
        return -1;
    }
    return integer_of_double(ctx, xpath_parse_number(text.view()), text.get(), out) ? 1 : -1;
}

bool bounds_view(XpathContext* ctx, const XpathAstNode* range, RangeView* out) noexcept {
    ResultGuard l(xpath_eval_node(ctx, range->children[0]));
    if (!l) return false;
    ResultGuard r(xpath_eval_node(ctx, range->children[1]));
    if (!r) return false;
    int64_t from = 0, to = 0;
    const int a = read_bound(ctx, l.get(), &from);
    if (a < 0) return false;
    const int b = read_bound(ctx, r.get(), &to);
    if (b < 0) return false;
    *out = RangeView{};
    if (a == 0 || b == 0 || from > to) return true;
    const uint64_t span = static_cast<uint64_t>(to) - static_cast<uint64_t>(from);
    if (span >= static_cast<uint64_t>(INT64_MAX)) {
        std::snprintf(ctx->error_code, sizeof ctx->error_code, "FOAR0002");
        xpath_fail(ctx,
                   "FOAR0002: the range %lld to %lld has more members than a 64-bit "
                   "integer counts",
                   static_cast<long long>(from), static_cast<long long>(to));
        return false;
    }
    out->first = from;
    out->count = span + 1;
    return true;
}

bool argument_number(XpathContext* ctx, const XpathAstNode* arg, double* out) noexcept {
    ResultGuard r(xpath_eval_node(ctx, arg));
    if (!r) return false;
    *out = xpath_result_to_number(r.get());
    return true;
}

} // namespace

bool is_range_expression(const XpathContext* ctx, const XpathAstNode* node) noexcept {
    // each level is a node of a parsed tree, whose height the parser bounds
    if (!ctx || !node) return false;
    if (is_op(node, Op::range)) return node->count >= 2;
    if (calls_builtin(ctx, node, "subsequence", 2, 3) || calls_builtin(ctx, node, "reverse", 1, 1))
        return is_range_expression(ctx, node->children[0]);
    return false;
}

bool range_view_eval(XpathContext* ctx, const XpathAstNode* node, RangeView* out) noexcept {
    if (is_op(node, Op::range)) return bounds_view(ctx, node, out);
    if (!node || node->kind != AstKind::function_call || node->count == 0 ||
        !range_view_eval(ctx, node->children[0], out))
        return false;
    if (node->count == 1) { // reverse
        range_view_reverse(out);
        return true;
    }
    return range_view_subsequence(ctx, out, node->children + 1, node->count - 1);
}

bool range_view_subsequence(XpathContext* ctx, RangeView* view, XpathAstNode* const* args,
                            uint64_t n) noexcept {
    double start = 0, length = 0;
    if (!argument_number(ctx, args[0], &start)) return false;
    if (n >= 2 && !argument_number(ctx, args[1], &length)) return false;
    // positions p with round(start) <= p < round(start) + round(length), p from 1 to count
    const double s = std::floor(start + 0.5);
    const double end_all = static_cast<double>(view->count) + 1;
    double e = end_all;
    if (n >= 2) e = std::isnan(length) ? s : s + std::floor(length + 0.5);
    const double lo = std::max(s, 1.0), hi = std::min(e, end_all);
    if (std::isnan(lo) || std::isnan(hi) || !(hi > lo)) {
        view->count = 0;
        return true;
    }
    // both are whole numbers from 1 to count + 1
    const auto lo_i = static_cast<uint64_t>(lo), hi_i = static_cast<uint64_t>(hi);
    view->first = view->at(lo_i - 1);
    view->count = hi_i - lo_i;
    return true;
}

NodeSet* range_list(XpathContext* ctx, const RangeView& view) noexcept {
    const uint64_t most = physical_memory_bytes() / kBytesPerListedMember;
    if (view.count > most) {
        std::snprintf(ctx->error_code, sizeof ctx->error_code, "XPDY0130");
        xpath_fail(ctx,
                   "XPDY0130: the range %lld to %lld has %llu members, more than a list of them "
                   "could hold in this machine's memory",
                   static_cast<long long>(view.first), static_cast<long long>(view.last()),
                   static_cast<unsigned long long>(view.count));
        return nullptr;
    }
    // the array grows as items come; a first guess keeps small ranges in one block
    NodeSet* out = sequence_new(view.count < (uint64_t{1} << 16) ? view.count : uint64_t{1} << 16);
    for (uint64_t i = 0; out && i < view.count; ++i) {
        ItemNode* item = integer_item_of(view.at(i));
        if (!item || !nodeset_append_owned(out, item)) {
            nodeset_free(out);
            out = nullptr;
        }
    }
    if (!out)
        xpath_fail(ctx, "Out of memory making the range %lld to %lld",
                   static_cast<long long>(view.first), static_cast<long long>(view.last()));
    return out;
}

} // namespace morvane::xpath
