// Exported digest call: the structural digest of a node and its subtree.
#include "core/compare/digest.h"
#include "core/runtime/capi_edge.h"
#include "morvane.h"

using namespace morvane;

extern "C" {

MORVANE_API uint64_t morvane_node_digest(MorvaneNode* node, int32_t flags) {
    if (!node) return 0;
    bool failed = false;
    uint64_t d = node_digest(node, digest_flags_with_environment(flags), nullptr, &failed);
    if (failed) {
        edge_status(Status::no_memory, "morvane_node_digest", "no memory for the walk of the subtree");
        return 0;
    }
    return d;
}

} // extern "C"
