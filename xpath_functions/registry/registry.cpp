// The function library's entrance: every XPath 2.0-3.1 built-in of the library as a row of the
// function table, in a fixed order. Functions of the XPath functions namespace go in under
// their local name; math, map, array and xs: functions under their customary prefix, which is
// how a call finds them when it is written that way.
#include <array>
#include <cstddef>
#include <utility>

#include "xpath/functions/function_table.h"
#include "xpath_functions/constructors/constructors.h"
#include "xpath_functions/dates/date_functions.h"
#include "xpath_functions/documents/documents.h"
#include "xpath_functions/format_number/format_number.h"
#include "xpath_functions/hof/higher_order.h"
#include "xpath_functions/json/json.h"
#include "xpath_functions/maps/map_builder.h"
#include "xpath_functions/math/math_functions.h"
#include "xpath_functions/qnames/qname_functions.h"
#include "xpath_functions/sequences/sequence_functions.h"
#include "xpath_functions/strings/string_functions.h"

namespace morvane::xpath {

namespace {

// A row gives the name a call is looked up by (with its prefix when it has one), the callback, and
// the argument range the table is given. Several names share one callback. base-uri, document-uri
// and static-base-uri all use fn_empty_uri. xs:anyURI uses constructor_string. format-dateTime,
// format-date and format-time use format_datetime. Such a shared callback receives only the
// context, the argument nodes and their count.
struct LibraryRow {
    const char* name;
    XpathFunction callback; // NULL: the function's family is not in the library yet
    // The smallest accepted argument count, inclusive; it is 0 for functions such as collection,
    // has-children or math:pi that can be called without arguments.
    int32_t min_arity;
    // The largest accepted count, inclusive; for example, tokenize takes 1 to 3 arguments and
    // format-dateTime takes 2 to 5.
    int32_t max_arity;
};

// One row per line, families apart, so that each family's rows change without touching
// another's.
constexpr LibraryRow kRows[] = {
    // sequences
    {"exists", fn_exists, 1, 1},
    {"empty", fn_empty, 1, 1},
    {"head", fn_head, 1, 1},
    {"tail", fn_tail, 1, 1},
    {"reverse", fn_reverse, 1, 1},
    {"unordered", fn_unordered, 1, 1},
    // document loading
    {"doc", fn_doc, 1, 1},
    {"parse-xml", fn_parse_xml, 1, 1},
    {"parse-xml-fragment", fn_parse_xml_fragment, 1, 1},
    // sequences and aggregates
    {"collection", fn_collection, 0, 1},
    {"subsequence", fn_subsequence, 2, 3},
    {"remove", fn_remove, 2, 2},
    {"insert-before", fn_insert_before, 3, 3},
    {"index-of", fn_index_of, 2, 3},
    {"distinct-values", fn_distinct_values, 1, 2},
    {"avg", fn_avg, 1, 1},
    {"min", fn_min, 1, 1},
    {"max", fn_max, 1, 1},
    {"zero-or-one", fn_zero_or_one, 1, 1},
    {"one-or-more", fn_one_or_more, 1, 1},
    {"exactly-one", fn_exactly_one, 1, 1},
    // function items and higher-order functions
    {"function-lookup", fn_function_lookup, 2, 2},
    {"function-name", fn_function_name, 1, 1},
    {"function-arity", fn_function_arity, 1, 1},
    {"for-each", fn_for_each, 2, 2},
    {"filter", fn_filter, 2, 2},
    {"fold-left", fn_fold_left, 3, 3},
    {"fold-right", fn_fold_right, 3, 3},
    {"for-each-pair", fn_for_each_pair, 3, 3},
    {"sort", fn_sort, 1, 3},
    {"apply", fn_apply, 2, 2},
    {"map:for-each", fn_map_for_each, 2, 2},
    {"array:for-each", fn_array_for_each, 2, 2},
    {"array:filter", fn_array_filter, 2, 2},
    {"array:fold-left", fn_array_fold_left, 3, 3},
    {"array:fold-right", fn_array_fold_right, 3, 3},
    // math (square root)
    {"math:sqrt", math_sqrt, 1, 1},
    // nodes, documents and environment
    {"innermost", fn_innermost, 1, 1},
    {"outermost", fn_outermost, 1, 1},
    {"has-children", fn_has_children, 0, 1},
    {"nilled", fn_nilled, 0, 1},
    {"path", fn_path, 0, 1},
    {"base-uri", fn_empty_uri, 0, 1},
    {"document-uri", fn_empty_uri, 0, 1},
    {"static-base-uri", fn_empty_uri, 0, 0},
    {"doc-available", fn_doc_available, 1, 1},
    {"json-doc", fn_json_doc, 1, 1},
    {"compare", fn_compare, 2, 3},
    {"codepoint-equal", fn_codepoint_equal, 2, 2},
    {"resolve-QName", fn_resolve_qname, 2, 2},
    {"environment-variable", fn_environment_variable, 1, 1},
    {"available-environment-variables", fn_available_environment_variables, 0, 0},
    {"unparsed-text", fn_unparsed_text, 1, 2},
    {"unparsed-text-lines", fn_unparsed_text_lines, 1, 2},
    {"unparsed-text-available", fn_unparsed_text_available, 1, 2},
    {"uri-collection", fn_uri_collection, 0, 1},
    {"random-number-generator", fn_random_number_generator, 0, 1},
    {"format-number", fn_format_number, 2, 3},
    {"snapshot", fn_snapshot, 1, 1},
    // math
    {"math:pow", math_pow, 2, 2},
    {"math:exp", math_exp, 1, 1},
    {"math:exp10", math_exp10, 1, 1},
    {"math:log", math_log, 1, 1},
    {"math:log10", math_log10, 1, 1},
    {"math:sin", math_sin, 1, 1},
    {"math:cos", math_cos, 1, 1},
    {"math:tan", math_tan, 1, 1},
    {"math:asin", math_asin, 1, 1},
    {"math:acos", math_acos, 1, 1},
    {"math:atan", math_atan, 1, 1},
    {"math:atan2", math_atan2, 2, 2},
    {"math:pi", math_pi, 0, 0},
    {"abs", fn_abs, 1, 1},
    {"round-half-to-even", fn_round_half_to_even, 1, 2},
    // strings
    {"format-integer", fn_format_integer, 2, 3},
    {"contains-token", fn_contains_token, 2, 2},
    {"default-collation", fn_default_collation, 0, 0},
    {"default-language", fn_default_language, 0, 0},
    {"string-to-codepoints", fn_string_to_codepoints, 1, 1},
    {"codepoints-to-string", fn_codepoints_to_string, 1, 1},
    {"encode-for-uri", fn_encode_for_uri, 1, 1},
    {"iri-to-uri", fn_iri_to_uri, 1, 1},
    {"escape-html-uri", fn_escape_html_uri, 1, 1},
    // QNames
    {"QName", fn_qname, 2, 2},
    {"local-name-from-QName", fn_local_name_from_qname, 1, 1},
    {"prefix-from-QName", fn_prefix_from_qname, 1, 1},
    {"namespace-uri-from-QName", fn_namespace_uri_from_qname, 1, 1},
    {"node-name", fn_node_name, 1, 1},
    // constructors
    {"xs:date", constructor_date, 1, 1},
    {"xs:string", constructor_string, 1, 1},
    {"xs:NCName", constructor_ncname, 1, 1},
    {"xs:Name", constructor_name, 1, 1},
    {"xs:token", constructor_token, 1, 1},
    {"xs:normalizedString", constructor_normalized_string, 1, 1},
    {"xs:language", constructor_language, 1, 1},
    {"xs:NMTOKEN", constructor_nmtoken, 1, 1},
    {"xs:ID", constructor_id, 1, 1},
    {"xs:IDREF", constructor_idref, 1, 1},
    {"xs:ENTITY", constructor_entity, 1, 1},
    {"xs:anyURI", constructor_string, 1, 1},
    {"xs:integer", constructor_integer, 1, 1},
    {"xs:double", constructor_double, 1, 1},
    {"xs:float", constructor_float, 1, 1},
    {"xs:decimal", constructor_decimal, 1, 1},
    {"xs:byte", constructor_byte, 1, 1},
    {"xs:unsignedByte", constructor_unsigned_byte, 1, 1},
    {"xs:unsignedInt", constructor_unsigned_int, 1, 1},
    {"xs:int", constructor_int, 1, 1},
    {"xs:long", constructor_long, 1, 1},
    {"xs:short", constructor_short, 1, 1},
    {"xs:unsignedShort", constructor_unsigned_short, 1, 1},
    {"xs:unsignedLong", constructor_unsigned_long, 1, 1},
    {"xs:negativeInteger", constructor_negative_integer, 1, 1},
    {"xs:positiveInteger", constructor_positive_integer, 1, 1},
    {"xs:nonPositiveInteger", constructor_non_positive_integer, 1, 1},
    {"xs:nonNegativeInteger", constructor_non_negative_integer, 1, 1},
    {"xs:boolean", constructor_boolean, 1, 1},
    {"xs:dateTime", constructor_date_time, 1, 1},
    {"xs:time", constructor_time, 1, 1},
    {"xs:duration", constructor_duration, 1, 1},
    {"xs:dayTimeDuration", constructor_day_time_duration, 1, 1},
    {"xs:yearMonthDuration", constructor_year_month_duration, 1, 1},
    {"xs:QName", constructor_qname, 1, 2},
    {"xs:untypedAtomic", constructor_untyped_atomic, 1, 1},
    {"xs:hexBinary", constructor_hex_binary, 1, 1},
    {"xs:base64Binary", constructor_base64_binary, 1, 1},
    {"xs:gYear", constructor_g_year, 1, 1},
    {"xs:gYearMonth", constructor_g_year_month, 1, 1},
    {"xs:gMonthDay", constructor_g_month_day, 1, 1},
    {"xs:gMonth", constructor_g_month, 1, 1},
    {"xs:gDay", constructor_g_day, 1, 1},
    // dates, times and durations
    {"implicit-timezone", implicit_timezone, 0, 0},
    {"current-dateTime", current_datetime, 0, 0},
    {"current-date", current_date, 0, 0},
    {"current-time", current_time, 0, 0},
    {"adjust-dateTime-to-timezone", adjust_datetime_to_timezone, 1, 2},
    {"adjust-date-to-timezone", adjust_date_to_timezone, 1, 2},
    {"adjust-time-to-timezone", adjust_time_to_timezone, 1, 2},
    {"format-dateTime", format_datetime, 2, 5},
    {"format-date", format_datetime, 2, 5},
    {"format-time", format_datetime, 2, 5},
    {"year-from-dateTime", date_year_component, 1, 1},
    {"year-from-date", date_year_component, 1, 1},
    {"month-from-date", date_month_component, 1, 1},
    {"day-from-date", date_day_component, 1, 1},
    {"hours-from-dateTime", date_hours_component, 1, 1},
    {"minutes-from-dateTime", date_minutes_component, 1, 1},
    {"seconds-from-dateTime", date_seconds_component, 1, 1},
    {"minutes-from-duration", duration_minutes_component, 1, 1},
    {"seconds-from-duration", duration_seconds_component, 1, 1},
    {"timezone-from-dateTime", date_timezone_component, 1, 1},
    {"timezone-from-date", date_timezone_component, 1, 1},
    {"timezone-from-time", date_timezone_component, 1, 1},
    {"parse-ietf-date", parse_ietf_date, 1, 1},
    {"month-from-dateTime", date_month_component, 1, 1},
    {"day-from-dateTime", date_day_component, 1, 1},
    {"hours-from-time", date_hours_component, 1, 1},
    {"minutes-from-time", date_minutes_component, 1, 1},
    {"seconds-from-time", date_seconds_component, 1, 1},
    {"days-from-duration", duration_days_component, 1, 1},
    {"hours-from-duration", duration_hours_component, 1, 1},
    // regular expressions
    {"matches", regex_unavailable, 2, 3},
    {"replace", regex_unavailable, 3, 4},
    {"tokenize", regex_unavailable, 1, 3},
    // maps and arrays
    {"map:get", fn_map_get, 2, 2},
    {"map:size", fn_map_size, 1, 1},
    {"map:keys", fn_map_keys, 1, 1},
    {"map:contains", fn_map_contains, 2, 2},
    {"map:put", fn_map_put, 3, 3},
    {"map:remove", fn_map_remove, 2, 2},
    {"map:merge", fn_map_merge, 1, 1},
    {"array:size", fn_array_size, 1, 1},
    {"array:get", fn_array_get, 2, 2},
    {"array:append", fn_array_append, 2, 2},
    {"array:put", fn_array_put, 3, 3},
    {"array:remove", fn_array_remove, 2, 2},
    // JSON
    {"parse-json", fn_parse_json, 1, 1},
    {"json-to-xml", fn_json_to_xml, 1, 1},
    {"xml-to-json", fn_xml_to_json, 1, 1},
    {"serialize", fn_serialize, 1, 2},
};

// Derived from the array itself, so adding or removing a row changes it, and kNotAvailable follows
// with it.
constexpr std::size_t kRowCount = sizeof kRows / sizeof kRows[0];
// Stops the build when rows are added or removed without this number being updated, so a change in
// the library's size is always made on purpose.
static_assert(kRowCount == 180, "the library registers 180 functions");

// A function whose family has not joined the library yet fails, naming itself.
template <std::size_t I>
Result* not_available(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    return xpath_fail(ctx, "Function %s is not available yet", kRows[I].name);
}

// A callback gets only the context, the arguments and their count, so each row needs its own
// instantiation to know which name to report. This expands the index pack into one function
// pointer per row.
template <std::size_t... I>
constexpr std::array<XpathFunction, sizeof...(I)> not_available_table(std::index_sequence<I...>) {
    return {&not_available<I>...};
}

// Built at compile time with the same length and order as kRows, so index i in the loop below
// pairs each row with the stub that names that row.
constexpr std::array<XpathFunction, kRowCount> kNotAvailable =
    not_available_table(std::make_index_sequence<kRowCount>());

} // namespace

// Installs the rows in the array's order, handing the table each row's name, callback and arity
// range.
void function_table_add_xpath3(FunctionTable* t) noexcept {
    // A NULL table is ignored, and nothing is installed.
    if (!t) return;
    // A row's own callback is used when it has one; otherwise the stub for that row index is
    // installed in its place.
    for (std::size_t i = 0; i < kRowCount; ++i) {
        const LibraryRow& row = kRows[i];
        // a row the table cannot take is skipped; the next call fills it in
        function_table_put(t, row.name, row.callback ? row.callback : kNotAvailable[i],
                           row.min_arity, row.max_arity);
    }
}

} // namespace morvane::xpath
