// Exported calls of source positions, node paths, traversal, node comparison and the binding
// wrappers a language binding keeps per node.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/dom/positions.h"
#include "core/runtime/heap.h"

using namespace morvane;

namespace {

using WrapperMap = HashMap<const MorvaneNode*, void*>;

void release_wrappers(void* p) noexcept {
    heap_delete(static_cast<WrapperMap*>(p));
}

MorvaneNode* first_child_of(const MorvaneNode* n) noexcept {
    if (n->kind == NodeKind::element) return static_cast<const MorvaneElement*>(n)->first_child;
    if (n->kind == NodeKind::document && n->doc) return n->doc->first_top;
    return nullptr;
}

// The element's 1-based position among its parent's element children of the same local name,
// and how many such children there are.
void node_xpath_position(const MorvaneElement* e, uint32_t* position, uint32_t* total) noexcept {
    *position = 1;
    *total = 1;
    const MorvaneNode* first = nullptr;
    if (e->parent)
        first = e->parent->first_child;
    else
        return; // counted alone
    uint32_t count = 0;
    for (const MorvaneNode* n = first; n; n = n->next) {
        const MorvaneElement* s = as_element(n);
        if (!s || s->name_length != e->name_length || std::strcmp(s->name, e->name) != 0) continue;
        ++count;
        if (s == e) *position = count;
    }
    *total = count;
}

} // namespace

extern "C" {

MORVANE_API void morvane_node_source_position(MorvaneNode* node, MorvaneSourcePosition* out) {
    if (!out) return;
    uint32_t line = 0, column = 0, end_column = 0;
    node_source_position(node, &line, &column, &end_column);
    out->line = line;
    out->column = column;
    out->end_column = end_column;
}

MORVANE_API uint32_t morvane_node_line(MorvaneNode* node) {
    uint32_t line = 0;
    node_source_position(node, &line, nullptr, nullptr);
    return line;
}

MORVANE_API char* morvane_node_get_xpath(MorvaneNode* node) {
    if (!node) return nullptr;
    try {
        String leaf;
        const MorvaneElement* e = as_element(node);
        if (!e) {
            leaf = node->kind == NodeKind::comment ? "comment()"
                   : node->kind == NodeKind::pi    ? "processing-instruction()"
                                                   : "text()";
            e = node->parent;
        }
        Vector<String> steps;
        for (const MorvaneElement* s = e; s && steps.size() < 256; s = s->parent) {
            uint32_t position, total;
            node_xpath_position(s, &position, &total);
            String step = "/";
            step += s->name ? s->name : "";
            if (total >= 2) {
                char index[16];
                std::snprintf(index, sizeof index, "[%u]", position);
                step += index;
            }
            steps.push_back(std::move(step));
        }
        String path;
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) path += *it;
        if (!leaf.empty()) path.append("/").append(leaf);
        auto* out = static_cast<char*>(std::malloc(path.size() + 1));
        if (!out) return nullptr;
        std::memcpy(out, path.c_str(), path.size() + 1);
        return out;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

MORVANE_API int morvane_node_traverse(MorvaneNode* node, uint32_t order, MorvaneTraverseFn fn,
                                      void* user) {
    if (!node || !fn || order > 1) return -1;
    const bool pre = order == 0;
    int count = 0;
    auto visit = [&](MorvaneNode* n) {
        if (fn(n, user) != 0) return false;
        ++count;
        return true;
    };
    try {
        // The walk stays inside the start node's subtree; the path of ancestors is an explicit
        // stack, so depth is unbounded.
        Vector<MorvaneNode*> path;
        MorvaneNode* n = node;
        for (;;) {
            if (pre && !visit(n)) return count;
            if (MorvaneNode* c = first_child_of(n)) {
                path.push_back(n);
                n = c;
                continue;
            }
            for (;;) {
                if (!pre && !visit(n)) return count;
                if (n == node) return count;
                if (n->next) {
                    n = n->next;
                    break;
                }
                n = path.back();
                path.pop_back();
            }
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

MORVANE_API int morvane_node_compare(MorvaneNode* a, MorvaneNode* b) {
    if (!a || !b || a == b) return 0;
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? -1 : 1;
}

MORVANE_API void* morvane_node_get_binding_wrapper(MorvaneNode* node) {
    MorvaneDocument* doc = document_of_node(node);
    if (!doc || !doc->binding_wrappers.data) return nullptr;
    auto* map = static_cast<WrapperMap*>(doc->binding_wrappers.data);
    auto it = map->find(node);
    return it == map->end() ? nullptr : it->second;
}

MORVANE_API void morvane_node_set_binding_wrapper(MorvaneNode* node, void* wrapper) {
    MorvaneDocument* doc = document_of_node(node);
    if (!doc) return;
    try {
        if (!doc->binding_wrappers.data) {
            auto* map = heap_new<WrapperMap>();
            if (!map) return;
            doc->binding_wrappers.set(map, release_wrappers);
        }
        (*static_cast<WrapperMap*>(doc->binding_wrappers.data))[node] = wrapper;
    } catch (const std::bad_alloc&) {
        // the map could not grow: the call does nothing
    }
}

} // extern "C"
