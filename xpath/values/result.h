// XPath results and node-sets: the records every evaluation makes, and the three record kinds
// that live inside node-sets besides tree nodes (attribute and namespace pseudo-nodes, atomic
// items). Results and node-sets come from per-thread pools, so the common path allocates only
// when a set outgrows its 16 inline slots.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/dom/node.h"
#include "core/runtime/heap.h"

namespace morvane::xpath {

enum class ResultType : int32_t {
    nodeset = 0, // node-set or sequence
    boolean = 1,
    number = 2,
    string = 3,
    released = 127, // the record sits in a pool
};

struct NodeSet;

} // namespace morvane::xpath

struct MorvaneXpathResult {
    void* pool_link; // the thread pool's link while released, so `type` stays readable
    morvane::xpath::ResultType type;
    union {
        morvane::xpath::NodeSet* nodes; // may be NULL: an empty node-set
        int32_t boolean;                // 0 or 1
        double number;
        char* string; // heap_alloc'd; NULL reads as ""
    };
    int32_t exact_integer_flag; // numbers: exact_integer holds the value
    int64_t exact_integer;
    const char* type_name; // static xs type name of a typed number, or NULL
    int32_t typed_format;  // numbers: written in the XSD canonical form
    char* cached_text;     // heap_alloc'd string form, or NULL
    // What the evaluation made that the result still refers to (documents of constructed or
    // parsed nodes, inline function bodies), released with the result by `holdings_release`;
    // NULL when it refers to nothing of the kind (xpath/eval/context.h).
    void* holdings;
    void (*holdings_release)(void*) noexcept;
};

namespace morvane::xpath {

using Result = MorvaneXpathResult;

inline constexpr uint64_t kNodeSetInline = 16;

struct NodeSet {
    void** items; // the inline slots until the set outgrows them
    uint64_t count;
    uint64_t capacity;
    uint32_t owns_attributes;
    uint32_t owns_namespaces;
    uint32_t owns_items;
    uint32_t sequence;
    void* inline_slots[kNodeSetInline];
};

// Kind 6: an attribute as a node of a node-set.
struct AttributePseudoNode {
    NodeKind kind; // attribute
    char* name;    // qualified name, heap; may be NULL
    char* value;   // heap; may be NULL
    char* namespace_uri; // heap; NULL when none
    MorvaneElement* owner;
    const MorvaneAttribute* source; // the attribute it stands for (identity); may be NULL
};

// Kind 7: a namespace node.
struct NamespacePseudoNode {
    NodeKind kind; // namespace_
    char* prefix;  // heap; NULL for the default namespace
    char* uri;     // heap
    MorvaneElement* owner;
};

// What an item's text holds, set by the code that makes the item and never read from the text:
// a string (the bytes are the value, whatever they are) or a typed item text (typed_item.h:
// typed atomics, maps and arrays, node references, function items).
enum class ItemForm : uint32_t { string = 0, typed = 1 };

// A long item text shared by the records that copy it (a map read through a variable in a
// loop is copied once per read): a reference count, the entry index of a map text, made by the
// first lookup that wants it (typed_item.h: MapIndex), and the bytes with a NUL after them.
// The text never changes once made; the count and the index are atomic, so records on several
// threads may share it.
struct SharedText {
    std::atomic<uint64_t> references;
    std::atomic<void*> index; // a MapIndex, or NULL
    uint64_t length;
    char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
};
// Texts this long or longer are shared; shorter ones live inside their record.
inline constexpr uint64_t kSharedTextFrom = 256;

// Kind 8: an atomic item; its text is a typed item or a plain string, as `form` says.
struct ItemNode {
    NodeKind kind; // item
    ItemForm form;
    char* text; // length bytes then a NUL: right after the record (short texts), inside
                // `shared` (long texts), else a heap block of its own
    uint64_t length;
    const MorvaneNode* related; // node whose document position the item takes; may be NULL
    char* display;      // heap: the adaptive text of a map, array or function item, made at the end
                        // of a public evaluation or when the C interface first reads it; else NULL
    SharedText* shared; // the shared block holding `text`, or NULL
};

// The kind of any node-set item (every record begins with its kind).
inline NodeKind item_kind(const void* item) noexcept {
    return *static_cast<const NodeKind*>(item);
}

// Pointers below this value are never items.
inline constexpr uintptr_t kMinItemAddress = 4096;
inline bool is_item_pointer(const void* p) noexcept {
    return reinterpret_cast<uintptr_t>(p) >= kMinItemAddress;
}

// A result of the given type with a cleared payload; NULL without memory.
Result* xpath_result_new(ResultType type) noexcept;
// Releases a result and its payload; NULL is ignored. A result is released once: its record
// may serve the next result at once (a record still in the pool is recognised and left alone,
// but once reused, a second release would destroy the new result).
void xpath_result_free(Result* r) noexcept;

// Marks a number result that has no type name and holds a whole number of magnitude at most
// 2^53 (an integer literal, a count) as an exact integer, so integer arithmetic on it stays
// exact; any other result is left as it is.
inline void xpath_mark_exact_integer(Result* r) noexcept {
    if (r->type != ResultType::number || r->type_name || r->exact_integer_flag) return;
    const double v = r->number;
    if (!(v >= -9007199254740992.0 && v <= 9007199254740992.0)) return; // NaN fails too
    const auto i = static_cast<int64_t>(v);
    if (static_cast<double>(i) != v) return;
    r->exact_integer_flag = 1;
    r->exact_integer = i;
}

// Convenience makers; each takes ownership of what it is given, also on failure.
Result* xpath_result_boolean(bool value) noexcept;
Result* xpath_result_number(double value) noexcept;
Result* xpath_result_string_owned(char* text) noexcept; // heap_alloc'd text
Result* xpath_result_string_copy(std::string_view text) noexcept;
Result* xpath_result_nodeset(NodeSet* set) noexcept;

// A node-set with room for `hint` items (16 inline slots when hint <= 16); NULL without memory.
NodeSet* nodeset_new(uint64_t hint = kNodeSetInline) noexcept;
// Releases the set, the records it owns and its heap array; NULL is ignored.
void nodeset_free(NodeSet* set) noexcept;
// The item at index, NULL when the set is NULL or the index is past the end.
void* nodeset_get(const NodeSet* set, uint64_t index) noexcept;
// nodeset_append once the set has no room left (and for the calls it refuses).
[[nodiscard]] bool nodeset_append_grow(NodeSet* set, void* item) noexcept;
// Appends one item. false when the set cannot grow (memory): the set is then unchanged. NULL
// sets and pointers below 4096 are refused (false) and change nothing. There is no size limit.
[[nodiscard]] inline bool nodeset_append(NodeSet* set, void* item) noexcept {
    if (set && set->count < set->capacity && is_item_pointer(item)) {
        set->items[set->count++] = item;
        return true;
    }
    return nodeset_append_grow(set, item);
}
// Appends an item the set is to own (an attribute, namespace or item record matching the set's
// flags): when the append fails the record is freed.
[[nodiscard]] bool nodeset_append_owned(NodeSet* set, void* item) noexcept;
// Moves every item of `from` to the end of `to`, which owns all three kinds of record: records
// `from` owns move over, records it only borrows are copied (their owner may go first), tree
// nodes are appended. `from` is left empty and owning nothing. false when memory runs out: the
// items not yet moved stay with `from`.
[[nodiscard]] bool nodeset_take_all(NodeSet* to, NodeSet* from) noexcept;
// A copy with the same items, owned records copied, the flags and the sequence flag kept. NULL
// for NULL or when any copy cannot be made (never a shortened set).
NodeSet* nodeset_clone(const NodeSet* set) noexcept;

// Record makers and their release; NULL without memory (nothing leaked). xpath_item_new makes
// a string item, xpath_item_new_typed an item whose text is a typed item text made by the
// engine (never one that came from a document, a caller or a string function). A copy of an
// item whose text is shared shares it (constant time, whatever the text's length).
ItemNode* xpath_item_new(const char* text, uint64_t length) noexcept;
ItemNode* xpath_item_new_typed(const char* text, uint64_t length) noexcept;
AttributePseudoNode* attribute_pseudo_new(const char* name, const char* value,
                                          const char* namespace_uri, MorvaneElement* owner,
                                          const MorvaneAttribute* source) noexcept;
NamespacePseudoNode* namespace_pseudo_new(const char* prefix, const char* uri,
                                          MorvaneElement* owner) noexcept;
void xpath_record_free(void* record) noexcept; // any of the three kinds
// Drops one reference to a shared text, freeing it (and its index) with the last.
void shared_text_release(SharedText* s) noexcept;
// Frees a map index (typed_item.cpp); NULL is ignored.
void map_index_free(void* index) noexcept;
// A new record equal to an attribute, namespace or item record; NULL for other kinds or
// without memory.
void* xpath_record_copy(const void* record) noexcept;

// Releases a result when the scope ends, unless taken.
struct ResultGuard {
    Result* r = nullptr;
    ResultGuard() noexcept = default;
    explicit ResultGuard(Result* x) noexcept : r(x) {}
    ResultGuard(const ResultGuard&) = delete;
    ResultGuard& operator=(const ResultGuard&) = delete;
    ~ResultGuard() { xpath_result_free(r); }
    Result* take() noexcept {
        Result* out = r;
        r = nullptr;
        return out;
    }
    Result* release() noexcept { return take(); }
    void reset(Result* x) noexcept {
        xpath_result_free(r);
        r = x;
    }
    [[nodiscard]] Result* get() const noexcept { return r; }
    Result* operator->() const noexcept { return r; }
    explicit operator bool() const noexcept { return r != nullptr; }
};

// Releases a heap text when the scope ends. Movable, so that vectors of texts can hold them.
struct TextGuard {
    char* p = nullptr;
    TextGuard() noexcept = default;
    explicit TextGuard(char* x) noexcept : p(x) {}
    TextGuard(TextGuard&& o) noexcept : p(o.p) { o.p = nullptr; }
    TextGuard(const TextGuard&) = delete;
    TextGuard& operator=(const TextGuard&) = delete;
    ~TextGuard() { heap_free(p); }
    void reset(char* x) noexcept {
        heap_free(p);
        p = x;
    }
    char* release() noexcept {
        char* out = p;
        p = nullptr;
        return out;
    }
    [[nodiscard]] const char* get() const noexcept { return p; }
    [[nodiscard]] std::string_view view() const noexcept {
        return p ? std::string_view(p) : std::string_view();
    }
    explicit operator bool() const noexcept { return p != nullptr; }
};

} // namespace morvane::xpath
