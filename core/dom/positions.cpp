// Source positions of parsed nodes: the newline table (built on first use, kept in the
// document's `line_index` attachment) and the line and columns of nodes.
#include "core/dom/positions.h"
#include "core/runtime/heap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace morvane {

namespace {

void release_positions(void* p) noexcept {
    heap_delete(static_cast<SourcePositions*>(p));
}

bool build_newlines(const MorvaneDocument* doc, SourcePositions* sp) noexcept {
    if (sp->newlines_built) return true;
    try {
        const char* text = doc->source_text;
        const char* p = text;
        const char* end = text + doc->source_length;
        while (p < end) {
            auto* nl =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!nl) break;
            sp->newlines.push_back(static_cast<uint32_t>(nl - text));
            p = nl + 1;
        }
    } catch (const std::bad_alloc&) {
        sp->newlines.clear();
        return false;
    }
    sp->newlines_built = true;
    return true;
}

// Number of LF offsets below `offset`.
std::size_t lines_before(const SourcePositions* sp, std::size_t offset) noexcept {
    return static_cast<std::size_t>(
        std::lower_bound(sp->newlines.begin(), sp->newlines.end(), offset) - sp->newlines.begin());
}

// 1-based column of `offset` on its own line.
uint32_t column_of(const SourcePositions* sp, std::size_t offset) noexcept {
    std::size_t k = lines_before(sp, offset);
    std::size_t line_start = k ? sp->newlines[k - 1] + 1 : 0;
    return static_cast<uint32_t>(offset - line_start + 1);
}

} // namespace

SourcePositions* source_positions_obtain(MorvaneDocument* doc) noexcept {
    if (!doc) return nullptr;
    if (doc->line_index.data) return static_cast<SourcePositions*>(doc->line_index.data);
    auto* sp = heap_new<SourcePositions>();
    if (!sp) return nullptr;
    doc->line_index.set(sp, release_positions);
    return sp;
}

uint32_t source_line_of_offset(MorvaneDocument* doc, std::size_t offset) noexcept {
    if (!doc || !doc->source_text || offset > doc->source_length) return 0;
    SourcePositions* sp = source_positions_obtain(doc);
    if (!sp || !build_newlines(doc, sp)) return 0;
    return static_cast<uint32_t>(1 + lines_before(sp, offset));
}

bool node_source_position(const MorvaneNode* node, uint32_t* line, uint32_t* column,
                          uint32_t* end_column) noexcept {
    uint32_t l = 0, c = 0, ec = 0;
    auto store = [&] {
        if (line) *line = l;
        if (column) *column = c;
        if (end_column) *end_column = ec;
        return l != 0;
    };
    if (!node || node->source_pos == 0) return store();
    const MorvaneNode* anchor = nullptr;
    switch (node->kind) {
    case NodeKind::element:
        anchor = node;
        break;
    case NodeKind::text:
    case NodeKind::comment:
    case NodeKind::cdata:
    case NodeKind::pi:
    case NodeKind::entity_ref:
        anchor = node->parent ? node->parent : node;
        break;
    default:
        return store();
    }
    MorvaneDocument* doc = node_doc(node);
    if (!doc || !doc->source_text || !anchor) return store();
    std::size_t b = node->source_pos - 1;
    if (b > doc->source_length) return store();
    l = source_line_of_offset(doc, b);
    if (l == 0 || node->kind != NodeKind::element) return store();

    // The ends of the element's tags, when the parser recorded them.
    const SourcePositions* sp = source_positions_of(doc);
    const auto* e = static_cast<const MorvaneElement*>(node);
    if (e->start_end == 0) return store();
    if (e->start_end > doc->source_length || e->end_end > doc->source_length) return store();
    c = column_of(sp, e->start_end);
    if (e->end_end) ec = column_of(sp, e->end_end);
    return store();
}

namespace {

using WrapperMap = HashMap<const MorvaneNode*, void*>;

void release_wrappers(void* p) noexcept {
    heap_delete(static_cast<WrapperMap*>(p));
}

MorvaneNode* first_child_of(const MorvaneNode* n) noexcept {
    if (n->kind == NodeKind::element) return static_cast<const MorvaneElement*>(n)->first_child;
    if (n->kind == NodeKind::document && node_doc(n)) return node_doc(n)->first_top;
    return nullptr;
}

// The element's 1-based position among its parent's element children of the same local name,
// and how many such children there are.
void node_xpath_position(const MorvaneElement* e, uint32_t* position, uint32_t* total) noexcept {
    *position = 1;
    *total = 1;
    const MorvaneNode* first = nullptr;
    if (e->parent)
        first = e->parent->first_child;
    else
        return; // counted alone
    uint32_t count = 0;
    for (const MorvaneNode* n = first; n; n = n->next) {
        const MorvaneElement* s = as_element(n);
        if (!s || s->name_length != e->name_length || std::strcmp(s->name, e->name) != 0) continue;
        ++count;
        if (s == e) *position = count;
    }
    *total = count;
}

} // namespace

char* node_xpath_copy(const MorvaneNode* node) {
    String leaf;
    const MorvaneElement* e = as_element(node);
    if (!e) {
        leaf = node->kind == NodeKind::comment ? "comment()"
               : node->kind == NodeKind::pi    ? "processing-instruction()"
                                               : "text()";
        // Only the leaves of a tree carry a parent link. Attribute, namespace and item nodes
        // of XPath results are records of another shape (their second word is no link), and
        // the document and doctype nodes have no element above them: the leaf step alone.
        switch (node->kind) {
        case NodeKind::text:
        case NodeKind::comment:
        case NodeKind::cdata:
        case NodeKind::pi:
        case NodeKind::entity_ref: e = node->parent; break;
        default: e = nullptr; break;
        }
    }
    Vector<String> steps;
    for (const MorvaneElement* s = e; s && steps.size() < 256; s = s->parent) {
        uint32_t position, total;
        node_xpath_position(s, &position, &total);
        String step = "/";
        step += s->name ? s->name : "";
        if (total >= 2) {
            char index[16];
            std::snprintf(index, sizeof index, "[%u]", position);
            step += index;
        }
        steps.push_back(std::move(step));
    }
    String path;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) path += *it;
    if (!leaf.empty()) path.append("/").append(leaf);
    // handed to the caller, who releases it with free
    auto* out = static_cast<char*>(std::malloc(path.size() + 1));
    if (!out) throw std::bad_alloc();
    std::memcpy(out, path.c_str(), path.size() + 1);
    return out;
}

int node_traverse(MorvaneNode* node, bool pre, MorvaneTraverseFn fn, void* user) {
    int count = 0;
    auto visit = [&](MorvaneNode* n) {
        if (fn(n, user) != 0) return false;
        ++count;
        return true;
    };
    // The walk stays inside the start node's subtree; the path of ancestors is an explicit
    // stack, so depth is unbounded.
    Vector<MorvaneNode*> path;
    MorvaneNode* n = node;
    for (;;) {
        if (pre && !visit(n)) return count;
        if (MorvaneNode* c = first_child_of(n)) {
            path.push_back(n);
            n = c;
            continue;
        }
        for (;;) {
            if (!pre && !visit(n)) return count;
            if (n == node) return count;
            if (n->next) {
                n = n->next;
                break;
            }
            n = path.back();
            path.pop_back();
        }
    }
}

void* node_binding_wrapper(const MorvaneNode* node) noexcept {
    MorvaneDocument* doc = node_doc(node);
    if (!doc || !doc->binding_wrappers.data) return nullptr;
    auto* map = static_cast<WrapperMap*>(doc->binding_wrappers.data);
    auto it = map->find(node);
    return it == map->end() ? nullptr : it->second;
}

Status node_set_binding_wrapper(const MorvaneNode* node, void* wrapper) {
    MorvaneDocument* doc = node_doc(node);
    if (!doc) return Status::invalid_argument;
    if (!doc->binding_wrappers.data) {
        auto* map = heap_new<WrapperMap>();
        if (!map) return Status::no_memory;
        doc->binding_wrappers.set(map, release_wrappers);
    }
    (*static_cast<WrapperMap*>(doc->binding_wrappers.data))[node] = wrapper;
    return Status::ok;
}

} // namespace morvane
