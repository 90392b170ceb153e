// Numbers written under a picture string: a positive and an optional negative sub-picture,
// mandatory ('0') and optional ('#') digits, grouping and decimal separators, percent and
// per-mille multipliers, and literal prefix and suffix text. The XPath function passes the
// default format; XSLT passes the decimal format its stylesheet declares.
#pragma once

#include <cstdint>
#include <string_view>

#include "xpath/eval/context.h"

namespace morvane::xpath {

// The symbols of one decimal format. The picture characters themselves ('0', '#', '%', the
// per-mille sign, ';') are fixed; the separators are found in the picture by comparing its bytes
// with these texts, which may be of any length.
struct DecimalFormat {
    std::string_view decimal_separator;
    std::string_view grouping_separator;
    std::string_view nan_text;
    std::string_view infinity_text;
    char zero_digit; // pads integer and fraction digits
    char minus_sign;
};

inline constexpr DecimalFormat kDefaultDecimalFormat{".", ",", "NaN", "Infinity", '0', '-'};

// The number written under the picture (an empty view, data NULL or not, is the picture "0")
// as a new heap_alloc'd text, freed with heap_free; `format` NULL uses the default. There is
// no limit on the number of digits or the length of the text. NULL only when memory runs out.
char* format_number(double number, std::string_view picture, const DecimalFormat* format) noexcept;

// format-number(number, picture [, format name]): the default format; the name is not read.
Result* fn_format_number(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

} // namespace morvane::xpath
