// The whole-document writer: XML declaration, doctype, the top-level comments, processing
// instructions and text around the root, and the root through the subtree writer. A document
// declared ISO-8859-1 is transcoded at the end so that its declaration tells the truth. A
// transformation's result has its own top-level rules (see SerializeOptionsInternal).
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/dom/document.h"
#include "core/dom/prolog.h"
#include "core/output/serializer.h"

namespace morvane {

namespace {

bool ascii_iequal(const char* a, const char* b) noexcept {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

// The well-formed UTF-8 character at s[i] (n bytes in all): its length and code point; 0 when
// the bytes there do not form one.
std::size_t utf8_sequence(const char* s, std::size_t n, std::size_t i, uint32_t* cp) noexcept {
    auto* p = reinterpret_cast<const unsigned char*>(s);
    return utf8_decode(p + i, p + n, cp);
}

} // namespace

namespace {

// Bytes the conversion of n bytes of UTF-8 writes.
std::size_t transcoded_size(const char* s, std::size_t n, uint32_t max_char) noexcept {
    std::size_t out = 0;
    for (std::size_t i = 0; i < n;) {
        uint32_t cp = 0;
        std::size_t len = static_cast<unsigned char>(s[i]) < 0x80 ? 0 : utf8_sequence(s, n, i, &cp);
        if (len == 0) {
            ++out;
            ++i;
            continue;
        }
        out += cp <= max_char ? 1 : 12; // "&#1114111;" is 10 bytes at most
        i += len;
    }
    return out;
}

// Writes the conversion at d, which has room for transcoded_size bytes (end is its end); returns
// the end of what was written.
char* transcode_into(char* d, char* end, const char* s, std::size_t n, uint32_t max_char) noexcept {
    for (std::size_t i = 0; i < n;) {
        uint32_t cp = 0;
        std::size_t len = static_cast<unsigned char>(s[i]) < 0x80 ? 0 : utf8_sequence(s, n, i, &cp);
        if (len == 0) {
            *d++ = s[i++];
            continue;
        }
        if (cp <= max_char) {
            *d++ = static_cast<char>(cp);
        } else {
            *d++ = '&';
            *d++ = '#';
            d = std::to_chars(d, end, cp).ptr;
            *d++ = ';';
        }
        i += len;
    }
    return d;
}

} // namespace

// Characters up to max_char become one byte, the others character references. The writers have
// made sure that characters above max_char stand only where a reference means the character:
// in text and attribute values. Bytes that are not well-formed UTF-8 (HTML output is not
// checked) are copied unchanged.
char* output_transcode(const char* s, std::size_t n, uint32_t max_char,
                       std::size_t* out_length) noexcept {
    const std::size_t out = transcoded_size(s, n, max_char);
    char* r = static_cast<char*>(std::malloc(out + 1));
    if (!r) return nullptr;
    char* d = transcode_into(r, r + out, s, n, max_char);
    *d = 0;
    if (out_length) *out_length = static_cast<std::size_t>(d - r);
    return r;
}

void output_put_transcoded(OutputBuffer* b, const char* s, std::size_t n,
                           uint32_t max_char) noexcept {
    if (!max_char) {
        output_put(b, s, n);
        return;
    }
    if (n == 0) return;
    const std::size_t out = transcoded_size(s, n, max_char);
    if (!output_buffer_reserve(b, out + 1)) return;
    char* start = b->text + b->length;
    char* d = transcode_into(start, start + out, s, n, max_char);
    *d = 0;
    b->length += static_cast<uint64_t>(d - start);
    b->last_newline = d[-1] == '\n';
}

uint32_t output_encoding_max_char(const char* encoding) noexcept {
    if (!encoding) return 0;
    if (ascii_iequal(encoding, "ISO-8859-1") || ascii_iequal(encoding, "ISO_8859-1") ||
        ascii_iequal(encoding, "ISO8859-1") || ascii_iequal(encoding, "LATIN1") ||
        ascii_iequal(encoding, "LATIN-1") || ascii_iequal(encoding, "ISO-LATIN-1"))
        return 0xFF;
    if (ascii_iequal(encoding, "US-ASCII") || ascii_iequal(encoding, "ASCII")) return 0x7F;
    return 0;
}

const char* output_encoding_label(const char* encoding) noexcept {
    if (!encoding) return "UTF-8";
    if (output_encoding_max_char(encoding) || ascii_iequal(encoding, "UTF-8") ||
        ascii_iequal(encoding, "UTF8"))
        return encoding;
    return "UTF-8";
}

namespace {

void write_declaration(OutputBuffer* b, const char* version, const char* encoding,
                       int32_t standalone) noexcept {
    if (!is_version_number(version)) {
        output_refuse(b, nullptr, OutputFaultKind::bad_version, 0, version);
        return;
    }
    if (encoding && !is_encoding_name(encoding)) {
        output_refuse(b, nullptr, OutputFaultKind::bad_encoding, 0, encoding);
        return;
    }
    output_put(b, "<?xml version=\"");
    output_put(b, version);
    output_put_char(b, '"');
    if (encoding) {
        output_put(b, " encoding=\"");
        output_put(b, encoding);
        output_put_char(b, '"');
    }
    if (standalone >= 0) output_put(b, standalone ? " standalone=\"yes\"" : " standalone=\"no\"");
    output_put(b, "?>");
}

// A top-level PI, comment or text node (other kinds write nothing), with the white space the
// parser kept after a comment (`layout`, see TopLayout).
void write_top_node(OutputBuffer* b, const MorvaneNode* n, bool line_break,
                    const TopLayout** layout) noexcept {
    switch (n->kind) {
    case NodeKind::pi: {
        auto* p = static_cast<const PiNode*>(n);
        if (!output_check_pi(b, n, p->target ? p->target : "", p->data ? p->data : "")) break;
        output_put(b, "<?", 2);
        if (p->target) output_put(b, p->target);
        if (p->data && p->data[0]) {
            output_put_char(b, ' ');
            output_put(b, p->data);
        }
        output_put(b, "?>", 2);
        if (line_break) output_conditional_break(b);
        break;
    }
    case NodeKind::comment: {
        auto* c = static_cast<const TextLeafNode*>(n);
        if (c->text && !output_check_comment(b, n, std::string_view(c->text, c->length))) break;
        output_put(b, "<!--", 4);
        if (c->text) output_put(b, c->text, c->length);
        output_put(b, "-->", 3);
        const std::string_view space = document_top_layout_after(node_doc(n), n, layout);
        if (!space.empty()) output_put(b, space.data(), space.size());
        if (line_break) output_conditional_break(b);
        break;
    }
    case NodeKind::text: {
        auto* t = static_cast<const TextNode*>(n);
        const char* content = text_content(t);
        if (!content) break;
        // Outside the root element only white space is well-formed.
        if (!is_white_space(std::string_view(content, t->length))) {
            output_refuse(b, n, OutputFaultKind::text_outside_root);
            break;
        }
        output_put(b, content, t->length);
        break;
    }
    case NodeKind::element:
        // a result tree may hold several; a document written as XML holds one
        output_refuse(b, n, OutputFaultKind::second_root);
        break;
    default:
        break;
    }
}

// A top-level node of a transformation's result: text escaped as element content, another
// element written whole, the other kinds as inside an element.
void write_result_top_node(OutputBuffer* b, const MorvaneNode* n) noexcept {
    if (n->kind == NodeKind::element)
        serializer_write_subtree(const_cast<MorvaneElement*>(static_cast<const MorvaneElement*>(n)),
                                 b, 1);
    else
        write_node(n, b);
}

char* finish(OutputBuffer* b, bool transcode, OutputFault* fault) noexcept {
    if (fault) *fault = b->fault;
    if (!transcode || !b->max_char || b->out_of_memory) return output_buffer_take(b);
    char* r = output_transcode(b->text, static_cast<std::size_t>(b->length), b->max_char, nullptr);
    output_buffer_free(b);
    return r;
}

char* write_rootless(MorvaneDocument* d, const SerializeOptions* o, OutputFault* fault) noexcept {
    if (!d->first_top) return nullptr;
    OutputBuffer* b = output_buffer_new(0);
    if (!b) return nullptr;
    if (d->has_declaration && (!o || o->declaration)) {
        const char* enc = o && o->encoding ? o->encoding : d->encoding ? d->encoding : "UTF-8";
        b->max_char = output_encoding_max_char(enc);
        write_declaration(b, d->version ? d->version : "1.0", output_encoding_label(enc),
                          d->standalone);
    }
    const TopLayout* layout = nullptr;
    for (const MorvaneNode* n = d->first_top; n; n = n->next)
        if (n->kind == NodeKind::pi || n->kind == NodeKind::comment)
            write_top_node(b, n, false, &layout);
    return finish(b, true, fault);
}

} // namespace

char* serializer_write_document(MorvaneDocument* d, const SerializeOptions* o,
                                const SerializeOptionsInternal* in, OutputFault* fault) noexcept {
    if (fault) *fault = {};
    if (!d) return nullptr;
    if (o && o->encoding && !is_encoding_name(o->encoding)) {
        // Named in the declaration and the XHTML meta element, where it must not break out.
        if (fault) *fault = {OutputFaultKind::bad_encoding, 0, nullptr, nullptr, o->encoding,
                             std::strlen(o->encoding)};
        return nullptr;
    }
    if (!d->root) return write_rootless(d, o, fault);
    int32_t indent = o ? o->indent : 0;
    int32_t declaration = o ? o->declaration : 0;
    const char* encoding = o ? o->encoding : nullptr;
    OutputBuffer* b = output_buffer_new(indent);
    if (!b) return nullptr;
    if (d->arena) output_buffer_hint(b, d->arena->bytes_reserved());
    b->html = d->html ? 1 : 0;
    b->encoding = encoding ? output_encoding_label(encoding) : "UTF-8";
    if (in) {
        b->cdata_elements = in->cdata_elements;
        b->cdata_element_count = in->cdata_elements ? in->cdata_element_count : 0;
        if (in->html_mode == -1) b->html = 0;
        if (in->html_mode == 1) b->html = 1;
        b->html_indent = in->html_indent != 0;
        b->text_indent = in->text_indent != 0;
        b->expand_empty = in->expand_empty != 0;
        b->text_makes_mixed = in->text_makes_mixed != 0;
        b->xhtml = in->xhtml;
        b->indent_string = in->indent_string;
        // the caller transcodes: the writers check for its encoding with or without a declaration
        if (in->keep_utf8 || in->result_tree) b->max_char = output_encoding_max_char(encoding);
    }
    const bool result_tree = in && in->result_tree;

    const char* version = nullptr;
    int32_t standalone = -1;
    if (declaration) {
        version = d->version ? d->version : "1.0";
        standalone = d->version ? d->standalone : -1;
    } else if (d->has_declaration && d->version) {
        version = d->version;
        standalone = d->standalone;
    }
    if (version) {
        const char* enc = encoding ? encoding : d->encoding;
        b->max_char = output_encoding_max_char(enc);
        if (enc) b->encoding = output_encoding_label(enc); // the XHTML meta names what is written
        write_declaration(b, version, enc ? output_encoding_label(enc) : nullptr, standalone);
        if (result_tree)
            output_put_char(b, '\n');
        else if (indent > 0)
            output_conditional_break(b);
    }
    if (result_tree) {
        if (in->doctype_line) output_put(b, in->doctype_line);
    } else if (d->doctype) {
        write_doctype_node(d->doctype, b);
        if (indent > 0) output_conditional_break(b);
    }
    const TopLayout* layout = nullptr;
    if (d->first_top) {
        for (const MorvaneNode* n = d->first_top; n && n != d->root; n = n->next) {
            if (result_tree)
                write_result_top_node(b, n);
            else
                write_top_node(b, n, indent > 0, &layout);
        }
    }
    serializer_write_subtree(d->root, b, 1);
    if (d->first_top) {
        for (const MorvaneNode* n = d->root->next; n; n = n->next) {
            if (result_tree)
                write_result_top_node(b, n);
            else
                write_top_node(b, n, indent > 0, &layout);
        }
    }
    if (result_tree && indent > 0) output_put_char(b, '\n');
    return finish(b, !(in && in->keep_utf8), fault);
}

} // namespace morvane
