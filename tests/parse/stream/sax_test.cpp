// SAX push parser: event sequences, chunking, errors and positions, limits, duplicate
// attributes, linear-time feeding and out-of-memory paths, through the exported interface.
#include <chrono>
#include <cstring>
#include <iterator>
#include <random>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/leak_check.h"
#include "support/cpu_clock.h"

namespace {

// Records every callback as one line of text; adjacent character runs are merged because a run
// of text may reach `characters` in several calls.
struct Recorder {
    // Each event line in callback order, for example "SE a x=1" or "ER message @line:column";
    // character data only lands here through flush.
    std::vector<std::string> events;
    // Character data waiting to be merged; the `characters` callback only appends here, so a run
    // split over several calls becomes one "CH" line.
    std::string text;
    // Arguments of the last start-document callback, so a test can check that it received the
    // caller's own buffer, its full length and the final flag; first_final stays -1 if that
    // callback never ran.
    const char* first_data = nullptr;
    size_t first_len = 0;
    int first_final = -1;

    // An empty pending run adds nothing, so two events with no text between them never get a blank
    // "CH " line.
    void flush() {
        if (!text.empty()) events.push_back("CH " + text);
        text.clear();
    }
    // Flushing first keeps the order: text read before a tag or comment is recorded before that
    // tag or comment's event.
    void add(std::string e) {
        flush();
        events.push_back(std::move(e));
    }
    // Each event ends with "\n", so {"SD","ED"} gives "SD\nED\n". The call flushes and can be
    // repeated; the second call returns the same string unless new events arrived.
    std::string joined() {
        flush();
        std::string out;
        for (const auto& e : events) out += e + "\n";
        return out;
    }
};

// Every lambda in kCallbacks relies on the user pointer being a Recorder.
Recorder* rec(void* user) {
    return static_cast<Recorder*>(user);
}

// The lambdas fill SaxCallbacks by position, and each records one event code: SD, ED, SE, EE,
// character text, CO, CD, PI, SP, EP and ER.
const SaxCallbacks kCallbacks = {
    [](void* u, const char* data, size_t len, int final) {
        rec(u)->first_data = data;
        rec(u)->first_len = len;
        rec(u)->first_final = final;
        rec(u)->add("SD");
    },
    [](void* u) { rec(u)->add("ED"); },
    [](void* u, const char* name, const char** attrs) {
        // attrs is a null-terminated list of name/value pairs, so the loop steps by two;
        // {"x","1","xmlns:p","u",null} gives "SE a x=1 xmlns:p=u".
        std::string e = std::string("SE ") + name;
        for (size_t i = 0; attrs[i]; i += 2) e += std::string(" ") + attrs[i] + "=" + attrs[i + 1];
        rec(u)->add(e);
    },
    [](void* u, const char* name) { rec(u)->add(std::string("EE ") + name); },
    [](void* u, const char* text, size_t len) { rec(u)->text.append(text, len); },
    [](void* u, const char* text) { rec(u)->add(std::string("CO ") + text); },
    [](void* u, const char* text) { rec(u)->add(std::string("CD ") + text); },
    [](void* u, const char* target, const char* data) {
        rec(u)->add(std::string("PI ") + target + "|" + data);
    },
    [](void* u, const char* prefix, const char* uri) {
        rec(u)->add(std::string("SP ") + prefix + "=" + uri);
    },
    [](void* u, const char* prefix) { rec(u)->add(std::string("EP ") + prefix); },
    [](void* u, const char* message, uint32_t line, uint32_t column) {
        // Errors go through add like any other event, so their place in the sequence is checked.
        // Some appear in runs that still return 0, as duplicate attributes do.
        rec(u)->add(std::string("ER ") + message + " @" + std::to_string(line) + ":" +
                    std::to_string(column));
    },
};

// status is the value of the last feed made: 0, or -1 after an error.
struct Outcome {
    std::string events;
    int status;
};

// The whole document goes in one final feed, after the skip flags are applied.
Outcome parse_whole(const std::string& doc, int skip_flags = 0) {
    Recorder r;
    MorvaneSaxParser* p = morvane_sax_parser_create(&kCallbacks, &r);
    // EXPECT rather than ASSERT because a gtest ASSERT can only be used in a function returning
    // void.
    EXPECT_NE(p, nullptr);
    morvane_sax_parser_set_skip_flags(p, skip_flags);
    int st = morvane_sax_parser_feed(p, doc.data(), doc.size(), 1);
    morvane_sax_parser_free(p);
    return {r.joined(), st};
}

// Feeds the document in pieces cut at the given offsets; the last piece is final.
Outcome parse_split(const std::string& doc, const std::vector<size_t>& cuts) {
    Recorder r;
    MorvaneSaxParser* p = morvane_sax_parser_create(&kCallbacks, &r);
    size_t at = 0;
    int st = 0;
    for (size_t cut : cuts) {
        // Once a feed fails, nothing more is fed, matching parse_whole, which also stops at the
        // first error.
        if (st == 0) st = morvane_sax_parser_feed(p, doc.data() + at, cut - at, 0);
        at = cut;
    }
    // The rest is always sent with final set, even when it is empty, so end-of-input checks run as
    // they would for a single feed.
    if (st == 0) st = morvane_sax_parser_feed(p, doc.data() + at, doc.size() - at, 1);
    morvane_sax_parser_free(p);
    return {r.joined(), st};
}

TEST(SaxParse, ReportsTheExactCallbackSequence) {
    const std::string doc = "<?xml version=\"1.0\"?><a x=\"1\" xmlns:p=\"u\"><!--c--><![CDATA[d]]>"
                            "<?t v?>t&amp;u</a>";
    Recorder r;
    // The ND order is checked too: SP comes before the SE that declares it, and EP comes after the
    // matching EE.
    ASSERT_EQ(morvane_sax_parse(doc.data(), doc.size(), &kCallbacks, &r), 0);
    EXPECT_EQ(r.joined(), "SD\nSP p=u\nSE a x=1 xmlns:p=u\nCO c\nCD d\nPI t|v\nCH t&u\nEE a\n"
                          "EP p\nED\n");
    // Pointer identity: start-document is handed the caller's buffer itself, not a copy of it.
    EXPECT_EQ(r.first_data, doc.data());
    EXPECT_EQ(r.first_len, doc.size());
    EXPECT_EQ(r.first_final, 1);
}

// Bad arguments get -1 or NULL, and the null-parser setters and free must simply return; the check
// at the end shows no callback ran.
TEST(SaxParse, ArgumentChecks) {
    Recorder r;
    EXPECT_EQ(morvane_sax_parse(nullptr, 3, &kCallbacks, &r), -1);
    // A length of 0 is refused by the one-shot call, unlike the final empty feed further down,
    // which parses as an empty document.
    EXPECT_EQ(morvane_sax_parse("<a/>", 0, &kCallbacks, &r), -1);
    EXPECT_EQ(morvane_sax_parse("<a/>", 4, nullptr, &r), -1);
    EXPECT_EQ(morvane_sax_parser_create(nullptr, nullptr), nullptr);
    EXPECT_EQ(morvane_sax_parser_feed(nullptr, "x", 1, 1), -1);
    EXPECT_EQ(morvane_sax_parser_set_streaming(nullptr, 1), -1);
    morvane_sax_parser_set_one_shot(nullptr, 1);
    morvane_sax_parser_set_skip_flags(nullptr, 8);
    morvane_sax_parser_free(nullptr);
    EXPECT_TRUE(r.events.empty());

    MorvaneSaxParser* p = morvane_sax_parser_create(&kCallbacks, &r);
    EXPECT_EQ(morvane_sax_parser_set_streaming(p, 0), 0);
    // NULL data is refused even with length 0, while "" with length 0 is accepted.
    EXPECT_EQ(morvane_sax_parser_feed(p, nullptr, 0, 1), -1);
    EXPECT_EQ(morvane_sax_parser_feed(p, "", 0, 1), 0); // empty document
    morvane_sax_parser_free(p);
    // Only the accepted empty final feed reports events: a bare start and end of document, with no
    // error.
    EXPECT_EQ(r.joined(), "SD\nED\n");
}

// Each input is parsed in one final feed and must return 0 with exactly the given events. Among
// them: empty comments and CDATA produce no event, a bare '&' stays as text, and line ends and
// white space are normalised.
TEST(SaxParse, EventsForSmallDocuments) {
    static const struct {
        const char* in;
        const char* want;
    } kCases[] = {
        {" \n\t ", "SD\nED\n"},
        {"<a/><b/>", "SD\nSE a\nEE a\nSE b\nEE b\nED\n"},
        {"<a><!----><![CDATA[]]><? ?></a>", "SD\nSE a\nPI |\nEE a\nED\n"},
        {"<a><?pi   lots  of data ?></a>", "SD\nSE a\nPI pi|lots  of data \nEE a\nED\n"},
        {"<été attr='ü'/>", "SD\nSE été attr=ü\nEE été\nED\n"},
        {"<:a :b='1'/>", "SD\nSE :a :b=1\nEE :a\nED\n"},
        {"<a xmlns='d' xmlns:q=\"e\"><q:b/></a>",
         "SD\nSP =d\nSP q=e\nSE a xmlns=d xmlns:q=e\nSE q:b\nEE q:b\nEE a\nEP \nEP q\nED\n"},
        {"<a v='&lt;&#65;&#x42;&quot;'>&gt;&#x1F600;</a>",
         "SD\nSE a v=<AB\"\nCH >\xF0\x9F\x98\x80\nEE a\nED\n"},
        {"<a>AT&T &amp; co</a>", "SD\nSE a\nCH AT&T & co\nEE a\nED\n"},
        {"<a b = \"1\"\n c\t=\t'2' ></a >", "SD\nSE a b=1 c=2\nEE a\nED\n"},
        {"<!DOCTYPE a [\n<!ENTITY e \"x>]'\">\n<!-- ] > -->\n<?p ]>?>\n]>\n<a/>",
         "SD\nSE a\nEE a\nED\n"},
        {"<!DOCTYPE a SYSTEM \"a>b.dtd\"><a/>", "SD\nSE a\nEE a\nED\n"},
        {"<?xml-stylesheet href='s'?><a/>", "SD\nPI xml-stylesheet|href='s'\nSE a\nEE a\nED\n"},
        {"<!--top--><a/><!--after-->", "SD\nCO top\nSE a\nEE a\nCO after\nED\n"},
        // XML 1.0 sections 2.11 and 3.3.3: line ends in text and CDATA, white space in values
        {"<a v='x\ty\r\nz\rw&#10;.'>l1\r\nl2\rl3&#13;<![CDATA[c\r\nd]]><!--k\r\n--></a>",
         "SD\nSE a v=x y z w\n.\nCH l1\nl2\nl3\r\nCD c\nd\nCO k\r\n\nEE a\nED\n"},
    };
    // SCOPED_TRACE puts the input into any failure message, because the loop has no other way to
    // tell which case failed.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        Outcome o = parse_whole(c.in);
        EXPECT_EQ(o.events, c.want);
        EXPECT_EQ(o.status, 0);
    }
}

// Strict mode is global: with it on, one undecodable reference leaves the whole run raw, &amp;
// included; lenient mode decodes &amp; and keeps &#xZZ; as it is.
TEST(SaxParse, UndecodableReferencesFollowTheStrictMode) {
    const std::string doc = "<a v='&#xZZ; &amp;'>&#xZZ; &amp;</a>";
    morvane_set_strict_mode(1);
    Outcome strict = parse_whole(doc);
    morvane_set_strict_mode(0);
    Outcome lenient = parse_whole(doc);
    EXPECT_EQ(strict.events, "SD\nSE a v=&#xZZ; &amp;\nCH &#xZZ; &amp;\nEE a\nED\n");
    EXPECT_EQ(lenient.events, "SD\nSE a v=&#xZZ; &\nCH &#xZZ; &\nEE a\nED\n");
    // A strict run is decoded as a whole wherever the chunks were cut.
    morvane_set_strict_mode(1);
    // Every cut from 0 up to the full length, so an empty first feed and an empty final feed are
    // both tried.
    for (size_t cut = 0; cut <= doc.size(); ++cut)
        EXPECT_EQ(parse_split(doc, {cut}).events, strict.events) << cut;
    // Reset here, because the setting would otherwise carry into later tests.
    morvane_set_strict_mode(0);
}

TEST(SaxParse, EverySplitPointGivesTheSameEvents) {
    using namespace std::string_literals;
    // The "s" literal keeps the embedded NUL bytes; a plain char pointer would end the string at
    // the first NUL.
    static const std::string kDocs[] = {
        "<?xml version=\"1.0\"?><a x=\"1\" xmlns:p=\"u\"><!--c--><![CDATA[d]]><?t v?>t&amp;u</a>",
        "<!DOCTYPE r [<!ENTITY e 'v>'><!-- -> --><?pi ?>?>]>\n<r a='&#x41;&amp;'>x&#66;y&lt;z"
        "<s/><!-- a-b - --><![CDATA[ ]] ]> ]]]]><?p d?d?></r>",
        "<long-element-name-of-more-than-forty-seven-bytes-total-here xmlns='n'>AT&T &amp;; "
        "&#x1F600; &unknown; &</long-element-name-of-more-than-forty-seven-bytes-total-here >",
        "<a><b c='1' d=\"2\"/>\n<b\n/><?xml-stylesheet x?></a><a/>",
        "<a v='1\r\n2\t3\r'>x\r\ny\r\r\nz\r&amp;\r<![CDATA[\r\n\r]]></a>",
        // references that a cut could change: ended by CR LF, by white space, by another '&'
        "<a>&#x4\r\n=&#x4 x&#65;&#x4&#65;&#x4</a>",
        "<a>\0&lt;\0&#x4\0x&amp</a>"s,
        // a reference cut near the end of a long run that began with a bare '&'
        "<a>&" + std::string(70, 'x') + "&lt;</a>",
        // character references longer than any held window, ended by ';' or spoilt
        "<a>&#0000000000000000000000000000000000000000000000000000000000000000000065;x&#x"
        "000000000000000000000000000000000000000000000000000000000000000000000041;</a>",
        "<a>&#666666666666666666666666666666666666666666666666666666666666666666666\x01</a>",
    };
    // Each document must parse whole with status 0, then give identical events under one cut at
    // every offset, one byte per feed, and 200 random cut sets.
    for (const std::string& doc : kDocs) {
        SCOPED_TRACE(doc);
        const Outcome whole = parse_whole(doc);
        ASSERT_EQ(whole.status, 0) << whole.events;
        for (size_t i = 0; i <= doc.size(); ++i) {
            Outcome o = parse_split(doc, {i});
            ASSERT_EQ(o.events, whole.events) << "cut at " << i;
        }
        std::vector<size_t> every;
        // Cuts at 1 through size-1 make every piece one byte long; the last byte goes in the final
        // feed.
        for (size_t i = 1; i < doc.size(); ++i) every.push_back(i);
        Outcome bytewise = parse_split(doc, every);
        EXPECT_EQ(bytewise.events, whole.events) << "one byte at a time";
        EXPECT_EQ(bytewise.status, 0);
        // A fixed seed, so a failing round can be replayed.
        std::mt19937 rng(7);
        for (int round = 0; round < 200; ++round) {
            std::vector<size_t> cuts;
            // The first cut can be 0 and later steps are 1 to 12 bytes, so cuts rise strictly and
            // stay below the size.
            for (size_t at = rng() % 12; at < doc.size(); at += 1 + rng() % 12) cuts.push_back(at);
            ASSERT_EQ(parse_split(doc, cuts).events, whole.events) << "round " << round;
        }
    }
}

// Documents glued from fragments (well-formed or not, some with a byte flipped) fed whole and
// in chunks of 1 to 5 bytes: the same events, the same errors, the same positions.
TEST(SaxParse, RandomDocumentsGiveTheSameEventsWhateverTheCuts) {
    // The fragments include broken markup, so both the error events and the status must match
    // between the whole and split runs.
    static const char* const kFragments[] = {"<a>",
                                             "</a>",
                                             "<b x='1'>",
                                             "</b>",
                                             "<c/>",
                                             "text",
                                             "&amp;",
                                             "&#65;",
                                             "&#x4",
                                             "&bogus;",
                                             "&",
                                             "<!--c-->",
                                             "<!--",
                                             "-->",
                                             "<![CDATA[d]]>",
                                             "]]>",
                                             "<?p d?>",
                                             "?>",
                                             "<?xml version='1.0'?>",
                                             "<!DOCTYPE a [<!ENTITY e '>'>]>",
                                             "\r\n",
                                             "\r",
                                             "\n",
                                             " ",
                                             "<",
                                             "<!",
                                             "</",
                                             "/>",
                                             ">",
                                             "'",
                                             "=",
                                             "\xC3\xA9",
                                             "<p:q xmlns:p='u'>",
                                             "</p:q>",
                                             "<a x='1' x='2'>",
                                             "<e a='&lt;\r\n\t'/>"};
    std::mt19937 rng(11);
    for (int round = 0; round < 20000; ++round) {
        // Fragments never are empty and at least one is added, so doc is never empty and the
        // modulo below is defined.
        std::string doc = rng() % 2 ? "<r>" : "";
        for (int i = 0, k = 1 + static_cast<int>(rng() % 12); i < k; ++i)
            doc += kFragments[rng() % std::size(kFragments)];
        if (rng() % 2) doc += "</r>";
        // In a quarter of the rounds, one byte is replaced by any value from 0 to 255, NUL and
        // high bytes included.
        if (rng() % 4 == 0) doc[rng() % doc.size()] = static_cast<char>(rng() % 256);
        std::vector<size_t> cuts;
        // The first cut is at offset 1 or more and steps are 1 to 5 bytes.
        for (size_t at = 1 + rng() % 5; at < doc.size(); at += 1 + rng() % 5) cuts.push_back(at);
        const Outcome whole = parse_whole(doc);
        const Outcome split = parse_split(doc, cuts);
        ASSERT_EQ(split.events, whole.events) << "round " << round << ": " << doc;
        ASSERT_EQ(split.status, whole.status) << "round " << round << ": " << doc;
    }
}

// Only characters is set and all other callbacks stay null, so the parser must skip the unset
// ones. The reference cut after "&am" must come out as a single "&", with no partial text before
// it.
TEST(SaxParse, ReferenceSplitAfterThirdByteIsReportedOnce) {
    const std::string doc = "<a>&amp;</a>";
    struct Calls {
        std::vector<std::string> texts;
    } calls;
    SaxCallbacks cb = {};
    cb.characters = [](void* u, const char* t, size_t n) {
        static_cast<Calls*>(u)->texts.emplace_back(t, n);
    };
    MorvaneSaxParser* p = morvane_sax_parser_create(&cb, &calls);
    EXPECT_EQ(morvane_sax_parser_feed(p, doc.data(), 6, 0), 0); // "<a>&am"
    EXPECT_EQ(morvane_sax_parser_feed(p, doc.data() + 6, doc.size() - 6, 1), 0);
    morvane_sax_parser_free(p);
    ASSERT_EQ(calls.texts.size(), 1u);
    EXPECT_EQ(calls.texts[0], "&");
}

TEST(SaxParse, ClosingTagSplitBeforeGreaterThan) {
    // The first feed ends at "</a " with the space read, and the final feed brings only ">".
    Outcome o = parse_split("<a></a >", {7});
    EXPECT_EQ(o.events, "SD\nSE a\nEE a\nED\n");
    EXPECT_EQ(o.status, 0);
}

// Positions are one-based. "<a>text" is 7 bytes, so an error at the end of input is reported at
// column 8. In "<a>\r\n</a> x", CR LF counts as one line break, and 2:6 is the 'x'.
TEST(SaxParse, ErrorsWithMessageAndPosition) {
    static const struct {
        const char* in;
        const char* error; // the last event
    } kCases[] = {
        {"<a></b>", "ER Mismatched closing tag: expected </a>, got </b> @1:7"},
        {"<a>\n\n\n  </b>", "ER Mismatched closing tag: expected </a>, got </b> @4:6"},
        {"<a>\n<!--\n\n-->\n<?p\n?>x\ny</a>\n<", "ER Expected element name @8:2"},
        {"<a>\r\n</a> x", "ER Expected '<' at top level @2:6"},
        {"\xEF\xBB\xBF<a/>", "ER Expected '<' at top level @1:1"},
        {"<a/>text", "ER Expected '<' at top level @1:5"},
        {"</a>", "ER Unexpected character after '<' @1:2"},
        {"<", "ER Expected element name @1:2"},
        {"<a><", "ER Unterminated element: <a> still open at the end of input @1:5"},
        {"<a>text", "ER Unterminated element: <a> still open at the end of input @1:8"},
        {"<a><b>text", "ER Unterminated element: <b> still open at the end of input @1:11"},
        {"<a><b/></bb>", "ER Mismatched closing tag: expected </a>, got </bb> @1:12"},
        {"<a", "ER Unterminated opening tag @1:3"},
        {"<a b>", "ER Expected '=' after attribute name @1:5"},
        {"<a b=>", "ER Expected quote for attribute value @1:6"},
        {"<a b=", "ER Expected attribute value @1:6"},
        {"<a b='1>", "ER Unterminated attribute value @1:9"},
        {"<a 1='x'/>", "ER Expected attribute name @1:4"},
        {"<a /x>", "ER Expected attribute name @1:4"},
        {"<a><!x></a>", "ER Unexpected '<!' in content @1:4"},
        {"<a></1>", "ER Expected closing tag name @1:6"},
        {"<a></a x>", "ER Expected '>' after closing tag name @1:8"},
        {"<a></a", "ER Unterminated closing tag @1:7"},
        {"<a><!-- x", "ER Unterminated comment @1:10"},
        {"<a><![CDATA[ x", "ER Unterminated CDATA @1:15"},
        {"<a><?p x", "ER Unterminated PI @1:9"},
        {"<?xml version='1.0'", "ER Unterminated XML declaration @1:20"},
        {"<?xml", "ER Unterminated XML declaration @1:6"},
        {"<!DOCTYPE a [ <!ENTITY e '>'> ", "ER Unterminated DOCTYPE @1:31"},
        {"<a x='1' x='2'/", "ER Unterminated opening tag @1:16"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        Outcome o = parse_whole(c.in);
        EXPECT_EQ(o.status, -1);
        ASSERT_FALSE(o.events.empty());
        // Drop the trailing "\n", then keep what follows the last "\n"; with a single line, rfind
        // gives npos, and npos+1 wraps to 0.
        std::string last = o.events.substr(0, o.events.size() - 1);
        last = last.substr(last.rfind('\n') + 1);
        EXPECT_EQ(last, c.error) << o.events;
    }
}

TEST(SaxParse, ErrorIsStickyAndEndIsFinal) {
    Recorder r;
    MorvaneSaxParser* p = morvane_sax_parser_create(&kCallbacks, &r);
    EXPECT_EQ(morvane_sax_parser_feed(p, "<a>\n\n<b></c>", 12, 0), -1);
    EXPECT_STREQ(morvane_last_error(), "Mismatched closing tag: expected </b>, got </c>");
    int line = 0, column = 0;
    morvane_last_error_position(&line, &column);
    EXPECT_EQ(line, 3);
    EXPECT_EQ(column, 7);
    const std::string before = r.joined();
    // The feed that would have completed the document still fails, and the recorded events are
    // unchanged.
    EXPECT_EQ(morvane_sax_parser_feed(p, "</b></a>", 8, 1), -1);
    EXPECT_EQ(r.joined(), before);
    morvane_sax_parser_free(p);

    Recorder r2;
    p = morvane_sax_parser_create(&kCallbacks, &r2);
    // After a successful final feed, further feeds return 0, even non-final junk, and report
    // nothing.
    EXPECT_EQ(morvane_sax_parser_feed(p, "<a/>", 4, 1), 0);
    EXPECT_EQ(morvane_sax_parser_feed(p, "<b/>", 4, 1), 0);
    EXPECT_EQ(morvane_sax_parser_feed(p, "junk", 4, 0), 0);
    morvane_sax_parser_free(p);
    EXPECT_EQ(r2.joined(), "SD\nSE a\nEE a\nED\n");
}

TEST(SaxParse, LineCountingCanBeTurnedOff) {
    // With line counting skipped, every error is reported at 1:1.
    Outcome o = parse_whole("<a>\n\n</b>", MORVANE_SAX_SKIP_LINE_COUNT);
    EXPECT_NE(o.events.find("ER Mismatched closing tag: expected </a>, got </b> @1:1"),
              std::string::npos)
        << o.events;
}

TEST(SaxParse, NestingLimitFollowsTheThreadSetting) {
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "<e>";
        for (int i = 0; i < depth; ++i) s += "</e>";
        return s;
    };
    // 256 levels is the default limit. At 257, each "<e>" is 3 bytes and 256 of them fill columns
    // 1 to 768, so the error falls on column 771, the '>' of the 257th.
    Outcome ok = parse_whole(nested(256));
    EXPECT_EQ(ok.status, 0);
    Outcome deep = parse_whole(nested(257));
    EXPECT_EQ(deep.status, -1);
    EXPECT_NE(deep.events.find("ER Element nesting deeper than the limit of 256; "
                               "morvane_set_max_depth() raises it @1:771\n"),
              std::string::npos)
        << deep.events;

    morvane_set_max_depth(100000);
    EXPECT_EQ(parse_whole(nested(100000)).status, 0);
    morvane_set_max_depth(3);
    EXPECT_EQ(parse_whole(nested(3)).status, 0);
    EXPECT_EQ(parse_whole(nested(4)).status, -1);
    // Set back to 0 so later tests do not run under the limit of 3.
    morvane_set_max_depth(0);
}

TEST(SaxParse, DuplicateAttributesAreReportedAndKept) {
    const std::string doc = "<a x='1'\n  y='2' x='3'/>";
    Recorder r;
    EXPECT_EQ(morvane_sax_parse(doc.data(), doc.size(), &kCallbacks, &r), 0);
    // The error comes before the element's event, the status stays 0, and all three attributes are
    // kept in order.
    EXPECT_EQ(r.joined(), "SD\nER Attribute x redefined @2:9\nSE a x=1 y=2 x=3\nEE a\nED\n");

    EXPECT_EQ(parse_whole(doc, MORVANE_SAX_SKIP_DUPLICATE_CHECK).events,
              "SD\nSE a x=1 y=2 x=3\nEE a\nED\n");

    // Many attributes: the check stays linear and still finds the one repeat.
    std::string big = "<a";
    // 20,000 distinct names, then n12345 once more: the check must find exactly that one repeat
    // within the CPU budget.
    for (int i = 0; i < 20000; ++i) big += " n" + std::to_string(i) + "='v'";
    big += " n12345='again'/>";
    auto t0 = morvane_test::CpuClock::now();
    Outcome o = parse_whole(big);
    auto elapsed = morvane_test::CpuClock::now() - t0;
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.events.find("ER Attribute n12345 redefined @1:"), std::string::npos);
    // Searching again after the first "ER" proves that there is no second error.
    EXPECT_EQ(o.events.find("ER", o.events.find("ER") + 1), std::string::npos);
    EXPECT_LT(elapsed, morvane_test::budget(std::chrono::seconds(5)));
}

// 10 MB runs fed in 256-byte chunks: a scan that restarted at each chunk would take hours.
TEST(SaxParse, LongRunsFedInSmallChunksTakeLinearTime) {
    // Each document carries a 10 MiB run of text, comment body or attribute value, fed in 256-byte
    // pieces.
    const size_t big = 10 * 1024 * 1024;
    struct Sizes {
        size_t text = 0, comment = 0, value = 0;
    } sizes;
    SaxCallbacks cb = {};
    // Only sizes are summed, so the 10 MiB runs are never copied a second time.
    cb.characters = [](void* u, const char*, size_t n) { static_cast<Sizes*>(u)->text += n; };
    cb.comment = [](void* u, const char* t) { static_cast<Sizes*>(u)->comment += std::strlen(t); };
    cb.start_element = [](void* u, const char*, const char** a) {
        // Only the first attribute's value is counted; an element with no attributes adds nothing.
        if (a[0]) static_cast<Sizes*>(u)->value += std::strlen(a[1]);
    };
    const std::string docs[] = {
        "<a>AT&T " + std::string(big, 'x') + "</a>",
        "<a><!--" + std::string(big, '-').replace(0, 1, "x") + "x--></a>",
        "<a v='" + std::string(big, 'v') + "'/>",
    };
    auto t0 = morvane_test::CpuClock::now();
    for (const std::string& doc : docs) {
        MorvaneSaxParser* p = morvane_sax_parser_create(&cb, &sizes);
        int st = 0;
        // The final flag is set on the piece that reaches the end, and the loop stops at the first
        // error.
        for (size_t at = 0; at < doc.size() && st == 0; at += 256) {
            size_t n = std::min<size_t>(256, doc.size() - at);
            st = morvane_sax_parser_feed(p, doc.data() + at, n, at + n == doc.size());
        }
        EXPECT_EQ(st, 0);
        morvane_sax_parser_free(p);
    }
    auto elapsed = morvane_test::CpuClock::now() - t0;
    // Text is "AT&T " plus the run: the bare '&' stays literal, giving big + 5.
    EXPECT_EQ(sizes.text, big + 5);
    // The comment body is "x", big-1 dashes, then "x", so big + 1 bytes.
    EXPECT_EQ(sizes.comment, big + 1);
    EXPECT_EQ(sizes.value, big);
    EXPECT_LT(elapsed, morvane_test::budget(std::chrono::seconds(20)));
}

// Allocation failure is injected at counts from 0 upward until one run finishes. Each failed run
// must report "ER out of memory", and everything before that event must match the clean run.
TEST(SaxParse, FailedAllocationIsAnErrorNeverASilentDrop) {
    const std::string doc = "<r xmlns:p='u'><a x='1&amp;'>t&lt;<!--c--><![CDATA[d]]><?p q?></a>"
                            "<long-element-name-of-more-than-forty-seven-bytes-total-here/></r>";
    // Reference events from the same cuts used in the loop, so the comparison is like for like.
    const Outcome want = parse_split(doc, {9, 30, 50});
    bool succeeded = false;
    int failed_runs = 0;
    for (int64_t n = 0; n < 10000 && !succeeded; ++n) {
        SCOPED_TRACE(n);
        Recorder r;
        morvane_test::set_fail_after(n);
        MorvaneSaxParser* p = morvane_sax_parser_create(&kCallbacks, &r);
        // A parser that could not be created has nothing to check, so that count is skipped.
        if (!p) continue;
        int st = 0;
        size_t at = 0;
        for (size_t cut : {size_t{9}, size_t{30}, size_t{50}, doc.size()}) {
            if (st == 0)
                st = morvane_sax_parser_feed(p, doc.data() + at, cut - at, cut == doc.size());
            at = cut;
        }
        morvane_sax_parser_free(p);
        // Injection is switched off before the recorder is read.
        morvane_test::set_fail_after(-1);
        std::string got = r.joined();
        if (st == 0) {
            EXPECT_EQ(got, want.events);
            succeeded = true;
        } else {
            EXPECT_NE(got.find("ER out of memory"), std::string::npos) << got;
            ++failed_runs;
            // compare returns 0 when the first part of want.events, up to where the out-of-memory
            // error sits, equals what got held before it.
            EXPECT_EQ(want.events.compare(0, got.rfind("ER out of memory"),
                                          got.substr(0, got.rfind("ER out of memory"))),
                      0);
        }
    }
    EXPECT_TRUE(succeeded);
    // More than three failed runs shows the injection really hit the parse and not only the
    // creation.
    EXPECT_GT(failed_runs, 3);
}

// Every allocation of a streamed parse of 1,000 elements fails in turn: the parser is not made
// (NULL, with a message naming the call) or the feed fails with the error event, and nothing is
// left behind; the walk covers every allocation of the run.
TEST(SaxParse, EveryAllocationOfALongStreamFailsCleanly) {
    // A thousand prefixed elements, with names cycling through p:e0 to p:e49 and attribute values
    // of 0 to 96 bytes, so buffers of many sizes are needed; fed in 4096-byte pieces.
    std::string doc = "<r xmlns:p='u'>";
    for (int i = 0; i < 1000; ++i)
        doc += "<p:e" + std::to_string(i % 50) + " a='" + std::string(i % 97, 'v') +
               "&amp;'>t&lt;<!--c--><![CDATA[d]]><?p q?></p:e" + std::to_string(i % 50) + ">";
    doc += "</r>";
    // The lambda returns true only for a run that completes; the count returned must show at least
    // five allocations were walked.
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        Recorder r;
        MorvaneSaxParser* p = morvane_sax_parser_create(&kCallbacks, &r);
        if (!p) {
            // A failed create returns NULL and leaves a message that names the call.
            EXPECT_STREQ(morvane_last_error(),
                         "morvane_sax_parser_create: memory allocation failed");
            return false;
        }
        int st = 0;
        for (size_t at = 0; at < doc.size() && st == 0; at += 4096) {
            const size_t n = std::min<size_t>(4096, doc.size() - at);
            st = morvane_sax_parser_feed(p, doc.data() + at, n, at + n == doc.size());
        }
        morvane_sax_parser_free(p);
        if (st != 0) {
            EXPECT_EQ(st, -1);
            EXPECT_NE(r.joined().find("ER out of memory"), std::string::npos);
            return false;
        }
        // A completed run must contain no error event at all.
        EXPECT_EQ(r.joined().find("ER "), std::string::npos);
        return true;
    });
    EXPECT_GE(walked, 5);
}

} // namespace
