// Lexical checks of the XML Schema built-in datatypes, as schema validation applies them: the
// text exactly as given (no white-space collapsing), byte-based name rules.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvane::validate {

// 1 when `text` is in the lexical space of the built-in type `name` ("xs:int", ...), 0 when
// not (and for a NULL name or text), -1 when the name is not one of the recognised ones.
int32_t xsd_check_builtin(const char* name, const char* text) noexcept;
// The same for a text of known length.
int32_t xsd_check_builtin(std::string_view name, std::string_view text) noexcept;
// The row of a recognised built-in name in the table of lexical checks, -1 for any other name;
// found once, so that checking a value does not look the name up again.
int32_t xsd_builtin_row(std::string_view name) noexcept;
// xsd_check_builtin for the type of a row from xsd_builtin_row: -1 for row -1.
int32_t xsd_check_builtin_row(int32_t row, std::string_view text) noexcept;
// Whether the type of a row takes every text (xs:string, xs:normalizedString).
bool xsd_builtin_row_takes_any_text(int32_t row) noexcept;

// Four digits, "-", a month 01 to 12 and, with `with_day`, "-" and a day the month has (29
// February in leap years; `negative_year` when a "-" came before the year, -0001 being leap).
// Consumes what it read from the front of `s`; false when it does not fit.
[[nodiscard]] bool xsd_parse_date_part(std::string_view& s, bool with_day,
                                       bool negative_year = false) noexcept;
// The whole rest of a text is a time: hh:mm, optionally :ss and then optionally a fraction
// (a point and one or more digits), then an optional time zone that ends the text.
[[nodiscard]] bool xsd_check_time(std::string_view s) noexcept;

// The built-in type named `name` ("xs:int"; "xs:anyType" and "xs:anySimpleType" included) as
// the table's own NUL-terminated name, whose address names the type; NULL for any other name.
const char* xsd_builtin_name(std::string_view name) noexcept;
// The base of a built-in type from xsd_builtin_name: "xs:anySimpleType" for the primitives and
// the built-in lists, "xs:anyType" for xs:anySimpleType, NULL for xs:anyType.
const char* xsd_builtin_base(const char* name) noexcept;
// The primitive type a built-in derives from ("xs:decimal" for "xs:int", "xs:string" for
// "xs:token"), itself for a primitive; NULL for xs:anyType, xs:anySimpleType, the lists and
// names outside the table.
const char* xsd_builtin_primitive(const char* name) noexcept;

// One row of the integer types: the bounds as decimal texts, NULL on a side with no bound.
struct XsdIntegerType {
    const char* name;
    const char* least;
    const char* greatest;
};
// The 13 rows, from xs:integer to xs:unsignedByte.
const XsdIntegerType* xsd_integer_types(std::size_t* count) noexcept;

} // namespace morvane::validate
