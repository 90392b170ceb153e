// Relative paths of a stylesheet read from a file: xsl:import and xsl:include hrefs are read from
// the folder of the module that holds them, document() paths from the main module's folder,
// whatever the current directory; a document() that cannot be loaded leaves its reason in the
// source's last error.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

class XsltModulePathsTest : public XsltTest {};

// A folder of modules away from the current directory, removed with the object.
struct ModuleFolder {
    std::filesystem::path dir;
    ModuleFolder() {
        char name[] = "/tmp/morvane_module_paths_XXXXXX";
        dir = mkdtemp(name);
        std::filesystem::create_directories(dir / "one" / "two");
    }
    ~ModuleFolder() { std::filesystem::remove_all(dir); }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
};

// The text of the stylesheet file applied to the source; "(null)" when either call fails.
std::string apply_file(const std::filesystem::path& stylesheet, const std::string& source,
                       std::string* source_error = nullptr) {
    MorvaneXslt* x = morvane_xslt_parse_file(stylesheet.c_str());
    MorvaneDocument* doc = morvane_parse_string(source.data(), source.size(), nullptr);
    std::string out = "(null)";
    if (x && doc) {
        char* text = morvane_xslt_apply_string(x, doc);
        if (text) out = text;
        morvane_free_string(text);
        if (source_error) {
            const char* e = morvane_document_last_error(doc);
            *source_error = e ? e : "";
        }
    }
    morvane_document_free(doc);
    morvane_xslt_free(x);
    return out;
}

TEST_F(XsltModulePathsTest, RelativePathsAreReadFromTheModulesFolder) {
    ModuleFolder f;
    const std::string text = "<xsl:output method='text'/>";
    f.write("A.xsl", sheet("<xsl:template match='x'>from-A</xsl:template>"));
    f.write("B.xsl", sheet("<xsl:import href='C.xsl'/>"));
    f.write("C.xsl", sheet("<xsl:template match='x'>from-C</xsl:template>"));
    f.write("imports.xsl", sheet("<xsl:import href='A.xsl'/><xsl:import href='B.xsl'/>" + text));
    f.write("one/a.xsl", sheet("<xsl:import href='two/b.xsl'/>"
                               "<xsl:template match='x'>a:<xsl:apply-imports/></xsl:template>"));
    f.write("one/two/b.xsl", sheet("<xsl:include href='c.xsl'/>"));
    f.write("one/two/c.xsl", sheet("<xsl:template match='x'>c</xsl:template>"));
    f.write("nested.xsl", sheet("<xsl:import href='one/a.xsl'/>" + text));
    f.write("lookup.xml", "<names><n k='1'>one</n></names>");
    f.write("lookup.xsl",
            sheet(text + "<xsl:template match='/'>"
                         "<xsl:value-of select=\"document('lookup.xml')//n[@k = current()//@n]\"/>"
                         "</xsl:template>"));
    static const struct {
        const char* what;
        const char* stylesheet;
        const char* want;
    } kCases[] = {
        {"imports beside the main module, and one down from B", "imports.xsl", "from-C"},
        {"an import two folders down, including beside itself", "nested.xsl", "a:c"},
        {"document() beside the stylesheet", "lookup.xsl", "one"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apply_file(f.dir / c.stylesheet, "<r><x n='1'/></r>"), c.want);
    }
}

TEST_F(XsltModulePathsTest, DocumentThatCannotBeLoadedLeavesItsReason) {
    ModuleFolder f;
    f.write("broken.xml", "<names>");
    f.write("missing.xsl", sheet("<xsl:output method='text'/><xsl:template match='/'>"
                                 "<xsl:value-of select=\"count(document('missing.xml'))\"/>"
                                 "</xsl:template>"));
    f.write("broken.xsl", sheet("<xsl:output method='text'/><xsl:template match='/'>"
                                "<xsl:value-of select=\"count(document('broken.xml'))\"/>"
                                "</xsl:template>"));
    static const struct {
        const char* stylesheet;
        std::string reason; // what the source's last error starts with
    } kCases[] = {
        {"missing.xsl", "document(): cannot load '" + (f.dir / "missing.xml").string() +
                            "': it cannot be opened"},
        {"broken.xsl", "document(): cannot load '" + (f.dir / "broken.xml").string() + "': "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.stylesheet);
        std::string reason;
        EXPECT_EQ(apply_file(f.dir / c.stylesheet, "<r/>", &reason), "0");
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    }
}

} // namespace
