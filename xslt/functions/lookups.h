// key(), accumulator-before() and accumulator-after(): the indexes and tables a run builds for
// them on first use and keeps until it ends. A key index maps the whole value strings of one key
// name to their nodes of one document, in document order; an accumulator table holds, for every
// node of one document, the accumulator's value before and after the node's descendants.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/runtime/heap.h"
#include "xpath/eval/context.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

// Values are found by a view of the looked-up text, without copying it into a String.
struct KeyValueHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>()(s);
    }
    std::size_t operator()(const String& s) const noexcept {
        return (*this)(std::string_view(s.data(), s.size()));
    }
};

// One key name over one document: each value with its nodes in document order, each node once.
struct KeyIndex {
    String name;
    const MorvaneDocument* document = nullptr;
    HashMap<String, Vector<void*>, KeyValueHash, std::equal_to<>> values;
};

// One node's values: before its descendants are visited and after.
struct AccumulatorEntry {
    const void* node = nullptr;
    MorvaneXpathResult* before = nullptr;
    MorvaneXpathResult* after = nullptr;
};

// One accumulator over one document.
struct AccumulatorTable {
    const AccumulatorDeclaration* declaration = nullptr;
    const MorvaneDocument* document = nullptr;
    bool under_construction = false;
    Vector<AccumulatorEntry> entries;        // document order
    HashMap<const void*, uint64_t> entry_of; // node to entry index
    ~AccumulatorTable();
};

struct KeyLookups {
    Vector<KeyIndex*> key_indexes;
    Vector<AccumulatorTable*> accumulator_tables;
    ~KeyLookups();
};

// The function-table callbacks (the binding is the run).
MorvaneXpathResult* key_function(xpath::XpathContext* ctx, xpath::XpathAstNode* const* args,
                                 uint64_t n) noexcept;
MorvaneXpathResult* accumulator_before_function(xpath::XpathContext* ctx,
                                                xpath::XpathAstNode* const* args,
                                                uint64_t n) noexcept;
MorvaneXpathResult* accumulator_after_function(xpath::XpathContext* ctx,
                                               xpath::XpathAstNode* const* args,
                                               uint64_t n) noexcept;

// The index of the key name over the document, built when missing; NULL when no declaration
// has the name (with a match pattern and a use expression) or memory runs out. A prefixed name
// is given expanded, "{uri}local", when its prefix is bound.
KeyIndex* key_index_build(XsltRun* run, std::string_view name, MorvaneDocument* doc) noexcept;
// The run's lookups, made on first use; NULL when memory runs out.
KeyLookups* run_lookups(XsltRun* run) noexcept;

} // namespace morvane::xslt
