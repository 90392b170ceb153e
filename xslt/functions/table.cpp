// The rows a running transformation adds to its source's function table, their installation
// into the engine's hooks, the run's function state and the helpers the callbacks share.
#include <mutex>

#include "core/dom/document.h"
#include "xpath/functions/function_table.h"
#include "xpath/values/convert.h"
#include "xpath_functions/exslt/exslt.h"
#include "xslt/functions/functions.h"
#include "xslt/functions/lookups.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

namespace {

struct Row {
    const char* name;
    xpath::XpathFunction callback;
    int32_t min;
    int32_t max;
};

// Names are matched as written; calls through another prefix bound to a function namespace
// reach the unprefixed rows (node-set through any prefix of the EXSLT common namespace).
constexpr Row kRows[] = {
    {"current", fn_current, 0, 0},
    {"current-group", fn_current_group, 0, 0},
    {"current-grouping-key", fn_current_grouping_key, 0, 0},
    {"current-merge-key", fn_current_merge_key, 0, 0},
    {"current-merge-group", fn_current_merge_group, 0, 1},
    {"regex-group", fn_regex_group, 1, 1},
    {"error", fn_error, 0, 3},
    {"generate-id", fn_generate_id, 0, 1},
    {"system-property", fn_system_property, 1, 1},
    {"key", key_function, 2, 2},
    {"accumulator-before", accumulator_before_function, 1, 1},
    {"accumulator-after", accumulator_after_function, 1, 1},
    {"format-number", fn_format_number, 2, 3},
    {"document", fn_document, 1, 2},
    {"exslt:node-set", fn_node_set, 1, 1},
    {"node-set", fn_node_set, 1, 1},
    {"regexp:test", fn_regexp_test, 2, 2},
    {"regexp:match", fn_regexp_match, 2, 2},
    {"regexp:replace", fn_regexp_replace, 3, 3},
    {"date:date-time", fn_date_date_time, 0, 0},
    {"date:add", fn_date_add, 2, 2},
    {"unparsed-entity-uri", fn_unparsed_entity_uri, 1, 1},
    {"element-available", fn_element_available, 1, 1},
    {"function-available", fn_function_available, 1, 1},
};

std::once_flag g_install_once;

} // namespace

void function_table_fill_xslt(xpath::FunctionTable* t, void* run) noexcept {
    if (!t) return;
    for (const Row& row : kRows) {
        xpath::function_table_put(t, row.name, row.callback, row.min, row.max);
        if (xpath::FunctionEntry* e = xpath::function_table_find(t, row.name)) e->binding = run;
    }
    xpath::function_table_add_exslt(t);
}

void xslt_functions_install() noexcept {
    std::call_once(g_install_once, [] {
        xpath::function_table_install_xslt(function_table_fill_xslt);
        xpath::function_table_install_stylesheet_functions(
            function_table_fill_stylesheet_functions);
    });
}

RunFunctions* run_functions(XsltRun* run) noexcept {
    if (!run) return nullptr;
    if (!run->functions) run->functions = heap_new<RunFunctions>();
    return run->functions;
}

void run_functions_free(RunFunctions* f) noexcept {
    if (!f) return;
    for (LoadedDocument* d = f->loaded_documents; d;) {
        LoadedDocument* next = d->next;
        if (d->document) d->document->owner = nullptr; // only marked as the run's (see load)
        morvane_document_free(d->document);
        heap_free(d->path);
        heap_free(d);
        d = next;
    }
    heap_delete(f);
}

char* function_arg_string(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                          uint64_t index) noexcept {
    char* text = xpath::exslt_arg_string(ctx, args, n, index);
    if (text) return text;
    // a failed argument reads as ""; only memory is worth a NULL
    ctx->message[0] = '\0';
    return heap_strdup("");
}

Result* empty_nodeset(XpathContext* ctx, const char* function) noexcept {
    Result* r = xpath::xpath_result_new_empty();
    return r ? r : xpath::xpath_fail(ctx, "Out of memory in %s()", function);
}

Result* string_result(XpathContext* ctx, std::string_view text, const char* function) noexcept {
    Result* r = xpath::xpath_result_string_copy(text);
    return r ? r : xpath::xpath_fail(ctx, "Out of memory in %s()", function);
}

} // namespace morvane::xslt
