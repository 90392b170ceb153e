// The conformance runners' shared kit: the outcome-list ratchet and the reading of error codes
// and message categories.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/error_codes.h"
#include "support/outcome_list.h"

namespace {

using morvane_test::ListedOutcome;

// The pass test handed to list_faults and rewrite_outcome_list: only the exact outcome string
// "pass" counts as passing, so "fails" or any other spelling does not.
bool passes(const ListedOutcome& l) {
    return l.outcome == "pass";
}

// True when any of the texts contains what as a substring. This lets a check match a fragment of a
// longer change or fault line. An empty vector gives false.
bool names(const std::vector<std::string>& texts, const std::string& what) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(what) != std::string::npos; });
}

// Five cases: a passes, b fails for a stated reason, c passes, d fails with a reason that has
// no category, g/e fails under a group reason.
const char kList[] = "# a list\n"
                     "#: g/ | fails | not-built: the g feature\n"
                     "a\tpass\n"
                     "b\tfails\t# not-built: b's feature\n"
                     "c\tpass\n"
                     "d\tfails\t# slow\n"
                     "g/e\tfails\n";

TEST(OutcomeListRatchet, ReadsReasonsAndGroups) {
    const morvane_test::OutcomeList list = morvane_test::parse_outcome_list(kList);
    // The "# a list" comment and the "#: g/ ..." group line are not case lines, so only a, b, c, d
    // and g/e are counted.
    ASSERT_EQ(list.lines.size(), 5u);
    // b's reason is its own trailing comment, read without the leading "# ".
    EXPECT_EQ(list.reason_for(list.lines[1]), "not-built: b's feature");
    // g/e has no comment of its own, so its reason is the third field of the "g/" group line whose
    // prefix it starts with.
    EXPECT_EQ(list.reason_for(list.lines[4]), "not-built: the g feature");
    // a line that fails without a categorised reason is a fault of the list; the others are not
    const std::vector<std::string> faults = morvane_test::list_faults(list, passes);
    // Only d is a fault. a and c pass, and b and g/e fail under a "not-built:" category, but
    // "slow" names no category.
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_TRUE(names(faults, "d: fails without a reason category")) << faults[0];
}

TEST(OutcomeListRatchet, RewriteMarksALossAndReportsGainsAndReasons) {
    const morvane_test::OutcomeList old = morvane_test::parse_outcome_list(kList);
    // a now fails, b now passes, d's runner names its reason, g/e fails as before
    const std::vector<ListedOutcome> run = {{"a", "fails", ""},
                                            {"b", "pass", ""},
                                            {"c", "pass", ""},
                                            {"d", "fails", "runner: no source document"},
                                            {"g/e", "fails", ""}};
    morvane_test::ListChanges changes;
    // changes receives the counts and the human-readable change lines as the list is rewritten
    // against run.
    const std::string text =
        morvane_test::rewrite_outcome_list(old, run, passes, "# a list\n", &changes);
    EXPECT_NE(text.find("#: g/ | fails | not-built: the g feature\n"), std::string::npos) << text;
    // a passed before and now fails, so its line gets the marker reason "regressed: ?", which has
    // no category.
    EXPECT_NE(text.find("\na\tfails\t# regressed: ?\n"), std::string::npos) << text;
    // b now passes, so its line is written with no reason.
    EXPECT_NE(text.find("\nb\tpass\n"), std::string::npos) << text;
    // g/e's outcome is unchanged and it still inherits the group reason, so it gets no reason of
    // its own.
    EXPECT_NE(text.find("\ng/e\tfails\n"), std::string::npos) << text;
    // Tally: b is the one gain, a the one loss, and d the one reason change ("slow" to the
    // runner's text). No case is renamed, added or dropped, so the other three counts stay at
    // zero.
    EXPECT_EQ(changes.gains, 1);
    EXPECT_EQ(changes.losses, 1);
    EXPECT_EQ(changes.reasons, 1);
    EXPECT_EQ(changes.changed + changes.added + changes.dropped, 0);
    EXPECT_TRUE(names(changes.lines, "gain  b: fails  # not-built: b's feature  ->  pass"));
    EXPECT_TRUE(names(changes.lines, "LOSS  a: pass  ->  fails  # regressed: ?"));
    // The change line goes on past "no source", so names matches it as a prefix.
    EXPECT_TRUE(names(changes.lines, "reason  d: fails  # slow  ->  fails  # runner: no source"));
    // the flip fails the check until a person writes its reason
    const std::vector<std::string> faults =
        morvane_test::list_faults(morvane_test::parse_outcome_list(text), passes);
    // d's new reason starts with the "runner:" category, so only a's uncategorised "regressed: ?"
    // remains a fault.
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_TRUE(names(faults, "a: passed before and no longer does")) << faults[0];
    // a second rewrite of the same run keeps the marker: it never blesses the loss
    morvane_test::ListChanges again;
    const std::string twice = morvane_test::rewrite_outcome_list(
        morvane_test::parse_outcome_list(text), run, passes, "# a list\n", &again);
    // Rewriting the already rewritten list with the same run yields the same text and no change
    // lines. The marker is kept, not turned into a plain "fails".
    EXPECT_EQ(twice, text);
    EXPECT_TRUE(again.lines.empty());
}

TEST(OutcomeListRatchet, ReasonsNeedACategory) {
    const struct {
        const char* reason;
        bool ok;
    } cases[] = {
        {"not-built: xsl:merge", true}, {"part-limit: modules", true}, {"runner: schema", true},
        {"peer: keeps a declaration", true}, {"fault: white space kept", true},
        {"fault:", false}, {"TODO: say why", false}, {"regressed: ?", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(morvane_test::has_category(c.reason), c.ok) << c.reason;
}

TEST(ErrorCodes, CodeAtTheStartAfterALeadInOrAfterErr) {
    const struct {
        const char* message;
        const char* code;
    } cases[] = {
        {"FOAR0001: integer division by zero", "FOAR0001"},
        {"transformation failed: XTDE3400: accumulator 'G' refers to itself", "XTDE3400"},
        {"Query syntax error at line 1, column 27: XQST0049: the variable $a is declared twice",
         "XQST0049"},
        {"raised err:FOER0000 by error()", "FOER0000"},
        {"morvane_xslt_parse: XTSE0010: unknown instruction", "XTSE0010"},
        {"Unknown function: my:f", ""},
        {"the value XTSE00100 is long", ""},  // not a word of its own
        {"see XPTY0004 in the text", ""},    // inside the text, not after a lead-in
        {"", ""},
    };
    // A code is found at the start, after "err:", or after a lead-in that ends in ": ". A
    // nine-character word and a code in the middle of the text give "".
    for (const auto& c : cases) EXPECT_EQ(morvane_test::error_code_in(c.message), c.code) << c.message;
}

TEST(ErrorCodes, CategoriesComeFromOneTable) {
    const struct {
        const char* message;
        const char* category;
    } cases[] = {
        {"transformation failed: XPath evaluation returned no result: my:f(.): Unknown function: "
         "my:f",
         "unknown function my:f"},
        {"Undefined variable: p2", "undefined variable"},
        {"Query syntax error at line 1, column 8: unexpected 'as xs:string'", "syntax"},
        {"morvane_load_file: cannot open '/tmp/x_123/a.xsl': No such file or directory",
         "cannot open"},
        {"xsl:analyze-string is not available: no regular expression engine serves it",
         "no regular-expression engine"},
        {"transformation failed: template invocations nested more than 3000 deep", "limit"},
        {"", "no message"},
        {"application error - p=3", "other"},
    };
    // A message maps to a short category. An unknown function keeps its name, an empty message
    // gives "no message", and an unmatched message gives "other".
    for (const auto& c : cases)
        EXPECT_EQ(morvane_test::reason_category(c.message), c.category) << c.message;
}

TEST(ErrorCodes, AFailureIsJudgedByTheCodesTheCaseAllows) {
    const std::vector<std::string> type = {"XPTY0004"}, syntax = {"XPST0003"}, any = {"*"};
    const struct {
        const std::vector<std::string>* allowed;
        const char* message;
        const char* outcome;
    } cases[] = {
        {&type, "XPTY0004: wrong type", "error as expected (XPTY0004)"},
        {&type, "FOAR0001: division by zero", "wrong error (expected XPTY0004; FOAR0001)"},
        {&type, "Unknown function: my:f", "wrong error (expected XPTY0004; unknown function my:f)"},
        {&type, "", "error, code not checked (expected XPTY0004; no message)"},
        {&syntax, "Unexpected token EOF", "error, code not checked (expected XPST0003; syntax)"},
        {&syntax, "no regular expression engine", "wrong error (expected XPST0003; no "
                                                  "regular-expression engine)"},
        {&any, "Undefined variable: x", "error as expected (*; undefined variable)"},
    };
    // A matching code, or "*", is expected, and "*" shows the category. A different code is a
    // wrong error. Without a code, the case decides: "syntax" under XPST0003 and an empty message
    // are "code not checked", while an unknown function or a regex-engine category is a wrong
    // error.
    for (const auto& c : cases)
        EXPECT_EQ(morvane_test::judge_error(*c.allowed, c.message), c.outcome) << c.message;
}

} // namespace
