// The per-document attribute index. Entries are (element, name hash, attribute); each indexed
// element also has a marker entry recording the chain length and last attribute the index last
// saw, so that attributes linked or unlinked behind the index's back are noticed and the
// element is entered again instead of being answered wrongly.
#include "core/dom/attribute_index.h"

#include <cstring>
#include <new>

#include "core/runtime/arena.h"

namespace morvane {

namespace {

enum EntryKind : uint32_t { kEmpty = 0, kLive = 1, kMarker = 2, kTombstone = 3 };

struct Entry {
    const MorvaneElement* element;
    MorvaneAttribute* attribute; // live: the attribute; marker: the last attribute seen
    uint32_t hash;               // live, tombstone: name hash; marker: attribute count seen
    uint32_t kind;
};

struct AttributeIndex {
    Arena* arena; // the table comes from the arena's own allocation pair
    Entry* entries;
    std::size_t capacity; // a power of two
    std::size_t occupied; // entries that are not empty (tombstones included)
    std::size_t live;     // live entries and markers
};

constexpr std::size_t kInitialCapacity = 16;
constexpr std::size_t kNone = ~std::size_t{0};

std::size_t slot_of(const MorvaneElement* e, uint32_t h, std::size_t mask) noexcept {
    uint64_t m = uint64_t{h} * 0x9E3779B97F4A7C15ull;
    auto p = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e));
    uint64_t x = ((p ^ (p >> 33)) * 0xFFFFFFFFED558CCDull) ^ (m >> 32) ^ m;
    return static_cast<uint32_t>(x) & mask;
}

void index_release(void* data) noexcept {
    auto* ix = static_cast<AttributeIndex*>(data);
    Arena* arena = ix->arena;
    arena->raw_free(ix->entries);
    arena->raw_free(ix);
}

Entry* entries_new(Arena* arena, std::size_t capacity) noexcept {
    void* p = arena->raw_alloc(capacity * sizeof(Entry));
    if (!p) return nullptr;
    std::memset(p, 0, capacity * sizeof(Entry));
    return static_cast<Entry*>(p);
}

AttributeIndex* index_of(const MorvaneDocument* doc) noexcept {
    return static_cast<AttributeIndex*>(doc->attribute_index.data);
}

AttributeIndex* index_obtain(MorvaneDocument* doc) noexcept {
    if (AttributeIndex* ix = index_of(doc)) return ix;
    void* mem = doc->arena->raw_alloc(sizeof(AttributeIndex));
    if (!mem) return nullptr;
    Entry* entries = entries_new(doc->arena, kInitialCapacity);
    if (!entries) {
        doc->arena->raw_free(mem);
        return nullptr;
    }
    auto* ix = new (mem) AttributeIndex{doc->arena, entries, kInitialCapacity, 0, 0};
    doc->attribute_index.set(ix, index_release);
    return ix;
}

uint32_t probe_hash(const Entry& x) noexcept {
    return x.kind == kMarker ? 0 : x.hash;
}

// First empty entry or tombstone on the probe path of (e, h); kNone when the table is full.
std::size_t free_slot(const AttributeIndex* ix, const MorvaneElement* e, uint32_t h) noexcept {
    std::size_t mask = ix->capacity - 1;
    std::size_t i = slot_of(e, h, mask);
    for (std::size_t step = 0; step < ix->capacity; ++step, i = (i + 1) & mask) {
        uint32_t k = ix->entries[i].kind;
        if (k == kEmpty || k == kTombstone) return i;
    }
    return kNone;
}

void store(AttributeIndex* ix, std::size_t i, const Entry& value) noexcept {
    Entry& x = ix->entries[i];
    if (x.kind == kEmpty) ++ix->occupied;
    x = value;
    ++ix->live;
}

void make_tombstone(AttributeIndex* ix, Entry& x) noexcept {
    x.kind = kTombstone;
    x.attribute = nullptr;
    --ix->live;
}

// Re-enters the live entries and markers into a table of `capacity` entries, dropping the
// tombstones. The old table stays when the new one cannot be had.
bool rehash(AttributeIndex* ix, std::size_t capacity) noexcept {
    Entry* fresh = entries_new(ix->arena, capacity);
    if (!fresh) return false;
    Entry* old = ix->entries;
    std::size_t old_capacity = ix->capacity;
    ix->entries = fresh;
    ix->capacity = capacity;
    ix->occupied = 0;
    ix->live = 0;
    for (std::size_t i = 0; i < old_capacity; ++i) {
        const Entry& x = old[i];
        if (x.kind != kLive && x.kind != kMarker) continue;
        store(ix, free_slot(ix, x.element, probe_hash(x)), x);
    }
    ix->arena->raw_free(old);
    return true;
}

// Makes room for `extra` more entries below 70% load. False when the table cannot grow and
// has fewer than `extra` reusable entries left.
bool ensure_room(AttributeIndex* ix, std::size_t extra) noexcept {
    if ((ix->occupied + extra) * 10 < ix->capacity * 7) return true;
    std::size_t capacity = ix->capacity;
    // Grow until the live entries fill at most 35%; churn alone (many tombstones) only cleans.
    while ((ix->live + extra) * 20 >= capacity * 7) capacity *= 2;
    if (rehash(ix, capacity)) return true;
    return ix->capacity - ix->live > extra;
}

std::size_t find_marker(const AttributeIndex* ix, const MorvaneElement* e) noexcept {
    std::size_t mask = ix->capacity - 1;
    std::size_t i = slot_of(e, 0, mask);
    for (std::size_t step = 0; step < ix->capacity; ++step, i = (i + 1) & mask) {
        const Entry& x = ix->entries[i];
        if (x.kind == kEmpty) return kNone;
        if (x.kind == kMarker && x.element == e) return i;
    }
    return kNone;
}

bool marker_in_step(const Entry& m, const MorvaneElement* e) noexcept {
    return m.hash == e->attribute_count && m.attribute == element_last_attribute(e);
}

bool linked_to(const MorvaneAttribute* a, const MorvaneElement* e) noexcept {
    const MorvaneAttribute* prev = attribute_prev(a);
    return a->owner == e && (prev ? prev->next == a : e->first_attribute == a);
}

uint32_t name_hash(const MorvaneAttribute* a) noexcept {
    return attribute_index_hash(std::string_view(a->name, a->name_length));
}

// Enters the marker and every attribute of `e`. A stale marker means the chain changed behind
// the index: the element's old entries are dropped first. `extra` more entries must fit after.
bool add_element(AttributeIndex* ix, MorvaneElement* e, std::size_t stale_marker,
                 std::size_t extra) noexcept {
    if (stale_marker != kNone) {
        for (std::size_t i = 0; i < ix->capacity; ++i) {
            Entry& x = ix->entries[i];
            if (x.element == e && (x.kind == kLive || x.kind == kMarker)) make_tombstone(ix, x);
        }
    }
    std::size_t n = 0;
    for (const MorvaneAttribute* a = e->first_attribute; a; a = a->next) ++n;
    if (!ensure_room(ix, n + 1 + extra)) return false;
    store(ix, free_slot(ix, e, 0), Entry{e, element_last_attribute(e), e->attribute_count, kMarker});
    // Duplicate names keep chain order along the probe path, so the first one is met first.
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        uint32_t h = name_hash(a);
        store(ix, free_slot(ix, e, h), Entry{e, a, h, kLive});
    }
    return true;
}

} // namespace

AttributeIndexProbe attribute_index_find(MorvaneDocument* doc, MorvaneElement* e,
                                         std::string_view name, uint32_t h) noexcept {
    AttributeIndexProbe r;
    AttributeIndex* ix = index_obtain(doc);
    if (!ix) return r;
    std::size_t marker = find_marker(ix, e);
    if (marker == kNone || !marker_in_step(ix->entries[marker], e)) {
        if (!add_element(ix, e, marker, 1)) return r;
        marker = find_marker(ix, e);
    } else if (!ensure_room(ix, 1)) {
        return r;
    } else {
        marker = find_marker(ix, e); // a rehash moves entries
    }
    std::size_t mask = ix->capacity - 1;
    std::size_t i = slot_of(e, h, mask);
    std::size_t reusable = kNone;
    for (std::size_t step = 0; step < ix->capacity; ++step, i = (i + 1) & mask) {
        Entry& x = ix->entries[i];
        if (x.kind == kEmpty) {
            if (reusable == kNone) reusable = i;
            break;
        }
        if (x.kind == kTombstone) {
            if (reusable == kNone) reusable = i;
            continue;
        }
        if (x.kind != kLive || x.element != e || x.hash != h) continue;
        MorvaneAttribute* a = x.attribute;
        if (!linked_to(a, e)) { // unlinked elsewhere: the entry is dead
            make_tombstone(ix, x);
            if (reusable == kNone) reusable = i;
            continue;
        }
        if (a->name_length == name.size() && std::memcmp(a->name, name.data(), name.size()) == 0) {
            r.found = a;
            r.usable = true;
            r.marker_slot = marker;
            return r;
        }
    }
    if (reusable == kNone || marker == kNone) return r;
    r.usable = true;
    r.insert_slot = reusable;
    r.marker_slot = marker;
    return r;
}

void attribute_index_put(MorvaneDocument* doc, MorvaneElement* e, uint32_t h, MorvaneAttribute* a,
                         const AttributeIndexProbe& probe) noexcept {
    AttributeIndex* ix = index_of(doc);
    if (!ix || !probe.usable || probe.found) return;
    store(ix, probe.insert_slot, Entry{e, a, h, kLive});
    Entry& m = ix->entries[probe.marker_slot];
    m.hash = e->attribute_count;
    m.attribute = element_last_attribute(e);
}

void attribute_index_remove(MorvaneDocument* doc, MorvaneElement* e, MorvaneAttribute* a,
                            uint32_t count_before, const MorvaneAttribute* last_before) noexcept {
    AttributeIndex* ix = index_of(doc);
    if (!ix) return;
    uint32_t h = name_hash(a);
    std::size_t mask = ix->capacity - 1;
    std::size_t i = slot_of(e, h, mask);
    for (std::size_t step = 0; step < ix->capacity; ++step, i = (i + 1) & mask) {
        Entry& x = ix->entries[i];
        if (x.kind == kEmpty) break;
        if (x.kind == kLive && x.attribute == a && x.element == e) {
            make_tombstone(ix, x);
            break;
        }
    }
    std::size_t marker = find_marker(ix, e);
    if (marker == kNone) return;
    Entry& m = ix->entries[marker];
    if (m.hash == count_before && m.attribute == last_before) {
        m.hash = e->attribute_count;
        m.attribute = element_last_attribute(e);
    }
}

void attribute_index_forget(MorvaneDocument* doc, MorvaneElement* e) noexcept {
    e->element_flags = static_cast<uint8_t>(e->element_flags & ~kElementAttrIndexed);
    AttributeIndex* ix = doc ? index_of(doc) : nullptr;
    if (!ix) return;
    std::size_t mask = ix->capacity - 1;
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        uint32_t h = name_hash(a);
        std::size_t i = slot_of(e, h, mask);
        for (std::size_t step = 0; step < ix->capacity; ++step, i = (i + 1) & mask) {
            Entry& x = ix->entries[i];
            if (x.kind == kEmpty) break;
            if (x.kind == kLive && x.attribute == a && x.element == e) {
                make_tombstone(ix, x);
                break;
            }
        }
    }
    std::size_t marker = find_marker(ix, e);
    if (marker != kNone) make_tombstone(ix, ix->entries[marker]);
}

AttributeIndexStats attribute_index_stats(const MorvaneDocument* doc) noexcept {
    const AttributeIndex* ix = index_of(doc);
    if (!ix) return {0, 0, 0};
    return {ix->capacity, ix->occupied, ix->live};
}

} // namespace morvane
