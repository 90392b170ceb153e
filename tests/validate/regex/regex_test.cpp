// Schema regular expressions: what patterns match, which are refused and why, linear time on
// the texts that make backtracking matchers explode, and memory.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/leak_check.h"
#include "validate/regex/regex.h"
#include "validate_cases.h"

using namespace morvane::validate;
using namespace validate_cases;

namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "\xC3\xA9" counts 1 and "ab"
// counts 2. A stray byte such as "\xFF" counts as one, so the step bound below also has room for
// invalid input.
std::size_t char_count(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// One verdict through every way in: the one-shot call, a compiled program, and the counting
// VM, whose work must stay within (program size) x (characters + 1).
void expect_match(const char* pattern, const std::string& text, int want) {
    // Pattern and text are cut to 60 bytes in the trace, since some callers pass patterns and
    // texts tens of thousands of characters long.
    SCOPED_TRACE(testing::Message() << "pattern '" << std::string(pattern).substr(0, 60)
                                    << "', text '" << text.substr(0, 60) << "'");
    // regex_match reads a NUL-terminated string, so a text holding a NUL would be seen as shorter;
    // such texts go only through the counted entry points.
    if (text.find('\0') == std::string::npos) {
        EXPECT_EQ(regex_match(pattern, text.c_str()), want);
    }
    char reason[128] = "";
    // ASSERT_NE returns from this helper on a refused pattern, so the reason is printed and
    // nothing below runs on a null program.
    RegexProgram* prog = regex_compile(pattern, reason, sizeof reason);
    ASSERT_NE(prog, nullptr) << reason;
    EXPECT_EQ(regex_match_compiled(prog, text.data(), text.size()), want);
    uint64_t steps = 0;
    // The counted VM must give the same verdict within program size times (characters + 1) steps:
    // a 12-instruction program on "\xC3\xA9b" (3 bytes, 2 characters) may take at most 12 x 3 = 36
    // steps.
    EXPECT_EQ(regex_match_counted(prog, text.data(), text.size(), &steps), want);
    EXPECT_LE(steps, uint64_t{regex_program_size(prog)} * (char_count(text) + 1));
    regex_program_free(prog);
    // A pattern that compiled must also pass the check on its own, with no reason buffer and a
    // size of 0.
    EXPECT_EQ(regex_check(pattern, nullptr, 0), 1);
}

TEST(RegexMatch, AnchoredRepeatsAndAlternatives) {
    // The case tables come from validate_cases.h; expect_match runs each row through every entry
    // point.
    const auto& cases = kRegexRepeatCases;
    for (const auto& c : cases) expect_match(c.pattern, c.text, c.want);
}

TEST(RegexMatch, CharactersNotBytes) {
    const auto& cases = kRegexCharacterCases;
    for (const auto& c : cases) expect_match(c.pattern, c.text, c.want);
    // bytes that are not UTF-8 never match, whatever the pattern
    for (const char* bad : {"\xC3", "\xC3\x28", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xFF"})
        for (const char* pattern : {".", ".*", "\\C", "[^a]", ".+"}) expect_match(pattern, bad, 0);
    // Because of the NUL check in expect_match, only the counted calls see this text; its three
    // bytes are three characters and ".*" spans them.
    expect_match(".*", std::string("a\0b", 3), 1); // a NUL inside a counted text is a character
}

TEST(RegexMatch, Classes) {
    const auto& cases = kRegexClassCases;
    for (const auto& c : cases) expect_match(c.pattern, c.text, c.want);
}

TEST(RegexCheck, RefusedPatternsGiveTheirReason) {
    const auto& cases = kRegexRefusedCases;
    // For each refused pattern, check gives 0 with a reason containing the table's fragment,
    // compile gives null with the very same reason, and the one-shot match answers 0 on any text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        char reason[128] = "";
        EXPECT_EQ(regex_check(c.pattern, reason, sizeof reason), 0);
        EXPECT_NE(std::strstr(reason, c.reason), nullptr) << reason;
        char again[128] = "";
        EXPECT_EQ(regex_compile(c.pattern, again, sizeof again), nullptr);
        EXPECT_STREQ(again, reason);
        for (const char* text : {"", "a", "aa", "abc"}) EXPECT_EQ(regex_match(c.pattern, text), 0);
    }
    // a reason is cut to the caller's buffer and stays terminated
    char tiny[6];
    // With six bytes the reason keeps five characters and the terminator, so a longer message
    // starting "unbal" reads back as exactly "unbal".
    EXPECT_EQ(regex_check("a)", tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "unbal");
    // Null patterns, texts and programs are all answered with 0.
    EXPECT_EQ(regex_check(nullptr, nullptr, 0), 0);
    EXPECT_EQ(regex_match(nullptr, "a"), 0);
    EXPECT_EQ(regex_match("a", nullptr), 0);
    EXPECT_EQ(regex_match_compiled(nullptr, "a", 1), 0);
}

TEST(RegexCheck, GroupsNestThirtyTwoDeep) {
    // Thirty-two open groups around "a" are accepted and match; one more level is refused with
    // "nested too deep".
    const std::string ok = std::string(32, '(') + "a" + std::string(32, ')');
    const std::string deep = std::string(33, '(') + "a" + std::string(33, ')');
    expect_match(ok.c_str(), "a", 1);
    char reason[128] = "";
    EXPECT_EQ(regex_check(deep.c_str(), reason, sizeof reason), 0);
    EXPECT_NE(std::strstr(reason, "nested too deep"), nullptr) << reason;
    // subtracted classes count as levels too, so they cannot nest without bound either
    std::string cls;
    // Builds "[a-z-[a-z-...[a]...]]" with 40 nested subtractions, past the 32 levels the groups
    // above allow.
    for (int i = 0; i < 40; ++i) cls += "[a-z-";
    cls += "[a]" + std::string(40, ']');
    EXPECT_EQ(regex_check(cls.c_str(), reason, sizeof reason), 0);
    EXPECT_NE(std::strstr(reason, "nested too deep"), nullptr) << reason;
}

TEST(RegexCheck, LongPatternsParseWithoutDeepRecursion) {
    // 30,000 alternatives and 200,000 pieces: read in loops, not one call per piece
    std::string alts;
    // 30,001 alternatives with the matching "a" last, so a match has to get past every "b" branch.
    for (int i = 0; i < 30000; ++i) alts += i ? "|b" : "b";
    alts += "|a";
    expect_match(alts.c_str(), "a", 1);
    char reason[128] = "";
    // 200,000 literal characters are refused as too large, while 90,000 compile and match
    // themselves, so the size limit lies between the two.
    const std::string lit(200000, 'a');
    EXPECT_EQ(regex_check(lit.c_str(), reason, sizeof reason), 0);
    EXPECT_NE(std::strstr(reason, "pattern too large"), nullptr) << reason;
    const std::string fits(90000, 'a');
    expect_match(fits.c_str(), fits, 1);
}

// Hooks that remember the largest block asked for.
std::size_t g_largest = 0;
// Net live blocks: raised on each allocation and lowered on each non-null free, so zero at the end
// means every block taken was given back.
int64_t g_blocks = 0;
void* largest_alloc(std::size_t n) {
    if (n > g_largest) g_largest = n;
    ++g_blocks;
    return std::malloc(n);
}
void largest_free(void* p) {
    if (p) --g_blocks;
    std::free(p);
}

TEST(RegexCheck, HugeRepeatBoundsAllocateNothingLarge) {
    g_largest = 0;
    g_blocks = 0;
    // From here the library's allocations go through the hooks above until install_counting_hooks
    // puts the support hooks back.
    morvane_set_memory_management_functions(largest_alloc, largest_free);
    char reason[128] = "";
    // Each repeat bound is in the billions or more and compile must refuse it; the checks below
    // show that refusing asked for no block of 4096 bytes or more.
    for (const char* p :
         {"a{0,2000000000}", "a{2000000000}", "(a{2,2000000000})*", "a{0,99999999999999}"})
        EXPECT_EQ(regex_compile(p, reason, sizeof reason), nullptr) << p;
    EXPECT_EQ(regex_match("(ab{1000,}){1000}", "ab"), 0);
    const std::size_t largest = g_largest;
    const int64_t blocks = g_blocks;
    // The support hooks go back in before the expectations, so later tests do not run through the
    // hooks above.
    morvane_test::install_counting_hooks();
    EXPECT_LT(largest, 4096u);
    EXPECT_GT(largest, 0u); // the hooks did see the parse
    EXPECT_EQ(blocks, 0);
}

// These texts make backtracking matchers take exponential time. Each must finish within program
// size times (bytes + 1) steps, and bytes equal characters here because every text is ASCII.
TEST(RegexLinear, PathologicalPatternsStayWithinTheBound) {
    const struct {
        const char* pattern;
        std::string text;
        int want;
    } cases[] = {
        {"(a|a)*b", std::string(40, 'a') + "c", 0},
        {"(a*)*b", std::string(40, 'a') + "c", 0},
        {"(x+x+)+y", std::string(100000, 'x'), 0},
        {"(x+x+)+y", std::string(100000, 'x') + "y", 1},
        {"(a?){30}a{30}", std::string(30, 'a'), 1},
        {"(.*a){20}", std::string(5000, 'a') + "b", 0},
        {"(\\w+\\s?)*$", std::string(5000, 'w') + "!", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        RegexProgram* prog = regex_compile(c.pattern, nullptr, 0);
        ASSERT_NE(prog, nullptr);
        uint64_t steps = 0;
        EXPECT_EQ(regex_match_counted(prog, c.text.data(), c.text.size(), &steps), c.want);
        const uint64_t bound = uint64_t{regex_program_size(prog)} * (c.text.size() + 1);
        EXPECT_LE(steps, bound);
        // A lower bound as well, so a counter left at zero cannot meet the upper bound trivially.
        EXPECT_GT(steps, c.text.size() / 2); // the counter counts
        regex_program_free(prog);
    }
}

// A compiled program answers through its DFA when it has one, and through the VM when counted:
// the two must agree on every text. Texts are drawn from pieces that sit on the edges of the
// patterns' classes, multi-byte characters, and bytes that are not UTF-8.
TEST(RegexDfa, AgreesWithTheVm) {
    const struct {
        const char* pattern;
        bool dfa; // whether the program is small enough to get one
    } patterns[] = {
        {"[A-Z]{3}-[0-9]{4}", true},
        {"[0-9]{5}", true},
        {"[a-z0-9.]+@[a-z0-9.]+", true},
        {"\\d{4}-\\d{2}-\\d{2}(Z|[+\\-]\\d{2}:\\d{2})?", true},
        {"\\i\\c*", true},
        {"[\\p{IsBasicLatin}]{1,40}", true},
        {"[^a-z\\s]*x?", true},
        {"[\\p{Cc}\\p{IsLatin-1Supplement}]+", true},
        {"[a-z-[aeiou]]+|\\d{2,3}", true},
        {"(\\w+\\s?)*", true},
        {"(a|a)*b", true},
        {"(x+x+)+y", true},
        {".{2}\xC3\xA9?.", true},                       // U+00E9
        {"[\xC4\x80-\xEF\xBF\xBD]{1,3}z", true},        // U+0100 to U+FFFD
        {"[\xF0\x90\x80\x80-\xF4\x8F\xBF\xBF].", true}, // U+10000 to U+10FFFF
        {"\xE2\x82\xAC?[0-9]+(\\.[0-9]{2})?", true},    // U+20AC
        {"a*", true},
        {"(ab|a)(bc|c)?", true},
        {"(a|b)*a(a|b){6}", true},
        {"\\p{L}+\\P{Nd}?", true},
        {"[\\p{IsGreek}\\p{N}-[\\p{Nd}]]*", true},
        {"", true},
        {"a(b|)|(|c)", true},
        {"(a|b){300}", false},
        {"(a|b)*a(a|b){9}", false},
    };
    // pieces of texts, split at "|"; the empty piece stands for a NUL
    const std::string_view alphabet =
        "a|b|c|x|y|z|A|Z|@|.|-|+|:|0|5|9| |\t|\n|\x7F|\xC2\x80|\xC3\xA9|"
        "\xC3\xBF|\xC4\x80|\xE2\x82\xAC|\xEF\xBF\xBD|\xF0\x90\x80\x80|"
        "\xF4\x8F\xBF\xBF|\xC3|\xFF|\xC0\xAF|\xED\xA0\x80|"
        "\xF4\x90\x80\x80|\x80|";
    std::vector<std::string> pieces;
    // Splits the alphabet at each "|". The loop runs up to i == size, so the empty piece after the
    // last "|" is kept, and each empty piece becomes a single NUL byte.
    for (std::size_t i = 0, bar; i <= alphabet.size(); i = bar + 1) {
        bar = std::min(alphabet.find('|', i), alphabet.size());
        pieces.emplace_back(i == bar ? std::string(1, '\0')
                                     : std::string(alphabet.substr(i, bar - i)));
    }
    // Fixed seed, so every run draws the same texts and a failure can be repeated.
    std::mt19937 random(49);
    for (const auto& p : patterns) {
        SCOPED_TRACE(p.pattern);
        RegexProgram* prog = regex_compile(p.pattern, nullptr, 0);
        ASSERT_NE(prog, nullptr);
        // Whether a DFA was built must match the table: the first rows get one, the last two do
        // not.
        EXPECT_EQ(regex_program_has_dfa(prog), p.dfa);
        std::vector<std::string> texts = {"",
                                          "ABC-1234",
                                          "ABC-12345",
                                          "12345",
                                          "a.b@c.d",
                                          "2024-01-31+01:00",
                                          "xn--\xC3\xA9",
                                          "aaaaaaab",
                                          std::string(300, 'a'),
                                          std::string(40, 'x') + "y",
                                          "\xC4\x80\xEF\xBF\xBDz",
                                          "\xF0\x90\x80\x80\x61",
                                          std::string("\xE2\x82\xAC") + "12.50",
                                          "ab\xC3\xA9!"};
        // 3,000 random texts of 0 to 11 pieces each are added to the hand-picked ones.
        for (int n = 0; n < 3000; ++n) {
            std::string t;
            const int length = static_cast<int>(random() % 12);
            for (int i = 0; i < length; ++i) {
                t += pieces[random() % pieces.size()];
            }
            texts.push_back(t);
        }
        int matched = 0;
        for (const std::string& t : texts) {
            uint64_t steps = 0;
            // The counted call gives the VM's answer and the plain compiled call must agree;
            // ASSERT stops at the first text where they differ.
            const int vm = regex_match_counted(prog, t.data(), t.size(), &steps);
            ASSERT_EQ(regex_match_compiled(prog, t.data(), t.size()), vm) << "text '" << t << "'";
            matched += vm;
        }
        // Without at least one match, the two could agree only because both always answer 0.
        EXPECT_GT(matched, 0); // the texts reach a match of every pattern
        regex_program_free(prog);
    }
}

// Carries the text into the thread and both verdicts out; -1 marks a verdict not yet written.
struct BigText {
    const std::string* text;
    int dot = -1;
    int lower = -1;
};

// Runs on the small-stack thread and uses the one-shot call, which reads the text up to its
// terminator.
void* match_big(void* arg) {
    auto* b = static_cast<BigText*>(arg);
    b->dot = regex_match(".*", b->text->c_str());
    b->lower = regex_match("[a-z]*", b->text->c_str());
    return nullptr;
}

TEST(RegexLinear, MegabyteTextOnASmallStack) {
    // 1,048,576 characters on a 256 KiB stack: anything that took even one byte of stack per
    // character would overrun it, so both patterns must be matched in loops.
    std::string text(1 << 20, 'q');
    BigText b{&text};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, match_big, &b), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(b.dot, 1);
    EXPECT_EQ(b.lower, 1);
}

// The lambda reports whether a run gave the full result: false when compile fails, otherwise
// whether the match still returns 1.
TEST(RegexMemory, EveryAllocationFailureIsReported) {
    const int64_t walked = morvane_test::walk_every_allocation([] {
        RegexProgram* prog = regex_compile("([a-z-[aeiou]]|\\d{2,3}|x*)+\\i", nullptr, 0);
        if (!prog) return false;
        morvane_test::FailurePause pause;
        const bool ok = regex_match_compiled(prog, "bc12xxq", 7) == 1;
        regex_program_free(prog);
        return ok;
    });
    // The walk must have covered more than ten allocations.
    EXPECT_GT(walked, 10);
    // a large program's VM lists come from the heap: running out gives no match
    const std::string big = "(a|b){300}";
    RegexProgram* prog = regex_compile(big.c_str(), nullptr, 0);
    ASSERT_NE(prog, nullptr);
    const std::string text(300, 'a');
    EXPECT_EQ(regex_match_compiled(prog, text.data(), text.size()), 1);
    // With allocation failures set to start at once, the same call answers 0 instead of 1; -1
    // turns them off again before the program is freed.
    morvane_test::set_fail_after(0);
    EXPECT_EQ(regex_match_compiled(prog, text.data(), text.size()), 0);
    morvane_test::set_fail_after(-1);
    regex_program_free(prog);
}

} // namespace
