// The core string functions through morvane_xpath_eval: XPath 1.0 results, UTF-8 counting,
// the two collations, failures, out-of-memory behaviour and independence from the C locale.
#include <cctype>
#include <clocale>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "functions/functions_test_support.h"
#include "support/leak_check.h"
#include "xpath/functions/core_support.h"
#include "xpath/values/result.h"

namespace {

using functions_test::Case;

class StringFunctions : public functions_test::FunctionsTest {};

const char kCi[] = "'http://www.w3.org/2005/xpath-functions/collation/html-ascii-case-insensitive'";
const char kCp[] = "'http://www.w3.org/2005/xpath-functions/collation/codepoint'";

std::string with(const char* head, const char* collation, const char* tail = ")") {
    return std::string(head) + ", " + collation + tail;
}

TEST_F(StringFunctions, XPathOneResults) {
    const Case cases[] = {
        {"substring('12345', 1.5, 2.6)", "234"},
        {"substring('12345', 0, 3)", "12"},
        {"substring('12345', -1.5, 5)", "123"},
        {"substring('12345', 0 div 0, 3)", ""},
        {"substring('12345', 1, 0 div 0)", ""},
        {"substring('12345', -42, 1 div 0)", "12345"},
        {"substring('12345', -1 div 0, 1 div 0)", ""},
        {"substring('12345', 2)", "2345"},
        {"substring('12345', 9)", ""},
        {"substring('12345', 2.5)", "345"},
        {"concat('a', 1 div 0, 2)", "aInfinity2"},
        {"concat('a', true(), -0.5, 1e0)", "atrue-0.51"},
        {"concat(/r/v, '|')", "one|"}, // a node-set gives its first node's string-value
        {"string(1 div 0)", "Infinity"},
        {"string(0.1 + 0.2)", "0.3"},
        {"string(/r)", "onetwo"},
        {"string()", "onetwo"},
        {"starts-with('abc', '')", "true"},
        {"starts-with('abc', 'abcd')", "false"},
        {"ends-with('abc', 'bc')", "true"},
        {"ends-with('abc', 'abcd')", "false"},
        {"ends-with('abc', '')", "true"},
        {"contains('abc', '')", "true"},
        {"contains('', '')", "true"},
        {"contains('', 'a')", "false"},
        {"contains('abcabd', 'abd')", "true"},
        {"substring-before('abc', 'b')", "a"},
        {"substring-before('abc', '')", ""},
        {"substring-before('abc', 'x')", ""},
        {"substring-after('abcbd', 'b')", "cbd"},
        {"substring-after('abc', '')", "abc"},
        {"substring-after('abc', 'x')", ""},
        {"string-length('')", "0"},
        {"string-length('abc')", "3"},
        {"string-length()", "6"},
        {"normalize-space('  a \t b\n\n c  ')", "a b c"},
        {"normalize-space('   ')", ""},
        {"normalize-space()", "onetwo"},
        {"translate('bar', 'abc', 'ABC')", "BAr"},
        {"translate('--aaa--', 'abc-', 'ABC')", "AAA"},
        {"translate('aba', 'aa', 'xy')", "xbx"}, // the first mention of a character wins
        {"translate('abc', '', 'xyz')", "abc"},
        {"upper-case('abc-XYZ 09')", "ABC-XYZ 09"},
        {"lower-case('ABC-xyz 09')", "abc-xyz 09"},
        {"string-join(/r/v, ', ')", "one, two"},
        {"string-join(/r/v)", "onetwo"},
        {"string-join(/r/none, ', ')", ""},
        {"string-join('a', ', ')", "a"},
        {"string-join(1 div 0, ', ')", "Infinity"},
    };
    MorvaneDocument* d = parse("<r><v>one</v><v>two</v></r>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(d, c.expr, "/r"), c.want);
    }
}

// Attributes of the context element, the context node and literals are read where they are;
// the answers must be those of the evaluated argument.
TEST_F(StringFunctions, ArgumentsReadInPlace) {
    MorvaneDocument* d = parse("<r x='abc' y='a&amp;b&#x20;c' n=' 5 ' xmlns:p='urn:p' p:x='px'>"
                               "<m>one<b>two</b></m><t>solo</t><c><![CDATA[cd]]></c></r>");
    const struct {
        const char* at;
        const char* expr;
        const char* want;
    } cases[] = {
        {"/r", "string-length(@x)", "3"},
        {"/r", "string(@y)", "a&b c"}, // references decoded
        {"/r", "contains(@y, '&b ')", "true"},
        {"/r", "string(@none)", ""},
        {"/r", "number(@none)", "NaN"},
        {"/r", "number(@n)", "5"},
        {"/r", "substring(@x, @n - 3)", "bc"},
        {"/r", "concat(@x, @none, '|', @p:x)", "abc|px"},
        {"/r", "translate(@x, 'abc', 'ABC')", "ABC"},
        {"/r", "starts-with(@p:x, 'p')", "true"},
        {"/r/m", "string(.)", "onetwo"},
        {"/r/m", "string-length()", "6"},
        {"/r/t", "concat(., '!')", "solo!"},
        {"/r/c", "string()", "cd"},
        {"/r/m/text()", "string()", "one"},
        {"/r/@x", "string(.)", "abc"},
        {"/r/@x", "upper-case(.)", "ABC"},
        {"/r/@x", "string(@x)", ""}, // an attribute has no attributes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.at) + ": " + c.expr);
        EXPECT_EQ(eval(d, c.expr, c.at), c.want);
    }
}

// The string-length of an element is counted over its text nodes where they lie; the count is
// that of the joined text, also for bytes that are no well-formed UTF-8 at piece ends.
TEST_F(StringFunctions, LengthOfAnElementCountsItsTextInPlace) {
    MorvaneDocument* d = parse("<u>abcdefghij\xC3\xA9<b>\xE2\x82\xAC"
                               "12345678</b>x<e/></u>");
    for (const char* expr : {"string-length()", "string-length(.)", "string-length(string(.))"}) {
        SCOPED_TRACE(expr);
        EXPECT_EQ(eval(d, expr, "/u"), "21");
        EXPECT_EQ(eval(d, expr, "/u/e"), "0");
    }
    EXPECT_EQ(eval(d, "string-length(.)", "/"), "21");
    std::mt19937 random(11);
    const char bytes[] = {'a', 'b', '\x7F', '\x80', '\xBF', '\xC3', '\xE2', '\xF0', '\xF8'};
    for (int round = 0; round < 3000; ++round) {
        std::string text(random() % 24, ' ');
        for (char& c : text) c = bytes[random() % sizeof bytes];
        std::size_t want = 0;
        for (std::size_t i = 0; i < text.size(); ++want)
            i += morvane::xpath::utf8_char_length(text.data() + i, text.size() - i);
        morvane::xpath::Utf8Counter counter;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t piece = std::min<std::size_t>(random() % 5, text.size() - at);
            counter.add(std::string_view(text).substr(at, piece));
            at += piece;
        }
        ASSERT_EQ(counter.finish(), want) << round;
    }
}

// Characters are counted by their UTF-8 lead bytes; multi-byte characters are never split.
TEST_F(StringFunctions, Utf8CharactersCountOnce) {
    const Case cases[] = {
        {"string-length('\xC3\xA9')", "1"},
        {"string-length('a\xE2\x82\xAC\xF0\x9F\x98\x80z')", "4"},
        // a three-byte lead with one byte after it: the lead and that byte count one each
        {"string-length('a\xE2\x82')", "3"},
        {"substring('\xC3\xA9t\xC3\xA9', 2, 1)", "t"},
        {"substring('\xC3\xA9t\xC3\xA9', 3)", "\xC3\xA9"},
        {"substring('a\xE2\x82\xAC"
         "b', 2, 1)",
         "\xE2\x82\xAC"},
        {"substring('\xF0\x9F\x98\x80\xF0\x9F\x98\x81', 1.5)", "\xF0\x9F\x98\x81"},
        {"translate('h\xC3\xA9llo', '\xC3\xA9', 'e')", "hello"},
        // malformed sequences stand for no other character: a lone lead byte E9 is not
        // U+00E9, and the overlong C1 81 is not 'A'
        {"translate('\xC3\xA9', '\xE9', 'x')", "\xC3\xA9"},
        {"translate('A', '\xC1\x81', 'x')", "A"},
        {"translate('abc', 'b', '\xC3\x9F')", "a\xC3\x9F"
                                              "c"},
        {"translate('\xE2\x82\xAC"
         "1', '\xE2\x82\xAC"
         "1', '$')",
         "$"},
        {"upper-case('\xC3\xA9t\xC3\xA9')", "\xC3\xA9T\xC3\xA9"}, // ASCII letters only
        {"lower-case('\xC3\x89T\xC3\x89')", "\xC3\x89t\xC3\x89"},
    };
    MorvaneDocument* d = any_doc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(d, c.expr), c.want);
    }
}

TEST_F(StringFunctions, Collations) {
    const struct {
        std::string expr;
        const char* want;
    } cases[] = {
        {with("contains('ABC', 'bc'", kCi), "true"},
        {with("contains('ABC', 'bd'", kCi), "false"},
        {with("contains('', ''", kCi), "true"},
        {with("contains('', 'a'", kCi), "false"},
        {with("contains('ABC', 'bc'", kCp), "false"},
        {with("starts-with('ABC', 'ab'", kCi), "true"},
        {with("starts-with('AB', 'abc'", kCi), "false"},
        {with("ends-with('xABC', 'bc'", kCi), "true"},
        {with("ends-with('xABC', 'xbc'", kCi), "false"},
        // only A-Z fold: the case-insensitive collation leaves other bytes exact
        {with("contains('\xC3\x89', '\xC3\xA9'", kCi), "false"},
        {with("contains('[', '{'", kCi), "false"},
        {with("substring-before('abc', 'b'", kCp), "a"},
        {"substring-before('abc', 'b', '')", "a"},
        {with("substring-after('abc', 'b'", kCp), "c"},
        {"starts-with('a', 'a', 'x')", "error: unknown collation x"},
        {"contains('a', 'a', '')", "error: unknown collation "},
        {"substring-before('abc', 'b', 'x')", "error: substring-before(): unsupported collation"},
        {with("substring-after('abc', 'b'", kCi),
         "error: substring-after(): unsupported collation"},
        {"substring-after('abc', 'b', /r)", "error: substring-after(): unsupported collation"},
    };
    MorvaneDocument* d = any_doc();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(d, c.expr), c.want);
    }
}

TEST_F(StringFunctions, FailuresNameTheFunction) {
    const Case cases[] = {
        {"concat('a')", "error: Function concat expects at least 2 arguments, got 1"},
        {"translate('a', 'b')", "error: Function translate expects 3-3 arguments, got 2"},
        {"substring('abc', $nope)", "error: Variable 'nope' not found (no variable set provided)"},
        {"string-join(/r, nosuch())", "error: Unknown function: nosuch"},
        {"normalize-space(1, 2)", "error: Function normalize-space expects 0-1 arguments, got 2"},
    };
    MorvaneDocument* d = any_doc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(d, c.expr), c.want);
    }
}

// Parts longer than a few bytes are searched without trying every position: texts of a
// repeated letter, which make a position-by-position search quadratic, answer at once.
TEST_F(StringFunctions, LongPartsSearchLinearly) {
    MorvaneXpathVariableSet* vars = morvane_xpath_variable_set_new();
    ASSERT_NE(vars, nullptr);
    const std::string text = std::string(200000, 'a') + "b";
    const std::string upper = std::string(200000, 'A') + "B";
    const std::string hit = std::string(100000, 'a') + "b";
    const std::string miss = std::string(100000, 'a') + "c";
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "t", text.c_str()), 0);
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "T", upper.c_str()), 0);
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "hit", hit.c_str()), 0);
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "miss", miss.c_str()), 0);
    const Case cases[] = {
        {"contains($t, $hit)", "true"},
        {"contains($t, $miss)", "false"},
        {"string-length(substring-before($t, $hit))", "100000"},
        {"substring-after($t, $hit)", ""},
        {"substring-after($t, $miss)", ""},
        {"contains($T, $hit, 'http://www.w3.org/2005/xpath-functions/collation/"
         "html-ascii-case-insensitive')",
         "true"},
        {"contains($T, $hit)", "false"},
        // parts whose prefixes recur inside them
        {"substring-before('xabababababababababababacy', 'abababababababababac')", "xabab"},
        {"substring-after('xabababababababababababacy', 'abababababababababac')", "y"},
        {"contains('aabaabaabaabaabaabaabaaab', 'aabaabaabaabaabaaab')", "true"},
        {"contains('aabaabaabaabaabaabaabaaab', 'aabaabaabaabaabaaac')", "false"},
    };
    MorvaneDocument* d = any_doc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(d, c.expr, "", vars), c.want);
    }
    morvane_xpath_variable_set_free(vars);
}

// White space for normalize-space includes vertical tab and form feed, which no XPath literal
// or XML text can carry: they come in through a variable.
TEST_F(StringFunctions, NormalizeSpaceTakesAllAsciiBlanks) {
    MorvaneXpathVariableSet* vars = morvane_xpath_variable_set_new();
    ASSERT_NE(vars, nullptr);
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "s", "\v\fa\v\f b\r\n"), 0);
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "blank", " \v\f\t\r\n"), 0);
    MorvaneDocument* d = any_doc();
    EXPECT_EQ(eval(d, "normalize-space($s)", "", vars), "a b");
    EXPECT_EQ(eval(d, "normalize-space($blank)", "", vars), "");
    morvane_xpath_variable_set_free(vars);
}

// In a Latin-1 locale the C library's isspace and tolower treat bytes 0xA0 and 0xC0-0xDE as
// a non-breaking space and capital letters; the functions must leave UTF-8 text alone there.
TEST_F(StringFunctions, Latin1LocaleDoesNotTouchUtf8Bytes) {
    std::string why;
    const auto locale = morvane_test::use_german_locale(LC_CTYPE, "ISO-8859-1", &why);
    if (locale == morvane_test::LocaleResult::no_localedef) GTEST_SKIP() << why;
    ASSERT_EQ(locale, morvane_test::LocaleResult::selected) << why;
    const int folded = std::tolower(0xC9); // the locale is really in force
    MorvaneDocument* d = any_doc();
    // U+00E0 is C3 A0, U+00C9 is C3 89, U+00E9 is C3 A9; a locale fold would map C3 to E3
    const std::string nbsp = eval(d, "normalize-space(' \xC3\xA0 ')");
    const std::string lower = eval(d, "lower-case('\xC3\x89')");
    const std::string ci = eval(d, with("contains('\xC3\xA9', '\xE3\xA9'", kCi));
    std::setlocale(LC_CTYPE, "C");
    ASSERT_EQ(folded, 0xE9);
    EXPECT_EQ(nbsp, "\xC3\xA0");
    EXPECT_EQ(lower, "\xC3\x89");
    EXPECT_EQ(ci, "false");
}

// Every allocation of a string-join evaluation fails once in turn: the evaluation fails
// cleanly, never with a text cut short.
TEST_F(StringFunctions, StringJoinOutOfMemoryFailsWhole) {
    std::string xml = "<r>";
    for (int i = 0; i < 40; ++i) xml += "<v>item" + std::to_string(i) + "</v>";
    xml += "</r>";
    MorvaneDocument* d = parse(xml);
    ASSERT_NE(d, nullptr);
    std::string full;
    for (int i = 0; i < 40; ++i) full += (i ? "; item" : "item") + std::to_string(i);
    const char* expr = "string-join(/r/v, '; ')";
    ASSERT_EQ(eval(d, expr), full);
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, expr);
        if (!r) return false;
        // read in place: reading through the interface would allocate inside the walk
        const bool ok = r->type == morvane::xpath::ResultType::string && r->string &&
                        full == r->string; // a success is always the whole text
        EXPECT_TRUE(ok);
        morvane_xpath_result_free(r);
        return ok;
    });
    // 40 string-values, the text growing past 64 bytes, the result and the set
    EXPECT_GE(walked, 45);
}

} // namespace
