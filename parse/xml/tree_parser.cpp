// The tree parser's set-up, main loop, end tags, end of input and failure reporting.
// Start tags, character data and declarations are read in tree_parser_markup.cpp.
#include "parse/xml/tree_parser.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/dom/prolog.h"
#include "core/runtime/thread_state.h"
#include "parse/xml/tree_parser_internal.h"
#include "core/runtime/heap.h"
#include "core/text/entity_refs.h"
#include "core/text/scan.h"

namespace morvane::parse {

bool TreeParser::fail(const char* at, const char* format, ...) {
    if (error_at) return false; // the first error stands
    error_at = at ? at : cur;
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    return false;
}

bool TreeParser::limit_hit(const char* at, const char* format, ...) {
    if (error_at) return false; // the first error stands
    limit = true;
    error_at = at ? at : cur;
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    return false;
}

void TreeParser::diag(int kind, const char* format, ...) {
    if (diagnostic_count > kMaxDiagnostics) return;
    if (diagnostic_count++ == kMaxDiagnostics) {
        diag_append(doc, kind, nullptr, "Too many diagnostics: further ones are not recorded");
        return;
    }
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    diag_append(doc, kind, nullptr, "%s", text);
}

const char* bad_name_char(const char* s, std::size_t n, bool token) noexcept {
    auto* p = reinterpret_cast<const unsigned char*>(s);
    auto* end = p + n;
    if (p == end) return s;
    uint8_t wanted = token ? kNameOnlyBit : kNameStartBit;
    while (p < end) {
        std::size_t len = 1;
        bool ok;
        if (*p < 0x80) {
            ok = kClasses.bits[*p] & wanted;
        } else {
            uint32_t cp = 0;
            len = utf8_decode(p, end, &cp);
            ok = len &&
                 (wanted == kNameStartBit ? is_name_start_code_point(cp) : is_name_code_point(cp));
        }
        if (!ok) return reinterpret_cast<const char*>(p);
        wanted = kNameOnlyBit; // ASCII name starts carry this bit too
        p += len;
    }
    return nullptr;
}

bool TreeParser::check_name(const char* s, std::size_t n) {
    const char* bad = bad_name_char(s, n);
    if (!bad) return true;
    return fail(bad, "'%.*s' is not an XML name", static_cast<int>(n > 80 ? 80 : n), s);
}

bool TreeParser::no_memory(const char* at) {
    out_of_memory = true;
    return fail(at, "out of memory");
}

namespace {

// Number of bytes of one valid UTF-8 character at p that is an XML 1.0 Char, 0 when invalid.
std::size_t xml_char_length(const unsigned char* p, const unsigned char* end) noexcept {
    unsigned char c = p[0];
    if (c < 0x80) return (c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0D) ? 1 : 0;
    std::size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    if (cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

// Strict mode: the whole input must be UTF-8 made of XML Chars. ASCII runs go eight bytes at a
// time.
const char* first_bad_char(const char* text, std::size_t length) noexcept {
    auto* p = reinterpret_cast<const unsigned char*>(text);
    auto* end = p + length;
    while (p < end) {
        if (end - p >= 8) {
            const uint64_t w = swar::load(reinterpret_cast<const char*>(p));
            // no high bit and every byte >= 0x20
            if ((w & swar::kHigh) == 0 && !swar::has_byte_below(w, 0x20)) {
                p += 8;
                continue;
            }
        }
        std::size_t n = xml_char_length(p, end);
        if (!n) return reinterpret_cast<const char*>(p);
        p += n;
    }
    return nullptr;
}

// Why the character at p failed xml_char_length: a code point XML does not allow, or bytes
// that are no UTF-8 sequence.
void describe_bad_char(const char* at, const char* end, char* out, std::size_t size) noexcept {
    auto* p = reinterpret_cast<const unsigned char*>(at);
    auto* e = reinterpret_cast<const unsigned char*>(end);
    unsigned char c = p[0];
    std::size_t n = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    bool sequence = n != 0 && static_cast<std::size_t>(e - p) >= n;
    for (std::size_t i = 1; sequence && i < n; ++i) {
        sequence = (p[i] & 0xC0) == 0x80;
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (sequence && cp >= kMin[n] && cp <= 0x10FFFF && !(n == 3 && cp >= 0xD800 && cp <= 0xDFFF))
        std::snprintf(out, size, "character U+%04X is not allowed in XML 1.0",
                      static_cast<unsigned>(cp));
    else
        std::snprintf(out, size, "byte 0x%02X begins no valid UTF-8 sequence",
                      static_cast<unsigned>(c));
}

// Whether n bytes at a and b are equal; both lie in the parse copy, whose zero tail makes
// reading whole words past them safe.
inline bool same_name(const char* a, const char* b, std::size_t n) noexcept {
    for (; n >= 8; n -= 8, a += 8, b += 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return false;
    }
    if (n == 0) return true;
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return ((x ^ y) & ((uint64_t{1} << (8 * n)) - 1)) == 0;
}

} // namespace

void TreeParser::forget_open_name(const MorvaneElement* e) {
    auto it = open_names.find(std::string_view(e->name, e->name_length));
    if (it != open_names.end() && --it->second == 0) open_names.erase(it);
}

inline void TreeParser::close_top(const char* after) {
    OpenElement& o = stack.back();
    if (recover) forget_open_name(o.element);
    // elements read from entity replacement texts have no positions (start_end 0)
    if (positions && o.element->start_end) o.element->end_end = static_cast<uint32_t>(offset(after));
    stack.pop_back();
}

inline bool TreeParser::end_tag_repeating(char* lt) {
    // The holder of a fragment is no element of the caller's text: no end tag closes it.
    if (stack.size() == (holder ? 1u : 0u)) return false;
    char* name = lt + 2;
    const OpenElement& o = stack.back();
    const std::size_t n = o.qname_length;
    if (!same_name(name, o.qname, n) || is_name_byte(name[n])) return false;
    char* p = name + n;
    while (is_space(*p)) ++p;
    if (*p != '>') return false;
    *lt = '\0';
    cur = p + 1;
    close_top(cur);
    return true;
}

// ---- Main loop ---------------------------------------------------------------------------

bool TreeParser::run() {
    char* p = cur;
    // A short run between two tags with nothing to decode (mostly the indentation of indented
    // documents) is the commonest text run: made here, without the general text path's call.
    const bool short_text = !recover && !strict;
    for (;;) {
        if (stack.empty()) {
            char* s = p;
            while (is_space(*p)) ++p;
            if (p != s && !top_level_space(s, p)) return false;
            if (p >= end) break;
        }
        if (p >= end) break;
        if (*p == '<') {
            if (end - p < 2) return fail(p, "'<' at the end of input");
            char c = p[1];
            *p = '\0'; // ends the text run before it
            bool ok;
            if (is_name_start(c)) {
                ok = start_tag(p);
            } else if (c == '/') {
                ok = end_tag_repeating(p) || end_tag(p);
            } else if (c == '!') {
                ok = bang(p);
            } else if (c == '?') {
                ok = pi(p);
            } else {
                return fail(p, "'<' not followed by a name, '/', '!' or '?'");
            }
            if (!ok) return false;
            p = cur;
            continue;
        }
        if (stack.empty()) {
            return fail(p, root ? "text after the root element" : "text before the root element");
        }
        if (drop_whitespace && is_space(*p)) {
            char* s = p;
            while (is_space(*p)) ++p;
            if (*p == '<' || p >= end) continue;
            p = s;
        }
        if (short_text) {
            if (char* q = const_cast<char*>(scan_text_short(p, end))) {
                const auto n = static_cast<std::size_t>(q - p);
                TextNode* t;
                if (text_in_source) {
                    // (text_in_source implies that offsets are recorded)
                    t = text_node_in_source(doc, static_cast<uint32_t>(offset(p) + 1), n);
                } else {
                    t = text_node_wrap_bytes(doc, p, n);
                    if (t) t->source_pos = pos_of(p);
                }
                if (!t) return no_memory(p);
                tree_append_child(stack.back().element, t);
                p = q;
                continue;
            }
        }
        if (!text(p)) return false;
        p = cur;
    }
    cur = p;
    return finish();
}

void TreeParser::link_root() {
    if (root && !root_linked) {
        top_append(doc, root);
        root_linked = true;
        last_top_is_comment = false;
    }
}

void TreeParser::append_top(MorvaneNode* node) {
    // the root joins the list when the next top-level node comes
    link_root();
    top_append(doc, node);
    last_top_is_comment = node->kind == NodeKind::comment;
}

bool TreeParser::end_tag(char* lt) {
    // The usual case: the end tag repeats the start tag's name.
    if (end_tag_repeating(lt)) return true;
    char* name = lt + 2;
    const bool none_open = stack.size() == (holder ? 1u : 0u);
    char* p = name;
    while (is_name_byte(*p)) ++p;
    std::size_t n = static_cast<std::size_t>(p - name);
    const int n_shown = static_cast<int>(n > 80 ? 80 : n);
    if (n == 0)
        return fail(lt, p >= end ? "end of input inside an end tag" : "end tag without a name");
    while (is_space(*p)) ++p;
    if (*p != '>')
        return fail(lt,
                    p >= end ? "end of input inside end tag </%.*s>"
                             : "end tag </%.*s> not closed by '>'",
                    n_shown, name);
    if (none_open) return fail(lt, "end tag </%.*s> matches no open element", n_shown, name);
    *lt = '\0';
    cur = p + 1;

    // Lenient mode matches by local name (the part after the first colon), and an end tag that
    // repeats the start tag's qualified name always matches (a name such as "a:" has no part
    // after its colon); strict mode matches by the qualified name.
    auto matches = [&](const OpenElement& o) {
        std::string_view tag(name, n);
        if (tag == std::string_view(o.qname, o.qname_length)) return true;
        if (strict) return false;
        const MorvaneElement* e = o.element;
        if (std::size_t colon = tag.find(':'); colon != std::string_view::npos)
            tag = tag.substr(colon + 1);
        return tag == std::string_view(e->name, e->name_length);
    };
    // Lenient messages name the part after the first colon, or the whole name when that part
    // is empty ("a:").
    std::string_view shown(name, n);
    if (!strict) {
        if (std::size_t colon = shown.find(':'); colon != std::string_view::npos && colon + 1 < n)
            shown = shown.substr(colon + 1);
    }
    const int shown_len = static_cast<int>(shown.size() > 200 ? 200 : shown.size());

    const OpenElement& top_open = stack.back();
    if (matches(top_open)) {
        close_top(cur);
        return true;
    }
    if (!recover) {
        // Lenient mode compares local names and names them; strict mode the names as written.
        std::string_view expected =
            strict ? std::string_view(top_open.qname, top_open.qname_length)
                   : std::string_view(top_open.element->name, top_open.element->name_length);
        mismatch = true;
        return fail(lt, "Opening and ending tag mismatch: expected </%.*s>, got </%.*s>",
                    static_cast<int>(expected.size() > 80 ? 80 : expected.size()), expected.data(),
                    shown_len > 80 ? 80 : shown_len, shown.data());
    }
    std::size_t k = stack.size();
    if (strict || open_names.count(shown) || open_names.count(std::string_view(name, n)))
        while (k > 0 && !matches(stack[k - 1])) --k;
    else
        k = 0;
    if (k == 0) {
        diag(kDiagEndTag, "Stray close tag </%.*s> dropped", shown_len, shown.data());
        return true;
    }
    while (stack.size() > k) {
        diag(kDiagEndTag, "Element %s closed implicitly by </%.*s>", stack.back().element->name,
             shown_len, shown.data());
        close_top(cur);
    }
    close_top(cur);
    return true;
}

bool TreeParser::finish() {
    const std::size_t bottom = holder ? 1 : 0;
    if (stack.size() > bottom) {
        if (!recover)
            return fail(end, "end of input inside element %s", stack.back().element->name);
        while (stack.size() > bottom) {
            diag(kDiagOpenAtEnd, "Element %s still open at end of document",
                 stack.back().element->name);
            close_top(end);
        }
    }
    if (holder) stack.pop_back();
    if (!root) return fail(end, "no root element");
    link_root();
    if (doc->last_top) document_drop_top_layout(doc, doc->last_top); // cut at the end of the list
    if (strict && encoding) {
        // the bytes were UTF-8: a declaration naming another encoding contradicts them
        // (a byte-order mark makes that certain; UTF-16 names are wrong without conversion)
        std::string_view e(encoding, encoding_length);
        auto iequals = [&](std::string_view w) {
            if (e.size() != w.size()) return false;
            for (std::size_t k = 0; k < w.size(); ++k)
                if ((e[k] | 0x20) != (w[k] | 0x20)) return false;
            return true;
        };
        bool bom = end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0;
        bool utf8 = iequals("utf-8") || iequals("utf8");
        bool utf16 = e.size() >= 6 && (e.substr(0, 6) == "UTF-16" || e.substr(0, 6) == "utf-16");
        if ((bom && !utf8) || (utf16 && !from_utf16))
            return fail(encoding, "encoding declared as %.*s but the bytes are %s",
                        static_cast<int>(encoding_length > 40 ? 40 : encoding_length), encoding,
                        bom ? "UTF-8 with a byte-order mark" : "not UTF-16");
    }
    doc->root = root;
    doc->standalone = standalone;
    doc->has_declaration = has_declaration ? 1 : 0;
    if (version) {
        doc->version = heap_strdup(std::string_view(version, version_length));
        if (!doc->version) return no_memory(end);
    }
    if (encoding) {
        doc->encoding = heap_strdup(std::string_view(encoding, encoding_length));
        if (!doc->encoding) return no_memory(end);
    }
    return true;
}

// ---- Entry -------------------------------------------------------------------------------

namespace {

// Line and column (1-based) of a byte offset of `text`.
void line_column(const char* text, std::size_t offset, int* line, int* column) noexcept {
    long l = 1;
    std::size_t line_start = 0;
    const char* p = text;
    const char* stop = text + offset;
    while (p < stop) {
        auto* nl =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
        if (!nl) break;
        ++l;
        line_start = static_cast<std::size_t>(nl - text) + 1;
        p = nl + 1;
    }
    *line = l > INT32_MAX ? INT32_MAX : static_cast<int>(l);
    std::size_t c = offset - line_start + 1;
    *column = c > INT32_MAX ? INT32_MAX : static_cast<int>(c);
}

// Replaces NUL bytes by U+FFFD (recover mode); returns a heap buffer and its length.
char* replace_nul_bytes(const char* input, std::size_t length, std::size_t nuls,
                        std::size_t* out_length) noexcept {
    std::size_t n = length + 2 * nuls;
    auto* out = static_cast<char*>(heap_alloc(n + 1));
    if (!out) return nullptr;
    std::size_t w = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (input[i] == '\0') {
            out[w++] = '\xEF';
            out[w++] = '\xBF';
            out[w++] = '\xBD';
        } else {
            out[w++] = input[i];
        }
    }
    out[w] = '\0';
    *out_length = w;
    return out;
}

} // namespace

MorvaneDocument* tree_parse_document(const char* input, std::size_t length,
                                     const TreeParseOptions& options) noexcept {
    if (!input) return nullptr;
    ThreadState& ts = thread_state();
    const bool recover = options.flags & kRecover;

    // The region is sized from the input length alone: about what XMark-like documents take
    // (the copy, then per element, text and attribute their records), rounded up by the arena
    // to its block class. Denser documents continue in further blocks, each half of what the
    // arena holds; the block caches keep all of them for the next parse, whatever the size.
    // Small texts (an element an expression constructed, made by the thousand and kept while
    // the evaluation runs) start small: fresh pages cost more than the parse itself there.
    const std::size_t slack = length < 2048 ? 2048 : 16384;
    std::size_t capacity = length < (SIZE_MAX - (1u << 20)) / 8 ? 6 * length + slack : length;
    MorvaneDocument* doc = document_new(capacity);
    // A first block the system refuses (six times an input of gigabytes can pass what the
    // machine holds) is asked again at half the size, down to the input's own length: the
    // arena grows by further blocks as the tree needs them.
    constexpr std::size_t kRetryFrom = std::size_t{64} << 20;
    while (!doc && capacity >= kRetryFrom && capacity > length + slack) {
        capacity = std::max(capacity / 2, length + slack);
        doc = document_new(capacity);
    }
    if (!doc) return nullptr;
    auto* copy = static_cast<char*>(doc->arena->alloc(length + 65));
    if (!copy) {
        document_free(doc);
        return nullptr;
    }
    // NUL bytes are never silently a string end: an error, or U+FFFD in recover mode. The copy
    // looks for them as it goes, so the input is read once.
    std::size_t nul_count = 0;
    char* replaced = nullptr;
    if (MORVANE_UNLIKELY(scan_copy_find_zero(copy, input, length))) {
        if (!recover) {
            document_free(doc);
            auto* first_nul = static_cast<const char*>(std::memchr(input, '\0', length));
            char msg[160];
            std::snprintf(msg, sizeof msg,
                          "XML parse error at byte %ld: malformed input: NUL byte in the input",
                          static_cast<long>(first_nul - input));
            int line, column;
            line_column(input, static_cast<std::size_t>(first_nul - input), &line, &column);
            set_last_error_at(msg, line, column);
            return nullptr;
        }
        nul_count = static_cast<std::size_t>(std::count(input, input + length, '\0'));
        std::size_t n;
        replaced = replace_nul_bytes(input, length, nul_count, &n);
        if (!replaced) {
            document_free(doc);
            return nullptr;
        }
        input = replaced;
        length = n;
        copy = static_cast<char*>(doc->arena->alloc(length + 65));
        if (!copy) {
            heap_free(replaced);
            document_free(doc);
            return nullptr;
        }
        std::memcpy(copy, input, length);
    }
    struct FreeOnExit {
        char* p;
        ~FreeOnExit() { heap_free(p); }
    } free_replaced{replaced};
    const bool copy_source = options.keep_source_copy || replaced;
    std::memset(copy + length, 0, 65);
    TreeParser p;
    p.doc = doc;
    p.arena = doc->arena;
    if (copy_source) {
        // The parse copy is the document's source text: the parser only writes NUL bytes over
        // '<', closing quotes and the '?' of '?>', so offsets and line feeds stay those of the
        // input (runs that change are rewritten into the arena instead).
        doc->source_text = copy;
    } else {
        doc->source_text = const_cast<char*>(input); // the caller's buffer, never released
    }
    doc->source_length = length;
    doc->source_release = nullptr;

    p.begin = copy;
    p.cur = copy;
    p.end = copy + length;
    p.source = doc->source_text;
    p.strict = ts.strict_mode != 0;
    p.recover = recover;
    p.drop_whitespace = options.flags & kDropBlankText;
    p.keep_entity_refs = options.flags & kKeepEntityRefs;
    p.check_duplicates = !(options.flags & kNoDuplicateCheck);
    p.record_pos = length < 0x7FFFFFFF;
    p.from_utf16 = options.from_utf16;
    p.raw_from_source = copy_source && p.record_pos && doc->arena->interning();
    p.text_in_source = copy_source && p.record_pos;
    p.max_depth = effective_max_depth();
    // A budget for entity expansion: generous for real documents, fatal for exponential and
    // quadratic blow-ups.
    p.expansion_budget = 8 * static_cast<uint64_t>(length) + (uint64_t{1} << 20);
    // Defaults: two attributes per byte of input, as many as real documents come near
    // (three defaults on every element of 16 bytes take 0.19).
    p.defaults_budget = 2 * static_cast<uint64_t>(length) + (uint64_t{1} << 18);
    bool ok = true;
    try {
        p.stack.reserve(64);
        p.positions = p.record_pos && !(options.flags & kNoPositions);
        if (options.fragment) {
            // the holder stands for the caller's element: the text's own markup sits inside it
            static constexpr char kHolder[] = "#document-fragment";
            p.holder = element_new(doc, kHolder, sizeof kHolder - 1);
            if (!p.holder) throw std::bad_alloc();
            p.root = p.holder;
            p.stack.push_back({p.holder, kHolder, 0});
        }
        if (!options.fragment && length > 2 && static_cast<unsigned char>(copy[0]) == 0xEF &&
            static_cast<unsigned char>(copy[1]) == 0xBB &&
            static_cast<unsigned char>(copy[2]) == 0xBF)
            p.cur += 3;
        if (p.strict) {
            if (const char* bad = first_bad_char(p.cur, static_cast<std::size_t>(p.end - p.cur))) {
                char reason[80];
                describe_bad_char(bad, p.end, reason, sizeof reason);
                ok = p.fail(bad, "%s", reason);
            }
        }
        if (ok) ok = p.run();
        if (ok && (options.flags & kDtdDefaults)) ok = p.apply_defaults();
    } catch (const std::bad_alloc&) {
        ok = p.no_memory(p.cur);
    }
    if (ok && nul_count) {
        diag_append(p.doc, kDiagBadInput, nullptr,
                    "NUL byte in input replaced by U+FFFD (%zu occurrences)", nul_count);
    }
    // MORVANE_DEBUG_PARSE (any value) traces each parse to standard error; read once per thread
    if (ts.debug_parse == 0) ts.debug_parse = std::getenv("MORVANE_DEBUG_PARSE") ? 2 : 1;
    if (ts.debug_parse == 2) {
        std::size_t used = doc->arena->bytes_used(), cap = doc->arena->bytes_reserved();
        if (ok)
            std::fprintf(stderr, "dp ok: arena_used=%zu arena_cap=%zu est=%zu\n", used, cap,
                         capacity);
        else
            std::fprintf(stderr,
                         "dp fail: pos=%ld off=%ld depth=%zu arena_used=%zu arena_cap=%zu\n",
                         static_cast<long>(p.offset(p.error_at ? p.error_at : p.cur)),
                         static_cast<long>(p.end - (p.error_at ? p.error_at : p.cur)),
                         p.stack.size(), used, cap);
    }
    if (!ok) {
        if (!p.out_of_memory) {
            std::size_t at = p.offset(p.error_at ? p.error_at : p.cur);
            if (at > length) at = length;
            char msg[320];
            // "malformed input" (or "limit reached") is the stable part callers match; the
            // reason follows it
            std::snprintf(msg, sizeof msg, "XML parse error at byte %ld: %s%s%s",
                          static_cast<long>(at),
                          p.mismatch ? ""
                          : p.limit  ? "limit reached"
                                     : "malformed input",
                          p.message[0] && !p.mismatch ? ": " : "", p.message);
            int line, column;
            line_column(doc->source_text, at, &line, &column);
            set_last_error_at(msg, line, column);
        }
        document_free(doc);
        return nullptr;
    }
    return doc;
}

} // namespace morvane::parse
