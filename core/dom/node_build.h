// Constructors of node records. Every node of a document is made here, in the document's
// arena, so that records start zeroed, carry their owning document and hold their own copies
// of the strings they were given.
#pragma once

#include <cstddef>
#include <new>
#include <string_view>

#include "core/dom/document.h"
#include "core/dom/node.h"
#include "core/runtime/status.h"

namespace morvane {

// Element named by a (possibly qualified) name: "p:local" gets prefix "p" and local name
// "local"; names ending in ':' or without ':' keep the whole name as local name. Names are
// interned when the arena interns. NULL for an empty name or no memory.
MorvaneElement* element_new(MorvaneDocument* doc, const char* name, std::size_t length) noexcept;
// Element from names already stored in the document's arena (as element_new stored them):
// `local` with its length and element_name_hash; `flags` kElementPrefixed when `local` is the
// local part of a name block (element_name_block), else 0. NULL when memory runs out. Lets a
// producer that meets the same name many times skip the interning.
// Inline: parsers call it once per element.
inline MorvaneElement* element_new_stored(MorvaneDocument* doc, uint8_t flags, const char* local,
                                          uint32_t local_length, uint16_t name_hash) noexcept {
    // Every field written once, in order, with no zero fill before it: a parser makes one
    // record per element, and writing each line of it twice cost a tenth of a parse.
    void* p = doc->arena->alloc(sizeof(MorvaneElement));
    if (!p) return nullptr;
    return new (p) MorvaneElement{{NodeKind::element,
                                   0,
                                   0,
                                   {local_length},
                                   MorvaneParentLink::of_document(doc),
                                   nullptr,
                                   nullptr},
                                  doc,
                                  local,
                                  nullptr,
                                  nullptr,
                                  {0},
                                  0,
                                  0,
                                  0,
                                  name_hash,
                                  flags,
                                  0};
}

// The local part of a name block for `prefix` (stored in the arena, not NULL) and the local
// name (see MorvaneElement): interned when the arena interns. NULL when memory runs out.
const char* element_name_block(Arena& arena, const char* prefix, const char* local,
                               std::size_t local_length) noexcept;
// Gives the element the local name (stored here) and prefix (NULL for none; an arena string
// that outlives the element), with its length, hash and prefix flag. False when memory runs out
// (the element keeps its old name).
bool element_set_name(MorvaneElement* e, const char* prefix, const char* local,
                      std::size_t local_length) noexcept;

// Text node holding a copy of the bytes; text_node_wrap points at the bytes without copying
// (they must live as long as the document, e.g. inside its kept source text).
TextNode* text_node_new(MorvaneDocument* doc, const char* bytes, std::size_t length) noexcept;
TextNode* text_node_wrap(MorvaneDocument* doc, const char* bytes, std::size_t length) noexcept;
// Both give NULL for more than kMaxTextLength bytes, as does every constructor of a node with a
// text.
// text_node_wrap for bytes that are never NULL, inline: parsers call it once per text run.
inline TextNode* text_node_wrap_bytes(MorvaneDocument* doc, const char* bytes,
                                      std::size_t length) noexcept {
    // As element_new_stored: each field written once.
    if (MORVANE_UNLIKELY(length > kMaxTextLength)) return nullptr;
    void* p = doc->arena->alloc(sizeof(StoredTextNode));
    if (!p) return nullptr;
    return new (p)
        StoredTextNode{{{NodeKind::text, kStateLengthExact, 0, {static_cast<uint32_t>(length)},
                         MorvaneParentLink::of_document(doc), nullptr, nullptr}},
                       bytes};
}
// A text node for `length` bytes that stand, followed by a NUL, in the document's source text
// at offset source_pos - 1 (source_pos > 0), as the parser read them: a bare record
// (kTextInSource), whose bytes text_content() finds there.
inline TextNode* text_node_in_source(MorvaneDocument* doc, uint32_t source_pos,
                                     std::size_t length) noexcept {
    if (MORVANE_UNLIKELY(length > kMaxTextLength)) return nullptr;
    void* p = doc->arena->alloc(sizeof(TextNode));
    if (!p) return nullptr;
    return new (p) TextNode{{NodeKind::text, kStateLengthExact | kTextInSource, source_pos,
                             {static_cast<uint32_t>(length)}, MorvaneParentLink::of_document(doc),
                             nullptr, nullptr}};
}
TextLeafNode* comment_node_new(MorvaneDocument* doc, const char* bytes, std::size_t length) noexcept;
TextLeafNode* cdata_node_new(MorvaneDocument* doc, const char* bytes, std::size_t length) noexcept;
// NULL for an empty name.
TextLeafNode* entity_ref_node_new(MorvaneDocument* doc, const char* name, std::size_t length) noexcept;
// NULL for an empty target; empty data gives a PI without data (data NULL).
PiNode* pi_node_new(MorvaneDocument* doc, std::string_view target, std::string_view data) noexcept;
// Doctype with a name and no identifiers or subset; NULL for an empty name.
MorvaneDoctype* doctype_node_new(MorvaneDocument* doc, std::string_view name) noexcept;

// Replaces the string at `slot` by a copy of n bytes. The old string is written over when it
// is a value block (`flags & owned`) that the new one fits; otherwise a value block is taken
// and the old block, if any, goes back to the arena's free lists. False, with nothing changed,
// when memory runs out. Whoever read the old string must not rely on it afterwards.
template <class Flags>
inline bool store_value(Arena& arena, const char*& slot, Flags& flags, Flags owned,
                        const char* bytes, std::size_t n) noexcept {
    char* old = (flags & owned) ? const_cast<char*>(slot) : nullptr;
    char* s = arena.value_replace(old, bytes, n);
    if (!s) return false;
    slot = s;
    flags = static_cast<Flags>(flags | owned);
    return true;
}

// Sets the text of a text, comment or CDATA node, or the target or data of a PI (`pi_target`
// picks which), through store_value. NULL text is "". False for other kinds, a node without a
// document arena, or no memory.
bool leaf_store_string(MorvaneNode* node, const char* text, bool pi_target) noexcept;

// The element's extension, made on first use; NULL when memory runs out.
ElementExtension* element_extension_obtain(MorvaneElement* e) noexcept;

// An attribute record holding copies of the name and value as given (no reference decoding);
// a prefixed name gets its namespace reference. Not linked to any element. NULL when memory
// runs out or the name or value is longer than a record holds.
MorvaneAttribute* attribute_new(MorvaneDocument* doc, std::string_view name,
                                std::string_view value) noexcept;
// An attribute record whose name is already stored in the document's arena and whose value
// bytes live as long as the document (not copied). A `prefixed` name must be a name block
// (element_name_block with the name's prefix and the whole qualified name). NULL when memory
// runs out or the name or value is longer than a record holds (kMaxAttributeNameLength,
// kMaxAttributeValueLength).
MorvaneAttribute* attribute_new_stored(MorvaneDocument* doc, const char* name, uint32_t name_length,
                                       bool prefixed, const char* value,
                                       std::size_t value_length) noexcept;
// An attribute record for an unprefixed name stored in the arena, with a value that lives as
// long as the document; the caller has held both lengths to kMaxAttributeNameLength and
// kMaxAttributeValueLength. Not linked. NULL when memory runs out. Inline: parsers make one per
// attribute.
inline MorvaneAttribute* attribute_new_plain(Arena& arena, const char* name, uint32_t name_length,
                                             const char* value, uint32_t value_length) noexcept {
    void* p = arena.alloc(sizeof(MorvaneAttribute));
    if (!p) return nullptr;
    return new (p) MorvaneAttribute{
        name, value, nullptr, nullptr, nullptr, value_length, name_length & 0xFFFFFFu, 0};
}
// Appends a detached attribute to an element's list. Inline: parsers call it per attribute.
inline void element_append_attribute(MorvaneElement* e, MorvaneAttribute* a) noexcept {
    a->owner = e;
    a->next = nullptr;
    if (MorvaneAttribute* first = e->first_attribute) {
        MorvaneAttribute* last = first->prev;
        a->prev = last;
        last->next = a;
        first->prev = a;
    } else {
        a->prev = a; // alone: first and last
        e->first_attribute = a;
    }
    ++e->attribute_count;
}
// Unlinks an attribute from its element's list.
void element_unlink_attribute(MorvaneElement* e, MorvaneAttribute* a) noexcept;

// Adds a namespace declaration (prefix NULL or "" = the default namespace) at the end of the
// element's own declarations; the declaration as stored (valid until the element's declarations
// change again), NULL when memory runs out.
const NamespaceDecl* element_add_namespace_decl(MorvaneElement* e, std::string_view prefix,
                                                bool default_namespace,
                                                std::string_view uri) noexcept;
// The same with a prefix (NULL for the default namespace) and a URI ("" to undeclare) already
// interned in the element's document: nothing is interned again.
const NamespaceDecl* element_link_namespace_decl(MorvaneElement* e, const char* prefix,
                                                 const char* uri) noexcept;
// A declaration list in `arena` holding `decls`, with room for `capacity` (at least their
// number; 0 makes a list that elements share and nobody changes). NULL when memory runs out.
NamespaceDeclList* namespace_decl_list_new(Arena& arena, std::span<const NamespaceDecl> decls,
                                           uint32_t capacity) noexcept;
// Gives an element without declarations the shared list `list` (made with capacity 0 in the
// element's document).
void element_share_namespace_decls(MorvaneElement* e, NamespaceDeclList* list) noexcept;
// Removes the element's declaration at `index`; false when memory for a list of its own runs
// out (the element's declarations are then unchanged).
bool element_remove_namespace_decl_at(MorvaneElement* e, std::size_t index) noexcept;

// The namespace URI bound to `prefix` in scope at `e` (the default namespace when `prefix` is
// empty): the element and then its ancestors, nearest first; on each element only the first
// declaration of a prefix counts. NULL when unbound, or bound to "" (undeclared).
// The "xml" prefix is always bound to the XML namespace.
const char* namespace_lookup(const MorvaneElement* e, std::string_view prefix) noexcept;

inline constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// The leaf setters: `text` (NULL reads as "") becomes the content of a text, CDATA or comment
// node, or a PI's target or data (`part` 0 or 1), through leaf_store_string (the node's own
// value block is written over when the new text fits). null_argument for a NULL node, invalid_argument
// when it is of another kind or has no document (*reason says which), no_memory.
[[nodiscard]] Status leaf_set_text(MorvaneNode* node, NodeKind kind, const char* text,
                                   const char** reason) noexcept;
[[nodiscard]] Status pi_set_part(MorvaneNode* node, int part, const char* text,
                                 const char** reason) noexcept;

// Deep copy of an element subtree (attributes, namespace declarations, all child kinds) into
// `target`. The copy is detached and points into nothing of the source. Namespace bindings the
// subtree uses from outside it are declared on the copy's root. Iterative: depth is unbounded.
MorvaneElement* element_deep_copy(const MorvaneElement* source, MorvaneDocument* target) noexcept;
// Copy of one non-element node (text, comment, CDATA, PI, entity reference) into `target`.
MorvaneNode* leaf_copy(const MorvaneNode* source, MorvaneDocument* target) noexcept;
// A new document holding copies of the declaration, the root and the top-level comments and
// PIs of `source`; NULL when any part cannot be made.
MorvaneDocument* document_copy(const MorvaneDocument* source) noexcept;

} // namespace morvane
