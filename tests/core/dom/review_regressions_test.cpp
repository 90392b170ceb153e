// Faults found in review that span several families of the interface.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/cpu_clock.h"

namespace {

// Pairs of 4-byte blocks that lead FNV-1a (32 bits, standard basis) to the same state when
// chained in this order, so that every choice of one block per pair gives the same hash: 2^16
// names that all collide for an unseeded FNV-1a table.
const std::pair<const char*, const char*> kCollidingBlocks[] = {
    {"l9On", "H8aa"}, {"mCCn", "q2aa"}, {"lCCn", "p2aa"}, {"lCCn", "p2aa"},
    {"lCCn", "p2aa"}, {"lCCn", "p2aa"}, {"lCCn", "p2aa"}, {"lCCn", "p2aa"},
    {"lCCn", "p2aa"}, {"lCCn", "p2aa"}, {"lCCn", "p2aa"}, {"lCCn", "p2aa"},
    {"lCCn", "p2aa"}, {"lCCn", "p2aa"}, {"lCCn", "p2aa"}, {"lCCn", "p2aa"},
};

std::vector<std::string> colliding_names() {
    std::vector<std::string> names{std::string()};
    for (const auto& [a, b] : kCollidingBlocks) {
        std::vector<std::string> next;
        next.reserve(names.size() * 2);
        for (const std::string& n : names) {
            next.push_back(n + a);
            next.push_back(n + b);
        }
        names.swap(next);
    }
    return names;
}

} // namespace

// Names come from documents, so the tables keyed by them (the intern table of every arena, the
// attribute index) must not let a document choose names that all land on one probe path:
// 65,536 such names are interned and set as attributes in well under a second.
TEST(ReviewRegressions, CraftedNamesDoNotFloodNameTables) {
    const std::vector<std::string> names = colliding_names();
    ASSERT_EQ(names.size(), 65536u);
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* holder = morvane_element_create(doc, "holder");
    auto start = morvane_test::CpuClock::now();
    for (const std::string& n : names) ASSERT_NE(morvane_element_create(doc, n.c_str()), nullptr);
    EXPECT_LT(morvane_test::CpuClock::now() - start, morvane_test::budget(std::chrono::seconds(2)))
        << "interning";
    start = morvane_test::CpuClock::now();
    for (const std::string& n : names)
        ASSERT_EQ(morvane_element_set_attribute(holder, n.c_str(), "v"), 0);
    EXPECT_LT(morvane_test::CpuClock::now() - start, morvane_test::budget(std::chrono::seconds(2)))
        << "attributes";
    EXPECT_EQ(morvane_element_attribute_count(holder), names.size());
    EXPECT_STREQ(morvane_element_attribute_name_at(holder, 0), names[0].c_str());
    ASSERT_EQ(morvane_element_set_attribute(holder, names[12345].c_str(), "w"), 0);
    EXPECT_EQ(morvane_element_attribute_count(holder), names.size());
    morvane_document_free(doc);
}
