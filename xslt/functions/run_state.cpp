// Functions that read the state of the run: current(), the current group and grouping key, the
// current merge key and merge group, regex-group() and error().
#include <cstdio>
#include <cstring>

#include "xpath/eval/context.h"
#include "xpath/eval/sequences.h"
#include "xpath_functions/sequence/arguments.h"
#include "xpath/values/convert.h"
#include "xpath/values/result.h"
#include "xpath/values/typed_item.h"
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

// The values of the current merge key, one item per merge key.
Result* fn_current_merge_key(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    XsltRun* run = call_run(ctx);
    xpath::ResultGuard values(xpath::sequence_result_new());
    bool ok = values.r != nullptr;
    for (uint64_t i = 0; ok && run && i < run->current_merge_key_count; ++i) {
        const MergeKeyValue& k = run->current_merge_key[i];
        xpath::ResultGuard one(k.numeric ? xpath::xpath_result_number(k.number)
                                         : xpath::xpath_result_string_copy(k.text.c_str()));
        xpath::ItemNode* item = one.r ? xpath::sequence_item_of(ctx, one.r) : nullptr;
        ok = item && xpath::nodeset_append_owned(values.r->nodes, item);
    }
    return ok ? values.take() : xpath::xpath_fail(ctx, "Out of memory in current-merge-key()");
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

// The error code error() was given: a QName item, else nothing (the empty sequence, or a text,
// which a one-argument call takes as the description of an XPTY0004, so that a stylesheet that
// writes error('why') still says why).
bool qname_argument(const Result* r, std::string_view* lexical, std::string_view* uri) noexcept {
    if (r->type != xpath::ResultType::nodeset || !r->nodes || r->nodes->count != 1) return false;
    const void* it = r->nodes->items[0];
    if (xpath::item_kind(it) != NodeKind::item) return false;
    const auto* item = static_cast<const xpath::ItemNode*>(it);
    if (xpath::item_letter(item) != xpath::kQNameLetter) return false;
    const std::string_view text = xpath::item_typed_text(item);
    *lexical = xpath::qname_item_lexical(text);
    if (!xpath::qname_item_uri(text, uri)) *uri = {};
    return true;
}

// error(), error($code), error($code, $description), error($code, $description, $value): fails
// the evaluation. The run keeps the description, the code (err:FOER0000 when none is given) and
// the value: when the evaluation fails with them, the run fails with them (xsl:catch sees them
// as err:description, err:code and err:value; the apply calls give no result); a try/catch
// inside the expression that catches the failure leaves the run going.
Result* fn_error(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    xpath::ResultGuard code;
    std::string_view lexical = "err:FOER0000";
    std::string_view uri = kErrorNamespace;
    xpath::TextGuard description;
    if (n > 0) {
        code.r = xpath::xpath_eval_node(ctx, args[0]);
        if (!code.r) return nullptr;
        const bool empty = code.r->type == xpath::ResultType::nodeset &&
                           (!code.r->nodes || !code.r->nodes->count);
        if (!empty && !qname_argument(code.r, &lexical, &uri)) {
            if (n > 1) {
                std::snprintf(ctx->error_code, sizeof ctx->error_code, "XPTY0004");
                return xpath::xpath_fail(ctx, "XPTY0004: the code error() is given is no QName");
            }
            // a text where the code belongs is a type error; its text still says why
            description.reset(xpath::xpath_result_to_string(code.r));
            if (!description.p) return xpath::xpath_fail(ctx, "Out of memory in error()");
            lexical = "err:XPTY0004";
        }
    }
    if (n > 1) description.reset(function_arg_string(ctx, args, n, 1));
    xpath::ResultGuard value;
    if (n > 2) {
        value.r = xpath::xpath_eval_node(ctx, args[2]);
        if (!value.r) return nullptr;
    }
    const char* message = description.p ? description.p : "error() called";
    const std::size_t colon = lexical.find(':');
    const std::string_view local = colon == std::string_view::npos ? lexical
                                                                   : lexical.substr(colon + 1);
    std::snprintf(ctx->error_code, sizeof ctx->error_code, "%.*s",
                  static_cast<int>(local.size()), local.data());
    if (XsltRun* run = call_run(ctx); run && !run->failed) {
        std::snprintf(run->error_message, sizeof run->error_message, "%s", message);
        run_set_error_code(run, lexical, uri);
        run->error_value = value.take();
        run->error_raised = 1;
    }
    return xpath::xpath_fail(ctx, "%s", message);
}

} // namespace morvane::xslt
