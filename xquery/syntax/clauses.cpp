// The query parse: version declaration, prolog, then either a plain expression or the FLWOR
// clauses (for, let, window, where, group by, order by) up to "return".
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/runtime/thread_state.h"
#include "xquery/syntax/query.h"

namespace morvane::xquery {

// Version declaration: "xquery" "version" string ["encoding" string] ";"; nothing is consumed
// when a piece is missing.
static void skip_version_declaration(Cursor& c) noexcept {
    // Reads on a copy, so an incomplete declaration such as "xquery version;" leaves the cursor
    // untouched and the text is then read as prolog or body.
    Cursor probe = c;
    if (!xquery_accept_word(probe, "xquery") || !xquery_accept_word(probe, "version")) return;
    // Accepts one quoted literal in either quote kind; xquery_skip_string gives the position after
    // its closing quote.
    auto string = [&probe]() {
        xquery_skip_space_and_comments(probe);
        if (probe.pos >= probe.end || (*probe.pos != '"' && *probe.pos != '\'')) return false;
        probe.pos = xquery_skip_string(probe.pos, probe.end);
        return true;
    };
    if (!string()) return;
    // "encoding" without a following string abandons the whole declaration, not just the encoding
    // part.
    if (xquery_accept_word(probe, "encoding") && !string()) return;
    xquery_skip_space_and_comments(probe);
    if (probe.pos >= probe.end || *probe.pos != ';') return;
    c.pos = probe.pos + 1;
}

// The space and comments are skipped even when no ":=" follows, so a false return still moves the
// cursor past them.
static bool at_assign(Cursor& c) noexcept {
    xquery_skip_space_and_comments(c);
    if (c.end - c.pos >= 2 && c.pos[0] == ':' && c.pos[1] == '=') {
        c.pos += 2;
        return true;
    }
    return false;
}

// Like at_assign, it skips space and comments before testing, whatever the outcome.
static bool at_byte(Cursor& c, char b) noexcept {
    xquery_skip_space_and_comments(c);
    if (c.pos < c.end && *c.pos == b) {
        ++c.pos;
        return true;
    }
    return false;
}

// An optional let type: a name then at most one of "?", "*", "+".
static void skip_simple_type(Cursor& c) noexcept {
    // Only a run of name characters and one occurrence indicator are passed over; the type is
    // neither checked nor kept.
    xquery_skip_space_and_comments(c);
    while (c.pos < c.end && xq_name_char(*c.pos)) ++c.pos;
    xquery_skip_space_and_comments(c);
    if (c.pos < c.end && (*c.pos == '?' || *c.pos == '*' || *c.pos == '+')) ++c.pos;
}

// One expression of `q`: the prolog's namespaces in scope, nested FLWORs kept with the root.
static Expr compile(MorvaneXquery& q, const char* start, const char* end) {
    return xquery_compile_expression(start, end, query_root(q), query_root(q));
}

// The cursor is left where the scan stopped, so the caller sees the next keyword or ',' there.
static Expr compile_until_end(MorvaneXquery& q, Cursor& c, bool stop_at_comma, bool nested) {
    const char* start = c.pos;
    xquery_scan_expression_end(c, stop_at_comma, nested);
    return compile(q, start, c.pos);
}

// Each binding of one list becomes its own clause, in order: "for $a in 1, $b in 2" yields two for
// clauses. The expression scan stops at a top-level ',', which at_byte then takes as the start of
// the next binding.
static bool parse_bindings(MorvaneXquery& q, Cursor& c, bool is_for) {
    do {
        FlworClause clause;
        clause.kind = is_for ? ClauseKind::for_clause : ClauseKind::let;
        clause.variable = xquery_read_variable_name(c);
        if (!clause.variable) return false;
        if (is_for) {
            if (xquery_accept_word(c, "at")) {
                clause.position_variable = xquery_read_variable_name(c);
                if (!clause.position_variable) return false;
            }
            if (!xquery_accept_word(c, "in")) return false;
        } else {
            if (xquery_accept_word(c, "as")) skip_simple_type(c);
            if (!at_assign(c)) return false;
        }
        // Stops at a top-level comma so the next binding can follow.
        clause.expression = compile_until_end(q, c, true, true);
        if (!clause.expression) return false;
        q.clauses.push_back(std::move(clause));
    } while (at_byte(c, ','));
    return true;
}

// "when" and a condition, when present.
static bool parse_condition(MorvaneXquery& q, Cursor& c, Expr& out) {
    // A missing "when" is no error: `out` stays empty.
    if (!xquery_accept_word(c, "when")) return true;
    // The condition runs to the end of the expression; commas do not end it.
    out = compile_until_end(q, c, false, false);
    return static_cast<bool>(out);
}

// The caller has already consumed "for" and "sliding" or "tumbling". The end part is optional;
// when it is absent, the end fields stay empty.
static bool parse_window(MorvaneXquery& q, Cursor& c, bool sliding) {
    FlworClause clause;
    clause.kind = ClauseKind::window;
    clause.sliding = sliding ? 1 : 0;
    if (!xquery_accept_word(c, "window")) return false;
    clause.window_variable = xquery_read_variable_name(c);
    if (!clause.window_variable || !xquery_accept_word(c, "in")) return false;
    clause.input = compile_until_end(q, c, false, false);
    if (!clause.input || !xquery_accept_word(c, "start")) return false;
    clause.start_variable = xquery_read_variable_name(c);
    if (xquery_accept_word(c, "at")) {
        clause.start_position_variable = xquery_read_variable_name(c);
        if (!clause.start_position_variable) return false;
    }
    if (!parse_condition(q, c, clause.start_condition)) return false;
    // Without "end" the window clause is complete after its start condition.
    if (xquery_accept_word(c, "end")) {
        clause.end_variable = xquery_read_variable_name(c);
        if (xquery_accept_word(c, "at")) {
            clause.end_position_variable = xquery_read_variable_name(c);
            if (!clause.end_position_variable) return false;
        }
        if (!parse_condition(q, c, clause.end_condition)) return false;
    }
    q.clauses.push_back(std::move(clause));
    return true;
}

// The cursor moves only when "collation" is followed by a quoted string. The collation string is
// skipped and not kept, so "collation" without a string consumes nothing.
static void skip_collation(Cursor& c) noexcept {
    Cursor probe = c;
    if (!xquery_accept_word(probe, "collation")) return;
    xquery_skip_space_and_comments(probe);
    if (probe.pos < probe.end && (*probe.pos == '"' || *probe.pos == '\'')) {
        c.pos = xquery_skip_string(probe.pos, probe.end);
    }
}

// "group" was consumed by the caller. Each key is either "$k := expr" or a bare "$k". A bare name
// compiles its own reference text, so the key is the variable's current value. group_names and
// group_keys grow together, so index i pairs a name with its key.
static bool parse_group_by(MorvaneXquery& q, Cursor& c) {
    if (!xquery_accept_word(c, "by")) return false;
    do {
        xquery_skip_space_and_comments(c);
        // Taken after skipping space, so a bare reference's slice starts at the '$'.
        const char* reference = c.pos;
        Name name = xquery_read_variable_name(c);
        if (!name) return false;
        const char* reference_end = c.pos;
        const bool typed = xquery_accept_word(c, "as");
        if (typed) skip_simple_type(c);
        Expr key;
        // A typed key without ":=" is refused, while an untyped bare name falls back to the
        // reference itself.
        if (at_assign(c))
            key = compile_until_end(q, c, true, true);
        else if (typed) // a type belongs to a key that is written out
            return false;
        else
            key = compile(q, reference, reference_end);
        if (!key) return false;
        q.group_names.push_back(std::move(name));
        q.group_keys.push_back(std::move(key));
        skip_collation(c);
    } while (at_byte(c, ','));
    return true;
}

static bool parse_order_by(MorvaneXquery& q, Cursor& c) {
    if (!xquery_accept_word(c, "by")) return false;
    // All specs of one "order by" share a level one above the last spec already stored. For
    // example, "order by $a, $b" gives both level 0, and a later "order by $c" gives level 1.
    const uint64_t level = q.order_specs.empty() ? 0 : q.order_specs.back().level + 1;
    do {
        OrderSpec spec;
        spec.level = level;
        spec.key = compile_until_end(q, c, true, true);
        if (!spec.key) return false;
        if (xquery_accept_word(c, "descending"))
            spec.descending = 1;
        else
            (void)xquery_accept_word(c, "ascending");
        // "empty" without "least" or "greatest" after it stays unconsumed, because only the probe
        // moved.
        Cursor probe = c;
        if (xquery_accept_word(probe, "empty")) {
            if (xquery_accept_word(probe, "least")) {
                spec.empty_least = 1;
                c = probe;
            } else if (xquery_accept_word(probe, "greatest")) {
                spec.empty_greatest = 1;
                c = probe;
            }
        }
        skip_collation(c);
        q.order_specs.push_back(std::move(spec));
    } while (at_byte(c, ','));
    return true;
}

// A where clause: a later one in the same slot joins the first as "(first) and (second)".
static bool parse_where(MorvaneXquery& q, Cursor& c) {
    // The slot depends on whether any group by has been parsed yet. Two wheres in the same slot,
    // $a then $b, are recompiled from their stored texts as "($a) and ($b)" through
    // xquery_compile_xpath_text, not through compile.
    const char* start = c.pos;
    xquery_scan_expression_end(c, false, false);
    Expr& slot = q.group_names.empty() ? q.where_before_grouping : q.where_after_grouping;
    if (!slot) {
        slot = compile(q, start, c.pos);
        return static_cast<bool>(slot);
    }
    Expr next = compile(q, start, c.pos);
    if (!next) return false;
    String joined = "(";
    joined.append(slot.text);
    joined.append(") and (");
    joined.append(next.text);
    joined.append(")");
    // If the joined text does not compile, the slot keeps the first condition and the parse fails.
    Expr both = xquery_compile_xpath_text(joined);
    if (!both) return false;
    slot = std::move(both);
    return true;
}

// Reads one keyword at a time and dispatches on it, so clauses may repeat and come in any order.
// Only "return" ends the loop with success; an unknown word or the end of text fails it. "stable"
// is accepted and otherwise ignored.
static bool parse_flwor(MorvaneXquery& q, Cursor& c) {
    for (;;) {
        xquery_skip_space_and_comments(c);
        const std::string_view word = xquery_peek_word(c);
        if (word.empty()) return false;
        // The keyword is consumed before dispatch, so each clause parser starts just after it.
        c.pos += word.size();
        bool ok;
        if (word == "stable") {
            ok = true;
        } else if (word == "for") {
            if (xquery_accept_word(c, "sliding"))
                ok = parse_window(q, c, true);
            else if (xquery_accept_word(c, "tumbling"))
                ok = parse_window(q, c, false);
            else
                ok = parse_bindings(q, c, true);
        } else if (word == "let") {
            ok = parse_bindings(q, c, false);
        } else if (word == "where") {
            ok = parse_where(q, c);
        } else if (word == "group") {
            ok = parse_group_by(q, c);
        } else if (word == "order") {
            ok = parse_order_by(q, c);
        } else if (word == "return") {
            // the return expression is one expression: a "," after it ends the FLWOR
            const char* start = c.pos;
            // The cursor stays where the return expression ended; parse_into checks whether text
            // remains after it.
            xquery_scan_expression_end(c, true, true);
            q.return_expression = compile(q, start, c.pos);
            return static_cast<bool>(q.return_expression);
        } else {
            ok = false;
        }
        if (!ok) return false;
    }
}

// The static rules between declarations (XQuery 3.1 section 4): a prefix or a default element
// namespace declared once, the xml and xmlns prefixes and namespaces never bound, one variable
// of a name, one function of a name and arity, parameters of different names. false with the
// error's code and reason as the thread's last error.
static bool declaration_allowed(const MorvaneXquery& q, const PrologDecl& d) {
    // Checks `d` against the declarations already in q.prolog, so it must run before `d` is
    // appended.
    constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";
    constexpr std::string_view kXmlns = "http://www.w3.org/2000/xmlns/";
    auto same = [](const Name& a, const Name& b) {
        return a && b && std::string_view(a.text) == std::string_view(b.text);
    };
    const std::string_view uri = d.uri ? d.uri.text : "";
    switch (d.kind) {
    case DeclKind::namespace_decl: {
        const std::string_view prefix = d.name ? d.name.text : "";
        // The prefix and URI tests are independent, so binding any prefix to either reserved
        // namespace is refused too.
        if (prefix == "xml" || prefix == "xmlns" || uri == kXml || uri == kXmlns) {
            set_last_errorf("XQST0070: the prefix '%.*s' or its namespace cannot be declared",
                            static_cast<int>(prefix.size()), prefix.data());
            return false;
        }
        break;
    }
    case DeclKind::default_element_namespace:
        if (uri == kXml || uri == kXmlns) {
            set_last_error("XQST0070: the xml or xmlns namespace cannot be the default");
            return false;
        }
        break;
    case DeclKind::function: {
        // The parameter names are separated by '\x01', and each name is compared with every later
        // one. For example, "a\x01b\x01a" fails on the third name with XQST0039.
        const std::string_view params = d.parameters ? d.parameters.text : "";
        for (size_t at = 0; at < params.size();) {
            size_t end = params.find('\x01', at);
            if (end == std::string_view::npos) end = params.size();
            const std::string_view name = params.substr(at, end - at);
            for (size_t k = end + 1; k < params.size();) {
                size_t e = params.find('\x01', k);
                if (e == std::string_view::npos) e = params.size();
                if (params.substr(k, e - k) == name) {
                    set_last_errorf("XQST0039: parameter $%.*s appears twice",
                                    static_cast<int>(name.size()), name.data());
                    return false;
                }
                k = e + 1;
            }
            at = end + 1;
        }
        break;
    }
    default:
        break;
    }
    // Only declarations of the same kind are compared. Any second default element namespace fails
    // whatever its name. Two functions clash only when both name and arity match, so f with one
    // parameter and f with two can both be declared.
    for (const PrologDecl& e : q.prolog) {
        if (e.kind != d.kind) continue;
        if (d.kind == DeclKind::default_element_namespace) {
            set_last_error("XQST0066: a second default element namespace declaration");
            return false;
        }
        if (!same(e.name, d.name)) continue;
        if (d.kind == DeclKind::namespace_decl) {
            set_last_errorf("XQST0033: the prefix '%s' is declared twice", d.name.text);
            return false;
        }
        if (d.kind == DeclKind::variable) {
            set_last_errorf("XQST0049: the variable $%s is declared twice", d.name.text);
            return false;
        }
        if (d.kind == DeclKind::function && e.arity == d.arity) {
            set_last_errorf("XQST0034: the function %s is declared twice with %llu parameters",
                            d.name.text, static_cast<unsigned long long>(d.arity));
            return false;
        }
    }
    return true;
}

// A version declaration is skipped at the start and again before each declaration. The prolog ends
// at the first word that is not "declare".
static bool parse_into(MorvaneXquery& q, Cursor& c) {
    xquery_skip_space_and_comments(c);
    skip_version_declaration(c);
    bool declared_value = false; // a variable or function declared so far
    for (;;) {
        xquery_skip_space_and_comments(c);
        skip_version_declaration(c);
        xquery_skip_space_and_comments(c);
        if (xquery_peek_word(c) != "declare") break;
        const char* start = c.pos;
        // Steps over the seven letters of "declare" so xquery_parse_declaration starts after it.
        c.pos += 7;
        PrologDecl decl;
        if (!xquery_parse_declaration(q, c, decl)) return false;
        if (!declaration_allowed(q, decl)) {
            // The cursor goes back so the recorded error points at the start of the refused
            // declaration.
            c.pos = start; // the refused declaration
            return false;
        }
        // namespace and default declarations come before variables and functions
        const bool setter = decl.kind == DeclKind::namespace_decl ||
                            decl.kind == DeclKind::default_element_namespace ||
                            decl.kind == DeclKind::ignored;
        // Once any variable or function has been declared, a later namespace, default or ignored
        // declaration fails the parse.
        if (setter && declared_value) return false;
        declared_value = declared_value || !setter;
        q.prolog.push_back(std::move(decl));
    }
    const std::string_view word = xquery_peek_word(c);
    const char* body = c.pos;
    if (word == "for" || word == "let") {
        // The count is saved so that nested FLWORs compiled during an abandoned attempt can be
        // dropped by the resize below.
        const size_t nested = q.nested.size();
        if (!parse_flwor(q, c)) return false;
        xquery_skip_space_and_comments(c);
        // The FLWOR reached the end of the text, so the query is in clause form.
        if (c.pos == c.end) return true;
        // the FLWOR is one operand of a longer expression ("for ... return $i, 10"): the
        // whole body is read again as an expression holding it
        q.clauses.clear();
        q.where_before_grouping = {};
        q.where_after_grouping = {};
        q.order_specs.clear();
        q.group_names.clear();
        q.group_keys.clear();
        q.return_expression = {};
        q.nested.resize(nested);
        c.pos = body;
    }
    // The body is one expression reaching to the end of the text. The cursor moves to the end only
    // on success, so a failure is reported from the position the compile left.
    q.return_expression = compile(q, body, c.end);
    if (q.return_expression) c.pos = c.end;
    return static_cast<bool>(q.return_expression);
}

// Works on a copy and consumes nothing. It is true only for a for or let with plain bindings
// followed directly by "return": "for $i in 1 to 3 return $i" passes, while "for $i at $p in ..."
// or any where, order or type annotation fails.
bool xquery_flwor_is_plain(const Cursor& at) {
    Cursor c = at;
    xquery_skip_space_and_comments(c);
    const std::string_view word = xquery_peek_word(c);
    const bool is_for = word == "for";
    if (!is_for && word != "let") return false;
    c.pos += word.size();
    do {
        if (!xquery_read_variable_name(c)) return false;
        if (is_for ? !xquery_accept_word(c, "in") : !at_assign(c)) return false;
        xquery_scan_expression_end(c, true, true);
    } while (at_byte(c, ','));
    return xquery_accept_word(c, "return");
}

bool xquery_parse_flwor_expression(MorvaneXquery& into, Cursor& c) {
    return parse_flwor(into, c);
}

void QueryDelete::operator()(MorvaneXquery* query) const noexcept {
    xquery_destroy(query);
}

// Whether `s` holds an error code at `at` (four capitals, four digits).
static bool code_at(std::string_view s, size_t at) noexcept {
    // Needs eight bytes from `at`: "XPST0017" passes, while "XPst0017" or a seven-byte text fails.
    if (s.size() < at + 8) return false;
    for (size_t i = 0; i < 8; ++i) {
        const char b = s[at + i];
        if (i < 4 ? !(b >= 'A' && b <= 'Z') : !xq_digit(b)) return false;
    }
    return true;
}

// Records why a parse failed as "CODE: reason at line L, column C": the code the refusing piece
// gave, else "Query syntax error"; the reason it gave (the rewriter's or the XPath parser's, without the
// parser's own position and token names), else the text found there; the line and column where
// that piece starts in the query (the expression that did not compile, else where the clause
// reading stopped).
static void record_syntax_error(const char* text, const Cursor& c,
                                uint64_t errors_before) noexcept {
    // The failed expression's start is used only if it lies inside this text; otherwise the cursor
    // is used. Leading white space is skipped so the position names the first visible character.
    const char* at = xquery_failed_expression(true);
    if (!at || at < text || at > c.end) at = c.pos;
    while (at < c.end && xq_space(*at)) ++at;
    int line = 1, column = 1;
    for (const char* p = text; p < at; ++p) {
        if (*p == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
            ++column;
        }
    }
    const ThreadState& ts = thread_state();
    char found[48];
    if (at < c.end) {
        // At most 24 bytes are shown, cut at the first newline, quoted inside `found`.
        const int n = static_cast<int>(std::min<std::ptrdiff_t>(c.end - at, 24));
        int cut = 0; // the text up to the end of its line
        while (cut < n && at[cut] != '\n') ++cut;
        std::snprintf(found, sizeof found, "unexpected '%.*s'", cut, at);
    } else {
        std::snprintf(found, sizeof found, "the query ends here");
    }
    // The thread's message is used only if the error count moved since the parse began; an older
    // message is never reported as this parse's reason.
    std::string_view reason =
        ts.error_count != errors_before && ts.error_message[0] ? ts.error_message : found;
    constexpr std::string_view kPrefix = "Query syntax error: ";
    if (reason.substr(0, kPrefix.size()) == kPrefix) reason.remove_prefix(kPrefix.size());
    // a refusal may be of valid syntax this reader does not take: no code is claimed for it
    std::string_view code = "Query syntax error";
    // A reason such as "XQST0049: the variable $x is declared twice" gives the code XQST0049 and
    // the reason "the variable $x is declared twice". Without a code at the start, the generic
    // label stays.
    if (code_at(reason, 0) && reason.size() > 9 && reason[8] == ':') {
        code = reason.substr(0, 8);
        reason.remove_prefix(9);
        while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
    }
    // the XPath parser's position lies in the rewritten text, not the query's
    const size_t inner = reason.rfind(" at line ");
    if (inner != std::string_view::npos) reason = reason.substr(0, inner);
    // a lexer's token name (": NCNAME", "token RPAREN") gives way to the text as written
    bool token_name = false;
    size_t cut = reason.size();
    // A trailing run of at least two capitals or underscores after a space counts as a token name.
    // "unexpected token RPAREN" becomes "unexpected token", and "expected name: NCNAME" becomes
    // "expected name" once its colon is dropped.
    while (cut > 0 && ((reason[cut - 1] >= 'A' && reason[cut - 1] <= 'Z') || reason[cut - 1] == '_'))
        --cut;
    if (reason.size() - cut >= 2 && cut > 0 && reason[cut - 1] == ' ') {
        token_name = true;
        reason = reason.substr(0, cut - 1);
        if (!reason.empty() && reason.back() == ':') reason.remove_suffix(1);
    }
    char message[512];
    // The text after the first quote of `found` keeps its closing quote, so "unexpected 'xyz'"
    // yields "near 'xyz' at line L, column C".
    if ((token_name || reason == "syntax error") && at < c.end)
        std::snprintf(message, sizeof message, "%.*s: %.*s near '%s at line %d, column %d",
                      static_cast<int>(code.size()), code.data(), static_cast<int>(reason.size()),
                      reason.data(), std::strchr(found, '\'') + 1, line, column);
    else
        std::snprintf(message, sizeof message, "%.*s: %.*s at line %d, column %d",
                      static_cast<int>(code.size()), code.data(),
                      static_cast<int>(reason.size()), reason.data(), line, column);
    set_last_error_at(message, line, column);
}

MorvaneXquery* xquery_parse_text(const char* text, uint64_t length) noexcept {
    // A null or empty text returns NULL without recording any error.
    if (!text || length == 0) return nullptr;
    MorvaneXquery* query = heap_new<MorvaneXquery>();
    if (!query) return nullptr;
    // The count is taken before parsing so record_syntax_error can tell a message set by this
    // parse from an earlier one.
    const uint64_t errors_before = thread_state().error_count;
    xquery_failed_expression(true);
    Cursor c{text, text + length};
    try {
        if (parse_into(*query, c)) return query;
        record_syntax_error(text, c, errors_before);
    } catch (const std::bad_alloc&) {
    }
    xquery_destroy(query);
    return nullptr;
}

// The wrapped form is tried first. If the text unwraps but the inner text does not parse, or
// nothing unwraps, the whole original text is parsed as an ordinary query.
MorvaneXquery* xquery_parse_query(const char* text, uint64_t length) noexcept {
    if (!text || length == 0) return nullptr;
    try {
        String unwrapped;
        Name wrapper;
        if (xquery_unwrap_wrapped_flwor(text, length, &unwrapped, &wrapper)) {
            if (MorvaneXquery* query = xquery_parse_text(unwrapped.data(), unwrapped.size())) {
                query->wrapper_name = std::move(wrapper);
                return query;
            }
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return xquery_parse_text(text, length);
}

void xquery_destroy(MorvaneXquery* query) noexcept {
    heap_delete(query);
}

} // namespace morvane::xquery
