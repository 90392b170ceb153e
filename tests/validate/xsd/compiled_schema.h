// A compiled schema for the instance tests, released at the end of the scope, and the messages
// of a validation read back one per line.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"

namespace xsd_test {

struct CompiledSchema {
    MorvaneXsd* xsd = nullptr;
    // `text` is the whole schema document; it must compile.
    explicit CompiledSchema(const std::string& text) {
        int32_t status = 99;
        xsd = morvane_xsd_compile(text.data(), text.size(), &status);
        EXPECT_EQ(status, 0) << (morvane_xsd_error(xsd) ? morvane_xsd_error(xsd) : "");
    }
    ~CompiledSchema() { morvane_xsd_free(xsd); }
    CompiledSchema(const CompiledSchema&) = delete;
    CompiledSchema& operator=(const CompiledSchema&) = delete;

    // The messages of validating `instance`, one per line; "valid" when there are none.
    std::string validate(const std::string& instance) const {
        int status = 0;
        MorvaneDocument* doc = morvane_parse_string(instance.data(), instance.size(), &status);
        EXPECT_NE(doc, nullptr) << instance;
        const int32_t result = morvane_xsd_validate(xsd, doc);
        morvane_document_free(doc);
        return messages(result);
    }
    // The schema's messages after a validation that gave `result`, checked against it: a valid
    // verdict has none, an invalid one at least one.
    std::string messages(int32_t result) const {
        std::string out;
        for (size_t i = 0; i < morvane_xsd_error_count(xsd); ++i)
            out += std::string(morvane_xsd_error_at(xsd, i)) + "\n";
        if (result == 1) {
            EXPECT_TRUE(out.empty()) << out;
        }
        if (result == 0) {
            EXPECT_FALSE(out.empty());
        }
        return result == 1 ? "valid" : out;
    }
};

} // namespace xsd_test
