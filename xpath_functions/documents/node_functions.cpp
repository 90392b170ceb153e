// The functions that look at nodes: innermost, outermost, has-children, nilled, path and
// snapshot. Ancestor walks are loops over parent links, so a deep tree costs time, never stack.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/dom/document.h"
#include "xpath/functions/core_support.h"
#include "xpath_functions/documents/documents.h"

namespace morvane::xpath {

namespace {

constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

bool is_tree_kind(NodeKind k) noexcept {
    return k == NodeKind::element || k == NodeKind::text || k == NodeKind::comment ||
           k == NodeKind::cdata || k == NodeKind::pi || k == NodeKind::entity_ref ||
           k == NodeKind::document;
}

// The parent of a tree node in a node-set: its element, or for a top-level node the document
// node (when one was made: a node-set can only hold it if it was). NULL at the top and for
// detached nodes.
const void* tree_parent(const void* item) noexcept {
    const auto* n = static_cast<const MorvaneNode*>(item);
    if (n->kind == NodeKind::document) return nullptr;
    if (MorvaneElement* p = n->parent) return p;
    if (!(n->state & kNodeTopLevel)) return nullptr;
    MorvaneDocument* doc = node_doc(n);
    return doc ? doc->document_node : nullptr;
}

// Evaluates the argument and keeps its items as they are (ownership included), dropping the
// tree nodes `drop` names; the argument's own result is returned, so attribute, namespace and
// atomic records it owned stay valid. Not a node-set: an empty one.
template <class Drop>
Result* filter_in_place(XpathContext* ctx, XpathAstNode* const* args, const char* function,
                        Drop drop) noexcept {
    Result* r = core_eval_arg(ctx, args ? args[0] : nullptr);
    if (!r) return nullptr;
    if (r->type != ResultType::nodeset) {
        xpath_result_free(r);
        return xpath_result_nodeset(nullptr);
    }
    NodeSet* set = r->nodes;
    if (!set || set->count == 0) return r;
    HashSet<const void*> members;
    try {
        members.reserve(set->count);
        for (uint64_t i = 0; i < set->count; ++i) members.insert(set->items[i]);
        Vector<uint8_t> dropped(set->count, 0);
        drop(set, members, dropped);
        uint64_t kept = 0;
        for (uint64_t i = 0; i < set->count; ++i)
            if (!dropped[i]) set->items[kept++] = set->items[i]; // only tree nodes are dropped
        set->count = kept;
    } catch (const std::bad_alloc&) {
        xpath_result_free(r);
        return core_out_of_memory(ctx, function);
    }
    return r;
}

bool is_tree_item(const void* it) noexcept {
    return is_item_pointer(it) && is_tree_kind(item_kind(it));
}

// The node a node function looks at: the first item of its argument, else the context node.
const void* subject_node(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                         bool* failed) noexcept {
    *failed = false;
    if (n == 0) return ctx->node;
    ResultGuard r(core_eval_arg(ctx, args ? args[0] : nullptr));
    if (!r) {
        *failed = true;
        return nullptr;
    }
    if (r->type != ResultType::nodeset || core_item_count(r.get()) == 0) return ctx->node;
    const void* first = r->nodes->items[0];
    // a record the result owns goes with it: only tree nodes outlive the argument
    return is_tree_item(first) ? first : nullptr;
}

} // namespace

Result* fn_innermost(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return filter_in_place(
        ctx, args, "innermost",
        [](NodeSet* set, const HashSet<const void*>& members, Vector<uint8_t>& dropped) {
            // every member that is a proper ancestor of another goes; a walk
            // stops where an earlier walk passed, so the whole is linear
            HashSet<const void*> walked;
            HashSet<const void*> ancestors;
            walked.reserve(set->count);
            ancestors.reserve(set->count);
            for (uint64_t i = 0; i < set->count; ++i) {
                const void* it = set->items[i];
                if (!is_tree_item(it)) continue;
                for (const void* p = tree_parent(it); p; p = tree_parent(p)) {
                    if (!walked.insert(p).second) break;
                    if (members.count(p)) ancestors.insert(p);
                }
            }
            for (uint64_t i = 0; i < set->count; ++i)
                if (ancestors.count(set->items[i])) dropped[i] = 1;
        });
}

Result* fn_outermost(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return filter_in_place(
        ctx, args, "outermost",
        [](NodeSet* set, const HashSet<const void*>& members, Vector<uint8_t>& dropped) {
            // covered: the node or one of its ancestors is a member
            HashMap<const void*, bool> covered;
            Vector<const void*> path;
            for (uint64_t i = 0; i < set->count; ++i) {
                const void* it = set->items[i];
                if (!is_tree_item(it)) continue;
                bool inside = false;
                path.clear();
                for (const void* p = tree_parent(it); p; p = tree_parent(p)) {
                    auto known = covered.find(p);
                    if (known != covered.end()) {
                        inside = known->second;
                        break;
                    }
                    path.push_back(p);
                    if (members.count(p)) {
                        inside = true;
                        break;
                    }
                }
                // every node walked below the answer shares it
                for (const void* p : path) covered.emplace(p, inside);
                if (inside) dropped[i] = 1;
            }
        });
}

Result* fn_has_children(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    bool failed = false;
    const void* node = subject_node(ctx, args, n, &failed);
    if (failed) return nullptr;
    if (!node || !is_tree_item(node)) return xpath_result_boolean(false);
    const auto* t = static_cast<const MorvaneNode*>(node);
    if (t->kind == NodeKind::document) {
        const MorvaneDocument* doc = node_doc(t);
        return xpath_result_boolean(doc && (doc->first_top || doc->root));
    }
    if (t->kind == NodeKind::element)
        return xpath_result_boolean(static_cast<const MorvaneElement*>(t)->first_child != nullptr);
    return xpath_result_boolean(false);
}

Result* fn_nilled(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    bool failed = false;
    const void* node = subject_node(ctx, args, n, &failed);
    if (failed) return nullptr;
    if (!node || !is_tree_item(node) || item_kind(node) != NodeKind::element)
        return xpath_result_boolean(false);
    auto* e = const_cast<MorvaneElement*>(static_cast<const MorvaneElement*>(node));
    const char* nil = morvane_element_attribute_ns(e, kXsiNamespace, "nil");
    return xpath_result_boolean(nil && std::strcmp(nil, "true") == 0);
}

Result* fn_path(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    bool failed = false;
    const void* node = subject_node(ctx, args, n, &failed);
    if (failed) return nullptr;
    if (!node || !is_tree_item(node) || item_kind(node) != NodeKind::element)
        return xpath_result_string_copy("");
    try {
        Vector<const MorvaneElement*> chain;
        for (const MorvaneElement* e = static_cast<const MorvaneElement*>(node); e; e = e->parent)
            chain.push_back(e);
        String out;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const MorvaneElement* e = *it;
            const std::string_view name =
                e->name ? std::string_view(e->name, e->name_length) : std::string_view();
            out += '/';
            out += name.empty() ? std::string_view("*") : name;
            // siblings: the parent's children, or the document's top-level nodes
            // a detached element has no siblings
            const MorvaneElement* parent = e->parent;
            const MorvaneNode* first = parent                       ? parent->first_child
                                       : (e->state & kNodeTopLevel) ? node_doc(e)->first_top
                                                                    : e;
            std::size_t position = 0, same = 0;
            for (const MorvaneNode* s = first; s; s = s->next) {
                if (s->kind != NodeKind::element) continue;
                const auto* se = static_cast<const MorvaneElement*>(s);
                const std::string_view sname =
                    se->name ? std::string_view(se->name, se->name_length) : std::string_view();
                if (sname != name) continue;
                ++same;
                if (se == e) position = same;
            }
            if (same > 1) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "[%zu]", position);
                out += buf;
            }
        }
        return xpath_result_string_copy(out);
    } catch (const std::bad_alloc&) {
        return core_out_of_memory(ctx, "path");
    }
}

Result* fn_snapshot(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    ResultGuard r(core_eval_arg(ctx, args ? args[0] : nullptr));
    if (!r) return nullptr;
    NodeSet* out = nodeset_new();
    if (!out) return core_out_of_memory(ctx, "snapshot");
    Result* result = xpath_result_nodeset(out);
    if (!result) return core_out_of_memory(ctx, "snapshot");
    if (core_item_count(r.get()) == 0) return result;
    MorvaneDocument* doc = document_new(65536);
    MorvaneElement* holder = doc ? morvane_element_create(doc, "snapshot") : nullptr;
    if (!holder) {
        if (doc) morvane_document_free(doc);
        xpath_result_free(result);
        return core_out_of_memory(ctx, "snapshot");
    }
    for (uint64_t i = 0; i < r->nodes->count; ++i) {
        void* it = r->nodes->items[i];
        if (!is_item_pointer(it) || item_kind(it) != NodeKind::element) continue;
        MorvaneElement* copy =
            morvane_element_append_copy(holder, static_cast<MorvaneElement*>(it));
        if (!copy || !nodeset_append(out, copy)) {
            morvane_document_free(doc);
            xpath_result_free(result);
            return core_out_of_memory(ctx, "snapshot");
        }
    }
    if (xpath_keep_document(ctx, doc) != 0) {
        xpath_result_free(result);
        return core_out_of_memory(ctx, "snapshot");
    }
    return result;
}

} // namespace morvane::xpath
