// Correctness checks run on the schema document before anything is built: the attributes and
// name rules of declarations, occurrence bounds, the content kind of complexContent extensions
// and the attribute wildcards of restrictions, and unique particle attribution (a content model
// in which one child element could match two particles is refused).
#include <cstring>
#include <new>

#include "core/dom/attributes.h"
#include "validate/xsd/schema.h"

namespace morvane::validate {

namespace {

// Size limits handed to xsd_set_message: the shorter one for declaration errors, the longer one
// for derivation and particle attribution messages.
constexpr std::size_t kDeclarationMessageLimit = 159;
constexpr std::size_t kMessageLimit = 511;
// Recursion bound for particle walks. Below this depth particle_emptiable answers false,
// first_particles adds nothing and xsd_check_upa stops checking.
constexpr int32_t kMaxModelDepth = 24;
// Only the first 64 schema children of a model group are compared; later ones are neither compared
// nor descended into.
constexpr uint32_t kMaxModelChildren = 64;
// Capacity of a FirstList; first_particles stops adding once the list holds 64 entries.
constexpr uint32_t kMaxFirstParticles = 64;
// Size of the namespace and constraint buffers; copy_cut keeps at most 255 bytes plus the
// terminator.
constexpr std::size_t kTextSize = 256;
constexpr std::size_t kLocalNameSize = 128; // what xsd_resolve_qname writes at most

const char* non_empty(const char* s) noexcept {
    return s && *s ? s : nullptr;
}

// The leading decimal integer of `text`, saturating; false when it does not start with a digit.
bool leading_integer(const char* text, int64_t* out) noexcept {
    // Digits are accumulated only while the value is below kXsdMaxOccurs, and the result is
    // clamped to it, so a long run of digits cannot grow past that bound. "12x" yields 12; "x12"
    // returns false and leaves *out untouched.
    if (!text || *text < '0' || *text > '9') return false;
    int64_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (v < kXsdMaxOccurs) v = v * 10 + (*text - '0');
    *out = v > kXsdMaxOccurs ? kXsdMaxOccurs : v;
    return true;
}

void copy_cut(char* out, const char* s) noexcept {
    // Cuts to kTextSize - 1 bytes, so a 300-byte text keeps its first 255 bytes.
    const std::size_t n = std::strlen(s);
    const std::size_t k = n < kTextSize - 1 ? n : kTextSize - 1;
    std::memcpy(out, s, k);
    out[k] = '\0';
}

// ---- declarations ---------------------------------------------------------------------------

int32_t check_declaration(MorvaneXsd* schema, MorvaneElement* e, int32_t depth) noexcept {
    // depth is 0 for the children of the element passed to xsd_check_declarations, so when that is
    // the schema element they are the global declarations. Checks run in order (unprefixed
    // attributes, name and ref, default and fixed, inline types, occurrence bounds) and stop at
    // the first failure.
    const std::string_view x = xsd_local_name(e);
    const int xn = static_cast<int>(x.size());
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        const std::string_view name(a->name, a->name_length);
        // Namespace declarations (any name starting "xmlns") and id pass on every schema element.
        if (name.substr(0, 5) == "xmlns" || name == "id") continue;
        // attributes of other namespaces are allowed on every schema element
        if (name.find(':') != std::string_view::npos) continue;
        bool allowed = true;
        // A global xs:element may not carry minOccurs, maxOccurs or form, and a global
        // xs:attribute may not carry use or form. xs:annotation takes no unprefixed attribute
        // beyond the ones skipped above.
        if (x == "element")
            allowed = depth > 0 || (name != "minOccurs" && name != "maxOccurs" && name != "form");
        else if (x == "attribute")
            allowed = depth > 0 || (name != "use" && name != "form");
        else if (x == "annotation")
            allowed = false;
        if (!allowed) {
            xsd_set_message(schema, kDeclarationMessageLimit,
                            "src-%.*s: The attribute '%.*s' is not allowed on xs:%.*s", xn,
                            x.data(), static_cast<int>(name.size()), name.data(), xn, x.data());
            return -1;
        }
    }
    if (x == "element" || x == "attribute") {
        // An empty 'name' or 'ref' counts as absent, so name="" ref="x" passes as a reference.
        const char* name = non_empty(xsd_attribute(e, "name"));
        const char* ref = non_empty(xsd_attribute(e, "ref"));
        if (name && ref) {
            xsd_set_message(schema, kDeclarationMessageLimit,
                            "src-attribute.1: xs:%.*s cannot carry both 'name' and 'ref'", xn,
                            x.data());
            return -1;
        }
        if (!name && !ref) {
            xsd_set_message(schema, kDeclarationMessageLimit,
                            "src-attribute.1: xs:%.*s requires 'name' or 'ref'", xn, x.data());
            return -1;
        }
        // Only the exact name xmlns is refused here.
        if (x == "attribute" && name && std::strcmp(name, "xmlns") == 0) {
            xsd_set_message(schema, kDeclarationMessageLimit,
                            "scc-no-xmlns: an attribute declaration must not be named 'xmlns'");
            return -1;
        }
        if (non_empty(xsd_attribute(e, "default")) && non_empty(xsd_attribute(e, "fixed"))) {
            xsd_set_message(schema, kDeclarationMessageLimit,
                            "src-element.1: xs:%.*s cannot carry both 'default' and 'fixed'", xn,
                            x.data());
            return -1;
        }
    }
    // An empty 'type' attribute is ignored and does not conflict with an inline type child.
    if (x == "element" && non_empty(xsd_attribute(e, "type"))) {
        for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c))
            if (xsd_is(c, "complexType") || xsd_is(c, "simpleType")) {
                xsd_set_message(schema, kDeclarationMessageLimit,
                                "src-element.3: xs:element cannot carry both a 'type' attribute "
                                "and an inline type child");
                return -1;
            }
    }
    if (x == "element" || x == "sequence" || x == "choice" || x == "all") {
        // An absent or unreadable maxOccurs counts as 1, and an absent minOccurs skips the
        // comparison. minOccurs="2" alone fails against 1; minOccurs="3" maxOccurs="unbounded"
        // passes.
        int64_t min = 0;
        int64_t max = 1;
        const char* max_text = xsd_attribute(e, "maxOccurs");
        const bool unbounded = max_text && std::strcmp(max_text, "unbounded") == 0;
        if (!unbounded && !leading_integer(max_text, &max)) max = 1;
        if (leading_integer(non_empty(xsd_attribute(e, "minOccurs")), &min) && !unbounded &&
            min > max) {
            xsd_set_message(schema, kDeclarationMessageLimit,
                            "occurrence: xs:%.*s minOccurs (%d) exceeds maxOccurs (%d)", xn,
                            x.data(), static_cast<int>(min), static_cast<int>(max));
            return -1;
        }
    }
    return 0;
}

// ---- derivations ----------------------------------------------------------------------------

MorvaneElement* find_schema_child(MorvaneElement* e, const char* local) noexcept {
    // The first schema child with the given local name, looking at direct children only.
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c))
        if (xsd_is(c, local)) return c;
    return nullptr;
}

MorvaneElement* find_any_attribute(MorvaneElement* e) noexcept {
    // Searches depth-first through schema children only, skipping the whole subtree under a
    // non-schema element, and returns the first xs:anyAttribute found at any depth.
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
        if (!xsd_is(c)) continue;
        if (xsd_local_name(c) == "anyAttribute") return c;
        if (MorvaneElement* found = find_any_attribute(c)) return found;
    }
    return nullptr;
}

// The schema element's top-level complex types by name (the first of a name), with the
// schema's target namespace: looked up once per derived type, so built once.
struct TopTypes {
    const char* target_namespace;
    HashMap<std::string_view, MorvaneElement*> by_name;

    MorvaneElement* find(const char* ns, const char* local) const {
        // A type in a namespace other than the target is never found, so a base from elsewhere
        // yields NULL.
        if (std::strcmp(target_namespace, ns) != 0) return nullptr;
        auto found = by_name.find(local);
        return found == by_name.end() ? nullptr : found->second;
    }
};

bool is_mixed(MorvaneElement* complex_type) noexcept {
    const char* m = xsd_attribute(complex_type, "mixed");
    // Only the texts "true" and "1" mean mixed; an absent attribute or any other text means
    // element-only.
    return m && (std::strcmp(m, "true") == 0 || std::strcmp(m, "1") == 0);
}

// Whether every space-separated token of `derived` is a token of `base`.
bool tokens_subset(std::string_view derived, std::string_view base) noexcept {
    // Skips leading spaces and cuts the next token at a space. Only ' ' separates, so a tab stays
    // inside a token.
    auto next = [](std::string_view& s) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        const std::size_t end = s.find(' ');
        const std::string_view token = s.substr(0, end);
        s.remove_prefix(end == std::string_view::npos ? s.size() : end);
        return token;
    };
    // "a b" against "c b a" is true, "a d" against "a b" is false, and an empty or all-space
    // derived text is true.
    for (std::string_view d = derived; !d.empty();) {
        const std::string_view token = next(d);
        if (token.empty()) break;
        bool found = false;
        for (std::string_view b = base; !b.empty() && !found;) {
            const std::string_view other = next(b);
            found = !other.empty() && other == token;
        }
        if (!found) return false;
    }
    return true;
}

int32_t check_derivation(MorvaneXsd* schema, const TopTypes& types, MorvaneElement* type) {
    // Only complexContent derivations are examined. An extension child is looked for first, so a
    // restriction beside it is not seen.
    MorvaneElement* complex_content = find_schema_child(type, "complexContent");
    if (!complex_content) return 0;
    MorvaneElement* derivation = find_schema_child(complex_content, "extension");
    const bool extension = derivation != nullptr;
    if (!derivation) derivation = find_schema_child(complex_content, "restriction");
    if (!derivation) return 0;
    const char* base = non_empty(xsd_attribute(derivation, "base"));
    if (!base) return 0;
    char ns[kTextSize];
    char local[128];
    // ns and local come back empty when the base does not resolve. Built-in bases in the XML
    // Schema namespace are left alone.
    xsd_resolve_qname(type, base, ns, local);
    if (!local[0] || std::strcmp(ns, kXsdNamespace) == 0) return 0;
    MorvaneElement* base_type = types.find(ns, local);
    if (!base_type) return 0; // bases in other documents are not examined
    if (extension) {
        // an extension without content of its own has its base's content, mixed or not
        bool own_content = false;
        for (MorvaneElement* c = tree_first_element_child(derivation); c && !own_content;
             c = tree_next_element_sibling(c)) {
            const std::string_view n = xsd_local_name(c);
            own_content =
                xsd_is(c) && (n == "sequence" || n == "choice" || n == "all" || n == "group");
        }
        // Content counts as its own only when a direct schema child is a sequence, choice, all or
        // group. An extension that adds only attributes keeps its base's content and passes.
        if (!own_content) return 0;
        // A base with simpleContent and no complexContent always fails against an extension that
        // adds element content. Otherwise both types must agree on mixed.
        const bool simple_base = find_schema_child(base_type, "simpleContent") &&
                                 !find_schema_child(base_type, "complexContent");
        if (simple_base || is_mixed(type) != is_mixed(base_type)) {
            xsd_set_message(schema, kMessageLimit,
                            "derivation-ok: the content type of both, the type and its base "
                            "type, must either 'mixed' or 'element-only'");
            return -1;
        }
        return 0;
    }
    // For a restriction, only attribute wildcards are compared, searched at any depth below the
    // restriction and in the base type.
    MorvaneElement* wildcard = find_any_attribute(derivation);
    if (!wildcard) return 0;
    MorvaneElement* base_wildcard = find_any_attribute(base_type);
    if (!base_wildcard) {
        xsd_set_message(schema, kMessageLimit,
                        "derivation-ok-restriction-4.1: the complex type definition has an "
                        "attribute wildcard, but the base complex type definition '%s' does not "
                        "have one",
                        local);
        return -1;
    }
    const char* d = non_empty(xsd_attribute(wildcard, "namespace"));
    const char* b = non_empty(xsd_attribute(base_wildcard, "namespace"));
    // A wildcard with no namespace attribute stands for ##any.
    if (!d) d = "##any";
    if (!b) b = "##any";
    // ##any is wider than every other constraint, so it restricts only ##any
    if (std::strcmp(b, "##any") == 0 || std::strcmp(b, d) == 0 ||
        (std::strcmp(d, "##any") != 0 && tokens_subset(d, b)))
        return 0;
    // Reached when none of the passing cases holds. For example, base "##other" with derived
    // "urn:a" fails, because tokens are compared as text.
    xsd_set_message(schema, kMessageLimit,
                    "derivation-ok-restriction-4.1: the attribute wildcard is not a valid subset "
                    "of the wildcard in the base complex type definition '%s'",
                    local);
    return -1;
}

// ---- unique particle attribution -------------------------------------------------------------

struct FirstParticle {
    const char* name; // NULL for a wildcard
    // For a reference, the namespace its prefix resolves to ("" is no namespace); for a local
    // declaration, the target namespace or "" when unqualified.
    char namespace_uri[kTextSize];
    // True only for a ref that resolved to a non-empty local name. particles_overlap then compares
    // its namespace as it is, even when empty.
    bool reference;
    // For a wildcard, its namespace attribute, or "##any" when absent; empty for an element.
    char constraint[kTextSize];
};

struct FirstList {
    // Fixed storage: each list holds 64 particles with two 256-byte buffers apiece and lives on
    // the caller's stack.
    FirstParticle items[kMaxFirstParticles];
    uint32_t count = 0;
};

bool text_is(const char* s, const char* want) noexcept {
    // A NULL text never matches.
    return s && std::strcmp(s, want) == 0;
}

uint32_t model_children(MorvaneElement* e, MorvaneElement** out) noexcept {
    // Collects the schema children other than xs:annotation, at most kMaxModelChildren, into the
    // caller's array and returns how many there are.
    uint32_t n = 0;
    for (MorvaneElement* c = tree_first_element_child(e); c && n < kMaxModelChildren;
         c = tree_next_element_sibling(c))
        if (xsd_is(c) && xsd_local_name(c) != "annotation") out[n++] = c;
    return n;
}

// minOccurs and maxOccurs as the checks read them: absent is 1; an unreadable maxOccurs counts
// as more than one.
void occurs(MorvaneElement* e, int64_t* min, int64_t* max, bool* unbounded) noexcept {
    *min = 1;
    *max = 1;
    *unbounded = false;
    // An unreadable minOccurs falls back to 1, and an unreadable maxOccurs counts as unbounded:
    // maxOccurs="many" sets *unbounded.
    const char* min_text = non_empty(xsd_attribute(e, "minOccurs"));
    if (min_text && !leading_integer(min_text, min)) *min = 1;
    const char* max_text = non_empty(xsd_attribute(e, "maxOccurs"));
    if (!max_text) return;
    if (std::strcmp(max_text, "unbounded") == 0 || !leading_integer(max_text, max))
        *unbounded = true;
}

// A particle that may stop before its last occurrence, so that what follows it competes with
// its next occurrence. Exactly n occurrences (minOccurs equal to maxOccurs) are counted, not
// guessed: (b{2}, b) is deterministic.
bool optional_or_repeating(MorvaneElement* e) noexcept {
    int64_t min = 0;
    int64_t max = 0;
    bool unbounded = false;
    occurs(e, &min, &max, &unbounded);
    // minOccurs="1" maxOccurs="3" gives true, minOccurs="2" maxOccurs="2" gives false, and an
    // absent pair, read as (1,1), gives false.
    return min == 0 || unbounded || max > min;
}

// maxOccurs="0": the particle stands for nothing and competes with nothing.
bool never_occurs(MorvaneElement* e) noexcept {
    int64_t min = 0;
    int64_t max = 0;
    bool unbounded = false;
    occurs(e, &min, &max, &unbounded);
    // An absent maxOccurs reads as 1, so only an explicit 0 gives true.
    return !unbounded && max == 0;
}

bool particle_emptiable(MorvaneElement* e, int32_t depth) noexcept {
    // A particle can match nothing when its minOccurs is the exact text "0" or it never occurs. A
    // choice is emptiable when one branch is, and a sequence when every child is (an empty
    // sequence included). An element, wildcard, all or group is otherwise not emptiable.
    if (depth > kMaxModelDepth || !xsd_is(e)) return false;
    if (text_is(xsd_attribute(e, "minOccurs"), "0") || never_occurs(e)) return true;
    const std::string_view kind = xsd_local_name(e);
    if (kind == "choice") {
        for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c))
            if (particle_emptiable(c, depth + 1)) return true;
        return false;
    }
    if (kind == "sequence") {
        for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c))
            if (!particle_emptiable(c, depth + 1)) return false;
        return true;
    }
    return false;
}

void first_particles(MorvaneElement* p, const char* tns, int32_t depth, FirstList* list) noexcept {
    // Collects the particles that could match the first child element of p, appending without
    // clearing the list; callers reset count before starting a fresh list.
    if (depth > kMaxModelDepth || list->count >= kMaxFirstParticles || !xsd_is(p)) return;
    if (never_occurs(p)) return;
    const std::string_view kind = xsd_local_name(p);
    if (kind == "element") {
        const char* ref = non_empty(xsd_attribute(p, "ref"));
        // For a ref, the part after the last colon is kept as the name, and the namespace is
        // resolved from its prefix.
        const char* name = ref ? ref : non_empty(xsd_attribute(p, "name"));
        if (!name) return;
        const char* colon = std::strrchr(name, ':');
        FirstParticle& r = list->items[list->count++];
        r.name = colon ? colon + 1 : name;
        r.constraint[0] = '\0';
        r.reference = false;
        if (ref) {
            // references compete by expanded name: a:x and b:x are two elements
            char local[kLocalNameSize];
            xsd_resolve_qname(p, ref, r.namespace_uri, local);
            r.reference = local[0] != '\0';
            // A ref that does not resolve falls through and gets the namespace of a local
            // declaration.
            if (r.reference) return;
        }
        const bool unqualified = text_is(xsd_attribute(p, "form"), "unqualified");
        // form="unqualified" gives no namespace; otherwise the particle gets the target namespace,
        // or "" when there is none.
        copy_cut(r.namespace_uri, tns && !unqualified ? tns : "");
    } else if (kind == "any") {
        const char* ns = non_empty(xsd_attribute(p, "namespace"));
        FirstParticle& r = list->items[list->count++];
        r.name = nullptr;
        r.namespace_uri[0] = '\0';
        r.reference = false;
        copy_cut(r.constraint, ns ? ns : "##any");
    } else if (kind == "sequence") {
        // A sequence contributes its children up to and including the first one that cannot be
        // empty: in (a?, b, c) the first particles are a and b.
        for (MorvaneElement* c = tree_first_element_child(p); c; c = tree_next_element_sibling(c)) {
            first_particles(c, tns, depth + 1, list);
            if (!particle_emptiable(c, depth + 1)) break;
        }
    } else if (kind == "choice" || kind == "all" || kind == "group") {
        // Every branch of a choice or all can come first, and a group element's schema children
        // are taken the same way.
        for (MorvaneElement* c = tree_first_element_child(p); c; c = tree_next_element_sibling(c))
            first_particles(c, tns, depth + 1, list);
    }
}

// Whether a wildcard constraint admits an element of namespace `e` ("" for none).
bool wildcard_admits(const char* w, const char* e, const char* tns) noexcept {
    // Tokens are split on space, tab, newline and carriage return, and the first token that admits
    // `e` ends the search. With tns "urn:t", "##other" admits "urn:a" but neither "urn:t" nor "",
    // and "##local" admits only "".
    const char* t = tns ? tns : "";
    for (std::string_view rest = w; !rest.empty();) {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' ||
                                 rest.front() == '\n' || rest.front() == '\r'))
            rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '\n' &&
               rest[end] != '\r')
            ++end;
        const std::string_view token = rest.substr(0, end);
        rest.remove_prefix(end);
        if (token.empty()) break;
        if (token == "##any") return true;
        if (token == "##other") {
            if (*e && (!*t || std::strcmp(e, t) != 0)) return true;
        } else if (token == "##targetNamespace") {
            if (*e && std::strcmp(e, t) == 0) return true;
        } else if (token == "##local") {
            if (!*e) return true;
        } else if (*e && token == e) {
            return true;
        }
    }
    return false;
}

bool particles_overlap(const FirstParticle& a, const FirstParticle& b, const char* tns) noexcept {
    // Two wildcards overlap when either is ##any or their constraint texts are equal. Any other
    // pair, such as "urn:a" and "##other", counts as disjoint.
    if (!a.name && !b.name)
        return std::strcmp(a.constraint, "##any") == 0 || std::strcmp(b.constraint, "##any") == 0 ||
               std::strcmp(a.constraint, b.constraint) == 0;
    if (!a.name) return wildcard_admits(a.constraint, b.namespace_uri, tns);
    if (!b.name) return wildcard_admits(b.constraint, a.namespace_uri, tns);
    // Two elements overlap only with the same local name and the same namespace. A non-reference
    // particle with an empty namespace is compared as the target namespace.
    if (std::strcmp(a.name, b.name) != 0) return false;
    const char* t = tns ? tns : "";
    const char* na = a.namespace_uri[0] || a.reference ? a.namespace_uri : t;
    const char* nb = b.namespace_uri[0] || b.reference ? b.namespace_uri : t;
    return std::strcmp(na, nb) == 0;
}

bool lists_overlap(const FirstList& a, const FirstList& b, const char* tns) noexcept {
    // A single overlapping pair is enough; a list with no entries overlaps nothing.
    for (uint32_t i = 0; i < a.count; ++i)
        for (uint32_t j = 0; j < b.count; ++j)
            if (particles_overlap(a.items[i], b.items[j], tns)) return true;
    return false;
}

// Steps 1 and 2 for one model group: kept apart from the recursion so that only one pair of
// first-particle lists is on the stack at a time.
int32_t check_model_group(MorvaneXsd* schema, MorvaneElement* x, MorvaneElement** children,
                          uint32_t n, const char* tns) noexcept {
    // The first lists are rebuilt for every pair, so a choice of n children compares n*(n-1)/2
    // freshly built pairs.
    const std::string_view kind = xsd_local_name(x);
    FirstList first;
    FirstList second;
    // For choice and all, every pair of branches must have disjoint first particles. (a | (b?, a))
    // fails, because the second branch can also start with a.
    if ((kind == "choice" || kind == "all") && n > 1) {
        for (uint32_t k = 0; k < n; ++k) {
            first.count = 0;
            first_particles(children[k], tns, 0, &first);
            for (uint32_t l = k + 1; l < n; ++l) {
                second.count = 0;
                first_particles(children[l], tns, 0, &second);
                if (lists_overlap(first, second, tns)) {
                    xsd_set_message(schema, kMessageLimit,
                                    "upa: the content model is not deterministic: ambiguous "
                                    "choice branches");
                    return -1;
                }
            }
        }
    }
    if (kind == "sequence" && n > 1) {
        // In a sequence, only children that may stop early are checked against what can follow
        // them, and the last child has no followers. In (a?, b?, a), a? meets b and then a; the
        // walk stops at a because it must occur, and a overlaps a.
        for (uint32_t k = 0; k + 1 < n; ++k) {
            if (!optional_or_repeating(children[k])) continue;
            first.count = 0;
            second.count = 0;
            first_particles(children[k], tns, 0, &first);
            // the followers a child can meet next: up to the first that must occur
            for (uint32_t l = k + 1; l < n; ++l) {
                // second is not reset between followers, so it gathers the first particles of
                // every follower up to the first one that must occur.
                first_particles(children[l], tns, 0, &second);
                if (!particle_emptiable(children[l], 0)) break;
            }
            if (lists_overlap(first, second, tns)) {
                xsd_set_message(schema, kMessageLimit,
                                "upa: the content model is not deterministic: an optional or "
                                "repeating particle overlaps a following particle");
                return -1;
            }
        }
    }
    return 0;
}

} // namespace

int32_t xsd_check_declarations(MorvaneXsd* schema, MorvaneElement* e, int32_t depth) noexcept {
    // Every descendant is walked, non-schema ones included, but only schema elements are checked;
    // depth counts the levels below e.
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
        if (xsd_is(c) && check_declaration(schema, c, depth) != 0) return -1;
        if (xsd_check_declarations(schema, c, depth + 1) != 0) return -1;
    }
    return 0;
}

int32_t xsd_check_derivations(MorvaneXsd* schema, MorvaneElement* schema_element) noexcept {
    // Two passes: all named top-level complex types are indexed first, so a type may derive from
    // one declared after it. A failed allocation while indexing sets out_of_memory and returns -1.
    try {
        const char* tns = xsd_attribute(schema_element, "targetNamespace");
        TopTypes types{tns ? tns : "", {}};
        for (MorvaneElement* c = tree_first_element_child(schema_element); c;
             c = tree_next_element_sibling(c))
            if (xsd_is(c, "complexType"))
                if (const char* name = xsd_attribute(c, "name")) types.by_name.emplace(name, c);
        for (MorvaneElement* c = tree_first_element_child(schema_element); c;
             c = tree_next_element_sibling(c))
            if (xsd_is(c, "complexType") && check_derivation(schema, types, c) != 0) return -1;
    } catch (const std::bad_alloc&) {
        schema->out_of_memory = true;
        return -1;
    }
    return 0;
}

int32_t xsd_check_upa(MorvaneXsd* schema, MorvaneElement* e, const char* target_namespace,
                      int32_t depth) noexcept {
    // Beyond the depth bound, or on a non-schema element, the check passes. Otherwise the group
    // itself is checked before each model child in turn, stopping at the first failure.
    if (depth > kMaxModelDepth || !xsd_is(e)) return 0;
    MorvaneElement* children[kMaxModelChildren];
    const uint32_t n = model_children(e, children);
    if (check_model_group(schema, e, children, n, target_namespace) != 0) return -1;
    for (uint32_t i = 0; i < n; ++i)
        if (xsd_check_upa(schema, children[i], target_namespace, depth + 1) != 0) return -1;
    return 0;
}

} // namespace morvane::validate
