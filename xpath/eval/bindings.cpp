// Range variables: scopes that bind names in the context's variable set and give the caller's
// set back unchanged.
#include "xpath/eval/bindings.h"

#include <cstring>
#include <new>

#include "xpath/eval/sequences.h"
#include "xpath/values/convert.h"

namespace morvane::xpath {

// Fills *out with a record of `name` in the context's set, ready for a value of `type`; on failure
// *out stays null and the context holds a message.
bool VariableScope::prepare(const char* name, ValueType type, XpathVariable** out) noexcept {
    *out = nullptr;
    if (!name || !*name) {
        xpath_fail(ctx_, "A range variable needs a name");
        return false;
    }
    // The scope owns a set it creates here: created_set_ makes close() free it and null the
    // context's pointer again.
    if (!ctx_->variables) {
        ctx_->variables = variable_set_new();
        if (!ctx_->variables) {
            xpath_fail(ctx_, "Out of memory binding $%s", name);
            return false;
        }
        created_set_ = true;
    }
    MorvaneXpathVariableSet* set = ctx_->variables;
    bool mine = false;
    // Linear scan of names this scope has bound; a repeated name takes the branch below instead of
    // adding an entry, so saved_ names stay distinct.
    for (const Saved& s : saved_)
        if (std::strcmp(s.name, name) == 0) mine = true;
    if (mine) {
        // bound before in this scope: the new value replaces the old one
        XpathVariable* v = xpath_variable_set_find(set, name);
        // Same type: the record is reused and the caller's assign overwrites its value; another
        // type gets a fresh record once the old one is removed.
        if (v && v->value.type == type) {
            *out = v;
            return true;
        }
        xpath_variable_set_remove(set, name);
    } else {
        char* copy = heap_strdup(name);
        // The entry is pushed before the outer record is detached, so if put fails below, close()
        // still finds the name and reattaches the outer record.
        try {
            if (!copy) throw std::bad_alloc();
            saved_.push_back(Saved{copy, nullptr});
        } catch (const std::bad_alloc&) {
            heap_free(copy);
            xpath_fail(ctx_, "Out of memory binding $%s", name);
            return false;
        }
        Saved& s = saved_.back();
        // Null when the name had no binding outside this scope; close() then only removes.
        s.outer = xpath_variable_set_detach(set, name);
    }
    *out = xpath_variable_set_put(set, name, type);
    if (!*out) {
        xpath_fail(ctx_, "Out of memory binding $%s", name);
        return false;
    }
    return true;
}

bool VariableScope::bind(const char* name, NodeSet* value) noexcept {
    // A null set is what the binding_set_* builders return without memory, so it is reported as
    // that.
    if (!value) {
        xpath_fail(ctx_, "Out of memory binding $%s", name ? name : "");
        return false;
    }
    XpathVariable* v = nullptr;
    if (!prepare(name, ValueType::nodeset, &v)) {
        // The scope owns value from the call on, so it is freed on this failure too.
        nodeset_free(value);
        return false;
    }
    return xpath_variable_assign_nodeset(v, value);
}

bool VariableScope::bind_result(const char* name, Result* r) noexcept {
    if (!r) return false;
    if (r->type == ResultType::nodeset) {
        // The list moves into the binding and r->nodes is cleared so the caller's result no longer
        // refers to it; a result with no list binds an empty set.
        NodeSet* set = r->nodes ? r->nodes : nodeset_new();
        r->nodes = nullptr;
        return bind(name, set);
    }
    if (r->type == ResultType::number && (r->type_name || r->cached_text)) {
        // a typed number keeps its type and digits: bound as its sequence item
        ItemNode* item = sequence_item_of(ctx_, r);
        NodeSet* set = item ? binding_set_of_item(item) : nullptr;
        xpath_record_free(item);
        return bind(name, set);
    }
    // Anything neither boolean nor number binds as a string, a null string as empty.
    ValueType type = r->type == ResultType::boolean  ? ValueType::boolean
                     : r->type == ResultType::number ? ValueType::number
                                                     : ValueType::string;
    XpathVariable* v = nullptr;
    if (!prepare(name, type, &v)) return false;
    bool ok = true;
    if (type == ValueType::boolean)
        ok = xpath_variable_assign_boolean(v, r->boolean != 0);
    else if (type == ValueType::number)
        ok = xpath_variable_assign_number_result(v, r); // an integer keeps its 64 bits
    else
        ok = xpath_variable_assign_string(v, r->string ? r->string : "");
    if (!ok) xpath_fail(ctx_, "Out of memory binding $%s", name);
    return ok;
}

void VariableScope::close() noexcept {
    // A second call, such as the destructor's after an early close(), does nothing.
    if (closed_) return;
    closed_ = true;
    MorvaneXpathVariableSet* set = ctx_->variables;
    // Walks saved_ from the last entry down: with two entries i takes 1 then 0; with none the body
    // never runs.
    for (uint64_t i = saved_.size(); i-- > 0;) {
        Saved& s = saved_[i];
        if (set) {
            xpath_variable_set_remove(set, s.name);
            if (s.outer) xpath_variable_set_reattach(set, s.outer);
        }
        heap_free(s.name);
    }
    saved_.clear();
    if (created_set_) {
        variable_set_free(ctx_->variables);
        ctx_->variables = nullptr;
    }
}

NodeSet* binding_set_of_item(const void* item) noexcept {
    NodeSet* s = nodeset_new(1);
    if (!s) return nullptr;
    // Marked as owning its records, as a variable's value must be; tree nodes are appended as
    // shared pointers, attribute, namespace and item records as copies.
    s->owns_attributes = s->owns_namespaces = s->owns_items = 1;
    s->sequence = 1;
    const NodeKind k = item_kind(item);
    const bool record =
        k == NodeKind::attribute || k == NodeKind::namespace_ || k == NodeKind::item;
    void* value = record ? xpath_record_copy(item) : const_cast<void*>(item);
    if (!value || !(record ? nodeset_append_owned(s, value) : nodeset_append(s, value))) {
        nodeset_free(s);
        return nullptr;
    }
    return s;
}

NodeSet* binding_set_of_text(const char* text, uint64_t length) noexcept {
    NodeSet* s = nodeset_new(1);
    if (!s) return nullptr;
    s->owns_attributes = s->owns_namespaces = s->owns_items = 1;
    s->sequence = 1;
    ItemNode* item = xpath_item_new(text, length);
    if (!item || !nodeset_append_owned(s, item)) {
        nodeset_free(s);
        return nullptr;
    }
    return s;
}

NodeSet* binding_set_owned(NodeSet* set) noexcept {
    if (!set) return nodeset_new();
    // A set owning all three kinds is returned as is; otherwise its items move to a new owning set
    // and the old one is freed on success and failure alike.
    if (set->owns_attributes && set->owns_namespaces && set->owns_items) return set;
    NodeSet* own = nodeset_new(set->count);
    if (!own) {
        nodeset_free(set);
        return nullptr;
    }
    own->owns_attributes = own->owns_namespaces = own->owns_items = 1;
    own->sequence = set->sequence;
    const bool ok = nodeset_take_all(own, set);
    nodeset_free(set);
    if (!ok) {
        nodeset_free(own);
        return nullptr;
    }
    return own;
}

} // namespace morvane::xpath
