// Results, node-sets and the records they carry, with the per-thread pools they come from.
#include "xpath/values/result.h"

#include <cstring>
#include <new>

#include "core/runtime/heap.h"
#include "core/runtime/thread_state.h"

namespace morvane::xpath {

void shared_text_release(SharedText* s) noexcept {
    // fetch_sub returns the count before the decrement, so only the last holder (count 1) tears
    // down. acq_rel makes the other holders' work visible before the block is destroyed.
    if (s->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    map_index_free(s->index.load(std::memory_order_acquire));
    // The block was built with placement new, so the destructor runs by hand. One heap_free then
    // releases the header and the text that follows it.
    s->~SharedText();
    heap_free(s);
}

Result* xpath_result_new(ResultType type) noexcept {
    ThreadState& ts = thread_state();
    // A record from this thread's pool may still hold an earlier result's fields, so each field
    // below is reset. The string payload is left for the caller to set. NULL comes back only when
    // neither the pool nor the heap give a record.
    auto* r = static_cast<Result*>(pool_take(ts.result_pool));
    if (!r) r = static_cast<Result*>(heap_alloc(sizeof(Result)));
    if (!r) return nullptr;
    r->pool_link = nullptr;
    r->type = type;
    r->nodes = nullptr;
    if (type == ResultType::number) r->number = 0.0;
    if (type == ResultType::boolean) r->boolean = 0;
    r->exact_integer_flag = 0;
    r->exact_integer = 0;
    r->type_name = nullptr;
    r->typed_format = 0;
    r->cached_text = nullptr;
    r->holdings = nullptr;
    r->holdings_release = nullptr;
    return r;
}

void xpath_result_free(Result* r) noexcept {
    // A record already marked released returns at once, so a second free of the same pointer does
    // nothing more.
    if (!r || r->type == ResultType::released) return;
    heap_free(r->cached_text);
    r->cached_text = nullptr;
    if (r->type == ResultType::nodeset) nodeset_free(r->nodes);
    if (r->type == ResultType::string) heap_free(r->string);
    // after the items: the nodes they name go with the holdings
    if (r->holdings && r->holdings_release) r->holdings_release(r->holdings);
    r->holdings = nullptr;
    // The record is marked released before it goes back to the thread's pool; pool_release gets
    // kResultPoolMax as its cap.
    r->type = ResultType::released;
    pool_release(thread_state().result_pool, r, kResultPoolMax);
}

Result* xpath_result_boolean(bool value) noexcept {
    Result* r = xpath_result_new(ResultType::boolean);
    if (r) r->boolean = value ? 1 : 0;
    return r;
}

Result* xpath_result_number(double value) noexcept {
    Result* r = xpath_result_new(ResultType::number);
    if (r) r->number = value;
    return r;
}

Result* xpath_result_string_owned(char* text) noexcept {
    // NULL in gives NULL out, so xpath_result_string_copy need not check heap_strdup. The text is
    // owned from here on and is freed if no record can be had, so the caller never frees it.
    if (!text) return nullptr;
    Result* r = xpath_result_new(ResultType::string);
    if (!r) {
        heap_free(text);
        return nullptr;
    }
    r->string = text;
    return r;
}

Result* xpath_result_string_copy(std::string_view text) noexcept {
    return xpath_result_string_owned(heap_strdup(text));
}

Result* xpath_result_nodeset(NodeSet* set) noexcept {
    Result* r = xpath_result_new(ResultType::nodeset);
    if (!r) {
        // The set is owned on entry: it is freed when no result can be made.
        nodeset_free(set);
        return nullptr;
    }
    r->nodes = set;
    return r;
}

NodeSet* nodeset_new(uint64_t hint) noexcept {
    ThreadState& ts = thread_state();
    auto* s = static_cast<NodeSet*>(pool_take(ts.nodeset_pool));
    if (!s) {
        s = static_cast<NodeSet*>(heap_alloc(sizeof(NodeSet)));
        if (!s) return nullptr;
        // Inline slots are zeroed only for a new allocation; a pooled set reuses them as they were
        // left.
        std::memset(s->inline_slots, 0, sizeof s->inline_slots);
    }
    s->count = 0;
    s->owns_attributes = s->owns_namespaces = s->owns_items = s->sequence = 0;
    s->items = s->inline_slots;
    s->capacity = kNodeSetInline;
    // Only a hint above the inline capacity gets a heap array of exactly `hint` slots. The size
    // check stops hint * sizeof(void*) from wrapping. On failure the new set goes back to the
    // pool.
    if (hint > kNodeSetInline) {
        void* a = hint <= SIZE_MAX / sizeof(void*) ? heap_alloc(hint * sizeof(void*)) : nullptr;
        if (!a) {
            pool_release(ts.nodeset_pool, s, kNodesetPoolMax);
            return nullptr;
        }
        std::memset(a, 0, hint * sizeof(void*));
        s->items = static_cast<void**>(a);
        s->capacity = hint;
    }
    return s;
}

void xpath_record_free(void* record) noexcept {
    if (!record) return;
    // Records are told apart by item_kind. Attribute and namespace pseudo-nodes own their copied
    // strings. Items own their text either through a SharedText reference or directly.
    switch (item_kind(record)) {
    case NodeKind::attribute: {
        auto* a = static_cast<AttributePseudoNode*>(record);
        heap_free(a->name);
        heap_free(a->value);
        heap_free(a->namespace_uri);
        break;
    }
    case NodeKind::namespace_: {
        auto* n = static_cast<NamespacePseudoNode*>(record);
        heap_free(n->prefix);
        heap_free(n->uri);
        break;
    }
    case NodeKind::item: {
        auto* n = static_cast<ItemNode*>(record);
        if (n->shared)
            shared_text_release(n->shared);
        else if (n->text != reinterpret_cast<char*>(n + 1))
            heap_free(n->text); // a text of its own
        heap_free(n->display);
        break;
    }
    default: return; // tree nodes belong to their document
    }
    heap_free(record);
}

namespace {

// Each record kind has its own ownership flag, so one set can own its items while only pointing at
// attributes.
bool owns(const NodeSet* s, NodeKind k) noexcept {
    return (k == NodeKind::attribute && s->owns_attributes) ||
           (k == NodeKind::namespace_ && s->owns_namespaces) ||
           (k == NodeKind::item && s->owns_items);
}

} // namespace

void nodeset_free(NodeSet* set) noexcept {
    if (!set) return;
    // The loop is skipped when the set owns nothing. Entries that is_item_pointer rejects are
    // never freed, and neither are records of kinds the set does not own.
    if (set->owns_attributes || set->owns_namespaces || set->owns_items) {
        for (uint64_t i = 0; i < set->count; ++i) {
            void* it = set->items[i];
            if (is_item_pointer(it) && owns(set, item_kind(it))) xpath_record_free(it);
        }
    }
    // Only a heap array is freed; the inline slots belong to the set itself, which goes back to
    // the pool.
    if (set->items != set->inline_slots) heap_free(set->items);
    set->items = nullptr;
    set->count = 0;
    pool_release(thread_state().nodeset_pool, set, kNodesetPoolMax);
}

void* nodeset_get(const NodeSet* set, uint64_t index) noexcept {
    if (!set || index >= set->count) return nullptr;
    return set->items[index];
}

bool nodeset_append_grow(NodeSet* set, void* item) noexcept {
    if (!set || !is_item_pointer(item)) return false;
    // The capacity doubles when full; a capacity of 0 restarts at kNodeSetInline. The old entries
    // are copied over, and the old array is freed only if it was not the inline one.
    if (set->count == set->capacity) {
        const uint64_t cap = set->capacity ? set->capacity * 2 : kNodeSetInline;
        if (cap > SIZE_MAX / sizeof(void*)) return false;
        auto* a = static_cast<void**>(heap_alloc(cap * sizeof(void*)));
        if (!a) return false;
        if (set->count) std::memcpy(a, set->items, set->count * sizeof(void*));
        if (set->items != set->inline_slots) heap_free(set->items);
        set->items = a;
        set->capacity = cap;
    }
    set->items[set->count++] = item;
    return true;
}

bool nodeset_append_owned(NodeSet* set, void* item) noexcept {
    // The caller hands the record over in every case: on failure it is freed here, so the caller
    // drops its pointer either way.
    if (nodeset_append(set, item)) return true;
    if (is_item_pointer(item)) xpath_record_free(item);
    return false;
}

namespace {

ItemNode* item_new(const char* text, uint64_t length, ItemForm form) noexcept {
    // A text at or above kSharedTextFrom goes into a SharedText block with one reference;
    // xpath_record_copy then shares it instead of copying it. The size check keeps the block size
    // from wrapping.
    if (length >= kSharedTextFrom) {
        // a long text goes into a block of its own that copies of the record share
        if (length > SIZE_MAX - sizeof(SharedText) - 1) return nullptr;
        auto* n = static_cast<ItemNode*>(heap_alloc(sizeof(ItemNode)));
        void* block = heap_alloc(sizeof(SharedText) + length + 1);
        if (!n || !block) {
            heap_free(n);
            heap_free(block);
            return nullptr;
        }
        auto* shared = new (block) SharedText{};
        shared->references.store(1, std::memory_order_relaxed);
        shared->index.store(nullptr, std::memory_order_relaxed);
        shared->length = length;
        std::memcpy(shared->bytes(), text, length);
        shared->bytes()[length] = '\0';
        *n = ItemNode{NodeKind::item, form, shared->bytes(), length, nullptr, nullptr, shared};
        return n;
    }
    // one block: the record, then its text (long sequences make millions of items)
    if (length > SIZE_MAX - sizeof(ItemNode) - 1) return nullptr;
    // A short text trails the record in the same allocation, which is how xpath_record_free
    // recognises it. A zero length copies nothing and stores only the NUL.
    auto* n = static_cast<ItemNode*>(heap_alloc(sizeof(ItemNode) + length + 1));
    if (!n) return nullptr;
    char* copy = reinterpret_cast<char*>(n + 1);
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    *n = ItemNode{NodeKind::item, form, copy, length, nullptr, nullptr, nullptr};
    return n;
}

} // namespace

ItemNode* xpath_item_new(const char* text, uint64_t length) noexcept {
    return item_new(text, length, ItemForm::string);
}

ItemNode* xpath_item_new_typed(const char* text, uint64_t length) noexcept {
    return item_new(text, length, ItemForm::typed);
}

namespace {

// A copy of an optional text: true with *out NULL for NULL, false without memory.
bool copy_optional(const char* s, char** out) noexcept {
    *out = nullptr;
    if (!s) return true;
    *out = heap_strdup(s);
    return *out != nullptr;
}

} // namespace

AttributePseudoNode* attribute_pseudo_new(const char* name, const char* value,
                                          const char* namespace_uri, MorvaneElement* owner,
                                          const MorvaneAttribute* source) noexcept {
    auto* a = static_cast<AttributePseudoNode*>(heap_alloc(sizeof(AttributePseudoNode)));
    if (!a) return nullptr;
    *a = AttributePseudoNode{NodeKind::attribute, nullptr, nullptr, nullptr, owner, source};
    if (!copy_optional(name, &a->name) || !copy_optional(value, &a->value) ||
        !copy_optional(namespace_uri, &a->namespace_uri)) {
        xpath_record_free(a);
        return nullptr;
    }
    return a;
}

NamespacePseudoNode* namespace_pseudo_new(const char* prefix, const char* uri,
                                          MorvaneElement* owner) noexcept {
    auto* n = static_cast<NamespacePseudoNode*>(heap_alloc(sizeof(NamespacePseudoNode)));
    if (!n) return nullptr;
    *n = NamespacePseudoNode{NodeKind::namespace_, nullptr, nullptr, owner};
    if (!copy_optional(prefix, &n->prefix) || !copy_optional(uri, &n->uri)) {
        xpath_record_free(n);
        return nullptr;
    }
    return n;
}

void* xpath_record_copy(const void* it) noexcept {
    switch (item_kind(it)) {
    case NodeKind::attribute: {
        auto* a = static_cast<const AttributePseudoNode*>(it);
        return attribute_pseudo_new(a->name, a->value, a->namespace_uri, a->owner, a->source);
    }
    case NodeKind::namespace_: {
        auto* n = static_cast<const NamespacePseudoNode*>(it);
        return namespace_pseudo_new(n->prefix, n->uri, n->owner);
    }
    case NodeKind::item: {
        auto* n = static_cast<const ItemNode*>(it);
        // A shared text is not copied: the new record points at the same block and raises its
        // count, which shared_text_release later drops. related carries over and display starts
        // empty.
        if (n->shared) {
            auto* copy = static_cast<ItemNode*>(heap_alloc(sizeof(ItemNode)));
            if (!copy) return nullptr;
            n->shared->references.fetch_add(1, std::memory_order_relaxed);
            *copy = ItemNode{NodeKind::item, n->form, n->text,  n->length,
                             n->related,     nullptr, n->shared};
            return copy;
        }
        // A short item gets a fresh block; a NULL text is copied as an empty one.
        ItemNode* copy = n->text ? item_new(n->text, n->length, n->form) : item_new("", 0, n->form);
        if (copy) copy->related = n->related;
        return copy;
    }
    // Tree nodes are not copied and give NULL; callers here call this only for pseudo-nodes and
    // items.
    default: return nullptr;
    }
}

bool nodeset_take_all(NodeSet* to, NodeSet* from) noexcept {
    if (!from) return true;
    uint64_t i = 0;
    bool ok = true;
    for (; i < from->count; ++i) {
        void* it = from->items[i];
        const NodeKind kind = item_kind(it);
        const bool record =
            kind == NodeKind::attribute || kind == NodeKind::namespace_ || kind == NodeKind::item;
        // A record `from` does not own is copied, so `to` gets its own. A record `from` owns moves
        // by pointer, as do tree nodes.
        if (record && !owns(from, kind)) {
            void* copy = xpath_record_copy(it);
            if (!copy || !nodeset_append_owned(to, copy)) ok = false;
        } else if (!nodeset_append(to, it)) {
            ok = false;
        }
        // On failure the entry at i and those after it stay in `from`; a copy that could not be
        // appended has already been freed by nodeset_append_owned.
        if (!ok) break;
    }
    // what was moved is no longer `from`'s; the rest stays there with its ownership
    std::memmove(from->items, from->items + i, (from->count - i) * sizeof(void*));
    from->count -= i;
    // The flags are cleared only when everything moved: the entries left after a failure still
    // need `from`'s flags to be freed.
    if (ok) from->owns_attributes = from->owns_namespaces = from->owns_items = 0;
    return ok;
}

NodeSet* nodeset_clone(const NodeSet* src) noexcept {
    if (!src) return nullptr;
    NodeSet* s = nodeset_new(src->count);
    if (!s) return nullptr;
    // The flags are copied before the loop, so a nodeset_free of a half-built clone frees the
    // copies appended so far.
    s->owns_attributes = src->owns_attributes;
    s->owns_namespaces = src->owns_namespaces;
    s->owns_items = src->owns_items;
    s->sequence = src->sequence;
    for (uint64_t i = 0; i < src->count; ++i) {
        void* it = src->items[i];
        if (!is_item_pointer(it)) continue;
        // Records the source owns are copied so each set frees its own; everything else is shared
        // by pointer. Entries that is_item_pointer rejects are left out.
        if (owns(src, item_kind(it))) {
            void* copy = xpath_record_copy(it);
            if (!copy || !nodeset_append_owned(s, copy)) {
                nodeset_free(s);
                return nullptr;
            }
        } else if (!nodeset_append(s, it)) {
            nodeset_free(s);
            return nullptr;
        }
    }
    return s;
}

} // namespace morvane::xpath
