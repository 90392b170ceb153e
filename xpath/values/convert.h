// Value conversions: numbers to text in the XPath 1.0 form and the XSD canonical form, the
// strict number reader, string-values of every item kind, and the boolean, number and string of
// a result; the duration texts. Numbers never depend on the C locale. Every text returned is a
// new heap_alloc'd string (NULL only when memory runs out).
#pragma once

#include <cstddef>
#include <string_view>

#include "xpath/values/result.h"

namespace morvane::xpath {

char* xpath_number_to_string(double x) noexcept;
char* xpath_number_to_xsd_string(double x, bool is_float) noexcept;
inline char* xpath_double_to_xsd_string(double x) noexcept {
    return xpath_number_to_xsd_string(x, false);
}
// The same texts into a caller buffer of at least 64 bytes; returns the length.
std::size_t number_to_text(double x, char* out) noexcept;
std::size_t number_to_xsd_text(double x, bool is_float, char* out) noexcept;

// The strict number reader: optional white space around (when `trim`), an optional sign, then
// decimal digits with an optional point and exponent; also "INF", "-INF" and "NaN". Anything
// else (hexadecimal forms, "infinity", "nan", trailing bytes, an empty text) is NaN.
double xpath_parse_number(std::string_view text, bool trim = true) noexcept;

// The string-value of any item: tree nodes, the document node, pseudo-nodes and items.
char* xpath_node_string_value(const void* node) noexcept;
// The string-value of a typed or plain item text as a view into the text (no copy).
std::string_view item_text_value(std::string_view text) noexcept;

int xpath_result_to_boolean(const Result* r) noexcept;
double xpath_result_to_number(const Result* r) noexcept;
char* xpath_result_to_string(const Result* r) noexcept;
// The text of a result where a run turns a value into text: with `xsd_numbers` (the XPath 2.0
// number rules of a query or an XSLT 2.0 stylesheet) a number without the exact-integer flag
// is written in the XSD canonical form, the shortest digits that read back to its double (a
// float's at single precision; a decimal keeps its own digits); otherwise as
// xpath_result_to_string, whose numbers have the XPath 1.0 form.
char* xpath_result_text(const Result* r, bool xsd_numbers) noexcept;
char* xpath_string_dup(const char* text) noexcept;

// Markup for an element, the string-value for anything else.
char* xpath_node_to_xml_text(const void* node) noexcept;

// Durations as text: months and seconds as doubles. The parsers return false and leave the
// output alone on malformed text.
[[nodiscard]] bool year_month_duration_parse(const char* text, double* months) noexcept;
[[nodiscard]] bool day_time_duration_parse(const char* text, double* seconds) noexcept;
std::size_t day_time_duration_format(double seconds, char out[64]) noexcept;
std::size_t duration_format_months(double months, char* out, std::size_t size) noexcept;

} // namespace morvane::xpath
