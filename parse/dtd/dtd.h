// The DTD model: general and parameter entities, element declarations, notations and attribute
// declarations with their defaults, and the declaration parser that fills it. Declarations and
// their strings live in an arena (the document's, or the DTD's own); the name tables are heap
// maps keyed by the names themselves, so a lookup always compares names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/runtime/arena.h"
#include "core/runtime/heap.h"
#include "core/runtime/status.h"
#include "morvane.h"

namespace morvane::dtd {

enum class EntityKind : uint32_t { internal = 0, external = 1 };

struct Entity {
    std::string_view name;   // without the '%' of a parameter entity
    EntityKind kind;
    bool parameter;
    // Internal entities: the replacement text, character references already replaced
    // (XML 1.0 section 4.5) and line ends normalised. NULL for external entities.
    const char* value;
    std::size_t value_length;
    const char* system_id; // NULL when absent
    const char* public_id;
    const char* notation; // the NDATA name of an unparsed entity
};

enum class ContentType : uint32_t { empty = 0, any = 1, mixed = 2, children = 3 };

struct ElementDecl {
    std::string_view name;
    ContentType type;
    const char* model; // the parenthesised group as written with its indicator; NULL for EMPTY, ANY
};

struct Notation {
    std::string_view name;
    const char* public_id;
    const char* system_id;
};

enum class DefaultKind : uint32_t { required = 0, implied = 1, fixed = 2, value = 3 };

struct AttributeDecl {
    std::string_view element;   // qualified element name as declared
    std::string_view name;      // qualified attribute name as declared
    const char* type;           // "CDATA", "ID", ..., or an enumeration's text between parentheses
    DefaultKind kind;
    const char* value;          // default as written, NULL when none
    // The default as an attribute of a document reads it: references expanded, white space
    // normalised (XML 1.0 section 3.3.3, by the declared type). NULL when none.
    const char* normalized;
    std::size_t normalized_length;
    // The bytes the default's entity references add to it: what one application of the
    // default costs the expansion budget (0 for a default without references).
    std::size_t expansion_growth;
    bool tokenized; // any declared type but CDATA: values are trimmed and spaces collapsed
};

// Limits shared with the parse that reads the subset: every byte of parameter-entity text read
// and every byte that entity references add to an applied default is charged to *spent, which
// may not pass `limit`. Defaults add at most `max_defaults` attributes to a document: the
// declarations of an element times the elements would otherwise grow without bound.
struct Budget {
    uint64_t* spent = nullptr; // NULL: the DTD keeps a counter of its own
    uint64_t limit = 0;
    uint64_t max_defaults = UINT64_MAX;
};

// Parameter entities nest at most this deep (a reference inside a replacement text inside ...).
inline constexpr std::size_t kMaxParameterNesting = 16;

// Names come from documents: the tables hash them with the per-process key, so a document
// cannot choose names that all share one chain.
struct NameHash {
    std::size_t operator()(std::string_view s) const noexcept {
        return name_hash32(s.data(), s.size());
    }
};

} // namespace morvane::dtd

struct MorvaneDtd {
    using Arena = morvane::Arena;
    template <class V>
    using NameMap = morvane::HashMap<std::string_view, V, morvane::dtd::NameHash>;

    Arena* arena = nullptr;
    bool owns_arena = false;
    bool error = false; // a declaration could not be read (tolerant parsing goes on)
    bool fatal = false; // a limit was reached: the caller must not use what was read
    bool limit = false; // and it was a budget or a nesting limit, not a loop of references
    // The caller added an external subset (morvane_dtd_parse_external_subset): validation
    // against a document whose DOCTYPE names one needs it.
    bool external_subset_added = false;

    NameMap<morvane::dtd::Entity*> entities;           // general entities
    NameMap<morvane::dtd::Entity*> parameter_entities; // under their names without '%'
    NameMap<morvane::dtd::ElementDecl*> elements;
    NameMap<morvane::dtd::Notation*> notations;
    // key: element name, a NUL byte, attribute name (a NUL is in no name, so keys never collide)
    NameMap<morvane::dtd::AttributeDecl*> attributes;
    // the declarations with a default to apply, per element name, in declaration order
    NameMap<morvane::Vector<morvane::dtd::AttributeDecl*>> defaults_by_element;
    std::size_t default_count = 0;
    std::size_t tokenized_count = 0; // attribute declarations of another type than CDATA

    MorvaneDtdPeLoader loader = nullptr;
    void* loader_user = nullptr;

    uint64_t own_spent = 0; // charged when no caller budget is given

    // The first error met, for the caller's message.
    char message[160] = {};
    std::size_t error_offset = 0; // byte of the text given to the failing parse call
};

namespace morvane::dtd {

// A new empty DTD whose declarations go into `arena` (NULL: an arena of its own, released with
// the DTD). NULL when memory runs out.
MorvaneDtd* dtd_create(Arena* arena) noexcept;
// Releases the tables and, when the DTD owns it, the arena. NULL is ignored.
void dtd_destroy(MorvaneDtd* dtd) noexcept;

// Reads declarations from `text` into `dtd`. Malformed declarations set dtd->error and are
// skipped; reading goes on. A parameter-entity loop, nesting past kMaxParameterNesting or an
// exhausted budget set dtd->fatal and stop (Status::parse_error); memory: Status::no_memory.
// dtd->message and dtd->error_offset describe the first error of either kind.
[[nodiscard]] Status dtd_parse_declarations(MorvaneDtd* dtd, std::string_view text,
                                            Budget budget = {}) noexcept;

// Lookups; NULL when absent (names compared byte for byte).
const Entity* dtd_find_entity(const MorvaneDtd* dtd, std::string_view name) noexcept;
const Entity* dtd_find_parameter_entity(const MorvaneDtd* dtd, std::string_view name) noexcept;
const ElementDecl* dtd_find_element(const MorvaneDtd* dtd, std::string_view name) noexcept;
const Notation* dtd_find_notation(const MorvaneDtd* dtd, std::string_view name) noexcept;
const AttributeDecl* dtd_find_attribute_decl(const MorvaneDtd* dtd, std::string_view element,
                                             std::string_view attribute) noexcept;

// Adds the declared defaults (#FIXED and literal) that each element of the document lacks,
// matching elements and attributes by qualified name. Every element is visited, at any depth.
// A DTD in the document's arena lends its default values to the attributes (no copy per
// element). Each default added counts against `budget.max_defaults` and charges its
// expansion_growth; parse_error (and the reason in dtd->message) when either runs out,
// no_memory when memory does.
[[nodiscard]] Status dtd_apply_attribute_defaults(MorvaneDocument* doc, const MorvaneDtd* dtd,
                                                  Budget budget = {}) noexcept;

// XML 1.0 section 3.3.3 for values of a declared type other than CDATA: leading and trailing
// spaces removed and runs of spaces collapsed to one, in place. Returns the new length.
std::size_t collapse_spaces(char* value, std::size_t length) noexcept;

} // namespace morvane::dtd

namespace morvane::dtd {

// Entry points of the exported calls (capi_dtd.cpp). Each leaves the reason of a failure,
// with its line and column in `text`, in the thread's last error, prefixed by `call`.
MorvaneDtd* dtd_parse_owned(const char* call, std::string_view text, Status& status) noexcept;
[[nodiscard]] Status dtd_parse_more(const char* call, MorvaneDtd* dtd,
                                    std::string_view text) noexcept;
// The document's DTD, made empty in its arena on first request; NULL when memory runs out.
MorvaneDtd* document_dtd(MorvaneDocument* doc) noexcept;
// Hands a DTD made in the document's arena to the document, which releases it when freed.
void document_attach_dtd(MorvaneDocument* doc, MorvaneDtd* dtd) noexcept;

} // namespace morvane::dtd
