// Integer ranges kept as their bounds: `a to b`, and the subsequences and reversals of one, are
// counted, summed, indexed and walked without making their members. A range becomes a list of
// items only where a consumer needs one, and is refused when that list could not fit in memory.
#pragma once

#include <cstdint>

#include "xpath/eval/context.h"

namespace morvane::xpath {

// The members first, first +/- 1, ... (count of them, at most INT64_MAX).
struct RangeView {
    int64_t first = 0; // meaningless when count is 0
    uint64_t count = 0;
    bool descending = false; // a reversed range: each member one below the one before
    // Member i (0-based, below count); never overflows, as every member lies between bounds.
    [[nodiscard]] int64_t at(uint64_t i) const noexcept {
        const auto f = static_cast<uint64_t>(first);
        return static_cast<int64_t>(descending ? f - i : f + i);
    }
    [[nodiscard]] int64_t last() const noexcept { return at(count - 1); }
    [[nodiscard]] int64_t smallest() const noexcept { return descending ? last() : first; }
    [[nodiscard]] int64_t largest() const noexcept { return descending ? first : last(); }
};

// Whether `node` is an expression whose value is an integer range that range_view_eval reads
// from its bounds: `a to b`, or the built-in subsequence or reverse of such an expression (a
// document's own function of that name is called as written instead). Nothing is evaluated.
bool is_range_expression(const XpathContext* ctx, const XpathAstNode* node) noexcept;

// Evaluates a range expression (is_range_expression true) into its view. A bound must be one
// integer or the empty sequence (which gives the empty range): a fraction, NaN, a boolean or a
// sequence of several items fails with XPTY0004, a value beyond 64-bit integers with FOAR0002.
// false with the message and code in the context.
[[nodiscard]] bool range_view_eval(XpathContext* ctx, const XpathAstNode* node,
                                   RangeView* out) noexcept;

// subsequence(view, start[, length]) with the arguments given unevaluated (one or two of them),
// positions rounded as fn:subsequence rounds them. false with the message when one fails.
[[nodiscard]] bool range_view_subsequence(XpathContext* ctx, RangeView* view,
                                          XpathAstNode* const* args, uint64_t n) noexcept;
inline void range_view_reverse(RangeView* view) noexcept {
    if (view->count == 0) return;
    const int64_t last = view->last();
    view->first = last;
    view->descending = !view->descending;
}

// The members as a new sequence of integer items. A range whose list would take more memory
// than the machine has to give (about 100 bytes a member) fails with XPDY0130 and a message
// naming the range, before anything is made. NULL with the message.
NodeSet* range_list(XpathContext* ctx, const RangeView& view) noexcept;

} // namespace morvane::xpath
