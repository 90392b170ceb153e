// Identity constraints (xs:key, xs:unique, xs:keyref): the records compiled with the schema, and
// the pass after the instance walk that collects each constraint's tuples per occurrence of its
// element, reports duplicates and missing fields, and resolves every keyref against the key
// tuples collected at its element and below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/runtime/heap.h"
#include "validate/xsd/schema.h"

namespace morvane::validate {

struct XsdMessageList;

enum class XsdIdentityKind : int32_t { key = 0, unique = 1, keyref = 2 };

struct XsdIdentityConstraint {
    char* name = nullptr; // the name attribute
    XsdIdentityKind kind = XsdIdentityKind::key;
    char* selector = nullptr; // the selector's xpath as written
    MorvaneXpathCompiled* selector_program = nullptr;
    XsdStrings fields; // the fields' xpaths as written, in document order
    MorvaneXpathCompiled** field_programs = nullptr;
    // A field that is a plain unprefixed attribute step ("@id"): its name, read without the
    // engine (the same value the engine gives); NULL for any other field.
    char** field_attributes = nullptr;
    // The prefixes bound where the constraint is written (no default namespace: an unprefixed
    // name in a selector or field is in no namespace); NULL when none is bound.
    MorvaneXpathNsSet* namespaces = nullptr;
    char* refer = nullptr; // keyref: the refer attribute as written
    // keyref: the local part of refer, as resolved in scope (empty for an unbound prefix), and
    // the key or unique constraint it names once every schema document is built.
    char* refer_local = nullptr;
    const XsdIdentityConstraint* referred = nullptr;
    // Its place among all the schema's constraints (from 0), set once every document is built:
    // a validation run keeps one table per constraint at that place.
    uint32_t ordinal = 0;
    XsdIdentityConstraint* next = nullptr;
};

// The constraints of one global element declaration, in document order.
struct XsdConstraintSet {
    char* element_name = nullptr; // the declaration's local name
    XsdIdentityConstraint* constraints = nullptr;
    XsdConstraintSet* next = nullptr;
};

// Builds the constraints written on element declaration `e`, global or local (its own key,
// unique and keyref children, and those of its inline complexType), prepends their set to the
// schema's list and returns it (NULL when it has none). A selector or field that does not
// compile, or names a prefix its scope does not bind, sets the compile message.
const XsdConstraintSet* xsd_build_identity_constraints(MorvaneXsd* schema, MorvaneElement* e,
                                                       const char* element_name) noexcept;
// Once every schema document is built: each keyref's refer must name a key or unique
// constraint, else the compile message is set.
void xsd_resolve_identity_refers(MorvaneXsd* schema) noexcept;
void xsd_free_identity_constraints(MorvaneXsd* schema) noexcept;

// Tuples in one buffer, in the order added: each tuple is its field values joined by NUL bytes
// (XML text holds none), so a tuple costs no allocation of its own.
class XsdTupleList {
public:
    void add(std::string_view tuple);
    std::size_t size() const noexcept { return ends_.size(); }
    std::string_view at(std::size_t i) const noexcept {
        const std::size_t begin = i ? ends_[i - 1] : 0;
        return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }

private:
    String bytes_;
    Vector<std::size_t> ends_;
};

// A set of tuples: a list and an open-addressed index over it.
class XsdTupleSet {
public:
    // false when the set already holds the tuple (it is not added twice).
    bool insert(std::string_view tuple);
    bool contains(std::string_view tuple) const noexcept { return index_of(tuple) != kNone; }
    // The tuple's position in the order added, `kNone` when the set does not hold it.
    std::size_t index_of(std::string_view tuple) const noexcept;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t size() const noexcept { return tuples_.size(); }
    std::string_view at(std::size_t i) const noexcept { return tuples_.at(i); }
    void reserve(std::size_t count);

private:
    static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
    struct Slot {
        std::size_t hash;
        std::size_t index; // into the list; `kEmpty` when free
    };
    std::size_t find(std::string_view tuple, std::size_t hash) const noexcept;
    void grow(std::size_t capacity);
    XsdTupleList tuples_;
    Vector<Slot> slots_; // a power of two, at most half full
};

// The span of one occurrence of a keyref's element: the document-order numbers of the
// occurrence and of its last descendant.
struct XsdSpan {
    uint64_t first = 0;
    uint64_t last = 0;
};

// What a validation run collects for one constraint over every occurrence of its element.
struct XsdKeyTable {
    const XsdIdentityConstraint* constraint = nullptr;
    // key and unique: each tuple once per occurrence, after the occurrence's document-order
    // number (8 bytes), so a duplicate is one within an occurrence
    XsdTupleSet tuples;
    uint64_t occurrences = 0;     // how many occurrences there were
    uint64_t last_occurrence = 0; // the number of the latest
    // keyref: the references in selection order, each with the span of its occurrence
    XsdTupleList references;
    Vector<std::size_t> reference_spans; // into `spans`
    Vector<MorvaneElement*> reference_elements; // the selected element of each reference
    Vector<XsdSpan> spans;
};

// Collects the tuples of every constraint over the document under `root` into `tables` (one
// per constraint, at its ordinal), appending duplicate and missing-field messages to `list`.
void xsd_collect_identity_tuples(XsdMessageList* list, MorvaneElement* root,
                                 Vector<XsdKeyTable>* tables);
// Checks each keyref reference against the key tuples collected at its occurrence and below,
// one message per reference that matches none.
void xsd_resolve_keyrefs(XsdMessageList* list, const Vector<XsdKeyTable>& tables);
// The constraint set of the global declarations of local name `name`, or NULL.
const XsdConstraintSet* xsd_constraint_set_named(MorvaneXsd* schema,
                                                 std::string_view name) noexcept;
// Both steps; the call point of the instance walk. Throws std::bad_alloc when memory runs out.
void xsd_check_identity_constraints(XsdMessageList* list, MorvaneElement* root);

} // namespace morvane::validate
