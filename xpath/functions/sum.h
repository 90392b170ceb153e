// sum() over a value that has already been evaluated: the one summing routine, used by the sum
// function and by the bytecode machine, so that both give the same answer.
#pragma once

#include "xpath/eval/context.h"

namespace morvane::xpath {

// The zero of sum($seq, $zero), read from its evaluated value; sum($seq) has none.
struct SumZero {
    bool empty = false;   // the zero is the empty sequence
    bool numeric = false; // the text reads as a number (value)
    bool integer = false; // ... and as a 64-bit integer (exact)
    double value = 0;
    int64_t exact = 0;
    const char* text = nullptr; // the zero's text (borrowed)
    char type_local[40] = {};   // the local part of its xs type name, "" when none
};

// Fills `zero` from the evaluated zero argument; `text` keeps pointing into `*text_owner`,
// a heap text the caller frees. false when memory runs out.
[[nodiscard]] bool sum_zero_read(const Result* value, SumZero* zero, char** text_owner) noexcept;

// The sum of the items of `value` (XPath 3.1 fn:sum): texts that are all year-month or all
// day-time durations give their total duration; otherwise every item must read as a number,
// else the sum is NaN (an empty or blank item too, as number('') is NaN). Totals of integer
// texts are exact 64-bit integers while they fit. Without items: the zero (`zero` NULL: the
// number 0). A new result, or NULL with the message in the context.
Result* xpath_sum_result(XpathContext* ctx, const Result* value,
                         const SumZero* zero = nullptr) noexcept;

} // namespace morvane::xpath
