// xsl:for-each-group and xsl:merge through a whole transformation, read as the text it writes:
// the four ways of grouping, groups sorted by their keys, and merges of several sources by
// their keys.
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

// Runs xsl:for-each-group and xsl:merge inside a version 3.0 template rule for the document node
// and compares the exact text written. The run helper adds omit-xml-declaration, so each expected
// string starts with the first written node, and an empty string means nothing was written. Table
// cases carry a label for SCOPED_TRACE, a body or grouping attributes, a source and the wanted
// text. The merge tests share one source, with values split over a and b elements. The fixture
// class adds nothing to XsltTest.
class XsltGroupingTest : public XsltTest {};

// The text a version 3.0 rule for "/" with this body writes, without XML declaration.
std::string run(const std::string& body, const std::string& source) {
    // The output declaration goes in as a top-level declaration, and the version goes in as a
    // stylesheet attribute.
    return apply_string(
        root_rule(body, "<xsl:output omit-xml-declaration='yes'/>", "version=\"3.0\""), source);
}

// The three items are keyed b, a, b, with n from 1 to 3. Grouping by @k gives two groups, b before
// a by first appearance. Inside the b group the context item is its first member, n=1.
constexpr const char kKeys[] = "<r><i k='b' n='1'/><i k='a' n='2'/><i k='b' n='3'/></r>";

// Worked traces: an item without @k has an empty key and joins no group, so only n=2 is written.
// Starting with h over p, h, p gives groups [p] and [h, p], and name() reads each group's first
// item. Ending with e over p1, p2, e3, p4 gives [p1, p2, e3] and [p4], which writes 1 and 4. The
// atomic values 3, 1, 3, 2 give groups 3, 1, 2 in order of first appearance.
TEST_F(XsltGroupingTest, Grouping) {
    static const struct {
        const char* what;
        const char* body;
        const char* source;
        const char* want;
    } kCases[] = {
        {"group-by: groups in order of first appearance, position and last of the groups",
         "<xsl:for-each-group select='//i' group-by='@k'>"
         "<g k='{@k}' first='{@n}' p='{position()}' l='{last()}'/></xsl:for-each-group>",
         kKeys, "<g k=\"b\" first=\"1\" p=\"1\" l=\"2\"/><g k=\"a\" first=\"2\" p=\"2\" l=\"2\"/>"},
        {"group-by with a sort: position follows the sorted order",
         "<xsl:for-each-group select='//i' group-by='@k'><xsl:sort select='@k'/>"
         "<g k='{@k}' p='{position()}'/></xsl:for-each-group>",
         kKeys, "<g k=\"a\" p=\"1\"/><g k=\"b\" p=\"2\"/>"},
        {"group-by: an item without a key joins no group",
         "<xsl:for-each-group select='//i' group-by='@k'><g n='{@n}'/></xsl:for-each-group>",
         "<r><i n='1'/><i k='a' n='2'/></r>", "<g n=\"2\"/>"},
        {"group-adjacent: a run of equal keys is one group",
         "<xsl:for-each-group select='//i' group-adjacent='@k'><g k='{@k}'/></xsl:for-each-group>",
         "<r><i k='a'/><i k='a'/><i k='b'/><i k='a'/></r>", "<g k=\"a\"/><g k=\"b\"/><g k=\"a\"/>"},
        {"group-starting-with: the first item starts a group even without a match",
         "<xsl:for-each-group select='/r/*' group-starting-with='h'><g s='{name()}'/>"
         "</xsl:for-each-group>",
         "<r><p/><h/><p/></r>", "<g s=\"p\"/><g s=\"h\"/>"},
        {"group-ending-with",
         "<xsl:for-each-group select='/r/*' group-ending-with='e'><g s='{@n}'/>"
         "</xsl:for-each-group>",
         "<r><p n='1'/><p n='2'/><e n='3'/><p n='4'/></r>", "<g s=\"1\"/><g s=\"4\"/>"},
        {"group-starting-with a pattern of two alternatives",
         "<xsl:for-each-group select='/r/*' group-starting-with='h|t'><g s='{name()}'/>"
         "</xsl:for-each-group>",
         "<r><h/><p/><t/><p/></r>", "<g s=\"h\"/><g s=\"t\"/>"},
        {"atomic values grouped",
         "<xsl:for-each-group select='(3, 1, 3, 2)' group-by='.'><g v='{.}'/>"
         "</xsl:for-each-group>",
         "<r/>", "<g v=\"3\"/><g v=\"1\"/><g v=\"2\"/>"},
        {"an empty selection runs nothing",
         "<xsl:for-each-group select='//none' group-by='.'><g/></xsl:for-each-group>", "<r/>", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.body, c.source), c.want);
    }
}

// The shared source holds a = 1, 3 and b = 2, 3. One action runs per distinct key: 1 from a, 2
// from b, and 3 whose context item is the copy from A, the first source. The descending case reads
// only A, giving 3 then 1. The numeric keys put 9 before 10, while the string keys put '10' before
// '9'.
TEST_F(XsltGroupingTest, Merge) {
    static const struct {
        const char* what;
        const char* body;
        const char* want;
    } kCases[] = {
        {"two sources by string value",
         "<xsl:merge><xsl:merge-source name='A' select='//a/v'><xsl:merge-key select='.'/>"
         "</xsl:merge-source><xsl:merge-source name='B' select='//b/v'>"
         "<xsl:merge-key select='.'/></xsl:merge-source>"
         "<xsl:merge-action><m v='{.}' from='{name(..)}'/></xsl:merge-action></xsl:merge>",
         "<m v=\"1\" from=\"a\"/><m v=\"2\" from=\"b\"/><m v=\"3\" from=\"a\"/>"},
        {"descending on the first key",
         "<xsl:merge><xsl:merge-source select='//a/v'>"
         "<xsl:merge-key select='.' order='descending'/></xsl:merge-source>"
         "<xsl:merge-action><m v='{.}'/></xsl:merge-action></xsl:merge>",
         "<m v=\"3\"/><m v=\"1\"/>"},
        {"numbers compare as numbers",
         "<xsl:merge><xsl:merge-source select='(10, 9)'><xsl:merge-key select='number(.)'/>"
         "</xsl:merge-source><xsl:merge-action><m v='{.}'/></xsl:merge-action></xsl:merge>",
         "<m v=\"9\"/><m v=\"10\"/>"},
        {"texts compare as strings",
         "<xsl:merge><xsl:merge-source select=\"('10', '9')\"><xsl:merge-key select='.'/>"
         "</xsl:merge-source><xsl:merge-action><m v='{.}'/></xsl:merge-action></xsl:merge>",
         "<m v=\"10\"/><m v=\"9\"/>"},
        {"no merge action writes nothing",
         "<xsl:merge><xsl:merge-source select='//a/v'><xsl:merge-key select='.'/>"
         "</xsl:merge-source></xsl:merge>",
         ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Every case reads the same source, so the expected texts differ only through the merge
        // instruction.
        EXPECT_EQ(run(c.body, "<r><a><v>1</v><v>3</v></a><b><v>2</v><v>3</v></b></r>"), c.want);
    }
}

// Several merge keys, typed keys and the order of each key; current-merge-key() gives one value
// per key.
TEST_F(XsltGroupingTest, MergeKeysInOrder) {
    // The source gives a the pairs (9, x) and (10, y), and b the pairs (8, x) and (11, z).
    // current-merge-key() returns one value per key, and value-of joins them with a space, for
    // example "x 8". With two ascending keys the order is x 8, x 9, y 10, z 11. An untyped @n
    // compares as strings, so "10" < "11" < "8" < "9". A descending second key swaps only the two
    // x entries, while a descending first key gives z, y, x.
    static const struct {
        const char* what;
        const char* keys; // the merge-key elements of each source
        const char* want;
    } kCases[] = {
        {"two keys, both ascending", "<xsl:merge-key select='string(@k)'/>"
                                     "<xsl:merge-key select='string(@n)'/>",
         "<k>x 8</k><k>x 9</k><k>y 10</k><k>z 11</k>"},
        {"an integer key", "<xsl:merge-key select='xs:integer(@n)'/>",
         "<k>8</k><k>9</k><k>10</k><k>11</k>"},
        {"a number key", "<xsl:merge-key select='number(@n)'/>",
         "<k>8</k><k>9</k><k>10</k><k>11</k>"},
        {"an untyped key compares as a string", "<xsl:merge-key select='@n'/>",
         "<k>10</k><k>11</k><k>8</k><k>9</k>"},
        {"the second key descending", "<xsl:merge-key select='string(@k)'/>"
                                      "<xsl:merge-key select='xs:integer(@n)' "
                                      "order='descending'/>",
         "<k>x 9</k><k>x 8</k><k>y 10</k><k>z 11</k>"},
        {"the first key descending", "<xsl:merge-key select='string(@k)' order='descending'/>"
                                     "<xsl:merge-key select='xs:integer(@n)'/>",
         "<k>z 11</k><k>y 10</k><k>x 8</k><k>x 9</k>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // The same merge-key text is pasted into both sources, so A and B always sort by identical
        // keys.
        const std::string keys = c.keys;
        const std::string body =
            "<xsl:merge><xsl:merge-source select='//a'>" + keys +
            "</xsl:merge-source><xsl:merge-source select='//b'>" + keys +
            "</xsl:merge-source><xsl:merge-action><k><xsl:value-of select='current-merge-key()'/>"
            "</k></xsl:merge-action></xsl:merge>";
        // Binding xs lets the keys use xs:integer. Excluding the prefix keeps xs from being
        // declared on the written k elements.
        const std::string sheet_text =
            root_rule(body, "<xsl:output omit-xml-declaration='yes'/>",
                      "version=\"3.0\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                      "exclude-result-prefixes=\"xs\"");
        const std::string source =
            "<r><a n='9' k='x'/><a n='10' k='y'/><b n='8' k='x'/><b n='11' k='z'/></r>";
        EXPECT_EQ(apply_string(sheet_text, source), c.want);
        // the tree the apply call gives serializes too
        EXPECT_EQ(apply_text(sheet_text, source, nullptr, 0, true), c.want);
    }
}

// What current-group() and its kin show inside each body.
TEST_F(XsltGroupingTest, CurrentGroupAndKey) {
    // Each group writes its grouping key, its size, its position and the number of groups. For
    // starting-with and ending-with there is no grouping key, so k is written empty.
    const std::string show = "<g k='{current-grouping-key()}' n='{count(current-group())}' "
                             "p='{position()}' l='{last()}'/>";
    static const struct {
        const char* what;
        const char* grouping;
        const char* source;
        const char* want;
    } kCases[] = {
        {"group-by", "select='//i' group-by='@k'", "<r><i k='b'/><i k='a'/><i k='b'/></r>",
         "<g k=\"b\" n=\"2\" p=\"1\" l=\"2\"/><g k=\"a\" n=\"1\" p=\"2\" l=\"2\"/>"},
        {"group-adjacent", "select='//j' group-adjacent='@k'",
         "<r><j k='a'/><j k='a'/><j k='b'/><j k='a'/></r>",
         "<g k=\"a\" n=\"2\" p=\"1\" l=\"3\"/><g k=\"b\" n=\"1\" p=\"2\" l=\"3\"/>"
         "<g k=\"a\" n=\"1\" p=\"3\" l=\"3\"/>"},
        {"group-starting-with: no key", "select='/r/*' group-starting-with='h'",
         "<r><h/><p/><p/><h/><p/></r>",
         "<g k=\"\" n=\"3\" p=\"1\" l=\"2\"/><g k=\"\" n=\"2\" p=\"2\" l=\"2\"/>"},
        {"group-ending-with", "select='/r/*' group-ending-with='e'", "<r><p/><p/><e/><p/></r>",
         "<g k=\"\" n=\"3\" p=\"1\" l=\"2\"/><g k=\"\" n=\"1\" p=\"2\" l=\"2\"/>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Worked trace: starting with h over h, p, p, h, p gives groups of 3 and 2. Adjacent
        // grouping over a, a, b, a gives three groups, with the last a counted separately.
        EXPECT_EQ(run(std::string("<xsl:for-each-group ") + c.grouping + ">" + show +
                          "</xsl:for-each-group>",
                      c.source),
                  c.want);
    }
    // groups sorted by their key, the group current while the sort key is evaluated
    EXPECT_EQ(run("<xsl:for-each-group select='//i' group-by='@k'>"
                  "<xsl:sort select='current-grouping-key()'/>" +
                      show + "</xsl:for-each-group>",
                  "<r><i k='b'/><i k='a'/><i k='b'/></r>"),
              "<g k=\"a\" n=\"1\" p=\"1\" l=\"2\"/><g k=\"b\" n=\"2\" p=\"2\" l=\"2\"/>");
    // The groups are a with 1 item and b with 2 items, so sorting by size in descending order
    // writes b before a.
    EXPECT_EQ(run("<xsl:for-each-group select='//i' group-by='@k'>"
                  "<xsl:sort select='count(current-group())' order='descending'/>"
                  "<g k='{current-grouping-key()}'/></xsl:for-each-group>",
                  "<r><i k='a'/><i k='b'/><i k='b'/></r>"),
              "<g k=\"b\"/><g k=\"a\"/>");
}

// Keys 1, 2 and 3 get groups of sizes 1, 1 and 2. current-merge-group('B') counts only the members
// that came from source B, which gives 0, 1 and 1.
TEST_F(XsltGroupingTest, CurrentMergeGroup) {
    EXPECT_EQ(run("<xsl:merge><xsl:merge-source name='A' select='//a/v'>"
                  "<xsl:merge-key select='.'/></xsl:merge-source>"
                  "<xsl:merge-source name='B' select='//b/v'>"
                  "<xsl:merge-key select='.'/></xsl:merge-source>"
                  "<xsl:merge-action><m k='{current-merge-key()}' "
                  "n='{count(current-merge-group())}' "
                  "b=\"{count(current-merge-group('B'))}\"/></xsl:merge-action></xsl:merge>",
                  "<r><a><v>1</v><v>3</v></a><b><v>2</v><v>3</v></b></r>"),
              "<m k=\"1\" n=\"1\" b=\"0\"/><m k=\"2\" n=\"1\" b=\"1\"/>"
              "<m k=\"3\" n=\"2\" b=\"1\"/>");
}

} // namespace
