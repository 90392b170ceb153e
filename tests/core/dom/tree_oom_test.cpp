// Out-of-memory paths of tree changes, copies and readers: every allocation of a sequence of
// calls fails in turn; a failed call reports it and leaves the tree as it was, and nothing leaks.
// The walk ends at the number of allocations the whole sequence makes.
#include <string>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "tree_fixture.h"

using namespace morvane;
using tree_fixture::build;
using tree_fixture::build_root;
using tree_fixture::check_links;
using tree_fixture::document_node;
using tree_fixture::dump;

TEST(TreeOutOfMemory, FailedCallsLeaveTheTreeUnchanged) {
    // Big enough that copies and texts need fresh arena blocks.
    std::string markup("<s xmlns:p=\"urn:p\">");
    for (int i = 0; i < 300; ++i)
        markup.append("<p:k p:a=\"v").append(std::to_string(i)).append("\">text<!--c--></p:k>");
    markup.append("</s>");
    const std::string long_text(20000, 't');
    const std::string long_name = std::string(5000, 'q') + ":" + std::string(5000, 'n');

    for (int64_t n = 0;; ++n) {
        SCOPED_TRACE(n);
        MorvaneDocument* a = morvane_document_create();
        MorvaneDocument* b = morvane_document_create();
        ASSERT_TRUE(a && b);
        MorvaneElement* r = build_root(a, "<r><x/>1<y/>2</r>");
        MorvaneElement* x = morvane_element_child(r, 0);
        MorvaneElement* src = build(b, markup);
        MorvaneElement* inner = morvane_element_child(src, 7);
        MorvaneNode* comment = morvane_comment_node_create(b, "foreign");
        const std::string b_before = dump(src);

        bool all = true;
        auto step = [&](const char* what, auto call) {
            SCOPED_TRACE(what);
            const std::string before = dump(r);
            if (call()) return;
            all = false;
            EXPECT_EQ(dump(r), before);
        };
        const int64_t allocations_before = morvane_test::total_allocations();
        morvane_test::set_fail_after(n);
        step("append foreign", [&] { return morvane_element_append_child(r, src) == 0; });
        step("prepend foreign", [&] { return morvane_element_prepend_child(x, inner) == 0; });
        step("insert foreign comment",
             [&] { return morvane_element_insert_before(element_last_child(r), comment) == 0; });
        step("append copy", [&] { return morvane_element_append_copy(x, inner) != nullptr; });
        step("insert copy", [&] { return morvane_element_insert_copy_after(x, src) != nullptr; });
        step("set text", [&] { return morvane_element_set_text(x, long_text.c_str()) == 0; });
        step("set name", [&] { return morvane_element_set_name(x, long_name.c_str()) == 0; });
        step("create child",
             [&] { return morvane_element_create_child(r, long_name.c_str() + 5001) != nullptr; });
        step("child by index", [&] { return morvane_element_child(r, 1) != nullptr; });
        step("text", [&] { return morvane_element_text(r)[0] != '\0'; });
        MorvaneDocument* whole = morvane_document_copy(a);
        if (!whole) all = false;
        morvane_test::set_fail_after(-1);
        const int64_t allocations = morvane_test::total_allocations() - allocations_before;

        ASSERT_NO_FATAL_FAILURE(check_links(r));
        EXPECT_EQ(dump(src), b_before);
        if (whole) {
            EXPECT_EQ(dump(whole->root), dump(r));
        }
        morvane_document_free(whole);
        morvane_document_free(b);
        if (all) {
            EXPECT_EQ(std::string(morvane_element_name(x)), std::string(5000, 'n'));
            EXPECT_EQ(morvane_element_child_count(r), 5u);
        }
        morvane_document_free(a);
        if (all) {
            // The first run with every call succeeding is the one given all the allocations
            // the calls make: every shorter budget failed one of them, visibly.
            EXPECT_EQ(n, allocations);
            EXPECT_GE(n, 10);
            break;
        }
        ASSERT_LT(n, 100000);
    }
}
