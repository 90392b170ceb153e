// Variable and namespace sets: the two handle types callers pass to evaluations. The context
// borrows them; an evaluation never frees a set it is given.
#pragma once

#include <cstdint>

#include "xpath/values/result.h"

namespace morvane::xpath {

enum class ValueType : int32_t { none = 0, boolean = 1, number = 2, string = 3, nodeset = 4 };

// A typed value cell; owns its string or node-set.
struct XpathValue {
    ValueType type;
    int32_t exact_integer_flag; // numbers: exact_integer holds the value (an integer past 2^53
                                // has no double of its own)
    union {
        int32_t boolean;
        double number;
        char* string; // heap_alloc'd
        NodeSet* nodes;
    };
    int64_t exact_integer;
};

struct XpathVariable {
    char* name; // heap copy, never empty
    XpathValue value;
    uint64_t hash; // of the name, for the set's index
    uint64_t slot; // where it stands in the set's array
    // Never the same for two values: renewed by every change of `value`, so that what an
    // evaluation derives from the value (a comparison lookup) is good while the stamp stays.
    uint64_t stamp;
};

// A stamp no value had before (XpathVariable::stamp).
uint64_t xpath_value_stamp_new() noexcept;

} // namespace morvane::xpath

// Names are unique in a set; the array holds them in no particular order. Past a few variables
// an open-addressing index by name (twice the array's capacity, so never more than half full)
// finds one without comparing every name: a stylesheet's many globals must not slow down each
// lookup and each binding of a local.
struct MorvaneXpathVariableSet {
    morvane::xpath::XpathVariable** variables;
    uint64_t count;
    uint64_t capacity;
    morvane::xpath::XpathVariable** index; // NULL while the array is small
    uint64_t index_mask;                   // index slots - 1
    uint64_t detached; // taken out by detach and not yet back: the array keeps room for them
    // Removed variables kept with their names, newest last: binding a name again (a loop's
    // locals, item after item) takes its old record back instead of allocating two copies.
    morvane::xpath::XpathVariable* spare[8];
    uint64_t spare_count;
};

struct MorvaneXpathNsSet {
    char** prefixes;
    char** uris;
    uint64_t count;
    uint64_t capacity;
};

namespace morvane::xpath {

MorvaneXpathVariableSet* variable_set_new() noexcept;
void variable_set_free(MorvaneXpathVariableSet* set) noexcept;
// The variable of that name when it has that type; NULL when it exists with another type, for
// NULL or empty names, type none, or no memory. A new variable gets the type's default value.
XpathVariable* xpath_variable_set_put(MorvaneXpathVariableSet* set, const char* name,
                                      ValueType type) noexcept;
XpathVariable* xpath_variable_set_find(const MorvaneXpathVariableSet* set,
                                       const char* name) noexcept;
bool xpath_variable_set_remove(MorvaneXpathVariableSet* set, const char* name) noexcept;
// Scopes that shadow a variable take it out of the set without freeing it and put it back when
// they end, once the name is free again. The array and its index had room for it when it left
// and never shrink, so putting back cannot fail.
XpathVariable* xpath_variable_set_detach(MorvaneXpathVariableSet* set, const char* name) noexcept;
void xpath_variable_set_reattach(MorvaneXpathVariableSet* set, XpathVariable* v) noexcept;
void xpath_variable_value_clear(XpathValue* value) noexcept;
bool xpath_variable_assign_boolean(XpathVariable* v, bool value) noexcept;
bool xpath_variable_assign_number(XpathVariable* v, double value) noexcept;
// A number result's value: its double and, for an exact integer, the 64-bit value with its flag.
bool xpath_variable_assign_number_result(XpathVariable* v, const Result* r) noexcept;
// The value of a number variable as a new result, the exact-integer flag kept; NULL without
// memory or for a variable of another type.
Result* xpath_variable_number(const XpathVariable* v) noexcept;
bool xpath_variable_assign_string(XpathVariable* v, const char* text) noexcept;
bool xpath_variable_assign_nodeset(XpathVariable* v, NodeSet* set) noexcept;

MorvaneXpathNsSet* ns_set_new() noexcept;
void ns_set_free(MorvaneXpathNsSet* set) noexcept;
// Status::ok, null_argument (NULL or empty texts) or no_memory (the set unchanged).
int ns_set_add(MorvaneXpathNsSet* set, const char* prefix, const char* uri) noexcept;
// The URI bound to the prefix (exact bytes), NULL when none.
const char* ns_set_lookup(const MorvaneXpathNsSet* set, std::string_view prefix) noexcept;

} // namespace morvane::xpath
