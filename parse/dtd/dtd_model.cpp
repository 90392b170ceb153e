// The DTD record's life, its lookups (those of core/text/dtd_lookup.h among them) and the
// application of attribute defaults to a document.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "core/runtime/thread_state.h"
#include "core/text/dtd_lookup.h"
#include "parse/dtd/dtd.h"

namespace morvane::dtd {

// Without an arena the DTD gets a 32 KiB arena of its own and marks it owned. If the record cannot
// be allocated, only that owned arena is destroyed; an arena the caller passed in is never
// touched.
MorvaneDtd* dtd_create(Arena* arena) noexcept {
    bool own = arena == nullptr;
    if (own) {
        arena = Arena::create(32 * 1024);
        if (!arena) return nullptr;
    }
    MorvaneDtd* dtd = heap_new<MorvaneDtd>();
    if (!dtd) {
        if (own) Arena::destroy(arena);
        return nullptr;
    }
    dtd->arena = arena;
    dtd->owns_arena = own;
    return dtd;
}

void dtd_destroy(MorvaneDtd* dtd) noexcept {
    if (!dtd) return;
    // The arena pointer is taken before the record is freed, because the fields cannot be read
    // afterwards. The heap tables go first, then the arena that holds the names their keys point
    // into.
    Arena* arena = dtd->owns_arena ? dtd->arena : nullptr;
    heap_delete(dtd);
    if (arena) Arena::destroy(arena);
}

// Every lookup answers NULL for a NULL DTD or an empty name without probing its table. The four
// simple lookups differ only in the table they search.
const Entity* dtd_find_entity(const MorvaneDtd* dtd, std::string_view name) noexcept {
    if (!dtd || name.empty()) return nullptr;
    auto it = dtd->entities.find(name);
    return it == dtd->entities.end() ? nullptr : it->second;
}

const Entity* dtd_find_parameter_entity(const MorvaneDtd* dtd, std::string_view name) noexcept {
    if (!dtd || name.empty()) return nullptr;
    auto it = dtd->parameter_entities.find(name);
    return it == dtd->parameter_entities.end() ? nullptr : it->second;
}

const ElementDecl* dtd_find_element(const MorvaneDtd* dtd, std::string_view name) noexcept {
    if (!dtd || name.empty()) return nullptr;
    auto it = dtd->elements.find(name);
    return it == dtd->elements.end() ? nullptr : it->second;
}

const Notation* dtd_find_notation(const MorvaneDtd* dtd, std::string_view name) noexcept {
    if (!dtd || name.empty()) return nullptr;
    auto it = dtd->notations.find(name);
    return it == dtd->notations.end() ? nullptr : it->second;
}

const AttributeDecl* dtd_find_attribute_decl(const MorvaneDtd* dtd, std::string_view element,
                                             std::string_view attribute) noexcept {
    // An empty attribute table ends the call before a key is built.
    if (!dtd || element.empty() || attribute.empty() || dtd->attributes.empty()) return nullptr;
    // element NUL attribute: built on the stack for the usual short names
    char small[256];
    // The key is the table's layout, element NUL attribute. Element "a" with attribute "href"
    // gives n = 1 + 1 + 4 = 6 bytes. Keys over 256 bytes go to the heap, and a failed heap
    // allocation reads as "not declared".
    const std::size_t n = element.size() + 1 + attribute.size();
    char* key = n <= sizeof small ? small : static_cast<char*>(heap_alloc(n));
    if (!key) return nullptr;
    std::memcpy(key, element.data(), element.size());
    key[element.size()] = '\0';
    std::memcpy(key + element.size() + 1, attribute.data(), attribute.size());
    auto it = dtd->attributes.find(std::string_view(key, n));
    const AttributeDecl* found = it == dtd->attributes.end() ? nullptr : it->second;
    // Only a heap-built key is freed; the stack buffer needs no release.
    if (key != small) heap_free(key);
    return found;
}

namespace {

// The qualified name of an element as written: prefix ':' local, in `buffer` when prefixed.
std::string_view qualified_name(const MorvaneElement* e, String& buffer) {
    // An unprefixed element returns a view of its own name with no copy. With prefix "x" and local
    // "y" the view is "x:y" in `buffer`, which stays valid until the buffer is next reassigned.
    std::string_view local(e->name, e->name_length);
    if (!element_prefix(e)) return local;
    buffer.assign(element_prefix(e));
    buffer += ':';
    buffer += local;
    return buffer;
}

// The attributes an element was given in the document, looked up by name while defaults are
// added behind them: a bit per name hash rules most names out at once, so an element costs
// its written attributes plus its declared defaults, however many of each.
class WrittenAttributes {
public:
    // Each written attribute sets one bit of a 32768-bit filter, one bit per 15-bit hash value.
    // The top 9 bits pick one of the 512 words and the low 6 bits pick the bit. For example, h =
    // 4660 sets bit 52 of word 72.
    void take(const MorvaneElement* e) noexcept {
        first_ = e->first_attribute;
        count_ = e->attribute_count;
        for_each([this](const MorvaneAttribute* a) { bits_[hash(a) >> 6] |= bit(hash(a)); });
    }
    // Instead of clearing all 4 KiB, only the words that take() touched are zeroed. Every set bit
    // came from these attributes, so the filter is empty again for the next element.
    void release() noexcept {
        for_each([this](const MorvaneAttribute* a) { bits_[hash(a) >> 6] = 0; });
    }
    // A clear bit proves the name was not written. A set bit may be a collision, so the written
    // attributes are walked and compared by name.
    bool has(std::string_view name, uint16_t h) const noexcept {
        if (!(bits_[h >> 6] & bit(h))) return false;
        bool found = false;
        for_each([&](const MorvaneAttribute* a) {
            found = found || std::string_view(a->name, a->name_length) == name;
        });
        return found;
    }
    // Masking to 15 bits keeps h >> 6 below 512, inside bits_.
    static uint16_t hash_of(std::string_view name) noexcept {
        return static_cast<uint16_t>(attr_hash15(name.data(), name.size()) & 0x7FFF);
    }

private:
    template <class Fn> void for_each(Fn&& fn) const noexcept {
        const MorvaneAttribute* a = first_;
        // The walk stops after count_ attributes as counted at take(). Defaults appended later
        // therefore lie outside both the filter and the search. Attributes without a name are
        // skipped.
        for (uint32_t i = 0; i < count_ && a; ++i, a = a->next)
            if (a->name) fn(a);
    }
    static uint16_t hash(const MorvaneAttribute* a) noexcept {
        return hash_of(std::string_view(a->name, a->name_length));
    }
    static uint64_t bit(uint16_t h) noexcept { return uint64_t{1} << (h & 63); }

    const MorvaneAttribute* first_ = nullptr;
    uint32_t count_ = 0;
    uint64_t bits_[512] = {};
};

} // namespace

Status dtd_apply_attribute_defaults(MorvaneDocument* doc, const MorvaneDtd* dtd,
                                    Budget budget) noexcept {
    // A missing document, DTD, root or set of defaults is not an error: there is simply nothing to
    // add.
    if (!doc || !dtd || !doc->root || dtd->defaults_by_element.empty()) return Status::ok;
    uint64_t own_spent = 0;
    // Without a caller budget the byte limit is effectively unbounded, so only max_defaults can
    // refuse.
    uint64_t* spent = budget.spent ? budget.spent : &own_spent;
    const uint64_t limit = budget.spent ? budget.limit : UINT64_MAX;
    uint64_t added = 0;
    // the declarations' strings live as long as the tree when they share its arena
    const bool lend = dtd->arena == doc->arena;
    // The reason goes into the DTD's message (truncated to its 160 bytes), even though the DTD is
    // otherwise only read here.
    auto refuse = [&](const char* format, uint64_t n) {
        std::snprintf(const_cast<MorvaneDtd*>(dtd)->message, sizeof dtd->message, format,
                      static_cast<unsigned long long>(n));
        return Status::parse_error;
    };
    try {
        String qname;
        WrittenAttributes written;
        MorvaneNode* root = doc->root;
        // document order, without a stack: every element is reached however deep or wide
        for (MorvaneNode* n = root; n; n = tree_next_in_subtree(n, root)) {
            auto* e = as_element(n);
            if (!e) continue;
            // Elements with no declared defaults are skipped before the filter is filled.
            auto it = dtd->defaults_by_element.find(qualified_name(e, qname));
            if (it == dtd->defaults_by_element.end()) continue;
            written.take(e);
            // The guard clears the filter on every exit from this element, the early returns
            // included.
            struct Release {
                WrittenAttributes& w;
                ~Release() { w.release(); }
            } release{written};
            for (const AttributeDecl* a : it->second) {
                if (written.has(a->name, WrittenAttributes::hash_of(a->name))) continue;
                // `added` counts over the whole document, not per element. With max_defaults 1000,
                // the 1001st default is refused.
                if (++added > budget.max_defaults)
                    return refuse("attribute defaults add more than %llu attributes",
                                  budget.max_defaults);
                // a default whose references expand grows the document by that much each time
                const uint64_t growth = a->expansion_growth;
                // The order of the tests avoids overflow. With limit 100, spent 90 and growth 20,
                // the test 90 > 80 refuses the default before anything is charged.
                if (growth > limit || *spent > limit - growth)
                    return refuse("attribute defaults add more than %llu bytes", limit);
                *spent += growth;
                std::string_view name = a->name;
                // "xmlns" (5 bytes) declares the default namespace. "xmlns:p" yields prefix
                // substr(6) = "p". Either becomes a namespace declaration of the element, not an
                // ordinary attribute.
                if (name == "xmlns" || name.starts_with("xmlns:")) {
                    // a defaulted namespace declaration declares the namespace
                    bool is_default = name.size() == 5;
                    if (!element_add_namespace_decl(
                            e, is_default ? std::string_view() : name.substr(6), is_default,
                            std::string_view(a->normalized, a->normalized_length)))
                        return Status::no_memory;
                    doc->has_namespace_decls = 1;
                    continue;
                }
                std::string_view value(a->normalized, a->normalized_length);
                // When the DTD shares the document's arena and the name has no ':', the attribute
                // is made from the declaration's stored name and normalized value. Otherwise
                // attribute_new receives them.
                MorvaneAttribute* attr =
                    lend && name.find(':') == std::string_view::npos
                        ? attribute_new_stored(doc, a->name.data(),
                                               static_cast<uint32_t>(name.size()), false,
                                               value.data(), value.size())
                        : attribute_new(doc, name, value);
                if (!attr) return Status::no_memory;
                // The attribute is appended after the written ones, beyond the filter's count.
                element_append_attribute(e, attr);
            }
        }
    } catch (const std::bad_alloc&) {
        // Growth of qname or of the default vectors can throw; it is turned into no_memory here.
        return Status::no_memory;
    }
    return Status::ok;
}

} // namespace morvane::dtd

namespace morvane {

const char* dtd_find_internal_entity(const MorvaneDtd* dtd, std::string_view name,
                                     std::size_t* length) noexcept {
    // The length is zeroed first, so a NULL return also reports 0. External entities and entities
    // without a value give NULL.
    if (length) *length = 0;
    const dtd::Entity* e = dtd::dtd_find_entity(dtd, name);
    if (!e || e->kind != dtd::EntityKind::internal || !e->value) return nullptr;
    if (length) *length = e->value_length;
    return e->value;
}

// This is true for any declared entity, internal or external, and `out` is optional. An external
// entity gets an empty replacement.
bool dtd_entity_info(const MorvaneDtd* dtd, std::string_view name, DtdEntityInfo* out) noexcept {
    const dtd::Entity* e = dtd::dtd_find_entity(dtd, name);
    if (!e) return false;
    if (out) {
        out->external = e->kind == dtd::EntityKind::external;
        out->replacement =
            e->value ? std::string_view(e->value, e->value_length) : std::string_view();
        out->system_id = e->system_id;
        out->public_id = e->public_id;
        out->notation = e->notation;
    }
    return true;
}

// The default exposed is the normalized one, not the text as written. default_kind follows
// DefaultKind: required 0, implied 1, fixed 2, value 3.
bool dtd_attribute_info(const MorvaneDtd* dtd, std::string_view element,
                        std::string_view attribute, DtdAttributeInfo* out) noexcept {
    const dtd::AttributeDecl* a = dtd::dtd_find_attribute_decl(dtd, element, attribute);
    if (!a) return false;
    if (out) {
        out->type = a->type;
        out->default_kind = static_cast<int>(a->kind);
        out->default_value = a->normalized;
        out->default_length = a->normalized_length;
    }
    return true;
}

bool dtd_attribute_is_id(const MorvaneDtd* dtd, std::string_view element,
                         std::string_view attribute) noexcept {
    const dtd::AttributeDecl* a = dtd::dtd_find_attribute_decl(dtd, element, attribute);
    return a && std::strcmp(a->type, "ID") == 0;
}

} // namespace morvane

namespace morvane::dtd {

namespace {

void report(const char* call, const MorvaneDtd* dtd, std::string_view text) noexcept {
    std::size_t at = dtd->error_offset > text.size() ? text.size() : dtd->error_offset;
    int line = 1, column = 1;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    char message[320];
    std::snprintf(message, sizeof message, "%s: DTD error at line %d, column %d: %s", call, line,
                  column, dtd->message[0] ? dtd->message : "declaration cannot be read");
    set_last_error_at(message, line, column);
}

} // namespace

MorvaneDtd* dtd_parse_owned(const char* call, std::string_view text, Status& status) noexcept {
    MorvaneDtd* dtd = dtd_create(nullptr);
    if (!dtd) {
        status = Status::no_memory;
        return nullptr;
    }
    status = dtd_parse_declarations(dtd, text);
    // Here a tolerant complaint fails the whole call: a DTD with any malformed declaration is
    // destroyed. Only parse_error is reported with a position; no_memory is not.
    if (status == Status::ok && dtd->error) status = Status::parse_error;
    if (status != Status::ok) {
        if (status == Status::parse_error) report(call, dtd, text);
        dtd_destroy(dtd);
        return nullptr;
    }
    return dtd;
}

Status dtd_parse_more(const char* call, MorvaneDtd* dtd, std::string_view text) noexcept {
    // Clearing the message lets the parser record the first problem of this text, with an offset
    // into it. A tolerant complaint alone still returns ok; only a stop is reported.
    dtd->message[0] = '\0';
    Status s = dtd_parse_declarations(dtd, text);
    if (s == Status::parse_error) report(call, dtd, text);
    return s;
}

void document_attach_dtd(MorvaneDocument* doc, MorvaneDtd* dtd) noexcept {
    doc->dtd = dtd;
    // The document frees the DTD through dtd_destroy. A DTD in the document's arena does not own
    // it, so only its tables are released.
    doc->dtd_owner.set(dtd, [](void* p) { dtd_destroy(static_cast<MorvaneDtd*>(p)); });
}

MorvaneDtd* document_dtd(MorvaneDocument* doc) noexcept {
    if (doc->dtd) return doc->dtd;
    // The DTD is made lazily in the document's arena, which lets dtd_apply_attribute_defaults lend
    // it its default values.
    MorvaneDtd* dtd = dtd_create(doc->arena);
    if (dtd) document_attach_dtd(doc, dtd);
    return dtd;
}

} // namespace morvane::dtd
