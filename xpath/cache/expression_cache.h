// The process-wide cache of parsed expressions: 16 slots keyed by the text's FNV-1a hash, each
// holding a syntax tree and, once one is made, its bytecode program. Reference counts keep a
// tree alive while a compiled handle or an evaluation holds it, also after a newer text has
// taken its slot (it then waits on the overflow list until its last release).
#pragma once

#include <cstdint>

#include "xpath/syntax/ast.h"

namespace morvane::xpath {

// The bytecode program of an expression; opaque here, owned by the cache entry once attached
// and released with the free function given with it.
struct XpathProgram;
using XpathProgramFree = void (*)(XpathProgram*) noexcept;

inline constexpr uint32_t kExprCacheSlots = 16;

// 32-bit FNV-1a over the bytes; 0 is replaced by 1 (0 marks an empty slot).
uint32_t expr_cache_hash(const char* text, uint64_t length) noexcept;

struct ExprCacheHit {
    XpathAstNode* tree;
    XpathProgram* program; // NULL until one is attached
};

// Every call takes the cache lock; the thread's no-lock flag is not needed and is ignored.

// When the text is cached: one more reference, *out filled, 1. Otherwise 0 and *out cleared.
// 0 for a NULL text or out or an empty text. Allocates nothing.
int expr_cache_lookup(const char* text, uint64_t length, ExprCacheHit* out) noexcept;
// Stores a newly parsed tree for the text and returns the tree the caller is to use, holding
// one reference for the caller: the cached tree when the text is there already (the new tree
// is then released), else `tree`. A NULL text or tree or an empty text returns `tree` uncached.
// When memory runs out, `tree` is released and NULL returned.
XpathAstNode* expr_cache_insert(const char* text, uint64_t length, XpathAstNode* tree) noexcept;
// Drops one reference to the entry holding `tree`. An entry in a slot stays there at zero until
// a newer text needs the slot; an evicted one is released with its last reference. A tree the
// cache does not hold, and NULL, are ignored.
void expr_cache_release(const XpathAstNode* tree) noexcept;
// The program of the slot entry for the text when that entry holds `tree`, else NULL; takes no
// reference (the caller's reference on the tree keeps the entry alive).
XpathProgram* expr_cache_find_program(const char* text, uint64_t length,
                                      const XpathAstNode* tree) noexcept;
// The same; callers that would skip the lock under the no-lock flag call this one.
XpathProgram* expr_cache_find_program_locked(const char* text, uint64_t length,
                                             const XpathAstNode* tree) noexcept;
// Attaches `program` to the slot entry for the text when that entry holds `tree` and has no
// program yet (the first program attached wins); in every other case the program is released
// with `release` at once.
void expr_cache_attach_program(const char* text, uint64_t length, const XpathAstNode* tree,
                               XpathProgram* program, XpathProgramFree release) noexcept;

// Releases every slot entry that nobody references (entries still held stay). Nothing in the
// library calls it: the cache lives as long as the process. Tests call it so that their memory
// accounting sees only what they hold themselves.
void expr_cache_drop_unused() noexcept;

} // namespace morvane::xpath
