// Document order: an address-to-ordinal hash table per document, and a stable bottom-up merge
// sort by (ordinal, tie-break) that also drops duplicates.
#include "xpath/eval/order.h"

#include <cstring>
#include <limits>
#include <utility>

#include "core/dom/document.h"

namespace morvane::xpath {

namespace {

constexpr int64_t kUnindexed = std::numeric_limits<int64_t>::max();

uint64_t home_slot(const void* node, uint64_t mask) noexcept {
    return (reinterpret_cast<uintptr_t>(node) >> 4) & mask;
}

void index_release(void* p) noexcept {
    auto* index = static_cast<DocumentOrderIndex*>(p);
    if (!index) return;
    heap_free(index->keys);
    heap_free(index->ordinals);
    heap_free(index);
}

bool index_alloc(DocumentOrderIndex* index, uint64_t slots) noexcept {
    auto* keys = static_cast<const void**>(heap_alloc(slots * sizeof(void*)));
    auto* ords = static_cast<int64_t*>(heap_alloc(slots * sizeof(int64_t)));
    if (!keys || !ords) {
        heap_free(keys);
        heap_free(ords);
        return false;
    }
    std::memset(static_cast<void*>(keys), 0, slots * sizeof(void*));
    index->keys = keys;
    index->ordinals = ords;
    index->mask = slots - 1;
    return true;
}

int64_t index_find(const DocumentOrderIndex* index, const void* node) noexcept {
    if (!index || !index->keys) return -1;
    for (uint64_t i = home_slot(node, index->mask);; i = (i + 1) & index->mask) {
        const void* k = index->keys[i];
        if (!k) return -1;
        if (k == node) return index->ordinals[i];
    }
}

// The position of an attribute in its owner's chain, a tie-break among one element's
// attributes so that two pseudo-nodes of one attribute end up next to each other.
int64_t attribute_rank(const AttributePseudoNode* a) noexcept {
    if (!a->owner || !a->source) return 0;
    int64_t i = 0;
    for (const MorvaneAttribute* at = a->owner->first_attribute; at; at = at->next, ++i)
        if (at == a->source) return i;
    return i;
}

struct SortEntry {
    int64_t key;
    int64_t tie;
    void* item;
};

bool entry_before(const SortEntry& a, const SortEntry& b) noexcept {
    return a.key < b.key || (a.key == b.key && a.tie < b.tie);
}

bool is_record_owned(const NodeSet* set, const void* item) noexcept {
    switch (item_kind(item)) {
    case NodeKind::attribute: return set->owns_attributes != 0;
    case NodeKind::namespace_: return set->owns_namespaces != 0;
    case NodeKind::item: return set->owns_items != 0;
    default: return false;
    }
}

} // namespace

bool document_order_index_put(DocumentOrderIndex* index, const void* node,
                              int64_t ordinal) noexcept {
    if ((index->count + 1) * 10 >= (index->mask + 1) * 7) {
        DocumentOrderIndex grown{};
        if (!index_alloc(&grown, (index->mask + 1) * 2)) return false;
        for (uint64_t i = 0; i <= index->mask; ++i) {
            const void* k = index->keys[i];
            if (!k) continue;
            uint64_t s = home_slot(k, grown.mask);
            while (grown.keys[s]) s = (s + 1) & grown.mask;
            grown.keys[s] = k;
            grown.ordinals[s] = index->ordinals[i];
        }
        heap_free(index->keys);
        heap_free(index->ordinals);
        index->keys = grown.keys;
        index->ordinals = grown.ordinals;
        index->mask = grown.mask;
    }
    for (uint64_t i = home_slot(node, index->mask);; i = (i + 1) & index->mask) {
        if (index->keys[i] == node) return true;
        if (!index->keys[i]) {
            index->keys[i] = node;
            index->ordinals[i] = ordinal;
            ++index->count;
            return true;
        }
    }
}

bool document_order_index_fill(DocumentOrderIndex* index, MorvaneElement* element,
                               int64_t* counter) noexcept {
    // Ordinals are 4 * (n + 1): 0 stays for the document node, and the three values after a
    // node's ordinal for its namespace nodes, attributes and related items.
    for (MorvaneNode* n = element; n; n = tree_next_in_subtree(n, element)) {
        if (!document_order_index_put(index, n, 4 * (*counter + 1))) return false;
        ++*counter;
    }
    return true;
}

DocumentOrderIndex* document_order_index_of(MorvaneDocument* doc) noexcept {
    if (!doc) return nullptr;
    auto* index = static_cast<DocumentOrderIndex*>(doc->order_index.data);
    if (index && index->stamp == doc->mutation_count) return index;
    doc->order_index.reset();
    index = static_cast<DocumentOrderIndex*>(heap_alloc(sizeof(DocumentOrderIndex)));
    if (!index) return nullptr;
    *index = DocumentOrderIndex{};
    if (!index_alloc(index, 512)) {
        heap_free(index);
        return nullptr;
    }
    int64_t n = 0;
    bool ok = true;
    MorvaneNode* top = doc->first_top ? doc->first_top : doc->root;
    for (MorvaneNode* t = top; t && ok; t = t->next) {
        if (t->kind == NodeKind::element) {
            ok = document_order_index_fill(index, static_cast<MorvaneElement*>(t), &n);
        } else {
            ok = document_order_index_put(index, t, 4 * (n + 1));
            ++n;
        }
    }
    if (!ok) {
        index_release(index);
        return nullptr;
    }
    index->stamp = doc->mutation_count;
    doc->order_index.set(index, index_release);
    return index;
}

int64_t document_order_key(const DocumentOrderIndex* index, const MorvaneDocument* doc,
                           const void* item) noexcept {
    const void* anchor = item;
    int64_t offset = 0;
    switch (item_kind(item)) {
    case NodeKind::namespace_:
        anchor = static_cast<const NamespacePseudoNode*>(item)->owner;
        offset = 1;
        break;
    case NodeKind::attribute:
        anchor = static_cast<const AttributePseudoNode*>(item)->owner;
        offset = 2;
        break;
    case NodeKind::item:
        anchor = static_cast<const ItemNode*>(item)->related;
        offset = 3;
        break;
    default: break;
    }
    if (!anchor) return kUnindexed;
    if (doc && anchor == doc->document_node) return offset;
    const int64_t ord = index_find(index, anchor);
    if (ord >= 0) return ord + offset;
    if (offset) return kUnindexed;
    return kUnindexed -
           static_cast<int64_t>((reinterpret_cast<uintptr_t>(anchor) >> 4) & ((1u << 30) - 1));
}

bool xpath_same_node(const void* a, const void* b) noexcept {
    if (a == b) return true;
    if (!a || !b) return false;
    if (item_kind(a) == NodeKind::attribute && item_kind(b) == NodeKind::attribute) {
        const auto* x = static_cast<const AttributePseudoNode*>(a);
        const auto* y = static_cast<const AttributePseudoNode*>(b);
        return x->source && x->source == y->source;
    }
    return false;
}

namespace {

SortEntry sort_entry(const DocumentOrderIndex* index, const MorvaneDocument* doc,
                     void* it) noexcept {
    const int64_t key = document_order_key(index, doc, it);
    int64_t tie = 0;
    if (item_kind(it) == NodeKind::attribute)
        tie = attribute_rank(static_cast<const AttributePseudoNode*>(it));
    else if (key >= kUnindexed - (int64_t{1} << 30) && item_kind(it) != NodeKind::item)
        tie = static_cast<int64_t>(reinterpret_cast<uintptr_t>(it) >> 1);
    return SortEntry{key, tie, it};
}

} // namespace

int nodeset_sort_document_order(XpathContext* ctx, NodeSet* set, int reverse) noexcept {
    if (!ctx || !set || set->count < 2 || !ctx->document) return 0;
    MorvaneDocument* doc = ctx->document;
    const DocumentOrderIndex* index = document_order_index_of(doc);
    if (!index) return -1;
    const uint64_t n = set->count;
    // a set already in strict document order (most sets a step makes) needs no scratch memory
    bool strict = true;
    SortEntry previous = sort_entry(index, doc, set->items[0]);
    for (uint64_t i = 1; i < n && strict; ++i) {
        const SortEntry current = sort_entry(index, doc, set->items[i]);
        strict = entry_before(previous, current);
        previous = current;
    }
    if (strict) {
        if (reverse)
            for (uint64_t i = 0, j = n - 1; i < j; ++i, --j)
                std::swap(set->items[i], set->items[j]);
        return 0;
    }
    auto* a = static_cast<SortEntry*>(heap_alloc(2 * n * sizeof(SortEntry)));
    if (!a) return -1;
    SortEntry* b = a + n;
    bool sorted = true;
    for (uint64_t i = 0; i < n; ++i) {
        a[i] = sort_entry(index, doc, set->items[i]);
        if (i && entry_before(a[i], a[i - 1])) sorted = false;
    }
    // bottom-up merge sort; the left run wins ties, so equal keys keep their input order
    SortEntry* src = a;
    SortEntry* dst = b;
    for (uint64_t width = 1; !sorted && width < n; width *= 2) {
        for (uint64_t lo = 0; lo < n; lo += 2 * width) {
            const uint64_t mid = lo + width < n ? lo + width : n;
            const uint64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            uint64_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) dst[k++] = entry_before(src[j], src[i]) ? src[j++] : src[i++];
            while (i < mid) dst[k++] = src[i++];
            while (j < hi) dst[k++] = src[j++];
        }
        SortEntry* t = src;
        src = dst;
        dst = t;
    }
    uint64_t kept = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (kept && src[kept - 1].key == src[i].key && src[kept - 1].tie == src[i].tie &&
            xpath_same_node(src[kept - 1].item, src[i].item)) {
            if (src[kept - 1].item != src[i].item && is_record_owned(set, src[i].item))
                xpath_record_free(src[i].item);
            continue;
        }
        src[kept++] = src[i];
    }
    for (uint64_t i = 0; i < kept; ++i) set->items[i] = src[reverse ? kept - 1 - i : i].item;
    set->count = kept;
    heap_free(a);
    return 0;
}

int xpath_document_order_compare(XpathContext* ctx, const void* a, const void* b) noexcept {
    if (xpath_same_node(a, b)) return 0;
    MorvaneDocument* doc = ctx ? ctx->document : nullptr;
    const DocumentOrderIndex* index = document_order_index_of(doc);
    if (!index) return -2;
    const int64_t ka = document_order_key(index, doc, a);
    const int64_t kb = document_order_key(index, doc, b);
    if (ka != kb) return ka < kb ? -1 : 1;
    if (item_kind(a) == NodeKind::attribute && item_kind(b) == NodeKind::attribute) {
        const int64_t ra = attribute_rank(static_cast<const AttributePseudoNode*>(a));
        const int64_t rb = attribute_rank(static_cast<const AttributePseudoNode*>(b));
        if (ra != rb) return ra < rb ? -1 : 1;
    }
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? -1 : 1;
}

} // namespace morvane::xpath
