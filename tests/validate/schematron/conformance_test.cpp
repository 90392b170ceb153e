// The carried Schematron conformance cases. Each testcase file's documents are written to a
// fresh directory, its schema compiled (in the phase the case names) and the primary document
// validated: "error" cases must be refused, "valid" ones give a report without fired
// assertions, "invalid" ones one with at least one; each expectation is then evaluated over
// the SVRL report. The Schematron 1.5 suite's schemas must compile or be refused as marked and
// its instances be judged: valid when nothing fires. Outcomes are compared with
// schematron_expected.txt (rewritten with MORVANE_SCHEMATRON_CONFORMANCE_UPDATE=1, keeping the
// reasons written there).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/outcome_list.h"
#include "xpath/cache/expression_cache.h"

namespace {

namespace fs = std::filesystem;

// The list of expected outcomes that the gathered results are compared with; both paths are rooted
// in build-time directory macros.
const char kExpected[] = MORVANE_SOURCE_DIR "/tests/validate/schematron/schematron_expected.txt";
const char kSuites[] = MORVANE_CONFORMANCE_DIR "/schematron";

// A result per judged case. Only key and result reach the list check; reason stays empty here, and
// note holds the explanation for a failure, which is not passed on.
struct Outcome {
    std::string key, result, reason, note;
};

MorvaneElement* first_child(MorvaneElement* e) {
    return morvane_element_first_child_any(e);
}
MorvaneElement* next(MorvaneElement* e) {
    return morvane_element_next_sibling_any(e);
}
// Returns the first direct child whose name equals `name` exactly, or nullptr when none does.
MorvaneElement* child(MorvaneElement* e, const char* name) {
    for (MorvaneElement* k = first_child(e); k; k = next(k))
        if (std::string(morvane_element_name(k)) == name) return k;
    return nullptr;
}

// Serializes e. A null result becomes an empty string, so callers always get text to write or
// compile.
std::string markup(MorvaneElement* e) {
    char* s = morvane_element_serialize(e, nullptr);
    std::string out = s ? s : "";
    morvane_free_string(s);
    return out;
}

// The prefixes declared on e and its ancestors (the nearest first wins).
MorvaneXpathNsSet* namespaces_in_scope(MorvaneElement* e) {
    // The set is returned to the caller, who must free it after evaluating.
    MorvaneXpathNsSet* set = morvane_xpath_ns_set_new();
    std::vector<std::string> seen;
    // Walks from e up through its ancestors so that the nearest declaration is met first. Only
    // xmlns:-prefixed attributes count, so a default namespace declaration adds nothing.
    for (; e; e = morvane_element_parent(e)) {
        const size_t n = morvane_element_attribute_count(e);
        for (size_t i = 0; i < n; ++i) {
            const std::string name = morvane_element_attribute_name_at(e, i);
            if (name.rfind("xmlns:", 0) != 0) continue;
            const std::string prefix = name.substr(6);
            // A prefix already taken from a nearer element is skipped. For example, if both the
            // expectation and the case root declare xmlns:svrl, only the expectation's URI enters
            // the set.
            if (std::find(seen.begin(), seen.end(), prefix) != seen.end()) continue;
            seen.push_back(prefix);
            morvane_xpath_ns_set_add(set, prefix.c_str(), morvane_element_attribute_value_at(e, i));
        }
    }
    return set;
}

// Counts only the report root's direct children that are failed-assert or successful-report;
// deeper ones are not counted. With no root the count is 0.
int fired(MorvaneDocument* svrl) {
    int n = 0;
    MorvaneElement* root = morvane_document_root(svrl);
    for (MorvaneElement* k = root ? first_child(root) : nullptr; k; k = next(k)) {
        const std::string name = morvane_element_name(k);
        n += name == "failed-assert" || name == "successful-report";
    }
    return n;
}

// Gathers one Outcome per judged case; work is the scratch directory under which each case gets a
// folder named by its key.
struct Runner {
    fs::path work;
    std::vector<Outcome> out;

    void testcase(const fs::path& file, const std::string& key) {
        int status = 0;
        MorvaneDocument* tc = morvane_parse_file(file.c_str(), &status);
        if (!tc) {
            out.push_back({key, "fail", "", "the case file does not parse"});
            return;
        }
        MorvaneElement* root = morvane_document_root(tc);
        // A case without an expect attribute gets an empty expectation. It is then judged like an
        // invalid case, needing at least one fired assertion.
        const char* expect_attr = morvane_element_attribute(root, "expect");
        const std::string expect = expect_attr ? expect_attr : "";
        const fs::path dir = work / key;
        fs::create_directories(dir);
        std::string primary;
        // Each document's first child element is written under its filename. Entries lacking
        // either are skipped, and the first one written becomes the primary document.
        if (MorvaneElement* docs = child(root, "documents")) {
            for (MorvaneElement* d = first_child(docs); d; d = next(d)) {
                const char* name = morvane_element_attribute(d, "filename");
                MorvaneElement* content = first_child(d);
                if (!name || !content) continue;
                std::ofstream(dir / name, std::ios::binary) << markup(content);
                if (primary.empty()) primary = (dir / name).string();
            }
        }
        MorvaneElement* schemas = child(root, "schemas");
        MorvaneElement* sch = schemas ? first_child(schemas) : nullptr;
        // With no schemas element, the phase is null and the schema text is empty, so the compile
        // sees an empty schema.
        const char* phase = schemas ? morvane_element_attribute(schemas, "phase") : nullptr;
        const std::string sch_text = sch ? markup(sch) : "";
        MorvaneSchematron* s =
            morvane_schematron_parse_phase(sch_text.data(), sch_text.size(), phase, &status);
        // An error case passes only when the compile refuses the schema.
        if (expect == "error") {
            out.push_back({key, s ? "fail" : "pass", "", s ? "the schema compiles here" : ""});
        } else if (!s) {
            out.push_back({key, "fail", "", std::string("refused: ") + morvane_last_error()});
        } else {
            // If no document was written, primary is empty, the parse fails, and the case is noted
            // as having no report.
            MorvaneDocument* doc = morvane_parse_file(primary.c_str(), &status);
            MorvaneDocument* svrl = doc ? morvane_schematron_validate(s, doc) : nullptr;
            std::string note;
            if (!svrl) {
                note = "no report";
            } else if ((fired(svrl) == 0) != (expect == "valid")) {
                note = expect == "valid" ? "assertions fire" : "no assertion fires";
            }
            MorvaneElement* list = child(root, "expectations");
            if (!list) list = child(root, "assertions");
            // Stops at the first expectation that evaluates false, or as soon as a note is already
            // set, so each case records one reason. An expectation reads its XPath from test, or
            // else from assert.
            for (MorvaneElement* x = list ? first_child(list) : nullptr; svrl && x && note.empty();
                 x = next(x)) {
                const char* test = morvane_element_attribute(x, "test");
                if (!test) test = morvane_element_attribute(x, "assert");
                if (!test) continue;
                // The expectation's in-scope prefixes are handed to the evaluation so that
                // prefixed names in the test resolve against the SVRL report.
                MorvaneXpathNsSet* ns = namespaces_in_scope(x);
                MorvaneXpathResult* r = morvane_xpath_eval_ns(svrl, nullptr, test, ns);
                if (!morvane_xpath_result_boolean(r)) note = std::string("expectation ") + test;
                morvane_xpath_result_free(r);
                morvane_xpath_ns_set_free(ns);
            }
            // A case passes only when no note was set along the way.
            out.push_back({key, note.empty() ? "pass" : "fail", "", note});
            morvane_document_free(svrl);
            morvane_document_free(doc);
        }
        morvane_schematron_free(s);
        morvane_document_free(tc);
    }

    // jing's Schematron 1.5 suite: correct or incorrect schemas, valid and invalid instances.
    void jing_suite() {
        int status = 0;
        const std::string path = std::string(kSuites) + "/jing-schematron15/schematrontest.xml";
        MorvaneDocument* suite = morvane_parse_file(path.c_str(), &status);
        // The ASSERT returns from this void function, so a missing suite file ends the jing run
        // with no outcomes added.
        ASSERT_NE(suite, nullptr);
        int number = 0;
        // Cases are numbered by their position among testCase elements; this number keys them in
        // the list, so reordering the suite changes the keys.
        for (MorvaneElement* tc = first_child(morvane_document_root(suite)); tc; tc = next(tc)) {
            if (std::string(morvane_element_name(tc)) != "testCase") continue;
            const std::string prefix = "jing-schematron15/case " + std::to_string(++number) + " ";
            MorvaneElement* correct = child(tc, "correct");
            MorvaneElement* holder = correct ? correct : child(tc, "incorrect");
            const std::string text =
                holder && first_child(holder) ? markup(first_child(holder)) : "";
            MorvaneSchematron* s = morvane_schematron_parse(text.data(), text.size(), &status);
            // Passes when the compile result matches the holder: compiled under correct, refused
            // under incorrect.
            out.push_back(
                {prefix + (correct ? "correct schema" : "incorrect schema"),
                 (s != nullptr) == (correct != nullptr) ? "pass" : "fail", "",
                 s ? "the schema compiles here" : std::string("refused: ") + morvane_last_error()});
            int index = 0;
            // Instances are judged only when the schema compiled; a refused schema contributes
            // just its schema outcome.
            for (MorvaneElement* k = first_child(tc); s && k; k = next(k)) {
                const std::string kind = morvane_element_name(k);
                if (kind != "valid" && kind != "invalid") continue;
                const std::string key = prefix + kind + " instance " + std::to_string(++index);
                const std::string inst = first_child(k) ? markup(first_child(k)) : "";
                MorvaneDocument* doc = morvane_parse_string(inst.data(), inst.size(), &status);
                if (!doc) {
                    out.push_back({key, "fail", "", "the instance does not parse"});
                    continue;
                }
                // as in the other suites, a fired report makes the instance invalid too
                MorvaneDocument* svrl = morvane_schematron_validate(s, doc);
                // A missing report counts as invalid, just like any fired assertion or report.
                const bool valid = svrl && fired(svrl) == 0;
                out.push_back({key, valid == (kind == "valid") ? "pass" : "fail", "",
                               valid ? "no assertion fires" : "an assertion fires"});
                morvane_document_free(svrl);
                morvane_document_free(doc);
            }
            morvane_schematron_free(s);
        }
        morvane_document_free(suite);
    }
};

TEST(SchematronConformance, OutcomesMatchTheList) {
    char name[] = "/tmp/morvane_schematron_XXXXXX";
    Runner r;
    r.work = mkdtemp(name);
    std::vector<fs::path> files;
    // Gathers every .xml file under both suites and sorts them, so outcomes arrive in a stable
    // order. The key is each file's path relative to the suites directory.
    for (const char* dir : {"schematron-conformance/tests", "schxslt"}) {
        for (const auto& e : fs::recursive_directory_iterator(fs::path(kSuites) / dir))
            if (e.is_regular_file() && e.path().extension() == ".xml") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) r.testcase(f, fs::relative(f, kSuites).string());
    r.jing_suite();
    fs::remove_all(r.work);
    // Releases cached expressions and per-thread state once every case has run.
    morvane::xpath::expr_cache_drop_unused();
    morvane_thread_cleanup();
    // Fails when 60 or fewer outcomes were gathered, which catches suites that produced almost
    // nothing.
    ASSERT_GT(r.out.size(), 60u);

    std::vector<morvane_test::ListedOutcome> actual;
    int passed = 0;
    for (const Outcome& a : r.out) {
        actual.push_back({a.key, a.result, ""});
        passed += a.result == "pass";
    }
    // Compares the outcomes with the list, or rewrites it when the named variable is set. The
    // predicate picks out passing outcomes, which, per the header, need no kept reason.
    morvane_test::check_outcome_list(
        actual, {kExpected, "MORVANE_SCHEMATRON_CONFORMANCE_UPDATE",
                 "# Schematron conformance outcomes: the case (file, or jing's case and what was\n"
                 "# judged), the outcome, and for every case that does not pass the reason it is "
                 "kept.\n",
                 [](const morvane_test::ListedOutcome& l) { return l.outcome == "pass"; }});
    std::printf("schematron conformance: %d of %zu pass\n", passed, r.out.size());
}

} // namespace
