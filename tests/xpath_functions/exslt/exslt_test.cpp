// The EXSLT string, set and math functions through morvane_xpath_eval on documents that switch
// EXSLT on: results, argument conversion, failures, ownership of what set results keep, and
// out-of-memory walks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/leak_check.h"
#include "xpath/xpath_test_support.h"
#include "xpath_functions/exslt/exslt.h"

namespace {

using morvane::xpath::FunctionTable;

// The eight empty sibling elements are in document order a to h, so the set tests list them by
// name.
const char kLetters[] = "<doc><a/><b/><c/><d/><e/><f/><g/><h/></doc>";
// The cities of the EXSLT sets suite.
const char kCities[] = R"(<doc>
<city name="Paris" country="France"/>
<city name="Madrid" country="Spain"/>
<city name="Vienna" country="Austria"/>
<city name="Barcelona" country="Spain"/>
<city name="Salzburg" country="Austria"/>
<city name="Bonn" country="Germany"/>
<city name="Lyon" country="France"/>
<city name="Hannover" country="Germany"/>
<city name="Calais" country="France"/>
<city name="Berlin" country="Germany"/>
</doc>)";
// The values mix numbers, a non-number and padded text, so math:min and math:max are checked on
// what converts and what does not.
const char kValues[] = "<v><n>7</n><n>11</n><n>x</n><w> 2.5 </w><w>-4</w></v>";

// Every document the fixture loads is kept in docs_ and freed at teardown, so a test can return
// early on a failed ASSERT without leaking documents.
class ExsltTest : public xpath_test::XpathTest {
protected:
    // The documents are freed first, then the base teardown runs, then the thread cleanup.
    void TearDown() override {
        for (MorvaneDocument* d : docs_) morvane_document_free(d);
        XpathTest::TearDown();
        morvane_thread_cleanup();
    }
    // With exslt false the document is left as parsed, which is how a test gets a document without
    // the EXSLT functions.
    MorvaneDocument* load(const char* xml, bool exslt = true) {
        MorvaneDocument* d = morvane_parse_string(xml, std::strlen(xml), nullptr);
        EXPECT_NE(d, nullptr);
        if (d && exslt) {
            EXPECT_EQ(morvane_exslt_enable(d), 0);
        }
        // The document is recorded even when the enable check fails, so teardown still frees it.
        docs_.push_back(d);
        return d;
    }
    // The value as text: a node-set lists its items' values (element names for elements) as
    // "[x|y]"; anything else gives its string value. Failures read "error: <message>".
    static std::string show(MorvaneDocument* d, const char* expr) {
        // A null result means the evaluation failed. The document's last error is then the message
        // shown.
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, expr);
        if (!r) {
            const char* e = morvane_document_last_error(d);
            return std::string("error: ") + (e ? e : "");
        }
        std::string out;
        // Type 0 is handled here as a node-set. count() expects the same type.
        if (morvane_xpath_result_type(r) == 0) {
            out = "[";
            for (size_t i = 0; i < morvane_xpath_result_count(r); ++i) {
                if (i) out += '|';
                const char* v = morvane_xpath_result_node_value(r, i);
                const char* name = morvane_xpath_result_node_name(r, i);
                // A node with a value shows its value, otherwise its name, otherwise "?".
                // Attributes show their text; empty elements show their names.
                out += v ? v : name ? name : "?";
            }
            out += "]";
        } else {
            char* s = morvane_xpath_result_string(r);
            out = s ? s : "(null)";
            morvane_free_string(s);
        }
        morvane_xpath_result_free(r);
        return out;
    }
    // The size of a node-set result. The type check catches expressions that return something
    // else.
    static size_t count(MorvaneDocument* d, const char* expr) {
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, expr);
        EXPECT_NE(r, nullptr) << expr << ": " << morvane_document_last_error(d);
        EXPECT_EQ(morvane_xpath_result_type(r), 0) << expr;
        const size_t c = morvane_xpath_result_count(r);
        morvane_xpath_result_free(r);
        return c;
    }
    struct Case {
        const char* expr;
        const char* want;
    };
    // Each expression gets its own trace, so a failing row names itself.
    static void check(MorvaneDocument* d, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.expr);
            EXPECT_EQ(show(d, c.expr), c.want);
        }
    }
    std::vector<MorvaneDocument*> docs_;
};

// The functions are enabled per document: the plain document, parsed the same way, reports them as
// unknown. A null document gives -4.
TEST_F(ExsltTest, OnlyDocumentsThatEnableExsltSeeTheFunctions) {
    MorvaneDocument* plain = load("<r/>", false);
    MorvaneDocument* with = load("<r/>");
    EXPECT_EQ(show(plain, "str:replace('a','a','b')"), "error: Unknown function: str:replace");
    EXPECT_EQ(show(with, "str:replace('a','a','b')"), "b");
    EXPECT_EQ(show(plain, "set:distinct(/r)"), "error: Unknown function: set:distinct");
    EXPECT_EQ(morvane_exslt_enable(nullptr), -4);
}

// The rows are keyed by the whole name: an existing math:sqrt (the XPath 3.1 one in a full
// table) gives way to the EXSLT row, arities included.
TEST_F(ExsltTest, ExsltRowsReplaceRowsOfTheSameName) {
    using namespace morvane::xpath;
    // The table is built by hand so that a math:sqrt row with a wrong callback and arities 0 to 5
    // exists before the EXSLT rows go in.
    auto* t = static_cast<FunctionTable*>(morvane::heap_alloc(sizeof(FunctionTable)));
    ASSERT_NE(t, nullptr);
    *t = FunctionTable{nullptr, 0, 0, nullptr, 0, false};
    function_table_put(t, "math:sqrt", exslt_math_abs, 0, 5);
    // Adding the EXSLT rows must replace that row's callback and arities, not add a second row.
    // The table then holds the fifteen rows of the three groups, five each, which the count
    // checks.
    function_table_add_exslt(t);
    const FunctionEntry* e = function_table_find(t, "math:sqrt");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->callback, exslt_math_sqrt);
    EXPECT_EQ(e->min_arity, 1);
    EXPECT_EQ(e->max_arity, 1);
    EXPECT_EQ(t->count, 15u);
    // A null table is accepted and nothing happens.
    function_table_add_exslt(nullptr); // harmless
    function_table_free(t);
}

// Each argument converts to a string first: 12.5 becomes "12.5", 1 div 0 becomes "Infinity", and
// an element with no text becomes "".
TEST_F(ExsltTest, Replace) {
    check(load("<r/>"),
          {
              {"str:replace('a, simple, list', ', ', '')", "asimplelist"},
              {"str:replace('a, simple, list', 'list', 'a longer array')",
               "a, simple, a longer array"},
              {"str:replace('foo', '', 'baz')", "foo"}, // an empty pattern changes nothing
              {"str:replace('', 'a', 'b')", ""},
              {"str:replace('déjà vu', 'à', 'a')", "déja vu"},
              {"str:replace(12.5, '.', ',')", "12,5"}, // any value converts to a string
              {"str:replace('x', 'x', 1 div 0)", "Infinity"},
              {"str:replace(/r, 'a', 'b')", ""},
          });
}

// Empty tokens are dropped, so 'a,,b' gives two. Each character of the second argument is a
// delimiter on its own: 'xé' splits at é even though x is absent. Numbers convert: 1234 split at
// '3' gives 12 and 4.
TEST_F(ExsltTest, Tokenize) {
    check(load("<r/>"),
          {
              {"str:tokenize(' a\tb\n\rc  ')", "[a|b|c]"}, // the default delimiters: white space
              {"str:tokenize('foo/bar//', '/')", "[foo|bar]"},
              {"str:tokenize('a,,b', ',')", "[a|b]"},
              {"str:tokenize('aéb', '')", "[a|é|b]"},
              {"str:tokenize('aébéc', 'xé')", "[a|b|c]"},
              {"str:tokenize('a–b c', '– ')", "[a|b|c]"},
              {"str:tokenize('', ',')", "[]"},
              {"str:tokenize(',,,', ',')", "[]"},
              {"str:tokenize(1234, 3)", "[12|4]"},
              {"str:tokenize('a b c')[2]", "[b]"},
              {"str:tokenize('x y') = 'y'", "true"},
          });
}

// Unlike tokenize, split keeps the empty pieces at the ends and between repeats: 'abab' split at
// 'ab' gives three empty pieces. An empty separator splits into characters.
TEST_F(ExsltTest, Split) {
    check(load("<r/>"), {
                            {"str:split('-a-', '-')", "[|a|]"},
                            {"str:split('abab', 'ab')", "[||]"},
                            {"str:split('foobar', '')", "[f|o|o|b|a|r]"},
                            {"str:split('', '-')", "[]"},
                            {"str:split('', '')", "[]"},
                            {"str:split('a–b', '–')", "[a|b]"},
                        });
}

// show() prints one empty piece as "[]", the same as no pieces, so only the counts tell
// str:split('', '-') from str:split('', '') apart.
TEST_F(ExsltTest, SplitOfEmptyTextGivesOneEmptyPiece) {
    MorvaneDocument* d = load("<r/>");
    EXPECT_EQ(count(d, "str:split('', '-')"), 1u);
    EXPECT_EQ(count(d, "str:split('', '')"), 0u);
}

// Length counts characters, not bytes. The pad text repeats and is cut at the length: 'ÄÖÜ' to 5
// gives ÄÖÜÄÖ. 2.9 becomes 2, '4' converts, and a missing or empty pad gives spaces.
TEST_F(ExsltTest, PaddingCountsCharacters) {
    MorvaneDocument* d = load("<r/>");
    check(d, {
                 {"str:padding(3, 'xyz')", "xyz"},
                 {"str:padding(7, '–')", "–––––––"},
                 {"str:padding(5, 'ÄÖÜ')", "ÄÖÜÄÖ"},
                 {"str:padding(5)", "     "},
                 {"str:padding(3, '')", "   "},
                 {"str:padding(0, 'x')", ""},
                 {"str:padding(2.9, 'x')", "xx"},
                 {"str:padding('4', '-')", "----"},
                 {"str:padding(0 div 0)", "error: str:padding: the length is not a number"},
             });
    // A request far beyond the cap still succeeds but stops at kExsltMaxPadding characters. Each é
    // is two bytes, so the byte length is twice the cap.
    MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, "str:padding(2000000, 'é')");
    ASSERT_NE(r, nullptr);
    char* s = morvane_xpath_result_string(r);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::strlen(s), 2 * morvane::xpath::kExsltMaxPadding); // 1,000,000 characters
    morvane_free_string(s);
    morvane_xpath_result_free(r);
    // An infinite length is capped the same way. The default pad is a one-byte space, so the byte
    // length equals the cap.
    r = morvane_xpath_eval(d, nullptr, "str:padding(1 div 0)");
    ASSERT_NE(r, nullptr);
    s = morvane_xpath_result_string(r);
    EXPECT_EQ(std::strlen(s), morvane::xpath::kExsltMaxPadding);
    morvane_free_string(s);
    morvane_xpath_result_free(r);
}

// Each node adds its string value, so <a>y<b>z</b></a> adds yz. An argument that is not a node-set
// gives the empty string, not an error.
TEST_F(ExsltTest, Concat) {
    check(load("<r><a>x</a><a>y<b>z</b></a><c k='1'/></r>"), {
        {"str:concat(/r/a)", "xyz"},
        {"str:concat(/r/a | /r/c/@k)", "xyz1"},
        {"str:concat(/r/none)", ""},
        {"str:concat('not a node-set')", ""},
        {"str:concat(str:split('a-b-c', '-'))", "abc"},
    });
}

// The pivot is the first node of the second set in document order. With d|f that is d, and leading
// returns a, b and c. With a|e it is a, which is not in d|e, so both functions return an empty
// set.
TEST_F(ExsltTest, LeadingAndTrailing) {
    MorvaneDocument* d = load(kLetters);
    check(d, {
                 {"set:leading(/doc/*, /doc/d|/doc/f)", "[a|b|c]"},
                 {"set:leading(/doc/*, /doc/b)", "[a]"},
                 {"set:leading(/doc/*, /doc/a)", "[]"},
                 {"set:leading(/doc/a|/doc/b, /doc/h)", "[]"}, // the pivot is not in the first set
                 {"set:trailing(/doc/*, /doc/d)", "[e|f|g|h]"},
                 {"set:trailing(/doc/*, /doc/b|/doc/d)", "[c|d|e|f|g|h]"},
                 {"set:trailing(/doc/d|/doc/e, /doc/a|/doc/e)", "[]"},
                 {"set:leading(/doc/x, /doc/*)", "[]"},
                 {"set:trailing(/doc/x, /doc/*)", "[]"},
                 {"set:leading(/doc/*, 'a')", "[]"}, // not a node-set
             });
}

// Results keep document order whatever the argument order. The last row keeps the nodes in both
// the first two and the last seven: b.
TEST_F(ExsltTest, IntersectionAndDifference) {
    MorvaneDocument* d = load(kLetters);
    check(d, {
                 {"set:intersection(/doc/*, /doc/b|/doc/c)", "[b|c]"},
                 {"set:intersection(/doc/b|/doc/c, /doc/*)", "[b|c]"},
                 {"set:difference(/doc/*, /doc/b)", "[a|c|d|e|f|g|h]"},
                 {"set:difference(/doc/*, /doc/*)", "[]"},
                 {"set:intersection(/doc/*, /doc/x)", "[]"},
                 {"set:difference(/doc/x, /doc/*)", "[]"},
                 {"set:difference(/doc/a, 1)", "[]"}, // not a node-set
                 {"set:intersection(/doc/*[position() < 3], /doc/*[position() > 1])", "[b]"},
             });
}

// Attribute nodes are made afresh by each step, so sameness is the attribute they stand for;
// the records the argument owned outlive it in the result.
TEST_F(ExsltTest, SetsOfAttributesKeepTheirNodes) {
    // Sameness is by node, not value: of the three country attributes reading Germany, only Bonn's
    // is in the intersection. Trailing over Paris, France, Madrid, Spain, Vienna, Austria after
    // Madrid's name leaves Spain, Vienna, Austria.
    MorvaneDocument* d = load(kCities);
    check(
        d,
        {
            {"set:intersection(//@country, //city[@name='Bonn']/@country | //@name)", "[Germany]"},
            {"set:difference(//city[position() < 4]/@country, //city[2]/@*)", "[France|Austria]"},
            {"set:trailing(//city[position() < 4]/@*, //city[2]/@name)", "[Spain|Vienna|Austria]"},
            {"set:leading(//city[position() < 3]/@*, //city[2]/@name)", "[Paris|France]"},
            {"set:distinct(//city/@name | //city/@country)[last()]", "[Berlin]"},
        });
    // France, Spain, Austria and Germany are the first of each country. The fourth must still read
    // as the country attribute with its text after the argument's set has gone.
    MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, "set:distinct(//@country)");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(morvane_xpath_result_count(r), 4u);
    EXPECT_EQ(morvane_xpath_result_node_kind(r, 3), 1);
    EXPECT_STREQ(morvane_xpath_result_node_name(r, 3), "country");
    EXPECT_STREQ(morvane_xpath_result_node_value(r, 3), "Germany");
    morvane_xpath_result_free(r);
}

// Sameness is by string value and the first node of each value stays. a and b are both 1, and c's
// string value is 1 as well. d's "01" differs as text. e and f are both empty, so only e stays.
TEST_F(ExsltTest, DistinctComparesStringValues) {
    check(load("<r><a>1</a><b>1</b><c><x>1</x></c><d>01</d><e/><f/></r>"), {
        {"set:distinct(/r/*)", "[a|d|e]"},
        {"set:distinct(/r/a | /r/a)", "[a]"},
        {"set:distinct(str:split('b,a,b,,a,', ','))", "[b|a|]"},
        {"set:distinct('a')", "[]"},
        {"set:distinct(/r/none)", "[]"},
    });
}

// The values are compared as numbers: " 2.5 " is 2.5 and beats -4. A non-node-set argument gives
// NaN, not an error.
TEST_F(ExsltTest, MaxAndMin) {
    check(load(kValues), {
                             {"math:min(/v/n[. != 'x'])", "7"},
                             {"math:max(/v/w)", "2.5"}, // white space around a number is allowed
                             {"math:min(/v/w | /v/n[1])", "-4"},
                             {"math:max(7)", "NaN"}, // not a node-set
                             {"math:max(str:split('3,10,9', ','))", "10"},
                         });
}

// Large results print in exponent form: 11 to the 11th is 285311670611. A negative base with a
// fractional exponent gives NaN, and a string converts to a number.
TEST_F(ExsltTest, AbsSqrtPower) {
    check(load(kValues), {
                             {"math:power(11, 11)", "2.85311670611e+11"},
                             {"math:power('2', -1)", "0.5"},
                             {"math:power(-8, 1 div 3)", "NaN"},
                             {"math:sqrt(16)", "4"},
                             {"math:sqrt('2.25')",
                              "1.5"}, // a string converts (the XPath 3.1 math:sqrt refuses it)
                             {"math:sqrt(/v/none)", "NaN"},
                             {"math:abs(/v/w[2])", "4"},
                             {"math:abs('x')", "NaN"},
                         });
}

// Random texts of one- to four-byte characters, control characters and markup-like runs:
// split pieces joined by the separator give the text back; tokens are non-empty, hold no
// delimiter and, joined, give the text without its delimiters; padding has the length asked.
TEST_F(ExsltTest, RandomTextsSplitAndTokenizeByCharacters) {
    MorvaneDocument* d = load("<r/>");
    // The pieces include multi-byte characters, control bytes, runs of more than one character
    // such as "--" and "?>", and a two-character piece.
    const char* const kPieces[] = {"a", "b", " ", "\t", "é", "è", "–", "\xF0\x9D\x84\x9E",
                                   "-", "--", "?>", "\x01", "\x7F", "\xC3\xA9\xC3\xA8"};
    // A fixed seed makes every round the same on each run, so a failure repeats.
    std::mt19937 rng(29);
    // Builds zero to `most` pieces, so both the text and the separator may be empty.
    auto text = [&](int most) {
        std::string t;
        for (int i = static_cast<int>(rng() % static_cast<unsigned>(most + 1)); i > 0; --i)
            t += kPieces[rng() % std::size(kPieces)];
        return t;
    };
    // Collects the node values of a node-set result, evaluated with the shared variables.
    auto items = [&](const char* expr, MorvaneXpathVariableSet* vars) {
        std::vector<std::string> out;
        MorvaneXpathResult* r = morvane_xpath_eval_with_vars(d, expr, vars);
        EXPECT_NE(r, nullptr) << morvane_document_last_error(d);
        for (size_t i = 0; i < morvane_xpath_result_count(r); ++i)
            out.emplace_back(morvane_xpath_result_node_value(r, i));
        morvane_xpath_result_free(r);
        return out;
    };
    MorvaneXpathVariableSet* vars = morvane_xpath_variable_set_new();
    ASSERT_NE(vars, nullptr);
    for (int round = 0; round < 300; ++round) {
        // The separator may be empty or several characters long. Each round resets $s and $sep in
        // the one set.
        const std::string s = text(12), sep = text(2);
        SCOPED_TRACE(testing::Message() << "text '" << s << "' separator '" << sep << "'");
        ASSERT_EQ(morvane_xpath_variable_set_string(vars, "s", s.c_str()), 0);
        ASSERT_EQ(morvane_xpath_variable_set_string(vars, "sep", sep.c_str()), 0);

        std::string joined;
        const std::vector<std::string> pieces = items("str:split($s, $sep)", vars);
        // Joining the pieces with the separator must give the text back. This also holds for an
        // empty separator, which splits into single characters.
        for (size_t i = 0; i < pieces.size(); ++i) joined += (i ? sep : "") + pieces[i];
        EXPECT_EQ(joined, s);

        // the delimiters as characters: decode the separator into its characters
        std::vector<std::string> delims;
        // A character runs from a lead byte through the bytes of the form 10xxxxxx after it. For
        // example, é is C3 A9, and A9 & 0xC0 is 0x80, so its length is 2.
        for (size_t i = 0; i < sep.size();) {
            size_t len = 1;
            while (i + len < sep.size() && (static_cast<unsigned char>(sep[i + len]) & 0xC0) == 0x80)
                ++len;
            delims.push_back(sep.substr(i, len));
            i += len;
        }
        std::string kept;
        // The text with every delimiter character removed is what the tokens must add up to.
        for (size_t i = 0; i < s.size();) {
            size_t len = 1;
            while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80)
                ++len;
            const std::string c = s.substr(i, len);
            if (std::find(delims.begin(), delims.end(), c) == delims.end()) kept += c;
            i += len;
        }
        std::string tokens;
        for (const std::string& t : items("str:tokenize($s, $sep)", vars)) {
            EXPECT_FALSE(t.empty());
            for (const std::string& c : delims) EXPECT_EQ(t.find(c), std::string::npos) << t;
            tokens += t;
        }
        // An empty separator makes tokenize return single characters, so the tokens joined give
        // the whole text.
        EXPECT_EQ(tokens, sep.empty() ? s : kept);

        if (!delims.empty()) {
            const int n = static_cast<int>(rng() % 9);
            ASSERT_EQ(morvane_xpath_variable_set_number(vars, "n", n), 0);
            std::string want;
            // Padding repeats the separator and cuts it at n characters. For a separator of "–a"
            // and n = 3 the expected text is "–a–".
            for (int i = 0; i < n; ++i) want += delims[static_cast<size_t>(i) % delims.size()];
            MorvaneXpathResult* r = morvane_xpath_eval_with_vars(d, "str:padding($n, $sep)", vars);
            char* padded = morvane_xpath_result_string(r);
            EXPECT_STREQ(padded, want.c_str());
            morvane_free_string(padded);
            morvane_xpath_result_free(r);
        }
    }
    morvane_xpath_variable_set_free(vars);
}

// A failing argument fails the call with its own message; a wrong count of arguments fails
// the arity check.
TEST_F(ExsltTest, FailuresReachTheCaller) {
    // An argument's own failure wins over anything the function would report. A wrong argument
    // count is reported with the row's minimum and maximum arity.
    check(load("<r/>"), {
        {"str:replace(nosuch(), 'a', 'b')", "error: Unknown function: nosuch"},
        {"str:tokenize('a', nosuch())", "error: Unknown function: nosuch"},
        {"str:padding(3, nosuch())", "error: Unknown function: nosuch"},
        {"set:distinct(nosuch())", "error: Unknown function: nosuch"},
        {"set:leading(/r, nosuch())", "error: Unknown function: nosuch"},
        {"math:max(nosuch())", "error: Unknown function: nosuch"},
        {"math:power(2, nosuch())", "error: Unknown function: nosuch"},
        {"str:tokenize()", "error: Function str:tokenize expects 1-2 arguments, got 0"},
        {"str:replace('a', 'b')", "error: Function str:replace expects 3-3 arguments, got 2"},
        {"set:distinct(/r, /r)", "error: Function set:distinct expects 1-1 arguments, got 2"},
    });
}

// Every allocation of a call may fail: the evaluation then fails and leaves nothing behind.
TEST_F(ExsltTest, OutOfMemoryFailsTheEvaluation) {
    MorvaneDocument* d = load(kCities);
    const char* const kExprs[] = {
        "str:replace('a, simple, list', ', ', '-')",
        "str:tokenize('2001-06-03T11:40:23', '-T:')",
        "str:split('a--b', '-')",
        "str:padding(10, 'abc')",
        "str:concat(//city[position() < 3]/@name)",
        "set:distinct(//@country)",
        "set:distinct(/doc | //city)",
        "set:intersection(//@country, //city[2]/@*)",
        "set:trailing(//city, //city[8])",
        "math:max(//city[1]/@name | //city[2]/@name)",
    };
    // The expressions cover every group, including attribute sets whose records the result must
    // keep.
    for (const char* expr : kExprs) {
        SCOPED_TRACE(expr);
        // descendant steps build the document's element index on their second request; a
        // failure there falls back to a walk and is no failure, so the index is made first
        for (int i = 0; i < 3; ++i) morvane_xpath_result_free(morvane_xpath_eval(d, nullptr, expr));
        // The callback frees the result whether or not it succeeded, and tells the walk if the
        // evaluation succeeded. The walk must cover at least three allocations.
        const int64_t walked = morvane_test::walk_every_allocation([&] {
            MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, expr);
            morvane_xpath_result_free(r);
            return r != nullptr;
        });
        EXPECT_GE(walked, 3);
    }
}

} // namespace
