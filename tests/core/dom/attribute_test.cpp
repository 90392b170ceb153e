// Attributes: lookup by qualified name and by namespace, typed getters and setters, setting
// and removing (with the attribute index on elements with many attributes), late decoding.
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/attribute_index.h"
#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/text/entities.h"
#include "core/dom/node_build.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "support/locales.h"
#include "support/cpu_clock.h"

using namespace morvane;

namespace {

// Fixture: a document with root "root". child appends each new element under a parent, so
// namespace prefixes declared on ancestors are in scope for it.
struct Doc {
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* root = nullptr;
    Doc() {
        root = morvane_element_create(doc, "root");
        morvane_document_set_root(doc, root);
    }
    ~Doc() { morvane_document_free(doc); }
    MorvaneElement* child(MorvaneElement* parent, const char* name) {
        MorvaneElement* e = morvane_element_create(doc, name);
        tree_append_child(parent, e);
        return e;
    }
};

using Model = std::vector<std::pair<std::string, std::string>>;

// The element's attributes as (name, value) pairs in enumeration order.
Model attributes_of(MorvaneElement* e) {
    // Walks the handle chain in enumeration order. The element is passed with each handle, as the
    // decoding test does when it reads values through get_value.
    Model out;
    for (MorvaneAttribute* a = morvane_element_first_attribute(e); a; a = morvane_attribute_next(a))
        out.emplace_back(morvane_attribute_get_name(a), morvane_attribute_get_value(e, a));
    return out;
}

std::string str(const char* s) {
    // Maps null to "<null>", so results compare as text and a missing value prints readably in
    // failures.
    return s ? s : "<null>";
}

// "a" + std::to_string(i), spelled so that GCC 12 at -O3 raises no false -Wrestrict.
std::string numbered(const char* stem, std::size_t i) {
    std::string s(stem);
    s += std::to_string(i);
    return s;
}

} // namespace

TEST(Attribute, NullAndNonElementArguments) {
    Doc d;
    MorvaneNode* text = text_node_new(d.doc, "t", 1);
    auto* as_el = reinterpret_cast<MorvaneElement*>(text);
    // Getters given a null element, null name or non-element return null, 0 or the caller's
    // default.
    EXPECT_EQ(morvane_element_attribute(nullptr, "a"), nullptr);
    EXPECT_EQ(morvane_element_attribute(d.root, nullptr), nullptr);
    EXPECT_EQ(morvane_element_attribute(as_el, "a"), nullptr);
    EXPECT_EQ(morvane_element_attribute_ns(d.root, "u", nullptr), nullptr);
    EXPECT_EQ(morvane_element_has_attribute(nullptr, "a"), 0);
    EXPECT_EQ(morvane_element_has_attribute_ns(nullptr, nullptr, "a"), 0);
    EXPECT_EQ(morvane_element_attribute_int(nullptr, "a", 5), 5);
    EXPECT_STREQ(morvane_element_attribute_string(d.root, "a", "dflt"), "dflt");
    // Setters report MORVANE_ERR_NULL for a null element or name. A text node or an empty name
    // gives MORVANE_ERR_INVALID instead.
    EXPECT_EQ(morvane_element_set_attribute(nullptr, "a", "v"), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_element_set_attribute(d.root, nullptr, "v"), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_element_set_attribute_double(nullptr, "a", 1.0), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_element_set_attribute_int(d.root, nullptr, 1), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_element_set_attribute(as_el, "a", "v"), MORVANE_ERR_INVALID);
    EXPECT_EQ(morvane_element_set_attribute(d.root, "", "v"), MORVANE_ERR_INVALID);
    EXPECT_EQ(morvane_element_remove_attribute(nullptr, "a"), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_element_remove_attribute(d.root, nullptr), MORVANE_ERR_NULL);
    // Removing from a text node reports not found, while removing all of its attributes succeeds.
    EXPECT_EQ(morvane_element_remove_attribute(as_el, "a"), MORVANE_ERR_NOT_FOUND);
    EXPECT_EQ(morvane_element_remove_attribute(d.root, "a"), MORVANE_ERR_NOT_FOUND);
    EXPECT_EQ(morvane_element_remove_all_attributes(nullptr), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_element_remove_all_attributes(as_el), MORVANE_OK);
    // The kind is still text, so no element field was written through the cast.
    EXPECT_EQ(text->kind, NodeKind::text); // nothing was written into the text record
}

TEST(Attribute, SetReplaceAndRemoveKeepOrder) {
    Doc d;
    MorvaneElement* e = d.root;
    ASSERT_EQ(morvane_element_set_attribute(e, "a", "1"), 0);
    // A null value is stored as an empty value. has_attribute then sees it, and attribute_string
    // returns "" rather than the default.
    ASSERT_EQ(morvane_element_set_attribute(e, "b", nullptr), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "c", "3"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "a", "one"), 0); // in place
    EXPECT_EQ(attributes_of(e), (Model{{"a", "one"}, {"b", ""}, {"c", "3"}}));
    EXPECT_STREQ(morvane_element_attribute(e, "b"), "");
    EXPECT_STREQ(morvane_element_attribute_string(e, "b", "dflt"), "");
    EXPECT_EQ(morvane_element_has_attribute(e, "b"), 1);
    EXPECT_EQ(morvane_element_remove_attribute(e, "a"), 0);
    EXPECT_EQ(morvane_element_remove_attribute(e, "a"), MORVANE_ERR_NOT_FOUND);
    // Replacing ("a" to "one" above) kept its place. Once removed, "a" counts as new and goes
    // after "b" and "c".
    ASSERT_EQ(morvane_element_set_attribute(e, "a", "again"), 0); // re-added at the end
    EXPECT_EQ(attributes_of(e), (Model{{"b", ""}, {"c", "3"}, {"a", "again"}}));
    EXPECT_EQ(morvane_element_attribute_count(e), 3u);
    // A value taken from the element itself may be set back: it is copied first.
    ASSERT_EQ(morvane_element_set_attribute(e, "c", morvane_element_attribute(e, "a")), 0);
    EXPECT_STREQ(morvane_element_attribute(e, "c"), "again");
    // Values of 7 and 8 bytes (either side of the old inline limit) read back equal.
    ASSERT_EQ(morvane_element_set_attribute(e, "v7", "1234567"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "v8", "12345678"), 0);
    EXPECT_STREQ(morvane_element_attribute(e, "v7"), "1234567");
    EXPECT_STREQ(morvane_element_attribute(e, "v8"), "12345678");
    // After removing all attributes, the element starts from an empty list, and the next set makes
    // a one-entry list.
    EXPECT_EQ(morvane_element_remove_all_attributes(e), 0);
    EXPECT_EQ(morvane_element_attribute_count(e), 0u);
    EXPECT_EQ(morvane_element_first_attribute(e), nullptr);
    ASSERT_EQ(morvane_element_set_attribute(e, "z", "new"), 0);
    EXPECT_EQ(attributes_of(e), (Model{{"z", "new"}}));
}

// Each attribute change must raise the element's state by 4 and drop the document's element index.
TEST(Attribute, ChangesRaiseStampAndDropElementIndex) {
    Doc d;
    static int released = 0;
    auto attach = [&] {
        // The release callback receives the pointer given to set, so counting its calls on
        // released counts how often the index was dropped. attach is called again before each
        // change because the previous change dropped it.
        d.doc->element_index.set(&released, [](void* p) { ++*static_cast<int*>(p); });
    };
    uint32_t stamp = d.root->state;
    attach();
    ASSERT_EQ(morvane_element_set_attribute(d.root, "a", "1"), 0);
    EXPECT_EQ(released, 1);
    // Stamps step by 4 per change: stamp + 4, + 8, + 12 after the three changes.
    EXPECT_EQ(d.root->state, stamp + 4);
    attach();
    ASSERT_EQ(morvane_element_remove_attribute(d.root, "a"), 0);
    EXPECT_EQ(released, 2);
    EXPECT_EQ(d.root->state, stamp + 8);
    attach();
    ASSERT_EQ(morvane_element_remove_all_attributes(d.root), 0);
    EXPECT_EQ(released, 3);
    EXPECT_EQ(d.root->state, stamp + 12);
}

// Prefixed names are looked up by namespace: the prefix asked for is resolved in scope and any
// attribute whose own prefix is bound to the same URI matches.
TEST(Attribute, PrefixedLookupResolvesInScope) {
    Doc d;
    ASSERT_EQ(morvane_element_add_namespace_definition(d.root, "p", "urn:p"), 0);
    MorvaneElement* mid = d.child(d.root, "mid");
    ASSERT_EQ(morvane_element_add_namespace_definition(mid, "q", "urn:p"), 0);
    ASSERT_EQ(morvane_element_add_namespace_definition(mid, "r", "urn:r"), 0);
    MorvaneElement* e = d.child(mid, "e");
    ASSERT_EQ(morvane_element_set_attribute(e, "q:x", "qx"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "x", "plain"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "xml:lang", "en"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "xmlns:s", "urn:s"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "xmlns", "urn:d"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "u:y", "unbound"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "xmlnsq", "ordinary"), 0);

    static const struct {
        const char* name;
        const char* want; // NULL = not found
    } kByName[] = {
        {"q:x", "qx"},      {"p:x", "qx"},     {"x", "plain"},     {"r:x", nullptr},
        {"xml:lang", "en"}, {"lang", nullptr}, {"xmlns", nullptr}, {"xmlns:s", nullptr},
        {"u:y", nullptr},   {"z:x", nullptr},  {":x", nullptr},    {"xmlnsq", "ordinary"},
    };
    for (const auto& c : kByName) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(str(morvane_element_attribute(e, c.name)), str(c.want));
        EXPECT_EQ(morvane_element_has_attribute(e, c.name), c.want ? 1 : 0);
    }
    static const struct {
        const char* uri;
        const char* local;
        const char* want;
    } kByNs[] = {
        {"urn:p", "x", "qx"},          {nullptr, "x", "plain"},    {"", "x", "plain"},
        {kXmlNamespace, "lang", "en"}, {"urn:r", "x", nullptr},    {"urn:p", "y", nullptr},
        {"urn:s", "s", nullptr},       {nullptr, "lang", nullptr},
    };
    for (const auto& c : kByNs) {
        SCOPED_TRACE(std::string(str(c.uri)) + " " + c.local);
        EXPECT_EQ(str(morvane_element_attribute_ns(e, c.uri, c.local)), str(c.want));
        EXPECT_EQ(morvane_element_has_attribute_ns(e, c.uri, c.local), c.want ? 1 : 0);
    }
    // A long prefix is as good as a short one.
    std::string longp(100, 'k');
    ASSERT_EQ(morvane_element_add_namespace_definition(e, longp.c_str(), "urn:long"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, (longp + ":a").c_str(), "long"), 0);
    EXPECT_STREQ(morvane_element_attribute(e, (longp + ":a").c_str()), "long");
    EXPECT_STREQ(morvane_element_attribute_ns(e, "urn:long", "a"), "long");
}

// Integer parsing: only optional ASCII blanks around an optional sign and decimal digits are
// accepted. Anything else gives the default. Signed results beyond int32 saturate.
TEST(Attribute, IntegerGetters) {
    Doc d;
    static const struct {
        const char* text;   // NULL = attribute absent
        int32_t want_int;   // with default -7
        uint32_t want_uint; // with default 77
    } kCases[] = {
        {nullptr, -7, 77},
        {"", -7, 77},
        {"   ", -7, 77},
        {"12", 12, 12},
        {"  12 ", 12, 12},
        {"\t\n\v\f\r12\r\n", 12, 12},
        {"+12", 12, 12},
        {"-12", -12, 4294967284u},
        {"12ab", -7, 77},
        {"12 3", -7, 77},
        {"ab", -7, 77},
        {"+", -7, 77},
        {"-", -7, 77},
        {"--1", -7, 77},
        {"0x10", -7, 77},
        {"1.5", -7, 77},
        {"\xC2\xA0"
         "12",
         -7, 77}, // NO-BREAK SPACE is not a blank
        {"007", 7, 7},
        {"2147483647", 2147483647, 2147483647u},
        {"2147483648", 2147483647, 2147483648u},
        {"-2147483648", INT32_MIN, 2147483648u},
        {"-2147483649", INT32_MIN, 2147483647u},
        {"4294967295", 2147483647, 4294967295u},
        {"4294967296", 2147483647, 4294967295u},
        {"99999999999999999999999", 2147483647, 4294967295u},
        {"-99999999999999999999999", INT32_MIN, 4294967295u},
        {"-1", -1, 4294967295u},
        {"-0", 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(str(c.text));
        // Removing all attributes first makes the null-text case truly absent and not left over
        // from the previous case.
        morvane_element_remove_all_attributes(d.root);
        if (c.text) {
            ASSERT_EQ(morvane_element_set_attribute(d.root, "n", c.text), 0);
        }
        EXPECT_EQ(morvane_element_attribute_int(d.root, "n", -7), c.want_int);
        EXPECT_EQ(morvane_element_attribute_uint(d.root, "n", 77), c.want_uint);
    }
}

// Floating parsing accepts a leading or trailing dot and hex floats ("0x1p3" = 1 * 2^3 = 8). It
// accepts inf and Infinity in any case. Overflow becomes infinity and underflow 0. A comma is
// never a decimal point.
TEST(Attribute, FloatingGetters) {
    Doc d;
    const double inf = INFINITY;
    static const struct {
        const char* text;
        double want_double; // default -7.25
        float want_float;   // default -7.25f
    } kCases[] = {
        {"", -7.25, -7.25f},      {" ", -7.25, -7.25f},
        {"1.5", 1.5, 1.5f},       {" 1.5 ", 1.5, 1.5f},
        {"+1.5", 1.5, 1.5f},      {"-1.5e3", -1500, -1500.0f},
        {".5", 0.5, 0.5f},        {"5.", 5, 5.0f},
        {"1,5", -7.25, -7.25f},   {"1.5x", -7.25, -7.25f},
        {"1e", -7.25, -7.25f},    {"e5", -7.25, -7.25f},
        {"--1", -7.25, -7.25f},   {"0x1p3", 8, 8.0f},
        {"-0x.8", -0.5, -0.5f},   {"0x", -7.25, -7.25f},
        {"inf", inf, INFINITY},   {"-Infinity", -inf, -INFINITY},
        {"1e999", inf, INFINITY}, {"-1e999", -inf, -INFINITY},
        {"1e-999", 0, 0.0f},      {"1e39", 1e39, INFINITY},
        {"0.1", 0.1, 0.1f},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(morvane_element_set_attribute(d.root, "f", c.text), 0);
        // Exact equality is intended: the text must parse to the same value as the C++ literal,
        // 0.1 included.
        EXPECT_EQ(morvane_element_attribute_double(d.root, "f", -7.25), c.want_double);
        EXPECT_EQ(morvane_element_attribute_float(d.root, "f", -7.25f), c.want_float);
    }
    // NaN is checked apart because it never compares equal to itself.
    ASSERT_EQ(morvane_element_set_attribute(d.root, "f", "nan"), 0);
    EXPECT_TRUE(std::isnan(morvane_element_attribute_double(d.root, "f", 0)));
    EXPECT_TRUE(std::isnan(morvane_element_attribute_float(d.root, "f", 0)));
}

// Bool parsing takes true/yes/on/1 and false/no/off/0 in any letter case, with no surrounding
// blanks (unlike numbers) and no leading zeros. Anything else gives the default.
TEST(Attribute, BoolAndStringGetters) {
    Doc d;
    static const struct {
        const char* text;
        int want; // default 7
    } kCases[] = {
        {"true", 1},  {"TRUE", 1}, {"Yes", 1}, {"on", 1}, {"1", 1},     {"false", 0},
        {"FaLsE", 0}, {"no", 0},   {"OFF", 0}, {"0", 0},  {"maybe", 7}, {" true", 7},
        {"true ", 7}, {"01", 7},   {"", 7},    {"2", 7},  {"tru", 7},   {"yes!", 7},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(morvane_element_set_attribute(d.root, "b", c.text), 0);
        EXPECT_EQ(morvane_element_attribute_bool(d.root, "b", 7), c.want);
    }
    EXPECT_EQ(morvane_element_attribute_bool(d.root, "absent", 7), 7);
    // attribute_string returns the stored text of the last case, "yes!", whatever the bool parse
    // made of it. An absent attribute returns the default, even a null one.
    EXPECT_STREQ(morvane_element_attribute_string(d.root, "b", "dflt"), "yes!");
    EXPECT_EQ(morvane_element_attribute_string(d.root, "absent", nullptr), nullptr);
}

// The expected texts are those of %.17g for doubles and %g (six significant digits) for floats. So
// 0.1 as a double is written with 17 digits and reads back as exactly 0.1, while a float 1234567
// rounds to "1.23457e+06".
TEST(Attribute, TypedSetters) {
    Doc d;
    MorvaneElement* e = d.root;
    ASSERT_EQ(morvane_element_set_attribute_double(e, "d", 0.1), 0);
    EXPECT_STREQ(morvane_element_attribute(e, "d"), "0.10000000000000001");
    EXPECT_EQ(morvane_element_attribute_double(e, "d", 0), 0.1);
    ASSERT_EQ(morvane_element_set_attribute_double(e, "d", 1e300), 0);
    EXPECT_STREQ(morvane_element_attribute(e, "d"), "1.0000000000000001e+300");
    ASSERT_EQ(morvane_element_set_attribute_double(e, "d", -2.5), 0);
    EXPECT_STREQ(morvane_element_attribute(e, "d"), "-2.5");
    ASSERT_EQ(morvane_element_set_attribute_float(e, "f", 0.1f), 0);
    EXPECT_STREQ(morvane_element_attribute(e, "f"), "0.1");
    ASSERT_EQ(morvane_element_set_attribute_float(e, "f", 1234567.0f), 0);
    EXPECT_STREQ(morvane_element_attribute(e, "f"), "1.23457e+06");
    ASSERT_EQ(morvane_element_set_attribute_int(e, "i", INT32_MIN), 0);
    EXPECT_STREQ(morvane_element_attribute(e, "i"), "-2147483648");
    EXPECT_EQ(morvane_element_attribute_int(e, "i", 0), INT32_MIN);
    ASSERT_EQ(morvane_element_set_attribute_int(e, "z", 0), 0);
    EXPECT_STREQ(morvane_element_attribute(e, "z"), "0");
    ASSERT_EQ(morvane_element_set_attribute_int(e, "z", 1203), 0);
    EXPECT_STREQ(morvane_element_attribute(e, "z"), "1203");
    ASSERT_EQ(morvane_element_set_attribute_uint(e, "u", 4294967295u), 0);
    EXPECT_STREQ(morvane_element_attribute(e, "u"), "4294967295");
    // Any nonzero int, 5 here, is written as "true".
    ASSERT_EQ(morvane_element_set_attribute_bool(e, "b", 5), 0);
    EXPECT_STREQ(morvane_element_attribute(e, "b"), "true");
    ASSERT_EQ(morvane_element_set_attribute_bool(e, "b", 0), 0);
    EXPECT_STREQ(morvane_element_attribute(e, "b"), "false");
}

TEST(Attribute, NumbersIgnoreTheCLocale) {
    std::string why;
    const auto locale = morvane_test::use_german_locale(LC_NUMERIC, "UTF-8", &why);
    // The test is skipped, not failed, when the locale cannot be made. The strtod check proves a
    // comma locale is really active.
    if (locale == morvane_test::LocaleResult::no_localedef) GTEST_SKIP() << why;
    ASSERT_EQ(locale, morvane_test::LocaleResult::selected) << why;
    ASSERT_EQ(std::strtod("1,5", nullptr), 1.5); // the locale is really in force
    Doc d;
    ASSERT_EQ(morvane_element_set_attribute(d.root, "x", "1.5"), 0);
    double got = morvane_element_attribute_double(d.root, "x", 0);
    float gotf = morvane_element_attribute_float(d.root, "x", 0);
    ASSERT_EQ(morvane_element_set_attribute_double(d.root, "y", 2.25), 0);
    ASSERT_EQ(morvane_element_set_attribute_float(d.root, "z", 0.5f), 0);
    // The results were captured under the German locale. The locale is reset before the checks so
    // the rest of the run sees "C".
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(got, 1.5);
    EXPECT_EQ(gotf, 1.5f);
    EXPECT_STREQ(morvane_element_attribute(d.root, "y"), "2.25");
    EXPECT_STREQ(morvane_element_attribute(d.root, "z"), "0.5");
}

// Elements with more than eight attributes answer "does it exist" through the index.
TEST(AttributeIndex, ManyAttributesReplaceRemoveAndReAdd) {
    Doc d;
    MorvaneElement* e = d.root;
    Model model;
    for (int i = 0; i < 10; ++i) {
        std::string n = numbered("a", static_cast<std::size_t>(i));
        ASSERT_EQ(morvane_element_set_attribute(e, n.c_str(), n.c_str()), 0);
        model.emplace_back(n, n);
    }
    // Ten attributes pass the threshold of eight, so the element carries the indexed flag and the
    // index reports more than ten live entries.
    EXPECT_NE(e->element_flags & kElementAttrIndexed, 0);
    EXPECT_GT(attribute_index_stats(d.doc).live, 10u);
    ASSERT_EQ(morvane_element_set_attribute(e, "a3", "three"), 0);
    model[3].second = "three";
    EXPECT_EQ(morvane_element_attribute_count(e), 10u);
    // Removed and set again: found, appended once at the end.
    ASSERT_EQ(morvane_element_remove_attribute(e, "a5"), 0);
    // After removal, the first set appends a5 at the end. The second set replaces that same
    // record, so a5 appears once, with "FIVE".
    ASSERT_EQ(morvane_element_set_attribute(e, "a5", "five"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "a5", "FIVE"), 0);
    model.erase(model.begin() + 5);
    model.emplace_back("a5", "FIVE");
    EXPECT_EQ(attributes_of(e), model);
    // After removing everything neither the index nor anything else remembers the old records.
    ASSERT_EQ(morvane_element_remove_all_attributes(e), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "a1", "first"), 0);
    EXPECT_EQ(attributes_of(e), (Model{{"a1", "first"}}));
    EXPECT_STREQ(morvane_element_attribute(e, "a1"), "first");
}

// Code that links or unlinks attribute records directly (parsers, copies) bypasses the index:
// the index notices and never answers from stale entries.
TEST(AttributeIndex, ChangesBehindTheIndexAreNoticed) {
    Doc d;
    MorvaneElement* e = d.root;
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(morvane_element_set_attribute(
                      e, numbered("a", static_cast<std::size_t>(i)).c_str(), "v"),
                  0);
    // Appended directly, "late" is on the chain but not in the index. Setting it through the API
    // must replace that record, so the count stays 13 (12 + 1).
    element_append_attribute(e, attribute_new(d.doc, "late", "1"));
    ASSERT_EQ(morvane_element_set_attribute(e, "late", "2"), 0);
    EXPECT_EQ(morvane_element_attribute_count(e), 13u); // replaced, not duplicated
    EXPECT_STREQ(morvane_element_attribute(e, "late"), "2");
    MorvaneAttribute* a4 = element_find_attribute(e, "a4");
    // Unlinked directly, a4 is gone from the chain but perhaps not from the index. Setting it
    // again appends a fresh record at the last position, 12, and the count is 12 + 1 = 13.
    element_unlink_attribute(e, a4);
    ASSERT_EQ(morvane_element_set_attribute(e, "a4", "back"), 0);
    EXPECT_EQ(morvane_element_attribute_count(e), 13u);
    EXPECT_STREQ(morvane_element_attribute(e, "a4"), "back");
    EXPECT_STREQ(morvane_element_attribute_name_at(e, 12), "a4");
}

// Removing by name on an element with very many attributes goes through the index too: taking
// away every other one of 100,000 attributes must not walk the chain each time.
TEST(AttributeIndex, RemovingFromHugeElementsIsNotQuadratic) {
    Doc d;
    MorvaneElement* e = d.root;
    constexpr std::size_t kCount = 100000;
    for (std::size_t i = 0; i < kCount; ++i)
        ASSERT_EQ(morvane_element_set_attribute(e, numbered("a", i).c_str(), "v"), 0);
    const auto start = morvane_test::CpuClock::now();
    for (std::size_t i = 0; i < kCount; i += 2)
        ASSERT_EQ(morvane_element_remove_attribute(e, numbered("a", i).c_str()), 0);
    // Removing 50,000 attributes must fit a CPU-time budget based on two seconds, which a walk of
    // the chain per removal would not.
    EXPECT_LT(morvane_test::CpuClock::now() - start, morvane_test::budget(std::chrono::seconds(2)));
    EXPECT_EQ(morvane_element_remove_attribute(e, "a0"), MORVANE_ERR_NOT_FOUND);
    EXPECT_EQ(morvane_element_attribute_count(e), kCount / 2);
    // Only odd names remain, in their old order: a1 first, a99999 at index 49999. A re-added a0
    // then goes to index 50000.
    EXPECT_STREQ(morvane_element_attribute_name_at(e, 0), "a1");
    EXPECT_STREQ(morvane_element_attribute_name_at(e, kCount / 2 - 1),
                 numbered("a", kCount - 1).c_str());
    ASSERT_EQ(morvane_element_set_attribute(e, "a0", "back"), 0);
    EXPECT_STREQ(morvane_element_attribute_name_at(e, kCount / 2), "a0");
}

namespace {

// Two different names with the same index hash, found by search.
std::pair<std::string, std::string> fnv_colliding_names() {
    // Names c0, c1, ... are hashed in turn, and the first name seen for each hash is kept. The
    // first repeat returns that earlier name and the current one. Since the hash is 32 bits, a
    // repeat must come within 2^32 + 1 names.
    std::unordered_map<uint32_t, std::string> seen;
    for (uint32_t i = 0;; ++i) {
        std::string n = numbered("c", static_cast<std::size_t>(i));
        auto [it, fresh] = seen.emplace(attribute_index_hash(n), n);
        if (!fresh) return {it->second, n};
    }
}

} // namespace

// Random set / remove / remove-all sequences on several elements agree with a plain model:
// values, count, lookups and enumeration order (order of addition; replacement keeps place).
TEST(AttributeIndex, RandomOperationsMatchAModel) {
    Doc d;
    ASSERT_EQ(morvane_element_add_namespace_definition(d.root, "p", "urn:p"), 0);
    std::vector<MorvaneElement*> elements;
    for (int i = 0; i < 6; ++i) elements.push_back(d.child(d.root, "e"));
    std::vector<Model> models(elements.size());

    auto [c1, c2] = fnv_colliding_names();
    // The two colliding names test index buckets shared by different names. p:x and p:y are
    // prefixed names with p bound on the root. The rest, n4 to n39, are plain names.
    std::vector<std::string> names = {c1, c2, "p:x", "p:y"};
    while (names.size() < 40)
        names.push_back(numbered("n", static_cast<std::size_t>(names.size())));

    // The fixed seed makes every run perform the same 10,000 operations.
    std::mt19937 rng(20261212);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    for (int op = 0; op < 10000; ++op) {
        std::size_t ei = pick(elements.size());
        MorvaneElement* e = elements[ei];
        Model& m = models[ei];
        const std::string& name = names[pick(names.size())];
        auto it = std::find_if(m.begin(), m.end(), [&](auto& p) { return p.first == name; });
        std::size_t r = pick(100);
        SCOPED_TRACE(numbered("op ", static_cast<std::size_t>(op)) + " on " + name);
        // Draws 0 to 59 set (60%), 60 to 97 remove (38%) and 98 to 99 remove all (2%). Values are
        // 0 to 11 copies of one letter, and an empty value is passed as null half the time. The
        // model stores "" in both cases, as a null value reads back empty.
        if (r < 60) {
            std::string value(pick(12), static_cast<char>('a' + pick(26)));
            bool null_value = value.empty() && pick(2);
            ASSERT_EQ(morvane_element_set_attribute(e, name.c_str(),
                                                    null_value ? nullptr : value.c_str()),
                      0);
            if (it != m.end())
                it->second = value;
            else
                m.emplace_back(name, value);
        } else if (r < 98) {
            // Removing a name the model lacks must report not found, so the index must not keep
            // removed names.
            int want = it != m.end() ? 0 : MORVANE_ERR_NOT_FOUND;
            ASSERT_EQ(morvane_element_remove_attribute(e, name.c_str()), want);
            if (it != m.end()) m.erase(it);
        } else {
            ASSERT_EQ(morvane_element_remove_all_attributes(e), 0);
            m.clear();
        }
        ASSERT_EQ(morvane_element_attribute_count(e), m.size());
        ASSERT_EQ(attributes_of(e), m);
        for (const auto& [n, v] : m)
            ASSERT_STREQ(morvane_element_attribute(e, n.c_str()), v.c_str());
        if (it == m.end() && r < 60) continue;
        const std::string& probe = names[pick(names.size())];
        bool present = std::any_of(m.begin(), m.end(), [&](auto& p) { return p.first == probe; });
        // has_attribute on a random probe name must match the model, colliding names included.
        ASSERT_EQ(morvane_element_has_attribute(e, probe.c_str()), present ? 1 : 0) << probe;
    }
}

// Running out of memory while the index is made or grows is not an error: setting attributes
// falls back to the chain, and nothing is ever duplicated or lost. The walk gives the calls
// ever more allocations until one run meets no failure; on the way both the memory errors of
// the values' own storage and the fallback (a new attribute set while the index took no
// entry for it) must have been met.
TEST(AttributeIndex, OutOfMemoryFallsBackToTheChain) {
    int64_t memory_errors = 0, fallbacks = 0, budget = 0;
    // Each run sets the same attributes under a larger allocation budget than the last, until a
    // run completes with no memory error and no fallback.
    for (bool clean = false; !clean; ++budget) {
        ASSERT_LT(budget, 10000) << "the calls never ran without a failure";
        SCOPED_TRACE(numbered("budget ", static_cast<std::size_t>(budget)));
        Doc d;
        std::vector<MorvaneElement*> elements;
        for (int i = 0; i < 40; ++i) elements.push_back(d.child(d.root, "e"));
        std::vector<Model> models(elements.size());
        clean = true;
        morvane_test::set_fail_after(budget);
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < elements.size(); ++i) {
                for (int k = 0; k < 12; ++k) {
                    // Since 7 and 12 share no factor, k = 0..11 reaches each of the 12 names once
                    // per round, starting at a different name per element. Round 1 then replaces
                    // every value, "r0..." becoming "r1...".
                    std::string n = numbered("a", (static_cast<std::size_t>(k) * 7 + i) % 12);
                    std::string v = numbered("r", static_cast<std::size_t>(round)) + n;
                    Model& m = models[i];
                    auto it =
                        std::find_if(m.begin(), m.end(), [&](auto& p) { return p.first == n; });
                    const std::size_t indexed = attribute_index_stats(d.doc).live;
                    int rc = morvane_element_set_attribute(elements[i], n.c_str(), v.c_str());
                    // A failed set must leave the element as it was, so the model is left
                    // unchanged and the run marked unclean.
                    ASSERT_TRUE(rc == 0 || rc == MORVANE_ERR_MEMORY);
                    if (rc != 0) {
                        ++memory_errors;
                        clean = false;
                        continue;
                    }
                    if (it != m.end()) {
                        it->second = v;
                        continue;
                    }
                    m.emplace_back(n, v);
                    // a new attribute past the threshold the index did not take: the chain
                    // holds it alone
                    const bool indexed_element = elements[i]->element_flags & kElementAttrIndexed;
                    // A new attribute on an indexed element that left the index's live count
                    // unchanged was kept only on the chain.
                    if (indexed_element && attribute_index_stats(d.doc).live == indexed) {
                        ++fallbacks;
                        clean = false;
                    }
                }
            }
        }
        // Failures are switched off before checking that every element's chain still matches its
        // model exactly.
        morvane_test::set_fail_after(-1);
        for (std::size_t i = 0; i < elements.size(); ++i) {
            ASSERT_EQ(attributes_of(elements[i]), models[i]) << "element " << i;
            // With memory back, the index is made and agrees with the chain.
            bool had_a0 = std::any_of(models[i].begin(), models[i].end(),
                                      [](auto& p) { return p.first == "a0"; });
            ASSERT_EQ(morvane_element_set_attribute(elements[i], "a0", "x"), 0);
            // Setting a0 once more must replace it if present and add one record otherwise. So the
            // index built now agrees with the chain.
            ASSERT_EQ(morvane_element_attribute_count(elements[i]), models[i].size() + !had_a0);
        }
    }
    EXPECT_GT(memory_errors, 0);
    EXPECT_GT(fallbacks, 0);
    // A clean run was only reached after at least six budgets.
    EXPECT_GE(budget, 6); // the index's table, its growth and the arena's blocks
}

// Values holding references the parser left undecoded are decoded on first read.
TEST(AttributeDecode, ValuesAreDecodedOnFirstRead) {
    Doc d;
    MorvaneAttribute* probe = attribute_new(d.doc, "probe", "&amp;");
    // kAttrRawRefs marks a value whose references are still encoded. Decoding one directly turns
    // "&amp;" into "&" in place and returns true.
    probe->attr_flags = kAttrRawRefs;
    element_append_attribute(d.root, probe);
    ASSERT_TRUE(attribute_decode_raw_value(probe));
    EXPECT_EQ(std::string(probe->value, probe->value_length), "&");
    MorvaneElement* e = d.child(d.root, "e");
    auto raw = [&](const char* name, const char* value) {
        MorvaneAttribute* a = attribute_new(d.doc, name, value);
        a->attr_flags = kAttrRawRefs;
        element_append_attribute(e, a);
        return a;
    };
    // Decimal and hex character references both decode: &#65; is "A" and &#x42; is "B".
    raw("a", "x &lt; y &#65;&#x42;");
    // " 1&#50; " decodes to " 12 ", and the integer getter then trims the blanks to give 12.
    raw("n", " 1&#50; ");
    MorvaneAttribute* c = raw("c", "&quot;q&quot;");
    raw("xmlns:p", "a&amp;b");
    EXPECT_STREQ(morvane_element_attribute(e, "a"), "x < y AB");
    EXPECT_EQ(morvane_element_attribute_int(e, "n", 0), 12);
    EXPECT_STREQ(morvane_attribute_get_value(e, c), "\"q\"");
    // Reading c once clears its flag and replaces the stored value with the 3 decoded bytes.
    EXPECT_EQ(c->attr_flags & kAttrRawRefs, 0); // decoded once, kept decoded
    EXPECT_EQ(c->value_length, 3u);
    // A namespace declaration's value is decoded too when read as its URI.
    EXPECT_STREQ(morvane_element_namespace_decl_uri(e, 0), "a&b");
    // Setting a value stores it as given: nothing is decoded later.
    ASSERT_EQ(morvane_element_set_attribute(e, "a", "&amp;"), 0);
    EXPECT_STREQ(morvane_element_attribute(e, "a"), "&amp;");
}
