// Maps and arrays of the function library. A map is one item whose text is a map text of the
// engine's codec (xpath/values/typed_item.h); an array is a map keyed "1" to "n". MapBuilder
// is the one writer and, with map_lookup, the one reader every map user goes through: the map
// operators, JSON, the random-number generator and the functions here.
#pragma once

#include <cstdint>

#include "xpath/eval/context.h"

namespace morvane::xpath {

// Key/value pairs in insertion order; keys may repeat (the builder never compares them). A
// zeroed builder is empty. Every key and value is an owned heap copy with a NUL after its
// `*_lengths` bytes, so values may hold any byte (a nested map's text among them).
struct MapBuilder {
    char** keys;
    char** values;
    uint64_t* key_lengths;
    uint64_t* value_lengths;
    uint64_t count;
    uint64_t capacity; // slots of all four arrays: 0, then 8, then doubling
};

// A zeroed builder on the heap; NULL without memory. map_builder_finish releases it.
MapBuilder* map_builder_new() noexcept;
// Copies and appends one pair. false when memory runs out: a pair whose copies cannot be made
// is dropped (the builder keeps what it had); arrays that cannot grow leave the builder empty.
[[nodiscard]] bool map_builder_append(MapBuilder* b, const char* key, uint64_t key_length,
                                      const char* value, uint64_t value_length) noexcept;
// NUL-terminated key and value (NULL value: ""); a NULL builder or key does nothing.
[[nodiscard]] bool map_builder_add(MapBuilder* b, const char* key, const char* value) noexcept;
// Frees every pair and the arrays; the record itself stays, empty.
void map_builder_clear(MapBuilder* b) noexcept;
// Evaluates argument `index` and appends the entries of every map item of its value, in order,
// duplicates included; values that are no map add nothing. false with the message in the
// context when the argument is missing ("NULL AST node"), fails, or memory runs out.
[[nodiscard]] bool map_builder_read_arg(XpathContext* ctx, XpathAstNode* const* args,
                                        uint64_t index, MapBuilder* b) noexcept;
// The builder's map as a one-item sequence result; the builder is unchanged. NULL without
// memory.
Result* map_builder_to_result(const MapBuilder* b) noexcept;
// map_builder_to_result, then clears and frees a heap builder. NULL for a NULL builder.
Result* map_builder_finish(MapBuilder* b) noexcept;
// The value of the first entry keyed `key` in the map that is the first item of `r`, as a heap
// copy; NULL when there is no such map or entry, or memory runs out, which `out_of_memory`
// (optional) tells apart. `length` (optional) receives the value's length.
char* map_lookup(const Result* r, const char* key, uint64_t* length = nullptr,
                 bool* out_of_memory = nullptr) noexcept;
// The value of that entry with its type (item_text_to_value), or the empty sequence when there
// is none; NULL only without memory. Lookups, map:get and array:get answer with it.
Result* map_lookup_value(const Result* r, const char* key) noexcept;

// The map text of the first item of a result, empty when that item is no map.
std::string_view result_map_text(const Result* r) noexcept;

// Evaluates argument `index` of `fn`, which must be exactly one array. true with the result in
// *holder (the caller frees it) and the array's text in *text; false with the message in the
// context when the argument is missing or fails, and with XPTY0004 when its value is anything
// but one array (a string, a number, a map, a function item, several items or none).
[[nodiscard]] bool array_arg(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                             uint64_t index, const char* fn, Result** holder,
                             std::string_view* text) noexcept;

// The function library's map and array functions.
Result* fn_map_get(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_map_size(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_map_keys(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_map_contains(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_map_put(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_map_remove(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_map_merge(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_array_size(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_array_get(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_array_append(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_array_put(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_array_remove(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

} // namespace morvane::xpath
