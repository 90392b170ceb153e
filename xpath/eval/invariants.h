// Absolute paths that read nothing of the evaluation around them: no variables, no function
// items, no constructors and no functions that could answer differently on a second call.
// Within one evaluation such a path selects the same nodes wherever it stands, so a path inside
// a predicate ("//x[@i = //x[@g = 3]/@i]") is evaluated at most twice per document rather than
// once per node the predicate filters.
#pragma once

#include <cstdint>

#include "xpath/eval/compare.h"
#include "xpath/eval/context.h"

namespace morvane::xpath {

// What one evaluation keeps; made by the evaluation road, released when the evaluation ends.
class InvariantPaths {
public:
    InvariantPaths() noexcept = default;
    // keep_paths false: only the variables' lookups are kept, every path is evaluated as usual
    explicit InvariantPaths(bool keep_paths) noexcept : keep_paths_(keep_paths) {}
    InvariantPaths(const InvariantPaths&) = delete;
    InvariantPaths& operator=(const InvariantPaths&) = delete;
    ~InvariantPaths();

    struct Entry {
        const XpathAstNode* path;
        const void* root;     // the document node the kept nodes were selected from
        NodeSet* nodes;       // owned; NULL until the path is evaluated a second time
        uint32_t evaluations; // at this root
        bool invariant;
        SetLookup* lookup;    // owned: `nodes` read for = and != (compare.h); NULL until asked
    };
    // The entry of `path`, made (with its invariance decided) on first sight; NULL when the
    // table is full or memory ran out: the path is then evaluated as usual.
    Entry* entry_for(XpathContext* ctx, const XpathAstNode* path) noexcept;

    // The place of the comparison lookup (compare.h) of a variable's node-set, known by the
    // stamp of the variable's value (sets.h) and checked against the set and its size; the
    // oldest place is emptied for a new one when all are taken.
    SetLookup** variable_lookup(uint64_t stamp, const NodeSet* nodes) noexcept;

private:
    static constexpr uint32_t kMaxEntries = 64;
    Entry entries_[kMaxEntries]{};
    uint32_t count_ = 0;
    bool keep_paths_ = true;

    struct VariableEntry {
        uint64_t stamp;
        const NodeSet* nodes;
        uint64_t size;
        SetLookup* lookup; // owned
    };
    static constexpr uint32_t kMaxVariables = 16;
    VariableEntry variables_[kMaxVariables]{};
    uint32_t variable_next_ = 0; // the place a new variable takes
};

// The kept nodes of an invariant absolute path when they are kept for the context's document,
// not copied, with the place of their comparison lookup (compare.h); both live until the
// evaluation ends or the path is evaluated at another document. NULL when the path has to be
// evaluated (not kept yet, not invariant, nothing kept by the context).
const NodeSet* xpath_kept_path_nodes(XpathContext* ctx, const XpathAstNode* path,
                                     SetLookup*** lookup) noexcept;

// An absolute path evaluated through the context's kept paths (ctx->invariants set): the kept
// nodes when the path is invariant and was evaluated at least twice at the same document node,
// else a plain evaluation. Same result and failures as xpath_eval_path.
Result* xpath_eval_absolute_path(XpathContext* ctx, const XpathAstNode* path) noexcept;

} // namespace morvane::xpath
