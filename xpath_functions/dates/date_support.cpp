// The argument reader and result makers of the date functions.
#include "xpath_functions/dates/date_support.h"

#include "xpath_functions/sequence/arguments.h"

namespace morvane::xpath {

bool date_argument(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, uint64_t index,
                   DateArgument* out) noexcept {
    // A null args array or an index at or beyond n passes nullptr, so the args array is never read
    // out of bounds.
    ResultGuard r(core_eval_arg(ctx, args && index < n ? args[index] : nullptr));
    if (!r) return false;
    // Only an empty node-set counts as the empty sequence, and then text stays NULL; an empty
    // string is a value and still gets its text.
    if (r->type == ResultType::nodeset && (!r->nodes || r->nodes->count == 0)) {
        out->empty = true;
        return true;
    }
    out->text.reset(result_value_text(r.get()));
    // The failure result of date_out_of_memory is dropped here: the call only records the message,
    // and the caller sees false.
    if (!out->text) {
        date_out_of_memory(ctx);
        return false;
    }
    return true;
}

Result* date_out_of_memory(XpathContext* ctx) noexcept {
    return xpath_fail(ctx, "Out of memory in a date function");
}

// Each maker below turns a failed allocation into the same out-of-memory failure.
Result* date_empty_sequence(XpathContext* ctx) noexcept {
    Result* r = sequence_result_new();
    return r ? r : date_out_of_memory(ctx);
}

Result* date_number(XpathContext* ctx, double v) noexcept {
    Result* r = xpath_result_number(v);
    return r ? r : date_out_of_memory(ctx);
}

Result* date_string(XpathContext* ctx, const char* text) noexcept {
    // A NULL text becomes the empty string.
    Result* r = xpath_result_string_copy(text ? text : "");
    return r ? r : date_out_of_memory(ctx);
}

} // namespace morvane::xpath
