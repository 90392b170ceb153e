// Rewriting one expression's XQuery-only syntax into XPath text: comments, string templates,
// ordered and unordered blocks, and direct constructors. Direct constructor content is read as
// XML text (references decoded, "{{" and "}}" as braces, quotes as text) and reaches the XPath
// parser only as quoted string literals, so text never turns into syntax.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/runtime/platform.h"
#include "core/runtime/thread_state.h"
#include "core/text/entity_refs.h"
#include "xquery/syntax/query.h"

namespace morvane::xquery {

namespace {

// Direct elements, enclosed expressions and templates nested inside each other.
constexpr int kMaxNesting = 256;

bool cname_start(char c) noexcept {
    return xq_name_start(c) || static_cast<unsigned char>(c) >= 0x80;
}
bool cname_char(char c) noexcept {
    return xq_name_char(c) || static_cast<unsigned char>(c) >= 0x80;
}
const char* name_end(const char* p, const char* end) noexcept {
    while (p < end && cname_char(*p)) ++p;
    return p;
}
bool starts(const char* p, const char* end, std::string_view s) noexcept {
    return static_cast<size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}
const char* skip_space(const char* p, const char* end) noexcept {
    while (p < end && xq_space(*p)) ++p;
    return p;
}
const char* find(const char* p, const char* end, std::string_view s) noexcept {
    for (; p + s.size() <= end; ++p)
        if (std::memcmp(p, s.data(), s.size()) == 0) return p;
    return nullptr;
}
std::string_view view(const char* a, const char* b) noexcept {
    return {a, static_cast<size_t>(b - a)};
}

// A namespace declared by a direct element (or the prolog) that nested constructors see.
struct NsBinding {
    String prefix; // "" for the default element namespace
    String uri;
    bool prolog;
};
using NsScope = Vector<NsBinding>;

const NsBinding* lookup(const NsScope& scope, std::string_view prefix) noexcept {
    for (size_t i = scope.size(); i-- > 0;)
        if (scope[i].prefix == prefix) return &scope[i];
    return nullptr;
}

std::string_view prefix_of(std::string_view qname) noexcept {
    const size_t colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon);
}

// One attribute of a start tag as written.
struct RawAttribute {
    std::string_view name;
    const char* value;     // after the opening quote
    const char* value_end; // at the closing quote
    char delimiter;
};

bool opens_flwor(std::string_view word, const char* p, const char* end) noexcept;

class Rewriter {
public:
    // out NULL: only find where constructors end, allocating nothing.
    explicit Rewriter(TextBuilder* out, MorvaneXquery* flwors = nullptr) noexcept
        : out_(out), flwors_(flwors) {}

    bool expression(const char* p, const char* end, const NsScope& scope);
    // At "<" of a direct element: the position after it, or NULL.
    const char* element(const char* p, const char* end, const NsScope& scope);
    // At "{": the "}" closing it, or NULL.
    const char* enclosed_end(const char* p, const char* end);
    // After an opening backtick: the closing backtick, or NULL.
    const char* template_end(const char* p, const char* end);

private:
    TextBuilder* out_;
    MorvaneXquery* flwors_; // where nested FLWORs go; NULL: the XPath engine reads them
    int depth_ = 0;
    bool too_deep_ = false;

    void put(std::string_view s) {
        if (out_) out_->append(s);
    }
    void quote(std::string_view s) {
        if (out_) xquery_quote_literal(s, *out_);
    }
    size_t mark() const noexcept { return out_ ? out_->text.size() : 0; }
    void cut(size_t at) {
        if (out_) out_->text.resize(at);
    }
    // Records why a constructor cannot be read (only when writing: the scanners try and back off).
    // The nesting bound is reported also while scanning, and its message is the one kept.
    bool fail(const char* at, const char* end, const char* what) noexcept {
        if (out_ && !too_deep_) {
            const int n = static_cast<int>(end - at > 24 ? 24 : end - at);
            set_last_errorf("Query syntax error: %s at '%.*s'", what, n, at);
        }
        return false;
    }
    bool enter(const char* at, const char* end) noexcept {
        if (++depth_ <= kMaxNesting && !stack_nearly_exhausted()) return true;
        if (!too_deep_) {
            const int n = static_cast<int>(end - at > 24 ? 24 : end - at);
            set_last_errorf("Query syntax error: constructors and enclosed expressions nested "
                            "more than %d levels deep at '%.*s'",
                            kMaxNesting, n, at);
        }
        too_deep_ = true;
        return false;
    }

    bool decode_reference(const char*& p, const char* end, String* text);
    bool literal_text(const char* p, const char* end, char delimiter, String* text);
    bool attribute_value(const RawAttribute& a, const NsScope& scope);
    bool content(const char*& p, const char* end, std::string_view name, const NsScope& scope,
                 bool& first);
    const char* comment_or_pi(const char* p, const char* end, bool& first);
    const char* string_template(const char* p, const char* end, const NsScope& scope);
    const char* nested_flwor(const char* p, const char* end);
    void separator(bool& first) {
        if (!first) put(", ");
        first = false;
    }
};

// A reference at "&": decoded into text (when given). false when it is unknown or malformed.
bool Rewriter::decode_reference(const char*& p, const char* end, String* text) {
    const ParsedRef r = parse_reference(p, end);
    char bytes[4];
    size_t n = 0;
    if (r.kind == RefKind::character) {
        n = decode_character_ref(r, true, bytes);
    } else if (r.kind == RefKind::named) {
        bytes[0] = predefined_entity(r.name);
        n = bytes[0] ? 1 : 0;
    }
    if (n == 0) return fail(p, end, "unknown or malformed reference");
    if (text) text->append(bytes, n);
    p += r.length;
    return true;
}

// Literal text of an attribute value: references decoded, "{{" and "}}" as braces, a doubled
// delimiter as one, white space characters as spaces (attribute value normalisation).
bool Rewriter::literal_text(const char* p, const char* end, char delimiter, String* text) {
    while (p < end) {
        const char b = *p;
        if (b == delimiter && p + 1 < end && p[1] == b) ++p;
        if (b == '&') {
            if (!decode_reference(p, end, text)) return false;
            continue;
        }
        if ((b == '{' || b == '}') && p + 1 < end && p[1] == b) ++p;
        if (text) text->push_back(b == '\t' || b == '\n' || b == '\r' ? ' ' : b);
        ++p;
    }
    return true;
}

// The value of a (non-namespace) attribute as one XPath expression: a literal, one enclosed
// expression, or the concatenation of the parts (a part's items joined by spaces).
bool Rewriter::attribute_value(const RawAttribute& a, const NsScope& scope) {
    // literal runs and enclosed expressions, in order
    struct Part {
        const char* start;
        const char* end;
        bool enclosed;
    };
    Vector<Part> parts;
    const char* p = a.value;
    const char* run = p;
    while (p < a.value_end) {
        if ((*p == '{' || *p == '}') && p + 1 < a.value_end && p[1] == *p) {
            p += 2;
            continue;
        }
        if (*p == '}') return fail(p, a.value_end, "'}' in an attribute value must be doubled");
        if (*p != '{') {
            ++p;
            continue;
        }
        if (p > run) parts.push_back({run, p, false});
        const char* close = enclosed_end(p, a.value_end);
        if (!close) return fail(p, a.value_end, "enclosed expression not closed");
        parts.push_back({p + 1, close, true});
        p = run = close + 1;
    }
    if (p > run) parts.push_back({run, p, false});
    if (parts.empty()) {
        put("''");
        return true;
    }
    if (parts.size() > 1) put("concat(");
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) put(", ");
        const Part& part = parts[i];
        if (!part.enclosed) {
            String text;
            if (!literal_text(part.start, part.end, a.delimiter, &text)) return false;
            quote(text);
        } else if (parts.size() == 1) {
            // the attribute constructor joins the items of its one operand by spaces
            put("(");
            if (!expression(part.start, part.end, scope)) return false;
            put(")");
        } else {
            put("string-join((");
            if (!expression(part.start, part.end, scope)) return false;
            put(") ! string(.), ' ')");
        }
    }
    if (parts.size() > 1) put(")");
    return true;
}

// A direct comment, processing instruction or CDATA section is not an element; these two are
// constructors of their own. At "<!--" or "<?": the position after it, or NULL.
const char* Rewriter::comment_or_pi(const char* p, const char* end, bool& first) {
    if (starts(p, end, "<!--")) {
        const char* close = find(p + 4, end, "-->");
        if (!close) return fail(p, end, "comment not closed"), nullptr;
        separator(first);
        put("comment { ");
        quote(view(p + 4, close));
        put(" }");
        return close + 3;
    }
    const char* target = p + 2;
    const char* target_end = name_end(target, end);
    if (target == target_end || !cname_start(*target))
        return fail(p, end, "processing instruction without a target"), nullptr;
    const char* data = skip_space(target_end, end);
    if (data == target_end && !starts(data, end, "?>"))
        return fail(p, end, "processing instruction target not followed by space"), nullptr;
    const char* close = find(data, end, "?>");
    if (!close) return fail(p, end, "processing instruction not closed"), nullptr;
    separator(first);
    put("processing-instruction ");
    put(view(target, target_end));
    put(" { ");
    quote(view(data, close));
    put(" }");
    return close + 2;
}

// Element content up to and including the end tag of `name`, written as parts.
bool Rewriter::content(const char*& p, const char* end, std::string_view name, const NsScope& scope,
                       bool& first) {
    String pending;
    bool keep = false; // the pending text holds more than boundary white space
    // the part written last is an enclosed expression: the atomic values of two enclosed
    // expressions in a row are not joined by a space, so an empty text goes between them
    bool after_enclosed = false;
    auto flush = [&]() {
        if (keep) {
            after_enclosed = false;
            separator(first);
            put("text { ");
            quote(pending);
            put(" }");
        }
        pending.clear();
        keep = false;
    };
    String* text = out_ ? &pending : nullptr;
    while (p < end) {
        const char b = *p;
        if ((b == '{' || b == '}') && p + 1 < end && p[1] == b) {
            if (text) text->push_back(b);
            keep = true;
            p += 2;
        } else if (b == '}') {
            return fail(p, end, "'}' in element content must be doubled");
        } else if (b == '{') {
            const char* close = enclosed_end(p, end);
            if (!close) return fail(p, end, "enclosed expression not closed");
            flush();
            const size_t at = mark();
            const bool was_first = first;
            if (after_enclosed) {
                separator(first);
                put("text { \"\" }");
            }
            separator(first);
            put("(");
            const size_t inner = mark();
            if (!expression(p + 1, close, scope)) return false;
            if (out_ && out_->text.find_first_not_of(" \t\n\r", inner) == String::npos) {
                cut(at); // an empty enclosed expression adds nothing
                first = was_first;
            } else {
                put(")");
                after_enclosed = true;
            }
            p = close + 1;
        } else if (b == '&') {
            if (!decode_reference(p, end, text)) return false;
            keep = true;
        } else if (b != '<') {
            if (text) text->push_back(b);
            if (!xq_space(b)) keep = true;
            ++p;
        } else if (starts(p, end, "</")) {
            const char* n = p + 2;
            const char* n_end = name_end(n, end);
            if (view(n, n_end) != name) return fail(p, end, "end tag does not match");
            const char* close = skip_space(n_end, end);
            if (close >= end || *close != '>') return fail(p, end, "end tag not closed");
            flush();
            p = close + 1;
            return true;
        } else if (starts(p, end, "<![CDATA[")) {
            const char* close = find(p + 9, end, "]]>");
            if (!close) return fail(p, end, "CDATA section not closed");
            if (text) text->append(p + 9, static_cast<size_t>(close - (p + 9)));
            keep = true;
            p = close + 3;
        } else if (starts(p, end, "<!--") || starts(p, end, "<?")) {
            flush();
            after_enclosed = false;
            p = comment_or_pi(p, end, first);
            if (!p) return false;
        } else if (p + 1 < end && cname_start(p[1])) {
            flush();
            after_enclosed = false;
            separator(first);
            p = element(p, end, scope);
            if (!p) return false;
        } else {
            return fail(p, end, "'<' in element content");
        }
    }
    return fail(end, end, "element not closed");
}

const char* Rewriter::element(const char* p, const char* end, const NsScope& scope) {
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{depth_};
    if (!enter(p, end)) return nullptr;
    const char* start = p;
    const char* n = p + 1;
    const char* n_end = name_end(n, end);
    if (n == n_end || !cname_start(*n)) return fail(start, end, "element without a name"), nullptr;
    const std::string_view name = view(n, n_end);

    // the start tag's attributes, as written
    Vector<RawAttribute> attributes;
    p = n_end;
    bool empty = false;
    for (;;) {
        const char* q = skip_space(p, end);
        if (q >= end) return fail(start, end, "start tag not closed"), nullptr;
        if (*q == '>' || starts(q, end, "/>")) {
            empty = *q == '/';
            p = q + (empty ? 2 : 1);
            break;
        }
        if (q == p) return fail(q, end, "attributes must be separated by space"), nullptr;
        const char* a_end = name_end(q, end);
        if (a_end == q || !cname_start(*q)) return fail(q, end, "attribute name expected"), nullptr;
        const char* eq = skip_space(a_end, end);
        if (eq >= end || *eq != '=') return fail(q, end, "'=' expected after attribute"), nullptr;
        const char* v = skip_space(eq + 1, end);
        if (v >= end || (*v != '"' && *v != '\''))
            return fail(q, end, "attribute value must be quoted"), nullptr;
        const char delimiter = *v;
        // the value ends at a lone delimiter; a doubled one is a quote; enclosed expressions
        // are read whole
        const char* e = v + 1;
        for (;;) {
            if (e >= end) return fail(v, end, "attribute value not closed"), nullptr;
            if (*e == delimiter) {
                if (e + 1 < end && e[1] == delimiter) {
                    e += 2;
                    continue;
                }
                break;
            }
            if (*e == '<') return fail(e, end, "'<' in an attribute value"), nullptr;
            if (*e == '{' && !(e + 1 < end && e[1] == '{')) {
                e = enclosed_end(e, end);
                if (!e) return fail(v, end, "enclosed expression not closed"), nullptr;
            } else if (*e == '{') {
                ++e;
            }
            ++e;
        }
        if (out_) attributes.push_back({view(q, a_end), v + 1, e, delimiter});
        p = e + 1;
    }
    if (!out_) { // only the extent is wanted
        if (empty) return p;
        bool first = true;
        return content(p, end, name, scope, first) ? p : nullptr;
    }

    // namespace declarations: literal URIs, seen by everything nested inside
    NsScope inner;
    for (const NsBinding& b : scope) inner.push_back({b.prefix, b.uri, b.prolog});
    for (const RawAttribute& a : attributes) {
        if (a.name != "xmlns" && a.name.substr(0, 6) != "xmlns:") continue;
        const std::string_view prefix = a.name.size() > 5 ? a.name.substr(6) : std::string_view{};
        for (const char* v = a.value; v < a.value_end; ++v) {
            if ((*v == '{' || *v == '}') && v + 1 < a.value_end && v[1] == *v)
                ++v;
            else if (*v == '{')
                return fail(a.value, end, "a namespace URI must be literal"), nullptr;
        }
        String uri;
        if (!literal_text(a.value, a.value_end, a.delimiter, &uri)) return nullptr;
        if (!prefix.empty() && uri.empty())
            return fail(a.value, end, "a prefix cannot be undeclared"), nullptr;
        inner.push_back({String(prefix), std::move(uri), false});
    }

    put("element ");
    put(name);
    put(" { ");
    bool first = true;
    // every declaration of the enclosing direct elements and this one, latest first per prefix;
    // a prolog declaration only where this element's own names use its prefix
    for (size_t i = inner.size(); i-- > 0;) {
        const NsBinding& b = inner[i];
        if (lookup(inner, b.prefix) != &b) continue;
        bool used = !b.prolog;
        if (!used && !b.prefix.empty()) {
            used = prefix_of(name) == b.prefix;
            for (const RawAttribute& a : attributes)
                used = used || (a.name.substr(0, 6) != "xmlns:" && prefix_of(a.name) == b.prefix);
        }
        if (!used) continue;
        separator(first);
        put(b.prefix.empty() ? "attribute xmlns { " : "attribute xmlns:");
        if (!b.prefix.empty()) {
            put(b.prefix);
            put(" { ");
        }
        quote(b.uri);
        put(" }");
    }
    for (const RawAttribute& a : attributes) {
        if (a.name == "xmlns" || a.name.substr(0, 6) == "xmlns:") continue;
        separator(first);
        put("attribute ");
        put(a.name);
        put(" { ");
        if (!attribute_value(a, inner)) return nullptr;
        put(" }");
    }
    if (!empty && !content(p, end, name, inner, first)) return nullptr;
    put(first ? "}" : " }");
    return p;
}

const char* Rewriter::enclosed_end(const char* p, const char* end) {
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{depth_};
    if (!enter(p, end)) return nullptr;
    const char* start = p + 1;
    uint64_t depth = 1;
    ++p;
    while (p < end) {
        const char b = *p;
        if (b == '"' || b == '\'') {
            const char* q = xquery_skip_string(p, end);
            if (q == end && (q - p < 2 || q[-1] != b)) return nullptr;
            p = q;
        } else if (b == '`') {
            p = template_end(p + 1, end);
            if (!p) return nullptr;
            ++p;
        } else if (b == '(' && p + 1 < end && p[1] == ':') {
            p = xquery_skip_comment(p, end);
        } else if (b == '<' && p + 1 < end && cname_start(p[1]) &&
                   xquery_constructor_position(start, p)) {
            TextBuilder* writing = out_; // only its extent is wanted here
            out_ = nullptr;
            p = element(p, end, {});
            out_ = writing;
            if (!p) return nullptr;
        } else if (b == '{') {
            ++depth;
            ++p;
        } else if (b == '}') {
            if (--depth == 0) return p;
            ++p;
        } else {
            ++p;
        }
    }
    return nullptr;
}

const char* Rewriter::template_end(const char* p, const char* end) {
    while (p < end) {
        if ((*p == '{' || *p == '}') && p + 1 < end && p[1] == *p) {
            p += 2;
        } else if (*p == '{') {
            p = enclosed_end(p, end);
            if (!p) return nullptr;
            ++p;
        } else if (*p == '`') {
            return p;
        } else {
            ++p;
        }
    }
    return nullptr;
}

// A string template after its opening backtick: "concat(" parts ")", one part, or "".
// Literal runs are double-quoted (a quotation mark as the part '"'); an enclosed expression is
// the part string(...). Returns the position after the closing backtick.
const char* Rewriter::string_template(const char* p, const char* end, const NsScope& scope) {
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{depth_};
    if (!enter(p, end)) return nullptr;
    const char* close = template_end(p, end);
    if (!close) return fail(p - 1, end, "string template not closed"), nullptr;
    const size_t at = mark();
    put("concat(");
    size_t parts = 0;
    size_t single_start = 0; // where the only part begins
    String literal;
    auto emit_literal = [&]() {
        size_t i = 0;
        while (i < literal.size()) {
            if (parts++) put(", ");
            if (parts == 1) single_start = mark();
            if (literal[i] == '"') {
                put("'\"'");
                ++i;
                continue;
            }
            const size_t stop = std::min(literal.find('"', i), literal.size());
            put("\"");
            for (size_t k = i; k < stop; ++k)
                put(literal[k] == '&' ? std::string_view("&amp;")
                                      : view(&literal[k], &literal[k] + 1));
            put("\"");
            i = stop;
        }
        literal.clear();
    };
    while (p < close) {
        if ((*p == '{' || *p == '}') && p + 1 < close && p[1] == *p) {
            literal.push_back(*p);
            p += 2;
        } else if (*p == '{') {
            const char* e = enclosed_end(p, close);
            if (!e) return nullptr;
            emit_literal();
            const bool blank = skip_space(p + 1, e) == e;
            if (!blank) {
                if (parts++) put(", ");
                if (parts == 1) single_start = mark();
                put("string(");
                if (!expression(p + 1, e, scope)) return nullptr;
                put(")");
            }
            p = e + 1;
        } else {
            literal.push_back(*p++);
        }
    }
    emit_literal();
    if (parts == 0) {
        cut(at);
        put("\"\"");
    } else if (parts == 1 && out_) {
        String only = out_->text.substr(single_start);
        cut(at);
        put(only);
    } else {
        put(")");
    }
    return close + 1;
}

// A FLWOR expression with clauses the XPath engine does not read, at its first word: read by the
// clause reader into a record of the root query, written as a call of the function that runs
// it. The position after it, or NULL.
const char* Rewriter::nested_flwor(const char* p, const char* end) {
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{depth_};
    if (!enter(p, end)) return nullptr;
    // every FLWOR read inside this one runs through a new rewriter: the depth of the thread
    static thread_local int t_flwor_depth = 0;
    struct Nest {
        int& depth;
        ~Nest() { --depth; }
    } nest{++t_flwor_depth};
    if (t_flwor_depth > kMaxNesting || stack_nearly_exhausted()) {
        const int n = static_cast<int>(end - p > 24 ? 24 : end - p);
        set_last_errorf("Query syntax error: FLWOR expressions nested more than %d levels deep "
                        "at '%.*s'",
                        kMaxNesting, n, p);
        return nullptr;
    }
    NestedQuery nested(heap_new<MorvaneXquery>());
    if (!nested) throw std::bad_alloc();
    nested->root = flwors_;
    Cursor c{p, end};
    if (!xquery_parse_flwor_expression(*nested, c)) {
        if (!xquery_failed_expression(false)) {
            const int n = static_cast<int>(end - c.pos > 24 ? 24 : end - c.pos);
            set_last_errorf("Query syntax error: unexpected text in a FLWOR expression at '%.*s'",
                            n, c.pos);
        }
        return nullptr;
    }
    flwors_->nested.push_back(std::move(nested));
    char call[48];
    std::snprintf(call, sizeof call, "%s(%zu)", kNestedFlworFunction, flwors_->nested.size() - 1);
    put(call);
    return c.pos;
}

bool Rewriter::expression(const char* p, const char* end, const NsScope& scope) {
    const char* start = p;
    Vector<char> blocks;   // '(' for an ordered or unordered block, '{' for any other brace
    bool adjacent = false; // the output ends in a constructor and white space
    while (p < end) {
        const char b = *p;
        if (b == '"' || b == '\'') {
            const char* q = xquery_skip_string(p, end);
            put(view(p, q));
            p = q;
            adjacent = false;
        } else if (b == '(' && p + 1 < end && p[1] == ':') {
            p = xquery_skip_comment(p, end);
            put(" ");
        } else if (b == '`') {
            p = string_template(p + 1, end, scope);
            if (!p) return false;
            adjacent = false;
        } else if (b == '<' && xquery_constructor_position(start, p) &&
                   (starts(p, end, "<!--") ||
                    (starts(p, end, "<?") && p + 2 < end && cname_start(p[2])) ||
                    (p + 1 < end && cname_start(p[1])))) {
            bool first = true;
            if (adjacent && out_) {
                while (!out_->text.empty() && xq_space(out_->text.back())) out_->text.pop_back();
                put(", ");
            }
            put("(");
            p = p[1] == '!' || p[1] == '?' ? comment_or_pi(p, end, first) : element(p, end, scope);
            if (!p) return false;
            put(")");
            adjacent = true;
        } else if (b == '$') {
            // a variable name ends before ":=" ("$x:=1"): the XPath engine's reader would take
            // the colon into it
            const char* n = p + 1;
            while (n < end && xq_name_char(*n) &&
                   !(*n == ':' && !(n + 1 < end && (xq_letter(n[1]) || n[1] == '_'))))
                ++n;
            put(view(p, n));
            if (n < end && *n == ':') put(" ");
            p = n;
            adjacent = false;
        } else if (xq_letter(b) || b == '_') {
            const char* w = p;
            p = name_end(p, end);
            const std::string_view word = view(w, p);
            const bool whole = w == start || !(cname_char(w[-1]) || w[-1] == '$');
            const char* brace = skip_space(p, end);
            if (whole && (word == "ordered" || word == "unordered") && brace < end &&
                *brace == '{') {
                put("(");
                blocks.push_back('(');
                p = brace + 1;
            } else if (whole && out_ && flwors_ && (word == "for" || word == "let") &&
                       xquery_constructor_position(start, w) &&
                       opens_flwor(word, p, end) && !xquery_flwor_is_plain(Cursor{w, end})) {
                p = nested_flwor(w, end);
                if (!p) return false;
            } else {
                put(word);
            }
            adjacent = false;
        } else if (b == '{') {
            put("{");
            blocks.push_back('{');
            ++p;
            adjacent = false;
        } else if (b == '}') {
            const bool paren = !blocks.empty() && blocks.back() == '(';
            if (!blocks.empty()) blocks.pop_back();
            put(paren ? ")" : "}");
            ++p;
            adjacent = false;
        } else {
            put(view(p, p + 1));
            if (!xq_space(b)) adjacent = false;
            ++p;
        }
    }
    return true;
}

// "for" or "let" then a variable, or "for" then a window: the start of a FLWOR expression.
bool opens_flwor(std::string_view word, const char* p, const char* end) noexcept {
    Cursor c{p, end};
    xquery_skip_space_and_comments(c);
    if (c.pos < c.end && *c.pos == '$') return true;
    const std::string_view next = xquery_peek_word(c);
    return word == "for" && (next == "sliding" || next == "tumbling");
}

// The operators after which an operand (and so a direct constructor) is expected.
bool operand_keyword(std::string_view w) noexcept {
    static constexpr std::string_view kWords[] = {
        "return", "then",    "else",  "in",  "satisfies", "and",        "or",
        "div",    "mod",     "idiv",  "eq",  "ne",        "lt",         "le",
        "gt",     "ge",      "is",    "to",  "union",     "intersect",  "except",
        "case",   "default", "where", "by",  "ascending", "descending", "greatest",
        "least",  "when",    "start", "end", "at",        "collation"};
    for (std::string_view k : kWords)
        if (k == w) return true;
    return false;
}

} // namespace

void TextBuilder::append(std::string_view s) {
    text.append(s);
}

void xquery_quote_literal(std::string_view text, TextBuilder& out) {
    // the engine's literals decode references again: every "&" is written as "&amp;"
    const bool apostrophe = text.find('\'') != std::string_view::npos;
    const char q = apostrophe && text.find('"') == std::string_view::npos ? '"' : '\'';
    out.text.push_back(q);
    for (const char c : text) {
        if (c == '&')
            out.text.append("&amp;");
        else if (c == q)
            out.text.append(2, q); // a doubled delimiter stands for one
        else
            out.text.push_back(c);
    }
    out.text.push_back(q);
}

bool xquery_constructor_position(const char* start, const char* lt) noexcept {
    const char* p = lt;
    while (p > start && xq_space(p[-1])) --p;
    if (p == start) return true;
    const char b = p[-1];
    if (b == ')' || b == ']' || b == '}' || b == '"' || b == '\'' || b == '`' || b == '?')
        return false;
    if (!cname_char(b)) return true;
    const char* w = p;
    while (w > start && cname_char(w[-1])) --w;
    if (w > start && (w[-1] == '$' || w[-1] == '/' || w[-1] == '@')) return false;
    return operand_keyword(view(w, p));
}

bool xquery_rewrite(std::string_view text, const MorvaneXquery* query, MorvaneXquery* flwors,
                    String* out) {
    NsScope scope;
    if (query) {
        for (const PrologDecl& d : query->prolog)
            if (d.kind == DeclKind::namespace_decl && d.name && d.uri)
                scope.push_back({String(d.name.text), String(d.uri.text), true});
    }
    TextBuilder builder;
    builder.text.reserve(text.size() + 16);
    Rewriter rewriter(&builder, flwors);
    if (!rewriter.expression(text.data(), text.data() + text.size(), scope)) return false;
    *out = std::move(builder.text);
    return true;
}

const char* xquery_skip_enclosed_expression(const char* p, const char* end) noexcept {
    Rewriter scan(nullptr);
    return scan.enclosed_end(p, end);
}

const char* xquery_skip_direct_element(const char* p, const char* end) noexcept {
    Rewriter scan(nullptr);
    return scan.element(p, end, {});
}

} // namespace morvane::xquery
