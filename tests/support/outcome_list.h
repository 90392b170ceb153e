// The checked-in outcome lists of the conformance runners, with one reader, comparer and
// rewriter for all of them.
//
// A list holds one case a line, "key TAB outcome", and for a case that does not pass
// "TAB # reason". Keys may hold tabs of their own (the outcome is the last field). Lines that
// begin with '#' are comments, except group reasons:
//     #: <key prefix> | <outcome text> | <reason>
// which give their reason to every case that does not pass, has no reason of its own, whose
// key starts with the prefix and whose outcome holds the text (either may be empty; the first
// group that matches counts).
//
// Every reason starts with its category: "not-built:" (a feature not built yet), "part-limit:"
// (a feature this engine leaves out), "runner:" (the runner cannot set the case up), "peer:"
// or "fault:" (a known fault of the engine). The check fails on a case that does not pass and
// has no such reason. The rewrite (the runner's update variable set to 1) keeps the reasons
// written, gives a case that passed and no longer does "# regressed: ?", which fails the check
// until a person writes its reason, and prints what changed line by line with a count of
// gains, losses and changed reasons.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane_test {

struct ListedOutcome {
    std::string key, outcome;
    // in a list: the line's own reason; from a run: a reason the runner knows (a case it
    // cannot set up), which the rewrite writes in place of the listed one
    std::string reason;
};

struct GroupReason {
    std::string key_prefix, outcome_text, reason;
};

struct OutcomeList {
    std::vector<ListedOutcome> lines;
    std::vector<GroupReason> groups;

    // The reason that holds for a line: its own, or the first group's that matches it.
    std::string reason_for(const ListedOutcome& line) const;
};

// Whether a line passes: the runner's rule, given the key (which may name the expected
// verdict) and the outcome.
using PassRule = std::function<bool(const ListedOutcome&)>;

// The marker the rewrite gives a case that passed and no longer does.
inline constexpr std::string_view kRegressed = "regressed: ?";

OutcomeList parse_outcome_list(const std::string& text);
OutcomeList read_outcome_list(const char* path);

// Whether a reason starts with one of the categories.
bool has_category(std::string_view reason);

// What is wrong with a list as checked in: each case that does not pass and has no reason with
// a category, each "# regressed: ?" marker. One text a fault.
std::vector<std::string> list_faults(const OutcomeList& list, const PassRule& passes);

// What a rewrite changed, line by line ("was -> now"), and the counts.
struct ListChanges {
    int gains = 0, losses = 0, changed = 0, reasons = 0, added = 0, dropped = 0;
    std::vector<std::string> lines;
};

// The new list text for a run's outcomes: `header` (comment lines, each ending in '\n'), the
// old list's group reasons, then one line a case. The reason of each case that does not pass:
// the runner's, else the one listed for it, else "# regressed: ?" when it passed before, else
// none (a group may give one; if none does the check names it).
std::string rewrite_outcome_list(const OutcomeList& old, const std::vector<ListedOutcome>& actual,
                                 const PassRule& passes, const std::string& header,
                                 ListChanges* changes);

// How a runner keeps its list.
struct ListRules {
    const char* path;             // the checked-in list
    const char* update_variable;  // MORVANE_<NAME>_UPDATE
    std::string header;           // comment lines written at the top of a rewrite
    PassRule passes;
};

// The whole gate, with GoogleTest failures: with the update variable set to 1, rewrites the
// list and prints the changes; otherwise compares the run with the list case by case (keys,
// outcomes, and the reasons the runner gives), naming the first 40 differences. Either way,
// fails on each fault of the list (the first 40 named).
void check_outcome_list(const std::vector<ListedOutcome>& actual, const ListRules& rules);

} // namespace morvane_test
