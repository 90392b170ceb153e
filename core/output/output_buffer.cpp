// The output buffer: growth, indentation, the escapers and the writers of leaf nodes
// (text, comment, CDATA, processing instruction, doctype, entity reference).
#include "core/output/output_buffer.h"
#include "core/runtime/platform.h"

#include <bit>
#include <cstdlib>
#include <limits>

#include "core/dom/document.h"
#include "core/output/serializer.h"
#include "core/runtime/heap.h"
#include "core/runtime/thread_state.h"
#include "core/text/entity_refs.h"
#include "core/text/markup_end.h"
#include "core/text/scan.h"

namespace morvane {

namespace {

constexpr uint64_t kInitialCapacity = 1024;

// Byte classes of the escapers. Copied bytes need nothing; escaped ones are replaced; in XML
// output a control byte is refused (tab, line feed and carriage return aside) and a byte from
// 0x80 up starts a UTF-8 character that is checked against the Char production.
constexpr uint8_t kCopy = 0, kEscape = 1, kControl = 2, kHighByte = 3;

// Element content: "&", "<", ">" and carriage return are escaped.
struct TextClass {
    uint8_t c[256] = {};
    constexpr TextClass() {
        for (int i = 0; i < 0x20; ++i) c[i] = kControl;
        for (int i = 0x80; i < 256; ++i) c[i] = kHighByte;
        c[static_cast<unsigned char>('\t')] = c[static_cast<unsigned char>('\n')] = kCopy;
        for (unsigned char x : {'&', '<', '>', '\r'}) c[x] = kEscape;
    }
};
constexpr TextClass kTextClass;

// Attribute values: XML output checks controls and UTF-8; HTML output copies them.
struct AttrClass {
    uint8_t c[256] = {};
    constexpr explicit AttrClass(bool xml) {
        if (xml) {
            for (int i = 0; i < 0x20; ++i) c[i] = kControl;
            for (int i = 0x80; i < 256; ++i) c[i] = kHighByte;
        }
        for (unsigned char x : {'&', '<', '>', '"', '\t', '\n', '\r'}) c[x] = kEscape;
    }
};
constexpr AttrClass kAttrXml(true);
constexpr AttrClass kAttrHtml(false);

// One UTF-8 character at s checked against the Char production: its length, or 0 with the
// reason in *bad.
inline std::size_t checked_char(const char* s, const char* end, CharCheck* bad) noexcept {
    uint32_t cp = 0;
    std::size_t len = utf8_decode(reinterpret_cast<const unsigned char*>(s),
                                  reinterpret_cast<const unsigned char*>(end), &cp);
    if (!len) {
        *bad = {OutputFaultKind::bad_utf8, static_cast<unsigned char>(*s)};
        return 0;
    }
    if (!is_xml_char(cp)) {
        *bad = {OutputFaultKind::bad_char, cp};
        return 0;
    }
    return len;
}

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

// Word-at-a-time search for the bytes element content escapes or checks: '&', '<', '>', the
// bytes below 0x20 (CR and the controls) and the bytes from 0x80 up (checked as UTF-8). Marks
// after the first flagged byte may be spurious, the first one never is (swar::first_eq_bytes).
inline uint64_t text_special_mask(uint64_t w) noexcept {
    return swar::first_eq_bytes(w, swar::broadcast('&')) |
           swar::first_eq_bytes(w, swar::broadcast('<')) |
           swar::first_eq_bytes(w, swar::broadcast('>')) | swar::lt_bytes(w, 0x20) |
           (w & swar::kHigh);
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

namespace {

// The escaper from the first control byte or non-ASCII byte on, checking characters when
// asked: kept apart so that the common path stays small.
[[gnu::noinline]] char* escape_text_general(char* d, const char* s, const char* end, bool check,
                                            CharCheck* bad) noexcept {
    for (;;) {
        while (end - s >= 8) {
            const uint64_t m = text_special_mask(swar::load(s));
            std::memcpy(d, s, 8); // the bytes past the first flagged one are overwritten
            if (!m) {
                d += 8;
                s += 8;
                continue;
            }
            const std::size_t k = swar::first_index(m);
            d += k;
            s += k;
            break;
        }
        if (end - s < 8) {
            // The tail (most texts are short): plain bytes in a tight loop.
            while (s < end && kTextClass.c[static_cast<unsigned char>(*s)] == kCopy) *d++ = *s++;
            if (s == end) return d;
        }
        char c = *s;
        switch (kTextClass.c[static_cast<unsigned char>(c)]) {
        case kCopy:
            *d++ = c;
            ++s;
            break;
        case kEscape:
            d = put_text_escape(d, c);
            ++s;
            break;
        case kControl:
            if (check) {
                *bad = {OutputFaultKind::bad_char, static_cast<unsigned char>(c)};
                return nullptr;
            }
            *d++ = c;
            ++s;
            break;
        default: {
            std::size_t len = 1;
            if (check && !(len = checked_char(s, end, bad))) return nullptr;
            d = copy_bytes(d, s, len);
            s += len;
            break;
        }
        }
    }
}

} // namespace

char* escape_text_into(char* d, const char* s, std::size_t n, bool check,
                       CharCheck* bad) noexcept {
    const char* end = s + n;
    while (end - s >= 8) {
        const uint64_t m = text_special_mask(swar::load(s));
        std::memcpy(d, s, 8); // the bytes past the first flagged one are overwritten
        if (!m) {
            d += 8;
            s += 8;
            continue;
        }
        const std::size_t k = swar::first_index(m);
        d += k;
        s += k;
        const uint8_t cls = kTextClass.c[static_cast<unsigned char>(*s)];
        if (cls == kEscape)
            d = put_text_escape(d, *s++);
        else if (cls == kCopy)
            *d++ = *s++;
        else
            return escape_text_general(d, s, end, check, bad);
    }
    for (; s < end; ++s) {
        char c = *s;
        uint8_t cls = kTextClass.c[static_cast<unsigned char>(c)];
        if (cls == kCopy)
            *d++ = c;
        else if (cls == kEscape)
            d = put_text_escape(d, c);
        else
            return escape_text_general(d, s, end, check, bad);
    }
    return d;
}

char* escape_attribute_into(char* d, const char* s, std::size_t n, bool html, bool url,
                            CharCheck* bad) noexcept {
    static const char kHex[] = "0123456789ABCDEF";
    const uint8_t* cls = html ? kAttrHtml.c : kAttrXml.c;
    const char* end = s + n;
    while (s < end) {
        const char* run = s;
        if (!url) {
            while (s < end && !cls[static_cast<unsigned char>(*s)]) ++s;
            if (s > run) d = copy_bytes(d, run, static_cast<std::size_t>(s - run));
            if (s == end) break;
        }
        unsigned char c = static_cast<unsigned char>(*s);
        if (url && (c < 0x21 || c > 0x7E)) {
            ++s;
            *d++ = '%';
            *d++ = kHex[c >> 4];
            *d++ = kHex[c & 15];
            continue;
        }
        uint8_t k = cls[c];
        if (k == kControl) {
            *bad = {OutputFaultKind::bad_char, c};
            return nullptr;
        }
        if (k == kHighByte) {
            std::size_t len = checked_char(s, end, bad);
            if (!len) return nullptr;
            d = copy_bytes(d, s, len);
            s += len;
            continue;
        }
        ++s;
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


namespace {

// Texts longer than one chunk: the worst case of escaping is reserved per chunk, so huge texts
// do not reserve 5x their size at once. A chunk ends on a character boundary, so that a UTF-8
// character is checked whole.
[[gnu::noinline]] void put_escaped_chunks(OutputBuffer* b, const MorvaneNode* node, const char* s,
                                          std::size_t n, std::size_t chunk) noexcept {
    while (n > 0) {
        std::size_t take = n < chunk ? n : chunk;
        while (take < n && take > 1 && (static_cast<unsigned char>(s[take]) & 0xC0) == 0x80)
            --take;
        if (!output_buffer_reserve(b, take * 5 + 1)) return;
        CharCheck bad;
        char* d = escape_text_into(b->text + b->length, s, take, output_is_xml(b), &bad);
        if (!d) {
            output_refuse(b, node, bad);
            return;
        }
        b->length = static_cast<uint64_t>(d - b->text);
        *d = 0;
        s += take;
        n -= take;
    }
}

} // namespace

void output_put_escaped_text(OutputBuffer* b, const MorvaneNode* node, const char* s,
                             std::size_t n) noexcept {
    if (n == 0) return;
    constexpr std::size_t kChunk = 64 * 1024;
    if (n <= kChunk) {
        // One reserve for the worst case.
        if (!output_buffer_reserve(b, n * 5 + 1)) return;
        CharCheck bad;
        char* d = escape_text_into(b->text + b->length, s, n, output_is_xml(b), &bad);
        if (!d) {
            output_refuse(b, node, bad);
            return;
        }
        b->length = static_cast<uint64_t>(d - b->text);
        *d = 0;
    } else {
        put_escaped_chunks(b, node, s, n, kChunk);
        if (b->out_of_memory) return;
    }
    b->last_newline = b->text[b->length - 1] == '\n';
}

void output_refuse(OutputBuffer* b, const MorvaneNode* node, OutputFaultKind kind, uint32_t value,
                   std::string_view text, const MorvaneAttribute* attribute) noexcept {
    if (b->out_of_memory) return; // the first reason stands
    b->fault = {kind, value, node, attribute, text.data(), text.size()};
    b->out_of_memory = 1;
    if (b->text) b->text[b->length] = 0; // a writer may have begun past the end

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
// 2.11): each one goes between sections as a reference. Output transcoded to Latin-1 or
// US-ASCII turns characters above U+00FF (UTF-8 lead bytes from 0xC4) or above U+007F (lead
// bytes from 0xC2) into references, which a section would not decode: they go between sections
// too.
void put_cdata_sections(OutputBuffer* b, const char* text, std::size_t n) noexcept {
    auto outside = [b](unsigned char c) {
        return c == '\r' || (b->max_char && c >= (b->max_char < 0xFF ? 0xC2 : 0xC4));
    };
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

// In XML output a CDATA section holds only XML characters; the node is blamed for the first
// one that is not. NULL node: the text was checked when it was gathered.
bool cdata_chars_ok(OutputBuffer* b, const MorvaneNode* node, const char* text,
                    std::size_t n) noexcept {
    if (!node || !output_is_xml(b)) return true;
    CharCheck c = check_chars(text, n, false);
    if (c.kind == OutputFaultKind::none) return true;
    output_refuse(b, node, c);
    return false;
}

bool is_pubid_char(unsigned char c) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c == ' ' || c == '\r' || c == '\n' || (c != 0 && std::strchr("-'()+,./:=?;!*#@$_%", c) != nullptr);
}

} // namespace

bool output_check_comment(OutputBuffer* b, const MorvaneNode* node, std::string_view text) noexcept {
    const bool xml = output_is_xml(b);
    if (OutputFaultKind k = check_comment(text, !xml); k != OutputFaultKind::none) {
        output_refuse(b, node, k);
        return false;
    }
    if (xml) {
        CharCheck c = check_chars(text.data(), text.size(), b->max_char);
        if (c.kind != OutputFaultKind::none) {
            output_refuse(b, node, c);
            return false;
        }
    }
    return true;
}

bool output_check_pi(OutputBuffer* b, const MorvaneNode* node, std::string_view target,
                     std::string_view data) noexcept {
    const bool xml = output_is_xml(b);
    CharCheck c = check_name(target, xml ? NameRule::name : NameRule::html, xml ? b->max_char : 0);
    if (c.kind != OutputFaultKind::none) {
        output_refuse(b, node, c, target);
        return false;
    }
    if (OutputFaultKind k = check_pi_target(target, !xml); k != OutputFaultKind::none) {
        output_refuse(b, node, k, 0, target);
        return false;
    }
    if (OutputFaultKind k = check_pi_data(data, !xml); k != OutputFaultKind::none) {
        output_refuse(b, node, k);
        return false;
    }
    if (xml) {
        c = check_chars(data.data(), data.size(), b->max_char);
        if (c.kind != OutputFaultKind::none) {
            output_refuse(b, node, c);
            return false;
        }
    }
    return true;
}

void write_cdata_wrapped_text(OutputBuffer* b, const MorvaneNode* node, const char* text) noexcept {
    if (!text || !text[0]) return;
    std::size_t n = std::strlen(text);
    bool blank = true;
    for (std::size_t i = 0; i < n && blank; ++i)
        blank = text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r';
    if (blank) {
        output_put_escaped_text(b, node, text, n); // a raw carriage return would come back as LF
        return;
    }
    if (cdata_chars_ok(b, node, text, n)) put_cdata_sections(b, text, n);
}

void write_cdata_sections(OutputBuffer* b, const MorvaneNode* node, const char* text,
                          std::size_t n) noexcept {
    if (cdata_chars_ok(b, node, text, n)) put_cdata_sections(b, text, n);
}

void write_text_node(const MorvaneNode* n, OutputBuffer* b) noexcept {
    if (!n) return;
    auto* t = static_cast<const TextNode*>(n);
    const char* content = text_content(t);
    if (!content || t->length == 0) return;
    // Text marked for writing without escaping is markup on purpose, written as it stands.
    if (t->state & kStateNoEscape)
        output_put(b, content, t->length);
    else
        output_put_escaped_text(b, n, content, t->length);
}

void write_comment_node(const MorvaneNode* n, OutputBuffer* b) noexcept {
    if (!n) return;
    auto* c = static_cast<const TextLeafNode*>(n);
    if (!c->text) return;
    if (!output_check_comment(b, n, std::string_view(c->text, c->length))) return;
    output_put(b, "<!--", 4);
    output_put(b, c->text, c->length);
    output_put(b, "-->", 3);
}

void write_pi_node(const MorvaneNode* n, OutputBuffer* b) noexcept {
    if (!n) return;
    auto* p = static_cast<const PiNode*>(n);
    if (!p->target) return;
    if (!output_check_pi(b, n, p->target, p->data ? p->data : "")) return;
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
    std::string_view name(r->text ? r->text : "", r->text ? r->length : 0);
    CharCheck c = check_name(name, NameRule::name, b->max_char);
    if (c.kind != OutputFaultKind::none) {
        output_refuse(b, n, c, name);
        return;
    }
    output_put_char(b, '&');
    output_put(b, name.data(), name.size());
    output_put_char(b, ';');
}

void write_cdata_node(const MorvaneNode* n, OutputBuffer* b) noexcept {
    if (!n) return;
    auto* c = static_cast<const TextLeafNode*>(n);
    if (!c->text) return;
    write_cdata_sections(b, n, c->text, c->length);
}

namespace {

// The doctype's name and identifiers can be written as they stand: a name, a public
// identifier of PubidChars, a system identifier that one kind of quotation mark can enclose
// (in HTML neither may hold ">", which ends the doctype there), XML characters.
bool doctype_ok(OutputBuffer* b, const MorvaneDoctype* d) noexcept {
    const bool xml = output_is_xml(b);
    std::string_view name(d->name);
    CharCheck c = check_name(name, xml ? NameRule::name : NameRule::html, xml ? b->max_char : 0);
    if (c.kind != OutputFaultKind::none) {
        output_refuse(b, d, c, name);
        return false;
    }
    if (d->public_id) {
        for (const char* p = d->public_id; *p; ++p) {
            if (!is_pubid_char(static_cast<unsigned char>(*p))) {
                output_refuse(b, d, OutputFaultKind::bad_public_id,
                              static_cast<unsigned char>(*p));
                return false;
            }
        }
    }
    if (const char* id = d->system_id) {
        if (std::strchr(id, '"') && std::strchr(id, '\'')) {
            output_refuse(b, d, OutputFaultKind::system_id_quotes);
            return false;
        }
        if (!xml && std::strchr(id, '>')) {
            output_refuse(b, d, OutputFaultKind::html_doctype_id);
            return false;
        }
    }
    if (xml) {
        for (const char* s : {d->system_id, d->internal_subset}) {
            if (!s) continue;
            c = check_chars(s, std::strlen(s), b->max_char);
            if (c.kind != OutputFaultKind::none) {
                output_refuse(b, d, c);
                return false;
            }
        }
    }
    return true;
}

} // namespace

void write_doctype_node(const MorvaneNode* n, OutputBuffer* b) noexcept {
    if (!n) return;
    auto* d = static_cast<const MorvaneDoctype*>(n);
    if (!d->name) return;
    if (!doctype_ok(b, d)) return;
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
            // line breaks go between declarations only: a '>' inside a literal, a comment or
            // a PI is data
            std::string_view subset(s + a, e - a);
            std::size_t run = 0;
            for (std::size_t i = 0; i < subset.size();) {
                i += subset[i] == '<' ? markup_end(subset.substr(i)) : 1;
                if (i < subset.size() && subset[i - 1] == '>' && subset[i] == '<') {
                    output_put(b, subset.data() + run, i - run);
                    output_put_char(b, '\n');
                    run = i;
                }
            }
            output_put(b, subset.data() + run, subset.size() - run);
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
