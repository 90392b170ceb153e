// Element index: one pre-order pass over the root's subtree fills the order array, the subtree
// ends (with an explicit stack, so depth is unbounded) and the name, attribute and value groups.
#include "core/dom/element_index.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "core/text/entities.h"

namespace morvane {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// The attribute's value, decoded first when it still holds references.
std::string_view attribute_value(MorvaneAttribute* a) noexcept {
    if (a->attr_flags & kAttrRawRefs) attribute_decode_raw_value(a);
    return a->value ? std::string_view(a->value, a->value_length) : std::string_view();
}

// Open-addressed table from (tag, bytes) to a group number. Keys point into the document's
// arena, whose strings outlive the index (any change of a name or value drops the index before
// the old text could matter), so nothing is copied per key.
class KeyTable {
public:
    uint32_t find(uint32_t tag, std::string_view key) const noexcept {
        if (slots_.empty()) return kNone;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash(tag, key) & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (!s.data) return kNone;
            if (s.tag == tag && std::string_view(s.data, s.size) == key) return s.group;
        }
    }
    // Room for `keys` keys without growing.
    void reserve(std::size_t keys) {
        std::size_t slots = 256;
        while (keys * 10 >= slots * 7) slots *= 2;
        if (slots > slots_.size()) rehash(slots);
    }
    // The group of the key; a new key gets number `fresh`.
    uint32_t find_or_add(uint32_t tag, std::string_view key, uint32_t fresh) {
        if ((count_ + 1) * 10 >= slots_.size() * 7) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash(tag, key) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (!s.data) {
                s = Slot{key.data() ? key.data() : "", static_cast<uint32_t>(key.size()), tag,
                         fresh};
                ++count_;
                return fresh;
            }
            if (s.tag == tag && std::string_view(s.data, s.size) == key) return s.group;
        }
    }

private:
    struct Slot {
        const char* data; // NULL = empty slot
        uint32_t size;
        uint32_t tag;
        uint32_t group;
    };
    static std::size_t hash(uint32_t tag, std::string_view key) noexcept {
        return std::hash<std::string_view>{}(key) ^ (tag * 0x9E3779B97F4A7C15ull);
    }
    void grow() { rehash(slots_.empty() ? 256 : slots_.size() * 2); }
    void rehash(std::size_t size) {
        Vector<Slot> old(size, Slot{});
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (!s.data) continue;
            std::size_t i = hash(s.tag, std::string_view(s.data, s.size)) & mask;
            while (slots_[i].data) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    Vector<Slot> slots_;
    std::size_t count_ = 0;
};

// Members of numbered groups, gathered as (group, position) pairs during a walk and then laid
// out group after group, positions ascending: offsets[g]..offsets[g + 1] in `positions`.
class Groups {
public:
    void reserve(std::size_t members) { pairs_.reserve(members); }
    void add(uint32_t group, uint64_t k) {
        if (group == last_.size()) last_.push_back(UINT64_MAX);
        if (last_[group] == k) return; // the same attribute name twice on one element
        last_[group] = k;
        pairs_.push_back(Pair{group, static_cast<uint32_t>(k)});
    }
    void finish() {
        offsets_.assign(last_.size() + 1, 0);
        for (const Pair& p : pairs_) ++offsets_[p.group + 1];
        for (std::size_t g = 1; g < offsets_.size(); ++g) offsets_[g] += offsets_[g - 1];
        positions_.resize(pairs_.size());
        Vector<uint64_t> next(offsets_.begin(), offsets_.end() - 1);
        for (const Pair& p : pairs_) positions_[next[p.group]++] = p.k; // stable: ascending
        Vector<Pair>().swap(pairs_);
        Vector<uint64_t>().swap(last_);
    }
    uint32_t size() const noexcept { return static_cast<uint32_t>(last_.size()); } // while adding
    std::size_t group_count() const noexcept { return offsets_.empty() ? 0 : offsets_.size() - 1; }
    std::span<const uint64_t> members(uint32_t group) const noexcept {
        if (group == kNone || group + 1 >= offsets_.size()) return {};
        return std::span<const uint64_t>(positions_)
            .subspan(offsets_[group], offsets_[group + 1] - offsets_[group]);
    }

private:
    struct Pair {
        uint32_t group;
        uint32_t k; // positions fit: an index is never built past UINT32_MAX elements
    };
    Vector<Pair> pairs_;
    Vector<uint64_t> last_; // last position added per group, during the walk
    Vector<uint64_t> offsets_;
    Vector<uint64_t> positions_;
};

// The value groups of one attribute name, made on the first lookup by a value of it: most
// attributes (ids above all) are never asked for by value, and their distinct values are what
// would make a full build expensive.
struct ValueGroups {
    KeyTable keys; // decoded value -> group
    Groups groups;
};

} // namespace

class ElementIndex {
public:
    Vector<MorvaneElement*> order;
    Vector<uint64_t> subtree_end;
    KeyTable name_keys;      // local name -> name group
    KeyTable attribute_keys; // qualified attribute name -> attribute group
    Groups names, attributes;
    // By attribute group; filled on demand by lookups, which only read the index otherwise.
    mutable Vector<std::unique_ptr<ValueGroups, HeapDeleter<ValueGroups>>> values;
    // (element, position) by address, for locating a context element: made on the first such
    // search unless `order` is already ascending by address (trees a parser carved in one pass).
    mutable Vector<std::pair<const MorvaneElement*, uint64_t>> by_address;
    bool order_by_address = true;

    void add(MorvaneElement* e, uint64_t k);
    const ValueGroups* value_groups(uint32_t attribute_group) const;
};

void ElementIndex::add(MorvaneElement* e, uint64_t k) {
    if (e->name && e->name[0])
        names.add(name_keys.find_or_add(0, std::string_view(e->name, e->name_length), names.size()),
                  k);
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        if (!a->name || a->name_length == 0) continue;
        attributes.add(attribute_keys.find_or_add(0, std::string_view(a->name, a->name_length),
                                                  attributes.size()),
                       k);
    }
}

const ValueGroups* ElementIndex::value_groups(uint32_t attribute_group) const {
    if (values.empty()) values.resize(attributes.group_count());
    std::unique_ptr<ValueGroups, HeapDeleter<ValueGroups>>& slot = values[attribute_group];
    if (slot) return slot.get();
    std::unique_ptr<ValueGroups, HeapDeleter<ValueGroups>> v(heap_new<ValueGroups>());
    if (!v) throw std::bad_alloc();
    std::span<const uint64_t> members = attributes.members(attribute_group);
    v->groups.reserve(members.size());
    // At most one value per member; capped so that a name with few values stays small.
    v->keys.reserve(std::min<std::size_t>(members.size(), 1u << 16));
    for (uint64_t k : members) {
        for (MorvaneAttribute* a = order[k]->first_attribute; a; a = a->next) {
            if (!a->name || a->name_length == 0) continue;
            std::string_view n(a->name, a->name_length);
            if (attribute_keys.find(0, n) != attribute_group) continue;
            // Empty values form a group too, so "@a = ''" is answered from the index as well.
            v->groups.add(v->keys.find_or_add(0, attribute_value(a), v->groups.size()), k);
        }
    }
    v->groups.finish();
    slot = std::move(v);
    return slot.get();
}

ElementIndex* element_index_build(MorvaneDocument* doc) noexcept {
    if (!doc || !doc->root) return nullptr;
    MorvaneElement* root = doc->root;
    try {
        std::unique_ptr<ElementIndex, HeapDeleter<ElementIndex>> index(heap_new<ElementIndex>());
        if (!index) return nullptr;
        std::size_t count = 0, attribute_count = 0;
        for (MorvaneNode* n = root; n; n = tree_next_in_subtree(n, root)) {
            if (auto* e = as_element(n)) {
                ++count;
                attribute_count += e->attribute_count;
            }
        }
        if (count > UINT32_MAX) return nullptr; // answered from the tree
        index->order.reserve(count);
        index->subtree_end.resize(count);
        index->names.reserve(count);
        index->attributes.reserve(attribute_count);
        // Pre-order with a stack of open positions: an element's subtree ends when the walk
        // leaves it, i.e. just before the next element that is not its descendant.
        Vector<uint64_t> open;
        for (MorvaneNode* n = root; n; n = tree_next_in_subtree(n, root)) {
            auto* e = as_element(n);
            if (!e) continue;
            while (!open.empty() && index->order[open.back()] != e->parent) {
                index->subtree_end[open.back()] = index->order.size() - 1;
                open.pop_back();
            }
            uint64_t k = index->order.size();
            index->order.push_back(e);
            index->add(e, k);
            if (k > 0 && std::less<const void*>{}(e, index->order[k - 1]))
                index->order_by_address = false;
            open.push_back(k);
        }
        for (uint64_t k : open) index->subtree_end[k] = index->order.size() - 1;
        index->names.finish();
        index->attributes.finish();
        return index.release();
    } catch (const std::bad_alloc&) {
        return nullptr; // an incomplete index is never used: users answer from the tree
    }
}

void element_index_free(ElementIndex* index) noexcept {
    heap_delete(index);
}

const ElementIndex* element_index_obtain(MorvaneDocument* doc) noexcept {
    if (!doc) return nullptr;
    if (doc->element_index.data) return static_cast<const ElementIndex*>(doc->element_index.data);
    if (++doc->element_index_queries < 2) return nullptr;
    ElementIndex* index = element_index_build(doc);
    if (index)
        doc->element_index.set(index,
                               [](void* p) { element_index_free(static_cast<ElementIndex*>(p)); });
    return index;
}

std::span<MorvaneElement* const> element_index_order(const ElementIndex* index) noexcept {
    return index->order;
}

uint64_t element_index_subtree_end(const ElementIndex* index, uint64_t k) noexcept {
    return index->subtree_end[k];
}

bool element_index_position(const ElementIndex* index, const MorvaneElement* e,
                            uint64_t* k) noexcept {
    std::less<const void*> before;
    if (!index->order.empty() && index->order[0] == e) { // the root: the usual context
        *k = 0;
        return true;
    }
    if (index->order_by_address) {
        auto it = std::lower_bound(
            index->order.begin(), index->order.end(), e,
            [&](const MorvaneElement* a, const MorvaneElement* b) { return before(a, b); });
        if (it == index->order.end() || *it != e) return false;
        *k = static_cast<uint64_t>(it - index->order.begin());
        return true;
    }
    auto& by_address = index->by_address;
    if (by_address.empty()) {
        try {
            by_address.reserve(index->order.size());
        } catch (const std::bad_alloc&) {
            return false; // answered from the tree
        }
        for (uint64_t i = 0; i < index->order.size(); ++i)
            by_address.emplace_back(index->order[i], i);
        std::sort(by_address.begin(), by_address.end(),
                  [&](const auto& a, const auto& b) { return before(a.first, b.first); });
    }
    auto it = std::lower_bound(
        by_address.begin(), by_address.end(), e,
        [&](const auto& a, const MorvaneElement* b) { return before(a.first, b); });
    if (it == by_address.end() || it->first != e) return false;
    *k = it->second;
    return true;
}

std::span<const uint64_t> element_index_by_name(const ElementIndex* index,
                                                std::string_view local) noexcept {
    return index->names.members(index->name_keys.find(0, local));
}

std::span<const uint64_t> element_index_by_attribute(const ElementIndex* index,
                                                     std::string_view name) noexcept {
    return index->attributes.members(index->attribute_keys.find(0, name));
}

bool element_index_by_value(const ElementIndex* index, std::string_view name,
                            std::string_view value, std::span<const uint64_t>* out) noexcept {
    *out = {};
    uint32_t g = index->attribute_keys.find(0, name);
    if (g == kNone) return true;
    try {
        const ValueGroups* v = index->value_groups(g);
        *out = v->groups.members(v->keys.find(0, value));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool element_query_matches(const MorvaneElement* e, const ElementQuery& q) noexcept {
    if (q.name && (!e->name || std::string_view(e->name, e->name_length) != q.name)) return false;
    if (!q.attribute) return true;
    const std::string_view name(q.attribute);
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        if (std::string_view(a->name, a->name_length) != name) continue;
        if (!q.value || attribute_value(a) == q.value) return true;
    }
    return false;
}

namespace {

// Answers a query from the index; false when the tree must answer (a context outside the
// indexed subtree, or no memory for the value groups).
bool query_index(const ElementIndex* index, const MorvaneElement* context, bool include_self,
                 const ElementQuery& q, Vector<MorvaneElement*>& out) {
    uint64_t k = 0;
    if (!element_index_position(index, context, &k)) return false;
    // The smallest group that must hold every match; other criteria are checked on its members.
    std::span<const uint64_t> group;
    bool narrowed = false;
    auto narrow = [&](std::span<const uint64_t> candidate) {
        if (!narrowed || candidate.size() < group.size()) group = candidate;
        narrowed = true;
    };
    if (q.attribute && q.value) {
        std::span<const uint64_t> by_value;
        if (!element_index_by_value(index, q.attribute, q.value, &by_value)) return false;
        narrow(by_value);
    } else if (q.attribute) {
        narrow(element_index_by_attribute(index, q.attribute));
    }
    if (q.name) narrow(element_index_by_name(index, q.name));
    const uint64_t first = include_self ? k : k + 1;
    const uint64_t last = element_index_subtree_end(index, k);
    if (!narrowed) {
        for (uint64_t p = first; p <= last; ++p) out.push_back(index->order[p]);
        return true;
    }
    for (auto it = std::lower_bound(group.begin(), group.end(), first);
         it != group.end() && *it <= last; ++it) {
        MorvaneElement* e = index->order[*it];
        if (element_query_matches(e, q)) out.push_back(e);
    }
    return true;
}

} // namespace

Status element_query_descendants(MorvaneDocument* doc, const MorvaneElement* context,
                                 bool include_self, const ElementQuery& q,
                                 Vector<MorvaneElement*>& out) noexcept {
    if (context) {
        doc = context->doc;
    } else {
        if (!doc || !doc->root) return Status::ok;
        context = doc->root;
        include_self = true;
    }
    try {
        const std::size_t before = out.size();
        if (const ElementIndex* index = element_index_obtain(doc)) {
            if (query_index(index, context, include_self, q, out)) return Status::ok;
            out.resize(before);
        }
        for (const MorvaneNode* n = context; n; n = tree_next_in_subtree(n, context)) {
            const MorvaneElement* e = as_element(n);
            if (!e || (e == context && !include_self)) continue;
            if (element_query_matches(e, q)) out.push_back(const_cast<MorvaneElement*>(e));
        }
        return Status::ok;
    } catch (const std::bad_alloc&) {
        return Status::no_memory;
    }
}

} // namespace morvane
