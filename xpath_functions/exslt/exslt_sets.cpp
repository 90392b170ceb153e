// set:distinct, set:intersection, set:difference, set:leading and set:trailing. Each filters
// its first argument's node-set in place, in that set's order, so the records the set owns
// (attribute and namespace nodes, items) stay with the result and those it drops are freed.
// Membership goes through hash sets: every function is linear in its arguments.
#include <cstring>
#include <string_view>

#include "core/dom/navigation.h"
#include "core/runtime/heap.h"
#include "xpath/eval/order.h"
#include "xpath/values/convert.h"
#include "xpath_functions/exslt/exslt.h"

namespace morvane::xpath {

namespace {

bool owns_record(const NodeSet* set, const void* item) noexcept {
    switch (item_kind(item)) {
    case NodeKind::attribute: return set->owns_attributes != 0;
    case NodeKind::namespace_: return set->owns_namespaces != 0;
    case NodeKind::item: return set->owns_items != 0;
    default: return false;
    }
}

// What makes two items one node: attribute nodes made for one attribute are the same node
// (xpath_same_node); every other item is itself.
const void* identity_of(const void* item) noexcept {
    if (item_kind(item) == NodeKind::attribute) {
        const auto* a = static_cast<const AttributePseudoNode*>(item);
        if (a->source) return a->source;
    }
    return item;
}

uint64_t mix(uint64_t x) noexcept {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
}

uint64_t slots_for(uint64_t count) noexcept {
    uint64_t size = 16;
    while (size < count * 2) size *= 2;
    return size;
}

// Open addressing over identities; NULL marks an empty slot.
class IdentitySet {
public:
    ~IdentitySet() { heap_free(slots_); }
    [[nodiscard]] bool init(uint64_t count) noexcept {
        mask_ = slots_for(count) - 1;
        slots_ = static_cast<const void**>(heap_alloc((mask_ + 1) * sizeof(const void*)));
        if (!slots_) return false;
        std::memset(slots_, 0, (mask_ + 1) * sizeof(const void*));
        return true;
    }
    void add(const void* item) noexcept {
        const void* key = identity_of(item);
        uint64_t i = mix(reinterpret_cast<uintptr_t>(key)) & mask_;
        while (slots_[i] && slots_[i] != key) i = (i + 1) & mask_;
        slots_[i] = key;
    }
    bool contains(const void* item) const noexcept {
        const void* key = identity_of(item);
        uint64_t i = mix(reinterpret_cast<uintptr_t>(key)) & mask_;
        while (slots_[i]) {
            if (slots_[i] == key) return true;
            i = (i + 1) & mask_;
        }
        return false;
    }

private:
    const void** slots_ = nullptr;
    uint64_t mask_ = 0;
};

// Open addressing over string values, grown as texts arrive (a set of many nodes often has
// few values); the set owns the texts it keeps.
class TextSet {
public:
    ~TextSet() {
        for (uint64_t i = 0; slots_ && i <= mask_; ++i) heap_free(slots_[i].text);
        heap_free(slots_);
    }
    // 1 when the text was not there before (a copy is kept), 0 when it was, -1 without memory.
    int insert(std::string_view t) noexcept {
        if ((count_ + 1) * 2 > mask_ + 1 && !grow()) return -1;
        uint64_t h = 1469598103934665603ull;
        for (char c : t) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        h = mix(h);
        uint64_t i = h & mask_;
        while (slots_[i].text) {
            if (slots_[i].hash == h && t == slots_[i].text) return 0;
            i = (i + 1) & mask_;
        }
        char* text = heap_strdup(t);
        if (!text) return -1;
        slots_[i] = Slot{h, text};
        ++count_;
        return 1;
    }

private:
    struct Slot {
        uint64_t hash;
        char* text;
    };
    bool grow() noexcept {
        const uint64_t size = slots_ ? (mask_ + 1) * 2 : 16;
        auto* fresh = static_cast<Slot*>(heap_alloc(size * sizeof(Slot)));
        if (!fresh) return false;
        std::memset(fresh, 0, size * sizeof(Slot));
        for (uint64_t i = 0; slots_ && i <= mask_; ++i) {
            if (!slots_[i].text) continue;
            uint64_t j = slots_[i].hash & (size - 1);
            while (fresh[j].text) j = (j + 1) & (size - 1);
            fresh[j] = slots_[i];
        }
        heap_free(slots_);
        slots_ = fresh;
        mask_ = size - 1;
        return true;
    }
    Slot* slots_ = nullptr;
    uint64_t mask_ = 0;
    uint64_t count_ = 0;
};

// String-values as views, valid until the next read: attribute values and lone texts of
// elements are read in place, other elements and the document node are assembled in one
// reused buffer, the remaining kinds are read by xpath_node_string_value.
class ValueReader {
public:
    ~ValueReader() {
        heap_free(buffer_);
        heap_free(value_);
    }
    [[nodiscard]] bool read(const void* item, std::string_view* out) noexcept {
        const NodeKind kind = item_kind(item);
        if (kind == NodeKind::attribute) {
            const char* v = static_cast<const AttributePseudoNode*>(item)->value;
            *out = v ? v : "";
            return true;
        }
        if (kind == NodeKind::element || kind == NodeKind::document) {
            const auto* node = static_cast<const MorvaneNode*>(item);
            if (const char* in_place = node_text_in_place(node)) {
                *out = in_place;
                return true;
            }
            const std::size_t len = node_text_length(node);
            if (len + 1 > capacity_) {
                char* bigger = static_cast<char*>(heap_alloc(len + 1));
                if (!bigger) return false;
                heap_free(buffer_);
                buffer_ = bigger;
                capacity_ = len + 1;
            }
            std::size_t at = 0;
            node_text_copy(node, buffer_, &at);
            *out = std::string_view(buffer_, at);
            return true;
        }
        heap_free(value_);
        value_ = xpath_node_string_value(item);
        if (!value_) return false;
        *out = value_;
        return true;
    }

private:
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    char* value_ = nullptr;
};

Result* out_of_memory(XpathContext* ctx, const char* function) noexcept {
    return xpath_fail(ctx, "Out of memory in %s", function);
}

uint64_t count_of(const Result* r) noexcept {
    return r && r->nodes ? r->nodes->count : 0;
}

// The first argument's result, its set cut to the items at positions [from, to) for which
// `keep(position, item)` holds; the records the set owns among the others are freed. The result is a node-set,
// not a sequence.
template <class Keep>
Result* filter_in_place(Result* r, uint64_t from, uint64_t to, Keep keep) noexcept {
    NodeSet* set = r->nodes;
    heap_free(r->cached_text);
    r->cached_text = nullptr;
    if (!set) return r;
    set->sequence = 0;
    uint64_t kept = 0;
    for (uint64_t i = 0; i < set->count; ++i) {
        void* item = set->items[i];
        if (i >= from && i < to && keep(i, item))
            set->items[kept++] = item;
        else if (owns_record(set, item))
            xpath_record_free(item);
    }
    set->count = kept;
    return r;
}

// Both arguments as node-sets; false when one failed (message in the context). A value that is
// not a node-set gives NULL in its place.
bool two_sets(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, Result** a,
              Result** b) noexcept {
    *b = nullptr;
    if (!exslt_arg_nodeset(ctx, args, n, 0, a)) return false;
    if (!exslt_arg_nodeset(ctx, args, n, 1, b)) {
        xpath_result_free(*a);
        *a = nullptr;
        return false;
    }
    return true;
}

// The empty node-set for a call whose argument is not a node-set.
Result* empty_result(XpathContext* ctx, Result* a, Result* b, const char* function) noexcept {
    xpath_result_free(a);
    xpath_result_free(b);
    Result* r = xpath_result_new_empty();
    return r ? r : out_of_memory(ctx, function);
}

Result* intersect_or_subtract(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                              bool keep_found, const char* function) noexcept {
    Result *a, *b;
    if (!two_sets(ctx, args, n, &a, &b)) return nullptr;
    if (!a || !b) return empty_result(ctx, a, b, function);
    IdentitySet members;
    if (!members.init(count_of(b))) {
        xpath_result_free(a);
        xpath_result_free(b);
        return out_of_memory(ctx, function);
    }
    for (uint64_t i = 0; i < count_of(b); ++i) members.add(b->nodes->items[i]);
    xpath_result_free(b);
    return filter_in_place(a, 0, count_of(a), [&](uint64_t, const void* item) {
        return members.contains(item) == keep_found;
    });
}

// EXSLT: an empty second set leaves the first whole; a pivot (the second set's first node)
// that is not in the first set leaves nothing.
Result* leading_or_trailing(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                            bool leading, const char* function) noexcept {
    Result *a, *b;
    if (!two_sets(ctx, args, n, &a, &b)) return nullptr;
    if (!a || !b) return empty_result(ctx, a, b, function);
    const uint64_t total = count_of(a);
    if (count_of(b) == 0) {
        xpath_result_free(b);
        return filter_in_place(a, 0, total, [](uint64_t, const void*) { return true; });
    }
    const void* pivot = b->nodes->items[0];
    uint64_t at = 0;
    while (at < total && !xpath_same_node(a->nodes->items[at], pivot)) ++at;
    Result* r;
    if (at == total)
        r = filter_in_place(a, 0, 0, [](uint64_t, const void*) { return true; });
    else if (leading)
        r = filter_in_place(a, 0, at, [](uint64_t, const void*) { return true; });
    else
        r = filter_in_place(a, at + 1, total,
                            [&](uint64_t, const void* item) { return !xpath_same_node(item, pivot); });
    xpath_result_free(b); // the pivot may belong to it: released only now
    return r;
}

} // namespace

// The first node of each string value, in the set's order.
Result* exslt_set_distinct(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    Result* a = nullptr;
    if (!exslt_arg_nodeset(ctx, args, n, 0, &a)) return nullptr;
    if (!a) return empty_result(ctx, nullptr, nullptr, "set:distinct");
    TextSet seen;
    // string values first: the filter below cannot fail half-way
    NodeSet* set = a->nodes;
    const uint64_t total = count_of(a);
    bool* first = total ? static_cast<bool*>(heap_alloc(total)) : nullptr;
    if (total && !first) {
        xpath_result_free(a);
        return out_of_memory(ctx, "set:distinct");
    }
    ValueReader reader;
    for (uint64_t i = 0; i < total; ++i) {
        std::string_view value;
        const int fresh = reader.read(set->items[i], &value) ? seen.insert(value) : -1;
        if (fresh < 0) {
            heap_free(first);
            xpath_result_free(a);
            return out_of_memory(ctx, "set:distinct");
        }
        first[i] = fresh != 0;
    }
    Result* r = filter_in_place(a, 0, total, [&](uint64_t i, const void*) { return first[i]; });
    heap_free(first);
    return r;
}

Result* exslt_set_intersection(XpathContext* ctx, XpathAstNode* const* args,
                               uint64_t n) noexcept {
    return intersect_or_subtract(ctx, args, n, true, "set:intersection");
}

Result* exslt_set_difference(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return intersect_or_subtract(ctx, args, n, false, "set:difference");
}

Result* exslt_set_leading(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return leading_or_trailing(ctx, args, n, true, "set:leading");
}

Result* exslt_set_trailing(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return leading_or_trailing(ctx, args, n, false, "set:trailing");
}

} // namespace morvane::xpath
