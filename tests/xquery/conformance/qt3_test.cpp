// The W3C QT3 suite's XQuery selection (tests/conformance/qt3): whether each case's query
// parses. Only cases for XQuery 1.0 and later, 3.0 and later or 3.1 and later are read (none of
// the carried sets depends on an XPath version). A case whose expected result is only errors,
// one of them a syntax error, must be refused; the others are recorded as they come out. Every
// outcome is compared with tests/xquery/conformance/qt3_expected.txt, so a change in what
// parses shows; MORVANE_QT3_UPDATE=1 rewrites that list.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "core/dom/document.h"
#include "core/dom/node.h"
#include "xquery_test_support.h"

namespace {

namespace fs = std::filesystem;
using morvane::tree_first_element_child;
using morvane::tree_next_element_sibling;
using xq_test::QueryPtr;

const fs::path kSuite = fs::path(MORVANE_CONFORMANCE_DIR) / "qt3";
const char* const kExpectedPath = MORVANE_SOURCE_DIR "/tests/xquery/conformance/qt3_expected.txt";

std::string_view local(const MorvaneElement* e) {
    return {e->name, e->name_length};
}

template <class Fn> void each_child(MorvaneElement* e, std::string_view name, Fn fn) {
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c))
        if (local(c) == name) fn(c);
}

std::string attribute(MorvaneElement* e, const char* name) {
    const char* v = morvane_element_attribute(e, name);
    return v ? v : "";
}

// The spec dependencies of `e` (a test set or a test case): false when one names anything but
// XQuery 1.0+, 3.0+ or 3.1+ (an exact version, an XPath version, or a negated one).
bool xquery_only(MorvaneElement* e) {
    bool ok = true;
    each_child(e, "dependency", [&](MorvaneElement* d) {
        if (attribute(d, "type") != "spec") return;
        std::istringstream values(attribute(d, "value"));
        for (std::string v; values >> v;) ok = ok && (v == "XQ10+" || v == "XQ30+" || v == "XQ31+");
        ok = ok && attribute(d, "satisfied") != "false";
    });
    return ok;
}

// Whether a result element allows only errors, and whether one of them is a syntax error.
void result_kinds(MorvaneElement* e, bool* syntax_error, bool* other) {
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
        const std::string_view name = local(c);
        if (name == "any-of" || name == "all-of") {
            result_kinds(c, syntax_error, other);
        } else if (name == "error") {
            if (attribute(c, "code") == "XPST0003")
                *syntax_error = true;
            else
                *other = true; // another error may be raised by a run
        } else {
            *other = true;
        }
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Qt3Conformance, ParseOutcomesMatchTheRecordedList) {
    MorvaneDocument* catalog = morvane_parse_file((kSuite / "catalog.xml").c_str(), nullptr);
    ASSERT_NE(catalog, nullptr) << "the suite's catalog is missing";
    std::ostringstream actual;
    std::map<std::string, int> tally;
    each_child(catalog->root, "test-set", [&](MorvaneElement* set) {
        const fs::path set_path = kSuite / attribute(set, "file");
        MorvaneDocument* doc = morvane_parse_file(set_path.c_str(), nullptr);
        ASSERT_NE(doc, nullptr) << set_path;
        const bool set_ok = xquery_only(doc->root);
        const std::string set_name = attribute(set, "name");
        each_child(doc->root, "test-case", [&](MorvaneElement* tc) {
            if (!set_ok || !xquery_only(tc)) {
                ++tally["not an XQuery 1.0+/3.0+/3.1+ case"];
                return;
            }
            std::string query;
            each_child(tc, "test", [&](MorvaneElement* test) {
                const std::string file = attribute(test, "file");
                query = file.empty() ? morvane_element_text(reinterpret_cast<MorvaneNode*>(test))
                                     : read_file(set_path.parent_path() / file);
            });
            bool syntax_error = false, other = false;
            each_child(tc, "result",
                       [&](MorvaneElement* r) { result_kinds(r, &syntax_error, &other); });
            const bool must_refuse = syntax_error && !other;
            QueryPtr q = xq_test::parse(query);
            const bool parsed = q != nullptr;
            q.reset();
            morvane::xpath::expr_cache_drop_unused();
            const bool wrong = must_refuse && parsed;
            ++tally[std::string(parsed ? "parsed" : "refused") +
                    (wrong ? ", a syntax error expected" : "")];
            actual << set_name << '/' << attribute(tc, "name") << ' '
                   << (parsed ? "parsed" : "refused") << (wrong ? " (wrong)" : "") << '\n';
        });
        morvane_document_free(doc);
    });
    morvane_document_free(catalog);

    std::printf("W3C QT3 XQuery selection, parse outcomes:\n");
    for (const auto& [what, n] : tally) std::printf("  %-40s %5d\n", what.c_str(), n);
    const std::string actual_text = actual.str();
    if (const char* update = std::getenv("MORVANE_QT3_UPDATE"); update && *update == '1') {
        std::ofstream(kExpectedPath) << actual_text;
        return;
    }
    const std::string expected = read_file(kExpectedPath);
    ASSERT_FALSE(expected.empty()) << "no recorded outcomes; run with MORVANE_QT3_UPDATE=1";
    std::istringstream want(expected), got(actual_text);
    std::string w, g;
    int changes = 0;
    while (std::getline(want, w) && std::getline(got, g))
        if (w != g && ++changes <= 40)
            ADD_FAILURE() << "outcome changed: was '" << w << "', now '" << g << "'";
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'),
              std::count(actual_text.begin(), actual_text.end(), '\n'));
}

} // namespace
