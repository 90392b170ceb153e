// Deep expressions on threads with small stacks (thread pools and some C libraries give 256 KiB
// or less): parsing and evaluating stop with a message before the stack runs out, whatever the
// level counts still allow, and expressions that fit still answer.
#include <pthread.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/xpath_test_support.h"

namespace {

// Runs `body` on a new thread with a stack of `bytes`.
void on_stack_of(std::size_t bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    auto run = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The string value of the evaluation, or "error: " and the document's message.
std::string answer(MorvaneDocument* doc, MorvaneXpathResult* r) {
    if (!r) {
        const char* e = morvane_document_last_error(doc);
        return std::string("error: ") + (e ? e : "");
    }
    char* s = morvane_xpath_result_string(r);
    std::string out = s ? s : "";
    morvane_free_string(s);
    morvane_xpath_result_free(r);
    return out;
}

struct DeepCase {
    const char* name;
    std::string expr;
    const char* want; // the answer when the stack suffices
};

std::vector<DeepCase> deep_cases() {
    const std::string recursion =
        "let $f := function($f, $n) { if ($n = 0) then 0 else 1 + $f($f, $n - 1) } "
        "return $f($f, 1000)";
    return {
        {"recursive inline function", recursion, "1000"},
        {"parentheses", repeat("(", 499) + "1" + repeat(")", 499), "1"},
        {"calls", repeat("abs(", 499) + "1" + repeat(")", 499), "1"},
        {"additions", repeat("(1 + ", 499) + "1" + repeat(")", 499), "500"},
        {"conditions", repeat("if (1) then ", 499) + "1" + repeat(" else 0", 499), "1"},
        {"bindings", repeat("for $x in 1 return ", 499) + "1", "1"},
        {"string calls", repeat("concat('', ", 499) + "1" + repeat(")", 499), "1"},
        {"constructors", "string(" + repeat("element e {", 200) + "1" + repeat("}", 200) + ")",
         "1"},
        {"arrays", repeat("[", 240) + "1" + repeat("]", 240) + repeat("?1", 240), "1"},
    };
}

class SmallStacks : public xpath_test::XpathTest {};

// Each deep case, parsed on the small thread (text evaluation) and parsed on this thread but
// evaluated there (a compiled handle): the answer, or a refusal naming the nesting.
TEST_F(SmallStacks, DeepExpressionsAnswerOrRefuseWithAMessage) {
    for (std::size_t kib : {256, 512}) {
        for (const DeepCase& c : deep_cases()) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(kib) + " KiB");
            MorvaneXpathCompiled* compiled = morvane_xpath_compile(c.expr.c_str());
            ASSERT_NE(compiled, nullptr) << morvane_last_error();
            std::string by_text, by_handle;
            on_stack_of(kib * 1024, [&] {
                MorvaneDocument* doc = morvane_parse_string("<r/>", 4, nullptr);
                by_text = answer(doc, morvane_xpath_eval(doc, nullptr, c.expr.c_str()));
                by_handle = answer(doc, morvane_xpath_compiled_eval(compiled, doc, nullptr));
                morvane_document_free(doc);
                morvane_thread_cleanup();
            });
            morvane_xpath_compiled_free(compiled);
            for (const std::string& got : {by_text, by_handle}) {
                if (got != c.want) {
                    EXPECT_NE(got.find("nested too deeply for the thread's stack"),
                              std::string::npos)
                        << got;
                }
            }
        }
    }
}

// The check reads the stack actually left: expressions well inside it still answer on a small
// stack, and the refusal comes from the stack, not from a count.
TEST_F(SmallStacks, ShallowExpressionsStillAnswer) {
    const DeepCase cases[] = {
        {"recursion",
         "let $f := function($f, $n) { if ($n = 0) then 0 else 1 + $f($f, $n - 1) } "
         "return $f($f, 10)",
         "10"},
        {"parentheses", repeat("(", 20) + "1" + repeat(")", 20), "1"},
        {"calls", repeat("abs(", 20) + "-1" + repeat(")", 20), "1"},
    };
    for (const DeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        on_stack_of(256 * 1024, [&] {
            MorvaneDocument* doc = morvane_parse_string("<r/>", 4, nullptr);
            got = answer(doc, morvane_xpath_eval(doc, nullptr, c.expr.c_str()));
            morvane_document_free(doc);
            morvane_thread_cleanup();
        });
        EXPECT_EQ(got, c.want);
    }
}

// A syntax refusal for want of stack carries the position, like the count's refusal.
TEST_F(SmallStacks, AParseRefusalNamesItsPlace) {
    const std::string expr = repeat("(", 499) + "1" + repeat(")", 499);
    std::string message;
    on_stack_of(256 * 1024, [&] {
        MorvaneXpathCompiled* c = morvane_xpath_compile(expr.c_str());
        message = c ? "compiled" : morvane_last_error();
        morvane_xpath_compiled_free(c);
        morvane_thread_cleanup();
    });
    EXPECT_EQ(message.rfind("XPath expression nested too deeply for the thread's stack (", 0), 0u)
        << message;
    EXPECT_NE(message.find(" at line 1, column "), std::string::npos) << message;
}

} // namespace
