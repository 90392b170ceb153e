// Large character classes: their items are collected and sorted once, so building a class of k
// items costs k log k, not k sorts of a growing list.
#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "validate/regex/regex.h"

using namespace morvane::validate;

namespace {

void put_utf8(std::string& out, uint32_t cp) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

// "[...]+" with `items` distinct characters, no two adjacent (so nothing merges), written in
// descending order so that every item lands before the ones already collected.
std::string big_class(uint32_t items) {
    std::string pattern = "[";
    for (uint32_t i = items; i-- > 0;) put_utf8(pattern, 0x10000 + 2 * i);
    return pattern + "]+";
}

struct Cost {
    uint64_t sorted = 0;
    double seconds = 1e9;
};

// The ranges sorted while the pattern compiles, and the best of three compile times.
Cost compile_cost(const std::string& pattern) {
    Cost cost;
    for (int round = 0; round < 3; ++round) {
        const uint64_t before = regex_class_sort_items();
        const auto start = std::chrono::steady_clock::now();
        char reason[128] = "";
        RegexProgram* program = regex_compile(pattern.c_str(), reason, sizeof reason);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_NE(program, nullptr) << reason;
        if (program) {
            std::string probe;
            put_utf8(probe, 0x10000 + 2 * 17);
            EXPECT_EQ(regex_match_compiled(program, probe.data(), probe.size()), 1);
            probe.clear();
            put_utf8(probe, 0x10000 + 2 * 17 + 1);
            EXPECT_EQ(regex_match_compiled(program, probe.data(), probe.size()), 0);
        }
        regex_program_free(program);
        cost.sorted = regex_class_sort_items() - before;
        if (took.count() < cost.seconds) cost.seconds = took.count();
    }
    return cost;
}

TEST(RegexClassGrowth, FourTimesTheItemsIsAboutFourTimesTheWork) {
    const Cost small = compile_cost(big_class(10000));
    const Cost large = compile_cost(big_class(40000));
    ASSERT_GT(small.sorted, 0u);
    const double steps = static_cast<double>(large.sorted) / static_cast<double>(small.sorted);
    const double time = large.seconds / small.seconds;
    RecordProperty("sort_growth", std::to_string(steps));
    RecordProperty("time_growth", std::to_string(time));
    // one sort per class gives 4x; a sort per item gives 16x. The time is only recorded: at a
    // few milliseconds, page faults and a loaded machine move it more than the build does.
    EXPECT_LE(steps, 5.0) << small.sorted << " -> " << large.sorted;
}

// Sets still collecting answer like sorted ones, and the algebra settles them first.
TEST(RegexClassGrowth, CollectedItemsBehaveAsASortedSet) {
    CharSet s;
    s.add('m', 'p');
    s.add('a', 'c');
    s.add('d', 'd'); // adjacent to a-c: merges
    EXPECT_TRUE(s.contains('d'));
    EXPECT_FALSE(s.contains('e'));
    ASSERT_EQ(s.ranges().size(), 2u);
    EXPECT_EQ(s.ranges()[0].lo, uint32_t{'a'});
    EXPECT_EQ(s.ranges()[0].hi, uint32_t{'d'});
    CharSet vowels;
    vowels.add('o', 'o');
    vowels.add('a', 'a');
    s.subtract(vowels);
    EXPECT_FALSE(s.contains('a'));
    EXPECT_TRUE(s.contains('b'));
    EXPECT_FALSE(s.contains('o'));
    s.add('z', 'z');
    s.complement();
    EXPECT_FALSE(s.contains('z'));
    EXPECT_TRUE(s.contains('a'));
    EXPECT_TRUE(s.contains('y'));
}

} // namespace
