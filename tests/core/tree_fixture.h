// Test fixtures for the tree suites: a small markup reader that builds trees through the
// interface (no parser needed), a writer that prints a subtree as one line for comparisons,
// and a checker of every link of a subtree.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "core/dom/navigation.h"
#include "core/dom/node_build.h"
#include "morvane.h"

namespace tree_fixture {

using namespace morvane;

// Builds the elements, text, comments (<!--x-->), CDATA (<![CDATA[x]]>), PIs (<?t d?>) and
// entity references (&name;) of `markup`, which holds one element. Attributes are name="value"
// without references; xmlns and xmlns:p attributes become namespace declarations. Returns the
// detached top element. Malformed markup is a test bug: it fails the test.
inline MorvaneElement* build(MorvaneDocument* doc, std::string_view markup) {
    MorvaneElement* top = nullptr;
    MorvaneElement* open = nullptr;
    std::size_t i = 0;
    auto fail = [&](const char* why) {
        ADD_FAILURE() << "fixture markup: " << why << " at " << i << " in " << markup;
        return nullptr;
    };
    auto append = [&](MorvaneNode* n) {
        if (open) tree_append_child(open, n);
    };
    auto until = [&](std::string_view end) {
        std::size_t j = markup.find(end, i);
        std::string_view s = markup.substr(i, j == std::string_view::npos ? 0 : j - i);
        i = j == std::string_view::npos ? markup.size() : j + end.size();
        return s;
    };
    while (i < markup.size()) {
        std::string_view rest = markup.substr(i);
        if (rest.starts_with("<!--")) {
            i += 4;
            std::string_view t = until("-->");
            append(comment_node_new(doc, t.data(), t.size()));
        } else if (rest.starts_with("<![CDATA[")) {
            i += 9;
            std::string_view t = until("]]>");
            append(cdata_node_new(doc, t.data(), t.size()));
        } else if (rest.starts_with("<?")) {
            i += 2;
            std::string_view body = until("?>");
            std::size_t sp = body.find(' ');
            std::string_view target = body.substr(0, sp);
            std::string_view data =
                sp == std::string_view::npos ? std::string_view() : body.substr(sp + 1);
            append(pi_node_new(doc, target, data));
        } else if (rest.starts_with("</")) {
            i += 2;
            until(">");
            if (!open) return fail("unbalanced end tag");
            open = open->parent;
        } else if (rest.starts_with("<")) {
            ++i;
            std::size_t j = markup.find_first_of(" />", i);
            std::string name(markup.substr(i, j - i));
            i = j;
            MorvaneElement* e = morvane_element_create(doc, name.c_str());
            if (!e) return fail("element");
            if (open)
                tree_append_child(open, e);
            else if (!top)
                top = e;
            else
                return fail("second top element");
            for (;;) {
                while (markup[i] == ' ') ++i;
                if (markup[i] == '/' || markup[i] == '>') break;
                std::size_t eq = markup.find('=', i);
                std::string_view an = markup.substr(i, eq - i);
                i = eq + 2;
                std::string_view av = until("\"");
                if (an == "xmlns")
                    element_add_namespace_decl(e, {}, true, av);
                else if (an.starts_with("xmlns:"))
                    element_add_namespace_decl(e, an.substr(6), false, av);
                else
                    element_append_attribute(e, attribute_new(doc, an, av));
            }
            bool empty = markup[i] == '/';
            i += empty ? 2 : 1;
            if (!empty) open = e;
        } else if (rest.starts_with("&")) {
            ++i;
            std::string_view name = until(";");
            append(entity_ref_node_new(doc, name.data(), name.size()));
        } else {
            std::size_t j = markup.find_first_of("<&", i);
            std::string_view t =
                markup.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
            i += t.size();
            append(text_node_new(doc, t.data(), t.size()));
        }
    }
    if (open) return fail("unclosed element");
    return top;
}

// Builds the markup and makes its element the document's root.
inline MorvaneElement* build_root(MorvaneDocument* doc, std::string_view markup) {
    MorvaneElement* root = build(doc, markup);
    EXPECT_EQ(morvane_document_set_root(doc, root), 0);
    return root;
}

// The document's document node.
inline MorvaneNode* document_node(MorvaneDocument* doc) {
    return morvane_document_node(doc);
}

// One-line markup of a node and its subtree, written in the fixture's notation.
inline std::string dump(const MorvaneNode* top) {
    std::string out;
    if (!top) return "(null)";
    auto open_tag = [&](const MorvaneElement* e) {
        out += '<';
        if (element_prefix(e)) out.append(element_prefix(e)).append(":");
        out += e->name;
        for (const NamespaceDecl& d : element_namespace_decls(e)) {
            out += d.prefix ? std::string(" xmlns:") + d.prefix : std::string(" xmlns");
            out.append("=\"").append(d.uri).append("\"");
        }
        for (const MorvaneAttribute* a = e->first_attribute; a; a = a->next)
            out.append(" ")
                .append(a->name, a->name_length)
                .append("=\"")
                .append(a->value, a->value_length)
                .append("\"");
        out += e->first_child ? ">" : "/>";
    };
    auto close_tag = [&](const MorvaneElement* e) {
        if (!e->first_child) return;
        out += "</";
        if (element_prefix(e)) out.append(element_prefix(e)).append(":");
        out.append(e->name).append(">");
    };
    const MorvaneNode* n = top;
    while (n) {
        switch (n->kind) {
        case NodeKind::element:
            open_tag(static_cast<const MorvaneElement*>(n));
            break;
        case NodeKind::text: {
            auto* t = static_cast<const TextNode*>(n);
            out.append(text_content(t), t->length);
            break;
        }
        case NodeKind::comment:
            out.append("<!--").append(static_cast<const TextLeafNode*>(n)->text).append("-->");
            break;
        case NodeKind::cdata:
            out.append("<![CDATA[").append(static_cast<const TextLeafNode*>(n)->text).append("]]>");
            break;
        case NodeKind::entity_ref:
            out.append("&").append(static_cast<const TextLeafNode*>(n)->text).append(";");
            break;
        case NodeKind::pi: {
            auto* p = static_cast<const PiNode*>(n);
            out.append("<?").append(p->target);
            if (p->data) out.append(" ").append(p->data);
            out.append("?>");
            break;
        }
        default:
            out += "(?)";
            break;
        }
        // Next in document order, closing the elements that end on the way.
        if (auto* e = as_element(n); e && e->first_child) {
            n = e->first_child;
            continue;
        }
        while (n != top && !n->next) {
            n = n->parent;
            close_tag(static_cast<const MorvaneElement*>(n));
        }
        if (n == top) break;
        n = n->next;
    }
    return out;
}

// Every link of the subtree agrees with its neighbours; counts and owners are right.
inline void check_links(const MorvaneElement* top) {
    for (const MorvaneNode* n = top; n; n = tree_next_in_subtree(n, top)) {
        ASSERT_EQ(node_doc(n), node_doc(top));
        auto* e = as_element(n);
        if (!e) continue;
        uint32_t elements = 0;
        const MorvaneNode* prev = nullptr;
        for (const MorvaneNode* c = e->first_child; c; c = c->next) {
            ASSERT_EQ(c->parent, e);
            // the first child's link is the last child; every other one the child before
            ASSERT_EQ(node_prev(c), prev);
            if (prev) {
                ASSERT_EQ(c->prev, prev);
            }
            ASSERT_EQ(c->state & kNodeTopLevel, 0u);
            if (c->kind == NodeKind::element) ++elements;
            prev = c;
        }
        ASSERT_EQ(element_last_child(e), prev);
        if (e->first_child) {
            ASSERT_EQ(e->first_child->prev, prev);
        }
        // counted on request and kept until the child list changes: a stale count shows here
        ASSERT_EQ(element_child_elements(const_cast<MorvaneElement*>(e)), elements);
    }
}

} // namespace tree_fixture
