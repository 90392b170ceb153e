// Import precedence from the import tree: a module ranks above every module it imports and below
// the modules imported after it, whatever their depth, for template rules, apply-imports,
// next-match and attribute sets.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

// Fixture adding nothing to XsltTest. The import modules come from a ModuleTree made inside each
// test.
class XsltImportPrecedenceTest : public XsltTest {};

// main imports A then B; A imports D; B imports C. From the lowest: D, A, C, B, main.
struct ModuleTree {
    // Temporary directory holding the four module files; each import names a file in it by full
    // path.
    std::filesystem::path dir;
    ModuleTree() {
        // mkdtemp replaces the six X characters in place, so the buffer must be writable.
        char name[] = "/tmp/morvane_imports_XXXXXX";
        dir = mkdtemp(name);
        // A imports D and holds rules for x, y and n plus attribute set s. C holds rival versions
        // of all four, so every row has an A-versus-C contest.
        write("A.xsl", import("D.xsl") + "<xsl:template match='x'>from-A</xsl:template>"
                                         "<xsl:template match='y'>y-A</xsl:template>"
                                         "<xsl:template match='n'>n-A</xsl:template>"
                                         "<xsl:attribute-set name='s'><xsl:attribute name='k'>A"
                                         "</xsl:attribute></xsl:attribute-set>");
        write("B.xsl", import("C.xsl") +
                           "<xsl:template match='z'><b><xsl:apply-imports/></b></xsl:template>");
        write("C.xsl", "<xsl:template match='x'>from-C</xsl:template>"
                       "<xsl:template match='y'>y-C</xsl:template>"
                       "<xsl:template match='n'>n-C</xsl:template>"
                       "<xsl:attribute-set name='s'><xsl:attribute name='k'>C"
                       "</xsl:attribute></xsl:attribute-set>");
        // D is the only module with a rule for z, and it is reachable only through A's import.
        write("D.xsl", "<xsl:template match='z'>z-D</xsl:template>");
    }
    // Removes the directory and every module in it when the tree goes out of scope at the end of
    // the test.
    ~ModuleTree() { std::filesystem::remove_all(dir); }
    std::string import(const std::string& name) const {
        return "<xsl:import href='" + (dir / name).string() + "'/>";
    }
    void write(const std::string& name, const std::string& body) const {
        // Written in binary mode, so the module text reaches the file unchanged.
        std::ofstream(dir / name, std::ios::binary) << sheet(body);
    }
};

TEST_F(XsltImportPrecedenceTest, TheImportTreeDecides) {
    ModuleTree tree;
    const std::string main =
        sheet(tree.import("A.xsl") + tree.import("B.xsl") +
              "<xsl:template match='/'><o><xsl:apply-templates select='r/*'/></o></xsl:template>"
              "<xsl:template match='y'><m><xsl:apply-imports/></m></xsl:template>"
              "<xsl:template match='n'><m><xsl:next-match/></m></xsl:template>"
              "<xsl:template match='s'><e xsl:use-attribute-sets='s'/></xsl:template>");
    // In the z row, B's apply-imports sees only C, which has no z rule. The built-in rule for the
    // empty z writes nothing, giving <b/>, and D's z-D is never reached.
    static const struct {
        const char* what;
        const char* source;
        const char* want;
    } kCases[] = {
        {"template rules: C, imported later, beats A", "<r><x/></r>", "<o>from-C</o>"},
        {"apply-imports from main reaches C first", "<r><y/></r>", "<o><m>y-C</m></o>"},
        {"next-match from main reaches C first", "<r><n/></r>", "<o><m>n-C</m></o>"},
        {"apply-imports from B sees only what B imports", "<r><z/></r>", "<o><b/></o>"},
        {"attribute sets: C's value wins", "<r><s/></r>", "<o><e k=\"C\"/></o>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apply_text(main, c.source), c.want);
    }
}

} // namespace
