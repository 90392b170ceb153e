// The comparison of schema compiles with another schema processor: every schema of
// schema_cases.h is written to files in a fresh directory and compiled by both; where one
// compiles it and the other refuses it, the peer's schema_differences.txt lists the schema with
// the cause. A difference missing from the list fails, and so does a listed one that no longer
// occurs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "schema_cases.h"

namespace validate_cases {

// Checks the differences a gate found against its list of known ones ("row TAB cause" per
// line, # comments): each difference must be listed with a cause, and each listed one must still
// occur. MORVANE_PEER_LIST=1 prints the rows with their listed causes, for updating the list.
inline void check_known_differences(const std::map<std::string, std::string>& differences,
                                    const std::string& known_path) {
    std::map<std::string, std::string> listed;
    std::ifstream in(known_path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t tab = line.rfind('\t');
        if (tab == std::string::npos) continue;
        listed[line.substr(0, tab)] = line.substr(tab + 1);
    }
    if (std::getenv("MORVANE_PEER_LIST")) {
        for (const auto& [row, cause] : differences)
            std::printf("%s\t%s\n", row.c_str(),
                        listed.count(row) ? listed[row].c_str() : "TODO cause");
    }
    for (const auto& [row, cause] : differences)
        EXPECT_TRUE(listed.count(row)) << "an unlisted difference: " << row;
    for (const auto& [row, cause] : listed) {
        EXPECT_TRUE(differences.count(row)) << "a listed difference no longer occurs: " << row;
        EXPECT_FALSE(cause.empty() || cause.find("TODO") != std::string::npos) << row;
    }
}

// "compiles" or "refused" for the schema file at `path`.
using SchemaJudge = std::function<std::string(const std::string& path)>;

inline void run_schema_gate(const std::string& known_path, const SchemaJudge& peer) {
    char name[] = "/tmp/morvane_schema_gate_XXXXXX";
    const std::string dir = mkdtemp(name);
    std::map<std::string, std::string> differences; // "name TAB ours TAB theirs"
    int compared = 0;
    auto compare = [&](const std::string& case_name, const SchemaFile* files, std::size_t n) {
        const std::string case_dir = dir + "/" + std::to_string(compared++);
        for (std::size_t i = 0; i < n && files[i].path; ++i) {
            const std::string path = case_dir + "/" + files[i].path;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path, std::ios::binary) << files[i].text;
        }
        const std::string main = case_dir + "/" + files[0].path;
        int32_t status = 99;
        MorvaneXsd* schema = morvane_xsd_compile_file(main.c_str(), &status);
        morvane_xsd_free(schema);
        const std::string ours = status == 0 ? "compiles" : "refused";
        const std::string theirs = peer(main);
        if (ours != theirs) differences[case_name + "\t" + ours + "\t" + theirs] = "";
    };
    for (const SchemaRefusalCase& c : kSchemaRefusalCases) {
        const std::string text = schema_text(c.body, c.attributes);
        const SchemaFile file{"s.xsd", text.c_str()};
        compare(std::string("refusal: ") + c.message, &file, 1);
    }
    for (const char* body : kSchemaAcceptedBodies) {
        const std::string text = schema_text(body);
        const SchemaFile file{"s.xsd", text.c_str()};
        compare(std::string("accepted: ") + body, &file, 1);
    }
    for (const UpaCase& c : kUpaCases) {
        const std::string text = upa_schema(c.model);
        const SchemaFile file{"s.xsd", text.c_str()};
        compare(std::string("model: ") + c.model, &file, 1);
    }
    for (const SchemaSetCase& c : kSchemaSetCases) compare(c.name, c.files, 4);
    std::filesystem::remove_all(dir);

    // the list: "name TAB ours TAB theirs TAB cause"
    check_known_differences(differences, known_path);
    std::printf("%d schemas compared, %zu differences\n", compared, differences.size());
}

} // namespace validate_cases
