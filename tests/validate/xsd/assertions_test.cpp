// XSD 1.1 tests over instances: xs:assert on complex types, the assertion facet of simple types
// with $value, and xs:alternative choosing an element's type. All three only in a schema whose
// version is exactly "1.1".
#include <string>

#include <gtest/gtest.h>

#include "compiled_schema.h"
#include "morvane.h"
#include "xpath/cache/expression_cache.h"

namespace {

// Parsed expression trees stay in the process-wide cache and results in the thread's pools;
// both are emptied around each test so that the leak check sees what a test itself holds.
class XsdOneOne : public testing::Test {
protected:
    // Before each test, unused parsed expressions are dropped so that entries left by earlier
    // tests are not counted against this one.
    void SetUp() override { morvane::xpath::expr_cache_drop_unused(); }
    // After each test, unused cache entries are dropped before the thread's pools are released, so
    // the leak check sees only what the test still holds.
    void TearDown() override {
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
    }
};
using XsdAssert = XsdOneOne;
using XsdAssertionFacet = XsdOneOne;
using XsdAlternative = XsdOneOne;

// The version text goes into the attribute unchanged. For example, "1.10" gives version='1.10', "
// 1.1" keeps its leading space, and "" gives version=''. The version test depends on this.
std::string schema_text(const std::string& body, const char* version = "1.1") {
    return std::string("<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' version='") +
           version + "'>" + body + "</xs:schema>";
}

// A compiled schema of these XSD 1.1 bodies, released at the end of the scope.
struct Schema : xsd_test::CompiledSchema {
    // The version defaults to "1.1", so assertions and alternatives are on unless a test passes
    // another version.
    explicit Schema(const std::string& body, const char* version = "1.1")
        : CompiledSchema(schema_text(body, version)) {}
};

// want is either "valid" or the error lines joined together, each line ending in a newline, in the
// order validation reports them.
struct Case {
    std::string instance;
    std::string want;
};

// The trace names the instance when a case fails. EXPECT_EQ is used instead of ASSERT_EQ so one
// mismatch does not stop the remaining cases.
void check_cases(const Schema& s, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance);
        EXPECT_EQ(s.validate(c.instance), c.want);
    }
}

// Two asserts on one type; the child's own lexical message comes first.
const char kTwoAsserts[] = "<xs:element name='e'><xs:complexType><xs:sequence>"
                           "<xs:element name='c' type='xs:int' maxOccurs='3'/></xs:sequence>"
                           "<xs:attribute name='min' type='xs:int'/>"
                           "<xs:assert test='count(c) ge 2'/>"
                           "<xs:assert test='every $c in c satisfies $c ge @min'/>"
                           "</xs:complexType></xs:element>";

// With min='5' and a single c of 1, the count is 1, below 2, and 1 ge 5 is false, so both asserts
// fail in declaration order. With min='9', 'x' gives the lexical error first. The count is 2, so
// the first assert passes. The second fails because 1 is less than 9.
TEST_F(XsdAssert, FailingAssertsAreReportedInOrderAfterTheChildren) {
    Schema s(kTwoAsserts);
    check_cases(
        s, {
               {"<e min='1'><c>1</c><c>2</c></e>", "valid"},
               {"<e min='5'><c>1</c></e>", "assertion 'e': count(c) ge 2\n"
                                           "assertion 'e': every $c in c satisfies $c ge @min\n"},
               {"<e min='9'><c>x</c><c>1</c></e>",
                "element 'c' @1:15: element 'c': lexical value does not match its type\n"
                "assertion 'e': every $c in c satisfies $c ge @min\n"},
           });
}

// The versions "1.10", "1.0", " 1.1" and "" all leave every 1.1 feature off. So one c, the value 3
// and 'text' under xs:string all validate.
TEST_F(XsdAssert, OnlyVersionOneOneTurnsThemOn) {
    const std::string facet = "<xs:simpleType name='big'><xs:restriction base='xs:int'>"
                              "<xs:assertion test='$value gt 10'/></xs:restriction></xs:simpleType>"
                              "<xs:element name='b' type='big'/>";
    const std::string alternative = "<xs:element name='a' type='xs:string'>"
                                    "<xs:alternative test='true()' type='xs:int'/></xs:element>";
    // kTwoAsserts is a char array, and adding it to a std::string produces a single string body.
    for (const char* version : {"1.10", "1.0", " 1.1", ""}) {
        SCOPED_TRACE(version);
        Schema s(kTwoAsserts + facet + alternative, version);
        check_cases(s, {{"<e min='5'><c>1</c></e>", "valid"},
                        {"<b>3</b>", "valid"},
                        {"<a>text</a>", "valid"}});
    }
    // With version "1.1", the count of 2 passes but 1 ge 5 fails. 3 is not gt 10. true() selects
    // xs:int, which 'text' cannot match.
    Schema on(kTwoAsserts + facet + alternative);
    check_cases(on, {{"<e min='5'><c>1</c><c>6</c></e>",
                      "assertion 'e': every $c in c satisfies $c ge @min\n"},
                     {"<b>3</b>", "element 'b': assertion failed\n"},
                     {"<a>text</a>",
                      "element 'a' @1:4: element 'a': lexical value does not match its type\n"}});
}

// The schema still compiles with the broken test '1 +'. The failed test is then reported once for
// each element of type T, so two t elements give two lines.
TEST_F(XsdAssert, TestThatDoesNotCompileFailsEveryElement) {
    Schema s("<xs:complexType name='T'><xs:sequence/><xs:assert test='1 +'/></xs:complexType>"
             "<xs:element name='r'><xs:complexType><xs:sequence>"
             "<xs:element name='t' type='T' maxOccurs='2'/></xs:sequence></xs:complexType>"
             "</xs:element>");
    // Each message repeats the test text exactly as it was written, with no position.
    check_cases(s, {{"<r><t/><t/></r>", "assertion 't': 1 +\nassertion 't': 1 +\n"}});
}

// xs:int('x') raises an error when it runs. That counts as a failed assertion and is not reported
// as an error of the document.
TEST_F(XsdAssert, TestThatFailsToRunIsFalseAndLeavesTheDocumentAlone) {
    Schema s("<xs:element name='e'><xs:complexType><xs:attribute name='n'/>"
             "<xs:assert test='xs:int(@n) gt 0'/></xs:complexType></xs:element>");
    const std::string text = "<e n='x'/>";
    int status = 0;
    // The parse status is not checked here. The test only requires a document to be returned.
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
    ASSERT_NE(doc, nullptr);
    // A return of 0 means invalid. error_at gives the message without the trailing newline that
    // check_cases adds.
    EXPECT_EQ(morvane_xsd_validate(s.xsd, doc), 0);
    EXPECT_STREQ(morvane_xsd_error_at(s.xsd, 0), "assertion 'e': xs:int(@n) gt 0");
    // If an error was recorded on the document, the streamed text shows it in the failure output.
    EXPECT_EQ(morvane_document_last_error(doc), nullptr) << morvane_document_last_error(doc);
    morvane_document_free(doc);
}

// The assert and the facet both use the prefix c, and it resolves through the schema's own
// bindings. So g:move and an unprefixed move in the urn:chess default namespace both match c:move.
TEST_F(XsdAssert, PrefixesMeanWhatTheyMeanInTheSchema) {
    // the test's prefix is bound on the schema element; the instance uses another prefix
    const std::string text = "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' version='1.1' "
                             "xmlns:c='urn:chess' targetNamespace='urn:chess' "
                             "elementFormDefault='qualified'>"
                             "<xs:element name='game'><xs:complexType><xs:sequence>"
                             "<xs:element name='move' type='c:Move' maxOccurs='9'/></xs:sequence>"
                             "<xs:attribute name='banned'/><xs:assert test='count(c:move) ge 2'/>"
                             "</xs:complexType></xs:element>"
                             "<xs:simpleType name='Move'><xs:restriction base='xs:string'>"
                             "<xs:assertion test='not($value = /c:game/@banned)'/></xs:restriction>"
                             "</xs:simpleType></xs:schema>";
    // status starts at 99 so that ASSERT_EQ proves compile actually wrote 0.
    int32_t status = 99;
    // The schema is compiled directly because it needs targetNamespace and extra prefix bindings
    // that schema_text cannot add.
    MorvaneXsd* xsd = morvane_xsd_compile(text.data(), text.size(), &status);
    ASSERT_EQ(status, 0);
    // In the third case the count is 2, so the assert on game passes. Only the second move, e5,
    // equals @banned, so the facet fails once. This also shows that the facet's path reaches the
    // instance's root element.
    static const Case kCases[] = {
        {"<g:game xmlns:g='urn:chess'><g:move>e4</g:move><g:move>e5</g:move></g:game>", "valid"},
        {"<g:game xmlns:g='urn:chess'><g:move>e4</g:move></g:game>",
         "assertion 'game': count(c:move) ge 2\n"},
        {"<game xmlns='urn:chess' banned='e5'><move>e4</move><move>e5</move></game>",
         "element 'move': assertion failed\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.instance);
        int st = 0;
        MorvaneDocument* doc = morvane_parse_string(c.instance.data(), c.instance.size(), &st);
        ASSERT_NE(doc, nullptr);
        // The output is built in the same form check_cases compares against: "valid" only when
        // validate returns 1, then one line for each collected error.
        std::string got = morvane_xsd_validate(xsd, doc) == 1 ? "valid" : "";
        for (size_t i = 0; i < morvane_xsd_error_count(xsd); ++i)
            got += std::string(morvane_xsd_error_at(xsd, i)) + "\n";
        EXPECT_EQ(got, c.want);
        morvane_document_free(doc);
    }
    // The compiled schema is shared by all the cases, so it is freed once, after the loop.
    morvane_xsd_free(xsd);
}

// D extends B. B's assert x = 1 would fail for x=4, but it is not reported. Of D's own asserts, 4
// gt 5 and 4 lt 3 both fail. The one inside the extension comes before the one after
// complexContent.
TEST_F(XsdAssert, ComplexContentAssertsComeFirstAndAreNotInherited) {
    Schema s("<xs:complexType name='B'><xs:sequence><xs:element name='x' type='xs:int'/>"
             "</xs:sequence><xs:assert test='x = 1'/></xs:complexType>"
             "<xs:complexType name='D'><xs:complexContent><xs:extension base='B'>"
             "<xs:assert test='x gt 5'/></xs:extension></xs:complexContent>"
             "<xs:assert test='x lt 3'/></xs:complexType>"
             "<xs:element name='d' type='D'/>");
    // x = 1 of the base is not checked on D; D's own two run in document order
    check_cases(s, {{"<d><x>4</x></d>", "assertion 'd': x gt 5\nassertion 'd': x lt 3\n"}});
}

// ' 11 ' passes because the int value is 11 once whitespace is removed. 'x' gives only the lexical
// message and never reaches the facet. For qty, 11 satisfies instance of xs:integer because xs:int
// derives from it. 301 characters fail the length of 300.
TEST_F(XsdAssertionFacet, ValuesAgainstTheFacet) {
    // The text is exactly 300 characters, the length the len300 facet requires.
    const std::string long_text(300, 'a');
    Schema s("<xs:simpleType name='big'><xs:restriction base='xs:int'>"
             "<xs:assertion test='$value > 10'/></xs:restriction></xs:simpleType>"
             "<xs:simpleType name='len300'><xs:restriction base='xs:string'>"
             "<xs:assertion test='string-length($value) = 300'/></xs:restriction></xs:simpleType>"
             "<xs:simpleType name='its'><xs:restriction base='xs:string'>"
             "<xs:assertion test='$value = \"it&apos;s\"'/></xs:restriction></xs:simpleType>"
             "<xs:simpleType name='amp'><xs:restriction base='xs:string'>"
             "<xs:assertion test='string-length($value) = 7'/></xs:restriction></xs:simpleType>"
             // a restriction of a type with a facet keeps that facet and adds its own
             "<xs:simpleType name='bigEven'><xs:restriction base='big'>"
             "<xs:assertion test='$value mod 2 = 0'/>"
             "<xs:assertion test='$value lt 100'/></xs:restriction></xs:simpleType>"
             "<xs:simpleType name='broken'><xs:restriction base='xs:string'>"
             "<xs:assertion test='$value = ('/></xs:restriction></xs:simpleType>"
             // simple content: the value is a number through the base's content type
             "<xs:complexType name='Qty'><xs:simpleContent><xs:extension base='xs:int'>"
             "<xs:attribute name='unit'/></xs:extension></xs:simpleContent></xs:complexType>"
             "<xs:complexType name='BigQty'><xs:simpleContent><xs:restriction base='Qty'>"
             "<xs:assertion test='$value instance of xs:integer and $value > 10'/>"
             "</xs:restriction></xs:simpleContent>"
             "</xs:complexType>"
             "<xs:element name='r'><xs:complexType><xs:sequence>"
             "<xs:element name='qty' type='BigQty' minOccurs='0'/>"
             "<xs:element name='long' type='len300' minOccurs='0'/>"
             "<xs:element name='its' type='its' minOccurs='0'/>"
             "<xs:element name='amp' type='amp' minOccurs='0'/>"
             "<xs:element name='even' type='bigEven' minOccurs='0'/>"
             "<xs:element name='broken' type='broken' minOccurs='0' maxOccurs='2'/>"
             "</xs:sequence><xs:attribute name='n' type='big'/></xs:complexType></xs:element>");
    // bigEven keeps big's gt 10. So 12 passes, 13 fails mod 2, 8 fails the inherited facet and 200
    // fails lt 100. &apos; in the schema makes the test compare with it's. The parsed amp value
    // a&amp;b has 7 characters. The broken facet fails every value.
    check_cases(
        s, {
               {"<r n='11'/>", "valid"},
               {"<r n=' 11 '/>", "valid"},
               {"<r n='9'/>", "attribute 'n': assertion failed\n"},
               // the lexical message only
               {"<r n='x'/>",
                "element 'r' @1:11: attribute 'n': lexical value does not match its type\n"},
               {"<r><qty unit='kg'>11</qty></r>", "valid"},
               {"<r><qty>9</qty></r>", "element 'qty': assertion failed\n"},
               {"<r><long>" + long_text + "</long></r>", "valid"},
               {"<r><long>" + long_text + "a</long></r>", "element 'long': assertion failed\n"},
               {"<r><its>it's</its></r>", "valid"},
               {"<r><its>its</its></r>", "element 'its': assertion failed\n"},
               // references in the value stay as they were read
               {"<r><amp>a&amp;amp;b</amp></r>", "valid"},
               {"<r><even>12</even></r>", "valid"},
               {"<r><even>13</even></r>", "element 'even': assertion failed\n"},
               {"<r><even>8</even></r>", "element 'even': assertion failed\n"},
               {"<r><even>200</even></r>", "element 'even': assertion failed\n"},
               {"<r><broken>a</broken><broken>(</broken></r>",
                "element 'broken': assertion failed\nelement 'broken': assertion failed\n"},
           });
}

// kind='num' satisfies both the first and the second test, and Num wins because it comes first.
// kind='pair' satisfies only the second, so Pair requires a then b. A test that does not compile
// does not select its type. Without kind, '12' has fewer than 3 characters and becomes xs:integer,
// while 'text' keeps Str. The unbound prefix in p:T makes that type unresolvable, and it is
// reported per element.
TEST_F(XsdAlternative, FirstTrueAlternativeChoosesTheType) {
    Schema s("<xs:complexType name='Str'><xs:simpleContent><xs:extension base='xs:string'>"
             "<xs:attribute name='kind'/></xs:extension></xs:simpleContent></xs:complexType>"
             "<xs:complexType name='Num'><xs:simpleContent><xs:extension base='xs:integer'>"
             "<xs:attribute name='kind'/></xs:extension></xs:simpleContent></xs:complexType>"
             "<xs:complexType name='Pair'><xs:sequence><xs:element name='a'/>"
             "<xs:element name='b'/></xs:sequence><xs:attribute name='kind'/></xs:complexType>"
             "<xs:element name='v' type='Str'>"
             "<xs:alternative test='@kind = \"num\"' type='Num'/>"
             "<xs:alternative test='@kind = (\"num\", \"pair\")' type='Pair'/>"
             "<xs:alternative test='@kind = \"other\"' type='p:T'/>"
             "<xs:alternative test='@kind = \"broken\" and' type='Num'/>"
             "<xs:alternative test='not(@kind) and string-length(.) lt 3' type='xs:integer'/>"
             "<xs:alternative type='Num'/>"
             "</xs:element>"
             "<xs:element name='r'><xs:complexType><xs:sequence>"
             "<xs:element ref='v' maxOccurs='9'/></xs:sequence></xs:complexType></xs:element>");
    // 'ab' also selects xs:integer through the length test and fails as an integer. 'none' and
    // 'broken' select nothing and fall back to Str.
    check_cases(s,
                {
                    {"<r><v kind='num'>12</v></r>", "valid"},
                    {"<r><v kind='num'>twelve</v></r>",
                     "element 'v' @1:18: element 'v': lexical value does not match its type\n"},
                    // the first true one wins even when a later one holds too
                    {"<r><v kind='pair'><a/><b/></v></r>", "valid"},
                    {"<r><v kind='pair'><b/></v></r>",
                     "element 'v' @1:19: element 'v': children do not match the content model (at "
                     "'b')\n"},
                    // none holds (the default alternative is not kept): the declared type
                    {"<r><v kind='none'>text</v><v>text</v></r>", "valid"},
                    {"<r><v kind='broken'>text</v></r>", "valid"},
                    // a built-in type: its own check, and no attributes
                    {"<r><v>12</v></r>", "valid"},
                    {"<r><v>ab</v></r>",
                     "element 'v' @1:7: element 'v': lexical value does not match its type\n"},
                    {"<r><v kind='other'>1</v></r>",
                     "element 'v' @1:20: element 'v': type not found in the schema\n"},
                });
}

} // namespace
