// The thirteen axes (XPath 1.0 section 2.2) and node tests. Every axis walks iteratively, so
// the depth of the tree never reaches the stack. Results are in axis order: reverse axes
// (ancestor, ancestor-or-self, preceding, preceding-sibling) run nearest first.
#pragma once

#include <string_view>

#include "xpath/eval/context.h"

namespace morvane::xpath {

// The nodes on `axis` from `node` (any node-set item) that pass `test` (NULL passes all), as
// a new set; attribute and namespace records are made here and the set owns them. NULL only
// when memory runs out. A `limit` above 0 stops the walk once that many nodes are in the set
// (the first ones in axis order), so that a positional step need not build the whole axis.
NodeSet* xpath_axis_eval(XpathContext* ctx, void* node, Axis axis, const XpathAstNode* test,
                         uint64_t limit = 0) noexcept;

// Predicates that a descendant walk applies as it collects, so that a large selection is never
// held whole: a node is kept when every predicate holds at it. Only for predicates that cannot
// see positions (each is evaluated with position and size 1); the walk leaves the context's
// node, position and size changed. `failed` tells that one failed (message in the context).
struct StepFilter {
    XpathAstNode* const* predicates;
    uint64_t count;
    bool failed;
};

// The single axes, appending to `out`; false when memory ran out (or a filter failed).
[[nodiscard]] bool axis_descendants(XpathContext* ctx, const MorvaneNode* root, NodeSet* out,
                                    const XpathAstNode* test, bool include_self,
                                    StepFilter* filter = nullptr) noexcept;
// The ancestors (and the inputs themselves when `include_self`) of a set of elements that pass
// a name test, once each and in document order, read from the document's element index: an
// element of the tested name is selected when an input lies inside its subtree. 1 when
// answered, 0 when the index cannot answer (other items, several documents, no index yet;
// nothing appended), -1 when memory ran out.
[[nodiscard]] int axis_ancestors_of_elements(XpathContext* ctx, const NodeSet* input,
                                             bool include_self, const XpathAstNode* test,
                                             NodeSet* out) noexcept;
[[nodiscard]] bool axis_following(XpathContext* ctx, const void* node, NodeSet* out,
                                  const XpathAstNode* test, uint64_t limit = 0) noexcept;
[[nodiscard]] bool axis_preceding(XpathContext* ctx, const void* node, NodeSet* out,
                                  const XpathAstNode* test, uint64_t limit = 0) noexcept;
[[nodiscard]] bool axis_attributes(XpathContext* ctx, MorvaneElement* e, NodeSet* out,
                                   const XpathAstNode* test) noexcept;
[[nodiscard]] bool axis_namespaces(MorvaneElement* e, NodeSet* out,
                                   const XpathAstNode* test) noexcept;

// A pseudo-node standing for one attribute of `owner`; NULL without memory.
AttributePseudoNode* attribute_pseudo_node_new(MorvaneAttribute* a, MorvaneElement* owner) noexcept;

// The parent of any item: an element's or leaf's parent element, the document node for
// top-level nodes, the owner of an attribute or namespace node; NULL for the document node,
// detached nodes and atomic items.
void* xpath_parent_of(const void* node) noexcept;

// Whether a node passes a node test whose principal node kind is element; NULL test passes.
bool xpath_node_test(XpathContext* ctx, const void* node, const XpathAstNode* test) noexcept;

// The URI bound to a prefix: the context's namespace set, else for "xmlns" the default
// namespace in scope at the context node; NULL when none.
const char* xpath_resolve_prefix(XpathContext* ctx, std::string_view prefix) noexcept;

} // namespace morvane::xpath
