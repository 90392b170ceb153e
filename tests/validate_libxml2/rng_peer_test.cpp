// RELAX NG verdicts compared with libxml2's validator: every row of validate/rng_cases.h is
// judged by both; where they differ, rng_known_differences.txt names the row and the reason. A
// difference missing from the list fails, and so does a listed one that no longer occurs.
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/relaxng.h>

#include "morvane.h"
#include "validate/rng_cases.h"

namespace {

void quiet(void*, const char*, ...) {}

// "1" valid, "0" invalid, "refused" when the schema does not compile.
std::string libxml2_judge(const std::string& schema, const std::string& doc) {
    xmlRelaxNGParserCtxtPtr pc =
        xmlRelaxNGNewMemParserCtxt(schema.data(), static_cast<int>(schema.size()));
    xmlRelaxNGSetParserErrors(pc, quiet, quiet, nullptr);
    xmlRelaxNGPtr s = xmlRelaxNGParse(pc);
    xmlRelaxNGFreeParserCtxt(pc);
    if (!s) return "refused";
    xmlDocPtr d = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "doc.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    int verdict = -1;
    if (d) {
        xmlRelaxNGValidCtxtPtr vc = xmlRelaxNGNewValidCtxt(s);
        xmlRelaxNGSetValidErrors(vc, quiet, quiet, nullptr);
        verdict = xmlRelaxNGValidateDoc(vc, d) == 0 ? 1 : 0;
        xmlRelaxNGFreeValidCtxt(vc);
        xmlFreeDoc(d);
    }
    xmlRelaxNGFree(s);
    return verdict < 0 ? std::string("error") : std::to_string(verdict);
}

// With MORVANE_RNG_DUMP set to a directory, each row is written there as <n>.rng and <n>.xml
// with index.txt naming them, for running other validators over the same rows by hand.
void dump_rows(const char* dir) {
    std::ofstream index(std::string(dir) + "/index.txt");
    int n = 0;
    for (const auto& c : rng_cases::verdict_cases()) {
        const std::string base = std::string(dir) + "/" + std::to_string(++n);
        std::ofstream(base + ".rng") << c.schema;
        std::ofstream(base + ".xml") << c.instance;
        index << n << '\t' << c.valid << '\t' << c.what << '\n';
    }
}

// Lines "<row name> TAB <libxml2's answer> TAB # <reason>".
std::map<std::string, std::string> read_known() {
    std::map<std::string, std::string> out;
    std::ifstream in(MORVANE_SOURCE_DIR "/tests/validate_libxml2/rng_known_differences.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t tab = line.find('\t');
        const std::size_t tab2 = line.find('\t', tab + 1);
        if (tab == std::string::npos || tab2 == std::string::npos) continue;
        out[line.substr(0, tab)] = line.substr(tab + 1, tab2 - tab - 1);
    }
    return out;
}

TEST(RngLibxml2, VerdictsAgreeOrAreListed) {
    xmlSetGenericErrorFunc(nullptr, quiet);
    if (const char* dir = std::getenv("MORVANE_RNG_DUMP")) dump_rows(dir);
    std::map<std::string, std::string> known = read_known();
    int agreed = 0, rows = 0;
    for (const auto& c : rng_cases::verdict_cases()) {
        SCOPED_TRACE(c.what);
        ++rows;
        const std::string theirs = libxml2_judge(c.schema, c.instance);
        const std::string ours = std::to_string(c.valid); // checked in the verdict table
        auto it = known.find(c.what);
        if (theirs == ours) {
            ++agreed;
            EXPECT_TRUE(it == known.end()) << "listed, but the answers agree now";
        } else {
            EXPECT_TRUE(it != known.end()) << "libxml2 answers " << theirs << ", we " << ours;
            if (it != known.end()) {
                EXPECT_EQ(it->second, theirs);
            }
        }
        if (it != known.end()) known.erase(it);
    }
    for (const auto& k : known) ADD_FAILURE() << "listed row not in the table: " << k.first;
    std::printf("RELAX NG rows: libxml2 agrees on %d of %d\n", agreed, rows);
}

} // namespace
