// Function bodies and cached expressions shared between threads: a body lives while a call runs
// it, whoever releases its tree meanwhile; ids never name the body of another expression; and
// threads compiling, evicting and calling function items at once agree on every answer (the
// sanitizer builds run this file to catch what the answers alone would not show).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/eval/function_items.h"
#include "xpath/syntax/function_bodies.h"
#include "xpath/syntax/parser.h"
#include "xpath/values/typed_item.h"
#include "xpath/xpath_test_support.h"

namespace {

namespace mx = morvane::xpath;

mx::XpathAstNode* parse(const std::string& text) {
    mx::XpathParser* p = mx::xpath_parser_new(text.data(), text.size());
    mx::XpathAstNode* tree = p ? mx::xpath_parse(p) : nullptr;
    mx::xpath_parser_free(p);
    return tree;
}

// The first inline function node of a tree, NULL when it has none.
const mx::XpathAstNode* inline_function(const mx::XpathAstNode* tree) {
    std::vector<const mx::XpathAstNode*> work{tree};
    while (!work.empty()) {
        const mx::XpathAstNode* n = work.back();
        work.pop_back();
        if (!n) continue;
        if (mx::is_op(n, mx::Op::inline_function)) return n;
        for (uint64_t i = 0; i < n->count; ++i) work.push_back(n->children[i]);
    }
    return nullptr;
}

class SharedBodies : public xpath_test::XpathTest {};

// A call holds its body: the tree released during the call leaves the body readable, its id
// still names it for the call (a recursive call finds it), and the last hold frees it (the
// leak check sees it go); after that the id reads as gone, never as another body.
TEST_F(SharedBodies, ABodyOutlivesItsTreeWhileACallHoldsIt) {
    mx::XpathAstNode* tree = parse("(1, function($x) { $x + 1 })[2]");
    ASSERT_NE(tree, nullptr);
    const mx::XpathAstNode* fn = inline_function(tree);
    ASSERT_NE(fn, nullptr);
    ASSERT_NE(fn, tree); // a node inside the tree, released with it
    const std::string body = xpath_test::tree_dump(fn);
    const uint64_t id = mx::function_body_id(fn);
    ASSERT_NE(id, 0u);
    mx::FunctionBodyState state{};
    const mx::XpathAstNode* held = mx::function_body_acquire(id, &state);
    ASSERT_EQ(held, fn);
    EXPECT_EQ(state, mx::FunctionBodyState::live);
    mx::xpath_ast_free(tree); // another holder of the tree lets go in the middle of the call
    EXPECT_EQ(xpath_test::tree_dump(held), body);
    const mx::XpathAstNode* again = mx::function_body_acquire(id, &state);
    EXPECT_EQ(again, fn);
    mx::function_body_release(again);
    mx::function_body_release(held); // the last hold: the body goes
    EXPECT_EQ(mx::function_body_acquire(id, &state), nullptr);
    EXPECT_EQ(state, mx::FunctionBodyState::gone);
    // a later tree's body gets a new id; the old one still names nothing
    mx::XpathAstNode* later = parse("function($y) { $y * 2 }");
    ASSERT_NE(later, nullptr);
    EXPECT_NE(mx::function_body_id(inline_function(later)), id);
    EXPECT_EQ(mx::function_body_acquire(id, &state), nullptr);
    mx::xpath_ast_free(later);
}

// Four threads release trees while four others call their bodies by id: every call reads the
// body it was given, whole (a body freed under a call shows under the sanitizers).
TEST_F(SharedBodies, CallsRaceWithReleasesOfTheirTrees) {
    constexpr int kTrees = 64;
    std::atomic<uint64_t> ids[kTrees];
    for (auto& id : ids) id = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    auto owner = [&](int seed) {
        for (int round = 0; round < 300; ++round) {
            const int slot = (seed * 16 + round) % kTrees;
            mx::XpathAstNode* tree = parse("function($x) { $x + " + std::to_string(slot) + " }");
            const uint64_t id = tree ? mx::function_body_id(inline_function(tree)) : 0;
            if (!id) {
                ++wrong;
                mx::xpath_ast_free(tree);
                continue;
            }
            ids[slot] = id;
            std::this_thread::yield();
            mx::xpath_ast_free(tree);
        }
    };
    auto caller = [&](int seed) {
        uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 7;
        while (!stop) {
            x = x * 1664525u + 1013904223u;
            const int slot = static_cast<int>((x >> 8) % kTrees);
            mx::FunctionBodyState state{};
            const mx::XpathAstNode* fn = mx::function_body_acquire(ids[slot], &state);
            if (!fn) continue;
            // the body of slot k adds k: read the whole tree while another thread may free it
            const std::string dump = xpath_test::tree_dump(fn);
            if (dump.find("$x") == std::string::npos && dump.find("\"x\"") == std::string::npos)
                ++wrong;
            mx::function_body_release(fn);
        }
    };
    std::vector<std::thread> callers, owners;
    for (int t = 0; t < 4; ++t) callers.emplace_back(caller, t);
    for (int t = 0; t < 4; ++t) owners.emplace_back(owner, t);
    for (std::thread& t : owners) t.join();
    stop = true;
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(wrong, 0);
}

// Eight threads evaluate texts that make and call function items while the cache turns over
// (each thread also compiles texts of its own that take slots): every answer is the one a
// single thread gives.
TEST_F(SharedBodies, EightThreadsCompileEvictAndCallFunctionItems) {
    const struct {
        const char* expr;
        const char* want;
    } cases[] = {
        {"let $f := function($x) { $x * 2 } return $f(21)", "42"},
        {"string-join(for-each(1 to 3, function($x) { $x + 1 }), ',')", "2,3,4"},
        {"fold-left(1 to 4, 0, function($a, $b) { $a + $b })", "10"},
        {"let $f := function($f, $n) { if ($n = 0) then 0 else 1 + $f($f, $n - 1) } "
         "return $f($f, 30)",
         "30"},
        {"let $m := map{'k': function($x) { $x || '!' }} return $m?k('a')", "a!"},
        {"count(filter(1 to 10, function($x) { $x mod 2 = 0 }))", "5"},
    };
    std::atomic<int> wrong{0};
    auto worker = [&](int seed) {
        MorvaneDocument* doc = morvane_parse_string("<r><a/></r>", 11, nullptr);
        if (!doc) {
            ++wrong;
            return;
        }
        std::vector<MorvaneXpathCompiled*> held;
        for (int i = 0; i < 400; ++i) {
            const auto& c = cases[(seed + i) % std::size(cases)];
            // a handle of a function-making text, evaluated after others took slots
            MorvaneXpathCompiled* h = morvane_xpath_compile(c.expr);
            // texts of this thread alone: the shared slots turn over
            const std::string own = "count(/r/e" + std::to_string(seed * 1000 + i) + ")";
            MorvaneXpathResult* evict = morvane_xpath_eval(doc, nullptr, own.c_str());
            morvane_xpath_result_free(evict);
            for (MorvaneXpathResult* r :
                 {morvane_xpath_eval(doc, nullptr, c.expr),
                  h ? morvane_xpath_compiled_eval(h, doc, nullptr) : nullptr}) {
                char* s = r ? morvane_xpath_result_string(r) : nullptr;
                if (!s || std::string(s) != c.want) ++wrong;
                morvane_free_string(s);
                morvane_xpath_result_free(r);
            }
            held.push_back(h);
            if (held.size() > 4) {
                morvane_xpath_compiled_free(held.front());
                held.erase(held.begin());
            }
        }
        for (MorvaneXpathCompiled* h : held) morvane_xpath_compiled_free(h);
        morvane_document_free(doc);
        morvane_thread_cleanup();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back(worker, t);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

// Eight threads make function items that escape in results, turn the cache over so that the
// items' expressions leave it (and other threads' releases free their trees), and only then call
// the items: each result keeps its bodies, so every call answers, until the result goes.
TEST_F(SharedBodies, EightThreadsCallEscapedFunctionItemsAfterEviction) {
    std::atomic<int> wrong{0};
    auto worker = [&](int seed) {
        MorvaneDocument* doc = morvane_parse_string("<r><a/></r>", 11, nullptr);
        if (!doc) {
            ++wrong;
            return;
        }
        for (int round = 0; round < 60; ++round) {
            // texts shared by the threads (k of 8) and texts of this thread alone
            std::vector<std::pair<MorvaneXpathResult*, int>> escaped;
            for (int k = 0; k < 4; ++k) {
                const int add = k % 2 ? (seed * 100 + round) : (round % 8);
                const std::string text =
                    k < 2 ? "function($x) { $x + " + std::to_string(add) + " }"
                          : "map{'f': function($x) { $x + " + std::to_string(add) + " }}?f";
                escaped.emplace_back(morvane_xpath_eval(doc, nullptr, text.c_str()), add);
            }
            // 20 texts of this thread: the shared slots and the thread's own entries turn over
            for (int e = 0; e < 20; ++e) {
                const std::string own =
                    "count(/r/e" + std::to_string(seed * 100000 + round * 20 + e) + ")";
                morvane_xpath_result_free(morvane_xpath_eval(doc, nullptr, own.c_str()));
            }
            for (auto& [r, add] : escaped) {
                if (!r || morvane_xpath_result_count(r) != 1) {
                    ++wrong;
                    morvane_xpath_result_free(r);
                    continue;
                }
                const auto* item = static_cast<const mx::ItemNode*>(r->nodes->items[0]);
                const std::string text(mx::item_typed_text(item));
                mx::XpathContext ctx;
                mx::xpath_context_init(&ctx, doc, mx::xpath_document_node(doc));
                const mx::Result* arg = mx::xpath_result_number(1);
                mx::Result* got = mx::xpath_call_function_values(&ctx, text, &arg, 1);
                if (!got || mx::xpath_argument_number(got) != 1.0 + add) ++wrong;
                mx::xpath_result_free(got);
                mx::xpath_result_free(const_cast<mx::Result*>(arg));
                mx::xpath_context_release(&ctx);
                morvane_xpath_result_free(r);
            }
        }
        morvane_document_free(doc);
        morvane_thread_cleanup();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back(worker, t);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
