// A compiled query as text, one line per record: the prolog, the clauses, the where slots, the
// grouping names, the order specifications, the wrapper name and every rewritten XPath text.
// Tests compare it; it reads nothing but the records.
#include "xquery/syntax/query.h"

namespace morvane::xquery {

namespace {

// Appends the parts in order and ends the record with one newline, so every record the dump writes
// ends with '\n'.
void line(String& out, std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts) out.append(p);
    out.push_back('\n');
}

// An absent name prints as "-", which keeps a column present in the line even when the slot is
// empty.
std::string_view text(const Name& n) noexcept {
    return n ? std::string_view(n.text) : std::string_view("-");
}
// A variable as "$name", or "-".
String variable(const Name& n) {
    return n ? String("$") + n.text : String("-");
}
// The XPath text without the white space around it, or "-".
std::string_view text(const Expr& e) noexcept {
    if (!e) return "-";
    std::string_view t = e.text;
    while (!t.empty() && xq_space(t.front())) t.remove_prefix(1);
    while (!t.empty() && xq_space(t.back())) t.remove_suffix(1);
    return t;
}

} // namespace

// Writes the records in a fixed order: the prolog declarations in source order, then the clauses,
// the where before grouping, each grouping pair, the where after grouping, the order
// specifications, the wrapper and the return expression, and last each nested FLWOR recursively.
String xquery_dump(const MorvaneXquery& q) {
    String out;
    for (const PrologDecl& d : q.prolog) {
        switch (d.kind) {
        case DeclKind::variable:
            line(out, {"declare variable ", variable(d.name), d.external ? " external" : "", ": ",
                       text(d.expression)});
            break;
        case DeclKind::namespace_decl:
            line(out, {"declare namespace ", text(d.name), " = ", text(d.uri)});
            break;
        case DeclKind::function: {
            // Parameter names are stored joined by '\x01'; the copy turns each separator into a
            // space, so "a\x01b" prints as "(a b)".
            String parameters = d.parameters ? d.parameters.text : "";
            for (char& c : parameters)
                if (c == '\x01') c = ' ';
            line(out, {"declare function ", text(d.name), " (", parameters, ") arity ",
                       std::to_string(d.arity), ": ", text(d.expression)});
            break;
        }
        case DeclKind::default_element_namespace:
            line(out, {"declare default element namespace ", text(d.uri)});
            break;
        case DeclKind::ignored:
            line(out, {"declare (ignored)"});
            break;
        }
    }
    for (const FlworClause& c : q.clauses) {
        switch (c.kind) {
        case ClauseKind::let:
            line(out, {"let ", variable(c.variable), ": ", text(c.expression)});
            break;
        case ClauseKind::for_clause:
            line(out, {"for ", variable(c.variable), " at ", variable(c.position_variable), ": ",
                       text(c.expression)});
            break;
        case ClauseKind::window:
            line(out, {c.sliding ? "sliding" : "tumbling", " window ", variable(c.window_variable),
                       ": ", text(c.input)});
            line(out, {"  start ", variable(c.start_variable), " at ",
                       variable(c.start_position_variable), " when ", text(c.start_condition)});
            line(out, {"  end ", variable(c.end_variable), " at ",
                       variable(c.end_position_variable), " when ", text(c.end_condition)});
            break;
        }
    }
    if (q.where_before_grouping) line(out, {"where: ", text(q.where_before_grouping)});
    // The names and keys are parallel vectors; index i of one belongs with index i of the other.
    for (size_t i = 0; i < q.group_names.size(); ++i)
        line(out, {"group by ", variable(q.group_names[i]), ": ", text(q.group_keys[i])});
    if (q.where_after_grouping) line(out, {"where after grouping: ", text(q.where_after_grouping)});
    for (const OrderSpec& o : q.order_specs)
        line(out, {"order level ", std::to_string(o.level), o.descending ? " descending" : "",
                   o.empty_least ? " empty least" : "", ": ", text(o.key)});
    if (q.wrapper_name) line(out, {"wrapper: ", text(q.wrapper_name)});
    line(out, {"return: ", text(q.return_expression)});
    // the FLWORs nested in expressions, each after a line with its number, indented
    for (size_t i = 0; i < q.nested.size(); ++i) {
        line(out, {"nested ", std::to_string(i), ":"});
        // The nested query is dumped whole first, so its own nested queries end up indented twice.
        const String inner = xquery_dump(*q.nested[i]);
        // Each record of the inner dump ends with '\n', so find always succeeds. The slice of stop
        // - at + 1 bytes copies the record with its newline and the "  " indent in front.
        for (size_t at = 0; at < inner.size();) {
            const size_t stop = inner.find('\n', at);
            out.append("  ");
            out.append(inner, at, stop - at + 1);
            at = stop + 1;
        }
    }
    return out;
}

} // namespace morvane::xquery
