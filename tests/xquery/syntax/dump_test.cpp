// The records a parse fills, read through the query dump: clauses, where slots, grouping,
// order specifications, windows, and queries wrapped in one element.
#include "xquery_test_support.h"

using namespace xq_test;

namespace {

// Parses text and returns its dump, or "NULL" when the parse is refused; every expected dump below
// ends in a newline, so a refused parse shows up as a mismatch with a readable value.
std::string dump(const char* text) {
    QueryPtr q = parse(text);
    if (!q) return "NULL";
    // The std::string is built here, before q releases the query on return.
    return std::string(morvane::xquery::xquery_dump(*q));
}

// Each row holds a whole dump, where "-" marks a slot the query leaves empty, such as a missing at
// variable or a window's unbound end. Specs after one order by share level 0, and a second order
// by opens level 1. Stable, ascending, empty greatest, collation and a let's declared type leave
// no line of their own.
TEST(XqueryDump, ClausesAndSlots) {
    static const struct {
        const char* query;
        // The exact expected text, line after line, including the final newline.
        const char* dump;
    } kCases[] = {
        // every where filters: a second one in the same place joins the first
        {"for $x in (1,2,3) where $x > 1 where $x < 3 return $x",
         "for $x at -: (1,2,3)\n"
         "where: ( $x > 1 ) and ( $x < 3 )\n"
         "return: $x\n"},
        {"for $x in (1,2) where $x > 0 group by $k := $x mod 2 where count($x) > 1 return $k",
         "for $x at -: (1,2)\n"
         "where: $x > 0\n"
         "group by $k: $x mod 2\n"
         "where after grouping: count($x) > 1\n"
         "return: $k\n"},
        {"for $x in (1,2) order by $a descending empty least, $b order by $c return $x",
         "for $x at -: (1,2)\n"
         "order level 0 descending empty least: $a\n"
         "order level 0: $b\n"
         "order level 1: $c\n"
         "return: $x\n"},
        {"for $x in (1,2) stable order by $x ascending empty greatest collation 'c' return $x",
         "for $x at -: (1,2)\n"
         "order level 0: $x\n"
         "return: $x\n"},
        {"for $x in (1,2) group by $k := $x mod 2, $j return $k", "for $x at -: (1,2)\n"
                                                                  "group by $k: $x mod 2\n"
                                                                  "group by $j: $j\n"
                                                                  "return: $k\n"},
        {"for tumbling window $w in (1,2,3) start $s at $i when true() return $w",
         "tumbling window $w: (1,2,3)\n"
         "  start $s at $i when true()\n"
         "  end - at - when -\n"
         "return: $w\n"},
        {"for sliding window $w in (1,2,3) start when true() end $e at $j when $j > 1 return $w",
         "sliding window $w: (1,2,3)\n"
         "  start - at - when true()\n"
         "  end $e at $j when $j > 1\n"
         "return: $w\n"},
        {"for $a at $i in //a, $b in //b let $c := 1, $d as xs:string? := 'x' return $c",
         "for $a at $i: //a\n"
         "for $b at -: //b\n"
         "let $c: 1\n"
         "let $d: 'x'\n"
         "return: $c\n"},
        {"declare default element namespace 'urn:d'; declare variable $v external := 1; "
         "declare function local:f($a, $b) { $a }; $v",
         "declare default element namespace urn:d\n"
         "declare variable $v external: 1\n"
         "declare function local:f (a b) arity 2: $a\n"
         "return: $v\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(dump(c.query), c.dump);
    }
}

// A query that is one attribute-free element around a single ordered or grouped FLWOR, with
// nothing after it, dumps as that FLWOR plus a wrapper line naming the element, with its prefix
// kept and surrounding whitespace ignored. Otherwise the element stays in the return expression.
// In these rows an ordered FLWOR then appears there as xquery-flwor(0), with its clauses in an
// indented nested 0 block, while the one without order by stays inline as text.
TEST(XqueryDump, WrappedQueriesUnwrapped) {
    static const struct {
        const char* query;
        const char* dump;
    } kCases[] = {
        {"<r>{for $x in //a order by $x return $x}</r>", "for $x at -: //a\n"
                                                         "order level 0: $x\n"
                                                         "wrapper: r\n"
                                                         "return: $x\n"},
        {" <g:r>\n{ let $x := //a group by $k := $x return <k>{$k}</k> }\n</g:r> ",
         "let $x: //a\n"
         "group by $k: $x\n"
         "wrapper: g:r\n"
         "return: (element k { ($k) })\n"},
        // a prolog stays in front and is parsed
        {"declare namespace p = 'urn:p'; (: note; :) declare variable $v := ';';\n"
         "<r>{for $x in //a order by $x return $x}</r>",
         "declare namespace p = urn:p\n"
         "declare variable $v: ';'\n"
         "for $x at -: //a\n"
         "order level 0: $x\n"
         "wrapper: r\n"
         "return: $x\n"},
        // not unwrapped: no order or group, an attribute, something after the element
        {"<r>{for $x in //a return $x}</r>", "return: (element r { (for $x in //a return $x) })\n"},
        {"<r a=\"1\">{for $x in //a order by $x return $x}</r>",
         "return: (element r { attribute a { '1' }, (xquery-flwor(0)) })\n"
         "nested 0:\n"
         "  for $x at -: //a\n"
         "  order level 0: $x\n"
         "  return: $x\n"},
        {"<r>{for $x in //a order by $x return $x}</r>, 1",
         "return: (element r { (xquery-flwor(0)) }), 1\n"
         "nested 0:\n"
         "  for $x at -: //a\n"
         "  order level 0: $x\n"
         "  return: $x\n"},
        {"<r>{1}{for $x in //a order by $x return $x}</r>",
         "return: (element r { (1), text { \"\" }, (xquery-flwor(0)) })\n"
         "nested 0:\n"
         "  for $x at -: //a\n"
         "  order level 0: $x\n"
         "  return: $x\n"},
    };
    // The whole dump is compared, so an extra, missing or reordered line fails the row, and the
    // trace names its query.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(dump(c.query), c.dump);
    }
}

} // namespace
