// xsl:result-document: the file its href template names, made with its directories, written as
// UTF-8 XML with a declaration and the character maps; a file that cannot be written fails the
// transformation.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../xslt_test_support.h"

namespace {

using xslt_test::apply_string;
using xslt_test::root_rule;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "(missing)";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh directory under /tmp, removed with what it holds when the test ends.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/morvane_rd_XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

class ResultDocument : public xslt_test::XsltTest {};

TEST_F(ResultDocument, WritesTheFileItsHrefTemplateNames) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string stylesheet = root_rule(
        "<main>m</main>"
        "<xsl:result-document href=\"{$d}/a/b.xml\"><side a=\"x\">x\xC3\xA9<xsl:value-of "
        "select=\"count(/doc)\"/></side></xsl:result-document>",
        "<xsl:param name=\"d\"/>"
        "<xsl:output method=\"text\" encoding=\"US-ASCII\" use-character-maps=\"m\"/>"
        "<xsl:character-map name=\"m\"><xsl:output-character character=\"x\" string=\"X\"/>"
        "</xsl:character-map>");
    const std::string d = "'" + dir.path + "'";
    const MorvaneXsltParam params[] = {{"d", d.c_str()}};
    // The main result holds none of the secondary document's output.
    EXPECT_EQ(apply_string(stylesheet, "<doc/>", params, 1), "m");
    // UTF-8 XML with a declaration whatever xsl:output says, the character maps applied.
    EXPECT_EQ(read_file(dir.path + "/a/b.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><side a=\"X\">X\xC3\xA9"
              "1</side>");

    // A second run replaces the file.
    const std::string again =
        root_rule("<xsl:result-document href=\"{$d}/a/b.xml\"><new/></xsl:result-document><m/>",
                  "<xsl:param name=\"d\"/>");
    EXPECT_EQ(apply_string(again, "<doc/>", params, 1), "<?xml version=\"1.0\"?>\n<m/>");
    EXPECT_EQ(read_file(dir.path + "/a/b.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><new/>");
}

TEST_F(ResultDocument, AFileThatCannotBeWrittenFailsTheTransformation) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::ofstream(dir.path + "/f.txt") << "plain file";
    const std::string stylesheet =
        root_rule("<xsl:result-document href=\"{$d}/f.txt/x.xml\"><x/></xsl:result-document><m/>",
                  "<xsl:param name=\"d\"/>");
    const std::string d = "'" + dir.path + "'";
    const MorvaneXsltParam params[] = {{"d", d.c_str()}};
    EXPECT_EQ(apply_string(stylesheet, "<doc/>", params, 1), "(null)");
    EXPECT_EQ(xslt_test::apply_text(stylesheet, "<doc/>", params, 1), "(null)");
    EXPECT_EQ(read_file(dir.path + "/f.txt"), "plain file");
    // An href that expands to nothing names no file.
    EXPECT_EQ(apply_string(root_rule("<xsl:result-document href=\"{''}\"><x/></xsl:result-document>"
                                     "<m/>"),
                           "<doc/>"),
              "(null)");

    // xsl:try catches it, and the message names the path.
    const std::string caught = root_rule(
        "<m><xsl:try><xsl:result-document href=\"{$d}/f.txt/x.xml\"><x/></xsl:result-document>"
        "<xsl:catch><xsl:value-of select=\"$err:description\"/></xsl:catch></xsl:try></m>",
        "<xsl:param name=\"d\"/>",
        "version=\"3.0\" xmlns:err=\"http://www.w3.org/2005/xqt-errors\"");
    const std::string text = apply_string(caught, "<doc/>", params, 1);
    EXPECT_NE(text.find(dir.path + "/f.txt/x.xml"), std::string::npos) << text;
}

} // namespace
