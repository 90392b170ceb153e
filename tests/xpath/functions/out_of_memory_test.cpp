// Every allocation of an evaluation of each core function fails once in turn: the evaluation
// fails and leaves nothing behind; no function turns a memory failure into an answer.
#include <string>

#include <gtest/gtest.h>

#include "functions/functions_test_support.h"
#include "support/leak_check.h"
#include "xpath/values/convert.h"
#include "xpath/values/result.h"

namespace {

class FunctionsOutOfMemory : public functions_test::FunctionsTest {};

// A string, boolean or number result as text, read without the library allocating (so that
// reading back takes no part in the walk).
std::string read_in_place(const MorvaneXpathResult* r) {
    using morvane::xpath::ResultType;
    switch (r->type) {
    case ResultType::string:
        return r->string ? r->string : "";
    case ResultType::boolean:
        return r->boolean ? "true" : "false";
    case ResultType::number: {
        if (r->exact_integer_flag) return std::to_string(r->exact_integer);
        char buf[64];
        return std::string(buf, morvane::xpath::number_to_text(r->number, buf));
    }
    default:
        return "(node-set)";
    }
}

TEST_F(FunctionsOutOfMemory, EveryFailureIsReported) {
    MorvaneDocument* d = parse("<r xmlns:p='urn:p' xml:lang='en'><p:e id='a' x='1'>PT1H</p:e>"
                               "<e id='b'>PT30M</e></r>");
    ASSERT_NE(d, nullptr);
    const struct {
        const char* expr;
        const char* want;
        int64_t allocations; // at least this many in one evaluation (0: perhaps none)
    } cases[] = {
        {"translate(string(/r), 'PTHM', 'pthm')", "pt1hpt30m", 4},
        {"translate(string(/r), '\xC3\xA9PT', 'xy')", "y1Hy30M", 4},
        {"count(id('b a'))", "2", 4},
        {"sum(/r/*)", "PT1H30M", 4},
        {"sum(/r/*/@x, 0)", "1", 4},
        {"name(/r/*[1])", "p:e", 2},
        {"normalize-space(concat(' a ', /r, ' '))", "a PT1HPT30M", 4},
        {"contains(concat(/r, /r, /r, /r), concat(/r, /r, 'P'))", "true", 10},
        {"string-join(//@id, ',')", "a,b", 8},
        {"substring-after(string(/r), 'H')", "PT30M", 4},
        {"upper-case(/r)", "PT1HPT30M", 2},
        {"lang('EN')", "true", 0},
        {"round(1.25, 1)", "1.3", 0},
        {"deep-equal(/r/*[1], /r/*[2])", "false", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        ASSERT_EQ(eval(d, c.expr, "/r"), c.want);
        MorvaneXpathResult* at = morvane_xpath_eval(d, nullptr, "/r");
        MorvaneNode* r = morvane_xpath_result_get_node(at, 0);
        morvane_xpath_result_free(at);
        const int64_t walked = morvane_test::walk_every_allocation([&] {
            MorvaneXpathResult* got = morvane_xpath_eval(d, r, c.expr);
            if (!got) return false;
            EXPECT_EQ(read_in_place(got), c.want) << "a failed allocation changed the answer";
            morvane_xpath_result_free(got);
            return true;
        });
        EXPECT_GE(walked, c.allocations);
    }
}

// A failed allocation must not hand a record back to the thread's record pools twice: the next
// two requests would share it. Draining the pools after every step (as morvane_thread_cleanup
// does) turns such a double release into a double free, which the walk then meets at once.
TEST_F(FunctionsOutOfMemory, FailuresReleaseEachRecordOnce) {
    MorvaneDocument* d = parse("<r><e id='a'>x</e><e id='b'>y</e></r>");
    ASSERT_NE(d, nullptr);
    const struct {
        const char* expr;
        const char* want;
    } cases[] = {
        {"string(map{'a':map{'b':'v'}}?a?b)", "v"},
        {"string(function($x){$x}('f'))", "f"},
        {"string-join(for-each(('p','q'), function($x){$x}), ',')", "p,q"},
        {"count(id('b a'))", "2"},
        {"string(array{'m','n'}?2)", "n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        ASSERT_EQ(eval(d, c.expr, "/r"), c.want);
        morvane_thread_cleanup();
        const int64_t walked = morvane_test::walk_every_allocation([&] {
            MorvaneXpathResult* got = morvane_xpath_eval(d, nullptr, c.expr);
            const bool ok = got && read_in_place(got) == c.want;
            morvane_xpath_result_free(got);
            morvane_thread_cleanup();
            return ok;
        });
        EXPECT_GE(walked, 4);
    }
}

} // namespace
