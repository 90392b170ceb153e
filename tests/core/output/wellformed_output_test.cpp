// Output is well-formed or refused: trees built through the DOM calls with content XML cannot
// carry (bad names, "--" in comments, "?>" in PI data, characters outside Char, names and
// comments Latin-1 cannot hold) make every XML, XHTML and Canonical XML call fail as for
// memory, with the node's path and the reason in the last error and nothing written to the
// caller's buffer or file. HTML output keeps its own rules but lets no name inject markup.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"

namespace {

// Owns one document whose root element is named "r", which is why every expected path in this file
// begins with "/r". The document is created in its member initializer, so it already exists when
// the constructor body runs. Copying is deleted so that two Doc objects never free the same
// document.
struct Doc {
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* root = nullptr;
    Doc() {
        root = morvane_element_create(doc, "r");
        morvane_document_set_root(doc, root);
    }
    ~Doc() { morvane_document_free(doc); }
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;
};

using Build = std::function<void(Doc&)>;

// A null error becomes an empty string, so callers can always run find on the result. An absent
// message then fails the EXPECT_NE checks instead of crashing.
std::string last_error() {
    const char* e = morvane_last_error();
    return e ? e : "";
}

// The ASSERT macros in this void helper stop only the helper, not the calling test. The failure is
// still recorded against the test, and an append that returns nonzero is reported here.
void append(MorvaneElement* parent, MorvaneNode* n) {
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(morvane_element_append_child(parent, n), 0);
}

// Takes over a string returned by the library, copies it and releases it with morvane_free_string.
// A null result becomes "", so a check such as EXPECT_NE(str(...), "") also catches a refusal.
std::string str(char* s) {
    std::string r = s ? s : "";
    morvane_free_string(s);
    return r;
}

// Each case: what is built under the root <r>, the path the message names and its reason.
struct Refusal {
    // Label that SCOPED_TRACE attaches to every failure of the case.
    const char* what;
    // Adds exactly one fault to a fresh Doc, so each case's message can name a single path and
    // reason.
    Build build;
    // Path the error message must hold, immediately followed by ": ".
    const char* path;
    // Substring of the reason. Some cases give only its tail, for example "is not an XML name".
    const char* reason;
    // False only for the two xmlns attribute cases. For those, expect_refused returns before the
    // Canonical XML calls.
    bool c14n = true; // Canonical XML writes what is refused
};

const Refusal kXmlRefusals[] = {
    {"comment with --",
     [](Doc& d) { append(d.root, morvane_comment_node_create(d.doc, "a--b")); },
     "/r/comment()", "comment contains '--'"},
    {"comment ending with -",
     [](Doc& d) { append(d.root, morvane_comment_node_create(d.doc, "a-")); }, "/r/comment()",
     "comment ends with '-'"},
    {"PI data starting with white space",
     [](Doc& d) { append(d.root, morvane_pi_node_create(d.doc, "t", "\tb")); },
     "/r/processing-instruction()", "processing instruction data starts with white space"},
    {"PI data of white space only",
     [](Doc& d) { append(d.root, morvane_pi_node_create(d.doc, "t", " ")); },
     "/r/processing-instruction()", "processing instruction data starts with white space"},
    {"element name with a space", [](Doc& d) { morvane_element_create_child(d.root, "a b"); },
     "/r/a b", "'a b' is not an XML name"},
    {"element name holding markup", [](Doc& d) { morvane_element_create_child(d.root, "a><x"); },
     "/r/a><x", "'a><x' is not an XML name"},
    {"element name starting with a digit",
     [](Doc& d) { morvane_element_create_child(d.root, "1x"); }, "/r/1x",
     "'1x' is not an XML name"},
    {"element name with two colons",
     [](Doc& d) {
         // Prefix "a" is bound first, so the second colon is the only fault. The reason quotes
         // "b:c", the part after the first colon, while the path keeps the full name.
         morvane_element_add_namespace_definition(d.root, "a", "urn:a");
         morvane_element_create_child(d.root, "a:b:c");
     },
     "/r/a:b:c", "'b:c' is not a qualified name"},
    {"element name with U+00D7",
     [](Doc& d) { morvane_element_create_child(d.root, "a\xC3\x97"); }, "/r/a\xC3\x97",
     "is not an XML name"},
    {"control character in text",
     [](Doc& d) { append(d.root, morvane_text_node_create(d.doc, "a\x01z")); }, "/r/text()",
     "character U+0001 is not allowed in XML 1.0"},
    {"control character in a long text",
     [](Doc& d) {
         // The bad character comes after 100 ordinary bytes, so a refusal shows that detection is
         // not limited to the start of the text.
         std::string t(100, 'x');
         t += '\x1F';
         // A valid element sibling comes before the text. The expected path stays "/r/text()"
         // without an index.
         morvane_element_create_child(d.root, "t");
         append(d.root, morvane_text_node_create(d.doc, t.c_str()));
     },
     "/r/text()", "character U+001F is not allowed in XML 1.0"},
    {"U+FFFE in the only text of an element",
     [](Doc& d) { morvane_element_set_text(d.root, "ok \xEF\xBF\xBE"); }, "/r/text()",
     "character U+FFFE is not allowed in XML 1.0"},
    {"a byte that is not UTF-8",
     [](Doc& d) { append(d.root, morvane_text_node_create(d.doc, "caf\xE9!")); }, "/r/text()",
     "byte 0xE9 is not part of a UTF-8 character"},
    {"an encoded surrogate",
     [](Doc& d) { append(d.root, morvane_text_node_create(d.doc, "\xED\xA0\x80")); },
     "/r/text()", "byte 0xED is not part of a UTF-8 character"},
    {"control character in an attribute value",
     [](Doc& d) { morvane_element_set_attribute(d.root, "v", "1\x02"); }, "/r/@v",
     "character U+0002 is not allowed in XML 1.0"},
    {"attribute name injecting a second attribute",
     [](Doc& d) { morvane_element_set_attribute(d.root, "x=\"1\" y", "2"); },
     "/r/@x=\"1\" y", "'x=\"1\" y' is not an XML name"},
    {"xmlns attribute binding what the tree does not",
     [](Doc& d) { morvane_element_set_attribute(d.root, "xmlns", "urn:x"); }, "/r/@xmlns",
     "attribute 'xmlns' would bind its prefix otherwise", false},
    {"xmlns:p attribute rebinding p",
     [](Doc& d) {
         // p is already bound to urn:p on r. An xmlns:p attribute with urn:q on the child
         // disagrees with that binding, so the message names the attribute on /r/c.
         morvane_element_add_namespace_definition(d.root, "p", "urn:p");
         morvane_element_set_attribute(morvane_element_create_child(d.root, "c"), "xmlns:p",
                                       "urn:q");
     },
     "/r/c/@xmlns:p", "attribute 'xmlns:p' would bind its prefix otherwise", false},
    {"two attributes with one expanded name",
     [](Doc& d) {
         // p and q are bound to the same URI, so p:x and q:x share the expanded name {urn:u}x. The
         // attribute set second, q:x, is the one the path names.
         morvane_element_add_namespace_definition(d.root, "p", "urn:u");
         morvane_element_add_namespace_definition(d.root, "q", "urn:u");
         morvane_element_set_attribute(d.root, "p:x", "1");
         morvane_element_set_attribute(d.root, "q:x", "2");
     },
     "/r/@q:x", "attribute 'q:x' repeats the expanded name of another attribute"},
    {"PI data closing the PI",
     [](Doc& d) { append(d.root, morvane_pi_node_create(d.doc, "t", "x?>y")); },
     "/r/processing-instruction()", "processing instruction data contains '?>'"},
    {"PI target xml in any case",
     [](Doc& d) { append(d.root, morvane_pi_node_create(d.doc, "XmL", "d")); },
     "/r/processing-instruction()", "processing instruction target 'XmL' is reserved"},
    {"PI target with a space",
     [](Doc& d) { append(d.root, morvane_pi_node_create(d.doc, "a b", "d")); },
     "/r/processing-instruction()", "'a b' is not an XML name"},
    {"control character in PI data",
     [](Doc& d) { append(d.root, morvane_pi_node_create(d.doc, "t", "\x0B")); },
     "/r/processing-instruction()", "character U+000B is not allowed in XML 1.0"},
    {"control character in CDATA",
     [](Doc& d) { append(d.root, morvane_cdata_node_create(d.doc, "a\x1B")); },
     "/r/text()", "character U+001B is not allowed in XML 1.0"},
    {"namespace prefix that is no NCName",
     [](Doc& d) {
         // "1p" starts with a digit and so is no NCName. The path names the element that holds the
         // definition, not an attribute.
         MorvaneElement* c = morvane_element_create_child(d.root, "c");
         morvane_element_add_namespace_definition(c, "1p", "urn:p");
     },
     "/r/c", "'1p' is not a namespace prefix"},
    {"control character in a namespace URI",
     [](Doc& d) {
         // The URI holds U+0001. As with the prefix case, the message names the element that
         // carries the definition.
         MorvaneElement* c = morvane_element_create_child(d.root, "c");
         morvane_element_add_namespace_definition(c, "p", "urn:\x01");
     },
     "/r/c", "character U+0001 is not allowed in XML 1.0"},
    {"deep path, second of three siblings",
     [](Doc& d) {
         // Ten nested d elements make the path long. The expected message keeps only the last
         // steps, with "/..." in front.
         MorvaneElement* e = d.root;
         for (int i = 0; i < 10; ++i) e = morvane_element_create_child(e, "d");
         morvane_element_create_child(e, "s");
         // The second of three same-named siblings, so its step reads "s[2]". Each d is an only
         // child and carries no index.
         MorvaneElement* bad = morvane_element_create_child(e, "s");
         morvane_element_create_child(e, "s");
         // The comment "--" is the only fault, deep in the tree.
         append(bad, morvane_comment_node_create(d.doc, "--"));
     },
     "/.../d/d/d/d/s[2]/comment()", "comment contains '--'"},
};

// Every XML output of the document refuses it: the string calls give NULL, the _into calls 0
// with the caller's buffer untouched, the save call -1 without creating the file; the last
// error names the call, the path and the reason.
void expect_refused(MorvaneDocument* doc, MorvaneElement* root, const std::string& path,
                    const std::string& reason, bool c14n = true) {
    // Every message must hold three parts: the public call's name, the path followed by ": " (for
    // example "/r/comment(): "), and the reason.
    auto expect_message = [&](const char* call) {
        std::string m = last_error();
        EXPECT_NE(m.find(call), std::string::npos) << m;
        EXPECT_NE(m.find(path + ": "), std::string::npos) << m;
        EXPECT_NE(m.find(reason), std::string::npos) << m;
    };
    // Null options select the default XML output.
    EXPECT_EQ(morvane_document_serialize(doc, nullptr), nullptr);
    expect_message("morvane_document_serialize");
    // Output with these options must be refused as well. Only the null result is checked here, not
    // the message.
    SerializeOptions pretty{2, 1, nullptr};
    EXPECT_EQ(morvane_document_serialize(doc, &pretty), nullptr);
    // The extended options are zero-initialized and html_mode is set to -1. With these settings
    // the call is expected to refuse like the plain XML calls.
    SerializeOptionsExt xml{};
    xml.html_mode = -1;
    EXPECT_EQ(morvane_document_serialize_ext(doc, nullptr, &xml), nullptr);
    expect_message("morvane_document_serialize_ext");
    // The element call reaches the same fault through the root, so the path is the same as from
    // the document.
    EXPECT_EQ(morvane_element_serialize(root, nullptr), nullptr);
    expect_message("morvane_element_serialize");

    // The buffer is filled beforehand so the check can prove that a refusal writes no byte, not
    // even a terminator. The value left in len is not checked.
    char buf[256] = "untouched";
    uint64_t len = 77;
    // The _into calls report a refusal by returning 0.
    EXPECT_EQ(morvane_document_serialize_into(doc, buf, sizeof buf, &len, nullptr), 0u);
    EXPECT_STREQ(buf, "untouched");
    expect_message("morvane_document_serialize_into");
    // Only the result and the buffer are checked for the element _into call, not the message.
    EXPECT_EQ(morvane_element_serialize_into(root, buf, sizeof buf, &len, nullptr), 0u);
    EXPECT_STREQ(buf, "untouched");

    // Any file of this name is removed first, so the fopen check below sees only what this save
    // call produced.
    std::string file = ::testing::TempDir() + "morvane_refused.xml";
    std::remove(file.c_str());
    // A refused tree is reported with the same status as a memory failure.
    EXPECT_EQ(morvane_document_save_file(doc, file.c_str(), nullptr), MORVANE_ERR_MEMORY);
    expect_message("morvane_document_save_file");
    // A refused save must not leave even an empty file behind.
    EXPECT_EQ(std::fopen(file.c_str(), "rb"), nullptr) << "a file was created";

    // For the xmlns cases, Canonical XML output is not expected to fail.
    if (!c14n) return;
    // The trailing 1 asks Canonical XML to write comments, as CanonicalXmlChecksWhatItWrites
    // shows. That is why comment faults are refused here too.
    EXPECT_EQ(morvane_c14n_canonicalize_ex(doc, nullptr, 0, nullptr, 1), nullptr);
    expect_message("morvane_c14n_canonicalize_ex");
    // The subtree call takes a node, so the root element is passed through reinterpret_cast.
    EXPECT_EQ(morvane_c14n_canonicalize_subtree_ex(reinterpret_cast<MorvaneNode*>(root), nullptr,
                                                   0, nullptr, 1),
              nullptr);
    expect_message("morvane_c14n_canonicalize_subtree_ex");
}

// Every case runs on its own Doc, so a fault from one case never reaches the next. SCOPED_TRACE
// tags failures with the case label.
TEST(WellFormedOutput, MalformedContentIsRefusedByEveryXmlOutput) {
    for (const Refusal& c : kXmlRefusals) {
        SCOPED_TRACE(c.what);
        Doc d;
        c.build(d);
        expect_refused(d.doc, d.root, c.path, c.reason, c.c14n);
    }
}

// Top-level content and the prolog are checked too: they are not reached by the element
// calls or Canonical XML of the root, so only the document calls are asked.
TEST(WellFormedOutput, PrologContentIsRefused) {
    // The lambdas capture nothing, so each converts to the plain function pointer that the build
    // field holds.
    static const struct {
        const char* what;
        void (*build)(MorvaneDocument*);
        const char* message;
    } kCases[] = {
        {"top comment with --",
         [](MorvaneDocument* doc) { morvane_document_add_comment(doc, "x--"); },
         "/comment(): comment contains '--'"},
        {"top PI data closing the PI",
         [](MorvaneDocument* doc) { morvane_document_add_pi(doc, "t", "?>"); },
         "/processing-instruction(): processing instruction data contains '?>'"},
        {"doctype public id with a quotation mark",
         [](MorvaneDocument* doc) { morvane_document_set_doctype(doc, "r", "a\"b", "s"); },
         "public identifier holds the byte 0x22"},
        {"doctype system id with both quotation marks",
         [](MorvaneDocument* doc) { morvane_document_set_doctype(doc, "r", nullptr, "a\"'b"); },
         "system identifier holds both quotation marks"},
        {"doctype name that is no name",
         [](MorvaneDocument* doc) { morvane_document_set_doctype(doc, "r x", nullptr, nullptr); },
         "'r x' is not an XML name"},
    };
    // Only the document string call is asked. The comment and PI messages include their path,
    // while the doctype checks match only the reason.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Doc d;
        c.build(d.doc);
        // A null result is the refusal, as in expect_refused.
        EXPECT_EQ(morvane_document_serialize(d.doc, nullptr), nullptr);
        EXPECT_NE(last_error().find(c.message), std::string::npos) << last_error();
    }
    // Without a root element the prolog is all there is.
    MorvaneDocument* doc = morvane_document_create();
    // The top-level comment "a-" ends with '-', which is the only fault, and no element follows
    // it.
    morvane_document_add_comment(doc, "a-");
    EXPECT_EQ(morvane_document_serialize(doc, nullptr), nullptr);
    EXPECT_NE(last_error().find("comment ends with '-'"), std::string::npos) << last_error();
    // Freed by hand because no Doc owns this document.
    morvane_document_free(doc);
}

// Options that would land in the markup: an encoding name and an indentation string.
TEST(WellFormedOutput, OptionsThatWouldBreakTheMarkupAreRefused) {
    // The child c gives pretty output something to indent.
    Doc d;
    morvane_element_create_child(d.root, "c");
    // The third field is the encoding name. This one would close the XML declaration and open a
    // tag, so it is refused with the whole name quoted.
    SerializeOptions enc{0, 1, "UTF-8\"?><x"};
    EXPECT_EQ(morvane_document_serialize(d.doc, &enc), nullptr);
    EXPECT_NE(last_error().find("encoding 'UTF-8\"?><x' is not an encoding name"),
              std::string::npos)
        << last_error();
    // The indentation string "<!--" is not white space. It is refused by the document call and by
    // the element call.
    SerializeOptionsExt ext{};
    ext.indent_string = "<!--";
    SerializeOptions pretty{1, 0, nullptr};
    EXPECT_EQ(morvane_document_serialize_ext(d.doc, &pretty, &ext), nullptr);
    EXPECT_NE(last_error().find("indentation string is not white space"), std::string::npos);
    // The element call is refused the same way. Its message is not checked again.
    EXPECT_EQ(morvane_element_serialize_ext(d.root, &pretty, &ext), nullptr);
    // A tab is accepted. Each nesting level starts a new line with one tab, and no line feed
    // follows the closing root tag.
    ext.indent_string = "\t";
    EXPECT_EQ(str(morvane_element_serialize_ext(d.root, &pretty, &ext)), "<r>\n\t<c/>\n</r>");
}

// Names at the edges of the productions that are XML and must be written as they are.
TEST(WellFormedOutput, NamesAtTheEdgesOfTheProductionsAreWritten) {
    // The literal ("a\xC2\xB7" "b") is split because a hex escape takes every following hex digit,
    // so "\xB7b" would be read as a single escape. Only "p:q" starts with 'p', which selects the
    // branches below.
    static const char* const kNames[] = {
        "_", "a-b.c9", "\xC3\xA9t\xC3\xA9",  ("a\xC2\xB7" "b"), "\xF0\x90\x80\x80",
        "x\xCC\x80", "p:q",  "\xE3\x80\x81x",
    };
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        Doc d;
        MorvaneElement* c = morvane_element_create_child(d.root, name);
        ASSERT_NE(c, nullptr);
        // The prefixed name needs p bound on its own element. Without that binding it would be
        // refused.
        if (std::strchr(name, ':')) morvane_element_add_namespace_definition(c, "p", "urn:p");
        // For "p:q" the attribute is named "a" and, on the next line, the PI target "pi". Every
        // other name is also used as the attribute name and the PI target.
        morvane_element_set_attribute(c, name[0] == 'p' ? "a" : name, "v");
        append(d.root, morvane_pi_node_create(d.doc, name[0] == 'p' ? "pi" : name, "x"));
        std::string xml = str(morvane_document_serialize(d.doc, nullptr));
        // Only the element name is searched for in the output. An empty string, whether from a
        // refusal or otherwise, fails this check.
        EXPECT_NE(xml.find(name), std::string::npos) << xml << " / " << last_error();
        // Canonical XML of the same tree must produce some output, so it has to accept every name
        // in the list as well.
        EXPECT_FALSE(str(morvane_c14n_canonicalize(d.doc)).empty()) << last_error();
    }
}

// Latin-1 output: characters above U+00FF become references in text and attribute values
// only; a name, comment or PI holding one makes the call fail.
TEST(WellFormedOutput, Latin1OutputRefusesWhatAReferenceCannotCarry) {
    // The expected bodies are compared after the declaration that ISO-8859-1 output writes.
    static const struct {
        const char* what;
        Build build;
        const char* want; // the body after the declaration, or NULL for a refusal
        const char* reason;
    } kCases[] = {
        {"element name above U+00FF",
         [](Doc& d) { morvane_element_create_child(d.root, "\xC5\x82\xC3\xB3" "d\xC5\xBA"); },
         nullptr, "character U+0142 cannot be written in ISO-8859-1"},
        {"comment with the euro sign",
         [](Doc& d) { append(d.root, morvane_comment_node_create(d.doc, "\xE2\x82\xAC")); },
         nullptr, "character U+20AC cannot be written in ISO-8859-1"},
        {"PI data with the euro sign",
         [](Doc& d) { append(d.root, morvane_pi_node_create(d.doc, "t", "\xE2\x82\xAC")); },
         nullptr, "character U+20AC"},
        {"attribute name above U+00FF",
         [](Doc& d) { morvane_element_set_attribute(d.root, "\xC5\x82", "v"); }, nullptr,
         "character U+0142"},
        {"Latin-1 names, and references in text and values",
         [](Doc& d) {
             // Worked example: the value and the text turn their characters above U+00FF into
             // &#8364; and &#322;, while é is written as the single byte 0xE9 in the name, the
             // text and the comment.
             MorvaneElement* c = morvane_element_create_child(d.root, "\xC3\xA9");
             morvane_element_set_attribute(c, "v", "\xE2\x82\xAC");
             morvane_element_set_text(c, "\xC5\x82\xC3\xA9");
             append(d.root, morvane_comment_node_create(d.doc, "\xC3\xA9"));
             // The CDATA section ends before the character above U+00FF, which follows it as
             // "&#8364;", so the output reads "<![CDATA[a]]>&#8364;".
             append(d.root, morvane_cdata_node_create(d.doc, "a\xE2\x82\xAC"));
         },
         "<r><\xE9 v=\"&#8364;\">&#322;\xE9</\xE9><!--\xE9--><![CDATA[a]]>&#8364;</r>", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Doc d;
        c.build(d);
        // Passing "ISO-8859-1" as the encoding both switches the output encoding and puts that
        // name into the declaration.
        SerializeOptions latin1{0, 1, "ISO-8859-1"};
        char* out = morvane_document_serialize(d.doc, &latin1);
        if (c.want) {
            ASSERT_NE(out, nullptr) << last_error();
            EXPECT_EQ(str(out), std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>") +
                                    c.want);
        } else {
            // After a refusal, the same tree serialized without options (UTF-8) must still give
            // output. That shows the refusal comes from the encoding alone.
            EXPECT_EQ(out, nullptr);
            EXPECT_NE(last_error().find(c.reason), std::string::npos) << last_error();
            // The same tree is fine in UTF-8.
            EXPECT_NE(str(morvane_document_serialize(d.doc, nullptr)), "");
        }
    }
}

// HTML is not XML: characters and "--" pass, but nothing may end a tag, comment or PI early.
TEST(WellFormedOutput, HtmlOutputLetsNoNameInjectMarkup) {
    // HTML cases either give the exact HTML expected or a reason, with no check of the XML path
    // rules.
    static const struct {
        const char* what;
        Build build;
        const char* want; // the HTML written, or NULL for a refusal
        const char* reason;
    } kCases[] = {
        {"element name with a space", [](Doc& d) { morvane_element_create_child(d.root, "a b"); },
         nullptr, "/r/a b: 'a b' is not an HTML name"},
        {"element name starting with a digit",
         [](Doc& d) { morvane_element_create_child(d.root, "1x"); }, nullptr,
         "'1x' is not an HTML name"},
        {"attribute name with =",
         [](Doc& d) { morvane_element_set_attribute(d.root, "a=b", "1"); }, nullptr,
         "/r/@a=b: 'a=b' is not an HTML name"},
        {"attribute name with a slash",
         [](Doc& d) { morvane_element_set_attribute(d.root, "a/", "1"); }, nullptr,
         "'a/' is not an HTML name"},
        {"comment closing early",
         [](Doc& d) { append(d.root, morvane_comment_node_create(d.doc, "a-->b")); }, nullptr,
         "comment would close early in HTML"},
        {"comment starting with >",
         [](Doc& d) { append(d.root, morvane_comment_node_create(d.doc, ">a")); }, nullptr,
         "comment would close early in HTML"},
        {"PI data with >",
         [](Doc& d) { append(d.root, morvane_pi_node_create(d.doc, "t", "a>b")); }, nullptr,
         "processing instruction contains '>'"},
        {"names the HTML parser builds from '<', quotes and a leading '='",
         [](Doc& d) {
             // '<', a leading '=' and quotation marks are written as they are, as the case label
             // says, so the HTML name check accepts them. "a=b", "a/", a space and a leading digit
             // are refused.
             MorvaneElement* e = morvane_element_create_child(d.root, "a<b");
             morvane_element_set_attribute(e, "=x", "1");
             morvane_element_set_attribute(e, "c\"d'", "2");
         },
         "<r><a<b =x=\"1\" c\"d'=\"2\"></a<b></r>", nullptr},
        {"what HTML allows",
         [](Doc& d) {
             // "--" in a comment, U+0001 in text, a non-ASCII attribute name and U+0002 in a value
             // all pass through unescaped.
             append(d.root, morvane_comment_node_create(d.doc, "a--b"));
             append(d.root, morvane_text_node_create(d.doc, "x\x01"));
             morvane_element_set_attribute(d.root, "data-\xC3\xA9", "\x02");
         },
         "<r data-\xC3\xA9=\"\x02\"><!--a--b-->x\x01</r>", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Doc d;
        c.build(d);
        // Null options select the default HTML output.
        char* out = morvane_document_serialize_html(d.doc, nullptr);
        if (c.want) {
            ASSERT_NE(out, nullptr) << last_error();
            EXPECT_EQ(str(out), c.want);
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_NE(last_error().find(c.reason), std::string::npos) << last_error();
        }
    }
}

// Canonical XML writes comments only when asked: a bad comment is refused only then.
TEST(WellFormedOutput, CanonicalXmlChecksWhatItWrites) {
    Doc d;
    append(d.root, morvane_comment_node_create(d.doc, "--"));
    // Without comments the bad comment is never written, so the plain call succeeds and an empty
    // root comes out as "<r></r>".
    EXPECT_EQ(str(morvane_c14n_canonicalize(d.doc)), "<r></r>");
    // The trailing 1 requests comments, so the same tree is refused. The message reads "call:
    // path: reason".
    EXPECT_EQ(morvane_c14n_canonicalize_ex(d.doc, nullptr, 0, nullptr, 1), nullptr);
    EXPECT_NE(last_error().find("morvane_c14n_canonicalize_ex: /r/comment(): comment contains"),
              std::string::npos)
        << last_error();
    // Whatever the call, a refusal leaves no memory behind and the next call works.
    Doc ok;
    // A fresh document is canonicalized successfully right after the refusal.
    EXPECT_EQ(str(morvane_c14n_canonicalize(ok.doc)), "<r></r>");
}

} // namespace
