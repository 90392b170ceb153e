// Document order: the per-document index from node address to ordinal, and the sort that puts
// node-sets in document order without duplicates. The index is built on the first sort after
// the document last changed and reused until the next change.
#pragma once

#include <cstdint>

#include "xpath/eval/context.h"

namespace morvane::xpath {

// A document whose nodes lie at ascending addresses in document order (a parser carves them in
// one pass) needs no table: a node's address is its key. Otherwise a table maps addresses to
// ordinals.
struct DocumentOrderIndex {
    const void** keys; // open addressing; NULL marks an empty slot
    int64_t* ordinals; // parallel to keys
    uint64_t count;
    uint64_t mask; // slot count minus one (a power of two)
    uint32_t stamp; // the document's change counter when built
    bool by_address; // keys and ordinals unused: the nodes' addresses are in document order
};

// Inserts a node; one already present keeps its first ordinal. false when growing ran out of
// memory (the node is then not inserted).
[[nodiscard]] bool document_order_index_put(DocumentOrderIndex* index, const void* node,
                                            int64_t ordinal) noexcept;
// Gives `element` and its subtree the ordinals 4 * n in pre-order (iterative), advancing
// *counter by one per node. false when memory ran out.
[[nodiscard]] bool document_order_index_fill(DocumentOrderIndex* index, MorvaneElement* element,
                                             int64_t* counter) noexcept;
// The document's current index, built when missing or stale; NULL without memory.
DocumentOrderIndex* document_order_index_of(MorvaneDocument* doc) noexcept;

// The sort key of any node-set item under `index`: the document node first (-1), tree nodes
// by ordinal, namespace, attribute and item records just after their owner, anything else
// (other documents, detached nodes) after every indexed node.
int64_t document_order_key(const DocumentOrderIndex* index, const MorvaneDocument* doc,
                           const void* item) noexcept;

// Sorts the set in document order (reverse order when `reverse`) and drops duplicates; an
// attribute pseudo-node is the same node as another made for the same attribute. A dropped
// record the set owns is freed. Returns 0, or -1 when memory ran out (the set is then intact
// but may be unsorted). Sets of fewer than two items are left alone.
int nodeset_sort_document_order(XpathContext* ctx, NodeSet* set, int reverse) noexcept;

// True when the set's items are elements in document order of which none lies inside another
// (the inputs of most child steps): their children, taken input by input, are then in document
// order as well. Found without the document's order index, by walking up to where consecutive
// items meet and along the siblings there (a bounded walk: false when it runs long).
bool nodeset_nested_free_in_order(const NodeSet* set) noexcept;

// True when two items are one node (identity, attribute pseudo-nodes by their attribute).
bool xpath_same_node(const void* a, const void* b) noexcept;
// -1 when a comes before b in document order, 1 after, 0 the same node; -2 without memory.
int xpath_document_order_compare(XpathContext* ctx, const void* a, const void* b) noexcept;

} // namespace morvane::xpath
