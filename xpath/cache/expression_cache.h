// The process-wide cache of parsed expressions: 16 slots keyed by the text's FNV-1a hash, each
// holding an entry with a syntax tree and, once one is made, its bytecode program. An entry is
// reference counted: its slot holds one reference, every compiled handle and running evaluation
// another, so an entry that lost its slot to a newer text lives until its last holder lets go.
#pragma once

#include <cstdint>

#include "xpath/syntax/ast.h"

namespace morvane::xpath {

// The bytecode program of an expression; opaque here, owned by the cache entry once attached
// and released with the free function given with it.
struct XpathProgram;
using XpathProgramFree = void (*)(XpathProgram*) noexcept;

// One cached expression; opaque outside the cache. Whoever holds a reference may read its tree
// and program from any thread without a lock.
struct ExprCacheEntry;

inline constexpr uint32_t kExprCacheSlots = 16;

// 32-bit FNV-1a over the bytes; 0 is replaced by 1 (0 marks an empty slot).
uint32_t expr_cache_hash(const char* text, uint64_t length) noexcept;

struct ExprCacheHit {
    ExprCacheEntry* entry; // holds one reference for the caller; NULL on a miss
    XpathAstNode* tree;
    XpathProgram* program; // NULL until one is attached
};

// When the text is cached: one more reference, *out filled, 1. Otherwise 0 and *out cleared.
// 0 for a NULL text or out or an empty text. Allocates nothing. Takes the cache lock once.
int expr_cache_lookup(const char* text, uint64_t length, ExprCacheHit* out) noexcept;
// Stores a newly parsed tree for the text and returns the entry the caller is to use, holding
// one reference for the caller: the cached entry when the text is there already (the new tree
// is then released), else a new entry holding `tree`. NULL (and `tree` released) for a NULL or
// empty text and when memory runs out.
ExprCacheEntry* expr_cache_insert(const char* text, uint64_t length, XpathAstNode* tree) noexcept;
// One more reference on an entry the caller already holds; the entry is returned.
ExprCacheEntry* expr_cache_retain(ExprCacheEntry* entry) noexcept;
// Drops one reference. An entry in a slot stays there until a newer text needs the slot; an
// evicted one is released with its last reference. Takes no lock; NULL is ignored.
void expr_cache_release(ExprCacheEntry* entry) noexcept;

// What an entry holds; the caller holds a reference. The tree never changes.
XpathAstNode* expr_cache_tree(const ExprCacheEntry* entry) noexcept;
// The attached program, NULL until one is attached.
XpathProgram* expr_cache_program(const ExprCacheEntry* entry) noexcept;
// Attaches `program` when the entry has none yet and returns it; when another thread attached
// one first, `program` is released with `release` and the first one is returned. Takes no lock.
XpathProgram* expr_cache_attach_program(ExprCacheEntry* entry, XpathProgram* program,
                                        XpathProgramFree release) noexcept;

// Text evaluations look their texts up here first: a few entries kept by the calling thread,
// found with no lock and no write to memory other threads read. On a hit the entry is pinned
// for the caller (*out as expr_cache_lookup, 1); 0 and *out cleared otherwise.
int expr_cache_thread_lookup(const char* text, uint64_t length, ExprCacheHit* out) noexcept;
// Offers an entry the caller holds a reference on to the thread's own entries. true: the
// reference moved there and the entry is pinned for the caller; false: the caller keeps its
// reference (the place is in use by an evaluation further up this thread's stack).
bool expr_cache_thread_keep(ExprCacheEntry* entry) noexcept;
// Unpins an entry pinned by expr_cache_thread_lookup or expr_cache_thread_keep.
void expr_cache_thread_done(ExprCacheEntry* entry) noexcept;

// Releases the calling thread's own entries, then every slot entry that nobody references
// (entries still held stay). Nothing in the library calls it: the cache lives as long as the
// process. Tests call it so that their memory accounting sees only what they hold themselves.
void expr_cache_drop_unused() noexcept;

} // namespace morvane::xpath
