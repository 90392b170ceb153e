// Random trees built through the DOM calls are serialized (whole documents and subtrees) and
// read back by libxml2, an independent parser: the output must be well-formed and
// namespace-well-formed, and give back the same names, namespaces, attribute values and text.
// Built only when libxml2 is installed.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "core/dom/document.h"
#include "core/dom/node.h"
#include "morvane.h"

using namespace morvane;

namespace {

const char* const kPrefixes[] = {"", "a", "b", "c"};
// Namespace names stay valid URIs: libxml2 warns about others (their escaping is tested apart).
const char* const kUris[] = {"urn:1", "urn:2", "http://h/p?q=1#f", ""};
const char* const kPieces[] = {"x",  " ",  "&",   "<",   ">",        "\"",           "'",
                               "\t", "\n", "\r",  "]]>", "\xC3\xA9", "\xE2\x82\xAC", "&amp;",
                               "--", "?>", "\r\n"};

struct Rng {
    std::mt19937 g;
    explicit Rng(uint32_t seed) : g(seed) {}
    int below(int n) { return static_cast<int>(g() % static_cast<uint32_t>(n)); }
    std::string text() {
        std::string s;
        for (int i = below(6); i > 0; --i) s += kPieces[below(sizeof kPieces / sizeof *kPieces)];
        return s;
    }
};

bool bound(MorvaneElement* e, const char* prefix) {
    return e && morvane_element_namespace_for_prefix(e, prefix) != nullptr;
}

// Names are chosen so that two attributes of one element never share an expanded name.
MorvaneElement* random_element(MorvaneDocument* doc, MorvaneElement* parent, Rng& r) {
    const char* prefix = kPrefixes[r.below(4)];
    std::string name = prefix[0] ? std::string(prefix) + ":e" : "e";
    name += static_cast<char>('0' + r.below(3));
    MorvaneElement* e = parent ? morvane_element_create_child(parent, name.c_str())
                               : morvane_element_create(doc, name.c_str());
    for (int i = r.below(3); i > 0; --i) {
        // Only the default namespace can be undeclared in XML 1.0 namespaces.
        const char* p = kPrefixes[r.below(4)];
        morvane_element_add_namespace_definition(e, p, kUris[r.below(p[0] ? 3 : 4)]);
    }
    // A prefixed name is always bound somewhere in scope.
    if (prefix[0] && !bound(e, prefix))
        morvane_element_add_namespace_definition(e, prefix, "urn:auto");
    for (int i = r.below(4); i > 0; --i) {
        static const char* const kNames[] = {"x", "y", "a:p", "b:q", "c:r", "xml:lang"};
        const char* an = kNames[r.below(6)];
        std::string p(an, std::string_view(an).find(':') == std::string_view::npos
                              ? 0
                              : std::string_view(an).find(':'));
        if (!p.empty() && p != "xml" && !bound(e, p.c_str())) continue;
        morvane_element_set_attribute(e, an, r.text().c_str());
    }
    return e;
}

void random_children(MorvaneDocument* doc, MorvaneElement* root, Rng& r, int budget) {
    std::vector<MorvaneElement*> open{root};
    while (budget-- > 0 && !open.empty()) {
        MorvaneElement* p = open[static_cast<std::size_t>(r.below(static_cast<int>(open.size())))];
        switch (r.below(6)) {
        case 0:
        case 1:
            open.push_back(random_element(doc, p, r));
            break;
        case 2:
            morvane_element_append_child(p, morvane_text_node_create(doc, r.text().c_str()));
            break;
        case 3:
            morvane_element_append_child(p, morvane_cdata_node_create(doc, r.text().c_str()));
            break;
        case 4:
            morvane_element_append_child(p, morvane_comment_node_create(doc, "c o m"));
            break;
        default:
            morvane_element_append_child(p, morvane_pi_node_create(doc, "pi", "d a t a"));
            break;
        }
    }
}

// What each element says, in document order: name, namespace, attributes, direct text.
using Attr = std::tuple<std::string, std::string, std::string>;
struct Facts {
    std::string name, uri, text;
    std::vector<Attr> attrs;
    bool operator==(const Facts&) const = default;
};

std::string str(const char* s) {
    return s ? s : "";
}

void ours(MorvaneElement* e, std::vector<Facts>& out) {
    // Iterative pre-order walk.
    MorvaneNode* n = e;
    for (;;) {
        if (n->kind == NodeKind::element) {
            auto* x = static_cast<MorvaneElement*>(n);
            Facts f;
            f.name = x->name;
            f.uri = str(morvane_element_namespace(x));
            for (MorvaneAttribute* a = x->first_attribute; a; a = a->next) {
                std::string q = a->name;
                std::size_t c = q.find(':');
                f.attrs.emplace_back(c == std::string::npos ? q : q.substr(c + 1),
                                     str(morvane_attribute_namespace_uri(a)),
                                     std::string(a->value, a->value_length));
            }
            for (MorvaneNode* c = x->first_child; c; c = c->next) {
                if (c->kind == NodeKind::text) {
                    auto* t = static_cast<TextNode*>(c);
                    f.text.append(t->content ? t->content : "", t->length);
                } else if (c->kind == NodeKind::cdata) {
                    auto* t = static_cast<TextLeafNode*>(c);
                    f.text.append(t->text ? t->text : "", t->length);
                }
            }
            std::sort(f.attrs.begin(), f.attrs.end());
            out.push_back(std::move(f));
            if (x->first_child) {
                n = x->first_child;
                continue;
            }
        }
        while (n != e && !n->next) n = n->parent;
        if (n == e) return;
        n = n->next;
    }
}

void theirs(xmlNode* e, std::vector<Facts>& out) {
    std::vector<xmlNode*> stack{e};
    while (!stack.empty()) {
        xmlNode* x = stack.back();
        stack.pop_back();
        Facts f;
        f.name = reinterpret_cast<const char*>(x->name);
        f.uri = x->ns ? reinterpret_cast<const char*>(x->ns->href) : "";
        for (xmlAttr* a = x->properties; a; a = a->next) {
            xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
            f.attrs.emplace_back(reinterpret_cast<const char*>(a->name),
                                 a->ns ? reinterpret_cast<const char*>(a->ns->href) : "",
                                 str(reinterpret_cast<const char*>(v)));
            xmlFree(v);
        }
        std::vector<xmlNode*> kids;
        for (xmlNode* c = x->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
                f.text += str(reinterpret_cast<const char*>(c->content));
            else if (c->type == XML_ELEMENT_NODE)
                kids.push_back(c);
        }
        std::sort(f.attrs.begin(), f.attrs.end());
        out.push_back(std::move(f));
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
}

void count_error(void* errors, const xmlError* e) {
    ++*static_cast<int*>(errors);
    ADD_FAILURE() << "libxml2: " << (e && e->message ? e->message : "?");
}

// `inherits_xml`: inclusive Canonical XML of a subtree adds the xml:* attributes of the apex's
// ancestors to the apex.
void check(const std::string& xml, MorvaneElement* e, bool inherits_xml = false) {
    SCOPED_TRACE(xml);
    int errors = 0;
    xmlSetStructuredErrorFunc(&errors, reinterpret_cast<xmlStructuredErrorFunc>(count_error));
    xmlDoc* d = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "out.xml", nullptr,
                              XML_PARSE_NONET);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(errors, 0);
    std::vector<Facts> a, b;
    ours(e, a);
    theirs(xmlDocGetRootElement(d), b);
    xmlFreeDoc(d);
    ASSERT_EQ(a.size(), b.size());
    if (inherits_xml && !b.empty()) {
        std::erase_if(b[0].attrs, [&](const Attr& x) {
            return std::get<1>(x) == "http://www.w3.org/XML/1998/namespace" &&
                   std::find(a[0].attrs.begin(), a[0].attrs.end(), x) == a[0].attrs.end();
        });
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].uri, b[i].uri);
        EXPECT_EQ(a[i].text, b[i].text);
        EXPECT_EQ(a[i].attrs, b[i].attrs);
    }
}

TEST(SerializeWellFormed, RandomTreesReadBackByAnotherParser) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        Rng r(seed);
        MorvaneDocument* doc = morvane_document_create();
        MorvaneElement* root = random_element(doc, nullptr, r);
        morvane_document_set_root(doc, root);
        random_children(doc, root, r, 40);
        for (int indent : {0, 2}) {
            SerializeOptions o{indent, 0, nullptr};
            char* s = morvane_document_serialize(doc, &o);
            ASSERT_NE(s, nullptr);
            std::string xml = s;
            morvane_free_string(s);
            if (indent == 0)
                check(xml, root);
            else {
                // Indentation adds blank text only: still well-formed.
                int errors = 0;
                xmlSetStructuredErrorFunc(&errors,
                                          reinterpret_cast<xmlStructuredErrorFunc>(count_error));
                xmlDoc* d = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "o.xml",
                                          nullptr, XML_PARSE_NONET);
                xmlSetStructuredErrorFunc(nullptr, nullptr);
                EXPECT_NE(d, nullptr);
                EXPECT_EQ(errors, 0) << xml;
                xmlFreeDoc(d);
            }
        }
        // Written as Latin-1, the same facts come back.
        SerializeOptions latin1{0, 1, "ISO-8859-1"};
        char* l = morvane_document_serialize(doc, &latin1);
        ASSERT_NE(l, nullptr);
        const std::string lx = l;
        morvane_free_string(l);
        check(lx, root);
        // Every element subtree on its own carries the bindings it uses.
        std::vector<MorvaneElement*> all;
        for (MorvaneNode* n = root;;) {
            if (n->kind == NodeKind::element) all.push_back(static_cast<MorvaneElement*>(n));
            if (n->kind == NodeKind::element && static_cast<MorvaneElement*>(n)->first_child) {
                n = static_cast<MorvaneElement*>(n)->first_child;
                continue;
            }
            while (n != root && !n->next) n = n->parent;
            if (n == root) break;
            n = n->next;
        }
        for (MorvaneElement* e : all) {
            char* s = morvane_element_serialize(e, nullptr);
            ASSERT_NE(s, nullptr);
            std::string xml = s;
            morvane_free_string(s);
            check(xml, e);
            for (int ex = 0; ex < 2; ++ex) {
                char* c = morvane_c14n_canonicalize_subtree_ex(reinterpret_cast<MorvaneNode*>(e),
                                                               nullptr, ex, nullptr, 1);
                ASSERT_NE(c, nullptr);
                std::string cx = c;
                morvane_free_string(c);
                check(cx, e, ex == 0);
            }
        }
        morvane_document_free(doc);
    }
}

} // namespace
