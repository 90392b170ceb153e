// Every stylesheet in cases/ applied to its input (NAME.xml, else input.xml) by this engine through
// morvane_xslt_apply_string and by xsltproc, compared after Canonical XML (XML output), after
// both engines' HTML parse and Canonical XML (HTML output), or byte for byte (text output and
// results that are not one document). expected_differences.txt lists each case where the two
// differ, with the reason, and NAME.ours and NAME.xsltproc beside the case hold the exact text
// each engine gave then. A difference missing from the list fails, so does a listed case that
// no longer differs, and so does any change of either stored text.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/golden_changes.h"
#include "xslt/xslt_test_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCases = MORVANE_SOURCE_DIR "/tests/xslt_libxslt/cases";
const char* const kDifferences = MORVANE_SOURCE_DIR "/tests/xslt_libxslt/expected_differences.txt";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// "error" when the engine gives no result. Run from the cases folder, where the relative paths of
// xsl:import, xsl:include and document() lead for both engines.
std::string ours(const std::string& stylesheet, const std::string& input) {
    const fs::path before = fs::current_path();
    fs::current_path(kCases);
    MorvaneXslt* xslt = morvane_xslt_parse(stylesheet.data(), stylesheet.size());
    MorvaneDocument* doc = morvane_parse_string(input.data(), input.size(), nullptr);
    std::string out = "error";
    if (xslt && doc) {
        if (char* text = morvane_xslt_apply_string(xslt, doc)) {
            out = text;
            morvane_free_string(text);
        }
    }
    morvane_document_free(doc);
    morvane_xslt_free(xslt);
    fs::current_path(before);
    return out;
}

std::string theirs(const fs::path& stylesheet, const fs::path& input) {
    const std::string command = std::string(MORVANE_XSLTPROC) + " '" + stylesheet.string() + "' '" +
                                input.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "error";
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    return pclose(pipe) == 0 ? out : "error";
}

enum class Method { xml, html, text };

Method method_of(const std::string& stylesheet) {
    if (stylesheet.find("method=\"text\"") != std::string::npos) return Method::text;
    if (stylesheet.find("method=\"html\"") != std::string::npos) return Method::html;
    return Method::xml;
}

// The canonical form of a result, or the result itself when it is not one document (without
// the line feed xsltproc ends its XML and HTML output with).
std::string comparable(const std::string& text, Method method) {
    if (text == "error" || method == Method::text) return text;
    std::string raw = text;
    while (!raw.empty() && raw.back() == '\n') raw.pop_back();
    MorvaneDocument* doc = method == Method::html
                               ? morvane_parse_html_string(text.data(), text.size(), nullptr)
                               : morvane_parse_string(text.data(), text.size(), nullptr);
    std::string out = raw;
    if (doc) {
        if (char* c14n = morvane_c14n_canonicalize(doc)) {
            out = c14n;
            morvane_free_string(c14n);
        }
        morvane_document_free(doc);
    }
    return out;
}

// case name -> reason
std::map<std::string, std::string> listed_differences() {
    std::map<std::string, std::string> rows;
    std::istringstream in(read_file(kDifferences));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t tab = line.find('\t');
        rows[line.substr(0, tab)] = tab == std::string::npos ? "" : line.substr(tab + 1);
    }
    return rows;
}

// A reason names its kind first: a quirk of the peer, a known fault of this engine, a feature
// not built, or a limit this engine sets itself.
bool has_category(const std::string& reason) {
    for (const char* kind : {"peer: ", "fault: ", "not-built: ", "part-limit: "})
        if (reason.rfind(kind, 0) == 0 && reason.size() > std::strlen(kind)) return true;
    return false;
}

// Stylesheet modules that cases import or include are not cases of their own.
bool is_module(const fs::path& path) {
    const std::string name = path.stem().string();
    return name == "imported_rules" || name == "included_sets";
}

// The two texts stored for a listed case, NAME.ours and NAME.xsltproc beside it.
struct Stored {
    fs::path path;
    bool present;
    std::string text;
};

Stored stored(const std::string& name, const char* engine) {
    const fs::path path = kCases / (name + "." + engine);
    const bool present = fs::exists(path);
    return {path, present, present ? read_file(path) : std::string()};
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class XsltAgainstXsltproc : public xslt_test::XsltTest {};

// MORVANE_XSLTPROC_PEER_UPDATE=1 writes the stored texts of every listed case where the engines
// differ (and removes those of cases that agree), printing what changed; the list and its
// reasons stay a person's to write.
TEST_F(XsltAgainstXsltproc, EveryCaseAgreesOrDiffersAsStored) {
    const char* update_variable = std::getenv("MORVANE_XSLTPROC_PEER_UPDATE");
    const bool update = update_variable && *update_variable == '1';
    std::vector<fs::path> stylesheets;
    for (const auto& entry : fs::directory_iterator(kCases))
        if (entry.path().extension() == ".xsl" && !is_module(entry.path()))
            stylesheets.push_back(entry.path());
    std::sort(stylesheets.begin(), stylesheets.end());
    ASSERT_FALSE(stylesheets.empty());
    auto listed = listed_differences();
    morvane_test::GoldenChanges changes("tests/xslt_libxslt/cases");
    for (const fs::path& path : stylesheets) {
        const std::string name = path.stem().string();
        fs::path input = kCases / (name + ".xml");
        if (!fs::exists(input)) input = kCases / "input.xml";
        const std::string stylesheet = read_file(path);
        const Method method = method_of(stylesheet);
        const std::string a = comparable(ours(stylesheet, read_file(input)), method);
        const std::string b = comparable(theirs(path, input), method);
        const auto row = listed.find(name);
        const Stored our_stored = stored(name, "ours");
        const Stored peer_stored = stored(name, "xsltproc");
        if (a == b) {
            EXPECT_TRUE(row == listed.end())
                << name << ": listed as a difference but both engines give\n"
                << a;
            if (update) {
                fs::remove(our_stored.path);
                fs::remove(peer_stored.path);
            } else {
                EXPECT_FALSE(our_stored.present || peer_stored.present)
                    << name << ": texts are stored for a case where the engines agree";
            }
        } else if (row == listed.end()) {
            ADD_FAILURE() << name << ": the engines differ; list the case with its reason\n"
                          << "ours:\n"
                          << a << "\nxsltproc:\n"
                          << b;
        } else {
            EXPECT_TRUE(has_category(row->second))
                << name << ": the reason does not start with its kind: " << row->second;
            if (update) {
                changes.note(name + ".ours", our_stored.text, a);
                changes.note(name + ".xsltproc", peer_stored.text, b);
                write_file(our_stored.path, a);
                write_file(peer_stored.path, b);
            } else {
                EXPECT_TRUE(our_stored.present && peer_stored.present)
                    << name << ": no stored texts; run with MORVANE_XSLTPROC_PEER_UPDATE=1";
                EXPECT_EQ(our_stored.text, a) << name << ": this engine's text changed";
                EXPECT_EQ(peer_stored.text, b) << name << ": xsltproc's text changed";
            }
        }
        if (row != listed.end()) listed.erase(row);
    }
    for (const auto& [name, reason] : listed) ADD_FAILURE() << name << ": listed, but no such case";
}

} // namespace
