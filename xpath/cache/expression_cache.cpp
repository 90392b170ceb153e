// The expression cache: slots probed linearly from the hash's home slot, an overflow list of
// evicted entries that are still referenced, one lock around every operation. Trees and
// programs are released outside the lock.
#include "xpath/cache/expression_cache.h"

#include <cstring>
#include <mutex>

#include "core/runtime/heap.h"

namespace morvane::xpath {

namespace {

// One cached expression; the text copy follows the record in the same block. `next` links
// the overflow list (and the list of entries to release), so eviction allocates nothing.
struct CacheEntry {
    uint32_t hash;
    int32_t references;
    uint64_t length;
    XpathAstNode* tree;
    XpathProgram* program;
    XpathProgramFree program_free;
    CacheEntry* next;
    const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
};

struct ExpressionCache {
    std::mutex lock;
    CacheEntry* slots[kExprCacheSlots];
    CacheEntry* overflow; // evicted, still referenced; newest first
};

constinit ExpressionCache g_cache{};

bool same_text(const CacheEntry* e, uint32_t hash, const char* text, uint64_t length) noexcept {
    return e->hash == hash && e->length == length && std::memcmp(e->text(), text, length) == 0;
}

// The slot entry for the text, probing from its home slot up to the first empty slot.
// The caller holds the lock.
CacheEntry* find(uint32_t hash, const char* text, uint64_t length) noexcept {
    for (uint32_t i = 0; i < kExprCacheSlots; ++i) {
        CacheEntry* e = g_cache.slots[(hash + i) & (kExprCacheSlots - 1)];
        if (!e) return nullptr;
        if (same_text(e, hash, text, length)) return e;
    }
    return nullptr;
}

void release_entries(CacheEntry* list) noexcept {
    while (list) {
        CacheEntry* next = list->next;
        xpath_ast_free(list->tree);
        if (list->program && list->program_free) list->program_free(list->program);
        heap_free(list);
        list = next;
    }
}

} // namespace

uint32_t expr_cache_hash(const char* text, uint64_t length) noexcept {
    uint32_t h = 2166136261u;
    for (uint64_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(text[i]);
        h *= 16777619u;
    }
    return h ? h : 1;
}

int expr_cache_lookup(const char* text, uint64_t length, ExprCacheHit* out) noexcept {
    if (!out) return 0;
    *out = ExprCacheHit{nullptr, nullptr};
    if (!text || length == 0) return 0;
    const uint32_t hash = expr_cache_hash(text, length);
    std::lock_guard<std::mutex> guard(g_cache.lock);
    CacheEntry* e = find(hash, text, length);
    if (!e) return 0;
    ++e->references;
    *out = ExprCacheHit{e->tree, e->program};
    return 1;
}

XpathAstNode* expr_cache_insert(const char* text, uint64_t length, XpathAstNode* tree) noexcept {
    if (!text || !tree || length == 0) return tree;
    const uint32_t hash = expr_cache_hash(text, length);
    // the record is made before the lock is taken, and dropped again when the text is there
    auto* fresh = static_cast<CacheEntry*>(heap_alloc(sizeof(CacheEntry) + length + 1));
    if (fresh) {
        *fresh = CacheEntry{hash, 1, length, tree, nullptr, nullptr, nullptr};
        auto* copy = reinterpret_cast<char*>(fresh + 1);
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    CacheEntry* evicted = nullptr;
    XpathAstNode* result = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_cache.lock);
        uint32_t target = kExprCacheSlots;
        for (uint32_t i = 0; i < kExprCacheSlots; ++i) {
            const uint32_t s = (hash + i) & (kExprCacheSlots - 1);
            CacheEntry* e = g_cache.slots[s];
            if (!e) {
                target = s;
                break;
            }
            if (same_text(e, hash, text, length)) {
                // another caller stored the same text first: everyone shares its tree
                ++e->references;
                result = e->tree;
                break;
            }
        }
        if (!result && fresh) {
            if (target == kExprCacheSlots) target = hash & (kExprCacheSlots - 1);
            if (CacheEntry* old = g_cache.slots[target]) {
                if (old->references <= 0) {
                    old->next = nullptr;
                    evicted = old;
                } else {
                    old->next = g_cache.overflow;
                    g_cache.overflow = old;
                }
            }
            g_cache.slots[target] = fresh;
            result = tree;
            fresh = nullptr;
        }
    }
    if (result != tree) xpath_ast_free(tree); // shared, or not cached for want of memory
    heap_free(fresh);
    release_entries(evicted);
    return result;
}

void expr_cache_release(const XpathAstNode* tree) noexcept {
    if (!tree) return;
    CacheEntry* dead = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_cache.lock);
        for (CacheEntry* e : g_cache.slots) {
            if (e && e->tree == tree) {
                if (e->references > 0) --e->references;
                return;
            }
        }
        for (CacheEntry** link = &g_cache.overflow; *link; link = &(*link)->next) {
            CacheEntry* e = *link;
            if (e->tree != tree) continue;
            if (--e->references <= 0) {
                *link = e->next;
                e->next = nullptr;
                dead = e;
            }
            break;
        }
    }
    release_entries(dead);
}

XpathProgram* expr_cache_find_program(const char* text, uint64_t length,
                                      const XpathAstNode* tree) noexcept {
    if (!text || length == 0 || !tree) return nullptr;
    const uint32_t hash = expr_cache_hash(text, length);
    std::lock_guard<std::mutex> guard(g_cache.lock);
    CacheEntry* e = find(hash, text, length);
    return e && e->tree == tree ? e->program : nullptr;
}

XpathProgram* expr_cache_find_program_locked(const char* text, uint64_t length,
                                             const XpathAstNode* tree) noexcept {
    return expr_cache_find_program(text, length, tree);
}

void expr_cache_attach_program(const char* text, uint64_t length, const XpathAstNode* tree,
                               XpathProgram* program, XpathProgramFree release) noexcept {
    if (!program) return;
    if (text && length && tree) {
        const uint32_t hash = expr_cache_hash(text, length);
        std::lock_guard<std::mutex> guard(g_cache.lock);
        CacheEntry* e = find(hash, text, length);
        if (e && e->tree == tree && !e->program) {
            e->program = program;
            e->program_free = release;
            return;
        }
    }
    if (release) release(program);
}

void expr_cache_drop_unused() noexcept {
    CacheEntry* dead = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_cache.lock);
        for (CacheEntry*& e : g_cache.slots) {
            if (e && e->references <= 0) {
                e->next = dead;
                dead = e;
                e = nullptr;
            }
        }
    }
    release_entries(dead);
}

} // namespace morvane::xpath
