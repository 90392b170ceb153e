// Document loading, text files and the node functions where the case files cannot reach:
// files on disk, results read after the evaluation, deep trees, memory failures.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "function_test_support.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "xpath/cache/expression_cache.h"

namespace {

std::string take(char* s) {
    std::string out = s ? s : "(null)";
    morvane_free_string(s);
    return out;
}

class DocumentFunctions : public fn_test::FileTest {
protected:
    DocumentFunctions() : FileTest("docfn") {}
    // The result's items as texts joined by "|", or "error: message" when the evaluation fails.
    std::string eval(const std::string& expression) {
        MorvaneXpathResult* r = morvane_xpath_eval(doc_, nullptr, expression.c_str());
        if (!r) {
            const char* m = morvane_document_last_error(doc_);
            return std::string("error: ") + (m ? m : "");
        }
        std::string out;
        const int type = morvane_xpath_result_type(r);
        if (type != 0 && type != 4) {
            out = take(morvane_xpath_result_string(r));
        } else {
            for (size_t i = 0; i < morvane_xpath_result_count(r); ++i) {
                std::string item = "string((";
                item += expression;
                item += ")[";
                item += std::to_string(i + 1);
                item += "])";
                MorvaneXpathResult* one = morvane_xpath_eval(doc_, nullptr, item.c_str());
                if (i) out += '|';
                out += one ? take(morvane_xpath_result_string(one)) : std::string("?");
                morvane_xpath_result_free(one);
            }
        }
        morvane_xpath_result_free(r);
        return out;
    }
};

TEST_F(DocumentFunctions, ParsedNodesOutliveTheEvaluation) {
    MorvaneXpathResult* r = morvane_xpath_eval(doc_, nullptr, "parse-xml('<a><b>t</b></a>')//b");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(morvane_xpath_result_count(r), 1u);
    MorvaneNode* b = morvane_xpath_result_get_node(r, 0);
    ASSERT_NE(b, nullptr);
    // the call has returned: the node lives in a document the evaluated document now owns
    EXPECT_STREQ(morvane_element_name(reinterpret_cast<MorvaneElement*>(b)), "b");
    EXPECT_EQ(take(morvane_xpath_result_string(r)), "t");
    morvane_xpath_result_free(r);
}

TEST_F(DocumentFunctions, DocLoadsAPathOncePerDocument) {
    const std::string path = file("f.xml", "<a><b>1</b><b>2</b></a>");
    EXPECT_EQ(eval("doc('" + path + "') is doc('" + path + "')"), "true");
    EXPECT_EQ(eval("sum(doc('" + path + "')//b)"), "3");
    // later evaluations find the same document: nothing piles up
    const size_t kept = doc_->loaded_documents.size();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(eval("count(doc('" + path + "')/a/b)"), "2");
    EXPECT_EQ(doc_->loaded_documents.size(), kept);
    EXPECT_EQ(kept, 1u);

    EXPECT_EQ(eval("doc-available('" + path + "')"), "true");
    const std::string broken = file("broken.xml", "<a>");
    const std::string empty = file("empty.xml", "");
    for (const std::string& p : {broken, empty}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(eval("doc('" + p + "')"), "error: doc(): cannot load document");
        EXPECT_EQ(eval("doc-available('" + p + "')"), "false");
    }
    const std::string missing = (dir_ / "missing.xml").string();
    EXPECT_EQ(eval("doc('" + missing + "')"),
              "error: doc(): cannot load document '" + missing + "': it cannot be opened");
    EXPECT_EQ(eval("doc-available('" + missing + "')"), "false");
}

TEST_F(DocumentFunctions, TextFiles) {
    static const struct {
        const char* bytes;
        const char* lines; // joined by "|"; "error: ..." for a failure
    } kCases[] = {
        {"a\r\nb\rc\n", "a|b|c"},
        {"a\nb\n", "a|b"},
        {"a\n\nb", "a||b"},
        {"\r\n\r\n", "|"},
        {"", ""},
        {"caf\xc3\xa9\n\xf0\x9f\x98\x80", "caf\xc3\xa9|\xf0\x9f\x98\x80"},
        {"a\x01", "error: unparsed-text-lines(): not valid UTF-8 text"},
        {"\xc3", "error: unparsed-text-lines(): not valid UTF-8 text"},
        {"\xc0\xaf", "error: unparsed-text-lines(): not valid UTF-8 text"},     // overlong
        {"\xed\xa0\x80", "error: unparsed-text-lines(): not valid UTF-8 text"}, // surrogate
        {"\xef\xbf\xbf", "error: unparsed-text-lines(): not valid UTF-8 text"}, // U+FFFF
    };
    int i = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.lines);
        std::string name = std::to_string(i++);
        name += ".txt";
        const std::string path = file(name, c.bytes);
        EXPECT_EQ(eval("unparsed-text-lines('" + path + "')"), c.lines);
        EXPECT_EQ(eval("unparsed-text-available('" + path + "')"), "true");
    }
    // a NUL is no XML character: the text is refused, not cut short
    const std::string nul = file("nul.txt", std::string("ab\0cd", 5));
    EXPECT_EQ(eval("unparsed-text('" + nul + "')"), "error: unparsed-text(): not valid UTF-8 text");
    EXPECT_EQ(eval("try { unparsed-text('" + nul + "') } catch * { $err:code }"), "FOUT1190");
    const std::string whole = file("w.txt", "x\r\ny");
    EXPECT_EQ(eval("unparsed-text('" + whole + "') = 'x&#13;&#10;y'"), "true");
    EXPECT_EQ(eval("unparsed-text-available('" + (dir_ / "none").string() + "')"), "false");
    // a directory is no regular file
    EXPECT_EQ(eval("unparsed-text('" + dir_.string() + "')"),
              "error: unparsed-text(): cannot load text '" + dir_.string() +
                  "': not a regular file");
}

// Only regular files are read: a device such as /dev/zero would fill memory and a FIFO would
// wait for a writer for ever. Each loader fails at once with its code and the path, the
// availability tests say false. The device here is /dev/null, which a reader that reads
// devices finishes at once, and a writer stands by at the FIFO, so a reader that opens it gets
// its text instead of hanging: read, either gives an answer where a refusal is due.
TEST_F(DocumentFunctions, DevicesFifosAndDirectoriesAreNeverRead) {
    const std::string fifo = (dir_ / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // the reader may close the FIFO between this open and the write: the write then fails
        // with EPIPE instead of a SIGPIPE ending the test program
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!done) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const ssize_t wrote = ::write(fd, "<a/>", 4);
            (void)wrote;
            ::close(fd);
        }
    });
    static const struct {
        const char* call;
        const char* failure; // the start of the message; "" for a false answer
    } kCalls[] = {
        {"doc", "doc(): cannot load document '"},
        {"unparsed-text", "unparsed-text(): cannot load text '"},
        {"unparsed-text-lines", "unparsed-text-lines(): cannot load text '"},
        {"json-doc", "json-doc(): cannot load JSON '"},
        {"doc-available", ""},
        {"unparsed-text-available", ""},
    };
    for (const std::string& path : {std::string("/dev/null"), fifo, dir_.string()}) {
        for (const auto& c : kCalls) {
            const std::string expr = std::string(c.call) + "('" + path + "')";
            SCOPED_TRACE(expr);
            const std::string got = eval(expr);
            const std::string code = eval("try { " + expr + " } catch * { $err:code }");
            if (*c.failure) {
                EXPECT_EQ(got, "error: " + std::string(c.failure) + path + "': not a regular file");
                EXPECT_EQ(code, "FODC0002");
            } else {
                EXPECT_EQ(got, "false");
            }
        }
    }
    done = true;
    writer.join();
}

TEST_F(DocumentFunctions, EnvironmentVariables) {
    ::setenv("MORVANE_DOCFN_PROBE", "v a=l", 1);
    EXPECT_EQ(eval("environment-variable('MORVANE_DOCFN_PROBE')"), "v a=l");
    EXPECT_EQ(eval("available-environment-variables()[. = 'MORVANE_DOCFN_PROBE']"),
              "MORVANE_DOCFN_PROBE");
    ::unsetenv("MORVANE_DOCFN_PROBE");
    EXPECT_EQ(eval("environment-variable('MORVANE_DOCFN_PROBE')"), "");
}

TEST_F(DocumentFunctions, DeepChains) {
    constexpr int kDepth = 100000;
    std::string markup;
    for (int i = 0; i < kDepth; ++i) markup += "<e>";
    for (int i = 0; i < kDepth; ++i) markup += "</e>";
    const std::string path = file("deep.xml", markup);
    const int saved = morvane_get_max_depth();
    morvane_set_max_depth(kDepth + 1);
    std::string want;
    for (int i = 0; i < kDepth; ++i) want += "/e";
    const std::string got = eval("path(doc('" + path + "')//e[not(*)])");
    EXPECT_EQ(got.size(), want.size()) << got.substr(0, 200);
    EXPECT_TRUE(got == want); // every step, none cut off
    EXPECT_EQ(eval("count(innermost(doc('" + path + "')//e))"), "1");
    EXPECT_EQ(eval("count(outermost(doc('" + path + "')//e))"), "1");
    morvane_set_max_depth(saved);
}

TEST_F(DocumentFunctions, InnermostKeepsOwnedRecords) {
    // attributes and atomic items are records the argument owned: they must survive it
    MorvaneXpathResult* r = morvane_xpath_eval(
        doc_, nullptr, "innermost((parse-xml('<a x=\"1\"><b y=\"2\"/></a>')//@*, 'z'))");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(morvane_xpath_result_count(r), 3u);
    MorvaneXpathResult* s = morvane_xpath_eval(
        doc_, nullptr,
        "string-join(innermost((parse-xml('<a x=\"1\"><b y=\"2\"/></a>')//@*, 'z')), ',')");
    EXPECT_EQ(take(morvane_xpath_result_string(s)), "1,2,z");
    morvane_xpath_result_free(s);
    morvane_xpath_result_free(r);
}

class DocumentMemory : public fn_test::ContextTest {};

TEST_F(DocumentMemory, ExhaustedMemoryFailsTheCall) {
    open("<r/>");
    // the least each walk must reach: the parse (document, arena, text), the kept list, the
    // result; hash sets and the path text
    static const struct {
        const char* text;
        int64_t least;
    } kCases[] = {
        {"parse-xml('<a><b/>t</a>')", 5},
        {"parse-xml-fragment('x<b/>y')", 6},
        {"snapshot(/r)", 4},
        {"innermost(//node())", 5},
        {"path(/r)", 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_GE(walk_kept_documents(c.text), c.least);
    }
}

} // namespace
