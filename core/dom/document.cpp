// Document lifecycle: creation, release (with the documents it owns), the top-level list,
// setting the root, freezing, late decoding of attribute values and diagnostics.
#include "core/dom/document.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/dom/diagnostics.h"
#include "core/dom/node_build.h"
#include "core/runtime/capi_edge.h"
#include "core/runtime/thread_state.h"

namespace morvane {

// Fetch_add returns the count before the increment, so adding 1 makes the first serial handed out
// 1. Relaxed ordering is enough because callers only need distinct, rising numbers, not ordering
// with other memory.
uint64_t document_next_serial() noexcept {
    static std::atomic<uint64_t> made{0};
    return made.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Each step that fails undoes the steps before it, so a NULL result leaves no arena or record
// behind. With the default 16 KiB capacity the intern table starts at 256 entries; with 4096 bytes
// it starts at 16.
MorvaneDocument* document_new(std::size_t capacity) noexcept {
    Arena* arena = Arena::create(capacity);
    if (!arena) return nullptr;
    // Names repeat: one copy each keeps documents small and name comparisons cheap. A small
    // document starts with a small table (it grows as names come).
    if (!arena->enable_interning(capacity < 16 * 1024 ? 16 : 256)) {
        Arena::destroy(arena);
        return nullptr;
    }
    // The new record takes its serial from document_next_serial through the member initializer.
    auto* doc = heap_new<MorvaneDocument>();
    if (!doc) {
        Arena::destroy(arena);
        return nullptr;
    }
    doc->arena = arena;
    // The thread's strict mode is copied once, at creation. A later change to the thread setting
    // leaves this document as it is; only morvane_document_set_strict changes it.
    doc->strict = thread_state().strict_mode;
    return doc;
}

namespace {

// Releases what a record holds itself besides its arena: diagnostics, texts, side tables and
// the source.
void document_release_fields(MorvaneDocument* doc) noexcept {
    // Each diagnostic's element_name is a heap copy made by diag_fill, so it is freed here with
    // the list.
    for (Diagnostic& d : doc->diagnostics) heap_free(d.element_name);
    heap_free(doc->version);
    heap_free(doc->encoding);
    doc->function_table.reset();
    doc->xpath_functions.reset();
    doc->element_index.reset();
    doc->order_index.reset();
    doc->attribute_index.reset();
    doc->line_index.reset();
    doc->binding_wrappers.reset();
    doc->dtd_owner.reset();
    doc->element_records.reset();
    doc->node_registry.reset();
    doc->loaded_paths.reset();
    doc->moved_texts.reset();
    // A NULL release callback means the document does not own the source text, so the text is left
    // alone.
    if (doc->source_release && doc->source_text) doc->source_release(doc->source_text);
}

// Releases what one document holds itself; owned documents are handled by the caller.
void document_release_own(MorvaneDocument* doc) noexcept {
    // The fields go first, then the arena, then the record itself, because releasing the fields
    // reads the record's members.
    document_release_fields(doc);
    Arena::destroy(doc->arena);
    heap_delete(doc);
}

// Moves the documents `current` loaded or owns onto `stack`, to be released; an absorbed one
// that its caller still holds is left to the caller's own free. A document that cannot be
// pushed is released at once (its own owned list is lost; never double-freed).
void take_owned_documents(MorvaneDocument* current, Vector<MorvaneDocument*>& stack) noexcept {
    // A loaded document is always queued, whatever its absorbed flag said, since its caller's
    // reference is not counted.
    for (MorvaneDocument* d : current->loaded_documents) {
        d->owner = nullptr;
        d->absorbed = false;
        try {
            stack.push_back(d);
        } catch (...) {
            document_release_own(d);
        }
    }
    for (MorvaneDocument* d : current->owned) {
        d->owner = nullptr;
        // An orphan has its owner cleared, so the caller's later morvane_document_free skips the
        // reference-dropping branch and calls document_free on it.
        if (d->absorbed && d->outside_refs > 0) {
            d->orphaned = true; // the caller's own free releases it
            continue;
        }
        // A queued document is reset to a plain unowned record before its own release walks its
        // lists.
        d->absorbed = false;
        d->outside_refs = 0;
        try {
            stack.push_back(d);
        } catch (...) {
            document_release_own(d);
        }
    }
}

} // namespace

// For example, if A owns B and B owns C: A's owned list moves B onto the stack and A is released;
// B is popped, C is pushed and B is released; C is popped and released; the empty stack ends the
// loop. Each record's lists are read before that record is released.
void document_free(MorvaneDocument* doc) noexcept {
    // Ownership trees can be deep: walk them with an explicit stack.
    Vector<MorvaneDocument*> stack;
    MorvaneDocument* current = doc;
    for (;;) {
        take_owned_documents(current, stack);
        document_release_own(current);
        if (stack.empty()) break;
        current = stack.back();
        stack.pop_back();
    }
}

// This differs from document_free in that the record's arena and memory are kept. The owned
// documents are collected first, then freed whole once the record's own fields are gone.
void document_release_record(MorvaneDocument* doc) noexcept {
    Vector<MorvaneDocument*> stack;
    take_owned_documents(doc, stack);
    document_release_fields(doc);
    for (MorvaneDocument* d : stack) document_free(d);
}

void diag_fill(Diagnostic* d, int kind, const MorvaneNode* node, const char* format,
               std::va_list args) noexcept {
    *d = Diagnostic{};
    d->kind = kind;
    if (node) {
        node_source_position(node, &d->line, &d->column, &d->end_column);
        // Only a named element gets a name copy. If heap_strdup fails, the name stays NULL and the
        // message is still written.
        if (const MorvaneElement* e = as_element(node); e && e->name && e->name[0]) {
            d->element_name = heap_strdup(e->name);
        }
    }
    // Vsnprintf cuts the message to 255 bytes plus the NUL. The va_list is read once, so the
    // caller must not reuse it.
    std::vsnprintf(d->message, sizeof d->message, format, args);
}

Diagnostic* diag_push(Vector<Diagnostic>* list, int kind, const MorvaneNode* node,
                      const char* format, va_list args) noexcept {
    // The record is filled on the stack and copied into the list. If the push fails, the name copy
    // the record held is freed, so a NULL result owns nothing.
    Diagnostic d;
    diag_fill(&d, kind, node, format, args);
    try {
        list->push_back(d);
    } catch (...) {
        heap_free(d.element_name);
        return nullptr;
    }
    return &list->back();
}

Diagnostic* diag_append(MorvaneDocument* doc, int kind, const MorvaneNode* node, const char* format,
                        ...) noexcept {
    // A NULL document returns before va_start, so no argument is read.
    if (!doc) return nullptr;
    va_list args;
    va_start(args, format);
    Diagnostic* d = diag_push(&doc->diagnostics, kind, node, format, args);
    va_end(args);
    return d;
}

void top_append(MorvaneDocument* doc, MorvaneNode* node) noexcept {
    // Top-level nodes have no element parent. The kNodeTopLevel flag set below is what top_unlink
    // checks before touching the list.
    node->parent = nullptr;
    node->next = nullptr;
    node->prev = doc->last_top;
    if (doc->last_top)
        doc->last_top->next = node;
    else
        doc->first_top = node;
    doc->last_top = node;
    node->state |= kNodeTopLevel;
}

// `ref` must already be in this document's top-level list. For example, inserting N before R in
// the list A, R sets N's prev to A, A's next to N and R's prev to N, leaving A, N, R.
void top_insert_before(MorvaneDocument* doc, MorvaneNode* node, MorvaneNode* ref) noexcept {
    node->parent = nullptr;
    node->next = ref;
    node->prev = ref->prev;
    if (ref->prev)
        ref->prev->next = node;
    else
        doc->first_top = node;
    ref->prev = node;
    node->state |= kNodeTopLevel;
}

void top_unlink(MorvaneDocument* doc, MorvaneNode* node) noexcept {
    // A node without the flag is ignored, so callers such as set_root can unlink without checking
    // first.
    if (!(node->state & kNodeTopLevel)) return;
    if (node->prev)
        node->prev->next = node->next;
    else
        doc->first_top = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        doc->last_top = node->prev;
    node->next = node->prev = nullptr;
    node->state &= ~kNodeTopLevel;
}

} // namespace morvane

using namespace morvane;

namespace {

// True when `candidate` is `doc` or owns it, directly or through other documents.
bool owns_transitively(const MorvaneDocument* candidate, const MorvaneDocument* doc) noexcept {
    // Walks up the owner chain from `doc`. For example, if A owns B, a call asking B to absorb A
    // checks whether A owns B by walking B, then A; the match rejects the cycle.
    for (const MorvaneDocument* d = doc; d; d = d->owner)
        if (d == candidate) return true;
    return false;
}

} // namespace

extern "C" {

MORVANE_API MorvaneDocument* morvane_document_create(void) {
    MorvaneDocument* doc = document_new();
    if (!doc) edge_status(Status::no_memory, __func__);
    return doc;
}

MORVANE_API MorvaneDocument* morvane_document_create_html(void) {
    MorvaneDocument* doc = document_new();
    if (doc)
        doc->html = 1;
    else
        edge_status(Status::no_memory, __func__);
    return doc;
}

// While it is owned, an adopted document ignores this call. An absorbed one only gives up the
// caller's reference, which lets its owner's free release it.
MORVANE_API void morvane_document_free(MorvaneDocument* doc) {
    if (!doc) return;
    if (doc->owner) {
        // Owned elsewhere: an absorbed document only drops the caller's reference; an adopted
        // one is its owner's to free.
        if (doc->absorbed && doc->outside_refs > 0) --doc->outside_refs;
        return;
    }
    document_free(doc);
}

// The outside_refs count of 1 set below stands for the caller's handle. If the caller frees first,
// the count drops to 0 and the owner's free releases the document. If the owner is freed first,
// the document is orphaned and the caller's free releases it. The push comes before any field is
// set, so a failure changes nothing.
MORVANE_API int morvane_document_absorb(MorvaneDocument* owner, MorvaneDocument* doc) {
    if (!owner || !doc) return edge_status(Status::null_argument, __func__, "NULL document");
    if (owner == doc)
        return edge_status(Status::invalid_argument, __func__, "a document cannot own itself");
    if (doc->owner || doc->absorbed)
        return edge_status(Status::invalid_argument, __func__,
                           "the document is owned by another document already");
    if (owner->absorbed)
        return edge_status(Status::invalid_argument, __func__,
                           "the owner is itself an absorbed document");
    if (owns_transitively(doc, owner))
        return edge_status(Status::invalid_argument, __func__, "the ownership would be a cycle");
    try {
        owner->owned.push_back(doc);
    } catch (...) {
        return edge_status(Status::no_memory, __func__);
    }
    doc->owner = owner;
    doc->absorbed = true;
    doc->orphaned = false;
    doc->outside_refs = 1;
    return MORVANE_OK;
}

// Unlike absorb, the parent may itself be absorbed, and the child gets no caller reference, so
// morvane_document_free on the child does nothing while it is owned.
MORVANE_API int morvane_document_adopt_child(MorvaneDocument* parent, MorvaneDocument* child) {
    if (!parent || !child) return edge_status(Status::null_argument, __func__, "NULL document");
    if (parent == child)
        return edge_status(Status::invalid_argument, __func__, "a document cannot own itself");
    if (child->owner || child->absorbed)
        return edge_status(Status::invalid_argument, __func__,
                           "the document is owned by another document already");
    if (owns_transitively(child, parent))
        return edge_status(Status::invalid_argument, __func__, "the ownership would be a cycle");
    try {
        parent->owned.push_back(child);
    } catch (...) {
        return edge_status(Status::no_memory, __func__);
    }
    child->owner = parent;
    return MORVANE_OK;
}

MORVANE_API int morvane_document_set_root_ex(MorvaneDocument* doc, MorvaneElement* element,
                                             MorvaneElement** out) {
    if (out) *out = nullptr;
    if (!doc || !element) {
        set_last_error("set_root: NULL document or element");
        return MORVANE_ERR_NULL;
    }
    // The kind check comes before anything else is read, because the other fields are only valid
    // for elements.
    if (element->kind != NodeKind::element) {
        // Handles come untyped through bindings: never read another record as an element.
        set_last_error("set_root: node is not an element");
        return MORVANE_ERR_INVALID;
    }
    if (element->parent) {
        set_last_error("set_root: element is attached to a parent");
        return MORVANE_ERR_INVALID;
    }
    // Re-setting the current root changes nothing and leaves mutation_count unchanged.
    if (element == doc->root) {
        if (out) *out = element;
        return MORVANE_OK;
    }
    MorvaneElement* root = element;
    if (element->doc != doc) {
        // The copy belongs to `doc`. The original stays in its source document's arena, only
        // unlinked there.
        root = element_deep_copy(element, doc);
        if (!root) {
            set_last_error("set_root: adoption copy failed");
            return MORVANE_ERR_MEMORY;
        }
        // The element moves: it leaves its own document's root slot and top-level list.
        if (MorvaneDocument* src = element->doc) {
            if (src->root == element) src->root = nullptr;
            top_unlink(src, element);
            document_mark_changed(src);
        }
    }
    // Unlinking first keeps an element that is already top-level here (but not the root) from
    // being linked twice.
    top_unlink(doc, root);
    // The new root takes the old root's place among top-level comments and PIs: C1, old, C2
    // becomes C1, new, C2. The old root is only unlinked; its memory stays in the arena.
    if (MorvaneElement* old = doc->root; old && (old->state & kNodeTopLevel)) {
        top_insert_before(doc, root, old);
        top_unlink(doc, old);
    } else {
        top_append(doc, root);
    }
    doc->root = root;
    document_mark_changed(doc);
    // `out` receives the node that is actually the root, which is the copy when the element came
    // from another document.
    if (out) *out = root;
    return MORVANE_OK;
}

MORVANE_API int morvane_document_set_root(MorvaneDocument* doc, MorvaneElement* element) {
    return morvane_document_set_root_ex(doc, element, nullptr);
}

MORVANE_API MorvaneElement* morvane_document_root(MorvaneDocument* doc) {
    return doc ? doc->root : nullptr;
}

MORVANE_API MorvaneNode* morvane_document_first_child(MorvaneDocument* doc) {
    if (!doc) return nullptr;
    // Falls back to the root when the top-level list is empty but a root is set.
    return doc->first_top ? doc->first_top : doc->root;
}

MORVANE_API int morvane_document_freeze(MorvaneDocument* doc) {
    if (!doc) return edge_status(Status::null_argument, __func__, "NULL document");
    MorvaneElement* root = doc->root;
    if (!root) return MORVANE_OK;
    // Only elements under the root are marked. Top-level comments and PIs are not, and
    // morvane_document_is_frozen reads only the root's flag.
    for (MorvaneNode* n = root; n; n = tree_next_in_subtree(n, root))
        if (n->kind == NodeKind::element) n->state |= kStateFrozen;
    return MORVANE_OK;
}

MORVANE_API int morvane_document_is_frozen(MorvaneDocument* doc) {
    if (!doc || !doc->root) return 0;
    return (doc->root->state & kStateFrozen) ? 1 : 0;
}

MORVANE_API const char* morvane_document_last_error(MorvaneDocument* doc) {
    // An empty message is reported as NULL rather than an empty string.
    if (!doc || !doc->last_error[0]) return nullptr;
    return doc->last_error;
}

MORVANE_API int morvane_document_set_strict(MorvaneDocument* doc, int flag) {
    if (!doc) return edge_status(Status::null_argument, __func__, "NULL document");
    doc->strict = flag ? 1 : 0;
    return MORVANE_OK;
}

MORVANE_API int morvane_document_get_strict(MorvaneDocument* doc) {
    // Without a document, this returns the thread default that document_new would copy.
    return doc ? doc->strict : thread_state().strict_mode;
}

MORVANE_API int morvane_document_set_allocators(MorvaneDocument* doc, void* a, void* b) {
    if (!doc) return edge_status(Status::null_argument, __func__, "NULL document");
    doc->allocator_words[0] = a;
    doc->allocator_words[1] = b;
    return MORVANE_OK;
}

MORVANE_API size_t morvane_document_parse_diag_count(MorvaneDocument* doc) {
    return doc ? doc->diagnostics.size() : 0;
}

MORVANE_API int morvane_document_parse_diag(MorvaneDocument* doc, size_t index, int* kind,
                                            char* msg, size_t cap) {
    if (!doc || index >= doc->diagnostics.size()) return 0;
    const Diagnostic& d = doc->diagnostics[index];
    if (kind) *kind = d.kind;
    // With cap 0 the buffer is left untouched. A 10-byte message with cap 4 yields 3 bytes plus a
    // NUL. The result is 1 even when the message is cut.
    if (msg && cap > 0) {
        std::size_t n = std::strlen(d.message);
        if (n > cap - 1) n = cap - 1;
        std::memcpy(msg, d.message, n);
        msg[n] = '\0';
    }
    return 1;
}

MORVANE_API MorvaneElement* morvane_element_create(MorvaneDocument* doc, const char* name) {
    if (!doc || !name) return nullptr;
    // The new element is linked nowhere; set_root or tree insertion places it.
    return element_new(doc, name, std::strlen(name));
}

} // extern "C"

#include "core/text/entities.h"

// Only attributes flagged kAttrRawRefs and with a non-empty value are decoded, and only within the
// root's subtree. The result is 0 when there is no document or root.
extern "C" MORVANE_API int morvane_document_finalize_strings(MorvaneDocument* doc) {
    if (!doc || !doc->root) return 0;
    MorvaneElement* root = doc->root;
    for (MorvaneNode* n = root; n; n = tree_next_in_subtree(n, root)) {
        MorvaneElement* e = as_element(n);
        if (!e) continue;
        for (MorvaneAttribute* a = e->first_attribute; a; a = a->next)
            if ((a->attr_flags & kAttrRawRefs) && a->value_length) attribute_decode_raw_value(a);
    }
    return 1;
}
