// The pass that completes components once every global of every loaded document exists, so
// that nothing depends on the order of declarations: attribute and attribute-group references
// become the uses they name, derived types take their base's content and attributes (bases
// first, whatever their order), and a model group that contains itself is refused.
#include <cstring>
#include <new>

#include "validate/xsd/builtin.h"
#include "validate/xsd/schema.h"

namespace morvane::validate {

namespace {

// Attribute groups nest at most this deep; a deeper reference adds nothing.
constexpr int32_t kMaxAttributeGroupDepth = 1000;

enum : uint8_t { kUnseen = 0, kInProgress = 1, kDone = 2 };

// A copy of one use, without the rest of its list.
XsdAttributeUse* copy_use(MorvaneXsd* schema, const XsdAttributeUse* u) noexcept {
    auto* c = heap_new<XsdAttributeUse>();
    if (!c) {
        schema->out_of_memory = true;
        return nullptr;
    }
    c->name = xsd_copy(schema, u->name);
    c->type_name = xsd_copy(schema, u->type_name);
    c->fixed = xsd_copy(schema, u->fixed);
    c->required = u->required;
    c->kind = u->kind;
    c->use_given = u->use_given;
    c->prohibited = u->prohibited;
    c->xml_namespace = u->xml_namespace;
    return c;
}

struct Finish {
    MorvaneXsd* schema;
    HashMap<std::string_view, XsdAttributeUse*> attributes;
    HashMap<std::string_view, XsdAttributeGroup*> attribute_groups;
    HashMap<std::string_view, XsdModelGroup*> groups;
    HashMap<std::string_view, XsdComplexType*> types; // the newest type of each name
    HashMap<const void*, uint8_t> state;
    // The first reference that names no component (kind and name), for src-resolve. Attribute
    // references are resolved (and dropped when they name nothing) before the rest is checked.
    const char* missing_kind = nullptr;
    const char* missing_name = nullptr;

    void missing(const char* kind, const char* name) {
        if (!missing_kind) {
            missing_kind = kind;
            missing_name = name;
        }
    }

    // Lists are newest first: the first entry of a name is the one that counts.
    void index() {
        for (XsdAttributeUse* u = schema->global_attributes; u; u = u->next)
            if (u->name) attributes.emplace(u->name, u);
        for (XsdAttributeGroup* g = schema->attribute_groups; g; g = g->next)
            if (g->name) attribute_groups.emplace(g->name, g);
        for (XsdModelGroup* g = schema->groups; g; g = g->next)
            if (g->name) groups.emplace(g->name, g);
        for (XsdComplexType* t = schema->complex_types; t; t = t->next)
            if (t->name) types.emplace(t->name, t);
    }

    // ---- attribute references ----

    XsdAttributeUse* expand(XsdAttributeUse* list, int32_t depth) {
        XsdAttributeUse* head = nullptr;
        XsdAttributeUse** tail = &head;
        auto append = [&](XsdAttributeUse* uses) {
            *tail = uses;
            while (*tail) tail = &(*tail)->next;
        };
        while (list) {
            XsdAttributeUse* u = list;
            list = list->next;
            u->next = nullptr;
            if (u->kind == XsdUseKind::declared) {
                append(u);
                continue;
            }
            if (u->kind == XsdUseKind::attribute_ref) {
                auto found = attributes.find(u->name);
                if (found != attributes.end()) {
                    XsdAttributeUse* g = found->second;
                    if (XsdAttributeUse* use = copy_use(schema, g)) {
                        use->required = u->use_given ? u->required : g->required;
                        use->prohibited = u->prohibited;
                        if (u->fixed) {
                            heap_free(use->fixed);
                            use->fixed = u->fixed;
                            u->fixed = nullptr;
                        }
                        append(use);
                    }
                } else if (u->name && !u->xml_namespace) {
                    missing("attribute", copy_name(u->name));
                }
            } else if (depth < kMaxAttributeGroupDepth) {
                auto found = attribute_groups.find(u->name);
                if (found != attribute_groups.end() && resolve_group(found->second, depth + 1))
                    append(xsd_copy_attribute_uses(schema, found->second->uses));
                else if (found == attribute_groups.end() && u->name)
                    missing("attribute group", copy_name(u->name));
            }
            xsd_free_attribute_uses(u);
        }
        return head;
    }

    // False for a group that contains itself: such a reference adds nothing.
    bool resolve_group(XsdAttributeGroup* g, int32_t depth) {
        uint8_t& s = state[g];
        if (s == kDone) return true;
        if (s == kInProgress) return false;
        s = kInProgress;
        g->uses = expand(g->uses, depth);
        state[g] = kDone;
        return true;
    }

    void resolve_attribute_references() {
        for (XsdAttributeGroup* g = schema->attribute_groups; g && !schema->out_of_memory;
             g = g->next)
            resolve_group(g, 0);
        for (XsdAttributeSet* s = schema->attribute_sets; s && !schema->out_of_memory; s = s->next)
            s->uses = expand(s->uses, 0);
        state.clear();
    }

    // ---- derivations ----

    XsdComplexType* find_base(XsdComplexType* t) {
        auto found = types.find(t->pending_base);
        if (found == types.end()) return nullptr;
        XsdComplexType* first = found->second;
        // the base's expanded name first: it may live in another namespace than the type
        if (const char* want = t->pending_base_namespace) {
            for (XsdComplexType* c = first; c; c = c->next) {
                if (!c->name || std::strcmp(c->name, t->pending_base) != 0) continue;
                if (std::strcmp(c->namespace_uri ? c->namespace_uri : "", want) == 0) return c;
            }
        }
        if (!t->namespace_uri) return first;
        XsdComplexType* without = nullptr;
        for (XsdComplexType* c = first; c; c = c->next) {
            if (!c->name || std::strcmp(c->name, t->pending_base) != 0) continue;
            if (c->namespace_uri && std::strcmp(c->namespace_uri, t->namespace_uri) == 0) return c;
            if (!without && !c->namespace_uri) without = c;
        }
        return without;
    }

    XsdAttributeSet* obtain_set(XsdComplexType* t) {
        if (t->attributes) return t->attributes;
        auto* set = heap_new<XsdAttributeSet>();
        if (!set) {
            schema->out_of_memory = true;
            return nullptr;
        }
        set->type_name = xsd_copy(schema, t->name);
        set->type_namespace = xsd_copy(schema, t->namespace_uri);
        set->next = schema->attribute_sets;
        schema->attribute_sets = set;
        t->attributes = set;
        return set;
    }

    static bool declares(const XsdAttributeUse* list, const char* name) noexcept {
        for (; list; list = list->next)
            if (list->name && name && std::strcmp(list->name, name) == 0) return true;
        return false;
    }

    void inherit_content(XsdComplexType* t, XsdComplexType* base) {
        if (t->complex_content) {
            // an extension that adds no particles has its base's content, mixed or not
            if (t->derivation == XsdDerivation::extension && !t->content && base->mixed)
                t->mixed = 1;
            if (t->derivation != XsdDerivation::extension || !base->content) return;
            XsdParticle* inherited = xsd_copy_particles(schema, base->content);
            if (!inherited) return;
            XsdParticle* own = t->content;
            if (!own) {
                t->content = inherited;
                return;
            }
            auto* seq = heap_new<XsdParticle>();
            if (!seq) {
                schema->out_of_memory = true;
                xsd_free_particles(inherited);
                return;
            }
            seq->kind = XsdParticleKind::sequence;
            inherited->next = own;
            seq->children = inherited;
            // the open content belongs to the type's whole content
            seq->open_wildcard = own->open_wildcard;
            seq->open_mode = own->open_mode;
            seq->owns_open_wildcard = own->owns_open_wildcard;
            own->open_wildcard = nullptr;
            own->open_mode = 0;
            own->owns_open_wildcard = 0;
            t->content = seq;
            return;
        }
        // simple content derived from a complex type: the text follows the base's simple type
        if (!base->simple_content_type) return;
        if (t->simple_content_type && std::strcmp(t->simple_content_type, t->pending_base) == 0) {
            heap_free(t->simple_content_type);
            t->simple_content_type = xsd_copy(schema, base->simple_content_type);
        }
        if (XsdSimpleType* own = t->own_simple_type;
            own && own->base && std::strcmp(own->base, t->pending_base) == 0) {
            heap_free(own->base);
            own->base = xsd_copy(schema, base->simple_content_type);
        }
    }

    void inherit_attributes(XsdComplexType* t, XsdComplexType* base) {
        const XsdAttributeSet* from = base->attributes;
        if (!from) return;
        const bool extension = t->derivation == XsdDerivation::extension;
        const char* wildcard = from->own_wildcard ? from->own_wildcard : from->inherited_wildcard;
        const char* wildcard_tns = from->own_wildcard ? from->own_wildcard_target_namespace
                                                      : from->inherited_wildcard_target_namespace;
        if (!from->uses && !(extension && wildcard)) return;
        XsdAttributeSet* set = obtain_set(t);
        if (!set) return;
        // an extension inherits every use; a restriction those it does not redeclare or
        // prohibit
        XsdAttributeUse* inherited = nullptr;
        XsdAttributeUse** tail = &inherited;
        for (const XsdAttributeUse* u = from->uses; u && !schema->out_of_memory; u = u->next) {
            if (!extension && declares(set->uses, u->name)) continue;
            XsdAttributeUse* copy = copy_use(schema, u);
            if (!copy) break;
            *tail = copy;
            tail = &copy->next;
        }
        *tail = set->uses;
        set->uses = inherited;
        if (extension && wildcard && !set->inherited_wildcard) {
            set->inherited_wildcard = xsd_copy(schema, wildcard);
            set->inherited_wildcard_target_namespace = xsd_copy(schema, wildcard_tns);
        }
    }

    void resolve_derivations() {
        Vector<XsdComplexType*> stack;
        for (XsdComplexType* t = schema->complex_types; t && !schema->out_of_memory; t = t->next) {
            if (!t->pending_base || state[t] == kDone) continue;
            stack.push_back(t);
            while (!stack.empty() && !schema->out_of_memory) {
                XsdComplexType* s = stack.back();
                XsdComplexType* base = find_base(s);
                // a base that no type bears, or one that cannot be completed: s keeps only its
                // own content and attributes
                if (!base || base == s) {
                    // no complex type of that name: a simple type, or nothing at all
                    if (!base) {
                        heap_free(s->pending_base);
                        s->pending_base = nullptr;
                    }
                    state[s] = kDone;
                    stack.pop_back();
                    continue;
                }
                s->base_type = base;
                if (base->pending_base) {
                    const uint8_t b = state[base];
                    if (b == kUnseen) {
                        state[s] = kInProgress;
                        stack.push_back(base);
                    } else {
                        state[s] = kDone; // a cycle of derivations, or an incomplete base
                        stack.pop_back();
                    }
                    continue;
                }
                inherit_content(s, base);
                inherit_attributes(s, base);
                heap_free(s->pending_base);
                s->pending_base = nullptr;
                state[s] = kDone;
                stack.pop_back();
            }
            stack.clear();
        }
        state.clear();
    }

    // The prohibited uses have done their work: they only hid inherited ones.
    void drop_prohibited() noexcept {
        for (XsdAttributeSet* s = schema->attribute_sets; s; s = s->next) {
            for (XsdAttributeUse** u = &s->uses; *u;) {
                if ((*u)->prohibited) {
                    XsdAttributeUse* gone = *u;
                    *u = gone->next;
                    gone->next = nullptr;
                    xsd_free_attribute_uses(gone);
                } else {
                    u = &(*u)->next;
                }
            }
        }
    }

    // ---- references that name nothing ----

    // The names of missing references outlive the uses they came from.
    Vector<String> kept_names;
    const char* copy_name(const char* name) {
        if (missing_kind) return nullptr;
        kept_names.emplace_back(name);
        return kept_names.back().c_str();
    }

    HashSet<std::string_view> simple_names;
    HashSet<std::string_view> element_names;

    // A user type name must name a complex or simple type; an "xs:" name is a built-in.
    void need_type(const char* name) {
        if (!name || missing_kind || std::strncmp(name, "xs:", 3) == 0) return;
        if (types.count(name) || simple_names.count(name)) return;
        missing("type", name);
    }

    void check_particles(const XsdParticle* p, int32_t depth) {
        for (; p && !missing_kind && depth < 256; p = p->next) {
            if (p->kind == XsdParticleKind::element) {
                if (p->reference && p->name && !element_names.count(p->name))
                    missing("element", p->name);
                need_type(p->type_name);
            } else if (p->kind == XsdParticleKind::group_ref) {
                if (p->name && !groups.count(p->name)) missing("group", p->name);
            }
            check_particles(p->children, depth + 1);
        }
    }

    void check_uses(const XsdAttributeUse* u) {
        for (; u && !missing_kind; u = u->next) need_type(u->type_name);
    }

    void check_simple_type(const XsdSimpleType* t, int32_t depth) {
        if (!t || missing_kind || depth > 64) return;
        need_type(t->base);
        need_type(t->item_type);
        for (uint32_t i = 0; i < t->member_types.count && !missing_kind; ++i) {
            // members are kept as written: a prefix bound to the XML Schema namespace under
            // another name still names a built-in
            char normal[512];
            const char* name = xsd_normalize_type_name(t->member_types.items[i], normal);
            String as_builtin("xs:");
            as_builtin.append(name);
            if (std::strncmp(name, "xs:", 3) != 0 && !xsd_builtin_name(as_builtin) &&
                !types.count(name) && !simple_names.count(name))
                missing("type", copy_name(name));
        }
        check_simple_type(t->inline_item_type, depth + 1);
        for (uint32_t i = 0; i < t->inline_member_count; ++i)
            check_simple_type(t->inline_members[i], depth + 1);
    }

    // src-resolve: every type, element, group, attribute and attribute group a component names
    // must exist once every document is loaded; the first that does not refuses the schema.
    void check_references() {
        for (XsdSimpleType* t = schema->simple_types; t; t = t->next)
            if (t->name) simple_names.emplace(t->name);
        for (XsdElementDecl* d = schema->elements; d; d = d->next)
            if (d->name) element_names.emplace(d->name);
        for (XsdElementDecl* d = schema->elements; d && !missing_kind; d = d->next) {
            need_type(d->type_name);
            if (d->substitution_group && !element_names.count(d->substitution_group))
                missing("element", d->substitution_group);
        }
        for (XsdComplexType* t = schema->complex_types; t && !missing_kind; t = t->next) {
            need_type(t->base_name);
            need_type(t->simple_content_type);
            check_particles(t->content, 0);
        }
        for (XsdModelGroup* g = schema->groups; g && !missing_kind; g = g->next)
            check_particles(g->particles, 0);
        for (XsdSimpleType* t = schema->simple_types; t && !missing_kind; t = t->next)
            check_simple_type(t, 0);
        for (XsdAttributeSet* a = schema->attribute_sets; a && !missing_kind; a = a->next)
            check_uses(a->uses);
        for (XsdAttributeGroup* g = schema->attribute_groups; g && !missing_kind; g = g->next)
            check_uses(g->uses);
        check_uses(schema->global_attributes);
        if (missing_kind)
            xsd_set_message(schema, 511, "src-resolve: %s '%s' is not defined", missing_kind,
                            missing_name ? missing_name : "?");
    }

    // ---- model groups ----

    void collect_refs(const XsdParticle* p, Vector<XsdModelGroup*>* out) {
        for (; p; p = p->next) {
            if (p->kind == XsdParticleKind::group_ref && p->name) {
                auto found = groups.find(p->name);
                if (found != groups.end()) out->push_back(found->second);
            }
            collect_refs(p->children, out);
        }
    }

    struct Frame {
        XsdModelGroup* group;
        Vector<XsdModelGroup*> refs;
        std::size_t next;
    };

    // Depth-first over group references, with an explicit stack: a reference to a group still
    // on the stack closes a cycle.
    bool check_group_cycles() {
        Vector<Frame> stack;
        for (XsdModelGroup* g = schema->groups; g; g = g->next) {
            if (state[g] != kUnseen) continue;
            stack.push_back(Frame{g, {}, 0});
            collect_refs(g->particles, &stack.back().refs);
            state[g] = kInProgress;
            while (!stack.empty()) {
                Frame& f = stack.back();
                if (f.next == f.refs.size()) {
                    state[f.group] = kDone;
                    stack.pop_back();
                    continue;
                }
                XsdModelGroup* r = f.refs[f.next++];
                const uint8_t s = state[r];
                if (s == kInProgress) {
                    xsd_set_message(schema, 511,
                                    "mg-props-correct.2: circular group reference '%s'", r->name);
                    return false;
                }
                if (s == kDone) continue;
                state[r] = kInProgress;
                stack.push_back(Frame{r, {}, 0});
                collect_refs(r->particles, &stack.back().refs);
            }
        }
        return true;
    }
};

} // namespace

void xsd_finish_components(MorvaneXsd* schema) noexcept {
    try {
        Finish f{schema, {}, {}, {}, {}, {}, nullptr, nullptr, {}, {}, {}};
        f.index();
        f.resolve_attribute_references();
        if (schema->out_of_memory) return;
        f.resolve_derivations();
        if (schema->out_of_memory) return;
        f.drop_prohibited();
        if (!f.check_group_cycles()) return;
        f.check_references();
    } catch (const std::bad_alloc&) {
        schema->out_of_memory = true;
    }
}

} // namespace morvane::validate
