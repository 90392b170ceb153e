#include "xpath/eval/invariants.h"

#include <string_view>

namespace morvane::xpath {

namespace {

// Functions that may answer differently on each call, or make new nodes each time (whose
// identities must then differ), or load documents.
bool unstable_function(std::string_view name) noexcept {
    const std::size_t colon = name.find(':');
    if (colon != std::string_view::npos) name = name.substr(colon + 1);
    static constexpr std::string_view kNames[] = {
        "random-number-generator",
        "parse-xml",
        "parse-xml-fragment",
        "json-to-xml",
        "doc",
        "document",
        "collection",
        "uri-collection",
        "unparsed-text",
        "unparsed-text-lines",
        "json-doc",
        "function-lookup",
        "copy-of",
        "snapshot",
        "generate-id",
        "transform",
        "load-xquery-module",
        "trace",
        "message",
        "xquery-flwor", // a query's nested FLWOR reads the variables in scope
    };
    for (std::string_view n : kNames)
        if (name == n) return true;
    return false;
}

// Whether nothing under `node` reads a variable, a function item, a constructor or a function
// that could change its answer. Functions a caller registered may do anything, so none is
// called where the document has functions of its own. Recurses once per level of the tree,
// which the parser bounds.
bool is_invariant(const XpathContext* ctx, const XpathAstNode* node) noexcept {
    switch (node->kind) {
    case AstKind::variable:
    case AstKind::bound_value:
        return false;
    case AstKind::function_call:
        if (ctx->table_is_documents || !node->string || unstable_function(node->string))
            return false;
        break;
    case AstKind::op:
        switch (ast_op(node)) {
        case Op::inline_function:
        case Op::function_ref:
        case Op::dynamic_call:
        case Op::element:
        case Op::attribute:
        case Op::text:
        case Op::document:
        case Op::pi:
        case Op::comment:
        case Op::for_:
        case Op::let:
        case Op::some:
        case Op::every:
            return false;
        default:
            break;
        }
        break;
    default:
        break;
    }
    for (uint64_t i = 0; i < node->count; ++i)
        if (!is_invariant(ctx, node->children[i])) return false;
    return true;
}

} // namespace

InvariantPaths::~InvariantPaths() {
    for (uint32_t i = 0; i < count_; ++i) {
        set_lookup_free(entries_[i].lookup);
        nodeset_free(entries_[i].nodes);
    }
    for (VariableEntry& e : variables_) set_lookup_free(e.lookup);
}

SetLookup** InvariantPaths::variable_lookup(uint64_t stamp, const NodeSet* nodes) noexcept {
    for (VariableEntry& e : variables_)
        if (e.stamp == stamp && e.nodes == nodes && e.size == nodes->count) return &e.lookup;
    VariableEntry& e = variables_[variable_next_];
    variable_next_ = (variable_next_ + 1) % kMaxVariables;
    set_lookup_free(e.lookup);
    e = VariableEntry{stamp, nodes, nodes->count, nullptr};
    return &e.lookup;
}

InvariantPaths::Entry* InvariantPaths::entry_for(XpathContext* ctx,
                                                 const XpathAstNode* path) noexcept {
    if (!keep_paths_) return nullptr;
    for (uint32_t i = 0; i < count_; ++i)
        if (entries_[i].path == path) return &entries_[i];
    if (count_ == kMaxEntries) return nullptr;
    entries_[count_] = Entry{path, nullptr, nullptr, 0, is_invariant(ctx, path), nullptr};
    return &entries_[count_++];
}

const NodeSet* xpath_kept_path_nodes(XpathContext* ctx, const XpathAstNode* path,
                                     SetLookup*** lookup) noexcept {
    InvariantPaths::Entry* e = ctx->invariants ? ctx->invariants->entry_for(ctx, path) : nullptr;
    if (!e || !e->invariant || !e->nodes) return nullptr;
    if (e->root != xpath_document_node(xpath_item_document(ctx, ctx->node))) return nullptr;
    *lookup = &e->lookup;
    return e->nodes;
}

Result* xpath_eval_absolute_path(XpathContext* ctx, const XpathAstNode* path) noexcept {
    InvariantPaths::Entry* e = ctx->invariants ? ctx->invariants->entry_for(ctx, path) : nullptr;
    if (!e || !e->invariant) return xpath_eval_path(ctx, path);
    const void* root = xpath_document_node(xpath_item_document(ctx, ctx->node));
    if (e->root != root) {
        set_lookup_free(e->lookup);
        nodeset_free(e->nodes);
        *e = InvariantPaths::Entry{path, root, nullptr, 0, true, nullptr};
    }
    if (e->nodes) {
        NodeSet* copy = nodeset_clone(e->nodes);
        if (!copy) return xpath_fail(ctx, "Out of memory evaluating a location path");
        Result* r = xpath_result_nodeset(copy);
        return r ? r : xpath_fail(ctx, "Out of memory evaluating a location path");
    }
    Result* r = xpath_eval_path(ctx, path);
    // a path read once is not kept: most are read once, and keeping costs a copy
    if (!r || r->type != ResultType::nodeset || ++e->evaluations < 2) return r;
    e->nodes = r->nodes ? nodeset_clone(r->nodes) : nodeset_new();
    if (e->nodes) return r;
    xpath_result_free(r);
    return xpath_fail(ctx, "Out of memory evaluating a location path");
}

} // namespace morvane::xpath
