// Exported calls of source positions, node paths, traversal, node comparison and the binding
// wrappers a language binding keeps per node.
#include <cstdint>

#include "core/dom/positions.h"
#include "core/runtime/capi_edge.h"

using namespace morvane;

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
    if (!node) {
        edge_status(Status::null_argument, __func__, "NULL node");
        return nullptr;
    }
    char* path = nullptr;
    edge_run(__func__, [&] {
        path = node_xpath_copy(node);
        return Status::ok;
    });
    return path;
}

MORVANE_API int morvane_node_traverse(MorvaneNode* node, uint32_t order, MorvaneTraverseFn fn,
                                      void* user) {
    // every failure gives -1 (the count's failure value), its reason in the last error
    if (!node || !fn) {
        edge_status(Status::null_argument, __func__, "NULL node or function");
        return -1;
    }
    if (order > 1) {
        edge_status(Status::invalid_argument, __func__, "order is not 0 or 1");
        return -1;
    }
    int count = 0;
    const int code = edge_run(__func__, [&] {
        count = node_traverse(node, order == 0, fn, user);
        return Status::ok;
    });
    return code == 0 ? count : -1;
}

MORVANE_API int morvane_node_compare(MorvaneNode* a, MorvaneNode* b) {
    if (!a || !b || a == b) return 0;
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? -1 : 1;
}

MORVANE_API void* morvane_node_get_binding_wrapper(MorvaneNode* node) {
    return node ? node_binding_wrapper(node) : nullptr;
}

MORVANE_API void morvane_node_set_binding_wrapper(MorvaneNode* node, void* wrapper) {
    if (!node) {
        edge_status(Status::null_argument, __func__, "NULL node");
        return;
    }
    // the table could not grow: the call does nothing, and says so in the last error
    edge_run(__func__, [&] { return node_set_binding_wrapper(node, wrapper); });
}

} // extern "C"
