// Element navigation and text: names, parents and siblings, indexed children with the cursor,
// child lists, string values and the typed text getters.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "morvane.h"
#include "tree_fixture.h"

using namespace morvane;
using tree_fixture::build;
using tree_fixture::build_root;
using tree_fixture::document_node;

namespace {

// Tests the read side of the element API over trees built from markup by the fixture helpers. It
// covers name and attribute matching among children and siblings, parent and root links, and
// indexed child access with its cached cursor. It also covers child lists written into caller
// buffers, and the string value that the typed getters parse. Each test owns a Doc, so every node
// it touches is freed with that document at the end of the test. Null handles and non-element
// nodes must give empty or null answers. Some tests change a tree and read it again, to show that
// indexed access follows the change.
struct Doc {
    // The document is made when the Doc is constructed and freed in its destructor, so every
    // element built into d.doc dies with it at the end of the test; no pointer from one test may
    // be kept for another.
    MorvaneDocument* doc = morvane_document_create();
    ~Doc() { morvane_document_free(doc); }
};

const char* name_of(MorvaneElement* e) {
    // Prints "(null)" for a missing element so a failure message tells it apart from an element
    // with an empty name, since morvane_element_name(nullptr) gives "".
    return e ? morvane_element_name(e) : "(null)";
}

// The text of the element reached from the root by a path of child indexes.
MorvaneElement* at(MorvaneElement* e, std::initializer_list<int> path) {
    // Each index counts element children only; an index past the end gives null, and
    // morvane_element_child on a null element again gives null, so a bad path ends as null. For
    // example at(r, {3}) in StringValues skips the text nodes and reaches the fourth child
    // element, mix.
    for (int i : path) e = morvane_element_child(e, static_cast<uint64_t>(i));
    return e;
}

} // namespace

TEST(Navigation, SiblingsAndChildrenByName) {
    Doc d;
    // The element children of r are a(i=1), b, a(i=2), x:a, c, a(i=3); the text nodes t, tail and
    // z and the comment sit between them and must be skipped by every call below.
    MorvaneElement* r = build_root(
        d.doc, "<r><a i=\"1\"/>t<!--c--><b/><a i=\"2\"/><x:a/>tail<c/><a i=\"3\"/>z</r>");
    MorvaneElement* a1 = morvane_element_first_child(r, "a");
    MorvaneElement* b = morvane_element_find_child(r, "b");
    MorvaneElement* a2 = morvane_element_next_sibling(a1, "a");
    MorvaneElement* xa = morvane_element_next_sibling(a2, "a"); // local names: x:a is an "a"
    MorvaneElement* c = morvane_element_last_child(r, "c");
    MorvaneElement* a3 = morvane_element_last_child(r, "a");
    ASSERT_TRUE(a1 && b && a2 && xa && c && a3);
    EXPECT_STREQ(element_prefix(xa), "x");

    // Each row pairs the answer of one call with the element it must be; a NULL name matches any
    // element, except for find_child, which then finds nothing.
    static const struct {
        const char* what;
        MorvaneElement* got;
        MorvaneElement* want;
    } kCases[] = {
        {"first_child NULL name", morvane_element_first_child(r, nullptr), a1},
        {"first_child missing", morvane_element_first_child(r, "zz"), nullptr},
        {"first_child_any", morvane_element_first_child_any(r), a1},
        {"last_child_any", morvane_element_last_child_any(r), a3},
        {"last_child NULL name", morvane_element_last_child(r, nullptr), a3},
        {"next_sibling_any skips text and comment", morvane_element_next_sibling_any(a1), b},
        {"next_sibling NULL name", morvane_element_next_sibling(b, nullptr), a2},
        {"next_sibling past the end", morvane_element_next_sibling(c, "c"), nullptr},
        {"previous_sibling_any", morvane_element_previous_sibling_any(b), a1},
        {"previous_sibling by name skips others", morvane_element_previous_sibling(c, "b"), b},
        {"previous_sibling nearest", morvane_element_previous_sibling(a3, "a"), xa},
        {"previous_sibling of first", morvane_element_previous_sibling_any(a1), nullptr},
        {"previous_sibling of the root", morvane_element_previous_sibling_any(r), nullptr},
        {"find_child NULL name", morvane_element_find_child(r, nullptr), nullptr},
        {"find_child_by_attr", morvane_element_find_child_by_attr(r, "a", "i", "2"), a2},
        {"find_child_by_attr any name", morvane_element_find_child_by_attr(r, nullptr, "i", "3"),
         a3},
        {"find_child_by_attr wrong name", morvane_element_find_child_by_attr(r, "b", "i", "2"),
         nullptr},
        {"find_child_by_attr no value", morvane_element_find_child_by_attr(r, "a", "i", nullptr),
         nullptr},
        {"find_child_by_attr value mismatch", morvane_element_find_child_by_attr(r, "a", "i", "22"),
         nullptr},
        {"parent", morvane_element_parent(b), r},
        {"parent of root", morvane_element_parent(r), nullptr},
        {"root", morvane_element_root(a2), r},
        {"root of root", morvane_element_root(r), r},
    };
    for (const auto& c0 : kCases) {
        SCOPED_TRACE(c0.what);
        // Streaming both names makes a mismatch show which element came back, not only two pointer
        // values.
        EXPECT_EQ(c0.got, c0.want) << name_of(c0.got) << " vs " << name_of(c0.want);
    }
    EXPECT_STREQ(morvane_element_name(xa), "a");
    // Six: the text nodes and the comment are not counted, only the element children listed above.
    EXPECT_EQ(morvane_element_child_count(r), 6u);
}

TEST(Navigation, NullAndNonElementArguments) {
    Doc d;
    MorvaneElement* r = build_root(d.doc, "<r>text</r>");
    // The first child of r is its text node; the cast lets each element call be tried on a node of
    // another kind, which must be answered like a null handle.
    auto* text = reinterpret_cast<MorvaneElement*>(r->first_child); // a text node posing as element
    for (MorvaneElement* e : {static_cast<MorvaneElement*>(nullptr), text}) {
        EXPECT_STREQ(morvane_element_name(e), "");
        EXPECT_EQ(morvane_element_child(e, 0), nullptr);
        EXPECT_EQ(morvane_element_child_count(e), 0u);
        EXPECT_EQ(morvane_element_parent(e), nullptr);
        EXPECT_EQ(morvane_element_root(e), nullptr);
        EXPECT_EQ(morvane_element_first_child_any(e), nullptr);
        EXPECT_EQ(morvane_element_last_child(e, nullptr), nullptr);
        EXPECT_EQ(morvane_element_next_sibling_any(e), nullptr);
        EXPECT_EQ(morvane_element_find_child_by_attr(e, nullptr, "a", "b"), nullptr);
    }
    MorvaneElement* out[2];
    EXPECT_EQ(morvane_element_children(nullptr, out, 2), 0u);
    // An element with a null buffer and a capacity of 2 writes nothing and returns 0.
    EXPECT_EQ(morvane_element_children(r, nullptr, 2), 0u);
    // A text node has no children, so even the count query with a null buffer and zero capacity
    // gives 0.
    EXPECT_EQ(morvane_node_children(r->first_child, nullptr, 0), 0u);
    EXPECT_STREQ(morvane_element_text(nullptr), "");
    EXPECT_STREQ(morvane_element_text(r->first_child), "");
    EXPECT_EQ(morvane_element_child_value(nullptr), nullptr);
    // A null element gives back the caller's fallback, here 7; the bool getter takes no fallback
    // and answers 0.
    EXPECT_EQ(morvane_element_text_int(nullptr, 7), 7);
    EXPECT_EQ(morvane_element_text_bool(nullptr), 0);
}

TEST(Navigation, ChildByIndexUsesTheCursorAndSeesChanges) {
    Doc d;
    // Element children are c0, c1, c2, c3, c4 at indexes 0 to 4; the text x and the comment do not
    // take an index.
    MorvaneElement* r = build_root(d.doc, "<r><c0/>x<c1/><!--y--><c2/><c3/><c4/></r>");
    MorvaneElement* c2 = morvane_element_child(r, 2);
    ASSERT_STREQ(name_of(c2), "c2");
    EXPECT_EQ(morvane_element_child(r, 2), c2);
    ASSERT_NE(static_cast<ElementExtension*>(r->extension), nullptr);
    // The extension records the last child answered in cursor_child, so a later lookup can start
    // from there instead of from the first child.
    EXPECT_EQ(r->extension->cursor_child, c2);
    // There are five element children, so index 5 is one past the end.
    EXPECT_EQ(morvane_element_child(r, 5), nullptr);

    MorvaneElement* n = morvane_element_create(d.doc, "new");
    ASSERT_EQ(morvane_element_prepend_child(r, n), 0);
    // After the prepend the elements are new, c0, c1, c2, c3, c4; index 2 is now c1, while the
    // cursor still pointed at c2, so an answer taken from the cursor unchanged would be wrong
    // here.
    EXPECT_STREQ(name_of(morvane_element_child(r, 2)), "c1");
    EXPECT_EQ(morvane_element_child(r, 0), n);
    ASSERT_EQ(morvane_node_unlink(n), 0);
    // With new unlinked, r->first_child is c0 again, so this drops the first element and leaves
    // c1, c2, c3, c4.
    ASSERT_EQ(morvane_node_unlink(r->first_child), 0); // c0
    // Index 3 is now c4 and index 0 is c1, both shifted down by one from before.
    EXPECT_STREQ(name_of(morvane_element_child(r, 3)), "c4");
    EXPECT_STREQ(name_of(morvane_element_child(r, 0)), "c1");

    // One child element: answered without making an extension.
    MorvaneElement* single = build(d.doc, "<s>t<only/></s>");
    // The text t before only does not count, so index 0 is the single element child.
    EXPECT_STREQ(name_of(morvane_element_child(single, 0)), "only");
    EXPECT_EQ(static_cast<ElementExtension*>(single->extension), nullptr);
}

TEST(Navigation, SeventyThousandChildren) {
    Doc d;
    MorvaneElement* r = build_root(d.doc, "<r/>");
    std::vector<MorvaneElement*> kids;
    for (int i = 0; i < 70000; ++i) {
        kids.push_back(morvane_element_create_child(r, "k"));
        // A comment follows every seventh element (i = 0, 7, 14, ...), 10000 in all, so indexing
        // must skip non-element nodes spread across the whole list.
        if (i % 7 == 0) tree_append_child(r, comment_node_new(d.doc, "c", 1));
    }
    ASSERT_EQ(morvane_element_child_count(r), 70000u);
    // The last valid index is 69999; 70000 is one past the end.
    EXPECT_EQ(morvane_element_child(r, 69999), kids[69999]);
    EXPECT_EQ(morvane_element_child(r, 70000), nullptr);
    // Walking forward, then backward, then in random order checks indexed access from every
    // direction; the seed is fixed so a failing index repeats on each run.
    for (uint64_t i = 0; i < kids.size(); ++i) ASSERT_EQ(morvane_element_child(r, i), kids[i]) << i;
    for (uint64_t i = kids.size(); i-- > 0;) ASSERT_EQ(morvane_element_child(r, i), kids[i]) << i;
    std::mt19937 rng(5);
    for (int k = 0; k < 2000; ++k) {
        uint64_t i = rng() % kids.size();
        ASSERT_EQ(morvane_element_child(r, i), kids[i]) << i;
    }
    std::vector<MorvaneElement*> all(kids.size());
    // The buffer holds exactly the element count, so all 70000 are written in order and the
    // comments are left out.
    EXPECT_EQ(morvane_element_children(r, all.data(), all.size()), kids.size());
    EXPECT_EQ(all, kids);
}

TEST(Navigation, StringValues) {
    Doc d;
    MorvaneElement* r =
        build_root(d.doc, "<r><one>lone</one><two>a<!--no-->b</two><cd><![CDATA[<x>]]></cd>"
                          "<mix>1<i>2<j>3</j></i><?pi skip?>&amp;&lt;&unknown;4</mix><empty/></r>");
    MorvaneElement* one = morvane_element_child(r, 0);
    auto* lone = static_cast<TextNode*>(one->first_child);
    // EXPECT_EQ compares pointers: with a single text child the string value is that node's own
    // text, not a copy.
    EXPECT_EQ(morvane_element_text(one), text_content(lone)); // handed out in place

    static const struct {
        int index;
        const char* want;
    } kCases[] = {{1, "ab"}, {2, "<x>"}, {3, "123&<4"}, {4, ""}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.want);
        EXPECT_STREQ(morvane_element_text(at(r, {c.index})), c.want);
    }
    // The root's value joins all descendant text in document order: "lone", "ab", "<x>", "123&<4".
    EXPECT_STREQ(morvane_element_text(r), "loneab<x>123&<4");
    // A document whose only top-level node is the root reads as the root.
    EXPECT_STREQ(morvane_element_text(document_node(d.doc)), "loneab<x>123&<4");

    // Text is exact up to its recorded length, even when the bytes run on.
    MorvaneElement* cut = morvane_element_create(d.doc, "cut");
    // wrap is given 3 as the length, so only "abc" of the six bytes belongs to the node.
    tree_append_child(cut, text_node_wrap(d.doc, "abcdef", 3));
    EXPECT_STREQ(morvane_element_text(cut), "abc");
}

TEST(Navigation, ChildValueDescendsThroughFirstChildren) {
    Doc d;
    MorvaneElement* r =
        build_root(d.doc, "<r><a><b>deep</b>x</a><c><![CDATA[cd]]></c><e><!--c-->t</e><f/></r>");
    static const struct {
        int index;
        const char* want; // NULL = no value
    } kCases[] = {{0, "deep"}, {1, "cd"}, {2, nullptr}, {3, nullptr}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.index);
        const char* got = morvane_element_child_value(at(r, {c.index}));
        if (c.want)
            EXPECT_STREQ(got, c.want);
        else
            EXPECT_EQ(got, nullptr);
    }
    // r's first child is a, so the descent from the root reaches the same "deep"; from the
    // document node it passes through the root first.
    EXPECT_STREQ(morvane_element_child_value(r), "deep");
    EXPECT_STREQ(morvane_element_child_value(document_node(d.doc)), "deep");
}

TEST(Navigation, ChildListsOfElementsAndTheDocument) {
    Doc d;
    MorvaneElement* r = build_root(d.doc, "<r>t<a/><!--c--><b/><?p?></r>");
    // A comment is put before the root, so the document has two top-level nodes: that comment,
    // then r.
    top_insert_before(d.doc, comment_node_new(d.doc, "before", 6), r);
    // A null buffer with capacity 0 asks only for the count: t, a, the comment, b and the PI make
    // 5.
    EXPECT_EQ(morvane_node_children(r, nullptr, 0), 5u);
    MorvaneNode* nodes[3];
    int32_t kinds[3] = {-1, -1, -1};
    // Capacity 3 limits the answer: only the first three nodes and their kinds are written, and 3
    // comes back, not 5.
    EXPECT_EQ(morvane_node_children_ex(r, nodes, kinds, 3), 3u);
    EXPECT_EQ(nodes[0], r->first_child);
    EXPECT_EQ(kinds[0], MORVANE_NODE_TEXT);
    EXPECT_EQ(kinds[1], MORVANE_NODE_ELEMENT);
    EXPECT_EQ(kinds[2], MORVANE_NODE_COMMENT);
    // With a real buffer but a capacity of 0 nothing fits, so 0 comes back instead of the total.
    EXPECT_EQ(morvane_node_children(r, nodes, 0), 0u);

    MorvaneNode* dn = document_node(d.doc);
    EXPECT_EQ(morvane_node_children(dn, nullptr, 0), 2u);
    EXPECT_EQ(morvane_node_children_ex(dn, nodes, kinds, 3), 2u);
    EXPECT_EQ(kinds[0], MORVANE_NODE_COMMENT);
    // The inserted comment comes first and the root second, in the order set by top_insert_before.
    EXPECT_EQ(nodes[1], static_cast<MorvaneNode*>(r));

    MorvaneElement* two[2];
    // Only the elements a and b are listed; the text, comment and PI around them are not.
    EXPECT_EQ(morvane_element_children(r, two, 2), 2u);
    EXPECT_STREQ(morvane_element_name(two[1]), "b");
}

TEST(Navigation, TypedIntegerGetters) {
    Doc d;
    MorvaneElement* e = morvane_element_create(d.doc, "n");
    static const struct {
        const char* text;
        int32_t want; // fallback is 99
    } kInt[] = {
        {" -0x1A", -26},
        {"42", 42},
        {"\t\n 7", 7},
        {"+5", 5},
        {"0X10", 16},
        {"- 5", 99},
        {"12 ", 99},
        {"", 99},
        {"x", 99},
        {"--5", 99},
        {"0x", 99},
        {"1.5", 99},
        {"2147483648", 2147483647},
        {"-2147483648", INT32_MIN},
        {"-99999999999", INT32_MIN},
        {"0xFFFFFFFFFF", 2147483647},
    };
    // Leading whitespace and one sign are allowed and 0x or 0X starts hex, so " -0x1A" is -26;
    // trailing whitespace, a space after the sign, a bare 0x or a fraction give the fallback 99;
    // values out of range clamp to INT32_MAX or INT32_MIN instead of falling back.
    for (const auto& c : kInt) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(morvane_element_set_text(e, c.text), 0);
        EXPECT_EQ(morvane_element_text_int(e, 99), c.want);
    }
    static const struct {
        const char* text;
        uint32_t want; // fallback is 99
    } kUint[] = {
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"0xffffffff", 4294967295u},
        {" 12", 12},
        {"+3", 3},
        {"-1", 99},
        {"1 ", 99},
        {"", 99},
    };
    // For the unsigned getter a minus sign gives the fallback, while 4294967296 and larger clamp
    // to 4294967295.
    for (const auto& c : kUint) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(morvane_element_set_text(e, c.text), 0);
        EXPECT_EQ(morvane_element_text_uint(e, 99), c.want);
    }
    // The string value counts, not just the first text node.
    MorvaneElement* split = build(d.doc, "<n>1<!--c--><b>2</b>3</n>");
    // The digits come from the text 1, the child b and the text 3; the comment adds nothing,
    // giving 123.
    EXPECT_EQ(morvane_element_text_int(split, 0), 123);
}

TEST(Navigation, TypedFloatingAndBooleanGetters) {
    Doc d;
    MorvaneElement* e = morvane_element_create(d.doc, "n");
    const double inf = std::numeric_limits<double>::infinity();
    static const struct {
        const char* text;
        double want; // fallback is -1
    } kDouble[] = {
        {" 1.5", 1.5},    {"-2e3", -2000}, {"+0.25", 0.25}, {"0x1p3", 8},  {"1e999", inf},
        {"-1e999", -inf}, {"1e-999", 0},   {"1.5 ", -1},    {"abc", -1},   {"", -1},
        {"--1", -1},      {"0x-2", -1},    {"-0x-2p1", -1}, {"0xinf", -1},
    };
    // Hex floats are read, so 0x1p3 is 1 x 2^3 = 8; 1e999 overflows to infinity with its sign and
    // 1e-999 underflows to 0; trailing whitespace, doubled signs, and a sign or inf after 0x give
    // the fallback -1.
    for (const auto& c : kDouble) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(morvane_element_set_text(e, c.text), 0);
        EXPECT_EQ(morvane_element_text_double(e, -1), c.want);
    }
    ASSERT_EQ(morvane_element_set_text(e, "nan"), 0);
    // nan is accepted and gives NaN, which EXPECT_EQ cannot match, hence the isnan check.
    EXPECT_TRUE(std::isnan(morvane_element_text_double(e, -1)));
    ASSERT_EQ(morvane_element_set_text(e, "3.25"), 0);
    EXPECT_EQ(morvane_element_text_float(e, -1.0f), 3.25f);
    ASSERT_EQ(morvane_element_set_text(e, "1e40"), 0);
    // 1e40 is beyond the float range, so it comes back as infinity rather than the fallback.
    EXPECT_EQ(morvane_element_text_float(e, -1.0f), std::numeric_limits<float>::infinity());

    static const struct {
        const char* text;
        int want;
    } kBool[] = {
        {" OFF\n", 0}, {"maybe", 1}, {"", 0},    {"  ", 0}, {"No", 0}, {"0", 0},
        {"false", 0},  {"true", 1},  {"yes", 1}, {"on", 1}, {"1", 1},  {"00", 1},
    };
    // Whitespace is trimmed and case ignored, so " OFF\n" and "No" read false, as do empty or
    // blank text, "0" and "false"; text outside the false words, such as "maybe" or "00", reads
    // true.
    for (const auto& c : kBool) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(morvane_element_set_text(e, c.text), 0);
        EXPECT_EQ(morvane_element_text_bool(e), c.want);
    }
    ASSERT_EQ(morvane_element_set_text(e, nullptr), 0);
    // Setting NULL text leaves an empty value, which reads as false.
    EXPECT_EQ(morvane_element_text_bool(e), 0);
}
