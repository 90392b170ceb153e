// A process-wide table of inline function bodies. Ids count up from 1 and are never reused, so
// an id outlives its body only as "gone". Trees are shared between threads by the expression
// cache, so the table is guarded by a mutex; it holds memory only while some body is registered.
#include "xpath/syntax/function_bodies.h"

#include <mutex>
#include <new>

#include "core/runtime/heap.h"

namespace morvane::xpath {

namespace {

struct BodyTable {
    std::mutex lock;
    HashMap<uint64_t, const XpathAstNode*> by_id;
    HashMap<const XpathAstNode*, uint64_t> by_node;
    uint64_t next_id = 1;
};

// Never destroyed: trees released during the process's exit (cached expressions) still find it.
BodyTable& table() noexcept {
    alignas(BodyTable) static unsigned char storage[sizeof(BodyTable)];
    static BodyTable* t = new (storage) BodyTable;
    return *t;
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
        t.by_id.emplace(id, fn);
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

const XpathAstNode* function_body_find(uint64_t id, FunctionBodyState* state) noexcept {
    BodyTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    FunctionBodyState s = FunctionBodyState::unknown;
    const XpathAstNode* node = nullptr;
    if (auto it = t.by_id.find(id); it != t.by_id.end()) {
        s = FunctionBodyState::live;
        node = it->second;
    } else if (id != 0 && id < t.next_id) {
        s = FunctionBodyState::gone;
    }
    if (state) *state = s;
    return node;
}

void function_body_forget(const XpathAstNode* fn) noexcept {
    BodyTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.by_node.find(fn);
    if (it == t.by_node.end()) return;
    t.by_id.erase(it->second);
    t.by_node.erase(it);
    if (t.by_node.empty()) {
        // hand the buckets back, so an idle process holds nothing here
        HashMap<uint64_t, const XpathAstNode*>().swap(t.by_id);
        HashMap<const XpathAstNode*, uint64_t>().swap(t.by_node);
    }
}

} // namespace morvane::xpath
