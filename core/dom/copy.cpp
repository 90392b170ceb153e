// The one copy engine: element subtrees and leaf nodes copied into a (possibly other)
// document. Nothing of a copy points into its source, so the source may be freed first.
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/text/entities.h"
#include "core/runtime/heap.h"
#include "core/dom/namespaces.h"
#include "core/dom/node_build.h"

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
    const char* prefix = element_prefix(src);
    if (prefix) {
        prefix = prefix[0] ? arena.intern(prefix, std::strlen(prefix)) : arena.copy("", 0);
        if (!prefix) return nullptr;
    }
    if (!element_set_name(e, prefix, src->name, std::strlen(src->name))) return nullptr;
    if ((src->element_flags & kElementOwnNamespace) &&
        !element_set_own_namespace(e, src->extension->namespace_uri_cache))
        return nullptr;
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
                c->value_length = static_cast<uint32_t>(decoded_length); // no longer than `value`
                c->attr_flags =
                    static_cast<uint8_t>((a->attr_flags & ~kAttrRawRefs & ~kAttrPrefixed) |
                                         (c->attr_flags & kAttrPrefixed));
            }
        }
        if (!c) {
            c = attribute_new(target, std::string_view(a->name, a->name_length), value);
            if (!c) return nullptr;
            // The copy's value is a plain copy, never a value block of the target.
            c->attr_flags =
                static_cast<uint8_t>((a->attr_flags & ~kAttrOwnsValue & ~kAttrPrefixed) |
                                     (c->attr_flags & kAttrPrefixed));
        }
        element_append_attribute(e, c);
    }
    for (const NamespaceDecl& d : element_namespace_decls(src)) {
        if (!element_add_namespace_decl(e, view(d.prefix), d.prefix == nullptr, view(d.uri)))
            return nullptr;
    }
    return e;
}

// Declares on `copy` the bindings from outside `src` that its subtree uses. Sets keep this
// linear in the prefixes used and the declarations above `src`, however many there are.
bool carry_outside_bindings(const MorvaneElement* src, MorvaneElement* copy) noexcept {
    if (!src->parent) return true;
    try {
        Vector<std::string_view> used; // in order of first use
        HashSet<std::string_view> wanted;
        auto note = [&](std::string_view p) {
            if (p != "xml" && wanted.insert(p).second) used.push_back(p);
        };
        for (const MorvaneNode* n = src; n; n = tree_next_in_subtree(n, src)) {
            const MorvaneElement* e = as_element(n);
            if (!e) continue;
            note(view(element_prefix(e)));
            for (const MorvaneAttribute* a = e->first_attribute; a; a = a->next)
                if (attribute_ns(a)) note(view(attribute_ns(a)->prefix));
        }
        for (const NamespaceDecl& d : element_namespace_decls(copy)) wanted.erase(view(d.prefix));
        // The nearest binding of each prefix; on one element only its first declaration counts.
        HashMap<std::string_view, const NamespaceDecl*> found;
        for (const MorvaneElement* anc = src->parent; anc && found.size() < wanted.size();
             anc = anc->parent) {
            for (const NamespaceDecl& d : element_namespace_decls(anc))
                if (wanted.count(view(d.prefix))) found.emplace(view(d.prefix), &d);
        }
        for (std::string_view prefix : used) {
            auto hit = found.find(prefix);
            if (hit == found.end()) continue;
            // An empty default URI adds nothing: unprefixed names are then in no namespace.
            if (prefix.empty() && view(hit->second->uri).empty()) continue;
            if (!element_add_namespace_decl(copy, prefix, prefix.empty(), view(hit->second->uri)))
                return false;
        }
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace

MorvaneNode* leaf_copy(const MorvaneNode* src, MorvaneDocument* target) noexcept {
    switch (src->kind) {
    case NodeKind::text: {
        auto* s = static_cast<const TextNode*>(src);
        // The copy always carries its exact length, whatever the source relied on.
        const char* content = text_content(s);
        std::size_t length = !content                         ? 0
                             : (s->state & kStateLengthExact) ? s->length
                                                              : std::strlen(content);
        TextNode* c = text_node_new(target, content, length);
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

namespace {

char* copy_declaration_string(const char* s, bool* failed) noexcept {
    if (!s) return nullptr;
    char* c = heap_strdup(s);
    if (!c) *failed = true;
    return c;
}

} // namespace

MorvaneDocument* document_copy(const MorvaneDocument* source) noexcept {
    MorvaneDocument* doc = document_new();
    if (!doc) return nullptr;
    bool failed = false;
    doc->version = copy_declaration_string(source->version, &failed);
    doc->encoding = copy_declaration_string(source->encoding, &failed);
    doc->standalone = source->standalone;
    doc->has_declaration = source->has_declaration;
    doc->strict = source->strict;
    // The top-level list in order: the root's copy in its place, comments and PIs as they are.
    // Text or references at the top level have no place in a well-formed copy.
    for (const MorvaneNode* n = source->first_top; n && !failed; n = n->next) {
        MorvaneNode* c = nullptr;
        if (n->kind == NodeKind::element) {
            if (n != source->root) continue;
            MorvaneElement* root = element_deep_copy(source->root, doc);
            doc->root = root;
            c = root;
        } else if (n->kind == NodeKind::comment || n->kind == NodeKind::pi) {
            c = leaf_copy(n, doc);
        }
        if (!c) {
            failed = true;
            break;
        }
        top_append(doc, c);
    }
    if (!failed && source->root && !doc->root) { // a root outside the list: copied all the same
        doc->root = element_deep_copy(source->root, doc);
        if (doc->root)
            top_append(doc, doc->root);
        else
            failed = true;
    }
    if (failed) {
        document_free(doc);
        return nullptr;
    }
    return doc;
}

} // namespace morvane
