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
    Arena* arena = dtd->owns_arena ? dtd->arena : nullptr;
    heap_delete(dtd);
    if (arena) Arena::destroy(arena);
}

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
    if (!dtd || element.empty() || attribute.empty() || dtd->attributes.empty()) return nullptr;
    // element NUL attribute: built on the stack for the usual short names
    char small[256];
    const std::size_t n = element.size() + 1 + attribute.size();
    char* key = n <= sizeof small ? small : static_cast<char*>(heap_alloc(n));
    if (!key) return nullptr;
    std::memcpy(key, element.data(), element.size());
    key[element.size()] = '\0';
    std::memcpy(key + element.size() + 1, attribute.data(), attribute.size());
    auto it = dtd->attributes.find(std::string_view(key, n));
    const AttributeDecl* found = it == dtd->attributes.end() ? nullptr : it->second;
    if (key != small) heap_free(key);
    return found;
}

namespace {

// The qualified name of an element as written: prefix ':' local, in `buffer` when prefixed.
std::string_view qualified_name(const MorvaneElement* e, String& buffer) {
    std::string_view local(e->name, e->name_length);
    if (!element_prefix(e)) return local;
    buffer.assign(element_prefix(e));
    buffer += ':';
    buffer += local;
    return buffer;
}

} // namespace

Status dtd_apply_attribute_defaults(MorvaneDocument* doc, const MorvaneDtd* dtd,
                                    Budget budget) noexcept {
    if (!doc || !dtd || !doc->root || dtd->defaults_by_element.empty()) return Status::ok;
    uint64_t own_spent = 0;
    uint64_t* spent = budget.spent ? budget.spent : &own_spent;
    const uint64_t limit = budget.spent ? budget.limit : UINT64_MAX;
    try {
        String qname;
        MorvaneNode* root = doc->root;
        // document order, without a stack: every element is reached however deep or wide
        for (MorvaneNode* n = root; n; n = tree_next_in_subtree(n, root)) {
            auto* e = as_element(n);
            if (!e) continue;
            auto it = dtd->defaults_by_element.find(qualified_name(e, qname));
            if (it == dtd->defaults_by_element.end()) continue;
            for (const AttributeDecl* a : it->second) {
                if (element_find_attribute(e, a->name)) continue; // written in the document
                // each added attribute costs a record besides its text: bound both
                const uint64_t cost = a->normalized_length + a->name.size() + 64;
                if (cost > limit || *spent > limit - cost) {
                    std::snprintf(const_cast<MorvaneDtd*>(dtd)->message, sizeof dtd->message,
                                  "attribute defaults add more than %llu bytes",
                                  static_cast<unsigned long long>(limit));
                    return Status::parse_error;
                }
                *spent += cost;
                std::string_view name = a->name;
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
                MorvaneAttribute* attr = attribute_new(
                    doc, name, std::string_view(a->normalized, a->normalized_length));
                if (!attr) return Status::no_memory;
                element_append_attribute(e, attr);
            }
        }
    } catch (const std::bad_alloc&) {
        return Status::no_memory;
    }
    return Status::ok;
}

} // namespace morvane::dtd

namespace morvane {

const char* dtd_find_internal_entity(const MorvaneDtd* dtd, std::string_view name,
                                     std::size_t* length) noexcept {
    if (length) *length = 0;
    const dtd::Entity* e = dtd::dtd_find_entity(dtd, name);
    if (!e || e->kind != dtd::EntityKind::internal || !e->value) return nullptr;
    if (length) *length = e->value_length;
    return e->value;
}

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
    if (status == Status::ok && dtd->error) status = Status::parse_error;
    if (status != Status::ok) {
        if (status == Status::parse_error) report(call, dtd, text);
        dtd_destroy(dtd);
        return nullptr;
    }
    return dtd;
}

Status dtd_parse_more(const char* call, MorvaneDtd* dtd, std::string_view text) noexcept {
    dtd->message[0] = '\0';
    Status s = dtd_parse_declarations(dtd, text);
    if (s == Status::parse_error) report(call, dtd, text);
    return s;
}

void document_attach_dtd(MorvaneDocument* doc, MorvaneDtd* dtd) noexcept {
    doc->dtd = dtd;
    doc->dtd_owner.set(dtd, [](void* p) { dtd_destroy(static_cast<MorvaneDtd*>(p)); });
}

MorvaneDtd* document_dtd(MorvaneDocument* doc) noexcept {
    if (doc->dtd) return doc->dtd;
    MorvaneDtd* dtd = dtd_create(doc->arena);
    if (dtd) document_attach_dtd(doc, dtd);
    return dtd;
}

} // namespace morvane::dtd
