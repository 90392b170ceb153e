// xsl:result-document: the file its href template names, written with the stylesheet's output
// settings and the instruction's own, only where the handle's output policy allows: inside its
// folder by default, anywhere when the caller says so, nowhere when it refuses every write.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../xslt_test_support.h"

namespace {

using xslt_test::root_rule;

// The marker "(missing)" is returned when the file cannot be opened, so tests can assert that
// nothing was written. An existing empty file returns "".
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
        // mkdtemp rewrites the XXXXXX in this buffer in place, so it has to be a writable array
        // rather than a literal.
        char name[] = "/tmp/morvane_rd_XXXXXX";
        // On failure path stays empty, which each test checks with ASSERT_FALSE before using it.
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        // The removal is skipped when path is empty, so a failed mkdtemp never runs rm -rf at all.
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

// Applies a stylesheet text to a source text after setting the handle's output folder and
// policy: the result text, or "(null)" with the last error in *message.
std::string apply_in(const std::string& stylesheet, const std::string& source, const char* folder,
                     int policy, const MorvaneXsltParam* params = nullptr, size_t count = 0,
                     std::string* message = nullptr) {
    xslt_test::Compiled c(stylesheet);
    MorvaneDocument* doc = morvane_parse_string(source.data(), source.size(), nullptr);
    std::string out = "(null)";
    // The run happens only if compiling, parsing and setting the folder all succeed. Otherwise
    // "(null)" is returned and message is left untouched.
    if (c.handle && doc && morvane_xslt_set_output_folder(c.handle, folder, policy) == MORVANE_OK) {
        char* text = morvane_xslt_apply_string_params(c.handle, doc, params, count);
        if (text) out = text;
        else if (message) *message = morvane_last_error();
        morvane_free_string(text);
    }
    morvane_document_free(doc);
    return out;
}

class ResultDocument : public xslt_test::XsltTest {};

// The folder out holds a directory link to outside and a file link to outside/target.xml, so each
// refusal can be checked against both kinds of symbolic link. The ANYWHERE cases write outside the
// folder, and REFUSE turns away even a plain name.
TEST_F(ResultDocument, WritesOnlyWhereThePolicyAllows) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // the output folder is dir/out; dir/outside stands for the rest of the machine
    const std::string out = dir.path + "/out", outside = dir.path + "/outside";
    ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(outside.c_str(), 0777), 0);
    // A link inside the output folder pointing out of it; a write through link/ must be refused
    // even though the href names no '..' segment.
    ASSERT_EQ(::symlink(outside.c_str(), (out + "/link").c_str()), 0);
    // The "kept" text lets the end of the test show that the file link was never written through.
    std::ofstream(outside + "/target.xml") << "kept";
    ASSERT_EQ(::symlink((outside + "/target.xml").c_str(), (out + "/file-link.xml").c_str()), 0);

    const std::string stylesheet =
        root_rule("<xsl:result-document href=\"{$h}\"><data/></xsl:result-document><m/>",
                  "<xsl:param name=\"h\"/>");
    // The contents expected in every file the policy allows: the XML declaration, then the data
    // element.
    const std::string kData = "<?xml version=\"1.0\"?>\n<data/>";
    static const struct {
        const char* href; // "@" stands for dir.path
        int policy;
        // A null here marks a refused write, and words must then occur in the error message.
        const char* written; // the file written, "@" for dir.path; NULL: refused
        const char* words;   // in the refusal's message
    } kCases[] = {
        {"ok.xml", MORVANE_XSLT_OUTPUT_CONFINED, "@/out/ok.xml", nullptr},
        {"sub/dir/x.xml", MORVANE_XSLT_OUTPUT_CONFINED, "@/out/sub/dir/x.xml", nullptr},
        {"./a//b.xml", MORVANE_XSLT_OUTPUT_CONFINED, "@/out/a/b.xml", nullptr},
        {"../up.xml", MORVANE_XSLT_OUTPUT_CONFINED, nullptr, "MVRD0001"},
        {"a/../../up2.xml", MORVANE_XSLT_OUTPUT_CONFINED, nullptr, "'..' segment"},
        {"@/outside/abs.xml", MORVANE_XSLT_OUTPUT_CONFINED, nullptr, "absolute path"},
        {"link/through.xml", MORVANE_XSLT_OUTPUT_CONFINED, nullptr, "symbolic link 'link'"},
        {"file-link.xml", MORVANE_XSLT_OUTPUT_CONFINED, nullptr, "symbolic link"},
        {"ok.xml", MORVANE_XSLT_OUTPUT_REFUSE, nullptr, "MVRD0002"},
        {"../up3.xml", MORVANE_XSLT_OUTPUT_ANYWHERE, "@/up3.xml", nullptr},
        {"@/outside/new/abs.xml", MORVANE_XSLT_OUTPUT_ANYWHERE, "@/outside/new/abs.xml", nullptr},
    };
    auto expand = [&](std::string s) {
        // Only the first '@' is replaced, so each href and written path may hold at most one.
        if (const auto at = s.find('@'); at != std::string::npos) s.replace(at, 1, dir.path);
        return s;
    };
    for (const auto& c : kCases) {
        const std::string href = expand(c.href);
        SCOPED_TRACE(href + " policy " + std::to_string(c.policy));
        // The parameter is read as an expression, so the href is wrapped in quotes to become a
        // string literal. An href that held a quote would break this.
        const std::string quoted = "'" + href + "'";
        const MorvaneXsltParam params[] = {{"h", quoted.c_str()}};
        std::string message;
        const std::string text =
            apply_in(stylesheet, "<doc/>", out.c_str(), c.policy, params, 1, &message);
        // An allowed write still gives the main result <m/>, and the side file holds kData.
        // "./a//b.xml" shows that "." and the doubled slash fold into out/a/b.xml.
        if (c.written) {
            EXPECT_EQ(text, "<?xml version=\"1.0\"?>\n<m/>");
            EXPECT_EQ(read_file(expand(c.written)), kData);
            continue;
        }
        EXPECT_EQ(text, "(null)");
        // Each refusal message has to carry its reason words and the href as expanded.
        EXPECT_NE(message.find(c.words), std::string::npos) << message;
        EXPECT_NE(message.find(href), std::string::npos) << message;
        // Only a confined refusal names the output folder, quoted.
        if (c.policy == MORVANE_XSLT_OUTPUT_CONFINED) {
            EXPECT_NE(message.find("'" + out + "'"), std::string::npos) << message;
        }
    }
    // nothing reached past the folder or through the links
    EXPECT_EQ(read_file(dir.path + "/up.xml"), "(missing)");
    EXPECT_EQ(read_file(dir.path + "/up2.xml"), "(missing)");
    EXPECT_EQ(read_file(outside + "/abs.xml"), "(missing)");
    EXPECT_EQ(read_file(outside + "/through.xml"), "(missing)");
    // target.xml still holding "kept" shows that the file link was not followed for writing.
    EXPECT_EQ(read_file(outside + "/target.xml"), "kept");
    struct stat st{};
    // lstat rather than stat, so a link named a would count too; "./a//b.xml" should have created
    // only out/a.
    EXPECT_NE(::lstat((dir.path + "/a").c_str(), &st), 0) << "a directory was made outside";
}

// The href comes from each file's name attribute. The second file, "../escaped.xml", is refused
// with MVRD0001, and the whole run fails there. The first file was already written, while the
// third and fourth are never reached.
TEST_F(ResultDocument, AnHrefTheSourceChoosesStaysInTheFolder) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string out = dir.path + "/out";
    ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
    const std::string stylesheet = root_rule(
        "<out><xsl:for-each select=\"//file\"><xsl:result-document href=\"{@name}\"><data>"
        "<xsl:value-of select=\".\"/></data></xsl:result-document></xsl:for-each></out>");
    const std::string source = "<files><file name=\"ok.xml\">1</file><file "
                               "name=\"../escaped.xml\">2</file><file name=\"sub/x.xml\">3</file>"
                               "<file name=\"" +
                               dir.path + "/abs.xml\">4</file></files>";
    std::string message;
    EXPECT_EQ(apply_in(stylesheet, source, out.c_str(), MORVANE_XSLT_OUTPUT_CONFINED, nullptr, 0,
                       &message),
              "(null)");
    EXPECT_NE(message.find("MVRD0001"), std::string::npos) << message;
    EXPECT_EQ(read_file(out + "/ok.xml"), "<?xml version=\"1.0\"?>\n<data>1</data>");
    EXPECT_EQ(read_file(dir.path + "/escaped.xml"), "(missing)");
    EXPECT_EQ(read_file(out + "/sub/x.xml"), "(missing)"); // the run stopped at the refusal
    EXPECT_EQ(read_file(dir.path + "/abs.xml"), "(missing)");
}

// No folder is set, so the handle uses the working directory. The relative d/here.xml is written
// there, creating d. The absolute path is refused with MVRD0001 even though it points inside that
// same directory.
TEST_F(ResultDocument, DefaultFolderIsTheCurrentDirectory) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // getcwd with a null buffer allocates the path, so it is released with std::free once the
    // directory is restored.
    char* home = ::getcwd(nullptr, 0);
    ASSERT_NE(home, nullptr);
    // Between this chdir and the one back, only EXPECT checks run, so a failing check cannot skip
    // restoring the working directory.
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    const std::string stylesheet =
        root_rule("<xsl:result-document href=\"{$h}\"><x/></xsl:result-document><m/>",
                  "<xsl:param name=\"h\"/>");
    const MorvaneXsltParam here[] = {{"h", "'d/here.xml'"}};
    EXPECT_EQ(xslt_test::apply_string(stylesheet, "<doc/>", here, 1),
              "<?xml version=\"1.0\"?>\n<m/>");
    const std::string absolute = "'" + dir.path + "/abs.xml'";
    const MorvaneXsltParam abs[] = {{"h", absolute.c_str()}};
    EXPECT_EQ(xslt_test::apply_string(stylesheet, "<doc/>", abs, 1), "(null)");
    EXPECT_NE(std::string(morvane_last_error()).find("MVRD0001"), std::string::npos);
    EXPECT_EQ(::chdir(home), 0);
    std::free(home);
    EXPECT_EQ(read_file(dir.path + "/d/here.xml"), "<?xml version=\"1.0\"?>\n<x/>");
    EXPECT_EQ(read_file(dir.path + "/abs.xml"), "(missing)");
}

TEST_F(ResultDocument, SettingTheFolderChecksItsArguments) {
    xslt_test::Compiled c(root_rule("<m/>"));
    ASSERT_NE(c.handle, nullptr);
    // A null handle returns MORVANE_ERR_NULL. Policy 3 and an empty folder return
    // MORVANE_ERR_INVALID, while a null folder is accepted.
    EXPECT_EQ(morvane_xslt_set_output_folder(nullptr, "/tmp", 0), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_xslt_set_output_folder(c.handle, "/tmp", 3), MORVANE_ERR_INVALID);
    EXPECT_EQ(morvane_xslt_set_output_folder(c.handle, "", 0), MORVANE_ERR_INVALID);
    EXPECT_EQ(morvane_xslt_set_output_folder(c.handle, "/tmp", MORVANE_XSLT_OUTPUT_REFUSE),
              MORVANE_OK);
    EXPECT_EQ(morvane_xslt_set_output_folder(c.handle, nullptr, 0), MORVANE_OK);
}

// With d set to 'a', the href expands to a/b.xml under dir.path, and the directory a is created.
// The stylesheet's xsl:output is applied to the side file: the text method drops the element and
// its attribute, the character map turns the literal x into X, and count(/doc) adds 1.
TEST_F(ResultDocument, WritesTheFileItsHrefTemplateNames) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string stylesheet = root_rule(
        "<main>m</main>"
        "<xsl:result-document href=\"{$d}/b.xml\"><side a=\"x\">x\xC3\xA9<xsl:value-of "
        "select=\"count(/doc)\"/></side></xsl:result-document>",
        "<xsl:param name=\"d\"/>"
        "<xsl:output method=\"text\" encoding=\"US-ASCII\" use-character-maps=\"m\"/>"
        "<xsl:character-map name=\"m\"><xsl:output-character character=\"x\" string=\"X\"/>"
        "</xsl:character-map>");
    const MorvaneXsltParam params[] = {{"d", "'a'"}};
    // The main result holds none of the secondary document's output.
    EXPECT_EQ(apply_in(stylesheet, "<doc/>", dir.path.c_str(), 0, params, 1), "m");
    // Written with the stylesheet's xsl:output: the text method, the character maps applied.
    EXPECT_EQ(read_file(dir.path + "/a/b.xml"), "X\xC3\xA9" "1");

    // A second run replaces the file.
    const std::string again =
        root_rule("<xsl:result-document href=\"{$d}/b.xml\"><new/></xsl:result-document><m/>",
                  "<xsl:param name=\"d\"/>");
    // Running again with the same href overwrites a/b.xml instead of failing or appending.
    EXPECT_EQ(apply_in(again, "<doc/>", dir.path.c_str(), 0, params, 1),
              "<?xml version=\"1.0\"?>\n<m/>");
    EXPECT_EQ(read_file(dir.path + "/a/b.xml"), "<?xml version=\"1.0\"?>\n<new/>");
}

TEST_F(ResultDocument, AFileThatCannotBeWrittenFailsTheTransformation) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // A plain file where the href needs a directory, so f.txt/x.xml cannot be created.
    std::ofstream(dir.path + "/f.txt") << "plain file";
    const std::string stylesheet =
        root_rule("<xsl:result-document href=\"f.txt/x.xml\"><x/></xsl:result-document><m/>");
    EXPECT_EQ(apply_in(stylesheet, "<doc/>", dir.path.c_str(), 0), "(null)");
    // The failed write leaves the existing file's contents as they were.
    EXPECT_EQ(read_file(dir.path + "/f.txt"), "plain file");
    // An href that expands to nothing names no file.
    EXPECT_EQ(apply_in(root_rule("<xsl:result-document href=\"{''}\"><x/></xsl:result-document>"
                                 "<m/>"),
                       "<doc/>", dir.path.c_str(), 0),
              "(null)");

    // xsl:try catches it, and the message names the path.
    const std::string caught = root_rule(
        "<m><xsl:try><xsl:result-document href=\"f.txt/x.xml\"><x/></xsl:result-document>"
        "<xsl:catch><xsl:value-of select=\"$err:description\"/></xsl:catch></xsl:try></m>",
        "", "version=\"3.0\" xmlns:err=\"http://www.w3.org/2005/xqt-errors\"");
    // The caught error's description becomes the main result text, which must contain the href.
    const std::string text = apply_in(caught, "<doc/>", dir.path.c_str(), 0);
    EXPECT_NE(text.find("f.txt/x.xml"), std::string::npos) << text;
}



// What a result document holds: the stylesheet's output settings overridden by the
// instruction's own, through the same serializer as the principal result.
TEST_F(ResultDocument, CarriesItsTextAndSerializationSettings) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    static const struct {
        const char* declarations;
        const char* instruction; // writes r.out
        const char* file;        // what r.out holds
    } kCases[] = {
        {"", "<xsl:result-document href='r.out' method='text'><xsl:text>plain</xsl:text>"
             "</xsl:result-document>",
         "plain"},
        {"<xsl:output method='text'/>",
         "<xsl:result-document href='r.out'><a>in <b>text</b></a></xsl:result-document>",
         "in text"},
        {"", "<xsl:result-document href='r.out' indent='yes' omit-xml-declaration='yes'><a><b/>"
             "</a></xsl:result-document>",
         "<a>\n  <b/>\n</a>\n"},
        {"<xsl:output omit-xml-declaration='yes'/>",
         "<xsl:result-document href='r.out' omit-xml-declaration='{\"no\"}'><a/>"
         "</xsl:result-document>",
         "<?xml version=\"1.0\"?>\n<a/>"},
        {"", "<xsl:result-document href='r.out' method='html'><html><head/><body><br/></body>"
             "</html></xsl:result-document>",
         "<html>\n<head><meta charset=\"UTF-8\"></head>\n<body><br></body>\n</html>\n"},
        {"", "<xsl:result-document href='r.out' doctype-system='a.dtd' standalone='yes'><a/>"
             "</xsl:result-document>",
         "<?xml version=\"1.0\" standalone=\"yes\"?>\n<!DOCTYPE a SYSTEM \"a.dtd\">\n<a/>"},
        {"", "<xsl:result-document href='r.out' encoding='US-ASCII'><a>\xC3\xA9</a>"
             "</xsl:result-document>",
         "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<a>&#233;</a>"},
        {"", "<xsl:result-document href='r.out' cdata-section-elements='a'><a>x</a>"
             "</xsl:result-document>",
         "<?xml version=\"1.0\"?>\n<a><![CDATA[x]]></a>"},
        {"<xsl:character-map name='m'><xsl:output-character character='x' string='Y'/>"
         "</xsl:character-map>",
         "<xsl:result-document href='r.out' use-character-maps='m'><x a='x'>x</x>"
         "</xsl:result-document>",
         "<?xml version=\"1.0\"?>\n<x a=\"Y\">Y</x>"},
        {"", "<xsl:result-document href='r.out' method='xhtml' omit-xml-declaration='yes'>"
             "<html xmlns='http://www.w3.org/1999/xhtml'><body><p/><br/></body></html>"
             "</xsl:result-document>",
         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p></p><br /></body></html>"},
        {"", "<xsl:result-document href='r.out'><a/>tail</xsl:result-document>",
         "<?xml version=\"1.0\"?>\n<a/>tail"},
        {"", "<xsl:result-document href='r.out'><a/><b/></xsl:result-document>",
         "<?xml version=\"1.0\"?>\n<a/><b/>"},
    };
    // Every case writes r.out under a confined policy and compares the whole file. The HTML case
    // shows the meta element the html method adds, and the US-ASCII case shows a character it
    // cannot encode written as a character reference.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.instruction);
        // The earlier case's r.out is deleted first, so a stale file cannot make this case pass.
        std::remove((dir.path + "/r.out").c_str());
        std::string message;
        const std::string text =
            apply_in(root_rule(std::string(c.instruction) + "<m/>", c.declarations), "<doc/>",
                     dir.path.c_str(), MORVANE_XSLT_OUTPUT_CONFINED, nullptr, 0, &message);
        // A failed run reports its error message, so a case that writes nothing says why.
        EXPECT_NE(text, "(null)") << message;
        EXPECT_EQ(read_file(dir.path + "/r.out"), c.file);
    }
}

// Without href the body is the principal result, with the instruction's settings; a run that
// writes the principal result twice, or one file twice, fails with XTDE1490.
TEST_F(ResultDocument, WithoutHrefItIsThePrincipalResult) {
    // text is the result of the string API. tree, when present, is the root element from a second
    // run through morvane_xslt_apply. The text-method case has no element and so no tree.
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    static const struct {
        const char* body;
        const char* text; // of morvane_xslt_apply_string; "XTDE1490": fails with it
        const char* tree; // of morvane_xslt_apply
    } kCases[] = {
        {"<xsl:result-document method='text'>main output</xsl:result-document>", "main output",
         nullptr},
        {"<xsl:result-document omit-xml-declaration='yes'><r>x</r></xsl:result-document>",
         "<r>x</r>", "<r>x</r>"},
        {"<m/><xsl:result-document><r/></xsl:result-document>", "XTDE1490", nullptr},
        {"<xsl:result-document><r/></xsl:result-document><m/>", "XTDE1490", nullptr},
        {"<xsl:result-document><r/></xsl:result-document><xsl:result-document><s/>"
         "</xsl:result-document>",
         "XTDE1490", nullptr},
        {"<xsl:result-document href='same.xml'><r/></xsl:result-document>"
         "<xsl:result-document href='./same.xml'><s/></xsl:result-document><m/>",
         "XTDE1490", nullptr},
        {"<xsl:for-each select='(1,2)'><xsl:result-document href='n{.}.xml'><r/>"
         "</xsl:result-document></xsl:for-each><m/>",
         "<?xml version=\"1.0\"?>\n<m/>", "<m/>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        const std::string stylesheet = root_rule(c.body, "", "version=\"3.0\"");
        std::string message;
        const std::string text = apply_in(stylesheet, "<doc/>", dir.path.c_str(),
                                          MORVANE_XSLT_OUTPUT_CONFINED, nullptr, 0, &message);
        // "XTDE1490" in text is a marker meaning the run must fail with that code, not an expected
        // output.
        if (std::string(c.text) == "XTDE1490") {
            EXPECT_EQ(text, "(null)");
            EXPECT_NE(message.find("XTDE1490"), std::string::npos) << message;
        } else {
            EXPECT_EQ(text, c.text) << message;
        }
        if (!c.tree) continue;
        // A fresh compile and parse for the tree check, apart from the one apply_in did.
        xslt_test::Compiled x(stylesheet);
        // 6 is the length of "<doc/>".
        MorvaneDocument* doc = morvane_parse_string("<doc/>", 6, nullptr);
        ASSERT_EQ(morvane_xslt_set_output_folder(x.handle, dir.path.c_str(), 0), MORVANE_OK);
        MorvaneDocument* result = morvane_xslt_apply(x.handle, doc);
        ASSERT_NE(result, nullptr) << morvane_last_error();
        // Only the root element is serialized, so the expected tree holds no XML declaration.
        char* serialized = morvane_element_serialize(morvane_document_root(result), nullptr);
        EXPECT_EQ(std::string(serialized ? serialized : "(none)"), c.tree);
        morvane_free_string(serialized);
        morvane_document_free(result);
        morvane_document_free(doc);
    }
}

} // namespace
