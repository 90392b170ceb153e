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

// `group` keeps the nodes of one tree together: 0 for the evaluation's own document, the
// serial of the other document for nodes of another tree (a temporary tree, a document loaded
// during the run), which are then ordered by that document's own index. Trees thus follow one
// another in the order they were made, whatever their addresses.
struct SortEntry {
    uint64_t group;
    int64_t key;
    int64_t tie;
    void* item;
};

bool entry_before(const SortEntry& a, const SortEntry& b) noexcept {
    if (a.group != b.group) return a.group < b.group;
    return a.key < b.key || (a.key == b.key && a.tie < b.tie);
}

bool entry_same_place(const SortEntry& a, const SortEntry& b) noexcept {
    return a.group == b.group && a.key == b.key && a.tie == b.tie;
}

// The node an item takes its place from: itself, or the owner of an attribute or namespace
// record, or the node an item record is related to.
const void* order_anchor(const void* item) noexcept {
    switch (item_kind(item)) {
    case NodeKind::namespace_: return static_cast<const NamespacePseudoNode*>(item)->owner;
    case NodeKind::attribute: return static_cast<const AttributePseudoNode*>(item)->owner;
    case NodeKind::item: return static_cast<const ItemNode*>(item)->related;
    default: return item;
    }
}

// The document of an anchor that is a tree node; NULL for anything else.
MorvaneDocument* anchor_document(const void* anchor) noexcept {
    if (!anchor) return nullptr;
    switch (item_kind(anchor)) {
    case NodeKind::element:
    case NodeKind::text:
    case NodeKind::comment:
    case NodeKind::cdata:
    case NodeKind::pi:
    case NodeKind::document:
    case NodeKind::entity_ref: return node_doc(static_cast<const MorvaneNode*>(anchor));
    default: return nullptr;
    }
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

namespace {

// Whether the document's nodes, visited in document order, lie at strictly ascending addresses;
// counts them into *nodes either way.
bool nodes_in_address_order(const MorvaneDocument* doc, uint64_t* nodes) noexcept {
    uint64_t n = 0;
    uintptr_t last = 0;
    bool ascending = true;
    for (MorvaneNode* t = doc->first_top ? doc->first_top : doc->root; t; t = t->next) {
        for (MorvaneNode* x = t; x; x = tree_next_in_subtree(x, t), ++n) {
            const auto at = reinterpret_cast<uintptr_t>(x);
            if (at <= last) ascending = false;
            last = at;
        }
    }
    *nodes = n;
    return ascending;
}

} // namespace

DocumentOrderIndex* document_order_index_of(MorvaneDocument* doc) noexcept {
    if (!doc) return nullptr;
    auto* index = static_cast<DocumentOrderIndex*>(doc->order_index.data);
    if (index && index->stamp == doc->mutation_count) return index;
    doc->order_index.reset();
    index = static_cast<DocumentOrderIndex*>(heap_alloc(sizeof(DocumentOrderIndex)));
    if (!index) return nullptr;
    *index = DocumentOrderIndex{};
    uint64_t nodes = 0;
    if (nodes_in_address_order(doc, &nodes)) {
        index->by_address = true;
        index->stamp = doc->mutation_count;
        doc->order_index.set(index, index_release);
        return index;
    }
    // room for every node below the growth threshold, so the table is filled without rehashing
    uint64_t slots = 512;
    while ((nodes + 1) * 10 >= slots * 7) slots *= 2;
    if (!index_alloc(index, slots)) {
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
    if (index && index->by_address) {
        // every node of the document, whose addresses were found in document order; a node
        // made after that check would have changed the document's stamp when it was linked in
        if (anchor_document(anchor) == doc)
            return static_cast<int64_t>(reinterpret_cast<uintptr_t>(anchor) << 2) + offset;
        if (offset) return kUnindexed;
        return kUnindexed -
               static_cast<int64_t>((reinterpret_cast<uintptr_t>(anchor) >> 4) & ((1u << 30) - 1));
    }
    const int64_t ord = index_find(index, anchor);
    if (ord >= 0) return ord + offset;
    if (offset) return kUnindexed;
    return kUnindexed -
           static_cast<int64_t>((reinterpret_cast<uintptr_t>(anchor) >> 4) & ((1u << 30) - 1));
}

namespace {

uint32_t element_depth(const MorvaneElement* e) noexcept {
    uint32_t depth = 0;
    for (const MorvaneElement* p = e->parent; p; p = p->parent) ++depth;
    return depth;
}

// Whether element `a` comes before `b` in document order and neither contains the other, with
// their depths given; false also when the siblings where they meet are far apart.
bool precedes_apart(const MorvaneElement* a, uint32_t da, const MorvaneElement* b,
                    uint32_t db) noexcept {
    const MorvaneNode* x = a;
    const MorvaneNode* y = b;
    for (; da > db; --da) x = x->parent;
    for (; db > da; --db) y = y->parent;
    if (x == y) return false; // one contains the other, or the same node
    while (x->parent != y->parent) {
        x = x->parent;
        y = y->parent;
        if (!x || !y) return false;
    }
    if (!x->parent && node_doc(x) != node_doc(y)) return false;
    uint32_t budget = 256;
    for (const MorvaneNode* s = x->next; s && budget; s = s->next, --budget)
        if (s == y) return true;
    return false;
}

} // namespace

bool nodeset_nested_free_in_order(const NodeSet* set) noexcept {
    if (!set) return false;
    const MorvaneElement* previous = nullptr;
    uint32_t previous_depth = 0;
    for (uint64_t i = 0; i < set->count; ++i) {
        if (item_kind(set->items[i]) != NodeKind::element) return false;
        const auto* e = static_cast<const MorvaneElement*>(set->items[i]);
        const uint32_t depth = element_depth(e);
        if (previous && !precedes_apart(previous, previous_depth, e, depth)) return false;
        previous = e;
        previous_depth = depth;
    }
    return true;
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

// `index` is the evaluation document's; a node found outside it is placed by its own
// document's index (built on first use), or NULL when that cannot be built.
SortEntry sort_entry(const DocumentOrderIndex* index, const MorvaneDocument* doc,
                     void* it) noexcept {
    uint64_t group = 0;
    int64_t key = document_order_key(index, doc, it);
    if (key >= kUnindexed - (int64_t{1} << 30)) {
        MorvaneDocument* other = anchor_document(order_anchor(it));
        if (other && other != doc) {
            if (const DocumentOrderIndex* own = document_order_index_of(other)) {
                group = other->serial;
                key = document_order_key(own, other, it);
            }
        }
    }
    int64_t tie = 0;
    if (item_kind(it) == NodeKind::attribute)
        tie = attribute_rank(static_cast<const AttributePseudoNode*>(it));
    else if (key >= kUnindexed - (int64_t{1} << 30) && item_kind(it) != NodeKind::item)
        tie = static_cast<int64_t>(reinterpret_cast<uintptr_t>(it) >> 1);
    return SortEntry{group, key, tie, it};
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
        if (kept && entry_same_place(src[kept - 1], src[i]) &&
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
    const SortEntry ea = sort_entry(index, doc, const_cast<void*>(a));
    const SortEntry eb = sort_entry(index, doc, const_cast<void*>(b));
    if (entry_before(ea, eb)) return -1;
    if (entry_before(eb, ea)) return 1;
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? -1 : 1;
}

} // namespace morvane::xpath
