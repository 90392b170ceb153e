// The one copy engine: element subtrees and leaf nodes copied into a (possibly other)
// document. Nothing of a copy points into its source, so the source may be freed first.
#include <cstring>
#include <string_view>
#include <vector>

#include "core/entities.h"
#include "core/node_build.h"

namespace morvane {

namespace {

std::string_view view(const char* s) noexcept {
    return s ? std::string_view(s) : std::string_view();
}

// The element with its name, prefix, attributes and own namespace declarations; no children.
MorvaneElement* shallow_copy(const MorvaneElement* src, MorvaneDocument* target) noexcept {
    if (!src->name || !src->name[0]) return nullptr; // a nameless element cannot be written back
    auto* e = target->arena->make<MorvaneElement>();
    if (!e) return nullptr;
    Arena& arena = *target->arena;
    e->kind = NodeKind::element;
    e->doc = target;
    const std::size_t name_length = std::strlen(src->name);
    e->name = arena.intern(src->name, name_length);
    if (!e->name) return nullptr;
    if (src->prefix) {
        e->prefix = src->prefix[0] ? arena.intern(src->prefix, std::strlen(src->prefix))
                                   : arena.copy("", 0);
        if (!e->prefix) return nullptr;
    }
    e->name_length = static_cast<uint32_t>(name_length);
    e->name_hash = element_name_hash(src->name, name_length);
    for (const MorvaneAttribute* a = src->first_attribute; a; a = a->next) {
        if (!a->name || a->name_length == 0) continue;
        std::string_view value =
            a->value ? std::string_view(a->value, a->value_length) : std::string_view();
        MorvaneAttribute* c = nullptr;
        if (a->attr_flags & kAttrRawRefs) {
            // Decoded into the copy, leaving the source as it is. A value that cannot be decoded
            // now (strict mode) keeps its mark, so the copy reads exactly as the source does.
            std::size_t decoded_length = 0;
            if (char* decoded = entity_decode_span(value, &arena, &decoded_length)) {
                c = attribute_new(target, std::string_view(a->name, a->name_length), {});
                if (!c) return nullptr;
                c->value = decoded;
                c->value_length = decoded_length;
                c->attr_flags = static_cast<uint16_t>(a->attr_flags & ~kAttrRawRefs);
            }
        }
        if (!c) {
            c = attribute_new(target, std::string_view(a->name, a->name_length), value);
            if (!c) return nullptr;
            c->attr_flags = a->attr_flags;
        }
        element_append_attribute(e, c);
    }
    if (src->extension) {
        for (const NamespaceDecl* d = src->extension->namespace_decls; d; d = d->next) {
            if (!element_add_namespace_decl(e, view(d->prefix), d->prefix == nullptr, view(d->uri)))
                return nullptr;
        }
    }
    return e;
}

bool declares(const MorvaneElement* e, std::string_view prefix) noexcept {
    if (!e->extension) return false;
    for (const NamespaceDecl* d = e->extension->namespace_decls; d; d = d->next)
        if (view(d->prefix) == prefix) return true;
    return false;
}

// Declares on `copy` the bindings from outside `src` that its subtree uses.
bool carry_outside_bindings(const MorvaneElement* src, MorvaneElement* copy) noexcept {
    if (!src->parent) return true;
    std::vector<std::string_view> used;
    try {
        auto note = [&](std::string_view p) {
            if (p == "xml") return;
            for (std::string_view u : used)
                if (u == p) return;
            used.push_back(p);
        };
        for (const MorvaneNode* n = src; n; n = tree_next_in_subtree(n, src)) {
            const MorvaneElement* e = as_element(n);
            if (!e) continue;
            note(view(e->prefix));
            for (const MorvaneAttribute* a = e->first_attribute; a; a = a->next)
                if (a->ns) note(view(a->ns->prefix));
        }
    } catch (...) {
        return false;
    }
    for (std::string_view prefix : used) {
        if (declares(copy, prefix)) continue;
        for (const MorvaneElement* anc = src->parent; anc; anc = anc->parent) {
            if (!anc->extension) continue;
            const NamespaceDecl* hit = nullptr;
            for (const NamespaceDecl* d = anc->extension->namespace_decls; d; d = d->next) {
                if (view(d->prefix) == prefix) {
                    hit = d;
                    break; // the first declaration of a prefix on an element counts
                }
            }
            if (!hit) continue;
            // An empty default URI adds nothing: unprefixed names are then in no namespace.
            if (!(prefix.empty() && view(hit->uri).empty())) {
                if (!element_add_namespace_decl(copy, prefix, prefix.empty(), view(hit->uri)))
                    return false;
            }
            break;
        }
    }
    return true;
}

} // namespace

MorvaneNode* leaf_copy(const MorvaneNode* src, MorvaneDocument* target) noexcept {
    switch (src->kind) {
    case NodeKind::text: {
        auto* s = static_cast<const TextNode*>(src);
        // The copy always carries its exact length, whatever the source relied on.
        std::size_t length = !s->content                      ? 0
                             : (s->state & kStateLengthExact) ? s->length
                                                              : std::strlen(s->content);
        TextNode* c = text_node_new(target, s->content, length);
        if (c) c->state = kStateLengthExact | (s->state & kStateNoEscape);
        return c;
    }
    case NodeKind::comment: {
        auto* s = static_cast<const TextLeafNode*>(src);
        return comment_node_new(target, s->text, s->length);
    }
    case NodeKind::cdata: {
        auto* s = static_cast<const TextLeafNode*>(src);
        return cdata_node_new(target, s->text, s->length);
    }
    case NodeKind::entity_ref: {
        auto* s = static_cast<const TextLeafNode*>(src);
        return entity_ref_node_new(target, s->text, s->length);
    }
    case NodeKind::pi: {
        auto* s = static_cast<const PiNode*>(src);
        return pi_node_new(target, view(s->target), view(s->data));
    }
    default:
        return nullptr;
    }
}

MorvaneElement* element_deep_copy(const MorvaneElement* src, MorvaneDocument* target) noexcept {
    if (!src || !target || !target->arena) return nullptr;
    MorvaneElement* root = shallow_copy(src, target);
    if (!root || !carry_outside_bindings(src, root)) return nullptr;
    const MorvaneNode* s = src->first_child;
    MorvaneElement* dparent = root;
    while (s) {
        MorvaneNode* c = nullptr;
        if (const MorvaneElement* se = as_element(s))
            c = shallow_copy(se, target);
        else
            c = leaf_copy(s, target);
        if (!c) return nullptr; // what was made stays in the arena, unreachable
        tree_append_child(dparent, c);
        if (const MorvaneElement* se = as_element(s); se && se->first_child) {
            dparent = static_cast<MorvaneElement*>(c);
            s = se->first_child;
            continue;
        }
        while (s != src && !s->next) {
            s = s->parent;
            dparent = dparent->parent;
        }
        if (s == src) break;
        s = s->next;
    }
    return root;
}

} // namespace morvane
