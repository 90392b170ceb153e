// Schema components from the top-level children of each schema document: element
// declarations, complex types with their content particles and attribute uses, model groups,
// attribute groups, global attributes and simple types. Once every loaded document is built,
// the finishing pass resolves attribute and attribute-group references, hands each derived type
// what it inherits from its base, and refuses model groups that contain themselves.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "validate/xsd/identity.h"
#include "validate/xsd/schema.h"
#include "validate/xsd/validation.h"

namespace morvane::validate {

namespace {

// This counts named model groups built on this thread, across all schemas. It is never reset here
// and is read through `xsd_model_group_builds`.
thread_local uint64_t model_group_builds = 0;

const char* non_empty(const char* s) noexcept {
    // An empty attribute value is treated as if the attribute were missing.
    return s && *s ? s : nullptr;
}

// minOccurs and maxOccurs: the leading decimal integer, saturating (0 when there is none).
int32_t occurs_integer(const char* text) noexcept {
    // Digits stop adding once the value reaches `kXsdMaxOccurs`, and the result is clamped to it.
    // For example, "12abc" gives 12, "007" gives 7, and "abc" or "-1" give 0.
    int64_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (v < kXsdMaxOccurs) v = v * 10 + (*text - '0');
    return static_cast<int32_t>(v > kXsdMaxOccurs ? kXsdMaxOccurs : v);
}

bool is_true(const char* v) noexcept {
    // Only "true" and "1" count as true; "TRUE" or " true" are false.
    return v && (std::strcmp(v, "true") == 0 || std::strcmp(v, "1") == 0);
}

// What a declaration or type blocks: its block attribute, else the blockDefault of its schema
// document; "#all" blocks every kind in `all`.
uint32_t block_of(MorvaneElement* c, uint32_t all) noexcept {
    // Without a `block` attribute, this climbs to the document root for `blockDefault`. An empty
    // value blocks nothing.
    const char* v = xsd_attribute(c, "block");
    if (!v) {
        MorvaneElement* root = c;
        while (root->parent) root = root->parent;
        v = xsd_attribute(root, "blockDefault");
    }
    uint32_t block = 0;
    for (std::string_view rest = v ? v : ""; !rest.empty();) {
        const std::size_t start = rest.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t end = std::min(rest.find_first_of(" \t\r\n"), rest.size());
        const std::string_view token = rest.substr(0, end);
        rest.remove_prefix(end);
        // Tokens are split on XML whitespace and unknown tokens are ignored.
        if (token == "#all")
            block |= all;
        else if (token == "extension")
            block |= kXsdBlockExtension;
        else if (token == "restriction")
            block |= kXsdBlockRestriction;
        else if (token == "substitution")
            block |= kXsdBlockSubstitution;
    }
    // The mask drops kinds this component cannot block. For example, "extension substitution" on a
    // type, with `kTypeBlocks`, gives extension only.
    return block & all;
}

constexpr uint32_t kElementBlocks = kXsdBlockExtension | kXsdBlockRestriction |
                                    kXsdBlockSubstitution;
constexpr uint32_t kTypeBlocks = kXsdBlockExtension | kXsdBlockRestriction;

char* copy_normalized(MorvaneXsd* schema, const char* name) noexcept {
    char normal[512];
    // The normalised name lives in a stack buffer, so it is copied to the heap before returning.
    return xsd_copy(schema, xsd_normalize_type_name(name, normal));
}

// A type name written on `e`, normalised in the namespaces in scope there.
char* copy_type_name(MorvaneXsd* schema, MorvaneElement* e, const char* name) noexcept {
    char normal[512];
    return xsd_copy(schema, xsd_scoped_type_name(e, name, normal));
}

char* generated_name(MorvaneXsd* schema, const char* format, const char* name) noexcept {
    char buffer[600];
    // The formatted name is truncated to the 599 characters the buffer holds.
    std::snprintf(buffer, sizeof buffer, format, name);
    return xsd_copy(schema, buffer);
}

// The name of the inline type of a local declaration: the generated name and a number of its
// own after "#", which no declared name can hold, so the type serves only its declaration.
char* local_type_name(MorvaneXsd* schema, const char* format, const char* name) noexcept {
    char buffer[600];
    // The number comes from the schema's own counter. For example, with `local_types` at 2,
    // "element:item" becomes "element:item#3".
    const int n = std::snprintf(buffer, sizeof buffer, format, name);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer)
        std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), "#%u",
                      ++schema->local_types);
    return xsd_copy(schema, buffer);
}

// The namespace of the element an element particle takes. A local declaration is qualified
// by its form, else by the elementFormDefault of its schema document, and then takes the
// namespace its components are built under (which a chameleon include takes over). A reference
// takes the namespace its QName resolves to; an unprefixed one in a document without a target
// namespace takes the namespace the document's components are built under.
void set_particle_namespace(MorvaneXsd* schema, XsdParticle* p, MorvaneElement* c,
                            const char* name) noexcept {
    // The form default is read from the root of the document the particle is written in, not from
    // the main schema document.
    MorvaneElement* root = c;
    while (root->parent) root = root->parent;
    if (name) {
        const char* form = xsd_attribute(c, "form");
        if (!form) form = xsd_attribute(root, "elementFormDefault");
        const bool qualified = form && std::strcmp(form, "qualified") == 0;
        p->namespace_uri =
            xsd_copy(schema, qualified && schema->target_namespace ? schema->target_namespace : "");
        p->namespace_known = p->namespace_uri != nullptr;
        return;
    }
    char ns[256];
    char local[128];
    xsd_resolve_qname(c, xsd_attribute(c, "ref"), ns, local);
    if (!local[0]) return; // a prefix bound nowhere
    // The chameleon case: the reference has no namespace, its own document declares none, but the
    // components are built under a target namespace.
    if (!ns[0] && schema->target_namespace && !xsd_attribute(root, "targetNamespace"))
        p->namespace_uri = xsd_copy(schema, schema->target_namespace);
    else
        p->namespace_uri = xsd_copy(schema, ns);
    p->namespace_known = p->namespace_uri != nullptr;
}

// Appends to a list kept with its tail.
template <class T> struct Chain {
    // `add` skips null. It also walks `tail` to the end of the item's own chain, so an item
    // already linked to others is appended whole.
    T* head = nullptr;
    T* tail = nullptr;
    void add(T* item) noexcept {
        if (!item) return;
        if (tail)
            tail->next = item;
        else
            head = item;
        tail = item;
        while (tail->next) tail = tail->next;
    }
};

// Forward declarations: particles build inline complex types, and complex types build particles,
// so these recurse through each other.
XsdParticle* build_particles(MorvaneXsd* schema, MorvaneElement* e) noexcept;
XsdAttributeUse* build_attribute_uses(MorvaneXsd* schema, MorvaneElement* e) noexcept;
XsdComplexType* build_complex_type(MorvaneXsd* schema, MorvaneElement* e,
                                   const char* name) noexcept;

void register_simple_type(MorvaneXsd* schema, XsdSimpleType* type, bool with_namespace) noexcept {
    // A null type is ignored, so a failed build can be passed straight in. Each type is pushed on
    // the front of the list, and `with_namespace` stamps the target namespace the schema is built
    // under.
    if (!type) return;
    if (with_namespace) type->namespace_uri = xsd_copy(schema, schema->target_namespace);
    type->next = schema->simple_types;
    schema->simple_types = type;
}

// The declaration's inline complexType or simpleType, built under `generated`.
bool build_inline_type(MorvaneXsd* schema, MorvaneElement* declaration,
                       const char* generated) noexcept {
    // The first `complexType` or `simpleType` child wins, and later ones are not read. It returns
    // false when there is none or when building the simple type failed.
    for (MorvaneElement* c = tree_first_element_child(declaration); c;
         c = tree_next_element_sibling(c)) {
        if (xsd_is(c, "complexType")) {
            build_complex_type(schema, c, generated);
            return true;
        }
        if (xsd_is(c, "simpleType")) {
            XsdSimpleType* type = xsd_build_simple_type(schema, c);
            if (!type) return false;
            // The simple type's own name is replaced by the generated one, so the declaration can
            // find it by that name.
            heap_free(type->name);
            type->name = xsd_copy(schema, generated);
            register_simple_type(schema, type, true);
            return true;
        }
    }
    return false;
}

// An unknown kind, such as an annotation, gives null; `Chain::add` then skips it.
XsdParticle* build_particle(MorvaneXsd* schema, MorvaneElement* c) noexcept {
    const std::string_view kind = xsd_local_name(c);
    XsdParticleKind k;
    if (kind == "sequence")
        k = XsdParticleKind::sequence;
    else if (kind == "choice")
        k = XsdParticleKind::choice;
    else if (kind == "all")
        k = XsdParticleKind::all;
    else if (kind == "element")
        k = XsdParticleKind::element;
    else if (kind == "group")
        k = XsdParticleKind::group_ref;
    else if (kind == "any")
        k = XsdParticleKind::wildcard;
    else
        return nullptr;
    auto* p = heap_new<XsdParticle>();
    if (!p) {
        schema->out_of_memory = true;
        return nullptr;
    }
    p->kind = k;
    switch (k) {
    case XsdParticleKind::sequence:
    case XsdParticleKind::choice:
    case XsdParticleKind::all:
        p->children = build_particles(schema, c);
        break;
    case XsdParticleKind::element: {
        const char* name = non_empty(xsd_attribute(c, "name"));
        // A named declaration keeps its name as written. A reference stores its `ref` normalised,
        // and `reference` marks which of the two the particle holds.
        p->name = name ? xsd_copy(schema, name) : copy_normalized(schema, xsd_attribute(c, "ref"));
        p->reference = !name;
        set_particle_namespace(schema, p, c, name);
        if (name) {
            p->fixed = xsd_copy(schema, xsd_attribute(c, "fixed"));
            // a local declaration's keys, uniques and keyrefs hold for its own elements
            p->constraints = xsd_build_identity_constraints(schema, c, name);
        }
        // Only local declarations get an inline type. A reference without `type` keeps `type_name`
        // null, and so does a declaration with neither a type attribute nor an inline type.
        if (const char* type = xsd_attribute(c, "type")) {
            p->type_name = copy_type_name(schema, c, type);
        } else if (name) {
            char* generated = local_type_name(schema, "element:%s", name);
            if (generated && build_inline_type(schema, c, generated))
                p->type_name = generated;
            else
                heap_free(generated);
        }
        if (name) {
            // Defaults, fixed values, nillable and block belong to local declarations only. A
            // reference leaves these unset here.
            p->value_given = p->fixed || xsd_attribute(c, "default");
            p->nillable = is_true(xsd_attribute(c, "nillable"));
            p->block = block_of(c, kElementBlocks);
        }
        break;
    }
    case XsdParticleKind::group_ref:
        p->name = copy_normalized(schema, xsd_attribute(c, "ref"));
        break;
    case XsdParticleKind::wildcard:
        // Only "skip" is recorded; "lax" and "strict" leave `skip` false.
        if (const char* process = xsd_attribute(c, "processContents"))
            p->skip = std::strcmp(process, "skip") == 0;
        p->wildcard_constraint = xsd_copy(schema, xsd_attribute(c, "namespace"));
        // the namespace the schema is built under, which a chameleon include takes over
        p->wildcard_target_namespace = xsd_copy(schema, schema->target_namespace);
        break;
    }
    if (const char* min = xsd_attribute(c, "minOccurs"))
        p->min_occurs = std::strcmp(min, "unbounded") == 0 ? 0 : occurs_integer(min);
    if (const char* max = xsd_attribute(c, "maxOccurs"))
        p->max_occurs = std::strcmp(max, "unbounded") == 0 ? -1 : occurs_integer(max);
    return p;
}

XsdParticle* build_particles(MorvaneXsd* schema, MorvaneElement* e) noexcept {
    Chain<XsdParticle> list;
    // Only children that pass `xsd_is_schema_or_none` are built, and the walk stops once memory
    // has run out.
    for (MorvaneElement* c = tree_first_element_child(e); c && !schema->out_of_memory;
         c = tree_next_element_sibling(c))
        if (xsd_is_schema_or_none(c)) list.add(build_particle(schema, c));
    return list.head;
}

// This builds the open-content wildcard of an `any` element: no bounds on count, with its own
// namespace constraint and the target namespace built under.
XsdParticle* build_wildcard(MorvaneXsd* schema, MorvaneElement* any) noexcept {
    auto* p = heap_new<XsdParticle>();
    if (!p) {
        schema->out_of_memory = true;
        return nullptr;
    }
    p->kind = XsdParticleKind::wildcard;
    p->wildcard_constraint = xsd_copy(schema, xsd_attribute(any, "namespace"));
    p->wildcard_target_namespace = xsd_copy(schema, schema->target_namespace);
    p->min_occurs = 0;
    p->max_occurs = -1;
    return p;
}

XsdAttributeUse* build_attribute_use(MorvaneXsd* schema, MorvaneElement* c) noexcept {
    const std::string_view kind = xsd_local_name(c);
    const char* name = non_empty(xsd_attribute(c, "name"));
    const char* ref = non_empty(xsd_attribute(c, "ref"));
    // An `attributeGroup` needs a `ref`. An `attribute` needs a name or a `ref`. Every other
    // element, `anyAttribute` included, gives null.
    if (kind == "attributeGroup" ? !ref : kind != "attribute" || (!name && !ref)) return nullptr;
    auto* u = heap_new<XsdAttributeUse>();
    if (!u) {
        schema->out_of_memory = true;
        return nullptr;
    }
    const char* use = xsd_attribute(c, "use");
    u->required = use && std::strcmp(use, "required") == 0;
    u->prohibited = use && std::strcmp(use, "prohibited") == 0;
    u->use_given = use != nullptr;
    u->fixed = xsd_copy(schema, xsd_attribute(c, "fixed"));
    if (kind == "attributeGroup") {
        u->kind = XsdUseKind::group_ref;
        u->name = copy_normalized(schema, ref);
    } else if (name) {
        u->name = xsd_copy(schema, name);
        if (const char* type = xsd_attribute(c, "type")) {
            u->type_name = copy_type_name(schema, c, type);
        } else {
            // Only the first `simpleType` child is used. Its name gets a number of its own and is
            // registered without a namespace, and the use keeps a separate copy of that name.
            for (MorvaneElement* s = tree_first_element_child(c); s;
                 s = tree_next_element_sibling(s)) {
                if (xsd_local_name(s) != "simpleType") continue;
                XsdSimpleType* inline_type = xsd_build_simple_type(schema, s);
                if (!inline_type) break;
                heap_free(inline_type->name);
                inline_type->name = local_type_name(schema, "attribute:%s", name);
                register_simple_type(schema, inline_type, false);
                u->type_name = xsd_copy(schema, inline_type->name);
                break;
            }
        }
    } else {
        u->kind = XsdUseKind::attribute_ref;
        u->name = copy_normalized(schema, ref);
        char ns[256];
        char local[128];
        xsd_resolve_qname(c, ref, ns, local);
        // A `ref` whose prefix is bound nowhere leaves `local` empty, so it never counts as the
        // XML namespace.
        u->xml_namespace = local[0] && std::strcmp(ns, kXmlNamespace) == 0;
    }
    return u;
}

XsdAttributeUse* build_attribute_uses(MorvaneXsd* schema, MorvaneElement* e) noexcept {
    Chain<XsdAttributeUse> list;
    for (MorvaneElement* c = tree_first_element_child(e); c && !schema->out_of_memory;
         c = tree_next_element_sibling(c))
        if (xsd_is_schema_or_none(c)) list.add(build_attribute_use(schema, c));
    return list.head;
}

// The namespace constraint of the element's anyAttribute child ("##any" when unwritten), NULL
// when it has none.
char* any_attribute_namespace(MorvaneXsd* schema, MorvaneElement* e) noexcept {
    // Only the first `anyAttribute` child counts; the caller owns the copy it returns.
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c))
        if (xsd_local_name(c) == "anyAttribute" && xsd_is_schema_or_none(c)) {
            const char* ns = xsd_attribute(c, "namespace");
            return xsd_copy(schema, ns ? ns : "##any");
        }
    return nullptr;
}

bool has_facet_child(MorvaneElement* d) noexcept {
    for (MorvaneElement* c = tree_first_element_child(d); c; c = tree_next_element_sibling(c)) {
        if (!xsd_is_schema_or_none(c)) continue;
        const std::string_view n = xsd_local_name(c);
        // Any schema-namespace child not in this list counts as a facet. For example,
        // `xs:enumeration` gives true, while only attributes and annotations give false.
        if (n != "attribute" && n != "attributeGroup" && n != "anyAttribute" && n != "annotation" &&
            n != "simpleType" && n != "assert")
            return true;
    }
    return false;
}

// What a complex type collects while it is built.
struct TypeParts {
    // These parts are owned by this struct until `build_complex_type` hands them to the type or
    // frees them.
    XsdParticle* content = nullptr;
    char* simple_content_type = nullptr;
    XsdSimpleType* own_simple_type = nullptr; // registered, not owned
    XsdAttributeUse* uses = nullptr;
    char* own_wildcard = nullptr;
    char* own_wildcard_tns = nullptr;
    char* pending_base = nullptr;
    char* pending_base_namespace = nullptr;
    char* base_name = nullptr;
    XsdDerivation derivation = XsdDerivation::none;
    // Set to 1 only by a `complexContent` derivation whose base is not written "xs:".
    int32_t complex_content = 0;
    XsdParticle* open_wildcard = nullptr;
    // 0 means no open content, 1 suffix, and 2 interleave.
    uint32_t open_mode = 0;
    // Nonzero when `open_wildcard` was built for this type, rather than taken from the schema's
    // default open content.
    uint32_t owns_open = 0;
};

void set_wildcard(MorvaneXsd* schema, TypeParts* t, MorvaneElement* from) noexcept {
    // A later `anyAttribute` replaces the earlier one. The namespace it is built under is taken
    // only the first time.
    char* wildcard = any_attribute_namespace(schema, from);
    if (!wildcard) return;
    heap_free(t->own_wildcard);
    t->own_wildcard = wildcard;
    if (!t->own_wildcard_tns) t->own_wildcard_tns = xsd_copy(schema, schema->target_namespace);
}

// The namespace of the base named on derivation `d` ("" for none), or NULL when its prefix is
// bound nowhere. An unprefixed name in a document without a target namespace takes the one
// the document's components are built under.
char* base_namespace(MorvaneXsd* schema, MorvaneElement* d) noexcept {
    char ns[256];
    char local[128];
    xsd_resolve_qname(d, xsd_attribute(d, "base"), ns, local);
    if (!local[0]) return nullptr;
    if (!ns[0] && schema->target_namespace) {
        MorvaneElement* root = d;
        while (root->parent) root = root->parent;
        if (!xsd_attribute(root, "targetNamespace"))
            return xsd_copy(schema, schema->target_namespace);
    }
    return xsd_copy(schema, ns);
}

void set_base(MorvaneXsd* schema, TypeParts* t, MorvaneElement* d, const char* base,
              XsdDerivation how, bool complex_content) noexcept {
    // Each derivation replaces anything an earlier one set, so only the last `extension` or
    // `restriction` child counts.
    heap_free(t->pending_base);
    heap_free(t->pending_base_namespace);
    heap_free(t->base_name);
    t->pending_base = nullptr;
    t->pending_base_namespace = nullptr;
    t->base_name = xsd_copy(schema, base);
    t->derivation = XsdDerivation::none;
    if (!base) return;
    // The test is on the literal "xs:" prefix of the normalised name. Such a base gets its
    // derivation kind and `base_name`, but no pending base, and `complex_content` is left
    // unchanged.
    if (std::strncmp(base, "xs:", 3) == 0) {
        t->derivation = how;
        return;
    }
    t->pending_base = xsd_copy(schema, base);
    t->pending_base_namespace = base_namespace(schema, d);
    t->derivation = how;
    t->complex_content = complex_content;
}

void read_simple_content(MorvaneXsd* schema, TypeParts* t, MorvaneElement* sc,
                         const char* name) noexcept {
    for (MorvaneElement* d = tree_first_element_child(sc); d; d = tree_next_element_sibling(d)) {
        const bool extension = xsd_is(d, "extension");
        if (!extension && !xsd_is(d, "restriction")) continue;
        char normal[512];
        const char* base = xsd_scoped_type_name(d, xsd_attribute(d, "base"), normal);
        // Each derivation child starts from scratch; the last one read wins.
        heap_free(t->simple_content_type);
        t->simple_content_type = nullptr;
        t->own_simple_type = nullptr;
        if (!extension && has_facet_child(d)) {
            // a restriction with facets: a simple type of its own, on the derivation's base
            XsdSimpleType* type = heap_new<XsdSimpleType>();
            if (!type) {
                schema->out_of_memory = true;
                return;
            }
            // The name is "complex:" plus the type's name. For an anonymous type `name` is the
            // generated "element:…" name, which gives, for example, "complex:element:item".
            type->name = generated_name(schema, "complex:%s", name);
            // The facet restriction is stored on the new simple type; the type is registered in
            // the schema's list, which owns it.
            xsd_read_restriction(schema, type, d);
            register_simple_type(schema, type, true);
            t->simple_content_type = xsd_copy(schema, type->name);
            t->own_simple_type = type;
        } else {
            t->simple_content_type = xsd_copy(schema, base);
        }
        set_base(schema, t, d, base,
                 extension ? XsdDerivation::extension : XsdDerivation::restriction, false);
        // Attributes and the wildcard come from the derivation element, not from the complex type
        // itself.
        xsd_free_attribute_uses(t->uses);
        t->uses = build_attribute_uses(schema, d);
        set_wildcard(schema, t, d);
    }
}

void read_complex_content(MorvaneXsd* schema, TypeParts* t, MorvaneElement* cc) noexcept {
    for (MorvaneElement* d = tree_first_element_child(cc); d; d = tree_next_element_sibling(d)) {
        const bool extension = xsd_is(d, "extension");
        if (!extension && !xsd_is(d, "restriction")) continue;
        char normal[512];
        const char* base = xsd_scoped_type_name(d, xsd_attribute(d, "base"), normal);
        set_base(schema, t, d, base,
                 extension ? XsdDerivation::extension : XsdDerivation::restriction, true);
        xsd_free_particles(t->content);
        // The particles of the last derivation replace those of any earlier one.
        t->content = build_particles(schema, d);
        xsd_free_attribute_uses(t->uses);
        t->uses = build_attribute_uses(schema, d);
        set_wildcard(schema, t, d);
    }
}

XsdParticle* wrap_in_sequence(MorvaneXsd* schema, XsdParticle* content) noexcept {
    // Two or more top-level particles are wrapped in one sequence, so the content is a single
    // particle that can carry the open-content settings. When memory runs out, the list is
    // returned unwrapped.
    if (!content || !content->next) return content;
    auto* seq = heap_new<XsdParticle>();
    if (!seq) {
        schema->out_of_memory = true;
        return content;
    }
    seq->kind = XsdParticleKind::sequence;
    seq->children = content;
    return seq;
}

XsdComplexType* build_complex_type(MorvaneXsd* schema, MorvaneElement* e,
                                   const char* name) noexcept {
    TypeParts t;
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
        if (xsd_is(c, "simpleContent"))
            read_simple_content(schema, &t, c, name);
        else if (xsd_is(c, "complexContent"))
            read_complex_content(schema, &t, c);
    }
    // The type's own children are read only when no `simpleContent` or `complexContent` produced
    // content, a simple type or a pending base. Attributes read from a derivation are not
    // replaced.
    if (!t.content && !t.simple_content_type && !t.pending_base) {
        t.content = build_particles(schema, e);
        if (!t.uses) t.uses = build_attribute_uses(schema, e);
        if (!t.own_wildcard) set_wildcard(schema, &t, e);
    }
    if (schema->version_11) {
        for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
            if (!xsd_is(c, "openContent")) continue;
            const char* mode = xsd_attribute(c, "mode");
            t.open_mode = !mode                                  ? 0
                          : std::strcmp(mode, "suffix") == 0     ? 1
                          : std::strcmp(mode, "interleave") == 0 ? 2
                                                                 : 0;
            // Only the first `any` is taken, and once a wildcard exists later `openContent`
            // elements change only the mode. A missing or unknown mode reads as 0.
            for (MorvaneElement* a = tree_first_element_child(c); a && !t.open_wildcard;
                 a = tree_next_element_sibling(a))
                if (xsd_local_name(a) == "any") {
                    t.open_wildcard = build_wildcard(schema, a);
                    t.owns_open = t.open_wildcard != nullptr;
                }
        }
    }
    // The schema's default open content applies only to a type without a mode of its own, and to a
    // type without content only when `appliesToEmpty` was true.
    if (t.open_mode == 0 && schema->default_open_content &&
        (t.content || schema->default_open_applies_to_empty))
        t.open_mode = 2;
    if (t.open_mode == 2 && !t.open_wildcard) {
        // The default wildcard is borrowed, not owned, so freeing this type's particles leaves it
        // for the schema to free.
        t.open_wildcard = schema->default_open_content;
        t.owns_open = 0;
    }
    t.content = wrap_in_sequence(schema, t.content);
    if (t.content) {
        t.content->open_wildcard = t.open_wildcard;
        t.content->open_mode = t.open_mode;
        t.content->owns_open_wildcard = t.owns_open;
    } else if (t.owns_open) {
        xsd_free_particles(t.open_wildcard);
    }

    auto* type = heap_new<XsdComplexType>();
    // `own_simple_type` is not freed on this path, since the simple-types list owns it.
    if (!type) {
        schema->out_of_memory = true;
        xsd_free_particles(t.content);
        xsd_free_attribute_uses(t.uses);
        heap_free(t.simple_content_type);
        heap_free(t.own_wildcard);
        heap_free(t.own_wildcard_tns);
        heap_free(t.pending_base);
        heap_free(t.pending_base_namespace);
        heap_free(t.base_name);
        return nullptr;
    }
    type->name = xsd_copy(schema, name);
    type->namespace_uri = xsd_copy(schema, schema->target_namespace);
    type->pending_base = t.pending_base;
    type->pending_base_namespace = t.pending_base_namespace;
    type->derivation = t.derivation;
    type->base_name = t.base_name;
    type->abstract = is_true(xsd_attribute(e, "abstract"));
    type->block = block_of(e, kTypeBlocks);
    type->complex_content = t.complex_content;
    // mixed on the complexContent element wins over mixed on the type
    auto mixed_value = [](MorvaneElement* x) {
        const char* m = xsd_attribute(x, "mixed");
        // This gives -1 when `mixed` is absent, 1 for "true" or "1", and 0 for anything else. For
        // example, `mixed="true"` on the type with `mixed="false"` on `complexContent` gives
        // false.
        return !m ? -1 : std::strcmp(m, "true") == 0 || std::strcmp(m, "1") == 0 ? 1 : 0;
    };
    type->mixed = mixed_value(e) == 1;
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c))
        if (xsd_is(c, "complexContent") && mixed_value(c) >= 0) type->mixed = mixed_value(c);
    type->content = t.content;
    type->simple_content_type = t.simple_content_type;
    type->own_simple_type = t.own_simple_type;
    type->next = schema->complex_types;
    schema->complex_types = type;
    // the assertions of the complexContent derivation come before those of the type itself
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c))
        if (xsd_is(c, "complexContent"))
            for (MorvaneElement* d = tree_first_element_child(c); d;
                 d = tree_next_element_sibling(d))
                if (xsd_is(d, "extension") || xsd_is(d, "restriction"))
                    xsd_build_assertions(schema, d, type);
    xsd_build_assertions(schema, e, type);
    // An attribute set is made only when there are uses or a wildcard. The set takes over the
    // wildcard and its namespace.
    if (t.uses || t.own_wildcard) {
        auto* set = heap_new<XsdAttributeSet>();
        if (!set) {
            schema->out_of_memory = true;
            xsd_free_attribute_uses(t.uses);
            heap_free(t.own_wildcard);
            heap_free(t.own_wildcard_tns);
            // On this failure the type stays registered, but without attributes.
            return type;
        }
        set->type_name = xsd_copy(schema, name);
        set->type_namespace = xsd_copy(schema, schema->target_namespace);
        set->own_wildcard = t.own_wildcard;
        set->own_wildcard_target_namespace = t.own_wildcard_tns;
        set->uses = t.uses;
        set->next = schema->attribute_sets;
        schema->attribute_sets = set;
        type->attributes = set;
    } else {
        heap_free(t.own_wildcard_tns);
    }
    return type;
}

void build_element_declaration(MorvaneXsd* schema, MorvaneElement* c, const char* name) noexcept {
    char* type_name = nullptr;
    const char* head = xsd_attribute(c, "substitutionGroup");
    // A copy of the `type` attribute that fails means memory ran out, so the declaration is
    // dropped.
    if (const char* type = xsd_attribute(c, "type")) {
        type_name = copy_type_name(schema, c, type);
        if (!type_name) return;
    } else {
        char* generated = generated_name(schema, "element:%s", name);
        if (!generated) return;
        if (build_inline_type(schema, c, generated)) {
            type_name = generated;
        } else {
            heap_free(generated);
            if (schema->out_of_memory) return;
            // neither type nor inline type: a member of a substitution group takes its head's
            // type (found when an instance is validated), any other declaration xs:anyType
            if (!head) {
                // The name is written with the "xs:" prefix here, matching how other built-in type
                // names are tested in this file.
                type_name = xsd_copy(schema, "xs:anyType");
                if (!type_name) return;
            }
        }
    }
    auto* decl = heap_new<XsdElementDecl>();
    if (!decl) {
        schema->out_of_memory = true;
        heap_free(type_name);
        return;
    }
    decl->name = xsd_copy(schema, name);
    decl->namespace_uri = xsd_copy(schema, schema->target_namespace);
    decl->type_name = type_name;
    decl->fixed = xsd_copy(schema, xsd_attribute(c, "fixed"));
    decl->value_given = decl->fixed || xsd_attribute(c, "default");
    decl->nillable = is_true(xsd_attribute(c, "nillable"));
    decl->abstract = is_true(xsd_attribute(c, "abstract"));
    decl->block = block_of(c, kElementBlocks);
    if (head) {
        const char* colon = std::strchr(head, ':');
        // Only the local part of the head is kept. For example, "p:head" becomes "head", so its
        // prefix and namespace are dropped.
        decl->substitution_group = xsd_copy(schema, colon ? colon + 1 : head);
    }
    xsd_build_alternatives(schema, c, decl);
    decl->next = schema->elements;
    schema->elements = decl;
}

void build_top_level(MorvaneXsd* schema, MorvaneElement* c) noexcept {
    const std::string_view kind = xsd_local_name(c);
    const char* name = non_empty(xsd_attribute(c, "name"));
    if (kind == "element") {
        if (!name) return;
        build_element_declaration(schema, c, name);
        // The constraints are attached only when the newest declaration carries this name. If
        // building the declaration failed, they are not attached.
        const XsdConstraintSet* constraints = xsd_build_identity_constraints(schema, c, name);
        // the declaration just built is the newest of the list
        if (schema->elements && schema->elements->name &&
            std::strcmp(schema->elements->name, name) == 0)
            schema->elements->constraints = constraints;
    } else if (kind == "complexType") {
        if (name) build_complex_type(schema, c, name);
    } else if (kind == "simpleType") {
        // A top-level simple type takes the namespace the schema is built under. A failed build is
        // ignored.
        register_simple_type(schema, xsd_build_simple_type(schema, c), true);
    } else if (kind == "attribute") {
        if (!name) return;
        auto* u = heap_new<XsdAttributeUse>();
        if (!u) {
            schema->out_of_memory = true;
            return;
        }
        // A global attribute is pushed on the front of its list, without a namespace or attribute
        // set of its own.
        u->name = xsd_copy(schema, name);
        u->type_name = copy_type_name(schema, c, xsd_attribute(c, "type"));
        u->fixed = xsd_copy(schema, xsd_attribute(c, "fixed"));
        const char* use = xsd_attribute(c, "use");
        u->required = use && std::strcmp(use, "required") == 0;
        u->next = schema->global_attributes;
        schema->global_attributes = u;
    } else if (kind == "attributeGroup") {
        if (!name) return;
        auto* g = heap_new<XsdAttributeGroup>();
        if (!g) {
            schema->out_of_memory = true;
            return;
        }
        g->name = xsd_copy(schema, name);
        g->namespace_uri = xsd_copy(schema, schema->target_namespace);
        g->uses = build_attribute_uses(schema, c);
        g->next = schema->attribute_groups;
        schema->attribute_groups = g;
    } else if (kind == "group") {
        if (!name) return;
        auto* g = heap_new<XsdModelGroup>();
        if (!g) {
            schema->out_of_memory = true;
            return;
        }
        // The counter counts each named group built, including groups from included documents
        // built into the same schema.
        ++model_group_builds;
        g->name = xsd_copy(schema, name);
        g->namespace_uri = xsd_copy(schema, schema->target_namespace);
        g->particles = build_particles(schema, c);
        g->next = schema->groups;
        schema->groups = g;
    } else if (kind == "defaultOpenContent") {
        // `defaultOpenContent` is ignored in 1.0 schemas. Only the first one with an `any` child
        // builds a wildcard, and only the exact "true" makes it apply to empty types.
        if (!schema->version_11) return;
        if (!schema->default_open_content)
            for (MorvaneElement* a = tree_first_element_child(c); a;
                 a = tree_next_element_sibling(a))
                if (xsd_local_name(a) == "any") {
                    schema->default_open_content = build_wildcard(schema, a);
                    break;
                }
        if (schema->default_open_content) {
            const char* applies = xsd_attribute(c, "appliesToEmpty");
            schema->default_open_applies_to_empty = applies && std::strcmp(applies, "true") == 0;
        }
    }
}

} // namespace

// Children are read in document order. Each `include`, `import` or `redefine` loads and builds its
// document at the point it appears, so components go onto the front of the lists in that order.
void xsd_build_components(MorvaneXsd* schema, MorvaneElement* schema_element) noexcept {
    for (MorvaneElement* c = tree_first_element_child(schema_element); c;
         c = tree_next_element_sibling(c)) {
        if (schema->out_of_memory) return;
        if (!xsd_is_schema_or_none(c)) continue;
        const std::string_view kind = xsd_local_name(c);
        // Every schema-namespace child of these kinds counts as a declaration, whether its load
        // succeeds or not.
        if (kind == "include" || kind == "import" || kind == "redefine") {
            ++schema->declaration_count;
            xsd_load_and_build(schema, c);
            continue;
        }
        if (kind != "element" && kind != "attribute" && kind != "simpleType" &&
            kind != "complexType" && kind != "group" && kind != "attributeGroup" &&
            kind != "notation" && kind != "defaultOpenContent")
            continue;
        // `notation` is counted here but builds nothing in `build_top_level`.
        ++schema->declaration_count;
        if (xsd_is(c)) build_top_level(schema, c);
    }
}

uint64_t xsd_model_group_builds() noexcept {
    return model_group_builds;
}

// ---- copies and release ---------------------------------------------------------------------

XsdParticle* xsd_copy_particles(MorvaneXsd* schema, const XsdParticle* p) noexcept {
    Chain<XsdParticle> list;
    for (; p && !schema->out_of_memory; p = p->next) {
        auto* c = heap_new<XsdParticle>();
        if (!c) {
            schema->out_of_memory = true;
            break;
        }
        c->kind = p->kind;
        c->name = xsd_copy(schema, p->name);
        c->type_name = xsd_copy(schema, p->type_name);
        c->fixed = xsd_copy(schema, p->fixed);
        c->reference = p->reference;
        c->namespace_uri = xsd_copy(schema, p->namespace_uri);
        c->namespace_known = p->namespace_known;
        c->constraints = p->constraints;
        c->wildcard_constraint = xsd_copy(schema, p->wildcard_constraint);
        c->wildcard_target_namespace = xsd_copy(schema, p->wildcard_target_namespace);
        c->min_occurs = p->min_occurs;
        c->max_occurs = p->max_occurs;
        c->skip = p->skip;
        c->value_given = p->value_given;
        c->nillable = p->nillable;
        c->block = p->block;
        c->children = xsd_copy_particles(schema, p->children);
        list.add(c);
    }
    return list.head;
}

// This is a deep copy of every use in the list, strings included. When memory runs out, the
// partial list is returned.
XsdAttributeUse* xsd_copy_attribute_uses(MorvaneXsd* schema, const XsdAttributeUse* u) noexcept {
    Chain<XsdAttributeUse> list;
    for (; u && !schema->out_of_memory; u = u->next) {
        auto* c = heap_new<XsdAttributeUse>();
        if (!c) {
            schema->out_of_memory = true;
            break;
        }
        c->name = xsd_copy(schema, u->name);
        c->type_name = xsd_copy(schema, u->type_name);
        c->fixed = xsd_copy(schema, u->fixed);
        c->required = u->required;
        c->kind = u->kind;
        c->use_given = u->use_given;
        c->prohibited = u->prohibited;
        c->xml_namespace = u->xml_namespace;
        list.add(c);
    }
    return list.head;
}

void xsd_free_particles(XsdParticle* p) noexcept {
    while (p) {
        XsdParticle* next = p->next;
        heap_free(p->name);
        heap_free(p->type_name);
        heap_free(p->fixed);
        heap_free(p->namespace_uri);
        heap_free(p->wildcard_constraint);
        heap_free(p->wildcard_target_namespace);
        xsd_free_particles(p->children);
        // An open wildcard is freed only when this particle owns it. The schema's default open
        // content, borrowed by many types, is freed once in `xsd_free_components`.
        if (p->owns_open_wildcard) xsd_free_particles(p->open_wildcard);
        heap_delete(p);
        p = next;
    }
}

void xsd_free_attribute_uses(XsdAttributeUse* u) noexcept {
    while (u) {
        XsdAttributeUse* next = u->next;
        heap_free(u->name);
        heap_free(u->type_name);
        heap_free(u->fixed);
        heap_delete(u);
        u = next;
    }
}

void xsd_free_components(MorvaneXsd* schema) noexcept {
    xsd_free_validation(schema);
    xsd_free_identity_constraints(schema);
    for (XsdSimpleType* t = schema->simple_types; t;) {
        XsdSimpleType* next = t->next;
        // Each type's `own_simple_type` is freed here, through this list, and not with its complex
        // type.
        xsd_free_simple_type(t);
        t = next;
    }
    for (XsdElementDecl* d = schema->elements; d;) {
        XsdElementDecl* next = d->next;
        heap_free(d->name);
        heap_free(d->namespace_uri);
        heap_free(d->type_name);
        heap_free(d->fixed);
        heap_free(d->substitution_group);
        xsd_free_alternatives(d->alternatives);
        heap_delete(d);
        d = next;
    }
    for (XsdComplexType* t = schema->complex_types; t;) {
        XsdComplexType* next = t->next;
        heap_free(t->name);
        heap_free(t->namespace_uri);
        heap_free(t->pending_base);
        heap_free(t->pending_base_namespace);
        heap_free(t->base_name);
        xsd_free_particles(t->content);
        heap_free(t->simple_content_type);
        xsd_free_assertions(t->assertions);
        heap_delete(t);
        t = next;
    }
    for (XsdModelGroup* g = schema->groups; g;) {
        XsdModelGroup* next = g->next;
        heap_free(g->name);
        heap_free(g->namespace_uri);
        xsd_free_particles(g->particles);
        heap_delete(g);
        g = next;
    }
    xsd_free_particles(schema->default_open_content);
    for (XsdAttributeGroup* g = schema->attribute_groups; g;) {
        XsdAttributeGroup* next = g->next;
        heap_free(g->name);
        heap_free(g->namespace_uri);
        xsd_free_attribute_uses(g->uses);
        heap_delete(g);
        g = next;
    }
    xsd_free_attribute_uses(schema->global_attributes);
    // Attribute sets are freed through this list only; a type's `attributes` pointer just borrows
    // its set.
    for (XsdAttributeSet* s = schema->attribute_sets; s;) {
        XsdAttributeSet* next = s->next;
        heap_free(s->type_name);
        heap_free(s->type_namespace);
        heap_free(s->own_wildcard);
        heap_free(s->inherited_wildcard);
        heap_free(s->own_wildcard_target_namespace);
        heap_free(s->inherited_wildcard_target_namespace);
        xsd_free_attribute_uses(s->uses);
        heap_delete(s);
        s = next;
    }
    // The heads are reset so that `xsd_free`, after a refusal already freed the components, frees
    // nothing twice.
    schema->simple_types = nullptr;
    schema->elements = nullptr;
    schema->complex_types = nullptr;
    schema->groups = nullptr;
    schema->default_open_content = nullptr;
    schema->attribute_groups = nullptr;
    schema->global_attributes = nullptr;
    schema->attribute_sets = nullptr;
}

XsdComplexType* xsd_find_complex_type(MorvaneXsd* schema, const char* name,
                                      const char* namespace_uri) noexcept {
    // A null or empty namespace takes the first type with that name. Otherwise an exact namespace
    // match wins, and the first no-namespace type of that name is the fallback. For example, with
    // "T" in "urn:a" and "T" in no namespace, asking for "urn:b" returns the second. The list is
    // newest-first, so among equal matches the type built last wins.
    if (!name) return nullptr;
    XsdComplexType* without = nullptr;
    for (XsdComplexType* t = schema->complex_types; t; t = t->next) {
        if (!t->name || std::strcmp(t->name, name) != 0) continue;
        if (!namespace_uri || !*namespace_uri) return t;
        if (t->namespace_uri && std::strcmp(t->namespace_uri, namespace_uri) == 0) return t;
        if (!without && !t->namespace_uri) without = t;
    }
    return without;
}

} // namespace morvane::validate
