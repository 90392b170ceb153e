// Pattern predicates of template rules over nodes of other trees than the source: a temporary
// tree and a document loaded by document() see the run's functions and the caller's
// registrations, as the source's nodes do.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

class XsltPatternDocumentsTest : public XsltTest {};

constexpr const char kSource[] = "<src><a n=\"1\"/><a n=\"2\"/></src>";

// A document beside the test, by absolute path, removed with the object.
struct LoadedDocument {
    std::filesystem::path path;
    LoadedDocument() {
        char name[] = "/tmp/morvane_patterns_XXXXXX";
        path = std::filesystem::path(mkdtemp(name)) / "d.xml";
        std::ofstream(path, std::ios::binary) << kSource;
    }
    ~LoadedDocument() { std::filesystem::remove_all(path.parent_path()); }
};

// Rules for a and for a with the predicate; the rule for "/" applies templates to the a of the
// tree named by `nodes`.
std::string predicate_sheet(const std::string& predicate, const std::string& nodes) {
    return sheet("<xsl:key name=\"k\" match=\"a\" use=\"@n\"/>"
                 "<xsl:template match=\"/\"><xsl:variable name=\"t\"><r><a n=\"1\"/><a n=\"2\"/>"
                 "</r></xsl:variable><out><xsl:apply-templates select=\"" +
                     nodes +
                     "\"/></out></xsl:template>"
                     "<xsl:template match=\"a[" +
                     predicate + "]\">Y</xsl:template><xsl:template match=\"a\">N</xsl:template>",
                 "version=\"2.0\" xmlns:exsl=\"http://exslt.org/common\" "
                 "exclude-result-prefixes=\"exsl\"");
}

TEST_F(XsltPatternDocumentsTest, PredicatesSeeTheRunsFunctionsInEveryTree) {
    LoadedDocument loaded;
    const std::string trees[][2] = {
        {"temporary tree", "exsl:node-set($t)/r/a"},
        {"document()", "document('" + loaded.path.string() + "')/src/a"},
        {"source", "/src/a"},
    };
    static const struct {
        const char* predicate;
        const char* want;
    } kPredicates[] = {
        {"key('k', @n)", "<out>YY</out>"},
        {"key('k', '2') is .", "<out>NY</out>"},
        {"generate-id() != ''", "<out>YY</out>"},
        {"current()/@n = '2'", "<out>NY</out>"},
        {"system-property('xsl:vendor') = 'morvane'", "<out>YY</out>"},
    };
    for (const auto& tree : trees) {
        for (const auto& p : kPredicates) {
            SCOPED_TRACE(tree[0] + std::string(": ") + p.predicate);
            EXPECT_EQ(apply_text(predicate_sheet(p.predicate, tree[1]), kSource), p.want);
        }
    }
}

int g_refusals = 0;

char* refuse(const char**, int, void*) {
    ++g_refusals;
    return nullptr;
}

// A function the caller replaced on the source is replaced for a predicate over a temporary
// tree too: the refusal makes the predicate fail, so the plain rule is taken, and the file is
// never looked for.
TEST_F(XsltPatternDocumentsTest, CallersRefusalHoldsForTemporaryTrees) {
    Compiled c(predicate_sheet("unparsed-text-available('secret.txt')", "$t/r/a | /src/a"));
    ASSERT_NE(c.handle, nullptr);
    MorvaneDocument* src = morvane_parse_string(kSource, std::strlen(kSource), nullptr);
    ASSERT_NE(src, nullptr);
    ASSERT_EQ(morvane_xpath_register_function(src, "unparsed-text-available", refuse, nullptr), 0);
    g_refusals = 0;
    char* out = morvane_xslt_apply_string(c.handle, src);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "<?xml version=\"1.0\"?>\n<out>NNNN</out>");
    EXPECT_EQ(g_refusals, 4);
    morvane_free_string(out);
    morvane_document_free(src);
}

} // namespace
