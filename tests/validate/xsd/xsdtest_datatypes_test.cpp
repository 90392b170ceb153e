// The datatype values of the RELAX NG suite's xsdtest.xml, each valid and invalid lexical value
// through morvane_xsd_builtin_valid. Outcomes are compared with xsdtest_datatypes_expected.txt,
// where every case that does not pass carries the reason it is kept; any change fails until the
// file is rewritten (MORVANE_XSDTEST_UPDATE=1), which keeps the reasons already written and
// prints what changed.
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/outcome_list.h"

namespace {

const char kExpected[] = MORVANE_SOURCE_DIR "/tests/validate/xsd/xsdtest_datatypes_expected.txt";

// Control bytes, backslashes and tabs written as escapes, so a value stays on one line.
std::string escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct Outcome {
    std::string key;    // datatype, valid or invalid, the value
    std::string result; // pass, fail or unknown
    std::string reason;
};

std::vector<Outcome> run_suite() {
    std::vector<Outcome> out;
    int status = 0;
    MorvaneDocument* doc =
        morvane_parse_file(MORVANE_CONFORMANCE_DIR "/relaxng/xsdtest.xml", &status);
    EXPECT_NE(doc, nullptr) << "status " << status;
    if (!doc) return out;
    MorvaneElement* root = morvane_document_root(doc);
    for (MorvaneElement* dt = morvane_element_first_child(root, "datatype"); dt;
         dt = morvane_element_next_sibling(dt, "datatype")) {
        const std::string name = morvane_element_attribute(dt, "name");
        for (MorvaneElement* v = morvane_element_first_child_any(dt); v;
             v = morvane_element_next_sibling_any(v)) {
            const std::string kind = morvane_element_name(v);
            if (kind != "valid" && kind != "invalid") continue; // equivalence classes: values
            const std::string value = morvane_element_text(reinterpret_cast<MorvaneNode*>(v));
            const int r = morvane_xsd_builtin_valid(("xs:" + name).c_str(), value.c_str());
            const char* result = r < 0                           ? "unknown"
                                 : (r == 1) == (kind == "valid") ? "pass"
                                                                 : "fail";
            out.push_back({name + "\t" + kind + "\t" + escape(value), result, ""});
        }
    }
    morvane_document_free(doc);
    return out;
}

TEST(XsdTestSuite, DatatypeValuesMatchTheListedOutcomes) {
    const std::vector<Outcome> actual = run_suite();
    ASSERT_GT(actual.size(), 200u);
    std::vector<morvane_test::ListedOutcome> lines;
    int passed = 0;
    for (const Outcome& a : actual) {
        lines.push_back({a.key, a.result, ""});
        passed += a.result == "pass";
    }
    morvane_test::check_outcome_list(
        lines, {kExpected, "MORVANE_XSDTEST_UPDATE",
                "# xsdtest.xml datatype values through morvane_xsd_builtin_valid: datatype, valid "
                "or\n# invalid, the value (control bytes as \\xNN), the outcome, and for every "
                "case that\n# does not pass the reason it is kept.\n",
                [](const morvane_test::ListedOutcome& l) { return l.outcome == "pass"; }});
    std::printf("xsdtest datatypes: %d of %zu pass\n", passed, actual.size());
}

} // namespace
