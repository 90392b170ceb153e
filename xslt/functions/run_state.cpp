// Functions that read the state of the run: current(), the current group and grouping key, the
// current merge key and merge group, regex-group() and error().
#include <cstdio>
#include <cstring>

#include "xpath/values/result.h"
#include "xpath_functions/exslt/exslt.h"
#include "xslt/functions/functions.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

namespace {

// A node-set result with these items in this order; records the items borrow from sets that
// may go first (attribute and namespace nodes of a grouped selection) are copied. NULL with a
// message when memory runs out.
Result* items_result(XpathContext* ctx, void* const* items, uint64_t count,
                     const char* function) noexcept {
    xpath::NodeSet* borrowed = xpath::nodeset_new(count);
    xpath::NodeSet* own = borrowed ? xpath::nodeset_new(count) : nullptr;
    bool ok = own != nullptr;
    for (uint64_t i = 0; ok && i < count; ++i) ok = xpath::nodeset_append(borrowed, items[i]);
    if (ok) {
        own->owns_attributes = own->owns_namespaces = own->owns_items = 1;
        ok = xpath::nodeset_take_all(own, borrowed);
    }
    xpath::nodeset_free(borrowed);
    Result* r = ok ? xpath::xpath_result_nodeset(own) : nullptr;
    if (!ok) xpath::nodeset_free(own);
    return r ? r : xpath::xpath_fail(ctx, "Out of memory in %s()", function);
}

} // namespace

Result* fn_current(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    XsltRun* run = call_run(ctx);
    if (!run || !run->current_node) return empty_nodeset(ctx, "current");
    void* node = run->current_node;
    return items_result(ctx, &node, 1, "current");
}

Result* fn_current_group(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    XsltRun* run = call_run(ctx);
    const xpath::NodeSet* group = run ? run->current_group : nullptr;
    if (!group) return empty_nodeset(ctx, "current-group");
    return items_result(ctx, group->items, group->count, "current-group");
}

Result* fn_current_grouping_key(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    XsltRun* run = call_run(ctx);
    const char* key = run ? run->current_grouping_key : nullptr;
    return string_result(ctx, key ? key : "", "current-grouping-key");
}

Result* fn_current_merge_key(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    XsltRun* run = call_run(ctx);
    const char* key = run ? run->current_merge_key : nullptr;
    return string_result(ctx, key ? key : "", "current-merge-key");
}

Result* fn_current_merge_group(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    XsltRun* run = call_run(ctx);
    if (!run || !run->current_merge_group) return empty_nodeset(ctx, "current-merge-group");
    xpath::TextGuard name;
    if (n > 0) {
        name.reset(function_arg_string(ctx, args, n, 0));
        if (!name.p) return xpath::xpath_fail(ctx, "Out of memory in current-merge-group()");
    }
    Vector<void*> items;
    try {
        for (uint64_t s = 0; s < run->current_merge_group_count; ++s) {
            const ItemGroup& g = run->current_merge_group[s];
            // with a name, only the sources of that name (an unnamed source never matches)
            if (name.p && (!g.name || std::strcmp(g.name, name.p) != 0)) continue;
            items.insert(items.end(), g.items.begin(), g.items.end());
        }
    } catch (const std::bad_alloc&) {
        return xpath::xpath_fail(ctx, "Out of memory in current-merge-group()");
    }
    return items_result(ctx, items.data(), items.size(), "current-merge-group");
}

// xsl:analyze-string has no regular-expression engine to capture groups with.
Result* fn_regex_group(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    return string_result(ctx, "", "regex-group");
}

// Fails the evaluation. The run keeps the message: when the evaluation fails with it, the run
// fails with it (xsl:try sees it as the description, the apply calls give no result); a
// try/catch inside the expression that catches it leaves the run going.
Result* fn_error(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    xpath::TextGuard text(n > 0 ? function_arg_string(ctx, args, n, 0) : nullptr);
    const char* message = text.p ? text.p : "error() called";
    if (XsltRun* run = call_run(ctx); run && !run->failed) {
        std::snprintf(run->error_message, sizeof run->error_message, "%s", message);
        run->error_raised = 1;
    }
    return xpath::xpath_fail(ctx, "%s", message);
}

} // namespace morvane::xslt
