// The document prolog: XML declaration values, top-level processing instructions and comments,
// the doctype, and the scan for references to entities other than the predefined ones.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "morvane.h"
#include "support/leak_check.h"

using namespace morvane;

namespace {

// Creates a document on construction and frees it in the destructor; the conversion operator lets
// a Doc be passed wherever a MorvaneDocument* is expected.
struct Doc {
    MorvaneDocument* d = morvane_document_create();
    ~Doc() { morvane_document_free(d); }
    operator MorvaneDocument*() const { return d; }
};

// Lets SCOPED_TRACE print, and EXPECT_STREQ compare, a null pointer as the text "(null)".
const char* str_or_null(const char* s) {
    return s ? s : "(null)";
}

// The top-level list as labels ("?target", "#comment", "<root>"), checked for consistent links
// in both directions.
std::string top_level(MorvaneDocument* doc) {
    std::string out;
    MorvaneNode* prev = nullptr;
    // Caps the walk at 1000 nodes, so a cycle in the next links fails the test instead of looping
    // forever.
    int guard = 0;
    for (MorvaneNode* n = morvane_document_first_child(doc); n; n = morvane_node_next_sibling(n)) {
        EXPECT_LT(++guard, 1000) << "top-level list does not end";
        if (guard >= 1000) break;
        // Each node's prev must be the node visited just before it, with null for the first. Every
        // node must carry kNodeTopLevel and have no parent.
        EXPECT_EQ(n->prev, prev);
        EXPECT_TRUE(n->state & kNodeTopLevel);
        EXPECT_EQ(morvane_node_parent(n), nullptr);
        if (!out.empty()) out += ' ';
        // The PI getter is tried first, then the comment getter, then the element view. A comment
        // added with null content shows as a bare "#", as in the "?a # ?b" case.
        if (const char* t = morvane_pi_node_get_target(n))
            out += std::string("?") + t;
        else if (const char* c = morvane_comment_node_get_content(n))
            out += std::string("#") + c;
        else if (MorvaneElement* e = morvane_node_as_element(n))
            out += std::string("<") + e->name + ">";
        prev = n;
    }
    // last_top must be the last node reached through the next links, so both ends of the list
    // agree.
    EXPECT_EQ(doc->last_top, prev);
    return out;
}

// Creates an element and makes it the document root, expecting status 0; the element is returned
// so the caller can check or unlink it.
MorvaneElement* set_root(MorvaneDocument* doc, const char* name) {
    MorvaneElement* r = morvane_element_create(doc, name);
    EXPECT_EQ(morvane_document_set_root(doc, r), 0);
    return r;
}

} // namespace

TEST(Declaration, FreshDocumentHasNone) {
    Doc doc;
    EXPECT_EQ(morvane_document_version(doc), nullptr);
    EXPECT_EQ(morvane_document_encoding(doc), nullptr);
    // -1 means standalone is unset, as distinct from the stored values 0 and 1.
    EXPECT_EQ(morvane_document_standalone(doc), -1);
    EXPECT_EQ(doc.d->has_declaration, 0);
}

TEST(Declaration, NullDocument) {
    EXPECT_EQ(morvane_document_version(nullptr), nullptr);
    EXPECT_EQ(morvane_document_encoding(nullptr), nullptr);
    EXPECT_EQ(morvane_document_standalone(nullptr), -1);
    EXPECT_EQ(morvane_document_set_version(nullptr, "1.0"), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_document_set_encoding(nullptr, "UTF-8"), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_document_set_standalone(nullptr, 1), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_document_clear_declaration(nullptr), MORVANE_ERR_NULL);
}

TEST(Declaration, SettersKeepTheOldValueOnRefusal) {
    // Rows run in order against one document, so each row's "after" is the value left by the last
    // accepted row. A null, empty, quote-containing or space-containing version is refused and
    // "1.1" stays until "2.0" is accepted.
    static const struct {
        const char* value;
        int status;
        const char* after;
    } kVersion[] =
        {
            {"1.0", 0, "1.0"},
            {"1.1", 0, "1.1"},
            {nullptr, MORVANE_ERR_INVALID, "1.1"},
            {"", MORVANE_ERR_INVALID, "1.1"},
            {"1.0\"?><evil/><?x", MORVANE_ERR_INVALID, "1.1"}, // would break out of the declaration
            {"1 0", MORVANE_ERR_INVALID, "1.1"},
            {"2.0", 0, "2.0"},
        },
      kEncoding[] = {
          {"UTF-8", 0, "UTF-8"},
          {"", MORVANE_ERR_INVALID, "UTF-8"},
          {nullptr, MORVANE_ERR_INVALID, "UTF-8"},
          {"8859-1", MORVANE_ERR_INVALID, "UTF-8"}, // EncName starts with a letter
          {"utf 8", MORVANE_ERR_INVALID, "UTF-8"},
          {"x'", MORVANE_ERR_INVALID, "UTF-8"},
          {"ISO-8859-1", 0, "ISO-8859-1"},
          {"Shift_JIS", 0, "Shift_JIS"},
          {"windows-1252", 0, "windows-1252"},
      };
    Doc doc;
    for (const auto& c : kVersion) {
        SCOPED_TRACE(str_or_null(c.value));
        // Each setter must return the row's status, and the getter must then show either the new
        // value or the one kept from before.
        EXPECT_EQ(morvane_document_set_version(doc, c.value), c.status);
        EXPECT_STREQ(morvane_document_version(doc), c.after);
    }
    for (const auto& c : kEncoding) {
        SCOPED_TRACE(str_or_null(c.value));
        EXPECT_EQ(morvane_document_set_encoding(doc, c.value), c.status);
        EXPECT_STREQ(morvane_document_encoding(doc), c.after);
    }
    // Any accepted setter marks the document as having a declaration, and the refused calls do not
    // undo that.
    EXPECT_EQ(doc.d->has_declaration, 1);
}

TEST(Declaration, StandaloneAndClear) {
    Doc doc;
    // Any nonzero flag, including 5 and -1, stores 1, and only 0 stores 0. Every call succeeds and
    // sets has_declaration.
    static const struct { int flag, want; } kCases[] = {{5, 1}, {0, 0}, {-1, 1}, {1, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.flag);
        EXPECT_EQ(morvane_document_set_standalone(doc, c.flag), 0);
        EXPECT_EQ(morvane_document_standalone(doc), c.want);
        EXPECT_EQ(doc.d->has_declaration, 1);
    }
    ASSERT_EQ(morvane_document_set_version(doc, "1.0"), 0);
    ASSERT_EQ(morvane_document_set_encoding(doc, "UTF-8"), 0);
    // Clearing resets version, encoding and standalone to their unset values and drops
    // has_declaration in one call.
    EXPECT_EQ(morvane_document_clear_declaration(doc), 0);
    EXPECT_EQ(morvane_document_version(doc), nullptr);
    EXPECT_EQ(morvane_document_encoding(doc), nullptr);
    EXPECT_EQ(morvane_document_standalone(doc), -1);
    EXPECT_EQ(doc.d->has_declaration, 0);
    EXPECT_EQ(morvane_document_clear_declaration(doc), 0); // twice is harmless
}

TEST(TopLevel, AddPiGoesBeforeTheRootAndCommentsAfter) {
    {
        // add_pi places the PI before the existing root, while add_comment appends at the end of
        // the list after the root.
        Doc doc; // a root alone: PI, root, comment
        set_root(doc, "r");
        ASSERT_NE(morvane_document_add_pi(doc, "p", nullptr), nullptr);
        ASSERT_NE(morvane_document_add_comment(doc, "c"), nullptr);
        EXPECT_EQ(top_level(doc), "?p <r> #c");
    }
    {
        Doc doc; // a leading comment and a root
        morvane_document_add_comment(doc, "lead");
        set_root(doc, "r");
        // add_pi inserts directly before the root, so "before" lands after the leading comment and
        // "before2" after "before". append_pi always goes to the end, past the root.
        morvane_document_add_pi(doc, "before", "d");
        morvane_document_append_pi(doc, "after", nullptr);
        morvane_document_add_pi(doc, "before2", nullptr);
        EXPECT_EQ(top_level(doc), "#lead ?before ?before2 <r> ?after");
    }
    {
        Doc doc; // no root: add_pi appends; a root set later still follows the prolog
        morvane_document_add_pi(doc, "a", nullptr);
        morvane_document_add_comment(doc, nullptr);
        morvane_document_add_pi(doc, "b", nullptr);
        EXPECT_EQ(top_level(doc), "?a # ?b");
        // The root is linked after the PIs and comment already in the list, not at the front.
        set_root(doc, "r");
        EXPECT_EQ(top_level(doc), "?a # ?b <r>");
    }
}

TEST(TopLevel, AddPiBringsBackARootThatLeftTheList) {
    Doc doc;
    MorvaneElement* r = set_root(doc, "r");
    morvane_document_add_comment(doc, "c");
    top_unlink(doc, r); // as a mutation that took the root out of the list would leave it
    // The root is no longer in the list, yet after add_pi it follows the new PI, as the expected
    // "#c ?p <r>" shows.
    morvane_document_add_pi(doc, "p", nullptr);
    EXPECT_EQ(top_level(doc), "#c ?p <r>");
}

TEST(TopLevel, RefusedArguments) {
    Doc doc;
    EXPECT_EQ(morvane_document_add_pi(nullptr, "p", nullptr), nullptr);
    EXPECT_EQ(morvane_document_add_pi(doc, nullptr, "d"), nullptr);
    // An empty target is refused like a null one. The top_level check at the end confirms that no
    // refused call added a node.
    EXPECT_EQ(morvane_document_add_pi(doc, "", "d"), nullptr);
    EXPECT_EQ(morvane_document_append_pi(nullptr, "p", nullptr), nullptr);
    EXPECT_EQ(morvane_document_append_pi(doc, "", nullptr), nullptr);
    EXPECT_EQ(morvane_document_add_comment(nullptr, "c"), nullptr);
    EXPECT_EQ(morvane_document_remove_pi(nullptr, nullptr, 0), nullptr);
    // For a null document both counts are 0 and every indexed getter returns nullptr.
    EXPECT_EQ(morvane_document_pi_count(nullptr), 0u);
    EXPECT_EQ(morvane_document_comment_count(nullptr), 0u);
    EXPECT_EQ(morvane_document_pi_target(nullptr, 0), nullptr);
    EXPECT_EQ(morvane_document_pi_data(nullptr, 0), nullptr);
    EXPECT_EQ(morvane_document_comment_content(nullptr, 0), nullptr);
    EXPECT_EQ(top_level(doc), ""); // nothing was added
}

// PIs and comments are indexed separately, each in list order across both sides of the root: p0 is
// before the root, and p1 and p2 come after it.
TEST(TopLevel, IndexedGetters) {
    Doc doc;
    morvane_document_add_comment(doc, "c0");
    morvane_document_add_pi(doc, "p0", nullptr);
    set_root(doc, "r");
    morvane_document_append_pi(doc, "p1", "data1");
    morvane_document_add_comment(doc, "c1");
    morvane_document_append_pi(doc, "p2", "");
    EXPECT_EQ(morvane_document_pi_count(doc), 3u);
    EXPECT_EQ(morvane_document_comment_count(doc), 2u);
    // Data given as "" reads back as nullptr, like absent data. Indexes 3 and SIZE_MAX are past
    // the end for both kinds.
    static const struct {
        size_t i;
        const char* target;
        const char* data;
        const char* comment;
    } kCases[] = {
        {0, "p0", nullptr, "c0"},
        {1, "p1", "data1", "c1"},
        {2, "p2", nullptr, nullptr},
        {3, nullptr, nullptr, nullptr},
        {static_cast<size_t>(-1), nullptr, nullptr, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.i);
        EXPECT_STREQ(str_or_null(morvane_document_pi_target(doc, c.i)), str_or_null(c.target));
        EXPECT_STREQ(str_or_null(morvane_document_pi_data(doc, c.i)), str_or_null(c.data));
        EXPECT_STREQ(str_or_null(morvane_document_comment_content(doc, c.i)),
                     str_or_null(c.comment));
    }
}

TEST(TopLevel, RemoveChild) {
    Doc doc, other;
    MorvaneElement* r = set_root(doc, "r");
    MorvaneNode* c = morvane_document_add_comment(doc, "c");
    MorvaneNode* p = morvane_document_add_pi(doc, "p", nullptr);
    MorvaneNode* inner = morvane_comment_node_create(doc, "inner");
    tree_append_child(r, inner);
    // This comment belongs to the other document. It checks that removal only touches nodes in
    // doc's own list.
    MorvaneNode* foreign = morvane_document_add_comment(other, "foreign");

    EXPECT_EQ(morvane_document_remove_child(nullptr, c), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_document_remove_child(doc, nullptr), MORVANE_ERR_NULL);
    // The root cannot be removed this way. A text node that is not top-level is refused as invalid
    // rather than reported as not found.
    EXPECT_EQ(morvane_document_remove_child(doc, r), MORVANE_ERR_INVALID);
    EXPECT_EQ(morvane_document_remove_child(doc, morvane_text_node_create(doc, "t")),
              MORVANE_ERR_INVALID);
    // A node from another document, or one nested inside the root, is not in this list. Both give
    // NOT_FOUND, and neither node is moved from where it was.
    EXPECT_EQ(morvane_document_remove_child(doc, foreign), MORVANE_ERR_NOT_FOUND);
    EXPECT_EQ(morvane_document_remove_child(doc, inner), MORVANE_ERR_NOT_FOUND);
    EXPECT_EQ(top_level(other), "#foreign");
    EXPECT_EQ(morvane_node_parent(inner), r);

    // Removal clears the node's sibling link, so it no longer points into the list.
    EXPECT_EQ(morvane_document_remove_child(doc, c), 0); // the last node
    EXPECT_EQ(morvane_node_next_sibling(c), nullptr);
    EXPECT_EQ(top_level(doc), "?p <r>");
    EXPECT_EQ(morvane_document_remove_child(doc, c), MORVANE_ERR_NOT_FOUND); // already out
    EXPECT_EQ(morvane_document_remove_child(doc, p), 0);                     // the first node
    EXPECT_EQ(morvane_node_next_sibling(p), nullptr);
    EXPECT_EQ(top_level(doc), "<r>");
    EXPECT_STREQ(morvane_comment_node_get_content(c), "c"); // still alive
}

TEST(TopLevel, RemovePiByIndexOrTarget) {
    Doc doc;
    morvane_document_add_pi(doc, "a", nullptr);
    morvane_document_add_pi(doc, "b", "1");
    MorvaneElement* r = set_root(doc, "r");
    morvane_document_append_pi(doc, "b", "2");
    morvane_document_append_pi(doc, "c", nullptr);

    // With a null target, index 1 counts PIs only, so it picks the second PI: b with data "1".
    MorvaneNode* second = morvane_document_remove_pi(doc, nullptr, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(morvane_pi_node_get_data(second), "1");
    EXPECT_EQ(top_level(doc), "?a <r> ?b ?c");
    MorvaneNode* by_target = morvane_document_remove_pi(doc, "b", 99); // index ignored
    ASSERT_NE(by_target, nullptr);
    EXPECT_STREQ(morvane_pi_node_get_data(by_target), "2");
    // Of the remaining PIs, the first with target "b" is the one with data "2".
    EXPECT_EQ(top_level(doc), "?a <r> ?c");
    EXPECT_EQ(morvane_document_remove_pi(doc, "B", 0), nullptr); // exact comparison
    // Only a and c remain, so index 2 is past the end and nothing changes.
    EXPECT_EQ(morvane_document_remove_pi(doc, nullptr, 2), nullptr);
    EXPECT_EQ(top_level(doc), "?a <r> ?c");

    // The removed PI keeps no link into the list: appended under the root, the child list ends
    // with it and the top-level list is unchanged.
    EXPECT_EQ(morvane_node_next_sibling(by_target), nullptr);
    tree_append_child(r, by_target);
    // steps is capped at 10, so a stale link back into the top-level list would end the loop and
    // show as a count other than 1.
    int steps = 0;
    for (MorvaneNode* n = morvane_node_first_child(r); n && steps < 10;
         n = morvane_node_next_sibling(n))
        ++steps;
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(top_level(doc), "?a <r> ?c");
    // The PI now under r is not counted; only the top-level a and c are.
    EXPECT_EQ(morvane_document_pi_count(doc), 2u);
}

TEST(Doctype, SetReplaceAndRemove) {
    Doc doc;
    static const struct {
        const char* name;
        const char* public_id;
        const char* system_id;
        bool made;
        const char* want_public;
        const char* want_system;
    } kCases[] = {
        {"html", nullptr, nullptr, true, nullptr, nullptr},
        {"html", "", "", true, nullptr, nullptr},
        {"r", "-//X//DTD R//EN", "r.dtd", true, "-//X//DTD R//EN", "r.dtd"},
        {"r", "", "r.dtd", true, nullptr, "r.dtd"},
        {nullptr, "p", "s", false, nullptr, nullptr},
        {"", "p", "s", false, nullptr, nullptr},
    };
    // Rows run in order on one document. Each accepted call replaces the doctype, and a refused
    // call must leave the last accepted one in place.
    MorvaneDoctype* last = nullptr;
    for (const auto& c : kCases) {
        SCOPED_TRACE(str_or_null(c.name));
        // An empty public or system id reads back as nullptr, like an absent one. The name is also
        // returned as the root name.
        MorvaneDoctype* dt = morvane_document_set_doctype(doc, c.name, c.public_id, c.system_id);
        EXPECT_EQ(dt != nullptr, c.made);
        if (!dt) {
            EXPECT_EQ(morvane_document_internal_subset(doc), last); // the old one stays
            continue;
        }
        last = dt;
        EXPECT_EQ(morvane_document_internal_subset(doc), dt);
        EXPECT_STREQ(morvane_doctype_get_name(dt), c.name);
        EXPECT_STREQ(morvane_doctype_get_root_name(dt), c.name);
        EXPECT_STREQ(str_or_null(morvane_doctype_get_public_id(dt)), str_or_null(c.want_public));
        EXPECT_STREQ(str_or_null(morvane_doctype_get_system_id(dt)), str_or_null(c.want_system));
        EXPECT_EQ(morvane_doctype_get_internal_subset(dt), nullptr);
    }
    EXPECT_EQ(morvane_document_set_doctype(nullptr, "r", nullptr, nullptr), nullptr);
    // The doctype is kept apart from the top-level list, so the list is still empty after all the
    // sets.
    EXPECT_EQ(morvane_document_first_child(doc), nullptr); // never in the top-level list

    // A subset stored by a parser reads back as stored.
    last->internal_subset = "<!ENTITY e 'x'>";
    // The subset is written straight into the field, and the getter returns that text unchanged.
    EXPECT_STREQ(morvane_doctype_get_internal_subset(last), "<!ENTITY e 'x'>");

    EXPECT_EQ(morvane_document_remove_doctype(nullptr), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_document_remove_doctype(doc), 0);
    EXPECT_EQ(morvane_document_internal_subset(doc), nullptr);
    // Once the doctype is removed, a second remove finds nothing and returns NOT_FOUND.
    EXPECT_EQ(morvane_document_remove_doctype(doc), MORVANE_ERR_NOT_FOUND);
    EXPECT_EQ(morvane_document_internal_subset(nullptr), nullptr);

    static const char* (*kGetters[])(MorvaneDoctype*) = {
        morvane_doctype_get_name, morvane_doctype_get_root_name, morvane_doctype_get_public_id,
        morvane_doctype_get_system_id, morvane_doctype_get_internal_subset};
    // Each of the five getters returns nullptr for a null doctype.
    for (auto get : kGetters) EXPECT_EQ(get(nullptr), nullptr);
}

TEST(Doctype, OutOfMemoryKeepsTheOldDoctype) {
    Doc doc;
    MorvaneDoctype* old = morvane_document_set_doctype(doc, "r", nullptr, nullptr);
    std::string big(1 << 20, 's');
    // Allocation failure is switched on only around the replacing call with a 1 MiB system id.
    // That call must return nullptr and leave the document pointing at the old doctype.
    morvane_test::set_fail_after(0);
    EXPECT_EQ(morvane_document_set_doctype(doc, "r", nullptr, big.c_str()), nullptr);
    morvane_test::set_fail_after(-1);
    EXPECT_EQ(morvane_document_internal_subset(doc), old);
}

TEST(NonstandardEntity, Scan) {
    static const struct {
        const char* text;
        int want;
    } kCases[] = {
        {"&lt;&#65;", 0}, {"&lt;&gt;&amp;&quot;&apos;&#x41;", 0},
        {"a & b", 0}, // no ';' after the '&'
        {"&nbsp;", 1},    {"x &nbsp; y", 1},
        {"&x y;", 1},  // a space does not end the name
        {"&LT;", 1},   // case-sensitive
        {"&;", 0},     // empty name
        {"&a&lt;", 0}, // a second '&' before ';': no reference at the first
        {"&a<b;", 0},  // '<' before ';'
        {"&a&b;", 1},  // ... but the second '&' starts one
        {"ab", 0},     // shorter than 3 bytes
        {"&#;", 0},       {"&ltx;", 1},
        {"&lt", 0}, // text ends before ';'
    };
    // Example "&a&b;": the name after the first '&' is cut off by the second '&', and that second
    // '&' starts the reference "b", so the result is 1.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(morvane_str_has_nonstandard_entity(c.text, std::strlen(c.text)), c.want);
    }
    // The name is limited to 64 bytes.
    std::string name64(64, 'n'), name65(65, 'n');
    // The lengths passed are one byte for '&', then the name, then one for ';': 66 for a 64-byte
    // name and 67 for a 65-byte one.
    EXPECT_EQ(morvane_str_has_nonstandard_entity(("&" + name64 + ";").c_str(), 66), 1);
    EXPECT_EQ(morvane_str_has_nonstandard_entity(("&" + name65 + ";").c_str(), 67), 0);
    // Only `len` bytes are read: the ';' past the end does not count.
    EXPECT_EQ(morvane_str_has_nonstandard_entity("&nbsp;", 5), 0);
    // A null text pointer gives 0 whatever len is.
    EXPECT_EQ(morvane_str_has_nonstandard_entity(nullptr, 10), 0);
}
