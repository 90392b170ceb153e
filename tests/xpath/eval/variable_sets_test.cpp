// Variable sets under the churn of scopes: many variables, taken out and put back in any order,
// are always found by name with their own values, and an expression binding a range variable
// over a large set hands the set back unchanged.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "xpath/eval/sets.h"
#include "xpath/xpath_test_support.h"

namespace {

std::string numbered(char letter, uint64_t i) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%c%llu", letter, static_cast<unsigned long long>(i));
    return buffer;
}

using morvane::xpath::ValueType;
using morvane::xpath::XpathVariable;

// Every name the model holds is found with its value; names it lacks are not found; the
// set's count agrees.
void expect_same(const MorvaneXpathVariableSet* set, const std::map<std::string, double>& model,
                 int names) {
    ASSERT_EQ(set->count, model.size());
    for (int i = 0; i < names; ++i) {
        const std::string name = numbered('v', i);
        const XpathVariable* v = morvane::xpath::xpath_variable_set_find(set, name.c_str());
        const auto it = model.find(name);
        if (it == model.end()) {
            EXPECT_EQ(v, nullptr) << name;
            continue;
        }
        ASSERT_NE(v, nullptr) << name;
        EXPECT_STREQ(v->name, name.c_str());
        EXPECT_EQ(v->value.number, it->second) << name;
    }
}

TEST(VariableSetsTest, RandomPutsRemovesAndDetachesKeepEveryNameFindable) {
    constexpr int kNames = 600;
    MorvaneXpathVariableSet* set = morvane::xpath::variable_set_new();
    ASSERT_NE(set, nullptr);
    std::map<std::string, double> model;
    struct Aside {
        XpathVariable* variable;
        std::string name;
        double value;
    };
    std::vector<Aside> aside; // detached, put back newest first as scopes do
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
        const std::string name = numbered('v', random() % kNames);
        switch (random() % 4) {
        case 0: { // put or reassign
            XpathVariable* v =
                morvane::xpath::xpath_variable_set_put(set, name.c_str(), ValueType::number);
            ASSERT_NE(v, nullptr);
            v->value.number = step;
            model[name] = step;
            break;
        }
        case 1: // remove
            EXPECT_EQ(morvane::xpath::xpath_variable_set_remove(set, name.c_str()),
                      model.erase(name) == 1);
            break;
        case 2: { // detach, as a scope that shadows the name
            XpathVariable* v = morvane::xpath::xpath_variable_set_detach(set, name.c_str());
            ASSERT_EQ(v != nullptr, model.count(name) == 1) << name;
            if (!v) break;
            aside.push_back(Aside{v, name, model[name]});
            model.erase(name);
            break;
        }
        default: // the newest scope ends: its own binding goes, the outer one comes back
            if (aside.empty()) break;
            morvane::xpath::xpath_variable_set_remove(set, aside.back().name.c_str());
            model.erase(aside.back().name);
            morvane::xpath::xpath_variable_set_reattach(set, aside.back().variable);
            model[aside.back().name] = aside.back().value;
            aside.pop_back();
            break;
        }
        if (step % 997 == 0) expect_same(set, model, kNames);
    }
    expect_same(set, model, kNames);
    for (const Aside& a : aside) { // put back so that the set frees them
        morvane::xpath::xpath_variable_set_remove(set, a.name.c_str());
        morvane::xpath::xpath_variable_set_reattach(set, a.variable);
    }
    morvane::xpath::variable_set_free(set);
}

// A name bound again takes back its removed record: it starts with the new type's default value,
// whatever the old one held, and a name never bound before gets a record of its own.
TEST(VariableSetsTest, RebindingANameStartsFromTheNewTypesDefault) {
    using morvane::xpath::xpath_variable_set_put;
    using morvane::xpath::xpath_variable_set_remove;
    MorvaneXpathVariableSet* set = morvane::xpath::variable_set_new();
    ASSERT_NE(set, nullptr);
    // more names than the set keeps aside, so that the oldest removed records are released
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 12; ++i) {
            const std::string name = numbered('s', i);
            XpathVariable* v = xpath_variable_set_put(set, name.c_str(), ValueType::string);
            ASSERT_NE(v, nullptr);
            EXPECT_STREQ(v->value.string, "");
            ASSERT_TRUE(morvane::xpath::xpath_variable_assign_string(v, "held"));
        }
        for (int i = 0; i < 12; ++i) {
            const std::string name = numbered('s', i);
            ASSERT_TRUE(xpath_variable_set_remove(set, name.c_str()));
            EXPECT_EQ(morvane::xpath::xpath_variable_set_find(set, name.c_str()), nullptr);
        }
        for (int i = 11; i >= 0; --i) {
            const std::string name = numbered('s', i);
            XpathVariable* v = xpath_variable_set_put(set, name.c_str(),
                                                      i % 2 ? ValueType::number : ValueType::nodeset);
            ASSERT_NE(v, nullptr);
            EXPECT_STREQ(v->name, name.c_str());
            if (i % 2)
                EXPECT_NE(v->value.number, v->value.number); // NaN
            else
                EXPECT_EQ(v->value.nodes, nullptr);
            EXPECT_EQ(morvane::xpath::xpath_variable_set_find(set, name.c_str()), v);
            ASSERT_TRUE(xpath_variable_set_remove(set, name.c_str()));
        }
    }
    XpathVariable* fresh = xpath_variable_set_put(set, "other", ValueType::boolean);
    ASSERT_NE(fresh, nullptr);
    EXPECT_STREQ(fresh->name, "other");
    EXPECT_EQ(fresh->value.boolean, 0);
    morvane::xpath::variable_set_free(set);
}

class VariableSetsEvalTest : public xpath_test::DocumentTest {};

TEST_F(VariableSetsEvalTest, RangeVariablesShadowOneOfManyAndGiveItBack) {
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(morvane_xpath_variable_set_number(vars, numbered('g', i).c_str(), i), 0);
    static const struct {
        const char* expr;
        double want;
    } kCases[] = {
        {"$g0 + $g999", 999},
        {"sum(for $g500 in (1, 2) return $g500) + $g500", 503},
        {"let $g3 := 10, $g4 := $g3 + $g4 return $g3 + $g4", 24},
        {"(some $g7 in (1) satisfies $g7 = 1) and $g7 = 7", 1},
        {"$g3 + $g4 + $g7 + $g500", 514},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expr);
        MorvaneXpathResult* r = morvane_xpath_eval_with_vars(doc, c.expr, vars);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(morvane_xpath_result_number(r), c.want);
        morvane_xpath_result_free(r);
    }
}

} // namespace
