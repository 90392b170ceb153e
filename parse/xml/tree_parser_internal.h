// State of one tree parse, shared by the files of the tree parser (main loop and end tags in
// tree_parser.cpp; start tags, character data and declarations in tree_parser_markup.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "core/dom/positions.h"
#include "parse/xml/tree_parser.h"
#include "core/runtime/heap.h"

namespace morvane::parse {

// Character classes of the scans.
inline constexpr uint8_t kNameStartBit = 0x01; // : A-Z _ a-z
inline constexpr uint8_t kNameOnlyBit = 0x02;  // - . 0-9 (name starts carry it too)
inline constexpr uint8_t kSpaceBit = 0x04;     // TAB LF CR SPACE
inline constexpr uint8_t kHighBit = 0x08;      // 0x80-0xFF: UTF-8 sequences count as name bytes
inline constexpr uint8_t kNameStart = kNameStartBit | kHighBit;
inline constexpr uint8_t kNameByte = kNameStartBit | kNameOnlyBit | kHighBit;

struct CharClasses {
    uint8_t bits[256];
    constexpr CharClasses() : bits{} {
        for (int c = 'a'; c <= 'z'; ++c) bits[c] = kNameStartBit | kNameOnlyBit;
        for (int c = 'A'; c <= 'Z'; ++c) bits[c] = kNameStartBit | kNameOnlyBit;
        for (unsigned char c : {':', '_'}) bits[c] = kNameStartBit | kNameOnlyBit;
        for (int c = '0'; c <= '9'; ++c) bits[c] = kNameOnlyBit;
        for (unsigned char c : {'-', '.'}) bits[c] = kNameOnlyBit;
        for (unsigned char c : {' ', '\t', '\n', '\r'}) bits[c] = kSpaceBit;
        for (int c = 0x80; c <= 0xFF; ++c) bits[c] = kHighBit;
    }
};
inline constexpr CharClasses kClasses{};

inline uint8_t cls(char c) noexcept {
    return kClasses.bits[static_cast<unsigned char>(c)];
}
inline bool is_space(char c) noexcept {
    return cls(c) & kSpaceBit;
}
inline bool is_name_start(char c) noexcept {
    return cls(c) & kNameStart;
}
inline bool is_name_byte(char c) noexcept {
    return cls(c) & kNameByte;
}

// The first byte from p on that is not a name byte. Four bytes per step: the zero tail of
// the parse copy ends every scan.
inline char* skip_name_bytes(char* p) noexcept {
    for (;; p += 4) {
        if (!is_name_byte(p[0])) return p;
        if (!is_name_byte(p[1])) return p + 1;
        if (!is_name_byte(p[2])) return p + 2;
        if (!is_name_byte(p[3])) return p + 3;
    }
}

// Strict mode: where s[0..n) stops being an XML 1.0 Name (a NameStartChar, then NameChars;
// with `token` an Nmtoken, NameChars only), NULL when it is one. The scans take every byte from
// 0x80 up into a name; this decodes them and checks the code points.
const char* bad_name_char(const char* s, std::size_t n, bool token = false) noexcept;

// XML 1.0 production [13] PubidChar.
inline bool is_pubid_char(char c) noexcept {
    return c == ' ' || c == '\r' || c == '\n' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || (c != '\0' && std::strchr("-'()+,./:=?;!*#@$_%", c));
}

// What the full expansion of an entity reaches, through the references in its replacement
// text: the rules of XML 1.0 section 4.4 that decide where a reference may stand.
inline constexpr uint8_t kReachesLt = 0x01;         // a '<' (refused in attribute values)
inline constexpr uint8_t kReachesExternal = 0x02;   // an external parsed entity
inline constexpr uint8_t kReachesUnparsed = 0x04;   // an unparsed (NDATA) entity
inline constexpr uint8_t kReachesUndeclared = 0x08; // a name no declaration gives

// A general entity of the DTD as the reference check sees it: references are counted against
// the expansion budget by the size of their full expansion, computed once per entity, and
// what the expansion reaches is gathered on the same walk.
struct DeclaredEntity {
    std::string_view literal; // replacement text (internal entities)
    bool external = false;
    bool unparsed = false;
    int state = 0;     // 0 size unknown, 1 being computed, 2 known
    uint64_t size = 0; // size of the full expansion, saturated
    uint8_t reaches = 0; // kReaches* bits, known with the size
    // per bit (bit k: via[k]): the reference in the replacement text that leads there, the
    // undeclared name itself; empty when the entity is that by itself
    std::string_view via[4];
};

inline constexpr std::size_t kMaxDiagnostics = 10000;

// The end of a message about the entity-expansion budget (8 bytes per input byte plus 1 MiB).
inline constexpr const char* kExpansionLimitNote =
    "the limit for an input of this size (8 bytes per input byte plus 1 MiB; no setting "
    "raises it)";

struct OpenElement {
    MorvaneElement* element;
    const char* qname;  // the name in the start tag (in the parse copy)
    std::size_t qname_length;
};

// One entry of a small direct-mapped cache of names met before: a name of at most 16 bytes is
// its own key (two words, zero-padded), and a hit gives what interning and hashing gave the
// first time. A miss falls back to the intern table, so colliding names only cost speed.
struct NameSlot {
    uint64_t w0 = 0;
    uint64_t w1 = 0;
    const char* text = nullptr;   // elements: local name; attributes: the whole name
    const char* prefix = nullptr; // attributes: prefix of the namespace ref
    uint32_t length = 0;          // bytes of the name as written; 0 = empty slot
    uint32_t local_length = 0;    // elements
    uint16_t hash = 0;            // elements: element_name_hash
    uint8_t flags = 0;            // elements: kElementPrefixed when `text` is in a name block
    // attributes: the start tag (TreeParser::tag_serial) where the name was last met. While the
    // slot holds a name, every start tag that used it has left its serial here, so a name whose
    // slot shows another serial is not yet on the tag being read.
    uint32_t tag = 0;
};
inline constexpr std::size_t kNameSlots = 256;

struct TreeParser {
    // The parse copy: NUL bytes are written into it to end names, values and text; 64 zero
    // bytes follow input_end so that scans need no end checks.
    char* begin = nullptr;
    char* cur = nullptr;
    char* end = nullptr;
    const char* source = nullptr; // the document's source text (same offsets), for line/column

    MorvaneDocument* doc = nullptr;
    Arena* arena = nullptr;
    bool positions = false; // element tag ends are recorded (start_end, end_end)

    Vector<OpenElement> stack;
    // recover mode: open elements per local name, so an end tag that matches none is known
    // without a walk down the whole stack
    HashMap<std::string_view, std::size_t> open_names;
    // Strict mode: prefixes declared on the element being read, once it has many declarations.
    const MorvaneElement* declared_owner = nullptr;
    HashSet<std::string_view> declared_prefixes;
    int max_depth = 256;
    bool strict = false;
    bool recover = false;
    bool drop_whitespace = false;
    bool keep_entity_refs = false;
    bool check_duplicates = true;
    bool record_pos = true;  // source_pos values (input below 2 GiB)
    bool from_utf16 = false; // the input was converted from UTF-16

    MorvaneElement* root = nullptr;
    bool root_linked = false;
    bool last_top_is_comment = false;           // last node appended to the top-level list

    const char* version = nullptr;
    const char* encoding = nullptr;
    std::size_t version_length = 0;
    std::size_t encoding_length = 0;
    int standalone = -1;
    bool has_declaration = false;
    bool seen_doctype = false;
    bool entities_may_be_undeclared = false; // external subset or parameter references

    HashMap<std::string_view, DeclaredEntity> entities;
    uint64_t expansion_total = 0;
    uint64_t expansion_budget = 0;
    uint64_t defaults_budget = 0; // attributes the DTD's defaults may add
    // Namespace declarations met lately, by a hash of their name and URI: a declaration written
    // again on many elements (xmlns:d="urn:d" on every level) reuses the interned prefix, URI and
    // attribute name instead of interning them again.
    struct SeenDecl {
        const char* raw_name = nullptr; // interned "xmlns" or "xmlns:prefix"; NULL = empty slot
        const char* prefix = nullptr;   // interned; NULL for the default namespace
        const char* uri = nullptr;      // interned, or "" (undeclared)
        uint32_t name_length = 0;
        uint32_t uri_length = 0;
    };
    SeenDecl seen_decls[64];
    // The declarations of the start tag being read, given to its element once the tag is read
    // (settle_namespace_decls), and the lists given so far, by the bytes of their declarations:
    // elements declaring the same set share one list.
    Vector<NamespaceDecl> tag_decls;
    HashMap<std::string_view, NamespaceDeclList*> shared_decl_lists;
    NamespaceDeclList* last_decl_list = nullptr; // the list given last, tried first
    // Working memory of entity expansion, kept from one text or attribute value to the next so
    // that a document full of references does not allocate per reference.
    struct EntityFrame {
        char* p;
        char* end;
        std::string_view name; // empty for the run itself
        std::size_t depth;     // open elements when the text began
    };
    Vector<EntityFrame> entity_frames;
    String entity_text;     // the text node being gathered
    String attribute_text;  // an attribute value before its references are read
    String attribute_value; // and after (start tags inside replacement texts use these too)

    // The DTD read from the first internal subset (also the document's), and what it asks of
    // content: general entities to expand, attribute types that normalise values.
    MorvaneDtd* dtd = nullptr;
    bool dtd_entities = false;
    bool dtd_tokenized = false;

    // Duplicate check of elements with many attributes: an open-addressed set of interned
    // name pointers (a power-of-two table, NULL = empty).
    Vector<const char*> tag_names;
    std::size_t tag_name_count = 0;
    bool tag_names_insert(const char* name); // false when already present; may throw bad_alloc

    // Fragment parse: the element that stands for the caller's context, bottom of the stack;
    // no markup of the input opens or closes it.
    MorvaneElement* holder = nullptr;

    // Fatal error: the reason and the position where parsing stopped. The reason follows
    // "malformed input: " in the message ("limit reached: " for a limit), except a tag
    // mismatch, which stands alone.
    char message[256] = {};
    const char* error_at = nullptr;
    bool out_of_memory = false;
    bool mismatch = false;

    std::size_t offset(const char* p) const noexcept { return static_cast<std::size_t>(p - begin); }
    uint32_t pos_of(const char* p) const noexcept {
        return record_pos ? static_cast<uint32_t>(offset(p) + 1) : 0;
    }
    MorvaneElement* top() const noexcept { return stack.empty() ? nullptr : stack.back().element; }

    // Appends a diagnostic; past kMaxDiagnostics one note says the rest were not recorded, so
    // hostile input cannot grow the list without bound.
    void diag(int kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
    std::size_t diagnostic_count = 0;

    bool fail(const char* at, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // A limit stopped the parse (nesting depth, entity expansion): the input may well be
    // well-formed, so the message reads "limit reached: <which limit and how to raise it>".
    bool limit = false;
    bool limit_hit(const char* at, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool no_memory(const char* at);

    // Main loop pieces (tree_parser.cpp).
    bool run();
    bool end_tag(char* lt);
    // An end tag that repeats the name of the open element's start tag (the usual case):
    // closes the element; false, with nothing done, for any other.
    [[gnu::always_inline]] inline bool end_tag_repeating(char* lt);
    [[gnu::always_inline]] inline void close_top(const char* after);
    [[gnu::noinline]] void forget_open_name(const MorvaneElement* e); // recover mode
    bool finish();
    void append_top(MorvaneNode* node);
    void link_root();
    // Appends a node made below the root to the open element, or to the top-level list.
    bool append_node(MorvaneNode* node) {
        if (!stack.empty())
            tree_append_child(stack.back().element, node);
        else
            append_top(node);
        return true;
    }

    // Markup (tree_parser_markup.cpp).
    bool start_tag(char* lt);
    int read_attributes(MorvaneElement* e, char* p);
    // Fails at `name`: its name or value is longer than an attribute record holds.
    MORVANE_NOINLINE void attribute_too_long(const char* name, std::size_t name_length,
                                             std::size_t value_length);
    bool check_namespaces(const char* lt, MorvaneElement* e);
    bool declared_twice(const MorvaneElement* e, std::string_view prefix);
    bool add_namespace_decl(MorvaneElement* e, const char* name, std::size_t name_length,
                            char* value, std::size_t value_length, bool has_amp, bool has_ws);
    bool add_raw_attribute(MorvaneElement* e, const char* name, const char* value);
    bool settle_namespace_decls(MorvaneElement* e);
    bool raw_from_source = false; // raw attributes are read back from the kept start tags
    // Text read in place gets a bare record (text_node_in_source): the parse copy is the
    // document's source text and offsets are recorded.
    bool text_in_source = false;
    bool keep_raw_attributes(MorvaneElement* e, const char* stop);
    bool text(char* start);
    const char* settle_text(char* s, std::size_t n, bool has_cr, bool has_amp, std::size_t* length);
    bool text_with_entity_refs(char* start, std::size_t length);
    bool top_level_space(char* start, char* stop);
    bool bang(char* lt);
    bool comment(char* lt);
    bool cdata(char* lt);
    bool doctype(char* lt);
    // The DTD and its entities (tree_parser_entities.cpp).
    bool read_internal_subset(std::string_view subset);
    bool text_with_entities(char* start, std::size_t n);
    bool markup_in_entity(char* lt, std::size_t base_depth);
    // An attribute value with references to declared entities, expanded into the arena.
    const char* expand_attribute_value(const char* value, std::size_t n, std::size_t* length);
    // Value normalisation by declared type (XML 1.0 section 3.3.3), once references are read.
    bool normalize_by_type(MorvaneElement* e, MorvaneAttribute* a);
    bool apply_defaults();
    bool check_internal_subset(std::string_view subset); // strict mode; records entities
    bool pi(char* lt);
    bool xml_declaration(char* lt, char* data, char* data_end);
    // Checks the references of a run (strict syntax, declared names) and charges the expansion
    // budget for references to declared entities.
    bool check_references(const char* p, std::size_t n, bool in_attribute);
    DeclaredEntity* entity_size(std::string_view name);
    // Strict mode: whether a reference to the entity may stand in content or in an attribute
    // value (XML 1.0 section 4.4); `at` is the reference, for the message.
    bool check_entity_use(const char* at, std::string_view name, const DeclaredEntity& e,
                          bool in_attribute);
    // Strict mode: attribute defaults of the internal subset, checked once the subset's
    // entities are all known.
    Vector<std::string_view> default_values;
    bool check_default_values();
    // Strict mode: fails unless the n bytes at s are an XML name.
    bool check_name(const char* s, std::size_t n);

    NameSlot element_names[kNameSlots];
    NameSlot attribute_names[kNameSlots];
    MorvaneElement* new_element(const char* name, std::size_t n);
    [[gnu::noinline]] MorvaneElement* new_element_uncached(const char* name, std::size_t n,
                                                           NameSlot* s, uint64_t w0, uint64_t w1);
    MorvaneAttribute* new_attribute(const char* name, std::size_t n, const char* value,
                                    std::size_t value_length);
    // An attribute record for a name the cache does not hold (`s` its slot, NULL when it has
    // none), which it then remembers.
    [[gnu::noinline]] MorvaneAttribute* new_attribute_uncached(const char* name, std::size_t n,
                                                               NameSlot* s, uint64_t w0,
                                                               uint64_t w1, const char* value,
                                                               std::size_t value_length);
    // Serial of the start tag whose attributes are being read (see NameSlot::tag); 0 is never
    // one.
    uint32_t tag_serial = 0;

    // Per start tag: the extension's raw attribute tail.
    RawAttribute* raw_tail = nullptr;
};

} // namespace morvane::parse
