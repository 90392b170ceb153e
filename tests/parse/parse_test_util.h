// Helpers of the parser tests: parsing with automatic release, reading attributes and text,
// collecting diagnostics.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/dom/document.h"
#include "core/text/entities.h"
#include "core/dom/node.h"
#include "core/dom/node_build.h"
#include "morvane.h"
#include "parse/xml/tree_parser.h"

namespace parse_test {

struct DocFree {
    void operator()(MorvaneDocument* d) const { morvane_document_free(d); }
};
using DocPtr = std::unique_ptr<MorvaneDocument, DocFree>;

// "Billion laughs": a DOCTYPE declaring l0 as "ha" and l1 to l<levels>, each referring ten
// times to the one below, then `declarations`; `body` follows the DOCTYPE.
inline std::string laughs(int levels, const std::string& declarations, const std::string& body) {
    std::string dtd = "<!DOCTYPE r [<!ENTITY l0 \"ha\">";
    for (int i = 1; i <= levels; ++i) {
        dtd += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
        dtd += "\">";
    }
    return dtd + declarations + "]>" + body;
}

inline DocPtr parse_xml(const std::string& xml, int* status = nullptr) {
    return DocPtr(morvane_parse_string(xml.data(), xml.size(), status));
}
inline DocPtr parse_flags(const std::string& xml, uint32_t flags, int* status = nullptr) {
    return DocPtr(morvane_parse_string_flags(xml.data(), xml.size(), flags, status));
}

inline MorvaneAttribute* find_attribute(MorvaneElement* e, const char* name) {
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next)
        if (std::string(a->name) == name) return a;
    return nullptr;
}

// The value as a reader sees it: references decoded on first read.
inline std::string attribute_value(MorvaneAttribute* a) {
    if (!a) return "<missing>";
    if ((a->attr_flags & morvane::kAttrRawRefs) && !morvane::attribute_decode_raw_value(a))
        return "<undecodable>";
    return std::string(a->value, a->value_length);
}

inline std::string text_of(const MorvaneNode* n) {
    if (!n) return "<none>";
    if (n->kind == morvane::NodeKind::text) {
        auto* t = static_cast<const morvane::TextNode*>(n);
        return std::string(text_content(t), t->length);
    }
    auto* t = static_cast<const morvane::TextLeafNode*>(n);
    return std::string(t->text, t->length);
}

inline std::vector<std::pair<int, std::string>> diagnostics(MorvaneDocument* doc) {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& d : doc->diagnostics) out.emplace_back(d.kind, d.message);
    return out;
}

inline int child_count(const MorvaneElement* e) {
    int n = 0;
    for (MorvaneNode* c = e->first_child; c; c = c->next) ++n;
    return n;
}

} // namespace parse_test
