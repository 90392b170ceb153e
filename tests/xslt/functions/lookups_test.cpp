// key() and the accumulator functions through a whole transformation: whole-string key values,
// one index per document, keys of a namespace, Muenchian grouping, and accumulator values before
// and after each node with the errors of asking where no value can be given.
#include <string>

#include "core/dom/element_index.h"
#include "support/temp_file.h"
#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

class XsltLookupTest : public XsltTest {};

constexpr const char kPeople[] = "<r><p n='John Smith' id='1'/><p n='John' id='2'/>"
                                 "<p n='Ann Lee' id='3'/><q ref='Ann Lee'/><q ref='John'/></r>";

// The ids of the nodes an expression finds, each followed by a space.
std::string ids(const std::string& expression, const std::string& keys) {
    return text_of("<xsl:for-each select=\"" + expression +
                       "\"><xsl:value-of select='@id'/><xsl:text> </xsl:text></xsl:for-each>",
                   kPeople, keys);
}

TEST_F(XsltLookupTest, KeyValuesAreWholeStrings) {
    const std::string k = "<xsl:key name='k' match='p' use='@n'/>";
    static const struct {
        const char* expression;
        const char* want;
    } kCases[] = {
        {"key('k', 'John Smith')", "1 "}, {"key('k', 'John')", "2 "}, {"key('k', 'Smith')", ""},
        {"key('k', //q/@ref)", "2 3 "}, // document order, whatever the order of the values
        {"key('none', 'x')", ""},
        // a number predicate keeps the one item at its position
        {"key('k', //q/@ref)[2]", "3 "},
        {"key('k', //q/@ref)[1.5]", ""},
        {"key('k', //q/@ref)[3]", ""},
        {"key('k', //q/@ref)[0]", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(ids(c.expression, k), c.want);
    }
}

TEST_F(XsltLookupTest, KeysOfOneNameAndSeveralValues) {
    // two declarations of one name both index; a node found twice is listed once
    EXPECT_EQ(ids("key('k', ('John', 'Ann Lee', '2'))",
                  "<xsl:key name='k' match='p' use='@n'/><xsl:key name='k' match='p' use='@id'/>"),
              "2 3 ");
    // a use value that is a sequence indexes the node under each item
    EXPECT_EQ(ids("key('k', 'x2')", "<xsl:key name='k' match='p' use='(@n, concat(\"x\", @id))'/>"),
              "2 ");
}

// A key's nodes come from a walk over the tree on a document queried for the first time, and
// from the document's element index once one exists; both must find the same nodes in the same
// order, with the patterns still deciding which elements of the name count.
TEST_F(XsltLookupTest, KeysReadFromTheElementIndexFindWhatTheWalkFinds) {
    const std::string source = "<r xmlns:x='urn:x'><p id='1' c='a'/><x:p id='2' c='a'/>"
                               "<s><p id='3' c='b'/><q id='4' c='a'/></s><p id='5' c='a'/>"
                               "<q id='6' c='a'><p id='7' c='a'/></q></r>";
    static const struct {
        const char* match;
        const char* want;
    } kCases[] = {
        {"p", "1 5 7 "},                   // not the element of another namespace
        {"s/q | q/p", "4 7 "},             // two names merged into document order
        {"p[@id &gt; 2] | s/*", "4 5 7 "}, // a predicate, and a wildcard (the walk again)
        {"q|p", "1 4 5 6 7 "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.match);
        const std::string text = root_rule("<xsl:for-each select=\"key('k', 'a')\">"
                                           "<xsl:value-of select='@id'/><xsl:text> </xsl:text>"
                                           "</xsl:for-each>",
                                           std::string("<xsl:output method='text'/>"
                                                       "<xsl:key name='k' use='@c' match='") +
                                               c.match + "'/>");
        Compiled sheet_handle(text);
        ASSERT_NE(sheet_handle.handle, nullptr);
        MorvaneDocument* doc = morvane_parse_string(source.data(), source.size(), nullptr);
        ASSERT_NE(doc, nullptr);
        for (const char* road : {"walk", "element index"}) {
            SCOPED_TRACE(road);
            char* out = morvane_xslt_apply_string(sheet_handle.handle, doc);
            EXPECT_STREQ(out, c.want);
            morvane_free_string(out);
            // the second request for the index builds it; the next run reads it
            while (!morvane::element_index_obtain(doc)) {
            }
        }
        morvane_document_free(doc);
    }
}

TEST_F(XsltLookupTest, KeyAnswersFromTheContextDocument) {
    morvane_test::TempFile lookup("<l><p n='x' id='L1'/></l>");
    EXPECT_EQ(text_of("<xsl:for-each select=\"document('" + lookup.path +
                          "')/l\"><xsl:value-of select=\"key('k', 'x')/@id\"/></xsl:for-each>"
                          "<xsl:value-of select=\"count(key('k', 'x'))\"/>",
                      "<r><p n='x' id='S1'/></r>", "<xsl:key name='k' match='p' use='@n'/>"),
              "L11");
}

TEST_F(XsltLookupTest, KeyOnATemporaryTree) {
    EXPECT_EQ(text_of("<xsl:variable name='t'><p n='a' id='T1'/></xsl:variable>"
                      "<xsl:for-each select='$t'><xsl:value-of select=\"key('k', 'a')/@id\"/>"
                      "</xsl:for-each><xsl:value-of select=\"key('k', 'a')/@id\"/>",
                      "<r><p n='a' id='S1'/></r>", "<xsl:key name='k' match='p' use='@n'/>",
                      "version=\"2.0\""),
              "T1S1");
}

TEST_F(XsltLookupTest, KeyPatternUsesItsNamespaces) {
    EXPECT_EQ(text_of("<xsl:value-of select=\"count(key('k', '1'))\"/>",
                      "<r xmlns='urn:x'><p id='1'/></r>",
                      "<xsl:key name='k' match='x:p' use='@id'/>",
                      "version=\"1.0\" xmlns:x=\"urn:x\""),
              "1");
}

// Key names are qualified names: prefixes bound to one namespace name one key.
TEST_F(XsltLookupTest, KeyNamesCompareByNamespace) {
    static const struct {
        const char* name;
        const char* want;
    } kCases[] = {
        {"a:k", "2"}, {"b:k", "2"}, {"c:k", "0"}, {"k", "1"}, {"z:k", "0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            text_of(std::string("<xsl:value-of select=\"count(key('") + c.name + "', 'x'))\"/>",
                    "<r><p n='x'/><q n='x'/></r>",
                    "<xsl:key name='a:k' match='p' use='@n'/>"
                    "<xsl:key name='b:k' match='q' use='@n'/>"
                    "<xsl:key name='k' match='p' use='@n'/>",
                    "version=\"1.0\" xmlns:a=\"urn:k\" xmlns:b=\"urn:k\" "
                    "xmlns:c=\"urn:other\""),
            c.want);
    }
}

TEST_F(XsltLookupTest, MuenchianGrouping) {
    EXPECT_EQ(apply_string(root_rule("<xsl:for-each select=\"//i[generate-id() = "
                                     "generate-id(key('c', @c)[1])]\"><g c='{@c}' "
                                     "n=\"{count(key('c', @c))}\"/></xsl:for-each>",
                                     "<xsl:output omit-xml-declaration='yes'/>"
                                     "<xsl:key name='c' match='i' use='@c'/>"),
                           "<r><i c='New York'/><i c='Paris'/><i c='New York'/></r>"),
              "<g c=\"New York\" n=\"2\"/><g c=\"Paris\" n=\"1\"/>");
}

// An accumulator counting i elements, read before and after each i.
std::string counted(const std::string& mode, const std::string& rule_select = "$value + 1",
                    const std::string& select = "//i") {
    return text_of("<xsl:for-each select='" + select +
                       "'><xsl:value-of select=\"concat(accumulator-before('c'), '/', "
                       "accumulator-after('c'))\"/><xsl:text> </xsl:text></xsl:for-each>",
                   "<r><i/><i a='1'><i/></i></r>",
                   "<xsl:accumulator name='c' initial-value='0'><xsl:accumulator-rule match='i' "
                   "select='" +
                       rule_select + "'/></xsl:accumulator>" + mode,
                   "version=\"3.0\"");
}

TEST_F(XsltLookupTest, AccumulatorBeforeAndAfter) {
    EXPECT_EQ(counted("<xsl:mode use-accumulators='#all'/>"), "1/1 2/3 3/3 ");
    EXPECT_EQ(counted("<xsl:mode use-accumulators='c'/>"), "1/1 2/3 3/3 ");
    // a later rule of the same phase wins
    EXPECT_EQ(text_of("<xsl:for-each select='//i'><xsl:value-of "
                      "select=\"concat(accumulator-before('c'), ' ', accumulator-after('c'))\"/>"
                      "</xsl:for-each>",
                      "<r><i/></r>",
                      "<xsl:mode use-accumulators='#all'/>"
                      "<xsl:accumulator name='c' initial-value='0'>"
                      "<xsl:accumulator-rule match='*' select='$value + 1'/>"
                      "<xsl:accumulator-rule match='i' select='$value + 10'/>"
                      "<xsl:accumulator-rule match='i' phase='end' select='-$value'/>"
                      "</xsl:accumulator>",
                      "version=\"3.0\""),
              "11 -11");
}

TEST_F(XsltLookupTest, AccumulatorErrors) {
    // not named in the unnamed mode's use-accumulators: no value on the source
    EXPECT_EQ(counted(""), "(null)");
    EXPECT_EQ(counted("<xsl:mode use-accumulators='other'/>"), "(null)");
    // a rule that reads its own accumulator
    EXPECT_EQ(counted("<xsl:mode use-accumulators='#all'/>", "accumulator-before(\"c\")"),
              "(null)");
    // an attribute as context item, an undeclared name
    EXPECT_EQ(counted("<xsl:mode use-accumulators='#all'/>", "$value + 1", "//@a"), "(null)");
    EXPECT_EQ(text_of("<xsl:value-of select=\"accumulator-before('none')\"/>", "<r/>", "",
                      "version=\"3.0\""),
              "(null)");
}

TEST_F(XsltLookupTest, AccumulatorOnALoadedDocumentNeedsNoMode) {
    morvane_test::TempFile other("<r><i/><i><i/></i></r>");
    EXPECT_EQ(counted("", "$value + 1", "document(\"" + other.path + "\")//i"), "1/1 2/3 3/3 ");
}

} // namespace
