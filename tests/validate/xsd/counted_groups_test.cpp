// Bounded repetitions of groups: a counter on a loop, not copies of the group. Compile memory
// and work do not grow with the bound, nested bounds give the verdicts the bounds say, and a
// model that is still too large refuses its schema instead of refusing valid documents.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiled_schema.h"
#include "morvane.h"
#include "schema_cases.h"
#include "validate/xsd/validation.h"

using namespace validate_cases;

namespace {

struct Schema : xsd_test::CompiledSchema {
    explicit Schema(const std::string& text) : CompiledSchema(schema_text(text, "")) {}
};

// The largest number of bytes held at once through the thread's memory hooks while `run`
// runs (each block carries its size in a header).
struct PeakMeter {
    static thread_local std::size_t live;
    static thread_local std::size_t peak;
    static void* alloc(size_t n) {
        auto* p = static_cast<std::size_t*>(std::malloc(n + 16));
        if (!p) return nullptr;
        *p = n;
        live += n;
        if (live > peak) peak = live;
        return reinterpret_cast<char*>(p) + 16;
    }
    static void release(void* q) {
        if (!q) return;
        auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - 16);
        live -= *p;
        std::free(p);
    }
    template <class F>
    static std::size_t measure(F run) {
        live = 0;
        peak = 0;
        const MorvaneAllocFn saved_alloc = morvane_get_memory_allocation_function();
        const MorvaneFreeFn saved_free = morvane_get_memory_deallocation_function();
        morvane_set_memory_management_functions(&alloc, &release);
        run();
        morvane_set_memory_management_functions(saved_alloc, saved_free);
        return peak;
    }
};
thread_local std::size_t PeakMeter::live = 0;
thread_local std::size_t PeakMeter::peak = 0;

std::string repeated_choice(const std::string& max) {
    return schema_text("<xs:element name='r'><xs:complexType><xs:sequence maxOccurs='" + max +
                           "'><xs:choice><xs:element name='a'/><xs:element name='b'/></xs:choice>"
                           "</xs:sequence></xs:complexType></xs:element>",
                       "");
}

// Compile peak memory and automaton size, the schema compiled and freed inside the meter.
struct CompileCost {
    std::size_t peak = 0;
    uint32_t states = 0;
};

CompileCost compile_cost(const std::string& text) {
    CompileCost cost;
    cost.peak = PeakMeter::measure([&] {
        int32_t status = 99;
        MorvaneXsd* xsd = morvane_xsd_compile(text.data(), text.size(), &status);
        EXPECT_EQ(status, 0);
        for (const morvane::validate::XsdComplexType* t = xsd ? xsd->complex_types : nullptr; t;
             t = t->next)
            cost.states += morvane::validate::xsd_content_model_states(t->model);
        morvane_xsd_free(xsd);
    });
    return cost;
}

TEST(XsdCountedGroups, CompileCostDoesNotGrowWithTheBound) {
    const CompileCost small = compile_cost(repeated_choice("10"));
    const CompileCost large = compile_cost(repeated_choice("100000"));
    ASSERT_GT(small.peak, 0u);
    const double memory = static_cast<double>(large.peak) / static_cast<double>(small.peak);
    const double states = static_cast<double>(large.states) / static_cast<double>(small.states);
    RecordProperty("memory_growth", std::to_string(memory));
    RecordProperty("state_growth", std::to_string(states));
    EXPECT_LE(memory, 1.5) << small.peak << " -> " << large.peak << " bytes";
    EXPECT_LE(states, 1.5) << small.states << " -> " << large.states << " states";
}

std::string children(std::size_t n) {
    std::string out = "<r>";
    out.reserve(n * 4 + 8);
    for (std::size_t i = 0; i < n; ++i) out += i % 3 ? "<a/>" : "<b/>";
    return out + "</r>";
}

// 1000 x 1000 iterations of a one-child choice: up to 1,000,000 children.
TEST(XsdCountedGroups, NestedBoundsCount) {
    Schema s("<xs:element name='r'><xs:complexType><xs:sequence maxOccurs='1000'>"
             "<xs:sequence maxOccurs='1000'><xs:choice><xs:element name='a'/>"
             "<xs:element name='b'/></xs:choice></xs:sequence></xs:sequence></xs:complexType>"
             "</xs:element>");
    EXPECT_EQ(s.validate(children(5000)), "valid");
    // the 1,000,001st child is one too many
    const std::string over = s.validate(children(1000002));
    EXPECT_NE(over.find("children do not match the content model (at 'a')"), std::string::npos)
        << over;
}

// The work of a match grows with the children, not with the bounds' product: the pruned
// configurations stay few.
TEST(XsdCountedGroups, MatchWorkIsLinearInTheChildren) {
    Schema s("<xs:element name='r'><xs:complexType><xs:sequence maxOccurs='1000'>"
             "<xs:sequence minOccurs='2' maxOccurs='1000'><xs:choice><xs:element name='a'/>"
             "<xs:element name='b'/></xs:choice></xs:sequence></xs:sequence></xs:complexType>"
             "</xs:element>");
    const morvane::validate::XsdComplexType* type = s.xsd->complex_types;
    ASSERT_NE(type, nullptr);
    auto steps = [&](std::size_t n) {
        std::vector<std::string_view> names(n, "a");
        morvane::validate::XsdMatchScratch* scratch = morvane::validate::xsd_match_scratch_new();
        EXPECT_EQ(morvane::validate::xsd_match_content(s.xsd, type, nullptr, names.data(),
                                                       nullptr, n, scratch),
                  1);
        const uint64_t made = morvane::validate::xsd_match_steps(scratch);
        morvane::validate::xsd_match_scratch_free(scratch);
        return made;
    };
    const uint64_t small = steps(2000);
    const uint64_t large = steps(20000);
    RecordProperty("step_growth_10x_children",
                   std::to_string(static_cast<double>(large) / static_cast<double>(small)));
    EXPECT_LE(large, small * 15) << small << " -> " << large;
}

// A counted group keeps the verdicts of the group written out: minOccurs 3, maxOccurs 5, and
// counted groups beside and inside plain ones.
TEST(XsdCountedGroups, VerdictsOfBoundedGroups) {
    Schema s("<xs:element name='r'><xs:complexType><xs:sequence minOccurs='3' maxOccurs='5'>"
             "<xs:element name='a'/><xs:element name='b' minOccurs='0'/></xs:sequence>"
             "</xs:complexType></xs:element>"
             "<xs:element name='m'><xs:complexType><xs:sequence>"
             "<xs:choice minOccurs='6' maxOccurs='7'><xs:element name='a'/>"
             "<xs:sequence><xs:element name='b'/><xs:element name='c'/></xs:sequence>"
             "</xs:choice><xs:element name='d' minOccurs='0'/></xs:sequence></xs:complexType>"
             "</xs:element>"
             "<xs:element name='n'><xs:complexType><xs:sequence minOccurs='6' maxOccurs='6'>"
             "<xs:element name='a' minOccurs='0'/></xs:sequence></xs:complexType>"
             "</xs:element>");
    static const struct {
        const char* element;
        const char* children; // one letter per child
        int want;
    } kCases[] = {
        {"r", "aa", 0},       {"r", "aaa", 1},       {"r", "abaab", 1},    {"r", "aaaaa", 1},
        {"r", "ababababab", 1}, {"r", "aaaaaa", 0},  {"r", "abb", 0},      {"r", "", 0},
        {"m", "aaaaa", 0},     {"m", "aaaaaa", 1},      {"m", "abcaaaaad", 1}, {"m", "bcbcbcbcbcbc", 1},
        {"m", "aaaaaaad", 1},  {"m", "aaaaaaaa", 0},    {"m", "aaaaaad", 1},   {"m", "abcaaad", 0},
        {"m", "aaaaaaadd", 0}, {"m", "aaaaabd", 0},
        {"n", "", 1},         {"n", "aaaaaa", 1},    {"n", "aaaaaaa", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.element) + " with " + c.children);
        std::vector<std::string> storage;
        for (const char* p = c.children; *p; ++p) storage.emplace_back(1, *p);
        std::vector<const char*> names;
        for (const std::string& n : storage) names.push_back(n.c_str());
        EXPECT_EQ(morvane_xsd_content_valid(s.xsd, c.element, names.data(), nullptr, names.size()),
                  c.want);
    }
}

// Small bounds are written out; nested deep enough, that passes the automaton's limit, and the
// compile says so instead of refusing documents later.
TEST(XsdCountedGroups, ModelPastTheLimitRefusesTheSchema) {
    std::string open, close;
    for (int i = 0; i < 12; ++i) {
        open += "<xs:sequence minOccurs='4' maxOccurs='4'>";
        close += "</xs:sequence>";
    }
    const std::string text = schema_text("<xs:complexType name='deep'>" + open +
                                             "<xs:element name='a'/>" + close +
                                             "</xs:complexType>",
                                         "");
    int32_t status = 0;
    MorvaneXsd* xsd = morvane_xsd_compile(text.data(), text.size(), &status);
    EXPECT_EQ(status, -2);
    ASSERT_NE(morvane_xsd_error(xsd), nullptr);
    EXPECT_STREQ(morvane_xsd_error(xsd), "content model of type 'deep' exceeds 262144 states");
    morvane_xsd_free(xsd);
}

} // namespace
