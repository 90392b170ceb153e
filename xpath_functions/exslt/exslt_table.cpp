// The EXSLT rows of a function table and the result and argument helpers the EXSLT functions
// share. Rows are keyed by their whole prefixed name, so the EXSLT math:sqrt replaces the
// XPath 3.1 one in a table that gets both.
#include <cmath>
#include <limits>

#include "core/runtime/heap.h"
#include "xpath/values/convert.h"
#include "xpath_functions/exslt/exslt.h"

namespace morvane::xpath {

// Each row gives the prefixed name, the function and two counts. The rows with 1 and 2 belong to
// functions that fill in a missing second argument: tokenize uses white space, split uses one
// space, and padding reads "" and then uses a space.
void function_table_add_exslt(FunctionTable* t) noexcept {
    // A null table is left alone and nothing is registered.
    if (!t) return;
    function_table_put(t, "str:replace", exslt_str_replace, 3, 3);
    function_table_put(t, "str:tokenize", exslt_str_tokenize, 1, 2);
    function_table_put(t, "str:split", exslt_str_split, 1, 2);
    function_table_put(t, "str:concat", exslt_str_concat, 1, 1);
    function_table_put(t, "str:padding", exslt_str_padding, 1, 2);
    function_table_put(t, "set:distinct", exslt_set_distinct, 1, 1);
    function_table_put(t, "set:intersection", exslt_set_intersection, 2, 2);
    function_table_put(t, "set:difference", exslt_set_difference, 2, 2);
    function_table_put(t, "set:leading", exslt_set_leading, 2, 2);
    function_table_put(t, "set:trailing", exslt_set_trailing, 2, 2);
    function_table_put(t, "math:max", exslt_math_max, 1, 1);
    function_table_put(t, "math:min", exslt_math_min, 1, 1);
    function_table_put(t, "math:abs", exslt_math_abs, 1, 1);
    function_table_put(t, "math:sqrt", exslt_math_sqrt, 1, 1);
    function_table_put(t, "math:power", exslt_math_power, 2, 2);
}

// A null text becomes an empty string result instead of being passed on.
Result* xpath_result_new_string(const char* text) noexcept {
    return xpath_result_string_copy(text ? text : "");
}

Result* xpath_result_new_number(double value) noexcept {
    return xpath_result_number(value);
}

// Null when either the set or its result cannot be allocated; empty_result reports that as out of
// memory.
Result* xpath_result_new_empty() noexcept {
    NodeSet* set = nodeset_new();
    return set ? xpath_result_nodeset(set) : nullptr;
}

// Returns a heap string that the caller frees. A missing argument reads as "". Null means failure:
// either evaluation failed with its own message, or the copy or conversion failed and the
// out-of-memory message below is added.
char* exslt_arg_string(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                       uint64_t index) noexcept {
    char* s = nullptr;
    if (index >= n) {
        s = heap_strdup("");
    } else {
        Result* r = xpath_eval_node(ctx, args[index]);
        if (!r) return nullptr;
        // The text is taken before the result is freed, and only the text is returned.
        s = xpath_result_to_string(r);
        xpath_result_free(r);
    }
    if (!s) xpath_fail(ctx, "Out of memory reading a function argument");
    return s;
}

// The output is set to NaN first so that a missing argument yields NaN with a true return. False
// only when evaluation fails.
bool exslt_arg_number(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, uint64_t index,
                      double* out) noexcept {
    *out = std::numeric_limits<double>::quiet_NaN();
    if (index >= n) return true;
    Result* r = xpath_eval_node(ctx, args[index]);
    if (!r) return false;
    *out = xpath_result_to_number(r);
    xpath_result_free(r);
    return true;
}

bool exslt_arg_nodeset(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, uint64_t index,
                       Result** out) noexcept {
    *out = nullptr;
    // A missing argument is not an error; the output stays null.
    if (index >= n) return true;
    Result* r = xpath_eval_node(ctx, args[index]);
    if (!r) return false;
    // Only a node-set result is handed over, and the caller must free it. Other result types are
    // freed and reported as null, which callers read as an empty set.
    if (r->type == ResultType::nodeset)
        *out = r;
    else
        xpath_result_free(r);
    return true;
}

} // namespace morvane::xpath
