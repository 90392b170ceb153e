// The core library's rows of the default function table, in the order the table lists them.
#include "xpath/functions/core_functions.h"
#include "xpath/functions/function_table.h"

namespace morvane::xpath {

namespace {

// Each row holds the name a function is put under, its callback, and the smallest and largest
// argument counts handed to function_table_put. Concat's -1 is the only negative maximum.
struct CoreRow {
    const char* name;
    XpathFunction callback;
    int32_t min;
    int32_t max;
};

// Rows go into the table in this order, with one function_table_put call each.
constexpr CoreRow kCoreRows[] = {
    {"last", fn_last, 0, 0},
    {"position", fn_position, 0, 0},
    {"string", fn_string, 0, 1},
    {"concat", fn_concat, 2, -1},
    {"starts-with", fn_starts_with, 2, 3},
    {"ends-with", fn_ends_with, 2, 3},
    {"deep-equal", fn_deep_equal, 2, 3},
    {"contains", fn_contains, 2, 3},
    {"substring", fn_substring, 2, 3},
    {"substring-before", fn_substring_before, 2, 3},
    {"substring-after", fn_substring_after, 2, 3},
    {"string-length", fn_string_length, 0, 1},
    {"normalize-space", fn_normalize_space, 0, 1},
    {"translate", fn_translate, 3, 3},
    {"upper-case", fn_upper_case, 1, 1},
    {"lower-case", fn_lower_case, 1, 1},
    {"string-join", fn_string_join, 1, 2},
    {"boolean", fn_boolean, 1, 1},
    {"not", fn_not, 1, 1},
    {"true", fn_true, 0, 0},
    {"false", fn_false, 0, 0},
    {"lang", fn_lang, 1, 1},
    {"number", fn_number, 0, 1},
    {"sum", fn_sum, 1, 2},
    {"floor", fn_floor, 1, 1},
    {"ceiling", fn_ceiling, 1, 1},
    {"round", fn_round, 1, 2},
    {"count", fn_count, 1, 1},
    {"id", fn_id, 1, 1},
};

// The name functions are kept apart and are added only through function_table_add_core_names, so a
// table can hold the core rows without them.
constexpr CoreRow kNameRows[] = {
    {"local-name", fn_local_name, 0, 1},
    {"namespace-uri", fn_namespace_uri, 0, 1},
    {"name", fn_name, 0, 1},
};

} // namespace

void function_table_add_core(FunctionTable* t) noexcept {
    // Each row is passed on as listed, with its name, callback and both counts unchanged.
    for (const CoreRow& r : kCoreRows) function_table_put(t, r.name, r.callback, r.min, r.max);
}

void function_table_add_core_names(FunctionTable* t) noexcept {
    // This is the same loop as above, run over the three name rows only.
    for (const CoreRow& r : kNameRows) function_table_put(t, r.name, r.callback, r.min, r.max);
}

} // namespace morvane::xpath
