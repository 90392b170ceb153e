// Maps, arrays, lookups and function items: the map constructor, both array constructors,
// `?key`, inline functions, `name#arity` and dynamic calls. Maps are written through MapBuilder
// and read through map_lookup; values are stored as typed item texts, so a lookup gives back
// the value's type (booleans stay booleans, maps stay maps, elements stay nodes).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "xpath/eval/function_items.h"
#include "xpath/eval/sequences.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"
#include "xpath_functions/maps/map_builder.h"
#include "xpath_functions/sequence/arguments.h"

namespace morvane::xpath {

namespace {

Result* oom(XpathContext* ctx) noexcept {
    return xpath_fail(ctx, "Out of memory evaluating a map, array or function item");
}

struct OwnedBuilder {
    MapBuilder* b = map_builder_new();
    ~OwnedBuilder() {
        if (!b) return;
        map_builder_clear(b);
        heap_free(b);
    }
    Result* finish() noexcept {
        Result* r = map_builder_to_result(b);
        return r;
    }
};

// The key of a map entry: the string form of the key expression's value ("" when empty).
bool eval_key(XpathContext* ctx, const XpathAstNode* expr, TextGuard* out) noexcept {
    ResultGuard r{xpath_eval_node(ctx, expr)};
    if (!r.r) return false;
    out->p = result_value_text(r.r);
    if (!out->p) oom(ctx);
    return out->p != nullptr;
}

// The stored text of a value: the typed text of its first item, "\x03E" when it is empty. A
// sequence of several items keeps only the first (maps hold one item per value here).
bool eval_value(XpathContext* ctx, XpathAstNode* const* children, uint64_t count, uint64_t index,
                ItemTextsGuard* out) noexcept {
    out->texts = argument_item_texts(ctx, children, count, index, &out->count);
    return out->texts != nullptr;
}

std::string_view first_or_empty(const ItemTextsGuard& t) noexcept {
    static constexpr std::string_view kEmpty{"\x03" "E", 2};
    return t.count > 0 && t.texts[0] ? std::string_view(t.texts[0]) : kEmpty;
}

struct Entry {
    std::string_view key;
    std::string_view value;
};

Result* map_constructor(XpathContext* ctx, const XpathAstNode* node) noexcept {
    const uint64_t pairs = node->count / 2;
    Vector<TextGuard> keys;
    Vector<ItemTextsGuard> values;
    Vector<Entry> entries;
    try {
        keys.resize(pairs);
        values.resize(pairs);
        entries.reserve(pairs);
    } catch (const std::bad_alloc&) {
        return oom(ctx);
    }
    for (uint64_t i = 0; i < pairs; ++i) {
        if (!eval_key(ctx, node->children[2 * i], &keys[i])) return nullptr;
        if (!eval_value(ctx, node->children, node->count, 2 * i + 1, &values[i])) return nullptr;
        entries.push_back(Entry{keys[i].p, first_or_empty(values[i])});
    }
    // bytewise by key, a prefix first; equal keys keep their order and are all kept
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    OwnedBuilder b;
    if (!b.b) return oom(ctx);
    for (const Entry& e : entries)
        if (!map_builder_append(b.b, e.key.data(), e.key.size(), e.value.data(), e.value.size()))
            return oom(ctx);
    Result* out = b.finish();
    return out ? out : oom(ctx);
}

// [a, b, c]: one member per expression, its first item (the empty sequence when it has none).
Result* square_array(XpathContext* ctx, const XpathAstNode* node) noexcept {
    OwnedBuilder b;
    if (!b.b) return oom(ctx);
    for (uint64_t i = 0; i < node->count; ++i) {
        ItemTextsGuard v;
        if (!eval_value(ctx, node->children, node->count, i, &v)) return nullptr;
        const std::string_view text = first_or_empty(v);
        char key[24];
        const int kn = std::snprintf(key, sizeof key, "%llu", static_cast<unsigned long long>(i + 1));
        if (!map_builder_append(b.b, key, static_cast<uint64_t>(kn), text.data(), text.size()))
            return oom(ctx);
    }
    Result* out = b.finish();
    return out ? out : oom(ctx);
}

// array{E, F}: every item of every expression is one member.
Result* curly_array(XpathContext* ctx, const XpathAstNode* node) noexcept {
    OwnedBuilder b;
    if (!b.b) return oom(ctx);
    uint64_t position = 0;
    for (uint64_t i = 0; i < node->count; ++i) {
        ItemTextsGuard v;
        if (!eval_value(ctx, node->children, node->count, i, &v)) return nullptr;
        for (uint64_t k = 0; k < v.count; ++k) {
            const std::string_view text =
                v.texts[k] ? std::string_view(v.texts[k]) : std::string_view();
            char key[24];
            const int kn = std::snprintf(key, sizeof key, "%llu",
                                         static_cast<unsigned long long>(++position));
            if (!map_builder_append(b.b, key, static_cast<uint64_t>(kn), text.data(),
                                    text.size()))
                return oom(ctx);
        }
    }
    Result* out = b.finish();
    return out ? out : oom(ctx);
}

// E?key over a sequence of several items: the values under the key in each map or array item
// in turn, with their types; items without the key, and items that are no map, add nothing.
Result* lookup_each(XpathContext* ctx, const NodeSet* items, const char* key) noexcept {
    NodeSet* out = sequence_new();
    if (!out) return oom(ctx);
    for (uint64_t i = 0; i < items->count; ++i) {
        const void* it = items->items[i];
        if (!is_item_pointer(it) || item_kind(it) != NodeKind::item) continue;
        std::string_view v;
        if (map_item_find(static_cast<const ItemNode*>(it), key, &v) != 1) continue;
        Result* value = item_text_to_value(v);
        const bool ok = value && sequence_append_result(ctx, out, value);
        xpath_result_free(value);
        if (!ok) {
            nodeset_free(out);
            return oom(ctx);
        }
    }
    Result* r = xpath_result_nodeset(out); // takes the set, also on failure
    return r ? r : oom(ctx);
}

// E?key: the value stored under the key in the map that is E's item, with its type; the empty
// sequence when there is no such entry (as map:get). A sequence of maps gives the values of all.
Result* lookup(XpathContext* ctx, const XpathAstNode* node) noexcept {
    if (node->count < 1) return xpath_fail(ctx, "A lookup is missing its map");
    ResultGuard m{xpath_eval_node(ctx, node->children[0])};
    if (!m.r) return nullptr;
    const char* key = node->string ? node->string : "";
    if (m.r->type == ResultType::nodeset && m.r->nodes && m.r->nodes->count > 1)
        return lookup_each(ctx, m.r->nodes, key);
    Result* out = map_lookup_value(m.r, key);
    return out ? out : oom(ctx);
}

// function($x, $y) { body }: an item naming the body through the body registry.
Result* inline_function(XpathContext* ctx, const XpathAstNode* node) noexcept {
    String item;
    if (!function_item_text(node, item)) return oom(ctx);
    Result* out = item_text_to_value(std::string_view(item.data(), item.size()));
    return out ? out : oom(ctx);
}

// name#arity: the reference as written; the name is resolved when the item is called.
Result* function_ref(XpathContext* ctx, const XpathAstNode* node) noexcept {
    const std::string_view ref = node->string ? node->string : "";
    if (ref.size() >= 188)
        return xpath_fail(ctx, "Function reference '%.40s...' is too long", node->string);
    char text[192];
    text[0] = kTypedMarker;
    text[1] = 'F';
    text[2] = 'R';
    std::memcpy(text + 3, ref.data(), ref.size());
    Result* out = item_text_to_value(std::string_view(text, ref.size() + 3));
    return out ? out : oom(ctx);
}

// F(args): the arguments are evaluated here and passed as values.
Result* dynamic_call(XpathContext* ctx, const XpathAstNode* node) noexcept {
    if (node->count < 1) return xpath_fail(ctx, "A dynamic call is missing its function");
    ItemTextsGuard f;
    if (!eval_value(ctx, node->children, node->count, 0, &f)) return nullptr;
    if (f.count != 1 || !f.texts[0] ||
        (!is_function_item(f.texts[0]) && !is_function_reference(f.texts[0]))) {
        std::snprintf(ctx->error_code, sizeof ctx->error_code, "XPTY0004");
        return xpath_fail(ctx, "A dynamic call needs one function item, got %s",
                          f.count == 0  ? "the empty sequence"
                          : f.count > 1 ? "several items"
                                        : "an item that is no function");
    }
    const uint64_t n = node->count - 1;
    Vector<Result*> args;
    struct FreeAll {
        Vector<Result*>* v;
        ~FreeAll() {
            for (Result* r : *v) xpath_result_free(r);
        }
    } free_all{&args};
    try {
        args.reserve(n);
    } catch (const std::bad_alloc&) {
        return oom(ctx);
    }
    for (uint64_t i = 0; i < n; ++i) {
        Result* a = xpath_eval_node(ctx, node->children[i + 1]);
        if (!a) return nullptr;
        args.push_back(a);
    }
    return xpath_call_function_values(ctx, f.texts[0], args.data(), n);
}

} // namespace

Result* eval_map_op(XpathContext* ctx, const XpathAstNode* node) noexcept {
    switch (ast_op(node)) {
    case Op::map_constructor: return map_constructor(ctx, node);
    case Op::square_array: return square_array(ctx, node);
    case Op::curly_array: return curly_array(ctx, node);
    case Op::lookup: return lookup(ctx, node);
    case Op::inline_function: return inline_function(ctx, node);
    case Op::function_ref: return function_ref(ctx, node);
    case Op::dynamic_call: return dynamic_call(ctx, node);
    default: return xpath_fail(ctx, "Operator %u is no map operator",
                               static_cast<unsigned>(node->number));
    }
}

} // namespace morvane::xpath
