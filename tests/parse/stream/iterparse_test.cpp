// Iterparse: both modes from memory and from files, namespaces carried by each returned element,
// text, errors delivered after the elements finished before them, repeated attributes, and
// bounded memory over a 200 MB document (in a child process that measures its resident size).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/platform.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "support/temp_file.h"

namespace {

using morvane_test::TempFile;

std::string serialize(MorvaneElement* e) {
    morvane_test::FailurePause pause; // the walk is over iterparse, not the serializer
    char* s = morvane_element_serialize(e, nullptr);
    std::string out = s ? s : "<null>";
    morvane_free_string(s);
    return out;
}

// Every returned element serialized, then "!" and the error text when there is one.
std::string drain(MorvaneIterparse* it) {
    std::string out;
    while (MorvaneElement* e = morvane_iterparse_next(it)) out += serialize(e) + "\n";
    if (const char* err = morvane_iterparse_error(it)) out += std::string("! ") + err + "\n";
    return out;
}

std::string run(const std::string& doc, int mode, int flags = 0, bool from_file = false) {
    MorvaneIterparse* it = nullptr;
    TempFile file(doc);
    if (from_file)
        it = morvane_iterparse_new_file_ex_flags(file.path.c_str(), mode, flags);
    else
        it = morvane_iterparse_new_ex_flags(doc.data(), doc.size(), mode, flags);
    EXPECT_NE(it, nullptr);
    std::string out = drain(it);
    // finished: every later call returns NULL
    EXPECT_EQ(morvane_iterparse_next(it), nullptr);
    morvane_iterparse_free(it);
    return out;
}

TEST(Iterparse, ModesTextAndErrors) {
    static const struct {
        const char* doc;
        int mode;
        int flags;
        const char* want;
    } kCases[] = {
        {"<r a='1'><c1/><c2/><c3/></r>", 0, 0, "<c1/>\n<c2/>\n<c3/>\n"},
        {"<r a='1'><c1/><c2/><c3/></r>", 1, 0, "<c1/>\n<c2/>\n<c3/>\n<r a=\"1\"><c1/><c2/><c3/></r>\n"},
        {"<r>root text<c>a<![CDATA[<b>]]>c<!--x-->d<?pi?>e<g>f</g></c>tail</r>", 0, 0,
         "<c>a&lt;b&gt;cde<g>f</g></c>\n"},
        {"<r>t<c/></r>", 1, 0, "<c/>\n<r>t<c/></r>\n"},
        {"<r><c a='&amp;&#65;'>&lt;</c></r>", 0, 0, "<c a=\"&amp;A\">&lt;</c>\n"},
        {"<r><c><d><e/></d></c></r>", 1, 0, "<e/>\n<d><e/></d>\n<c><d><e/></d></c>\n<r><c><d><e/></d></c></r>\n"},
        // elements finished before an error come first
        {"<r><c1/><c2>x</c2><bad</r>", 0, 0, "<c1/>\n<c2>x</c2>\n! Expected"},
        {"<r><c1/><c2>", 0, 0, "<c1/>\n! Unterminated element"},
        // a repeated attribute ends the iteration; with the skip flag the first value wins
        {"<r><c1/><c a='1' a='2'/></r>", 0, 0, "<c1/>\n! Attribute a redefined\n"},
        {"<r><c a='1' b='3' a='2'/></r>", 0, MORVANE_SAX_SKIP_DUPLICATE_CHECK, "<c a=\"1\" b=\"3\"/>\n"},
        {"<r><c/></r>", 7, 0, ""},
    };
    for (const auto& c : kCases) {
        for (bool from_file : {false, true}) {
            SCOPED_TRACE(std::string(c.doc) + (from_file ? " (file)" : " (memory)"));
            std::string got = run(c.doc, c.mode, c.flags, from_file);
            // error texts belong to the push parser: the case names how they begin
            EXPECT_EQ(got.substr(0, std::strlen(c.want)), c.want);
            if (std::string(c.want).find('!') == std::string::npos) {
                EXPECT_EQ(got, c.want);
            }
        }
    }
}

TEST(Iterparse, ReturnedElementsCarryTheNamespacesTheyUse) {
    static const struct {
        const char* doc;
        int mode;
        const char* want;
    } kCases[] = {
        {"<r xmlns:p='u' xmlns:x='v'><p:c x:a='1'/></r>", 0,
         "<p:c xmlns:p=\"u\" xmlns:x=\"v\" x:a=\"1\"/>\n"},
        // bound on the element itself: declared once
        {"<r xmlns:p='u'><p:c xmlns:p='w'/></r>", 0, "<p:c xmlns:p=\"w\"/>\n"},
        // used below the returned element: declared where it is used
        {"<r xmlns:p='u'><c><p:d/><p:e/></c></r>", 0, "<c><p:d xmlns:p=\"u\"/><p:e xmlns:p=\"u\"/></c>\n"},
        {"<r xmlns='d'><c><e/></c></r>", 0, "<c xmlns=\"d\"><e/></c>\n"},
        {"<r xmlns:p='u'><c/></r>", 0, "<c/>\n"},
        // mode 1: declarations stay where they were written, never also as attributes
        {"<r xmlns:p='u'><p:c/></r>", 1, "<p:c xmlns:p=\"u\"/>\n<r xmlns:p=\"u\"><p:c/></r>\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.doc);
        EXPECT_EQ(run(c.doc, c.mode), c.want);
    }
    const std::string doc = "<r xmlns:p='u' xmlns:x='v'><p:c x:a='1'/></r>";
    MorvaneIterparse* it = morvane_iterparse_new(doc.data(), doc.size());
    MorvaneElement* c = morvane_iterparse_next(it);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(morvane_element_namespace(c), "u");
    MorvaneAttribute* a = morvane_element_first_attribute(c);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(morvane_attribute_namespace_uri(a), "v");
    EXPECT_EQ(morvane_element_attribute_count(c), 1u);
    EXPECT_EQ(morvane_iterparse_ns_count(it), 2u);
    EXPECT_STREQ(morvane_iterparse_ns_uri(it, "p"), "u");
    EXPECT_STREQ(morvane_iterparse_ns_uri(it, "x"), "v");
    EXPECT_EQ(morvane_iterparse_ns_uri(it, nullptr), nullptr);
    // the element stands alone: its text parses back in strict mode into the same namespaces
    std::string text = serialize(c);
    morvane_set_strict_mode(1);
    int status = -1;
    MorvaneDocument* back = morvane_parse_string(text.data(), text.size(), &status);
    morvane_set_strict_mode(0);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(morvane_element_namespace(morvane_document_root(back)), "u");
    morvane_document_free(back);
    EXPECT_EQ(morvane_iterparse_next(it), nullptr);
    EXPECT_EQ(morvane_iterparse_error(it), nullptr);
    morvane_iterparse_free(it);
}

TEST(Iterparse, NullArgumentsAndMissingFiles) {
    EXPECT_EQ(morvane_iterparse_new(nullptr, 3), nullptr);
    EXPECT_EQ(morvane_iterparse_new("<a/>", 0), nullptr);
    EXPECT_EQ(morvane_iterparse_new_file(nullptr), nullptr);
    EXPECT_EQ(morvane_iterparse_new_file(""), nullptr);
    EXPECT_EQ(morvane_iterparse_new_file("/nonexistent/morvane.xml"), nullptr);
    EXPECT_EQ(morvane_iterparse_next(nullptr), nullptr);
    EXPECT_EQ(morvane_iterparse_error(nullptr), nullptr);
    EXPECT_EQ(morvane_iterparse_ns_count(nullptr), 0u);
    EXPECT_EQ(morvane_iterparse_ns_uri(nullptr, "p"), nullptr);
    morvane_iterparse_free(nullptr);
}

// Freeing in the middle releases everything (the leak check would fail otherwise), and an
// out-of-memory walk ends with an error, never with elements silently missing.
TEST(Iterparse, OutOfMemoryWalk) {
    std::string doc = "<r xmlns:p='u'>";
    for (int i = 0; i < 50; ++i) doc += "<p:c n='" + std::to_string(i) + "'>t<d/></p:c>";
    doc += "</r>";
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const std::string want = run(doc, mode);
        const int64_t walked = morvane_test::walk_every_allocation([&] {
            MorvaneIterparse* it = morvane_iterparse_new_ex(doc.data(), doc.size(), mode);
            std::string got = it ? drain(it) : "";
            morvane_iterparse_free(it);
            if (!it) return false;
            if (got == want) return true;
            // a prefix of the full run, then the reason
            size_t bang = got.rfind("! ");
            EXPECT_NE(bang, std::string::npos) << got;
            if (bang != std::string::npos) {
                EXPECT_EQ(want.compare(0, bang, got, 0, bang), 0);
            }
            return false;
        });
        EXPECT_GT(walked, 20);
    }
}

// ---- Bounded memory ----------------------------------------------------------------------

long resident_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// One root child of about 1 KiB, different each time.
void append_child(std::string& out, size_t i) {
    out += "<item id='" + std::to_string(i) + "' kind='k" + std::to_string(i % 7) + "'>";
    for (int k = 0; k < 8; ++k)
        out += "<field n='" + std::to_string(k) + "'>value " + std::to_string(i * 8 + k) +
               " with some text to read</field>\n";
    out += "<note><![CDATA[raw & <data>]]></note></item>\n";
}

// In a child process: reads a document of `total` bytes element by element (from memory or
// from a file written on the fly) and exits 0 when the resident size grew less than 64 MB
// while reading and every element came through.
int bounded_child(size_t total, bool from_file) {
    std::string doc;
    std::string path;
    size_t expected = 0;
    if (from_file) {
        char name[] = "/tmp/morvane_big_XXXXXX";
        int fd = mkstemp(name);
        path = name;
        FILE* f = fdopen(fd, "wb");
        std::string chunk = "<root>\n";
        size_t written = 0;
        while (written < total) {
            append_child(chunk, expected++);
            if (chunk.size() > (1 << 20)) {
                std::fwrite(chunk.data(), 1, chunk.size(), f);
                written += chunk.size();
                chunk.clear();
            }
        }
        chunk += "</root>\n";
        std::fwrite(chunk.data(), 1, chunk.size(), f);
        std::fclose(f);
    } else {
        doc.reserve(total + 4096);
        doc = "<root>\n";
        while (doc.size() < total) append_child(doc, expected++);
        doc += "</root>\n";
    }
    // the peak from here on is what reading adds
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = resident_kib("VmRSS:");
    MorvaneIterparse* it = from_file ? morvane_iterparse_new_file(path.c_str())
                                     : morvane_iterparse_new(doc.data(), doc.size());
    size_t count = 0;
    bool ok = it != nullptr;
    while (MorvaneElement* e = morvane_iterparse_next(it)) {
        if (count % 100000 == 0)
            ok = ok && morvane_element_attribute_int(e, "id", -1) == static_cast<int32_t>(count);
        ++count;
    }
    ok = ok && morvane_iterparse_error(it) == nullptr && count == expected;
    morvane_iterparse_free(it);
    const long peak = resident_kib("VmHWM:");
    if (!path.empty()) std::remove(path.c_str());
    std::printf("%s: %zu elements, resident %ld KiB before, peak %ld KiB\n",
                from_file ? "file" : "memory", count, before, peak);
    std::fflush(stdout);
    if (!ok) return 2;
    return peak - before < 64 * 1024 ? 0 : 3;
}

TEST(Iterparse, MemoryStaysBoundedOverA200MegabyteDocument) {
#if defined(MORVANE_ASAN)
    // the sanitizers' shadow memory and quarantine make resident size meaningless; a small
    // document still runs the same code
    const size_t total = size_t{8} << 20;
    const bool measure = false;
#else
    const size_t total = size_t{200} << 20;
    const bool measure = true;
#endif
    for (bool from_file : {true, false}) {
        SCOPED_TRACE(from_file ? "file" : "memory");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int r = bounded_child(total, from_file);
            _exit(measure || r != 3 ? r : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2: elements missing, 3: resident size grew 64 MB or more";
    }
}

} // namespace
