// Repeated edits of a long-lived document: every value setter reuses the storage of the value
// it replaces, released storage serves later values, and no edit disturbs another node's value.
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "morvane.h"
#include "support/leak_check.h"

namespace {

// One value setter and the getter that reads its value back, on a node made for it.
struct Setter {
    const char* what;
    std::function<int(const char*)> set;
    std::function<const char*()> get;
};

// The value setters of the interface, each on a fresh node of `doc`.
std::vector<Setter> setters(MorvaneDocument* doc) {
    MorvaneElement* root = morvane_element_create(doc, "root");
    morvane_document_set_root(doc, root);
    MorvaneElement* e = morvane_element_create_child(root, "e");
    MorvaneElement* a = morvane_element_create_child(root, "a");
    EXPECT_EQ(morvane_element_set_attribute(a, "k", "first"), 0);
    MorvaneElement* many = morvane_element_create_child(root, "many"); // indexed attributes
    for (char c = 'a'; c <= 'l'; ++c) {
        const char name[2] = {c, 0};
        EXPECT_EQ(morvane_element_set_attribute(many, name, "v"), 0);
    }
    MorvaneNode* text = morvane_text_node_create(doc, "t");
    MorvaneNode* comment = morvane_comment_node_create(doc, "c");
    MorvaneNode* cdata = morvane_cdata_node_create(doc, "d");
    MorvaneNode* pi = morvane_pi_node_create(doc, "target", "data");
    for (MorvaneNode* n : {text, comment, cdata, pi}) EXPECT_EQ(morvane_element_append_child(root, n), 0);
    return {
        {"element_set_text", [=](const char* v) { return morvane_element_set_text(e, v); },
         [=] { return morvane_element_text(e); }},
        {"element_set_attribute", [=](const char* v) { return morvane_element_set_attribute(a, "k", v); },
         [=] { return morvane_element_attribute(a, "k"); }},
        {"indexed set_attribute",
         [=](const char* v) { return morvane_element_set_attribute(many, "h", v); },
         [=] { return morvane_element_attribute(many, "h"); }},
        {"text_node_set_content", [=](const char* v) { return morvane_text_node_set_content(text, v); },
         [=] { return morvane_text_node_get_content(text); }},
        {"comment_node_set_content",
         [=](const char* v) { return morvane_comment_node_set_content(comment, v); },
         [=] { return morvane_comment_node_get_content(comment); }},
        {"cdata_node_set_content", [=](const char* v) { return morvane_cdata_node_set_content(cdata, v); },
         [=] { return morvane_cdata_node_get_content(cdata); }},
        {"pi_node_set_data", [=](const char* v) { return morvane_pi_node_set_data(pi, v); },
         [=] { return morvane_pi_node_get_data(pi); }},
        {"pi_node_set_target", [=](const char* v) { return morvane_pi_node_set_target(pi, v); },
         [=] { return morvane_pi_node_get_target(pi); }},
    };
}

// n bytes of the content users really send (markup characters, "--", "?>", a control
// character, UTF-8), taken at a random place of a fixed pool.
std::string value_of(std::mt19937& rng, std::size_t n) {
    static const std::string pool = [] {
        static const char kPieces[] = "ab <&>\"--?>\x01\t\xc3\xa9";
        std::mt19937 fill(1);
        std::string s(8192, ' ');
        for (char& c : s) c = kPieces[fill() % (sizeof kPieces - 1)];
        return s;
    }();
    return pool.substr(rng() % (pool.size() - n), n);
}

} // namespace

// 100,000 edits of one node of 100 bytes, then 20,000 of sizes from 1 to 3,000 bytes, grow the
// document's memory by less than 1 MB; every value reads back as written.
TEST(EditMemory, RepeatedEditsOfOneNodeStayBounded) {
    constexpr int kEdits = 100000;
    constexpr std::size_t kBound = 1000 * 1000;
    MorvaneDocument* doc = morvane_document_create();
    for (const Setter& s : setters(doc)) {
        SCOPED_TRACE(s.what);
        std::mt19937 rng(42);
        ASSERT_EQ(s.set("x"), 0);
        const std::size_t reserved = doc->arena->bytes_reserved();
        const int64_t allocations = morvane_test::total_allocations();
        std::string fixed(100, 'v');
        for (int i = 0; i < kEdits; ++i) {
            fixed[static_cast<std::size_t>(i) % 100] = static_cast<char>('a' + i % 26);
            ASSERT_EQ(s.set(fixed.c_str()), 0);
            if (i % 997 == 0) {
                ASSERT_STREQ(s.get(), fixed.c_str()) << i;
            }
        }
        EXPECT_LT(doc->arena->bytes_reserved() - reserved, kBound);
        for (int i = 0; i < kEdits / 5; ++i) {
            const std::string v = value_of(rng, 1 + rng() % 3000);
            ASSERT_EQ(s.set(v.c_str()), 0);
            if (i % 97 == 0) {
                ASSERT_STREQ(s.get(), v.c_str()) << i;
            }
        }
        EXPECT_LT(doc->arena->bytes_reserved() - reserved, kBound);
        // The bytes came from the arena's existing blocks and at most a few new ones.
        EXPECT_LT(morvane_test::total_allocations() - allocations, 8);
    }
    morvane_document_free(doc);
}

// A value written from (part of) the value it replaces: the bytes overlap the storage reused.
TEST(EditMemory, NewValueMayOverlapTheOldOne) {
    MorvaneDocument* doc = morvane_document_create();
    for (const Setter& s : setters(doc)) {
        SCOPED_TRACE(s.what);
        const std::string start(200, 'a');
        std::string want = start + "bcdefgh";
        ASSERT_EQ(s.set(want.c_str()), 0);
        ASSERT_EQ(s.set(s.get() + 3), 0); // shorter: fits in place
        want.erase(0, 3);
        EXPECT_STREQ(s.get(), want.c_str());
        ASSERT_EQ(s.set(s.get()), 0); // the very same bytes
        EXPECT_STREQ(s.get(), want.c_str());
        ASSERT_EQ(s.set(s.get() + want.size() - 2), 0); // much shorter: may move
        EXPECT_STREQ(s.get(), "gh");
    }
    morvane_document_free(doc);
}

// Many nodes edited at random against a model: released storage is reused by other nodes, so
// a block still in use being handed out again shows as a wrong value. A copy made in the same
// document keeps a value of its own.
TEST(EditMemory, RandomEditsOfManyNodesKeepEveryValue) {
    MorvaneDocument* doc = morvane_document_create();
    std::vector<Setter> all;
    for (int k = 0; k < 6; ++k)
        for (Setter& s : setters(doc)) all.push_back(std::move(s));
    MorvaneElement* holder = morvane_element_create(doc, "holder");
    ASSERT_EQ(morvane_element_set_attribute(holder, "k", "seed"), 0);
    all.push_back({"holder",
                   [=](const char* v) { return morvane_element_set_attribute(holder, "k", v); },
                   [=] { return morvane_element_attribute(holder, "k"); }});
    std::vector<std::string> model;
    for (const Setter& s : all) model.emplace_back(s.get());
    std::mt19937 rng(7);
    for (int step = 0; step < 20000; ++step) {
        const std::size_t i = rng() % all.size();
        // Mostly short values, so that blocks of one class pass between nodes often.
        std::string v = value_of(rng, rng() % 4 ? rng() % 40 : rng() % 600);
        if (v.empty() && std::strcmp(all[i].what, "pi_node_set_target") == 0) v = "t";
        ASSERT_EQ(all[i].set(v.c_str()), 0) << step;
        model[i] = v;
        if (step == 5000) {
            MorvaneElement* copy = morvane_element_copy(holder, doc);
            ASSERT_NE(copy, nullptr);
            all.push_back({"copy",
                           [=](const char* w) { return morvane_element_set_attribute(copy, "k", w); },
                           [=] { return morvane_element_attribute(copy, "k"); }});
            model.push_back(model[all.size() - 2]);
        }
        if (step % 50 == 0 || step >= 19990) {
            for (std::size_t j = 0; j < all.size(); ++j)
                ASSERT_STREQ(all[j].get(), model[j].c_str()) << all[j].what << " at step " << step;
        }
    }
    morvane_document_free(doc);
}

// An element holding one text node keeps that node when its text is replaced; the change is
// still a change (stamp, mutation count, element index) and the written form is the new text.
TEST(EditMemory, SetTextOverOneTextNodeKeepsTheNode) {
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* root = morvane_element_create(doc, "r");
    morvane_document_set_root(doc, root);
    ASSERT_EQ(morvane_element_set_text(root, "one"), 0);
    MorvaneNode* t = morvane_node_first_child(morvane_element_as_node(root));
    const uint32_t count = doc->mutation_count;
    const uint32_t stamp = root->state;
    ASSERT_EQ(morvane_element_set_text(root, "two & <three>"), 0);
    EXPECT_EQ(morvane_node_first_child(morvane_element_as_node(root)), t);
    EXPECT_EQ(morvane_node_next_sibling(t), nullptr);
    EXPECT_STREQ(morvane_text_node_get_content(t), "two & <three>");
    EXPECT_NE(doc->mutation_count, count);
    EXPECT_NE(root->state, stamp);
    char* out = morvane_element_serialize(root, nullptr);
    EXPECT_STREQ(out, "<r>two &amp; &lt;three&gt;</r>");
    morvane_free_string(out);
    // Mixed content is still replaced by one new text node.
    MorvaneElement* c = morvane_element_create_child(root, "c");
    ASSERT_EQ(morvane_element_set_text(root, "four"), 0);
    EXPECT_EQ(morvane_node_parent(morvane_element_as_node(c)), nullptr);
    EXPECT_STREQ(morvane_element_text(root), "four");
    morvane_document_free(doc);
}
