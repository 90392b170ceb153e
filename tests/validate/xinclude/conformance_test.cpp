// The W3C XInclude test suite (tests/conformance/xinclude/testdescr.xml). A success case must
// process to 0 and give the expected output after canonical serialization; an error case must
// fail: -7, or an include element left in place (a resource error without fallback). Outcomes
// are compared with xinclude_expected.txt, where each case that misses its expected outcome
// names the reason it is kept; any change fails until the list is rewritten
// (MORVANE_XINCLUDE_UPDATE=1, which keeps the reasons already written and prints what changed).
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/outcome_list.h"
#include "xpath/cache/expression_cache.h"

namespace {

const char kSuite[] = MORVANE_CONFORMANCE_DIR "/xinclude/";
const char kExpected[] = MORVANE_SOURCE_DIR "/tests/validate/xinclude/xinclude_expected.txt";

bool has_include(MorvaneElement* e) {
    if (morvane_xinclude_is_include_element(e)) return true;
    for (MorvaneElement* c = morvane_element_first_child_any(e); c;
         c = morvane_element_next_sibling_any(c))
        if (has_include(c)) return true;
    return false;
}

// xml:base and xml:lang attributes dropped everywhere: what the expected outputs add by fixup.
void drop_fixup_attributes(MorvaneElement* e) {
    morvane_element_remove_attribute(e, "xml:base");
    morvane_element_remove_attribute(e, "xml:lang");
    for (MorvaneElement* c = morvane_element_first_child_any(e); c;
         c = morvane_element_next_sibling_any(c))
        drop_fixup_attributes(c);
}

std::string canonical(MorvaneDocument* doc) {
    char* c = morvane_c14n_canonicalize(doc);
    std::string s = c ? c : "(no canonical form)";
    morvane_free_string(c);
    return s;
}

// pass | pass without fixup | differs | fails (-7 or an include left) | unparsed
std::string run_case(const std::string& dir, const std::string& href, const std::string& type,
                     const std::string& output) {
    const std::string path = dir + href;
    int status = 0;
    MorvaneDocument* doc = morvane_parse_file(path.c_str(), &status);
    if (!doc) return "unparsed";
    const int r = morvane_xinclude_process(doc, path.c_str());
    std::string outcome;
    const bool failed =
        r != 0 || (morvane_document_root(doc) && has_include(morvane_document_root(doc)));
    if (type != "success" || failed) {
        outcome = failed ? "fails" : "accepted";
    } else {
        MorvaneDocument* want = morvane_parse_file((dir + output).c_str(), &status);
        if (!want) {
            outcome = "no expected output";
        } else if (canonical(doc) == canonical(want)) {
            outcome = "pass";
        } else {
            drop_fixup_attributes(morvane_document_root(doc));
            drop_fixup_attributes(morvane_document_root(want));
            outcome = canonical(doc) == canonical(want) ? "pass without fixup" : "differs";
        }
        morvane_document_free(want);
    }
    morvane_document_free(doc);
    morvane::xpath::expr_cache_drop_unused();
    morvane_thread_cleanup();
    return outcome;
}

using Line = morvane_test::ListedOutcome;

std::vector<Line> run_suite() {
    std::vector<Line> out;
    int status = 0;
    MorvaneDocument* descr =
        morvane_parse_file((std::string(kSuite) + "testdescr.xml").c_str(), &status);
    EXPECT_NE(descr, nullptr);
    if (!descr) return out;
    for (MorvaneElement* group =
             morvane_element_first_child(morvane_document_root(descr), "testcases");
         group; group = morvane_element_next_sibling(group, "testcases")) {
        const std::string dir =
            std::string(kSuite) + morvane_element_attribute(group, "basedir") + "/";
        for (MorvaneElement* t = morvane_element_first_child(group, "testcase"); t;
             t = morvane_element_next_sibling(t, "testcase")) {
            const std::string type = morvane_element_attribute(t, "type");
            MorvaneElement* output = morvane_element_first_child(t, "output");
            const std::string outcome = run_case(
                dir, morvane_element_attribute(t, "href"), type,
                output ? morvane_element_text(reinterpret_cast<MorvaneNode*>(output)) : "");
            out.push_back(
                {std::string(morvane_element_attribute(t, "id")) + "\t" + type, outcome, ""});
        }
    }
    morvane_document_free(descr);
    return out;
}

bool as_expected(const Line& l) {
    const bool success = l.key.ends_with("\tsuccess");
    return success ? l.outcome == "pass" : l.outcome == "fails";
}

TEST(XIncludeConformance, OutcomesMatchTheListedOnes) {
    const std::vector<Line> actual = run_suite();
    ASSERT_GT(actual.size(), 150u);
    std::map<std::string, int> tally;
    for (const Line& a : actual) ++tally[a.key.substr(a.key.find('\t') + 1) + ": " + a.outcome];
    for (const auto& [what, n] : tally) std::printf("  %-40s %d\n", what.c_str(), n);
    morvane_test::check_outcome_list(
        actual, {kExpected, "MORVANE_XINCLUDE_UPDATE",
                 "# W3C XInclude test suite through morvane_xinclude_process: id, type, outcome\n"
                 "# (pass, pass without fixup, differs, fails, accepted, unparsed), and for every "
                 "case\n# that misses its expected outcome the reason it is kept.\n",
                 as_expected});
}

} // namespace
