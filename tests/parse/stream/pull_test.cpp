// Pull parser: event kinds and fields, attribute accessors, file input, errors, batches,
// bounded queueing and out-of-memory paths, through the exported interface.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/cpu_clock.h"
#include "support/leak_check.h"
#include "support/temp_file.h"

namespace {

// "kind name|text" per event, attributes appended as " n=v".
std::string describe(const PullEvent* ev) {
    // The kind is printed as its number, so expected strings use the numbers: 0 start element, 1
    // end element, 2 characters, 3 comment, 4 CDATA, 5 processing instruction, 6 end of document,
    // 7 error, 8 and 9 a namespace going in and out of scope.
    std::string s = std::to_string(ev->kind);
    if (ev->name) s += std::string(" ") + ev->name;
    // The text is cut by text_length, not by a terminating NUL, and either part is left out when
    // its pointer is NULL: a processing instruction shows both, as in "5 pi|data".
    if (ev->text) s += "|" + std::string(ev->text, ev->text_length);
    // attribute_count counts pairs in a flat array of name, value, name, value, so pair i sits at
    // 2i and 2i+1; "<r a='1' b='2'>" would give "0 r a=1 b=2".
    for (size_t i = 0; i < ev->attribute_count; ++i)
        s += std::string(" ") + ev->attributes[2 * i] + "=" + ev->attributes[2 * i + 1];
    return s;
}

// Each event is turned into a string before the next call; the loop stops at the first NULL, which
// comes after the end-of-document or error event.
std::vector<std::string> drain(MorvanePull* pull) {
    std::vector<std::string> out;
    while (const PullEvent* ev = morvane_pull_next(pull)) out.push_back(describe(ev));
    return out;
}

using morvane_test::TempFile;

TEST(Pull, EmptyElementGivesStartEndAndEndOfDocument) {
    const char doc[] = "<a/>";
    MorvanePull* pull = morvane_pull_new(doc, 4);
    ASSERT_NE(pull, nullptr);
    const PullEvent* ev = morvane_pull_next(pull);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->kind, MORVANE_PULL_START_ELEMENT);
    EXPECT_STREQ(ev->name, "a");
    EXPECT_EQ(ev->attributes, nullptr);
    EXPECT_EQ(ev->attribute_count, 0u);
    // Memory input marks its events as borrowed; the file test below expects 0 on every event read
    // from a file.
    EXPECT_EQ(ev->borrowed, 1);
    ev = morvane_pull_next(pull);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->kind, MORVANE_PULL_END_ELEMENT);
    EXPECT_STREQ(ev->name, "a");
    ev = morvane_pull_next(pull);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->kind, MORVANE_PULL_END_DOCUMENT);
    // Once the end of the document has been given, every further call returns NULL.
    EXPECT_EQ(morvane_pull_next(pull), nullptr);
    EXPECT_EQ(morvane_pull_next(pull), nullptr);
    morvane_pull_free(pull);
}

TEST(Pull, EveryKindWithItsFields) {
    const std::string doc = "<r xmlns:p='u' a='1'>t&amp;x<!--c--><![CDATA[d]]><?pi data?></r>";
    MorvanePull* pull = morvane_pull_new(doc.data(), doc.size());
    // The namespace event comes before the start element that declares it and its end after the
    // element's end; the xmlns:p declaration is still listed among the attributes, and "&amp;"
    // reaches the event decoded.
    EXPECT_EQ(drain(pull), (std::vector<std::string>{"8 p|u", "0 r xmlns:p=u a=1", "2|t&x", "3|c",
                                                     "4|d", "5 pi|data", "1 r", "9 p", "6"}));
    morvane_pull_free(pull);
}

TEST(Pull, AttributeAccessorsByIndex) {
    const std::string doc = "<r a='1' b='&lt;'>x</r>";
    MorvanePull* pull = morvane_pull_new(doc.data(), doc.size());
    ASSERT_NE(morvane_pull_next(pull), nullptr);
    // The accessors read the current start-element event, and values come decoded: "&lt;" is
    // returned as "<".
    EXPECT_EQ(morvane_pull_attr_count(pull), 2u);
    EXPECT_STREQ(morvane_pull_attr_name(pull, 0), "a");
    EXPECT_STREQ(morvane_pull_attr_value(pull, 0), "1");
    EXPECT_STREQ(morvane_pull_attr_name(pull, 1), "b");
    EXPECT_STREQ(morvane_pull_attr_value(pull, 1), "<");
    // An index at or past the count gives NULL.
    EXPECT_EQ(morvane_pull_attr_name(pull, 2), nullptr);
    EXPECT_EQ(morvane_pull_attr_value(pull, 2), nullptr);
    // The return value is the full attribute count whatever the capacity, so a NULL buffer only
    // counts.
    EXPECT_EQ(morvane_pull_attrs(pull, nullptr, 0), 2u);
    const char* pairs[4] = {"-", "-", "-", "-"};
    // A capacity of 1 means one pair: only pairs[0] and pairs[1] are written, pairs[2] keeps its
    // "-", and the result is still 2.
    EXPECT_EQ(morvane_pull_attrs(pull, pairs, 1), 2u);
    EXPECT_STREQ(pairs[0], "a");
    EXPECT_STREQ(pairs[1], "1");
    EXPECT_STREQ(pairs[2], "-");
    ASSERT_NE(morvane_pull_next(pull), nullptr); // characters
    // After stepping to the characters event the accessors see no attributes.
    EXPECT_EQ(morvane_pull_attr_count(pull), 0u);
    EXPECT_EQ(morvane_pull_attr_name(pull, 0), nullptr);
    EXPECT_EQ(morvane_pull_attrs(pull, pairs, 2), 0u);
    morvane_pull_free(pull);
}

TEST(Pull, NullArguments) {
    EXPECT_EQ(morvane_pull_new(nullptr, 3), nullptr);
    // A zero length is refused as well as a NULL buffer.
    EXPECT_EQ(morvane_pull_new("<a/>", 0), nullptr);
    EXPECT_EQ(morvane_pull_new_file(nullptr), nullptr);
    EXPECT_EQ(morvane_pull_new_file(""), nullptr);
    EXPECT_EQ(morvane_pull_new_file("/nonexistent/dir/file.xml"), nullptr);
    EXPECT_EQ(morvane_pull_next(nullptr), nullptr);
    EXPECT_EQ(morvane_pull_attr_count(nullptr), 0u);
    EXPECT_EQ(morvane_pull_attr_name(nullptr, 0), nullptr);
    EXPECT_EQ(morvane_pull_attr_value(nullptr, 0), nullptr);
    EXPECT_EQ(morvane_pull_attrs(nullptr, nullptr, 0), 0u);
    PullBatchItem items[2];
    EXPECT_EQ(morvane_pull_next_batch(nullptr, items, 2), 0u);
    morvane_pull_free(nullptr);
    MorvanePull* pull = morvane_pull_new("<a/>", 4);
    // A batch with no buffer or no capacity returns 0 on a live parser too.
    EXPECT_EQ(morvane_pull_next_batch(pull, nullptr, 2), 0u);
    EXPECT_EQ(morvane_pull_next_batch(pull, items, 0), 0u);
    morvane_pull_free(pull);
}

TEST(Pull, FileInputEndsWithTheEndKind) {
    // Sizes around the read size: an exact multiple ends with an empty final chunk.
    for (size_t size : {size_t{100}, size_t{256}, size_t{65536}, size_t{3 * 65536 + 7}}) {
        SCOPED_TRACE(size);
        std::string doc = "<r>";
        while (doc.size() + 14 <= size) doc += "<e k='v'/>";
        doc += std::string(size - 4 - doc.size(), ' ') + "</r>";
        ASSERT_EQ(doc.size(), size);
        TempFile file(doc);
        MorvanePull* pull = morvane_pull_new_file(file.path.c_str());
        ASSERT_NE(pull, nullptr);
        std::vector<std::string> events;
        int borrowed = 0;
        while (const PullEvent* ev = morvane_pull_next(pull)) {
            events.push_back(describe(ev));
            // The OR stays 0 only if no event read from a file is borrowed.
            borrowed |= ev->borrowed;
        }
        morvane_pull_free(pull);
        MorvanePull* mem = morvane_pull_new(doc.data(), doc.size());
        // The file and the same bytes in memory must give the same events.
        EXPECT_EQ(events, drain(mem));
        morvane_pull_free(mem);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "6");
        EXPECT_EQ(borrowed, 0);
    }
}

// A file is read in slices and the parser's strings are recycled between them; a start tag
// whose values span many slices keeps them all.
TEST(Pull, FileInputKeepsValuesOfLongStartTags) {
    std::string doc = "<r>";
    for (int round = 0; round < 3; ++round) {
        doc += "<e";
        // Six values of 100000 bytes each make one start tag of about 600 KB, far wider than one
        // slice.
        for (int i = 0; i < 6; ++i)
            doc += " a" + std::to_string(i) + "='" + std::string(100000, char('a' + i)) + "'";
        doc += ">t</e>";
    }
    doc += "</r>";
    TempFile file(doc);
    MorvanePull* pull = morvane_pull_new_file(file.path.c_str());
    int starts = 0;
    while (const PullEvent* ev = morvane_pull_next(pull)) {
        if (ev->kind != MORVANE_PULL_START_ELEMENT || std::strcmp(ev->name, "e") != 0) continue;
        ++starts;
        // All six values must still be whole when the event for the tag is returned.
        ASSERT_EQ(morvane_pull_attr_count(pull), 6u);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(std::string(morvane_pull_attr_value(pull, i)),
                      std::string(100000, char('a' + i)));
    }
    morvane_pull_free(pull);
    EXPECT_EQ(starts, 3);
}

TEST(Pull, TruncatedFileEndsWithTheErrorEvent) {
    // The input stops inside the text of the second element.
    TempFile file("<r>\n<e>text</e>\n<e>te");
    MorvanePull* pull = morvane_pull_new_file(file.path.c_str());
    std::vector<std::string> events = drain(pull);
    // The error event ends the stream; the next call gives NULL.
    EXPECT_EQ(morvane_pull_next(pull), nullptr);
    morvane_pull_free(pull);
    // The line feeds between tags come as their own characters events, and "te", read before the
    // input ended, is delivered before the error.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "0 r", "2|\n", "0 e", "2|text", "1 e", "2|\n", "0 e", "2|te",
                          "7|Unterminated element: <e> still open at the end of input"}));
}

// Memory input is parsed in slices; the error position still counts every line before it.
TEST(Pull, ErrorPositionAfterManySlices) {
    std::string doc = "<r>\n";
    for (int i = 0; i < 1000; ++i) doc += "<e a='1'/>\n";
    doc += "  </x>";
    for (bool from_file : {false, true}) {
        SCOPED_TRACE(from_file);
        TempFile file(doc);
        MorvanePull* pull = from_file ? morvane_pull_new_file(file.path.c_str())
                                      : morvane_pull_new(doc.data(), doc.size());
        std::vector<std::string> events = drain(pull);
        morvane_pull_free(pull);
        // Start of r, the line feed after it, three events per element (start, end, line feed),
        // then the error.
        ASSERT_EQ(events.size(), 1 + 1 + 3000 + 1u);
        EXPECT_EQ(events.back(), "7|Mismatched closing tag: expected </r>, got </x>");
        int line = 0, column = 0;
        // The position is read after the parser is freed, from the library's last-error state.
        morvane_last_error_position(&line, &column);
        EXPECT_EQ(line, 1002);
        EXPECT_EQ(column, 6);
    }
}

// A file is read in slices: whichever slice boundary the parser pauses at, the line feeds
// before it still count. The padding moves the pause points across one whole pause cycle.
TEST(Pull, ErrorPositionWhenASliceEndsAtAPause) {
    for (int pad = 0; pad < 128; ++pad) {
        // Each extra byte of padding moves every later byte, and so every slice boundary, by one.
        std::string doc = "<!--" + std::string(pad, 'x') + "-->\n<r>\n";
        int lines = 2;
        // After the loop, lines is the line of the last "<e/>"; the increment below moves it to
        // the line of "  </x>".
        for (; doc.size() < 70000; ++lines) doc += "<e/>\n";
        doc += "  </x>";
        ++lines;
        TempFile file(doc);
        MorvanePull* pull = morvane_pull_new_file(file.path.c_str());
        std::vector<std::string> events = drain(pull);
        morvane_pull_free(pull);
        ASSERT_EQ(events.back(), "7|Mismatched closing tag: expected </r>, got </x>");
        int line = 0, column = 0;
        morvane_last_error_position(&line, &column);
        // ASSERT stops at the first padding that fails, naming it.
        ASSERT_EQ(line, lines) << "padding " << pad;
        ASSERT_EQ(column, 6) << "padding " << pad;
    }
}

// A file whose slices end inside a token keeps a few bytes back between feeds. The parser
// pauses many times per slice; each pause must take only what it parsed, so the held bytes stay
// short and reading stays linear in the file's size.
TEST(Pull, FileReadingStaysLinearWhenSlicesEndInsideTokens) {
    std::string doc = "<r>";
    while (doc.size() < 16u * 1024 * 1024) doc += "<item key='abcdefgh'>some text</item>\n";
    doc += "</r>";
    TempFile file(doc);
    const auto t0 = morvane_test::CpuClock::now();
    MorvanePull* pull = morvane_pull_new_file(file.path.c_str());
    ASSERT_NE(pull, nullptr);
    size_t events = 0, text_bytes = 0;
    while (const PullEvent* ev = morvane_pull_next(pull)) {
        ++events;
        text_bytes += ev->text_length;
    }
    morvane_pull_free(pull);
    const auto elapsed = morvane_test::CpuClock::now() - t0;
    // The 7 bytes of "<r>" and "</r>" are taken off before dividing into 38-byte items.
    const size_t items = (doc.size() - 7) / 38;
    // Start and end of r, four events per item (start, "some text", end, line feed), and the end
    // of the document.
    EXPECT_EQ(events, 2 + items * 4 + 1);
    // 9 bytes of "some text" plus the line feed, per item.
    EXPECT_EQ(text_bytes, items * 10);
    // The time limit catches reading that rescans held bytes over and over as the file grows.
    EXPECT_LT(elapsed, morvane_test::budget(std::chrono::seconds(3)));
}

// A text run read across slices is still one event, as it is from memory.
TEST(Pull, TextAcrossSlicesIsOneEvent) {
    // A 270005-byte run with one reference in the middle, so slices end inside both the plain text
    // and around the reference.
    const std::string text = std::string(200000, 'x') + "&amp;" + std::string(70000, 'y');
    const std::string doc = "<r>" + text + "<e/>" + text + "</r>";
    TempFile file(doc);
    MorvanePull* pull = morvane_pull_new_file(file.path.c_str());
    const std::vector<std::string> events = drain(pull);
    morvane_pull_free(pull);
    const std::string decoded = std::string(200000, 'x') + "&" + std::string(70000, 'y');
    // Each run arrives as a single characters event with "&amp;" decoded to "&".
    EXPECT_EQ(events, (std::vector<std::string>{"0 r", "2|" + decoded, "0 e", "1 e",
                                                "2|" + decoded, "1 r", "6"}));
}

TEST(Pull, DuplicateAttributeIsReportedAndReadingGoesOn) {
    const std::string doc = "<r><e a='1' a='2'/><f/></r>";
    std::vector<std::string> want = {
        "0 r", "7|Attribute a redefined", "0 e a=1 a=2", "1 e", "0 f", "1 f", "1 r", "6"};
    MorvanePull* pull = morvane_pull_new(doc.data(), doc.size());
    EXPECT_EQ(drain(pull), want);
    morvane_pull_free(pull);
    TempFile file(doc);
    pull = morvane_pull_new_file(file.path.c_str());
    EXPECT_EQ(drain(pull), want);
    morvane_pull_free(pull);
    pull = morvane_pull_new_flags(doc.data(), doc.size(), MORVANE_SAX_SKIP_DUPLICATE_CHECK);
    // With the check skipped only the error event goes; the start event still lists both values.
    want.erase(want.begin() + 1);
    EXPECT_EQ(drain(pull), want);
    morvane_pull_free(pull);
}

TEST(Pull, BatchesOfMixedKinds) {
    const std::string doc =
        "<r x='1'><a p='q' s='t'>text</a><!--c--><?pi d?><b u='v'/><![CDATA[z]]></r>";
    MorvanePull* pull = morvane_pull_new(doc.data(), doc.size());
    PullBatchItem items[5];
    // A full batch stops at its capacity even though more events are waiting.
    ASSERT_EQ(morvane_pull_next_batch(pull, items, 5), 5u);
    const struct {
        int kind;
        const char* name;
        const char* text;
    } kWant[] = {{0, "r", nullptr},
                 {0, "a", nullptr},
                 {2, nullptr, "text"},
                 {1, "a", nullptr},
                 {3, nullptr, "c"}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].kind, kWant[i].kind);
        EXPECT_STREQ(items[i].name, kWant[i].name);
        EXPECT_STREQ(items[i].text, kWant[i].text);
        // An item without text has a length of 0.
        EXPECT_EQ(items[i].text_length, kWant[i].text ? std::strlen(kWant[i].text) : 0);
    }
    // Two start elements with attributes in the batch: the accessors serve the second.
    ASSERT_EQ(morvane_pull_attr_count(pull), 2u);
    EXPECT_STREQ(morvane_pull_attr_name(pull, 1), "s");
    EXPECT_STREQ(morvane_pull_attr_value(pull, 1), "t");

    // The second batch holds the PI, b's start and end, the CDATA and r's end; the end of the
    // document is left for the next call.
    ASSERT_EQ(morvane_pull_next_batch(pull, items, 5), 5u);
    EXPECT_EQ(items[0].kind, MORVANE_PULL_PI);
    EXPECT_STREQ(items[0].name, "pi");
    EXPECT_STREQ(items[0].text, "d");
    EXPECT_EQ(items[1].kind, MORVANE_PULL_START_ELEMENT);
    EXPECT_EQ(morvane_pull_attr_count(pull), 1u);
    EXPECT_STREQ(morvane_pull_attr_value(pull, 0), "v");
    EXPECT_EQ(items[4].kind, MORVANE_PULL_END_ELEMENT);
    // Mixing in single steps after a batch.
    const PullEvent* ev = morvane_pull_next(pull);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->kind, MORVANE_PULL_END_DOCUMENT);
    // The end-of-document event has no attributes, so the count drops to 0.
    EXPECT_EQ(morvane_pull_attr_count(pull), 0u);
    // After the end of the document a batch returns nothing.
    EXPECT_EQ(morvane_pull_next_batch(pull, items, 5), 0u);
    morvane_pull_free(pull);
}

TEST(Pull, BatchCarriesWarningsAndEndsAtAFatalError) {
    const std::string doc = "<r><e a='1' a='2'/>x</y>";
    MorvanePull* pull = morvane_pull_new(doc.data(), doc.size());
    PullBatchItem items[16];
    // Six items although there is room for 16: start of r, the warning for the repeat, e's start
    // and end, "x", then the fatal mismatch, after which no end-of-document event follows.
    ASSERT_EQ(morvane_pull_next_batch(pull, items, 16), 6u);
    const int kinds[] = {0, 7, 0, 1, 2, 7};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(items[i].kind, kinds[i]) << i;
    EXPECT_STREQ(items[1].text, "Attribute a redefined");
    const char* mismatch = "Mismatched closing tag: expected </r>, got </y>";
    EXPECT_STREQ(items[5].text, mismatch);
    EXPECT_EQ(items[5].text_length, std::strlen(mismatch));
    EXPECT_EQ(morvane_pull_attr_count(pull), 2u); // the element of the batch with attributes
    EXPECT_EQ(morvane_pull_next_batch(pull, items, 16), 0u);
    EXPECT_EQ(morvane_pull_next(pull), nullptr);
    morvane_pull_free(pull);
}

TEST(Pull, BatchStringsGrowBeyondTheFirstBlock) {
    std::string big(5000, 'q');
    // Both the 5000-byte attribute value and the 5000-byte text must be stored by the batch.
    const std::string doc = "<r a='" + big + "'>" + big + "</r>";
    MorvanePull* pull = morvane_pull_new(doc.data(), doc.size());
    PullBatchItem items[8];
    // Start of r, its text, its end and the end of the document.
    ASSERT_EQ(morvane_pull_next_batch(pull, items, 8), 4u);
    EXPECT_EQ(items[1].text_length, big.size());
    EXPECT_EQ(std::string(items[1].text), big);
    // The attribute value stays readable through the accessors after the batch.
    EXPECT_EQ(std::string(morvane_pull_attr_value(pull, 0)), big);
    morvane_pull_free(pull);
}

// The events of a large memory document are not all queued at once.
TEST(Pull, MemoryInputQueuesABoundedNumberOfEvents) {
    std::string doc = "<r>";
    const std::string text(40, 't');
    // 100000 elements of three events each, plus start and end of r and the end of the document,
    // make 300003.
    for (int i = 0; i < 100000; ++i) doc += "<e>" + text + "</e>";
    doc += "</r>";
    MorvanePull* pull = morvane_pull_new(doc.data(), doc.size());
    // The baseline is taken after the parser exists, so the peak counts only what reading adds.
    const int64_t before = morvane_test::live_blocks();
    size_t count = 0, peak = 0;
    while (morvane_pull_next(pull)) {
        ++count;
        int64_t live = morvane_test::live_blocks() - before;
        if (live > 0 && static_cast<size_t>(live) > peak) peak = static_cast<size_t>(live);
    }
    morvane_pull_free(pull);
    EXPECT_EQ(count, 300003u);
    // Queueing the whole document would hold 4 MB of texts: more than 60 blocks of 64 KiB.
    EXPECT_LT(peak, 16u);
}

TEST(Pull, FailedAllocationEndsTheStreamWithAnErrorEvent) {
    std::string many = "<r>"; // enough events at once for the queue to grow
    for (int i = 0; i < 40; ++i) many += "<e/>";
    many += "</r>";
    const std::string docs[] = {
        "<r xmlns:p='u'><a x='1'>t<!--c--></a>" + std::string(200, ' ') + "<b/>text</r>", many};
    // run / 2 picks the document and run % 2 picks memory or file, giving all four combinations.
    for (int run = 0; run < 4; ++run) {
        const std::string& doc = docs[run / 2];
        const bool from_file = run % 2 == 1;
        TempFile file(doc);
        MorvanePull* ref = from_file ? morvane_pull_new_file(file.path.c_str())
                                     : morvane_pull_new(doc.data(), doc.size());
        // A run without failures gives the reference events.
        const std::vector<std::string> want = drain(ref);
        morvane_pull_free(ref);
        SCOPED_TRACE(from_file ? "file" : "memory");
        // a run that fails after its start gives a prefix of the events, then the error event
        const int64_t walked = morvane_test::walk_every_allocation([&] {
            MorvanePull* pull = from_file ? morvane_pull_new_file(file.path.c_str())
                                          : morvane_pull_new(doc.data(), doc.size());
            // Failing while the parser is created is accepted; it yields no events to check.
            if (!pull) return false;
            std::vector<std::string> got = drain(pull);
            morvane_pull_free(pull);
            if (got == want) return true;
            EXPECT_FALSE(got.empty());
            if (got.empty()) return false;
            // A failed run ends with the out-of-memory error event.
            EXPECT_EQ(got.back(), "7|out of memory");
            got.pop_back();
            EXPECT_LE(got.size(), want.size());
            // The size check comes first so std::equal never reads past the end of want.
            EXPECT_TRUE(got.size() <= want.size() &&
                        std::equal(got.begin(), got.end(), want.begin()));
            return false;
        });
        EXPECT_GT(walked, 3);
    }
}

// Every allocation of a pull parse of 1,000 elements, from memory and from a file, fails in
// turn: NULL with a message naming the call, or the stream ends with the error event; nothing
// is left behind, and the walk covers every allocation of the run.
TEST(Pull, EveryAllocationOfALongStreamFailsCleanly) {
    std::string doc = "<r xmlns:p='u'>";
    for (int i = 0; i < 1000; ++i)
        doc += "<p:e a='" + std::string(i % 97, 'v') + "&amp;' b='2'>t&lt;" +
               std::string(i % 300, 't') + "<!--c--><![CDATA[d]]><?p q?></p:e>";
    doc += "</r>";
    TempFile file(doc);
    MorvanePull* ref = morvane_pull_new(doc.data(), doc.size());
    const std::vector<std::string> want = drain(ref);
    morvane_pull_free(ref);
    // Each element gives at least six events, so a smaller reference would mean the document was
    // not read through.
    ASSERT_GT(want.size(), 6000u);
    for (bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "file" : "memory");
        const char* call = from_file ? "morvane_pull_new_file" : "morvane_pull_new";
        const int64_t walked = morvane_test::walk_every_allocation([&] {
            MorvanePull* pull = from_file ? morvane_pull_new_file(file.path.c_str())
                                          : morvane_pull_new(doc.data(), doc.size());
            if (!pull) {
                // A failed creation leaves a message naming the function that failed.
                EXPECT_EQ(std::string(morvane_last_error()),
                          std::string(call) + ": memory allocation failed");
                return false;
            }
            std::vector<std::string> got = drain(pull);
            morvane_pull_free(pull);
            EXPECT_FALSE(got.empty());
            // Any run not ending in the out-of-memory event must match the reference exactly, so
            // no events go missing silently.
            if (!got.empty() && got.back() == "7|out of memory") return false;
            EXPECT_TRUE(got == want);
            return true;
        });
        EXPECT_GE(walked, 5);
    }
}

} // namespace
