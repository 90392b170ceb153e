// Faults found in review that span several families of the interface.
#include <algorithm>
#include <chrono>
#include <cstdio>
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

namespace {

// The CPU time of interning `names` as element names in a fresh document, and of setting
// them all as attributes of one element; the least of three rounds each (one, when a round
// already took longer than any table in order could).
struct NameTableTimes {
    std::chrono::nanoseconds intern = std::chrono::nanoseconds::max();
    std::chrono::nanoseconds attributes = std::chrono::nanoseconds::max();
};

// Far above what these tables take in order (tens of milliseconds per phase), far below what
// one shared probe path costs (tens of seconds).
constexpr auto kFloodedTime = morvane_test::budget(std::chrono::seconds(4));

NameTableTimes name_table_times(const std::vector<std::string>& names) {
    NameTableTimes best;
    for (int round = 0; round < 3; ++round) {
        MorvaneDocument* doc = morvane_document_create();
        MorvaneElement* holder = morvane_element_create(doc, "holder");
        auto start = morvane_test::CpuClock::now();
        for (const std::string& n : names)
            EXPECT_NE(morvane_element_create(doc, n.c_str()), nullptr);
        best.intern = std::min(best.intern, morvane_test::CpuClock::now() - start);
        start = morvane_test::CpuClock::now();
        for (const std::string& n : names)
            EXPECT_EQ(morvane_element_set_attribute(holder, n.c_str(), "v"), 0);
        best.attributes = std::min(best.attributes, morvane_test::CpuClock::now() - start);
        EXPECT_EQ(morvane_element_attribute_count(holder), names.size());
        morvane_document_free(doc);
        if (best.intern + best.attributes > kFloodedTime) break;
    }
    return best;
}

} // namespace

// Names come from documents, so the tables keyed by them (the intern table of every arena, the
// attribute index) must not let a document choose names that all land on one probe path:
// 65,536 such names cost about what as many ordinary names of the same length cost, and both
// stay far below what one shared probe path costs (each name compared with half the others
// on average). The bounds leave room for a loaded machine's noise.
TEST(ReviewRegressions, CraftedNamesDoNotFloodNameTables) {
    const std::vector<std::string> names = colliding_names();
    ASSERT_EQ(names.size(), 65536u);
    std::vector<std::string> ordinary;
    ordinary.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "n%zu_%zu", i * 2654435761u % 1000003u, i);
        std::string n(buf);
        n.resize(names[i].size(), 'x');
        ordinary.push_back(std::move(n));
    }
    const NameTableTimes crafted = name_table_times(names), plain = name_table_times(ordinary);
    const auto bound = [](std::chrono::nanoseconds t) {
        return 6 * t +
               std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::milliseconds(50));
    };
    for (const NameTableTimes& t : {crafted, plain}) {
        EXPECT_LT(t.intern, kFloodedTime) << "interning: " << t.intern.count() / 1000 << " us";
        EXPECT_LT(t.attributes, kFloodedTime)
            << "attributes: " << t.attributes.count() / 1000 << " us";
    }
    EXPECT_LT(crafted.intern, bound(plain.intern))
        << "interning: crafted " << crafted.intern.count() / 1000 << " us, ordinary "
        << plain.intern.count() / 1000 << " us";
    EXPECT_LT(crafted.attributes, bound(plain.attributes))
        << "attributes: crafted " << crafted.attributes.count() / 1000 << " us, ordinary "
        << plain.attributes.count() / 1000 << " us";

    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* holder = morvane_element_create(doc, "holder");
    for (const std::string& n : names)
        ASSERT_EQ(morvane_element_set_attribute(holder, n.c_str(), "v"), 0);
    EXPECT_STREQ(morvane_element_attribute_name_at(holder, 0), names[0].c_str());
    ASSERT_EQ(morvane_element_set_attribute(holder, names[12345].c_str(), "w"), 0);
    EXPECT_EQ(morvane_element_attribute_count(holder), names.size());
    morvane_document_free(doc);
}
