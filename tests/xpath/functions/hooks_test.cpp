// The hooks through which the layers above add functions to a document's table: the fillers of a
// running transformation and the key() of a Schematron validation, installed and replaced at
// run time, each entry reading the binding its filler gave it.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "functions/functions_test_support.h"
#include "xpath/functions/function_table.h"
#include "xpath/values/convert.h"

namespace {

using namespace morvane::xpath;

// The binding the fillers hand on: the run marker, read back by the function.
Result* run_name(XpathContext* ctx, XpathAstNode* const*, uint64_t) {
    const char* name = ctx->binding ? static_cast<const char*>(ctx->binding) : "unbound";
    return xpath_result_string_copy(name);
}

Result* own_function(XpathContext* ctx, XpathAstNode* const*, uint64_t) {
    return xpath_result_string_copy(ctx->binding ? "own" : "unbound");
}

void fill_run(FunctionTable* t, void* run) noexcept {
    function_table_put(t, "run-name", run_name, 0, 0);
    if (FunctionEntry* e = function_table_find(t, "run-name")) e->binding = run;
}

void fill_own(FunctionTable* t, void* run) noexcept {
    function_table_put(t, "f:own", own_function, 0, 0);
    if (FunctionEntry* e = function_table_find(t, "f:own")) e->binding = run;
}

Result* key_from_binding(XpathContext* ctx, XpathAstNode* const*, uint64_t n) {
    const std::string s =
        std::string(static_cast<const char*>(ctx->binding)) + "/" + std::to_string(n);
    return xpath_result_string_copy(s.c_str());
}

class FunctionHooks : public functions_test::FunctionsTest {
protected:
    void SetUp() override {
        FunctionsTest::SetUp();
        saved_xslt_ = function_table_install_xslt(nullptr);
        saved_own_ = function_table_install_stylesheet_functions(nullptr);
        saved_key_ = function_table_install_schematron_key(nullptr);
    }
    void TearDown() override {
        function_table_install_xslt(saved_xslt_);
        function_table_install_stylesheet_functions(saved_own_);
        function_table_install_schematron_key(saved_key_);
        FunctionsTest::TearDown();
    }
    // Marks the document as running (NULL: not running), as a transformation does.
    static void mark(MorvaneDocument* d, void* run) {
        function_table_drop_document(d);
        d->running_transform = run;
    }

private:
    FunctionTableFiller saved_xslt_ = nullptr;
    FunctionTableFiller saved_own_ = nullptr;
    XpathFunction saved_key_ = nullptr;
};

TEST_F(FunctionHooks, FillersAddBoundEntriesWhileARunMarksTheDocument) {
    MorvaneDocument* d = parse("<r/>");
    char run[] = "run-1";
    mark(d, run);
    // no hook installed: the run adds nothing
    EXPECT_EQ(eval(d, "run-name()"), "error: Unknown function: run-name");

    EXPECT_EQ(function_table_install_xslt(fill_run), nullptr);
    EXPECT_EQ(function_table_install_stylesheet_functions(fill_own), nullptr);
    mark(d, run);
    EXPECT_EQ(eval(d, "run-name()"), "run-1");
    EXPECT_EQ(eval(d, "f:own()"), "own");

    // the table is rebuilt for the next run, with its binding
    char other[] = "run-2";
    mark(d, other);
    EXPECT_EQ(eval(d, "run-name()"), "run-2");
    // the run over: the functions go with it
    mark(d, nullptr);
    EXPECT_EQ(eval(d, "run-name()"), "error: Unknown function: run-name");

    // installing again replaces and hands back the hook in force
    EXPECT_EQ(function_table_install_xslt(nullptr), fill_run);
    mark(d, run);
    EXPECT_EQ(eval(d, "run-name()"), "error: Unknown function: run-name");
    EXPECT_EQ(eval(d, "f:own()"), "own");
    mark(d, nullptr);
}

TEST_F(FunctionHooks, SchematronKeyGoesThroughItsHook) {
    MorvaneDocument* d = parse("<r/>");
    char keys[] = "keys";
    function_table_drop_document(d);
    d->schematron_keys = keys;
    EXPECT_EQ(eval(d, "key('a', 'b')"),
              "error: key() is not available outside a Schematron validation");
    function_table_install_schematron_key(key_from_binding);
    EXPECT_EQ(eval(d, "key('a', 'b')"), "keys/2");
    function_table_drop_document(d);
    d->schematron_keys = nullptr;
}

// Installs racing with table builds on other threads: every build sees either no hook or the
// whole hook, never a torn one.
TEST_F(FunctionHooks, InstallWhileOtherThreadsBuildTables) {
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> evaluations{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            char run[] = "r";
            MorvaneDocument* d = morvane_parse_string("<r/>", 4, nullptr);
            while (!stop.load()) {
                mark(d, run);
                MorvaneXpathResult* r = morvane_xpath_eval(d, nullptr, "run-name()");
                if (r) {
                    char* s = morvane_xpath_result_string(r);
                    if (!s || std::string(s) != "r") bad.fetch_add(1);
                    morvane_free_string(s);
                }
                morvane_xpath_result_free(r);
                evaluations.fetch_add(1);
            }
            mark(d, nullptr);
            morvane_document_free(d);
            morvane_thread_cleanup();
        });
    }
    for (int i = 0; i < 2000 || evaluations.load() < 3000; ++i)
        function_table_install_xslt(i % 2 ? fill_run : nullptr);
    stop.store(true);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
