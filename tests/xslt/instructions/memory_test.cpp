// Running out of memory anywhere in a transformation that copies, computes nodes and catches a
// failure: every allocation in turn fails, and each run ends without a crash and without
// leaving a block behind; a run that gives a result gives the whole result, nothing left out.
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
    const int64_t before = morvane_test::total_allocations();
    first = morvane_xslt_apply(c.handle, doc);
    const int64_t count = morvane_test::total_allocations() - before;
    morvane_document_free(first);
    ASSERT_GT(count, 50);
    for (int64_t n = 0; n < count; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << count << " fails");
        const int64_t live = morvane_test::live_blocks();
        morvane_test::set_fail_after(n);
        MorvaneDocument* out = morvane_xslt_apply(c.handle, doc);
        morvane_test::set_fail_after(-1);
        if (out) {
            EXPECT_EQ(serialize_top_level(out), whole);
        }
        morvane_document_free(out);
        ASSERT_EQ(morvane_test::live_blocks(), live);
    }
    morvane_document_free(doc);
}

} // namespace
