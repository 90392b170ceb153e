// The name, character and markup rules of the writers, and the message of a refusal.
#include "core/output/output_check.h"

#include <cstdio>
#include <cstring>

#include "core/runtime/capi_edge.h"
#include "core/text/entity_refs.h"

namespace morvane {

namespace {

// ASCII name classes: XML 1.0 section 2.3, NameStartChar and NameChar.
constexpr uint8_t kStart = 1, kChar = 2;
// A table built at compile time giving each ASCII byte its name classes as bits: letters, '_' and
// ':' may start a name and continue it, while digits, '-' and '.' may only continue it. Bytes from
// 0x80 up are not in the table; check_name decodes them as UTF-8 instead.
struct AsciiNameClass {
    uint8_t c[128] = {};
    constexpr AsciiNameClass() {
        for (int b = 'a'; b <= 'z'; ++b) c[b] = kStart | kChar;
        for (int b = 'A'; b <= 'Z'; ++b) c[b] = kStart | kChar;
        for (int b = '0'; b <= '9'; ++b) c[b] = kChar;
        c[static_cast<unsigned char>('_')] = kStart | kChar;
        c[static_cast<unsigned char>(':')] = kStart | kChar;
        c[static_cast<unsigned char>('-')] = kChar;
        c[static_cast<unsigned char>('.')] = kChar;
    }
};
constexpr AsciiNameClass kAsciiName;

// Bytes that end an HTML tag name or attribute name when read back (HTML: "tag name state",
// "attribute name state"). '<' and quotes are name characters there, and a leading '=' starts
// an attribute name, so names the HTML parser builds from such bytes are written as they are.
bool html_delimiter(unsigned char c, bool first) noexcept {
    // `first` only matters for '='. For example, "=a" passes as an attribute name, but "a=b" is
    // refused at its '='. Every other listed byte is refused wherever it stands.
    return c <= 0x20 || c == 0x7F || c == '/' || c == '>' || (c == '=' && !first);
}

bool contains(std::string_view s, std::string_view what) noexcept {
    return s.find(what) != std::string_view::npos;
}

// Appends `s` to out[*at..cap): bytes below 0x20 and 0x7F as \xNN, cut after `max` bytes.
void put_shown(char* out, std::size_t cap, std::size_t* at, std::string_view s,
               std::size_t max) noexcept {
    // The loop only runs while five bytes are free, so that a four-byte \xNN escape plus the
    // terminating 0 always fit. Output is cut at the byte that no longer fits, without a partial
    // escape.
    static const char kHex[] = "0123456789ABCDEF";
    std::size_t i = 0;
    for (; i < s.size() && i < max && *at + 5 < cap; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) {
            out[(*at)++] = '\\';
            out[(*at)++] = 'x';
            out[(*at)++] = kHex[c >> 4];
            out[(*at)++] = kHex[c & 15];
        } else {
            out[(*at)++] = static_cast<char>(c);
        }
    }
    // The input was not shown in full, because it exceeded `max` bytes or `cap` ran out. Each dot
    // is added only while room for it and the terminating 0 remains.
    if (i < s.size()) {
        for (char c : {'.', '.', '.'})
            if (*at + 1 < cap) out[(*at)++] = c;
    }
    // The text is always terminated, even when nothing was appended. Callers must keep *at below
    // cap, and output_fault_message returns early when cap is 0.
    out[*at] = 0;
}

// Element steps are written by put_step itself. Every kind not listed here, text and CDATA
// included, is shown as "text()".
std::string_view kind_test(NodeKind k) noexcept {
    switch (k) {
    case NodeKind::comment:
        return "comment()";
    case NodeKind::pi:
        return "processing-instruction()";
    case NodeKind::doctype:
        return "doctype()";
    case NodeKind::entity_ref:
        return "entity-reference()";
    default:
        return "text()";
    }
}

// CDATA sections are text nodes to XPath.
NodeKind step_kind(NodeKind k) noexcept {
    return k == NodeKind::cdata ? NodeKind::text : k;
}

// Siblings share a step when their XPath kinds agree; for elements the prefix and name must also
// agree. Two comments always share a step, and so do a text and a CDATA sibling.
bool same_step(const MorvaneNode* a, const MorvaneNode* b) noexcept {
    if (step_kind(a->kind) != step_kind(b->kind)) return false;
    if (a->kind != NodeKind::element) return true;
    auto* x = static_cast<const MorvaneElement*>(a);
    auto* y = static_cast<const MorvaneElement*>(b);
    auto px = element_prefix_view(x);
    auto py = element_prefix_view(y);
    return px == py && x->name && y->name && std::strcmp(x->name, y->name) == 0;
}

// One location step: "name" or a kind test, with "[k]" when siblings share it.
void put_step(char* out, std::size_t cap, std::size_t* at, const MorvaneNode* n) noexcept {
    // Walks back to the first sibling, so that the count below covers the whole sibling list.
    const MorvaneNode* first = n;
    while (const MorvaneNode* before = node_prev(first)) first = before;
    // position is the 1-based rank of n among the siblings that share its step, and total is their
    // number. For example, with siblings <a/><b/><a/> and n the last one, total is 2 and position
    // is 2, giving "a[2]".
    uint32_t position = 0, total = 0;
    for (const MorvaneNode* s = first; s; s = s->next) {
        if (!same_step(s, n)) continue;
        ++total;
        if (s == n) position = total;
    }
    // Elements are shown as "prefix:name", with the prefix cut at 32 bytes and the name at 48
    // bytes.
    if (auto* e = as_element(n)) {
        if (element_has_prefix(e)) {
            put_shown(out, cap, at, element_prefix(e), 32);
            put_shown(out, cap, at, ":", 1);
        }
        put_shown(out, cap, at, e->name ? std::string_view(e->name) : std::string_view(), 48);
    } else {
        put_shown(out, cap, at, kind_test(n->kind), 32);
    }
    // The index is added only when the step is ambiguous and 16 bytes are free. That room covers
    // "[", ten digits, "]" and the terminating 0.
    if (total > 1 && *at + 16 < cap)
        *at += static_cast<std::size_t>(std::snprintf(out + *at, cap - *at, "[%u]", position));
}

} // namespace

namespace {

// Any limit other than 0xFF is reported as US-ASCII.
OutputFaultKind beyond_encoding(uint32_t max_char) noexcept {
    return max_char == 0xFF ? OutputFaultKind::not_latin1 : OutputFaultKind::not_ascii;
}

} // namespace

// Printable ASCII is skipped one byte at a time. Control bytes and bytes from 0x80 up go through
// utf8_decode and is_xml_char. The first failure is returned: bad_utf8 carries the lead byte, the
// others carry the code point. With max_char 0 there is no encoding limit.
CharCheck check_chars(const char* s, std::size_t n, uint32_t max_char) noexcept {
    auto* p = reinterpret_cast<const unsigned char*>(s);
    auto* end = p + n;
    while (p < end) {
        unsigned char c = *p;
        if (c >= 0x20 && c < 0x80) {
            ++p;
            continue;
        }
        uint32_t cp = 0;
        std::size_t len = utf8_decode(p, end, &cp);
        if (!len) return {OutputFaultKind::bad_utf8, c};
        if (!is_xml_char(cp)) return {OutputFaultKind::bad_char, cp};
        if (max_char && cp > max_char) return {beyond_encoding(max_char), cp};
        p += len;
    }
    return {OutputFaultKind::none, 0};
}

// An empty name is refused under every rule. The HTML rule only looks for delimiters, so it
// neither decodes UTF-8 nor applies max_char.
CharCheck check_name(std::string_view name, NameRule rule, uint32_t max_char) noexcept {
    constexpr CharCheck kBad{OutputFaultKind::bad_name, 0};
    if (name.empty()) return kBad;
    auto* p = reinterpret_cast<const unsigned char*>(name.data());
    auto* end = p + name.size();
    if (rule == NameRule::html) {
        for (const unsigned char* q = p; q < end; ++q)
            if (html_delimiter(*q, q == p)) return {OutputFaultKind::bad_html_name, 0};
        return {OutputFaultKind::none, 0};
    }
    bool start = true;
    bool colon_seen = false;
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            // Under NameRule::name a colon is an ordinary name character, taken from the table.
            // Under ncname any colon is refused. Under any other rule one colon may join two
            // parts: for "a:b:c" the second colon gives bad_qname, and so does ":a".
            if (c == ':' && rule != NameRule::name) {
                // A colon only separates two non-empty NCNames.
                if (rule == NameRule::ncname || colon_seen || start)
                    return {OutputFaultKind::bad_qname, 0};
                colon_seen = true;
                // After the colon, the local part must begin with a NameStartChar again. For
                // example, "a:1" is refused as bad_name.
                start = true;
                ++p;
                continue;
            }
            if (!(kAsciiName.c[c] & (start ? kStart : kChar))) {
                // A name that is still an XML 1.0 Name is only refused for its colons.
                return kBad;
            }
            start = false;
            ++p;
            continue;
        }
        uint32_t cp = 0;
        std::size_t len = utf8_decode(p, end, &cp);
        if (!len || !(start ? is_name_start_code_point(cp) : is_name_code_point(cp))) return kBad;
        if (max_char && cp > max_char) return {beyond_encoding(max_char), cp};
        start = false;
        p += len;
    }
    // The name is known not to be empty here, so start can only still be set after a trailing
    // colon, as in "a:".
    if (start) return {OutputFaultKind::bad_qname, 0}; // ends with the colon
    return {OutputFaultKind::none, 0};
}

OutputFaultKind check_comment(std::string_view t, bool html) noexcept {
    if (html) {
        // HTML ends a comment at "-->" or "--!>", and at once after "<!--" for ">" or "->".
        if (t.starts_with(">") || t.starts_with("->") || contains(t, "-->") ||
            contains(t, "--!>") || t.ends_with("--") || t.ends_with("--!"))
            return OutputFaultKind::html_comment_close;
        return OutputFaultKind::none;
    }
    // In XML, "--" may not appear in a comment. A trailing "-" would run into the closing "-->".
    if (contains(t, "--")) return OutputFaultKind::comment_dashes;
    if (t.ends_with('-')) return OutputFaultKind::comment_dash_end;
    return OutputFaultKind::none;
}

OutputFaultKind check_pi_target(std::string_view t, bool html) noexcept {
    if (html) return OutputFaultKind::none; // checked as an HTML name by the caller
    // `| 0x20` folds ASCII upper case to lower case, so "XML" and "Xml" are reserved as well.
    // Longer targets such as "xml-stylesheet" pass.
    if (t.size() == 3 && (t[0] | 0x20) == 'x' && (t[1] | 0x20) == 'm' && (t[2] | 0x20) == 'l')
        return OutputFaultKind::pi_reserved;
    return OutputFaultKind::none;
}

OutputFaultKind check_pi_data(std::string_view d, bool html) noexcept {
    // HTML ends a processing instruction at its first '>', so any '>' is refused. XML output is
    // refused only for "?>".
    if (html) return contains(d, ">") ? OutputFaultKind::html_pi_close : OutputFaultKind::none;
    if (contains(d, "?>")) return OutputFaultKind::pi_close;
    // A parser reads white space after the target as the separator: leading white space
    // would be lost from the data.
    if (!d.empty() && (d[0] == ' ' || d[0] == '\t' || d[0] == '\n' || d[0] == '\r'))
        return OutputFaultKind::pi_leading_space;
    return OutputFaultKind::none;
}

bool is_encoding_name(std::string_view s) noexcept {
    // EncName ::= [A-Za-z] ([A-Za-z0-9._] | '-')*
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // Empty text fails, as does text that starts with a digit, such as "8859-1".
    if (s.empty() || !alpha(s[0])) return false;
    for (char c : s.substr(1))
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return false;
    return true;
}

bool is_version_number(std::string_view s) noexcept {
    // VersionNum ::= '1.' [0-9]+
    if (s.size() < 3 || s[0] != '1' || s[1] != '.') return false;
    for (char c : s.substr(2))
        if (c < '0' || c > '9') return false;
    return true;
}

// Empty text counts as white space.
bool is_white_space(std::string_view s) noexcept {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

void output_fault_message(const OutputFault& f, char* out, std::size_t cap) noexcept {
    // Nothing can be written, not even the terminating 0.
    if (cap == 0) return;
    std::size_t at = 0;
    out[0] = 0;
    if (f.node) {
        // The path from the top, at most kSteps steps (the nearest ones).
        constexpr int kSteps = 6;
        const MorvaneNode* steps[kSteps];
        int count = 0;
        bool cut = false;
        // Collects the node and its ancestors from the node upward. When more than kSteps exist,
        // only the nearest ones are kept and `cut` is set.
        for (const MorvaneNode* n = f.node; n; n = n->parent) {
            if (count == kSteps) {
                cut = true;
                break;
            }
            steps[count++] = n;
        }
        // For a node nine levels deep, for example, the message starts with "/..." followed by its
        // six nearest steps.
        if (cut) put_shown(out, cap, &at, "/...", 4);
        // steps holds the nearest node first, so it is read backwards to print the path from the
        // top.
        for (int i = count - 1; i >= 0; --i) {
            put_shown(out, cap, &at, "/", 1);
            put_step(out, cap, &at, steps[i]);
        }
        if (f.attribute) {
            put_shown(out, cap, &at, "/@", 2);
            put_shown(out, cap, &at, f.attribute->name ? f.attribute->name : "", 48);
        }
        put_shown(out, cap, &at, ": ", 2);
    }
    // A NULL fault text reads as empty, whatever the length field holds.
    std::string_view text(f.text ? f.text : "", f.text ? f.length : 0);
    auto quoted = [&](const char* before, const char* after) {
        put_shown(out, cap, &at, before, 64);
        put_shown(out, cap, &at, "'", 1);
        put_shown(out, cap, &at, text, 48);
        put_shown(out, cap, &at, "'", 1);
        put_shown(out, cap, &at, after, 128);
    };
    auto plain = [&](const char* s) { put_shown(out, cap, &at, s, 128); };
    // snprintf cuts a longer message to fit the 95 characters of buf.
    char buf[96];
    switch (f.kind) {
    case OutputFaultKind::none:
        // A fault of kind none means no writer refused the content, so the failure came from a
        // reserve.
        plain("memory allocation failed");
        break;
    case OutputFaultKind::bad_char:
        std::snprintf(buf, sizeof buf, "character U+%04X is not allowed in XML 1.0", f.value);
        plain(buf);
        break;
    case OutputFaultKind::bad_utf8:
        std::snprintf(buf, sizeof buf, "byte 0x%02X is not part of a UTF-8 character", f.value);
        plain(buf);
        break;
    case OutputFaultKind::not_latin1:
    case OutputFaultKind::not_ascii:
        std::snprintf(buf, sizeof buf,
                      "character U+%04X cannot be written in %s outside text and attribute values",
                      f.value, f.kind == OutputFaultKind::not_latin1 ? "ISO-8859-1" : "US-ASCII");
        plain(buf);
        break;
    case OutputFaultKind::bad_name:
        quoted("", " is not an XML name");
        break;
    case OutputFaultKind::bad_qname:
        quoted("", " is not a qualified name");
        break;
    case OutputFaultKind::bad_prefix:
        quoted("", " is not a namespace prefix");
        break;
    case OutputFaultKind::bad_html_name:
        quoted("", " is not an HTML name");
        break;
    case OutputFaultKind::comment_dashes:
        plain("comment contains '--'");
        break;
    case OutputFaultKind::comment_dash_end:
        plain("comment ends with '-'");
        break;
    case OutputFaultKind::pi_leading_space:
        plain("processing instruction data starts with white space, which XML reads as the "
              "separator");
        break;
    case OutputFaultKind::html_comment_close:
        plain("comment would close early in HTML ('-->', '--!>', or '>' at its start)");
        break;
    case OutputFaultKind::pi_reserved:
        quoted("processing instruction target ", " is reserved");
        break;
    case OutputFaultKind::pi_close:
        plain("processing instruction data contains '?>'");
        break;
    case OutputFaultKind::html_pi_close:
        plain("processing instruction contains '>', which ends it in HTML");
        break;
    case OutputFaultKind::text_outside_root:
        plain("text outside the root element is not white space");
        break;
    case OutputFaultKind::second_root:
        plain("a second top-level element: a document holds one root element");
        break;
    case OutputFaultKind::bad_encoding:
        quoted("encoding ", " is not an encoding name");
        break;
    case OutputFaultKind::bad_version:
        quoted("version ", " is not an XML version number");
        break;
    case OutputFaultKind::bad_public_id:
        std::snprintf(buf, sizeof buf, "public identifier holds the byte 0x%02X", f.value);
        plain(buf);
        break;
    case OutputFaultKind::system_id_quotes:
        plain("system identifier holds both quotation marks");
        break;
    case OutputFaultKind::html_doctype_id:
        plain("doctype identifier holds '>', which ends it in HTML");
        break;
    case OutputFaultKind::xmlns_attribute:
        quoted("attribute ", " would bind its prefix otherwise than the tree's declarations");
        break;
    case OutputFaultKind::duplicate_attribute:
        quoted("attribute ", " repeats the expanded name of another attribute of the element");
        break;
    case OutputFaultKind::indent_string:
        plain("indentation string is not white space");
        break;
    }
}

// Every fault kind is passed to edge_status under Status::no_memory, along with its message, which
// is cut to fit the 400-byte buffer. The result of edge_status is returned.
int output_refused(const char* call, const OutputFault& f) noexcept {
    char message[400];
    output_fault_message(f, message, sizeof message);
    return edge_status(Status::no_memory, call, message);
}

} // namespace morvane
