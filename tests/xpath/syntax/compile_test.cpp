// morvane_xpath_compile and its two companions: what compiles, what does not and with which
// message, the nesting bound, and every out-of-memory path of a compilation.
#include <random>
#include <string>
#include <vector>

#include "core/runtime/thread_state.h"
#include "support/leak_check.h"
#include "xpath_test_support.h"

namespace {

using xpath_test::compile_dump;

// Adds nothing to xpath_test::XpathTest; it only gives the tests below a shared suite name.
class Compile : public xpath_test::XpathTest {};

// XPath 1.0 and 3.1 texts users write; each compiles and keeps its text unchanged.
const char* const kValid[] = {
    "/",
    "/catalog/book",
    "//book[@id='b1']/title",
    "//book[price > 35.0]/title/text()",
    "count(//book)",
    "sum(//price) div count(//price)",
    "//book[last()]",
    "//book[position() < 3]",
    "/catalog/book[1]/@id",
    "//*[local-name()='title']",
    "//title | //price",
    "ancestor-or-self::*[@lang][1]/@lang",
    "following-sibling::book[1]",
    "preceding::comment()",
    "descendant::processing-instruction('xml-stylesheet')",
    "self::node()",
    "../@id",
    "string-length(normalize-space(.)) > 0",
    "concat(substring-before(@a, ':'), '-', substring-after(@a, ':'))",
    "not(@hidden) and (@x = 1 or @y != 2)",
    "boolean(//a) = true()",
    "-(1 + 2) * 3 mod 2",
    "number('12') + 0.5",
    "translate(., 'abc', 'ABC')",
    "id('x')/child::*",
    "lang('en')",
    "//p:item[@p:ref]",
    "//*[namespace-uri() = 'urn:x']",
    "node()[not(self::text())]",
    "$var/a[$i]",
    "'it''s' = \"say \"\"hi\"\"\"",
    "1.5e3 + .5",
    "(//a)[1]",
    "a/b/c//d[e][f/g]",
    "div/mod/and/or",
    "for $x in 1 to 10 return $x * $x",
    "for $b in //book order by $b/price descending return $b/title",
    "let $n := count(//a), $m := 2 return $n idiv $m",
    "some $b in //book satisfies $b/price > 40",
    "every $x in (1, 2, 3) satisfies $x gt 0",
    "if (@a) then 'yes' else 'no'",
    "//book ! string(@id)",
    "string-join(//title, ', ')",
    "//title => count()",
    "'a' || 'b' || 'c'",
    "(1, 2, 3)[. ge 2]",
    "@min le @max and 1 eq c[1] and . ne ./b and $x gt * and 2 lt child::a and 3 ge //d",
    "$m?key",
    "map { 'a': 1, 'b': [1, 2] }",
    "array { 1, 2, 3 }",
    "[1, 2, 3](2)",
    "function($x) { $x + 1 }(2)",
    "fn:concat#2('a', 'b')",
    "substring(?, 2)('hello')",
    "$x instance of xs:integer+",
    "$x cast as xs:double",
    "'5' castable as xs:integer",
    "$n treat as xs:decimal",
    "//a intersect //b except //c",
    "$a is $b or $a << $b",
    "switch (@type) case 'a' return 1 case 'b' return 2 default return 0",
    "typeswitch ($x) case xs:string return 's' default return 'o'",
    "try { error() } catch * { 'caught' }",
    "element item { attribute id { 1 }, text { 'x' } }",
    "document { element r { } }",
    "//\xC3\xA9l\xC3\xA9ment[@n\xC3\xA4me]",
    "//a\n  [@b]\r\n",
    "(: a comment :) 1 (: (: nested :) ) } :) + 2",
    "//a(: between :)[@b]",
};

// Each text must compile, and the handle must report its text at a different address with the same
// bytes, so the handle holds its own copy and does not depend on the caller's string; a failed
// compile prints morvane_last_error in the assertion.
TEST_F(Compile, ValidTextsCompileAndKeepTheirText) {
    for (const char* text : kValid) {
        SCOPED_TRACE(text);
        MorvaneXpathCompiled* c = morvane_xpath_compile(text);
        ASSERT_NE(c, nullptr) << morvane_last_error();
        ASSERT_NE(morvane_xpath_compiled_text(c), nullptr);
        EXPECT_NE(morvane_xpath_compiled_text(c), text); // a copy, not the caller's buffer
        EXPECT_STREQ(morvane_xpath_compiled_text(c), text);
        morvane_xpath_compiled_free(c);
    }
}

TEST_F(Compile, NullAndEmptyAreRefusedWithTheirOwnMessage) {
    ASSERT_EQ(morvane_xpath_compile("1 +"), nullptr);
    // Columns count from 1: "1 +" has three bytes, so the end-of-input token stands at column 4.
    ASSERT_STREQ(morvane_last_error(),
                 "Unexpected token EOF at line 1, column 4 in primary expression");
    for (const char* text : {"", static_cast<const char*>(nullptr)}) {
        morvane::set_last_error_at("earlier failure", 3, 4);
        EXPECT_EQ(morvane_xpath_compile(text), nullptr);
        EXPECT_STREQ(morvane_last_error(), "morvane_xpath_compile: NULL or empty expression");
        int line = -1, column = -1;
        morvane_last_error_position(&line, &column);
        EXPECT_EQ(line, 0); // nothing in the text to point at
        EXPECT_EQ(column, 0);
    }
    EXPECT_EQ(morvane_xpath_compiled_text(nullptr), nullptr);
    morvane_xpath_compiled_free(nullptr);
}

// Each case pairs a text with its exact message; the column is the 1-based byte where the
// offending token starts, e.g. ';' is the seventh byte of "1 + 2 ; 3" and the bad number in "2 +
// 1.2.3" starts at byte 5. Control bytes appear escaped as \x01 or \x7F, and an unclosed comment
// is reported where its outer "(:" opens, even when an inner one was closed.
TEST_F(Compile, LexerFailuresFailTheWholeText) {
    // the lexer never ends the text early: what stands before the bad byte is no expression
    static const struct {
        const char* text;
        const char* error;
    } kCases[] = {
        {"1 + 2 ; 3", "Invalid character ';' in XPath expression at line 1, column 7"},
        {"1 'abc", "Unterminated string literal at line 1, column 3"},
        {"//a[@b = \"x]", "Unterminated string literal at line 1, column 10"},
        {"a \x01 b", "Invalid character '\\x01' in XPath expression at line 1, column 3"},
        {"a \x7F", "Invalid character '\\x7F' in XPath expression at line 1, column 3"},
        {"1.2.3", "Invalid number '1.2.3' at line 1, column 1"},
        {"2 + 1.2.3", "Invalid number '1.2.3' at line 1, column 5"},
        {"1 (: open (: nested :) still open", "Unterminated comment at line 1, column 3"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(morvane_xpath_compile(c.text), nullptr);
        EXPECT_STREQ(morvane_last_error(), c.error);
    }
}

// Returns n copies of s back to back, e.g. repeat("a[", 2) gives "a[a["; reserving first avoids
// regrowing the buffer while building texts of many thousand copies.
std::string repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Joins pieces (GCC 12 warns falsely about chains of string +).
std::string cat(std::initializer_list<std::string> pieces) {
    std::string out;
    for (const std::string& p : pieces) out.append(p);
    return out;
}

// Joins terms copies of "1" with op between them, so chain("+", 3) is "1+1+1" with two operators;
// terms of 1 or less gives just "1".
std::string chain(const char* op, int terms) {
    std::string s = "1";
    for (int i = 1; i < terms; ++i) (s += op) += "1";
    return s;
}

// Most texts nest far past the bound; the two 600-long ones stay close to it and show that each
// for binding, and each predicate after a primary, adds a level. Only the message prefix is
// compared, so whatever the compiler appends after it does not matter.
TEST_F(Compile, NestingIsBounded) {
    const std::string kDepth = "XPath expression nested too deeply (limit 500 levels)";
    static const struct {
        const char* what;
        std::string text;
    } kTooDeep[] = {
        {"parentheses", cat({repeat("(", 10000), "1", repeat(")", 10000)})},
        {"additions", chain("+", 100000)},
        {"unions", chain(" | ", 20000)},
        {"predicates", cat({repeat("a[", 5000), "1", repeat("]", 5000)})},
        {"calls", cat({repeat("f(", 5000), repeat(")", 5000)})},
        {"minus signs", cat({repeat("-", 100000), "1"})},
        {"for bindings", cat({"for ", repeat("$x in 1, ", 600), "$y in 2 return 3"})},
        {"predicates after a primary", cat({"(1, 2)", repeat("[1]", 600)})},
    };
    for (const auto& c : kTooDeep) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(morvane_xpath_compile(c.text.c_str()), nullptr);
        const char* e = morvane_last_error();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(std::string(e).substr(0, kDepth.size()), kDepth) << e;
    }
    // a chain of n operators builds a tree n levels high: 500 is the last height accepted
    MorvaneXpathCompiled* c = morvane_xpath_compile(chain("+", 500).c_str());
    EXPECT_NE(c, nullptr);
    morvane_xpath_compiled_free(c);
    // One more term and one more '+' than the accepted text is already refused.
    EXPECT_EQ(morvane_xpath_compile(chain("+", 501).c_str()), nullptr);
    // long flat paths and sequences are not deep
    c = morvane_xpath_compile(cat({"/r", repeat("/x", 20000)}).c_str());
    EXPECT_NE(c, nullptr);
    morvane_xpath_compiled_free(c);
    c = morvane_xpath_compile(cat({"(", chain(", ", 20000), ")"}).c_str());
    EXPECT_NE(c, nullptr);
    morvane_xpath_compiled_free(c);
}

// For each text a normal compile gives the reference dump, then the compile runs inside
// morvane_test::walk_every_allocation. The callback returns false after checking the memory
// message when the compile failed, and true after checking the dump matches the reference and
// freeing the handle when it succeeded; the walk's count must reach at_least.
TEST_F(Compile, EveryAllocationFailureIsReportedAsMemory) {
    // together the texts reach every construct's failure paths
    static const struct {
        const char* text;
        int64_t at_least; // allocations a successful compile makes
    } kTexts[] = {
        {"for $x at $i in //a[@b = 'c&amp;d'], $y in 2 where $x order by $x descending, $y "
         "return (map { 'k' : f(?, 1) }, [1, 2], $x/f()/g, -1e3 || 'x', $m?k, $f(1))",
         80},
        {"let $a := 1, $b := 2 return some $x in $a, $y in $b satisfies every $z in 1 "
         "satisfies $z instance of xs:integer* and $x cast as xs:double eq 1",
         30},
        {"switch ($x) case 1 case 2 return 'a' default return typeswitch ($x) case $v as "
         "xs:string return 1 case node() return 2 default return try { 1 } catch a:b { 2 } "
         "catch * { 3 }",
         30},
        {"element e { attribute a { 1 }, text { }, comment { 'c' }, processing-instruction p "
         "{ 'd' }, document { 1 }/a, array { 1, 2 }, function($a as item()) { $a }, f#2 }",
         50},
        {"/a/f()/b | //c/d[1][2] | //* | //*[1] | ancestor::p:* | @x | ../text() | "
         "processing-instruction('t') | ((1, 2)[1] => g(3)) ! (4 to 5)",
         80},
    };
    for (const auto& t : kTexts) {
        SCOPED_TRACE(t.text);
        const std::string ok_dump = compile_dump(t.text);
        // compile_dump marks a failed compile with a leading "error:", so rfind at position 0 is a
        // prefix test; the reference must be a real tree.
        ASSERT_EQ(ok_dump.rfind("error:", 0), std::string::npos) << ok_dump;
        // Drops cache entries no handle uses before the walk, and again after each successful run
        // inside it, so every compile in the walk meets the same cache.
        morvane::xpath::expr_cache_drop_unused();
        const int64_t walked = morvane_test::walk_every_allocation([&] {
            MorvaneXpathCompiled* c = morvane_xpath_compile(t.text);
            // pause lives until the callback returns, so it spans the message check and the
            // compile_dump call below.
            morvane_test::FailurePause pause;
            if (!c) {
                EXPECT_STREQ(morvane_last_error(),
                             "morvane_xpath_compile: memory allocation failed");
                return false;
            }
            EXPECT_EQ(compile_dump(t.text), ok_dump);
            morvane_xpath_compiled_free(c);
            morvane::xpath::expr_cache_drop_unused();
            return true;
        });
        // handle, text, parser, tokens, nodes, strings, child arrays, lists, cache entry
        EXPECT_GE(walked, t.at_least);
    }
}

// Texts are glued from 1 to 24 random pieces drawn from tokens, keywords, quotes, whitespace and
// stray bytes; the fixed seed 18 gives the same 4000 texts on every run, so a failure reproduces.
// Each text must either compile and keep its text, or fail with a non-empty message.
TEST_F(Compile, HostileBytesCompileOrFailWithAMessage) {
    static const char* const kPieces[] = {
        "a",        "b:c",  "*",         "/",      "//",      "@",       "[",      "]",
        "(",        ")",    "{",         "}",      ",",       ":",       "::",     "?",
        "$",        "#",    "!",         "=",      "!=",      "<",       "<<",     "=>",
        "||",       "|",    "+",         "-",      "'",       "\"",      "'x'",    "1",
        "1.5",      ".",    "..",        "e",      " ",       "\n",      "\t",     "for",
        "let",      "in",   "return",    "if",     "then",    "else",    "map",    "array",
        "function", "some", "satisfies", "to",     "eq",      "idiv",    "cast",   "as",
        "instance", "of",   "catch",     "try",    "case",    "default", "switch", "typeswitch",
        "element",  "text", "text(",     "node()", "child::", "&",       ";",      "--",
        "?>",       "\x01", "\xC3\xA9",  "\xFF"};
    std::mt19937 rng(18);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    std::uniform_int_distribution<int> length(1, 24);
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        for (int k = length(rng); k > 0; --k) text += kPieces[piece(rng)];
        SCOPED_TRACE(text);
        // Clearing the last error first means a message left by an earlier text cannot satisfy the
        // check on failure.
        morvane::set_last_error(nullptr);
        MorvaneXpathCompiled* c = morvane_xpath_compile(text.c_str());
        if (c) {
            EXPECT_EQ(std::string(morvane_xpath_compiled_text(c)), text);
            morvane_xpath_compiled_free(c);
        } else {
            const char* e = morvane_last_error();
            ASSERT_NE(e, nullptr);
            EXPECT_NE(*e, '\0');
        }
    }
}

} // namespace
