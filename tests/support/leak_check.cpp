// Counting allocation hooks and the leak-checking GoogleTest listener.
#include "support/leak_check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"

namespace morvane_test {

namespace {
// Blocks served through the hooks and not yet freed; freeing null leaves it unchanged.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_total{0};
// -1 means off and 0 refuses every allocation; a positive value drops by one on each allocation
// attempt.
std::atomic<int64_t> g_fail_after{-1};
// Served allocations made while no FailurePause is alive; the walks measure their length with
// this.
std::atomic<int64_t> g_walked{0};
std::atomic<int> g_paused{0};

void* counting_alloc(size_t n) {
    int64_t budget = g_fail_after.load();
    // A refused allocation returns null without touching any counter.
    if (budget == 0) return nullptr;
    if (budget > 0) g_fail_after.fetch_sub(1);
    void* p = std::malloc(n);
    if (p) {
        g_live.fetch_add(1);
        g_total.fetch_add(1);
        if (g_paused.load() == 0) g_walked.fetch_add(1);
    }
    return p;
}

void counting_free(void* p) {
    if (!p) return;
    g_live.fetch_sub(1);
    std::free(p);
}

class LeakListener : public testing::EmptyTestEventListener {
public:
    // Failing is reset here, so a test that left it on cannot affect the next one. The baseline is
    // per test, so blocks alive from earlier tests are ignored.
    void OnTestStart(const testing::TestInfo&) override {
        set_fail_after(-1);
        start_ = g_live.load();
    }
    void OnTestEnd(const testing::TestInfo& info) override {
        // Turned off first so that reading the count cannot be refused. A difference is printed
        // with the test's name and only recorded here.
        set_fail_after(-1);
        int64_t now = g_live.load();
        if (now != start_) {
            std::fprintf(stderr, "LEAK: %lld block(s) unbalanced in %s.%s\n",
                         static_cast<long long>(now - start_), info.test_suite_name(),
                         info.name());
            leaked_ = true;
        }
    }
    bool leaked_ = false;

private:
    int64_t start_ = 0;
};

LeakListener* g_listener = nullptr;

class LeakEnvironment : public testing::Environment {
public:
    void SetUp() override { install_counting_hooks(); }
    void TearDown() override {
        // Recorded leaks become one failure here, after every test has run.
        if (g_listener && g_listener->leaked_) ADD_FAILURE() << "library memory leaked (see LEAK lines)";
    }
};

} // namespace

int64_t live_blocks() { return g_live.load(); }
int64_t total_allocations() { return g_total.load(); }
void set_fail_after(int64_t n) { g_fail_after.store(n); }

int64_t fail_after() { return g_fail_after.load(); }
int64_t walked_allocations() {
    return g_walked.load();
}
void pause_begin() {
    g_paused.fetch_add(1);
}
void pause_end() {
    g_paused.fetch_sub(1);
}

void install_counting_hooks() { morvane_set_memory_management_functions(counting_alloc, counting_free); }

void register_leak_check() {
    // GoogleTest takes ownership of both objects; g_listener is kept only to read leaked_ at
    // TearDown.
    g_listener = new LeakListener;
    testing::UnitTest::GetInstance()->listeners().Append(g_listener);
    testing::AddGlobalTestEnvironment(new LeakEnvironment);
}

} // namespace morvane_test
