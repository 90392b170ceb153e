// The EXSLT regression stylesheets carried in tests/conformance/exslt: each name.xsl is applied to
// name.xml from its module folder as the working directory. A case with name.out passes when the
// result, written as its xsl:output asks, equals it once the XML declarations, trailing white
// space and indentation (white space alone between two tags) are set aside; a case with only
// name.err passes when the apply gives no result. Outcomes are compared with
// tests/xslt/conformance/exslt_expected.txt, where each failing case names the reason it is kept;
// MORVANE_EXSLT_UPDATE=1 rewrites the list, keeping the reasons already written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/golden_changes.h"
#include "support/outcome_list.h"
#include "xslt/xslt_test_support.h"

namespace {

namespace fs = std::filesystem;
using Line = morvane_test::ListedOutcome;

const fs::path kSuite = fs::path(MORVANE_CONFORMANCE_DIR) / "exslt";
const char* const kExpected = MORVANE_SOURCE_DIR "/tests/xslt/conformance/exslt_expected.txt";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text without a leading XML declaration, trailing white space and indentation.
std::string normalised(std::string text) {
    if (text.starts_with("<?xml")) {
        const std::size_t end = text.find("?>");
        text.erase(0, end == std::string::npos ? text.size() : end + 2);
        while (!text.empty() && (text[0] == '\n' || text[0] == '\r')) text.erase(0, 1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    // indentation: white space alone between two tags
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] != '>') continue;
        std::size_t j = i + 1;
        while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i + 1 && j < text.size() && text[j] == '<') i = j - 1;
    }
    return out;
}

struct DirectoryGuard {
    fs::path saved = fs::current_path();
    ~DirectoryGuard() { fs::current_path(saved); }
};

// One case: "passes", "fails" or "not checked" (nothing to compare with).
std::string run_case(const fs::path& sheet) {
    fs::path base = sheet;
    base.replace_extension();
    const fs::path out_file = base.string() + ".out";
    const fs::path err_file = base.string() + ".err";
    const fs::path source_file = base.string() + ".xml";
    const bool has_out = fs::exists(out_file);
    if (!has_out && !fs::exists(err_file)) return "not checked";
    DirectoryGuard guard;
    fs::current_path(sheet.parent_path());
    MorvaneXslt* xslt = morvane_xslt_parse_file(sheet.filename().c_str());
    MorvaneDocument* source = fs::exists(source_file)
                                  ? morvane_parse_file(source_file.filename().c_str(), nullptr)
                                  : morvane_parse_string("<doc/>", 6, nullptr);
    std::string got = "(null)";
    bool produced = false;
    if (xslt && source) {
        // the result as the stylesheet's xsl:output writes it
        if (char* text = morvane_xslt_apply_string(xslt, source)) {
            got = text;
            produced = true;
            morvane_free_string(text);
        } else {
            got = std::string("(null) ") + morvane_last_error();
        }
    }
    morvane_document_free(source);
    morvane_xslt_free(xslt);
    if (const char* show = std::getenv("MORVANE_EXSLT_SHOW");
        show && sheet.string().find(show) != std::string::npos)
        std::printf("=== %s\n--- got\n%s\n--- want\n%s\n", sheet.c_str(), got.c_str(),
                    has_out ? read_file(out_file).c_str() : "(error)");
    if (!has_out) return produced ? "fails" : "passes";
    return produced && normalised(got) == normalised(read_file(out_file)) ? "passes" : "fails";
}

std::vector<Line> run_suite() {
    std::vector<fs::path> sheets;
    for (const auto& e : fs::recursive_directory_iterator(kSuite))
        if (e.is_regular_file() && e.path().extension() == ".xsl") sheets.push_back(e.path());
    std::sort(sheets.begin(), sheets.end());
    std::vector<Line> out;
    for (const fs::path& s : sheets) {
        fs::path key = fs::relative(s, kSuite);
        key.replace_extension();
        out.push_back({key.string(), run_case(s), ""});
        morvane_thread_cleanup();
    }
    return out;
}

class ExsltConformance : public xslt_test::XsltTest {};

TEST_F(ExsltConformance, OutcomesMatchTheRecordedList) {
    const std::vector<Line> actual = run_suite();
    ASSERT_EQ(actual.size(), 85u);
    std::map<std::string, std::map<std::string, int>> tally;
    for (const Line& a : actual) ++tally[a.key.substr(0, a.key.find('/'))][a.outcome];
    for (const auto& [module, counts] : tally) {
        std::printf("  %-10s", module.c_str());
        for (const auto& [outcome, n] : counts) std::printf(" %s %d", outcome.c_str(), n);
        std::printf("\n");
    }
    const std::vector<Line> expected = morvane_test::read_outcome_list(kExpected);
    if (const char* u = std::getenv("MORVANE_EXSLT_UPDATE"); u && *u == '1') {
        std::map<std::string, Line> was;
        for (const Line& e : expected) was[e.key] = e;
        morvane_test::GoldenChanges changes(kExpected);
        std::ofstream out(kExpected);
        out << "# EXSLT regression stylesheets through morvane_xslt_apply: module/name, outcome\n"
               "# (passes, fails, not checked), and for every failing case the reason it is "
               "kept.\n";
        for (const Line& a : actual) {
            const auto it = was.find(a.key);
            changes.note(a.key, it != was.end() ? it->second.outcome : "(new)", a.outcome);
            out << a.key << '\t' << a.outcome;
            if (a.outcome == "fails") {
                const std::string reason = it != was.end() ? it->second.reason : "";
                out << "\t# " << (reason.empty() ? "TODO: say why this is kept" : reason);
            }
            out << '\n';
        }
        return;
    }
    morvane_test::expect_listed_outcomes(actual, expected);
}

} // namespace
