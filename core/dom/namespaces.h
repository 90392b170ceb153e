// Namespace questions of the element interface: an element's namespace URI, the URI a prefix
// is bound to in scope, the declarations an element carries (its own declarations plus the
// xmlns attributes it holds), and changes of declarations and of an element's namespace.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/dom/node.h"
#include "core/runtime/status.h"

namespace morvane {

// True for "xmlns" and "xmlns:<prefix>" (Namespaces in XML 1.0 section 3); "xmlnsq" is an
// ordinary attribute name.
inline bool is_xmlns_attribute_name(std::string_view name) noexcept {
    if (name.size() < 5 || name.compare(0, 5, "xmlns") != 0) return false;
    return name.size() == 5 || (name[5] == ':' && name.size() > 6);
}

// The element's namespace URI, resolved from its prefix through the declarations in scope; NULL
// for no namespace. The answer is cached on the element until the tree or any declaration of
// the document changes.
const char* element_namespace_uri(MorvaneElement* e) noexcept;

// Gives `e` a namespace of its own that no declaration or later change alters (HTML foreign
// content); renaming the element drops it. `uri` must outlive the element (static text).
// False when memory runs out.
[[nodiscard]] bool element_set_own_namespace(MorvaneElement* e, const char* uri) noexcept;

// The URI an attribute prefix stands for at `e`: "xml" is always the XML namespace, an empty
// prefix and "xmlns" stand for nothing (NULL), others resolve through the scope.
const char* attribute_prefix_uri(const MorvaneElement* e, std::string_view prefix) noexcept;

// The prefix of a prefixed attribute name, NULL for an unprefixed one.
const char* attribute_prefix(const MorvaneAttribute* a) noexcept;
// The namespace URI of a prefixed attribute, resolved from its element; NULL when the name is
// unprefixed, the attribute has no element or the prefix is unbound.
const char* attribute_namespace_uri(const MorvaneAttribute* a) noexcept;

// One declaration of an element: its own declarations in order of addition, then its xmlns
// attributes in chain order. `prefix` NULL = the default namespace.
struct NamespaceDeclView {
    const char* prefix;
    const char* uri;
};
std::size_t element_namespace_decl_count(const MorvaneElement* e) noexcept;
bool element_namespace_decl_at(MorvaneElement* e, std::size_t position,
                               NamespaceDeclView* out) noexcept;

// `prefix` NULL or "" = the default namespace.
[[nodiscard]] Status element_add_namespace_definition(MorvaneElement* e, const char* prefix,
                                                      const char* uri) noexcept;
[[nodiscard]] Status element_remove_namespace_definition(MorvaneElement* e,
                                                         const char* prefix) noexcept;
// Puts the element into the namespace `uri` (NULL or "" = no namespace).
[[nodiscard]] Status element_set_namespace(MorvaneElement* e, const char* uri) noexcept;

} // namespace morvane
