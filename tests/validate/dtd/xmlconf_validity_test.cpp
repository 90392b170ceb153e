// The valid and invalid documents of the W3C XML conformance suite (XML 1.0 fifth edition)
// through morvane_dtd_validate, with the external DTD subset and external parameter entities
// read from the suite's files. Per-case outcomes are compared with
// xmlconf_validity_expected.txt, where every case that does not reach its expected verdict
// carries the reason it is kept; any change fails until the list is rewritten
// (MORVANE_XMLCONF_VALIDITY_UPDATE=1, which keeps the reasons already written and prints
// what changed).
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/conformance_data.h"
#include "support/catalog.h"
#include "support/outcome_list.h"

namespace {

const char kExpected[] = MORVANE_SOURCE_DIR "/tests/validate/dtd/xmlconf_validity_expected.txt";

struct Case {
    std::string id, type, uri;
};

using morvane_test::read_file;

std::string attr(const std::string& tag, const std::string& name) {
    for (std::size_t at = 0; (at = tag.find(name + "=", at)) != std::string::npos;
         at += name.size()) {
        const char before = at > 0 ? tag[at - 1] : 'x';
        if (before == ' ' || before == '\n' || before == '\t' || before == '\r') {
            const char q = tag[at + name.size() + 1];
            const std::size_t close = tag.find(q, at + name.size() + 2);
            return tag.substr(at + name.size() + 2, close - at - name.size() - 2);
        }
    }
    return "";
}

// TEST entries of a catalog text; parts pulled in by entity references are read from their
// files, with their URIs relative to the part's own folder.
void read_catalog(const std::string& text, std::vector<std::string> bases,
                  const std::map<std::string, std::string>& parts, const std::string& root,
                  std::vector<Case>& out) {
    for (std::size_t i = 0; (i = text.find_first_of("<&", i)) != std::string::npos;) {
        if (text.compare(i, 4, "<!--") == 0) {
            i = text.find("-->", i);
            if (i == std::string::npos) break;
            continue;
        }
        if (text[i] == '&') {
            const std::size_t semi = text.find(';', i);
            auto it = parts.find(text.substr(i + 1, semi - i - 1));
            if (it != parts.end())
                read_catalog(read_file(root + "/" + it->second),
                             {it->second.substr(0, it->second.rfind('/') + 1)}, {}, root, out);
            i = semi;
            continue;
        }
        const std::size_t close = text.find('>', i);
        const std::string tag = text.substr(i, close - i);
        if (tag.compare(0, 10, "<TESTCASES") == 0) {
            bases.push_back(attr(tag, "xml:base"));
        } else if (tag.compare(0, 11, "</TESTCASES") == 0) {
            if (!bases.empty()) bases.pop_back();
        } else if (tag.compare(0, 5, "<TEST") == 0 && tag.size() > 5 && std::isspace(tag[5])) {
            const std::string type = attr(tag, "TYPE");
            const std::string version = attr(tag, "VERSION");
            const std::string rec = attr(tag, "RECOMMENDATION");
            const std::string edition = attr(tag, "EDITION");
            const bool fifth = version != "1.1" && rec != "XML1.1" && rec != "NS1.1" &&
                               (edition.empty() || edition.find('5') != std::string::npos);
            if (fifth && (type == "valid" || type == "invalid")) {
                std::string base;
                for (const std::string& b : bases) base += b;
                out.push_back({attr(tag, "ID"), type, base + attr(tag, "URI")});
            }
        }
        i = close;
    }
}

std::vector<Case> suite_cases(const std::string& root) {
    const std::string top = read_file(root + "/xmlconf.xml");
    std::map<std::string, std::string> parts;
    for (std::size_t i = 0; (i = top.find("<!ENTITY", i)) != std::string::npos; ++i) {
        std::istringstream decl(top.substr(i + 8, top.find('>', i) - i - 8));
        std::string name, keyword, path;
        decl >> name >> keyword >> path;
        parts[name] = path.substr(1, path.size() - 2);
    }
    std::vector<Case> cases;
    read_catalog(top, {}, parts, root, cases);
    return cases;
}

// External parameter entities: files relative to the test document's folder.
char* load_parameter_entity(void* user, const char* system_id, size_t* length) {
    const std::string text = read_file(*static_cast<const std::string*>(user) + system_id);
    if (text.empty()) return nullptr;
    // released by the library with the thread's release hook: taken from the same hooks
    char* copy = static_cast<char*>(morvane_alloc_buffer(text.size()));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    *length = text.size();
    return copy;
}

// The text of a DTD file as UTF-8: a UTF-16 file (with its byte-order mark) is converted.
std::string utf8_text(const char* data, size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(data);
    if (n < 2 || !((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF)))
        return std::string(data, n);
    iconv_t cd = iconv_open("UTF-8", "UTF-16");
    std::string out(n * 2 + 4, '\0');
    char* in = const_cast<char*>(data);
    char* to = out.data();
    size_t left = n, room = out.size();
    iconv(cd, &in, &left, &to, &room);
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

// "valid", "invalid: <message>" or "unparsed"; only the verdict is compared.
std::string verdict(const std::string& root, const Case& c) {
    const std::string path = root + "/" + c.uri;
    const std::string dir = path.substr(0, path.rfind('/') + 1);
    size_t length = 0;
    char* data = morvane_load_file(path.c_str(), &length);
    if (!data) return "unparsed";
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string_with_encoding(data, length, &status);
    morvane_free_string(data);
    if (!doc) return "unparsed";
    MorvaneDtd* dtd = morvane_document_get_dtd(doc);
    morvane_dtd_set_pe_loader(dtd, load_parameter_entity, const_cast<std::string*>(&dir));
    MorvaneDoctype* doctype = morvane_document_internal_subset(doc);
    // the parser reads no external parameter entity: the internal subset is read again with
    // the loader, so the declarations they hold are added (the earlier ones of a name stay)
    const char* internal = doctype ? morvane_doctype_get_internal_subset(doctype) : nullptr;
    if (internal && std::strchr(internal, '%'))
        morvane_dtd_parse_external_subset(dtd, internal, std::strlen(internal));
    const char* system_id = doctype ? morvane_doctype_get_system_id(doctype) : nullptr;
    if (system_id && *system_id) {
        size_t n = 0;
        if (char* subset = morvane_load_file((dir + system_id).c_str(), &n)) {
            const std::string text = utf8_text(subset, n);
            morvane_dtd_parse_external_subset(dtd, text.data(), text.size()); // an empty one too
            morvane_free_string(subset);
        }
    }
    MorvaneDtdError error{};
    const int r = morvane_dtd_validate(doc, dtd, &error);
    morvane_dtd_error_free(&error);
    morvane_document_free(doc);
    return r == 1 ? "valid" : r == 0 ? "invalid" : "error";
}

using Line = morvane_test::ListedOutcome;

TEST(XmlconfValidity, OutcomesMatchTheListedOnes) {
    const std::string root = morvane_test::xmlconf_dir().string();
    ASSERT_FALSE(root.empty()) << "cannot unpack the W3C suite";
    const std::vector<Case> cases = suite_cases(root);
    ASSERT_GT(cases.size(), 200u);
    std::vector<Line> actual;
    std::map<std::string, int> tally;
    for (const Case& c : cases) {
        const std::string v = verdict(root, c);
        actual.push_back({c.id + "\t" + c.type, v, ""});
        ++tally[c.type + (v == c.type ? " reached" : " not reached (" + v + ")")];
    }
    for (const auto& [what, n] : tally) std::printf("  %-40s %d\n", what.c_str(), n);
    morvane_test::check_outcome_list(
        actual,
        {kExpected, "MORVANE_XMLCONF_VALIDITY_UPDATE",
         "# W3C XML conformance suite, XML 1.0 fifth edition, valid and invalid documents\n"
         "# through morvane_dtd_validate: id, expected type, the verdict (valid, invalid,\n"
         "# unparsed), and for every verdict that differs from the type the reason it is kept.\n",
         [](const Line& l) { return l.outcome == l.key.substr(l.key.find('\t') + 1); }});
}

} // namespace
