// Instance validation against a compiled schema: the message list of a run, values against
// simple types, content models (one automaton per complex type, built when the compile ends)
// and the walk over an instance document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "validate/xsd/schema.h"

namespace morvane::validate {

// ---- messages (messages.cpp) ---------------------------------------------------------------

// The messages of one validation run, in the order they were appended.
struct XsdMessage {
    char* text = nullptr;
    XsdMessage* next = nullptr;
};

struct XsdMessageList {
    MorvaneXsd* schema = nullptr;
    MorvaneDocument* document = nullptr; // the instance, for the length of the run
    XsdMessage* first = nullptr;
    XsdMessage* last = nullptr;
    uint64_t count = 0;
    // Set when a message could not be kept: the run is still invalid.
    bool dropped = false;
    // During a run of a schema with identity constraints: the simple type each validated
    // element and attribute was given, so that field values compare by value.
    HashMap<const void*, const char*>* node_types = nullptr;
    // The message read last by index, so that reading them in order is linear.
    mutable const XsdMessage* cursor = nullptr;
    mutable uint64_t cursor_index = 0;
    // The elements the walk validated against a declaration (global or local) that carries
    // identity constraints, with those constraints: only they are occurrences of them (read
    // once the walk has recorded).
    HashMap<const MorvaneElement*, const XsdConstraintSet*> identity_elements;
    bool identity_recorded = false;
};

// Limits of the three message forms (bytes, without the NUL).
inline constexpr std::size_t kXsdElementMessageLimit = 319;
inline constexpr std::size_t kXsdPlainMessageLimit = 255;

XsdMessageList* xsd_message_list_new(MorvaneXsd* schema) noexcept;
void xsd_message_list_free(XsdMessageList* list) noexcept;
// Appends "element '<name>' @L:C: <kind> '<item>': <text>", or the form without L:C when the
// element has no source line, cut to 319 bytes. A NULL name is written "?", a NULL text
// "invalid".
void xsd_report(XsdMessageList* list, MorvaneElement* element, const char* kind, const char* item,
                const char* text) noexcept;
// Appends "<kind> '<item>': <text>", cut to 255 bytes: a message without an element position.
void xsd_report_plain(XsdMessageList* list, const char* kind, const char* item,
                      const char* text) noexcept;
// Message `index` of the list, NULL out of range.
const char* xsd_message_at(const XsdMessageList* list, uint64_t index) noexcept;

// ---- lookups (validation.cpp) --------------------------------------------------------------

// The first component of a name (lists are newest first, so the newest), and for element
// declarations and complex types every component of a name in list order, so that the
// namespace preferences of the walk are one short scan.
XsdSimpleType* xsd_find_simple_type(MorvaneXsd* schema, const char* name) noexcept;
// First declaration of expanded name {`namespace_uri`}`name` (NULL or "" for no namespace),
// or NULL.
XsdElementDecl* xsd_find_element(MorvaneXsd* schema, std::string_view name,
                                 const char* namespace_uri) noexcept;
// The first declaration of that local name, namespaces not compared.
XsdElementDecl* xsd_first_element(MorvaneXsd* schema, std::string_view name) noexcept;
// Complex type named `name`: with `namespace_uri` present and non-empty, the first in it, else
// the first without namespace, else the first of any; with NULL, the first of that name.
XsdComplexType* xsd_find_type(MorvaneXsd* schema, const char* name,
                              const char* namespace_uri) noexcept;
XsdModelGroup* xsd_find_group(MorvaneXsd* schema, const char* name) noexcept;
// The first global attribute declaration of local name `name`, or NULL.
XsdAttributeUse* xsd_find_global_attribute(MorvaneXsd* schema, std::string_view name) noexcept;
// The type of a declaration: its own, else (a substitution-group member declared without type)
// its head's, else xs:anyType.
const char* xsd_element_type(MorvaneXsd* schema, const XsdElementDecl* d) noexcept;
inline constexpr const char* kXsdAnyType = "xs:anyType";
// A type as validation compares them: a complex type, a user simple type, or a built-in by its
// table name (xsd_builtin_name); all empty for a name that no type bears.
struct XsdTypeRef {
    const XsdComplexType* complex = nullptr;
    const XsdSimpleType* simple = nullptr;
    const char* builtin = nullptr;
    bool found() const noexcept { return complex || simple || builtin; }
};
// The type named `name` (normalised, "xs:" for the built-ins) where namespace `namespace_uri`
// is preferred.
XsdTypeRef xsd_type_ref(MorvaneXsd* schema, const char* name, const char* namespace_uri) noexcept;
// Whether `type` is `base` or derives from it through steps none of whose methods is in
// `blocked` (kXsdBlockExtension, kXsdBlockRestriction); a member type of a union `base` counts
// as derived from it. Everything derives from xs:anyType.
bool xsd_type_derives(MorvaneXsd* schema, XsdTypeRef type, XsdTypeRef base,
                      uint32_t blocked) noexcept;
// Whether any declaration names a substitution-group head.
bool xsd_has_substitution_groups(MorvaneXsd* schema) noexcept;

// Builds the lookup tables and every complex type's automaton; called once when a compile
// succeeds. Marks the schema out of memory when it cannot.
void xsd_prepare_validation(MorvaneXsd* schema) noexcept;
void xsd_free_validation(MorvaneXsd* schema) noexcept;

// ---- simple types (facets.cpp) -------------------------------------------------------------

// 1 when `text` is a value of simple type `type` (white space processed as the type asks, then
// the base chain, lists and unions, facets), else 0. `depth` bounds the walk through bases and
// members.
int32_t xsd_check_simple_type(MorvaneXsd* schema, const XsdSimpleType* type, const char* text,
                              int32_t depth) noexcept;
// Keeps on `type` (and its inline item and member types) what its base chain gives: the base,
// the built-in root, the white-space handling and whether it derives from a list. Called for
// every simple type when validation is prepared, after the lookup tables exist.
void xsd_prepare_simple_type(MorvaneXsd* schema, XsdSimpleType* type) noexcept;
// The list and union part of that check.
int32_t xsd_check_list_union(MorvaneXsd* schema, const XsdSimpleType* type, const char* text,
                             int32_t depth) noexcept;
// The facets of one derivation step over an already processed value; `root` is the built-in
// type the chain ends in (NULL when it ends in none).
int32_t xsd_check_facets(const XsdSimpleType* type, std::string_view value,
                         const char* root) noexcept;
// The length that the length facets measure of a processed value of a type ending in the
// built-in `root`: octets for hexBinary and base64Binary, items for the built-in lists,
// characters for any other type (and a NULL root).
std::size_t xsd_value_length(std::string_view value, const char* root) noexcept;
// A built-in "xs:" type checked after the white-space processing its name asks for; a name
// outside the recognised list passes (1).
int32_t xsd_check_builtin_value(const char* name, const char* text) noexcept;
// `morvane_xsd_builtin_valid`: a recognised built-in name (the list types NMTOKENS, IDREFS and
// ENTITIES among them) checks the text after its white-space processing, as validation does;
// -1 for any other name, 0 for a NULL argument.
int32_t xsd_builtin_valid(const char* name, const char* text) noexcept;
// The same through a built-in resolved once with xsd_builtin_ref.
XsdBuiltinRef xsd_builtin_ref(const char* name) noexcept;
int32_t xsd_check_builtin_ref(const XsdBuiltinRef& type, const char* text) noexcept;

// ---- values (values.cpp) ------------------------------------------------------------------

// How two values of one primitive type compare in its value space. Values of unordered types
// (strings, booleans, binary) are equal or incomparable; so is a pair one of whose texts is not
// a value of the type, and a pair the partial order of dates or durations does not decide.
enum class XsdOrder : int8_t { less = -1, equal = 0, greater = 1, incomparable = 2 };
// `primitive` as xsd_builtin_primitive gives it (NULL: compared as strings); texts white-space
// processed as their type asks.
XsdOrder xsd_compare_values(const char* primitive, std::string_view a,
                            std::string_view b) noexcept;
// Whether the values of a primitive type are ordered: numbers, dates and times, durations.
bool xsd_ordered_primitive(const char* primitive) noexcept;
// Appends the canonical text of a value of `primitive` (the same text for every lexical form
// of one value); false, with nothing appended, for a primitive compared as text or a text
// that is no value of it.
bool xsd_canonical_value(const char* primitive, std::string_view text, String* out);
// Whether two texts are one value of the type named `type_name` (a built-in, a user simple
// type, or a complex type with simple content): equal as texts, or equal in the value space
// after the type's white-space processing; texts of string types compare as texts.
bool xsd_same_value(MorvaneXsd* schema, const char* type_name, const char* a,
                    const char* b) noexcept;
// Appends to `out` a key for `text` as a value of the type named `type_name` (NULL: a string):
// two texts get the same key exactly when they are one value of one primitive type (values of
// different primitive types never share a key). False when memory runs out.
bool xsd_value_key(MorvaneXsd* schema, const char* type_name, const char* text,
                   String* out) noexcept;
// Refuses the schema (message set) when a bound facet's value is not a value of its type's
// built-in root, or the root's values have no order; called once validation is prepared.
void xsd_check_facet_values(MorvaneXsd* schema) noexcept;

// ---- content models (content.cpp) ----------------------------------------------------------

// Builds the automaton of a content particle; NULL for NULL, when memory runs out (the schema
// is then marked), and for a model past the size limit, which refuses the schema with
// "content model of type '<type_name>' exceeds <limit> states".
XsdContentModel* xsd_build_content_model(MorvaneXsd* schema, const XsdParticle* content,
                                         const char* type_name) noexcept;
void xsd_free_content_model(XsdContentModel* model) noexcept;
// States of an automaton (tests read it to see the size of a model).
uint32_t xsd_content_model_states(const XsdContentModel* model) noexcept;
// Automata built on this thread since it started (tests: one per complex type, at compile).
uint64_t xsd_content_model_builds() noexcept;

// 1 when the children (local names, namespace URIs or NULL; `namespaces` may be NULL) fit the
// content of complex type `type`, 0 when not, -1 for a type without particle. The
// `target_namespace` is the one wildcards without their own use.
int32_t xsd_match_content(MorvaneXsd* schema, const XsdComplexType* type,
                          const char* target_namespace, const std::string_view* names,
                          const char* const* namespaces, std::size_t count) noexcept;
// The same with the state sets kept in `scratch` between matches (one per walk).
struct XsdMatchScratch;
XsdMatchScratch* xsd_match_scratch_new() noexcept;
void xsd_match_scratch_free(XsdMatchScratch* scratch) noexcept;
// `skipped`, when given, holds a byte per child, set to 1 for a child that only a wildcard with
// processContents="skip" takes (so it is not validated) and to 0 for the others.
int32_t xsd_match_content(MorvaneXsd* schema, const XsdComplexType* type,
                          const char* target_namespace, const std::string_view* names,
                          const char* const* namespaces, std::size_t count,
                          XsdMatchScratch* scratch, uint8_t* skipped = nullptr) noexcept;
// Configurations the matches of `scratch` have made (tests: the work of a match), and the
// position of the child the last failed match stopped at (the child count when the children
// ran out first).
uint64_t xsd_match_steps(const XsdMatchScratch* scratch) noexcept;
std::size_t xsd_match_stop(const XsdMatchScratch* scratch) noexcept;
// Whether one wildcard particle admits a name in namespace `uri` (NULL for none).
bool xsd_wildcard_admits(const char* constraint, const char* target_namespace,
                         const char* uri) noexcept;

// ---- XSD 1.1 at validation time (assertions.cpp) ------------------------------------------

// The type written on the first alternative of `decl` whose test holds with `element` as context
// node, or NULL when none holds (the declared type stays).
const char* xsd_choose_alternative(const XsdElementDecl* decl, MorvaneDocument* document,
                                   MorvaneElement* element) noexcept;
// Appends "assertion '<local name>': <test>" for each assertion of `type`, in order, that does not
// hold with `element` as context node.
void xsd_check_assertions(XsdMessageList* list, const XsdComplexType* type,
                          MorvaneElement* element) noexcept;
// 1 when `value` (which passed its simple type) satisfies the assertion facets of `type` and of
// the user types it restricts, else 0. Compiles each facet on its first use; in a schema that is
// not version 1.1 every facet passes.
int32_t xsd_check_assertion_facets(MorvaneXsd* schema, XsdSimpleType* type, const char* value,
                                   MorvaneDocument* document, MorvaneElement* element) noexcept;

// ---- the instance walk (instance.cpp) ------------------------------------------------------

// Validates the document's root element and everything under it into `list`: 1 valid, 0 when
// at least one message was appended (or dropped), -1 for NULL arguments or a document without
// root element.
int32_t xsd_validate_document(XsdMessageList* list, MorvaneDocument* document) noexcept;
// `morvane_xsd_content_valid`: -1 for an undeclared name, else 1 or 0.
int32_t xsd_content_valid(MorvaneXsd* schema, const char* element_name, const char** child_names,
                          const char** child_namespaces, std::size_t count) noexcept;
// `morvane_xsd_simple_valid`: -1 when no simple type has the name, else 1 or 0.
int32_t xsd_simple_valid(MorvaneXsd* schema, const char* type_name, const char* text) noexcept;

} // namespace morvane::validate
