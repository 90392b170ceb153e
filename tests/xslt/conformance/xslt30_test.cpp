// The W3C XSLT 3.0 suite's selection (tests/conformance/xslt30): whether each case's principal
// stylesheet compiles. A case whose expected result is only a static error must be refused;
// any other must compile. Every outcome is compared with
// tests/xslt/conformance/xslt30_expected.txt, so a change in what compiles shows;
// MORVANE_XSLT30_UPDATE=1 rewrites that list. Cases needing schema awareness, streaming,
// XML 1.1, HTML serialization or disabled output escaping are left out.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/dom/document.h"
#include "core/dom/node.h"
#include "xslt/xslt_test_support.h"

namespace {

namespace fs = std::filesystem;
using morvane::tree_first_element_child;
using morvane::tree_next_element_sibling;
using morvane::xslt::attribute_value;

const fs::path kSuite = fs::path(MORVANE_CONFORMANCE_DIR) / "xslt30";
const char* const kExpectedPath = MORVANE_SOURCE_DIR "/tests/xslt/conformance/xslt30_expected.txt";
// the groups carried in tests/conformance/xslt30/tests
const std::string_view kGroups[] = {"attr/", "decl/", "expr/", "fn/", "insn/", "misc/"};
const std::string_view kUnmetFeatures[] = {"schema_aware", "streaming", "XML_1.1",
                                           "disabling_output_escaping", "HTML5"};

std::string_view local(const MorvaneElement* e) {
    return {e->name, e->name_length};
}

template <class Fn> void each_child(MorvaneElement* e, std::string_view name, Fn fn) {
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c))
        if (local(c) == name) fn(c);
}

// True when the dependencies element asks for a feature this processor does not offer.
bool needs_unmet_feature(MorvaneElement* dependencies) {
    bool unmet = false;
    each_child(dependencies, "feature", [&](MorvaneElement* f) {
        const char* value = attribute_value(f, "value");
        const char* satisfied = attribute_value(f, "satisfied");
        if (!value || (satisfied && std::string_view(satisfied) == "false")) return;
        for (std::string_view feature : kUnmetFeatures) unmet = unmet || feature == value;
    });
    return unmet;
}

bool is_static_error_code(std::string_view code) {
    return code.starts_with("XTSE") || code.starts_with("XPST") || code.starts_with("XQST");
}

// Walks a result element: whether it names a static error, and whether it allows anything
// else (another assertion, or an error raised at run time).
void result_kinds(MorvaneElement* e, bool* static_error, bool* other) {
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
        const std::string_view name = local(c);
        if (name == "any-of" || name == "all-of") {
            result_kinds(c, static_error, other);
        } else if (name == "error") {
            const char* code = attribute_value(c, "code");
            if (code && is_static_error_code(code))
                *static_error = true;
            else
                *other = true;
        } else {
            *other = true;
        }
    }
}

MorvaneDocument* load(const fs::path& path) {
    return morvane_parse_file(path.c_str(), nullptr);
}

// Restores the current directory: module hrefs are read relative to it.
struct DirectoryGuard {
    fs::path saved = fs::current_path();
    ~DirectoryGuard() { fs::current_path(saved); }
};

class Xslt30Conformance : public xslt_test::XsltTest {};

TEST_F(Xslt30Conformance, CompileOutcomesMatchTheRecordedList) {
    MorvaneDocument* catalog = load(kSuite / "catalog.xml");
    ASSERT_NE(catalog, nullptr) << "the suite's catalog is missing";
    DirectoryGuard guard;
    std::ostringstream actual;
    std::map<std::string, int> tally;
    each_child(catalog->root, "test-set", [&](MorvaneElement* set) {
        const std::string file = attribute_value(set, "file") ? attribute_value(set, "file") : "";
        const std::string_view rel = std::string_view(file).substr(file.find('/') + 1);
        bool carried = false;
        for (std::string_view g : kGroups) carried = carried || rel.starts_with(g);
        if (!carried) return;
        const fs::path set_path = kSuite / file;
        MorvaneDocument* doc = load(set_path);
        ASSERT_NE(doc, nullptr) << set_path;
        bool set_unmet = false;
        each_child(doc->root, "dependencies",
                   [&](MorvaneElement* d) { set_unmet = set_unmet || needs_unmet_feature(d); });
        const std::string set_name = attribute_value(set, "name");
        each_child(doc->root, "test-case", [&](MorvaneElement* tc) {
            bool unmet = set_unmet;
            each_child(tc, "dependencies",
                       [&](MorvaneElement* d) { unmet = unmet || needs_unmet_feature(d); });
            if (unmet) {
                ++tally["skipped"];
                return;
            }
            std::string stylesheet;
            each_child(tc, "test", [&](MorvaneElement* test) {
                each_child(test, "stylesheet", [&](MorvaneElement* s) {
                    const char* role = attribute_value(s, "role");
                    const char* f = attribute_value(s, "file");
                    if (f && (!role || std::string_view(role) == "principal")) stylesheet = f;
                });
            });
            if (stylesheet.empty()) {
                ++tally["no principal stylesheet"];
                return;
            }
            bool static_error = false, other = false;
            each_child(tc, "result",
                       [&](MorvaneElement* r) { result_kinds(r, &static_error, &other); });
            const fs::path sheet = set_path.parent_path() / stylesheet;
            fs::current_path(sheet.parent_path());
            MorvaneXslt* x = morvane_xslt_parse_file(sheet.filename().c_str());
            const bool compiled = x != nullptr;
            morvane_xslt_free(x);
            morvane::xpath::expr_cache_drop_unused();
            const bool right = static_error && !other ? !compiled : (compiled || static_error);
            ++tally[std::string(compiled ? "compiled" : "refused") +
                    (right          ? ""
                     : static_error ? ", a static error expected"
                                    : ", wrongly")];
            actual << set_name << '/' << attribute_value(tc, "name") << ' '
                   << (compiled ? "compiles" : "refused") << (right ? "" : " (wrong)") << '\n';
        });
        morvane_document_free(doc);
    });
    morvane_document_free(catalog);

    std::printf("W3C XSLT 3.0 selection, compile outcomes:\n");
    for (const auto& [what, n] : tally) std::printf("  %-40s %5d\n", what.c_str(), n);
    const std::string actual_text = actual.str();
    if (const char* update = std::getenv("MORVANE_XSLT30_UPDATE"); update && *update == '1') {
        std::ofstream(kExpectedPath) << actual_text;
        return;
    }
    std::ifstream in(kExpectedPath);
    std::stringstream expected_stream;
    expected_stream << in.rdbuf();
    const std::string expected = expected_stream.str();
    ASSERT_FALSE(expected.empty()) << "no recorded outcomes; run with MORVANE_XSLT30_UPDATE=1";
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
