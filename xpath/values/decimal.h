// Exact xs:decimal arithmetic on decimal texts: values are read as a sign, their digits and the
// number of digits after the point, added, subtracted and multiplied exactly and divided to a
// fixed number of places, and written back in the canonical form of XML Schema ("-1.5", "3",
// "0.25": no leading or trailing zeros, no point for a whole number, no negative zero).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/runtime/heap.h"
#include "xpath/values/result.h"

namespace morvane::xpath {

// Digits after the point that a quotient keeps at least (XML Schema asks for 18 digits).
inline constexpr uint32_t kDecimalQuotientPlaces = 18;

struct Decimal {
    bool negative = false;
    String digits;      // every digit, without leading zeros; empty for zero
    uint32_t scale = 0; // how many of `digits` stand after the point
};

// Reads "[+-]digits[.digits]" (either side of the point may be empty, not both); false for any
// other text. May throw bad_alloc.
bool decimal_parse(std::string_view text, Decimal* out);
// The canonical text. May throw bad_alloc.
String decimal_text(const Decimal& d);

// May throw bad_alloc.
Decimal decimal_add(const Decimal& a, const Decimal& b);
Decimal decimal_sub(const Decimal& a, const Decimal& b);
Decimal decimal_mul(const Decimal& a, const Decimal& b);
// a / b rounded half to even at max(kDecimalQuotientPlaces, a.scale, b.scale) places; b must
// not be zero.
Decimal decimal_div(const Decimal& a, const Decimal& b);
// a idiv b: the quotient truncated toward zero, a whole number; b must not be zero.
Decimal decimal_idiv(const Decimal& a, const Decimal& b);
// a mod b: a - b * (a idiv b), exact, its sign that of a; b must not be zero.
Decimal decimal_mod(const Decimal& a, const Decimal& b);
bool decimal_is_zero(const Decimal& d) noexcept;
// -1, 0 or 1 as a is below, equal to or above b.
int decimal_compare(const Decimal& a, const Decimal& b) noexcept;

// Whether a number result is an xs:decimal (by its type name).
bool is_decimal_result(const Result* r) noexcept;
// The exact value of a number result that is an xs:decimal (its kept digits, else the shortest
// text of its double) or an exact integer; false for any other result (doubles, floats,
// untyped numbers that are no exact integer). May throw bad_alloc.
bool number_result_decimal(const Result* r, Decimal* out);
// A number result holding an xs:decimal: the nearest double, the type name and its canonical
// text kept. NULL without memory.
Result* decimal_result(const Decimal& d) noexcept;

} // namespace morvane::xpath
