// A stylesheet holds far more compiled expressions than the expression cache has slots: each
// handle keeps the program made at its first evaluation, so evaluating it again makes none.
#include <string>
#include <vector>

#include "xpath/api/compiled.h"
#include "xslt/xslt_test_support.h"

namespace {

class ProgramsTest : public xslt_test::XsltTest {};

TEST_F(ProgramsTest, TwoHundredHandlesKeepTheirPrograms) {
    const char kDoc[] = "<r><a>1</a><a>2</a></r>";
    MorvaneDocument* doc = morvane_parse_string(kDoc, sizeof kDoc - 1, nullptr);
    ASSERT_NE(doc, nullptr);
    std::vector<MorvaneXpathCompiled*> handles;
    for (int i = 0; i < 200; ++i) {
        const std::string text = "count(/r/a) + " + std::to_string(i);
        handles.push_back(morvane_xpath_compile(text.c_str()));
        ASSERT_NE(handles.back(), nullptr);
    }
    std::vector<morvane::xpath::XpathProgram*> first;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 200; ++i) {
            MorvaneXpathResult* r = morvane_xpath_compiled_eval(handles[i], doc, nullptr);
            EXPECT_EQ(morvane_xpath_result_number(r), 2.0 + i);
            morvane_xpath_result_free(r);
            morvane::xpath::XpathProgram* p = morvane::xpath::expr_cache_program(handles[i]->entry);
            if (round == 0)
                first.push_back(p);
            else
                EXPECT_EQ(p, first[i]) << "handle " << i << " made a second program";
        }
    }
    int with_program = 0;
    for (auto* p : first) with_program += p != nullptr;
    EXPECT_EQ(with_program, 200);
    for (auto* h : handles) morvane_xpath_compiled_free(h);
    morvane_document_free(doc);
}

} // namespace
