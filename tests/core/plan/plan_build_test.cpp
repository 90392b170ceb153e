// Plan building: record sizes, the statuses of invalid descriptions, what the compiled plan
// keeps and drops, independence from the caller's memory, and out-of-memory paths.
#include <cstring>
#include <memory>

#include "plan_test_util.h"
#include "support/leak_check.h"

using namespace plan_test;

// Fixed numbers that a binding relies on: the ABI version and the byte sizes of the spec and of
// each row type. Any change to the layout must change these values.
TEST(PlanBuild, VersionAndRecordSizes) {
    EXPECT_EQ(morvane_plan_abi_version(), 1);
    EXPECT_EQ(morvane_plan_spec_struct_size(), 16);
    EXPECT_EQ(morvane_plan_element_row_size(), 64);
    EXPECT_EQ(morvane_plan_attr_row_size(), 48);
    EXPECT_EQ(morvane_plan_child_row_size(), 56);
    EXPECT_EQ(morvane_plan_predicate_row_size(), 16);
}

TEST(PlanBuild, StatusesOfDescriptions) {
    std::vector<PlanChildRow> none;
    std::vector<PlanAttrRow> no_attrs;
    // The vector is static so it outlives each call. Each call replaces its content, so only the
    // most recently built description uses it.
    auto with_child = [&](PlanChildRow c) {
        static std::vector<PlanChildRow> kids;
        kids = {c};
        // Row s makes index 1 a valid element row and index 2 equal to the row count.
        return std::vector<PlanElementRow>{row("r", no_attrs, kids), row("s", no_attrs, none)};
    };
    auto with_attr = [&](PlanAttrRow a) {
        static std::vector<PlanAttrRow> attrs;
        attrs = {a};
        return std::vector<PlanElementRow>{row("r", attrs, none)};
    };
    // Each of these counts claims entries with no array behind them, and every one must be refused
    // as invalid.
    PlanChildRow preds_missing = child("k", 1);
    preds_missing.predicate_count = 2;
    PlanAttrRow attr_preds_missing = attr("a");
    attr_preds_missing.predicate_count = 1;
    PlanElementRow attrs_missing = row("r", no_attrs, none);
    attrs_missing.attr_count = 1;
    PlanElementRow kids_missing = row("r", no_attrs, none);
    kids_missing.child_count = 1;

    // One row with no attributes or children builds. Claiming two rows while giving one is
    // invalid.
    EXPECT_EQ(build_status({row("r", no_attrs, none)}), 0);
    EXPECT_EQ(build_status({row("r", no_attrs, none)}, 2), MORVANE_ERR_INVALID);
    // An empty row list gives the null status, just like a null spec or a spec whose row pointer
    // is null.
    EXPECT_EQ(build_status({}), MORVANE_ERR_NULL);
    int status = 0;
    EXPECT_EQ(morvane_plan_build(nullptr, &status), nullptr);
    EXPECT_EQ(status, MORVANE_ERR_NULL);
    MorvanePlanSpec no_rows{1, 1, nullptr};
    EXPECT_EQ(morvane_plan_build(&no_rows, &status), nullptr);
    EXPECT_EQ(status, MORVANE_ERR_NULL);

    static const struct {
        const char* what;
        uint8_t kind;
        int32_t index;
        int want;
    } kIndexes[] = {
        {"kind 3, last row", 3, 1, 0},           {"kind 3, row count", 3, 2, MORVANE_ERR_INVALID},
        {"kind 3, -1", 3, -1, MORVANE_ERR_INVALID}, {"kind 7, markup", 7, -1, 0},
        {"kind 7, -2", 7, -2, MORVANE_ERR_INVALID}, {"kind 7, row count", 7, 2, MORVANE_ERR_INVALID},
        {"kind 1, any index", 1, 99, 0},          {"unknown kind, any index", 42, -7, 0},
    };
    // With two rows, kind 3 needs an index from 0 to 1, so 2 and -1 fail. Kind 7 also accepts -1
    // but not -2. Kind 1 and unknown kinds ignore the index, even 99 or -7.
    for (const auto& c : kIndexes) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(build_status(with_child(child("k", c.kind, c.index))), c.want);
    }
    EXPECT_EQ(build_status(with_child(preds_missing)), MORVANE_ERR_INVALID);
    // With a null third argument, kind 1 is invalid while kind 2 builds.
    EXPECT_EQ(build_status(with_attr(attr("a", 1, nullptr))), MORVANE_ERR_INVALID);
    EXPECT_EQ(build_status(with_attr(attr("a", 2, nullptr))), 0);
    EXPECT_EQ(build_status(with_attr(attr_preds_missing)), MORVANE_ERR_INVALID);
    EXPECT_EQ(build_status({attrs_missing}), MORVANE_ERR_INVALID);
    EXPECT_EQ(build_status({kids_missing}), MORVANE_ERR_INVALID);
}

TEST(PlanBuild, CompiledRowsDropWhatDoesNotApply) {
    Doc d("<r><k t=\"x\">1</k><k>2</k></r>");
    // A predicate array with a count of 0 means no predicates.
    PlanPredicateRow never{"t", "nothing"};
    PlanChildRow k = child("k", 1);
    k.predicates = &never;
    std::vector<PlanChildRow> kids{k};
    // A prefix without a namespace URI is not taken.
    PlanElementRow r = row("r", {}, kids);
    // ns_mode is set but no URI is given. The serialized r carries no prefix.
    r.prefix = "p";
    r.ns_mode = 1;
    Plan p({r});
    Result res(p, d);
    EXPECT_EQ(dump(res.value), "R(: k=\"1\" k=\"2\")");
    EXPECT_EQ(serialized(p, res.value), "<r><k>1</k><k>2</k></r>");
}

TEST(PlanBuild, PlanOwnsCopiesOfTheDescription) {
    Doc d("<r id=\"7\"><item kind=\"a\">x</item><item kind=\"b\">y</item><other>z</other></r>");
    // Each string is heap-allocated so that it can be overwritten and freed below while the plan
    // is still in use.
    auto own = [](const char* s) { return strdup(s); };
    auto* preds = new PlanPredicateRow[1]{{own("kind"), own("b")}};
    auto* attrs = new PlanAttrRow[1]{attr(own("id"))};
    auto* kids = new PlanChildRow[2]{child(own("item"), 1), child(own("rest"), 7, -1)};
    kids[0].predicates = preds;
    kids[0].predicate_count = 1;
    kids[0].prefix = own("p");
    kids[0].ns_uri = own("urn:p");
    auto* rows = new PlanElementRow[1]{row(own("r"), {}, {})};
    rows[0].attr_rows = attrs;
    rows[0].attr_count = 1;
    rows[0].child_rows = kids;
    rows[0].child_count = 2;
    auto* spec = new MorvanePlanSpec{1, 1, rows};
    int status = 99;
    MorvanePlan* plan = morvane_plan_build(spec, &status);
    ASSERT_EQ(status, 0);

    // Walks, dumps and serializes in one step, then frees the text and the result, so it can be
    // called again after the caller's memory is gone.
    auto walk = [&] {
        MorvanePlanResult* v = morvane_plan_walk(d.doc, d.root(), plan, &status);
        char* text = morvane_plan_serialize(plan, v, nullptr);
        std::string out = dump(v) + " | " + (text ? text : "(null)");
        morvane_free_string(text);
        morvane_plan_result_free(v);
        return out;
    };
    // Worked example: the predicate kind="b" picks the second item, which gets prefix p with its
    // declaration on r. The first item and other fall to the kind 7 row "rest", which keeps them
    // as markup.
    const std::string before = walk();
    EXPECT_EQ(before, "R( id=7: item=\"y\" rest[item<<item kind=\"a\">x</item>> other<<other>z</other>>]) | "
                      "<r xmlns:p=\"urn:p\" id=\"7\"><item kind=\"a\">x</item><p:item>y</p:item><other>z</other></r>");

    // Overwrite and release every byte the caller gave.
    for (const char** s : {&preds[0].name, &preds[0].value, &attrs[0].name, &kids[0].name, &kids[1].name,
                           &kids[0].prefix, &kids[0].ns_uri, &rows[0].name}) {
        // Each string is filled with 'X' before it is freed. Output that depended on the caller's
        // bytes would then differ from before.
        std::memset(const_cast<char*>(*s), 'X', std::strlen(*s));
        std::free(const_cast<char*>(*s));
    }
    // Every array and the spec itself are filled with 0xA5 and deleted. The plan must still give
    // the same walk and serialization.
    std::memset(static_cast<void*>(preds), 0xA5, sizeof(PlanPredicateRow));
    std::memset(static_cast<void*>(attrs), 0xA5, sizeof(PlanAttrRow));
    std::memset(static_cast<void*>(kids), 0xA5, 2 * sizeof(PlanChildRow));
    std::memset(static_cast<void*>(rows), 0xA5, sizeof(PlanElementRow));
    std::memset(static_cast<void*>(spec), 0xA5, sizeof(MorvanePlanSpec));
    delete[] preds;
    delete[] attrs;
    delete[] kids;
    delete[] rows;
    delete spec;
    EXPECT_EQ(walk(), before);
    morvane_plan_free(plan);
    // Freeing a null plan is also exercised.
    morvane_plan_free(nullptr);
}

TEST(PlanBuild, OutOfMemoryLeavesNothing) {
    // The second predicate has a null value and is shared by an attribute row and a child row.
    PlanPredicateRow preds[2] = {{"a", "1"}, {"b", nullptr}};
    std::vector<PlanAttrRow> attrs{attr("x"), attr("y", 1, "urn:y")};
    attrs[1].predicates = preds;
    attrs[1].predicate_count = 2;
    std::vector<PlanChildRow> kids{child("k", 3, 1), child("m", 7, -1)};
    kids[0].predicates = preds;
    kids[0].predicate_count = 2;
    kids[0].prefix = "p";
    kids[0].ns_uri = "urn:p";
    std::vector<PlanElementRow> rows{row("r", attrs, kids), row("s", attrs, {})};
    rows[1].ns_uri = "urn:s";
    rows[1].prefix = "s";
    MorvanePlanSpec spec{1, 2, rows.data()};
    // The lambda reports whether the build succeeded. A built plan must come with status 0 and a
    // failed one with MORVANE_ERR_MEMORY.
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        int status = 99;
        MorvanePlan* p = morvane_plan_build(&spec, &status);
        EXPECT_EQ(status, p ? 0 : MORVANE_ERR_MEMORY);
        morvane_plan_free(p);
        return p != nullptr;
    });
    EXPECT_GE(walked, 25); // every copy of the description failed once
}
