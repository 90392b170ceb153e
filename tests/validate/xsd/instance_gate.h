// The comparison of instance validation with another schema processor: every schema of
// instance_cases.h is written to files in a fresh directory, and each of its instances is
// validated by both. Where the verdicts differ, the peer's xsd_known.txt lists the case with
// its cause; a difference missing from the list fails, and so does a listed one that no longer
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
#include "validate/schema_cases.h"
#include "validate/schema_gate.h"
#include "validate/xsd/instance_cases.h"

namespace validate_cases {

// "1" valid, "0" invalid, "refused" when the schema does not compile, "error" when the
// instance is not read, for the schema file at `schema_path` and the instance text.
using InstanceJudge =
    std::function<std::string(const std::string& schema_path, const std::string& instance)>;

inline std::string morvane_instance_judge(const std::string& schema_path,
                                          const std::string& instance) {
    int32_t status = 99;
    MorvaneXsd* schema = morvane_xsd_compile_file(schema_path.c_str(), &status);
    std::string result = "refused";
    if (status == 0) {
        int parse_status = 0;
        MorvaneDocument* doc =
            morvane_parse_string(instance.data(), instance.size(), &parse_status);
        result = !doc ? "error" : morvane_xsd_validate(schema, doc) == 1 ? "1" : "0";
        morvane_document_free(doc);
    }
    morvane_xsd_free(schema);
    return result;
}

inline void run_instance_gate(const std::string& known_path, const InstanceJudge& peer) {
    char name[] = "/tmp/morvane_instance_gate_XXXXXX";
    const std::string dir = mkdtemp(name);
    std::map<std::string, std::string> differences; // "set: instance TAB ours TAB theirs"
    int compared = 0;
    int sets = 0;
    auto compare = [&](const char* set, const SchemaFile* files, std::size_t file_count,
                       const InstanceCase* cases, std::size_t case_count) {
        const std::string set_dir = dir + "/" + std::to_string(sets++);
        for (std::size_t i = 0; i < file_count; ++i) {
            const std::string path = set_dir + "/" + files[i].path;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path, std::ios::binary) << files[i].text;
        }
        const std::string main = set_dir + "/" + files[0].path;
        for (std::size_t i = 0; i < case_count; ++i) {
            ++compared;
            const std::string ours = morvane_instance_judge(main, cases[i].instance);
            EXPECT_EQ(ours, cases[i].valid ? "1" : "0") << set << ": " << cases[i].instance;
            const std::string theirs = peer(main, cases[i].instance);
            if (ours != theirs)
                differences[std::string(set) + ": " + cases[i].instance + "\t" + ours + "\t" +
                            theirs] = "";
        }
    };
    const std::string po = schema_text(kPurchaseOrder);
    const std::string models = schema_text(kContentModels);
    const std::string simple = schema_text(kSimpleTypes);
    const SchemaFile po_files[] = {{"po.xsd", po.c_str()}};
    const SchemaFile model_files[] = {{"models.xsd", models.c_str()}};
    const SchemaFile simple_files[] = {{"simple.xsd", simple.c_str()}};
    const std::string locals = schema_text(kLocalDeclarations);
    const SchemaFile local_files[] = {{"locals.xsd", locals.c_str()}};
    const SchemaFile invoice_files[] = {{"invoice.xsd", kInvoiceMain},
                                        {"addr.xsd", kInvoiceAddress}};
    compare("purchase order", po_files, 1, kPurchaseOrderInstances,
            std::size(kPurchaseOrderInstances));
    compare("content models", model_files, 1, kContentModelInstances,
            std::size(kContentModelInstances));
    compare("simple types", simple_files, 1, kSimpleTypeInstances, std::size(kSimpleTypeInstances));
    compare("invoice", invoice_files, 2, kInvoiceInstances, std::size(kInvoiceInstances));
    compare("local declarations", local_files, 1, kLocalDeclarationInstances,
            std::size(kLocalDeclarationInstances));
    std::filesystem::remove_all(dir);

    // the list: "case TAB ours TAB theirs TAB cause"
    check_known_differences(differences, known_path);
    std::printf("%d instances compared, %zu differences\n", compared, differences.size());
}

} // namespace validate_cases
