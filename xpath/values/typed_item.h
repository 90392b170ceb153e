// Typed item texts: the encoding that carries XPath 2.0-3.1 values which a result cannot hold
// directly (typed atomics, maps and arrays, node references, function items). A typed item is
// the byte 0x03, one type letter and a payload; any other text is a plain string.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/dom/node.h"
#include "core/runtime/heap.h"
#include "xpath/values/result.h"

namespace morvane::xpath {

inline constexpr char kTypedMarker = '\x03';

// The letter of a number result with this type name: N (none or other), F, D or O. The letters
// of the other typed values come from the type-letter table (atomic_types.h).
char number_letter(const char* type_name) noexcept;

// The letter of a typed item text, 0 for a plain string (or a bare marker).
inline char typed_letter(std::string_view text) noexcept {
    return text.size() >= 2 && text[0] == kTypedMarker ? text[1] : 0;
}
// Comments and processing instructions made by the node constructors: "\x03C" and their
// markup ("<!--text-->", "<?target data?>"). Their string value is the markup; an element
// constructor copies the markup into its content after checking it is one such node.
inline constexpr char kMarkupLetter = 'C';

// QNames: "\x03Z", the lexical form and, when the item knows its namespace (made by QName()
// or resolve-QName), 0x01 and the namespace URI ("" for none). A lexical QName holds no 0x01.
inline constexpr char kQNameLetter = 'Z';
// The lexical form of a QName item text ("p:x").
std::string_view qname_item_lexical(std::string_view text) noexcept;
// The namespace URI a QName item text carries; false when it carries none.
bool qname_item_uri(std::string_view text, std::string_view* uri) noexcept;
// The lexical part of a typed item text: what follows the letter, a QName's without its URI.
inline std::string_view typed_lexical(std::string_view text) noexcept {
    return typed_letter(text) == kQNameLetter ? qname_item_lexical(text) : text.substr(2);
}

// Function items ("\x03FN\x02...") and function references ("\x03FR...").
bool is_function_item(std::string_view text) noexcept;
bool is_function_reference(std::string_view text) noexcept;

// ---- Node references -------------------------------------------------------------------------
// A node reference is 0x03, "P" and 32 lower-case hexadecimal digits: a registry id (the
// document's registry slot, that slot's generation and the node's number within the document)
// and a check value computed from the id with a key drawn at random once per process, so ids
// cannot be guessed. An id maps back only while the node's document lives, and only inside an
// evaluation of that document (or of one sharing its owner); ids are never addresses.
inline constexpr std::size_t kNodeReferenceLength = 34;

// Writes the 34 bytes and a NUL into out; false when the node cannot be referenced (no
// document, a pseudo-node or item, the registry full, or no memory).
[[nodiscard]] bool node_reference_encode(const MorvaneNode* node,
                                         char out[kNodeReferenceLength + 1]) noexcept;
// The live node a reference names; NULL for texts of another length or form, a zero id,
// malformed digits, a wrong check value, an id that no live document gave out, or a node whose
// document does not belong to the evaluation running on this thread (see below).
MorvaneNode* node_reference_decode(std::string_view text) noexcept;

// The document whose evaluation runs on this thread: references decode only to nodes of this
// document or of a document in the same ownership tree (documents an evaluation made or
// loaded are owned by the evaluated one). Contexts set it at init and put the previous one
// back at release; NULL (no evaluation) decodes nothing.
const MorvaneDocument* node_reference_scope() noexcept;
// Sets the scope and returns the previous one.
const MorvaneDocument* node_reference_scope_set(const MorvaneDocument* doc) noexcept;
// Sets the scope for its own lifetime.
struct NodeReferenceScope {
    const MorvaneDocument* previous;
    explicit NodeReferenceScope(const MorvaneDocument* doc) noexcept
        : previous(node_reference_scope_set(doc)) {}
    NodeReferenceScope(const NodeReferenceScope&) = delete;
    NodeReferenceScope& operator=(const NodeReferenceScope&) = delete;
    ~NodeReferenceScope() { node_reference_scope_set(previous); }
};

// ---- Item texts --------------------------------------------------------------------------------
// Inside a record the form is a field (result.h: ItemForm). Where items travel as bare texts
// (argument text arrays, map and array values) the form is in the text, written by the engine
// from that field: a typed text is itself, a string is its own bytes, except that a string
// beginning with the marker is written as the marker, "S" and its bytes. No string can then
// read as a typed item, and every string comes back unchanged.
inline constexpr char kStringLetter = 'S';

// The letter of an item record's typed text; 0 for a string item, whatever its bytes.
char item_letter(const ItemNode* item) noexcept;
// The text of a typed item record; an empty view for a string item.
std::string_view item_typed_text(const ItemNode* item) noexcept;
// The item text of a string: a heap copy, escaped as above; NULL without memory.
char* string_item_text(std::string_view s) noexcept;
// The same, appended; may throw bad_alloc.
void string_item_text_append(String& out, std::string_view s);
// The item text of a record (heap; NULL without memory).
char* item_text_of(const ItemNode* item) noexcept;
// The record of an item text: an escaped string or a text without the marker a string item,
// any other typed text a typed item. NULL without memory.
ItemNode* xpath_item_from_text(std::string_view text) noexcept;

// Whether a node-set member is a map, an array or a function item (all function items in XPath
// 3.1), which have no string value and take part in no comparison.
bool is_function_like_item(const void* it) noexcept;
// The first such member of a set, NULL when there is none.
const ItemNode* first_function_like_item(const NodeSet* set) noexcept;

// The adaptive text of a map or array text (XPath 3.1 serialization, adaptive method): maps as
// map{"key":value,...}, arrays as [value,...], strings in double quotes (a quote doubled),
// numbers as written, booleans as true() and false(), the empty sequence as (), function items
// as name#arity or (anonymous-function)#arity, QNames that know their namespace as
// Q{uri}local, other typed values as their quoted text, a node reference to an element as the
// element's XML, to another node as its quoted string-value, to no live node (). Heap text; NULL
// without memory or when the text is no map.
char* adaptive_map_text(std::string_view map) noexcept;
// The adaptive text of any item text: a map or array as above, any other value as it stands
// inside one. Heap text; NULL without memory.
char* adaptive_item_text(std::string_view text) noexcept;
// Writes the adaptive text of every map, array and function item of a result into the item's
// `display`, which the C interface hands out. Node references decode only inside an evaluation
// of their document, so the evaluation road calls this before its context ends. Items whose
// text cannot be made (memory) keep no display and are written when first read.
void result_prepare_displays(Result* r) noexcept;

// ---- Maps and arrays -------------------------------------------------------------------------
// "\x03MAP", then per entry: 0x02, the key's length in decimal, 0x01, the key bytes, the
// value's length in decimal, 0x01, the value bytes. Lengths make every byte legal inside keys
// and values, so a map stored as a value of another map keeps its own bytes and the text grows
// linearly with nesting depth. An array is a map keyed "1" to "n" in member order.
inline constexpr std::string_view kMapPrefix{"\x03MAP", 4};

bool is_map_text(std::string_view text) noexcept;
// Appends one entry to a map text (which must begin with the prefix); may throw bad_alloc.
void map_text_append(String& map, std::string_view key, std::string_view value);

class MapEntryReader {
public:
    explicit MapEntryReader(std::string_view map) noexcept;
    // 1 with the next entry, 0 at the end, -1 for a malformed text (or one that is no map).
    int next(std::string_view* key, std::string_view* value) noexcept;

private:
    std::string_view rest_;
    bool bad_;
};

// ---- Reading map items -----------------------------------------------------------------------
// A map item with a long text reads its entries through an index kept beside the text (in the
// shared block, result.h), made by the first reader that needs it and never changed after: a
// key is found in constant time and the entry count and array check cost nothing, so a map or
// array read in a loop is not scanned once per read. Short texts are read entry by entry. Both
// roads give the same answers: the first entry of a repeated key wins. When the index cannot
// be made (memory) the text is read as for a short one.

// 1 with the value of the first entry keyed `key`, 0 when there is none, -1 when the item is
// no map (or its text is malformed).
int map_item_find(const ItemNode* item, std::string_view key, std::string_view* value) noexcept;
// The number of entries of a map item; 0 for an item that is no map.
uint64_t map_item_count(const ItemNode* item) noexcept;
// Whether a map item is an array: keys "1" to "n" in order (the empty map is the empty array).
bool map_item_is_array(const ItemNode* item) noexcept;

// The members of an array text, with members that are arrays themselves replaced by their own
// members, walked without recursion. true with heap copies in *members (the caller frees each
// and the array with heap_free); false when the text is no array (keys must be 1..n, each
// once) or memory runs out.
[[nodiscard]] bool array_flatten_members(std::string_view text, char*** members,
                                         uint64_t* count) noexcept;

// Reads lower-case hexadecimal digits into *v; false on any other byte. At most 16 digits fit.
bool read_hex(std::string_view digits, uint64_t* v) noexcept;

} // namespace morvane::xpath
