// What validation needs from a compiled schema, prepared once when the compile ends: lookup
// tables by local name (so that a large schema costs no scan per element) and the automaton of
// every complex type's content. Also the bodies of the content and simple-type exports.
#include <cstring>
#include <new>

#include "validate/xsd/builtin.h"
#include "validate/xsd/validation.h"

namespace morvane::validate {

// Keys are views of the records' own name strings, so a key is valid only while its record lives.
// xsd_free_validation deletes the whole index.
struct XsdIndex {
    HashMap<std::string_view, XsdSimpleType*> simple_types;      // the first of each name
    HashMap<std::string_view, XsdModelGroup*> groups;            // the first of each name
    HashMap<std::string_view, XsdAttributeUse*> attributes;      // the first of each name
    HashMap<std::string_view, Vector<XsdElementDecl*>> elements; // every one, in list order
    HashMap<std::string_view, Vector<XsdComplexType*>> types;    // every one, in list order
    // Set when any global element declaration names a substitution group.
    bool substitutions = false;
};

namespace {

// Substitution-group heads followed for the type of a declaration without one.
constexpr int32_t kMaxHeadSteps = 16;

// A name counts as built-in by its "xs:" prefix alone. Stored names carry that prefix after
// normalisation, which rewrites "xsd:" as "xs:".
bool builtin(const char* name) noexcept {
    return name && std::strncmp(name, "xs:", 3) == 0;
}

// NULL never matches, not even another NULL. Callers handle the no-namespace case on their own.
bool same_namespace(const char* a, const char* b) noexcept {
    return a && b && std::strcmp(a, b) == 0;
}

} // namespace

void xsd_prepare_validation(MorvaneXsd* schema) noexcept {
    auto* index = heap_new<XsdIndex>();
    if (!index) {
        schema->out_of_memory = true;
        return;
    }
    // The index is attached before the tables are filled. So the finders below use it from here
    // on, and after a memory failure partway the partial tables still stay reachable from the
    // schema.
    schema->index = index;
    // A std::bad_alloc thrown while filling the tables is turned into the schema's out-of-memory
    // flag. The later preparation steps are then skipped.
    try {
        for (XsdSimpleType* t = schema->simple_types; t; t = t->next)
            if (t->name) index->simple_types.emplace(t->name, t);
        for (XsdModelGroup* g = schema->groups; g; g = g->next)
            if (g->name) index->groups.emplace(g->name, g);
        for (XsdAttributeUse* u = schema->global_attributes; u; u = u->next)
            if (u->name) index->attributes.emplace(u->name, u);
        for (XsdElementDecl* d = schema->elements; d; d = d->next) {
            if (!d->name) continue;
            // operator[] creates the name's vector on first use. Declarations of one local name in
            // different namespaces share that vector, in list order.
            index->elements[d->name].push_back(d);
            if (d->substitution_group) index->substitutions = true;
        }
        for (XsdComplexType* t = schema->complex_types; t; t = t->next)
            if (t->name) index->types[t->name].push_back(t);
    } catch (const std::bad_alloc&) {
        schema->out_of_memory = true;
        return;
    }
    for (XsdSimpleType* t = schema->simple_types; t; t = t->next)
        xsd_prepare_simple_type(schema, t);
    // Name lengths are cached for the global attributes and for every use in every attribute set.
    for (XsdAttributeUse* u = schema->global_attributes; u; u = u->next)
        u->name_length = u->name ? std::strlen(u->name) : 0;
    for (XsdAttributeSet* set = schema->attribute_sets; set; set = set->next)
        for (XsdAttributeUse* u = set->uses; u; u = u->next)
            u->name_length = u->name ? std::strlen(u->name) : 0;
    // Content models are built only while the compile is still sound. The loop stops at the first
    // out-of-memory or compile message, and later types keep a NULL model. A top-level xs:all with
    // children is skipped, since it is matched by counting.
    for (XsdComplexType* t = schema->complex_types;
         t && !schema->out_of_memory && !schema->compile_message; t = t->next)
        if (t->content && !(t->content->kind == XsdParticleKind::all && t->content->children))
            t->model = xsd_build_content_model(schema, t->content, t->name);
}

// The content models are freed before the index. Both the model pointers and the index pointer are
// reset to NULL.
void xsd_free_validation(MorvaneXsd* schema) noexcept {
    for (XsdComplexType* t = schema->complex_types; t; t = t->next) {
        xsd_free_content_model(t->model);
        t->model = nullptr;
    }
    heap_delete(schema->index);
    schema->index = nullptr;
}

// While the index does not exist yet, the finder scans the list and returns the first record of
// the name. That is the same record the index keeps, since the index holds the first of each name.
XsdSimpleType* xsd_find_simple_type(MorvaneXsd* schema, const char* name) noexcept {
    if (!name) return nullptr;
    if (schema->index) {
        auto found = schema->index->simple_types.find(name);
        return found == schema->index->simple_types.end() ? nullptr : found->second;
    }
    for (XsdSimpleType* t = schema->simple_types; t; t = t->next)
        if (t->name && std::strcmp(t->name, name) == 0) return t;
    return nullptr;
}

XsdModelGroup* xsd_find_group(MorvaneXsd* schema, const char* name) noexcept {
    if (!name) return nullptr;
    if (schema->index) {
        auto found = schema->index->groups.find(name);
        return found == schema->index->groups.end() ? nullptr : found->second;
    }
    for (XsdModelGroup* g = schema->groups; g; g = g->next)
        if (g->name && std::strcmp(g->name, name) == 0) return g;
    return nullptr;
}

// Unlike the two finders above, this one has no list fallback and gives NULL before the index is
// built.
XsdAttributeUse* xsd_find_global_attribute(MorvaneXsd* schema, std::string_view name) noexcept {
    if (!schema->index) return nullptr;
    auto found = schema->index->attributes.find(name);
    return found == schema->index->attributes.end() ? nullptr : found->second;
}

XsdElementDecl* xsd_first_element(MorvaneXsd* schema, std::string_view name) noexcept {
    if (!schema->index) return nullptr;
    auto found = schema->index->elements.find(name);
    // Every vector in the table holds at least one declaration, since a vector is created only by
    // a push. The first is returned whatever its namespace.
    return found == schema->index->elements.end() ? nullptr : found->second.front();
}

XsdElementDecl* xsd_find_element(MorvaneXsd* schema, std::string_view name,
                                 const char* namespace_uri) noexcept {
    if (!schema->index) return nullptr;
    auto found = schema->index->elements.find(name);
    if (found == schema->index->elements.end()) return nullptr;
    // by expanded name: a declaration of a target namespace does not serve an element in no
    // namespace, nor the other way round
    const bool none = !namespace_uri || !*namespace_uri;
    // Example: with declarations of "code" in namespace A and in no namespace, NULL or "" finds
    // the latter, A finds the former, and namespace B finds none.
    for (XsdElementDecl* d : found->second)
        if (none ? !d->namespace_uri || !*d->namespace_uri
                 : same_namespace(d->namespace_uri, namespace_uri))
            return d;
    return nullptr;
}

// Namespace matching here is looser than for elements. No namespace gives the first type of the
// name. Otherwise an exact match is tried first, then a type in no namespace, then the first type
// of the name. Without the index, the search goes to the list search in components.
XsdComplexType* xsd_find_type(MorvaneXsd* schema, const char* name,
                              const char* namespace_uri) noexcept {
    if (!name) return nullptr;
    if (!schema->index) return xsd_find_complex_type(schema, name, namespace_uri);
    auto found = schema->index->types.find(name);
    if (found == schema->index->types.end()) return nullptr;
    if (!namespace_uri || !*namespace_uri) return found->second.front();
    for (XsdComplexType* t : found->second)
        if (same_namespace(t->namespace_uri, namespace_uri)) return t;
    for (XsdComplexType* t : found->second)
        if (!t->namespace_uri || !*t->namespace_uri) return t;
    return found->second.front();
}

// At most kMaxHeadSteps heads are followed, so a substitution-group cycle ends in kXsdAnyType. A
// head is sought by expanded name in the member's namespace, then by local name alone. Example:
// untyped b in group a, with a typed T, gives T.
const char* xsd_element_type(MorvaneXsd* schema, const XsdElementDecl* d) noexcept {
    // a member of a substitution group declared without type takes its head's
    for (int32_t i = 0; d && i < kMaxHeadSteps; ++i) {
        if (d->type_name) return d->type_name;
        if (!d->substitution_group) break;
        const XsdElementDecl* head =
            xsd_find_element(schema, d->substitution_group, d->namespace_uri);
        d = head ? head : xsd_first_element(schema, d->substitution_group);
    }
    return kXsdAnyType;
}

// Built-ins go by their "xs:" prefix. Otherwise a complex type of the name is preferred, and a
// simple type is tried only when no complex type is found. An unknown name leaves the ref with
// nothing found.
XsdTypeRef xsd_type_ref(MorvaneXsd* schema, const char* name,
                        const char* namespace_uri) noexcept {
    XsdTypeRef ref;
    if (!name) return ref;
    if (builtin(name))
        ref.builtin = xsd_builtin_name(name);
    else if (!(ref.complex = xsd_find_type(schema, name, namespace_uri)))
        ref.simple = xsd_find_simple_type(schema, name);
    return ref;
}

namespace {

// Derivation steps followed from a type up to xs:anyType, and unions searched within unions.
constexpr int32_t kMaxDerivationSteps = 64;
constexpr int32_t kMaxUnionDepth = 8;

// Complex and simple types compare by record identity, while built-ins compare by name text.
bool same_type(const XsdTypeRef& a, const XsdTypeRef& b) noexcept {
    if (a.complex || b.complex) return a.complex == b.complex;
    if (a.simple || b.simple) return a.simple == b.simple;
    return a.builtin && b.builtin && std::strcmp(a.builtin, b.builtin) == 0;
}

// First, `type` derives from a union base when it derives from any of the base's memberTypes, with
// unions nested in unions followed to kMaxUnionDepth. Then `type`'s base chain is walked, at most
// kMaxDerivationSteps steps. The walk is true on reaching `base`, and false when a blocked method
// is crossed or a base cannot be resolved.
bool derives(MorvaneXsd* schema, XsdTypeRef type, const XsdTypeRef& base, uint32_t blocked,
             int32_t depth) noexcept {
    if (!type.found() || !base.found()) return false;
    // Every found type derives from xs:anyType, whatever is blocked.
    if (base.builtin && std::strcmp(base.builtin, kXsdAnyType) == 0) return true;
    if (base.simple && base.simple->variety == 2 && depth < kMaxUnionDepth) {
        const XsdStrings& members = base.simple->member_types;
        // Member names are normalised and looked up with no namespace. Only memberTypes names take
        // part here.
        for (std::size_t i = 0; i < members.count; ++i) {
            char normal[512];
            const char* member = xsd_normalize_type_name(members.items[i], normal);
            if (derives(schema, type, xsd_type_ref(schema, member, nullptr), blocked, depth + 1))
                return true;
        }
    }
    for (int32_t step = 0; step < kMaxDerivationSteps; ++step) {
        if (same_type(type, base)) return true;
        XsdTypeRef next;
        if (const XsdComplexType* k = type.complex) {
            // Each complex step is checked against the method it used. A derivation of none counts
            // as a restriction.
            const uint32_t method =
                k->derivation == XsdDerivation::extension ? kXsdBlockExtension
                                                          : kXsdBlockRestriction;
            if (blocked & method) return false;
            // The resolved base_type is preferred. Otherwise the written base is looked up in the
            // type's own namespace, and a type without a base steps to xs:anyType.
            if (k->base_type)
                next.complex = k->base_type;
            else if (k->base_name)
                next = xsd_type_ref(schema, k->base_name, k->namespace_uri);
            else
                next.builtin = xsd_builtin_name(kXsdAnyType);
        } else if (const XsdSimpleType* t = type.simple) {
            // Every simple-type step is a restriction. With kXsdBlockRestriction blocked, a simple
            // type derives only from itself or xs:anyType. A list, a union or an atomic type
            // without a base steps to xs:anySimpleType.
            if (blocked & kXsdBlockRestriction) return false;
            next = t->variety == 0 && t->base ? xsd_type_ref(schema, t->base, t->namespace_uri)
                                              : XsdTypeRef{nullptr, nullptr,
                                                           xsd_builtin_name("xs:anySimpleType")};
        } else {
            if (blocked & kXsdBlockRestriction) return false;
            next.builtin = xsd_builtin_base(type.builtin);
        }
        // A base that cannot be resolved ends the walk with false.
        if (!next.found()) return false;
        type = next;
    }
    return false;
}

} // namespace

bool xsd_type_derives(MorvaneXsd* schema, XsdTypeRef type, XsdTypeRef base,
                      uint32_t blocked) noexcept {
    return derives(schema, type, base, blocked, 0);
}

bool xsd_has_substitution_groups(MorvaneXsd* schema) noexcept {
    return schema->index && schema->index->substitutions;
}

// Returns 0 for a missing argument and -1 when no simple type of the name exists. Otherwise it
// returns the check's result.
int32_t xsd_simple_valid(MorvaneXsd* schema, const char* type_name, const char* text) noexcept {
    if (!schema || !type_name || !text) return 0;
    const XsdSimpleType* t = xsd_find_simple_type(schema, type_name);
    if (!t) {
        // the inline types of local declarations carry a number of their own ("element:code#2"):
        // the generated name alone finds the first one built
        const std::size_t n = std::strlen(type_name);
        // The whole given name must match up to the "#". So "element:code" finds "element:code#2"
        // but not "element:codes#1", and the loop keeps the last match in list order.
        for (const XsdSimpleType* u = schema->simple_types; u; u = u->next)
            if (u->name && std::strncmp(u->name, type_name, n) == 0 && u->name[n] == '#') t = u;
    }
    if (!t) return -1;
    return xsd_check_simple_type(schema, t, text, 0);
}

// Returns -1 for no declaration of element_name, and 1 for xs:anyType. For a built-in, simple,
// unknown or particle-less type it returns 1 only without children. The declaration is found by
// local name alone, and its type is looked up with no namespace.
int32_t xsd_content_valid(MorvaneXsd* schema, const char* element_name, const char** child_names,
                          const char** child_namespaces, std::size_t count) noexcept {
    if (!schema || !element_name) return -1;
    const XsdElementDecl* d = xsd_first_element(schema, element_name);
    if (!d) return -1;
    const char* type_name = xsd_element_type(schema, d);
    if (std::strcmp(type_name, kXsdAnyType) == 0) return 1;
    const bool empty = count == 0;
    if (builtin(type_name)) return empty;
    if (xsd_find_simple_type(schema, type_name)) return empty;
    const XsdComplexType* k = xsd_find_type(schema, type_name, nullptr);
    if (!k || !k->content) return empty; // no such type, or no particle
    // Children given without a names array cannot be matched and are rejected.
    if (!empty && !child_names) return 0;
    try {
        // NULL child names become empty views, so the matcher sees all `count` entries. A
        // bad_alloc while copying them gives 0, not -1.
        Vector<std::string_view> names(count);
        for (std::size_t i = 0; i < count; ++i)
            names[i] = child_names[i] ? std::string_view(child_names[i]) : std::string_view();
        return xsd_match_content(schema, k, schema->target_namespace, names.data(),
                                 child_namespaces, count);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

} // namespace morvane::validate
