// DTD validation through morvane_dtd_validate: every message with the element it names, the
// content-model matcher, the verdict cache, non-ASCII names, the error record, and documents
// deep or wide enough to break a recursive walk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/leak_check.h"
#include "validate/dtd/dtd_validate.h"

namespace {

struct Outcome {
    int result = -2;
    std::string message; // without the line
    std::string element;
    int line = 0; // from the message's " (line N)", 0 when it has none
};

// Validates `doc_text` against the DTD of its own DOCTYPE.
Outcome validate_text(const std::string& doc_text) {
    Outcome o;
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(doc_text.data(), doc_text.size(), &status);
    EXPECT_NE(doc, nullptr) << "status " << status << " for " << doc_text;
    if (!doc) return o;
    MorvaneDtdError error{};
    o.result = morvane_dtd_validate(doc, morvane_document_get_dtd(doc), &error);
    if (error.message) o.message = error.message;
    const std::size_t at = o.message.rfind(" (line ");
    if (at != std::string::npos && o.message.back() == ')') {
        o.line = std::atoi(o.message.c_str() + at + 7);
        o.message.resize(at);
    }
    if (error.element) o.element = error.element;
    EXPECT_EQ(error.reserved, 0u);
    morvane_dtd_error_free(&error);
    morvane_document_free(doc);
    return o;
}

std::string numbered(const char* prefix, uint64_t n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

// Declarations of the names a test's documents use but do not declare themselves: a name's
// first declaration counts, so these go after the test's own.
std::string declared_any(std::initializer_list<std::string> names) {
    std::string s;
    for (const std::string& n : names) s += "<!ELEMENT " + n + " ANY>";
    return s;
}

std::string declared_empty(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += "<!ELEMENT " + n + " EMPTY>";
    return s;
}

TEST(DtdValidate, EachMessageNamesTheElementWhereItWasFound) {
    const std::string kLong(300, 'e');
    static const struct {
        std::string subset, body, message, element;
    } kCases[] = {
        {"<!ELEMENT r EMPTY>", "<r><a/></r>", "Element declared EMPTY has element children", "r"},
        {"<!ELEMENT r EMPTY>", "<r>x</r>", "Element declared EMPTY has character content", "r"},
        {"<!ELEMENT r (a)>", "<r>t<a/></r>", "Element content model does not allow character data",
         "r"},
        {"<!ELEMENT r (a)>", "<r><![CDATA[t]]><a/></r>",
         "Element content model does not allow character data", "r"},
        {"<!ELEMENT r (a,b)>", "<r><a/><b/><b/></r>",
         "Element 'r' has 3 child(ren) but the content model accepts 2", "r"},
        {"<!ELEMENT r (a,(b c))>", "<r><a/></r>", "Content model of 'r' expected ')'", "r"},
        {"<!ELEMENT r (a|#FOO)>", "<r><a/></r>",
         "Content model of 'r' mixes #PCDATA with element content", "r"},
        {"<!ELEMENT r (a,,b)>", "<r><a/></r>", "Content model of 'r' expected a name", "r"},
        {"<!ELEMENT r (a,b)>", "<r><a/></r>", "Element 'r' content model requires 'b'", "r"},
        {"<!ELEMENT r (b,a+)>", "<r><b/></r>", "Element 'r' content model requires one or more 'a'",
         "r"},
        {"<!ELEMENT r (#PCDATA)>", "<r>t<a/></r>",
         "Element 'r' mixed content model allows no element children", "r"},
        {"<!ELEMENT r (#PCDATA|a)*>", "<r><a/><b/></r>",
         "Element 'r' child 'b' is not allowed by the mixed content model", "r"},
        {"<!ATTLIST r x CDATA #REQUIRED>", "<r/>", "Element 'r' missing #REQUIRED attribute 'x'",
         "r"},
        {"<!ATTLIST r x CDATA #FIXED 'v'>", "<r x='w'/>",
         "Attribute 'x' has #FIXED value 'v' but document has 'w'", "r"},
        {"<!ATTLIST a i ID #IMPLIED>", "<r><a i='k'/><a i='k'/></r>", "Duplicate ID value 'k'",
         "a"},
        {"<!ATTLIST r x NMTOKEN #IMPLIED>", "<r x=''/>", "Attribute 'x' is not a valid NMTOKEN",
         "r"},
        {"<!ATTLIST r x NMTOKENS #IMPLIED>", "<r x='a b!'/>",
         "Attribute 'x' contains an invalid NMTOKENS token", "r"},
        // token lists hold at least one token, separated by spaces only (a tab can come only
        // from a character reference, normalization having made the others spaces)
        {"<!ATTLIST r x NMTOKENS #IMPLIED>", "<r x=''/>",
         "Attribute 'x' contains an invalid NMTOKENS token", "r"},
        {"<!ATTLIST r x NMTOKENS #IMPLIED>", "<r x='a&#9;b'/>",
         "Attribute 'x' contains an invalid NMTOKENS token", "r"},
        {"<!ATTLIST r x ENTITIES #IMPLIED>", "<r x=''/>", "Attribute 'x' names no entity", "r"},
        {"<!ATTLIST a refs IDREFS #IMPLIED>", "<r><a refs=''/></r>",
         "IDREFS attribute 'refs' holds no reference", "a"},
        {"<!ELEMENT r EMPTY>", "<r><!--c--></r>",
         "Element declared EMPTY has content (white space, a comment, a processing instruction "
         "or a CDATA section)",
         "r"},
        {"<!ELEMENT r (a)>", "<r><![CDATA[ ]]><a/></r>",
         "Element content model does not allow a CDATA section", "r"},
        {"<!ATTLIST r x (a|b) #IMPLIED>", "<r x='c'/>",
         "Attribute 'x' value 'c' is not in enumerated type a|b", "r"},
        {"<!ATTLIST r x ENTITY #IMPLIED>", "<r x='" + kLong + "'/>",
         "ENTITY name too long in attribute 'x'", "r"},
        {"<!ATTLIST r x ENTITY #IMPLIED>", "<r x='nope'/>",
         "Attribute 'x' references undeclared entity 'nope'", "r"},
        {"<!ENTITY p 'text'><!ATTLIST r x ENTITIES #IMPLIED>", "<r x='p'/>",
         "Attribute 'x' references parsed entity 'p' (must be unparsed / have NDATA)", "r"},
        {"<!ENTITY u SYSTEM 'u.bin' NDATA gif><!ATTLIST r x ENTITY #IMPLIED>", "<r x='u'/>",
         "Entity 'u' references undeclared notation 'gif'", "r"},
        {"<!ATTLIST a ref IDREF #IMPLIED>", "<r><a ref='zz'/></r>",
         "IDREF 'zz' does not resolve to any ID", "a"},
        {"<!ATTLIST a i ID #IMPLIED refs IDREFS #IMPLIED>", "<r><a i='k' refs='k zz'/></r>",
         "IDREFS token 'zz' does not resolve to any ID", "a"},
        // references are resolved only after every element passed: the duplicate comes first
        {"<!ATTLIST a i ID #IMPLIED ref IDREF #IMPLIED>",
         "<r><a ref='zz'/><a i='k'/><a i='k'/></r>", "Duplicate ID value 'k'", "a"},
        {"<!ELEMENT p:r (p:a)>", "<p:r xmlns:p='urn:p'><p:b/></p:r>",
         "Element 'p:r' content model requires 'p:a'", "p:r"},
    };
    for (const auto& c : kCases) {
        const std::string root = c.body.substr(1, c.body.find_first_of(" />") - 1);
        const std::string text = "<!DOCTYPE " + root + " [" + c.subset +
                                 declared_any({"r", "a", "p:r", "p:b"}) + "]>\n" + c.body;
        SCOPED_TRACE(text.substr(0, 120));
        Outcome o = validate_text(text);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.message, c.message);
        EXPECT_EQ(o.element, c.element);
        EXPECT_EQ(o.line, 2);
    }
}

TEST(DtdValidate, ValidDocumentsPass) {
    static const char* const kDocs[] = {
        // a document whose attributes and IDs all resolve
        "<!DOCTYPE r [<!ELEMENT r (a*)><!ELEMENT a EMPTY>"
        "<!ATTLIST a i ID #REQUIRED ref IDREF #IMPLIED t (x|y) 'x' n NMTOKENS #IMPLIED>]>"
        "<r><a i='k1' ref='k2' n=' a  '/><a i='k2' ref='k1' t='y' n='a b.c'/></r>",
        // IDREF may point forward; empty ID values are not recorded
        "<!DOCTYPE r [<!ELEMENT r ANY><!ELEMENT a EMPTY>"
        "<!ATTLIST a i ID #IMPLIED refs IDREFS #IMPLIED>]>"
        "<r><a refs='z y'/><a i='z'/><a i='y'/><a i=''/><a i=''/></r>",
        // unparsed entity with a declared notation
        "<!DOCTYPE r [<!ELEMENT r EMPTY><!NOTATION gif SYSTEM 'gif'>"
        "<!ENTITY u SYSTEM 'u.bin' NDATA gif>"
        "<!ATTLIST r x ENTITIES #IMPLIED>]><r x='u u'/>",
        // namespace declarations need no declaration
        ("<!DOCTYPE r [<!ELEMENT r (a)><!ELEMENT a ANY><!ATTLIST a q CDATA #IMPLIED>]>"
         "<r xmlns='urn:x'><a xmlns:p='urn:p' q='1'>text<a/></a></r>"),
        // an enumeration of one value, written with blanks
        "<!DOCTYPE r [<!ELEMENT r EMPTY><!ATTLIST r x ( only ) #IMPLIED>]><r x='only'/>",
        // ANY takes any declared element
        "<!DOCTYPE r [<!ELEMENT r ANY><!ELEMENT a EMPTY><!ELEMENT b EMPTY>]><r>t<a/>u<b/></r>",
    };
    for (const char* d : kDocs) {
        SCOPED_TRACE(d);
        Outcome o = validate_text(d);
        EXPECT_EQ(o.result, 1) << o.message;
    }
}

// The matcher: a model and the names of the children, the verdict.
TEST(DtdValidate, ContentModelMatcher) {
    static const struct {
        const char* model;
        std::vector<std::string> children;
        const char* want; // "" = valid
    } kCases[] = {
        {"(a,b)", {}, "Element 'r' content model requires 'a'"},
        {"(a,b)", {"a", "b", "b"}, "Element 'r' has 3 child(ren) but the content model accepts 2"},
        {"(a|b)*", {"b", "a", "b"}, ""},
        {"(a,(b,c)?)", {"a"}, ""},
        {"((a|b)*,c)", {"a", "b", "c"}, ""},
        {"((a,b)|c)", {"c"}, ""},
        {"(#PCDATA|a)*",
         {"a", "b"},
         "Element 'r' child 'b' is not allowed by the mixed content model"},
        {"(#PCDATA)", {"a"}, "Element 'r' mixed content model allows no element children"},
        {"(a,b)?", {}, ""},
        {"(a+)", {}, "Element 'r' content model requires one or more 'a'"},
        {"(a*,b)", {"a", "a", "b"}, ""},
        {"(a,b)+", {"a", "b", "a", "b"}, ""},
        {"(a,b)*", {"a", "b", "a"}, "Element 'r' has 3 child(ren) but the content model accepts 2"},
        {"( a , b ? , c * )", {"a", "c", "c"}, ""},
        {"((a?)*)", {"a", "a"}, ""}, // a repeated group that may match nothing ends
        {"(a|b|c)", {"c"}, ""},
        {"(a|b)", {"d"}, "Element 'r' content model requires 'b'"},
        {"(averyveryveryveryveryveryveryveryveryveryveryveryveryveryverylongname1)",
         {"averyveryveryveryveryveryveryveryveryveryveryveryveryveryverylongname2"},
         "Element 'r' content model requires "
         "'averyveryveryveryveryveryveryveryveryveryveryveryveryveryverylongname1'"},
    };
    for (const auto& c : kCases) {
        std::string body = "<r>";
        for (const std::string& n : c.children) body += "<" + n + "/>";
        body += "</r>";
        const std::string text = std::string("<!DOCTYPE r [<!ELEMENT r ") + c.model + ">" +
                                 declared_empty(c.children) + "]>" + body;
        SCOPED_TRACE(text);
        Outcome o = validate_text(text);
        EXPECT_EQ(o.result, c.want[0] ? 0 : 1);
        EXPECT_EQ(o.message, c.want);
    }
}

// What a document's DOCTYPE promises: every element and attribute declared, the root named as
// the DOCTYPE says, and an external subset that the caller has to add since the parser reads
// none. A DTD of the caller's own making stands alone and is not compared with the DOCTYPE.
TEST(DtdValidate, DeclarationsRootNameAndExternalSubset) {
    enum Origin { own, own_with_subset, made };
    static const struct {
        const char* doc;
        Origin origin;
        const char* dtd; // the external subset added, or the DTD made
        int want;
        const char* message;
        const char* element;
    } kCases[] = {
        {"<!DOCTYPE library SYSTEM 'lib.dtd'><library><bogus/></library>", own, "", 0,
         "external DTD subset 'lib.dtd' was not loaded; the document cannot be validated",
         "library"},
        {"<!DOCTYPE library SYSTEM 'lib.dtd' [<!ELEMENT bogus EMPTY>]><library><bogus/></library>",
         own, "", 0,
         "external DTD subset 'lib.dtd' was not loaded; the document cannot be validated",
         "library"},
        {"<!DOCTYPE library SYSTEM 'lib.dtd'><library><bogus/></library>", own_with_subset,
         "<!ELEMENT library (book+)><!ELEMENT book EMPTY>", 0,
         "Element 'library' content model requires one or more 'book'", "library"},
        {"<!DOCTYPE library SYSTEM 'lib.dtd'><library><book/></library>", own_with_subset,
         "<!ELEMENT library (book+)><!ELEMENT book EMPTY>", 1, "", ""},
        // an empty subset is an answer too: it declares nothing
        {"<!DOCTYPE r SYSTEM 'r.dtd' [<!ELEMENT r EMPTY>]><r/>", own_with_subset, "", 1, "", ""},
        {"<!DOCTYPE a [<!ELEMENT a ANY>]><a><c/></a>", own, "", 0, "No declaration for element 'c'",
         "c"},
        {"<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b EMPTY>]><a><b/><c/></a>", own, "", 0,
         "Element 'a' has 2 child(ren) but the content model accepts 1", "a"},
        {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a z='1'/>", own, "", 0,
         "No declaration for attribute 'z' of element 'a'", "a"},
        {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a xml:lang='en'/>", own, "", 0,
         "No declaration for attribute 'xml:lang' of element 'a'", "a"},
        {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a xmlns='urn:a' xmlns:p='urn:p'/>", own, "", 1, "", ""},
        {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ELEMENT z EMPTY>]><z/>", own, "", 0,
         "Root element 'z' does not match the DOCTYPE name 'a'", "z"},
        {"<!DOCTYPE p:a [<!ELEMENT p:a EMPTY>]><p:a xmlns:p='urn:p'/>", own, "", 1, "", ""},
        // no DOCTYPE: the document's DTD is empty and declares not even the root
        {"<r/>", own, "", 0, "No declaration for element 'r'", "r"},
        // a DTD made apart has no name to compare
        {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><z/>", made, "<!ELEMENT z EMPTY>", 1, "", ""},
        {"<!DOCTYPE a SYSTEM 'a.dtd'><z/>", made, "<!ELEMENT z EMPTY>", 1, "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.doc);
        int status = 0;
        MorvaneDocument* doc = morvane_parse_string(c.doc, std::strlen(c.doc), &status);
        ASSERT_NE(doc, nullptr) << status;
        MorvaneDtd* own_dtd = morvane_document_get_dtd(doc);
        MorvaneDtd* made_dtd = nullptr;
        if (c.origin == own_with_subset)
            morvane_dtd_parse_external_subset(own_dtd, c.dtd, std::strlen(c.dtd));
        if (c.origin == made) made_dtd = morvane_dtd_parse(c.dtd, std::strlen(c.dtd));
        MorvaneDtdError error{};
        EXPECT_EQ(morvane_dtd_validate(doc, made_dtd ? made_dtd : own_dtd, &error), c.want);
        EXPECT_EQ(std::string(error.message ? error.message : ""),
                  c.message[0] ? std::string(c.message) + " (line 1)" : "");
        EXPECT_STREQ(error.element ? error.element : "", c.element);
        morvane_dtd_error_free(&error);
        morvane_dtd_free(made_dtd);
        morvane_document_free(doc);
    }

    // the line is the element's own
    Outcome o = validate_text("<!DOCTYPE r [<!ELEMENT r ANY><!ELEMENT a EMPTY>\n"
                              "<!ATTLIST a i ID #IMPLIED>]>\n<r>\n<a i='x'/>\n\n<a i='x'/></r>");
    EXPECT_EQ(o.message, "Duplicate ID value 'x'");
    EXPECT_EQ(o.line, 6);
}

// Models that nest repeated groups or are not deterministic, and wide choices of names: the
// verdicts and messages are those of the greedy pass, which keeps the first alternative that
// matches and never gives back what a particle consumed.
TEST(DtdValidate, GreedyVerdictsOfNestedAndWideModels) {
    std::string nested20 = "a";
    for (int i = 0; i < 20; ++i) nested20 = "(" + nested20 + ")*";
    static const std::string kWide = "(e0|e1|e2|e3|e4|e5|e6|e7|e8|e9)";
    const struct {
        std::string model;
        std::vector<std::string> children;
        const char* want; // "" = valid
    } kCases[] = {
        {"(a*,a)", {"a", "a"}, "Element 'r' content model requires 'a'"},
        {"((a,b)|(a,c))", {"a", "c"}, ""},
        {"((a,b)|(a,c))", {"a", "d"}, "Element 'r' content model requires 'c'"},
        {"((((a)*)*)*)",
         {"a", "a", "a", "b"},
         "Element 'r' has 4 child(ren) but the content model accepts 3"},
        {nested20,
         {"a", "a", "a", "b"},
         "Element 'r' has 4 child(ren) but the content model accepts 3"},
        {"(" + nested20 + ",b)", {"a", "a", "a", "b"}, ""},
        {"((a,b)*,a)", {"a", "b", "a"}, ""},
        {"((a|b)+,(c|d)*,e)", {"b", "a", "d", "c", "e"}, ""},
        {"((a|b)+,(c|d)*,e)", {"b", "a", "d", "c"}, "Element 'r' content model requires 'e'"},
        {"((a?,b?)*,c)", {"a", "b", "b", "a", "c"}, ""},
        {"((a,b?)+,c?)", {"a", "a", "b", "c"}, ""},
        {"((a,b)+,c)", {"a", "b", "a", "c"}, "Element 'r' content model requires 'c'"},
        {kWide + "*",
         {"e3", "e9", "x"},
         "Element 'r' has 3 child(ren) but the content model accepts 2"},
        {kWide, {"x"}, "Element 'r' content model requires 'e9'"},
        {kWide + "+", {}, "Element 'r' content model requires 'e9'"},
        {"(" + kWide + "+,f)", {"e0", "e0", "g"}, "Element 'r' content model requires 'f'"},
        // an optional alternative matches before a later one that names the child
        {"(a|b|c|d|e|f|g|h?|i)",
         {"i"},
         "Element 'r' has 1 child(ren) but the content model accepts 0"},
        {"(a|b|c|d|e|f|g|h*|i)",
         {"h", "h", "i"},
         "Element 'r' has 3 child(ren) but the content model accepts 2"},
        // a name listed twice: the first alternative takes it, once
        {"(a|b|c|d|e|f|g|a+)",
         {"a", "a"},
         "Element 'r' has 2 child(ren) but the content model accepts 1"},
        {"(a|b|c|d|e|f|g|(h,i))", {"h", "i"}, ""},
        {"(a|b|c|d|e|f|g|(h,i))", {"h", "j"}, "Element 'r' content model requires 'i'"},
    };
    for (const auto& c : kCases) {
        std::string body = "<r>";
        for (const std::string& n : c.children) body += "<" + n + "/>";
        body += "</r>";
        const std::string text =
            "<!DOCTYPE r [<!ELEMENT r " + c.model + ">" + declared_empty(c.children) + "]>" + body;
        SCOPED_TRACE(text);
        Outcome o = validate_text(text);
        EXPECT_EQ(o.result, c.want[0] ? 0 : 1);
        EXPECT_EQ(o.message, c.want);
    }
}

// The steps of one match over `count` children: `count - 1` a's and a b, against `nesting`
// starred groups around a, as a document's own DOCTYPE may write them.
uint64_t nested_star_steps(int nesting, std::size_t count) {
    std::string model = "a";
    for (int i = 0; i < nesting; ++i) model = "(" + model + ")*";
    morvane::Vector<std::string_view> children(count, "a");
    children.back() = "b";
    uint64_t steps = 0;
    const morvane::validate::ModelVerdict v =
        morvane::validate::dtd_check_children(model, "r", children, &steps);
    EXPECT_FALSE(v.valid);
    EXPECT_EQ(std::string(v.message), "Element 'r' has " + std::to_string(count) +
                                          " child(ren) but the content model accepts " +
                                          std::to_string(count - 1));
    return steps;
}

// A starred group that has consumed the last child it can is tried once more, and so is every
// starred group inside it: the work must grow with the nesting and the children, not double
// with each level.
TEST(DtdValidate, NestedRepeatedGroupsMatchInLinearSteps) {
    const uint64_t shallow = nested_star_steps(20, 1000);
    const uint64_t deep = nested_star_steps(200, 1000);
    const uint64_t wide = nested_star_steps(20, 100000);
    RecordProperty("steps_20_1000", std::to_string(shallow));
    RecordProperty("steps_200_1000", std::to_string(deep));
    RecordProperty("steps_20_100000", std::to_string(wide));
    EXPECT_LE(deep, shallow * 12) << shallow << " -> " << deep;
    EXPECT_LE(wide, shallow * 120) << shallow << " -> " << wide;

    // a choice of many names costs about the same per child as a choice of a few
    auto choice_steps = [](int names, std::size_t count) {
        std::string model = "(";
        for (int i = 0; i < names; ++i) model += numbered(i ? "|e" : "e", i);
        model += ")*";
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < count; ++i) texts.push_back(numbered("e", (i * 7919) % names));
        morvane::Vector<std::string_view> children(texts.begin(), texts.end());
        uint64_t steps = 0;
        EXPECT_TRUE(morvane::validate::dtd_check_children(model, "r", children, &steps).valid);
        return steps;
    };
    const uint64_t few = choice_steps(10, 10000);
    const uint64_t many = choice_steps(2000, 10000);
    EXPECT_LE(many, few * 2) << few << " -> " << many;
}

// XML 1.0 "Element Valid": an element declared EMPTY has no content at all, not even a
// comment, a processing instruction, white space or an empty CDATA section.
TEST(DtdValidate, EmptyElementsTakeNoContentAtAll) {
    static const struct {
        const char* body;
        int want;
    } kCases[] = {{"<r/>", 1},
                  {"<r></r>", 1},
                  {"<r><!--c--></r>", 0},
                  {"<r> \n\t</r>", 0},
                  {"<r><?pi x?></r>", 0},
                  {"<r><![CDATA[]]></r>", 0},
                  {"<r>x</r>", 0},
                  {"<r><!--c-->x</r>", 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(validate_text(std::string("<!DOCTYPE r [<!ELEMENT r EMPTY>]>") + c.body).result,
                  c.want);
    }
}

uint32_t fnv1a_names(const std::vector<std::string>& names) {
    uint32_t h = 2166136261u;
    for (const std::string& n : names) {
        for (unsigned char c : n) h = (h ^ c) * 16777619u;
        h = (h ^ ',') * 16777619u;
    }
    return h;
}

// Two lists of child names with the same count and the same FNV-1a hash, one allowed by the
// model and one not: each gets its own verdict, in either order.
TEST(DtdValidate, VerdictCacheComparesTheNamesThemselves) {
    const int kAllowed = 512;
    std::string model = "(";
    for (int i = 0; i < kAllowed; ++i) model += numbered(i ? "|n" : "n", i);
    model += ")*";
    std::unordered_map<uint32_t, std::vector<std::string>> valid;
    for (int i = 0; i < kAllowed; ++i)
        for (int j = 0; j < kAllowed; ++j) {
            std::vector<std::string> names{numbered("n", i), numbered("n", j)};
            valid.emplace(fnv1a_names(names), names);
        }
    std::mt19937 rng(7);
    std::vector<std::string> good, bad;
    for (int tries = 0; tries < 4000000 && bad.empty(); ++tries) {
        std::vector<std::string> names{numbered("x", rng()), numbered("y", rng())};
        auto it = valid.find(fnv1a_names(names));
        if (it != valid.end()) {
            good = it->second;
            bad = names;
        }
    }
    ASSERT_FALSE(bad.empty()) << "no colliding list found";
    ASSERT_EQ(fnv1a_names(good), fnv1a_names(bad));
    auto child = [](const std::vector<std::string>& names) {
        std::string s = "<c><";
        s += names[0];
        s += "/><";
        s += names[1];
        s += "/></c>";
        return s;
    };
    std::vector<std::string> names = good;
    names.insert(names.end(), bad.begin(), bad.end());
    const std::string subset =
        "<!DOCTYPE r [<!ELEMENT r ANY><!ELEMENT c " + model + ">" + declared_empty(names) + "]>";
    Outcome first_good = validate_text(subset + "<r>" + child(good) + child(bad) + "</r>");
    EXPECT_EQ(first_good.result, 0);
    EXPECT_EQ(first_good.message, "Element 'c' has 2 child(ren) but the content model accepts 0");
    Outcome first_bad = validate_text(subset + "<r>" + child(bad) + child(good) + "</r>");
    EXPECT_EQ(first_bad.result, 0);
    Outcome only_good = validate_text(subset + "<r>" + child(good) + child(good) + "</r>");
    EXPECT_EQ(only_good.result, 1) << only_good.message;
}

TEST(DtdValidate, NonAsciiNamesAreNames) {
    EXPECT_EQ(validate_text("<!DOCTYPE r [<!ELEMENT r (café)><!ELEMENT café EMPTY>]><r><café/></r>")
                  .result,
              1);
    EXPECT_EQ(validate_text("<!DOCTYPE r [<!ELEMENT r (café+)>]><r><café/><cafè/></r>").message,
              "Element 'r' has 2 child(ren) but the content model accepts 1");
    EXPECT_EQ(
        validate_text("<!DOCTYPE r [<!ELEMENT r EMPTY><!ATTLIST r x NMTOKEN #IMPLIED>]><r x='é1'/>")
            .result,
        1);
    EXPECT_EQ(
        validate_text(
            "<!DOCTYPE r [<!ELEMENT r EMPTY><!ATTLIST r x NMTOKENS #IMPLIED>]><r x='日本 é1'/>")
            .result,
        1);
}

TEST(DtdValidate, ErrorRecordAndNullArguments) {
    MorvaneDtdError error{};
    error.reserved = 99;
    EXPECT_EQ(morvane_dtd_validate(nullptr, nullptr, &error), -1);
    ASSERT_NE(error.message, nullptr);
    EXPECT_STREQ(error.message, "NULL document or DTD passed to morvane_dtd_validate");
    EXPECT_EQ(error.element, nullptr);
    EXPECT_EQ(error.reserved, 0u);
    morvane_dtd_error_free(&error);
    EXPECT_EQ(error.message, nullptr);
    EXPECT_EQ(error.element, nullptr);
    morvane_dtd_error_free(nullptr);

    const char kDtd[] = "<!ELEMENT r (a)>";
    MorvaneDtd* dtd = morvane_dtd_parse(kDtd, sizeof kDtd - 1);
    ASSERT_NE(dtd, nullptr);
    EXPECT_EQ(morvane_dtd_validate(nullptr, dtd, nullptr), -1);
    MorvaneDocument* empty = morvane_document_create();
    EXPECT_EQ(morvane_dtd_validate(empty, nullptr, nullptr), -1);
    EXPECT_EQ(morvane_dtd_validate(empty, dtd, nullptr), 1); // no root
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string("<r><b/></r>", 11, &status);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(morvane_dtd_validate(doc, dtd, nullptr), 0); // no record: verdict only
    EXPECT_EQ(morvane_dtd_validate(doc, dtd, &error), 0);
    EXPECT_STREQ(error.message, "Element 'r' content model requires 'a' (line 1)");
    EXPECT_STREQ(error.element, "r");
    morvane_dtd_error_free(&error);
    morvane_document_free(doc);
    morvane_document_free(empty);
    morvane_dtd_free(dtd);
}

// Depth and width come from the document: neither may exhaust the stack or take quadratic time.
TEST(DtdValidate, DeepDocumentsAndDeepModels) {
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* e = morvane_element_create(doc, "d");
    ASSERT_EQ(morvane_document_set_root(doc, e), 0);
    for (int i = 0; i < 200000; ++i) e = morvane_element_create_child(e, "d");
    morvane_element_set_attribute(e, "ref", "nowhere");
    const char kDtd[] = "<!ELEMENT d (d?)><!ATTLIST d ref IDREF #IMPLIED>";
    MorvaneDtd* dtd = morvane_dtd_parse(kDtd, sizeof kDtd - 1);
    ASSERT_NE(dtd, nullptr);
    MorvaneDtdError error{};
    EXPECT_EQ(morvane_dtd_validate(doc, dtd, &error), 0);
    EXPECT_STREQ(error.message, "IDREF 'nowhere' does not resolve to any ID");
    morvane_dtd_error_free(&error);
    morvane_dtd_free(dtd);
    morvane_document_free(doc);

    std::string model(100000, '(');
    model += 'a';
    model += std::string(100000, ')');
    Outcome o = validate_text("<!DOCTYPE r [<!ELEMENT r " + model + ">]><r><a/></r>");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.message, "Content model of 'r' nests groups too deeply");
}

// Every allocation of a validation fails in turn, over content models of every kind, IDs and
// IDREF(S) resolved at the end: each failure gives -1 with the memory message, and leaves no
// block behind (the rules made for an element name before the failure included).
TEST(DtdValidate, RunningOutOfMemory) {
    const std::string text =
        "<!DOCTYPE p [<!ELEMENT p (h?, (q | s)+, list*)><!ELEMENT h (#PCDATA)>"
        "<!ELEMENT q (#PCDATA | em)*><!ELEMENT em (#PCDATA)><!ELEMENT s EMPTY>"
        "<!ELEMENT list (item, item*)><!ELEMENT item ANY>"
        "<!ATTLIST q id ID #IMPLIED lang NMTOKEN 'en'>"
        "<!ATTLIST s ref IDREF #REQUIRED kind (a|b) 'a'>"
        "<!ATTLIST item refs IDREFS #IMPLIED n CDATA #FIXED 'x'>]>"
        "<p><h>title</h><q id='a'>1 <em>e</em></q><q id='b'>2</q><s ref='b' kind='b'/>"
        "<s ref='c'/><q id='c'/><list><item refs='a b c'>t<em/></item><item n='x'/></list></p>";
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), nullptr);
    ASSERT_NE(doc, nullptr);
    const MorvaneDtd* dtd = morvane_document_get_dtd(doc);
    ASSERT_NE(dtd, nullptr);
    const morvane_test::WalkFigures seen = morvane_test::walk_allocations(
        [&] {
            MorvaneDtdError error{};
            const int r = morvane_dtd_validate(doc, dtd, &error);
            morvane_test::FailurePause pause;
            const std::string message = error.message ? error.message : "";
            morvane_dtd_error_free(&error);
            morvane_thread_cleanup();
            if (r == -1) {
                // the record's copy of the message needs memory too
                if (!message.empty()) {
                    EXPECT_EQ(message, "Out of memory during DTD validation");
                }
                EXPECT_STREQ(morvane_last_error(),
                             "morvane_dtd_validate: memory allocation failed");
                return false;
            }
            EXPECT_EQ(r, 1) << message;
            return r == 1;
        },
        0);
    EXPECT_GT(seen.allocations, 10);
    RecordProperty("allocations", std::to_string(seen.allocations));
    RecordProperty("failures", std::to_string(seen.failures));
    morvane_document_free(doc);
}

} // namespace
