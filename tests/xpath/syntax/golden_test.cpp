// Golden syntax trees: each case in tests/xpath/cases/*.txt is an expression, a line "----" and
// the expected listing of its tree (or "error: " and the thread's last error), cases separated
// by blank lines; lines starting with '#' before a case are comments. MORVANE_XPATH_GOLDEN_UPDATE=1
// rewrites the files with the current results and prints each expected result it changes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/golden_changes.h"
#include "xpath_test_support.h"

namespace {

const std::string kCases = MORVANE_SOURCE_DIR "/tests/xpath/cases";

struct GoldenCase {
    std::string comments; // '#' lines before the case, kept when the file is rewritten
    std::string expression;
    std::string expected;
};

std::vector<GoldenCase> read_cases(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<GoldenCase> cases;
    GoldenCase c;
    enum { kBetween, kExpression, kExpected } state = kBetween;
    for (std::string line; std::getline(in, line);) {
        if (state == kExpected) {
            if (line.empty()) {
                cases.push_back(c);
                c = GoldenCase{};
                state = kBetween;
            } else {
                c.expected += line + "\n";
            }
        } else if (state == kExpression) {
            if (line == "----")
                state = kExpected;
            else
                c.expression += "\n" + line; // an expression may span lines
        } else if (!line.empty() && line[0] == '#') {
            c.comments += line + "\n";
        } else if (!line.empty()) {
            c.expression = line;
            state = kExpression;
        }
    }
    if (state == kExpected) cases.push_back(c);
    return cases;
}

class GoldenTrees : public xpath_test::XpathTest {};

TEST_F(GoldenTrees, CaseFilesMatch) {
    const char* update = std::getenv("MORVANE_XPATH_GOLDEN_UPDATE");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCases)) {
        if (entry.path().extension() != ".txt") continue;
        ++files;
        const std::string path = entry.path().string();
        std::vector<GoldenCase> cases = read_cases(path);
        EXPECT_FALSE(cases.empty()) << path;
        std::ostringstream rewritten;
        morvane_test::GoldenChanges changes(entry.path().filename().string());
        for (const GoldenCase& c : cases) {
            SCOPED_TRACE(entry.path().filename().string() + ": " + c.expression);
            const std::string got = xpath_test::compile_dump(c.expression);
            if (update && *update == '1') {
                changes.note(c.expression, c.expected, got);
                rewritten << c.comments << c.expression << "\n----\n" << got << "\n";
            } else {
                EXPECT_EQ(got, c.expected);
            }
        }
        if (update && *update == '1') std::ofstream(path, std::ios::binary) << rewritten.str();
    }
    EXPECT_GT(files, 0) << "no case files under " << kCases;
}

} // namespace
