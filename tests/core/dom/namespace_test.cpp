// Namespaces: URIs and prefixes of elements and attributes, resolution in scope, the
// declarations of an element, and changing declarations and an element's namespace.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "morvane.h"
#include "support/cpu_clock.h"

using namespace morvane;

namespace {

// Test fixture that owns one document with a root element named by the constructor. The destructor
// frees only the document, so elements made through it are not freed one by one; a test must not
// use them after the Doc goes out of scope.
struct Doc {
    // Created in the member initializer, so the document already exists when the constructor body
    // makes the root in it.
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* root = nullptr;
    explicit Doc(const char* root_name = "root") {
        root = morvane_element_create(doc, root_name);
        morvane_document_set_root(doc, root);
    }
    ~Doc() { morvane_document_free(doc); }
    // Creates an element in this fixture's document and appends it to parent with the internal
    // tree builder, returning it so tests can build a chain, e.g. child(child(root, "a"), "b").
    MorvaneElement* child(MorvaneElement* parent, const char* name) {
        MorvaneElement* e = morvane_element_create(doc, name);
        tree_append_child(parent, e);
        return e;
    }
};

// Maps a null C string to "<null>" so nullable answers can be compared as std::string and read in
// failure output; building a std::string from a null pointer would be undefined behaviour.
std::string str(const char* s) {
    return s ? s : "<null>";
}

// Declarations of an element as "prefix=uri" (prefix "" for the default namespace).
std::string declarations(MorvaneElement* e) {
    // Entries are joined with single spaces. A null prefix prints as nothing and a null URI as
    // "<null>", so a default declaration of urn:d reads "=urn:d" and an undeclared default reads
    // "=".
    std::string out;
    // The count is read once, before the loop; the index accessors are called with every index
    // below it.
    std::size_t n = morvane_element_namespace_count(e);
    for (std::size_t i = 0; i < n; ++i) {
        if (!out.empty()) out += ' ';
        const char* p = morvane_element_namespace_decl_prefix(e, i);
        out += p ? p : "";
        out += '=';
        out += str(morvane_element_namespace_decl_uri(e, i));
    }
    return out;
}

} // namespace

// Every query must treat both a null pointer and a text node passed as an element the same way:
// null or zero answers, and no crash.
TEST(Namespace, NullAndNonElementArguments) {
    Doc d;
    // A text node is cast to the element type so the non-element branches of each call are
    // reached.
    auto* text = reinterpret_cast<MorvaneElement*>(text_node_new(d.doc, "t", 1));
    for (MorvaneElement* e : {static_cast<MorvaneElement*>(nullptr), text}) {
        EXPECT_EQ(morvane_element_namespace(e), nullptr);
        EXPECT_EQ(morvane_element_prefix(e), nullptr);
        EXPECT_EQ(morvane_element_namespace_for_prefix(e, "p"), nullptr);
        EXPECT_EQ(morvane_element_namespace_count(e), 0u);
        EXPECT_EQ(morvane_element_namespace_decl_uri(e, 0), nullptr);
        // The outputs start as non-null so the checks below prove that expanded_name overwrites
        // each of them with null.
        const char *local = "x", *prefix = "x", *uri = "x";
        morvane_element_expanded_name(e, &local, &prefix, &uri);
        EXPECT_EQ(local, nullptr);
        EXPECT_EQ(prefix, nullptr);
        EXPECT_EQ(uri, nullptr);
    }
    EXPECT_EQ(morvane_attribute_prefix(nullptr), nullptr);
    EXPECT_EQ(morvane_attribute_namespace_uri(nullptr), nullptr);
    EXPECT_EQ(morvane_namespace_prefix("urn:x"), nullptr);
    // A null element and a null URI give MORVANE_ERR_NULL, while a non-element gives
    // MORVANE_ERR_INVALID. A null prefix is not an error, since other tests use it for the default
    // namespace.
    EXPECT_EQ(morvane_element_add_namespace_definition(nullptr, "p", "u"), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_element_add_namespace_definition(d.root, "p", nullptr), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_element_add_namespace_definition(text, "p", "u"), MORVANE_ERR_INVALID);
    EXPECT_EQ(morvane_element_set_default_namespace(nullptr, "u"), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_element_remove_namespace_definition(nullptr, "p"), MORVANE_ERR_NULL);
    // Removing a prefix the element never declared is MORVANE_ERR_NOT_FOUND, not success.
    EXPECT_EQ(morvane_element_remove_namespace_definition(d.root, "p"), MORVANE_ERR_NOT_FOUND);
    EXPECT_EQ(morvane_element_set_namespace(nullptr, "u"), MORVANE_ERR_NULL);
    EXPECT_EQ(morvane_element_set_namespace(text, "u"), MORVANE_ERR_INVALID);
    morvane_element_expanded_name(d.root, nullptr, nullptr, nullptr); // all outputs optional
}

// Root declares p and a default namespace; its descendants resolve against these two by prefix or
// by having none.
TEST(Namespace, ElementNamespacesResolveInScope) {
    Doc d;
    ASSERT_EQ(morvane_element_add_namespace_definition(d.root, "p", "urn:p"), 0);
    ASSERT_EQ(morvane_element_set_default_namespace(d.root, "urn:default"), 0);
    MorvaneElement* pa = d.child(d.root, "p:a");
    MorvaneElement* plain = d.child(pa, "b");
    // An unbound prefix is not an error: the element is created and resolves to no namespace.
    MorvaneElement* unbound = d.child(pa, "u:c");
    // The xml prefix resolves without any declaration in the tree.
    MorvaneElement* xmlish = d.child(pa, "xml:d");
    EXPECT_STREQ(morvane_element_namespace(pa), "urn:p");
    EXPECT_STREQ(morvane_element_prefix(pa), "p");
    EXPECT_STREQ(morvane_element_namespace(plain), "urn:default");
    EXPECT_EQ(morvane_element_prefix(plain), nullptr);
    EXPECT_EQ(morvane_element_namespace(unbound), nullptr);
    EXPECT_STREQ(morvane_element_namespace(xmlish), kXmlNamespace);
    const char *local, *prefix, *uri;
    // expanded_name splits the qualified name "p:a" into local "a" and prefix "p", and gives the
    // resolved URI as the third output.
    morvane_element_expanded_name(pa, &local, &prefix, &uri);
    EXPECT_STREQ(local, "a");
    EXPECT_STREQ(prefix, "p");
    EXPECT_STREQ(uri, "urn:p");
    // Undeclaring the default namespace takes unprefixed descendants out of it.
    MorvaneElement* inner = d.child(plain, "inner");
    // An empty URI undeclares the default namespace. inner already existed before the call and
    // leaf is made after, yet both sit below plain, so leaf sees the undeclaration.
    ASSERT_EQ(morvane_element_set_default_namespace(plain, ""), 0);
    MorvaneElement* leaf = d.child(inner, "leaf");
    EXPECT_EQ(morvane_element_namespace(leaf), nullptr);
    EXPECT_EQ(morvane_element_namespace_for_prefix(leaf, nullptr), nullptr);
    // Undeclaring the default leaves prefixed bindings from further out untouched.
    EXPECT_STREQ(morvane_element_namespace_for_prefix(leaf, "p"), "urn:p");
}

// Repeated declarations of one prefix on one element are all accepted and kept in order; lookup
// takes the first one on the nearest element that declares the prefix.
TEST(Namespace, OnlyTheFirstDeclarationOfAPrefixCounts) {
    Doc d;
    MorvaneElement* e = d.child(d.root, "e");
    ASSERT_EQ(morvane_element_add_namespace_definition(d.root, "p", "urn:outer"), 0);
    ASSERT_EQ(morvane_element_add_namespace_definition(e, "p", "urn:first"), 0);
    ASSERT_EQ(morvane_element_add_namespace_definition(e, "p", "urn:second"), 0);
    // "" and nullptr both name the default prefix, so this makes two default declarations, and the
    // count of four includes both duplicates.
    ASSERT_EQ(morvane_element_add_namespace_definition(e, "", "urn:d1"), 0);
    ASSERT_EQ(morvane_element_add_namespace_definition(e, nullptr, "urn:d2"), 0);
    EXPECT_EQ(morvane_element_namespace_count(e), 4u);
    EXPECT_STREQ(morvane_element_namespace_for_prefix(e, "p"), "urn:first");
    // With a null or "" prefix, lookup answers urn:d1, the earlier of the two default
    // declarations.
    EXPECT_STREQ(morvane_element_namespace_for_prefix(e, nullptr), "urn:d1");
    EXPECT_STREQ(morvane_element_namespace_for_prefix(e, ""), "urn:d1");
    EXPECT_STREQ(morvane_element_namespace_for_prefix(e, "xml"), kXmlNamespace);
    EXPECT_EQ(morvane_element_namespace_for_prefix(e, "q"), nullptr);
    // Removing takes the first declaration of the prefix; the second one then counts.
    ASSERT_EQ(morvane_element_remove_namespace_definition(e, "p"), 0);
    EXPECT_STREQ(morvane_element_namespace_for_prefix(e, "p"), "urn:second");
    // After both of e's p declarations are gone, lookup falls back to the root's p. A third
    // removal fails because removal only looks at e's own list, never at its ancestors.
    ASSERT_EQ(morvane_element_remove_namespace_definition(e, "p"), 0);
    EXPECT_STREQ(morvane_element_namespace_for_prefix(e, "p"), "urn:outer");
    EXPECT_EQ(morvane_element_remove_namespace_definition(e, "p"), MORVANE_ERR_NOT_FOUND);
    ASSERT_EQ(morvane_element_remove_namespace_definition(e, ""), 0);
    // The empty and the null prefix each remove one default declaration, which empties the list.
    ASSERT_EQ(morvane_element_remove_namespace_definition(e, nullptr), 0);
    EXPECT_EQ(morvane_element_namespace_count(e), 0u);
    // The list stays appendable after its last entry went.
    ASSERT_EQ(morvane_element_add_namespace_definition(e, "z", "urn:z"), 0);
    EXPECT_EQ(declarations(e), "z=urn:z");
}

// The prefix xmlns is always refused. The prefix xml is refused unless it is bound to its fixed
// namespace, and the one accepted call is the only entry counted.
TEST(Namespace, ReservedPrefixesAreRefused) {
    Doc d;
    EXPECT_EQ(morvane_element_add_namespace_definition(d.root, "xmlns", "urn:x"),
              MORVANE_ERR_INVALID);
    EXPECT_EQ(morvane_element_add_namespace_definition(d.root, "xml", "urn:x"),
              MORVANE_ERR_INVALID);
    EXPECT_EQ(morvane_element_add_namespace_definition(d.root, "xml", kXmlNamespace), 0);
    EXPECT_EQ(morvane_element_namespace_count(d.root), 1u);
}

// xmlns attributes are listed among an element's declarations after its own; only "xmlns"
// and "xmlns:*" count, and they bind nothing for lookups.
TEST(Namespace, DeclarationsIncludeXmlnsAttributes) {
    // Expected order: a, then the default declaration made by set_default_namespace even though it
    // was added last, then xmlns:b, then the bare xmlns attribute. xmlnsq and "xmlns:" with
    // nothing after the colon are left out.
    Doc d;
    MorvaneElement* e = d.root;
    ASSERT_EQ(morvane_element_add_namespace_definition(e, "a", "urn:a"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "xmlns:b", "urn:b"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "xmlnsq", "urn:not"), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "xmlns", ""), 0);
    ASSERT_EQ(morvane_element_set_attribute(e, "xmlns:", "urn:bad"), 0);
    ASSERT_EQ(morvane_element_set_default_namespace(e, "urn:d"), 0);
    // The final "=" is the bare xmlns attribute: a null prefix with an empty URI.
    EXPECT_EQ(declarations(e), "a=urn:a =urn:d b=urn:b =");
    EXPECT_EQ(morvane_element_namespace_decl_prefix(e, 2), std::string("b"));
    EXPECT_EQ(morvane_element_namespace_decl_prefix(e, 3), nullptr);
    // Index 4 is one past the four entries, so the accessor returns null.
    EXPECT_EQ(morvane_element_namespace_decl_uri(e, 4), nullptr);
    EXPECT_EQ(morvane_element_namespace_for_prefix(e, "b"), nullptr);
    // A declaration that comes from an attribute cannot be removed as a namespace definition.
    EXPECT_EQ(morvane_element_remove_namespace_definition(e, "b"), MORVANE_ERR_NOT_FOUND);
}

// Attribute prefixes are split from the name, and their URIs are resolved through the declarations
// in scope of the owning element.
TEST(Namespace, AttributePrefixesAndUris) {
    Doc d;
    ASSERT_EQ(morvane_element_add_namespace_definition(d.root, "p", "urn:p"), 0);
    MorvaneElement* e = d.child(d.root, "e");
    for (const char* name : {"p:a", "xml:lang", "u:b", "plain", "xmlns:p"})
        ASSERT_EQ(morvane_element_set_attribute(e, name, "v"), 0);
    static const struct {
        const char* prefix;
        const char* uri;
    } kWant[] = {{"p", "urn:p"},
                 {"xml", kXmlNamespace},
                 {"u", nullptr},
                 {nullptr, nullptr},
                 {"xmlns", nullptr}};
    // ASSERT_NE inside the loop stops the test if the attribute list has fewer entries than kWant.
    MorvaneAttribute* a = morvane_element_first_attribute(e);
    for (const auto& w : kWant) {
        ASSERT_NE(a, nullptr);
        SCOPED_TRACE(morvane_attribute_get_name(a));
        EXPECT_EQ(str(morvane_attribute_prefix(a)), str(w.prefix));
        EXPECT_EQ(str(morvane_attribute_namespace_uri(a)), str(w.uri));
        a = morvane_attribute_next(a);
    }
}

// set_namespace must pick a prefix whose binding is visible at the element itself, not merely one
// declared somewhere above it.
TEST(Namespace, SetNamespacePicksAVisiblePrefix) {
    Doc d;
    ASSERT_EQ(morvane_element_add_namespace_definition(d.root, "p", "urn:x"), 0);
    ASSERT_EQ(morvane_element_add_namespace_definition(d.root, "q", "urn:x"), 0);
    ASSERT_EQ(morvane_element_set_default_namespace(d.root, "urn:only-default"), 0);
    MorvaneElement* mid = d.child(d.root, "mid");
    ASSERT_EQ(morvane_element_add_namespace_definition(mid, "p", "urn:other"), 0);
    MorvaneElement* e = d.child(mid, "e");
    // Read before any change, so the check after the first set_namespace covers that single call
    // only.
    uint32_t stamp = e->state;
    // p is rebound nearer, so the outer p cannot name urn:x here; q still can.
    ASSERT_EQ(morvane_element_set_namespace(e, "urn:x"), 0);
    EXPECT_STREQ(morvane_element_prefix(e), "q");
    EXPECT_STREQ(morvane_element_namespace(e), "urn:x");
    // The successful call must advance e->state by exactly this amount.
    EXPECT_EQ(e->state, stamp + 4);
    // urn:other is now bound by mid's p, which is the nearest binding of p, so p is picked.
    ASSERT_EQ(morvane_element_set_namespace(e, "urn:other"), 0);
    EXPECT_STREQ(morvane_element_prefix(e), "p");
    // A URI bound only as a default namespace has no prefix to give, and neither does an unbound
    // URI; both fail with MORVANE_ERR_NOT_FOUND.
    EXPECT_EQ(morvane_element_set_namespace(e, "urn:only-default"), MORVANE_ERR_NOT_FOUND);
    EXPECT_EQ(morvane_element_set_namespace(e, "urn:nowhere"), MORVANE_ERR_NOT_FOUND);
    EXPECT_STREQ(morvane_element_prefix(e), "p"); // failures change nothing
    // The xml prefix is available for its fixed namespace without any declaration.
    ASSERT_EQ(morvane_element_set_namespace(e, kXmlNamespace), 0);
    EXPECT_STREQ(morvane_element_prefix(e), "xml");
    // An xmlns attribute on the element hides an outer binding of its prefix too.
    MorvaneElement* f = d.child(d.root, "f");
    ASSERT_EQ(morvane_element_set_attribute(f, "xmlns:q", "urn:elsewhere"), 0);
    ASSERT_EQ(morvane_element_set_namespace(f, "urn:x"), 0);
    EXPECT_STREQ(morvane_element_prefix(f), "p");
}

// Moving an element to no namespace drops its prefix, and adds an undeclaration of the default
// only when a default is in scope.
TEST(Namespace, SetNoNamespaceUndeclaresAnInheritedDefault) {
    Doc d;
    ASSERT_EQ(morvane_element_set_default_namespace(d.root, "urn:d"), 0);
    ASSERT_EQ(morvane_element_add_namespace_definition(d.root, "p", "urn:p"), 0);
    MorvaneElement* e = d.child(d.root, "p:e");
    EXPECT_STREQ(morvane_element_namespace(e), "urn:p");
    // Without the "=" undeclaration added here, the unprefixed e would fall into the inherited
    // urn:d.
    ASSERT_EQ(morvane_element_set_namespace(e, nullptr), 0);
    EXPECT_EQ(morvane_element_prefix(e), nullptr);
    EXPECT_EQ(morvane_element_namespace(e), nullptr);
    EXPECT_EQ(declarations(e), "=");
    // Already out of the default namespace: a second call adds nothing.
    ASSERT_EQ(morvane_element_set_namespace(e, ""), 0);
    EXPECT_EQ(declarations(e), "=");
    // Without a default namespace in scope nothing is declared.
    Doc bare;
    MorvaneElement* b = bare.child(bare.root, "b");
    ASSERT_EQ(morvane_element_set_namespace(b, nullptr), 0);
    EXPECT_EQ(morvane_element_namespace_count(b), 0u);
    // An element declaring a default namespace itself cannot be taken out of it.
    ASSERT_EQ(morvane_element_set_default_namespace(b, "urn:own"), 0);
    // b's own default declaration cannot be overridden by an undeclaration on b itself, so the
    // call is refused and b keeps urn:own.
    EXPECT_EQ(morvane_element_set_namespace(b, nullptr), MORVANE_ERR_INVALID);
    EXPECT_STREQ(morvane_element_namespace(b), "urn:own");
}

namespace {

// The namespace answers about one element, all of which must agree with the declarations in
// scope: its own URI (two calls), the lookup of its prefix, the URI of its attribute with that
// prefix, the attribute found through that URI, and what writing the element declares.
struct Answers {
    // Each answer is kept as a string, with str's "<null>" standing for null, so a mismatch prints
    // readable values.
    std::string element, expanded, lookup, attribute, found_by_uri, written;
};

// Collects every namespace answer about e that the test compares. The first attribute is taken to
// be the fixture's p:a. uri_hint and the local name "a" drive the lookup of an attribute by URI,
// whose result is that attribute's value.
Answers answers_for(MorvaneElement* e, const char* prefix, const char* uri_hint) {
    Answers a;
    a.element = str(morvane_element_namespace(e));
    const char* expanded = nullptr;
    morvane_element_expanded_name(e, nullptr, nullptr, &expanded);
    a.expanded = str(expanded);
    a.lookup = str(morvane_element_namespace_for_prefix(e, prefix));
    MorvaneAttribute* attr = morvane_element_first_attribute(e);
    // "<no attribute>" stays distinct from "<null>", so a missing attribute cannot pass as an
    // unbound one.
    a.attribute = attr ? str(morvane_attribute_namespace_uri(attr)) : "<no attribute>";
    a.found_by_uri = str(morvane_element_attribute_ns(e, uri_hint, "a"));
    // The serialized text is copied into the struct before it is released with the library's own
    // free function.
    char* text = morvane_element_serialize(e, nullptr);
    a.written = str(text);
    morvane_free_string(text);
    return a;
}

} // namespace

// Namespace answers follow the declarations in scope as they are now, whatever was asked
// before: a resolved URI is retired when any declaration is added, removed or rebound.
TEST(Namespace, AnswersFollowTheDeclarationsInScopeNow) {
    // A fresh Fixture is built for each case, so one case's edit cannot leak into the next.
    struct Fixture {
        Doc d;
        MorvaneElement *x = nullptr, *y = nullptr, *u = nullptr, *z = nullptr;
        Fixture() {
            EXPECT_EQ(morvane_element_add_namespace_definition(d.root, "p", "urn:A"), 0);
            EXPECT_EQ(morvane_element_set_default_namespace(d.root, "urn:D"), 0);
            x = d.child(d.root, "p:x");
            y = d.child(d.root, "p:y");
            u = d.child(d.root, "u");
            z = d.child(d.root, "z");
            // x and y both carry p:a with value "1"; that value is what the lookup by URI must
            // return while p is bound.
            for (MorvaneElement* e : {x, y}) EXPECT_EQ(morvane_element_set_attribute(e, "p:a", "1"), 0);
        }
    };
    static const struct {
        const char* what;
        void (*edit)(Fixture&);
        // A case that changes nothing still lists its expected URIs, so the same loop checks the
        // baseline.
        const char* want_x; // URI of p at x, NULL = unbound
        const char* want_y;
        const char* want_u; // default namespace at u
    } kCases[] = {
        {"nothing changes", [](Fixture&) {}, "urn:A", "urn:A", "urn:D"},
        {"p rebound on the root",
         [](Fixture& f) {
             ASSERT_EQ(morvane_element_remove_namespace_definition(f.d.root, "p"), 0);
             ASSERT_EQ(morvane_element_add_namespace_definition(f.d.root, "p", "urn:B"), 0);
         },
         "urn:B", "urn:B", "urn:D"},
        {"p declared nearer, on x",
         [](Fixture& f) {
             ASSERT_EQ(morvane_element_add_namespace_definition(f.x, "p", "urn:C"), 0);
         },
         "urn:C", "urn:A", "urn:D"},
        {"p removed",
         [](Fixture& f) {
             ASSERT_EQ(morvane_element_remove_namespace_definition(f.d.root, "p"), 0);
         },
         nullptr, nullptr, "urn:D"},
        {"nearer p removed again",
         [](Fixture& f) {
             // x's namespace is asked while p is bound to urn:C, so an answer worked out under
             // urn:C exists when that declaration is removed. x must then fall back to the root's
             // urn:A.
             ASSERT_EQ(morvane_element_add_namespace_definition(f.x, "p", "urn:C"), 0);
             (void)morvane_element_namespace(f.x);
             ASSERT_EQ(morvane_element_remove_namespace_definition(f.x, "p"), 0);
         },
         "urn:A", "urn:A", "urn:D"},
        {"default undeclared on u",
         [](Fixture& f) {
             // A null prefix with an empty URI is an undeclaration of the default, the same as
             // set_default_namespace with "".
             ASSERT_EQ(morvane_element_add_namespace_definition(f.u, nullptr, ""), 0);
         },
         "urn:A", "urn:A", nullptr},
        {"default rebound on the root",
         [](Fixture& f) {
             ASSERT_EQ(morvane_element_remove_namespace_definition(f.d.root, nullptr), 0);
             ASSERT_EQ(morvane_element_set_default_namespace(f.d.root, "urn:E"), 0);
         },
         "urn:A", "urn:A", "urn:E"},
    };
    // For each case, every answer is asked once before the edit, then checked twice after it.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // Ask everything first, so that any remembered answer would show after the edit.
        for (MorvaneElement* e : {f.x, f.y}) (void)answers_for(e, "p", "urn:A");
        (void)morvane_element_namespace(f.u);
        c.edit(f);
        // Round 0 checks straight after the edit. Round 1 follows a set_text on the unrelated z,
        // so a change elsewhere must not bring back an answer from before the edit.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "after the edit" : "after an unrelated set_text");
            for (auto [e, want] : {std::pair{f.x, c.want_x}, std::pair{f.y, c.want_y}}) {
                SCOPED_TRACE(morvane_element_name(e));
                // When p is unbound the lookup by URI still uses urn:A, so it must then miss: the
                // attribute cannot be found under the binding that was removed.
                Answers a = answers_for(e, "p", want ? want : "urn:A");
                const std::string w = str(want);
                EXPECT_EQ(a.element, w);
                EXPECT_EQ(a.expanded, w);
                EXPECT_EQ(a.lookup, w);
                EXPECT_EQ(a.attribute, w);
                EXPECT_EQ(a.found_by_uri, want ? "1" : "<null>");
                // What is written binds p as the tree does, and nothing older.
                if (want) {
                    EXPECT_NE(a.written.find(std::string("xmlns:p=\"") + want + "\""),
                              std::string::npos)
                        << a.written;
                }
                // Every URI in the list other than the current one must be absent from the
                // serialized text. After "p removed" this means urn:A too, since w is then
                // "<null>".
                for (const char* stale : {"urn:A", "urn:B", "urn:C"}) {
                    if (w != stale) {
                        EXPECT_EQ(a.written.find(stale), std::string::npos) << a.written;
                    }
                }
            }
            EXPECT_EQ(str(morvane_element_namespace(f.u)), str(c.want_u));
            EXPECT_EQ(str(morvane_element_namespace_for_prefix(f.u, nullptr)), str(c.want_u));
            // Done at the end of each round, so round 0 is checked before any set_text and round 1
            // after one.
            ASSERT_EQ(morvane_element_set_text(f.z, "unrelated"), 0);
        }
    }
}

// set_namespace never settles on a prefix that only an xmlns attribute binds: resolution does
// not read such attributes, so the element would report a URI its own prefix does not give.
TEST(Namespace, SetNamespaceAnswerHoldsAfterLaterChanges) {
    // A binding made only by an xmlns attribute must never be chosen, even when no other binding
    // exists.
    Doc d;
    MorvaneElement* e = d.child(d.root, "e");
    ASSERT_EQ(morvane_element_set_attribute(e, "xmlns:r", "urn:r"), 0);
    EXPECT_EQ(morvane_element_set_namespace(e, "urn:r"), MORVANE_ERR_NOT_FOUND);
    ASSERT_EQ(morvane_element_add_namespace_definition(d.root, "q", "urn:q"), 0);
    ASSERT_EQ(morvane_element_set_namespace(e, "urn:q"), 0);
    // A text change on an unrelated element between the set and the reads must not alter the
    // answer.
    ASSERT_EQ(morvane_element_set_text(d.child(d.root, "other"), "x"), 0);
    EXPECT_STREQ(morvane_element_namespace(e), "urn:q");
    // The URI looked up through e's own reported prefix must match e's namespace.
    EXPECT_STREQ(morvane_element_namespace_for_prefix(e, morvane_element_prefix(e)), "urn:q");
}

// The declaration sits 100,001 levels above the leaf. Resolving the element, the attribute lookup
// by URI, the attribute's URI and set_namespace must each reach it without a call per level, which
// at this depth could exhaust the stack.
TEST(Namespace, DeepTreesResolveWithoutRecursion) {
    Doc d;
    ASSERT_EQ(morvane_element_add_namespace_definition(d.root, "p", "urn:deep"), 0);
    MorvaneElement* e = d.root;
    for (int i = 0; i < 100000; ++i) e = d.child(e, "c");
    MorvaneElement* leaf = d.child(e, "p:leaf");
    EXPECT_STREQ(morvane_element_namespace(leaf), "urn:deep");
    ASSERT_EQ(morvane_element_set_attribute(leaf, "p:a", "v"), 0);
    EXPECT_STREQ(morvane_element_attribute_ns(leaf, "urn:deep", "a"), "v");
    EXPECT_STREQ(morvane_attribute_namespace_uri(morvane_element_first_attribute(leaf)),
                 "urn:deep");
    ASSERT_EQ(morvane_element_set_namespace(leaf, "urn:deep"), 0);
}

// Choosing a prefix must not compare every declaration in scope with every other one: 100,000
// prefixes declared on an ancestor are looked through once.
TEST(Namespace, SetNamespaceOverManyDeclarationsIsLinear) {
    Doc d;
    MorvaneElement* e = d.child(d.root, "e");
    constexpr int kPrefixes = 100000;
    char prefix[32], uri[32];
    // After the loop, prefix and uri hold the last values written, "p99999" and "urn:99999". The
    // checks below use them.
    for (int i = 0; i < kPrefixes; ++i) {
        std::snprintf(prefix, sizeof prefix, "p%d", i);
        std::snprintf(uri, sizeof uri, "urn:%d", i);
        ASSERT_EQ(morvane_element_add_namespace_definition(d.root, prefix, uri), 0);
    }
    const auto start = morvane_test::CpuClock::now();
    // The match is the last of 100,000 declarations, and "urn:none" forces a scan of all of them.
    // Both calls are timed together against the test's budget.
    ASSERT_EQ(morvane_element_set_namespace(e, uri), 0);
    EXPECT_EQ(morvane_element_set_namespace(e, "urn:none"), MORVANE_ERR_NOT_FOUND);
    EXPECT_LT(morvane_test::CpuClock::now() - start, morvane_test::budget(std::chrono::seconds(2)));
    // The failed second call must leave the prefix picked by the first one.
    EXPECT_STREQ(morvane_element_prefix(e), prefix);
    EXPECT_STREQ(morvane_element_namespace(e), uri);
}

// Asking every element of a 100,000-deep document without declarations for its namespace must
// not walk to the root each time.
TEST(Namespace, DeepTreeWithoutDeclarationsAnswersAtOnce) {
    // chain[0] is the root and chain[k] comes from iteration k-1, so even iterations make "q:c"
    // and odd ones "c". With no declaration anywhere, every answer is null.
    Doc d;
    std::vector<MorvaneElement*> chain{d.root};
    for (int i = 0; i < 100000; ++i) chain.push_back(d.child(chain.back(), i % 2 ? "c" : "q:c"));
    const auto start = morvane_test::CpuClock::now();
    for (MorvaneElement* e : chain) {
        ASSERT_EQ(morvane_element_namespace(e), nullptr);
        ASSERT_EQ(morvane_element_namespace_for_prefix(e, "q"), nullptr);
    }
    EXPECT_LT(morvane_test::CpuClock::now() - start, morvane_test::budget(std::chrono::seconds(2)));
    // A declaration made afterwards is seen, even from the bottom of the chain.
    ASSERT_EQ(morvane_element_add_namespace_definition(d.root, "q", "urn:q"), 0);
    // Index size()-2 is 99,999, made at iteration 99,998, which is even, so it is a q:c element;
    // the last element, from odd iteration 99,999, is unprefixed. Answers given before the root's
    // new declaration must not stick.
    EXPECT_STREQ(morvane_element_namespace(chain[chain.size() - 2]), "urn:q");
    // The xml prefix resolves to the fixed XML namespace at any depth, with nothing declared.
    EXPECT_STREQ(morvane_element_namespace_for_prefix(chain[1], "xml"),
                 "http://www.w3.org/XML/1998/namespace");
}

// The answer asked before the move must not survive it: after being appended under b, x resolves
// through b's p.
TEST(Namespace, MovedElementResolvesInItsNewScope) {
    Doc d;
    MorvaneElement* a = d.child(d.root, "a");
    MorvaneElement* b = d.child(d.root, "b");
    ASSERT_EQ(morvane_element_add_namespace_definition(a, "p", "urn:one"), 0);
    ASSERT_EQ(morvane_element_add_namespace_definition(b, "p", "urn:two"), 0);
    MorvaneElement* x = d.child(a, "p:x");
    EXPECT_STREQ(morvane_element_namespace(x), "urn:one");
    // The public append, called on x as a node, detaches x from a and appends it under b.
    ASSERT_EQ(morvane_element_append_child(b, morvane_element_as_node(x)), 0);
    EXPECT_STREQ(morvane_element_namespace(x), "urn:two");
}

namespace {

// Serializes e to a std::string, turning a null result into "<null>" and releasing the library
// buffer.
std::string serialized(MorvaneElement* e) {
    char* text = morvane_element_serialize(e, nullptr);
    std::string out = text ? text : "<null>";
    morvane_free_string(text);
    return out;
}

} // namespace

// Parsed elements that declare the same namespaces share one list of declarations; a change
// through the DOM on one of them (add, remove, declare again, an extension made for other data,
// a copy) must leave every other one, and their prefixed attributes, as they were.
TEST(Namespace, SharedDeclarationsChangeOnOneElementOnly) {
    // All five a elements declare the same p and s, and each carries p:x with its own value, 1 to
    // 5, to show which element is which.
    static const char kText[] =
        "<r><a xmlns:p='urn:p' xmlns:s='urn:s' p:x='1'/><a xmlns:p='urn:p' xmlns:s='urn:s' "
        "p:x='2'/>"
        "<a xmlns:p='urn:p' xmlns:s='urn:s' p:x='3'/><a xmlns:p='urn:p' xmlns:s='urn:s' p:x='4'/>"
        "<a xmlns:p='urn:p' xmlns:s='urn:s' p:x='5'/></r>";
    int status = 0;
    // The length excludes the terminating null byte. Only a non-null document is required; status
    // is not checked.
    MorvaneDocument* doc = morvane_parse_string(kText, sizeof kText - 1, &status);
    ASSERT_NE(doc, nullptr);
    std::vector<MorvaneElement*> a;
    for (MorvaneElement* e = morvane_element_first_child(morvane_document_root(doc), "a"); e;
         e = morvane_element_next_sibling(e, "a"))
        a.push_back(e);
    ASSERT_EQ(a.size(), 5u);
    // Checks through the internal accessor that a[0] and a[4] hold the same declaration list
    // object.
    EXPECT_EQ(element_decl_list(a[0]), element_decl_list(a[4])); // one list for all five
    auto attr_uri = [](MorvaneElement* e) {
        return str(morvane_attribute_namespace_uri(morvane_element_first_attribute(e)));
    };

    // Each of these edits touches one element only. The checks below show that the other four and
    // the copy keep their own declarations.
    EXPECT_EQ(morvane_element_add_namespace_definition(a[0], "q", "urn:q"), 0);
    EXPECT_EQ(morvane_element_remove_namespace_definition(a[1], "p"), 0);
    EXPECT_EQ(morvane_element_remove_namespace_definition(a[2], "p"), 0);
    // The redeclared p goes to the end of a[2]'s list, after s.
    EXPECT_EQ(morvane_element_add_namespace_definition(a[2], "p", "urn:other"), 0);
    // a[3] gets an extension (its namespace is cached there), then a declaration
    EXPECT_EQ(str(morvane_element_namespace(a[3])), "<null>");
    EXPECT_EQ(morvane_element_add_namespace_definition(a[3], nullptr, "urn:d"), 0);
    // The copy is made in the same document and never appended, so it does not show in the
    // serialized root below.
    MorvaneElement* copy = morvane_element_copy(a[4], doc);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(morvane_element_remove_namespace_definition(copy, "p"), 0);

    // Added declarations go after the parsed ones, and serialization writes them in that order,
    // before the element's attributes.
    EXPECT_EQ(declarations(a[0]), "p=urn:p s=urn:s q=urn:q");
    EXPECT_EQ(declarations(a[1]), "s=urn:s");
    EXPECT_EQ(declarations(a[2]), "s=urn:s p=urn:other");
    EXPECT_EQ(declarations(a[3]), "p=urn:p s=urn:s =urn:d");
    EXPECT_EQ(declarations(a[4]), "p=urn:p s=urn:s");
    EXPECT_EQ(declarations(copy), "s=urn:s");
    EXPECT_EQ(attr_uri(a[0]), "urn:p");
    // With p removed, a[1]'s p:x has no binding in scope and resolves to no namespace.
    EXPECT_EQ(attr_uri(a[1]), "<null>");
    EXPECT_EQ(attr_uri(a[2]), "urn:other");
    EXPECT_EQ(attr_uri(a[3]), "urn:p");
    EXPECT_EQ(attr_uri(a[4]), "urn:p");
    EXPECT_EQ(
        serialized(morvane_document_root(doc)),
        "<r><a xmlns:p=\"urn:p\" xmlns:s=\"urn:s\" xmlns:q=\"urn:q\" p:x=\"1\"/>"
        "<a xmlns:s=\"urn:s\" p:x=\"2\"/><a xmlns:s=\"urn:s\" xmlns:p=\"urn:other\" p:x=\"3\"/>"
        "<a xmlns:p=\"urn:p\" xmlns:s=\"urn:s\" xmlns=\"urn:d\" p:x=\"4\"/>"
        "<a xmlns:p=\"urn:p\" xmlns:s=\"urn:s\" p:x=\"5\"/></r>");
    morvane_document_free(doc);
}

// A copy keeps the declarations of a parsed element, in another document and in its own, and
// changing them on the copy leaves the source alone.
TEST(Namespace, CopiesKeepSharedDeclarations) {
    // p is declared on r, while each p:a element declares its own default and q, and carries a q:k
    // attribute.
    static const char kText[] = "<r xmlns:p='urn:p'><p:a xmlns='urn:d' xmlns:q='urn:q' q:k='v'/>"
                                "<p:a xmlns='urn:d' xmlns:q='urn:q' q:k='w'/></r>";
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(kText, sizeof kText - 1, &status);
    ASSERT_NE(doc, nullptr);
    MorvaneElement* first = morvane_element_first_child(morvane_document_root(doc), nullptr);
    ASSERT_NE(first, nullptr);
    Doc other;
    // The first p:a is copied once into its own document and once into another, never appended;
    // each copy is then checked and edited on its own.
    for (MorvaneDocument* target : {doc, other.doc}) {
        MorvaneElement* copy = morvane_element_copy(first, target);
        ASSERT_NE(copy, nullptr);
        // Besides its own two declarations, the copy ends with p=urn:p, the binding its prefix had
        // from r. That keeps p bound on a copy that has no ancestor declaring it.
        EXPECT_EQ(declarations(copy), "=urn:d q=urn:q p=urn:p");
        EXPECT_EQ(str(morvane_element_namespace(copy)), "urn:p");
        EXPECT_EQ(str(morvane_attribute_namespace_uri(morvane_element_first_attribute(copy))),
                  "urn:q");
        EXPECT_EQ(morvane_element_remove_namespace_definition(copy, "q"), 0);
        // Rebinding q on the copy changes the URI of the copy's q:k attribute.
        EXPECT_EQ(morvane_element_add_namespace_definition(copy, "q", "urn:changed"), 0);
        EXPECT_EQ(str(morvane_attribute_namespace_uri(morvane_element_first_attribute(copy))),
                  "urn:changed");
    }
    // Both parsed p:a elements, including the second one that was never copied, must still show
    // only their own declarations and the original q binding.
    for (MorvaneElement* e = first; e; e = morvane_element_next_sibling_any(e)) {
        EXPECT_EQ(declarations(e), "=urn:d q=urn:q");
        EXPECT_EQ(str(morvane_attribute_namespace_uri(morvane_element_first_attribute(e))),
                  "urn:q");
    }
    morvane_document_free(doc);
}
