// Error records of RELAX NG validation: which element each wrong document is reported at, with
// which kind and message, read through the three readers, the report array and the summary;
// the records' lifecycle on the handle; and running out of memory while recording.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "rng_cases.h"
#include "support/leak_check.h"

namespace {

using rng_cases::element_schema;
using rng_cases::grammar_schema;
using rng_cases::kXsdLib;

// Holds one report entry copied into owned strings, so it can still be compared after the handle
// that owns the array is freed; a null element becomes "".
struct Record {
    std::string kind;
    std::string message;
    std::string element;
    int line;
    int column;
};

// Compiles, validates and reads every record through all readers, checking that they agree.
struct Checked {
    // Stays -1 when the schema or the instance was refused and validation never ran; otherwise it
    // holds the validator's 0 or 1.
    int valid = -1;
    std::vector<Record> records;
    std::string summary;
};

// A parse failure is recorded with ADD_FAILURE and returns the empty result, so the case loop
// moves on to the next row instead of stopping.
Checked check(const std::string& schema, const std::string& instance) {
    Checked out;
    int status = 0;
    MorvaneRng* rng = morvane_rng_parse(schema.data(), schema.size(), &status);
    if (!rng) {
        ADD_FAILURE() << "schema refused: " << morvane_last_error();
        return out;
    }
    MorvaneDocument* doc = morvane_parse_string(instance.data(), instance.size(), &status);
    if (!doc) {
        ADD_FAILURE() << "instance not well-formed";
        morvane_rng_free(rng);
        return out;
    }
    out.valid = morvane_rng_validate(rng, doc);
    const int64_t n = morvane_rng_error_count(rng);
    RngErrorReport* report = nullptr;
    // The array's length must equal the count. Its entries are read only while the handle lives,
    // because the array belongs to the handle.
    EXPECT_EQ(morvane_rng_error_report(rng, &report), n);
    for (int64_t i = 0; i < n; ++i) {
        const auto u = static_cast<uint64_t>(i);
        const RngErrorReport& r = report[i];
        // Each index is read three ways: the single-item readers for message, line and column must
        // match the array entry.
        EXPECT_STREQ(r.message, morvane_rng_error_message(rng, u));
        EXPECT_EQ(r.line, morvane_rng_error_line(rng, u));
        EXPECT_EQ(r.column, morvane_rng_error_column(rng, u));
        // The strings are copied now because the report array is released together with the handle
        // at the end of this function.
        out.records.push_back({r.kind, r.message, r.element ? r.element : "", r.line, r.column});
    }
    if (const char* s = morvane_rng_error(rng)) out.summary = s;
    if (n > 0) {
        char want[400];
        std::snprintf(want, sizeof want, "%d:%d: error: %s", report[0].line, report[0].column,
                      report[0].message);
        EXPECT_EQ(out.summary, want);
    }
    // Index n is one past the last record, and every reader answers null or 0 there.
    EXPECT_EQ(morvane_rng_error_message(rng, static_cast<uint64_t>(n)), nullptr);
    EXPECT_EQ(morvane_rng_error_line(rng, static_cast<uint64_t>(n)), 0);
    EXPECT_EQ(morvane_rng_error_column(rng, static_cast<uint64_t>(n)), 0);
    morvane_document_free(doc);
    morvane_rng_free(rng);
    return out;
}

// The columns the records give (the instances are one line): where the start tag of the
// first element with that name begins, or, for incomplete elements and character content,
// just past its end tag.
int column_of(const std::string& text, const std::string& tag, bool end) {
    // Columns count from 1, so one is added to the 0-based offset of "<tag": in "<r><a/><c/></r>"
    // the tag "c" starts at offset 7, which gives column 8.
    const std::size_t at = text.find("<" + tag);
    const std::size_t start_end = text.find('>', at);
    if (!end) return static_cast<int>(at) + 1; // where the element's start tag begins
    // A self-closing tag ends at its '>': in "<x/>" the '>' sits at offset 3, and the column just
    // past it is 5.
    if (text[start_end - 1] == '/') return static_cast<int>(start_end) + 2;
    // The tag may carry a trailing "/>" that picks out one occurrence, as in "b/></"; only the
    // name before those characters is searched for in the end tag.
    const std::string name = tag.substr(0, tag.find_first_of("/>"));
    // The offset of "</name>" plus its length (name.size() + 3) is the 0-based offset just past
    // it, and one more makes it a column: "<x><a/></x>" gives 7 + 1 + 4 = 12.
    return static_cast<int>(text.find("</" + name + ">", at) + name.size()) + 4;
}

// Wraps the content in a named element pattern; when no content is given, the element must be
// empty.
std::string el(const char* name, const std::string& content = "<empty/>") {
    return std::string("<element name='") + name + "'>" + content + "</element>";
}

TEST(RngReport, EachWrongDocumentHasItsOneRecord) {
    const std::string abc = element_schema(el("a") + el("b") + el("c"));
    const std::string x_ab = grammar_schema("<start>" + el("x", el("a") + el("b")) + "</start>");
    const std::string x_choice = grammar_schema(
        "<start>" + el("x", el("a") + "<choice>" + el("b") + el("c") + "</choice>") + "</start>");
    const std::string x_attrs = grammar_schema(
        "<start>" + el("x", "<attribute name='id'/><attribute name='class'/>") + "</start>");
    const std::string x_yes_no = grammar_schema(
        "<start>" +
        el("x", "<attribute name='a'><choice><value>yes</value><value>no</value></choice>"
                "</attribute>") +
        "</start>");
    const std::string x_int = grammar_schema(
        "<start>" + el("x", "<attribute name='n'><data type='integer'/></attribute>") + "</start>",
        kXsdLib);
    const std::string e_on = grammar_schema("<start>" + el("e", "<value>on</value>") + "</start>");
    const std::string any =
        grammar_schema("<start><element><anyName/>" + el("a") + el("b") + "</element></start>");
    // Each row pairs a schema with a one-line instance that has one fault and the single record
    // expected from it; column_of works out the record's column from the instance.
    static const struct {
        const char* what;
        std::string schema;
        std::string instance;
        const char* kind;
        const char* message;
        const char* at;  // the element whose column the record has
        bool end_column; // the column just past that element's start tag
    } kCases[] = {
        {"not allowed yet", abc, "<r><a/><c/></r>", "not-allowed-yet",
         "element \"c\" not allowed yet; missing required element \"b\"", "c", false},
        {"not allowed here", element_schema(el("a") + el("b")), "<r><a/><b/><b/></r>",
         "not-allowed-here", "element \"b\" not allowed here; expected the element end-tag",
         "b/></", false},
        {"not allowed anywhere", element_schema(el("a")), "<r><z/></r>", "not-allowed-anywhere",
         "element \"z\" not allowed anywhere; expected element \"a\"", "z", false},
        {"incomplete, one name", x_ab, "<x><a/></x>", "incomplete",
         "element \"x\" incomplete; missing required element \"b\"", "x", true},
        {"incomplete, a choice", x_choice, "<x><a/></x>", "incomplete",
         "element \"x\" incomplete; expected element \"b\" or \"c\"", "x", true},
        {"missing attributes", x_attrs, "<x/>", "missing-required-attr",
         "element \"x\" missing required attributes \"class\" and \"id\"", "x", false},
        {"value not in the choice", x_yes_no, "<x a='maybe'/>", "attr-value-invalid",
         "value of attribute \"a\" is invalid; must be equal to \"no\" or \"yes\"", "x", false},
        {"value not of the type", x_int, "<x n='x'/>", "attr-value-invalid",
         "value of attribute \"n\" is invalid; must be an integer", "x", false},
        {"character content", e_on, "<e>off</e>", "char-content-invalid",
         "character content of element \"e\" invalid; must be equal to \"on\"", "e", true},
        {"no attributes allowed", x_ab, "<x q='1'><a/><b/></x>", "attr-not-allowed",
         "found attribute \"q\", but no attributes allowed here", "x", false},
        {"attribute not among others", x_attrs, "<x id='1' class='c' q='1'/>", "attr-not-allowed",
         "attribute \"q\" not allowed", "x", false},
        {"any name, incomplete", any, "<doc><a/></doc>", "incomplete",
         "element \"doc\" incomplete; missing required element \"b\"", "doc", true},
        {"residual of a repetition",
         grammar_schema("<start>" + el("x", "<zeroOrMore>" + el("a") + el("b") + "</zeroOrMore>") +
                        "</start>"),
         "<x><a/><b/><a/></x>", "incomplete",
         "element \"x\" incomplete; missing required element \"b\"", "x", true},
        {"residual of a group in a choice",
         grammar_schema("<start>" +
                        el("x", "<choice><group>" + el("a") + el("b") + "</group>" + el("c") +
                                    "</choice>" + el("d")) +
                        "</start>"),
         "<x><a/><d/></x>", "not-allowed-yet",
         "element \"d\" not allowed yet; missing required element \"b\"", "d", false},
        {"interleave keeps the rest of its operand",
         grammar_schema("<start>" +
                        el("x", "<interleave><group>" + el("a") + el("b") + "</group>" + el("c") +
                                    "</interleave>") +
                        "</start>"),
         "<x><a/><c/></x>", "incomplete",
         "element \"x\" incomplete; missing required element \"b\"", "x", true},
        {"text where none is allowed", x_ab, "<x><a/>words<b/></x>", "char-content-invalid",
         "element \"x\" contains character data but the content model allows none", "x", true},
        {"deeper element",
         grammar_schema("<start>" + el("r", el("x", el("a") + el("b"))) + "</start>"),
         "<r><x><b/></x></r>", "not-allowed-yet",
         "element \"b\" not allowed yet; missing required element \"a\"", "b", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const Checked got = check(c.schema, c.instance);
        EXPECT_EQ(got.valid, 0);
        ASSERT_EQ(got.records.size(), 1u) << got.summary;
        const Record& r = got.records[0];
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.line, 1);
        const std::string tag = c.at;
        EXPECT_EQ(r.column, column_of(c.instance, tag, c.end_column));
        EXPECT_EQ(r.element, tag.substr(0, tag.find_first_of("/>")));
    }
}

// The start pattern is a choice between two any-name elements. The instance fails, yet no record
// is written, so a verdict of 0 can come with an empty list.
TEST(RngReport, StartChoiceOfAnyNamesRecordsNothing) {
    const std::string schema =
        grammar_schema("<start><choice><element><anyName/>" + el("a") +
                       "</element><element><anyName/>" + el("b") + "</element></choice></start>");
    const Checked got = check(schema, "<doc><c/></doc>");
    EXPECT_EQ(got.valid, 0);
    EXPECT_TRUE(got.records.empty());
}

// A valid document leaves no record and no summary: morvane_rng_error returns null, so check
// leaves the summary empty.
TEST(RngReport, ValidDocumentsLeaveNoRecords) {
    const Checked got = check(rng_cases::book_schema(),
                              "<book><chapter><title>t</title><para>p</para></chapter></book>");
    EXPECT_EQ(got.valid, 1);
    EXPECT_TRUE(got.records.empty());
    EXPECT_TRUE(got.summary.empty());
}

// One line per item, so that a record's line says which item it is.
std::string item_lines(int n, int bad_at, bool trailer) {
    std::string s = "<r>\n";
    for (int i = 1; i <= n; ++i) s += i == bad_at ? "<item><bad/></item>\n" : "<item/>\n";
    if (trailer) s += "<end/>\n";
    return s + "</r>";
}

TEST(RngReport, EveryChildIsExamined) {
    const std::string schema =
        element_schema("<oneOrMore>" + el("item") + "</oneOrMore>" + el("end"));
    const Checked bad = check(schema, item_lines(100, 70, true));
    ASSERT_EQ(bad.records.size(), 1u);
    EXPECT_EQ(bad.records[0].line, 71);
    EXPECT_EQ(bad.records[0].element, "bad");
    EXPECT_EQ(bad.records[0].kind, "not-allowed-anywhere");
    // With every item good and <end/> missing, the one record says that <r> is incomplete.
    const Checked no_end = check(schema, item_lines(100, 0, false));
    ASSERT_EQ(no_end.records.size(), 1u);
    EXPECT_EQ(no_end.records[0].kind, "incomplete");
    EXPECT_EQ(no_end.records[0].message,
              "element \"r\" incomplete; missing required element \"end\"");
}

TEST(RngReport, NamespaceDeclarationsAreNotAttributes) {
    const std::string schema = element_schema(el("a"));
    // The root carries two namespace declarations. The single record is the one for <z/>, so
    // neither declaration was reported as an attribute.
    const Checked got = check(schema, "<r xmlns:p='urn:p' xmlns='' ><a/><z/></r>");
    ASSERT_EQ(got.records.size(), 1u);
    EXPECT_EQ(got.records[0].kind, "not-allowed-anywhere");
}

TEST(RngReport, RecordsBelongToTheLastValidation) {
    const std::string schema = element_schema(el("a"));
    int status = 0;
    MorvaneRng* rng = morvane_rng_parse(schema.data(), schema.size(), &status);
    ASSERT_NE(rng, nullptr);
    // The bad document has two unknown children, which give two records, the second for <y/>.
    const std::string bad = "<r><z/><y/></r>";
    const std::string good = "<r><a/></r>";
    MorvaneDocument* d1 = morvane_parse_string(bad.data(), bad.size(), &status);
    MorvaneDocument* d2 = morvane_parse_string(good.data(), good.size(), &status);
    EXPECT_EQ(morvane_rng_validate(rng, d1), 0);
    EXPECT_EQ(morvane_rng_error_count(rng), 2);
    RngErrorReport* report = nullptr;
    EXPECT_EQ(morvane_rng_error_report(rng, &report), 2);
    ASSERT_NE(report, nullptr);
    EXPECT_STREQ(report[1].kind, "not-allowed-anywhere");
    EXPECT_STREQ(report[1].element, "y");
    // asking again replaces the array
    EXPECT_EQ(morvane_rng_error_report(rng, &report), 2);

    // Validating a good document clears what the bad one left: count 0, no summary and no report.
    EXPECT_EQ(morvane_rng_validate(rng, d2), 1);
    EXPECT_EQ(morvane_rng_error_count(rng), 0);
    EXPECT_EQ(morvane_rng_error(rng), nullptr);
    // The out-pointer is first set to something non-null, so the check below shows the call itself
    // writes null when there are no records.
    report = reinterpret_cast<RngErrorReport*>(&status);
    EXPECT_EQ(morvane_rng_error_report(rng, &report), 0);
    EXPECT_EQ(report, nullptr);
    EXPECT_EQ(morvane_rng_error_message(rng, 0), nullptr);

    // A second failure on the same handle brings both records back.
    EXPECT_EQ(morvane_rng_validate(rng, d1), 0);
    EXPECT_EQ(morvane_rng_error_count(rng), 2);
    EXPECT_EQ(morvane_rng_error_report(rng, &report), 2); // released with the handle below

    // A null handle or a null out-pointer is answered with 0 or null by every reader.
    EXPECT_EQ(morvane_rng_error_count(nullptr), 0);
    EXPECT_EQ(morvane_rng_error_report(nullptr, &report), 0);
    EXPECT_EQ(morvane_rng_error_report(rng, nullptr), 0);
    EXPECT_EQ(morvane_rng_error_message(nullptr, 0), nullptr);
    EXPECT_EQ(morvane_rng_error_line(nullptr, 0), 0);
    EXPECT_EQ(morvane_rng_error_column(nullptr, 0), 0);
    morvane_document_free(d1);
    morvane_document_free(d2);
    morvane_rng_free(rng);
}

// The steps that may lose an allocation and still write every record (one of 158 today).
constexpr int64_t kRecordingFallbacks = 1;

// Every allocation of a validation that records fails in turn: the verdict stays invalid, the
// records are those written before the failure (the first ones of the full list, in order),
// nothing leaks, and the steps where a refused allocation still gives every record stay few.
TEST(RngReport, RunningOutOfMemoryWhileRecording) {
    const std::string schema = rng_cases::book_schema();
    // The instance breaks the book schema in several places; ASSERT_GE below requires the full run
    // to give at least three records.
    const std::string instance =
        "<book><info><title>t</title><author>a</author><author>b</author></info>"
        "<chapter role='intro bogus'><para>p</para><title>x</title></chapter>"
        "<chapter><section><title>s</title><para>x<emphasis>y</emphasis></para><z/></section>"
        "</chapter></book>";
    int status = 0;
    MorvaneRng* rng = morvane_rng_parse(schema.data(), schema.size(), &status);
    ASSERT_NE(rng, nullptr);
    MorvaneDocument* doc = morvane_parse_string(instance.data(), instance.size(), &status);
    ASSERT_NE(doc, nullptr);
    // a first validation fills the handle's tables, so the walk sees the pass's own memory
    ASSERT_EQ(morvane_rng_validate(rng, doc), 0);
    // The messages of a run with no failed allocation are the reference each walked step is
    // compared with.
    std::vector<std::string> full;
    for (int64_t i = 0; i < morvane_rng_error_count(rng); ++i)
        full.emplace_back(morvane_rng_error_message(rng, static_cast<uint64_t>(i)));
    ASSERT_GE(full.size(), 3u);
    // a step succeeds when every record is there; with fewer it failed, and what it kept is the
    // start of the full list
    const morvane_test::WalkFigures seen = morvane_test::walk_allocations(
        [&] {
            // The walk fails this validation's allocations one at a time. The pause starts only
            // after it, so the reads and the refill below run inside the pause's scope.
            const int v = morvane_rng_validate(rng, doc);
            morvane_test::FailurePause pause;
            EXPECT_EQ(v, 0);
            const int64_t n = morvane_rng_error_count(rng);
            // What a failing step kept must be the start of the full list, in order: never more
            // records, and each equal to the one at the same index.
            EXPECT_LE(n, static_cast<int64_t>(full.size()));
            for (int64_t i = 0; i < n && i < static_cast<int64_t>(full.size()); ++i)
                EXPECT_EQ(morvane_rng_error_message(rng, static_cast<uint64_t>(i)),
                          full[static_cast<std::size_t>(i)]);
            // a failure in the verdict's pass empties the handle's tables: fill them again, so
            // that every step starts from the same handle
            EXPECT_EQ(morvane_rng_validate(rng, doc), 0);
            // True when every record was written despite the refused allocation; the walk is given
            // kRecordingFallbacks as the number of such steps it may see.
            return n == static_cast<int64_t>(full.size());
        },
        kRecordingFallbacks);
    // More than 20 allocations walked shows that recording does allocate; the three figures are
    // stored as test properties for the report.
    EXPECT_GT(seen.allocations, 20);
    RecordProperty("allocations", std::to_string(seen.allocations));
    RecordProperty("failures", std::to_string(seen.failures));
    RecordProperty("fallbacks", std::to_string(seen.fallbacks));
    morvane_document_free(doc);
    morvane_rng_free(rng);
}

} // namespace
