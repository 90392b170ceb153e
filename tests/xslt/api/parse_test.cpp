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

// A stale message of an earlier failure on this thread, which a refusal must replace.
void leave_a_stale_message() {
    int status = 0;
    // An unclosed "<a>" of three bytes makes the parse fail and set the thread's last error. The
    // ASSERT confirms that a message now exists, so a refusal that set none would show up as the
    // stale text.
    EXPECT_EQ(morvane_parse_string("<a>", 3, &status), nullptr);
    ASSERT_NE(morvane_last_error(), nullptr);
}

// Each refusal leaves a message of its own, naming what was refused (with its XSLT code where
// one applies), never the message of an earlier failure.
TEST_F(XsltParseTest, RefusesBrokenStylesheetsWithTheirOwnMessage) {
    static const struct {
        const char* what;
        std::string text;
        // the code (when there is one) and the reason; the message is "morvane_xslt_parse: ",
        // the code, "stylesheet text", the position when there is one, and the reason
        const char* message;
    } kCases[] = {
        {"expression that does not end",
         sheet("<xsl:template match='/'><xsl:value-of select='1 +'/></xsl:template>"),
         "XPST0003: the select expression '1 +' of xsl:value-of does not compile: "},
        {"empty match", sheet("<xsl:template match=''/>"),
         "XTSE0340: the match pattern of xsl:template is empty"},
        {"comment without its end inside an expression",
         sheet("<xsl:template match='/'><xsl:value-of select='1 (: c'/></xsl:template>"),
         "XPST0003: the select expression '1 (: c' of xsl:value-of does not compile: "},
        {"catch outside try", sheet("<xsl:template match='/'><xsl:catch/></xsl:template>"),
         "XTSE0010: xsl:catch stands outside xsl:try"},
        {"import of a missing file", sheet("<xsl:import href='/nonexistent/missing.xsl'/>"),
         "XTSE0165: xsl:import cannot read '/nonexistent/missing.xsl': "},
        {"include of a missing file", sheet("<xsl:include href='/nonexistent/missing.xsl'/>"),
         "XTSE0165: xsl:include cannot read '/nonexistent/missing.xsl': "},
        {"pattern that does not compile", sheet("<xsl:template match='a[' />"),
         "XTSE0340: the match pattern 'a[' of xsl:template does not compile: "},
        {"one bad alternative", sheet("<xsl:template match='a | b/' />"),
         "XTSE0340: the match pattern 'b/' of xsl:template does not compile: "},
        {"bad key pattern", sheet("<xsl:key name='k' match='a[' use='.'/>"),
         "XTSE0340: the match pattern 'a[' of xsl:key does not compile: "},
        {"bad key use", sheet("<xsl:key name='k' match='a' use='@@'/>"),
         "XPST0003: the use expression '@@' of xsl:key does not compile: "},
        {"bad global", sheet("<xsl:variable name='v' select='('/>"),
         "XPST0003: the select expression '(' of xsl:variable does not compile: "},
        {"bad sort key",
         sheet("<xsl:template match='/'><xsl:for-each select='*'><xsl:sort "
               "select='+'/></xsl:for-each></xsl:template>"),
         "XPST0003: the select expression '+' of xsl:sort does not compile: "},
        {"the first of two faults is told",
         sheet("<xsl:template match=''/><xsl:template match='/'><xsl:catch/></xsl:template>"),
         "XTSE0340: "},
        {"not a stylesheet", "<doc><p/></doc>",
         "XTSE0150: the root element doc is not xsl:stylesheet or xsl:transform and has no "
         "xsl:version attribute"},
        {"stylesheet element in another namespace",
         "<xsl:stylesheet xmlns:xsl='urn:other' version='1.0'/>",
         "XTSE0150: the root element stylesheet (namespace 'urn:other') is not"},
        {"literal result element as the stylesheet",
         "<out xsl:version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'/>",
         "a literal result element as the whole stylesheet (out) is not supported"},
        {"package",
         "<xsl:package version='3.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'/>",
         "xsl:package is not supported"},
        {"another XSLT element as the root",
         "<xsl:template match='/' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'/>",
         "the root element xsl:template is not xsl:stylesheet or xsl:transform"},
        {"not XML", "<xsl:stylesheet", "the stylesheet is not well-formed: XML parse error"},
    };
    // Each row first plants a stale message, so the checks below fail if the refusal left that
    // message in place. Freeing the null handle must be harmless.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        leave_a_stale_message();
        MorvaneXslt* x = morvane_xslt_parse(c.text.data(), c.text.size());
        EXPECT_EQ(x, nullptr);
        morvane_xslt_free(x);
        const char* message = morvane_last_error();
        ASSERT_NE(message, nullptr);
        const std::string want = c.message;
        // A row is taken as coded when its characters at indexes 8 and 9 are ": ", as after an
        // eight-character code. For example, "XPST0003: the select..." gives the code "XPST0003:
        // ", so the message must begin "morvane_xslt_parse: XPST0003: stylesheet text".
        // "xsl:package is not supported" has 'a' at index 8, so its code is empty.
        const bool coded = want.size() >= 10 && want[8] == ':' && want[9] == ' ';
        const std::string code = coded ? want.substr(0, 10) : "";
        EXPECT_EQ(std::string(message).rfind("morvane_xslt_parse: " + code + "stylesheet text", 0),
                  0u)
            << message;
        // The rest of the row only has to appear somewhere later in the message, because a
        // position may come between "stylesheet text" and the reason.
        EXPECT_NE(std::string(message).find(want.substr(code.size())), std::string::npos)
            << message;
    }
    // Empty and null texts are refused before any XML is read, with messages checked whole. The
    // null pointer with length 5 is never read.
    leave_a_stale_message();
    EXPECT_EQ(morvane_xslt_parse("", 0), nullptr);
    EXPECT_STREQ(morvane_last_error(), "morvane_xslt_parse: empty text");
    leave_a_stale_message();
    EXPECT_EQ(morvane_xslt_parse(nullptr, 5), nullptr);
    EXPECT_STREQ(morvane_last_error(), "morvane_xslt_parse: NULL text");
    morvane_xslt_free(nullptr);
}

// The position of a refusal is that of the element at fault, or the parser's in text that is
// not XML; one inside a module names the module.
TEST_F(XsltParseTest, RefusalsTellWhere) {
    const std::string text = "<xsl:stylesheet xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
                             "version='1.0'>\n<xsl:template match='/'>\n\n  <xsl:value-of "
                             "select='1 +'/>\n</xsl:template></xsl:stylesheet>";
    int line = 0, column = 0;
    EXPECT_EQ(morvane_xslt_parse(text.data(), text.size()), nullptr);
    morvane_last_error_position(&line, &column);
    EXPECT_EQ(line, 4);
    EXPECT_GT(column, 0);

    const std::string broken = "<xsl:stylesheet>\n<a></b>";
    EXPECT_EQ(morvane_xslt_parse(broken.data(), broken.size()), nullptr);
    morvane_last_error_position(&line, &column);
    EXPECT_EQ(line, 2);

    morvane_test::TempFile module(sheet("<xsl:template match=''/>"));
    const std::string importing = sheet("<xsl:import href='" + module.path + "'/>");
    EXPECT_EQ(morvane_xslt_parse(importing.data(), importing.size()), nullptr);
    const std::string message = morvane_last_error();
    EXPECT_EQ(message.rfind("morvane_xslt_parse: XTSE0340: " + module.path + ":1:", 0), 0u)
        << message;
}

// Failures met one after another on one thread: each leaves its own code, module, line and
// column (in the text and from morvane_last_error_position), whichever module is at fault. The
// column is the one just past the start tag of the element at fault.
TEST_F(XsltParseTest, EachFailureTellsItsCodeModuleAndLine) {
    morvane_test::TempFile module("<xsl:stylesheet version='1.0' "
                                  "xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>\n"
                                  "<xsl:template match='a'>\n  <xsl:vaule-of select='.'/>"
                                  "</xsl:template></xsl:stylesheet>");
    const std::string head = "<xsl:stylesheet version='1.0' "
                             "xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>\n";
    // Columns are one past the start tag at fault. In row 1, "<xsl:value-of select='1 +'/>" is 28
    // characters, giving column 29. In row 2, the template tag (24) plus "<xsl:catch/>" (12) gives
    // 37. In row 4, "<a/>" gives 5.
    const struct {
        std::string text;
        std::string message; // after "morvane_xslt_parse: "
        int line;
        int column;
    } kCases[] = {
        {head + "<xsl:template match='/'>\n<xsl:value-of select='1 +'/></xsl:template>"
                "</xsl:stylesheet>",
         "XPST0003: stylesheet text:3:29: the select expression '1 +' of xsl:value-of", 3, 29},
        {head + "<xsl:template match='/'><xsl:catch/></xsl:template></xsl:stylesheet>",
         "XTSE0010: stylesheet text:2:37: xsl:catch stands outside xsl:try", 2, 37},
        {head + "\n  <xsl:template match=''/></xsl:stylesheet>",
         "XTSE0340: stylesheet text:3:27: the match pattern of xsl:template is empty", 3, 27},
        {"<a/>", "XTSE0150: stylesheet text:1:5: the root element a is not", 1, 5},
        {head + "<xsl:import href='" + module.path + "'/></xsl:stylesheet>",
         "XTSE0010: " + module.path + ":3:29: xsl:vaule-of: unknown XSLT element", 3, 29},
    };
    // No stale message is planted here. The rows run in order on one thread, so each message and
    // position must replace what the previous row left.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(morvane_xslt_parse(c.text.data(), c.text.size()), nullptr);
        const std::string message = morvane_last_error();
        EXPECT_EQ(message.rfind("morvane_xslt_parse: " + c.message, 0), 0u) << message;
        int line = 0, column = 0;
        morvane_last_error_position(&line, &column);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(column, c.column);
    }
}

// Compiled's get() must be non-null for every row: an empty stylesheet body, an unbound xsl
// prefix, an unknown element with a fallback, and a catch inside try.
TEST_F(XsltParseTest, AcceptsWhatOnlyLooksOdd) {
    static const std::string kCases[] = {
        sheet(""),
        // xsl bound to nothing still names the XSLT elements
        "<xsl:transform version='1.0'><xsl:template match='/'/></xsl:transform>",
        // an unknown XSLT element under a version above 3.0 compiles to its fallback
        sheet("<xsl:template match='/'><xsl:frobnicate version='4.0'><xsl:fallback>x</xsl:fallback>"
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

// Only the start of each message is checked. An empty file is refused with a message naming the
// file. A null or empty path is refused before any read. A missing path and "/tmp", which is a
// directory, both fail as unreadable.
TEST_F(XsltParseTest, FilesAndTheirFailures) {
    morvane_test::TempFile empty("");
    morvane_test::TempFile refused(sheet("<xsl:template match=''/>"));
    const struct {
        const char* path;
        const char* message; // what the message starts with
    } kCases[] = {
        {empty.path.c_str(), "morvane_xslt_parse_file: the file '"},
        {nullptr, "morvane_xslt_parse_file: NULL path"},
        {"", "morvane_xslt_parse_file: empty path"},
        {"/nonexistent/x.xsl", "morvane_xslt_parse_file: cannot read the stylesheet: "},
        {"/tmp", "morvane_xslt_parse_file: cannot read the stylesheet: "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path ? c.path : "NULL");
        leave_a_stale_message();
        EXPECT_EQ(morvane_xslt_parse_file(c.path), nullptr);
        const char* message = morvane_last_error();
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(std::string(message).rfind(c.message, 0), 0u) << message;
    }
    // a refusal of the file's own stylesheet names the file
    leave_a_stale_message();
    EXPECT_EQ(morvane_xslt_parse_file(refused.path.c_str()), nullptr);
    EXPECT_EQ(std::string(morvane_last_error())
                  .rfind("morvane_xslt_parse_file: XTSE0340: " + refused.path + ":1:", 0),
              0u)
        << morvane_last_error();
    // A file that compiles yields a handle whose stylesheet holds exactly one template, read
    // straight from the handle.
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
    // mkdtemp fills in the XXXXXX of the local array in place, and the result is copied into path_
    // before the array goes away. The old directory is saved before the switch so the destructor
    // can return to it.
    ScratchDirectory() {
        char name[] = "/tmp/morvane_xslt_XXXXXX";
        path_ = mkdtemp(name);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    // The old directory is restored before the scratch folder is removed, so the folder being
    // deleted is no longer the current directory.
    ~ScratchDirectory() {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(path_);
    }
    // Files are written in binary mode under the scratch folder, so the text reaches disk byte for
    // byte.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(path_ / name, std::ios::binary) << text;
    }

private:
    // path_ is the scratch folder; old_ is the directory to return to.
    std::filesystem::path path_;
    std::filesystem::path old_;
};

// A module that includes or imports itself, directly or through others, is refused; one
// reached twice along different paths is not a cycle.
TEST_F(XsltParseTest, ModuleCyclesAreRefused) {
    // Each row writes a.xsl and b.xsl into a fresh folder and compiles a.xsl by relative name. Row
    // 2 includes a.xsl from itself, with an empty b. Row 3 has b import b. Row 4 reaches b through
    // both an import and an include from a, which is no cycle.
    static const struct {
        const char* a; // a.xsl, the main module
        const char* b; // b.xsl
        const char* code; // NULL: compiles
    } kCases[] = {
        {"<xsl:include href='b.xsl'/>", "<xsl:include href='a.xsl'/>", "XTSE0180"},
        {"<xsl:include href='a.xsl'/>", "", "XTSE0180"},
        {"<xsl:import href='b.xsl'/>", "<xsl:import href='b.xsl'/>", "XTSE0210"},
        {"<xsl:import href='b.xsl'/><xsl:include href='b.xsl'/>", "<xsl:template name='tb'/>",
         nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.a);
        ScratchDirectory dir;
        dir.write("a.xsl", sheet(c.a));
        dir.write("b.xsl", sheet(c.b));
        MorvaneXslt* x = morvane_xslt_parse_file("a.xsl");
        // An accepted row only needs a handle. It frees the handle and skips the message check.
        if (!c.code) {
            EXPECT_NE(x, nullptr) << morvane_last_error();
            morvane_xslt_free(x);
            continue;
        }
        EXPECT_EQ(x, nullptr);
        const std::string message = morvane_last_error();
        // The code followed by ": " may appear anywhere in the message.
        EXPECT_NE(message.find(std::string(c.code) + ": "), std::string::npos) << message;
    }
}

TEST_F(XsltParseTest, DeepImportsStopAtSixtyFourModules) {
    ScratchDirectory dir;
    // m0 imports m1 ... m64 imports m65, which does not exist: that 65th nested import is
    // skipped, so the missing file is never opened.
    for (int i = 0; i <= 64; ++i) {
        // Row i names its import m{i+1}.xsl and its template t{i}. For example, i = 0 writes
        // m0.xsl, which imports m1.xsl and declares t0. The loop stops after m64, so m65.xsl is
        // never written.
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
    // The main text's href 'm0.xsl' is found because the scratch folder is the current directory.
    Compiled c(main);
    ASSERT_NE(c.get(), nullptr);
    EXPECT_EQ(c.get()->template_count, 64u); // m0 .. m63; m64 was the 65th module
    // precedence in the order modules finish: m63 first, m0 last before the main module
    const std::string d = c.dump();
    // The deepest module that is read, m63, finishes first and gets position and precedence 0. m0
    // finishes last among the imports and gets 63.
    EXPECT_NE(d.find("template position=63 name=\"t0\" precedence=63"), std::string::npos) << d;
    EXPECT_NE(d.find("template position=0 name=\"t63\" precedence=0"), std::string::npos);
    // with a module missing at depth 3 the whole stylesheet fails
    std::filesystem::remove("m3.xsl");
    Compiled broken(main);
    EXPECT_EQ(broken.get(), nullptr);
}

// A module that is not well-formed XML fails the whole compile that includes it; no handle is
// returned.
TEST_F(XsltParseTest, ModuleThatIsNotXmlFails) {
    ScratchDirectory dir;
    dir.write("bad.xsl", "<xsl:stylesheet");
    Compiled c(sheet("<xsl:include href='bad.xsl'/>"));
    EXPECT_EQ(c.get(), nullptr);
}

// The instruction comes before the root, has type text/xsl, and uses "#s" to point at an
// xsl:stylesheet whose id is s and that is a direct child of the root.
const char kEmbedded[] = "<?xml-stylesheet type=\"text/xsl\" href=\"#s\"?>"
                         "<doc><xsl:stylesheet id=\"s\" version=\"1.0\" "
                         "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                         "<xsl:template match=\"/\"><out/></xsl:template></xsl:stylesheet></doc>";

// The working case must compile its one template. Each refused row breaks one of its conditions:
// the stylesheet is nested deeper, the instruction comes after the root, the type is different,
// the href has no '#', or the id names a plain element.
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
    // The offset lands on character 150 of the stylesheet element's id, since the first `id="` in
    // the text is on that element. The instruction's id is left as it was, so the two differ only
    // there and no stylesheet is found.
    other.replace(other.find("id=\"") + 4 + 150, 1, "j");
    Compiled d(other);
    EXPECT_EQ(d.get(), nullptr);
}

} // namespace

namespace {

// The library's maximum depth is raised to 100000 so it does not decide the outcome. A body nested
// 400 levels deep must compile and one 20000 deep must be refused. The saved value is restored so
// later tests see the original setting.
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
    // Each row compiles but fails when run. Both apply calls must return null and leave a last
    // error that starts with the row's reason. The source document is parsed once and shared by
    // every row, while each stylesheet is freed within its row.
    static const struct {
        const char* body;
        const char* reason;
    } kCases[] = {
        {"<o><xsl:value-of select=\"error('boom')\"/></o>", "transformation failed: XPTY0004: boom"},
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
        // The string form must report the same reason as the call before it on the same handle and
        // document.
        EXPECT_EQ(morvane_xslt_apply_string(x, doc), nullptr);
        EXPECT_EQ(std::string(morvane_last_error()).rfind(c.reason, 0), 0u) << morvane_last_error();
        morvane_xslt_free(x);
    }
    morvane_document_free(doc);
}

} // namespace
