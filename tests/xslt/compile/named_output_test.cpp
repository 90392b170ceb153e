// An xsl:output with a name defines a format of its own and leaves the principal output settings
// alone; the unnamed ones still update those settings one after another.
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

class XsltNamedOutputTest : public XsltTest {};

TEST_F(XsltNamedOutputTest, NamedFormatsLeaveThePrincipalOutputAlone) {
    static const struct {
        const char* name;
        const char* declarations;
        const char* want;
    } kCases[] = {
        {"a named text format", "<xsl:output name='t' method='text'/>",
         "<?xml version=\"1.0\"?>\n<out>x<a/></out>"},
        {"a named format between two unnamed ones, which still merge",
         "<xsl:output method='xml' doctype-system='o.dtd'/>"
         "<xsl:output name='t' method='text' indent='no' doctype-system='t.dtd' "
         "omit-xml-declaration='yes'/><xsl:output method='xml' indent='yes'/>",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE out SYSTEM \"o.dtd\">\n<out>x<a/></out>\n"},
        {"a named format after the unnamed one",
         "<xsl:output method='text'/><xsl:output name='x' method='xml'/>", "x"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apply_string(root_rule("<out>x<a/></out>", c.declarations, "version=\"2.0\""),
                               "<r/>"),
                  c.want);
    }
}

} // namespace
