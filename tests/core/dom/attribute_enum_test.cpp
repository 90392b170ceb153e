// Attribute enumeration: by position, through handles, as arrays, as the flat snapshot, and
// the raw list a parser keeps.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "morvane.h"

using namespace morvane;

namespace {

// Fixture shared by the tests below: one document whose root is an element named "root". The
// destructor frees only the document, and elements or nodes the tests create from it are never
// freed on their own.
struct Doc {
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* root = nullptr;
    Doc() {
        root = morvane_element_create(doc, "root");
        morvane_document_set_root(doc, root);
    }
    ~Doc() { morvane_document_free(doc); }
};

// "n" + std::to_string(i), spelled so that GCC 12 at -O3 raises no false -Wrestrict.
std::string numbered(std::size_t i) {
    std::string s("n");
    s += std::to_string(i);
    return s;
}

} // namespace

// Attributes set in the order a, b, c are enumerated in that order, whether by position, by handle
// or as arrays. Any position at or past the count yields null rather than failing.
TEST(AttributeEnum, PositionsHandlesAndPairs) {
    Doc d;
    MorvaneElement* e = d.root;
    ASSERT_EQ(morvane_element_set_attribute(e, "a", "1"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "b", ""), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "c", "3"), 0);
    EXPECT_EQ(morvane_element_attribute_count(e), 3u);
    // Position 1 is the second attribute set, "b". Its empty value reads back as "" and not as
    // null.
    EXPECT_STREQ(morvane_element_attribute_name_at(e, 1), "b");
    EXPECT_STREQ(morvane_element_attribute_value_at(e, 1), "");
    EXPECT_STREQ(morvane_element_attribute_value_at(e, 2), "3");
    // Position 3 equals the count, so it is one past the last attribute. UINT64_MAX below must be
    // refused the same way.
    EXPECT_EQ(morvane_element_attribute_name_at(e, 3), nullptr);
    EXPECT_EQ(morvane_element_attribute_value_at(e, 3), nullptr);
    EXPECT_EQ(morvane_element_attribute_name_at(e, UINT64_MAX), nullptr);

    MorvaneAttribute* a = morvane_element_first_attribute(e);
    EXPECT_STREQ(morvane_attribute_get_name(a), "a");
    // The value is read here with a null element, so a handle alone is enough to get it.
    EXPECT_STREQ(morvane_attribute_get_value(nullptr, a), "1");
    // Two steps from "a" pass over "b" and land on "c", the last attribute, whose next is null.
    a = morvane_attribute_next(morvane_attribute_next(a));
    EXPECT_STREQ(morvane_attribute_get_name(a), "c");
    EXPECT_EQ(morvane_attribute_next(a), nullptr);
    // A null handle gives "" for both name and value and null for next.
    EXPECT_STREQ(morvane_attribute_get_name(nullptr), "");
    EXPECT_STREQ(morvane_attribute_get_value(e, nullptr), "");
    EXPECT_EQ(morvane_attribute_next(nullptr), nullptr);

    // With every output array null and a maximum of 0, the call returns the total count (3), so it
    // can be used to size the arrays.
    EXPECT_EQ(morvane_element_attribute_pairs(e, nullptr, nullptr, nullptr, 0), 3u);
    const char* names[3] = {};
    const char* values[3] = {};
    MorvaneAttribute* handles[3] = {};
    // With a maximum of 2, only the first two slots are filled and 2 is returned. The count of
    // entries written is returned, not the total.
    EXPECT_EQ(morvane_element_attribute_pairs(e, names, values, handles, 2), 2u);
    EXPECT_STREQ(names[1], "b");
    EXPECT_STREQ(values[0], "1");
    EXPECT_EQ(handles[0], morvane_element_first_attribute(e));
    EXPECT_EQ(names[2], nullptr); // nothing past max
    // Any of the three arrays may be null. A maximum of 10, above the count, fills all three
    // values and returns 3.
    EXPECT_EQ(morvane_element_attribute_pairs(e, nullptr, values, nullptr, 10), 3u);
    EXPECT_STREQ(values[2], "3");

    // A text node cast to an element must be treated like null: zero counts, a null handle and
    // nothing written.
    auto* text = reinterpret_cast<MorvaneElement*>(text_node_new(d.doc, "t", 1));
    for (MorvaneElement* bad : {static_cast<MorvaneElement*>(nullptr), text}) {
        EXPECT_EQ(morvane_element_attribute_count(bad), 0u);
        EXPECT_EQ(morvane_element_first_attribute(bad), nullptr);
        EXPECT_EQ(morvane_element_attribute_name_at(bad, 0), nullptr);
        EXPECT_EQ(morvane_element_attribute_pairs(bad, nullptr, nullptr, nullptr, 0), 0u);
        EXPECT_EQ(morvane_element_attribute_pairs(bad, names, nullptr, nullptr, 3), 0u);
        EXPECT_EQ(morvane_element_attributes_raw(bad, nullptr, nullptr, 0), 0u);
    }
}

// Three hundred attributes, well past any small list, still keep order, count and lookup by name
// in agreement. Attribute n7, for example, holds "21" (7 * 3).
TEST(AttributeEnum, ThreeHundredAttributes) {
    Doc d;
    for (int i = 0; i < 300; ++i) {
        std::string n = numbered(static_cast<std::size_t>(i));
        ASSERT_EQ(morvane_element_set_attribute(d.root, n.c_str(), std::to_string(i * 3).c_str()),
                  0);
    }
    EXPECT_EQ(morvane_element_attribute_count(d.root), 300u);
    EXPECT_EQ(morvane_element_attribute_pairs(d.root, nullptr, nullptr, nullptr, 0), 300u);
    std::size_t i = 0;
    for (MorvaneAttribute* a = morvane_element_first_attribute(d.root); a;
         a = morvane_attribute_next(a), ++i) {
        // The name is compared with a std::string, so the text is compared and not the pointer.
        ASSERT_EQ(morvane_attribute_get_name(a), numbered(i));
        ASSERT_EQ(morvane_element_attribute_int(d.root, morvane_attribute_get_name(a), -1),
                  static_cast<int>(i * 3));
    }
    EXPECT_EQ(i, 300u);
    // Lookup by position reaches the last attribute, at index 299.
    EXPECT_STREQ(morvane_element_attribute_name_at(d.root, 299), "n299");
}

namespace {

// Buffers of one capacity for all four parts, pre-filled to show what was written.
struct Snapshot {
    // Capacity given for the names, prefixes and URIs buffers. take passes the values capacity on
    // its own, so a test can shrink just that buffer.
    std::size_t capacity;
    std::size_t count;
    std::vector<char> names, values, prefixes, uris;
    // One offset per attribute plus a final slot. The call writes the end offset, the bytes used,
    // into that slot. The 99 fill shows which slots were never written.
    std::vector<int64_t> no, vo, po, uo;
    Snapshot(std::size_t cap, std::size_t n)
        : capacity(cap), count(n), names(cap, '#'), values(cap, '#'), prefixes(cap, '#'),
          uris(cap, '#'), no(n + 1, 99), vo(n + 1, 99), po(n + 1, 99), uo(n + 1, 99) {}
    // Fills all four parts for e in one call. It returns 0 on success and -1 when refused.
    int64_t take(MorvaneElement* e, std::size_t values_capacity) {
        return morvane_element_attributes_snapshot(
            e, names.data(), capacity, no.data(), values.data(), values_capacity, vo.data(),
            prefixes.data(), capacity, po.data(), uris.data(), capacity, uo.data());
    }
    // A negative offset means the attribute has no such part. Otherwise the NUL-terminated string
    // starting at that offset is read.
    static std::string at(const std::vector<char>& buf, int64_t off) {
        return off < 0 ? "<none>" : std::string(buf.data() + off);
    }
};

} // namespace

TEST(AttributeEnum, SnapshotSizesThenFills) {
    Doc d;
    ASSERT_EQ(morvane_element_add_namespace_definition(d.root, "p", "urn:p"), 0);
    MorvaneElement* e = morvane_element_create(d.doc, "e");
    tree_append_child(d.root, e);
    ASSERT_EQ(morvane_element_set_attribute(e, "id", "42"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "p:a", "a long value"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "u:b", ""), 0);

    // names 3+4+4 = 11, values 3+13+1 = 17, prefixes 2+2 = 4, URIs 6.
    int64_t need = morvane_element_attributes_snapshot(e, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                                       nullptr, 0, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(need, 17);
    Snapshot s(static_cast<std::size_t>(need), 3);
    ASSERT_EQ(s.take(e, s.capacity), 0);
    EXPECT_EQ(Snapshot::at(s.names, s.no[1]), "p:a");
    EXPECT_EQ(Snapshot::at(s.values, s.vo[0]), "42");
    EXPECT_EQ(Snapshot::at(s.values, s.vo[2]), "");
    EXPECT_EQ(Snapshot::at(s.prefixes, s.po[0]), "<none>");
    // Even an unbound prefix such as "u" is recorded as a prefix.
    EXPECT_EQ(Snapshot::at(s.prefixes, s.po[2]), "u");
    EXPECT_EQ(Snapshot::at(s.uris, s.uo[1]), "urn:p");
    EXPECT_EQ(s.uo[0], -1);
    EXPECT_EQ(s.uo[2], -1); // unbound prefix: a prefix but no URI
    // Each final offset is the number of bytes used in its buffer, matching the sums above.
    EXPECT_EQ(s.no[3], 11);
    EXPECT_EQ(s.vo[3], 17);
    EXPECT_EQ(s.po[3], 4);
    EXPECT_EQ(s.uo[3], 6);
    // "u:b" ends with its NUL at byte 10. Byte 11 keeps its '#', so nothing is written past the
    // used bytes.
    EXPECT_EQ(s.names[10], '\0');
    EXPECT_EQ(s.names[11], '#');

    // One byte short: refused, nothing written.
    Snapshot shortv(static_cast<std::size_t>(need), 3);
    // A values capacity of 16 is one short of the 17 needed. The whole call is refused, so no
    // offsets are written either.
    EXPECT_EQ(shortv.take(e, 16), -1);
    EXPECT_EQ(std::string(shortv.values.begin(), shortv.values.end()), std::string(17, '#'));
    EXPECT_EQ(shortv.no[0], 99);
    // Missing offsets arrays are refused; the optional parts may be left out.
    char nb[32], vb[32];
    int64_t no[4], vo[4];
    // The names buffer is given without its offsets array, so the call is refused.
    EXPECT_EQ(morvane_element_attributes_snapshot(e, nb, 32, nullptr, vb, 32, vo, nullptr, 0,
                                                  nullptr, nullptr, 0, nullptr),
              -1);
    char pb[32];
    // A prefixes buffer without its offsets array is refused too.
    EXPECT_EQ(morvane_element_attributes_snapshot(e, nb, 32, no, vb, 32, vo, pb, 32, nullptr,
                                                  nullptr, 0, nullptr),
              -1);
    // Leaving out prefixes and URIs entirely, buffers and offsets alike, is accepted.
    EXPECT_EQ(morvane_element_attributes_snapshot(e, nb, 32, no, vb, 32, vo, nullptr, 0, nullptr,
                                                  nullptr, 0, nullptr),
              0);
    EXPECT_STREQ(nb + no[2], "u:b");
    // The final value offset is still 17 when the buffer is larger, since it counts bytes used,
    // not capacity.
    EXPECT_EQ(vo[3], 17);
    // A null element is reported like an element with no attributes: 0.
    EXPECT_EQ(morvane_element_attributes_snapshot(nullptr, nb, 32, no, vb, 32, vo, nullptr, 0,
                                                  nullptr, nullptr, 0, nullptr),
              0);

    // No attributes: nothing to size, and filling writes only the final offsets.
    MorvaneElement* empty = morvane_element_create(d.doc, "empty");
    EXPECT_EQ(morvane_element_attributes_snapshot(empty, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                                  nullptr, 0, nullptr, nullptr, 0, nullptr),
              0);
    // Even with one-byte buffers the call succeeds. With zero attributes the final offset sits at
    // index 0 and is 0.
    EXPECT_EQ(morvane_element_attributes_snapshot(empty, nb, 1, no, vb, 1, vo, nullptr, 0, nullptr,
                                                  nullptr, 0, nullptr),
              0);
    EXPECT_EQ(no[0], 0);
}

TEST(AttributeEnum, RawAttributesAsTheParserKeptThem) {
    Doc d;
    ASSERT_EQ(morvane_element_set_attribute(d.root, "a", "1"), 0);
    // Attributes made by API calls carry no raw list, so the count is 0.
    EXPECT_EQ(morvane_element_attributes_raw(d.root, nullptr, nullptr, 0), 0u); // made by calls
    // What a parser keeping raw attributes records.
    ElementExtension* ext = element_extension_obtain(d.root);
    ASSERT_NE(ext, nullptr);
    // The raw records come from the document's arena, so they go away with the document. The
    // second is made first so the first can link to it through its third field.
    RawAttribute* second = d.doc->arena->make<RawAttribute>();
    *second = RawAttribute{"b", "x &amp; y", nullptr};
    RawAttribute* first = d.doc->arena->make<RawAttribute>();
    *first = RawAttribute{"a", "1", second};
    ext->raw_attributes = first;
    EXPECT_EQ(morvane_element_attributes_raw(d.root, nullptr, nullptr, 0), 2u);
    const char* names[2] = {};
    const char* values[2] = {};
    EXPECT_EQ(morvane_element_attributes_raw(d.root, names, values, 2), 2u);
    EXPECT_STREQ(names[1], "b");
    // The raw list keeps values exactly as given, references undecoded.
    EXPECT_STREQ(values[1], "x &amp; y");
    // With a maximum of 1 and no names array, only one value is written and 1 is returned.
    EXPECT_EQ(morvane_element_attributes_raw(d.root, nullptr, values, 1), 1u);
}
