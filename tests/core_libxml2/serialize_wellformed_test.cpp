// Random trees built through the DOM calls are serialized (whole documents and subtrees) and
// read back by libxml2, an independent parser, and by our own parser in strict mode: the
// output must be well-formed and namespace-well-formed, and give back the same names,
// namespaces, attribute values, text, comments and PIs. Trees with hostile content (names with
// spaces or markup, "--" in comments, "?>" in PI data, control characters, bytes that are not
// UTF-8, names Latin-1 cannot hold) must be refused with a message or read back the same.
// Built only when libxml2 is installed.
#include <algorithm>
#include <cstdint>
#include <cstring>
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

// What users send besides: characters outside Char, bytes that are not UTF-8, an encoded
// surrogate, a character Latin-1 lacks, and the pieces that end comments and PIs.
const char* const kHostilePieces[] = {"\x01", "\x1F",         "\xEF\xBF\xBE", "\xFF", "\xED\xA0\x80",
                                      "\xC5\x82", "-",            "--",           "?>",   " ",
                                      "\r",     "\xF0\x9F\x98\x80"};
// Element and attribute names that are no XML names, and names Latin-1 cannot hold; names at
// the edges of the production that every output takes.
const char* const kHostileNames[] = {"a b", "a><x",      "1x",        "a\x01",
                                     "-a",  "x=\"1\" y", "\xC5\x82", "x\xCC\x80",
                                     "\xF0\x90\x80\x80"};
const char* const kEdgeNames[] = {"\xC3\xA9", "_.-", "a\xC2\xB7"};
const char* const kPiTargets[] = {"pi", "xml", "XmL", "a b", "\xC3\xA9", "\xC5\x82", "p?"};

struct Rng {
    std::mt19937 g;
    bool hostile;
    explicit Rng(uint32_t seed, bool hostile_content = false)
        : g(seed), hostile(hostile_content) {}
    int below(int n) { return static_cast<int>(g() % static_cast<uint32_t>(n)); }
    template <std::size_t N>
    const char* pick(const char* const (&a)[N]) {
        return a[below(static_cast<int>(N))];
    }
    std::string text() {
        std::string s;
        for (int i = below(6); i > 0; --i)
            s += hostile && below(4) == 0 ? pick(kHostilePieces) : pick(kPieces);
        return s;
    }
    // Comments and PI data: tame content, or in hostile trees what users send.
    std::string markup_text(const char* tame) { return hostile ? text() : tame; }
    // Sometimes an unusual name instead of `usual`: in tame trees only valid ones.
    std::string name(const std::string& usual) {
        if (below(6) != 0) return usual;
        return hostile && below(2) ? pick(kHostileNames) : pick(kEdgeNames);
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
    if (!prefix[0]) name = r.name(name);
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
        std::string an = kNames[r.below(6)];
        std::string p = an.substr(0, an.find(':') == std::string::npos ? 0 : an.find(':'));
        if (!p.empty() && p != "xml" && !bound(e, p.c_str())) continue;
        if (p.empty()) an = r.name(an);
        morvane_element_set_attribute(e, an.c_str(), r.text().c_str());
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
            morvane_element_append_child(
                p, morvane_comment_node_create(doc, r.markup_text("c o m").c_str()));
            break;
        default: {
            const char* target = r.hostile ? r.pick(kPiTargets) : "pi";
            morvane_element_append_child(
                p, morvane_pi_node_create(doc, target, r.markup_text("d a t a").c_str()));
            break;
        }
        }
    }
}

// What each element says, in document order: name, namespace, attributes, direct text, and its
// comments and PIs in order.
using Attr = std::tuple<std::string, std::string, std::string>;
struct Facts {
    std::string name, uri, text;
    std::vector<Attr> attrs;
    std::vector<std::string> markup;
    bool operator==(const Facts&) const = default;
};

std::string str(const char* s) {
    return s ? s : "";
}

// Line ends as an XML parser that normalizes them everywhere reads them (ours keeps a carriage
// return in comments and PI data, where no reference can stand for it).
std::string normalized(std::string s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r') {
            r += s[i];
            continue;
        }
        r += '\n';
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    }
    return r;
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
                                     morvane_attribute_get_value(x, a));
            }
            for (MorvaneNode* c = x->first_child; c; c = c->next) {
                if (c->kind == NodeKind::text)
                    f.text += str(morvane_text_node_get_content(c));
                else if (c->kind == NodeKind::cdata)
                    f.text += str(morvane_cdata_node_get_content(c));
                else if (c->kind == NodeKind::comment)
                    f.markup.push_back("!" + str(morvane_comment_node_get_content(c)));
                else if (c->kind == NodeKind::pi)
                    f.markup.push_back("?" + str(morvane_pi_node_get_target(c)) + "|" +
                                       str(morvane_pi_node_get_data(c)));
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
            auto content = str(reinterpret_cast<const char*>(c->content));
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
                f.text += content;
            else if (c->type == XML_ELEMENT_NODE)
                kids.push_back(c);
            else if (c->type == XML_COMMENT_NODE)
                f.markup.push_back("!" + content);
            else if (c->type == XML_PI_NODE)
                f.markup.push_back("?" + str(reinterpret_cast<const char*>(c->name)) + "|" +
                                   content);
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
void compare(const std::vector<Facts>& a, std::vector<Facts> b, bool inherits_xml) {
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
        EXPECT_EQ(a[i].markup, b[i].markup);
    }
}

// Reads the output back with libxml2 and with our parser in strict mode.
void check(const std::string& xml, MorvaneElement* e, bool inherits_xml = false) {
    SCOPED_TRACE(xml);
    std::vector<Facts> a;
    ours(e, a);
    int errors = 0;
    xmlSetStructuredErrorFunc(&errors, reinterpret_cast<xmlStructuredErrorFunc>(count_error));
    xmlDoc* d = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "out.xml", nullptr,
                              XML_PARSE_NONET);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(errors, 0);
    std::vector<Facts> b;
    theirs(xmlDocGetRootElement(d), b);
    xmlFreeDoc(d);
    std::vector<Facts> a_normalized = a;
    for (Facts& f : a_normalized)
        for (std::string& m : f.markup) m = normalized(m);
    compare(a_normalized, b, inherits_xml);

    morvane_set_strict_mode(1);
    MorvaneDocument* back = morvane_parse_string_with_encoding(xml.data(), xml.size(), nullptr);
    morvane_set_strict_mode(0);
    ASSERT_NE(back, nullptr) << morvane_last_error();
    std::vector<Facts> c;
    ours(back->root, c);
    morvane_document_free(back);
    compare(a, c, inherits_xml);
}

// How the serializations of a batch of trees ended.
struct Outcomes {
    int written = 0;
    int refused = 0;
};

// A serialization gave `out` (NULL: refused, which only hostile trees may be, with a message
// naming the call and the reason); the text, when there is one, goes to `check_text`.
template <class F>
void outcome(Rng& r, Outcomes& n, const char* call, char* out, F check_text) {
    if (!out) {
        ++n.refused;
        std::string m = str(morvane_last_error());
        EXPECT_TRUE(r.hostile) << call << " refused a tame tree: " << m;
        EXPECT_EQ(m.rfind(std::string(call) + ": ", 0), 0u) << m;
        EXPECT_GT(m.size(), std::strlen(call) + 8) << m;
        return;
    }
    ++n.written;
    std::string xml = out;
    morvane_free_string(out);
    check_text(xml);
}

Outcomes random_trees(bool hostile) {
    Outcomes n;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        Rng r(seed, hostile);
        MorvaneDocument* doc = morvane_document_create();
        MorvaneElement* root = random_element(doc, nullptr, r);
        morvane_document_set_root(doc, root);
        random_children(doc, root, r, 40);
        SerializeOptions flat{0, 0, nullptr};
        outcome(r, n, "morvane_document_serialize", morvane_document_serialize(doc, &flat),
                [&](const std::string& xml) { check(xml, root); });
        // Indentation adds blank text only: still well-formed.
        SerializeOptions pretty{2, 0, nullptr};
        outcome(r, n, "morvane_document_serialize", morvane_document_serialize(doc, &pretty),
                [&](const std::string& xml) {
                    int errors = 0;
                    xmlSetStructuredErrorFunc(
                        &errors, reinterpret_cast<xmlStructuredErrorFunc>(count_error));
                    xmlDoc* d = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "o.xml",
                                              nullptr, XML_PARSE_NONET);
                    xmlSetStructuredErrorFunc(nullptr, nullptr);
                    EXPECT_NE(d, nullptr);
                    EXPECT_EQ(errors, 0) << xml;
                    xmlFreeDoc(d);
                });
        // Written as Latin-1, the same facts come back.
        SerializeOptions latin1{0, 1, "ISO-8859-1"};
        outcome(r, n, "morvane_document_serialize", morvane_document_serialize(doc, &latin1),
                [&](const std::string& xml) { check(xml, root); });
        // Every element subtree on its own carries the bindings it uses.
        std::vector<MorvaneElement*> all;
        for (MorvaneNode* x = root;;) {
            if (x->kind == NodeKind::element) all.push_back(static_cast<MorvaneElement*>(x));
            if (x->kind == NodeKind::element && static_cast<MorvaneElement*>(x)->first_child) {
                x = static_cast<MorvaneElement*>(x)->first_child;
                continue;
            }
            while (x != root && !x->next) x = x->parent;
            if (x == root) break;
            x = x->next;
        }
        for (MorvaneElement* e : all) {
            outcome(r, n, "morvane_element_serialize", morvane_element_serialize(e, nullptr),
                    [&](const std::string& xml) { check(xml, e); });
            for (int ex = 0; ex < 2; ++ex) {
                outcome(r, n, "morvane_c14n_canonicalize_subtree_ex",
                        morvane_c14n_canonicalize_subtree_ex(reinterpret_cast<MorvaneNode*>(e),
                                                             nullptr, ex, nullptr, 1),
                        [&](const std::string& xml) { check(xml, e, ex == 0); });
            }
        }
        morvane_document_free(doc);
    }
    return n;
}

TEST(SerializeWellFormed, RandomTreesReadBackByAnotherParser) {
    Outcomes n = random_trees(false);
    EXPECT_EQ(n.refused, 0);
    EXPECT_GT(n.written, 3000);
}

// Hostile trees: each serialization is refused with a message or reads back the same.
TEST(SerializeWellFormed, HostileTreesAreRefusedOrReadBackTheSame) {
    Outcomes n = random_trees(true);
    EXPECT_GT(n.refused, 500);
    EXPECT_GT(n.written, 500);
}

} // namespace
