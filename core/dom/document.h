// The document record: it owns the arena every node, name and text of the document lives in,
// the top-level list, the XML declaration values, the diagnostics, the documents it absorbed or
// adopted, and the side tables other subsystems attach to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/runtime/arena.h"
#include "core/runtime/heap.h"
#include "core/runtime/platform.h"
#include "core/dom/node.h"
#include "morvane.h"

struct MorvaneDtd;

namespace morvane {

// One parse or validation diagnostic.
struct Diagnostic {
    int32_t kind;
    char* element_name; // heap_strdup copy of the element's local name, or NULL
    uint32_t line;      // 1-based line of the element's start; 0 = no position
    uint32_t column;
    uint32_t end_column; // column just past the element's start tag
    char message[256];
};

// A side table that some subsystem hangs on a document; the document releases it through the
// callback when it is dropped or when the document is freed.
struct Attachment {
    void* data = nullptr;
    void (*release)(void*) = nullptr;

    void reset() noexcept {
        if (data && release) release(data);
        data = nullptr;
        release = nullptr;
    }
    void set(void* d, void (*r)(void*)) noexcept {
        reset();
        data = d;
        release = r;
    }
};

// A number no other document record of the process has had, rising with each record made.
uint64_t document_next_serial() noexcept;

// White space that followed a top-level comment in the parsed text. No node holds it, so it is
// neither a child of the document node nor part of its string value; the serializer writes it
// after the comment so that a document is written back with its layout.
struct TopLayout {
    const MorvaneNode* after; // the comment, marked kNodeLayoutAfter
    const char* text;
    uint32_t length;
    TopLayout* next;
};

} // namespace morvane

struct MorvaneDocument {
    morvane::Arena* arena = nullptr;
    // Where the record stands among the process's documents, in the order they were made:
    // document order between nodes of different trees follows it.
    uint64_t serial = morvane::document_next_serial();

    // Tree and top-level list (comments, PIs and the root element, in document order).
    MorvaneElement* root = nullptr;
    MorvaneNode* first_top = nullptr;
    MorvaneNode* last_top = nullptr;
    // White space the XML parser read after top-level comments, kept only for writing the
    // document back: arena records in document order (see document_top_layout_after).
    morvane::TopLayout* top_layout = nullptr;
    morvane::TopLayout* top_layout_tail = nullptr;
    morvane::DocumentNode* document_node = nullptr;
    MorvaneDoctype* doctype = nullptr;
    MorvaneDtd* dtd = nullptr;

    // XML declaration.
    char* version = nullptr;  // heap_strdup, NULL when absent
    char* encoding = nullptr; // heap_strdup, NULL when absent
    int32_t standalone = -1;  // -1 unset, 0 no, 1 yes
    int32_t has_declaration = 0;

    int32_t html = 0;
    int32_t strict = 0;
    int32_t has_namespace_decls = 0;
    int32_t exslt_enabled = 0;
    // The root element was made by an XPath or XQuery element constructor: it stands alone,
    // with no document node above it on the parent and ancestor axes. Set by the constructor.
    bool root_stands_alone = false;
    uint32_t mutation_count = 0; // raised by structural changes
    uint32_t namespace_epoch = 0; // raised by every added or removed namespace declaration
    uint32_t element_index_queries = 0; // requests for the element index while there was none
    void* allocator_words[2] = {nullptr, nullptr};

    morvane::Vector<morvane::Diagnostic> diagnostics;

    // Ownership between documents (absorb, adopt, documents loaded by evaluation).
    MorvaneDocument* owner = nullptr; // the document that owns this one
    bool absorbed = false;            // owned through morvane_document_absorb
    int32_t outside_refs = 0;         // caller references left on an absorbed document
    bool orphaned = false;            // owner freed while the caller still held it
    morvane::Vector<MorvaneDocument*> owned; // absorbed and adopted documents, in order
    morvane::Vector<MorvaneDocument*> loaded_documents;

    // Source text kept by the parsers for text nodes and positions.
    char* source_text = nullptr;
    std::size_t source_length = 0;
    void (*source_release)(void*) = nullptr; // how source_text is released; NULL = not owned

    // Side tables of other subsystems.
    morvane::Attachment element_index;
    morvane::Attachment attribute_index;
    morvane::Attachment order_index;
    morvane::Attachment function_table;
    morvane::Attachment xpath_functions;
    morvane::Attachment line_index;
    morvane::Attachment binding_wrappers;
    morvane::Attachment dtd_owner;
    morvane::Attachment element_records; // records of documents carved from this one's arena
    morvane::Attachment node_registry; // XPath node-reference ids of this document's nodes
    morvane::Attachment loaded_paths;  // doc(): path to loaded document, one load per path
    morvane::Attachment moved_texts;   // bytes of texts read in place and changed since

    void* running_transform = nullptr; // owned by the transformation
    void* schematron_keys = nullptr;   // owned by the validation run

    char last_error[256] = {};
};

namespace morvane {

// A new empty document whose arena starts with `capacity` bytes; NULL when memory runs out.
MorvaneDocument* document_new(std::size_t capacity = 16 * 1024) noexcept;

// Releases the document and all it owns (see morvane_document_free).
void document_free(MorvaneDocument* doc) noexcept;

// Releases what a document record holds besides its arena and its own memory (the documents
// it owns or loaded, side tables, texts), for a record that lives in another document's arena;
// the caller then ends the record's lifetime.
void document_release_record(MorvaneDocument* doc) noexcept;

// The document a node belongs to.
inline MorvaneDocument* document_of_node(const MorvaneNode* n) noexcept {
    return n ? node_doc(n) : nullptr;
}

// Marks the document changed: structural caches (element index, XPath order) become stale.
inline void document_mark_changed(MorvaneDocument* doc) noexcept {
    if (!doc) return;
    ++doc->mutation_count;
    doc->element_index.reset();
}

// Appends one diagnostic (about `node`, which may be NULL); NULL when memory runs out.
Diagnostic* diag_append(MorvaneDocument* doc, int kind, const MorvaneNode* node,
                        const char* format, ...) noexcept __attribute__((format(printf, 4, 5)));

// Top-level list primitives. A node is detached before it is linked anywhere else.
void top_append(MorvaneDocument* doc, MorvaneNode* node) noexcept;
void top_insert_before(MorvaneDocument* doc, MorvaneNode* node, MorvaneNode* ref) noexcept;
void top_unlink(MorvaneDocument* doc, MorvaneNode* node) noexcept;

// Source position of a node: line and column (1-based) of its start and the column just past
// its start tag. False when the node has no position (nodes not made by a parser).
bool node_source_position(const MorvaneNode* node, uint32_t* line, uint32_t* column,
                          uint32_t* end_column) noexcept;

// ---- Text node bytes (see TextNode) --------------------------------------------------------

// The bytes of a text read in place and changed since (kTextMoved), from its document's table.
const char* text_moved_content(const TextNode* t) noexcept;

// A text node's bytes, NUL-terminated, for a node of a document whose source text is `source`:
// a walk over many nodes of one document reads the source text once.
inline const char* text_content_in(const TextNode* t, const char* source) noexcept {
    const uint32_t state = t->state;
    if ((state & (kTextInSource | kTextMoved)) == kTextInSource)
        return source + (t->source_pos - 1);
    if (state & kTextInSource) return text_moved_content(t);
    return static_cast<const StoredTextNode*>(t)->content;
}

// A text node's bytes, NUL-terminated; with text_content_in() the only way any code reads them.
// Text read in place is found at its own offset in its document's source text.
inline const char* text_content(const TextNode* t) noexcept {
    if ((t->state & (kTextInSource | kTextMoved)) != kTextInSource)
        return text_content_in(t, nullptr);
    // node_doc() without its NULL case: such a node always has a parent or a document
    const uintptr_t link = t->parent.bits;
    const MorvaneDocument* doc = (link & 1) ? reinterpret_cast<const MorvaneDocument*>(link - 1)
                                            : reinterpret_cast<const MorvaneElement*>(link)->doc;
    return doc->source_text + (t->source_pos - 1);
}
inline const char* text_content(const MorvaneNode* text) noexcept {
    return text_content(static_cast<const TextNode*>(text));
}

// Makes `bytes` (`length` of them, then a NUL) the text node's bytes without copying them: they
// must live as long as the node's document. The bytes the node had are left as they were, and
// the node no longer owns a value block (kNodeOwnsValue). The length becomes exact. False,
// with nothing changed, when memory runs out (a text read in place keeps its new bytes in its
// document's table). To store a copy instead, use leaf_store_string().
bool text_set_content(TextNode* t, const char* bytes, std::size_t length) noexcept;

} // namespace morvane
