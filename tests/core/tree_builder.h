// Test helper: builds trees through the node constructors from a compact XML-like text, so
// writer tests can be read at a glance before the parser exists. It understands elements,
// attributes in single or double quotes (xmlns and xmlns:p become namespace declarations),
// text, comments, CDATA sections, processing instructions and the references &lt; &gt; &amp;
// &quot; &apos; &#N; &#xH;. It trusts its input: tests only.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/dom/document.h"
#include "core/dom/node_build.h"

namespace morvane_test {

inline std::string decode_refs(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        std::size_t semi = s.find(';', i);
        std::string_view ref = s.substr(i + 1, semi - i - 1);
        unsigned long cp = 0;
        if (ref == "lt")
            cp = '<';
        else if (ref == "gt")
            cp = '>';
        else if (ref == "amp")
            cp = '&';
        else if (ref == "quot")
            cp = '"';
        else if (ref == "apos")
            cp = '\'';
        else if (ref.size() > 1 && ref[1] == 'x')
            cp = std::strtoul(std::string(ref.substr(2)).c_str(), nullptr, 16);
        else
            cp = std::strtoul(std::string(ref.substr(1)).c_str(), nullptr, 10);
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        i = semi;
    }
    return out;
}

// Builds the nodes of `xml` into `doc`. Top-level nodes are linked into the document (the
// first element becomes its root); returns the root element.
inline MorvaneElement* build_into(MorvaneDocument* doc, std::string_view xml) {
    using namespace morvane;
    std::vector<MorvaneElement*> open;
    MorvaneElement* root = nullptr;
    auto link = [&](MorvaneNode* n) {
        if (!open.empty())
            tree_append_child(open.back(), n);
        else if (n->kind == NodeKind::element && !root) {
            root = static_cast<MorvaneElement*>(n);
            morvane_document_set_root(doc, root);
        } else if (n->kind != NodeKind::text)
            top_append(doc, n);
    };
    std::size_t i = 0;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < xml.size()) {
        if (xml.compare(i, 4, "<!--") == 0) {
            std::size_t e = xml.find("-->", i + 4);
            link(comment_node_new(doc, xml.data() + i + 4, e - i - 4));
            i = e + 3;
        } else if (xml.compare(i, 9, "<![CDATA[") == 0) {
            std::size_t e = xml.find("]]>", i + 9);
            link(cdata_node_new(doc, xml.data() + i + 9, e - i - 9));
            i = e + 3;
        } else if (xml.compare(i, 2, "<?") == 0) {
            std::size_t e = xml.find("?>", i);
            std::string_view body = xml.substr(i + 2, e - i - 2);
            std::size_t sp = body.find(' ');
            std::string_view target = body.substr(0, sp);
            std::string_view data =
                sp == std::string_view::npos ? std::string_view() : body.substr(sp + 1);
            link(pi_node_new(doc, target, data));
            i = e + 2;
        } else if (xml.compare(i, 2, "</") == 0) {
            open.pop_back();
            i = xml.find('>', i) + 1;
        } else if (xml[i] == '<') {
            std::size_t j = i + 1;
            while (!is_space(xml[j]) && xml[j] != '>' && xml[j] != '/') ++j;
            MorvaneElement* e = element_new(doc, xml.data() + i + 1, j - i - 1);
            for (;;) {
                while (is_space(xml[j])) ++j;
                if (xml[j] == '>' || xml[j] == '/') break;
                std::size_t eq = xml.find('=', j);
                std::string_view name = xml.substr(j, eq - j);
                char q = xml[eq + 1];
                std::size_t end = xml.find(q, eq + 2);
                std::string value = decode_refs(xml.substr(eq + 2, end - eq - 2));
                if (name == "xmlns")
                    element_add_namespace_decl(e, {}, true, value);
                else if (name.substr(0, 6) == "xmlns:")
                    element_add_namespace_decl(e, name.substr(6), false, value);
                else
                    element_append_attribute(e, attribute_new(doc, name, value));
                j = end + 1;
            }
            link(e);
            if (xml[j] == '/') {
                j += 2;
            } else {
                open.push_back(e);
                j += 1;
            }
            i = j;
        } else {
            std::size_t e = xml.find('<', i);
            if (e == std::string_view::npos) e = xml.size();
            std::string text = decode_refs(xml.substr(i, e - i));
            if (!open.empty()) link(text_node_new(doc, text.data(), text.size()));
            i = e;
        }
    }
    return root;
}

// A new document holding the tree of `xml`.
inline MorvaneDocument* build_doc(std::string_view xml) {
    MorvaneDocument* doc = morvane_document_create();
    build_into(doc, xml);
    return doc;
}

// Takes a heap string from the library into a std::string ("<NULL>" for NULL).
inline std::string take(char* s) {
    if (!s) return "<NULL>";
    std::string r(s);
    morvane_free_string(s);
    return r;
}

// Frees a document when the test scope ends.
struct DocGuard {
    MorvaneDocument* doc;
    explicit DocGuard(MorvaneDocument* d) : doc(d) {}
    ~DocGuard() { morvane_document_free(doc); }
    DocGuard(const DocGuard&) = delete;
    DocGuard& operator=(const DocGuard&) = delete;
};

} // namespace morvane_test
