// The xs: constructor functions: lexical labels (no validation), xs:time, xs:QName, the numeric
// constructors, the range-checked integer subtypes, xs:decimal and xs:boolean. Each callback is
// an XpathFunction reached through the function table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xpath/eval/context.h"

namespace morvane::xpath {

// A decimal lexical form (optional sign, digits, optional point and digits; one digit at
// least; 1 to 120 bytes) in canonical form as a new heap text: no leading zeros, no trailing
// fraction zeros, no "-" before zero. NULL for other texts and when memory runs out.
char* canonical_decimal_text(const char* text, std::size_t length) noexcept;

// xs:string, xs:anyURI and xs:untypedAtomic: the argument's text as a string.
Result* constructor_string(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
// The labelled lexical constructors: the argument's text with the target's type name.
Result* constructor_date(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_date_time(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_g_year(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_g_year_month(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_g_month_day(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_g_month(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_g_day(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_hex_binary(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_base64_binary(XpathContext* ctx, XpathAstNode* const* args,
                                  uint64_t n) noexcept;
Result* constructor_duration(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_day_time_duration(XpathContext* ctx, XpathAstNode* const* args,
                                      uint64_t n) noexcept;
Result* constructor_year_month_duration(XpathContext* ctx, XpathAstNode* const* args,
                                        uint64_t n) noexcept;
// xs:untypedAtomic: the argument's text typed xs:untypedAtomic; () stays ().
Result* constructor_untyped_atomic(XpathContext* ctx, XpathAstNode* const* args,
                                   uint64_t n) noexcept;
Result* constructor_ncname(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_name(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_token(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_normalized_string(XpathContext* ctx, XpathAstNode* const* args,
                                      uint64_t n) noexcept;
Result* constructor_language(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_nmtoken(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_id(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_idref(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_entity(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// xs:time: a leading "24:" reads as "00:".
Result* constructor_time(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
// xs:QName: the QName item of the last argument's text, its prefix resolved where it is called
// (qname_from_lexical), or in the namespace of a first argument, as QName() takes it.
Result* constructor_qname(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// xs:integer (exact integers, a double beyond 64 bits), xs:double and xs:float.
Result* constructor_integer(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_double(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_float(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// The integer subtypes, each checked against its bounds.
Result* constructor_byte(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_short(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_int(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_long(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_unsigned_byte(XpathContext* ctx, XpathAstNode* const* args,
                                  uint64_t n) noexcept;
Result* constructor_unsigned_short(XpathContext* ctx, XpathAstNode* const* args,
                                   uint64_t n) noexcept;
Result* constructor_unsigned_int(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* constructor_unsigned_long(XpathContext* ctx, XpathAstNode* const* args,
                                  uint64_t n) noexcept;
Result* constructor_positive_integer(XpathContext* ctx, XpathAstNode* const* args,
                                     uint64_t n) noexcept;
Result* constructor_non_negative_integer(XpathContext* ctx, XpathAstNode* const* args,
                                         uint64_t n) noexcept;
Result* constructor_negative_integer(XpathContext* ctx, XpathAstNode* const* args,
                                     uint64_t n) noexcept;
Result* constructor_non_positive_integer(XpathContext* ctx, XpathAstNode* const* args,
                                         uint64_t n) noexcept;

// xs:decimal: exact integers, or doubles that print as their canonical decimal text.
Result* constructor_decimal(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
// xs:boolean: "true"/"1", "false"/"0", numbers by their truth, booleans unchanged.
Result* constructor_boolean(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

} // namespace morvane::xpath
