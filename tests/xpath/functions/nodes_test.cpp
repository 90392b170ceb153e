// The core node functions through morvane_xpath_eval: names of every node kind with and
// without an argument, id() over tokens, node-sets and DTD-declared IDs, and lang().
#include <string>

#include <gtest/gtest.h>

#include "functions/functions_test_support.h"

namespace {

using functions_test::Case;

class NodeFunctions : public functions_test::FunctionsTest {};

// Each node is asked once through an argument and once as the context node: the two forms
// must agree.
TEST_F(NodeFunctions, NamesOfEveryKind) {
    MorvaneDocument* d = parse("<r xmlns:p='urn:p' xmlns='urn:d'><p:e p:x='1' y='2'>t</p:e>"
                               "<?target data?><!--c--><plain/></r>");
    const struct {
        const char* node;
        const char* local;
        const char* name;
        const char* uri;
    } cases[] = {
        {"/*/*[1]", "e", "p:e", "urn:p"},
        {"/*/*[1]/@*[1]", "x", "p:x", "urn:p"},
        {"/*/*[1]/@*[2]", "y", "y", ""},
        {"/*/*[2]", "plain", "plain", "urn:d"},
        {"/*/processing-instruction()", "target", "target", ""},
        {"/*/comment()", "", "", ""},
        {"/*/*[1]/text()", "", "", ""},
        {"/", "", "", ""},
        // a namespace node is named by its prefix and lies in no namespace
        {"/*/namespace::*[. = 'urn:p']", "p", "p", ""},
        {"/*/namespace::*[. = 'urn:d']", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        const std::string n(c.node);
        EXPECT_EQ(eval(d, "local-name(" + n + ")"), c.local);
        EXPECT_EQ(eval(d, "name(" + n + ")"), c.name);
        EXPECT_EQ(eval(d, "namespace-uri(" + n + ")"), c.uri);
        EXPECT_EQ(eval(d, "local-name()", n), c.local);
        EXPECT_EQ(eval(d, "name()", n), c.name);
        EXPECT_EQ(eval(d, "namespace-uri()", n), c.uri);
    }
    // no node, and a value that is no node-set: the empty text
    EXPECT_EQ(eval(d, "name(/*/none)"), "");
    EXPECT_EQ(eval(d, "local-name(1)"), "");
    // the first node of the set is the one named
    EXPECT_EQ(eval(d, "name(//@*)"), "p:x");
}

TEST_F(NodeFunctions, IdFindsEachElementOnceInDocumentOrder) {
    MorvaneDocument* d = parse("<r><e id='a'/><e id='b'/><ref to='b'/><ref to='a'/><x xml:id='c'/>"
                               "<e name='a'/><deep><e id='d'>a b</e></deep></r>");
    const Case cases[] = {
        {"id('a')/@id", "(@id=a)"},
        {"id('a a')/@id", "(@id=a)"},
        {"id('b a')/@id", "(@id=a @id=b)"},
        {"id(' \tb\n\ra ')/@id", "(@id=a @id=b)"},
        {"id(//ref/@to)/@id", "(@id=a @id=b)"},
        {"id(//ref)", "()"}, // the refs have no text
        {"id('c')", "(x)"},
        {"id('d')", "(e)"},
        {"id(//e[@id='d'])/@id", "(@id=a @id=b)"}, // tokens from the node's text
        {"id('zz')", "()"},
        {"id('')", "()"},
        {"count(id('a b c d'))", "4"},
        {"id(1)", "()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(d, c.expr), c.want);
    }
}

TEST_F(NodeFunctions, IdReadsAttributesDeclaredAsId) {
    MorvaneDocument* d = parse("<!DOCTYPE r [<!ATTLIST e key ID #IMPLIED>"
                               "<!ATTLIST p:e key ID #IMPLIED>]>"
                               "<r xmlns:p='urn:p'><e key='k1'/><f key='k2'/><p:e key='k3'/>"
                               "<e id='k4'/></r>");
    const Case cases[] = {
        {"id('k1')/@key", "(@key=k1)"},    {"id('k2')", "()"}, // undeclared on f
        {"name(id('k3'))", "p:e"},         {"id('k4')/@id", "(@id=k4)"},
        {"count(id('k1 k2 k3 k4'))", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(d, c.expr), c.want);
    }
}

// The nearest xml:lang decides, even when it is empty (XPath 1.0 section 4.3).
TEST_F(NodeFunctions, Lang) {
    const struct {
        const char* xml;
        const char* at;
        const char* expr;
        const char* want;
    } cases[] = {
        {"<r xml:lang='EN-us'><a/></r>", "//a", "lang('en')", "true"},
        {"<r xml:lang='EN-us'><a/></r>", "//a", "lang('en-US')", "true"},
        {"<r xml:lang='EN-us'><a/></r>", "//a", "lang('us')", "false"},
        {"<r xml:lang='en'><a/></r>", "//a", "lang('en-us')", "false"},
        {"<r lang='en'><a/></r>", "//a", "lang('EN')", "true"},
        {"<r xml:lang='english'><a/></r>", "//a", "lang('en')", "false"},
        {"<r xml:lang='en'><a xml:lang=''/></r>", "//a", "lang('en')", "false"},
        {"<r xml:lang='de'><a xml:lang='en'><b/></a></r>", "//b", "lang('en')", "true"},
        {"<r xml:lang='en'><!--c--></r>", "//comment()", "lang('en')", "true"},
        {"<r xml:lang='en'><a x='1'/></r>", "//@x", "lang('en')", "true"},
        {"<r xml:lang='en'>t</r>", "//text()", "lang('en')", "true"},
        {"<r><a/></r>", "//a", "lang('en')", "false"},
        {"<r p:lang='en' xmlns:p='urn:p'/>", "/r", "lang('en')", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.xml) + " at " + c.at);
        EXPECT_EQ(eval(parse(c.xml), c.expr, c.at), c.want);
    }
}

} // namespace
