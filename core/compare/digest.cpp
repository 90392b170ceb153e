// The node digest: leaves hash their text, elements hash their expanded name, their own
// namespace declarations sorted by prefix, their attributes (decoded values) and then the count
// and digests of their children. Elements are walked with an explicit stack, so a subtree of
// any depth is digested without recursion.
#include "core/compare/digest.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/dom/attributes.h"
#include "core/dom/navigation.h"
#include "core/dom/namespaces.h"

namespace morvane {

namespace {

// Each node kind starts from its own value, so a comment and a text node with the same bytes get
// different digests.
constexpr uint64_t kStartElement = 0x9A628A00C5436482ull;
constexpr uint64_t kStartText = 0x9A627B00C5434B05ull;
constexpr uint64_t kStartComment = 0x9A629200C543721Aull;
constexpr uint64_t kStartCdata = 0x9A628400C5435A50ull;
constexpr uint64_t kStartPi = 0x9A627700C5434439ull;

// Elements with up to this many attributes (or declarations) sort them without heap memory.
constexpr std::size_t kInlineEntries = 32;

// NULL and "" give the same empty view, so a missing name, prefix or value digests like an empty
// one.
std::string_view view_of(const char* s) noexcept { return s ? std::string_view(s) : std::string_view(); }

std::string_view leaf_text(const MorvaneNode* n) noexcept {
    auto* t = static_cast<const TextLeafNode*>(n);
    return t->text ? std::string_view(t->text, t->length) : std::string_view();
}

uint64_t leaf_digest(const MorvaneNode* n) noexcept {
    switch (n->kind) {
    case NodeKind::text: return digest_mix_string(kStartText, text_node_bytes(n));
    case NodeKind::comment: return digest_mix_string(kStartComment, leaf_text(n));
    case NodeKind::cdata: return digest_mix_string(kStartCdata, leaf_text(n));
    case NodeKind::pi: {
        auto* p = static_cast<const PiNode*>(n);
        return digest_mix_string(digest_mix_string(kStartPi, view_of(p->target)), view_of(p->data));
    }
    default: return 0; // doctype, entity reference, document node
    }
}

// A scratch array that lives in the frame for small counts and on the heap beyond.
template <class T>
struct SmallArray {
    // Only the first `count` items are meaningful; `items` points at either the inline buffer or
    // the heap vector.
    T inline_items[kInlineEntries];
    Vector<T> heap;
    T* items = inline_items;
    std::size_t count = 0;

    // At most 32 items stay inline; beyond that the vector is sized to n and may throw
    // std::bad_alloc, which node_digest catches. push() has no bound check, so callers reserve the
    // full count before pushing.
    void reserve(std::size_t n) {
        if (n > kInlineEntries) {
            heap.resize(n);
            items = heap.data();
        }
    }
    void push(const T& v) noexcept { items[count++] = v; }
    T* begin() noexcept { return items; }
    T* end() noexcept { return items + count; }
};

struct AttrEntry {
    std::string_view uri;
    std::string_view local;
    std::string_view value;
    uint32_t chain_index;
    // Cleared on every entry after the first with the same (uri, local), so each expanded name is
    // mixed once.
    bool keep;
};

// Ordered by URI, then local name. Unprefixed attributes have an empty URI, so they sort before
// namespaced ones.
bool key_less(const AttrEntry& a, const AttrEntry& b) noexcept {
    if (int c = a.uri.compare(b.uri); c != 0) return c < 0;
    return a.local < b.local;
}
bool key_equal(const AttrEntry& a, const AttrEntry& b) noexcept {
    return a.uri == b.uri && a.local == b.local;
}

uint64_t mix_declarations(uint64_t h, const MorvaneElement* e) {
    const std::span<const NamespaceDecl> own = element_namespace_decls(e);
    if (own.empty()) return h;
    SmallArray<const NamespaceDecl*> decls;
    const std::size_t k = own.size();
    decls.reserve(k);
    for (const NamespaceDecl& d : own) decls.push(&d);
    // Stable: two declarations of one prefix keep their order of addition.
    std::stable_sort(decls.begin(), decls.end(), [](const NamespaceDecl* a, const NamespaceDecl* b) {
        // A NULL prefix (the default declaration) compares as empty and sorts first.
        return view_of(a->prefix) < view_of(b->prefix);
    });
    // The count covers every declaration, duplicate prefixes included, before the pairs are mixed.
    h = digest_mix_u64(h, k);
    for (const NamespaceDecl* d : decls) {
        h = digest_mix_string(h, view_of(d->prefix));
        h = digest_mix_string(h, view_of(d->uri));
    }
    return h;
}

uint64_t mix_attributes(uint64_t h, const MorvaneElement* e, bool chain_order) {
    if (e->attribute_count == 0) return h;
    std::size_t chain_length = 0;
    // The reserve is sized from the walked chain rather than attribute_count, because the walk
    // bounds the number of pushes below.
    for (const MorvaneAttribute* a = e->first_attribute; a; a = a->next) ++chain_length;
    SmallArray<AttrEntry> entries;
    entries.reserve(chain_length);
    uint32_t index = 0;
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        std::string_view name = a->name ? std::string_view(a->name, a->name_length) : std::string_view();
        AttrEntry entry{};
        std::size_t colon = name.find(':');
        if (colon != std::string_view::npos) {
            const char* uri = attribute_namespace_uri(a);
            // A skipped attribute takes no chain_index, so indexes count only the entries kept in
            // the table.
            if (!uri) continue; // unbound prefix (or an xmlns:* attribute): left out
            entry.uri = uri;
            entry.local = name.substr(colon + 1);
        } else {
            entry.local = name;
        }
        // Decoded values: the digest does not depend on whether the value was read before.
        const char* value = attribute_read_value(a);
        // When the stored buffer is returned, its stored length is used; a decoded copy is
        // measured with strlen instead.
        entry.value = std::string_view(value, value == a->value ? a->value_length : std::strlen(value));
        entry.chain_index = index++;
        entry.keep = true;
        entries.push(entry);
    }
    // The same expanded name under two prefixes counts once: the first in chain order.
    SmallArray<AttrEntry*> order;
    order.reserve(entries.count);
    for (AttrEntry& a : entries) order.push(&a);
    std::stable_sort(order.begin(), order.end(),
                     [](const AttrEntry* a, const AttrEntry* b) { return key_less(*a, *b); });
    // After the stable sort, equal keys are adjacent and in chain order. For example, p:x and q:x
    // bound to one URI: the second is marked not kept, and kept is 1.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order.count; ++i) {
        if (i > 0 && key_equal(*order.items[i], *order.items[i - 1]))
            order.items[i]->keep = false;
        else
            ++kept;
    }
    h = digest_mix_u64(h, kept);
    auto mix_entry = [&](const AttrEntry& a) {
        h = digest_mix_string(h, a.uri);
        h = digest_mix_string(h, a.local);
        h = digest_mix_string(h, a.value);
    };
    // In chain order the attribute order changes the digest; otherwise entries are mixed sorted by
    // (uri, local), so reordering attributes leaves it unchanged.
    if (chain_order) {
        for (const AttrEntry& a : entries)
            if (a.keep) mix_entry(a);
    } else {
        for (const AttrEntry* a : order)
            if (a->keep) mix_entry(*a);
    }
    return h;
}

// Everything of an element before its children, and the count of the children that take part.
uint64_t element_head(MorvaneElement* e, int32_t flags) {
    // The prefix is mixed as well as the URI, so one expanded name written under two prefixes
    // digests differently.
    uint64_t h = kStartElement;
    h = digest_mix_string(h, view_of(element_prefix(e)));
    h = digest_mix_string(h, view_of(element_namespace_uri(e)));
    h = digest_mix_string(h, e->name ? std::string_view(e->name, e->name_length) : std::string_view());
    h = mix_declarations(h, e);
    h = mix_attributes(h, e, (flags & kDigestAttrOrder) != 0);
    // m counts exactly the children that node_digest later mixes in, so the child count precedes
    // the child digests.
    uint64_t m = 0;
    bool skip_blank = (flags & kDigestSkipBlankText) != 0;
    for (const MorvaneNode* c = e->first_child; c; c = c->next)
        if (!(skip_blank && is_blank_text_node(c))) ++m;
    return digest_mix_u64(h, m);
}

struct Frame {
    MorvaneElement* element;
    uint64_t h;
    MorvaneNode* next_child;
};

} // namespace

// Reads the environment on each call; an empty value or one starting with '0' leaves the flags
// unchanged.
int32_t digest_flags_with_environment(int32_t flags) noexcept {
    const char* v = std::getenv("MORVANE_DIGEST_ATTR_ORDER");
    if (v && v[0] != '\0' && v[0] != '0') flags |= kDigestAttrOrder;
    return flags;
}

bool is_blank_text_node(const MorvaneNode* n) noexcept {
    if (n->kind != NodeKind::text) return false;
    for (char c : text_node_bytes(n))
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

// Example with `a` holding element `b` (no children) and then a text node: a's head is pushed,
// then b's; b has no children, so it is popped and d_b is mixed into a; the text's leaf digest is
// mixed next; then a is popped and its digest returned.
uint64_t node_digest(MorvaneNode* node, int32_t flags, DigestMemo* memo, bool* failed) noexcept {
    if (!node) return 0;
    if (node->kind != NodeKind::element) return leaf_digest(node);
    uint64_t known = 0;
    // Only the root needs this lookup here; child elements are looked up before they are pushed.
    if (memo && memo->find(node, &known)) return known;
    const bool skip_blank = (flags & kDigestSkipBlankText) != 0;
    try {
        Vector<Frame> stack;
        auto* root = static_cast<MorvaneElement*>(node);
        stack.push_back(Frame{root, element_head(root, flags), root->first_child});
        for (;;) {
            Frame& f = stack.back();
            MorvaneNode* c = f.next_child;
            while (c && skip_blank && is_blank_text_node(c)) c = c->next;
            if (!c) {
                uint64_t d = f.h;
                MorvaneElement* done = f.element;
                stack.pop_back();
                // The entry is stored only once the element is complete, so the memo never holds a
                // partial digest. insert may throw std::bad_alloc, which the handler below
                // catches.
                if (memo && DigestMemo::worth_keeping(done)) memo->insert(done, d);
                if (stack.empty()) return d;
                // The parent's running value absorbs each child digest in document order.
                stack.back().h = digest_mix_u64(stack.back().h, d);
                continue;
            }
            // The frame advances before any push, so when the child frame is popped, work resumes
            // at the next sibling.
            f.next_child = c->next;
            if (c->kind != NodeKind::element) {
                f.h = digest_mix_u64(f.h, leaf_digest(c));
                continue;
            }
            // A recorded element contributes its stored digest, and its subtree is not walked
            // again.
            if (memo && memo->find(c, &known)) {
                f.h = digest_mix_u64(f.h, known);
                continue;
            }
            auto* e = static_cast<MorvaneElement*>(c);
            uint64_t head = element_head(e, flags); // before push_back: `f` may move
            stack.push_back(Frame{e, head, e->first_child});
        }
    } catch (const std::bad_alloc&) {
        // The partial value is dropped. Memo entries written before the shortage remain complete
        // digests.
        if (failed) *failed = true;
        return 0;
    }
}

} // namespace morvane
