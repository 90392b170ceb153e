// The W3C XML conformance suite (xmlts20130923), run in strict mode. The suite's zip is
// unpacked into the build folder at test time; the catalog is read with a small reader made
// for it (the catalog pulls its parts in through external entities, which the parser never
// loads). Every outcome is compared with tests/parse/xml/xmlconf_expected.txt, so any change in
// what is accepted or rejected shows; each outcome the category does not ask for carries its
// reason there. MORVANE_XMLCONF_UPDATE=1 rewrites that list and prints what changed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/catalog.h"
#include "support/conformance_data.h"
#include "support/outcome_list.h"

#include <unistd.h>

#include "morvane.h"

namespace {

struct ConfTest {
    std::string id, type, uri, entities, category;
};

using morvane_test::read_file;

// Attribute value of a start tag's text (no references are used in the catalogs' attributes).
std::string attr(const std::string& tag, const std::string& name) {
    std::size_t at = 0;
    while ((at = tag.find(name + "=", at)) != std::string::npos) {
        if (at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\n' || tag[at - 1] == '\t' ||
                       tag[at - 1] == '\r')) {
            char q = tag[at + name.size() + 1];
            std::size_t close = tag.find(q, at + name.size() + 2);
            return tag.substr(at + name.size() + 2, close - at - name.size() - 2);
        }
        at += name.size();
    }
    return "";
}

// Reads TEST entries of one catalog text, resolving URIs against nested xml:base values.
void read_catalog(const std::string& text, std::vector<std::string> bases,
                  const std::map<std::string, std::string>& entity_files, const std::string& root,
                  std::vector<ConfTest>& out) {
    std::size_t i = 0;
    auto joined = [&] {
        std::string b;
        for (const auto& s : bases) b += s;
        return b;
    };
    while ((i = text.find_first_of("<&", i)) != std::string::npos) {
        if (text.compare(i, 4, "<!--") == 0) {
            i = text.find("-->", i);
            if (i == std::string::npos) break;
            continue;
        }
        if (text[i] == '&') {
            std::size_t semi = text.find(';', i);
            std::string name = text.substr(i + 1, semi - i - 1);
            auto it = entity_files.find(name);
            if (it != entity_files.end()) {
                std::string sub = read_file(root + "/" + it->second);
                // XML Base: content of an external entity is resolved against the entity's
                // own location (the enclosing xml:base of one part names a wrong folder)
                std::string dir = it->second.substr(0, it->second.rfind('/') + 1);
                read_catalog(sub, {dir}, {}, root, out);
            }
            i = semi;
            continue;
        }
        std::size_t close = text.find('>', i);
        std::string tag = text.substr(i, close - i);
        if (tag.compare(0, 10, "<TESTCASES") == 0) {
            bases.push_back(attr(tag, "xml:base"));
        } else if (tag.compare(0, 11, "</TESTCASES") == 0) {
            if (!bases.empty()) bases.pop_back();
        } else if (tag.compare(0, 6, "<TEST ") == 0 || tag.compare(0, 6, "<TEST\n") == 0 ||
                   tag.compare(0, 6, "<TEST\t") == 0) {
            ConfTest t;
            t.id = attr(tag, "ID");
            t.type = attr(tag, "TYPE");
            t.uri = joined() + attr(tag, "URI");
            t.entities = attr(tag, "ENTITIES");
            std::string version = attr(tag, "VERSION");
            std::string rec = attr(tag, "RECOMMENDATION");
            std::string edition = attr(tag, "EDITION");
            // XML 1.0 fifth edition only
            bool skip = version == "1.1" || rec == "XML1.1" || rec == "NS1.1" ||
                        (!edition.empty() && edition.find('5') == std::string::npos);
            if (!skip) {
                bool standalone = t.entities.empty() || t.entities == "none";
                t.category = t.type + (standalone ? "/standalone" : "/external-entities");
                if (rec.compare(0, 2, "NS") == 0) t.category += "/namespaces";
                out.push_back(t);
            }
        }
        i = close;
    }
}

const char kExpected[] = MORVANE_SOURCE_DIR "/tests/parse/xml/xmlconf_expected.txt";

// Whether a category's documents must be accepted (all but not-wf and error ones).
bool wants_accept(const std::string& category) {
    return !category.starts_with("not-wf") && !category.starts_with("error");
}

} // namespace

TEST(XmlConformance, OutcomesMatchTheRecordedList) {
    std::string root = morvane_test::xmlconf_dir().string();
    ASSERT_FALSE(root.empty()) << "cannot unpack the W3C suite";
    std::string top = read_file(root + "/xmlconf.xml");
    std::map<std::string, std::string> entity_files;
    for (std::size_t i = 0; (i = top.find("<!ENTITY", i)) != std::string::npos; ++i) {
        std::size_t end = top.find('>', i);
        std::istringstream decl(top.substr(i + 8, end - i - 8));
        std::string name, keyword, path;
        decl >> name >> keyword >> path;
        entity_files[name] = path.substr(1, path.size() - 2);
    }
    std::vector<ConfTest> tests;
    read_catalog(top, {}, entity_files, root, tests);
    ASSERT_GT(tests.size(), 1000u);

    const int saved_strict = morvane_get_strict_mode();
    morvane_set_strict_mode(1);
    struct Tally {
        int total = 0, accepted = 0;
    };
    std::map<std::string, Tally> tally;
    std::vector<morvane_test::ListedOutcome> actual;
    for (const ConfTest& t : tests) {
        size_t length = 0;
        char* data = morvane_load_file((root + "/" + t.uri).c_str(), &length);
        bool accepted = false;
        if (!data) ADD_FAILURE() << "missing test file " << t.uri;
        if (data) {
            int status = 0;
            MorvaneDocument* doc = morvane_parse_string_with_encoding(data, length, &status);
            accepted = doc != nullptr;
            morvane_document_free(doc);
            morvane_free_string(data);
        }
        Tally& c = tally[t.category];
        ++c.total;
        c.accepted += accepted;
        actual.push_back({t.id + '\t' + t.category, accepted ? "accept" : "reject", ""});
    }
    morvane_set_strict_mode(saved_strict);

    std::printf("W3C XML conformance (strict mode), XML 1.0 5th edition tests:\n");
    for (const auto& [category, c] : tally) {
        const bool accept = wants_accept(category);
        std::printf("  %-40s %4d tests, %4d %s\n", category.c_str(), c.total,
                    accept ? c.accepted : c.total - c.accepted, accept ? "accepted" : "rejected");
    }
    morvane_test::check_outcome_list(
        actual, {kExpected, "MORVANE_XMLCONF_UPDATE",
                 "# W3C XML conformance suite (strict mode), XML 1.0 fifth edition: id, category, "
                 "whether the\n# parser accepts the document, and for every outcome the "
                 "category does not ask for the reason it is kept.\n",
                 [](const morvane_test::ListedOutcome& l) {
                     // an error case may be reported or recovered from: either passes
                     const std::string category = l.key.substr(l.key.find('\t') + 1);
                     return category.starts_with("error") ||
                            wants_accept(category) == (l.outcome == "accept");
                 }});
}

TEST(XmlConformance, StandaloneWellFormedDocumentsAreAccepted) {
    // the invariant behind the list: valid and invalid documents that need no external entity
    // must parse; the recorded list is checked above, this names the ones that do not
    int rejected = 0;
    for (const morvane_test::ListedOutcome& l : morvane_test::read_outcome_list(kExpected).lines) {
        const std::string category = l.key.substr(l.key.find('\t') + 1);
        const bool standalone_wf =
            category.starts_with("valid/standalone") || category.starts_with("invalid/standalone");
        if (standalone_wf && category.find("/namespaces") == std::string::npos &&
            l.outcome == "reject") {
            ++rejected;
            ADD_FAILURE() << "well-formed document rejected: " << l.key;
        }
    }
    EXPECT_EQ(rejected, 0);
}
