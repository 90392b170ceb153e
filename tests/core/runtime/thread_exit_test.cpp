// Thread exit: a thread that parses and frees documents and ends without calling the clean-up
// calls leaves nothing behind, with or without memory hooks, and the clean-up calls stay
// harmless before exit. The sanitizer build adds LeakSanitizer's check at process exit; the
// process-wide count of cached bytes makes the same check in every build.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/runtime/arena.h"
#include "core/runtime/platform.h"
#include "core/runtime/thread_state.h"
#include "morvane.h"
#include "support/leak_check.h"

namespace {

constexpr int kThreads = 100;

const std::string& sample_document() {
    static const std::string text = [] {
        std::string s = "<?xml version=\"1.0\"?><catalog>";
        for (int i = 0; i < 200; ++i)
            s += "<item id=\"" + std::to_string(i) + "\" kind=\"k\">text &amp; more</item>";
        s += "</catalog>";
        return s;
    }();
    return text;
}

// Parses and frees one document; true when it parsed.
bool parse_and_free() {
    const std::string& text = sample_document();
    int status = 1;
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
    if (!doc || status != 0) return false;
    morvane_document_free(doc);
    return true;
}

template <class Body>
void run_threads(Body body) {
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(body);
    for (std::thread& t : threads) t.join();
}

} // namespace

TEST(ThreadExit, EndingThreadsReleaseTheirBlockCaches) {
    const uint64_t before = morvane::block_caches_thread_bytes_all();
    std::atomic<int> parsed{0};
    std::atomic<int> cached{0}; // threads whose cache held blocks when they ended
    run_threads([&] {
        if (parse_and_free()) ++parsed;
        if (morvane::thread_state().block_cache_bytes > 0) ++cached;
    });
    EXPECT_EQ(parsed.load(), kThreads);
    EXPECT_EQ(cached.load(), kThreads); // otherwise the check below proves nothing
    EXPECT_EQ(morvane::block_caches_thread_bytes_all(), before);
}

TEST(ThreadExit, ThreadsWithHooksReturnEveryBlockToTheirHooks) {
    const uint64_t before = morvane::block_caches_thread_bytes_all();
    const int64_t live = morvane_test::live_blocks();
    const int64_t total = morvane_test::total_allocations();
    std::atomic<int> parsed{0};
    run_threads([&] {
        morvane_test::install_counting_hooks();
        if (parse_and_free()) ++parsed;
    });
    EXPECT_EQ(parsed.load(), kThreads);
    EXPECT_GE(morvane_test::total_allocations() - total, kThreads);
    EXPECT_EQ(morvane_test::live_blocks(), live);
    EXPECT_EQ(morvane::block_caches_thread_bytes_all(), before);
}

TEST(ThreadExit, CleanupCallsBeforeExitStayHarmless) {
    const uint64_t before = morvane::block_caches_thread_bytes_all();
    std::atomic<int> failures{0};
    run_threads([&] {
        // clean-up on a thread that never cached anything
        morvane_thread_cleanup();
        morvane_explicit_cleanup();
        if (!parse_and_free()) ++failures;
        morvane_thread_cleanup();
        morvane_explicit_cleanup();
        if (morvane::thread_state().block_cache_bytes != 0) ++failures;
        // the cache fills again after a clean-up and is still released at exit
        if (!parse_and_free()) ++failures;
        if (morvane::thread_state().block_cache_bytes == 0) ++failures;
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(morvane::block_caches_thread_bytes_all(), before);
}

namespace {
// A caller's thread-local that frees its document in its destructor. Made before the library's
// exit release is armed, it is destroyed after that release has run.
struct HeldDocument {
    MorvaneDocument* doc = nullptr;
    ~HeldDocument() { morvane_document_free(doc); }
};
thread_local HeldDocument t_held;
} // namespace

TEST(ThreadExit, DocumentsFreedAfterTheReleaseAreNotCached) {
    const uint64_t before = morvane::block_caches_thread_bytes_all();
    std::atomic<int> failures{0};
    run_threads([&] {
        HeldDocument& held = t_held; // registered now, before anything enters a cache
        const std::string& text = sample_document();
        int status = 1;
        held.doc = morvane_parse_string(text.data(), text.size(), &status);
        if (!held.doc) ++failures;
        if (!parse_and_free()) ++failures; // arms the release after t_held was registered
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(morvane::block_caches_thread_bytes_all(), before);
}

namespace {
// The process's resident memory in MiB as the system reports it (VmRSS), pages lent back to the
// system included: until the system takes them they count against the process's limits.
long resident_mib() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}
} // namespace

// A thread that parses one big document, frees it and ends gives its memory back without any
// clean-up call: resident memory after it ends stays within twice what the process held before
// plus 50 MiB (the shared cache's 96 MiB fit in that). Under the sanitizers the allocator keeps
// freed memory on its own, so only the caches are checked there.
TEST(ThreadExit, BigDocumentsLeaveAtMostTheSharedCacheResident) {
    morvane::block_caches_release_shared();
#if defined(MORVANE_ASAN)
    constexpr std::size_t kBytes = std::size_t{16} << 20;
#else
    constexpr std::size_t kBytes = std::size_t{64} << 20;
#endif
    std::string text = "<catalog>";
    text.reserve(kBytes + 64);
    while (text.size() < kBytes)
        text += "<item id=\"i\" kind=\"k\"><name>some text</name><n>12</n></item>";
    text += "</catalog>";
    [[maybe_unused]] const long before = resident_mib();
    long peak = 0;
    std::thread([&] {
        int status = 1;
        MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
        ASSERT_NE(doc, nullptr);
        peak = resident_mib();
        morvane_document_free(doc);
    }).join();
    [[maybe_unused]] const long after = resident_mib();
    EXPECT_LE(morvane::block_caches_shared_bytes(), uint64_t{96} << 20);
    EXPECT_EQ(morvane::block_caches_lazy_bytes(), 0u) << "the ended thread's big blocks stay";
#if !defined(MORVANE_ASAN)
    ASSERT_GT(peak - before, 200) << "the document should have needed far more than the bound";
    EXPECT_LE(after, 2 * (before + 50))
        << "before " << before << " MiB, peak " << peak << " MiB, after " << after << " MiB";
#endif
    morvane::block_caches_release_shared();
}
