// The Schematron compiler: a parsed schema document to a MorvaneSchematron. Elements and
// attributes are read by local name; abstract-pattern parameters are expanded as text, variables
// (let) are kept as expressions that validation binds to their values, and every rule context,
// test, let and key expression is compiled with the schema so that a broken one refuses the
// schema instead of failing silently at validation.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/navigation.h"
#include "core/dom/node.h"
#include "core/text/scan.h"
#include "validate/schematron/schematron.h"
#include "xpath/api/compiled.h"

namespace morvane::validate {

namespace {

// Messages are cut to fit this many bytes (the queryBinding one to kShortMessage).
constexpr std::size_t kMessageSize = kSchematronMessageSize;
// 128 bytes bound the queryBinding text before it is copied into the 160-byte message, so a long
// attribute is cut there first.
constexpr std::size_t kShortMessage = 128;

// ASCII letters, digits, underscore, hyphen and dot continue a name; any other byte, non-ASCII
// included, ends it.
bool is_name_byte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// The length of the variable name after a "$" at `at`.
std::size_t name_length(std::string_view text, std::size_t at) noexcept {
    // For "$ab+1" with at 0, end stops at 3 on '+', giving 2; a lone "$" gives 0.
    std::size_t end = at + 1;
    while (end < text.size() && is_name_byte(text[end])) ++end;
    return end - at - 1;
}

std::string_view local_of(std::string_view qname) noexcept {
    // Only the first colon splits, so "a:b:c" gives "b:c".
    const std::size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// The attribute with that local name, NULL when absent (namespace declarations never count).
const char* attr(MorvaneElement* e, const char* local) noexcept {
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        const std::string_view name(a->name, a->name_length);
        // A name shorter than six bytes yields itself from substr, so plain "xmlns" needs the
        // separate test.
        if (name == "xmlns" || name.substr(0, 6) == "xmlns:") continue;
        if (local_of(name) != local) continue;
        const char* v = attribute_read_value(a);
        // A value that cannot be read counts as "", so callers still tell a present attribute from
        // an absent one.
        return v ? v : "";
    }
    return nullptr;
}

bool named(MorvaneElement* e, const char* local) noexcept {
    // The whole stored name is compared with no prefix handling; a NULL element or a nameless one
    // never matches.
    return e && e->name && std::strcmp(e->name, local) == 0;
}

const char* text_of(MorvaneElement* e) noexcept {
    return morvane_element_text(reinterpret_cast<MorvaneNode*>(e));
}

// An XPath string literal holding `text` whose quotes cannot clash with it.
String literal(std::string_view text) {
    // An apostrophe-quoted literal is preferred, then a double-quoted one; only text holding both
    // kinds needs concat.
    String out;
    if (text.find('\'') == std::string_view::npos) {
        out += '\'';
        out += text;
        out += '\'';
        return out;
    }
    if (text.find('"') == std::string_view::npos) {
        out += '"';
        out += text;
        out += '"';
        return out;
    }
    // both quotes: the apostrophes join the parts between them
    out += "concat(''";
    // For a'b"c this yields concat('', 'a', "'", 'b"c'); the leading '' keeps concat at two or
    // more arguments even when text starts with an apostrophe.
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t q = text.find('\'', at);
        // When no apostrophe is left, npos as the length takes the rest of the text.
        const std::string_view part = text.substr(at, q == std::string_view::npos ? q : q - at);
        if (!part.empty()) {
            out += ", '";
            out += part;
            out += '\'';
        }
        if (q == std::string_view::npos) break;
        out += ", \"'\"";
        at = q + 1;
    }
    out += ')';
    return out;
}

// Calls f(i) for each "$" of `text` outside string literals, in order, while f returns true.
template <class F> void each_dollar_outside_literals(std::string_view text, F f) {
    // quote holds the delimiter of the open literal; a doubled quote such as 'it''s' just closes
    // and reopens, so the tracking stays right.
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '$' && !f(i)) {
            return;
        }
    }
}

// Names the expression binds itself (for, some, every and let clauses: "$x in", "$x :="), which
// are not the schema's variables.
Vector<String> bound_names(std::string_view text) {
    Vector<String> out;
    each_dollar_outside_literals(text, [&](std::size_t i) {
        // For "for $x in $y return $x" only the first $x counts, because "in" follows it; "$x :="
        // counts the same way, and "index" does not pass as "in".
        const std::size_t n = name_length(text, i);
        std::size_t j = i + 1 + n;
        while (j < text.size() && is_xml_space(text[j])) ++j;
        const std::string_view rest = text.substr(j);
        const bool in = rest.substr(0, 2) == "in" && (rest.size() == 2 || !is_name_byte(rest[2]));
        if (n && (in || rest.substr(0, 2) == ":=")) out.emplace_back(text.substr(i + 1, n));
        return true;
    });
    return out;
}

// The first "$name" outside string literals that is neither bound by the expression nor
// one of ours: the name, or an empty view when there is none.
std::string_view undefined_variable(std::string_view text) {
    const Vector<String> bound = bound_names(text);
    std::string_view undefined;
    each_dollar_outside_literals(text, [&](std::size_t i) {
        // A "$" at the very end names nothing and is skipped.
        if (i + 1 >= text.size()) return true;
        const char d = text[i + 1];
        // The first byte must be a letter, digit or underscore, so "$-" or "$." is skipped, though
        // later bytes may be hyphens or dots.
        const bool starts =
            (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || (d >= '0' && d <= '9') || d == '_';
        if (!starts) return true;
        const std::string_view name = text.substr(i + 1, name_length(text, i));
        // A bound name is excused anywhere in the expression, not only inside the clause that
        // binds it.
        for (const String& b : bound)
            if (std::string_view(b) == name) return true;
        undefined = name;
        return false;
    });
    return undefined;
}

using Scope = Vector<SchematronVariable>;

SchematronVariable* find(Scope& scope, std::string_view name) noexcept {
    // The first entry of a name wins, so earlier entries hide later ones; pattern relies on this
    // when it appends parameters after variables.
    for (SchematronVariable& v : scope)
        if (std::string_view(v.name) == name) return &v;
    return nullptr;
}

// Adds a variable, or replaces the value of the first of that name.
void put(Scope& scope, std::string_view name, String value) {
    // Replacing a value also clears raw, so a let of a parameter's name turns that entry into a
    // variable.
    if (SchematronVariable* v = find(scope, name)) {
        v->value = std::move(value);
        v->raw = false;
        return;
    }
    scope.push_back(SchematronVariable{String(name), std::move(value), false});
}

// `text` with the abstract-pattern parameters of `scope` put in; variables stay as they are
// written, to be read when the expression runs. A `let` of a parameter's name hides it.
String with_parameters(std::string_view text, const Scope& scope) {
    Vector<SchematronVariable> params;
    for (const SchematronVariable& v : scope)
        if (v.raw && find(const_cast<Scope&>(scope), v.name) == &v) params.push_back(v);
    if (params.empty()) return String(text);
    return schematron_substitute(text, params.data(), params.size());
}

// Whether two or more children named `local` of e carry this name.
bool repeated_let(MorvaneElement* e, const char* name) noexcept {
    // Counts the let children whose name attribute equals name; two or more mean a duplicate.
    int n = 0;
    for (MorvaneElement* k = tree_first_element_child(e); k; k = tree_next_element_sibling(k)) {
        const char* kn = named(k, "let") ? attr(k, "name") : nullptr;
        if (kn && std::strcmp(kn, name) == 0) ++n;
    }
    return n > 1;
}

// Holds one compile: s receives the output, phase and phase_el are fixed by run before any pattern
// compiles, and abstract_patterns is complete before the first pattern needs it.
struct Compiler {
    MorvaneSchematron* s;
    MorvaneElement* root = nullptr;
    const char* phase = nullptr;        // NULL: every pattern is active
    MorvaneElement* phase_el = nullptr; // the selected phase element, when there is one
    char message[kMessageSize] = {};
    Vector<std::pair<String, MorvaneElement*>> abstract_patterns;

    // The message is cut to fit the buffer; returning false lets callers write return fail(...).
    bool fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        return false;
    }

    // The text substituted with `scope` and checked for variables left undefined.
    bool expand(std::string_view text, const Scope& scope, const char* where, String& out) {
        // Scope variables are pasted in as parenthesised values, so any "$" left behind names
        // neither a scope entry nor a name the expression binds; an entry with an empty value
        // stays as written and counts as undefined.
        out = schematron_substitute(text, scope.data(), scope.size());
        if (!undefined_variable(out).empty()) return fail("%s", where);
        return true;
    }

    // A `let` bound to the value of `value` (an expression text, parameters put in).
    bool add_let(Vector<SchematronLet>& lets, std::string_view name, String value) {
        SchematronLet let;
        let.name = String(name);
        let.value = std::move(value);
        // The let is compiled before it is stored, so a broken expression refuses the schema and
        // nothing half-built is pushed.
        if (!compile_xpath(let.value, let.program, "let")) return false;
        lets.push_back(std::move(let));
        return true;
    }

    // The message of an assertion as pieces: text as written, value-of/@select, and name (of
    // the context node, or of the first node name/@path selects), in document order. Other
    // elements (emph, dir, span) give their text. Empty when there is no value-of or name.
    bool message_parts(MorvaneElement* item, const Scope& scope,
                       Vector<SchematronMessagePart>& parts) {
        // computed records whether any value-of or name appeared; a message of plain text ends
        // with no parts, and its message string is used alone.
        bool computed = false;
        String text;
        // Each computed part calls flush first, so the text before it becomes its own part and the
        // order holds.
        auto flush = [&] {
            if (text.empty()) return;
            SchematronMessagePart part;
            part.text = std::move(text);
            parts.push_back(std::move(part));
            text.clear();
        };
        // nodes left to visit, the next one last
        Vector<MorvaneNode*> pending;
        // Inserting each child at the front leaves the first child at the back, so pop_back visits
        // the children in document order.
        for (MorvaneNode* c = item->first_child; c; c = c->next) pending.insert(pending.begin(), c);
        while (!pending.empty()) {
            MorvaneNode* n = pending.back();
            pending.pop_back();
            if (n->kind == NodeKind::text) {
                text += text_node_bytes(n);
            } else if (n->kind == NodeKind::cdata) {
                const char* t = static_cast<const TextLeafNode*>(n)->text;
                if (t) text += t;
            } else if (n->kind == NodeKind::element) {
                auto* e = static_cast<MorvaneElement*>(n);
                const char* select = named(e, "value-of") ? attr(e, "select") : nullptr;
                const bool name = named(e, "name");
                // Other elements only pass their children on, pushed in reverse so the first comes
                // off next; <emph>a<value-of/></emph>b gives "a", the value-of, then "b".
                if (!select && !name) {
                    Vector<MorvaneNode*> kids;
                    for (MorvaneNode* c = e->first_child; c; c = c->next) kids.push_back(c);
                    for (std::size_t i = kids.size(); i-- > 0;) pending.push_back(kids[i]);
                    continue;
                }
                flush();
                SchematronMessagePart part;
                if (select) {
                    part.text = with_parameters(select, scope);
                } else {
                    const char* path = attr(e, "path");
                    // A name element becomes name((path)[1]), or name((.)[1]) without a path; path
                    // "@x" gives name((@x)[1]).
                    part.text = "name((";
                    part.text += path ? with_parameters(path, scope) : String(".");
                    part.text += ")[1])";
                }
                if (!compile_xpath(part.text, part.program, select ? "value-of" : "name"))
                    return false;
                parts.push_back(std::move(part));
                computed = true;
            }
        }
        flush();
        // Parts are thrown away when none was computed, matching the empty-parts rule of
        // SchematronAssertion.
        if (!computed) parts.clear();
        return true;
    }

    bool compile_xpath(const String& text, SchematronProgram& out, const char* what) {
        Status st = Status::ok;
        MorvaneXpathCompiled* c =
            text.empty() ? nullptr : xpath::xpath_compile_text(text.data(), text.size(), &st);
        // Running out of memory becomes std::bad_alloc, which schematron_compile turns into "out
        // of memory" instead of an XPath message.
        if (!c && st == Status::no_memory) throw std::bad_alloc();
        if (!c) return fail("invalid XPath in %s '%s'", what, text.c_str());
        out = SchematronProgram(c);
        return true;
    }

    // Each schema let gives two things: a substituted value stored in s->variables for later
    // expansion checks, and an evaluated text stored in s->lets to be bound at the document node.
    bool schema_variables() {
        for (MorvaneElement* k = tree_first_element_child(root); k;
             k = tree_next_element_sibling(k)) {
            if (!named(k, "let")) continue;
            const char* name = attr(k, "name");
            if (!name) continue;
            String value;
            String evaluated;
            // The value attribute is substituted with the schema variables already seen, while the
            // evaluated text keeps "$name" to be read at validation.
            if (const char* v = attr(k, "value")) {
                value = schematron_substitute(v, s->variables.data(), s->variables.size());
                evaluated = v;
            } else {
                // Without a value, the element's text becomes a string literal; an empty text
                // drops the let.
                const char* t = text_of(k);
                if (!t || !t[0]) continue;
                value = literal(t);
                evaluated = value;
            }
            // The first definition of a name is kept and a second one refuses the schema.
            if (find(s->variables, name))
                return fail("variable '%s' multiply defined in schema scope", name);
            s->variables.push_back(SchematronVariable{String(name), std::move(value), false});
            if (!add_let(s->lets, name, std::move(evaluated))) return false;
        }
        return true;
    }

    bool namespaces() {
        for (MorvaneElement* k = tree_first_element_child(root); k;
             k = tree_next_element_sibling(k)) {
            if (!named(k, "ns")) continue;
            const char* prefix = attr(k, "prefix");
            const char* uri = attr(k, "uri");
            // Entries with an empty prefix or uri are skipped, and the set is created on first
            // use, so namespaces stays NULL when there is none.
            if (!prefix || !uri || !prefix[0] || !uri[0]) continue;
            if (!s->namespaces && !(s->namespaces = morvane_xpath_ns_set_new()))
                throw std::bad_alloc();
            if (morvane_xpath_ns_set_add(s->namespaces, prefix, uri) == -1) throw std::bad_alloc();
        }
        return true;
    }

    bool keys() {
        for (MorvaneElement* k = tree_first_element_child(root); k;
             k = tree_next_element_sibling(k)) {
            if (!named(k, "key")) continue;
            const char* name = attr(k, "name");
            const char* match = attr(k, "match");
            // A key without name or match is ignored; use falls back to the element's text as a
            // literal, and a key with neither is dropped.
            if (!name || !match) continue;
            SchematronKey key;
            key.name = name;
            if (const char* use = attr(k, "use")) {
                key.use = use;
            } else {
                const char* t = text_of(k);
                if (!t || !t[0]) continue;
                key.use = literal(t);
            }
            // A relative match such as "item" becomes "//item"; one starting with '/' or '(' is
            // kept as written.
            if (match[0] != '/' && match[0] != '(') key.match = "//";
            key.match += match;
            if (!compile_xpath(key.match, key.match_program, "key") ||
                !compile_xpath(key.use, key.use_program, "key"))
                return false;
            s->keys.push_back(std::move(key));
        }
        return true;
    }

    MorvaneElement* abstract_pattern(const char* id) noexcept {
        for (auto& [name, e] : abstract_patterns)
            if (name == id) return e;
        return nullptr;
    }

    bool active(MorvaneElement* pattern) noexcept {
        // No phase makes every pattern active, while a phase with no matching element activates
        // none.
        if (!phase) return true;
        if (!phase_el) return false;
        const char* is_a = attr(pattern, "is-a");
        // An instance is looked up by the abstract pattern it names in is-a, not by its own id.
        const char* id = is_a ? is_a : attr(pattern, "id");
        if (!id) return false;
        for (MorvaneElement* k = tree_first_element_child(phase_el); k;
             k = tree_next_element_sibling(k)) {
            const char* p = named(k, "active") ? attr(k, "pattern") : nullptr;
            if (p && std::strcmp(p, id) == 0) return true;
        }
        return false;
    }

    bool pattern(MorvaneElement* e) {
        // For an instance, body is the abstract pattern whose lets and rules are compiled; params
        // come from its param children first, then the instance's, so a value on the instance
        // overrides.
        MorvaneElement* body = e;
        const char* is_a = attr(e, "is-a");
        Scope params;
        if (is_a) {
            body = abstract_pattern(is_a);
            if (!body) return true; // an unknown abstract pattern drops the instance
            for (MorvaneElement* from : {body, e}) {
                for (MorvaneElement* k = tree_first_element_child(from); k;
                     k = tree_next_element_sibling(k)) {
                    const char* name = named(k, "param") ? attr(k, "name") : nullptr;
                    const char* value = name ? attr(k, "value") : nullptr;
                    if (!value) continue;
                    // The abstract p=1 and the instance p=2 leave p as 2.
                    if (SchematronVariable* v = find(params, name))
                        v->value = value;
                    else
                        params.push_back(SchematronVariable{String(name), String(value), true});
                }
            }
        }
        SchematronPattern out;
        // Inactive patterns are still compiled and stored, only flagged 0.
        out.active = active(e) ? 1 : 0;
        const char* id = attr(e, "id");
        // The id falls back to the is-a name, then to "".
        out.id = id ? id : is_a ? is_a : "";

        // The scope starts as a copy of the schema variables; phase lets go in next, each
        // substituted with what is already in scope and replacing any schema variable of its name.
        Scope scope = s->variables;
        if (phase_el) {
            for (MorvaneElement* k = tree_first_element_child(phase_el); k;
                 k = tree_next_element_sibling(k)) {
                const char* name = named(k, "let") ? attr(k, "name") : nullptr;
                const char* value = name ? attr(k, "value") : nullptr;
                if (!value) continue;
                if (repeated_let(phase_el, name))
                    return fail("variable '%s' multiply defined in phase", name);
                put(scope, name, schematron_substitute(value, scope.data(), scope.size()));
            }
        }
        // parameters stay behind variables of the same name: lookups take the first
        for (SchematronVariable& p : params) scope.push_back(std::move(p));
        for (MorvaneElement* k = tree_first_element_child(body); k;
             k = tree_next_element_sibling(k)) {
            const char* name = named(k, "let") ? attr(k, "name") : nullptr;
            const char* value = name ? attr(k, "value") : nullptr;
            if (!value) continue;
            // Refused only when a schema variable of that name holds exactly this value text; with
            // another value the let is accepted and, through put, takes its place in this scope.
            if (SchematronVariable* g = find(s->variables, name); g && g->value == value)
                return fail("variable '%s' multiply defined globally", name);
            if (repeated_let(body, name))
                return fail("variable '%s' multiply defined in pattern", name);
            // evaluated keeps the variables as written for validation to read, while v has them
            // pasted in for the expansion checks.
            String evaluated = with_parameters(value, scope);
            if (!add_let(out.lets, name, evaluated)) return false;
            String v = schematron_substitute(value, scope.data(), scope.size());
            if (!find(s->variables, name)) {
                // the first pattern `let` of a name is seen by the later patterns too
                s->variables.push_back(SchematronVariable{String(name), v, false});
                if (!add_let(s->lets, name, std::move(evaluated))) return false;
            }
            put(scope, name, std::move(v));
        }
        // documents is only checked for undefined variables; nothing of it is stored.
        if (const char* documents = attr(body, "documents")) {
            String ignored;
            if (!expand(documents, scope, "undefined variable in @documents", ignored))
                return false;
        }
        // Abstract rules are gathered first, so extends may name a rule written later; only this
        // body's rules are gathered, so another pattern's rule is refused.
        Vector<MorvaneElement*> abstract_rules;
        for (MorvaneElement* k = tree_first_element_child(body); k;
             k = tree_next_element_sibling(k)) {
            const char* abstract = named(k, "rule") ? attr(k, "abstract") : nullptr;
            if (abstract && std::strcmp(abstract, "true") == 0) abstract_rules.push_back(k);
        }
        for (MorvaneElement* k = tree_first_element_child(body); k;
             k = tree_next_element_sibling(k)) {
            if (!named(k, "rule")) continue;
            const char* abstract = attr(k, "abstract");
            if (abstract && std::strcmp(abstract, "true") == 0) continue;
            if (!rule(k, scope, abstract_rules, out)) return false;
        }
        s->patterns.push_back(std::move(out));
        return true;
    }

    bool rule(MorvaneElement* e, const Scope& pattern_scope,
              const Vector<MorvaneElement*>& abstract_rules, SchematronPattern& out) {
        // Rule lets extend a copy, so they never reach sibling rules.
        Scope scope = pattern_scope;
        Vector<SchematronLet> lets;
        for (MorvaneElement* k = tree_first_element_child(e); k; k = tree_next_element_sibling(k)) {
            const char* name = named(k, "let") ? attr(k, "name") : nullptr;
            const char* value = name ? attr(k, "value") : nullptr;
            if (!value) continue;
            if (repeated_let(e, name)) return fail("variable '%s' multiply defined in rule", name);
            // The let program gets parameters only; its substituted value goes into scope
            // afterwards, so the next lets and the context can use it.
            if (!add_let(lets, name, with_parameters(value, scope))) return false;
            put(scope, name, schematron_substitute(value, scope.data(), scope.size()));
        }
        const char* context = attr(e, "context");
        // The lets were compiled before this check, so a broken let refuses the schema even when
        // its rule is dropped.
        if (!context) return true; // a rule without context is dropped
        SchematronRule r;
        r.lets = std::move(lets);
        String checked;
        if (!expand(context, scope, "undefined variable in rule context", checked)) return false;
        // The stored context has parameters put in but variables as written; context "para" is
        // evaluated as "//para", and "/" alone marks a document context.
        r.context = with_parameters(context, scope);
        r.document_context = r.context == "/";
        String evaluated;
        if (r.context[0] != '/' && r.context[0] != '(') evaluated = "//";
        evaluated += r.context;
        // This replaces the generic message so it shows the context as written, without the added
        // "//".
        if (!compile_xpath(evaluated, r.program, "rule context")) {
            std::snprintf(message, sizeof message, "invalid XPath in rule context '%s'",
                          r.context.c_str());
            return false;
        }
        // value-of/@select and name/@path of every element below the rule
        Vector<MorvaneElement*> pending;
        for (MorvaneElement* k = tree_first_element_child(e); k; k = tree_next_element_sibling(k))
            pending.push_back(k);
        // Every descendant element of the rule is checked, inside asserts and lets too; the
        // visiting order does not matter, since nothing is stored.
        while (!pending.empty()) {
            MorvaneElement* k = pending.back();
            pending.pop_back();
            const char* path = named(k, "value-of") ? attr(k, "select")
                               : named(k, "name")   ? attr(k, "path")
                                                    : nullptr;
            String ignored;
            if (path && !expand(path, scope, "undefined variable in value-of/@select", ignored))
                return false;
            for (MorvaneElement* c = tree_first_element_child(k); c;
                 c = tree_next_element_sibling(c))
                pending.push_back(c);
        }
        // the items, with extends replaced by the abstract rule's assertions
        Vector<MorvaneElement*> items;
        for (MorvaneElement* k = tree_first_element_child(e); k; k = tree_next_element_sibling(k)) {
            if (!named(k, "extends")) {
                items.push_back(k);
                continue;
            }
            const char* ref = attr(k, "rule");
            MorvaneElement* base = nullptr;
            for (MorvaneElement* a : abstract_rules) {
                const char* id = attr(a, "id");
                // On duplicate ids the last abstract rule found wins.
                if (ref && id && std::strcmp(ref, id) == 0) base = a;
            }
            // An extends with no rule attribute shows as ''.
            if (!base) return fail("extends of unknown or foreign rule '%s'", ref ? ref : "");
            for (MorvaneElement* c = tree_first_element_child(base); c;
                 c = tree_next_element_sibling(c))
                if (named(c, "assert") || named(c, "report")) items.push_back(c);
        }
        // Children that are neither assert nor report, such as let, are skipped here.
        for (MorvaneElement* k : items) {
            const bool report = named(k, "report");
            if (!report && !named(k, "assert")) continue;
            const char* test = attr(k, "test");
            if (!test) continue;
            SchematronAssertion a;
            a.kind = report ? 1 : 0;
            const char* text = text_of(k);
            a.message = text ? text : "";
            if (!expand(test, scope, "undefined variable in assert", checked)) return false;
            a.test = with_parameters(test, scope);
            // Message parts compile before the test, so a broken value-of is reported ahead of a
            // broken test.
            if (!message_parts(k, scope, a.parts)) return false;
            if (!compile_xpath(a.test, a.program, "assert")) return false;
            r.assertions.push_back(std::move(a));
        }
        out.rules.push_back(std::move(r));
        return true;
    }

    bool run(MorvaneDocument* doc, const char* wanted_phase) {
        root = doc ? doc->root : nullptr;
        if (!root || !named(root, "schema")) return fail("root element must be schema");
        if (const char* qb = attr(root, "queryBinding")) {
            if (std::strcmp(qb, "xslt") != 0 && std::strcmp(qb, "xslt2") != 0 &&
                std::strcmp(qb, "xslt3") != 0) {
                char buf[kShortMessage];
                std::snprintf(buf, sizeof buf, "unsupported queryBinding '%s' (xslt supported)",
                              qb);
                return fail("%s", buf);
            }
        }
        const char* default_phase = attr(root, "defaultPhase");
        // Resolution order: an explicit phase, then defaultPhase when none was given or "#DEFAULT"
        // was; wanted NULL with defaultPhase "full" gives "full".
        phase = wanted_phase && wanted_phase[0] ? wanted_phase : nullptr;
        if (phase && std::strcmp(phase, "#DEFAULT") == 0) phase = nullptr;
        if (!phase && default_phase && default_phase[0]) phase = default_phase;
        // "#ALL" is the phase of every pattern
        if (phase && std::strcmp(phase, "#ALL") == 0) phase = nullptr;
        // A phase with no matching element leaves phase_el NULL, so active refuses every pattern.
        if (phase) {
            for (MorvaneElement* k = tree_first_element_child(root); k;
                 k = tree_next_element_sibling(k)) {
                const char* id = named(k, "phase") ? attr(k, "id") : nullptr;
                if (id && std::strcmp(id, phase) == 0) {
                    phase_el = k;
                    break;
                }
            }
        }
        // Schema lets go into s->lets before the phase's and the patterns', which is the binding
        // order the schema's lets field describes.
        if (!schema_variables() || !namespaces() || !keys()) return false;
        if (phase_el) {
            for (MorvaneElement* k = tree_first_element_child(phase_el); k;
                 k = tree_next_element_sibling(k)) {
                const char* name = named(k, "let") ? attr(k, "name") : nullptr;
                const char* value = name ? attr(k, "value") : nullptr;
                // Phase lets are stored with their value as written, so their variables are read
                // at validation.
                if (value && !add_let(s->lets, name, String(value))) return false;
            }
        }
        // Abstract patterns are gathered in a pass of their own, so is-a may name one written
        // later; when ids repeat, abstract_pattern returns the first.
        for (MorvaneElement* k = tree_first_element_child(root); k;
             k = tree_next_element_sibling(k)) {
            if (!named(k, "pattern")) continue;
            const char* a = attr(k, "is-abstract");
            if (!a) a = attr(k, "abstract");
            const char* id = attr(k, "id");
            if (a && std::strcmp(a, "true") == 0 && id) abstract_patterns.emplace_back(id, k);
        }
        // is-abstract takes precedence, and abstract counts only when it is absent.
        for (MorvaneElement* k = tree_first_element_child(root); k;
             k = tree_next_element_sibling(k)) {
            if (!named(k, "pattern")) continue;
            const char* a = attr(k, "is-abstract");
            if (!a) a = attr(k, "abstract");
            if (a && std::strcmp(a, "true") == 0) continue;
            if (!pattern(k)) return false;
        }
        return true;
    }
};

} // namespace

// Skips string literals and replaces each known "$name"; with a non-parameter a="1", "$a + '$a'"
// becomes "(1) + '$a'".
String schematron_substitute(std::string_view text, const SchematronVariable* vars,
                             std::size_t count) {
    String out;
    out.reserve(text.size() + 64);
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
            out += c;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            continue;
        }
        if (c != '$') {
            out += c;
            continue;
        }
        const std::size_t n = name_length(text, i);
        const std::string_view name = text.substr(i + 1, n);
        const SchematronVariable* found = nullptr;
        for (std::size_t v = 0; n && v < count && !found; ++v)
            if (std::string_view(vars[v].name) == name) found = &vars[v];
        // An unknown name, a bare "$" or an empty value keeps the "$", and the name's bytes are
        // then copied as ordinary text.
        if (!found || found->value.empty()) {
            out += c;
            continue;
        }
        // a variable's value is one operand wherever it lands; a parameter is pasted as text
        if (found->raw) {
            out += found->value;
        } else {
            out += '(';
            out += found->value;
            out += ')';
        }
        // Skips the name already replaced, so the loop resumes after it.
        i += n;
    }
    return out;
}

MorvaneSchematron* schematron_compile(MorvaneDocument* schema, const char* phase, char* message,
                                      std::size_t size) noexcept {
    // Cleared only when there is room, so a size of 0 never writes.
    if (size) message[0] = '\0';
    auto* s = heap_new<MorvaneSchematron>();
    if (!s) {
        std::snprintf(message, size, "out of memory");
        return nullptr;
    }
    const char* failure = nullptr;
    // The compiler, with its message buffer, lives on the heap.
    Compiler* c = heap_new<Compiler>();
    if (!c) {
        failure = "out of memory";
    } else {
        c->s = s;
        try {
            // failure may point into c->message, so it is copied out at 992 before c is deleted.
            if (!c->run(schema, phase)) failure = c->message;
        } catch (const std::bad_alloc&) {
            failure = "out of memory";
        }
    }
    if (!failure) {
        heap_delete(c);
        return s;
    }
    std::snprintf(message, size, "%s", failure);
    heap_delete(c);
    // The partly filled schema is freed on every failure, so the caller never gets half a schema.
    heap_delete(s);
    return nullptr;
}

} // namespace morvane::validate
