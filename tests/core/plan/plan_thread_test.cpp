// A plan is only read by walks: walks on several threads share one plan, and results may be
// released on another thread than the one that made them.
#include <string>
#include <thread>
#include <vector>

#include "plan_test_util.h"

using namespace plan_test;

TEST(PlanThreads, WalksShareOnePlan) {
    std::vector<PlanAttrRow> attrs{attr("id")};
    std::vector<PlanChildRow> kids{child("item", 3, 1), child("rest", 7, -1)};
    std::vector<PlanChildRow> item_kids{child("v", 1, 0, 1), child("t", 5)};
    Plan p({row("r", attrs, kids), row("item", attrs, item_kids, 1)});
    std::string xml = "<r id=\"0\">";
    for (int i = 0; i < 2000; ++i)
        xml += "<item id=\"" + std::to_string(i) + "\"><v>" + std::to_string(i) + "</v>text</item><x/>";
    xml += "</r>";
    std::string want;
    {
        Doc d(xml);
        Result r(p, d);
        want = dump(r.value);
    }
    constexpr int kThreads = 4;
    std::vector<MorvanePlanResult*> results(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            int status = 0;
            for (int round = 0; round < 5; ++round) {
                morvane_plan_result_free(results[t]);
                results[t] = morvane_plan_materialize(xml.data(), xml.size(), p.plan, &status);
            }
        });
    for (std::thread& t : threads) t.join();
    for (MorvanePlanResult* r : results) {
        EXPECT_EQ(dump(r), want);
        morvane_plan_result_free(r); // released on another thread than its maker
    }
}
