// Prolog declarations: variables (with initializer or external), namespaces, functions,
// the default element namespace, and the declarations accepted and ignored.
#include "core/text/entity_refs.h"
#include "xquery/syntax/query.h"

namespace morvane::xquery {

// The copy owns its bytes; a failed allocation throws rather than returning an empty name.
static Name copy_name(const char* start, const char* stop) {
    Name name;
    name.text = heap_strdup({start, static_cast<size_t>(stop - start)});
    if (!name.text) throw std::bad_alloc();
    return name;
}

// A quoted string at the cursor (after space and comments): its value (a doubled delimiter as
// one, references decoded); false when it is not closed or holds a malformed reference.
static bool read_quoted(Cursor& c, Name* out) {
    xquery_skip_space_and_comments(c);
    if (c.pos >= c.end || (*c.pos != '"' && *c.pos != '\'')) return false;
    const char* start = c.pos;
    const char* stop = xquery_skip_string(start, c.end);
    // The skipper returns the end of the text when no closing delimiter is found. A literal that
    // reaches the end is accepted only if it is at least two bytes long and its last byte is the
    // opening delimiter.
    if (stop == c.end && (stop - start < 2 || stop[-1] != *start)) return false;
    if (out) {
        // the literal's value: a doubled delimiter is one, references are decoded
        String value;
        // The loop walks the bytes between the two delimiters.
        for (const char* p = start + 1; p < stop - 1;) {
            if (*p == '&') {
                // A reference is consumed whole, and p advances by its parsed length.
                const ParsedRef r = parse_reference(p, stop - 1);
                char bytes[4];
                size_t n = 0;
                if (r.kind == RefKind::character) {
                    n = decode_character_ref(r, true, bytes);
                } else if (r.kind == RefKind::named) {
                    // A named reference decodes only when it is a predefined entity; any other
                    // name gives 0 and rejects the literal.
                    bytes[0] = predefined_entity(r.name);
                    n = bytes[0] ? 1 : 0;
                }
                // Nothing decoded means a malformed character reference or an unknown name. The
                // cursor is left before the literal in that case.
                if (n == 0) return false;
                value.append(bytes, n);
                p += r.length;
                continue;
            }
            // A doubled delimiter keeps one copy: in 'it''s' the first quote is skipped and the
            // second is pushed, giving it's.
            if (*p == *start && p + 1 < stop - 1 && p[1] == *start) ++p;
            value.push_back(*p++);
        }
        *out = copy_name(value.data(), value.data() + value.size());
    }
    // The cursor is moved only on success, to just past the closing delimiter.
    c.pos = stop;
    return true;
}

static void skip_optional_semicolon(Cursor& c) noexcept {
    xquery_skip_space_and_comments(c);
    if (c.pos < c.end && *c.pos == ';') ++c.pos;
}

// The end of an initializer: the first ";" at bracket depth 0, or the end of the text.
static const char* initializer_end(const char* p, const char* end) noexcept {
    // The depth counts every opening bracket of the three kinds together and never drops below 0.
    // An unmatched closer therefore cannot hide a later ';'. For "{1;2}; x" the result is the
    // second ';'.
    uint64_t depth = 0;
    while (p < end) {
        const char b = *p;
        if (b == '"' || b == '\'') {
            p = xquery_skip_string(p, end);
            continue;
        }
        // Strings and "(:" comments are skipped whole, so a ';' or bracket inside them does not
        // count.
        if (b == '(' && p + 1 < end && p[1] == ':') {
            p = xquery_skip_comment(p, end);
            continue;
        }
        // A direct element constructor is skipped whole so its content cannot end the initializer.
        // When the skip fails, the '<' is scanned as an ordinary byte, as in a less-than
        // comparison.
        if (b == '<' && p + 1 < end && xq_name_start(p[1])) {
            const char* after = xquery_skip_direct_element(p, end);
            if (after) {
                p = after;
                continue;
            }
        }
        if (b == '(' || b == '[' || b == '{') ++depth;
        if ((b == ')' || b == ']' || b == '}') && depth > 0) --depth;
        if (b == ';' && depth == 0) return p;
        ++p;
    }
    return end;
}

// A top-level "," in an initializer outside a binding expression (for, let, some, every, whose
// clauses are separated by commas): an initializer is one expression, not a sequence of them.
static bool comma_outside_bindings(const char* p, const char* end) noexcept {
    // Initializers that start with for, let, some or every are not checked at all, because commas
    // there separate their bindings.
    Cursor c{p, end};
    xquery_skip_space_and_comments(c);
    const std::string_view first = xquery_peek_word(c);
    if (first == "for" || first == "let" || first == "some" || first == "every") return false;
    uint64_t depth = 0;
    while (p < end) {
        const char b = *p;
        if (b == '"' || b == '\'') {
            p = xquery_skip_string(p, end);
            continue;
        }
        if (b == '(' && p + 1 < end && p[1] == ':') {
            p = xquery_skip_comment(p, end);
            continue;
        }
        if (b == '<' && p + 1 < end && xq_name_start(p[1])) {
            const char* after = xquery_skip_direct_element(p, end);
            if (after) {
                p = after;
                continue;
            }
        }
        if (b == '(' || b == '[' || b == '{') ++depth;
        if ((b == ')' || b == ']' || b == '}') && depth > 0) --depth;
        // Under the same depth rules as initializer_end, "1, 2" is refused, while "(1, 2)" and
        // "f(1, 2)" pass.
        if (b == ',' && depth == 0) return true;
        ++p;
    }
    return false;
}

static bool read_initializer(MorvaneXquery& q, Cursor& c, Expr& out) {
    // The initializer is compiled with q as its query and with the root's FLWOR record, so its
    // name tests are resolved against the root's namespaces.
    const char* stop = initializer_end(c.pos, c.end);
    if (comma_outside_bindings(c.pos, stop)) return false;
    out = xquery_compile_expression(c.pos, stop, &q, query_root(q));
    if (!out) return false;
    // The ';' that ended the initializer is consumed; at the end of the text there is none to
    // consume.
    c.pos = stop < c.end ? stop + 1 : stop;
    return true;
}

static bool parse_variable(MorvaneXquery& q, Cursor& c, PrologDecl& decl) {
    decl.kind = DeclKind::variable;
    decl.name = xquery_read_variable_name(c);
    if (!decl.name) return false;
    // The declared type is skipped, not kept. The scan stops at ":=" or at "external" only at
    // bracket depth 0.
    if (xquery_accept_word(c, "as")) {
        // the type runs to ":=" or "external" at depth 0
        const char* p = c.pos;
        uint64_t depth = 0;
        for (;;) {
            if (p >= c.end) return false;
            const char b = *p;
            // A quote inside the type is skipped to the next byte of the same kind, with no
            // handling of doubled delimiters.
            if (b == '"' || b == '\'') {
                const char* close = p + 1;
                while (close < c.end && *close != b) ++close;
                p = close < c.end ? close + 1 : close;
                continue;
            }
            if (b == '(' || b == '[' || b == '{') ++depth;
            if ((b == ')' || b == ']' || b == '}') && depth > 0) --depth;
            if (depth == 0) {
                // A ';' at depth 0 before ":=" or "external" means the declaration has neither, so
                // it is refused.
                if (b == ';') return false;
                if (b == ':' && p + 1 < c.end && p[1] == '=') break;
                Cursor probe{p, c.end};
                // "external" counts only at the start of a word; the byte before it must not be a
                // name character. In "as my-external", for example, the word does not stop the
                // scan there.
                if (xquery_peek_word(probe) == "external" && (p == c.pos || !xq_name_char(p[-1])))
                    break;
            }
            ++p;
        }
        c.pos = p;
    }
    xquery_skip_space_and_comments(c);
    // An external variable may still carry a default value after ":="; without one, only an
    // optional ';' follows.
    if (xquery_accept_word(c, "external")) {
        decl.external = 1;
        xquery_skip_space_and_comments(c);
        if (c.end - c.pos >= 2 && c.pos[0] == ':' && c.pos[1] == '=') {
            c.pos += 2;
            return read_initializer(q, c, decl.expression);
        }
        skip_optional_semicolon(c);
        return true;
    }
    if (c.end - c.pos >= 2 && c.pos[0] == ':' && c.pos[1] == '=') {
        c.pos += 2;
        return read_initializer(q, c, decl.expression);
    }
    // A variable with neither "external" nor ":=" is refused.
    return false;
}

// The declared return type between a function's parameters and its body ("as xs:float?")
// when it is xs:float or xs:double, which the values returned are promoted to; empty for any
// other type and for none.
static std::string_view promoted_return_type(const char* from, const char* to) {
    // The cursor covers only the text between ')' and '{', so anything after the type makes the
    // result empty.
    Cursor c{from, to};
    if (!xquery_accept_word(c, "as")) return {};
    xquery_skip_space_and_comments(c);
    const char* start = c.pos;
    while (c.pos < c.end && xq_name_char(*c.pos)) ++c.pos;
    const std::string_view type(start, static_cast<size_t>(c.pos - start));
    if (type != "xs:float" && type != "xs:double") return {};
    // then at most an occurrence indicator
    xquery_skip_space_and_comments(c);
    if (c.pos < c.end && (*c.pos == '?' || *c.pos == '*' || *c.pos == '+')) ++c.pos;
    xquery_skip_space_and_comments(c);
    // For " as xs:double* " the result is "xs:double". For "as xs:float? extra" it is empty,
    // because bytes remain.
    return c.pos == c.end ? type : std::string_view();
}

static bool parse_function(MorvaneXquery& q, Cursor& c, PrologDecl& decl) {
    decl.kind = DeclKind::function;
    xquery_skip_space_and_comments(c);
    // The function name is one run of name characters right after the keyword; an empty run is
    // refused.
    const char* n = c.pos;
    while (c.pos < c.end && xq_name_char(*c.pos)) ++c.pos;
    if (c.pos == n) return false;
    decl.name = copy_name(n, c.pos);
    // names that would read as a type test or an expression keyword cannot name a function
    static constexpr std::string_view kReserved[] = {"array",
                                                     "attribute",
                                                     "comment",
                                                     "document-node",
                                                     "element",
                                                     "empty-sequence",
                                                     "function",
                                                     "if",
                                                     "item",
                                                     "map",
                                                     "namespace-node",
                                                     "node",
                                                     "processing-instruction",
                                                     "schema-attribute",
                                                     "schema-element",
                                                     "switch",
                                                     "text",
                                                     "typeswitch"};
    // A reserved name refuses the whole declaration. The name has already been copied into decl at
    // that point.
    for (std::string_view r : kReserved)
        if (r == decl.name.text) return false;
    xquery_skip_space_and_comments(c);
    if (c.pos >= c.end || *c.pos != '(') return false;
    ++c.pos;
    // The parameter names are collected without their '$', separated by '\x01'; arity counts them.
    String names;
    for (;;) {
        xquery_skip_space_and_comments(c);
        if (c.pos < c.end && *c.pos == ')') {
            ++c.pos;
            break;
        }
        Name parameter = xquery_read_variable_name(c);
        if (!parameter) return false;
        if (decl.arity > 0) names.push_back('\x01');
        names.append(parameter.text);
        ++decl.arity;
        // a parameter has at most a type, written after "as"
        Cursor probe = c;
        xquery_skip_space_and_comments(probe);
        if (probe.pos < probe.end && *probe.pos != ',' && *probe.pos != ')' &&
            !xquery_accept_word(probe, "as"))
            return false;
        // the type, up to "," or ")" at depth 0
        uint64_t depth = 0;
        // The depth test comes before the bracket updates. A ')' at depth 0 ends the type, while a
        // ')' closing a nested bracket only lowers the depth, as in "as function(xs:int) as
        // xs:int".
        while (c.pos < c.end) {
            const char b = *c.pos;
            if (b == '"' || b == '\'') {
                c.pos = xquery_skip_string(c.pos, c.end);
                continue;
            }
            if (depth == 0 && (b == ',' || b == ')')) break;
            if (b == '(' || b == '[' || b == '{') ++depth;
            if ((b == ')' || b == ']' || b == '}') && depth > 0) --depth;
            ++c.pos;
        }
        // Running off the text means the parameter list was never closed.
        if (c.pos >= c.end) return false;
        if (*c.pos == ',') ++c.pos;
    }
    // The joined names are stored even for arity 0, as an empty name.
    decl.parameters = copy_name(names.data(), names.data() + names.size());
    const char* after_parameters = c.pos;
    while (c.pos < c.end && *c.pos != '{') ++c.pos;
    if (c.pos >= c.end) return false;
    const std::string_view promoted = promoted_return_type(after_parameters, c.pos);
    const char* body = c.pos + 1;
    // The body text passed to the compiler runs from just after '{' up to the matching closer that
    // this call returns.
    const char* close = xquery_skip_enclosed_expression(c.pos, c.end);
    if (!close) return false;
    decl.expression = xquery_compile_expression(body, close, &q, query_root(q));
    if (!decl.expression) return false;
    // the engine's inline function over the same body: what a run calls, with values
    String item = "function(";
    // This turns the '\x01' list back into "$a, $b". For "a\x01b", i=1 emits "$a" and sets start
    // to 2; i=3 reaches the end and emits ", $b". With arity 0 nothing is emitted.
    for (size_t i = 0, start = 0; i <= names.size(); ++i) {
        if (i < names.size() && names[i] != '\x01') continue;
        if (i > start || decl.arity > 0) {
            item.append(start ? ", $" : "$");
            item.append(names, start, i - start);
        }
        start = i + 1;
    }
    item.append(") { (");
    // With xs:float, the item becomes "function($a) { (for $__returned in (BODY) return if
    // ($__returned instance of xs:decimal or $__returned instance of xs:untypedAtomic) then
    // xs:float($__returned) else $__returned) }". xs:double also converts xs:float values.
    if (!promoted.empty()) {
        // numbers and untyped values returned as a float or a double become one
        item.append("for $__returned in (");
        item.append(decl.expression.text);
        item.append(") return if ($__returned instance of xs:decimal or $__returned instance of "
                    "xs:untypedAtomic");
        if (promoted == "xs:double") item.append(" or $__returned instance of xs:float");
        item.append(") then ");
        item.append(promoted);
        item.append("($__returned) else $__returned");
    } else {
        item.append(decl.expression.text);
    }
    item.append(") }");
    // The item text is parsed directly, without the rewrite and name-test resolution that the body
    // went through.
    decl.function_item = xquery_compile_xpath_text(item);
    if (!decl.function_item) return false;
    // The cursor moves past the closing '}' and one optional ';'.
    c.pos = close + 1;
    skip_optional_semicolon(c);
    return true;
}

// The first word picks the kind of declaration and is consumed before dispatch. An unknown word,
// or none, returns false.
bool xquery_parse_declaration(MorvaneXquery& query, Cursor& c, PrologDecl& decl) {
    xquery_skip_space_and_comments(c);
    const std::string_view word = xquery_peek_word(c);
    if (word.empty()) return false;
    c.pos += word.size();
    if (word == "variable") return parse_variable(query, c, decl);
    if (word == "function") return parse_function(query, c, decl);
    if (word == "namespace") {
        decl.kind = DeclKind::namespace_decl;
        xquery_skip_space_and_comments(c);
        // The prefix is whatever word follows; the next byte must then be '=' followed by a quoted
        // URI.
        const std::string_view prefix = xquery_peek_word(c);
        if (prefix.empty()) return false;
        decl.name = copy_name(prefix.data(), prefix.data() + prefix.size());
        c.pos += prefix.size();
        xquery_skip_space_and_comments(c);
        if (c.pos >= c.end || *c.pos != '=') return false;
        ++c.pos;
        if (!read_quoted(c, &decl.uri)) return false;
        skip_optional_semicolon(c);
        return true;
    }
    if (word == "default") {
        xquery_skip_space_and_comments(c);
        const std::string_view what = xquery_peek_word(c);
        // Only element, function, collation and order are accepted after "default". Each of them
        // must be followed by a quoted string, after an optional "namespace" or "empty".
        if (what != "element" && what != "function" && what != "collation" && what != "order")
            return false;
        c.pos += what.size();
        bool namespace_word = false;
        if (xquery_accept_word(c, "namespace"))
            namespace_word = true;
        else
            (void)xquery_accept_word(c, "empty");
        Name uri;
        if (!read_quoted(c, &uri)) return false;
        if (what == "element") {
            decl.kind = DeclKind::default_element_namespace;
            // The URI is kept only for "default element namespace". For the other forms the
            // declaration is recorded as ignored, and its string is read and then dropped.
            if (namespace_word) decl.uri = std::move(uri);
        } else {
            decl.kind = DeclKind::ignored;
        }
        skip_optional_semicolon(c);
        return true;
    }
    if (word == "base-uri") {
        decl.kind = DeclKind::ignored;
        // The base URI is checked as a quoted string and then discarded.
        if (!read_quoted(c, nullptr)) return false;
        skip_optional_semicolon(c);
        return true;
    }
    return false;
}

} // namespace morvane::xquery
