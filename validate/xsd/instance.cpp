// The instance walk: the root element against its global declaration, then every element under
// a complex type against its declaration or the local particle that names it, its attributes,
// its children against the type's automaton, and simple values. The walk keeps its own stack,
// so the depth of a document costs no native stack. Every problem is one message; the walk
// never stops early.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/dom/attributes.h"
#include "core/dom/namespaces.h"
#include "core/dom/navigation.h"
#include "validate/xsd/builtin.h"
#include "validate/xsd/identity.h"
#include "validate/xsd/validation.h"

namespace morvane::validate {

namespace {

// Members of a sequence walked when the offending child is looked for.
constexpr int32_t kMaxOffendingMembers = 256;
// Complex types with simple content followed to the simple type of their content.
constexpr int32_t kMaxContentSteps = 32;
// Particle lists open at once in the search for a local declaration.
constexpr std::size_t kMaxParticleLists = 64;

const char* const kNotDeclared = "not declared (strict)";
const char* const kBadValue = "lexical value does not match its type";

bool builtin(const char* name) noexcept {
    return name && std::strncmp(name, "xs:", 3) == 0;
}

// The text of an element: a lone text child read in place, else the joined text.
const char* element_text(MorvaneElement* e) noexcept {
    if (const char* t = node_text_in_place(e)) return t;
    return morvane_element_text(e);
}

bool is_xsi_local(std::string_view local) noexcept {
    return local == "type" || local == "nil" || local == "schemaLocation" ||
           local == "noNamespaceSchemaLocation";
}

bool is_xsi_attribute(const char* uri, std::string_view local) noexcept {
    return uri && std::strcmp(uri, kXsiNamespace) == 0 && is_xsi_local(local);
}

std::string_view local_part(std::string_view name) noexcept {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view local_part(const char* name) noexcept {
    return local_part(std::string_view(name));
}

bool is_namespace_declaration(std::string_view name) noexcept {
    return name.substr(0, 5) == "xmlns" && (name.size() == 5 || name[5] == ':');
}

// One step of the walk: an element checked against its global declaration, a child of a
// complex type (global declaration, else a local particle), or the end of an element's
// children (its assertions and simple content, which come after its descendants' messages).
enum class StepKind : uint8_t { declared, child, finish };

struct Step {
    StepKind kind;
    MorvaneElement* element;
    const XsdComplexType* type; // child: the parent's type (NULL under xs:anyType); finish:
                                // the element's type
    int32_t scope;              // the namespace scope in force at the element
    bool value_given = false;   // finish: the declaration gives a default or fixed value
};

// What validating an element takes from its declaration, global or local.
struct DeclView {
    const char* type_name = nullptr;
    const char* fixed = nullptr;
    bool value_given = false;
    bool nillable = false;
    bool abstract = false;
    uint32_t block = 0;
    const XsdConstraintSet* constraints = nullptr; // its identity constraints, or NULL
};

// The text of an xsi:type or xsi:nil attribute without the blanks around it.
std::string_view trimmed(const char* v) noexcept {
    std::string_view s(v ? v : "");
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' ||
                          s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// An element that declares namespaces, and the scope around it (-1 for none). Elements that
// declare nothing share their parent's scope, so resolving a name costs a walk over declaring
// ancestors only, not over every ancestor.
struct Scope {
    MorvaneElement* element;
    int32_t parent;
};

// What a type name stands for where an element of namespace `uri` uses it, kept by the
// walk for the names it meets (type names are strings of the schema, so the pointer names
// the type).
enum class TypeKind : uint8_t { complex, simple, builtin, any, missing };

struct TypeEntry {
    const char* name = nullptr;
    const char* uri = nullptr;
    TypeKind kind = TypeKind::missing;
    const XsdComplexType* complex = nullptr;
    XsdSimpleType* simple = nullptr;
    XsdBuiltinRef builtin; // kinds builtin and any
};

// How a child of complex type `parent` is validated: against the local declaration of the
// parent's content that takes it, else (a reference, a wildcard or a substitution group took
// it) its global declaration, else not at all. Element names of a parsed document are shared
// by every element of that name, so the name pointer is the key.
struct ChildEntry {
    const XsdComplexType* parent = nullptr;
    const char* name = nullptr;
    const char* uri = nullptr;
    const XsdElementDecl* decl = nullptr;
    const XsdParticle* particle = nullptr; // a local declaration
    bool wildcard = false; // no particle names the child and the parent's content has a wildcard
};

constexpr std::size_t kCacheSlots = 64; // small: the walk clears them for each document

std::size_t slot(const void* a, const void* b, const void* c) noexcept {
    auto h = reinterpret_cast<uintptr_t>(a) * 0x9E3779B97F4A7C15u;
    h ^= reinterpret_cast<uintptr_t>(b) * 0xC2B2AE3D27D4EB4Fu;
    h ^= reinterpret_cast<uintptr_t>(c) * 0x165667B19E3779F9u;
    return static_cast<std::size_t>(h >> 40) % kCacheSlots;
}

// A key is looked for in its slot and the next one, and a new entry takes the first of the two
// that is empty: two keys that share a slot then do not keep evicting each other.
template <class Entry, class Same>
Entry& cache_probe(Entry* table, std::size_t i, Same same, bool* hit) {
    Entry& first = table[i];
    Entry& second = table[(i + 1) % kCacheSlots];
    *hit = true;
    if (same(first)) return first;
    if (same(second)) return second;
    *hit = false;
    return !first.name || second.name ? first : second;
}

struct IdHash {
    std::size_t operator()(const String& s) const noexcept {
        return std::hash<std::string_view>()(std::string_view(s));
    }
};

struct Walk {
    XsdMessageList* list;
    MorvaneXsd* schema;
    Vector<Step> stack;
    Vector<std::string_view> names;
    Vector<const char*> namespaces;
    Vector<MorvaneElement*> children;
    Vector<int32_t> child_scopes;
    Vector<uint8_t> skipped;
    Vector<Scope> scopes;
    XsdMatchScratch* scratch = nullptr;
    TypeEntry types[kCacheSlots] = {};
    ChildEntry child_entries[kCacheSlots] = {};
    // Set while an element that a wildcard admitted is checked: the wildcard's processContents
    // is not read, so its character data is not held against it.
    bool text_unchecked = false;
    HashSet<String, IdHash> ids;                      // the xs:ID values met so far

    const TypeEntry& type_entry(const char* type_name, const char* uri) {
        bool hit = false;
        TypeEntry& t = cache_probe(
            types, slot(type_name, uri, nullptr),
            [&](const TypeEntry& e) { return e.name == type_name && e.uri == uri; }, &hit);
        if (hit) return t;
        t = TypeEntry{type_name, uri, TypeKind::missing, nullptr, nullptr, {}};
        if (builtin(type_name) && std::strcmp(type_name, kXsdAnyType) == 0)
            t.kind = TypeKind::any;
        else if ((t.complex = xsd_find_type(schema, type_name, uri)))
            t.kind = TypeKind::complex;
        else if (builtin(type_name))
            t.kind = TypeKind::builtin;
        else if ((t.simple = xsd_find_simple_type(schema, type_name)))
            t.kind = TypeKind::simple;
        if (t.kind == TypeKind::any || t.kind == TypeKind::builtin)
            t.builtin = xsd_builtin_ref(type_name);
        return t;
    }

    const ChildEntry& child_entry(const XsdComplexType* parent, MorvaneElement* c,
                                  const char* uri) {
        bool hit = false;
        ChildEntry& entry = cache_probe(
            child_entries, slot(parent, c->name, uri),
            [&](const ChildEntry& e) {
                return e.name == c->name && e.parent == parent && e.uri == uri && c->name;
            },
            &hit);
        if (hit) return entry;
        const std::string_view local = xsd_local_name(c);
        // the particles of one content model that take one name declare it alike, so the
        // first of that name is the one that took the child
        const XsdParticle* p = parent ? local_particle(parent, local, uri) : nullptr;
        entry = ChildEntry{parent, c->name, uri, nullptr, nullptr, false};
        if (p && !p->reference)
            entry.particle = p;
        else
            entry.decl = xsd_find_element(schema, local, uri);
        entry.wildcard = !p && parent && local_particle(parent, {}, nullptr) != nullptr;
        return entry;
    }

    int32_t scope_of(MorvaneElement* e, int32_t parent) {
        if (element_namespace_decls(e).empty()) return parent;
        scopes.push_back(Scope{e, parent});
        return static_cast<int32_t>(scopes.size() - 1);
    }

    // The element's namespace URI (NULL for none), read from the declarations in scope.
    const char* namespace_of(MorvaneElement* e, int32_t scope) const {
        const char* prefix = element_prefix(e);
        if (prefix && !prefix[0]) return nullptr;
        return prefix_uri(prefix ? std::string_view(prefix) : std::string_view(), scope);
    }

    // The URI `prefix` (empty: the default namespace) is bound to in `scope`, NULL for none.
    const char* prefix_uri(std::string_view prefix, int32_t scope) const {
        for (int32_t i = scope; i >= 0; i = scopes[static_cast<std::size_t>(i)].parent) {
            const MorvaneElement* a = scopes[static_cast<std::size_t>(i)].element;
            for (const NamespaceDecl& d : element_namespace_decls(a)) {
                const bool match = !prefix.empty() ? d.prefix && prefix == d.prefix
                                                   : !d.prefix || !d.prefix[0];
                if (match) return d.uri && d.uri[0] ? d.uri : nullptr;
            }
        }
        if (prefix == "xml") return kXmlNamespace;
        return nullptr;
    }

    // ---- simple values ----

    enum class ValueFault : uint8_t { none, lexical, assertion };

    // What is wrong with one value of type `type_name`, if anything; `*id` tells whether the
    // type is xs:ID or derived from it.
    ValueFault value_fault(const char* type_name, const char* value, MorvaneElement* element,
                           bool* id) {
        *id = false;
        for (int32_t step = 0; type_name && step <= kMaxContentSteps; ++step) {
            const TypeEntry& type = type_entry(type_name, nullptr);
            if (type.kind == TypeKind::builtin || type.kind == TypeKind::any) {
                *id = std::strcmp(type_name, "xs:ID") == 0;
                return xsd_check_builtin_ref(type.builtin, value) ? ValueFault::none
                                                                  : ValueFault::lexical;
            }
            if (XsdSimpleType* t =
                    type.simple ? type.simple : xsd_find_simple_type(schema, type_name)) {
                *id = t->chain_ready && !t->chain_from_list && t->chain_root &&
                      std::strcmp(t->chain_root, "xs:ID") == 0;
                if (!xsd_check_simple_type(schema, t, value, 0)) return ValueFault::lexical;
                // a value of the right form that fails an assertion gets that message only
                if (schema->version_11 &&
                    !xsd_check_assertion_facets(schema, t, value, list->document, element))
                    return ValueFault::assertion;
                return ValueFault::none;
            }
            type_name = simple_content_of(type_name);
        }
        return ValueFault::none;
    }

    // Checks one value against type `type_name`; false (message appended) when it fails. The
    // item shown is `item`, or the element's name when `item` is NULL.
    bool check_simple_value(const char* type_name, const char* value, const char* kind,
                            const char* item, MorvaneElement* element) {
        bool id = false;
        const ValueFault fault = value_fault(type_name, value, element, &id);
        if (!item && element) item = morvane_element_name(element);
        if (fault == ValueFault::none) {
            if (id) check_unique_id(value, kind, item, element);
            return true;
        }
        if (fault == ValueFault::assertion)
            xsd_report_plain(list, kind, item ? item : "?", "assertion failed");
        else if (element)
            xsd_report(list, element, kind, item, kBadValue);
        else
            xsd_report_plain(list, kind, item, kBadValue);
        return false;
    }

    // An xs:ID value (white space collapsed) must not repeat within the document.
    void check_unique_id(const char* value, const char* kind, const char* item,
                         MorvaneElement* element) {
        String collapsed;
        for (const char* p = value; *p; ++p) {
            const bool space = *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r';
            if (!space)
                collapsed.push_back(*p);
            else if (!collapsed.empty() && collapsed.back() != ' ')
                collapsed.push_back(' ');
        }
        if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
        if (ids.insert(collapsed).second) return;
        String text("duplicate ID value '");
        text.append(collapsed).append("'");
        if (element)
            xsd_report(list, element, kind, item, text.c_str());
        else
            xsd_report_plain(list, kind, item ? item : "?", text.c_str());
    }

    // Character data other than white space among the children of element-only or empty
    // content: reported once, after the content message.
    void check_character_data(MorvaneElement* e, const XsdComplexType* k) {
        if (k->mixed || k->simple_content_type || text_unchecked) return;
        for (const MorvaneNode* n = e->first_child; n; n = n->next) {
            if (n->kind != NodeKind::text && n->kind != NodeKind::cdata) continue;
            for (char c : text_node_bytes(n)) {
                if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
                xsd_report(list, e, "element", morvane_element_name(e),
                           "character data is not allowed in element-only content");
                return;
            }
        }
    }

    // The content type of a complex type with simple content named `type_name` (a simple
    // content extending another such type names that type as its base), or NULL.
    const char* simple_content_of(const char* type_name) {
        for (int32_t i = 0; i < kMaxContentSteps; ++i) {
            const XsdComplexType* k = xsd_find_type(schema, type_name, nullptr);
            if (!k || !k->simple_content_type ||
                std::strcmp(k->simple_content_type, type_name) == 0)
                return nullptr;
            type_name = k->simple_content_type;
            if (builtin(type_name) || xsd_find_simple_type(schema, type_name)) return type_name;
        }
        return nullptr;
    }

    // Keeps the simple type a node was validated against, for identity-constraint fields.
    void note_type(const void* node, const char* type_name) {
        if (list->node_types && type_name) (*list->node_types)[node] = type_name;
    }

    // ---- attributes ----

    // The name of a use, its length kept when validation was prepared.
    static std::string_view use_name(const XsdAttributeUse* u) {
        return u->name_length ? std::string_view(u->name, u->name_length)
                              : std::string_view(u->name);
    }

    // The attribute's qualified name (attributes keep its length).
    static std::string_view attribute_name(const MorvaneAttribute* a) {
        return a->name ? std::string_view(a->name, a->name_length) : std::string_view();
    }

    void check_attributes(MorvaneElement* e, const XsdAttributeSet* set) {
        if (set) {
            for (const XsdAttributeUse* u = set->uses; u; u = u->next) {
                if (!u->name || u->prohibited) continue;
                const std::string_view use = use_name(u);
                // the attribute of that exact name, else the first whose local part it is
                MorvaneAttribute* a = nullptr;
                for (MorvaneAttribute* b = e->first_attribute; b && !a; b = b->next)
                    if (attribute_name(b) == use) a = b;
                if (!a)
                    for (MorvaneAttribute* b = e->first_attribute; b; b = b->next)
                        if (local_part(attribute_name(b)) == use) {
                            a = b;
                            break;
                        }
                if (!a) {
                    if (u->required)
                        xsd_report(list, e, "attribute", u->name, "required but absent");
                    continue;
                }
                const char* value = morvane_attribute_get_value(e, a);
                note_type(a, u->type_name);
                check_simple_value(u->type_name, value, "attribute", u->name, e);
                if (u->fixed && !xsd_same_value(schema, u->type_name, value, u->fixed))
                    xsd_report(list, e, "attribute", u->name,
                               "value does not match the fixed value");
            }
        }
        for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
            const std::string_view qname = attribute_name(a);
            if (is_namespace_declaration(qname)) continue;
            const std::string_view local = local_part(qname);
            // the namespace is looked up only for the names that need it
            if (is_xsi_local(local) && is_xsi_attribute(attribute_namespace_uri(a), local))
                continue;
            if (set && admitted(set, a, qname, local)) continue;
            const String item(local);
            xsd_report(list, e, "attribute", item.c_str(), kNotDeclared);
        }
    }

    bool admitted(const XsdAttributeSet* set, const MorvaneAttribute* a, std::string_view name,
                  std::string_view local) {
        for (const XsdAttributeUse* u = set->uses; u; u = u->next)
            if (u->name && !u->prohibited && (local == use_name(u) || name == use_name(u)))
                return true;
        if (!set->own_wildcard && !set->inherited_wildcard) return false;
        const char* uri = attribute_namespace_uri(a);
        const char* tns = schema->target_namespace;
        if (set->own_wildcard &&
            xsd_wildcard_admits(
                set->own_wildcard,
                set->own_wildcard_target_namespace ? set->own_wildcard_target_namespace : tns, uri))
            return true;
        return set->inherited_wildcard &&
               xsd_wildcard_admits(set->inherited_wildcard,
                                   set->inherited_wildcard_target_namespace
                                       ? set->inherited_wildcard_target_namespace
                                       : tns,
                                   uri);
    }

    // ---- content ----

    // The first child that the members of a sequence cannot take in order, or NULL.
    MorvaneElement* offending_child(const XsdParticle* sequence) {
        const XsdParticle* m = sequence->children;
        int32_t members = 0;
        for (std::size_t i = 0; i < children.size();) {
            if (!m || members >= kMaxOffendingMembers) return children[i];
            if (m->kind == XsdParticleKind::element && m->name && names[i] == m->name) {
                ++i;
                m = m->next;
                ++members;
            } else if (m->min_occurs != 0) {
                return children[i];
            } else {
                m = m->next;
                ++members;
            }
        }
        return nullptr;
    }

    void report_content(MorvaneElement* e, MorvaneElement* offending) {
        const char* name = morvane_element_name(e);
        if (offending) {
            char text[256];
            std::snprintf(text, sizeof text, "children do not match the content model (at '%s')",
                          morvane_element_name(offending));
            xsd_report(list, e, "element", name, text);
        } else {
            xsd_report(list, e, "element", name, "children do not match the content model");
        }
    }

    // Gathers the element children of `e` into the parallel arrays.
    void gather(MorvaneElement* e, int32_t scope) {
        names.clear();
        namespaces.clear();
        children.clear();
        child_scopes.clear();
        for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
            const int32_t cs = scope_of(c, scope);
            names.push_back(xsd_local_name(c));
            namespaces.push_back(namespace_of(c, cs));
            children.push_back(c);
            child_scopes.push_back(cs);
        }
    }

    void check_content(MorvaneElement* e, const XsdComplexType* k, int32_t scope) {
        gather(e, scope);
        if (!k->content) {
            // a type without particle admits no element children
            if (!children.empty()) report_content(e, children.front());
            check_character_data(e, k);
            return;
        }
        skipped.assign(children.size(), 0);
        if (xsd_match_content(schema, k, schema->target_namespace, names.data(), namespaces.data(),
                              names.size(), scratch, skipped.data()) == 0) {
            // the child the match stopped at; when the children ran out first, the member walk
            const std::size_t stop = xsd_match_stop(scratch);
            report_content(e, k->content->kind != XsdParticleKind::sequence ? nullptr
                              : stop < children.size()                    ? children[stop]
                                                                          : offending_child(k->content));
        }
        check_character_data(e, k);
        // the children, first child on top; those a skipping wildcard took are not validated
        for (std::size_t i = children.size(); i-- > 0;)
            if (!skipped[i])
                stack.push_back(Step{StepKind::child, children[i], k, child_scopes[i]});
    }

    // xs:anyType: any attribute and any content. Attributes and children with a global
    // declaration are validated against it; other children are taken as xs:anyType in turn.
    void any_content(MorvaneElement* e, int32_t scope) {
        for (MorvaneAttribute* a = e->first_attribute; a; a = morvane_attribute_next(a)) {
            const char* name = morvane_attribute_get_name(a);
            if (is_namespace_declaration(name)) continue;
            const XsdAttributeUse* u = xsd_find_global_attribute(schema, local_part(name));
            if (!u) continue;
            const char* value = morvane_attribute_get_value(e, a);
            note_type(a, u->type_name);
            check_simple_value(u->type_name, value, "attribute", u->name, e);
            if (u->fixed && !xsd_same_value(schema, u->type_name, value, u->fixed))
                xsd_report(list, e, "attribute", u->name, "value does not match the fixed value");
        }
        gather(e, scope);
        for (std::size_t i = children.size(); i-- > 0;)
            stack.push_back(Step{StepKind::child, children[i], nullptr, child_scopes[i]});
    }

    // ---- elements ----

    // `e` against the type named `type_name`. A nilled element keeps only its attribute
    // checks; an empty text is checked against a simple type unless the declaration gives a
    // default or fixed value, which then stands for it.
    void validate_against_type(MorvaneElement* e, int32_t scope, const char* uri,
                               const char* type_name, bool nilled = false,
                               bool value_given = false) {
        const TypeEntry& type = type_entry(type_name, uri);
        if (type.kind == TypeKind::any) {
            any_content(e, scope);
            return;
        }
        if (const XsdComplexType* k = type.complex) {
            if (k->abstract) {
                char text[300];
                std::snprintf(text, sizeof text, "type '%s' is abstract", k->name);
                xsd_report(list, e, "element", morvane_element_name(e), text);
                return;
            }
            check_attributes(e, k->attributes);
            if (k->simple_content_type) note_type(e, k->simple_content_type);
            if (nilled) return;
            stack.push_back(Step{StepKind::finish, e, k, scope, value_given});
            check_content(e, k, scope);
            return;
        }
        if (type.kind == TypeKind::missing) {
            xsd_report(list, e, "element", morvane_element_name(e), "type not found in the schema");
            return;
        }
        // a simple type: no attributes, no element children
        check_attributes(e, nullptr);
        note_type(e, type_name);
        if (nilled) return;
        if (MorvaneElement* c = tree_first_element_child(e)) report_content(e, c);
        const char* text = element_text(e);
        if (*text || !value_given) check_simple_value(type_name, text, "element", nullptr, e);
    }

    // The type an xsi:type attribute names, when it is the declared type or validly derived
    // from it; NULL (message appended) when it names no type or one that may not stand in.
    const char* instance_type(MorvaneElement* e, int32_t scope, const char* uri,
                              const char* written, const char* declared, uint32_t block) {
        const std::string_view qname = trimmed(written);
        const std::size_t colon = qname.find(':');
        const std::string_view prefix =
            colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
        const String local(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
        const char* ns = prefix_uri(prefix, scope);
        XsdTypeRef named;
        const char* name = nullptr;
        if (ns && std::strcmp(ns, kXsdNamespace) == 0) {
            const String full = String("xs:") + local;
            name = named.builtin = xsd_builtin_name(full);
        } else if (!local.empty() && (colon == std::string_view::npos || ns)) {
            // the type's expanded name: its namespace must be the one the prefix gives
            auto in_ns = [ns](const char* type_ns) {
                return std::strcmp(type_ns ? type_ns : "", ns ? ns : "") == 0;
            };
            const XsdComplexType* k = xsd_find_type(schema, local.c_str(), ns);
            const XsdSimpleType* t = k ? nullptr : xsd_find_simple_type(schema, local.c_str());
            if (k && in_ns(k->namespace_uri))
                name = (named.complex = k)->name;
            else if (t && in_ns(t->namespace_uri))
                name = (named.simple = t)->name;
        }
        char text[300];
        const String shown(qname);
        if (!name) {
            std::snprintf(text, sizeof text, "xsi:type '%s' names no type in the schema",
                          shown.c_str());
            xsd_report(list, e, "element", morvane_element_name(e), text);
            return nullptr;
        }
        const XsdTypeRef base = xsd_type_ref(schema, declared, uri);
        const uint32_t blocked = block | (base.complex ? base.complex->block : 0);
        if (!xsd_type_derives(schema, named, base, blocked)) {
            std::snprintf(text, sizeof text,
                          "xsi:type '%s' is not validly derived from the declared type '%s'",
                          shown.c_str(), declared);
            xsd_report(list, e, "element", morvane_element_name(e), text);
            return nullptr;
        }
        return name;
    }

    // `e` against a declaration: abstract, xsi:type, xsi:nil, the fixed value, then its type.
    void validate_view(MorvaneElement* e, int32_t scope, const char* uri, const DeclView& v) {
        const char* name = morvane_element_name(e);
        if (v.abstract) {
            xsd_report(list, e, "element", name,
                       "the declaration is abstract: only a member of its substitution group "
                       "may appear");
            return;
        }
        const char* type_name = v.type_name;
        if (MorvaneAttribute* a = element_find_attribute_ns(e, kXsiNamespace, "type")) {
            type_name =
                instance_type(e, scope, uri, attribute_read_value(a), type_name, v.block);
            if (!type_name) return;
        }
        bool nilled = false;
        if (MorvaneAttribute* a = element_find_attribute_ns(e, kXsiNamespace, "nil")) {
            const std::string_view value = trimmed(attribute_read_value(a));
            nilled = value == "true" || value == "1";
            if (!nilled && value != "false" && value != "0") {
                xsd_report(list, e, "attribute", "xsi:nil", kBadValue);
            } else if (nilled && !v.nillable) {
                xsd_report(list, e, "element", name, "not nillable, yet xsi:nil is true");
                nilled = false;
            } else if (nilled) {
                if (v.fixed)
                    xsd_report(list, e, "element", name,
                               "nilled, but the declaration has a fixed value");
                if (tree_first_element_child(e) || *element_text(e))
                    xsd_report(list, e, "element", name, "nilled, yet not empty");
            }
        }
        // identity constraints hold for the elements of the declaration that carries them
        if (v.constraints) list->identity_elements.emplace(e, v.constraints);
        if (v.fixed && !nilled) {
            const char* text = element_text(e);
            if (*text && !xsd_same_value(schema, type_name, text, v.fixed))
                xsd_report_plain(list, "element", name, "content does not match the fixed value");
        }
        validate_against_type(e, scope, uri, type_name, nilled, v.value_given);
    }

    void validate_element(MorvaneElement* e, int32_t scope) {
        const std::string_view local = xsd_local_name(e);
        if (local.empty()) return;
        const char* uri = namespace_of(e, scope);
        validate_declared(e, scope, uri, xsd_find_element(schema, local, uri));
    }

    // `e` against its global declaration `d` (NULL: not declared).
    void validate_declared(MorvaneElement* e, int32_t scope, const char* uri,
                           const XsdElementDecl* d) {
        if (!d) {
            xsd_report(list, e, "element", morvane_element_name(e), kNotDeclared);
            return;
        }
        const char* type_name = xsd_element_type(schema, d);
        if (d->alternatives) {
            if (const char* chosen = xsd_choose_alternative(d, list->document, e)) {
                // "xs:" names a built-in, a bare name a user type; another prefix finds nothing
                if (std::strncmp(chosen, "xs:", 3) != 0 && std::strchr(chosen, ':')) {
                    xsd_report(list, e, "element", morvane_element_name(e),
                               "type not found in the schema");
                    return;
                }
                type_name = chosen;
            }
        }
        DeclView v;
        v.type_name = type_name;
        v.fixed = d->fixed;
        v.value_given = d->value_given;
        v.nillable = d->nillable;
        v.abstract = d->abstract;
        v.block = d->block;
        v.constraints = d->constraints;
        validate_view(e, scope, uri, v);
    }

    // The first element particle of `k`'s content that takes local name `name` in namespace
    // `uri`; with an empty name, the first wildcard.
    const XsdParticle* local_particle(const XsdComplexType* k, std::string_view name,
                                      const char* uri) {
        const XsdParticle* lists[kMaxParticleLists];
        std::size_t open = 0;
        lists[open++] = k->content;
        while (open) {
            for (const XsdParticle* p = lists[--open]; p; p = p->next) {
                if (p->kind == XsdParticleKind::wildcard) {
                    if (name.empty()) return p;
                } else if (p->kind == XsdParticleKind::element) {
                    // the first byte before the whole name: most particles differ there
                    if (p->name && !name.empty() && p->name[0] == name[0] && name == p->name &&
                        (!p->namespace_known ||
                         std::strcmp(p->namespace_uri, uri ? uri : "") == 0))
                        return p;
                } else if (p->kind == XsdParticleKind::group_ref) {
                    const XsdModelGroup* g = xsd_find_group(schema, p->name);
                    if (g && g->particles && open < kMaxParticleLists) lists[open++] = g->particles;
                } else if (p->children && open < kMaxParticleLists) {
                    lists[open++] = p->children;
                }
            }
        }
        return nullptr;
    }

    void visit_child(MorvaneElement* c, const XsdComplexType* parent, int32_t scope) {
        const char* uri = namespace_of(c, scope);
        const ChildEntry& entry = child_entry(parent, c, uri);
        if (const XsdParticle* p = entry.particle) {
            // a local declaration: its own type (xs:anyType when it has none), fixed value and
            // identity constraints
            DeclView v;
            v.type_name = p->type_name ? p->type_name : kXsdAnyType;
            v.fixed = p->fixed;
            v.value_given = p->value_given;
            v.nillable = p->nillable;
            v.block = p->block;
            v.constraints = p->constraints;
            validate_view(c, scope, uri, v);
            return;
        }
        if (entry.decl) {
            text_unchecked = entry.wildcard;
            if (c->name_length) validate_declared(c, scope, uri, entry.decl);
            text_unchecked = false;
            return;
        }
        if (!parent) {
            any_content(c, scope); // under xs:anyType, an undeclared child is taken as one
            return;
        }
        // neither: not examined
    }

    void finish(MorvaneElement* e, const XsdComplexType* k, bool value_given) {
        // after the messages of every descendant
        xsd_check_assertions(list, k, e);
        if (!k->simple_content_type) return;
        const char* text = element_text(e);
        if (*text || !value_given)
            check_simple_value(k->simple_content_type, text, "element", nullptr, e);
    }

    void run(MorvaneElement* root) {
        stack.push_back(Step{StepKind::declared, root, nullptr, scope_of(root, -1)});
        while (!stack.empty()) {
            const Step s = stack.back();
            stack.pop_back();
            switch (s.kind) {
            case StepKind::declared:
                validate_element(s.element, s.scope);
                break;
            case StepKind::child:
                visit_child(s.element, s.type, s.scope);
                break;
            case StepKind::finish:
                finish(s.element, s.type, s.value_given);
                break;
            }
        }
    }
};

} // namespace

int32_t xsd_validate_document(XsdMessageList* list, MorvaneDocument* document) noexcept {
    if (!list || !document) return -1;
    list->document = document;
    MorvaneElement* root = xsd_document_root(document);
    if (!root) return -1;
    HashMap<const void*, const char*> types;
    if (list->schema->identity_constraints) list->node_types = &types;
    try {
        list->identity_elements.clear();
        list->identity_recorded = true;
        Walk walk{list, list->schema, {}, {}, {}, {}, {}, {}, {}, xsd_match_scratch_new(), {}, {}, false, {}};
        struct Release {
            XsdMatchScratch* s;
            ~Release() { xsd_match_scratch_free(s); }
        } release{walk.scratch};
        if (!walk.scratch) throw std::bad_alloc();
        walk.run(root);
        // keys, uniques and keyrefs, once the walk has reported everything else
        xsd_check_identity_constraints(list, root);
    } catch (const std::bad_alloc&) {
        // the walk could not finish: the document is not shown valid
        list->dropped = true;
    }
    list->node_types = nullptr;
    list->document = nullptr;
    return list->count == 0 && !list->dropped ? 1 : 0;
}

} // namespace morvane::validate
