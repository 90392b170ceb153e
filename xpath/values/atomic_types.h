// Atomic type machinery over typed item texts: the type-letter table and the engine's static
// type names, the lexical checks of the date, time, g-type and binary types, the exact order of
// decimal texts and item equality for comparisons and the sequence functions. Nothing here keeps
// state or reports a message; character classes are ASCII and numbers are read by the engine's
// one std::from_chars reader, so no result depends on the C locale.
#pragma once

#include <cstdint>
#include <string_view>

#include "xpath/values/result.h"

namespace morvane::xpath {

// ---- Type letters and names ------------------------------------------------------------------

// One row of the type-letter table: an xs type name and the letter its typed items carry.
struct TypeLetter {
    const char* name;
    char letter;
};
inline constexpr int kTypeLetterCount = 15;
// The 15 rows, dates and times first, then the g-types, binaries, QName, the three durations
// (all 'd') and untypedAtomic.
extern const TypeLetter kTypeLetters[kTypeLetterCount];

// The letter of a type name from the table; 0 for any other name and for NULL.
char xs_type_letter(std::string_view type_name) noexcept;
char xs_type_letter(const char* type_name) noexcept;
// The engine's static copy of a type name (a table name, or "xs:float", "xs:decimal",
// "xs:double", "xs:integer"), so a result's type name can always point at static text; NULL for
// any other name and for NULL.
const char* xs_type_name_intern(std::string_view type_name) noexcept;
const char* xs_type_name_intern(const char* type_name) noexcept;

// ---- Lexical checks --------------------------------------------------------------------------

// An xs:time: hour (any number of digits, at most 24; 24 reads as 0), ':', two-digit minutes
// (<= 59), ':', two-digit seconds (<= 60, a leap second), an optional '.' with fraction digits, an
// optional timezone ("Z" or +hh:mm / -hh:mm up to 14:59), and nothing after. On success the
// optional outputs receive the seconds of the day in UTC wrapped into [0, 86400) and the
// unwrapped UTC seconds (local seconds minus the offset).
[[nodiscard]] bool xsd_time_parse(std::string_view text, double* seconds_of_day = nullptr,
                                  double* utc_seconds = nullptr) noexcept;
[[nodiscard]] bool xsd_time_parse(const char* text, double* seconds_of_day = nullptr,
                                  double* utc_seconds = nullptr) noexcept;

// [-]YYYY-MM-DD at the cursor (month 01-12, day 01-31, the day not checked against the month):
// true with the cursor moved past it, false with the cursor unchanged. The cursor must lie in a
// NUL-terminated text.
[[nodiscard]] bool date_part_scan(const char** cursor) noexcept;

// Each is true when the whole text has the type's lexical form; years have exactly four digits.
[[nodiscard]] bool date_lexical_check(std::string_view text) noexcept;
[[nodiscard]] bool datetime_lexical_check(std::string_view text) noexcept;
[[nodiscard]] bool gyear_lexical_check(std::string_view text) noexcept;
[[nodiscard]] bool gyearmonth_lexical_check(std::string_view text) noexcept;
[[nodiscard]] bool gmonthday_lexical_check(std::string_view text) noexcept;
[[nodiscard]] bool gday_lexical_check(std::string_view text) noexcept;
[[nodiscard]] bool gmonth_lexical_check(std::string_view text) noexcept;
// Even length of at least 2, hexadecimal digits of either case.
[[nodiscard]] bool hexbinary_lexical_check(std::string_view text) noexcept;
// A length that is a positive multiple of 4, A-Z a-z 0-9 + /, with '=' allowed in the last two
// positions.
[[nodiscard]] bool base64_lexical_check(std::string_view text) noexcept;

// Whether a text is a value of a date, time, g-type, binary or duration type (`type` is its
// "xs:" name): the lexical form as above and the value space besides, so the day must exist in
// its month (2024-02-29 but not 2023-02-29 or 2024-04-31), the hour of a time has two digits
// and 24 stands only in 24:00:00, and a duration is -?PnYnMnDTnHnMnS with at least one part
// (a year-month duration only Y and M, a day-time duration only D, H, M and S). The caller
// trims white space. 1 when it is a value, 0 when not, -1 for a type not checked here.
[[nodiscard]] int xs_value_check(std::string_view type, std::string_view text) noexcept;

// One number as the engine's number reader takes it (convert.h), white space around allowed: an
// optional sign, decimal digits with an optional point and exponent, or INF, -INF and NaN. No
// hexadecimal forms, no "inf" or "nan" words.
[[nodiscard]] bool numeric_lexical_check(std::string_view text) noexcept;
// An optional sign, then one or more ASCII digits and nothing else (no white space).
[[nodiscard]] bool signed_digits(std::string_view text) noexcept;
// An optional sign, then digits with at most one point among them (at least one digit), and
// nothing else: the text of an integer or a decimal, never an exponent, INF or NaN.
[[nodiscard]] bool decimal_numeral(std::string_view text) noexcept;
// Whether two item texts are both integer or decimal items ('N' or 'D') whose payloads are
// decimal numerals: such numbers compare exactly by decimal_text_compare.
[[nodiscard]] bool exact_number_items(std::string_view a, std::string_view b) noexcept;
// The number of a number item's payload: the same reader, and also the XPath 1.0 texts
// "Infinity" and "-Infinity"; NaN for text that is no number.
double atomic_number_read(std::string_view text) noexcept;

// ---- Comparisons -----------------------------------------------------------------------------

// The exact order of two decimal numerals (-1, 0, 1) by their digits, so 0.1 and
// 0.1000000000000000055 differ; texts with an exponent compare as doubles. "-0" equals 0.00.
// NULL gives 0.
int decimal_text_compare(std::string_view a, std::string_view b) noexcept;
int decimal_text_compare(const char* a, const char* b) noexcept;

// a < b, a <= b, a > b, a >= b for the operator codes 4 to 7; false for every other code and
// whenever a side is NaN.
bool numeric_compare_by_code(uint32_t code, double a, double b) noexcept;

// The text an item is compared by: its item text (typed_item.h: a typed text whole, marker and
// letter included, a string escaped), the string-value of any other node as a string. A new
// heap_alloc'd string; NULL only without memory.
char* item_compare_text(const void* node) noexcept;

// A duration text read as (months, seconds): a year-month duration has seconds 0, a day-time
// duration months 0, a general duration both. false for text of another form.
[[nodiscard]] bool duration_pair_parse(std::string_view text, double* months,
                                       double* seconds) noexcept;

// Equality of two item texts (typed or plain) for general comparisons and the sequence
// functions: numbers across N, O, D and F (the float side rounded to single precision),
// durations as (months, seconds) pairs, times by their UTC second of the day, booleans by truth
// value, other typed values by their lexical form, plain texts bytewise. Two NaN numbers are
// equal only under `nan_equal`.
[[nodiscard]] bool typed_item_equal(std::string_view a, std::string_view b,
                                    bool nan_equal) noexcept;

} // namespace morvane::xpath
