// The parse calls: UTF-16 and Latin-1 input, options applied for one call, flags, in-place
// parsing, fragments and files.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "parse/xml/encoding.h"
#include "parse_test_util.h"
#include "support/leak_check.h"

using namespace morvane;
using namespace parse_test;

namespace {

// Widens each character to two bytes with a zero partner byte, zero second when little and first
// otherwise, and optionally prefixes the matching byte-order mark. Only 7-bit input comes out
// right, because the partner byte is always zero. For example "<a" with little true and mark false
// gives '<',0,'a',0.
std::string utf16(const std::string& ascii, bool little, bool mark) {
    std::string out;
    if (mark) out += little ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
    for (char c : ascii) {
        if (little) {
            out += c;
            out += '\0';
        } else {
            out += '\0';
            out += c;
        }
    }
    return out;
}

} // namespace

// Each case is run through both morvane_parse_string and morvane_parse_string_with_encoding. Both
// must find the byte order with or without a mark and record the encoding name on the document.
TEST(Encoding, Utf16WithAndWithoutMark) {
    const std::string xml = "<?xml version='1.0'?><root>hello</root>";
    static const struct {
        bool little, mark;
        const char* name;
    } kCases[] = {
        {true, true, "UTF-16LE"},
        {true, false, "UTF-16LE"},
        {false, true, "UTF-16BE"},
        {false, false, "UTF-16BE"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string data = utf16(xml, c.little, c.mark);
        // The status starts at -9 so that the check for 0 proves the call wrote it.
        int status = -9;
        DocPtr doc(morvane_parse_string(data.data(), data.size(), &status));
        ASSERT_TRUE(doc);
        EXPECT_EQ(status, 0);
        EXPECT_STREQ(doc->encoding, c.name);
        EXPECT_EQ(text_of(doc->root->first_child), "hello");
        // reset frees the first document before the second parse result takes its place, so each
        // case holds one document at a time.
        doc.reset(morvane_parse_string_with_encoding(data.data(), data.size(), &status));
        ASSERT_TRUE(doc);
        EXPECT_STREQ(doc->encoding, c.name);
    }
    // the flags call takes UTF-8 only
    std::string data = utf16(xml, true, true);
    int status = 0;
    // The same marked UTF-16 bytes that the other two calls accept are refused here with status
    // -2.
    EXPECT_FALSE(DocPtr(morvane_parse_string_flags(data.data(), data.size(), 0, &status)));
    EXPECT_EQ(status, -2);
}

TEST(Encoding, Utf16SurrogatesAndNonAscii) {
    // U+1F600 as a pair and U+00E9 convert to UTF-8
    std::string data("\xFF\xFE<\0r\0>\0\x3D\xD8\x00\xDE\xE9\0<\0/\0r\0>\0", 22);
    int status = 0;
    DocPtr doc(morvane_parse_string(data.data(), data.size(), &status));
    ASSERT_TRUE(doc);
    EXPECT_EQ(text_of(doc->root->first_child), "\xF0\x9F\x98\x80\xC3\xA9");
    // an unpaired surrogate is an error, never a silently shortened document
    std::string bad("\xFF\xFE<\0r\0/\0>\0\x3D\xD8<\0!\0-\0-\0x\0-\0-\0>\0", 26);
    // The expected outcome is a failed parse with status -2 and a message naming the surrogate,
    // not a document cut short before the comment.
    EXPECT_FALSE(DocPtr(morvane_parse_string(bad.data(), bad.size(), &status)));
    EXPECT_EQ(status, -2);
    EXPECT_NE(std::strstr(morvane_last_error(), "surrogate"), nullptr);
    // the converter itself: stop, or U+FFFD when asked
    char out[16];
    std::size_t bad_at = 0;
    // The six bytes form three two-byte units, and the middle one is a lone surrogate.
    auto* b = reinterpret_cast<const unsigned char*>("A\0\x00\xDC"
                                                     "B\0");
    // Without replacement, conversion stops before the bad unit. It returns 1 output byte and sets
    // bad_at to 2, the input byte offset of that unit.
    EXPECT_EQ(parse::utf16_transcode(b, 6, out, sizeof out, 1, false, &bad_at), 1u);
    EXPECT_EQ(bad_at, 2u);
    // With replacement on, the bad unit becomes the three UTF-8 bytes of U+FFFD and conversion
    // goes on to the last unit, giving five bytes in all.
    std::size_t n = parse::utf16_transcode(b, 6, out, sizeof out, 1, true, &bad_at);
    EXPECT_EQ(std::string(out, n), "A\xEF\xBF\xBD"
                                   "B");
}

TEST(Encoding, Sniffing) {
    // This wraps utf16_sniff, which takes unsigned bytes and a length, so that each case can pass
    // a std::string.
    auto sniff = [](const std::string& s) {
        return parse::utf16_sniff(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    // Ten unmarked characters are enough to be recognised: 1 for the zero-second layout and 2 for
    // the zero-first layout. Five are too few, and plain 8-bit text gives 0.
    EXPECT_EQ(sniff(utf16("<abcdefg/>", true, false)), 1);
    EXPECT_EQ(sniff(utf16("<abcdefg/>", false, false)), 2);
    EXPECT_EQ(sniff(utf16("<ab/>", true, false)), 0); // fewer than six hits
    EXPECT_EQ(sniff("<abcdefg/>"), 0);
}

// Only the exact spelling 'latin1' is converted, and the document then records the canonical name.
TEST(Encoding, Latin1Declared) {
    const std::string xml = "<?xml version='1.0' encoding='latin1'?><r>\xE9</r>";
    int status = -9;
    DocPtr doc(morvane_parse_string_with_encoding(xml.data(), xml.size(), &status));
    ASSERT_TRUE(doc);
    EXPECT_EQ(status, 0);
    // The single input byte E9 becomes the two-byte UTF-8 sequence C3 A9.
    EXPECT_EQ(text_of(doc->root->first_child), "\xC3\xA9");
    EXPECT_STREQ(doc->encoding, "ISO-8859-1");
    // other spellings pass the bytes through as UTF-8
    const std::string other = "<?xml version='1.0' encoding='Latin1'?><r>\xE9</r>";
    doc.reset(morvane_parse_string_with_encoding(other.data(), other.size(), &status));
    ASSERT_TRUE(doc);
    EXPECT_EQ(text_of(doc->root->first_child), "\xE9");
    // For other spellings, the declared name is stored as written.
    EXPECT_STREQ(doc->encoding, "Latin1");
}

TEST(EntryPoints, OptionsApplyForOneCall) {
    // These globals are set before the per-call parses so that the checks below can show that
    // options given to one call leave them unchanged.
    morvane_set_max_depth(0);
    morvane_set_strict_mode(0);
    // Judged by the assertions, these options reject three nested levels, accept two, and turn
    // strict mode on.
    MorvaneParseOptions options{0, 1, 2, 0};
    int status = 0;
    EXPECT_FALSE(DocPtr(morvane_parse_string_ex("<a><b><c></c></b></a>", 21, &options, &status)));
    EXPECT_EQ(status, -2);
    EXPECT_TRUE(DocPtr(morvane_parse_string_ex("<a><b/></a>", 11, &options, &status)));
    DocPtr strict_doc(morvane_parse_string_ex("<a/>", 4, &options, &status));
    // The strict setting used for the call is recorded on the document it returns.
    EXPECT_EQ(strict_doc->strict, 1);
    // After the global depth was set to 0, the getter reports 256. The option calls must not
    // change that.
    EXPECT_EQ(morvane_get_max_depth(), 256);
    EXPECT_EQ(morvane_get_strict_mode(), 0);
    // strict during the call: a duplicate attribute fails
    EXPECT_FALSE(DocPtr(morvane_parse_string_ex("<a x='1' x='2'/>", 16, &options, &status)));

    // recover: a document even when the parse fails
    MorvaneParseOptions recover{0, -1, 0, 1};
    // With recovery on, input without any element still yields a document, but its root is null
    // and the status stays -2.
    DocPtr empty(morvane_parse_string_ex("no element", 10, &recover, &status));
    ASSERT_TRUE(empty);
    EXPECT_EQ(status, -2);
    EXPECT_EQ(empty->root, nullptr);
    // A mismatched end tag is recovered from completely: a document comes back with status 0.
    DocPtr recovered(morvane_parse_string_ex("<r><a></r>", 10, &recover, &status));
    ASSERT_TRUE(recovered);
    EXPECT_EQ(status, 0);
    MorvaneParseOptions none{0, -1, 0, 0};
    // The same input with recovery off returns no document.
    EXPECT_FALSE(DocPtr(morvane_parse_string_ex("no element", 10, &none, &status)));
    EXPECT_EQ(status, -2);
    // NULL options behave as morvane_parse_string
    EXPECT_TRUE(DocPtr(morvane_parse_string_ex("<a/>", 4, nullptr, &status)));
    EXPECT_EQ(status, 0);
}

// Null data or a zero length is refused with status -2 and no document, by every string entry
// point.
TEST(EntryPoints, NullAndEmptyArguments) {
    int status = 0;
    EXPECT_FALSE(morvane_parse_string(nullptr, 4, &status));
    EXPECT_EQ(status, -2);
    EXPECT_FALSE(morvane_parse_string("<a/>", 0, &status));
    EXPECT_EQ(status, -2);
    EXPECT_FALSE(morvane_parse_string_flags(nullptr, 1, 0, &status));
    EXPECT_FALSE(morvane_parse_string_inplace(nullptr, 1, &status));
    EXPECT_EQ(status, -2);
    EXPECT_FALSE(morvane_parse_string_with_encoding(nullptr, 1, &status));
    EXPECT_EQ(status, -2);
    // A null status pointer is allowed, and leading white space before the root still parses.
    EXPECT_TRUE(DocPtr(morvane_parse_string(" <a/>", 5, nullptr))); // NULL status is fine
}

TEST(EntryPoints, InplaceNeverWritesTheBuffer) {
    // the buffer has exactly `length` bytes: nothing may be written at or past its end
    std::vector<char> buffer;
    const std::string xml = "<r a='x&amp;y'>t&lt;<b/></r>";
    buffer.assign(xml.begin(), xml.end());
    int status = -9;
    // buffer is declared before doc, so it is destroyed after it. This matters because the
    // document keeps pointing into the buffer, as the source_text check shows.
    DocPtr doc(morvane_parse_string_inplace(buffer.data(), buffer.size(), &status));
    ASSERT_TRUE(doc);
    EXPECT_EQ(status, 0);
    // Every byte must be unchanged, so the entity decoding seen in the results is not done inside
    // the caller's buffer.
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), xml);
    EXPECT_EQ(doc->source_text, buffer.data());
    EXPECT_EQ(text_of(doc->root->first_child), "t<");
    MorvaneSourcePosition pos;
    morvane_node_source_position(doc->root, &pos);
    EXPECT_EQ(pos.line, 1u);
    // The first five bytes alone are an incomplete document and fail with -2.
    EXPECT_FALSE(DocPtr(morvane_parse_string_inplace(buffer.data(), 5, &status)));
    EXPECT_EQ(status, -2);
}

TEST(EntryPoints, Fragments) {
    // The target document only supplies ownership for the parsed nodes. The fragment does not
    // become its root.
    DocPtr target(morvane_document_create());
    int status = -9;
    const char* data = "<a x='1'>in</a>mid<!--c--><b/>";
    MorvaneElement* frag = morvane_parse_fragment(data, std::strlen(data), target.get(), &status);
    ASSERT_TRUE(frag);
    EXPECT_EQ(status, 0);
    // The result is a parentless holder element under the target document, and the four top-level
    // pieces of the text are its children.
    EXPECT_STREQ(frag->name, "#document-fragment");
    EXPECT_EQ(frag->doc, target.get());
    EXPECT_EQ(frag->parent, nullptr);
    ASSERT_EQ(child_count(frag), 4);
    MorvaneNode* n = frag->first_child;
    EXPECT_STREQ(as_element(n)->name, "a");
    EXPECT_EQ(attribute_value(find_attribute(as_element(n), "x")), "1");
    EXPECT_EQ(text_of(n->next), "mid");
    EXPECT_EQ(n->next->kind, NodeKind::text);
    EXPECT_EQ(n->next->next->kind, NodeKind::comment);
    // Every top-level child, including text and comment nodes, must report the target as its
    // document.
    for (MorvaneNode* c = frag->first_child; c; c = c->next) EXPECT_EQ(node_doc(c), target.get());

    EXPECT_FALSE(morvane_parse_fragment("<a>", 3, target.get(), &status));
    EXPECT_EQ(status, -2);
    EXPECT_FALSE(morvane_parse_fragment(nullptr, 3, target.get(), &status));
    // Null data, a null target and a zero length give -4 here, while malformed text gives -2. This
    // differs from the string calls, which use -2 for null input too.
    EXPECT_EQ(status, -4);
    EXPECT_FALSE(morvane_parse_fragment("<a/>", 4, nullptr, &status));
    EXPECT_EQ(status, -4);
    EXPECT_FALSE(morvane_parse_fragment("<a/>", 0, target.get(), &status));
    EXPECT_EQ(status, -4);
}

// A fragment is the caller's text alone: offsets, lines, columns and names in a failure are
// those of that text, never of anything wrapped around it.
TEST(EntryPoints, FragmentFailuresPointIntoTheCallersText) {
    // Each case pairs an input and its strict setting with the exact message and the 1-based line
    // and column reported for the error.
    static const struct {
        int strict;
        const char* in;
        const char* message;
        int line, column;
    } kCases[] = {
        {0, "<a>", "XML parse error at byte 3: malformed input: end of input inside element a", 1,
         4},
        {0, "</a>",
         "XML parse error at byte 0: malformed input: end tag </a> matches no open "
         "element",
         1, 1},
        {0, "<a/></a>",
         "XML parse error at byte 4: malformed input: end tag </a> matches no "
         "open element",
         1, 5},
        {0, "<a></b>",
         "XML parse error at byte 3: Opening and ending tag mismatch: expected </a>, "
         "got </b>",
         1, 4},
        {0, "<a>\n<b></a>",
         "XML parse error at byte 7: Opening and ending tag mismatch: expected "
         "</b>, got </a>",
         2, 4},
        {0, "x\n<b", "XML parse error at byte 4: malformed input: end of input inside a start tag",
         2, 3},
        {0, "<a x=1/>",
         "XML parse error at byte 5: malformed input: value of attribute x not in "
         "quotes",
         1, 6},
        {1, "<?xml version='1.0'?><a/>",
         "XML parse error at byte 0: malformed input: XML "
         "declaration not at the start of the document",
         1, 1},
        {1, "t<a/>&u;",
         "XML parse error at byte 5: malformed input: reference to undeclared "
         "entity 'u'",
         1, 6},
    };
    DocPtr target(morvane_document_create());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        // Strict mode is global, so it is switched off again right after the call, before any
        // checks, and later cases and tests start lenient.
        morvane_set_strict_mode(c.strict);
        int status = 0;
        EXPECT_FALSE(morvane_parse_fragment(c.in, std::strlen(c.in), target.get(), &status));
        morvane_set_strict_mode(0);
        EXPECT_EQ(status, -2);
        EXPECT_STREQ(morvane_last_error(), c.message);
        int line = 0, column = 0;
        morvane_last_error_position(&line, &column);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(column, c.column);
    }
}

// The holder around a fragment's text is no level of it: a fragment as deep as the limit
// parses, one level more fails, and the copies carry no offsets of a text the target never had.
TEST(EntryPoints, FragmentDepthAndPositionsAreTheTextsOwn) {
    DocPtr target(morvane_document_create());
    // The global depth is saved here and restored below so that later tests see the value they
    // expect.
    const int saved = morvane_get_max_depth();
    morvane_set_max_depth(2);
    int status = -9;
    // The empty-element tag <c/> opens no level, so three elements fit under a limit of 2. Writing
    // <c></c> instead opens a third level and fails.
    MorvaneElement* frag = morvane_parse_fragment("<a><b><c/></b></a>", 18, target.get(), &status);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(frag);
    EXPECT_FALSE(morvane_parse_fragment("<a><b><c></c></b></a>", 21, target.get(), &status));
    EXPECT_EQ(status, -2);
    EXPECT_STREQ(morvane_last_error(), "XML parse error at byte 6: limit reached: element c "
                                       "opens nesting depth 3, past the limit of 2; "
                                       "morvane_set_max_depth() or "
                                       "MorvaneParseOptions.max_depth raises it");
    morvane_set_max_depth(saved);
    for (MorvaneNode* n : {static_cast<MorvaneNode*>(frag), frag->first_child,
                           as_element(frag->first_child)->first_child}) {
        EXPECT_EQ(morvane_node_byte_offset(n), 0u);
        MorvaneSourcePosition pos{};
        morvane_node_source_position(n, &pos);
        EXPECT_EQ(pos.line, 0u);
    }
}

TEST(EntryPoints, Files) {
    char path[] = "/tmp/morvane_parse_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // sizeof bytes - 1 drops the array's terminator, so exactly nine bytes are written, including
    // the NUL inside.
    const char bytes[] = "<r>\0x</r>";
    ASSERT_EQ(write(fd, bytes, sizeof bytes - 1), static_cast<ssize_t>(sizeof bytes - 1));
    close(fd);
    // length starts at 99 so the check proves the call overwrote it.
    size_t length = 99;
    char* loaded = morvane_load_file(path, &length);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(length, sizeof bytes - 1);
    EXPECT_EQ(std::memcmp(loaded, bytes, length), 0);
    // The loaded buffer has a NUL one past the reported length, beyond the file's own bytes.
    EXPECT_EQ(loaded[length], '\0');
    morvane_free_string(loaded);
    int status = 0;
    // The same bytes that load cleanly fail as XML because of the embedded NUL.
    EXPECT_FALSE(morvane_parse_file(path, &status)); // the NUL byte is an error
    EXPECT_EQ(status, -2);

    // Opening with "wb" truncates the temporary file, so only the new text is in it.
    FILE* f = std::fopen(path, "wb");
    std::fputs("<r>\n  <c/>\n</r>\n", f);
    std::fclose(f);
    DocPtr doc(morvane_parse_file(path, &status));
    ASSERT_TRUE(doc);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(morvane_element_child_count(doc->root), 1u);
    // Removing the file makes the calls below meet a path that no longer exists.
    std::remove(path);

    EXPECT_FALSE(morvane_parse_file(path, &status));
    // A missing file gives -6, load_file sets the length to 0, and a null path gives -4.
    EXPECT_EQ(status, -6);
    length = 5;
    EXPECT_FALSE(morvane_load_file(path, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(morvane_parse_file(nullptr, &status));
    EXPECT_EQ(status, -4);
}

// Only a regular file is read, and anything else is refused before it is opened for reading:
// a FIFO without a writer would otherwise hold the call for ever, and a device or a folder has
// no size to take. Each call runs on a thread of its own, so a call that waits fails the test
// (a writer then releases it) instead of hanging it.
TEST(EntryPoints, OnlyRegularFilesAreRead) {
    // The name carries the process id so runs in the same directory do not share a FIFO. Any
    // leftover from an earlier run is removed first, because mkfifo fails if the name exists.
    const std::string fifo = "entry_points_fifo_" + std::to_string(getpid());
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // These are a FIFO, a character device and a directory. Each must be refused with the same
    // wording.
    for (const std::string& path : {fifo, std::string("/dev/null"), std::string(".")}) {
        SCOPED_TRACE(path);
        const std::string want = "'" + path + "' is not a regular file";
        // The lambdas capture path by reference. Both futures are read with get before the loop
        // moves on, and a std::async future also waits in its destructor, so path outlives both
        // threads.
        auto parse = std::async(std::launch::async, [&] {
            int status = 0;
            MorvaneDocument* doc = morvane_parse_file(path.c_str(), &status);
            const char* m = morvane_last_error();
            // 99 stands in for a status whenever a document came back, so the status check fails
            // in that case. The message is copied inside the thread right after the call.
            return std::make_pair(doc == nullptr ? status : 99, std::string(m ? m : ""));
        });
        auto load = std::async(std::launch::async, [&] {
            size_t length = 5;
            char* bytes = morvane_load_file(path.c_str(), &length);
            const char* m = morvane_last_error();
            return std::make_pair(bytes == nullptr && length == 0, std::string(m ? m : ""));
        });
        const bool parse_waits =
            parse.wait_for(std::chrono::seconds(3)) != std::future_status::ready;
        const bool load_waits = load.wait_for(std::chrono::seconds(3)) != std::future_status::ready;
        if (parse_waits || load_waits) { // let the waiting readers go: they meet a writer
            // Each write open gives a reader that is waiting on the FIFO a writer that leaves at
            // once, so the blocked open returns. There are two because both calls may be waiting.
            for (int i = 0; i < 2; ++i) close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_FALSE(parse_waits) << "morvane_parse_file waited";
        EXPECT_FALSE(load_waits) << "morvane_load_file waited";
        // get also rethrows anything the thread threw, so an exception in either call fails the
        // test here.
        const auto [status, parse_message] = parse.get();
        EXPECT_EQ(status, -6);
        EXPECT_EQ(parse_message, "morvane_parse_file: " + want);
        const auto [refused, load_message] = load.get();
        EXPECT_TRUE(refused);
        EXPECT_EQ(load_message, "morvane_load_file: " + want);
    }
    std::remove(fifo.c_str());
}
