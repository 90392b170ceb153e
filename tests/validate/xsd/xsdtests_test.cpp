// The W3C XML Schema test suite (tests/conformance/xsd): each schema is compiled from its file
// and must compile when the suite expects a valid schema and be refused when it expects an
// invalid one; each instance test of a group is then validated against the group's schema and
// must be valid or invalid as the suite expects. The NIST datatype schemas carry no test-set
// file: every one of them is a valid schema, and an instance named NISTXML-SV-IV-* is valid
// against its schema, one named NISTXML-SV-II-* invalid. Outcomes are compared with
// xsdtests_expected.txt, one line per case with what happened to a case that does not pass and
// the reason it is kept; any change fails until the file is rewritten (MORVANE_XSDTESTS_UPDATE=1,
// which keeps the reasons and prints what changed).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/outcome_list.h"
#include "xpath/cache/expression_cache.h"

namespace {

const std::string kSuite = MORVANE_CONFORMANCE_DIR "/xsd";
const char kExpected[] = MORVANE_SOURCE_DIR "/tests/validate/xsd/xsdtests_expected.txt";

struct Outcome {
    std::string key;    // test set, group, schema test
    std::string result; // pass, fail or skip
    std::string note;   // what happened to a case that fails or is skipped
    bool instance = false;
};

std::string attribute(MorvaneElement* e, const char* name) {
    const char* v = morvane_element_attribute(e, name);
    return v ? v : "";
}

std::string one_line(std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    std::replace(s.begin(), s.end(), '\t', ' ');
    return s.substr(0, 160);
}

// The expectation for XSD 1.0: an `expected` without version, or one whose version tokens
// include 1.0; empty when there is none (a 1.1-only case).
std::string expected_validity(MorvaneElement* test) {
    for (MorvaneElement* e = morvane_element_first_child(test, "expected"); e;
         e = morvane_element_next_sibling(e, "expected")) {
        std::istringstream tokens(attribute(e, "version"));
        std::string token;
        bool any = false;
        bool for_10 = false;
        while (tokens >> token) {
            any = true;
            for_10 = for_10 || token == "1.0";
        }
        if (!any || for_10) return attribute(e, "validity");
    }
    return "";
}

// A compiled schema, or NULL when it was refused, released at the end of the scope.
struct Compiled {
    MorvaneXsd* xsd = nullptr;
    Compiled() = default;
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    ~Compiled() { morvane_xsd_free(xsd); }
};

Outcome compile_case(const std::string& key, const std::string& path, const std::string& want,
                     Compiled* kept = nullptr) {
    int32_t status = 99;
    MorvaneXsd* schema = morvane_xsd_compile_file(path.c_str(), &status);
    const bool compiled = status == 0;
    std::string note;
    if (!compiled) {
        const char* message = morvane_xsd_error(schema);
        note = message ? one_line(message) : "no schema (status " + std::to_string(status) + ")";
    }
    if (kept && compiled)
        kept->xsd = schema;
    else
        morvane_xsd_free(schema);
    if (compiled == (want == "valid")) return {key, "pass", ""};
    return {key, "fail", compiled ? "compiles, expected invalid" : "refused: " + note};
}

// One instance against a compiled schema (NULL: the schema was refused).
Outcome instance_case(const std::string& key, MorvaneXsd* schema, const std::string& path,
                      const std::string& want) {
    if (!schema) return {key, "fail", "no schema to validate against", true};
    int status = 0;
    MorvaneDocument* doc = morvane_parse_file(path.c_str(), &status);
    if (!doc)
        return {key, "fail", "instance not read (status " + std::to_string(status) + ")", true};
    const int32_t result = morvane_xsd_validate(schema, doc);
    morvane_document_free(doc);
    if ((result == 1) == (want == "valid")) return {key, "pass", "", true};
    if (result == 1) return {key, "fail", "valid, expected invalid", true};
    const char* first = morvane_xsd_error_at(schema, 0);
    return {key, "fail", "invalid: " + one_line(first ? first : "(no message)"), true};
}

void run_test_set(const std::string& href, std::vector<Outcome>* out) {
    const std::string file = kSuite + "/" + href;
    if (!std::filesystem::exists(file)) return; // a set this copy does not carry
    const std::string dir = std::filesystem::path(file).parent_path().string();
    int status = 0;
    MorvaneDocument* doc = morvane_parse_file(file.c_str(), &status);
    ASSERT_NE(doc, nullptr) << file;
    MorvaneElement* root = morvane_document_root(doc);
    for (MorvaneElement* group = morvane_element_first_child(root, "testGroup"); group;
         group = morvane_element_next_sibling(group, "testGroup")) {
        MorvaneElement* test = morvane_element_first_child(group, "schemaTest");
        if (!test) continue;
        const std::string key =
            href + "\t" + attribute(group, "name") + "\t" + attribute(test, "name");
        const std::string version = attribute(test, "version");
        const std::string want = expected_validity(test);
        MorvaneElement* document = morvane_element_first_child(test, "schemaDocument");
        const bool only_11 =
            want.empty() || (!version.empty() && version.find("1.0") == std::string::npos);
        if (only_11) {
            out->push_back({key, "skip", "XSD 1.1 only"});
        } else if (!document) {
            continue;
        }
        Compiled schema;
        if (!only_11)
            out->push_back(
                compile_case(key, dir + "/" + attribute(document, "xlink:href"), want, &schema));
        for (MorvaneElement* it = morvane_element_first_child(group, "instanceTest"); it;
             it = morvane_element_next_sibling(it, "instanceTest")) {
            const std::string instance_key =
                href + "\t" + attribute(group, "name") + "\t" + attribute(it, "name");
            const std::string instance_want = expected_validity(it);
            const std::string instance_version = attribute(it, "version");
            MorvaneElement* doc_ref = morvane_element_first_child(it, "instanceDocument");
            if (only_11 || instance_want.empty() ||
                (!instance_version.empty() && instance_version.find("1.0") == std::string::npos)) {
                out->push_back({instance_key, "skip", "XSD 1.1 only", true});
                continue;
            }
            if (!doc_ref) continue;
            out->push_back(instance_case(instance_key, schema.xsd,
                                         dir + "/" + attribute(doc_ref, "xlink:href"),
                                         instance_want));
        }
    }
    morvane_document_free(doc);
}

std::vector<Outcome> run_suite() {
    std::vector<Outcome> out;
    int status = 0;
    MorvaneDocument* suite = morvane_parse_file((kSuite + "/suite.xml").c_str(), &status);
    EXPECT_NE(suite, nullptr);
    if (!suite) return out;
    MorvaneElement* root = morvane_document_root(suite);
    for (MorvaneElement* ref = morvane_element_first_child(root, "testSetRef"); ref;
         ref = morvane_element_next_sibling(ref, "testSetRef"))
        run_test_set(attribute(ref, "xlink:href"), &out);
    morvane_document_free(suite);
    // NIST: every schema of the atomic and union datatype tests is valid
    std::vector<std::string> nist;
    std::vector<std::string> nist_instances;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSuite + "/nistData")) {
        if (entry.path().extension() == ".xsd") nist.push_back(entry.path().string());
        if (entry.path().extension() == ".xml") nist_instances.push_back(entry.path().string());
    }
    std::sort(nist.begin(), nist.end());
    std::sort(nist_instances.begin(), nist_instances.end());
    std::map<std::string, Compiled> schemas;
    for (const std::string& path : nist)
        out.push_back(compile_case("nistData\t" + path.substr(kSuite.size() + 10) + "\t-", path,
                                   "valid", &schemas[path]));
    // NISTXML-SV-IV-x-3-1.xml is an instance of NISTSchema-SV-IV-x-3.xsd
    for (const std::string& path : nist_instances) {
        const std::filesystem::path p(path);
        std::string stem = p.stem().string();
        if (stem.rfind("NISTXML-", 0) != 0) continue;
        const std::size_t dash = stem.rfind('-');
        const std::string schema_path =
            (p.parent_path() / ("NISTSchema-" + stem.substr(8, dash - 8) + ".xsd")).string();
        const bool valid = stem.find("-SV-IV-") != std::string::npos;
        auto found = schemas.find(schema_path);
        out.push_back(instance_case("nistData\t" + path.substr(kSuite.size() + 10) + "\t-",
                                    found == schemas.end() ? nullptr : found->second.xsd, path,
                                    valid ? "valid" : "invalid"));
    }
    return out;
}

TEST(XsdTestsSuite, SchemaTestsMatchTheListedOutcomes) {
    // identity constraints leave their parsed selectors and fields in the process-wide
    // expression cache; unused entries are dropped around the run for the leak check
    morvane::xpath::expr_cache_drop_unused();
    const std::vector<Outcome> actual = run_suite();
    morvane::xpath::expr_cache_drop_unused();
    morvane_thread_cleanup();
    ASSERT_GT(actual.size(), 15000u);
    std::map<std::string, int> counts;
    // instance outcomes by test set (the first field of the key)
    std::map<std::string, std::map<std::string, int>> by_set;
    for (const Outcome& a : actual) {
        ++counts[a.result];
        if (a.instance) ++by_set[a.key.substr(0, a.key.find('\t'))][a.result];
    }
    std::printf("xsdtests schema and instance tests: %d pass, %d fail, %d skipped; instance "
                "tests by set:\n",
                counts["pass"], counts["fail"], counts["skip"]);
    for (auto& [set, c] : by_set)
        std::printf("  %-40s %6d pass %6d fail %6d skipped\n", set.c_str(), c["pass"], c["fail"],
                    c["skip"]);
    // what happened to a case that does not pass is part of its outcome, so a change of it shows
    std::vector<morvane_test::ListedOutcome> lines;
    for (const Outcome& a : actual) {
        std::string note = a.note;
        for (char& c : note)
            if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        lines.push_back({a.key, note.empty() ? a.result : a.result + " (" + note + ")", ""});
    }
    morvane_test::check_outcome_list(
        lines, {kExpected, "MORVANE_XSDTESTS_UPDATE",
                "# W3C XML Schema test suite, schema and instance tests: test set, group, schema "
                "or instance\n# test (NIST: the file's path), the outcome (the schema compiles "
                "exactly when the suite expects\n# a valid one; the instance validates exactly "
                "when it expects a valid one) with, for a case\n# that does not pass, what "
                "happened (the compile message or the first validation message),\n# and the "
                "reason it is kept.\n",
                [](const morvane_test::ListedOutcome& l) { return l.outcome == "pass"; }});
}

} // namespace
