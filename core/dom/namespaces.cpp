// Namespace resolution and declarations of elements. Bindings live in each element's own
// declaration list; xmlns attributes added as plain attributes are listed among an element's
// declarations but bind nothing in scope resolution.
#include "core/dom/namespaces.h"
#include "core/runtime/heap.h"

#include <cstring>
#include <new>
#include <unordered_set>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/node_build.h"

namespace morvane {

namespace {

std::string_view view(const char* s) noexcept {
    return s ? std::string_view(s) : std::string_view();
}

// Calls f(prefix, uri, binds) for each declaration of `e` in enumeration order until f returns
// true; `binds` is false for xmlns attributes, which scope resolution does not read.
// Returns whether f stopped the walk.
template <class F> bool for_each_declaration(MorvaneElement* e, F&& f) {
    for (const NamespaceDecl& d : element_namespace_decls(e))
        if (f(d.prefix, d.uri ? d.uri : "", true)) return true;
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        std::string_view name(a->name, a->name_length);
        if (!is_xmlns_attribute_name(name)) continue;
        // Declared URIs are read decoded: xmlns:p="a&amp;b" binds "a&b".
        if (f(name.size() == 5 ? nullptr : a->name + 6, attribute_read_value(a), false))
            return true;
    }
    return false;
}

// Keeps a resolved URI on the element for as long as the answer cannot change: a structural
// change (the element may have moved into another scope) or any change of a declaration
// anywhere in the document retires it, so the cache never answers from an older state.
void remember_namespace_uri(MorvaneElement* e, ElementExtension* ext, const char* uri) noexcept {
    ext->namespace_uri_cache = uri;
    ext->namespace_cache_stamp = e->doc->mutation_count;
    ext->namespace_cache_epoch = e->doc->namespace_epoch;
}

} // namespace

const char* element_namespace_uri(MorvaneElement* e) noexcept {
    if (const ElementExtension* ext = e->extension;
        ext && ext->namespace_uri_cache &&
        ((e->element_flags & kElementOwnNamespace) ||
         (ext->namespace_cache_stamp == e->doc->mutation_count &&
          ext->namespace_cache_epoch == e->doc->namespace_epoch)))
        return ext->namespace_uri_cache;
    // ":local" carries an empty prefix, which no declaration binds.
    const char* prefix = element_prefix(e);
    if (prefix && !prefix[0]) return nullptr;
    const char* uri = namespace_lookup(e, view(prefix));
    if (!uri) return nullptr;
    // Declarations live as long as the document, so the cache can point at them.
    if (ElementExtension* ext = element_extension_obtain(e)) remember_namespace_uri(e, ext, uri);
    return uri;
}

bool element_set_own_namespace(MorvaneElement* e, const char* uri) noexcept {
    ElementExtension* ext = element_extension_obtain(e);
    if (!ext) return false;
    ext->namespace_uri_cache = uri;
    e->element_flags = static_cast<uint8_t>(e->element_flags | kElementOwnNamespace);
    return true;
}

const char* attribute_prefix_uri(const MorvaneElement* e, std::string_view prefix) noexcept {
    if (prefix.empty() || prefix == "xmlns") return nullptr;
    return namespace_lookup(e, prefix);
}

const char* attribute_prefix(const MorvaneAttribute* a) noexcept {
    const AttributeNamespaceRef* ns = attribute_ns(a);
    if (!ns || !ns->prefix || !a->name) return nullptr;
    if (!std::memchr(a->name, ':', a->name_length)) return nullptr;
    return ns->prefix;
}

const char* attribute_namespace_uri(const MorvaneAttribute* a) noexcept {
    const char* prefix = attribute_prefix(a);
    if (!prefix || !a->owner) return nullptr;
    // a producer that knew the namespace without a declaration (the HTML parser's foreign
    // attributes, "xlink:href" on SVG) stored it
    if (const char* given = attribute_given_namespace(a)) return given;
    return attribute_prefix_uri(a->owner, prefix);
}

std::size_t element_namespace_decl_count(const MorvaneElement* e) noexcept {
    std::size_t n = element_namespace_decls(e).size();
    for (const MorvaneAttribute* a = e->first_attribute; a; a = a->next)
        if (is_xmlns_attribute_name(std::string_view(a->name, a->name_length))) ++n;
    return n;
}

bool element_namespace_decl_at(MorvaneElement* e, std::size_t position,
                               NamespaceDeclView* out) noexcept {
    std::size_t i = 0;
    return for_each_declaration(e, [&](const char* prefix, const char* uri, bool) {
        if (i++ != position) return false;
        out->prefix = prefix;
        out->uri = uri;
        return true;
    });
}

Status element_add_namespace_definition(MorvaneElement* e, const char* prefix,
                                        const char* uri) noexcept {
    std::string_view p = view(prefix);
    std::string_view u = view(uri);
    // Namespaces in XML 1.0 section 3: "xmlns" is never declared, "xml" only to its own URI.
    if (p == "xmlns" || (p == "xml" && u != kXmlNamespace)) return Status::invalid_argument;
    if (!element_add_namespace_decl(e, p, p.empty(), u)) return Status::no_memory;
    return Status::ok;
}

Status element_remove_namespace_definition(MorvaneElement* e, const char* prefix) noexcept {
    std::string_view p = view(prefix);
    const std::span<const NamespaceDecl> decls = element_namespace_decls(e);
    for (std::size_t i = 0; i < decls.size(); ++i) {
        if (p.empty() ? decls[i].prefix != nullptr : view(decls[i].prefix) != p) continue;
        return element_remove_namespace_decl_at(e, i) ? Status::ok : Status::no_memory;
    }
    return Status::not_found;
}

namespace {

// The first default-namespace declaration from `e` outwards, and whether `e` itself holds it.
const char* nearest_default_namespace(MorvaneElement* e, bool* on_element) noexcept {
    for (MorvaneElement* cur = e; cur; cur = cur->parent) {
        const char* found = nullptr;
        for_each_declaration(cur, [&](const char* prefix, const char* uri, bool) {
            if (prefix) return false;
            found = uri;
            return true;
        });
        if (found) {
            *on_element = cur == e;
            return found;
        }
    }
    return nullptr;
}

Status set_no_namespace(MorvaneElement* e) noexcept {
    bool own = false;
    const char* def = nearest_default_namespace(e, &own);
    bool inherited_default = def && def[0];
    // Only the first default declaration of an element counts: a later xmlns="" on the same
    // element could not take the element out of the namespace it declares itself.
    if (inherited_default && own) return Status::invalid_argument;
    // The unprefixed name is stored first, so that nothing has changed when memory runs out.
    const char* local = e->name;
    if (e->element_flags & kElementPrefixed) {
        local = e->doc->arena->intern(e->name, e->name_length);
        if (!local) return Status::no_memory;
    }
    if (inherited_default && !element_add_namespace_decl(e, std::string_view(), true, ""))
        return Status::no_memory;
    e->name = local;
    e->element_flags = static_cast<uint8_t>(e->element_flags & ~kElementPrefixed);
    if (e->extension) e->extension->namespace_uri_cache = nullptr;
    return Status::ok;
}

} // namespace

Status element_set_namespace(MorvaneElement* e, const char* uri) noexcept {
    MorvaneDocument* doc = e->doc;
    if (!doc || !doc->arena) return Status::invalid_argument;
    Status st = Status::ok;
    if (!uri || !uri[0]) {
        st = set_no_namespace(e);
        if (st == Status::ok && (e->element_flags & kElementOwnNamespace)) {
            e->element_flags = static_cast<uint8_t>(e->element_flags & ~kElementOwnNamespace);
            e->extension->namespace_uri_cache = nullptr;
        }
    } else {
        // The nearest declaration of each prefix hides the outer ones: a prefix is usable only
        // where its nearest declaration binds the wanted URI. An xmlns attribute hides too, but
        // is never the answer: resolution does not read it, so the element would report a URI
        // that its prefix does not give.
        std::string_view wanted(uri);
        const char* hit = nullptr;
        try {
            // A set, not a list: scopes may hold very many prefixes.
            HashSet<std::string_view> seen;
            for (MorvaneElement* cur = e; cur && !hit; cur = cur->parent) {
                for_each_declaration(cur, [&](const char* prefix, const char* u, bool binds) {
                    if (!prefix || !prefix[0]) return false;
                    if (!seen.insert(std::string_view(prefix)).second) return false;
                    if (!binds || wanted != u) return false;
                    hit = prefix;
                    return true;
                });
            }
        } catch (const std::bad_alloc&) {
            return Status::no_memory;
        }
        // The xml prefix is bound by definition (Namespaces in XML 1.0 section 3).
        if (!hit && wanted == kXmlNamespace) hit = "xml";
        if (!hit) return Status::not_found;
        ElementExtension* ext = element_extension_obtain(e);
        const char* stored_uri = doc->arena->intern(wanted.data(), wanted.size());
        const char* stored_prefix = doc->arena->intern(hit, std::strlen(hit));
        if (!ext || !stored_uri || !stored_prefix ||
            !element_set_name(e, stored_prefix, e->name, e->name_length))
            return Status::no_memory;
        e->element_flags = static_cast<uint8_t>(e->element_flags & ~kElementOwnNamespace);
        remember_namespace_uri(e, ext, stored_uri);
    }
    if (st != Status::ok) return st;
    bump_change_stamp(e);
    doc->element_index.reset();
    return Status::ok;
}

} // namespace morvane
