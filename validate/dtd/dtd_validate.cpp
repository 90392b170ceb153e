// The two passes of DTD validation. Pass 1 visits the elements in document order (an iterative
// walk over the tree's links) and checks content and attributes, gathering IDs and the
// IDREF/IDREFS values it meets; pass 2 resolves those references against the IDs.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/navigation.h"
#include "validate/dtd/dtd_validate.h"

namespace morvane::validate {

namespace {

using dtd::AttributeDecl;
using dtd::ContentType;
using dtd::ElementDecl;

// The six bytes treated as blank here: space, tab, line feed, vertical tab, form feed and carriage
// return.
bool xml_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// True for an empty value and for one of spaces only. Only ' ' counts because values arrive
// normalized, so a list-typed attribute holding nothing but spaces is reported as having no token.
bool no_token(std::string_view s) noexcept {
    return s.find_first_not_of(' ') == std::string_view::npos;
}
bool has_non_blank(std::string_view s) noexcept {
    for (char c : s)
        if (!xml_blank(c)) return true;
    return false;
}
// NMTOKEN bytes: ASCII name characters, and every byte from 128 up (UTF-8 of the others).
bool nmtoken_byte(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':' || c == '_' || c >= 0x80;
}
// An empty value is refused. Each byte is tested on its own, so any multi-byte UTF-8 sequence
// passes byte by byte whatever its code point.
bool is_nmtoken(std::string_view s) noexcept {
    if (s.empty()) return false;
    for (char c : s)
        if (!nmtoken_byte(static_cast<unsigned char>(c))) return false;
    return true;
}

// Calls fn(token) for each token separated by spaces; stops when fn returns false. Attribute
// values are normalized, so any other white space came from a character reference and stays
// in its token, which no name or token rule accepts.
template <class Fn> bool for_each_token(std::string_view s, Fn&& fn) {
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        // Runs of spaces give no empty tokens: "a  b" calls fn with "a" and then "b", and "  "
        // never calls it. The first false from fn is returned at once, so later tokens are not
        // visited.
        if (j > i && !fn(s.substr(i, j - i))) return false;
        i = j;
    }
    return true;
}

// Caps the length given to a "%.*s" conversion at 512 bytes; a 600-byte value prints its first
// 512, and fail's buffer cuts the whole message further.
int shown(std::string_view s) noexcept {
    return s.size() > 512 ? 512 : static_cast<int>(s.size());
}

enum class AttrType : uint8_t {
    cdata,
    id,
    idref,
    idrefs,
    entity,
    entities,
    nmtoken,
    nmtokens,
    notation,
    enumeration
};

// Exact, case-sensitive match of the declared type text. Any text that is not one of these nine
// keywords, such as "(red|green)", is taken as an enumeration and checked by in_enumeration.
AttrType attr_type(std::string_view t) noexcept {
    static const struct {
        const char* text;
        AttrType type;
    } kTypes[] = {{"CDATA", AttrType::cdata},      {"ID", AttrType::id},
                  {"IDREF", AttrType::idref},      {"IDREFS", AttrType::idrefs},
                  {"ENTITY", AttrType::entity},    {"ENTITIES", AttrType::entities},
                  {"NMTOKEN", AttrType::nmtoken},  {"NMTOKENS", AttrType::nmtokens},
                  {"NOTATION", AttrType::notation}};
    for (const auto& k : kTypes)
        if (t == k.text) return k.type;
    return AttrType::enumeration; // the text between the parentheses of (a|b|...)
}

// Whether `value` is exactly one of the names of an enumeration's text "a | b|c".
bool in_enumeration(std::string_view type, std::string_view value) noexcept {
    std::size_t i = 0;
    // "<=" lets the part after the last '|' be read too: j becomes type.size(), and i then passes
    // the end. For "a | b|c" and value "b", the parts "a ", " b" and "c" trim to "a", "b" and "c",
    // and the second matches. An empty type text yields one empty part, which matches only an
    // empty value.
    while (i <= type.size()) {
        std::size_t j = type.find('|', i);
        if (j == std::string_view::npos) j = type.size();
        std::string_view part = type.substr(i, j - i);
        while (!part.empty() && xml_blank(part.front())) part.remove_prefix(1);
        while (!part.empty() && xml_blank(part.back())) part.remove_suffix(1);
        if (part == value) return true;
        i = j + 1;
    }
    return false;
}

// One ATTLIST entry of an element with its type resolved once; name views the declaration's
// storage.
struct DeclaredAttribute {
    std::string_view name;
    const AttributeDecl* decl;
    AttrType type;
};

// What the DTD says about one element name, gathered once per validation.
struct ElementRules {
    String name; // qualified, as declarations name it
    // Null when the DTD does not declare this element; check_element reports that before anything
    // else.
    const ElementDecl* decl = nullptr;
    Vector<DeclaredAttribute> attributes; // sorted by name
    Vector<std::string_view> required;    // #REQUIRED ones, in the same order
};

// An IDREF or IDREFS attribute met in pass 1, kept until every ID is known, since a reference may
// come before its ID. rules stays valid because each ElementRules is its own heap block, not an
// element of a growing vector.
struct PendingRef {
    const ElementRules* rules;
    const MorvaneElement* element;
    std::string_view attribute;
    std::string_view value;
    bool many; // IDREFS
};

// One remembered model verdict. model is compared by address, so only elements whose declarations
// share one model text can share an entry; in_use stays false until the slot is first filled.
struct CacheEntry {
    const char* model = nullptr;
    std::size_t count = 0;
    uint32_t hash = 0;
    bool in_use = false;
    Vector<std::string_view> names;
    ModelVerdict verdict;
};
// Slots are reused round-robin: the 65th new entry overwrites slot 0.
constexpr std::size_t kCacheSlots = 64;

class Validator {
public:
    Validator(const MorvaneDtd* dtd, DtdViolation* out) : dtd_(dtd), out_(out) {}

    // group_attributes must come first because rules_of copies from declared_. References are
    // checked only after the whole walk, so an ID later in the document still resolves. The first
    // false ends validation with 0.
    int run(MorvaneDocument* doc, MorvaneElement* root) {
        group_attributes();
        if (!check_doctype(doc, root)) return 0;
        for (MorvaneElement* e = root; e; e = next_element(e, root))
            if (!check_element(e)) return 0;
        for (const PendingRef& r : pending_)
            if (!check_reference(r)) return 0;
        return 1;
    }

private:
    // Pre-order step: the first element child, else the next element sibling of e or of its
    // nearest ancestor below root. For R with children A (holding B) and C, the order is R, A, B,
    // C, then null. Stopping at root keeps the siblings of root out.
    static MorvaneElement* next_element(const MorvaneElement* e, const MorvaneElement* root) {
        if (MorvaneElement* c = tree_first_element_child(e)) return c;
        for (const MorvaneNode* n = e; n && n != root; n = n->parent)
            if (MorvaneElement* s = tree_next_element_sibling(n)) return s;
        return nullptr;
    }

    // Declarations are bucketed by element name, and each bucket is sorted by attribute name so
    // check_element can binary-search it. A declaration without type text counts as CDATA.
    void group_attributes() {
        for (const auto& [key, decl] : dtd_->attributes) {
            Vector<DeclaredAttribute>& list = declared_[decl->element];
            list.push_back({decl->name, decl, attr_type(decl->type ? decl->type : "CDATA")});
        }
        for (auto& [element, list] : declared_)
            std::sort(list.begin(), list.end(),
                      [](const DeclaredAttribute& a, const DeclaredAttribute& b) {
                          return a.name < b.name;
                      });
    }

    // The rules of an element, found through the address of its name: parsed documents share
    // one name per distinct qualified name, so most elements cost one pointer lookup.
    const ElementRules& rules_of(const MorvaneElement* e) {
        const bool prefixed = element_prefix(e) != nullptr;
        // The name pointer is doubled and its low bit set for a prefixed element, so the same
        // local-name pointer gives separate keys with and without a prefix.
        const uintptr_t key = reinterpret_cast<uintptr_t>(e->name) * 2 + (prefixed ? 1 : 0);
        auto hit = by_address_.find(key);
        if (hit != by_address_.end()) return *hit->second;
        String qname;
        if (prefixed) {
            qname.assign(element_prefix(e));
            qname += ':';
        }
        qname.append(e->name, e->name_length);
        auto it = by_name_.find(std::string_view(qname));
        // First time this qualified name is seen: build its rules once and share them with every
        // later element of that name.
        if (it == by_name_.end()) {
            ElementRules r;
            r.name = qname;
            r.decl = dtd::dtd_find_element(dtd_, qname);
            auto d = declared_.find(std::string_view(qname));
            if (d != declared_.end()) {
                // A copy of the sorted list, so required keeps the same name order.
                r.attributes = d->second;
                for (const DeclaredAttribute& a : r.attributes)
                    if (a.decl->kind == dtd::DefaultKind::required) r.required.push_back(a.name);
            }
            // held by its owner until the list has taken it: a push that throws frees it
            std::unique_ptr<ElementRules, HeapDeleter<ElementRules>> owner(
                heap_new<ElementRules>(std::move(r)));
            // A null from heap_new becomes bad_alloc, which dtd_validate_document turns into -1.
            if (!owner) throw std::bad_alloc();
            ElementRules* stored = owner.get();
            owned_.push_back(stored);
            // owned_ now holds the block and the destructor frees it, so the unique_ptr must stop
            // owning it or it would be freed twice.
            owner.release();
            // The key views stored->name, which lives as long as the rules block.
            it = by_name_.emplace(std::string_view(stored->name), stored).first;
        }
        // Also cached after a name lookup, so the next element with this name pointer skips
        // building the string.
        by_address_.emplace(key, it->second);
        return *it->second;
    }

    // Reports a violation found at `where_`: the message, cut to `size` bytes, and the line of
    // the element when the document kept positions.
    bool fail(const ElementRules& r, std::size_t size, const char* format, ...) {
        // vsnprintf writes at most size-1 bytes plus NUL, never more than the 256-byte buffer
        // allows: with size 200 the text keeps 199 bytes. Always returns false, so callers write
        // "return fail(...)".
        char buffer[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, size < sizeof buffer ? size : sizeof buffer, format, args);
        va_end(args);
        out_->message.assign(buffer);
        uint32_t line = 0;
        node_source_position(where_, &line, nullptr, nullptr);
        // A zero line means no position is known, and no suffix is added.
        if (line > 0) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, " (line %u)", line);
            out_->message += suffix;
        }
        out_->element.assign(r.name);
        return false;
    }

    // The document's own DTD is checked against its DOCTYPE: an external subset the DOCTYPE
    // names must have been added by the caller (the parser never reads one), and the root
    // must carry the DOCTYPE's name. A DTD the caller made stands on its own.
    bool check_doctype(MorvaneDocument* doc, MorvaneElement* root) {
        const MorvaneDoctype* doctype = doc->doctype;
        // Checked only when the DTD being used is the document's own and a DOCTYPE exists;
        // otherwise it passes.
        if (doc->dtd != dtd_ || !doctype) return true;
        where_ = root;
        const ElementRules& r = rules_of(root);
        const std::string_view system_id = doctype->system_id ? doctype->system_id : "";
        // A DOCTYPE naming a system identifier needs its external subset loaded into the DTD;
        // without one the run stops with this message.
        if (!system_id.empty() && !dtd_->external_subset_added)
            return fail(r, 256,
                        "external DTD subset '%.*s' was not loaded; the document cannot be "
                        "validated",
                        shown(system_id), system_id.data());
        const std::string_view name = doctype->name ? doctype->name : "";
        // Compared with the root's qualified name, prefix included. An absent or empty DOCTYPE
        // name skips the check.
        if (!name.empty() && name != std::string_view(r.name))
            return fail(r, 256, "Root element '%.*s' does not match the DOCTYPE name '%.*s'",
                        shown(r.name), r.name.data(), shown(name), name.data());
        return true;
    }

    bool check_element(MorvaneElement* e) {
        // rules_of runs before where_ is set; the rules do not depend on where_.
        const ElementRules& r = rules_of(e);
        where_ = e;
        if (!r.decl)
            return fail(r, 256, "No declaration for element '%.*s'", shown(r.name), r.name.data());
        if (!check_content(e, r)) return false;
        // Presence only; the values are checked in the loop below.
        for (std::string_view name : r.required)
            if (!element_find_attribute(e, name))
                return fail(r, 200, "Element '%.*s' missing #REQUIRED attribute '%.*s'",
                            shown(r.name), r.name.data(), shown(name), name.data());
        // left stops the walk after attribute_count attributes even if the linked list runs
        // longer.
        uint32_t left = e->attribute_count;
        for (MorvaneAttribute* a = e->first_attribute; a && left; a = a->next, --left) {
            // Nameless attributes are passed over without any check.
            if (!a->name || !a->name[0]) continue;
            const std::string_view name(a->name, a->name_length);
            // Needs the per-name sort done in group_attributes.
            auto d = std::lower_bound(
                r.attributes.begin(), r.attributes.end(), name,
                [](const DeclaredAttribute& x, std::string_view n) { return x.name < n; });
            if (d == r.attributes.end() || d->name != name) {
                // namespace declarations need none
                if (name == "xmlns" || name.substr(0, 6) == "xmlns:") continue;
                return fail(r, 256, "No declaration for attribute '%.*s' of element '%.*s'",
                            shown(name), name.data(), shown(r.name), r.name.data());
            }
            if (!check_attribute(r, *d, name, attribute_read_value(a))) return false;
        }
        return true;
    }

    // Classifies the children in one pass. Text of blanks alone is not character data, but any
    // CDATA section sets cdata_section even when blank. Comments and processing instructions
    // matter only to EMPTY.
    bool check_content(MorvaneElement* e, const ElementRules& r) {
        bool element_child = false;
        bool character_data = false;
        bool cdata_section = false;
        for (const MorvaneNode* n = e->first_child; n; n = n->next) {
            if (n->kind == NodeKind::element) {
                element_child = true;
            } else if (n->kind == NodeKind::text) {
                character_data = character_data || has_non_blank(text_node_bytes(n));
            } else if (n->kind == NodeKind::cdata) {
                const char* t = static_cast<const TextLeafNode*>(n)->text;
                character_data = character_data || (t && has_non_blank(t));
                cdata_section = true;
            }
        }
        switch (r.decl->type) {
        case ContentType::empty:
            if (element_child) return fail(r, 256, "Element declared EMPTY has element children");
            if (character_data) return fail(r, 256, "Element declared EMPTY has character content");
            // EMPTY allows nothing at all: no white space, comment or processing instruction
            if (e->first_child)
                return fail(r, 256, "Element declared EMPTY has content (white space, a comment, "
                                    "a processing instruction or a CDATA section)");
            return true;
        case ContentType::any:
            return true;
        case ContentType::children:
            // Element content allows blank text but no character data and no CDATA section, blank
            // or not; the child names then go to the model check.
            if (character_data)
                return fail(r, 256, "Element content model does not allow character data");
            if (cdata_section)
                return fail(r, 256, "Element content model does not allow a CDATA section");
            break;
        case ContentType::mixed:
            if (!element_child) return true; // text alone always fits a mixed model
            break;
        }
        // A declaration without model text accepts any element children.
        if (!r.decl->model || !r.decl->model[0]) return true;
        return check_model(e, r);
    }

    bool check_model(MorvaneElement* e, const ElementRules& r) {
        // names_ is scratch reused across elements; it holds views of the children's rule names.
        names_.clear();
        for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c))
            names_.push_back(rules_of(c).name);
        const char* model = r.decl->model;
        const uint32_t hash = dtd_children_hash(names_);
        // Linear scan over the 64 slots; the model address, count and hash filter cheaply before
        // the full name comparison.
        for (const CacheEntry& c : cache_) {
            // a hit needs the same names, not only the same count and hash
            if (c.in_use && c.model == model && c.count == names_.size() && c.hash == hash &&
                c.names == names_)
                return c.verdict.valid || fail(r, 256, "%s", c.verdict.message.c_str());
        }
        CacheEntry& slot = cache_[next_slot_];
        next_slot_ = (next_slot_ + 1) % kCacheSlots;
        slot.model = model;
        slot.count = names_.size();
        slot.hash = hash;
        // Copied because names_ is overwritten for the next element.
        slot.names = names_;
        slot.verdict = dtd_check_children(model, r.name, names_);
        slot.in_use = true;
        return slot.verdict.valid || fail(r, 256, "%s", slot.verdict.message.c_str());
    }

    // A #FIXED value is compared byte for byte with the declaration's normalized default before
    // the type check.
    bool check_attribute(const ElementRules& r, const DeclaredAttribute& d, std::string_view name,
                         std::string_view value) {
        const AttributeDecl* decl = d.decl;
        const int n = shown(name);
        if (decl->kind == dtd::DefaultKind::fixed && decl->normalized) {
            std::string_view fixed(decl->normalized, decl->normalized_length);
            if (fixed != value)
                return fail(r, 200,
                            "Attribute '%.*s' has #FIXED value '%.*s' but document has '%.*s'", n,
                            name.data(), shown(fixed), fixed.data(), shown(value), value.data());
        }
        switch (d.type) {
        case AttrType::id:
            // Empty ID values are not recorded. ids_ keeps views of the document's attribute
            // values, which pass 2 looks up.
            if (!value.empty() && !ids_.insert(value).second)
                return fail(r, 160, "Duplicate ID value '%.*s'", shown(value), value.data());
            return true;
        case AttrType::nmtoken:
            if (!is_nmtoken(value))
                return fail(r, 180, "Attribute '%.*s' is not a valid NMTOKEN", n, name.data());
            return true;
        case AttrType::nmtokens:
            // At least one token, and every token an NMTOKEN: "a b" passes, "  " fails in
            // no_token, "a !" fails on "!".
            if (no_token(value) ||
                !for_each_token(value, [](std::string_view t) { return is_nmtoken(t); }))
                return fail(r, 180, "Attribute '%.*s' contains an invalid NMTOKENS token", n,
                            name.data());
            return true;
        case AttrType::enumeration:
            if (!in_enumeration(decl->type, value))
                return fail(r, 200, "Attribute '%.*s' value '%.*s' is not in enumerated type %s", n,
                            name.data(), shown(value), value.data(), decl->type);
            return true;
        case AttrType::entity:
        case AttrType::entities:
            // Each space-separated token must name an entity that has a notation (an unparsed
            // entity) whose notation is declared; the first failing token ends the check.
            if (no_token(value))
                return fail(r, 200, "Attribute '%.*s' names no entity", n, name.data());
            return for_each_token(value,
                                  [&](std::string_view t) { return check_entity(r, name, t); });
        case AttrType::idref:
        case AttrType::idrefs:
            // Deferred to pass 2; where_ is saved so the message later gives this element's line.
            pending_.push_back({&r, where_, name, value, d.type == AttrType::idrefs});
            return true;
        case AttrType::cdata:
        // No value check for these types here.
        case AttrType::notation:
            return true;
        }
        return true;
    }

    bool check_entity(const ElementRules& r, std::string_view name, std::string_view token) {
        const int n = shown(name);
        // Tokens of 256 bytes or more are refused before any lookup.
        if (token.size() >= 256)
            return fail(r, 200, "ENTITY name too long in attribute '%.*s'", n, name.data());
        const dtd::Entity* entity = dtd::dtd_find_entity(dtd_, token);
        if (!entity)
            return fail(r, 200, "Attribute '%.*s' references undeclared entity '%.*s'", n,
                        name.data(), shown(token), token.data());
        if (!entity->notation)
            return fail(r, 200,
                        "Attribute '%.*s' references parsed entity '%.*s' (must be unparsed / have "
                        "NDATA)",
                        n, name.data(), shown(token), token.data());
        if (!dtd::dtd_find_notation(dtd_, entity->notation))
            return fail(r, 220, "Entity '%.*s' references undeclared notation '%s'", shown(token),
                        token.data(), entity->notation);
        return true;
    }

    bool check_reference(const PendingRef& p) {
        // Reset so the line in a message is that of the referring element, not the last one
        // walked.
        where_ = p.element;
        if (!p.many) {
            // For IDREF the whole value is looked up as one name; an empty value fails.
            if (p.value.empty() || !ids_.count(p.value))
                return fail(*p.rules, 180, "IDREF '%.*s' does not resolve to any ID",
                            shown(p.value), p.value.data());
            return true;
        }
        if (no_token(p.value))
            return fail(*p.rules, 180, "IDREFS attribute '%.*s' holds no reference",
                        shown(p.attribute), p.attribute.data());
        return for_each_token(p.value, [&](std::string_view t) {
            if (ids_.count(t)) return true;
            return fail(*p.rules, 200, "IDREFS token '%.*s' does not resolve to any ID",
                        t.size() > 127 ? 127 : static_cast<int>(t.size()), t.data());
        });
    }

public:
    ~Validator() {
        // The maps hold only pointers and views into these blocks; freeing them here ends them
        // all.
        for (ElementRules* r : owned_) heap_delete(r);
    }

private:
    const MorvaneDtd* dtd_;
    DtdViolation* out_;
    const MorvaneElement* where_ = nullptr; // the element being checked
    // Keyed by views of each declaration's element name; filled once by group_attributes.
    HashMap<std::string_view, Vector<DeclaredAttribute>, dtd::NameHash> declared_;
    HashMap<std::string_view, ElementRules*, dtd::NameHash> by_name_;
    // Keys built by rules_of; values are the same blocks that by_name_ points to.
    HashMap<uintptr_t, ElementRules*> by_address_;
    Vector<ElementRules*> owned_;
    // Every non-empty ID value seen in pass 1.
    HashSet<std::string_view, dtd::NameHash> ids_;
    Vector<PendingRef> pending_;
    Vector<std::string_view> names_;
    // The model-verdict cache; next_slot_ is the slot the next miss overwrites.
    CacheEntry cache_[kCacheSlots];
    std::size_t next_slot_ = 0;
};

} // namespace

int dtd_validate_document(MorvaneDocument* doc, const MorvaneDtd* dtd,
                          DtdViolation* violation) noexcept {
    try {
        // A document without a root is valid and builds no Validator.
        if (!doc->root) return 1;
        Validator v(dtd, violation);
        return v.run(doc, doc->root);
    } catch (const std::bad_alloc&) {
        // Filling the message can itself run out of memory; that second failure is swallowed and
        // -1 is still returned.
        try {
            violation->message.assign("Out of memory during DTD validation");
            violation->element.clear();
        } catch (const std::bad_alloc&) {
        }
        return -1;
    }
}

} // namespace morvane::validate
