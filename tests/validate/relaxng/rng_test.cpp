// RELAX NG through the exported calls: which schemas compile and with what message, and the
// verdict on instances, where repetitions, choices and interleaves must backtrack as the
// language defines them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "rng_cases.h"
#include "support/leak_check.h"
#include "support/temp_file.h"
#include "validate/relaxng/rng.h"

namespace {

namespace fs = std::filesystem;

using rng_cases::element_schema;
using rng_cases::grammar_schema;
using rng_cases::kNs;

// Compiles schema text with its explicit length. Status receives the code that the tests below
// check: 0 when the schema compiles, -2 when it is refused with a message, and -4 for a null text.
MorvaneRng* compile(const std::string& schema, int* status) {
    return morvane_rng_parse(schema.data(), schema.size(), status);
}

// -1: the schema does not compile; else the verdict, checked to leave no message when valid.
int verdict(const std::string& schema, const std::string& instance) {
    // The same status variable is reused for both the compile and the instance parse, because only
    // the returned handles and the verdict matter here.
    int status = 0;
    MorvaneRng* rng = compile(schema, &status);
    // A refused schema is a non-fatal failure of the calling test. Returning -1 also makes the
    // caller's comparison against a 0 or 1 verdict fail, so the case is reported twice with its
    // trace.
    if (!rng) {
        ADD_FAILURE() << "schema refused: " << morvane_last_error();
        return -1;
    }
    MorvaneDocument* doc = morvane_parse_string(instance.data(), instance.size(), &status);
    // Non-fatal, so validation still runs on a null document. The driver test below shows that
    // such a call is judged 0.
    EXPECT_NE(doc, nullptr) << instance;
    const int v = morvane_rng_validate(rng, doc);
    // Only a valid verdict is checked for the absence of a message. The message of an invalid
    // verdict is checked by the tests that name it.
    if (v == 1) {
        EXPECT_EQ(morvane_rng_error(rng), nullptr);
    }
    morvane_document_free(doc);
    morvane_rng_free(rng);
    return v;
}

// A directory of schema files, removed at the end.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
        // rather than a string literal.
        char name[] = "/tmp/morvane_rng_XXXXXX";
        path = mkdtemp(name);
    }
    // Removes the directory and every schema written into it, including files that a test wrote as
    // extra cases.
    ~TempDir() { fs::remove_all(path); }
    std::string write(const std::string& name, const std::string& text) const {
        const fs::path p = path / name;
        // Binary mode keeps the bytes exactly as given, which the UTF-16 test depends on. The
        // stream is a temporary, so it is flushed and closed at the end of this statement, before
        // the path is handed back.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
};

// Each row compiles from text alone, so every include or externalRef in this table has no base to
// resolve against and must be refused.
TEST(RngCompile, MessagesOfSchemasFromText) {
    static const struct {
        const char* what;
        std::string schema;
        // When set, it is matched exactly against morvane_last_error().
        const char* message; // NULL: compiles
    } kCases[] = {
        {"element root", element_schema("<empty/>"), nullptr},
        {"grammar", grammar_schema("<start><element name='a'><text/></element></start>"), nullptr},
        {"root choice", std::string("<choice xmlns='") + kNs + "'><empty/></choice>",
         "root element is not in the RELAX NG namespace"},
        {"foreign root", "<grammar/>", "root element is not in the RELAX NG namespace"},
        {"no start", grammar_schema("<define name='x'><empty/></define>"), "grammar: no <start>"},
        {"define without name", grammar_schema("<start><empty/></start><define/>"),
         "define: missing @name"},
        {"redefined",
         grammar_schema("<start><ref name='x'/></start><define name='x'><empty/>"
                        "</define><define name='x'><text/></define>"),
         "define x: redefined without combine"},
        {"name child", element_schema("<element><name>a</name><empty/></element>"),
         "element: missing @name"},
        {"attribute without name", element_schema("<attribute/>"), "attribute: missing @name"},
        {"param without name", element_schema("<data type='string'><param>1</param></data>"),
         "param: missing @name"},
        {"unknown param",
         element_schema("<data type='decimal'><param name='totalDigits'>3"
                        "</param></data>"),
         "invalid parameter: totalDigits"},
        {"empty pattern",
         element_schema("<data type='string'><param name='pattern'></param>"
                        "</data>"),
         "pattern: unsupported construct in \"\""},
        {"bad pattern",
         element_schema("<data type='string'><param name='pattern'>\\p{IsKlingon}"
                        "</param></data>"),
         "pattern: unsupported construct in \"\\p{IsKlingon}\""},
        {"ref without name", element_schema("<element name='a'><ref/></element>"),
         "ref: missing @name"},
        {"externalRef without href", element_schema("<externalRef/>"),
         "externalRef: missing @href"},
        {"parentRef", element_schema("<parentRef name='x'/>"), "parentRef: not supported"},
        {"unknown element", element_schema("<sequence/>"), "unknown pattern element: sequence"},
        {"include from text", grammar_schema("<include href='a.rng'/><start><empty/></start>"),
         "include a.rng: no base URI (use morvane_rng_parse_file)"},
        {"include without href", grammar_schema("<include/>"), "include: missing @href"},
        {"externalRef from text", element_schema("<externalRef href='b.rng'/>"),
         "externalRef b.rng: no base URI (use morvane_rng_parse_file)"},
        {"combine choice",
         grammar_schema("<start><ref name='x'/></start><define name='x'><empty/>"
                        "</define><define name='x' combine='choice'><text/>"
                        "</define>"),
         nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // 99 is a sentinel: a passing case proves that the compile wrote 0 or -2 rather than
        // leaving the variable untouched.
        int status = 99;
        MorvaneRng* rng = compile(c.schema, &status);
        if (!c.message) {
            EXPECT_NE(rng, nullptr) << morvane_last_error();
            EXPECT_EQ(status, 0);
        } else {
            EXPECT_EQ(rng, nullptr);
            EXPECT_EQ(status, -2);
            EXPECT_STREQ(morvane_last_error(), c.message);
        }
        morvane_rng_free(rng);
    }
    int status = 0;
    // A null text with a nonzero length is refused with status -4 before any parsing.
    EXPECT_EQ(morvane_rng_parse(nullptr, 3, &status), nullptr);
    EXPECT_EQ(status, -4);
    // Text that is not well-formed is only checked for a nonzero status. Its exact code comes from
    // the XML parser, not from the schema compiler.
    EXPECT_EQ(morvane_rng_parse("<a", 2, &status), nullptr);
    EXPECT_NE(status, 0);
}

TEST(RngCompile, FilesIncludesAndExternalRefs) {
    TempDir dir;
    const std::string grammar_a =
        grammar_schema("<start><element name='a'><ref name='c'/></element></start>"
                       "<define name='c'><text/></define>");
    // grammar_a starts with element a, whose content is the define c. The override cases below
    // replace either its start or c.
    dir.write("a.rng", grammar_a);
    dir.write("broken.rng", "<grammar");
    dir.write("notgrammar.rng", element_schema("<empty/>"));
    // loop1 and loop2 include each other. The cases that reach them expect the depth limit's
    // message, "too deep (cycle?)", rather than an endless walk.
    dir.write("loop1.rng", grammar_schema("<include href='loop2.rng'/>"));
    dir.write("loop2.rng", grammar_schema("<include href='loop1.rng'/>"));
    dir.write("ext1.rng", element_schema("<externalRef href='ext2.rng'/>"));
    dir.write("ext2.rng", element_schema("<externalRef href='ext1.rng'/>"));
    // extok → ok_ext → inner is a two-level externalRef chain that ends in a real element, so it
    // must compile.
    dir.write("ok_ext.rng", element_schema("<externalRef href='inner.rng'/>"));
    dir.write("badref.rng", element_schema("<element name='x'><ref/></element>"));
    // badgrammar is a grammar, so an include of it gets as far as its define and reports the
    // missing name. badref has an element root, so an include of it is refused earlier, as not a
    // grammar.
    dir.write("badgrammar.rng", grammar_schema("<define><empty/></define>"));
    dir.write("nostart.rng", grammar_schema("<define name='c'><empty/></define>"));
    dir.write("inner.rng",
              std::string("<element name='in' xmlns='") + kNs + "'><empty/></element>");
    static const struct {
        const char* file;
        std::string schema;
        const char* message;
    } kCases[] = {
        {"missing.rng", grammar_schema("<include href='none.rng'/>"),
         "include none.rng: cannot open"},
        {"bad.rng", grammar_schema("<include href='broken.rng'/>"),
         "include broken.rng: not well-formed XML"},
        {"root.rng", grammar_schema("<include href='notgrammar.rng'/>"),
         "include notgrammar.rng: root is not a RELAX NG grammar"},
        {"start_override.rng",
         grammar_schema("<include href='a.rng'><start><empty/></start></include>"), nullptr},
        {"define_override.rng",
         grammar_schema("<include href='a.rng'><define name='c'><empty/></define></include>"),
         nullptr},
        {"nothing.rng",
         grammar_schema("<include href='a.rng'><define name='zz'><empty/></define></include>"),
         "include a.rng: define \"zz\" does not override anything"},
        {"unexpected.rng", grammar_schema("<include href='a.rng'><ref name='c'/></include>"),
         "include a.rng: unexpected <ref>"},
        {"loop.rng", grammar_schema("<include href='loop1.rng'/>"), "too deep (cycle?)"},
        {"extloop.rng", element_schema("<externalRef href='ext1.rng'/>"), "too deep (cycle?)"},
        {"extmissing.rng", element_schema("<externalRef href='none.rng'/>"),
         "externalRef none.rng: cannot open"},
        {"extok.rng", element_schema("<externalRef href='ok_ext.rng'/>"), nullptr},
        {"extbad.rng", element_schema("<externalRef href='broken.rng'/>"),
         "externalRef broken.rng: not well-formed XML"},
        {"extnested.rng", element_schema("<externalRef href='badref.rng'/>"),
         "externalRef badref.rng: ref: missing @name"},
        {"extnostart.rng", element_schema("<externalRef href='nostart.rng'/>"),
         "externalRef nostart.rng: grammar: no <start>"},
        {"nested.rng", grammar_schema("<include href='badref.rng'/>"),
         "include badref.rng: root is not a RELAX NG grammar"},
        {"nested2.rng", grammar_schema("<include href='badgrammar.rng'/>"),
         "include badgrammar.rng: define: missing @name"},
        {"nostartover.rng",
         grammar_schema("<include href='nostart.rng'><start><empty/></start></include>"
                        "<start><empty/></start>"),
         "include nostart.rng: \"start\" does not override anything"},
        {"nodefname.rng",
         grammar_schema("<include href='a.rng'><define><empty/></define>"
                        "</include>"),
         "include a.rng: define missing @name"},
        {"divover.rng",
         grammar_schema("<include href='a.rng'><div><define name='c'><empty/></define></div>"
                        "</include>"),
         nullptr},
    };
    // Each case is written into the same directory as its fixtures, so relative hrefs such as
    // 'a.rng' resolve against the schema file's own location.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.write(c.file, c.schema);
        int status = 99;
        MorvaneRng* rng = morvane_rng_parse_file(path.c_str(), &status);
        if (!c.message) {
            EXPECT_NE(rng, nullptr) << morvane_last_error();
        } else {
            EXPECT_EQ(rng, nullptr);
            EXPECT_EQ(status, -2);
            // File errors are matched as a substring, so any text the compiler puts around the
            // listed message still passes.
            EXPECT_NE(std::string(morvane_last_error()).find(c.message), std::string::npos)
                << morvane_last_error();
        }
        morvane_rng_free(rng);
    }
    int status = 0;
    // An absent top-level file is reported with -2 and its own message, distinct from the "cannot
    // open" of an include.
    EXPECT_EQ(morvane_rng_parse_file((dir.path / "absent.rng").c_str(), &status), nullptr);
    EXPECT_EQ(status, -2);
    EXPECT_NE(std::string(morvane_last_error()).find("cannot open schema file"), std::string::npos);
    EXPECT_EQ(morvane_rng_parse_file((dir.path / "broken.rng").c_str(), &status), nullptr);
    EXPECT_STREQ(morvane_last_error(), "schema file is not well-formed XML");
    // A null path gives -4, like a null text in morvane_rng_parse.
    EXPECT_EQ(morvane_rng_parse_file(nullptr, &status), nullptr);
    EXPECT_EQ(status, -4);

    // the start override replaces the included start; the define override its definition
    const std::string empty_a = "<a/>";
    // The document is just the element a, with no text. The two overrides below judge it
    // differently.
    MorvaneDocument* doc = morvane_parse_string(empty_a.data(), empty_a.size(), &status);
    MorvaneRng* rng = morvane_rng_parse_file((dir.path / "define_override.rng").c_str(), &status);
    ASSERT_NE(rng, nullptr);
    // define_override keeps the start element a but makes c empty, so the element a with no
    // content is valid.
    EXPECT_EQ(morvane_rng_validate(rng, doc), 1);
    morvane_rng_free(rng);
    rng = morvane_rng_parse_file((dir.path / "start_override.rng").c_str(), &status);
    ASSERT_NE(rng, nullptr);
    // start_override replaces the start with empty, which no document with a root element can
    // match. The same element a is therefore invalid.
    EXPECT_EQ(morvane_rng_validate(rng, doc), 0);
    morvane_rng_free(rng);
    morvane_document_free(doc);
}

TEST(RngCompile, Utf16FileAndBareFileName) {
    TempDir dir;
    const std::string schema =
        grammar_schema("<include href='part.rng'/><start><ref name='p'/></start>");
    dir.write("part.rng", grammar_schema("<define name='p'><element name='p'><empty/></element>"
                                         "</define>"));
    // UTF-16LE without a byte-order mark
    std::string utf16;
    // Each byte is followed by a zero byte. This yields UTF-16LE only for single-byte characters,
    // and no byte-order mark is written, so the reader must tell the encoding from the bytes
    // themselves.
    for (char ch : schema) {
        utf16.push_back(ch);
        utf16.push_back('\0');
    }
    const std::string path16 = dir.write("s16.rng", utf16);
    int status = 0;
    // The include of part.rng inside the UTF-16 file must still resolve against the file's
    // directory.
    MorvaneRng* rng = morvane_rng_parse_file(path16.c_str(), &status);
    ASSERT_NE(rng, nullptr) << morvane_last_error();
    MorvaneDocument* doc = morvane_parse_string("<p/>", 4, &status);
    // Valid because the start refers to p, whose element p with empty content comes from the
    // included part.rng.
    EXPECT_EQ(morvane_rng_validate(rng, doc), 1);
    morvane_rng_free(rng);

    // a bare file name: includes resolve against the current directory
    dir.write("s8.rng", schema);
    // The working directory is restored before any ASSERT. A failing assertion returns early, and
    // restoring first keeps it from leaving the process in a directory that TempDir is about to
    // delete.
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path);
    rng = morvane_rng_parse_file("s8.rng", &status);
    fs::current_path(saved);
    ASSERT_NE(rng, nullptr) << morvane_last_error();
    EXPECT_EQ(morvane_rng_validate(rng, doc), 1);
    morvane_rng_free(rng);
    morvane_document_free(doc);
}

// Every allocation of a compile fails in turn: each failure gives no schema and status -1 (once
// the schema text is parsed), with nothing left behind; a copied name or type that could not be
// made is not taken for absent.
TEST(RngCompile, RunningOutOfMemory) {
    // The schema uses a namespace, an attribute with an integer datatype, a repetition, a value
    // and two defines combined by choice, so many distinct allocation sites of the compiler are
    // reached.
    const std::string schema = grammar_schema(
        "<start><ref name='doc'/></start>"
        "<define name='doc'><element name='doc' ns='urn:d'><attribute name='id'>"
        "<data type='integer'/></attribute><zeroOrMore><ref name='item'/></zeroOrMore>"
        "</element></define>"
        "<define name='item' combine='choice'><element name='item'><value type='token'>x</value>"
        "</element></define>"
        "<define name='item' combine='choice'><element name='other'><text/></element></define>",
        rng_cases::kXsdLib);
    // The lambda's return value tells whether this run got all the way to a valid verdict. Runs
    // with an injected failure return false at the compile.
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        int status = 0;
        MorvaneRng* rng = morvane_rng_parse(schema.data(), schema.size(), &status);
        // Declared after the compile returns, so its lifetime covers only the checks and the
        // validation below it.
        morvane_test::FailurePause pause;
        if (!rng) {
            // the schema text's parser reports its own failures as -2
            const std::string why = morvane_last_error();
            // rfind with position 0 is a starts-with test. Failures reported by the text parser
            // begin with its name and carry -2, so only the compiler's own failures are held to
            // -1.
            if (why.rfind("morvane_parse_string", 0) != 0) {
                EXPECT_EQ(status, -1) << why;
            }
            return false;
        }
        // The instance uses the id attribute as an integer, the value 'x' for item, and the other
        // element with empty text, so each part of the schema is used.
        const std::string doc = "<doc xmlns='urn:d' id='1'><item>x</item><other/></doc>";
        MorvaneDocument* d = morvane_parse_string(doc.data(), doc.size(), &status);
        const int valid = morvane_rng_validate(rng, d);
        morvane_document_free(d);
        morvane_rng_free(rng);
        return valid == 1;
    });
    // More than 40 allocations were made to fail in turn, which shows the walk really went through
    // the compile rather than stopping early.
    EXPECT_GT(walked, 40);
}

TEST(RngVerdict, Table) {
    for (const auto& c : rng_cases::verdict_cases()) {
        SCOPED_TRACE(c.what);
        // verdict returns -1 for a refused schema, which never equals a table's 0 or 1, so refused
        // rows fail here.
        EXPECT_EQ(verdict(c.schema, c.instance), c.valid) << c.instance;
    }
}

TEST(RngVerdict, SelfReferenceIsBounded) {
    // s refers only to itself, with no element in between, so expanding the reference can never
    // reach any content.
    const std::string schema = grammar_schema("<start><ref name='s'/></start><define name='s'>"
                                              "<ref name='s'/></define>");
    int status = 0;
    MorvaneRng* rng = compile(schema, &status);
    ASSERT_NE(rng, nullptr) << morvane_last_error();
    MorvaneDocument* doc = morvane_parse_string("<s/>", 4, &status);
    // The recursion is cut with an invalid verdict and a message naming the reference, not by
    // overflowing the stack.
    EXPECT_EQ(morvane_rng_validate(rng, doc), 0);
    ASSERT_NE(morvane_rng_error(rng), nullptr);
    EXPECT_NE(std::string(morvane_rng_error(rng)).find("reference \"s\" recursion too deep"),
              std::string::npos)
        << morvane_rng_error(rng);
    // Fewer than 100 engine steps shows that the depth check stops the expansion almost at once.
    EXPECT_LT(morvane::validate::rng_engine_steps(rng), 100u);
    morvane_document_free(doc);
    morvane_rng_free(rng);
}

TEST(RngVerdict, MessagesOfTheDriver) {
    int status = 0;
    // a document without a root; NULL arguments change nothing
    MorvaneRng* rng = compile(element_schema("<empty/>"), &status);
    MorvaneDocument* doc = morvane_parse_string("<r/>", 4, &status);
    MorvaneDocument* empty = morvane_document_create();
    // An empty document is judged 0, with a message at position 0:0 because there is no node to
    // point to.
    EXPECT_EQ(morvane_rng_validate(rng, empty), 0);
    EXPECT_STREQ(morvane_rng_error(rng), "0:0: error: document has no root element");
    // A null document gives the same verdict, and the message from the previous call is still in
    // place afterward.
    EXPECT_EQ(morvane_rng_validate(rng, nullptr), 0);
    EXPECT_STREQ(morvane_rng_error(rng), "0:0: error: document has no root element");
    // Without a handle there is nowhere to keep a message, so both calls give their empty results.
    EXPECT_EQ(morvane_rng_validate(nullptr, doc), 0);
    EXPECT_EQ(morvane_rng_error(nullptr), nullptr);
    // a valid document clears the message
    EXPECT_EQ(morvane_rng_validate(rng, doc), 1);
    EXPECT_EQ(morvane_rng_error(rng), nullptr);
    morvane_document_free(empty);
    morvane_document_free(doc);
    morvane_rng_free(rng);
}

} // namespace

namespace {

// A repeated group of n optional elements all named a, then b: each a can be taken by any of
// the optionals still ahead, so the derivative after k a's is a choice over the positions.
std::string optional_chain_schema(int n) {
    // For n = 2 the body is zeroOrMore over a group of (optional a, optional a, b). After a single
    // a, that a could have been taken by either optional, which is the choice over positions the
    // comment above describes.
    std::string body = "<zeroOrMore><group>";
    for (int i = 0; i < n; ++i) body += "<optional><element name='a'><empty/></element></optional>";
    body += "<element name='b'><empty/></element></group></zeroOrMore>";
    return element_schema(body);
}
// Each repetition has n/2 a's and then one b. For n = 20 that is ten a's, which fit under the
// twenty optionals, so the instance is valid.
std::string optional_chain_instance(int n, int repeats) {
    std::string doc = "<r>";
    for (int r = 0; r < repeats; ++r) {
        for (int i = 0; i < n / 2; ++i) doc += "<a/>";
        doc += "<b/>";
    }
    return doc + "</r>";
}

// Steps of one validation on a fresh handle, with the verdict.
uint64_t chain_steps(int n, const std::string& instance, int* valid) {
    int status = 0;
    const std::string schema = optional_chain_schema(n);
    MorvaneRng* rng = compile(schema, &status);
    EXPECT_NE(rng, nullptr) << morvane_last_error();
    // On a refused schema, valid is left as the caller set it and 0 steps are returned, so the
    // caller's own checks report the failure.
    if (!rng) return 0;
    MorvaneDocument* doc = morvane_parse_string(instance.data(), instance.size(), &status);
    *valid = morvane_rng_validate(rng, doc);
    // Read after validating and before freeing the handle, because the count lives on the handle.
    const uint64_t steps = morvane::validate::rng_engine_steps(rng);
    morvane_document_free(doc);
    morvane_rng_free(rng);
    return steps;
}

} // namespace

// Chains of optional patterns: the work of a validation grows polynomially with the chain, not
// with the number of ways its choices can be walked.
TEST(RngVerdict, OptionalChainGrowsPolynomially) {
    int valid = -1;
    const uint64_t at20 = chain_steps(20, optional_chain_instance(20, 1), &valid);
    EXPECT_EQ(valid, 1);
    const uint64_t at30 = chain_steps(30, optional_chain_instance(30, 1), &valid);
    EXPECT_EQ(valid, 1);
    // From n = 20 to n = 30 the length grows by 1.5. Growth of degree three gives 1.5³ ≈ 3.4 and
    // passes the limit of 4, while degree four gives ≈ 5.1 and fails it. A count that doubled with
    // each added optional would exceed it by far.
    EXPECT_LE(at30, 4 * at20) << "n=20: " << at20 << " steps, n=30: " << at30;
    // the same over 200 repetitions, and an instance with one a too many (the recording pass
    // then runs as well)
    chain_steps(30, optional_chain_instance(30, 200), &valid);
    EXPECT_EQ(valid, 1);
    std::string too_many = "<r>";
    // Thirty-one a's before the only b is one more than the thirty optionals can take, so the
    // instance is invalid.
    for (int i = 0; i < 31; ++i) too_many += "<a/>";
    too_many += "<b/></r>";
    chain_steps(30, too_many, &valid);
    EXPECT_EQ(valid, 0);
}

// An interleave whose operands share their element names (which the language forbids, and the
// compiler does not check): the ways to split the children among the operands grow
// exponentially. The walk ends within its step budget, with a verdict or "too complex".
TEST(RngVerdict, SharedNameInterleaveEndsWithinBudget) {
    struct Row {
        int n;
        int valid;
    };
    // The instance is n a's followed by n b's. Interleaving n groups of (a, b) admits that order,
    // so the 0 expected for n = 16 comes from the exhausted budget, which the message check below
    // confirms.
    for (const Row row : {Row{4, 1}, Row{16, 0}}) {
        SCOPED_TRACE(row.n);
        std::string body = "<interleave>";
        for (int i = 0; i < row.n; ++i)
            body += "<group><element name='a'><empty/></element><element name='b'><empty/>"
                    "</element></group>";
        body += "</interleave>";
        std::string instance = "<r>";
        for (int i = 0; i < row.n; ++i) instance += "<a/>";
        for (int i = 0; i < row.n; ++i) instance += "<b/>";
        instance += "</r>";
        int status = 0;
        MorvaneRng* rng = compile(element_schema(body), &status);
        ASSERT_NE(rng, nullptr) << morvane_last_error();
        const uint64_t budget = 200'000;
        // The budget is set on the handle before validating. The step count is then read back from
        // the same handle.
        rng->step_budget = budget;
        MorvaneDocument* doc = morvane_parse_string(instance.data(), instance.size(), &status);
        EXPECT_EQ(morvane_rng_validate(rng, doc), row.valid);
        if (!row.valid) {
            EXPECT_STREQ(morvane_rng_error(rng),
                         "0:0: error: schema and document too complex to validate");
        }
        // the budget, the allowance of each element, and the step that went past them
        const uint64_t events = 2 * static_cast<uint64_t>(row.n) + 1;
        EXPECT_LE(morvane::validate::rng_engine_steps(rng), budget + events * 4096 + 1000);
        morvane_document_free(doc);
        morvane_rng_free(rng);
    }
}

// Schemas of the XML Schema datatype library with the type's own facets, anyName with an
// except, where records point, and references without a definition: each row gives the compile
// status (and its message), or the verdict and the summary of the first record.
TEST(RngVerdict, FacetsNameExceptsColumnsAndReferences) {
    const std::string lib = rng_cases::kXsdLib;
    // Builds the element d, with the XML Schema library attribute, whose only content is one data
    // pattern of the given type and parameters.
    auto data = [&](const char* type, const char* params) {
        return std::string("<element name='d' xmlns='") + kNs + "' " + lib + "><data type='" +
               type + "'>" + params + "</data></element>";
    };
    static const char kDigits2[] = "<param name='fractionDigits'>2</param>";
    static const char kTotal3[] = "<param name='totalDigits'>3</param>";
    // Accepts any element not named x, carrying one or more attributes whose names are in no
    // namespace but the excepted nsName. The rows show an attribute in urn:p is accepted and a
    // plain 'a' is refused.
    const std::string any_but_x = std::string("<element xmlns='") + kNs +
                                  "'><anyName><except><name>x</name></except></anyName>"
                                  "<oneOrMore><attribute><anyName><except><nsName/></except>"
                                  "</anyName></attribute></oneOrMore></element>";
    const struct {
        const char* what;
        std::string schema;
        std::string instance;
        int status;          // of the compile
        int valid;           // when it compiles
        const char* message; // compile message, or summary of an invalid instance ("" none)
    } kCases[] = {
        {"fraction digits by value", data("decimal", kDigits2), "<d>12.50</d>", 0, 1, ""},
        {"fraction digits over", data("decimal", kDigits2), "<d>1.255</d>", 0, 0,
         "1:13: error: character content of element \"d\" invalid; must be a decimal meeting "
         "fractionDigits \"2\""},
        {"total digits without leading zeros", data("decimal", kTotal3), "<d>0012.0</d>", 0, 1,
         ""},
        {"total digits over", data("integer", kTotal3), "<d>-1234</d>", 0, 0,
         "1:13: error: character content of element \"d\" invalid; must be an integer meeting "
         "totalDigits \"3\""},
        {"digits on a string", data("string", kDigits2), "", -2, 0,
         "parameter 'fractionDigits' does not apply to type 'string'"},
        {"length on a decimal", data("decimal", "<param name='length'>2</param>"), "", -2, 0,
         "parameter 'length' does not apply to type 'decimal'"},
        {"enumeration", data("string", "<param name='enumeration'>a</param>"), "", -2, 0,
         "parameter 'enumeration' does not apply to type 'string'"},
        {"white space", data("token", "<param name='whiteSpace'>collapse</param>"), "", -2, 0,
         "parameter 'whiteSpace' does not apply to type 'token'"},
        {"date within its bound", data("date", "<param name='maxInclusive'>2000-01-01</param>"),
         "<d>1999-12-31</d>", 0, 1, ""},
        {"date past its bound", data("date", "<param name='maxInclusive'>2000-01-01</param>"),
         "<d>2024-06-01</d>", 0, 0,
         "1:18: error: character content of element \"d\" invalid; must be a date meeting "
         "maxInclusive \"2000-01-01\""},
        {"date-times compare in UTC",
         data("dateTime", "<param name='minExclusive'>2000-01-01T00:00:00Z</param>"),
         "<d>2000-01-01T01:00:00+02:00</d>", 0, 0,
         "1:33: error: character content of element \"d\" invalid; must be a dateTime meeting "
         "minExclusive \"2000-01-01T00:00:00Z\""},
        {"durations by value", data("duration", "<param name='maxInclusive'>P1D</param>"),
         "<d>PT23H</d>", 0, 1, ""},
        {"durations past their bound",
         data("duration", "<param name='maxInclusive'>P1D</param>"), "<d>P1DT1S</d>", 0, 0,
         "1:14: error: character content of element \"d\" invalid; must be a duration meeting "
         "maxInclusive \"P1D\""},
        {"hexBinary length in octets", data("hexBinary", "<param name='length'>2</param>"),
         "<d>0AFF</d>", 0, 1, ""},
        {"hexBinary over its length", data("hexBinary", "<param name='maxLength'>1</param>"),
         "<d>0AFF</d>", 0, 0, ""},
        {"base64Binary length in octets",
         data("base64Binary", "<param name='length'>4</param>"), "<d>AAECAw==</d>", 0, 1, ""},
        {"base64Binary under its length",
         data("base64Binary", "<param name='minLength'>5</param>"), "<d>AAECAw==</d>", 0, 0, ""},
        {"list type length in items", data("NMTOKENS", "<param name='length'>3</param>"),
         "<d> a  bb ccc </d>", 0, 1, ""},
        {"string length in characters", data("string", "<param name='length'>2</param>"),
         "<d>\xC3\xA9\xE2\x82\xAC</d>", 0, 1, ""},
        {"any name but x", any_but_x, "<y xmlns:p='urn:p' p:a='1'/>", 0, 1, ""},
        {"the excepted name", any_but_x, "<x xmlns:p='urn:p' p:a='1'/>", 0, 0, ""},
        {"attribute in no namespace", any_but_x, "<y a='1'/>", 0, 0,
         "1:1: error: attribute \"a\" not allowed"},
        {"record at the element's start",
         element_schema("<element name='a'><empty/></element>"), "<r>\n  <b/>\n</r>", 0, 0,
         "2:3: error: element \"b\" not allowed anywhere; expected element \"a\""},
        {"undefined reference", element_schema("<ref name='missing'/>"), "", -2, 0,
         "reference to undefined pattern 'missing'"},
        {"undefined reference in a definition",
         grammar_schema("<start><ref name='a'/></start><define name='a'><element name='a'>"
                        "<ref name='b'/></element></define>"),
         "", -2, 0, "reference to undefined pattern 'b'"},
    };
    // For character content, the rows expect the column just past the closing tag. For example,
    // the 12 characters of "<d>1.255</d>" give 1:13. A dateTime of 01:00 at +02:00 is 23:00 the
    // previous day in UTC, so it is not after the minExclusive bound.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        int status = 99;
        MorvaneRng* rng = compile(c.schema, &status);
        // The status is compared before anything else, so a row that compiles unexpectedly, or is
        // refused unexpectedly, shows the compiler's message.
        EXPECT_EQ(status, c.status) << morvane_last_error();
        if (!rng) {
            // For a refused row, the message column must be the exact compile message, and no
            // instance is parsed.
            EXPECT_STREQ(morvane_last_error(), c.message);
            continue;
        }
        MorvaneDocument* doc = morvane_parse_string(c.instance.data(), c.instance.size(), &status);
        // Fatal, so a broken instance in the table stops the test instead of validating a null
        // document.
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(morvane_rng_validate(rng, doc), c.valid);
        const char* summary = morvane_rng_error(rng);
        // An empty message column leaves the summary unchecked. This is how the hexBinary,
        // base64Binary and name rows are judged by verdict alone.
        if (c.message[0]) {
            EXPECT_STREQ(summary ? summary : "", c.message);
        }
        morvane_document_free(doc);
        morvane_rng_free(rng);
    }
}
