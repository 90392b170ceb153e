// The expression cache: slots probed linearly from the hash's home slot under one lock, entries
// with atomic reference counts (a slot's own reference among them), so releasing, reading and
// attaching programs take no lock. Each thread also keeps a few entries of its own for the text
// evaluations it repeats. Trees and programs are released outside the lock.
#include "xpath/cache/expression_cache.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "core/runtime/heap.h"

namespace morvane::xpath {

// One cached expression; the text copy follows the record in the same block.
struct ExprCacheEntry {
    uint32_t hash;
    std::atomic<int64_t> references;
    uint64_t length;
    XpathAstNode* tree;
    std::atomic<XpathProgram*> program;
    std::atomic<XpathProgramFree> program_free;
    const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
};

namespace {

struct ExpressionCache {
    std::mutex lock;
    ExprCacheEntry* slots[kExprCacheSlots];
};

constinit ExpressionCache g_cache{};

bool same_text(const ExprCacheEntry* e, uint32_t hash, const char* text, uint64_t length) noexcept {
    return e->hash == hash && e->length == length && std::memcmp(e->text(), text, length) == 0;
}

// The slot entry for the text, probing from its home slot up to the first empty slot.
// The caller holds the lock.
ExprCacheEntry* find(uint32_t hash, const char* text, uint64_t length) noexcept {
    for (uint32_t i = 0; i < kExprCacheSlots; ++i) {
        ExprCacheEntry* e = g_cache.slots[(hash + i) & (kExprCacheSlots - 1)];
        if (!e) return nullptr;
        if (same_text(e, hash, text, length)) return e;
    }
    return nullptr;
}

void destroy(ExprCacheEntry* e) noexcept {
    xpath_ast_free(e->tree);
    XpathProgram* p = e->program.load(std::memory_order_acquire);
    XpathProgramFree f = e->program_free.load(std::memory_order_acquire);
    if (p && f) f(p);
    e->~ExprCacheEntry();
    heap_free(e);
}

// The entries a thread keeps for its own text evaluations: direct-mapped by hash, each holding
// one reference; `pins` counts the evaluations of this thread using it (nested ones included),
// and a pinned entry is never replaced.
constexpr uint32_t kThreadSlots = 8;
struct ThreadSlot {
    ExprCacheEntry* entry;
    uint32_t pins;
};
struct ThreadEntries {
    ThreadSlot slots[kThreadSlots];
};
constinit thread_local ThreadEntries t_entries{};

void release_thread_entries() noexcept {
    for (ThreadSlot& s : t_entries.slots) {
        if (s.entry && s.pins == 0) {
            expr_cache_release(s.entry);
            s.entry = nullptr;
        }
    }
}

// Gives the thread's entries back when the thread ends; armed by the first entry kept, so that
// threads that never evaluate a text register nothing.
struct ThreadEntriesRelease {
    bool armed = false;
    ~ThreadEntriesRelease() { release_thread_entries(); }
};
thread_local ThreadEntriesRelease t_entries_release;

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
    *out = ExprCacheHit{nullptr, nullptr, nullptr};
    if (!text || length == 0) return 0;
    const uint32_t hash = expr_cache_hash(text, length);
    std::lock_guard<std::mutex> guard(g_cache.lock);
    ExprCacheEntry* e = find(hash, text, length);
    if (!e) return 0;
    e->references.fetch_add(1, std::memory_order_relaxed);
    *out = ExprCacheHit{e, e->tree, e->program.load(std::memory_order_acquire)};
    return 1;
}

ExprCacheEntry* expr_cache_insert(const char* text, uint64_t length, XpathAstNode* tree) noexcept {
    if (!text || !tree || length == 0) {
        xpath_ast_free(tree);
        return nullptr;
    }
    const uint32_t hash = expr_cache_hash(text, length);
    // the record is made before the lock is taken, and dropped again when the text is there
    void* block = heap_alloc(sizeof(ExprCacheEntry) + length + 1);
    ExprCacheEntry* fresh = nullptr;
    if (block) {
        // two references: the slot's and the caller's
        fresh = new (block) ExprCacheEntry{hash, {2}, length, tree, {nullptr}, {nullptr}};
        auto* copy = reinterpret_cast<char*>(fresh + 1);
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    ExprCacheEntry* evicted = nullptr;
    ExprCacheEntry* result = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_cache.lock);
        uint32_t target = kExprCacheSlots;
        for (uint32_t i = 0; i < kExprCacheSlots; ++i) {
            const uint32_t s = (hash + i) & (kExprCacheSlots - 1);
            ExprCacheEntry* e = g_cache.slots[s];
            if (!e) {
                target = s;
                break;
            }
            if (same_text(e, hash, text, length)) {
                // another caller stored the same text first: everyone shares its entry
                e->references.fetch_add(1, std::memory_order_relaxed);
                result = e;
                break;
            }
        }
        if (!result && fresh) {
            if (target == kExprCacheSlots) target = hash & (kExprCacheSlots - 1);
            evicted = g_cache.slots[target]; // its slot's reference is dropped below
            g_cache.slots[target] = fresh;
            result = fresh;
            fresh = nullptr;
        }
    }
    // the text was there already, or there was no memory for a record: the new tree goes
    if (!result || expr_cache_tree(result) != tree) xpath_ast_free(tree);
    if (fresh) {
        fresh->~ExprCacheEntry();
        heap_free(fresh);
    }
    expr_cache_release(evicted);
    return result;
}

ExprCacheEntry* expr_cache_retain(ExprCacheEntry* entry) noexcept {
    if (entry) entry->references.fetch_add(1, std::memory_order_relaxed);
    return entry;
}

void expr_cache_release(ExprCacheEntry* entry) noexcept {
    if (!entry) return;
    if (entry->references.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(entry);
}

XpathAstNode* expr_cache_tree(const ExprCacheEntry* entry) noexcept {
    return entry ? entry->tree : nullptr;
}

XpathProgram* expr_cache_program(const ExprCacheEntry* entry) noexcept {
    return entry ? entry->program.load(std::memory_order_acquire) : nullptr;
}

XpathProgram* expr_cache_attach_program(ExprCacheEntry* entry, XpathProgram* program,
                                        XpathProgramFree release) noexcept {
    if (!program) return expr_cache_program(entry);
    if (!entry) {
        if (release) release(program);
        return nullptr;
    }
    // the release function is stored first: whoever sees the program also sees how to free it
    XpathProgramFree none = nullptr;
    entry->program_free.compare_exchange_strong(none, release, std::memory_order_acq_rel);
    XpathProgram* expected = nullptr;
    if (entry->program.compare_exchange_strong(expected, program, std::memory_order_acq_rel))
        return program;
    if (release) release(program);
    return expected;
}

int expr_cache_thread_lookup(const char* text, uint64_t length, ExprCacheHit* out) noexcept {
    if (!out) return 0;
    *out = ExprCacheHit{nullptr, nullptr, nullptr};
    if (!text || length == 0) return 0;
    const uint32_t hash = expr_cache_hash(text, length);
    ThreadSlot& s = t_entries.slots[hash & (kThreadSlots - 1)];
    ExprCacheEntry* e = s.entry;
    if (!e || !same_text(e, hash, text, length)) return 0;
    ++s.pins;
    *out = ExprCacheHit{e, e->tree, e->program.load(std::memory_order_acquire)};
    return 1;
}

bool expr_cache_thread_keep(ExprCacheEntry* entry) noexcept {
    if (!entry) return false;
    ThreadSlot& s = t_entries.slots[entry->hash & (kThreadSlots - 1)];
    if (s.pins > 0) return false; // in use by an evaluation of this thread
    if (!t_entries_release.armed) t_entries_release.armed = true; // registers the release
    ExprCacheEntry* old = s.entry;
    s.entry = entry; // the caller's reference moves here
    s.pins = 1;
    expr_cache_release(old);
    return true;
}

void expr_cache_thread_done(ExprCacheEntry* entry) noexcept {
    if (!entry) return;
    ThreadSlot& s = t_entries.slots[entry->hash & (kThreadSlots - 1)];
    if (s.entry == entry && s.pins > 0) --s.pins;
}

void expr_cache_drop_unused() noexcept {
    release_thread_entries();
    ExprCacheEntry* dead[kExprCacheSlots];
    uint32_t n = 0;
    {
        std::lock_guard<std::mutex> guard(g_cache.lock);
        for (ExprCacheEntry*& e : g_cache.slots) {
            // only the slot's reference left: nobody holds it, and nobody can take one without
            // this lock
            if (e && e->references.load(std::memory_order_acquire) == 1) {
                dead[n++] = e;
                e = nullptr;
            }
        }
    }
    for (uint32_t i = 0; i < n; ++i) expr_cache_release(dead[i]);
}

} // namespace morvane::xpath
