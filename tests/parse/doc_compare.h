// Compares two parsed documents as deeply as callers can tell them apart: the kept source text,
// every node's kind, names, prefixes, hashes, flags, content and source offset, attributes as
// stored and as the parser read them, element positions, diagnostics, the declaration values
// and the serialization. Used by the two-pass differential test and its fuzz target.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/dom/document.h"
#include "core/dom/node.h"
#include "morvane.h"

namespace doc_compare {

// Wraps a string in quotes and maps null to the bare word NULL, so a missing value and an empty
// one compare as different: null gives NULL, "" gives two quote marks.
inline std::string str(const char* s) {
    return s ? std::string("\"") + s + "\"" : std::string("NULL");
}

// "" when the documents are the same, else the first difference found.
inline std::string differences(MorvaneDocument* a, MorvaneDocument* b) {
    using namespace morvane;
    // Two null documents count as the same; a single null is a difference found before any field
    // is read.
    if (!a || !b) return a == b ? "" : "one document is missing";
    // The lengths are checked first, so memcmp runs only over a length both buffers share, and
    // only when both texts are present.
    if (a->source_length != b->source_length ||
        (a->source_text == nullptr) != (b->source_text == nullptr) ||
        (a->source_text &&
         std::memcmp(a->source_text, b->source_text, a->source_length) != 0))
        return "source text";
    // Version and encoding go through str so that a null version differs from an empty one.
    if (str(a->version) != str(b->version) || str(a->encoding) != str(b->encoding) ||
        a->standalone != b->standalone || a->has_declaration != b->has_declaration ||
        a->strict != b->strict || a->html != b->html)
        return "declaration or document flags";
    if (a->diagnostics.size() != b->diagnostics.size()) return "diagnostic count";
    // The counts matched above, so each index is in range for both lists; diagnostics must agree
    // in order as well as in content.
    for (std::size_t i = 0; i < a->diagnostics.size(); ++i)
        if (a->diagnostics[i].kind != b->diagnostics[i].kind ||
            std::strcmp(a->diagnostics[i].message, b->diagnostics[i].message) != 0)
            return "diagnostic " + std::to_string(i);
    // top-level lists
    MorvaneNode* ta = a->first_top;
    MorvaneNode* tb = b->first_top;
    // Walks both top-level lists in step comparing only kinds; what those nodes hold is left to
    // the serialization at the end.
    for (; ta && tb; ta = ta->next, tb = tb->next)
        if (ta->kind != tb->kind) return "top-level kinds";
    // One list still has nodes when the loops stop, which means the lengths differ.
    if (ta || tb) return "top-level list length";
    if ((a->root == nullptr) != (b->root == nullptr)) return "root";
    // the trees, in document order
    std::vector<MorvaneNode*> sa, sb;
    // Two explicit stacks kept in lockstep carry the walk, so a deep tree does not deepen the call
    // stack.
    if (a->root) {
        sa.push_back(a->root);
        sb.push_back(b->root);
    }
    // Counts nodes in the order they are popped, so a message such as "node 3: text" names the
    // first node that differs.
    std::size_t index = 0;
    while (!sa.empty()) {
        MorvaneNode* x = sa.back();
        MorvaneNode* y = sb.back();
        sa.pop_back();
        sb.pop_back();
        const std::string at = "node " + std::to_string(index++) + ": ";
        if (x->kind != y->kind) return at + "kind";
        if (x->source_pos != y->source_pos) return at + "source offset";
        if (x->state != y->state) return at + "state";
        // The derived line, column and end column are compared as well as the raw offset, since
        // the exported call is what callers read.
        MorvaneSourcePosition px{}, py{};
        morvane_node_source_position(x, &px);
        morvane_node_source_position(y, &py);
        if (px.line != py.line || px.column != py.column || px.end_column != py.end_column)
            return at + "source position";
        if (x->kind == NodeKind::text) {
            auto* tx = static_cast<TextNode*>(x);
            auto* ty = static_cast<TextNode*>(y);
            // Besides length and bytes, the strlen check compares where each C string stops, which
            // the length-bounded memcmp does not cover.
            if (tx->length != ty->length ||
                std::memcmp(text_content(tx), text_content(ty), tx->length) != 0 ||
                std::strlen(text_content(tx)) != std::strlen(text_content(ty)))
                return at + "text";
            continue;
        }
        if (x->kind != NodeKind::element) {
            continue; // other leaves are compared through the serialization
        }
        auto* ex = static_cast<MorvaneElement*>(x);
        auto* ey = static_cast<MorvaneElement*>(y);
        // The stored length and hash are compared beside the name text, so a stale length or hash
        // shows even when the names read alike.
        if (std::string(ex->name) != ey->name || ex->name_length != ey->name_length ||
            ex->name_hash != ey->name_hash || str(element_prefix(ex)) != str(element_prefix(ey)) ||
            ex->element_flags != ey->element_flags || ex->attribute_count != ey->attribute_count)
            return at + "element " + ex->name;
        const ElementExtension* xx = ex->extension;
        const ElementExtension* xy = ey->extension;
        // Only the presence of an extension is compared here; the namespace declarations read
        // below are compared entry by entry.
        if ((xx == nullptr) != (xy == nullptr)) return at + "extension";
        const auto dx = element_namespace_decls(ex);
        const auto dy = element_namespace_decls(ey);
        if (dx.size() != dy.size()) return at + "namespace declaration count";
        for (std::size_t i = 0; i < dx.size(); ++i)
            if (str(dx[i].prefix) != str(dy[i].prefix) || str(dx[i].uri) != str(dy[i].uri))
                return at + "namespace declaration";
        MorvaneAttribute* ax = ex->first_attribute;
        MorvaneAttribute* ay = ey->first_attribute;
        // Stored attributes are compared in list order, so the same attributes in a different
        // order count as a difference.
        for (; ax && ay; ax = ax->next, ay = ay->next) {
            if (std::string(ax->name) != ay->name || ax->name_length != ay->name_length ||
                ax->value_length != ay->value_length ||
                std::memcmp(ax->value, ay->value, ax->value_length) != 0 ||
                ax->attr_flags != ay->attr_flags ||
                (morvane::attribute_ns(ax) &&
                 str(morvane::attribute_ns(ax)->prefix) != str(morvane::attribute_ns(ay)->prefix)))
                return at + "attribute " + ax->name;
        }
        if (ax || ay) return at + "attribute count";
        // A call with null buffers and a zero capacity gives the count; since rx equals ry, one
        // size serves both filling calls.
        uint64_t rx = morvane_element_attributes_raw(ex, nullptr, nullptr, 0);
        uint64_t ry = morvane_element_attributes_raw(ey, nullptr, nullptr, 0);
        if (rx != ry) return at + "raw attribute count";
        if (rx) {
            std::vector<const char*> nx(rx), vx(rx), ny(rx), vy(rx);
            morvane_element_attributes_raw(ex, nx.data(), vx.data(), rx);
            morvane_element_attributes_raw(ey, ny.data(), vy.data(), rx);
            for (uint64_t i = 0; i < rx; ++i)
                if (std::string(nx[i]) != ny[i] || std::string(vx[i]) != vy[i])
                    return at + "raw attribute " + nx[i];
        }
        // children, pushed in reverse so that they pop in order
        std::vector<MorvaneNode*> cx, cy;
        for (MorvaneNode* c = ex->first_child; c; c = c->next) cx.push_back(c);
        for (MorvaneNode* c = ey->first_child; c; c = c->next) cy.push_back(c);
        // Equal child counts keep the two stacks the same height, so every back() on sb matches
        // one on sa.
        if (cx.size() != cy.size()) return at + "child count";
        for (std::size_t i = cx.size(); i-- > 0;) {
            // Each child's parent pointer must lead back to the element whose list holds it.
            if (cx[i]->parent != ex || cy[i]->parent != ey) return at + "parent link";
            sa.push_back(cx[i]);
            sb.push_back(cy[i]);
        }
    }
    // The serialization covers what the walk passed over, such as comments, instructions and
    // top-level content; both null counts as the same, one null as a difference.
    char* x = morvane_document_serialize(a, nullptr);
    char* y = morvane_document_serialize(b, nullptr);
    const bool same = (x == nullptr) == (y == nullptr) && (!x || std::strcmp(x, y) == 0);
    morvane_free_string(x);
    morvane_free_string(y);
    return same ? "" : "serialization";
}

} // namespace doc_compare
