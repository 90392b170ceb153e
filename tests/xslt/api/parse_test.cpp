// Compiling stylesheets through the exported calls: what is refused, files and modules, and
// stylesheets embedded in a document.
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support/temp_file.h"
#include "xslt/xslt_test_support.h"

namespace {

using xslt_test::Compiled;
using xslt_test::sheet;

class XsltParseTest : public xslt_test::XsltTest {};

TEST_F(XsltParseTest, RefusesBrokenStylesheets) {
    static const struct {
        const char* what;
        std::string text;
    } kCases[] = {
        {"expression that does not end",
         sheet("<xsl:template match='/'><xsl:value-of select='1 +'/></xsl:template>")},
        {"empty match", sheet("<xsl:template match=''/>")},
        {"comment without its end inside an expression",
         sheet("<xsl:template match='/'><xsl:value-of select='1 (: c'/></xsl:template>")},
        {"catch outside try", sheet("<xsl:template match='/'><xsl:catch/></xsl:template>")},
        {"import of a missing file", sheet("<xsl:import href='/nonexistent/missing.xsl'/>")},
        {"include of a missing file", sheet("<xsl:include href='/nonexistent/missing.xsl'/>")},
        {"pattern that does not compile", sheet("<xsl:template match='a[' />")},
        {"one bad alternative", sheet("<xsl:template match='a | b/' />")},
        {"bad key use", sheet("<xsl:key name='k' match='a' use='@@'/>")},
        {"bad global", sheet("<xsl:variable name='v' select='('/>")},
        {"bad sort key", sheet("<xsl:template match='/'><xsl:for-each select='*'><xsl:sort "
                               "select='+'/></xsl:for-each></xsl:template>")},
        {"not a stylesheet", "<doc><p/></doc>"},
        {"stylesheet element in another namespace",
         "<xsl:stylesheet xmlns:xsl='urn:other' version='1.0'/>"},
        {"not XML", "<xsl:stylesheet"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        MorvaneXslt* x = morvane_xslt_parse(c.text.data(), c.text.size());
        EXPECT_EQ(x, nullptr);
        morvane_xslt_free(x);
    }
    EXPECT_EQ(morvane_xslt_parse(nullptr, 5), nullptr);
    EXPECT_EQ(morvane_xslt_parse("<a/>", 0), nullptr);
    morvane_xslt_free(nullptr);
}

TEST_F(XsltParseTest, AcceptsWhatOnlyLooksOdd) {
    static const std::string kCases[] = {
        sheet(""),
        // xsl bound to nothing still names the XSLT elements
        "<xsl:transform version='1.0'><xsl:template match='/'/></xsl:transform>",
        // a template with neither match nor name is passed over
        sheet("<xsl:template><xsl:value-of select='.'/></xsl:template>"),
        // an unknown XSLT element compiles to its fallback; an extension element too
        sheet("<xsl:template match='/'><xsl:frobnicate><xsl:fallback>x</xsl:fallback>"
              "</xsl:frobnicate></xsl:template>"),
        // a catch inside try
        sheet("<xsl:template match='/'><xsl:try><p/><xsl:catch/></xsl:try></xsl:template>"),
    };
    for (const std::string& text : kCases) {
        SCOPED_TRACE(text);
        Compiled c(text);
        EXPECT_NE(c.get(), nullptr);
    }
}

TEST_F(XsltParseTest, FilesAndTheirFailures) {
    morvane_test::TempFile empty("");
    EXPECT_EQ(morvane_xslt_parse_file(empty.path.c_str()), nullptr);
    EXPECT_EQ(morvane_xslt_parse_file(nullptr), nullptr);
    EXPECT_EQ(morvane_xslt_parse_file(""), nullptr);
    EXPECT_EQ(morvane_xslt_parse_file("/nonexistent/x.xsl"), nullptr);
    EXPECT_EQ(morvane_xslt_parse_file("/tmp"), nullptr);
    morvane_test::TempFile good(sheet("<xsl:template match='/'><out/></xsl:template>"));
    MorvaneXslt* x = morvane_xslt_parse_file(good.path.c_str());
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->stylesheet->template_count, 1u);
    morvane_xslt_free(x);
}

// A scratch folder that is the current directory while the object lives: module hrefs are
// relative to the current directory.
class ScratchDirectory {
public:
    ScratchDirectory() {
        char name[] = "/tmp/morvane_xslt_XXXXXX";
        path_ = mkdtemp(name);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~ScratchDirectory() {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(path_);
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(path_ / name, std::ios::binary) << text;
    }

private:
    std::filesystem::path path_;
    std::filesystem::path old_;
};

TEST_F(XsltParseTest, IncludeCycleCompilesEachModuleOnce) {
    ScratchDirectory dir;
    // A includes B, B includes A: A is not on the stack as the main module, so its declarations
    // are compiled again inside B, and B's inclusion inside that copy is skipped.
    const std::string a = sheet("<xsl:include href='b.xsl'/><xsl:template name='ta'/>");
    dir.write("a.xsl", a);
    dir.write("b.xsl", sheet("<xsl:include href='a.xsl'/><xsl:template name='tb'/>"));
    MorvaneXslt* x = morvane_xslt_parse_file("a.xsl");
    ASSERT_NE(x, nullptr);
    // ta (inside b's copy of a), tb, ta (main)
    EXPECT_EQ(x->stylesheet->template_count, 3u);
    morvane_xslt_free(x);
}

TEST_F(XsltParseTest, DeepImportsStopAtSixtyFourModules) {
    ScratchDirectory dir;
    // m0 imports m1 ... m64 imports m65, which does not exist: that 65th nested import is
    // skipped, so the missing file is never opened.
    for (int i = 0; i <= 64; ++i) {
        std::string body = "<xsl:import href='m";
        body += std::to_string(i + 1);
        body += ".xsl'/><xsl:template name='t";
        body += std::to_string(i);
        body += "'/>";
        std::string name = "m";
        name += std::to_string(i);
        name += ".xsl";
        dir.write(name, sheet(body));
    }
    const std::string main = sheet("<xsl:import href='m0.xsl'/>");
    Compiled c(main);
    ASSERT_NE(c.get(), nullptr);
    EXPECT_EQ(c.get()->template_count, 64u); // m0 .. m63; m64 was the 65th module
    // import precedence is the depth: m0 is one import down
    const std::string d = c.dump();
    EXPECT_NE(d.find("template position=63 name=\"t0\" depth=1"), std::string::npos) << d;
    EXPECT_NE(d.find("template position=0 name=\"t63\" depth=64"), std::string::npos);
    // with a module missing at depth 3 the whole stylesheet fails
    std::filesystem::remove("m3.xsl");
    Compiled broken(main);
    EXPECT_EQ(broken.get(), nullptr);
}

TEST_F(XsltParseTest, ModuleThatIsNotXmlFails) {
    ScratchDirectory dir;
    dir.write("bad.xsl", "<xsl:stylesheet");
    Compiled c(sheet("<xsl:include href='bad.xsl'/>"));
    EXPECT_EQ(c.get(), nullptr);
}

const char kEmbedded[] = "<?xml-stylesheet type=\"text/xsl\" href=\"#s\"?>"
                         "<doc><xsl:stylesheet id=\"s\" version=\"1.0\" "
                         "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                         "<xsl:template match=\"/\"><out/></xsl:template></xsl:stylesheet></doc>";

TEST_F(XsltParseTest, EmbeddedStylesheet) {
    Compiled found(kEmbedded);
    ASSERT_NE(found.get(), nullptr);
    EXPECT_EQ(found.get()->template_count, 1u);
    static const struct {
        const char* what;
        std::string text;
    } kRefused[] = {
        {"one level deeper", "<?xml-stylesheet type=\"text/xsl\" href=\"#s\"?><doc><wrap>"
                             "<xsl:stylesheet id=\"s\" version=\"1.0\" "
                             "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/></wrap></doc>"},
        {"instruction after the root", "<doc><xsl:stylesheet id=\"s\" version=\"1.0\" "
                                       "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/></doc>"
                                       "<?xml-stylesheet type=\"text/xsl\" href=\"#s\"?>"},
        {"type other than text/xsl",
         "<?xml-stylesheet type=\"text/css\" href=\"#s\"?><doc><xsl:stylesheet id=\"s\" "
         "version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/></doc>"},
        {"href without #",
         "<?xml-stylesheet type=\"text/xsl\" href=\"s\"?><doc><xsl:stylesheet id=\"s\" "
         "version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/></doc>"},
        {"id naming a plain element",
         "<?xml-stylesheet type=\"text/xsl\" href=\"#s\"?><doc><p id=\"s\"/></doc>"},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.what);
        Compiled x(c.text);
        EXPECT_EQ(x.get(), nullptr);
    }
}

TEST_F(XsltParseTest, EmbeddedSearchTakesLaterInstructionsAndLongIds) {
    // the first instruction names nothing; the second names the stylesheet
    const std::string id(200, 'i');
    const std::string text = "<?xml-stylesheet type=\"text/xsl\" href=\"#none\"?>"
                             "<?xml-stylesheet type='text/xsl' href='#" +
                             id +
                             "'?>"
                             "<doc><xsl:stylesheet id=\"" +
                             id +
                             "\" version=\"1.0\" "
                             "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/></doc>";
    Compiled c(text);
    EXPECT_NE(c.get(), nullptr);
    // an id that only shares the first 127 characters names nothing
    std::string other = text;
    other.replace(other.find("id=\"") + 4 + 150, 1, "j");
    Compiled d(other);
    EXPECT_EQ(d.get(), nullptr);
}

} // namespace

namespace {

TEST_F(XsltParseTest, DeepBodiesAreRefusedNotOverflowed) {
    const int saved = morvane_get_max_depth();
    morvane_set_max_depth(100000);
    auto nested = [](int levels) {
        std::string body;
        for (int i = 0; i < levels; ++i) body += "<e>";
        for (int i = 0; i < levels; ++i) body += "</e>";
        return sheet("<xsl:template match='/'>" + body + "</xsl:template>");
    };
    Compiled fits(nested(400));
    EXPECT_NE(fits.get(), nullptr);
    Compiled deep(nested(20000));
    EXPECT_EQ(deep.get(), nullptr);
    morvane_set_max_depth(saved);
}

// A transformation that fails says why in the thread's last error, through both apply calls.
TEST_F(XsltParseTest, FailedRunsLeaveTheirReason) {
    static const struct {
        const char* body;
        const char* reason;
    } kCases[] = {
        {"<o><xsl:value-of select=\"error('boom')\"/></o>", "transformation failed: boom"},
        {"<o><xsl:message terminate=\"yes\">stop</xsl:message></o>",
         "transformation failed: XTMM9000: stop"},
        {"<o><xsl:value-of select=\"$nope\"/></o>",
         "transformation failed: XPath evaluation returned no result: $nope"},
    };
    MorvaneDocument* doc = morvane_parse_string("<r/>", 4, nullptr);
    ASSERT_NE(doc, nullptr);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        const std::string text = sheet("<xsl:template match='/'>" + std::string(c.body) +
                                       "</xsl:template>");
        MorvaneXslt* x = morvane_xslt_parse(text.data(), text.size());
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(morvane_xslt_apply(x, doc), nullptr);
        ASSERT_NE(morvane_last_error(), nullptr);
        EXPECT_EQ(std::string(morvane_last_error()).rfind(c.reason, 0), 0u) << morvane_last_error();
        EXPECT_EQ(morvane_xslt_apply_string(x, doc), nullptr);
        EXPECT_EQ(std::string(morvane_last_error()).rfind(c.reason, 0), 0u) << morvane_last_error();
        morvane_xslt_free(x);
    }
    morvane_document_free(doc);
}

} // namespace
