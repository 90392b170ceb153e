// The XPath 2.0-3.1 operator families through the evaluation interface: sequences and ranges,
// the simple map, for, let, if and the quantifiers, type expressions, switch and try/catch,
// duration and date arithmetic, and the caller's variables around all of them.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/leak_check.h"
#include "xpath/values/typed_item.h"
#include "xpath/xpath_test_support.h"

namespace {

// Atomic results as their string; sequences item by item: element names, @name=value,
// 'text' for text nodes and atomic items, !comment.
std::string describe(MorvaneXpathResult* r) {
    // A null result prints as NULL, the form used by cases that expect an error.
    if (!r) return "NULL";
    std::string out;
    // Any result type other than 0 is printed through its string value, unwrapped; only type 0 is
    // listed item by item inside parentheses.
    if (morvane_xpath_result_type(r) != 0) {
        char* s = morvane_xpath_result_string(r);
        out = s ? s : "(null)";
        morvane_free_string(s);
        return out;
    }
    const size_t n = morvane_xpath_result_count(r);
    out = "(";
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        const int kind = morvane_xpath_result_node_kind(r, i);
        const char* name = morvane_xpath_result_node_name(r, i);
        const char* value = morvane_xpath_result_node_value(r, i);
        if (kind == 0)
            out += name ? name : "?";
        else if (kind == 1)
            out += std::string("@") + (name ? name : "") + "=" + (value ? value : "");
        else if (kind == 2)
            out += std::string("'") + (value ? value : "") + "'";
        else
            out += std::string("!") + (value ? value : "");
    }
    // An empty sequence prints as "()", which lets cases tell an empty result apart from an empty
    // string.
    return out + ")";
}

// expr is evaluated against the fixture's document and variable set; want is its describe() text.
struct Case {
    const char* expr;
    const char* want;
};

// The fixture's document and variable set are shared by every case in a test, so variables set at
// the top of a test apply to all of its rows.
class OperatorsTest : public xpath_test::DocumentTest {
protected:
    template <size_t N> void check(const Case (&cases)[N]) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.expr);
            // On a mismatch the fixture's last error text is added to the message, which explains
            // the cases that print NULL.
            EXPECT_EQ(eval(c.expr), c.want) << error();
        }
    }
    std::string eval(const std::string& expr) {
        // Each evaluation uses the caller's variable set, so the binding tests can check what that
        // set holds afterwards.
        MorvaneXpathResult* r = morvane_xpath_eval_with_vars(doc, expr.c_str(), vars);
        std::string out = describe(r);
        morvane_xpath_result_free(r);
        return out;
    }
};

TEST_F(OperatorsTest, SequencesRangesAndConcatenation) {
    static const Case kCases[] = {
        {"(1, (), (2, 3))", "('1' '2' '3')"},
        {"()", "()"},
        {"3 to 1", "()"},
        {"1 to ()", "()"},
        {"1 to 3", "('1' '2' '3')"},
        {"-2 to 0", "('-2' '-1' '0')"},
        {"2147483647 to 2147483647", "('2147483647')"},
        {"(1.5, 'a', 1 = 1)", "('1.5' 'a' 'true')"},
        {"(//a, 'x', //a/@id)", "(a a 'x' @id=1 @id=2)"},
        {"(1 to 3)[2]", "('2')"},
        {"'ab' || 'cd'", "abcd"},
        {"() || 'x'", "x"},
        {"//a || '-' || 7", "x-7"},
        {"$n = 1 to 5", "true"},
        {"2.7 cast as xs:integer * 2 + 1", "5"},
    };
    // $n must be set before the rows run: "$n = 1 to 5" is true because 3 is among 1 through 5.
    ASSERT_EQ(morvane_xpath_variable_set_number(vars, "n", 3), 0);
    check(kCases);
}

TEST_F(OperatorsTest, SequenceItemsKeepTheirTypes) {
    // numbers keep their type letter, booleans stay booleans: the effective boolean value and
    // instance of read them back
    static const Case kCases[] = {
        {"(1.5, 2) instance of xs:decimal+", "true"},
        {"(1, 2) instance of xs:integer+", "true"},
        {"(1, 2) instance of xs:integer", "false"},
        {"(1.5, 2) instance of xs:integer+", "false"},
        {"(1 = 1, 2 = 1) instance of xs:boolean+", "true"},
        {"(1 = 1, 'a') instance of xs:string+", "false"},
        {"if ((1 = 0, 1)[1]) then 'yes' else 'no'", "no"},
        {"for $b in (1 = 0) return if ($b) then 'yes' else 'no'", "('no')"},
    };
    check(kCases);
}

// The two-million-item range is only counted, which checks that a large range reaches count whole.
TEST_F(OperatorsTest, WithTheCoreFunctions) {
    static const Case kCases[] = {
        {"count(1 to 2000000)", "2000000"},
        {"-1 => string-length()", "2"},
        {"'abc' ! string-length(.)", "('3')"},
        {"boolean(5 ! false())", "false"},
        {"boolean((1, 2) ! false())", "true"},
        {"(true(), false()) instance of xs:boolean+", "true"},
        {"(true(), false())", "('true' 'false')"},
        {"for $x in (10, 9) order by string($x) return $x", "('10' '9')"},
        {"//a ! name()", "('a' 'a')"},
        {"5 ! name(/r)", "('r')"},
        {"let $x := //a return count($x)", "2"},
        {"count(for $x in //a return $x/@id)", "2"},
        {"sum(for $x at $i in ('a', 'b', 'c') return $i)", "6"},
    };
    check(kCases);
}

TEST_F(OperatorsTest, ComparisonsOfEmptyAndUntypedOperands) {
    // A value comparison with an empty operand gives the empty sequence, printed as "()", while
    // the general = gives false.
    static const Case kCases[] = {
        // a value comparison with an empty operand is empty; a general one is false
        {"() eq 1", "()"},
        {"1 ne ()", "()"},
        {"//z lt 1", "()"},
        {"@id eq '1'", "()"},
        {"count(//a[@id eq '2'])", "1"},
        {"() = 1", "false"},
        {"(//a)[1] eq 'x'", "true"},
        // node string-values and untypedAtomic items meet numbers as numbers, texts as texts
        {"//a[. = distinct-values(//a)[2]]", "(a)"},
        {"//a[. = distinct-values(//a)]", "(a a)"},
        {"//a[@id = (2, 5)]", "(a)"},
        {"//a[@id = (2.0, 5)]", "(a)"},
        {"//a[@id != (1, 2)]", "(a a)"},
        {"distinct-values(//a) = 'y'", "true"},
        {"distinct-values(//a/@id) = //a/@id", "true"},
        {"('1', '2') = //a/@id", "true"},
        {"(1, 2) = ('1', '2')", "false"},
        // xs:untypedAtomic values made by the constructor behave as node values do
        {"(xs:untypedAtomic('1'), xs:untypedAtomic('2')) = (2, 3)", "true"},
        {"(xs:untypedAtomic('1'), 3) = (1, 7)", "true"},
        {"xs:untypedAtomic('1.0') = (1, 7)", "true"},
        {"(1, 7) = xs:untypedAtomic('1.0')", "true"},
        {"xs:untypedAtomic('1.0') = ('1', '1.0')", "true"},
        {"xs:untypedAtomic('1.0') = ('1', 2)", "false"},
        {"xs:untypedAtomic('1') instance of xs:untypedAtomic", "true"},
        {"(xs:untypedAtomic('1'), 3)[1] instance of xs:untypedAtomic", "true"},
        {"xs:untypedAtomic('1') instance of xs:string", "false"},
        {"'1' instance of xs:untypedAtomic", "false"},
        {"(1, 'a', true(), xs:untypedAtomic('u')) instance of xs:anyAtomicType+", "true"},
        {"//a instance of xs:anyAtomicType+", "false"},
        {"map{1: 2} instance of xs:anyAtomicType", "false"},
        {"count(xs:untypedAtomic(()))", "0"},
        // a function call as the last step after //
        {"//count(a)", "('0' '1' '0' '0' '1' '0' '0' '0')"},
        {"sum(//count(a))", "2"},
        // and takes predicates and lookups like any call
        {"//count(a)[. = 1]", "('1' '1')"},
        {"sum(//count(a)[1])", "2"},
        // a lone atomic value is the context item of its predicates
        {"count(//a)[. = 2]", "2"},
        {"(3)[. instance of xs:integer]", "3"},
        {"string(/r)[. = 'zz']", "()"},
        {"false()[not(.)]", "false"},
    };
    check(kCases);
    // A constructor applied to the empty sequence also yields "()" instead of an error.
    EXPECT_EQ(eval("xs:double(())"), "()");
}

// The value comparisons exist only in XPath 2.0 and later, so they order strings by code point
// and typed values by their type; the general comparisons of an XPath evaluation keep the 1.0
// rule of reading both sides as numbers.
TEST_F(OperatorsTest, ValueComparisonsOrderByType) {
    // 'b' gt 'a' is true by code point, while 'b' > 'a' is false because both sides are read as
    // numbers (NaN); '10' gt '9' is false as strings and true as numbers.
    static const Case kCases[] = {
        {"'b' gt 'a'", "true"},
        {"'abc' lt 'abd'", "true"},
        {"'10' gt '9'", "false"},
        {"let $s := 'b' return $s ge 'b'", "true"},
        {"xs:date('2024-01-31') lt xs:date('2024-02-01')", "true"},
        {"xs:dayTimeDuration('PT90M') gt xs:dayTimeDuration('PT1H')", "true"},
        {"(//a)[2] gt 'x'", "true"},
        {"(//a)[2]/@id gt 1", "true"},
        {"'b' > 'a'", "false"},
        {"'10' > '9'", "true"},
    };
    check(kCases);
}

TEST_F(OperatorsTest, ElementAndAttributeTestsSelectLikeNamesAndWildcards) {
    // The expected lists show that r has the element children a and b, that b holds the second a,
    // and that the two a elements carry ids 1 and 2.
    static const Case kCases[] = {
        {"/r/element()", "(a b)"},
        {"/r/element(*)", "(a b)"},
        {"//element(a)", "(a a)"},
        {"//b/element()", "(a)"},
        {"element(r)", "(r)"},
        {"//a/attribute()", "(@id=1 @id=2)"},
        {"//a/attribute(id)", "(@id=1 @id=2)"},
        {"//a/attribute(other)", "()"},
        {"//a/attribute::attribute(id)", "(@id=1 @id=2)"},
        {"(//a)[1]/attribute()[name() eq 'id'][last()]", "(@id=1)"},
        {"count(//attribute())", "2"},
        {"//element(a, xs:untyped)", "(a a)"},
        {"//element(*, xs:anyType?)", "(r a b a)"},
        {"//a/attribute(*, xs:untypedAtomic)", "(@id=1 @id=2)"},
    };
    check(kCases);
    // tests that would select nothing on their axis, and typed tests, are refused with a place
    for (const char* refused : {"//a/self::attribute()", "//a/@element()",
                                "/r/element(a, xs:integer)", "/r/element(a", "/r/element(1)"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(eval(refused), "NULL");
        // The refusal is read from morvane_last_error, not from the fixture's error().
        const char* message = morvane_last_error();
        EXPECT_NE(std::string(message ? message : "").find("column"), std::string::npos) << message;
    }
}

TEST_F(OperatorsTest, LongRangesAreWhole) {
    MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, "1 to 2000000");
    ASSERT_NE(r, nullptr) << error();
    ASSERT_EQ(morvane_xpath_result_count(r), 2000000u);
    // The last index, 1999999, must hold the string 2000000, so the range was produced in full and
    // in order.
    EXPECT_STREQ(morvane_xpath_result_node_value(r, 1999999), "2000000");
    morvane_xpath_result_free(r);
}

TEST_F(OperatorsTest, IntersectAndExceptGiveDocumentOrderByIdentity) {
    static const Case kCases[] = {
        {"((//a)[2], (//a)[1]) intersect //a", "(a a)"},
        {"(//a)[2] intersect //a", "(a)"},
        {"//a except (//a)[1]", "(a)"},
        {"(//a, //a) except ()", "(a a)"},
        {"//node() intersect //a/node()", "('x' 'y')"},
        {"(//a/@id, //a/@id) intersect //@id", "(@id=1 @id=2)"},
        {"//@* except (//a)[2]/@id", "(@id=1)"},
    };
    check(kCases);
    // An atomic operand of intersect is rejected, and the message must mention the operator.
    EXPECT_EQ(eval("//a intersect 1"), "NULL");
    EXPECT_NE(error().find("intersect"), std::string::npos) << error();
    // The second document's root has two attributes, so except has something to remove; its root
    // element is passed directly as the context node.
    const char one[] = "<a id=\"1\" b=\"2\"/>";
    MorvaneDocument* d = morvane_parse_string(one, sizeof one - 1, nullptr);
    ASSERT_NE(d, nullptr);
    // With the root a as context, @* gives id and b; removing @id leaves b=2.
    MorvaneXpathResult* r = morvane_xpath_eval(
        d, reinterpret_cast<MorvaneNode*>(morvane_document_root(d)), "@* except @id");
    EXPECT_EQ(describe(r), "(@b=2)");
    morvane_xpath_result_free(r);
    morvane_document_free(d);
}

TEST_F(OperatorsTest, SimpleMapIteratesEveryItem) {
    static const Case kCases[] = {
        {"(1, 2) ! (. + 1)", "('2' '3')"},
        {"//a/@id ! .", "(@id=1 @id=2)"},
        {"//a ! (@id, .)", "(@id=1 a @id=2 a)"},
        {"//a ! position()", "('1' '2')"},
        {"(3, 4) ! last()", "('2' '2')"},
        {"'abc' ! .", "('abc')"},
        {"5 ! (. * 2)", "('10')"},
        {"if (5 ! (. = 6)) then 'yes' else 'no'", "no"},
        {"() ! 1", "()"},
    };
    check(kCases);
}

TEST_F(OperatorsTest, TryCatchMatchesTheErrorCode) {
    static const Case kCases[] = {
        {"try { 'x' cast as xs:integer } catch err:FORG0001 { $err:code }", "('FORG0001')"},
        {"try { 'x' cast as xs:integer } catch * { $err:description }",
         "('Cannot cast 'x' to xs:integer')"},
        {"try { 'x' cast as xs:integer } catch err:* { $err:value }", "('')"},
        {"try { 'x' cast as xs:integer } catch err:XPTY0004 { 1 } catch err:FORG0001 { 2 }", "2"},
        {"try { $undefined } catch * { $err:code || '/' || $err:description }",
         "/Undefined variable: undefined"},
        {"try { 1 } catch * { 2 }", "1"},
        {"try { try { 'x' cast as xs:integer } catch err:XPTY0004 { 1 } } catch * { 'outer' }",
         "outer"},
        {"try { 'x' cast as xs:integer } catch * { $err:code } || '|' || "
         "try { 'y' cast as xs:double } catch * { $err:code }",
         "FORG0001|FORG0001"},
    };
    check(kCases);
    // no handler matches: the body's error stands with its message
    EXPECT_EQ(eval("try { 'x' cast as xs:integer } catch err:XPTY0004 { $err:code }"), "NULL");
    EXPECT_EQ(error(), "Cannot cast 'x' to xs:integer");
    // a handler's own error is the result
    EXPECT_EQ(eval("try { 'x' cast as xs:integer } catch * { $nothing }"), "NULL");
    EXPECT_EQ(error(), "Undefined variable: nothing");
}

TEST_F(OperatorsTest, SwitchPicksTheFirstMatchingCase) {
    static const Case kCases[] = {
        {"switch ('b') case 'a' return 1 case 'b' return 2 default return 3", "2"},
        {"switch ('z') case 'a' return 1 default return 3", "3"},
        {"switch ('1.0') case 1 return 'num' default return 'no'", "num"},
        {"switch (2) case 1 case 2 return 'x' default return 'y'", "x"},
        {"switch (//a) case 'x' return 'first a' default return 'none'", "first a"},
        {"switch (1) case 2 return 'x' default return ()", "()"},
    };
    check(kCases);
}

TEST_F(OperatorsTest, TypeswitchBindsTheCaseVariable) {
    // $n is set as a string so the row that binds $n as xs:integer, and the final "$n" row, show
    // that the case binding covers only its own branch.
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "n", "outer"), 0);
    static const Case kCases[] = {
        {"typeswitch (5) case $s as xs:string return 1 case $n as xs:integer return $n "
         "default return 0",
         "('5')"},
        {"typeswitch ('a') case xs:integer return 'int' case xs:string return 'str' "
         "default return 'other'",
         "str"},
        {"typeswitch (//a) case $e as element() return $e/@id default return 0", "0"},
        {"typeswitch (//a) case $e as element()+ return $e/@id default return 0", "(@id=1 @id=2)"},
        {"typeswitch (//a/@id) case element()+ return 'e' case $x as attribute(id)* return $x "
         "default return 0",
         "(@id=1 @id=2)"},
        {"typeswitch (//a) case xs:string | element(b)+ return 'b' case element(a)+ | text() "
         "return 'a' default return 0",
         "a"},
        {"typeswitch (//a) case text() return 't' default $all return count($all)", "2"},
        {"typeswitch (1 = 1) case xs:integer return 'int' case xs:boolean return 'bool' "
         "default return 'other'",
         "bool"},
        {"typeswitch (2.5) case $n as xs:decimal return $n * 2 default return 0", "5"},
        {"typeswitch (()) case $e as node() return 'one node' default return 'no'", "no"},
        {"typeswitch (()) case node()+ return 'nodes' case empty-sequence() return 'empty' "
         "default return 'no'",
         "empty"},
        {"typeswitch (()) case $e as node()* return 'empty matches' default return 'no'",
         "empty matches"},
        {"typeswitch (//comment()) case text() return 't' default return 'd'", "d"},
        {"$n", "outer"},
    };
    check(kCases);
    // The cast fails inside the branch that binds $n; the following check shows that the caller's
    // $n is back to outer after the failure.
    EXPECT_EQ(eval("typeswitch (5) case $n as xs:integer return 'x' cast as xs:integer "
                   "default return 0"),
              "NULL");
    EXPECT_EQ(error(), "Cannot cast 'x' to xs:integer");
    EXPECT_EQ(eval("$n"), "outer");
}

TEST_F(OperatorsTest, ErrorsEndTheExpression) {
    // a failing branch, iteration or test is never skipped or replaced by a default
    static const char* const kFailing[] = {
        "for $x in (1, 2) return 'x' cast as xs:integer",
        "for $x in (1, 2) return if ($x = 2) then 'x' cast as xs:integer else $x",
        "for $x in (2, 1) order by ('x' cast as xs:integer) return $x",
        "every $x in (1, 2) satisfies ('x' cast as xs:integer) = $x",
        "some $x in (1, 2) satisfies ('x' cast as xs:integer) = $x",
        "some $x in ('x' cast as xs:integer) satisfies 1",
        "switch (1) case 1 return 'x' cast as xs:integer default return 0",
        "switch (5) case 1 return 0 default return 'x' cast as xs:integer",
        "switch (1) case ('x' cast as xs:integer) return 1 default return 0",
        "let $a := 'x' cast as xs:integer return 1",
        "if ('x' cast as xs:integer) then 1 else 2",
        "(1, 'x' cast as xs:integer, 3)",
        "(1, 2) ! ('x' cast as xs:integer)",
        "('x' cast as xs:integer) to 3",
    };
    // Every expression here puts the cast failure in a different position (binding, test, key,
    // operand, iteration), and each must return NULL with the cast's message unchanged.
    for (const char* expr : kFailing) {
        SCOPED_TRACE(expr);
        EXPECT_EQ(eval(expr), "NULL");
        EXPECT_EQ(error(), "Cannot cast 'x' to xs:integer");
    }
}

TEST_F(OperatorsTest, BindingsLeaveTheCallersVariablesAsTheyWere) {
    // The three variables cover a string, a number and a name in the err prefix that try/catch
    // binds, so each kind must come back as it was.
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "a", "outer"), 0);
    ASSERT_EQ(morvane_xpath_variable_set_number(vars, "z", 7), 0);
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "err:code", "mine"), 0);
    static const Case kCases[] = {
        {"let $a := 1, $b := $a + 1 return $b", "2"},
        {"let $a := 1, $a := $a + 1 return $a", "2"},
        {"for $a in (1, 2) return $a", "('1' '2')"},
        {"for $a in (1, 2), $b in ($a, 10) return $a + $b", "('2' '11' '4' '12')"},
        {"for $a at $i in ('p', 'q') return $i", "('1' '2')"},
        {"for $z at $a in ('p', 'q') return $z", "('p' 'q')"},
        {"some $a in (1, 2) satisfies $a = 2", "true"},
        {"every $a in (1, 2), $b in ($a + 1) satisfies $b > $a", "true"},
        {"some $x in (1, 2), $y in ($x + 1) satisfies $y = 3", "true"},
        {"every $x in () satisfies 1 = 0", "true"},
        {"let $a := //a return $a/@id", "(@id=1 @id=2)"},
        {"let $a := 'in' return let $a := $a || '2' return $a", "in2"},
        {"try { 'x' cast as xs:integer } catch * { $err:code }", "('FORG0001')"},
        {"$a || $z || $err:code", "outer7mine"},
    };
    check(kCases);
    // after every form above, and after failures inside them, the outer values stand
    static const char* const kFailing[] = {
        "let $a := 1 return 'x' cast as xs:integer",
        "for $a in (1, 2) return 'x' cast as xs:integer",
        "some $a in (1, 2) satisfies 'x' cast as xs:integer",
        "try { 'x' cast as xs:integer } catch * { $undefined }",
    };
    // After each failure the outer values are read again, so a binding left in place by an
    // abandoned expression would show up in the next evaluation.
    for (const char* expr : kFailing) {
        SCOPED_TRACE(expr);
        EXPECT_EQ(eval(expr), "NULL");
        EXPECT_EQ(eval("$a || $z || $err:code"), "outer7mine");
    }
    // the caller's types too: a string can be set again as a string, not as a number
    EXPECT_EQ(morvane_xpath_variable_set_number(vars, "a", 1), -1);
    EXPECT_EQ(morvane_xpath_variable_set_string(vars, "a", "again"), 0);
    // without a variable set the bindings bring their own
    MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, "let $q := 4 return $q * 2");
    EXPECT_EQ(describe(r), "8");
    morvane_xpath_result_free(r);
}

TEST_F(OperatorsTest, DeepBindingNestsRestoreInOrder) {
    // 150 nested lets of one name, each reading the one around it, then the outer value again
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "v", "outer"), 0);
    std::string expr = "$v";
    // Each pass wraps the previous text, so after two passes it reads (let $v := $v || '.' return
    // (let $v := $v || '.' return $v)); the innermost $v sees 150 appended dots.
    for (int i = 0; i < 150; ++i) expr = "(let $v := $v || '.' return " + expr + ")";
    EXPECT_EQ(eval(expr), "outer" + std::string(150, '.'));
    // Once the 150 nested bindings have unwound, the caller's $v must read outer again.
    EXPECT_EQ(eval("$v"), "outer");
}

TEST_F(OperatorsTest, ForReturnsWholeValuesAndSortsStably) {
    static const Case kCases[] = {
        {"for $x in (3, 1, 2) order by $x return $x", "('1' '2' '3')"},
        {"for $x in (3, 1, 2) order by $x descending return $x", "('3' '2' '1')"},
        {"for $x in (10, 9) order by $x return $x", "('9' '10')"},
        {"for $x in (10, 9) order by $x || '' return $x", "('10' '9')"},
        {"for $x in //a order by $x/@id descending return $x", "(a a)"},
        {"for $x in //a order by $x/@id descending return $x || ''", "('y' 'x')"},
        {"for $x in //a return $x/@id", "(@id=1 @id=2)"},
        {"for $x in //a return ($x/@id, $x/text())", "(@id=1 'x' @id=2 'y')"},
        {"for $x in //a order by $x/@id descending return ($x/@id, $x)", "(@id=2 a @id=1 a)"},
        {"for $x in ('b', 'a', 'b', 'a') order by $x return $x", "('a' 'a' 'b' 'b')"},
        // stable: equal keys keep their order
        {"for $x at $i in (2, 1, 2, 1) order by $x return $i", "('2' '4' '1' '3')"},
        {"for $x in (2, (), 1) order by $x return 'v'", "('v' 'v')"},
        {"for $x in ('2', '', '1') order by $x return $x", "('1' '2' '')"},
        {"for $x in ('2', '', '1') order by $x empty least return $x", "('' '1' '2')"},
        {"for $x in (1, 2), $y in (2, 1) order by $y return $x * 10 + $y", "('11' '12' '21' '22')"},
        {"for $x in (1, 2, 3) where $x != 2 return $x", "('1' '3')"},
        {"for $x in () return 1", "()"},
        {"for $x at $i in 2 to 4 return $x * 10 + $i", "('21' '32' '43')"},
        {"for $x in 3 to 1 return $x", "()"},
        {"for $x in 1 to 3 order by $x descending return ($x, 'of', 3)",
         "('3' 'of' '3' '2' 'of' '3' '1' 'of' '3')"},
        {"for $x in ('10:00:00Z', '09:30:00+01:00') order by $x return $x",
         "('09:30:00+01:00' '10:00:00Z')"},
    };
    check(kCases);
    // element results come back as elements
    MorvaneXpathResult* r =
        morvane_xpath_eval(doc, nullptr, "for $x in //a order by $x/@id descending return $x");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(morvane_xpath_result_count(r), 2u);
    // Descending order by @id puts the a with id 2 first, and result_get gives that element back
    // as an element so its attribute can be read.
    MorvaneElement* first = morvane_xpath_result_get(r, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(morvane_element_attribute(first, "id"), "2");
    morvane_xpath_result_free(r);
}

TEST_F(OperatorsTest, LongForOrderBySortsEveryTuple) {
    // Ordering by -$x reverses 1 to 100000, so the first value must be 100000 and the last 1.
    MorvaneXpathResult* r =
        morvane_xpath_eval(doc, nullptr, "for $x in 1 to 100000 order by -$x return $x");
    ASSERT_NE(r, nullptr) << error();
    ASSERT_EQ(morvane_xpath_result_count(r), 100000u);
    EXPECT_STREQ(morvane_xpath_result_node_value(r, 0), "100000");
    EXPECT_STREQ(morvane_xpath_result_node_value(r, 99999), "1");
    morvane_xpath_result_free(r);
}

TEST_F(OperatorsTest, IfAndQuantifiers) {
    static const Case kCases[] = {
        {"if (//a) then 'some' else 'none'", "some"},
        {"if (//zz) then 'some' else 'none'", "none"},
        {"if (1 = 0) then $undefined else 'safe'", "safe"},
        {"some $x in (1, 2, 3) satisfies $x > 2", "true"},
        {"some $x in () satisfies 1 = 1", "false"},
        {"every $x in (1, 2, 3) satisfies $x > 0", "true"},
        {"every $x in (1, 2, 3) satisfies $x > 1", "false"},
        {"some $x in //a satisfies $x/@id = 2", "true"},
        {"every $x in //a, $y in $x/@id satisfies $y = 1", "false"},
    };
    check(kCases);
    // every clause counts: with 20 clauses the twentieth still binds and decides
    std::string expr = "some ";
    for (int i = 0; i < 20; ++i)
        expr += "$v" + std::to_string(i) + " in (" + std::to_string(i) + "), ";
    expr.resize(expr.size() - 2);
    // Both the first and the twentieth clause are tested, so a quantifier that kept fewer clauses
    // would fail one of the two checks.
    EXPECT_EQ(eval(expr + " satisfies $v19 = 19 and $v0 = 0"), "true");
    EXPECT_EQ(eval(expr + " satisfies $v19 = 18"), "false");
}

TEST_F(OperatorsTest, TypeExpressions) {
    static const Case kCases[] = {
        {"(1, 2) instance of xs:integer+", "true"},
        {"() instance of item()*", "true"},
        {"() instance of xs:integer", "false"},
        {"() instance of xs:integer?", "true"},
        {"5 instance of xs:integer", "true"},
        {"5.5 instance of xs:integer", "false"},
        {"5.5 instance of xs:decimal", "true"},
        {"1 instance of node()", "false"},
        {"1 instance of item()", "true"},
        {"'a' instance of xs:string", "true"},
        {"(1 = 1) instance of xs:boolean", "true"},
        {"/ instance of node()", "true"},
        {"(/, //a) instance of node()+", "true"},
        {"//a instance of element()+", "true"},
        {"//a/@id instance of attribute()+", "true"},
        {"//comment() instance of comment()", "true"},
        {"//a instance of text()+", "false"},
        {"(1 cast as xs:integer) instance of xs:decimal", "true"},
        {"(1.5 cast as xs:decimal) instance of xs:integer", "false"},
        {"'12' castable as xs:integer", "true"},
        {"'12 ' castable as xs:integer", "false"},
        {"'12 ' castable as xs:double", "true"},
        {"'-' castable as xs:integer", "false"},
        {"'' castable as xs:double", "false"},
        {"'abc' castable as xs:string", "true"},
        {"'maybe' castable as xs:boolean", "false"},
        {"'1' castable as xs:boolean", "true"},
        {"'a:b' castable as xs:QName", "true"},
        {"'10:00:00' castable as xs:time", "true"},
        {"'abc' castable as xs:gYear", "false"},
        {"'2024' castable as xs:gYear", "true"},
        {"'2024-02-30' castable as xs:date", "false"},
        {"'2024-13-01' castable as xs:date", "false"},
        {"'2024-01-01T10:00:00Z' castable as xs:dateTime", "true"},
        {"'QUJD' castable as xs:base64Binary", "true"},
        {"'ABC' castable as xs:hexBinary", "false"},
        {"'25:00:00' castable as xs:time", "false"},
        {"'P1Y2M' castable as xs:yearMonthDuration", "true"},
        {"'PT1H' castable as xs:yearMonthDuration", "false"},
        {"'PT1H' castable as xs:duration", "true"},
        {"'1.9' cast as xs:integer", "1"},
        {"'-1.9' cast as xs:integer", "-1"},
        {"'maybe' cast as xs:boolean", "false"},
        {"'true' cast as xs:boolean", "true"},
        {"'2024-01-31' cast as xs:date", "2024-01-31"},
        {"(1 cast as xs:decimal, 2) instance of xs:decimal+", "true"},
        {"3.14159 cast as xs:float", "3.141590118408203"},
        {"(3.14159 cast as xs:float) instance of xs:float", "true"},
        {"5 cast as xs:string", "5"},
        {"() cast as xs:integer?", "()"},
        {"//a treat as element()+", "(a a)"},
        {"('P1M' cast as xs:duration) = ('PT1S' cast as xs:duration)", "false"},
        {"('PT1H' cast as xs:dayTimeDuration) = 'PT60M'", "true"},
    };
    check(kCases);
    // A cast that fails returns NULL with the message naming the value and the target type.
    EXPECT_EQ(eval("'x' cast as xs:integer"), "NULL");
    EXPECT_EQ(error(), "Cannot cast 'x' to xs:integer");
    // Casting //a reports the string value of the first a, x, in the same message as the direct
    // cast.
    EXPECT_EQ(eval("//a cast as xs:integer"), "NULL");
    EXPECT_EQ(error(), "Cannot cast 'x' to xs:integer");
}

TEST_F(OperatorsTest, DurationAndDateArithmetic) {
    static const Case kCases[] = {
        {"'PT1H' + 'PT30M'", "PT1H30M"},
        {"'PT1H' - 'PT1H'", "PT0S"},
        {"'PT1H' * 2", "PT2H"},
        {"2 * 'PT1H'", "PT2H"},
        {"'PT1H' div 'PT30M'", "2"},
        {"'PT1H' div 4", "PT15M"},
        {"'P1Y' + 'P2M'", "P1Y2M"},
        {"'P1Y' - 'P2M'", "P10M"},
        {"'P1M' * 2.5", "P3M"},
        {"'P1M' * 1.5", "P2M"},
        {"'P1Y' div 'P6M'", "2"},
        {"'P1Y' div 5", "P2M"},
        {"'2020-01-31' + 'P1M'", "2020-02-29"},
        {"'2023-01-31' + 'P1M'", "2023-02-28"},
        {"'P1M' - '2020-03-31'", "2020-02-29"},
        {"'2024-03-15T10:00:00Z' - 'P3M'", "2023-12-15T10:00:00Z"},
        {"'2020-01-01T23:00:00Z' + 'PT2H'", "2020-01-02T01:00:00Z"},
        {"'2024-12-31T23:59:59.5' + 'PT1S'", "2025-01-01T00:00:00.5"},
        {"'2024-01-01T00:00:00.25-05:00' - 'PT0.5S'", "2023-12-31T23:59:59.75-05:00"},
        {"'2024-02-28' + 'P1D'", "2024-02-29"},
        {"'2024-03-01' - 'P1D'", "2024-02-29"},
        {"'2000-03-01' - 'P1D'", "2000-02-29"},
        {"'1900-03-01' - 'P1D'", "1900-02-28"},
        {"'23:30:00Z' + 'PT1H'", "00:30:00Z"},
        {"'00:30:00+02:00' - 'PT1H'", "23:30:00+02:00"},
        {"'PT1H' + 1", "NaN"},
        {"'10:00:00' + 'P1M'", "NaN"},
        {"-(0)", "0"},
        {"1 div -(0)", "-Infinity"},
    };
    check(kCases);
    // Dividing a duration by zero fails with a message that mentions duration, instead of
    // producing an infinite duration.
    EXPECT_EQ(eval("'PT1H' div 0"), "NULL");
    EXPECT_NE(error().find("duration"), std::string::npos) << error();
    // The same failure is caught by its code FODT0002, so the code is attached to it.
    EXPECT_EQ(eval("try { 'PT1H' div 0 } catch err:FODT0002 { 'caught' }"), "caught");
}

TEST_F(OperatorsTest, OutOfMemoryInsideBindingsAndSequences) {
    // $a is set so each allocation walk can be followed by a check that the caller's value
    // survived every interrupted evaluation.
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "a", "outer"), 0);
    // explicit paths: a // step may build the document's element index, a cache whose
    // allocations are optional (a failure there falls back to the tree walk)
    const char* exprs[] = {
        "for $a at $i in (/r/a, /r/b/a, 3, 1) order by $a || '' descending "
        "return ($a/@id, $i, $a)",
        "let $a := (1, 2), $b := /r/b/a return some $x in $a, $y in $b "
        "satisfies $y/@id = $x + 1",
        "try { 'x' cast as xs:integer } catch * { ($err:code, /r/a ! @id) }",
        "(/r/a/@id, /r/node()) except /r/a/text() ! 'x'",
        "for $n in 1 to 4 order by -$n return $n * 2",
        "typeswitch (/r/a) case $e as element() return ($e, 1 to 3) default return ()",
        "switch ('2020-01-31' + 'P1M') case '2020-02-29' return ('2020-01-01' cast as xs:date, "
        "1.5) default return 0",
    };
    for (const char* expr : exprs) {
        SCOPED_TRACE(expr);
        // The lambda frees whatever result it got and reports success as a non-null result.
        const int64_t walked = morvane_test::walk_every_allocation([&] {
            MorvaneXpathResult* r = morvane_xpath_eval_with_vars(doc, expr, vars);
            morvane_xpath_result_free(r);
            return r != nullptr;
        });
        // Each expression must go through more than 20 steps of the walk, and afterwards the
        // caller's $a must still read outer.
        EXPECT_GT(walked, 20);
        EXPECT_EQ(eval("$a"), "outer");
    }
}

// The callback ignores its arguments and returns a strdup copy of the text passed as its user
// pointer.
char* return_user_text(const char**, int, void* user) {
    return strdup(static_cast<const char*>(user));
}

// Texts an application function hands back are strings, whatever their bytes: the encoding of
// a node reference (reached through the internal encoder) names no node, live or freed.
TEST_F(OperatorsTest, FunctionStepReturningANodeReferenceOfAFreedDocument) {
    const char other[] = "<o>gone</o>";
    // The extra byte in each buffer leaves room for a terminator, since both buffers are later
    // read as C strings.
    char live_ref[morvane::xpath::kNodeReferenceLength + 1],
        dead_ref[morvane::xpath::kNodeReferenceLength + 1];
    MorvaneDocument* gone = morvane_parse_string(other, sizeof other - 1, nullptr);
    ASSERT_NE(gone, nullptr);
    // The reference is encoded while the other document is alive; the document is freed straight
    // after, so dead_ref describes a root that no longer exists.
    ASSERT_TRUE(morvane::xpath::node_reference_encode(
        reinterpret_cast<const MorvaneNode*>(morvane_document_root(gone)), dead_ref));
    morvane_document_free(gone);
    ASSERT_TRUE(morvane::xpath::node_reference_encode(
        reinterpret_cast<const MorvaneNode*>(morvane_document_root(doc)), live_ref));
    // f returns the freed document's reference text and g returns the live root's text; both come
    // back as plain strings.
    ASSERT_EQ(morvane_xpath_register_function(doc, "f", return_user_text, dead_ref), 0);
    ASSERT_EQ(morvane_xpath_register_function(doc, "g", return_user_text, live_ref), 0);

    // /r/a selects only the a child of r, so f runs once and gives one item.
    MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, "/r/a/f()");
    ASSERT_NE(r, nullptr) << error();
    ASSERT_EQ(morvane_xpath_result_count(r), 1u);
    char* s = morvane_xpath_result_string(r);
    ASSERT_NE(s, nullptr);
    // The string must equal the encoded bytes exactly, which shows that the text was not read as a
    // reference to the freed node.
    EXPECT_EQ(std::string(s), std::string(dead_ref)); // the text itself: no node behind it
    morvane_free_string(s);
    morvane_xpath_result_free(r);

    // //a selects both a elements, so g runs twice and gives two items; the string below is
    // checked against live_ref.
    r = morvane_xpath_eval(doc, nullptr, "//a/g()");
    ASSERT_NE(r, nullptr) << error();
    EXPECT_EQ(morvane_xpath_result_count(r), 2u);
    s = morvane_xpath_result_string(r);
    EXPECT_EQ(std::string(s), std::string(live_ref)); // not the live root's string-value
    morvane_free_string(s);
    morvane_xpath_result_free(r);
}

} // namespace
