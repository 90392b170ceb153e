// Match patterns at run time, driven through pattern_matches over the nodes of small documents:
// names against namespaces, "/", absolute patterns, attribute nodes from node-sets, positional
// predicates, and whether the fast steps spare XPath on a large document.
#include <random>
#include <string>
#include <vector>

#include "xpath/eval/context.h"
#include "xpath/values/result.h"
#include "xslt/run/run.h"
#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;
namespace mx = morvane::xslt;

// Adds nothing to XsltTest; it only gathers the pattern tests under one fixture name.
class XsltPatternTest : public XsltTest {};

// The nodes an expression selects.
std::vector<void*> select(MorvaneDocument* doc, const char* expr, MorvaneXpathResult** keep) {
    *keep = morvane_xpath_eval(doc, nullptr, expr);
    std::vector<void*> out;
    // A null result, a result that is not a node-set, or one with no node list gives an empty
    // vector instead of a failure. A candidate expression that selects nothing therefore reads as
    // "no matches".
    if (*keep && (*keep)->type == morvane::xpath::ResultType::nodeset && (*keep)->nodes)
        for (uint64_t i = 0; i < (*keep)->nodes->count; ++i)
            out.push_back((*keep)->nodes->items[i]);
    return out;
}

// Which of the nodes that `candidates` selects the rule's pattern matches, as "name=value" of
// their k attribute (or their name, or "/" for the document node), space separated.
std::string matches(const std::string& pattern, const std::string& source,
                    const char* candidates = "//node() | //@* | /",
                    const std::string& namespaces = "") {
    // The pattern becomes the match of one empty template in a version 1.0 sheet. `namespaces`
    // adds declarations to the stylesheet element so that prefixed name tests in the pattern can
    // be resolved.
    Compiled c(sheet("<xsl:template match=\"" + pattern + "\"/>", "version=\"1.0\" " + namespaces));
    // A sheet that does not compile is reported as "(refused)", so it is not confused with the
    // empty string that a pattern matching nothing yields.
    if (!c.get()) return "(refused)";
    // Only the first template rule is read; the sheet built above has just one.
    const mx::TemplateRule* rule = c.get()->templates;
    MorvaneDocument* doc = morvane_parse_string(source.data(), source.size(), nullptr);
    MorvaneXpathResult* keep = nullptr;
    std::string out;
    // The default candidates are every node below the root, every attribute, and the document
    // node, so a pattern that wrongly matches text, a comment or "/" still shows up.
    for (void* n : select(doc, candidates, &keep)) {
        // The rule's own namespace bindings are passed, so a prefix in the pattern is resolved as
        // the stylesheet declared it, not as the source spells it.
        if (!mx::pattern_matches(rule->patterns, n, doc, rule->namespaces, nullptr, nullptr))
            continue;
        const auto kind = morvane::xpath::item_kind(n);
        std::string label;
        if (kind == morvane::NodeKind::document) {
            label = "/";
        } else if (kind == morvane::NodeKind::attribute) {
            const auto* a = static_cast<morvane::xpath::AttributePseudoNode*>(n);
            // An attribute with a null value is labelled with an empty value instead of failing,
            // e.g. "@k=".
            label = std::string("@") + a->name + "=" + (a->value ? a->value : "");
        } else if (kind == morvane::NodeKind::element) {
            auto* e = static_cast<MorvaneElement*>(n);
            const char* k = morvane_element_attribute(e, "k");
            // The prefix comes from the source element. For example, a pattern "x:r" reported as
            // "x:r" shows the source's prefix, which only coincides with the pattern's.
            const std::string_view prefix = morvane::element_prefix_view(e);
            label = (prefix.empty() ? std::string() : std::string(prefix) + ":") +
                    morvane_element_name(e) + (k ? std::string("=") + k : "");
        } else {
            // Any other kind, such as text, comment or processing instruction, gets "#" and its
            // numeric kind. A pattern that matches such a node therefore changes the string
            // without the test naming each kind.
            label = "#" + std::to_string(static_cast<int>(kind));
        }
        // Labels are joined by single spaces in the order select returned the nodes. For example,
        // "@k" over the names source gives "@k=1 @k=2 @k=3".
        out += (out.empty() ? "" : " ") + label;
    }
    // The result is freed only now because the attribute labels above were read from records it
    // owns.
    morvane_xpath_result_free(keep);
    morvane_document_free(doc);
    return out;
}

TEST_F(XsltPatternTest, NamesAndNamespaces) {
    // There are three items: k=1 in no namespace, k=2 in urn:x through the x prefix, and k=3 in
    // the default namespace urn:d. The unprefixed pattern "item" must pick only the first.
    const std::string source = "<r xmlns:x=\"urn:x\"><item k=\"1\"/><x:item k=\"2\"/>"
                               "<item xmlns=\"urn:d\" k=\"3\"/></r>";
    // The stylesheet binds x to the same URI as the source and binds no default namespace. That is
    // why "item" misses the urn:d item, while "*" and "node()" still list it as plain "item=3".
    const std::string ns = "xmlns:x=\"urn:x\"";
    static const struct {
        const char* pattern;
        const char* want;
    } kCases[] = {
        {"item[@k]", "item=1"},
        {"item", "item=1"},
        {"x:item[@k]", "x:item=2"},
        {"x:item", "x:item=2"},
        {"*", "r item=1 x:item=2 item=3"},
        {"/", "/"},
        {" / ", "/"},
        {"/r", "r"},
        {"/item", ""},
        {"r/item", "item=1"},
        {"@k", "@k=1 @k=2 @k=3"},
        {"item/@k", "@k=1"},
        {"item[2]", ""},
        {"*[2]", "x:item=2"},
        {"node()", "r item=1 x:item=2 item=3"},
        {"item | x:item", "item=1 x:item=2"},
    };
    // Some expectations depend on namespaces. "item[2]" matches nothing because item=1 is the only
    // no-namespace item among its siblings. "*[2]" counts every element child, so it hits x:item.
    // "/item" is empty because the root element is r.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pattern);
        // The default candidates are spelled out only to reach the namespaces parameter.
        EXPECT_EQ(matches(c.pattern, source, "//node() | //@* | /", ns), c.want);
    }
}

TEST_F(XsltPatternTest, RootShortcutComparesNamespaces) {
    const std::string source = "<x:r xmlns:x=\"urn:x\"/>";
    // An unprefixed name test must not match the root element x:r, whose namespace is urn:x, even
    // though the local names agree.
    EXPECT_EQ(matches("r", source), "");
    EXPECT_EQ(matches("*", source), "x:r");
    // The pattern's x and the source's x are bound to the same URI, so the name test matches the
    // root.
    EXPECT_EQ(matches("x:r", source, "//node() | /", "xmlns:x=\"urn:x\""), "x:r");
    // With no namespace on either side, the same unprefixed test does match the root element.
    EXPECT_EQ(matches("r", "<r/>"), "r");
}

TEST_F(XsltPatternTest, AttributeFromANodeSetMatches) {
    // the attribute node handed in is a record of the node-set, not the one the pattern finds
    EXPECT_EQ(matches("@k", "<r><a k=\"1\"/><b k=\"2\" j=\"3\"/></r>", "//@k"), "@k=1 @k=2");
    // "b/@*" takes both of b's attributes and neither of a's, so the parent step is checked
    // against the attribute's owner element.
    EXPECT_EQ(matches("b/@*", "<r><a k=\"1\"/><b k=\"2\" j=\"3\"/></r>", "//@*"), "@k=2 @j=3");
    // Each branch of the union restricts the parent differently. b's k is rejected because the b
    // branch only names @j, and a's parent test only covers a.
    EXPECT_EQ(matches("a[@k]/@k | b[@j='3']/@j", "<r><a k=\"1\"/><b k=\"2\" j=\"3\"/></r>", "//@*"),
              "@k=1 @j=3");
}

TEST_F(XsltPatternTest, PredicatesSeeNoVariables) {
    // The global v is 1 and the only item has k='1'. A match here would mean the predicate saw the
    // variable.
    Compiled c(sheet("<xsl:variable name=\"v\" select=\"1\"/>"
                     "<xsl:template match=\"item[@k = $v]\"/>"));
    ASSERT_NE(c.get(), nullptr);
    // The length, 20, is the exact byte count of the literal source.
    MorvaneDocument* doc = morvane_parse_string("<r><item k='1'/></r>", 20, nullptr);
    MorvaneXpathResult* keep = nullptr;
    const auto nodes = select(doc, "//item", &keep);
    ASSERT_EQ(nodes.size(), 1u);
    const mx::TemplateRule* rule = c.get()->templates;
    // No namespaces and no binding context are passed, so $v is not visible and the predicate
    // fails, giving 0.
    EXPECT_EQ(mx::pattern_matches(rule->patterns, nodes[0], doc, nullptr, nullptr, nullptr), 0);
    morvane_xpath_result_free(keep);
    morvane_document_free(doc);
}

// processing-instruction('') names the empty target, which no instruction has; without a literal
// every instruction matches.
TEST_F(XsltPatternTest, EmptyTargetLiteralMatchesNoInstruction) {
    static const struct {
        const char* pattern;
        const char* want; // the targets of the instructions the rule writes
    } kCases[] = {
        {"processing-instruction('')", ""},
        {"processing-instruction('a')", "a"},
        {"processing-instruction()", "ab"},
    };
    // name() of a processing instruction is its target. The text output method then concatenates
    // them with no separator, so both instructions give "ab".
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(
            apply_string(sheet(std::string("<xsl:output method='text'/><xsl:template match=\"") +
                               c.pattern + "\"><xsl:value-of select='name()'/></xsl:template>"),
                         "<r><?a x?><?b?></r>"),
            c.want);
    }
}

// An auction site of the XMark benchmark's shape, the same on every run (seeded): regions of
// items with mixed-content descriptions, categories and their graph, people with profiles,
// open auctions with bidders and closed ones; about 6 MB and 220,000 elements.
std::string xmark_like() {
    // The fixed seed makes every pick and word come from the same generator sequence.
    std::mt19937 rng(20061);
    // pick(n) yields the decimal text of a value from 0 to n-1; for example, pick(100) gives "0"
    // to "99", matching the category ids built below.
    const auto pick = [&](int n) { return std::to_string(rng() % static_cast<unsigned>(n)); };
    static const char* const kWords[] = {"gold", "rare", "vintage", "signed", "boxed", "mint",
                                         "lot", "pair", "antique", "set"};
    // Joins n words from the ten-word list with single spaces, with no leading space.
    const auto words = [&](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += std::string(i ? " " : "") + kWords[rng() % 10];
        return out;
    };
    // One mixed-content text element: plain words interleaved with bold, keyword and emph
    // children.
    const auto text = [&] {
        return "<text>" + words(4) + " <bold>" + words(1) + "</bold> " + words(3) +
               " <keyword>" + words(2) + "</keyword> <emph>" + words(1) + "</emph></text>";
    };
    std::string s = "<?xml version=\"1.0\" standalone=\"yes\"?>\n<site><regions>";
    int item = 0;
    // Six regions of 600 items each give 3,600 items with ids item0 to item3599. After the loop,
    // `item` holds 3600 and bounds the itemref picks below.
    for (const char* region : {"africa", "asia", "australia", "europe", "namerica", "samerica"}) {
        s += std::string("<") + region + ">";
        for (int i = 0; i < 600; ++i, ++item) {
            // Every fifth item of a region (i = 0, 5, 10 …) carries featured="yes".
            s += "<item id=\"item" + std::to_string(item) + "\"" +
                 (i % 5 == 0 ? " featured=\"yes\"" : "") + "><location>" + words(1) +
                 "</location><quantity>" + pick(5) + "</quantity><name>" + words(2) +
                 "</name><payment>Creditcard, Cash</payment><description><parlist>";
            for (int l = 0; l < 2; ++l) s += "<listitem>" + text() + "</listitem>";
            s += "</parlist></description><shipping>Will ship internationally</shipping>"
                 "<incategory category=\"category" +
                 pick(100) + "\"/><mailbox>";
            for (int m = 0; m < 2; ++m)
                s += "<mail><from>" + words(1) + "</from><to>" + words(1) + "</to><date>0" +
                     pick(9) + "/1" + pick(9) + "/2001</date>" + text() + "</mail>";
            s += "</mailbox></item>";
        }
        s += std::string("</") + region + ">";
    }
    s += "</regions><categories>";
    // The categories get ids category0 to category99, the same range that pick(100) draws
    // references from.
    for (int c = 0; c < 100; ++c)
        s += "<category id=\"category" + std::to_string(c) + "\"><name>" + words(1) +
             "</name><description>" + text() + "</description></category>";
    s += "</categories><catgraph>";
    for (int e = 0; e < 100; ++e)
        s += "<edge from=\"category" + pick(100) + "\" to=\"category" + pick(100) + "\"/>";
    s += "</catgraph><people>";
    // There are 2,500 people, person0 to person2499. Only even-numbered ones get an address, so
    // the element count varies by person.
    for (int p = 0; p < 2500; ++p) {
        s += "<person id=\"person" + std::to_string(p) + "\"><name>" + words(2) +
             "</name><emailaddress>mailto:p" + std::to_string(p) + "@example.org</emailaddress>";
        if (p % 2 == 0)
            s += "<address><street>" + pick(99) + " " + words(1) + " St</street><city>" +
                 words(1) + "</city><country>" + words(1) + "</country><zipcode>" + pick(99999) +
                 "</zipcode></address>";
        s += "<profile income=\"" + pick(90000) + ".00\"><interest category=\"category" +
             pick(100) + "\"/><education>College</education><business>No</business>"
             "</profile><watches><watch open_auction=\"open_auction" + pick(1200) +
             "\"/></watches></person>";
    }
    s += "</people><open_auctions>";
    // Each of the 1,200 open auctions has four bidders. Their ids open_auction0 to
    // open_auction1199 cover the watch references drawn with pick(1200).
    for (int a = 0; a < 1200; ++a) {
        s += "<open_auction id=\"open_auction" + std::to_string(a) + "\"><initial>" + pick(200) +
             ".00</initial>";
        for (int b = 0; b < 4; ++b)
            s += "<bidder><date>0" + pick(9) + "/2" + pick(9) + "/2000</date><time>1" + pick(9) +
                 ":00:00</time><personref person=\"person" + pick(2500) +
                 "\"/><increase>" + pick(30) + ".00</increase></bidder>";
        // pick(item) draws from 0 to 3599, since `item` is 3600 once the regions are done.
        s += "<current>" + pick(500) + ".00</current><itemref item=\"item" + pick(item) +
             "\"/><seller person=\"person" + pick(2500) + "\"/><annotation><author person=\"person" +
             pick(2500) + "\"/><description>" + text() +
             "</description></annotation><quantity>1</quantity><type>Regular</type>"
             "<interval><start>01/01/2000</start><end>12/31/2001</end></interval>"
             "</open_auction>";
    }
    s += "</open_auctions><closed_auctions>";
    // The 1,000 closed auctions have no id attribute; they only refer to people and items.
    for (int a = 0; a < 1000; ++a)
        s += "<closed_auction><seller person=\"person" + pick(2500) +
             "\"/><buyer person=\"person" + pick(2500) + "\"/><itemref item=\"item" +
             pick(item) + "\"/><price>" + pick(900) + ".00</price><date>0" + pick(9) +
             "/0" + pick(9) + "/2001</date><quantity>1</quantity><type>Featured</type>"
             "<annotation><description>" + text() + "</description></annotation></closed_auction>";
    return s + "</closed_auctions></site>\n";
}

// The fast steps decide the common patterns over a whole document without any XPath fallback.
TEST_F(XsltPatternTest, FastStepsNeedNoXPathOnXMark) {
    const std::string xmark = xmark_like();
    MorvaneDocument* doc = morvane_parse_string(xmark.data(), xmark.size(), nullptr);
    ASSERT_NE(doc, nullptr);
    MorvaneXpathResult* keep = nullptr;
    // Every element of the document is a candidate; the node-set stays alive in keep until the
    // end.
    const auto elements = select(doc, "//*", &keep);
    // The lower bound guards that the generator really produced a large document, so the counter
    // check below covers many nodes.
    ASSERT_GT(elements.size(), 100000u);
    // "a/b" never matches here because the document has no a elements, yet it must still be
    // decided without the fallback.
    for (const char* pattern : {"item", "item[@id]", "a/b", "*"}) {
        SCOPED_TRACE(pattern);
        Compiled c(sheet(std::string("<xsl:template match=\"") + pattern + "\"/>"));
        ASSERT_NE(c.get(), nullptr);
        const mx::TemplateRule* rule = c.get()->templates;
        // The fallback counter is cumulative across the process. Only its change over this
        // pattern's loop is compared, not its absolute value.
        const uint64_t before = mx::pattern_fallback_evaluations();
        uint64_t matched = 0;
        for (void* n : elements)
            matched += static_cast<uint64_t>(
                mx::pattern_matches(rule->patterns, n, doc, rule->namespaces, nullptr, nullptr));
        EXPECT_EQ(mx::pattern_fallback_evaluations(), before);
        // "*" must match every element, so the sum equals the number of candidates.
        if (std::string(pattern) == "*") {
            EXPECT_EQ(matched, elements.size());
        } else if (std::string(pattern) == "item") {
            // For "item" only a non-zero count is checked; "item[@id]" and "a/b" are checked by
            // the fallback counter alone.
            EXPECT_GT(matched, 0u);
        }
    }
    morvane_xpath_result_free(keep);
    morvane_document_free(doc);
}

} // namespace
