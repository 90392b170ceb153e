// Whole queries on a small library document, each result written as its items separated by one
// space (elements serialized): clause extents, return expressions ending at a comma, FLWORs
// nested in expressions, order and group keys, windows, function scope, namespaces of direct
// elements, number results, error codes and positions.
#include <cstring>
#include <string>
#include <vector>

#include "xquery_test_support.h"

using namespace xq_test;

namespace {

constexpr const char* kLibrary =
    "<library xmlns:x=\"urn:extra\"><book id=\"b1\"><title>XML Basics</title><author>Smith"
    "</author><author>Jones</author><price>39.95</price></book><book id=\"b2\"><title>XQuery"
    "</title><author>Lee</author><price>9.5</price></book><book id=\"b3\"><title>XSLT</title>"
    "<author>Ng</author><price>120</price></book><book id=\"b4\"><title>Python</title><price>45"
    "</price></book><book id=\"b10\"><title>No price</title></book><x:note>n</x:note></library>";

struct Outcome {
    std::string value; // "PARSE FAILED" or "RUN FAILED" on failure
    std::string error; // the parse's or the run's message
    int line = 0, column = 0;
};

// The items of a result separated by one space: elements serialized, other items as their
// text; a boolean, number or string result as its text.
std::string items(MorvaneXpathResult* r) {
    if (morvane_xpath_result_type(r) != 0) {
        char* s = morvane_xpath_result_string(r);
        std::string out = s ? s : "";
        morvane_free_string(s);
        return out;
    }
    std::string out;
    for (size_t i = 0; i < morvane_xpath_result_count(r); ++i) {
        if (i) out.push_back(' ');
        if (MorvaneElement* e = morvane_xpath_result_get(r, i)) {
            char* s = morvane_element_serialize(e, nullptr);
            out.append(s ? s : "");
            morvane_free_string(s);
        } else if (const char* v = morvane_xpath_result_node_value(r, i)) {
            out.append(v);
        }
    }
    return out;
}

Outcome run(const std::string& query, const char* xml = kLibrary) {
    Outcome out;
    QueryPtr q = parse(query);
    if (!q) {
        const char* e = morvane_last_error();
        out.value = "PARSE FAILED";
        out.error = e ? e : "";
        morvane_last_error_position(&out.line, &out.column);
        return out;
    }
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(xml, std::strlen(xml), &status);
    MorvaneXpathResult* r = morvane_xquery_eval(q.get(), doc, nullptr);
    if (r) {
        out.value = items(r);
    } else {
        const char* e = morvane_document_last_error(doc);
        out.value = "RUN FAILED";
        out.error = e ? e : "";
    }
    morvane_xpath_result_free(r);
    morvane_document_free(doc);
    morvane::xpath::expr_cache_drop_unused();
    morvane_thread_cleanup();
    return out;
}

struct Case {
    const char* query;
    const char* want;
};

void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].query);
        const Outcome r = run(cases[i].query);
        EXPECT_EQ(r.value, cases[i].want) << r.error;
    }
}

// Clause expressions end where the next clause begins, whatever byte ends them; a return
// expression ends at a top-level comma. Each row runs as written and again wrapped in an
// element around an ordered FLWOR, whose result must hold the same items.
TEST(XqueryQueries, ClauseExtents) {
    static const Case kCases[] = {
        {"let $a := 2 let $b := 3 return $a + $b", "5"},
        {"let $limit := 3 for $b in /library/book[position() <= $limit] return string($b/@id)",
         "b1 b2 b3"},
        {"for $x in 1 for $y in 2 return $x + $y", "3"},
        {"for $x in 1 for $y in -1 return $x + $y", "0"},
        {"for $x in 1 for $y in .5 return $x + $y", "1.5"},
        {"for $i in (1,2) order by $i descending, $i return $i", "2 1"},
        {"for $i in (1,2) order by $i ascending, $i return $i", "1 2"},
        {"for $i in (1,2,3) where($i > 1) return $i", "2 3"},
        {"for $i in (1,2) return($i)", "1 2"},
        {"let $x:=1 return $x", "1"},
        {"declare variable $v:=3; $v", "3"},
        {"for $x in (1,2) let $y:=$x return $y", "1 2"},
        {"let $v := typeswitch (1) case xs:integer return \"i\" default return \"o\" return $v",
         "i"},
        {"for $x in (1,\"a\") let $v := switch ($x) case 1 return \"one\" default return "
         "\"other\" return $v",
         "one other"},
        // the return expression is one expression
        {"for $i in 1 to 2 return $i, \"end\"", "1 2 end"},
        {"for $b in (1,2) return $b, for $c in (3,4) return $c", "1 2 3 4"},
        {"for $x in (2,1) order by $x return $x, 'end'", "1 2 end"},
        // a path step named like a keyword stays a step; a nested FLWOR inside a let
        {"let $s := /library/book/title[. = 'XSLT']/../@id/string() return $s", "b3"},
        {"let $x := for $i in (1,2) return $i * 2 return sum($x)", "6"},
    };
    check(kCases, std::size(kCases));
    for (const Case& c : kCases) {
        if (std::strncmp(c.query, "declare", 7) == 0) continue; // a prolog stays in front
        const std::string wrapped =
            std::string("<r>{for $z in 1 order by $z return (") + c.query + ")}</r>";
        SCOPED_TRACE(wrapped);
        const Outcome r = run(wrapped);
        EXPECT_EQ(r.value, std::string("<r>") + c.want + "</r>") << r.error;
    }
}

TEST(XqueryQueries, ReturnScopeEndsAtTheComma) {
    const Outcome r = run("for $a at $p1 in (1, 2), $b at $p2 in (1, 2), $c at $p3 in (1, 2) "
                          "return 1, $p3");
    EXPECT_EQ(r.value, "RUN FAILED");
    EXPECT_NE(r.error.find("XPST0008"), std::string::npos) << r.error;
}

// A ";" inside a direct element of a prolog initializer does not end the declaration.
TEST(XqueryQueries, SemicolonInsideADirectElement) {
    static const Case kCases[] = {
        {"declare variable $x := <a>;</a>; <r>{for $i in (2,1) order by $i return $i}</r>",
         "<r>1 2</r>"},
        {"declare variable $x := <a>b</a>; <r>{for $i in (2,1) order by $i return $i}</r>",
         "<r>1 2</r>"},
        {"declare variable $x := <a>;</a>; string($x)", ";"},
    };
    check(kCases, std::size(kCases));
}

// FLWORs with any clause stand wherever an expression may, with the enclosing variables in
// scope, and order as the same FLWOR at the top does.
TEST(XqueryQueries, NestedFlwor) {
    static const Case kCases[] = {
        {"let $x := 1 return <a>{ for $i in (3,1,2) let $n := $i * 10 order by $n descending "
         "return $n }</a>",
         "<a>30 20 10</a>"},
        {"<a>{ for $i in (3,1,2) let $n := $i return $n }</a>", "<a>3 1 2</a>"},
        {"for $x in (1,2) return <a>{ for $i in (1,2,3) group by $k := $i mod 2 return "
         "count($i) }</a>",
         "<a>2 1</a> <a>2 1</a>"},
        {"declare function local:g($s) { for $i in $s let $k := $i mod 2 group by $k return "
         "count($i) }; local:g((1,2,3))",
         "2 1"},
        {"let $x := (for $i in (1,2) let $j := $i return $j) return count($x)", "2"},
        {"count(for $i in (1,2) let $j := $i return $j)", "2"},
        {"<out>{for sliding window $w in (1, 2, 3, 4) start at $s when true() end at $e when "
         "$e - $s eq 1 return <w>{$w}</w>}</out>",
         "<out><w>1 2</w><w>2 3</w><w>3 4</w><w>4</w></out>"},
        {"(for $i in (1,2) let $j := $i return $j)[1] instance of xs:integer", "true"},
        // each clause kind inside an enclosed expression and in a function body
        {"<a>{for $i in (1,2,3) where $i > 1 return $i}</a>", "<a>2 3</a>"},
        {"<a>{for $i in (1,2,3) order by $i descending return $i}</a>", "<a>3 2 1</a>"},
        {"<a>{for tumbling window $w in (1,2,3,4) start at $s when $s mod 2 = 1 return "
         "sum($w)}</a>",
         "<a>3 7</a>"},
        {"declare function local:f($s) { for $i in $s where $i > 1 order by $i descending "
         "return $i }; local:f((1,2,3))",
         "3 2"},
        {"declare function local:w($s) { for sliding window $w in $s start when true() "
         "end at $e when true() return count($w) }; local:w((5,6))",
         "1 1"},
        // the enclosing FLWOR's variable reaches the nested one; nesting at depth
        {"for $b in /library/book[price] let $t := $b/title return <b>{for $a in $b/author "
         "let $n := string($a) order by $n return $n}</b>",
         "<b>Jones Smith</b> <b>Lee</b> <b>Ng</b> <b/>"},
        {"<a>{for $i in (1,2) let $j := <b>{for $k in (1 to $i) let $m := $k order by $m "
         "descending return $m}</b> return $j}</a>",
         "<a><b>1</b><b>2 1</b></a>"},
    };
    check(kCases, std::size(kCases));
    // NaN with "empty greatest" sorts last at the top and nested alike
    const char* nan =
        "let $n := (1, 2, 1.3, 3e3, xs:double(\"NaN\")) return (for $i in $n order by $i "
        "empty greatest return $i)";
    const char* top =
        "for $i in (1, 2, 1.3, 3e3, xs:double(\"NaN\")) order by $i empty greatest return $i";
    EXPECT_EQ(run(nan).value, run(top).value);
    EXPECT_EQ(run(top).value, "1 1.3 2 3000 NaN");
}

// A key that is one xs:string sorts as text; keys from nodes sort as numbers when both read as
// numbers; a grouping variable keeps its key's type.
TEST(XqueryQueries, OrderAndGroupKeys) {
    static const Case kCases[] = {
        {"for $x in (\"10\", \"9\", \"100\") order by $x return $x", "10 100 9"},
        {"for $x in (\"10\", \"9\", \"100\") let $y := $x order by $y return $y", "10 100 9"},
        {"for $b in //book order by $b/price/string() empty greatest return string($b/@id)",
         "b3 b1 b4 b2 b10"},
        {"for $b in //book order by $b/price empty greatest return string($b/@id)",
         "b2 b1 b4 b3 b10"},
        {"for $x in (1, 2, 10, 10, 2) group by $k := $x return $k instance of xs:integer",
         "true true true"},
        {"for $x in (1, 2, 10, 10, 2) group by $k := $x order by $k descending return $k",
         "10 2 1"},
        {"for $b in //book group by $n := count($b/author) order by $n return $n", "0 1 2"},
    };
    check(kCases, std::size(kCases));
}

// A declared function's body sees its parameters and the prolog's variables, never the
// caller's local variables.
TEST(XqueryQueries, FunctionBodiesDoNotSeeCallerLocals) {
    static const Case kCases[] = {
        {"declare variable $x := 10; declare function local:f() { $x }; "
         "for $x in (1,2) return local:f()",
         "10 10"},
        {"declare variable $x := 10; declare function local:f() { $x }; "
         "let $x := 5 return local:f()",
         "10"},
        {"declare function local:sum($n) { if ($n = 0) then 0 else $n + local:sum($n - 1) }; "
         "for $n in (3, 4) return local:sum($n)",
         "6 10"},
        {"declare function local:f() { $y }; let $y := 1 return local:f()", "RUN FAILED"},
    };
    check(kCases, std::size(kCases));
    const Outcome r = run("declare function local:f() { $y }; let $y := 1 return local:f()");
    EXPECT_EQ(r.error.substr(0, 9), "XPST0008:") << r.error;
}

// Ordering comparisons of values held in variables and sequences follow the query rules, as the
// same values written in place do: strings by code point, dates, times and durations by value,
// untyped values as strings unless met by a number.
TEST(XqueryQueries, OrderingOfBoundValues) {
    static const Case kCases[] = {
        {"let $v := xs:date('2020-01-01') return $v ge xs:date('2019-01-01')", "true"},
        {"let $v := xs:date('2020-01-01') return $v lt xs:date('2021-01-01')", "true"},
        {"let $a := xs:dateTime('2020-01-01T10:00:00') let $b := "
         "xs:dateTime('2021-01-01T09:00:00') return ($a lt $b, $b lt $a)",
         "true false"},
        {"let $t := xs:time('10:00:00') return $t lt xs:time('11:00:00')", "true"},
        {"let $d := xs:dayTimeDuration('PT2H') return $d gt xs:dayTimeDuration('PT30M')", "true"},
        {"let $d := xs:yearMonthDuration('P1Y') return $d lt xs:yearMonthDuration('P13M')",
         "true"},
        {"let $s := 'b' return ($s gt 'a', $s > 'a', 'a' < $s)", "true true true"},
        {"let $s := '10' return $s gt '9'", "false"},
        {"for $t in /library/book/title where $t > 'X' return string($t)", "XML Basics XQuery XSLT"},
        {"let $p := /library/book[1]/price return ($p > 100, $p > '100')", "false true"},
        {"let $a := xs:untypedAtomic('10') return ($a gt 9, $a > '9')", "true false"},
        {"let $n := 10 return $n gt 9", "true"},
    };
    check(kCases, std::size(kCases));
}

// A number result reads as the same value does inside a sequence.
TEST(XqueryQueries, NumberResultsReadAsInSequences) {
    static const char* const kNumbers[] = {"1e0 div 0", "-1e0 div 0", "1e20",
                                           "0.000001",  "1 div 3",    "xs:float(12.5E10)"};
    for (const char* n : kNumbers) {
        SCOPED_TRACE(n);
        const std::string alone = run(n).value;
        const std::string pair = run(std::string("(") + n + ", 2)").value;
        EXPECT_EQ(alone + " 2", pair);
    }
    EXPECT_EQ(run("1e0 div 0").value, "INF");
}

// Failures carry their code first (a refusal of syntax this reader does not take claims none);
// a refused parse names one position in the query and the text found there, never a lexer's
// token names.
TEST(XqueryQueries, ErrorCodesAndPositions) {
    static const struct {
        const char* query;
        const char* value; // PARSE FAILED or RUN FAILED
        const char* code;
        int line, column; // of a refused parse
    } kCases[] = {
        {"for $x in (1) frob $x", "PARSE FAILED", "Query syntax error", 1, 11},
        {"let $a := (1,\n  2 3) return $a", "PARSE FAILED", "Query syntax error", 1, 11},
        {"<a>{1 +}</a>", "PARSE FAILED", "Query syntax error", 1, 1},
        {"declare namespace p = 'urn:a'; declare namespace p = 'urn:b'; 1", "PARSE FAILED",
         "XQST0033", 1, 32},
        {"$undefined", "RUN FAILED", "XPST0008", 0, 0},
        {"local:nope()", "RUN FAILED", "XPST0017", 0, 0},
        {"declare variable $a := $b; declare variable $b := $a; $a", "RUN FAILED", "XQDY0054",
         0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.query);
        const Outcome r = run(c.query);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.error.substr(0, std::strlen(c.code) + 1), std::string(c.code) + ":")
            << r.error;
        if (c.line == 0) continue;
        EXPECT_EQ(r.line, c.line) << r.error;
        EXPECT_EQ(r.column, c.column) << r.error;
        const std::string where =
            " at line " + std::to_string(c.line) + ", column " + std::to_string(c.column);
        EXPECT_EQ(r.error.size() - r.error.rfind(where), where.size()) << r.error;
        EXPECT_EQ(r.error.find(" at line "), r.error.rfind(" at line ")) << r.error;
        for (const char* token : {"NCNAME", "EOF", "UNKNOWN", "NUMBER", "EQUALS"})
            EXPECT_EQ(r.error.find(token), std::string::npos) << r.error;
    }
}

// The namespaces declared on direct elements reach the name tests inside them, nearest first;
// a prefix nothing declares refuses the query.
TEST(XqueryQueries, NamespacesOfDirectElements) {
    static const Case kCases[] = {
        {"<a xmlns:y=\"urn:extra\">{count(//y:note)}</a>",
         "<a xmlns:y=\"urn:extra\">1</a>"},
        {"<a xmlns:y=\"urn:extra\"><b>{count(//y:note)}</b></a>",
         "<a xmlns:y=\"urn:extra\"><b xmlns:y=\"urn:extra\">1</b></a>"},
        {"<a xmlns=\"urn:d\">{count(//book)}</a>", "<a xmlns=\"urn:d\">0</a>"},
        {"<a xmlns=\"urn:extra\">{count(//note)}</a>", "<a xmlns=\"urn:extra\">1</a>"},
        // a direct element's declaration overrides the prolog's for the paths inside it
        {"declare namespace y = 'urn:other'; (count(//y:note), "
         "<a xmlns:y=\"urn:extra\">{count(//y:note)}</a>, count(//y:note))",
         "0 <a xmlns:y=\"urn:extra\">1</a> 0"},
        {"declare namespace x = 'urn:extra'; count(//x:note)", "1"},
        {"count(//x:note)", "PARSE FAILED"},
        {"count(//zz:note)", "PARSE FAILED"},
        {"count(//zz:*)", "PARSE FAILED"},
        {"count(//xs:note)", "0"},
    };
    check(kCases, std::size(kCases));
    const Outcome r = run("count(//zz:note)");
    EXPECT_EQ(r.error.substr(0, 9), "XPST0081:") << r.error;
    EXPECT_NE(r.error.find("'zz'"), std::string::npos) << r.error;
}

} // namespace
