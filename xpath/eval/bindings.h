// Range variables: the one way every binding form (for, let, some, every, typeswitch cases,
// catch handlers, function items) puts a value under a name for the duration of an expression
// and hands the caller's variable set back exactly as it was.
#pragma once

#include <cstdint>

#include "xpath/eval/context.h"

namespace morvane::xpath {

// A scope over the context's variable set. The first binding of a name in a scope takes the
// outer variable of that name (whatever its type) out of the set; the scope's end removes what
// it bound and puts the outer records back, so the set reads as before: same variables, same
// values. A context without a set
// gets one for the scope's duration. Scopes nest like the expressions that open them.
class VariableScope {
public:
    explicit VariableScope(XpathContext* ctx) noexcept : ctx_(ctx) {}
    ~VariableScope() { close(); }
    VariableScope(const VariableScope&) = delete;
    VariableScope& operator=(const VariableScope&) = delete;

    // Binds `name` to a node-set value; the scope takes `set` (also on failure, when it is
    // freed). The set must own the records it holds (see `binding_set_*`). false with a
    // message in the context when memory runs out.
    [[nodiscard]] bool bind(const char* name, NodeSet* set) noexcept;
    // Binds `name` to the value of a result: booleans, numbers (an exact integer with its 64
    // bits) and strings as they are, a typed number as its sequence item (so it keeps its type
    // and digits), a node-set's items (the scope takes the node list out of `r`). `r` stays
    // the caller's.
    [[nodiscard]] bool bind_result(const char* name, Result* r) noexcept;
    // Ends the scope early (the destructor does it otherwise).
    void close() noexcept;

private:
    struct Saved {
        char* name;           // heap copy of the bound name
        XpathVariable* outer; // the caller's record, out of the set until the scope ends
    };
    [[nodiscard]] bool prepare(const char* name, ValueType type, XpathVariable** out) noexcept;

    XpathContext* ctx_;
    Vector<Saved> saved_;
    bool created_set_ = false;
    bool closed_ = false;
};

// A one-item set holding its own copy of `item` (a tree node is shared, a pseudo-node or item
// record copied): the value of a range variable. NULL without memory.
NodeSet* binding_set_of_item(const void* item) noexcept;
// A node-set whose records the set owns, as a variable's value must be (the records of an
// evaluated set may belong to another set that goes first): `set` itself when it owns them,
// else a new set that takes them over. Takes `set` (NULL: an empty set); NULL without memory.
NodeSet* binding_set_owned(NodeSet* set) noexcept;
// A one-item set holding a new string item with this text. NULL without memory.
NodeSet* binding_set_of_text(const char* text, uint64_t length) noexcept;

} // namespace morvane::xpath
