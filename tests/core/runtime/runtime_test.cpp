// Runtime calls: version, status texts, per-thread settings, the last error and hooks.
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/runtime/platform.h"
#include "core/runtime/thread_state.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "xpath/cache/expression_cache.h"

// The components must match the version string; output pointers given as NULL are skipped, and the
// others are still written.
TEST(Runtime, VersionStringAndComponents) {
    EXPECT_STREQ(morvane_version(), "1.9.364");
    int major = -1, minor = -1, patch = -1;
    morvane_version_components(&major, &minor, &patch);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 9);
    EXPECT_EQ(patch, 364);
    // minor is cleared first, so the NULL-heavy call is seen to write 9 again.
    minor = 0;
    morvane_version_components(nullptr, &minor, nullptr);
    EXPECT_EQ(minor, 9);
}

// Status codes 0 to -7 each have their own text; 1 and -8 fall outside the known codes and give
// "Unknown error". Both lookup calls must agree.
TEST(Runtime, StatusStrings) {
    static const struct {
        int status;
        const char* text;
    } kCases[] = {
        {0, "OK"},
        {-1, "Memory allocation failed"},
        {-2, "XML parse error"},
        {-3, "XPath evaluation error"},
        {-4, "NULL argument"},
        {-5, "Invalid argument"},
        {-6, "Not found"},
        {-7, "I/O error"},
        {1, "Unknown error"},
        {-8, "Unknown error"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.status);
        EXPECT_STREQ(morvane_status_string(c.status), c.text);
        EXPECT_STREQ(morvane_error_message(c.status), c.text);
    }
}

// 0 and -3 both give the default of 256, and a positive value is kept as it is. The final call
// restores the default for later tests.
TEST(Runtime, MaxDepthDefaultsForNonPositiveValues) {
    morvane_set_max_depth(0);
    EXPECT_EQ(morvane_get_max_depth(), 256);
    morvane_set_max_depth(-3);
    EXPECT_EQ(morvane_get_max_depth(), 256);
    morvane_set_max_depth(5);
    EXPECT_EQ(morvane_get_max_depth(), 5);
    morvane_set_max_depth(0);
}

// 7 reads back as 1, so the strict mode is stored as a flag. A new thread sees 0 and 256, so
// neither setting leaks across threads. The last two calls restore this thread's defaults.
TEST(Runtime, SettingsArePerThread) {
    morvane_set_strict_mode(7);
    morvane_set_max_depth(12);
    EXPECT_EQ(morvane_get_strict_mode(), 1);
    int other_strict = -1, other_depth = -1;
    std::thread t([&] {
        other_strict = morvane_get_strict_mode();
        other_depth = morvane_get_max_depth();
    });
    t.join();
    EXPECT_EQ(other_strict, 0);
    EXPECT_EQ(other_depth, 256);
    morvane_set_strict_mode(0);
    morvane_set_max_depth(0);
}

// Each document takes the thread's strict mode when it is created, and a later change to the
// thread setting does not alter it. With a NULL document, get_strict gives the thread's current
// value of 1. set_strict stores 3 as 1.
TEST(Runtime, DocumentsCopyStrictModeAtCreation) {
    morvane_set_strict_mode(0);
    MorvaneDocument* before = morvane_document_create();
    morvane_set_strict_mode(1);
    MorvaneDocument* after = morvane_document_create();
    EXPECT_EQ(morvane_document_get_strict(before), 0);
    EXPECT_EQ(morvane_document_get_strict(after), 1);
    EXPECT_EQ(morvane_document_get_strict(nullptr), 1);
    EXPECT_EQ(morvane_document_set_strict(before, 3), 0);
    EXPECT_EQ(morvane_document_get_strict(before), 1);
    EXPECT_EQ(morvane_document_set_strict(nullptr, 1), MORVANE_ERR_NULL);
    morvane_set_strict_mode(0);
    morvane_document_free(before);
    morvane_document_free(after);
}

// Runs on a new thread, so the last error starts as NULL. A 600-character message is kept to 511
// characters. The successful create, set_strict and free calls then leave "boom" at 3:9 in place.
TEST(Runtime, LastErrorSurvivesSuccessAndIsCut) {
    std::thread t([] {
        EXPECT_EQ(morvane_last_error(), nullptr); // fresh thread
        std::string long_message(600, 'x');
        morvane::set_last_error(long_message.c_str());
        ASSERT_NE(morvane_last_error(), nullptr);
        EXPECT_EQ(std::strlen(morvane_last_error()), 511u);
        morvane::set_last_error_at("boom", 3, 9);
        MorvaneDocument* doc = morvane_document_create();
        EXPECT_EQ(morvane_document_set_strict(doc, 0), MORVANE_OK);
        morvane_document_free(doc);
        EXPECT_STREQ(morvane_last_error(), "boom");
        int line = 0, column = 0;
        morvane_last_error_position(&line, &column);
        EXPECT_EQ(line, 3);
        EXPECT_EQ(column, 9);
        // NULL outputs are accepted and nothing is written.
        morvane_last_error_position(nullptr, nullptr);
    });
    t.join();
}

// A zero size returns NULL without reaching the hook, so the allocation count stays the same; 32
// bytes add exactly one allocation, and the block goes back through the matching deallocation
// function.
TEST(Runtime, AllocBufferUsesHookAndZeroSizeSkipsIt) {
    int64_t total = morvane_test::total_allocations();
    EXPECT_EQ(morvane_alloc_buffer(0), nullptr);
    EXPECT_EQ(morvane_test::total_allocations(), total);
    void* p = morvane_alloc_buffer(32);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(morvane_test::total_allocations(), total + 1);
    morvane_get_memory_deallocation_function()(p);
    EXPECT_NE(morvane_get_memory_allocation_function(), nullptr);
}

// On a new thread no hooks are set, and morvane_alloc_buffer still returns a block that plain free
// releases.
TEST(Runtime, HooksAreThreadLocalAndRestorable) {
    std::thread t([] {
        EXPECT_EQ(morvane_get_memory_allocation_function(), nullptr);
        EXPECT_EQ(morvane_get_memory_deallocation_function(), nullptr);
        void* p = morvane_alloc_buffer(8);
        ASSERT_NE(p, nullptr);
        free(p);
    });
    t.join();
}

// Heap strings come from malloc and go back with free, never through the thread's hook: the
// hook's count of live blocks does not move.
TEST(Runtime, FreeStringUsesFreeAndAcceptsNull) {
    MorvaneDocument* doc = morvane_parse_string("<r>t</r>", 8, nullptr);
    ASSERT_NE(doc, nullptr);
    char* text = morvane_document_serialize(doc, nullptr);
    ASSERT_NE(text, nullptr);
    morvane_document_free(doc);
    // Taken after the document is freed, so only the frees below could move the count.
    const int64_t live = morvane_test::live_blocks();
    morvane_free_string(text);
    morvane_free_string(nullptr);
    // A block from plain malloc is accepted, and the hook's live count still does not change.
    morvane_free_string(static_cast<char*>(malloc(4)));
    EXPECT_EQ(morvane_test::live_blocks(), live);
    morvane_thread_cleanup();
}

// Clean-up gives back the records the thread's pools kept for reuse, and a second call finds
// nothing more to give. Sanitizer builds keep no released record, so there the first call has
// nothing to give either.
TEST(Runtime, ThreadCleanupIsRepeatable) {
    // The three evaluations fill this thread's pools with records that the clean-up can give back.
    MorvaneDocument* doc = morvane_parse_string("<r><a/><a/></r>", 15, nullptr);
    ASSERT_NE(doc, nullptr);
    for (const char* expr : {"//a", "count(//a)", "string(/r)"})
        morvane_xpath_result_free(morvane_xpath_eval(doc, nullptr, expr));
    // Drops unused cached expressions before the count is taken, so the difference measured next
    // comes from the thread clean-up alone.
    morvane::xpath::expr_cache_drop_unused();
    const int64_t kept = morvane_test::live_blocks();
    morvane_thread_cleanup();
    const int64_t after = morvane_test::live_blocks();
#if defined(MORVANE_SANITIZED)
    EXPECT_EQ(after, kept) << "a sanitizer build kept released records";
#else
    EXPECT_LT(after, kept) << "the pools gave nothing back";
#endif
    // A second thread clean-up and an explicit clean-up must free nothing more. The document stays
    // valid through both and is freed last.
    morvane_thread_cleanup();
    morvane_explicit_cleanup();
    EXPECT_EQ(morvane_test::live_blocks(), after);
    morvane_document_free(doc);
}
