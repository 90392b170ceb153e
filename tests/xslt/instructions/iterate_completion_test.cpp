// xsl:on-completion runs when xsl:iterate has taken every item, also when there was none: the
// parameters get their initial values and the completion sees them; an iteration ended by
// xsl:break does not complete.
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

class XsltIterateCompletionTest : public XsltTest {};

TEST_F(XsltIterateCompletionTest, CompletionRunsUnlessBroken) {
    static const struct {
        const char* name;
        const char* select;
        const char* body;
        const char* want;
    } kCases[] = {
        {"an empty selection", "//nothing", "<i/>", "<out><done n=\"0\"/></out>"},
        {"an empty sequence", "()", "<i/>", "<out><done n=\"0\"/></out>"},
        {"every item taken", "//a", "<i/><xsl:next-iteration><xsl:with-param name='n' "
                                   "select='$n + 1'/></xsl:next-iteration>",
         "<out><i/><i/><done n=\"2\"/></out>"},
        {"ended by xsl:break", "//a", "<i/><xsl:break/>", "<out><i/></out>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apply_text(root_rule(std::string("<out><xsl:iterate select='") + c.select +
                                           "'><xsl:param name='n' select='0'/>"
                                           "<xsl:on-completion><done n='{$n}'/>"
                                           "</xsl:on-completion>" +
                                           c.body + "</xsl:iterate></out>",
                                       "", "version=\"3.0\""),
                             "<src><a n='1'/><a n='2'/></src>"),
                  c.want);
    }
}

} // namespace
