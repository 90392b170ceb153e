// Reference decoding (strict and lenient), output capacities, spans, lazy attribute decoding,
// the byte scans and general entity expansion with its budget. These routines have no exported
// call of their own, so the tests use the internal interface.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/runtime/heap.h"
#include "core/text/entities.h"
#include "core/text/entity_expand.h"
#include "core/dom/node_build.h"
#include "core/text/scan.h"
#include "core/runtime/thread_state.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "support/cpu_clock.h"

using namespace morvane;

namespace {

// Sets the thread's strict mode for one scope.
class StrictScope {
public:
    explicit StrictScope(bool strict) : saved_(morvane_get_strict_mode()) {
        morvane_set_strict_mode(strict ? 1 : 0);
    }
    ~StrictScope() { morvane_set_strict_mode(saved_); }

private:
    int saved_;
};

// entity_decode_span into the heap; "<FAIL>" when it fails.
std::string decode_span(std::string_view in) {
    std::size_t length = 99;
    char* out = entity_decode_span(in, nullptr, &length);
    if (!out) return "<FAIL>";
    std::string s(out, length);
    morvane::heap_free(out);
    return s;
}

// entity_decode with a capacity of the source's length + 1; "<FAIL>" for a 0 result.
std::string decode_cstr(const char* in) {
    std::string out(std::strlen(in) + 1, '\x7f');
    std::size_t n = entity_decode(in, out.data(), out.size());
    if (n == 0) return "<FAIL>";
    EXPECT_EQ(out[n], '\0');
    return out.substr(0, n);
}

const std::string kFffd = "\xEF\xBF\xBD";

} // namespace

// Each reference form, in lenient and strict mode. Lenient mode decodes every reference it
// can and keeps a bad one as written; strict mode fails the whole read.
TEST(EntityDecode, ReferenceForms) {
    static const struct {
        const char* in;
        std::string lenient;
        const char* strict; // NULL: the strict read fails
    } kCases[] = {
        {"a&lt;b", "a<b", "a<b"},
        {"&lt;&gt;&amp;&apos;&quot;", "<>&'\"", "<>&'\""},
        {"&#65;&#x42;&#X43;", "ABC", "ABC"},
        {"&#0000065;&#x0041;", "AA", "AA"},
        {"&#xe9;&#x20AC;", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
        {"&#x1F600;", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"&#9;&#10;&#13;", "\t\n\r", "\t\n\r"},
        {"&#38;lt;", "&lt;", "&lt;"}, // decoded once, never twice
        {"plain text", "plain text", "plain text"},
        // Out of range: saturates instead of wrapping, so none of these is 'A'.
        {"&#x110000;", kFffd, nullptr},
        {"&#4294967361;", kFffd, nullptr},
        {"&#x100000041;", kFffd, nullptr},
        {"&#99999999999999999999999;", kFffd, nullptr},
        // Not a Char of XML 1.0: surrogates, 0, other control characters, U+FFFE/U+FFFF.
        {"&#xD800;", kFffd, nullptr},
        {"&#57343;", kFffd, nullptr},
        {"x&#0;y", "x" + kFffd + "y", nullptr},
        {"&#x0;", kFffd, nullptr},
        {"&#1;", kFffd, nullptr},
        {"&#xFFFE;", kFffd, nullptr},
        // Malformed character references stay as written.
        {"&#12a;", "&#12a;", nullptr},
        {"&#;", "&#;", nullptr},
        {"&#x;", "&#x;", nullptr},
        {"&#xg;", "&#xg;", nullptr},
        {"&#", "&#", nullptr},
        {"&#x", "&#x", nullptr},
        {"&#65 b", "&#65 b", nullptr},
        {"&#65", "A", nullptr}, // unterminated at the very end: accepted only when lenient
        // Names other than the five, bare '&', unterminated names.
        {"&foo;", "&foo;", nullptr},
        {"a&b c", "a&b c", nullptr},
        {"&lt", "&lt", nullptr},
        {"&lt ;", "&lt ;", nullptr},
        {"&LT;", "&LT;", nullptr},
        {"&", "&", nullptr},
        {"&;", "&;", nullptr},
        {"x & y", "x & y", nullptr},
        // Per reference: a bad one does not stop the good ones around it.
        {"&&amp;", "&&", nullptr},
        {"&foo;&lt;&#65;&bar", "&foo;<A&bar", nullptr},
        {"&amp&lt;", "&amp<", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        {
            StrictScope lenient(false);
            EXPECT_EQ(decode_span(c.in), c.lenient);
            EXPECT_EQ(decode_cstr(c.in), c.lenient);
        }
        {
            StrictScope strict(true);
            const std::string want = c.strict ? c.strict : "<FAIL>";
            EXPECT_EQ(decode_span(c.in), want);
            EXPECT_EQ(decode_cstr(c.in), want);
        }
    }
}

// The output holds capacity - 1 bytes and a NUL; a full output cuts the result, never in the
// middle of a character, and a cut is not a failure.
TEST(EntityDecode, Capacity) {
    StrictScope lenient(false);
    static const struct {
        const char* in;
        std::size_t capacity;
        const char* want;
        std::size_t result;
    } kCases[] = {
        {"a&lt;b", 3, "a<", 2},
        {"a&lt;b", 1, "", 0},
        {"abc", 2, "a", 1},
        {"ab&#x20AC;", 4, "ab", 2}, // the 3-byte character does not fit
        {"ab&#x20AC;", 5, "ab", 2}, // nor here (2 + 3 > 4)
        {"ab&#x20AC;c", 6, "ab\xE2\x82\xAC", 5},
        {"&foo;", 3, "&f", 2},
        {"", 8, "", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.in) + " capacity " + std::to_string(c.capacity));
        char out[16];
        std::memset(out, 0x7f, sizeof out);
        EXPECT_EQ(entity_decode(c.in, out, c.capacity), c.result);
        EXPECT_STREQ(out, c.want);
        EXPECT_EQ(out[c.capacity], '\x7f'); // nothing written past the capacity
    }
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(entity_decode(nullptr, out, 4), 0u);
    EXPECT_EQ(entity_decode("a", nullptr, 4), 0u);
    EXPECT_EQ(entity_decode("a", out, 0), 0u);
    EXPECT_EQ(out[0], 'x');
}

// Random texts rich in reference syntax: with length + 1 bytes the result is never cut, the
// span and NUL-terminated forms agree, and every smaller capacity gives a prefix of the full
// result without writing past the end.
TEST(EntityDecode, RandomTextsAndCapacities) {
    static const char* const kPieces[] = {"&", "#", "x", ";", "lt", "amp", "quot", "a",
                                          " ", "1", "0", "F", "65", "&#",  "&#x",  "\xC3\xA9"};
    std::mt19937 rng(20261212);
    for (int strict = 0; strict < 2; ++strict) {
        StrictScope mode(strict != 0);
        for (int round = 0; round < 3000; ++round) {
            std::string in;
            const int pieces = static_cast<int>(rng() % 12);
            for (int i = 0; i < pieces; ++i) in += kPieces[rng() % std::size(kPieces)];
            SCOPED_TRACE(in);
            std::string full(in.size() + 1, '\0');
            const std::size_t n = entity_decode(in.c_str(), full.data(), full.size());
            const std::string span = decode_span(in);
            if (n == 0) {
                EXPECT_TRUE(span == "<FAIL>" || (in.empty() && span.empty()));
                continue;
            }
            ASSERT_LE(n, in.size());
            full.resize(n);
            EXPECT_EQ(span, full);
            if (strict) continue; // strict reads may fail before a cut is reached
            for (std::size_t cap = 1; cap <= n; ++cap) {
                std::string out(cap + 4, '\x7f');
                const std::size_t m = entity_decode(in.c_str(), out.data(), cap);
                ASSERT_LT(m, cap);
                EXPECT_EQ(out.compare(0, m, full, 0, m), 0);
                EXPECT_EQ(out[m], '\0');
                EXPECT_EQ(out[cap], '\x7f');
            }
        }
    }
}

TEST(EntityDecode, Spans) {
    StrictScope lenient(false);
    // A span is read to its length, not to a NUL: "&l" at its end is no reference.
    const char* text = "a&lt;b";
    EXPECT_EQ(decode_span(std::string_view(text, 3)), "a&l");
    EXPECT_EQ(decode_span(std::string_view(text, 5)), "a<");
    // Bytes after a NUL inside a span are kept, and &#0; never truncates.
    EXPECT_EQ(decode_span(std::string_view("a\0&amp;b", 8)), std::string("a\0&b", 4));
    EXPECT_EQ(decode_span("&#0;tail"), kFffd + "tail");

    // An empty or NULL span gives "", never NULL.
    for (std::string_view empty : {std::string_view(), std::string_view("", 0)}) {
        std::size_t length = 5;
        char* heap = entity_decode_span(empty, nullptr, &length);
        ASSERT_NE(heap, nullptr);
        EXPECT_STREQ(heap, "");
        EXPECT_EQ(length, 0u);
        morvane::heap_free(heap);
    }

    Arena* arena = Arena::create();
    ASSERT_NE(arena, nullptr);
    std::size_t length = 0;
    const char* in_arena = entity_decode_span("x&gt;y&#x42;", arena, &length);
    ASSERT_NE(in_arena, nullptr);
    EXPECT_STREQ(in_arena, "x>yB");
    EXPECT_EQ(length, 4u);
    const char* empty = entity_decode_span({}, arena);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    {
        StrictScope strict(true);
        EXPECT_EQ(entity_decode_span("&nope;", arena, &length), nullptr);
        EXPECT_EQ(length, 0u);
    }
    // The arena cannot grow: NULL, and nothing breaks.
    const std::string big(64 * 1024, 'z');
    morvane_test::set_fail_after(0);
    EXPECT_EQ(entity_decode_span(big, arena), nullptr);
    morvane_test::set_fail_after(-1);
    Arena::destroy(arena);
}

// Attribute values stored with their references are decoded on demand into the arena, under
// the reading thread's strict mode.
TEST(EntityDecode, RawAttributeValues) {
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* root = morvane_element_create(doc, "r");
    ASSERT_EQ(morvane_document_set_root(doc, root), 0);
    auto add_raw = [&](const char* name, const char* value) {
        MorvaneAttribute* a = attribute_new(doc, name, value);
        a->attr_flags |= kAttrRawRefs;
        element_append_attribute(root, a);
        return a;
    };
    MorvaneAttribute* good = add_raw("a", "x&amp;y&#x3C;");
    MorvaneAttribute* bad = add_raw("b", "&undeclared;");
    MorvaneAttribute* empty = add_raw("c", "");
    {
        StrictScope strict(true);
        EXPECT_TRUE(attribute_decode_raw_value(good));
        EXPECT_STREQ(good->value, "x&y<");
        EXPECT_EQ(good->value_length, 4u);
        EXPECT_EQ(good->attr_flags & kAttrRawRefs, 0);
        EXPECT_TRUE(attribute_decode_raw_value(good)); // nothing left to do

        const char* before = bad->value;
        EXPECT_FALSE(attribute_decode_raw_value(bad));
        EXPECT_EQ(bad->value, before);
        EXPECT_NE(bad->attr_flags & kAttrRawRefs, 0);

        EXPECT_TRUE(attribute_decode_raw_value(empty));
        EXPECT_EQ(empty->attr_flags & kAttrRawRefs, 0);
    }
    {
        // Lenient: the bad reference stays as written and the value counts as decoded.
        StrictScope lenient(false);
        EXPECT_EQ(morvane_document_finalize_strings(doc), 1);
        EXPECT_STREQ(bad->value, "&undeclared;");
        EXPECT_EQ(bad->attr_flags & kAttrRawRefs, 0);
    }
    EXPECT_FALSE(attribute_decode_raw_value(nullptr));
    morvane_document_free(doc);
}

TEST(ByteScans, CountFindAndTest) {
    EXPECT_EQ(count_byte_occurrences(nullptr, 0, '<'), 0u);
    EXPECT_EQ(count_byte_occurrences("<a><b/></a>", 11, '<'), 3u);
    // Long buffers: more than 255 words per lane sum, every lane hit.
    std::string dense(5000, '<');
    EXPECT_EQ(count_byte_occurrences(dense.data(), dense.size(), '<'), 5000u);
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::string s(rng() % 3000, 'a');
        for (char& c : s) c = "<<a\"'\xFF\x80"[rng() % 7];
        const std::size_t from = std::min<std::size_t>(s.size(), rng() % 9);
        const char* p = s.data() + from;
        const std::size_t n = s.size() - from;
        for (char b : {'<', '"', '\xFF', '\x7F'})
            ASSERT_EQ(count_byte_occurrences(p, n, b),
                      static_cast<std::size_t>(std::count(p, p + n, b)));
    }

    static const struct {
        const char* in;
        char c1, c2;
        std::ptrdiff_t want;
    } kEnds[] = {
        {"x--y-->", '-', '-', 4},
        {"-->", '-', '-', 0},
        {"--->", '-', '-', 1},
        {"--", '-', '-', -1},
        {"-- >", '-', '-', -1},
        {"a]]]>b", ']', ']', 2},
        {"]]", ']', ']', -1},
        {"", '-', '-', -1},
        {"-->-->", '-', '-', 0},
        {"comment text with - and -- and -> until the end-->", '-', '-', 47},
    };
    for (const auto& c : kEnds) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(find_markup_end(c.in, std::strlen(c.in), c.c1, c.c2), c.want);
    }
    // A terminator whose '>' lies past the given length is not found.
    EXPECT_EQ(find_markup_end("ab-->", 4, '-', '-'), -1);

    EXPECT_FALSE(text_has_ampersand(nullptr, 0));
    EXPECT_FALSE(text_has_ampersand("abc", 3));
    EXPECT_TRUE(text_has_ampersand("a&", 2));
    EXPECT_FALSE(text_has_ampersand("a&", 1));
    std::string long_text(100, 'x');
    EXPECT_FALSE(text_has_ampersand(long_text.data(), long_text.size()));
    long_text[99] = '&';
    EXPECT_TRUE(text_has_ampersand(long_text.data(), long_text.size()));
}

// The word-at-a-time scanners against byte-by-byte answers, over every alignment and with
// bytes that trip naive word tricks (0x80 and above, control bytes, neighbours of targets).
TEST(ByteScans, WordScannersMatchByteLoops) {
    static const char kAlphabet[] = "ab<>&\"'\t\n\r \x01\x0B\x0E\x1F\x7F\x80\xBC\xFF=%";
    auto naive_find = [](const char* p, const char* end, auto pred) {
        while (p < end && !pred(static_cast<unsigned char>(*p))) ++p;
        return p;
    };
    std::mt19937 rng(11);
    for (int round = 0; round < 4000; ++round) {
        std::string s(rng() % 40, ' ');
        for (char& c : s) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
        const std::size_t from = std::min<std::size_t>(s.size(), rng() % 8);
        const char* p = s.data() + from;
        const char* end = s.data() + s.size();
        SCOPED_TRACE(testing::PrintToString(s) + " from " + std::to_string(from));

        EXPECT_EQ(scan_find_byte(p, end, '<'),
                  naive_find(p, end, [](unsigned c) { return c == '<'; }));
        EXPECT_EQ(scan_find_any(p, end, '<', '&'),
                  naive_find(p, end, [](unsigned c) { return c == '<' || c == '&'; }));
        EXPECT_EQ(scan_find_any(p, end, '\xFF', '\x80', '\x01'),
                  naive_find(p, end, [](unsigned c) { return c == 0xFF || c == 0x80 || c == 1; }));
        EXPECT_EQ(scan_find_any(p, end, '"', '\'', '>', '\t'), naive_find(p, end, [](unsigned c) {
                      return c == '"' || c == '\'' || c == '>' || c == '\t';
                  }));
        EXPECT_EQ(scan_skip_space(p, end), naive_find(p, end, [](unsigned c) {
                      return !(c == ' ' || c == '\t' || c == '\n' || c == '\r');
                  }));
        EXPECT_EQ(scan_text_escape(p, end),
                  naive_find(p, end, [](unsigned c) { return c == '&' || c == '<' || c == '>'; }));
        EXPECT_EQ(scan_attribute_escape(p, end), naive_find(p, end, [](unsigned c) {
                      return c == '&' || c == '<' || c == '>' || c == '"' || c == '\t' ||
                             c == '\n' || c == '\r';
                  }));
    }
    // Long runs of white space (indentation) are skipped whole.
    std::string indent = "\n" + std::string(37, ' ') + "\t  <x/>";
    EXPECT_EQ(scan_skip_space(indent.data(), indent.data() + indent.size()) - indent.data(), 41);
}

// The tree parser's runs, in both compiled forms (16-byte vectors where the machine has them,
// 8-byte words everywhere), against byte loops: where they stop, what they note before the
// stop and nothing after it, and the copy that looks for zero bytes. Runs are long and targets
// sparse so that stops land in every lane of a vector, in the byte tail and at the range end.
TEST(ByteScans, ParserRunsMatchByteLoopsInBothForms) {
    struct Form {
        const char* name;
        const char* (*text)(const char*, const char*, RunFlags*);
        const char* (*attribute)(const char*, const char*, char, RunFlags*);
        bool (*copy)(char*, const char*, std::size_t);
        const char* (*text_short)(const char*, const char*);
    };
    std::vector<Form> forms = {{"portable", scan_portable::text_run, scan_portable::attribute_run,
                                scan_portable::copy_find_zero, scan_portable::text_short}};
#if MORVANE_SCAN_SSE2
    forms.push_back({"sse2", scan_sse2::text_run, scan_sse2::attribute_run,
                     scan_sse2::copy_find_zero, scan_sse2::text_short});
#endif
    // 0x0B and 0x01 are control bytes that are neither tab, line feed nor carriage return
    static const char kRare[] = "<&\r\n\t\"'\0\x80\xFF=\x0B\x01";
    std::mt19937 rng(23);
    for (int round = 0; round < 6000; ++round) {
        std::string s(rng() % 90, 'a');
        const auto density = 2 + rng() % 40; // one rare byte in `density`, on average
        for (char& c : s)
            if (rng() % density == 0) c = kRare[rng() % (sizeof kRare - 1)];
        const std::size_t from = std::min<std::size_t>(s.size(), rng() % 17);
        const char* p = s.data() + from;
        const char* end = s.data() + s.size();
        const bool preset = rng() % 4 == 0; // flags already set stay set
        SCOPED_TRACE(testing::PrintToString(s) + " from " + std::to_string(from));

        RunFlags want_text;
        const char* text_stop = p;
        for (; text_stop < end && *text_stop != '<'; ++text_stop) {
            want_text.amp |= *text_stop == '&';
            want_text.cr |= *text_stop == '\r';
        }
        const char quote = rng() % 2 ? '"' : '\'';
        RunFlags want_attr;
        const char* attr_stop = p;
        for (; attr_stop < end && *attr_stop != quote; ++attr_stop) {
            const char c = *attr_stop;
            want_attr.amp |= c == '&';
            want_attr.ws |= c == '\t' || c == '\n' || c == '\r';
            want_attr.lt |= c == '<';
        }
        const bool has_zero = std::memchr(p, '\0', static_cast<std::size_t>(end - p)) != nullptr;

        for (const Form& form : forms) {
            SCOPED_TRACE(form.name);
            RunFlags f;
            f.amp = f.cr = preset;
            EXPECT_EQ(form.text(p, end, &f), text_stop);
            EXPECT_EQ(f.amp, want_text.amp || preset);
            EXPECT_EQ(f.cr, want_text.cr || preset);
            // the quick test answers only for a run with nothing to note, and then rightly
            if (const char* stop = form.text_short(p, end)) {
                EXPECT_EQ(stop, text_stop);
                EXPECT_FALSE(want_text.amp || want_text.cr);
            }

            RunFlags g;
            g.amp = g.ws = g.lt = preset;
            EXPECT_EQ(form.attribute(p, end, quote, &g), attr_stop);
            EXPECT_EQ(g.amp, want_attr.amp || preset);
            EXPECT_EQ(g.ws, want_attr.ws || preset);
            EXPECT_EQ(g.lt, want_attr.lt || preset);

            std::string out(s.size() + 1, '#');
            const std::size_t n = static_cast<std::size_t>(end - p);
            EXPECT_EQ(form.copy(out.data(), p, n), has_zero);
            EXPECT_EQ(out.substr(0, n), std::string(p, n));
            EXPECT_EQ(out[n], '#'); // nothing written past the copy
        }
    }
}

// The byte-order dependent word helpers, in both orders: a word as a machine of each order
// loads it, the first match, the marks before it and the bytes below a bound, against a loop.
TEST(ByteScans, WordHelpersAgreeInBothByteOrders) {
    static const char kAlphabet[] = "<<&&\r\r\x01\x3B\x3D\x25\x26\x27\x3C\x80\xBC\xFF"
                                    "ab";
    std::mt19937 rng(5);
    for (int round = 0; round < 20000; ++round) {
        char bytes[8];
        for (char& c : bytes) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
        SCOPED_TRACE(testing::PrintToString(std::string(bytes, 8)));
        const uint64_t little = swar::load(bytes);
        uint64_t big = 0; // what a big-endian machine loads: the first byte most significant
        for (char c : bytes) big = big << 8 | static_cast<unsigned char>(c);
        std::size_t lt = 8, amp_before = 0, low = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            if (bytes[i] == '<' && lt == 8) lt = i;
            if (static_cast<unsigned char>(bytes[i]) < 0x0E) ++low;
        }
        for (std::size_t i = 0; i < lt && i < 8; ++i) amp_before += bytes[i] == '&';
        auto check = [&](auto order, uint64_t w) {
            constexpr std::endian kOrder = decltype(order)::value;
            const uint64_t m = swar::first_eq_bytes<kOrder>(w, swar::broadcast('<'));
            EXPECT_EQ(m != 0, lt < 8);
            if (!m) return;
            EXPECT_EQ(swar::first_index<kOrder>(m), lt);
            const uint64_t amps =
                swar::eq_bytes(w, swar::broadcast('&')) & swar::before_first<kOrder>(m);
            EXPECT_EQ(static_cast<std::size_t>(std::popcount(amps)), amp_before);
        };
        check(std::integral_constant<std::endian, std::endian::little>{}, little);
        check(std::integral_constant<std::endian, std::endian::big>{}, big);
        EXPECT_EQ(swar::has_byte_below(little, 0x0E), low > 0);
        EXPECT_EQ(swar::has_byte_below(big, 0x0E), low > 0);
    }
}

namespace {

// An entity table standing in for a DTD.
using EntityMap = std::map<std::string, std::string, std::less<>>;

const char* map_lookup(const void* context, std::string_view name, std::size_t* length) noexcept {
    const auto* map = static_cast<const EntityMap*>(context);
    auto it = map->find(name);
    if (it == map->end()) return nullptr;
    *length = it->second.size();
    return it->second.c_str();
}

// Expansion with the given entities; "<FAIL>" when it fails.
std::string expand(const EntityMap& entities, std::string_view text,
                   ExpansionBudget* budget = nullptr) {
    std::size_t length = 0;
    char* out = expand_entities(text, EntityLookup{map_lookup, &entities}, budget, &length);
    if (!out) return "<FAIL>";
    std::string s(out, length);
    EXPECT_EQ(out[length], '\0');
    morvane::heap_free(out);
    return s;
}

std::string last_error() {
    const char* message = morvane_last_error();
    return message ? message : "";
}

} // namespace

TEST(EntityExpand, ReplacementTexts) {
    StrictScope lenient(false);
    const EntityMap entities = {
        {"e", "x&lt;"},       {"twice", "&e;&e;"}, {"empty", ""},
        {"charref", "&#60;"}, {"name", "&other;"}, {"deep0", "&deep1;"},
        {"deep1", "[&#65;]"}, {"amp", "IGNORED"}, // the predefined entities win
    };
    static const struct {
        const char* in;
        const char* want;
    } kCases[] = {
        {"&e;", "x<"},
        {"a&twice;b", "ax<x<b"},
        {"[&empty;]", "[]"},
        {"&charref;", "<"},     // replacement text is read again for references...
        {"&#38;#60;", "&#60;"}, // ...but what a character reference gives is not
        {"&name;", "&other;"},  // undeclared names stay as written
        {"&deep0;&deep0;", "[A][A]"},
        {"&amp;&quot;&#x41;", "&\"A"},
        {"&&e;", "&x<"},
        {"no references", "no references"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(expand(entities, c.in), c.want);
    }
    {
        // Strict mode: bad references fail, even inside a replacement text; undeclared names
        // stay as written, since the DTD decides whether they had to be declared.
        StrictScope strict(true);
        EXPECT_EQ(expand(entities, "&name;&e;"), "&other;x<");
        EXPECT_EQ(expand(entities, "a & b"), "<FAIL>");
        EXPECT_NE(last_error().find("Malformed"), std::string::npos);
        EXPECT_EQ(expand({{"bad", "&#0;"}}, "&bad;"), "<FAIL>");
        EXPECT_NE(last_error().find("bad"), std::string::npos);
    }
}

TEST(EntityExpand, LoopsAndNesting) {
    StrictScope lenient(false);
    for (const EntityMap& loop :
         {EntityMap{{"a", "&a;"}}, EntityMap{{"a", "x&b;"}, {"b", "&c;"}, {"c", "&a;"}}}) {
        set_last_error(nullptr);
        EXPECT_EQ(expand(loop, "text &a; text"), "<FAIL>");
        EXPECT_NE(last_error().find("Entity reference loop: &a;"), std::string::npos)
            << last_error();
    }
    // Repeating an entity side by side is no loop.
    EXPECT_EQ(expand({{"a", "x"}, {"b", "&a;&a;"}}, "&b;&a;"), "xxx");

    // A chain deeper than the nesting limit: the replacement text met at that depth is
    // inserted as written, so a long chain still ends.
    auto name = [](std::size_t i) { return std::string("e").append(std::to_string(i)); };
    auto ref = [&](std::size_t i) { return std::string("&").append(name(i)).append(";"); };
    EntityMap chain;
    for (std::size_t i = 0; i < 14; ++i) chain[name(i)] = ref(i + 1);
    chain[name(14)] = "end";
    EXPECT_EQ(expand(chain, "&e0;"), ref(kExpansionMaxNesting + 1));
    EntityMap short_chain;
    for (std::size_t i = 0; i + 1 < kExpansionMaxNesting; ++i) short_chain[name(i)] = ref(i + 1);
    short_chain[name(kExpansionMaxNesting - 1)] = "end";
    EXPECT_EQ(expand(short_chain, "&e0;"), "end");
}

// "Billion laughs": ten levels of ten references would give 3 GB; the budget stops it after
// about a megabyte, quickly.
TEST(EntityExpand, BillionLaughsIsStopped) {
    StrictScope lenient(false);
    EntityMap lol = {{"lol0", "lol"}};
    for (int i = 1; i <= 9; ++i) {
        std::string ten;
        for (int k = 0; k < 10; ++k) ten += "&lol" + std::to_string(i - 1) + ";";
        lol["lol" + std::to_string(i)] = ten;
    }
    const auto start = morvane_test::CpuClock::now();
    EXPECT_EQ(expand(lol, "<&lol9;>"), "<FAIL>");
    EXPECT_LT(morvane_test::CpuClock::now() - start, morvane_test::budget(std::chrono::seconds(2)));
    EXPECT_NE(last_error().find("Entity expansion exceeds its budget"), std::string::npos)
        << last_error();
    // The same entities used modestly expand fine: 3 x 10^4 bytes.
    EXPECT_EQ(expand(lol, "&lol4;").size(), 30000u);
}

// Laughs that print nothing: every level reads ten references to the level below and the
// last one is empty, so the output stays empty while the reading grows tenfold per level. The
// budget counts the replacement text read, not only what is written.
TEST(EntityExpand, SilentLaughsAreStopped) {
    StrictScope lenient(false);
    EntityMap silent = {{"s0", ""}};
    for (int i = 1; i <= 9; ++i) {
        std::string ten;
        for (int k = 0; k < 10; ++k) ten += "&s" + std::to_string(i - 1) + ";";
        silent["s" + std::to_string(i)] = ten;
    }
    const auto start = morvane_test::CpuClock::now();
    EXPECT_EQ(expand(silent, "<&s9;>"), "<FAIL>");
    EXPECT_LT(morvane_test::CpuClock::now() - start, morvane_test::budget(std::chrono::seconds(2)));
    EXPECT_NE(last_error().find("Entity expansion exceeds its budget"), std::string::npos)
        << last_error();
    EXPECT_EQ(expand(silent, "<&s3;>"), "<>"); // modest use still expands
}

TEST(EntityExpand, BudgetByRatioAndTotal) {
    StrictScope lenient(false);
    const EntityMap entities = {{"w", std::string(40, 'w')}, {"big", std::string(106, 'b')}};
    {
        ExpansionBudget budget;
        budget.ratio_floor = 0;
        budget.max_ratio = 20; // 5 bytes of input may grow by 100
        EXPECT_EQ(expand(entities, "&big;", &budget), "<FAIL>");
    }
    {
        ExpansionBudget budget;
        budget.ratio_floor = 0;
        budget.max_ratio = 20; // 3 bytes may grow by 60
        EXPECT_EQ(expand(entities, "&w;", &budget).size(), 40u);
        EXPECT_EQ(budget.output_total, 40u);
    }
    {
        // One budget across calls: the total counts, not each call alone.
        ExpansionBudget budget;
        budget.max_growth = 100; // each "&w;" grows by 37
        EXPECT_EQ(expand(entities, "&w;", &budget).size(), 40u);
        EXPECT_EQ(expand(entities, "&w;", &budget).size(), 40u);
        EXPECT_EQ(expand(entities, "&w;", &budget), "<FAIL>");
        EXPECT_EQ(budget.output_total, 80u);
        // Text that expansion does not grow passes whatever the limits.
        const std::string long_text(1000, 'x');
        EXPECT_EQ(expand(entities, long_text + "&amp;", &budget), long_text + "&");
    }
}

// Without DTD entities the expander still decodes predefined entities and character
// references; entity_expand_span without a DTD is entity_decode_span.
TEST(EntityExpand, WithoutDeclaredEntities) {
    StrictScope lenient(false);
    std::size_t length = 0;
    char* out = dtd_expand_entities(nullptr, "a&amp;&#65;&x;", &length);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "a&A&x;");
    EXPECT_EQ(length, 6u);
    morvane::heap_free(out);
    EXPECT_EQ(dtd_expand_entities(nullptr, nullptr, &length), nullptr);

    Arena* arena = Arena::create();
    MorvaneDtd* dtd = morvane_dtd_parse("<!-- no entities -->", 20);
    ASSERT_NE(dtd, nullptr);
    const char* expanded = entity_expand_span("&lt;&x;", dtd, arena, &length);
    ASSERT_NE(expanded, nullptr);
    EXPECT_STREQ(expanded, "<&x;");
    EXPECT_EQ(length, 4u);
    {
        StrictScope strict(true);
        EXPECT_EQ(entity_expand_span("&x;", nullptr, arena), nullptr); // decoding rules
        const char* kept = entity_expand_span("&x;", dtd, arena);      // expansion rules
        ASSERT_NE(kept, nullptr);
        EXPECT_STREQ(kept, "&x;");
    }
    const char* empty = entity_expand_span({}, dtd, arena, &length);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    Arena::destroy(arena);
    morvane_dtd_free(dtd);
}

TEST(EntityDecodeBuffer, DecodesInPlaceWithoutRunningAhead) {
    static const struct {
        const char* in;
        bool strict;
        const char* want; // NULL = fails
    } kCases[] = {
        {"&#x1F600;&lt;&#65;", false, "\xF0\x9F\x98\x80<A"},
        {"a&amp;bcdefghijklmnop&lt;qrstuvwxyz0123456789&gt;", false, "a&bcdefghijklmnop<qrstuvwxyz0123456789>"},
        {"&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;x", false, "&&&&&&&&x"},
        {"AT&T; &foo; &#0;", false, "AT&T; &foo; \xEF\xBF\xBD"},
        {"AT&T;", true, nullptr},
        {"", false, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        std::string buf(c.in);
        buf.push_back('\0');
        std::size_t n = 0;
        bool ok = morvane::entity_decode_buffer(buf.data(), buf.size() - 1, buf.data(), c.strict, &n);
        if (!c.want) {
            EXPECT_FALSE(ok);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(std::string(buf.data(), n), c.want);
    }
}
