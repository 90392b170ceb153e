// The bytecode machine: runs a program in an evaluation context over a stack of results.
// The machine either gives the tree evaluator's answer or none: before it has run an
// instruction that calls a function or evaluates a subtree it may decline (the caller then
// evaluates the tree); after that, its failure is the evaluation's, with the message in the
// context, so that nothing is evaluated twice.
#pragma once

#include <cstdint>
#include <string_view>

#include "xpath/eval/context.h"
#include "xpath/machine/program.h"

namespace morvane::xpath {

enum class VmOutcome : int32_t {
    result = 0,   // the run's value is returned
    declined = 1, // nothing was evaluated that the tree evaluator would repeat: run the tree
    failed = 2,   // the evaluation failed; the context holds the message
};

// Runs the program; the result (owned by the caller) or NULL with *outcome telling why.
Result* xpath_program_run(const XpathProgram* program, XpathContext* ctx,
                          VmOutcome* outcome) noexcept;

struct VmValueStack {
    Result** values;
    uint64_t count;
    uint64_t capacity;
    int32_t failed;
};

// Pops the top value as a node-set: a node-set value gives its NodeSet (an empty one when it
// has none); another value gives an empty set, as a path step after an atomic value selects
// nothing. NULL (failure flag set) for an empty stack or without memory.
NodeSet* vm_pop_nodeset(VmValueStack* stack) noexcept;

// A name test as the tree evaluator's node test reads it, made from a name as written ("a",
// "p:a") or "any" (NULL name); prefixes up to 255 bytes without allocating.
struct VmNameTest {
    XpathAstNode node;
    char split[256];
    bool any;
    // false when the name is too long to split here (callers then decline)
    bool init(const char* name) noexcept;
    const XpathAstNode* test() const noexcept { return &node; }
    // For unprefixed names: the local name and its length, for a byte pre-check.
    std::string_view local() const noexcept;
};

bool xpath_name_test_matches(XpathContext* ctx, const void* node, const VmNameTest& t) noexcept;

// Navigation (steps.cpp and searches.cpp). Steps take their input set (released) and return
// a new set in document order, or NULL when memory ran out (message in the context).
NodeSet* vm_child_step(XpathContext* ctx, NodeSet* in, const VmNameTest& t) noexcept;
NodeSet* vm_child_name_at(XpathContext* ctx, NodeSet* in, const VmNameTest& t,
                          uint32_t n) noexcept;
NodeSet* vm_attribute_step(XpathContext* ctx, NodeSet* in, const VmNameTest& t) noexcept;
NodeSet* vm_self_step(XpathContext* ctx, NodeSet* in, const VmNameTest& t) noexcept;
NodeSet* vm_parent_step(XpathContext* ctx, NodeSet* in, const VmNameTest& t) noexcept;
// ancestor and ancestor-or-self without predicates over a set in document order without
// duplicates: each node's new ancestors, nearest last, so that no sort is needed.
NodeSet* vm_ancestor_step(XpathContext* ctx, NodeSet* in, const XpathAstNode* test,
                          bool or_self) noexcept;
// Filters keep the elements passing, in order, in place; false when memory ran out.
bool vm_filter_has_attr(NodeSet* set, std::string_view name) noexcept;
bool vm_filter_attr_eq(NodeSet* set, std::string_view name, const char* value) noexcept;
bool vm_filter_child_compare(XpathContext* ctx, NodeSet* set, uint32_t code,
                             const VmNameTest& child, double number) noexcept;
// Keeps only the elements of a set, freeing the records it owned; used before filters.
void vm_keep_elements(NodeSet* set) noexcept;
// Sorts a set that several inputs fed into document order without duplicates.
bool vm_sort(XpathContext* ctx, NodeSet* set) noexcept;

// Attribute criterion of the searches: name, and value when `value` is not NULL.
struct VmAttributeTest {
    const char* name;
    const char* value;
};

NodeSet* vm_descendant_step(XpathContext* ctx, NodeSet* in, const VmNameTest& t,
                            bool or_self) noexcept;
NodeSet* vm_descendant_attribute_step(XpathContext* ctx, NodeSet* in, const VmNameTest& t,
                                      const VmAttributeTest& a, bool or_self) noexcept;
enum class VmDocMode { root_only, search };
NodeSet* vm_document_elements(XpathContext* ctx, const VmNameTest& t, VmDocMode mode) noexcept;
NodeSet* vm_document_elements_attr(XpathContext* ctx, const VmNameTest& t,
                                   const VmAttributeTest& a) noexcept;
// //name[@a=$v]: NULL with a message when the variable is missing.
NodeSet* vm_document_elements_attr_var(XpathContext* ctx, const VmNameTest& t, const char* attr,
                                       const char* variable) noexcept;
NodeSet* vm_push_all_elements(XpathContext* ctx) noexcept;
NodeSet* vm_push_all_nodes(XpathContext* ctx) noexcept;
NodeSet* vm_document_nodes_of_kind(XpathContext* ctx, const char* kind,
                                   const char* target) noexcept;
// How many nodes vm_document_nodes_of_kind would give, without the set; false with the message.
bool vm_count_document_nodes_of_kind(XpathContext* ctx, const char* kind, const char* target,
                                     uint64_t* count) noexcept;

// The document a path from the context node searches (the context's document for items).
MorvaneDocument* vm_context_document(XpathContext* ctx) noexcept;

} // namespace morvane::xpath
