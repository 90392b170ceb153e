// Conformance runs that need the XML parser: the W3C XML test suite round trip
// (serialize(parse(serialize(parse(x)))) == serialize(parse(x)) for every well-formed document
// the parser accepts) and the W3C Canonical XML vectors that apply to whole documents and to
// subtrees. Canonical XML outcomes are compared with tests/core/output/c14n_expected.txt (vectors that
// need XPath subsets or external entities are recorded as failing, with their reason), so every
// change shows; MORVANE_C14N_UPDATE=1 rewrites the list and prints what changed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/catalog.h"
#include "support/conformance_data.h"
#include "support/outcome_list.h"

#include "core/dom/document.h"
#include "core/dom/node.h"
#include "morvane.h"

namespace fs = std::filesystem;

namespace {

// The library calls these runs use, gathered in one place.
struct Api {
    MorvaneDocument* (*parse)(const char*, size_t, int*) = morvane_parse_string;
    char* (*serialize)(MorvaneDocument*, const SerializeOptions*) = morvane_document_serialize;
    void (*free_doc)(MorvaneDocument*) = morvane_document_free;
    void (*free_string)(void*) = morvane_free_string;
    char* (*c14n_ex)(MorvaneDocument*, void*, int32_t, const char**, int32_t) =
        morvane_c14n_canonicalize_ex;
    char* (*c14n_subtree_ex)(MorvaneNode*, void*, int32_t, const char**, int32_t) =
        morvane_c14n_canonicalize_subtree_ex;

    std::string take(char* s) const {
        if (!s) return "<NULL>";
        std::string r(s);
        free_string(s);
        return r;
    }
};

using morvane_test::read_file;

std::string attr(const std::string& tag, const char* name) {
    std::regex re(std::string("\\b") + name + "\\s*=\\s*[\"']([^\"']*)[\"']");
    std::smatch m;
    return std::regex_search(tag, m, re) ? m[1].str() : std::string();
}

// The valid and invalid (so well-formed) XML 1.0 namespace-aware cases of the suite's
// catalogs, as paths.
std::vector<fs::path> well_formed_cases(const fs::path& root) {
    std::set<fs::path> out;
    std::regex test_tag("<TEST\\s[^>]*>");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".xml") continue;
        std::string text = read_file(entry.path());
        if (text.find("<TEST") == std::string::npos) continue;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), test_tag);
             it != std::sregex_iterator(); ++it) {
            std::string tag = it->str();
            std::string type = attr(tag, "TYPE");
            if (type != "valid" && type != "invalid") continue;
            if (attr(tag, "VERSION").find("1.1") != std::string::npos) continue;
            if (attr(tag, "RECOMMENDATION").find("1.1") != std::string::npos) continue;
            if (attr(tag, "NAMESPACE") == "no") continue;
            std::string uri = attr(tag, "URI");
            if (uri.empty()) continue;
            fs::path p = fs::weakly_canonical(entry.path().parent_path() / uri);
            if (fs::exists(p)) out.insert(p);
        }
    }
    return {out.begin(), out.end()};
}

TEST(Conformance, XmlSuiteRoundTrip) {
    Api api;
    const fs::path suite = morvane_test::xmlconf_dir();
    ASSERT_FALSE(suite.empty()) << "the conformance suite could not be unpacked";
    auto cases = well_formed_cases(suite);
    ASSERT_GT(cases.size(), 500u);
    int accepted = 0;
    std::vector<std::string> failures;
    for (const fs::path& p : cases) {
        std::string src = read_file(p);
        int status = 0;
        MorvaneDocument* doc = api.parse(src.data(), src.size(), &status);
        if (!doc) continue; // the parser's verdicts are tested with the parser
        ++accepted;
        std::string first = api.take(api.serialize(doc, nullptr));
        api.free_doc(doc);
        MorvaneDocument* again = api.parse(first.data(), first.size(), &status);
        std::string second = again ? api.take(api.serialize(again, nullptr)) : "<reparse failed>";
        if (again) api.free_doc(again);
        if (first != second) failures.push_back(p.string());
    }
    EXPECT_GT(accepted, 900) << "the parser accepts few of the suite's well-formed documents";
    std::string list;
    for (const auto& f : failures) list += "\n  " + f;
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << accepted
                                  << " round trips differ:" << list;
}

// The subset expressions of the vectors that select whole subtrees:
// (//. | //@* | //namespace::*)[ancestor-or-self::QNAME]. Others need XPath.
std::string subtree_apex(const std::string& xpath_file) {
    std::string text = std::regex_replace(xpath_file, std::regex("<!--[\\s\\S]*?-->"), "");
    std::smatch m;
    std::regex whole(
        "<XPath[^>]*>\\s*\\(\\s*//\\.\\s*\\|\\s*//@\\*\\s*\\|\\s*//namespace::\\*\\s*\\)"
        "\\s*\\[\\s*ancestor-or-self::([A-Za-z_][\\w.:-]*)\\s*\\]\\s*</XPath>");
    return std::regex_search(text, m, whole) ? m[1].str() : std::string();
}

TEST(Conformance, CanonicalXmlVectors) {
    Api api;
    fs::path tests = MORVANE_CONFORMANCE_DIR "/c14n/test/c14n";
    fs::path results = MORVANE_CONFORMANCE_DIR "/c14n/result/c14n";
    // Canonical XML 1.1 (1-1-without-comments) is a different algorithm and is not run.
    const struct {
        const char* dir;
        int32_t mode;
        int32_t comments;
    } kVariants[] = {
        {"without-comments", 0, 0}, {"with-comments", 0, 1}, {"exc-without-comments", 1, 0}};
    int run = 0;
    std::vector<std::string> failures;
    std::set<std::string> ran; // sorted: the list does not depend on directory order
    for (const auto& v : kVariants) {
        for (const auto& entry : fs::directory_iterator(tests / v.dir)) {
            if (entry.path().extension() != ".xml") continue;
            std::string name = entry.path().stem().string();
            fs::path expected = results / v.dir / name;
            if (!fs::exists(expected)) continue;
            fs::path xpath = entry.path();
            xpath.replace_extension(".xpath");
            std::string apex;
            if (fs::exists(xpath)) {
                apex = subtree_apex(read_file(xpath));
                if (apex.empty()) continue; // the subset needs XPath
            }
            std::vector<std::string> prefixes;
            fs::path ns = entry.path();
            ns.replace_extension(".ns");
            if (fs::exists(ns)) {
                std::istringstream in(read_file(ns));
                for (std::string p; in >> p;) prefixes.push_back(p);
            }
            std::vector<const char*> plist;
            for (auto& p : prefixes) plist.push_back(p.c_str());
            plist.push_back(nullptr);

            ++run;
            std::string src = read_file(entry.path());
            int status = 0;
            // the vectors are read with the DTD's attribute defaults applied
            MorvaneDocument* doc = morvane_parse_string_flags(src.data(), src.size(),
                                                              MORVANE_PARSE_DTD_DEFAULTS, &status);
            std::string got;
            if (!doc) {
                got = "<parse failed>";
            } else if (apex.empty()) {
                got = api.take(api.c14n_ex(doc, nullptr, v.mode, plist.data(), v.comments));
            } else {
                // Every outermost element of that name, in document order.
                MorvaneElement* root = doc->root;
                MorvaneNode* n = root;
                while (n) {
                    MorvaneElement* e = morvane::as_element(n);
                    // The apex is named with the XPath file's own prefix: compare local names.
                    if (!e || std::string(e->name) != apex.substr(apex.find(':') + 1)) {
                        n = morvane::tree_next_in_subtree(n, root);
                        continue;
                    }
                    got +=
                        api.take(api.c14n_subtree_ex(e, nullptr, v.mode, plist.data(), v.comments));
                    MorvaneNode* m = n; // past the subtree: its descendants are written
                    while (m != root && !m->next) m = m->parent;
                    n = m == root ? nullptr : m->next;
                }
            }
            if (doc) api.free_doc(doc);
            std::string id = std::string(v.dir) + "/" + name;
            ran.insert(id);
            if (got != read_file(expected)) failures.push_back(id);
        }
    }
    std::set<std::string> failed(failures.begin(), failures.end());
    std::vector<morvane_test::ListedOutcome> actual;
    for (const std::string& name : ran) actual.push_back({name, failed.count(name) ? "fail" : "pass", ""});
    std::printf("Canonical XML: %d vectors run\n", run);
    morvane_test::check_outcome_list(
        actual, {MORVANE_SOURCE_DIR "/tests/core/output/c14n_expected.txt", "MORVANE_C14N_UPDATE",
                 "# Canonical XML vectors: mode/name, outcome, and for every vector that does not "
                 "pass the reason it is kept.\n",
                 [](const morvane_test::ListedOutcome& l) { return l.outcome == "pass"; }});
}

} // namespace
