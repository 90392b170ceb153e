// The HTML parser's one-pass driver: finds markup with a byte search for '<', reads comments,
// DOCTYPEs, processing instructions, end tags and start tags with their attributes, raw text
// and RCDATA, and hands each construct at once to the tree rules. Plain character data without
// references or NUL bytes stays in the input copy; the '<' after it becomes its terminator.
#include "parse/html/tokenizer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/dom/node_build.h"
#include "core/text/scan.h"
#include "parse/html/charrefs.h"
#include "parse/html/completion.h"
#include "parse/html/foreign.h"
#include "parse/html/tag_rules.h"

namespace morvane::html {

namespace {

// The first `b` in [p, end), or NULL.
const char* find_byte(const char* p, const char* end, char b) noexcept {
    // scan_find_byte reports a miss as `end`. This turns that into NULL so that callers test a
    // single pointer.
    const char* hit = scan_find_byte(p, end, b);
    return hit == end ? nullptr : hit;
}

const char* skip_space(const char* q, const char* end) noexcept {
    while (q < end && is_space(static_cast<unsigned char>(*q))) ++q;
    return q;
}

// With nul_counts_as_space set, NUL bytes count as whitespace. The driver passes true for the
// leading-blank and frameset checks on raw pending text, and false where the checked bytes are
// text that has already become a node.
bool has_non_space(const char* a, const char* b, bool nul_counts_as_space) noexcept {
    for (; a < b; ++a) {
        const auto c = static_cast<unsigned char>(*a);
        if (!is_space(c) && !(nul_counts_as_space && c == 0)) return true;
    }
    return false;
}

// The text node of one run of character data, or NULL when the run yields no text.
MorvaneNode* text_node(HtmlParser& p, char* start, char* stop) noexcept {
    // An empty run yields no node.
    if (start >= stop) return nullptr;
    std::size_t n = static_cast<std::size_t>(stop - start);
    // A run with no '&' and no NUL needs no decoding. The node points straight into the input
    // copy, and the NUL written at `stop` overwrites the '<' of the markup that follows, after
    // that markup was found.
    const bool plain = !std::memchr(start, '&', n) && !std::memchr(start, '\0', n);
    if (plain) {
        // the run lies in the input copy and is read once: its line ends fold in place
        if (p.input_has_cr) stop = start + (n = fold_newlines(start, n));
        // Any non-space byte in html5 text clears frameset_ok.
        if (p.html5 && p.frameset_ok && has_non_space(start, stop, false)) p.frameset_ok = false;
        *stop = '\0';
        return text_node_wrap_bytes(p.document, start, n);
    }
    std::size_t kept = 0;
    char* text;
    const bool foreign = p.html5 && in_foreign_content(p);
    if (foreign) {
        // HTML: "in foreign content", a NUL byte becomes U+FFFD instead of being dropped
        text = decode_foreign_text(*p.arena, start, stop, p.html5, p.input_has_cr, &kept);
        if (!text) return nullptr;
    } else {
        // Outside foreign content, references are decoded and then NUL bytes are squeezed out in
        // place, with kept as the remaining length. For example "a", NUL, "b" becomes "ab" with
        // kept = 2, and the text is terminated again.
        std::size_t length = 0;
        text = decode_charrefs(*p.arena, start, stop, false, p.html5, p.input_has_cr, &length);
        if (!text) return nullptr;
        for (std::size_t i = 0; i < length; ++i)
            if (text[i] != '\0') text[kept++] = text[i];
        text[kept] = '\0';
    }
    // A run made only of dropped NUL bytes yields no node.
    if (kept == 0) return nullptr;
    // In foreign text, a three-byte match of the literal is stepped over as a unit (i += 2 plus
    // the loop's ++i), so it does not clear frameset_ok. Any other non-space byte clears it.
    if (p.html5 && p.frameset_ok) {
        for (std::size_t i = 0; i < kept && p.frameset_ok; ++i) {
            if (foreign && kept - i >= 3 && std::memcmp(text + i, "\xEF\xBF\xBD", 3) == 0) {
                i += 2;
                continue;
            }
            if (!is_space(static_cast<unsigned char>(text[i]))) p.frameset_ok = false;
        }
    }
    return text_node_wrap_bytes(p.document, text, kept);
}

// Reads (element given) or only scans (element NULL) the attributes of a start tag from `q`.
// Returns the byte after the tag's '>', or NULL when the input ends first.
const char* read_attributes(HtmlParser& p, const char* q, const char* end, MorvaneElement* element,
                            bool* self_closing, uint8_t ns = kNsHtml) {
    // With element NULL the function only finds where the tag ends; start_tag and raw_text use
    // this as a lookahead. seen stays empty until the element holds 16 attributes.
    HashSet<std::string_view> seen; // names of a tag with many attributes
    for (;;) {
        q = skip_space(q, end);
        if (q >= end) return nullptr;
        if (*q == '>') return q + 1;
        // "/>" ends a self-closing tag. A lone '/' is skipped like whitespace, so "<br/ >" is not
        // self-closing.
        if (*q == '/') {
            if (q + 1 < end && q[1] == '>') {
                if (self_closing) *self_closing = true;
                return q + 2;
            }
            ++q;
            continue;
        }
        const char* name = q;
        while (q < end && is_attribute_name_byte(static_cast<unsigned char>(*q))) ++q;
        // A byte that starts no name is skipped by itself, so each pass of the loop advances.
        if (q == name) {
            ++q; // a stray '='
            continue;
        }
        const char* name_end = q;
        const char* value = nullptr;
        const char* value_end = nullptr;
        const char* after = skip_space(q, end);
        // A quoted value runs to the matching quote, or to the end of input when there is none. An
        // unquoted value runs to whitespace or '>', so "a=b/>" gives the value "b/" and a tag that
        // is not self-closing.
        if (after < end && *after == '=') {
            q = skip_space(after + 1, end);
            if (q < end && (*q == '"' || *q == '\'')) {
                const char quote = *q++;
                value = q;
                const char* close = find_byte(q, end, quote);
                value_end = close ? close : end;
                q = close ? close + 1 : end;
            } else {
                value = q;
                while (q < end && !is_space(static_cast<unsigned char>(*q)) && *q != '>') ++q;
                value_end = q;
            }
        }
        // In scan mode nothing is stored; only the position advances.
        if (!element) continue;
        const std::size_t name_length = static_cast<std::size_t>(name_end - name);
        // The lower-cased name is kept in the arena because the attribute refers to it. If the
        // allocation fails, the attribute is dropped.
        char* lower = static_cast<char*>(p.arena->alloc(name_length + 1));
        if (!lower) continue;
        for (std::size_t i = 0; i < name_length; ++i) lower[i] = ascii_lower(name[i]);
        lower[name_length] = '\0';
        const std::string_view key(lower, name_length);
        // the first of duplicate names wins (HTML: "duplicate-attribute" parse error); a tag
        // with many attributes is checked through a hash set
        bool duplicate = false;
        // Below 16 attributes, duplicates are found by walking the list. From 16 on, the set is
        // seeded once with the existing names, and each new key is then checked by its insert.
        if (element->attribute_count < 16) {
            for (const MorvaneAttribute* a = element->first_attribute; a && !duplicate; a = a->next)
                duplicate = std::string_view(a->name, a->name_length) == key;
        } else {
            if (seen.empty())
                for (const MorvaneAttribute* a = element->first_attribute; a; a = a->next)
                    seen.emplace(a->name, a->name_length);
            duplicate = !seen.insert(key).second;
        }
        if (duplicate) continue;
        std::string_view decoded;
        // Values decode with the attribute flag set. An attribute without '=' stores an empty
        // value. A decode failure drops the attribute.
        if (value) {
            std::size_t n = 0;
            char* v =
                decode_charrefs(*p.arena, value, value_end, true, p.html5, p.input_has_cr, &n);
            if (!v) continue;
            decoded = {v, n};
        } else {
            decoded = {"", 0};
        }
        // HTML elements keep the lower-cased name. Foreign ones take the adjusted name when there
        // is one, and a namespace is attached to the attribute just appended when that name has
        // one.
        if (ns == kNsHtml) {
            append_attribute(p, element, key, decoded);
            continue;
        }
        // HTML: "adjust SVG attributes", "adjust MathML attributes", "adjust foreign attributes"
        const std::string_view adjusted = adjust_foreign_attribute(ns, key);
        const std::string_view stored = adjusted.empty() ? key : adjusted;
        if (!append_attribute(p, element, stored, decoded)) continue;
        if (const char* uri = foreign_attribute_namespace(stored))
            (void)attribute_give_namespace(element_last_attribute(element), uri);
    }
}

// "</" + name (any case) + TAB, LF, CR, SPACE, '/' or '>' from q on; the '<' or end.
const char* find_end_tag(const char* q, const char* end, std::string_view name) noexcept {
    // Each '<' is tested for "/" + name + a terminator byte. The test needs the byte after the
    // name inside the input, so a closing tag cut off right after its name is not found and the
    // text runs to end.
    while (q < end) {
        const char* lt = find_byte(q, end, '<');
        if (!lt) return end;
        const char* n = lt + 2;
        if (n + name.size() < end && lt[1] == '/' && ascii_ieq({n, name.size()}, name)) {
            const char t = n[name.size()];
            if (t == '\t' || t == '\n' || t == '\r' || t == ' ' || t == '/' || t == '>') return lt;
        }
        q = lt + 1;
    }
    return end;
}

// `| 0x20` folds ASCII upper-case letters to lower case, so 'A'..'F' and 'a'..'f' both pass.
constexpr bool is_hex_digit(unsigned char c) noexcept {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// HTML: the line feed right after a pre, listing or textarea start tag is dropped, also when a
// numeric reference to U+000A ("&#10;", "&#x0A;", leading zeros allowed) writes it. The bytes
// to skip at q: 0 or the length of the line feed or reference.
std::size_t leading_line_feed(const char* q, const char* end) noexcept {
    // A raw LF skips one byte. A CR skips one byte, or two when it starts a CRLF pair.
    if (q < end && *q == '\n') return 1;
    if (q < end && *q == '\r') return q + 1 < end && q[1] == '\n' ? 2 : 1; // folds to one LF
    // Five bytes is the shortest reference form, "&#10;".
    if (end - q < 5 || q[0] != '&' || q[1] != '#') return 0;
    const char* d = q + 2;
    const bool hex = *d == 'x' || *d == 'X';
    if (hex) ++d;
    const char* digits = d;
    // value stops growing once it passes 0xFFFF, so long digit runs cannot overflow, and such a
    // value never equals 10. "&#x0A;" gives value 10 with d at ';', so 6 bytes are skipped;
    // "&#0010;" skips 7.
    uint32_t value = 0;
    while (d < end && (hex ? is_hex_digit(static_cast<unsigned char>(*d)) : (*d >= '0' && *d <= '9'))) {
        const unsigned char c = static_cast<unsigned char>(*d);
        const uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10u;
        value = value > 0xFFFF ? value : value * (hex ? 16 : 10) + digit;
        ++d;
    }
    if (d == digits || value != 10 || d >= end || *d != ';') return 0;
    return static_cast<std::size_t>(d + 1 - q);
}

// Holds the bounds of the input copy. Each handler takes the position of '<' and stores in *next
// where scanning resumes. finished ends the main loop and skips its final text flush.
struct Driver {
    HtmlParser& p;
    char* begin;
    char* end;
    bool finished = false; // parsing ends after the current construct

    void comment(char* lt, const char** next);
    void doctype(char* lt, const char** next);
    void markup_declaration(char* lt, const char** next);
    void processing_instruction(char* lt, const char** next);
    void end_tag(char* lt, const char** next);
    void start_tag(char* lt, const char** next);
    const char* raw_text(const StartTag& tag, const char* q);
    void place_comment(MorvaneNode* c);
};

// Before content starts in html5 mode, comments collect in early. Before the body ends, they go
// into the tree. After the body, they go into the tree when content_after_body is set (and are
// remembered), go to tail after the html end tag, go into the tree under an explicit html tag, and
// otherwise go to top.
void Driver::place_comment(MorvaneNode* c) {
    if (p.html5 && !p.content_started) {
        append_to(p.early, c);
    } else if (!p.after_body) {
        insert_node(p, c);
    } else if (p.content_after_body) {
        insert_node(p, c);
        p.after_body_comment = c;
    } else if (p.after_html) {
        append_to(p.tail, c);
    } else if (!p.open.empty() && p.html_tag_explicit) {
        insert_node(p, c);
    } else {
        append_to(p.top, c);
    }
}

// The comment text starts after "<!--". "<!-->" and "<!--->" end at once with empty text.
// Otherwise the text ends at "-->" or "--!>". An unterminated comment runs to end of input minus
// its trailing dashes, so "<!--a--" yields "a".
void Driver::comment(char* lt, const char** next) {
    flush_pending_text(p, TextFlush::reconstruct);
    const char* body = lt + 4;
    const char* text_end;
    if (body < end && *body == '>') {
        text_end = body;
        *next = body + 1;
    } else if (end - body >= 2 && body[0] == '-' && body[1] == '>') {
        text_end = body;
        *next = body + 2;
    } else {
        text_end = nullptr;
        // find_byte jumps to the next '-'; the loop's ++q then moves past it when no ending
        // follows.
        for (const char* q = body; q + 1 < end; ++q) {
            q = find_byte(q, end, '-');
            if (!q || q + 1 >= end) break;
            if (q[1] != '-') continue;
            if (q + 2 < end && q[2] == '>') {
                text_end = q;
                *next = q + 3;
                break;
            }
            if (q + 3 < end && q[2] == '!' && q[3] == '>') {
                text_end = q;
                *next = q + 4;
                break;
            }
        }
        if (!text_end) {
            text_end = end;
            while (text_end > body && text_end[-1] == '-') --text_end;
            *next = end;
        }
    }
    // The text is copied into the arena, and an allocation failure drops the comment.
    std::size_t n = 0;
    const char* text = copy_replace_nul(*p.arena, body, static_cast<std::size_t>(text_end - body),
                                        p.input_has_cr, &n);
    if (!text) return;
    if (TextLeafNode* c = comment_node_new(p.document, text, n)) place_comment(c);
}

// An unterminated quote yields the rest of the input and returns end.
const char* read_quoted(const char* q, const char* end, std::string_view* out) noexcept {
    const char quote = *q++;
    const char* close = find_byte(q, end, quote);
    const char* stop = close ? close : end;
    *out = {q, static_cast<std::size_t>(stop - q)};
    return close ? close + 1 : end;
}

// *next is first set past the first '>' so that a skipped DOCTYPE still advances. It is set again
// at the end, because a quoted identifier may hold a '>'.
void Driver::doctype(char* lt, const char** next) {
    flush_pending_text(p, TextFlush::reconstruct);
    const char* gt = find_byte(lt, end, '>');
    *next = gt ? gt + 1 : end;
    // A second DOCTYPE, one after content started, or one inside noscript in head is skipped.
    if (p.document->doctype || p.content_started || in_head_noscript(p)) return;
    // lt + 9 steps over "<!doctype".
    const char* q = skip_space(lt + 9, end);
    const char* name = q;
    while (q < end && !is_space(static_cast<unsigned char>(*q)) && *q != '>') ++q;
    std::string_view name_text(name, static_cast<std::size_t>(q - name));
    std::string_view public_id, system_id;
    bool have_public = false, have_system = false;
    // "public" expects a public identifier, after which a quoted string fills it and then expects
    // a system identifier; "system" expects a system identifier. Quotes with nothing pending are
    // stepped over byte by byte. For example 'PUBLIC "a" "b"' gives public "a" and system "b".
    enum { none, want_public, want_system } pending = none;
    while (q < end && *q != '>') {
        if (end - q >= 6 && ascii_ieq({q, 6}, "public")) {
            pending = want_public;
            q += 6;
        } else if (end - q >= 6 && ascii_ieq({q, 6}, "system")) {
            pending = want_system;
            q += 6;
        } else if ((*q == '"' || *q == '\'') && pending != none) {
            std::string_view s;
            q = read_quoted(q, end, &s);
            if (pending == want_public && !have_public) {
                public_id = s;
                have_public = true;
                pending = want_system;
            } else if (!have_system) {
                system_id = s;
                have_system = true;
                pending = none;
            }
        } else {
            ++q;
        }
    }
    *next = q < end ? q + 1 : end;
    // The non-html5 mode drops a DOCTYPE without a name. html5 keeps it and lower-cases the name.
    if (!p.html5 && name_text.empty()) return;
    auto* dt = p.arena->make<MorvaneDoctype>();
    if (!dt) return;
    dt->kind = NodeKind::doctype;
    dt->parent.set_document(p.document);
    char* n = p.arena->copy(name_text);
    if (!n) return;
    if (p.html5)
        for (char* c = n; *c; ++c) *c = ascii_lower(*c);
    dt->name = n;
    // identifiers are copies of the input: their line ends fold in the copy
    auto id_copy = [&](std::string_view id) -> char* {
        char* c = p.arena->copy(id);
        if (c && p.input_has_cr) c[fold_newlines(c, id.size())] = '\0';
        return c;
    };
    // Empty identifiers stay unset. If any copy fails, the DOCTYPE is not attached to the
    // document.
    if (have_public && !public_id.empty() && !(dt->public_id = id_copy(public_id))) return;
    if (have_system && !system_id.empty() && !(dt->system_id = id_copy(system_id))) return;
    p.document->doctype = dt;
}

void Driver::markup_declaration(char* lt, const char** next) {
    flush_pending_text(p, TextFlush::reconstruct);
    // In html5 foreign content, "<![CDATA[" starts text that runs to "]]>" or to the end of input.
    // The loop tests each ']' for two following bytes "]>".
    if (p.html5 && text_namespace(p) != kNsHtml && end - lt >= 9 &&
        std::memcmp(lt + 2, "[CDATA[", 7) == 0) {
        // HTML: a CDATA section in foreign content is text
        const char* body = lt + 9;
        const char* close = body;
        while ((close = find_byte(close, end, ']')) && !(end - close >= 3 && close[1] == ']' && close[2] == '>'))
            ++close;
        const char* stop = close ? close : end;
        *next = close ? close + 3 : end;
        std::size_t n = 0;
        if (stop > body)
            if (char* text = copy_replace_nul(*p.arena, body, static_cast<std::size_t>(stop - body),
                                              p.input_has_cr, &n))
                if (MorvaneNode* t = text_node_wrap_bytes(p.document, text, n)) insert_node(p, t);
        return;
    }
    // Any other declaration runs to the next '>'. The non-html5 mode drops it, and html5 keeps it
    // as a bogus comment starting after "<!".
    const char* gt = find_byte(lt, end, '>');
    const char* stop = gt ? gt : end;
    *next = gt ? gt + 1 : end;
    if (!p.html5) return;
    const char* body = lt + 2;
    if (stop - body >= 7 && ascii_ieq({body, 7}, "doctype")) return; // a refused DOCTYPE
    insert_bogus_comment(p, body, static_cast<std::size_t>(stop - body));
}

// In html5 mode the whole "<?...>" becomes a bogus comment that starts with the '?'. Otherwise the
// target runs to the first whitespace and the data runs to the first '>', so "<?xml v?>" gives
// target "xml" and data "v?".
void Driver::processing_instruction(char* lt, const char** next) {
    flush_pending_text(p, TextFlush::reconstruct);
    const char* gt = find_byte(lt, end, '>');
    const char* stop = gt ? gt : end;
    *next = gt ? gt + 1 : end;
    if (p.html5) {
        insert_bogus_comment(p, lt + 1, static_cast<std::size_t>(stop - lt - 1));
        return;
    }
    const char* target = lt + 2;
    const char* q = target;
    while (q < stop && !is_space(static_cast<unsigned char>(*q))) ++q;
    std::string_view target_text(target, static_cast<std::size_t>(q - target));
    q = skip_space(q, stop);
    std::string_view data(q, static_cast<std::size_t>(stop - q));
    if (PiNode* pi = pi_node_new(p.document, target_text, data)) insert_node(p, pi);
}

// The html5 checks come first. "</" at the very end becomes literal text. A non-letter after "</"
// makes a bogus comment up to '>', and "</>" makes nothing. With no '>' left, the tag and
// everything after it are dropped.
void Driver::end_tag(char* lt, const char** next) {
    const char* q = lt + 2;
    if (p.html5) {
        if (q >= end) { // "</" ends the input: it is text
            flush_pending_text(p, TextFlush::table_aware);
            if (MorvaneNode* t = new_text(p, "</", 2)) insert_node(p, t);
            *next = end;
            return;
        }
        if (!is_alpha(static_cast<unsigned char>(*q))) {
            flush_pending_text(p, TextFlush::reconstruct);
            const char* gt = find_byte(q, end, '>');
            *next = gt ? gt + 1 : end;
            if (*q != '>') insert_bogus_comment(p, q, static_cast<std::size_t>((gt ? gt : end) - q));
            return;
        }
        if (!find_byte(q, end, '>')) {
            flush_pending_text(p, TextFlush::table_aware);
            finished = true;
            return;
        }
        // Whitespace-only text before the first content is discarded, so it never becomes a node.
        if (!p.content_started && !has_non_space(p.text_start, p.text_end, true))
            p.text_start = p.text_end;
    }
    p.content_started = true;
    // The name ends at whitespace, '>' or '/'. Anything after it up to '>' is skipped, so end-tag
    // attributes have no effect.
    const char* name = q;
    while (q < end && !is_space(static_cast<unsigned char>(*q)) && *q != '>' && *q != '/') ++q;
    const std::size_t n = static_cast<std::size_t>(q - name);
    const char* gt = find_byte(q, end, '>');
    *next = gt ? gt + 1 : end;
    // the name as written is read before the pending text's terminator is written over '<'
    char small[64];
    // Names under 64 bytes are lowered in a stack buffer, longer ones in the arena. Neither is
    // terminated, because the name is passed with its length.
    char* lower = n < sizeof small ? small : static_cast<char*>(p.arena->alloc(n + 1));
    if (!lower) {
        finished = true;
        return;
    }
    for (std::size_t i = 0; i < n; ++i) lower[i] = ascii_lower(name[i]);
    // Pending text is placed before the rules run, so it lands inside the elements the end tag
    // then closes.
    flush_pending_text(p, TextFlush::table_aware);
    end_tag_rules(p, {lower, n}, {name, n});
}

// Only script and style, plus the listed html5 elements, have raw text. For any other tag, q is
// returned unchanged.
const char* Driver::raw_text(const StartTag& tag, const char* q) {
    const std::string_view n = tag.name;
    const bool script = n == "script", style = n == "style";
    const bool decode = p.html5 && (n == "title" || n == "textarea");
    if (!script && !style &&
        !(p.html5 && (n == "plaintext" || n == "noframes" || decode || n == "iframe" ||
                      n == "noembed" || n == "xmp")))
        return q;
    const char* stop;
    // plaintext runs to the end of input. An html5 script ends where script_end_scan says. Every
    // other element ends at its matching end tag, found case-insensitively.
    if (n == "plaintext")
        stop = end;
    else if (script && p.html5)
        stop = script_end_scan(q, end);
    else
        stop = find_end_tag(q, end, n);
    const char* text = q;
    // textarea drops its leading line feed here; pre and listing drop theirs in start_tag.
    if (n == "textarea") text += leading_line_feed(text, stop);
    MorvaneElement* target = tag.element;
    // plaintext text goes to the current node after formatting reconstruction, not necessarily to
    // tag.element.
    if (n == "plaintext") {
        reconstruct_formatting(p);
        target = p.current();
    }
    MorvaneNode* node = nullptr;
    std::size_t length = static_cast<std::size_t>(stop - text);
    if (length > 0) {
        // title and textarea decode references. html5 text containing NUL bytes is copied with
        // them replaced. All other text stays in place, like plain character data.
        if (decode) {
            std::size_t m = 0;
            if (char* d = decode_charrefs(*p.arena, text, stop, false, true, p.input_has_cr, &m);
                d && m > 0)
                node = text_node_wrap_bytes(p.document, d, m);
        } else if (p.html5 && std::memchr(text, '\0', length)) {
            std::size_t m = 0;
            if (char* d = copy_replace_nul(*p.arena, text, length, p.input_has_cr, &m))
                node = text_node_wrap_bytes(p.document, d, m);
        } else {
            // in place, the text's line ends folded in the input copy (read once); the closing
            // tag's '<', or the copy's final NUL, ends it
            char* in_copy = const_cast<char*>(text);
            if (p.input_has_cr) length = fold_newlines(in_copy, length);
            node = text_node_wrap_bytes(p.document, text, length);
            // The terminator can overwrite the closing tag's '<'. That is harmless here because
            // the closing tag is read from stop + 2 onward.
            in_copy[length] = '\0';
        }
    }
    if (node && target) append_to(target, node);
    // Without a closing tag the element is popped and parsing resumes at the end of input.
    if (stop >= end) {
        p.pop();
        return end;
    }
    // the closing tag, to its '>' (quoted values skipped)
    const char* after = read_attributes(p, stop + 2 + n.size(), end, nullptr, nullptr);
    // start_tag calls raw_text only while tag.element is the current node, so this pop removes
    // that element.
    p.pop();
    return after ? after : end;
}

void Driver::start_tag(char* lt, const char** next) {
    const char* q = lt + 1;
    if (p.html5) {
        // Whitespace-only text before the first content is discarded.
        if (!p.content_started && !has_non_space(p.text_start, p.text_end, true))
            p.text_start = p.text_end;
    }
    p.content_started = true;
    // Non-space pending text clears frameset_ok. NUL bytes count as space for this check.
    if (p.html5 && p.frameset_ok && has_non_space(p.text_start, p.text_end, true))
        p.frameset_ok = false;
    const char* name = q;
    while (q < end && !is_space(static_cast<unsigned char>(*q)) && *q != '>' && *q != '/') ++q;
    const char* name_end = q;
    // A lookahead scan, run before any rule, finds out whether the tag is terminated. An
    // unterminated tag makes no element, and the parse stops after the pending text is placed.
    if (p.html5 && !read_attributes(p, name_end, end, nullptr, nullptr)) {
        // the input ends inside the tag: the tag and the rest are dropped
        flush_pending_text(p, TextFlush::table_aware);
        finished = true;
        return;
    }
    const std::size_t n = static_cast<std::size_t>(name_end - name);
    char* lower = static_cast<char*>(p.arena->alloc(n + 1));
    if (!lower) {
        finished = true;
        return;
    }
    for (std::size_t i = 0; i < n; ++i) lower[i] = ascii_lower(name[i]);
    lower[n] = '\0';
    StartTag tag;
    tag.name = {lower, n};
    // html5 treats "image" as "img" from here on, for id lookup and for every rule.
    if (p.html5 && tag.name == "image") tag.name = "img";
    tag.id = element_lookup(tag.name);
    tag.attributes = name_end;
    tag.end = end;
    // A hidden input is detected from the raw attributes and does not clear frameset_ok.
    p.input_hidden = p.html5 && tag.id == kInput && input_is_hidden(name_end, end);
    // Only ids inside the element table are looked up. Rows flagged kRowClearsFramesetOk clear
    // frameset_ok.
    if (p.html5 && p.frameset_ok && tag.id < kElementCount &&
        (kElementTable[tag.id].flags & kRowClearsFramesetOk) && !p.input_hidden)
        p.frameset_ok = false;
    switch (start_tag_rules(p, tag)) {
    case StartResult::stop: finished = true; return;
    case StartResult::ignored: {
        // An ignored tag's attributes are only scanned to find where the tag ends.
        const char* after = read_attributes(p, name_end, end, nullptr, nullptr);
        *next = after ? after : end;
        return;
    }
    case StartResult::created: break;
    }
    // tag.ns chooses between plain storage and foreign attribute adjustment.
    const char* after = read_attributes(p, name_end, end, tag.element, &tag.self_closing, tag.ns);
    after = after ? after : end;
    // HTML mode reads the self-closing flag of foreign elements only
    const bool closed = tag.self_closing && !(p.html5 && tag.ns == kNsHtml);
    // Raw text applies only when the new element is current and in the HTML namespace, so a style
    // inside svg is parsed as markup.
    if (!closed && p.current() == tag.element && p.open.back().ns == kNsHtml)
        after = raw_text(tag, after);
    start_tag_after(p, tag);
    // The line feed after a pre or listing start tag is skipped by moving `after` past it, so the
    // next text run starts later.
    if (p.html5 && !closed && tag.ns == kNsHtml && (tag.id == kPre || tag.id == kListing))
        after += leading_line_feed(after, end);
    *next = after;
}

} // namespace

void flush_pending_text(HtmlParser& p, TextFlush how) {
    // text_start moves to text_end before the node is made, so each run is consumed once even when
    // it yields no node.
    if (p.text_start >= p.text_end) return;
    char* start = p.text_start;
    char* stop = p.text_end;
    p.text_start = p.text_end;
    MorvaneNode* node = text_node(p, start, stop);
    if (!node) return;
    bool reconstruct = how == TextFlush::reconstruct;
    // With table_aware, formatting is reconstructed unless the current node is a table part in
    // html5 mode and the text is all whitespace. For example the blank text in "<table> <tr>"
    // reopens nothing.
    if (how == TextFlush::table_aware) {
        reconstruct = true;
        if (p.html5 && !p.open.empty() && p.open.back().ns == kNsHtml &&
            is_table_section_id(p.open.back().id)) {
            auto* t = static_cast<TextNode*>(node);
            reconstruct = !text_is_space({text_content(t), t->length}, true);
        }
    }
    // Reconstruction comes before insertion, so the text goes into the reopened formatting
    // elements.
    if (reconstruct) reconstruct_formatting(p);
    insert_node(p, node);
}

Status parse(const char* data, std::size_t length, bool html5, MorvaneDocument** out) {
    *out = nullptr;
    // Sized from the input (ten bytes per input byte covers nodes, names and decoded text),
    // with a small base so that tiny documents take no large block, and a cap so that a huge
    // input grows the arena instead of asking for gigabytes at once.
    constexpr std::size_t kBase = 16 * 1024, kMaxFirstBlock = std::size_t{64} << 20;
    // Length 1000 gives a first block of 26,384 bytes (10,000 + 16,384). Lengths above 6,709,248
    // get the 64 MiB cap, and this test also keeps length * 10 from overflowing.
    const std::size_t capacity =
        length > (kMaxFirstBlock - kBase) / 10 ? kMaxFirstBlock : length * 10 + kBase;
    MorvaneDocument* doc = document_new(capacity);
    if (!doc) return Status::no_memory;
    doc->html = 1;
    // The guard frees the document on every early return or exception. It is cleared only once the
    // document passes to *out.
    struct Guard {
        MorvaneDocument* doc;
        ~Guard() {
            if (doc) document_free(doc);
        }
    } guard{doc};

    HtmlParser p;
    p.document = doc;
    p.arena = doc->arena;
    p.html5 = html5;
    // Each holder is a "#chain" element that collects nodes kept outside the tree, such as the
    // comments place_comment routes there. A failure becomes bad_alloc so that the catch maps it
    // to no_memory.
    auto holder = [&]() {
        MorvaneElement* e = element_new_stored(doc, 0, "#chain", 6, 0);
        if (!e) throw std::bad_alloc();
        return e;
    };
    try {
        p.top = holder();
        p.early = holder();
        p.tail = holder();
        // The parser works on this arena copy and never writes to `data`. The extra byte
        // terminates the last run, and terminators written over '<' bytes end the runs inside it.
        auto* copy = static_cast<char*>(doc->arena->alloc(length + 1));
        if (!copy) return Status::no_memory;
        if (length) std::memcpy(copy, data, length);
        copy[length] = '\0';
        // most inputs hold no CR at all: then no run needs a look for line ends to fold
        p.input_has_cr = html5 && length && std::memchr(copy, '\r', length);

        Driver d{p, copy, copy + length};
        char* pos = copy;
        p.text_start = copy;
        // Each '<' ends the pending text at text_end before its handler runs, and the next text
        // run starts where the handler stopped. A '<' as the last byte ends the loop and stays
        // part of the final text.
        while (pos < d.end && !d.finished) {
            char* lt = const_cast<char*>(find_byte(pos, d.end, '<'));
            if (!lt || lt + 1 >= d.end) break;
            const unsigned char c = static_cast<unsigned char>(lt[1]);
            const char* next = nullptr;
            p.text_end = lt;
            if (c == '!') {
                if (d.end - lt >= 4 && lt[2] == '-' && lt[3] == '-')
                    d.comment(lt, &next);
                else if (d.end - lt >= 9 && ascii_ieq({lt + 2, 7}, "doctype"))
                    d.doctype(lt, &next);
                else
                    d.markup_declaration(lt, &next);
            } else if (c == '?') {
                d.processing_instruction(lt, &next);
            } else if (c == '/') {
                d.end_tag(lt, &next);
            } else if (p.html5 ? is_alpha(c) : (is_alnum(c) || c == '_' || c == ':')) {
                // HTML: "tag open state", only an ASCII letter starts a tag name
                d.start_tag(lt, &next);
            } else {
                // In html5 mode only an ASCII letter starts a tag, while the other mode also
                // accepts digits, '_' and ':'. Any other '<' stays in the pending text, and the
                // search resumes after it.
                pos = lt + 1; // a '<' that starts no markup is character data
                continue;
            }
            if (d.finished) break;
            pos = const_cast<char*>(next);
            p.text_start = pos;
        }
        if (!d.finished) {
            // end of input: the pending text
            p.text_end = d.end;
            // After the html end tag in frameset mode, trailing text containing non-space is
            // dropped, and whitespace-only text is kept.
            if (p.html5 && p.after_html && p.frameset_mode && has_non_space(p.text_start, p.text_end, false)) {
                p.text_start = p.text_end;
            }
            // The final run is placed without reconstruction when a closed table asked for it
            // through no_trailing_reconstruct.
            flush_pending_text(p, p.no_trailing_reconstruct ? TextFlush::plain : TextFlush::reconstruct);
        }
        // assemble_document builds the final tree. A failure status is returned, and the guard
        // frees the document.
        MORVANE_TRY(assemble_document(p));
    } catch (const std::bad_alloc&) {
        return Status::no_memory;
    }
    guard.doc = nullptr;
    *out = doc;
    return Status::ok;
}

} // namespace morvane::html
