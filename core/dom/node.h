// The node records of the document model. Every node starts with the same header (kind,
// state bits, source offset) and the same links; nodes are linked with native pointers behind
// a few accessors. Every node knows its owning document in one or two loads on any thread:
// elements hold it, other nodes reach it through their parent link (node_doc()).
//
// Record sizes are paid per node of every parsed document (XMark has 1.4 elements and 2.6 text
// nodes per 100 input bytes), so each field below says why it is there, and the sizes are
// pinned at the end of this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "morvane.h"

namespace morvane {

enum class NodeKind : uint32_t {
    element = 0,
    text = 1,
    comment = 2,
    cdata = 3,
    pi = 4,
    doctype = 5,
    attribute = 6, // XPath node-sets only
    namespace_ = 7, // XPath node-sets only
    item = 8,       // XPath node-sets only
    document = 9,
    entity_ref = 10,
};

// Longest text a text, comment, CDATA or entity-reference node holds (its length is 32 bits).
inline constexpr std::size_t kMaxTextLength = UINT32_MAX;

// Bits of MorvaneNode::state: marks and internal bookkeeping, never seen by callers. Bits 0
// and 1 have the same meaning on every kind; elements count changes in bits 2..31, other kinds
// use bits 2..7 for their own marks.
inline constexpr uint32_t kStateFrozen = 1u << 0;      // elements: frozen mark
inline constexpr uint32_t kStateLengthExact = 1u << 0; // text nodes: `length` is authoritative
inline constexpr uint32_t kNodeTopLevel = 1u << 1; // linked in the document's top-level list
inline constexpr uint32_t kChangeStampStep = 4;    // elements: bits 2..31 are the change stamp
inline constexpr uint32_t kStateNoEscape = 1u << 2; // text nodes: written without escaping
// The node's text (text content, comment or CDATA text, PI data) is a value block of the
// document's arena (Arena::value_replace), so the next change may write over it.
inline constexpr uint32_t kNodeOwnsValue = 1u << 3;
inline constexpr uint32_t kNodeOwnsTarget = 1u << 4; // the same for a PI's target
// Text nodes: the record is a bare TextNode, made by the parser for text it read in place; set
// when the record is made and never cleared (see TextNode).
inline constexpr uint32_t kTextInSource = 1u << 5;
// Text nodes with kTextInSource: the text was changed after the parse, and its bytes are no
// longer those of the source text but the ones the document's text table holds for the node.
inline constexpr uint32_t kTextMoved = 1u << 6;
// Top-level comments: the XML parser kept the white space that followed the node for layout,
// in the document's TopLayout records (see document_top_layout_after).
inline constexpr uint32_t kNodeLayoutAfter = 1u << 7;

} // namespace morvane

// A node's parent link: the parent element, or, for a node without one (top-level, detached,
// doctype and document nodes), its document tagged with bit 0. So every node finds its document
// without a field of its own: through this link, or through the parent element's `doc`. Reads
// give the parent element (NULL when there is none); storing NULL keeps the document.
struct MorvaneParentLink {
    uintptr_t bits; // public only so that records stay aggregates

    operator MorvaneElement*() const noexcept {
        return (bits & 1) ? nullptr : reinterpret_cast<MorvaneElement*>(bits);
    }
    MorvaneElement* operator->() const noexcept { return *this; }
    inline MorvaneParentLink& operator=(MorvaneElement* parent) noexcept;
    inline MorvaneDocument* document() const noexcept;
    void set_document(MorvaneDocument* doc) noexcept { bits = reinterpret_cast<uintptr_t>(doc) | 1; }
    static MorvaneParentLink of_document(MorvaneDocument* doc) noexcept {
        return {reinterpret_cast<uintptr_t>(doc) | 1};
    }
};

// The records are named like the public opaque handles so that handles convert without casts.
// Field by field, because every byte of a record is paid once per node of every document:
struct MorvaneNode {
    morvane::NodeKind kind; // first word, as callers rely on
    uint32_t state;         // kState* and kNode* bits; on elements the change stamp above them
    uint32_t source_pos; // byte offset of the node's start in the parsed source + 1; 0 = none
    // Text, comment, CDATA and entity-reference nodes: bytes of their text (a text node's only
    // while kStateLengthExact is set); elements: bytes of the local name (names are compared by
    // length first); 0 on other kinds. In the header, where it fills the word after
    // source_pos; texts longer than kMaxTextLength are refused where nodes are made.
    union {
        uint32_t length;
        uint32_t name_length; // elements
    };
    MorvaneParentLink parent; // parent element, else the owning document (see above)
    MorvaneNode* next;      // next sibling (or next top-level node)
    // Previous sibling, O(1) unlinking. In an element's child list the first child's `prev`
    // is the last child, so the element needs no tail link and appends stay O(1): read it
    // through node_prev() / element_last_child(). In the document's top-level list it is the
    // plain previous node (NULL on the first). NULL while detached.
    MorvaneNode* prev;
};

namespace morvane {

struct NamespaceDecl {
    const char* prefix; // NULL = the default namespace
    const char* uri;    // "" undeclares the prefix
};

// An element's own declarations in order of addition, read through element_namespace_decls().
// The XML parser makes one list per distinct set of declarations in a document and every
// element declaring that set points at it (`capacity` 0): such a list never changes, and a
// writer first gives the element a copy of its own. A list of its own grows in place up to
// `capacity`.
struct alignas(8) NamespaceDeclList {
    uint32_t count;
    uint32_t capacity; // 0: shared by elements, never changed
    NamespaceDecl* items() noexcept { return reinterpret_cast<NamespaceDecl*>(this + 1); }
    const NamespaceDecl* items() const noexcept {
        return reinterpret_cast<const NamespaceDecl*>(this + 1);
    }
};

struct RawAttribute {
    const char* name;
    const char* value;
    RawAttribute* next;
};

// Rarely used element data, made on demand in the document's arena.
struct ElementExtension {
    const char* namespace_uri_cache; // resolved namespace URI; NULL = not resolved or none
    uint32_t namespace_cache_stamp;  // document mutation_count when the cache was filled
    uint32_t namespace_cache_epoch;  // document namespace_epoch when the cache was filled
    NamespaceDeclList* namespace_decls; // own declarations; NULL = none
    RawAttribute* raw_attributes; // attributes exactly as the XML parser read them
    uint32_t child_list_stamp;    // raised on every change of the child list
    uint32_t cursor_stamp;        // child_list_stamp when the cursor was stored
    uint32_t cursor_index;        // element-child index of cursor_child
    // Number of child elements, counted on request (element_child_elements()), valid while
    // element_count_stamp is child_list_stamp + 1 (a fresh extension's 0 never is).
    uint32_t element_count;
    MorvaneElement* cursor_child;
    uint32_t element_count_stamp;
};

// An element's link to its rarely used data: the extension or, while the element needs nothing
// else, its declaration list alone, tagged with bit 0 (most elements of namespaced documents
// carry declarations and nothing more). Reads give the extension, NULL when there is none;
// element_extension_obtain() makes one and moves the list into it.
struct ElementExtensionLink {
    uintptr_t bits; // public only so that records stay aggregates

    operator ElementExtension*() const noexcept {
        return (bits & 1) ? nullptr : reinterpret_cast<ElementExtension*>(bits);
    }
    ElementExtension* operator->() const noexcept { return *this; }
};

// Attribute flags.
inline constexpr uint8_t kAttrRawRefs = 1u << 0;   // value still holds undecoded references
inline constexpr uint8_t kAttrOwnsValue = 1u << 1; // value is a value block of the arena
// The name has a prefix: it is a name block holding the prefix pointer (attribute_ns()).
inline constexpr uint8_t kAttrPrefixed = 1u << 2;
// Bits 3..4: the namespace a producer gave a prefixed attribute without a declaration (the
// HTML parser's foreign attributes, "xlink:href" on SVG), as an index into the few URIs it
// uses (attribute_given_namespace()); 0 = none, resolve the prefix through the scope.
inline constexpr unsigned kAttrGivenNsShift = 3;
inline constexpr uint8_t kAttrGivenNsMask = 3u << kAttrGivenNsShift;

// Longest attribute value and name a record holds; longer ones are refused where records are
// made (a value as long as a text node's longest text, a name of 16 MiB).
inline constexpr std::size_t kMaxAttributeValueLength = UINT32_MAX;
inline constexpr std::size_t kMaxAttributeNameLength = (std::size_t{1} << 24) - 1;

// The first bytes of a prefixed attribute's name block, read through attribute_ns(): only the
// prefix; a URI given without a declaration is the kAttrGivenNs code of the flags.
struct AttributeNamespaceRef {
    const char* prefix; // the attribute name's prefix (NUL-terminated copy)
};

// Element flags.
// The extension's namespace_uri_cache is the element's own namespace, given when it was made
// (HTML foreign content: svg and math), not resolved from declarations: no change retires it.
inline constexpr uint8_t kElementOwnNamespace = 0x10;
// The element's name is a name block holding the prefix before the local name (see
// MorvaneElement); without it the element has no prefix.
inline constexpr uint8_t kElementPrefixed = 0x08;
inline constexpr uint8_t kElementAttrIndexed = 0x20;
// The parser's raw attributes are read again from the start tag in the document's source text
// (see core/raw_attributes.h) instead of being kept in the extension.
inline constexpr uint8_t kElementRawFromSource = 0x40;

} // namespace morvane

// Most attributes have no prefix, so the prefix of a prefixed one is not a field: its name is a
// name block (see MorvaneElement), the prefix pointer and then the qualified name, made once per
// distinct name (kAttrPrefixed, read through attribute_ns()). Names never change once a record
// is made.
struct MorvaneAttribute {
    const char* name;  // full (qualified) name
    const char* value; // never NULL once made ("" for empty)
    MorvaneAttribute* next; // chain order is document order

    // The previous attribute; the first attribute's `prev` is the last one, so the element
    // needs no tail link and both ends stay one load away (attribute_prev() reads it as a
    // sibling link). NULL while detached.
    MorvaneAttribute* prev;
    MorvaneElement* owner;     // the element; also the way to the document
    uint32_t value_length;     // bytes of `value`, at most kMaxAttributeValueLength
    uint32_t name_length : 24; // bytes of `name`, at most kMaxAttributeNameLength
    uint8_t attr_flags;        // kAttr* bits
};

// The element's local name is in `name`, its length in the header's `name_length`. A prefixed
// element (kElementPrefixed) keeps its prefix in the eight bytes just before the local name: the
// name block is [prefix pointer][local name, NUL], made once per distinct qualified name by the
// parsers, so no element pays a field for prefixes most documents never use. Read it with
// element_prefix(), set names only through element_set_name(). The last child is the first
// child's `prev`, and the number of child elements is counted on request
// (element_child_elements()): neither needs a field here.
struct MorvaneElement : MorvaneNode {
    MorvaneDocument* doc; // owning document, never changes: one load from any element
    const char* name;   // local name; a name block's local part when kElementPrefixed is set
    MorvaneNode* first_child; // its `prev` is the last child
    MorvaneAttribute* first_attribute; // its `prev` is the last attribute
    morvane::ElementExtensionLink extension; // rarely used data, made on demand
    uint32_t attribute_count; // the attribute index takes over past 8
    // Source offsets of the ends of the start tag and of the end tag (the same for <e/>), as
    // the parser met them; 0 = not recorded (end_end: never closed).
    uint32_t start_end;
    uint32_t end_end;
    uint16_t name_hash;    // element_name_hash of `name`: name tests skip most strcmp calls
    uint8_t element_flags; // kElement* bits
    uint8_t reserved;      // free: the record is 96 bytes with or without it
};

namespace morvane {

// A text node. Its bytes (NUL-terminated, never NULL once made) are read through
// text_content() and changed only through text_set_content() and leaf_store_string().
// The parser's text read in place is most of the text of a parsed document, and its bytes are
// already in the document's source text at the node's own offset (source_pos - 1): such a node
// is a bare TextNode marked kTextInSource, and pays no pointer. Every other text node (made by
// calls, copies, the HTML parser, replacement texts, runs that had to be rewritten) is a
// StoredTextNode that points at its bytes. A text read in place that is changed later keeps
// its record; its new bytes go in a table of its document (kTextMoved), because writing over
// the source text would move the lines and columns of every node after it.
struct TextNode : MorvaneNode {};

struct StoredTextNode : TextNode {
    const char* content;
};

// Comments, CDATA sections and entity references share one layout: `text` is the comment text,
// the CDATA text or the entity name.
struct TextLeafNode : MorvaneNode {
    const char* text;
};

struct PiNode : MorvaneNode {
    const char* target;
    const char* data; // NULL when the instruction has no data
};

struct DocumentNode : MorvaneNode {};

} // namespace morvane

// A doctype is held by its document and never linked into child lists.
struct MorvaneDoctype : MorvaneNode {
    const char* name;
    const char* public_id; // NULL when absent
    const char* system_id;
    const char* internal_subset;
};

inline MorvaneParentLink& MorvaneParentLink::operator=(MorvaneElement* parent) noexcept {
    // NULL leaves the document in the link: a node taken out of a tree still knows it
    if (parent)
        bits = reinterpret_cast<uintptr_t>(parent);
    else if (bits && !(bits & 1))
        bits = reinterpret_cast<uintptr_t>(reinterpret_cast<MorvaneElement*>(bits)->doc) | 1;
    return *this;
}

inline MorvaneDocument* MorvaneParentLink::document() const noexcept {
    if (bits & 1) return reinterpret_cast<MorvaneDocument*>(bits & ~uintptr_t{1});
    return bits ? reinterpret_cast<MorvaneElement*>(bits)->doc : nullptr;
}

namespace morvane {

// The element's prefix: NULL for none, "" for a name written ":local"; see MorvaneElement.
inline const char* element_prefix(const MorvaneElement* e) noexcept {
    if (!(e->element_flags & kElementPrefixed)) return nullptr;
    const char* prefix;
    std::memcpy(&prefix, e->name - sizeof prefix, sizeof prefix);
    return prefix;
}

// The prefix as a view (empty for none and for ""), and whether the element has a non-empty one.
inline std::string_view element_prefix_view(const MorvaneElement* e) noexcept {
    const char* prefix = element_prefix(e);
    return prefix ? std::string_view(prefix) : std::string_view();
}
inline bool element_has_prefix(const MorvaneElement* e) noexcept {
    const char* prefix = element_prefix(e);
    return prefix && prefix[0];
}

// The stored bytes of a name block for `prefix` (not NULL) and a local name: the prefix
// pointer, then the local name; kNameBlockLocal is where the local name starts. Parsers
// intern these bytes so that repeated names share one block.
inline constexpr std::size_t kNameBlockLocal = sizeof(const char*);

// The element's own declaration list (see ElementExtensionLink), NULL when it has none.
inline NamespaceDeclList* element_decl_list(const MorvaneElement* e) noexcept {
    const uintptr_t bits = e->extension.bits;
    if (bits & 1) return reinterpret_cast<NamespaceDeclList*>(bits & ~uintptr_t{1});
    return bits ? reinterpret_cast<ElementExtension*>(bits)->namespace_decls : nullptr;
}
// The element's own declarations in order of addition.
inline std::span<const NamespaceDecl> element_namespace_decls(const MorvaneElement* e) noexcept {
    const NamespaceDeclList* l = element_decl_list(e);
    return l ? std::span<const NamespaceDecl>(l->items(), l->count)
             : std::span<const NamespaceDecl>();
}
// Makes `list` (NULL for none) the element's declaration list.
inline void element_store_decl_list(MorvaneElement* e, NamespaceDeclList* list) noexcept {
    if (ElementExtension* ext = e->extension)
        ext->namespace_decls = list;
    else
        e->extension.bits = list ? reinterpret_cast<uintptr_t>(list) | 1 : 0;
}

// The last child (the first child's `prev`), and a node's previous sibling.
inline MorvaneNode* element_last_child(const MorvaneElement* e) noexcept {
    return e->first_child ? e->first_child->prev : nullptr;
}
inline MorvaneNode* node_prev(const MorvaneNode* n) noexcept {
    const MorvaneElement* p = n->parent;
    return p && p->first_child == n ? nullptr : n->prev;
}

// The element's last attribute (the first one's `prev`), and an attribute's previous sibling.
inline MorvaneAttribute* element_last_attribute(const MorvaneElement* e) noexcept {
    return e->first_attribute ? e->first_attribute->prev : nullptr;
}
inline MorvaneAttribute* attribute_prev(const MorvaneAttribute* a) noexcept {
    return a->owner && a->owner->first_attribute == a ? nullptr : a->prev;
}

// The namespace reference of a prefixed attribute (the start of its name block), else NULL.
inline const AttributeNamespaceRef* attribute_ns(const MorvaneAttribute* a) noexcept {
    if (!(a->attr_flags & kAttrPrefixed)) return nullptr;
    return reinterpret_cast<const AttributeNamespaceRef*>(a->name - kNameBlockLocal);
}

// The namespaces a producer may give a prefixed attribute without a declaration, by their
// kAttrGivenNs code (1..3); NULL for 0.
inline constexpr const char* kAttrGivenNamespaces[4] = {nullptr, "http://www.w3.org/1999/xlink",
                                                        "http://www.w3.org/XML/1998/namespace",
                                                        "http://www.w3.org/2000/xmlns/"};

// The namespace a producer gave the attribute (see kAttrGivenNsMask), else NULL.
inline const char* attribute_given_namespace(const MorvaneAttribute* a) noexcept {
    return kAttrGivenNamespaces[(a->attr_flags & kAttrGivenNsMask) >> kAttrGivenNsShift];
}

// Gives a prefixed attribute one of the namespaces of kAttrGivenNamespaces (compared by
// content); false, and nothing changed, when the attribute has no prefix or `uri` is another.
inline bool attribute_give_namespace(MorvaneAttribute* a, std::string_view uri) noexcept {
    if (!(a->attr_flags & kAttrPrefixed)) return false;
    for (unsigned code = 1; code < 4; ++code) {
        if (uri != kAttrGivenNamespaces[code]) continue;
        a->attr_flags =
            static_cast<uint8_t>((a->attr_flags & ~kAttrGivenNsMask) | (code << kAttrGivenNsShift));
        return true;
    }
    return false;
}

// The node's owning document (NULL only for a record never given one).
inline MorvaneDocument* node_doc(const MorvaneNode* n) noexcept {
    return n->kind == NodeKind::element ? static_cast<const MorvaneElement*>(n)->doc
                                        : n->parent.document();
}

inline MorvaneElement* as_element(MorvaneNode* n) noexcept {
    return n && n->kind == NodeKind::element ? static_cast<MorvaneElement*>(n) : nullptr;
}
inline const MorvaneElement* as_element(const MorvaneNode* n) noexcept {
    return n && n->kind == NodeKind::element ? static_cast<const MorvaneElement*>(n) : nullptr;
}

// Kinds that can be children of an element.
inline bool is_child_kind(NodeKind k) noexcept {
    switch (k) {
    case NodeKind::element:
    case NodeKind::text:
    case NodeKind::comment:
    case NodeKind::cdata:
    case NodeKind::pi:
    case NodeKind::entity_ref: return true;
    default: return false;
    }
}

// Hash of an element's local name: h = 0x811C; h = ((h ^ b) * 0x193) mod 2^16.
inline uint16_t element_name_hash(const char* p, std::size_t n) noexcept {
    uint32_t h = 0x811C;
    for (std::size_t i = 0; i < n; ++i) h = ((h ^ static_cast<unsigned char>(p[i])) * 0x193u) & 0xFFFFu;
    return static_cast<uint16_t>(h);
}

// 15-bit hash of an attribute name, never 0.
uint16_t attr_hash15(const char* p, std::size_t n) noexcept;

// ---- Tree primitives ----------------------------------------------------------------------
// Every change of a child list goes through these, so that links stay consistent: a node is
// detached (parent, next and prev all NULL) before it is linked anywhere else.

// Links `child` (detached) as the last child of `parent`. Inline: parsers call it per node.
inline void tree_append_child(MorvaneElement* parent, MorvaneNode* child) noexcept;
// Links `child` (detached) as the first child of `parent`.
void tree_prepend_child(MorvaneElement* parent, MorvaneNode* child) noexcept;
// Links `child` (detached) before `ref`, a child of `parent`.
void tree_insert_before(MorvaneElement* parent, MorvaneNode* child, MorvaneNode* ref) noexcept;
// Unlinks `child` from its parent element, leaving it detached.
void tree_unlink_child(MorvaneNode* child) noexcept;

// First child element, next sibling element.
inline MorvaneElement* tree_first_element_child(const MorvaneElement* e) noexcept {
    for (MorvaneNode* n = e->first_child; n; n = n->next)
        if (n->kind == NodeKind::element) return static_cast<MorvaneElement*>(n);
    return nullptr;
}
inline MorvaneElement* tree_next_element_sibling(const MorvaneNode* e) noexcept {
    for (MorvaneNode* n = e->next; n; n = n->next)
        if (n->kind == NodeKind::element) return static_cast<MorvaneElement*>(n);
    return nullptr;
}

// Document order successor of `n` inside the subtree of `root` (pre-order, iterative).
inline MorvaneNode* tree_next_in_subtree(const MorvaneNode* n, const MorvaneNode* root) noexcept {
    if (n->kind == NodeKind::element) {
        if (MorvaneNode* c = static_cast<const MorvaneElement*>(n)->first_child) return c;
    }
    while (n && n != root) {
        if (n->next) return n->next;
        n = n->parent;
    }
    return nullptr;
}

// Raises an element's change stamp (children, name or attributes changed).
inline void bump_change_stamp(MorvaneElement* e) noexcept { e->state += kChangeStampStep; }

inline void tree_append_child(MorvaneElement* parent, MorvaneNode* child) noexcept {
    child->parent = parent;
    child->next = nullptr;
    if (MorvaneNode* first = parent->first_child) {
        MorvaneNode* last = first->prev;
        child->prev = last;
        last->next = child;
        first->prev = child;
    } else {
        child->prev = child; // alone: first and last
        parent->first_child = child;
    }
    bump_change_stamp(parent);
    if (parent->extension) ++parent->extension->child_list_stamp;
}

// The sizes every parsed document pays per node (x86-64). A change here is a change of memory
// per input byte: measure it (bench/parse_compare.sh) before moving these numbers.
static_assert(sizeof(MorvaneNode) == 40, "node header: kind, state, source_pos, length, 3 links");
static_assert(sizeof(MorvaneElement) == 96);
static_assert(sizeof(TextNode) == 40, "text read in place: the header alone");
static_assert(sizeof(StoredTextNode) == 48, "other text: the header and a pointer");
static_assert(sizeof(NamespaceDeclList) % alignof(NamespaceDecl) == 0 &&
                  alignof(NamespaceDeclList) >= 2,
              "items follow the header; bit 0 tags the link");
static_assert(sizeof(TextLeafNode) == 48);
static_assert(sizeof(MorvaneAttribute) == 48, "5 links, value length, name length and flags");
static_assert(sizeof(AttributeNamespaceRef) == kNameBlockLocal,
              "a prefixed attribute's name block starts with its namespace reference");
static_assert(offsetof(MorvaneNode, kind) == 0, "callers read the kind as the first word");

} // namespace morvane
