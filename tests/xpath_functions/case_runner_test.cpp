// The case runner of the function library. Each file in tests/xpath_functions/cases/ holds
// cases separated by blank lines: '#' comment lines, an optional "doc: <markup>" line (the
// fixture for this case and the file's later cases; "<r/>" until the first), the expression,
// a line "----" and the expected result, evaluated with morvane_xpath_eval at the document.
//
// Expected results: the items joined by ", ", each printed as morvane_xpath_result_string
// prints a one-item result, "()" for the empty sequence and "" for an empty text; or
// "error: <message> [<code>]", the message being the document's last error and the code what
// `try { E } catch * { $err:code }` gives (no brackets without a code).
// The documents of files named exslt*.txt have the EXSLT functions switched on.
// MORVANE_XPATH_CASES_UPDATE=1 rewrites the files with the current results and prints each
// expected result it changes.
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
#include "xpath/cache/expression_cache.h"
#include "xpath/values/result.h"

namespace {

const std::string kCaseDir = MORVANE_SOURCE_DIR "/tests/xpath_functions/cases";
const char* const kDefaultDocument = "<r/>";

struct Case {
    std::string comments;
    std::string document; // the "doc:" line's markup, "" when the case has none
    std::string expression;
    std::string expected;
    int line = 0;
};

std::vector<Case> read_cases(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<Case> cases;
    Case c;
    enum { kBetween, kExpression, kExpected } state = kBetween;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (state == kExpected) {
            if (line.empty()) {
                cases.push_back(c);
                c = Case{};
                state = kBetween;
            } else {
                c.expected += (c.expected.empty() ? "" : "\n") + line;
            }
        } else if (state == kExpression) {
            if (line == "----")
                state = kExpected;
            else
                c.expression += "\n" + line; // an expression may span lines
        } else if (!line.empty() && line[0] == '#') {
            c.comments += line + "\n";
        } else if (line.rfind("doc:", 0) == 0) {
            c.document = line.substr(line.size() > 4 && line[4] == ' ' ? 5 : 4);
        } else if (!line.empty()) {
            c.expression = line;
            c.line = number;
            state = kExpression;
        }
    }
    if (state == kExpected) cases.push_back(c);
    return cases;
}

std::string take_string(char* s) {
    std::string out = s ? s : "(out of memory)";
    morvane_free_string(s);
    return out;
}

std::string shown(const std::string& text) {
    return text.empty() ? "\"\"" : text;
}

// One item of a node-set or sequence printed as a one-item result of its own.
std::string item_text(const MorvaneXpathResult* r, size_t index) {
    using namespace morvane::xpath;
    NodeSet* one = nodeset_new(1);
    Result* single = xpath_result_new(ResultType::nodeset);
    if (!one || !single) {
        nodeset_free(one);
        xpath_result_free(single);
        return "(out of memory)";
    }
    one->sequence = r->nodes->sequence;
    single->nodes = one; // borrows the item: the set owns nothing
    std::string out = "(out of memory)";
    if (nodeset_append(one, morvane_xpath_result_get_node(r, index)))
        out = take_string(morvane_xpath_result_string(single));
    xpath_result_free(single);
    return shown(out);
}

std::string result_text(const MorvaneXpathResult* r) {
    const int type = morvane_xpath_result_type(r);
    if (type != 0 && type != 4) return shown(take_string(morvane_xpath_result_string(r)));
    const size_t n = morvane_xpath_result_count(r);
    if (n == 0) return "()";
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + item_text(r, i);
    return out;
}

// Error codes are read with try/catch; the runner needs it to work.
bool codes_readable(MorvaneDocument* doc) {
    MorvaneXpathResult* r =
        morvane_xpath_eval(doc, nullptr, "try { 1 idiv 0 } catch * { $err:code }");
    const std::string code = r ? take_string(morvane_xpath_result_string(r)) : "";
    morvane_xpath_result_free(r);
    return code == "FOAR0001";
}

class FunctionCases : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override { morvane::xpath::expr_cache_drop_unused(); }
    void TearDown() override {
        for (auto& [text, doc] : documents_) morvane_document_free(doc);
        documents_.clear();
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
    }

    MorvaneDocument* document(const std::string& markup, bool exslt = false) {
        const std::string key = (exslt ? "exslt " : "plain ") + markup;
        auto found = documents_.find(key);
        if (found != documents_.end()) return found->second;
        int status = 0;
        MorvaneDocument* doc = morvane_parse_string(markup.data(), markup.size(), &status);
        if (doc && exslt) morvane_exslt_enable(doc);
        documents_[key] = doc;
        return doc;
    }

    // The case's outcome in the expected-result notation.
    std::string outcome(MorvaneDocument* doc, const std::string& expression) {
        MorvaneXpathResult* r = morvane_xpath_eval(doc, nullptr, expression.c_str());
        if (r) {
            std::string out = result_text(r);
            morvane_xpath_result_free(r);
            return out;
        }
        const char* message = morvane_document_last_error(doc);
        std::string out = std::string("error: ") + (message ? message : "");
        const std::string wrapped = "try { " + expression + " } catch * { $err:code }";
        MorvaneXpathResult* code = morvane_xpath_eval(doc, nullptr, wrapped.c_str());
        const std::string text = code ? take_string(morvane_xpath_result_string(code)) : "";
        morvane_xpath_result_free(code);
        if (!text.empty()) out += " [" + text + "]";
        return out;
    }

private:
    std::map<std::string, MorvaneDocument*> documents_;
};

TEST_P(FunctionCases, MatchExpected) {
    const std::string path = kCaseDir + "/" + GetParam();
    const std::vector<Case> cases = read_cases(path);
    ASSERT_FALSE(cases.empty()) << "no cases in " << path;
    const char* update = std::getenv("MORVANE_XPATH_CASES_UPDATE");
    const bool rewrite = update && *update == '1';
    ASSERT_TRUE(codes_readable(document(kDefaultDocument))) << "try/catch does not give codes";
    const bool exslt = GetParam().rfind("exslt", 0) == 0;
    std::string markup = kDefaultDocument;
    std::ostringstream rewritten;
    morvane_test::GoldenChanges changes(GetParam());
    for (const Case& c : cases) {
        SCOPED_TRACE(GetParam() + ":" + std::to_string(c.line) + ": " + c.expression);
        if (!c.document.empty()) markup = c.document;
        MorvaneDocument* doc = document(markup, exslt);
        ASSERT_NE(doc, nullptr) << "the fixture does not parse: " << markup;
        const std::string got = outcome(doc, c.expression);
        if (rewrite) {
            changes.note(std::to_string(c.line) + ": " + c.expression, c.expected, got);
            rewritten << c.comments << (c.document.empty() ? "" : "doc: " + c.document + "\n")
                      << c.expression << "\n----\n"
                      << got << "\n\n";
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
    if (rewrite) {
        std::string text = rewritten.str();
        text.pop_back(); // no blank line after the last case
        std::ofstream(path, std::ios::binary) << text;
    }
}

std::vector<std::string> case_files() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(kCaseDir))
        if (entry.path().extension() == ".txt") files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::string test_name(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param.substr(0, info.param.size() - 4);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, FunctionCases, testing::ValuesIn(case_files()), test_name);

} // namespace
