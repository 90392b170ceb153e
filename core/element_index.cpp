// Element index: one pre-order pass over the root's subtree fills the order array, the subtree
// ends (with an explicit stack, so depth is unbounded) and the name, attribute and value groups.
#include "core/element_index.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/entities.h"

namespace morvane {

namespace {

// Hash for the key maps; with is_transparent and std::equal_to<> the maps can be searched with a
// std::string_view directly, so no std::string is built for a lookup.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};
template <class V> using KeyMap = std::unordered_map<std::string, V, KeyHash, std::equal_to<>>;

// The attribute's value, decoded first when it still holds references.
std::string_view attribute_value(MorvaneAttribute* a) noexcept {
    // An attribute flagged kAttrRawRefs is handed to the decoder first; if the value pointer is
    // still NULL after that, the value reads as empty.
    if (a->attr_flags & kAttrRawRefs) attribute_decode_raw_value(a);
    return a->value ? std::string_view(a->value, a->value_length) : std::string_view();
}

// Positions come in ascending pre-order, so each group's positions vector stays sorted, which the
// lower_bound in element_index_descendants relies on.
void group_add(ElementGroup& g, MorvaneElement* e, uint64_t k) {
    // The same element added twice in a row (two attributes of one name, or with one name and one
    // value) is kept once.
    if (!g.positions.empty() && g.positions.back() == k) return; // repeated attribute name
    g.elements.push_back(e);
    g.positions.push_back(k);
}

} // namespace

// Per attribute name: every element carrying it, plus the same elements split by decoded value.
struct AttributeGroup {
    ElementGroup all;
    KeyMap<ElementGroup> by_value; // empty values included, so "@a = ''" is answered too
};

// Snapshot of the root's element subtree: order[k] is the k-th element in pre-order, and
// subtree_end[k] is the position of the last element inside order[k]'s subtree.
class ElementIndex {
public:
    std::vector<MorvaneElement*> order;
    std::vector<uint64_t> subtree_end;
    KeyMap<ElementGroup> names;
    KeyMap<AttributeGroup> attributes;
    // (element, position) by address, for locating a context element; empty when `order` is
    // already ascending by address, as it is for trees a parser carved in one pass.
    std::vector<std::pair<const MorvaneElement*, uint64_t>> by_address;
    bool order_by_address = true;

    void add(MorvaneElement* e, uint64_t k);
};

void ElementIndex::add(MorvaneElement* e, uint64_t k) {
    // Nameless elements go into no name group, but they still get a position in order.
    if (e->name && e->name[0]) {
        auto it = names.find(std::string_view(e->name, e->name_length));
        if (it == names.end())
            it = names.emplace(std::string(e->name, e->name_length), ElementGroup{}).first;
        group_add(it->second, e, k);
    }
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        if (!a->name || a->name_length == 0) continue;
        std::string_view name(a->name, a->name_length);
        auto it = attributes.find(name);
        if (it == attributes.end())
            it = attributes.emplace(std::string(name), AttributeGroup{}).first;
        AttributeGroup& g = it->second;
        group_add(g.all, e, k);
        std::string_view value = attribute_value(a);
        auto v = g.by_value.find(value);
        // Values are keyed after decoding, the same form element_query_matches compares against.
        if (v == g.by_value.end()) v = g.by_value.emplace(std::string(value), ElementGroup{}).first;
        group_add(v->second, e, k);
    }
}

ElementIndex* element_index_build(MorvaneDocument* doc) noexcept {
    if (!doc || !doc->root) return nullptr;
    MorvaneElement* root = doc->root;
    try {
        auto index = std::make_unique<ElementIndex>();
        std::size_t count = 0;
        // A counting pass first lets order be reserved and subtree_end sized once before the main
        // walk.
        for (MorvaneNode* n = root; n; n = tree_next_in_subtree(n, root))
            if (n->kind == NodeKind::element) ++count;
        index->order.reserve(count);
        index->subtree_end.resize(count);
        // Pre-order with a stack of open positions: an element's subtree ends when the walk
        // leaves it, i.e. just before the next element that is not its descendant.
        std::vector<uint64_t> open;
        for (MorvaneNode* n = root; n; n = tree_next_in_subtree(n, root)) {
            auto* e = as_element(n);
            if (!e) continue;
            // Positions that are not e's parent are closed here, each ending at the last position
            // pushed. Example: A(0) has children B(1) and C(3), and B has child D(2); when C
            // arrives, D and then B are popped, both with end 2.
            while (!open.empty() && index->order[open.back()] != e->parent) {
                index->subtree_end[open.back()] = index->order.size() - 1;
                open.pop_back();
            }
            uint64_t k = index->order.size();
            index->order.push_back(e);
            index->add(e, k);
            // One element placed below its predecessor in address order is enough to force the
            // sorted by_address table.
            if (k > 0 && std::less<const void*>{}(e, index->order[k - 1]))
                index->order_by_address = false;
            open.push_back(k);
        }
        // Whatever is still open at the end of the walk runs to the last element; this always
        // includes the root.
        for (uint64_t k : open) index->subtree_end[k] = index->order.size() - 1;
        if (!index->order_by_address) {
            index->by_address.reserve(count);
            for (uint64_t k = 0; k < count; ++k) index->by_address.emplace_back(index->order[k], k);
            // by_address is sorted by address so element_index_position can binary-search it.
            std::sort(index->by_address.begin(), index->by_address.end(),
                      [](const auto& a, const auto& b) {
                          return std::less<const void*>{}(a.first, b.first);
                      });
        }
        return index.release();
    } catch (const std::bad_alloc&) {
        return nullptr; // an incomplete index is never used: users answer from the tree
    }
}

void element_index_free(ElementIndex* index) noexcept {
    delete index;
}

// The index is built lazily and cached on the document through element_index.set, which frees it
// with the document.
const ElementIndex* element_index_obtain(MorvaneDocument* doc) noexcept {
    if (!doc) return nullptr;
    if (doc->element_index.data) return static_cast<const ElementIndex*>(doc->element_index.data);
    // The first query without an index gets NULL and is answered from the tree; the second query
    // builds the index. If a build fails, every later call tries again.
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

// k must be a valid position (below order.size()); it is not checked.
uint64_t element_index_subtree_end(const ElementIndex* index, uint64_t k) noexcept {
    return index->subtree_end[k];
}

// Binary search by address: over order itself when it is already ascending by address, otherwise
// over by_address, which maps the address back to its pre-order position.
bool element_index_position(const ElementIndex* index, const MorvaneElement* e,
                            uint64_t* k) noexcept {
    std::less<const void*> before;
    if (index->order_by_address) {
        auto it = std::lower_bound(
            index->order.begin(), index->order.end(), e,
            [&](const MorvaneElement* a, const MorvaneElement* b) { return before(a, b); });
        if (it == index->order.end() || *it != e) return false;
        *k = static_cast<uint64_t>(it - index->order.begin());
        return true;
    }
    auto it = std::lower_bound(
        index->by_address.begin(), index->by_address.end(), e,
        [&](const auto& a, const MorvaneElement* b) { return before(a.first, b); });
    if (it == index->by_address.end() || it->first != e) return false;
    *k = it->second;
    return true;
}

const ElementGroup* element_index_by_name(const ElementIndex* index,
                                          std::string_view local) noexcept {
    auto it = index->names.find(local);
    return it == index->names.end() ? nullptr : &it->second;
}

const ElementGroup* element_index_by_attribute(const ElementIndex* index,
                                               std::string_view name) noexcept {
    auto it = index->attributes.find(name);
    return it == index->attributes.end() ? nullptr : &it->second.all;
}

const ElementGroup* element_index_by_value(const ElementIndex* index, std::string_view name,
                                           std::string_view value) noexcept {
    auto it = index->attributes.find(name);
    if (it == index->attributes.end()) return nullptr;
    auto v = it->second.by_value.find(value);
    return v == it->second.by_value.end() ? nullptr : &v->second;
}

// A NULL field in the query accepts anything; an attribute criterion is met by any attribute with
// that name whose value matches, or by any such attribute at all when q.value is NULL.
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

Status element_query_descendants(MorvaneDocument* doc, const MorvaneElement* context,
                                 bool include_self, const ElementQuery& q,
                                 std::vector<MorvaneElement*>& out) noexcept {
    // Without a context, the document root is searched, including the root itself.
    if (context) {
        doc = context->doc;
    } else {
        if (!doc || !doc->root) return Status::ok;
        context = doc->root;
        include_self = true;
    }
    try {
        const ElementIndex* index = element_index_obtain(doc);
        uint64_t k = 0;
        // The index is used only when it exists and holds the context; otherwise the plain tree
        // walk below answers.
        if (index && element_index_position(index, context, &k)) {
            // The smallest group that must hold every match; other criteria are checked on
            // its members.
            const ElementGroup* g = nullptr;
            bool none = false;
            // A criterion with no group means no element can match at all. Otherwise the smallest
            // group wins: with 500 elements of that name but 3 with that attribute value, only
            // those 3 are checked.
            auto narrow = [&](const ElementGroup* candidate) {
                if (!candidate)
                    none = true;
                else if (!g || candidate->positions.size() < g->positions.size())
                    g = candidate;
            };
            if (q.attribute)
                narrow(q.value ? element_index_by_value(index, q.attribute, q.value)
                               : element_index_by_attribute(index, q.attribute));
            if (q.name) narrow(element_index_by_name(index, q.name));
            if (none) return Status::ok;
            // Descendants of position k occupy k+1 through subtree_end[k]. For a leaf without
            // include_self, first is greater than last and nothing is added.
            const uint64_t first = include_self ? k : k + 1;
            const uint64_t last = element_index_subtree_end(index, k);
            if (!g) {
                // With no name and no attribute criterion, the pre-order slice itself is the
                // answer.
                for (uint64_t p = first; p <= last; ++p) out.push_back(index->order[p]);
                return Status::ok;
            }
            // The sorted positions let the scan start at the first member in range and stop after
            // last; members are still checked against the full query, because the chosen group
            // covers only one criterion.
            auto lo = std::lower_bound(g->positions.begin(), g->positions.end(), first);
            for (auto it = lo; it != g->positions.end() && *it <= last; ++it) {
                MorvaneElement* e =
                    g->elements[static_cast<std::size_t>(it - g->positions.begin())];
                if (element_query_matches(e, q)) out.push_back(e);
            }
            return Status::ok;
        }
        // Fallback walk in the same pre-order, so the output order matches the indexed path.
        for (const MorvaneNode* n = context; n; n = tree_next_in_subtree(n, context)) {
            const MorvaneElement* e = as_element(n);
            if (!e || (e == context && !include_self)) continue;
            if (element_query_matches(e, q)) out.push_back(const_cast<MorvaneElement*>(e));
        }
        return Status::ok;
    } catch (const std::bad_alloc&) {
        // Allocation failure, whether while building the index or while appending to out, becomes
        // no_memory; out may already hold some matches at that point.
        return Status::no_memory;
    }
}

} // namespace morvane
