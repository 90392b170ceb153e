// Running a compiled query: one evaluation context of the XPath engine per run, the prolog's
// namespaces, variables and functions entered into it, the FLWOR tuple streams, and the
// wrapper text of a query written as one element.
#pragma once

#include <cstdint>
#include <memory>

#include "xpath/eval/context.h"
#include "xquery/syntax/query.h"

namespace morvane::xquery {

using xpath::NodeSet;
using xpath::Result;
using xpath::XpathContext;

// Runs `query` on `doc` at `node` (NULL: the root element). `names` and `values` are parallel
// arrays of `count` external variable names (without "$") and value expression texts; the
// first of duplicate names wins. A new result, or NULL with the reason in the document's last
// error.
Result* xquery_run(const MorvaneXquery* query, MorvaneDocument* doc, MorvaneNode* node,
                   const char* const* names, const char* const* values, uint64_t count) noexcept;

// The function-table callback of a declared function: the arguments are evaluated and passed
// as values to the declaration's function item (the entry's binding).
Result* xquery_call_declared_function(XpathContext* ctx, xpath::XpathAstNode* const* args,
                                      uint64_t n) noexcept;

// The function-table callback that runs nested FLWOR number args[0] of the query that is the
// entry's binding, in the calling context (its variables in scope).
Result* xquery_run_nested_flwor(XpathContext* ctx, xpath::XpathAstNode* const* args,
                                uint64_t n) noexcept;

// A sequence value shared by the tuples that captured it (released with the last of them).
using Value = std::shared_ptr<NodeSet>;
// Takes `set` (freed on failure, when std::bad_alloc is thrown).
Value make_value(NodeSet* set);

// Names bound in the context's variable set to borrowed sequences, undone in reverse order: a
// variable of the same name already there is set aside and comes back, one made here goes.
class Bindings {
public:
    explicit Bindings(MorvaneXpathVariableSet* set) noexcept : set_(set) {}
    ~Bindings() { undo(0); }
    Bindings(const Bindings&) = delete;
    Bindings& operator=(const Bindings&) = delete;

    // false without memory.
    [[nodiscard]] bool bind(const char* name, NodeSet* borrowed) noexcept;
    size_t mark() const noexcept { return undo_.size(); }
    void undo(size_t mark) noexcept;

private:
    struct Undo {
        xpath::XpathVariable* variable;
        xpath::XpathValue saved;
        bool created;
    };
    MorvaneXpathVariableSet* set_;
    Vector<Undo> undo_;
};

// The FLWOR of `query` (its clauses, where, group, order and return) in a prepared context; a
// new result, or NULL with the message in the context. May throw std::bad_alloc.
Result* flwor_evaluate(XpathContext* ctx, const MorvaneXquery& query);

// The run's result written as the wrapper element's text (taken); a lone function item comes
// back as it is. NULL with the message in the context.
Result* xquery_wrap_result(XpathContext* ctx, Result* result, const char* wrapper) noexcept;

} // namespace morvane::xquery
