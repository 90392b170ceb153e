// Failure messages of the tree parser: each reason once, through the parse calls, with the
// byte offset, line and column the message points at.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parse_test_util.h"

using namespace parse_test;

namespace {

// One failure case holds the strict flag, the input, which may contain NUL bytes, the exact
// expected message, and the 1-based line and column.
struct Case {
    int strict;
    std::string in;
    std::string message;
    int line, column;
};

// Each case is parsed through morvane_parse_string_ex with its own options. The error text and
// position are read straight afterwards, before anything else can overwrite them.
void expect_failures(const std::vector<Case>& cases, int max_depth = 0) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // Value-initialising the options sets every field other than strict and max_depth to zero.
        MorvaneParseOptions options{};
        options.strict = c.strict;
        // max_depth goes into the options unchanged. The depth case below passes 2, and every
        // other call keeps the default argument.
        options.max_depth = max_depth;
        int status = 0;
        // Passing data and size, instead of a C string, lets inputs with embedded NUL bytes reach
        // the parser whole.
        MorvaneDocument* doc = morvane_parse_string_ex(c.in.data(), c.in.size(), &options, &status);
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(status, -2);
        // This frees any document that a wrongly succeeding parse returned, so a failing case does
        // not leak.
        morvane_document_free(doc);
        EXPECT_STREQ(morvane_last_error(), c.message.c_str());
        int line = 0, column = 0;
        morvane_last_error_position(&line, &column);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(column, c.column);
    }
}

// Every expected message begins with this prefix followed by the byte offset.
const std::string kAt = "XML parse error at byte ";

} // namespace

TEST(ParseErrorMessages, EveryLenientFailureNamesItsReason) {
    expect_failures({
        {0, "<r ", kAt + "3: malformed input: end of input inside a start tag", 1, 4},
        {0, "<r/x>", kAt + "2: malformed input: '/' not followed by '>' in a start tag", 1, 3},
        {0, "<r =1/>", kAt + "3: malformed input: unexpected '=' in a start tag", 1, 4},
        {0, "<r \x01/>", kAt + "3: malformed input: unexpected byte 0x01 in a start tag", 1, 4},
        {0, "<r a/>", kAt + "4: malformed input: attribute a without '=' and a value", 1, 5},
        {0, "<r a=1/>", kAt + "5: malformed input: value of attribute a not in quotes", 1, 6},
        {0, "<r a='1/>", kAt + "5: malformed input: end of input inside the value of attribute a",
         1, 6},
        {0, "<r><", kAt + "3: malformed input: '<' at the end of input", 1, 4},
        {0, "<r>< x</r>", kAt + "3: malformed input: '<' not followed by a name, '/', '!' or '?'",
         1, 4},
        {0, "x<r/>", kAt + "0: malformed input: text before the root element", 1, 1},
        {0, "<r/>\nx", kAt + "5: malformed input: text after the root element", 2, 1},
        {0, "<r/><s/>", kAt + "4: malformed input: second root element s", 1, 5},
        {0, "<r></>", kAt + "3: malformed input: end tag without a name", 1, 4},
        {0, "<r></r", kAt + "3: malformed input: end of input inside end tag </r>", 1, 4},
        {0, "<r></r x>", kAt + "3: malformed input: end tag </r> not closed by '>'", 1, 4},
        {0, "<r/></r>", kAt + "4: malformed input: end tag </r> matches no open element", 1, 5},
        {0, "<r>\n <a>", kAt + "8: malformed input: end of input inside element a", 2, 5},
        {0, "  ", kAt + "2: malformed input: no root element", 1, 3},
        {0, "<r><!-- x</r>", kAt + "3: malformed input: end of input inside a comment", 1, 4},
        {0, "<r><![CDATA[x</r>", kAt + "3: malformed input: end of input inside a CDATA section", 1,
         4},
        {0, "<![CDATA[x]]><r/>", kAt + "0: malformed input: CDATA section outside the root element",
         1, 1},
        {0, "<r><?pi x</r>",
         kAt + "3: malformed input: end of input inside a processing instruction", 1, 4},
        {0, "<r><? x?></r>", kAt + "3: malformed input: processing instruction without a target", 1,
         4},
        {0, "<!DOCTYPE r [<!ENTITY a 'x'>",
         kAt + "0: malformed input: end of input inside the DOCTYPE's internal subset", 1, 1},
        {0, std::string("<r>\0</r>", 8), kAt + "3: malformed input: NUL byte in the input", 1, 4},
        {0, "<!DOCTYPE q [<!ENTITY a '&b;'><!ENTITY b '&a;'>]><q>&a;</q>",
         kAt + "55: malformed input: entity 'a' refers back to itself", 1, 56},
        {0, "", kAt + "0: malformed input: no input", 1, 1},
        // the mismatch keeps its own wording, without "malformed input"
        {0, "<r></s>", kAt + "3: Opening and ending tag mismatch: expected </r>, got </s>", 1, 4},
        {0, "<p:r></s:r:x>", kAt + "5: Opening and ending tag mismatch: expected </r>, got </r:x>",
         1, 6},
    });
}

TEST(ParseErrorMessages, EveryStrictFailureNamesItsReason) {
    expect_failures({
        {1, "<r a='1'b='2'/>", kAt + "8: malformed input: attributes not separated by white space",
         1, 9},
        {1, "<r a='<'/>", kAt + "6: malformed input: '<' in the value of attribute a", 1, 7},
        {1, "<r a='1' a='2'/>",
         kAt + "9: malformed input: attribute a given twice in one start tag", 1, 10},
        {1, "<r xmlns:p='u' xmlns:p='v'/>",
         kAt + "15: malformed input: attribute xmlns:p given twice in one start tag", 1, 16},
        {1, "<r xmlns:p=''/>",
         kAt + "12: malformed input: namespace prefix p bound to an empty name", 1, 13},
        {1, "<r xmlns:xml='urn:x'/>",
         kAt + "0: malformed input: declaration of 'xml' misuses a reserved prefix or "
               "namespace name",
         1, 1},
        {1, "<r xmlns:a:b='u'/>", kAt + "0: malformed input: namespace prefix 'a:b' holds a colon",
         1, 1},
        {1, "<r xmlns:p='u' xmlns:q='u' p:a='1' q:a='2'/>",
         kAt + "0: malformed input: attribute q:a has the namespace and local name of another", 1,
         1},
        {1, "<r>&#1;</r>",
         kAt + "3: malformed input: character reference to U+0001, which XML 1.0 does not "
               "allow",
         1, 4},
        {1, "<r>&#x110000;</r>", kAt + "3: malformed input: character reference beyond U+10FFFF", 1,
         4},
        {1, "<r>a & b</r>", kAt + "5: malformed input: '&' begins no complete reference", 1, 6},
        {1, "<r>&e;</r>", kAt + "3: malformed input: reference to undeclared entity 'e'", 1, 4},
        {1, "<r>]]></r>", kAt + "3: malformed input: ']]>' in character data", 1, 4},
        {1, "<r>\x01</r>", kAt + "3: malformed input: character U+0001 is not allowed in XML 1.0",
         1, 4},
        {1, "<r>\xC3</r>", kAt + "3: malformed input: byte 0xC3 begins no valid UTF-8 sequence", 1,
         4},
        {1, "<r><!x></r>",
         kAt + "3: malformed input: '<!' begins no comment, CDATA section or DOCTYPE", 1, 4},
        {1, "<r><!-- a -- b --></r>", kAt + "3: malformed input: '--' inside a comment", 1, 4},
        {1, "<r><!-- a ---></r>", kAt + "3: malformed input: comment ends with '-' before '-->'", 1,
         4},
        {1, "<r/><!DOCTYPE r>", kAt + "4: malformed input: DOCTYPE after the root element", 1, 5},
        {1, "<!DOCTYPE r><!DOCTYPE r><r/>", kAt + "12: malformed input: second DOCTYPE", 1, 13},
        {1, "<!DOCTYPE><r/>", kAt + "0: malformed input: DOCTYPE without a root element name", 1,
         1},
        {1, "<!DOCTYPE r SYSTEM x><r/>",
         kAt + "19: malformed input: DOCTYPE identifier not in quotes", 1, 20},
        {1, "<!DOCTYPE r SYSTEM'x'><r/>",
         kAt + "18: malformed input: no white space before a DOCTYPE identifier", 1, 19},
        {1, "<!DOCTYPE r FOO><r/>",
         kAt + "12: malformed input: DOCTYPE name followed by something other than SYSTEM, "
               "PUBLIC, '[' or '>'",
         1, 13},
        {1, "<!DOCTYPE r [] x><r/>", kAt + "15: malformed input: DOCTYPE not closed by '>'", 1, 16},
        {1, "<!DOCTYPE r [<!FOO>]><r/>",
         kAt + "13: malformed input: internal DTD subset: markup declaration expected", 1, 14},
        {1, "<!DOCTYPE r [<?pi x ]><r/>",
         kAt + "18: malformed input: internal DTD subset: processing instruction without its "
               "closing '?>'",
         1, 19},
        {1, "<r><?pi'x'?></r>",
         kAt + "7: malformed input: no white space after processing instruction target pi", 1, 8},
        {1, "<r><?XmL x?></r>",
         kAt + "3: malformed input: processing instruction target XmL is reserved", 1, 4},
        {1, "<r/><?xml version='1.0'?>",
         kAt + "4: malformed input: XML declaration not at the start of the document", 1, 5},
        {1, "<?xml version='1.0'encoding='UTF-8'?><r/>",
         kAt + "19: malformed input: no white space between the XML declaration's settings", 1, 20},
        {1, "<?xml version?><r/>", kAt + "13: malformed input: XML declaration setting without '='",
         1, 14},
        {1, "<?xml version=1.0?><r/>",
         kAt + "14: malformed input: XML declaration value not in quotes", 1, 15},
        {1, "<?xml version='1.0?><r/>",
         kAt + "15: malformed input: XML declaration value without its closing quote", 1, 16},
        {1, "<?xml version='2.0'?><r/>",
         kAt + "15: malformed input: version '2.0' is not of the form 1.n", 1, 16},
        {1, "<?xml encoding='UTF-8' version='1.0'?><r/>",
         kAt + "16: malformed input: encoding must follow the version in the XML declaration", 1,
         17},
        {1, "<?xml standalone='yes'?><r/>",
         kAt + "6: malformed input: version must come first in the XML declaration", 1, 7},
        {1, "<?xml version='1.0' encoding='8bit'?><r/>",
         kAt + "30: malformed input: '8bit' is not an encoding name", 1, 31},
        {1, "<?xml version='1.0' standalone='maybe'?><r/>",
         kAt + "32: malformed input: standalone is 'maybe', not 'yes' or 'no'", 1, 33},
        {1, "<?xml version='1.0' foo='x'?><r/>",
         kAt + "20: malformed input: unknown setting 'foo' in the XML declaration", 1, 21},
        {1, "<?xml ?><r/>", kAt + "0: malformed input: XML declaration without a version", 1, 1},
        {1, "<?xml version='1.0' encoding='UTF-16'?><r/>",
         kAt + "30: malformed input: encoding declared as UTF-16 but the bytes are not UTF-16", 1,
         31},
        {1, "\xEF\xBB\xBF<?xml version='1.0' encoding='latin1'?><r/>",
         kAt + "33: malformed input: encoding declared as latin1 but the bytes are UTF-8 with a "
               "byte-order mark",
         1, 34},
        // strict mode compares and names qualified names
        {1, "<x:a></a>", kAt + "5: Opening and ending tag mismatch: expected </x:a>, got </a>", 1,
         6},
    });
}

// A limit is no fault of the document: the message says "limit reached", which limit, and
// the setting that raises it where there is one.
TEST(ParseErrorMessages, LimitsNameWhatPassedThem) {
    expect_failures({{0, "<a>\n<b><c/><c></c></b></a>",
                      kAt + "11: limit reached: element c opens nesting depth 3, past the limit "
                            "of 2; morvane_set_max_depth() or MorvaneParseOptions.max_depth "
                            "raises it",
                      2, 8}},
                    2);
    // l0 is three bytes and each later entity holds ten references to the one before it. So &l9;
    // would expand to 3 × 10^9 bytes, far past the budget.
    std::string laughs = "<!DOCTYPE l [<!ENTITY l0 'lol'>";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "'>";
    }
    laughs += "]><l>&l9;</l>";
    // The input ends with the 8 bytes "&l9;</l>", so at is the offset of the &l9; reference where
    // the budget is passed.
    const std::size_t at = laughs.size() - 8;
    // The budget mirrors the note: 8 bytes per input byte plus 1 MiB (1 << 20).
    const std::size_t budget = 8 * laughs.size() + (1u << 20);
    const std::string note = "the limit for an input of this size (8 bytes per input byte plus "
                             "1 MiB; no setting raises it)";
    // entities nested 65 deep in content, each replacement text holding markup
    std::string nested = "<!DOCTYPE r [<!ENTITY e0 '<x/>'>";
    // Each e_i holds an element and a reference to e_{i-1}. Expanding &e65; therefore nests 66
    // references, past the fixed limit of 64.
    for (int i = 1; i <= 65; ++i)
        nested += "<!ENTITY e" + std::to_string(i) + " '<x/>&e" + std::to_string(i - 1) + ";'>";
    nested += "]><r>&e65;</r>";
    // parameter entities nested 20 deep
    std::string pe = "<!DOCTYPE r [";
    // Each p_i refers to the next one, so expanding %p0; passes 16 levels of parameter entities
    // before it gets anywhere near p20, which is never declared.
    for (int i = 0; i < 20; ++i)
        pe += "<!ENTITY % p" + std::to_string(i) + " '%p" + std::to_string(i + 1) + ";'>";
    pe += "%p0;]><r/>";
    // The expansion budget applies the same way whether strict is off or on.
    for (int strict : {0, 1}) {
        expect_failures({{strict, laughs,
                          kAt + std::to_string(at) + ": limit reached: entity expansion passes " +
                              std::to_string(budget) + " bytes, " + note,
                          1, static_cast<int>(at) + 1}});
    }
    // The input ends with the 9 bytes "&e65;</r>", so the error offset is that reference and the
    // column is one more.
    expect_failures({{0, nested,
                      kAt + std::to_string(nested.size() - 9) +
                          ": limit reached: entity references nested more than 64 deep (a fixed "
                          "limit)",
                      1, static_cast<int>(nested.size()) - 8}});
    int status = 0;
    // Only part of the message is checked here, so its offset and position are left unchecked.
    DocPtr doc = parse_xml(pe, &status);
    EXPECT_FALSE(doc);
    const std::string message = morvane_last_error();
    EXPECT_NE(message.find(": limit reached: internal subset: parameter entities nested more "
                           "than 16 deep (no setting raises it)"),
              std::string::npos)
        << message;
    // a loop of references is a fault of the document, not a limit
    expect_failures({{0, "<!DOCTYPE q [<!ENTITY a '&b;'><!ENTITY b '&a;'>]><q>&a;</q>",
                      kAt + "55: malformed input: entity 'a' refers back to itself", 1, 56}});
}
