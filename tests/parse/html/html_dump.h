// Writes a parsed HTML document in the tree format of the html5lib test suite: one node per
// line after "| ", two spaces of indentation per level, attributes sorted by name under their
// element, "svg " and "math " before foreign element names, template children under "content".
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/dom/document.h"
#include "core/dom/node.h"

namespace html_test {

inline const char* foreign_prefix(const MorvaneElement* e) {
    const char* uri = e->extension ? e->extension->namespace_uri_cache : nullptr;
    if (!uri) return "";
    if (std::strcmp(uri, "http://www.w3.org/2000/svg") == 0) return "svg ";
    if (std::strcmp(uri, "http://www.w3.org/1998/Math/MathML") == 0) return "math ";
    return "";
}

// An attribute name as the suite writes it: "xlink href", "xml lang", "xmlns xlink" for the
// attributes the parser placed in a namespace on foreign elements ("xmlns" itself is in the
// XMLNS namespace there), the qualified name otherwise.
inline std::string attribute_name(const MorvaneElement* e, const MorvaneAttribute* a) {
    std::string name(a->name, a->name_length);
    if (!*foreign_prefix(e)) return name;
    if (name == "xmlns") return "xmlns xmlns";
    const char* uri = morvane::attribute_given_namespace(a);
    const std::size_t colon = name.find(':');
    if (!uri || colon == std::string::npos) return name;
    if (std::strcmp(uri, "http://www.w3.org/1999/xlink") != 0 &&
        std::strcmp(uri, "http://www.w3.org/XML/1998/namespace") != 0 &&
        std::strcmp(uri, "http://www.w3.org/2000/xmlns/") != 0)
        return name;
    name[colon] = ' ';
    return name;
}

inline std::string text_content(const MorvaneNode* n) {
    if (n->kind == morvane::NodeKind::text) {
        auto* t = static_cast<const morvane::TextNode*>(n);
        return std::string(morvane::text_content(t), t->length);
    }
    auto* t = static_cast<const morvane::TextLeafNode*>(n);
    return std::string(t->text, t->length);
}

// merge_text: adjacent text nodes are written as one, as a DOM that normalises them would be.
inline std::string html5lib_dump(const MorvaneDocument* doc, bool merge_text = true) {
    std::string out;
    auto line = [&](int depth, const std::string& s) {
        out += "| ";
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += s;
        out += '\n';
    };
    if (const MorvaneDoctype* d = doc->doctype) {
        std::string s = "<!DOCTYPE ";
        s += d->name ? d->name : "";
        if (d->public_id || d->system_id) {
            s += " \"";
            s += d->public_id ? d->public_id : "";
            s += "\" \"";
            s += d->system_id ? d->system_id : "";
            s += "\"";
        }
        line(0, s + ">");
    }
    // iterative pre-order walk: (node, depth); a NULL node marks nothing
    std::vector<std::pair<const MorvaneNode*, int>> stack;
    std::vector<std::pair<const MorvaneNode*, int>> level;
    for (const MorvaneNode* n = doc->first_top; n; n = n->next) level.emplace_back(n, 0);
    for (auto it = level.rbegin(); it != level.rend(); ++it) stack.push_back(*it);
    std::string pending_text;
    int pending_depth = -1;
    auto flush = [&]() {
        if (pending_depth >= 0) line(pending_depth, "\"" + pending_text + "\"");
        pending_depth = -1;
        pending_text.clear();
    };
    while (!stack.empty()) {
        auto [n, depth] = stack.back();
        stack.pop_back();
        if (n->kind == morvane::NodeKind::text) {
            if (!merge_text || pending_depth != depth) flush();
            pending_depth = depth;
            pending_text += text_content(n);
            // a text node followed by a non-sibling position ends the run
            if (!merge_text || !n->next || n->next->kind != morvane::NodeKind::text) flush();
            continue;
        }
        flush();
        switch (n->kind) {
        case morvane::NodeKind::comment: line(depth, "<!-- " + text_content(n) + " -->"); break;
        case morvane::NodeKind::pi: {
            auto* pi = static_cast<const morvane::PiNode*>(n);
            line(depth, std::string("<?") + pi->target + (pi->data ? std::string(" ") + pi->data : "") + ">");
            break;
        }
        case morvane::NodeKind::element: {
            auto* e = static_cast<const MorvaneElement*>(n);
            line(depth, std::string("<") + foreign_prefix(e) + std::string(e->name, e->name_length) + ">");
            std::vector<std::pair<std::string, std::string>> attrs;
            for (const MorvaneAttribute* a = e->first_attribute; a; a = a->next)
                attrs.emplace_back(attribute_name(e, a), std::string(a->value, a->value_length));
            std::sort(attrs.begin(), attrs.end());
            for (auto& [k, v] : attrs) line(depth + 1, k + "=\"" + v + "\"");
            int child_depth = depth + 1;
            if (!*foreign_prefix(e) && std::string(e->name, e->name_length) == "template") {
                line(depth + 1, "content");
                child_depth = depth + 2;
            }
            std::vector<const MorvaneNode*> children;
            for (const MorvaneNode* c = e->first_child; c; c = c->next) children.push_back(c);
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.emplace_back(*it, child_depth);
            break;
        }
        default: line(depth, "<?unknown node?>"); break;
        }
    }
    flush();
    return out;
}

} // namespace html_test
