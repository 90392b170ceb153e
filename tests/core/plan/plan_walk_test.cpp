// Plan walk: attribute rows, the child row kinds with predicates, namespaces and name tests,
// conversions, snapshots, order and positions, deep documents, arguments and memory failures.
#include <cmath>
#include <string>

#include "plan_test_util.h"
#include "support/leak_check.h"

using namespace plan_test;

namespace {

// Builds a plan, parses the text and walks from its root, then dumps the result before the Result,
// Doc and Plan destructors run at return, in that order.
std::string walk(const std::vector<PlanElementRow>& rows, const std::string& xml) {
    Plan p(rows);
    Doc d(xml);
    Result r(p, d);
    EXPECT_EQ(r.status, 0);
    return dump(r.value);
}

} // namespace

TEST(PlanWalk, AttributeRows) {
    const std::string xml =
        "<r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" a=\"1\" p:b=\"2\" q:c=\"3\" d=\"&amp;\"><k/></r>";
    PlanAttrRow prefixed = attr("b", 1, "urn:p");
    prefixed.prefix = "x";
    std::vector<PlanAttrRow> attrs{
        attr("a"),                // by name
        attr("missing"),          // absent: no entry
        attr(nullptr),            // passed over
        attr("p:b"),              // qualified lookup
        attr("c"),                // mode 0 falls back to the local part
        prefixed,                 // mode 1, recorded as x:b
        attr("a", 1, "urn:p"),    // mode 1 never finds an unprefixed attribute
        attr("c", 2),             // any namespace
        attr("d"),                // decoded
    };
    // Nine rows give six entries in row order: the missing name and the null name add nothing, and
    // the c rows both appear, so repeated finds are not merged.
    EXPECT_EQ(walk({row("r", attrs, {})}, xml), "R( a=1 p:b=2 c=3 x:b=2 c=3 d=&:)");

    // An output prefix without a namespace fails the walk when the attribute is found.
    PlanAttrRow bad = attr("a", 2);
    bad.prefix = "x";
    std::vector<PlanAttrRow> bad_attrs{bad};
    Plan p({row("r", bad_attrs, {})});
    Doc d(xml);
    Result r(p, d);
    EXPECT_EQ(r.value, nullptr);
    // The walk returns no record at all, and the status it reports is the memory code.
    EXPECT_EQ(r.status, MORVANE_ERR_MEMORY);
}

TEST(PlanWalk, ChildRowKinds) {
    const std::string xml = "<r>lead<k t=\"a\">1</k><m>x<b>y</b></m><k t=\"b\">2</k>"
                            "<![CDATA[cd]]><k>3</k><n/>tail</r>";
    std::vector<PlanChildRow> none;
    std::vector<PlanChildRow> sub{child("b", 1)};
    PlanChildRow k_a = child("k", 3, 1);
    // The predicate pairs an attribute name with a value; the final check shows that only the k
    // whose t is a passes it.
    PlanPredicateRow is_a{"t", "a"};
    k_a.predicates = &is_a;
    k_a.predicate_count = 1;
    // Each case replaces row 0's child rows and flags; kind 42 with index -9 reads as text, and
    // the empty n gives an empty string, not a missing value.
    static const struct {
        const char* what;
        std::vector<PlanChildRow> kids;
        uint16_t flags;
        const char* want;
    } kCases[] = {
        {"text and kind 6", {child("k", 1), child("m", 6)}, 0, "R(: k=\"1\" k=\"2\" k=\"3\" m~\"xy\")"},
        {"two rows of one name both produce", {child("k", 1), child("k", 0)}, 0,
         "R(: k=\"1\" k=\"2\" k=\"3\" k=\"1\" k=\"2\" k=\"3\")"},
        {"unknown kind reads as 1", {child("n", 42, -9)}, 0, "R(: n=\"\")"},
        {"list", {child("k", 2)}, 0, "R(: k[k=\"1\" k=\"2\" k=\"3\"])"},
        {"list without match", {child("zz", 2)}, 0, "R(:)"},
        {"markup", {child("m", 4)}, 0, "R(: m<<m>x<b>y</b></m>>)"},
        {"remaining as markup", {child("k", 1), child("rest", 7, -1)}, 0,
         "R(: k=\"1\" k=\"2\" k=\"3\" rest[m<<m>x<b>y</b></m>> n<<n/>>])"},
        {"remaining as records", {child("rest", 7, 1)}, 0,
         "R(: rest[R(k:) R(m: b=\"y\") R(k:) R(k:) R(n:)])"},
        {"own texts need flag 1", {child("txt", 5)}, 0, "R(:)"},
        {"own texts", {child("txt", 5)}, 1, "R(: [=\"lead\" =\"tail\"])"},
        {"own texts with CDATA", {child("txt", 5)}, 1 | 4, "R(: [=\"lead\" =\"cd\" =\"tail\"])"},
        {"direct texts after the rows", {child("n", 1)}, 16, "R(: n=\"\" =\"lead\" =\"tail\")"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Row 1 is reached only through element_index 1 in the records case: its single text row
        // gives m's record b="y", the k and n records come out empty, and records take the
        // element's name, not the row's name s.
        std::vector<PlanElementRow> rows{row("r", {}, c.kids, c.flags), row("s", {}, sub)};
        EXPECT_EQ(walk(rows, xml), c.want);
    }
    // Elements taken by a row with predicates are not offered to later rows.
    std::vector<PlanAttrRow> t{attr("t")};
    // The first row takes the k with t=a to row A; the second row takes the two remaining k to row
    // B, and the third k shows no t because it has none.
    std::vector<PlanChildRow> partition{k_a, child("k", 3, 2)};
    std::vector<PlanElementRow> rows{row("r", {}, partition), row("A", t, none), row("B", t, none)};
    EXPECT_EQ(walk(rows, xml), "R(: R(k t=a:) R(k t=b:) R(k:))");
}

TEST(PlanWalk, NamesAndNamespaces) {
    const std::string xml = "<r xmlns:p=\"urn:p\" xmlns:q=\"urn:p\"><p:e>1</p:e><q:e>2</q:e><e>3</e>"
                            "<e xmlns=\"urn:d\">4</e></r>";
    // Each case matches one text row against the four e elements, where p and q share one URI;
    // values take the row's name, so the mode 2 row p:e finds only p:e, by prefix and not by URI,
    // while mode 1 with urn:p finds both.
    auto with_mode = [](const char* name, uint8_t mode, const char* uri = nullptr) {
        PlanChildRow c = child(name, 1);
        c.ns_mode = mode;
        c.ns_uri = uri;
        return c;
    };
    static const struct {
        const char* what;
        PlanChildRow row;
        uint16_t flags;
        const char* want;
    } kCases[] = {
        {"local name matches any prefix", with_mode("e", 2), 0, "R(: e=\"1\" e=\"2\" e=\"3\" e=\"4\")"},
        {"prefixed name matches that prefix", with_mode("p:e", 2), 0, "R(: p:e=\"1\")"},
        {"no namespace", with_mode("e", 0), 0, "R(: e=\"3\")"},
        {"namespace agnostic row", with_mode("e", 0), 8, "R(: e=\"1\" e=\"2\" e=\"3\" e=\"4\")"},
        {"by URI", with_mode("e", 1, "urn:p"), 0, "R(: e=\"1\" e=\"2\")"},
        {"no prefix", with_mode("e", 3), 0, "R(: e=\"3\" e=\"4\")"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<PlanChildRow> kids{c.row};
        EXPECT_EQ(walk({row("r", {}, kids, c.flags)}, xml), c.want);
    }
    // Kind 3 tests with the target row: mode 1 with its URI, and its own override.
    std::vector<PlanChildRow> nested{child("e", 3, 1)};
    // The target row keeps zero flags and mode 1 with urn:d, so only the fourth e, whose default
    // namespace is urn:d, becomes a record; flag 8 then lifts the test and all four match.
    PlanElementRow target = row("t", {}, {});
    target.ns_mode = 1;
    target.ns_uri = "urn:d";
    EXPECT_EQ(walk({row("r", {}, nested), target}, xml), "R(: R(e:))");
    target.flags = 8;
    EXPECT_EQ(walk({row("r", {}, nested), target}, xml), "R(: R(e:) R(e:) R(e:) R(e:))");
}

TEST(PlanWalk, OutputPrefixesOfValues) {
    const std::string xml = "<r><k>1</k><k>2</k></r>";
    PlanChildRow k = child("k", 3, 1);
    k.prefix = "p"; // the URI comes from the target row
    std::vector<PlanChildRow> kids{k};
    // The target row's mode stays 2, so its URI only feeds the output: the serializer declares
    // xmlns:p once on r and writes each record as p:k.
    PlanElementRow target = row("t", {}, {});
    target.ns_uri = "urn:t";
    Plan p({row("r", {}, kids), target});
    Doc d(xml);
    Result r(p, d);
    EXPECT_EQ(serialized(p, r.value), "<r xmlns:p=\"urn:t\"><p:k/><p:k/></r>");

    // A text row with a prefix and no URI fails the walk.
    PlanChildRow bad = child("k", 1);
    bad.prefix = "p";
    std::vector<PlanChildRow> bad_kids{bad};
    Plan q({row("r", {}, bad_kids)});
    Result f(q, d);
    EXPECT_EQ(f.value, nullptr);
    EXPECT_EQ(f.status, MORVANE_ERR_MEMORY);
}

TEST(PlanWalk, TypedConversions) {
    // Tag 1 reads integers, 2 floating point and 3 booleans; integers and floats accept leading
    // but not trailing space, while booleans take space on both sides, any case of true and false,
    // and 1 or 0 only.
    static const struct {
        const char* text;
        uint8_t tag;
        bool converted;
        double want; // integer, floating point or 0/1
    } kCases[] = {
        {" 42", 1, true, 42},     {"42 ", 1, false, 0},       {"4x2", 1, false, 0},
        {"  \n7", 1, true, 7},    {"-9223372036854775808", 1, true, -9223372036854775808.0},
        {"9223372036854775808", 1, false, 0}, {"+5", 1, true, 5}, {"+-5", 1, false, 0},
        {"", 1, false, 0},        {" \t", 1, false, 0},
        {" 1.5", 2, true, 1.5},   {"1.5 ", 2, false, 0},      {"1e999", 2, false, 0},
        {"-2.5e3", 2, true, -2500}, {"0x10", 2, true, 16},    {"inf", 2, true, INFINITY},
        {"1,5", 2, false, 0},
        {"TRUE", 3, true, 1},     {" true\t", 3, true, 1},    {"1", 3, true, 1},
        {"False", 3, true, 0},    {"0", 3, true, 0},          {"yes", 3, false, 0},
        {"truex", 3, false, 0},   {"10", 3, false, 0},        {"", 3, false, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string("'") + c.text + "' tag " + std::to_string(c.tag));
        std::vector<PlanChildRow> kids{child("v", 1, 0, c.tag)};
        Plan p({row("r", {}, kids)});
        Doc d(std::string("<r><v>") + c.text + "</v></r>");
        Result r(p, d);
        const PlanValue* v = morvane_plan_value_at(r.value, 0);
        ASSERT_NE(v, nullptr);
        int64_t i = 0;
        double f = 0;
        int32_t b = 0;
        int got_int = morvane_plan_value_int(v, &i);
        int got_float = morvane_plan_value_float(v, &f);
        int got_bool = morvane_plan_value_bool(v, &b);
        // Each getter returns 0 only for its own tag and only when the text converted; " 42" with
        // tag 1 gives 0 and 42 from the integer getter and 1 from the other two.
        EXPECT_EQ(got_int, c.converted && c.tag == 1 ? 0 : 1);
        EXPECT_EQ(got_float, c.converted && c.tag == 2 ? 0 : 1);
        EXPECT_EQ(got_bool, c.converted && c.tag == 3 ? 0 : 1);
        const double got = c.tag == 1 ? static_cast<double>(i) : c.tag == 2 ? f : b;
        // An unconverted case compares 0 with 0, since its output is not read.
        EXPECT_EQ(c.converted ? got : 0.0, c.want);
        // A null output pointer is refused with 1 even when the value converts.
        EXPECT_EQ(morvane_plan_value_int(v, nullptr), 1);
    }
    // Markup is never converted.
    std::vector<PlanChildRow> kids{child("v", 4, 0, 1)};
    Plan p({row("r", {}, kids)});
    Doc d("<r><v>12</v></r>");
    Result r(p, d);
    int64_t i = 0;
    // Tag 1 on a markup row does not make its text convertible.
    EXPECT_EQ(morvane_plan_value_int(morvane_plan_value_at(r.value, 0), &i), 1);
}

TEST(PlanWalk, OrderPositionsAndAccessors) {
    const std::string xml = "<r><a>1</a><b>2</b><a>3</a></r>";
    std::vector<PlanChildRow> kids{child("b", 1), child("a", 2)};
    Plan p({row("r", {}, kids)});
    Doc d(xml);
    Result r(p, d);
    ASSERT_EQ(morvane_plan_value_count(r.value), 2u);
    const PlanValue* b = morvane_plan_value_at(r.value, 0);
    const PlanValue* list = morvane_plan_value_at(r.value, 1);
    // Order indices follow the order values were produced, not document order: the b row runs
    // first and gets 0 though its element is second, and the list items get 1 and 2.
    EXPECT_EQ(morvane_plan_value_order_index(b), 0);
    EXPECT_EQ(morvane_plan_value_order_index(list), 0); // lists carry 0
    EXPECT_EQ(morvane_plan_value_order_index(morvane_plan_value_at(list, 0)), 1);
    EXPECT_EQ(morvane_plan_value_order_index(morvane_plan_value_at(list, 1)), 2);
    // Positions are byte offsets of the element's start tag in the source; a list takes the
    // position of its first item.
    EXPECT_EQ(morvane_plan_value_position(b), xml.find("<b>"));
    EXPECT_EQ(morvane_plan_value_position(list), xml.find("<a>"));
    EXPECT_EQ(morvane_plan_value_position(morvane_plan_value_at(list, 1)), xml.rfind("<a>"));
    EXPECT_EQ(morvane_plan_value_kind(list), 2u);
    EXPECT_EQ(morvane_plan_value_node_kind(b), 0);
    EXPECT_EQ(morvane_plan_value_length(b), 1u);
    EXPECT_EQ(morvane_plan_value_name(r.value), nullptr);
    // A text value has no children.
    EXPECT_EQ(morvane_plan_value_count(b), 0u);
    EXPECT_EQ(morvane_plan_value_at(b, 0), nullptr);
    EXPECT_EQ(morvane_plan_value_at(r.value, 2), nullptr);
    // Accessors of NULL.
    EXPECT_EQ(morvane_plan_value_kind(nullptr), 0u);
    EXPECT_EQ(morvane_plan_value_name(nullptr), nullptr);
    EXPECT_EQ(morvane_plan_value_string(nullptr), nullptr);
    EXPECT_EQ(morvane_plan_value_count(nullptr), 0u);
    EXPECT_EQ(morvane_plan_value_attribute(nullptr, "x"), nullptr);
    EXPECT_EQ(morvane_plan_value_attribute(r.value, nullptr), nullptr);
    EXPECT_EQ(morvane_plan_value_children_snapshot(nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0);
    // Releasing a value that is not a root does nothing.
    morvane_plan_result_free(const_cast<PlanValue*>(b));
    morvane_plan_result_free(nullptr);
}

TEST(PlanWalk, Snapshots) {
    // Children "ab", a nested record and "": 2 + 1 + 1 + 1 bytes needed, offsets 0, -1, 3, 4.
    const std::string xml = "<r a=\"xy\" b=\"\"><t>ab</t><n/><t></t></r>";
    std::vector<PlanChildRow> kids{child("t", 1, 0, 2), child("n", 3, 1)};
    std::vector<PlanAttrRow> attrs{attr("a"), attr("b")};
    Plan p({row("r", attrs, kids), row("n", {}, {})});
    Doc d(xml);
    Result r(p, d);
    ASSERT_EQ(morvane_plan_value_count(r.value), 3u);
    // With no buffers the call returns the 5 bytes needed; with 4 it reports 5 again, and with 5
    // it fills the arrays and returns 0.
    EXPECT_EQ(morvane_plan_value_children_snapshot(r.value, nullptr, 0, nullptr, nullptr, nullptr), 5);
    char buf[5];
    int64_t offsets[4];
    uint8_t tags[3];
    const PlanValue* children[3];
    EXPECT_EQ(morvane_plan_value_children_snapshot(r.value, buf, 4, offsets, tags, children), 5);
    ASSERT_EQ(morvane_plan_value_children_snapshot(r.value, buf, 5, offsets, tags, children), 0);
    // Offsets follow walk order: "ab" at 0, "" at 3 after ab's NUL, -1 for the record, which has
    // no text, and a last entry of 4 after the final text.
    EXPECT_EQ(std::vector<int64_t>(offsets, offsets + 4), (std::vector<int64_t>{0, 3, -1, 4}));
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(tags[0], 2);
    EXPECT_EQ(children[2], morvane_plan_value_at(r.value, 2));
    // Walk order puts both texts first: "ab", "", then the record.
    EXPECT_EQ(morvane_plan_value_kind(children[2]), 0u);

    // Attributes: names "a\0b\0" (4 bytes), values "xy\0\0" (4 bytes).
    char names[8], values[8];
    int64_t no[3], vo[3];
    // Without a value buffer the call reports 4, the size needed; a names buffer of 3 or a missing
    // names offset array gives -1 instead.
    EXPECT_EQ(morvane_plan_value_attributes_snapshot(r.value, names, 8, no, nullptr, 0, vo), 4);
    EXPECT_EQ(morvane_plan_value_attributes_snapshot(r.value, names, 3, no, values, 8, vo), -1);
    EXPECT_EQ(morvane_plan_value_attributes_snapshot(r.value, names, 8, nullptr, values, 8, vo), -1);
    ASSERT_EQ(morvane_plan_value_attributes_snapshot(r.value, names, 8, no, values, 8, vo), 0);
    // Each offset array holds one start per attribute plus the end, so the empty value of b starts
    // at 3, right after the NUL of xy.
    EXPECT_EQ(std::vector<int64_t>(no, no + 3), (std::vector<int64_t>{0, 2, 4}));
    EXPECT_EQ(std::vector<int64_t>(vo, vo + 3), (std::vector<int64_t>{0, 3, 4}));
    EXPECT_STREQ(values, "xy");
    EXPECT_STREQ(morvane_plan_value_attribute(r.value, "b"), "");
    EXPECT_EQ(morvane_plan_value_attribute(r.value, "c"), nullptr);
}

TEST(PlanWalk, ArgumentsAndMaterialize) {
    std::vector<PlanChildRow> kids{child("k", 1)};
    Plan p({row("r", {}, kids)});
    Doc d("<r><!--c--><k>1</k></r>");
    int status = 0;
    // Each null document, start node or plan makes the walk return nothing with the null status.
    EXPECT_EQ(morvane_plan_walk(nullptr, d.root(), p.plan, &status), nullptr);
    EXPECT_EQ(status, MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_plan_walk(d.doc, nullptr, p.plan, &status), nullptr);
    EXPECT_EQ(morvane_plan_walk(d.doc, d.root(), nullptr, &status), nullptr);
    EXPECT_EQ(status, MORVANE_ERR_NULL);
    // A comment handle is not walked as an element.
    EXPECT_EQ(morvane_plan_walk(d.doc, morvane_node_first_child(d.root()), p.plan, &status), nullptr);
    EXPECT_EQ(status, MORVANE_ERR_INVALID);
    // The document node walks the top level.
    MorvanePlanResult* v = morvane_plan_walk(d.doc, morvane_document_node(d.doc), p.plan, &status);
    Result top(v, status);
    EXPECT_EQ(top.status, 0);
    EXPECT_EQ(dump(top.value), "R(:)");

    const std::string text = "<r><k>a</k><k>b</k></r>";
    // Materialize parses and walks in one call; a mismatched end tag gives the parse status, and a
    // null text gives the null status.
    v = morvane_plan_materialize(text.data(), text.size(), p.plan, &status);
    Result m(v, status);
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(dump(m.value), "R(: k=\"a\" k=\"b\")");
    const std::string broken = "<r><k>a</r>";
    EXPECT_EQ(morvane_plan_materialize(broken.data(), broken.size(), p.plan, &status), nullptr);
    EXPECT_EQ(status, MORVANE_ERR_PARSE);
    EXPECT_EQ(morvane_plan_materialize(nullptr, 0, p.plan, &status), nullptr);
    EXPECT_EQ(status, MORVANE_ERR_NULL);
}

TEST(PlanWalk, DeepDocumentsWithoutRecursion) {
    constexpr int kDepth = 100000;
    std::string xml;
    // Every element carries an attribute n of i modulo 10, and the innermost holds the text leaf,
    // which the own texts row reads under flag 1.
    for (int i = 0; i < kDepth; ++i) xml += "<d n=\"" + std::to_string(i % 10) + "\">";
    xml += "leaf";
    for (int i = 0; i < kDepth; ++i) xml += "</d>";
    std::vector<PlanAttrRow> attrs{attr("n")};
    std::vector<PlanChildRow> kids{child("d", 3, 0), child("t", 5)};
    Plan p({row("d", attrs, kids, 1)});
    // The depth limit is raised above the nesting for this one call and set back to 0 before any
    // assertion can leave the test early.
    morvane_set_max_depth(kDepth + 10);
    int status = 0;
    MorvanePlanResult* v0 = morvane_plan_materialize(xml.data(), xml.size(), p.plan, &status);
    Result r(v0, status);
    morvane_set_max_depth(0);
    ASSERT_EQ(r.status, 0);
    const PlanValue* v = r.value;
    int depth = 1;
    // The loop follows child 0 while a record has two children; the innermost d has no nested
    // record, so the count stops at kDepth.
    while (morvane_plan_value_count(v) == 2) {
        v = morvane_plan_value_at(v, 0);
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    char* text = morvane_plan_serialize(p.plan, r.value, &status);
    ASSERT_NE(text, nullptr);
    // Serializing the result with the plan gives back the exact source text; the document built
    // from the result must contain it somewhere in its own serialization.
    EXPECT_EQ(std::string(text), xml);
    morvane_free_string(text);
    MorvaneDocument* doc = morvane_document_from_plan_result(p.plan, r.value, &status);
    ASSERT_NE(doc, nullptr);
    char* again = morvane_document_serialize(doc, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(std::string(again).find(xml), std::string::npos);
    morvane_free_string(again);
    morvane_document_free(doc);
}

TEST(PlanWalk, OutOfMemoryReleasesThePartialResult) {
    std::string xml = "<r a=\"1\">";
    // 300 k elements with t cycling through 0, 1 and 2, each followed by an m holding an x, give
    // the walk many values and arrays to allocate.
    for (int i = 0; i < 300; ++i) xml += "<k t=\"" + std::to_string(i % 3) + "\">text " + std::to_string(i) + "</k><m><x/></m>";
    xml += "</r>";
    std::vector<PlanAttrRow> attrs{attr("a"), attr("t")};
    PlanPredicateRow t0{"t", "0"};
    PlanChildRow k0 = child("k", 3, 1);
    k0.predicates = &t0;
    k0.predicate_count = 1;
    // The predicate row sends every third k to row 1; the other k go to the tagged list, m to
    // markup, and the remaining elements to row 1 records.
    std::vector<PlanChildRow> kids{k0, child("k", 2, 0, 1), child("m", 4), child("rest", 7, 1)};
    Plan p({row("r", attrs, kids), row("k", attrs, {})});
    Doc d(xml);
    Result full(p, d);
    ASSERT_NE(full.value, nullptr);
    const std::string want = dump(full.value);
    // The lambda returns false when the walk gave no result, which must carry the memory status,
    // and true after a full result that dumps the same as the unconstrained walk; the returned
    // count must reach 5.
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        int status = 99;
        MorvanePlanResult* v = morvane_plan_walk(d.doc, d.root(), p.plan, &status);
        morvane_test::FailurePause pause;
        if (!v) {
            EXPECT_EQ(status, MORVANE_ERR_MEMORY);
            return false;
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(dump(v), want);
        morvane_plan_result_free(v);
        return true;
    });
    EXPECT_GE(walked, 5); // several chunks and working arrays
}
