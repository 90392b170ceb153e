// Variable and namespace sets.
#include "xpath/eval/sets.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/runtime/heap.h"
#include "core/runtime/status.h"

namespace morvane::xpath {

MorvaneXpathVariableSet* variable_set_new() noexcept {
    auto* s = static_cast<MorvaneXpathVariableSet*>(heap_alloc(sizeof(MorvaneXpathVariableSet)));
    auto** a = static_cast<XpathVariable**>(heap_alloc(8 * sizeof(XpathVariable*)));
    if (!s || !a) {
        heap_free(s);
        heap_free(a);
        return nullptr;
    }
    *s = MorvaneXpathVariableSet{a, 0, 8};
    return s;
}

void xpath_variable_value_clear(XpathValue* v) noexcept {
    if (!v) return;
    if (v->type == ValueType::string) heap_free(v->string);
    if (v->type == ValueType::nodeset) nodeset_free(v->nodes);
    v->type = ValueType::none;
    v->nodes = nullptr;
}

namespace {

void variable_free(XpathVariable* v) noexcept {
    heap_free(v->name);
    xpath_variable_value_clear(&v->value);
    heap_free(v);
}

} // namespace

void variable_set_free(MorvaneXpathVariableSet* set) noexcept {
    if (!set) return;
    for (uint64_t i = 0; i < set->count; ++i) variable_free(set->variables[i]);
    heap_free(set->variables);
    heap_free(set);
}

XpathVariable* xpath_variable_set_find(const MorvaneXpathVariableSet* set,
                                       const char* name) noexcept {
    if (!set || !name) return nullptr;
    // names are unique in a set; the newest (scopes' bindings, read most) stand last
    for (uint64_t i = set->count; i-- > 0;)
        if (std::strcmp(set->variables[i]->name, name) == 0) return set->variables[i];
    return nullptr;
}

XpathVariable* xpath_variable_set_put(MorvaneXpathVariableSet* set, const char* name,
                                      ValueType type) noexcept {
    if (!set || !name || !*name || type == ValueType::none) return nullptr;
    if (XpathVariable* v = xpath_variable_set_find(set, name))
        return v->value.type == type ? v : nullptr;
    if (set->count == set->capacity) {
        const uint64_t cap = set->capacity ? set->capacity * 2 : 8;
        auto** a = static_cast<XpathVariable**>(heap_alloc(cap * sizeof(XpathVariable*)));
        if (!a) return nullptr;
        if (set->count) std::memcpy(a, set->variables, set->count * sizeof(XpathVariable*));
        heap_free(set->variables);
        set->variables = a;
        set->capacity = cap;
    }
    auto* v = static_cast<XpathVariable*>(heap_alloc(sizeof(XpathVariable)));
    char* copy = heap_strdup(name);
    char* empty = type == ValueType::string ? heap_strdup("") : nullptr;
    if (!v || !copy || (type == ValueType::string && !empty)) {
        heap_free(v);
        heap_free(copy);
        heap_free(empty);
        return nullptr;
    }
    v->name = copy;
    v->value.type = type;
    v->value.nodes = nullptr;
    if (type == ValueType::boolean) v->value.boolean = 0;
    if (type == ValueType::number) v->value.number = std::numeric_limits<double>::quiet_NaN();
    if (type == ValueType::string) v->value.string = empty;
    set->variables[set->count++] = v;
    return v;
}

bool xpath_variable_set_remove(MorvaneXpathVariableSet* set, const char* name) noexcept {
    if (!set || !name) return false;
    for (uint64_t i = 0; i < set->count; ++i) {
        if (std::strcmp(set->variables[i]->name, name) != 0) continue;
        variable_free(set->variables[i]);
        std::memmove(set->variables + i, set->variables + i + 1,
                     (set->count - i - 1) * sizeof(XpathVariable*));
        --set->count;
        return true;
    }
    return false;
}

XpathVariable* xpath_variable_set_detach(MorvaneXpathVariableSet* set, const char* name,
                                         uint64_t* index) noexcept {
    for (uint64_t i = set->count; i-- > 0;) {
        XpathVariable* v = set->variables[i];
        if (std::strcmp(v->name, name) != 0) continue;
        std::memmove(set->variables + i, set->variables + i + 1,
                     (set->count - i - 1) * sizeof(XpathVariable*));
        --set->count;
        *index = i;
        return v;
    }
    return nullptr;
}

void xpath_variable_set_reattach(MorvaneXpathVariableSet* set, XpathVariable* v,
                                 uint64_t index) noexcept {
    if (index > set->count) index = set->count;
    std::memmove(set->variables + index + 1, set->variables + index,
                 (set->count - index) * sizeof(XpathVariable*));
    set->variables[index] = v;
    ++set->count;
}

bool xpath_variable_assign_boolean(XpathVariable* v, bool value) noexcept {
    if (!v || v->value.type != ValueType::boolean) return false;
    v->value.boolean = value ? 1 : 0;
    return true;
}

bool xpath_variable_assign_number(XpathVariable* v, double value) noexcept {
    if (!v || v->value.type != ValueType::number) return false;
    v->value.number = value;
    return true;
}

bool xpath_variable_assign_string(XpathVariable* v, const char* text) noexcept {
    if (!v || v->value.type != ValueType::string) return false;
    heap_free(v->value.string);
    v->value.string = heap_strdup(text ? text : "");
    return v->value.string != nullptr;
}

bool xpath_variable_assign_nodeset(XpathVariable* v, NodeSet* set) noexcept {
    if (!v || v->value.type != ValueType::nodeset) return false;
    if (v->value.nodes != set) nodeset_free(v->value.nodes);
    v->value.nodes = set;
    return true;
}

MorvaneXpathNsSet* ns_set_new() noexcept {
    auto* s = static_cast<MorvaneXpathNsSet*>(heap_alloc(sizeof(MorvaneXpathNsSet)));
    if (s) *s = MorvaneXpathNsSet{nullptr, nullptr, 0, 0};
    return s;
}

void ns_set_free(MorvaneXpathNsSet* set) noexcept {
    if (!set) return;
    for (uint64_t i = 0; i < set->count; ++i) {
        heap_free(set->prefixes[i]);
        heap_free(set->uris[i]);
    }
    heap_free(set->prefixes);
    heap_free(set->uris);
    heap_free(set);
}

const char* ns_set_lookup(const MorvaneXpathNsSet* set, std::string_view prefix) noexcept {
    if (!set) return nullptr;
    for (uint64_t i = 0; i < set->count; ++i)
        if (prefix == set->prefixes[i]) return set->uris[i];
    return nullptr;
}

int ns_set_add(MorvaneXpathNsSet* set, const char* prefix, const char* uri) noexcept {
    if (!set || !prefix || !uri || !*prefix || !*uri) return to_code(Status::null_argument);
    for (uint64_t i = 0; i < set->count; ++i) {
        if (std::strcmp(set->prefixes[i], prefix) != 0) continue;
        char* copy = heap_strdup(uri);
        if (!copy) return to_code(Status::no_memory);
        heap_free(set->uris[i]);
        set->uris[i] = copy;
        return 0;
    }
    if (set->count == set->capacity) {
        const uint64_t cap = set->capacity ? set->capacity * 2 : 8;
        auto** p = static_cast<char**>(heap_alloc(cap * sizeof(char*)));
        auto** u = static_cast<char**>(heap_alloc(cap * sizeof(char*)));
        if (!p || !u) {
            heap_free(p);
            heap_free(u);
            return to_code(Status::no_memory);
        }
        if (set->count) {
            std::memcpy(p, set->prefixes, set->count * sizeof(char*));
            std::memcpy(u, set->uris, set->count * sizeof(char*));
        }
        heap_free(set->prefixes);
        heap_free(set->uris);
        set->prefixes = p;
        set->uris = u;
        set->capacity = cap;
    }
    char* pc = heap_strdup(prefix);
    char* uc = heap_strdup(uri);
    if (!pc || !uc) {
        heap_free(pc);
        heap_free(uc);
        return to_code(Status::no_memory);
    }
    set->prefixes[set->count] = pc;
    set->uris[set->count] = uc;
    ++set->count;
    return 0;
}

} // namespace morvane::xpath
