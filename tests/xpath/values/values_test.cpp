// Results, node-sets, typed items, node references, the map codec and the conversions.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/heap.h"
#include "core/runtime/platform.h"
#if defined(MORVANE_ASAN)
#include <sanitizer/asan_interface.h>
#endif
#include "morvane.h"
#include "support/leak_check.h"
#include "xpath/values/convert.h"
#include "xpath/values/result.h"
#include "xpath/values/typed_item.h"

using namespace morvane;
using namespace morvane::xpath;

namespace {

// TearDown releases the thread's pooled records after each test, so one test's released records
// are not served to the next.
class ValuesTest : public testing::Test {
protected:
    void TearDown() override { morvane_thread_cleanup(); }
};

// Copies an engine-allocated string into a std::string and releases it with heap_free. A null
// string becomes "(null)", so the comparison fails visibly.
std::string take(char* s) {
    std::string out = s ? s : "(null)";
    heap_free(s);
    return out;
}

// The XPath writer switches to an exponent form at the edges: 2147483646 is written in full, but
// 2147483647 becomes 2.147483647e+09, and 0.000009 becomes 9e-06. It also keeps 15 significant
// digits (1/3 gives 0.333333333333333). The XSD writer gives the shortest round-trip digits, so
// 0.1 + 0.2 gives 0.30000000000000004. It writes 1e18 in full but 2e18 as 2E18, and keeps the sign
// of -0.
TEST_F(ValuesTest, NumberForms) {
    struct Case {
        double x;
        const char* xpath;
        const char* xsd;
    } cases[] = {
        {1.5, "1.5", "1.5"},
        {3e9, "3e+09", "3000000000"},
        {2147483646, "2147483646", "2147483646"},
        {2147483647, "2.147483647e+09", "2147483647"},
        {-2147483647, "-2147483647", "-2147483647"},
        {-2147483648.0, "-2.147483648e+09", "-2147483648"},
        {1000000000.5, "1.0000000005e+09", "1000000000.5"},
        {1e-5, "0.00001", "0.00001"},
        {0.000009, "9e-06", "0.000009"},
        {1.5e-7, "1.5e-07", "0.00000015"},
        {0.1 + 0.2, "0.3", "0.30000000000000004"},
        {1.0 / 3, "0.333333333333333", "0.3333333333333333"},
        {200.0 / 3, "66.6666666666667", "66.66666666666667"},
        {12345678.9, "12345678.9", "12345678.9"},
        {1e18, "1e+18", "1000000000000000000"},
        {2e18, "2e+18", "2E18"},
        {1e20, "1e+20", "1E20"},
        {1.5e-20, "1.5e-20", "1.5E-20"},
        {-0.0, "0", "-0"},
        {NAN, "NaN", "NaN"},
        {INFINITY, "Infinity", "INF"},
        {-INFINITY, "-Infinity", "-INF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xpath);
        // Each value is checked through both writers; the XSD writer's second argument is false
        // here.
        EXPECT_EQ(take(xpath_number_to_string(c.x)), c.xpath);
        EXPECT_EQ(take(xpath_number_to_xsd_string(c.x, false)), c.xsd);
    }
    // With the second argument true the value is written at float precision: 1/3 becomes
    // 0.33333334, and 1e18 becomes 999999984306749440, the float nearest to it written in full.
    EXPECT_EQ(take(xpath_number_to_xsd_string(1.0 / 3, true)), "0.33333334");
    EXPECT_EQ(take(xpath_number_to_xsd_string(0.1 + 0.2, true)), "0.3");
    EXPECT_EQ(take(xpath_number_to_xsd_string(1e18, true)), "999999984306749440");
}

// By default spaces around the number are allowed (" 12 " is 12). Only the exact spellings INF and
// -INF give infinities, and "inf", "infinity", "nan" and hex give NaN. An overflowing "1e999"
// gives infinity, not NaN.
TEST_F(ValuesTest, StrictNumberReader) {
    struct Case {
        const char* text;
        double want; // NaN: must be NaN
    } cases[] = {
        {" 12 ", 12},     {"1e2", 100},     {"-1.5", -1.5}, {".5", 0.5},   {"+3", 3},
        {"INF", INFINITY}, {"-INF", -INFINITY}, {"12a", NAN}, {"", NAN},    {"  ", NAN},
        {"0x10", NAN},    {"infinity", NAN}, {"nan", NAN},   {"inf", NAN}, {"1e", NAN},
        {"1e999", INFINITY}, {"--1", NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const double v = xpath_parse_number(c.text);
        // NaN never equals itself, so a NaN expectation is checked with std::isnan.
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(v)) << v;
        else
            EXPECT_EQ(v, c.want);
    }
    // With the second argument false, a leading space makes the text NaN, where the default
    // accepts it.
    EXPECT_TRUE(std::isnan(xpath_parse_number(" 12", false)));
    EXPECT_TRUE(std::isnan(xpath_parse_number("NaN")));
}

TEST_F(ValuesTest, NodeSetGrowsWithoutCapAndCloneKeepsFlags) {
    NodeSet* s = nodeset_new();
    ASSERT_NE(s, nullptr);
    // A null pointer and the address 4095 are refused, and the count stays at 0.
    EXPECT_FALSE(nodeset_append(s, nullptr));
    EXPECT_FALSE(nodeset_append(s, reinterpret_cast<void*>(4095)));
    EXPECT_EQ(s->count, 0u);
    // This pointer is only stored and compared; 3,000,000 appends of it must all succeed, which
    // shows the set has no fixed cap.
    auto* fake = reinterpret_cast<void*>(uintptr_t{1} << 20);
    for (int i = 0; i < 3000000; ++i) ASSERT_TRUE(nodeset_append(s, fake));
    EXPECT_EQ(s->count, 3000000u);
    nodeset_free(s);

    // a set made for 17 items takes them without asking for memory
    NodeSet* sized = nodeset_new(17);
    ASSERT_NE(sized, nullptr);
    // From here every memory request fails, so all 17 appends must fit in the space reserved by
    // nodeset_new(17).
    morvane_test::set_fail_after(0);
    int taken = 0;
    while (taken < 17 && nodeset_append(sized, fake)) ++taken;
    // Normal allocation is restored before the check, so nothing later in the test is refused.
    morvane_test::set_fail_after(-1);
    EXPECT_EQ(taken, 17);
    nodeset_free(sized);

    NodeSet* seq = nodeset_new(17);
    ASSERT_NE(seq, nullptr);
    // The flags are set by hand so the clone can be checked for carrying the sequence flag and for
    // deep-copying owned items.
    seq->sequence = 1;
    seq->owns_items = 1;
    // The item text "a\0b" has an embedded NUL and length 3; a copied length of 3 shows the copy
    // goes by length, not up to the first NUL.
    ASSERT_TRUE(nodeset_append_owned(seq, xpath_item_new("a\0b", 3)));
    NodeSet* copy = nodeset_clone(seq);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->sequence, 1u);
    ASSERT_EQ(copy->count, 1u);
    EXPECT_NE(copy->items[0], seq->items[0]); // owned items are copied
    EXPECT_EQ(static_cast<ItemNode*>(copy->items[0])->length, 3u);
    nodeset_free(seq);
    nodeset_free(copy);
}

// Taking the items of a set moves what it owns and copies what it only borrows, so each record
// has exactly one owner afterwards (the sanitizer build catches a double release).
TEST_F(ValuesTest, TakeAllMovesOwnedRecordsAndCopiesBorrowedOnes) {
    NodeSet* owner = nodeset_new();
    ASSERT_NE(owner, nullptr);
    owner->owns_items = 1;
    ASSERT_TRUE(nodeset_append_owned(owner, xpath_item_new("kept", 4)));
    NodeSet* borrowing = nodeset_new(); // owns nothing: its item belongs to `owner`
    ASSERT_NE(borrowing, nullptr);
    ASSERT_TRUE(nodeset_append(borrowing, owner->items[0]));
    NodeSet* moving = nodeset_new();
    ASSERT_NE(moving, nullptr);
    moving->owns_items = 1;
    ASSERT_TRUE(nodeset_append_owned(moving, xpath_item_new("moved", 5)));
    void* moved = moving->items[0];

    NodeSet* all = nodeset_new();
    ASSERT_NE(all, nullptr);
    // The destination owns every kind of record, so it must end up with records it may free
    // itself.
    all->owns_attributes = all->owns_namespaces = all->owns_items = 1;
    // The borrowed item is copied and borrowing is left empty, while owner keeps the original.
    ASSERT_TRUE(nodeset_take_all(all, borrowing));
    // The owned item moves as the same pointer, and moving gives up owns_items. Freeing moving
    // afterwards then frees nothing.
    ASSERT_TRUE(nodeset_take_all(all, moving));
    ASSERT_EQ(all->count, 2u);
    EXPECT_NE(all->items[0], owner->items[0]); // a copy of the borrowed record
    EXPECT_EQ(std::string(static_cast<ItemNode*>(all->items[0])->text, 4), "kept");
    EXPECT_EQ(all->items[1], moved);
    EXPECT_EQ(borrowing->count, 0u);
    EXPECT_EQ(moving->count, 0u);
    EXPECT_EQ(moving->owns_items, 0u);
    // Each set is freed once; a second release of a moved or copied record would show under the
    // sanitizer.
    nodeset_free(owner);
    nodeset_free(borrowing);
    nodeset_free(moving);
    nodeset_free(all);
}

// Results are released once (a second release could destroy another result that took the
// record over). Sanitizer builds keep no released record in the thread's pools, so that a
// stale release or read of a result is reported there: the record is poisoned at once.
TEST_F(ValuesTest, SanitizerBuildsHandReleasedResultsBackAtOnce) {
#if defined(MORVANE_ASAN)
    // Three rounds show that a released record is poisoned at once on every round, not only the
    // first. A record kept in a pool for reuse would still be addressable.
    for (int i = 0; i < 3; ++i) {
        Result* r = xpath_result_string_copy("x");
        ASSERT_NE(r, nullptr);
        NodeSet* s = nodeset_new();
        ASSERT_NE(s, nullptr);
        xpath_result_free(r);
        nodeset_free(s);
        EXPECT_TRUE(__asan_address_is_poisoned(r));
        EXPECT_TRUE(__asan_address_is_poisoned(s));
    }
    // Releases the thread's state inside the sanitizer branch before the fixture's TearDown runs.
    morvane_thread_cleanup();
#else
    // Other builds skip the test, because they pool released records.
    GTEST_SKIP() << "pools are bypassed only under AddressSanitizer";
#endif
}

// Outside the sanitizers a released record serves the next result: two results made after a
// release are two records, each with its own value.
TEST_F(ValuesTest, ReleasedRecordsServeTheNextResults) {
    // After one release, a and b may reuse that record, but they must be two distinct records,
    // each holding its own string.
    Result* r = xpath_result_string_copy("x");
    ASSERT_NE(r, nullptr);
    xpath_result_free(r);
    Result* a = xpath_result_string_copy("a");
    Result* b = xpath_result_string_copy("b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_STREQ(a->string, "a");
    EXPECT_STREQ(b->string, "b");
    xpath_result_free(a);
    xpath_result_free(b);
    morvane_thread_cleanup();
}

// Text without the marker byte reads as itself. The marked cases pair a text with the value
// item_text_value must return, and the last two must come back whole, marker included.
TEST_F(ValuesTest, ItemStringValuesAndBoolean) {
    struct Case {
        std::string text;
        const char* value;
    } cases[] = {
        {"plain", "plain"},
        {"\x03" "Bt", "true"},
        {"\x03" "Bx", "false"},
        {"\x03" "N42", "42"},
        {"\x03" "E", ""},
        {"\x03" "E2024-02-29", "2024-02-29"},
        {"\x03" "Aid\x01" "7", "7"},
        {"\x03" "FINF", "INF"},
        {"\x03" "FR" "concat#2", "\x03" "FRconcat#2"},
        {"\x03" "Pzz", "\x03" "Pzz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(std::string(item_text_value(c.text)), c.value);
    }
    // effective boolean value of one-item sequences
    struct B {
        const char* text;
        int want;
    } bools[] = {{"\x03O0", 0}, {"\x03" "Bf", 0}, {"\x03U0", 1}, {"\x03N2", 1}, {"", 0}};
    for (const B& b : bools) {
        SCOPED_TRACE(b.text);
        // Each text becomes the one owned item of a sequence set, which is wrapped in a result.
        // Only the result is freed afterwards; the set is not freed separately.
        NodeSet* s = nodeset_new();
        ASSERT_NE(s, nullptr);
        s->owns_items = s->sequence = 1;
        ASSERT_TRUE(nodeset_append_owned(s, xpath_item_from_text(b.text)));
        Result* r = xpath_result_nodeset(s);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(xpath_result_to_boolean(r), b.want);
        xpath_result_free(r);
    }
}

TEST_F(ValuesTest, EntityReferencesGiveTheirEntitysText) {
    // The entity's replacement text holds markup and an escaped ampersand, so its string value is
    // "v&", and the root's is "a" followed by "v&".
    const char xml[] = "<!DOCTYPE r [<!ENTITY e \"<b>v</b>&amp;\">]><r>a&e;</r>";
    // MORVANE_PARSE_KEEP_ENTITY_REFS keeps the reference as its own node instead of expanding it
    // in place.
    MorvaneDocument* doc =
        morvane_parse_string_flags(xml, sizeof xml - 1, MORVANE_PARSE_KEEP_ENTITY_REFS, nullptr);
    ASSERT_NE(doc, nullptr);
    auto* root = reinterpret_cast<MorvaneNode*>(morvane_document_root(doc));
    // The root's first child is the text "a"; its next sibling is the entity reference.
    MorvaneNode* ref = morvane_node_next_sibling(morvane_node_first_child(root));
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(morvane_node_get_type(ref), MORVANE_NODE_ENTITY_REF);
    EXPECT_EQ(take(xpath_node_string_value(ref)), "v&");
    EXPECT_EQ(take(xpath_node_string_value(root)), "av&");
    morvane_document_free(doc);
}

TEST_F(ValuesTest, NodeReferencesNameOnlyLiveNodes) {
    const char xml[] = "<r><a/></r>";
    MorvaneDocument* doc = morvane_parse_string(xml, sizeof xml - 1, nullptr);
    ASSERT_NE(doc, nullptr);
    MorvaneElement* root = morvane_document_root(doc);
    char ref[kNodeReferenceLength + 1];
    // Encoding the same node twice must give the same text.
    ASSERT_TRUE(node_reference_encode(root, ref));
    char again[kNodeReferenceLength + 1];
    ASSERT_TRUE(node_reference_encode(root, again));
    EXPECT_STREQ(ref, again);
    // outside an evaluation of its document a reference names nothing
    EXPECT_EQ(node_reference_decode(std::string_view(ref, kNodeReferenceLength)), nullptr);
    const char other_xml[] = "<o/>";
    MorvaneDocument* other = morvane_parse_string(other_xml, sizeof other_xml - 1, nullptr);
    ASSERT_NE(other, nullptr);
    {
        NodeReferenceScope scope(other);
        EXPECT_EQ(node_reference_decode(std::string_view(ref, kNodeReferenceLength)), nullptr);
    }
    // This scope lasts to the end of the test, so the malformed texts below are decoded where the
    // genuine reference names the root.
    NodeReferenceScope scope(doc);
    EXPECT_EQ(node_reference_decode(std::string_view(ref, kNodeReferenceLength)),
              static_cast<MorvaneNode*>(root));
    // forged and malformed texts
    const std::string bad[] = {
        std::string("\x03P0000000000000000"),
        std::string("\x03P123456789abcdef0"),
        std::string("\x03P") + std::string(32, 'f'),
        std::string(ref, kNodeReferenceLength - 1),
        std::string(ref, 18), // the id without its check value
        std::string(ref, 18) + std::string(16, '0'),
        std::string(ref, kNodeReferenceLength) + "0",
        std::string("\x03PABCDEF0123456789"),
    };
    // Each truncated, padded, lengthened or made-up text must decode to null, even inside the
    // document's own scope.
    for (const std::string& b : bad) {
        // The trace shows each text from its third byte on.
        SCOPED_TRACE(b.substr(2));
        EXPECT_EQ(node_reference_decode(b), nullptr);
    }
    morvane_document_free(doc);
    // Once doc is freed, its old reference decodes to null even inside a live scope, so it never
    // names freed memory.
    NodeReferenceScope later(other);
    EXPECT_EQ(node_reference_decode(std::string_view(ref, kNodeReferenceLength)), nullptr);
    morvane_document_free(other);
}

TEST_F(ValuesTest, NestedMapsRoundTripWithLinearSize) {
    // a map whose value is a map, five levels deep, each level also holding structural bytes
    String text(kMapPrefix);
    text.append("\x02\x01leaf");
    text = String(kMapPrefix);
    // The leaf's key and value hold bytes the codec uses itself; reading them back unchanged shows
    // they are kept intact, not taken as structure.
    map_text_append(text, "k\x01", "\x02v\x01");
    // Four wrapping levels each hold "x" and then "inner", whose value is the previous level.
    for (int level = 0; level < 4; ++level) {
        String outer(kMapPrefix);
        map_text_append(outer, "x", "1");
        map_text_append(outer, "inner", text);
        text = outer;
    }
    std::string_view cur(text);
    // At each level the reader must give "x", then "inner", then 0 at the end, and the value of
    // "inner" becomes the text of the next level.
    for (int level = 0; level < 4; ++level) {
        MapEntryReader r(cur);
        std::string_view k, v;
        ASSERT_EQ(r.next(&k, &v), 1);
        EXPECT_EQ(k, "x");
        ASSERT_EQ(r.next(&k, &v), 1);
        EXPECT_EQ(k, "inner");
        EXPECT_EQ(r.next(&k, &v), 0);
        cur = v;
    }
    MapEntryReader leaf(cur);
    std::string_view k, v;
    ASSERT_EQ(leaf.next(&k, &v), 1);
    EXPECT_EQ(k, "k\x01");
    EXPECT_EQ(v, "\x02v\x01");

    // 1,000 levels: the text grows by a bounded amount per level
    String deep(kMapPrefix);
    for (int i = 0; i < 1000; ++i) {
        String outer(kMapPrefix);
        map_text_append(outer, "m", deep);
        deep = outer;
    }
    // If each level escaped its inner text again, the size would multiply with depth. Staying
    // under 16 bytes per level over 1,000 levels shows the growth is linear.
    EXPECT_LT(deep.size(), 1000u * 16);
    // A malformed entry makes next() return -1, which is distinct from 0 at a clean end.
    EXPECT_EQ(MapEntryReader("\x03MAP\x02" "9\x01" "ab").next(&k, &v), -1);
}

// The first value of `key` in a map text, read entry by entry: what every map read must give.
int scan_find(std::string_view text, std::string_view key, std::string_view* value) {
    // The first match wins, so a repeated key answers with its earliest value. The result is 0
    // when the key is absent and -1 when reading runs into a malformed entry.
    MapEntryReader r(text);
    std::string_view k, v;
    int rc;
    while ((rc = r.next(&k, &v)) == 1)
        if (k == key) {
            *value = v;
            return 1;
        }
    return rc < 0 ? -1 : 0;
}

// Long map texts are shared between copies and read through an index: every key, repeated or
// absent, every count and every array check answers as reading the text does, for texts on both
// sides of the length from which texts are shared.
TEST_F(ValuesTest, LongMapItemsAnswerAsTheirTextReads) {
    // The fixed seed makes every run build the same texts; next(bound) returns a value below
    // bound.
    uint64_t seed = 12345;
    auto next = [&seed](uint64_t bound) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % bound;
    };
    // keys that repeat, the empty key, keys holding the codec's own bytes, numbers
    const std::string pool[] = {
        "",  "a", "ab", "b",  std::string("k\x01", 2), "\x02",
        "1", "2", "10", "01", "key with space",        std::string(300, 'z')};
    for (int round = 0; round < 60; ++round) {
        // One round in four has at most 7 entries and the others up to 399, so texts fall on both
        // sides of kSharedTextFrom.
        const uint64_t entries = next(4) == 0 ? next(8) : next(400);
        // Every third round writes the keys 1, 2, 3 and so on in order, which forms an array.
        const bool as_array = round % 3 == 0;
        String text(kMapPrefix);
        for (uint64_t i = 0; i < entries; ++i) {
            const std::string key = as_array ? std::to_string(i + 1) : pool[next(std::size(pool))];
            std::string value(1, 'v');
            value += std::to_string(i);
            map_text_append(text, key, value);
        }
        // an array with one key out of place is no array
        if (as_array && entries > 2 && round % 2 == 0) map_text_append(text, "1", "again");
        ItemNode* item = xpath_item_new_typed(text.data(), text.size());
        ASSERT_NE(item, nullptr);
        // An item gets shared text exactly when its text is at least kSharedTextFrom bytes long.
        EXPECT_EQ(item->shared != nullptr, text.size() >= kSharedTextFrom);
        ItemNode* copy = static_cast<ItemNode*>(xpath_record_copy(item));
        ASSERT_NE(copy, nullptr);
        if (item->shared) {
            EXPECT_EQ(copy->text, item->text); // shared, not copied
        }
        // The original is freed while the copy lives, so the copy must hold the shared text on its
        // own.
        xpath_record_free(item); // the copy keeps the text
        std::vector<std::string> keys(std::begin(pool), std::end(pool));
        // The number keys 0 and entries + 1, together with "absent", are never array keys, so
        // missing keys are always checked.
        for (uint64_t i = 0; i <= entries + 1; ++i) keys.push_back(std::to_string(i));
        keys.push_back("absent");
        // On the first pass a read may build the index, and the second pass reads through it; both
        // must agree with a plain scan.
        for (int pass = 0; pass < 2; ++pass) { // before and after the index exists
            uint64_t count = 0;
            bool array = true;
            MapEntryReader r(text);
            std::string_view k, v;
            // The reference count and array check: keys "1", "2", "3", "1" fail at the fourth key,
            // because it is not "4".
            while (r.next(&k, &v) == 1) {
                ++count;
                array = array && k == std::to_string(count);
            }
            EXPECT_EQ(map_item_count(copy), count) << round;
            EXPECT_EQ(map_item_is_array(copy), array) << round;
            for (const std::string& key : keys) {
                std::string_view want, got;
                // The return code and the found value must both match scan_find.
                ASSERT_EQ(map_item_find(copy, key, &got), scan_find(text, key, &want)) << key;
                EXPECT_EQ(got, want) << round << " " << key;
            }
        }
        xpath_record_free(copy);
    }
    // texts that are no map, or string items whatever their bytes, are no map
    std::string_view v;
    String long_string(kMapPrefix);
    map_text_append(long_string, "k", std::string(400, 'v'));
    // xpath_item_new makes a plain string item, so even text over the shared length that reads
    // like a map is no map: find gives -1, the count 0 and the array check false.
    ItemNode* s = xpath_item_new(long_string.data(), long_string.size());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(map_item_find(s, "k", &v), -1);
    EXPECT_EQ(map_item_count(s), 0u);
    EXPECT_FALSE(map_item_is_array(s));
    xpath_record_free(s);
}

// An index that cannot be made leaves the text to be read entry by entry, with the same answer.
TEST_F(ValuesTest, MapReadsWithoutMemoryForAnIndexStillAnswer) {
    String text(kMapPrefix);
    // Keys 1 to 100 map to i times 7, so key "42" holds "294", and the ordered keys make an array.
    for (int i = 1; i <= 100; ++i) map_text_append(text, std::to_string(i), std::to_string(i * 7));
    ItemNode* item = xpath_item_new_typed(text.data(), text.size());
    ASSERT_NE(item, nullptr);
    std::string_view v;
    // While memory requests fail, the three reads still answer by scanning the text, and no index
    // is stored.
    morvane_test::set_fail_after(0);
    const int found = map_item_find(item, "42", &v);
    const uint64_t count = map_item_count(item);
    const bool array = map_item_is_array(item);
    morvane_test::set_fail_after(-1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(v, "294");
    EXPECT_EQ(count, 100u);
    EXPECT_TRUE(array);
    // shared is read directly, so this text is expected to be long enough to be shared.
    EXPECT_EQ(item->shared->index.load(), nullptr);
    // With memory available again, the next read builds the index and stores it.
    EXPECT_EQ(map_item_find(item, "42", &v), 1); // now with the index
    EXPECT_NE(item->shared->index.load(), nullptr);
    EXPECT_EQ(v, "294");
    xpath_record_free(item);
}

TEST_F(ValuesTest, ArraysFlatten) {
    String inner(kMapPrefix);
    map_text_append(inner, "1", "b");
    map_text_append(inner, "2", "c");
    String outer(kMapPrefix);
    // The outer array's member "2" is itself an array [b, c], and "2" is appended before "1".
    // Flattening still orders the members by key: a, b, c.
    map_text_append(outer, "2", inner);
    map_text_append(outer, "1", "a");
    char** members = nullptr;
    uint64_t n = 0;
    ASSERT_TRUE(array_flatten_members(outer, &members, &n));
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(members[0], "a");
    EXPECT_STREQ(members[1], "b");
    EXPECT_STREQ(members[2], "c");
    // Each member string and the member array itself are released with heap_free by the caller.
    for (uint64_t i = 0; i < n; ++i) heap_free(members[i]);
    heap_free(members);
    String gap(kMapPrefix);
    map_text_append(gap, "1", "a");
    map_text_append(gap, "3", "b");
    // Keys 1 and 3 leave a gap, so the text is no array and flattening fails.
    EXPECT_FALSE(array_flatten_members(gap, &members, &n));
}

TEST_F(ValuesTest, Durations) {
    struct YM {
        const char* text;
        bool ok;
        double months;
    } ym[] = {{"P1Y2M", true, 14}, {"-P1Y", true, -12}, {"P1M2Y", true, 25},
              {"P2D", false, 0},   {"P1W", false, 0},   {"P", false, 0}};
    for (const YM& c : ym) {
        SCOPED_TRACE(c.text);
        double m = -99;
        EXPECT_EQ(year_month_duration_parse(c.text, &m), c.ok);
        // The -99 sentinel checks that a refused text leaves the output untouched.
        EXPECT_EQ(m, c.ok ? c.months : -99);
    }
    struct DT {
        const char* text;
        bool ok;
        double seconds;
    } dt[] = {{"P2D", true, 172800}, {"PT1.5S", true, 1.5}, {"P1M", false, 0},
              {"PT", false, 0},      {"P1W", false, 0}};
    for (const DT& c : dt) {
        SCOPED_TRACE(c.text);
        double s = -99;
        EXPECT_EQ(day_time_duration_parse(c.text, &s), c.ok);
        EXPECT_EQ(s, c.ok ? c.seconds : -99);
    }
    struct F {
        double seconds;
        const char* text;
    } fmt[] = {{90061.5, "P1DT1H1M1.5S"}, {86400, "P1D"}, {3600, "PT1H"}, {-0.25, "-PT0.25S"},
               {1e-10, "PT0S"},         {-0.0, "-PT0S"}, {59.5, "PT59.5S"}, {60, "PT1M"}};
    for (const F& f : fmt) {
        char buf[64];
        day_time_duration_format(f.seconds, buf);
        EXPECT_STREQ(buf, f.text);
    }
    struct M {
        double months;
        const char* text;
    } months[] = {{0, "P0M"}, {-14, "-P1Y2M"}, {12, "P1Y"}, {5, "P5M"}};
    for (const M& m : months) {
        char buf[64];
        duration_format_months(m.months, buf, sizeof buf);
        EXPECT_STREQ(buf, m.text);
    }
}

} // namespace
