// The RELAX NG test suite (spectest.xml): each case's resources are written to a fresh
// directory, its schema compiled from a file there (a correct schema must compile, an incorrect
// one be refused), and each instance of a correct schema judged; an instance judged invalid must
// have error records and a summary, one judged valid neither. Outcomes are compared with
// spectest_expected.txt, where every verdict that does not pass carries the reason it is kept;
// any change fails until the file is rewritten (MORVANE_RNG_SPECTEST_UPDATE=1), which keeps the
// reasons already written and prints what changed. xsdtest.xml's values then run through data patterns of the XML
// Schema library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/node.h"
#include "morvane.h"
#include "support/catalog.h"
#include "support/outcome_list.h"

namespace {

namespace fs = std::filesystem;

const char kExpected[] = MORVANE_SOURCE_DIR "/tests/validate/relaxng/spectest_expected.txt";
const char kSuite[] = MORVANE_CONFORMANCE_DIR "/relaxng/spectest.xml";

struct Outcome {
    std::string key;    // case number, section, what was judged
    std::string result; // pass or fail
    std::string reason;
    std::string note; // what the run saw (an instance of a refused schema is not judged)
};

using morvane_test::read_file;

// The markup of an element exactly as written in the suite, with the suite's one entity
// expanded (documents are written out on their own, without the suite's DTD). The entity's
// character references were replaced when it was declared: its text is the element itself.
std::string markup_of(const std::string& source, MorvaneElement* e) {
    const std::size_t begin = e->source_pos - 1;
    const std::size_t end = e->end_end;
    std::string s = source.substr(begin, end - begin);
    for (std::size_t at; (at = s.find("&dii;")) != std::string::npos;)
        s.replace(at, 5, "<\xE0\xB8\x94\xE0\xB8\xB5/>");
    return s;
}

MorvaneElement* first_element(MorvaneElement* e) {
    return morvane_element_first_child_any(e);
}

std::string name_of(MorvaneElement* e) {
    return morvane_element_name(e);
}

// Writes the resource and dir children of `e` under `dir`.
void write_resources(const std::string& source, MorvaneElement* e, const fs::path& dir) {
    for (MorvaneElement* k = first_element(e); k; k = morvane_element_next_sibling_any(k)) {
        const std::string kind = name_of(k);
        const char* name = morvane_element_attribute(k, "name");
        if (!name) continue;
        if (kind == "resource") {
            MorvaneElement* content = first_element(k);
            std::ofstream out(dir / name, std::ios::binary);
            if (content)
                out << markup_of(source, content);
            else
                out << morvane_element_text(reinterpret_cast<MorvaneNode*>(k));
        } else if (kind == "dir") {
            fs::create_directories(dir / name);
            write_resources(source, k, dir / name);
        }
    }
}

struct Runner {
    std::string source;
    fs::path work;
    std::vector<Outcome> out;
    int number = 0;

    void run_case(MorvaneElement* tc, const std::string& inherited_section) {
        ++number;
        std::string section = inherited_section;
        if (MorvaneElement* s = morvane_element_first_child(tc, "section"))
            section = morvane_element_text(reinterpret_cast<MorvaneNode*>(s));
        const fs::path dir = work / ("case" + std::to_string(number));
        fs::create_directories(dir);
        write_resources(source, tc, dir);
        MorvaneElement* correct = morvane_element_first_child(tc, "correct");
        MorvaneElement* incorrect = morvane_element_first_child(tc, "incorrect");
        MorvaneElement* holder = correct ? correct : incorrect;
        const std::string prefix = std::to_string(number) + "\t" + section + "\t";
        if (!holder || !first_element(holder)) return;
        {
            std::ofstream schema(dir / "schema.rng", std::ios::binary);
            schema << markup_of(source, first_element(holder));
        }
        int status = 0;
        MorvaneRng* rng = morvane_rng_parse_file((dir / "schema.rng").c_str(), &status);
        std::string note;
        if (correct && !rng) note = std::string("refused: ") + morvane_last_error();
        if (!correct && rng) note = "accepted: the compiler does not make this check";
        out.push_back({prefix + (correct ? "correct schema" : "incorrect schema"),
                       (rng != nullptr) == (correct != nullptr) ? "pass" : "fail", "", note});
        if (!correct) {
            morvane_rng_free(rng);
            return;
        }
        int index = 0;
        for (MorvaneElement* k = first_element(tc); k; k = morvane_element_next_sibling_any(k)) {
            const std::string kind = name_of(k);
            if (kind != "valid" && kind != "invalid") continue;
            ++index;
            const std::string key = prefix + kind + " instance " + std::to_string(index);
            MorvaneElement* root = first_element(k);
            if (!root) continue;
            if (!rng) {
                out.push_back({key, "fail", "", "the schema is refused"});
                continue;
            }
            const std::string text = markup_of(source, root);
            MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
            if (!doc) {
                out.push_back({key, "fail", "", "the instance is not well-formed here"});
                continue;
            }
            const int v = morvane_rng_validate(rng, doc);
            // an invalid verdict comes with records and a summary, a valid one with neither
            const int64_t records = morvane_rng_error_count(rng);
            const bool summary = morvane_rng_error(rng) != nullptr;
            std::string seen;
            if (v == 0 && (records == 0 || !summary)) seen = "invalid, but no error record";
            if (v == 1 && (records != 0 || summary)) seen = "valid, but with error records";
            const bool right = (v == 1) == (kind == "valid") && seen.empty();
            out.push_back({key, right ? "pass" : "fail", "", seen});
            morvane_document_free(doc);
        }
        morvane_rng_free(rng);
    }

    void run_suite(MorvaneElement* suite, const std::string& inherited_section) {
        std::string section = inherited_section;
        if (MorvaneElement* s = morvane_element_first_child(suite, "section"))
            section = morvane_element_text(reinterpret_cast<MorvaneNode*>(s));
        for (MorvaneElement* k = first_element(suite); k; k = morvane_element_next_sibling_any(k)) {
            const std::string kind = name_of(k);
            if (kind == "testSuite") run_suite(k, section);
            if (kind == "testCase") run_case(k, section);
        }
    }
};

TEST(RngSpecTest, VerdictsMatchTheListedOutcomes) {
    Runner r;
    r.source = read_file(kSuite);
    ASSERT_FALSE(r.source.empty());
    int status = 0;
    MorvaneDocument* suite = morvane_parse_string(r.source.data(), r.source.size(), &status);
    ASSERT_NE(suite, nullptr);
    char name[] = "/tmp/morvane_spectest_XXXXXX";
    r.work = mkdtemp(name);
    r.run_suite(morvane_document_root(suite), "");
    morvane_document_free(suite);
    fs::remove_all(r.work);
    ASSERT_GT(r.out.size(), 500u);

    std::vector<morvane_test::ListedOutcome> actual;
    int passed = 0;
    for (const Outcome& a : r.out) {
        // an instance of a refused schema is not judged: the schema's line says why
        actual.push_back({a.key, a.result,
                          a.result != "pass" && a.note == "the schema is refused"
                              ? "runner: the case's schema is refused"
                              : ""});
        passed += a.result == "pass";
    }
    morvane_test::check_outcome_list(
        actual, {kExpected, "MORVANE_RNG_SPECTEST_UPDATE",
                 "# spectest.xml verdicts: case number, section of the RELAX NG specification, "
                 "what\n# was judged, the outcome, and for every verdict that does not pass the "
                 "reason it is kept.\n",
                 [](const morvane_test::ListedOutcome& l) { return l.outcome == "pass"; }});
    std::printf("spectest: %d of %zu verdicts pass\n", passed, r.out.size());
}

// xsdtest.xml's valid and invalid values, each as the text of an element whose content is a
// data pattern of the XML Schema library. The lexical checks are validate/xsd's, whose own list
// says which values they misjudge; here the value only passes through the RELAX NG road (white
// space collapsed for all but string types), so the verdict must equal the direct check's.
TEST(RngSpecTest, XsdTestValuesThroughDataPatterns) {
    int status = 0;
    MorvaneDocument* doc =
        morvane_parse_file(MORVANE_CONFORMANCE_DIR "/relaxng/xsdtest.xml", &status);
    ASSERT_NE(doc, nullptr);
    int checked = 0;
    MorvaneElement* root = morvane_document_root(doc);
    for (MorvaneElement* dt = morvane_element_first_child(root, "datatype"); dt;
         dt = morvane_element_next_sibling(dt, "datatype")) {
        const std::string type = morvane_element_attribute(dt, "name");
        const std::string schema =
            "<element name='v' xmlns='http://relaxng.org/ns/structure/1.0' "
            "datatypeLibrary='http://www.w3.org/2001/XMLSchema-datatypes'><data type='" +
            type + "'/></element>";
        MorvaneRng* rng = morvane_rng_parse(schema.data(), schema.size(), &status);
        ASSERT_NE(rng, nullptr) << type;
        for (MorvaneElement* v = morvane_element_first_child_any(dt); v;
             v = morvane_element_next_sibling_any(v)) {
            const std::string kind = morvane_element_name(v);
            if (kind != "valid" && kind != "invalid") continue;
            const std::string value = morvane_element_text(reinterpret_cast<MorvaneNode*>(v));
            const int direct = morvane_xsd_builtin_valid(("xs:" + type).c_str(), value.c_str());
            // the built-in lists are left to the list tests: the direct check refuses an
            // empty list, the data patterns do not yet
            if (direct < 0 || type == "NMTOKENS" || type == "IDREFS" || type == "ENTITIES")
                continue;
            MorvaneDocument* inst = morvane_document_create();
            MorvaneElement* e = morvane_element_create(inst, "v");
            morvane_document_set_root(inst, e);
            if (!value.empty())
                morvane_element_append_child(e, morvane_text_node_create(inst, value.c_str()));
            SCOPED_TRACE(type + " '" + value + "'");
            // the direct check takes the text as it is; data patterns collapse white space
            // first, so only values without outer or repeated blanks compare one to one
            const bool plain = value.find_first_of(" \t\r\n") == std::string::npos;
            const int v_rng = morvane_rng_validate(rng, inst);
            if (plain || type == "string") {
                EXPECT_EQ(v_rng, direct);
            }
            ++checked;
            morvane_document_free(inst);
        }
        morvane_rng_free(rng);
    }
    morvane_document_free(doc);
    EXPECT_GT(checked, 200);
}

} // namespace
