// The output buffer: growth, indentation, the escapers and the writers of leaf nodes
// (text, comment, CDATA, processing instruction, doctype, entity reference).
#include "core/output/output_buffer.h"
#include "core/runtime/platform.h"

#include <bit>
#include <cstdlib>
#include <limits>


#include "core/output/serializer.h"
#include "core/runtime/heap.h"
#include "core/runtime/thread_state.h"
#include "core/text/scan.h"

namespace morvane {

namespace {

constexpr uint64_t kInitialCapacity = 1024;

// Bytes that element content escaping replaces.
struct TextClass {
    bool special[256] = {};
    constexpr TextClass() {
        special[static_cast<unsigned char>('&')] = true;
        special[static_cast<unsigned char>('<')] = true;
        special[static_cast<unsigned char>('>')] = true;
        special[static_cast<unsigned char>('\r')] = true;
    }
};
constexpr TextClass kTextClass;

// Bytes that attribute escaping replaces (XML output).
struct AttrClass {
    bool special[256] = {};
    constexpr AttrClass() {
        for (unsigned char c : {'&', '<', '>', '"', '\t', '\n', '\r'}) special[c] = true;
    }
};
constexpr AttrClass kAttrClass;

inline char* put_lit(char* d, const char* s, std::size_t n) noexcept {
    std::memcpy(d, s, n);
    return d + n;
}

// The text block. Without memory hooks it is plain malloc memory, grown with realloc and handed
// to the caller as it is (callers release returned strings with free); with hooks it comes from
// them, like all other library memory, and is copied into a malloc'd string at the end.
void* text_alloc(const OutputBuffer* b, std::size_t n) noexcept {
    return b->hooked ? heap_alloc(n) : std::malloc(n);
}

void text_free(const OutputBuffer* b, void* p) noexcept {
    if (b->hooked)
        heap_free(p);
    else
        std::free(p);
}

// Resizes the text block to n bytes (n > length); NULL when memory runs out (the old block
// stays).
void* text_resize(const OutputBuffer* b, std::size_t n) noexcept {
    if (!b->hooked) return std::realloc(b->text, n);
    void* p = heap_alloc(n);
    if (!p) return nullptr;
    std::memcpy(p, b->text, static_cast<std::size_t>(b->length) + 1);
    heap_free(b->text);
    return p;
}

} // namespace

OutputBuffer* output_buffer_new(int32_t indent_width) noexcept {
    auto* b = heap_new<OutputBuffer>();
    if (!b) return nullptr;
    b->hooked = thread_state().alloc_hook != nullptr;
    b->text = static_cast<char*>(text_alloc(b, kInitialCapacity));
    if (!b->text) {
        heap_delete(b);
        return nullptr;
    }
    b->text[0] = 0;
    b->capacity = kInitialCapacity;
    b->indent_width = indent_width;
    return b;
}

void output_buffer_free(OutputBuffer* b) noexcept {
    if (!b) return;
    text_free(b, b->text);
    heap_delete(b);
}

bool output_buffer_grow(OutputBuffer* b, uint64_t n) noexcept {
    if (b->out_of_memory) return false;
    if (b->capacity - b->length >= n) return true;
    uint64_t size = b->capacity ? b->capacity : kInitialCapacity;
    constexpr uint64_t kMaxSigned = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    while (size - b->length < n) {
        if (size > kMaxSigned / 2) {
            size = std::numeric_limits<uint64_t>::max();
            break;
        }
        size *= 2;
    }
    if (size - b->length < n || size > std::numeric_limits<std::size_t>::max() / 2) {
        b->out_of_memory = 1;
        return false;
    }
    void* p = text_resize(b, static_cast<std::size_t>(size));
    if (!p) {
        b->out_of_memory = 1;
        return false;
    }
    b->text = static_cast<char*>(p);
    b->capacity = size;
    advise_huge_pages(b->text, size);
    return true;
}

void output_buffer_hint(OutputBuffer* b, uint64_t n) noexcept {
    if (b->out_of_memory || n <= b->capacity || n > (uint64_t{1} << 40)) return;
    if (void* p = text_resize(b, static_cast<std::size_t>(n))) {
        b->text = static_cast<char*>(p);
        b->capacity = n;
        advise_huge_pages(b->text, n);
    }
}

char* output_buffer_take(OutputBuffer* b) noexcept {
    if (!b) return nullptr;
    char* result = nullptr;
    if (!b->out_of_memory) {
        // The block itself is handed over (the caller frees it with free), trimmed when much
        // of it is unused: copying a large text would cost a second pass over it.
        std::size_t used = static_cast<std::size_t>(b->length) + 1;
        if (b->hooked) {
            result = static_cast<char*>(std::malloc(used));
            if (result) std::memcpy(result, b->text, used);
        } else {
            result = b->text;
            if (b->capacity - used > 4096 && b->capacity / 2 > used) {
                if (void* p = std::realloc(result, used)) result = static_cast<char*>(p);
            }
            b->text = nullptr;
        }
    }
    output_buffer_free(b);
    return result;
}

uint64_t output_indent_bytes(const OutputBuffer* b, int32_t depth) noexcept {
    if (b->indent_width <= 0 || (b->html && !b->html_indent) || depth <= 0) return 0;
    if (b->indent_string && b->indent_string[0])
        return static_cast<uint64_t>(depth) * std::strlen(b->indent_string);
    return static_cast<uint64_t>(depth) * static_cast<uint64_t>(b->indent_width);
}

void output_write_indent_at(OutputBuffer* b, int32_t depth) noexcept {
    uint64_t n = output_indent_bytes(b, depth);
    if (n == 0 || !output_buffer_reserve(b, n + 1)) return;
    char* d = b->text + b->length;
    if (b->indent_string && b->indent_string[0]) {
        std::size_t unit = std::strlen(b->indent_string);
        for (int32_t i = 0; i < depth; ++i) d = put_lit(d, b->indent_string, unit);
    } else {
        std::memset(d, ' ', static_cast<std::size_t>(n));
        d += n;
    }
    b->length += n;
    *d = 0;
}

void output_write_indent(OutputBuffer* b) noexcept {
    output_write_indent_at(b, b->depth);
}

namespace {

// Word-at-a-time search for the bytes element content escapes: marks after the first special
// byte may be spurious, the first one never is (swar::first_eq_bytes).
inline uint64_t text_special_mask(uint64_t w) noexcept {
    return swar::first_eq_bytes(w, swar::broadcast('&')) |
           swar::first_eq_bytes(w, swar::broadcast('<')) |
           swar::first_eq_bytes(w, swar::broadcast('>')) |
           swar::first_eq_bytes(w, swar::broadcast('\r'));
}

inline char* put_text_escape(char* d, char c) noexcept {
    switch (c) {
    case '&':
        return put_lit(d, "&amp;", 5);
    case '<':
        return put_lit(d, "&lt;", 4);
    case '>':
        return put_lit(d, "&gt;", 4);
    default:
        return put_lit(d, "&#13;", 5); // a raw CR would be read back as LF
    }
}

} // namespace

char* escape_text_into(char* d, const char* s, std::size_t n) noexcept {
    const char* end = s + n;
    while (end - s >= 8) {
        const uint64_t w = swar::load(s);
        const uint64_t m = text_special_mask(w);
        if (!m) {
            std::memcpy(d, s, 8);
            d += 8;
            s += 8;
            continue;
        }
        const std::size_t k = swar::first_index(m);
        std::memcpy(d, s, 8); // the bytes past k are overwritten next
        d += k;
        s += k;
        d = put_text_escape(d, *s++);
    }
    for (; s < end; ++s) {
        char c = *s;
        if (kTextClass.special[static_cast<unsigned char>(c)])
            d = put_text_escape(d, c);
        else
            *d++ = c;
    }
    return d;
}

char* escape_attribute_into(char* d, const char* s, std::size_t n, bool html, bool url) noexcept {
    static const char kHex[] = "0123456789ABCDEF";
    const char* end = s + n;
    while (s < end) {
        const char* run = s;
        if (!url) {
            while (s < end && !kAttrClass.special[static_cast<unsigned char>(*s)]) ++s;
            if (s > run) d = copy_bytes(d, run, static_cast<std::size_t>(s - run));
            if (s == end) break;
        }
        unsigned char c = static_cast<unsigned char>(*s++);
        if (url && (c < 0x21 || c > 0x7E)) {
            *d++ = '%';
            *d++ = kHex[c >> 4];
            *d++ = kHex[c & 15];
            continue;
        }
        switch (c) {
        case '&':
            d = put_lit(d, "&amp;", 5);
            break;
        case '<':
            d = put_lit(d, "&lt;", 4);
            break;
        case '>':
            d = put_lit(d, "&gt;", 4);
            break;
        case '"':
            d = put_lit(d, "&quot;", 6);
            break;
        case '\t':
            if (html)
                *d++ = '\t';
            else
                d = put_lit(d, "&#9;", 4);
            break;
        case '\n':
            if (html)
                *d++ = '\n';
            else
                d = put_lit(d, "&#10;", 5);
            break;
        case '\r':
            d = put_lit(d, "&#13;", 5);
            break;
        default:
            *d++ = static_cast<char>(c);
            break;
        }
    }
    return d;
}

char* escape_ns_uri_into(char* d, const char* s, std::size_t n) noexcept {
    for (const char* end = s + n; s < end; ++s) {
        switch (*s) {
        case '&':
            d = put_lit(d, "&amp;", 5);
            break;
        case '<':
            d = put_lit(d, "&lt;", 4);
            break;
        case '>':
            d = put_lit(d, "&gt;", 4);
            break;
        case '"':
            d = put_lit(d, "&quot;", 6);
            break;
        // Raw white space would come back as spaces (XML 1.0 section 3.3.3).
        case '\t':
            d = put_lit(d, "&#9;", 4);
            break;
        case '\n':
            d = put_lit(d, "&#10;", 5);
            break;
        case '\r':
            d = put_lit(d, "&#13;", 5);
            break;
        default:
            *d++ = *s;
            break;
        }
    }
    return d;
}

void output_put_escaped_text(OutputBuffer* b, const char* s, std::size_t n) noexcept {
    if (n == 0) return;
    // Runs without special bytes are copied with a single reserve; the worst case of one
    // escaped run is bounded per chunk so huge texts do not reserve 5x their size at once.
    constexpr std::size_t kChunk = 64 * 1024;
    while (n > 0) {
        std::size_t take = n < kChunk ? n : kChunk;
        if (!output_buffer_reserve(b, take * 5 + 1)) return;
        char* d = escape_text_into(b->text + b->length, s, take);
        b->length = static_cast<uint64_t>(d - b->text);
        *d = 0;
        s += take;
        n -= take;
    }
    b->last_newline = b->text[b->length - 1] == '\n';
}

void write_qualified_name(OutputBuffer* b, const char* prefix, const char* name,
                          std::size_t name_length) noexcept {
    if (prefix && prefix[0]) {
        output_put(b, prefix);
        output_put_char(b, ':');
    }
    if (name_length) output_put(b, name, name_length);
}

namespace {

// Writes `text` (n bytes) inside CDATA sections, starting a new section after each "]]" that
// is followed by ">" so that no section contains the closing delimiter.
void put_cdata_run(OutputBuffer* b, const char* text, std::size_t n) noexcept {
    output_put(b, "<![CDATA[", 9);
    std::size_t start = 0;
    for (std::size_t i = 0; i + 2 < n; ++i) {
        if (text[i] == ']' && text[i + 1] == ']' && text[i + 2] == '>') {
            output_put(b, text + start, i + 2 - start);
            output_put(b, "]]><![CDATA[", 12);
            start = i + 2;
        }
    }
    output_put(b, text + start, n - start);
    output_put(b, "]]>", 3);
}

// A carriage return inside a section would be read back as a line feed (XML 1.0 section
// 2.11): each one goes between sections as a reference. Output transcoded to Latin-1 turns
// characters above U+00FF into references, which a section would not decode: they go between
// sections too (UTF-8 lead bytes from 0xC4 start them).
void put_cdata_sections(OutputBuffer* b, const char* text, std::size_t n) noexcept {
    auto outside = [b](unsigned char c) { return c == '\r' || (b->latin1 && c >= 0xC4); };
    if (n == 0) put_cdata_run(b, text, 0);
    for (std::size_t i = 0; i < n;) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            output_put(b, "&#13;", 5);
            ++i;
            continue;
        }
        if (outside(c)) {
            std::size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (len > n - i) len = n - i;
            output_put(b, text + i, len); // the transcoder makes it a reference
            i += len;
            continue;
        }
        std::size_t e = i;
        while (e < n && !outside(static_cast<unsigned char>(text[e]))) ++e;
        put_cdata_run(b, text + i, e - i);
        i = e;
    }
}

} // namespace

void write_cdata_wrapped_text(OutputBuffer* b, const char* text) noexcept {
    if (!text || !text[0]) return;
    std::size_t n = std::strlen(text);
    bool blank = true;
    for (std::size_t i = 0; i < n && blank; ++i)
        blank = text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r';
    if (blank) {
        output_put_escaped_text(b, text, n); // a raw carriage return would come back as LF
        return;
    }
    put_cdata_sections(b, text, n);
}

void write_cdata_sections(OutputBuffer* b, const char* text, std::size_t n) noexcept {
    put_cdata_sections(b, text, n);
}

void write_text_node(const MorvaneNode* n, OutputBuffer* b) noexcept {
    if (!n) return;
    auto* t = static_cast<const TextNode*>(n);
    if (!t->content || t->length == 0) return;
    if (t->state & kStateNoEscape)
        output_put(b, t->content, t->length);
    else
        output_put_escaped_text(b, t->content, t->length);
}

void write_comment_node(const MorvaneNode* n, OutputBuffer* b) noexcept {
    if (!n) return;
    auto* c = static_cast<const TextLeafNode*>(n);
    if (!c->text) return;
    output_put(b, "<!--", 4);
    output_put(b, c->text, c->length);
    output_put(b, "-->", 3);
}

void write_pi_node(const MorvaneNode* n, OutputBuffer* b) noexcept {
    if (!n) return;
    auto* p = static_cast<const PiNode*>(n);
    if (!p->target) return;
    output_put(b, "<?", 2);
    output_put(b, p->target);
    if (p->data && p->data[0]) {
        output_put_char(b, ' ');
        output_put(b, p->data);
    }
    if (b->html)
        output_put_char(b, '>');
    else
        output_put(b, "?>", 2);
}

void write_entity_ref_node(const MorvaneNode* n, OutputBuffer* b) noexcept {
    if (!n) return;
    auto* r = static_cast<const TextLeafNode*>(n);
    output_put_char(b, '&');
    if (r->text) output_put(b, r->text, r->length);
    output_put_char(b, ';');
}

void write_cdata_node(const MorvaneNode* n, OutputBuffer* b) noexcept {
    if (!n) return;
    auto* c = static_cast<const TextLeafNode*>(n);
    if (!c->text) return;
    put_cdata_sections(b, c->text, c->length);
}

void write_doctype_node(const MorvaneNode* n, OutputBuffer* b) noexcept {
    if (!n) return;
    auto* d = static_cast<const MorvaneDoctype*>(n);
    if (!d->name) return;
    output_put(b, "<!DOCTYPE ", 10);
    output_put(b, d->name);
    // A system literal has no references: one holding '"' is quoted with apostrophes.
    auto put_system = [b](const char* id) {
        char q = std::strchr(id, '"') ? '\'' : '"';
        output_put_char(b, q);
        output_put(b, id);
        output_put_char(b, q);
    };
    if (d->public_id) {
        output_put(b, " PUBLIC \"", 9);
        output_put(b, d->public_id);
        output_put_char(b, '"');
        if (d->system_id) {
            output_put_char(b, ' ');
            put_system(d->system_id);
        }
    } else if (d->system_id) {
        output_put(b, " SYSTEM ", 8);
        put_system(d->system_id);
    }
    if (const char* s = d->internal_subset) {
        auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        std::size_t len = std::strlen(s);
        std::size_t a = 0, e = len;
        while (a < e && ws(s[a])) ++a;
        while (e > a && ws(s[e - 1])) --e;
        if (a < e) {
            output_put(b, " [\n", 3);
            std::size_t run = a;
            for (std::size_t i = a; i + 1 < e; ++i) {
                if (s[i] == '>' && s[i + 1] == '<') {
                    output_put(b, s + run, i + 1 - run);
                    output_put_char(b, '\n');
                    run = i + 1;
                }
            }
            output_put(b, s + run, e - run);
            output_put(b, "\n]", 2);
        }
    }
    output_put_char(b, '>');
}

namespace {
void write_element_row(const MorvaneNode* n, OutputBuffer* b) noexcept {
    serializer_write_subtree(const_cast<MorvaneElement*>(as_element(n)), b, 0);
}
} // namespace

const NodeKindWriter kNodeKindWriters[11] = {
    {write_element_row, "element", NodeKind::element},
    {write_text_node, "text", NodeKind::text},
    {write_comment_node, "comment", NodeKind::comment},
    {write_cdata_node, "cdata", NodeKind::cdata},
    {write_pi_node, "pi", NodeKind::pi},
    {write_doctype_node, "doctype", NodeKind::doctype},
    {nullptr, "attribute", NodeKind::attribute},
    {nullptr, "namespace", NodeKind::namespace_},
    {nullptr, "item", NodeKind::item},
    {nullptr, "document", NodeKind::document},
    {write_entity_ref_node, "entity_ref", NodeKind::entity_ref},
};

void write_node(const MorvaneNode* n, OutputBuffer* b) noexcept {
    if (!n) return;
    auto k = static_cast<uint32_t>(n->kind);
    if (k > 10) return;
    if (NodeWriterFn f = kNodeKindWriters[k].writer) f(n, b);
}

} // namespace morvane
