/*
 * Turns outcome-list text into case lines and group reasons, then either compares a run with it or
 * writes a new list in its place. parse_outcome_list cuts a trailing "\t# reason" off each line
 * and splits the rest at its last tab. reason_for lets a line's own reason win over the first
 * group that matches. check_outcome_list reads the file: with the update variable set, it writes
 * rewrite_outcome_list's text and checks that text with list_faults; otherwise it compares the run
 * with the list by position, then checks the list as read.
 */
#include "support/outcome_list.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "support/catalog.h"

namespace morvane_test {

namespace {

// The same cap applies to the position differences and to the list faults; past it, each is still
// counted.
constexpr int kNamed = 40; // differences named before the rest are only counted

// Only spaces are stripped, not tabs, and an all-space string gives an empty one: "  ab " has b =
// 2 and e = 3, giving "ab".
std::string trimmed(std::string s) {
    const std::size_t b = s.find_first_not_of(' ');
    const std::size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A group whose prefix and text are both empty matches every line, since starts_with("") holds and
// find("") returns 0.
bool matches(const GroupReason& g, const ListedOutcome& line) {
    return line.key.starts_with(g.key_prefix) &&
           line.outcome.find(g.outcome_text) != std::string::npos;
}

std::string shown(const ListedOutcome& l, const std::string& reason) {
    return l.outcome + (reason.empty() ? "" : "  # " + reason);
}

} // namespace

// A line's own reason wins even when it lacks a category, so a group cannot fill it in; among
// groups, the order of the "#:" lines decides.
std::string OutcomeList::reason_for(const ListedOutcome& line) const {
    if (!line.reason.empty()) return line.reason;
    for (const GroupReason& g : groups)
        if (matches(g, line)) return g.reason;
    return {};
}

OutcomeList parse_outcome_list(const std::string& text) {
    OutcomeList out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Group lines must be taken before the generic '#' skip below, which would drop them as
        // comments. "#: a/ | timeout | runner: x" gives prefix "a/", text "timeout" and reason
        // "runner: x".
        if (line.starts_with("#:")) {
            const std::size_t a = line.find(" | ");
            const std::size_t b = a == std::string::npos ? a : line.find(" | ", a + 3);
            // A group line with fewer than two " | " separators is dropped without notice.
            if (b == std::string::npos) continue;
            out.groups.push_back({trimmed(line.substr(2, a - 2)),
                                  trimmed(line.substr(a + 3, b - a - 3)),
                                  trimmed(line.substr(b + 3))});
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        ListedOutcome l;
        // The reason is cut off first, so the rfind below finds the tab before the outcome, not
        // the tab before "# ".
        if (const std::size_t r = line.find("\t# "); r != std::string::npos) {
            l.reason = line.substr(r + 3);
            line.erase(r);
        }
        const std::size_t tab = line.rfind('\t');
        // A line without a tab is not a case and is skipped silently.
        if (tab == std::string::npos) continue;
        l.key = line.substr(0, tab);
        l.outcome = line.substr(tab + 1);
        out.lines.push_back(std::move(l));
    }
    return out;
}

OutcomeList read_outcome_list(const char* path) {
    return parse_outcome_list(read_file(path));
}

// At least two characters must follow the category: "fault: " (7 > 7 fails) is rejected, "fault:
// x" (8 > 7) is accepted.
bool has_category(std::string_view reason) {
    for (std::string_view c : {"not-built:", "part-limit:", "runner:", "peer:", "fault:"})
        if (reason.starts_with(c) && reason.size() > c.size() + 1) return true;
    return false;
}

// Passing lines are never faults, whatever reason they carry. The regressed marker is tested
// first, so it gets its own message rather than the missing-category one.
std::vector<std::string> list_faults(const OutcomeList& list, const PassRule& passes) {
    std::vector<std::string> out;
    for (const ListedOutcome& l : list.lines) {
        if (passes(l)) continue;
        const std::string reason = list.reason_for(l);
        if (reason == kRegressed)
            out.push_back(l.key + ": passed before and no longer does (" + l.outcome +
                          "); write its reason in place of '# regressed: ?'");
        else if (!has_category(reason))
            out.push_back(l.key + ": " + l.outcome + " without a reason category" +
                          (reason.empty() ? "" : " ('" + reason + "')"));
    }
    return out;
}

// `changes` is dereferenced without a check and must not be null; its counters are added to, not
// reset.
std::string rewrite_outcome_list(const OutcomeList& old, const std::vector<ListedOutcome>& actual,
                                 const PassRule& passes, const std::string& header,
                                 ListChanges* changes) {
    // With duplicate keys in the old list, emplace keeps the first line for the key.
    std::map<std::string, const ListedOutcome*> was;
    for (const ListedOutcome& l : old.lines) was.emplace(l.key, &l);
    std::map<std::string, bool> now;
    // Holds only the old groups, so reason_for on it gives the reason the written line will have:
    // its own, else a group's.
    OutcomeList written;
    written.groups = old.groups;
    std::ostringstream out;
    out << header;
    for (const GroupReason& g : old.groups)
        out << "#: " << g.key_prefix << " | " << g.outcome_text << " | " << g.reason << '\n';
    for (const ListedOutcome& a : actual) {
        now[a.key] = true;
        const auto it = was.find(a.key);
        const ListedOutcome* before = it == was.end() ? nullptr : it->second;
        // A passing case is written with no reason, so any reason it had in the old list is
        // dropped.
        ListedOutcome line{a.key, a.outcome, ""};
        const bool pass = passes(line);
        if (!pass) {
            if (!a.reason.empty())
                line.reason = a.reason;
            else if (before && passes(*before))
                line.reason = kRegressed;
            else if (before)
                line.reason = before->reason;
        }
        out << line.key << '\t' << line.outcome;
        if (!line.reason.empty()) out << "\t# " << line.reason;
        out << '\n';
        // A passing case gets an empty reason on both sides, so it differs only when its outcome
        // changes.
        const std::string reason_now = pass ? "" : written.reason_for(line);
        if (!before) {
            ++changes->added;
            changes->lines.push_back("new  " + a.key + ": " + shown(line, reason_now));
            continue;
        }
        const bool passed = passes(*before);
        const std::string reason_was = passed ? "" : old.reason_for(*before);
        if (before->outcome == line.outcome && reason_was == reason_now) continue;
        const char* what = "changed";
        // Pass-state changes are classified before outcome changes: a case that goes from passing
        // to a different failing outcome counts as a loss, not as changed.
        if (pass && !passed) {
            ++changes->gains;
            what = "gain";
        } else if (!pass && passed) {
            ++changes->losses;
            what = "LOSS";
        } else if (before->outcome != line.outcome) {
            ++changes->changed;
        } else {
            ++changes->reasons;
            what = "reason";
        }
        changes->lines.push_back(std::string(what) + "  " + a.key + ": " +
                                 shown(*before, reason_was) + "  ->  " +
                                 shown(line, reason_now));
    }
    // Cases absent from the run count as dropped and are not written.
    for (const ListedOutcome& l : old.lines)
        if (!now.count(l.key)) {
            ++changes->dropped;
            changes->lines.push_back("gone  " + l.key + ": " + l.outcome);
        }
    return out.str();
}

void check_outcome_list(const std::vector<ListedOutcome>& actual, const ListRules& rules) {
    const OutcomeList listed = read_outcome_list(rules.path);
    // Any value whose first character is '1' selects the rewrite.
    if (const char* u = std::getenv(rules.update_variable); u && *u == '1') {
        ListChanges c;
        const std::string text = rewrite_outcome_list(listed, actual, rules.passes, rules.header, &c);
        // The file is written before its faults are checked, so a rewrite that still has faults is
        // kept on disk.
        std::ofstream(rules.path) << text;
        const std::size_t shown_lines = std::min<std::size_t>(c.lines.size(), 400);
        for (std::size_t i = 0; i < shown_lines; ++i) std::printf("  %s\n", c.lines[i].c_str());
        if (c.lines.size() > shown_lines)
            std::printf("  ... and %zu more changed lines\n", c.lines.size() - shown_lines);
        std::printf("%s rewritten: %d gains, %d losses, %d other outcome changes, %d reason "
                    "changes, %d new cases, %d cases gone\n",
                    rules.path, c.gains, c.losses, c.changed, c.reasons, c.added, c.dropped);
        std::fflush(stdout);
        // The faults are checked on the rewritten text, not on the old list, so the new regressed
        // markers show up.
        const std::vector<std::string> faults =
            list_faults(parse_outcome_list(text), rules.passes);
        for (std::size_t i = 0; i < faults.size() && i < kNamed; ++i) ADD_FAILURE() << faults[i];
        EXPECT_EQ(faults.size(), 0u) << "lines of the rewritten list that need a reason";
        return;
    }
    // ASSERT returns from the function here, so an empty list skips every later check.
    ASSERT_FALSE(listed.lines.empty())
        << "no recorded outcomes in " << rules.path << "; run with " << rules.update_variable
        << "=1";
    EXPECT_EQ(actual.size(), listed.lines.size()) << "the suite and the list differ in length";
    int changed = 0;
    // Cases are compared by position, so one inserted or removed case makes each later pair
    // differ.
    for (std::size_t i = 0; i < actual.size() && i < listed.lines.size(); ++i) {
        const ListedOutcome& a = actual[i];
        const ListedOutcome& e = listed.lines[i];
        // A run with no reason of its own is compared only on key and outcome.
        const bool same_reason = a.reason.empty() || listed.reason_for(e) == a.reason;
        if (a.key == e.key && a.outcome == e.outcome && same_reason) continue;
        if (++changed <= kNamed)
            ADD_FAILURE() << "was '" << e.key << "  " << shown(e, listed.reason_for(e))
                          << "', now '" << a.key << "  " << shown(a, a.reason) << "'";
    }
    EXPECT_EQ(changed, 0) << "outcomes changed; " << rules.update_variable
                          << "=1 rewrites the list and prints the changes";
    const std::vector<std::string> faults = list_faults(listed, rules.passes);
    for (std::size_t i = 0; i < faults.size() && i < kNamed; ++i) ADD_FAILURE() << faults[i];
    EXPECT_EQ(faults.size(), 0u) << "lines of " << rules.path << " that need a reason";
}

} // namespace morvane_test
