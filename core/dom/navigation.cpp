// Child lists, indexed child access with the per-element cursor, string values and the
// conversions of text to numbers and booleans behind the typed text getters.
#include "core/dom/navigation.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "core/text/entity_text.h"

namespace morvane {

MorvaneNode* child_list_first(const MorvaneNode* node) noexcept {
    if (!node) return nullptr;
    if (node->kind == NodeKind::element)
        return static_cast<const MorvaneElement*>(node)->first_child;
    if (node->kind == NodeKind::document && node_doc(node)) {
        MorvaneDocument* doc = node_doc(node);
        return doc->first_top ? doc->first_top : doc->root;
    }
    return nullptr;
}

MorvaneElement* element_last_element_child(const MorvaneElement* e) noexcept {
    for (MorvaneNode* n = element_last_child(e); n; n = node_prev(n))
        if (n->kind == NodeKind::element) return static_cast<MorvaneElement*>(n);
    return nullptr;
}

namespace {

MorvaneElement* next_element(MorvaneNode* n) noexcept {
    for (n = n->next; n; n = n->next)
        if (n->kind == NodeKind::element) return static_cast<MorvaneElement*>(n);
    return nullptr;
}

MorvaneElement* prev_element(MorvaneNode* n) noexcept {
    for (n = node_prev(n); n; n = node_prev(n))
        if (n->kind == NodeKind::element) return static_cast<MorvaneElement*>(n);
    return nullptr;
}

} // namespace

uint64_t element_child_elements(MorvaneElement* e) noexcept {
    ElementExtension* ext = e->extension;
    if (ext && ext->element_count_stamp == ext->child_list_stamp + 1) return ext->element_count;
    uint32_t count = 0;
    for (const MorvaneNode* n = e->first_child; n; n = n->next)
        if (n->kind == NodeKind::element) ++count;
    // A failed allocation only costs the next count a walk.
    if (!ext && count > 8) ext = element_extension_obtain(e);
    if (ext) {
        ext->element_count = count;
        ext->element_count_stamp = ext->child_list_stamp + 1;
    }
    return count;
}

MorvaneElement* element_child_at(MorvaneElement* e, uint64_t index) noexcept {
    if (!e || e->kind != NodeKind::element) return nullptr;
    const uint64_t count = element_child_elements(e);
    if (index >= count) return nullptr;
    // One child element needs no cursor; with more, the extension holds it (a failed
    // allocation only costs speed).
    ElementExtension* ext = e->extension;
    if (!ext && count > 1) ext = element_extension_obtain(e);

    // Start from whichever known position is nearest: the first child element, the last one,
    // or the cursor (valid while the child list has not changed since it was stored).
    MorvaneElement* at = nullptr;
    uint64_t pos = 0;
    uint64_t best = index;
    if (count - 1 - index < best) {
        at = element_last_element_child(e);
        pos = count - 1;
        best = count - 1 - index;
    }
    if (ext && ext->cursor_child && ext->cursor_stamp == ext->child_list_stamp &&
        ext->cursor_child->parent == e) {
        uint64_t c = ext->cursor_index;
        uint64_t d = c > index ? c - index : index - c;
        if (d < best) {
            at = ext->cursor_child;
            pos = c;
        }
    }
    if (!at) {
        at = tree_first_element_child(e);
        pos = 0;
    }
    while (at && pos < index) {
        at = next_element(at);
        ++pos;
    }
    while (at && pos > index) {
        at = prev_element(at);
        --pos;
    }
    if (!at) return nullptr;
    if (ext) {
        ext->cursor_stamp = ext->child_list_stamp;
        ext->cursor_index = static_cast<uint32_t>(index);
        ext->cursor_child = at;
    }
    return at;
}

// ---- String values ------------------------------------------------------------------------

namespace {

std::size_t text_node_length(const TextNode* t, const char* content) noexcept {
    if (!content) return 0;
    return (t->state & kStateLengthExact) ? t->length : std::strlen(content);
}

// The bytes a text or CDATA leaf adds to a string value (comments and PIs add none; entity
// references are read by for_each_text).
// `source` is the source text of the node's document (see text_content_in).
// Inline into the walks: it runs once per leaf of a whole-document string value.
[[gnu::always_inline]] inline std::string_view leaf_text(const MorvaneNode* n,
                                                         const char* source) noexcept {
    switch (n->kind) {
    case NodeKind::text: {
        auto* t = static_cast<const TextNode*>(n);
        // text read in place: never NULL, its length always exact
        if ((t->state & (kTextInSource | kTextMoved)) == kTextInSource)
            return std::string_view(source + (t->source_pos - 1), t->length);
        const char* content = text_content_in(t, source);
        return content ? std::string_view(content, text_node_length(t, content))
                       : std::string_view();
    }
    case NodeKind::cdata: {
        auto* t = static_cast<const TextLeafNode*>(n);
        return t->text ? std::string_view(t->text, t->length) : std::string_view();
    }
    default:
        return {};
    }
}

// Calls fn(bytes) for each piece a leaf adds: an entity reference adds the character data of
// its entity, declared in its document's DTD (internal subset, external subset added later,
// declarations brought by parameter entities and INCLUDE sections alike).
template <class Fn>
[[gnu::always_inline]] inline void leaf_pieces(const MorvaneNode* n, Fn& fn, const char* source) {
    if (n->kind != NodeKind::entity_ref) {
        if (std::string_view s = leaf_text(n, source); !s.empty()) fn(s);
        return;
    }
    const char* name = static_cast<const TextLeafNode*>(n)->text;
    if (!name) return;
    const MorvaneDocument* doc = node_doc(n);
    entity_text(
        doc ? doc->dtd : nullptr, name,
        [](void* user, std::string_view s) { (*static_cast<Fn*>(user))(s); }, &fn);
}

// Calls fn(bytes) for every piece of the string value, in document order, without recursion.
// Every node it meets belongs to the document of `node`, whose source text it reads once.
template <class Fn> void for_each_text(const MorvaneNode* node, Fn&& fn) {
    const MorvaneDocument* doc = node_doc(node);
    const char* source = doc ? doc->source_text : nullptr;
    if (node->kind == NodeKind::entity_ref) return leaf_pieces(node, fn, source);
    for (const MorvaneNode* top = child_list_first(node); top; top = top->next) {
        if (top->kind != NodeKind::element) {
            leaf_pieces(top, fn, source);
            continue;
        }
        for (const MorvaneNode* n = top; n; n = tree_next_in_subtree(n, top))
            if (n->kind != NodeKind::element) leaf_pieces(n, fn, source);
    }
}

} // namespace

std::string_view text_node_bytes(const MorvaneNode* text) noexcept {
    auto* t = static_cast<const TextNode*>(text);
    const char* content = text_content(t);
    return content ? std::string_view(content, text_node_length(t, content)) : std::string_view();
}

const char* node_text_in_place(const MorvaneNode* node) noexcept {
    if (node->kind != NodeKind::element) return nullptr;
    const MorvaneNode* c = static_cast<const MorvaneElement*>(node)->first_child;
    if (!c || c->next) return nullptr;
    if (c->kind == NodeKind::text) {
        auto* t = static_cast<const TextNode*>(c);
        const char* content = text_content(t);
        if (!content) return "";
        // Text that points into a larger buffer is only usable in place when it ends there.
        if ((t->state & kStateLengthExact) && content[t->length] != '\0') return nullptr;
        return content;
    }
    if (c->kind == NodeKind::cdata) {
        auto* t = static_cast<const TextLeafNode*>(c);
        return t->text ? t->text : "";
    }
    return nullptr;
}

std::size_t node_text_length(const MorvaneNode* node) noexcept {
    std::size_t total = 0;
    if (node) for_each_text(node, [&](std::string_view s) { total += s.size(); });
    return total;
}

void node_text_pieces(const MorvaneNode* node, void (*fn)(void* user, std::string_view piece),
                      void* user) noexcept {
    if (node) for_each_text(node, [&](std::string_view s) { fn(user, s); });
}

void node_text_copy(const MorvaneNode* node, char* out, std::size_t* length) noexcept {
    if (!node) return;
    for_each_text(node, [&](std::string_view s) {
        std::memcpy(out + *length, s.data(), s.size());
        *length += s.size();
    });
}

char* node_text_heap_copy(const MorvaneNode* node, std::size_t* length) noexcept {
    // An element's source span bounds its text unless entities expanded it: a first guess at
    // the size, so that a whole document is usually copied once.
    std::size_t capacity = 64;
    if (const MorvaneElement* e = node ? as_element(node) : nullptr;
        e && e->source_pos && e->end_end > e->source_pos)
        capacity = std::max<std::size_t>(capacity, e->end_end - e->source_pos + 1);
    auto* out = static_cast<char*>(heap_alloc(capacity));
    if (!out) return nullptr;
    std::size_t at = 0;
    bool ok = true;
    if (node) {
        for_each_text(node, [&](std::string_view s) {
            if (!ok) return;
            if (s.size() >= capacity - at) {
                std::size_t grown = capacity * 2;
                while (s.size() >= grown - at) grown *= 2;
                auto* bigger = static_cast<char*>(heap_alloc(grown));
                if (!bigger) {
                    ok = false;
                    return;
                }
                std::memcpy(bigger, out, at);
                heap_free(out);
                out = bigger;
                capacity = grown;
            }
            std::memcpy(out + at, s.data(), s.size());
            at += s.size();
        });
    }
    if (!ok) {
        heap_free(out);
        return nullptr;
    }
    out[at] = '\0';
    if (length) *length = at;
    return out;
}

const char* node_text_view(const MorvaneNode* node, String& scratch) {
    scratch.clear();
    if (!node) return "";
    if (const char* t = node_text_in_place(node)) return t;
    scratch.reserve(node_text_length(node));
    for_each_text(node, [&](std::string_view s) { scratch.append(s); });
    return nullptr;
}

// ---- Conversions --------------------------------------------------------------------------

namespace {

bool is_xml_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_c_space(char c) noexcept {
    return is_xml_space(c) || c == '\v' || c == '\f';
}

int digit_value(char c, int base) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Optional "0x" prefix (either case) chooses base 16.
int take_base(const char*& p) noexcept {
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        return 16;
    }
    return 10;
}

// Unsigned magnitude of the rest of the text; saturates at `cap`. The whole rest must be digits.
// Digits are accumulated by hand: the integer std::from_chars of this standard library
// instantiates a std:: helper template that would be exported from the shared library.
bool magnitude(const char* p, int base, uint64_t cap, uint64_t* out) noexcept {
    if (!*p) return false;
    uint64_t v = 0;
    for (; *p; ++p) {
        int d = digit_value(*p, base);
        if (d < 0) return false;
        if (v <= cap) v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    *out = v > cap ? cap : v;
    return true;
}

// Sign of the decimal (or binary, for hex) exponent of an out-of-range number: true when the
// value is too large, false when it is too small.
bool overflows(const char* p, bool hex) noexcept {
    int64_t scale = 0; // position of the first significant digit relative to the point
    bool seen = false, after_point = false;
    for (; *p; ++p) {
        char c = *p;
        bool digit = digit_value(c, hex ? 16 : 10) >= 0;
        if (c == '.') {
            after_point = true;
            continue;
        }
        if (!digit) break;
        if (!seen && c == '0') {
            if (after_point) --scale;
            continue;
        }
        seen = true;
        if (!after_point) ++scale;
    }
    if (hex) scale *= 4;
    if (*p == 'e' || *p == 'E' || *p == 'p' || *p == 'P') {
        const char* q = p + 1;
        bool negative_exponent = *q == '-';
        if (*q == '-' || *q == '+') ++q;
        uint64_t e = 0;
        if (!magnitude(q, 10, uint64_t{1} << 40, &e)) e = 0;
        scale += negative_exponent ? -static_cast<int64_t>(e) : static_cast<int64_t>(e);
    }
    return scale > 0;
}

template <class T> bool text_to_floating(const char* text, T* out) noexcept {
    const char* p = text;
    while (is_c_space(*p)) ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (hex) p += 2;
    // One sign, before any "0x"; after "0x" only hex digits (from_chars would also take a
    // sign, "inf" or "nan" there).
    if (*p == '-' || *p == '+') return false;
    if (hex && *p != '.' && digit_value(*p, 16) < 0) return false;
    const char* end = p + std::strlen(p);
    if (p == end) return false;
    T v{};
    auto r = std::from_chars(p, end, v, hex ? std::chars_format::hex : std::chars_format::general);
    if (r.ec == std::errc::invalid_argument || r.ptr != end) return false;
    if (r.ec == std::errc::result_out_of_range)
        v = overflows(p, hex) ? std::numeric_limits<T>::infinity() : T(0);
    *out = negative ? -v : v;
    return true;
}

} // namespace

bool text_to_int32(const char* text, int32_t* out) noexcept {
    const char* p = text;
    while (is_xml_space(*p)) ++p;
    bool negative = false;
    if (*p == '-') {
        if (is_xml_space(p[1])) return false;
        negative = true;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    int base = take_base(p);
    uint64_t v = 0;
    // Saturate to the int32 range on the side of the sign.
    const uint64_t cap = negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX};
    if (!magnitude(p, base, cap, &v)) return false;
    *out = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    return true;
}

bool text_to_uint32(const char* text, uint32_t* out) noexcept {
    const char* p = text;
    while (is_xml_space(*p)) ++p;
    if (*p == '+') ++p; // a negative number is not an unsigned value
    int base = take_base(p);
    uint64_t v = 0;
    if (!magnitude(p, base, UINT32_MAX, &v)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool text_to_double(const char* text, double* out) noexcept {
    return text_to_floating(text, out);
}
bool text_to_float(const char* text, float* out) noexcept {
    return text_to_floating(text, out);
}

int text_to_bool(const char* text) noexcept {
    const char* b = text;
    while (is_xml_space(*b)) ++b;
    const char* e = b + std::strlen(b);
    while (e > b && is_xml_space(e[-1])) --e;
    std::string_view word(b, static_cast<std::size_t>(e - b));
    if (word.empty()) return 0;
    static const char* const kFalse[] = {"0", "no", "off", "false"};
    for (const char* f : kFalse) {
        std::string_view w(f);
        if (w.size() != word.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < w.size() && same; ++i) {
            char c = word[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == w[i];
        }
        if (same) return 0;
    }
    return 1;
}

} // namespace morvane
