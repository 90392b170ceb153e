// The compiled query: its prolog, FLWOR clauses, where, order and group slots around syntax trees
// of the XPath engine, and the scanning and rewriting operations that build it from query text.
// Every expression keeps the XPath text it was rewritten into, for dumps and messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "core/runtime/heap.h"
#include "xpath/syntax/ast.h"

struct MorvaneXquery;

namespace morvane::xquery {

using xpath::XpathAstNode;

// One compiled expression: the tree and the XPath text it was parsed from. Owns both.
struct Expr {
    XpathAstNode* tree = nullptr;
    char* text = nullptr;

    Expr() = default;
    Expr(Expr&& other) noexcept : tree(other.tree), text(other.text) {
        other.tree = nullptr;
        other.text = nullptr;
    }
    Expr& operator=(Expr&& other) noexcept;
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;
    ~Expr();
    explicit operator bool() const noexcept { return tree != nullptr; }
};

// A heap string (heap_strdup) that frees itself; empty when none.
struct Name {
    char* text = nullptr;

    Name() = default;
    Name(Name&& other) noexcept : text(other.text) { other.text = nullptr; }
    Name& operator=(Name&& other) noexcept {
        std::swap(text, other.text);
        return *this;
    }
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;
    ~Name() { heap_free(text); }
    explicit operator bool() const noexcept { return text != nullptr; }
};

enum class DeclKind : int32_t {
    variable = 0,
    namespace_decl = 1,
    function = 2,
    default_element_namespace = 3,
    ignored = 4,
};

struct PrologDecl {
    DeclKind kind = DeclKind::ignored;
    Name name;       // variable name without "$", namespace prefix, function name as written
    Name uri;        // namespace URI (kinds 1 and 3)
    Name parameters; // function: parameter names without "$", joined by 0x01
    uint64_t arity = 0;
    Expr expression; // variable: initializer or external default; function: body
    int32_t external = 0;
    Expr function_item; // function: the inline function "function($a, ...) { body }"
};

enum class ClauseKind : int32_t { let = 0, for_clause = 1, window = 2 };

struct FlworClause {
    ClauseKind kind = ClauseKind::let;
    Name variable;
    Name position_variable;
    Expr expression; // for: "in" expression; let: ":=" expression
    // window clauses
    int32_t sliding = 0;
    Name window_variable;
    Name start_variable;
    Name start_position_variable;
    Expr start_condition;
    Name end_variable;
    Name end_position_variable;
    Expr end_condition;
    Expr input;
};

struct OrderSpec {
    Expr key;
    int32_t descending = 0;
    int32_t empty_least = 0;
    int32_t empty_greatest = 0; // written out: NaN then sorts above every number
    uint64_t level = 0;
};

// Frees a nested FLWOR's record (xquery_destroy).
struct QueryDelete {
    void operator()(MorvaneXquery* query) const noexcept;
};
using NestedQuery = std::unique_ptr<MorvaneXquery, QueryDelete>;

} // namespace morvane::xquery

// A query, or a FLWOR expression nested inside one (clauses and return only; `root` is then the
// query holding the prolog and every nested FLWOR, which its expressions call by number).
struct MorvaneXquery {
    morvane::Vector<morvane::xquery::PrologDecl> prolog;
    morvane::Vector<morvane::xquery::FlworClause> clauses;
    morvane::xquery::Expr where_before_grouping;
    morvane::xquery::Expr where_after_grouping;
    morvane::Vector<morvane::xquery::OrderSpec> order_specs;
    morvane::Vector<morvane::xquery::Name> group_names;
    morvane::Vector<morvane::xquery::Expr> group_keys;
    morvane::xquery::Name wrapper_name;
    morvane::xquery::Expr return_expression;
    MorvaneXquery* root = nullptr;
    morvane::Vector<morvane::xquery::NestedQuery> nested;
    // prefixes of the query's own for namespaces that direct elements declare, bound for the run
    morvane::Vector<std::pair<morvane::xquery::Name, morvane::xquery::Name>> element_namespaces;
};

namespace morvane::xquery {

// ---- scanning (scanner.cpp) -------------------------------------------------------------------

struct Cursor {
    const char* pos;
    const char* end;
};

bool xq_space(char c) noexcept;
bool xq_letter(char c) noexcept;
bool xq_digit(char c) noexcept;
bool xq_name_char(char c) noexcept;  // letters, digits, "-", ".", ":", "_"
bool xq_name_start(char c) noexcept; // letter, "_" or ":"

bool xquery_is_clause_keyword(std::string_view word) noexcept;
// Position after the comment opening at p ("(:"), nested; the end when unterminated.
const char* xquery_skip_comment(const char* p, const char* end) noexcept;
void xquery_skip_space_and_comments(Cursor& c) noexcept;
// The word at the cursor (letter or "_", then letters, digits, "_", "-", "."); empty when none.
std::string_view xquery_peek_word(const Cursor& c) noexcept;
// Consumes `word` when it stands next (after space and comments) as a whole word.
bool xquery_accept_word(Cursor& c, std::string_view word) noexcept;
// Reads "$name" after space and comments; an empty Name when there is none (cursor unchanged).
// Throws std::bad_alloc when the copy cannot be made.
Name xquery_read_variable_name(Cursor& c);
// Position after the string literal opening at p (doubled quotes stay inside); end when open.
const char* xquery_skip_string(const char* p, const char* end) noexcept;
// Moves the cursor to the end of one embedded expression.
void xquery_scan_expression_end(Cursor& c, bool stop_at_comma, bool allow_nested_flwor) noexcept;
// Position of the "}" closing the "{" at p, or NULL (rewrite.cpp: read as the rewrite reads it).
const char* xquery_skip_enclosed_expression(const char* p, const char* end) noexcept;
// Position after the direct element starting with the "<" at p, or NULL (rewrite.cpp).
const char* xquery_skip_direct_element(const char* p, const char* end) noexcept;
// Whether a "<" at `lt` stands where an operand is expected (a direct constructor may begin)
// rather than after one (a comparison), judged by what precedes it since `start`.
bool xquery_constructor_position(const char* start, const char* lt) noexcept;

// ---- compiling (compile.cpp, rewrite.cpp) -----------------------------------------------------

// A growable text; an append that cannot grow throws std::bad_alloc.
struct TextBuilder {
    String text;
    void append(std::string_view s);
};

// Rewrites the XQuery-only syntax of [start, end) into an XPath expression and parses it. An
// empty Expr on a syntax error. The namespaces that `query`'s prolog declared so far reach
// direct constructors whose names use them. Throws std::bad_alloc when memory runs out.
// A FLWOR expression inside it that the XPath engine cannot read (any clause but one for or
// let) is parsed by the clause reader into a record of `flwors` (the root query; NULL: left to
// the XPath engine) and written as a call of kNestedFlworFunction with its number.
Expr xquery_compile_expression(const char* start, const char* end,
                               const MorvaneXquery* query = nullptr,
                               MorvaneXquery* flwors = nullptr);
// The query whose prolog and nested FLWOR records an expression of `q` uses.
inline MorvaneXquery* query_root(MorvaneXquery& q) noexcept {
    return q.root ? q.root : &q;
}
// The function that runs nested FLWOR number N: "xquery-flwor(N)".
inline constexpr const char* kNestedFlworFunction = "xquery-flwor";
// The start of the last expression that xquery_compile_expression refused on this thread, or
// NULL; `reset` forgets it.
const char* xquery_failed_expression(bool reset) noexcept;
// Parses XPath text as it stands (no rewriting); a syntax error leaves the XPath parser's
// message as the thread's last error.
Expr xquery_compile_xpath_text(const String& text);
// Comments removed, templates, ordered blocks and direct constructors rewritten into XPath
// text (rewrite.cpp). false, with the reason as the thread's last error, when a direct
// constructor is malformed or nested too deeply.
bool xquery_rewrite(std::string_view text, const MorvaneXquery* query, MorvaneXquery* flwors,
                    String* out);
// Appends `text` as one XPath string literal whose value is exactly `text`.
void xquery_quote_literal(std::string_view text, TextBuilder& out);

// The name tests of `tree` against the namespaces in scope where they stand (names.cpp): an
// enclosing direct element's declaration first, renamed to a prefix of `root`'s own when the
// prolog binds the prefix otherwise; false with XPST0081 as the thread's last error for a prefix
// nothing declares. Throws std::bad_alloc.
bool xquery_resolve_name_tests(XpathAstNode* tree, MorvaneXquery& root);

// ---- wrapped queries and the dump (unwrap.cpp, dump.cpp) ---------------------------------------

// A query written as one direct element without attributes whose only content is an enclosed
// for or let expression with group or order and a return: true with the query text without the
// element (a prolog in front stays) and the element's name. Throws std::bad_alloc.
bool xquery_unwrap_wrapped_flwor(const char* text, uint64_t length, String* unwrapped,
                                 Name* element_name);
// The records as text, one line each, for tests.
String xquery_dump(const MorvaneXquery& query);

// ---- parsing (prolog.cpp, clauses.cpp) --------------------------------------------------------

// A FLWOR expression at the cursor ("for" or "let") whose clauses the XPath engine reads as
// they are: one for or let clause (bindings separated by commas) and its return.
bool xquery_flwor_is_plain(const Cursor& c);
// Reads the FLWOR expression at the cursor into `into` (its root set), the return expression
// ending where an expression ends (a top-level "," or a closing bracket); the cursor then
// stands after it. false on a syntax error. Throws std::bad_alloc.
bool xquery_parse_flwor_expression(MorvaneXquery& into, Cursor& c);
// Parses one declaration after the word "declare"; false on failure.
bool xquery_parse_declaration(MorvaneXquery& query, Cursor& c, PrologDecl& decl);
// The whole parse (without the wrapped-element attempt); NULL on failure, with a message and
// the line and column of the failing piece as the thread's last error.
MorvaneXquery* xquery_parse_text(const char* text, uint64_t length) noexcept;
// morvane_xquery_parse: the wrapped-element attempt first, then the whole text.
MorvaneXquery* xquery_parse_query(const char* text, uint64_t length) noexcept;
void xquery_destroy(MorvaneXquery* query) noexcept;

} // namespace morvane::xquery
