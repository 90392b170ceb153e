// Function tables, the default table, per-document tables and application functions.
#include "xpath/functions/function_table.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/dom/document.h"
#include "core/runtime/heap.h"
#include "core/runtime/status.h"
#include "xpath/functions/core_functions.h"
#include "xpath/values/convert.h"

namespace morvane::xpath {

// Thirty names followed by a null pointer, so a reader can walk the array until it meets the null
// pointer, with no count needed.
const char* const kSupportedFunctionNames[31] = {
    "last", "position", "string", "concat", "starts-with", "contains", "substring-before",
    "substring-after", "substring", "string-length", "normalize-space", "translate",
    "upper-case", "lower-case", "string-join", "boolean", "not", "true", "false", "lang",
    "number", "sum", "floor", "ceiling", "round", "count", "id", "local-name", "namespace-uri",
    "name", nullptr};

namespace {

// FNV-1a over the bytes of the name: each byte is XORed into the hash, which is then multiplied by
// the FNV prime. Callers mask the result with size - 1, so every index size must be a power of
// two.
uint32_t name_hash(std::string_view s) noexcept {
    uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

// Linear probing from the hashed slot to the first empty slot. The entry is stored as entry + 1 so
// that 0 can mark an empty slot. The index must have at least one free slot, or the loop never
// ends. Duplicates are not checked here; function_table_put checks them with function_table_find
// first.
void index_insert(uint32_t* index, uint64_t size, std::string_view name, uint32_t entry) noexcept {
    uint64_t i = name_hash(name) & (size - 1);
    while (index[i]) i = (i + 1) & (size - 1);
    index[i] = entry + 1;
}

// The old index is freed only after the new one is filled. If allocation fails, the table keeps
// its previous, still valid index and false is returned.
bool rebuild_index(FunctionTable* t, uint64_t size) noexcept {
    auto* idx = static_cast<uint32_t*>(heap_alloc(size * sizeof(uint32_t)));
    if (!idx) return false;
    std::memset(idx, 0, size * sizeof(uint32_t));
    for (uint64_t e = 0; e < t->count; ++e)
        index_insert(idx, size, t->entries[e].name, static_cast<uint32_t>(e));
    heap_free(t->index);
    t->index = idx;
    t->index_size = size;
    return true;
}

} // namespace

// Probes from the hashed slot until it reaches an empty slot, undoing the + 1 offset. The returned
// pointer points into entries, so a later put that grows the array leaves it dangling.
FunctionEntry* function_table_find(const FunctionTable* t, std::string_view name) noexcept {
    if (!t || !t->index_size) return nullptr;
    uint64_t i = name_hash(name) & (t->index_size - 1);
    while (uint32_t e = t->index[i]) {
        if (name == t->entries[e - 1].name) return &t->entries[e - 1];
        i = (i + 1) & (t->index_size - 1);
    }
    return nullptr;
}

// An existing name is replaced in place, and its binding is reset to null, so any binding must be
// set after the put. Every failure is silent: a fixed table that is full, or a failed allocation,
// leaves the name unregistered.
void function_table_put(FunctionTable* t, const char* name, XpathFunction callback, int32_t min,
                        int32_t max) noexcept {
    if (!t || !name || !callback) return;
    if (FunctionEntry* e = function_table_find(t, name)) {
        e->callback = callback;
        e->min_arity = min;
        e->max_arity = max;
        e->binding = nullptr;
        return;
    }
    if (t->count == t->capacity) {
        if (t->fixed) return;
        // Capacity doubles, starting at 8: 8, 16, 32, and so on.
        const uint64_t cap = t->capacity ? t->capacity * 2 : 8;
        auto* a = static_cast<FunctionEntry*>(heap_alloc(cap * sizeof(FunctionEntry)));
        if (!a) return;
        if (t->count) std::memcpy(a, t->entries, t->count * sizeof(FunctionEntry));
        heap_free(t->entries);
        t->entries = a;
        t->capacity = cap;
    }
    // Keeps the index at most half full, so probes stay short and always reach an empty slot. For
    // example, adding a ninth entry needs 18 slots, which exceeds 16, so the index is rebuilt at
    // 32.
    if ((t->count + 1) * 2 > t->index_size) {
        if (t->fixed) return;
        uint64_t size = 16;
        while (size < (t->count + 1) * 2) size *= 2;
        if (!rebuild_index(t, size)) return;
    }
    t->entries[t->count] = FunctionEntry{name, callback, min, max, nullptr};
    index_insert(t->index, t->index_size, name, static_cast<uint32_t>(t->count));
    ++t->count;
}

void function_table_free(FunctionTable* t) noexcept {
    // Fixed tables live in static storage and are never freed. Heap tables free their entries,
    // their index and the table struct itself.
    if (!t || t->fixed) return;
    heap_free(t->entries);
    heap_free(t->index);
    heap_free(t);
}

// The core functions around the XPath 2.0-3.1 library; EXSLT registers on its own.
void function_table_add_builtins(FunctionTable* t) noexcept {
    // A later call that registers an existing name replaces the earlier callback, so among these
    // three calls the last one wins.
    function_table_add_core(t);
    function_table_add_xpath3(t);
    function_table_add_core_names(t);
}

namespace {

// Hooks installed at run time by other modules. They are atomic so that installing and reading
// from different threads do not race on the pointer.
std::atomic<FunctionTableFiller> g_xslt_filler{nullptr};
std::atomic<FunctionTableFiller> g_stylesheet_filler{nullptr};
std::atomic<XpathFunction> g_schematron_key{nullptr};

} // namespace

FunctionTableFiller function_table_install_xslt(FunctionTableFiller filler) noexcept {
    // Returns the previous hook so the caller can restore it.
    return g_xslt_filler.exchange(filler, std::memory_order_acq_rel);
}

FunctionTableFiller
function_table_install_stylesheet_functions(FunctionTableFiller filler) noexcept {
    return g_stylesheet_filler.exchange(filler, std::memory_order_acq_rel);
}

XpathFunction function_table_install_schematron_key(XpathFunction key) noexcept {
    return g_schematron_key.exchange(key, std::memory_order_acq_rel);
}

void function_table_add_xslt(FunctionTable* t, void* binding) noexcept {
    // With no filler installed, the table is left unchanged.
    if (FunctionTableFiller f = g_xslt_filler.load(std::memory_order_acquire)) f(t, binding);
}

void function_table_add_stylesheet_functions(FunctionTable* t, void* run) noexcept {
    if (FunctionTableFiller f = g_stylesheet_filler.load(std::memory_order_acquire)) f(t, run);
}

Result* schematron_key_lookup(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (XpathFunction key = g_schematron_key.load(std::memory_order_acquire))
        return key(ctx, args, n);
    // Without an installed key function, key() fails with this message.
    return xpath_fail(ctx, "key() is not available outside a Schematron validation");
}

namespace {

// The index is twice the capacity, so the default table stays at most half loaded even when all
// 512 entries are used. Beyond that, puts on this fixed table are dropped.
constexpr uint64_t kDefaultCapacity = 512;
FunctionEntry g_default_entries[kDefaultCapacity];
uint32_t g_default_index[kDefaultCapacity * 2];
FunctionTable g_default{g_default_entries, 0, kDefaultCapacity, g_default_index,
                        kDefaultCapacity * 2, true};
// Ensures the builtins are added exactly once, even when the first calls come from several threads
// at once.
std::once_flag g_default_once;

// Application functions registered on a document, newest first.
struct UserFunctionBinding {
    MorvaneXpathUserFunction callback;
    void* user_data;
    // Points at the same heap copy as the record's name. It is used in error messages.
    const char* name;
};
// Owns its name copy, which is freed in user_functions_release.
struct UserFunctionRecord {
    char* name;
    UserFunctionBinding binding;
    UserFunctionRecord* next;
};
struct UserFunctions {
    UserFunctionRecord* head;
};

// Frees each record and its name, then the list header.
void user_functions_release(void* data) noexcept {
    auto* list = static_cast<UserFunctions*>(data);
    for (UserFunctionRecord* r = list->head; r;) {
        UserFunctionRecord* next = r->next;
        heap_free(r->name);
        heap_free(r);
        r = next;
    }
    heap_free(list);
}

void table_release(void* data) noexcept {
    function_table_free(static_cast<FunctionTable*>(data));
}

FunctionTable* table_copy(const FunctionTable* src) noexcept {
    auto* t = static_cast<FunctionTable*>(heap_alloc(sizeof(FunctionTable)));
    if (!t) return nullptr;
    *t = FunctionTable{nullptr, 0, 0, nullptr, 0, false};
    // The capacity is at least 8, and the index size is the smallest power of two no smaller than
    // twice the capacity. For example, 70 entries give a capacity of 70 and an index of 256 slots,
    // because 128 is less than 140.
    const uint64_t cap = src->count > 8 ? src->count : 8;
    t->entries = static_cast<FunctionEntry*>(heap_alloc(cap * sizeof(FunctionEntry)));
    uint64_t size = 16;
    while (size < cap * 2) size *= 2;
    if (!t->entries) {
        function_table_free(t);
        return nullptr;
    }
    // Bindings are copied along with the entries.
    if (src->count) std::memcpy(t->entries, src->entries, src->count * sizeof(FunctionEntry));
    t->count = src->count;
    t->capacity = cap;
    if (!rebuild_index(t, size)) {
        function_table_free(t);
        return nullptr;
    }
    return t;
}

} // namespace

FunctionTable* function_table_default() noexcept {
    std::call_once(g_default_once, [] { function_table_add_builtins(&g_default); });
    return &g_default;
}

// The next call to function_table_for_document builds a fresh table.
void function_table_drop_document(MorvaneDocument* doc) noexcept {
    if (doc) doc->function_table.reset();
}

FunctionTable* function_table_for_document(MorvaneDocument* doc) noexcept {
    if (!doc) return nullptr;
    auto* users = static_cast<UserFunctions*>(doc->xpath_functions.data);
    const bool has_users = users && users->head;
    // Null means the document needs nothing beyond the default table. Null is also returned when
    // copying fails.
    if (!has_users && !doc->exslt_enabled && !doc->running_transform && !doc->schematron_keys)
        return nullptr;
    // The cached table is reused as is. Changes to the document's flags take effect only after
    // function_table_drop_document.
    if (doc->function_table.data) return static_cast<FunctionTable*>(doc->function_table.data);
    FunctionTable* t = table_copy(function_table_default());
    if (!t) return nullptr;
    if (doc->exslt_enabled) function_table_add_exslt(t);
    if (doc->running_transform) {
        function_table_add_xslt(t, doc->running_transform);
        function_table_add_stylesheet_functions(t, doc->running_transform);
    }
    if (doc->schematron_keys) {
        function_table_put(t, "key", schematron_key_lookup, 2, 2);
        // Set after the put, because the put resets the binding.
        if (FunctionEntry* e = function_table_find(t, "key")) e->binding = doc->schematron_keys;
    }
    // newest first, each replacing the last: the earliest registration of a name is in force
    for (UserFunctionRecord* r = has_users ? users->head : nullptr; r; r = r->next) {
        // User functions accept from 0 to 32 arguments.
        function_table_put(t, r->name, xpath_user_function_trampoline, 0, 32);
        if (FunctionEntry* e = function_table_find(t, r->name)) {
            // If the put was dropped, find may return a builtin of the same name. This check keeps
            // the user binding off that builtin.
            if (e->callback == xpath_user_function_trampoline) e->binding = &r->binding;
        }
    }
    // The document slot owns the table and frees it through table_release.
    doc->function_table.set(t, table_release);
    return t;
}

// Prepends a record to the document's list and returns 0. A list created by this call is attached
// to the document only once the record exists, so a failure leaves no empty list behind.
int xpath_register_user_function(MorvaneDocument* doc, const char* name,
                                 MorvaneXpathUserFunction callback, void* user_data) noexcept {
    if (!doc || !name || !callback) return to_code(Status::null_argument);
    auto* list = static_cast<UserFunctions*>(doc->xpath_functions.data);
    bool new_list = false;
    if (!list) {
        list = static_cast<UserFunctions*>(heap_alloc(sizeof(UserFunctions)));
        if (!list) return to_code(Status::no_memory);
        list->head = nullptr;
        new_list = true;
    }
    auto* r = static_cast<UserFunctionRecord*>(heap_alloc(sizeof(UserFunctionRecord)));
    char* copy = heap_strdup(name);
    if (!r || !copy) {
        heap_free(r);
        heap_free(copy);
        if (new_list) heap_free(list);
        return to_code(Status::no_memory);
    }
    *r = UserFunctionRecord{copy, UserFunctionBinding{callback, user_data, copy}, list->head};
    list->head = r;
    if (new_list) doc->xpath_functions.set(list, user_functions_release);
    // Drops the cached table, so the next lookup includes the new function.
    function_table_drop_document(doc);
    return 0;
}

// Evaluates each argument, converts it to a string, passes the strings to the callback, and wraps
// the text it returns. A missing binding or callback yields null without an error message.
Result* xpath_user_function_trampoline(XpathContext* ctx, XpathAstNode* const* args,
                                       uint64_t n) noexcept {
    if (!ctx || !ctx->binding) return nullptr;
    const auto* b = static_cast<const UserFunctionBinding*>(ctx->binding);
    if (!b->callback) return nullptr;
    char** given = nullptr;
    // Holds the same pointers as given. The strings are freed from here, so they are still
    // released correctly if the callback rewrites entries of given.
    char** kept = nullptr;
    // With no arguments, both arrays stay null and the callback receives a count of 0.
    if (n) {
        given = static_cast<char**>(heap_alloc(n * sizeof(char*)));
        kept = static_cast<char**>(heap_alloc(n * sizeof(char*)));
        if (!given || !kept) {
            heap_free(given);
            heap_free(kept);
            return xpath_fail(ctx, "Out of memory calling %s", b->name);
        }
    }
    // Counts the converted arguments. Only these are freed at the end, even when a later argument
    // fails.
    uint64_t made = 0;
    Result* out = nullptr;
    bool failed = false;
    for (; made < n; ++made) {
        Result* r = xpath_eval_node(ctx, args[made]);
        if (!r) {
            failed = true;
            break;
        }
        char* s = xpath_result_to_string(r);
        xpath_result_free(r);
        if (!s) {
            failed = true;
            xpath_fail(ctx, "Out of memory calling %s", b->name);
            break;
        }
        given[made] = kept[made] = s;
    }
    if (!failed) {
        // Restoring the binding after the callback leaves ctx->binding pointing at this binding,
        // whatever the callback changed meanwhile.
        const void* saved = ctx->binding;
        char* text = b->callback(const_cast<const char**>(given), static_cast<int>(n),
                                 b->user_data);
        ctx->binding = const_cast<void*>(saved);
        if (!text) {
            xpath_fail(ctx, "Function %s returned no value", b->name);
        } else {
            // the callback's text comes from malloc, as morvane_free_string expects
            out = xpath_result_string_copy(text);
            std::free(text);
            if (!out) xpath_fail(ctx, "Out of memory calling %s", b->name);
        }
    }
    // Frees the argument strings. The text returned by the callback was already released after
    // copying.
    for (uint64_t i = 0; i < made; ++i) heap_free(kept[i]);
    heap_free(given);
    heap_free(kept);
    return out;
}

} // namespace morvane::xpath
