// Typed item letters, node references through a process-wide registry, and the map codec.
#include "xpath/values/typed_item.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "core/dom/document.h"
#include "core/output/output_buffer.h"
#include "core/output/serializer.h"
#include "xpath/values/convert.h"

namespace morvane::xpath {

// Maps a number's static type name to the letter of its typed text: xs:float gives 'F', xs:decimal
// 'D', xs:double 'O'. NULL or any other name, xs:integer for one, gives 'N'.
char number_letter(const char* type_name) noexcept {
    if (!type_name) return 'N';
    const std::string_view t(type_name);
    if (t == "xs:float") return 'F';
    if (t == "xs:decimal") return 'D';
    if (t == "xs:double") return 'O';
    return 'N';
}

// Only QName texts are cut. The payload starts after the marker and the letter and ends at the
// first \x01, or at the end of the text when it has none. For example, marker, letter,
// "p:x\x01urn:a" gives "p:x". Any other text comes back whole.
std::string_view qname_item_lexical(std::string_view text) noexcept {
    if (typed_letter(text) != kQNameLetter) return text;
    const std::string_view payload = text.substr(2);
    return payload.substr(0, payload.find('\x01'));
}

// The uri is cleared first, so every false return leaves it empty. A QName text without a \x01
// after offset 2 has no namespace and reports false. When the separator is present, the uri is
// everything after it.
bool qname_item_uri(std::string_view text, std::string_view* uri) noexcept {
    *uri = {};
    if (typed_letter(text) != kQNameLetter) return false;
    const std::size_t cut = text.find('\x01', 2);
    if (cut == std::string_view::npos) return false;
    *uri = text.substr(cut + 1);
    return true;
}

// A function item text is the marker, "FN" and \x02, followed by its parameter list.
// adaptive_scalar reads that list up to the next \x02 to count the arity.
bool is_function_item(std::string_view text) noexcept {
    return text.size() >= 4 && text[0] == kTypedMarker && text[1] == 'F' && text[2] == 'N' &&
           text[3] == '\x02';
}

// A function reference text is the marker and "FR" followed by the name, which adaptive_scalar
// writes out as it is.
bool is_function_reference(std::string_view text) noexcept {
    return text.size() >= 3 && text[0] == kTypedMarker && text[1] == 'F' && text[2] == 'R';
}

// ---- Item texts ------------------------------------------------------------------------------

char item_letter(const ItemNode* item) noexcept {
    // Returns 0 for NULL items, items without text and every string item. A string item is never
    // read as typed, even when its bytes begin with the typed marker, because only `form` decides.
    if (!item || item->form != ItemForm::typed || !item->text) return 0;
    return typed_letter(std::string_view(item->text, item->length));
}

// Returns an empty view for anything but a typed item with text. The is_map_text and is_function_*
// tests on the result are therefore false for string items.
std::string_view item_typed_text(const ItemNode* item) noexcept {
    if (!item || item->form != ItemForm::typed || !item->text) return {};
    return std::string_view(item->text, item->length);
}

// Encodes a plain string as an item text. A string whose first byte is the typed marker gets the
// marker and kStringLetter in front, so it cannot pass for a typed text. That takes two prefix
// bytes plus the NUL, hence the +3. Other strings, including the empty one, are copied unchanged.
char* string_item_text(std::string_view s) noexcept {
    if (s.empty() || s[0] != kTypedMarker) return heap_strdup(s);
    auto* out = static_cast<char*>(heap_alloc(s.size() + 3));
    if (!out) return nullptr;
    out[0] = kTypedMarker;
    out[1] = kStringLetter;
    std::memcpy(out + 2, s.data(), s.size());
    out[s.size() + 2] = '\0';
    return out;
}

// Applies the same escaping as string_item_text, appending to a builder. This one is not noexcept,
// so a failed growth of `out` can throw.
void string_item_text_append(String& out, std::string_view s) {
    if (!s.empty() && s[0] == kTypedMarker) {
        out.push_back(kTypedMarker);
        out.push_back(kStringLetter);
    }
    out.append(s);
}

// Returns a new heap copy of the item in the item-text encoding, which the caller frees. Typed
// texts are copied as they are, string items are escaped, and a NULL item or text gives "". The
// copy is NULL only when memory runs out.
char* item_text_of(const ItemNode* item) noexcept {
    if (!item || !item->text) return heap_strdup("");
    const std::string_view t(item->text, item->length);
    return item->form == ItemForm::typed ? heap_strdup(t) : string_item_text(t);
}

// Reverses item_text_of. An escaped string (marker plus string letter) loses those two bytes and
// becomes a string item. Other texts with a typed letter become typed items, and the rest become
// string items. A NULL data pointer is passed on as "" with length 0.
ItemNode* xpath_item_from_text(std::string_view text) noexcept {
    if (text.size() >= 2 && text[0] == kTypedMarker && text[1] == kStringLetter)
        return xpath_item_new(text.data() + 2, text.size() - 2);
    if (typed_letter(text)) return xpath_item_new_typed(text.data(), text.size());
    return xpath_item_new(text.data() ? text.data() : "", text.size());
}

// Accepts any node-set entry, including tree nodes, pseudo-nodes and low pointers, by checking the
// pointer and the kind before reading the text. Maps, function items and function references count
// as function-like.
bool is_function_like_item(const void* it) noexcept {
    if (!it || !is_item_pointer(it) || item_kind(it) != NodeKind::item) return false;
    const std::string_view t = item_typed_text(static_cast<const ItemNode*>(it));
    return is_map_text(t) || is_function_item(t) || is_function_reference(t);
}

// Scans the set in order and returns the first function-like item, or NULL when the set is NULL or
// holds none.
const ItemNode* first_function_like_item(const NodeSet* set) noexcept {
    if (!set) return nullptr;
    for (uint64_t i = 0; i < set->count; ++i)
        if (is_function_like_item(set->items[i]))
            return static_cast<const ItemNode*>(set->items[i]);
    return nullptr;
}

// ---- Node registry ---------------------------------------------------------------------------

namespace {

// The slot number fills the top 16 bits of an id, so there are 65536 slots. Slot 0 stays unused,
// so a decoded id with slot 0 is refused.
constexpr uint32_t kRegistrySlots = 1u << 16; // slot 0 is never handed out

// Holds the document currently in the slot (NULL while the slot is free) and a generation that
// rises each time the slot is freed. The generation is 16 bits and wraps after 65536 reuses.
struct RegistrySlot {
    const MorvaneDocument* doc;
    uint16_t generation;
};

// All fields are guarded by `lock`. Freed slots are taken back from free_stack before new ones are
// drawn from next_unused.
struct Registry {
    std::mutex lock;
    RegistrySlot slots[kRegistrySlots];
    uint32_t free_stack[kRegistrySlots];
    uint32_t free_count;
    uint32_t next_unused = 1;
};

// A function-local static, built on first use with the thread-safe initialisation the language
// guarantees for such statics.
Registry& registry() noexcept {
    static Registry r;
    return r;
}

// Per document: its slot and the nodes numbered so far (number = index + 1).
struct DocumentRegistry {
    uint32_t slot;
    uint16_t generation;
    // `nodes` maps a number to its node, and `numbers` maps a node back to its number. A node
    // numbered once therefore keeps the same number in every later reference.
    Vector<const MorvaneNode*> nodes;
    HashMap<const MorvaneNode*, uint32_t> numbers;
};

// Runs as the release callback that registry_of attaches to the document's node_registry. It
// clears the slot, bumps its generation and stacks the slot for reuse. The per-document record is
// deleted after the lock is dropped.
void registry_release(void* data) noexcept {
    auto* d = static_cast<DocumentRegistry*>(data);
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> g(r.lock);
        RegistrySlot& s = r.slots[d->slot];
        s.doc = nullptr;
        ++s.generation; // ids of the freed document never match again
        r.free_stack[r.free_count++] = d->slot;
    }
    heap_delete(d);
}

// The document's numbering, made on first use; called with the registry lock held.
DocumentRegistry* registry_of(MorvaneDocument* doc) noexcept {
    // Returns the existing numbering at once when the document already has one.
    if (doc->node_registry.data) return static_cast<DocumentRegistry*>(doc->node_registry.data);
    auto* d = heap_new<DocumentRegistry>();
    if (!d) return nullptr;
    Registry& r = registry();
    // Takes a recycled slot first, then an unused one. When all 65535 usable slots are held,
    // `slot` stays 0 and the call fails without leaking `d`.
    uint32_t slot = 0;
    if (r.free_count)
        slot = r.free_stack[--r.free_count];
    else if (r.next_unused < kRegistrySlots)
        slot = r.next_unused++;
    if (slot == 0) {
        heap_delete(d);
        return nullptr;
    }
    r.slots[slot].doc = doc;
    d->slot = slot;
    // This generation goes into every id of the document. Decoding compares the id's generation
    // with both this copy and the slot's.
    d->generation = r.slots[slot].generation;
    // From here the document owns `d`, and registry_release runs when the document lets it go.
    doc->node_registry.set(d, registry_release);
    return d;
}

// Attribute and namespace pseudo-nodes and items are never numbered. Tree nodes are numbered only
// when node_doc finds their document, because numbering is per document.
bool referenceable(const MorvaneNode* n) noexcept {
    switch (n->kind) {
    case NodeKind::attribute:
    case NodeKind::namespace_:
    case NodeKind::item: return false;
    default: return node_doc(n) != nullptr;
    }
}

// The check value of an id: a keyed mix (splitmix64 finaliser over the id and the process key).
uint64_t reference_check(uint64_t id) noexcept {
    // The key is computed once per process. If random_device throws, k keeps its zero start, and
    // only the clock reading and the variable's address are mixed in.
    static const uint64_t key = [] {
        uint64_t k = 0;
        try {
            std::random_device rd;
            k = (static_cast<uint64_t>(rd()) << 32) ^ rd();
        } catch (...) {
        }
        // the clock and an address as well, should the device give little
        k ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        k ^= reinterpret_cast<uintptr_t>(&k) * 0x9E3779B97F4A7C15ull;
        return k;
    }();
    // The key enters before the mixing and again after it, so the same id gives a different check
    // value in each process.
    uint64_t z = id ^ key;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (z + key) ^ (key >> 17);
}

// Writes exactly 16 lowercase hex digits, most significant first, with no NUL. For example, 0x2a
// becomes fourteen '0's followed by "2a".
void write_hex(uint64_t v, char* out) noexcept {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) out[i] = kHex[(v >> (60 - 4 * i)) & 0xF];
}


// Follows owner links up to the document with no owner, taking at most 1024 steps. A NULL document
// stays NULL.
const MorvaneDocument* top_owner(const MorvaneDocument* d) noexcept {
    // owners form a tree; the bound only guards against a cycle made by mistake
    for (int i = 0; d && d->owner && i < 1024; ++i) d = d->owner;
    return d;
}

// Per thread, and set through node_reference_scope_set. While it is NULL, node_reference_decode
// refuses every text.
thread_local const MorvaneDocument* t_scope = nullptr;

} // namespace

// Accepts only digits and lowercase a–f, exactly as write_hex writes them. An empty input gives 0
// and true. Each digit shifts the value left four bits, so decoding passes exactly 16 digits per
// field.
bool read_hex(std::string_view digits, uint64_t* v) noexcept {
    uint64_t x = 0;
    for (const char c : digits) {
        uint64_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<uint64_t>(c - 'a' + 10);
        else
            return false;
        x = (x << 4) | d;
    }
    *v = x;
    return true;
}

const MorvaneDocument* node_reference_scope() noexcept {
    return t_scope;
}

// Returns the previous scope so a nested evaluation can put it back when it ends.
const MorvaneDocument* node_reference_scope_set(const MorvaneDocument* doc) noexcept {
    const MorvaneDocument* previous = t_scope;
    t_scope = doc;
    return previous;
}

// The text is the marker, 'P', 16 hex digits of the id and 16 of its check value, 34 characters
// followed by a NUL. The id packs the slot into bits 48–63, the generation into bits 32–47 and the
// node number into the low 32 bits. For example, slot 3, generation 1 and number 5 give
// 0x0003000100000005.
bool node_reference_encode(const MorvaneNode* node, char out[kNodeReferenceLength + 1]) noexcept {
    if (!node || reinterpret_cast<uintptr_t>(node) < 4096 || !referenceable(node)) return false;
    MorvaneDocument* doc = node_doc(node);
    Registry& r = registry();
    uint64_t id = 0;
    {
        // one lock for the document's numbering as for the slots: several threads may
        // evaluate the same document, and decoders read the numbers under it
        std::lock_guard<std::mutex> g(r.lock);
        DocumentRegistry* d = registry_of(doc);
        if (!d) return false;
        uint32_t number = 0;
        try {
            auto it = d->numbers.find(node);
            if (it != d->numbers.end()) {
                number = it->second;
            } else {
                // Node numbers must fit in the id's low 32 bits.
                if (d->nodes.size() >= 0xFFFFFFFFu) return false;
                d->nodes.push_back(node);
                number = static_cast<uint32_t>(d->nodes.size());
                // If the map insert throws, the node pushed just before is removed, so `nodes` and
                // `numbers` stay in step. The bad_alloc then reaches the outer catch and the call
                // returns false.
                try {
                    d->numbers.emplace(node, number);
                } catch (...) {
                    d->nodes.pop_back();
                    throw;
                }
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        id = (static_cast<uint64_t>(d->slot) << 48) | (static_cast<uint64_t>(d->generation) << 32) |
             number;
    }
    out[0] = kTypedMarker;
    out[1] = 'P';
    write_hex(id, out + 2);
    write_hex(reference_check(id), out + 18);
    out[kNodeReferenceLength] = '\0';
    return true;
}

// Checks run from cheapest to dearest: the shape, the thread's scope, the hex digits and the check
// value, all before the lock. Under the lock come the live slot and its generation, the shared top
// owner and the number's range. Any failure gives NULL.
MorvaneNode* node_reference_decode(std::string_view text) noexcept {
    if (text.size() != kNodeReferenceLength || text[0] != kTypedMarker || text[1] != 'P')
        return nullptr;
    const MorvaneDocument* scope = t_scope;
    if (!scope) return nullptr;
    uint64_t id = 0, check = 0;
    if (!read_hex(text.substr(2, 16), &id) || !read_hex(text.substr(18, 16), &check))
        return nullptr;
    if (check != reference_check(id)) return nullptr;
    const auto slot = static_cast<uint32_t>(id >> 48);
    const auto generation = static_cast<uint16_t>(id >> 32);
    const auto number = static_cast<uint32_t>(id);
    // Numbers start at 1 and slot 0 is never handed out, so a zero in either field cannot name a
    // node.
    if (slot == 0 || number == 0) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    const RegistrySlot& s = r.slots[slot];
    if (!s.doc || s.generation != generation) return nullptr;
    // only documents of the running evaluation: the evaluated one and those it owns
    if (top_owner(s.doc) != top_owner(scope)) return nullptr;
    auto* d = static_cast<const DocumentRegistry*>(s.doc->node_registry.data);
    // Matching both generations and bounding the number by `nodes.size()` keeps the lookup `number
    // - 1` inside the vector.
    if (!d || d->generation != generation || number > d->nodes.size()) return nullptr;
    return const_cast<MorvaneNode*>(d->nodes[number - 1]);
}

// ---- Map codec -------------------------------------------------------------------------------

bool is_map_text(std::string_view text) noexcept {
    // substr clamps to the text's size, so texts shorter than the prefix compare unequal instead
    // of failing.
    return text.substr(0, kMapPrefix.size()) == kMapPrefix;
}

namespace {

// Writes the length in decimal followed by \x01. For example, 12 gives "12\x01".
void append_length(String& out, std::size_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
    out.push_back('\x01');
}

// Reads "<decimal>\x01" and then that many bytes.
bool read_counted(std::string_view& rest, std::string_view* out) noexcept {
    std::size_t n = 0;
    const char* b = rest.data();
    const char* e = b + rest.size();
    auto r = std::from_chars(b, e, n);
    if (r.ec != std::errc() || r.ptr == e || *r.ptr != '\x01') return false;
    const std::size_t used = static_cast<std::size_t>(r.ptr - b) + 1;
    // The remaining bytes are compared with n by subtraction, so a huge declared length cannot
    // overflow. `used` never exceeds the size, because a \x01 was found before the end. For
    // example, "3\x01abcX" yields "abc" and leaves "X".
    if (rest.size() - used < n) return false;
    *out = rest.substr(used, n);
    rest.remove_prefix(used + n);
    return true;
}

} // namespace

// Each entry is \x02, the key length, \x01, the key, the value length, \x01 and the value. For
// example, key "a" with value "xy" adds \x02 "1\x01a" "2\x01xy". Duplicate keys are not refused;
// both the index and the linear scan return the first entry of a key.
void map_text_append(String& map, std::string_view key, std::string_view value) {
    map.push_back('\x02');
    append_length(map, key.size());
    map.append(key);
    append_length(map, value.size());
    map.append(value);
}

// A text without the map prefix makes a reader whose first next() already returns -1.
MapEntryReader::MapEntryReader(std::string_view map) noexcept
    : rest_(is_map_text(map) ? map.substr(kMapPrefix.size()) : std::string_view()),
      bad_(!is_map_text(map)) {}

// Returns 1 with the next key and value, 0 at a clean end, or -1 on malformed input. After a -1 it
// keeps returning -1.
int MapEntryReader::next(std::string_view* key, std::string_view* value) noexcept {
    if (bad_) return -1;
    if (rest_.empty()) return 0;
    if (rest_[0] != '\x02') {
        bad_ = true;
        return -1;
    }
    rest_.remove_prefix(1);
    if (!read_counted(rest_, key) || !read_counted(rest_, value)) {
        bad_ = true;
        return -1;
    }
    return 1;
}

namespace {

// The members of one array level in key order; false when the text is no array.
bool array_members(std::string_view text, Vector<std::string_view>& out) {
    out.clear();
    Vector<std::string_view> keys, values;
    MapEntryReader reader(text);
    std::string_view k, v;
    int rc;
    while ((rc = reader.next(&k, &v)) == 1) {
        keys.push_back(k);
        values.push_back(v);
    }
    if (rc < 0) return false;
    out.assign(values.size(), std::string_view());
    Vector<bool> seen(values.size(), false);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::size_t pos = 0;
        auto r = std::from_chars(keys[i].data(), keys[i].data() + keys[i].size(), pos);
        if (keys[i].empty() || r.ec != std::errc() || r.ptr != keys[i].data() + keys[i].size() ||
            pos < 1 || pos > values.size() || seen[pos - 1])
            return false;
        seen[pos - 1] = true;
        out[pos - 1] = values[i];
    }
    return true;
}

} // namespace

// Flattens arrays depth first. A member that is itself an array is replaced by its own members,
// while plain values and maps that are no array are copied as they are. For example, [1,[2,3],4]
// gives 1,2,3,4. On failure the copies made so far are freed and the outputs stay NULL and 0.
bool array_flatten_members(std::string_view text, char*** members, uint64_t* count) noexcept {
    *members = nullptr;
    *count = 0;
    Vector<char*> result;
    try {
        Vector<std::string_view> level;
        if (!array_members(text, level)) return false;
        // pending members, last first, so the walk pops them in order
        Vector<std::string_view> pending(level.rbegin(), level.rend());
        while (!pending.empty()) {
            std::string_view m = pending.back();
            pending.pop_back();
            if (is_map_text(m) && array_members(m, level)) {
                // The nested members are pushed last first, so the next pop takes the nested
                // array's first member before the outer array goes on.
                pending.insert(pending.end(), level.rbegin(), level.rend());
                continue;
            }
            char* copy = heap_strdup(m);
            if (!copy) throw std::bad_alloc();
            try {
                result.push_back(copy);
            } catch (...) {
                heap_free(copy);
                throw;
            }
        }
        auto** arr = static_cast<char**>(heap_alloc((result.size() + 1) * sizeof(char*)));
        if (!arr) throw std::bad_alloc();
        for (std::size_t i = 0; i < result.size(); ++i) arr[i] = result[i];
        *members = arr;
        *count = result.size();
        return true;
    } catch (const std::bad_alloc&) {
        for (char* s : result) heap_free(s);
        return false;
    }
}

} // namespace morvane::xpath

namespace morvane::xpath {

namespace {

// Doubles each quote inside the text. For example, a"b becomes "a""b".
void adaptive_quoted(String& out, std::string_view s) {
    out.push_back('"');
    for (const char c : s) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// Whether a map text's keys are 1..n in order, as the engine writes arrays.
bool keys_count_up(std::string_view map) noexcept {
    MapEntryReader reader(map);
    std::string_view k, v;
    uint64_t expected = 1;
    int rc;
    while ((rc = reader.next(&k, &v)) == 1) {
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, expected++);
        if (k != std::string_view(digits, static_cast<std::size_t>(r.ptr - digits))) return false;
    }
    return rc == 0 && expected > 1;
}

// One value that is no map.
void adaptive_scalar(String& out, std::string_view t) {
    const char letter = typed_letter(t);
    if (is_function_reference(t)) {
        out.append(t.substr(3));
        return;
    }
    if (is_function_item(t)) {
        std::string_view params = t.substr(4);
        params = params.substr(0, params.find('\x02'));
        uint64_t arity = params.empty() ? 0 : 1;
        for (const char c : params)
            if (c == '\x01') ++arity;
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, arity);
        out.append("(anonymous-function)#");
        out.append(digits, static_cast<std::size_t>(r.ptr - digits));
        return;
    }
    switch (letter) {
    // Letter 0 marks a plain string text with no typed marker, which is shown quoted.
    case 0:
        adaptive_quoted(out, t);
        return;
    case 'B':
        // A boolean text is true when its third byte is 't'. Any other byte, or no third byte,
        // shows false().
        out.append(t.size() > 2 && t[2] == 't' ? "true()" : "false()");
        return;
    case 'E':
        out.append("()");
        return;
    case 'N':
    case 'D':
    case 'O':
    case 'F':
        out.append(t.substr(2));
        return;
    case 'P': {
        // a node is written as XML; a reference to no live node is nothing
        MorvaneNode* node = node_reference_decode(t);
        if (!node) {
            out.append("()");
            return;
        }
        // An element is serialised as XML into a temporary buffer, and any other node shows its
        // quoted string value. Running out of memory throws, so the caller returns NULL instead of
        // a shortened text.
        if (node->kind == NodeKind::element) {
            OutputBuffer* b = output_buffer_new(0);
            if (b) serializer_write_subtree(reinterpret_cast<MorvaneElement*>(node), b, 1);
            const bool ok = b && !b->out_of_memory && b->text;
            if (ok) out.append(b->text, static_cast<std::size_t>(b->length));
            output_buffer_free(b);
            if (!ok) throw std::bad_alloc();
            return;
        }
        char* value = xpath_node_string_value(node);
        if (!value) throw std::bad_alloc();
        adaptive_quoted(out, value);
        heap_free(value);
        return;
    }
    // Everything after the first colon is kept as the local part. When the lexical name has no
    // colon, find gives npos, npos + 1 is 0, and the whole name is kept. For example, "p:x" with
    // uri urn:a gives Q{urn:a}x.
    case kQNameLetter: {
        // an expanded name, Q{uri}local, when the item knows its namespace
        std::string_view uri;
        const std::string_view lexical = qname_item_lexical(t);
        if (!qname_item_uri(t, &uri)) {
            adaptive_quoted(out, lexical);
            return;
        }
        out.append("Q{");
        out.append(uri);
        out.push_back('}');
        out.append(lexical.substr(lexical.find(':') + 1));
        return;
    }
    default:
        adaptive_quoted(out, t.substr(2));
        return; // escaped strings and typed atomics
    }
}

} // namespace

// Map texts go to adaptive_map_text. Everything else is built in a String, and a bad_alloc from
// the builder or from the node serialisation gives NULL.
char* adaptive_item_text(std::string_view text) noexcept {
    if (is_map_text(text)) return adaptive_map_text(text);
    try {
        String out;
        adaptive_scalar(out, text);
        return heap_strdup(out);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Fills `display` only for maps, function items and function references that lack one, so calling
// it again does no work. If making a display fails, it stays NULL.
void result_prepare_displays(Result* r) noexcept {
    if (!r || r->type != ResultType::nodeset || !r->nodes) return;
    for (uint64_t i = 0; i < r->nodes->count; ++i) {
        void* it = r->nodes->items[i];
        if (!is_item_pointer(it) || item_kind(it) != NodeKind::item) continue;
        auto* item = static_cast<ItemNode*>(it);
        const std::string_view t = item_typed_text(item);
        if (item->display || !(is_map_text(t) || is_function_item(t) || is_function_reference(t)))
            continue;
        item->display = adaptive_item_text(t);
    }
}

// Walks nested maps with an explicit stack instead of recursion. Each level opens with "[" or
// "map{" when pushed and closes when its reader stops returning entries, so a malformed level is
// closed where it breaks. For example, keys "1","2" with values x,y give ["x","y"].
char* adaptive_map_text(std::string_view map) noexcept {
    if (!is_map_text(map)) return nullptr;
    try {
        struct Level {
            MapEntryReader reader;
            bool array;
            bool first;
        };
        String out;
        Vector<Level> stack;
        const bool top_array = keys_count_up(map);
        out.append(top_array ? "[" : "map{");
        stack.push_back(Level{MapEntryReader(map), top_array, true});
        while (!stack.empty()) {
            Level& level = stack.back();
            std::string_view k, v;
            if (level.reader.next(&k, &v) != 1) {
                out.push_back(level.array ? ']' : '}');
                stack.pop_back();
                continue;
            }
            if (!level.first) out.push_back(',');
            level.first = false;
            if (!level.array) {
                adaptive_quoted(out, k);
                out.push_back(':');
            }
            if (is_map_text(v)) {
                const bool array = keys_count_up(v);
                out.append(array ? "[" : "map{");
                stack.push_back(Level{MapEntryReader(v), array, true}); // `level` is not used after
            } else {
                adaptive_scalar(out, v);
            }
        }
        return heap_strdup(out);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace morvane::xpath

namespace morvane::xpath {

namespace {

// The offsets point into the exact text the index was built from. They stay valid because a shared
// text never changes once made.
struct MapIndexEntry {
    uint64_t key_at; // offsets into the map text
    uint64_t key_length;
    uint64_t value_at;
    uint64_t value_length;
};

// The index of a long map text: its entries in order and an open-addressing table of the first
// entry of each key (entry number + 1; 0 is an empty slot). One heap block.
struct MapIndex {
    // `count` is the number of entries read. `array` says whether the keys were exactly 1..count
    // in order, so an empty map counts as an array.
    uint64_t count;
    uint64_t mask; // slots - 1, a power of two at least twice the count
    bool array;
    MapIndexEntry* entries;
    uint32_t* slots;
};

uint64_t key_hash(std::string_view key) noexcept {
    uint64_t h = 14695981039346656037ull; // FNV-1a
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

std::string_view entry_key(std::string_view text, const MapIndexEntry& e) noexcept {
    return text.substr(e.key_at, e.key_length);
}

// The index of a map text, or NULL when it is malformed, too large for 32-bit entry numbers,
// or memory runs out.
MapIndex* map_index_build(std::string_view text) noexcept {
    uint64_t count = 0;
    bool array = true;
    {
        MapEntryReader reader(text);
        std::string_view k, v;
        int rc;
        while ((rc = reader.next(&k, &v)) == 1) {
            ++count;
            if (array) {
                char key[24];
                const auto end = std::to_chars(key, key + sizeof key, count).ptr;
                array = k == std::string_view(key, static_cast<std::size_t>(end - key));
            }
        }
        if (rc < 0 || count >= UINT32_MAX / 2) return nullptr;
    }
    // Chooses the smallest power of two that is at least 16 and at least twice the count. For
    // example, 20 entries get 64 slots, which keeps at least half the slots empty so every probe
    // ends.
    uint64_t slots = 16;
    while (slots < count * 2) slots *= 2;
    const std::size_t bytes =
        sizeof(MapIndex) + count * sizeof(MapIndexEntry) + slots * sizeof(uint32_t);
    auto* block = static_cast<char*>(heap_alloc(bytes));
    if (!block) return nullptr;
    auto* index = reinterpret_cast<MapIndex*>(block);
    index->count = count;
    index->mask = slots - 1;
    index->array = array;
    index->entries = reinterpret_cast<MapIndexEntry*>(block + sizeof(MapIndex));
    index->slots =
        reinterpret_cast<uint32_t*>(block + sizeof(MapIndex) + count * sizeof(MapIndexEntry));
    std::memset(index->slots, 0, slots * sizeof(uint32_t));
    MapEntryReader reader(text);
    std::string_view k, v;
    for (uint64_t i = 0; i < count && reader.next(&k, &v) == 1; ++i) {
        index->entries[i] = MapIndexEntry{static_cast<uint64_t>(k.data() - text.data()), k.size(),
                                          static_cast<uint64_t>(v.data() - text.data()), v.size()};
        // the first entry of a key keeps its slot
        for (uint64_t s = key_hash(k) & index->mask;; s = (s + 1) & index->mask) {
            const uint32_t at = index->slots[s];
            if (at == 0) {
                index->slots[s] = static_cast<uint32_t>(i + 1);
                break;
            }
            if (entry_key(text, index->entries[at - 1]) == k) break;
        }
    }
    return index;
}

// The index of an item's text: made once by the first caller and kept in the shared block;
// NULL for short texts, texts that are no map, or when it cannot be made.
const MapIndex* map_index_of(const ItemNode* item) noexcept {
    SharedText* shared = item->shared;
    if (!shared) return nullptr;
    if (void* made = shared->index.load(std::memory_order_acquire))
        return static_cast<const MapIndex*>(made);
    const std::string_view text(item->text, item->length);
    if (!is_map_text(text)) return nullptr;
    MapIndex* index = map_index_build(text);
    if (!index) return nullptr;
    void* expected = nullptr;
    if (!shared->index.compare_exchange_strong(expected, index, std::memory_order_acq_rel)) {
        heap_free(index); // another thread's index is the same
        return static_cast<const MapIndex*>(expected);
    }
    return index;
}

} // namespace

void map_index_free(void* index) noexcept {
    heap_free(index);
}

// Returns 1 with the value, 0 when the key is absent, or -1 when the item is no typed map or the
// text is malformed. When no index is available, a linear scan returns the first matching entry.
int map_item_find(const ItemNode* item, std::string_view key, std::string_view* value) noexcept {
    *value = {};
    if (!item) return -1;
    const std::string_view text(item->text, item->length);
    if (item->form != ItemForm::typed || !is_map_text(text)) return -1;
    if (const MapIndex* index = map_index_of(item)) {
        for (uint64_t s = key_hash(key) & index->mask;; s = (s + 1) & index->mask) {
            const uint32_t at = index->slots[s];
            if (at == 0) return 0;
            const MapIndexEntry& e = index->entries[at - 1];
            if (entry_key(text, e) == key) {
                *value = text.substr(e.value_at, e.value_length);
                return 1;
            }
        }
    }
    MapEntryReader reader(text);
    std::string_view k, v;
    int rc;
    while ((rc = reader.next(&k, &v)) == 1)
        if (k == key) {
            *value = v;
            return 1;
        }
    return rc < 0 ? -1 : 0;
}

// Counts through the index when there is one. Otherwise it counts entries by scanning, which gives
// 0 for a text that is no map and stops at the first malformed entry.
uint64_t map_item_count(const ItemNode* item) noexcept {
    if (!item || item->form != ItemForm::typed) return 0;
    if (const MapIndex* index = map_index_of(item)) return index->count;
    MapEntryReader reader(std::string_view(item->text, item->length));
    std::string_view k, v;
    uint64_t count = 0;
    while (reader.next(&k, &v) == 1) ++count;
    return count;
}

// Without an index, this requires keys 1..n in order and a clean end, so an empty map counts as an
// array, as the index's flag does.
bool map_item_is_array(const ItemNode* item) noexcept {
    if (!item || item->form != ItemForm::typed) return false;
    const std::string_view text(item->text, item->length);
    if (!is_map_text(text)) return false;
    if (const MapIndex* index = map_index_of(item)) return index->array;
    MapEntryReader reader(text);
    std::string_view k, v;
    uint64_t expected = 0;
    int rc;
    while ((rc = reader.next(&k, &v)) == 1) {
        char key[24];
        const auto end = std::to_chars(key, key + sizeof key, ++expected).ptr;
        if (k != std::string_view(key, static_cast<std::size_t>(end - key))) return false;
    }
    return rc == 0;
}

} // namespace morvane::xpath
