// SAX recorder and record streams: records as golden dumps, chunked feeds, the storage-failure
// record under out-of-memory walks, and the record stream's links, offsets and refusals.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/leak_check.h"

namespace {

// One line per record: kind, then the fields the kind uses.
std::string dump(MorvaneSaxRecorder* rec) {
    // Records keep offsets into the arena rather than pointers, so both arrays are fetched
    // together.
    size_t count = 0, size = 0;
    const SaxRecord* r = morvane_sax_recorder_records(rec, &count);
    const char* arena = morvane_sax_recorder_arena(rec, &size);
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += std::to_string(r[i].kind);
        // The golden dumps show the kinds: 0 and 1 bracket the document, 2 and 3 are elements, 4
        // characters, 5 comments, 6 CDATA, 7 processing instructions, 8 and 9 namespace scopes,
        // and 10 errors. Names always print for 7, 8 and 9, so a default namespace shows as "n=".
        if (r[i].name_length || r[i].kind == 8 || r[i].kind == 9 || r[i].kind == 7) {
            std::string name(arena + r[i].name_offset, r[i].name_length);
            // Each name must be NUL-terminated at exactly name_length bytes in the arena.
            EXPECT_EQ(std::strlen(arena + r[i].name_offset), name.size());
            out += " n=" + name;
        }
        // Characters and namespace starts print their value even when it is empty, as in "8 n=
        // v=d".
        if (r[i].value_length || r[i].kind == 4 || r[i].kind == 8)
            out += " v=" + std::string(arena + r[i].value_offset, r[i].value_length);
        // Attributes lie at attr_offset as attr_count consecutive NUL-terminated name and value
        // strings, so each step skips one string and its terminator.
        const char* a = arena + r[i].attr_offset;
        for (uint32_t k = 0; k < r[i].attr_count; ++k) {
            std::string name = a;
            a += name.size() + 1;
            std::string value = a;
            a += value.size() + 1;
            out += " " + name + "=" + value;
        }
        // Error records also carry line and column, printed as "@line:column"; the repeated x
        // gives "@1:10".
        if (r[i].kind == 10)
            out += " @" + std::to_string(r[i].line) + ":" + std::to_string(r[i].column);
        // Every record's value must lie inside the arena.
        EXPECT_LE(r[i].value_offset + r[i].value_length, size);
        out += "\n";
    }
    return out;
}

// Uses one recorder and one feed with the final flag 1, then dumps and frees it; result, if given,
// receives the feed's return value.
std::string record_whole(const std::string& doc, int flags = 0, int* result = nullptr) {
    MorvaneSaxRecorder* rec = morvane_sax_recorder_new_flags(flags);
    EXPECT_NE(rec, nullptr);
    int r = morvane_sax_recorder_feed(rec, doc.data(), doc.size(), 1);
    if (result) *result = r;
    std::string out = dump(rec);
    morvane_sax_recorder_free(rec);
    return out;
}

TEST(SaxRecorder, GoldenDumps) {
    // In the second case, namespace records (8) come before their element's start and end records
    // (9) after its end. In the third, a repeated attribute adds an error record, yet the feed
    // returns 0 and both values stay. The flag in the fourth drops that error. In the last, the
    // records stop at the mismatch error and the feed returns -1.
    static const struct {
        const char* doc;
        int flags;
        int result;
        const char* want;
    } kCases[] = {
        {"<a/>", 0, 0, "0\n2 n=a\n3 n=a\n1\n"},
        {"<?xml version='1.0'?>\n<r xmlns='d' xmlns:p=\"u\" p:k='1' e=''>t&amp;x<!--c--><?pi  data?>"
         "<![CDATA[<raw>]]><p:c/></r>",
         0, 0,
         "0\n8 n= v=d\n8 n=p v=u\n2 n=r xmlns=d xmlns:p=u p:k=1 e=\n4 v=t&x\n5 v=c\n7 n=pi v=data\n"
         "6 v=<raw>\n2 n=p:c\n3 n=p:c\n3 n=r\n9 n=\n9 n=p\n1\n"},
        {"<a x='1' x='2'/>", 0, 0, "0\n10 v=Attribute x redefined @1:10\n2 n=a x=1 x=2\n3 n=a\n1\n"},
        {"<a x='1' x='2'/>", MORVANE_SAX_SKIP_DUPLICATE_CHECK, 0, "0\n2 n=a x=1 x=2\n3 n=a\n1\n"},
        {"<a>\n  <b></c></a>", 0, -1,
         "0\n2 n=a\n4 v=\n  \n2 n=b\n10 v=Mismatched closing tag: expected </b>, got </c> @2:9\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.doc);
        // Starts at 99, a value no case expects, so a result that is never written fails the
        // check.
        int result = 99;
        std::string got = record_whole(c.doc, c.flags, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(got, c.want);
    }
}

TEST(SaxRecorder, ChunksGiveTheEventsOfEachFeedAndNothingAfterTheEnd) {
    const std::string doc = "<root a='1'><child>text</child><e/></root>";
    MorvaneSaxRecorder* rec = morvane_sax_recorder_new();
    ASSERT_NE(rec, nullptr);
    std::string all;
    // Feeds 5 bytes at a time without finishing. The test expects each dump to hold only the
    // records the latest feed added, so the dumps concatenate to the whole stream.
    for (size_t i = 0; i < doc.size(); i += 5) {
        size_t n = std::min<size_t>(5, doc.size() - i);
        ASSERT_EQ(morvane_sax_recorder_feed(rec, doc.data() + i, n, 0), 0);
        all += dump(rec);
    }
    // An empty feed with the final flag ends the input; its records complete the stream.
    ASSERT_EQ(morvane_sax_recorder_feed(rec, "", 0, 1), 0);
    all += dump(rec);
    // text may arrive in pieces: join adjacent character records before comparing
    std::string joined;
    for (size_t at = 0; at < all.size();) {
        size_t nl = all.find('\n', at);
        std::string line = all.substr(at, nl - at);
        at = nl + 1;
        // Joins a character record onto the previous line when that line also starts with "4 v=";
        // the rfind of '\n' finds where that line starts, and npos + 1 gives 0 for the first line.
        // "4 v=te" then "4 v=xt" become "4 v=text".
        if (line.rfind("4 v=", 0) == 0 && !joined.empty() &&
            joined.rfind("4 v=") == joined.rfind('\n', joined.size() - 2) + 1) {
            joined.pop_back();
            joined += line.substr(4) + "\n";
        } else {
            joined += line + "\n";
        }
    }
    EXPECT_EQ(joined, record_whole(doc));
    // the document is done: a further feed records nothing and succeeds
    EXPECT_EQ(morvane_sax_recorder_feed(rec, "<x/>", 4, 1), 0);
    EXPECT_EQ(dump(rec), "");
    // a reset starts a new document
    ASSERT_EQ(morvane_sax_recorder_reset(rec), 0);
    EXPECT_EQ(morvane_sax_recorder_feed(rec, "<x/>", 4, 1), 0);
    EXPECT_EQ(dump(rec), "0\n2 n=x\n3 n=x\n1\n");
    morvane_sax_recorder_free(rec);
}

TEST(SaxRecorder, NullArguments) {
    size_t n = 7;
    // A null recorder gives null and sets the count to 0, overwriting the 7.
    EXPECT_EQ(morvane_sax_recorder_records(nullptr, &n), nullptr);
    EXPECT_EQ(n, 0u);
    n = 7;
    EXPECT_EQ(morvane_sax_recorder_arena(nullptr, &n), nullptr);
    EXPECT_EQ(n, 0u);
    // Feeding a null recorder, or null data, returns -1; freeing null is allowed.
    EXPECT_EQ(morvane_sax_recorder_feed(nullptr, "<a/>", 4, 1), -1);
    EXPECT_EQ(morvane_sax_recorder_reset(nullptr), -1);
    MorvaneSaxRecorder* rec = morvane_sax_recorder_new();
    EXPECT_EQ(morvane_sax_recorder_feed(rec, nullptr, 0, 1), -1);
    morvane_sax_recorder_free(rec);
    morvane_sax_recorder_free(nullptr);
}

// Every allocation of a feed is made to fail in turn: the records are always a prefix of the
// full run's, ended by one "out of memory" error record, and the feed says -1; later feeds
// keep saying so until a reset.
TEST(SaxRecorder, OutOfMemoryEndsWithAnErrorRecordAndLosesNothingSilently) {
    std::string doc = "<r>";
    for (int i = 0; i < 300; ++i)
        doc += "<item id='" + std::to_string(i) + "' name='n" + std::to_string(i) + "'>text " +
               std::to_string(i) + "</item>";
    doc += "</r>";
    const std::string want = record_whole(doc);
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        // Each run builds a fresh recorder and feeds the whole document; the lambda returns
        // whether that feed succeeded.
        MorvaneSaxRecorder* rec = nullptr;
        {
            morvane_test::FailurePause pause; // the walk is over the feed
            rec = morvane_sax_recorder_new();
        }
        if (!rec) {
            ADD_FAILURE() << "no recorder";
            return false;
        }
        const int r = morvane_sax_recorder_feed(rec, doc.data(), doc.size(), 1);
        // Failures stay paused while dumping and checking, so only the feed meets injected
        // failures.
        morvane_test::FailurePause pause;
        const std::string got = dump(rec);
        if (r == 0) {
            // A feed that succeeds under the walk must give exactly the records of the undisturbed
            // run.
            EXPECT_EQ(got, want);
        } else {
            // the recorder's own failure, or the push parser's (which names its position)
            const std::string mark = "10 v=out of memory @";
            const size_t at = got.rfind(mark);
            EXPECT_NE(at, std::string::npos) << got;
            if (at != std::string::npos) {
                // The error record must be the final line.
                EXPECT_EQ(got.find('\n', at), got.size() - 1);
                // The recorder's own failure record has position 0:0, while one from the push
                // parser names a real position.
                const bool own = got.substr(at) == mark + "0:0\n";
                const std::string before = got.substr(0, at);
                // the last record before the failure may have lost its strings; the rest match
                size_t cut = before.rfind('\n', before.size() >= 2 ? before.size() - 2 : 0);
                std::string whole_lines = cut == std::string::npos ? "" : before.substr(0, cut + 1);
                EXPECT_EQ(want.compare(0, whole_lines.size(), whole_lines), 0);
                // later feeds fail too: the push parser has stopped, or the recorder says again
                // that records were lost
                EXPECT_EQ(morvane_sax_recorder_feed(rec, "", 0, 1), -1);
                // After its own failure the recorder repeats a single error record; after the
                // parser's failure it records nothing.
                EXPECT_EQ(dump(rec), own ? "10 v=out of memory @0:0\n" : "");
                // A reset clears the failure, and a new document then records normally.
                EXPECT_EQ(morvane_sax_recorder_reset(rec), 0);
                EXPECT_EQ(morvane_sax_recorder_feed(rec, "<a/>", 4, 1), 0);
            }
        }
        morvane_sax_recorder_free(rec);
        return r == 0;
    });
    EXPECT_GT(walked, 3); // the walk reached the records' and the arena's growth
}

// ---- Record streams -----------------------------------------------------------------------

struct RecordsFree {
    // Lets unique_ptr release a record stream through the library's free call.
    void operator()(MorvaneSaxRecords* r) const { morvane_sax_records_free(r); }
};

TEST(SaxRecords, LinksOffsetsAndNulTerminatedStrings) {
    const std::string doc = "<r a='1' b=\"x\ty\"><c1/>\n<p:c2 k='v'>hi</p:c2 ></r> ";
    // A non-null sentinel, so the test sees the call overwrite out.
    MorvaneSaxRecords* out = reinterpret_cast<MorvaneSaxRecords*>(1);
    ASSERT_EQ(morvane_sax_records_parse(doc.data(), doc.size(), 0, &out), 0);
    std::unique_ptr<MorvaneSaxRecords, RecordsFree> hold(out);
    const SaxStreamRecord* r = morvane_sax_records_data(out);
    const char* buf = morvane_sax_records_buffer(out);
    size_t nattrs = 0;
    const SaxStreamAttribute* a = morvane_sax_records_attrs(out, &nattrs);
    // The space inside "</p:c2 >" and the one after "</r>" are accepted and add no record, which
    // leaves five.
    ASSERT_EQ(morvane_sax_records_count(out), 5u);
    ASSERT_EQ(nattrs, 3u);
    struct Want {
        uint32_t kind;
        int32_t parent, next;
        const char* name;
        uint32_t pos, start_end, end_end;
        int32_t first;
        uint32_t count;
        uint8_t empty;
    };
    // Records are elements (kind 0) and text (kind 1) in document order, linked by index, with -1
    // for none. Each position is one more than a zero-based byte offset: r's '<' is byte 0 and its
    // '>' byte 16, giving 1 and 17. c1 spans bytes 17 to 21, giving 18 and 22, and end_end repeats
    // start_end because the tag is empty.
    const Want want[] = {
        {0, -1, -1, "r", 1, 17, 49, 0, 2, 0},  {0, 0, 2, "c1", 18, 22, 22, -1, 0, 1},
        {1, 0, 3, "\n", 23, 0, 0, -1, 0, 0},   {0, 0, -1, "p:c2", 24, 35, 45, 2, 1, 0},
        {1, 3, -1, "hi", 36, 0, 0, -1, 0, 0},
    };
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].kind, want[i].kind);
        EXPECT_EQ(r[i].parent, want[i].parent);
        EXPECT_EQ(r[i].next, want[i].next);
        EXPECT_STREQ(buf + r[i].name_offset, want[i].name);
        EXPECT_EQ(r[i].name_length, std::strlen(want[i].name));
        EXPECT_EQ(r[i].source_pos, want[i].pos);
        EXPECT_EQ(r[i].start_end, want[i].start_end);
        EXPECT_EQ(r[i].end_end, want[i].end_end);
        // first_attribute indexes the shared attribute array: r owns entries 0 and 1, and p:c2
        // owns entry 2.
        EXPECT_EQ(r[i].first_attribute, want[i].first);
        EXPECT_EQ(r[i].attribute_count, want[i].count);
        EXPECT_EQ(r[i].empty_tag, want[i].empty);
    }
    EXPECT_STREQ(buf + a[0].name_offset, "a");
    EXPECT_STREQ(buf + a[0].value_offset, "1");
    EXPECT_STREQ(buf + a[1].value_offset, "x\ty");
    // The value holding a tab is flagged for normalising; "1" is not.
    EXPECT_EQ(a[1].needs_normalising, 1);
    EXPECT_EQ(a[0].needs_normalising, 0);
    EXPECT_STREQ(buf + a[2].name_offset, "k");
    // the copy is the input with 65 zero bytes after it
    for (size_t i = 0; i < 65; ++i) EXPECT_EQ(buf[doc.size() + i], 0);
}

TEST(SaxRecords, StatusesAndRefusals) {
    MorvaneSaxRecords* out = nullptr;
    // Null input or a null out gives -4. Flag 0x20 gives -5 and leaves out null, while 0x18 is
    // accepted.
    EXPECT_EQ(morvane_sax_records_parse(nullptr, 4, 0, &out), -4);
    EXPECT_EQ(morvane_sax_records_parse("<a/>", 4, 0, nullptr), -4);
    EXPECT_EQ(morvane_sax_records_parse("<a/>", 4, 0x20, &out), -5);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(morvane_sax_records_parse("<a/>", 4, 0x18, &out), 0);
    morvane_sax_records_free(out);
    // Each of these returns -9, sets out to null and leaves a thread error naming the refused
    // byte. They cover declarations, comments, CDATA, DOCTYPE, entity references, namespace
    // declarations, repeated attributes, mismatched or unclosed tags, a second root, text outside
    // the root and empty input.
    static const char* kRefused[] = {
        "",
        "<?xml version='1.0'?><a/>",
        "<a><!--c--></a>",
        "<a><![CDATA[x]]></a>",
        "<!DOCTYPE a><a/>",
        "<a>&amp;</a>",
        "<a x='&lt;'/>",
        "<a xmlns='u'/>",
        "<a xmlns:p='u'/>",
        "<a x='1' x='2'/>",
        "<a></b>",
        "<p:a></q:a>",
        "<a/><b/>",
        "<a/>text",
        "<a>",
        "<a",
        "<a x='1/>",
        "text",
    };
    for (const char* doc : kRefused) {
        SCOPED_TRACE(doc);
        // out is seeded non-null so each refusal is seen to set it back to null.
        out = reinterpret_cast<MorvaneSaxRecords*>(1);
        EXPECT_EQ(morvane_sax_records_parse(doc, std::strlen(doc), 0, &out), -9);
        EXPECT_EQ(out, nullptr);
        ASSERT_NE(morvane_last_error(), nullptr);
        EXPECT_NE(std::string(morvane_last_error()).find("morvane_sax_records_parse: input refused at byte"),
                  std::string::npos);
    }
    // a NUL byte is refused, not taken as the end of the text
    const char nul[] = "<a>x\0y</a>";
    EXPECT_EQ(morvane_sax_records_parse(nul, sizeof nul - 1, 0, &out), -9);
    // the thread's depth limit applies
    morvane_set_max_depth(3);
    EXPECT_EQ(morvane_sax_records_parse("<a><b><c/></b></a>", 18, 0, &out), 0);
    morvane_sax_records_free(out);
    EXPECT_EQ(morvane_sax_records_parse("<a><b><c><d></d></c></b></a>", 28, 0, &out), -9);
    EXPECT_STREQ(morvane_last_error(),
                 "morvane_sax_records_parse: input refused at byte 9: nesting deeper than the "
                 "depth limit; morvane_set_max_depth() raises it");
    // Sets the limit back to 0 so the limit of 3 does not carry into later tests on this thread.
    morvane_set_max_depth(0);
    // Null streams answer 0 or null, and attrs also zeroes its count.
    EXPECT_EQ(morvane_sax_records_count(nullptr), 0u);
    EXPECT_EQ(morvane_sax_records_data(nullptr), nullptr);
    EXPECT_EQ(morvane_sax_records_buffer(nullptr), nullptr);
    size_t n = 5;
    EXPECT_EQ(morvane_sax_records_attrs(nullptr, &n), nullptr);
    EXPECT_EQ(n, 0u);
}

// Wide tags: repeated names are found past the pairwise check too.
TEST(SaxRecords, WideTagsFindRepeatedNames) {
    std::string doc = "<a";
    // Builds 200 distinct attributes, n0 to n199, on one tag, and all of them are accepted.
    for (int i = 0; i < 200; ++i) doc += " n" + std::to_string(i) + "='v'";
    std::string ok = doc + "/>";
    MorvaneSaxRecords* out = nullptr;
    ASSERT_EQ(morvane_sax_records_parse(ok.data(), ok.size(), 0, &out), 0);
    size_t n = 0;
    morvane_sax_records_attrs(out, &n);
    EXPECT_EQ(n, 200u);
    morvane_sax_records_free(out);
    // Repeats the first name, names on both sides of 16, one deep in the list and the last; every
    // one must be refused.
    for (int dup : {0, 15, 16, 17, 150, 199}) {
        std::string bad = doc + " n" + std::to_string(dup) + "='w'/>";
        EXPECT_EQ(morvane_sax_records_parse(bad.data(), bad.size(), 0, &out), -9) << dup;
    }
}

} // namespace
