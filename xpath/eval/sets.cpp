// Variable and namespace sets.
#include "xpath/eval/sets.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/runtime/heap.h"
#include "core/runtime/status.h"

namespace morvane::xpath {

// A new set starts with room for 8 variables and no index, since an index is only built once the
// capacity reaches kIndexedCapacity; when either allocation fails, both are freed and NULL is
// returned.
MorvaneXpathVariableSet* variable_set_new() noexcept {
    auto* s = static_cast<MorvaneXpathVariableSet*>(heap_alloc(sizeof(MorvaneXpathVariableSet)));
    auto** a = static_cast<XpathVariable**>(heap_alloc(8 * sizeof(XpathVariable*)));
    if (!s || !a) {
        heap_free(s);
        heap_free(a);
        return nullptr;
    }
    *s = MorvaneXpathVariableSet{a, 0, 8, nullptr, 0, 0, {}, 0};
    return s;
}

// The counter starts at 1 and only moves up, so no stamp is ever 0, and each call returns a value
// never returned before, even across threads. Relaxed order is enough because only uniqueness is
// needed, not ordering against other memory.
uint64_t xpath_value_stamp_new() noexcept {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Frees what the cell owns, chosen by its type, then leaves it typed none. Clearing `nodes` also
// clears the other union members, so a later clear or free of this cell frees nothing twice.
void xpath_variable_value_clear(XpathValue* v) noexcept {
    if (!v) return;
    if (v->type == ValueType::string) heap_free(v->string);
    if (v->type == ValueType::nodeset) nodeset_free(v->nodes);
    v->type = ValueType::none;
    v->nodes = nullptr;
}

namespace {

// Arrays of this capacity and more carry an index; smaller ones are scanned.
constexpr uint64_t kIndexedCapacity = 16;

// Frees the name, the owned value and the record; callers must already have taken the variable out
// of the array, the index or the spares.
void variable_free(XpathVariable* v) noexcept {
    heap_free(v->name);
    xpath_variable_value_clear(&v->value);
    heap_free(v);
}

uint64_t name_hash(const char* name) noexcept;

// Keeps a removed variable for its name to be bound again; the oldest spare goes when all
// places are taken.
void spare_keep(MorvaneXpathVariableSet* set, XpathVariable* v) noexcept {
    // The value is dropped now so a spare never holds a string or node-set; put gives the record a
    // fresh value when it is taken back.
    xpath_variable_value_clear(&v->value);
    // The spare list is a fixed array of 8 ordered oldest first. When it is full, the record at
    // index 0 is freed and the others slide down one place, so the new record always goes at the
    // end.
    constexpr uint64_t places = sizeof set->spare / sizeof set->spare[0];
    if (set->spare_count == places) {
        variable_free(set->spare[0]);
        std::memmove(set->spare, set->spare + 1, (places - 1) * sizeof set->spare[0]);
        --set->spare_count;
    }
    set->spare[set->spare_count++] = v;
}

// The spare variable of that name, taken out of the spares; NULL when none.
XpathVariable* spare_take(MorvaneXpathVariableSet* set, const char* name, uint64_t hash) noexcept {
    // Searches from the newest spare down, so a name removed again and again finds its latest
    // record. The hash is compared before strcmp to skip most name comparisons, and the gap is
    // closed so spares stay packed and in age order.
    for (uint64_t i = set->spare_count; i-- > 0;) {
        XpathVariable* v = set->spare[i];
        if (v->hash != hash || std::strcmp(v->name, name) != 0) continue;
        std::memmove(set->spare + i, set->spare + i + 1,
                     (set->spare_count - i - 1) * sizeof set->spare[0]);
        --set->spare_count;
        return v;
    }
    return nullptr;
}

// 64-bit FNV-1a over the name's bytes. The same hash is stored in each variable and used by both
// the index and the spare search, so a name's hash must be computed only by this function.
uint64_t name_hash(const char* name) noexcept {
    uint64_t h = 0xCBF29CE484222325ULL; // FNV-1a
    for (const char* p = name; *p; ++p) {
        h ^= static_cast<unsigned char>(*p);
        h *= 0x100000001B3ULL;
    }
    return h;
}

// Linear probing from the hash's home slot. The loop ends only because the index has twice the
// array's capacity and is never more than half full, so there is always an empty slot.
void index_insert(XpathVariable** index, uint64_t mask, XpathVariable* v) noexcept {
    uint64_t i = v->hash & mask;
    while (index[i]) i = (i + 1) & mask;
    index[i] = v;
}

// Takes v out of the index, moving later entries of its probe run back so that no lookup stops
// early at the hole.
void index_erase(MorvaneXpathVariableSet* set, const XpathVariable* v) noexcept {
    XpathVariable** index = set->index;
    const uint64_t mask = set->index_mask;
    // v must be in the index; the probe run from its home slot is followed until v itself is
    // found.
    uint64_t hole = v->hash & mask;
    while (index[hole] != v) hole = (hole + 1) & mask;
    for (uint64_t j = (hole + 1) & mask; index[j]; j = (j + 1) & mask) {
        // Worked case with mask 31: with the hole at 5 and j at 7, an entry whose home is 6 stays,
        // because a lookup for it never passes 5. An entry whose home is 4 moves into slot 5, and
        // slot 7 becomes the new hole. When j has wrapped past 0 (hole 30, j 1), the range (hole,
        // j] is the two pieces above 30 and at or below 1.
        const uint64_t home = index[j]->hash & mask;
        // an entry stays when its home lies cyclically in (hole, j]
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        index[hole] = index[j];
        hole = j;
    }
    index[hole] = nullptr;
}

// The variable's slot records where it stands, so array_take can find it without searching. The
// caller must have made room with reserve_one, or rely on a detached place.
void array_append(MorvaneXpathVariableSet* set, XpathVariable* v) noexcept {
    v->slot = set->count;
    set->variables[set->count++] = v;
    if (set->index) index_insert(set->index, set->index_mask, v);
}

// Takes v out of the array (the last variable moves into its slot) and out of the index.
void array_take(MorvaneXpathVariableSet* set, XpathVariable* v) noexcept {
    if (set->index) index_erase(set, v);
    // The array keeps no order, so the last variable fills the gap and takes over v's slot number.
    // When v is itself the last one, it writes into its own slot, which is harmless.
    XpathVariable* last = set->variables[--set->count];
    set->variables[v->slot] = last;
    last->slot = v->slot;
}

// Room for one more variable: the array doubles, and from kIndexedCapacity on the index is built
// again at twice its size. False, the set unchanged, when memory runs out.
bool reserve_one(MorvaneXpathVariableSet* set) noexcept {
    // detached variables keep their room, so that putting them back never needs memory
    if (set->count + set->detached < set->capacity) return true;
    // Worked growth: capacity 8 with 8 live variables becomes capacity 16, and because 16 reaches
    // kIndexedCapacity, an index of 32 slots is built with index_mask 31. Every later doubling
    // rebuilds the index at twice the new capacity.
    const uint64_t cap = set->capacity ? set->capacity * 2 : 8;
    auto** a = static_cast<XpathVariable**>(heap_alloc(cap * sizeof(XpathVariable*)));
    XpathVariable** index = nullptr;
    if (a && cap >= kIndexedCapacity) {
        index = static_cast<XpathVariable**>(heap_alloc(2 * cap * sizeof(XpathVariable*)));
        if (index) std::memset(index, 0, 2 * cap * sizeof(XpathVariable*));
    }
    // The set changes only after both allocations succeed, so a failure leaves the old array and
    // index in use.
    if (!a || (cap >= kIndexedCapacity && !index)) {
        heap_free(a);
        heap_free(index);
        return false;
    }
    if (set->count) std::memcpy(a, set->variables, set->count * sizeof(XpathVariable*));
    heap_free(set->variables);
    heap_free(set->index);
    set->variables = a;
    set->capacity = cap;
    set->index = index;
    set->index_mask = index ? 2 * cap - 1 : 0;
    // Slots depend on the mask, so every live variable is inserted again into the new index.
    // Detached variables are not in the array and are added again when they are reattached.
    if (index)
        for (uint64_t i = 0; i < set->count; ++i) index_insert(index, set->index_mask, a[i]);
    return true;
}

} // namespace

// Frees live variables and spares only. A detached variable is not in either list, so it is freed
// here only if it has been reattached.
void variable_set_free(MorvaneXpathVariableSet* set) noexcept {
    if (!set) return;
    for (uint64_t i = 0; i < set->count; ++i) variable_free(set->variables[i]);
    for (uint64_t i = 0; i < set->spare_count; ++i) variable_free(set->spare[i]);
    heap_free(set->variables);
    heap_free(set->index);
    heap_free(set);
}

XpathVariable* xpath_variable_set_find(const MorvaneXpathVariableSet* set,
                                       const char* name) noexcept {
    if (!set || !name) return nullptr;
    // With an index, the probe run ends at the first empty slot; the rules of index_insert and
    // index_erase keep every name reachable before that slot.
    if (set->index) {
        const uint64_t h = name_hash(name);
        for (uint64_t i = h & set->index_mask; set->index[i]; i = (i + 1) & set->index_mask) {
            XpathVariable* v = set->index[i];
            if (v->hash == h && std::strcmp(v->name, name) == 0) return v;
        }
        return nullptr;
    }
    // Small sets have no hashes to compare first, so each name is compared in full.
    for (uint64_t i = 0; i < set->count; ++i)
        if (std::strcmp(set->variables[i]->name, name) == 0) return set->variables[i];
    return nullptr;
}

XpathVariable* xpath_variable_set_put(MorvaneXpathVariableSet* set, const char* name,
                                      ValueType type) noexcept {
    // An existing name is returned as it is, value untouched, only when the type matches. A
    // different type gives NULL and the variable is left unchanged.
    if (!set || !name || !*name || type == ValueType::none) return nullptr;
    if (XpathVariable* v = xpath_variable_set_find(set, name))
        return v->value.type == type ? v : nullptr;
    // Room is reserved before anything else is allocated, so the failures below leave no
    // half-added variable. The only effect that can remain is a larger array.
    if (!reserve_one(set)) return nullptr;
    const uint64_t hash = name_hash(name);
    // The empty string for a string variable is allocated before a record is chosen, so that a
    // spare taken out is never lost to a failed allocation after it.
    char* empty = type == ValueType::string ? heap_strdup("") : nullptr;
    if (type == ValueType::string && !empty) return nullptr;
    // A spare already holds its copy of this name and its hash, so only a name seen for the first
    // time needs the two new allocations.
    XpathVariable* v = spare_take(set, name, hash);
    if (!v) {
        v = static_cast<XpathVariable*>(heap_alloc(sizeof(XpathVariable)));
        char* copy = heap_strdup(name);
        if (!v || !copy) {
            heap_free(v);
            heap_free(copy);
            heap_free(empty);
            return nullptr;
        }
        v->name = copy;
        v->hash = hash;
    }
    // Every field of the value is set again because a spare's old contents, or a new record's
    // uninitialised memory, may still be there. The defaults are false, NaN, an empty string, or
    // no node-set.
    v->value.type = type;
    v->value.exact_integer_flag = 0;
    v->value.nodes = nullptr;
    v->stamp = xpath_value_stamp_new();
    if (type == ValueType::boolean) v->value.boolean = 0;
    if (type == ValueType::number) v->value.number = std::numeric_limits<double>::quiet_NaN();
    if (type == ValueType::string) v->value.string = empty;
    array_append(set, v);
    return v;
}

bool xpath_variable_set_remove(MorvaneXpathVariableSet* set, const char* name) noexcept {
    XpathVariable* v = xpath_variable_set_find(set, name);
    if (!v) return false;
    // The record is kept among the spares instead of being freed, so binding the same name soon
    // after reuses it.
    array_take(set, v);
    spare_keep(set, v);
    return true;
}

XpathVariable* xpath_variable_set_detach(MorvaneXpathVariableSet* set, const char* name) noexcept {
    XpathVariable* v = xpath_variable_set_find(set, name);
    if (v) {
        array_take(set, v);
        // Counting the detached variable keeps its place in the capacity check of reserve_one,
        // which is why reattach can append without allocating.
        ++set->detached;
    }
    return v;
}

void xpath_variable_set_reattach(MorvaneXpathVariableSet* set, XpathVariable* v) noexcept {
    // v must come from detach on this set, and its name must not be bound again at this point, or
    // the set would hold the name twice.
    --set->detached;
    array_append(set, v);
}

bool xpath_variable_assign_boolean(XpathVariable* v, bool value) noexcept {
    if (!v || v->value.type != ValueType::boolean) return false;
    // Each assignment takes a new stamp, so anything derived from the old value can tell that it
    // is stale.
    v->stamp = xpath_value_stamp_new();
    v->value.boolean = value ? 1 : 0;
    return true;
}

bool xpath_variable_assign_number(XpathVariable* v, double value) noexcept {
    if (!v || v->value.type != ValueType::number) return false;
    v->stamp = xpath_value_stamp_new();
    v->value.number = value;
    v->value.exact_integer_flag = 0;
    return true;
}

bool xpath_variable_assign_number_result(XpathVariable* v, const Result* r) noexcept {
    if (!r || r->type != ResultType::number || !xpath_variable_assign_number(v, r->number))
        return false;
    // assign_number clears the exact flag first. It is then copied from the result, so an exact
    // 64-bit integer survives even where the double cannot hold it.
    v->value.exact_integer_flag = r->exact_integer_flag;
    v->value.exact_integer = r->exact_integer;
    return true;
}

Result* xpath_variable_number(const XpathVariable* v) noexcept {
    if (!v || v->value.type != ValueType::number) return nullptr;
    Result* r = xpath_result_number(v->value.number);
    if (r && v->value.exact_integer_flag) {
        r->exact_integer_flag = 1;
        r->exact_integer = v->value.exact_integer;
    }
    return r;
}

bool xpath_variable_assign_string(XpathVariable* v, const char* text) noexcept {
    if (!v || v->value.type != ValueType::string) return false;
    v->stamp = xpath_value_stamp_new();
    heap_free(v->value.string);
    v->value.string = heap_strdup(text ? text : "");
    return v->value.string != nullptr;
}

bool xpath_variable_assign_nodeset(XpathVariable* v, NodeSet* set) noexcept {
    if (!v || v->value.type != ValueType::nodeset) return false;
    v->stamp = xpath_value_stamp_new();
    // The set becomes the variable's to free. Assigning the set it already holds keeps it, instead
    // of freeing it and then storing a dangling pointer.
    if (v->value.nodes != set) nodeset_free(v->value.nodes);
    v->value.nodes = set;
    return true;
}

MorvaneXpathNsSet* ns_set_new() noexcept {
    auto* s = static_cast<MorvaneXpathNsSet*>(heap_alloc(sizeof(MorvaneXpathNsSet)));
    if (s) *s = MorvaneXpathNsSet{nullptr, nullptr, 0, 0};
    return s;
}

void ns_set_free(MorvaneXpathNsSet* set) noexcept {
    if (!set) return;
    for (uint64_t i = 0; i < set->count; ++i) {
        heap_free(set->prefixes[i]);
        heap_free(set->uris[i]);
    }
    heap_free(set->prefixes);
    heap_free(set->uris);
    heap_free(set);
}

// Prefixes are matched byte for byte by a linear scan. The empty prefix is never stored, because
// ns_set_add refuses it.
const char* ns_set_lookup(const MorvaneXpathNsSet* set, std::string_view prefix) noexcept {
    if (!set) return nullptr;
    for (uint64_t i = 0; i < set->count; ++i)
        if (prefix == set->prefixes[i]) return set->uris[i];
    return nullptr;
}

int ns_set_add(MorvaneXpathNsSet* set, const char* prefix, const char* uri) noexcept {
    if (!set || !prefix || !uri || !*prefix || !*uri) return to_code(Status::null_argument);
    // Binding a prefix again replaces its URI in place. The new copy is made first, so a failed
    // allocation keeps the old URI.
    for (uint64_t i = 0; i < set->count; ++i) {
        if (std::strcmp(set->prefixes[i], prefix) != 0) continue;
        char* copy = heap_strdup(uri);
        if (!copy) return to_code(Status::no_memory);
        heap_free(set->uris[i]);
        set->uris[i] = copy;
        return 0;
    }
    // Both arrays grow together, 8 and then doubling, and both are swapped in only when both
    // allocations succeed.
    if (set->count == set->capacity) {
        const uint64_t cap = set->capacity ? set->capacity * 2 : 8;
        auto** p = static_cast<char**>(heap_alloc(cap * sizeof(char*)));
        auto** u = static_cast<char**>(heap_alloc(cap * sizeof(char*)));
        if (!p || !u) {
            heap_free(p);
            heap_free(u);
            return to_code(Status::no_memory);
        }
        if (set->count) {
            std::memcpy(p, set->prefixes, set->count * sizeof(char*));
            std::memcpy(u, set->uris, set->count * sizeof(char*));
        }
        heap_free(set->prefixes);
        heap_free(set->uris);
        set->prefixes = p;
        set->uris = u;
        set->capacity = cap;
    }
    char* pc = heap_strdup(prefix);
    char* uc = heap_strdup(uri);
    // When a copy fails, the arrays may already have grown, but count is unchanged, so no binding
    // is added.
    if (!pc || !uc) {
        heap_free(pc);
        heap_free(uc);
        return to_code(Status::no_memory);
    }
    set->prefixes[set->count] = pc;
    set->uris[set->count] = uc;
    ++set->count;
    return 0;
}

} // namespace morvane::xpath
