// The compiled XML Schema: the MorvaneXsd handle and the component records it owns, with the
// steps that build it (loading and global names, components, correctness checks). Everything
// here is a heap block of the schema; no record points into a schema document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/dom/node.h"
#include "core/runtime/heap.h"
#include "morvane.h"

namespace morvane::validate {

inline constexpr char kXsdNamespace[] = "http://www.w3.org/2001/XMLSchema";
inline constexpr char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";
inline constexpr char kXmlnsNamespace[] = "http://www.w3.org/2000/xmlns/";

// A growable array of heap strings, in the order added.
struct RegexProgram;
struct XsdContentModel;
struct XsdMessageList;
struct XsdIndex;
struct XsdConstraintSet;

struct XsdStrings {
    char** items = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
};

// A built-in type as a value check needs it, worked out from its name once (facets.cpp): its row
// in the table of lexical checks (-1: not a recognised name, every value passes), the
// white-space handling it asks for (1 preserve, 2 replace, 3 collapse), and for the built-in
// lists the row of the item type.
struct XsdBuiltinRef {
    int32_t row = -1;
    int32_t white_space = 1;
    int32_t item_row = -1; // >= 0 only for a built-in list
};

struct XsdSimpleType {
    char* name = nullptr; // declared or generated name; NULL for an anonymous item or member
    char* namespace_uri = nullptr;
    char* base = nullptr; // normalised restriction base
    int32_t variety = 0;  // 0 atomic, 1 list, 2 union
    char* item_type = nullptr;
    XsdSimpleType* inline_item_type = nullptr;
    XsdStrings member_types; // as written
    XsdSimpleType** inline_members = nullptr;
    uint32_t inline_member_count = 0;
    // Patterns of this derivation step: a text must match one of them (the base's patterns
    // apply besides, through the base).
    XsdStrings patterns;
    RegexProgram** pattern_programs = nullptr; // compiled once, one per pattern
    uint32_t pattern_program_count = 0;
    XsdStrings enumerations;
    char* min_inclusive = nullptr;
    char* min_exclusive = nullptr;
    char* max_inclusive = nullptr;
    char* max_exclusive = nullptr;
    int32_t length = -1;
    int32_t min_length = -1;
    int32_t max_length = -1;
    int32_t total_digits = -1;
    int32_t fraction_digits = -1;
    char* assertion = nullptr; // test of an assertion facet (several are joined with "and")
    // The prefixes in scope at the facet, as query declarations, and the facet's query,
    // compiled by the first validation that needs it (assertions.cpp).
    char* assertion_namespaces = nullptr;
    MorvaneXquery* assertion_query = nullptr;
    uint32_t assertion_tried = 0;
    int32_t white_space = 0;   // whiteSpace facet: 0 none, 1 preserve, 2 replace, 3 collapse
    // What the base chain gives, worked out once when validation is prepared so that a value
    // does not walk the chain again (facets.cpp); read only while `chain_ready` is set.
    const XsdSimpleType* chain_base_type = nullptr; // the base, when a simple type
    const char* chain_base_builtin = nullptr;       // the base, when a built-in
    const char* chain_root = nullptr;               // the built-in the chain ends in, or NULL
    int32_t chain_white_space = 0; // the white-space handling of a value of this type
    int32_t chain_from_list = 0;   // whether this type or a base is a list
    XsdBuiltinRef chain_base_ref;  // the built-in base (xs:string when there is no base)
    XsdBuiltinRef item_ref;        // a list's item type, when that is a built-in
    // The numeric bounds as read once (min inclusive, min exclusive, max inclusive, max
    // exclusive); a bound the type does not have is not read.
    double chain_bounds[4] = {0, 0, 0, 0};
    int32_t chain_ready = 0;
    XsdSimpleType* next = nullptr;
};

enum class XsdParticleKind : int32_t {
    element = 0,
    wildcard = 1,
    sequence = 2,
    choice = 3,
    all = 4,
    group_ref = 5,
};

// Occurrence bounds saturate here; maxOccurs -1 is unbounded.
inline constexpr int32_t kXsdMaxOccurs = 2147483647;

// Derivations and substitutions a declaration or type blocks (its block attribute, else the
// document's blockDefault).
inline constexpr uint32_t kXsdBlockExtension = 1;
inline constexpr uint32_t kXsdBlockRestriction = 2;
inline constexpr uint32_t kXsdBlockSubstitution = 4;

struct XsdParticle {
    XsdParticleKind kind = XsdParticleKind::element;
    char* name = nullptr;                // element: local name; group reference: the group's name
    char* type_name = nullptr;           // element: normalised type or generated inline type name
    char* wildcard_constraint = nullptr; // wildcard: namespace attribute as written; NULL = ##any
    char* wildcard_target_namespace = nullptr;
    int32_t min_occurs = 1;
    int32_t max_occurs = 1;
    // element: the fixed value of a local declaration, and whether the particle is a reference
    // to a global declaration (which then supplies type and fixed value)
    char* fixed = nullptr;
    int32_t reference = 0;
    // element: the namespace of the element the particle takes ("" for none): a reference's
    // is its global declaration's, a local declaration's comes from its form, else the
    // elementFormDefault of its schema document. `namespace_known` is 0 when a reference's
    // prefix is bound nowhere: such a particle is matched by local name alone.
    char* namespace_uri = nullptr;
    int32_t namespace_known = 0;
    // element: the identity constraints of a local declaration (in the schema's list), or NULL
    const XsdConstraintSet* constraints = nullptr;
    XsdParticle* children = nullptr;
    XsdParticle* next = nullptr;
    XsdParticle* open_wildcard = nullptr; // open content of the type this particle is content of
    uint32_t open_mode = 0;               // 0 none, 1 suffix, 2 interleave
    uint32_t owns_open_wildcard = 0;
    // A local element declaration: whether it has a default or fixed value, whether it is
    // nillable, and what it blocks.
    int32_t value_given = 0;
    int32_t nillable = 0;
    uint32_t block = 0;
    int32_t skip = 0; // a wildcard with processContents="skip": what it takes is not validated
};

// How an attribute use came to be: declared in place, or a reference still to be resolved once
// every global of every loaded document exists.
enum class XsdUseKind : int32_t { declared = 0, attribute_ref = 1, group_ref = 2 };

struct XsdAttributeUse {
    char* name = nullptr; // local name; for a reference the referenced name
    char* type_name = nullptr;
    char* fixed = nullptr;
    int32_t required = 0;
    XsdUseKind kind = XsdUseKind::declared;
    int32_t use_given = 0;  // attribute references: whether `use` was written
    int32_t prohibited = 0; // use="prohibited": removes an inherited use of that name
    // attribute references: the reference names an attribute of the XML namespace (xml:lang),
    // which needs no declaration in the schema
    int32_t xml_namespace = 0;
    std::size_t name_length = 0; // of `name`, set when validation is prepared
    XsdAttributeUse* next = nullptr;
};

struct XsdAttributeSet {
    char* type_name = nullptr;
    char* type_namespace = nullptr;
    char* own_wildcard = nullptr; // namespace of the type's anyAttribute ("##any" when unwritten)
    char* inherited_wildcard = nullptr;
    char* own_wildcard_target_namespace = nullptr;
    char* inherited_wildcard_target_namespace = nullptr;
    XsdAttributeUse* uses = nullptr; // document order, inherited uses first
    XsdAttributeSet* next = nullptr;
};

enum class XsdDerivation : int32_t { none = 0, extension = 1, restriction = 2 };

// An xs:assert of a complex type (XSD 1.1): its test, compiled when the schema compiles (NULL
// when it did not compile: the assertion then fails on every element of the type).
struct XsdAssertion {
    char* test = nullptr;
    MorvaneXquery* query = nullptr;
    XsdAssertion* next = nullptr;
};

// An xs:alternative of an element declaration (XSD 1.1): the type as written, chosen for an
// element when the test holds on it.
struct XsdTypeAlternative {
    char* test = nullptr;
    MorvaneXquery* query = nullptr; // NULL when the test did not compile: never chosen
    char* type = nullptr;
    XsdTypeAlternative* next = nullptr;
};

struct XsdComplexType {
    char* name = nullptr;
    char* namespace_uri = nullptr;
    // A user base whose content and attributes are still to be inherited (the derivation pass
    // clears it); `derivation` says how, `complex_content` whether the content is inherited.
    char* pending_base = nullptr;
    // The namespace the base's prefix resolves to ("" for none); NULL when unknown.
    char* pending_base_namespace = nullptr;
    XsdDerivation derivation = XsdDerivation::none;
    int32_t complex_content = 0;
    // Mixed content: character data may stand between the children. An extension without
    // particles of its own takes its base's (the derivation pass sets it).
    int32_t mixed = 0;
    XsdParticle* content = nullptr;
    char* simple_content_type = nullptr;
    // The "complex:<name>" simple type of a restriction with facets (in the schema's list).
    XsdSimpleType* own_simple_type = nullptr;
    XsdAttributeSet* attributes = nullptr; // the type's set in the schema's list, or NULL
    // The automaton of the content particle, built once when the compile ends (NULL without a
    // particle, or for a top-level xs:all, which is matched by counting).
    XsdContentModel* model = nullptr;
    XsdAssertion* assertions = nullptr; // document order; not inherited by derived types
    // The base as written (normalised; NULL without derivation, which is a restriction of
    // xs:anyType), and the complex type it names once the derivation pass found it.
    char* base_name = nullptr;
    const XsdComplexType* base_type = nullptr;
    int32_t abstract = 0;
    uint32_t block = 0; // kXsdBlockExtension, kXsdBlockRestriction
    XsdComplexType* next = nullptr;
};

struct XsdElementDecl {
    char* name = nullptr;
    char* namespace_uri = nullptr;
    char* type_name = nullptr;
    char* fixed = nullptr;
    char* substitution_group = nullptr;
    XsdTypeAlternative* alternatives = nullptr; // document order
    int32_t value_given = 0; // a default or fixed value
    int32_t nillable = 0;
    int32_t abstract = 0;
    uint32_t block = 0;
    const XsdConstraintSet* constraints = nullptr; // its identity constraints, or NULL
    XsdElementDecl* next = nullptr;
};

struct XsdModelGroup {
    char* name = nullptr;
    char* namespace_uri = nullptr;
    XsdParticle* particles = nullptr;
    XsdModelGroup* next = nullptr;
};

struct XsdAttributeGroup {
    char* name = nullptr;
    char* namespace_uri = nullptr;
    XsdAttributeUse* uses = nullptr;
    XsdAttributeGroup* next = nullptr;
};

} // namespace morvane::validate

struct MorvaneXsd {
    uint64_t declaration_count = 0;
    morvane::validate::XsdSimpleType* simple_types = nullptr; // every list newest first
    morvane::validate::XsdElementDecl* elements = nullptr;
    morvane::validate::XsdComplexType* complex_types = nullptr;
    morvane::validate::XsdModelGroup* groups = nullptr;
    morvane::validate::XsdParticle* default_open_content = nullptr;
    int32_t default_open_applies_to_empty = 0;
    morvane::validate::XsdAttributeGroup* attribute_groups = nullptr;
    morvane::validate::XsdAttributeUse* global_attributes = nullptr;
    morvane::validate::XsdAttributeSet* attribute_sets = nullptr;
    // Identity constraints, one set per global element declaration that has any (identity.h).
    morvane::validate::XsdConstraintSet* identity_constraints = nullptr;
    // While an included or imported document is built, its own target namespace.
    char* target_namespace = nullptr;
    uint32_t version_11 = 0;
    char* base_directory = nullptr; // NULL for a schema compiled from text
    int32_t load_nesting = 0;
    // Inline types of local declarations built so far: each is named after its declaration and
    // this number ("element:code#2"), so that two local declarations of one name keep their own.
    uint32_t local_types = 0;
    morvane::validate::XsdStrings loaded; // normalised paths of the documents loaded
    char* compile_message = nullptr;
    // The messages of the most recent validation, NULL before the first.
    morvane::validate::XsdMessageList* last_messages = nullptr;
    // Lookup tables by local name, built when the compile ends (validation.cpp).
    morvane::validate::XsdIndex* index = nullptr;
    // Memory ran out somewhere: the compile then frees everything and gives no schema.
    bool out_of_memory = false;
};

namespace morvane::validate {

// ---- the compile (compile.cpp) -------------------------------------------------------------

// Compiles schema text; `base_directory` NULL loads no included or imported document. NULL
// with *status -2 for no text, -1 when memory runs out anywhere (nothing is kept); otherwise
// the schema, with *status 0, or -2 and its compile message.
MorvaneXsd* xsd_compile_text(const char* text, std::size_t length, const char* base_directory,
                             int32_t* status) noexcept;
// Reads and compiles a schema file, its directory as base directory.
MorvaneXsd* xsd_compile_file(const char* path, int32_t* status) noexcept;
void xsd_free(MorvaneXsd* schema) noexcept;

// Reads a whole regular file into a heap buffer with a NUL after its bytes (NULL when it
// cannot be read; `*no_memory` says whether memory was the reason).
char* xsd_read_file(const char* path, std::size_t* length, bool* no_memory) noexcept;
// The directory of a path, as a heap copy: the part before the last "/" or "\", "/" when that
// is the first character, "." when there is none. NULL when memory runs out.
char* xsd_base_directory(const char* path) noexcept;

// Replaces the compile message with printf-style text cut to `limit` bytes; a message that
// cannot be kept marks the schema out of memory.
void xsd_set_message(MorvaneXsd* schema, std::size_t limit, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

// A heap copy, NULL for NULL; a failed copy marks the schema out of memory.
char* xsd_copy(MorvaneXsd* schema, const char* text) noexcept;
char* xsd_copy(MorvaneXsd* schema, std::string_view text) noexcept;
// Appends a copy of `text`; false when memory runs out (the schema is marked).
bool xsd_strings_add(MorvaneXsd* schema, XsdStrings* list, std::string_view text) noexcept;
void xsd_strings_free(XsdStrings* list) noexcept;

// ---- schema documents (names.cpp) ----------------------------------------------------------

// Whether `e` is in the XML Schema namespace, and also named `local` when given.
bool xsd_is(MorvaneElement* e, const char* local = nullptr) noexcept;
// Whether `e` is in the XML Schema namespace or in none.
bool xsd_is_schema_or_none(MorvaneElement* e) noexcept;
std::string_view xsd_local_name(const MorvaneElement* e) noexcept;
// The attribute's value, or NULL when the element has no such attribute.
const char* xsd_attribute(MorvaneElement* e, const char* name) noexcept;
// The root element of a parsed document, or NULL.
MorvaneElement* xsd_document_root(MorvaneDocument* doc) noexcept;

// Type, base and reference names as stored: "xs:" names unchanged, "xsd:" written as "xs:",
// any other prefix dropped. Writes into `out` (at least 512 bytes); NULL for NULL.
const char* xsd_normalize_type_name(const char* name, char* out) noexcept;
// The same for a name written on `e`: a name whose prefix (or, unprefixed, the default
// namespace) is bound there to the XML Schema namespace is a built-in, "xs:" and its local name.
const char* xsd_scoped_type_name(MorvaneElement* e, const char* name, char* out) noexcept;
// The URI bound to `prefix` (NULL or "" for the default namespace) in scope at `e`, written
// into out (256 bytes); empty when nothing binds it.
void xsd_lookup_prefix(MorvaneElement* e, const char* prefix, char* out) noexcept;
// Splits a QName into namespace (256 bytes) and local name (128 bytes) in the scope of `e`; an
// unbound prefix gives an empty local name.
void xsd_resolve_qname(MorvaneElement* e, const char* qname, char* namespace_out,
                       char* local_out) noexcept;
// The element's namespace URI, resolved without touching the document; NULL for none.
const char* xsd_element_namespace(MorvaneElement* e) noexcept;
// Collapses "." and ".." segments and runs of "/"; "." for an empty result.
void xsd_normalize_path(const char* path, char* out, std::size_t out_size) noexcept;

// Checks that included and redefined documents have a compatible target namespace.
int32_t xsd_check_includes(MorvaneXsd* schema, MorvaneElement* schema_element,
                           const char* including_namespace, const char* base_directory,
                           int32_t depth) noexcept;
// Builds the table of global names (this document and the ones it loads) and checks every
// ref of the schema document against it.
int32_t xsd_check_names(MorvaneXsd* schema, MorvaneElement* schema_element) noexcept;
// Loads and builds the document an include, import or redefine names.
void xsd_load_and_build(MorvaneXsd* schema, MorvaneElement* directive) noexcept;

// A parsed schema document read from "<base>/<location>", NULL when it cannot be read or
// parsed (a location with a URI scheme is never read). Marks the schema out of memory when
// that was the reason.
MorvaneDocument* xsd_load_document(MorvaneXsd* schema, const char* base_directory,
                                   const char* location, char* path_out,
                                   std::size_t path_size) noexcept;

// ---- components (components.cpp, simple_types.cpp) -----------------------------------------

void xsd_build_components(MorvaneXsd* schema, MorvaneElement* schema_element) noexcept;
// Completes the components once every document is built: attribute and attribute-group
// references, inherited content and attributes, and the group-cycle check.
void xsd_finish_components(MorvaneXsd* schema) noexcept;
XsdComplexType* xsd_find_complex_type(MorvaneXsd* schema, const char* name,
                                      const char* namespace_uri) noexcept;
XsdSimpleType* xsd_build_simple_type(MorvaneXsd* schema, MorvaneElement* simple_type) noexcept;
// Reads the base and the facets of a restriction element into `type`.
void xsd_read_restriction(MorvaneXsd* schema, XsdSimpleType* type,
                          MorvaneElement* restriction) noexcept;
XsdParticle* xsd_copy_particles(MorvaneXsd* schema, const XsdParticle* p) noexcept;
XsdAttributeUse* xsd_copy_attribute_uses(MorvaneXsd* schema, const XsdAttributeUse* u) noexcept;

void xsd_free_simple_type(XsdSimpleType* t) noexcept;
void xsd_free_particles(XsdParticle* p) noexcept;
void xsd_free_attribute_uses(XsdAttributeUse* u) noexcept;
void xsd_free_components(MorvaneXsd* schema) noexcept;

// Model groups built so far on this thread (tests: every group is built once).
uint64_t xsd_model_group_builds() noexcept;

// ---- XSD 1.1 assertions and type alternatives (assertions.cpp) ----------------------------

// Appends the alternatives of an xs:element (those with both a test and a type) to `decl`, each
// test compiled; nothing outside a version 1.1 schema.
void xsd_build_alternatives(MorvaneXsd* schema, MorvaneElement* element,
                            XsdElementDecl* decl) noexcept;
// Appends the xs:assert children of `e` (a complexContent derivation or an xs:complexType) to
// `type`'s assertions, each test compiled; nothing outside a version 1.1 schema.
void xsd_build_assertions(MorvaneXsd* schema, MorvaneElement* e, XsdComplexType* type) noexcept;
void xsd_free_alternatives(XsdTypeAlternative* a) noexcept;
void xsd_free_assertions(XsdAssertion* a) noexcept;
void xsd_free_assertion_query(XsdSimpleType* t) noexcept;
// The prefixes in scope at `written` (nearest first) as the namespace declarations of a query;
// a heap copy, NULL when memory runs out (the schema is marked).
char* xsd_namespace_prolog(MorvaneXsd* schema, MorvaneElement* written) noexcept;

// ---- correctness checks (checks.cpp) -------------------------------------------------------

int32_t xsd_check_declarations(MorvaneXsd* schema, MorvaneElement* e, int32_t depth) noexcept;
int32_t xsd_check_derivations(MorvaneXsd* schema, MorvaneElement* schema_element) noexcept;
int32_t xsd_check_upa(MorvaneXsd* schema, MorvaneElement* e, const char* target_namespace,
                      int32_t depth) noexcept;

} // namespace morvane::validate
