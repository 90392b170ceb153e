// Shared by the function library's unit tests: a parsed document with an evaluation context at
// its document node, and parsed argument expressions to hand to callbacks and readers; and a
// document with a directory of files of its own, for the functions that read files.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "xpath/cache/expression_cache.h"
#include "xpath/eval/context.h"
#include "xpath/syntax/parser.h"

namespace fn_test {

class ContextTest : public testing::Test {
protected:
    void open(const std::string& markup) {
        int status = 0;
        doc_ = morvane_parse_string(markup.data(), markup.size(), &status);
        ASSERT_NE(doc_, nullptr) << markup;
        morvane::xpath::xpath_context_init(&ctx_, doc_, morvane::xpath::xpath_document_node(doc_));
    }
    void TearDown() override {
        for (morvane::xpath::XpathAstNode* t : trees_) morvane::xpath::xpath_ast_free(t);
        trees_.clear();
        if (doc_) {
            morvane::xpath::xpath_context_release(&ctx_);
            morvane_document_free(doc_);
        }
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
    }
    // The tree of an expression, released with the test.
    morvane::xpath::XpathAstNode* parse(const std::string& text) {
        morvane::xpath::XpathParser* p = morvane::xpath::xpath_parser_new(text.data(), text.size());
        morvane::xpath::XpathAstNode* t = p ? morvane::xpath::xpath_parse(p) : nullptr;
        morvane::xpath::xpath_parser_free(p);
        EXPECT_NE(t, nullptr) << text;
        trees_.push_back(t);
        return t;
    }
    // Out-of-memory walk over one evaluation of `text` at the document node; the documents the
    // call made (kept by the context, list and all) and the ones doc() loaded (kept by the
    // document) go after each attempt, so every attempt starts alike. Returns the walk's length.
    int64_t walk_kept_documents(const std::string& text) {
        morvane::xpath::XpathAstNode* tree = parse(text);
        return morvane_test::walk_every_allocation([&] {
            morvane::xpath::Result* r = morvane::xpath::xpath_eval_node(&ctx_, tree);
            morvane::xpath::xpath_result_free(r);
            morvane_test::FailurePause pause;
            for (auto* list : {&ctx_.made_documents, &doc_->loaded_documents}) {
                for (MorvaneDocument* d : *list) {
                    d->owner = nullptr;
                    morvane_document_free(d);
                }
                std::remove_reference_t<decltype(*list)>().swap(*list);
            }
            return r != nullptr;
        });
    }

    MorvaneDocument* doc_ = nullptr;
    morvane::xpath::XpathContext ctx_{};
    std::vector<morvane::xpath::XpathAstNode*> trees_;
};

// A document `<r/>` to evaluate on, and a directory of this test's own (named after `tag`, the
// run's seed and the test) for the files it writes; both go at the end of the test.
class FileTest : public testing::Test {
protected:
    explicit FileTest(const char* tag) : tag_(tag) {}
    void SetUp() override {
        const testing::UnitTest* u = testing::UnitTest::GetInstance();
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("morvane_") + tag_ + "_" + std::to_string(u->random_seed()) + "_" +
                u->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        int status = 0;
        doc_ = morvane_parse_string("<r/>", 4, &status);
        ASSERT_NE(doc_, nullptr);
    }
    void TearDown() override {
        morvane_document_free(doc_);
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Writes `bytes` to the file `name` of the directory; returns its path.
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    const char* tag_;
    std::filesystem::path dir_;
    MorvaneDocument* doc_ = nullptr;
};

} // namespace fn_test
