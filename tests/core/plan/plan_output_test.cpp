// Plan output: results written as markup (names, plain text, source order, layout, escaping,
// namespace declarations), documents built from results, and results built from flat records.
#include <string>

#include "plan_test_util.h"
#include "support/leak_check.h"

using namespace plan_test;

namespace {

// Passes sizeof o as the options size and expects status 0 on every call. A null text is returned
// as "(null)" so that a comparison shows it.
std::string serialize_ext(const Plan& p, const PlanValue* v, int32_t indent, const char* unit) {
    PlanSerializeOptions o{};
    o.indent = indent;
    o.indent_string = unit;
    int status = 99;
    char* text = morvane_plan_serialize_ext(p.plan, v, &o, sizeof o, &status);
    EXPECT_EQ(status, 0);
    std::string out = text ? text : "(null)";
    morvane_free_string(text);
    return out;
}

// The defaults build a record on element row 0 with child_row 0xFFFFFFFF, which the cases below
// use for direct text. data_length is the length of data, or 0 when data is null.
PlanFlatRecord flat(uint32_t op, uint32_t element_row = 0, uint32_t child_row = 0xFFFFFFFFu,
                    const char* name = nullptr, const char* data = nullptr) {
    PlanFlatRecord r{};
    r.op = op;
    r.element_row = element_row;
    r.child_row = child_row;
    r.name = name;
    r.data = data;
    r.data_length = data ? std::char_traits<char>::length(data) : 0;
    return r;
}

} // namespace

// Row 0 always names the output root "r", whatever the source root is called. The child rows name
// the elements.
TEST(PlanOutput, SerializeWalkResults) {
    std::vector<PlanChildRow> item_kids{child("v", 1)};
    static const struct {
        const char* what;
        std::vector<PlanChildRow> kids;
        uint16_t flags;
        const char* xml;
        const char* want;
    } kCases[] = {
        {"root named by row 0, empty", {}, 0, "<x a=\"1\"/>", "<r/>"},
        {"ordinary rows as elements", {child("k", 1)}, 0, "<x><k>1</k><k>2</k></x>", "<r><k>1</k><k>2</k></r>"},
        {"values in source order, whatever the rows' order", {child("b", 1), child("a", 1)}, 0,
         "<x><a>1</a><b>2</b><a>3</a></x>", "<r><a>1</a><b>2</b><a>3</a></r>"},
        {"direct texts as plain text", {child("k", 1)}, 16,
         "<x>one<k>1</k>two</x>", "<r>one<k>1</k>two</r>"},
        {"markup as it is", {child("k", 4)}, 0, "<x><k a=\"&quot;\">&lt;</k></x>",
         "<r><k a=\"&quot;\">&lt;</k></r>"},
        {"escaping", {child("k", 1), child("t", 5)}, 1, "<x><k>a&amp;b&lt;\"</k>&gt;</x>",
         "<r><k>a&amp;b&lt;\"</k>&gt;</r>"},
        {"the name after a prefix", {child("p:k", 1)}, 0, "<x xmlns:p=\"u\"><p:k>1</p:k></x>",
         "<r><k>1</k></r>"},
        {"nested records", {child("item", 3, 1)}, 0, "<x><item><v>1</v></item><item/></x>",
         "<r><item><v>1</v></item><item/></r>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Row i serves only the nested case, where the element takes the child row's name "item"
        // rather than the row's name.
        Plan p({row("r", {}, c.kids, c.flags), row("i", {}, item_kids)});
        Doc d(c.xml);
        Result res(p, d);
        EXPECT_EQ(serialized(p, res.value), c.want);
    }
}

TEST(PlanOutput, AttributesAndNamespaceDeclarations) {
    PlanAttrRow a = attr("a");
    // b's URI holds a quotation mark, '&' and '<'. Since it is met before k's urn:two, the output
    // binds p to it, and k is written as p:k under that URI.
    PlanAttrRow b = attr("b", 1, "urn:\"one\"&<");
    b.prefix = "p";
    std::vector<PlanAttrRow> attrs{a, b};
    PlanChildRow k = child("k", 1);
    k.prefix = "p";
    k.ns_uri = "urn:two"; // the first URI met for a prefix wins
    PlanChildRow m = child("m", 1);
    m.prefix = "q";
    m.ns_uri = "urn:q";
    std::vector<PlanChildRow> kids{k, m};
    Plan p({row("r", attrs, kids)});
    // The source binds the URI to n, not p. The attribute n:b still matches row b and is written
    // as p:b.
    Doc d("<x xmlns:n='urn:\"one\"&amp;&lt;' a='say \"hi\" &amp; go' n:b=\"2\"><k>1</k><m>2</m></x>");
    Result res(p, d);
    const std::string text = serialized(p, res.value);
    EXPECT_EQ(text, "<r xmlns:p=\"urn:&quot;one&quot;&amp;&lt;\" xmlns:q=\"urn:q\" a=\"say &quot;hi&quot; &amp; go\" "
                    "p:b=\"2\"><p:k>1</p:k><q:m>2</q:m></r>");
    // The declarations are real: the text reads back in strict mode with the same URIs.
    morvane_set_strict_mode(1);
    int status = 0;
    MorvaneDocument* back = morvane_parse_string(text.data(), text.size(), &status);
    morvane_set_strict_mode(0);
    ASSERT_NE(back, nullptr);
    MorvaneElement* root = morvane_document_root(back);
    // The URI reads back unescaped, which proves the escaping in the declaration.
    EXPECT_STREQ(morvane_element_namespace_for_prefix(root, "p"), "urn:\"one\"&<");
    morvane_document_free(back);

    // The document built from the result declares the same namespaces on its root.
    MorvaneDocument* doc = morvane_document_from_plan_result(p.plan, res.value, &status);
    ASSERT_NE(doc, nullptr);
    char* written = morvane_document_serialize(doc, nullptr);
    ASSERT_NE(written, nullptr);
    morvane_set_strict_mode(1);
    MorvaneDocument* again = morvane_parse_string(written, std::char_traits<char>::length(written), &status);
    morvane_set_strict_mode(0);
    ASSERT_NE(again, nullptr) << written;
    // k is the first child element of the root.
    MorvaneElement* k_el = morvane_element_child(morvane_document_root(again), 0);
    EXPECT_STREQ(morvane_element_namespace(k_el), "urn:\"one\"&<");
    EXPECT_STREQ(morvane_element_name(k_el), "k");
    EXPECT_STREQ(morvane_element_attribute(morvane_document_root(again), "a"), "say \"hi\" & go");
    morvane_free_string(written);
    morvane_document_free(again);
    morvane_document_free(doc);
}

TEST(PlanOutput, Layout) {
    std::vector<PlanChildRow> kids{child("k", 1), child("c", 3, 1), child("m", 4)};
    std::vector<PlanChildRow> inner{child("v", 1)};
    Plan p({row("r", {}, kids), row("c", {}, inner)});
    Doc two("<x><k>1</k><k>2</k></x>");
    Result r2(p, two);
    // A null unit indents by two spaces per level. With layout on, a line feed also follows the
    // closing root tag.
    EXPECT_EQ(serialize_ext(p, r2.value, 2, nullptr), "<r>\n  <k>1</k>\n  <k>2</k>\n</r>\n");
    EXPECT_EQ(serialize_ext(p, r2.value, 1, "\t"), "<r>\n\t<k>1</k>\n\t<k>2</k>\n</r>\n");
    // An empty unit gives line feeds without indentation.
    EXPECT_EQ(serialize_ext(p, r2.value, 4, ""), "<r>\n<k>1</k>\n<k>2</k>\n</r>\n");
    Doc nested("<x><c><v>1</v></c></x>");
    Result rn(p, nested);
    EXPECT_EQ(serialize_ext(p, rn.value, 2, nullptr), "<r>\n  <c>\n    <v>1</v>\n  </c>\n</r>\n");
    // A markup child turns the layout off inside its record.
    Doc markup("<x><k>1</k><m/></x>");
    Result rm(p, markup);
    // The trailing line feed after the root remains.
    EXPECT_EQ(serialize_ext(p, rm.value, 2, nullptr), "<r><k>1</k><m/></r>\n");
    // An empty record stays one tag, without a line feed.
    Doc empty("<x/>");
    Result re(p, empty);
    EXPECT_EQ(serialize_ext(p, re.value, 2, nullptr), "<r/>");

    // Options: NULL is the plain call; a size below 16 is refused.
    int status = 0;
    // Null options with size 0 give the plain form, without a line feed at the end.
    char* plain = morvane_plan_serialize_ext(p.plan, r2.value, nullptr, 0, &status);
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain, "<r><k>1</k><k>2</k></r>");
    morvane_free_string(plain);
    PlanSerializeOptions o{};
    // Options sized 8 are refused with MORVANE_ERR_INVALID, and so are a null plan and a null
    // value below.
    EXPECT_EQ(morvane_plan_serialize_ext(p.plan, r2.value, &o, 8, &status), nullptr);
    EXPECT_EQ(status, MORVANE_ERR_INVALID);
    EXPECT_EQ(morvane_plan_serialize(nullptr, r2.value, &status), nullptr);
    EXPECT_EQ(status, MORVANE_ERR_INVALID);
    EXPECT_EQ(morvane_plan_serialize(p.plan, nullptr, &status), nullptr);
    EXPECT_EQ(status, MORVANE_ERR_INVALID);
}

TEST(PlanOutput, DocumentsFromResults) {
    std::vector<PlanChildRow> kids{child("k", 1), child("t", 5), child("m", 4)};
    Plan p({row("r", {}, kids, 1)});
    Doc d("<x>lead<k>1</k><m><z/></m></x>");
    Result res(p, d);
    int status = 99;
    MorvaneDocument* doc = morvane_document_from_plan_result(p.plan, res.value, &status);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(status, 0);
    MorvaneElement* root = morvane_document_root(doc);
    EXPECT_STREQ(morvane_element_name(root), "r");
    // Plain text for the text list and the markup (which is not parsed), an element for k.
    MorvaneNode* n = morvane_node_first_child(reinterpret_cast<MorvaneNode*>(root));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(morvane_node_get_type(n), MORVANE_NODE_TEXT);
    n = morvane_node_next_sibling(n);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(morvane_node_get_type(n), MORVANE_NODE_ELEMENT);
    n = morvane_node_next_sibling(n);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(morvane_node_get_type(n), MORVANE_NODE_TEXT);
    // The markup is kept as the content of a text node and is not parsed into elements.
    EXPECT_STREQ(morvane_text_node_get_content(n), "<m><z/></m>");
    morvane_document_free(doc);

    // Only records make documents.
    const PlanValue* text = morvane_plan_value_at(res.value, 0);
    EXPECT_EQ(morvane_document_from_plan_result(p.plan, text, &status), nullptr);
    EXPECT_EQ(status, MORVANE_ERR_INVALID);
    EXPECT_EQ(morvane_document_from_plan_result(nullptr, res.value, &status), nullptr);
    EXPECT_EQ(status, MORVANE_ERR_INVALID);

    // Each forced allocation failure must give a null document with MORVANE_ERR_MEMORY.
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        MorvaneDocument* got = morvane_document_from_plan_result(p.plan, res.value, &status);
        EXPECT_EQ(status, got ? 0 : MORVANE_ERR_MEMORY);
        morvane_document_free(got);
        return got != nullptr;
    });
    EXPECT_GE(walked, 2);
}

TEST(PlanOutput, FlatRecords) {
    std::vector<PlanChildRow> kids{child("k", 1), child("item", 3, 1)};
    Plan p({row("r", {}, kids), row("i", {}, {})});
    static const struct {
        const char* what;
        std::vector<PlanFlatRecord> records;
        int want;
    } kCases[] = {
        {"start, text, end", {flat(1), flat(0, 0, 0, nullptr, "x"), flat(3)}, 0},
        {"record left open", {flat(1), flat(1, 0, 1), flat(3)}, MORVANE_ERR_INVALID},
        {"second root", {flat(1), flat(3), flat(1), flat(3)}, MORVANE_ERR_INVALID},
        {"attribute before any start", {flat(2, 0, 0, "a", "1"), flat(1), flat(3)}, MORVANE_ERR_INVALID},
        {"attribute without name", {flat(1), flat(2), flat(3)}, MORVANE_ERR_INVALID},
        {"element row out of range", {flat(1, 2), flat(3)}, MORVANE_ERR_INVALID},
        {"child row out of range", {flat(1, 0, 2), flat(3)}, MORVANE_ERR_INVALID},
        {"text outside a record", {flat(0), flat(1), flat(3)}, MORVANE_ERR_INVALID},
        {"end without start", {flat(3)}, MORVANE_ERR_INVALID},
        {"unknown ops are passed over", {flat(9), flat(1), flat(7), flat(3)}, 0},
    };
    // Ops as the cases use them: 1 starts a record, 0 is text, 2 is an attribute and 3 ends the
    // record. Other ops are passed over.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        int status = 99;
        MorvanePlanResult* v = morvane_plan_result_build(p.plan, c.records.data(), c.records.size(), &status);
        EXPECT_EQ(status, c.want);
        // A result exists exactly when the status is 0.
        EXPECT_EQ(v != nullptr, c.want == 0);
        morvane_plan_result_free(v);
    }
    int status = 0;
    // A null array and a zero count are each refused, even though the count or the record would
    // otherwise be valid.
    EXPECT_EQ(morvane_plan_result_build(p.plan, nullptr, 1, &status), nullptr);
    EXPECT_EQ(status, MORVANE_ERR_INVALID);
    PlanFlatRecord one = flat(1);
    EXPECT_EQ(morvane_plan_result_build(p.plan, &one, 0, &status), nullptr);
    EXPECT_EQ(status, MORVANE_ERR_INVALID);

    // A binding-built result serializes as a walked one would.
    std::vector<std::string> names;
    for (int i = 0; i < 9; ++i) names.push_back(std::string(1, 'a').append(std::to_string(i)));
    // Worked example: id plus a0 to a8 give 10 attributes. Text "a<b" on child row 0 becomes
    // <k>a&lt;b</k>. A start on child row 1 opens "item" holding "inner", and "tail" is direct
    // text of the root.
    std::vector<PlanFlatRecord> records{flat(1), flat(2, 0, 0, "id", "7")};
    for (const std::string& name : names) records.push_back(flat(2, 0, 0, name.c_str(), "v"));
    records.push_back(flat(0, 0, 0, nullptr, "a<b"));
    records.push_back(flat(1, 0, 1));
    records.push_back(flat(0, 1, 0xFFFFFFFFu, nullptr, "inner"));
    records.push_back(flat(3));
    records.push_back(flat(0, 0, 0xFFFFFFFFu, nullptr, "tail"));
    records.push_back(flat(3));
    MorvanePlanResult* v = morvane_plan_result_build(p.plan, records.data(), records.size(), &status);
    ASSERT_NE(v, nullptr);
    Result res(v);
    EXPECT_EQ(morvane_plan_value_attribute_count(res.value), 10u);
    EXPECT_STREQ(morvane_plan_value_attribute(res.value, "a8"), "v");
    EXPECT_EQ(serialized(p, res.value),
              "<r id=\"7\" a0=\"v\" a1=\"v\" a2=\"v\" a3=\"v\" a4=\"v\" a5=\"v\" a6=\"v\" a7=\"v\" a8=\"v\">"
              "<k>a&lt;b</k><item>inner</item>tail</r>");
}
