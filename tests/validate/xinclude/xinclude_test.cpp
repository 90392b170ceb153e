// XInclude through the exported calls, each case a small set of files in a temporary folder:
// attribute getters, fallbacks, the loader protocol, the network block, limits against hostile
// documents (loops, depth, fan-out, size), text decoding, XPointer, URI resolution and catalogs.
// GCC 12 warns falsely on "literal" + std::string at -O3 (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/platform.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "validate/xinclude/xinclude.h"
#include "xpath/cache/expression_cache.h"

namespace {

namespace fs = std::filesystem;
using namespace morvane::validate;

// The namespace declaration binding the xi prefix to the XInclude namespace; with_xi puts it on a
// body's first start tag, and PointersReachNothingAroundTheLoader writes it in by hand.
const char kXi[] = "xmlns:xi='http://www.w3.org/2001/XInclude'";

// A temporary folder made with mkdtemp and removed, with everything written under it, when the
// object goes out of scope; every file-based test writes its includable resources here so that
// cases never see each other's files.
class Folder {
public:
    Folder() {
        // mkdtemp overwrites the six X's in place, so the template must be a writable array rather
        // than a string literal.
        char name[] = "/tmp/morvane_xinclude_XXXXXX";
        path_ = mkdtemp(name);
    }
    ~Folder() { fs::remove_all(path_); }
    // Copying is deleted so that two objects never remove the same tree, the second finding it
    // already gone.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Creates any parent folders first, so names such as "sub/c.xml" or "d/sub/inc2.xml" work, and
    // writes in binary so that NUL bytes and UTF-16 data land unchanged; the temporary stream is
    // closed at the end of the statement, before the path is returned for the caller to use.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string p = path_ + "/" + name;
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Builds the path without creating anything, for base locations such as main.xml that never
    // exist on disk and for locations a loader is expected to be asked for.
    std::string at(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The outcome of one process() call.
struct Processed {
    // -100 marks a run that never reached morvane_xinclude_process_opts because the text did not
    // parse; the codes the tests expect are 0, -7 and -4.
    int result = -100;
    // Stays empty when the document has no root or serialization returns null.
    std::string xml; // the root element serialized
};

// Without options: no loader, the network blocked, and no xml:base or xml:lang added, so that
// outputs show only what was included.
const XIncludeOptions kPlain{nullptr, nullptr, nullptr, 1, 1};

// Parses the text, runs XInclude with the given options, serializes the root and frees everything,
// so each case starts with no document alive; a null options pointer asks for the library's
// defaults, which NetworkLocationsAreBlockedByDefault relies on.
Processed process(const std::string& text, const std::string& base,
                  const XIncludeOptions* options = &kPlain) {
    Processed p;
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
    EXPECT_NE(doc, nullptr) << text;
    if (!doc) return p;
    // The base is the location against which hrefs resolve; tests pass f.at("main.xml"), so an
    // href such as 'a.xml' resolves into the test's own folder.
    p.result = morvane_xinclude_process_opts(doc, base.c_str(), options);
    // The root can be absent, so serialization is skipped rather than handed a null element.
    if (MorvaneElement* root = morvane_document_root(doc)) {
        char* s = morvane_element_serialize(root, nullptr);
        if (s) p.xml = s;
        morvane_free_string(s);
    }
    // The document is freed before the cache is trimmed, so the compiled pointer expressions it
    // held count as unused when expr_cache_drop_unused runs.
    morvane_document_free(doc);
    // pointers compile expressions: the engine's caches keep them, the leak check counts the rest
    morvane::xpath::expr_cache_drop_unused();
    // Callers such as MalformedIncludesAreFatal and HostileDocumentsHitLimits read
    // morvane_last_error() after process() has returned, so they depend on the error text still
    // being readable after this cleanup.
    morvane_thread_cleanup();
    return p;
}

// Inserts kXi after the element name of the first tag: for "<r><xi:include .../></r>" the first of
// space, slash or '>' is the '>' at offset 2, giving "<r xmlns:xi='...'>"; for a root include
// "<xi:include href=..." it is the space after the name.
std::string with_xi(const std::string& body) {
    // the namespace goes on the first start tag
    const std::size_t space = body.find_first_of(" />", 1);
    // Every body passed in holds at least one of these characters, so the split point is always
    // inside the text.
    return body.substr(0, space) + " " + kXi + body.substr(space);
}

// The getters answer only for elements in the XInclude namespace, and parse falls back to "xml"
// when it is empty or absent.
TEST(XInclude, AttributeGetters) {
    const std::string text = std::string("<r ") + kXi +
                             " xmlns:o='urn:other'>"
                             "<xi:include href='a.xml' parse='' xpointer='' encoding='latin1'/>"
                             "<xi:include/><o:include href='b.xml'/><include href='c.xml'/>"
                             "<xi:fallback/><xi:include parse='text'/></r>";
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
    ASSERT_NE(doc, nullptr);
    MorvaneElement* root = morvane_document_root(doc);
    // The six children are reached in document order, so their order in the text above fixes which
    // variable names which element.
    MorvaneElement* full = morvane_element_first_child_any(root);
    MorvaneElement* bare = morvane_element_next_sibling_any(full);
    MorvaneElement* other = morvane_element_next_sibling_any(bare);
    MorvaneElement* plain = morvane_element_next_sibling_any(other);
    MorvaneElement* fallback = morvane_element_next_sibling_any(plain);
    MorvaneElement* text_include = morvane_element_next_sibling_any(fallback);

    EXPECT_EQ(morvane_xinclude_is_include_element(full), 1);
    // o:include has the right local name but urn:other as its namespace, so it is no include
    // element.
    EXPECT_EQ(morvane_xinclude_is_include_element(other), 0); // another namespace
    EXPECT_EQ(morvane_xinclude_is_include_element(plain), 0); // no namespace
    EXPECT_EQ(morvane_xinclude_is_include_element(fallback), 0);
    EXPECT_EQ(morvane_xinclude_is_include_element(nullptr), 0);
    EXPECT_EQ(morvane_xinclude_is_fallback_element(fallback), 1);
    EXPECT_EQ(morvane_xinclude_is_fallback_element(full), 0);

    EXPECT_STREQ(morvane_xinclude_get_href(full), "a.xml");
    EXPECT_STREQ(morvane_xinclude_get_parse(full), "xml"); // parse=""
    // An empty xpointer attribute comes back as "", which is distinct from the null that an absent
    // one gives on the next lines.
    EXPECT_STREQ(morvane_xinclude_get_xpointer(full), "");
    EXPECT_STREQ(morvane_xinclude_get_encoding(full), "latin1");
    EXPECT_EQ(morvane_xinclude_get_href(bare), nullptr);
    EXPECT_STREQ(morvane_xinclude_get_parse(bare), "xml"); // absent
    EXPECT_EQ(morvane_xinclude_get_xpointer(bare), nullptr);
    EXPECT_EQ(morvane_xinclude_get_encoding(bare), nullptr);
    EXPECT_STREQ(morvane_xinclude_get_parse(text_include), "text");
    EXPECT_EQ(morvane_xinclude_get_href(other), nullptr);
    // For an element outside the namespace the parse getter gives null, not the "xml" default that
    // an include without the attribute gets.
    EXPECT_EQ(morvane_xinclude_get_parse(plain), nullptr);
    EXPECT_EQ(morvane_xinclude_get_href(nullptr), nullptr);
    morvane_document_free(doc);
}

TEST(XInclude, DocumentsAndTextsReplaceTheirIncludes) {
    Folder f;
    // The included document's XML declaration does not appear in the result; only the root element
    // <a> replaces the include.
    f.write("a.xml", "<?xml version='1.0'?>\n<a><b/>t</a>");
    // c.xml needs the namespace itself, because its own include is processed in turn and d.xml
    // resolves against sub/, not against main.xml.
    f.write("sub/c.xml", with_xi("<c><xi:include href='d.xml'/></c>"));
    f.write("sub/d.xml", "<d/>");
    // The text include carries < and &, which must come out escaped as character data, as the
    // third case expects.
    f.write("t.txt", "x < y & z");
    static const struct {
        const char* body;
        const char* want;
    } kCases[] = {
        {"<r><xi:include href='a.xml'/></r>", "<a><b/>t</a>"},
        // nested documents resolve against their own folder
        {"<r><xi:include href='sub/c.xml'/></r>", "<d/>"},
        {"<r>[<xi:include href='t.txt' parse='text'/>]</r>", "[x &lt; y &amp; z]"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        Processed p = process(with_xi(c.body), f.at("main.xml"));
        EXPECT_EQ(p.result, 0);
        // A substring match is used because the root also carries the xmlns:xi declaration that
        // with_xi added.
        EXPECT_NE(p.xml.find(c.want), std::string::npos) << p.xml;
    }
}

// Include and fallback elements that break the XInclude grammar end processing, fallback or
// not, and whether or not the resource could be had.
TEST(XInclude, MalformedIncludesAreFatal) {
    // Both resources exist, so every -7 below comes from the element's grammar and none from a
    // load failure.
    Folder f;
    f.write("a.xml", "<a/>");
    f.write("t.txt", "text");
    static const struct {
        const char* body;
        const char* error;
    } kCases[] = {
        {"<r><xi:include/></r>", "needs an href or an xpointer"},
        {"<r><xi:include href=''/></r>", "needs an href or an xpointer"},
        {"<r><xi:include href='t.txt' parse='html'><xi:fallback>f</xi:fallback></xi:include></r>",
         "invalid parse attribute 'html'"},
        {"<r><xi:include href='t.txt' parse='text' xpointer='x'/></r>", "takes no xpointer"},
        {"<r><xi:include href='a.xml#x'><xi:fallback>f</xi:fallback></xi:include></r>",
         "holds a fragment identifier"},
        {"<r><xi:include href='a.xml#x' xpointer='y'/></r>", "holds a fragment identifier"},
        {"<r><xi:include href='a%5.xml'><xi:fallback>f</xi:fallback></xi:include></r>",
         "is not a URI"},
        // two fallbacks, even when the resource is there and neither is used
        {"<r><xi:include href='a.xml'><xi:fallback/><xi:fallback/></xi:include></r>",
         "more than one fallback"},
        {"<r><xi:include href='a.xml'><xi:include href='a.xml'/></xi:include></r>",
         "element 'include' of the XInclude namespace"},
        {"<r><xi:include href='a.xml'><xi:other/></xi:include></r>",
         "element 'other' of the XInclude namespace"},
        {"<r><xi:fallback/></r>", "fallback element stands outside an include"},
        {"<r><xi:include href='no.xml'><xi:fallback><xi:fallback/></xi:fallback></xi:include></r>",
         "fallback element stands outside an include"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        Processed p = process(with_xi(c.body), f.at("main.xml"));
        // Each case is fatal even where a fallback is present, so -7 is expected for all of them.
        EXPECT_EQ(p.result, -7);
        const char* error = morvane_last_error();
        // morvane_last_error() may return null, so it is turned into an empty string before the
        // search.
        EXPECT_NE(std::string(error ? error : "").find(c.error), std::string::npos) << error;
    }
}

// An include without href copies from its own document: element() and IDs only, processed in
// turn; copying the include itself or an element around it is a loop.
TEST(XInclude, PointersIntoTheSameDocument) {
    // Each case builds its own document with no folder, since only pointers into the including
    // document are used.
    static const struct {
        const char* body;
        int result;
        const char* want;
    } kCases[] = {
        {"<r><a id='x'><b/></a><xi:include xpointer='x'/></r>", 0,
         "<a id=\"x\"><b/></a><a id=\"x\"><b/></a></r>"},
        {"<r><xi:include xpointer='element(/1/2)'/><s><xi:include xpointer='element(/1/3)'/></s>"
         "<t/></r>",
         0, "><t/></s><s><t/></s><t/></r>"},
        // expressions are not run on the including document
        {"<r><a/><xi:include xpointer='xpointer(//a)'><xi:fallback>fb</xi:fallback></xi:include>"
         "</r>",
         0, "<a/>fb</r>"},
        {"<r><a id='x'><xi:include xpointer='x'/></a></r>", -7, "<xi:include"},
        {"<r><a id='x'><xi:include xpointer='y'/></a><b id='y'><xi:include xpointer='x'/></b></r>",
         -7, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        int status = 0;
        // The internal subset declares id as an ID on a and b, which is what lets the bare name
        // 'x' find <a id='x'>.
        const std::string text =
            "<!DOCTYPE r [<!ATTLIST a id ID #IMPLIED><!ATTLIST b id ID #IMPLIED>]>" +
            with_xi(c.body);
        MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
        ASSERT_NE(doc, nullptr);
        // "main.xml" is only a base for resolution; with no href nothing is loaded from disk.
        EXPECT_EQ(morvane_xinclude_process_opts(doc, "main.xml", &kPlain), c.result);
        char* xml = morvane_element_serialize(morvane_document_root(doc), nullptr);
        EXPECT_NE(std::string(xml).find(c.want), std::string::npos) << xml;
        morvane_free_string(xml);
        morvane_document_free(doc);
        // The same cleanup order as process(): document first, then cache and thread state.
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
    }
}

TEST(XInclude, Fallbacks) {
    Folder f;
    // loop.xml includes itself; it appears only inside a fallback that must never be used.
    f.write("loop.xml", with_xi("<l><xi:include href='loop.xml'/></l>"));
    f.write("ok.xml", "<ok/>");
    static const struct {
        const char* body;
        int result;
        // Compared in full, so the root keeps the xmlns:xi declaration that with_xi added while
        // the include itself disappears.
        const char* want; // the root element after processing
    } kCases[] = {
        // a used fallback gives all its children, in order
        {"<r><xi:include href='missing.xml'><xi:fallback><a/>text<b/></xi:fallback>"
         "</xi:include></r>",
         0, "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><a/>text<b/></r>"},
        {"<r><xi:include href='missing.xml'><xi:fallback>only text</xi:fallback></xi:include></r>",
         0, "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\">only text</r>"},
        {"<r><xi:include href='missing.xml'><xi:fallback/></xi:include></r>", 0,
         "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"/>"},
        // an unused fallback is never processed, even when it would loop
        {"<r><xi:include href='ok.xml'><xi:fallback><xi:include href='loop.xml'/></xi:fallback>"
         "</xi:include></r>",
         0, "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><ok/></r>"},
        // a used one is, includes inside it included in turn
        {"<r><xi:include href='missing.xml'><xi:fallback><xi:include href='ok.xml'/>"
         "</xi:fallback></xi:include></r>",
         0, "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><ok/></r>"},
        // without a fallback the resource error ends processing, the include left in place
        {"<r><xi:include href='missing.xml'/></r>", -7,
         "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"missing.xml\"/></r>"},
    };
    // Every case goes through process() with kPlain, so no xml:base or xml:lang is added to what a
    // fallback or resource brings.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        Processed p = process(with_xi(c.body), f.at("main.xml"));
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.xml, c.want);
    }
}

// Shared state between a test and test_loader, which gets it through the user pointer.
struct LoaderLog {
    // With mode 2 the loader returns 1 but leaves the data null; LoaderProtocol expects that to
    // take the fallback.
    int mode = 0; // what the loader answers: 0 decline, 1 data, 2 NULL data
    std::string data;
    // Every location the loader is asked for, in order, letting tests check that a call happened
    // exactly once, or not at all.
    std::vector<std::string> seen;
};

// Checks the library's side of the protocol, data and length cleared on entry, then records the
// location; returning 0 declines, so the library reads the file itself, and returning 1 answers.
int32_t test_loader(const char* location, void* user, char** data, uint64_t* length) {
    auto* log = static_cast<LoaderLog*>(user);
    EXPECT_EQ(*data, nullptr);
    EXPECT_EQ(*length, 0u);
    log->seen.push_back(location);
    if (log->mode == 0) return 0;
    if (log->mode == 2) return 1;
    *data = static_cast<char*>(std::malloc(log->data.size()));
    std::memcpy(*data, log->data.data(), log->data.size());
    *length = log->data.size();
    return 1;
}

// Included elements keep their base URI and language unless the caller turns that off; a
// resource error without fallback ends processing and names the resource; local file: URIs
// are read as paths.
TEST(XInclude, FixupResourceErrorsAndFileUris) {
    // Fixup cases need real files, so resources sit under d/ and the base is d/main.xml.
    Folder f;
    f.write("d/sub/inc2.xml", "<c><deep/></c>");
    f.write("d/inc.xml", "<c xml:lang='fr'>inc</c>");
    f.write("d/base.xml", "<c xml:base='other/'><e/></c>");
    f.write("d/sp ace.xml", "<spaced/>");
    const std::string dir = f.at("d");
    // The same as kPlain except that the last field is 0, which turns on the xml:base and xml:lang
    // fixup that kPlain leaves off.
    const XIncludeOptions fixup{nullptr, nullptr, nullptr, 1, 0};
    const struct {
        std::string body;
        const XIncludeOptions* options;
        int result;
        // A substring of the serialized root, because cases check only the part around the
        // include.
        std::string want;  // a part of the root element after processing
        std::string error; // a part of the thread's last error, for -7
    } kCases[] = {
        {"<r xml:lang='en'><xi:include href='sub/inc2.xml'/><xi:include href='inc.xml'/></r>",
         &fixup, 0,
         "><c xml:base=\"sub/inc2.xml\" xml:lang=\"\"><deep/></c>"
         "<c xml:lang=\"fr\" xml:base=\"inc.xml\">inc</c></r>",
         ""},
        {"<r xml:lang='en'><xi:include href='sub/inc2.xml'/><xi:include href='inc.xml'/></r>",
         &kPlain, 0, "><c><deep/></c><c xml:lang=\"fr\">inc</c></r>", ""},
        // the same language needs no xml:lang; a relative xml:base of its own joins the href's
        {"<r xml:lang='fr'><xi:include href='inc.xml'/><xi:include href='sub/../base.xml'/></r>",
         &fixup, 0,
         "><c xml:lang=\"fr\" xml:base=\"inc.xml\">inc</c>"
         "<c xml:base=\"other/\" xml:lang=\"\"><e/></c></r>",
         ""},
        // the base is relative to the include's parent, not to the include's own xml:base,
        // and the source's ancestors' xml:base counts
        {"<r><s xml:base='sub/'><xi:include href='inc.xml' xml:base='../'/></s></r>", &fixup, 0,
         "<s xml:base=\"sub/\"><c xml:lang=\"fr\" xml:base=\"../inc.xml\">", ""},
        {"<r><xi:include href='base.xml' xpointer='element(/1/1)'/></r>", &fixup, 0,
         "<e xml:base=\"other/\"/>", ""},
        {"<r><xi:include href='missing.xml'/></r>", &fixup, -7, "<xi:include",
         "xinclude: cannot load '" + dir + "/missing.xml'"},
        {"<r><xi:include href='inc.xml'/><xi:include href='missing.xml'/></r>", &kPlain, -7,
         "<c xml:lang=\"fr\">inc</c><xi:include", "cannot load"},
        {"<r><xi:include href='missing.xml'><xi:fallback>fb</xi:fallback></xi:include></r>", &fixup,
         0, ">fb</r>", ""},
        {"<r><xi:include href='inc.xml' parse='bogus'/></r>", &kPlain, -7, "<xi:include",
         "xinclude: invalid parse attribute 'bogus'"},
        {"<r><xi:include href='file:" + dir + "/inc.xml'/></r>", &kPlain, 0, ">inc</c></r>", ""},
        {"<r><xi:include href='file://" + dir + "/inc.xml'/></r>", &kPlain, 0, ">inc</c></r>", ""},
        {"<r><xi:include href='file://localhost" + dir + "/sp%20ace.xml'/></r>", &kPlain, 0,
         "<spaced/>", ""},
        {"<r><xi:include href='file://elsewhere" + dir +
             "/inc.xml'><xi:fallback>far</xi:fallback></xi:include></r>",
         &kPlain, 0, ">far</r>", ""},
    };
    // Documents are parsed here rather than through process() so that morvane_last_error() can be
    // read straight after processing.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        int status = 0;
        const std::string text = with_xi(c.body);
        MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
        ASSERT_NE(doc, nullptr);
        // The base is an absolute path, so the missing-file error names dir + "/missing.xml" in
        // full, as the sixth case expects.
        EXPECT_EQ(morvane_xinclude_process_opts(doc, (dir + "/main.xml").c_str(), c.options),
                  c.result);
        // The error is copied at once, before serialization and freeing run further library calls.
        const std::string error = morvane_last_error() ? morvane_last_error() : "";
        char* xml = morvane_element_serialize(morvane_document_root(doc), nullptr);
        EXPECT_NE(std::string(xml).find(c.want), std::string::npos) << xml;
        // Only the -7 cases name an error to look for; in the others the string is empty.
        if (!c.error.empty()) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        morvane_free_string(xml);
        morvane_document_free(doc);
        morvane_thread_cleanup();
    }
}

TEST(XInclude, LoaderProtocol) {
    Folder f;
    f.write("a.xml", "<from-file/>");
    const std::string body =
        with_xi("<r><xi:include href='a.xml'><xi:fallback>fb</xi:fallback></xi:include></r>");

    LoaderLog log;
    // The fields are the loader, the user pointer handed back to it, no catalog, network blocked
    // and no fixup.
    XIncludeOptions options{test_loader, &log, nullptr, 1, 1};
    log.mode = 1;
    log.data = "<from-loader/>";
    EXPECT_NE(process(body, f.at("main.xml"), &options).xml.find("<from-loader/>"),
              std::string::npos);
    // One include means exactly one load, and the loader gets the resolved absolute path rather
    // than the href 'a.xml'.
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0], f.at("a.xml"));

    // A handled location with no data counts as a missing resource, so the fallback's text "fb"
    // replaces the include.
    log.mode = 2; // handled, but missing: the fallback
    EXPECT_NE(process(body, f.at("main.xml"), &options).xml.find(">fb</r>"), std::string::npos);
    // A declined location is read from disk, giving <from-file/>.
    log.mode = 0; // declined: the file
    EXPECT_NE(process(body, f.at("main.xml"), &options).xml.find("<from-file/>"),
              std::string::npos);

    // the data is released by the library: a block large enough to be mapped on its own
    // shows in the allocator's count of mapped bytes until then
    log.mode = 1;
    // About 16 MiB of data, so the loader's copy of it is a block large enough to be mapped on its
    // own; log.data itself is allocated before the count is read, so it is already part of the
    // baseline.
    log.data = "<big>" + std::string(16 << 20, 'x') + "</big>";
    // hblkhd is glibc's count of bytes held in mmap'ed blocks; if the library still held the
    // loader's copy after process() returned, it would stay above this value.
    const std::size_t before = mallinfo2().hblkhd;
    Processed p = process(body, f.at("main.xml"), &options);
    EXPECT_EQ(p.result, 0);
    EXPECT_LE(mallinfo2().hblkhd, before);
}

TEST(XInclude, NetworkLocationsAreBlockedByDefault) {
    LoaderLog log;
    log.mode = 1;
    log.data = "<net/>";
    // Every case names a network location, either directly or through a relative href resolved
    // against a network base; http and https are matched regardless of letter case, and ftp and
    // ftps are blocked as well.
    static const struct {
        const char* href;
        const char* base;
    } kCases[] = {{"http://example.org/a.xml", "/tmp/main.xml"},
                  {"HTTP://example.org/a.xml", "/tmp/main.xml"},
                  {"Https://example.org/a.xml", "/tmp/main.xml"},
                  {"ftp://example.org/a.xml", "/tmp/main.xml"},
                  {"ftps://example.org/a.xml", "/tmp/main.xml"},
                  {"b.xml", "http://h/d/a.xml"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.href);
        const std::string body = with_xi(std::string("<r><xi:include href='") + c.href +
                                         "'><xi:fallback>blocked</xi:fallback></xi:include></r>");
        // Cleared per case so the later check counts only this case's calls.
        log.seen.clear();
        XIncludeOptions blocking{test_loader, &log, nullptr, 1, 1};
        Processed p = process(body, c.base, &blocking);
        EXPECT_EQ(p.result, 0);
        EXPECT_NE(p.xml.find(">blocked</r>"), std::string::npos) << p.xml;
        // Blocking happens before the loader is consulted, so the loader is never asked for a
        // blocked location.
        EXPECT_TRUE(log.seen.empty());
        // the defaults block too
        EXPECT_NE(process(body, c.base, nullptr).xml.find(">blocked</r>"), std::string::npos);

        // With the fourth field set to 0 the block is lifted, so the same include now reaches the
        // loader once and is replaced by <net/>.
        XIncludeOptions open{test_loader, &log, nullptr, 0, 1};
        p = process(body, c.base, &open);
        EXPECT_NE(p.xml.find("<net/>"), std::string::npos) << p.xml;
        ASSERT_EQ(log.seen.size(), 1u);
    }
    log.seen.clear();
    XIncludeOptions open{test_loader, &log, nullptr, 0, 1};
    // No fallback is needed here; the call is made only to see which location the loader gets.
    process(with_xi("<r><xi:include href='b.xml'/></r>"), "http://h/d/a.xml", &open);
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0], "http://h/d/b.xml");
}

TEST(XInclude, HostileDocumentsHitLimits) {
    Folder f;
    // A document that includes itself, and below it p.xml and q.xml, which include each other;
    // both must end in -7 as loops.
    f.write("self.xml", with_xi("<s><xi:include href='self.xml'/></s>"));
    f.write("p.xml", with_xi("<p><xi:include href='q.xml'/></p>"));
    f.write("q.xml", with_xi("<q><xi:include href='p.xml'/></q>"));
    // a chain 33 documents deep, and one of 32
    for (int i = 0; i < 34; ++i)
        f.write("d" + std::to_string(i) + ".xml",
                with_xi("<d><xi:include href='d" + std::to_string(i + 1) + ".xml'/></d>"));
    // The end of the d chain, reached only when every d file from the starting one onward is
    // allowed to nest.
    f.write("d34.xml", "<end/>");
    // each level includes the next twice: 2^30 loads unless a limit stops them
    for (int i = 0; i < 30; ++i) {
        // Each w file includes w(i+1) twice, so a full expansion of w0 down to w30 would need 2^30
        // loads.
        const std::string next = "w" + std::to_string(i + 1) + ".xml";
        f.write(
            "w" + std::to_string(i) + ".xml",
            with_xi("<w><xi:include href='" + next + "'/><xi:include href='" + next + "'/></w>"));
    }
    // w30.xml has no includes and closes the chain.
    f.write("w30.xml", "<leaf/>");

    // a file larger than what one call may load is not read at all
    ASSERT_EQ(truncate(f.write("huge.xml", "").c_str(), 300ll << 20), 0);
    EXPECT_EQ(process(with_xi("<r><xi:include href='huge.xml'/></r>"), f.at("main.xml")).result,
              -7);
    // The error names the limit, which shows the size was refused before the file was read.
    EXPECT_NE(std::string(morvane_last_error()).find("256 MiB"), std::string::npos);
    // a device is no resource: the fallback
    EXPECT_NE(process(with_xi("<r><xi:include href='/dev/zero' parse='text'><xi:fallback>dev"
                              "</xi:fallback></xi:include></r>"),
                      f.at("main.xml"))
                  .xml.find(">dev</r>"),
              std::string::npos);

    // Loading self.xml from main.xml includes self.xml again inside it, which is reported as a
    // loop.
    EXPECT_EQ(process(with_xi("<r><xi:include href='self.xml'/></r>"), f.at("main.xml")).result,
              -7);
    EXPECT_NE(std::string(morvane_last_error()).find("loop"), std::string::npos);
    // A loop through two documents, p to q to p, fails the same way.
    EXPECT_EQ(process(with_xi("<r><xi:include href='p.xml'/></r>"), f.at("main.xml")).result, -7);
    // d1 .. d34: 34 nested documents; from d3 on: 32, the deepest allowed
    EXPECT_EQ(process(with_xi("<r><xi:include href='d1.xml'/></r>"), f.at("main.xml")).result, -7);
    EXPECT_NE(std::string(morvane_last_error()).find("deeper"), std::string::npos);
    // Starting at d3 gives d3 through d34, 32 documents, which is expected to pass and reach
    // <end/>.
    Processed ok = process(with_xi("<r><xi:include href='d3.xml'/></r>"), f.at("main.xml"));
    EXPECT_EQ(ok.result, 0);
    EXPECT_NE(ok.xml.find("<end/>"), std::string::npos);

    // The count of loader calls, read after the run through the user pointer.
    struct Counter {
        int loads = 0;
    } counter;
    // A lambda without captures converts to the plain function pointer the options hold; it
    // returns 0, so every file is still read from disk while each call is counted.
    XIncludeOptions counting{[](const char*, void* user, char**, uint64_t*) -> int32_t {
                                 ++static_cast<Counter*>(user)->loads;
                                 return 0; // the files themselves
                             },
                             &counter, nullptr, 1, 1};
    // Peak resident size is read before and after; on Linux ru_maxrss is in kilobytes, so the
    // bound below caps growth of the peak at 64 MiB.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(
        process(with_xi("<r><xi:include href='w0.xml'/></r>"), f.at("main.xml"), &counting).result,
        -7);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // The loads must end at or just under the 10000-resource limit named in the error, not after
    // expanding the whole tree.
    EXPECT_LE(counter.loads, 10000);
    EXPECT_GE(counter.loads, 9000);
    EXPECT_NE(std::string(morvane_last_error()).find("10000 resources"), std::string::npos);
#if !defined(MORVANE_SANITIZED)
    // the sanitizers hold freed blocks back in quarantine, so there the peak says nothing
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024); // kilobytes
#endif
}

TEST(XInclude, TextEncodings) {
    Folder f;
    f.write("latin1.txt", "caf\xE9");
    // A UTF-16LE text with its byte order mark; the explicit length of 6 keeps the NUL bytes that
    // a plain C string would end at.
    f.write("utf16.txt", std::string("\xFF\xFE"
                                     "h\0i\0",
                                     6));
    // UTF-16BE with no mark; it reads as "hi" only when the encoding attribute names it.
    f.write("utf16be.txt", std::string("\0h\0i", 4));
    // A NUL byte in the text, with no encoding given, is expected to send the include to its
    // fallback.
    f.write("nul.txt", std::string("a\0b", 3));
    // Starts like an XML declaration encoded as UTF-16BE, which is how the encoding is found
    // without an attribute; the text then comes out escaped as "&lt;?x?&gt;".
    f.write("decl16.txt", std::string("\0<\0?\0x\0?\0>", 10));
    // A UTF-8 byte order mark is dropped, leaving just "ok".
    f.write("bom.txt", "\xEF\xBB\xBFok");
    // The same bytes as latin1.txt, which fail as UTF-8 and as US-ASCII because of the 0xE9 byte.
    f.write("bad.txt", "caf\xE9");
    static const struct {
        const char* href;
        const char* encoding;
        const char* want; // "" = the fallback
    } kCases[] = {
        {"latin1.txt", "ISO-8859-1", "caf\xC3\xA9"},
        {"utf16.txt", "UTF-16", "hi"},
        {"utf16be.txt", "UTF-16BE", "hi"},
        {"bom.txt", nullptr, "ok"},
        // without an encoding attribute a UTF-16 mark or declaration names the encoding
        {"utf16.txt", nullptr, "hi"},
        {"decl16.txt", nullptr, "&lt;?x?&gt;"},
        {"nul.txt", nullptr, ""},
        {"bad.txt", "UTF-8", ""},       // invalid UTF-8
        {"bad.txt", "US-ASCII", ""},    // a byte out of ASCII
        {"latin1.txt", "EBCDIC-X", ""}, // unknown
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.href);
        std::string attrs = std::string("href='") + c.href + "' parse='text'";
        if (c.encoding) attrs += std::string(" encoding='") + c.encoding + "'";
        Processed p = process(
            with_xi("<r><xi:include " + attrs + "><xi:fallback>FB</xi:fallback></xi:include></r>"),
            f.at("main.xml"));
        // A decoding failure is a resource error with a fallback available, so the result stays 0
        // even where "FB" is expected.
        EXPECT_EQ(p.result, 0);
        // An empty want stands for the fallback's text.
        const std::string want = *c.want ? c.want : "FB";
        // Matching ">...</r>" requires the decoded text to be the whole content after the
        // include's position, up to the end of the root.
        EXPECT_NE(p.xml.find(">" + want + "</r>"), std::string::npos) << p.xml;
    }
}

TEST(XInclude, PointersSelectElements) {
    Folder f;
    // The DOCTYPE declares only key as an ID; the cases expect the bare name 'intro' (an
    // undeclared id attribute) and 'k2' (the declared key) both to select.
    f.write("doc.xml", "<!DOCTYPE book [<!ATTLIST sec key ID #IMPLIED>]>"
                       "<book><sec id='intro'><p1/><p2/><p3/></sec><sec key='k2'/>"
                       "<item xmlns='urn:x' n='1'/><item xmlns='urn:x' n='2'/></book>");
    // f.xml holds <secret/>; no case may bring it in, including the one that tries to reach it
    // through doc() inside element().
    f.write("f.xml", "<secret/>");
    static const struct {
        const char* pointer;
        const char* want; // "" = nothing: the fallback
    } kCases[] = {
        {"intro", "<sec id=\"intro\">"},
        {"k2", "<sec key=\"k2\"/>"},
        {"element(/1/2)", "<sec key=\"k2\"/>"},
        {"element(intro/3)", "<p3/>"},
        {"element(/1/1/2)", "<p2/>"},
        {"element(/2)", ""},
        {"element(/1/9)", ""},
        {"element(/1/0)", ""},
        {"xmlns(x=urn:x) xpointer(//x:item[2])", "n=\"2\""},
        {"xmlns(x = urn:x) xpointer(//x:item[2])", ""},
        {"foo(z) intro", "<sec id=\"intro\">"},
        {"//sec[2]", "<sec key=\"k2\"/>"},
        {"a(b", ""},
        {"(x)", ""},
        {"element(x' or doc('f.xml') or 'a)", ""},
        {"nosuchid", ""},
    };
    // Element positions start at 1, so element(/1/0) and element(/2) (the document has one root)
    // select nothing, and both take the fallback.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pointer);
        Processed p =
            process(with_xi(std::string("<r><xi:include href='doc.xml' xpointer=\"") + c.pointer +
                            "\"><xi:fallback>FB</xi:fallback></xi:include></r>"),
                    f.at("main.xml"));
        // Every case is 0, since a pointer that selects nothing falls back rather than failing.
        EXPECT_EQ(p.result, 0);
        if (*c.want) {
            EXPECT_NE(p.xml.find(c.want), std::string::npos) << p.xml;
        } else {
            EXPECT_NE(p.xml.find(">FB</r>"), std::string::npos) << p.xml;
        }
        // Checked for every case, so the pointer that embeds doc('f.xml') must never read that
        // file.
        EXPECT_EQ(p.xml.find("secret"), std::string::npos);
    }
    // a pointer part that is not well formed sends the include to its fallback even after a
    // part that selects
    Processed p = process(with_xi("<r><xi:include href='doc.xml' xpointer='element(/1/1)"
                                  "element(^^)'><xi:fallback>FB</xi:fallback></xi:include></r>"),
                          f.at("main.xml"));
    EXPECT_NE(p.xml.find(">FB</r>"), std::string::npos) << p.xml;
}

// An expression selects every node it finds, comments and processing instructions too, and a
// whole document brings the comments and processing instructions around its root element.
TEST(XInclude, PointersSelectNodeSets) {
    // The document has a processing instruction and a comment before its root, and another of each
    // inside it.
    Folder f;
    f.write("doc.xml", "<?pi top?><!--c0--><d><x n='1'/><!--c1--><x n='2'/><?p data?></d>");
    static const struct {
        const char* include;
        const char* want;
    } kCases[] = {
        {"<xi:include href='doc.xml' xpointer='xpointer(//x)'/>", "<r><x n=\"1\"/><x n=\"2\"/></r>"},
        {"<xi:include href='doc.xml' xpointer='xpointer(//comment())'/>",
         "<r><!--c0--><!--c1--></r>"},
        {"<xi:include href='doc.xml' xpointer='xpointer(/d/processing-instruction())'/>",
         "<r><?p data?></r>"},
        {"<xi:include href='doc.xml' xpointer='xpointer(//x/@n)'><xi:fallback>FB</xi:fallback>"
         "</xi:include>",
         "<r>FB</r>"},
        {"<xi:include href='doc.xml'/>",
         "<r><?pi top?><!--c0--><d><x n=\"1\"/><!--c1--><x n=\"2\"/><?p data?></d></r>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.include);
        Processed p = process(with_xi("<r>" + std::string(c.include) + "</r>"), f.at("main.xml"));
        EXPECT_EQ(p.result, 0);
        // The root's start tag, which carries xmlns:xi, is cut off and replaced by a bare "<r>",
        // so the comparison sees only the content that replaced the include.
        EXPECT_EQ("<r>" + p.xml.substr(p.xml.find('>') + 1), c.want);
    }
    // a root include must come down to one element
    Processed p = process(with_xi("<xi:include href='doc.xml' xpointer='xpointer(//x)'/>"),
                          f.at("main.xml"));
    EXPECT_EQ(p.result, -7);
}

// Pointer expressions are the including document's: under a loader that answers every
// location they read no file and no environment, each such call failing its part.
TEST(XInclude, PointersReachNothingAroundTheLoader) {
    // Real files with the word secret, which the pointer functions below must not reach.
    Folder f;
    f.write("secret.xml", "<secret/>");
    f.write("secret.txt", "secret");
    LoaderLog log;
    log.mode = 1;
    log.data = "<c><k/></c>";
    // The loader answers every location with <c><k/></c>, so any.xml loads and only the pointers
    // themselves can fail.
    XIncludeOptions options{test_loader, &log, nullptr, 1, 1};
    // If environment-variable() could read this variable, the predicate in the fifth pointer would
    // hold and select <k/>.
    setenv("MORVANE_XI_PROBE", "secret", 1);
    const std::string pointers[] = {
        "xpointer(doc('" + f.at("secret.xml") + "')/*)",
        "xpointer(//k[doc-available('" + f.at("secret.xml") + "')])",
        "xpointer(//k[unparsed-text-available('" + f.at("secret.txt") + "')])",
        "xpointer(//k[unparsed-text('" + f.at("secret.txt") + "') = 'secret'])",
        "xpointer(//k[environment-variable('MORVANE_XI_PROBE') = 'secret'])",
        "xpointer(//k[json-doc('" + f.at("secret.txt") + "')])",
    };
    for (const std::string& pointer : pointers) {
        SCOPED_TRACE(pointer);
        log.seen.clear();
        // Each pointer would select <k/> only if its file or environment call succeeded, so the
        // fallback's "FB" shows that the call failed its part.
        Processed p = process("<r " + std::string(kXi) + "><xi:include href='any.xml' xpointer=\"" +
                                  pointer + "\"><xi:fallback>FB</xi:fallback></xi:include></r>",
                              f.at("main.xml"), &options);
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.xml.find("secret"), std::string::npos) << p.xml;
        EXPECT_NE(p.xml.find(">FB</r>"), std::string::npos) << p.xml;
        // The loader is asked only for any.xml, so none of the doc() or text calls went through it
        // either.
        ASSERT_EQ(log.seen.size(), 1u);
        EXPECT_EQ(log.seen[0], f.at("any.xml"));
    }
    // Removes the probe variable so later tests in the process do not see it.
    unsetenv("MORVANE_XI_PROBE");
}

TEST(XInclude, XPointerSplit) {
    // The split fills this array with each part's name and body as pointer and length pairs into
    // the input text.
    XPointerPart parts[kMaxXPointerParts];
    // An empty or null pointer has no parts, which is a count of 0 rather than the -1 that
    // malformed input gives.
    EXPECT_EQ(xpointer_split("", parts), 0);
    EXPECT_EQ(xpointer_split(nullptr, parts), 0);
    EXPECT_EQ(xpointer_split("a(b", parts), -1);
    EXPECT_EQ(xpointer_split("(x)", parts), -1);
    // Space and tab separate parts, and a body keeps balanced inner parentheses, so "f((1))" stays
    // whole; 'bare' is the third part and has no body.
    ASSERT_EQ(xpointer_split(" xmlns(x=u)\txpointer(f((1))) bare", parts), 3);
    EXPECT_EQ(std::string(parts[1].name, parts[1].name_length), "xpointer");
    EXPECT_EQ(std::string(parts[1].body, parts[1].body_length), "f((1))");
    EXPECT_FALSE(parts[2].has_body);
    // The return value counts every part, 10 here, even past what the array records.
    EXPECT_EQ(xpointer_split("a b c d e f g h i j", parts), 10); // 8 recorded
}

TEST(XInclude, RootIncludes) {
    Folder f;
    f.write("one.xml", "<one><x/></one>");
    f.write("t.txt", "text");
    // A root include is replaced by the included root element itself.
    Processed p = process(with_xi("<xi:include href='one.xml'/>"), f.at("main.xml"));
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.xml, "<one><x/></one>");
    // Text cannot become the root element, so a text include at the root fails.
    p = process(with_xi("<xi:include href='t.txt' parse='text'/>"), f.at("main.xml"));
    EXPECT_EQ(p.result, -7);
    // White space around the fallback's single element is dropped, so <b/> becomes the root.
    p = process(with_xi("<xi:include href='no.xml'><xi:fallback> <b/> </xi:fallback></xi:include>"),
                f.at("main.xml"));
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.xml, "<b/>");
    // A fallback with two elements gives no single root, so it fails.
    p = process(with_xi("<xi:include href='no.xml'><xi:fallback><a/><b/></xi:fallback>"
                        "</xi:include>"),
                f.at("main.xml"));
    EXPECT_EQ(p.result, -7);
    // A null document is refused with -4, and an empty document has nothing to process and returns
    // 0.
    EXPECT_EQ(morvane_xinclude_process(nullptr, nullptr), -4);
    MorvaneDocument* empty = morvane_document_create();
    EXPECT_EQ(morvane_xinclude_process(empty, nullptr), 0);
    morvane_document_free(empty);
}

TEST(XInclude, UriResolution) {
    // Each case resolves a reference against a base and expects the exact string.
    static const struct {
        const char* base;
        const char* reference;
        const char* want;
    } kCases[] = {
        {"dir/a.xml", "b.xml", "dir/b.xml"},
        {"dir/a.xml", "../b.xml", "b.xml"},
        {"/x/y/a.xml", "./c/../d.xml", "/x/y/d.xml"},
        {"/x/y/a.xml", "/z.xml", "/z.xml"},
        {"a/b.xml", "../../c.xml", "../c.xml"},
        {"a/b.xml", "../../../c.xml", "../../c.xml"},
        {"/a/b.xml", "../../c.xml", "/c.xml"},
        {"a.xml", "b.xml", "b.xml"},
        {"x/a.xml?q=1#f", "b.xml", "x/b.xml"},
        {"file:///a/x.xml", "b.xml", "file:///a/b.xml"},
        {"file:///a/x.xml", "//m/y.xml", "file://m/y.xml"},
        {"http://h/d/e/a.xml", "../b.xml?q#f", "http://h/d/b.xml?q#f"},
        {"http://h/d/a.xml", "/../b.xml", "http://h/b.xml"},
        {"http://h", "b.xml", "http://h/b.xml"},
        {"http://h/d/a.xml?x", "#f", "http://h/d/a.xml?x#f"},
        {"http://h/d/a.xml", "urn:a:b", "urn:a:b"},
        {"dir/a.xml", "urn:a:b", "urn:a:b"},
        {nullptr, "b.xml", "b.xml"},
        {"dir/a.xml", "", "dir/a.xml"},
    };
    // A relative base keeps the ".." segments it cannot climb past ("a/b.xml" with "../../c.xml"
    // gives "../c.xml"), while an absolute one stops at "/"; the base's query and fragment are
    // dropped, and an empty reference gives the base back.
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.base ? c.base : "(none)") + " + " + c.reference);
        char out[kUriBuffer];
        // 0 means success and the result has been written into out.
        EXPECT_EQ(uri_resolve(c.base, c.reference, out), 0);
        EXPECT_STREQ(out, c.want);
    }
    std::string long_ref(5000, 'a');
    char out[kUriBuffer];
    // A reference with a 5000-character authority is refused with 1.
    EXPECT_EQ(uri_resolve("http://h/", ("//" + long_ref).c_str(), out), 1);
}

TEST(XInclude, Catalogs) {
    Folder f;
    // The catalog mixes a blank before "=", an entry inside a comment, an entry with uri before
    // name in double quotes, and two entries for the same name.
    const std::string cat =
        f.write("catalog.xml", "<catalog>\n"
                               "  <uri name = 'a.xml' uri='wrong.xml'/>\n"
                               "  <!-- <uri name='c.xml' uri='from-comment.xml'/> -->\n"
                               "  <uri uri=\"" +
                                   f.at("mapped.xml") + "\" name=\"" + f.at("a.xml") +
                                   "\"/>\n"
                                   "  <uri name='" +
                                   f.at("b.xml") +
                                   "' uri='first.xml'/>"
                                   "  <uri name='" +
                                   f.at("b.xml") +
                                   "' uri='second.xml'/>\n"
                                   "</catalog>");
    char out[kUriBuffer];
    // The absolute path of a.xml matches the third entry, whatever the order of its attributes.
    xinclude_catalog_lookup(cat.c_str(), f.at("a.xml").c_str(), out);
    EXPECT_EQ(std::string(out), f.at("mapped.xml"));
    xinclude_catalog_lookup(cat.c_str(), f.at("b.xml").c_str(), out);
    // With two entries for b.xml the first one wins.
    EXPECT_STREQ(out, "first.xml");
    xinclude_catalog_lookup(cat.c_str(), "a.xml", out); // a blank before "=" names nothing
    EXPECT_STREQ(out, "");
    // A catalog file that does not exist gives no mapping, an empty string.
    xinclude_catalog_lookup(f.at("none.xml").c_str(), "a.xml", out);
    EXPECT_STREQ(out, "");

    // mapped.xml is written only now and a.xml is never written, so the include below can succeed
    // only through the catalog.
    f.write("mapped.xml", "<mapped/>");
    // The third field is the catalog path, used to map each resolved location before loading.
    XIncludeOptions options{nullptr, nullptr, cat.c_str(), 1, 1};
    Processed p = process(with_xi("<r><xi:include href='a.xml'/></r>"), f.at("main.xml"), &options);
    EXPECT_NE(p.xml.find("<mapped/>"), std::string::npos) << p.xml;
}

// Answers from a table of documents held in memory; a location it does not hold is missing.
int32_t table_loader(const char* location, void* user, char** data, uint64_t* length) {
    // The user pointer is the table passed in the options, pairs of a location suffix and its
    // text.
    const auto* table = static_cast<const std::vector<std::pair<std::string, std::string>>*>(user);
    const std::string at = location;
    for (const auto& [name, text] : *table) {
        // A location matches an entry when it ends with the entry's name, so "/in/memory/doc.xml"
        // matches "/doc.xml".
        if (at.size() < name.size() || at.compare(at.size() - name.size(), name.size(), name) != 0)
            continue;
        *data = static_cast<char*>(std::malloc(text.size()));
        // A failed copy answers 1 with null data, the same as a location that is not in the table.
        if (!*data) return 1;
        std::memcpy(*data, text.data(), text.size());
        *length = text.size();
        return 1;
    }
    // An unlisted location is handled but missing, so missing.xml takes its fallback instead of
    // being read from disk.
    return 1;
}

// Every allocation of a processing run fails in turn: an include whose xpointer selects an
// element by an XPath expression, a text include, and a missing resource whose fallback holds
// an include of its own. Each failure gives -7 with a memory message and leaves no block
// behind; the document is made afresh for every step.
TEST(XInclude, RunningOutOfMemory) {
    // Names start with "/" so that each one matches only a whole last segment of a location under
    // the base "/in/memory/".
    const std::vector<std::pair<std::string, std::string>> table = {
        {"/doc.xml", "<book><sec id='intro'><p1/><p2/></sec><sec id='b'><p3>three</p3></sec>"
                     "</book>"},
        {"/note.txt", "a note\n"},
        {"/small.xml", "<small/>"},
    };
    // The options take a mutable user pointer; table_loader only reads through it.
    XIncludeOptions options{table_loader, const_cast<void*>(static_cast<const void*>(&table)),
                            nullptr, 1, 1};
    const std::string text = with_xi(
        "<r><xi:include href='doc.xml' xpointer=\"xpointer(//sec[@id='b']/p3)\"/>"
        "<xi:include href='note.txt' parse='text'/>"
        "<xi:include href='missing.xml'><xi:fallback><fb><xi:include href='small.xml'/></fb>"
        "</xi:fallback></xi:include></r>");
    const std::string want =
        "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><p3>three</p3>a note\n"
        "<fb><small/></fb></r>";
    // The lambda runs once for each allocation step; it returns whether this run produced the full
    // expected output.
    const morvane_test::WalkFigures seen = morvane_test::walk_allocations(
        [&] {
            MorvaneDocument* doc = nullptr;
            {
                // Parsing sits inside its own FailurePause scope, and the second one below covers
                // serialization and freeing, so only morvane_xinclude_process_opts runs outside a
                // pause.
                morvane_test::FailurePause pause;
                doc = morvane_parse_string(text.data(), text.size(), nullptr);
                EXPECT_NE(doc, nullptr);
            }
            // The base lies under "/in/memory/", so the three hrefs resolve to locations ending in
            // the table's names.
            const int r = morvane_xinclude_process_opts(doc, "/in/memory/main.xml", &options);
            morvane_test::FailurePause pause;
            std::string xml;
            if (MorvaneElement* root = morvane_document_root(doc)) {
                char* s = morvane_element_serialize(root, nullptr);
                xml = s ? s : "";
                morvane_free_string(s);
            }
            morvane_document_free(doc);
            morvane::xpath::expr_cache_drop_unused();
            morvane_thread_cleanup();
            // A failed run must report -7 with a memory message; the caller also requires that no
            // block is left behind.
            if (r != 0) {
                EXPECT_EQ(r, -7);
                EXPECT_NE(std::string(morvane_last_error()).find("no memory"), std::string::npos)
                    << morvane_last_error();
                return false;
            }
            // A run that succeeds must give the whole output: the selected <p3>, the note's text
            // and the fallback's nested include resolved to <small/>.
            EXPECT_EQ(xml, want);
            return xml == want;
        },
        0);
    // More than 20 allocations shows the walk covered real processing and not just a few steps.
    EXPECT_GT(seen.allocations, 20);
    // Records the allocation and failure counts as properties in the test's report.
    RecordProperty("allocations", std::to_string(seen.allocations));
    RecordProperty("failures", std::to_string(seen.failures));
}

} // namespace
