// The component dump of a compiled schema (see xsd_dump.h).
#include "support/xsd_dump.h"

#include "validate/xsd/schema.h"

namespace morvane_test {

namespace {

using namespace morvane::validate;

// A null string prints as "-", so an absent name still takes a visible place.
std::string text(const char* s) {
    return s ? s : "-";
}

// A namespace is written in braces before the name, e.g. "{urn:p}a", and left out when it is null.
std::string qualified(const char* ns, const char* name) {
    return (ns ? "{" + std::string(ns) + "}" : std::string()) + text(name);
}

// A negative max_occurs prints as unbounded: min 1 with max -1 gives "1..unbounded".
std::string occurs(const XsdParticle* p) {
    return std::to_string(p->min_occurs) + ".." +
           (p->max_occurs < 0 ? std::string("unbounded") : std::to_string(p->max_occurs));
}

// Walks a sibling chain through next and recurses into children one level deeper, two spaces a
// level, so the recursion is as deep as the particle nesting.
void particles(std::string& out, const XsdParticle* p, int indent) {
    // Names are looked up by the kind's integer value, so this order follows that of
    // XsdParticleKind.
    static const char* const kKinds[] = {"element", "any", "sequence", "choice", "all", "group"};
    for (; p; p = p->next) {
        out.append(static_cast<std::size_t>(indent) * 2, ' ');
        out += kKinds[static_cast<int>(p->kind)];
        if (p->kind == XsdParticleKind::element)
            out += " " + text(p->name) + ":" + text(p->type_name);
        else if (p->kind == XsdParticleKind::group_ref)
            out += " " + text(p->name);
        else if (p->kind == XsdParticleKind::wildcard)
            out += " " + (p->wildcard_constraint ? std::string(p->wildcard_constraint) : "##any") +
                   " tns=" + text(p->wildcard_target_namespace);
        out += " " + occurs(p);
        if (p->open_wildcard) out += " open=" + std::to_string(p->open_mode);
        out += "\n";
        particles(out, p->children, indent + 1);
    }
}

// Prints each use of a chain with its flags; a use whose kind is not declared is marked
// "(unresolved)".
void uses(std::string& out, const XsdAttributeUse* u, int indent) {
    for (; u; u = u->next) {
        out.append(static_cast<std::size_t>(indent) * 2, ' ');
        out += "@" + text(u->name) + ":" + text(u->type_name);
        if (u->required) out += " required";
        if (u->fixed) out += " fixed=" + std::string(u->fixed);
        if (u->kind != XsdUseKind::declared) out += " (unresolved)";
        if (u->prohibited) out += " prohibited";
        out += "\n";
    }
}

// Joins the items with the separator between them; a count of zero gives an empty string.
std::string strings(const XsdStrings& list, const char* separator) {
    std::string out;
    for (uint32_t i = 0; i < list.count; ++i)
        out += (i ? separator : "") + std::string(list.items[i]);
    return out;
}

void simple_type(std::string& out, const XsdSimpleType* t, int indent) {
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
    out += "simpleType " + qualified(t->namespace_uri, t->name);
    if (t->base) out += " base=" + std::string(t->base);
    // Variety 1 prints as a list with its item type, variety 2 as a union with its members; other
    // values add neither.
    if (t->variety == 1) out += " list item=" + text(t->item_type);
    if (t->variety == 2) out += " union members=" + strings(t->member_types, ",");
    if (t->patterns.count) out += " pattern=" + strings(t->patterns, " | ");
    if (t->enumerations.count) out += " enumeration=" + strings(t->enumerations, ",");
    const struct {
        const char* name;
        const char* value;
    } bounds[] = {{"minInclusive", t->min_inclusive},
                  {"minExclusive", t->min_exclusive},
                  {"maxInclusive", t->max_inclusive},
                  {"maxExclusive", t->max_exclusive}};
    for (const auto& b : bounds)
        if (b.value) out += " " + std::string(b.name) + "=" + b.value;
    const struct {
        const char* name;
        int32_t value;
    } lengths[] = {{"length", t->length},
                   {"minLength", t->min_length},
                   {"maxLength", t->max_length},
                   {"totalDigits", t->total_digits},
                   {"fractionDigits", t->fraction_digits}};
    // A negative value means the facet is absent; zero is printed, e.g. "minLength=0".
    for (const auto& l : lengths)
        if (l.value >= 0) out += " " + std::string(l.name) + "=" + std::to_string(l.value);
    out += "\n";
    // Anonymous item and member types are printed beneath their owner, one level deeper.
    if (t->inline_item_type) simple_type(out, t->inline_item_type, indent + 1);
    for (uint32_t i = 0; i < t->inline_member_count; ++i)
        simple_type(out, t->inline_members[i], indent + 1);
}

} // namespace

// A null schema gives an empty dump; otherwise the sections follow in a fixed order, each walked
// through its own next chain.
std::string xsd_dump(const MorvaneXsd* schema) {
    std::string out;
    if (!schema) return out;
    for (const XsdElementDecl* d = schema->elements; d; d = d->next) {
        out += "element " + qualified(d->namespace_uri, d->name) + ":" + text(d->type_name);
        if (d->fixed) out += " fixed=" + std::string(d->fixed);
        if (d->substitution_group)
            out += " substitutionGroup=" + std::string(d->substitution_group);
        out += "\n";
    }
    for (const XsdComplexType* t = schema->complex_types; t; t = t->next) {
        out += "complexType " + qualified(t->namespace_uri, t->name);
        if (t->pending_base) out += " pending=" + std::string(t->pending_base);
        if (t->simple_content_type) out += " simple=" + std::string(t->simple_content_type);
        out += "\n";
        particles(out, t->content, 1);
    }
    for (const XsdAttributeSet* s = schema->attribute_sets; s; s = s->next) {
        out += "attributes " + qualified(s->type_namespace, s->type_name);
        if (s->own_wildcard)
            out += " own=" + std::string(s->own_wildcard) +
                   " tns=" + text(s->own_wildcard_target_namespace);
        if (s->inherited_wildcard)
            out += " inherited=" + std::string(s->inherited_wildcard) +
                   " tns=" + text(s->inherited_wildcard_target_namespace);
        out += "\n";
        uses(out, s->uses, 1);
    }
    for (const XsdModelGroup* g = schema->groups; g; g = g->next) {
        out += "group " + qualified(g->namespace_uri, g->name) + "\n";
        particles(out, g->particles, 1);
    }
    for (const XsdAttributeGroup* g = schema->attribute_groups; g; g = g->next) {
        out += "attributeGroup " + qualified(g->namespace_uri, g->name) + "\n";
        uses(out, g->uses, 1);
    }
    for (const XsdAttributeUse* u = schema->global_attributes; u; u = u->next) {
        // A copy with next cleared makes uses print only this attribute, so each global attribute
        // gets its own "attribute " prefix.
        XsdAttributeUse one = *u;
        one.next = nullptr;
        out += "attribute ";
        uses(out, &one, 0);
    }
    for (const XsdSimpleType* t = schema->simple_types; t; t = t->next) simple_type(out, t, 0);
    // The default open content is printed as a particle tree under its own heading.
    if (schema->default_open_content) {
        out += "defaultOpenContent\n";
        particles(out, schema->default_open_content, 1);
    }
    return out;
}

} // namespace morvane_test
