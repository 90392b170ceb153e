// One compiled stylesheet serving runs on two threads at once: a recursive rule whose xsl:try
// catches a failure at every level writes nothing into the shared stylesheet, so both threads
// get the same result every time (the ThreadSanitizer stage runs this test too).
#include <string>
#include <thread>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

class XsltThreads : public XsltTest {};

TEST_F(XsltThreads, TwoThreadsShareAStylesheetWithARecursiveTry) {
    const std::string text = sheet(
        "<xsl:template match=\"/\"><out><xsl:apply-templates select=\"*\"/></out></xsl:template>"
        "<xsl:template match=\"*\"><xsl:try><e n=\"{name()}\"><xsl:apply-templates select=\"*\"/>"
        "<xsl:value-of select=\"$missing\"/></e><xsl:catch><c n=\"{name()}\">"
        "<xsl:apply-templates select=\"*\"/></c></xsl:catch></xsl:try></xsl:template>",
        "version=\"3.0\"");
    Compiled c(text);
    ASSERT_NE(c.handle, nullptr);
    const std::string source = "<a><b><c/></b><d/></a>";
    const std::string want = "<out><c n=\"a\"><c n=\"b\"><c n=\"c\"/></c><c n=\"d\"/></c></out>";
    auto work = [&](std::string* first_difference) {
        for (int i = 0; i < 1000; ++i) {
            MorvaneDocument* doc = morvane_parse_string(source.data(), source.size(), nullptr);
            MorvaneDocument* out = doc ? morvane_xslt_apply(c.handle, doc) : nullptr;
            char* s = out ? morvane_document_serialize(out, nullptr) : nullptr;
            const std::string got = s ? s : "(null)";
            morvane_free_string(s);
            morvane_document_free(out);
            morvane_document_free(doc);
            if (got != want && first_difference->empty()) *first_difference = got;
        }
        morvane_thread_cleanup();
    };
    std::string first, second;
    std::thread t1(work, &first), t2(work, &second);
    t1.join();
    t2.join();
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
}

} // namespace
