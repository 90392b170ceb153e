// Canonical XML: inclusive and exclusive forms of documents and subtrees, ordering,
// escaping, namespace rendering, the comment switch and deep trees. Trees are built with the
// constructors; the W3C vectors that need the parser run in the conformance suite.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "core/runtime/thread_state.h"
#include "morvane.h"
#include "tree_builder.h"

using namespace morvane;
using morvane_test::build_doc;
using morvane_test::DocGuard;
using morvane_test::take;

namespace {


// Walks root's subtree in document order, starting with root itself, and returns the first element
// whose stored name equals name. Returns nullptr if there is none.
MorvaneElement* find(MorvaneElement* root, const char* name) {
    for (MorvaneNode* n = root; n; n = tree_next_in_subtree(n, root))
        if (MorvaneElement* e = as_element(n); e && std::strcmp(e->name, name) == 0) return e;
    return nullptr;
}

// W3C Canonical XML 1.0 example 3.3 (the default attribute of e9, which the DTD supplies,
// is given explicitly).
const char* kExample3 = R"(<doc>
   <e1   />
   <e2   ></e2>
   <e3    name="elem3"   id="elem3"    />
   <e4    name="elem4"   id="elem4"    ></e4>
   <e5 a:attr="out" b:attr="sorted" attr2="all" attr="I'm"
       xmlns:b="http://www.ietf.org" 
       xmlns:a="http://www.w3.org"
       xmlns="http://www.uvic.ca"/>
   <e6 xmlns="" xmlns:a="http://www.w3.org">
       <e7 xmlns="http://www.ietf.org">
           <e8 xmlns="" xmlns:a="http://www.w3.org">
               <e9 xmlns="" xmlns:a="http://www.ietf.org" attr="default"/>
           </e8>
       </e7>
   </e6>
</doc>)";

// Empty elements become start and end pairs, and attributes are sorted. Namespace declarations
// come first, the default one leading. Unprefixed attributes precede prefixed ones ordered by URI:
// ietf before w3, so b:attr comes before a:attr. Redundant declarations vanish: e6's xmlns="",
// e8's repeated xmlns:a and e9's xmlns="". e8's xmlns="" stays because e7 set a default.
TEST(C14n, W3CExample3StartAndEndTags) {
    DocGuard g(build_doc(kExample3));
    EXPECT_EQ(take(morvane_c14n_canonicalize(g.doc)), R"(<doc>
   <e1></e1>
   <e2></e2>
   <e3 id="elem3" name="elem3"></e3>
   <e4 id="elem4" name="elem4"></e4>
   <e5 xmlns="http://www.uvic.ca" xmlns:a="http://www.w3.org" xmlns:b="http://www.ietf.org" attr="I'm" attr2="all" b:attr="sorted" a:attr="out"></e5>
   <e6 xmlns:a="http://www.w3.org">
       <e7 xmlns="http://www.ietf.org">
           <e8 xmlns="">
               <e9 xmlns:a="http://www.ietf.org" attr="default"></e9>
           </e8>
       </e7>
   </e6>
</doc>)");
}

TEST(C14n, W3CExample4CharacterEscaping) {
    DocGuard g(build_doc(
        "<doc>\n   <text>First line&#x0d;&#10;Second line</text>\n"
        "   <value>&#x32;</value>\n"
        "   <compute><![CDATA[value>\"0\" && value<\"10\" ?\"valid\":\"error\"]]></compute>\n"
        "   <compute expr='value>\"0\" &amp;&amp; value&lt;\"10\" "
        "?\"valid\":\"error\"'>valid</compute>\n"
        "   <norm attr=' &apos;   &#x20;&#13;&#xa;&#9;   &apos; '/>\n</doc>"));
    // A carriage return in text becomes &#xD; and the CDATA is unwrapped and escaped. In the
    // attribute, a double quote becomes &quot; while > stays literal, and tab, CR and LF become
    // &#x9;, &#xD; and &#xA;.
    EXPECT_EQ(
        take(morvane_c14n_canonicalize(g.doc)),
        "<doc>\n   <text>First line&#xD;\nSecond line</text>\n   <value>2</value>\n"
        "   <compute>value&gt;\"0\" &amp;&amp; value&lt;\"10\" ?\"valid\":\"error\"</compute>\n"
        "   <compute expr=\"value>&quot;0&quot; &amp;&amp; value&lt;&quot;10&quot; "
        "?&quot;valid&quot;:&quot;error&quot;\">valid</compute>\n"
        "   <norm attr=\" '    &#xD;&#xA;&#x9;   ' \"></norm>\n</doc>");
}

TEST(C14n, SubtreesCarryWhatTheyNeed) {
    DocGuard g(build_doc(kExample3));
    // Inclusive: every binding in scope at the apex; an empty default is not rendered.
    EXPECT_EQ(take(morvane_c14n_canonicalize_subtree(find(g.doc->root, "e9"))),
              "<e9 xmlns:a=\"http://www.ietf.org\" attr=\"default\"></e9>");
    // e7's apex also carries xmlns:a for w3, inherited from e6, because inclusive form renders
    // every binding in scope.
    EXPECT_EQ(take(morvane_c14n_canonicalize_subtree(find(g.doc->root, "e7"))),
              "<e7 xmlns=\"http://www.ietf.org\" xmlns:a=\"http://www.w3.org\">\n"
              "           <e8 xmlns=\"\">\n"
              "               <e9 xmlns:a=\"http://www.ietf.org\" attr=\"default\"></e9>\n"
              "           </e8>\n       </e7>");
    // Exclusive, InclusiveNamespaces "a": the W3C exc-c14n test-1 shape.
    const char* incl[] = {"a", nullptr};
    // Mode 1 is exclusive. Listing "a" as inclusive, and e7 using the default, makes this output
    // the same as the inclusive one.
    EXPECT_EQ(
        take(morvane_c14n_canonicalize_subtree_ex(find(g.doc->root, "e7"), nullptr, 1, incl, 0)),
        "<e7 xmlns=\"http://www.ietf.org\" xmlns:a=\"http://www.w3.org\">\n"
        "           <e8 xmlns=\"\">\n"
        "               <e9 xmlns:a=\"http://www.ietf.org\" attr=\"default\"></e9>\n"
        "           </e8>\n       </e7>");
    // Inherited xml:* attributes on the apex of an inclusive subtree.
    DocGuard h(build_doc("<a xml:lang='en' xml:space='preserve'><b xml:lang='fr'><c/></b></a>"));
    // c inherits xml:lang from b, whose "fr" overrides a's "en", and xml:space from a, written in
    // sorted order.
    EXPECT_EQ(take(morvane_c14n_canonicalize_subtree(find(h.doc->root, "c"))),
              "<c xml:lang=\"fr\" xml:space=\"preserve\"></c>");
}

TEST(C14n, ExclusiveRendersVisiblyUsedBindings) {
    DocGuard g(build_doc("<a xmlns:p='urn:p' xmlns:q='urn:q' xmlns='urn:d'>"
                         "<p:b><p:c q:x='1'><d/></p:c></p:b><e xmlns=''/></a>"));
    // Exclusive form writes each binding on the outermost element that uses it: p on p:b, q on p:c
    // for its q:x attribute, and the default on a. e needs xmlns="" because an output ancestor set
    // urn:d.
    EXPECT_EQ(take(morvane_c14n_canonicalize_ex(g.doc, nullptr, 1, nullptr, 0)),
              "<a xmlns=\"urn:d\"><p:b xmlns:p=\"urn:p\"><p:c xmlns:q=\"urn:q\" q:x=\"1\">"
              "<d></d></p:c></p:b><e xmlns=\"\"></e></a>");
    // With c as apex, p and q move onto it, and d declares the default because no output ancestor
    // did.
    EXPECT_EQ(
        take(morvane_c14n_canonicalize_subtree_ex(find(g.doc->root, "c"), nullptr, 1, nullptr, 0)),
        "<p:c xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" q:x=\"1\"><d xmlns=\"urn:d\"></d></p:c>");
    // q and the default are treated inclusively, so they appear on the apex b with p and are not
    // repeated below.
    const char* incl[] = {"q", "#default", nullptr};
    EXPECT_EQ(
        take(morvane_c14n_canonicalize_subtree_ex(find(g.doc->root, "b"), nullptr, 1, incl, 0)),
        "<p:b xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:c "
        "q:x=\"1\"><d></d></p:c></p:b>");
    // Inclusive form of the same document renders every declaration where it is made.
    EXPECT_EQ(take(morvane_c14n_canonicalize(g.doc)),
              "<a xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:b><p:c q:x=\"1\"><d></d>"
              "</p:c></p:b><e xmlns=\"\"></e></a>");
}

TEST(C14n, TopLevelNodesAndCommentSwitch) {
    DocGuard g(
        build_doc("<!--c1--><?p   ?><r><!--in--><?q d?>t<![CDATA[<&>]]></r><!--c2--><?z x?>"));
    g.doc->doctype = doctype_node_new(g.doc, "r");
    // Comments are dropped by default, the blank data of <?p   ?> is trimmed, and the doctype is
    // not written. Top-level nodes are separated from the root by newlines, and the CDATA becomes
    // escaped text.
    EXPECT_EQ(take(morvane_c14n_canonicalize(g.doc)),
              "<?p?>\n<r><?q d?>t&lt;&amp;&gt;</r>\n<?z x?>");
    // A last argument of 1 keeps comments, at top level and inside the root alike.
    EXPECT_EQ(take(morvane_c14n_canonicalize_ex(g.doc, nullptr, 0, nullptr, 1)),
              "<!--c1-->\n<?p?>\n<r><!--in--><?q d?>t&lt;&amp;&gt;</r>\n<!--c2-->\n<?z x?>");
    // The switch is restored after an _ex call.
    EXPECT_EQ(thread_state().c14n_with_comments, 0);
    EXPECT_EQ(take(morvane_c14n_canonicalize(g.doc)),
              "<?p?>\n<r><?q d?>t&lt;&amp;&gt;</r>\n<?z x?>");
    // A null node, or a document with no root, gives nullptr rather than an empty string.
    EXPECT_EQ(morvane_c14n_canonicalize(nullptr), nullptr);
    EXPECT_EQ(morvane_c14n_canonicalize_subtree(nullptr), nullptr);
    MorvaneDocument* empty = morvane_document_create();
    EXPECT_EQ(morvane_c14n_canonicalize(empty), nullptr);
    morvane_document_free(empty);
}

TEST(C14n, ManyAttributesAndDeclarationsAreAllWritten) {
    DocGuard g(build_doc("<r/>"));
    std::string want = "<r";
    for (int i = 0; i < 100; ++i) {
        std::string p = "p";
        // Adding 100 keeps every suffix three digits long (p100 to p199), so lexical sort order
        // equals insertion order and want can be built in the same loop.
        p += std::to_string(100 + i);
        std::string uri = "urn:";
        uri += p;
        element_add_namespace_decl(g.doc->root, p, false, uri);
        want.append(" xmlns:").append(p).append("=\"").append(uri).append("\"");
    }
    for (int i = 0; i < 100; ++i) {
        std::string n = "a";
        n += std::to_string(100 + i);
        element_append_attribute(g.doc->root, attribute_new(g.doc, n, "v"));
        want.append(" ").append(n).append("=\"v\"");
    }
    want += "></r>";
    EXPECT_EQ(take(morvane_c14n_canonicalize(g.doc)), want);
}

TEST(C14n, HundredThousandLevels) {
    MorvaneDocument* doc = morvane_document_create();
    constexpr int kDepth = 100000;
    // The root d declares p but never uses it, so exclusive form moves the declaration onto the
    // first p:d.
    MorvaneElement* root = element_new(doc, "d", 1);
    morvane_document_set_root(doc, root);
    element_add_namespace_decl(root, "p", false, "urn:p");
    MorvaneElement* cur = root;
    for (int i = 1; i < kDepth; ++i) {
        MorvaneElement* e = element_new(doc, "p:d", 3);
        tree_append_child(cur, e);
        cur = e;
    }
    std::string s = take(morvane_c14n_canonicalize_ex(doc, nullptr, 1, nullptr, 0));
    // "<d></d>" is 7 characters. The first p:d with its declaration, `<p:d xmlns:p="urn:p">` plus
    // "</p:d>", is 21 + 6 = 27. Each of the other 99998 is "<p:d></p:d>", 11 each.
    EXPECT_EQ(s.size(), 7u + 27u + (kDepth - 2) * 11u);
    // 39 characters: 3 for "<d>", 21 for the declaring start tag, and 3 × 5 for the next three
    // start tags.
    EXPECT_EQ(s.substr(0, 39), "<d><p:d xmlns:p=\"urn:p\"><p:d><p:d><p:d>");
    // cur is the deepest element, and inclusive form writes the p binding inherited from the root
    // on it.
    EXPECT_EQ(take(morvane_c14n_canonicalize_subtree(cur)), "<p:d xmlns:p=\"urn:p\"></p:d>");
    morvane_document_free(doc);
}

} // namespace
