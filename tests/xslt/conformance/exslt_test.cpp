// The EXSLT regression stylesheets carried in tests/conformance/exslt: each name.xsl is applied to
// name.xml from its module folder as the working directory. A case with name.out passes when the
// result, written as its xsl:output asks, equals it once the XML declarations, trailing white
// space and indentation (white space alone between two tags) are set aside; a case with only
// name.err passes when the apply fails for the reason name.err states, both read as a category
// of message ("limit", "syntax", "unknown function <name>", ...). Outcomes are compared with
// tests/xslt/conformance/exslt_expected.txt, where each failing case names the reason it is kept;
// MORVANE_EXSLT_UPDATE=1 rewrites the list, keeping the reasons already written and printing
// what changed.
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
#include "support/catalog.h"
#include "support/error_codes.h"
#include "support/outcome_list.h"
#include "xslt/xslt_test_support.h"

namespace {

namespace fs = std::filesystem;
using Line = morvane_test::ListedOutcome;

const fs::path kSuite = fs::path(MORVANE_CONFORMANCE_DIR) / "exslt";
const char* const kExpected = MORVANE_SOURCE_DIR "/tests/xslt/conformance/exslt_expected.txt";

using morvane_test::read_file;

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

// The reason an .err file states for the failure: the category of its first "XPath error"
// line, else of its first line.
std::string stated_reason(const std::string& err) {
    std::istringstream lines(err);
    std::string first;
    for (std::string line; std::getline(lines, line);) {
        if (first.empty()) first = line;
        if (const std::size_t at = line.find("XPath error : "); at != std::string::npos)
            return morvane_test::reason_category(line.substr(at + 14));
    }
    return morvane_test::reason_category(first);
}

// One case: "passes", "fails", "error as expected (<category>)", "fails (expected <category>;
// <what was seen>)" or "not checked" (nothing to compare with).
std::string run_case(const fs::path& sheet) {
    fs::path base = sheet;
    base.replace_extension();
    const fs::path out_file = base.string() + ".out";
    const fs::path err_file = base.string() + ".err";
    const fs::path source_file = base.string() + ".xml";
    const bool has_out = fs::exists(out_file);
    if (!has_out && !fs::exists(err_file)) return "not checked";
    morvane_test::DirectoryGuard guard;
    fs::current_path(sheet.parent_path());
    // a known failure first, so a call that fails without a message of its own reads as none
    morvane_document_free(morvane_parse_string("<", 1, nullptr));
    const std::string marker = morvane_last_error() ? morvane_last_error() : "";
    MorvaneXslt* xslt = morvane_xslt_parse_file(sheet.filename().c_str());
    MorvaneDocument* source = fs::exists(source_file)
                                  ? morvane_parse_file(source_file.filename().c_str(), nullptr)
                                  : morvane_parse_string("<doc/>", 6, nullptr);
    std::string got = "(null)", message;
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
    if (!produced && morvane_last_error() && marker != morvane_last_error())
        message = morvane_last_error();
    morvane_document_free(source);
    morvane_xslt_free(xslt);
    if (const char* show = std::getenv("MORVANE_EXSLT_SHOW");
        show && sheet.string().find(show) != std::string::npos)
        std::printf("=== %s\n--- got\n%s\n--- want\n%s\n", sheet.c_str(), got.c_str(),
                    has_out ? read_file(out_file).c_str() : "(error)");
    if (!has_out) {
        const std::string want = stated_reason(read_file(err_file));
        const std::string seen = produced ? "a result" : morvane_test::reason_category(message);
        return seen == want ? "error as expected (" + want + ")"
                            : "fails (expected " + want + "; " + seen + ")";
    }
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
        const std::string outcome = run_case(s);
        out.push_back({key.string(), outcome,
                       outcome == "not checked" ? "runner: no expected output or error to compare"
                                                : ""});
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
    morvane_test::check_outcome_list(
        actual, {kExpected, "MORVANE_EXSLT_UPDATE",
                 "# EXSLT regression stylesheets through morvane_xslt_apply: module/name, outcome\n"
                 "# (passes, fails, error as expected, not checked), and for every failing case "
                 "the reason it is kept.\n",
                 [](const Line& l) {
                     return l.outcome == "passes" || morvane_test::is_expected_error(l.outcome);
                 }});
}

// The .err cases pass only when the failure is the one stated: the saxon: evaluation cases
// fail because those functions are not provided, not on the expression they evaluate.
TEST_F(ExsltConformance, ErrorCasesFailForTheStatedReason) {
    EXPECT_EQ(run_case(kSuite / "saxon" / "eval.2.xsl"),
              "fails (expected syntax; unknown function saxon:expression)");
    EXPECT_EQ(run_case(kSuite / "saxon" / "eval.3.xsl"),
              "fails (expected undefined prefix; unknown function saxon:eval)");
    bool listed = false;
    for (const Line& l : morvane_test::read_outcome_list(kExpected).lines)
        if (l.key == "saxon/eval.2")
            listed = l.reason.find("saxon: functions are not provided") != std::string::npos;
    EXPECT_TRUE(listed) << "saxon/eval.2 is listed with its reason";
}

} // namespace
