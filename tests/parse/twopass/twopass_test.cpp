// The two-pass parser against the tree parser: over every document of the W3C suite and over
// generated plain documents it builds exactly the tree parser's document or declines; a table
// of inputs outside its subset shows each declined with the same result from the plain parse;
// out-of-memory walks leave nothing behind. TwoPassEnv runs (from a ctest entry with
// MORVANE_INTERLEAVED=1 MORVANE_IL_MIN=1) check the road the plain parse takes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "doc_compare.h"
#include "morvane.h"
#include "parse/twopass/twopass.h"
#include "parse/xml/tree_parser.h"
#include "support/conformance_data.h"
#include "support/leak_check.h"

namespace {

using morvane::parse::TreeParseOptions;
using morvane::parse::TwoPassSettings;

const TwoPassSettings kForced{true, 1};

struct Docs {
    MorvaneDocument* tree = nullptr;
    MorvaneDocument* two = nullptr;
    ~Docs() {
        morvane_document_free(tree);
        morvane_document_free(two);
    }
};

// Parses with both roads; "" when the two-pass parser declined or built the same document.
std::string compare(const std::string& text, uint32_t flags, bool* accepted = nullptr) {
    Docs d;
    d.two = morvane::parse::twopass_parse_document(text.data(), text.size(), flags, &kForced);
    if (accepted) *accepted = d.two != nullptr;
    if (!d.two) return "";
    TreeParseOptions options;
    options.flags = flags;
    d.tree = morvane::parse::tree_parse_document(text.data(), text.size(), options);
    if (!d.tree) return "the tree parser refused a document the two-pass parser built";
    return doc_compare::differences(d.tree, d.two);
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(TwoPass, SameDocumentAsTheTreeParserOverTheW3CSuite) {
    const std::filesystem::path dir = morvane_test::xmlconf_dir();
    ASSERT_FALSE(dir.empty()) << "the conformance suite could not be unpacked";
    size_t files = 0, accepted = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".xml") continue;
        const std::string text = read_file(entry.path());
        ++files;
        for (uint32_t flags : {0u, 0x01u, 0x10u, 0x08u}) {
            bool ok = false;
            std::string diff = compare(text, flags, &ok);
            EXPECT_EQ(diff, "") << entry.path() << " flags " << flags;
            if (flags == 0) accepted += ok;
        }
    }
    std::printf("two-pass: %zu of %zu suite documents accepted\n", accepted, files);
    EXPECT_GT(files, 1000u);
    EXPECT_GT(accepted, 50u); // a differential that never builds proves nothing
}

// ---- Generated documents -----------------------------------------------------------------

class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    // A document of the plain subset: names with prefixes, colons and UTF-8 bytes, values with
    // TAB, LF, CR, '<' and '>', text with CR LF and lone CR, white-space runs, empty tags.
    std::string plain() {
        std::string out;
        if (pick(8) == 0) out += "\xEF\xBB\xBF";
        out += space();
        element(out, 0);
        out += space();
        return out;
    }

    // A plain document with one hostile change: markup outside the subset, a reference, a
    // repeated attribute, a wrong end tag, a stray byte, or a cut.
    std::string mutated() {
        std::string s = plain();
        static const char* kInserts[] = {"<!--c-->", "&amp;", "&#65;", " xmlns='u'", " xmlns:p='u'",
                                         "<?pi x?>", "<![CDATA[x]]>", "</x>", "<", "&", "\0",
                                         "<y/>", " a='1' a='2'", "'", "\"", "=", "/", ">", "\r"};
        size_t at = pick(static_cast<uint32_t>(s.size()));
        switch (pick(3)) {
        case 0: {
            const char* ins = kInserts[pick(sizeof kInserts / sizeof *kInserts)];
            s.insert(at, ins, *ins ? std::strlen(ins) : 1);
            break;
        }
        case 1:
            s.resize(at);
            break;
        default:
            s[at] = static_cast<char>(pick(256));
        }
        return s;
    }

    uint32_t pick(uint32_t n) { return n ? static_cast<uint32_t>(rng_() % n) : 0; }

private:
    std::string name() {
        static const char* kNames[] = {"a", "item", "p:x", "q:item", "a:", ":b", "x.y-z", "_u",
                                       "\xC3\xA9t\xC3\xA9", "long_name_beyond_sixteen_bytes",
                                       "n:m:o", "A1"};
        return kNames[pick(sizeof kNames / sizeof *kNames)];
    }
    std::string space() {
        static const char* kSpace[] = {"", "", " ", "\n", "\r\n", "\t ", "  \n  "};
        return kSpace[pick(sizeof kSpace / sizeof *kSpace)];
    }
    std::string value() {
        static const char* kValues[] = {"", "1", "v a l", "x\ty", "l1\nl2", "c\r\nr", "lone\rcr",
                                        "<lt>", "q\"", "\xE2\x82\xAC", "a]]>b",
                                        ("a value long enough to pass the first forty-eight bytes"
                                         " of the scan\t!")};
        return kValues[pick(sizeof kValues / sizeof *kValues)];
    }
    std::string text() {
        static const char* kTexts[] = {"x", "\n", "hello world", "a\r\nb", "cr\r", "]]>", "> gt",
                                       "   ", "\xE6\x97\xA5\xE6\x9C\xAC", "--", "?>"};
        return kTexts[pick(sizeof kTexts / sizeof *kTexts)];
    }
    void element(std::string& out, int depth) {
        std::string n = name();
        out.append("<").append(n);
        int attrs = static_cast<int>(pick(4));
        if (pick(40) == 0) attrs = 30; // past the pairwise duplicate check
        for (int i = 0; i < attrs; ++i) {
            out += pick(6) ? " " : "\n ";
            static const char* kFirst[] = {"k", "p:k", "id", "z:w"};
            std::string an = i < 4 ? kFirst[i] : std::string(1, 'n').append(std::to_string(i));
            char q = pick(2) ? '"' : '\'';
            std::string v = value();
            if (v.find(q) != std::string::npos) q = q == '"' ? '\'' : '"';
            out.append(an).append(pick(5) ? "=" : " = ").append(1, q).append(v).append(1, q);
        }
        if (depth > 6 || pick(4) == 0) {
            out += pick(3) ? "/>" : " />";
            return;
        }
        out += ">";
        int children = static_cast<int>(pick(5));
        for (int i = 0; i < children; ++i) {
            if (pick(2))
                out += text();
            else
                element(out, depth + 1);
        }
        out.append("</").append(n).append(pick(5) ? "" : " \n").append(">");
    }

    std::mt19937 rng_;
};

TEST(TwoPass, SameDocumentAsTheTreeParserOverGeneratedInputs) {
    Generator gen(20240611);
    size_t plain_accepted = 0, mutated_accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string doc = i % 2 ? gen.mutated() : gen.plain();
        SCOPED_TRACE(testing::PrintToString(doc));
        for (uint32_t flags : {0u, 0x01u, 0x10u}) {
            bool ok = false;
            ASSERT_EQ(compare(doc, flags, &ok), "");
            if (flags == 0 && i % 2 == 0) {
                EXPECT_TRUE(ok); // the generator writes only the subset
                plain_accepted += ok;
            }
            if (flags == 0 && i % 2) mutated_accepted += ok;
        }
    }
    EXPECT_GT(plain_accepted, 1000u);
    EXPECT_GT(mutated_accepted, 100u); // changes inside text or values keep some in the subset
}

// Inputs outside the subset, or not well-formed: declined, and the plain parse gives what the
// tree parser gives (a document or the same error).
TEST(TwoPass, DeclinedInputsFallBackToTheTreeParser) {
    static const char* kDeclined[] = {
        "<a><!--c--></a>",
        "<a>x &amp; y</a>",
        "<a v='&lt;'/>",
        "<a xmlns='u'/>",
        "<p:a xmlns:p='u'/>",
        "<a x='1' x='2'/>",
        "<a/><b/>",
        "<a/>tail",
        "<?xml version='1.0'?><a/>",
        "<!DOCTYPE a><a/>",
        "<a><![CDATA[x]]></a>",
        "<a><?pi?></a>",
        "<p:a></q:a>",
        "<a></b>",
        "<a>",
        "<a x=1/>",
        "<a></a><!--after-->",
        "text",
        "",
    };
    for (const char* text : kDeclined) {
        SCOPED_TRACE(text);
        const size_t n = std::strlen(text);
        MorvaneDocument* two = morvane::parse::twopass_parse_document(text, n, 0, &kForced);
        EXPECT_EQ(two, nullptr);
        morvane_document_free(two);
        TreeParseOptions options;
        MorvaneDocument* tree = morvane::parse::tree_parse_document(text, n, options);
        std::string tree_error = tree ? "" : morvane_last_error();
        int status = 0;
        MorvaneDocument* plain = morvane_parse_string(text, n, &status);
        EXPECT_EQ(plain == nullptr, tree == nullptr);
        if (!plain && n) {
            EXPECT_EQ(tree_error, morvane_last_error());
        }
        if (plain && tree) {
            EXPECT_EQ(doc_compare::differences(tree, plain), "");
        }
        morvane_document_free(tree);
        morvane_document_free(plain);
    }
    // a repeated attribute is the tree parser's diagnostic (or, without the check, both kept)
    MorvaneDocument* dup = morvane_parse_string("<a x='1' x='2'/>", 16, nullptr);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(morvane_document_parse_diag_count(dup), 1u);
    morvane_document_free(dup);
}

TEST(TwoPass, SettingsFlagsAndLimits) {
    const std::string doc = "<r><c a='1'/>text</r>";
    auto two = [&](uint32_t flags, const TwoPassSettings& s) {
        MorvaneDocument* d = morvane::parse::twopass_parse_document(doc.data(), doc.size(), flags, &s);
        const bool built = d != nullptr;
        morvane_document_free(d);
        return built;
    };
    EXPECT_TRUE(two(0, kForced));
    EXPECT_FALSE(two(0, TwoPassSettings{false, 1}));
    EXPECT_FALSE(two(0, TwoPassSettings{true, doc.size() + 1}));
    EXPECT_TRUE(two(0, TwoPassSettings{true, doc.size()}));
    for (uint32_t flags : {MORVANE_PARSE_KEEP_ENTITY_REFS, MORVANE_PARSE_DTD_DEFAULTS,
                           MORVANE_PARSE_RECOVER})
        EXPECT_FALSE(two(flags, kForced)) << flags;
    morvane_set_strict_mode(1);
    EXPECT_FALSE(two(0, kForced));
    morvane_set_strict_mode(0);
    // the depth limit: the same boundary as the tree parser's
    morvane_set_max_depth(2);
    EXPECT_EQ(compare("<a><b><c/></b></a>", 0), "");
    bool ok = true;
    EXPECT_EQ(compare("<a><b><c></c></b></a>", 0, &ok), "");
    EXPECT_FALSE(ok);
    morvane_set_max_depth(0);
    // no-positions: the document records none, as the tree parser's
    MorvaneDocument* d =
        morvane::parse::twopass_parse_document(doc.data(), doc.size(), MORVANE_PARSE_NO_POSITIONS, &kForced);
    ASSERT_NE(d, nullptr);
    MorvaneSourcePosition pos{};
    morvane_node_source_position(reinterpret_cast<MorvaneNode*>(morvane_document_root(d)), &pos);
    EXPECT_EQ(pos.column, 0u);
    morvane_document_free(d);
}

TEST(TwoPass, OutOfMemoryWalkGivesTheDocumentOrNothing) {
    std::string doc = "<root>";
        for (int i = 0; i < 40; ++i) {
        const std::string k = std::to_string(i);
        doc.append("<e k='v\t").append(k).append("'>t\r\n").append(k).append("</e>");
    }
    doc += "</root>";
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        MorvaneDocument* d =
            morvane::parse::twopass_parse_document(doc.data(), doc.size(), 0, &kForced);
        morvane_test::FailurePause pause;
        if (d) {
            TreeParseOptions options;
            MorvaneDocument* tree =
                morvane::parse::tree_parse_document(doc.data(), doc.size(), options);
            EXPECT_EQ(doc_compare::differences(tree, d), "");
            morvane_document_free(tree);
        }
        morvane_document_free(d);
        return d != nullptr;
    });
    EXPECT_GT(walked, 3); // the scan's arrays, the document, the copy and the build's tables
}

// ---- The plain parse's road (run with MORVANE_INTERLEAVED=1 MORVANE_IL_MIN=1) ------------

// Standard error of the calls made by fn.
template <class F>
std::string captured_stderr(F&& fn) {
    std::fflush(stderr);
    char path[] = "/tmp/morvane_il_XXXXXX";
    int fd = mkstemp(path);
    int saved = dup(2);
    dup2(fd, 2);
    fn();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::string out = read_file(path);
    std::remove(path);
    return out;
}

TEST(TwoPassEnv, PlainParseTakesTheRoadAndFallsBack) {
    if (!std::getenv("MORVANE_INTERLEAVED")) GTEST_SKIP() << "run with MORVANE_INTERLEAVED=1";
    ASSERT_TRUE(morvane::parse::twopass_settings().enabled);
    ASSERT_EQ(morvane::parse::twopass_settings().min_length, 1u);
    setenv("MORVANE_IL_STATS", "1", 1);
    MorvaneDocument* plain = nullptr;
    std::string err = captured_stderr([&] { plain = morvane_parse_string("<r><c a='1'/>x</r>", 18, nullptr); });
    EXPECT_EQ(err, "il: records=3 attrs=1\n");
    ASSERT_NE(plain, nullptr);
    MorvaneDocument* tree = morvane::parse::tree_parse_document("<r><c a='1'/>x</r>", 18, TreeParseOptions{});
    EXPECT_EQ(doc_compare::differences(tree, plain), "");
    morvane_document_free(tree);
    morvane_document_free(plain);
    // declined: no build, the tree parser's document
    err = captured_stderr([&] { plain = morvane_parse_string("<r><!--c--></r>", 15, nullptr); });
    EXPECT_EQ(err, "");
    EXPECT_NE(plain, nullptr);
    morvane_document_free(plain);
    unsetenv("MORVANE_IL_STATS");
    // every suite document through the plain parse: the same as the tree parser's
    const std::filesystem::path dir = morvane_test::xmlconf_dir();
    ASSERT_FALSE(dir.empty());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".xml") continue;
        const std::string text = read_file(entry.path());
        if (text.empty()) continue;
        Docs d;
        d.two = morvane_parse_string_flags(text.data(), text.size(), 0, nullptr);
        d.tree = morvane::parse::tree_parse_document(text.data(), text.size(), TreeParseOptions{});
        ASSERT_EQ(d.two == nullptr, d.tree == nullptr) << entry.path();
        if (d.two) {
            EXPECT_EQ(doc_compare::differences(d.tree, d.two), "") << entry.path();
        }
    }
}

} // namespace
