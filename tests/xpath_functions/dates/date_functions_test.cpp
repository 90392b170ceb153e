// Date functions called as callbacks: a missing argument node, the clock held per context, and
// out-of-memory walks over evaluations of each family.
#include <ctime>
#include <string>

#include "function_test_support.h"
#include "support/leak_check.h"
#include "xpath_functions/dates/date_functions.h"
#include "xpath_functions/format_number/format_number.h"

namespace {

using namespace morvane::xpath;

class DateFunctions : public fn_test::ContextTest {
protected:
    void SetUp() override { open("<r d='2024-03-05' t='PT1H'/>"); }
};

TEST_F(DateFunctions, MissingArgumentNode) {
    XpathAstNode* args[2] = {nullptr, nullptr};
    for (XpathFunction f : {date_month_component, date_timezone_component, adjust_date_to_timezone,
                            format_datetime, parse_ietf_date, fn_format_number}) {
        EXPECT_EQ(f(&ctx_, args, 2), nullptr);
        EXPECT_STREQ(ctx_.message, "NULL AST node");
    }
}

// The first clock reading of a context is kept: later calls in the same evaluation agree even
// when the second changes, and the reading is UTC now.
TEST_F(DateFunctions, ClockIsReadOncePerContext) {
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    Result* first = current_datetime(&ctx_, nullptr, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(ctx_.current_time_captured, 1);
    EXPECT_GE(ctx_.current_time, before);
    EXPECT_LE(ctx_.current_time, before + 2);
    ctx_.current_time = 2208988800; // 2040-01-01T00:00:00Z, past 32-bit seconds
    Result* later = current_datetime(&ctx_, nullptr, 0);
    Result* date = current_date(&ctx_, nullptr, 0);
    Result* time = current_time(&ctx_, nullptr, 0);
    ASSERT_TRUE(later && date && time);
    EXPECT_STREQ(later->string, "2040-01-01T00:00:00Z");
    EXPECT_STREQ(date->string, "2040-01-01Z");
    EXPECT_STREQ(time->string, "00:00:00Z");
    for (Result* r : {first, later, date, time}) xpath_result_free(r);
}

TEST_F(DateFunctions, ExhaustedMemoryFailsTheCall) {
    const char* const kExpressions[] = {
        "format-date(/r/@d, '[D01]/[M01]/[Y0001] [DNn] [MNn]')",
        "adjust-dateTime-to-timezone(concat(/r/@d, 'T10:00:00.5Z'), /r/@t)",
        "(month-from-date(/r/@d), hours-from-duration(/r/@t), timezone-from-date(/r/@d))",
        "parse-ietf-date(concat('Wed, 06 Jun 1994 07:29:35 ', 'GMT'))",
        "format-number(-1234567.891, concat('#,##0.00', ';(0)'))",
    };
    for (const char* text : kExpressions) {
        SCOPED_TRACE(text);
        XpathAstNode* tree = parse(text);
        const int64_t walked = morvane_test::walk_every_allocation([&] {
            Result* r = xpath_eval_node(&ctx_, tree);
            xpath_result_free(r);
            return r != nullptr;
        });
        EXPECT_GE(walked, 3); // the argument values, their texts, the result
    }
}

// A picture of a million '[' without a ']' is copied in one pass, not searched once per '['.
TEST_F(DateFunctions, UnclosedBracketsAreCopiedInOnePass) {
    const std::string picture(1000000, '[');
    MorvaneXpathVariableSet* vars = morvane_xpath_variable_set_new();
    ASSERT_NE(vars, nullptr);
    ASSERT_EQ(morvane_xpath_variable_set_string(vars, "p", picture.c_str()), 0);
    MorvaneXpathResult* r =
        morvane_xpath_eval_with_vars(doc_, "string-length(format-date('2024-01-01', $p))", vars);
    ASSERT_NE(r, nullptr) << morvane_document_last_error(doc_);
    EXPECT_EQ(morvane_xpath_result_number(r), 1000000);
    morvane_xpath_result_free(r);
    morvane_xpath_variable_set_free(vars);
}

} // namespace
