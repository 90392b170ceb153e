// Faults found in review of the tree parser and the parse calls: file paths that are not
// regular files, quadratic work on hostile input in strict and recover mode, and memory
// failures at every allocation of a parse.
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "core/runtime/thread_state.h"
#include "parse_test_util.h"
#include "support/leak_check.h"
#include "support/cpu_clock.h"

using namespace parse_test;

namespace {

// Milliseconds taken by one parse with the given strict mode and flags; the status too.
double timed_parse(const std::string& xml, int strict, uint32_t flags, int* status) {
    morvane_set_strict_mode(strict);
    auto t0 = morvane_test::CpuClock::now();
    DocPtr doc = parse_flags(xml, flags, status);
    double ms =
        std::chrono::duration<double, std::milli>(morvane_test::CpuClock::now() - t0).count();
    morvane_set_strict_mode(0);
    return ms;
}

} // namespace

TEST(ParserReview, DirectoryIsNotAFile) {
    // Reading a directory fails: on some file systems it has a size, but no bytes to read.
    size_t length = 99;
    char* bytes = morvane_load_file("/", &length);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    morvane_free_string(bytes);
    int status = 0;
    EXPECT_EQ(morvane_parse_file("/", &status), nullptr);
    EXPECT_EQ(status, -6);
}

TEST(ParserReview, HostileInputStaysLinear) {
    // Each case took tens of seconds when its work grew with the square of the input.
    const int n = 100000;
    std::string prefixed = "<r xmlns:p='u'";
    for (int i = 0; i < n; ++i) prefixed += " p:a" + std::to_string(i) + "='v'";
    prefixed += "/>";
    std::string deep = "<e xmlns:p='u'>";
    for (int i = 0; i < n; ++i) deep += "<e p:a='1' p:b='2'>";
    for (int i = 0; i <= n; ++i) deep += "</e>";
    std::string distinct; // one declaration per attribute, every URI distinct
    distinct = "<r";
    for (int i = 0; i < n; ++i) {
        std::string k = std::to_string(i);
        distinct += " xmlns:p" + k + "='u" + k + "' p" + k + ":a='v'";
    }
    distinct += "/>";
    std::string stray = "<r>"; // recover: end tags that match no open element
    for (int i = 0; i < n; ++i) stray += "<a>";
    for (int i = 0; i < n; ++i) stray += "</b>";
    stray += "</r>";
    static const struct {
        const char* what;
        const std::string* xml;
        int strict;
        uint32_t flags;
    } cases[] = {
        {"100,000 prefixed attributes", &prefixed, 1, 0},
        {"prefixed attributes 100,000 levels deep", &deep, 1, 0},
        {"100,000 declarations and prefixed attributes", &distinct, 1, 0},
        {"100,000 stray end tags under 100,000 open elements", &stray, 0, MORVANE_PARSE_RECOVER},
    };
    morvane_set_max_depth(INT_MAX);
    for (const auto& c : cases) {
        int status = -9;
        double ms = timed_parse(*c.xml, c.strict, c.flags, &status);
        EXPECT_EQ(status, 0) << c.what;
        EXPECT_LT(ms, 3000.0 * morvane_test::budget_scale()) << c.what;
    }
    morvane_set_max_depth(256);
}

TEST(ParserReview, StrictNamespaceUniquenessStillChecked) {
    // same expanded name through two prefixes; same local name in two namespaces
    static const struct {
        const char* xml;
        int status;
    } cases[] = {
        {"<r xmlns:p='u' xmlns:q='u' p:a='1' q:a='2'/>", -2},
        {"<r xmlns:p='u' xmlns:q='v' p:a='1' q:a='2'/>", 0},
        {"<r xmlns:p='u'><e xmlns:q='u' q:a='1' x='0' p:a='2'/></r>", -2},
        {"<r xmlns:p='u'><e xmlns:p='v' xmlns:q='u' q:a='1' p:a='2'/></r>", 0},
        {"<r p:a='1' q:a='2'/>", 0}, // undeclared prefixes are left alone
    };
    for (const auto& c : cases) {
        int status = -9;
        timed_parse(c.xml, 1, 0, &status);
        EXPECT_EQ(status, c.status) << c.xml;
    }
}

TEST(ParserReview, RecoverStrayAndImplicitEndTags) {
    int status = -9;
    DocPtr doc = parse_flags("<r><a><b></x></a><c></b></c></r>", MORVANE_PARSE_RECOVER, &status);
    ASSERT_TRUE(doc) << status;
    auto d = diagnostics(doc.get());
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].second, "Stray close tag </x> dropped");
    EXPECT_EQ(d[1].second, "Element b closed implicitly by </a>");
    EXPECT_EQ(d[2].second, "Stray close tag </b> dropped");
}

TEST(ParserReview, MemoryFailureAtEveryAllocation) {
    // Every allocation of a parse fails in turn: no crash, no leak, NULL or a whole document.
    const std::string xml =
        "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY e 'x'>]><!--c-->\n"
        "<r xmlns='u' xmlns:p='v' p:a='1&amp;' b='\t'>t&e;<![CDATA[c]]><?p d?><p:c/></r>";
    for (int strict = 0; strict < 2; ++strict) {
        SCOPED_TRACE(strict);
        morvane_set_strict_mode(strict);
        const int64_t walked = morvane_test::walk_every_allocation([&] {
            MorvaneDocument* doc = morvane_parse_string(xml.data(), xml.size(), nullptr);
            morvane_document_free(doc);
            return doc != nullptr;
        });
        morvane_set_strict_mode(0);
        EXPECT_GE(walked, 3);
    }
}

TEST(ParserReview, EmptyAndTruncatedUtf16InputsFailWithAMessage) {
    static const struct {
        const char* bytes;
        size_t length;
        const char* message_part;
    } kCases[] = {
        {"", 0, "malformed input: no input"},
        {"\xFF\xFE", 2, "malformed input: no input"},
        {"\xFF\xFE<\0r\0/\0>\0\n", 11, "half a code unit"},
        {"\xFE\xFF\0<\0r\0/\0>\0", 11, "half a code unit"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.message_part);
        morvane::set_last_error(nullptr);
        int status = 0;
        MorvaneDocument* doc = morvane_parse_string(c.bytes, c.length, &status);
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(status, -2);
        ASSERT_NE(morvane_last_error(), nullptr);
        EXPECT_NE(std::string(morvane_last_error()).find(c.message_part), std::string::npos)
            << morvane_last_error();
        morvane_document_free(doc);
    }
}

TEST(ParserReview, StrictModeRefusesANamespaceDeclaredTwiceOnOneElement) {
    std::string many = "<r";
    for (int i = 0; i < 40; ++i) many += " xmlns:p" + std::to_string(i) + "='u'";
    static const struct {
        std::string xml;
        bool ok;
    } kCases[] = {
        {"<r xmlns:a='u' xmlns:a='v'/>", false},
        {"<r xmlns='u' xmlns='v'/>", false},
        {"<r xmlns:a='u' xmlns:b='u' xmlns='u'/>", true},
        {"<r xmlns:a='u'><c xmlns:a='v'/></r>", true},
        {many + "/>", true},
        {many + " xmlns:p7='w'/>", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.xml);
        int status = 0;
        morvane_set_strict_mode(1);
        MorvaneDocument* doc = morvane_parse_string(c.xml.data(), c.xml.size(), &status);
        morvane_set_strict_mode(0);
        EXPECT_EQ(doc != nullptr, c.ok);
        morvane_document_free(doc);
        // Lenient parses keep them, as they keep duplicate attributes.
        doc = morvane_parse_string(c.xml.data(), c.xml.size(), &status);
        EXPECT_NE(doc, nullptr);
        morvane_document_free(doc);
    }
}
