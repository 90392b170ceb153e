// The checked-in outcome lists of the conformance runners: one case a line, "key TAB outcome",
// and for a case that is kept failing "TAB # reason". Keys may hold tabs of their own (the
// outcome is the last field); lines that begin with '#' are comments. The reason is read so a
// rewrite of the list can keep it, and is never compared.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace morvane_test {

struct ListedOutcome {
    std::string key, outcome, reason;
};

inline std::vector<ListedOutcome> read_outcome_list(const char* path) {
    std::vector<ListedOutcome> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        ListedOutcome l;
        if (const std::size_t r = line.find("\t# "); r != std::string::npos) {
            l.reason = line.substr(r + 3);
            line.erase(r);
        }
        const std::size_t tab = line.rfind('\t');
        if (tab == std::string::npos) continue;
        l.key = line.substr(0, tab);
        l.outcome = line.substr(tab + 1);
        out.push_back(std::move(l));
    }
    return out;
}

// A run's outcomes against the list, case by case and in order; the first 40 changes are
// named, so a list that has drifted far does not flood the log.
inline void expect_listed_outcomes(const std::vector<ListedOutcome>& actual,
                                   const std::vector<ListedOutcome>& expected) {
    ASSERT_EQ(actual.size(), expected.size()) << "the suite and the list differ in length";
    int changed = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i].key == expected[i].key && actual[i].outcome == expected[i].outcome) continue;
        if (++changed <= 40)
            ADD_FAILURE() << "was '" << expected[i].key << " " << expected[i].outcome << "', now '"
                          << actual[i].key << " " << actual[i].outcome << "'";
    }
    EXPECT_EQ(changed, 0);
}

} // namespace morvane_test
