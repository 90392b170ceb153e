// The expression cache: sharing, reference counts, eviction by slot collision, programs attached
// once and kept by handles whose entry lost its slot, the thread's own entries, and concurrent
// compiles on eight threads.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/cpu_clock.h"
#include "support/leak_check.h"
#include "xpath/syntax/parser.h"
#include "xpath_test_support.h"

namespace {

using morvane::xpath::ExprCacheHit;
using morvane::xpath::XpathAstNode;
using morvane::xpath::XpathProgram;
namespace mx = morvane::xpath;

class ExpressionCache : public xpath_test::XpathTest {};

// A freshly parsed tree for a text (the caller owns it).
XpathAstNode* parse(const std::string& text) {
    mx::XpathParser* p = mx::xpath_parser_new(text.data(), text.size());
    XpathAstNode* tree = p ? mx::xpath_parse(p) : nullptr;
    mx::xpath_parser_free(p);
    return tree;
}

// `count` distinct name tests whose hashes share one home slot.
std::vector<std::string> texts_in_one_slot(std::size_t count, uint32_t home) {
    std::vector<std::string> texts;
    for (int i = 0; texts.size() < count; ++i) {
        std::string t = "name" + std::to_string(i);
        if ((mx::expr_cache_hash(t.data(), t.size()) & (mx::kExprCacheSlots - 1)) == home)
            texts.push_back(t);
    }
    return texts;
}

// Programs are opaque to the cache: a counter stands in for one.
std::atomic<int> g_programs_released{0};
void release_program(XpathProgram* program) noexcept {
    ++g_programs_released;
    delete reinterpret_cast<int*>(program);
}
XpathProgram* new_program() {
    return reinterpret_cast<XpathProgram*>(new int(0));
}

TEST_F(ExpressionCache, HashIsFnv1aWithZeroTakenForEmpty) {
    EXPECT_EQ(mx::expr_cache_hash("", 0), 2166136261u);
    EXPECT_EQ(mx::expr_cache_hash("a", 1), 0xE40C292Cu);
    EXPECT_EQ(mx::expr_cache_hash("foobar", 6), 0xBF9CF968u);
    // "akguxgwa" is a text whose FNV-1a hash is 0: it is stored under 1 and found again
    EXPECT_EQ(mx::expr_cache_hash("akguxgwa", 8), 1u);
    XpathAstNode* tree = parse("akguxgwa");
    mx::ExprCacheEntry* entry = mx::expr_cache_insert("akguxgwa", 8, tree);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(mx::expr_cache_tree(entry), tree);
    ExprCacheHit hit{};
    ASSERT_EQ(mx::expr_cache_lookup("akguxgwa", 8, &hit), 1);
    EXPECT_EQ(hit.entry, entry);
    EXPECT_EQ(hit.tree, tree);
    mx::expr_cache_release(hit.entry);
    mx::expr_cache_release(entry);
}

TEST_F(ExpressionCache, CompilingATextTwiceSharesOneTree) {
    MorvaneXpathCompiled* a = morvane_xpath_compile("//item[@id = 'x']");
    MorvaneXpathCompiled* b = morvane_xpath_compile("//item[@id = 'x']");
    MorvaneXpathCompiled* other = morvane_xpath_compile("//item[@id = 'y']");
    ASSERT_TRUE(a && b && other);
    EXPECT_EQ(a->entry, b->entry);
    EXPECT_EQ(a->tree, b->tree);
    EXPECT_NE(a->tree, other->tree);
    EXPECT_NE(a->text, b->text); // each handle has its own text
    morvane_xpath_compiled_free(a);
    // b's reference keeps the tree: a lookup still finds it
    ExprCacheHit hit{};
    ASSERT_EQ(mx::expr_cache_lookup(b->text, b->length, &hit), 1);
    EXPECT_EQ(hit.tree, b->tree);
    mx::expr_cache_release(hit.entry);
    morvane_xpath_compiled_free(b);
    morvane_xpath_compiled_free(other);
}

TEST_F(ExpressionCache, SecondInsertOfATextReturnsTheFirstTreeAndFreesItsOwn) {
    XpathAstNode* first = parse("a/b");
    XpathAstNode* second = parse("a/b");
    mx::ExprCacheEntry* entry = mx::expr_cache_insert("a/b", 3, first);
    ASSERT_NE(entry, nullptr);
    const int64_t live = morvane_test::live_blocks();
    EXPECT_EQ(mx::expr_cache_insert("a/b", 3, second), entry);
    EXPECT_LT(morvane_test::live_blocks(), live); // the second tree is gone
    // two references: one release leaves the entry held, so dropping unused keeps it
    mx::expr_cache_release(entry);
    mx::expr_cache_drop_unused();
    ExprCacheHit hit{};
    ASSERT_EQ(mx::expr_cache_lookup("a/b", 3, &hit), 1);
    EXPECT_EQ(hit.tree, first);
    mx::expr_cache_release(hit.entry);
    mx::expr_cache_release(entry);
}

TEST_F(ExpressionCache, LookupAllocatesNothingAndMissesClearTheResult) {
    MorvaneXpathCompiled* c = morvane_xpath_compile("count(//a)");
    ASSERT_NE(c, nullptr);
    const int64_t total = morvane_test::total_allocations();
    ExprCacheHit hit{};
    EXPECT_EQ(mx::expr_cache_lookup("count(//a)", 10, &hit), 1);
    EXPECT_EQ(hit.tree, c->tree);
    EXPECT_EQ(hit.program, nullptr);
    EXPECT_EQ(morvane_test::total_allocations(), total);
    mx::expr_cache_release(hit.entry);
    hit.tree = c->tree;
    EXPECT_EQ(mx::expr_cache_lookup("count(//b)", 10, &hit), 0);
    EXPECT_EQ(hit.tree, nullptr);
    EXPECT_EQ(mx::expr_cache_lookup("count(//a)", 0, &hit), 0);
    EXPECT_EQ(mx::expr_cache_lookup(nullptr, 3, &hit), 0);
    EXPECT_EQ(mx::expr_cache_lookup("count(//a)", 10, nullptr), 0);
    // NULL and empty inputs to insert store nothing; a tree given is released (leak check)
    EXPECT_EQ(mx::expr_cache_insert("1", 0, parse("1")), nullptr);
    EXPECT_EQ(mx::expr_cache_insert(nullptr, 1, parse("1")), nullptr);
    EXPECT_EQ(mx::expr_cache_lookup("1", 1, &hit), 0);
    EXPECT_EQ(mx::expr_cache_insert("1", 1, nullptr), nullptr);
    morvane_xpath_compiled_free(c);
}

TEST_F(ExpressionCache, SeventeenTextsOfOneSlotGroupEvictTheFirstWhileItsHandleLives) {
    const std::vector<std::string> texts = texts_in_one_slot(17, 5);
    std::vector<MorvaneXpathCompiled*> handles;
    for (const std::string& t : texts) {
        handles.push_back(morvane_xpath_compile(t.c_str()));
        ASSERT_NE(handles.back(), nullptr);
    }
    // the 17th took the home slot of the first; the first handle keeps its own tree
    MorvaneXpathCompiled* first = handles[0];
    EXPECT_STREQ(morvane_xpath_compiled_text(first), texts[0].c_str());
    EXPECT_EQ(xpath_test::tree_dump(first->tree),
              "step child\n  name-test \"" + texts[0] + "\" local=\"" + texts[0] + "\"\n");
    ExprCacheHit hit{};
    EXPECT_EQ(mx::expr_cache_lookup(texts[0].data(), texts[0].size(), &hit), 0);
    for (std::size_t i = 1; i < texts.size(); ++i) {
        ASSERT_EQ(mx::expr_cache_lookup(texts[i].data(), texts[i].size(), &hit), 1) << i;
        EXPECT_EQ(hit.tree, handles[i]->tree);
        mx::expr_cache_release(hit.entry);
    }
    // compiling the first text again makes a new entry with a new tree
    MorvaneXpathCompiled* again = morvane_xpath_compile(texts[0].c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->tree, first->tree);
    // the evicted tree dies with its last holder
    const int64_t live = morvane_test::live_blocks();
    morvane_xpath_compiled_free(first);
    EXPECT_LE(morvane_test::live_blocks(), live - 5); // handle, text, entry, step, name test
    morvane_xpath_compiled_free(again);
    for (std::size_t i = 1; i < handles.size(); ++i) morvane_xpath_compiled_free(handles[i]);
}

TEST_F(ExpressionCache, ReferencedEvictedEntriesWaitForTheirLastRelease) {
    const std::vector<std::string> texts = texts_in_one_slot(18, 9);
    // a and b both hold the first text's tree; two evictions push it down the overflow list
    MorvaneXpathCompiled* a = morvane_xpath_compile(texts[0].c_str());
    MorvaneXpathCompiled* b = morvane_xpath_compile(texts[0].c_str());
    std::vector<MorvaneXpathCompiled*> rest;
    for (std::size_t i = 1; i < texts.size(); ++i)
        rest.push_back(morvane_xpath_compile(texts[i].c_str()));
    morvane_xpath_compiled_free(a);
    EXPECT_EQ(xpath_test::tree_dump(b->tree),
              "step child\n  name-test \"" + texts[0] + "\" local=\"" + texts[0] + "\"\n");
    morvane_xpath_compiled_free(b);
    for (MorvaneXpathCompiled* c : rest) morvane_xpath_compiled_free(c);
}

TEST_F(ExpressionCache, TheFirstProgramAttachedWins) {
    g_programs_released = 0;
    MorvaneXpathCompiled* c = morvane_xpath_compile("sum(//price)");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(mx::expr_cache_program(c->entry), nullptr);
    XpathProgram* first = new_program();
    EXPECT_EQ(mx::expr_cache_attach_program(c->entry, first, release_program), first);
    EXPECT_EQ(mx::expr_cache_attach_program(c->entry, new_program(), release_program), first);
    EXPECT_EQ(g_programs_released, 1); // the second one, at once
    EXPECT_EQ(mx::expr_cache_program(c->entry), first);
    ExprCacheHit hit{};
    ASSERT_EQ(mx::expr_cache_lookup(c->text, c->length, &hit), 1);
    EXPECT_EQ(hit.program, first);
    mx::expr_cache_release(hit.entry);
    // no entry: the program is released
    EXPECT_EQ(mx::expr_cache_attach_program(nullptr, new_program(), release_program), nullptr);
    EXPECT_EQ(g_programs_released, 2);
    morvane_xpath_compiled_free(c);
    mx::expr_cache_drop_unused(); // the entry goes, and its program with it
    EXPECT_EQ(g_programs_released, 3);
}

// A handle whose text was stored again after its entry lost the slot keeps its own entry: the
// programs of the two entries are their own and go with their entries.
TEST_F(ExpressionCache, AHandleWhoseTextWasStoredAgainKeepsItsOwnEntry) {
    g_programs_released = 0;
    const std::vector<std::string> texts = texts_in_one_slot(17, 3);
    MorvaneXpathCompiled* old = morvane_xpath_compile(texts[0].c_str());
    std::vector<MorvaneXpathCompiled*> rest;
    for (std::size_t i = 1; i < texts.size(); ++i)
        rest.push_back(morvane_xpath_compile(texts[i].c_str()));
    MorvaneXpathCompiled* fresh = morvane_xpath_compile(texts[0].c_str()); // stored again
    ASSERT_TRUE(old && fresh);
    ASSERT_NE(old->entry, fresh->entry);
    ASSERT_NE(old->tree, fresh->tree);
    XpathProgram* program = new_program();
    mx::expr_cache_attach_program(fresh->entry, program, release_program);
    EXPECT_EQ(mx::expr_cache_program(old->entry), nullptr);
    XpathProgram* own = new_program();
    EXPECT_EQ(mx::expr_cache_attach_program(old->entry, own, release_program), own);
    EXPECT_EQ(mx::expr_cache_program(fresh->entry), program);
    morvane_xpath_compiled_free(old); // its entry had lost the slot: it goes with its program
    EXPECT_EQ(g_programs_released, 1);
    morvane_xpath_compiled_free(fresh);
    for (MorvaneXpathCompiled* c : rest) morvane_xpath_compiled_free(c);
    mx::expr_cache_drop_unused();
    EXPECT_EQ(g_programs_released, 2);
}

// The program of a handle is made once, also when a newer text has taken the slot of its
// entry: evaluating the handle again allocates what evaluating a handle still in its slot
// allocates.
TEST_F(ExpressionCache, AnEvictedHandleKeepsItsProgram) {
    MorvaneDocument* doc = morvane_parse_string("<r><a/><a/></r>", 15, nullptr);
    ASSERT_NE(doc, nullptr);
    const std::string expr = "count(/r/a)";
    auto allocations_of_second_run = [&](MorvaneXpathCompiled* c) {
        for (int run = 0; run < 2; ++run) {
            const int64_t before = morvane_test::total_allocations();
            MorvaneXpathResult* r = morvane_xpath_compiled_eval(c, doc, nullptr);
            EXPECT_EQ(morvane_xpath_result_number(r), 2.0);
            morvane_xpath_result_free(r);
            if (run == 1) return morvane_test::total_allocations() - before;
        }
        return int64_t{-1};
    };
    MorvaneXpathCompiled* resident = morvane_xpath_compile(expr.c_str());
    ASSERT_NE(resident, nullptr);
    const int64_t want = allocations_of_second_run(resident);
    morvane_xpath_compiled_free(resident);
    mx::expr_cache_drop_unused();
    MorvaneXpathCompiled* c = morvane_xpath_compile(expr.c_str());
    ASSERT_NE(c, nullptr);
    // 64 more texts: one of them takes the entry's slot
    std::vector<MorvaneXpathCompiled*> rest;
    for (int i = 0; i < 64; ++i) {
        rest.push_back(morvane_xpath_compile(("name" + std::to_string(100000 + i)).c_str()));
        ASSERT_NE(rest.back(), nullptr);
    }
    ExprCacheHit hit{};
    ASSERT_EQ(mx::expr_cache_lookup(c->text, c->length, &hit), 0) << "still in its slot";
    EXPECT_EQ(allocations_of_second_run(c), want);
    for (MorvaneXpathCompiled* h : rest) morvane_xpath_compiled_free(h);
    morvane_xpath_compiled_free(c);
    morvane_document_free(doc);
    morvane_thread_cleanup();
}

// Releasing held handles costs the same per handle however many entries lost their slots:
// 20,000 take at most a few times what 5,000 take (a scan of the evicted entries per release
// gives about 16).
TEST_F(ExpressionCache, ReleasingManyHeldHandlesIsLinear) {
    using morvane_test::CpuClock;
    auto release_time = [](int n) {
        std::vector<MorvaneXpathCompiled*> held;
        for (int i = 0; i < n; ++i) {
            held.push_back(morvane_xpath_compile(("count(//e" + std::to_string(i) + ")").c_str()));
            EXPECT_NE(held.back(), nullptr);
        }
        const auto start = CpuClock::now();
        for (MorvaneXpathCompiled* c : held) morvane_xpath_compiled_free(c);
        return CpuClock::now() - start;
    };
    // the quickest of five rounds at each size, the sizes timed in turns, so that a pause or a
    // busy spell of a loaded machine falls on both rather than reading as growth
    auto t5 = CpuClock::duration::max(), t20 = CpuClock::duration::max();
    for (int round = 0; round < 5; ++round) {
        t5 = std::min(t5, release_time(5000));
        t20 = std::min(t20, release_time(20000));
    }
    // below a millisecond the clock's grain decides the ratio
    const auto floor = std::max<CpuClock::duration>(t5, std::chrono::milliseconds(1));
    EXPECT_LE(t20, floor * 8) << "5,000 handles: " << t5.count()
                              << " ns, 20,000 handles: " << t20.count() << " ns";
}

TEST_F(ExpressionCache, EightThreadsCompileAndFreeOverlappingTexts) {
    // 40 texts over a 16-slot cache: lookups, shares, evictions and overflow releases race
    std::vector<std::string> texts;
    std::vector<std::string> dumps;
    for (int i = 0; i < 40; ++i) {
        texts.push_back("//item[@n = " + std::to_string(i) + "]/name" + std::to_string(i % 7));
        dumps.push_back(xpath_test::compile_dump(texts.back()));
    }
    mx::expr_cache_drop_unused();
    std::atomic<int> failures{0};
    auto worker = [&](int seed) {
        std::vector<MorvaneXpathCompiled*> held; // a few handles live across iterations
        uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
        for (int i = 0; i < 3000; ++i) {
            x = x * 1664525u + 1013904223u;
            const std::size_t k = (x >> 8) % texts.size();
            MorvaneXpathCompiled* c = morvane_xpath_compile(texts[k].c_str());
            if (!c || texts[k] != morvane_xpath_compiled_text(c)) {
                ++failures;
                continue;
            }
            if (i % 64 == 0) {
                if (xpath_test::tree_dump(c->tree) != dumps[k]) ++failures;
            }
            ExprCacheHit hit{};
            if (mx::expr_cache_lookup(c->text, c->length, &hit)) mx::expr_cache_release(hit.entry);
            held.push_back(c);
            if (held.size() > 3) {
                morvane_xpath_compiled_free(held.front());
                held.erase(held.begin());
            }
        }
        for (MorvaneXpathCompiled* c : held) morvane_xpath_compiled_free(c);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back(worker, t);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
}

} // namespace
