// Numbers that must keep their value and type: integers through let, quantified bindings,
// function items and declared functions; the text of numbers in queries; decimal idiv and mod
// and division by zero. Each row names the call that evaluates it, through the exported
// interface: morvane_xpath_eval or morvane_xquery_eval.
#include <cstring>
#include <string>

#include "morvane.h"
#include "xpath_test_support.h"

namespace {

enum class Call { xpath, xquery };

struct Row {
    Call call;
    const char* expression;
    const char* want; // the result's string, or "error CODE" for a failure with that code
};

constexpr char kDoc[] = "<r/>";

class ExactNumbers : public xpath_test::ParsedDocumentsTest {
protected:
    // The result's string, or "error CODE" when the evaluation fails with a message that
    // carries CODE (the whole message when it carries none of the codes looked for).
    std::string run(const Row& row) {
        MorvaneDocument* d = parse(kDoc);
        if (!d) return "<no document>";
        MorvaneXpathResult* r = nullptr;
        if (row.call == Call::xpath) {
            r = morvane_xpath_eval(d, nullptr, row.expression);
        } else {
            MorvaneXquery* q = morvane_xquery_parse(row.expression, std::strlen(row.expression));
            if (!q) return std::string("refused: ") + morvane_last_error();
            r = morvane_xquery_eval(q, d, nullptr);
            morvane_xquery_free(q);
        }
        if (!r) {
            const char* e = morvane_document_last_error(d);
            const std::string message = e ? e : "";
            for (const char* code : {"FOAR0001", "FOAR0002"})
                if (message.find(code) != std::string::npos) return std::string("error ") + code;
            return "error: " + message;
        }
        char* s = morvane_xpath_result_string(r);
        std::string out = s ? s : "(null)";
        morvane_free_string(s);
        morvane_xpath_result_free(r);
        return out;
    }
    template <size_t N> void check(const Row (&rows)[N]) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.call == Call::xpath ? "xpath: " : "xquery: ") +
                         row.expression);
            EXPECT_EQ(run(row), row.want);
        }
    }
};

// 2^53 + 1 has no double of its own: a binding that went through a double reads back as 2^53.
TEST_F(ExactNumbers, IntegersKeepTheirValueThroughBindingsAndCalls) {
    const Row rows[] = {
        {Call::xpath, "let $n := 9007199254740993 return $n", "9007199254740993"},
        {Call::xpath, "let $n := 9007199254740993 return $n = 9007199254740992", "false"},
        {Call::xpath, "let $n := 9007199254740993 return string($n)", "9007199254740993"},
        {Call::xpath, "let $n := xs:integer('9007199254740993') return $n", "9007199254740993"},
        {Call::xpath, "let $n := 9007199254740993 return $n + 1", "9007199254740994"},
        {Call::xpath, "let $f := function($x) { $x } return $f(9007199254740993)",
         "9007199254740993"},
        {Call::xpath, "some $n in 9007199254740993 satisfies $n = 9007199254740992", "false"},
        {Call::xpath, "every $n in 9007199254740993 satisfies $n gt 9007199254740992", "true"},
        {Call::xpath, "for $n in 9007199254740993 return $n eq 9007199254740992", "false"},
        {Call::xpath, "(9007199254740993, 1) = 9007199254740992", "false"},
        {Call::xpath, "(9007199254740993, 1) = (9007199254740992, 2)", "false"},
        {Call::xpath, "fold-left(1 to 20, 1, function($a, $b) { $a * $b })",
         "2432902008176640000"},
        {Call::xpath, "fold-left(1 to 20, 1, function($a, $b) { $a * $b }) instance of xs:integer",
         "true"},
        // decimals keep their digits the same ways
        {Call::xpath, "let $d := xs:decimal('12345678901234567.5') return $d + 0",
         "12345678901234567.5"},
        {Call::xpath,
         "let $f := function($x) { $x + 0 } return $f(xs:decimal('12345678901234567.5'))",
         "12345678901234567.5"},
        {Call::xpath, "let $d := xs:decimal('0.1') return $d + xs:decimal('0.2') eq 0.3", "true"},
        {Call::xquery,
         "declare function local:f($n) { if ($n le 1) then 1 else $n * local:f($n - 1) }; "
         "local:f(20) = 2432902008176640001",
         "false"},
        {Call::xquery,
         "declare function local:f($n) { if ($n le 1) then 1 else $n * local:f($n - 1) }; "
         "local:f(20)",
         "2432902008176640000"},
        {Call::xquery, "string(<a>{ let $n := 9007199254740993 return $n }</a>)",
         "9007199254740993"},
    };
    check(rows);
}

// A query writes a number that is no exact integer in the XSD canonical form, the shortest
// digits that read back as its double; morvane_xpath_eval keeps the XPath 1.0 form.
TEST_F(ExactNumbers, QueryNumbersReadBackAsTheSameValue) {
    const Row rows[] = {
        {Call::xquery, "xs:double('0.30000000000000004')", "0.30000000000000004"},
        {Call::xquery, "xs:double(0.1) + xs:double(0.2)", "0.30000000000000004"},
        {Call::xquery, "1 div 3", "0.3333333333333333"},
        {Call::xquery, "string(xs:double('0.30000000000000004'))", "0.30000000000000004"},
        {Call::xquery, "string(<a>{ xs:double(0.1) + xs:double(0.2) }</a>)",
         "0.30000000000000004"},
        {Call::xquery, "string(<a b='{ 1 div 3 }'/>/@b)", "0.3333333333333333"},
        {Call::xquery, "1e0 div 0", "INF"},
        {Call::xquery, "xs:float('0.1')", "0.1"},
        {Call::xquery, "xs:decimal('12345678901234567.5')", "12345678901234567.5"},
        {Call::xquery, "9007199254740993", "9007199254740993"},
        {Call::xpath, "xs:double(0.1) + xs:double(0.2)", "0.3"},
        {Call::xpath, "1 div 3", "0.333333333333333"},
        {Call::xpath, "string(xs:double('0.30000000000000004'))", "0.3"},
    };
    check(rows);
}

// idiv and mod of decimals on their digits; a decimal has no infinity or NaN, so division by
// zero fails with FOAR0001 where a decimal takes part, and in a query for integers too. Other
// numbers outside a query keep their XPath 1.0 answers, and doubles stay IEEE everywhere.
TEST_F(ExactNumbers, DecimalDivisionIsExactAndZeroDivisorsFail) {
    const Row rows[] = {
        {Call::xpath, "xs:decimal('12345678901234567.5') idiv 1", "12345678901234567"},
        {Call::xpath, "xs:decimal('0.3') mod xs:decimal('0.1')", "0"},
        {Call::xpath, "xs:decimal('-7.5') mod 2", "-1.5"},
        {Call::xpath, "xs:decimal('-7.5') idiv 2", "-3"},
        {Call::xpath, "xs:decimal('99999999999999999999') idiv 1", "error FOAR0002"},
        {Call::xpath, "xs:decimal('1.0') div 0", "error FOAR0001"},
        {Call::xpath, "xs:decimal('1') mod 0", "error FOAR0001"},
        {Call::xpath, "xs:decimal('1') idiv 0", "error FOAR0001"},
        {Call::xpath, "1 div xs:decimal('0.0')", "error FOAR0001"},
        {Call::xpath, "xs:decimal('1') div xs:double(0)", "Infinity"},
        {Call::xpath, "1 div 0", "Infinity"},
        {Call::xpath, "5 mod 0", "NaN"},
        {Call::xpath, "1.5 div 0", "Infinity"},
        {Call::xpath, "1e0 div 0", "Infinity"},
        {Call::xquery, "1 div 0", "error FOAR0001"},
        {Call::xquery, "1.0 mod 0", "error FOAR0001"},
        {Call::xquery, "1 idiv 0", "error FOAR0001"},
        {Call::xquery, "1e0 div 0", "INF"},
        {Call::xquery, "-1e0 div 0", "-INF"},
        {Call::xquery, "1e0 mod 0", "NaN"},
    };
    check(rows);
}

} // namespace
