// Typed item letters, node references through a process-wide registry, and the map codec.
#include "xpath/values/typed_item.h"

#include <charconv>
#include <cstring>
#include <mutex>

#include "core/dom/document.h"

namespace morvane::xpath {

char number_letter(const char* type_name) noexcept {
    if (!type_name) return 'N';
    const std::string_view t(type_name);
    if (t == "xs:float") return 'F';
    if (t == "xs:decimal") return 'D';
    if (t == "xs:double") return 'O';
    return 'N';
}

bool is_function_item(std::string_view text) noexcept {
    return text.size() >= 4 && text[0] == kTypedMarker && text[1] == 'F' && text[2] == 'N' &&
           text[3] == '\x02';
}

bool is_function_reference(std::string_view text) noexcept {
    return text.size() >= 3 && text[0] == kTypedMarker && text[1] == 'F' && text[2] == 'R';
}

// ---- Node registry ---------------------------------------------------------------------------

namespace {

constexpr uint32_t kRegistrySlots = 1u << 16; // slot 0 is never handed out

struct RegistrySlot {
    const MorvaneDocument* doc;
    uint16_t generation;
};

struct Registry {
    std::mutex lock;
    RegistrySlot slots[kRegistrySlots];
    uint32_t free_stack[kRegistrySlots];
    uint32_t free_count;
    uint32_t next_unused = 1;
};

Registry& registry() noexcept {
    static Registry r;
    return r;
}

// Per document: its slot and the nodes numbered so far (number = index + 1).
struct DocumentRegistry {
    uint32_t slot;
    uint16_t generation;
    Vector<const MorvaneNode*> nodes;
    HashMap<const MorvaneNode*, uint32_t> numbers;
};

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

DocumentRegistry* registry_of(MorvaneDocument* doc) noexcept {
    if (doc->node_registry.data) return static_cast<DocumentRegistry*>(doc->node_registry.data);
    auto* d = heap_new<DocumentRegistry>();
    if (!d) return nullptr;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> g(r.lock);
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
        d->generation = r.slots[slot].generation;
    }
    doc->node_registry.set(d, registry_release);
    return d;
}

bool referenceable(const MorvaneNode* n) noexcept {
    switch (n->kind) {
    case NodeKind::attribute:
    case NodeKind::namespace_:
    case NodeKind::item: return false;
    default: return node_doc(n) != nullptr;
    }
}

} // namespace

bool node_reference_encode(const MorvaneNode* node, char out[19]) noexcept {
    if (!node || reinterpret_cast<uintptr_t>(node) < 4096 || !referenceable(node)) return false;
    DocumentRegistry* d = registry_of(node_doc(node));
    if (!d) return false;
    uint32_t number = 0;
    try {
        auto it = d->numbers.find(node);
        if (it != d->numbers.end()) {
            number = it->second;
        } else {
            if (d->nodes.size() >= 0xFFFFFFFFu) return false;
            d->nodes.push_back(node);
            number = static_cast<uint32_t>(d->nodes.size());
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
    const uint64_t id = (static_cast<uint64_t>(d->slot) << 48) |
                        (static_cast<uint64_t>(d->generation) << 32) | number;
    out[0] = kTypedMarker;
    out[1] = 'P';
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) out[2 + i] = kHex[(id >> (60 - 4 * i)) & 0xF];
    out[18] = '\0';
    return true;
}

MorvaneNode* node_reference_decode(std::string_view text) noexcept {
    if (text.size() != kNodeReferenceLength || text[0] != kTypedMarker || text[1] != 'P')
        return nullptr;
    uint64_t id = 0;
    for (std::size_t i = 2; i < kNodeReferenceLength; ++i) {
        const char c = text[i];
        uint64_t v;
        if (c >= '0' && c <= '9')
            v = static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = static_cast<uint64_t>(c - 'a' + 10);
        else
            return nullptr;
        id = (id << 4) | v;
    }
    const auto slot = static_cast<uint32_t>(id >> 48);
    const auto generation = static_cast<uint16_t>(id >> 32);
    const auto number = static_cast<uint32_t>(id);
    if (slot == 0 || number == 0) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    const RegistrySlot& s = r.slots[slot];
    if (!s.doc || s.generation != generation) return nullptr;
    auto* d = static_cast<const DocumentRegistry*>(s.doc->node_registry.data);
    if (!d || d->generation != generation || number > d->nodes.size()) return nullptr;
    return const_cast<MorvaneNode*>(d->nodes[number - 1]);
}

// ---- Map codec -------------------------------------------------------------------------------

bool is_map_text(std::string_view text) noexcept {
    return text.substr(0, kMapPrefix.size()) == kMapPrefix;
}

namespace {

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
    if (rest.size() - used < n) return false;
    *out = rest.substr(used, n);
    rest.remove_prefix(used + n);
    return true;
}

} // namespace

void map_text_append(String& map, std::string_view key, std::string_view value) {
    map.push_back('\x02');
    append_length(map, key.size());
    map.append(key);
    append_length(map, value.size());
    map.append(value);
}

MapEntryReader::MapEntryReader(std::string_view map) noexcept
    : rest_(is_map_text(map) ? map.substr(kMapPrefix.size()) : std::string_view()),
      bad_(!is_map_text(map)) {}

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
