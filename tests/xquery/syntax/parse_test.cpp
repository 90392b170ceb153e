// Query parsing through morvane_xquery_parse: what compiles (and the value of plain queries),
// what is refused, and the records a parse fills.
#include "core/runtime/thread_state.h"
#include "xquery_test_support.h"

using namespace xq_test;

namespace {

// Each query has no FLWOR clauses, so its whole value lies in the return expression. The test
// checks that the clause list is empty, then evaluates that expression's text with eval_text on
// the default document. For example, "count(//a[start])" gives "1" because only the first a in
// "<r><a><start>x</start></a><a/></r>" has a start child. Comments nested inside comments are
// dropped, but a comment inside a string literal stays as text.
TEST(XqueryParse, CompilesPlainQueriesAndTheirValue) {
    static const struct {
        const char* query;
        const char* value; // of the return expression, when the query is plain
    } kCases[] = {
        {"xquery version \"3.1\" encoding \"utf-8\"; 1+1", "2"},
        {"1 (: c (: n :) :) + 1", "2"},
        {"(: lead :) 'a (: kept :)'", "a (: kept :)"},
        {"xquery version '1.0'; declare namespace p = 'urn:p'; 3", "3"},
        {"count(//a[start])", "1"},
    };
    // A failing ASSERT here ends the whole test, not just this row, before a null query or a null
    // return expression could be dereferenced.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.query);
        QueryPtr q = parse(c.query);
        ASSERT_TRUE(q);
        EXPECT_TRUE(q->clauses.empty());
        ASSERT_TRUE(q->return_expression);
        EXPECT_EQ(eval_text(q->return_expression.text), c.value);
    }
}

// Only success is checked. Words such as order, at and start appear here as variables, element
// names or attributes, not as clause keywords. Comments sit between clauses, FLWORs nest inside
// let and declare variable, and constructor content must not be read as clauses.
TEST(XqueryParse, CompilesFlworQueries) {
    static const char* const kQueries[] = {
        // variables named like clause keywords, and steps named like them
        "let $order := 2 where $order > 1 return $order",
        "for $a in //a where $a/start = 'x' return $a",
        ("declare namespace p = 'urn:p'; "
         "for $a at $at in //a where $a/@end or $a/child::at or $a/p:order return $at"),
        "let $x as xs:integer* := (1, 2), $y := 3 return $x",
        "for $x in (1,2) let $y := for $z in (1,2) return $z return $y",
        "for $x in (1,2,3) (: between :) order by $x descending return $x",
        // direct constructors are skipped whole; "<" after an operand compares
        "let $x := <a>order by</a> return $x",
        "declare variable $x := for $a in (1), $b in (2) return $a + $b; $x",
        "for $x in (1, 2) where $x<3 return <a at=\"{$x}\">{$x}</a>",
    };
    for (const char* text : kQueries) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(parse(text));
    }
}

// Every row must give a null query: constructs that are not supported, clauses that are malformed
// or cut short, a comment that never closes, and breaches of the prolog's ordering and naming
// rules.
TEST(XqueryParse, RefusesWhatItDoesNotSupport) {
    static const char* const kQueries[] = {
        "declare variable $x := 1;",
        "declare option o \"v\"; 1",
        "let $x as element() := 1 return $x",
        "for $x as xs:int in (1) return $x",
        "for $x in (1,2) count $c return $c",
        "declare default order empty greatest; 1",
        "import module namespace m = \"u\"; 1",
        "for $x in (1,2)",
        "let $x = 1 return $x",
        "for $x (1) return $x",
        "for sliding window $w in (1,2) start when true() only end when true() return $w",
        "declare function local:f($a) as xs:integer; 1",
        "1 +",
        "(: never closed",
        // the grammar's own rules: setters before declarations, parameter types after "as",
        // reserved function names, a group type only with its key, one initializer expression
        "declare variable $x := 1; declare namespace p = 'u'; 1",
        "declare function local:f($a = 1) { 1 }; 1",
        "declare function if() { 1 }; 1",
        "for $x in (1) group by $x as xs:string return 1",
        "declare variable $i := 1, 1; 1",
    };
    for (const char* text : kQueries) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text));
    }
    // The length bounds the text, not a terminator: length 0 is refused even though the pointer
    // holds "1". A null pointer with length 3 is refused instead of being read.
    EXPECT_EQ(morvane_xquery_parse("1", 0), nullptr);
    EXPECT_EQ(morvane_xquery_parse(nullptr, 3), nullptr);
    // Freeing null must be harmless; the test only needs this call to return.
    morvane_xquery_free(nullptr);
}

// A refused query leaves a message with the line and column of the piece that failed, as the
// other parse calls do: a clause the reader cannot take, an expression that does not compile,
// a malformed direct element.
TEST(XqueryParse, RefusalsSayWhere) {
    static const struct {
        const char* query;
        int line, column;
        const char* says;
    } kCases[] = {
        {"for $x in (1, 2)\nlet $y = 1 return $y", 2, 8,
         "Query syntax error: unexpected '= 1 return $y' at line 2, column 8"},
        {"let $a := 1\nreturn $a +", 2, 8, "Query syntax error: "},
        {"declare variable $x := 1;\n\n  <a>{$x}</b>", 3, 3, "end tag does not match"},
        {"for $x in (1) frob $x", 1, 11, "Query syntax error: Unexpected token"},
        {"for $x in (1)", 1, 14, "Query syntax error: the query ends here at line 1, column 14"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.query);
        // Clearing the last error makes sure the message read below comes from this parse and not
        // from an earlier row.
        morvane::set_last_error(nullptr);
        EXPECT_FALSE(parse(c.query));
        const std::string message = morvane_last_error();
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        // Both start at 0, so if the call wrote no position the comparison with the expected line
        // fails.
        int line = 0, column = 0;
        morvane_last_error_position(&line, &column);
        EXPECT_EQ(line, c.line) << message;
        EXPECT_EQ(column, c.column) << message;
    }
}

// Declarations that contradict each other are static errors, refused with their code; the same
// names in other combinations are fine.
TEST(XqueryParse, DeclarationsFollowTheStaticRules) {
    // Each refused row pairs two declarations that clash, or a reserved prefix or URI, with its
    // XQST code. The accepted rows show that two prefixes may share a URI, that functions
    // differing only in arity coexist, and that a parameter may reuse a global variable's name.
    static const struct {
        const char* query;
        const char* code; // nullptr: accepted
    } kCases[] = {
        {"declare namespace p = 'urn:a'; declare namespace p = 'urn:b'; 1", "XQST0033"},
        {"declare namespace xml = 'urn:a'; 1", "XQST0070"},
        {"declare namespace q = 'http://www.w3.org/2000/xmlns/'; 1", "XQST0070"},
        {"declare default element namespace 'urn:a'; declare default element namespace 'urn:b'; 1",
         "XQST0066"},
        {"declare variable $v := 1; declare variable $v := 2; $v", "XQST0049"},
        {"declare function local:f() { 1 }; declare function local:f() { 2 }; 1", "XQST0034"},
        {"declare function local:f($a, $b, $a) { 1 }; 1", "XQST0039"},
        {"declare namespace p = 'urn:a'; declare namespace q = 'urn:a'; 1", nullptr},
        {"declare function local:f() { 1 }; declare function local:f($a) { 2 }; 1", nullptr},
        {"declare variable $v := 1; declare function local:v($v) { $v }; 1", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.query);
        morvane::set_last_error(nullptr);
        QueryPtr q = parse(c.query);
        // Refusal must match the table exactly: a null query when a code is given, and a query
        // when the code is nullptr.
        EXPECT_EQ(q == nullptr, c.code != nullptr);
        if (c.code) {
            EXPECT_NE(std::string(morvane_last_error()).find(c.code), std::string::npos);
        }
    }
}

// Parameter names are stored without "$" and joined with a \x01 byte. Arity is counted on its own,
// so the test checks both the count and the joined text.
TEST(XqueryParse, FunctionDeclarationKeepsEveryParameter) {
    QueryPtr q = parse("declare function local:f($a as xs:integer, $b) as xs:integer { $a + $b };"
                       " local:f(1, 2)");
    ASSERT_TRUE(q);
    ASSERT_EQ(q->prolog.size(), 1u);
    const auto& f = q->prolog[0];
    EXPECT_EQ(f.kind, morvane::xquery::DeclKind::function);
    EXPECT_STREQ(f.name.text, "local:f");
    EXPECT_EQ(f.arity, 2u);
    EXPECT_EQ(std::string(f.parameters.text), std::string("a\x01"
                                                          "b"));
    EXPECT_TRUE(f.expression);

    // no cap on the joined names: 40 parameters of 10 bytes each are all kept
    std::string decl = "declare function local:g(";
    std::string want;
    // Name i is ten copies of a letter with its last byte replaced by a digit. For example, i = 27
    // gives "bbbbbbbbb7". Forty names joined by 39 separators make 439 bytes in want.
    for (int i = 0; i < 40; ++i) {
        std::string name(10, static_cast<char>('a' + i % 26));
        name[9] = static_cast<char>('0' + i % 10);
        // The first name has no leading ", " and no separator before it. Each later one gets both,
        // so decl and want grow in step.
        decl.append(i ? ", $" : "$").append(name);
        if (i) want.push_back('\x01');
        want.append(name);
    }
    decl += ") { 1 }; 2";
    q = parse(decl);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->prolog[0].arity, 40u);
    EXPECT_EQ(std::string(q->prolog[0].parameters.text), want);
}

TEST(XqueryParse, PrologDeclarations) {
    QueryPtr q = parse("declare namespace p = \"urn:p\";\n"
                       "declare default element namespace 'urn:d';\n"
                       "declare base-uri 'http://x/';\n"
                       "declare variable $v as xs:integer := string-length(';') + 1;\n"
                       "declare variable $e external;\n"
                       "declare variable $f external := 4;\n"
                       "$v");
    ASSERT_TRUE(q);
    ASSERT_EQ(q->prolog.size(), 6u);
    using morvane::xquery::DeclKind;
    EXPECT_EQ(q->prolog[0].kind, DeclKind::namespace_decl);
    EXPECT_STREQ(q->prolog[0].name.text, "p");
    EXPECT_STREQ(q->prolog[0].uri.text, "urn:p");
    EXPECT_EQ(q->prolog[1].kind, DeclKind::default_element_namespace);
    EXPECT_STREQ(q->prolog[1].uri.text, "urn:d");
    // The base-uri declaration is not applied, but it still takes index 2 as an entry of kind
    // ignored, which keeps the later indexes in source order.
    EXPECT_EQ(q->prolog[2].kind, DeclKind::ignored);
    EXPECT_EQ(q->prolog[3].kind, DeclKind::variable);
    EXPECT_STREQ(q->prolog[3].name.text, "v");
    EXPECT_TRUE(q->prolog[3].expression);
    // Both externals set the flag. Only the one with ":= 4" keeps an expression as its default;
    // the bare one has none.
    EXPECT_EQ(q->prolog[4].external, 1);
    EXPECT_FALSE(q->prolog[4].expression);
    EXPECT_EQ(q->prolog[5].external, 1);
    EXPECT_TRUE(q->prolog[5].expression);
}

} // namespace
