// Node constructors, the attribute and namespace-declaration records, and the tree primitives
// that every change of a child list goes through.
#include "core/dom/node_build.h"

#include <cstring>
#include <type_traits>

namespace morvane {

// Hashes the bytes with fnv1a32, mixes the high bits into the low ones with shifts and a multiply,
// and keeps the low 15 bits. A mixed value whose low 15 bits are all zero gives 1, so the result
// is never 0.
uint16_t attr_hash15(const char* p, std::size_t n) noexcept {
    uint32_t x = fnv1a32(p, n);
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    auto h = static_cast<uint16_t>(x & 0x7FFFu);
    return h ? h : 1;
}

namespace {

// Returns NULL when there is no document, no arena, or the arena cannot make the record. The
// parent link starts as the tagged document, so node_doc() works on the new node before it is
// linked anywhere. Elements also get their own `doc` field.
template <class T> T* node_make(MorvaneDocument* doc, NodeKind kind) noexcept {
    if (!doc || !doc->arena) return nullptr;
    T* n = doc->arena->make<T>();
    if (!n) return nullptr;
    n->kind = kind;
    n->parent.set_document(doc);
    if constexpr (std::is_same_v<T, MorvaneElement>) n->doc = doc;
    return n;
}

// The length cap is checked only when bytes are given; with NULL bytes the stored length is 0. A
// failed copy returns NULL even though the record was already made in the arena.
TextLeafNode* text_leaf_new(MorvaneDocument* doc, NodeKind kind, const char* bytes,
                            std::size_t length) noexcept {
    if (bytes && length > kMaxTextLength) return nullptr;
    auto* n = node_make<TextLeafNode>(doc, kind);
    if (!n) return nullptr;
    n->text = doc->arena->copy(bytes, length);
    if (!n->text) return nullptr;
    n->length = bytes ? static_cast<uint32_t>(length) : 0;
    return n;
}

} // namespace

// Returns a pointer 8 bytes into the block, so element_prefix() and attribute_ns() read the prefix
// pointer just before the name. For example, prefix "svg" with local "rect" gives n = 8 + 4 = 12,
// which takes the interned path. A 300-byte local gives n = 308, which gets its own 309-byte block
// and is shared with no other element.
const char* element_name_block(Arena& arena, const char* prefix, const char* local,
                               std::size_t local_length) noexcept {
    // The block's bytes are the prefix pointer, the local name and its NUL; interned like any
    // name, so elements of one qualified name share it (the prefix is interned too).
    constexpr std::size_t kStack = 256;
    const std::size_t n = kNameBlockLocal + local_length;
    // The interning key includes the prefix pointer's bytes, so the same local name under two
    // different prefix pointers gives two separate blocks.
    if (n <= kStack && arena.interning()) {
        char bytes[kStack];
        std::memcpy(bytes, &prefix, kNameBlockLocal);
        std::memcpy(bytes + kNameBlockLocal, local, local_length);
        const char* block = arena.intern(bytes, n);
        return block ? block + kNameBlockLocal : nullptr;
    }
    auto* block = static_cast<char*>(arena.alloc(n + 1));
    if (!block) return nullptr;
    std::memcpy(block, &prefix, kNameBlockLocal);
    std::memcpy(block + kNameBlockLocal, local, local_length);
    block[n] = '\0';
    return block + kNameBlockLocal;
}

// The hash and `name_length` cover only the local part, because name tests compare local names. A
// NULL prefix stores a plain interned name and clears kElementPrefixed, so element_prefix() stops
// reading before it.
bool element_set_name(MorvaneElement* e, const char* prefix, const char* local,
                      std::size_t local_length) noexcept {
    Arena& arena = *e->doc->arena;
    const char* name = prefix ? element_name_block(arena, prefix, local, local_length)
                              : arena.intern(local, local_length);
    if (!name) return false;
    e->name = name;
    e->name_length = static_cast<uint32_t>(local_length);
    e->name_hash = element_name_hash(local, local_length);
    if (prefix)
        e->element_flags |= kElementPrefixed;
    else
        e->element_flags &= static_cast<uint8_t>(~kElementPrefixed);
    return true;
}

// Splits at the first colon. For "svg:rect" (length 8) the colon is at index 3, giving prefix
// "svg" and local "rect" of length 8 - 3 - 1 = 4. A trailing colon such as "a:" keeps the whole
// text as an unprefixed local name.
MorvaneElement* element_new(MorvaneDocument* doc, const char* name, std::size_t length) noexcept {
    if (!name || length == 0) return nullptr;
    auto* e = node_make<MorvaneElement>(doc, NodeKind::element);
    if (!e) return nullptr;
    Arena& arena = *doc->arena;
    // Split "prefix:local" without touching the stored text: interned names are shared.
    const char* colon = static_cast<const char*>(std::memchr(name, ':', length));
    if (colon && colon != name + length - 1) {
        std::size_t prefix_length = static_cast<std::size_t>(colon - name);
        // For a name written ":local" the prefix is an empty copy, which element_prefix() reports
        // as "" rather than NULL.
        const char* prefix = prefix_length ? arena.intern(name, prefix_length) : arena.copy("", 0);
        if (!prefix) return nullptr;
        if (!element_set_name(e, prefix, colon + 1, length - prefix_length - 1)) return nullptr;
        return e;
    }
    if (!element_set_name(e, nullptr, name, length)) return nullptr;
    return e;
}

// Always makes a StoredTextNode with its own copy of the bytes. The state is set to exactly
// kStateLengthExact, so the node is never kTextInSource.
TextNode* text_node_new(MorvaneDocument* doc, const char* bytes, std::size_t length) noexcept {
    if (bytes && length > kMaxTextLength) return nullptr;
    auto* n = node_make<StoredTextNode>(doc, NodeKind::text);
    if (!n) return nullptr;
    n->content = doc->arena->copy(bytes, length);
    if (!n->content) return nullptr;
    n->length = bytes ? static_cast<uint32_t>(length) : 0;
    n->state = kStateLengthExact;
    return n;
}

// Keeps the caller's pointer without copying, so those bytes must live as long as the node. NULL
// bytes read as "" with length 0.
TextNode* text_node_wrap(MorvaneDocument* doc, const char* bytes, std::size_t length) noexcept {
    if (bytes && length > kMaxTextLength) return nullptr;
    auto* n = node_make<StoredTextNode>(doc, NodeKind::text);
    if (!n) return nullptr;
    n->content = bytes ? bytes : "";
    n->length = bytes ? static_cast<uint32_t>(length) : 0;
    n->state = kStateLengthExact;
    return n;
}

namespace {

// The bytes of a document's texts read in place and changed since (kTextMoved), by node. A
// moved text without an entry reads as "": emptying a text (white-space stripping empties
// many) needs no entry. Looked up only, never walked, so the order of entries is no concern.
struct MovedTexts {
    // The node's current bytes. The node owns the block here only while its state has
    // kNodeOwnsValue.
    HashMap<const MorvaneNode*, const char*> bytes;
};

// NULL until moved_texts_obtain() first makes the table for this document.
MovedTexts* moved_texts(const MorvaneDocument* doc) noexcept {
    return static_cast<MovedTexts*>(doc->moved_texts.data);
}

// The table lives on the heap, and the document's slot is given a deleter that heap_deletes it. If
// the allocation fails, this returns NULL and leaves the slot untouched.
MovedTexts* moved_texts_obtain(MorvaneDocument* doc) noexcept {
    if (MovedTexts* table = moved_texts(doc)) return table;
    auto* table = heap_new<MovedTexts>();
    if (table)
        doc->moved_texts.set(table, [](void* p) { heap_delete(static_cast<MovedTexts*>(p)); });
    return table;
}

// Stores n bytes (a copy) as the new text of a text read in place; see leaf_store_string.
bool moved_text_store(MorvaneDocument* doc, TextNode* t, const char* text, std::size_t n) noexcept {
    // Entries start as nullptr, so store_value sees an empty slot for a node stored for the first
    // time.
    MovedTexts* table = moved_texts_obtain(doc);
    if (!table) return false;
    try {
        auto [it, added] = table->bytes.try_emplace(t, nullptr);
        // the node owns a value block only while its entry holds one
        if (!store_value(*doc->arena, it->second, t->state, kNodeOwnsValue, text, n)) {
            // An entry added for this call is removed again on failure. Because kTextMoved is not
            // set yet, the node still reads its source bytes.
            if (added) table->bytes.erase(it);
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Set only after the bytes are stored, so a node never reads from a table entry that failed to
    // fill.
    t->state |= kTextMoved;
    return true;
}

} // namespace

// Returns "" when the node has no document, the document has no table, or the node has no entry.
// This is how emptied texts read.
const char* text_moved_content(const TextNode* t) noexcept {
    const MorvaneDocument* doc = node_doc(t);
    const MovedTexts* table = doc ? moved_texts(doc) : nullptr;
    if (!table) return "";
    auto it = table->bytes.find(t);
    return it == table->bytes.end() ? "" : it->second;
}

// Stores the caller's pointer without copying it. For a text read in place, the pointer goes into
// the document's table; an empty text, or a node without a document, just drops any existing
// entry.
bool text_set_content(TextNode* t, const char* bytes, std::size_t length) noexcept {
    if (length > kMaxTextLength) return false;
    if (!(t->state & kTextInSource)) {
        static_cast<StoredTextNode*>(t)->content = bytes;
    } else if (MorvaneDocument* doc = node_doc(t); length == 0 || !doc) {
        // no entry: a moved text without one reads as ""
        if (MovedTexts* table = doc ? moved_texts(doc) : nullptr) table->bytes.erase(t);
    } else {
        MovedTexts* table = moved_texts_obtain(doc);
        if (!table) return false;
        try {
            table->bytes.insert_or_assign(t, bytes);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    if (t->state & kTextInSource) t->state |= kTextMoved;
    t->length = static_cast<uint32_t>(length);
    // kNodeOwnsValue is cleared because the caller's bytes are not a value block. Leaving it set
    // would let the next store_value write over memory that belongs to the caller.
    t->state = (t->state & ~kNodeOwnsValue) | kStateLengthExact;
    return true;
}

TextLeafNode* comment_node_new(MorvaneDocument* doc, const char* bytes, std::size_t length) noexcept {
    return text_leaf_new(doc, NodeKind::comment, bytes, length);
}

TextLeafNode* cdata_node_new(MorvaneDocument* doc, const char* bytes, std::size_t length) noexcept {
    return text_leaf_new(doc, NodeKind::cdata, bytes, length);
}

// An entity reference must have a non-empty name, unlike comments and CDATA sections, which may be
// empty.
TextLeafNode* entity_ref_node_new(MorvaneDocument* doc, const char* name, std::size_t length) noexcept {
    if (!name || length == 0) return nullptr;
    return text_leaf_new(doc, NodeKind::entity_ref, name, length);
}

// A PI needs a non-empty target. For target "xml-stylesheet" (14 bytes) and data "href='a'" (8
// bytes), total = 14 + 1 + 8 + 1 = 24. Empty data adds no bytes, and `data` is not written.
PiNode* pi_node_new(MorvaneDocument* doc, std::string_view target, std::string_view data) noexcept {
    if (target.empty()) return nullptr;
    auto* n = node_make<PiNode>(doc, NodeKind::pi);
    if (!n) return nullptr;
    // Target and data share one buffer: target, NUL, data, NUL.
    std::size_t total = target.size() + 1 + (data.empty() ? 0 : data.size() + 1);
    auto* buf = static_cast<char*>(doc->arena->alloc(total));
    if (!buf) return nullptr;
    std::memcpy(buf, target.data(), target.size());
    buf[target.size()] = '\0';
    n->target = buf;
    if (!data.empty()) {
        char* d = buf + target.size() + 1;
        std::memcpy(d, data.data(), data.size());
        d[data.size()] = '\0';
        n->data = d;
    }
    return n;
}

// Only the name is copied here; the public id, system id and internal subset are left as the arena
// made them.
MorvaneDoctype* doctype_node_new(MorvaneDocument* doc, std::string_view name) noexcept {
    if (name.empty()) return nullptr;
    auto* n = node_make<MorvaneDoctype>(doc, NodeKind::doctype);
    if (!n) return nullptr;
    n->name = doc->arena->copy(name);
    return n->name ? n : nullptr;
}

// `text` must be NUL-terminated because its length comes from strlen; NULL stores the empty text.
// Kinds other than text, comment, CDATA and PI, entity references included, return false.
bool leaf_store_string(MorvaneNode* node, const char* text, bool pi_target) noexcept {
    if (!node_doc(node) || !node_doc(node)->arena) return false;
    Arena& arena = *node_doc(node)->arena;
    const std::size_t n = text ? std::strlen(text) : 0;
    if (n > kMaxTextLength) return false;
    switch (node->kind) {
    case NodeKind::text: {
        auto* t = static_cast<TextNode*>(node);
        // A text read in place cannot be rewritten in the source without moving later offsets, so
        // its new bytes go into the moved-text table.
        if (t->state & kTextInSource) {
            if (!moved_text_store(node_doc(node), t, text, n)) return false;
        } else if (!store_value(arena, static_cast<StoredTextNode*>(t)->content, node->state,
                                kNodeOwnsValue, text, n)) {
            return false;
        }
        t->length = static_cast<uint32_t>(n);
        t->state |= kStateLengthExact;
        return true;
    }
    case NodeKind::comment:
    case NodeKind::cdata: {
        auto* c = static_cast<TextLeafNode*>(node);
        if (!store_value(arena, c->text, node->state, kNodeOwnsValue, text, n)) return false;
        // Only the text's length is kept in the header. The PI case below updates no length,
        // because `length` is 0 on PI nodes.
        c->length = static_cast<uint32_t>(n);
        return true;
    }
    case NodeKind::pi: {
        // A PI made by its constructor keeps target and data in one shared buffer, which is
        // never a value block: each string gets a block of its own on its first change.
        auto* p = static_cast<PiNode*>(node);
        // The target and the data each carry their own ownership bit, because each gets its own
        // value block on its first change.
        if (pi_target) return store_value(arena, p->target, node->state, kNodeOwnsTarget, text, n);
        return store_value(arena, p->data, node->state, kNodeOwnsValue, text, n);
    }
    default:
        return false;
    }
}

// Until now the link may have held a tagged declaration list. That list is read before the link is
// overwritten and then moved into the new extension, so the element keeps its declarations.
ElementExtension* element_extension_obtain(MorvaneElement* e) noexcept {
    if (!e) return nullptr;
    if (ElementExtension* ext = e->extension) return ext;
    if (!e->doc || !e->doc->arena) return nullptr;
    NamespaceDeclList* decls = element_decl_list(e); // held by the link until now
    auto* ext = e->doc->arena->make<ElementExtension>();
    if (!ext) return nullptr;
    ext->namespace_decls = decls;
    e->extension.bits = reinterpret_cast<uintptr_t>(ext);
    return ext;
}

namespace {

// A record with every field written once (no zero fill first: a parser makes one per
// attribute); a `prefixed` name is a name block.
MorvaneAttribute* attribute_record(Arena& arena, const char* name, std::size_t name_length,
                                   bool prefixed, const char* value,
                                   std::size_t value_length) noexcept {
    if (name_length > kMaxAttributeNameLength || value_length > kMaxAttributeValueLength)
        return nullptr;
    // Placement construction writes every field once. All links and the owner start as NULL,
    // meaning detached. The 24-bit mask never cuts anything, because the length was checked above.
    void* p = arena.alloc(sizeof(MorvaneAttribute));
    if (!p) return nullptr;
    auto* a = new (p) MorvaneAttribute{name,
                                       value,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       static_cast<uint32_t>(value_length),
                                       static_cast<uint32_t>(name_length) & 0xFFFFFFu,
                                       prefixed ? kAttrPrefixed : uint8_t{0}};
    return a;
}

} // namespace

// Unlike an element's name block, this one holds the whole qualified name after the prefix
// pointer. For "xlink:href", the colon is at 5, the prefix is "xlink", the block is
// [pointer]["xlink:href"], and name_length is 10. A trailing colon still counts as a prefix here.
MorvaneAttribute* attribute_new(MorvaneDocument* doc, std::string_view name,
                                std::string_view value) noexcept {
    if (!doc || !doc->arena || name.empty()) return nullptr;
    if (name.size() > kMaxAttributeNameLength || value.size() > kMaxAttributeValueLength)
        return nullptr;
    Arena& arena = *doc->arena;
    const std::size_t colon = name.find(':');
    const char* stored_name;
    if (colon == std::string_view::npos) {
        stored_name = arena.intern(name.data(), name.size());
    } else {
        // A leading colon gives the literal "" as the prefix, without interning it.
        const char* prefix = colon ? arena.intern(name.data(), colon) : "";
        stored_name =
            prefix ? element_name_block(arena, prefix, name.data(), name.size()) : nullptr;
    }
    const char* stored_value = arena.copy(value);
    if (!stored_name || !stored_value) return nullptr;
    return attribute_record(arena, stored_name, name.size(), colon != std::string_view::npos,
                            stored_value, value.size());
}

// The caller passes a name and value already stored in the arena. `prefixed` must be true only
// when the name is a name block, because attribute_ns() reads the 8 bytes before it.
MorvaneAttribute* attribute_new_stored(MorvaneDocument* doc, const char* name, uint32_t name_length,
                                       bool prefixed, const char* value,
                                       std::size_t value_length) noexcept {
    return attribute_record(*doc->arena, name, name_length, prefixed, value, value_length);
}

// `a` must be on e's chain. With chain A, B, C (where A.prev is C): unlinking A makes B first with
// B.prev = C; unlinking C sets B.next to NULL and A.prev to B. `owner` is left as it was.
void element_unlink_attribute(MorvaneElement* e, MorvaneAttribute* a) noexcept {
    MorvaneAttribute* first = e->first_attribute;
    if (a == first) {
        e->first_attribute = a->next;
        if (a->next) a->next->prev = a->prev; // the new first keeps the last
    } else {
        a->prev->next = a->next;
        if (a->next)
            a->next->prev = a->prev;
        else
            first->prev = a->prev; // a was the last
    }
    a->next = a->prev = nullptr;
    --e->attribute_count;
}

const NamespaceDecl* element_add_namespace_decl(MorvaneElement* e, std::string_view prefix,
                                                bool default_namespace,
                                                std::string_view uri) noexcept {
    Arena& arena = *e->doc->arena;
    const char* p = nullptr;
    // A default declaration, or an empty prefix, is stored with a NULL prefix, which is how the
    // default namespace is recorded.
    if (!default_namespace && !prefix.empty()) {
        p = arena.intern(prefix.data(), prefix.size());
        if (!p) return nullptr;
    }
    // An empty URI is stored as the literal "", which undeclares the prefix.
    const char* u = uri.empty() ? "" : arena.intern(uri.data(), uri.size());
    if (!u) return nullptr;
    return element_link_namespace_decl(e, p, u);
}

// A capacity of 0 makes the list exactly as large as `decls`, the shared form that is never grown.
// The items follow the header directly, and their alignment is guaranteed by a static_assert in
// the header.
NamespaceDeclList* namespace_decl_list_new(Arena& arena, std::span<const NamespaceDecl> decls,
                                           uint32_t capacity) noexcept {
    const std::size_t room = capacity ? capacity : decls.size();
    auto* list = static_cast<NamespaceDeclList*>(
        arena.alloc(sizeof(NamespaceDeclList) + room * sizeof(NamespaceDecl)));
    if (!list) return nullptr;
    list->count = static_cast<uint32_t>(decls.size());
    list->capacity = capacity;
    if (!decls.empty()) std::memcpy(list->items(), decls.data(), decls.size_bytes());
    return list;
}

namespace {

// The element's list, made its own (with room for one more) when it is shared or full.
NamespaceDeclList* own_decl_list(MorvaneElement* e, uint32_t room_for) noexcept {
    NamespaceDeclList* list = element_decl_list(e);
    // A shared list has capacity 0, so it is copied before any write whenever room_for is at least
    // 1.
    if (list && list->capacity >= room_for) return list;
    const uint32_t count = list ? list->count : 0;
    // The new capacity is at least 2, at least room_for, and otherwise twice the count. A shared
    // list of 3 with room_for 4 gets 6; a full own list of 2 with room_for 3 gets 4; no list with
    // room_for 1 gets 2. The old list is left unchanged for any elements that share it.
    const uint32_t capacity = room_for < 2 ? 2 : (room_for > count * 2 ? room_for : count * 2);
    NamespaceDeclList* own =
        namespace_decl_list_new(*e->doc->arena,
                                list ? std::span<const NamespaceDecl>(list->items(), count)
                                     : std::span<const NamespaceDecl>(),
                                capacity);
    if (own) element_store_decl_list(e, own);
    return own;
}

} // namespace

const NamespaceDecl* element_link_namespace_decl(MorvaneElement* e, const char* prefix,
                                                 const char* uri) noexcept {
    const auto count = static_cast<uint32_t>(element_namespace_decls(e).size());
    NamespaceDeclList* list = own_decl_list(e, count + 1);
    if (!list) return nullptr;
    // own_decl_list() guarantees room for count + 1 entries, so this write stays inside the list.
    NamespaceDecl* d = list->items() + list->count++;
    d->prefix = prefix;
    d->uri = uri;
    e->doc->has_namespace_decls = 1;
    // Raising the epoch retires every extension's namespace_uri_cache that was filled under the
    // old epoch.
    ++e->doc->namespace_epoch;
    return d;
}

// The list is linked as it is, without a copy. Writers later copy it first only when its capacity
// is 0.
void element_share_namespace_decls(MorvaneElement* e, NamespaceDeclList* list) noexcept {
    element_store_decl_list(e, list);
    e->doc->has_namespace_decls = 1;
    ++e->doc->namespace_epoch;
}

bool element_remove_namespace_decl_at(MorvaneElement* e, std::size_t index) noexcept {
    NamespaceDeclList* list = element_decl_list(e);
    // An index out of range changes nothing and returns true; false comes only from a failed copy.
    if (!list || index >= list->count) return true;
    if (list->count == 1) {
        // Removing the last declaration clears the link: either the extension's list pointer or
        // the tagged link itself.
        element_store_decl_list(e, nullptr);
    } else {
        if (list->capacity == 0) {
            // A shared list is copied before the memmove, so the other elements that share it keep
            // their declarations.
            list = own_decl_list(e, list->count);
            if (!list) return false;
        }
        NamespaceDecl* items = list->items();
        std::memmove(items + index, items + index + 1,
                     (list->count - index - 1) * sizeof(NamespaceDecl));
        --list->count;
    }
    ++e->doc->namespace_epoch;
    return true;
}

// "xml" always resolves to its namespace. Otherwise the nearest ancestor that declares the prefix
// wins, and within one element the first matching entry in list order wins. A declaration with an
// empty URI resolves to NULL.
const char* namespace_lookup(const MorvaneElement* e, std::string_view prefix) noexcept {
    if (prefix == "xml") return kXmlNamespace;
    // A document that never had a declaration binds nothing: no walk up a deep tree.
    if (e && e->doc && !e->doc->has_namespace_decls) return nullptr;
    // Reading `parent` gives NULL once the link holds the document tag, so the walk stops at the
    // top element.
    for (; e; e = e->parent) {
        const NamespaceDeclList* list = element_decl_list(e);
        if (!list) continue;
        for (const NamespaceDecl& d : std::span<const NamespaceDecl>(list->items(), list->count)) {
            std::string_view p = d.prefix ? std::string_view(d.prefix) : std::string_view();
            if (p == prefix) return d.uri && d.uri[0] ? d.uri : nullptr;
        }
    }
    return nullptr;
}

// ---- Tree primitives ----------------------------------------------------------------------

void tree_prepend_child(MorvaneElement* parent, MorvaneNode* child) noexcept {
    // An empty list goes through append, which makes the child its own `prev` as both first and
    // last child.
    if (!parent->first_child) {
        tree_append_child(parent, child);
        return;
    }
    tree_insert_before(parent, child, parent->first_child);
}

// `ref` must be a child of `parent`, and `child` must be detached.
void tree_insert_before(MorvaneElement* parent, MorvaneNode* child, MorvaneNode* ref) noexcept {
    child->parent = parent;
    child->next = ref;
    // When `ref` is the first child, ref->prev is the last child, so the new first child inherits
    // the tail link.
    child->prev = ref->prev; // before the first: the last child, which the new first keeps
    if (parent->first_child == ref)
        parent->first_child = child;
    else
        ref->prev->next = child;
    ref->prev = child;
    bump_change_stamp(parent);
    if (parent->extension) ++parent->extension->child_list_stamp;
}

void tree_unlink_child(MorvaneNode* child) noexcept {
    MorvaneElement* parent = child->parent;
    // A node without a parent element is left alone. That includes top-level nodes, whose document
    // list is not changed here.
    if (!parent) return;
    MorvaneNode* first = parent->first_child;
    if (child == first) {
        parent->first_child = child->next;
        if (child->next) child->next->prev = child->prev; // the new first keeps the last
    } else {
        child->prev->next = child->next;
        if (child->next)
            child->next->prev = child->prev;
        else
            first->prev = child->prev; // child was the last
    }
    // Assigning NULL through the link keeps the document (via the old parent's `doc`), so the
    // detached node still finds its owner.
    child->parent = nullptr;
    child->next = child->prev = nullptr;
    bump_change_stamp(parent);
    if (parent->extension) ++parent->extension->child_list_stamp;
}

namespace {

// The checks every leaf setter makes before it stores.
Status leaf_check(const MorvaneNode* node, NodeKind kind, const char** reason) noexcept {
    *reason = nullptr;
    // `reason` is cleared first, so it stays NULL when the node passes every check.
    if (!node) {
        *reason = "NULL node";
        return Status::null_argument;
    }
    if (node->kind != kind) {
        *reason = "node of another kind";
        return Status::invalid_argument;
    }
    if (!node_doc(node) || !node_doc(node)->arena) {
        *reason = "node has no document";
        return Status::invalid_argument;
    }
    return Status::ok;
}

} // namespace

// Every failure from leaf_store_string() is reported as no_memory.
Status leaf_set_text(MorvaneNode* node, NodeKind kind, const char* text,
                     const char** reason) noexcept {
    MORVANE_TRY(leaf_check(node, kind, reason));
    return leaf_store_string(node, text, false) ? Status::ok : Status::no_memory;
}

// Part 0 replaces the PI's target; any other part replaces its data.
Status pi_set_part(MorvaneNode* node, int part, const char* text, const char** reason) noexcept {
    MORVANE_TRY(leaf_check(node, NodeKind::pi, reason));
    return leaf_store_string(node, text, part == 0) ? Status::ok : Status::no_memory;
}

} // namespace morvane
