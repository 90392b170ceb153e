// What the constructors put into their results beyond the printed value: type names, exact
// integers, the decimal's canonical text, single precision; and the canonical decimal form.
#include <cmath>
#include <cstring>
#include <string>

#include "core/runtime/heap.h"
#include "function_test_support.h"
#include "support/leak_check.h"
#include "xpath_functions/constructors/constructors.h"

using namespace morvane;
using namespace morvane::xpath;

namespace {

// Fixture whose root has d=' 01.50 ', a decimal with padding and extra zeros, and f='false'.
// Expressions are evaluated straight through xpath_eval_node on the fixture's context, not through
// the public API.
class Constructors : public fn_test::ContextTest {
protected:
    void SetUp() override { open("<r d=' 01.50 ' f='false'/>"); }
    Result* eval(const std::string& expr) {
        // The message is cleared first, so a failure report shows only this expression's error. A
        // null result is flagged as a test failure but still returned, and the callers then skip
        // that case.
        ctx_.message[0] = '\0';
        Result* r = xpath_eval_node(&ctx_, parse(expr));
        EXPECT_NE(r, nullptr) << expr << ": " << ctx_.message;
        return r;
    }
};

// Every lexical constructor here gives a string result. The type name matches the constructor for
// all rows except xs:string and xs:anyURI, which leave it null. Most texts come back as given:
// xs:token keeps ' a  b ' with its spaces. xs:time('24:00:00') comes back as 00:00:00.
TEST_F(Constructors, LexicalConstructorsLabelTheirText) {
    const struct {
        const char* expr;
        const char* type; // NULL: no type name
        const char* text;
    } cases[] = {
        {"xs:string('a')", nullptr, "a"},
        {"xs:anyURI('a b')", nullptr, "a b"},
        {"xs:untypedAtomic('u')", "xs:untypedAtomic", "u"},
        {"xs:date('2024-12-31')", "xs:date", "2024-12-31"},
        {"xs:dateTime('2024-12-31T23:59:59Z')", "xs:dateTime", "2024-12-31T23:59:59Z"},
        {"xs:time('24:00:00')", "xs:time", "00:00:00"},
        {"xs:gYear('2024')", "xs:gYear", "2024"},
        {"xs:gYearMonth('2024-01')", "xs:gYearMonth", "2024-01"},
        {"xs:gMonthDay('--01-02')", "xs:gMonthDay", "--01-02"},
        {"xs:gMonth('--01')", "xs:gMonth", "--01"},
        {"xs:gDay('---05')", "xs:gDay", "---05"},
        {"xs:hexBinary('0F')", "xs:hexBinary", "0F"},
        {"xs:base64Binary('AA==')", "xs:base64Binary", "AA=="},
        {"xs:duration('P1Y')", "xs:duration", "P1Y"},
        {"xs:dayTimeDuration('PT1H')", "xs:dayTimeDuration", "PT1H"},
        {"xs:yearMonthDuration('P1M')", "xs:yearMonthDuration", "P1M"},
        {"xs:NCName('a')", "xs:NCName", "a"},
        {"xs:Name('a:b')", "xs:Name", "a:b"},
        {"xs:token(' a  b ')", "xs:token", " a  b "},
        {"xs:normalizedString('c')", "xs:normalizedString", "c"},
        {"xs:language('en')", "xs:language", "en"},
        {"xs:NMTOKEN('d')", "xs:NMTOKEN", "d"},
        {"xs:ID('e')", "xs:ID", "e"},
        {"xs:IDREF('f')", "xs:IDREF", "f"},
        {"xs:ENTITY('g')", "xs:ENTITY", "g"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        Result* r = eval(c.expr);
        // eval has already reported the null result, so the case is skipped rather than
        // dereferenced.
        if (!r) continue;
        ASSERT_EQ(r->type, ResultType::string);
        EXPECT_STREQ(r->string, c.text);
        if (c.type) {
            EXPECT_STREQ(r->type_name, c.type);
        } else {
            EXPECT_EQ(r->type_name, nullptr);
        }
        xpath_result_free(r);
    }
}

// xs:integer and xs:byte carry no type name and set the exact-integer flag when they hold the
// value exactly. xs:integer(-7.9) gives -7, but '99999999999999999999' and 1e19 keep only the
// double with the flag clear. xs:float rounds to single precision: 1e39 becomes infinity, and
// 3.4028235e38 becomes the largest float widened to double.
TEST_F(Constructors, NumbersCarryTheirKind) {
    const struct {
        const char* expr;
        const char* type;
        int exact; // the exact-integer flag
        double value;
        // Only xs:decimal fills the cached text. The attribute ' 01.50 ' gives 1.5.
        // '0.10000000000000000000001' keeps every digit in the text while the number is 0.1. 1e19
        // is written out as 20 digits, and only the integral '12' sets the exact flag.
        const char* cached; // the decimal's text, NULL when none
    } cases[] = {
        {"xs:integer('7')", nullptr, 1, 7, nullptr},
        {"xs:integer(-7.9)", nullptr, 1, -7, nullptr},
        {"xs:integer('99999999999999999999')", nullptr, 0, 1e20, nullptr},
        {"xs:integer(1e19)", nullptr, 0, 1e19, nullptr},
        {"xs:double('1')", "xs:double", 0, 1, nullptr},
        {"xs:float('0.1')", "xs:float", 0, static_cast<double>(0.1f), nullptr},
        {"xs:float('1e39')", "xs:float", 0, INFINITY, nullptr},
        {"xs:float('3.4028235e38')", "xs:float", 0, 3.4028234663852886e38, nullptr},
        {"xs:byte('-5')", nullptr, 1, -5, nullptr},
        {"xs:decimal('12')", "xs:decimal", 1, 12, "12"},
        {"xs:decimal(/r/@d)", "xs:decimal", 0, 1.5, "1.5"},
        {"xs:decimal('0.10000000000000000000001')", "xs:decimal", 0, 0.1,
         "0.10000000000000000000001"},
        {"xs:decimal(2.5)", "xs:decimal", 0, 2.5, "2.5"},
        {"xs:decimal(1e19)", "xs:decimal", 0, 1e19, "10000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        Result* r = eval(c.expr);
        if (!r) continue;
        ASSERT_EQ(r->type, ResultType::number);
        if (c.type) {
            EXPECT_STREQ(r->type_name, c.type);
        } else {
            EXPECT_EQ(r->type_name, nullptr);
        }
        EXPECT_EQ(r->exact_integer_flag, c.exact);
        // exact_integer is checked only when the flag says it holds a value.
        if (c.exact) {
            EXPECT_EQ(static_cast<double>(r->exact_integer), c.value);
        }
        EXPECT_EQ(r->number, c.value);
        if (c.cached) {
            EXPECT_STREQ(r->cached_text, c.cached);
        } else {
            EXPECT_EQ(r->cached_text, nullptr);
        }
        xpath_result_free(r);
    }
    // xs:boolean of the attribute text 'false' gives a false boolean with no type name.
    Result* b = eval("xs:boolean(/r/@f)");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->type, ResultType::boolean);
    EXPECT_EQ(b->boolean, 0);
    EXPECT_EQ(b->type_name, nullptr);
    xpath_result_free(b);
}

// An empty argument, whether () or an absent attribute, gives an empty node-set result. Its nodes
// pointer may be null or point to a set with no members.
TEST_F(Constructors, EmptyArgumentGivesEmptySequence) {
    for (const char* expr : {"xs:double(())", "xs:float(())", "xs:integer(())", "xs:byte(())",
                             "xs:decimal(())", "xs:boolean(())", "xs:double(/r/@missing)"}) {
        SCOPED_TRACE(expr);
        Result* r = eval(expr);
        if (!r) continue;
        EXPECT_EQ(r->type, ResultType::nodeset);
        EXPECT_TRUE(!r->nodes || r->nodes->count == 0);
        EXPECT_EQ(r->type_name, nullptr);
        xpath_result_free(r);
    }
}

// Each callback, called directly with a null argument node, returns null and sets the context
// message to "NULL AST node".
TEST_F(Constructors, MissingArgumentNode) {
    XpathAstNode* args[] = {nullptr};
    for (XpathFunction f :
         {constructor_string, constructor_time, constructor_qname, constructor_integer,
          constructor_byte, constructor_decimal, constructor_boolean}) {
        ctx_.message[0] = '\0';
        EXPECT_EQ(f(&ctx_, args, 1), nullptr);
        EXPECT_STREQ(ctx_.message, "NULL AST node");
    }
}

TEST_F(Constructors, ExhaustedMemoryFailsTheCall) {
    // Both trees are parsed before the walk, so only evaluation allocations take part in it.
    XpathAstNode* decimal = parse("xs:decimal(/r/@d)");
    XpathAstNode* boolean = parse("xs:boolean(/r/@f)");
    for (XpathAstNode* tree : {decimal, boolean}) {
        // The lambda frees whatever result it got and reports whether evaluation succeeded.
        const int64_t walked = morvane_test::walk_every_allocation([&] {
            Result* r = xpath_eval_node(&ctx_, tree);
            xpath_result_free(r);
            return r != nullptr;
        });
        EXPECT_GE(walked, 4); // the attribute, texts of its value, the canonical text
    }
}

// The canonical form drops a '+' sign and leading and trailing zeros, turns negative zero into 0,
// and adds a 0 before a leading point. Input with an exponent, whitespace, INF, doubled signs,
// several points, or only a sign or point gives null.
TEST(CanonicalDecimal, Forms) {
    const struct {
        const char* in;
        const char* want; // NULL: not a decimal
    } cases[] = {
        {"+007.50", "7.5"}, {"-0.000", "0"}, {".5", "0.5"},    {"5.", "5"},
        {"-.050", "-0.05"}, {"0", "0"},      {"-12", "-12"},   {"100", "100"},
        {"1e3", nullptr},   {".", nullptr},  {"", nullptr},    {"+", nullptr},
        {"1.2.3", nullptr}, {" 1", nullptr}, {"INF", nullptr}, {"--1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        char* got = canonical_decimal_text(c.in, std::strlen(c.in));
        if (c.want) {
            EXPECT_STREQ(got, c.want);
        } else {
            EXPECT_EQ(got, nullptr);
        }
        heap_free(got);
    }
    // A run of 120 digits comes back unchanged, while 121 digits give null.
    const std::string longest(120, '1');
    char* ok = canonical_decimal_text(longest.data(), longest.size());
    EXPECT_EQ(ok ? std::string(ok) : "", longest);
    heap_free(ok);
    const std::string too_long(121, '1');
    EXPECT_EQ(canonical_decimal_text(too_long.data(), too_long.size()), nullptr);
}

} // namespace
