// The W3C XML conformance suite (xmlts20130923), run in strict mode. The suite's zip is
// unpacked into the build folder at test time; the catalog is read with a small reader made
// for it (the catalog pulls its parts in through external entities, which the parser never
// loads). Every outcome is compared with tests/parse/xml/xmlconf_expected.txt, so any change in
// what is accepted or rejected shows; MORVANE_XMLCONF_UPDATE=1 rewrites that list.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/conformance_data.h"

#include <unistd.h>

#include "morvane.h"

namespace {

struct ConfTest {
    std::string id, type, uri, entities, category;
};

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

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
                std::string sub = read_text(root + "/" + it->second);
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

} // namespace

TEST(XmlConformance, OutcomesMatchTheRecordedList) {
    std::string root = morvane_test::xmlconf_dir().string();
    ASSERT_FALSE(root.empty()) << "cannot unpack the W3C suite";
    std::string top = read_text(root + "/xmlconf.xml");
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
    std::ostringstream actual;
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
        actual << t.id << ' ' << t.category << ' ' << (accepted ? "accept" : "reject") << '\n';
    }
    morvane_set_strict_mode(saved_strict);

    std::printf("W3C XML conformance (strict mode), XML 1.0 5th edition tests:\n");
    for (const auto& [category, c] : tally) {
        bool wants_accept =
            category.compare(0, 6, "not-wf") != 0 && category.compare(0, 5, "error") != 0;
        std::printf("  %-40s %4d tests, %4d %s\n", category.c_str(), c.total,
                    wants_accept ? c.accepted : c.total - c.accepted,
                    wants_accept ? "accepted" : "rejected");
    }
    const std::string expected_path = MORVANE_SOURCE_DIR "/tests/parse/xml/xmlconf_expected.txt";
    if (const char* update = std::getenv("MORVANE_XMLCONF_UPDATE"); update && *update == '1') {
        std::ofstream(expected_path) << actual.str();
        return;
    }
    std::string expected = read_text(expected_path);
    ASSERT_FALSE(expected.empty()) << "no recorded outcomes; run with MORVANE_XMLCONF_UPDATE=1";
    const std::string actual_text = actual.str();
    std::istringstream want(expected), got(actual_text);
    std::string w, g;
    int changes = 0;
    while (std::getline(want, w) && std::getline(got, g)) {
        if (w != g && ++changes <= 40)
            ADD_FAILURE() << "outcome changed: was '" << w << "', now '" << g << "'";
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'),
              std::count(actual_text.begin(), actual_text.end(), '\n'));
}

TEST(XmlConformance, StandaloneWellFormedDocumentsAreAccepted) {
    // the invariant behind the list: valid and invalid documents that need no external entity
    // must parse; the recorded list is checked above, this names the ones that do not
    std::string expected = read_text(MORVANE_SOURCE_DIR "/tests/parse/xml/xmlconf_expected.txt");
    std::istringstream in(expected);
    std::string line;
    int rejected = 0;
    while (std::getline(in, line)) {
        bool standalone_wf = (line.find(" valid/standalone ") != std::string::npos ||
                              line.find(" invalid/standalone ") != std::string::npos);
        if (standalone_wf && line.find("/namespaces") == std::string::npos &&
            line.ends_with(" reject")) {
            ++rejected;
            ADD_FAILURE() << "well-formed document rejected: " << line;
        }
    }
    EXPECT_EQ(rejected, 0);
}
