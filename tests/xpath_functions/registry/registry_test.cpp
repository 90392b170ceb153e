// The library's rows in a function table: order, arity bounds, shared callbacks, and what a
// second registration and earlier rows of the same name come to.
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/heap.h"
#include "support/leak_check.h"
#include "xpath/functions/function_table.h"
#include "xpath_functions/constructors/constructors.h"

using namespace morvane;
using namespace morvane::xpath;

namespace {

// The order in which function_table_add_builtins is expected to enter the core functions, ahead of
// every library row; the first test compares the whole name list against this order, so a change
// in entry order here must match the table's.
const char* const kCoreNames[] = {"last",
                                  "position",
                                  "string",
                                  "concat",
                                  "starts-with",
                                  "ends-with",
                                  "deep-equal",
                                  "contains",
                                  "substring",
                                  "substring-before",
                                  "substring-after",
                                  "string-length",
                                  "normalize-space",
                                  "translate",
                                  "upper-case",
                                  "lower-case",
                                  "string-join",
                                  "boolean",
                                  "not",
                                  "true",
                                  "false",
                                  "lang",
                                  "number",
                                  "sum",
                                  "floor",
                                  "ceiling",
                                  "round",
                                  "count",
                                  "id"};
// The three name functions, expected after the library rows at the very end of the builtin table.
const char* const kTailNames[] = {"local-name", "namespace-uri", "name"};

// Owns one FunctionTable from the runtime heap and hands it to function_table_free on destruction;
// copying is deleted so two owners never free the same table.
class Table {
public:
    Table() {
        // Every field gets a value here, before any function_table_* call reads the table, so each
        // test starts from a table with no rows.
        t_ = static_cast<FunctionTable*>(heap_alloc(sizeof(FunctionTable)));
        *t_ = FunctionTable{nullptr, 0, 0, nullptr, 0, false};
    }
    ~Table() { function_table_free(t_); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    FunctionTable* operator->() const { return t_; }
    FunctionTable* get() const { return t_; }
    // Copies the row names in table order, so tests can check order and duplicates, not just
    // membership.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (uint64_t i = 0; i < t_->count; ++i) out.push_back(t_->entries[i].name);
        return out;
    }

private:
    FunctionTable* t_;
};

// A callback no library row uses, so the replacement test can tell whether a row's callback was
// overwritten.
Result* other_callback(XpathContext*, XpathAstNode* const*, uint64_t) noexcept {
    return nullptr;
}

// The library's rows, as function_table_add_xpath3 enters them into an empty table.
std::vector<std::string> library_names() {
    // Building the expected order from the library itself, in a fresh table, keeps the tests free
    // of a hand-kept list of library names.
    Table library;
    function_table_add_xpath3(library.get());
    return library.names();
}

TEST(FunctionRegistry, BuiltinsHoldTheLibraryBetweenCoreAndNameFunctions) {
    Table t;
    function_table_add_builtins(t.get());
    // the core functions first, then the library in its own order, then the three name
    // functions, each name once
    std::vector<std::string> want(std::begin(kCoreNames), std::end(kCoreNames));
    // The expected list is the core names, then the library's own order, then the name functions;
    // comparing whole vectors also catches a row moved within the library.
    const std::vector<std::string> library = library_names();
    want.insert(want.end(), library.begin(), library.end());
    want.insert(want.end(), std::begin(kTailNames), std::end(kTailNames));
    EXPECT_EQ(t.names(), want);

    // bounds of rows from each family, found by name
    const struct {
        const char* name;
        int32_t min, max;
    } marks[] = {
        {"exists", 1, 1},
        {"collection", 0, 1},
        {"function-lookup", 2, 2},
        {"math:sqrt", 1, 1},
        {"document-uri", 0, 1},
        {"static-base-uri", 0, 0},
        {"math:pi", 0, 0},
        {"round-half-to-even", 1, 2},
        {"QName", 2, 2},
        {"xs:date", 1, 1},
        {"xs:dateTime", 1, 1},
        {"xs:time", 1, 1},
        {"xs:QName", 1, 2},
        {"xs:gDay", 1, 1},
        {"format-dateTime", 2, 5},
        {"hours-from-duration", 1, 1},
        {"matches", 2, 3},
        {"replace", 3, 4},
        {"tokenize", 1, 3},
        {"map:get", 2, 2},
        {"array:remove", 2, 2},
        {"serialize", 1, 2},
    };
    // Each family is checked by name, so a row that moves elsewhere in the table still passes as
    // long as its bounds hold.
    for (const auto& m : marks) {
        SCOPED_TRACE(m.name);
        const FunctionEntry* e = function_table_find(t.get(), m.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->min_arity, m.min);
        EXPECT_EQ(e->max_arity, m.max);
    }
    const std::vector<std::string> names = t.names();
    // The set is smaller than the list exactly when some name appears twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size())
        << "a name registered twice";
    for (const std::string& name : library) {
        SCOPED_TRACE(name);
        const FunctionEntry* e = function_table_find(t.get(), name);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e->callback, nullptr);
        EXPECT_EQ(e->binding, nullptr);
        EXPECT_GE(e->max_arity, e->min_arity); // no library row is unbounded
    }
}

TEST(FunctionRegistry, NamesThatShareACallback) {
    Table t;
    function_table_add_xpath3(t.get());
    // Returns null for an absent name after recording a failure, so the comparisons below fail
    // instead of reading through a null entry.
    auto callback = [&](const char* name) {
        const FunctionEntry* e = function_table_find(t.get(), name);
        EXPECT_NE(e, nullptr) << name;
        return e ? e->callback : nullptr;
    };
    // Related type names can share one constructor: xs:string and xs:anyURI give the same
    // callback.
    EXPECT_EQ(callback("xs:string"), constructor_string);
    EXPECT_EQ(callback("xs:anyURI"), constructor_string);
    EXPECT_EQ(callback("xs:untypedAtomic"), constructor_untyped_atomic); // keeps its type name
    EXPECT_NE(callback("xs:date"), callback("xs:dateTime"));
    EXPECT_NE(callback("xs:byte"), callback("xs:short"));
}

TEST(FunctionRegistry, SecondRegistrationReplacesInPlace) {
    Table t;
    // avg is entered first with bounds 0..7 and a non-null binding (the Table's address serves
    // only as a marker); first goes second.
    function_table_put(t.get(), "avg", other_callback, 0, 7);
    t->entries[0].binding = &t;
    function_table_put(t.get(), "first", other_callback, 0, 0);
    function_table_add_xpath3(t.get());
    // One more than the library: avg is a library name and is replaced rather than added, while
    // first is not a library name and stays.
    ASSERT_EQ(t->count, library_names().size() + 1);
    // "avg" keeps its place and takes the library's callback, bounds and a NULL binding
    const FunctionEntry& avg = t->entries[0];
    EXPECT_STREQ(avg.name, "avg");
    EXPECT_NE(avg.callback, other_callback);
    EXPECT_EQ(avg.min_arity, 1);
    EXPECT_EQ(avg.max_arity, 1);
    EXPECT_EQ(avg.binding, nullptr);
    EXPECT_STREQ(t->entries[1].name, "first");
    EXPECT_STREQ(t->entries[2].name, "exists");

    // A snapshot of every row; a second library registration must add no row and change no name or
    // callback.
    const std::vector<FunctionEntry> once(t->entries, t->entries + t->count);
    function_table_add_xpath3(t.get());
    ASSERT_EQ(t->count, once.size());
    for (uint64_t i = 0; i < t->count; ++i) {
        SCOPED_TRACE(t->entries[i].name);
        EXPECT_EQ(t->entries[i].name, once[i].name);
        EXPECT_EQ(t->entries[i].callback, once[i].callback);
    }
    // Lookup by name lands on the replaced row at index 0, not on a copy further down.
    EXPECT_EQ(function_table_find(t.get(), "avg"), &t->entries[0]);
}

TEST(FunctionRegistry, RowsSkippedForMemoryAreFilledInByTheNextCall) {
    Table t;
    function_table_add_xpath3(nullptr); // ignored
    // Allocations start failing after a few succeed, so the call stops part-way; -1 lifts the
    // limit before the next call.
    morvane_test::set_fail_after(3);    // the table grows a few times, then cannot
    function_table_add_xpath3(t.get());
    morvane_test::set_fail_after(-1);
    const uint64_t kept = t->count;
    const std::vector<std::string> library = library_names();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, library.size());
    // The second call must add the missing rows without repeating any: the set and size checks
    // below catch both gaps and duplicates, and the prefix check shows rows kept by the first call
    // did not move.
    function_table_add_xpath3(t.get());
    // every row is there once, those entered before the failure in their places
    const std::vector<std::string> names = t.names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              std::set<std::string>(library.begin(), library.end()));
    EXPECT_EQ(names.size(), library.size());
    EXPECT_EQ(
        std::vector<std::string>(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(kept)),
        std::vector<std::string>(library.begin(),
                                 library.begin() + static_cast<std::ptrdiff_t>(kept)));
    // Lookup by name must still work once the table has been filled in over two calls.
    EXPECT_NE(function_table_find(t.get(), "serialize"), nullptr);
}

} // namespace
