// generate-id(), system-property(), element-available() and function-available().
#include <charconv>
#include <cstring>
#include <string_view>

#include "xpath/eval/context.h"
#include "xpath/eval/sets.h"
#include "xpath/functions/function_table.h"
#include "xpath/values/result.h"
#include "xpath_functions/exslt/exslt.h"
#include "xslt/functions/functions.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

namespace {

// The identifier of a node for this run: "id" and the number given to it when it was first
// asked for. 0 when memory runs out.
uint64_t node_number(RunFunctions* f, const void* node) {
    const NodeKind kind = xpath::item_kind(node);
    if (kind != NodeKind::attribute && kind != NodeKind::namespace_) {
        auto [it, added] = f->node_ids.try_emplace(node, f->id_count + 1);
        if (added) ++f->id_count;
        return it->second;
    }
    // the records of attribute and namespace nodes are made afresh by each step that reaches
    // them: identify them by what they stand for
    const void* owner = nullptr;
    const char* name = nullptr;
    if (kind == NodeKind::attribute) {
        const auto* a = static_cast<const xpath::AttributePseudoNode*>(node);
        owner = a->owner;
        name = a->name;
    } else {
        const auto* ns = static_cast<const xpath::NamespacePseudoNode*>(node);
        owner = ns->owner;
        name = ns->prefix;
    }
    if (!owner) {
        // a free-standing record has nothing else to be known by
        auto [it, added] = f->node_ids.try_emplace(node, f->id_count + 1);
        if (added) ++f->id_count;
        return it->second;
    }
    String key;
    key.append(reinterpret_cast<const char*>(&owner), sizeof owner);
    key.push_back(kind == NodeKind::attribute ? 'a' : 'n');
    if (name) key.append(name);
    auto [it, added] = f->pseudo_ids.try_emplace(std::move(key), f->id_count + 1);
    if (added) ++f->id_count;
    return it->second;
}

bool is_one_of(std::string_view name, const char* const* list) noexcept {
    for (; *list; ++list)
        if (name == *list) return true;
    return false;
}

// The instructions of XSLT 1.0.
const char* const kXslt10Elements[] = {
    "apply-imports", "apply-templates", "attribute", "call-template",
    "choose",        "comment",         "copy",      "copy-of",
    "element",       "fallback",        "for-each",  "if",
    "message",       "number",          "otherwise", "processing-instruction",
    "text",          "value-of",        "when",      nullptr};

// Names a run answers for even when its table lacks them.
const char* const kRunFunctions[] = {"current",
                                     "generate-id",
                                     "system-property",
                                     "key",
                                     "accumulator-before",
                                     "accumulator-after",
                                     "format-number",
                                     "document",
                                     "unparsed-entity-uri",
                                     "element-available",
                                     "function-available",
                                     "exslt:node-set",
                                     "node-set",
                                     "regexp:test",
                                     "regexp:match",
                                     "regexp:replace",
                                     "date:date-time",
                                     nullptr};

} // namespace

Result* fn_generate_id(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    XsltRun* run = call_run(ctx);
    const void* node = nullptr;
    xpath::ResultGuard arg;
    if (n == 0) {
        // the context node: inside a predicate, the node being filtered
        node = ctx->node;
    } else {
        arg.reset(xpath::xpath_eval_node(ctx, args[0]));
        if (!arg) return nullptr;
        if (arg->type == xpath::ResultType::nodeset && arg->nodes && arg->nodes->count)
            node = arg->nodes->items[0];
    }
    if (!run || !node || xpath::item_kind(node) == NodeKind::item)
        return string_result(ctx, "", "generate-id");
    RunFunctions* f = run_functions(run);
    uint64_t number = 0;
    try {
        if (f) number = node_number(f, node);
    } catch (const std::bad_alloc&) {
        number = 0;
    }
    if (!number) return xpath::xpath_fail(ctx, "Out of memory in generate-id()");
    char text[24] = "id";
    const auto end = std::to_chars(text + 2, text + sizeof text, number).ptr;
    return string_result(ctx, std::string_view(text, static_cast<std::size_t>(end - text)),
                         "generate-id");
}

Result* fn_system_property(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    xpath::TextGuard name(function_arg_string(ctx, args, n, 0));
    if (!name.p) return xpath::xpath_fail(ctx, "Out of memory in system-property()");
    const std::string_view v(name.p);
    const char* value = "";
    if (v == "xsl:version")
        value = "1.0";
    else if (v == "xsl:vendor")
        value = "morvane";
    else if (v == "xsl:vendor-url")
        value = "https://example.org/morvane";
    return string_result(ctx, value, "system-property");
}

Result* fn_element_available(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    xpath::TextGuard name(function_arg_string(ctx, args, n, 0));
    if (!name.p) return xpath::xpath_fail(ctx, "Out of memory in element-available()");
    std::string_view v(name.p);
    bool available = false;
    if (const std::size_t colon = v.find(':'); colon == std::string_view::npos) {
        available = is_one_of(v, kXslt10Elements);
    } else {
        const std::string_view prefix = v.substr(0, colon);
        const std::string_view local = v.substr(colon + 1);
        const char* uri = xpath::ns_set_lookup(ctx->namespaces, prefix);
        const std::string_view ns = uri ? uri : "";
        if (prefix == "xsl" || ns == kXsltNamespace)
            available = is_one_of(local, kXslt10Elements);
        else if (ns == kExsltFunctionsNamespace)
            available = local == "result"; // func:function is a declaration, not an instruction
    }
    Result* r = xpath::xpath_result_boolean(available);
    return r ? r : xpath::xpath_fail(ctx, "Out of memory in element-available()");
}

// True when a call of that name would find a function: the name is resolved as calls resolve it
// (as written, else by its local part under a prefix bound to a function namespace).
Result* fn_function_available(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    xpath::TextGuard name(function_arg_string(ctx, args, n, 0));
    if (!name.p) return xpath::xpath_fail(ctx, "Out of memory in function-available()");
    const std::string_view v(name.p);
    const xpath::FunctionTable* table =
        ctx->functions ? ctx->functions : xpath::function_table_default();
    bool found = !v.empty() && xpath::xpath_resolve_function(ctx, table, v) != nullptr;
    if (!found) found = is_one_of(v, kRunFunctions);
    Result* r = xpath::xpath_result_boolean(found);
    return r ? r : xpath::xpath_fail(ctx, "Out of memory in function-available()");
}

} // namespace morvane::xslt
