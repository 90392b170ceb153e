// Tree diff: operations and their text for the usual edits, namespace changes, white space,
// large child lists, deep documents, independence from the documents and out-of-memory paths.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane.h"
#include "support/leak_check.h"

namespace {

// Returns a document the caller owns and must free. EXPECT rather than ASSERT lets a bad case
// report its text and carry on with a null document.
MorvaneDocument* parse(const std::string& xml) {
    int status = 0;
    MorvaneDocument* d = morvane_parse_string(xml.data(), xml.size(), &status);
    EXPECT_NE(d, nullptr) << xml;
    return d;
}

// One operation copied into owned strings, so a whole diff compares as a vector against a table.
// Going by the cases below, type 1 adds a node, 2 removes one, 3 changes text and 4 changes an
// attribute or declaration.
struct Op {
    int type;
    std::string path, name, before, after;
    bool operator==(const Op&) const = default;
};

// Lets gtest print each operation of a failed vector comparison instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Op& op) {
    return os << "{" << op.type << " " << op.path << " '" << op.name << "' '" << op.before << "' '"
              << op.after << "'}";
}

// The count of a null diff is 0, so a null diff gives an empty vector rather than a crash.
std::vector<Op> ops_of(MorvaneDiff* d) {
    std::vector<Op> v;
    for (uint64_t i = 0; i < morvane_diff_op_count(d); ++i)
        v.push_back(Op{morvane_diff_op_type(d, i), morvane_diff_op_path(d, i), morvane_diff_op_name(d, i),
                       morvane_diff_op_before(d, i), morvane_diff_op_after(d, i)});
    return v;
}

// Diff of two documents given as text: the operations and the serialized text.
struct Result {
    std::vector<Op> ops;
    std::string text;
};

// Status starts at 1 so the expectation proves the call wrote 0 on success. Both documents are
// freed before any accessor or serialize call, so every later read depends only on what the diff
// owns.
Result diff_of(const std::string& a, const std::string& b, int32_t flags = 0) {
    MorvaneDocument* da = parse(a);
    MorvaneDocument* db = parse(b);
    int status = 1;
    MorvaneDiff* d = morvane_diff(da, db, flags, &status);
    EXPECT_EQ(status, 0);
    morvane_document_free(da);
    morvane_document_free(db); // the diff holds copies
    Result r{ops_of(d), {}};
    // The serialized text is a new string owned by the caller and given back with
    // morvane_free_string.
    char* text = morvane_diff_serialize(d);
    r.text = text;
    morvane_free_string(text);
    morvane_diff_free(d);
    return r;
}

} // namespace

// Paths count 1-based among siblings of the same name: a second <a/> is /r/a[2]. A renamed root,
// or a changed namespace, is a removal then an insertion at the same path. A removed comment has
// no name, so it shows as "#node" at index [0]. Values are compared after decoding, so &amp; and
// &#38; are both "&" and give no operation.
TEST(Diff, EditsGiveTheirOperations) {
    static const struct {
        const char* what;
        const char* a;
        const char* b;
        std::vector<Op> want;
    } kCases[] = {
        {"identical", "<r a=\"1\"><x/>t<!--c--></r>", "<r a=\"1\"><x/>t<!--c--></r>", {}},
        {"root renamed", "<a><x/></a>", "<b><x/></b>", {{2, "/", "a", "", ""}, {1, "/", "b", "", ""}}},
        {"attribute changed", "<r a=\"1\"/>", "<r a=\"2\"/>", {{4, "/r", "a", "1", "2"}}},
        {"attribute removed", "<r a=\"1\" b=\"2\"/>", "<r b=\"2\"/>", {{4, "/r", "a", "1", ""}}},
        {"attribute added", "<r/>", "<r n=\"v\"/>", {{4, "/r", "n", "", "v"}}},
        {"one inserted among five",
         "<r><a/><b/><c/><d/><e/></r>",
         "<r><a/><b/><n/><c/><d/><e/></r>",
         {{1, "/r/n[1]", "n", "", ""}}},
        {"second of a name", "<r><a/></r>", "<r><a/><a/></r>", {{1, "/r/a[2]", "a", "", ""}}},
        {"text changed", "<r><k>old</k></r>", "<r><k>new</k></r>", {{3, "/r/k", "", "old", "new"}}},
        {"text removed", "<r><k>old</k></r>", "<r><k/></r>", {{3, "/r/k", "", "old", ""}}},
        {"text added", "<r><k/></r>", "<r><k>new</k></r>", {{3, "/r/k", "", "", "new"}}},
        {"comment removed", "<r><k/><!--c--></r>", "<r><k/></r>", {{2, "/r/[0]", "#node", "", ""}}},
        {"nested change keeps sibling paths", "<r><i><v>1</v></i><i><v>2</v></i></r>",
         "<r><i><v>1</v></i><i><v>3</v></i></r>", {{3, "/r/i[2]/v", "", "2", "3"}}},
        {"declaration changed", "<r xmlns:p=\"urn:1\"/>", "<r xmlns:p=\"urn:2\"/>",
         {{4, "/r", "xmlns:p", "urn:1", "urn:2"}}},
        {"default namespace of the root", "<r/>", "<r xmlns=\"urn:d\"/>",
         {{2, "/", "r", "", ""}, {1, "/", "r", "", ""}}},
        // A namespace change of a child alone is a different element.
        {"namespace of a child", "<r><k xmlns=\"urn:1\"/></r>", "<r><k xmlns=\"urn:2\"/></r>",
         {{2, "/r/k[1]", "k", "", ""}, {1, "/r/k[1]", "k", "", ""}}},
        {"values compare decoded", "<r a=\"&amp;\"/>", "<r a=\"&#38;\"/>", {}},
    };
    // SCOPED_TRACE adds the case name to any failure inside this iteration.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Result r = diff_of(c.a, c.b);
        EXPECT_EQ(r.ops, c.want);
    }
}

// Each operation is one line. "x" marks a removal, "+" an insertion, "-" an attribute change with
// old -> new, and "~" a text change. Quotes inside values are written as they are. A diff with no
// operations gives an empty string.
TEST(Diff, SerializedLines) {
    Result rename = diff_of("<a/>", "<b/>");
    EXPECT_EQ(rename.text, "x / <a>\n+ / <b>\n");
    Result none = diff_of("<a/>", "<a/>");
    EXPECT_EQ(none.text, "");
    Result quoted = diff_of("<r a='x\"y'>t</r>", "<r a='z'>\"u\"</r>");
    EXPECT_EQ(quoted.text, "- /r @a \"x\"y\" -> \"z\"\n~ /r \"t\" -> \"\"u\"\"\n");
    // Even a null diff serializes to an allocated empty string that must be freed.
    char* empty = morvane_diff_serialize(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    morvane_free_string(empty);
}

// The flag drops text made only of white space, so indented and compact forms of the same tree
// compare equal. Without it, the newlines and indents are text nodes that differ.
TEST(Diff, WhiteSpaceTextIgnoredWithFlagOne) {
    const char* a = "<r>\n  <k/>\n  <m/>\n</r>";
    const char* b = "<r><k/><m/></r>";
    EXPECT_TRUE(diff_of(a, b, MORVANE_DIGEST_SKIP_BLANK_TEXT).ops.empty());
    EXPECT_FALSE(diff_of(a, b, 0).ops.empty());
}

// A null document on either side gives null and MORVANE_ERR_NULL. A null status pointer is
// accepted. An empty document against one with a root is a single insertion at "/".
TEST(Diff, NullArgumentsAndAccessors) {
    MorvaneDocument* d = parse("<r/>");
    int status = 0;
    EXPECT_EQ(morvane_diff(d, nullptr, 0, &status), nullptr);
    EXPECT_EQ(status, MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_diff(nullptr, d, 0, nullptr), nullptr);
    MorvaneDocument* empty = morvane_document_create();
    MorvaneDiff* diff = morvane_diff(empty, d, 0, &status);
    ASSERT_NE(diff, nullptr);
    EXPECT_EQ(ops_of(diff), (std::vector<Op>{{1, "/", "r", "", ""}}));
    // Index 1 is past the single operation, so the accessors give type 0 and a null path rather
    // than failing.
    EXPECT_EQ(morvane_diff_op_type(diff, 1), 0);
    EXPECT_EQ(morvane_diff_op_path(diff, 1), nullptr);
    EXPECT_EQ(morvane_diff_op_after(nullptr, 0), nullptr);
    EXPECT_EQ(morvane_diff_op_count(nullptr), 0u);
    morvane_diff_free(diff);
    morvane_diff_free(nullptr);
    morvane_document_free(empty);
    morvane_document_free(d);
}

// Of 100000 children, item 50000 changes its attribute and <extra/> follows item 70000. That gives
// exactly two operations. The change is at i[50001] because paths are 1-based, and the insertion
// is extra[1], the first of its name.
TEST(Diff, OneChangeAmongManyChildrenIsOneOperation) {
    constexpr int kChildren = 100000;
    std::string a = "<r>", b = "<r>";
    for (int i = 0; i < kChildren; ++i) {
        std::string item = "<i n=\"" + std::to_string(i) + "\"/>";
        a += item;
        b += i == kChildren / 2 ? "<i n=\"changed\"/>" : item;
        if (i == 70000) b += "<extra/>";
    }
    a += "</r>";
    b += "</r>";
    Result r = diff_of(a, b);
    EXPECT_EQ(r.ops, (std::vector<Op>{{1, "/r/extra[1]", "extra", "", ""},
                                      {4, "/r/i[50001]", "n", "50000", "changed"}}));
}

// Both trees are 100000 levels deep and differ only in the innermost text. The maximum depth is
// raised just for the two parses and set back to 0 at once, so later tests parse under that
// setting.
TEST(Diff, DeepDocumentsWithoutRecursion) {
    constexpr int kDepth = 100000;
    std::string a, b;
    for (int i = 0; i < kDepth; ++i) a += "<d>";
    b = a;
    a += "x";
    b += "y";
    for (int i = 0; i < kDepth; ++i) {
        a += "</d>";
        b += "</d>";
    }
    morvane_set_max_depth(kDepth + 10);
    MorvaneDocument* da = parse(a);
    MorvaneDocument* db = parse(b);
    morvane_set_max_depth(0);
    ASSERT_TRUE(da && db);
    MorvaneDiff* d = morvane_diff(da, db, 0, nullptr);
    ASSERT_EQ(morvane_diff_op_count(d), 1u);
    EXPECT_EQ(morvane_diff_op_type(d, 0), 3);
    // The full path would be "/d" repeated 100000 times, 200000 characters. The stored path is 511
    // characters long.
    EXPECT_EQ(std::string(morvane_diff_op_path(d, 0)).size(), 511u); // cut
    EXPECT_STREQ(morvane_diff_op_after(d, 0), "y");
    morvane_diff_free(d);
    morvane_document_free(da);
    morvane_document_free(db);
}

// The full diff has five operations: attribute x, the text of k, attribute a of m, the removed
// comment and the added <z/>.
TEST(Diff, OutOfMemoryDropsOperationsWithoutLeaks) {
    MorvaneDocument* a = parse("<r x=\"1\"><k>t</k><m a=\"1\"/><!--c--><n/></r>");
    MorvaneDocument* b = parse("<r x=\"2\"><k>u</k><m a=\"2\"/><n/><z/></r>");
    MorvaneDiff* full = morvane_diff(a, b, 0, nullptr);
    const uint64_t want = morvane_diff_op_count(full);
    ASSERT_EQ(want, 5u);
    morvane_diff_free(full);
    // a run counts as failed when it gives no diff or a diff short of operations
    const int64_t walked = morvane_test::walk_every_allocation([&] {
        int status = 0;
        MorvaneDiff* d = morvane_diff(a, b, 0, &status);
        // Serialization runs on every attempt, including a null diff, so its allocations take part
        // in the walk too.
        char* text = morvane_diff_serialize(d);
        morvane_test::FailurePause pause;
        const uint64_t got = morvane_diff_op_count(d);
        // A diff that comes back null must report MORVANE_ERR_MEMORY. A non-null diff may still be
        // short of operations.
        if (!d) {
            EXPECT_EQ(status, MORVANE_ERR_MEMORY);
        }
        // A failed allocation may drop operations but must never add any.
        EXPECT_LE(got, want);
        morvane_free_string(text);
        morvane_diff_free(d);
        return got == want;
    });
    EXPECT_GE(walked, 20); // the walk met many allocations before the diff came out whole
    morvane_document_free(a);
    morvane_document_free(b);
}

// Item 10 and item 1500 change their attribute, item 700 is dropped, and the last item becomes
// <j/>. Operations come from the end of the list backwards. A removal path uses its position in
// the old list, so item 700 is i[701]. An attribute change path uses the new list. With item 700
// gone, item 1500 sits at i[1500] there.
TEST(Diff, ScatteredChangesInALongList) {
    // Long enough that the list is cut at unique anchors before the table runs.
    constexpr int kChildren = 3000;
    std::string a = "<r>", b = "<r>";
    for (int i = 0; i < kChildren; ++i) {
        std::string item = "<i n=\"" + std::to_string(i) + "\"/>";
        a += item;
        if (i == 10 || i == 1500) {
            b += "<i n=\"x" + std::to_string(i) + "\"/>";
        } else if (i == 2999) {
            b += "<j/>";
        } else if (i != 700) {
            b += item;
        }
    }
    a += "</r>";
    b += "</r>";
    Result r = diff_of(a, b);
    EXPECT_EQ(r.ops, (std::vector<Op>{{2, "/r/i[3000]", "i", "", ""},
                                      {1, "/r/j[1]", "j", "", ""},
                                      {4, "/r/i[1500]", "n", "1500", "x1500"},
                                      {2, "/r/i[701]", "i", "", ""},
                                      {4, "/r/i[11]", "n", "10", "x10"}}));
}

// The fixed seed 7 makes every round repeat the same trees and edits, so a failing round number
// can be replayed.
TEST(Diff, RandomEditsOfCopiesAreFound) {
    // Documents built through the DOM with hostile text; a copy diffs empty, and one random edit
    // of the copy gives at least one operation and a different digest.
    std::mt19937 rng(7);
    static const char* kTexts[] = {"plain", "a--b", "?>", "]]>", "\x01\x1f", "\xC3\xA9", " ", "\"q\"", "&amp;"};
    static const char* kNames[] = {"a", "b", "p:c", "d"};
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        MorvaneDocument* doc = morvane_document_create();
        MorvaneElement* root = morvane_element_create(doc, "root");
        // Binds p on the root so "p:c" works both as an element name and as an attribute name
        // anywhere below.
        morvane_element_add_namespace_definition(root, "p", "urn:p");
        morvane_document_set_root(doc, root);
        std::vector<MorvaneElement*> elements{root};
        for (int n = 0; n < 30; ++n) {
            // The parent comes from the elements made so far, so trees grow both deep and wide in
            // random shapes.
            MorvaneElement* parent = elements[rng() % elements.size()];
            switch (rng() % 4) {
            case 0:
                elements.push_back(morvane_element_create_child(parent, kNames[rng() % 4]));
                break;
            case 1:
                morvane_element_append_child(parent, morvane_text_node_create(doc, kTexts[rng() % 9]));
                break;
            case 2:
                morvane_element_set_attribute(parent, kNames[rng() % 4], kTexts[rng() % 9]);
                break;
            default:
                morvane_element_append_child(parent, morvane_comment_node_create(doc, kTexts[rng() % 9]));
                break;
            }
        }
        // A copy of the tree must diff to zero operations before anything is edited.
        MorvaneDocument* copy = morvane_document_copy(doc);
        ASSERT_NE(copy, nullptr);
        MorvaneDiff* same = morvane_diff(doc, copy, 0, nullptr);
        EXPECT_EQ(morvane_diff_op_count(same), 0u);
        morvane_diff_free(same);

        // One edit of the copy, at a random element.
        std::vector<MorvaneElement*> targets;
        // The edit has to land in the copy, whose elements are not the ones collected in elements.
        // So the copy's elements are gathered here with an explicit stack.
        MorvaneNode* croot = reinterpret_cast<MorvaneNode*>(morvane_document_root(copy));
        std::vector<MorvaneNode*> stack{croot};
        while (!stack.empty()) {
            MorvaneNode* n = stack.back();
            stack.pop_back();
            if (morvane_node_get_type(n) != MORVANE_NODE_ELEMENT) continue;
            targets.push_back(reinterpret_cast<MorvaneElement*>(n));
            for (MorvaneNode* c = morvane_node_first_child(n); c; c = morvane_node_next_sibling(c)) stack.push_back(c);
        }
        // targets always holds at least the root, so the modulo never divides by zero.
        MorvaneElement* t = targets[rng() % targets.size()];
        switch (rng() % 3) {
        case 0: morvane_element_set_attribute(t, "edited", "1"); break;
        case 1: morvane_element_create_child(t, "new"); break;
        default: morvane_element_append_child(t, morvane_text_node_create(copy, "tail")); break;
        }
        int status = 1;
        MorvaneDiff* d = morvane_diff(doc, copy, 0, &status);
        EXPECT_EQ(status, 0);
        EXPECT_GE(morvane_diff_op_count(d), 1u);
        // Compares the original root with the edited copy's root. Each kind of edit must change
        // the digest as well as give an operation.
        EXPECT_NE(morvane_node_digest(reinterpret_cast<MorvaneNode*>(root), 0),
                  morvane_node_digest(croot, 0));
        char* text = morvane_diff_serialize(d);
        EXPECT_NE(text, nullptr);
        morvane_free_string(text);
        morvane_diff_free(d);
        morvane_document_free(copy);
        morvane_document_free(doc);
    }
}
