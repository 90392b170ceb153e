// One compiled Schematron schema serving validations on eight threads at once: each thread
// validates its own documents (valid ones, ones whose asserts fail, ones whose reports fire)
// again and again, and every SVRL report must equal, byte for byte, the report a single thread
// wrote before the threads started (the ThreadSanitizer stage runs this test too). A rule's
// let is evaluated at each node it fires on, so its values are bound per validation.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/cache/expression_cache.h"

namespace {

const char kSchema[] =
    "<sch:schema xmlns:sch='http://purl.oclc.org/dsdl/schematron'>"
    "<sch:let name='limit' value='3'/>"
    "<sch:key name='item' match='item' use='@id'/>"
    "<sch:pattern><sch:rule context='order'>"
    "<sch:let name='total' value='sum(item/@price)'/>"
    "<sch:assert test='@id'>an order has an id</sch:assert>"
    "<sch:assert test='count(item) &lt;= $limit'>at most <sch:value-of select='$limit'/> items"
    "</sch:assert>"
    "<sch:report test='$total &gt; 100'>large order <sch:value-of "
    "select='@id'/> of <sch:value-of select='$total'/></sch:report></sch:rule>"
    "<sch:rule context='ref'><sch:assert test=\"key('item', @to)\">ref <sch:value-of "
    "select='@to'/> names an item</sch:assert></sch:rule></sch:pattern></sch:schema>";

// Eight documents per thread, each thread's set its own (the ids carry the thread's number).
std::vector<std::string> documents_of(int thread) {
    const std::string t = std::to_string(thread);
    std::vector<std::string> out;
    for (int i = 0; i < 8; ++i) {
        const std::string n = t + "-" + std::to_string(i);
        switch (i % 4) {
        case 0: // valid
            out.push_back("<orders><order id='o" + n + "'><item id='i" + n +
                          "' price='5'/></order><ref to='i" + n + "'/></orders>");
            break;
        case 1: // no id, too many items, a ref to nothing
            out.push_back("<orders><order><item price='1'/><item/><item/><item id='x" + n +
                          "'/></order><ref to='nothing" + n + "'/></orders>");
            break;
        case 2: // a report fires, no assert
            out.push_back("<orders><order id='big" + n + "'><item id='a" + n +
                          "' price='90'/><item price='" + std::to_string(20 + i) +
                          "'/></order></orders>");
            break;
        default: // both
            out.push_back("<orders><order id='both" + n + "'><item price='200'/><item/>"
                          "<item/><item/><item/></order></orders>");
        }
    }
    return out;
}

std::string report_of(const MorvaneSchematron* schema, const std::string& text) {
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), nullptr);
    MorvaneDocument* svrl = doc ? morvane_schematron_validate(schema, doc) : nullptr;
    char* s = svrl ? morvane_document_serialize(svrl, nullptr) : nullptr;
    std::string out = s ? s : "(no report)";
    morvane_free_string(s);
    morvane_document_free(svrl);
    morvane_document_free(doc);
    return out;
}

TEST(SchematronThreads, EightThreadsShareOneSchema) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    int status = 0;
    MorvaneSchematron* schema =
        morvane_schematron_parse(kSchema, sizeof kSchema - 1, &status);
    ASSERT_NE(schema, nullptr) << morvane_last_error();

    // the single-thread reports; the set must hold passes, failed asserts and fired reports
    std::vector<std::vector<std::string>> texts(kThreads), want(kThreads);
    int failed = 0, reported = 0, clean = 0;
    for (int t = 0; t < kThreads; ++t) {
        texts[t] = documents_of(t);
        for (const std::string& text : texts[t]) {
            want[t].push_back(report_of(schema, text));
            const std::string& r = want[t].back();
            ASSERT_NE(r, "(no report)");
            const bool f = r.find("failed-assert") != std::string::npos;
            const bool s = r.find("successful-report") != std::string::npos;
            failed += f;
            reported += s;
            clean += !f && !s;
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(reported, 0);
    EXPECT_GT(clean, 0);

    // per thread: the first round and document whose report differs, with what it got
    std::vector<std::string> first_difference(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t d = 0; d < texts[t].size(); ++d) {
                    const std::string got = report_of(schema, texts[t][d]);
                    if (got != want[t][d] && first_difference[t].empty())
                        first_difference[t] = "round " + std::to_string(round) + ", document " +
                                              std::to_string(d) + ": " + got;
                }
            }
            morvane_thread_cleanup();
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(first_difference[t], "") << "thread " << t;
    morvane_schematron_free(schema);
    morvane::xpath::expr_cache_drop_unused();
    morvane_thread_cleanup();
}

} // namespace
