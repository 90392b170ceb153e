// The map builder, map lookup and the map and array functions.
#include "xpath_functions/maps/map_builder.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/runtime/heap.h"
#include "xpath/eval/function_items.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"
#include "xpath_functions/sequence/arguments.h"

namespace morvane::xpath {

namespace {

// Heap copy of exactly n bytes with a NUL after them, so text with inner NULs survives. When n is
// 0, s is never read and the copy is just the terminator.
char* copy_bytes(const char* s, uint64_t n) noexcept {
    auto* c = static_cast<char*>(heap_alloc(n + 1));
    if (!c) return nullptr;
    if (n) std::memcpy(c, s, n);
    c[n] = '\0';
    return c;
}

// Makes room by building four fresh arrays of the new size, 8 for an empty builder and double
// otherwise (8 becomes 16). Only after all four exist are the old arrays copied and swapped out.
// If any allocation fails, whatever was allocated is released and the builder stays exactly as it
// was.
bool grow(MapBuilder* b) noexcept {
    const uint64_t want = b->capacity ? b->capacity * 2 : 8;
    auto* k = static_cast<char**>(heap_alloc(want * sizeof(char*)));
    auto* v = static_cast<char**>(heap_alloc(want * sizeof(char*)));
    auto* kl = static_cast<uint64_t*>(heap_alloc(want * sizeof(uint64_t)));
    auto* vl = static_cast<uint64_t*>(heap_alloc(want * sizeof(uint64_t)));
    if (!k || !v || !kl || !vl) {
        heap_free(k);
        heap_free(v);
        heap_free(kl);
        heap_free(vl);
        return false;
    }
    // Only the first count slots hold pairs. Slots past count are never read, so they are left
    // uncopied.
    if (b->count) {
        std::memcpy(k, b->keys, b->count * sizeof(char*));
        std::memcpy(v, b->values, b->count * sizeof(char*));
        std::memcpy(kl, b->key_lengths, b->count * sizeof(uint64_t));
        std::memcpy(vl, b->value_lengths, b->count * sizeof(uint64_t));
    }
    heap_free(b->keys);
    heap_free(b->values);
    heap_free(b->key_lengths);
    heap_free(b->value_lengths);
    b->keys = k;
    b->values = v;
    b->key_lengths = kl;
    b->value_lengths = vl;
    b->capacity = want;
    return true;
}

// Builds the view from the stored length rather than the NUL. A key or value holding NUL bytes,
// such as a nested map's text, then compares and copies whole.
std::string_view key_at(const MapBuilder& b, uint64_t i) noexcept {
    return {b.keys[i], b.key_lengths[i]};
}
std::string_view value_at(const MapBuilder& b, uint64_t i) noexcept {
    return {b.values[i], b.value_lengths[i]};
}

// Frees the held result when the scope ends, on every return path. No caller has to free it by
// hand.
struct OwnedResult {
    Result* r;
    ~OwnedResult() { xpath_result_free(r); }
};

// A builder on the stack that clears itself.
struct LocalBuilder {
    // Value-initialised to all zeros, which is the empty builder that map_builder_clear accepts.
    MapBuilder b{};
    ~LocalBuilder() { map_builder_clear(&b); }
};

// An index at or past n, a missing argument array or a null node all fail with the message instead
// of being evaluated.
Result* eval_arg(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, uint64_t i) noexcept {
    if (i >= n || !args || !args[i]) return xpath_fail(ctx, "NULL AST node");
    return xpath_eval_node(ctx, args[i]);
}

// A key: the text of the argument's value (a sequence's first item; "" when it is empty).
// false with the message in the context.
bool key_arg(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, uint64_t i,
             char** key) noexcept {
    *key = nullptr;
    // The evaluated result is freed when key_arg returns. Only the heap text in *key outlives it,
    // and the caller frees that.
    OwnedResult r{eval_arg(ctx, args, n, i)};
    if (!r.r) return false;
    *key = result_value_text(r.r);
    // The failure result is dropped; only the message left in the context matters to the caller,
    // which sees false.
    if (!*key) xpath_fail(ctx, "Out of memory reading a key");
    return *key != nullptr;
}

// A value to store: the argument's first item as argument_item_texts gives it (nodes as
// references, typed values typed, maps and function items verbatim); "\x03E" for ().
bool value_arg(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, uint64_t i,
               char** value) noexcept {
    *value = nullptr;
    // The caller owns *value on true. On false it stays NULL and the message is in the context.
    uint64_t count = 0;
    char** items = argument_item_texts(ctx, args, n, i, &count);
    if (!items) return false;
    // Hands the first text over by nulling its slot, so the list free below leaves it alone. Any
    // further items are dropped.
    if (count) {
        *value = items[0];
        items[0] = nullptr;
    } else {
        *value = heap_strdup(std::string_view("\x03" "E", 2));
    }
    // The list and any texts past the first are released here on both branches.
    item_texts_free(items, count);
    if (!*value) xpath_fail(ctx, "Out of memory reading a value");
    return *value != nullptr;
}

// The position argument of the array functions: the number truncated toward zero; NaN and
// numbers beyond 32 bits read as INT32_MIN (out of bounds, whatever the array).
bool position_arg(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, uint64_t i,
                  int32_t* pos) noexcept {
    // Evaluates the argument and keeps only its number.
    Result* r = eval_arg(ctx, args, n, i);
    if (!r) return false;
    r = xpath_result_unwrap_number(r);
    // trunc turns 2.9 into 2 and -0.5 into -0. That -0 then casts to 0, which is below 1 and so
    // out of bounds, like INT32_MIN.
    const double d = std::trunc(xpath_argument_number(r));
    xpath_result_free(r);
    *pos = std::isnan(d) || d < -2147483648.0 || d > 2147483647.0 ? INT32_MIN
                                                                   : static_cast<int32_t>(d);
    // Only an evaluation failure returns false. Any number is a position here; bounds are checked
    // by each caller against its array's size.
    return true;
}

Result* out_of_bounds(XpathContext* ctx, int32_t pos, uint64_t size) noexcept {
    // The error code is written before the message so the failure carries FOAY0001. For example,
    // position 5 in a three-member array gives "Array index 5 out of bounds (1..3)".
    std::snprintf(ctx->error_code, sizeof ctx->error_code, "FOAY0001");
    return xpath_fail(ctx, "Array index %d out of bounds (1..%zu)", pos,
                      static_cast<std::size_t>(size));
}

Result* no_memory(XpathContext* ctx) noexcept {
    return xpath_fail(ctx, "Out of memory building a map");
}

// The first entry keyed `key`, or -1.
int64_t find_key(const MapBuilder& b, std::string_view key) noexcept {
    // Linear scan from the front, so with repeated keys the earliest pair is found.
    for (uint64_t i = 0; i < b.count; ++i)
        if (key_at(b, i) == key) return static_cast<int64_t>(i);
    return -1;
}

// The new copy is made before the old value is freed. When memory runs out, the pair keeps its old
// value and false is returned.
bool replace_value(MapBuilder& b, uint64_t i, std::string_view value) noexcept {
    char* v = copy_bytes(value.data(), value.size());
    if (!v) return false;
    heap_free(b.values[i]);
    b.values[i] = v;
    b.value_lengths[i] = value.size();
    return true;
}

// 24 bytes hold the 20 digits of the largest uint64_t and the NUL. Position 12 becomes the key
// "12", the form array keys take.
void decimal_key(char (&buf)[24], uint64_t v) noexcept {
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
}

Result* count_result(XpathContext* ctx, uint64_t count) noexcept {
    Result* out = xpath_result_number(static_cast<double>(count));
    if (!out) return no_memory(ctx);
    // Marks the count as an exact integer so it is treated as one rather than as a general double.
    xpath_mark_exact_integer(out);
    return out;
}

// The one map text of an argument that holds exactly one map item and nothing else: the writers
// below then edit that text directly instead of copying every entry through a builder.
// false with the message when the argument fails; *map empty when the fast path does not apply.
bool single_map_arg(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, uint64_t i,
                    Result** holder, std::string_view* map) noexcept {
    *map = {};
    *holder = eval_arg(ctx, args, n, i);
    // Failure leaves *holder NULL and the message in the context. On true, *holder is the caller's
    // to free whether or not *map was filled.
    if (!*holder) return false;
    const Result* r = *holder;
    // Only a sequence of exactly one item qualifies, and result_map_text then requires that item
    // to be a map. Two maps, or a map plus anything, leave *map empty.
    if (r->type == ResultType::nodeset && r->nodes && r->nodes->count == 1) *map = result_map_text(r);
    return true;
}

// The map item that is the first item of a result, NULL when that item is no map.
const ItemNode* result_map_item(const Result* r) noexcept {
    // A non-empty map text already proves the result is a sequence whose first item is an item
    // record. That makes this cast and index valid.
    if (result_map_text(r).empty()) return nullptr;
    return static_cast<const ItemNode*>(r->nodes->items[0]);
}

// Appends the entries of every map item of a value; false when memory runs out.
bool builder_add_maps(MapBuilder* b, const Result* r) noexcept {
    // A missing result or a non-sequence value has no maps to add, which is success.
    if (!r || r->type != ResultType::nodeset || !r->nodes) return true;
    for (uint64_t i = 0; i < r->nodes->count; ++i) {
        const void* it = r->nodes->items[i];
        // Nodes and non-map items are skipped, so a sequence mixing maps and other values
        // contributes only its maps.
        if (!is_item_pointer(it) || item_kind(it) != NodeKind::item) continue;
        const std::string_view t = item_typed_text(static_cast<const ItemNode*>(it));
        if (!is_map_text(t)) continue;
        MapEntryReader reader(t);
        std::string_view k, v;
        // Reading stops at the first return other than 1. A failed append may have emptied the
        // whole builder when its arrays could not grow.
        while (reader.next(&k, &v) == 1)
            if (!map_builder_append(b, k.data(), k.size(), v.data(), v.size())) return false;
    }
    return true;
}

// A one-item sequence holding `text`; NULL without memory.
Result* map_result_of(std::string_view text) noexcept {
    // Wraps the text in a new typed item. On failure both the item and the sequence are released,
    // so nothing leaks.
    Result* r = sequence_result_new();
    if (!r) return nullptr;
    ItemNode* item = xpath_item_new_typed(text.data(), text.size());
    if (!item || !nodeset_append_owned(r->nodes, item)) {
        if (item) xpath_record_free(item);
        xpath_result_free(r);
        return nullptr;
    }
    return r;
}

// map:put on one map text: the entry of `key` gets the value in place, or one is appended.
Result* put_into_text(std::string_view map, std::string_view key, std::string_view value) noexcept {
    // Splices the new entry over the old one instead of rebuilding the map. Each entry's encoding
    // is taken to run from entry_start to the end of its value's bytes, and entry_start first
    // points just past the map prefix.
    try {
        MapEntryReader reader(map);
        std::string_view k, v;
        const char* entry_start = map.data() + kMapPrefix.size();
        int rc;
        while ((rc = reader.next(&k, &v)) == 1) {
            const char* entry_end = v.data() + v.size();
            // Only the first entry with the key is replaced. For entries a, b, c and key b, the
            // output is the prefix and a's bytes, then the new b, then c's bytes unchanged. Later
            // duplicates of the key stay.
            if (k == key) {
                String text(map.substr(0, static_cast<std::size_t>(entry_start - map.data())));
                map_text_append(text, key, value);
                text.append(entry_end, static_cast<std::size_t>(map.data() + map.size() - entry_end));
                return map_result_of(text);
            }
            entry_start = entry_end;
        }
        // A negative reader result means the text could not be read. This returns NULL, which
        // callers report as out of memory.
        if (rc < 0) return nullptr;
        String text(map);
        map_text_append(text, key, value);
        return map_result_of(text);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

// ---- Builder ---------------------------------------------------------------------------------

MapBuilder* map_builder_new() noexcept {
    // Zeroing gives the empty builder: no arrays, count and capacity 0.
    auto* b = static_cast<MapBuilder*>(heap_alloc(sizeof(MapBuilder)));
    if (b) std::memset(b, 0, sizeof *b);
    return b;
}

bool map_builder_append(MapBuilder* b, const char* key, uint64_t key_length, const char* value,
                        uint64_t value_length) noexcept {
    // A NULL builder or key is refused before anything changes.
    if (!b || !key) return false;
    // Growing fails only for lack of memory. The builder is then cleared, so its earlier pairs are
    // lost too, as the header states.
    if (b->count == b->capacity && !grow(b)) {
        map_builder_clear(b);
        return false;
    }
    char* k = copy_bytes(key, key_length);
    // A NULL value is stored as an empty value of length 0, whatever value_length says.
    char* v = copy_bytes(value ? value : "", value ? value_length : 0);
    if (!k || !v) {
        heap_free(k);
        heap_free(v);
        return false;
    }
    // The four arrays share index count, so a pair's key, value and both lengths always sit at the
    // same slot.
    b->keys[b->count] = k;
    b->values[b->count] = v;
    b->key_lengths[b->count] = key_length;
    b->value_lengths[b->count] = value ? value_length : 0;
    ++b->count;
    return true;
}

bool map_builder_add(MapBuilder* b, const char* key, const char* value) noexcept {
    if (!b || !key) return false;
    // Lengths come from strlen, so this form cannot carry keys or values with inner NULs.
    return map_builder_append(b, key, std::strlen(key), value ? value : "",
                              value ? std::strlen(value) : 0);
}

void map_builder_clear(MapBuilder* b) noexcept {
    if (!b) return;
    for (uint64_t i = 0; i < b->count; ++i) {
        heap_free(b->keys[i]);
        heap_free(b->values[i]);
    }
    heap_free(b->keys);
    heap_free(b->values);
    heap_free(b->key_lengths);
    heap_free(b->value_lengths);
    // Zeroing after the frees leaves a valid empty builder. It can be appended to again or freed.
    std::memset(b, 0, sizeof *b);
}

std::string_view result_map_text(const Result* r) noexcept {
    // Only the first item is examined. Later items in the sequence never affect the answer.
    if (!r || r->type != ResultType::nodeset || !r->nodes || r->nodes->count == 0) return {};
    const void* it = r->nodes->items[0];
    if (!is_item_pointer(it) || item_kind(it) != NodeKind::item) return {};
    const std::string_view t = item_typed_text(static_cast<const ItemNode*>(it));
    return is_map_text(t) ? t : std::string_view();
}

bool array_arg(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, uint64_t index,
               const char* fn, Result** holder, std::string_view* text) noexcept {
    *text = {};
    // A failed evaluation returns false here with holder already NULL and its message kept.
    if (!single_map_arg(ctx, args, n, index, holder, text)) return false;
    // a long array answers from its index, so an array read in a loop is not scanned each time
    if (!text->empty() && map_item_is_array(result_map_item(*holder))) return true;
    // On a wrong value, the evaluated result is released and the outputs reset, so the caller has
    // nothing to free. The type error code is then set.
    xpath_result_free(*holder);
    *holder = nullptr;
    *text = {};
    std::snprintf(ctx->error_code, sizeof ctx->error_code, "XPTY0004");
    // Arguments are numbered from 1 in the message, so index 0 reads as "argument 1".
    xpath_fail(ctx, "%s expects one array as argument %u", fn, static_cast<unsigned>(index + 1));
    return false;
}

bool map_builder_read_arg(XpathContext* ctx, XpathAstNode* const* args, uint64_t index,
                          MapBuilder* b) noexcept {
    // A NULL context or builder returns false without a message, since there is no context to put
    // one in.
    if (!ctx || !b) return false;
    if (!args || !args[index]) {
        xpath_fail(ctx, "NULL AST node");
        return false;
    }
    // The evaluated value is freed on return. Its map entries have already been copied into the
    // builder.
    OwnedResult r{xpath_eval_node(ctx, args[index])};
    if (!r.r) return false;
    if (!builder_add_maps(b, r.r)) {
        xpath_fail(ctx, "Out of memory reading a map");
        return false;
    }
    return true;
}

// Re-encodes every pair in order behind the map prefix. Duplicate keys are written as they stand.
Result* map_builder_to_result(const MapBuilder* b) noexcept {
    if (!b) return nullptr;
    Result* r = nullptr;
    try {
        String text(kMapPrefix);
        for (uint64_t i = 0; i < b->count; ++i)
            map_text_append(text, key_at(*b, i), value_at(*b, i));
        r = sequence_result_new();
        if (!r) return nullptr;
        ItemNode* item = xpath_item_new_typed(text.data(), text.size());
        if (!item || !nodeset_append_owned(r->nodes, item)) {
            if (item) xpath_record_free(item);
            xpath_result_free(r);
            return nullptr;
        }
        return r;
    } catch (const std::bad_alloc&) {
        // A throw from the text builder frees any partly built result before NULL is returned.
        xpath_result_free(r);
        return nullptr;
    }
}

// The builder is cleared and freed even when building the result failed. Callers must not touch b
// afterwards.
Result* map_builder_finish(MapBuilder* b) noexcept {
    if (!b) return nullptr;
    Result* r = map_builder_to_result(b);
    map_builder_clear(b);
    heap_free(b);
    return r;
}

char* map_lookup(const Result* r, const char* key, uint64_t* length, bool* out_of_memory) noexcept {
    // Reset first so a caller never sees a stale true after a plain miss.
    if (out_of_memory) *out_of_memory = false;
    if (!key) return nullptr;
    const ItemNode* map = result_map_item(r);
    std::string_view v;
    // A missing map and a missing key both return NULL with out_of_memory false.
    if (!map || map_item_find(map, key, &v) != 1) return nullptr;
    if (length) *length = v.size();
    char* copy = copy_bytes(v.data(), v.size());
    if (!copy && out_of_memory) *out_of_memory = true;
    return copy;
}

Result* map_lookup_value(const Result* r, const char* key) noexcept {
    uint64_t length = 0;
    bool out_of_memory = false;
    char* value = map_lookup(r, key, &length, &out_of_memory);
    if (out_of_memory) return nullptr; // never the empty sequence of a missing key
    Result* out =
        value ? item_text_to_value(std::string_view(value, length)) : sequence_result_new();
    heap_free(value);
    return out;
}

// ---- Map functions ---------------------------------------------------------------------------

Result* fn_map_get(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    // The key, argument 2, is evaluated before the map, so a failing key reports first. The key is
    // freed on every path.
    char* key = nullptr;
    if (!key_arg(ctx, args, n, 1, &key)) return nullptr;
    OwnedResult m{eval_arg(ctx, args, n, 0)};
    if (!m.r) {
        heap_free(key);
        return nullptr;
    }
    Result* out = map_lookup_value(m.r, key);
    heap_free(key);
    return out ? out : no_memory(ctx);
}

Result* fn_map_contains(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    char* key = nullptr;
    if (!key_arg(ctx, args, n, 1, &key)) return nullptr;
    OwnedResult m{eval_arg(ctx, args, n, 0)};
    bool found = false;
    // A first item that is not a map simply yields false rather than an error.
    if (m.r) {
        std::string_view v;
        const ItemNode* map = result_map_item(m.r);
        found = map && map_item_find(map, key, &v) == 1;
    }
    heap_free(key);
    // The key is freed before this return, so a failed map evaluation leaks nothing.
    if (!m.r) return nullptr;
    Result* out = xpath_result_boolean(found);
    return out ? out : no_memory(ctx);
}

Result* fn_map_size(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    OwnedResult m{eval_arg(ctx, args, n, 0)};
    if (!m.r) return nullptr;
    // Counts the entries of the first item's map.
    return count_result(ctx, map_item_count(result_map_item(m.r)));
}

// Keys are returned in stored order as plain items, unlike values, which regain their types.
Result* fn_map_keys(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    OwnedResult m{eval_arg(ctx, args, n, 0)};
    if (!m.r) return nullptr;
    Result* out = sequence_result_new();
    if (!out) return no_memory(ctx);
    MapEntryReader reader(result_map_text(m.r));
    std::string_view k, v;
    while (reader.next(&k, &v) == 1) {
        ItemNode* item = xpath_item_new(k.data(), k.size());
        // A failed item creation or append discards the partly filled sequence and reports out of
        // memory.
        if (!item || !nodeset_append_owned(out->nodes, item)) {
            if (item) xpath_record_free(item);
            xpath_result_free(out);
            return no_memory(ctx);
        }
    }
    return out;
}

// Evaluates the key, then the value, then the map. Each failure returns with the earlier texts
// freed.
Result* fn_map_put(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    char* key = nullptr;
    char* value = nullptr;
    if (!key_arg(ctx, args, n, 1, &key)) return nullptr;
    if (!value_arg(ctx, args, n, 2, &value)) {
        heap_free(key);
        return nullptr;
    }
    Result* out = nullptr;
    Result* holder = nullptr;
    std::string_view one;
    if (!single_map_arg(ctx, args, n, 0, &holder, &one)) {
        // the argument failed: its message stays
    } else if (!one.empty()) {
        // A single map is edited in place, so the put entry keeps its position.
        out = put_into_text(one, key, value);
        if (!out) no_memory(ctx);
    } else {
        // several maps (or none): their entries one after another, then the put
        LocalBuilder b;
        // The first entry with the key gets the new value. Otherwise the pair is appended at the
        // end. Other duplicates from several maps remain.
        bool ok = builder_add_maps(&b.b, holder);
        if (ok) {
            const int64_t at = find_key(b.b, key);
            ok = at >= 0 ? replace_value(b.b, static_cast<uint64_t>(at), value)
                         : map_builder_add(&b.b, key, value);
        }
        out = ok ? map_builder_to_result(&b.b) : nullptr;
        if (!out) no_memory(ctx);
    }
    // holder, key and value are released on every branch. holder may be NULL when evaluation
    // failed.
    xpath_result_free(holder);
    heap_free(key);
    heap_free(value);
    return out;
}

Result* fn_map_remove(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    char* key = nullptr;
    if (!key_arg(ctx, args, n, 1, &key)) return nullptr;
    LocalBuilder all, kept;
    Result* out = nullptr;
    // Every entry from every map in the argument is gathered. Each one whose key equals the
    // argument is left out, duplicates included.
    if (map_builder_read_arg(ctx, args, 0, &all.b)) {
        bool ok = true;
        for (uint64_t i = 0; i < all.b.count && ok; ++i)
            if (key_at(all.b, i) != key)
                ok = map_builder_append(&kept.b, all.b.keys[i], all.b.key_lengths[i],
                                        all.b.values[i], all.b.value_lengths[i]);
        // An append failure stops the loop and reports out of memory. A failed read keeps its own
        // message.
        out = ok ? map_builder_to_result(&kept.b) : nullptr;
        if (!out) no_memory(ctx);
    }
    heap_free(key);
    return out;
}

Result* fn_map_merge(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    LocalBuilder all, kept;
    // Only the first argument is read; any further arguments are not evaluated.
    if (!map_builder_read_arg(ctx, args, 0, &all.b)) return nullptr;
    try {
        // the first entry of each key wins and keeps its place
        HashSet<std::string_view> seen;
        for (uint64_t i = 0; i < all.b.count; ++i) {
            if (!seen.insert(key_at(all.b, i)).second) continue;
            if (!map_builder_append(&kept.b, all.b.keys[i], all.b.key_lengths[i],
                                    all.b.values[i], all.b.value_lengths[i]))
                return no_memory(ctx);
        }
    } catch (const std::bad_alloc&) {
        return no_memory(ctx);
    }
    Result* out = map_builder_to_result(&kept.b);
    return out ? out : no_memory(ctx);
}

// ---- Array functions -------------------------------------------------------------------------

Result* fn_array_size(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    Result* holder = nullptr;
    std::string_view array;
    // array_arg has already rejected anything but a single array, so the count is the array's
    // size.
    if (!array_arg(ctx, args, n, 0, "array:size", &holder, &array)) return nullptr;
    ResultGuard holder_guard{holder};
    return count_result(ctx, map_item_count(result_map_item(holder)));
}

Result* fn_array_get(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    int32_t pos = 1;
    // The position is evaluated before the array, so a failing position reports first.
    if (!position_arg(ctx, args, n, 1, &pos)) return nullptr;
    Result* holder = nullptr;
    std::string_view array;
    if (!array_arg(ctx, args, n, 0, "array:get", &holder, &array)) return nullptr;
    ResultGuard holder_guard{holder};
    const uint64_t size = map_item_count(result_map_item(holder));
    // Positions start at 1. 0, negatives and the INT32_MIN of an unreadable position all fail, as
    // does a position past size.
    if (pos < 1 || static_cast<uint64_t>(pos) > size) return out_of_bounds(ctx, pos, size);
    char key[24];
    decimal_key(key, static_cast<uint64_t>(pos));
    // Array members are stored under their position in decimal, so position 2 is looked up as "2".
    Result* out = map_lookup_value(holder, key);
    return out ? out : no_memory(ctx);
}

Result* fn_array_append(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    char* value = nullptr;
    if (!value_arg(ctx, args, n, 1, &value)) return nullptr;
    TextGuard value_guard{value};
    Result* holder = nullptr;
    std::string_view array;
    if (!array_arg(ctx, args, n, 0, "array:append", &holder, &array)) return nullptr;
    ResultGuard holder_guard{holder};
    // the new member goes on the end of the array's text
    char key[24];
    // The new member's key is size plus 1, so a three-member array gains key "4".
    decimal_key(key, map_item_count(result_map_item(holder)) + 1);
    Result* out = nullptr;
    try {
        // Appending at the end of the text relies on the array's keys already running "1" to "n"
        // in order.
        String text(array);
        map_text_append(text, key, value);
        out = map_result_of(text);
    } catch (const std::bad_alloc&) {
        out = nullptr;
    }
    return out ? out : no_memory(ctx);
}

Result* fn_array_put(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    int32_t pos = 1;
    if (!position_arg(ctx, args, n, 1, &pos)) return nullptr;
    char* value = nullptr;
    if (!value_arg(ctx, args, n, 2, &value)) return nullptr;
    TextGuard value_guard{value};
    Result* holder = nullptr;
    std::string_view array;
    if (!array_arg(ctx, args, n, 0, "array:put", &holder, &array)) return nullptr;
    ResultGuard holder_guard{holder};
    const uint64_t size = map_item_count(result_map_item(holder));
    // The same bounds rule as array:get, checked before any text is built.
    if (pos < 1 || static_cast<uint64_t>(pos) > size) return out_of_bounds(ctx, pos, size);
    char key[24];
    decimal_key(key, static_cast<uint64_t>(pos));
    // The member is replaced in place, so the array keeps its order and size.
    Result* out = put_into_text(array, key, value);
    return out ? out : no_memory(ctx);
}

Result* fn_array_remove(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    int32_t pos = 1;
    if (!position_arg(ctx, args, n, 1, &pos)) return nullptr;
    Result* holder = nullptr;
    std::string_view array;
    if (!array_arg(ctx, args, n, 0, "array:remove", &holder, &array)) return nullptr;
    ResultGuard holder_guard{holder};
    const uint64_t size = map_item_count(result_map_item(holder));
    if (pos < 1 || static_cast<uint64_t>(pos) > size) return out_of_bounds(ctx, pos, size);
    // the members after the removed one move down a place
    try {
        String text(kMapPrefix);
        MapEntryReader reader(array);
        std::string_view k, v;
        // at counts the members read; next is the key of the next member written. For [a, b, c]
        // without position 2, a stays "1", b is skipped and c becomes "2".
        uint64_t at = 0, next = 1;
        while (reader.next(&k, &v) == 1) {
            if (++at == static_cast<uint64_t>(pos)) continue;
            char key[24];
            decimal_key(key, next++);
            map_text_append(text, key, v);
        }
        // An array of one member loses that member and becomes a map text with only the prefix, an
        // empty array.
        Result* out = map_result_of(text);
        return out ? out : no_memory(ctx);
    } catch (const std::bad_alloc&) {
        return no_memory(ctx);
    }
}

} // namespace morvane::xpath
