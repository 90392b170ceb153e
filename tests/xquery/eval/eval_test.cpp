// Running queries through morvane_xquery_eval and _eval_params: prolog variables and externals,
// declared functions, windows, return assembly, grouping and ordering, errors, wrapping.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/dom/document.h"
#include "core/runtime/platform.h"

#include "xpath/values/convert.h"
#include "support/leak_check.h"
#include "xpath/values/result.h"
#include "xquery_test_support.h"

using namespace xq_test;

namespace {

// Exercises the XQuery evaluator end to end: each case parses a query, evaluates it against a
// freshly parsed document, flattens the result to text with describe and compares that text with
// an expected string. run owns one evaluation from start to finish: it frees the result before the
// document, then clears the expression cache and per-thread state so the next case starts from
// nothing this one kept. The tests after the anonymous namespace call the C API directly to check
// who owns constructed and loaded nodes, how memory peaks behave, and what happens when each
// allocation fails in turn. kDoc holds two a elements with ids 1 and 2, one nested in b, plus a
// comment, and many expected strings depend on that shape.
constexpr const char* kDoc = "<r><a id=\"1\">x</a><b><a id=\"2\">y</a></b><!--c--></r>";

// The result as text: items joined by " | "; an element as <name>, an attribute as @name=value,
// an atomic item as its string value; a lone boolean, number or string with its kind.
std::string describe(const MorvaneXpathResult* r) {
    using namespace morvane::xpath;
    // A null result means the run failed, and the tests expect the text "NULL" for that.
    if (!r) return "NULL";
    // Takes over a heap string from the xpath API, copies it, and frees it with
    // morvane::heap_free; a null string becomes empty.
    auto take = [](char* s) {
        std::string out = s ? s : "";
        morvane::heap_free(s);
        return out;
    };
    std::string out;
    // Scalar results return early with their kind in front, so count(//@id) gives "number 2";
    // every other type falls through to the item list.
    switch (r->type) {
    case ResultType::boolean:
        out = "boolean ";
        out.append(r->boolean ? "true" : "false");
        return out;
    case ResultType::number:
        out = "number ";
        out.append(take(xpath_result_to_string(r)));
        return out;
    case ResultType::string:
        out = "string ";
        out.append(take(xpath_result_to_string(r)));
        return out;
    default:
        break;
    }
    // A missing item list counts as zero items and ends up as "()".
    const uint64_t n = r->nodes ? r->nodes->count : 0;
    for (uint64_t i = 0; i < n; ++i) {
        const void* item = r->nodes->items[i];
        if (i) out.append(" | ");
        // An element shows only its name, so ($a, 'x') over both a elements prints "<a> | x | <a>
        // | x".
        if (item_kind(item) == morvane::NodeKind::element) {
            out.push_back('<');
            out.append(morvane_element_name(static_cast<MorvaneElement*>(const_cast<void*>(item))));
            out.push_back('>');
        } else if (item_kind(item) == morvane::NodeKind::attribute) {
            out.push_back('@');
            out.append(static_cast<const AttributePseudoNode*>(item)->name);
            out.push_back('=');
            out.append(take(xpath_node_string_value(item)));
        } else {
            out.append(take(xpath_node_string_value(item)));
        }
    }
    // A single item whose string value is empty also leaves out empty, so it prints as "()" as
    // well.
    return out.empty() ? "()" : out;
}

// value holds describe's text; error holds the document's last error, or an empty string when
// there is none.
struct Outcome {
    std::string value;
    std::string error;
};

// names and values are parallel arrays. Each value is query text that is evaluated, such as "'a'"
// for a string or "1 +", which cannot parse. The count passed is names.size(), so values needs at
// least that many entries.
Outcome run(const char* query, const char* xml = kDoc, std::vector<const char*> names = {},
            std::vector<const char*> values = {}) {
    QueryPtr q = parse(query);
    // A parse failure returns before any document is made, and "PARSE FAILED" matches no expected
    // string.
    if (!q) return {"PARSE FAILED", ""};
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(xml, std::strlen(xml), &status);
    MorvaneXpathResult* r = morvane_xquery_eval_params(q.get(), doc, nullptr, names.data(),
                                                       values.data(), names.size());
    // The error text is copied into Outcome before the document that holds it is freed.
    const char* error = morvane_document_last_error(doc);
    Outcome out{describe(r), error ? error : ""};
    // The result is released first because its items point into the document's tree.
    morvane_xpath_result_free(r);
    morvane_document_free(doc);
    // Clears cached expressions and per-thread state so that nothing from this run reaches the
    // next case.
    morvane::xpath::expr_cache_drop_unused();
    morvane_thread_cleanup();
    return out;
}

// want is the exact text describe should produce for query.
struct Case {
    const char* query;
    const char* want;
};

// Each case gets a fresh parse of xml. SCOPED_TRACE labels a failure with its query, and on a
// mismatch the document's error is printed.
void check(const Case* cases, size_t n, const char* xml = kDoc) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].query);
        const Outcome r = run(cases[i].query, xml);
        EXPECT_EQ(r.value, cases[i].want) << r.error;
    }
}

TEST(XqueryEval, PrologAndExternalVariables) {
    // With no bindings, an external variable that has no default fails the run and names the
    // variable.
    Outcome r = run("declare variable $x external; $x");
    EXPECT_EQ(r.value, "NULL");
    EXPECT_EQ(r.error, "unbound external variable $x");
    // A bound value is evaluated as an expression, so "'a'" binds the string a.
    EXPECT_EQ(run("declare variable $x external; $x", kDoc, {"x"}, {"'a'"}).value, "a");
    EXPECT_EQ(run("declare variable $x external := 5; $x").value, "5");
    // When a name is bound twice, the first binding wins.
    EXPECT_EQ(run("declare variable $x external; $x", kDoc, {"x", "x"}, {"1", "2"}).value, "1");
    // A binding whose text does not parse fails the whole run.
    EXPECT_EQ(run("declare variable $x external; $x", kDoc, {"x"}, {"1 +"}).value, "NULL");
    EXPECT_EQ(run("declare variable $value external; $value > 0", kDoc, {"value"}, {"5"}).value,
              "boolean true");
    // $a is 2 and $b is 2 * 3 = 6. A bare variable reference prints as an item, while arithmetic
    // such as $x + 5 prints with the kind number.
    EXPECT_EQ(run("declare variable $a := 2; declare variable $b := $a * 3; $b").value, "6");
    // a declaration may use variables declared after it; a circle of them fails
    EXPECT_EQ(run("declare variable $x := $y + 3; declare variable $y := 17; $x + 5").value,
              "number 25");
    // $x's default reads $b, which is 4, so $x is 8.
    EXPECT_EQ(run("declare variable $x external := $b * 2; declare variable $b external := 4; "
                  "($x, $b)")
                  .value,
              "8 | 4");
    EXPECT_EQ(run("declare variable $a := $b; declare variable $b := $a; 1").value, "NULL");
    // prolog namespaces reach name tests
    EXPECT_EQ(
        run("declare namespace x = \"urn:h\"; count(//x:p)", "<r xmlns:h=\"urn:h\"><h:p/></r>")
            .value,
        "number 1");
    // a namespace literal means its value: references decoded
    EXPECT_EQ(run("declare namespace x = 'urn:h&amp;''s'; count(//x:p)",
                  "<r xmlns:h=\"urn:h&amp;'s\"><h:p/></r>")
                  .value,
              "number 1");
    // a NULL names array with a count is refused before anything runs
    QueryPtr q = parse("1");
    // The following checks call the API directly because run always passes the names array.
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string("<r/>", 4, &status);
    const char* values[] = {"1"};
    // A null names array with a count of 1 returns null.
    EXPECT_EQ(morvane_xquery_eval_params(q.get(), doc, nullptr, nullptr, values, 1), nullptr);
    // A null query returns null.
    EXPECT_EQ(morvane_xquery_eval(nullptr, doc, nullptr), nullptr);
    morvane_document_free(doc);
    morvane_thread_cleanup();
}

TEST(XqueryEval, DeclaredFunctionsReceiveValues) {
    static const Case kCases[] = {
        {"declare function local:t($x) { $x instance of xs:integer }; local:t(3)", "boolean true"},
        {"declare function local:c($s) { count($s) }; local:c(//@id)", "number 2"},
        {"declare function local:n($a) { name($a) }; local:n((//@id)[1])", "string id"},
        {"declare function local:f($a as xs:integer, $b) as xs:integer { $a + $b }; "
         "local:f(1, 2)",
         "number 3"},
        {"declare function local:fact($n) { if ($n le 1) then 1 else $n * local:fact($n - 1) };"
         " local:fact(5)",
         "number 120"},
        // one name, several arities: each call finds the declaration of its arity
        {"declare function local:f() { 1 }; declare function local:f($a) { $a + 10 }; "
         "(local:f(), local:f(5), local:f())",
         "1 | 15 | 1"},
    };
    // fact(5) traces as 5*4*3*2*1 = 120.
    check(kCases, std::size(kCases));
    // Recursion without end is stopped at a depth limit, and the message names 2048 levels.
    const Outcome r = run("declare function local:f($n) { local:f($n + 1) }; local:f(1)");
    EXPECT_EQ(r.value, "NULL");
    EXPECT_NE(r.error.find("nested more than 2048 levels deep"), std::string::npos) << r.error;
    // Arities 0 and 2 are declared, so a call with one argument finds no declaration and fails
    // with XPST0017.
    const Outcome gap = run("declare function local:f() { 1 }; "
                            "declare function local:f($a, $b) { 2 }; local:f(1)");
    EXPECT_EQ(gap.value, "NULL");
    EXPECT_NE(gap.error.find("XPST0017"), std::string::npos) << gap.error;
}

// A callback for a registered function: it returns its first argument with "!" added, or just "!"
// when there are no arguments, in a malloc'd buffer. The third parameter receives the user data
// given at registration, which is nullptr here.
char* shout(const char** argv, int argc, void*) {
    std::string s = argc ? argv[0] : "";
    s += "!";
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

TEST(XqueryEval, DeclaringFunctionsHidesTheDocumentsOwn) {
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(kDoc, std::strlen(kDoc), &status);
    // A return of 0 means the function was registered.
    ASSERT_EQ(morvane_xpath_register_function(doc, "shout", shout, nullptr), 0);
    QueryPtr plain = parse("shout('a')");
    QueryPtr declaring = parse("declare function local:g() { 1 }; shout('a')");
    // With no prolog, the function registered on the document is found.
    MorvaneXpathResult* r = morvane_xquery_eval(plain.get(), doc, nullptr);
    EXPECT_EQ(describe(r), "string a!");
    morvane_xpath_result_free(r);
    // Once the prolog declares any function, the document's own shout is no longer found, so the
    // run returns null.
    r = morvane_xquery_eval(declaring.get(), doc, nullptr);
    EXPECT_EQ(r, nullptr);
    morvane_xpath_result_free(r);
    morvane_document_free(doc);
    morvane_thread_cleanup(); // the result pool
}

TEST(XqueryEval, Windows) {
    // Worked cases. A tumbling window over 1 to 10 that starts when $s mod 3 = 1 opens at 1, 4, 7
    // and 10, giving sums 6, 15, 24 and 10. A sliding window with no end condition runs to the end
    // of the input, giving counts 4, 3, 2 and 1. Starting at odd positions and ending when $j - $i
    // = 1 gives (1,2), (3,4) and (5).
    static const Case kCases[] = {
        {"for tumbling window $w in (1, 2, 3, 4) start when true() end when true() "
         "return count($w)",
         "1 | 1 | 1 | 1"},
        {"for sliding window $w in (1, 2, 3, 4) start when true() end when true() "
         "return count($w)",
         "1 | 1 | 1 | 1"},
        {"for tumbling window $w in (1, 2, 3, 4) start when true() return count($w)",
         "1 | 1 | 1 | 1"},
        {"for tumbling window $w in (1 to 10) start $s when $s mod 3 = 1 return sum($w)",
         "6 | 15 | 24 | 10"},
        {"for sliding window $w in (1, 2, 3, 4) start when true() return count($w)",
         "4 | 3 | 2 | 1"},
        {"for tumbling window $w in 1 to 6 start $s when $s mod 2 = 1 "
         "end $e when $e mod 2 = 0 return count($w)",
         "2 | 2 | 2"},
        {"for tumbling window $w in (1, 2, 3, 4, 5) start $s at $i when $i mod 2 = 1 "
         "end at $j when $j - $i = 1 return sum($w)",
         "3 | 7 | 5"},
    };
    check(kCases, std::size(kCases));
}

TEST(XqueryEval, ReturnAssembly) {
    // A for with one iteration yields a lone number ("number 10"), several iterations yield items,
    // and no iterations yield "()". In the last case, where keeps only $y = 20.
    static const Case kCases[] = {
        {"for $x in (1,2,3) return if ($x = 2) then () else $x", "1 | 3"},
        {"for $a in //a return $a/@id", "@id=1 | @id=2"},
        {"for $a in //a return ($a, 'x')", "<a> | x | <a> | x"},
        {"for $x in (5) return $x * 2", "number 10"},
        {"for $x in () return 1", "()"},
        {"let $x := (1, 2) return count($x)", "number 2"},
        {"for $x at $i in ('a', 'b') return $i", "1 | 2"},
        {"for $x in (1, 2) let $y := $x * 10 where $y > 10 return $y", "20"},
    };
    check(kCases, std::size(kCases));
}

// Atomic values next to each other in one enclosed expression are joined by a space; text,
// nodes and separate enclosed expressions join without one.
TEST(XqueryEval, ElementContentSpacing) {
    // Both "{1}{2}" and "{1} {2}" give "12", because whitespace between enclosed expressions is
    // not content.
    static const Case kCases[] = {
        {"string(<a>{1, 2}</a>)", "string 1 2"},
        {"string(<a>{(1, 'b'), 3.5}</a>)", "string 1 b 3.5"},
        {"string(<a>{1}{2}</a>)", "string 12"},
        {"string(<a>{1} {2}</a>)", "string 12"},
        {"string(<a>x{1, 2}y</a>)", "string x1 2y"},
        {"string(<a>{1, <b>2</b>, 3}</a>)", "string 123"},
        {"string(<a>{1, text {'t'}, 2}</a>)", "string 1t2"},
        {"string(<a>{//a/text(), 1}</a>)", "string xy1"},
        {"string(<a>{1}<!--c-->{2}</a>)", "string 12"},
        {"string(element e {1, 2})", "string 1 2"},
        {"let $v := (1, 2) return string(<a>{$v}</a>)", "string 1 2"},
    };
    check(kCases, std::size(kCases));
}

TEST(XqueryEval, GroupAndOrder) {
    // Ordering by string($x) compares "10" < "100" < "9". NaN sorts first by default, last with
    // empty greatest, and first again when descending with empty greatest. With two order by
    // clauses, the second sorts first and ties keep the first's order: a1 and c1 share the digit
    // 1, then a2 and b2 share 2.
    static const Case kCases[] = {
        {"for $x in (1,2,1) group by $k := $x return count($x)", "2 | 1"},
        {"for $x in (1,2,1) group by $k := $x order by $k descending return $k", "2 | 1"},
        {"for $x in (10,9,100) order by $x return $x", "9 | 10 | 100"},
        {"for $x in (10,9,100) order by string($x) return $x", "10 | 100 | 9"},
        {"for $x in (1, 0, number('a')) order by $x return $x", "NaN | 0 | 1"},
        {"for $x in (1, number('a'), 0) order by $x empty greatest return $x", "0 | 1 | NaN"},
        {"for $x in (1, number('a'), 0) order by $x descending empty greatest return $x",
         "NaN | 1 | 0"},
        {"for $x in (1,2,3,4) where $x > 1 group by $p := $x mod 2 where count($x) > 1 "
         "return $p",
         "0"},
        {"for $x in (3, 1, 2) order by $x descending return $x", "3 | 2 | 1"},
        // by the second clause, ties in the first's order
        {"for $x in ('b2', 'a1', 'c1', 'a2') order by substring($x, 1, 1) "
         "order by substring($x, 2) return $x",
         "a1 | c1 | a2 | b2"},
    };
    check(kCases, std::size(kCases));
    // The middle e has no k attribute, so its key is empty and its string prints as "".
    static const char kKeys[] = "<r><e k=\"2\"/><e/><e k=\"1\"/></r>";
    // With no option, a missing key sorts after the present ones ascending and before them
    // descending, as the first and third cases show; empty least moves it to the front.
    static const Case kEmpty[] = {
        {"for $e in //e order by $e/@k return string($e/@k)", "1 | 2 | "},
        {"for $e in //e order by $e/@k empty least return string($e/@k)", " | 1 | 2"},
        {"for $e in //e order by $e/@k descending return string($e/@k)", " | 2 | 1"},
    };
    check(kEmpty, std::size(kEmpty), kKeys);
    // dates and times by the instant they stand for, not their text
    static const Case kTimes[] = {
        {"for $t in (xs:time('10:00:00+02:00'), xs:time('09:00:00Z')) order by $t return "
         "string($t)",
         "10:00:00+02:00 | 09:00:00Z"},
        {"for $t in (xs:dateTime('2023-12-31T23:45:00Z'), xs:dateTime('2024-01-01T00:30:00+01:00'))"
         " order by $t return string($t)",
         "2024-01-01T00:30:00+01:00 | 2023-12-31T23:45:00Z"},
        {"for $d in (xs:date('2024-03-01'), xs:date('2024-02-29'), xs:date('2023-12-31')) "
         "order by $d descending return string($d)",
         "2024-03-01 | 2024-02-29 | 2023-12-31"},
    };
    // The keys compare as instants: 10:00:00+02:00 is 08:00Z, which comes before 09:00Z, and
    // 2024-01-01T00:30:00+01:00 is 2023-12-31T23:30Z, which comes before 23:45Z.
    check(kTimes, std::size(kTimes));
}

TEST(XqueryEval, ErrorsFailTheRun) {
    // An error in the second iteration fails the whole run, and the 1 that the first iteration
    // produced is not returned.
    Outcome r = run("for $x in (1, 2) return if ($x = 2) then exactly-one(()) else $x");
    EXPECT_EQ(r.value, "NULL");
    EXPECT_NE(r.error.find("Cardinality violation: sequence has 0 items"), std::string::npos)
        << r.error;
    // Errors raised inside where, order by and group by keys fail the run in the same way.
    EXPECT_EQ(run("for $x in (1, 2) where exactly-one(()) return $x").value, "NULL");
    EXPECT_EQ(run("for $x in (1, 2) order by exactly-one(()) return $x").value, "NULL");
    EXPECT_EQ(run("for $x in (1, 2) group by $k := exactly-one(()) return $x").value, "NULL");
}

TEST(XqueryEval, Wrapping) {
    // An element constructor's result comes back as serialized text. Atomic values are escaped and
    // separated by spaces, and a default element namespace puts an xmlns on an unprefixed root.
    static const Case kCases[] = {
        {"<r>{for $v in ('a<b', 'c&d') order by $v return $v}</r>", "string <r>a&lt;b c&amp;d</r>"},
        {"<r>{for $a in //a order by $a/@id descending return $a}</r>",
         "string <r><a id=\"2\">y</a><a id=\"1\">x</a></r>"},
        {"<r>{for $v in ('a') order by $v return $v}</r>", "string <r>a</r>"},
        {"declare default element namespace 'urn:d'; "
         "<r>{for $v in ('a') order by $v return $v}</r>",
         "string <r xmlns=\"urn:d\">a</r>"},
        {"declare namespace p = 'urn:p'; declare default element namespace 'urn:d'; "
         "<p:r>{for $v in ('a') order by $v return $v}</p:r>",
         "string <p:r>a</p:r>"},
    };
    check(kCases, std::size(kCases));
}

} // namespace

// Elements a query builds belong to its result: they stay readable while the result lives (the
// sanitizer build sees a read of freed memory otherwise), and go with it, so running a query
// again and again on one document holds no more memory than one run does.
TEST(XqueryEval, BuiltElementsBelongToTheResult) {
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string("<r><a/><a/><a/></r>", 19, &status);
    ASSERT_NE(doc, nullptr);
    // One element is built by a constructor and one comes from parse-xml.
    const char text[] = "(<x a='1'>t</x>, parse-xml('<y/>')/y)";
    MorvaneXquery* q = morvane_xquery_parse(text, sizeof text - 1);
    ASSERT_NE(q, nullptr);
    std::vector<MorvaneXpathResult*> results;
    // Both results are kept alive together, so the second run must not reclaim the elements of the
    // first.
    for (int run = 0; run < 2; ++run) {
        results.push_back(morvane_xquery_eval(q, doc, nullptr));
        ASSERT_NE(results.back(), nullptr) << morvane_document_last_error(doc);
        ASSERT_EQ(morvane_xpath_result_count(results.back()), 2u);
    }
    // Each result's elements are read before that result is freed.
    for (MorvaneXpathResult* r : results) {
        auto* x = reinterpret_cast<MorvaneElement*>(morvane_xpath_result_get_node(r, 0));
        auto* y = reinterpret_cast<MorvaneElement*>(morvane_xpath_result_get_node(r, 1));
        ASSERT_NE(x, nullptr);
        ASSERT_NE(y, nullptr);
        EXPECT_STREQ(morvane_element_name(x), "x");
        EXPECT_STREQ(morvane_element_attribute(x, "a"), "1");
        EXPECT_STREQ(morvane_element_name(y), "y");
        morvane_xpath_result_free(r);
    }
    // Documents that parse-xml made do not stay listed on the document once their results are
    // freed.
    EXPECT_EQ(doc->loaded_documents.size(), 0u);
    morvane_xquery_free(q);

    // the blocks held after 100 runs and after 1,100 runs of a constructing query are the same
    const char built[] = "<a>{count(//*)}</a>";
    MorvaneXquery* b = morvane_xquery_parse(built, sizeof built - 1);
    ASSERT_NE(b, nullptr);
    // Each result is freed right away, so whatever a run keeps afterwards shows up in live_blocks.
    auto runs = [&](int n) {
        for (int i = 0; i < n; ++i) morvane_xpath_result_free(morvane_xquery_eval(b, doc, nullptr));
    };
    runs(100);
    const int64_t after_100 = morvane_test::live_blocks();
    runs(1000);
    // A slack of 10 blocks is allowed between 100 runs and 1,100 runs.
    EXPECT_LE(morvane_test::live_blocks() - after_100, 10) << "blocks held grow with the runs";
    morvane_xquery_free(b);
    morvane_document_free(doc);
    morvane_thread_cleanup();
}

// Documents that doc() loads during a run stay with the evaluated document: their nodes in a
// result, plain or reordered through captured tuples, are readable after the result is released
// and after the query is freed, until the document goes (the sanitizer build checks the reads).
TEST(XqueryEval, LoadedDocumentsOutliveTheRun) {
    // The fixture holds three i elements. The first query returns them in document order (1, 2,
    // 3), and the second returns them ordered by n descending (3, 2, 1), which gives kWant.
    const std::string path = MORVANE_SOURCE_DIR "/tests/fixtures/xquery/sub.xml";
    const std::string queries[] = {
        "doc('" + path + "')//i",
        "for $i in doc('" + path + "')//i order by number($i/@n) descending return $i",
    };
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(kDoc, std::strlen(kDoc), &status);
    ASSERT_NE(doc, nullptr);
    std::vector<MorvaneElement*> kept;
    for (const std::string& text : queries) {
        SCOPED_TRACE(text);
        MorvaneXquery* q = morvane_xquery_parse(text.data(), text.size());
        // Parse errors are read from morvane_last_error because no document exists yet.
        ASSERT_NE(q, nullptr) << morvane_last_error();
        MorvaneXpathResult* r = morvane_xquery_eval(q, doc, nullptr);
        ASSERT_NE(r, nullptr) << morvane_document_last_error(doc);
        ASSERT_EQ(morvane_xpath_result_count(r), 3u);
        // Raw element pointers are kept after their result and query are freed, so the reads below
        // check that the nodes still live.
        for (size_t i = 0; i < 3; ++i)
            kept.push_back(reinterpret_cast<MorvaneElement*>(morvane_xpath_result_get_node(r, i)));
        morvane_xpath_result_free(r);
        morvane_xquery_free(q);
    }
    // Caches and thread state are cleared before the reads, so the nodes cannot be held alive by
    // anything these keep.
    morvane::xpath::expr_cache_drop_unused();
    morvane_thread_cleanup();
    static const char* const kWant[] = {"1one", "2two", "3three", "3three", "2two", "1one"};
    ASSERT_EQ(kept.size(), std::size(kWant));
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_NE(kept[i], nullptr);
        EXPECT_STREQ(morvane_element_name(kept[i]), "i");
        const char* n = morvane_element_attribute(kept[i], "n");
        const char* t = morvane_element_text(reinterpret_cast<MorvaneNode*>(kept[i]));
        EXPECT_EQ(std::string(n ? n : "") + (t ? t : ""), kWant[i]);
    }
    morvane_document_free(doc);
    morvane_thread_cleanup();
}

#if !defined(MORVANE_SANITIZED)
// Returns the number that follows a field prefix in /proc/self/status, where values are given in
// kB, or -1 if no line starts with field. rfind(field, 0) == 0 is the prefix test.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}
#endif

// A let holding every record and a for over it share the records instead of copying them: the
// run's peak stays under what the document itself takes. The sanitizers hold freed blocks back
// in quarantine, so the peak is read only outside their builds.
TEST(XqueryEval, LetOverManyRecordsSharesThem) {
    constexpr int kRecords = 100000;
    std::string xml = "<data>\n";
    for (int i = 0; i < kRecords; ++i)
        xml += "<rec id=\"r" + std::to_string(i) + "\"><name>record " + std::to_string(i) +
               "</name><v>" + std::to_string(i * 3) + "</v></rec>\n";
    xml += "</data>\n";
#if !defined(MORVANE_SANITIZED)
    const long before_parse = status_kib("VmRSS:");
#endif
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(xml.data(), xml.size(), &status);
    ASSERT_NE(doc, nullptr);
    // Swapping with an empty string releases the source text, so that memory does not count toward
    // later readings.
    std::string().swap(xml);
    const char text[] = "let $all := //rec for $r in $all return $r/@id";
    MorvaneXquery* q = morvane_xquery_parse(text, sizeof text - 1);
    ASSERT_NE(q, nullptr);
#if !defined(MORVANE_SANITIZED)
    // Resident growth across the document parse and the query parse; this is the base the run's
    // peak is measured against.
    const long document = status_kib("VmRSS:") - before_parse;
    { std::ofstream("/proc/self/clear_refs") << "5"; } // the peak from here on
    const long before_run = status_kib("VmRSS:");
#endif
    MorvaneXpathResult* r = morvane_xquery_eval(q, doc, nullptr);
    ASSERT_NE(r, nullptr) << morvane_document_last_error(doc);
#if !defined(MORVANE_SANITIZED)
    const long run_peak = status_kib("VmHWM:") - before_run;
    std::printf("document %ld KiB, the run's peak %ld KiB over it\n", document, run_peak);
    EXPECT_GT(document, 0);
    EXPECT_LT(run_peak, document); // the whole peak under twice the document's
#endif
    ASSERT_EQ(morvane_xpath_result_count(r), static_cast<size_t>(kRecords));
    // The last item is the id attribute of the last record, r99999.
    const void* last = r->nodes->items[kRecords - 1];
    ASSERT_EQ(morvane::xpath::item_kind(last), morvane::NodeKind::attribute);
    char* value = morvane::xpath::xpath_node_string_value(last);
    EXPECT_STREQ(value, "r99999");
    morvane::heap_free(value);
    morvane_xpath_result_free(r);
    morvane_xquery_free(q);
    morvane_document_free(doc);
    morvane::xpath::expr_cache_drop_unused();
    morvane_thread_cleanup();
}

// Every allocation of a run fails in turn: a prolog variable, a FLWOR that groups and orders,
// and element and attribute constructors. Each failure gives NULL with a reason on the
// document, and leaves no block behind; the document is made afresh for every step, as the
// constructed nodes live as long as it does.
TEST(XqueryEval, RunningOutOfMemory) {
    // Items with n >= 1 are kept, which drops kind c (n = 0). Kind b gives count 2 and sum 3 + 4 =
    // 7, kind a gives count 2 and sum 1 + 5 = 6, and descending order puts b before a, which
    // yields want.
    const std::string query =
        "declare variable $min := 1; "
        "<groups>{ for $i in //item let $k := string($i/@kind) where xs:integer($i/@n) >= $min "
        "group by $k order by $k descending "
        "return <g kind=\"{$k}\" count=\"{count($i)}\">{sum($i/@n)}</g> }</groups>";
    const std::string source = "<r><item kind='b' n='3'/><item kind='a' n='1'/><item kind='b' "
                               "n='4'/><item kind='c' n='0'/><item kind='a' n='5'/></r>";
    MorvaneXquery* q = morvane_xquery_parse(query.data(), query.size());
    ASSERT_NE(q, nullptr) << morvane_last_error();
    const std::string want = "<groups><g kind=\"b\" count=\"2\">7</g><g kind=\"a\" "
                             "count=\"2\">6</g></groups>";
    // The body runs once for each allocation step. It returns true only when the run produced the
    // full expected text.
    const morvane_test::WalkFigures seen = morvane_test::walk_allocations(
        [&] {
            MorvaneDocument* doc = nullptr;
            {
                // While the document is parsed, failure injection is paused, so only the
                // evaluation sees failed allocations.
                morvane_test::FailurePause pause;
                doc = morvane_parse_string(source.data(), source.size(), nullptr);
                EXPECT_NE(doc, nullptr);
            }
            MorvaneXpathResult* r = morvane_xquery_eval(q, doc, nullptr);
            // From here on, failure injection is paused, so serializing, reading errors and
            // freeing cannot fail.
            morvane_test::FailurePause pause;
            // a constructed tree comes back as its serialized text
            char* s = r ? morvane_xpath_result_string(r) : nullptr;
            const std::string got = s ? s : "";
            morvane_free_string(s);
            // The error is read before the document that holds it is freed.
            const std::string why = r ? "" : morvane_document_last_error(doc);
            morvane_xpath_result_free(r);
            morvane_document_free(doc);
            morvane::xpath::expr_cache_drop_unused();
            morvane_thread_cleanup();
            // A failed run must leave a non-empty reason on the document.
            if (!r) {
                EXPECT_NE(why, "");
                return false;
            }
            EXPECT_EQ(got, want);
            return got == want;
        },
        0);
    // The query must pass through more than 30 allocations for the walk to cover grouping,
    // ordering and construction.
    EXPECT_GT(seen.allocations, 30);
    // The allocation and failure counts are recorded in the test report.
    RecordProperty("allocations", std::to_string(seen.allocations));
    RecordProperty("failures", std::to_string(seen.failures));
    morvane_xquery_free(q);
    morvane::xpath::expr_cache_drop_unused();
    morvane_thread_cleanup();
}
