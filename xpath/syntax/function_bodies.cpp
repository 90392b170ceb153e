// A process-wide table of inline function bodies. Ids count up from 1 and are never reused, so
// an id outlives its body only as "gone". Trees are shared between threads by the expression
// cache, so the table is guarded by a mutex; it holds memory only while some body is registered.
#include "xpath/syntax/function_bodies.h"

#include <mutex>
#include <new>

#include "core/runtime/heap.h"

namespace morvane::xpath {

namespace {

struct Body {
    XpathAstNode* node;
    uint32_t holds; // calls running the body
    bool orphaned;  // its tree was released: the last hold frees the node
};

struct BodyTable {
    std::mutex lock;
    HashMap<uint64_t, Body> by_id;
    HashMap<const XpathAstNode*, uint64_t> by_node;
    uint64_t next_id = 1;
};

// Never destroyed: trees released during the process's exit (cached expressions) still find it.
BodyTable& table() noexcept {
    alignas(BodyTable) static unsigned char storage[sizeof(BodyTable)];
    static BodyTable* t = new (storage) BodyTable;
    return *t;
}

// Drops an id and its node from the table; the caller holds the lock.
void erase(BodyTable& t, uint64_t id, const XpathAstNode* node) noexcept {
    t.by_id.erase(id);
    t.by_node.erase(node);
    if (t.by_node.empty()) {
        // hand the buckets back, so an idle process holds nothing here
        HashMap<uint64_t, Body>().swap(t.by_id);
        HashMap<const XpathAstNode*, uint64_t>().swap(t.by_node);
    }
}

} // namespace

uint64_t function_body_id(const XpathAstNode* fn) noexcept {
    if (!fn) return 0;
    BodyTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    try {
        auto it = t.by_node.find(fn);
        if (it != t.by_node.end()) return it->second;
        const uint64_t id = t.next_id;
        t.by_id.emplace(id, Body{const_cast<XpathAstNode*>(fn), 0, false});
        try {
            t.by_node.emplace(fn, id);
        } catch (...) {
            t.by_id.erase(id);
            throw;
        }
        ++t.next_id;
        return id;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

const XpathAstNode* function_body_acquire(uint64_t id, FunctionBodyState* state) noexcept {
    BodyTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    FunctionBodyState s = FunctionBodyState::unknown;
    const XpathAstNode* node = nullptr;
    if (auto it = t.by_id.find(id); it != t.by_id.end()) {
        s = FunctionBodyState::live;
        node = it->second.node;
        ++it->second.holds;
    } else if (id != 0 && id < t.next_id) {
        s = FunctionBodyState::gone;
    }
    if (state) *state = s;
    return node;
}

void function_body_release(const XpathAstNode* fn) noexcept {
    if (!fn) return;
    XpathAstNode* dead = nullptr;
    {
        BodyTable& t = table();
        std::lock_guard<std::mutex> g(t.lock);
        auto at = t.by_node.find(fn);
        if (at == t.by_node.end()) return;
        const uint64_t id = at->second;
        Body& b = t.by_id.find(id)->second;
        if (b.holds > 0) --b.holds;
        if (b.holds > 0 || !b.orphaned) return;
        dead = b.node;
        erase(t, id, fn);
    }
    xpath_ast_free(dead); // outside the lock: the bodies inside it come back here
}

bool function_body_forget(XpathAstNode* fn) noexcept {
    BodyTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto at = t.by_node.find(fn);
    if (at == t.by_node.end()) return false;
    const uint64_t id = at->second;
    Body& b = t.by_id.find(id)->second;
    if (b.holds > 0) {
        b.orphaned = true; // the last release frees it
        return true;
    }
    erase(t, id, fn);
    return false;
}

} // namespace morvane::xpath
