// Identity constraints through the exported calls: keys, uniques and keyrefs with namespaced
// selectors, tuples kept per occurrence of the constraint's element, keyrefs resolved against
// the keys collected at their element and below, and the schemas the compile refuses.
#include <string>

#include <gtest/gtest.h>

#include "compiled_schema.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "xpath/cache/expression_cache.h"

namespace {

// Selectors and fields share the process-wide cache of parsed expressions, which outlives the
// schemas; unused entries are dropped around each test so that the leak check sees only what a
// test itself holds.
class IdentityTest : public testing::Test {
protected:
    void SetUp() override { morvane::xpath::expr_cache_drop_unused(); }
    void TearDown() override {
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
    }
};
using XsdIdentity = IdentityTest;

// A schema in urn:t whose root and section elements take any content and attributes; `root`
// and `section` are the constraints written on the two declarations. The wildcard is lax, so a
// section is validated against its declaration and its constraints hold there (a skipped
// element has no declaration, and so no constraints).
std::string identity_schema(const std::string& root, const std::string& section = "",
                            const std::string& more = "") {
    const std::string open = "<xs:complexType><xs:sequence><xs:any processContents='lax' "
                             "minOccurs='0' maxOccurs='unbounded'/></xs:sequence>"
                             "<xs:anyAttribute processContents='skip'/></xs:complexType>";
    return "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' xmlns:tns='urn:t' "
           "targetNamespace='urn:t' elementFormDefault='qualified'>"
           "<xs:element name='root'>" +
           open + root + "</xs:element><xs:element name='section'>" + open + section +
           "</xs:element>" + more + "</xs:schema>";
}

std::string key(const char* kind, const char* name, const char* selector, const char* field,
                const char* refer = nullptr) {
    std::string out = std::string("<xs:") + kind + " name='" + name + "'";
    if (refer) out += std::string(" refer='") + refer + "'";
    return out + "><xs:selector xpath='" + selector + "'/><xs:field xpath='" + field +
           "'/></xs:" + kind + ">";
}

// The messages of validating `instance`, one per line, "valid" when there are none.
std::string run(const std::string& schema, const std::string& instance) {
    return xsd_test::CompiledSchema(schema).validate(instance);
}

const std::string kKey = key("key", "k", "tns:item", "@id");
const std::string kUnique = key("unique", "k", "tns:item", "@id");
const std::string kKeyref = key("keyref", "r", "tns:ref", "@to", "tns:k");
const char kDuplicate[] = "key 'k': duplicate key tuple\n";
// A reference that finds no key: the referring element, the keyref, the value, the key.
std::string unresolved(const char* at, const char* value) {
    return std::string("element 'ref' @") + at + ": keyref 'r': value '" + value +
           "' does not match any key of 'k'\n";
}
const char kMissing[] = "key 'k': a selected node is missing a field value\n";

TEST_F(XsdIdentity, KeysUniquesAndKeyrefs) {
    static const struct {
        const char* what;
        std::string schema;
        std::string body; // the root's content, in urn:t
        std::string want;
    } kCases[] = {
        {"duplicate key", identity_schema(kKey), "<item id='1'/><item id='1'/>", kDuplicate},
        {"distinct keys", identity_schema(kKey), "<item id='1'/><item id='2'/>", "valid"},
        {"three equal keys: one message per repeat", identity_schema(kKey),
         "<item id='1'/><item id='1'/><item id='1'/>", std::string(kDuplicate) + kDuplicate},
        {"values compare as strings", identity_schema(kKey), "<item id='1'/><item id='1.0'/>",
         "valid"},
        {"duplicate unique", identity_schema(kUnique), "<item id='1'/><item id='1'/>",
         "unique 'k': duplicate key tuple\n"},
        {"key missing its field", identity_schema(kKey), "<item id='1'/><item/>", kMissing},
        {"an empty value is missing", identity_schema(kKey), "<item id=''/>", kMissing},
        {"unique missing its field", identity_schema(kUnique), "<item id='1'/><item/>", "valid"},
        {"keyref resolves", identity_schema(kKey + kKeyref),
         "<item id='1'/><item id='2'/><ref to='2'/>", "valid"},
        {"keyref does not resolve", identity_schema(kKey + kKeyref),
         "<item id='1'/><ref to='9'/><ref to='1'/>", unresolved("1:48", "9")},
        {"keyref to a unique", identity_schema(kUnique + kKeyref), "<item id='1'/><ref to='1'/>",
         "valid"},
        {"keyref whose key selected nothing: each reference", identity_schema(kKey + kKeyref),
         "<ref to='1'/><ref to='2'/>", unresolved("1:34", "1") + unresolved("1:47", "2")},
        {"keyref without its field is not checked", identity_schema(kKey + kKeyref),
         "<item id='1'/><ref/>", "valid"},
        // an unprefixed name in a selector is in no namespace, whatever the default namespace
        {"unprefixed selector selects no urn:t element",
         identity_schema(key("key", "k", "item", "@id")), "<item id='1'/><item id='1'/>", "valid"},
        // fields through the engine: element text, a child's text, a namespaced attribute
        {"element text as field", identity_schema(key("key", "k", "tns:item", "tns:n")),
         "<item><n>a</n></item><item><n>a</n></item>", kDuplicate},
        {"field of the selected element itself", identity_schema(key("key", "k", "tns:item", ".")),
         "<item>a</item><item>b</item><item>a</item>", kDuplicate},
        {"prefixed attribute field", identity_schema(key("key", "k", "tns:item", "@tns:id")),
         "<item xmlns:t='urn:t' t:id='1'/><item xmlns:u='urn:t' u:id='1'/>", kDuplicate},
        {"descendant selector", identity_schema(key("key", "k", ".//tns:item", "@id")),
         "<item id='1'/><x><item id='1'/></x>", kDuplicate},
        // a field stands for one value
        {"field selecting two nodes", identity_schema(key("unique", "k", "tns:item", "tns:n")),
         "<item><n>a</n><n>b</n></item>", "unique 'k': a field selects more than one node\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.schema, "<root xmlns='urn:t'>" + c.body + "</root>"), c.want);
    }
}

// Tuples belong to one occurrence of the constraint's element; a keyref sees the keys collected
// at its own element and below, not those of a sibling.
TEST_F(XsdIdentity, TuplesPerOccurrence) {
    const std::string on_section = identity_schema("", kKey);
    EXPECT_EQ(run(on_section, "<root xmlns='urn:t'><section><item id='1'/></section>"
                              "<section><item id='1'/></section></root>"),
              "valid");
    EXPECT_EQ(run(on_section, "<root xmlns='urn:t'><section><item id='1'/><item id='1'/>"
                              "</section><section><item id='1'/></section></root>"),
              kDuplicate);

    // keys in sections, references at the root: every section's keys count
    const std::string up = identity_schema(kKeyref, kKey);
    EXPECT_EQ(run(up, "<root xmlns='urn:t'><section><item id='1'/></section><section>"
                      "<item id='2'/></section><ref to='1'/><ref to='2'/></root>"),
              "valid");
    EXPECT_EQ(run(up, "<root xmlns='urn:t'><section><item id='1'/></section><ref to='3'/></root>"),
              unresolved("1:67", "3"));

    // keys and references in sections: a reference to a sibling section's key fails
    const std::string side =
        identity_schema("", kKey + key("keyref", "r", "tns:ref", "@to", "tns:k"));
    EXPECT_EQ(run(side, "<root xmlns='urn:t'><section><item id='1'/><ref to='1'/></section>"
                        "<section><item id='2'/><ref to='1'/></section></root>"),
              unresolved("1:103", "1"));
}

// A chain of nested occurrences, each with a key and a reference: a reference sees the keys of
// its own element and below, not those above; the chain is deeper than a native stack and
// resolving costs no more than its tuples.
TEST_F(XsdIdentity, DeepChainOfOccurrences) {
    const std::string text =
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><xs:element name='e'>"
        "<xs:complexType><xs:sequence><xs:element ref='e' minOccurs='0'/></xs:sequence>"
        "<xs:attribute name='id'/><xs:attribute name='to'/></xs:complexType>" +
        key("key", "k", ".", "@id") + key("keyref", "r", ".", "@to", "k") +
        "</xs:element></xs:schema>";
    int32_t status = 99;
    MorvaneXsd* xsd = morvane_xsd_compile(text.data(), text.size(), &status);
    ASSERT_EQ(status, 0);
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* e = morvane_element_create(doc, "e");
    ASSERT_EQ(morvane_document_set_root(doc, e), 0);
    MorvaneElement* fifth = nullptr;
    constexpr int kDepth = 30000;
    for (int i = 0; i < kDepth; ++i) {
        morvane_element_set_attribute(e, "id", std::to_string(i).c_str());
        // the top refers to the deepest element, every other one to its child
        const int to = i == 0 ? kDepth - 1 : i + 1;
        if (i + 1 < kDepth) morvane_element_set_attribute(e, "to", std::to_string(to).c_str());
        if (i == 5) fifth = e;
        if (i + 1 < kDepth) e = morvane_element_create_child(e, "e");
    }
    EXPECT_EQ(morvane_xsd_validate(xsd, doc), 1);
    // a reference to an ancestor's key does not resolve
    morvane_element_set_attribute(fifth, "to", "2");
    EXPECT_EQ(morvane_xsd_validate(xsd, doc), 0);
    ASSERT_EQ(morvane_xsd_error_count(xsd), 1u);
    EXPECT_STREQ(morvane_xsd_error_at(xsd, 0),
                 "element 'e': keyref 'r': value '2' does not match any key of 'k'");
    morvane_document_free(doc);
    morvane_xsd_free(xsd);
}

TEST_F(XsdIdentity, TuplesOfSeveralFields) {
    std::string fields;
    for (int i = 0; i < 10; ++i) fields += "<xs:field xpath='@a" + std::to_string(i) + "'/>";
    const std::string schema = identity_schema(
        "<xs:unique name='u'><xs:selector xpath='tns:item'/>" + fields + "</xs:unique>");
    std::string same;
    std::string last_differs;
    for (int i = 0; i < 10; ++i) {
        same += " a" + std::to_string(i) + "='v'";
        last_differs += " a" + std::to_string(i) + (i == 9 ? "='w'" : "='v'");
    }
    EXPECT_EQ(run(schema, "<root xmlns='urn:t'><item" + same + "/><item" + same + "/></root>"),
              "unique 'u': duplicate key tuple\n");
    // every field counts, the tenth too
    EXPECT_EQ(
        run(schema, "<root xmlns='urn:t'><item" + same + "/><item" + last_differs + "/></root>"),
        "valid");
    // values are not joined into one text: ("ab", "c") and ("a", "bc") differ
    const std::string two =
        identity_schema("<xs:key name='k'><xs:selector xpath='tns:item'/><xs:field xpath='@a'/>"
                        "<xs:field xpath='@b'/></xs:key>");
    EXPECT_EQ(run(two, "<root xmlns='urn:t'><item a='ab' b='c'/><item a='a' b='bc'/></root>"),
              "valid");
}

// Constraints written inside the declaration's inline complexType count as its own.
TEST_F(XsdIdentity, ConstraintsInsideTheInlineType) {
    const std::string in_type =
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><xs:element name='root'>"
        "<xs:complexType><xs:sequence><xs:element name='item' maxOccurs='unbounded'>"
        "<xs:complexType><xs:attribute name='id'/></xs:complexType></xs:element>"
        "</xs:sequence>" +
        key("key", "k", "item", "@id") + "</xs:complexType></xs:element></xs:schema>";
    EXPECT_EQ(run(in_type, "<root><item id='1'/><item id='1'/></root>"),
              "key 'k': duplicate key tuple\n");
}

TEST_F(XsdIdentity, MessagesComeAfterTheWalk) {
    const std::string schema = identity_schema(kKey, "", "<xs:element name='n' type='xs:int'/>");
    EXPECT_EQ(run(schema, "<root xmlns='urn:t'><item id='1'/><item id='1'/></root>"), kDuplicate);
    const std::string strict = identity_schema(kKey + kKeyref);
    EXPECT_EQ(run(strict, "<root xmlns='urn:t'><ref to='1'/><item/></root>"),
              std::string(kMissing) + unresolved("1:34", "1"));
}

// An expression that fails on the document is reported, never taken for an empty selection.
TEST_F(XsdIdentity, FailedEvaluationIsReported) {
    const std::string schema = identity_schema(key("key", "k", "tns:item", "xs:integer(@id)"));
    EXPECT_EQ(run(schema, "<root xmlns='urn:t'><item id='1'/></root>"),
              "key 'k': a selected node is missing a field value\n");
    const std::string out = run(schema, "<root xmlns='urn:t'><item id='x'/></root>");
    EXPECT_EQ(out.rfind("key 'k': XPath evaluation failed: ", 0), 0u) << out;
    // the document keeps its own last error: validation changes nothing in it
    int32_t status = 99;
    MorvaneXsd* xsd = morvane_xsd_compile(schema.data(), schema.size(), &status);
    const std::string text = "<root xmlns='urn:t'><item id='x'/></root>";
    int parsed = 0;
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &parsed);
    morvane_xpath_result_free(morvane_xpath_eval(doc, nullptr, "unknown-function()"));
    const std::string before = morvane_document_last_error(doc);
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(morvane_xsd_validate(xsd, doc), 0);
    EXPECT_EQ(morvane_document_last_error(doc), before);
    morvane_document_free(doc);
    morvane_xsd_free(xsd);
}

// Every allocation of a compile and a validation with constraints may fail: no schema, or no
// valid verdict, and nothing left behind.
TEST_F(XsdIdentity, EveryAllocationFailureIsReported) {
    const std::string schema =
        identity_schema(kKey + kKeyref, key("unique", "u", "tns:item", "tns:n"));
    const std::string text = "<root xmlns='urn:t'><item id='1'/><item id='2'/><ref to='1'/>"
                             "<section><item><n>a</n></item><item><n>b</n></item></section>"
                             "</root>";
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
    ASSERT_NE(doc, nullptr);
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        int32_t compiled = 99;
        MorvaneXsd* xsd = morvane_xsd_compile(schema.data(), schema.size(), &compiled);
        bool ok = false;
        if (xsd) {
            EXPECT_EQ(compiled, 0);
            ok = morvane_xsd_validate(xsd, doc) == 1;
        } else {
            EXPECT_EQ(compiled, -1);
        }
        morvane_xsd_free(xsd);
        morvane_test::FailurePause pause;
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
        return ok;
    });
    EXPECT_GT(walked, 100);
    morvane_document_free(doc);
}

TEST_F(XsdIdentity, RefusedSchemas) {
    static const struct {
        const char* what;
        std::string schema;
        const char* message;
    } kCases[] = {
        {"selector does not parse", identity_schema(key("key", "k", "tns:item[", "@id")),
         "c-selector-xpath: 'tns:item[' is not a valid XPath expression"},
        {"empty selector", identity_schema(key("key", "k", "", "@id")),
         "c-selector-xpath: '' is not a valid XPath expression"},
        {"no selector",
         identity_schema("<xs:key name='k'><xs:field xpath='@id'/></xs:key>"),
         "c-selector-xpath: '' is not a valid XPath expression"},
        {"no field", identity_schema("<xs:key name='k'><xs:selector xpath='tns:item'/></xs:key>"),
         "c-fields-xpaths: '' is not a valid XPath expression"},
        {"field does not parse", identity_schema(key("unique", "k", "tns:item", "@id)")),
         "c-fields-xpaths: '@id)' is not a valid XPath expression"},
        {"selector prefix unbound", identity_schema(key("key", "k", "p:item", "@id")),
         "c-selector-xpath: 'p:item' is not a valid XPath expression"},
        {"field prefix unbound", identity_schema(key("key", "k", "tns:item", "@q:id")),
         "c-fields-xpaths: '@q:id' is not a valid XPath expression"},
        {"refer names no key",
         identity_schema(kKey + key("keyref", "r", "tns:ref", "@to", "tns:x")),
         "src-resolve: keyref 'r' refers to no key 'tns:x'"},
        {"refer names a keyref",
         identity_schema(kKey + key("keyref", "r", "tns:ref", "@to", "tns:r")),
         "src-resolve: keyref 'r' refers to no key 'tns:r'"},
        {"refer prefix unbound",
         identity_schema(kKey + key("keyref", "r", "tns:ref", "@to", "zz:k")),
         "src-resolve: keyref 'r' refers to no key 'zz:k'"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        int32_t status = 99;
        MorvaneXsd* xsd = morvane_xsd_compile(c.schema.data(), c.schema.size(), &status);
        EXPECT_EQ(status, -2);
        ASSERT_NE(xsd, nullptr);
        EXPECT_STREQ(morvane_xsd_error(xsd), c.message);
        morvane_xsd_free(xsd);
    }
    // a prefix bound on the constraint's own element counts; a refer may name a key of
    // another declaration
    const std::string local_binding =
        identity_schema("<xs:key name='k' xmlns:p='urn:t'><xs:selector xpath='p:item'/>"
                        "<xs:field xpath='@id'/></xs:key>",
                        key("keyref", "r", "tns:ref", "@to", "k"));
    EXPECT_EQ(run(local_binding, "<root xmlns='urn:t'><item id='1'/><item id='1'/></root>"),
              kDuplicate);
    // names of any length
    const std::string name(300, 'n');
    const std::string long_names =
        identity_schema(key("key", name.c_str(), "tns:item", "@id") +
                        key("keyref", "r", "tns:ref", "@to", ("tns:" + name).c_str()));
    EXPECT_EQ(run(long_names, "<root xmlns='urn:t'><item id='1'/><ref to='1'/></root>"), "valid");
}

} // namespace
