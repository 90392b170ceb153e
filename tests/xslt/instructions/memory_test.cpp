// Running out of memory anywhere in a transformation that copies, computes nodes and catches a
// failure: every allocation in turn fails, and each such run fails, says why and leaves no
// block behind; the runs allowed every allocation give the whole result.
#include <string>

#include "support/leak_check.h"
#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

class XsltMemoryTest : public XsltTest {};

TEST_F(XsltMemoryTest, EveryAllocationMayFail) {
    Compiled c(root_rule(
        "<o><xsl:copy-of select=\"/r\"/><xsl:for-each select=\"//e\"><xsl:copy>"
        "<xsl:attribute name=\"a\" namespace=\"urn:n\">v</xsl:attribute>"
        "<xsl:attribute name=\"q:b\" namespace=\"urn:other\">w</xsl:attribute>"
        "<xsl:attribute name=\"lang\" namespace=\"http://www.w3.org/XML/1998/namespace\">en"
        "</xsl:attribute><xsl:copy-of select=\"@*\"/></xsl:copy>"
        "</xsl:for-each><xsl:element name=\"q:x\"><xsl:comment>a--b</xsl:comment></xsl:element>"
        "<xsl:try><p/><xsl:value-of select=\"$nope\"/><xsl:catch><xsl:sequence "
        "select=\"(1, 2)\"/></xsl:catch></xsl:try></o>",
        "<xsl:strip-space elements=\"*\"/>",
        "version=\"3.0\" xmlns:q=\"urn:q\" exclude-result-prefixes=\"q\""));
    ASSERT_NE(c.handle, nullptr);
    const std::string source = "<r xmlns:x=\"u\"> <e x:k=\"1\">t</e> <e/> </r>";
    MorvaneDocument* doc = morvane_parse_string(source.data(), source.size(), nullptr);
    ASSERT_NE(doc, nullptr);
    MorvaneDocument* first = morvane_xslt_apply(c.handle, doc);
    ASSERT_NE(first, nullptr);
    const std::string whole = serialize_top_level(first);
    morvane_document_free(first);
    // every refused allocation fails the run, which says why; nothing is left behind
    const int64_t walked = morvane_test::walk_every_allocation(
        [&] {
            MorvaneDocument* out = morvane_xslt_apply(c.handle, doc);
            morvane_test::FailurePause pause;
            if (!out) {
                EXPECT_STRNE(morvane_last_error(), "");
                return false;
            }
            const std::string got = serialize_top_level(out);
            morvane_document_free(out);
            EXPECT_EQ(got, whole);
            return got == whole;
        });
    EXPECT_GT(walked, 50);
    RecordProperty("allocations", std::to_string(walked));
    morvane_document_free(doc);
}

} // namespace
